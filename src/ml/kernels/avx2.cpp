// AVX2/FMA/F16C variants of the hot kernels. This file is compiled with -mavx2 -mfma -mf16c
// and must not call inline helpers shared with other files (the linker could keep this
// file's AVX2 copy for everyone); it only uses intrinsics and functions of internal linkage.
#include <immintrin.h>

#include "../kernels.h"
#include "simd_loads.h"
#include "int8_many_rows_256.h"

namespace qv::ml {
namespace {

inline uint32_t word32(const uint32_t* p) {  // words may be only 2-byte aligned
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

inline __m256 unpack4(uint32_t word) {
  const __m256i shifts = _mm256_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28);
  const __m256i v = _mm256_srlv_epi32(_mm256_set1_epi32(int(word)), shifts);
  return _mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(15)));
}

inline __m256 unpack8(const uint32_t* words) {  // 2 words = 8 values
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(words));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
}

inline __m256 unpack(int bits, const uint32_t* q, int64_t e) {  // 8 values from element e (e % 8 == 0)
  return bits == 4 ? unpack4(word32(q + e / 8)) : unpack8(q + e / 4);
}

void quantRows(const QuantMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy, int64_t r0,
               int64_t r1) {
  if ((w.bits != 4 && w.bits != 8) || w.groupSize % 8 != 0) {
    portableKernels().quantRows(w, x, ldx, m, y, ldy, r0, r1);
    return;
  }
  const int64_t groups = w.cols / w.groupSize;
  const int64_t words = w.cols * w.bits / 32;
  constexpr int64_t kTile = 8;  // rows of x per pass: their accumulators stay in registers
  // Group sums of a single x row, shared by every weight row (the bias term is bias * sum).
  constexpr int64_t kMaxGroups = 2048;
  float xsum[kMaxGroups];
  const bool xsumReady = m == 1 && groups <= kMaxGroups;
  if (xsumReady)
    for (int64_t g = 0; g < groups; ++g) {
      __m256 sx = _mm256_setzero_ps();
      for (int64_t e = g * w.groupSize; e < (g + 1) * w.groupSize; e += 8) sx = _mm256_add_ps(sx, _mm256_loadu_ps(x + e));
      xsum[g] = hsum(sx);
    }
  // 4-bit rows against one x row: x reordered once to the order the nibbles unpack in.
  constexpr int64_t kMaxPairCols = 16384;
  float pairs[kMaxPairCols];  // a plain array: no library template may be compiled here
  const float* xPairs = nullptr;
  if (xsumReady && w.bits == 4 && w.groupSize % 16 == 0 && w.cols <= kMaxPairCols) {
    for (int64_t b = 0; b < w.cols; b += 16)
      for (int64_t j = 0; j < 8; ++j) {
        pairs[b + j] = x[b + 2 * j];
        pairs[b + 8 + j] = x[b + 2 * j + 1];
      }
    xPairs = pairs;
  }
  for (int64_t i0 = 0; i0 < m; i0 += kTile) {
    const int64_t mt = m - i0 < kTile ? m - i0 : kTile;
    for (int64_t r = r0; r < r1; ++r) {
      const uint32_t* q = w.q + r * words;
      __m256 acc[kTile];
      float bsum[kTile];
      for (int64_t i = 0; i < mt; ++i) {
        acc[i] = _mm256_setzero_ps();
        bsum[i] = 0.0f;
      }
      for (int64_t g = 0; g < groups; ++g) {
        const float s = scalarLoad(w.scaleType, w.scales, r * groups + g);
        const float b = scalarLoad(w.scaleType, w.biases, r * groups + g);
        const __m256 sv = _mm256_set1_ps(s);
        const int64_t e0 = g * w.groupSize, e1 = e0 + w.groupSize;
        if (mt == 1 && xsumReady && w.bits == 4 && xPairs) {
          // Eight bytes widen to 16 nibbles at once: low nibbles are the even elements,
          // high nibbles the odd ones, matched by xPairs (x with each 16-element block split
          // into its even and odd elements).
          const uint8_t* qb = reinterpret_cast<const uint8_t*>(q);
          __m256 d0 = _mm256_setzero_ps(), d1 = _mm256_setzero_ps(), d2 = _mm256_setzero_ps(), d3 = _mm256_setzero_ps();
          const __m256i low = _mm256_set1_epi32(15);
          int64_t e = e0;
          for (; e + 32 <= e1; e += 32) {
            const __m256i b0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qb + e / 2)));
            const __m256i b1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qb + e / 2 + 8)));
            d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(b0, low)), _mm256_loadu_ps(xPairs + e), d0);
            d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(b0, 4)), _mm256_loadu_ps(xPairs + e + 8), d1);
            d2 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(b1, low)), _mm256_loadu_ps(xPairs + e + 16), d2);
            d3 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(b1, 4)), _mm256_loadu_ps(xPairs + e + 24), d3);
          }
          for (; e < e1; e += 16) {
            const __m256i b0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(qb + e / 2)));
            d0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(b0, low)), _mm256_loadu_ps(xPairs + e), d0);
            d1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(b0, 4)), _mm256_loadu_ps(xPairs + e + 8), d1);
          }
          acc[0] = _mm256_fmadd_ps(sv, _mm256_add_ps(_mm256_add_ps(d0, d1), _mm256_add_ps(d2, d3)), acc[0]);
          bsum[0] += b * xsum[g];
        } else if (mt == 1 && xsumReady) {
          // Four independent chains: the loop is bound by FMA latency otherwise.
          const float* xi = x + i0 * ldx;
          __m256 d0 = _mm256_setzero_ps(), d1 = _mm256_setzero_ps(), d2 = _mm256_setzero_ps(), d3 = _mm256_setzero_ps();
          int64_t e = e0;
          for (; e + 32 <= e1; e += 32) {
            d0 = _mm256_fmadd_ps(unpack(w.bits, q, e), _mm256_loadu_ps(xi + e), d0);
            d1 = _mm256_fmadd_ps(unpack(w.bits, q, e + 8), _mm256_loadu_ps(xi + e + 8), d1);
            d2 = _mm256_fmadd_ps(unpack(w.bits, q, e + 16), _mm256_loadu_ps(xi + e + 16), d2);
            d3 = _mm256_fmadd_ps(unpack(w.bits, q, e + 24), _mm256_loadu_ps(xi + e + 24), d3);
          }
          for (; e < e1; e += 8) d0 = _mm256_fmadd_ps(unpack(w.bits, q, e), _mm256_loadu_ps(xi + e), d0);
          acc[0] = _mm256_fmadd_ps(sv, _mm256_add_ps(_mm256_add_ps(d0, d1), _mm256_add_ps(d2, d3)), acc[0]);
          bsum[0] += b * xsum[g];
        } else if (mt == 1) {
          const float* xi = x + i0 * ldx;
          __m256 dq0 = _mm256_setzero_ps(), dq1 = _mm256_setzero_ps();
          __m256 sx0 = _mm256_setzero_ps(), sx1 = _mm256_setzero_ps();
          int64_t e = e0;
          for (; e + 16 <= e1; e += 16) {
            const __m256 xa = _mm256_loadu_ps(xi + e), xb = _mm256_loadu_ps(xi + e + 8);
            dq0 = _mm256_fmadd_ps(unpack(w.bits, q, e), xa, dq0);
            dq1 = _mm256_fmadd_ps(unpack(w.bits, q, e + 8), xb, dq1);
            sx0 = _mm256_add_ps(sx0, xa);
            sx1 = _mm256_add_ps(sx1, xb);
          }
          for (; e < e1; e += 8) {
            const __m256 xa = _mm256_loadu_ps(xi + e);
            dq0 = _mm256_fmadd_ps(unpack(w.bits, q, e), xa, dq0);
            sx0 = _mm256_add_ps(sx0, xa);
          }
          acc[0] = _mm256_fmadd_ps(sv, _mm256_add_ps(dq0, dq1), acc[0]);
          acc[0] = _mm256_fmadd_ps(_mm256_set1_ps(b), _mm256_add_ps(sx0, sx1), acc[0]);
        } else {
          const __m256 bv = _mm256_set1_ps(b);
          for (int64_t e = e0; e < e1; e += 8) {
            const __m256 qs = _mm256_fmadd_ps(unpack(w.bits, q, e), sv, bv);  // dequantized weights
            for (int64_t i = 0; i < mt; ++i)
              acc[i] = _mm256_fmadd_ps(qs, _mm256_loadu_ps(x + (i0 + i) * ldx + e), acc[i]);
          }
        }
      }
      for (int64_t i = 0; i < mt; ++i) y[(i0 + i) * ldy + r] = hsum(acc[i]) + bsum[i];
    }
  }
}

