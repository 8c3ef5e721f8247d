// What the application's wiring gives a take's language-model side.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/dictation_language_wiring.h"
#include "app/dictation_wiring.h"
#include "app_fixture.h"

namespace qv::app_dictation_llm_wiring_test {
namespace {

TEST(DictationLanguageWiring, TheApplicationsTakesGetCaptureAnswersCategoriesAndLearning) {
  QTemporaryDir data;
  QDir().mkpath(data.path() + QStringLiteral("/applications"));
  QFile entry(data.path() + QStringLiteral("/applications/org.example.Chat.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
  entry.write("[Desktop Entry]\nName=Chat\nCategories=Network;InstantMessaging;\n");
  entry.close();

  test::AppFixture f;
  auto state = f.makeState();
  DictationWiring wiring(DictationWiringDeps{f.clock, f.settings, f.analytics, nullptr, nullptr,
                                             QStringLiteral(":qv-no-such-display"), {data.path()}});
  wiring.install(*state);
  const std::shared_ptr<DictationServices> services = wiring.services();
  ASSERT_TRUE(services);
  EXPECT_NE(services->context, nullptr);
  EXPECT_NE(services->answerPanel, nullptr);
  EXPECT_TRUE(services->startFastAISetup && services->cancelPendingVocabularyCheck &&
              services->scheduleVocabularyCheck);
  ASSERT_TRUE(services->desktopCategories);
  EXPECT_EQ(services->desktopCategories(QStringLiteral("org.example.Chat")),
            (QStringList{QStringLiteral("Network"), QStringLiteral("InstantMessaging")}));
  ASSERT_TRUE(services->languageModel);
  // The fixture's engine is a fake: it offers no model calls, and the step then fails cleanly.
  EXPECT_EQ(services->languageModel(f.llm), nullptr);
  EXPECT_EQ(languageModelOf(nullptr), nullptr);
}

}  // namespace
}  // namespace qv::app_dictation_llm_wiring_test
