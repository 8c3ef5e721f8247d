#include "ops.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "vector_math.h"

namespace qv::ml {

void setBlasThreads(int threads) { openblas_set_num_threads(std::max(1, threads)); }

namespace {

std::atomic<ManyRows> g_manyRows{ManyRows::Auto};

}  // namespace

void setManyRowProducts(ManyRows how) { g_manyRows.store(how, std::memory_order_relaxed); }

ManyRows manyRowProducts() { return g_manyRows.load(std::memory_order_relaxed); }

RoundedRows::RoundedRows(const MatrixRef& w, int64_t m, Activations activations) {
  if (activations != Activations::Int8 || m >= kGemmMinRows || !w.quantized || !int8Supported(w.quant)) return;
  reset(w.quant, m);
}

void RoundedRows::reset(const QuantMatrix& w, int64_t m) {
  m_form = w;
  const int64_t k = w.cols, blocks = k / kInt8Block, groups = k / w.groupSize;
  m_q.resize(size_t(m * k));
  m_f.resize(size_t(m * (blocks + 2 * groups)));
  m_rows.resize(size_t(m));
  for (int64_t i = 0; i < m; ++i) {
    float* scale = m_f.data() + i * (blocks + 2 * groups);
    m_rows[size_t(i)] = Int8Row{m_q.data() + i * k, scale, scale + blocks, scale + blocks + groups};
  }
}

int64_t RoundedRows::unit() const { return std::lcm(kInt8Block, int64_t(m_form.groupSize)); }

bool RoundedRows::suits(const MatrixRef& w) const {
  return !empty() && w.quantized && int8Supported(w.quant) && w.quant.bits == m_form.bits &&
         w.quant.groupSize == m_form.groupSize && w.quant.cols == m_form.cols;
}

void RoundedRows::round(int64_t i, int64_t c0, int64_t c1, const float* x) {
  // The rounding of a range is the rounding of a row as wide as the range, whose blocks and
  // groups are the range's own.
  QuantMatrix range = m_form;
  range.cols = c1 - c0;
  const int64_t k = m_form.cols, blocks = k / kInt8Block, groups = k / m_form.groupSize;
  float* scale = m_f.data() + i * (blocks + 2 * groups);
  float* sum = scale + blocks;
  const int64_t g0 = c0 / m_form.groupSize;
  const auto quantize = kernels().quantizeInt8 ? kernels().quantizeInt8 : quantizeInt8Row;
  quantize(range, x, m_q.data() + i * k + c0, scale + c0 / kInt8Block, sum + g0, sum + groups + g0);
}

namespace {

// The m rows of x rounded once for products with matrices of w's form; many rows on the pool.
RoundedRows roundedRows(ThreadPool& pool, const QuantMatrix& w, const float* x, int64_t m) {
  RoundedRows rows;
  rows.reset(w, m);
  if (m < kGemmMinRows) {
    for (int64_t i = 0; i < m; ++i) rows.round(i, 0, w.cols, x + i * w.cols);
  } else {
    pool.parallelFor(m, 4, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) rows.round(i, 0, w.cols, x + i * w.cols);
    });
  }
  return rows;
}

// Whether a few-row Int8 product with w can share the rounding of x made for `first`.
bool sharesRounding(const MatrixRef& w, const QuantMatrix& first) {
  return w.quantized && int8Supported(w.quant) && w.quant.bits == first.bits && w.quant.groupSize == first.groupSize &&
         w.quant.cols == first.cols;
}

// Whether a product of m rows with w reads Int8 rows: few rows always, many rows when the
// integer kernel is chosen for them (see ManyRows).
bool readsInt8(const ThreadPool& pool, const MatrixRef& w, int64_t m, Activations activations) {
  if (activations != Activations::Int8 || !w.quantized || !int8Supported(w.quant)) return false;
  if (m < kGemmMinRows) return true;
  switch (manyRowProducts()) {
    case ManyRows::Blas: return false;
    case ManyRows::Int8: return true;
    case ManyRows::Auto: break;
  }
  return w.quant.bits == 4 || pool.size() > 1;
}

// Weight bytes per chunk of a long product at most (an output head's): the loop's end waits for
// the last chunk a thread took.
constexpr int64_t kMaxChunkBytes = 256 << 10;

