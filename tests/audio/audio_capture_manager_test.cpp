#include "audio/audio_capture_manager.h"
#include "base/notification_center.h"
#include "event_loop.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace qv;
using qv::test::drainEvents;
using Kind = AudioCaptureState::Kind;
using Code = AudioCaptureError::Code;

namespace {

constexpr AudioDevice kMic = AudioDevice::DefaultSource;

std::vector<float> sine(int rateHz, int channels, int frames, float amplitude = 0.5f) {
  std::vector<float> s(std::size_t(frames) * channels);
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s[std::size_t(f) * channels + c] = amplitude * std::sin(2 * M_PI * 440.0 * f / rateHz);
  return s;
}

AudioInputError inputError(AudioInputErrorKind kind, QString message = QStringLiteral("Input/Output error")) {
  return {kind, 7, std::move(message)};
}

class MicrophoneCapture : public ::testing::Test {
protected:
  MicrophoneCapture() {
    manager.onStateChange = [this](const AudioCaptureState& s) { states.push_back(s.kind); };
    manager.onAudioBuffer = [this](const std::vector<float>& c) { chunks.push_back(c); };
    manager.onAudioLevel = [this](float l) { levels.push_back(l); };
    observer = NotificationCenter::shared().addObserver(notifications::kAudioCaptureStateChanged, &context,
                                                        [this](const QVariantMap& info) {
                                                          notified.push_back(info.value("state").value<AudioCaptureState>());
                                                          notifiedKeys.push_back(info.keys());
                                                        });
  }
  ~MicrophoneCapture() override { NotificationCenter::shared().removeObserver(observer); }

  // Runs a start to its end, moving the clock in small steps.
  bool start(std::int64_t maxMs = 10000) {
    auto task = manager.startCapture();
    return finish(task, maxMs);
  }
  template <class T>
  T finish(QCoro::Task<T>& task, std::int64_t maxMs = 10000) {
    drainEvents();
    for (std::int64_t t = 0; !task.isReady() && t < maxMs; t += 10) {
      clock.advance(10);
      drainEvents();
    }
    return qv::test::waitFor(task);
  }
  void stop() {
    auto task = manager.stopCapture();
    drainEvents();
    qv::test::waitFor(task);
  }
  void advance(std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += 10) {
      clock.advance(10);
      drainEvents();
    }
  }

  ManualClock clock;
  FakeAudioInput input{clock};
  QStringList lines;
  AudioCaptureManager manager{input, clock, [this](const QString& l) { lines << l; }};
  std::vector<Kind> states;
  std::vector<AudioCaptureState> notified;
  std::vector<QStringList> notifiedKeys;
  std::vector<std::vector<float>> chunks;
  std::vector<float> levels;
  QObject context;
  NotificationCenter::ObserverId observer = 0;
};

}  // namespace

TEST_F(MicrophoneCapture, StartsAsksForSixteenKilohertzMonoAndDeliversChunksWithLevels) {
  ASSERT_TRUE(start());
  EXPECT_EQ(states, (std::vector<Kind>{Kind::initializing, Kind::starting, Kind::capturing}));
  ASSERT_EQ(notified.size(), 3u);
  EXPECT_EQ(notified.back(), AudioCaptureState::of(Kind::capturing));
  EXPECT_EQ(notifiedKeys.back(), QStringList{"state"});
  EXPECT_EQ(input.lastPreferredFormat(), (AudioStreamFormat{16000, 1}));
  EXPECT_EQ(input.lastFragmentMs(), 50);
  EXPECT_EQ(input.openStreamCount(kMic), 1);

  // The fake grants the device's 48 kHz: one second in 50 ms fragments.
  input.play(kMic, sine(48000, 1, 48000), 2400);
  advance(1000);
  ASSERT_EQ(chunks.size(), 20u);
  std::size_t total = 0;
  for (const auto& c : chunks) {
    EXPECT_LE(c.size(), 800u + 16);
    total += c.size();
  }
  EXPECT_NEAR(double(total), 16000.0, 200.0);
  ASSERT_EQ(levels.size(), chunks.size());
  EXPECT_GT(levels.back(), 0.7f);  // 0.5 amplitude sine: about -9 dBFS
  EXPECT_FLOAT_EQ(manager.currentAudioLevel(), levels.back());
}

TEST_F(MicrophoneCapture, StartWhileCapturingReturnsAtOnce) {
  ASSERT_TRUE(start());
  states.clear();
  auto task = manager.startCapture();
  ASSERT_TRUE(task.isReady());
  EXPECT_TRUE(qv::test::waitFor(task));
  EXPECT_TRUE(states.empty());
  EXPECT_EQ(input.openCallCount(), 1);
}

