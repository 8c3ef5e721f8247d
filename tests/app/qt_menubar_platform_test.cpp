// The menu-bar window's platform buttons in the application: the banner's settings fixes
// start the desktop's settings programs, "Check for Updates" asks the updater, and each
// explains in the window when there is nothing to start.
#include "app/menubar_wiring.h"

#include "app_fixture.h"
#include "platform/fake/recording_updater.h"
#include "ui/kit/kit_clock.h"
#include "ui/menubar/menubar_popup.h"
#include "ui/menubar/menubar_view.h"

#include <QAbstractButton>
#include <QApplication>

#include <gtest/gtest.h>

namespace qv::qt_menubar_platform_test {
namespace {

class MenuBarPlatform : public ::testing::Test {
protected:
  void SetUp() override {
    ui::setKitClock(&f.clock);
    state = f.makeState();
    wiring = std::make_unique<MenuBarWiring>(f.clock, nullptr, [this]() -> AppState& { return *state; }, [] {}, [] {});
  }
  void TearDown() override {
    wiring.reset();
    state.reset();
    ui::setKitClock(nullptr);
  }

  ui::menubar::MenuBarView* open() {
    wiring->trayClicked(QRect());
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* popup = qobject_cast<ui::menubar::MenuBarPopup*>(w)) return popup->view();
    return nullptr;
  }
  bool click(ui::menubar::MenuBarView* view, const QString& name) {
    auto* b = view->findChild<QAbstractButton*>(name);
    if (!b) return false;
    b->click();
    return true;
  }

  test::AppFixture f;
  std::unique_ptr<AppState> state;
  std::unique_ptr<MenuBarWiring> wiring;
};

TEST_F(MenuBarPlatform, BannerFixesStartTheDesktopSettingsElseExplain) {
  wiring->setDesktopSettings(&f.desktopSettings);
  auto* view = open();
  ASSERT_NE(view, nullptr);
  state->setRecordingState(RecordingState::error(QStringLiteral("Microphone access is not available")));
  ASSERT_TRUE(click(view, QStringLiteral("Open Microphone Settings")));
  EXPECT_EQ(f.desktopSettings.soundOpened, 1);
  EXPECT_TRUE(view->noticeText().isEmpty());

  state->setRecordingState(RecordingState::error(QStringLiteral("Accessibility permission required")));
  ASSERT_TRUE(click(view, QStringLiteral("Open Accessibility Settings")));
  EXPECT_EQ(f.desktopSettings.accessibilityOpened, 1);
  EXPECT_TRUE(view->noticeText().isEmpty());
  EXPECT_TRUE(!f.windows.calls.join(QLatin1Char(',')).contains(QStringLiteral("notice:")));

  // A desktop with no settings program: a line in the window, no dialog over the popup.
  f.desktopSettings.hasPanels = false;
  ASSERT_TRUE(click(view, QStringLiteral("Open Accessibility Settings")));
  EXPECT_FALSE(view->noticeText().isEmpty());
  EXPECT_TRUE(!f.windows.calls.join(QLatin1Char(',')).contains(QStringLiteral("notice:")));
  state->setRecordingState(RecordingState::error(QStringLiteral("Microphone access is not available")));
  ASSERT_TRUE(click(view, QStringLiteral("Open Microphone Settings")));
  EXPECT_TRUE(view->noticeText().contains(QStringLiteral("sound settings")));
}

TEST_F(MenuBarPlatform, CheckForUpdatesAsksTheUpdaterOnceThereIsOne) {
  auto* view = open();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(click(view, QStringLiteral("Check for Updates")));
  EXPECT_TRUE(view->noticeText().contains(QStringLiteral("not available")));

  RecordingUpdater updater;
  wiring->setUpdater(&updater);
  wiring->trayClicked(QRect());  // closes it
  f.clock.advance(1000);
  view = open();
  ASSERT_TRUE(click(view, QStringLiteral("Check for Updates")));
  EXPECT_EQ(updater.checks, 1);
  EXPECT_TRUE(view->noticeText().isEmpty());
}

}  // namespace
}  // namespace qv::qt_menubar_platform_test