// Outputs [r0, r1) of m rows of y, n outputs a row.
void addBias(const float* bias, int64_t m, int64_t n, int64_t r0, int64_t r1, float* y) {
  for (int64_t i = 0; i < m; ++i)
    for (int64_t r = r0; r < r1; ++r) y[i * n + r] += bias[r];
}

// Rows of W per OpenBLAS call when the pool splits a product: enough panels for every thread
// and a widened panel that stays in the core's cache, but wide enough for OpenBLAS's tiles.
int64_t splitPanelRows(int64_t n, int64_t k, int threads) {
  int64_t p = (n + 2 * threads - 1) / (2 * threads);
  p = std::min<int64_t>(p, (int64_t(1) << 19) / std::max<int64_t>(k, 1));
  p = std::clamp<int64_t>(p, 32, 256);
  return (p + 15) / 16 * 16;
}

void linearBlas(ThreadPool& pool, const MatrixRef& w, const float* x, int64_t m, float* y) {
  const int64_t n = w.rows(), k = w.cols();
  const bool f32 = !w.quantized && w.dense.type == DType::F32;
  auto product = [&](const float* wRows, int64_t p0, int64_t p1) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(m), int(p1 - p0), int(k), 1.0f, x, int(k), wRows, int(k),
                0.0f, y + p0, int(n));
  };
  if (openblas_get_num_threads() <= 1) {
    // OpenBLAS runs in the caller: the pool's threads each widen and multiply their own
    // panels, and no second set of threads competes with them for the cores.
    const int64_t panel = splitPanelRows(n, k, pool.size());
    pool.parallelFor(n, panel, [&](int64_t b, int64_t e) {
      thread_local std::vector<float> buf;
      for (int64_t p0 = b; p0 < e; p0 += panel) {
        const int64_t p1 = std::min(e, p0 + panel);
        if (f32) {
          product(static_cast<const float*>(w.dense.data) + p0 * k, p0, p1);
          continue;
        }
        buf.resize(size_t(panel * k));
        widenRows(w, p0, p1, buf.data());
        product(buf.data(), p0, p1);
      }
    });
    return;
  }
  if (f32) {
    product(static_cast<const float*>(w.dense.data), 0, n);
    return;
  }
  // OpenBLAS's own threads multiply; the pool widens a panel of weight rows at a time.
  const int64_t panel = std::max<int64_t>(64, std::min<int64_t>(n, (int64_t(8) << 20) / std::max<int64_t>(k, 1)));
  std::vector<float> buf(size_t(std::min(panel, n) * k));
  for (int64_t p0 = 0; p0 < n; p0 += panel) {
    const int64_t p1 = std::min(n, p0 + panel);
    pool.parallelFor(p1 - p0, 8, [&](int64_t b, int64_t e) { widenRows(w, p0 + b, p0 + e, buf.data() + b * k); });
    product(buf.data(), p0, p1);
  }
}

}  // namespace

void widenRows(const MatrixRef& w, int64_t r0, int64_t r1, float* out) {
  if (w.quantized)
    kernels().quantToF32(w.quant, r0, r1, out);
  else
    kernels().denseToF32(w.dense, r0, r1, out);
}

void linear(ThreadPool& pool, const MatrixRef& w, const float* x, int64_t m, float* y, const float* bias,
            Activations activations) {
  const int64_t n = w.rows(), k = w.cols();
  const KernelTable& kt = kernels();
  if (readsInt8(pool, w, m, activations)) {
    linear(pool, w, roundedRows(pool, w.quant, x, m), y);
  } else if (m >= kGemmMinRows || (!w.quantized && w.dense.type == DType::F32 && m > 1)) {
    linearBlas(pool, w, x, m, y);
  } else {
    pool.parallelFor(n, 16, [&](int64_t b, int64_t e) {
      if (w.quantized)
        kt.quantRows(w.quant, x, k, m, y, n, b, e);
      else
        kt.denseRows(w.dense, x, k, m, y, n, b, e);
    });
  }
  if (bias) addBias(bias, m, n, 0, n, y);
}

