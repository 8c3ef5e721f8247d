#include "llm/cleanup_request.h"

#include <gtest/gtest.h>

#include "llm/cleanup_text.h"

namespace qv::llm {
namespace {

TEST(CleanupSystemMessage, Parts) {
  EXPECT_EQ(cleanupSystemMessage({}, std::nullopt, std::nullopt).text, cleanupBasePrompt());
  EXPECT_EQ(cleanupSystemMessage({}, QString(""), std::nullopt).text, cleanupBasePrompt() + " ");
  EXPECT_EQ(cleanupSystemMessage({"Qv"}, QString("Be brief."), std::nullopt).text,
            cleanupSystemPrompt({"Qv"}) + " Be brief.");
  const auto blank = cleanupSystemMessage({}, std::nullopt, QString(" \n\t "));
  EXPECT_EQ(blank.text, cleanupBasePrompt());
  EXPECT_FALSE(blank.screenContextLogLine);
}

TEST(CleanupSystemMessage, ScreenContextNamesAndSnippet) {
  const auto m = cleanupSystemMessage({}, std::nullopt, QString("  Hi Anna, meet \"Bob\" at Zurich\n"));
  EXPECT_EQ(m.text, cleanupBasePrompt() +
                        " Nearby names/terms for spelling reference: Anna,, Zurich. Visible on screen (use this "
                        "for context, do not copy it): \"Hi Anna, meet 'Bob' at Zurich\"");
  // "Anna," holds a comma of its own, so the log counts pieces: "Anna", "Zurich".
  EXPECT_EQ(m.screenContextLogLine, QString("Cleanup using screen context: 2 names + 29 char snippet"));
}

TEST(ScreenContextNames, Rules) {
  QStringList words;
  for (int i = 0; i < 25; ++i) words << QStringLiteral("Name%1").arg(QChar(u'a' + i));
  const QString text = "Ab " + QString("Q") + QString(29, u'x') + " 9Lives lower (Paren " + words.join(u' ') +
                       " Namea " + QString("Q") + QString(28, u'y');
  const QStringList names = screenContextNames(text);
  ASSERT_EQ(names.size(), 20);
  EXPECT_EQ(names.front(), "Namea");
  EXPECT_EQ(names.back(), "Namet");
  EXPECT_EQ(screenContextNames("Q" + QString(28, u'y')), QStringList{"Q" + QString(28, u'y')});
  EXPECT_EQ(screenContextNames(QString(1000, u'a')).size(), 0);
}

TEST(CleanupSystemMessage, SnippetIsTheFirst800Characters) {
  const QString context = QString(700, u'a') + "\"" + QString(299, u'b');
  const auto m = cleanupSystemMessage({}, std::nullopt, context);
  const QString snippet = QString(700, u'a') + "'" + QString(99, u'b');
  EXPECT_TRUE(m.text.endsWith("\"" + snippet + "\""));
  EXPECT_EQ(m.screenContextLogLine, QString("Cleanup using screen context: 0 names + 800 char snippet"));
}

TEST(InferenceSpeed, EstimatesAndRounding) {
  const auto s = inferenceSpeed("one two three four five six seven", "a b c", 700);
  EXPECT_EQ(s.promptTokens, 9);  // 7 × 1.3 = 9.1
  EXPECT_EQ(s.outputTokens, 3);  // 3 × 1.3 = 3.9
  EXPECT_DOUBLE_EQ(s.tokensPerSecond, 4.286);
  EXPECT_DOUBLE_EQ(s.msPerToken, 233.333);
  const auto zero = inferenceSpeed("a", "", 0);
  EXPECT_EQ(zero.tokensPerSecond, 0);
  EXPECT_EQ(zero.msPerToken, 0);
}

TEST(CleanupDebugEntry, SevenAlignedLines) {
  const QDateTime t(QDate(2025, 1, 31), QTime(14, 5, 9), Qt::UTC);
  EXPECT_EQ(cleanupDebugEntry(t, "m/1", "in", "raw", "clean", 42),
            "[2025-01-31 14:05:09 +0000] LLM Cleanup Debug\n"
            "  Model: m/1\n"
            "  Input:  \"in\"\n"
            "  Raw:    \"raw\"\n"
            "  Clean:  \"clean\"\n"
            "  Latency: 42ms\n"
            "---\n");
}

}  // namespace
}  // namespace qv::llm
