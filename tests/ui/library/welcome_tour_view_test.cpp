#include "library_fixture.h"

#include "base/settings_store.h"
#include "ui/kit/button_styles.h"
#include "ui/kit/screenshot.h"
#include "ui/kit/stock_style.h"
#include "ui/library/welcome_tour_controller.h"
#include "ui/library/welcome_tour.h"
#include "ui/library/welcome_tour_view.h"

#include <QKeyEvent>
#include <QTest>

using namespace qv;
using namespace qv::ui;
using namespace qv::ui::library;

namespace {

// Counts the Escape presses that reach it.
class TourEscapeCounter : public QWidget {
public:
  using QWidget::QWidget;
  int escapes = 0;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) ++escapes;
  }
};

class WelcomeTourViewTest : public test::LibraryViewTest {
protected:
  void SetUp() override {
    LibraryViewTest::SetUp();
    window.resize(1080, 760);
    applyKitStyle(&window);
    counter = new TourEscapeCounter(&window);
    counter->setGeometry(0, 0, 100, 100);
    overlay = new WelcomeTourOverlay(&window, controller);
    overlay->setKeys({QStringLiteral("Ctrl+Space"), QStringLiteral("Ctrl+R")});
    onboarding::KeyDemoServices services;
    services.startContinuousRecording = [this] { ++startedContinuous; };
    overlay->setKeyDemoServices(services);
    controller.watchWindow(&window);
  }

  // Whether an Escape pressed in `w` arrives.
  bool escapePasses(TourEscapeCounter* w) {
    const int before = w->escapes;
    QTest::keyClick(w, Qt::Key_Escape);
    return w->escapes > before;
  }

  MemorySettingsStore settings;
  bool stateFlag = false;
  std::vector<TourEvent> events;
  WelcomeTourController controller{clock, settings,
                                   WelcomeTourController::Links{[this](bool v) {
                                                                  if (stateFlag == v) return;
                                                                  stateFlag = v;
                                                                  controller.showWelcomeTourChanged(v);
                                                                },
                                                                [this](const TourEvent& e) { events.push_back(e); }}};
  QWidget window;
  TourEscapeCounter* counter = nullptr;
  WelcomeTourOverlay* overlay = nullptr;
  int startedContinuous = 0;
};

TourEvent stepViewed(int step, const char* name) {
  return {"welcome_tour_step_viewed", {{"step", step}, {"step_name", QString::fromLatin1(name)}}};
}

}  // namespace

