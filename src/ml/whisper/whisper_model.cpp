#include "ml/whisper/whisper_model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "ml/ops.h"
#include "ml/vector_math.h"
#include "ml/whisper/whisper_layout.h"

namespace qv::ml::whisper {

namespace {

constexpr float kNormEps = 1e-5f;

MlResult<int> positiveInt(const Value& c, const char* key, int64_t limit) {
  const Value& v = c[key];
  if (!v.isInt() || v.asInt() <= 0 || v.asInt() > limit)
    return mlError("whisper config: \"", key, "\" must be an integer in 1..", limit);
  return int(v.asInt());
}

class Loader {
public:
  explicit Loader(const Weights& w) : m_w(w) {}

  MlStatus vec(const std::string& name, int64_t n, std::vector<float>* out) {
    auto t = m_w.vector(name, n);
    if (!t) return t.error();
    *out = toF32(**t);
    return {};
  }
  // A float tensor of exactly this shape, widened to f32.
  MlStatus tensor(const std::string& name, const std::vector<int64_t>& shape, std::vector<float>* out) {
    const TensorInfo* t = m_w.set().find(name);
    if (!t) return mlError("whisper weights: tensor \"", name, "\" is missing");
    if (!isFloatType(t->dtype) || t->shape != shape) {
      std::string want = "[";
      for (size_t i = 0; i < shape.size(); ++i) want += (i ? ", " : "") + std::to_string(shape[i]);
      return mlError("whisper weights: tensor \"", name, "\" is ", dtypeName(t->dtype), " ", t->shapeText(),
                     ", expected a float ", want, "]");
    }
    *out = toF32(*t);
    return {};
  }
  MlStatus matrix(const std::string& module, int64_t rows, int64_t cols, MatrixRef* out) {
    auto m = m_w.matrix(module, rows, cols);
    if (!m) return m.error();
    *out = *m;
    return {};
  }
private:
  const Weights& m_w;
};

// Where keys and values sit: those of head h at position j start at h * head + j * row.
struct KvLayout {
  int64_t row = 0, head = 0;
};

// Few query rows (a decoder step): each (head, block of keys) task streams its keys and values
// once for every row, and a serial pass merges the blocks' softmax pieces, so that 20 heads
// keep 8 threads busy. Causal: row i sees keys 0..first+i only (nk = first + nq then).
void fewRowAttention(ThreadPool& pool, int heads, int64_t d, const float* q, int64_t nq, const float* k,
                     const float* v, KvLayout kv, int64_t nk, bool causal, int64_t first, float* out,
                     AttentionScratch& scratch, const std::vector<std::vector<float>*>& capture) {
  const int64_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(float(hd));
  // About 8 tasks per thread: the pool hands them out in chunks of a few, and uneven cores
  // (a shared machine) then still finish together. Blocks shorter than 64 keys gain nothing.
  constexpr int64_t kMaxBlocks = 64;
  const int64_t blocks = std::clamp<int64_t>((8 * int64_t(pool.size()) + heads - 1) / heads, 1,
                                             std::clamp<int64_t>(nk / 64, 1, kMaxBlocks));
  const int64_t piece = hd + 2;  // block max, block sum, unnormalised output
  scratch.scores.resize(size_t(nq * heads * nk));
  scratch.pieces.resize(size_t(nq * heads * blocks * piece));
  auto keysOf = [&](int64_t i) { return causal ? first + i + 1 : nk; };
  auto blockRange = [&](int64_t i, int64_t b) {
    const int64_t n = keysOf(i);
    return std::pair(b * n / blocks, (b + 1) * n / blocks);
  };
  const KernelTable& kt = kernels();
  auto tasks = [&](int64_t b0, int64_t b1) {
    for (int64_t t = b0; t < b1; ++t) {
      const int64_t h = t / blocks, b = t % blocks;
      const float* kh = k + h * kv.head;
      const float* vh = v + h * kv.head;
      for (int64_t i = 0; i < nq; ++i) {
        const auto [j0, j1] = blockRange(i, b);
        const float* qv = q + i * d + h * hd;
        float* s = scratch.scores.data() + (i * heads + h) * nk;
        float* p = scratch.pieces.data() + ((i * heads + h) * blocks + b) * piece;
        std::fill(p + 2, p + piece, 0.0f);
        if (j0 >= j1) {
          p[0] = -std::numeric_limits<float>::infinity();
          p[1] = 0.0f;
          continue;
        }
        kt.keyScores(qv, 1, 1, hd, kh + j0 * kv.row, kv.row, j1 - j0, scale, s + j0, nk);
        p[0] = rowMax(s + j0, j1 - j0);
        p[1] = expShiftedSum(s + j0, j1 - j0, p[0]);
        kt.weightedValues(s + j0, 1, 1, nk, vh + j0 * kv.row, kv.row, j1 - j0, hd, p + 2);
      }
    }
  };
  // A short cache (the first steps' self-attention) is less work than waking the pool.
  if (nq * nk * d <= (int64_t(1) << 16))
    tasks(0, heads * blocks);
  else
    pool.parallelFor(heads * blocks, 1, tasks);
  for (int64_t i = 0; i < nq; ++i)
    for (int64_t h = 0; h < heads; ++h) {
      const float* p = scratch.pieces.data() + (i * heads + h) * blocks * piece;
      float mx = -std::numeric_limits<float>::infinity();
      for (int64_t b = 0; b < blocks; ++b)
        if (p[b * piece + 1] > 0.0f) mx = std::max(mx, p[b * piece]);
      float total = 0.0f;
      float wb[kMaxBlocks];  // per block: the factor of its exponentials in the softmax
      for (int64_t b = 0; b < blocks; ++b) {
        wb[b] = p[b * piece + 1] > 0.0f ? std::exp(p[b * piece] - mx) : 0.0f;
        total += wb[b] * p[b * piece + 1];
      }
      float* o = out + i * d + h * hd;
      std::fill(o, o + hd, 0.0f);
      for (int64_t b = 0; b < blocks; ++b) {
        wb[b] /= total;
        if (wb[b] != 0.0f) kt.axpy(wb[b], p + b * piece + 2, o, hd);
      }
      if (auto* c = capture.empty() ? nullptr : capture[size_t(h)]) {
        const float* s = scratch.scores.data() + (i * heads + h) * nk;
        for (int64_t b = 0; b < blocks; ++b) {
          const auto [j0, j1] = blockRange(i, b);
          for (int64_t j = j0; j < j1; ++j) (*c)[size_t(i * nk + j)] = s[j] * wb[b];
        }
      }
    }
}

// Attention of nq queries over nk keys without a mask, rows of width d = heads * headDim.
// Rows of head h's weights are copied to capture[h] ([nq, nk]) when that is non-null.
void fullAttention(ThreadPool& pool, int heads, int64_t d, const float* q, int64_t nq, const float* k,
                   const float* v, KvLayout kv, int64_t nk, float* out, AttentionScratch& scratch,
                   const std::vector<std::vector<float>*>& capture) {
  const int64_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(float(hd));
  auto captureOf = [&](int64_t h) { return capture.empty() ? nullptr : capture[size_t(h)]; };
  for (int h = 0; h < heads; ++h)
    if (auto* c = captureOf(h)) c->resize(size_t(nq * nk));
  if (nq < kGemmMinRows) {
    fewRowAttention(pool, heads, d, q, nq, k, v, kv, nk, false, 0, out, scratch, capture);
    return;
  }
  // Rows r0.. of head h: scores, softmax (by `soft`), capture, weighted values.
  auto block = [&](int64_t h, int64_t r0, int64_t rows, float* sc, const auto& soft) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(nk), int(hd), scale, q + r0 * d + h * hd,
                int(d), k + h * kv.head, int(kv.row), 0.0f, sc, int(nk));
    soft(sc, rows);
    if (auto* c = captureOf(h)) std::copy(sc, sc + rows * nk, c->begin() + r0 * nk);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), int(hd), int(nk), 1.0f, sc, int(nk),
                v + h * kv.head, int(kv.row), 0.0f, out + r0 * d + h * hd, int(d));
  };
  auto softRows = [nk](float* sc, int64_t rows) {
    for (int64_t i = 0; i < rows; ++i) softmax(sc + i * nk, nk);
  };
  if (openblas_get_num_threads() <= 1 && pool.size() > 1) {
    // OpenBLAS runs in the caller: the pool takes (head, block of query rows) tasks.
    const int64_t rowsPerTask = 128, blocks = (nq + rowsPerTask - 1) / rowsPerTask;
    pool.parallelFor(heads * blocks, 1, [&](int64_t b, int64_t e) {
      thread_local std::vector<float> sc;
      sc.resize(size_t(rowsPerTask * nk));
      for (int64_t t = b; t < e; ++t) {
        const int64_t h = t / blocks, r0 = (t % blocks) * rowsPerTask;
        block(h, r0, std::min(rowsPerTask, nq - r0), sc.data(), softRows);
      }
    });
    return;
  }
  // OpenBLAS spreads each product over its own threads: one head at a time.
  scratch.scores.resize(size_t(nq * nk));
  auto softParallel = [&](float* sc, int64_t rows) {
    pool.parallelFor(rows, 8, [&](int64_t b, int64_t e) { softRows(sc + b * nk, e - b); });
  };
  for (int h = 0; h < heads; ++h) block(h, 0, nq, scratch.scores.data(), softParallel);
}

