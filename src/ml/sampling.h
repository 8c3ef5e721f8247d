// Choosing the next token from logits.
#pragma once

#include <cstdint>
#include <random>
#include <span>

namespace qv::ml {

struct SamplingParams {
  float temperature = 0.0f;        // 0: greedy (arg max, lowest id on ties)
  float topP = 1.0f;               // keep the most likely tokens whose probabilities sum to topP; >= 1: all
  float repetitionPenalty = 1.0f;  // 1 (or <= 0): none
  int repetitionContextSize = 20;  // how many of the latest tokens the penalty looks at
  uint64_t seed = 0;
};

// Penalises the logits of tokens seen in the last contextSize entries of history: positive
// logits are divided by the penalty, negative ones multiplied.
void applyRepetitionPenalty(float* logits, int64_t n, std::span<const int32_t> history, float penalty,
                            int contextSize);

class Sampler {
public:
  explicit Sampler(const SamplingParams& p) : m_p(p), m_rng(p.seed) {}
  // Modifies logits in place. history: every token of the sequence so far.
  int32_t next(float* logits, int64_t n, std::span<const int32_t> history);

private:
  SamplingParams m_p;
  std::mt19937_64 m_rng;
};

int32_t argmax(const float* x, int64_t n);

}  // namespace qv::ml
