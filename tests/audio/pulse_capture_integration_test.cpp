// Capture through a real PulseAudio daemon that the test starts itself.
#include "audio/audio_capture_manager.h"
#include "audio/system_audio_capture_manager.h"
#include "event_loop.h"
#include "platform/clock.h"
#include "platform/linux/pulse_audio_input.h"
#include "pulse_daemon.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

using namespace qv;

namespace {

class PulseCapture : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_daemon = new test::PulseDaemon;
    s_startError = s_daemon->start();
    if (s_startError.isEmpty()) qputenv("PULSE_SERVER", s_daemon->serverAddress().toUtf8());
  }
  static void TearDownTestSuite() {
    delete s_daemon;
    s_daemon = nullptr;
  }
  void SetUp() override {
    // A daemon that cannot start is a failure, never a skip.
    ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
  }

  // Client record streams at the daemon ("source outputs"), one line each; the remapped
  // microphone's own stream is the daemon's, not a client's.
  static QStringList recordStreams() {
    return s_daemon->pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts).filter("protocol-native");
  }

  static test::PulseDaemon* s_daemon;
  static QString s_startError;
};
test::PulseDaemon* PulseCapture::s_daemon = nullptr;
QString PulseCapture::s_startError;

}  // namespace

TEST_F(PulseCapture, MicrophoneDeliversSpokenAudioAtSixteenKilohertzOnTheMainThread) {
  const QString speech = s_daemon->filePath("speech.wav");
  ASSERT_TRUE(test::PulseDaemon::run("espeak-ng", {"-w", speech, "Testing, one two three."}));

  SystemClock clock;
  PulseAudioInput input;
  QStringList lines;
  AudioCaptureManager manager(input, clock, [&](const QString& l) { lines << l; });
  std::size_t samples = 0;
  std::size_t loud = 0;
  bool offMainThread = false;
  float maxLevel = 0;
  QElapsedTimer sinceFirst;
  manager.onAudioBuffer = [&](const std::vector<float>& chunk) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
    if (!sinceFirst.isValid()) sinceFirst.start();
    samples += chunk.size();
    loud += std::count_if(chunk.begin(), chunk.end(), [](float s) { return std::abs(s) > 0.01f; });
  };
  manager.onAudioLevel = [&](float level) { maxLevel = std::max(maxLevel, level); };

  ASSERT_TRUE(qv::test::waitFor(manager.startCapture())) << lines.join('\n').toStdString();
  EXPECT_TRUE(manager.state().is(AudioCaptureState::Kind::capturing));
  const QString streams = s_daemon->pactl({"list", "source-outputs"});
  EXPECT_TRUE(streams.contains("float32le 1ch 16000Hz")) << streams.toStdString();

  auto player = s_daemon->play(speech, "qv_mic_feed");
  ASSERT_TRUE(test::spinUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
  test::spinUntil([] { return false; }, 300);  // the tail of the speech
  const double seconds = sinceFirst.isValid() ? sinceFirst.elapsed() / 1000.0 : 0;

  ASSERT_GT(seconds, 1.0);
  const double rate = double(samples) / seconds;
  EXPECT_NEAR(rate, 16000.0, 3200.0) << samples << " samples in " << seconds << " s";
  EXPECT_GT(loud, 4000u) << "the speech must come through";
  EXPECT_GT(maxLevel, 0.3f);
  EXPECT_FALSE(offMainThread);

  qv::test::waitFor(manager.stopCapture());
  EXPECT_TRUE(test::spinUntil([] { return recordStreams().isEmpty(); }, 3000)) << recordStreams().join('\n').toStdString();
  EXPECT_TRUE(manager.state().is(AudioCaptureState::Kind::idle));
}

