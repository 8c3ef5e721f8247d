// Integer products for CPUs with AVX-512 VNNI, the activation rounding they read, and the
// gated activations; the rest comes from the AVX2 table. As in avx2.cpp, this file is
// compiled with its own instruction set and must not call inline helpers shared with other
// files: it uses intrinsics and functions of internal linkage.
// GCC 12's AVX-512 intrinsics start their results from a deliberately undefined value, which
// its own uninitialised-use warning then reports in the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include "../kernels.h"
#include "simd_loads.h"
#include "int8_many_row_tiles.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();

namespace {

// How far ahead of the current tile of rows its weights are prefetched, in whole tiles.
constexpr int64_t kAheadBytes = 4096;

inline __m256i load32(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// The elements of m among 16 consecutive ones of a float-typed array, as float32; zero
// elsewhere, and nothing outside m is read.
inline __m512 load16(DType t, const void* p, int64_t i, __mmask16 m) {
  if (t == DType::F32) return _mm512_maskz_loadu_ps(m, static_cast<const float*>(p) + i);
  const __m256i h = _mm256_maskz_loadu_epi16(m, static_cast<const uint16_t*>(p) + i);
  if (t == DType::F16) return _mm512_cvtph_ps(h);
  return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(h), 16));
}

// Blocks of 64 values per pass over a row's scales: the widened scales and the per-block
// products of weight and activation scales stay on the stack.
constexpr int64_t kChunkBlocks = 32;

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
  // Scales and biases are two more streams, short ones, that the hardware prefetcher left
  // waiting on memory at every tile: their rows a tile beyond the weights' lead.
  {
    // scaleRowBytes(w), spelled out: a call here, per tile, measurably slowed the products.
    const int64_t groupBytes = groups * (w.scaleType == DType::F32 ? 4 : 2);
    const int64_t at = (r + RW * (aheadTiles + 1)) * groupBytes;
    for (int64_t o = 0; o < RW * groupBytes; o += 64) {
      _mm_prefetch(static_cast<const char*>(w.scales) + at + o, _MM_HINT_T0);
      _mm_prefetch(static_cast<const char*>(w.biases) + at + o, _MM_HINT_T0);
    }
  }
  // The bias part of each group goes into the same accumulators as the products: their lanes
  // are summed once at the end anyway.
  __m512 acc[RW][MT];
#pragma GCC unroll 4
  for (int k = 0; k < RW; ++k)
#pragma GCC unroll 4
    for (int i = 0; i < MT; ++i) acc[k][i] = _mm512_setzero_ps();
  const int64_t chunkGroups = kChunkBlocks / perGroup;
  const __m512 ov = _mm512_set1_ps(o);
  float sf[RW][kChunkBlocks];
  float sb[RW][MT][kChunkBlocks];
  for (int64_t g0 = 0; g0 < groups; g0 += chunkGroups) {
    const int64_t gn = groups - g0 < chunkGroups ? groups - g0 : chunkGroups;
    const int64_t b0 = g0 * perGroup, bn = gn * perGroup;
    for (int64_t g = 0; g < gn; g += 16) {
      const __mmask16 m = gn - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (gn - g)) - 1);
      __m512 sv[RW], bv[RW];
#pragma GCC unroll 4
      for (int k = 0; k < RW; ++k) {
        const int64_t at = (r + k) * groups + g0 + g;
        sv[k] = load16(w.scaleType, w.scales, at, m);
        bv[k] = load16(w.scaleType, w.biases, at, m);
        if (perGroup != 1) _mm512_storeu_ps(sf[k] + g, sv[k]);
      }
