// Meeting prompts on fakes and the manual clock: which detector's report takes the one
// prompt slot, accepting and dismissing with their analytics, recording a chosen event,
// the microphone hint, and the detectors made, wired and started by set-up.
#include <gtest/gtest.h>

#include "app/calendar_wiring.h"
#include "app/dictation_services.h"
#include "app_fixture.h"
#include "calendar/meeting_app_detector.h"
#include "calendar/mic_sensor.h"
#include "event_loop.h"
#include "platform/fake/memory_calendar_store.h"
#include "telemetry/analytics.h"

#include <QSignalSpy>

namespace qv::app_meeting_prompts_test {
namespace {

using test::drainEvents;
using P = app::MeetingPrompt;

const QDateTime kTen(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

app::CalendarEvent event(const QString& id, const QDateTime& start, const QDateTime& end, const QString& title = {}) {
  app::CalendarEvent e;
  e.eventIdentifier = id;
  e.calendarItemIdentifier = QStringLiteral("item-") + id;
  e.title = title.isEmpty() ? id : title;
  e.startDate = start;
  e.endDate = end;
  return e;
}

struct FakeOverlay final : RecordingOverlay {
  QStringList calls;
  void show() override { calls.append(QStringLiteral("show")); }
  void hide() override { calls.append(QStringLiteral("hide")); }
  QString last() const { return calls.isEmpty() ? QString() : calls.last(); }
};

QString kindOf(const std::optional<P>& p) {
  if (!p) return QStringLiteral("none");
  if (std::holds_alternative<P::Approaching>(p->value)) return "approaching:" + std::get<P::Approaching>(p->value).eventID;
  if (std::holds_alternative<P::AppActive>(p->value)) return "app:" + std::get<P::AppActive>(p->value).bundleID;
  return "ending:" + std::get<P::EndingConfirm>(p->value).eventID;
}

struct Prompts : ::testing::Test, test::AppFixture {
  std::unique_ptr<AppState> state;
  FakeOverlay overlay;
  app::CalendarEvent standup = event(QStringLiteral("e1"), kTen.addSecs(300), kTen.addSecs(1800), QStringLiteral("Standup"));
  app::CalendarEvent review = event(QStringLiteral("e2"), kTen.addSecs(120), kTen.addSecs(3600), QStringLiteral("Review"));

  void SetUp() override {
    clock.setWallTime(kTen);
    state = makeState();
    auto services = std::make_shared<DictationServices>();
    services->overlay = &overlay;
    state->setDictationServices(services);
    meetingControl->setRecording = [this](bool on) { state->setIsContinuousRecording(on); };
  }
  void TearDown() override { drainEvents(); }

  std::vector<fakes::FakeAnalytics::Event> events(const char* name) const { return analytics.named(QString::fromLatin1(name)); }
  void accept() {
    auto run = state->acceptMeetingPrompt();
    test::waitFor(run);
  }
};

TEST_F(Prompts, WhichSourceTakesTheSlot) {
  struct Row {
    const char* name;
    std::function<void(Prompts&)> steps;
    QString prompt;
    int shown;  // "meeting_prompt_shown" events
  };
  const QString zoom = QStringLiteral("us.zoom.xos");
  const auto app = [zoom](Prompts& t) {
    t.state->handleMeetingAppActive(QStringLiteral("Zoom"), zoom, MeetingAppSignalConfidence::dedicatedMeetingApp);
  };
  const Row rows[] = {
      {"an approach replaces an application prompt",
       [&](Prompts& t) {
         app(t);
         t.state->handleMeetingApproaching(t.standup);
       },
       "approaching:e1", 2},
      {"an application never displaces an approach, and says nothing",
       [&](Prompts& t) {
         t.state->handleMeetingApproaching(t.standup);
         app(t);
       },
       "approaching:e1", 1},
      {"a later application replaces an earlier one",
       [&](Prompts& t) {
         app(t);
         t.state->handleMeetingAppActive(QStringLiteral("Slack"), QStringLiteral("com.slack.Slack"),
                                         MeetingAppSignalConfidence::possibleCallApp);
       },
       "app:com.slack.Slack", 2},
      {"a start refresh takes the slot from an application",
       [&](Prompts& t) {
         app(t);
         t.state->handleMeetingStart(t.review);
       },
       "approaching:e2", 1},
      {"approach cleared keeps an application prompt",
       [&](Prompts& t) {
         app(t);
         t.state->handleMeetingApproachCleared();
       },
       "app:" + zoom, 1},
      {"approach cleared ends an approach",
       [&](Prompts& t) {
         t.state->handleMeetingApproaching(t.standup);
         t.state->handleMeetingApproachCleared();
       },
       "none", 1},
      {"application left keeps an approach",
       [&](Prompts& t) {
         t.state->handleMeetingApproaching(t.standup);
         t.state->handleMeetingAppLeft();
       },
       "approaching:e1", 1},
      {"application left ends its prompt",
       [&](Prompts& t) {
         app(t);
         t.state->handleMeetingAppLeft();
       },
       "none", 1},
      {"while recording: no approach, no application prompt",
       [&](Prompts& t) {
         t.state->setIsContinuousRecording(true);
         t.state->handleMeetingApproaching(t.standup);
         t.state->handleMeetingStart(t.standup);
         app(t);
       },
       "none", 0},
      {"while recording: the end of the recorded event asks to stop",
       [&](Prompts& t) {
         t.state->setIsContinuousRecording(true);
         t.state->autoStartedForEventID = QStringLiteral("e1");
         t.state->handleMeetingEnd(t.review);  // not the one recorded
         EXPECT_FALSE(t.state->meetingPrompt());
         t.state->handleMeetingEnd(t.standup);
         app(t);
       },
       "ending:e1", 0},
      {"an event that ends while nothing records asks nothing",
       [&](Prompts& t) {
         t.state->autoStartedForEventID = QStringLiteral("e1");
         t.state->handleMeetingEnd(t.standup);
       },
       "none", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    analytics.events.clear();
    r.steps(*this);
    EXPECT_EQ(kindOf(state->meetingPrompt()), r.prompt);
    EXPECT_EQ(int(events("meeting_prompt_shown").size()), r.shown);
  }
}

TEST_F(Prompts, ShownAnalyticsOverlayAndTheApproachWhileRecording) {
  state->handleMeetingAppActive(QStringLiteral("Teams"), QStringLiteral("com.microsoft.teams"),
                                MeetingAppSignalConfidence::possibleCallApp);
  state->handleMeetingApproaching(standup);
  const auto shown = events("meeting_prompt_shown");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].properties, (QVariantMap{{"source", "app_active"}, {"mic_hint", false}, {"confidence", "possible"}}));
  EXPECT_EQ(shown[1].properties, (QVariantMap{{"source", "calendar_approach"}, {"mic_hint", false}}));
  EXPECT_EQ(overlay.calls, (QStringList{"show", "show"}));

  // The approach shows the notch in any dictation state; the start refresh only when idle.
  overlay.calls.clear();
  state->setRecordingState(RecordingState::recording());
  QSignalSpy changed(state.get(), &AppState::meetingPromptChanged);
  state->handleMeetingStart(standup);
  EXPECT_EQ(changed.count(), 0) << "the same event's refresh is no change";
  EXPECT_TRUE(overlay.calls.isEmpty());
  EXPECT_TRUE(log.lines().contains("Meeting prompt refreshed to started state: Standup"));
  state->handleMeetingApproaching(review);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(overlay.calls, QStringList{"show"});

  // Cleared while a take runs: the prompt goes, the notch stays for the take.
  state->handleMeetingApproachCleared();
  EXPECT_EQ(overlay.calls, QStringList{"show"});
  state->setRecordingState(RecordingState::idle());
  state->handleMeetingApproachCleared();
  EXPECT_EQ(overlay.last(), "hide");

  // While recording, an approaching event goes to the live linking instead.
  state->setIsContinuousRecording(true);
  state->handleMeetingApproaching(review);
  EXPECT_EQ(meetingControl->calls, QStringList{"approachWhileRecording:e2"});
}

TEST_F(Prompts, AcceptingAnApproachRecordsTheEventWithDecisionTime) {
  state->handleMeetingApproaching(standup);
  clock.advance(2500);
  accept();
  EXPECT_EQ(meetingControl->calls, (QStringList{"start:other:meeting", "prepareAudio"}));
  ASSERT_TRUE(meetingControl->lastMeeting);
  EXPECT_EQ(meetingControl->lastMeeting->eventIdentifier, QStringLiteral("e1"));
  EXPECT_EQ(meetingControl->lastMeeting->linkSource, MeetingLinkSource::notchPrompt);
  EXPECT_EQ(meetingControl->lastMeeting->linkConfidence, MeetingLinkConfidence::explicit_);
  const auto accepted = events("meeting_prompt_accepted");
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].properties, (QVariantMap{{"source", "calendar_approach"},
                                                 {"did_start", true},
                                                 {"decision_ms", qint64(2500)},
                                                 {"before_event_start", true}}));
  EXPECT_FALSE(state->meetingPrompt());
  EXPECT_FALSE(state->meetingPromptShownAt);
  EXPECT_EQ(state->autoStartedForEventID, QStringLiteral("e1"));
  EXPECT_EQ(detector->recentlyRecorded.at(QStringLiteral("e1")), clock.now());
  EXPECT_EQ(detector->trackedEvent, standup);
  EXPECT_GE(detector->approachClears, 1);
  EXPECT_TRUE(log.lines().contains("Recording meeting (source=notch_prompt): Standup"));
  EXPECT_FALSE(state->preparingContinuousRecordingTitle());

