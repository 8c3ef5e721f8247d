#include "platform/linux/vdir_calendar_store.h"

#include "base/app_log.h"
#include "base/settings_store.h"
#include "calendar/calendar_service.h"
#include "platform/fake/capturing_log_sink.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_calendar_store.h"
#include "pipe_watchdog.h"
#include "telemetry/analytics.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

extern "C" {
#include <libical/ical.h>
}

#include <mutex>

namespace qv {
namespace {

QDateTime utcOn(int day, int h, int m, int s = 0) { return QDateTime(QDate(2026, 1, day), QTime(h, m, s), Qt::UTC); }

bool copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  const QDir src(from);
  for (const QFileInfo& fi : src.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
    const QString target = to + "/" + fi.fileName();
    if (fi.isDir() ? !copyTree(fi.filePath(), target) : !QFile::copy(fi.filePath(), target)) return false;
  }
  return true;
}

bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

template <class P>
bool spinUntil(P pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

QStringList titles(const std::vector<CalendarEvent>& events) {
  QStringList out;
  for (const CalendarEvent& e : events) out << e.title.value_or("?");
  return out;
}

class VdirStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    setAppLogSink(&appLines);
    ASSERT_TRUE(copyTree(QV_CALENDAR_FIXTURES, root() + "/data"));
    writeAccounts(R"({"accounts": [
      {"folder": ")" + root() + R"(/data/work", "title": "Work", "kind": "caldav", "addresses": ["me@example.com"]},
      {"folder": ")" + root() + R"(/data/holidays", "title": "Holidays", "kind": "subscribed"}]})");
    writeFile(root() + "/calendar-access.json", R"({"granted": true})");
  }
  void TearDown() override { setAppLogSink(nullptr); }

  QString root() const { return dir.path(); }
  void writeAccounts(const QString& json) { ASSERT_TRUE(writeFile(root() + "/calendars.json", json.toUtf8())); }

  VdirCalendarStoreOptions options() {
    VdirCalendarStoreOptions o;
    o.accountsFile = VdirCalendarStore::defaultAccountsFile(root());
    o.consentFile = VdirCalendarStore::defaultConsentFile(root());
    o.prompt = prompt;
    o.log = [this](const QString& line) {
      std::lock_guard<std::mutex> guard(lock);
      storeLines << line;
    };
    o.now = [this] { return clock.now(); };
    return o;
  }

  std::shared_ptr<VdirCalendarStore> loadedStore(VdirCalendarStoreOptions o) {
    auto store = std::make_shared<VdirCalendarStore>(std::move(o));
    EXPECT_TRUE(spinUntil([&] { return store->isLoaded(); }));
    return store;
  }
  std::shared_ptr<VdirCalendarStore> loadedStore() { return loadedStore(options()); }

  QStringList linesContaining(const QString& part) {
    std::lock_guard<std::mutex> guard(lock);
    return storeLines.filter(part);
  }

  QTemporaryDir dir;
  ManualClock clock{utcOn(5, 9, 0)};
  std::shared_ptr<FakeCalendarConsentPrompt> prompt = std::make_shared<FakeCalendarConsentPrompt>();
  std::mutex lock;
  QStringList storeLines;
  CapturingLogSink appLines;
  MemorySettingsStore settings;
  telemetry::RecordingAnalytics analytics;
};