#pragma GCC unroll 4
      for (int i = 0; i < MT; ++i) {
        const __m512 gs = _mm512_maskz_loadu_ps(m, x[i].groupSum + g0 + g);
        const __m512 ge = _mm512_maskz_loadu_ps(m, x[i].groupError + g0 + g);
        const __m512 d = perGroup == 1 ? _mm512_maskz_loadu_ps(m, x[i].scale + b0 + g) : _mm512_setzero_ps();
#pragma GCC unroll 4
        for (int k = 0; k < RW; ++k) {
          acc[k][i] = _mm512_fmadd_ps(bv[k], gs, acc[k][i]);
          acc[k][i] = _mm512_fmadd_ps(_mm512_mul_ps(ov, sv[k]), ge, acc[k][i]);
          if (perGroup == 1) _mm512_storeu_ps(sb[k][i] + g, _mm512_mul_ps(sv[k], d));
        }
      }
    }
    // Zero past the last block, up to a multiple of 16: the pair loop reads whole vectors.
    if (perGroup != 1)
      for (int i = 0; i < MT; ++i)
        for (int k = 0; k < RW; ++k)
          for (int64_t b = 0; b < (bn + 15) / 16 * 16; ++b) sb[k][i][b] = b < bn ? sf[k][b / perGroup] * x[i].scale[b0 + b] : 0.0f;
    // Two blocks per pass: lanes 0-7 hold the first block's sums and 8-15 the second's. An
    // odd last block runs alone in the low lanes, the high ones zero. The pair's scales are a
    // permutation of its 16 blocks' scales by an index that moves on by two blocks a pass (the
    // permutation reads its low 4 bits). Unrolled by hand: left as loops, the accumulators
    // live on the stack and every block waits on the store of the previous one.
    __m512i pairIndex = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    for (int64_t b = 0; b < bn; b += 2, pairIndex = _mm512_add_epi32(pairIndex, _mm512_set1_epi32(2))) {
      const int64_t blk = b0 + b;
      const bool pair = b + 1 < bn;
      __m512i lo[RW], hi[RW];
#pragma GCC unroll 8
      for (int o = 0; o < 2 * kAheadPerBlock; o += 64) _mm_prefetch(ahead + blk * kAheadPerBlock + o, _MM_HINT_T0);
#pragma GCC unroll 4
      for (int k = 0; k < RW; ++k) {
        if (Four) {
          const __m512i bytes = pair ? _mm512_loadu_si512(wb[k] + blk * 32) : _mm512_zextsi256_si512(load32(wb[k] + blk * 32));
          const __m512i m4 = _mm512_set1_epi8(15);
          lo[k] = _mm512_and_si512(bytes, m4);
          hi[k] = _mm512_and_si512(_mm512_srli_epi16(bytes, 4), m4);
        } else {
          // A block's 64 bytes as stored, against the block's 64 activations.
          lo[k] = _mm512_loadu_si512(wb[k] + blk * 64);
          hi[k] = pair ? _mm512_loadu_si512(wb[k] + blk * 64 + 64) : _mm512_setzero_si512();
        }
      }
#pragma GCC unroll 4
      for (int i = 0; i < MT; ++i) {
        const int8_t* xq = x[i].q + blk * 64;
        // A block's activations are its 32 low-nibble values, then its 32 high-nibble ones.
        const __m512i a = _mm512_loadu_si512(xq);
        const __m512i c = pair ? _mm512_loadu_si512(xq + 64) : _mm512_setzero_si512();
#pragma GCC unroll 4
        for (int k = 0; k < RW; ++k) {
          if (Four) {
            const __m512i xl = _mm512_shuffle_i64x2(a, c, 0x44), xh = _mm512_shuffle_i64x2(a, c, 0xEE);
            const __m512i t = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), lo[k], xl), hi[k], xh);
            const __m512 sc = _mm512_permutexvar_ps(pairIndex, _mm512_loadu_ps(sb[k][i] + (b & ~int64_t(15))));
            acc[k][i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(t), sc, acc[k][i]);
          } else {
            const float s0 = sb[k][i][b], s1 = pair ? sb[k][i][b + 1] : 0.0f;
            const __m512i t0 = _mm512_dpbusd_epi32(_mm512_setzero_si512(), lo[k], a);
            const __m512i t1 = _mm512_dpbusd_epi32(_mm512_setzero_si512(), hi[k], c);
            acc[k][i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(t0), _mm512_set1_ps(s0), acc[k][i]);
            acc[k][i] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(t1), _mm512_set1_ps(s1), acc[k][i]);
          }
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < RW; ++k)
#pragma GCC unroll 4
    for (int i = 0; i < MT; ++i) y[i * ldy + r + k] = _mm512_reduce_add_ps(acc[k][i]);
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

// Many activation rows (a prompt): the same sums as quantRowsInt8, register-blocked. Each
// 64-value block of kR weight rows is unpacked once into one register per row and serves kI
// activation rows with one vpdpbusd each; the kR x kI accumulators stay in registers over a
// chunk of kManyChunk blocks, whose activations for kManyRowBlock rows stay in L2 and whose
// weight rows stay in L1. Weights enter as stored (unsigned), so the bias part is the
// uncentred one: b * sum(x) + o * s * (sum(x) - sum(rounded x)), for 4 and 8 bits alike.
constexpr int64_t kManyChunk = 32;  // 2048 values
constexpr int64_t kManyRowBlock = 64;

