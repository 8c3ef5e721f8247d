#include "base/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

class EnvGuard {
public:
  explicit EnvGuard(const char* name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
  ~EnvGuard() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
  const char* m_name;
  bool m_had;
  QByteArray m_old;
};

TEST(Paths, EnvironmentWithXdgOverridesAndFallbacks) {
  EnvGuard a("HOME"), b("XDG_DATA_HOME"), c("XDG_CACHE_HOME"), d("XDG_CONFIG_HOME"), e("TMPDIR");
  qputenv("HOME", "/h/u");
  qputenv("XDG_DATA_HOME", "/x/data");
  qputenv("XDG_CACHE_HOME", "relative/cache");  // relative values are invalid and ignored
  qunsetenv("XDG_CONFIG_HOME");
  qunsetenv("TMPDIR");
  Paths p = Paths::fromEnvironment();
  EXPECT_EQ(p.home, "/h/u");
  EXPECT_EQ(p.applicationSupport, "/x/data");
  EXPECT_EQ(p.caches, "/h/u/.cache");
  EXPECT_EQ(p.config, "/h/u/.config");
  EXPECT_EQ(p.temporary, "/tmp");
  EXPECT_EQ(p.quorvelSupportFolder(), "/x/data/Quorvel");
  EXPECT_EQ(p.quorvelConfigFolder(), "/h/u/.config/Quorvel");

  qunsetenv("XDG_DATA_HOME");
  qputenv("TMPDIR", "/var/tmp/");
  p = Paths::fromEnvironment();
  EXPECT_EQ(p.applicationSupport, "/h/u/.local/share");
  EXPECT_EQ(p.temporary, "/var/tmp");
}

TEST(Paths, OverrideReplacesEveryFolder) {
  Paths::setOverride(Paths::underRoot("/t/r"));
  const Paths p = Paths::current();
  Paths::setOverride(std::nullopt);
  EXPECT_EQ(p.home, "/t/r/home");
  EXPECT_EQ(p.applicationSupport, "/t/r/data");
  EXPECT_EQ(p.caches, "/t/r/cache");
  EXPECT_EQ(p.config, "/t/r/config");
  EXPECT_EQ(p.temporary, "/t/r/tmp");
  EXPECT_NE(Paths::current().home, "/t/r/home");
}

TEST(PrivateFiles, FoldersAre0700AndExistingOnesKept) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString deep = root.path() + "/a/b/c";
  ASSERT_TRUE(ensurePrivateDirectory(deep));
  EXPECT_EQ(modeOf(root.path() + "/a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  ASSERT_TRUE(ensurePrivateDirectory(deep));  // again: fine

  ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0755), 0);
  ASSERT_TRUE(ensurePrivateDirectory(deep));
  EXPECT_EQ(modeOf(deep), 0755u);  // the user's own choice on an existing folder stays

  QFile blocker(root.path() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  QString error;
  EXPECT_FALSE(ensurePrivateDirectory(root.path() + "/file/sub", &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(PrivateFiles, AtomicWriteReplacesAndLeavesNoTemporaries) {
  QTemporaryDir root;
  const QString path = root.path() + "/f.json";
  ASSERT_TRUE(writeFileAtomically(path, "first"));
  EXPECT_EQ(modeOf(path), 0600u);
  ASSERT_TRUE(writeFileAtomically(path, "second, longer"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "second, longer");
  EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.json"});

  QString error;
  EXPECT_FALSE(writeFileAtomically(root.path() + "/missing/f.json", "x", &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST(PrivateFiles, FailedWriteKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  QTemporaryDir root;
  const QString dir = root.path() + "/ro";
  ASSERT_TRUE(ensurePrivateDirectory(dir));
  const QString path = dir + "/f";
  ASSERT_TRUE(writeFileAtomically(path, "old"));
  ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0500), 0);
  EXPECT_FALSE(writeFileAtomically(path, "new"));
  ::chmod(QFile::encodeName(dir).constData(), 0700);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "old");
}

}  // namespace
}  // namespace qv