// Rows [n, heads * hd] to head-major [heads][rows][hd] (rows = the destination's row count,
// written from row `at` on), the layout the decoder's attention streams.
void toHeadMajor(ThreadPool& pool, const float* x, int64_t n, int heads, int64_t hd, int64_t rows, int64_t at,
                 float* y) {
  auto copy = [&](int64_t b, int64_t e) {
    for (int64_t h = b; h < e; ++h)
      for (int64_t i = 0; i < n; ++i) std::copy_n(x + i * heads * hd + h * hd, hd, y + (h * rows + at + i) * hd);
  };
  if (n * heads * hd < (int64_t(1) << 16))
    copy(0, heads);  // a decoder step's few rows: waking the pool would cost more
  else
    pool.parallelFor(heads, 1, copy);
}

struct Product {
  const MatrixRef* w = nullptr;
  float* y = nullptr;
  const float* bias = nullptr;
  bool gelu = false;  // y = gelu(x * w^T + bias)
};

// Element-wise work is a visible share of the encoder at these widths: spread it too.
void geluInPlace(ThreadPool& pool, float* v, int64_t n) {
  pool.parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) { geluBiased(v + b, nullptr, e - b); });
}

// Products of one x with several matrices, as linear() computes each. When all of them take
// the few-row kernels (a decoder step) they share one loop over the pool, and each task adds
// the bias and applies the activation to its own outputs: the pool's start and its slowest
// thread are paid once, and no thread works alone afterwards.
void linearGroup(ThreadPool& pool, std::initializer_list<Product> products, const float* x, int64_t m) {
  bool shared = m < kGemmMinRows;
  for (const Product& p : products)
    shared = shared && (p.w->quantized || p.w->dense.type != DType::F32 || m == 1);
  if (!shared) {
    for (const Product& p : products) {
      linear(pool, *p.w, x, m, p.y, p.bias);
      if (p.gelu) geluInPlace(pool, p.y, m * p.w->rows());
    }
    return;
  }
  int64_t total = 0;
  for (const Product& p : products) total += p.w->rows();
  const KernelTable& kt = kernels();
  pool.parallelFor(total, 16, [&](int64_t b, int64_t e) {
    int64_t offset = 0;
    for (const Product& p : products) {
      const MatrixRef& w = *p.w;
      const int64_t n = w.rows(), lo = std::max(b, offset) - offset, hi = std::min(e, offset + n) - offset;
      offset += n;
      if (lo >= hi) continue;
      if (w.quantized)
        kt.quantRows(w.quant, x, w.cols(), m, p.y, n, lo, hi);
      else
        kt.denseRows(w.dense, x, w.cols(), m, p.y, n, lo, hi);
      for (int64_t i = 0; i < m; ++i) {
        float* y = p.y + i * n;
        if (p.gelu)
          geluBiased(y + lo, p.bias ? p.bias + lo : nullptr, hi - lo);
        else if (p.bias)
          for (int64_t r = lo; r < hi; ++r) y[r] += p.bias[r];
      }
    }
  });
}

