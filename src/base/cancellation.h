#pragma once
// Cooperative cancellation. A token is a shared flag with callbacks: work polls
// isCancelled() at its checkpoints, awaiting code registers a callback that wakes it.
// Tokens are cheap to copy; copies share one state. Safe to use from any thread.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {

struct CancelledError : std::exception {
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

class CancellationToken {
  struct State;

public:
  // Unregisters its callback when destroyed.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

  private:
    friend class CancellationToken;
    std::weak_ptr<State> m_state;
    std::uint64_t m_id = 0;
  };

  // A fresh token, not cancelled.
  CancellationToken();

  void cancel() const;
  bool isCancelled() const { return m_state->cancelled.load(std::memory_order_acquire); }
  void throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
  }

  // Runs `fn` once when the token is cancelled, on the cancelling thread; at once if it
  // already is. Keep callbacks short: they usually post a wake-up.
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  // A token that is cancelled when this one is, and can also be cancelled alone.
  CancellationToken child() const;

private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    Registration parentLink;  // keeps a child wired to its parent
  };
  std::shared_ptr<State> m_state;
};

}  // namespace qv
