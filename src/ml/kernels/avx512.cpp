// Integer products for CPUs with AVX-512 VNNI (on 256-bit registers, which every such CPU
// runs at full rate), the activation rounding they read, and the gated activations; the rest
// comes from the AVX2 table. As in avx2.cpp, this file is compiled with its own instruction
// set and must not call inline helpers shared with other files: it uses intrinsics and
// functions of internal linkage.
// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined value, which
// its own uninitialised-use warning then reports in the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "../kernels.h"
#include "simd_loads.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();

namespace {

inline __m256i load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Blocks of 64 values per pass over a row's scales: the widened scales and the per-block
// products of weight and activation scales stay on the stack.
constexpr int64_t kChunkBlocks = 32;
// How far ahead of the current tile of rows its weights are prefetched, in whole tiles.
constexpr int64_t kAheadBytes = 4096;

// RW weight rows [r, r + RW) against MT activation rows, for groups that are a multiple of
// 64 values. Every 64 values give one int32 vector per pair of rows (unsigned weights times
// signed activations, four products per lane), scaled by the weight group's scale times the
// activation block's scale. The bias part is b * sum(x) plus the centring term
// o * s * (sum(x) - sum(rounded x)), which keeps the error at the centred form's bound
// (Int8Row): the integer product itself uses the weights as stored, for 4 and 8 bits alike.
template <int RW, int MT, bool Four>
void tile(const QuantMatrix& w, const Int8Row* x, float* y, int64_t ldy, int64_t r) {
  const int64_t groups = w.cols / w.groupSize;
  const int64_t perGroup = w.groupSize / kInt8Block;  // blocks per weight group
  const int64_t rowBytes = w.cols * w.bits / 8;
  const float o = Four ? 8.0f : 128.0f;
  const uint8_t* wb[RW];
  for (int k = 0; k < RW; ++k) wb[k] = reinterpret_cast<const uint8_t*>(w.q) + (r + k) * rowBytes;
  // One core alone does not keep enough loads in flight to stream its weights at memory
  // speed. The rows of a later tile are fetched in the order they lie in memory, a block's
  // share per block: fetching each row's own bytes ahead kept four streams in flight, and
  // long rows (a down projection's) arrived so early that they left the L1 cache unused.
  const int64_t tileBytes = RW * rowBytes;
  const int64_t aheadTiles = tileBytes >= kAheadBytes ? 1 : (kAheadBytes + tileBytes - 1) / tileBytes;
  const char* ahead = reinterpret_cast<const char*>(w.q) + (r + RW * aheadTiles) * rowBytes;
  constexpr int kAheadPerBlock = RW * (Four ? 32 : 64);
  __m256 acc[RW][MT];
  float bsum[RW][MT];
#pragma GCC unroll 4
  for (int k = 0; k < RW; ++k)
#pragma GCC unroll 4
    for (int i = 0; i < MT; ++i) {
      acc[k][i] = _mm256_setzero_ps();
      bsum[k][i] = 0.0f;
    }
  const int64_t chunkGroups = kChunkBlocks / perGroup;
  float sf[RW][kChunkBlocks], bf[RW][kChunkBlocks];
  float sb[RW][MT][kChunkBlocks];
  for (int64_t g0 = 0; g0 < groups; g0 += chunkGroups) {
    const int64_t gn = groups - g0 < chunkGroups ? groups - g0 : chunkGroups;
    const int64_t b0 = g0 * perGroup, bn = gn * perGroup;
    for (int k = 0; k < RW; ++k) {
      const int64_t base = (r + k) * groups + g0;
      int64_t g = 0;
      for (; g + 8 <= gn; g += 8) {
        _mm256_storeu_ps(sf[k] + g, load8(w.scaleType, w.scales, base + g));
        _mm256_storeu_ps(bf[k] + g, load8(w.scaleType, w.biases, base + g));
      }
      for (; g < gn; ++g) {
        sf[k][g] = scalarLoad(w.scaleType, w.scales, base + g);
        bf[k][g] = scalarLoad(w.scaleType, w.biases, base + g);
      }
    }
    for (int i = 0; i < MT; ++i) {
      const float* gs = x[i].groupSum + g0;
      const float* ge = x[i].groupError + g0;
      const float* d = x[i].scale + b0;
      for (int k = 0; k < RW; ++k) {
        __m256 bv = _mm256_setzero_ps();
        int64_t g = 0;
        for (; g + 8 <= gn; g += 8) {
          const __m256 s8 = _mm256_loadu_ps(sf[k] + g);
          bv = _mm256_fmadd_ps(_mm256_loadu_ps(bf[k] + g), _mm256_loadu_ps(gs + g), bv);
          bv = _mm256_fmadd_ps(_mm256_mul_ps(_mm256_set1_ps(o), s8), _mm256_loadu_ps(ge + g), bv);
        }
        float bs = hsum(bv);
        for (; g < gn; ++g) bs += bf[k][g] * gs[g] + o * sf[k][g] * ge[g];
        bsum[k][i] += bs;
        if (perGroup == 1) {
          int64_t b = 0;
          for (; b + 8 <= bn; b += 8)
            _mm256_storeu_ps(sb[k][i] + b, _mm256_mul_ps(_mm256_loadu_ps(sf[k] + b), _mm256_loadu_ps(d + b)));
          for (; b < bn; ++b) sb[k][i][b] = sf[k][b] * d[b];
        } else {
          for (int64_t b = 0; b < bn; ++b) sb[k][i][b] = sf[k][b / perGroup] * d[b];
        }
      }
    }
    // Unrolled by hand: left as loops, the accumulators live on the stack and every block
    // waits on the store of the previous one.
    for (int64_t b = 0; b < bn; ++b) {
      const int64_t blk = b0 + b;
      __m256i lo[RW], hi[RW];
#pragma GCC unroll 4
      for (int o = 0; o < kAheadPerBlock; o += 64) _mm_prefetch(ahead + blk * kAheadPerBlock + o, _MM_HINT_T0);
#pragma GCC unroll 4
      for (int k = 0; k < RW; ++k) {
        if (Four) {
          const __m256i bytes = load32(wb[k] + blk * 32);
          const __m256i m4 = _mm256_set1_epi8(15);
          lo[k] = _mm256_and_si256(bytes, m4);
          hi[k] = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), m4);
        } else {
          lo[k] = load32(wb[k] + blk * 64);
          hi[k] = load32(wb[k] + blk * 64 + 32);
        }
      }
#pragma GCC unroll 4
      for (int i = 0; i < MT; ++i) {
        const int8_t* xq = x[i].q + blk * 64;
        const __m256i xl = load32(xq), xh = load32(xq + 32);
#pragma GCC unroll 4
        for (int k = 0; k < RW; ++k) {
          const __m256i t = _mm256_dpbusd_epi32(_mm256_dpbusd_epi32(_mm256_setzero_si256(), lo[k], xl), hi[k], xh);
          acc[k][i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(t), _mm256_broadcast_ss(sb[k][i] + b), acc[k][i]);
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < RW; ++k)
#pragma GCC unroll 4
    for (int i = 0; i < MT; ++i) y[i * ldy + r + k] = hsum(acc[k][i]) + bsum[k][i];
}

template <int RW, bool Four>
void rowsTile(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r) {
  int64_t i = 0;
  for (; i + 4 <= m; i += 4) tile<RW, 4, Four>(w, x + i, y + i * ldy, ldy, r);
  switch (m - i) {
    case 3: tile<RW, 3, Four>(w, x + i, y + i * ldy, ldy, r); break;
    case 2: tile<RW, 2, Four>(w, x + i, y + i * ldy, ldy, r); break;
    case 1: tile<RW, 1, Four>(w, x + i, y + i * ldy, ldy, r); break;
    default: break;
  }
}

template <bool Four>
void rows(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0, int64_t r1) {
  int64_t r = r0;
  for (; r + 4 <= r1; r += 4) rowsTile<4, Four>(w, x, m, y, ldy, r);
  for (; r < r1; ++r) rowsTile<1, Four>(w, x, m, y, ldy, r);
}

void quantRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                   int64_t r1) {
  if (w.groupSize % kInt8Block != 0) {
    avx2KernelsUnchecked()->quantRowsInt8(w, x, m, y, ldy, r0, r1);
    return;
  }
  if (w.bits == 4)
    rows<true>(w, x, m, y, ldy, r0, r1);
  else
    rows<false>(w, x, m, y, ldy, r0, r1);
}

// Rounds x to int8 in 64-value blocks, as quantizeInt8Row does: the same q and scales (the
// same float operations, rounding to nearest even), with sums added in another order.
void quantizeInt8(const QuantMatrix& w, const float* x, int8_t* q, float* scale, float* groupSum,
                  float* groupError) {
  const bool four = w.bits == 4;
  // Even elements of a pair of vectors, then odd ones: the order 4-bit bytes unpack in.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  // Per 32 values: the sum of x and of the rounded values' integers (times the block scale).
  float halfSum[2], halfRounded[2];
  int64_t g = 0;
  float gsum = 0.0f, grounded = 0.0f;
  const int64_t halvesPerGroup = w.groupSize / 32;
  for (int64_t b = 0; b < w.cols; b += kInt8Block) {
    __m512 v[4];
    __m512 amax = _mm512_setzero_ps();
    for (int j = 0; j < 4; ++j) {
      v[j] = _mm512_loadu_ps(x + b + 16 * j);
      // With the new value first, a NaN is dropped as in the plain loop (its sums carry it).
      amax = _mm512_max_ps(_mm512_abs_ps(v[j]), amax);
    }
    const float am = _mm512_reduce_max_ps(amax);
    const bool finite = __builtin_isfinite(am);
    const float d = finite ? am / 127.0f : am;
    const float inv = finite && am > 0.0f ? 127.0f / am : 0.0f;
    scale[b / kInt8Block] = d;
    const __m512 iv = _mm512_set1_ps(inv);
    __m512i qi[4];
    for (int j = 0; j < 4; ++j) {
      const __m512 t = _mm512_mul_ps(v[j], iv);
      // NaN (and infinity times zero) rounds to no value, as in the plain loop.
      const __mmask16 ok = _mm512_cmp_ps_mask(t, t, _CMP_ORD_Q);
      qi[j] = _mm512_maskz_cvtps_epi32(ok, t);
    }
    int8_t* out = q + b;
    if (four) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(qi[0], evens, qi[1])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(qi[2], evens, qi[3])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(qi[0], odds, qi[1])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm512_cvtsepi32_epi8(_mm512_permutex2var_epi32(qi[2], odds, qi[3])));
    } else {
      for (int j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm512_cvtsepi32_epi8(qi[j]));
    }
    halfSum[0] = _mm512_reduce_add_ps(_mm512_add_ps(v[0], v[1]));
    halfSum[1] = _mm512_reduce_add_ps(_mm512_add_ps(v[2], v[3]));
    halfRounded[0] = d * float(_mm512_reduce_add_epi32(_mm512_add_epi32(qi[0], qi[1])));
    halfRounded[1] = d * float(_mm512_reduce_add_epi32(_mm512_add_epi32(qi[2], qi[3])));
    for (int h = 0; h < 2; ++h) {
      gsum += halfSum[h];
      grounded += halfRounded[h];
      if ((b / 32 + h + 1) % halvesPerGroup == 0) {
        groupSum[g] = gsum;
        groupError[g] = gsum - grounded;
        ++g;
        gsum = grounded = 0.0f;
      }
    }
  }
}

