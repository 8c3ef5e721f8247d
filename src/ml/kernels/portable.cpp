// The plain loops: the reference every faster variant is tested against, and the fallback.
#include <algorithm>
#include <cmath>

#include "../kernels.h"

namespace qv::ml {
namespace {

int64_t wordsPerRow(const QuantMatrix& w) { return w.cols * w.bits / 32; }

void quantToF32(const QuantMatrix& w, int64_t r0, int64_t r1, float* out) {
  const int64_t groups = w.cols / w.groupSize;
  for (int64_t r = r0; r < r1; ++r) {
    float* o = out + (r - r0) * w.cols;
    for (int64_t g = 0; g < groups; ++g) {
      const float s = loadFloat(w.scaleType, w.scales, size_t(r * groups + g));
      const float b = loadFloat(w.scaleType, w.biases, size_t(r * groups + g));
      for (int64_t e = g * w.groupSize; e < (g + 1) * w.groupSize; ++e) o[e] = s * float(quantValue(w, r, e)) + b;
    }
  }
}

void quantRows(const QuantMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy, int64_t r0,
               int64_t r1) {
  const int64_t groups = w.cols / w.groupSize;
  float row[256];
  for (int64_t r = r0; r < r1; ++r) {
    for (int64_t i = 0; i < m; ++i) y[i * ldy + r] = 0.0f;
    for (int64_t g = 0; g < groups; ++g) {
      const float s = loadFloat(w.scaleType, w.scales, size_t(r * groups + g));
      const float b = loadFloat(w.scaleType, w.biases, size_t(r * groups + g));
      for (int64_t e0 = 0; e0 < w.groupSize; e0 += 256) {
        const int64_t len = w.groupSize - e0 < 256 ? w.groupSize - e0 : 256;
        const int64_t base = g * w.groupSize + e0;
        if (w.bits == 4) {
          const uint32_t* q = w.q + r * wordsPerRow(w) + base / 8;
          for (int64_t e = 0; e < len; ++e) row[e] = float((loadWord(q + e / 8) >> (4 * (e % 8))) & 15u);
        } else if (w.bits == 8) {
          const uint32_t* q = w.q + r * wordsPerRow(w) + base / 4;
          for (int64_t e = 0; e < len; ++e) row[e] = float((loadWord(q + e / 4) >> (8 * (e % 4))) & 255u);
        } else {
          for (int64_t e = 0; e < len; ++e) row[e] = float(quantValue(w, r, base + e));
        }
        for (int64_t i = 0; i < m; ++i) {
          const float* xi = x + i * ldx + base;
          float dq = 0.0f, sx = 0.0f;
          for (int64_t e = 0; e < len; ++e) {
            dq += row[e] * xi[e];
            sx += xi[e];
          }
          y[i * ldy + r] += s * dq + b * sx;
        }
      }
    }
  }
}

// Position of element e in an Int8Row's q: 4-bit weights come as bytes holding an even and
// an odd element, read 32 bytes (64 elements) at a time, so each 64-element span keeps its
// even elements first and its odd ones after.
int64_t int8Position(const QuantMatrix& w, int64_t e) {
  if (w.bits != 4) return e;
  const int64_t span = e - e % 64, j = e % 64;
  return span + (j % 2) * 32 + j / 2;
}

void quantRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                   int64_t r1) {
  const int64_t groups = w.cols / w.groupSize;
  const float offset = float(1 << (w.bits - 1));
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t i = 0; i < m; ++i) {
      float acc = 0.0f;
      for (int64_t g = 0; g < groups; ++g) {
        // Integer sums per stretch of the group that shares one activation scale.
        float d = 0.0f;
        for (int64_t b = g * w.groupSize; b < (g + 1) * w.groupSize;) {
          const int64_t end = std::min((g + 1) * w.groupSize, (b / kInt8Block + 1) * kInt8Block);
          int32_t isum = 0;
          for (int64_t e = b; e < end; ++e) isum += int32_t(quantValue(w, r, e)) * x[i].q[int8Position(w, e)];
          d += x[i].scale[b / kInt8Block] * float(isum);
          b = end;
        }
        const float s = loadFloat(w.scaleType, w.scales, size_t(r * groups + g));
        const float bias = loadFloat(w.scaleType, w.biases, size_t(r * groups + g));
        acc += s * d + bias * x[i].groupSum[g] + offset * s * x[i].groupError[g];
      }
      y[i * ldy + r] = acc;
    }
}

void denseRows(const DenseMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy, int64_t r0,
               int64_t r1) {
  for (int64_t r = r0; r < r1; ++r)
    for (int64_t i = 0; i < m; ++i) {
      const float* xi = x + i * ldx;
      float acc = 0.0f;
      for (int64_t k = 0; k < w.cols; ++k) acc += loadFloat(w.type, w.data, size_t(r * w.cols + k)) * xi[k];
      y[i * ldy + r] = acc;
    }
}

