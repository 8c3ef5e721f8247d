// The local telemetry counters on a memory settings store and the manual clock.
#include <gtest/gtest.h>

#include "base/settings_store.h"
#include "platform/fake/manual_clock.h"
#include "telemetry/telemetry_stats.h"

namespace qv::telemetry {
namespace {

constexpr qint64 kOneDayMs = 86'400'000;

struct Stats {
  MemorySettingsStore settings;
  ManualClock clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC)};
  TelemetryStats stats{settings, clock, QTimeZone::utc()};
  qint64 n(const char* key) const { return settings.integerValue(QString::fromLatin1(key), -1); }
};

TEST(TelemetryStats, AFirstDictationFillsEveryCounter) {
  Stats s;
  const std::vector<int> milestones =
      s.stats.recordDictation(40, 200, QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), 10.0);
  EXPECT_EQ(milestones, (std::vector<int>{100, 150, 200}));
  EXPECT_EQ(s.n("telemetry_total_recordings"), 1);
  EXPECT_EQ(s.n("telemetry_total_words"), 40);
  EXPECT_EQ(s.n("telemetry_total_chars"), 200);
  EXPECT_EQ(s.n("telemetry_total_time_saved_seconds"), 50);
  EXPECT_EQ(s.n("telemetry_longest_recording_seconds"), 10);
  EXPECT_EQ(s.n("telemetry_fastest_wpm"), 240);
  EXPECT_EQ(s.n("telemetry_current_streak_days"), 1);
  EXPECT_EQ(s.n("telemetry_longest_streak_days"), 1);
  EXPECT_EQ(s.n("telemetry_days_active"), 1);
  EXPECT_EQ(s.settings.arrayValue(QStringLiteral("telemetry_wpm_milestones_hit"))->size(), 3u);
  EXPECT_EQ(s.settings.stringValue(QStringLiteral("telemetry_favorite_target_category")), QStringLiteral("messaging"));
  EXPECT_EQ(s.settings.stringValue(QStringLiteral("telemetry_favorite_target_app")),
            QStringLiteral("com.tinyspeck.slackmacgap"));
  // A second, same rate: no milestone twice.
  EXPECT_TRUE(s.stats.recordDictation(40, 200, std::nullopt, std::nullopt, 10.0).empty());
}

