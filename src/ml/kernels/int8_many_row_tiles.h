// The loop that the many-row integer products of every vector width share: blocks of
// activation rows, chunks of the k dimension, tiles of kR weight rows, each tile's weight
// scales per block and, after the last chunk, its rows' bias terms. Include it only from a
// kernel file, after simd_loads.h: as there, everything has internal linkage.
#pragma once

#include "../kernels.h"

namespace qv::ml {
namespace {

// A tile row's bias part, added after its last chunk: per group, bias[g] times the sum of x,
// and off[g] times the sum's rounding error; padded with zeros past the last group.
struct TileBias {
  const float* bias;
  const float* off;
  int64_t groups;
};

// Rows with more groups than this leave the bias part to a pass of their own.
constexpr int64_t kMaxFoldedGroups = 512;

// bias[g] and off[g] of weight row r's groups [g0, g0 + n), as TileBias holds them.
inline void groupBiasTerms(const QuantMatrix& w, int64_t r, int64_t g0, int64_t n, bool centred, float* bias,
                           float* off) {
  const int64_t groups = w.cols / w.groupSize;
  const float o = float(1 << (w.bits - 1));
  for (int64_t g = 0; g < n; ++g) {
    const float s = scalarLoad(w.scaleType, w.scales, r * groups + g0 + g);
    const float b = scalarLoad(w.scaleType, w.biases, r * groups + g0 + g);
    bias[g] = centred ? b + o * s : b;
    off[g] = o * s;
  }
}

// For rows too long to fold: fn(r, g0, n, bias, off) adds the bias part of weight row r's
// groups [g0, g0 + n) to its outputs, for every row of the range, a chunk of groups at a time.
template <class Fn>
void forUnfoldedBias(const QuantMatrix& w, int64_t r0, int64_t r1, bool centred, const Fn& fn) {
  constexpr int64_t kChunk = 64;
  const int64_t groups = w.cols / w.groupSize;
  float bias[kChunk], off[kChunk];
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t g0 = 0; g0 < groups; g0 += kChunk) {
      const int64_t n = groups - g0 < kChunk ? groups - g0 : kChunk;
      groupBiasTerms(w, r, g0, n, centred, bias, off);
      fn(r, g0, n, bias, off);
    }
}

// Where a tile runs: weight rows [r, r + rows) (wr[t] their bytes; the rows past `rows`
// repeat the first), activation rows [ib, ie), the chunk's blocks from value e0.
template <int kR>
struct ManyTileAt {
  const uint8_t* wr[kR];
  int64_t r;
  int rows;
  int64_t ib, ie, e0, nb;
  bool first;              // the k dimension's first chunk: start the sums from zero
  const TileBias* bias;    // after its last chunk, when the rows fold their bias part in
};

// scale(t, b, nb, s0, s1) takes the weight scales of tile row t's block b of the chunk's nb
// (of its first and last 32 values), then run(const ManyTileAt<kR>&) multiplies. centred: 8-bit
// weights enter centred, so that o * s joins the bias and no error term is needed. Returns
// whether the tiles folded the bias part in.
template <int kR, int64_t kChunk, int64_t kRowBlock, int kPad, class Scale, class Run>
bool forManyRowTiles(const QuantMatrix& w, int64_t m, int64_t r0, int64_t r1, bool centred, const Scale& scale,
                     const Run& run) {
  const int64_t groups = w.cols / w.groupSize, blocks = w.cols / kInt8Block;
  const int64_t rowBytes = w.cols * w.bits / 8;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(w.q);
  const bool folded = groups <= kMaxFoldedGroups;
  float bf[kR][kMaxFoldedGroups + kPad], of[kR][kMaxFoldedGroups + kPad];
  TileBias tb[kR];
  ManyTileAt<kR> at;
  for (at.ib = 0; at.ib < m; at.ib += kRowBlock) {
    at.ie = at.ib + kRowBlock < m ? at.ib + kRowBlock : m;
    for (int64_t b0 = 0; b0 < blocks; b0 += kChunk) {
      at.nb = blocks - b0 < kChunk ? blocks - b0 : kChunk;
      at.e0 = b0 * kInt8Block;
      at.first = b0 == 0;
      const bool last = b0 + at.nb == blocks;
      for (at.r = r0; at.r < r1; at.r += kR) {
        const int64_t r = at.r;
        at.rows = r1 - r < kR ? int(r1 - r) : kR;
        for (int t = 0; t < kR; ++t) at.wr[t] = base + (r + (t < at.rows ? t : 0)) * rowBytes;
        for (int t = 0; t < at.rows; ++t)
          for (int64_t b = 0; b < at.nb; ++b) {
            const int64_t e = at.e0 + b * kInt8Block, g0 = e / w.groupSize, g1 = (e + 32) / w.groupSize;
            const float s0 = scalarLoad(w.scaleType, w.scales, (r + t) * groups + g0);
            scale(t, b, at.nb, s0, g1 == g0 ? s0 : scalarLoad(w.scaleType, w.scales, (r + t) * groups + g1));
          }
        if (last && folded)
          for (int t = 0; t < at.rows; ++t) {
            groupBiasTerms(w, r + t, 0, groups, centred, bf[t], of[t]);
            for (int64_t g = groups; g < groups + kPad; ++g) bf[t][g] = of[t][g] = 0.0f;
            tb[t] = TileBias{bf[t], of[t], groups};
          }
        at.bias = last && folded ? tb : nullptr;
        run(at);
      }
    }
  }
  return folded;
}

}  // namespace
}  // namespace qv::ml
