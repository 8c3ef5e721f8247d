#include "app_fixture.h"
#include "audio/media_pause_manager.h"
#include "event_loop.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv::app_state_model_test {
namespace {

using test::AppFixture;

// One row: put the state in `before`, assign `value`, expect `notifies` signals.
struct AssignCase {
  const char* name;
  std::function<void(AppState&)> before;
  std::function<void(AppState&)> assign;
  const char* signal;
  int notifications;
};

TEST(AppStateModel, AssignmentRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto storeA = std::make_shared<fakes::FakeTranscriptLibrary>();
  const std::vector<AssignCase> cases = {
      {"same enum case is silent", {}, [](AppState& s) { s.setRecordingState(RecordingState::idle()); },
       SIGNAL(recordingStateChanged()), 0},
      {"error with same message is silent", [](AppState& s) { s.setRecordingState(RecordingState::error("x")); },
       [](AppState& s) { s.setRecordingState(RecordingState::error("x")); }, SIGNAL(recordingStateChanged()), 0},
      {"error with another message notifies", [](AppState& s) { s.setRecordingState(RecordingState::error("x")); },
       [](AppState& s) { s.setRecordingState(RecordingState::error("y")); }, SIGNAL(recordingStateChanged()), 1},
      {"failed set-up with same message is silent",
       [](AppState& s) { s.setSpeechSetup(SpeechSetupState::failed("net")); },
       [](AppState& s) { s.setSpeechSetup(SpeechSetupState::failed("net")); }, SIGNAL(speechSetupChanged()), 0},
      {"same level is silent", [](AppState& s) { s.setAudioLevel(0.5f); },
       [](AppState& s) { s.setAudioLevel(0.5f); }, SIGNAL(audioLevelChanged()), 0},
      {"NaN level always notifies", [nan](AppState& s) { s.setAudioLevel(nan); },
       [nan](AppState& s) { s.setAudioLevel(nan); }, SIGNAL(audioLevelChanged()), 1},
      {"changed text notifies once", {}, [](AppState& s) { s.setPartialTranscription("hello"); },
       SIGNAL(partialTranscriptionChanged()), 1},
      {"same list is silent", [](AppState& s) { s.setUserDictionary({"a", "b"}); },
       [](AppState& s) { s.setUserDictionary({"a", "b"}); }, SIGNAL(userDictionaryChanged()), 0},
      {"reordered list notifies", [](AppState& s) { s.setUserDictionary({"a", "b"}); },
       [](AppState& s) { s.setUserDictionary({"b", "a"}); }, SIGNAL(userDictionaryChanged()), 1},
      {"same store instance is silent", [storeA](AppState& s) { s.setTranscriptStore(storeA); },
       [storeA](AppState& s) { s.setTranscriptStore(storeA); }, SIGNAL(transcriptStoreChanged()), 0},
      {"new store instance notifies", [storeA](AppState& s) { s.setTranscriptStore(storeA); },
       [](AppState& s) { s.setTranscriptStore(std::make_shared<fakes::FakeTranscriptLibrary>()); },
       SIGNAL(transcriptStoreChanged()), 1},
      {"absent failure to absent is silent", {}, [](AppState& s) { s.setContinuousStartFailure(std::nullopt); },
       SIGNAL(continuousStartFailureChanged()), 0},
      {"absent failure to present notifies", {},
       [](AppState& s) { s.setContinuousStartFailure(ContinuousStartFailure::audioCaptureFailed()); },
       SIGNAL(continuousStartFailureChanged()), 1},
      {"installing without and with a percent differ",
       [](AppState& s) { s.setContinuousStartFailure(ContinuousStartFailure::speechModelInstalling()); },
       [](AppState& s) { s.setContinuousStartFailure(ContinuousStartFailure::speechModelInstalling(0)); },
       SIGNAL(continuousStartFailureChanged()), 1},
      {"initial capture status is silent", {},
       [](AppState& s) {
         s.setContinuousAudioCaptureStatus(MeetingAudioCaptureStatus::micOnly("System audio is not active"));
       },
       SIGNAL(continuousAudioCaptureStatusChanged()), 0},
      {"two absent task handles are equal", {}, [](AppState& s) { s.setDistilLoadTask(TaskHandle()); },
       SIGNAL(distilLoadTaskChanged()), 0},
      {"a new task handle notifies", {}, [](AppState& s) { s.setDistilLoadTask(TaskHandle(CancellationToken())); },
       SIGNAL(distilLoadTaskChanged()), 1},
      {"captured context is never compared", [](AppState& s) { s.setCapturedContext(std::nullopt); },
       [](AppState& s) { s.setCapturedContext(std::nullopt); }, SIGNAL(capturedContextChanged()), 1},
      {"same prompt is silent",
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "t", {}}}); },
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "t", {}}}); },
       SIGNAL(meetingPromptChanged()), 0},
      {"prompt for the same event with another title is silent",
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "t", {}}}); },
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "u", {}}}); },
       SIGNAL(meetingPromptChanged()), 0},
      {"prompt for another event notifies",
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "t", {}}}); },
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"f", "t", {}}}); },
       SIGNAL(meetingPromptChanged()), 1},
      {"prompt of another kind notifies",
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::EndingConfirm{"e", "t", {}}}); },
       [](AppState& s) { s.setMeetingPrompt(app::MeetingPrompt{app::MeetingPrompt::AppActive{"Zoom", "e", {}}}); },
       SIGNAL(meetingPromptChanged()), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    auto state = f.makeState();
    if (c.before) c.before(*state);
    QSignalSpy spy(state.get(), c.signal);
    c.assign(*state);
    EXPECT_EQ(spy.count(), c.notifications);
  }
}