void linearSet(ThreadPool& pool, std::span<const LinearOutput> outputs, const float* x, int64_t m,
               Activations activations, const RowsDone* done) {
  if (outputs.empty()) return;
  const QuantMatrix& first = outputs[0].w->quant;
  bool shared = activations == Activations::Int8;
  for (const auto& o : outputs) shared = shared && sharesRounding(*o.w, first);
  if (shared && m >= kGemmMinRows && readsInt8(pool, *outputs[0].w, m, activations)) {
    // Many rows: one rounding for every output, each product a loop of its own.
    const RoundedRows rows = roundedRows(pool, first, x, m);
    for (size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      linear(pool, *o.w, rows, o.y);
      if (o.bias) addBias(o.bias, m, o.w->rows(), 0, o.w->rows(), o.y);
      if (done) done->fn(i, 0, o.w->rows());
    }
    return;
  }
  shared = shared && m < kGemmMinRows;
  if (!shared) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      linear(pool, *o.w, x, m, o.y, o.bias, activations);
      if (done) done->fn(i, 0, o.w->rows());
    }
    return;
  }
  const RoundedRows rows = roundedRows(pool, first, x, m);
  int64_t total = 0;
  for (const auto& o : outputs) total += o.w->quant.rows;
  // The tasks finish whole units themselves, while the rows are in their caches, when there
  // are units enough to keep every thread busy; otherwise they take 16 rows at a time and
  // the caller finishes each output afterwards.
  bool inTasks = done && done->unit > 0 && total / done->unit >= 2 * int64_t(pool.size());
  for (const auto& o : outputs) inTasks = inTasks && o.w->quant.rows % done->unit == 0;
  const int64_t unit = inTasks ? done->unit : 16;
  const int64_t units = (total + unit - 1) / unit;
  const KernelTable& kt = kernels();
  pool.parallelFor(units, 1, [&](int64_t ub, int64_t ue) {
    const int64_t b = ub * unit, e = std::min(total, ue * unit);
    int64_t offset = 0;
    for (size_t i = 0; i < outputs.size(); ++i) {
      const auto& o = outputs[i];
      const QuantMatrix& w = o.w->quant;
      const int64_t lo = std::max(b, offset) - offset, hi = std::min(e, offset + w.rows) - offset;
      offset += w.rows;
      if (lo >= hi) continue;
      kt.quantRowsInt8(w, rows.rows(), m, o.y, w.rows, lo, hi);
      if (o.bias) addBias(o.bias, m, w.rows, lo, hi, o.y);
      if (inTasks) done->fn(i, lo, hi);
    }
  });
  if (done && !inTasks)
    for (size_t i = 0; i < outputs.size(); ++i) done->fn(i, 0, outputs[i].w->quant.rows);
}

void gatedLinear(ThreadPool& pool, const MatrixRef& gate, const MatrixRef& up, const float* x, int64_t m, float* g,
                 float* u, Gate act, Activations activations, RoundedRows* rounded) {
  const int64_t n = gate.rows();
  if (rounded && rounded->empty()) rounded = nullptr;
  const bool shared = activations == Activations::Int8 && m < kGemmMinRows && sharesRounding(gate, gate.quant) &&
                      sharesRounding(up, gate.quant) && up.rows() == n;
  if (!shared) {
    const LinearOutput outputs[] = {{&gate, g}, {&up, u}};
    linearSet(pool, outputs, x, m, activations);
    if (act == Gate::Gelu)
      geluGate(pool, g, u, m * n);
    else
      siluGate(pool, g, u, m * n);
    for (int64_t i = 0; rounded && i < m; ++i) rounded->round(i, 0, n, g + i * n);
    return;
  }
  const RoundedRows rows = roundedRows(pool, gate.quant, x, m);
  const KernelTable& kt = kernels();
  // Each task reads the gate and up rows of one range of outputs and gates them at once, so
  // that no second loop waits for the slowest task; and rounds them for the next product
  // while they are in its cache, its ranges whole blocks of that rounding.
  const int64_t unit = rounded ? rounded->unit() : 1;
  pool.parallelFor(n / unit, std::max<int64_t>(1, 8 / unit), [&](int64_t ub, int64_t ue) {
    const int64_t b = ub * unit, e = ue * unit;
    kt.quantRowsInt8(gate.quant, rows.rows(), m, g, n, b, e);
    kt.quantRowsInt8(up.quant, rows.rows(), m, u, n, b, e);
    for (int64_t i = 0; i < m; ++i) {
      if (act == Gate::Gelu)
        geluGate(g + i * n + b, u + i * n + b, e - b);
      else
        siluGate(g + i * n + b, u + i * n + b, e - b);
      if (rounded) rounded->round(i, b, e, g + i * n + b);
    }
  });
}

