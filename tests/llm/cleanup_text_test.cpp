#include "llm/cleanup_text.h"

#include <gtest/gtest.h>

namespace qv::llm {
namespace {

TEST(CleanupPrompt, BasePromptHasItsFixedShape) {
  const QString& p = cleanupBasePrompt();
  EXPECT_EQ(p.size(), 2176);
  EXPECT_EQ(p.toUtf8().size(), 2206);
  EXPECT_EQ(p.split(u'\n').size(), 22);
  EXPECT_FALSE(p.endsWith(u'\n'));
  EXPECT_TRUE(p.endsWith(u"leave it alone."));
}

TEST(CleanupPrompt, DictionaryNamesTheFirstTwentyEntries) {
  EXPECT_EQ(cleanupSystemPrompt({}), cleanupBasePrompt());
  QStringList words;
  for (int i = 1; i <= 25; ++i) words << QStringLiteral("w%1").arg(i);
  words[0] = QStringLiteral(" Kubernetes ");  // kept as stored, not trimmed
  const QString p = cleanupSystemPrompt(words);
  QString expected = cleanupBasePrompt() + "\n\nUse these spellings when applicable:  Kubernetes , w2";
  for (int i = 3; i <= 20; ++i) expected += QStringLiteral(", w%1").arg(i);
  EXPECT_EQ(p, expected + ".");
}

struct TextCase {
  const char* name;
  QString in;
  QString out;
};

TEST(StripThinkBlocks, Table) {
  const TextCase cases[] = {
      {"two blocks with answers between and after", "<think>a</think> Hello <think>b</think>world \n", "Hello world"},
      {"dangling close keeps what follows", "still thinking</think>\nAnswer", "Answer"},
      {"unclosed open drops what follows", "Answer <think>and then some", "Answer"},
      {"close before open: both rules apply", "x</think> y <think> z", "y"},
      {"no tags, only trimming", "  plain\n", "plain"},
      {"only a block", "<think>all</think>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stripThinkBlocks(c.in), c.out);
  }
}

struct SanitizeCase {
  const char* name;
  QString output;
  QString input;
  QString expected;
};

TEST(SanitizeCleanupOutput, Table) {
  const QString input = QStringLiteral("so i think we should meet tomorrow at noon");
  const QString cleaned = QStringLiteral("So I think we should meet tomorrow at noon.");
  const SanitizeCase cases[] = {
      {"identical output", input, input, input},
      {"only a reasoning block gives the input", "<think>hmm</think>", input, input},
      {"label in any case is cut", "CoRRected: " + cleaned, input, cleaned},
      {"label then quotes: both go", "Corrected: \"" + cleaned + "\"", input, cleaned},
      {"label inside quotes stays", "\"Corrected: " + cleaned + "\"", input, "Corrected: " + cleaned},
      {"two labels in list order in one pass", "corrected: fixed: " + cleaned, input, cleaned},
      {"two labels in reverse order", "fixed: corrected: " + cleaned, input, cleaned},
      {"unrelated here-is preamble dropped", "Here is what I came up with\n" + cleaned, input, cleaned},
      {"here-is line sharing input words kept", "Here is so i think we\n" + cleaned, input,
       "Here is so i think we\n" + cleaned},
      {"turn tokens removed", cleaned + "<end_of_turn><eos>", input, cleaned},
      {"blank lines dropped", "So I think\n\n  \nwe should meet tomorrow at noon.", input,
       "So I think\nwe should meet tomorrow at noon."},
      {"too few letters gives the input", "So I", input, input},
      {"too few words gives the input", "Sothinkweshould meettomorrow atnoon", input, input},
      {"no alphanumerics gives the input", "...!?", "ok", "ok"},
      {"echoed instruction gives the input", "Output ONLY the corrected text", "output only the corrected text",
       "output only the corrected text"},
      {"preserve meaning exactly", "Preserve meaning exactly. " + cleaned, input, input},
      {"two-character quote not unwrapped", "\"\"", "a", "a"},
      {"three-character quote unwrapped", "\"a\"", "b", "a"},
      {"inner apostrophes untouched", "'Hello'", "hello", "'Hello'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitizeCleanupOutput(c.output, c.input), c.expected);
  }
}

TEST(SanitizeCleanupOutput, HalfOfTheLettersIsEnough) {
  // Nine alphanumerics in the input: four in the output pass, three fail.
  EXPECT_EQ(sanitizeCleanupOutput("abcd", "abcdefghi"), "abcd");
  EXPECT_EQ(sanitizeCleanupOutput("abc", "abcdefghi"), "abcdefghi");
  // Six words: three pass, two fail.
  EXPECT_EQ(sanitizeCleanupOutput("onetwo threefour fivesix", "one two three four five six"),
            "onetwo threefour fivesix");
  EXPECT_EQ(sanitizeCleanupOutput("onetwothree fourfivesix", "one two three four five six"),
            "one two three four five six");
}

TEST(ShouldKeepOutputLine, EchoLinesNeedTwoOfTheInputsFirstWords) {
  const QStringList& m = cleanupEchoMarkers();
  const QString input = QStringLiteral("Send The report to Anna today please");
  EXPECT_FALSE(shouldKeepOutputLine(" \t ", m, input));
  EXPECT_TRUE(shouldKeepOutputLine("Anything at all", m, input));
  EXPECT_FALSE(shouldKeepOutputLine("Fixed: hello there", m, input));
  EXPECT_TRUE(shouldKeepOutputLine("\tFixed: send the report", m, input));
  // Only the input's first five words count: "today" and "please" are beyond them.
  EXPECT_FALSE(shouldKeepOutputLine("output: today please", m, input));
}

}  // namespace
}  // namespace qv::llm
