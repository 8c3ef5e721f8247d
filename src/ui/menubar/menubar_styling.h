#pragma once
// The dark look of the menu-bar window, applied from outside as the desktop's windows
// come and go: every top-level window whose class marks it as the menu-bar popup (or a
// panel or popover) gets the dark palette on a black background; the tray icon's own
// window is left alone, and so is a window that paints its own see-through surface.

#include <QObject>
#include <QPointer>
#include <QWidgetList>

class QWidget;

#include <cstdint>

namespace qv {
class Clock;
}

namespace qv::ui::menubar {

enum class MenuBarWindowStyle { leaveAlone, dark };
// The choice by class name, first match wins: the status-bar (tray) windows stay as
// they are; the menu-bar popup, panels and popovers turn dark; any other stays.
MenuBarWindowStyle menuBarWindowStyleFor(const QString& className);

// The dark palette on a black background, as the menu-bar content is drawn on.
void applyMenuBarDarkLook(QWidget* widget);

// Applies the choice to each window of the list (all top-level widgets by default).
void styleMenuBarWindows(const QWidgetList& windows);
void styleMenuBarWindows();

// Runs styleMenuBarWindows 0.05 s, 0.5 s and 2.0 s after each showing of the menu-bar
// content, since the windows around it may appear late, and on every change of the
// application's active state (the desktop's stand-in for occlusion changes).
class MenuBarWindowStyler : public QObject {
  Q_OBJECT
public:
  explicit MenuBarWindowStyler(Clock& clock, QObject* parent = nullptr);
  void contentShown();

  static constexpr std::int64_t kPassesMs[] = {50, 500, 2000};

private:
  Clock& m_clock;
  bool m_observing = false;
};

}  // namespace qv::ui::menubar
