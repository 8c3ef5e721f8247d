#include "ml_result.h"

#include <mutex>

namespace qv::ml {
namespace {
std::mutex g_sinkMutex;
LogSink g_sink;
}  // namespace

void setLogSink(LogSink sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = std::move(sink);
}

void logLine(LogLevel level, std::string_view text) {
  std::lock_guard lock(g_sinkMutex);
  if (g_sink) g_sink(level, text);
}

}  // namespace qv::ml
