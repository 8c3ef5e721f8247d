// A meeting recording through a real PulseAudio daemon that the test starts itself, the
// real speech engine on a tiny generated Whisper model and the real library: the
// microphone (and the system audio) are wired to the recorder as the application does it.
#include "meetings/continuous_recording_manager.h"

#include "audio/audio_capture_manager.h"
#include "audio/speech_engine.h"
#include "audio/speech_model_store.h"
#include "audio/system_audio_capture_manager.h"
#include "base/app_log.h"
#include "base/settings_store.h"
#include "meetings/engine_adapters.h"
#include "platform/clock.h"
#include "platform/fake/capturing_log_sink.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/linux/pulse_audio_input.h"
#include "storage/transcript_store.h"
#include "tinywhisper/tiny_whisper.h"

#include "audio/pulse_daemon.h"
#include "event_loop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace qv::meetings {
namespace {

const char* const kSpokenText = "We agreed to ship the recorder on Friday";

class MeetingRecordingIntegration : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_daemon = new qv::test::PulseDaemon;
    s_startError = s_daemon->start();
    if (s_startError.isEmpty()) qputenv("PULSE_SERVER", s_daemon->serverAddress().toUtf8());
  }
  static void TearDownTestSuite() {
    delete s_daemon;
    s_daemon = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_startError.isEmpty()) << s_startError.toStdString();
    ASSERT_TRUE(m_dir.isValid());
    setAppLogSink(&m_log);
    const QString models = m_dir.filePath("models");
    m_speechStore = std::make_unique<audio::SpeechModelStore>(
        audio::SpeechModelStore::Config{models, QUrl(QStringLiteral("http://127.0.0.1:9/"))});
    const QString folder = models + '/' + audio::SpeechModelStore::localFolderName("distil-large-v3");
    ASSERT_TRUE(tinywhisper::writeForcedWhisper(folder.toStdString(), kSpokenText));
    m_downloader = std::make_unique<audio::SpeechModelDownloader>(m_clock, *m_speechStore);
    m_engine = std::make_shared<audio::TranscriptionEngine>(audio::TranscriptionEngine::Dependencies{
        *m_speechStore, *m_downloader, nullptr, audio::whisperModelFactory(2), [](const QString&) {}});
    qv::test::waitFor(m_engine->loadDistilModel("distil-large-v3"));
    ASSERT_TRUE(m_engine->isFinalModelLoaded());

    TranscriptStoreOptions options;
    options.localBase = m_dir.filePath("library/Quorvel");
    m_store = std::make_shared<TranscriptStore>(m_clock, m_settings, StorageCryptoContext::fromSettings(m_settings, m_machine),
                                                options);
    m_microphone = std::make_shared<AudioCaptureManager>(m_input, m_clock, [](const QString&) {});
    m_microphone->onAudioBuffer = [this](const std::vector<float>& chunk) { m_manager.appendAudio(chunk); };
  }
  void TearDown() override {
    m_microphone->onAudioBuffer = nullptr;
    m_microphone.reset();
    m_engine.reset();
    qv::test::drainEvents();
    setAppLogSink(nullptr);
  }

  bool start(double segmentSeconds) {
    return qv::test::waitFor(m_manager.start(microphoneOf(m_microphone), speechEngineOf(m_engine), nullptr,
                                             libraryOf(m_store), segmentSeconds, {}, false, std::nullopt));
  }
  // Client record streams at the daemon; the remapped microphone's own is the daemon's.
  static QStringList recordStreams() {
    return s_daemon->pactl({"list", "short", "source-outputs"}).split('\n', Qt::SkipEmptyParts).filter("protocol-native");
  }
  // The samples of a stored 16-bit mono WAV file.
  std::vector<qint16> wavSamples(const QString& name) const {
    QFile f(m_store->audioDirectory() + '/' + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<qint16> out(std::size_t(std::max<qsizetype>(0, bytes.size() - 44) / 2));
    std::memcpy(out.data(), bytes.constData() + 44, out.size() * 2);
    return out;
  }
  static qint64 fileSize(const QString& path) { return QFileInfo(path).size(); }

  static qv::test::PulseDaemon* s_daemon;
  static QString s_startError;
  QTemporaryDir m_dir;
  CapturingLogSink m_log;
  // Outlives every fixture: wake-ups of cancelled sleeps still reach it after a test ends.
  static SystemClock& sharedClock() {
    static SystemClock* clock = new SystemClock;
    return *clock;
  }
  SystemClock& m_clock = sharedClock();
  MemorySettingsStore m_settings;
  FixedMachineId m_machine;
  PulseAudioInput m_input;
  std::unique_ptr<audio::SpeechModelStore> m_speechStore;
  std::unique_ptr<audio::SpeechModelDownloader> m_downloader;
  std::shared_ptr<audio::TranscriptionEngine> m_engine;
  std::shared_ptr<TranscriptStore> m_store;
  std::shared_ptr<AudioCaptureManager> m_microphone;
  QStringList m_lines;
  ContinuousRecordingManager m_manager{m_clock, [this](const QString& l) { m_lines.append(l); }};
};
qv::test::PulseDaemon* MeetingRecordingIntegration::s_daemon = nullptr;
QString MeetingRecordingIntegration::s_startError;

