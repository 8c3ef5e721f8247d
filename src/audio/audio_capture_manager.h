#pragma once
// Microphone capture: a record stream of the default source, handed out as 16 kHz mono
// float chunks with a level for meters. A start is bounded by 5 s for up to three
// attempts; a change of the default source restarts the capture.

#include "audio/audio_conversion.h"
#include "base/cancellation.h"
#include "base/observed.h"
#include "platform/audio_input.h"
#include "platform/clock.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class AudioCaptureError : public std::exception {
public:
  enum class Code {
    formatMismatch,
    conversionFailed,
    engineStartFailed,
    tooManyRetries,
    unknown,
    engineNotInitialized,
    invalidFormat,
    converterCreationFailed,
    permissionDenied,
    noInputDevice,
    deviceDisconnected,
    deviceChangedDuringCapture,
    timeout,
  };

  static AudioCaptureError formatMismatch(QString expected, QString actual);
  static AudioCaptureError conversionFailed(QString message);
  static AudioCaptureError engineStartFailed(QString message);
  static AudioCaptureError tooManyRetries(int attempts);
  static AudioCaptureError unknown(QString message);
  static AudioCaptureError make(Code code);  // the cases without payload

  Code code() const { return m_code; }
  QString description() const;
  std::optional<QString> recoverySuggestion() const;
  bool isRetryable() const;
  const char* what() const noexcept override { return m_what.constData(); }

  // Errors are equal when their descriptions are.
  bool operator==(const AudioCaptureError& o) const { return description() == o.description(); }

private:
  AudioCaptureError(Code code, QString a = {}, QString b = {}, int n = 0);
  Code m_code;
  QString m_a, m_b;
  int m_n;
  QByteArray m_what;
};

struct AudioCaptureState {
  enum class Kind { error, idle, initializing, starting, capturing, deviceChanging, recovering, stopping };
  Kind kind = Kind::idle;
  std::optional<AudioCaptureError> error;  // set only for Kind::error

  static AudioCaptureState of(Kind k) { return {k, std::nullopt}; }
  static AudioCaptureState failed(AudioCaptureError e) { return {Kind::error, std::move(e)}; }
  bool is(Kind k) const { return kind == k; }
  bool operator==(const AudioCaptureState& o) const { return kind == o.kind && error == o.error; }
};

// REQUIRES: main thread for everything. Callbacks run on the main thread.
class AudioCaptureManager : public QObject {
  Q_OBJECT
public:
  using LineSink = std::function<void(const QString& line)>;

  // `print` receives the progress and error lines (standard output when empty).
  AudioCaptureManager(AudioInput& input, Clock& clock, LineSink print = {}, QObject* parent = nullptr);
  // Closes the stream and drops the callbacks; a running start ends without effect.
  ~AudioCaptureManager() override;

  // True when the microphone is being captured when it returns; never throws. A start
  // while another runs waits for it and then returns true at once if it captures.
  QCoro::Task<bool> startCapture();
  // Ends the capture and any start in progress (which then returns false). In idle or
  // error it changes no state but still closes a stream that is open.
  QCoro::Task<void> stopCapture();

  const AudioCaptureState& state() const { return m_state.get(); }
  const std::optional<AudioCaptureError>& lastError() const { return m_lastError.get(); }
  float currentAudioLevel() const { return m_level.get(); }
  bool isPermissionGranted() const { return m_permissionGranted; }
  bool isStreamOpen() const { return m_stream != nullptr; }

  Observed<AudioCaptureState>& stateProperty() { return m_state; }
  Observed<std::optional<AudioCaptureError>>& lastErrorProperty() { return m_lastError; }
  Observed<float>& audioLevelProperty() { return m_level; }

  std::function<void(float level)> onAudioLevel;
  std::function<void(const std::vector<float>& samples)> onAudioBuffer;
  std::function<void(const AudioCaptureState& state)> onStateChange;

  static constexpr double kStartLimitSeconds = 5.0;
  static constexpr int kMaxAttempts = 3;
  static constexpr std::int64_t kRetryPauseMs = 500;
  static constexpr std::int64_t kDeviceChangePauseMs = 300;
  static constexpr int kFragmentMs = 50;

private:
  struct StartGate;

  QCoro::Task<bool> runStart(std::shared_ptr<bool> alive);
  QCoro::Task<bool> retryLoop(CancellationToken token, std::shared_ptr<bool> alive);
  QCoro::Task<void> startAttempt(CancellationToken token, std::shared_ptr<bool> alive);
  QCoro::Task<void> handleDeviceChange();
  void configurationChanged();
  void handleSamples(std::uint64_t streamId, std::vector<float> samples);
  void conversionError(const QString& message);
  void setState(AudioCaptureState s);
  void report(const AudioCaptureError& e);
  void tearDown();
  bool isActive() const;

  AudioInput& m_input;
  Clock& m_clock;
  LineSink m_print;
  Observed<AudioCaptureState> m_state{AudioCaptureState::of(AudioCaptureState::Kind::idle)};
  Observed<std::optional<AudioCaptureError>> m_lastError;
  Observed<float> m_level{0.0f};
  bool m_permissionGranted;
  std::unique_ptr<AudioInputStream> m_stream;
  std::unique_ptr<CaptureConverter> m_converter;
  int m_retryCount = 0;
  std::uint64_t m_streamId = 0;         // identifies the stream whose samples are current
  std::uint64_t m_stopGeneration = 0;   // bumped by every stop
  CancellationToken m_startToken;       // the running start's; a stop cancels it
  std::shared_ptr<StartGate> m_gate;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qv

Q_DECLARE_METATYPE(qv::AudioCaptureState)
