// The push-to-talk flow on fakes and the manual clock: start, cancel, stop, completion.
#include <gtest/gtest.h>

#include <deque>

#include "app/dictation_services.h"
#include "app_fixture.h"
#include "dictation/text_injector.h"
#include "event_loop.h"
#include "platform/fake/fake_frontmost_app.h"
#include "platform/fake/memory_clipboard.h"
#include "platform/fake/recording_key_synth.h"
#include "platform/fake/scripted_key_source.h"

namespace qv {
namespace {

using K = RecordingState::Kind;

// Suspends callers until release(); a resumed caller continues inline.
struct Gate {
  std::deque<std::coroutine_handle<>> waiting;
  bool closed = false;
  struct Awaiter {
    Gate* gate;
    bool await_ready() const noexcept { return !gate->closed; }
    void await_suspend(std::coroutine_handle<> h) { gate->waiting.push_back(h); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{this}; }
  void releaseAll() {
    closed = false;
    auto all = std::move(waiting);
    for (auto h : all) h.resume();
  }
};

struct FakeAudio final : DictationAudioService {
  bool startResult = true;
  int starts = 0, stops = 0;
  QCoro::Task<bool> startCapture() override {
    ++starts;
    co_return startResult;
  }
  QCoro::Task<void> stopCapture() override {
    ++stops;
    co_return;
  }
};

struct FakeSpeech final : DictationSpeechService {
  std::optional<QString> result = QStringLiteral("hello world");
  bool finalStillLoading = false;
  int loadingChecks = 0, transcribeCalls = 0, streamStops = 0;
  QStringList vocabulary;
  Gate transcribeGate;
  QCoro::Task<void> startStreaming() override { co_return; }
  QCoro::Task<void> stopStreaming() override {
    ++streamStops;
    co_return;
  }
  QCoro::Task<void> setCustomVocabulary(QStringList words) override {
    vocabulary = words;
    co_return;
  }
  QCoro::Task<bool> isFinalModelStillLoading() override {
    ++loadingChecks;
    co_return finalStillLoading;
  }
  QCoro::Task<std::optional<QString>> transcribe(std::vector<float>, CancellationToken) override {
    ++transcribeCalls;
    auto w = transcribeGate.wait();
    co_await w;
    co_return result;
  }
};

struct FakeOverlay final : RecordingOverlay {
  QStringList calls;
  void show() override { calls.append(QStringLiteral("show")); }
  void hide() override { calls.append(QStringLiteral("hide")); }
  QString last() const { return calls.isEmpty() ? QString() : calls.last(); }
};

struct FakeDictationAnalytics final : DictationAnalytics {
  QStringList calls;
  void trackRecordingOrphan(const QString& r, const QString& s) override { calls.append("orphan:" + r + "/" + s); }
  void trackRecordingFailed(const QString& e, const QString& s) override { calls.append("failed:" + e + "/" + s); }
  void trackTranscriptionLatency(const QString&, double, double) override { calls.append("latency"); }
  void trackTranscriptionEmpty(double a) override { calls.append(QStringLiteral("empty:%1").arg(a)); }
  void trackTextInjected(int c, int w, const std::optional<QString>&, const std::optional<QString>&, bool) override {
    calls.append(QStringLiteral("injected:%1/%2").arg(c).arg(w));
  }
  void trackTextInjectionFailed(const QString& e) override { calls.append("injectionFailed:" + e); }
  void trackRecordingsMilestone() override {}
  QDateTime installDate() override { return QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC); }
  void identify() override {}
  QString targetAppCategory(const std::optional<QString>&) override { return QStringLiteral("other"); }
  bool has(const QString& c) const { return calls.contains(c); }
};

struct FakeRecords final : DictationRecords {
  std::vector<app::DictationEntry> entries;
  int usage = 0;
  void addHistoryEntry(const app::DictationEntry& e) override { entries.push_back(e); }
  std::vector<int> recordTelemetry(int, int, const std::optional<QString>&, const std::optional<QString>&,
                                   double) override {
    return {};
  }
  void recordUsage(int, int, double) override { ++usage; }
};

struct FlowFixture : ::testing::Test, test::AppFixture {
  ScriptedKeySource keys;
  RecordingKeySynthesizer synth;
  MemoryClipboard clipboard;
  FakeFrontmostApp apps;
  FakeOverlay overlay;
  FakeDictationAnalytics dictAnalytics;
  FakeRecords records;
  std::shared_ptr<FakeAudio> audio = std::make_shared<FakeAudio>();
  std::shared_ptr<FakeSpeech> speech = std::make_shared<FakeSpeech>();
  bool hasAudio = true, hasSpeech = true;
  int idleResets = 0;
  QStringList typed;
  std::unique_ptr<AppState> state;

