#include "audio/system_audio_capture_manager.h"

#include "audio/audio_requests.h"
#include "base/tasks.h"

namespace qv {

namespace {

using Kind = SystemAudioCaptureManager::CaptureState::Kind;

QString tapMessage(int status) { return QStringLiteral("Could not create audio tap (status=%1)").arg(status); }
QString deviceMessage(int status) { return QStringLiteral("Could not create aggregate device (status=%1)").arg(status); }
QString ioProcMessage(int status) { return QStringLiteral("Could not register IO proc (status=%1)").arg(status); }
QString startMessage(int status) { return QStringLiteral("Could not start audio device (status=%1)").arg(status); }

// Only a refusal to record reads as the missing permission.
QString messageFor(const AudioInputError& e) {
  switch (e.kind) {
    case AudioInputErrorKind::AccessDenied: return tapMessage(e.code);
    case AudioInputErrorKind::NoServer:
    case AudioInputErrorKind::NoDevice: return deviceMessage(e.code);
    case AudioInputErrorKind::StreamCreate: return ioProcMessage(e.code);
    case AudioInputErrorKind::StreamStart: break;
  }
  return startMessage(e.code);
}

}  // namespace

SystemAudioCaptureManager::SystemAudioCaptureManager(AudioInput& input, QObject* parent)
    : QObject(parent), m_input(input) {
  m_input.addDeviceChangeHandler(this, [this](AudioDevice device) {
    if (device == AudioDevice::DefaultSinkMonitor) followDefaultSink();
  });
}

void SystemAudioCaptureManager::followDefaultSink() {
  if (!m_state.is(Kind::capturing)) return;
  m_stream.reset();
  m_resampler.reset();
  ++m_streamId;
  m_state = CaptureState::of(Kind::idle);
  detach(startCapture());
}

SystemAudioCaptureManager::~SystemAudioCaptureManager() {
  *m_alive = false;
  m_startToken.cancel();
  onAudioBuffer = nullptr;
  m_stream.reset();
}

QCoro::Task<void> SystemAudioCaptureManager::startCapture() {
  if (m_state.is(Kind::starting) || m_state.is(Kind::capturing) || m_state.is(Kind::stopping)) co_return;
  auto alive = m_alive;
  CancellationToken token;
  m_startToken = token;
  m_state = CaptureState::of(Kind::starting);
  m_stream.reset();

  try {
    auto find = [this](AudioInput::FindDone done) {
      return m_input.findDevice(AudioDevice::DefaultSinkMonitor, this, std::move(done));
    };
    auto finding = audio_detail::awaitRequest<AudioInputResult<AudioDeviceInfo>>(find, token);
    auto found = co_await finding;
    if (auto* e = std::get_if<AudioInputError>(&found)) {
      m_state = CaptureState::failedWith(messageFor(*e));
      co_return;
    }
    const AudioDeviceInfo info = std::get<AudioDeviceInfo>(found);
    if (info.name.isEmpty() || info.nativeFormat.sampleRateHz <= 0) {
      m_state = CaptureState::failedWith(deviceMessage(0));
      co_return;
    }

    const std::uint64_t streamId = ++m_streamId;
    AudioStreamHandlers handlers;
    handlers.onSamples = [this, streamId](std::vector<float> s) { handleSamples(streamId, std::move(s)); };
    handlers.onFailed = [this, streamId](const AudioInputError&) {
      if (streamId == m_streamId) followDefaultSink();
    };
    auto open = [this, &info, &handlers](AudioInput::OpenDone done) {
      return m_input.open(info, {kCaptureSampleRateHz, 1}, 50, this, handlers, std::move(done));
    };
    auto opening = audio_detail::awaitRequest<AudioInputResult<std::unique_ptr<AudioInputStream>>>(open, token);
    auto opened = co_await opening;
    if (auto* e = std::get_if<AudioInputError>(&opened)) {
      m_state = CaptureState::failedWith(messageFor(*e));
      co_return;
    }
    m_stream = std::move(std::get<std::unique_ptr<AudioInputStream>>(opened));
    m_resampler = CaptureConverter::create(m_stream->format().sampleRateHz, 1);
    if (!m_resampler) {
      m_stream.reset();
      m_state = CaptureState::failedWith(startMessage(0));
      co_return;
    }
    m_state = CaptureState::of(Kind::capturing);
  } catch (const CancelledError&) {
    // Stopped or released while starting: the stop has set the state.
    (void)alive;
  }
}

void SystemAudioCaptureManager::stopCapture() {
  m_startToken.cancel();
  const bool running = m_state.is(Kind::capturing) || m_state.is(Kind::starting);
  if (running) m_state = CaptureState::of(Kind::stopping);
  m_stream.reset();
  m_resampler.reset();
  ++m_streamId;
  if (running) m_state = CaptureState::of(Kind::idle);
}

void SystemAudioCaptureManager::handleSamples(std::uint64_t streamId, std::vector<float> samples) {
  if (streamId != m_streamId || !m_stream || !m_resampler) return;
  const AudioStreamFormat format = m_stream->format();
  std::vector<float> mono = mixDownToMono(samples, format.channels);
  auto converted = m_resampler->convert(mono);
  auto* chunk = std::get_if<std::vector<float>>(&converted);
  if (!chunk) return;  // a mono chunk is always whole frames; nothing else can fail here
  if (onAudioBuffer) onAudioBuffer(*chunk);
}

}  // namespace qv
