#include "platform/linux/pulse_audio_input.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pulse/pulseaudio.h>

#include <cstring>
#include <map>

namespace qv {

namespace {

// Runs `fn` on the main thread, queued. Callable from libpulse's thread: the application
// object lives for the whole event loop, unlike the objects the work is for.
void postToMain(std::function<void()> fn) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

AudioInputError errorFrom(int code, AudioInputErrorKind fallback) {
  AudioInputErrorKind kind = fallback;
  if (code == PA_ERR_ACCESS) kind = AudioInputErrorKind::AccessDenied;
  else if (code == PA_ERR_NOENTITY) kind = AudioInputErrorKind::NoDevice;
  else if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_CONNECTIONTERMINATED)
    kind = AudioInputErrorKind::NoServer;
  return {kind, code, QString::fromUtf8(pa_strerror(code))};
}

class LockGuard {
public:
  explicit LockGuard(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
  ~LockGuard() { pa_threaded_mainloop_unlock(m_loop); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  pa_threaded_mainloop* m_loop;
};

}  // namespace

// Everything below that touches libpulse runs with the loop lock held: on libpulse's
// thread inside callbacks, on the main thread inside a LockGuard.
struct PulseAudioInput::Core {
  enum class Link { Idle, Connecting, Ready, Failed };

  pa_threaded_mainloop* loop = nullptr;
  QByteArray clientName;
  pa_context* context = nullptr;
  Link link = Link::Idle;
  std::vector<std::function<void(int error)>> waiting;  // run once the link is up (0) or down
  std::map<std::uint64_t, std::function<void(int error)>> inflight;  // lookups to fail if the link drops
  std::uint64_t nextOp = 1;
  QByteArray defaultSource, defaultSink;
  bool knowDefaults = false;

  // Main thread only.
  std::vector<std::pair<QPointer<QObject>, std::function<void(AudioDevice)>>> changeHandlers;
  std::weak_ptr<Core> self;

  // Main thread, once: after it no callback runs any more.
  void shutdown() {
    if (!loop) return;
    {
      LockGuard lock(loop);
      dropContext();
      waiting.clear();
      auto ops = std::move(inflight);
      inflight.clear();
      for (auto& [id, fail] : ops) fail(PA_ERR_CONNECTIONTERMINATED);
    }
    pa_threaded_mainloop_stop(loop);
  }

  ~Core() {
    if (loop) pa_threaded_mainloop_free(loop);
  }

  void dropContext() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // Runs `fn` when connected (error 0) or when connecting fails (the server's error).
  void whenReady(std::function<void(int)> fn) {
    if (link == Link::Ready && context) {
      fn(0);
      return;
    }
    waiting.push_back(std::move(fn));
    if (link == Link::Connecting) return;
    dropContext();
    link = Link::Connecting;
    knowDefaults = false;
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), clientName.constData());
    if (!context) {
      finishConnecting(PA_ERR_INTERNAL);
      return;
    }
    pa_context_set_state_callback(context, &Core::onContextState, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      finishConnecting(pa_context_errno(context));
  }

  void finishConnecting(int error) {
    link = error == 0 ? Link::Ready : Link::Failed;
    auto run = std::move(waiting);
    waiting.clear();
    for (auto& fn : run) fn(error);
  }

  static void onContextState(pa_context* c, void* userdata) {
    auto* core = static_cast<Core*>(userdata);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(c, &Core::onEvent, core);
        pa_operation_unref(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
        pa_operation_unref(pa_context_get_server_info(c, &Core::onServerInfoForChanges, core));
        core->finishConnecting(0);
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: {
        int error = pa_context_errno(c);
        if (error == 0) error = PA_ERR_CONNECTIONTERMINATED;
        if (core->link == Link::Connecting) {
          core->finishConnecting(error);
        } else {
          core->link = Link::Failed;
        }
        auto ops = std::move(core->inflight);
        core->inflight.clear();
        for (auto& [id, fail] : ops) fail(error);
        break;
      }
      default: break;
    }
  }

  static void onEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
      pa_operation_unref(pa_context_get_server_info(c, &Core::onServerInfoForChanges, userdata));
  }

