#include "base/text_util.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace qv {
namespace {

bool isRegionalIndicatorAt(const QString& text, qsizetype i) {
  if (i + 1 >= text.size() || !text.at(i).isHighSurrogate() || !text.at(i + 1).isLowSurrogate()) return false;
  const char32_t c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// End offsets of the grapheme clusters of `text`, in order.
//
// Qt 6.4 loses the pairing of regional indicators after some clusters (a flag that follows
// a ZWJ emoji sequence is split in two), so inside each run of regional indicators the
// breaks are set here: one after every pair, none elsewhere. Breaks at the run's edges
// depend only on the neighbours and are Qt's.
std::vector<qsizetype> clusterEnds(const QString& text) {
  std::vector<qsizetype> ends;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary()) ends.push_back(p);

  std::vector<qsizetype> fixed;
  fixed.reserve(ends.size());
  size_t next = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    if (!isRegionalIndicatorAt(text, i)) {
      ++i;
      continue;
    }
    const qsizetype start = i;
    while (isRegionalIndicatorAt(text, i)) i += 2;
    const qsizetype end = i;
    while (next < ends.size() && ends[next] <= start) fixed.push_back(ends[next++]);
    while (next < ends.size() && ends[next] < end) ++next;  // drop Qt's breaks inside the run
    for (qsizetype b = start + 4; b < end; b += 4) fixed.push_back(b);
  }
  while (next < ends.size()) fixed.push_back(ends[next++]);
  return fixed;
}

}  // namespace

qsizetype graphemeCount(const QString& text) {
  if (text.isEmpty()) return 0;
  return static_cast<qsizetype>(clusterEnds(text).size());
}

QString graphemePrefix(const QString& text, qsizetype count) {
  if (count <= 0) return {};
  const std::vector<qsizetype> ends = clusterEnds(text);
  if (count >= static_cast<qsizetype>(ends.size())) return text;
  return text.left(ends[static_cast<size_t>(count - 1)]);
}

}  // namespace qv
