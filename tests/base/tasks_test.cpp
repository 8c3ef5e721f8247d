#include "base/tasks.h"
#include "event_loop.h"
#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>
#include <thread>

using namespace qv;
using qv::test::drainEvents;

TEST(SleepFor, WakesAtItsDueTimeOrAtOnceWhenCancelled) {
  ManualClock clock;
  bool woke = false;
  auto sleeper = [&]() -> QCoro::Task<void> {
    co_await sleepFor(clock, 600000);
    woke = true;
  };
  auto t = sleeper();
  clock.advance(599999);
  EXPECT_FALSE(woke);
  clock.advance(1);
  EXPECT_TRUE(woke);

  CancellationToken token;
  auto cancelled = sleepFor(clock, 1000, token);
  // Cancelled from another thread: the wake-up still lands on the main thread.
  std::thread([&] { token.cancel(); }).join();
  drainEvents();
  ASSERT_TRUE(cancelled.isReady());
  EXPECT_THROW(qv::test::waitFor(cancelled), CancelledError);
  EXPECT_EQ(clock.pendingCount(), 0u);

  auto already = sleepFor(clock, 1000, token);  // token already cancelled
  ASSERT_TRUE(already.isReady());
  EXPECT_THROW(qv::test::waitFor(already), CancelledError);
}

TEST(CancellationToken, ChildFollowsParentButNotTheReverse) {
  CancellationToken parent;
  CancellationToken child = parent.child();
  CancellationToken other = parent.child();
  int calls = 0;
  auto reg = child.onCancel([&] { ++calls; });
  other.cancel();
  EXPECT_FALSE(parent.isCancelled());
  EXPECT_FALSE(child.isCancelled());
  parent.cancel();
  parent.cancel();
  EXPECT_TRUE(child.isCancelled());
  EXPECT_EQ(calls, 1);

  int late = 0;
  auto lateReg = child.onCancel([&] { ++late; });  // registering on a cancelled token runs at once
  EXPECT_EQ(late, 1);

  CancellationToken t;
  int dropped = 0;
  { auto r = t.onCancel([&] { ++dropped; }); }
  t.cancel();
  EXPECT_EQ(dropped, 0) << "a destroyed registration must not run";
}

TEST(SerialWorker, RunsInOrderOffTheMainThreadAndResumesOnIt) {
  SerialWorker worker(QStringLiteral("test-worker"));
  QThread* main = QThread::currentThread();
  std::vector<int> order;
  std::mutex m;
  auto body = [&]() -> QCoro::Task<std::vector<QThread*>> {
    std::vector<QThread*> seen;
    for (int i = 0; i < 3; ++i) {
      QThread* ran = co_await worker.run([&, i] {
        std::lock_guard lock(m);
        order.push_back(i);
        return QThread::currentThread();
      });
      seen.push_back(ran);
      seen.push_back(QThread::currentThread());
    }
    co_return seen;
  };
  auto seen = qv::test::waitFor(body());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (std::size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_NE(seen[i], main);
    EXPECT_EQ(seen[i + 1], main);
  }

  auto failing = [&]() -> QCoro::Task<int> { co_return co_await worker.run([]() -> int { throw std::runtime_error("x"); }); };
  EXPECT_THROW(qv::test::waitFor(failing()), std::runtime_error);
}

TEST(SerialWorker, CallableHoldingTheOnlyCopyOfItsDataSurvivesTheAwait) {
  SerialWorker worker(QStringLiteral("test-worker"));
  auto body = [&]() -> QCoro::Task<QString> {
    QString text = QStringLiteral("only copy of a transcript that is long enough to live on the heap");
    co_return co_await worker.run([text = std::move(text)] { return text + QStringLiteral("!"); });
  };
  EXPECT_TRUE(qv::test::waitFor(body()).endsWith(QStringLiteral("heap!")));
}

TEST(TaskSlot, IgnoresRepeatRequestsAndForcedRequestCancelsTheRunningTask) {
  ManualClock clock;
  TaskSlot slot;
  int started = 0, finished = 0, cancelled = 0;
  auto body = [&](CancellationToken token) -> QCoro::Task<void> {
    ++started;
    try {
      co_await sleepFor(clock, 1000, token);
      ++finished;
    } catch (const CancelledError&) {
      ++cancelled;
    }
  };
  EXPECT_TRUE(slot.start(body));
  EXPECT_FALSE(slot.start(body));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(slot.start(body, /*force=*/true));
  drainEvents();
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(slot.isRunning()) << "the old task's end must not clear the new task";
  clock.advance(1000);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(slot.hasTask());
}
