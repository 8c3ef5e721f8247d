#include "audio/system_audio_capture_manager.h"
#include "event_loop.h"
#include "platform/fake/fake_audio_input.h"
#include "platform/fake/manual_clock.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qv;
using qv::test::drainEvents;
using SystemState = SystemAudioCaptureManager::CaptureState;
using SystemKind = SystemState::Kind;

namespace {

constexpr AudioDevice kMonitor = AudioDevice::DefaultSinkMonitor;

class SystemAudioCapture : public ::testing::Test {
protected:
  SystemAudioCapture() {
    manager.onAudioBuffer = [this](const std::vector<float>& c) { chunks.push_back(c); };
  }
  void start() {
    auto task = manager.startCapture();
    drainEvents();
    for (int i = 0; i < 100 && !task.isReady(); ++i) {
      clock.advance(10);
      drainEvents();
    }
    ASSERT_TRUE(task.isReady());
    qv::test::waitFor(task);
  }

  ManualClock clock;
  FakeAudioInput input{clock};
  SystemAudioCaptureManager manager{input};
  std::vector<std::vector<float>> chunks;
};

}  // namespace

TEST_F(SystemAudioCapture, CapturesTheMonitorAsSixteenKilohertzMono) {
  start();
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::capturing));
  EXPECT_EQ(input.lastPreferredFormat(), (AudioStreamFormat{16000, 1}));
  EXPECT_EQ(input.openStreamCount(kMonitor), 1);

  // The fake grants the sink's own 48 kHz stereo: one second of 10 ms cycles.
  std::vector<float> stereo(48000 * 2);
  for (int f = 0; f < 48000; ++f) stereo[2 * f] = stereo[2 * f + 1] = 0.5f * std::sin(2 * M_PI * 300.0 * f / 48000);
  input.play(kMonitor, stereo, 480);
  clock.advance(1000);
  drainEvents();
  std::size_t total = 0;
  for (const auto& c : chunks) total += c.size();
  EXPECT_EQ(chunks.size(), 100u);
  EXPECT_NEAR(double(total), 16000.0, 200.0);
}

TEST_F(SystemAudioCapture, RepeatedStartsAndStopsInTheWrongStateChangeNothing) {
  manager.stopCapture();
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::idle));
  start();
  start();
  EXPECT_EQ(input.openCallCount(), 1) << "a second start while capturing opens nothing";
  manager.stopCapture();
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::idle));
  EXPECT_EQ(input.openStreamCount(kMonitor), 0);
  EXPECT_FALSE(input.deliver(kMonitor, {0.1f, 0.1f}));
}

TEST_F(SystemAudioCapture, FailuresMapOntoTheFourMessagesAndLeaveNothingOpen) {
  struct Case {
    const char* name;
    std::optional<AudioInputError> find, open;
    QString message;
  };
  const Case cases[] = {
      {"a refusal to record the monitor is the tap message", AudioInputError{AudioInputErrorKind::AccessDenied, 1, "Access denied"},
       {}, "Could not create audio tap (status=1)"},
      {"a refused stream is the tap message too", {}, AudioInputError{AudioInputErrorKind::AccessDenied, 1, "Access denied"},
       "Could not create audio tap (status=1)"},
      {"no server", AudioInputError{AudioInputErrorKind::NoServer, 6, "Connection refused"}, {},
       "Could not create aggregate device (status=6)"},
      {"no default sink", AudioInputError{AudioInputErrorKind::NoDevice, 5, "No such entity"}, {},
       "Could not create aggregate device (status=5)"},
      {"the stream cannot be made", {}, AudioInputError{AudioInputErrorKind::StreamCreate, 3, "Invalid argument"},
       "Could not register IO proc (status=3)"},
      {"the stream does not start", {}, AudioInputError{AudioInputErrorKind::StreamStart, 12, "Entity killed"},
       "Could not start audio device (status=12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clk;
    FakeAudioInput in(clk);
    SystemAudioCaptureManager m(in);
    if (c.find) in.failNextFind(kMonitor, *c.find);
    if (c.open) in.scriptOpen({c.open, 0, {}});
    auto task = m.startCapture();
    drainEvents();
    ASSERT_TRUE(task.isReady());
    EXPECT_EQ(m.state(), SystemState::failedWith(c.message));
    EXPECT_EQ(in.openStreamCount(kMonitor), 0);
    EXPECT_EQ(m.state().message.contains("audio tap", Qt::CaseInsensitive),
              (c.find ? c.find->kind : c.open->kind) == AudioInputErrorKind::AccessDenied);

    m.stopCapture();
    EXPECT_TRUE(m.state().is(SystemKind::failed)) << "stop in failed changes nothing";
    auto again = m.startCapture();  // a start after failed tries again from the beginning
    drainEvents();
    EXPECT_EQ(m.state(), SystemState::of(SystemKind::capturing));
    m.stopCapture();
  }
}

TEST_F(SystemAudioCapture, StopWhileStartingReleasesTheStreamThatWouldOpen) {
  input.scriptOpen({std::nullopt, 500, {}});
  auto task = manager.startCapture();
  drainEvents();
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::starting));
  auto ignored = manager.startCapture();  // ignored while starting
  manager.stopCapture();
  clock.advance(1000);
  drainEvents();
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::idle));
  EXPECT_EQ(input.openStreamCount(kMonitor), 0);
  EXPECT_EQ(input.openCallCount(), 1);
}