TEST(AppStateModel, AfterSetActionsRunOnEveryAssignment) {
  AppFixture f;
  auto state = f.makeState();
  std::vector<RecordingState> seen;
  state->setOnStateChange([&](const RecordingState& s) { seen.push_back(s); });
  QSignalSpy spy(state.get(), SIGNAL(recordingStateChanged()));
  state->setRecordingState(RecordingState::idle());
  state->setRecordingState(RecordingState::idle());
  state->setRecordingState(RecordingState::recording());
  EXPECT_EQ(spy.count(), 1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], RecordingState::recording());

  // A setting assigned its current value is written anyway.
  f.settings.removeAll();
  state->setBetaFeaturesEnabled(false);
  EXPECT_EQ(f.settings.boolValue(settings_keys::kBetaFeaturesEnabled), std::optional<bool>(false));
}

TEST(AppStateModel, SpeechSetupDerivesDownloadFlags) {
  AppFixture f;
  auto state = f.makeState();
  state->setModelDownloadProgress(0.4);
  state->setSpeechSetup(SpeechSetupState::downloading());
  EXPECT_FALSE(state->isModelDownloaded());
  EXPECT_DOUBLE_EQ(state->modelDownloadProgress(), 0.4);
  state->setSpeechSetup(SpeechSetupState::ready());
  EXPECT_TRUE(state->isModelDownloaded());
  EXPECT_DOUBLE_EQ(state->modelDownloadProgress(), 1);
  state->setSpeechSetup(SpeechSetupState::failed("disk full"));
  EXPECT_FALSE(state->isModelDownloaded());
  EXPECT_DOUBLE_EQ(state->modelDownloadProgress(), 1);
  state->setSpeechSetup(SpeechSetupState::idle());
  EXPECT_DOUBLE_EQ(state->modelDownloadProgress(), 0);
}

TEST(AppStateModel, AISetupDerivesDownloadFlags) {
  struct Row {
    AISetupState set;
    double progressBefore;
    bool downloaded;
    double progressAfter;
  };
  const Row rows[] = {
      {AISetupState::idle(), 0.5, false, 0},          {AISetupState::queued(), 0.5, false, 0.5},
      {AISetupState::cachedFast(), 0.5, true, 1},     {AISetupState::downloadingFast(), 0.5, false, 0.5},
      {AISetupState::readyFast(), 0.5, true, 1},      {AISetupState::downloadingSmart(), 0.5, true, 1},
      {AISetupState::readyAll(), 0.5, true, 1},       {AISetupState::failed("x"), 0.5, false, 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.set.kind));
    AppFixture f;
    auto state = f.makeState();
    state->setLlmModelDownloadProgress(r.progressBefore);
    state->setAiSetup(r.set);
    EXPECT_EQ(state->isLLMModelDownloaded(), r.downloaded);
    EXPECT_DOUBLE_EQ(state->llmModelDownloadProgress(), r.progressAfter);
  }
  // Already at 1.0: readyFast sends no progress notification.
  AppFixture f;
  auto state = f.makeState();
  state->setLlmModelDownloadProgress(1.0);
  QSignalSpy spy(state.get(), SIGNAL(llmModelDownloadProgressChanged()));
  state->setAiSetup(AISetupState::readyFast());
  EXPECT_EQ(spy.count(), 0);
}

