#include "platform/linux/pulse_microphone_activity.h"

#include "platform/linux/pulse_connection.h"

#include <QPointer>

#include <map>
#include <vector>

namespace qv {

namespace {

using pulse::LockGuard;
using pulse::postToMain;

template <class T>
void deliver(const QPointer<QObject>& context, const std::function<void(T)>& done, T value) {
  postToMain([context, done, value = std::move(value)] {
    if (context) done(value);
  });
}

struct Listener {
  QPointer<QObject> context;
  std::function<void()> changed;
};

}  // namespace

// Everything that touches libpulse, and `ops`, runs with the loop lock held (see
// pulse::Connection).
struct PulseMicrophoneActivity::Core {
  explicit Core(const QString& clientName)
      : connection(clientName, "qv-pulse-mic",
              {[this](pa_context* c) {
                 pa_context_set_subscribe_callback(c, &Core::onEvent, this);
                 pa_operation_unref(pa_context_subscribe(
                     c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                     nullptr, nullptr));
               },
               [this](int, bool wasReady) {
                 failOps();
                 // A server that went away may come back: the listeners read again, which connects.
                 if (wasReady) postToDefaultListeners();
               }}) {}

  // A read in flight. libpulse never calls back an operation of a context that was
  // disconnected, so the ones left are failed (or dropped) here.
  struct Op {
    virtual ~Op() = default;
    virtual void fail() = 0;
    Core* core = nullptr;
    std::uint64_t id = 0;
    QPointer<QObject> context;
  };
  struct NameOp final : Op {
    std::function<void(std::optional<QString>)> done;
    void fail() override { deliver<std::optional<QString>>(context, done, std::nullopt); }
  };
  struct RunningOp final : Op {
    std::function<void(std::optional<bool>)> done;
    std::optional<bool> running;
    void fail() override { deliver<std::optional<bool>>(context, done, std::nullopt); }
  };

  pulse::Connection connection;  // declared first: it goes last, after what its callbacks touch
  std::map<std::uint64_t, std::unique_ptr<Op>> ops;
  std::uint64_t nextOp = 1;

  // Main thread only.
  std::vector<Listener> defaultListeners;
  std::multimap<QString, Listener> deviceListeners;
  std::weak_ptr<Core> self;

  void shutdown() {
    connection.shutdown([this] { ops.clear(); });
  }

  template <class T>
  T* addOp(QObject* ctx) {
    auto op = std::make_unique<T>();
    op->core = this;
    op->id = nextOp++;
    op->context = ctx;
    T* raw = op.get();
    ops.emplace(raw->id, std::move(op));
    return raw;
  }
  void failOps() {
    auto failed = std::move(ops);
    ops.clear();
    for (auto& [id, op] : failed) op->fail();
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    auto* core = static_cast<Core*>(userdata);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) core->postToDefaultListeners();
    // Any source's change: the listeners of the watched one read its state again.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) core->postToDeviceListeners();
  }

  void postToDefaultListeners() {
    postToMain([weak = self] {
      auto core = weak.lock();
      if (!core) return;
      const auto listeners = core->defaultListeners;  // a listener may add another
      for (const Listener& l : listeners)
        if (l.context) l.changed();
    });
  }
  void postToDeviceListeners() {
    postToMain([weak = self] {
      auto core = weak.lock();
      if (!core) return;
      std::vector<Listener> listeners;
      for (const auto& [device, l] : core->deviceListeners) listeners.push_back(l);
      for (const Listener& l : listeners)
        if (l.context) l.changed();
    });
  }

  static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* op = static_cast<NameOp*>(userdata);
    std::optional<QString> name;
    if (info && info->default_source_name && *info->default_source_name)
      name = QString::fromUtf8(info->default_source_name);
    deliver(op->context, op->done, name);
    const std::uint64_t id = op->id;
    op->core->ops.erase(id);  // ends `op`
  }

  static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* op = static_cast<RunningOp*>(userdata);
    if (eol == 0) {
      if (info) op->running = info->state == PA_SOURCE_RUNNING;
      return;
    }
    deliver(op->context, op->done, eol < 0 ? std::nullopt : op->running);
    const std::uint64_t id = op->id;
    op->core->ops.erase(id);  // ends `op`
  }
};

PulseMicrophoneActivity::PulseMicrophoneActivity(QString clientName) : m_core(std::make_shared<Core>(clientName)) {
  m_core->self = m_core;
}

PulseMicrophoneActivity::~PulseMicrophoneActivity() { m_core->shutdown(); }

void PulseMicrophoneActivity::readDefaultInputDevice(QObject* context,
                                                     std::function<void(std::optional<QString>)> done) {
  const QPointer<QObject> ctx(context);
  if (!m_core->connection.loop()) return deliver<std::optional<QString>>(ctx, done, std::nullopt);
  LockGuard lock(m_core->connection.loop());
  Core* core = m_core.get();
  core->connection.whenReady([core, ctx, done = std::move(done)](int error) {
    if (error) return deliver<std::optional<QString>>(ctx, done, std::nullopt);
    auto* op = core->addOp<Core::NameOp>(ctx.data());
    op->context = ctx;
    op->done = done;
    if (pa_operation* o = pa_context_get_server_info(core->connection.context(), &Core::onServerInfo, op)) {
      pa_operation_unref(o);
    } else {
      core->ops.erase(op->id);
      deliver<std::optional<QString>>(ctx, done, std::nullopt);
    }
  });
}

void PulseMicrophoneActivity::readRunningSomewhere(const QString& device, QObject* context,
                                                   std::function<void(std::optional<bool>)> done) {
  const QPointer<QObject> ctx(context);
  if (!m_core->connection.loop() || device.isEmpty()) return deliver<std::optional<bool>>(ctx, done, std::nullopt);
  LockGuard lock(m_core->connection.loop());
  Core* core = m_core.get();
  core->connection.whenReady([core, ctx, name = device.toUtf8(), done = std::move(done)](int error) {
    if (error) return deliver<std::optional<bool>>(ctx, done, std::nullopt);
    auto* op = core->addOp<Core::RunningOp>(ctx.data());
    op->context = ctx;
    op->done = done;
    if (pa_operation* o = pa_context_get_source_info_by_name(core->connection.context(), name.constData(), &Core::onSourceInfo, op)) {
      pa_operation_unref(o);
    } else {
      core->ops.erase(op->id);
      deliver<std::optional<bool>>(ctx, done, std::nullopt);
    }
  });
}

bool PulseMicrophoneActivity::addDefaultDeviceListener(QObject* context, std::function<void()> changed) {
  if (!m_core->connection.loop()) return false;
  std::erase_if(m_core->defaultListeners, [](const Listener& l) { return l.context.isNull(); });
  m_core->defaultListeners.push_back({context, std::move(changed)});
  // Connect now, so that the subscription is in place from the start.
  LockGuard lock(m_core->connection.loop());
  m_core->connection.whenReady([](int) {});
  return true;
}

void PulseMicrophoneActivity::addDeviceListener(const QString& device, QObject* context,
                                                std::function<void()> changed) {
  std::erase_if(m_core->deviceListeners, [](const auto& entry) { return entry.second.context.isNull(); });
  m_core->deviceListeners.emplace(device, Listener{context, std::move(changed)});
  if (!m_core->connection.loop()) return;
  LockGuard lock(m_core->connection.loop());
  m_core->connection.whenReady([](int) {});
}

void PulseMicrophoneActivity::removeDeviceListener(const QString& device) { m_core->deviceListeners.erase(device); }

}  // namespace qv