TEST_F(MicrophoneCapture, WithoutPermissionReportsAndCreatesNothing) {
  input.setMicrophoneAccessAllowed(false);
  EXPECT_FALSE(start());
  EXPECT_EQ(manager.state(), AudioCaptureState::failed(AudioCaptureError::make(Code::permissionDenied)));
  EXPECT_EQ(manager.lastError(), AudioCaptureError::make(Code::permissionDenied));
  EXPECT_EQ(lines, (QStringList{"AudioCaptureManager Error: Microphone permission denied",
                                "Recovery suggestion: Open Settings > Privacy > Microphone and enable Quorvel."}));
  EXPECT_EQ(input.findCallCount(), 0);
}

struct StartCase {
  const char* name;
  std::vector<std::optional<AudioInputError>> opens;  // one per attempt; empty optional = success
  std::optional<AudioInputError> findFailure;
  bool ok;
  std::optional<AudioCaptureError> error;
  QStringList retryLines;
  int recoveringPasses;
};

TEST_F(MicrophoneCapture, AttemptsRetriesAndTheirLines) {
  const auto busy = inputError(AudioInputErrorKind::StreamStart, "Device or resource busy");
  const StartCase cases[] = {
      {"three failed starts give up with tooManyRetries",
       {busy, busy, busy},
       {},
       false,
       AudioCaptureError::tooManyRetries(3),
       {"Quorvel: Capture failed (attempt 1/3), retrying in 0.5s...",
        "Quorvel: Capture failed (attempt 2/3), retrying in 0.5s..."},
       2},
      {"a failure then a start succeeds",
       {busy, std::nullopt},
       {},
       true,
       {},
       {"Quorvel: Capture failed (attempt 1/3), retrying in 0.5s..."},
       1},
      {"a lost server is an engine start failure",
       {inputError(AudioInputErrorKind::NoServer, "Connection refused"), std::nullopt},
       {},
       true,
       {},
       {"Quorvel: Capture failed (attempt 1/3), retrying in 0.5s..."},
       1},
      {"no default source is not retried",
       {},
       inputError(AudioInputErrorKind::NoDevice, "No such entity"),
       false,
       AudioCaptureError::make(Code::noInputDevice),
       {},
       0},
      {"a refusal by the server is a permission error",
       {inputError(AudioInputErrorKind::AccessDenied, "Access denied")},
       {},
       false,
       AudioCaptureError::make(Code::permissionDenied),
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clk;
    FakeAudioInput in(clk);
    QStringList out;
    std::vector<Kind> seen;
    AudioCaptureManager m(in, clk, [&](const QString& l) { out << l; });
    m.onStateChange = [&](const AudioCaptureState& s) { seen.push_back(s.kind); };
    for (const auto& o : c.opens) in.scriptOpen({o, 0, {}});
    if (c.findFailure) in.failNextFind(kMic, *c.findFailure);
    auto task = m.startCapture();
    drainEvents();
    for (int i = 0; i < 200 && !task.isReady(); ++i) {
      clk.advance(10);
      drainEvents();
    }
    EXPECT_EQ(qv::test::waitFor(task), c.ok);
    EXPECT_EQ(in.openStreamCount(kMic), c.ok ? 1 : 0);
    QStringList retries;
    for (const auto& l : out)
      if (l.startsWith("Quorvel: Capture failed")) retries << l;
    EXPECT_EQ(retries, c.retryLines);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), Kind::recovering), c.recoveringPasses);
    if (c.error) {
      EXPECT_EQ(m.state(), AudioCaptureState::failed(*c.error));
      EXPECT_TRUE(out.contains("AudioCaptureManager Error: " + c.error->description()));
    } else {
      EXPECT_TRUE(m.state().is(Kind::capturing));
    }
  }
  EXPECT_EQ(AudioCaptureError::tooManyRetries(3).description(), "Failed after 3 retry attempts");
}

TEST_F(MicrophoneCapture, TheFiveSecondLimitCoversAllAttemptsAndLeavesNoStream) {
  // Each attempt takes 2.2 s to fail: the limit passes during the second pause.
  const auto slowFailure = inputError(AudioInputErrorKind::StreamStart, "Timed out");
  for (int i = 0; i < 3; ++i) input.scriptOpen({slowFailure, 2200, {}});
  auto task = manager.startCapture();
  drainEvents();
  advance(4990);
  EXPECT_FALSE(task.isReady());
  advance(20);
  ASSERT_TRUE(task.isReady());
  EXPECT_FALSE(qv::test::waitFor(task));
  EXPECT_EQ(manager.state(), AudioCaptureState::failed(AudioCaptureError::make(Code::timeout)));
  EXPECT_EQ(lines.filter("retrying").size(), 2);
  EXPECT_TRUE(lines.contains("AudioCaptureManager Error: Audio capture timed out"));
  EXPECT_EQ(input.openCallCount(), 2);
  EXPECT_EQ(clock.pendingCount(), 0u) << "no sleep of the start may outlive it";
}

