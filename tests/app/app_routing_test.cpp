#include "app/audio_capture_adapter.h"
#include "app/library_adapters.h"
#include "app_fixture.h"
#include "base/notification_center.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/fixed_machine_id.h"

#include <QTemporaryDir>
#include "event_loop.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <thread>

namespace qv::app_routing_test {
namespace {

using test::AppFixture;

struct Routing : ::testing::Test {
  AppFixture f;
  std::unique_ptr<AppState> state = f.makeState();
  std::shared_ptr<fakes::FakeMicrophoneCapture> mic = std::make_shared<fakes::FakeMicrophoneCapture>();
  std::shared_ptr<fakes::FakeSpeechPreview> engine = std::make_shared<fakes::FakeSpeechPreview>();

  void SetUp() override {
    state->audioCaptureManager = mic;
    state->transcriptionEngine = engine;
    state->installAudioHandlers();
    state->installPreviewHandler();
  }
};

TEST_F(Routing, TakeSamplesReachThePreview) {
  engine->previews = {QStringLiteral("  \n"), QStringLiteral("hello"), QStringLiteral("hello world")};
  state->setRecordingState(RecordingState::recording());
  state->recordingStartTime = f.clock.now();
  f.clock.advance(250);
  QSignalSpy levelSpy(state.get(), SIGNAL(audioLevelChanged()));
  mic->level(0.25f);
  mic->level(0.25f);
  mic->deliver({1, 2});
  mic->deliver({3});
  mic->deliver({4, 5});
  test::drainEvents();

  EXPECT_EQ(state->audioBuffer, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(engine->received.size(), 3u);
  EXPECT_EQ(state->partialTranscription(), "hello world");
  EXPECT_FLOAT_EQ(state->audioLevel(), 0.25f);
  EXPECT_EQ(levelSpy.count(), 1);  // the repeated level notified nobody
  // Only the first preview with a letter counts, once per take.
  const auto firstWord = f.analytics.named("time_to_first_word");
  ASSERT_EQ(firstWord.size(), 1u);
  EXPECT_EQ(firstWord[0].properties.value("latency_ms").toLongLong(), 250);
  EXPECT_EQ(firstWord[0].properties.value("model").toString(), "distil-large-v3");
  EXPECT_TRUE(f.meetingRecorder->appended.empty());
}

TEST_F(Routing, MeetingRecordingTakesTheMicrophoneAlone) {
  state->setIsContinuousRecording(true);
  state->setRecordingState(RecordingState::recording());
  state->setPartialTranscription("before");
  mic->deliver({1, 2});
  mic->deliver({3});
  test::drainEvents();
  EXPECT_EQ(f.meetingRecorder->appended, (std::vector<std::vector<float>>{{1, 2}, {3}}));
  EXPECT_TRUE(state->audioBuffer.empty());
  EXPECT_TRUE(engine->received.empty());
  EXPECT_EQ(state->partialTranscription(), "before");
}

TEST_F(Routing, NoPreviewOutsideRecording) {
  state->setRecordingState(RecordingState::transcribing());
  mic->deliver({1});
  state->setRecordingState(RecordingState::recording());
  state->transcriptionEngine.reset();
  mic->deliver({2});
  test::drainEvents();
  EXPECT_EQ(state->audioBuffer, (std::vector<float>{1, 2}));
  EXPECT_TRUE(engine->received.empty());
}

TEST_F(Routing, BufferKeepsMicrophoneOrderWhileThePreviewWaits) {
  engine->holdAnswers = true;
  engine->previews = {std::nullopt, QStringLiteral("hi")};
  state->setRecordingState(RecordingState::recording());
  mic->deliver({1});
  mic->deliver({2});
  test::drainEvents();
  EXPECT_EQ(state->audioBuffer, (std::vector<float>{1, 2}));
  ASSERT_EQ(engine->waitingCount(), 2u);
  engine->release();  // no preview: text unchanged
  EXPECT_TRUE(state->partialTranscription().isEmpty());
  engine->release();
  EXPECT_EQ(state->partialTranscription(), "hi");
  // No start time: the first word is tracked without an event.
  EXPECT_TRUE(state->hasTrackedFirstWord);
  EXPECT_TRUE(f.analytics.named("time_to_first_word").empty());
}

TEST_F(Routing, APreviewAnsweredAfterTheTakeStoppedIsNotShown) {
  engine->holdAnswers = true;
  engine->previews = {QStringLiteral("stale")};
  state->setRecordingState(RecordingState::recording());
  mic->deliver({1});
  test::drainEvents();
  ASSERT_EQ(engine->waitingCount(), 1u);
  state->setRecordingState(RecordingState::transcribing());  // the key was released
  state->setPartialTranscription(QStringLiteral("cleaning up"));
  engine->release();
  test::drainEvents();
  EXPECT_EQ(state->partialTranscription(), "cleaning up");
  EXPECT_FALSE(state->hasTrackedFirstWord);
}

TEST_F(Routing, PreviewTextFromTheEngineThread) {
  state->setRecordingState(RecordingState::recording());
  std::thread decoder([this] { engine->onPreviewText(QStringLiteral("from the decoder")); });
  decoder.join();
  EXPECT_TRUE(state->partialTranscription().isEmpty());  // only on the main thread, later
  test::drainEvents();
  EXPECT_EQ(state->partialTranscription(), "from the decoder");

  // Running text of a decode that outlived the take is not shown.
  std::thread late([this] { engine->onPreviewText(QStringLiteral("stale")); });
  late.join();
  state->setRecordingState(RecordingState::transcribing());
  test::drainEvents();
  EXPECT_EQ(state->partialTranscription(), "from the decoder");

  // Handlers outlive the state harmlessly.
  state.reset();
  mic->deliver({1});
  mic->level(1);
  engine->onPreviewText(QStringLiteral("late"));
  test::drainEvents();
}

TEST(LandedAudio, RealMicrophoneManagerPlugsIn) {
  AppFixture f;
  auto state = f.makeState();
  FakeAudioInput input(f.clock);
  auto manager = std::make_shared<AudioCaptureManager>(input, f.clock);
  state->audioCaptureManager = std::make_shared<AudioCaptureManagerAdapter>(manager);
  state->installAudioHandlers();
  ASSERT_TRUE(manager->onAudioBuffer && manager->onAudioLevel);
  manager->onAudioBuffer({0.5f, 0.25f});
  manager->onAudioLevel(0.75f);
  test::drainEvents();
  EXPECT_EQ(state->audioBuffer, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_FLOAT_EQ(state->audioLevel(), 0.75f);
}

QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))); }
QString id(int n) { return uuid(n).toString(QUuid::WithoutBraces); }
app::Transcript segment(int n, std::optional<int> session = std::nullopt) {
  app::Transcript t;
  t.id = uuid(n);
  if (session) t.sessionId = uuid(*session);
  return t;
}
app::RecordingSession session(int n, std::vector<app::Transcript> segments) {
  return app::RecordingSession(uuid(n), std::move(segments), QDateTime::currentDateTimeUtc());
}

