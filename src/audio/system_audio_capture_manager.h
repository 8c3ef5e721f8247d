#pragma once
// System-audio capture: a record stream of the default sink's monitor (what the machine
// plays), mixed down to mono and converted to 16 kHz chunks like the microphone's.

#include "audio/audio_conversion.h"
#include "base/cancellation.h"
#include "platform/audio_input.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace qv {

// REQUIRES: main thread for everything; onAudioBuffer runs there too.
class SystemAudioCaptureManager : public QObject {
  Q_OBJECT
public:
  struct CaptureState {
    enum class Kind { failed, idle, starting, capturing, stopping };
    Kind kind = Kind::idle;
    QString message;  // for failed only
    static CaptureState of(Kind k) { return {k, {}}; }
    static CaptureState failedWith(QString m) { return {Kind::failed, std::move(m)}; }
    bool is(Kind k) const { return kind == k; }
    bool operator==(const CaptureState&) const = default;
  };

  explicit SystemAudioCaptureManager(AudioInput& input, QObject* parent = nullptr);
  // Closes a running stream.
  ~SystemAudioCaptureManager() override;

  // Ignored while starting, capturing or stopping. Otherwise the state is `starting` until
  // the stream runs (`capturing`) or fails (`failed` with one of the messages below, with
  // nothing left open). Read the state after awaiting it.
  //   "Could not create audio tap (status=N)"         the server refused to let us record
  //   "Could not create aggregate device (status=N)"  no server, no default sink or monitor
  //   "Could not register IO proc (status=N)"         the record stream could not be made
  //   "Could not start audio device (status=N)"       the record stream did not start
  // N is the sound server's error number. While capturing, a new default sink or a stream
  // that breaks starts again on the current default sink's monitor.
  QCoro::Task<void> startCapture();
  // Releases the stream in every state, ending a start in progress; `capturing` and
  // `starting` pass through `stopping` to `idle`, the other states stay.
  void stopCapture();
  // The sound server asks no permission for recording a monitor: nothing to prime.
  static void probePermission() {}

  const CaptureState& state() const { return m_state; }
  bool isStreamOpen() const { return m_stream != nullptr; }

  std::function<void(const std::vector<float>& samples)> onAudioBuffer;

private:
  void handleSamples(std::uint64_t streamId, std::vector<float> samples);
  void followDefaultSink();

  AudioInput& m_input;
  CaptureState m_state = CaptureState::of(CaptureState::Kind::idle);
  std::unique_ptr<AudioInputStream> m_stream;
  std::unique_ptr<CaptureConverter> m_resampler;  // mono, from the stream's rate
  std::uint64_t m_streamId = 0;
  CancellationToken m_startToken;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qv
