#pragma once
// Gives keyboard focus back to a window of another application (the answer panel returns
// it to the window it took it from). On X11 this is a _NET_ACTIVE_WINDOW request to the
// window manager, sent as a pager sends it so that focus-stealing prevention lets it
// through; without a window manager the focus is set directly.

#include <QString>

namespace qv {

// REQUIRES: main thread.
class WindowFocus {
public:
  virtual ~WindowFocus() = default;
  // False when the request could not be sent (no display, no such window).
  virtual bool activate(quint64 windowId) = 0;
};

class X11WindowFocus final : public WindowFocus {
public:
  // Empty `displayName`: $DISPLAY.
  explicit X11WindowFocus(QString displayName = {});
  bool activate(quint64 windowId) override;

private:
  QString m_displayName;
};

}  // namespace qv
