#include "ui/notch/notch_state.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace qv;
using namespace qv::ui;

namespace {

const QDateTime kNow(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());

MeetingInfo approaching(std::optional<double> startsInSeconds) {
  MeetingInfo m;
  m.id = QStringLiteral("evt-1");
  m.kind = MeetingInfo::Kind::approaching;
  m.title = QStringLiteral("Design review");
  if (startsInSeconds) m.startDate = kNow.addMSecs(qint64(*startsInSeconds * 1000));
  return m;
}

MeetingInfo ending(std::optional<double> endedSecondsAgo) {
  MeetingInfo m;
  m.kind = MeetingInfo::Kind::endingConfirm;
  m.title = QStringLiteral("Design review");
  if (endedSecondsAgo) m.endDate = kNow.addMSecs(-qint64(*endedSecondsAgo * 1000));
  return m;
}

}  // namespace

TEST(MeetingInfo, SecondaryLineAndPhase) {
  using P = NotchMeetingPromptPhase;
  struct Case {
    const char* name;
    MeetingInfo info;
    const char* line;
    P phase;
  };
  MeetingInfo app;
  app.kind = MeetingInfo::Kind::appActive;
  app.appName = QStringLiteral("Zoom");
  MeetingInfo anonymousApp;
  anonymousApp.kind = MeetingInfo::Kind::appActive;
  const std::vector<Case> cases{
      {"no start", approaching(std::nullopt), "Starts soon", P::upcoming},
      {"0.5 s before", approaching(0.5), "Meeting started", P::startingSoon},
      {"at the start", approaching(0), "Meeting started", P::started},
      {"after the start", approaching(-30), "Meeting started", P::started},
      {"exactly 10 s", approaching(10), "Starts in 10s", P::startingSoon},
      {"10.5 s", approaching(10.5), "Starts in 10s", P::upcoming},
      {"45 s", approaching(45), "Starts in 45s", P::upcoming},
      {"59.9 s", approaching(59.9), "Starts in 59s", P::upcoming},
      {"60 s", approaching(60), "Starts in 1m", P::upcoming},
      {"61 s", approaching(61), "Starts in 2m", P::upcoming},
      {"300 s", approaching(300), "Starts in 5m", P::upcoming},
      {"301 s", approaching(301), "Starts in 6m", P::upcoming},
      {"3600 s", approaching(3600), "Starts in 60m", P::upcoming},
      {"app", app, "Zoom is active", P::appActive},
      {"app without name", anonymousApp, "Possible meeting app", P::appActive},
      {"ending, no end", ending(std::nullopt), "Meeting ended \u00B7 still recording", P::ending},
      {"ending in the future", ending(-120), "Still recording", P::ending},
      {"59.9 s after", ending(59.9), "Still recording", P::ending},
      {"60 s after", ending(60), "Ended 1m", P::ending},
      {"119 s after", ending(119), "Ended 1m", P::ending},
      {"120 s after", ending(120), "Ended 2m", P::ending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.info.secondaryLine(kNow), QString::fromUtf8(c.line));
    EXPECT_EQ(c.info.promptPhase(kNow), c.phase);
  }
}

