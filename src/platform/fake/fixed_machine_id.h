#pragma once
// A machine identifier that returns what the test sets.

#include "platform/machine_id.h"

#include <mutex>

namespace qv {

class FixedMachineId final : public MachineId {
public:
  explicit FixedMachineId(QString id = QStringLiteral("0F1E2D3C-4B5A-4697-8877-665544332211"))
      : m_id(std::move(id)) {}

  QString identifier() const override {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_id;
  }
  void setIdentifier(QString id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_id = std::move(id);
  }

private:
  mutable std::mutex m_lock;
  QString m_id;
};

}  // namespace qv