void linear(ThreadPool& pool, const MatrixRef& w, const RoundedRows& x, float* y) {
  const QuantMatrix& q = w.quant;
  const KernelTable& kt = kernels();
  const int64_t rowBytes = weightRowBytes(q) + 2 * scaleRowBytes(q);
  if (x.count() >= kGemmMinRows) {
    // Panels of weight rows, four per thread, each multiplied against every row of x.
    const int64_t tasks = 4 * int64_t(pool.size());
    const int64_t panel = std::clamp<int64_t>(((q.rows + tasks - 1) / tasks + 1) & ~int64_t(1), 8, 512);
    pool.parallelFor(q.rows, panel, [&](int64_t b, int64_t e) {
      kt.quantManyRowsInt8(q, x.rows(), x.count(), y, q.rows, b, e);
    }, panel);
    return;
  }
  pool.parallelFor(
      q.rows, 16, [&](int64_t b, int64_t e) { kt.quantRowsInt8(q, x.rows(), x.count(), y, q.rows, b, e); },
      std::max<int64_t>(16, kMaxChunkBytes / rowBytes));
}

void prefetchWeights(ThreadPool& pool, int64_t m, std::initializer_list<const MatrixRef*> ws, bool sameRows,
                     int64_t repeat) {
  // Products of many rows multiply from caches and gain nothing.
  if (m >= kGemmMinRows || pool.size() == 1) return;
  ThreadPool::PrefetchBlock blocks[ThreadPool::kPrefetchBlocks];
  int count = 0, arrays = 0;
  for (const MatrixRef* w : ws) {
    const int needs = w->quantized ? 3 : 1;
    if (count == 0 || !sameRows || arrays + needs > ThreadPool::kPrefetchArrays) {
      if (count == ThreadPool::kPrefetchBlocks) break;
      blocks[count++].rows = w->rows();
      arrays = 0;
    }
    ThreadPool::PrefetchBlock& b = blocks[count - 1];
    auto add = [&](const void* p, int64_t rowBytes) {
      b.data[arrays] = p;
      b.rowBytes[arrays++] = rowBytes;
    };
    if (w->quantized) {
      const QuantMatrix& q = w->quant;
      const int64_t groupBytes = scaleRowBytes(q);
      add(q.q, weightRowBytes(q));
      add(q.scales, groupBytes);
      add(q.biases, groupBytes);
    } else {
      add(w->dense.data, w->dense.cols * int64_t(dtypeSize(w->dense.type)));
    }
  }
  pool.prefetchNext(std::span(blocks, size_t(count)), repeat);
}

std::vector<float> ropeInvFreq(int headDim, double base, int rotatedPairs, int dimBase) {
  std::vector<float> f(size_t(headDim / 2), 0.0f);
  for (int j = 0; j < rotatedPairs && j < headDim / 2; ++j) f[size_t(j)] = float(std::pow(base, -2.0 * j / dimBase));
  return f;
}

namespace {

// One position's cosines and sines for one frequency table. Every layer's query and key at a
// position use the same ones (two tables where layers differ), so a token computes them once
// instead of a few thousand double-precision sincos per layer stack.
struct RopeAngles {
  int64_t pos = -1;
  std::vector<float> freq, cos, sin;
};

const RopeAngles& ropeAngles(int64_t pos, const float* invFreq, int half) {
  thread_local RopeAngles kept[2];
  thread_local int next = 0;
  for (const RopeAngles& r : kept)
    if (r.pos == pos && r.freq.size() == size_t(half) && std::equal(r.freq.begin(), r.freq.end(), invFreq)) return r;
  RopeAngles& r = kept[next];
  next ^= 1;
  r.pos = pos;
  r.freq.assign(invFreq, invFreq + half);
  r.cos.resize(size_t(half));
  r.sin.resize(size_t(half));
  for (int j = 0; j < half; ++j) {
    const double a = double(pos) * double(invFreq[j]);
    r.cos[size_t(j)] = float(std::cos(a));
    r.sin[size_t(j)] = float(std::sin(a));
  }
  return r;
}

}  // namespace

