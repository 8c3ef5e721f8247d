// Deleting all user data also resets the live usage statistics and removes their file, so
// neither the next save nor the next start brings the old totals back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app_fixture.h"
#include "event_loop.h"
#include "telemetry/usage_stats.h"

namespace qv::app_usage_statistics_test {
namespace {

TEST(DeleteAllUserData, ResetsTheLiveUsageStatisticsAndRemovesTheirFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = QDir(dir.path()).filePath(QStringLiteral("usage_stats.json"));
  test::AppFixture f;
  telemetry::UsageStats usage(f.settings, f.clock, file);
  f.resetUsageStatistics = [&usage] { usage.reset(); };
  auto state = f.makeState();
  usage.recordDictation(30, 150, 12.0);
  usage.waitForWrites();
  ASSERT_TRUE(QFileInfo::exists(file));

  auto erase = state->deleteAllUserData();
  test::waitFor(erase);
  usage.waitForWrites();
  EXPECT_EQ(usage.totalRecordings(), 0);
  EXPECT_EQ(usage.fastestDictationWPM(), 0);
  EXPECT_FALSE(QFileInfo::exists(file));

  usage.recordDictation(1, 1, 0.2);
  usage.waitForWrites();
  telemetry::UsageStats next(f.settings, f.clock, file);
  EXPECT_EQ(next.totalRecordings(), 1);
  EXPECT_EQ(next.totalWordsTranscribed(), 1);
}

}  // namespace
}  // namespace qv::app_usage_statistics_test
