#pragma once
// An Evolution Data Server of the test's own: a session bus whose only services are the
// installed server's registry and calendar factory, started by D-Bus activation with HOME
// and the XDG folders in a temporary directory. Sources and calendar data are written there
// before the server starts; enableServices(false) takes the services away again, as on a
// desktop without the server.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>

namespace qv::test {

class PrivateEds {
public:
  static constexpr const char* kServiceFolder = "/usr/share/dbus-1/services";
  static QStringList serviceNames() {
    return {"org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8",
            "org.gnome.evolution.dataserver.UserPrompter0"};
  }

  // Empty when the bus runs; else why not. With `thisProcess`, this process's session bus
  // and folders become the server's too (GLib reads them once, at its first connection).
  QString start(bool thisProcess = true) {
    if (!m_dir.isValid()) return "no temporary folder";
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return "dbus-daemon is not installed";
    if (!QFile::exists(QString(kServiceFolder) + "/" + serviceNames().first() + ".service"))
      return "evolution-data-server is not installed";
    for (const char* sub : {"home", "config/evolution/sources", "data", "cache", "runtime", "services"})
      QDir().mkpath(path(sub));
    QFile::setPermissions(path("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile config(path("bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return "cannot write the bus configuration";
    config.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen><auth>EXTERNAL</auth>"
                         "<servicedir>%2</servicedir>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(path("runtime"), path("services"))
                     .toUtf8());
    config.close();
    m_daemon.setProcessEnvironment(environment());
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start("dbus-daemon", {"--nofork", "--nopidfile", "--print-address=1", "--config-file=" + path("bus.conf")});
    if (!m_daemon.waitForStarted(5000)) return "dbus-daemon did not start";
    QElapsedTimer waited;
    waited.start();
    while (!m_daemon.canReadLine() && waited.elapsed() < 5000) m_daemon.waitForReadyRead(100);
    if (!m_daemon.canReadLine()) return "dbus-daemon printed no address";
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (address.isEmpty()) return "empty bus address";
    if (!thisProcess) return {};
    const QProcessEnvironment env = environment();
    for (const QString& key : env.keys())
      if (key.startsWith("XDG_") || key == "HOME" || key.startsWith("GSETTINGS") || key == "GIO_USE_VFS")
        qputenv(key.toUtf8().constData(), env.value(key).toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return {};
  }

  ~PrivateEds() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
    m_daemon.waitForFinished(2000);
  }

  // Puts the server's service files into (or out of) the bus's folder and has it re-read.
  bool enableServices(bool on) {
    for (const QString& name : serviceNames()) {
      const QString target = path("services") + "/" + name + ".service";
      QFile::remove(target);
      if (on && !QFile::copy(QString(kServiceFolder) + "/" + name + ".service", target)) return false;
    }
    QProcess reload;
    reload.start("dbus-send", {"--bus=" + address, "--type=method_call", "--print-reply", "--dest=org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus.ReloadConfig"});
    return reload.waitForFinished(5000) && reload.exitCode() == 0;
  }

  // A source file the registry reads when it starts (name without ".source").
  bool writeSource(const QString& uid, const QByteArray& text) {
    return write(path("config/evolution/sources") + "/" + uid + ".source", text);
  }
  // The file the local calendar backend keeps a calendar's events in.
  bool writeLocalCalendar(const QString& uid, const QByteArray& ics) {
    QDir().mkpath(path("data/evolution/calendar/") + uid);
    return write(path("data/evolution/calendar/") + uid + "/calendar.ics", ics);
  }

  QString path(const QString& sub) const { return m_dir.path() + "/" + sub; }
  QString address;

private:
  static bool write(const QString& file, const QByteArray& text) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
  }
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", path("home"));
    env.insert("XDG_CONFIG_HOME", path("config"));
    env.insert("XDG_DATA_HOME", path("data"));
    env.insert("XDG_CACHE_HOME", path("cache"));
    env.insert("XDG_RUNTIME_DIR", path("runtime"));
    env.insert("GSETTINGS_BACKEND", "memory");
    env.insert("GIO_USE_VFS", "local");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    return env;
  }

  QTemporaryDir m_dir;
  QProcess m_daemon;
};

}  // namespace qv::test
