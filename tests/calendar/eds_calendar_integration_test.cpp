// Evolution Data Server's calendars through the calendar service, on a server of the test's
// own: the events of a local calendar written before the start (a daily series, an all-day
// day, one the user declined), an event added through libecal arriving as one change, a
// meeting created into the writable calendar and read back through libecal, and a server
// that is absent or never answers leaving the store unavailable with its reason, in time.
#include "platform/linux/eds_calendar_source.h"
#include "platform/linux/vdir_calendar_store.h"

#include "calendar/calendar_service.h"

#include "base/settings_store.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "private_eds.h"
#include "telemetry/analytics.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>

#pragma push_macro("signals")
#undef signals
#include <libecal/libecal.h>
#pragma pop_macro("signals")

#include <gtest/gtest.h>

#include <algorithm>

namespace qv::eds_test {
namespace {

using test::spinUntil;

constexpr const char* kTeamUid = "qv-test-team";

QByteArray icsTime(const QDateTime& t) { return t.toUTC().toString("yyyyMMdd'T'HHmmss'Z'").toLatin1(); }
QByteArray icsDate(const QDate& d) { return d.toString("yyyyMMdd").toLatin1(); }

// The hour after the next full hour, so every occurrence lies ahead of the test.
QDateTime baseTime() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  return QDateTime(now.date(), QTime(now.time().hour(), 0), Qt::UTC).addSecs(2 * 3600);
}

QByteArray teamCalendar() {
  const QDateTime base = baseTime();
  const QDate allDay = base.toLocalTime().date().addDays(2);
  QByteArray ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvel tests//EN\r\n";
  ics += "BEGIN:VEVENT\r\nUID:standup@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + icsTime(base) +
         "\r\nDTEND:" + icsTime(base.addSecs(900)) + "\r\nSUMMARY:Daily standup\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n";
  ics += "BEGIN:VEVENT\r\nUID:offsite@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART;VALUE=DATE:" + icsDate(allDay) +
         "\r\nDTEND;VALUE=DATE:" + icsDate(allDay.addDays(1)) + "\r\nSUMMARY:Team offsite\r\nEND:VEVENT\r\n";
  ics += "BEGIN:VEVENT\r\nUID:budget@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + icsTime(base.addSecs(3600)) +
         "\r\nDTEND:" + icsTime(base.addSecs(5400)) +
         "\r\nSUMMARY:Budget review\r\nORGANIZER:mailto:bo@example.com\r\n"
         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:bo@example.com\r\n"
         "ATTENDEE;PARTSTAT=DECLINED:mailto:ada@example.com\r\nEND:VEVENT\r\n";
  ics += "END:VCALENDAR\r\n";
  return ics;
}

// The server, shared by the tests of this file: the process's session bus is fixed once GLib
// has connected to it.
test::PrivateEds& eds() {
  static test::PrivateEds* server = [] {
    auto* s = new test::PrivateEds;
    const QString error = s->start();
    if (!error.isEmpty()) ADD_FAILURE() << error.toStdString();
    s->writeSource(kTeamUid,
                   "[Data Source]\nDisplayName=Team\nEnabled=true\nParent=local-stub\n\n"
                   "[Calendar]\nBackendName=local\nColor=#1e88e5\nSelected=true\n");
    s->writeSource("qv-test-identity",
                   "[Data Source]\nDisplayName=Ada\nEnabled=true\nParent=\n\n"
                   "[Mail Identity]\nAddress=Ada@Example.com\nName=Ada\n");
    s->writeLocalCalendar(kTeamUid, teamCalendar());
    return s;
  }();
  return *server;
}

struct Harness {
  explicit Harness(EdsCalendarSourceOptions edsOptions = {}) {
    edsOptions.log = [this](const QString& line) { lines.append(line); };
    source = new EdsCalendarSource(edsOptions);
    VdirCalendarStoreOptions options;
    options.accountsFile = folder.path() + "/calendars.json";
    options.consentFile = folder.path() + "/calendar-access.json";
    options.externalWriter = source->writer();
    store = std::make_shared<VdirCalendarStore>(options);
    source->setParent(store.get());
    QObject::connect(source, &EdsCalendarSource::changed, store.get(),
                     [this] { store->setExternalCalendars(source->snapshot()); });
    store->setExternalCalendars(source->snapshot());
    service = std::make_unique<QVCalendarService>(store, settings, clock, analytics);
  }
  // Started, every calendar listed and the store's index rebuilt from the last snapshot.
  bool settle(int limitMs = 20000) {
    source->start();
    if (!spinUntil([&] { return source->isSettled(); }, limitMs)) return false;
    return spinUntil(
        [&] {
          return store->isLoaded() && (!source->snapshot()->available || !store->calendars().empty());
        },
        limitMs);
  }
  std::vector<CalendarEvent> titled(const QString& title, int days = 7) {
    std::vector<CalendarEvent> out;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (CalendarEvent& e : service->events(now.addSecs(-3600), now.addDays(days)))
      if (e.title == title) out.push_back(std::move(e));
    return out;
  }
  std::optional<CalendarInfo> team() const {
    for (const CalendarInfo& c : store->calendars())
      if (c.title == "Team") return c;
    return std::nullopt;
  }