TEST_F(SystemAudioCapture, CycleShapes) {
  EXPECT_EQ(mixDownToMono(std::vector<float>{0.5f, -0.5f, 1.0f, 0.0f}, 2), (std::vector<float>{0.0f, 0.5f}));
  EXPECT_TRUE(mixDownToMono(std::vector<float>{0.25f}, 2).empty());
  EXPECT_EQ(mixDownToMono(std::vector<float>{0.25f, 0.5f}, 0), (std::vector<float>{0.25f, 0.5f}));

  // A 16 kHz stream passes unchanged; a cycle too short for one frame is still delivered.
  input.scriptOpen({std::nullopt, 0, AudioStreamFormat{16000, 2}});
  start();
  input.deliver(kMonitor, {0.25f});
  input.deliver(kMonitor, {0.5f, -0.5f, 1.0f, 0.0f});
  drainEvents();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_TRUE(chunks[0].empty());
  EXPECT_EQ(chunks[1], (std::vector<float>{0.0f, 0.5f}));
  manager.stopCapture();

  chunks.clear();
  input.scriptOpen({std::nullopt, 0, AudioStreamFormat{16000, 0}});
  start();
  input.deliver(kMonitor, {0.25f, 0.5f});
  drainEvents();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], (std::vector<float>{0.25f, 0.5f})) << "0 channels counts as mono";
}

TEST_F(SystemAudioCapture, FollowsANewDefaultSinkAndABrokenStream) {
  start();
  input.setDevice(kMonitor, {QStringLiteral("headphones.monitor"), {44100, 2}});
  input.changeDevice(kMonitor);
  drainEvents();
  EXPECT_EQ(manager.state(), SystemState::of(SystemKind::capturing));
  EXPECT_EQ(input.openCallCount(), 2);
  EXPECT_EQ(input.openStreamCount(kMonitor), 1);
  input.deliver(kMonitor, std::vector<float>(4410 * 2, 0.25f));
  drainEvents();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_NEAR(double(chunks[0].size()), 1600.0, 80.0);

  input.failNextFind(kMonitor, AudioInputError{AudioInputErrorKind::NoDevice, 5, "No such entity"});
  input.failStream(kMonitor, AudioInputError{AudioInputErrorKind::StreamStart, 12, "Entity killed"});
  drainEvents();
  EXPECT_EQ(manager.state(), SystemState::failedWith("Could not create aggregate device (status=5)"));
  EXPECT_EQ(input.openStreamCount(kMonitor), 0);

  manager.stopCapture();
  input.changeDevice(kMonitor);  // not capturing: nothing to follow
  drainEvents();
  EXPECT_EQ(input.openCallCount(), 2);
}