TEST_F(VdirStoreTest, ReadsTheFixture) {
  auto store = loadedStore();
  const std::vector<CalendarInfo> calendars = store->calendars();
  ASSERT_EQ(calendars.size(), 2u);
  EXPECT_EQ(calendars[0].title, "Team");
  EXPECT_EQ(calendars[0].color, "#3A87AD");
  EXPECT_TRUE(calendars[0].allowsContentModifications);
  EXPECT_EQ(calendars[1].title, "Holidays");
  EXPECT_FALSE(calendars[1].allowsContentModifications);
  EXPECT_FALSE(calendars[0].identifier.contains('/'));
  ASSERT_EQ(store->sources().size(), 2u);
  EXPECT_EQ(store->sources()[1].type, CalendarSourceType::subscribed);
  // The malformed file is skipped with a log line; its name is all the line says of it.
  EXPECT_EQ(linesContaining("broken.ics").size(), 1) << storeLines.join("\n").toStdString();

  // The identifier is a hash of the folder: a second store agrees.
  auto again = loadedStore();
  EXPECT_EQ(again->calendars()[0].identifier, calendars[0].identifier);

  // Weekly on Mondays, 12 January excluded.
  std::vector<CalendarEvent> weekly;
  for (CalendarEvent& e : store->events(utcOn(5, 0, 0), utcOn(27, 0, 0), nullptr))
    if (e.title == "Weekly sync") weekly.push_back(e);
  ASSERT_EQ(weekly.size(), 3u);
  std::sort(weekly.begin(), weekly.end(), [](auto& a, auto& b) { return a.startDate < b.startDate; });
  EXPECT_EQ(weekly[0].startDate, utcOn(5, 10, 0));
  EXPECT_EQ(weekly[1].startDate, utcOn(19, 10, 0));
  EXPECT_EQ(weekly[2].startDate, utcOn(26, 10, 0));
  EXPECT_EQ(weekly[2].endDate, utcOn(26, 11, 0));
  EXPECT_EQ(weekly[0].eventIdentifier, weekly[1].eventIdentifier);

  // A window far outside the expanded horizon is expanded on demand, in the background: the
  // first query gets nothing, the change handler says when it is in.
  int changes = 0;
  store->setChangeHandler([&] { ++changes; });
  const QDateTime lateFrom(QDate(2027, 3, 1), QTime(0, 0), Qt::UTC);
  const QDateTime lateTo(QDate(2027, 3, 2), QTime(0, 0), Qt::UTC);
  EXPECT_TRUE(store->events(lateFrom, lateTo, nullptr).empty());
  ASSERT_TRUE(spinUntil([&] { return changes > 0; }));
  const auto late = store->events(lateFrom, lateTo, nullptr);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].startDate, QDateTime(QDate(2027, 3, 1), QTime(10, 0), Qt::UTC));
  EXPECT_EQ(changes, 1);
}

TEST_F(VdirStoreTest, ServiceQueriesOnFiles) {
  QVCalendarService service(loadedStore(), settings, clock, analytics);
  EXPECT_EQ(service.access(), QVCalendarService::AccessState::authorized);

  const std::vector<CalendarEvent> upcoming = service.upcomingEvents(48);
  EXPECT_EQ(titles(upcoming),
            (QStringList{"Focus time", "Declined planning", "Weekly sync", "Berlin review", "Public talk"}));
  EXPECT_EQ(upcoming[3].startDate, utcOn(5, 10, 15));  // 11:15 in Berlin in January
  EXPECT_EQ(upcoming[3].endDate, utcOn(5, 10, 45));
  EXPECT_EQ(upcoming[0].availability, CalendarAvailability::free);
  EXPECT_TRUE(upcoming[1].attendees[1].isCurrentUser);  // ME@Example.com matches me@example.com

  CalendarEventMatch now = service.ongoingAndUpcomingEvents(utcOn(5, 10, 0), 10);
  ASSERT_EQ(now.kind, CalendarEventMatch::Kind::single);
  EXPECT_EQ(now.events[0].title, "Weekly sync");
  EXPECT_EQ(now.confidence, 1.0);
  now = service.ongoingAndUpcomingEvents(utcOn(5, 10, 20), 10);
  ASSERT_EQ(now.kind, CalendarEventMatch::Kind::ambiguous);
  EXPECT_EQ(titles(now.events), (QStringList{"Weekly sync", "Berlin review"}));

  const CalendarEventMatch overlap = service.eventsOverlapping(utcOn(5, 10, 0), utcOn(5, 10, 30), 0.5, 0.2);
  ASSERT_EQ(overlap.kind, CalendarEventMatch::Kind::single);
  EXPECT_EQ(overlap.events[0].title, "Weekly sync");
  EXPECT_NEAR(overlap.confidence, 1.28, 1e-9);
  EXPECT_EQ(service.eventsOverlapping(utcOn(12, 10, 0), utcOn(12, 10, 30), 0.5, 0.2).kind,
            CalendarEventMatch::Kind::none);

  const CalendarEventSnapshot snap = service.snapshot(overlap.events[0], MeetingLinkSource::stopTimeCalendarMatch,
                                                      MeetingLinkConfidence::inferredAfterStop, utcOn(5, 10, 31));
  EXPECT_EQ(snap.calendarTitle, "Team");
  EXPECT_EQ(snap.sourceTitle, "Work");
  ASSERT_TRUE(snap.organizer);
  EXPECT_EQ(snap.organizer->name, "Ana Chair");
  ASSERT_EQ(snap.attendees.size(), 3u);
  EXPECT_TRUE(snap.attendees[1].isCurrentUser);
  EXPECT_EQ(snap.attendees[2].email, "bo@example.com");
  EXPECT_EQ(snap.attendees[2].role, "optional");
  EXPECT_EQ(snap.attendees[2].status, "tentative");
  EXPECT_EQ(snap.notesPreview, "Agenda in the shared doc.");
}

