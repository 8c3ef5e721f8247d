#include "platform/linux/pulse_connection.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qv::pulse {

void postToMain(std::function<void()> fn) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

Connection::Connection(const QString& clientName, const char* threadName, Hooks hooks)
    : m_hooks(std::move(hooks)), m_clientName(clientName.toUtf8()), m_loop(pa_threaded_mainloop_new()) {
  if (!m_loop) return;
  pa_threaded_mainloop_set_name(m_loop, threadName);
  if (pa_threaded_mainloop_start(m_loop) < 0) {
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
  }
}

Connection::~Connection() {
  if (m_loop) pa_threaded_mainloop_free(m_loop);
}

void Connection::shutdown(const std::function<void()>& underLock) {
  if (!m_loop) return;
  {
    LockGuard lock(m_loop);
    dropContext();
    m_waiting.clear();
    if (underLock) underLock();
  }
  pa_threaded_mainloop_stop(m_loop);
}

void Connection::dropContext() {
  if (!m_context) return;
  pa_context_set_state_callback(m_context, nullptr, nullptr);
  pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
  pa_context_disconnect(m_context);
  pa_context_unref(m_context);
  m_context = nullptr;
}

void Connection::whenReady(std::function<void(int)> fn) {
  if (m_link == Link::Ready && m_context) {
    fn(0);
    return;
  }
  m_waiting.push_back(std::move(fn));
  if (m_link == Link::Connecting) return;
  dropContext();
  m_link = Link::Connecting;
  m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), m_clientName.constData());
  if (!m_context) {
    finishConnecting(PA_ERR_INTERNAL);
    return;
  }
  pa_context_set_state_callback(m_context, &Connection::onContextState, this);
  if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    finishConnecting(pa_context_errno(m_context));
}

void Connection::finishConnecting(int error) {
  m_link = error == 0 ? Link::Ready : Link::Failed;
  auto run = std::move(m_waiting);
  m_waiting.clear();
  for (auto& fn : run) fn(error);
}

void Connection::onContextState(pa_context* c, void* userdata) {
  auto* self = static_cast<Connection*>(userdata);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      if (self->m_hooks.ready) self->m_hooks.ready(c);
      self->finishConnecting(0);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
      int error = pa_context_errno(c);
      if (error == 0) error = PA_ERR_CONNECTIONTERMINATED;
      const bool wasReady = self->m_link == Link::Ready;
      if (self->m_link == Link::Connecting)
        self->finishConnecting(error);
      else
        self->m_link = Link::Failed;
      if (self->m_hooks.lost) self->m_hooks.lost(error, wasReady);
      break;
    }
    default: break;
  }
}

}  // namespace qv::pulse
