#pragma once
// One running application per user: a later launch hands over to the running one
// through a local socket in the user's private runtime folder and then ends.
//
// REQUIRES: main thread.

#include <QObject>
#include <QString>

class QLocalServer;

namespace qv {

class SingleInstance final : public QObject {
  Q_OBJECT
public:
  // `socketPath` must lie in a folder only this user can enter.
  explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

  // True when another instance answered and was told to reopen: this one should end.
  bool handOverToRunningInstance();
  // Starts listening; false when the socket cannot be made (the app then runs alone).
  bool listen();

Q_SIGNALS:
  // A later launch asked this instance to reopen.
  void reopenRequested();

private:
  QString m_socketPath;
  QLocalServer* m_server = nullptr;
};

}  // namespace qv
