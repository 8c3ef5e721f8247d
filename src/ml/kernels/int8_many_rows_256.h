// The many-row integer product on 256-bit vectors, for the files compiled for AVX2 and for
// AVX-VNNI. Include it only from such a file, after <immintrin.h> and simd_loads.h: as there,
// everything has internal linkage. Isa says whether vpdpbusd is at hand (kVnni) and supplies
// it (dpbusd), so that the VNNI file's copy takes bytes as stored and never centres them.
#pragma once

#include "../kernels.h"

namespace qv::ml {
namespace {

// Many activation rows (a prompt): the same sums as quantRowsInt8, register-blocked. Each
// 64-value block of kR weight rows is unpacked once into registers and serves kI activation
// rows, whose kR x kI accumulators stay in registers over a chunk of kChunkBlocks blocks. The
// chunk's activations for a block of kRowBlock rows stay in L2 and its weight rows in L1.
constexpr int64_t kChunkBlocks = 32;  // 2048 values
constexpr int64_t kRowBlock = 64;

// An int32 sum vector of one block: lanes 0-3 sum the block's first 32 values, lanes 4-7 its
// last 32 (4-bit nibbles come out that way; 8-bit halves are folded into it), matching
// blockScales.
// The bias part of a tile row's outputs, folded in after its last chunk: per group, bias[g]
// times the sum of x, and off[g] times the sum's rounding error (groups padded to a multiple
// of 8 with zeros).
struct TileBias {
  const float* bias;
  const float* off;
  int64_t groups;
};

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
  const int64_t groups = w.cols / w.groupSize, blocks = w.cols / kInt8Block;
  const int64_t rowBytes = w.cols * kBits / 8;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(w.q);
  __m256 sv[kR * kChunkBlocks];  // per tile row and block: the weight scales of its two halves
  // Per tile row: b (or b + o * s for centred 8-bit weights) and o * s per group, padded.
  constexpr int64_t kMaxGroups = 512;
  const bool folded = groups <= kMaxGroups;
  const float o = float(1 << (kBits - 1));
  float bf[kR][kMaxGroups + 8], of[kR][kMaxGroups + 8];
  TileBias tb[kR];
  for (int64_t ib = 0; ib < m; ib += kRowBlock) {
    const int64_t ie = ib + kRowBlock < m ? ib + kRowBlock : m;
    for (int64_t b0 = 0; b0 < blocks; b0 += kChunkBlocks) {
      const int64_t nb = blocks - b0 < kChunkBlocks ? blocks - b0 : kChunkBlocks;
      const int64_t e0 = b0 * kInt8Block;
      for (int64_t r = r0; r < r1; r += kR) {
        const int rows = r1 - r < kR ? int(r1 - r) : kR;
        const uint8_t* wr[kR];
        for (int t = 0; t < kR; ++t) wr[t] = base + (r + (t < rows ? t : 0)) * rowBytes;
        for (int t = 0; t < rows; ++t)
          for (int64_t b = 0; b < nb; ++b) {
            const int64_t e = e0 + b * kInt8Block, g0 = e / w.groupSize, g1 = (e + 32) / w.groupSize;
            const float s0 = scalarLoad(w.scaleType, w.scales, (r + t) * groups + g0);
            const float s1 = g1 == g0 ? s0 : scalarLoad(w.scaleType, w.scales, (r + t) * groups + g1);
            sv[t * nb + b] = _mm256_set_m128(_mm_set1_ps(s1), _mm_set1_ps(s0));
          }
        const bool last = b0 + nb == blocks;
        if (last && folded)
          for (int t = 0; t < rows; ++t) {
            for (int64_t g = 0; g < groups; ++g) {
              const float s = scalarLoad(w.scaleType, w.scales, (r + t) * groups + g);
              const float b = scalarLoad(w.scaleType, w.biases, (r + t) * groups + g);
              bf[t][g] = kCentred8 ? b + o * s : b;
              of[t][g] = o * s;
            }
            for (int64_t g = groups; g < groups + 8; ++g) bf[t][g] = of[t][g] = 0.0f;
            tb[t] = TileBias{bf[t], of[t], groups};
          }
        const TileBias* bias = last && folded ? tb : nullptr;
        if (rows == kR)
          manyRows<Isa, kBits, kSplit, kR, kI>(wr, sv, x, ib, ie, e0, nb, y + r, ldy, b0 == 0, bias);
        else
          manyRows<Isa, kBits, kSplit, 1, kI>(wr, sv, x, ib, ie, e0, nb, y + r, ldy, b0 == 0, bias);
      }
    }
  }
  if (folded) return;
  // Rows too long to fold: the bias part per weight row a chunk of groups at a time. b * sum(x),
  // plus o * s * (sum(x) - sum(rounded x)), or for centred 8-bit weights o * s added to b instead.
  constexpr int64_t kChunk = 64;
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t g0 = 0; g0 < groups; g0 += kChunk) {
      const int64_t gn = groups - g0 < kChunk ? groups - g0 : kChunk;
      for (int64_t g = 0; g < gn; ++g) {
        const float s = scalarLoad(w.scaleType, w.scales, r * groups + g0 + g);
        const float b = scalarLoad(w.scaleType, w.biases, r * groups + g0 + g);
        bf[0][g] = kCentred8 ? b + o * s : b;
        of[0][g] = o * s;
      }
      for (int64_t i = 0; i < m; ++i) {
        const float* gs = x[i].groupSum + g0;
        const float* ge = x[i].groupError + g0;
        __m256 bv = _mm256_setzero_ps();
        int64_t g = 0;
        for (; g + 8 <= gn; g += 8) {
          bv = _mm256_fmadd_ps(_mm256_loadu_ps(bf[0] + g), _mm256_loadu_ps(gs + g), bv);
          if (!kCentred8) bv = _mm256_fmadd_ps(_mm256_loadu_ps(of[0] + g), _mm256_loadu_ps(ge + g), bv);
        }
        float bs = hsum(bv);
        for (; g < gn; ++g) bs += bf[0][g] * gs[g] + (kCentred8 ? 0.0f : of[0][g] * ge[g]);
        y[i * ldy + r] += bs;
      }
    }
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
