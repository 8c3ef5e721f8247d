// The menu-bar window of the real application on a desktop with openbox and an XEmbed
// tray (trayer): a left click on the icon opens it next to the icon and a second click
// closes it; with no tray, launching the application again opens it as a window; with a
// dictation in the history and a calendar folder, it shows the dictation (copied with a
// click, read back with xclip) and the record button of the meeting in progress; with the
// calendars of an Evolution Data Server of the test's own, it lists their meetings.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QImage>

#include "private_eds.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

  // The window's pixels as 0xRRGGBB, row by row.
  std::vector<unsigned long> pixels(const AppWindow& box) {
    std::vector<unsigned long> out;
    XImage* img = XGetImage(m_desktop.xdisplay(), box.id, 0, 0, box.width, box.height, AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(std::size_t(box.width) * box.height);
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x) out.push_back(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
    return out;
  }
  // The rows of the window between x0 and x1 with at least `least` pixels that `is` picks.
  static std::vector<int> rowsWith(const std::vector<unsigned long>& px, const AppWindow& box, int x0, int x1,
                                   const std::function<bool(int r, int g, int b)>& is, int least = 2) {
    std::vector<int> rows;
    for (int y = 0; y < box.height; ++y) {
      int n = 0;
      for (int x = x0; x <= x1 && x < box.width; ++x) {
        const unsigned long p = px[std::size_t(y) * box.width + x];
        if (is(int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff))) ++n;
      }
      if (n >= least) rows.push_back(y);
    }
    return rows;
  }
  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
  }
  static std::string icsTime(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
  }
  static std::string ics(const std::string& uid, const std::string& title, const QDateTime& start, const QDateTime& end) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvel tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:" + icsTime(start) + "\r\nDTSTART:" + icsTime(start) + "\r\nDTEND:" + icsTime(end) +
           "\r\nSUMMARY:" + title + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  }
  // Starts the application and opens its window with a left click on the tray icon.
  void startAndOpenFromTray() {
    ASSERT_TRUE(startApp()) << appLog();
    ASSERT_TRUE(m_desktop.waitFor([&] { return (icon = shownTrayIcon()).has_value(); }, 20000)) << appLog();
    ASSERT_TRUE(click(icon->id, 1));
    ASSERT_TRUE(m_desktop.waitFor([&] { return (window = menuBarWindow()).has_value(); }, 10000)) << appLog();
  }
  std::optional<AppWindow> icon, window;
};

TEST_F(MenuBarDesktop, LeftClickOpensTheWindowNextToTheIconAndASecondClickClosesIt) {
  ASSERT_TRUE(startDesktop(true));
  ASSERT_NO_FATAL_FAILURE(startAndOpenFromTray());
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

TEST_F(MenuBarDesktop, LiveDataFromTheHistoryAndTheCalendarFolder) {
  if (!test::runProcess({"sh", "-c", "command -v xclip"}, 10000).ok()) QV_SKIP_MISSING("xclip is not installed");
  ASSERT_TRUE(startDesktop(true));
  m_extraEnv["TZ"] = test::zoneWhereItIsAboutEleven();
  const std::string home = m_desktop.path("home");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // A history in the plain form the application reads (it seals it on its next save).
  const std::string dictated = "Book the larger room for the offsite";
  write(home + "/.local/share/Quorvel/dictation_history.enc",
        R"([{"id":"6F1C2A34-8B8E-4C55-9D0B-1E2F3A4B5C6D","text":")" + dictated + R"(","rawText":")" + dictated +
            R"(","timestamp":")" + now.addSecs(-120).toString(Qt::ISODate).toStdString() +
            R"(","appName":"Mail","duration":3.5}])");
  const std::string folder = home + "/calendars/work";
  write(folder + "/displayname", "Work");
  write(folder + "/color", "#3a86ff");
  write(folder + "/standup.ics", ics("standup", "Standup", now.addSecs(-600), now.addSecs(1200)));
  write(folder + "/planning.ics", ics("planning", "Planning", now.addSecs(1800), now.addSecs(3600)));
  write(folder + "/review.ics", ics("review", "Review", now.addSecs(7200), now.addSecs(9000)));
  write(home + "/.config/Quorvel/calendars.json",
        R"({"accounts": [{"folder": ")" + folder + R"(", "title": "Work", "kind": "local"}]})");
  write(home + "/.config/Quorvel/calendar-access.json", R"({"granted": true})");

  ASSERT_NO_FATAL_FAILURE(startAndOpenFromTray());
  // The calendar index loads in the background; the list follows its change.
  std::vector<int> recordRows, micRows;
  m_desktop.waitFor(
      [&] {
        window = menuBarWindow();
        if (!window) return false;
        const std::vector<unsigned long> px = pixels(*window);
        if (px.empty()) return false;
        // The red record button sits at the right end of the meeting in progress; the green
        // microphone marks the dictation row at the left.
        recordRows = rowsWith(px, *window, 258, 274, [](int r, int g, int b) { return r > 180 && g < 110 && b < 110; });
        micRows = rowsWith(px, *window, 33, 37, [](int r, int g, int b) { return g > 120 && g > r + 50 && g > b + 40; }, 1);
        return !recordRows.empty() && !micRows.empty();
      },
      20000);
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(recordRows.empty()) << "no record button\n" << appLog();
  ASSERT_FALSE(micRows.empty()) << "no dictation row";
  // One meeting in progress: one button, in the upper part of the window above the dictation.
  EXPECT_LT(recordRows.back() - recordRows.front(), 24);
  EXPECT_LT(recordRows.back(), micRows.front());

  const int rowY = (micRows.front() + micRows.back()) / 2;
  ASSERT_TRUE(m_desktop
                  .run({"xdotool", "mousemove", std::to_string(window->x + 150), std::to_string(window->y + rowY),
                        "click", "1"})
                  .ok());
  std::string pasted;
  EXPECT_TRUE(m_desktop.waitFor(
      [&] {
        pasted = m_desktop.run({"xclip", "-o", "-selection", "clipboard"}, 5000).out;
        return pasted == dictated;
      },
      10000))
      << "clipboard holds: " << pasted << "\n" << appLog();
}

