#pragma once
// The one source of time for the whole process: wall time, monotonic time and every
// timer. Components never call QTimer or sleep directly, so tests drive time with a
// ManualClock and a 600 s idle timer runs instantly.

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace qv {

using TimerId = std::uint64_t;

class Clock {
public:
  virtual ~Clock() = default;

  // Wall-clock time (UTC).
  virtual QDateTime now() const = 0;
  // Milliseconds on a steady clock; only differences are meaningful.
  virtual std::int64_t monotonicMs() const = 0;

  // Calls `fn` once, `delayMs` from now (negative counts as 0), on the thread of `context`
  // (the main thread for every caller). Nothing runs if `context` is destroyed first or
  // the timer is cancelled. Returns a non-zero id.
  virtual TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) = 0;
  // Cancels a pending timer; unknown or already fired ids are ignored.
  virtual void cancel(TimerId id) = 0;
};

// QTimer and the system clock.
class SystemClock final : public Clock {
public:
  QDateTime now() const override;
  std::int64_t monotonicMs() const override;
  TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  ~SystemClock() override;

private:
  struct Pending;
  std::uint64_t m_nextId = 1;
  std::map<TimerId, QPointer<QObject>> m_timers;  // id -> QTimer
};

// A repeating or one-shot timer bound to an owner; stops itself when destroyed.
// REQUIRES: used on one thread (the main thread).
class ClockTimer {
public:
  explicit ClockTimer(Clock& clock) : m_clock(&clock) {}
  ~ClockTimer() { stop(); }
  ClockTimer(const ClockTimer&) = delete;
  ClockTimer& operator=(const ClockTimer&) = delete;

  // (Re)starts the timer; a running one is stopped first.
  void startOneShot(std::int64_t delayMs, QObject* context, std::function<void()> fn);
  void startRepeating(std::int64_t intervalMs, QObject* context, std::function<void()> fn);
  void stop();
  bool isActive() const { return m_id != 0; }

private:
  void arm();

  Clock* m_clock;
  TimerId m_id = 0;
  std::int64_t m_intervalMs = 0;
  bool m_repeating = false;
  QPointer<QObject> m_context;
  std::function<void()> m_fn;
  std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

}  // namespace qv
