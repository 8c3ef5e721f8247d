// The many-row integer product on 256-bit vectors, for the files compiled for AVX2 and for
// AVX-VNNI. Include it only from such a file, after <immintrin.h> and simd_loads.h: as there,
// everything has internal linkage. Isa says whether vpdpbusd is at hand (kVnni) and supplies
// it (dpbusd), so that the VNNI file's copy takes bytes as stored and never centres them.
#pragma once

#include "../kernels.h"
#include "int8_many_row_tiles.h"

namespace qv::ml {
namespace {

// Many activation rows (a prompt): the same sums as quantRowsInt8, register-blocked. Each
// 64-value block of kR weight rows is unpacked once into registers and serves kI activation
// rows, whose kR x kI accumulators stay in registers over a chunk of kChunkBlocks blocks. The
// chunk's activations for a block of kRowBlock rows stay in L2 and its weight rows in L1.
constexpr int64_t kChunkBlocks = 32;  // 2048 values
constexpr int64_t kRowBlock = 64;

inline __m256 loadGroups(const float* p, int64_t g, int64_t groups) {
  if (g + 8 <= groups) return _mm256_loadu_ps(p + g);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_maskload_ps(p + g, _mm256_cmpgt_epi32(_mm256_set1_epi32(int(groups - g)), lane));
}

template <class Isa, int kBits, bool kSplit, int kR, int kI>
inline void manyTile(const uint8_t* const* wr, const __m256* sv, const Int8Row* x, int64_t e0, int64_t nb,
                     float* y, int64_t ldy, bool first, const TileBias* bias) {
  constexpr bool kCentred8 = kBits == 8 && !Isa::kVnni;
  __m256 acc[kR][kI];
  for (int r = 0; r < kR; ++r)
    for (int i = 0; i < kI; ++i)
      acc[r][i] = first ? _mm256_setzero_ps() : _mm256_setr_ps(y[i * ldy + r], 0, 0, 0, 0, 0, 0, 0);
  const __m256i ones = _mm256_set1_epi16(1);
  for (int64_t b = 0; b < nb; ++b) {
    const int64_t e = e0 + b * kInt8Block;
    if constexpr (kBits == 4) {
      const __m256i m4 = _mm256_set1_epi8(15);
      __m256i lo[kR], hi[kR];
      for (int r = 0; r < kR; ++r) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wr[r] + e / 2));
        lo[r] = _mm256_and_si256(bytes, m4);
        hi[r] = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), m4);
      }
      for (int i = 0; i < kI; ++i) {
        const __m256i xl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[i].q + e));
        const __m256i xh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[i].q + e + 32));
        const __m256 d = _mm256_set1_ps(x[i].scale[e / kInt8Block]);
        for (int r = 0; r < kR; ++r) {
          __m256i s;
          if constexpr (Isa::kVnni) {
            s = Isa::dpbusd(Isa::dpbusd(_mm256_setzero_si256(), lo[r], xl), hi[r], xh);
          } else {
            // 4 products of at most 15 * 127 per int16 lane: no saturation.
            s = _mm256_madd_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(lo[r], xl), _mm256_maddubs_epi16(hi[r], xh)),
                                  ones);
          }
          acc[r][i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s), _mm256_mul_ps(sv[r * nb + b], d), acc[r][i]);
        }
      }
    } else {
      // Without VNNI, centred to -128..127: |v| is the unsigned operand and v's sign moves onto
      // x, so that a pair sums to at most 2 * 128 * 127 in int16. VNNI sums four products into
      // int32 at once and takes the bytes as stored.
      __m256i v0[kR], v1[kR];
      [[maybe_unused]] __m256i u0[kR], u1[kR];
      for (int r = 0; r < kR; ++r) {
        v0[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wr[r] + e));
        v1[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wr[r] + e + 32));
        if constexpr (kCentred8) {
          const __m256i c = _mm256_set1_epi8(char(0x80));
          v0[r] = _mm256_xor_si256(v0[r], c);
          v1[r] = _mm256_xor_si256(v1[r], c);
          u0[r] = _mm256_abs_epi8(v0[r]);
          u1[r] = _mm256_abs_epi8(v1[r]);
        }
      }
      for (int i = 0; i < kI; ++i) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[i].q + e));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x[i].q + e + 32));
        const __m256 d = _mm256_set1_ps(x[i].scale[e / kInt8Block]);
        for (int r = 0; r < kR; ++r) {
          __m256i s0, s1;
          if constexpr (kCentred8) {
            s0 = _mm256_madd_epi16(_mm256_maddubs_epi16(u0[r], _mm256_sign_epi8(x0, v0[r])), ones);
            s1 = _mm256_madd_epi16(_mm256_maddubs_epi16(u1[r], _mm256_sign_epi8(x1, v1[r])), ones);
          } else {
            s0 = Isa::dpbusd(_mm256_setzero_si256(), v0[r], x0);
            s1 = Isa::dpbusd(_mm256_setzero_si256(), v1[r], x1);
          }
          // One scale for the whole block: any lanes; two: the halves folded into lanes 0-3 and 4-7.
          const __m256i s = kSplit ? _mm256_add_epi32(_mm256_permute2x128_si256(s0, s1, 0x20),
                                                      _mm256_permute2x128_si256(s0, s1, 0x31))
                                   : _mm256_add_epi32(s0, s1);
          acc[r][i] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(s), _mm256_mul_ps(sv[r * nb + b], d), acc[r][i]);
        }
      }
    }
  }
  if (bias)
    for (int i = 0; i < kI; ++i)
      for (int64_t g = 0; g < bias[0].groups; g += 8) {
        const __m256 gs = loadGroups(x[i].groupSum, g, bias[0].groups);
        const __m256 ge = kCentred8 ? _mm256_setzero_ps() : loadGroups(x[i].groupError, g, bias[0].groups);
        for (int r = 0; r < kR; ++r) {
          acc[r][i] = _mm256_fmadd_ps(_mm256_loadu_ps(bias[r].bias + g), gs, acc[r][i]);
          if (!kCentred8) acc[r][i] = _mm256_fmadd_ps(_mm256_loadu_ps(bias[r].off + g), ge, acc[r][i]);
        }
      }
  for (int r = 0; r < kR; ++r)
    for (int i = 0; i < kI; ++i) y[i * ldy + r] = hsum(acc[r][i]);
}