  // Compares the defaults with the last ones seen and reports the ones that moved.
  static void onServerInfoForChanges(pa_context*, const pa_server_info* info, void* userdata) {
    auto* core = static_cast<Core*>(userdata);
    if (!info) return;
    const QByteArray source = info->default_source_name ? info->default_source_name : "";
    const QByteArray sink = info->default_sink_name ? info->default_sink_name : "";
    std::vector<AudioDevice> changed;
    if (core->knowDefaults) {
      if (source != core->defaultSource) changed.push_back(AudioDevice::DefaultSource);
      if (sink != core->defaultSink) changed.push_back(AudioDevice::DefaultSinkMonitor);
    }
    core->defaultSource = source;
    core->defaultSink = sink;
    core->knowDefaults = true;
    if (changed.empty()) return;
    postToMain([weak = core->self, changed] {
      auto strong = weak.lock();
      if (!strong) return;
      auto handlers = strong->changeHandlers;  // a handler may add another
      for (AudioDevice d : changed)
        for (auto& [ctx, fn] : handlers)
          if (ctx) fn(d);
    });
  }
};

namespace {

using Core = PulseAudioInput::Core;

// A completion that runs on the main thread while its request and context live.
template <class Done>
struct Pending {
  bool alive = true;  // main thread only
  QPointer<QObject> context;
  Done done;
};

class PulseRequest final : public AudioRequest {
public:
  explicit PulseRequest(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
  ~PulseRequest() override { m_cancel(); }

private:
  std::function<void()> m_cancel;
};

// ---------------------------------------------------------------------------------------
// Device lookup

struct FindOp {
  Core* core;
  std::uint64_t id;
  AudioDevice device;
  std::shared_ptr<Pending<AudioInput::FindDone>> pending;

  void finish(AudioInputResult<AudioDeviceInfo> result) {
    core->inflight.erase(id);
    postToMain([p = pending, result = std::move(result)] {
      if (p->alive && p->context) {
        p->alive = false;
        p->done(result);
      }
    });
    delete this;
  }

  static AudioStreamFormat formatOf(const pa_sample_spec& spec) {
    return {static_cast<int>(spec.rate), static_cast<int>(spec.channels)};
  }

  static void onServerInfo(pa_context* c, const pa_server_info* info, void* userdata) {
    auto* op = static_cast<FindOp*>(userdata);
    const char* name = nullptr;
    if (info) name = op->device == AudioDevice::DefaultSource ? info->default_source_name : info->default_sink_name;
    if (!name || !*name) {
      op->finish(AudioInputError{AudioInputErrorKind::NoDevice, PA_ERR_NOENTITY,
                                 QString::fromUtf8(pa_strerror(PA_ERR_NOENTITY))});
      return;
    }
    pa_operation* o = op->device == AudioDevice::DefaultSource
                          ? pa_context_get_source_info_by_name(c, name, &FindOp::onSourceInfo, op)
                          : pa_context_get_sink_info_by_name(c, name, &FindOp::onSinkInfo, op);
    if (!o) {
      op->finish(errorFrom(pa_context_errno(c), AudioInputErrorKind::NoDevice));
      return;
    }
    pa_operation_unref(o);
  }

  // Info callbacks run once per entry and once more with eol set.
  bool found = false;

  static void onSourceInfo(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<FindOp*>(userdata);
    if (info && !op->found) {
      op->found = true;
      op->result = AudioDeviceInfo{QString::fromUtf8(info->name), formatOf(info->sample_spec)};
    }
    if (eol) op->finishLookup(c, eol);
  }

  static void onSinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
    auto* op = static_cast<FindOp*>(userdata);
    if (info && !op->found) {
      op->found = true;
      op->result = AudioDeviceInfo{QString::fromUtf8(info->monitor_source_name ? info->monitor_source_name : ""),
                                   formatOf(info->sample_spec)};
    }
    if (eol) op->finishLookup(c, eol);
  }

  void finishLookup(pa_context* c, int eol) {
    if (found && !result.name.isEmpty()) {
      finish(result);
    } else {
      const int error = eol < 0 ? pa_context_errno(c) : PA_ERR_NOENTITY;
      finish(errorFrom(error, AudioInputErrorKind::NoDevice));
    }
  }

  AudioDeviceInfo result;
};

// ---------------------------------------------------------------------------------------
// Record streams

struct StreamShared {  // main thread only, but shared with posted work
  bool alive = true;
  QPointer<QObject> context;
  AudioStreamHandlers handlers;
};

struct StreamCore {
  std::shared_ptr<Core> core;
  pa_stream* stream = nullptr;
  AudioStreamFormat format;
  bool ready = false;
  std::shared_ptr<StreamShared> shared;
  std::shared_ptr<Pending<AudioInput::OpenDone>> pending;  // until the stream is ready

