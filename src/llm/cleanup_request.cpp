#include "llm/cleanup_request.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

#include "base/text_util.h"
#include "llm/cleanup_text.h"

namespace qv::llm {

namespace {

double roundTo3(double v) { return std::round(v * 1000.0) / 1000.0; }  // halves away from zero

}  // namespace

QStringList screenContextNames(const QString& trimmedContext) {
  static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
  QStringList names;
  QSet<QString> seen;
  for (const QString& piece : trimmedContext.split(whiteSpace, Qt::SkipEmptyParts)) {
    const qsizetype length = graphemeCount(piece);
    if (length < 3 || length > 29) continue;
    const char32_t first = piece.toUcs4().value(0);
    if (!QChar::isUpper(first)) continue;
    if (seen.contains(piece)) continue;
    seen.insert(piece);
    names.append(piece);
    if (names.size() == 20) break;
  }
  return names;
}

CleanupSystemMessage cleanupSystemMessage(const QStringList& dictionary, const std::optional<QString>& tone,
                                          const std::optional<QString>& screenContext) {
  CleanupSystemMessage result{cleanupSystemPrompt(dictionary), std::nullopt};
  if (tone) result.text += " " + *tone;
  if (!screenContext) return result;
  const QString context = screenContext->trimmed();
  if (context.isEmpty()) return result;

  const QString names = screenContextNames(context).join(QStringLiteral(", "));
  if (!names.isEmpty()) result.text += " Nearby names/terms for spelling reference: " + names + ".";
  QString snippet = graphemePrefix(context, 800);
  snippet.replace(u'"', u'\'');
  result.text += " Visible on screen (use this for context, do not copy it): \"" + snippet + "\"";
  const qsizetype nameCount = names.split(u',', Qt::SkipEmptyParts).size();
  result.screenContextLogLine = QStringLiteral("Cleanup using screen context: %1 names + %2 char snippet")
                                    .arg(nameCount)
                                    .arg(graphemeCount(snippet));
  return result;
}

InferenceSpeed inferenceSpeed(const QString& input, const QString& rawOutput, qint64 latencyMs) {
  InferenceSpeed s;
  s.promptTokens = qint64(double(spaceSeparatedWords(input).size()) * 1.3);
  s.outputTokens = qint64(double(spaceSeparatedWords(rawOutput).size()) * 1.3);
  s.tokensPerSecond = latencyMs > 0 ? roundTo3(double(s.outputTokens) / (double(latencyMs) / 1000.0)) : 0.0;
  s.msPerToken = s.outputTokens > 0 ? roundTo3(double(latencyMs) / double(s.outputTokens)) : 0.0;
  return s;
}

QString cleanupDebugEntry(const QDateTime& now, const QString& modelId, const QString& input, const QString& raw,
                          const QString& cleaned, qint64 latencyMs) {
  const QDateTime utc = now.toUTC();
  return "[" + utc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " +0000] LLM Cleanup Debug\n" +
         "  Model: " + modelId + "\n" +
         "  Input:  \"" + input + "\"\n" +
         "  Raw:    \"" + raw + "\"\n" +
         "  Clean:  \"" + cleaned + "\"\n" +
         "  Latency: " + QString::number(latencyMs) + "ms\n" +
         "---\n";
}

}  // namespace qv::llm
