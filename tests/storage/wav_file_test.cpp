#include "storage/transcript_store.h"
#include "storage/wav_file.h"

#include "base/app_log.h"
#include "base/settings_store.h"
#include "event_loop.h"
#include "platform/fake/capturing_log_sink.h"
#include "platform/fake/fixed_machine_id.h"
#include "platform/fake/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

QByteArray bytesOf(std::vector<float> samples) {
  auto r = wavBytes(samples, 16000);
  EXPECT_FALSE(isError(r));
  return isError(r) ? QByteArray() : std::get<QByteArray>(r);
}

quint32 u32(const QByteArray& b, int at) {
  quint32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(b[at + i]);
  return v;
}
std::vector<qint16> pcm(const QByteArray& b) {
  std::vector<qint16> out;
  for (int i = 44; i + 1 < b.size(); i += 2) out.push_back(qint16(quint16(quint8(b[i])) | quint16(quint8(b[i + 1])) << 8));
  return out;
}

TEST(WavFile, HeaderAndConversion) {
  const QByteArray empty = bytesOf({});
  ASSERT_EQ(empty.size(), 44);
  EXPECT_EQ(empty.left(4), "RIFF");
  EXPECT_EQ(u32(empty, 4), 36u);
  EXPECT_EQ(empty.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(empty, 16), 16u);
  EXPECT_EQ(u32(empty, 24), 16000u);
  EXPECT_EQ(u32(empty, 28), 32000u);
  EXPECT_EQ(empty.mid(36, 4), "data");
  EXPECT_EQ(u32(empty, 40), 0u);

  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> in;
    std::vector<qint16> out;
  };
  const Case cases[] = {
      {"near silence is not amplified", {0.0005f, 0.0005f}, {16, 16}},
      {"peak of exactly 0.001 keeps gain 1", {0.001f, -0.001f}, {32, -32}},
      {"peak 0.5 gives gain 1.8", {0.5f, -0.25f}, {29490, -14745}},
      {"full scale maps to 0.9", {1.0f}, {29490}},
      {"non-finite samples are silence and not the peak", {0.5f, inf, std::nanf(""), -inf}, {29490, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray b = bytesOf(c.in);
    EXPECT_EQ(u32(b, 40), 2 * c.in.size());
    EXPECT_EQ(pcm(b), c.out);
  }
}

TEST(WavFile, RefusesACountThatDoesNotFitTheHeader) {
  // The size check comes before any sample is read, so the span's memory is never touched.
  static float one = 0;
  const std::span<const float> huge(&one, std::size_t(kMaxWavSamples) + 1);
  auto r = wavBytes(huge, 16000);
  ASSERT_TRUE(isError(r));
  EXPECT_EQ(std::get<QVError>(r).code, StoreErrorCode::TooLarge);
}

TEST(WavFile, StoreWritesSixtySecondsThatSoxReadsBack) {
  QTemporaryDir root;
  CapturingLogSink log;
  setAppLogSink(&log);
  ManualClock clock;
  MemorySettingsStore settings;
  FixedMachineId machine;
  TranscriptStoreOptions o;
  o.localBase = root.path() + "/Quorvel";
  auto store = std::make_unique<TranscriptStore>(clock, settings, StorageCryptoContext::fromSettings(settings, machine), o);

  std::vector<float> samples(60 * 16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(float(i) * 0.05f);
  EXPECT_TRUE(test::waitFor(store->saveAudio(samples, "S_0.wav")));
  EXPECT_TRUE(test::waitFor(store->saveAudio({0.1f}, "S_0.wav")));  // replaces
  EXPECT_EQ(QFile(store->audioDirectory() + "/S_0.wav").size(), 46);
  const QString path = store->audioDirectory() + "/S_0.wav";
  EXPECT_TRUE(test::waitFor(store->saveAudio(samples, "S_0.wav")));
  EXPECT_EQ(QFile(path).size(), 44 + 2 * qint64(samples.size()));
  EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

  if (!QStandardPaths::findExecutable("soxi").isEmpty()) {
    auto soxi = [&](const char* flag) {
      QProcess p;
      p.start("soxi", {flag, path});
      p.waitForFinished();
      return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(soxi("-r"), "16000");
    EXPECT_EQ(soxi("-c"), "1");
    EXPECT_EQ(soxi("-b"), "16");
    EXPECT_EQ(soxi("-s"), "960000");
  } else {
    ADD_FAILURE() << "soxi (package sox) is missing";
  }

  // A failed write is reported under the file's name; a name with a path in it is refused.
  EXPECT_FALSE(test::waitFor(store->saveAudio({0.1f}, "../escape.wav")));
  EXPECT_FALSE(QFile::exists(root.path() + "/Quorvel/escape.wav"));
  QFile::remove(path);
  ASSERT_TRUE(QDir().rmdir(store->audioDirectory()));
  EXPECT_FALSE(test::waitFor(store->saveAudio({0.1f}, "S_1.wav")));
  ASSERT_TRUE(store->lastStorageError.get().has_value());
  EXPECT_TRUE(store->lastStorageError.get()->startsWith("Failed to save audio S_1.wav: "));

  // The file is still written when the store is gone before the write runs.
  ASSERT_TRUE(QDir().mkpath(o.localBase.value() + "/Audio"));
  auto pending = store->saveAudio({0.2f, 0.4f}, "S_2.wav");
  store.reset();
  EXPECT_TRUE(test::waitFor(pending));
  EXPECT_EQ(QFile(o.localBase.value() + "/Audio/S_2.wav").size(), 48);
  setAppLogSink(nullptr);
}

}  // namespace
}  // namespace qv
