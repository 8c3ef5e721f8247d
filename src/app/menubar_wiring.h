#pragma once
// Feeds the menu-bar window from the application state and routes its buttons back; the
// tray's left click and the reopen without a tray open it.

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

namespace qv {

class AppState;
class Clock;
class DesktopSettings;
class SoftwareUpdater;
namespace telemetry {
class Analytics;
}
namespace ui::menubar {
class MenuBarPopup;
class MenuBarView;
}  // namespace ui::menubar

class MenuBarWiring : public QObject {
  Q_OBJECT
public:
  MenuBarWiring(Clock& clock, telemetry::Analytics* analytics, std::function<AppState&()> appState,
                std::function<void()> showOnboarding, std::function<void()> quit, QObject* parent = nullptr);
  ~MenuBarWiring() override;

  // The desktop's settings programs behind the banner's fix buttons, and the updater
  // behind "Check for Updates"; without them the window explains instead.
  void setDesktopSettings(DesktopSettings* settings) { m_desktopSettings = settings; }
  void setUpdater(SoftwareUpdater* updater) { m_updater = updater; }

  void trayClicked(const QRect& iconGeometry);
  void openAsWindow();

private:
  void ensure();
  void refresh();

  Clock& m_clock;
  telemetry::Analytics* m_analytics;
  std::function<AppState&()> m_appState;
  std::function<void()> m_showOnboarding;
  std::function<void()> m_quit;
  DesktopSettings* m_desktopSettings = nullptr;
  SoftwareUpdater* m_updater = nullptr;
  std::unique_ptr<ui::menubar::MenuBarPopup> m_popup;
  QPointer<ui::menubar::MenuBarView> m_view;
};

}  // namespace qv