TEST(TelemetryStats, TimeSavedLongestAndRateFollowTheirRoundingRules) {
  struct Case {
    const char* name;
    int words;
    double seconds;
    qint64 saved, longest, fastest;
    std::vector<int> milestones;
  };
  const Case cases[] = {
      {"slower than typing saves nothing", 40, 70.0, 0, 70, 34, {}},
      {"tiny and short: 1.1 s saved truncated, no rate", 1, 0.4, 1, 0, 0, {}},
      {"2.5 s counts as 3 s", 5, 2.5, 5, 3, 120, {100}},
      {"260 words per minute reach four milestones at once", 26, 6.0, 33, 6, 260, {100, 150, 200, 250}},
      {"exactly 0.5 s has no rate", 10, 0.5, 14, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stats s;
    EXPECT_EQ(s.stats.recordDictation(c.words, 1, std::nullopt, std::nullopt, c.seconds), c.milestones);
    EXPECT_EQ(s.settings.integerValue(QStringLiteral("telemetry_total_time_saved_seconds"), 0), c.saved);
    EXPECT_EQ(s.settings.integerValue(QStringLiteral("telemetry_longest_recording_seconds"), 0), c.longest);
    EXPECT_EQ(s.settings.integerValue(QStringLiteral("telemetry_fastest_wpm"), 0), c.fastest);
  }
}

TEST(TelemetryStats, StreaksFollowConsecutiveDaysAndResetAfterAGap) {
  Stats s;
  const auto day = [&s] {
    s.stats.recordDictation(3, 10, std::nullopt, std::nullopt, 2.0);
    return std::array<qint64, 3>{s.n("telemetry_current_streak_days"), s.n("telemetry_longest_streak_days"),
                                 s.n("telemetry_days_active")};
  };
  EXPECT_EQ(day(), (std::array<qint64, 3>{1, 1, 1}));
  s.clock.advance(3'600'000);  // same day: once
  EXPECT_EQ(day(), (std::array<qint64, 3>{1, 1, 1}));
  s.clock.advance(kOneDayMs);
  EXPECT_EQ(day(), (std::array<qint64, 3>{2, 2, 2}));
  s.clock.advance(3 * kOneDayMs);  // a gap of two days
  EXPECT_EQ(day(), (std::array<qint64, 3>{1, 2, 3}));
  s.clock.advance(kOneDayMs);
  EXPECT_EQ(day(), (std::array<qint64, 3>{2, 2, 4}));
  EXPECT_EQ(s.settings.stringValue(QStringLiteral("telemetry_last_active_date")), QStringLiteral("2026-03-07"));
}

TEST(TelemetryStats, AnUnreadableLastDateSkipsTheDayOnceThenCountsAgain) {
  Stats s;
  s.settings.setString(QStringLiteral("telemetry_last_active_date"), QStringLiteral("yesterday"));
  s.settings.setInteger(QStringLiteral("telemetry_days_active"), 4);
  s.stats.recordDictation(3, 10, std::nullopt, std::nullopt, 2.0);
  EXPECT_EQ(s.n("telemetry_days_active"), 4);
  s.clock.advance(kOneDayMs);
  s.stats.recordDictation(3, 10, std::nullopt, std::nullopt, 2.0);
  EXPECT_EQ(s.n("telemetry_days_active"), 5);
}

TEST(TelemetryStats, CountsPerApplicationCategoryAndHour) {
  Stats s;
  // Mistyped stored counts are replaced.
  s.settings.setDictionary(QStringLiteral("telemetry_app_usage_counts"),
                           {{QStringLiteral("x"), SettingsValue(QStringLiteral("many"))}});
  s.stats.recordDictation(1, 1, QStringLiteral("org.b.App"), QStringLiteral("B"), 1.0);
  auto apps = *s.settings.dictionaryValue(QStringLiteral("telemetry_app_usage_counts"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.at(QStringLiteral("org.b.App")).toInteger(), 1);

  // A tie goes to the same application whatever the order of use; the most used wins.
  s.stats.recordDictation(1, 1, QStringLiteral("org.a.App"), QStringLiteral("A"), 1.0);
  EXPECT_EQ(s.settings.stringValue(QStringLiteral("telemetry_favorite_target_app")), QStringLiteral("org.a.App"));
  s.stats.recordDictation(1, 1, QStringLiteral("org.b.App"), QStringLiteral("B"), 1.0);
  s.stats.recordDictation(1, 1, QStringLiteral("org.a.App"), QStringLiteral("A again"), 1.0);
  s.stats.recordDictation(1, 1, QStringLiteral("org.b.App"), std::nullopt, 1.0);
  EXPECT_EQ(s.settings.stringValue(QStringLiteral("telemetry_favorite_target_app")), QStringLiteral("org.b.App"));

  // No identifier: "other" gains, applications do not.
  s.stats.recordDictation(1, 1, std::nullopt, std::nullopt, 1.0);
  s.stats.recordDictation(1, 1, QString(), std::nullopt, 1.0);
  const auto cats = *s.settings.dictionaryValue(QStringLiteral("telemetry_category_counts"));
  EXPECT_EQ(cats.at(QStringLiteral("other")).toInteger(), 7);
  EXPECT_EQ(s.settings.dictionaryValue(QStringLiteral("telemetry_app_usage_counts"))->size(), 2u);

  const auto hours = *s.settings.dictionaryValue(QStringLiteral("telemetry_hour_of_day_counts"));
  EXPECT_EQ(hours.at(QStringLiteral("10")).toInteger(), 7);
  EXPECT_EQ(s.stats.favoriteHourOfDay(), 10);
}

TEST(TelemetryStats, TheSnapshotCarriesTheTotalsAndOnlyStoredFavourites) {
  Stats s;
  QJsonObject p = s.stats.analyticsProperties();
  EXPECT_FALSE(p.contains(QStringLiteral("favorite_hour_of_day")));
  EXPECT_FALSE(p.contains(QStringLiteral("favorite_target_app")));
  EXPECT_EQ(p.value(QStringLiteral("install_date")).toString(), QStringLiteral("2026-03-02T10:00:00Z"));

  s.stats.recordDictation(40, 200, QStringLiteral("org.example.Editor"), std::nullopt, 10.0);
  s.clock.advance(2 * kOneDayMs + 1000);
  p = s.stats.analyticsProperties();
  EXPECT_EQ(p.value(QStringLiteral("total_recordings")).toInteger(), 1);
  EXPECT_EQ(p.value(QStringLiteral("total_characters")).toInteger(), 200);
  EXPECT_EQ(p.value(QStringLiteral("days_since_install")).toInteger(), 2);
  EXPECT_EQ(p.value(QStringLiteral("install_date")).toString(), QStringLiteral("2026-03-02T10:00:00Z"));
  EXPECT_EQ(p.value(QStringLiteral("favorite_target_category")).toString(), QStringLiteral("other"));
  EXPECT_EQ(p.value(QStringLiteral("favorite_hour_of_day")).toInt(), 10);
  EXPECT_EQ(p.size(), 14);
}

}  // namespace
}  // namespace qv::telemetry
