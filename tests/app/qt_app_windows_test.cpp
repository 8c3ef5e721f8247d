#include "app/qt_app_windows.h"
#include "event_loop.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace qv::qt_app_windows_test {
namespace {

TEST(QtAppWindows, SetupWindowComesBackAtTheNormalLevel) {
  QWidget setup;
  setup.setWindowTitle("Quorvel Setup");
  setup.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setup.showMinimized();
  QWidget lookalike;
  lookalike.setWindowTitle("Quorvel Setup ");  // the title must match exactly
  lookalike.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  lookalike.showMinimized();
  test::drainEvents();

  QtAppWindows windows;
  windows.bringWindowsToFront("Quorvel Setup");
  test::drainEvents();
  EXPECT_FALSE(setup.isMinimized());
  EXPECT_TRUE(setup.isVisible());
  EXPECT_FALSE(setup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(lookalike.isMinimized());
  EXPECT_TRUE(lookalike.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  setup.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setup.show();
  windows.lowerWindows("Quorvel Setup");
  EXPECT_FALSE(setup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(setup.isVisible());
}

TEST(QtAppWindows, RegularPolicyGivesToolWindowsATaskbarEntry) {
  QWidget library;
  library.setWindowFlag(Qt::Tool, true);
  library.show();
  QtAppWindows windows;
  windows.adopt(&library);
  windows.setActivationPolicyRegular();
  EXPECT_TRUE(windows.isRegular());
  EXPECT_NE(library.windowType(), Qt::Tool);
  EXPECT_TRUE(library.isVisible());
}

// Qt keeps top-level windows of its own (the tray icon's embedded window is one): the
// policy must leave them as they are, since re-creating the tray window as a tool window
// pulls the icon out of the tray.
TEST(QtAppWindows, ThePolicyChangesOnlyAdoptedWindows) {
  QtAppWindows windows;
  QWidget library, qtOwn;
  library.show();
  qtOwn.show();
  const WId qtOwnWindow = qtOwn.winId();
  windows.adopt(&library);
  windows.adopt(&library);
  {
    QWidget gone;
    windows.adopt(&gone);  // a closed and deleted window drops out
  }

  windows.setActivationPolicyAccessory();
  EXPECT_EQ(library.windowType(), Qt::Tool);
  EXPECT_TRUE(library.isVisible());
  EXPECT_EQ(qtOwn.windowType(), Qt::Window);
  EXPECT_EQ(qtOwn.winId(), qtOwnWindow);  // not re-created

  windows.setActivationPolicyRegular();
  EXPECT_EQ(library.windowType(), Qt::Window);
  EXPECT_EQ(qtOwn.winId(), qtOwnWindow);
}

}  // namespace
}  // namespace qv::qt_app_windows_test
