#include "platform/system_log.h"

#include <syslog.h>

#include <mutex>

namespace qv {
namespace {

class SyslogSink final : public SystemLogSink {
public:
  SyslogSink() {
    // The ident pointer must outlive every syslog() call, hence the static literal.
    openlog("com.quorvel.app", LOG_PID, LOG_USER);
  }

  void writeInfo(const QString& message) override {
    // setlogmask(0) only reads the mask; skipping masked levels saves the conversion.
    if ((setlogmask(0) & LOG_MASK(LOG_INFO)) == 0) return;
    const QByteArray utf8 = message.toUtf8();
    // The message is data, never a format string.
    syslog(LOG_INFO, "%s", utf8.constData());
  }
};

}  // namespace

SystemLogSink& systemLogSink() {
  static SyslogSink* sink = new SyslogSink;  // never destroyed: other threads may log at exit
  return *sink;
}

}  // namespace qv