// One 64-value block of a weight row as 64 unsigned bytes, in the order its activations lie:
// 4-bit rows give their 32 low nibbles, then their 32 high ones.
template <int kBits>
inline __m512i blockWeights(const uint8_t* row, int64_t e) {
  if constexpr (kBits == 4) {
    const __m256i bytes = load32(row + e / 2);
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(bytes), bytes, 1);
    return _mm512_and_si512(_mm512_mask_srli_epi16(both, __mmask32(0xFFFF0000u), both, 4), _mm512_set1_epi8(15));
  } else {
    return _mm512_loadu_si512(row + e);
  }
}

// The weight scales of a tile's rows over a chunk, row after row (nb entries each): with one
// scale per block, one float per block; with two (groups of 32 values), each block's lanes'
// scales (see manyRowsInt8).
struct TileScales {
  const float* one;
  const __m512* lanes;
};

template <int kBits, bool kSplit, int kR, int kI>
inline void manyTile(const uint8_t* const* wr, TileScales ts, const Int8Row* x, int64_t e0, int64_t nb,
                     float* y, int64_t ldy, bool first, const TileBias* bias) {
  // One scale per block: the products of weight and activation scales, 16 blocks a step, so
  // that each block's product is one multiply-add with a broadcast operand.
  [[maybe_unused]] float sc[kR][kI][kManyChunk];
  if constexpr (!kSplit)
    for (int64_t b = 0; b < nb; b += 16) {
      const __mmask16 m = nb - b >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (nb - b)) - 1);
      for (int i = 0; i < kI; ++i) {
        const __m512 d = _mm512_maskz_loadu_ps(m, x[i].scale + e0 / kInt8Block + b);
        for (int r = 0; r < kR; ++r)
          _mm512_mask_storeu_ps(sc[r][i] + b, m, _mm512_mul_ps(_mm512_maskz_loadu_ps(m, ts.one + r * nb + b), d));
      }
    }
  __m512 acc[kR][kI];
#pragma GCC unroll 4
  for (int r = 0; r < kR; ++r)
#pragma GCC unroll 4
    for (int i = 0; i < kI; ++i)
      acc[r][i] = first ? _mm512_setzero_ps() : _mm512_zextps128_ps512(_mm_set_ss(y[i * ldy + r]));
  for (int64_t b = 0; b < nb; ++b) {
    const int64_t e = e0 + b * kInt8Block;
    __m512i wv[kR];
#pragma GCC unroll 4
    for (int r = 0; r < kR; ++r) wv[r] = blockWeights<kBits>(wr[r], e);
#pragma GCC unroll 4
    for (int i = 0; i < kI; ++i) {
      const __m512i xv = _mm512_loadu_si512(x[i].q + e);
      [[maybe_unused]] const __m512 d = kSplit ? _mm512_set1_ps(x[i].scale[e / kInt8Block]) : _mm512_setzero_ps();
#pragma GCC unroll 4
      for (int r = 0; r < kR; ++r) {
        const __m512 s = _mm512_cvtepi32_ps(_mm512_dpbusd_epi32(_mm512_setzero_si512(), wv[r], xv));
        if constexpr (kSplit)
          acc[r][i] = _mm512_fmadd_ps(s, _mm512_mul_ps(ts.lanes[r * nb + b], d), acc[r][i]);
        else
          acc[r][i] = _mm512_fmadd_ps(s, _mm512_set1_ps(sc[r][i][b]), acc[r][i]);
      }
    }
  }
  if (bias)
#pragma GCC unroll 4
    for (int i = 0; i < kI; ++i)
      for (int64_t g = 0; g < bias[0].groups; g += 16) {
        const int64_t left = bias[0].groups - g;
        const __mmask16 m = left >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << left) - 1);
        const __m512 gs = _mm512_maskz_loadu_ps(m, x[i].groupSum + g);
        const __m512 ge = _mm512_maskz_loadu_ps(m, x[i].groupError + g);
#pragma GCC unroll 4
        for (int r = 0; r < kR; ++r) {
          acc[r][i] = _mm512_fmadd_ps(_mm512_loadu_ps(bias[r].bias + g), gs, acc[r][i]);
          acc[r][i] = _mm512_fmadd_ps(_mm512_loadu_ps(bias[r].off + g), ge, acc[r][i]);
        }
      }
#pragma GCC unroll 4
  for (int r = 0; r < kR; ++r)