  QTemporaryDir folder;
  QStringList lines;
  EdsCalendarSource* source = nullptr;  // owned by the store
  std::shared_ptr<VdirCalendarStore> store;
  MemorySettingsStore settings;
  SystemClock clock;
  telemetry::RecordingAnalytics analytics;
  std::unique_ptr<QVCalendarService> service;
};

// Owns the registry's name and never answers, as a server that hangs.
class SilentRegistry final : public QDBusVirtualObject {
public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

ECalClient* connectTeam() {
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) {
    ADD_FAILURE() << (error ? error->message : "no registry");
    g_clear_error(&error);
    return nullptr;
  }
  ESource* source = e_source_registry_ref_source(registry, kTeamUid);
  EClient* client = source ? e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 10, nullptr, &error) : nullptr;
  if (!client) ADD_FAILURE() << (error ? error->message : "no Team source");
  g_clear_error(&error);
  if (source) g_object_unref(source);
  g_object_unref(registry);
  return client ? E_CAL_CLIENT(client) : nullptr;
}

TEST(EdsCalendars, AbsentServerIsUnavailableWithItsReasonAtOnce) {
  ASSERT_TRUE(eds().enableServices(false));
  Harness h;
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(h.settle());
  EXPECT_LT(timer.elapsed(), 4000);
  const auto snapshot = h.source->snapshot();
  EXPECT_FALSE(snapshot->available);
  EXPECT_EQ(snapshot->unavailableReason, "Evolution Data Server is not available: it is not installed for this session.");
  EXPECT_TRUE(h.store->calendars().empty());
  EXPECT_EQ(h.service->access(), QVCalendarService::AccessState::notDetermined);
  // Where calendars are looked for, and why the server gave none.
  EXPECT_TRUE(h.store->originsText().contains("Evolution Data Server (GNOME Calendar"));
  EXPECT_TRUE(h.store->originsText().endsWith(snapshot->unavailableReason));
  EXPECT_TRUE(h.lines.filter("Calendar: Evolution Data Server is not available").size() == 1) << h.lines.join('\n').toStdString();
}

TEST(EdsCalendars, RegistryThatNeverAnswersIsGivenUpOnInTime) {
  ASSERT_TRUE(eds().enableServices(false));
  QDBusConnection bus = QDBusConnection::connectToBus(eds().address, "silent-registry");
  SilentRegistry silent;
  ASSERT_TRUE(bus.registerVirtualObject("/org/gnome/evolution/dataserver/SourceManager", &silent, QDBusConnection::SubPath));
  ASSERT_TRUE(bus.registerService("org.gnome.evolution.dataserver.Sources5"));
  {
    EdsCalendarSourceOptions options;
    options.registryTimeoutMs = 1000;
    Harness h(options);
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(h.settle());
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_FALSE(h.source->snapshot()->available);
    EXPECT_EQ(h.source->snapshot()->unavailableReason.toStdString(), "Evolution Data Server did not answer within 1 s.");
  }
  bus.unregisterService("org.gnome.evolution.dataserver.Sources5");
  bus.unregisterObject("/org/gnome/evolution/dataserver/SourceManager", QDBusConnection::UnregisterTree);
  QDBusConnection::disconnectFromBus("silent-registry");
}

