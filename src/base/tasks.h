#pragma once
// Coroutine helpers on the Qt event loop: clock sleeps, hops to the main thread, a
// serial worker for engines, and a slot that holds one running task.

#include "base/cancellation.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

namespace qv {

// Queues `fn` on the thread of `context` (the application object when null).
void postTo(QObject* context, std::function<void()> fn);

// The message of a failed task's exception: what() of a std::exception, else "unknown error".
QString exceptionMessage(const std::exception_ptr& error);

// Resumes a suspended coroutine from the event loop of the main thread, never inline:
// the waker may be deep inside another coroutine's frame.
inline void resumeLater(std::coroutine_handle<> h) {
  postTo(nullptr, [h] { h.resume(); });
}

// Sleeps on `clock`. Throws CancelledError when `token` is cancelled before or during
// the sleep; the sleep then ends at once. A delay of 0 or less returns without waiting.
// REQUIRES: main thread.
QCoro::Task<void> sleepFor(Clock& clock, std::int64_t delayMs, CancellationToken token = {});

// A trivially destructible handle on an awaiter that lives in the coroutine frame.
// g++ 12 may destroy a temporary awaiter twice inside co_await; awaiting through this
// keeps the real awaiter a named local, destroyed once.
template <class A>
struct AwaitRef {
  A* awaiter;
  bool await_ready() { return awaiter->await_ready(); }
  template <class H>
  auto await_suspend(H h) {
    return awaiter->await_suspend(h);
  }
  decltype(auto) await_resume() { return awaiter->await_resume(); }
};

// Starts a task whose result nobody awaits.
template <class T>
void detach(QCoro::Task<T>&& task) {
  [[maybe_unused]] auto dropped = std::move(task);  // QCoro lets a dropped task run to its end
}

// One serial worker thread. Work posted to it runs in order; run() resumes the awaiting
// coroutine on the main thread with the work's value or exception.
class SerialWorker {
public:
  explicit SerialWorker(const QString& name);
  // Finishes the work item that is running, drops queued ones, joins the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Runs `fn` on the worker thread, without waiting for it.
  void post(std::function<void()> fn);

  // REQUIRES: called from the main thread.
  template <class F>
  auto run(F fn) -> QCoro::Task<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    struct Awaiter {
      SerialWorker* worker;
      F fn;
      std::conditional_t<std::is_void_v<R>, std::monostate, std::optional<R>> value;
      std::exception_ptr error;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) {
        worker->post([this, h] {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
            } else {
              value.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          resumeLater(h);
        });
      }
      R await_resume() {
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*value);
      }
    };
    Awaiter awaiter{this, std::move(fn), {}, {}};
    co_return co_await AwaitRef<Awaiter>{&awaiter};
  }

  bool isWorkerThread() const { return QThread::currentThread() == &m_thread; }

private:
  QThread m_thread;
  QObject* m_context = nullptr;  // lives in m_thread
};

// Holds the running task of a set-up operation that may be requested repeatedly: a
// request while one runs is ignored, a forced one cancels the running one first, and
// the task clears the slot when it ends.
// REQUIRES: main thread.
class TaskSlot {
public:
  bool isRunning() const { return m_active.has_value() && !m_active->isCancelled(); }
  bool hasTask() const { return m_active.has_value(); }
  void cancel() {
    if (m_active) m_active->cancel();
  }

  // Starts `body(token)` unless a task runs (and `force` is false). Returns whether it
  // started. `body` returns QCoro::Task<void>; its exceptions end the task quietly.
  template <class Body>
  bool start(Body body, bool force = false) {
    if (m_active && !force && !m_active->isCancelled()) return false;
    if (m_active) m_active->cancel();
    CancellationToken token;
    m_active = token;
    const std::uint64_t generation = ++m_generation;
    detach(runBody(this, std::move(body), token, generation, m_alive));
    return true;
  }

  ~TaskSlot() {
    *m_alive = false;
    cancel();
  }

private:
  template <class Body>
  static QCoro::Task<void> runBody(TaskSlot* slot, Body body, CancellationToken token,
                                   std::uint64_t generation, std::shared_ptr<bool> alive) {
    try {
      co_await body(token);
    } catch (...) {
    }
    if (*alive && slot->m_generation == generation) slot->m_active.reset();
  }

  std::optional<CancellationToken> m_active;
  std::uint64_t m_generation = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qv