TEST_F(MenuBarDesktop, MeetingsFromEvolutionDataServer) {
  ASSERT_TRUE(startDesktop(true));
  test::PrivateEds eds;
  const QString error = eds.start(false);
  if (error.contains("not installed")) QV_SKIP_MISSING(error.toStdString());
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const std::string events = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quorvel tests//EN\r\n"
                             "BEGIN:VEVENT\r\nUID:sync@test\r\nDTSTAMP:" + icsTime(now) + "\r\nDTSTART:" +
                             icsTime(now.addSecs(-600)) + "\r\nDTEND:" + icsTime(now.addSecs(1200)) +
                             "\r\nSUMMARY:Team sync\r\nEND:VEVENT\r\n"
                             "BEGIN:VEVENT\r\nUID:design@test\r\nDTSTAMP:" + icsTime(now) + "\r\nDTSTART:" +
                             icsTime(now.addSecs(1800)) + "\r\nDTEND:" + icsTime(now.addSecs(3600)) +
                             "\r\nSUMMARY:Design review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  ASSERT_TRUE(eds.writeSource("qv-desktop-team", "[Data Source]\nDisplayName=Team\nEnabled=true\nParent=local-stub\n\n"
                                                 "[Calendar]\nBackendName=local\nColor=#2a9d8f\nSelected=true\n"));
  ASSERT_TRUE(eds.writeLocalCalendar("qv-desktop-team", QByteArray::fromStdString(events)));
  ASSERT_TRUE(eds.enableServices(true));
  m_extraEnv["DBUS_SESSION_BUS_ADDRESS"] = eds.address.toStdString();
  m_extraEnv["TZ"] = test::zoneWhereItIsAboutEleven();

  ASSERT_NO_FATAL_FAILURE(startAndOpenFromTray());
  std::vector<int> recordRows;
  m_desktop.waitFor(
      [&] {
        window = menuBarWindow();
        if (!window) return false;
        const std::vector<unsigned long> px = pixels(*window);
        recordRows = px.empty() ? std::vector<int>{}
                                : rowsWith(px, *window, 258, 274,
                                           [](int r, int g, int b) { return r > 180 && g < 110 && b < 110; });
        return !recordRows.empty();
      },
      30000);
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(recordRows.empty()) << "no meeting from the server listed\n" << appLog();
  EXPECT_EQ(appLog().find("Evolution Data Server is not available"), std::string::npos) << appLog();
  EXPECT_LT(recordRows.back() - recordRows.front(), 24);  // the one in progress

  m_desktop.waitFor([] { return false; }, 500);
  window = menuBarWindow();
  ASSERT_TRUE(window.has_value());
  const std::vector<unsigned long> px = pixels(*window);
  ASSERT_EQ(px.size(), std::size_t(window->width) * window->height);
  QImage shot(window->width, window->height, QImage::Format_RGB32);
  for (int y = 0; y < window->height; ++y)
    for (int x = 0; x < window->width; ++x) shot.setPixel(x, y, 0xff000000u | px[std::size_t(y) * window->width + x]);
  const QString shots = qEnvironmentVariableIsSet("QV_SCREENSHOT_DIR") ? qEnvironmentVariable("QV_SCREENSHOT_DIR")
                                                                       : QDir::current().filePath("screenshots");
  QDir().mkpath(shots);
  EXPECT_TRUE(shot.save(QDir(shots).filePath("menubar_eds_calendar.png")));
}