TEST_F(VdirStoreTest, CreateMeetingWritesAnIcsFile) {
  auto store = loadedStore();
  QVCalendarService service(store, settings, clock, analytics);
  const CalendarInfo team = store->calendars()[0];
  CalendarMeetingDraft draft;
  draft.title = "  Design review \n";
  draft.startDate = utcOn(6, 14, 0);
  draft.durationMinutes = 30;
  draft.calendarIdentifier = team.identifier;
  draft.meetingURLString = " meet.example.com/abc ";
  auto result = service.createMeeting(draft);
  ASSERT_TRUE(std::holds_alternative<CalendarEvent>(result));

  const QString folder = *store->folderOf(team.identifier);
  QStringList fresh = QDir(folder).entryList({"*.ics"}).filter(QRegularExpression("^[0-9A-F-]{36}\\.ics$"));
  ASSERT_EQ(fresh.size(), 1);
  QFile f(folder + "/" + fresh[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  icalcomponent* cal = icalparser_parse_string(f.readAll().constData());
  ASSERT_NE(cal, nullptr);
  icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT);
  ASSERT_NE(ev, nullptr);
  EXPECT_STREQ(icalcomponent_get_summary(ev), "Design review");
  EXPECT_STREQ(icalproperty_get_url(icalcomponent_get_first_property(ev, ICAL_URL_PROPERTY)),
               "https://meet.example.com/abc");
  const icaltimetype start = icalcomponent_get_dtstart(ev);
  const icaltimetype end = icalcomponent_get_dtend(ev);
  EXPECT_EQ(icaltime_as_timet(end) - icaltime_as_timet(start), 1800);
  EXPECT_EQ(icaltime_as_timet(start), utcOn(6, 14, 0).toSecsSinceEpoch());
  EXPECT_EQ(icalproperty_get_transp(icalcomponent_get_first_property(ev, ICAL_TRANSP_PROPERTY)), ICAL_TRANSP_OPAQUE);
  EXPECT_EQ(fresh[0].chopped(4), QString::fromUtf8(icalcomponent_get_uid(ev)));
  icalcomponent_free(cal);

  // The next query sees it without waiting for the folder watch.
  const auto found = store->events(utcOn(6, 13, 0), utcOn(6, 15, 0), nullptr);
  ASSERT_EQ(titles(found), QStringList{"Design review"});
  EXPECT_EQ(found[0].endDate, utcOn(6, 14, 30));

  // A subscribed calendar is read-only.
  draft.calendarIdentifier = store->calendars()[1].identifier;
  auto refused = service.createMeeting(draft);
  ASSERT_TRUE(std::holds_alternative<QVCalendarService::CreateMeetingFailure>(refused));
  EXPECT_EQ(std::get<QVCalendarService::CreateMeetingFailure>(refused).message,
            "The selected calendar is not available for new events.");
  EXPECT_EQ(QDir(root() + "/data/holidays").entryList({"*.ics"}).size(), 1);
}

TEST_F(VdirStoreTest, AnEventThatCannotBeReadBackLeavesNoFile) {
  // Notes longer than the files the store reads: written, then not readable.
  VdirCalendarStoreOptions o = options();
  o.maxFileBytes = 2048;
  auto store = loadedStore(o);
  QVCalendarService service(store, settings, clock, analytics);
  const CalendarInfo team = store->calendars()[0];
  const QString folder = *store->folderOf(team.identifier);
  const QStringList before = QDir(folder).entryList({"*.ics"});
  CalendarMeetingDraft draft;
  draft.title = "Long notes";
  draft.startDate = utcOn(6, 14, 0);
  draft.durationMinutes = 30;
  draft.calendarIdentifier = team.identifier;
  draft.notes = QString(3000, 'n');
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = service.createMeeting(draft);
    ASSERT_TRUE(std::holds_alternative<QVCalendarService::CreateMeetingFailure>(result));
    EXPECT_EQ(QDir(folder).entryList({"*.ics"}), before);  // a retry cannot duplicate it
  }
  // A short one is saved and stays.
  draft.notes.clear();
  ASSERT_TRUE(std::holds_alternative<CalendarEvent>(service.createMeeting(draft)));
  EXPECT_EQ(QDir(folder).entryList({"*.ics"}).size(), before.size() + 1);
}

TEST_F(VdirStoreTest, PlainFoldersAreListedAccounts) {
  // An account without a kind is a local one; it is listed with its calendars.
  writeAccounts(R"({"accounts": [
    {"folder": ")" + root() + R"(/data/work", "title": "My calendars"},
    {"folder": ")" + root() + R"(/data/holidays", "title": "Holidays", "kind": "subscribed"},
    {"folder": ")" + root() + R"(/nowhere", "title": "Empty"}]})");
  auto store = loadedStore();
  ASSERT_EQ(store->sources().size(), 3u);
  EXPECT_EQ(store->sources()[0].type, CalendarSourceType::local);
  QVCalendarService service(store, settings, clock, analytics);
  const std::vector<CalendarSource> listed = service.calendarSources();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, "My calendars");
  const std::vector<CalendarInfo> calendars = service.calendarsForSource(listed[0]);
  ASSERT_EQ(calendars.size(), 1u);
  EXPECT_EQ(calendars[0].title, "Team");
  EXPECT_TRUE(calendars[0].allowsContentModifications);
}

