#pragma once
// Audio input over PulseAudio (also PipeWire's PulseAudio server): record streams of the
// default source or of the default sink's monitor, with the server converting to the
// requested format. The client runs libpulse's threaded main loop; its callbacks only
// copy data and post to the main thread. Device changes come from server subscriptions.
// The server is found the usual way (PULSE_SERVER, the user's runtime folder); it is
// never spawned. A lost connection is made again on the next request.

#include "platform/audio_input.h"

#include <memory>

namespace qv {

class PulseAudioInput final : public AudioInput {
public:
  explicit PulseAudioInput(QString clientName = QStringLiteral("Quorvel"));
  ~PulseAudioInput() override;

  bool microphoneAccessAllowed() const override { return true; }
  std::unique_ptr<AudioRequest> findDevice(AudioDevice device, QObject* context, FindDone done) override;
  std::unique_ptr<AudioRequest> open(const AudioDeviceInfo& info, AudioStreamFormat preferred, int fragmentMs,
                                     QObject* context, AudioStreamHandlers handlers, OpenDone done) override;
  void addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice)> handler) override;

  struct Core;

private:
  std::shared_ptr<Core> m_core;
};

}  // namespace qv