void layerNormRows(ThreadPool& pool, const float* x, const WhisperNorm& norm, int64_t rows, int64_t n, float* y) {
  pool.parallelFor(rows, 32, [&](int64_t b, int64_t e) { layerNorm(x + b * n, norm, e - b, n, y + b * n); });
}

// x += r, the residual connections.
void addInPlace(ThreadPool& pool, std::vector<float>& x, const std::vector<float>& r) {
  pool.parallelFor(int64_t(x.size()), 1 << 15, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) x[size_t(i)] += r[size_t(i)];
  });
}

// c[m, n] = a[m, k] * b[n, k]^T + beta * c, on the calling thread when OpenBLAS runs there.
void gemmNT(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float beta,
            float* c, int64_t ldc) {
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(m), int(n), int(k), 1.0f, a, int(lda), b, int(ldb), beta, c,
              int(ldc));
}

// Rows per task of a blocked pass: about three tasks per thread, so that cores that run at
// different speeds still finish together, but never so few rows that OpenBLAS's packing of
// the weights outweighs the product.
int64_t blockRows(int64_t rows, int threads) {
  const int64_t r = (rows + 3 * threads - 1) / (3 * int64_t(threads));
  return std::clamp<int64_t>((r + 15) / 16 * 16, 32, 128);
}

// fn(r0, r1) for consecutive blocks of `per` rows covering [0, rows), over the pool.
template <class Fn>
void forBlocks(ThreadPool& pool, int64_t rows, int64_t per, const Fn& fn) {
  const int64_t blocks = (rows + per - 1) / per;
  pool.parallelFor(blocks, 1, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) fn(i * per, std::min(rows, (i + 1) * per));
  });
}

void addRow(float* y, const float* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) y[i] += x[i];
}

// [d, channels, 3] to [d, 3, channels].
void toTapMajor(std::vector<float>& w, int64_t d, int64_t channels) {
  std::vector<float> t(w.size());
  for (int64_t o = 0; o < d; ++o)
    for (int64_t c = 0; c < channels; ++c)
      for (int64_t j = 0; j < 3; ++j) t[size_t((o * 3 + j) * channels + c)] = w[size_t((o * channels + c) * 3 + j)];
  w.swap(t);
}

}  // namespace