// Integer products: bytes of weights against int8 activations with maddubs (unsigned times
// signed, pairs summed to int16) and madd (pairs summed to int32). 4-bit values (0..15) go in
// as they are; 8-bit values are centred to -128..127 first and enter as |v| with v's sign
// moved onto the activation, so no int16 pair sum can saturate.
inline __m256i dot4(const uint8_t* wb, const int8_t* xq) {  // 64 values: 8 int32 sums of 8
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb));
  const __m256i m4 = _mm256_set1_epi8(15);
  const __m256i lo = _mm256_and_si256(bytes, m4), hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), m4);
  const __m256i xl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq));
  const __m256i xh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq + 32));
  const __m256i p = _mm256_add_epi16(_mm256_maddubs_epi16(lo, xl), _mm256_maddubs_epi16(hi, xh));
  return _mm256_madd_epi16(p, _mm256_set1_epi16(1));
}

inline __m256i dot8(const uint8_t* wb, const int8_t* xq) {  // 32 values: 8 int32 sums of 4
  const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb)), _mm256_set1_epi8(char(0x80)));
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xq));
  const __m256i p = _mm256_maddubs_epi16(_mm256_sign_epi8(v, v), _mm256_sign_epi8(x, v));
  return _mm256_madd_epi16(p, _mm256_set1_epi16(1));
}

void quantRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                   int64_t r1) {
  const int64_t groups = w.cols / w.groupSize;
  const int64_t rowBytes = w.cols * w.bits / 8;
  const bool four = w.bits == 4;
  // Scales and biases are widened a chunk of groups at a time, once per weight row.
  constexpr int64_t kChunk = 64;
  constexpr int64_t kTile = 16;  // activation rows per pass over a chunk
  float sf[kChunk], bf[kChunk];
  for (int64_t i0 = 0; i0 < m; i0 += kTile) {
    const int64_t mt = m - i0 < kTile ? m - i0 : kTile;
    for (int64_t r = r0; r < r1; ++r) {
      const uint8_t* wb = reinterpret_cast<const uint8_t*>(w.q) + r * rowBytes;
      __m256 acc0[kTile], acc1[kTile];
      float bsum[kTile];
      for (int64_t i = 0; i < mt; ++i) {
        acc0[i] = _mm256_setzero_ps();
        acc1[i] = _mm256_setzero_ps();
        bsum[i] = 0.0f;
      }
      for (int64_t g0 = 0; g0 < groups; g0 += kChunk) {
        const int64_t gn = groups - g0 < kChunk ? groups - g0 : kChunk;
        int64_t g = 0;
        for (; g + 8 <= gn; g += 8) {
          _mm256_storeu_ps(sf + g, load8(w.scaleType, w.scales, r * groups + g0 + g));
          _mm256_storeu_ps(bf + g, load8(w.scaleType, w.biases, r * groups + g0 + g));
        }
        for (; g < gn; ++g) {
          sf[g] = scalarLoad(w.scaleType, w.scales, r * groups + g0 + g);
          bf[g] = scalarLoad(w.scaleType, w.biases, r * groups + g0 + g);
        }
        const int64_t e0 = g0 * w.groupSize, e1 = (g0 + gn) * w.groupSize;
        for (int64_t i = 0; i < mt; ++i) {
          const Int8Row& xr = x[i0 + i];
          // Bias part: b * sum(x), plus for 4-bit weights the centring o * s * (sum(x) - sum(rounded x));
          // 8-bit weights are centred in the integer product and add o * s to the bias instead.
          __m256 bv = _mm256_setzero_ps();
          const float o = four ? 8.0f : 128.0f;
          const __m256 ov = _mm256_set1_ps(o);
          const float* gs = xr.groupSum + g0;
          const float* ge = xr.groupError + g0;
          for (g = 0; g + 8 <= gn; g += 8) {
            const __m256 s8 = _mm256_loadu_ps(sf + g), b8 = _mm256_loadu_ps(bf + g);
            if (four)
              bv = _mm256_fmadd_ps(b8, _mm256_loadu_ps(gs + g),
                                   _mm256_fmadd_ps(_mm256_mul_ps(ov, s8), _mm256_loadu_ps(ge + g), bv));
            else
              bv = _mm256_fmadd_ps(_mm256_fmadd_ps(ov, s8, b8), _mm256_loadu_ps(gs + g), bv);
          }
          float bs = hsum(bv);
          for (; g < gn; ++g) bs += four ? bf[g] * gs[g] + o * sf[g] * ge[g] : (bf[g] + o * sf[g]) * gs[g];
          bsum[i] += bs;
          __m256 a0 = acc0[i], a1 = acc1[i];
          const float* d = xr.scale;
          if (w.groupSize % 64 == 0) {
            // Whole steps of 64 values per group. Two chains: one would wait on the previous multiply-add.
            for (g = 0; g < gn; ++g) {
              const float sg = sf[g];
              for (int64_t e = e0 + g * w.groupSize; e < e0 + (g + 1) * w.groupSize; e += 64) {
                const __m256i isum = four ? dot4(wb + e / 2, xr.q + e)
                                          : _mm256_add_epi32(dot8(wb + e, xr.q + e), dot8(wb + e + 32, xr.q + e + 32));
                const __m256 ds = _mm256_set1_ps(sg * d[e / 64]);
                if ((e / 64) % 2 == 0)
                  a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum), ds, a0);
                else
                  a1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(isum), ds, a1);
              }
            }
          } else {
            // Groups of 32 or an odd multiple: the halves of a step may have different scales.
            // For 4-bit values, int32 lanes 0-3 hold the first 32 values of the step.
            for (int64_t e = e0; e < e1; e += 64) {
              const float s0 = sf[(e - e0) / w.groupSize] * d[e / 64], s1 = sf[(e + 32 - e0) / w.groupSize] * d[e / 64];
              if (four) {
                const __m256 ds = _mm256_set_m128(_mm_set1_ps(s1), _mm_set1_ps(s0));
                a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot4(wb + e / 2, xr.q + e)), ds, a0);
              } else {
                a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot8(wb + e, xr.q + e)), _mm256_set1_ps(s0), a0);
                a1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dot8(wb + e + 32, xr.q + e + 32)), _mm256_set1_ps(s1), a1);
              }
            }
          }
          acc0[i] = a0;
          acc1[i] = a1;
        }
      }
      for (int64_t i = 0; i < mt; ++i) y[(i0 + i) * ldy + r] = hsum(_mm256_add_ps(acc0[i], acc1[i])) + bsum[i];
    }
  }
}