  // The end of that event now asks whether to stop; accepting stops, with no decision time.
  state->handleMeetingEnd(standup);
  analytics.events.clear();
  accept();
  EXPECT_EQ(meetingControl->calls.last(), "stop");
  EXPECT_EQ(events("meeting_prompt_accepted")[0].properties,
            (QVariantMap{{"source", "ending_confirm"}, {"did_start", true}}));
  EXPECT_FALSE(state->autoStartedForEventID);
}

TEST_F(Prompts, AFailedStartPutsThePromptBack) {
  meetingControl->startResult = ContinuousStartResult::failed(ContinuousStartFailure::microphonePermission());
  state->handleMeetingApproaching(standup);
  clock.advance(400);
  accept();
  EXPECT_EQ(kindOf(state->meetingPrompt()), "approaching:e1");
  EXPECT_FALSE(state->meetingPromptShownAt);
  EXPECT_FALSE(state->autoStartedForEventID);
  EXPECT_FALSE(detector->trackedEvent);
  EXPECT_EQ(events("meeting_prompt_accepted")[0].properties.value("did_start"), false);
  EXPECT_EQ(meetingControl->calls, QStringList{"start:other:meeting"}) << "no system audio for a failed start";
}

TEST_F(Prompts, AcceptingWhileRecordingStartsNothing) {
  state->handleMeetingApproaching(standup);
  state->setIsContinuousRecording(true);
  accept();
  EXPECT_TRUE(meetingControl->calls.isEmpty());
  EXPECT_FALSE(state->meetingPrompt());
  EXPECT_EQ(events("meeting_prompt_accepted")[0].properties.value("did_start"), true);
}

