// The speech and language-model set-ups, the idle unload and the manual reset, on fake
// engines and the manual clock.

#include "app_fixture.h"
#include "event_loop.h"

#include <gtest/gtest.h>

namespace qv::app_model_setup_test {
namespace {

using test::AppFixture;
using test::drainEvents;
using SK = SpeechSetupState::Kind;
using AK = AISetupState::Kind;

QStringList eventNames(const fakes::FakeAnalytics& a) {
  QStringList names;
  for (const auto& e : a.events) names.append(e.name);
  return names;
}

struct ModelSetup : ::testing::Test {
  AppFixture f;
  std::unique_ptr<AppState> state = f.makeState();
  void settle() { drainEvents(); }
  // Held loads end before the state does, so no call is left suspended.
  void TearDown() override {
    while (f.speech->gate.open() || f.llm->gate.open()) drainEvents();
    drainEvents();
  }
};

TEST_F(ModelSetup, FullSpeechSetupDownloadsWithProgressAndStallReports) {
  f.speech->holdLoads = true;
  state->startSpeechSetup();
  settle();
  EXPECT_EQ(state->speechSetup().kind, SK::downloading);
  ASSERT_EQ(f.speech->calls, QStringList{"whisper:distil-large-v3"});
  EXPECT_EQ(eventNames(f.analytics), (QStringList{"model_selected", "model_download_started"}));
  EXPECT_EQ(f.analytics.events[0].properties, (QVariantMap{{"model", "distil-large-v3"}}));  // no base properties

  // A second request while the set-up runs changes nothing.
  state->startSpeechSetup();
  settle();
  EXPECT_EQ(f.speech->calls.size(), 1);

  struct Step {
    double fraction;
    const char* status;
  };
  for (const Step& s : {Step{0.004, "Downloading speech model"}, Step{0.05, "Downloading speech model (5%)"},
                        Step{0.12, "Downloading speech model (12%)"}, Step{0.19, "Downloading speech model (19%)"},
                        Step{0.35, "Downloading speech model (35%)"}, Step{0.42, "Downloading speech model (42%)"}}) {
    f.speech->progress(s.fraction);
    settle();
    EXPECT_EQ(state->speechSetupStatusText(), QString::fromUtf8(s.status));
  }
  QStringList progress;
  for (const auto& e : f.analytics.named("model_download_progress")) progress.append(e.properties["progress"].toString());
  EXPECT_EQ(progress, (QStringList{"0", "12", "35", "42"}));  // one per new tenth

  // Stuck at 0.42: the first 5 s check that finds 31 s or more reports once.
  for (int i = 0; i < 6; ++i) f.clock.advance(5000);
  EXPECT_TRUE(f.analytics.named("model_download_stalled").empty());
  f.clock.advance(5000);
  f.clock.advance(5000);
  auto stalled = f.analytics.named("model_download_stalled");
  ASSERT_EQ(stalled.size(), 1u);
  EXPECT_EQ(stalled[0].properties["stalled_at_progress"].toInt(), 42);
  EXPECT_EQ(stalled[0].properties["seconds_stalled"].toInt(), 35);
  for (int i = 0; i < 10; ++i) f.clock.advance(5000);
  EXPECT_EQ(f.analytics.named("model_download_stalled").size(), 1u);
  f.speech->progress(0.5);  // advancing again re-arms the report
  settle();
  for (int i = 0; i < 8; ++i) f.clock.advance(5000);
  EXPECT_EQ(f.analytics.named("model_download_stalled").size(), 2u);

  f.speech->onPreparing();
  settle();
  EXPECT_EQ(state->speechSetup().kind, SK::preparing);
  EXPECT_EQ(state->modelDownloadProgress(), 1);
  ASSERT_TRUE(f.speech->gate.open());
  settle();
  EXPECT_EQ(state->speechSetup().kind, SK::ready);
  EXPECT_TRUE(state->isModelDownloaded());
  EXPECT_EQ(state->speechSetupStatusText(), QStringLiteral("Speech model is ready"));
  EXPECT_EQ(f.analytics.named("model_download_completed").size(), 1u);
  EXPECT_TRUE(f.speech->calls.contains("preview"));  // the pre-warm
  EXPECT_FALSE(state->speechSetupTask.hasTask());
  // After the speech model, cleanup (off here) is asked to start.
  EXPECT_EQ(state->aiSetup().kind, AK::idle);
}

TEST_F(ModelSetup, SpeechSetupTransitions) {
  struct Row {
    const char* name;
    bool cached;
    std::optional<std::string> error;
    SK end;
    QString status;
    QStringList events;
  };
  const Row rows[] = {
      {"cached model: preparing then ready, no analytics", true, std::nullopt, SK::ready, "Speech model is ready", {}},
      {"download fails", false, "disk full", SK::failed, "Speech setup failed: disk full",
       {"model_selected", "model_download_started", "model_download_failed"}},
      {"cached model fails to load: no analytics", true, "bad weights", SK::failed, "Speech setup failed: bad weights",
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture g;
    if (r.cached) g.speech->cached.append(kDefaultSpeechModel);
    g.speech->holdLoads = true;
    auto s = g.makeState();
    s->startSpeechSetup();
    drainEvents();
    EXPECT_EQ(s->speechSetup().kind, r.cached ? SK::preparing : SK::downloading);
    g.speech->gate.open(r.error);
    drainEvents();
    EXPECT_EQ(s->speechSetup().kind, r.end);
    EXPECT_EQ(s->speechSetupStatusText(), r.status);
    EXPECT_EQ(eventNames(g.analytics), r.events);
    EXPECT_EQ(s->hasSetupFailure(), r.end == SK::failed);
  }
}

TEST_F(ModelSetup, NoEngineFailsAndForcedRetryRestarts) {
  AppFixture g;
  g.provideSpeechEngine = false;
  auto s = g.makeState();
  s->startSpeechSetup();
  drainEvents();
  EXPECT_EQ(s->speechSetupStatusText(), QStringLiteral("Speech setup failed: Speech engine not initialized"));

  // Forced while ready: stays ready, progress back to 0.
  f.speech->cached.append(kDefaultSpeechModel);
  state->startSpeechSetup();
  drainEvents();
  ASSERT_EQ(state->speechSetup().kind, SK::ready);
  f.speech->holdLoads = true;
  state->startSpeechSetup(true);
  EXPECT_EQ(state->speechSetup().kind, SK::ready);
  EXPECT_EQ(state->modelDownloadProgress(), 0);
}

TEST_F(ModelSetup, ForcedRestartCancelsTheRunningSetupWithoutItsLateResult) {
  f.speech->holdLoads = true;
  state->startSpeechSetup();
  drainEvents();
  state->startSpeechSetup(true);
  drainEvents();
  EXPECT_EQ(f.speech->calls.size(), 2);
  f.speech->gate.open("old run failed");  // the cancelled run ends; its failure is not shown
  drainEvents();
  EXPECT_EQ(state->speechSetup().kind, SK::downloading);
  EXPECT_TRUE(state->speechSetupTask.isRunning());
  f.speech->gate.open();
  drainEvents();
  EXPECT_EQ(state->speechSetup().kind, SK::ready);
  EXPECT_FALSE(state->speechSetupTask.hasTask());
}

TEST_F(ModelSetup, ReloadThatFailsShowsTheErrorInTheRecordingState) {
  f.speech->holdLoads = true;
  auto reload = state->reloadSpeechModel();
  drainEvents();
  f.speech->gate.open("network down");
  test::waitFor(reload);
  EXPECT_EQ(state->recordingState(), RecordingState::error(QStringLiteral("Failed to load model: network down")));
}

TEST_F(ModelSetup, LaunchWarmupLoadsOnlyThePreviewWhenTheModelIsInstalled) {
  struct Row {
    const char* name;
    bool cached;
    std::optional<std::string> previewError;
    SK end;
    QStringList calls;
  };
  const Row rows[] = {
      {"installed: preview only", true, std::nullopt, SK::ready, {"preview"}},
      {"not installed: nothing downloads", false, std::nullopt, SK::idle, {}},
      {"preview fails", true, "broken", SK::failed, {"preview"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture g;
    if (r.cached) g.speech->cached.append(kDefaultSpeechModel);
    g.speech->previewError = r.previewError;
    auto s = g.makeState();
    s->startSpeechWarmup();
    drainEvents();
    EXPECT_EQ(s->speechSetup().kind, r.end);
    EXPECT_EQ(g.speech->calls, r.calls);
    EXPECT_FALSE(s->speechSetupTask.hasTask());
    if (r.previewError) {
      EXPECT_EQ(s->speechSetup().message, QStringLiteral("Preview model failed to load"));
    }
  }
}

TEST_F(ModelSetup, LazyFinalModelLoadRunsOnceAndOnlyOverAPreview) {
  state->startDistilLoadIfNeeded();  // no engine yet: ends at once and clears itself
  drainEvents();
  EXPECT_FALSE(state->distilLoadTask().isPresent());
  auto prepare = state->prepareSpeechEngine();
  test::waitFor(prepare);
  f.speech->previewLoaded = true;
  f.speech->holdLoads = true;
  state->startDistilLoadIfNeeded();
  state->startDistilLoadIfNeeded();
  drainEvents();
  EXPECT_EQ(f.speech->calls, QStringList{"distil:distil-large-v3"});
  f.speech->gate.open();
  drainEvents();
  EXPECT_FALSE(state->distilLoadTask().isPresent());
  EXPECT_TRUE(f.speech->isFinalModelLoaded());
}

struct AISetup : ModelSetup {
  void SetUp() override {
    state->setIsLLMEnabled(true);
    f.llm->holdLoads = true;
  }
};

TEST_F(AISetup, Transitions) {
  // Cleanup off: every start leaves idle.
  state->setIsLLMEnabled(false);
  state->startFastAISetup(false, true);
  state->startSmartAISetup(false);
  state->startAISetupIfNeeded();
  drainEvents();
  EXPECT_EQ(state->aiSetup().kind, AK::idle);
  EXPECT_TRUE(f.llm->calls.isEmpty());

  state->setIsLLMEnabled(true);
  state->startFastAISetup(false, false);  // speech model not installed: queued
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("AI features are queued to install"));
  state->startFastAISetup(false, false);
  EXPECT_EQ(state->aiSetup().kind, AK::queued);

  state->startFastAISetup(false, true);  // onboarding loads before the speech model
  drainEvents();
  EXPECT_EQ(f.llm->calls, QStringList{"fast:quorvel/Gemma4-E2B-text-4bit"});
  f.llm->progress(0.5);
  drainEvents();
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("Installing text cleanup (50%)"));
  f.llm->progress(1.0);
  drainEvents();
  EXPECT_EQ(state->aiSetup().kind, AK::downloadingFast);
  f.llm->gate.open();
  drainEvents();
  EXPECT_EQ(state->aiSetup().kind, AK::readyFast);
  EXPECT_TRUE(f.log.lines().contains(QStringLiteral("Fast AI setup ready (loadedFromCache: false)")));

  state->startSmartAISetup(false);
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("Installing smart tools"));
  drainEvents();
  f.llm->gate.open();
  drainEvents();
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("All AI tools are ready"));
  const int calls = int(f.llm->calls.size());
  state->startSmartAISetup(false);
  drainEvents();
  EXPECT_EQ(f.llm->calls.size(), calls);
  QStringList names = eventNames(f.analytics);
  EXPECT_EQ(names, (QStringList{"llm_model_download_started", "llm_model_load_attempt", "llm_model_download_completed",
                                "llm_model_load_completed", "llm_model_download_started",
                                "llm_model_download_completed"}));
}

TEST_F(AISetup, FailureAndForcedRetry) {
  state->startFastAISetup(false, true);
  drainEvents();
  f.llm->gate.open("no space");
  drainEvents();
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("AI setup failed: no space"));
  auto failed = f.analytics.named("llm_model_download_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].properties["stage"], QStringLiteral("download"));
  EXPECT_EQ(failed[0].properties["is_cache_load"], false);
  EXPECT_TRUE(failed[0].properties.contains("app_version"));
  state->startFastAISetup(true, false);  // "Download": force, speech not needed once failed? still gated
  EXPECT_EQ(state->aiSetup().kind, AK::failed);  // without the speech model the ordinary start waits
  state->startFastAISetup(true, true);
  EXPECT_EQ(state->aiSetup().kind, AK::downloadingFast);
}

TEST_F(AISetup, CachedModelReloadsWithoutProgress) {
  state->setAiSetup(AISetupState::cachedFast());
  state->setSpeechSetup(SpeechSetupState::ready());
  state->startAISetupIfNeeded();
  drainEvents();
  f.llm->progress(0.3);
  drainEvents();
  EXPECT_EQ(state->aiSetup().kind, AK::cachedFast);
  f.llm->gate.open();
  drainEvents();
  EXPECT_EQ(state->aiSetup().kind, AK::readyFast);
  EXPECT_TRUE(f.log.lines().contains(QStringLiteral("Fast AI setup ready (loadedFromCache: true)")));
}

TEST_F(AISetup, SmartBeforeFastWaitsForIt) {
  state->setSpeechSetup(SpeechSetupState::ready());
  state->startSmartAISetup(false);
  drainEvents();
  EXPECT_EQ(f.llm->calls, QStringList{"fast:quorvel/Gemma4-E2B-text-4bit"});
  f.llm->gate.open("fast failed");
  drainEvents();
  drainEvents();
  EXPECT_EQ(state->aiSetup(),
            AISetupState::failed(QStringLiteral("Text cleanup must finish before smart tools can install")));
}

TEST_F(ModelSetup, IdleTimerUnloadsSixHundredSecondsAfterTheLastTake) {
  f.speech->finalLoaded = f.speech->previewLoaded = true;
  state->transcriptionEngine = f.speech;
  state->llmEngine = f.llm;
  state->setIsLLMEnabled(true);
  state->setAiSetup(AISetupState::readyFast());
  state->resetLLMIdleTimer();
  f.clock.advance(300'000);
  state->resetLLMIdleTimer();  // a second take 5 minutes later
  f.clock.advance(599'000);
  drainEvents();
  EXPECT_TRUE(f.speech->calls.isEmpty());
  f.clock.advance(1000);
  drainEvents();
  EXPECT_EQ(f.speech->calls, QStringList{"unloadDistil"});
  EXPECT_EQ(f.llm->calls, QStringList{"unload"});
  EXPECT_EQ(state->aiSetupStatusText(), QStringLiteral("Text cleanup ready (on standby)"));
  EXPECT_TRUE(f.speech->isPreviewModelLoaded());

  // A take that starts before the timer fires drops it.
  state->resetLLMIdleTimer();
  f.clock.advance(599'000);
  state->llmIdleTimer.stop();
  f.clock.advance(10'000);
  drainEvents();
  EXPECT_EQ(f.speech->calls.size(), 1);
}

TEST_F(ModelSetup, IdleUnloadLeavesUnusableLanguageModelStatesAlone) {
  for (const AISetupState& s : {AISetupState::cachedFast(), AISetupState::queued(), AISetupState::idle(),
                                AISetupState::failed(QStringLiteral("x")), AISetupState::downloadingSmart()}) {
    AppFixture g;
    auto st = g.makeState();
    st->setIsLLMEnabled(true);
    st->transcriptionEngine = g.speech;
    st->llmEngine = g.llm;
    st->setAiSetup(s);
    auto unload = st->unloadIdleModels();
    test::waitFor(unload);
    EXPECT_EQ(g.speech->calls, QStringList{"unloadDistil"});
    const bool usable = s.isFastUsable();
    EXPECT_EQ(g.llm->calls.size(), usable ? 1 : 0);
    EXPECT_EQ(st->aiSetup(), usable ? AISetupState::cachedFast() : s);
  }
}

TEST_F(ModelSetup, ManualResetClearsTheTakeButNotTheMeeting) {
  state->audioCaptureManager = f.mic;
  state->transcriptionEngine = f.speech;
  state->setRecordingState(RecordingState::recording());
  state->setPartialTranscription(QStringLiteral("hel"));
  state->setFinalTranscription(QStringLiteral("hello"));
  state->setAudioLevel(0.7f);
  state->audioBuffer = {0.1f, 0.2f};
  state->setIsContinuousRecording(true);
  testing::internal::CaptureStdout();
  state->resetState();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quorvel: Resetting state...\nQuorvel: State reset complete\n");
  ASSERT_TRUE(test::spinUntil([&] { return state->accessibilityPermission() == PermissionState::granted; }));
  drainEvents();
  EXPECT_EQ(state->recordingState(), RecordingState::idle());
  EXPECT_TRUE(state->partialTranscription().isEmpty());
  EXPECT_TRUE(state->finalTranscription().isEmpty());
  EXPECT_EQ(state->audioLevel(), 0);
  EXPECT_TRUE(state->audioBuffer.empty());
  EXPECT_TRUE(state->isContinuousRecording());
  EXPECT_EQ(f.mic->stops, 1);
  EXPECT_EQ(f.speech->calls, QStringList{"stopStreaming"});
  EXPECT_EQ(f.overlayHides, 1);
  auto errors = f.analytics.named("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].properties, (QVariantMap{{"error", "manual_reset"}, {"context", "user_triggered"}}));
}

}  // namespace
}  // namespace qv::app_model_setup_test