struct Avx2Isa {
  static constexpr bool kVnni = false;
};

void quantManyRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                       int64_t r1) {
  manyRowProduct<Avx2Isa>(w, x, m, y, ldy, r0, r1);
}

// Rounds x to int8 in 64-value blocks, as quantizeInt8Row does: the same q and scales (the
// same float operations, rounding to nearest even), with sums added in another order.
void quantizeInt8(const QuantMatrix& w, const float* x, int8_t* q, float* scale, float* groupSum,
                  float* groupError) {
  const bool four = w.bits == 4;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);  // undoes the packs' lane interleave
  int64_t g = 0;
  float gsum = 0.0f, grounded = 0.0f;
  const int64_t halvesPerGroup = w.groupSize / 32;
  for (int64_t b = 0; b < w.cols; b += kInt8Block) {
    __m256 v[8];
    __m256 amax = _mm256_setzero_ps();
    for (int j = 0; j < 8; ++j) {
      v[j] = _mm256_loadu_ps(x + b + 8 * j);
      // With the new value first, a NaN is dropped as in the plain loop (its sums carry it).
      amax = _mm256_max_ps(_mm256_andnot_ps(sign, v[j]), amax);
    }
    __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(amax), _mm256_extractf128_ps(amax, 1));
    m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
    const float am = _mm_cvtss_f32(_mm_max_ss(m4, _mm_movehdup_ps(m4)));
    const bool finite = __builtin_isfinite(am);
    const float d = finite ? am / 127.0f : am;
    const float inv = finite && am > 0.0f ? 127.0f / am : 0.0f;
    scale[b / kInt8Block] = d;
    // 4-bit weights read the block's even elements, then its odd ones (see int8Position).
    __m256 t[8];
    for (int j = 0; j < 8; ++j) t[j] = v[j];
    if (four)
      for (int j = 0; j < 4; ++j) {
        const __m256 lo = v[2 * j], hi = v[2 * j + 1];
        t[j] = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
        t[4 + j] = _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
      }
    const __m256 iv = _mm256_set1_ps(inv);
    __m256i qi[8];
    for (int j = 0; j < 8; ++j) {
      const __m256 r = _mm256_mul_ps(t[j], iv);
      // NaN (and infinity times zero) rounds to no value, as in the plain loop.
      qi[j] = _mm256_and_si256(_mm256_cvtps_epi32(r), _mm256_castps_si256(_mm256_cmp_ps(r, r, _CMP_ORD_Q)));
    }
    for (int h = 0; h < 2; ++h) {
      const __m256i p = _mm256_packs_epi16(_mm256_packs_epi32(qi[4 * h], qi[4 * h + 1]),
                                           _mm256_packs_epi32(qi[4 * h + 2], qi[4 * h + 3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + b + 32 * h), _mm256_permutevar8x32_epi32(p, order));
    }
    for (int h = 0; h < 2; ++h) {
      // The block's first or last 32 values: for 4-bit weights the first two vectors of evens
      // and of odds hold the first 32.
      const int a = four ? 2 * h : 4 * h, c = four ? 4 + 2 * h : 4 * h + 2;
      const __m256i is = _mm256_add_epi32(_mm256_add_epi32(qi[a], qi[a + 1]), _mm256_add_epi32(qi[c], qi[c + 1]));
      gsum += hsum(_mm256_add_ps(_mm256_add_ps(v[4 * h], v[4 * h + 1]), _mm256_add_ps(v[4 * h + 2], v[4 * h + 3])));
      grounded += d * hsum(_mm256_cvtepi32_ps(is));
      if ((b / 32 + h + 1) % halvesPerGroup == 0) {
        groupSum[g] = gsum;
        groupError[g] = gsum - grounded;
        ++g;
        gsum = grounded = 0.0f;
      }
    }
  }
}

