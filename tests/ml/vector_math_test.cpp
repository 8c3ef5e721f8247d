#include "ml/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace qv::ml;

namespace {

// Lengths around the 8- and 16-wide steps, so that every tail length runs.
const int kLengths[] = {1, 7, 8, 15, 16, 17, 33, 1500};

std::vector<float> randomRow(int n, float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> x(static_cast<size_t>(n));
  for (auto& v : x) v = u(rng);
  return x;
}

}  // namespace

TEST(VectorMath, SoftmaxPiecesMatchThePlainFormulas) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    // Scores far below the maximum must come out as (nearly) zero, not as garbage.
    auto x = randomRow(n, -120.0f, 20.0f, uint32_t(n));
    float want = -std::numeric_limits<float>::infinity();
    for (float v : x) want = std::max(want, v);
    EXPECT_EQ(rowMax(x.data(), n), want);
    const std::vector<float> in = x;
    const float sum = expShiftedSum(x.data(), n, want);
    double wantSum = 0;
    for (int i = 0; i < n; ++i) {
      const double e = std::exp(double(in[size_t(i)] - want));  // the shift is a float subtraction
      wantSum += e;
      EXPECT_NEAR(x[size_t(i)], e, 4e-7 * e + 1e-37) << "at " << i << " of " << in[size_t(i)];
    }
    EXPECT_NEAR(sum, wantSum, 1e-6 * wantSum);
  }
  std::vector<float> bad = {0.0f, std::numeric_limits<float>::quiet_NaN(), -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_TRUE(std::isnan(expShiftedSum(bad.data(), int64_t(bad.size()), 0.0f))) << "NaN stays NaN";
  EXPECT_TRUE(std::isnan(bad[1]));
}

TEST(VectorMath, GeluMatchesTheErfFormula) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    auto x = randomRow(n, -12.0f, 12.0f, uint32_t(100 + n));
    const auto bias = randomRow(n, -1.0f, 1.0f, uint32_t(200 + n));
    for (bool withBias : {false, true}) {
      auto y = x;
      geluBiased(y.data(), withBias ? bias.data() : nullptr, n);
      for (int i = 0; i < n; ++i) {
        const double v = double(x[size_t(i)]) + (withBias ? bias[size_t(i)] : 0.0);
        const double want = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
        EXPECT_NEAR(y[size_t(i)], want, 1e-6 * (1.0 + std::fabs(v))) << "at " << v;
      }
    }
  }
}

TEST(VectorMath, SoftcapMatchesTanh) {
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    // Tiny, ordinary and saturating values, both signs.
    auto x = randomRow(n, -200.0f, 200.0f, uint32_t(300 + n));
    if (n > 2) x[1] = 1e-5f, x[2] = -3e-4f;
    auto y = x;
    softcapValues(y.data(), n, 30.0f);
    for (int i = 0; i < n; ++i) {
      const double want = 30.0 * std::tanh(double(x[size_t(i)]) / 30.0);
      EXPECT_NEAR(y[size_t(i)], want, 4e-6) << "at " << x[size_t(i)];
    }
  }
  std::vector<float> edge = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f, -1e30f, 5.0f};
  softcapValues(edge.data(), int64_t(edge.size()), 30.0f);
  EXPECT_TRUE(std::isnan(edge[0]));
  EXPECT_EQ(edge[1], 30.0f);
  EXPECT_EQ(edge[2], -30.0f);
  EXPECT_EQ(edge[3], 0.0f);
  EXPECT_EQ(edge[5], 30.0f);
  EXPECT_EQ(edge[6], -30.0f);
}

TEST(VectorMath, FirstMaxIndexTakesTheFirstOfTiesAndSkipsNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (int n : kLengths) {
    SCOPED_TRACE(n);
    auto x = randomRow(n, -5.0f, 5.0f, uint32_t(400 + n));
    int want = 0;
    for (int i = 1; i < n; ++i)
      if (x[size_t(i)] > x[size_t(want)]) want = i;
    EXPECT_EQ(firstMaxIndex(x.data(), n), want);
    // A tie later in the row, and NaN before and after the maximum, change nothing.
    x.push_back(x[size_t(want)]);
    x.insert(x.begin(), nan);
    x.push_back(nan);
    EXPECT_EQ(firstMaxIndex(x.data(), int64_t(x.size())), want + 1);
  }
  struct Case { std::vector<float> x; int64_t want; };
  const Case cases[] = {{{nan, nan, nan}, 0}, {{-inf, -inf}, 0}, {{-inf, nan, -1.0f}, 2}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 8}};
  for (const auto& c : cases) EXPECT_EQ(firstMaxIndex(c.x.data(), int64_t(c.x.size())), c.want);
}
