#pragma once
// Awaiting an AudioInput request from a coroutine, with cancellation.

#include "base/cancellation.h"
#include "base/tasks.h"
#include "platform/audio_input.h"

#include <coroutine>
#include <memory>
#include <optional>

namespace qv::audio_detail {

template <class R>
struct RequestState {
  std::optional<R> result;
  bool finished = false;
  bool cancelled = false;
  std::coroutine_handle<> waiter;
  std::unique_ptr<AudioRequest> request;
};

// `start(done)` begins the request and returns it; `done` must be called with the result.
// Throws CancelledError when `token` is cancelled before the result is taken; the request
// is then dropped, which cancels it.
template <class R, class Start>
QCoro::Task<R> awaitRequest(Start start, CancellationToken token) {
  token.throwIfCancelled();
  struct Context {
    std::shared_ptr<RequestState<R>> state;
    Start start;
    CancellationToken token;
    CancellationToken::Registration registration;
  };
  auto context = std::make_unique<Context>(Context{std::make_shared<RequestState<R>>(), std::move(start), token, {}});
  // The awaiter holds only a pointer: g++ 12 may destroy a temporary of a co_await
  // expression twice, which must not touch a reference count.
  struct Awaiter {
    Context* c;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      c->state->waiter = h;
      std::weak_ptr<RequestState<R>> weak = c->state;
      c->state->request = c->start([weak](R result) {
        auto s = weak.lock();
        if (!s || s->finished) return;
        s->finished = true;
        s->result.emplace(std::move(result));
        s->waiter.resume();
      });
      c->registration = c->token.onCancel([weak] {
        postTo(nullptr, [weak] {
          auto s = weak.lock();
          if (!s || s->finished) return;
          s->finished = true;
          s->cancelled = true;
          s->waiter.resume();
        });
      });
    }
    R await_resume() {
      c->registration.reset();
      c->state->request.reset();
      // A result that came in after the cancellation is dropped (a stream in it closes).
      if (c->state->cancelled || !c->state->result || c->token.isCancelled()) throw CancelledError();
      return std::move(*c->state->result);
    }
  };
  co_return co_await Awaiter{context.get()};
}

}  // namespace qv::audio_detail
