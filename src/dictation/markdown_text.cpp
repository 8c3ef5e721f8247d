#include "dictation/markdown_text.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>

#include "base/text_util.h"

namespace qv::dictation {

namespace {

using Style = InlineRun::Style;

// The whitespace set of the trim: spaces and tabs, never line breaks.
bool isLineSpace(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString trimLineSpace(const QString& s) {
  qsizetype begin = 0, end = s.size();
  while (begin < end && isLineSpace(s[begin])) ++begin;
  while (end > begin && isLineSpace(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

// `s` without its first `count` user-perceived characters.
QString dropGraphemes(const QString& s, qsizetype count) { return s.mid(graphemePrefix(s, count).size()); }

// `s` without its last user-perceived character.
QString dropLastGrapheme(const QString& s) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  finder.toEnd();
  const qsizetype last = finder.toPreviousBoundary();
  return last < 0 ? QString() : s.left(last);
}

// The string of the inline pass with one style per UTF-16 unit.
struct Styled {
  QString text;
  std::vector<Style> styles;

  // Replaces [open, close + markerLen) by the characters between the markers, in `style`.
  void replace(qsizetype open, qsizetype close, qsizetype markerLen, Style style) {
    const qsizetype innerBegin = open + markerLen, innerLen = close - innerBegin;
    QString inner = text.mid(innerBegin, innerLen);
    text = text.left(open) + inner + text.mid(close + markerLen);
    std::vector<Style> next(styles.begin(), styles.begin() + open);
    next.insert(next.end(), size_t(innerLen), style);
    next.insert(next.end(), styles.begin() + close + markerLen, styles.end());
    styles = std::move(next);
  }
};

void boldPass(Styled& s) {
  for (;;) {
    const qsizetype open = s.text.indexOf(QLatin1String("**"));
    if (open < 0) return;
    const qsizetype close = s.text.indexOf(QLatin1String("**"), open + 2);
    if (close < 0) return;
    s.replace(open, close, 2, Style::Bold);
  }
}

void italicPass(Styled& s) {
  for (;;) {
    const qsizetype open = s.text.indexOf(QLatin1Char('*'));
    if (open < 0) return;
    // An unmatched bold marker ends the pass.
    if (s.text.indexOf(QLatin1String("**")) == open) return;
    const qsizetype close = s.text.indexOf(QLatin1Char('*'), open + 1);
    if (close < 0 || close == open + 1) return;
    s.replace(open, close, 1, Style::Italic);
  }
}

void codePass(Styled& s) {
  for (;;) {
    const qsizetype open = s.text.indexOf(QLatin1Char('`'));
    if (open < 0) return;
    const qsizetype close = s.text.indexOf(QLatin1Char('`'), open + 1);
    if (close < 0) return;
    s.replace(open, close, 1, Style::Code);
  }
}

const QRegularExpression& numberedMarker() {
  static const QRegularExpression re(QStringLiteral("^\\d+[\\.\\)]\\s"),
                                     QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

}  // namespace

std::vector<InlineRun> inlineFormatted(const QString& text) {
  Styled s{text, std::vector<Style>(size_t(text.size()), Style::Plain)};
  boldPass(s);
  italicPass(s);
  codePass(s);
  std::vector<InlineRun> runs;
  for (qsizetype i = 0; i < s.text.size(); ++i) {
    const Style st = s.styles[size_t(i)];
    if (runs.empty() || runs.back().style != st) runs.push_back({QString(), st});
    runs.back().text += s.text[i];
  }
  return runs;
}

MarkdownRow renderLine(const QString& line) {
  const QString t = trimLineSpace(line);
  MarkdownRow row;
  if (t.isEmpty()) return row;
  struct Heading {
    const char* prefix;
    qsizetype length;
    MarkdownRow::Kind kind;
  };
  static const Heading headings[] = {{"### ", 4, MarkdownRow::Kind::Heading3},
                                     {"## ", 3, MarkdownRow::Kind::Heading2},
                                     {"# ", 2, MarkdownRow::Kind::Heading1}};
  for (const auto& h : headings) {
    if (t.startsWith(QLatin1String(h.prefix))) {
      row.kind = h.kind;
      row.runs = inlineFormatted(dropGraphemes(t, h.length));
      return row;
    }
  }
  if (t.startsWith(QLatin1String("- ")) || t.startsWith(QLatin1String("* "))) {
    row.kind = MarkdownRow::Kind::Bullet;
    row.runs = inlineFormatted(dropGraphemes(t, 2));
    return row;
  }
  if (const auto m = numberedMarker().match(t); m.hasMatch()) {
    row.kind = MarkdownRow::Kind::Numbered;
    row.marker = m.captured(0);
    row.runs = inlineFormatted(t.mid(m.capturedEnd(0)));
    return row;
  }
  if (t.startsWith(QLatin1Char('`')) && t.endsWith(QLatin1Char('`')) && graphemeCount(t) > 2) {
    row.kind = MarkdownRow::Kind::CodeLine;
    row.verbatim = dropLastGrapheme(dropGraphemes(t, 1));
    return row;
  }
  row.kind = MarkdownRow::Kind::Paragraph;
  row.runs = inlineFormatted(t);
  return row;
}

std::vector<MarkdownRow> markdownRows(const QString& text) {
  std::vector<MarkdownRow> rows;
  for (const QString& line : text.split(QLatin1Char('\n'))) rows.push_back(renderLine(line));
  return rows;
}

namespace {

constexpr double kRowSpacing = 4;

QColor withAlpha(const QColor& c, double alpha) {
  QColor out = c;
  out.setAlphaF(float(alpha));
  return out;
}

QFont systemFont(double points, QFont::Weight weight = QFont::Normal, bool italic = false) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setPointSizeF(points);
  f.setWeight(weight);
  f.setItalic(italic);
  return f;
}

QFont monoFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPointSizeF(points);
  f.setWeight(weight);
  return f;
}

QTextCharFormat charFormat(const QFont& font, const QColor& colour) {
  QTextCharFormat f;
  f.setFont(font);
  f.setForeground(colour);
  return f;
}

// Inline runs keep their own font everywhere, also inside a heading; plain runs take the
// row's font.
void insertRuns(QTextCursor& cursor, const std::vector<InlineRun>& runs, const QFont& rowFont, const QColor& primary) {
  for (const auto& run : runs) {
    QTextCharFormat f;
    switch (run.style) {
      case Style::Plain: f = charFormat(rowFont, primary); break;
      case Style::Bold: f = charFormat(systemFont(12.5, QFont::DemiBold), primary); break;
      case Style::Italic: f = charFormat(systemFont(12.5, QFont::Normal, true), primary); break;
      case Style::Code:
        f = charFormat(monoFont(11.5), primary);
        f.setBackground(withAlpha(primary, 0.06));
        break;
    }
    cursor.insertText(run.text, f);
  }
}

}  // namespace

void markdownDocument(QTextDocument& doc, const QString& text, const QColor& primary) {
  doc.clear();
  doc.setDocumentMargin(0);
  const QColor secondary = withAlpha(primary, 0.55);
  QTextCursor cursor(&doc);
  bool first = true;
  for (const MarkdownRow& row : markdownRows(text)) {
    QTextBlockFormat block;
    block.setTopMargin(first ? 0 : kRowSpacing);
    block.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
    QTextCharFormat empty = charFormat(systemFont(12.5), primary);
    if (first) {
      cursor.setBlockFormat(block);
      cursor.setBlockCharFormat(empty);
    } else {
      cursor.insertBlock(block, empty);
    }
    first = false;
    const QFont paragraph = systemFont(12.5);
    auto lineSpaced = [&](QTextBlockFormat b) {
      b.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
      return b;
    };
    switch (row.kind) {
      case MarkdownRow::Kind::Spacer: {
        // A row 4 points high: an empty line in a tiny font.
        QTextCharFormat tiny = charFormat(systemFont(2), primary);
        cursor.setBlockCharFormat(tiny);
        block.setLineHeight(4, QTextBlockFormat::FixedHeight);
        cursor.setBlockFormat(block);
        break;
      }
      case MarkdownRow::Kind::Heading1:
      case MarkdownRow::Kind::Heading2:
      case MarkdownRow::Kind::Heading3: {
        const bool h1 = row.kind == MarkdownRow::Kind::Heading1, h2 = row.kind == MarkdownRow::Kind::Heading2;
        block.setTopMargin(block.topMargin() + (h1 ? 10 : h2 ? 8 : 6));
        cursor.setBlockFormat(block);
        const QFont font = h1 ? systemFont(15, QFont::Bold) : h2 ? systemFont(14, QFont::Bold)
                                                                 : systemFont(13, QFont::DemiBold);
        insertRuns(cursor, row.runs, font, primary);
        break;
      }
      case MarkdownRow::Kind::Bullet: {
        // The bullet sits in an 8-point box, 6 points before the text; wrapped lines
        // align with the text.
        QTextBlockFormat b = lineSpaced(block);
        b.setLeftMargin(14);
        b.setTextIndent(-14);
        b.setTabPositions({QTextOption::Tab(14, QTextOption::LeftTab)});
        cursor.setBlockFormat(b);
        cursor.insertText(QStringLiteral("\u2022\t"), charFormat(systemFont(12), secondary));
        insertRuns(cursor, row.runs, paragraph, primary);
        break;
      }
      case MarkdownRow::Kind::Numbered: {
        // The marker is right-aligned in a 22-point box, 4 points before the text.
        QTextBlockFormat b = lineSpaced(block);
        b.setLeftMargin(26);
        b.setTextIndent(-26);
        b.setTabPositions({QTextOption::Tab(22, QTextOption::RightTab), QTextOption::Tab(26, QTextOption::LeftTab)});
        cursor.setBlockFormat(b);
        QString marker = row.marker;
        marker.chop(1);  // the whitespace of the marker becomes the gap before the text
        cursor.insertText(QStringLiteral("\t") + marker + QStringLiteral("\t"),
                          charFormat(monoFont(12, QFont::Medium), secondary));
        insertRuns(cursor, row.runs, paragraph, primary);
        break;
      }
      case MarkdownRow::Kind::CodeLine: {
        QTextBlockFormat b = block;
        b.setBackground(withAlpha(primary, 0.05));
        b.setLeftMargin(0);
        b.setTopMargin(block.topMargin() + 4);
        b.setBottomMargin(4);
        cursor.setBlockFormat(b);
        cursor.insertText(QStringLiteral("  ") + row.verbatim + QStringLiteral("  "),
                          charFormat(monoFont(11.5), primary));
        break;
      }
      case MarkdownRow::Kind::Paragraph:
        cursor.setBlockFormat(lineSpaced(block));
        insertRuns(cursor, row.runs, paragraph, primary);
        break;
    }
  }
}

}  // namespace qv::dictation
