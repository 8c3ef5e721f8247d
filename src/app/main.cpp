// Process entry: builds the application object and wires the tray; nothing else.
#include "app/tray_application.h"
#include "base/app_log.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char c = 1;
  [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvel"));
  QApplication::setOrganizationName(QStringLiteral("Quorvel"));
  QApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
  QApplication::setQuitOnLastWindowClosed(false);  // closing windows never quits

  // SIGTERM/SIGINT end the event loop cleanly instead of killing the process mid-write.
  if (::pipe(g_signalPipe) == 0) {
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
    std::signal(SIGTERM, onTerminate);
    std::signal(SIGINT, onTerminate);
  }

  qv::appLog(QStringLiteral("Quorvel: starting version %1").arg(QApplication::applicationVersion()));
  qv::TrayApplication tray;
  QObject::connect(&tray, &qv::TrayApplication::quitRequested, &app, &QApplication::quit);
  tray.show();

  const int rc = QApplication::exec();
  qv::appLog(QStringLiteral("Quorvel: quit"));
  return rc;
}
