#include "llm/intent.h"

#include "base/text_util.h"
#include "llm/cleanup_text.h"
#include "llm/context_capture_tones.h"

namespace qv::llm {

namespace {

ml::Value tool(const char* name, const char* description, const char* parameter, const char* parameterDescription) {
  ml::ValueDict property;
  property.set("type", "string");
  property.set("description", parameterDescription);
  ml::ValueDict properties;
  properties.set(parameter, ml::Value(std::move(property)));
  ml::ValueDict parameters;
  parameters.set("type", "object");
  parameters.set("properties", ml::Value(std::move(properties)));
  parameters.set("required", ml::Value(ml::ValueList{ml::Value(parameter)}));
  ml::ValueDict function;
  function.set("name", name);
  function.set("description", description);
  function.set("parameters", ml::Value(std::move(parameters)));
  ml::ValueDict entry;
  entry.set("type", "function");
  entry.set("function", ml::Value(std::move(function)));
  return ml::Value(std::move(entry));
}

std::optional<QString> stringArgument(const ml::Value& arguments, const char* key) {
  const ml::Value& v = arguments[key];
  if (!v.isString()) return std::nullopt;
  return QString::fromStdString(v.asString());
}

}  // namespace

QString describeIntent(const DictationIntent& intent) {
  if (auto* e = std::get_if<EditIntent>(&intent)) return "edit(" + graphemePrefix(e->instruction, 30) + ")";
  if (auto* q = std::get_if<QuestionIntent>(&intent)) return "question(" + graphemePrefix(q->question, 30) + ")";
  return QStringLiteral("dictation");
}

const QString& intentSystemPrompt() {
  static const QString prompt = QStringLiteral(
      "You are a voice dictation assistant. The user just spoke into their microphone. Based on what they said, "
      "call the appropriate function. If they are dictating text to type, clean it up and call inject_text. If they "
      "want to edit selected text, call edit_selection. If they are asking a question, call show_answer.");
  return prompt;
}

const ml::Value& dictationIntentTools() {
  static const ml::Value tools = ml::Value(ml::ValueList{
      tool("inject_text",
           "The user is dictating text to be typed. Clean up grammar and punctuation, then inject into their active "
           "app. Use this when the user is simply speaking text they want typed out.",
           "cleaned_text", "The cleaned up text with fixed grammar, spelling, and punctuation"),
      tool("edit_selection",
           "The user wants to edit, rewrite, transform, or modify text they have selected. They are giving an "
           "instruction like 'fix this', 'make this shorter', 'rewrite professionally', 'translate to Spanish', "
           "'summarize this', 'format as bullet points'. Use this when the user references 'this', 'it', or 'the "
           "text' and wants it changed.",
           "instruction", "What the user wants done to the selected text"),
      tool("show_answer",
           "The user is asking a question and wants an answer displayed. They are NOT dictating text to type \xE2\x80\x94 "
           "they want information. Use this for questions like 'what does this mean?', 'explain this', 'how does "
           "this work?', 'what is X?'.",
           "query", "The user's question to be answered"),
  });
  return tools;
}

QString intentSystemMessage(const SettingsStore& settings, const QStringList& dictionary,
                            const std::optional<QString>& bundleId, const std::optional<QString>& appName) {
  QString message = intentSystemPrompt();
  if (!dictionary.isEmpty())
    message += QStringLiteral(" Use these spellings when applicable: ") + joinFirstEntries(dictionary, 20) + ".";
  if (appName) {
    if (auto tone = ContextCapture::tonePrompt(settings, bundleId, appName)) message += " " + *tone;
  }
  return message;
}

DictationIntent intentFromToolCall(const std::string& name, const ml::Value& arguments) {
  if (name == "edit_selection")
    return EditIntent{stringArgument(arguments, "instruction").value_or(QStringLiteral("fix this"))};
  if (name == "show_answer") return QuestionIntent{stringArgument(arguments, "query").value_or(QString())};
  return DictationOnlyIntent{};
}

std::optional<QString> cleanedTextFromToolCall(const std::string& name, const ml::Value& arguments) {
  if (name != "inject_text") return std::nullopt;
  return stringArgument(arguments, "cleaned_text");
}

}  // namespace qv::llm