void quantToF32(const QuantMatrix& w, int64_t r0, int64_t r1, float* out) {
  if ((w.bits != 4 && w.bits != 8) || w.groupSize % 8 != 0) {
    portableKernels().quantToF32(w, r0, r1, out);
    return;
  }
  const int64_t groups = w.cols / w.groupSize;
  const int64_t words = w.cols * w.bits / 32;
  for (int64_t r = r0; r < r1; ++r) {
    const uint32_t* q = w.q + r * words;
    float* o = out + (r - r0) * w.cols;
    for (int64_t g = 0; g < groups; ++g) {
      const __m256 sv = _mm256_set1_ps(scalarLoad(w.scaleType, w.scales, r * groups + g));
      const __m256 bv = _mm256_set1_ps(scalarLoad(w.scaleType, w.biases, r * groups + g));
      for (int64_t e = g * w.groupSize; e < (g + 1) * w.groupSize; e += 8)
        _mm256_storeu_ps(o + e, _mm256_fmadd_ps(unpack(w.bits, q, e), sv, bv));
    }
  }
}

void denseRows(const DenseMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy, int64_t r0,
               int64_t r1) {
  const int64_t n8 = w.cols / 8 * 8;
  for (int64_t r = r0; r < r1; ++r) {
    const int64_t base = r * w.cols;
    for (int64_t i = 0; i < m; ++i) {
      const float* xi = x + i * ldx;
      __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
      int64_t k = 0;
      for (; k + 16 <= n8; k += 16) {
        a0 = _mm256_fmadd_ps(load8(w.type, w.data, base + k), _mm256_loadu_ps(xi + k), a0);
        a1 = _mm256_fmadd_ps(load8(w.type, w.data, base + k + 8), _mm256_loadu_ps(xi + k + 8), a1);
      }
      for (; k < n8; k += 8) a0 = _mm256_fmadd_ps(load8(w.type, w.data, base + k), _mm256_loadu_ps(xi + k), a0);
      float acc = hsum(_mm256_add_ps(a0, a1));
      for (; k < w.cols; ++k) acc += scalarLoad(w.type, w.data, base + k) * xi[k];
      y[i * ldy + r] = acc;
    }
  }
}

