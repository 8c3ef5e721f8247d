#include "platform/system_log.h"

#include "platform/linux/journal_log_sink.h"
#include "platform/fd_write.h"

#include <QFile>

#include <cerrno>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

namespace qv {

namespace {

class SyslogSink final : public SystemLogSink {
public:
  SyslogSink() {
    // The ident pointer must outlive every syslog() call, hence the static literal.
    openlog(kSystemLogIdentifier, LOG_PID, LOG_USER);
  }

  void writeInfo(const QString& message) override {
    // setlogmask(0) only reads the mask; skipping masked levels saves the conversion.
    if ((setlogmask(0) & LOG_MASK(LOG_INFO)) == 0) return;
    const QByteArray utf8 = message.toUtf8();
    // The message is data, never a format string.
    syslog(LOG_INFO, "%s", utf8.constData());
  }
};

class StandardErrorSink final : public SystemLogSink {
public:
  explicit StandardErrorSink(int fd) : m_fd(fd) {}

  void writeInfo(const QString& message) override {
    const QByteArray line = message.toUtf8() + '\n';
    // One write per message keeps lines from different threads whole.
    std::lock_guard<std::mutex> guard(m_lock);
    writeAllToFd(m_fd, line.constData(), size_t(line.size()));  // nowhere left to write to on failure
  }

private:
  std::mutex m_lock;
  int m_fd;
};

bool isSocket(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

SystemLogTarget chooseSystemLogTarget(const SystemLogSockets& sockets) {
  if (journalSocketAnswers(sockets.journal)) return SystemLogTarget::journal;
  if (isSocket(sockets.syslog)) return SystemLogTarget::syslog;
  return SystemLogTarget::standardError;
}

std::unique_ptr<SystemLogSink> makeSystemLogSink(SystemLogTarget target, const SystemLogSockets& sockets,
                                                 int errorFd) {
  switch (target) {
    case SystemLogTarget::journal:
      return makeJournalLogSink(sockets.journal, errorFd);
    case SystemLogTarget::syslog:
      return std::make_unique<SyslogSink>();
    case SystemLogTarget::standardError:
      break;
  }
  return std::make_unique<StandardErrorSink>(errorFd);
}

QString describeSystemLogTarget(SystemLogTarget target) {
  const QString id = QString::fromLatin1(kSystemLogIdentifier);
  switch (target) {
    case SystemLogTarget::journal:
      return QStringLiteral("the systemd journal (journalctl -t %1)").arg(id);
    case SystemLogTarget::syslog:
      return QStringLiteral("syslog through /dev/log, as %1").arg(id);
    case SystemLogTarget::standardError:
      break;
  }
  return QStringLiteral("standard error (no systemd journal or syslog found)");
}

SystemLogTarget systemLogTarget() {
  static const SystemLogTarget target = chooseSystemLogTarget();
  return target;
}

SystemLogSink& systemLogSink() {
  // Never destroyed: other threads may log at exit.
  static SystemLogSink* sink = makeSystemLogSink(systemLogTarget()).release();
  return *sink;
}

}  // namespace qv