TEST(LibraryHooks, SavesAndDeletesReachSearchAndSyncOncePerChange) {
  AppFixture f;
  auto state = f.makeState();
  f.store->sessions = {session(10, {segment(1, 10), segment(2, 10)}), session(3, {})};
  state->installLibraryHooks();
  state->installLibraryHooks();  // once only

  f.store->save(segment(1, 10));  // segment of a known recording
  f.store->save(segment(3));  // no session id: its own id is the key
  f.store->save(segment(4, 99));  // its recording is not cached
  EXPECT_TRUE(f.search->calls.isEmpty());  // the work runs after the store's change
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"index:" + id(1), "save", "index:" + id(3), "save", "index:" + id(4), "save"}));
  EXPECT_EQ(f.sync->calls, QStringList({"session:" + id(1) + ":" + id(10) + ":/library/Audio",
                                        "session:" + id(3) + ":" + id(3) + ":/library/Audio",
                                        "session:" + id(4) + ":none:/library/Audio"}));

  f.search->calls.clear();
  f.sync->calls.clear();
  f.store->removeSession(f.store->sessions[0]);
  app::DictationEntry entry;
  entry.id = uuid(7);
  f.history->save(entry);
  test::drainEvents();
  EXPECT_EQ(f.sync->calls, QStringList({"deleteSession:" + id(10), "deleteSegment:" + id(1),
                                        "deleteSegment:" + id(2), "dictation:" + id(7)}));
  EXPECT_EQ(f.search->calls, QStringList({"remove:" + id(1), "remove:" + id(2)}));
}

