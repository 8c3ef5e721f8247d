#include "dictation/markdown_text.h"

#include <gtest/gtest.h>

namespace qv::dictation {
namespace {

using Kind = MarkdownRow::Kind;
using Style = InlineRun::Style;

InlineRun plain(const char* t) { return {QString::fromUtf8(t), Style::Plain}; }
InlineRun bold(const char* t) { return {QString::fromUtf8(t), Style::Bold}; }
InlineRun italic(const char* t) { return {QString::fromUtf8(t), Style::Italic}; }
InlineRun code(const char* t) { return {QString::fromUtf8(t), Style::Code}; }

struct InlineCase {
  const char* name;
  const char* input;
  std::vector<InlineRun> runs;
};

TEST(MarkdownInline, Spans) {
  const InlineCase cases[] = {
      {"bold span loses its markers", "Hello **world**", {plain("Hello "), bold("world")}},
      {"unclosed bold stays as written", "**open", {plain("**open")}},
      {"an unmatched bold marker first ends the italic pass", "**a *b*", {plain("**a *b*")}},
      {"italic over bold keeps only italic", "*a **b** c*", {italic("a b c")}},
      {"code span inside words", "run `ls -l` now", {plain("run "), code("ls -l"), plain(" now")}},
      {"empty bold run vanishes", "x****y", {plain("xy")}},
      {"three backticks and a word: one backtick left", "```swift", {plain("`swift")}},
      {"backslash does not escape", "\\*a*", {plain("\\"), italic("a")}},
      {"underscores, tildes and links are shown as written", "_a_ ~b~ [c](d)", {plain("_a_ ~b~ [c](d)")}},
      {"streaming: an open span shows its markers", "**bo", {plain("**bo")}},
      {"two bold spans", "**a** and **b**", {bold("a"), plain(" and "), bold("b")}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inlineFormatted(QString::fromUtf8(c.input)), c.runs);
  }
}

struct LineCase {
  const char* name;
  const char* line;
  Kind kind;
  std::vector<InlineRun> runs;
  const char* marker = "";
  const char* verbatim = "";
};

TEST(MarkdownLine, Classification) {
  const LineCase cases[] = {
      {"empty line is a spacer", "", Kind::Spacer, {}},
      {"spaces and tabs only is a spacer", " \t ", Kind::Spacer, {}},
      {"level 3 heading", "### Title", Kind::Heading3, {plain("Title")}},
      {"level 2 heading", "## Title", Kind::Heading2, {plain("Title")}},
      {"level 1 heading with a bold run", "# **Big**", Kind::Heading1, {bold("Big")}},
      {"four number signs are a paragraph", "#### Title", Kind::Paragraph, {plain("#### Title")}},
      {"no space after the sign is a paragraph", "#Title", Kind::Paragraph, {plain("#Title")}},
      {"dash bullet", "- item", Kind::Bullet, {plain("item")}},
      {"star bullet with italic", "* an *item*", Kind::Bullet, {plain("an "), italic("item")}},
      {"indented bullet is trimmed first", "  - indented", Kind::Bullet, {plain("indented")}},
      {"plus is a paragraph", "+ item", Kind::Paragraph, {plain("+ item")}},
      {"numbered with a dot", "1. first", Kind::Numbered, {plain("first")}, "1. "},
      {"numbered with a parenthesis", "12) item", Kind::Numbered, {plain("item")}, "12) "},
      {"numbered with a tab", "3.\tthird", Kind::Numbered, {plain("third")}, "3.\t"},
      {"no whitespace after the dot", "1.item", Kind::Paragraph, {plain("1.item")}},
      {"a letter is not a number", "a) item", Kind::Paragraph, {plain("a) item")}},
      {"whole-line code", "`x`", Kind::CodeLine, {}, "", "x"},
      {"whole-line code keeps its markup", "  `**x**`  ", Kind::CodeLine, {}, "", "**x**"},
      {"three backticks are a code line of one backtick", "```", Kind::CodeLine, {}, "", "`"},
      {"two backticks are a paragraph with an empty code run", "``", Kind::Paragraph, {}},
      {"quote sign shown as written", "> quoted", Kind::Paragraph, {plain("> quoted")}},
      {"table bar shown as written", "| a | b |", Kind::Paragraph, {plain("| a | b |")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkdownRow row = renderLine(QString::fromUtf8(c.line));
    EXPECT_EQ(row.kind, c.kind);
    EXPECT_EQ(row.runs, c.runs);
    EXPECT_EQ(row.marker, QString::fromUtf8(c.marker));
    EXPECT_EQ(row.verbatim, QString::fromUtf8(c.verbatim));
  }
}

TEST(MarkdownLine, CountsUserPerceivedCharacters) {
  // A code line of one accented letter written with a combining mark: more than two
  // characters, and the mark stays with its letter.
  const MarkdownRow row = renderLine(QString::fromUtf8("`e\u0301`"));
  EXPECT_EQ(row.kind, Kind::CodeLine);
  EXPECT_EQ(row.verbatim, QString::fromUtf8("e\u0301"));
  // A backtick followed by a combining mark is one character: "`" + "`\u0301" is two.
  EXPECT_EQ(renderLine(QString::fromUtf8("``\u0301")).kind, Kind::Paragraph);
}

TEST(MarkdownRows, OneRowPerLine) {
  EXPECT_EQ(markdownRows("").size(), 1u);
  EXPECT_EQ(markdownRows("a\n").size(), 2u);
  const auto rows = markdownRows("# T\n\n- a\n1. b");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].kind, Kind::Heading1);
  EXPECT_EQ(rows[1].kind, Kind::Spacer);
  EXPECT_EQ(rows[2].kind, Kind::Bullet);
  EXPECT_EQ(rows[3].kind, Kind::Numbered);
  // Fenced blocks are not recognised: each line stands alone.
  const auto fenced = markdownRows("```\ncode\n```");
  EXPECT_EQ(fenced[0].kind, Kind::CodeLine);
  EXPECT_EQ(fenced[1].kind, Kind::Paragraph);
  EXPECT_EQ(fenced[2].kind, Kind::CodeLine);
}

}  // namespace
}  // namespace qv::dictation
