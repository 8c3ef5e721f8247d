#include "platform/fake/manual_clock.h"

#include <algorithm>

namespace qv {

TimerId ManualClock::schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) {
  const TimerId id = m_nextId++;
  const std::int64_t due = m_elapsedMs + std::max<std::int64_t>(delayMs, 0);
  m_pending.emplace(std::make_pair(due, id), Entry{id, context, context != nullptr, std::move(fn)});
  return id;
}

void ManualClock::cancel(TimerId id) {
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    if (it->second.id == id) {
      m_pending.erase(it);
      return;
    }
  }
}

void ManualClock::advance(std::int64_t ms) {
  const std::int64_t target = m_elapsedMs + std::max<std::int64_t>(ms, 0);
  while (!m_pending.empty() && m_pending.begin()->first.first <= target) {
    auto node = m_pending.extract(m_pending.begin());
    m_elapsedMs = std::max(m_elapsedMs, node.key().first);
    Entry& e = node.mapped();
    if (e.hadContext && !e.context) continue;  // owner gone
    e.fn();
  }
  m_elapsedMs = target;
}

}  // namespace qv