TEST_F(VdirStoreTest, FolderChangesRefreshTheIndex) {
  auto store = loadedStore();
  int changes = 0;
  store->setChangeHandler([&] { ++changes; });
  const QString folder = *store->folderOf(store->calendars()[0].identifier);
  ASSERT_TRUE(writeFile(folder + "/.new.tmp", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:late@example.com\n"
                                              "DTSTART:20260105T170000Z\nDTEND:20260105T173000Z\nSUMMARY:Late add\n"
                                              "END:VEVENT\nEND:VCALENDAR\n"));
  // Sync tools write a temporary file and rename it into place.
  ASSERT_TRUE(QFile::rename(folder + "/.new.tmp", folder + "/late.ics"));
  ASSERT_TRUE(spinUntil([&] { return titles(store->events(utcOn(5, 16, 0), utcOn(5, 18, 0), nullptr)).contains("Late add"); }));
  EXPECT_GE(changes, 1);

  // A rescan that finds nothing new reports no change.
  const int before = changes;
  store->reloadNow();
  EXPECT_EQ(changes, before);

  ASSERT_TRUE(QFile::remove(folder + "/late.ics"));
  ASSERT_TRUE(
      spinUntil([&] { return !titles(store->events(utcOn(5, 16, 0), utcOn(5, 18, 0), nullptr)).contains("Late add"); }));
}

TEST_F(VdirStoreTest, TenWritesGiveOneChangeLine) {
  auto store = loadedStore();
  QVCalendarService service(store, settings, clock, analytics);
  const QString folder = *store->folderOf(store->calendars()[0].identifier);
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(writeFile(folder + QString("/burst%1.ics").arg(i),
                          QString("BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:burst%1@example.com\n"
                                  "DTSTART:20260105T200000Z\nDTEND:20260105T203000Z\nSUMMARY:Burst\n"
                                  "END:VEVENT\nEND:VCALENDAR\n")
                              .arg(i)
                              .toUtf8()));
    QThread::msleep(10);
  }
  ASSERT_TRUE(spinUntil(
      [&] { return titles(store->events(utcOn(5, 19, 0), utcOn(5, 21, 0), nullptr)).count("Burst") == 10; }));
  QCoreApplication::processEvents();
  // However many rescans the burst caused, the service counts one change 0.35 s later.
  clock.advance(349);
  EXPECT_EQ(service.calendarChangeRevision(), 0);
  clock.advance(1);
  EXPECT_EQ(service.calendarChangeRevision(), 1);
  EXPECT_EQ(appLines.lines().filter("Calendar changed"), QStringList{"Calendar changed (event_store_changed); revision=1"});
}

TEST_F(VdirStoreTest, ConsentAndRestriction) {
  QFile::remove(root() + "/calendar-access.json");
  auto store = loadedStore();
  // No system prompt: the calendars there are read until the user turns them off.
  EXPECT_EQ(store->authorizationStatus(), calendar_authorization::fullAccess);
  EXPECT_EQ(prompt->asked, 0);
  EXPECT_EQ(store->originsText(), "Calendars from calendars.json.");
  prompt->answer = false;
  EXPECT_FALSE(QCoro::waitFor(store->requestFullAccess()).granted);
  EXPECT_EQ(store->authorizationStatus(), calendar_authorization::denied);
  EXPECT_EQ(loadedStore()->authorizationStatus(), calendar_authorization::denied);  // kept
  prompt->answer = true;
  {
    QVCalendarService service(store, settings, clock, analytics);
    EXPECT_EQ(service.access(), QVCalendarService::AccessState::denied);
    EXPECT_TRUE(QCoro::waitFor(service.requestAccess()));
  }
  EXPECT_EQ(prompt->asked, 2);
  EXPECT_EQ(loadedStore()->authorizationStatus(), calendar_authorization::fullAccess);

  // With no calendars there is nothing to allow: not determined, and asking says where
  // calendars are looked for, without a question.
  writeAccounts(R"({"accounts": []})");
  auto empty = loadedStore();
  EXPECT_EQ(empty->authorizationStatus(), calendar_authorization::notDetermined);
  const CalendarAccessReply reply = QCoro::waitFor(empty->requestFullAccess());
  EXPECT_FALSE(reply.granted);
  ASSERT_TRUE(reply.error);
  EXPECT_TRUE(reply.error->contains("vdirsyncer")) << reply.error->toStdString();
  EXPECT_EQ(prompt->asked, 2);
  {
    QVCalendarService service(empty, settings, clock, analytics);
    EXPECT_EQ(service.access(), QVCalendarService::AccessState::notDetermined);
  }

  // A configured folder that cannot be read as a folder restricts access.
  ASSERT_TRUE(writeFile(root() + "/not-a-folder", "x"));
  writeAccounts(R"({"accounts": [{"folder": ")" + root() + R"(/not-a-folder", "kind": "local"}]})");
  EXPECT_EQ(loadedStore()->authorizationStatus(), calendar_authorization::restricted);
}

