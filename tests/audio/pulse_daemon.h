#pragma once
// A private PulseAudio daemon for integration tests: its own runtime folder, a native
// socket, a 48 kHz stereo null sink as the default sink ("qv_speakers") and a virtual
// microphone ("qv_mic", the monitor of the null sink "qv_mic_feed" remapped to a plain
// source) as the default source. Play into "qv_mic_feed" to speak into the microphone.
// Works as root too (the daemon only warns). No sound card or session bus is needed.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>

namespace qv::test {

class PulseDaemon {
public:
  ~PulseDaemon() { stop(); }

  // Starts the daemon and waits until it answers. Returns an empty text or what failed.
  QString start() {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty()) return "pulseaudio is not installed";
    if (!m_dir.isValid()) return "no temporary folder";
    m_socket = m_dir.filePath("native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_dir.path());
    env.insert("XDG_RUNTIME_DIR", m_dir.path());
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("PULSE_RUNTIME_PATH", m_dir.filePath("pulse"));
    env.insert("PULSE_STATE_PATH", m_dir.filePath("state"));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    // The daemon ends with the test even when the test crashes.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start("pulseaudio",
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--disable-shm=yes",
                    "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                    "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
                    "--load=module-null-sink sink_name=qv_speakers rate=48000 channels=2",
                    "--load=module-null-sink sink_name=qv_mic_feed rate=48000 channels=1",
                    "--load=module-remap-source master=qv_mic_feed.monitor source_name=qv_mic"});
    if (!m_daemon.waitForStarted(5000)) return "pulseaudio did not start: " + m_daemon.errorString();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
      if (m_daemon.state() != QProcess::Running)
        return "pulseaudio exited: " + QString::fromUtf8(m_daemon.readAll());
      if (pactlStatus({"info"}) == 0) {
        pactl({"set-default-sink", "qv_speakers"});
        pactl({"set-default-source", "qv_mic"});
        return {};
      }
      QThread::msleep(50);
    }
    return "pulseaudio did not answer: " + QString::fromUtf8(m_daemon.readAll());
  }

  void stop() {
    if (m_daemon.state() == QProcess::NotRunning) return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
      m_daemon.kill();
      m_daemon.waitForFinished(2000);
    }
  }

  QString serverAddress() const { return "unix:" + m_socket; }
  QString filePath(const QString& name) const { return m_dir.filePath(name); }

  // Environment for clients of this daemon (pactl, paplay).
  QProcessEnvironment clientEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", serverAddress());
    env.insert("HOME", m_dir.path());
    return env;
  }

  QString pactl(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
  int pactlStatus(const QStringList& args) const {
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start("pactl", args);
    if (!p.waitForFinished(10000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

  // Plays `wavFile` into `sink` in real time; the caller owns the returned process.
  std::unique_ptr<QProcess> play(const QString& wavFile, const QString& sink) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(clientEnvironment());
    p->start("paplay", {"--device=" + sink, wavFile});
    p->waitForStarted(5000);
    return p;
  }

  // Runs a helper program to its end; returns whether it succeeded.
  static bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }

private:
  QTemporaryDir m_dir;
  QString m_socket;
  QProcess m_daemon;
};

}  // namespace qv::test
