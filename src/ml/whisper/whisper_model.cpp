#include "ml/whisper/whisper_model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "ml/ops.h"
#include "ml/whisper/whisper_layout.h"

namespace qv::ml::whisper {

float geluErf(float x) { return 0.5f * x * (1.0f + std::erf(x * float(1.0 / std::numbers::sqrt2))); }

namespace {

constexpr float kNormEps = 1e-5f;

MlResult<int> positiveInt(const Value& c, const char* key, int64_t limit) {
  const Value& v = c[key];
  if (!v.isInt() || v.asInt() <= 0 || v.asInt() > limit)
    return mlError("whisper config: \"", key, "\" must be an integer in 1..", limit);
  return int(v.asInt());
}

std::vector<float> toF32(const TensorInfo& t) {
  std::vector<float> out(size_t(t.elements()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = loadFloat(t.dtype, t.data, i);
  return out;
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

MatrixRef f32Matrix(const float* data, int64_t rows, int64_t cols) {
  MatrixRef m;
  m.dense = DenseMatrix{rows, cols, DType::F32, data};
  return m;
}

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
        float mx = -std::numeric_limits<float>::infinity(), sum = 0.0f;
        for (int64_t j = j0; j < j1; ++j) mx = std::max(mx, s[j] = kt.dot(qv, kh + j * kv.row, hd) * scale);
        for (int64_t j = j0; j < j1; ++j) sum += s[j] = std::exp(s[j] - mx);
        p[0] = mx;
        p[1] = sum;
        std::fill(p + 2, p + piece, 0.0f);
        for (int64_t j = j0; j < j1; ++j) kt.axpy(s[j], vh + j * kv.row, p + 2, hd);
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
  pool.parallelFor(n, 1 << 14, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) v[i] = geluErf(v[i]);
  });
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
      if (!p.bias && !p.gelu) continue;
      for (int64_t i = 0; i < m; ++i) {
        float* y = p.y + i * n;
        if (p.bias)
          for (int64_t r = lo; r < hi; ++r) y[r] += p.bias[r];
        if (p.gelu)
          for (int64_t r = lo; r < hi; ++r) y[r] = geluErf(y[r]);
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

void WhisperSession::encode(std::span<const float> mel) {
  const WhisperWeights& w = *m_w;
  const auto& c = w.config();
  const int64_t d = c.dModel, n = c.sourcePositions, frames = 2 * n, mels = c.mels;
  // conv1 (kernel 3, padding 1) as a product with the unfolded input: row t holds
  // mel[ch, t - 1 .. t + 1] for every channel, matching the weight's [d, mels, 3] layout.
  m_cols.assign(size_t(frames * mels * 3), 0.0f);
  m_pool.parallelFor(frames, 64, [&](int64_t b, int64_t e) {
    for (int64_t t = b; t < e; ++t)
      for (int64_t ch = 0; ch < mels; ++ch)
        for (int64_t j = 0; j < 3; ++j) {
          const int64_t s = t + j - 1;
          if (s >= 0 && s < frames && size_t(ch * frames + s) < mel.size())
            m_cols[size_t((t * mels + ch) * 3 + j)] = mel[size_t(ch * frames + s)];
        }
  });
  m_r.resize(size_t(frames * d));
  linear(m_pool, f32Matrix(w.conv1.data(), d, mels * 3), m_cols.data(), frames, m_r.data(), w.conv1Bias.data());
  geluInPlace(m_pool, m_r.data(), int64_t(m_r.size()));
  // conv2: stride 2.
  m_cols.assign(size_t(n * d * 3), 0.0f);
  m_pool.parallelFor(n, 16, [&](int64_t b, int64_t e) {
    for (int64_t t = b; t < e; ++t)
      for (int64_t j = 0; j < 3; ++j) {
        const int64_t s = 2 * t + j - 1;
        if (s < 0 || s >= frames) continue;
        for (int64_t ch = 0; ch < d; ++ch) m_cols[size_t((t * d + ch) * 3 + j)] = m_r[size_t(s * d + ch)];
      }
  });
  m_x.resize(size_t(n * d));
  linear(m_pool, f32Matrix(w.conv2.data(), d, d * 3), m_cols.data(), n, m_x.data(), w.conv2Bias.data());
  m_pool.parallelFor(int64_t(m_x.size()), 1 << 14, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) m_x[size_t(i)] = geluErf(m_x[size_t(i)]) + w.encoderPositions[size_t(i)];
  });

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
  m_cached = 0;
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