TEST_F(VdirStoreTest, OutsideInputIsBounded) {
  const QString team = root() + "/data/work/team";
  // Every minute for ever: capped within one expansion.
  ASSERT_TRUE(writeFile(team + "/minutely.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:m@example.com\n"
                                                "DTSTART:20260101T000000Z\nDTEND:20260101T000030Z\n"
                                                "RRULE:FREQ=MINUTELY\nSUMMARY:Tick\nEND:VEVENT\nEND:VCALENDAR\n"));
  QByteArray big = "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:big@example.com\nDTSTART:20260105T120000Z\n"
                   "SUMMARY:Big\nDESCRIPTION:";
  big += QByteArray(5000, 'x') + "\nEND:VEVENT\nEND:VCALENDAR\n";
  ASSERT_TRUE(writeFile(team + "/big.ics", big));
  ASSERT_TRUE(writeFile(team + "/garbage.ics", QByteArray("\x00\xff\xfe garbage", 12)));
  VdirCalendarStoreOptions o = options();
  o.maxFileBytes = 4096;
  o.maxOccurrencesPerSeries = 50;
  auto store = loadedStore(o);
  EXPECT_EQ(linesContaining("too large").size(), 1);
  EXPECT_EQ(linesContaining("too large, skipped: big.ics").size(), 1);
  EXPECT_EQ(linesContaining("could not be parsed, skipped: garbage.ics").size(), 1);
  EXPECT_EQ(linesContaining("capped").size(), 1);
  int ticks = 0;
  for (const CalendarEvent& e : store->events(utcOn(1, 0, 0), utcOn(31, 0, 0), nullptr)) ticks += e.title == "Tick";
  EXPECT_EQ(ticks, 50);
  EXPECT_TRUE(titles(store->events(utcOn(5, 11, 0), utcOn(5, 13, 0), nullptr)).filter("Big").isEmpty());
  // Neither file keeps a calendar of its own in the index.
  EXPECT_EQ(store->calendars().size(), 2u);
}

// One VEVENT per line of `series`: "<uid> <RRULE>" starting at `start` (UTC).
QByteArray seriesFile(int count, const char* rule, const char* start = "20260101T000000Z") {
  QByteArray out = "BEGIN:VCALENDAR\nVERSION:2.0\n";
  for (int i = 0; i < count; ++i)
    out += "BEGIN:VEVENT\nUID:s" + QByteArray::number(i) + "@example.com\nDTSTART:" + start +
           "\nDURATION:PT30S\nRRULE:" + rule + "\nSUMMARY:Tick\nEND:VEVENT\n";
  return out + "END:VCALENDAR\n";
}

TEST_F(VdirStoreTest, ExpansionIsCappedPerFileAndInTotal) {
  const QString team = root() + "/data/work/team";
  // Ten series of 50 each in one file, capped at 120; a second such file takes the total to its cap.
  ASSERT_TRUE(writeFile(team + "/many-a.ics", seriesFile(10, "FREQ=MINUTELY")));
  VdirCalendarStoreOptions o = options();
  o.maxOccurrencesPerSeries = 50;
  o.maxOccurrencesPerFile = 120;
  o.maxOccurrencesInTotal = 200;
  auto count = [&](VdirCalendarStore& store) {
    int ticks = 0;
    for (const CalendarEvent& e : store.events(utcOn(1, 0, 0), utcOn(31, 0, 0), nullptr)) ticks += e.title == "Tick";
    return ticks;
  };
  EXPECT_EQ(count(*loadedStore(o)), 120);
  EXPECT_EQ(linesContaining("stopped at the limit of one file in many-a.ics").size(), 1);
  ASSERT_TRUE(writeFile(team + "/many-b.ics", seriesFile(10, "FREQ=MINUTELY")));
  auto store = loadedStore(o);
  EXPECT_LE(count(*store), 200);
  EXPECT_GE(count(*store), 190);  // the fixture's own events take a few of the 200
  EXPECT_EQ(linesContaining("stopped at the limit of all files").size(), 1);

  // Many secondly series that start long ago spend their steps before the window: the
  // file's step budget ends the load, however many series it holds.
  ASSERT_TRUE(QFile::remove(team + "/many-a.ics"));
  ASSERT_TRUE(QFile::remove(team + "/many-b.ics"));
  ASSERT_TRUE(writeFile(team + "/secondly.ics", seriesFile(2000, "FREQ=SECONDLY", "20200101T000000Z")));
  o = options();
  o.maxRecurrenceStepsPerFile = 50000;
  auto bounded = loadedStore(o);
  EXPECT_EQ(linesContaining("stopped at the limit of one file in secondly.ics").size(), 1);
  EXPECT_FALSE(titles(bounded->events(utcOn(5, 9, 0), utcOn(5, 12, 0), nullptr)).contains("Tick"));
  EXPECT_TRUE(titles(bounded->events(utcOn(5, 9, 0), utcOn(5, 12, 0), nullptr)).contains("Weekly sync"));
}