TEST_F(Prompts, AcceptingAnApplicationPrompt) {
  std::optional<QString> titleDuringStart;
  meetingControl->setRecording = [this, &titleDuringStart](bool on) {
    titleDuringStart = state->preparingContinuousRecordingTitle();
    state->setIsContinuousRecording(on);
  };
  state->handleMeetingAppActive(QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"),
                                MeetingAppSignalConfidence::dedicatedMeetingApp);
  clock.advance(1234);
  accept();
  EXPECT_EQ(titleDuringStart, QStringLiteral("Zoom meeting"));
  EXPECT_FALSE(state->preparingContinuousRecordingTitle());
  EXPECT_EQ(meetingControl->calls, (QStringList{"start:other", "prepareAudio"}));
  EXPECT_EQ(events("meeting_prompt_accepted")[0].properties,
            (QVariantMap{{"source", "app_active"}, {"did_start", true}, {"decision_ms", qint64(1234)}}));
  EXPECT_FALSE(state->meetingPrompt());

  // Failed: the same prompt is offered again; system audio stays off.
  state->setIsContinuousRecording(false);
  settings.setBool(settings_keys::kCaptureSystemAudio, false);
  meetingControl->calls.clear();
  meetingControl->startResult = ContinuousStartResult::failed(ContinuousStartFailure::engineUnavailable());
  state->handleMeetingAppActive(QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"),
                                MeetingAppSignalConfidence::dedicatedMeetingApp);
  accept();
  EXPECT_EQ(kindOf(state->meetingPrompt()), "app:us.zoom.xos");
  EXPECT_EQ(meetingControl->calls, QStringList{"start:other"});
}