TEST(LibraryHooks, ANewStoreIsHookedAndTheOldOneIsNot) {
  AppFixture f;
  auto state = f.makeState();
  state->installLibraryHooks();
  auto old = f.store;
  auto replacement = std::make_shared<fakes::FakeTranscriptLibrary>();
  replacement->audioFolder = "/new/Audio";
  state->setTranscriptStore(replacement);
  old->save(segment(1));
  replacement->save(segment(2));
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"index:" + id(2), "save"}));
  EXPECT_EQ(f.sync->calls, QStringList({"session:" + id(2) + ":none:/new/Audio"}));
}

TEST(LibraryHooks, SearchWarmupBackfillsAndClearsItsTask) {
  AppFixture f;
  auto state = f.makeState();
  state->startSearchWarmup({segment(1), segment(2)});
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"backfill:2"}));
  EXPECT_FALSE(state->searchWarmupTask.hasTask());
}

// The search manager is made off the main thread and may join after set-up: what the
// library asked of it meanwhile is replayed in order, then set-up's backfill runs.
TEST(LibraryHooks, SearchArrivingAfterSetupGetsTheWaitingRequestsAndTheBackfill) {
  AppFixture f;
  auto state = f.makeState();
  state->setSearchManager(nullptr);
  state->installLibraryHooks();
  f.store->stored = {segment(1), segment(2)};
  state->startSearchWarmup(f.store->transcripts());  // as set-up does
  f.store->stored.push_back(segment(3));
  f.store->save(segment(3));
  f.store->stored.erase(f.store->stored.begin());
  f.store->remove(segment(1));
  test::drainEvents();
  EXPECT_EQ(f.sync->calls, QStringList({"session:" + id(3) + ":none:/library/Audio", "deleteSegment:" + id(1)}));
  EXPECT_TRUE(f.search->calls.isEmpty());

  state->setSearchManager(f.search);
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"index:" + id(3), "save", "remove:" + id(1), "backfill:2"}));
  // The backfill reads each transcript from the store when it reaches it.
  ASSERT_TRUE(f.search->backfillReader);
  EXPECT_EQ(f.search->backfillReader(uuid(3)).value().id, uuid(3));
  EXPECT_FALSE(f.search->backfillReader(uuid(1)).has_value());

  f.search->calls.clear();
  f.store->save(segment(4));
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"index:" + id(4), "save"}));
}

// Deleting all data before search has arrived: the waiting requests are dropped, and the
// index file (which still holds the text) is cleared once search arrives.
TEST(LibraryHooks, DeleteAllBeforeSearchArrivesClearsItOnArrival) {
  AppFixture f;
  auto state = f.makeState();
  state->setSearchManager(nullptr);
  state->installLibraryHooks();
  f.store->save(segment(1));
  test::drainEvents();
  test::waitFor(state->deleteAllUserData());
  f.store->save(segment(2));
  test::drainEvents();
  state->setSearchManager(f.search);
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"clearAll", "index:" + id(2), "save"}));
}

TEST(LibraryHooks, RealStoreAndHistoryPlugIn) {
  AppFixture f;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FixedMachineId machineId;
  const StorageCryptoContext crypto{QStringLiteral("test label"), &machineId};
  TranscriptStoreOptions options;
  options.localBase = dir.filePath("library");
  auto store = std::make_shared<TranscriptStore>(f.clock, f.settings, crypto, options);
  auto history = std::make_shared<DictationHistory>(f.settings, crypto, f.clock, dir.filePath("history"));
  f.historyService = std::make_shared<DictationHistoryAdapter>(history);
  auto state = f.makeState();
  state->setTranscriptStore(std::make_shared<TranscriptStoreAdapter>(store));
  state->installLibraryHooks();
  ASSERT_TRUE(store->onTranscriptSaved && store->onTranscriptDeleted && store->onSessionDeleted);
  ASSERT_TRUE(history->onEntrySaved);
  store->onTranscriptSaved(segment(5));
  app::DictationEntry entry;
  entry.id = uuid(8);
  entry.text = "hello";
  history->add(entry);
  test::drainEvents();
  EXPECT_EQ(f.search->calls, QStringList({"index:" + id(5), "save"}));
  EXPECT_EQ(f.sync->calls, QStringList({"session:" + id(5) + ":none:" + store->audioDirectory(), "dictation:" + id(8)}));
}