// exp(x) for a vector: 2^n * e^r with |r| <= ln2/2 and a degree-6 polynomial for e^r.
inline __m256 expApprox(__m256 x) {
  x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-104.0f)), _mm256_set1_ps(89.0f));
  const __m256 n = _mm256_roundscale_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), 0);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.0f / 720.0f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  return _mm256_scalef_ps(p, n);
}

// x / (1 + e^-z): overflow of e^-z gives 0 (or -0), as the limit.
inline __m256 timesSigmoid(__m256 x, __m256 z) {
  return _mm256_div_ps(x, _mm256_add_ps(_mm256_set1_ps(1.0f), expApprox(_mm256_sub_ps(_mm256_setzero_ps(), z))));
}

float geluScalar(float x) {
  const float u = 0.7978845608028654f * (x + 0.044715f * x * x * x);
  return x / (1.0f + __builtin_expf(-2.0f * u));
}

void geluGate(float* gate, const float* up, int64_t n) {
  // 0.5 x (1 + tanh(u)) = x * sigmoid(2u).
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(gate + i);
    const __m256 x3 = _mm256_mul_ps(_mm256_mul_ps(x, x), x);
    const __m256 u2 = _mm256_mul_ps(_mm256_set1_ps(2.0f * 0.7978845608028654f), _mm256_fmadd_ps(_mm256_set1_ps(0.044715f), x3, x));
    _mm256_storeu_ps(gate + i, _mm256_mul_ps(timesSigmoid(x, u2), _mm256_loadu_ps(up + i)));
  }
  for (; i < n; ++i) gate[i] = geluScalar(gate[i]) * up[i];
}

void siluGate(float* gate, const float* up, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(gate + i);
    _mm256_storeu_ps(gate + i, _mm256_mul_ps(timesSigmoid(x, x), _mm256_loadu_ps(up + i)));
  }
  for (; i < n; ++i) gate[i] = gate[i] / (1.0f + __builtin_expf(-gate[i])) * up[i];
}

}  // namespace

const KernelTable* avx512KernelsUnchecked() {
  static const KernelTable table = [] {
    KernelTable t = *avx2KernelsUnchecked();
    t.name = "avx512vnni";
    t.quantRowsInt8 = quantRowsInt8;
    t.quantizeInt8 = quantizeInt8;
    t.geluGate = geluGate;
    t.siluGate = siluGate;
    return t;
  }();
  return &table;
}

}  // namespace qv::ml