TEST_F(Prompts, DismissingSendsTheDecisionTimeAndRemembersTheEvent) {
  state->handleMeetingApproaching(standup);
  clock.advance(2500);
  state->dismissMeetingPrompt();
  EXPECT_EQ(events("meeting_prompt_dismissed")[0].properties,
            (QVariantMap{{"source", "calendar_approach"}, {"decision_ms", qint64(2500)}}));
  EXPECT_EQ(detector->recentlyRecorded.at(QStringLiteral("e1")), clock.now()) << "not offered again for an hour";
  EXPECT_EQ(detector->approachClears, 1);
  EXPECT_FALSE(state->meetingPrompt());
  EXPECT_FALSE(state->meetingPromptShownAt);
  EXPECT_EQ(overlay.last(), "hide");

  // An application prompt is not remembered: its next signal may offer it again.
  state->handleMeetingAppActive(QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"),
                                MeetingAppSignalConfidence::dedicatedMeetingApp);
  state->dismissMeetingPrompt();
  EXPECT_EQ(detector->recentlyRecorded.size(), 1u);
  EXPECT_EQ(events("meeting_prompt_dismissed")[1].properties.value("source"), "app_active");

  // Nothing on offer: still reported, as "unknown" without a decision time.
  state->dismissMeetingPrompt();
  EXPECT_EQ(events("meeting_prompt_dismissed")[2].properties, (QVariantMap{{"source", "unknown"}}));
  EXPECT_EQ(detector->approachClears, 3);

  // An ending prompt dismissed leaves the recording and its event alone.
  state->setIsContinuousRecording(true);
  state->autoStartedForEventID = QStringLiteral("e1");
  state->handleMeetingEnd(standup);
  overlay.calls.clear();
  state->dismissMeetingPrompt();
  EXPECT_EQ(events("meeting_prompt_dismissed")[3].properties, (QVariantMap{{"source", "ending_confirm"}}));
  EXPECT_EQ(state->autoStartedForEventID, QStringLiteral("e1"));
  EXPECT_TRUE(overlay.calls.isEmpty()) << "the recording keeps the notch";
}

TEST_F(Prompts, RecordingAChosenEvent) {
  auto run = state->recordMeeting(review, MeetingLinkSource::upcomingList);
  EXPECT_EQ(test::waitFor(run), ContinuousStartResult::started());
  EXPECT_TRUE(log.lines().contains("Recording meeting (source=upcoming_list): Review"));
  EXPECT_EQ(meetingControl->lastMeeting->linkSource, MeetingLinkSource::upcomingList);
  EXPECT_EQ(state->activeMeetingSnapshot, meetingControl->lastMeeting);
  EXPECT_EQ(detector->trackedEvent, review);

  // A second one while recording: nothing changes, nothing is logged.
  const int lines = int(log.lines().size());
  auto again = state->recordMeeting(standup, MeetingLinkSource::menuBarUpcoming);
  EXPECT_EQ(test::waitFor(again), ContinuousStartResult::alreadyRecording());
  EXPECT_EQ(int(log.lines().size()), lines);
  EXPECT_EQ(state->autoStartedForEventID, QStringLiteral("e2"));
}

TEST_F(Prompts, TheMicrophoneHintLeavesOutOurOwnRecording) {
  state->handleMicInUseChange(true);
  ASSERT_TRUE(state->meetingAppDetector());
  EXPECT_TRUE(state->meetingAppDetector()->micInUseHint());
  state->handleMeetingApproaching(standup);
  EXPECT_EQ(events("meeting_prompt_shown")[0].properties.value("mic_hint"), true);
  EXPECT_EQ(events("external_mic_in_use")[0].properties, (QVariantMap{{"in_use", true}}));

  state->setIsContinuousRecording(true);
  state->handleMicInUseChange(true);
  EXPECT_FALSE(state->meetingAppDetector()->micInUseHint());
  EXPECT_EQ(events("external_mic_in_use").size(), 1u) << "not sent while recording";
}