TEST(ShortcutActions, MeetingShortcutToggles) {
  AppFixture f;
  auto state = f.makeState();
  f.meetingControl->setRecording = [&](bool on) { state->setIsContinuousRecording(on); };
  state->setIsContinuousRecording(true);
  state->toggleContinuousRecordingFromShortcut();
  test::drainEvents();
  EXPECT_EQ(f.meetingControl->calls, QStringList({"stop"}));
  state->toggleContinuousRecordingFromShortcut();
  test::drainEvents();
  EXPECT_EQ(f.meetingControl->calls, QStringList({"stop", "start:shortcut"}));
}

TEST(ShortcutActions, LibraryShortcutShowsTheAppAndOpensTheLibrary) {
  AppFixture f;
  auto state = f.makeState();
  QObject context;
  NotificationCenter::shared().addObserver(notifications::kOpenLibrary, &context,
                                           [&](const QVariantMap&) { f.windows.calls.append("posted"); });
  state->openLibraryFromShortcut();
  test::drainEvents();
  EXPECT_EQ(f.windows.calls, QStringList({"regular", "posted", "activate"}));
}

TEST(LearnedWords, AddedOnceIgnoringCase) {
  AppFixture f;
  auto state = f.makeState();
  state->installLibraryHooks();
  QSignalSpy spy(state.get(), SIGNAL(userDictionaryChanged()));
  f.learner->learn("Kubernetes");
  EXPECT_EQ(state->userDictionary(), QStringList({"Kubernetes"}));
  EXPECT_EQ(f.log.lines(), QStringList({"AutoLearn: added 'Kubernetes' to custom dictionary (1 total)"}));
  f.learner->learn("KUBERNETES");
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(f.log.lines().size(), 1);
  f.learner->learn("Kubernetes.");  // punctuation makes another word
  EXPECT_EQ(state->userDictionary(), QStringList({"Kubernetes", "Kubernetes."}));
  const auto stored = f.settings.arrayValue(settings_keys::kUserDictionary);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
}

TEST(CaptureStatus, SystemAudioStates) {
  using S = app::SystemAudioCaptureState;
  const QString tap = QStringLiteral("Could not create audio tap (status=-10875)");
  const QString device = QStringLiteral("Could not start audio device (status=1)");
  const struct {
    S in;
    MeetingAudioCaptureStatus out;
  } rows[] = {
      {S::of(S::Kind::idle), MeetingAudioCaptureStatus::micOnly("System audio is not active")},
      {S::of(S::Kind::starting), MeetingAudioCaptureStatus::systemAudioStarting()},
      {S::of(S::Kind::capturing), MeetingAudioCaptureStatus::micAndSystem()},
      {S::of(S::Kind::stopping), MeetingAudioCaptureStatus::micOnly("System audio is stopping")},
      {S::failedWith(tap), MeetingAudioCaptureStatus::systemAudioPermissionNeeded(tap)},
      {S::failedWith("AUDIO TAP refused"),
       MeetingAudioCaptureStatus::systemAudioPermissionNeeded("AUDIO TAP refused")},
      {S::failedWith(device), MeetingAudioCaptureStatus::micOnly(device)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in.message.toStdString() + " kind " + std::to_string(int(r.in.kind)));
    EXPECT_EQ(AppState::systemAudioStatusText(r.in), r.out);
  }
}

TEST(CaptureStatus, SetupWindowToFront) {
  fakes::FakeAppWindows windows;
  testing::internal::CaptureStdout();
  bringSetupWindowToFront(windows);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quorvel: Accessibility granted, bringing app to front\n");
  EXPECT_EQ(windows.calls, QStringList({"activate", "front:Quorvel Setup"}));
}

}  // namespace
}  // namespace qv::app_routing_test
