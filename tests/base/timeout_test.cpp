#include "base/timeout.h"
#include "event_loop.h"
#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qv;
using qv::test::drainEvents;

namespace {

struct OperationError : std::runtime_error {
  OperationError() : std::runtime_error("engine failed") {}
};

// An operation that sleeps on the clock and honours cancellation (as the microphone start does).
QCoro::Task<bool> slowOperation(Clock& clock, std::int64_t ms, CancellationToken token, bool* sawCancel) {
  try {
    co_await sleepFor(clock, ms, token);
  } catch (const CancelledError&) {
    *sawCancel = true;
    throw;
  }
  co_return true;
}

QCoro::Task<int> failingAfter(Clock& clock, std::int64_t ms, CancellationToken token) {
  co_await sleepFor(clock, ms, token);
  throw OperationError();
}

}  // namespace

TEST(WithTimeout, OperationFinishingFirstReturnsItsValueAfterTheTimerEnded) {
  ManualClock clock;
  bool cancelled = false;
  auto task = withTimeout(clock, 5.0, [&](CancellationToken t) { return slowOperation(clock, 1000, t, &cancelled); });
  clock.advance(1000);
  drainEvents();
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(qv::test::waitFor(task));
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(clock.pendingCount(), 0u) << "the timer child must be gone before the helper returns";
}

TEST(WithTimeout, OperationErrorIsRethrown) {
  ManualClock clock;
  auto task = withTimeout(clock, 5.0, [&](CancellationToken t) { return failingAfter(clock, 10, t); });
  clock.advance(10);
  drainEvents();
  ASSERT_TRUE(task.isReady());
  EXPECT_THROW(qv::test::waitFor(task), OperationError);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(WithTimeout, SlowOperationTimesOutAndEndsPromptlyWhenItHonoursCancellation) {
  ManualClock clock;
  bool cancelled = false;
  auto task = withTimeout(clock, 5.0, [&](CancellationToken t) { return slowOperation(clock, 60000, t, &cancelled); });
  clock.advance(4999);
  drainEvents();
  EXPECT_FALSE(task.isReady());
  clock.advance(1);
  drainEvents();  // no further clock time: the cancelled operation must end by itself
  ASSERT_TRUE(task.isReady());
  EXPECT_THROW(qv::test::waitFor(task), TimeoutError);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(WithTimeout, TimeoutWaitsForAnOperationThatIgnoresCancellation) {
  ManualClock clock;
  bool opEnded = false;
  auto stubborn = [&](CancellationToken) -> QCoro::Task<bool> {
    co_await sleepFor(clock, 8000);  // not given the token: cannot be interrupted
    opEnded = true;
    co_return true;
  };
  auto task = withTimeout(clock, 1.0, stubborn);
  clock.advance(1000);
  drainEvents();
  EXPECT_FALSE(task.isReady()) << "the helper returns only after both children ended";
  clock.advance(7000);
  drainEvents();
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(opEnded);
  EXPECT_THROW(qv::test::waitFor(task), TimeoutError);
}

TEST(WithTimeout, ImmediateValueAndVoidOperations) {
  ManualClock clock;
  auto now = withTimeout(clock, 5.0, [](CancellationToken) -> QCoro::Task<int> { co_return 7; });
  drainEvents();
  ASSERT_TRUE(now.isReady());
  EXPECT_EQ(qv::test::waitFor(now), 7);

  bool ran = false;
  auto v = withTimeout(clock, 0.5, [&](CancellationToken) -> QCoro::Task<void> {
    ran = true;
    co_return;
  });
  drainEvents();
  ASSERT_TRUE(v.isReady());
  EXPECT_NO_THROW(qv::test::waitFor(v));
  EXPECT_TRUE(ran);
}

TEST(WithTimeout, CancelledParentCancelsBothChildren) {
  ManualClock clock;
  CancellationToken parent;
  bool cancelled = false;
  auto task = withTimeout(
      clock, 5.0, [&](CancellationToken t) { return slowOperation(clock, 60000, t, &cancelled); }, parent);
  drainEvents();
  parent.cancel();
  drainEvents();
  ASSERT_TRUE(task.isReady());
  EXPECT_THROW(qv::test::waitFor(task), CancelledError);
  EXPECT_TRUE(cancelled);
}

TEST(WithTimeout, InvalidLimitsAreRefused) {
  ManualClock clock;
  for (double limit : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(limit);
    bool started = false;
    auto task = withTimeout(clock, limit, [&](CancellationToken) -> QCoro::Task<bool> {
      started = true;
      co_return true;
    });
    EXPECT_THROW(qv::test::waitFor(task), std::invalid_argument);
    EXPECT_FALSE(started);
  }
}
