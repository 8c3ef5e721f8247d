#pragma once
// The system-log side of the application log: one sink for the whole process. The
// application log (base/app_log.h) writes every message here and into its ring.

#include <QString>

namespace qv {

class SystemLogSink {
public:
  virtual ~SystemLogSink() = default;
  // Writes one message at the info level, unchanged (no prefix is added). Thread-safe.
  virtual void writeInfo(const QString& message) = 0;
};

// The process-wide sink over syslog(3), which reaches the systemd journal where one
// runs. Identifies as "com.quorvel.app". Lives until the process ends.
SystemLogSink& systemLogSink();

}  // namespace qv
