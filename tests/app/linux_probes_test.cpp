// The Linux meanings of the permissions, on a machine where nothing answers, and the
// desktop settings panels found on PATH.

#include "platform/permission_probes.h"

#include <QFile>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    if (m_had) qputenv(m_name, m_old);
    else qunsetenv(m_name);
  }

private:
  const char* m_name;
  QByteArray m_old;
  bool m_had;
};

TEST(LinuxPermissionProbes, NothingReachableReadsDenied) {
  ScopedEnv display("DISPLAY", ":987654");
  ScopedEnv pulse("PULSE_SERVER", "unix:/nonexistent/quorvel-test-socket");
  LinuxPermissionProbes probes;
  EXPECT_FALSE(probes.accessibilityReachable());
  EXPECT_FALSE(probes.defaultSourceOpens());
  EXPECT_EQ(probes.microphoneMode(), 0);
}

TEST(LinuxDesktopSettings, StartsTheInstalledPanel) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ScopedEnv path("PATH", dir.path().toUtf8());
  LinuxDesktopSettings settings;
  EXPECT_FALSE(settings.openAccessibilitySettings());  // nothing installed
  EXPECT_FALSE(settings.openSoundSettings());

  const QString out = dir.filePath("args");
  QFile script(dir.filePath("gnome-control-center"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\necho \"$@\" > '" + out.toUtf8() + "'\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_TRUE(settings.openAccessibilitySettings());
  for (int i = 0; i < 200 && !QFile::exists(out); ++i) QThread::msleep(10);
  QFile args(out);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  EXPECT_EQ(args.readAll().trimmed(), "universal-access");
}

}  // namespace
}  // namespace qv