  FlowFixture() {
    state = makeState();
    auto s = std::make_shared<DictationServices>();
    s->keys = &keys;
    s->keySynth = &synth;
    s->apps = &apps;
    s->overlay = &overlay;
    s->analytics = &dictAnalytics;
    s->records = &records;
    s->audio = [this]() -> std::shared_ptr<DictationAudioService> { return hasAudio ? audio : nullptr; };
    s->speech = [this]() -> std::shared_ptr<DictationSpeechService> { return hasSpeech ? speech : nullptr; };
    s->resetLLMIdleTimer = [this] { ++idleResets; };
    state->setDictationServices(s);
    state->textInjector = std::make_shared<TextInjector>(clipboard, synth, clock);
    synth.onPost = [this](KeyChord c) {
      if (c == KeyChord::paste) typed.append(clipboard.fetchText());
    };
    state->setMicrophonePermission(PermissionState::granted);
    state->setAccessibilityPermission(PermissionState::granted);
    state->setIsModelDownloaded(true);
    apps.frontmost.name = QStringLiteral("Editor");
    apps.frontmost.bundleId = QStringLiteral("org.example.Editor");
  }

  // Runs the event loop and moves the clock in steps until nothing is due.
  void settle(std::int64_t ms = 2000, std::int64_t step = 10) {
    for (std::int64_t t = 0; t < ms; t += step) {
      test::drainEvents();
      clock.advance(step);
    }
    test::drainEvents();
  }
  void start(const char* trigger = "ctrl_space") {
    detach(state->startRecording(QString::fromUtf8(trigger)));
    test::drainEvents();
  }
  void stop() {
    detach(state->stopRecording());
    test::drainEvents();
  }
  K kind() const { return state->recordingState().kind; }
  int eventCount(const QString& name) const {
    int n = 0;
    for (const auto& e : analytics.events) n += e.name == name;
    return n;
  }
};

TEST_F(FlowFixture, HoldSpeakReleaseTypesTheTextKeepsTheClipboardAndRecordsTheTake) {
  clipboard.contents = MemoryClipboard::textContents(QStringLiteral("earlier"));
  start();
  ASSERT_EQ(kind(), K::recording);
  EXPECT_EQ(state->targetAppBundleId(), QStringLiteral("org.example.Editor"));
  EXPECT_EQ(eventCount(QStringLiteral("recording_started")), 1);
  clock.advance(2000);
  state->audioBuffer.assign(32000, 0.1f);
  stop();
  settle();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_EQ(typed, QStringList{QStringLiteral("hello world")});
  EXPECT_EQ(clipboard.contents.text(), QStringLiteral("earlier"));
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("injected:11/2")));
  ASSERT_EQ(records.entries.size(), 1u);
  EXPECT_EQ(records.entries[0].text, QStringLiteral("hello world"));
  EXPECT_EQ(records.entries[0].rawText, QStringLiteral("hello world"));
  EXPECT_EQ(records.entries[0].appBundleId, QStringLiteral("org.example.Editor"));
  EXPECT_EQ(records.usage, 1);
  EXPECT_EQ(idleResets, 1);
  EXPECT_EQ(overlay.last(), QStringLiteral("hide"));
  EXPECT_EQ(eventCount(QStringLiteral("recording_completed")), 1);
  EXPECT_EQ(eventCount(QStringLiteral("first_recording_completed")), 1);
}

