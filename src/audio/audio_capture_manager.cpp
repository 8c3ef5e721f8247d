#include "audio/audio_capture_manager.h"

#include "audio/audio_requests.h"
#include "base/notification_center.h"
#include "base/tasks.h"
#include "base/timeout.h"

#include <QTextStream>

#include <cstdio>
#include <deque>

namespace qv {

// ---------------------------------------------------------------------------------------
// Errors

AudioCaptureError::AudioCaptureError(Code code, QString a, QString b, int n)
    : m_code(code), m_a(std::move(a)), m_b(std::move(b)), m_n(n), m_what(description().toUtf8()) {}

AudioCaptureError AudioCaptureError::formatMismatch(QString expected, QString actual) {
  return {Code::formatMismatch, std::move(expected), std::move(actual)};
}
AudioCaptureError AudioCaptureError::conversionFailed(QString message) { return {Code::conversionFailed, std::move(message)}; }
AudioCaptureError AudioCaptureError::engineStartFailed(QString message) {
  return {Code::engineStartFailed, std::move(message)};
}
AudioCaptureError AudioCaptureError::tooManyRetries(int attempts) { return {Code::tooManyRetries, {}, {}, attempts}; }
AudioCaptureError AudioCaptureError::unknown(QString message) { return {Code::unknown, std::move(message)}; }
AudioCaptureError AudioCaptureError::make(Code code) { return AudioCaptureError(code); }

QString AudioCaptureError::description() const {
  switch (m_code) {
    case Code::formatMismatch:
      return QStringLiteral("Audio format mismatch (expected: %1, got: %2)").arg(m_a, m_b);
    case Code::conversionFailed: return QStringLiteral("Audio conversion failed: ") + m_a;
    case Code::engineStartFailed: return QStringLiteral("Could not start audio engine: ") + m_a;
    case Code::tooManyRetries: return QStringLiteral("Failed after %1 retry attempts").arg(m_n);
    case Code::unknown: return QStringLiteral("Audio error: ") + m_a;
    case Code::engineNotInitialized: return QStringLiteral("Audio engine not initialized");
    case Code::invalidFormat: return QStringLiteral("Could not create audio format");
    case Code::converterCreationFailed: return QStringLiteral("Could not create audio converter");
    case Code::permissionDenied: return QStringLiteral("Microphone permission denied");
    case Code::noInputDevice: return QStringLiteral("No audio input device found");
    case Code::deviceDisconnected: return QStringLiteral("Audio device disconnected");
    case Code::deviceChangedDuringCapture: return QStringLiteral("Audio device changed during capture");
    case Code::timeout: return QStringLiteral("Audio capture timed out");
  }
  return {};
}

std::optional<QString> AudioCaptureError::recoverySuggestion() const {
  switch (m_code) {
    case Code::conversionFailed:
    case Code::engineStartFailed: return QStringLiteral("Try restarting the application.");
    case Code::tooManyRetries: return QStringLiteral("The audio system may be busy. Wait a moment and try again.");
    case Code::permissionDenied:
      return QStringLiteral("Open Settings > Privacy > Microphone and enable Quorvel.");
    case Code::noInputDevice: return QStringLiteral("Connect a microphone or check Settings > Sound > Input.");
    case Code::deviceDisconnected:
    case Code::deviceChangedDuringCapture:
      return QStringLiteral("Your microphone was disconnected. Reconnect it and try again.");
    default: return std::nullopt;
  }
}

bool AudioCaptureError::isRetryable() const {
  switch (m_code) {
    case Code::conversionFailed:
    case Code::engineStartFailed:
    case Code::deviceDisconnected:
    case Code::deviceChangedDuringCapture:
    case Code::timeout: return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------
// Start serialisation: one start (or device-change restart) runs at a time, in call order.

struct AudioCaptureManager::StartGate {
  bool busy = false;
  std::deque<std::coroutine_handle<>> waiters;

  struct Acquire {
    StartGate* gate;
    bool await_ready() {
      if (gate->busy) return false;
      gate->busy = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { gate->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
  // The turn passes to the next waiter, which then holds the gate.
  void release() {
    if (waiters.empty()) {
      busy = false;
      return;
    }
    auto h = waiters.front();
    waiters.pop_front();
    resumeLater(h);
  }
  struct Hold {
    std::shared_ptr<StartGate> gate;
    ~Hold() { gate->release(); }
  };
};

namespace {

using Kind = AudioCaptureState::Kind;
using Code = AudioCaptureError::Code;

void printToStdout(const QString& line) {
  std::fputs(line.toUtf8().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

AudioCaptureError errorForOpenFailure(const AudioInputError& e) {
  switch (e.kind) {
    case AudioInputErrorKind::AccessDenied: return AudioCaptureError::make(Code::permissionDenied);
    case AudioInputErrorKind::NoDevice: return AudioCaptureError::make(Code::noInputDevice);
    case AudioInputErrorKind::NoServer:
    case AudioInputErrorKind::StreamCreate:
    case AudioInputErrorKind::StreamStart: break;
  }
  return AudioCaptureError::engineStartFailed(e.message);
}

}  // namespace

// ---------------------------------------------------------------------------------------

AudioCaptureManager::AudioCaptureManager(AudioInput& input, Clock& clock, LineSink print, QObject* parent)
    : QObject(parent),
      m_input(input),
      m_clock(clock),
      m_print(print ? std::move(print) : LineSink(printToStdout)),
      m_permissionGranted(input.microphoneAccessAllowed()),
      m_gate(std::make_shared<StartGate>()) {
  m_input.addDeviceChangeHandler(this, [this](AudioDevice device) {
    if (device == AudioDevice::DefaultSource) configurationChanged();
  });
}

AudioCaptureManager::~AudioCaptureManager() {
  *m_alive = false;
  m_startToken.cancel();
  onAudioLevel = nullptr;
  onAudioBuffer = nullptr;
  onStateChange = nullptr;
  tearDown();
  // Waiting starts wake up, see that the manager is gone and end.
  auto waiters = std::move(m_gate->waiters);
  m_gate->waiters.clear();
  for (auto h : waiters) resumeLater(h);
}

bool AudioCaptureManager::isActive() const {
  switch (state().kind) {
    case Kind::starting:
    case Kind::capturing:
    case Kind::deviceChanging:
    case Kind::recovering: return true;
    default: return false;
  }
}

void AudioCaptureManager::setState(AudioCaptureState s) {
  m_state.set(s);
  if (onStateChange) onStateChange(s);
  NotificationCenter::shared().post(notifications::kAudioCaptureStateChanged,
                                    {{QStringLiteral("state"), QVariant::fromValue(s)}});
}

void AudioCaptureManager::report(const AudioCaptureError& e) {
  m_lastError.set(e);
  setState(AudioCaptureState::failed(e));
  m_print(QStringLiteral("AudioCaptureManager Error: ") + e.description());
  if (auto suggestion = e.recoverySuggestion()) m_print(QStringLiteral("Recovery suggestion: ") + *suggestion);
}

void AudioCaptureManager::tearDown() {
  m_stream.reset();
  m_converter.reset();
  ++m_streamId;  // samples already queued from the old stream are dropped
}

QCoro::Task<bool> AudioCaptureManager::startCapture() {
  if (state().is(Kind::capturing) && !m_gate->busy) co_return true;
  auto alive = m_alive;
  auto gate = m_gate;
  const std::uint64_t stopGeneration = m_stopGeneration;
  co_await StartGate::Acquire{gate.get()};
  StartGate::Hold hold{gate};
  if (!*alive) co_return false;
  if (m_stopGeneration != stopGeneration) co_return false;  // stopped while this start waited
  if (state().is(Kind::capturing)) co_return true;         // the start before this one got there
  auto run = runStart(alive);
  co_return co_await run;
}

QCoro::Task<bool> AudioCaptureManager::runStart(std::shared_ptr<bool> alive) {
  if (!m_input.microphoneAccessAllowed()) {
    report(AudioCaptureError::make(Code::permissionDenied));
    co_return false;
  }
  CancellationToken token;
  m_startToken = token;
  std::exception_ptr failure;
  try {
    auto attempts = [this, alive](CancellationToken t) { return retryLoop(t, alive); };
    auto timed = withTimeout(m_clock, kStartLimitSeconds, attempts, token);
    const bool ok = co_await timed;
    co_return ok;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive || token.isCancelled()) co_return false;  // stopped or released: nothing to report
  // Whatever the attempt left behind goes: never a running stream under an error state.
  tearDown();
  try {
    std::rethrow_exception(failure);
  } catch (const TimeoutError&) {
    report(AudioCaptureError::make(Code::timeout));
  } catch (const AudioCaptureError& e) {
    report(e);
  } catch (const std::exception& e) {
    report(AudioCaptureError::unknown(QString::fromUtf8(e.what())));
  } catch (...) {
    report(AudioCaptureError::unknown(QStringLiteral("unknown error")));
  }
  co_return false;
}

QCoro::Task<bool> AudioCaptureManager::retryLoop(CancellationToken token, std::shared_ptr<bool> alive) {
  for (int attempt = 1;; ++attempt) {
    std::optional<AudioCaptureError> failure;
    try {
      auto attemptTask = startAttempt(token, alive);
      co_await attemptTask;
      co_return true;
    } catch (const AudioCaptureError& e) {
      failure = e;
    }
    if (!*alive) throw CancelledError();
    if (failure->isRetryable() && attempt < kMaxAttempts) {
      m_print(QStringLiteral("Quorvel: Capture failed (attempt %1/%2), retrying in 0.5s...").arg(attempt).arg(kMaxAttempts));
      setState(AudioCaptureState::of(Kind::recovering));
      auto pause = sleepFor(m_clock, kRetryPauseMs, token);
      co_await pause;
      if (!*alive) throw CancelledError();
      continue;
    }
    if (attempt >= kMaxAttempts) throw AudioCaptureError::tooManyRetries(kMaxAttempts);
    throw *failure;
  }
}

QCoro::Task<void> AudioCaptureManager::startAttempt(CancellationToken token, std::shared_ptr<bool> alive) {
  token.throwIfCancelled();
  setState(AudioCaptureState::of(Kind::initializing));
  tearDown();

  auto find = [this](AudioInput::FindDone done) {
    return m_input.findDevice(AudioDevice::DefaultSource, this, std::move(done));
  };
  auto finding = audio_detail::awaitRequest<AudioInputResult<AudioDeviceInfo>>(find, token);
  auto found = co_await finding;
  if (!*alive) throw CancelledError();
  if (auto* e = std::get_if<AudioInputError>(&found)) throw errorForOpenFailure(*e);
  const AudioDeviceInfo info = std::get<AudioDeviceInfo>(found);
  if (info.nativeFormat.sampleRateHz <= 0) throw AudioCaptureError::make(Code::noInputDevice);
  m_converter = CaptureConverter::create(info.nativeFormat.sampleRateHz, info.nativeFormat.channels);
  if (!m_converter) throw AudioCaptureError::make(Code::converterCreationFailed);

  setState(AudioCaptureState::of(Kind::starting));
  const std::uint64_t streamId = ++m_streamId;
  AudioStreamHandlers handlers;
  handlers.onSamples = [this, streamId](std::vector<float> samples) { handleSamples(streamId, std::move(samples)); };
  handlers.onFailed = [this, streamId](const AudioInputError&) {
    if (streamId == m_streamId) configurationChanged();  // the device went away under the stream
  };
  auto open = [this, &info, &handlers](AudioInput::OpenDone done) {
    return m_input.open(info, {kCaptureSampleRateHz, 1}, kFragmentMs, this, handlers, std::move(done));
  };
  auto opening = audio_detail::awaitRequest<AudioInputResult<std::unique_ptr<AudioInputStream>>>(open, token);
  auto opened = co_await opening;
  if (!*alive) throw CancelledError();
  if (auto* e = std::get_if<AudioInputError>(&opened)) throw errorForOpenFailure(*e);
  auto stream = std::move(std::get<std::unique_ptr<AudioInputStream>>(opened));
  // The server may grant a format other than the device's; convert from what it sends.
  const AudioStreamFormat granted = stream->format();
  if (granted.sampleRateHz != m_converter->inputRateHz() || granted.channels != m_converter->inputChannels()) {
    m_converter = CaptureConverter::create(granted.sampleRateHz, granted.channels);
    if (!m_converter) throw AudioCaptureError::make(Code::converterCreationFailed);
  }
  token.throwIfCancelled();  // the limit passed while opening: the stream closes here
  m_stream = std::move(stream);
  m_retryCount = 0;
  setState(AudioCaptureState::of(Kind::capturing));
}

void AudioCaptureManager::handleSamples(std::uint64_t streamId, std::vector<float> samples) {
  if (streamId != m_streamId || !m_stream) return;
  const AudioStreamFormat format = m_stream->format();
  if (!m_converter || m_converter->inputRateHz() != format.sampleRateHz ||
      m_converter->inputChannels() != format.channels)
    m_converter = CaptureConverter::create(format.sampleRateHz, format.channels);
  if (!m_converter) return;
  auto converted = m_converter->convert(samples);
  if (auto* message = std::get_if<QString>(&converted)) {
    m_print(QStringLiteral("Audio conversion error: ") + *message);
    conversionError(*message);
    return;
  }
  const std::vector<float>& chunk = std::get<std::vector<float>>(converted);
  const float level = audioLevel(chunk);
  m_retryCount = 0;
  m_level.set(level);
  if (onAudioLevel) onAudioLevel(level);
  if (onAudioBuffer) onAudioBuffer(chunk);
}

void AudioCaptureManager::conversionError(const QString& message) {
  if (m_retryCount > 2) {
    m_lastError.set(AudioCaptureError::conversionFailed(message));
    return;
  }
  ++m_retryCount;
  m_print(QStringLiteral("Quorvel: Conversion error (retry %1/3)").arg(m_retryCount));
}

void AudioCaptureManager::configurationChanged() {
  m_print(QStringLiteral("Quorvel: Audio device configuration changed"));
  if (isActive()) detach(handleDeviceChange());
}

QCoro::Task<void> AudioCaptureManager::handleDeviceChange() {
  auto alive = m_alive;
  const std::uint64_t stopGeneration = m_stopGeneration;
  setState(AudioCaptureState::of(Kind::deviceChanging));
  m_print(QStringLiteral("Quorvel: Handling audio device change..."));
  m_stream.reset();
  ++m_streamId;
  try {
    co_await sleepFor(m_clock, kDeviceChangePauseMs);
  } catch (const CancelledError&) {
  }
  if (!*alive || m_stopGeneration != stopGeneration) co_return;  // stopped meanwhile: stay stopped
  auto gate = m_gate;
  co_await StartGate::Acquire{gate.get()};
  StartGate::Hold hold{gate};
  if (!*alive || m_stopGeneration != stopGeneration) co_return;
  auto restart = runStart(alive);
  const bool ok = co_await restart;
  if (!*alive || m_stopGeneration != stopGeneration) co_return;
  if (ok) {
    m_print(QStringLiteral("Quorvel: Audio capture restarted successfully after device change"));
  } else {
    m_print(QStringLiteral("Quorvel: Failed to restart audio capture after device change"));
    report(AudioCaptureError::make(Code::deviceChangedDuringCapture));
  }
}

QCoro::Task<void> AudioCaptureManager::stopCapture() {
  ++m_stopGeneration;
  const bool startRunning = m_gate->busy;
  m_startToken.cancel();
  if (!isActive() && !startRunning) {
    tearDown();  // a stream left by an interrupted start must not keep recording
    co_return;
  }
  setState(AudioCaptureState::of(Kind::stopping));
  tearDown();
  m_level.set(0.0f);
  setState(AudioCaptureState::of(Kind::idle));
}

}  // namespace qv