TEST_F(VdirStoreTest, UnchangedFilesKeepTheirExpansion) {
  const QString team = root() + "/data/work/team";
  // A capped series says so each time its file is expanded.
  ASSERT_TRUE(writeFile(team + "/minutely.ics", seriesFile(1, "FREQ=MINUTELY")));
  VdirCalendarStoreOptions o = options();
  o.maxOccurrencesPerSeries = 50;
  auto store = loadedStore(o);
  ASSERT_EQ(linesContaining("capped").size(), 1);
  ASSERT_TRUE(writeFile(team + "/late.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:late@example.com\n"
                                            "DTSTART:20260105T170000Z\nDTEND:20260105T173000Z\nSUMMARY:Late add\n"
                                            "END:VEVENT\nEND:VCALENDAR\n"));
  store->reloadNow();
  EXPECT_TRUE(titles(store->events(utcOn(5, 16, 0), utcOn(5, 18, 0), nullptr)).contains("Late add"));
  EXPECT_EQ(linesContaining("capped").size(), 1);  // the minutely file was not expanded again

  // A query outside the horizon is expanded on the loader thread, not on this one.
  ASSERT_TRUE(writeFile(team + "/later.ics", seriesFile(1, "FREQ=MINUTELY", "20270601T000000Z")));
  QThread* expandedOn = nullptr;
  o.log = [&](const QString& line) {
    std::lock_guard<std::mutex> guard(lock);
    if (line.contains("capped")) expandedOn = QThread::currentThread();
  };
  auto other = loadedStore(o);
  {
    std::lock_guard<std::mutex> guard(lock);
    expandedOn = nullptr;
  }
  int changes = 0;
  other->setChangeHandler([&] { ++changes; });
  const QDateTime from(QDate(2027, 6, 1), QTime(0, 0), Qt::UTC);
  EXPECT_TRUE(other->events(from, from.addSecs(3600), nullptr).empty());
  ASSERT_TRUE(spinUntil([&] { return changes > 0; }));
  EXPECT_EQ(titles(other->events(from, from.addSecs(3600), nullptr)).count("Tick"), 50);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_NE(expandedOn, nullptr);
  EXPECT_NE(expandedOn, QThread::currentThread());
}

TEST_F(VdirStoreTest, LongTextFieldsAreCutWhenRead) {
  const QString team = root() + "/data/work/team";
  QByteArray longText(200000, 'y');
  // "é" as e + combining acute straddles the cut: the cluster is dropped whole.
  QByteArray summary = QByteArray(511, 's') + "e\xcc\x81" + longText;
  ASSERT_TRUE(writeFile(team + "/long.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:long@example.com\n"
                                            "DTSTART:20260105T150000Z\nDTEND:20260105T153000Z\nSUMMARY:" +
                                                summary + "\nLOCATION:" + longText + "\nDESCRIPTION:" + longText +
                                                "\nEND:VEVENT\nEND:VCALENDAR\n"));
  auto store = loadedStore();
  std::optional<CalendarEvent> found;
  for (const CalendarEvent& e : store->events(utcOn(5, 14, 0), utcOn(5, 16, 0), nullptr))
    if (e.eventIdentifier == "long@example.com") found = e;
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->title, QString(511, 's'));
  EXPECT_EQ(found->location->size(), 512);
  EXPECT_EQ(found->notes->size(), 4096);
  EXPECT_TRUE(found->notes->startsWith("yyyy"));
}

