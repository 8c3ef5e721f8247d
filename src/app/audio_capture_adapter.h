#pragma once
// The microphone capture manager as the state sees it.

#include "app/services.h"
#include "audio/audio_capture_manager.h"

#include <memory>

namespace qv {

class AudioCaptureManagerAdapter final : public MicrophoneCaptureService {
public:
  explicit AudioCaptureManagerAdapter(std::shared_ptr<AudioCaptureManager> manager) : m_manager(std::move(manager)) {}

  void setOnAudioLevel(std::function<void(float)> handler) override { m_manager->onAudioLevel = std::move(handler); }
  void setOnAudioBuffer(std::function<void(const std::vector<float>&)> handler) override {
    m_manager->onAudioBuffer = std::move(handler);
  }
  QCoro::Task<void> stopCapture() override {
    auto stop = m_manager->stopCapture();
    co_await stop;
  }
  AudioCaptureManager& manager() const { return *m_manager; }

private:
  std::shared_ptr<AudioCaptureManager> m_manager;
};

}  // namespace qv
