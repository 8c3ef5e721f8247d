#include "base/paths.h"

#include "platform/fd_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

std::mutex g_overrideLock;
std::optional<Paths> g_override;

QString absoluteEnv(const char* name) {
  const QString value = qEnvironmentVariable(name);
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

QString homeFolder() {
  if (QString home = absoluteEnv("HOME"); !home.isEmpty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return QFile::decodeName(pw->pw_dir);
  return QStringLiteral("/");
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

QString errnoText(const QString& what, const QString& path) {
  return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

Paths Paths::fromEnvironment() {
  Paths p;
  p.home = homeFolder();
  const auto orHome = [&](const char* env, const char* rel) {
    QString v = absoluteEnv(env);
    return v.isEmpty() ? QDir::cleanPath(p.home + QLatin1Char('/') + QLatin1String(rel)) : v;
  };
  p.applicationSupport = orHome("XDG_DATA_HOME", ".local/share");
  p.caches = orHome("XDG_CACHE_HOME", ".cache");
  p.config = orHome("XDG_CONFIG_HOME", ".config");
  p.temporary = absoluteEnv("TMPDIR");
  if (p.temporary.isEmpty()) p.temporary = QStringLiteral("/tmp");
  return p;
}

Paths Paths::underRoot(const QString& root) {
  const QString r = QDir::cleanPath(root);
  return Paths{r + "/home", r + "/data", r + "/cache", r + "/config", r + "/tmp"};
}

Paths Paths::current() {
  {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    if (g_override) return *g_override;
  }
  return fromEnvironment();
}

void Paths::setOverride(std::optional<Paths> paths) {
  std::lock_guard<std::mutex> guard(g_overrideLock);
  g_override = std::move(paths);
}

QString Paths::quorvelSupportFolder() const { return applicationSupport + QStringLiteral("/Quorvel"); }
QString Paths::quorvelConfigFolder() const { return config + QStringLiteral("/Quorvel"); }

bool ensurePrivateDirectory(const QString& path, QString* error) {
  const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QByteArray native = QFile::encodeName(clean);
  struct stat st {};
  if (::stat(native.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    setError(error, QStringLiteral("not a folder: %1").arg(clean));
    return false;
  }
  const QString parent = QFileInfo(clean).path();
  if (parent != clean && !ensurePrivateDirectory(parent, error)) return false;
  if (::mkdir(native.constData(), 0700) != 0) {
    if (errno == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    setError(error, errnoText(QStringLiteral("cannot create folder"), clean));
    return false;
  }
  ::chmod(native.constData(), 0700);  // the umask may have taken bits we want
  return true;
}

bool writeFileAtomically(const QString& path, QByteArrayView data, QString* error) {
  const QByteArray target = QFile::encodeName(path);
  QByteArray tmp = target + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) {
    setError(error, errnoText(QStringLiteral("cannot create a temporary file for"), path));
    return false;
  }
  bool ok = writeAllToFd(fd, data.data(), size_t(data.size()));
  if (!ok) setError(error, errnoText(QStringLiteral("cannot write"), path));
  if (ok && ::fsync(fd) != 0) {
    setError(error, errnoText(QStringLiteral("cannot sync"), path));
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    setError(error, errnoText(QStringLiteral("cannot close"), path));
    ok = false;
  }
  if (ok && ::rename(tmp.constData(), target.constData()) != 0) {
    setError(error, errnoText(QStringLiteral("cannot replace"), path));
    ok = false;
  }
  if (!ok) {
    ::unlink(tmp.constData());
    return false;
  }
  // The rename is durable only once the folder entry is on disk.
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace qv