TEST(EdsCalendars, EventsChangesAndNewMeetingsThroughTheService) {
  ASSERT_TRUE(eds().enableServices(true));
  Harness h;
  ASSERT_TRUE(h.settle()) << h.lines.join('\n').toStdString();
  ASSERT_TRUE(h.source->snapshot()->available) << h.source->snapshot()->unavailableReason.toStdString();
  ASSERT_TRUE(spinUntil([&] { return !h.titled("Daily standup").empty(); }, 10000)) << h.lines.join('\n').toStdString();
  h.service->refreshAccess();
  EXPECT_EQ(h.service->access(), QVCalendarService::AccessState::authorized);
  EXPECT_EQ(h.store->originsText(), "Calendars from Evolution Data Server.");

  const std::optional<CalendarInfo> team = h.team();
  ASSERT_TRUE(team);
  EXPECT_EQ(team->color, "#1e88e5");
  EXPECT_TRUE(team->allowsContentModifications);
  const std::optional<CalendarSource> account = h.service->sourceOf(*team);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->type, CalendarSourceType::local);

  // The series, expanded: five mornings a day apart.
  std::vector<CalendarEvent> standups = h.titled("Daily standup");
  ASSERT_EQ(standups.size(), 5u);
  std::sort(standups.begin(), standups.end(), [](auto& a, auto& b) { return a.startDate < b.startDate; });
  for (std::size_t i = 0; i < standups.size(); ++i) {
    EXPECT_EQ(standups[i].startDate, baseTime().addDays(qint64(i)));
    EXPECT_EQ(standups[i].endDate, baseTime().addDays(qint64(i)).addSecs(900));
    EXPECT_EQ(standups[i].eventIdentifier, "standup@test");
    EXPECT_EQ(standups[i].calendarIdentifier, team->identifier);
  }
  // The all-day day is the store's, and the service leaves it out as it does every all-day event.
  EXPECT_TRUE(h.titled("Team offsite").empty());
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::vector<CalendarEvent> offsite = h.store->events(now, now.addDays(7), nullptr);
  std::erase_if(offsite, [](const CalendarEvent& e) { return e.title != "Team offsite"; });
  ASSERT_EQ(offsite.size(), 1u);
  EXPECT_TRUE(offsite[0].isAllDay);
  EXPECT_EQ(offsite[0].startDate.toLocalTime().date(), baseTime().toLocalTime().date().addDays(2));
  EXPECT_EQ(offsite[0].endDate.toLocalTime().date(), baseTime().toLocalTime().date().addDays(3));
  // Declined by the user, whose address comes from the server's mail identity.
  const std::vector<CalendarEvent> budget = h.titled("Budget review");
  ASSERT_EQ(budget.size(), 1u);
  ASSERT_EQ(budget[0].attendees.size(), 2u);
  const auto me = std::find_if(budget[0].attendees.begin(), budget[0].attendees.end(),
                               [](const CalendarParticipant& p) { return p.isCurrentUser; });
  ASSERT_NE(me, budget[0].attendees.end());
  EXPECT_EQ(me->statusCode, 3);
  EXPECT_FALSE(eventTakesPart(budget[0]));
  EXPECT_TRUE(eventTakesPart(standups[0]));

  // An event another program adds reaches the service as one change.
  ECalClient* client = connectTeam();
  ASSERT_NE(client, nullptr);
  spinUntil([] { return false; }, 600);  // past the service's coalescing of the first listing
  const qint64 revision = h.service->calendarChangeRevision();
  const QDateTime added = baseTime().addSecs(5 * 3600);
  const QByteArray vevent = "BEGIN:VEVENT\r\nUID:added@test\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + icsTime(added) +
                            "\r\nDTEND:" + icsTime(added.addSecs(1800)) + "\r\nSUMMARY:Added elsewhere\r\nEND:VEVENT\r\n";
  ICalComponent* component = i_cal_component_new_from_string(vevent.constData());
  GError* error = nullptr;
  gchar* uid = nullptr;
  ASSERT_TRUE(e_cal_client_create_object_sync(client, component, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error))
      << (error ? error->message : "");
  g_free(uid);
  g_object_unref(component);
  ASSERT_TRUE(spinUntil([&] { return h.service->calendarChangeRevision() > revision; }, 10000));
  spinUntil([] { return false; }, 1200);
  EXPECT_EQ(h.service->calendarChangeRevision(), revision + 1);
  const std::vector<CalendarEvent> elsewhere = h.titled("Added elsewhere");
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].startDate, added);

  // A meeting created here is stored by the server.
  CalendarMeetingDraft draft;
  draft.title = "Planning with Bo";
  draft.startDate = baseTime().addSecs(7 * 3600);
  draft.durationMinutes = 45;
  draft.calendarIdentifier = team->identifier;
  draft.location = "Room 4";
  const auto created = h.service->createMeeting(draft);
  ASSERT_TRUE(std::holds_alternative<CalendarEvent>(created))
      << std::get<QVCalendarService::CreateMeetingFailure>(created).message.toStdString();
  const CalendarEvent& meeting = std::get<CalendarEvent>(created);
  ASSERT_TRUE(meeting.eventIdentifier);
  EXPECT_EQ(h.titled("Planning with Bo").size(), 1u);  // at once, before the server's view reports it
  ICalComponent* stored = nullptr;
  ASSERT_TRUE(e_cal_client_get_object_sync(client, meeting.eventIdentifier->toUtf8().constData(), nullptr, &stored,
                                           nullptr, &error))
      << (error ? error->message : "");
  EXPECT_STREQ(i_cal_component_get_summary(stored), "Planning with Bo");
  EXPECT_STREQ(i_cal_component_get_location(stored), "Room 4");
  ICalTime* start = i_cal_component_get_dtstart(stored);
  EXPECT_EQ(qint64(i_cal_time_as_timet(start)), draft.startDate.toSecsSinceEpoch());
  g_object_unref(start);
  g_object_unref(stored);
  // Once the server's view has it too, it is still one event.
  spinUntil([] { return false; }, 1500);
  EXPECT_EQ(h.titled("Planning with Bo").size(), 1u);
  g_object_unref(client);
}

}  // namespace
}  // namespace qv::eds_test