#pragma GCC unroll 4
    for (int i = 0; i < kI; ++i) y[i * ldy + r] = _mm512_reduce_add_ps(acc[r][i]);
}

// kR weight rows against rows [i0, i1) of x, kI at a time and the rest one by one.
template <int kBits, bool kSplit, int kR>
inline void manyRows(const uint8_t* const* wr, TileScales ts, const Int8Row* x, int64_t i0, int64_t i1,
                     int64_t e0, int64_t nb, float* y, int64_t ldy, bool first, const TileBias* bias) {
  constexpr int kI = 4;
  int64_t i = i0;
  for (; i + kI <= i1; i += kI)
    manyTile<kBits, kSplit, kR, kI>(wr, ts, x + i, e0, nb, y + i * ldy, ldy, first, bias);
  for (; i < i1; ++i) manyTile<kBits, kSplit, kR, 1>(wr, ts, x + i, e0, nb, y + i * ldy, ldy, first, bias);
}

template <int kBits, bool kSplit>
void manyRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0, int64_t r1) {
  // Four weight rows of one register each against four activation rows: 16 accumulators.
  constexpr int kR = 4;
  // Per tile row and block, its weight scale; or, where a block spans two groups, the scales
  // of its lanes' values: a block's first 32 values sit in lanes 0-7 for 8 bits, in lanes 0-3
  // and 8-11 for 4 (the nibbles of its first 16 bytes).
  [[maybe_unused]] const __mmask16 secondHalf = kBits == 4 ? __mmask16(0xF0F0) : __mmask16(0xFF00);
  float sw[kR * kManyChunk];
  __m512 sv[kSplit ? kR * kManyChunk : 1];
  const bool folded = forManyRowTiles<kR, kManyChunk, kManyRowBlock, 16>(
      w, m, r0, r1, false,
      [&](int t, int64_t b, int64_t nb, float s0, float s1) {
        if constexpr (kSplit)
          sv[t * nb + b] = _mm512_mask_blend_ps(secondHalf, _mm512_set1_ps(s0), _mm512_set1_ps(s1));
        else
          sw[t * nb + b] = s0;
      },
      [&](const ManyTileAt<kR>& at) {
        if (at.rows == kR) {
          manyRows<kBits, kSplit, kR>(at.wr, TileScales{sw, sv}, x, at.ib, at.ie, at.e0, at.nb, y + at.r, ldy,
                                      at.first, at.bias);
          return;
        }
        // The last few rows of a range one at a time: fewer copies of the tile to compile.
        for (int t = 0; t < at.rows; ++t)
          manyRows<kBits, kSplit, 1>(at.wr + t, TileScales{sw + t * at.nb, kSplit ? sv + t * at.nb : sv}, x, at.ib,
                                     at.ie, at.e0, at.nb, y + at.r + t, ldy, at.first, at.bias ? at.bias + t : nullptr);
      });
  if (folded) return;
  forUnfoldedBias(w, r0, r1, false, [&](int64_t r, int64_t g0, int64_t gn, const float* bf, const float* of) {
    for (int64_t i = 0; i < m; ++i) {
      __m512 bv = _mm512_setzero_ps();
      for (int64_t g = 0; g < gn; g += 16) {
        const __mmask16 mk = gn - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (gn - g)) - 1);
        bv = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mk, bf + g), _mm512_maskz_loadu_ps(mk, x[i].groupSum + g0 + g), bv);
        bv = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(mk, of + g), _mm512_maskz_loadu_ps(mk, x[i].groupError + g0 + g), bv);
      }
      y[i * ldy + r] += _mm512_reduce_add_ps(bv);
    }
  });
}

void quantManyRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                       int64_t r1) {
  // Groups of 32 (or any odd multiple of it) give some blocks two scales.
  const bool split = w.groupSize % kInt8Block != 0;
  if (w.bits == 4)
    split ? manyRowsInt8<4, true>(w, x, m, y, ldy, r0, r1) : manyRowsInt8<4, false>(w, x, m, y, ldy, r0, r1);
  else
    split ? manyRowsInt8<8, true>(w, x, m, y, ldy, r0, r1) : manyRowsInt8<8, false>(w, x, m, y, ldy, r0, r1);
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
    t.quantManyRowsInt8 = quantManyRowsInt8;
    t.quantizeInt8 = quantizeInt8;
    t.geluGate = geluGate;
    t.siluGate = siluGate;
    return t;
  }();
  return &table;
}

}  // namespace qv::ml