void layerNorm(const float* x, const WhisperNorm& norm, int64_t rows, int64_t n, float* y) {
  for (int64_t r = 0; r < rows; ++r) {
    const float* xr = x + r * n;
    float* yr = y + r * n;
    double mean = 0, var = 0;
    for (int64_t i = 0; i < n; ++i) mean += xr[i];
    mean /= double(n);
    for (int64_t i = 0; i < n; ++i) var += (xr[i] - mean) * (xr[i] - mean);
    const float inv = float(1.0 / std::sqrt(var / double(n) + kNormEps));
    for (int64_t i = 0; i < n; ++i)
      yr[i] = (xr[i] - float(mean)) * inv * norm.weight[size_t(i)] + norm.bias[size_t(i)];
  }
}

MlResult<WhisperConfig> WhisperConfig::fromJson(const Value& c) {
  if (!c.isDict()) return mlError("whisper config: not a JSON object");
  WhisperConfig w;
  struct Field { const char* key; int* out; int64_t limit; };
  const Field fields[] = {
      {"d_model", &w.dModel, 16384},
      {"encoder_layers", &w.encoderLayers, 256},
      {"decoder_layers", &w.decoderLayers, 256},
      {"encoder_attention_heads", &w.encoderHeads, 1024},
      {"decoder_attention_heads", &w.decoderHeads, 1024},
      {"encoder_ffn_dim", &w.encoderFfn, 65536},
      {"decoder_ffn_dim", &w.decoderFfn, 65536},
      {"num_mel_bins", &w.mels, 512},
      {"vocab_size", &w.vocab, 1 << 20},
      {"max_source_positions", &w.sourcePositions, 1500},
      {"max_target_positions", &w.targetPositions, 4096},
  };
  for (const auto& f : fields) {
    auto v = positiveInt(c, f.key, f.limit);
    if (!v) return v.error();
    *f.out = *v;
  }
  if (w.dModel % w.encoderHeads || w.dModel % w.decoderHeads)
    return mlError("whisper config: d_model ", w.dModel, " does not split into the attention heads");
  if (w.sourcePositions != 1500)
    return mlError("whisper config: max_source_positions ", w.sourcePositions, " (only 30 s windows, 1500, are supported)");
  const std::string act = c.stringOr("activation_function", "gelu");
  if (act != "gelu") return mlError("whisper config: unsupported activation_function \"", act, "\"");
  return w;
}

MlResult<std::shared_ptr<const WhisperWeights>> WhisperWeights::load(const std::string& folder) {
  auto json = readJsonFile(folder + "/config.json");
  if (!json) return mlError("whisper: ", json.error().message);
  auto cfg = WhisperConfig::fromJson(*json);
  if (!cfg) return cfg.error();
  auto set = WeightSet::openFolder(folder);
  if (!set) return set.error();
  auto quant = QuantConfig::fromConfig(*json);
  if (!quant) return quant.error();
  auto w = std::make_shared<WhisperWeights>();
  w->m_config = *cfg;
  w->m_weights = std::make_unique<Weights>(std::move(*set), std::move(*quant));
  const WhisperConfig& c = w->m_config;
  Loader ld(*w->m_weights);
  auto body = [&]() -> MlStatus {
    for (const WhisperTensor& t : whisperTensors(c, w.get())) {
      if (t.matrix)
        QV_ML_TRY(ld.matrix(t.name.substr(0, t.name.size() - std::string_view(".weight").size()), t.shape[0],
                            t.shape[1], t.matrix));
      else if (t.shape.size() == 1)
        QV_ML_TRY(ld.vec(t.name, t.shape[0], t.values));
      else
        QV_ML_TRY(ld.tensor(t.name, t.shape, t.values));
    }
    return {};
  };
  QV_ML_TRY(body());
  toTapMajor(w->conv1, c.dModel, c.mels);
  toTapMajor(w->conv2, c.dModel, c.dModel);
  return std::shared_ptr<const WhisperWeights>(std::move(w));
}

WhisperSession::WhisperSession(std::shared_ptr<const WhisperWeights> weights, ThreadPool& pool)
    : m_w(std::move(weights)), m_pool(pool) {
  const auto& c = m_w->config();
  const size_t d = size_t(c.dModel);
  m_crossK.assign(size_t(c.decoderLayers), {});
  m_crossV.assign(size_t(c.decoderLayers), {});
  m_selfK.assign(size_t(c.decoderLayers), std::vector<float>(size_t(c.targetPositions) * d));
  m_selfV.assign(size_t(c.decoderLayers), std::vector<float>(size_t(c.targetPositions) * d));
}

bool WhisperSession::blocksApply() const {
  return m_plan != EncoderPlan::Products && openblas_get_num_threads() <= 1;
}

void WhisperSession::encode(std::span<const float> mel) {
  if (blocksApply()) {
    encodeBlocks(mel);
  } else {
    encodeConvolutions(mel, nullptr);
    encodeProducts();
  }
  m_cached = 0;
}