TEST_F(Prompts, SetupMakesWiresAndStartsTheDetectors) {
  probes.sourceOpens = true;
  probes.accessibility = true;
  microphoneActivity.defaultDevice = QStringLiteral("mic-1");
  microphoneActivity.running[QStringLiteral("mic-1")] = false;
  FrontmostAppInfo zoomApp;
  zoomApp.name = QStringLiteral("Zoom");
  zoomApp.bundleId = QStringLiteral("us.zoom.Zoom");
  frontmostApps.frontmost = zoomApp;

  for (int round = 0; round < 2; ++round) {
    auto run = state->setup(QStringLiteral("launch"));
    test::waitFor(run);
    drainEvents();
  }
  EXPECT_EQ(detectorsMade, 1);
  EXPECT_EQ(appDetectorsMade, 1);
  EXPECT_EQ(micSensorsMade, 1);
  EXPECT_EQ(detector->starts, 2);
  EXPECT_TRUE(appActivation.watching());
  EXPECT_EQ(microphoneActivity.defaultListenerCount(), 1) << "the default-input listener is added once";
  EXPECT_EQ(state->micSensor()->watchedDevice(), QStringLiteral("mic-1"));

  // Each report reaches the state in a task of its own.
  clock.advance(QVMeetingAppDetector::kDedicatedHoldMs);
  EXPECT_FALSE(state->meetingPrompt()) << "not inside the detector's call";
  drainEvents();
  EXPECT_EQ(kindOf(state->meetingPrompt()), "app:us.zoom.Zoom");

  microphoneActivity.setRunning(QStringLiteral("mic-1"), true);
  drainEvents();
  EXPECT_TRUE(state->meetingAppDetector()->micInUseHint());

  ASSERT_TRUE(detector->handlers.onMeetingApproaching);
  detector->handlers.onMeetingApproaching(standup);
  drainEvents();
  EXPECT_EQ(kindOf(state->meetingPrompt()), "approaching:e1");
  detector->handlers.onMeetingApproachCleared();
  drainEvents();
  EXPECT_FALSE(state->meetingPrompt());

  // A report after the state is gone does nothing.
  auto handlers = detector->handlers;
  state.reset();
  handlers.onMeetingStart(standup);
  drainEvents();
}

// The real calendar detector behind the state: its reports and the state's writes.
TEST(CalendarWiringTest, TheDetectorReportsAnApproachingEventToTheState) {
  test::AppFixture f;
  f.clock.setWallTime(kTen);
  auto store = std::make_shared<MemoryCalendarStore>();
  store->status = calendar_authorization::fullAccess;
  store->calendarList = {CalendarInfo{QStringLiteral("cal"), QStringLiteral("Work"), {}, {}, true}};
  app::CalendarEvent standup = event(QStringLiteral("e1"), kTen.addSecs(240), kTen.addSecs(1800), QStringLiteral("Standup"));
  standup.calendarIdentifier = QStringLiteral("cal");
  store->eventList = {standup};
  telemetry::RecordingAnalytics calendarAnalytics;
  CalendarWiring wiring(CalendarWiringDeps{store, f.settings, f.clock, calendarAnalytics, f.frontmostApps,
                                           f.appActivation, f.microphoneActivity});
  wiring.service().refreshAccess();
  f.settings.setBool(calendar_keys::kMeetingAutoRecordEnabled, true);

  AppEnvironment env(f.settings, f.clock, f.probes, f.desktopSettings, f.loginItem, f.analytics, f.languageModels,
                     f.windows);
  wiring.install(env);
  env.meetingRecording = f.meetingControl;
  AppState state(std::move(env));
  ASSERT_TRUE(state.meetingDetector());
  state.meetingDetector()->start();
  drainEvents();
  ASSERT_TRUE(state.meetingPrompt());
  EXPECT_EQ(kindOf(state.meetingPrompt()), "approaching:e1");

  // Dismissed: the detector does not offer it again within the hour.
  state.dismissMeetingPrompt();
  f.clock.advance(10'000);
  drainEvents();
  EXPECT_FALSE(state.meetingPrompt());
  auto* adapter = dynamic_cast<MeetingDetectorAdapter*>(state.meetingDetector());
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(adapter->detector().recentlyRecordedEventIDs.count(QStringLiteral("e1")));
}

}  // namespace
}  // namespace qv::app_meeting_prompts_test