void applyRope(float* x, int heads, int headDim, int64_t pos, const float* invFreq) {
  const int half = headDim / 2;
  const RopeAngles& r = ropeAngles(pos, invFreq, half);
  // Head by head along contiguous pairs, four at a time (the compiler's vector type: plain
  // loops were left scalar). A zero frequency has cosine 1 and sine 0 in the table, which
  // leaves its pair as it is.
  using F4 = float __attribute__((vector_size(16)));
  const float* c = r.cos.data();
  const float* s = r.sin.data();
  auto load = [](const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (int h = 0; h < heads; ++h) {
    float* lo = x + int64_t(h) * headDim;
    float* hi = lo + half;
    int j = 0;
    for (; j + 4 <= half; j += 4) {
      const F4 x0 = load(lo + j), x1 = load(hi + j), cj = load(c + j), sj = load(s + j);
      const F4 a = x0 * cj - x1 * sj, b = x1 * cj + x0 * sj;
      std::memcpy(lo + j, &a, sizeof a);
      std::memcpy(hi + j, &b, sizeof b);
    }
    for (; j < half; ++j) {
      const float x0 = lo[j], x1 = hi[j];
      lo[j] = x0 * c[j] - x1 * s[j];
      hi[j] = x1 * c[j] + x0 * s[j];
    }
  }
}

float geluTanh(float x) {
  constexpr float kC = 0.7978845608028654f;  // sqrt(2/pi)
  return 0.5f * x * (1.0f + std::tanh(kC * (x + 0.044715f * x * x * x)));
}

float silu(float x) { return x / (1.0f + std::exp(-x)); }

void geluGate(float* gate, const float* up, int64_t n) {
  if (const auto f = kernels().geluGate) return f(gate, up, n);
  for (int64_t i = 0; i < n; ++i) gate[i] = geluTanh(gate[i]) * up[i];
}

void siluGate(float* gate, const float* up, int64_t n) {
  if (const auto f = kernels().siluGate) return f(gate, up, n);
  for (int64_t i = 0; i < n; ++i) gate[i] = silu(gate[i]) * up[i];
}

namespace {
// Elements per pool chunk of an elementwise pass: below it the wake-up costs more than it saves.
constexpr int64_t kElementwiseGrain = 4096;
}  // namespace

void geluGate(ThreadPool& pool, float* gate, const float* up, int64_t n) {
  pool.parallelFor(n, kElementwiseGrain, [&](int64_t b, int64_t e) { geluGate(gate + b, up + b, e - b); });
}

void siluGate(ThreadPool& pool, float* gate, const float* up, int64_t n) {
  pool.parallelFor(n, kElementwiseGrain, [&](int64_t b, int64_t e) { siluGate(gate + b, up + b, e - b); });
}

void softcap(float* x, int64_t n, float cap) { softcapValues(x, n, cap); }

void softcap(ThreadPool& pool, float* x, int64_t n, float cap) {
  pool.parallelFor(n, kElementwiseGrain, [&](int64_t b, int64_t e) { softcap(x + b, e - b, cap); });
}

void softmax(float* x, int64_t n) {
  if (n <= 0) return;
  const float inv = 1.0f / expShiftedSum(x, n, rowMax(x, n));
  for (int64_t i = 0; i < n; ++i) x[i] *= inv;
}

namespace {

// Keys per task of one query's attention, at the least: below it the partial results cost
// more to combine than splitting saves.
constexpr int64_t kMinKeysPerTask = 32;

// One new query row. The key range splits into segments on the pool, each segment keeping,
// per head, its maximum score, exponential sum and weighted value sum; the segments then
// combine exactly as one softmax. Rows that hold every head at once are read whole, every
// head of a row together: reading one head's slice of each row would stride through memory
// a page at a time. A cache stored head by head splits by key-value heads first instead, each
// task streaming through its heads' runs of rows. Short contexts, which fit in the caches,
// split the heads further. The kernel's loops serve a whole group of query heads from each
// key row they load; they beat OpenBLAS at these sizes, whose packing of small matrices
// costs more than the product, and allow segments short enough for every thread.
// Query heads [h0, h1) of one query against keys j0 .. j1-1 (positions, j0 < j1): per head h,
// maxOf[h] and sumOf[h] receive the scores' maximum and the sum of their exponentials shifted
// by it, and acc[h*d ..] the values weighted by those exponentials. A head range within one
// group reads its key-value head's rows once for every query head of the range.
void attendSegment(const AttentionShape& s, const float* q, int64_t h0, int64_t h1, int64_t j0, int64_t j1,
                   const float* k, const float* v, float* maxOf, float* sumOf, float* acc) {
  const KernelTable& kt = kernels();
  const int group = s.heads / s.kvHeads;
  const int64_t d = s.headDim, ld = s.rowStride, len = j1 - j0;
  const bool wholeRows = s.kvHeadStride == d;
  thread_local std::vector<float> scores;  // [head][key of the segment]
  scores.resize(size_t(len * s.heads));
  // The segment's rows: one run, or two where a ring wraps inside it.
  const int64_t r0 = s.ringRows > 0 ? j0 % s.ringRows : j0;
  const int64_t firstRun = s.ringRows > 0 ? std::min(len, s.ringRows - r0) : len;
  const struct { int64_t key, row, count; } runs[2] = {{0, r0, firstRun}, {firstRun, 0, len - firstRun}};
  // fn(first head, heads, group, offset of their first key-value head): one call for whole
  // rows, else one per key-value head.
  auto eachKvHead = [&](auto&& fn) {
    if (wholeRows) return fn(h0, h1 - h0, group, h0 / group * d);
    for (int64_t g = h0 / group; g * group < h1; ++g) {
      const int64_t first = std::max<int64_t>(h0, g * group), last = std::min<int64_t>(h1, (g + 1) * group);
      fn(first, last - first, int(last - first), g * s.kvHeadStride);
    }
  };
  for (const auto& run : runs)
    if (run.count > 0)
      eachKvHead([&](int64_t first, int64_t count, int grp, int64_t off) {
        kt.keyScores(q + first * d, int(count), grp, d, k + run.row * ld + off, ld, run.count, s.scale,
                     scores.data() + first * len + run.key, len);
      });
  for (int64_t h = h0; h < h1; ++h) {
    float* sc = scores.data() + h * len;
    maxOf[h] = rowMax(sc, len);
    sumOf[h] = expShiftedSum(sc, len, maxOf[h]);
  }
  std::fill(acc + h0 * d, acc + h1 * d, 0.0f);
  for (const auto& run : runs)
    if (run.count > 0)
      eachKvHead([&](int64_t first, int64_t count, int grp, int64_t off) {
        kt.weightedValues(scores.data() + first * len + run.key, int(count), grp, len, v + run.row * ld + off, ld,
                          run.count, d, acc + first * d);
      });
}

// The first key a query at qpos sees.
int64_t firstKeyOf(const AttentionShape& s, int64_t qpos) {
  return s.window > 0 ? std::max<int64_t>(0, qpos - s.window + 1) : 0;
}

// One new query row. The key range splits into segments on the pool, each segment keeping,
// per head, its maximum score, exponential sum and weighted value sum; the segments then
// combine exactly as one softmax. Rows that hold every head at once are read whole, every
// head of a row together: reading one head's slice of each row would stride through memory
// a page at a time. A cache stored head by head splits by key-value heads first instead, each
// task streaming through its heads' runs of rows. Short contexts, which fit in the caches,
// split the heads further. The kernel's loops serve a whole group of query heads from each
// key row they load; they beat OpenBLAS at these sizes, whose packing of small matrices
// costs more than the product, and allow segments short enough for every thread.
void attendOneQuery(ThreadPool& pool, const AttentionShape& s, const float* q, int64_t qpos, const float* k,
                    const float* v, float* out) {
  const KernelTable& kt = kernels();
  const int group = s.heads / s.kvHeads;
  const int64_t d = s.headDim, H = s.heads;
  const bool wholeRows = s.kvHeadStride == d;
  const int64_t k0 = firstKeyOf(s, qpos);
  const int64_t nk = qpos + 1 - k0;
  const int64_t tasksWanted = 2 * int64_t(pool.size());
  const int64_t firstParts = wholeRows ? 1 : s.kvHeads;
  const int64_t segments = std::clamp<int64_t>(nk / kMinKeysPerTask, 1, (tasksWanted + firstParts - 1) / firstParts);
  const int64_t segLen = (nk + segments - 1) / segments;
  // A part of the heads is whole groups, or a share of one group (the parts of a group read
  // the same rows, which are small here).
  auto splits = [&](int64_t parts) {
    const int64_t per = H / parts;
    return H % parts == 0 && (per % group == 0 || group % per == 0);
  };
  int64_t headParts = firstParts;
  while (headParts < H && segments * headParts < tasksWanted) ++headParts;
  while (!splits(headParts)) --headParts;
  const int64_t headsPerPart = H / headParts;
  // Per (segment, head): the maximum, the sum and the weighted values. The buffers are kept
  // between calls: allocated afresh they would be mapped, zeroed and unmapped for every layer.
  const auto partCount = static_cast<size_t>(segments * H);
  // (Named through references: a thread-local named inside the loop body would be the worker's.)
  thread_local std::vector<float> keptMax, keptSum, keptAcc;
  std::vector<float>& maxOf = keptMax;
  std::vector<float>& sumOf = keptSum;
  std::vector<float>& acc = keptAcc;
  maxOf.assign(partCount, -std::numeric_limits<float>::infinity());
  sumOf.assign(partCount, 0.0f);
  acc.resize(partCount * size_t(d));
  pool.parallelFor(segments * headParts, 1, [&](int64_t b, int64_t e) {
    for (int64_t task = b; task < e; ++task) {
      const int64_t seg = task / headParts, h0 = task % headParts * headsPerPart, h1 = h0 + headsPerPart;
      const int64_t j0 = k0 + seg * segLen, j1 = std::min(k0 + nk, j0 + segLen);
      if (j0 < j1)
        attendSegment(s, q, h0, h1, j0, j1, k, v, maxOf.data() + seg * H, sumOf.data() + seg * H,
                      acc.data() + seg * H * d);
    }
  });
  for (int64_t h = 0; h < H; ++h) {
    float mx = -std::numeric_limits<float>::infinity();
    for (int64_t seg = 0; seg < segments; ++seg) mx = std::max(mx, maxOf[size_t(seg * H + h)]);
    float* o = out + h * d;
    std::fill(o, o + d, 0.0f);
    double total = 0.0;
    for (int64_t seg = 0; seg < segments; ++seg) {
      const size_t part = size_t(seg * H + h);
      if (sumOf[part] == 0.0f) continue;
      const float w = std::exp(maxOf[part] - mx);
      total += double(w) * sumOf[part];
      kt.axpy(w, acc.data() + int64_t(part) * d, o, d);
    }
    const float inv = float(1.0 / total);
    for (int64_t t = 0; t < d; ++t) o[t] *= inv;
  }
}

AttentionShape withStrides(const AttentionShape& shape) {
  AttentionShape s = shape;
  if (s.kvHeadStride == 0) s.kvHeadStride = s.headDim;
  if (s.rowStride == 0) s.rowStride = int64_t(s.kvHeads) * s.headDim;
  return s;
}

}  // namespace

void attendKvHead(const AttentionShape& shape, const float* q, int64_t qpos, const float* k, const float* v,
                  int64_t kvHead, float* out) {
  const AttentionShape s = withStrides(shape);
  const int64_t group = s.heads / s.kvHeads, d = s.headDim;
  const int64_t h0 = kvHead * group, h1 = h0 + group;
  thread_local std::vector<float> maxOf, sumOf;
  maxOf.resize(size_t(s.heads));
  sumOf.resize(size_t(s.heads));
  // The weighted sums go straight into out, then are divided by their exponential sums.
  attendSegment(s, q, h0, h1, firstKeyOf(s, qpos), qpos + 1, k, v, maxOf.data(), sumOf.data(), out);
  for (int64_t h = h0; h < h1; ++h) {
    const float inv = 1.0f / sumOf[size_t(h)];
    for (int64_t t = 0; t < d; ++t) out[h * d + t] *= inv;
  }
}

namespace {

// Query rows per task of a many-query attention: their scores against every key they may see
// stay within a few megabytes.
constexpr int64_t kQueryBlock = 128;

// Many query rows (a prompt chunk) as matrix products per head and block of queries: scores
// Q K^T, the causal (and window) mask and softmax row by row, then P V. The keys a block sees
// must lie in consecutive rows (no ring that wraps inside them); false otherwise.
bool attendManyQueries(ThreadPool& pool, const AttentionShape& s, const float* q, int64_t nq, int64_t firstPos,
                       const float* k, const float* v, float* out) {
  const int group = s.heads / s.kvHeads;
  const int64_t d = s.headDim, ld = s.rowStride, qRow = int64_t(s.heads) * d;
  auto firstKey = [&](int64_t qpos) { return firstKeyOf(s, qpos); };
  const int64_t blocks = (nq + kQueryBlock - 1) / kQueryBlock;
  for (int64_t b = 0; b < blocks; ++b) {
    const int64_t kf = firstKey(firstPos + b * kQueryBlock);
    const int64_t kl = firstPos + std::min(nq, (b + 1) * kQueryBlock) - 1;
    if (s.ringRows > 0 && (kl - kf + 1 > s.ringRows || kf % s.ringRows + (kl - kf + 1) > s.ringRows)) return false;
  }
  pool.parallelFor(int64_t(s.heads) * blocks, 1, [&](int64_t tb, int64_t te) {
    thread_local std::vector<float> scores;
    for (int64_t t = tb; t < te; ++t) {
      const int64_t h = t / blocks, b = t % blocks;
      const int64_t i0 = b * kQueryBlock, mq = std::min(nq, i0 + kQueryBlock) - i0;
      const int64_t kf = firstKey(firstPos + i0), kl = firstPos + i0 + mq - 1, nk = kl - kf + 1;
      const int64_t r0 = s.ringRows > 0 ? kf % s.ringRows : kf;
      const float* kh = k + r0 * ld + (h / group) * s.kvHeadStride;
      const float* vh = v + r0 * ld + (h / group) * s.kvHeadStride;
      scores.resize(size_t(mq * nk));
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(mq), int(nk), int(d), s.scale, q + i0 * qRow + h * d,
                  int(qRow), kh, int(ld), 0.0f, scores.data(), int(nk));
      for (int64_t i = 0; i < mq; ++i) {
        const int64_t qpos = firstPos + i0 + i;
        float* row = scores.data() + i * nk;
        const int64_t lo = firstKey(qpos) - kf, hi = qpos - kf + 1;  // the keys this query sees
        std::fill(row, row + lo, 0.0f);
        softmax(row + lo, hi - lo);
        std::fill(row + hi, row + nk, 0.0f);
      }
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(mq), int(d), int(nk), 1.0f, scores.data(), int(nk),
                  vh, int(ld), 0.0f, out + i0 * qRow + h * d, int(qRow));
    }
  });
  return true;
}

}  // namespace