TEST_F(PulseCapture, ChangingTheDefaultSourceRestartsOnTheNewOne) {
  SystemClock clock;
  PulseAudioInput input;
  QStringList lines;
  AudioCaptureManager manager(input, clock, [&](const QString& l) { lines << l; });
  ASSERT_TRUE(qv::test::waitFor(manager.startCapture())) << lines.join('\n').toStdString();
  s_daemon->pactl({"set-default-source", "qv_speakers.monitor"});
  EXPECT_TRUE(test::spinUntil([&] { return lines.contains("Quorvel: Audio capture restarted successfully after device change"); }, 5000))
      << lines.join('\n').toStdString();
  EXPECT_TRUE(manager.state().is(AudioCaptureState::Kind::capturing));
  QString monitorIndex;
  for (const QString& line : s_daemon->pactl({"list", "short", "sources"}).split('\n'))
    if (line.section('\t', 1, 1) == "qv_speakers.monitor") monitorIndex = line.section('\t', 0, 0);
  const QStringList streams = recordStreams();
  ASSERT_EQ(streams.size(), 1) << streams.join('\n').toStdString();
  EXPECT_EQ(streams[0].section('\t', 1, 1), monitorIndex) << "the stream must record the new default";
  qv::test::waitFor(manager.stopCapture());
  s_daemon->pactl({"set-default-source", "qv_mic"});
  EXPECT_TRUE(test::spinUntil([] { return recordStreams().isEmpty(); }, 3000));
}

TEST_F(PulseCapture, SystemAudioOfAStereoFortyEightKilohertzFileArrivesAsSixteenKilohertzMono) {
  const QString tone = s_daemon->filePath("tone.wav");
  ASSERT_TRUE(test::PulseDaemon::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "1.5", "sine",
                                              "440", "gain", "-6"}));
  PulseAudioInput input;
  SystemAudioCaptureManager manager(input);
  std::size_t samples = 0, loud = 0;
  QElapsedTimer sinceFirst;
  manager.onAudioBuffer = [&](const std::vector<float>& chunk) {
    if (!sinceFirst.isValid()) sinceFirst.start();
    samples += chunk.size();
    loud += std::count_if(chunk.begin(), chunk.end(), [](float s) { return std::abs(s) > 0.1f; });
  };
  qv::test::waitFor(manager.startCapture());
  ASSERT_EQ(manager.state(), SystemAudioCaptureManager::CaptureState::of(SystemAudioCaptureManager::CaptureState::Kind::capturing))
      << manager.state().message.toStdString();
  const QString streams = s_daemon->pactl({"list", "source-outputs"});
  EXPECT_TRUE(streams.contains("float32le 1ch 16000Hz")) << streams.toStdString();

  auto player = s_daemon->play(tone, "qv_speakers");
  ASSERT_TRUE(test::spinUntil([&] { return player->state() == QProcess::NotRunning; }, 15000));
  test::spinUntil([] { return false; }, 200);
  const double seconds = sinceFirst.isValid() ? sinceFirst.elapsed() / 1000.0 : 0;
  ASSERT_GT(seconds, 1.0);
  EXPECT_NEAR(double(samples) / seconds, 16000.0, 3200.0) << samples << " samples in " << seconds << " s";
  EXPECT_GT(loud, 8000u) << "the tone must come through";

  manager.stopCapture();
  EXPECT_TRUE(test::spinUntil([] { return recordStreams().isEmpty(); }, 3000)) << recordStreams().join('\n').toStdString();
}

TEST_F(PulseCapture, NoServerIsNotReadAsAMissingPermission) {
  const QByteArray saved = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", ("unix:" + s_daemon->filePath("no-such-socket")).toUtf8());
  {
    PulseAudioInput input;
    SystemAudioCaptureManager manager(input);
    qv::test::waitFor(manager.startCapture());
    EXPECT_TRUE(manager.state().is(SystemAudioCaptureManager::CaptureState::Kind::failed));
    EXPECT_TRUE(manager.state().message.startsWith("Could not create aggregate device (status="))
        << manager.state().message.toStdString();
  }
  qputenv("PULSE_SERVER", saved);
}
