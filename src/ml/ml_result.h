// Result and logging types of the model runtime. Nothing in qv_ml throws across its API and
// nothing prints: failures come back as MlError, diagnostics go to the host's log sink.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qv::ml {

struct MlError {
  std::string message;
};

template <class T>
class [[nodiscard]] MlResult {
public:
  MlResult(T value) : m_v(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  MlResult(MlError error) : m_v(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return m_v.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(m_v); }
  const T& value() const& { return std::get<0>(m_v); }
  T&& value() && { return std::get<0>(std::move(m_v)); }
  T* operator->() { return &std::get<0>(m_v); }
  const T* operator->() const { return &std::get<0>(m_v); }
  T& operator*() { return std::get<0>(m_v); }
  const MlError& error() const { return std::get<1>(m_v); }

private:
  std::variant<T, MlError> m_v;
};

class [[nodiscard]] MlStatus {
public:
  MlStatus() = default;
  MlStatus(MlError error) : m_error(std::move(error.message)), m_failed(true) {}  // NOLINT
  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  MlError error() const { return {m_error}; }
  const std::string& message() const { return m_error; }

private:
  std::string m_error;
  bool m_failed = false;
};

template <class... Args>
MlError mlError(Args&&... parts) {
  std::ostringstream s;
  (s << ... << std::forward<Args>(parts));
  return {s.str()};
}

enum class LogLevel { Debug, Info, Warning, Error };
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Set once by the host before loading anything; without a sink, log lines are dropped.
void setLogSink(LogSink sink);
void logLine(LogLevel level, std::string_view text);

}  // namespace qv::ml

#define QV_ML_TRY(expr)                       \
  do {                                        \
    auto qvMlStatus_ = (expr);                \
    if (!qvMlStatus_.ok()) return qvMlStatus_.error(); \
  } while (0)