TEST_F(MicrophoneCapture, AStreamStillOpeningWhenTheLimitPassesIsCancelled) {
  input.scriptOpen({std::nullopt, 8000, {}});
  auto task = manager.startCapture();
  drainEvents();
  advance(5010);
  ASSERT_TRUE(task.isReady());
  EXPECT_FALSE(qv::test::waitFor(task));
  EXPECT_TRUE(manager.state().is(Kind::error));
  EXPECT_EQ(input.pendingRequestCount(), 0);
  advance(4000);  // the cancelled open never completes
  EXPECT_EQ(input.openStreamCount(kMic), 0);
  EXPECT_FALSE(manager.isStreamOpen());
}

TEST_F(MicrophoneCapture, ConversionErrorsCountUntilAChunkIsDelivered) {
  input.scriptOpen({std::nullopt, 0, AudioStreamFormat{48000, 2}});
  ASSERT_TRUE(start());
  const std::vector<float> torn(7, 0.1f);  // not whole stereo frames
  auto sendTorn = [&](int n) {
    for (int i = 0; i < n; ++i) input.deliver(kMic, torn);
    drainEvents();
  };
  sendTorn(2);
  input.deliver(kMic, sine(48000, 2, 2400));
  drainEvents();
  sendTorn(3);
  EXPECT_EQ(lines.filter("Quorvel: Conversion error").join('|'),
            "Quorvel: Conversion error (retry 1/3)|Quorvel: Conversion error (retry 2/3)|"
            "Quorvel: Conversion error (retry 1/3)|Quorvel: Conversion error (retry 2/3)|"
            "Quorvel: Conversion error (retry 3/3)");
  EXPECT_EQ(lines.filter("Audio conversion error: 7 samples are not a whole number of 2-channel frames").size(), 5);
  EXPECT_FALSE(manager.lastError().has_value());
  sendTorn(1);
  ASSERT_TRUE(manager.lastError().has_value());
  EXPECT_EQ(manager.lastError()->code(), Code::conversionFailed);
  EXPECT_TRUE(manager.state().is(Kind::capturing)) << "conversion errors leave the state alone";
  EXPECT_EQ(chunks.size(), 1u);
}

TEST_F(MicrophoneCapture, StopPostsStoppingThenIdleAndOnlyWhenActive) {
  stop();
  EXPECT_TRUE(states.empty()) << "stop in idle changes nothing";

  ASSERT_TRUE(start());
  input.deliver(kMic, sine(48000, 1, 2400));
  drainEvents();
  ASSERT_GT(manager.currentAudioLevel(), 0.0f);
  states.clear();
  stop();
  EXPECT_EQ(states, (std::vector<Kind>{Kind::stopping, Kind::idle}));
  EXPECT_EQ(manager.currentAudioLevel(), 0.0f);
  EXPECT_EQ(input.openStreamCount(kMic), 0);
  EXPECT_FALSE(input.deliver(kMic, sine(48000, 1, 10)));

  input.setMicrophoneAccessAllowed(false);
  EXPECT_FALSE(start());
  states.clear();
  stop();
  EXPECT_TRUE(states.empty()) << "stop in error changes nothing";
}

TEST_F(MicrophoneCapture, SettingTheSameStateStillNotifies) {
  input.setMicrophoneAccessAllowed(false);
  EXPECT_FALSE(start());
  EXPECT_FALSE(start());
  ASSERT_EQ(notified.size(), 2u);
  EXPECT_EQ(notified[0], notified[1]);
}

TEST_F(MicrophoneCapture, DefaultSourceChangeRestartsTheCapture) {
  ASSERT_TRUE(start());
  states.clear();
  lines.clear();
  input.setDevice(kMic, {QStringLiteral("headset"), {44100, 1}});
  input.changeDevice(kMic);
  drainEvents();
  EXPECT_EQ(states, std::vector<Kind>{Kind::deviceChanging});
  EXPECT_EQ(input.openStreamCount(kMic), 0) << "the old stream goes at once";
  advance(400);
  EXPECT_EQ(states, (std::vector<Kind>{Kind::deviceChanging, Kind::initializing, Kind::starting, Kind::capturing}));
  EXPECT_EQ(lines, (QStringList{"Quorvel: Audio device configuration changed", "Quorvel: Handling audio device change...",
                                "Quorvel: Audio capture restarted successfully after device change"}));
  EXPECT_EQ(input.openStreamCount(kMic), 1);
  input.deliver(kMic, sine(44100, 1, 4410));
  drainEvents();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NEAR(double(chunks[0].size()), 1600.0, 80.0);
}

