// Llama-style decoders: Llama and Qwen3 (which adds per-head RMS norms on queries and keys).
#include <atomic>
#include <cmath>

#include "../ops.h"
#include "../text_model.h"
#include "model_util.h"

namespace qv::ml {
namespace {

struct Layer {
  const TensorInfo* inputNorm;
  const TensorInfo* postNorm;
  MatrixRef q, k, v, o, gate, up, down;
  const TensorInfo* qNorm = nullptr;
  const TensorInfo* kNorm = nullptr;
  std::vector<float> qBias, kBias, vBias;  // float32, read once at load; empty: none
  // Per key-value head g: its query heads' rows of q, then its rows of k and of v.
  std::vector<MatrixRef> byGroup;
};

// A new token attends inside the query, key and value products while one key-value head's
// keys and values take no more than this: then a group's attention is short enough for the
// task that finished the group's heads, and a loop of its own would cost more in waiting
// than splitting the keys over the threads saves.
constexpr int64_t kAttendInProductsBytes = 256 << 10;

class LlamaFamily final : public TextModel {
public:
  LlamaFamily(Weights w, ThreadPool& pool) : m_weights(std::move(w)), m_pool(pool) {}

  MlStatus init(const Value& c, const ProgressFn& progress);
  std::unique_ptr<ModelState> newState() const override {
    return std::make_unique<ModelState>(
        std::vector<ModelState::Slot>(m_layers.size(), ModelState::Slot{m_kvHeads, m_headDim, 0}));
  }
  MlStatus forward(ModelState& state, std::span<const int32_t> tokens, float* logits, float* hidden,
                   const CancelFn& cancel) const override;

private:
  Weights m_weights;
  ThreadPool& m_pool;
  bool m_qkNorm = false;
  int64_t m_hidden = 0, m_heads = 0, m_kvHeads = 0, m_headDim = 0, m_inter = 0, m_vocab = 0;
  float m_eps = 1e-6f;
  std::vector<float> m_invFreq;
  MatrixRef m_embed, m_head;
  const TensorInfo* m_norm = nullptr;
  std::vector<Layer> m_layers;
};

MlStatus LlamaFamily::init(const Value& c, const ProgressFn& progress) {
  m_info.modelType = c.stringOr("model_type", "");
  m_qkNorm = m_info.modelType == "qwen3";
  auto get = [&](const char* key, int64_t max, int64_t def = 0) { return configInt(c, key, max, def); };
  auto hidden = get("hidden_size", 1 << 16);
  auto layers = get("num_hidden_layers", 1024);
  auto heads = get("num_attention_heads", 1024);
  auto inter = get("intermediate_size", 1 << 20);
  auto vocab = get("vocab_size", 1 << 24);
  for (auto* r : {&hidden, &layers, &heads, &inter, &vocab})
    if (!*r) return r->error();
  m_hidden = *hidden, m_heads = *heads, m_inter = *inter, m_vocab = *vocab;
  auto kv = get("num_key_value_heads", 1024, m_heads);
  if (!kv) return kv.error();
  m_kvHeads = *kv;
  auto hd = get("head_dim", 1 << 12, m_hidden / m_heads);
  if (!hd) return hd.error();
  m_headDim = *hd;
  if (m_heads % m_kvHeads != 0) return mlError("config.json: num_attention_heads is not a multiple of num_key_value_heads");
  if (m_headDim % 2 != 0) return mlError("config.json: head_dim must be even");
  m_eps = float(c.numberOr("rms_norm_eps", 1e-6));
  const Value& scaling = c["rope_scaling"];
  if (scaling.isDict() && scaling.stringOr("rope_type", scaling.stringOr("type", "default")) != "default")
    return mlError("config.json: rope_scaling \"", scaling.stringOr("rope_type", scaling.stringOr("type", "")),
                   "\" is not supported");
  const double theta = c.numberOr("rope_theta", 10000.0);
  if (!(theta > 1.0)) return mlError("config.json: rope_theta must be above 1");
  m_invFreq = ropeInvFreq(int(m_headDim), theta, int(m_headDim / 2), int(m_headDim));
  m_info.vocabSize = m_vocab;
  m_info.hiddenSize = m_hidden;
  m_info.maxPositions = c.intOr("max_position_embeddings", 32768);
  appendTokenIds(c["eos_token_id"], m_info.eosTokenIds);
  if (c["bos_token_id"].isInt()) m_info.bosTokenId = int32_t(c["bos_token_id"].asInt());

  auto prefix = findPrefix(m_weights, {"model.", ""}, "embed_tokens.weight");
  if (!prefix) return prefix.error();
  const std::string& p = *prefix;
  auto embed = m_weights.matrix(p + "embed_tokens", m_vocab, m_hidden);
  if (!embed) return embed.error();
  m_embed = *embed;
  if (c.boolOr("tie_word_embeddings", false) || !m_weights.has("lm_head.weight")) {
    m_head = m_embed;
  } else {
    auto head = m_weights.matrix("lm_head", m_vocab, m_hidden);
    if (!head) return head.error();
    m_head = *head;
  }
  auto norm = m_weights.vector(p + "norm.weight", m_hidden);
  if (!norm) return norm.error();
  m_norm = *norm;
  const int64_t qDim = m_heads * m_headDim, kvDim = m_kvHeads * m_headDim;
  for (int64_t i = 0; i < *layers; ++i) {
    const std::string lp = p + "layers." + std::to_string(i) + ".";
    Layer L{};
    struct M { MatrixRef* dst; const char* name; int64_t rows, cols; };
    const M mats[] = {{&L.q, "self_attn.q_proj", qDim, m_hidden},   {&L.k, "self_attn.k_proj", kvDim, m_hidden},
                      {&L.v, "self_attn.v_proj", kvDim, m_hidden},  {&L.o, "self_attn.o_proj", m_hidden, qDim},
                      {&L.gate, "mlp.gate_proj", m_inter, m_hidden}, {&L.up, "mlp.up_proj", m_inter, m_hidden},
                      {&L.down, "mlp.down_proj", m_hidden, m_inter}};
    for (const auto& m : mats) {
      auto r = m_weights.matrix(lp + m.name, m.rows, m.cols);
      if (!r) return r.error();
      *m.dst = *r;
    }
    const TensorInfo *qBias = nullptr, *kBias = nullptr, *vBias = nullptr;
    struct V { const TensorInfo** dst; std::string name; int64_t n; bool optional; };
    const V vecs[] = {{&L.inputNorm, "input_layernorm.weight", m_hidden, false},
                      {&L.postNorm, "post_attention_layernorm.weight", m_hidden, false},
                      {&L.qNorm, "self_attn.q_norm.weight", m_headDim, !m_qkNorm},
                      {&L.kNorm, "self_attn.k_norm.weight", m_headDim, !m_qkNorm},
                      {&qBias, "self_attn.q_proj.bias", qDim, true},
                      {&kBias, "self_attn.k_proj.bias", kvDim, true},
                      {&vBias, "self_attn.v_proj.bias", kvDim, true}};
    for (const auto& v : vecs) {
      if (v.optional && !m_weights.has(lp + v.name)) continue;
      auto r = m_weights.vector(lp + v.name, v.n);
      if (!r) return r.error();
      *v.dst = *r;
    }
    // Widened here, not on every token.
    for (auto [from, to] : {std::pair{qBias, &L.qBias}, {kBias, &L.kBias}, {vBias, &L.vBias}})
      if (from) *to = toF32(*from);
    const int64_t groupRows = m_heads / m_kvHeads * m_headDim;
    for (int64_t kv = 0; kv < m_kvHeads; ++kv) {
      L.byGroup.push_back(matrixRows(L.q, kv * groupRows, (kv + 1) * groupRows));
      L.byGroup.push_back(matrixRows(L.k, kv * m_headDim, (kv + 1) * m_headDim));
      L.byGroup.push_back(matrixRows(L.v, kv * m_headDim, (kv + 1) * m_headDim));
    }
    m_layers.push_back(std::move(L));
    if (progress) progress(0.1 + 0.85 * double(i + 1) / double(*layers));
  }
  m_info.weightBytes = m_weights.set().totalBytes();
  return {};
}

MlStatus LlamaFamily::forward(ModelState& state, std::span<const int32_t> tokens, float* logits, float* hiddenOut,
                              const CancelFn& cancel) const {
  const int64_t n = int64_t(tokens.size());
  if (n == 0) return mlError("forward: no tokens");
  for (int32_t t : tokens)
    if (t < 0 || t >= m_vocab) return mlError("forward: token id ", t, " is outside the vocabulary of ", m_vocab);
  const int64_t pos0 = state.length();
  if (m_info.maxPositions > 0 && pos0 + n > m_info.maxPositions)
    return mlError("forward: ", pos0 + n, " positions exceed the model's context of ", m_info.maxPositions);
  const KernelTable& kt = kernels();
  const int64_t H = m_hidden, qDim = m_heads * m_headDim, kvDim = m_kvHeads * m_headDim;
  std::vector<float> x(size_t(n * H)), a(size_t(n * H)), q(size_t(n * qDim)), attn(size_t(n * qDim));
  std::vector<float> g(size_t(n * m_inter)), u(size_t(n * m_inter)), tmp(size_t(n * H));
  std::vector<float> kNew(size_t(n * kvDim)), vNew(size_t(n * kvDim));
  for (int64_t i = 0; i < n; ++i) matrixRow(m_embed, tokens[size_t(i)], x.data() + i * H);
  state.reserve(pos0 + n);
  AttentionShape shape{int(m_heads), int(m_kvHeads), int(m_headDim), float(1.0 / std::sqrt(double(m_headDim)))};
  // One new token with a short context attends in the products' tasks when there is a
  // key-value head for every thread: the products run key-value head by key-value head, each
  // thread's own run starting with a group of its own, and the task that completes a group's
  // query, key and value heads attends them. Otherwise attention is a loop of its own, which
  // can split long contexts over every thread; a single thread also reads q, k and v whole,
  // three streams of weights instead of three per group.
  const int64_t group = m_heads / m_kvHeads;
  const bool attendInProducts = n == 1 && m_pool.size() > 1 && m_kvHeads >= m_pool.size() &&
                                (pos0 + 1) * m_headDim * int64_t(2 * sizeof(float)) <= kAttendInProductsBytes;
  // Heads finished per key-value head, counted on over the layers: the caller need not clear
  // them, which would wait for every core that last counted to give up its cache line.
  std::vector<std::atomic<int64_t>> headsDone(size_t(attendInProducts ? m_kvHeads : 0));
  // The output and down projections read their inputs rounded by the tasks that computed them
  // (attention's, or the gated products'), when their weights take rounded rows.
  RoundedRows oIn(m_layers[0].o, n, m_activations), downIn(m_layers[0].down, n, m_activations);
  std::vector<LinearOutput> qkv;
  auto biasOf = [](const std::vector<float>& b, int64_t at) { return b.empty() ? nullptr : b.data() + at; };
  for (size_t l = 0; l < m_layers.size(); ++l) {
    if (cancel && cancel()) return mlError(kCancelledMessage);
    const Layer& L = m_layers[l];
    for (int64_t i = 0; i < n; ++i)
      kt.rmsNorm(x.data() + i * H, L.inputNorm->data, L.inputNorm->dtype, m_eps, a.data() + i * H, H);
    const bool roundAttention = attendInProducts && oIn.suits(L.o) && group * m_headDim % oIn.unit() == 0;
    qkv.clear();
    if (attendInProducts) {
      for (int64_t kv = 0; kv < m_kvHeads; ++kv) {
        const int64_t qAt = kv * group * m_headDim, kvAt = kv * m_headDim;
        qkv.push_back({&L.byGroup[size_t(3 * kv)], q.data() + qAt, biasOf(L.qBias, qAt)});
        qkv.push_back({&L.byGroup[size_t(3 * kv + 1)], kNew.data() + kvAt, biasOf(L.kBias, kvAt)});
        qkv.push_back({&L.byGroup[size_t(3 * kv + 2)], vNew.data() + kvAt, biasOf(L.vBias, kvAt)});
      }
    } else {
      qkv = {{&L.q, q.data(), biasOf(L.qBias, 0)}, {&L.k, kNew.data(), biasOf(L.kBias, 0)},
             {&L.v, vNew.data(), biasOf(L.vBias, 0)}};
    }
    state.describe(l, shape);
    // The tasks that computed a head finish it: query and key heads are normed and turned,
    // keys and values stored in the cache.
    const RowsDone finishHeads{m_headDim, [&](size_t output, int64_t r0, int64_t r1) {
      const size_t kind = attendInProducts ? output % 3 : output;
      const int64_t kv = attendInProducts ? int64_t(output / 3) : 0;
      const bool query = kind == 0, key = kind == 1;
      // The rows' place in the whole of q, k or v.
      const int64_t at = (attendInProducts ? (query ? kv * group : kv) * m_headDim : 0) + r0;
      const int64_t first = at / m_headDim, count = (r1 - r0) / m_headDim;
      for (int64_t i = 0; i < n; ++i) {
        if (!query && !key) {
          state.storeValues(l, pos0 + i, first, count, vNew.data() + i * kvDim + at);
          continue;
        }
        float* heads = (query ? q.data() + i * qDim : kNew.data() + i * kvDim) + at;
        if (m_qkNorm) normHeads(heads, count, m_headDim, query ? L.qNorm : L.kNorm, m_eps);
        applyRope(heads, int(count), int(m_headDim), pos0 + i, m_invFreq.data());
        if (key) state.storeKeys(l, pos0 + i, first, count, heads);
      }
      if (attendInProducts) {
        const int64_t before = headsDone[size_t(kv)].fetch_add(count, std::memory_order_acq_rel);
        // The group's earlier keys and values come from memory while its other heads are
        // computed; whoever finishes its last head has every other task's writes in view.
        if (before == int64_t(l) * (group + 2)) state.prefetch(l, kv, 0, pos0);
        if (before + count == int64_t(l + 1) * (group + 2)) {
          attendKvHead(shape, q.data(), pos0, state.keys(l), state.values(l), kv, attn.data());
          const int64_t c0 = kv * group * m_headDim, c1 = c0 + group * m_headDim;
          if (roundAttention) oIn.round(0, c0, c1, attn.data() + c0);
        }
      }
    }};
    prefetchWeights(m_pool, n, {&L.o});
    linearSet(m_pool, qkv, a.data(), n, m_activations, &finishHeads);
    if (!attendInProducts) attention(m_pool, shape, q.data(), n, pos0, state.keys(l), state.values(l), attn.data());
    prefetchWeights(m_pool, n, {&L.gate, &L.up}, true);
    prefetchTensor(L.postNorm);
    if (roundAttention)
      linear(m_pool, L.o, oIn, tmp.data());
    else
      linear(m_pool, L.o, attn.data(), n, tmp.data(), nullptr, m_activations);
    for (int64_t i = 0; i < n * H; ++i) x[size_t(i)] += tmp[size_t(i)];
    for (int64_t i = 0; i < n; ++i)
      kt.rmsNorm(x.data() + i * H, L.postNorm->data, L.postNorm->dtype, m_eps, a.data() + i * H, H);
    prefetchWeights(m_pool, n, {&L.down});
    const bool roundGated = downIn.suits(L.down);
    gatedLinear(m_pool, L.gate, L.up, a.data(), n, g.data(), u.data(), Gate::Silu, m_activations,
                roundGated ? &downIn : nullptr);
    if (l + 1 < m_layers.size()) {
      const Layer& next = m_layers[l + 1];
      prefetchTensor(next.inputNorm);
      if (attendInProducts)
        prefetchWeights(m_pool, n, {&next.byGroup[0], &next.byGroup[1], &next.byGroup[2]}, false, m_kvHeads);
      else
        prefetchWeights(m_pool, n, {&next.q, &next.k, &next.v});
    } else {
      prefetchWeights(m_pool, n, {&m_head});
    }
    if (roundGated)
      linear(m_pool, L.down, downIn, tmp.data());
    else
      linear(m_pool, L.down, g.data(), n, tmp.data(), nullptr, m_activations);
    for (int64_t i = 0; i < n * H; ++i) x[size_t(i)] += tmp[size_t(i)];
  }
  state.setLength(pos0 + n);
  std::vector<float> last(static_cast<size_t>(H));
  kt.rmsNorm(x.data() + (n - 1) * H, m_norm->data, m_norm->dtype, m_eps, last.data(), H);
  if (hiddenOut) std::copy(last.begin(), last.end(), hiddenOut);
  if (logits) linear(m_pool, m_head, last.data(), 1, logits, nullptr, m_activations);
  return {};
}

}  // namespace

MlResult<std::unique_ptr<TextModel>> loadLlamaFamily(const std::string& folder, const Value& config, ThreadPool& pool,
                                                     const ProgressFn& progress) {
  auto w = openWeights(folder, config);
  if (!w) return w.error();
  if (progress) progress(0.1);
  auto m = std::make_unique<LlamaFamily>(std::move(w.value()), pool);
  if (auto s = m->init(config, progress); !s) return s.error();
  return std::unique_ptr<TextModel>(std::move(m));
}

}  // namespace qv::ml