void denseToF32(const DenseMatrix& w, int64_t r0, int64_t r1, float* out) {
  const int64_t b = r0 * w.cols, e = r1 * w.cols;
  int64_t i = b;
  for (; i + 8 <= e; i += 8) _mm256_storeu_ps(out + (i - b), load8(w.type, w.data, i));
  for (; i < e; ++i) out[i - b] = scalarLoad(w.type, w.data, i);
}

float dot(const float* a, const float* b, int64_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), a1);
  }
  for (; i + 8 <= n; i += 8) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), a0);
  float acc = hsum(_mm256_add_ps(a0, a1));
  for (; i < n; ++i) acc += a[i] * b[i];
  return acc;
}

void axpy(float a, const float* x, float* y, int64_t n) {
  const __m256 av = _mm256_set1_ps(a);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, _mm256_fmadd_ps(av, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
  for (; i < n; ++i) y[i] += a * x[i];
}

// Fetches d floats from each of `rows` rows ldr apart. Cached keys and values are read a
// head's slice per row, and rows of 4 KB or more each start a new page, where the hardware's
// prefetcher stops: without this every block of rows waits for memory.
inline void prefetchSlices(const float* p, int64_t ldr, int64_t rows, int64_t d) {
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t t = 0; t < d; t += 16) _mm_prefetch(reinterpret_cast<const char*>(p + r * ldr + t), _MM_HINT_T0);
}

// How many rows ahead of a loop that takes `step` rows at a time prefetchSlices reads: at
// least the next step, and about 8 KiB ahead where rows are short (a cache stored head by
// head), which the next step alone would leave waiting for memory.
inline int64_t leadRows(int64_t ld, int64_t step) {
  const int64_t rows = 8192 / int64_t(sizeof(float)) / std::max<int64_t>(ld, 1);
  return std::max(step, (rows + step - 1) / step * step);
}

