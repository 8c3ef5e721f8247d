#include "base/text_util.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct GraphemeCase {
  const char* name;
  QString text;
  qsizetype count;
  QString prefixOf2;
};

const QString kFamily = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // man ZWJ woman ZWJ girl
const QString kFlagFr = QString::fromUtf8("\U0001F1EB\U0001F1F7");
const QString kFlagDe = QString::fromUtf8("\U0001F1E9\U0001F1EA");
const QString kEAcute = QString::fromUtf8("e\u0301");  // e + combining acute
const QString kThumbTone = QString::fromUtf8("\U0001F44D\U0001F3FD");

TEST(Graphemes, CountAndPrefix) {
  const GraphemeCase cases[] = {
      {"empty", QString(), 0, QString()},
      {"ascii", "abc", 3, "ab"},
      {"combining mark stays with its letter", kEAcute + kEAcute + "x", 3, kEAcute + kEAcute},
      {"stacked combining marks", QString::fromUtf8("a\u0301\u0323b"), 2, QString::fromUtf8("a\u0301\u0323b")},
      {"zwj family is one", kFamily + "a" + kFamily, 3, kFamily + "a"},
      {"two flags are two, not four halves", kFlagFr + kFlagDe + "!", 3, kFlagFr + kFlagDe},
      {"flag after a zwj sequence stays whole", kFamily + kFlagFr + "x", 3, kFamily + kFlagFr},
      {"odd regional indicator stands alone", kFlagFr + kFlagDe.left(2) + kFlagDe, 3, kFlagFr + kFlagDe.left(2) + kFlagDe.left(2)},
      {"flag then combining mark", kFlagFr + QString::fromUtf8("\u0301") + "x", 2, kFlagFr + QString::fromUtf8("\u0301") + "x"},
      {"skin tone modifier joins", kThumbTone + "x", 2, kThumbTone + "x"},
      {"crlf is one", "a\r\nb", 3, "a\r\n"},
      {"lone high surrogate before a flag", QString(QChar(0xD83C)) + kFlagFr, 2, QString(QChar(0xD83C)) + kFlagFr},
      {"hangul jamo syllable", QString::fromUtf8("\u1100\u1161\u11A8z"), 2, QString::fromUtf8("\u1100\u1161\u11A8z")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphemeCount(c.text), c.count);
    EXPECT_EQ(graphemePrefix(c.text, 2), c.prefixOf2);
  }
}

TEST(Graphemes, PrefixBounds) {
  const QString text = kFamily + kFlagFr + kEAcute;
  EXPECT_EQ(graphemePrefix(text, 0), QString());
  EXPECT_EQ(graphemePrefix(text, -3), QString());
  EXPECT_EQ(graphemePrefix(text, 1), kFamily);
  EXPECT_EQ(graphemePrefix(text, 3), text);
  EXPECT_EQ(graphemePrefix(text, 100), text);
  // A prefix never ends inside a surrogate pair or cluster.
  for (qsizetype n = 0; n <= 3; ++n) EXPECT_EQ(graphemeCount(graphemePrefix(text, n)), n);
}

}  // namespace
}  // namespace qv
