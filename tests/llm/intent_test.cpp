#include "llm/intent.h"

#include <gtest/gtest.h>

#include "base/settings_store.h"
#include "llm/context_capture_tones.h"

namespace qv::llm {
namespace {

ml::Value args(std::initializer_list<std::pair<const char*, ml::Value>> items) {
  ml::ValueDict d;
  for (const auto& [k, v] : items) d.set(k, v);
  return ml::Value(std::move(d));
}

struct ToolCase {
  const char* name;
  std::string tool;
  ml::Value arguments;
  DictationIntent intent;
  std::optional<QString> cleaned;
};

TEST(IntentFromToolCall, Table) {
  const ToolCase cases[] = {
      {"edit with an instruction", "edit_selection", args({{"instruction", "make this shorter"}}),
       EditIntent{"make this shorter"}, std::nullopt},
      {"edit without arguments", "edit_selection", ml::Value(), EditIntent{"fix this"}, std::nullopt},
      {"edit with a number", "edit_selection", args({{"instruction", 3}}), EditIntent{"fix this"}, std::nullopt},
      {"question with a query", "show_answer", args({{"query", "what is X?"}}), QuestionIntent{"what is X?"},
       std::nullopt},
      {"question without arguments", "show_answer", args({}), QuestionIntent{""}, std::nullopt},
      {"inject with text", "inject_text", args({{"cleaned_text", "Hello."}}), DictationOnlyIntent{},
       QString("Hello.")},
      {"inject with a number", "inject_text", args({{"cleaned_text", 42}}), DictationOnlyIntent{}, std::nullopt},
      {"unknown tool", "do_something", args({{"cleaned_text", "x"}}), DictationOnlyIntent{}, std::nullopt},
      {"names are case-sensitive", "Edit_Selection", args({}), DictationOnlyIntent{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intentFromToolCall(c.tool, c.arguments), c.intent);
    EXPECT_EQ(cleanedTextFromToolCall(c.tool, c.arguments), c.cleaned);
  }
}

TEST(IntentText, ShowsTheFirstThirtyCharacters) {
  const QString forty = QString(40, u'q');
  EXPECT_EQ(describeIntent(QuestionIntent{forty}), "question(" + QString(30, u'q') + ")");
  EXPECT_EQ(describeIntent(EditIntent{"shorter"}), "edit(shorter)");
  EXPECT_EQ(describeIntent(DictationOnlyIntent{}), "dictation");
}

TEST(IntentSystemMessage, SpellingsAndToneOnlyWithAnAppName) {
  MemorySettingsStore s;
  EXPECT_EQ(intentSystemPrompt().size(), 311);
  EXPECT_EQ(intentSystemMessage(s, {}, QString("com.apple.mail"), std::nullopt), intentSystemPrompt());

  QStringList words;
  for (int i = 1; i <= 30; ++i) words << QStringLiteral("w%1").arg(i);
  const QString tone = *ContextCapture::tonePrompt(s, QString("com.apple.mail"), QString("Mail"));
  const QString message = intentSystemMessage(s, words, QString("com.apple.mail"), QString("Mail"));
  QString spellings = " Use these spellings when applicable: w1";
  for (int i = 2; i <= 20; ++i) spellings += QStringLiteral(", w%1").arg(i);
  EXPECT_EQ(message, intentSystemPrompt() + spellings + ". " + tone);
  // A name without a matching tone adds nothing.
  EXPECT_EQ(intentSystemMessage(s, {}, QString("org.example"), QString("Calculator")), intentSystemPrompt());
}

TEST(DictationIntentTools, HaveTheFunctionToolShape) {
  const ml::Value& tools = dictationIntentTools();
  ASSERT_TRUE(tools.isList());
  ASSERT_EQ(tools.list().size(), 3u);
  const char* names[] = {"inject_text", "edit_selection", "show_answer"};
  const char* params[] = {"cleaned_text", "instruction", "query"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    const ml::Value& t = tools.list()[i];
    EXPECT_EQ(t["type"].asString(), "function");
    const ml::Value& f = t["function"];
    EXPECT_EQ(f["name"].asString(), names[i]);
    EXPECT_FALSE(f["description"].asString().empty());
    const ml::Value& p = f["parameters"];
    EXPECT_EQ(p["type"].asString(), "object");
    EXPECT_EQ(p["properties"][params[i]]["type"].asString(), "string");
    ASSERT_TRUE(p["required"].isList());
    EXPECT_EQ(p["required"].list().at(0).asString(), params[i]);
  }
  EXPECT_NE(tools.list()[2]["function"]["description"].asString().find("\xE2\x80\x94"), std::string::npos);
  EXPECT_EQ(&dictationIntentTools(), &tools);
}

}  // namespace
}  // namespace qv::llm