TEST_F(FlowFixture, StartRefusalsAndFailures) {
  struct Case {
    const char* name;
    std::function<void(FlowFixture&)> arrange;
    RecordingState expected;
    QString analyticsCall;
  };
  const Case cases[] = {
      {"meeting recording running", [](FlowFixture& f) { f.state->setIsContinuousRecording(true); },
       RecordingState::idle(), "orphan:continuous_active/idle"},
      {"busy for 10 s",
       [](FlowFixture& f) {
         f.state->setRecordingState(RecordingState::transcribing());
         f.state->recordingStartTime = f.clock.now().addSecs(-10);
       },
       RecordingState::transcribing(), "orphan:state_not_idle/transcribing"},
      {"busy for exactly 30 s",
       [](FlowFixture& f) {
         f.state->setRecordingState(RecordingState::transcribing());
         f.state->recordingStartTime = f.clock.now().addSecs(-30);
       },
       RecordingState::transcribing(), "orphan:state_not_idle/transcribing"},
      {"error with no start time", [](FlowFixture& f) { f.state->setRecordingState(RecordingState::error("x")); },
       RecordingState::error("x"), "orphan:state_not_idle/error(\"x\")"},
      {"microphone unknown", [](FlowFixture& f) { f.state->setMicrophonePermission(PermissionState::unknown); },
       RecordingState::error("Microphone permission required"), "failed:Microphone permission required/idle"},
      {"no key synthesis", [](FlowFixture& f) { f.synth.available = false; },
       RecordingState::error("Accessibility permission required"), "failed:Accessibility permission required/idle"},
      {"model at 0.4 %",
       [](FlowFixture& f) {
         f.state->setIsModelDownloaded(false);
         f.state->setModelDownloadProgress(0.004);
       },
       RecordingState::error("Speech model is still installing"), "failed:Speech model is still installing/idle"},
      {"model at 42.7 %",
       [](FlowFixture& f) {
         f.state->setIsModelDownloaded(false);
         f.state->setModelDownloadProgress(0.427);
       },
       RecordingState::error("Speech model is still installing (42%)"),
       "failed:Speech model is still installing (42%)/idle"},
      {"no audio capture", [](FlowFixture& f) { f.hasAudio = false; },
       RecordingState::error("Failed to start recording: Audio capture failed"),
       "failed:Audio capture failed/starting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlowFixture* f = this;
    f->state->setIsContinuousRecording(false);
    f->state->setRecordingState(RecordingState::idle());
    f->state->recordingStartTime.reset();
    f->state->setMicrophonePermission(PermissionState::granted);
    f->state->setIsModelDownloaded(true);
    f->synth.available = true;
    f->hasAudio = true;
    f->dictAnalytics.calls.clear();
    c.arrange(*f);
    start();
    EXPECT_EQ(state->recordingState(), c.expected);
    EXPECT_TRUE(dictAnalytics.has(c.analyticsCall)) << dictAnalytics.calls.join(QLatin1Char(',')).toStdString();
  }
  EXPECT_EQ(state->accessibilityPermission(), PermissionState::denied);
}

TEST_F(FlowFixture, AStuckTakeIsResetAndItsLateStopCannotTouchTheNextTake) {
  speech->transcribeGate.closed = true;
  start();
  stop();  // the first take hangs in its transcription
  ASSERT_EQ(kind(), K::transcribing);
  clock.advance(31000);
  overlay.calls.clear();
  start();  // more than 30 s: reset and a new take
  EXPECT_EQ(kind(), K::recording);
  EXPECT_EQ(overlay.calls.first(), QStringLiteral("hide"));
  speech->transcribeGate.releaseAll();  // the old take's transcription returns now
  settle();
  EXPECT_EQ(kind(), K::recording) << "the old stop left the new take alone";
  EXPECT_TRUE(typed.isEmpty());
}

TEST_F(FlowFixture, EscapeWhileTranscribingCancelsTheTakeForGood) {
  speech->transcribeGate.closed = true;
  start();
  clock.advance(1500);
  stop();
  ASSERT_EQ(kind(), K::transcribing);
  detach(state->escapePressed());
  test::drainEvents();
  EXPECT_EQ(kind(), K::cancelled);
  EXPECT_TRUE(state->finalTranscription().isEmpty());
  EXPECT_EQ(overlay.last(), QStringLiteral("show"));
  ASSERT_EQ(eventCount(QStringLiteral("recording_cancelled")), 1);
  EXPECT_DOUBLE_EQ(analytics.events.back().properties.value(QStringLiteral("duration_before_cancel")).toDouble(), 1.5);
  speech->transcribeGate.releaseAll();  // the engine answers after the cancel
  test::drainEvents();
  clock.advance(899);
  test::drainEvents();
  EXPECT_EQ(kind(), K::cancelled);
  clock.advance(1);
  test::drainEvents();
  EXPECT_EQ(kind(), K::idle);
  settle();
  EXPECT_TRUE(typed.isEmpty()) << "nothing of a cancelled take is typed";
  EXPECT_TRUE(records.entries.empty());
  EXPECT_EQ(idleResets, 1) << "the idle timer still restarts";
}

TEST_F(FlowFixture, EscapeAndReleaseWithinTheResetDelayEndsAtOnce) {
  start();
  detach(state->escapePressed());
  test::drainEvents();
  ASSERT_EQ(kind(), K::cancelled);
  start();  // within 0.9 s: refused as not idle
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:state_not_idle/cancelled")));
  stop();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_FALSE(state->recordingOverlayResetTask().isPresent());
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:stop_in_cancelled_state/cancelled")));
  settle(1000);
  EXPECT_EQ(kind(), K::idle);
}

TEST_F(FlowFixture, StopGuards) {
  stop();
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:stop_in_idle_state/idle")));
  state->setRecordingState(RecordingState::error(QStringLiteral("boom")));
  stop();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:stop_in_error_state/error")));
  speech->transcribeGate.closed = true;
  start();
  stop();
  stop();
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:double_stop_while_processing/transcribing")));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("stopRecording ignored — already processing (transcribing)")));
  speech->transcribeGate.releaseAll();
  settle();
  EXPECT_EQ(typed.size(), 1);
}

TEST_F(FlowFixture, WaitsAtMostFifteenSecondsForTheFinalModel) {
  speech->finalStillLoading = true;
  start();
  const std::int64_t t0 = clock.monotonicMs();
  stop();
  settle(20000, 100);
  EXPECT_GE(speech->loadingChecks, 31);
  EXPECT_TRUE(log.lines().contains(QStringLiteral("Distil ready: false")));
  EXPECT_EQ(speech->transcribeCalls, 1);
  EXPECT_EQ(typed.size(), 1);
  ASSERT_FALSE(records.entries.empty());
  EXPECT_GE(records.entries[0].timestamp.toMSecsSinceEpoch() -
                clock.now().addMSecs(t0 - clock.monotonicMs()).toMSecsSinceEpoch(),
            15000);
}

TEST_F(FlowFixture, EmptyAndMissingTranscripts) {
  speech->result = QStringLiteral("  \n ");
  start();
  state->audioBuffer.assign(32000, 0.f);
  clock.advance(2000);
  stop();
  settle();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_TRUE(typed.isEmpty());
  EXPECT_TRUE(records.entries.empty());
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("empty:2")));
  EXPECT_EQ(eventCount(QStringLiteral("recording_silent")), 1);
  EXPECT_EQ(idleResets, 1);

  hasSpeech = false;
  start();
  stop();
  settle();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("orphan:transcription_engine_nil/transcribing")));
  EXPECT_EQ(eventCount(QStringLiteral("recording_completed")), 1) << "no analytics without a transcript";
}

