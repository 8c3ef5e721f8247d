#pragma once
// Length limits count user-perceived characters (extended grapheme clusters), so an
// accented letter, a flag or a family emoji counts once and is never cut in half.

#include <QString>

namespace qv {

// Number of grapheme clusters in `text`.
qsizetype graphemeCount(const QString& text);

// The first `count` grapheme clusters of `text` (all of it when it has fewer; empty for
// count <= 0).
QString graphemePrefix(const QString& text, qsizetype count);

}  // namespace qv