void denseToF32(const DenseMatrix& w, int64_t r0, int64_t r1, float* out) {
  for (int64_t i = r0 * w.cols; i < r1 * w.cols; ++i) out[i - r0 * w.cols] = loadFloat(w.type, w.data, size_t(i));
}

float dot(const float* a, const float* b, int64_t n) {
  float acc = 0.0f;
  for (int64_t i = 0; i < n; ++i) acc += a[i] * b[i];
  return acc;
}

void axpy(float a, const float* x, float* y, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

void keyScores(const float* q, int heads, int group, int64_t d, const float* k, int64_t ldk, int64_t n, float scale,
               float* s, int64_t lds) {
  for (int h = 0; h < heads; ++h)
    for (int64_t j = 0; j < n; ++j) s[h * lds + j] = scale * dot(q + h * d, k + j * ldk + h / group * d, d);
}

void weightedValues(const float* p, int heads, int group, int64_t ldp, const float* v, int64_t ldv, int64_t n,
                    int64_t d, float* acc) {
  for (int h = 0; h < heads; ++h)
    for (int64_t j = 0; j < n; ++j) axpy(p[h * ldp + j], v + j * ldv + h / group * d, acc + h * d, d);
}

void rmsNorm(const float* x, const void* w, DType wType, float eps, float* y, int64_t n) {
  double ss = 0.0;
  for (int64_t i = 0; i < n; ++i) ss += double(x[i]) * x[i];
  const float inv = float(1.0 / std::sqrt(ss / double(n) + double(eps)));
  for (int64_t i = 0; i < n; ++i) y[i] = x[i] * inv * (w ? loadFloat(wType, w, size_t(i)) : 1.0f);
}

// The many-row integer product is the few-row loop itself.
constexpr KernelTable kPortable = {"portable", quantRows, denseRows, quantRowsInt8,  quantToF32, denseToF32,
                                   dot,        axpy,      keyScores, weightedValues, rmsNorm,    nullptr,
                                   nullptr,    nullptr,   quantRowsInt8};

}  // namespace

uint32_t quantValue(const QuantMatrix& w, int64_t r, int64_t e) {
  const uint64_t bit = uint64_t(e) * uint64_t(w.bits);
  const uint32_t* row = w.q + r * wordsPerRow(w);
  const uint64_t word = bit / 32, shift = bit % 32;
  uint64_t v = loadWord(row + word) >> shift;
  if (shift + uint64_t(w.bits) > 32) v |= uint64_t(loadWord(row + word + 1)) << (32 - shift);
  return uint32_t(v & ((1u << w.bits) - 1));
}

int64_t weightRowBytes(const QuantMatrix& w) { return w.cols * w.bits / 8; }

int64_t scaleRowBytes(const QuantMatrix& w) { return w.cols / w.groupSize * int64_t(dtypeSize(w.scaleType)); }

bool int8Supported(const QuantMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % 32 == 0 && w.cols % kInt8Block == 0;
}

void quantizeInt8Row(const QuantMatrix& w, const float* x, int8_t* q, float* scale, float* groupSum,
                     float* groupError) {
  for (int64_t b = 0; b < w.cols; b += kInt8Block) {
    float amax = 0.0f;
    for (int64_t e = b; e < b + kInt8Block; ++e) amax = std::max(amax, std::fabs(x[e]));
    // A non-finite block keeps no values and a non-finite scale, so the product is not finite.
    const float d = std::isfinite(amax) ? amax / 127.0f : amax;
    const float inv = std::isfinite(amax) && amax > 0.0f ? 127.0f / amax : 0.0f;
    for (int64_t e = b; e < b + kInt8Block; ++e) {
      const float v = std::nearbyint(x[e] * inv);  // within [-127, 127] unless x[e] is NaN
      q[int8Position(w, e)] = v >= -127.0f && v <= 127.0f ? int8_t(v) : int8_t(0);
    }
    scale[b / kInt8Block] = d;
  }
  for (int64_t g = 0; g < w.cols / w.groupSize; ++g) {
    float sum = 0.0f, rounded = 0.0f;
    for (int64_t e = g * w.groupSize; e < (g + 1) * w.groupSize; ++e) {
      sum += x[e];
      rounded += scale[e / kInt8Block] * float(q[int8Position(w, e)]);
    }
    groupSum[g] = sum;
    groupError[g] = sum - rounded;
  }
}

const KernelTable& portableKernels() { return kPortable; }

}  // namespace qv::ml
