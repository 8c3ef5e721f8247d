#pragma once
// The pure parts of titles and summaries: the fixed prompts and limits, the cleaning of
// model output, and the title made from a transcript's first words.

#include <QDateTime>
#include <QString>

#include <optional>

namespace qv::llm {

struct ShortGenerationSpec {
  qsizetype inputCutCharacters;  // the input is cut to this many characters
  QString systemMessage;
  QString userLabel;            // put before the cut input
  qsizetype stopAfterCharacters;  // consumption stops once the output is longer
};

const ShortGenerationSpec& titleGenerationSpec();
const ShortGenerationSpec& summaryGenerationSpec();

// The user message: the label followed by the input cut to this generation's length limit.
QString shortGenerationUserMessage(const ShortGenerationSpec& spec, const QString& input);

// The first five space-separated words and "..."; with no word, "Recording " and `now` in
// the user's locale ("MMM d, h:mm a").
QString fallbackRecordingTitle(const QString& text, const QDateTime& now);
QString fallbackRecordingTitle(const QString& text);

// The title from raw output, or the fallback for `input` when it is empty or 81
// characters or longer. One trailing full stop is dropped.
QString cleanTitleOutput(const QString& output, const QString& input, const QDateTime& now);

// The summary from raw output; none when nothing is left.
std::optional<QString> cleanSummaryOutput(const QString& output);

}  // namespace qv::llm
