#pragma once
// The tray presence of the application: an icon with a menu where the desktop has a
// system tray. Without one (a bare X server) the application still runs; it is then
// quit by a signal or the session.

#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace qv {

class TrayApplication : public QObject {
  Q_OBJECT
public:
  explicit TrayApplication(QObject* parent = nullptr);
  ~TrayApplication() override;

  // Shows the icon when a tray exists; returns whether it does.
  bool show();
  bool hasTray() const { return m_tray != nullptr; }

Q_SIGNALS:
  void quitRequested();
  void openLibraryRequested();
  void openSetupRequested();

private:
  QSystemTrayIcon* m_tray = nullptr;
  QMenu* m_menu = nullptr;
};

}  // namespace qv
