// What the menu-bar window reads through the adapters: the newest dictation and session
// with a hook on every change of their lists, and today's meetings of the calendar
// service with their calendars, its access and its change revision.
#include "app/calendar_adapter.h"
#include "app/library_adapters.h"

#include "base/settings_store.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_calendar_store.h"
#include "telemetry/analytics.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qv::menubar_sources_test {
namespace {

TEST(MenuBarSources, HistoryAdapterGivesTheNewestEntryAndReportsEveryChange) {
  QTemporaryDir dir;
  MemorySettingsStore settings;
  ManualClock clock;
  FixedMachineId machine;
  auto history = std::make_shared<DictationHistory>(settings, StorageCryptoContext::fromSettings(settings, machine),
                                                    clock, dir.path() + QStringLiteral("/Quorvel"));
  DictationHistoryAdapter adapter(history);
  EXPECT_FALSE(adapter.latestEntry().has_value());
  int changes = 0;
  adapter.setOnEntriesChanged([&] { ++changes; });

  DictationEntry a;
  a.id = QUuid::createUuid();
  a.text = QStringLiteral("older");
  a.timestamp = clock.now();
  history->add(a);
  DictationEntry b = a;
  b.id = QUuid::createUuid();
  b.text = QStringLiteral("newer");
  history->add(b);
  ASSERT_TRUE(adapter.latestEntry().has_value());
  EXPECT_EQ(adapter.latestEntry()->text, QStringLiteral("newer"));
  // Removals report too (the library window deletes dictations without a hook of its own).
  history->remove(b.id);
  EXPECT_EQ(adapter.latestEntry()->text, QStringLiteral("older"));
  EXPECT_EQ(changes, 3);

  adapter.setOnEntriesChanged({});
  history->remove(a.id);
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(adapter.latestEntry().has_value());
}

TEST(MenuBarSources, StoreAdapterGivesTheFirstPublishedSessionAndReportsEveryChange) {
  QTemporaryDir dir;
  MemorySettingsStore settings;
  ManualClock clock;
  FixedMachineId machine;
  TranscriptStoreOptions options;
  options.localBase = dir.path();
  auto store = std::make_shared<TranscriptStore>(clock, settings, StorageCryptoContext::fromSettings(settings, machine),
                                                 options);
  TranscriptStoreAdapter adapter(store);
  EXPECT_FALSE(adapter.latestSession().has_value());
  int changes = 0;
  adapter.setOnSessionsChanged([&] { ++changes; });
  RecordingSession newest;
  newest.id = QUuid::createUuid();
  newest.title = QStringLiteral("Newest");
  RecordingSession older = newest;
  older.id = QUuid::createUuid();
  older.title = QStringLiteral("Older");
  store->cachedSessions = {newest, older};
  ASSERT_TRUE(adapter.latestSession().has_value());
  EXPECT_EQ(adapter.latestSession()->title, QStringLiteral("Newest"));
  store->cachedSessions = {older};
  EXPECT_EQ(adapter.latestSession()->title, QStringLiteral("Older"));
  EXPECT_EQ(changes, 2);
  // Unchanged lists are not reported.
  store->cachedSessions = {older};
  EXPECT_EQ(changes, 2);
}

class CalendarAdapterTest : public ::testing::Test {
protected:
  CalendarEvent event(const QString& uid, const QDateTime& start, int minutes, const QString& calendar) {
    CalendarEvent e;
    e.eventIdentifier = uid;
    e.calendarItemIdentifier = uid;
    e.title = uid;
    e.startDate = start;
    e.endDate = start.addSecs(60 * minutes);
    e.calendarIdentifier = calendar;
    return e;
  }
  void SetUp() override {
    store->sourceList = {{QStringLiteral("acc"), QStringLiteral("work@example.com"), CalendarSourceType::calDAV}};
    store->calendarList = {{QStringLiteral("work"), QStringLiteral("Work"), QStringLiteral("#ff8800"),
                            QStringLiteral("acc"), true},
                           {QStringLiteral("home"), QStringLiteral("Home"), QString(), std::nullopt, true}};
  }
  MemorySettingsStore settings;
  ManualClock clock{QDateTime(QDate(2026, 1, 5), QTime(11, 0), Qt::LocalTime)};
  telemetry::RecordingAnalytics analytics;
  std::shared_ptr<MemoryCalendarStore> store = std::make_shared<MemoryCalendarStore>();
};

TEST_F(CalendarAdapterTest, ListsTheRestOfTodayWithItsCalendars) {
  const QDateTime now = clock.now();
  store->eventList = {event(QStringLiteral("ended"), now.addSecs(-3600), 30, QStringLiteral("work")),
                      event(QStringLiteral("now"), now.addSecs(-600), 30, QStringLiteral("work")),
                      event(QStringLiteral("soon"), now.addSecs(1800), 30, QStringLiteral("home")),
                      event(QStringLiteral("later"), now.addSecs(7200), 30, QStringLiteral("work")),
                      event(QStringLiteral("tomorrow"), now.addDays(1), 30, QStringLiteral("work"))};
  auto service = std::make_shared<QVCalendarService>(store, settings, clock, analytics);
  CalendarServiceAdapter adapter(service);
  ASSERT_TRUE(adapter.refreshAccess());
  const std::vector<TodayMeeting> two = adapter.remainingEventsToday(2, now);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].event.title, QStringLiteral("now"));
  EXPECT_EQ(two[0].calendarTitle, QStringLiteral("Work"));
  EXPECT_EQ(two[0].calendarColor, QStringLiteral("#ff8800"));
  EXPECT_EQ(two[1].event.title, QStringLiteral("soon"));
  EXPECT_EQ(two[1].calendarColor, QString());
  EXPECT_EQ(adapter.remainingEventsToday(10, now).size(), 3u);

  const app::CalendarEventSnapshot s = adapter.snapshot(two[0].event, MeetingLinkSource::menuBarUpcoming, now);
  EXPECT_EQ(s.title, QStringLiteral("now"));
  EXPECT_EQ(s.linkSource, MeetingLinkSource::menuBarUpcoming);
  EXPECT_EQ(s.linkConfidence, MeetingLinkConfidence::explicit_);
  EXPECT_EQ(s.calendarTitle, QStringLiteral("Work"));
  EXPECT_EQ(s.sourceTitle, QStringLiteral("work@example.com"));
  EXPECT_EQ(s.capturedAt, now);

  adapter.refreshSources();
  EXPECT_EQ(store->sourceRefreshes, 1);
}