// A named pipe in place of a file the store reads would block it in open() for ever.
TEST_F(VdirStoreTest, PipesInPlaceOfItsFilesAreSkippedNotWaitedOn) {
  const QString consent = root() + "/calendar-access.json", color = root() + "/data/work/team/color";
  for (const QString& p : {consent, color}) {
    ASSERT_TRUE(QFile::remove(p));
    ASSERT_TRUE(test::makeFifo(p.toStdString()));
  }
  {
    test::PipeWatchdog watchdog({consent.toStdString(), color.toStdString()});
    auto store = loadedStore();
    // No answer could be read, so none was given: the calendars are read.
    EXPECT_EQ(store->authorizationStatus(), calendar_authorization::fullAccess);
    ASSERT_EQ(store->calendars().size(), 2u);
    EXPECT_EQ(store->calendars()[0].title, "Team");
    EXPECT_EQ(store->calendars()[0].color, "");
    store.reset();  // waits for its loader, which a later reload may have sent to a pipe too
    EXPECT_TRUE(watchdog.stop()) << "a read blocked on a pipe";
  }
  const QString accounts = root() + "/calendars.json";
  ASSERT_TRUE(QFile::remove(accounts));
  ASSERT_TRUE(test::makeFifo(accounts.toStdString()));
  test::PipeWatchdog watchdog({accounts.toStdString(), consent.toStdString()});
  auto store = loadedStore();
  EXPECT_TRUE(store->calendars().empty());
  EXPECT_EQ(linesContaining("Calendar: accounts file unreadable (not a regular file)").size(), 1)
      << storeLines.join("\n").toStdString();
  store.reset();
  EXPECT_TRUE(watchdog.stop()) << "the accounts read blocked on the pipe";
}

