#pragma once
// The libpulse client that the PulseAudio layers share: a threaded main loop and one
// context that connects when work needs it, never spawns a server, and connects again
// after the link was lost. Everything that touches libpulse runs with the loop lock held:
// on libpulse's thread inside callbacks, on the main thread inside a LockGuard.

#include <QByteArray>
#include <QString>

#include <pulse/pulseaudio.h>

#include <functional>
#include <vector>

namespace qv::pulse {

// Runs `fn` on the main thread, queued. Callable from libpulse's thread: the application
// object lives for the whole event loop, unlike the objects the work is for.
void postToMain(std::function<void()> fn);

class LockGuard {
public:
  explicit LockGuard(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
  ~LockGuard() { pa_threaded_mainloop_unlock(m_loop); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  pa_threaded_mainloop* m_loop;
};

class Connection {
public:
  struct Hooks {
    // Under the lock, once the context is ready and before the waiting work runs: the
    // owner subscribes to the events it needs here.
    std::function<void(pa_context*)> ready;
    // Under the lock, after the context failed or ended (the waiting work has been told),
    // with the server's error and whether the link had been up.
    std::function<void(int error, bool wasReady)> lost;
  };

  Connection(const QString& clientName, const char* threadName, Hooks hooks);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Null when the loop could not start: every request then fails at once.
  pa_threaded_mainloop* loop() const { return m_loop; }
  pa_context* context() const { return m_context; }

  // Under the lock: runs `fn` with 0 when connected, or with the server's error once
  // connecting fails.
  void whenReady(std::function<void(int error)> fn);

  // Main thread, once: drops the context and the waiting work, runs `underLock` with the
  // lock still held, and stops the loop. After it no callback runs any more.
  void shutdown(const std::function<void()>& underLock = {});

private:
  enum class Link { Idle, Connecting, Ready, Failed };

  void dropContext();
  void finishConnecting(int error);
  static void onContextState(pa_context* c, void* userdata);

  Hooks m_hooks;
  QByteArray m_clientName;
  pa_threaded_mainloop* m_loop = nullptr;
  pa_context* m_context = nullptr;
  Link m_link = Link::Idle;
  std::vector<std::function<void(int error)>> m_waiting;
};

}  // namespace qv::pulse
