#include "vector_math.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>


namespace qv::ml {

float geluErf(float x) { return 0.5f * x * (1.0f + std::erf(x * float(1.0 / std::numbers::sqrt2))); }

namespace {

bool hasAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}

#define QV_AVX2 __attribute__((target("avx2,fma")))

// exp(x) for x <= 88: 2^k * p(r) with x = k ln2 + r, |r| <= ln2 / 2, and the polynomial of
// the Cephes single-precision exp (about one ulp). Below -87 the result is 0; NaN stays NaN.
QV_AVX2 inline __m256 exp8(__m256 x) {
  const __m256 tiny = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
  const __m256 nan = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
  const __m256 in = x;
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
  const __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.9875691500e-4f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
  p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
  const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
  return _mm256_blendv_ps(_mm256_andnot_ps(tiny, _mm256_mul_ps(p, _mm256_castsi256_ps(e))), in, nan);
}

QV_AVX2 float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// NaN drops out of max_ps as its first operand, and out of the tail's comparison.
QV_AVX2 float rowMaxAvx2(const float* x, int64_t n) {
  __m256 m0 = _mm256_set1_ps(-std::numeric_limits<float>::infinity()), m1 = m0;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    m0 = _mm256_max_ps(_mm256_loadu_ps(x + i), m0);
    m1 = _mm256_max_ps(_mm256_loadu_ps(x + i + 8), m1);
  }
  if (i + 8 <= n) {
    m0 = _mm256_max_ps(_mm256_loadu_ps(x + i), m0);
    i += 8;
  }
  const __m256 m = _mm256_max_ps(m0, m1);
  __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
  h = _mm_max_ps(h, _mm_movehl_ps(h, h));
  h = _mm_max_ss(h, _mm_movehdup_ps(h));
  float best = _mm_cvtss_f32(h);
  for (; i < n; ++i)
    if (x[i] > best) best = x[i];
  return best;
}

QV_AVX2 int64_t firstIndexOfAvx2(const float* x, int64_t n, float value) {
  const __m256 t = _mm256_set1_ps(value);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int mask = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), t, _CMP_EQ_OQ));
    if (mask) return i + __builtin_ctz(unsigned(mask));
  }
  for (; i < n; ++i)
    if (x[i] == value) return i;
  return -1;
}

QV_AVX2 float expShiftedSumAvx2(float* x, int64_t n, float shift) {
  const __m256 s = _mm256_set1_ps(shift);
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 e0 = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
    const __m256 e1 = exp8(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), s));
    _mm256_storeu_ps(x + i, e0);
    _mm256_storeu_ps(x + i + 8, e1);
    a0 = _mm256_add_ps(a0, e0);
    a1 = _mm256_add_ps(a1, e1);
  }
  float sum = hsum(_mm256_add_ps(a0, a1));
  for (; i < n; ++i) sum += x[i] = std::exp(x[i] - shift);
  return sum;
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7):
// erf(z) = 1 - t (a1 + t (a2 + t (a3 + t (a4 + t a5)))) exp(-z^2), t = 1 / (1 + p z), z >= 0.
QV_AVX2 void geluBiasedAvx2(float* x, const float* bias, int64_t n) {
  const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    if (bias) v = _mm256_add_ps(v, _mm256_loadu_ps(bias + i));
    const __m256 u = _mm256_mul_ps(v, _mm256_set1_ps(0.70710678118654752f));
    const __m256 z = _mm256_andnot_ps(signBit, u);
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(z, _mm256_set1_ps(0.3275911f), one));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 erfAbs = _mm256_fnmadd_ps(p, exp8(_mm256_mul_ps(_mm256_xor_ps(z, signBit), z)), one);
    const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(u, signBit));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf)));
  }
  for (; i < n; ++i) x[i] = geluErf(bias ? x[i] + bias[i] : x[i]);
}

// tanh(y) = sign(y) (1 - 2 / (exp(2|y|) + 1)): exact at the ends, and near 0 its absolute
// error stays at a float rounding, which is what logits need.
QV_AVX2 void softcapAvx2(float* x, int64_t n, float cap) {
  const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  const __m256 inv2 = _mm256_set1_ps(2.0f / cap), c = _mm256_set1_ps(cap);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    const __m256 e = exp8(_mm256_andnot_ps(signBit, _mm256_mul_ps(v, inv2)));
    const __m256 t = _mm256_sub_ps(one, _mm256_div_ps(two, _mm256_add_ps(e, one)));
    _mm256_storeu_ps(x + i, _mm256_mul_ps(c, _mm256_or_ps(t, _mm256_and_ps(v, signBit))));
  }
  for (; i < n; ++i) x[i] = cap * std::tanh(x[i] / cap);
}

}  // namespace

void softcapValues(float* x, int64_t n, float cap) {
  if (hasAvx2()) return softcapAvx2(x, n, cap);
  for (int64_t i = 0; i < n; ++i) x[i] = cap * std::tanh(x[i] / cap);
}

float rowMax(const float* x, int64_t n) {
  if (hasAvx2()) return rowMaxAvx2(x, n);
  float best = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < n; ++i)
    if (x[i] > best) best = x[i];
  return best;
}

int64_t firstMaxIndex(const float* x, int64_t n) {
  const float top = rowMax(x, n);
  int64_t i = -1;
  if (hasAvx2()) {
    i = firstIndexOfAvx2(x, n, top);
  } else {
    for (int64_t j = 0; j < n && i < 0; ++j)
      if (x[j] == top) i = j;
  }
  return i < 0 ? 0 : i;  // every value NaN
}

float expShiftedSum(float* x, int64_t n, float shift) {
  if (hasAvx2()) return expShiftedSumAvx2(x, n, shift);
  float sum = 0.0f;
  for (int64_t i = 0; i < n; ++i) sum += x[i] = std::exp(x[i] - shift);
  return sum;
}

void geluBiased(float* x, const float* bias, int64_t n) {
  if (hasAvx2()) return geluBiasedAvx2(x, bias, n);
  for (int64_t i = 0; i < n; ++i) x[i] = geluErf(bias ? x[i] + bias[i] : x[i]);
}

}  // namespace qv::ml
