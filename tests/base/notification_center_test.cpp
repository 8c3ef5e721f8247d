#include "base/notification_center.h"
#include "event_loop.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <thread>

using namespace qv;

TEST(NotificationCenter, DeliversByNameUntilTheObserverGoes) {
  auto& center = NotificationCenter::shared();
  auto ctx = std::make_unique<QObject>();
  QVariantList states;
  int opens = 0;
  const auto stateId = center.addObserver(notifications::kAudioCaptureStateChanged, ctx.get(),
                                          [&](const QVariantMap& info) { states.push_back(info.value("state")); });
  center.addObserver(notifications::kOpenLibrary, ctx.get(), [&](const QVariantMap&) { ++opens; });

  center.post(notifications::kAudioCaptureStateChanged, {{"state", "capturing"}});
  center.post(notifications::kOpenLibrarySettings);
  center.post(notifications::kOpenLibrary);
  EXPECT_EQ(states, QVariantList{"capturing"});
  EXPECT_EQ(opens, 1);

  center.removeObserver(stateId);
  center.post(notifications::kAudioCaptureStateChanged, {{"state", "idle"}});
  EXPECT_EQ(states.size(), 1);

  ctx.reset();
  center.post(notifications::kOpenLibrary);  // the observer's context is gone: nothing runs
  EXPECT_EQ(opens, 1);
}

TEST(NotificationCenter, PostFromAnotherThreadRunsOnTheObserversThread) {
  auto& center = NotificationCenter::shared();
  QObject ctx;
  QThread* ranOn = nullptr;
  center.addObserver(notifications::kOpenLibraryUpcoming, &ctx, [&](const QVariantMap&) { ranOn = QThread::currentThread(); });
  std::thread([&] { center.post(notifications::kOpenLibraryUpcoming); }).join();
  EXPECT_TRUE(qv::test::spinUntil([&] { return ranOn != nullptr; }));
  EXPECT_EQ(ranOn, QThread::currentThread());
}
