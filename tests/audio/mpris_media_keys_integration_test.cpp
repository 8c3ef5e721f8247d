// The play key over MPRIS, against players on a private session bus the test starts.
#include "audio/media_pause_manager.h"
#include "event_loop.h"
#include "platform/linux/mpris_media_keys.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>
#include <sys/prctl.h>

using namespace qv;

namespace {

class FakePlayer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
public:
  explicit FakePlayer(QString status) : m_status(std::move(status)) {}
  QString playbackStatus() const { return m_status; }
  int plays = 0, toggles = 0, pauses = 0;
public Q_SLOTS:
  void Play() { ++plays; }
  void PlayPause() { ++toggles; }
  void Pause() { ++pauses; }

private:
  QString m_status;
};

class SessionBus {
public:
  QString start() {
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) return "dbus-daemon is not installed";
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });  // ends with a crashed test
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!m_daemon.waitForStarted(5000)) return "dbus-daemon did not start";
    if (!test::spinUntil([&] { return m_daemon.canReadLine(); }, 5000)) return "dbus-daemon printed no address";
    address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return address.isEmpty() ? "empty bus address" : QString();
  }
  ~SessionBus() {
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(3000)) m_daemon.kill();
    m_daemon.waitForFinished(2000);
  }
  QString address;

private:
  QProcess m_daemon;
};

QDBusConnection registerPlayer(const QString& address, const QString& name, FakePlayer* player) {
  QDBusConnection c = QDBusConnection::connectToBus(address, name);
  EXPECT_TRUE(c.isConnected()) << c.lastError().message().toStdString();
  EXPECT_TRUE(c.registerService("org.mpris.MediaPlayer2." + name));
  EXPECT_TRUE(c.registerObject("/org/mpris/MediaPlayer2", player,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
  return c;
}

}  // namespace

TEST(MprisMediaKeys, ResumeSendsOnePlayToThePausedPlayersOnlyWhenFlagged) {
  SessionBus bus;
  const QString error = bus.start();
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();  // no bus is a failure, not a skip

  FakePlayer paused("Paused"), playing("Playing"), stopped("Stopped");
  auto c1 = registerPlayer(bus.address, "qvpaused", &paused);
  auto c2 = registerPlayer(bus.address, "qvplaying", &playing);
  auto c3 = registerPlayer(bus.address, "qvstopped", &stopped);
  QDBusConnection ours = QDBusConnection::connectToBus(bus.address, "quorvel");
  ASSERT_TRUE(ours.isConnected());

  MprisMediaKeys keys(ours);
  MediaPauseManager media(keys);
  media.resumeIfPaused();
  test::spinUntil([] { return false; }, 300);
  EXPECT_EQ(paused.plays, 0) << "without the flag nothing is sent";

  media.didPauseMedia = true;
  media.resumeIfPaused();
  EXPECT_TRUE(test::spinUntil([&] { return paused.plays > 0; }, 5000));
  test::spinUntil([] { return false; }, 300);  // anything else would have arrived by now
  EXPECT_EQ(paused.plays, 1);
  EXPECT_EQ(paused.toggles + paused.pauses, 0);
  EXPECT_EQ(playing.plays + playing.toggles + playing.pauses, 0);
  EXPECT_EQ(stopped.plays + stopped.toggles + stopped.pauses, 0);

  media.resumeIfPaused();
  test::spinUntil([] { return false; }, 300);
  EXPECT_EQ(paused.plays, 1) << "the flag was cleared by the first resume";

  for (const char* name : {"qvpaused", "qvplaying", "qvstopped", "quorvel"}) QDBusConnection::disconnectFromBus(name);
}

#include "mpris_media_keys_integration_test.moc"
