#include "sampling.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "ops.h"
#include "vector_math.h"

namespace qv::ml {

int32_t argmax(const float* x, int64_t n) { return int32_t(firstMaxIndex(x, n)); }

void applyRepetitionPenalty(float* logits, int64_t n, std::span<const int32_t> history, float penalty,
                            int contextSize) {
  if (penalty <= 0.0f || penalty == 1.0f || contextSize <= 0) return;
  const size_t from = history.size() > size_t(contextSize) ? history.size() - size_t(contextSize) : 0;
  std::unordered_set<int32_t> seen;
  for (size_t i = from; i < history.size(); ++i) {
    const int32_t t = history[i];
    if (t < 0 || t >= n || !seen.insert(t).second) continue;
    float& l = logits[t];
    l = l < 0.0f ? l * penalty : l / penalty;
  }
}

int32_t Sampler::next(float* logits, int64_t n, std::span<const int32_t> history) {
  applyRepetitionPenalty(logits, n, history, m_p.repetitionPenalty, m_p.repetitionContextSize);
  if (m_p.temperature <= 0.0f) return argmax(logits, n);
  for (int64_t i = 0; i < n; ++i) logits[i] /= m_p.temperature;
  softmax(logits, n);
  std::vector<int32_t> ids;
  if (m_p.topP < 1.0f) {
    ids.resize(size_t(n));
    std::iota(ids.begin(), ids.end(), 0);
    std::sort(ids.begin(), ids.end(), [&](int32_t a, int32_t b) { return logits[a] > logits[b] || (logits[a] == logits[b] && a < b); });
    double cum = 0.0;
    size_t keep = 0;
    while (keep < ids.size()) {
      cum += logits[ids[keep++]];
      if (cum >= m_p.topP) break;
    }
    ids.resize(std::max<size_t>(1, keep));
  }
  double total = 0.0;
  if (ids.empty()) {
    for (int64_t i = 0; i < n; ++i) total += logits[i];
  } else {
    for (int32_t id : ids) total += logits[id];
  }
  std::uniform_real_distribution<double> u(0.0, total);
  double r = u(m_rng), cum = 0.0;
  if (ids.empty()) {
    for (int64_t i = 0; i < n; ++i) {
      cum += logits[i];
      if (r < cum) return int32_t(i);
    }
    return argmax(logits, n);
  }
  for (int32_t id : ids) {
    cum += logits[id];
    if (r < cum) return id;
  }
  return ids.front();
}

}  // namespace qv::ml
