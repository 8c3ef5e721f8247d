#include "ui/menubar/menubar_styling.h"

#include "platform/clock.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

namespace qv::ui::menubar {

namespace {

bool containsAny(const QString& s, std::initializer_list<const char*> parts) {
  for (const char* p : parts)
    if (s.contains(QLatin1String(p))) return true;
  return false;
}

QPalette darkPalette(QPalette p) {
  const QColor text(255, 255, 255, 230);
  const QColor dim(255, 255, 255, 110);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = g == QPalette::Disabled;
    p.setColor(g, QPalette::Window, Qt::black);
    p.setColor(g, QPalette::Base, QColor(24, 24, 26));
    p.setColor(g, QPalette::AlternateBase, QColor(30, 30, 32));
    p.setColor(g, QPalette::Button, QColor(36, 36, 38));
    p.setColor(g, QPalette::WindowText, disabled ? dim : text);
    p.setColor(g, QPalette::Text, disabled ? dim : text);
    p.setColor(g, QPalette::ButtonText, disabled ? dim : text);
    p.setColor(g, QPalette::PlaceholderText, dim);
    p.setColor(g, QPalette::ToolTipBase, Qt::black);
    p.setColor(g, QPalette::ToolTipText, text);
    p.setColor(g, QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(g, QPalette::HighlightedText, Qt::white);
  }
  return p;
}

}  // namespace

MenuBarWindowStyle menuBarWindowStyleFor(const QString& className) {
  // The tray icon's window is the desktop's status-bar item.
  if (containsAny(className, {"StatusBar", "NSStatusBar", "SystemTray"})) return MenuBarWindowStyle::leaveAlone;
  if (containsAny(className, {"MenuBarExtra", "MenuBarPopup", "Panel", "Popover"})) return MenuBarWindowStyle::dark;
  return MenuBarWindowStyle::leaveAlone;
}

void styleMenuBarWindows(const QWidgetList& windows) {
  for (QWidget* w : windows) {
    if (!w || !w->isWindow()) continue;
    if (menuBarWindowStyleFor(QString::fromLatin1(w->metaObject()->className())) != MenuBarWindowStyle::dark) continue;
    // A see-through window (the notch) draws its own shape; black would cover it.
    if (w->testAttribute(Qt::WA_TranslucentBackground)) continue;
    applyMenuBarDarkLook(w);
  }
}

void applyMenuBarDarkLook(QWidget* w) {
  w->setPalette(darkPalette(w->palette()));
  w->setBackgroundRole(QPalette::Window);
  w->setAutoFillBackground(true);
}

void styleMenuBarWindows() { styleMenuBarWindows(QApplication::topLevelWidgets()); }

MenuBarWindowStyler::MenuBarWindowStyler(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

void MenuBarWindowStyler::contentShown() {
  for (const std::int64_t ms : kPassesMs) m_clock.schedule(ms, this, [] { styleMenuBarWindows(); });
  // One observer for the life of the styler, however often the window opens.
  if (m_observing) return;
  m_observing = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::applicationStateChanged, this, [] { styleMenuBarWindows(); });
}

}  // namespace qv::ui::menubar