TEST_F(MenuBarDesktop, ConnectCalendarAllowedInTheDialogListsTodaysMeetings) {
  ASSERT_TRUE(startDesktop(true));
  m_extraEnv["TZ"] = test::zoneWhereItIsAboutEleven();
  const std::string home = m_desktop.path("home");
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const std::string folder = home + "/calendars/work";
  write(folder + "/displayname", "Work");
  write(folder + "/color", "#3a86ff");
  write(folder + "/standup.ics", ics("standup", "Standup", now.addSecs(-600), now.addSecs(1200)));
  write(folder + "/planning.ics", ics("planning", "Planning", now.addSecs(1800), now.addSecs(3600)));
  write(home + "/.config/Quorvel/calendars.json",
        R"({"accounts": [{"folder": ")" + folder + R"(", "title": "Work", "kind": "local"}]})");
  // Calendars found are read unless the user turned them off: turned off here, so the
  // window offers to connect them and asks first.
  const std::string accessFile = home + "/.config/Quorvel/calendar-access.json";
  write(accessFile, R"({"granted": false})");
  auto accessGranted = [&] {
    std::ifstream in(accessFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("true") != std::string::npos;
  };
  ASSERT_NO_FATAL_FAILURE(startAndOpenFromTray());
  auto recordButtonRows = [&] {
    window = menuBarWindow();
    if (!window) return std::vector<int>{};
    const std::vector<unsigned long> px = pixels(*window);
    if (px.empty()) return std::vector<int>{};
    return rowsWith(px, *window, 258, 274, [](int r, int g, int b) { return r > 180 && g < 110 && b < 110; });
  };
  // Turned off: the connect row, and no meeting.
  m_desktop.waitFor([] { return false; }, 1000);
  ASSERT_TRUE(recordButtonRows().empty());

  // "Connect Calendar", the row under the section's header, asks in a dialog.
  ASSERT_TRUE(m_desktop
                  .run({"xdotool", "mousemove", std::to_string(window->x + 150), std::to_string(window->y + 56), "click",
                        "1"})
                  .ok());
  unsigned long dialog = 0;
  ASSERT_TRUE(m_desktop.waitFor([&] { return (dialog = m_desktop.findWindow("Grant Calendar Access")) != 0; }, 10000))
      << "no calendar question\n" << appLog();
  ASSERT_TRUE(m_desktop.focus(dialog));
  // Allow is the dialog's default button.
  ASSERT_TRUE(m_desktop.run({"xdotool", "key", "Return"}).ok());
  ASSERT_TRUE(m_desktop.waitFor([&] { return m_desktop.findWindow("Grant Calendar Access") == 0; }, 10000));
  EXPECT_TRUE(m_desktop.waitFor(accessGranted, 10000))
      << "the answer was not kept\n" << appLog();

  // The window lists today's meetings: the one in progress has its record button.
  // The question closed the window; one click on the icon brings it back.
  if (!menuBarWindow()) {
    ASSERT_TRUE(click(icon->id, 1));
    ASSERT_TRUE(m_desktop.waitFor([&] { return menuBarWindow().has_value(); }, 10000))
        << "one click did not reopen the window\n" << appLog();
  }
  std::vector<int> rows;
  EXPECT_TRUE(m_desktop.waitFor([&] { return !(rows = recordButtonRows()).empty(); }, 20000))
      << "no meeting listed after Allow\n" << appLog();
  if (!rows.empty()) {
    EXPECT_LT(rows.back() - rows.front(), 24);  // one meeting in progress: one button
  }
}

// A click inside the window that closes it (the library button opens the library, which
// takes over) leaves the icon answering the very next click; with the library open the
// window stays, and one click on the icon closes it.
TEST_F(MenuBarDesktop, OneClickOnTheIconAlwaysTogglesTheWindow) {
  ASSERT_TRUE(startDesktop(true));
  ASSERT_NO_FATAL_FAILURE(startAndOpenFromTray());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!menuBarWindow()) {
      ASSERT_TRUE(click(icon->id, 1));
      ASSERT_TRUE(m_desktop.waitFor([&] { return (window = menuBarWindow()).has_value(); }, 10000))
          << "one click did not open the window\n" << appLog();
    }
    window = menuBarWindow();
    ASSERT_TRUE(window);
    m_desktop.waitFor([] { return false; }, 500);
    // A click inside: the footer's library button.
    ASSERT_TRUE(m_desktop
                    .run({"xdotool", "mousemove", std::to_string(window->x + 131),
                          std::to_string(window->y + window->height - 28), "click", "1"})
                    .ok());
    const bool closed = m_desktop.waitFor([&] { return !menuBarWindow().has_value(); }, 3000);
    if (round == 0) {
      ASSERT_TRUE(closed) << "the library did not take over from the window";
    }
    // At once: the click right after the window went is a click of its own.
    ASSERT_TRUE(click(icon->id, 1));
    if (closed) {
      EXPECT_TRUE(m_desktop.waitFor([&] { return menuBarWindow().has_value(); }, 5000))
          << "one click after the window closed did not open it\n" << appLog();
    } else {
      EXPECT_TRUE(m_desktop.waitFor([&] { return !menuBarWindow().has_value(); }, 5000))
          << "one click on the open window did not close it\n" << appLog();
    }
    m_desktop.waitFor([] { return false; }, 800);
  }
}

}  // namespace
}  // namespace qv
