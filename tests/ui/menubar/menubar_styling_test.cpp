#include "ui/menubar/menubar_styling.h"

#include "platform/fake/manual_clock.h"
#include "ui/kit/kit_clock.h"
#include "ui/kit/screenshot.h"
#include "ui/kit/symbols.h"
#include "ui/menubar/menubar_popup.h"
#include "ui/menubar/menubar_view.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace qv::ui::menubar {
namespace {

bool isDark(const QWidget& w) {
  return w.autoFillBackground() && w.palette().color(QPalette::Window) == QColor(Qt::black) &&
         w.palette().color(QPalette::WindowText).lightness() > 200;
}

TEST(MenuBarStyling, ChoiceByClassName) {
  const std::pair<const char*, MenuBarWindowStyle> cases[] = {
      {"qv::ui::menubar::MenuBarPopup", MenuBarWindowStyle::dark},
      {"MenuBarExtraWindow", MenuBarWindowStyle::dark},
      {"SomePanel", MenuBarWindowStyle::dark},
      {"_NSPopoverWindow", MenuBarWindowStyle::dark},
      // The status-bar test comes first.
      {"NSStatusBarPanel", MenuBarWindowStyle::leaveAlone},
      {"StatusBarPopover", MenuBarWindowStyle::leaveAlone},
      {"QSystemTrayIconSys", MenuBarWindowStyle::leaveAlone},
      {"QMenu", MenuBarWindowStyle::leaveAlone},
      {"qv::ui::library::TranscriptLibraryWindow", MenuBarWindowStyle::leaveAlone},
      // The words are matched as written.
      {"panel", MenuBarWindowStyle::leaveAlone},
  };
  for (const auto& [name, style] : cases) EXPECT_EQ(menuBarWindowStyleFor(QString::fromLatin1(name)), style) << name;
}

TEST(MenuBarStyling, StylesThePopupOnlyAndNotSeeThroughOrOtherWindows) {
  installIconTheme();
  ManualClock clock;
  setKitClock(&clock);
  {
    MenuBarPopup popup(clock, new MenuBarView(clock, nullptr, MenuBarActions{}));
    MenuBarPopup seeThrough(clock, new MenuBarView(clock, nullptr, MenuBarActions{}));
    seeThrough.setPalette(QPalette());
    seeThrough.setAutoFillBackground(false);
    seeThrough.setAttribute(Qt::WA_TranslucentBackground);
    QWidget other;
    popup.setPalette(QPalette());
    popup.setAutoFillBackground(false);
    ASSERT_FALSE(isDark(popup));
    styleMenuBarWindows({&popup, &seeThrough, &other});
    EXPECT_TRUE(isDark(popup));
    EXPECT_FALSE(isDark(seeThrough));
    EXPECT_FALSE(isDark(other));
    // The content under the view is black from the start, before any pass ran.
    MenuBarPopup fresh(clock, new MenuBarView(clock, nullptr, MenuBarActions{}));
    EXPECT_TRUE(isDark(fresh));
    // As drawn, window background included: black where no section paints.
    fresh.adjustSize();
    QImage image(fresh.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    fresh.render(&image);
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() / 2), QColor(Qt::black));
    EXPECT_FALSE(saveScreenshot(image, QStringLiteral("menubar_popup_window")).isEmpty());
  }
  setKitClock(nullptr);
}

TEST(MenuBarStyling, PassesRunAfterEachShowing) {
  ManualClock clock;
  setKitClock(&clock);
  {
    MenuBarPopup popup(clock, new MenuBarView(clock, nullptr, MenuBarActions{}));
    auto undo = [&] {
      popup.setPalette(QPalette());
      popup.setAutoFillBackground(false);
    };
    popup.toggle(QRect());
    ASSERT_TRUE(popup.isVisible());
    std::int64_t at = 0;
    for (const std::int64_t pass : MenuBarWindowStyler::kPassesMs) {
      undo();
      clock.advance(pass - 1 - at);
      EXPECT_FALSE(isDark(popup)) << pass;
      clock.advance(1);
      EXPECT_TRUE(isDark(popup)) << pass;
      at = pass;
    }
    undo();
    clock.advance(10'000);
    EXPECT_FALSE(isDark(popup));  // no pass after the last one
    // Another showing runs the passes again.
    popup.toggle(QRect());
    clock.advance(1000);
    popup.toggle(QRect());
    ASSERT_TRUE(popup.isVisible());
    clock.advance(50);
    EXPECT_TRUE(isDark(popup));
  }
  setKitClock(nullptr);
}

}  // namespace
}  // namespace qv::ui::menubar
