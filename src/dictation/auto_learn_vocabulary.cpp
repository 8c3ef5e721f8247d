#include "dictation/auto_learn_vocabulary.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include "base/tasks.h"
#include "base/text_util.h"
#include "dictation/context_capture.h"
#include "platform/accessibility.h"

namespace qv::dictation {

namespace {

Q_LOGGING_CATEGORY(lcAutoLearn, "quorvel.autolearn", QtInfoMsg)

bool isPunctuation(QChar c) { return c.isPunct(); }

bool allNumeric(const QString& w) {
  for (QChar c : w)
    if (!c.isNumber()) return false;
  return true;
}

qsizetype commonPrefixGraphemes(const QString& a, const QString& b) {
  // Grapheme by grapheme, so an accented letter counts once.
  qsizetype count = 0;
  const qsizetype n = std::min(graphemeCount(a), graphemeCount(b));
  for (qsizetype i = 1; i <= n; ++i) {
    if (graphemePrefix(a, i) != graphemePrefix(b, i)) break;
    count = i;
  }
  return count;
}

}  // namespace

QStringList extractWords(const QString& text) {
  QStringList out;
  for (const QString& piece : text.split(QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption), Qt::SkipEmptyParts)) {
    qsizetype begin = 0, end = piece.size();
    while (begin < end && isPunctuation(piece[begin])) ++begin;
    while (end > begin && isPunctuation(piece[end - 1])) --end;
    if (end > begin) out << piece.mid(begin, end - begin);
  }
  return out;
}

bool isLikelyCorrection(const QString& word, const QStringList& injected) {
  const QString a = word.toLower();
  const qsizetype aLen = graphemeCount(a);
  for (const QString& w : injected) {
    const QString b = w.toLower();
    if (a == b) continue;
    const qsizetype bLen = graphemeCount(b);
    const qsizetype longer = std::max(aLen, bLen), shorter = std::min(aLen, bLen), diff = longer - shorter;
    const bool comparable = longer <= 8 ? diff <= 3 : diff <= longer / 3;
    if (!comparable) continue;
    const qsizetype prefix = commonPrefixGraphemes(a, b);
    if (prefix >= shorter / 2 && prefix >= 2) return true;
    if (b.contains(a) || a.contains(b)) return true;
  }
  return false;
}

QStringList findCorrections(const QString& injectedText, const QString& fieldText) {
  const QStringList injected = extractWords(injectedText), seen = extractWords(fieldText);
  if (injected == seen) return {};
  if (injected.size() > 1) {
    const double ratio = double(seen.size()) / double(injected.size());
    if (!(ratio > 0.5 && ratio < 2.0)) return {};
  } else if (seen.size() != 1) {
    return {};
  }
  QSet<QString> known, done;
  for (const QString& w : injected) known.insert(w.toLower());
  QStringList out;
  for (const QString& w : seen) {
    const QString lower = w.toLower();
    if (known.contains(lower)) continue;
    if (graphemeCount(w) < 3) continue;
    if (allNumeric(w)) continue;
    if (done.contains(lower)) continue;
    done.insert(lower);
    if (isLikelyCorrection(w, injected)) out << w;
  }
  return out;
}

AutoLearnVocabulary::AutoLearnVocabulary(Dependencies deps) : m_deps(deps) {}

AutoLearnVocabulary::~AutoLearnVocabulary() {
  *m_alive = false;
  if (m_pending) m_pending->cancel();
}

namespace {

QCoro::Task<void> runCheck(AutoLearnVocabulary* self, std::shared_ptr<bool> alive, Clock* clock,
                           AutoLearnVocabulary::Dependencies deps, CancellationToken token, QString injected,
                           std::optional<QString> bundleId, std::function<void(AutoLearnVocabulary*, const QString&)> learn) {
  try {
    auto wait = sleepFor(*clock, kAutoLearnDelayMs, token);
    co_await wait;
  } catch (...) {
    co_return;
  }
  if (!*alive || token.isCancelled()) co_return;
  auto read = ContextCapture::targetFocusedElement(deps.apps, deps.windows, deps.accessibility, bundleId);
  const std::optional<FocusedElementInfo> element = co_await read;
  if (!*alive || token.isCancelled()) co_return;
  if (!element || element->isPassword || !element->text) {
    qCDebug(lcAutoLearn) << "AutoLearn: could not read text field after injection";
    co_return;
  }
  for (const QString& word : findCorrections(injected, *element->text)) learn(self, word);
}

}  // namespace

void AutoLearnVocabulary::cancelPendingCheck() {
  if (m_pending) m_pending->cancel();
  m_pending.reset();
}

void AutoLearnVocabulary::scheduleCheck(const QString& injectedText, const std::optional<QString>& bundleId) {
  cancelPendingCheck();
  if (injectedText.isEmpty()) return;
  CancellationToken token;
  m_pending = token;
  detach(runCheck(this, m_alive, &m_deps.clock, m_deps, token, injectedText, bundleId,
                  [](AutoLearnVocabulary* self, const QString& w) { self->learn(w); }));
}

void AutoLearnVocabulary::learn(const QString& word) {
  const QString w = word.trimmed();
  if (w.isEmpty()) return;
  qCInfo(lcAutoLearn).noquote() << QStringLiteral("AutoLearn: learned '%1'").arg(w);
  if (onLearnWord) onLearnWord(w);
}

}  // namespace qv::dictation
