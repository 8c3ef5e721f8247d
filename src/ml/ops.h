// Layer-level operations built on the kernels and OpenBLAS.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "kernels.h"
#include "thread_pool.h"

namespace qv::ml {

// Rows of x at or above which a product goes through OpenBLAS (weights widened to float32 in
// panels); below it our own kernels read the weights directly.
constexpr int64_t kGemmMinRows = 16;

// How a product reads its activations. Int8 rounds each row to 8-bit blocks (Int8Row in
// kernels.h) for 4- and 8-bit weights, which multiply in integers, several times faster with
// fewer than kGemmMinRows rows, within Int8Row's error bound; products of more rows do so as
// ManyRows chooses. Other weights stay F32.
enum class Activations { F32, Int8 };

// How products of kGemmMinRows rows or more (a prompt) with 4- and 8-bit weights multiply
// when their activations are Int8: through OpenBLAS on weights widened to float32, or in
// integers (KernelTable::quantManyRowsInt8) on rows rounded as the few-row products round
// them, within the same error bound. Process-wide. Auto, the default, picks what measured
// faster with AVX2 (no VNNI): integers for 4-bit weights; for 8-bit ones, whose integer
// product takes more instructions, integers on a pool of several threads (where the widened
// weights' memory traffic limits OpenBLAS) and OpenBLAS on one.
enum class ManyRows { Auto, Blas, Int8 };
void setManyRowProducts(ManyRows how);
ManyRows manyRowProducts();

// Writes rows [r0, r1) of w as float32, row-major, w.cols() wide.
void widenRows(const MatrixRef& w, int64_t r0, int64_t r1, float* out);

// y[m, w.rows()] = x[m, w.cols()] * W^T (+ bias[w.rows()] when given).
void linear(ThreadPool& pool, const MatrixRef& w, const float* x, int64_t m, float* y, const float* bias = nullptr,
            Activations activations = Activations::F32);

// One of several products of the same x: y = x * w^T (+ bias).
struct LinearOutput {
  const MatrixRef* w = nullptr;
  float* y = nullptr;
  const float* bias = nullptr;
};
// As linear() for each output. Few-row Int8 products of matrices of one form (bits, group
// size, columns) share one rounding of x and one loop over the pool: a layer's query, key and
// value, or its gate and up projections, wait for the pool once instead of once each.
//
// With `done`, fn(output, r0, r1) runs once the m rows of outputs [r0, r1) of that output are
// ready, bias included: in the pool's task that computed them, while they are in its cache,
// for ranges of whole units, when every output's row count is a multiple of `unit` and the
// units keep every thread busy; otherwise on the caller once per output, r0 = 0 and r1 its
// row count. Ranges never overlap.
struct RowsDone {
  int64_t unit = 1;
  std::function<void(size_t output, int64_t r0, int64_t r1)> fn;
};
void linearSet(ThreadPool& pool, std::span<const LinearOutput> outputs, const float* x, int64_t m,
               Activations activations, const RowsDone* done = nullptr);

// m rows of activations rounded to 8 bits for few-row Int8 products with matrices of one
// form (bits, group size, columns; see Int8Row in kernels.h), filled whole or range by range:
// the tasks that compute a row's values can round their ranges while they are in their caches.
class RoundedRows {
public:
  RoundedRows() = default;
  // For m rows of input to products with w; empty() when such products do not read Int8 rows
  // (other weights or activations, or m too large).
  RoundedRows(const MatrixRef& w, int64_t m, Activations activations);
  void reset(const QuantMatrix& form, int64_t m);
  bool empty() const { return m_rows.empty(); }
  // Whether products with w can read these rows.
  bool suits(const MatrixRef& w) const;
  // Column ranges given to round() begin and end on multiples of this (whole blocks and groups).
  int64_t unit() const;
  // Rounds columns [c0, c1) of row i, given as x[0 .. c1-c0). Tasks may round disjoint ranges
  // at once.
  void round(int64_t i, int64_t c0, int64_t c1, const float* x);
  const Int8Row* rows() const { return m_rows.data(); }
  int64_t count() const { return int64_t(m_rows.size()); }

private:
  QuantMatrix m_form;
  std::vector<int8_t> m_q;
  std::vector<float> m_f;
  std::vector<Int8Row> m_rows;
};

// y[x.count(), w.rows()] = x * W^T for rows rounded for w's form (x.suits(w)); with
// kGemmMinRows rows or more, by the many-row kernel.
void linear(ThreadPool& pool, const MatrixRef& w, const RoundedRows& x, float* y);

enum class Gate { Gelu, Silu };
// g = act(x * gate^T) * (x * up^T) for m rows, the gate and up matrices of one shape; u
// receives x * up^T. Few-row Int8 products run in one pool loop whose tasks gate the rows they
// have just computed; otherwise as linearSet followed by geluGate or siluGate. `rounded`, when
// given and not empty, receives g's m rows rounded for the product that reads g next (which
// has gate.rows() columns), by the tasks that gate them where there is one loop.
void gatedLinear(ThreadPool& pool, const MatrixRef& gate, const MatrixRef& up, const float* x, int64_t m, float* g,
                 float* u, Gate act, Activations activations, RoundedRows* rounded = nullptr);

// Tells the pool which weights the product after the next loop reads, for m rows of x
// (ThreadPool::prefetchNext): the matrices of a linearSet one after the other in its row
// space, or with `sameRows` those of a gatedLinear, whose tasks read the same rows of each.
// Call it before the loop after which the workers should fetch them.
// With repeat > 1 the product reads those matrices `repeat` times over, each time the rows
// that follow the previous time's (row slices of larger matrices taken in turn, see
// ThreadPool::prefetchNext).
void prefetchWeights(ThreadPool& pool, int64_t m, std::initializer_list<const MatrixRef*> ws, bool sameRows = false,
                     int64_t repeat = 1);

// Tells OpenBLAS how many threads its own products may use (process-wide). With 1, linear()
// splits its OpenBLAS products over the pool, each thread multiplying its own panel of weight
// rows; with more, OpenBLAS threads each product while the pool only widens weights, and the
// two sets of threads compete for the cores.
void setBlasThreads(int threads);

// Rotate-half rotary embedding of `heads` vectors of width headDim (contiguous) at position
// pos: element j pairs with j + headDim/2 and turns by pos * invFreq[j]; a zero frequency
// leaves a pair of finite values unchanged (partial rotation).
void applyRope(float* x, int heads, int headDim, int64_t pos, const float* invFreq);

// Inverse frequencies base^(-2j/dimBase) for the first `rotated` pairs, zero for the rest of
// the headDim/2 pairs.
std::vector<float> ropeInvFreq(int headDim, double base, int rotatedPairs, int dimBase);

float geluTanh(float x);
float silu(float x);
// gate[i] = act(gate[i]) * up[i]
void geluGate(float* gate, const float* up, int64_t n);
void siluGate(float* gate, const float* up, int64_t n);
// The same, split over the pool when n is large.
void geluGate(ThreadPool& pool, float* gate, const float* up, int64_t n);
void siluGate(ThreadPool& pool, float* gate, const float* up, int64_t n);
void softcap(float* x, int64_t n, float cap);
// The same split over the pool: over a vocabulary of logits it is the largest pass of a token
// outside the products.
void softcap(ThreadPool& pool, float* x, int64_t n, float cap);
void softmax(float* x, int64_t n);

// Causal attention for nq query rows at positions firstPos.. firstPos+nq-1, against keys and
// values at positions 0..firstPos+nq-1 held in k/v (f32, headDim floats a head and
// position). Key-value head g's row r starts at g * kvHeadStride + r * rowStride; zero
// strides mean rows of every head one after the other ([pos][kvHeads][headDim]). Query
// heads map to kv heads in groups (head h reads kv head h / (heads/kvHeads)).
// window > 0 keeps only keys with qpos - kpos < window. ringRows > 0: k/v are a ring and
// position p is in row p % ringRows (see ModelState). out: [nq][heads][headDim].
struct AttentionShape {
  int heads = 1;
  int kvHeads = 1;
  int headDim = 0;
  float scale = 1.0f;
  int64_t window = 0;
  int64_t ringRows = 0;
  int64_t kvHeadStride = 0;  // 0: headDim
  int64_t rowStride = 0;     // 0: kvHeads * headDim
};
void attention(ThreadPool& pool, const AttentionShape& s, const float* q, int64_t nq, int64_t firstPos,
               const float* k, const float* v, float* out);
// One query's attention for the query heads of key-value head kvHead only, on the calling
// thread: q and out are whole rows ([heads][headDim]), of which only that group's heads are
// read and written. A product task that has just finished a group's query, key and value
// heads can attend them at once, with no loop of its own.
void attendKvHead(const AttentionShape& s, const float* q, int64_t qpos, const float* k, const float* v,
                  int64_t kvHead, float* out);

}  // namespace qv::ml
