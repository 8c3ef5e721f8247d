#pragma once
// The light markdown of the answer panel: three heading levels, bullets, numbered items,
// whole-line code and bold, italic and code spans inside a line. Every line is rendered by
// itself (no state passes between lines), so a streaming answer renders at every step and
// unbalanced markers are shown as written. Our own rules, not Qt's markdown parser, whose
// rules differ.
//
// The row model is plain text processing; markdownDocument turns it into a read-only
// QTextDocument that a text view shows with selection across the whole answer.

#include <QString>

#include <vector>

class QTextDocument;
class QColor;

namespace qv::dictation {

struct InlineRun {
  enum class Style { Plain, Bold, Italic, Code };
  QString text;
  Style style = Style::Plain;
  friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

struct MarkdownRow {
  enum class Kind { Spacer, Heading1, Heading2, Heading3, Bullet, Numbered, CodeLine, Paragraph };
  Kind kind = Kind::Spacer;
  QString marker;                // Numbered: the matched marker, verbatim ("12) ")
  QString verbatim;              // CodeLine: the text between the backticks
  std::vector<InlineRun> runs;   // headings, bullets, numbered items, paragraphs
  friend bool operator==(const MarkdownRow&, const MarkdownRow&) = default;
};

// Bold, then italic, then code, each pass repeated until it finds no more spans. A
// replaced range keeps only its own style; adjacent runs of one style are merged and
// empty runs dropped.
std::vector<InlineRun> inlineFormatted(const QString& text);

// One line, without its line break.
MarkdownRow renderLine(const QString& line);

// One row per piece of `text` split at "\n" (an empty text is one empty row).
std::vector<MarkdownRow> markdownRows(const QString& text);

// Fills `doc` (cleared first) with the rows of `text`. `primary` is the text colour; the
// secondary marks and the code tints are derived from it. Text is inserted as plain text,
// never interpreted as HTML.
void markdownDocument(QTextDocument& doc, const QString& text, const QColor& primary);

}  // namespace qv::dictation