  // Under the lock.
  void close() {
    if (!stream) return;
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }

  static void onState(pa_stream* s, void* userdata);
  static void onRead(pa_stream* s, size_t, void* userdata);
};

class PulseStream final : public AudioInputStream {
public:
  explicit PulseStream(std::unique_ptr<StreamCore> core) : m_core(std::move(core)) {}
  ~PulseStream() override {
    m_core->shared->alive = false;
    LockGuard lock(m_core->core->loop);
    m_core->close();
  }
  AudioStreamFormat format() const override { return m_core->format; }

private:
  std::unique_ptr<StreamCore> m_core;
};

// The open request owns the stream until it is ready and handed over (main thread).
struct OpenState {
  std::unique_ptr<StreamCore> stream;
};

void StreamCore::onState(pa_stream* s, void* userdata) {
  auto* sc = static_cast<StreamCore*>(userdata);
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY: {
      if (sc->ready) break;
      sc->ready = true;
      if (const pa_sample_spec* spec = pa_stream_get_sample_spec(s))
        sc->format = {static_cast<int>(spec->rate), static_cast<int>(spec->channels)};
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      int error = pa_context_errno(pa_stream_get_context(s));
      if (error == 0) error = PA_ERR_KILLED;
      const AudioInputError e = errorFrom(error, AudioInputErrorKind::StreamStart);
      if (!sc->ready) {
        postToMain([p = sc->pending, e] {
          if (p->alive && p->context) {
            p->alive = false;
            p->done(e);
          }
        });
      } else {
        postToMain([sh = sc->shared, e] {
          if (sh->alive && sh->context && sh->handlers.onFailed) sh->handlers.onFailed(e);
        });
      }
      return;
    }
    default: return;
  }
  // Ready: the request, if it still waits, hands the stream it holds to its caller (an
  // empty result here means "the one you hold").
  postToMain([p = sc->pending] {
    if (p->alive && p->context) {
      p->alive = false;
      p->done(std::unique_ptr<AudioInputStream>());
    }
  });
}

