#include "ml/whisper/mel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ml/ops.h"

namespace qv::ml::whisper {
namespace {

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kMinLogHz = 1000.0;
constexpr double kLinearStep = 200.0 / 3.0;
constexpr double kMinLogMel = kMinLogHz / kLinearStep;  // 15
const double kLogStep = std::log(6.4) / 27.0;

double hzToMel(double hz) { return hz < kMinLogHz ? hz / kLinearStep : kMinLogMel + std::log(hz / kMinLogHz) / kLogStep; }
double melToHz(double mel) {
  return mel < kMinLogMel ? mel * kLinearStep : kMinLogHz * std::exp(kLogStep * (mel - kMinLogMel));
}

DenseMatrix f32Matrix(const std::vector<float>& v, int64_t rows, int64_t cols) {
  return DenseMatrix{rows, cols, DType::F32, v.data()};
}

}  // namespace

std::vector<float> slaneyMelFilters(int nMels) {
  std::vector<double> points(size_t(nMels) + 2);
  const double lo = hzToMel(0.0), hi = hzToMel(kSampleRate / 2.0);
  for (size_t i = 0; i < points.size(); ++i) points[i] = melToHz(lo + (hi - lo) * double(i) / double(nMels + 1));
  std::vector<float> f(size_t(nMels) * kFftBins, 0.0f);
  for (int m = 0; m < nMels; ++m) {
    const double left = points[size_t(m)], centre = points[size_t(m) + 1], right = points[size_t(m) + 2];
    const double norm = 2.0 / (right - left);
    for (int k = 0; k < kFftBins; ++k) {
      const double hz = double(k) * kSampleRate / kFftSize;
      const double up = (hz - left) / (centre - left), down = (right - hz) / (right - centre);
      f[size_t(m) * kFftBins + size_t(k)] = float(std::max(0.0, std::min(up, down)) * norm);
    }
  }
  return f;
}

MelFrontEnd::MelFrontEnd(int nMels) : m_mels(nMels), m_filters(slaneyMelFilters(nMels)) {
  // The transform is a product with a fixed basis, so OpenBLAS does the heavy part; the
  // window is folded into the basis.
  m_basis.resize(size_t(2 * kFftBins) * kFftSize);
  for (int k = 0; k < kFftBins; ++k)
    for (int n = 0; n < kFftSize; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);  // periodic
      const double phase = 2.0 * std::numbers::pi * double((int64_t(k) * n) % kFftSize) / kFftSize;
      m_basis[size_t(k) * kFftSize + size_t(n)] = float(hann * std::cos(phase));
      m_basis[size_t(kFftBins + k) * kFftSize + size_t(n)] = float(-hann * std::sin(phase));
    }
}

void MelFrontEnd::compute(ThreadPool& pool, std::span<const float> samples, std::vector<float>& out,
                          std::vector<float>& scratch) const {
  const int64_t nIn = std::min<int64_t>(int64_t(samples.size()), kWindowSamples);
  auto sample = [&](int64_t i) -> float {  // the zero-padded window, reflected at both ends
    if (i < 0) i = -i;
    if (i >= kWindowSamples) i = 2 * (kWindowSamples - 1) - i;
    const float v = i < nIn ? samples[size_t(i)] : 0.0f;
    // Non-finite samples are silence and huge ones are clipped, so that the powers stay finite.
    return std::isfinite(v) ? std::clamp(v, -kMaxSampleMagnitude, kMaxSampleMagnitude) : 0.0f;
  };
  const size_t framesCount = size_t(kWindowFrames) * kFftSize;
  const size_t specCount = size_t(kWindowFrames) * 2 * kFftBins;
  const size_t melCount = size_t(kWindowFrames) * size_t(m_mels);
  scratch.resize(framesCount + specCount + melCount);
  float* frames = scratch.data();
  float* spec = frames + framesCount;
  float* mel = spec + specCount;
  pool.parallelFor(kWindowFrames, 64, [&](int64_t b, int64_t e) {
    for (int64_t t = b; t < e; ++t)
      for (int n = 0; n < kFftSize; ++n) frames[t * kFftSize + n] = sample(t * kHopLength + n - kFftSize / 2);
  });
  MatrixRef basis;
  basis.dense = f32Matrix(m_basis, 2 * kFftBins, kFftSize);
  linear(pool, basis, frames, kWindowFrames, spec);
  // Power spectrum in place: the first kFftBins columns of each row.
  for (int64_t t = 0; t < kWindowFrames; ++t) {
    float* row = spec + t * 2 * kFftBins;
    for (int k = 0; k < kFftBins; ++k) row[k] = row[k] * row[k] + row[kFftBins + k] * row[kFftBins + k];
  }
  // mel[t, m] = sum_k power[t, k] * filters[m, k]; the power rows have stride 2 * bins, so
  // compact them first.
  for (int64_t t = 1; t < kWindowFrames; ++t)
    std::copy_n(spec + t * 2 * kFftBins, kFftBins, spec + t * kFftBins);
  MatrixRef filt;
  filt.dense = f32Matrix(m_filters, m_mels, kFftBins);
  linear(pool, filt, spec, kWindowFrames, mel);

  float maxLog = -INFINITY;
  for (size_t i = 0; i < melCount; ++i) {
    mel[i] = std::log10(std::max(mel[i], 1e-10f));
    maxLog = std::max(maxLog, mel[i]);
  }
  out.resize(melCount);
  for (int64_t t = 0; t < kWindowFrames; ++t)
    for (int m = 0; m < m_mels; ++m)
      out[size_t(m) * kWindowFrames + size_t(t)] = (std::max(mel[size_t(t) * m_mels + size_t(m)], maxLog - 8.0f) + 4.0f) / 4.0f;
}

}  // namespace qv::ml::whisper