// Both convolutions (kernel 3, padding 1; the second with stride 2) as products with the
// unfolded input, whose row for one output step is three consecutive input rows (the taps)
// of a time-major input with a zero row in front: with tap-major weights, one copy.
void WhisperSession::encodeConvolutions(std::span<const float> mel, const RowsDone& conv2Done) {
  const WhisperWeights& w = *m_w;
  const auto& c = w.config();
  const int64_t d = c.dModel, n = c.sourcePositions, frames = 2 * n, mels = c.mels;
  // The log-mel time-major, between zero rows (a short input reads as zeros).
  m_melRows.resize(size_t((frames + 2) * mels));
  std::fill_n(m_melRows.begin(), mels, 0.0f);
  std::fill_n(m_melRows.end() - mels, mels, 0.0f);
  m_pool.parallelFor(frames, 64, [&](int64_t b, int64_t e) {
    for (int64_t ch = 0; ch < mels; ++ch)
      for (int64_t s = b; s < e; ++s) {
        const size_t at = size_t(ch * frames + s);
        m_melRows[size_t((s + 1) * mels + ch)] = at < mel.size() ? mel[at] : 0.0f;
      }
  });
  const bool blocks = openblas_get_num_threads() <= 1;
  // out[t] = gelu(window(t) * W^T + bias) (+ add[t]), window(t) the 3 rows from in + t * step.
  auto conv = [&](const float* in, int64_t step, int64_t channels, int64_t rows, const std::vector<float>& weight,
                  const std::vector<float>& bias, const float* add, float* out, const RowsDone& done) {
    const int64_t width = 3 * channels;
    auto finish = [&](int64_t r0, int64_t r1) {
      for (int64_t t = r0; t < r1; ++t) {
        geluBiased(out + t * d, bias.data(), d);
        if (add) addRow(out + t * d, add + t * d, d);
      }
    };
    if (blocks) {
      // OpenBLAS in the caller: each task unfolds, multiplies and finishes its own rows.
      forBlocks(m_pool, rows, blockRows(rows, m_pool.size()), [&](int64_t r0, int64_t r1) {
        thread_local std::vector<float> cols;
        cols.resize(size_t((r1 - r0) * width));
        for (int64_t t = r0; t < r1; ++t) std::copy_n(in + t * step, width, cols.data() + (t - r0) * width);
        gemmNT(r1 - r0, d, width, cols.data(), width, weight.data(), width, 0.0f, out + r0 * d, d);
        finish(r0, r1);
        if (done) done(r0, r1);
      });
      return;
    }
    m_cols.resize(size_t(rows * width));
    m_pool.parallelFor(rows, 64, [&](int64_t b, int64_t e) {
      for (int64_t t = b; t < e; ++t) std::copy_n(in + t * step, width, m_cols.data() + t * width);
    });
    gemmNT(rows, d, width, m_cols.data(), width, weight.data(), width, 0.0f, out, d);
    m_pool.parallelFor(rows, 16, [&](int64_t r0, int64_t r1) {
      finish(r0, r1);
      if (done) done(r0, r1);
    });
  };
  // conv1's output, time-major after a zero row: conv2's input.
  m_r.resize(size_t((frames + 1) * d));
  std::fill_n(m_r.begin(), d, 0.0f);
  conv(m_melRows.data(), mels, mels, frames, w.conv1, w.conv1Bias, nullptr, m_r.data() + d, nullptr);
  m_x.resize(size_t(n * d));
  conv(m_r.data(), 2 * d, d, n, w.conv2, w.conv2Bias, w.encoderPositions.data(), m_x.data(), conv2Done);
}

