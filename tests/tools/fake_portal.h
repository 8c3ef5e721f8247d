#pragma once
// A desktop portal of the test's own on a private session bus: the GlobalShortcuts and
// RemoteDesktop interfaces of org.freedesktop.portal.Desktop, scripted per test, with
// every call recorded. Requests answer at once (their Response right after the reply)
// unless the script says to decline or stay silent.

#include "event_loop.h"
#include "platform/linux/portal_global_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <signal.h>
#include <sys/prctl.h>

namespace qv::test {

// A dbus-daemon of the test's own; empty start() answer when it runs. It has no service
// folders, so nothing installed on the machine (a keyring, a calendar server) is started on
// demand in place of the test's fakes.
class PrivateSessionBus {
public:
  QString start() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return "dbus-daemon is not installed";
    if (!m_folder.isValid()) return "no temporary folder";
    QFile config(m_folder.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return "cannot write the bus configuration";
    config.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(m_folder.path())
                     .toUtf8());
    config.close();
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start("dbus-daemon",
                   {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config.fileName()});
    if (!m_daemon.waitForStarted(5000)) return "dbus-daemon did not start";
    if (!spinUntil([&] { return m_daemon.canReadLine(); }, 5000)) return "dbus-daemon printed no address";
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return address.isEmpty() ? "empty bus address" : QString();
  }
  ~PrivateSessionBus() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
    m_daemon.waitForFinished(2000);
  }
  QString address;

private:
  QTemporaryDir m_folder;
  QProcess m_daemon;
};

class FakePortal final : public QDBusVirtualObject {
public:
  static inline const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
  static inline const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
  static inline const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

  // ---- the script ----
  bool hasGlobalShortcuts = true;
  bool hasRemoteDesktop = true;
  // The Response code of each request (createResponse: both interfaces' CreateSession);
  // none: the request is never answered.
  std::optional<uint> createResponse = 0;
  std::optional<uint> bindResponse = 0;
  std::optional<uint> selectResponse = 0;
  std::optional<uint> startResponse = 0;
  // The restore token a started remote-desktop session hands out.
  QString restoreTokenToGive = QStringLiteral("token-1");

  // ---- what was asked ----
  int createCalls = 0, bindCalls = 0, closeCalls = 0;
  PortalShortcutList lastBound;
  QString session;  // the live GlobalShortcuts session
  int rdCreateCalls = 0, rdSelectCalls = 0, rdStartCalls = 0;
  QVariantMap lastSelectOptions;
  QString rdSession;
  // NotifyKeyboardKeysym calls: keysym and state, with the clipboard text at that moment.
  struct Keysym {
    int keysym;
    uint state;
    friend bool operator==(const Keysym&, const Keysym&) = default;
  };
  std::vector<Keysym> keysyms;
  std::function<void(const Keysym&)> onKeysym;
  // Answers the last request that was left unanswered, as approved.
  std::function<void()> answerLater;

  explicit FakePortal(QString address) : m_address(std::move(address)) {
    qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
    qDBusRegisterMetaType<PortalShortcutList>();
  }
  ~FakePortal() override { stop(); }

