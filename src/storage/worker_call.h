#pragma once
// Runs a function on a SerialWorker and resumes the awaiting coroutine on the main thread
// with its value. Unlike SerialWorker::run it keeps the callable and the value in shared
// state behind a named awaiter: g++ 12 destroys temporary awaiters in a co_await twice,
// which frees captured strings early.

#include "base/tasks.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

template <class R>
struct WorkerCallState {
  std::function<R()> fn;
  std::optional<R> value;
  std::exception_ptr error;
};

template <class R>
struct WorkerCallAwaiter {
  std::shared_ptr<WorkerCallState<R>> state;
  SerialWorker* worker = nullptr;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    auto s = state;
    worker->post([s, h] {
      try {
        s->value.emplace(s->fn());
      } catch (...) {
        s->error = std::current_exception();
      }
      s->fn = nullptr;  // captures die on the worker, before the main thread resumes
      resumeLater(h);
    });
  }
  R await_resume() {
    if (state->error) std::rethrow_exception(state->error);
    return std::move(*state->value);
  }
};

// REQUIRES: main thread; `worker` must live until the call has resumed (hold it in a
// shared_ptr in the calling frame).
template <class R>
QCoro::Task<R> callOnWorker(SerialWorker& worker, std::function<R()> fn) {
  WorkerCallAwaiter<R> awaiter;
  awaiter.state = std::make_shared<WorkerCallState<R>>();
  awaiter.state->fn = std::move(fn);
  awaiter.worker = &worker;
  co_return co_await awaiter;
}

}  // namespace qv
