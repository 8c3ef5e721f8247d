#pragma once
// A system-log sink that keeps every line in memory, for tests.

#include "platform/system_log.h"

#include <QStringList>

#include <mutex>

namespace qv {

class CapturingLogSink final : public SystemLogSink {
public:
  void writeInfo(const QString& message) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.append(message);
  }
  QStringList lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }

private:
  mutable std::mutex m_lock;
  QStringList m_lines;
};

}  // namespace qv
