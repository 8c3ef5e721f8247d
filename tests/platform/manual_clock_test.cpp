#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <vector>

using namespace qv;

TEST(ManualClock, TimersFireInDueOrderWithNowAtTheirDueTime) {
  ManualClock clock;
  QObject ctx;
  const auto start = clock.now();
  std::vector<std::pair<int, qint64>> fired;  // (tag, ms since start at fire time)
  auto record = [&](int tag) { return [&, tag] { fired.emplace_back(tag, start.msecsTo(clock.now())); }; };
  clock.schedule(300, &ctx, record(3));
  clock.schedule(100, &ctx, record(1));
  clock.schedule(100, &ctx, record(2));  // same due time: scheduling order
  const TimerId cancelled = clock.schedule(200, &ctx, record(99));
  clock.cancel(cancelled);

  clock.advance(250);
  EXPECT_EQ(fired, (std::vector<std::pair<int, qint64>>{{1, 100}, {2, 100}}));
  EXPECT_EQ(clock.monotonicMs(), 250);
  clock.advance(50);
  EXPECT_EQ(fired.back(), (std::pair<int, qint64>{3, 300}));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ManualClock, TimerScheduledDuringAdvanceFiresInsideTheSameWindow) {
  ManualClock clock;
  QObject ctx;
  std::vector<qint64> at;
  clock.schedule(100, &ctx, [&] {
    at.push_back(clock.monotonicMs());
    clock.schedule(100, &ctx, [&] { at.push_back(clock.monotonicMs()); });
    clock.schedule(500, &ctx, [&] { at.push_back(clock.monotonicMs()); });
  });
  clock.advance(300);
  EXPECT_EQ(at, (std::vector<qint64>{100, 200}));
  clock.advance(300);
  EXPECT_EQ(at, (std::vector<qint64>{100, 200, 600}));
}

TEST(ManualClock, TimerOfDestroyedContextDoesNotFire) {
  ManualClock clock;
  bool fired = false;
  {
    QObject ctx;
    clock.schedule(10, &ctx, [&] { fired = true; });
  }
  clock.advance(20);
  EXPECT_FALSE(fired);
}

TEST(ClockTimer, RepeatingOneShotRestartAndStop) {
  ManualClock clock;
  QObject ctx;
  int ticks = 0;
  ClockTimer repeating(clock);
  repeating.startRepeating(1000, &ctx, [&] { ++ticks; });
  clock.advance(3500);
  EXPECT_EQ(ticks, 3);
  repeating.stop();
  clock.advance(5000);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(repeating.isActive());

  int shots = 0;
  ClockTimer idle(clock);
  idle.startOneShot(600000, &ctx, [&] { ++shots; });
  clock.advance(599999);
  idle.startOneShot(600000, &ctx, [&] { ++shots; });  // re-armed: the old deadline is gone
  clock.advance(599999);
  EXPECT_EQ(shots, 0);
  clock.advance(1);
  EXPECT_EQ(shots, 1);
  EXPECT_FALSE(idle.isActive());
}

TEST(ClockTimer, CallbackMayStopOrDestroyItsTimer) {
  ManualClock clock;
  QObject ctx;
  auto timer = std::make_unique<ClockTimer>(clock);
  int ticks = 0;
  timer->startRepeating(10, &ctx, [&] {
    ++ticks;
    timer.reset();
  });
  clock.advance(100);
  EXPECT_EQ(ticks, 1);
}
