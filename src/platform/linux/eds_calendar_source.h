#pragma once
// The calendars of Evolution Data Server, where GNOME Calendar, Evolution and the accounts
// of GNOME Online Accounts (Google, Microsoft 365, Nextcloud, CalDAV) keep theirs, read
// through libecal: the source registry lists the enabled calendars with their accounts, and
// one live view per calendar gives its events as iCalendar text and every change after.
// Changes are gathered for a short while and announced once.
//
// Everything runs asynchronously on the main thread's GLib context, which Qt's event loop
// iterates on Linux. A session bus or registry that is absent, or does not answer within the
// time limit, leaves the source unavailable with a reason, never a hang; start() tries again.
//
// REQUIRES: main thread, with Qt's GLib event dispatcher (the default on Linux).

#include "platform/linux/external_calendars.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace qv {

struct EdsCalendarSourceOptions {
  int registryTimeoutMs = 5000;   // the session bus and the source registry, together
  int connectTimeoutSeconds = 5;  // each calendar's backend
  int writeTimeoutMs = 5000;      // one new event
  int maxObjectsPerCalendar = 20000;
  int coalesceMs = 200;
  std::function<void(const QString&)> log;
};

class EdsCalendarSource final : public QObject {
  Q_OBJECT
public:
  static QString originName() { return QStringLiteral("Evolution Data Server"); }

  explicit EdsCalendarSource(EdsCalendarSourceOptions options = {}, QObject* parent = nullptr);
  ~EdsCalendarSource() override;

  // Connects to the registry; does nothing while connecting or connected.
  void start();
  // What is known now: not available (with the reason) until the registry answered.
  std::shared_ptr<const ExternalCalendarSet> snapshot() const { return m_snapshot; }
  // True once the registry answered and every calendar's view finished its first listing
  // (or failed), or the source became unavailable.
  bool isSettled() const;
  ExternalCalendarWriter writer();
  std::optional<QString> createEvent(const QString& calendarUid, const QByteArray& vevent);

signals:
  // The snapshot changed.
  void changed();

private:
  struct Impl;
  friend struct Impl;
  void publish();
  QString timeoutReason() const;
  void schedulePublish();

  EdsCalendarSourceOptions m_options;
  std::unique_ptr<Impl> m_impl;
  std::shared_ptr<const ExternalCalendarSet> m_snapshot;
  QTimer m_registryTimer;
  QTimer m_publishTimer;
};

}  // namespace qv
