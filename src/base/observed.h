#pragma once
// An observed property: an assignment tells its observers only when the new value differs
// from the stored one (variants compare case and payload, pointers compare identity); the
// after-set action (persisting a setting, derived flags) runs on every assignment.
// REQUIRES: one thread (the main thread for the application state).

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

template <class T>
class Observed {
public:
  using Observer = std::function<void(const T&)>;

  // Stops an observation when destroyed.
  class Subscription {
  public:
    Subscription() = default;
    Subscription(std::weak_ptr<std::vector<std::pair<int, Observer>>> list, int id)
        : m_list(std::move(list)), m_id(id) {}
    Subscription(Subscription&& o) noexcept : m_list(std::move(o.m_list)), m_id(std::exchange(o.m_id, 0)) {}
    Subscription& operator=(Subscription&& o) noexcept {
      if (this != &o) {
        reset();
        m_list = std::move(o.m_list);
        m_id = std::exchange(o.m_id, 0);
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
      if (auto l = m_list.lock()) std::erase_if(*l, [this](const auto& e) { return e.first == m_id; });
      m_list.reset();
    }

  private:
    std::weak_ptr<std::vector<std::pair<int, Observer>>> m_list;
    int m_id = 0;
  };

  explicit Observed(T initial = T{}, std::function<void(const T&)> afterSet = {})
      : m_value(std::move(initial)), m_afterSet(std::move(afterSet)) {}

  const T& get() const { return m_value; }
  operator const T&() const { return m_value; }

  // Returns whether the value changed.
  bool set(T value) {
    const bool changed = !(m_value == value);
    m_value = std::move(value);
    if (m_afterSet) m_afterSet(m_value);
    if (changed) {
      auto snapshot = *m_observers;  // an observer may unsubscribe while we notify
      for (auto& [id, fn] : snapshot) fn(m_value);
    }
    return changed;
  }
  Observed& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  void setAfterSet(std::function<void(const T&)> fn) { m_afterSet = std::move(fn); }

  [[nodiscard]] Subscription observe(Observer fn) {
    const int id = ++m_nextId;
    m_observers->emplace_back(id, std::move(fn));
    return Subscription(m_observers, id);
  }

private:
  T m_value;
  std::function<void(const T&)> m_afterSet;
  std::shared_ptr<std::vector<std::pair<int, Observer>>> m_observers =
      std::make_shared<std::vector<std::pair<int, Observer>>>();
  int m_nextId = 0;
};

}  // namespace qv
