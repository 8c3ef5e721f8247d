#pragma once
// withTimeout races an asynchronous operation against a clock sleep. The first to finish
// decides; the other is cancelled; the helper returns or throws only after both ended.
// The operation is interrupted only where it checks its token or sleeps through it.

#include "base/tasks.h"

#include <cmath>
#include <stdexcept>

namespace qv {

struct TimeoutError : std::exception {
  const char* what() const noexcept override { return "The operation timed out."; }
};

namespace detail {

template <class T>
struct TaskValue;
template <class T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};

struct RaceState {
  enum class Child { None, Operation, Sleep };
  Child first = Child::None;
  int finished = 0;
  int needed = 0;
  std::coroutine_handle<> waiter;
  bool sleepExpired = false;

  void childFinished(Child who) {
    if (first == Child::None) first = who;
    ++finished;
    if (waiter && finished >= needed) {
      auto h = waiter;
      waiter = {};
      resumeLater(h);
    }
  }

  struct Wait {
    RaceState* state;
    int count;
    bool await_ready() const noexcept { return state->finished >= count; }
    void await_suspend(std::coroutine_handle<> h) {
      state->waiter = h;
      state->needed = count;
    }
    void await_resume() const noexcept {}
  };
};

template <class T>
struct OperationOutcome {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
};

template <class T, class Op>
QCoro::Task<void> raceOperation(std::shared_ptr<RaceState> race, std::shared_ptr<OperationOutcome<T>> out,
                                Op op, CancellationToken token) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await op(token);
      out->value = true;
    } else {
      out->value.emplace(co_await op(token));
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  race->childFinished(RaceState::Child::Operation);
}

QCoro::Task<void> raceSleep(std::shared_ptr<RaceState> race, Clock& clock, std::int64_t delayMs,
                            CancellationToken token);

// Seconds to whole milliseconds, rounded up so that a limit never ends early.
std::int64_t timeoutMilliseconds(double seconds);

}  // namespace detail

// `operation(token)` returns a QCoro::Task; its value (or exception) is returned (thrown)
// when it finishes first. TimeoutError is thrown when the limit passes first, and
// CancelledError when `parent` is cancelled first. A limit that is negative or not
// finite is a caller error: std::invalid_argument, before anything starts.
// REQUIRES: main thread.
template <class Op>
auto withTimeout(Clock& clock, double seconds, Op operation, CancellationToken parent = {})
    -> QCoro::Task<typename detail::TaskValue<std::invoke_result_t<Op, CancellationToken>>::type> {
  using T = typename detail::TaskValue<std::invoke_result_t<Op, CancellationToken>>::type;
  const std::int64_t delayMs = detail::timeoutMilliseconds(seconds);

  auto race = std::make_shared<detail::RaceState>();
  auto outcome = std::make_shared<detail::OperationOutcome<T>>();
  CancellationToken opToken = parent.child();
  CancellationToken sleepToken = parent.child();
  auto opChild = detail::raceOperation<T>(race, outcome, std::move(operation), opToken);
  auto sleepChild = detail::raceSleep(race, clock, delayMs, sleepToken);

  detail::RaceState::Wait first{race.get(), 1};
  co_await first;
  opToken.cancel();
  sleepToken.cancel();
  detail::RaceState::Wait both{race.get(), 2};
  co_await both;

  if (race->first == detail::RaceState::Child::Operation) {
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
    else co_return;
  }
  if (race->sleepExpired) throw TimeoutError();
  throw CancelledError();
}

}  // namespace qv