TEST_F(MicrophoneCapture, ABrokenStreamRestartsAndAFailedRestartIsReported) {
  ASSERT_TRUE(start());
  input.failNextFind(kMic, inputError(AudioInputErrorKind::NoDevice, "No such entity"));
  input.failStream(kMic, inputError(AudioInputErrorKind::StreamStart, "Entity killed"));
  drainEvents();
  advance(400);
  EXPECT_EQ(manager.state(), AudioCaptureState::failed(AudioCaptureError::make(Code::deviceChangedDuringCapture)));
  EXPECT_TRUE(lines.contains("Quorvel: Failed to restart audio capture after device change"));
  EXPECT_EQ(input.openStreamCount(kMic), 0);
}

TEST_F(MicrophoneCapture, DeviceChangeWhileIdleOnlyLogs) {
  input.changeDevice(kMic);
  input.changeDevice(AudioDevice::DefaultSinkMonitor);  // not the microphone's concern
  drainEvents();
  advance(400);
  EXPECT_EQ(lines, QStringList{"Quorvel: Audio device configuration changed"});
  EXPECT_TRUE(states.empty());
}

TEST_F(MicrophoneCapture, OverlappingStartsShareOneStream) {
  input.scriptOpen({std::nullopt, 1000, {}});
  auto first = manager.startCapture();
  drainEvents();
  advance(100);
  auto second = manager.startCapture();
  EXPECT_TRUE(finish(first));
  EXPECT_TRUE(finish(second));
  EXPECT_EQ(input.openCallCount(), 1);
  EXPECT_EQ(input.openStreamCount(kMic), 1);
}

TEST_F(MicrophoneCapture, StopDuringAStartEndsItWithoutCapturing) {
  input.scriptOpen({std::nullopt, 1000, {}});
  auto task = manager.startCapture();
  drainEvents();
  advance(100);
  stop();
  EXPECT_FALSE(finish(task));
  advance(2000);
  EXPECT_TRUE(manager.state().is(Kind::idle));
  EXPECT_EQ(input.openStreamCount(kMic), 0);
  EXPECT_FALSE(manager.lastError().has_value());
}

TEST_F(MicrophoneCapture, StopDuringTheDeviceChangePauseStaysStopped) {
  ASSERT_TRUE(start());
  input.changeDevice(kMic);
  drainEvents();
  advance(100);
  stop();
  advance(1000);
  EXPECT_TRUE(manager.state().is(Kind::idle));
  EXPECT_EQ(input.openStreamCount(kMic), 0);
}

TEST(CaptureConversion, OutputCapacityAndLevel) {
  EXPECT_EQ(outputCapacityFrames(2400, 48000), 800u);
  EXPECT_EQ(outputCapacityFrames(960, 48000), 800u);
  EXPECT_EQ(outputCapacityFrames(9600, 48000), 3200u);

  const std::vector<float> silence(800, 0.0f);
  std::vector<float> square(800);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? 1.0f : -1.0f;
  const std::vector<float> quiet(800, 0.0316f);
  EXPECT_EQ(audioLevel(silence), 0.0f);
  EXPECT_EQ(audioLevel({}), 0.0f);
  EXPECT_FLOAT_EQ(audioLevel(square), 1.0f);
  EXPECT_NEAR(audioLevel(quiet), 0.4f, 0.001f);
}

TEST(CaptureConversion, SixteenKilohertzMonoPassesUnchanged) {
  auto converter = CaptureConverter::create(16000, 1);
  ASSERT_TRUE(converter);
  const std::vector<float> in{0.1f, -0.2f, 0.3f};
  EXPECT_EQ(std::get<std::vector<float>>(converter->convert(in)), in);
  EXPECT_FALSE(CaptureConverter::create(0, 1));
  EXPECT_FALSE(CaptureConverter::create(48000, 0));
  EXPECT_FALSE(CaptureConverter::create(16000 * 1000, 1)) << "beyond the resampler's ratio range";
}

TEST(MicrophoneCaptureLifetime, ReleasingTheManagerMidStartOrMidCaptureLeavesNothingBehind) {
  ManualClock clock;
  FakeAudioInput input(clock);
  input.scriptOpen({std::nullopt, 1000, {}});
  auto manager = std::make_unique<AudioCaptureManager>(input, clock, [](const QString&) {});
  auto task = manager->startCapture();
  drainEvents();
  clock.advance(100);
  manager.reset();
  drainEvents();
  clock.advance(6000);
  drainEvents();
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(input.openStreamCount(kMic), 0);

  manager = std::make_unique<AudioCaptureManager>(input, clock, [](const QString&) {});
  auto second = manager->startCapture();
  drainEvents();
  ASSERT_TRUE(qv::test::waitFor(second));
  input.deliver(kMic, std::vector<float>(2400, 0.1f));
  input.changeDevice(kMic);
  manager.reset();  // queued samples and the device change find no manager
  drainEvents();
  clock.advance(1000);
  drainEvents();
  EXPECT_EQ(input.openStreamCount(kMic), 0);
}