TEST_F(WelcomeTourViewTest, StartsAfterTheFirstRunFlagWaitsForEachShortcutAndSwallowsEscape) {
  settings.setBool(kShowMenuBarTipKey, true);
  window.show();
  EXPECT_FALSE(settings.boolValue(kShowMenuBarTipKey, true)) << "cleared as soon as the window is on screen";
  clock.advance(799);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_TRUE(escapePasses(counter));
  clock.advance(1);
  ASSERT_TRUE(stateFlag);
  ASSERT_TRUE(overlay->isVisible());
  EXPECT_LT(overlay->fade(), 1) << "fades in";
  clock.advance(250);
  EXPECT_EQ(overlay->fade(), 1);
  EXPECT_TRUE(controller.escapeFilterInstalled());
  EXPECT_FALSE(escapePasses(counter)) << "Escape is swallowed in the library while the tour shows";
  TourEscapeCounter other;  // another window of the application
  other.show();
  EXPECT_FALSE(escapePasses(&other));

  // Page 1 waits for a dictation; Return does nothing meanwhile.
  EXPECT_EQ(overlay->pageShown(), 0);
  EXPECT_EQ(overlay->titleText(), "Hold Ctrl+Space to dictate, anywhere");
  EXPECT_FALSE(overlay->button()->isEnabled());
  EXPECT_EQ(overlay->button()->text(), "Next");
  QTest::keyClick(overlay, Qt::Key_Return);
  EXPECT_EQ(controller.tour().step(), 0);
  EXPECT_FALSE(saveScreenshot(&window, "library_tour_page1").isEmpty());
  controller.recordingStateChanged(true);
  overlay->setDictationRecording(true);
  EXPECT_TRUE(overlay->keyDemo()->caps().front()->isPressed());
  EXPECT_TRUE(overlay->button()->isEnabled());
  clock.advance(400);  // the caps' spring settles
  EXPECT_GT(overlay->keyDemo()->caps().front()->pressAmount(), 0.9);
  EXPECT_FALSE(saveScreenshot(&window, "library_tour_page1_pressed").isEmpty());
  QTest::keyClick(overlay, Qt::Key_Return);
  EXPECT_EQ(overlay->pageShown(), 1);

  // Page 2 waits for a continuous recording.
  EXPECT_EQ(overlay->titleText(), "Press Ctrl+R for longer recordings");
  ASSERT_NE(overlay->keyDemo(), nullptr);
  QStringList labels;
  for (const onboarding::KeyCap* cap : overlay->keyDemo()->caps()) labels << cap->label();
  EXPECT_EQ(labels, (QStringList{"control", "R"}));
  EXPECT_FALSE(overlay->button()->isEnabled());
  EXPECT_FALSE(saveScreenshot(&window, "library_tour_page2").isEmpty());
  // A click on the caps starts a continuous recording through the tour's services.
  QTest::mouseClick(overlay->keyDemo()->parentWidget(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(startedContinuous, 1);
  controller.continuousRecordingChanged(true);
  overlay->button()->click();
  EXPECT_EQ(overlay->pageShown(), 2);
  EXPECT_EQ(overlay->button()->text(), "Start using Quorvel");
  EXPECT_EQ(overlay->keyDemo(), nullptr);
  EXPECT_TRUE(overlay->bodyText().contains("system tray"));
  EXPECT_FALSE(saveScreenshot(&window, "library_tour_page3").isEmpty());

  // The card fits the window and the button sits inside the card.
  EXPECT_TRUE(window.rect().contains(overlay->card()->geometry()));
  EXPECT_TRUE(overlay->card()->rect().contains(overlay->button()->geometry()));

  overlay->button()->click();
  EXPECT_FALSE(stateFlag);
  EXPECT_FALSE(controller.escapeFilterInstalled());
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents)) << "the window takes clicks while it fades";
  clock.advance(250);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(controller.tour().step(), 0);
  EXPECT_TRUE(escapePasses(counter)) << "Escape passes again once the tour is over";
  EXPECT_TRUE(escapePasses(&other));
  const std::vector<TourEvent> expected{
      {"welcome_tour_shown", {}},
      stepViewed(0, "fn_dictation"),
      stepViewed(1, "ctrl_r_continuous"),
      stepViewed(2, "menu_bar"),
      {"welcome_tour_completed", {{"reached_last_step", true}}},
  };
  EXPECT_EQ(events, expected);

  // Showing the window again does not start the tour again: the flag is gone.
  window.hide();
  window.show();
  clock.advance(2000);
  EXPECT_FALSE(stateFlag);
}

TEST_F(WelcomeTourViewTest, ClosingTheWindowMidTourGivesEscapeBackAndShowingItTakesItAgain) {
  settings.setBool(kShowMenuBarTipKey, true);
  window.show();
  clock.advance(kTourStartDelayMs);
  ASSERT_TRUE(controller.escapeFilterInstalled());
  TourEscapeCounter other;
  other.show();

  window.close();
  EXPECT_TRUE(stateFlag) << "the tour is still due";
  EXPECT_FALSE(controller.escapeFilterInstalled());
  EXPECT_TRUE(escapePasses(&other));

  window.show();
  EXPECT_TRUE(controller.escapeFilterInstalled());
  clock.advance(250);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->fade(), 1);
  EXPECT_FALSE(escapePasses(&other));

  // The window goes away for good while the tour shows: no filter is left behind.
  window.close();
  EXPECT_TRUE(escapePasses(&other));

  // A new library window takes over, and is destroyed while shown.
  auto replacement = std::make_unique<QWidget>();
  controller.watchWindow(replacement.get());
  replacement->show();
  EXPECT_TRUE(controller.escapeFilterInstalled());
  replacement.reset();
  EXPECT_FALSE(controller.escapeFilterInstalled());
  EXPECT_TRUE(escapePasses(&other));
}

TEST_F(WelcomeTourViewTest, ShortcutKeysSplitIntoCaps) {
  EXPECT_EQ(shortcutKeys("Ctrl+Space"), (QStringList{"Ctrl", "Space"}));
  EXPECT_EQ(shortcutKeys("Right Ctrl"), (QStringList{"Right Ctrl"}));
  EXPECT_EQ(shortcutKeys("Ctrl++"), (QStringList{"Ctrl", "+"}));
  EXPECT_EQ(shortcutKeys(""), QStringList());
}