void WhisperSession::encodeBlocks(std::span<const float> mel) {
  const WhisperWeights& w = *m_w;
  const auto& c = w.config();
  const int64_t d = c.dModel, n = c.sourcePositions, ffn = c.encoderFfn, heads = c.encoderHeads, hd = d / heads;
  const int64_t dh = c.decoderHeads, dhd = d / dh, decoderLayers = int64_t(w.decoder.size());
  const int64_t per = blockRows(n, m_pool.size());
  // Widened weights: two slots of a layer's query, key and value stacked as one [3d, d] with
  // their stacked bias, so that the tasks that finish layer l can start layer l + 1; one of
  // its out, fc1 and fc2, widened while layer l's attention runs; the decoder layers'
  // cross-attention keys and values, [d, d] each.
  const int64_t qkvSlot = 3 * d * d + 3 * d, rest = d * d + 2 * d * ffn;
  m_layerWeights.resize(size_t(2 * qkvSlot + rest + 2 * d * d * decoderLayers));
  float* const out = m_layerWeights.data() + 2 * qkvSlot;
  float* const fc1 = out + d * d;
  float* const fc2 = fc1 + ffn * d;
  float* const cross = fc2 + d * ffn;
  auto qkvOf = [&](size_t li) { return m_layerWeights.data() + int64_t(li % 2) * qkvSlot; };
  auto qkvBiasOf = [&](size_t li) { return qkvOf(li) + 3 * d * d; };
  using Part = std::pair<const MatrixRef*, float*>;
  // Matrices to widen for layer li's first products (li = layers: the cross keys and values).
  auto firstParts = [&](size_t li) {
    std::vector<Part> parts;
    if (li < w.encoder.size()) {
      const WhisperLayer& l = w.encoder[li];
      float* qkv = qkvOf(li);
      parts = {{&l.self.q, qkv}, {&l.self.k, qkv + d * d}, {&l.self.v, qkv + 2 * d * d}};
      float* bias = qkvBiasOf(li);
      std::copy_n(l.self.qBias.begin(), d, bias);
      std::fill_n(bias + d, d, 0.0f);
      std::copy_n(l.self.vBias.begin(), d, bias + 2 * d);
    } else {
      for (int64_t i = 0; i < decoderLayers; ++i) {
        parts.push_back({&w.decoder[size_t(i)].cross.k, cross + 2 * i * d * d});
        parts.push_back({&w.decoder[size_t(i)].cross.v, cross + (2 * i + 1) * d * d});
      }
    }
    return parts;
  };
  // Rows [lo, hi) of the parts' rows taken in order.
  auto widenRange = [](const std::vector<Part>& parts, int64_t lo, int64_t hi) {
    int64_t offset = 0;
    for (const auto& [m, out] : parts) {
      const int64_t rows = m->rows(), a = std::max(lo, offset) - offset, b = std::min(hi, offset + rows) - offset;
      offset += rows;
      if (a < b) widenRows(*m, a, b, out + a * m->cols());
    }
  };
  auto rowsOf = [](const std::vector<Part>& parts) {
    int64_t rows = 0;
    for (const auto& p : parts) rows += p.first->rows();
    return rows;
  };
  m_q.resize(size_t(n * 3 * d));  // rows of [q | k | v]
  m_att.resize(size_t(n * d));
  m_encoderOut.resize(size_t(n * d));
  for (int64_t i = 0; i < decoderLayers; ++i) {
    m_crossK[size_t(i)].resize(size_t(n * d));
    m_crossV[size_t(i)].resize(size_t(n * d));
  }
  // Norm and query, key and value products of rows x of layer li.
  auto startLayer = [&](size_t li, const float* x, int64_t r0, int64_t rows) {
    thread_local std::vector<float> r;
    r.resize(size_t(rows * d));
    layerNorm(x, w.encoder[li].selfNorm, rows, d, r.data());
    float* y = m_q.data() + r0 * 3 * d;
    gemmNT(rows, 3 * d, d, r.data(), d, qkvOf(li), d, 0.0f, y, 3 * d);
    for (int64_t i = 0; i < rows; ++i) addRow(y + i * 3 * d, qkvBiasOf(li), 3 * d);
  };
  {
    const auto parts = firstParts(0);
    m_pool.parallelFor(rowsOf(parts), 16, [&](int64_t b, int64_t e) { widenRange(parts, b, e); });
  }
  encodeConvolutions(mel, [&](int64_t r0, int64_t r1) { startLayer(0, m_x.data() + r0 * d, r0, r1 - r0); });

  const float scale = 1.0f / std::sqrt(float(hd));
  constexpr int64_t kQueries = 128;
  const int64_t qBlocks = (n + kQueries - 1) / kQueries, attentionTasks = heads * qBlocks;
  constexpr int64_t kWidenRows = 64;
  for (size_t li = 0; li < w.encoder.size(); ++li) {
    const WhisperLayer& l = w.encoder[li];
    const bool last = li + 1 == w.encoder.size();
    // Attention by (head, block of queries): a block's scores stay in the core's cache
    // between the two products, and its softmax runs on them there. Further tasks of the
    // same loop widen this layer's remaining matrices and the next one's first.
    auto next = firstParts(li + 1);
    next.insert(next.begin(), {{&l.self.out, out}, {&l.fc1, fc1}, {&l.fc2, fc2}});
    const int64_t widenTasks = (rowsOf(next) + kWidenRows - 1) / kWidenRows;
    m_pool.parallelFor(attentionTasks + widenTasks, 1, [&](int64_t b, int64_t e) {
      thread_local std::vector<float> sc;
      for (int64_t task = b; task < e; ++task) {
        if (task >= attentionTasks) {
          const int64_t lo = (task - attentionTasks) * kWidenRows;
          widenRange(next, lo, lo + kWidenRows);
          continue;
        }
        sc.resize(size_t(kQueries * n));
        const int64_t h = task / qBlocks, q0 = (task % qBlocks) * kQueries, rows = std::min(kQueries, n - q0);
        const float* q = m_q.data() + q0 * 3 * d + h * hd;
        const float* k = m_q.data() + d + h * hd;
        const float* v = m_q.data() + 2 * d + h * hd;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(n), int(hd), scale, q, int(3 * d), k,
                    int(3 * d), 0.0f, sc.data(), int(n));
        float inv[kQueries];
        for (int64_t i = 0; i < rows; ++i) {
          float* sr = sc.data() + i * n;
          inv[i] = 1.0f / expShiftedSum(sr, n, rowMax(sr, n));
        }
        float* o = m_att.data() + q0 * d + h * hd;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), int(hd), int(n), 1.0f, sc.data(), int(n), v,
                    int(3 * d), 0.0f, o, int(d));
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < hd; ++j) o[i * d + j] *= inv[i];
      }
    });
    // The rest of the layer, row block by row block: out projection and residual, norm,
    // fc1 with GELU, fc2 and residual; then the next layer's first products, or after the
    // last layer the final norm and the cross-attention keys and values (head-major).
    forBlocks(m_pool, n, per, [&](int64_t r0, int64_t r1) {
      thread_local std::vector<float> r, f;
      const int64_t rows = r1 - r0;
      r.resize(size_t(rows * 2 * d));  // the norm's rows, later the cross keys and values
      f.resize(size_t(rows * ffn));
      float* x = m_x.data() + r0 * d;
      gemmNT(rows, d, d, m_att.data() + r0 * d, d, out, d, 1.0f, x, d);
      for (int64_t i = 0; i < rows; ++i) addRow(x + i * d, l.self.outBias.data(), d);
      layerNorm(x, l.ffnNorm, rows, d, r.data());
      gemmNT(rows, ffn, d, r.data(), d, fc1, d, 0.0f, f.data(), ffn);
      for (int64_t i = 0; i < rows; ++i) geluBiased(f.data() + i * ffn, l.fc1Bias.data(), ffn);
      gemmNT(rows, d, ffn, f.data(), ffn, fc2, ffn, 1.0f, x, d);
      for (int64_t i = 0; i < rows; ++i) addRow(x + i * d, l.fc2Bias.data(), d);
      if (!last) {
        startLayer(li + 1, x, r0, rows);
        return;
      }
      float* enc = m_encoderOut.data() + r0 * d;
      layerNorm(x, w.encoderNorm, rows, d, enc);
      for (int64_t dl = 0; dl < decoderLayers; ++dl) {
        float* kv = r.data();  // [rows, 2d]: keys | values
        gemmNT(rows, 2 * d, d, enc, d, cross + 2 * dl * d * d, d, 0.0f, kv, 2 * d);
        const float* vBias = w.decoder[size_t(dl)].cross.vBias.data();
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t h = 0; h < dh; ++h) {
            const float* kr = kv + i * 2 * d + h * dhd;
            std::copy_n(kr, dhd, m_crossK[size_t(dl)].data() + (h * n + r0 + i) * dhd);
            float* vo = m_crossV[size_t(dl)].data() + (h * n + r0 + i) * dhd;
            for (int64_t j = 0; j < dhd; ++j) vo[j] = kr[d + j] + vBias[h * dhd + j];
          }
      }
    });
  }
}

