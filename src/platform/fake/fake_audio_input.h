#pragma once
// An audio input that plays scripted chunks and scripted failures on a (manual) clock.
// Completions with no delay are queued on the event loop; delayed ones wait for the
// clock. Devices deliver their native format unless a script says otherwise, as a server
// that does no conversion would.

#include "platform/audio_input.h"
#include "platform/clock.h"

#include <deque>
#include <map>
#include <optional>

namespace qv {

class FakeAudioInput final : public AudioInput {
public:
  struct OpenScript {
    std::optional<AudioInputError> error;   // fail with this instead of opening
    std::int64_t delayMs = 0;                // clock time until the completion
    std::optional<AudioStreamFormat> format;  // granted format; default: the device's
  };

  explicit FakeAudioInput(Clock& clock);
  ~FakeAudioInput() override;

  // --- scripting
  void setMicrophoneAccessAllowed(bool allowed) { m_accessAllowed = allowed; }
  // The device that findDevice() reports while no failure is scripted.
  void setDevice(AudioDevice device, AudioDeviceInfo info) { m_devices[device] = std::move(info); }
  // The next findDevice() of `device` fails with `error`.
  void failNextFind(AudioDevice device, AudioInputError error) { m_findFailures[device].push_back(std::move(error)); }
  // Scripts the next open() calls, in order; unscripted opens succeed at once.
  void scriptOpen(OpenScript script) { m_openScripts.push_back(std::move(script)); }
  // Queues one fragment to the newest open stream of `device`. False when none is open.
  bool deliver(AudioDevice device, std::vector<float> samples);
  // Feeds `samples` (interleaved, in the stream's format) in fragments of `framesPerChunk`,
  // one per fragment duration on the clock, starting one fragment from now.
  void play(AudioDevice device, std::vector<float> samples, int framesPerChunk);
  // Breaks the newest open stream of `device`.
  void failStream(AudioDevice device, AudioInputError error);
  // Tells the device-change handlers that `device` now names another device.
  void changeDevice(AudioDevice device);

  // --- inspection
  int openStreamCount(AudioDevice device) const;
  int openCallCount() const { return m_openCalls; }
  int findCallCount() const { return m_findCalls; }
  std::optional<AudioStreamFormat> lastPreferredFormat() const { return m_lastPreferred; }
  int lastFragmentMs() const { return m_lastFragmentMs; }
  int pendingRequestCount() const { return static_cast<int>(m_requests.size()); }

  // --- AudioInput
  bool microphoneAccessAllowed() const override { return m_accessAllowed; }
  std::unique_ptr<AudioRequest> findDevice(AudioDevice device, QObject* context, FindDone done) override;
  std::unique_ptr<AudioRequest> open(const AudioDeviceInfo& info, AudioStreamFormat preferred, int fragmentMs,
                                     QObject* context, AudioStreamHandlers handlers, OpenDone done) override;
  void addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice)> handler) override;

private:
  class Stream;
  class Request;
  friend class Stream;
  friend class Request;

  std::optional<AudioDevice> deviceNamed(const QString& name) const;
  Stream* newestStream(AudioDevice device) const;
  // Runs `fn` after `delayMs` on the clock (queued at once for 0); cancelled with the request.
  std::unique_ptr<AudioRequest> complete(std::int64_t delayMs, QObject* context, std::function<void()> fn);

  Clock& m_clock;
  QObject m_self;  // context of the clock timers this fake owns
  bool m_accessAllowed = true;
  std::map<AudioDevice, AudioDeviceInfo> m_devices;
  std::map<AudioDevice, std::deque<AudioInputError>> m_findFailures;
  std::deque<OpenScript> m_openScripts;
  std::vector<Stream*> m_streams;  // open streams, oldest first
  std::vector<Request*> m_requests;
  std::vector<std::pair<QPointer<QObject>, std::function<void(AudioDevice)>>> m_changeHandlers;
  int m_openCalls = 0;
  int m_findCalls = 0;
  std::optional<AudioStreamFormat> m_lastPreferred;
  int m_lastFragmentMs = 0;
};

}  // namespace qv