TEST(MeetingInfo, FromPrompt) {
  app::CalendarEvent standup;
  standup.eventIdentifier = QStringLiteral("evt-9");
  const app::MeetingPrompt approachingPrompt{app::MeetingPrompt::Approaching{
      QStringLiteral("evt-9"), QStringLiteral("Standup"), kNow.addSecs(120), standup}};
  EventCalendarLookup lookup = [](const app::CalendarEvent& e) -> std::optional<EventCalendar> {
    if (e.eventIdentifier == QLatin1String("evt-9"))
      return EventCalendar{QStringLiteral("Work"), EventCalendarSource{2, QStringLiteral("Google")}};
    return std::nullopt;
  };
  const MeetingInfo a = MeetingInfo::fromPrompt(approachingPrompt, lookup);
  EXPECT_EQ(a.id, QStringLiteral("evt-9"));
  EXPECT_EQ(a.kind, MeetingInfo::Kind::approaching);
  EXPECT_EQ(a.title, QStringLiteral("Standup"));
  EXPECT_EQ(a.startDate, kNow.addSecs(120));
  EXPECT_FALSE(a.endDate || a.appName || a.bundleID);
  EXPECT_EQ(a.calendarProvider, CalendarProviderIconKind::of(CalendarProviderIconKind::Case::google));
  // Without a lookup the event has no calendar: monogram "C".
  EXPECT_EQ(MeetingInfo::fromPrompt(approachingPrompt).calendarProvider, CalendarProviderIconKind::other(QStringLiteral("C")));

  const MeetingInfo app = MeetingInfo::fromPrompt(app::MeetingPrompt{app::MeetingPrompt::AppActive{
      QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"), app::MeetingAppSignalConfidence::dedicatedMeetingApp}});
  EXPECT_EQ(app.id, QStringLiteral("us.zoom.xos"));
  EXPECT_EQ(app.kind, MeetingInfo::Kind::appActive);
  EXPECT_EQ(app.title, QStringLiteral("Start recording?"));
  EXPECT_EQ(app.appName, QStringLiteral("Zoom"));
  EXPECT_EQ(app.bundleID, QStringLiteral("us.zoom.xos"));
  EXPECT_FALSE(app.startDate || app.endDate || app.calendarProvider);
  EXPECT_EQ(app.promptPhase(kNow), NotchMeetingPromptPhase::appActive);

  const MeetingInfo end = MeetingInfo::fromPrompt(app::MeetingPrompt{
      app::MeetingPrompt::EndingConfirm{QStringLiteral("evt-3"), QStringLiteral("1:1"), kNow.addSecs(-61)}});
  EXPECT_EQ(end.id, QStringLiteral("evt-3"));
  EXPECT_EQ(end.endDate, kNow.addSecs(-61));
  EXPECT_FALSE(end.startDate || end.calendarProvider);
  EXPECT_EQ(end.secondaryLine(kNow), QStringLiteral("Ended 1m"));
}

TEST(CalendarProvider, ForEventCalendars) {
  using C = CalendarProviderIconKind::Case;
  struct Case {
    const char* name;
    std::optional<EventCalendar> calendar;
    CalendarProviderIconKind kind;
  };
  const std::vector<Case> cases{
      {"no calendar", std::nullopt, CalendarProviderIconKind::other(QStringLiteral("C"))},
      {"calendar without account", EventCalendar{QStringLiteral("team"), std::nullopt},
       CalendarProviderIconKind::other(QStringLiteral("T"))},
      {"untitled calendar without account", EventCalendar{QString(), std::nullopt}, CalendarProviderIconKind::other(QString())},
      {"local", EventCalendar{QStringLiteral("Home"), EventCalendarSource{0, QStringLiteral("On My Mac")}}, CalendarProviderIconKind::of(C::apple)},
      {"mobileMe", EventCalendar{QStringLiteral("x"), EventCalendarSource{3, QString()}}, CalendarProviderIconKind::of(C::apple)},
      {"exchange", EventCalendar{QStringLiteral("x"), EventCalendarSource{1, QStringLiteral("iCloud")}}, CalendarProviderIconKind::of(C::exchange)},
      {"caldav icloud", EventCalendar{QStringLiteral("x"), EventCalendarSource{2, QStringLiteral("iCloud")}}, CalendarProviderIconKind::of(C::apple)},
      {"caldav address", EventCalendar{QStringLiteral("x"), EventCalendarSource{2, QStringLiteral("ann@example.org")}}, CalendarProviderIconKind::of(C::google)},
      {"caldav office", EventCalendar{QStringLiteral("x"), EventCalendarSource{2, QStringLiteral("Office 365")}}, CalendarProviderIconKind::of(C::outlook)},
      {"caldav plain", EventCalendar{QStringLiteral("x"), EventCalendarSource{2, QStringLiteral("Nextcloud")}}, CalendarProviderIconKind::of(C::calDAV)},
      {"subscribed", EventCalendar{QStringLiteral("x"), EventCalendarSource{4, QString()}}, CalendarProviderIconKind::of(C::subscribed)},
      {"birthdays", EventCalendar{QStringLiteral("x"), EventCalendarSource{5, QString()}}, CalendarProviderIconKind::of(C::birthdays)},
      {"unknown type", EventCalendar{QStringLiteral("x"), EventCalendarSource{6, QStringLiteral("radicale")}}, CalendarProviderIconKind::other(QStringLiteral("R"))},
      {"unknown type, untitled", EventCalendar{QStringLiteral("x"), EventCalendarSource{6, QString()}}, CalendarProviderIconKind::other(QString())},
  };
  for (const Case& c : cases) EXPECT_EQ(calendarProvider(c.calendar), c.kind) << c.name;
  EXPECT_NE(CalendarProviderIconKind::other(QStringLiteral("A")), CalendarProviderIconKind::other(QStringLiteral("B")));
}

TEST(NotchState, LayoutKindAndDefault) {
  using L = NotchState::LayoutKind;
  EXPECT_EQ(NotchState::defaultState().layoutKind(), L::dictation);
  const auto& d = std::get<NotchState::Dictation>(NotchState::defaultState().value);
  EXPECT_EQ(d.recordingState, RecordingState::idle());
  EXPECT_TRUE(d.partialTranscription.isEmpty());
  EXPECT_EQ(d.audioLevel, 0.0f);
  EXPECT_EQ(&NotchState::defaultState(), &NotchState::defaultState());

  EXPECT_EQ(NotchState{approaching(30)}.layoutKind(), L::meetingPrompt);
  EXPECT_EQ(NotchState{NotchState::ContinuousStarting{QStringLiteral("Standup")}}.layoutKind(), L::continuousStarting);
  EXPECT_EQ(NotchState{ContinuousStartFailure::microphonePermission()}.layoutKind(), L::continuousStartFailure);
  EXPECT_EQ(NotchState{ContinuousStopFeedback::saving(12)}.layoutKind(), L::continuousStopFeedback);
  // A running recording never changes its layout kind, whatever it carries.
  for (double duration : {0.0, 1.5, 3600.0})
    for (float level : {0.0f, 0.7f})
      EXPECT_EQ((NotchState{NotchState::ContinuousRecording{duration, level, std::nullopt,
                                                             MeetingAudioCaptureStatus::micAndSystem()}})
                    .layoutKind(),
                L::continuousRecording);
}

TEST(NotchState, EqualityComparesCaseAndPayload) {
  const NotchState a{NotchState::ContinuousRecording{10, 0.5f, QStringLiteral("x"), MeetingAudioCaptureStatus::micOnly({})}};
  NotchState b = a;
  EXPECT_EQ(a, b);
  std::get<NotchState::ContinuousRecording>(b.value).duration = 11;
  EXPECT_NE(a, b);
  const NotchState errorA{NotchState::Dictation{RecordingState::error(QStringLiteral("a")), QString(), 0}};
  const NotchState errorB{NotchState::Dictation{RecordingState::error(QStringLiteral("b")), QString(), 0}};
  EXPECT_NE(errorA, errorB);
  EXPECT_NE(NotchState{NotchState::ContinuousStarting{std::nullopt}}, NotchState{NotchState::ContinuousStarting{QString()}});
}