void WhisperSession::encodeProducts() {
  const WhisperWeights& w = *m_w;
  const auto& c = w.config();
  const int64_t d = c.dModel, n = c.sourcePositions;
  m_r.resize(m_x.size());
  m_q.resize(m_x.size());
  m_k.resize(m_x.size());
  m_v.resize(m_x.size());
  m_att.resize(m_x.size());
  for (const WhisperLayer& l : w.encoder) {
    layerNormRows(m_pool, m_x.data(), l.selfNorm, n, d, m_r.data());
    linear(m_pool, l.self.q, m_r.data(), n, m_q.data(), l.self.qBias.data());
    linear(m_pool, l.self.k, m_r.data(), n, m_k.data());
    linear(m_pool, l.self.v, m_r.data(), n, m_v.data(), l.self.vBias.data());
    fullAttention(m_pool, c.encoderHeads, d, m_q.data(), n, m_k.data(), m_v.data(), {d, d / c.encoderHeads}, n,
                  m_att.data(), m_scratch, {});
    linear(m_pool, l.self.out, m_att.data(), n, m_r.data(), l.self.outBias.data());
    addInPlace(m_pool, m_x, m_r);
    layerNormRows(m_pool, m_x.data(), l.ffnNorm, n, d, m_r.data());
    m_ffn.resize(size_t(n * c.encoderFfn));
    linear(m_pool, l.fc1, m_r.data(), n, m_ffn.data(), l.fc1Bias.data());
    geluInPlace(m_pool, m_ffn.data(), int64_t(m_ffn.size()));
    linear(m_pool, l.fc2, m_ffn.data(), n, m_r.data(), l.fc2Bias.data());
    addInPlace(m_pool, m_x, m_r);
  }
  m_encoderOut.resize(m_x.size());
  layerNormRows(m_pool, m_x.data(), w.encoderNorm, n, d, m_encoderOut.data());
  for (size_t i = 0; i < w.decoder.size(); ++i) {
    const WhisperLayer& l = w.decoder[i];
    m_crossK[i].resize(m_x.size());
    m_crossV[i].resize(m_x.size());
    linear(m_pool, l.cross.k, m_encoderOut.data(), n, m_k.data());
    linear(m_pool, l.cross.v, m_encoderOut.data(), n, m_v.data(), l.cross.vBias.data());
    toHeadMajor(m_pool, m_k.data(), n, c.decoderHeads, d / c.decoderHeads, n, 0, m_crossK[i].data());
    toHeadMajor(m_pool, m_v.data(), n, c.decoderHeads, d / c.decoderHeads, n, 0, m_crossV[i].data());
  }
}