// Four keys at a time, every head of the four rows before the next ones, so the rows stream
// through in memory order: each query chunk loaded serves four keys, and the four sums
// reduce together.
void keyScores(const float* q, int heads, int group, int64_t d, const float* k, int64_t ldk, int64_t n, float scale,
               float* s, int64_t lds) {
  const int64_t d8 = d & ~int64_t(7);
  const int64_t lead = leadRows(ldk, 4);
  int64_t j = 0;
  for (; j + 4 <= n; j += 4)
    for (int h = 0; h < heads; ++h) {
      const float* qh = q + h * d;
      const float* k0 = k + j * ldk + h / group * d;
      const float *k1 = k0 + ldk, *k2 = k1 + ldk, *k3 = k2 + ldk;
      if (h % group == 0) prefetchSlices(k0 + lead * ldk, ldk, std::min<int64_t>(4, n - j - lead), d);
      __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
      for (int64_t t = 0; t < d8; t += 8) {
        const __m256 qv = _mm256_loadu_ps(qh + t);
        a0 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k0 + t), a0);
        a1 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k1 + t), a1);
        a2 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k2 + t), a2);
        a3 = _mm256_fmadd_ps(qv, _mm256_loadu_ps(k3 + t), a3);
      }
      // Pairwise sums of the four accumulators: one vector of the four totals.
      const __m256 all = _mm256_hadd_ps(_mm256_hadd_ps(a0, a1), _mm256_hadd_ps(a2, a3));
      __m128 sum = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
      if (d8 < d) {
        alignas(16) float tail[4] = {0, 0, 0, 0};
        for (int64_t t = d8; t < d; ++t) {
          tail[0] += qh[t] * k0[t];
          tail[1] += qh[t] * k1[t];
          tail[2] += qh[t] * k2[t];
          tail[3] += qh[t] * k3[t];
        }
        sum = _mm_add_ps(sum, _mm_load_ps(tail));
      }
      _mm_storeu_ps(s + h * lds + j, _mm_mul_ps(sum, _mm_set1_ps(scale)));
    }
  for (; j < n; ++j)
    for (int h = 0; h < heads; ++h) s[h * lds + j] = scale * dot(q + h * d, k + j * ldk + h / group * d, d);
}

// Adds n weighted rows to 32 outputs of one or two heads, held in registers while the rows
// stream past; each row chunk loaded serves both heads.
template <bool kTwo>
inline void weighted32(const float* p0, const float* p1, const float* v, int64_t ldv, int64_t n, float* o0, float* o1) {
  __m256 x0 = _mm256_loadu_ps(o0), x1 = _mm256_loadu_ps(o0 + 8), x2 = _mm256_loadu_ps(o0 + 16),
         x3 = _mm256_loadu_ps(o0 + 24);
  __m256 y0 = _mm256_setzero_ps(), y1 = y0, y2 = y0, y3 = y0;
  if (kTwo) y0 = _mm256_loadu_ps(o1), y1 = _mm256_loadu_ps(o1 + 8), y2 = _mm256_loadu_ps(o1 + 16), y3 = _mm256_loadu_ps(o1 + 24);
  for (int64_t j = 0; j < n; ++j) {
    const float* vr = v + j * ldv;
    const __m256 v0 = _mm256_loadu_ps(vr), v1 = _mm256_loadu_ps(vr + 8), v2 = _mm256_loadu_ps(vr + 16),
                 v3 = _mm256_loadu_ps(vr + 24);
    const __m256 w0 = _mm256_set1_ps(p0[j]);
    x0 = _mm256_fmadd_ps(w0, v0, x0);
    x1 = _mm256_fmadd_ps(w0, v1, x1);
    x2 = _mm256_fmadd_ps(w0, v2, x2);
    x3 = _mm256_fmadd_ps(w0, v3, x3);
    if (kTwo) {
      const __m256 w1 = _mm256_set1_ps(p1[j]);
      y0 = _mm256_fmadd_ps(w1, v0, y0);
      y1 = _mm256_fmadd_ps(w1, v1, y1);
      y2 = _mm256_fmadd_ps(w1, v2, y2);
      y3 = _mm256_fmadd_ps(w1, v3, y3);
    }
  }
  _mm256_storeu_ps(o0, x0);
  _mm256_storeu_ps(o0 + 8, x1);
  _mm256_storeu_ps(o0 + 16, x2);
  _mm256_storeu_ps(o0 + 24, x3);
  if (kTwo) {
    _mm256_storeu_ps(o1, y0);
    _mm256_storeu_ps(o1 + 8, y1);
    _mm256_storeu_ps(o1 + 16, y2);
    _mm256_storeu_ps(o1 + 24, y3);
  }
}

