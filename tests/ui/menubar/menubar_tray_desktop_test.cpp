// The menu-bar window of the real application on a desktop with openbox and an XEmbed
// tray (trayer): a left click on the icon opens it next to the icon and a second click
// closes it; with no tray, launching the application again opens it as a window.
#include <QCoreApplication>

#include <optional>
#include <utility>

#include "quorvel_desktop_fixture.h"

namespace qv {
namespace {

using test::AppWindow;

class MenuBarDesktop : public test::QuorvelDesktopTest {
protected:
  // The menu-bar column is 300 wide; it is the one shown window of that width.
  std::optional<AppWindow> menuBarWindow() {
    return findWindow([](const std::string&, const std::string& title, bool inTray, const XWindowAttributes& a) {
      return !inTray && title == "Quorvel" && a.map_state == IsViewable && a.width == 300;
    });
  }
};

TEST_F(MenuBarDesktop, LeftClickOpensTheWindowNextToTheIconAndASecondClickClosesIt) {
  ASSERT_TRUE(startDesktop(true));
  ASSERT_TRUE(startApp()) << appLog();
  std::optional<AppWindow> icon;
  ASSERT_TRUE(m_desktop.waitFor([&] { return (icon = shownTrayIcon()).has_value(); }, 20000)) << appLog();
  ASSERT_TRUE(click(icon->id, 1));
  std::optional<AppWindow> window;
  ASSERT_TRUE(m_desktop.waitFor([&] { return (window = menuBarWindow()).has_value(); }, 10000)) << appLog();
  // Next to the icon: horizontally over it (or pushed in from the screen edge) and just
  // below or above it.
  const int iconCenter = icon->x + icon->width / 2;
  EXPECT_LE(window->x, iconCenter);
  EXPECT_GE(window->x + window->width, iconCenter - 8);
  const bool below = window->y >= icon->y + icon->height && window->y <= icon->y + icon->height + 16;
  const bool above = window->y + window->height <= icon->y && window->y + window->height >= icon->y - 16;
  EXPECT_TRUE(below || above) << "window at " << window->x << "," << window->y << " icon at " << icon->x << ","
                              << icon->y;
  // Dark: black where no section paints (the corners of the column's padding).
  m_desktop.waitFor([] { return false; }, 300);
  for (const auto& [x, y] : {std::pair{2, 2}, std::pair{window->width - 3, 2}}) {
    XImage* image = XGetImage(m_desktop.xdisplay(), window->id, x, y, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 0, 0) & 0xffffff, 0u) << "at " << x << "," << y;
    XDestroyImage(image);
  }
  m_desktop.waitFor([] { return false; }, 500);
  ASSERT_TRUE(click(icon->id, 1));
  EXPECT_TRUE(m_desktop.waitFor([&] { return !menuBarWindow().has_value(); }, 10000));
}

TEST_F(MenuBarDesktop, WithoutATrayASecondLaunchOpensTheWindow) {
  ASSERT_TRUE(startDesktop(false));
  ASSERT_TRUE(startApp()) << appLog();
  ASSERT_TRUE(launchAgain()) << "the second launch did not hand over";
  EXPECT_TRUE(m_desktop.waitFor([&] { return menuBarWindow().has_value(); }, 20000)) << appLog();
}

}  // namespace
}  // namespace qv