  bool start() {
    m_name = QStringLiteral("fake-portal-%1").arg(++m_generation);
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_name));
    if (!m_bus->isConnected()) return false;
    if (!m_bus->registerVirtualObject(kPath, this, QDBusConnection::SubPath)) return false;
    return m_bus->registerService(PortalGlobalShortcuts::kService);
  }
  // The portal leaves the bus, forgetting its sessions.
  void stop() {
    if (!m_bus) return;
    m_bus->unregisterService(PortalGlobalShortcuts::kService);
    m_bus->unregisterObject(kPath, QDBusConnection::UnregisterTree);
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_name);
    session.clear();
    rdSession.clear();
  }
  bool restart() {
    stop();
    return start();
  }

  // The shortcut's trigger as the fake desktop describes it: the preferred one.
  static QString describe(const QVariantMap& props) {
    const QString t = props.value(QStringLiteral("preferred_trigger")).toString();
    return t.isEmpty() ? QStringLiteral("unassigned") : t;
  }
  bool bound(const QString& id) const {
    for (const auto& [i, p] : lastBound)
      if (i == id) return true;
    return false;
  }
  QString preferredTrigger(const QString& id) const {
    for (const auto& [i, p] : lastBound)
      if (i == id) return p.value(QStringLiteral("preferred_trigger")).toString();
    return {};
  }

  void activate(const QString& id, qulonglong timestamp = 0) { shortcutSignal("Activated", id, timestamp); }
  void deactivate(const QString& id, qulonglong timestamp = 0) { shortcutSignal("Deactivated", id, timestamp); }
  void changeShortcuts(const PortalShortcutList& list) {
    QDBusMessage s = QDBusMessage::createSignal(kPath, kShortcuts, QStringLiteral("ShortcutsChanged"));
    s << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(list);
    m_bus->send(s);
  }
  // The desktop ends the session (the user revoked it, the session locked).
  void closeSession() {
    QDBusMessage s =
        QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    s << QVariantMap();
    m_bus->send(s);
    session.clear();
  }

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    QDBusConnection bus(connection);
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (message.interface() == kShortcuts) {
      if (!hasGlobalShortcuts) return unknown(message, bus);
      if (member == QLatin1String("CreateSession") && args.size() == 1) {
        ++createCalls;
        const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
        const QString path = sessionPath(message, options);
        return request(message, bus, options, createResponse, [this, path] {
          session = path;
          return QVariantMap{{QStringLiteral("session_handle"), path}};
        });
      }
      if (member == QLatin1String("BindShortcuts") && args.size() == 4) {
        ++bindCalls;
        lastBound = qdbus_cast<PortalShortcutList>(args.at(1));
        const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
        return request(message, bus, options, bindResponse, [this] {
          PortalShortcutList out;
          for (const auto& [id, props] : lastBound)
            out.append({id, QVariantMap{{QStringLiteral("description"), props.value(QStringLiteral("description"))},
                                        {QStringLiteral("trigger_description"), describe(props)}}});
          return QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(out)}};
        });
      }
    }
    if (message.interface() == kRemoteDesktop) {
      if (!hasRemoteDesktop) return unknown(message, bus);
      if (member == QLatin1String("CreateSession") && args.size() == 1) {
        ++rdCreateCalls;
        const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
        const QString path = sessionPath(message, options);
        return request(message, bus, options, createResponse, [this, path] {
          rdSession = path;
          return QVariantMap{{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(path))}};
        });
      }
      if (member == QLatin1String("SelectDevices") && args.size() == 2) {
        ++rdSelectCalls;
        lastSelectOptions = qdbus_cast<QVariantMap>(args.at(1));
        return request(message, bus, lastSelectOptions, selectResponse, [] { return QVariantMap(); });
      }
      if (member == QLatin1String("Start") && args.size() == 3) {
        ++rdStartCalls;
        const QVariantMap options = qdbus_cast<QVariantMap>(args.at(2));
        return request(message, bus, options, startResponse, [this] {
          return QVariantMap{{QStringLiteral("devices"), 1u}, {QStringLiteral("restore_token"), restoreTokenToGive}};
        });
      }
      if (member == QLatin1String("NotifyKeyboardKeysym") && args.size() == 4) {
        const Keysym k{args.at(2).toInt(), args.at(3).toUInt()};
        keysyms.push_back(k);
        bus.send(message.createReply());
        if (onKeysym) onKeysym(k);
        return true;
      }
    }
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
      ++closeCalls;
      if (message.path() == session) session.clear();
      if (message.path() == rdSession) rdSession.clear();
      bus.send(message.createReply());
      return true;
    }
    return unknown(message, bus);
  }

private:
  static QString senderPart(const QDBusMessage& m) {
    QString s = m.service();
    return s.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
  }
  QString sessionPath(const QDBusMessage& m, const QVariantMap& options) const {
    return kPath + QStringLiteral("/session/") + senderPart(m) + QLatin1Char('/') +
           options.value(QStringLiteral("session_handle_token"), QStringLiteral("s")).toString();
  }
  template <class Results>
  bool request(const QDBusMessage& m, QDBusConnection& bus, const QVariantMap& options, std::optional<uint> code,
               Results results) {
    const QString path = kPath + QStringLiteral("/request/") + senderPart(m) + QLatin1Char('/') +
                         options.value(QStringLiteral("handle_token"), QStringLiteral("t")).toString();
    bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    if (!code) {
      // The user has not answered yet: answerLater() gives the approval.
      answerLater = [this, path, results] {
        QDBusMessage late = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
        late << 0u << results();
        m_bus->send(late);
      };
      return true;
    }
    QDBusMessage response =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << *code << (*code == 0 ? results() : QVariantMap());
    bus.send(response);
    return true;
  }
  bool unknown(const QDBusMessage& m, QDBusConnection& bus) {
    bus.send(m.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ") + m.member()));
    return true;
  }
  void shortcutSignal(const char* name, const QString& id, qulonglong timestamp) {
    QDBusMessage s = QDBusMessage::createSignal(kPath, kShortcuts, QString::fromLatin1(name));
    s << QVariant::fromValue(QDBusObjectPath(session)) << id << timestamp << QVariantMap();
    m_bus->send(s);
  }

  QString m_address;
  QString m_name;
  int m_generation = 0;
  std::unique_ptr<QDBusConnection> m_bus;
};

}  // namespace qv::test
