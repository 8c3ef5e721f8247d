// Whisper's log-mel front end: 16 kHz mono samples, periodic Hann window of 400, hop 160,
// centred frames (reflect padding), power spectrum, Slaney mel filters over 0-8000 Hz, then
// log10 with a floor of 1e-10, clamped to 8 below the window's maximum and scaled (x + 4) / 4.
// The output is finite whatever the samples hold.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ml/thread_pool.h"

namespace qv::ml::whisper {

constexpr int kSampleRate = 16000;
constexpr int kFftSize = 400;
constexpr int kHopLength = 160;
constexpr int kFftBins = kFftSize / 2 + 1;  // 201
constexpr int kWindowSamples = 30 * kSampleRate;          // 480000
constexpr int kWindowFrames = kWindowSamples / kHopLength;  // 3000
// Audio lies in [-1, 1]; larger samples are clipped to this, NaN and infinities read as 0.
constexpr float kMaxSampleMagnitude = 1e6f;

// Slaney-normalised triangular filters, [nMels, kFftBins] row-major.
std::vector<float> slaneyMelFilters(int nMels);

// Precomputed tables for one mel size; read-only after construction, shareable.
class MelFrontEnd {
public:
  explicit MelFrontEnd(int nMels);
  int mels() const { return m_mels; }
  const std::vector<float>& filters() const { return m_filters; }

  // One 30 s window: samples beyond kWindowSamples are ignored, missing ones are zeros (the
  // floor is taken over the padded window). out: [mels, kWindowFrames], row-major.
  // scratch is reused between calls.
  void compute(ThreadPool& pool, std::span<const float> samples, std::vector<float>& out,
               std::vector<float>& scratch) const;

private:
  int m_mels;
  std::vector<float> m_filters;  // [mels, bins]
  std::vector<float> m_basis;    // [2 * bins, kFftSize]: Hann-windowed cos rows, then -sin rows
};

}  // namespace qv::ml::whisper