MlStatus WhisperSession::decode(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits,
                                CrossAttentionRecord* record) {
  const WhisperWeights& w = *m_w;
  const auto& c = w.config();
  const int64_t d = c.dModel, m = int64_t(tokens.size()), n = c.sourcePositions;
  if (m == 0 || logitsFrom < 0 || logitsFrom > m) return mlError("whisper: nothing to decode");
  if (m_encoderOut.empty()) return mlError("whisper: decode before encode");
  if (m_cached + m > c.targetPositions)
    return mlError("whisper: ", m_cached + m, " tokens exceed the decoder context of ", c.targetPositions);
  for (int32_t t : tokens)
    if (t < 0 || t >= c.vocab) return mlError("whisper: token id ", t, " outside the vocabulary of ", c.vocab);

  const int64_t first = m_cached;
  m_x.resize(size_t(m * d));
  for (int64_t i = 0; i < m; ++i) {
    float* row = m_x.data() + i * d;
    matrixRow(w.tokenEmbedding, tokens[size_t(i)], row);
    const float* pos = w.decoderPositions.data() + (first + i) * d;
    for (int64_t j = 0; j < d; ++j) row[j] += pos[j];
  }
  m_r.resize(m_x.size());
  m_q.resize(m_x.size());
  m_k.resize(m_x.size());
  m_v.resize(m_x.size());
  m_att.resize(m_x.size());
  m_ffn.resize(size_t(m * c.decoderFfn));
  if (record) record->weights.assign(record->heads.size(), {});
  const int hd = int(d / c.decoderHeads);
  for (size_t li = 0; li < w.decoder.size(); ++li) {
    const WhisperLayer& l = w.decoder[li];
    layerNormRows(m_pool, m_x.data(), l.selfNorm, m, d, m_r.data());
    linearGroup(m_pool,
                {{&l.self.q, m_q.data(), l.self.qBias.data()}, {&l.self.k, m_k.data()},
                 {&l.self.v, m_v.data(), l.self.vBias.data()}},
                m_r.data(), m);
    toHeadMajor(m_pool, m_k.data(), m, c.decoderHeads, hd, c.targetPositions, first, m_selfK[li].data());
    toHeadMajor(m_pool, m_v.data(), m, c.decoderHeads, hd, c.targetPositions, first, m_selfV[li].data());
    fewRowAttention(m_pool, c.decoderHeads, d, m_q.data(), m, m_selfK[li].data(), m_selfV[li].data(),
                    {hd, hd * c.targetPositions}, first + m, true, first, m_att.data(), m_scratch, {});
    linearGroup(m_pool, {{&l.self.out, m_r.data(), l.self.outBias.data()}}, m_att.data(), m);
    addInPlace(m_pool, m_x, m_r);

    layerNormRows(m_pool, m_x.data(), l.crossNorm, m, d, m_r.data());
    linearGroup(m_pool, {{&l.cross.q, m_q.data(), l.cross.qBias.data()}}, m_r.data(), m);
    std::vector<std::vector<float>*> capture;
    if (record) {
      capture.assign(size_t(c.decoderHeads), nullptr);
      for (size_t h = 0; h < record->heads.size(); ++h)
        if (record->heads[h].first == int(li) && record->heads[h].second >= 0 &&
            record->heads[h].second < c.decoderHeads)
          capture[size_t(record->heads[h].second)] = &record->weights[h];
    }
    fullAttention(m_pool, c.decoderHeads, d, m_q.data(), m, m_crossK[li].data(), m_crossV[li].data(),
                  {hd, hd * n}, n, m_att.data(), m_scratch, capture);
    linearGroup(m_pool, {{&l.cross.out, m_r.data(), l.cross.outBias.data()}}, m_att.data(), m);
    addInPlace(m_pool, m_x, m_r);

    layerNormRows(m_pool, m_x.data(), l.ffnNorm, m, d, m_r.data());
    linearGroup(m_pool, {{&l.fc1, m_ffn.data(), l.fc1Bias.data(), true}}, m_r.data(), m);
    linearGroup(m_pool, {{&l.fc2, m_r.data(), l.fc2Bias.data()}}, m_ffn.data(), m);
    addInPlace(m_pool, m_x, m_r);
  }
  m_cached = first + m;
  const int64_t rows = m - logitsFrom;
  layerNormRows(m_pool, m_x.data() + logitsFrom * d, w.decoderNorm, rows, d, m_r.data());
  logits.resize(size_t(rows * c.vocab));
  if (rows > 0) linear(m_pool, w.tokenEmbedding, m_r.data(), rows, logits.data());
  return {};
}

}  // namespace qv::ml::whisper