TEST_F(CalendarAdapterTest, AccessAndRevisionChanges) {
  store->status = calendar_authorization::notDetermined;
  store->eventList = {event(QStringLiteral("now"), clock.now(), 30, QStringLiteral("work"))};
  auto service = std::make_shared<QVCalendarService>(store, settings, clock, analytics);
  CalendarServiceAdapter adapter(service);
  std::vector<int> revisions;
  adapter.setOnRevisionChanged([&](int r) { revisions.push_back(r); });
  EXPECT_FALSE(adapter.refreshAccess());
  EXPECT_TRUE(adapter.remainingEventsToday(2, clock.now()).empty());

  store->accessReply = {true, std::nullopt};
  bool granted = false;
  [](CalendarServiceAdapter& a, bool& out) -> QCoro::Task<void> { out = co_await a.requestAccess(); }(adapter, granted);
  QCoreApplication::processEvents();
  EXPECT_TRUE(granted);
  EXPECT_TRUE(adapter.refreshAccess());
  EXPECT_EQ(adapter.remainingEventsToday(2, clock.now()).size(), 1u);
  ASSERT_FALSE(revisions.empty());
  EXPECT_EQ(revisions.back(), adapter.calendarChangeRevision());
}

}  // namespace
}  // namespace qv::menubar_sources_test
