#pragma once
// A private Xvfb for one test process. Xvfb picks a free display itself and reports it
// through a pipe once it is ready, so parallel tests never share one. It must not reset
// when its last client leaves (a reset refuses connections for a moment, and the first
// client of a test is often gone before the next arrives); a server that never answers
// is replaced. Plain POSIX, so it can run before QApplication connects to the display it
// names. Link X11.

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

class XvfbServer {
public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { stop(); }

  // ":N" once a client got through; empty before start() succeeds.
  const std::string& display() const { return m_display; }
  pid_t pid() const { return m_pid; }

  // Starts the server (up to three servers are tried); on failure `error` says why.
  bool start(const std::string& geometry, std::string* error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string number;
      if (!launch(geometry, &number, error)) {
        stop();
        continue;
      }
      const std::string name = ":" + number;
      for (int i = 0; i < 100 && alive(); ++i) {
        if (Display* dpy = XOpenDisplay(name.c_str())) {
          XCloseDisplay(dpy);
          m_display = name;
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      *error = "Xvfb on " + name + " did not answer";
      stop();
    }
    return false;
  }

  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 30; ++i) {
      if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        m_display.clear();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    m_display.clear();
  }

private:
  bool alive() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

  bool launch(const std::string& geometry, std::string* number, std::string* error) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *error = "no pipe for Xvfb";
      return false;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the server ends with the test, even a crashed one
      ::dup2(fds[1], 3);  // dup2 clears close-on-exec for the copy
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) {
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", geometry.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    if (m_pid < 0) {
      ::close(fds[0]);
      *error = "cannot start Xvfb";
      return false;
    }
    // The number ends with a newline; wait up to 15 s for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number->find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      number->append(buf, size_t(n));
    }
    ::close(fds[0]);
    while (!number->empty() && (number->back() == '\n' || number->back() == ' ')) number->pop_back();
    if (number->empty()) {
      *error = "Xvfb reported no display";
      return false;
    }
    return true;
  }

  pid_t m_pid = -1;
  std::string m_display;
};

}  // namespace qv::test
