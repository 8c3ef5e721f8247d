#pragma once
// The pure parts of a dictation cleanup: its system message (instruction, dictionary,
// tone, screen context), its result, the speed figures reported to analytics and the
// debug log entry.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace qv::llm {

struct CleanupResult {
  QString input;
  QString cleaned;  // equals input when the output was judged unusable
  qint64 latencyMs = 0;
  qint64 wordCount = 0;
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
};

struct CleanupSystemMessage {
  QString text;
  // "Cleanup using screen context: …", when screen context was added.
  std::optional<QString> screenContextLogLine;
};

// The cleanup prompt with the dictionary's first 20 words, then " " + tone when a tone is
// given (even empty), then the capitalised names and an 800-character snippet of the
// screen context when it is not blank.
CleanupSystemMessage cleanupSystemMessage(const QStringList& dictionary, const std::optional<QString>& tone,
                                          const std::optional<QString>& screenContext);

// Capitalised words of 3 to 29 characters, without duplicates, at most 20.
QStringList screenContextNames(const QString& trimmedContext);

struct InferenceSpeed {
  qint64 promptTokens = 0;  // 1.3 per word of the input
  qint64 outputTokens = 0;  // 1.3 per word of the raw output
  double tokensPerSecond = 0;  // rounded to three decimals
  double msPerToken = 0;       // rounded to three decimals
};
InferenceSpeed inferenceSpeed(const QString& input, const QString& rawOutput, qint64 latencyMs);

// The seven-line entry, each line ended by a line feed.
QString cleanupDebugEntry(const QDateTime& now, const QString& modelId, const QString& input, const QString& raw,
                          const QString& cleaned, qint64 latencyMs);

}  // namespace qv::llm
