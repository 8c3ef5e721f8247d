#include "base/timeout.h"

#include <limits>

namespace qv::detail {

QCoro::Task<void> raceSleep(std::shared_ptr<RaceState> race, Clock& clock, std::int64_t delayMs,
                            CancellationToken token) {
  try {
    co_await sleepFor(clock, delayMs, token);
    race->sleepExpired = true;
  } catch (const CancelledError&) {
  }
  race->childFinished(RaceState::Child::Sleep);
}

std::int64_t timeoutMilliseconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0)
    throw std::invalid_argument("withTimeout: the limit must be finite and not negative");
  const double ms = std::ceil(seconds * 1000.0);
  if (ms >= static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2))
    return std::numeric_limits<std::int64_t>::max() / 2;
  return static_cast<std::int64_t>(ms);
}

}  // namespace qv::detail
