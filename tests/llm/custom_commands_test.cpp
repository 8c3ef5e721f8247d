#include "llm/custom_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/settings_store.h"

namespace qv::llm {
namespace {

// Counts writes per key, to check that every assignment persists.
class CountingStore final : public SettingsStore {
public:
  std::optional<SettingsValue> value(const QString& key) const override { return m_inner.value(key); }
  void setValue(const QString& key, SettingsValue value) override {
    ++writes[key];
    m_inner.setValue(key, std::move(value));
  }
  void remove(const QString& key) override { m_inner.remove(key); }
  QStringList keys() const override { return m_inner.keys(); }
  void removeAll() override { m_inner.removeAll(); }
  std::map<QString, int> writes;

private:
  MemorySettingsStore m_inner;
};

nlohmann::json storedArray(const SettingsStore& s, const char* key) {
  const auto data = s.dataValue(key);
  EXPECT_TRUE(data.has_value()) << key;
  return data ? nlohmann::json::parse(data->toStdString()) : nlohmann::json();
}

TEST(CustomCommands, FirstStartSeedsTheDefaults) {
  MemorySettingsStore s;
  CustomCommands store(s);
  EXPECT_EQ(s.boolValue(CustomCommands::initializedKey), true);

  const auto tones = storedArray(s, CustomCommands::appTonesKey);
  ASSERT_EQ(tones.size(), 8u);
  EXPECT_EQ(tones[0]["appName"], "Slack");
  EXPECT_EQ(tones[4]["bundleIdMatch"], "claude");
  EXPECT_EQ(tones[4]["tonePrompt"].get<std::string>().size(), 136u);
  EXPECT_EQ(tones[7]["tonePrompt"], "Output concise, technical text. Be precise.");
  for (const auto& t : tones) {
    EXPECT_EQ(t["isEnabled"], true);
    const std::string id = t["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
  }
  const auto commands = storedArray(s, CustomCommands::voiceCommandsKey);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1]["trigger"], "PR this");
  EXPECT_EQ(commands[3]["icon"], "flame");
  const auto shortcuts = storedArray(s, CustomCommands::textShortcutsKey);
  ASSERT_EQ(shortcuts.size(), 3u);
  EXPECT_EQ(shortcuts[2]["expansion"], "Best regards,\nYour Name");
  // Each record carries exactly its fields.
  EXPECT_EQ(shortcuts[0].size(), 4u);
  EXPECT_EQ(tones[0].size(), 5u);

