#pragma once
// A clock that moves only when a test advances it. Timers fire in due order, each with
// now() set to its due time; timers scheduled while advancing fire in the same advance
// when they fall inside it.

#include "platform/clock.h"

#include <map>
#include <utility>

namespace qv {

class ManualClock final : public Clock {
public:
  explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC))
      : m_start(std::move(start)) {}

  QDateTime now() const override { return m_start.addMSecs(m_elapsedMs); }
  std::int64_t monotonicMs() const override { return m_elapsedMs; }
  TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves time forward by `ms`, firing every timer due on the way.
  void advance(std::int64_t ms);
  // Fires timers that are already due (delay 0) without moving time.
  void runDue() { advance(0); }
  // Moves the wall clock without firing anything (a changed system time).
  void setWallTime(const QDateTime& t) { m_start = t.addMSecs(-m_elapsedMs); }
  std::size_t pendingCount() const { return m_pending.size(); }

private:
  struct Entry {
    TimerId id;
    QPointer<QObject> context;
    bool hadContext;
    std::function<void()> fn;
  };
  QDateTime m_start;
  std::int64_t m_elapsedMs = 0;
  TimerId m_nextId = 1;
  std::multimap<std::pair<std::int64_t, TimerId>, Entry> m_pending;  // (due, id) keeps FIFO order
};

}  // namespace qv