// kR weight rows against rows [i0, i1) of x, kI at a time and the rest one by one.
template <class Isa, int kBits, bool kSplit, int kR, int kI>
inline void manyRows(const uint8_t* const* wr, const __m256* sv, const Int8Row* x, int64_t i0, int64_t i1,
                     int64_t e0, int64_t nb, float* y, int64_t ldy, bool first, const TileBias* bias) {
  int64_t i = i0;
  for (; i + kI <= i1; i += kI)
    manyTile<Isa, kBits, kSplit, kR, kI>(wr, sv, x + i, e0, nb, y + i * ldy, ldy, first, bias);
  for (; i < i1; ++i) manyTile<Isa, kBits, kSplit, kR, 1>(wr, sv, x + i, e0, nb, y + i * ldy, ldy, first, bias);
}

template <class Isa, int kBits, bool kSplit>
void manyRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0, int64_t r1) {
  // Two weight rows per tile: 4 registers of nibbles against 4 activation rows, or 8 of
  // centred 8-bit values and their magnitudes against 3 (measured fastest on Zen 3).
  constexpr int kR = 2, kI = kBits == 4 ? 4 : 3;
  constexpr bool kCentred8 = kBits == 8 && !Isa::kVnni;
  __m256 sv[kR * kChunkBlocks];  // per tile row and block: the weight scales of its two halves
  const bool folded = forManyRowTiles<kR, kChunkBlocks, kRowBlock, 8>(
      w, m, r0, r1, kCentred8,
      [&](int t, int64_t b, int64_t nb, float s0, float s1) {
        sv[t * nb + b] = _mm256_set_m128(_mm_set1_ps(s1), _mm_set1_ps(s0));
      },
      [&](const ManyTileAt<kR>& at) {
        if (at.rows == kR)
          manyRows<Isa, kBits, kSplit, kR, kI>(at.wr, sv, x, at.ib, at.ie, at.e0, at.nb, y + at.r, ldy, at.first, at.bias);
        else
          manyRows<Isa, kBits, kSplit, 1, kI>(at.wr, sv, x, at.ib, at.ie, at.e0, at.nb, y + at.r, ldy, at.first, at.bias);
      });
  if (folded) return;
  // b * sum(x), plus o * s * (sum(x) - sum(rounded x)), or for centred 8-bit weights o * s
  // added to b instead.
  forUnfoldedBias(w, r0, r1, kCentred8, [&](int64_t r, int64_t g0, int64_t gn, const float* bf, const float* of) {
    for (int64_t i = 0; i < m; ++i) {
      const float* gs = x[i].groupSum + g0;
      const float* ge = x[i].groupError + g0;
      __m256 bv = _mm256_setzero_ps();
      int64_t g = 0;
      for (; g + 8 <= gn; g += 8) {
        bv = _mm256_fmadd_ps(_mm256_loadu_ps(bf + g), _mm256_loadu_ps(gs + g), bv);
        if (!kCentred8) bv = _mm256_fmadd_ps(_mm256_loadu_ps(of + g), _mm256_loadu_ps(ge + g), bv);
      }
      float bs = hsum(bv);
      for (; g < gn; ++g) bs += bf[g] * gs[g] + (kCentred8 ? 0.0f : of[g] * ge[g]);
      y[i * ldy + r] += bs;
    }
  });
}

template <class Isa>
void manyRowProduct(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                    int64_t r1) {
  const bool split = w.groupSize % 64 != 0;
  if (w.bits == 4)
    manyRowsInt8<Isa, 4, false>(w, x, m, y, ldy, r0, r1);  // nibble lanes already follow the halves
  else if (split)
    manyRowsInt8<Isa, 8, true>(w, x, m, y, ldy, r0, r1);
  else
    manyRowsInt8<Isa, 8, false>(w, x, m, y, ldy, r0, r1);
}

}  // namespace
}  // namespace qv::ml
