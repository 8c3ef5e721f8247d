#pragma once
// What the user meant by a dictation made with text selected: text to type, an edit of the
// selection, or a question. The model is offered three tools; the first one it calls
// decides. These are the pure parts: the tools, the system message and the mapping.

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

#include "ml/value.h"

namespace qv {
class SettingsStore;
}

namespace qv::llm {

struct EditIntent {
  QString instruction;
  friend bool operator==(const EditIntent&, const EditIntent&) = default;
};
struct QuestionIntent {
  QString question;
  friend bool operator==(const QuestionIntent&, const QuestionIntent&) = default;
};
struct DictationOnlyIntent {
  friend bool operator==(const DictationOnlyIntent&, const DictationOnlyIntent&) = default;
};
using DictationIntent = std::variant<EditIntent, QuestionIntent, DictationOnlyIntent>;

// "edit(<first 30 characters>)", "question(<first 30 characters>)" or "dictation".
QString describeIntent(const DictationIntent& intent);

// The one-line classification instruction.
const QString& intentSystemPrompt();

// The three tool definitions ("inject_text", "edit_selection", "show_answer"), built once
// (thread-safely) and shared.
const ml::Value& dictationIntentTools();

// The system message: the instruction, the first 20 dictionary words as spellings, and,
// only when an application name is given, the target's tone.
QString intentSystemMessage(const SettingsStore& settings, const QStringList& dictionary,
                            const std::optional<QString>& bundleId, const std::optional<QString>& appName);

// Maps a tool call to an intent; unknown names and missing arguments give the defaults.
DictationIntent intentFromToolCall(const std::string& name, const ml::Value& arguments);

// The "cleaned_text" of an "inject_text" call when it is a string.
std::optional<QString> cleanedTextFromToolCall(const std::string& name, const ml::Value& arguments);

}  // namespace qv::llm
