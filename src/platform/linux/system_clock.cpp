#include "platform/clock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace qv {

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

std::int64_t SystemClock::monotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TimerId SystemClock::schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) {
  const TimerId id = m_nextId++;
  auto* timer = new QTimer(context);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, context, [this, id, timer, fn = std::move(fn)]() {
    m_timers.erase(id);
    timer->deleteLater();
    fn();
  });
  m_timers.emplace(id, timer);
  timer->start(static_cast<int>(std::clamp<std::int64_t>(delayMs, 0, std::numeric_limits<int>::max())));
  return id;
}

void SystemClock::cancel(TimerId id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  if (auto* timer = static_cast<QTimer*>(it->second.data())) {
    timer->stop();
    timer->deleteLater();
  }
  m_timers.erase(it);
}

SystemClock::~SystemClock() {
  for (auto& [id, timer] : m_timers)
    if (timer) static_cast<QTimer*>(timer.data())->stop();
}

}  // namespace qv
