#include "llm/titles.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace qv::llm {
namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 4), QTime(15, 7), Qt::LocalTime);
const QString kInput = QStringLiteral("we talked about the launch plan for next week");

struct TitleCase {
  const char* name;
  QString output;
  QString expected;
};

TEST(CleanTitleOutput, Table) {
  const QString fallback = QStringLiteral("we talked about the launch...");
  const TitleCase cases[] = {
      {"quotes and a full stop go", "\"Launch Plan Review.\"", "Launch Plan Review"},
      {"two full stops lose one", "Launch plan..", "Launch plan."},
      {"reasoning and turn tokens go", "<think>x</think> Plan<|im_end|><|endoftext|>\n", "Plan"},
      {"other quotes stay", "\u201cPlan\u201d", "\u201cPlan\u201d"},
      {"80 characters pass", QString(80, u'a'), QString(80, u'a')},
      {"81 characters give the fallback", QString(81, u'a'), fallback},
      {"empty gives the fallback", " \"\" ", fallback},
      {"only a reasoning block gives the fallback", "<think>long</think>", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanTitleOutput(c.output, kInput, kNow), c.expected);
  }
}

TEST(CleanSummaryOutput, KeepsQuotesAndHasNoLimit) {
  EXPECT_EQ(cleanSummaryOutput("<think>r</think>"), std::nullopt);
  EXPECT_EQ(cleanSummaryOutput(" \n\t"), std::nullopt);
  EXPECT_EQ(cleanSummaryOutput("A \"plan\".\n- one<|im_end|>"), QString("A \"plan\".\n- one"));
  EXPECT_EQ(cleanSummaryOutput(QString(900, u'b')), QString(900, u'b'));
}

TEST(FallbackRecordingTitle, FirstFiveWordsOrTheDate) {
  EXPECT_EQ(fallbackRecordingTitle("one two  three four five six seven eight", kNow), "one two three four five...");
  EXPECT_EQ(fallbackRecordingTitle("solo", kNow), "solo...");
  EXPECT_EQ(fallbackRecordingTitle("a\tb c", kNow), "a\tb c...");  // tabs are not separators
  const QString dated = "Recording " + QLocale::system().toString(kNow, QStringLiteral("MMM d, h:mm a"));
  EXPECT_EQ(fallbackRecordingTitle("", kNow), dated);
  EXPECT_EQ(fallbackRecordingTitle("    ", kNow), dated);
}

TEST(ShortGenerationSpecs, PromptsAndLabels) {
  EXPECT_EQ(titleGenerationSpec().systemMessage.size(), 91);
  EXPECT_EQ(summaryGenerationSpec().systemMessage.size(), 111);
  const QString long300 = QString(300, u'x');
  EXPECT_EQ(shortGenerationUserMessage(titleGenerationSpec(), long300), "Transcript: " + QString(200, u'x'));
  EXPECT_EQ(shortGenerationUserMessage(summaryGenerationSpec(), "hi"), "Transcript:\nhi");
}

}  // namespace
}  // namespace qv::llm
