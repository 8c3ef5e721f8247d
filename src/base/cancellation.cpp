#include "base/cancellation.h"

namespace qv {

CancellationToken::CancellationToken() : m_state(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->cancelled.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(m_state->callbacks);
  }
  // Outside the lock: a callback may register or cancel other tokens.
  for (auto& [id, fn] : callbacks) fn();
}

CancellationToken::Registration CancellationToken::onCancel(std::function<void()> fn) const {
  Registration reg;
  {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->cancelled.load(std::memory_order_acquire)) {
      reg.m_state = m_state;
      reg.m_id = m_state->nextId++;
      m_state->callbacks.emplace_back(reg.m_id, std::move(fn));
      return reg;
    }
  }
  fn();
  return reg;
}

CancellationToken CancellationToken::child() const {
  CancellationToken c;
  std::weak_ptr<State> weakChild = c.m_state;
  c.m_state->parentLink = onCancel([weakChild] {
    if (auto s = weakChild.lock()) {
      CancellationToken t;
      t.m_state = s;
      t.cancel();
    }
  });
  return c;
}

CancellationToken::Registration& CancellationToken::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    m_state = std::move(other.m_state);
    m_id = other.m_id;
    other.m_id = 0;
  }
  return *this;
}

void CancellationToken::Registration::reset() {
  if (auto s = m_state.lock()) {
    std::lock_guard lock(s->mutex);
    std::erase_if(s->callbacks, [this](const auto& entry) { return entry.first == m_id; });
  }
  m_state.reset();
  m_id = 0;
}

}  // namespace qv
