#include "app/single_instance.h"

#include "base/app_log.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace qv {
namespace {
constexpr int kConnectTimeoutMs = 1000;
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {}

bool SingleInstance::handOverToRunningInstance() {
  // Runs before the event loop starts, so a short blocking connect holds up nothing.
  QLocalSocket socket;
  socket.connectToServer(m_socketPath);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write(kReopen);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen() {
  m_server = new QLocalServer(this);
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // Nobody answered, so a socket file left there belongs to a process that is gone.
  QLocalServer::removeServer(m_socketPath);
  if (!m_server->listen(m_socketPath)) {
    appLog(QStringLiteral("Single instance: cannot listen on %1: %2").arg(m_socketPath, m_server->errorString()));
    return false;
  }
  connect(m_server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Only the one known request is acted on; anything else is dropped.
        if (socket->readAll().startsWith(kReopen)) Q_EMIT reopenRequested();
        socket->disconnectFromServer();
      });
    }
  });
  return true;
}

}  // namespace qv
