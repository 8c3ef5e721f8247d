#include "llm/titles.h"

#include <QLocale>

#include "base/text_util.h"
#include "llm/cleanup_text.h"

namespace qv::llm {

namespace {

QString withoutReasoningAndTurnTokens(const QString& output) {
  QString text = stripThinkBlocks(output);
  text.remove(QStringLiteral("<|im_end|>"));
  text.remove(QStringLiteral("<|endoftext|>"));
  return text;
}

}  // namespace

const ShortGenerationSpec& titleGenerationSpec() {
  static const ShortGenerationSpec spec{
      200,
      "Generate a concise 5-8 word title. Output ONLY the title, no quotes, no punctuation at end.",
      "Transcript: ",
      100,
  };
  return spec;
}

const ShortGenerationSpec& summaryGenerationSpec() {
  static const ShortGenerationSpec spec{
      800,
      "Summarize concisely. First line: 1-sentence summary. Then 3-5 bullet points with \"- \". Output ONLY the "
      "summary.",
      "Transcript:\n",
      500,
  };
  return spec;
}

QString shortGenerationUserMessage(const ShortGenerationSpec& spec, const QString& input) {
  return spec.userLabel + graphemePrefix(input, spec.inputCutCharacters);
}

QString fallbackRecordingTitle(const QString& text, const QDateTime& now) {
  const QStringList words = spaceSeparatedWords(text);
  if (!words.isEmpty()) return words.mid(0, 5).join(u' ') + "...";
  return "Recording " + QLocale::system().toString(now.toLocalTime(), QStringLiteral("MMM d, h:mm a"));
}

QString fallbackRecordingTitle(const QString& text) {
  return fallbackRecordingTitle(text, QDateTime::currentDateTime());
}

QString cleanTitleOutput(const QString& output, const QString& input, const QDateTime& now) {
  QString title = withoutReasoningAndTurnTokens(output);
  title.remove(u'"');
  title = title.trimmed();
  if (title.isEmpty() || graphemeCount(title) >= 81) return fallbackRecordingTitle(input, now);
  if (title.endsWith(u'.')) title.chop(1);
  return title;
}

std::optional<QString> cleanSummaryOutput(const QString& output) {
  const QString summary = withoutReasoningAndTurnTokens(output).trimmed();
  if (summary.isEmpty()) return std::nullopt;
  return summary;
}

}  // namespace qv::llm