void attention(ThreadPool& pool, const AttentionShape& shape, const float* q, int64_t nq, int64_t firstPos,
               const float* k, const float* v, float* out) {
  const AttentionShape s = withStrides(shape);
  if (nq == 1) return attendOneQuery(pool, s, q, firstPos, k, v, out);
  // OpenBLAS on its own threads would compete with the pool's (see linearBlas).
  if (nq >= kGemmMinRows && openblas_get_num_threads() <= 1 && attendManyQueries(pool, s, q, nq, firstPos, k, v, out))
    return;
  const KernelTable& kt = kernels();
  const int group = s.heads / s.kvHeads;
  const int64_t qRow = int64_t(s.heads) * s.headDim;
  pool.parallelFor(nq * s.heads, 1, [&](int64_t b, int64_t e) {
    std::vector<float> scores;
    for (int64_t t = b; t < e; ++t) {
      const int64_t i = t / s.heads;
      const int h = int(t % s.heads);
      const int64_t qpos = firstPos + i;
      const int64_t k0 = firstKeyOf(s, qpos);
      const int64_t nk = qpos + 1 - k0;
      const float* qv = q + i * qRow + int64_t(h) * s.headDim;
      const int64_t kvOff = int64_t(h / group) * s.kvHeadStride;
      auto row = [&](int64_t p) { return (s.ringRows > 0 ? p % s.ringRows : p) * s.rowStride + kvOff; };
      scores.resize(size_t(nk));
      for (int64_t j = 0; j < nk; ++j) scores[size_t(j)] = kt.dot(qv, k + row(k0 + j), s.headDim) * s.scale;
      softmax(scores.data(), nk);
      float* o = out + i * qRow + int64_t(h) * s.headDim;
      std::fill(o, o + s.headDim, 0.0f);
      for (int64_t j = 0; j < nk; ++j) kt.axpy(scores[size_t(j)], v + row(k0 + j), o, s.headDim);
    }
  });
}

}  // namespace qv::ml
