#include "base/tasks.h"

namespace qv {

void postTo(QObject* context, std::function<void()> fn) {
  QObject* target = context ? context : QCoreApplication::instance();
  if (!target) return;  // no event loop left: the process is ending
  QMetaObject::invokeMethod(target, std::move(fn), Qt::QueuedConnection);
}

QString exceptionMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

namespace {

struct SleepState {
  std::coroutine_handle<> handle;
  bool done = false;
  bool cancelled = false;
  TimerId timer = 0;
};

class SleepAwaiter {
public:
  SleepAwaiter(Clock& clock, std::int64_t delayMs, CancellationToken token)
      : m_clock(clock), m_delayMs(delayMs), m_token(std::move(token)) {}

  bool await_ready() {
    if (m_token.isCancelled()) {
      m_state->cancelled = true;
      return true;
    }
    return m_delayMs <= 0;
  }

  void await_suspend(std::coroutine_handle<> h) {
    m_state->handle = h;
    auto st = m_state;
    QObject* main = QCoreApplication::instance();
    m_state->timer = m_clock.schedule(m_delayMs, main, [st] {
      if (st->done) return;
      st->done = true;
      st->handle.resume();
    });
    Clock* clock = &m_clock;
    // The cancelling thread may be any thread; the wake-up always runs on the main one.
    m_registration = m_token.onCancel([st, clock] {
      postTo(nullptr, [st, clock] {
        if (st->done) return;
        st->done = true;
        st->cancelled = true;
        clock->cancel(st->timer);
        st->handle.resume();
      });
    });
  }

  void await_resume() {
    m_registration.reset();
    if (m_state->cancelled) throw CancelledError();
  }

private:
  Clock& m_clock;
  std::int64_t m_delayMs;
  CancellationToken m_token;
  std::shared_ptr<SleepState> m_state = std::make_shared<SleepState>();
  CancellationToken::Registration m_registration;
};

}  // namespace

QCoro::Task<void> sleepFor(Clock& clock, std::int64_t delayMs, CancellationToken token) {
  SleepAwaiter awaiter(clock, delayMs, std::move(token));
  co_await AwaitRef<SleepAwaiter>{&awaiter};
}

SerialWorker::SerialWorker(const QString& name) {
  m_thread.setObjectName(name);
  m_context = new QObject;
  m_context->moveToThread(&m_thread);
  QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
  m_thread.start();
}

SerialWorker::~SerialWorker() {
  m_thread.quit();
  m_thread.wait();
}

void SerialWorker::post(std::function<void()> fn) {
  QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

}  // namespace qv