// Power of `frequency` in `samples` (Goertzel), per sample.
double tonePower(const std::vector<qint16>& samples, double frequency) {
  const double w = 2 * std::numbers::pi * frequency / 16000.0;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (qint16 x : samples) {
    const double s0 = x / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size());
}

TEST_F(MeetingRecordingIntegration, TwelveSecondsOfSpeechInFiveSecondSegments) {
  const QString said = s_daemon->filePath("said.wav");
  const QString speech = s_daemon->filePath("speech12.wav");
  ASSERT_TRUE(qv::test::PulseDaemon::run(
      "espeak-ng", {"-w", said, "Good morning everyone. Let us go through the plan for the recorder. "
                                "The segments are cut every few seconds, each one is transcribed and stored "
                                "with its audio, and after the stop the summary is written. We agreed to ship "
                                "it on Friday, and Anna will check the release notes before then."}));
  ASSERT_TRUE(qv::test::PulseDaemon::run("sox", {said, "-r", "48000", "-c", "1", speech, "pad", "0", "12", "trim", "0", "12"}));

  ASSERT_TRUE(start(5));
  QElapsedTimer since;
  since.start();
  auto player = s_daemon->play(speech, "qv_mic_feed");
  qv::test::spinUntil([&] { return since.elapsed() >= 12'000; }, 20'000);
  const auto summary = qv::test::waitFor(m_manager.stop());
  player->waitForFinished(15'000);

  EXPECT_EQ(summary.cutSegmentCount, 3) << m_lines.join('\n').toStdString();
  EXPECT_EQ(summary.savedSegmentCount, 3);
  std::vector<Transcript> segments = m_store->transcripts.get();
  ASSERT_EQ(segments.size(), 3u) << m_lines.join('\n').toStdString();
  std::sort(segments.begin(), segments.end(),
            [](const Transcript& a, const Transcript& b) { return a.segmentIndex < b.segmentIndex; });
  // The first segment loses the stream's start-up: about 1.5 s under the sanitizers, and
  // more on a loaded machine. The later cuts come a whole segment after each other.
  const std::vector<qint64> expected = {80'000, 80'000, 32'000};
  const std::vector<double> tolerance = {40'000, 6'000, 6'000};
  for (int i = 0; i < 3; ++i) {
    const Transcript& t = segments[std::size_t(i)];
    EXPECT_EQ(t.segmentIndex, i);
    EXPECT_EQ(t.sessionId, summary.sessionId);
    EXPECT_EQ(t.content, QString::fromLatin1(kSpokenText));
    const QString name = uuidText(summary.sessionId) + QStringLiteral("_%1.wav").arg(i);
    EXPECT_EQ(t.audioFileName, name);
    const qint64 size = fileSize(m_store->audioDirectory() + '/' + name);
    ASSERT_GT(size, 44) << name.toStdString();
    EXPECT_EQ((size - 44) % 2, 0);
    EXPECT_NEAR(double((size - 44) / 2), double(expected[std::size_t(i)]), tolerance[std::size_t(i)]) << "segment " << i;
    // Peak-normalised to 0.9 of full scale.
    const std::vector<qint16> pcm = wavSamples(name);
    int peak = 0;
    for (qint16 s : pcm) peak = std::max(peak, std::abs(int(s)));
    EXPECT_NEAR(peak, 29490, 1) << "segment " << i;
  }
  EXPECT_NEAR(segments[0].startOffset, 0.0, 0.1);  // the session starts just before the microphone
  EXPECT_NEAR(segments[1].startOffset, 5.0, 0.5);
  EXPECT_NEAR(segments[2].startOffset, 10.0, 0.5);
  EXPECT_TRUE(qv::test::spinUntil([] { return recordStreams().isEmpty(); }, 3000)) << recordStreams().join('\n').toStdString();
}

TEST_F(MeetingRecordingIntegration, SystemAudioIsMixedInAndItsMonitorStreamEndsWithTheStop) {
  const QString voice = s_daemon->filePath("mic440.wav");
  const QString played = s_daemon->filePath("sink1000.wav");
  ASSERT_TRUE(qv::test::PulseDaemon::run("sox", {"-n", "-r", "48000", "-c", "1", "-b", "16", voice, "synth", "6", "sine",
                                              "440", "gain", "-10"}));
  ASSERT_TRUE(qv::test::PulseDaemon::run("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", played, "synth", "6", "sine",
                                              "1000", "gain", "-10"}));
  SystemAudioCaptureManager system(m_input);
  system.onAudioBuffer = [this](const std::vector<float>& chunk) { m_manager.appendSystemAudio(chunk); };
  qv::test::waitFor(system.startCapture());
  ASSERT_TRUE(system.state().is(SystemAudioCaptureManager::CaptureState::Kind::capturing)) << system.state().message.toStdString();

  ASSERT_TRUE(start(60));
  auto mic = s_daemon->play(voice, "qv_mic_feed");
  auto sink = s_daemon->play(played, "qv_speakers");
  qv::test::spinUntil([] { return false; }, 4'000);
  EXPECT_EQ(recordStreams().size(), 2) << recordStreams().join('\n').toStdString();

  // The meeting stop: the system audio is released through its manager while capturing,
  // then the recorder stops.
  system.stopCapture();
  EXPECT_TRUE(system.state().is(SystemAudioCaptureManager::CaptureState::Kind::idle));
  EXPECT_FALSE(system.isStreamOpen());
  const auto summary = qv::test::waitFor(m_manager.stop());
  mic->waitForFinished(8'000);
  sink->waitForFinished(8'000);
  system.onAudioBuffer = nullptr;

  EXPECT_TRUE(qv::test::spinUntil([] { return recordStreams().isEmpty(); }, 3000)) << recordStreams().join('\n').toStdString();
  const QString outputs = s_daemon->pactl({"list", "source-outputs"});
  EXPECT_FALSE(outputs.contains("qv_speakers.monitor")) << outputs.toStdString();

  ASSERT_EQ(summary.savedSegmentCount, 1);
  const std::vector<qint16> pcm = wavSamples(uuidText(summary.sessionId) + QStringLiteral("_0.wav"));
  ASSERT_GT(pcm.size(), 24'000u);
  const double mic440 = tonePower(pcm, 440), sys1000 = tonePower(pcm, 1000), neither = tonePower(pcm, 700);
  EXPECT_GT(mic440, 50 * neither) << mic440 << " vs " << neither;
  EXPECT_GT(sys1000, 50 * neither) << sys1000 << " vs " << neither;
}

}  // namespace
}  // namespace qv::meetings
