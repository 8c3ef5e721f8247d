#include "platform/fake/fake_audio_input.h"

#include <QMetaObject>

#include <algorithm>

namespace qv {

class FakeAudioInput::Stream final : public AudioInputStream {
public:
  Stream(FakeAudioInput* owner, AudioDevice device, AudioStreamFormat format, QObject* context,
         AudioStreamHandlers handlers)
      : owner(owner), device(device), granted(format), context(context), handlers(std::move(handlers)) {
    owner->m_streams.push_back(this);
  }
  ~Stream() override {
    *alive = false;
    if (owner) std::erase(owner->m_streams, this);
  }
  AudioStreamFormat format() const override { return granted; }

  FakeAudioInput* owner;
  AudioDevice device;
  AudioStreamFormat granted;
  QPointer<QObject> context;
  AudioStreamHandlers handlers;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

class FakeAudioInput::Request final : public AudioRequest {
public:
  explicit Request(FakeAudioInput* owner) : owner(owner) { owner->m_requests.push_back(this); }
  ~Request() override {
    *alive = false;
    if (owner) {
      if (timer) owner->m_clock.cancel(timer);
      std::erase(owner->m_requests, this);
    }
  }
  FakeAudioInput* owner;
  TimerId timer = 0;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

FakeAudioInput::FakeAudioInput(Clock& clock) : m_clock(clock) {
  m_devices[AudioDevice::DefaultSource] = {QStringLiteral("fake-microphone"), {48000, 1}};
  m_devices[AudioDevice::DefaultSinkMonitor] = {QStringLiteral("fake-speakers.monitor"), {48000, 2}};
}

FakeAudioInput::~FakeAudioInput() {
  for (Stream* s : m_streams) s->owner = nullptr;
  for (Request* r : m_requests) {
    if (r->timer) m_clock.cancel(r->timer);
    r->owner = nullptr;
  }
}

std::unique_ptr<AudioRequest> FakeAudioInput::complete(std::int64_t delayMs, QObject* context,
                                                       std::function<void()> fn) {
  auto request = std::make_unique<Request>(this);
  std::shared_ptr<bool> alive = request->alive;
  auto guarded = [alive, fn = std::move(fn)] {
    if (*alive) fn();
  };
  if (delayMs <= 0) {
    QMetaObject::invokeMethod(context, guarded, Qt::QueuedConnection);
  } else {
    request->timer = m_clock.schedule(delayMs, context, guarded);
  }
  return request;
}

std::unique_ptr<AudioRequest> FakeAudioInput::findDevice(AudioDevice device, QObject* context, FindDone done) {
  ++m_findCalls;
  AudioInputResult<AudioDeviceInfo> result = m_devices[device];
  if (auto& failures = m_findFailures[device]; !failures.empty()) {
    result = failures.front();
    failures.pop_front();
  }
  return complete(0, context, [done = std::move(done), result] { done(result); });
}

std::unique_ptr<AudioRequest> FakeAudioInput::open(const AudioDeviceInfo& info, AudioStreamFormat preferred,
                                                   int fragmentMs, QObject* context, AudioStreamHandlers handlers,
                                                   OpenDone done) {
  ++m_openCalls;
  m_lastPreferred = preferred;
  m_lastFragmentMs = fragmentMs;
  OpenScript script;
  if (!m_openScripts.empty()) {
    script = m_openScripts.front();
    m_openScripts.pop_front();
  }
  const AudioDevice device = deviceNamed(info.name).value_or(AudioDevice::DefaultSource);
  const AudioStreamFormat format = script.format.value_or(info.nativeFormat);
  QPointer<QObject> ctx(context);
  return complete(script.delayMs, context,
                  [this, script, device, format, ctx, handlers = std::move(handlers), done = std::move(done)] {
                    if (script.error) {
                      done(*script.error);
                      return;
                    }
                    done(std::make_unique<Stream>(this, device, format, ctx.data(), handlers));
                  });
}

void FakeAudioInput::addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice)> handler) {
  std::erase_if(m_changeHandlers, [](const auto& entry) { return entry.first.isNull(); });
  m_changeHandlers.emplace_back(context, std::move(handler));
}

std::optional<AudioDevice> FakeAudioInput::deviceNamed(const QString& name) const {
  for (const auto& [device, info] : m_devices)
    if (info.name == name) return device;
  return std::nullopt;
}

FakeAudioInput::Stream* FakeAudioInput::newestStream(AudioDevice device) const {
  for (auto it = m_streams.rbegin(); it != m_streams.rend(); ++it)
    if ((*it)->device == device) return *it;
  return nullptr;
}

int FakeAudioInput::openStreamCount(AudioDevice device) const {
  return static_cast<int>(std::count_if(m_streams.begin(), m_streams.end(),
                                        [device](const Stream* s) { return s->device == device; }));
}

bool FakeAudioInput::deliver(AudioDevice device, std::vector<float> samples) {
  Stream* s = newestStream(device);
  if (!s || !s->context || !s->handlers.onSamples) return false;
  std::shared_ptr<bool> alive = s->alive;
  QMetaObject::invokeMethod(
      s->context.data(),
      [s, alive, samples = std::move(samples)]() mutable {
        if (*alive) s->handlers.onSamples(std::move(samples));
      },
      Qt::QueuedConnection);
  return true;
}

void FakeAudioInput::play(AudioDevice device, std::vector<float> samples, int framesPerChunk) {
  Stream* s = newestStream(device);
  if (!s || framesPerChunk <= 0 || s->granted.sampleRateHz <= 0) return;
  const int channels = std::max(s->granted.channels, 1);
  const std::size_t chunkSamples = static_cast<std::size_t>(framesPerChunk) * channels;
  const std::int64_t chunkMs = std::int64_t(framesPerChunk) * 1000 / s->granted.sampleRateHz;
  std::int64_t due = chunkMs;
  for (std::size_t at = 0; at < samples.size(); at += chunkSamples, due += chunkMs) {
    const std::size_t end = std::min(samples.size(), at + chunkSamples);
    std::vector<float> chunk(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(end));
    std::shared_ptr<bool> alive = s->alive;
    m_clock.schedule(due, &m_self, [s, alive, chunk = std::move(chunk)]() mutable {
      if (*alive && s->context && s->handlers.onSamples) s->handlers.onSamples(std::move(chunk));
    });
  }
}

void FakeAudioInput::failStream(AudioDevice device, AudioInputError error) {
  Stream* s = newestStream(device);
  if (!s || !s->context || !s->handlers.onFailed) return;
  std::shared_ptr<bool> alive = s->alive;
  QMetaObject::invokeMethod(
      s->context.data(),
      [s, alive, error] {
        if (*alive) s->handlers.onFailed(error);
      },
      Qt::QueuedConnection);
}

void FakeAudioInput::changeDevice(AudioDevice device) {
  for (auto& [context, handler] : m_changeHandlers) {
    if (!context) continue;
    QMetaObject::invokeMethod(context.data(), [handler = handler, device] { handler(device); }, Qt::QueuedConnection);
  }
}

}  // namespace qv
