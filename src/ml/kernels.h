// Compute kernels. Each hot kernel exists as a plain portable loop and as an AVX2/FMA/F16C
// variant with the same contract; kernels() picks one once, from the CPU the process runs on.
#pragma once

#include <cstdint>

#include "dtype.h"

namespace qv::ml {

// A matrix [rows, cols] in MLX's affine quantized form: row r holds cols values of `bits` bits
// packed little-endian into 32-bit words (element e at stream bit e*bits), and per group of
// `groupSize` consecutive values one scale and one bias: w = scale * q + bias.
struct QuantMatrix {
  int64_t rows = 0;
  int64_t cols = 0;
  int bits = 4;
  int groupSize = 64;
  // rows * cols * bits / 32 words, 2-byte aligned at least: read them with loadWord().
  const uint32_t* q = nullptr;
  DType scaleType = DType::F16;  // F32, F16 or BF16, shared by scales and biases
  const void* scales = nullptr;  // [rows, cols / groupSize]
  const void* biases = nullptr;
};

// Bytes of one row's packed weights, and of one row's scales (as many again for its biases).
int64_t weightRowBytes(const QuantMatrix& w);
int64_t scaleRowBytes(const QuantMatrix& w);

// A plain matrix [rows, cols], row-major, F32, F16 or BF16.
struct DenseMatrix {
  int64_t rows = 0;
  int64_t cols = 0;
  DType type = DType::F32;
  const void* data = nullptr;
};

struct MatrixRef {
  bool quantized = false;
  DenseMatrix dense;
  QuantMatrix quant;
  int64_t rows() const { return quantized ? quant.rows : dense.rows; }
  int64_t cols() const { return quantized ? quant.cols : dense.cols; }
};

// One activation row rounded to 8 bits for integer products with one quantized matrix
// (see int8Supported and quantizeInt8Row): in blocks of 64 values x ~= scale[b] * q[e], with
// q in the order the matrix's packing reads its weights. groupSum holds the exact sum of x
// over each weight group, groupError that sum minus the sum of the rounded values.
//
// The product uses w = s * (v - o) + (b + o * s), o = 2^(bits-1), so that its error against
// the float product is at most sum_e s * |v_e - o| * scale[b(e)] / 2 per output (plus float
// rounding): the bias part is exact.
struct Int8Row {
  const int8_t* q = nullptr;          // cols values
  const float* scale = nullptr;       // cols / kInt8Block
  const float* groupSum = nullptr;    // cols / groupSize
  const float* groupError = nullptr;  // cols / groupSize
};
inline constexpr int64_t kInt8Block = 64;

// Whether a matrix has a form the integer products handle: 4 or 8 bits, groups a multiple of
// 32, rows a multiple of the block.
bool int8Supported(const QuantMatrix& w);
// Fills q (cols), scale, groupSum and groupError (sized as in Int8Row) from x (cols floats).
// Non-finite inputs give non-finite outputs downstream, as the float product would.
void quantizeInt8Row(const QuantMatrix& w, const float* x, int8_t* q, float* scale, float* groupSum,
                     float* groupError);

struct KernelTable {
  const char* name;
  // y[i*ldy + r] = sum_k x[i*ldx + k] * W[r, k] for i < m and r0 <= r < r1.
  void (*quantRows)(const QuantMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy,
                    int64_t r0, int64_t r1);
  void (*denseRows)(const DenseMatrix& w, const float* x, int64_t ldx, int64_t m, float* y, int64_t ldy,
                    int64_t r0, int64_t r1);
  // As quantRows, from m rows of int8 activations; REQUIRES int8Supported(w).
  void (*quantRowsInt8)(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                        int64_t r1);
  // Writes rows [r0, r1) of W as float32, row-major with `cols` columns.
  void (*quantToF32)(const QuantMatrix& w, int64_t r0, int64_t r1, float* out);
  void (*denseToF32)(const DenseMatrix& w, int64_t r0, int64_t r1, float* out);
  float (*dot)(const float* a, const float* b, int64_t n);
  void (*axpy)(float a, const float* x, float* y, int64_t n);  // y += a * x
  // One query's attention against a run of key rows. Query head h reads the key slice
  // (h / group) * d of each row: s[h*lds + j] = scale * dot(q + h*d, k + j*ldk + (h/group)*d)
  // for h < heads, j < n.
  void (*keyScores)(const float* q, int heads, int group, int64_t d, const float* k, int64_t ldk, int64_t n,
                    float scale, float* s, int64_t lds);
  // acc[h*d + t] += sum over j < n of p[h*ldp + j] * v[j*ldv + (h/group)*d + t], for h < heads, t < d.
  void (*weightedValues)(const float* p, int heads, int group, int64_t ldp, const float* v, int64_t ldv, int64_t n,
                         int64_t d, float* acc);
  // y = x / sqrt(mean(x^2) + eps) * w; w of type wType, or none (scale 1). y may alias x.
  void (*rmsNorm)(const float* x, const void* w, DType wType, float eps, float* y, int64_t n);
  // Optional: null means the plain loop (quantizeInt8Row; geluGate and siluGate in ops.h).
  // As quantizeInt8Row; q and scale come out the same, the sums may differ in rounding.
  void (*quantizeInt8)(const QuantMatrix& w, const float* x, int8_t* q, float* scale, float* groupSum,
                       float* groupError) = nullptr;
  // gate[i] = act(gate[i]) * up[i], with tanh-approximated GELU or SiLU, within a few float
  // roundings of the plain formula.
  void (*geluGate)(float* gate, const float* up, int64_t n) = nullptr;
  void (*siluGate)(float* gate, const float* up, int64_t n) = nullptr;
  // As quantRowsInt8, built for many rows of x (a prompt): each tile of weights unpacked once
  // serves a block of rows. The same sums, grouped differently in float.
  void (*quantManyRowsInt8)(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                            int64_t r1) = nullptr;
};

const KernelTable& portableKernels();
const KernelTable* avx2Kernels();  // null when the CPU lacks AVX2, FMA or F16C
// The AVX2 table with integer products on AVX-512 VNNI; null when the CPU lacks it.
const KernelTable* avx512Kernels();
// The AVX2 table with the many-row integer product on AVX-VNNI; null when the CPU lacks it.
const KernelTable* avxVnniKernels();
const KernelTable& kernels();      // the best table for this CPU, chosen once

// Files need not align 32-bit tensors to 4 bytes; words are read without assuming it.
inline uint32_t loadWord(const uint32_t* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// Unpacks element e of row r of a quantized matrix (any supported bit width).
uint32_t quantValue(const QuantMatrix& w, int64_t r, int64_t e);

}  // namespace qv::ml