  // A second start reads back the same lists and seeds nothing.
  CustomCommands again(s);
  EXPECT_EQ(again.appTones.get(), store.appTones.get());
  EXPECT_EQ(again.voiceCommands.get(), store.voiceCommands.get());
  EXPECT_EQ(again.textShortcuts.get(), store.textShortcuts.get());
}

TEST(CustomCommands, StoredTonesAreKeptWhenTheFlagIsAbsent) {
  MemorySettingsStore s;
  const AppTone mine{QUuid::createUuid(), "Mine", "mine", "Be brief.", false};
  s.setData(CustomCommands::appTonesKey, encodeAppTones({mine}));
  CustomCommands store(s);
  EXPECT_EQ(store.appTones.get(), std::vector<AppTone>{mine});
  EXPECT_EQ(store.voiceCommands.get().size(), 4u);
  EXPECT_EQ(store.textShortcuts.get().size(), 3u);
  EXPECT_EQ(s.boolValue(CustomCommands::initializedKey), true);
}

TEST(CustomCommands, WipedListsStayEmptyOnceInitialised) {
  CountingStore s;
  { CustomCommands first(s); }
  s.remove(CustomCommands::appTonesKey);
  s.remove(CustomCommands::voiceCommandsKey);
  s.remove(CustomCommands::textShortcutsKey);
  s.writes.clear();
  CustomCommands store(s);
  EXPECT_TRUE(store.appTones.get().empty());
  EXPECT_TRUE(store.voiceCommands.get().empty());
  EXPECT_TRUE(store.textShortcuts.get().empty());
  EXPECT_TRUE(s.writes.empty());
}

TEST(CustomCommands, DeletingEveryToneStaysEmpty) {
  MemorySettingsStore s;
  {
    CustomCommands store(s);
    for (const auto& t : std::vector<AppTone>(store.appTones.get())) store.removeAppTone(t.id);
  }
  EXPECT_EQ(s.dataValue(CustomCommands::appTonesKey), QByteArray("[]"));
  CustomCommands again(s);
  EXPECT_TRUE(again.appTones.get().empty());
}

TEST(CustomCommands, AnElementMissingAFieldFailsTheWholeArray) {
  MemorySettingsStore s;
  s.setBool(CustomCommands::initializedKey, true);
  const QByteArray bad =
      R"([{"id":"8D1C3F0E-1B2A-4C5D-9E8F-0A1B2C3D4E5F","appName":"A","bundleIdMatch":"a","tonePrompt":"x","isEnabled":true},)"
      R"({"id":"9D1C3F0E-1B2A-4C5D-9E8F-0A1B2C3D4E5F","appName":"B","bundleIdMatch":"b","tonePrompt":"y"}])";
  s.setData(CustomCommands::appTonesKey, bad);
  CustomCommands store(s);
  EXPECT_TRUE(store.appTones.get().empty());
  EXPECT_EQ(s.dataValue(CustomCommands::appTonesKey), bad);  // left in place until the next edit

  const char* rejected[] = {
      R"({"not":"an array"})",
      R"([{"id":"not-a-uuid","appName":"A","bundleIdMatch":"a","tonePrompt":"x","isEnabled":true}])",
      R"([{"id":"8D1C3F0E-1B2A-4C5D-9E8F-0A1B2C3D4E5F","appName":"A","bundleIdMatch":"a","tonePrompt":"x","isEnabled":1}])",
      "[",
  };
  for (const char* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeAppTones(text).has_value());
  }
  // A string value under the key is not a data value.
  s.setString(CustomCommands::appTonesKey, QString::fromUtf8(encodeAppTones(defaultAppTones())));
  CustomCommands fromString(s);
  EXPECT_TRUE(fromString.appTones.get().empty());
}

TEST(CustomCommands, EditsAndRemovalsPersistEveryAssignment) {
  CountingStore s;
  CustomCommands store(s);
  s.writes.clear();
  std::vector<std::vector<AppTone>> stored;
  auto sub = store.appTones.observe([&](const auto&) {
    stored.push_back(*decodeAppTones(*s.dataValue(CustomCommands::appTonesKey)));
  });

  store.addAppTone("Editor", "editor", "Terse.");
  const AppTone added = store.appTones.get().back();
  EXPECT_TRUE(added.isEnabled);
  EXPECT_EQ(added.appName, "Editor");
  EXPECT_EQ(store.appTones.get().size(), 9u);

  s.writes.clear();
  store.removeAppTone(QUuid::createUuid());
  EXPECT_EQ(s.writes[CustomCommands::appTonesKey], 1);
  EXPECT_EQ(store.appTones.get().size(), 9u);

  s.writes.clear();
  store.editAppTone(added.id, "Ed", "ed", "Very terse.");
  EXPECT_EQ(s.writes[CustomCommands::appTonesKey], 3);
  const AppTone edited = store.appTones.get().back();
  EXPECT_EQ(edited.appName, "Ed");
  EXPECT_EQ(edited.bundleIdMatch, "ed");
  EXPECT_EQ(edited.tonePrompt, "Very terse.");
  EXPECT_EQ(edited.id, added.id);
  // The middle write had the name and match changed, not yet the prompt.
  ASSERT_GE(stored.size(), 3u);
  const AppTone middle = stored[stored.size() - 2].back();
  EXPECT_EQ(middle.bundleIdMatch, "ed");
  EXPECT_EQ(middle.tonePrompt, "Terse.");

  // The store's in-memory list is what was persisted.
  EXPECT_EQ(*decodeAppTones(*s.dataValue(CustomCommands::appTonesKey)), store.appTones.get());
}

}  // namespace
}  // namespace qv::llm
