#include "app_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qv::app_settings_test {
namespace {

using test::AppFixture;
namespace k = settings_keys;

TEST(AppSettings, FreshInstallDefaults) {
  for (const bool fast : {false, true}) {
    for (const auto login : {LoginItem::Status::NotRegistered, LoginItem::Status::Enabled}) {
      SCOPED_TRACE(std::string(fast ? "fast" : "slow") + " machine, login status " + std::to_string(int(login)));
      AppFixture f;
      f.fastMachine = fast;
      f.loginItem.current = login;
      auto s = f.makeState();
      EXPECT_TRUE(s->autoPauseMedia());
      EXPECT_FALSE(s->betaFeaturesEnabled());
      EXPECT_EQ(s->selectedModel(), "distil-large-v3");
      EXPECT_EQ(s->selectedLLMModel(), "quorvel/Gemma4-E2B-text-4bit");
      EXPECT_TRUE(s->userDictionary().isEmpty());
      EXPECT_FALSE(s->isContinuousMode());
      EXPECT_EQ(s->segmentDuration(), 60);
      EXPECT_EQ(s->autoDeleteDays(), 0);
      EXPECT_EQ(s->dictationInteractionMode(), "holdToTalk");
      EXPECT_EQ(s->isLLMEnabled(), fast);
      EXPECT_EQ(s->launchAtLoginEnabled(), login == LoginItem::Status::Enabled);
      EXPECT_TRUE(s->launchAtLoginStatusMessage().isEmpty());
      // Loading writes nothing but the once-only migration mark, and registers nothing.
      QStringList keys = f.settings.keys();
      keys.sort();
      EXPECT_EQ(keys, (QStringList{"hasLaunchedBefore", "quorvel_voice_command_migrated_v2"}));
      EXPECT_EQ(f.loginItem.registerCalls + f.loginItem.unregisterCalls, 0);
    }
  }
}

TEST(AppSettings, StoredValuesAndWrongKinds) {
  struct Row {
    const char* name;
    QString key;
    SettingsValue stored;
    std::function<void(const AppState&)> check;
  };
  const SettingsValue::Array mixed{SettingsValue("a"), SettingsValue(3)};
  const SettingsValue::Array words{SettingsValue("Quorvel"), SettingsValue("gRPC")};
  const std::vector<Row> rows = {
      {"text as bool reads default", k::kAutoPauseMedia, SettingsValue("false"),
       [](const AppState& s) { EXPECT_TRUE(s.autoPauseMedia()); }},
      {"stored bool", k::kAutoPauseMedia, SettingsValue(false),
       [](const AppState& s) { EXPECT_FALSE(s.autoPauseMedia()); }},
      {"integer as bool reads default", k::kBetaFeaturesEnabled, SettingsValue(1),
       [](const AppState& s) { EXPECT_FALSE(s.betaFeaturesEnabled()); }},
      {"number as model name reads default", k::kSelectedWhisperModel, SettingsValue(3),
       [](const AppState& s) { EXPECT_EQ(s.selectedModel(), "distil-large-v3"); }},
      {"stored model name", k::kSelectedWhisperModel, SettingsValue("tiny.en"),
       [](const AppState& s) { EXPECT_EQ(s.selectedModel(), "tiny.en"); }},
      {"stored cleanup off beats a fast machine", k::kLLMCleanupEnabled, SettingsValue(false),
       [](const AppState& s) { EXPECT_FALSE(s.isLLMEnabled()); }},
      {"text as cleanup switch reads machine default", k::kLLMCleanupEnabled, SettingsValue("yes"),
       [](const AppState& s) { EXPECT_TRUE(s.isLLMEnabled()); }},
      {"list with a non-text element reads empty", k::kUserDictionary, SettingsValue(mixed),
       [](const AppState& s) { EXPECT_TRUE(s.userDictionary().isEmpty()); }},
      {"list of texts", k::kUserDictionary, SettingsValue(words),
       [](const AppState& s) { EXPECT_EQ(s.userDictionary(), QStringList({"Quorvel", "gRPC"})); }},
      {"segment 0 reads 60", k::kSegmentDuration, SettingsValue(0.0),
       [](const AppState& s) { EXPECT_EQ(s.segmentDuration(), 60); }},
      {"segment -5 reads 60", k::kSegmentDuration, SettingsValue(-5),
       [](const AppState& s) { EXPECT_EQ(s.segmentDuration(), 60); }},
      {"segment text reads 60", k::kSegmentDuration, SettingsValue("90"),
       [](const AppState& s) { EXPECT_EQ(s.segmentDuration(), 60); }},
      {"segment stored as integer", k::kSegmentDuration, SettingsValue(90),
       [](const AppState& s) { EXPECT_EQ(s.segmentDuration(), 90); }},
      {"days stored as double reads 0", k::kAutoDeleteDays, SettingsValue(7.0),
       [](const AppState& s) { EXPECT_EQ(s.autoDeleteDays(), 0); }},
      {"days stored", k::kAutoDeleteDays, SettingsValue(30),
       [](const AppState& s) { EXPECT_EQ(s.autoDeleteDays(), 30); }},
      {"mode as bool reads default", k::kDictationInteractionMode, SettingsValue(true),
       [](const AppState& s) { EXPECT_EQ(s.dictationInteractionMode(), "holdToTalk"); }},
      {"text as launch-at-login follows the item", k::kLaunchAtLogin, SettingsValue("true"),
       [](const AppState& s) { EXPECT_TRUE(s.launchAtLoginEnabled()); }},
      {"stored launch-at-login off beats the item", k::kLaunchAtLogin, SettingsValue(false),
       [](const AppState& s) { EXPECT_FALSE(s.launchAtLoginEnabled()); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture f;
    f.fastMachine = true;
    f.loginItem.current = LoginItem::Status::Enabled;
    f.settings.setValue(r.key, r.stored);
    auto s = f.makeState();
    r.check(*s);
  }
}

TEST(AppSettings, AssignmentsWriteBack) {
  AppFixture f;
  {
    auto s = f.makeState();
    s->setSelectedModel("tiny.en");
    s->setSelectedLLMModel("other/model");
    s->setBetaFeaturesEnabled(true);
    s->setIsContinuousMode(true);
    s->setAutoDeleteDays(14);
    s->setUserDictionary({"Kubernetes"});
    s->setSegmentDuration(0);  // stored as given, no bound on write
    EXPECT_EQ(f.settings.doubleValue(k::kSegmentDuration), std::optional<double>(0));
  }
  auto again = f.makeState();
  EXPECT_EQ(again->selectedModel(), "tiny.en");
  EXPECT_EQ(again->selectedLLMModel(), "other/model");
  EXPECT_TRUE(again->betaFeaturesEnabled());
  EXPECT_TRUE(again->isContinuousMode());
  EXPECT_EQ(again->autoDeleteDays(), 14);
  EXPECT_EQ(again->userDictionary(), QStringList({"Kubernetes"}));
  EXPECT_EQ(again->segmentDuration(), 60);  // 0 reads back as the default
}

TEST(AppSettings, CleanupSwitch) {
  AppFixture f;
  f.fastMachine = true;
  f.languageModels.installed = {kDefaultLLMModel};
  auto s = f.makeState();
  ASSERT_TRUE(s->isLLMEnabled());
  QSignalSpy switchSpy(s.get(), SIGNAL(isLLMEnabledChanged()));
  f.settings.removeAll();
  s->setIsLLMEnabled(true);  // same value: written, recomputed, not notified
  EXPECT_EQ(switchSpy.count(), 0);
  EXPECT_EQ(f.settings.boolValue(k::kLLMCleanupEnabled), std::optional<bool>(true));
  EXPECT_EQ(s->aiSetup(), AISetupState::cachedFast());
  EXPECT_TRUE(s->isLLMModelDownloaded());

  s->setIsLLMEnabled(false);
  EXPECT_EQ(switchSpy.count(), 1);
  EXPECT_EQ(s->aiSetup(), AISetupState::idle());
  EXPECT_FALSE(s->isLLMModelDownloaded());
  EXPECT_EQ(s->llmModelDownloadProgress(), 0);

  // Nothing installed: queued once the speech model is there, else idle.
  f.languageModels.installed.clear();
  s->setIsLLMEnabled(true);
  EXPECT_EQ(s->aiSetup(), AISetupState::idle());
  s->setSpeechSetup(SpeechSetupState::ready());
  s->refreshAISetupState();
  EXPECT_EQ(s->aiSetup(), AISetupState::queued());
}

TEST(AppSettings, LaunchAtLogin) {
  using St = LoginItem::Status;
  struct Row {
    const char* name;
    St before;
    bool want;
    QString fail;
    int registers, unregisters;
    QString message;
    QString status;  // analytics; empty when none is sent
  };
  const QString notFound = QStringLiteral("The system can't find Quorvel. Reinstall from quorvel.app.");
  const std::vector<Row> rows = {
      {"on registers", St::NotRegistered, true, {}, 1, 0, {}, "Enabled"},
      {"off when not registered calls nothing", St::NotRegistered, false, {}, 0, 0, {}, "Off"},
      {"off unregisters", St::Enabled, false, {}, 0, 1, {}, "Off"},
      {"on when enabled calls nothing", St::Enabled, true, {}, 0, 0, {}, "Enabled"},
      {"program gone", St::NotFound, true, {}, 1, 0, notFound, "Not registered"},
      {"failure shows the reason", St::NotRegistered, true, "disk full", 1, 0,
       "Couldn't update launch-at-login: disk full", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    AppFixture f;
    f.loginItem.current = r.before;
    f.loginItem.failWith = r.fail;
    auto s = f.makeState();
    s->setLaunchAtLoginEnabled(r.want);
    EXPECT_EQ(f.settings.boolValue(k::kLaunchAtLogin), std::optional<bool>(r.want));
    EXPECT_EQ(f.loginItem.registerCalls, r.registers);
    EXPECT_EQ(f.loginItem.unregisterCalls, r.unregisters);
    EXPECT_EQ(s->launchAtLoginStatusMessage(), r.message);
    EXPECT_EQ(s->launchAtLoginEnabled(), r.want);
    const auto sent = f.analytics.named("launch_at_login_changed");
    if (r.status.isEmpty()) {
      EXPECT_TRUE(sent.empty());
      ASSERT_EQ(f.analytics.named("error").size(), 1u);
      EXPECT_EQ(f.analytics.named("error")[0].properties.value("context").toString(), "intent_true_disk full");
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].properties.value("status").toString(), r.status);
      EXPECT_EQ(sent[0].properties.value("intent").toBool(), r.want);
    }
  }
}

TEST(AppSettings, SyncWithSystemFollowsTheItem) {
  AppFixture f;
  auto s = f.makeState();
  ASSERT_FALSE(s->launchAtLoginEnabled());
  f.loginItem.current = LoginItem::Status::Enabled;  // turned on outside the app
  s->syncLaunchAtLoginWithSystem();
  EXPECT_TRUE(s->launchAtLoginEnabled());
  EXPECT_EQ(f.settings.boolValue(k::kLaunchAtLogin), std::optional<bool>(true));
  EXPECT_EQ(f.loginItem.registerCalls, 0);
  EXPECT_TRUE(s->launchAtLoginStatusMessage().isEmpty());
}

TEST(XdgAutostart, EntryLifecycle) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString exe = dir.filePath("bin/quor vel%");
  QDir().mkpath(dir.filePath("bin"));
  XdgAutostartLoginItem missing(dir.filePath("autostart"), exe);
  EXPECT_EQ(missing.status(), LoginItem::Status::NotFound);

  QFile f(exe);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  XdgAutostartLoginItem item(dir.filePath("autostart"), exe);
  EXPECT_EQ(item.status(), LoginItem::Status::NotRegistered);
  EXPECT_TRUE(item.registerItem().isEmpty());
  EXPECT_EQ(item.status(), LoginItem::Status::Enabled);
  QFile entry(item.entryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  EXPECT_TRUE(entry.readAll().contains("Exec=\"" + exe.toUtf8().replace("%", "%%") + "\""));
  EXPECT_TRUE(item.unregisterItem().isEmpty());
  EXPECT_EQ(item.status(), LoginItem::Status::NotRegistered);
  EXPECT_TRUE(item.unregisterItem().isEmpty());  // nothing to remove is fine
}

TEST(MachineFactsTest, FastMachineRule) {
  const QByteArray cpu8 = [] {
    QByteArray text;
    for (int i = 0; i < 16; ++i)  // 8 cores, 2 threads each
      text += "processor\t: " + QByteArray::number(i) + "\nphysical id\t: 0\ncore id\t\t: " +
              QByteArray::number(i % 8) + "\nflags\t\t: fpu sse2 avx2 fma bmi2\n\n";
    return text;
  }();
  MachineFacts f;
  parseCpuInfo(cpu8, f);
  parseMemInfo("MemTotal:       16777216 kB\nMemFree: 1 kB\n", f);
  EXPECT_EQ(f.physicalCores, 8);
  EXPECT_TRUE(f.hasAvx2 && f.hasFma);
  EXPECT_TRUE(f.isFastMachine());

  struct Row {
    const char* name;
    MachineFacts facts;
    bool fast;
  };
  const Row rows[] = {
      {"7 cores", {7, true, true, 32ull << 30}, false},
      {"no fma", {8, true, false, 32ull << 30}, false},
      {"no avx2", {8, false, true, 32ull << 30}, false},
      {"just under 16 GiB", {16, true, true, (16ull << 30) - 1}, false},
      {"unreadable facts", {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.facts.isFastMachine(), r.fast);
  }
  MachineFacts vm;  // no core ids: each processor counts
  parseCpuInfo("processor : 0\nflags : avx2\n\nprocessor : 1\nflags : avx2\n", vm);
  EXPECT_EQ(vm.physicalCores, 2);
  EXPECT_FALSE(vm.hasFma);
}

TEST(CapturePreference, AbsentOrMistypedIsOn) {
  MemorySettingsStore s;
  EXPECT_TRUE(captureSystemAudioPreference(s));
  s.setBool(k::kCaptureSystemAudio, false);
  EXPECT_FALSE(captureSystemAudioPreference(s));
  s.setString(k::kCaptureSystemAudio, "false");
  EXPECT_TRUE(captureSystemAudioPreference(s));
}

}  // namespace
}  // namespace qv::app_settings_test
