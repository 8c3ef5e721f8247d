#include "platform/clock.h"

#include <algorithm>

namespace qv {

void ClockTimer::startOneShot(std::int64_t delayMs, QObject* context, std::function<void()> fn) {
  stop();
  m_repeating = false;
  m_intervalMs = delayMs;
  m_context = context;
  m_fn = std::move(fn);
  arm();
}

void ClockTimer::startRepeating(std::int64_t intervalMs, QObject* context, std::function<void()> fn) {
  stop();
  m_repeating = true;
  m_intervalMs = std::max<std::int64_t>(intervalMs, 1);
  m_context = context;
  m_fn = std::move(fn);
  arm();
}

void ClockTimer::arm() {
  // The generation guards against a callback that outlives a stop() or this object.
  std::weak_ptr<int> gen = m_generation;
  const int expected = *m_generation;
  m_id = m_clock->schedule(m_intervalMs, m_context.data(), [this, gen, expected]() {
    auto g = gen.lock();
    if (!g || *g != expected) return;
    m_id = 0;
    auto fn = m_fn;  // the callback may restart or destroy the timer
    if (m_repeating) arm();
    fn();
  });
}

void ClockTimer::stop() {
  ++*m_generation;
  if (m_id != 0) m_clock->cancel(m_id);
  m_id = 0;
}

}  // namespace qv
