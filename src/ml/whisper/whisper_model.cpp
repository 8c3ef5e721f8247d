#include "ml/whisper/whisper_model.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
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

// Attention of nq queries over nk keys without a mask, rows of width d = heads * headDim.
// Rows of head h's weights are copied to capture[h] ([nq, nk]) when that is non-null.
void fullAttention(ThreadPool& pool, int heads, int64_t d, const float* q, int64_t nq, const float* k,
                   const float* v, int64_t nk, float* out, std::vector<float>& scores,
                   const std::vector<std::vector<float>*>& capture) {
  const int64_t hd = d / heads;
  const float scale = 1.0f / std::sqrt(float(hd));
  auto captureOf = [&](int64_t h) { return capture.empty() ? nullptr : capture[size_t(h)]; };
  for (int h = 0; h < heads; ++h)
    if (auto* c = captureOf(h)) c->resize(size_t(nq * nk));
  if (nq < kGemmMinRows) {
    // A decoder step: each (row, head) reads the cached keys and values once, no matrices.
    const KernelTable& kt = kernels();
    pool.parallelFor(nq * heads, 1, [&](int64_t b, int64_t e) {
      thread_local std::vector<float> s;
      s.resize(size_t(nk));
      for (int64_t t = b; t < e; ++t) {
        const int64_t i = t / heads, h = t % heads;
        const float* qv = q + i * d + h * hd;
        for (int64_t j = 0; j < nk; ++j) s[size_t(j)] = kt.dot(qv, k + j * d + h * hd, hd) * scale;
        softmax(s.data(), nk);
        if (auto* c = captureOf(h)) std::copy(s.begin(), s.end(), c->begin() + i * nk);
        float* o = out + i * d + h * hd;
        std::fill(o, o + hd, 0.0f);
        for (int64_t j = 0; j < nk; ++j) kt.axpy(s[size_t(j)], v + j * d + h * hd, o, hd);
      }
    });
    return;
  }
  // Rows r0.. of head h: scores, softmax (by `soft`), capture, weighted values.
  auto block = [&](int64_t h, int64_t r0, int64_t rows, float* sc, const auto& soft) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(rows), int(nk), int(hd), scale, q + r0 * d + h * hd,
                int(d), k + h * hd, int(d), 0.0f, sc, int(nk));
    soft(sc, rows);
    if (auto* c = captureOf(h)) std::copy(sc, sc + rows * nk, c->begin() + r0 * nk);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(rows), int(hd), int(nk), 1.0f, sc, int(nk),
                v + h * hd, int(d), 0.0f, out + r0 * d + h * hd, int(d));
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
  scores.resize(size_t(nq * nk));
  auto softParallel = [&](float* sc, int64_t rows) {
    pool.parallelFor(rows, 8, [&](int64_t b, int64_t e) { softRows(sc + b * nk, e - b); });
  };
  for (int h = 0; h < heads; ++h) block(h, 0, nq, scores.data(), softParallel);
}

// Element-wise work is a visible share of the encoder at these widths: spread it too.
void geluInPlace(ThreadPool& pool, std::vector<float>& v) {
  pool.parallelFor(int64_t(v.size()), 1 << 14, [&](int64_t b, int64_t e) {
    for (int64_t i = b; i < e; ++i) v[size_t(i)] = geluErf(v[size_t(i)]);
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
  geluInPlace(m_pool, m_r);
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
    fullAttention(m_pool, c.encoderHeads, d, m_q.data(), n, m_k.data(), m_v.data(), n, m_att.data(), m_scores, {});
    linear(m_pool, l.self.out, m_att.data(), n, m_r.data(), l.self.outBias.data());
    addInPlace(m_pool, m_x, m_r);
    layerNormRows(m_pool, m_x.data(), l.ffnNorm, n, d, m_r.data());
    m_ffn.resize(size_t(n * c.encoderFfn));
    linear(m_pool, l.fc1, m_r.data(), n, m_ffn.data(), l.fc1Bias.data());
    geluInPlace(m_pool, m_ffn);
    linear(m_pool, l.fc2, m_ffn.data(), n, m_r.data(), l.fc2Bias.data());
    addInPlace(m_pool, m_x, m_r);
  }
  m_encoderOut.resize(m_x.size());
  layerNormRows(m_pool, m_x.data(), w.encoderNorm, n, d, m_encoderOut.data());
  for (size_t i = 0; i < w.decoder.size(); ++i) {
    const WhisperLayer& l = w.decoder[i];
    m_crossK[i].resize(m_x.size());
    m_crossV[i].resize(m_x.size());
    linear(m_pool, l.cross.k, m_encoderOut.data(), n, m_crossK[i].data());
    linear(m_pool, l.cross.v, m_encoderOut.data(), n, m_crossV[i].data(), l.cross.vBias.data());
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
  m_att.resize(m_x.size());
  m_ffn.resize(size_t(m * c.decoderFfn));
  if (record) record->weights.assign(record->heads.size(), {});
  const int hd = int(d / c.decoderHeads);
  for (size_t li = 0; li < w.decoder.size(); ++li) {
    const WhisperLayer& l = w.decoder[li];
    layerNormRows(m_pool, m_x.data(), l.selfNorm, m, d, m_r.data());
    linear(m_pool, l.self.q, m_r.data(), m, m_q.data(), l.self.qBias.data());
    float* kc = m_selfK[li].data() + first * d;
    float* vc = m_selfV[li].data() + first * d;
    linear(m_pool, l.self.k, m_r.data(), m, kc);
    linear(m_pool, l.self.v, m_r.data(), m, vc, l.self.vBias.data());
    AttentionShape s;
    s.heads = c.decoderHeads;
    s.kvHeads = c.decoderHeads;
    s.headDim = hd;
    s.scale = 1.0f / std::sqrt(float(hd));
    attention(m_pool, s, m_q.data(), m, first, m_selfK[li].data(), m_selfV[li].data(), m_att.data());
    linear(m_pool, l.self.out, m_att.data(), m, m_r.data(), l.self.outBias.data());
    addInPlace(m_pool, m_x, m_r);

    layerNormRows(m_pool, m_x.data(), l.crossNorm, m, d, m_r.data());
    linear(m_pool, l.cross.q, m_r.data(), m, m_q.data(), l.cross.qBias.data());
    std::vector<std::vector<float>*> capture;
    if (record) {
      capture.assign(size_t(c.decoderHeads), nullptr);
      for (size_t h = 0; h < record->heads.size(); ++h)
        if (record->heads[h].first == int(li) && record->heads[h].second >= 0 &&
            record->heads[h].second < c.decoderHeads)
          capture[size_t(record->heads[h].second)] = &record->weights[h];
    }
    fullAttention(m_pool, c.decoderHeads, d, m_q.data(), m, m_crossK[li].data(), m_crossV[li].data(), n,
                  m_att.data(), m_scores, capture);
    linear(m_pool, l.cross.out, m_att.data(), m, m_r.data(), l.cross.outBias.data());
    addInPlace(m_pool, m_x, m_r);

    layerNormRows(m_pool, m_x.data(), l.ffnNorm, m, d, m_r.data());
    linear(m_pool, l.fc1, m_r.data(), m, m_ffn.data(), l.fc1Bias.data());
    geluInPlace(m_pool, m_ffn);
    linear(m_pool, l.fc2, m_ffn.data(), m, m_r.data(), l.fc2Bias.data());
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