// Blocks of eight keys, every head of the block before the next one, so the rows stream
// through in memory order; within a block, the heads that share a slice go in pairs.
void weightedValues(const float* p, int heads, int group, int64_t ldp, const float* v, int64_t ldv, int64_t n,
                    int64_t d, float* acc) {
  constexpr int64_t kBlock = 8;
  const int64_t d32 = d & ~int64_t(31);
  const int64_t lead = leadRows(ldv, kBlock);
  for (int64_t j0 = 0; j0 < n; j0 += kBlock) {
    const int64_t nb = std::min(kBlock, n - j0);
    for (int h = 0; h < heads; h += 2) {
      const bool pair = h + 1 < heads && (h + 1) / group == h / group;
      const float* vs = v + j0 * ldv + h / group * d;
      if (h % group == 0 || (h - 1) / group != h / group)
        prefetchSlices(vs + lead * ldv, ldv, std::min<int64_t>(kBlock, n - j0 - lead), d);
      const float* p0 = p + h * ldp + j0;
      const float* p1 = pair ? p0 + ldp : nullptr;
      float* o0 = acc + h * d;
      float* o1 = pair ? o0 + d : nullptr;
      for (int64_t t = 0; t < d32; t += 32)
        if (pair)
          weighted32<true>(p0, p1, vs + t, ldv, nb, o0 + t, o1 + t);
        else
          weighted32<false>(p0, nullptr, vs + t, ldv, nb, o0 + t, nullptr);
      for (int64_t j = 0; j < nb && d32 < d; ++j) {
        axpy(p0[j], vs + j * ldv + d32, o0 + d32, d - d32);
        if (pair) axpy(p1[j], vs + j * ldv + d32, o1 + d32, d - d32);
      }
      if (!pair) --h;  // the next head starts the next pair
    }
  }
}

void rmsNorm(const float* x, const void* w, DType wType, float eps, float* y, int64_t n) {
  __m256 ss = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    ss = _mm256_fmadd_ps(v, v, ss);
  }
  float sum = hsum(ss);
  for (; i < n; ++i) sum += x[i] * x[i];
  const float inv = 1.0f / __builtin_sqrtf(sum / float(n) + eps);
  const __m256 iv = _mm256_set1_ps(inv);
  i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), iv);
    if (w) v = _mm256_mul_ps(v, load8(wType, w, i));
    _mm256_storeu_ps(y + i, v);
  }
  for (; i < n; ++i) y[i] = x[i] * inv * (w ? scalarLoad(wType, w, i) : 1.0f);
}

constexpr KernelTable kAvx2 = {"avx2",    quantRows,      denseRows, quantRowsInt8, quantToF32, denseToF32,
                               dot,       axpy,           keyScores, weightedValues, rmsNorm,   quantizeInt8,
                               nullptr,   nullptr,        quantManyRowsInt8};

}  // namespace

const KernelTable* avx2KernelsUnchecked() { return &kAvx2; }

}  // namespace qv::ml