TEST(AppStateModel, EnumerationTextsAndEquality) {
  EXPECT_EQ(ContinuousStartFailure::speechModelInstalling().message(), "Speech model is still installing");
  EXPECT_EQ(ContinuousStartFailure::speechModelInstalling(0).message(), "Speech model is still installing (0%)");
  EXPECT_EQ(ContinuousStartFailure::speechModelInstalling(42).reasonWord(), "speech_model_installing");
  EXPECT_EQ(ContinuousStartFailure::microphonePermission().message(), "Allow microphone access to record meetings");
  EXPECT_EQ(ContinuousStartFailure::engineUnavailable().reasonWord(), "engine_unavailable");
  EXPECT_EQ(ContinuousStartFailure::audioCaptureFailed().message(), "Audio capture failed");

  EXPECT_EQ(MeetingAudioCaptureStatus::systemAudioPermissionNeeded("r").statusWord(), "permission_needed");
  EXPECT_EQ(MeetingAudioCaptureStatus::micOnly("r").statusWord(), "mic_only");
  EXPECT_EQ(MeetingAudioCaptureStatus::micAndSystem().statusWord(), "both_active");
  EXPECT_EQ(MeetingAudioCaptureStatus::systemAudioStarting().statusWord(), "starting");
  EXPECT_NE(MeetingAudioCaptureStatus::micOnly("a"), MeetingAudioCaptureStatus::micOnly("b"));

  app::CalendarEventSnapshot a;
  a.eventIdentifier = QStringLiteral("a");
  a.title = QStringLiteral("A");
  app::CalendarEventSnapshot b = a;
  b.eventIdentifier = QStringLiteral("b");
  const ActiveMeetingLinkState ab{ActiveMeetingLinkState::Ambiguous{{a, b}, {}}};
  const ActiveMeetingLinkState ba{ActiveMeetingLinkState::Ambiguous{{b, a}, {}}};
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, (ActiveMeetingLinkState{ActiveMeetingLinkState::Ambiguous{{a, b}, {}}}));
  EXPECT_NE(ActiveMeetingLinkState{}, (ActiveMeetingLinkState{ActiveMeetingLinkState::Linked{a}}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(ContinuousStopFeedback::saving(nan), ContinuousStopFeedback::saving(nan));
  EXPECT_EQ(ContinuousStopFeedback::empty(3), ContinuousStopFeedback::empty(3));
  EXPECT_NE(ContinuousStartResult::failed(ContinuousStartFailure::speechModelInstalling(1)),
            ContinuousStartResult::failed(ContinuousStartFailure::speechModelInstalling(2)));
}

TEST(AppStateConstruction, MakesTheIdleSystemAudioCaptureAndTheMediaResume) {
  AppFixture f;
  auto state = f.makeState();
  ASSERT_TRUE(state->systemAudioCapture);
  EXPECT_EQ(state->systemAudioCapture->state(),
            SystemAudioCaptureManager::CaptureState::of(SystemAudioCaptureManager::CaptureState::Kind::idle));
  EXPECT_FALSE(state->systemAudioCapture->onAudioBuffer);
  EXPECT_EQ(f.systemAudioInput.openCallCount(), 0);  // nothing is recorded until a meeting starts it
  ASSERT_TRUE(state->mediaPauseManager);
  EXPECT_FALSE(state->mediaPauseManager->didPauseMedia);

  // The state stops a capture that still runs when it goes.
  auto start = state->systemAudioCapture->startCapture();
  ASSERT_TRUE(test::spinUntil([&] { return start.isReady(); }, 2000));
  ASSERT_EQ(f.systemAudioInput.openStreamCount(AudioDevice::DefaultSinkMonitor), 1);
  std::weak_ptr<SystemAudioCaptureManager> capture = state->systemAudioCapture;
  state.reset();
  EXPECT_TRUE(capture.expired());
  EXPECT_EQ(f.systemAudioInput.openStreamCount(AudioDevice::DefaultSinkMonitor), 0);
}

}  // namespace
}  // namespace qv::app_state_model_test
