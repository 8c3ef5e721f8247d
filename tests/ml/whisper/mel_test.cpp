#include "ml/whisper/mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "npz.h"

using namespace qv::ml;
using namespace qv::ml::whisper;

namespace {

const std::vector<float>& publishedFilters(int mels) {
  static auto npz = qv::testing::readNpz(QV_WHISPER_FIXTURES "/mel_filters.npz");
  static const std::vector<float> none;
  auto it = npz.find("mel_" + std::to_string(mels));
  return it == npz.end() ? none : it->second.values;
}

// Whisper's definition spelled out directly: explicit padding, a double-precision DFT per
// frame, the published filters.
std::vector<float> referenceLogMel(const std::vector<float>& x, int mels) {
  const auto& filt = publishedFilters(mels);
  std::vector<double> window(size_t(kWindowSamples), 0.0);
  for (size_t i = 0; i < x.size() && i < window.size(); ++i) window[i] = x[i];
  std::vector<double> padded;
  for (int i = kFftSize / 2; i >= 1; --i) padded.push_back(window[size_t(i)]);
  padded.insert(padded.end(), window.begin(), window.end());
  for (int i = 1; i <= kFftSize / 2; ++i) padded.push_back(window[size_t(kWindowSamples - 1 - i)]);
  std::vector<double> logMel(size_t(mels) * kWindowFrames);
  double maxLog = -1e30;
  std::vector<double> power(kFftBins);
  for (int t = 0; t < kWindowFrames; ++t) {
    const double* frame = padded.data() + size_t(t) * kHopLength;
    const bool silent = std::all_of(frame, frame + kFftSize, [](double v) { return v == 0.0; });
    for (int k = 0; k < kFftBins; ++k) {
      double re = 0, im = 0;
      if (!silent)
        for (int n = 0; n < kFftSize; ++n) {
          const double w = 0.5 * (1 - std::cos(2 * std::numbers::pi * n / kFftSize));
          re += w * frame[n] * std::cos(2 * std::numbers::pi * k * n / kFftSize);
          im -= w * frame[n] * std::sin(2 * std::numbers::pi * k * n / kFftSize);
        }
      power[size_t(k)] = re * re + im * im;
    }
    for (int m = 0; m < mels; ++m) {
      double s = 0;
      for (int k = 0; k < kFftBins; ++k) s += filt[size_t(m) * kFftBins + size_t(k)] * power[size_t(k)];
      const double l = std::log10(std::max(s, 1e-10));
      logMel[size_t(m) * kWindowFrames + size_t(t)] = l;
      maxLog = std::max(maxLog, l);
    }
  }
  std::vector<float> out(logMel.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = float((std::max(logMel[i], maxLog - 8) + 4) / 4);
  return out;
}

}  // namespace

TEST(WhisperMel, SlaneyFiltersMatchThePublishedBank) {
  for (int mels : {80, 128}) {
    SCOPED_TRACE(mels);
    const auto& want = publishedFilters(mels);
    ASSERT_EQ(want.size(), size_t(mels) * kFftBins) << "fixture mel_filters.npz unreadable";
    const auto got = slaneyMelFilters(mels);
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, double(std::fabs(got[i] - want[i])));
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(WhisperMel, MatchesTheDefinitionOnNoise) {
  struct Case { const char* name; int mels; size_t samples; };
  const Case cases[] = {
      {"short clip, 80 bins", 80, 20'817},
      {"short clip, 128 bins", 128, 3'200},
  };
  ThreadPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(c.samples);
    for (auto& v : x) v = noise(rng);
    MelFrontEnd fe(c.mels);
    std::vector<float> out, scratch;
    fe.compute(pool, x, out, scratch);
    const auto want = referenceLogMel(x, c.mels);
    ASSERT_EQ(out.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - want[i])));
    EXPECT_LT(worst, 2e-3);
  }
}

TEST(WhisperMel, LongAudioKeepsTheFirstWindowOnly) {
  ThreadPool pool(2);
  MelFrontEnd fe(80);
  std::vector<float> x(size_t(kWindowSamples) + 16000);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (auto& v : x) v = u(rng);
  std::vector<float> a, b, scratch;
  fe.compute(pool, x, a, scratch);
  fe.compute(pool, std::span<const float>(x).first(size_t(kWindowSamples)), b, scratch);
  EXPECT_EQ(a, b);
}

// A sine at the centre of FFT bin k0 gives, in every frame fully inside it, |X[k0]| = A*N/4
// and |X[k0 +- 1]| = A*N/8 under a periodic Hann window, and nothing elsewhere.
TEST(WhisperMel, PureSineMatchesItsAnalyticSpectrum) {
  const int k0 = 25;  // 1 kHz
  const double amp = 0.5;
  std::vector<float> x(16000);
  for (size_t n = 0; n < x.size(); ++n)
    x[n] = float(amp * std::sin(2 * std::numbers::pi * k0 * double(n) / kFftSize + 0.3));
  ThreadPool pool(1);
  MelFrontEnd fe(80);
  std::vector<float> out, scratch;
  fe.compute(pool, x, out, scratch);
  const auto& filt = publishedFilters(80);
  ASSERT_FALSE(filt.empty());
  const double p0 = std::pow(amp * kFftSize / 4, 2), p1 = std::pow(amp * kFftSize / 8, 2);
  std::vector<double> expectLog(80);
  double maxLog = -1e30;
  for (int m = 0; m < 80; ++m) {
    const double s = filt[size_t(m) * kFftBins + k0] * p0 +
                     (filt[size_t(m) * kFftBins + k0 - 1] + filt[size_t(m) * kFftBins + k0 + 1]) * p1;
    expectLog[size_t(m)] = std::log10(std::max(s, 1e-10));
    maxLog = std::max(maxLog, expectLog[size_t(m)]);
  }
  for (int t = 2; t <= 98; t += 8)
    for (int m = 0; m < 80; ++m) {
      const double want = (std::max(expectLog[size_t(m)], maxLog - 8) + 4) / 4;
      EXPECT_NEAR(out[size_t(m) * kWindowFrames + size_t(t)], want, 1e-4) << "frame " << t << " mel " << m;
    }
  // After the sine ends only the floor is left.
  EXPECT_NEAR(out[size_t(10) * kWindowFrames + 2000], (maxLog - 8 + 4) / 4, 1e-4);
}

// Samples from outside may hold anything: NaN and infinities read as silence, huge values
// are clipped, and the output stays finite for every length.
TEST(WhisperMel, OddSamplesGiveFiniteOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float odd;    // written at a few places of a tone
    float means;  // what the front end must read instead
    size_t length;
  };
  const Case cases[] = {
      {"NaN is silence", std::numeric_limits<float>::quiet_NaN(), 0.0f, 16000},
      {"plus infinity is silence", inf, 0.0f, 16000},
      {"minus infinity is silence", -inf, 0.0f, 16001},
      {"a huge sample is clipped", 3e38f, kMaxSampleMagnitude, 16000},
      {"a huge negative sample is clipped", -1e30f, -kMaxSampleMagnitude, 401},
      {"one sample", inf, 0.0f, 1},
  };
  ThreadPool pool(1);
  MelFrontEnd fe(80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> x(c.length), clean;
    for (size_t n = 0; n < x.size(); ++n) x[n] = float(0.3 * std::sin(0.05 * double(n)));
    clean = x;
    for (size_t at : {size_t(0), c.length / 2, c.length - 1}) {
      x[at] = c.odd;
      clean[at] = c.means;
    }
    std::vector<float> got, want, scratch;
    fe.compute(pool, x, got, scratch);
    fe.compute(pool, clean, want, scratch);
    ASSERT_EQ(got.size(), size_t(80) * kWindowFrames);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(got, want);
  }
}