void StreamCore::onRead(pa_stream* s, size_t, void* userdata) {
  auto* sc = static_cast<StreamCore*>(userdata);
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (data) {  // a hole (no data) is skipped
      std::vector<float> samples(bytes / sizeof(float));
      std::memcpy(samples.data(), data, samples.size() * sizeof(float));
      postToMain([sh = sc->shared, samples = std::move(samples)]() mutable {
        if (sh->alive && sh->context && sh->handlers.onSamples) sh->handlers.onSamples(std::move(samples));
      });
    }
    pa_stream_drop(s);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------

PulseAudioInput::PulseAudioInput(QString clientName) : m_core(std::make_shared<Core>()) {
  m_core->self = m_core;
  m_core->clientName = clientName.toUtf8();
  m_core->loop = pa_threaded_mainloop_new();
  if (m_core->loop) {
    pa_threaded_mainloop_set_name(m_core->loop, "qv-pulse");
    if (pa_threaded_mainloop_start(m_core->loop) < 0) {
      pa_threaded_mainloop_free(m_core->loop);
      m_core->loop = nullptr;
    }
  }
}

PulseAudioInput::~PulseAudioInput() { m_core->shutdown(); }

std::unique_ptr<AudioRequest> PulseAudioInput::findDevice(AudioDevice device, QObject* context, FindDone done) {
  auto pending = std::make_shared<Pending<FindDone>>();
  pending->context = context;
  pending->done = std::move(done);
  auto request = std::make_unique<PulseRequest>([pending] { pending->alive = false; });
  if (!m_core->loop) {
    postToMain([pending] {
      if (pending->alive && pending->context) pending->done(errorFrom(PA_ERR_INTERNAL, AudioInputErrorKind::NoServer));
    });
    return request;
  }
  LockGuard lock(m_core->loop);
  Core* core = m_core.get();
  core->whenReady([core, device, pending](int error) {
    if (error) {
      postToMain([pending, error] {
        if (pending->alive && pending->context) pending->done(errorFrom(error, AudioInputErrorKind::NoServer));
      });
      return;
    }
    auto* op = new FindOp{core, core->nextOp++, device, pending, false, {}};
    core->inflight[op->id] = [op](int e) {
      postToMain([p = op->pending, e] {
        if (p->alive && p->context) p->done(errorFrom(e, AudioInputErrorKind::NoServer));
      });
      delete op;
    };
    pa_operation* o = pa_context_get_server_info(core->context, &FindOp::onServerInfo, op);
    if (!o) {
      op->finish(errorFrom(pa_context_errno(core->context), AudioInputErrorKind::NoServer));
      return;
    }
    pa_operation_unref(o);
  });
  return request;
}

std::unique_ptr<AudioRequest> PulseAudioInput::open(const AudioDeviceInfo& info, AudioStreamFormat preferred,
                                                    int fragmentMs, QObject* context, AudioStreamHandlers handlers,
                                                    OpenDone done) {
  // The stream lives in `state` until the request hands it over or is dropped.
  auto state = std::make_shared<OpenState>();
  auto pending = std::make_shared<Pending<OpenDone>>();
  pending->context = context;
  std::shared_ptr<Core> core = m_core;
  // `state->stream` is read on libpulse's thread too: it changes only under the lock.
  pending->done = [state, core, done = std::move(done)](AudioInputResult<std::unique_ptr<AudioInputStream>> r) {
    std::unique_ptr<StreamCore> stream;
    {
      LockGuard lock(core->loop);
      stream = std::move(state->stream);
      if (stream && std::holds_alternative<AudioInputError>(r)) stream->close();
    }
    if (std::holds_alternative<AudioInputError>(r)) {
      done(std::move(r));
      return;
    }
    if (!stream) {  // not expected: the stream is handed over once
      done(errorFrom(PA_ERR_INTERNAL, AudioInputErrorKind::StreamStart));
      return;
    }
    done(std::unique_ptr<AudioInputStream>(new PulseStream(std::move(stream))));
  };
  auto request = std::make_unique<PulseRequest>([pending, state, core] {
    pending->alive = false;
    std::unique_ptr<StreamCore> stream;
    if (core->loop) {
      LockGuard lock(core->loop);
      stream = std::move(state->stream);
      if (stream) stream->close();
    }
  });
  if (!core->loop) {
    postToMain([pending] {
      if (pending->alive && pending->context) pending->done(errorFrom(PA_ERR_INTERNAL, AudioInputErrorKind::NoServer));
    });
    return request;
  }

  auto sc = std::make_unique<StreamCore>();
  sc->core = core;
  sc->pending = pending;
  sc->shared = std::make_shared<StreamShared>();
  sc->shared->context = context;
  sc->shared->handlers = std::move(handlers);
  sc->format = preferred;
  StreamCore* raw = sc.get();
  state->stream = std::move(sc);

  const QByteArray device = info.name.toUtf8();
  LockGuard lock(core->loop);
  core->whenReady([raw, state, pending, preferred, fragmentMs, device, c = core.get()](int error) {
    auto fail = [pending](AudioInputError e) {
      postToMain([pending, e] {
        if (pending->alive && pending->context) pending->done(e);
      });
    };
    if (error) return fail(errorFrom(error, AudioInputErrorKind::NoServer));
    if (state->stream.get() != raw) return;  // cancelled before the link came up
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(preferred.sampleRateHz),
                        static_cast<uint8_t>(preferred.channels)};
    if (!pa_sample_spec_valid(&spec)) return fail(errorFrom(PA_ERR_INVALID, AudioInputErrorKind::StreamCreate));
    pa_stream* s = pa_stream_new(c->context, "Quorvel capture", &spec, nullptr);
    if (!s) return fail(errorFrom(pa_context_errno(c->context), AudioInputErrorKind::StreamCreate));
    raw->stream = s;
    pa_stream_set_state_callback(s, &StreamCore::onState, raw);
    pa_stream_set_read_callback(s, &StreamCore::onRead, raw);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(fragmentMs) * 1000, &spec));
    if (pa_stream_connect_record(s, device.isEmpty() ? nullptr : device.constData(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      const int e = pa_context_errno(c->context);
      raw->close();
      return fail(errorFrom(e, AudioInputErrorKind::StreamCreate));
    }
  });
  return request;
}

void PulseAudioInput::addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice)> handler) {
  std::erase_if(m_core->changeHandlers, [](const auto& entry) { return entry.first.isNull(); });
  m_core->changeHandlers.emplace_back(context, std::move(handler));
  if (!m_core->loop) return;
  // Connect now, so that changes are seen from the start.
  LockGuard lock(m_core->loop);
  m_core->whenReady([](int) {});
}

}  // namespace qv