TEST_F(FlowFixture, AFailedInjectionIsReportedAsFailedButTheTextIsKept) {
  synth.failNextPosts = 2;
  start();
  stop();
  settle();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_TRUE(typed.isEmpty());
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral(
      "injectionFailed:Failed to simulate paste command. The target application may not support paste operations.")));
  EXPECT_FALSE(dictAnalytics.calls.join(',').contains(QStringLiteral("injected:")));
  ASSERT_EQ(records.entries.size(), 1u);
  EXPECT_EQ(records.usage, 1);
  start();  // the next press works
  EXPECT_EQ(kind(), K::recording);
}

TEST_F(FlowFixture, MissingAccessibilityAtTheEndKeepsTheEntryAndEndsNormally) {
  start();
  state->setAccessibilityPermission(PermissionState::denied);
  stop();
  settle();
  EXPECT_EQ(kind(), K::idle);
  EXPECT_TRUE(typed.isEmpty());
  EXPECT_TRUE(dictAnalytics.has(QStringLiteral("injectionFailed:Accessibility permission not granted")));
  EXPECT_EQ(records.entries.size(), 1u);
  EXPECT_EQ(idleResets, 1);
}

TEST_F(FlowFixture, AHeldBackMeetingPromptComesBackAfterTheTake) {
  app::MeetingPrompt prompt{app::MeetingPrompt::EndingConfirm{}};
  prompt.value = app::MeetingPrompt::Approaching{QStringLiteral("e1"), QStringLiteral("Standup"), clock.now(), {}};
  state->setMeetingPrompt(prompt);
  start();
  EXPECT_FALSE(state->meetingPrompt().has_value());
  stop();
  settle();
  EXPECT_EQ(state->meetingPrompt(), prompt);
  EXPECT_EQ(overlay.last(), QStringLiteral("show"));

  const app::MeetingPrompt appPrompt{app::MeetingPrompt::AppActive{QStringLiteral("Call"), QStringLiteral("x"), {}}};
  state->setMeetingPrompt(appPrompt);
  start();
  stop();
  settle();
  EXPECT_FALSE(state->meetingPrompt().has_value()) << "a meeting application's prompt never comes back";
}

TEST_F(FlowFixture, KeysDriveTheTake) {
  state->setupPushToTalkKeys();
  test::drainEvents();
  keys.keyDown(mac_key::kSpace, key_flag::kControl);
  test::drainEvents();
  EXPECT_EQ(kind(), K::recording);
  keys.keyUp(mac_key::kSpace, 0);  // Control released first
  settle();
  EXPECT_EQ(typed, QStringList{QStringLiteral("hello world")});
}

}  // namespace
}  // namespace qv
