#pragma once
// The window that has focus: its title and the process that owns it. On X11 these are the
// root window's _NET_ACTIVE_WINDOW, the window's _NET_WM_NAME (WM_NAME when it has none)
// and its _NET_WM_PID.

#include <QString>

#include <optional>

namespace qv {

struct ActiveWindowInfo {
  quint64 windowId = 0;
  QString title;               // empty when the window has none
  std::optional<qint64> pid;   // none when the window does not say
  friend bool operator==(const ActiveWindowInfo&, const ActiveWindowInfo&) = default;
};

// REQUIRES: main thread. Each call asks the display again; nothing is cached. The reads are
// local X server round trips (no other application is asked), so they do not block on a
// busy application.
class WindowTitleSource {
public:
  virtual ~WindowTitleSource() = default;
  // None when no window has focus or the display cannot be reached.
  virtual std::optional<ActiveWindowInfo> activeWindow() const = 0;
};

class X11WindowTitles final : public WindowTitleSource {
public:
  // Empty `displayName`: $DISPLAY.
  explicit X11WindowTitles(QString displayName = {});
  std::optional<ActiveWindowInfo> activeWindow() const override;

private:
  QString m_displayName;
};

}  // namespace qv
