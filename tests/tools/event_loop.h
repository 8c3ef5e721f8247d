#pragma once
// Helpers that let tests drive the Qt event loop and the manual clock deterministically.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

namespace qv::test {

// Runs queued events until none are left (posted resumptions, queued signals).
inline void drainEvents() {
  for (int i = 0; i < 100; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

// Spins the event loop until `done()` or a generous real-time limit (for work on other
// threads); returns done().
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

namespace detail {
template <class T>
QCoro::Task<void> collect(QCoro::Task<T>& task, std::optional<T>* value, std::exception_ptr* error, bool* done,
                          QEventLoop* loop) {
  try {
    value->emplace(co_await task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}
inline QCoro::Task<void> collectVoid(QCoro::Task<void>& task, std::exception_ptr* error, bool* done, QEventLoop* loop) {
  try {
    co_await task;
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}
}  // namespace detail

// Runs a nested event loop until `task` ends; returns its value or rethrows its exception
// (QCoro's own waitFor loses exceptions).
template <class T>
T waitFor(QCoro::Task<T>& task) {
  QEventLoop loop;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    auto c = detail::collectVoid(task, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    auto c = detail::collect(task, &value, &error, &done, &loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
}
template <class T>
T waitFor(QCoro::Task<T>&& task) {
  return qv::test::waitFor<T>(task);
}

// Holds a running task and reports whether it has finished, so tests can step time.
template <class T>
struct Started {
  QCoro::Task<T> task;
  bool finished() const { return task.isReady(); }
};

// Suspends the coroutines that await wait() while closed, until releaseAll(); a resumed
// coroutine continues inline.
struct Gate {
  std::deque<std::coroutine_handle<>> waiting;
  bool closed = false;
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return !gate->closed; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }
  void releaseAll() {
    closed = false;
    auto all = std::move(waiting);
    for (auto h : all) h.resume();
  }
};

}  // namespace qv::test