TEST_F(VdirStoreTest, TimeZonesAcrossDaylightSaving) {
  const QString team = root() + "/data/work/team";
  // No VTIMEZONE: the zone name alone is enough. 09:00 Berlin is 08:00 UTC in March before
  // the change and 07:00 UTC after it.
  ASSERT_TRUE(writeFile(team + "/dst.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:dst@example.com\n"
                                           "DTSTART;TZID=Europe/Berlin:20260323T090000\n"
                                           "DTEND;TZID=Europe/Berlin:20260323T093000\n"
                                           "RRULE:FREQ=WEEKLY;COUNT=2\nSUMMARY:Across\nEND:VEVENT\nEND:VCALENDAR\n"));
  // The same with a UTC end of the rule that is exactly the second start.
  ASSERT_TRUE(writeFile(team + "/until.ics", "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VEVENT\nUID:until@example.com\n"
                                             "DTSTART;TZID=Europe/Berlin:20260323T090000\n"
                                             "DTEND;TZID=Europe/Berlin:20260323T093000\n"
                                             "RRULE:FREQ=WEEKLY;UNTIL=20260330T070000Z\nSUMMARY:Until\nEND:VEVENT\n"
                                             "END:VCALENDAR\n"));
  auto store = loadedStore();
  std::vector<CalendarEvent> across;
  int until = 0;
  for (CalendarEvent& e : store->events(QDateTime(QDate(2026, 3, 20), QTime(0, 0), Qt::UTC),
                                        QDateTime(QDate(2026, 4, 10), QTime(0, 0), Qt::UTC), nullptr))
    if (e.title == "Across") across.push_back(e);
    else if (e.title == "Until") ++until;
  EXPECT_EQ(until, 2);
  ASSERT_EQ(across.size(), 2u);
  std::sort(across.begin(), across.end(), [](auto& a, auto& b) { return a.startDate < b.startDate; });
  EXPECT_EQ(across[0].startDate, QDateTime(QDate(2026, 3, 23), QTime(8, 0), Qt::UTC));
  EXPECT_EQ(across[1].startDate, QDateTime(QDate(2026, 3, 30), QTime(7, 0), Qt::UTC));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

ExternalCalendar serverCalendar(const QString& uid, const QString& title, bool writable, const QString& url = {}) {
  ExternalCalendar c;
  c.uid = uid;
  c.title = title;
  c.accountUid = "acct-" + uid;
  c.accountTitle = title + " account";
  c.accountType = url.isEmpty() ? CalendarSourceType::local : CalendarSourceType::subscribed;
  c.writable = writable;
  c.remoteUrl = url;
  c.addresses = {"me@example.com"};
  return c;
}

QByteArray vevent(const QString& uid, const QString& title, const QString& start, const QString& extra = {}) {
  return ("BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT30M\r\nSUMMARY:" + title + "\r\n" +
          extra + "END:VEVENT\r\n")
      .toUtf8();
}

// Calendars handed in by the desktop's calendar server: merged with the folders, a feed both
// name kept once, a series with a changed occurrence, removals, and writes through the writer.
TEST_F(VdirStoreTest, ServerCalendarsAreMergedWithTheFolders) {
  writeAccounts(R"({"accounts": [{"folder": ")" + root() + R"(/data/work", "title": "Work", "kind": "caldav"}],
                   "subscriptions": [{"url": "webcal://feeds.example.com/holidays.ics", "title": "Holidays"}]})");
  std::vector<std::pair<QString, QByteArray>> written;
  std::optional<QString> refusal;
  VdirCalendarStoreOptions o = options();
  o.externalWriter = [&](const QString& uid, const QByteArray& text) {
    written.emplace_back(uid, text);
    return refusal;
  };
  auto store = loadedStore(std::move(o));
  const std::size_t folderCalendars = store->calendars().size();

  auto set = std::make_shared<ExternalCalendarSet>();
  set->origin = "Evolution Data Server";
  set->available = true;
  ExternalCalendar team = serverCalendar("crew", "Crew", true);
  team.objects[{"series", ""}] = vevent("series", "Standup", "20260105T100000Z", "RRULE:FREQ=DAILY;COUNT=3\r\n");
  team.objects[{"series", "20260106T100000Z"}] =
      vevent("series", "Standup moved", "20260106T140000Z", "RECURRENCE-ID:20260106T100000Z\r\n");
  team.objects[{"declined", ""}] = vevent("declined", "Skip", "20260105T120000Z",
                                          "ATTENDEE;PARTSTAT=DECLINED:mailto:Me@Example.com\r\n");
  set->calendars.push_back(team);
  // The server subscribes to the same feed as calendars.json, by its https address.
  set->calendars.push_back(serverCalendar("feed", "Holidays (server)", false, "https://feeds.example.com/holidays.ics"));
  store->setExternalCalendars(set);
  ASSERT_TRUE(spinUntil([&] { return store->calendars().size() == folderCalendars + 2; }));
  EXPECT_EQ(store->originsText(), "Calendars from Evolution Data Server, calendars.json.");

  std::optional<CalendarInfo> teamInfo;
  for (const CalendarInfo& c : store->calendars())
    if (c.title == "Crew") teamInfo = c;
  ASSERT_TRUE(teamInfo);
  EXPECT_TRUE(teamInfo->allowsContentModifications);
  const std::vector<QString> only{teamInfo->identifier};
  std::vector<CalendarEvent> events = store->events(utcOn(5, 0, 0), utcOn(9, 0, 0), &only);
  std::sort(events.begin(), events.end(), [](auto& a, auto& b) { return a.startDate < b.startDate; });
  EXPECT_EQ(titles(events), QStringList({"Standup", "Skip", "Standup moved", "Standup"}));
  ASSERT_EQ(events[1].attendees.size(), 1u);
  EXPECT_TRUE(events[1].attendees[0].isCurrentUser);
  EXPECT_FALSE(eventTakesPart(events[1]));

  // A new meeting goes to the server, and is in the index at once.
  NewCalendarEvent draft;
  draft.calendarIdentifier = teamInfo->identifier;
  draft.title = "Planning";
  draft.startDate = utcOn(7, 9, 0);
  draft.endDate = utcOn(7, 9, 45);
  const auto saved = store->saveEvent(draft);
  ASSERT_TRUE(std::holds_alternative<CalendarEvent>(saved));
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].first, "crew");
  EXPECT_TRUE(written[0].second.startsWith("BEGIN:VEVENT")) << written[0].second.toStdString();
  EXPECT_TRUE(written[0].second.contains("SUMMARY:Planning"));
  EXPECT_EQ(titles(store->events(utcOn(7, 9, 0), utcOn(7, 9, 30), &only)), QStringList({"Planning"}));
  // The server's refusal is the answer, and nothing is kept.
  refusal = "The event could not be written: backend is offline";
  draft.title = "Refused";
  const auto failed = store->saveEvent(draft);
  ASSERT_TRUE(std::holds_alternative<QString>(failed));
  EXPECT_EQ(std::get<QString>(failed), *refusal);
  EXPECT_EQ(titles(store->events(utcOn(7, 9, 0), utcOn(7, 9, 30), &only)), QStringList({"Planning"}));

  // The series removed on the server; the server gone with a reason.
  auto next = std::make_shared<ExternalCalendarSet>(*set);
  next->calendars[0].objects.erase({"series", ""});
  next->calendars[0].objects.erase({"series", "20260106T100000Z"});
  store->setExternalCalendars(next);
  ASSERT_TRUE(spinUntil([&] { return store->events(utcOn(5, 0, 0), utcOn(9, 0, 0), &only).size() == 1; }));
  auto gone = std::make_shared<ExternalCalendarSet>();
  gone->origin = "Evolution Data Server";
  gone->unavailableReason = "Evolution Data Server did not answer within 5 s.";
  store->setExternalCalendars(gone);
  ASSERT_TRUE(spinUntil([&] { return store->calendars().size() == folderCalendars; }));
  EXPECT_EQ(store->originsText(), "Calendars from calendars.json.");
}

}  // namespace
}  // namespace qv
