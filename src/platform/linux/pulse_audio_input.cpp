#include "platform/linux/pulse_audio_input.h"

#include "platform/linux/pulse_connection.h"

#include <QPointer>

#include <cstring>
#include <map>

namespace qv {

namespace {

using pulse::LockGuard;
using pulse::postToMain;

AudioInputError errorFrom(int code, AudioInputErrorKind fallback) {
  AudioInputErrorKind kind = fallback;
  if (code == PA_ERR_ACCESS) kind = AudioInputErrorKind::AccessDenied;
  else if (code == PA_ERR_NOENTITY) kind = AudioInputErrorKind::NoDevice;
  else if (code == PA_ERR_CONNECTIONREFUSED || code == PA_ERR_INVALIDSERVER || code == PA_ERR_CONNECTIONTERMINATED)
    kind = AudioInputErrorKind::NoServer;
  return {kind, code, QString::fromUtf8(pa_strerror(code))};
}

}  // namespace

// Everything below that touches libpulse runs with the loop lock held: on libpulse's
// thread inside callbacks, on the main thread inside a LockGuard.
struct PulseAudioInput::Core {
  explicit Core(const QString& clientName)
      : connection(clientName, "qv-pulse",
                   {[this](pa_context* c) {
                      knowDefaults = false;
                      pa_context_set_subscribe_callback(c, &Core::onEvent, this);
                      pa_operation_unref(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
                      pa_operation_unref(pa_context_get_server_info(c, &Core::onServerInfoForChanges, this));
                    },
                    [this](int error, bool) { failInflight(error); }}) {}

  pulse::Connection connection;  // declared first: it goes last, after what its callbacks touch
  std::map<std::uint64_t, std::function<void(int error)>> inflight;  // lookups to fail if the link drops
  std::uint64_t nextOp = 1;
  QByteArray defaultSource, defaultSink;
  bool knowDefaults = false;

  // Main thread only.
  std::vector<std::pair<QPointer<QObject>, std::function<void(AudioDevice)>>> changeHandlers;
  std::weak_ptr<Core> self;

  // Main thread, once: after it no callback runs any more.
  void shutdown() {
    connection.shutdown([this] { failInflight(PA_ERR_CONNECTIONTERMINATED); });
  }

  void failInflight(int error) {
    auto ops = std::move(inflight);
    inflight.clear();
    for (auto& [id, fail] : ops) fail(error);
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
    LockGuard lock(m_core->core->connection.loop());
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

PulseAudioInput::PulseAudioInput(QString clientName) : m_core(std::make_shared<Core>(clientName)) {
  m_core->self = m_core;
}

PulseAudioInput::~PulseAudioInput() { m_core->shutdown(); }

std::unique_ptr<AudioRequest> PulseAudioInput::findDevice(AudioDevice device, QObject* context, FindDone done) {
  auto pending = std::make_shared<Pending<FindDone>>();
  pending->context = context;
  pending->done = std::move(done);
  auto request = std::make_unique<PulseRequest>([pending] { pending->alive = false; });
  if (!m_core->connection.loop()) {
    postToMain([pending] {
      if (pending->alive && pending->context) pending->done(errorFrom(PA_ERR_INTERNAL, AudioInputErrorKind::NoServer));
    });
    return request;
  }
  LockGuard lock(m_core->connection.loop());
  Core* core = m_core.get();
  core->connection.whenReady([core, device, pending](int error) {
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
    pa_operation* o = pa_context_get_server_info(core->connection.context(), &FindOp::onServerInfo, op);
    if (!o) {
      op->finish(errorFrom(pa_context_errno(core->connection.context()), AudioInputErrorKind::NoServer));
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
      LockGuard lock(core->connection.loop());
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
    if (core->connection.loop()) {
      LockGuard lock(core->connection.loop());
      stream = std::move(state->stream);
      if (stream) stream->close();
    }
  });
  if (!core->connection.loop()) {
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
  LockGuard lock(core->connection.loop());
  core->connection.whenReady([raw, state, pending, preferred, fragmentMs, device, c = core.get()](int error) {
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
    pa_stream* s = pa_stream_new(c->connection.context(), "Quorvel capture", &spec, nullptr);
    if (!s) return fail(errorFrom(pa_context_errno(c->connection.context()), AudioInputErrorKind::StreamCreate));
    raw->stream = s;
    pa_stream_set_state_callback(s, &StreamCore::onState, raw);
    pa_stream_set_read_callback(s, &StreamCore::onRead, raw);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(pa_usec_t(fragmentMs) * 1000, &spec));
    if (pa_stream_connect_record(s, device.isEmpty() ? nullptr : device.constData(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
      const int e = pa_context_errno(c->connection.context());
      raw->close();
      return fail(errorFrom(e, AudioInputErrorKind::StreamCreate));
    }
  });
  return request;
}

void PulseAudioInput::addDeviceChangeHandler(QObject* context, std::function<void(AudioDevice)> handler) {
  std::erase_if(m_core->changeHandlers, [](const auto& entry) { return entry.first.isNull(); });
  m_core->changeHandlers.emplace_back(context, std::move(handler));
  if (!m_core->connection.loop()) return;
  // Connect now, so that changes are seen from the start.
  LockGuard lock(m_core->connection.loop());
  m_core->connection.whenReady([](int) {});
}

}  // namespace qv
