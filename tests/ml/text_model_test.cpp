// Llama and Qwen3 forward passes on tiny models against a separate double-precision
// reference, the key-value cache against recomputation, and load errors.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ml/embedding.h"
#include "ml/text_model.h"
#include "tiny_folder.h"
#include "tinymodel/tiny_model.h"

using namespace qv::ml;
using namespace qv::tinymodel;
using qv::ml::test::TempFolder;

namespace {

// The architecture written out plainly: whole sequence each time, no cache, doubles.
class Reference {
public:
  explicit Reference(const TinyModel& m) : m_m(m), c(m.config) {}

  const std::vector<float>& w(const std::string& name) const { return m_m.weights.at(m_m.prefix + name); }

  std::vector<double> rms(const std::vector<double>& x, const std::vector<float>& wt) const {
    double ss = 0;
    for (double v : x) ss += v * v;
    const double inv = 1.0 / std::sqrt(ss / double(x.size()) + c["rms_norm_eps"].get<double>());
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * inv * wt[i];
    return y;
  }

  static std::vector<double> matvec(const std::vector<float>& W, const std::vector<double>& x, size_t rows) {
    std::vector<double> y(rows, 0.0);
    for (size_t r = 0; r < rows; ++r)
      for (size_t k = 0; k < x.size(); ++k) y[r] += double(W[r * x.size() + k]) * x[k];
    return y;
  }

  // Logits and final hidden state of the last position.
  std::pair<std::vector<double>, std::vector<double>> run(const std::vector<int32_t>& ids) const {
    const size_t H = c["hidden_size"], heads = c["num_attention_heads"], kv = c["num_key_value_heads"],
                 hd = c["head_dim"], I = c["intermediate_size"], V = c["vocab_size"], L = c["num_hidden_layers"];
    const bool qwen = c["model_type"] == "qwen3";
    const double theta = c["rope_theta"];
    const size_t n = ids.size();
    std::vector<std::vector<double>> x(n);
    const auto& E = w("embed_tokens.weight");
    for (size_t t = 0; t < n; ++t) x[t].assign(E.begin() + long(ids[t] * H), E.begin() + long((ids[t] + 1) * H));
    auto rope = [&](std::vector<double>& v, size_t pos) {
      for (size_t h = 0; h < v.size() / hd; ++h)
        for (size_t j = 0; j < hd / 2; ++j) {
          const double a = double(pos) * std::pow(theta, -2.0 * double(j) / double(hd));
          double& x0 = v[h * hd + j];
          double& x1 = v[h * hd + j + hd / 2];
          const double r0 = x0 * std::cos(a) - x1 * std::sin(a), r1 = x1 * std::cos(a) + x0 * std::sin(a);
          x0 = r0, x1 = r1;
        }
    };
    for (size_t l = 0; l < L; ++l) {
      const std::string lp = "layers." + std::to_string(l) + ".";
      std::vector<std::vector<double>> q(n), k(n), v(n);
      for (size_t t = 0; t < n; ++t) {
        auto a = rms(x[t], w(lp + "input_layernorm.weight"));
        q[t] = matvec(w(lp + "self_attn.q_proj.weight"), a, heads * hd);
        k[t] = matvec(w(lp + "self_attn.k_proj.weight"), a, kv * hd);
        v[t] = matvec(w(lp + "self_attn.v_proj.weight"), a, kv * hd);
        if (qwen) {
          for (size_t h = 0; h < heads; ++h) {
            std::vector<double> part(q[t].begin() + long(h * hd), q[t].begin() + long((h + 1) * hd));
            part = rms(part, w(lp + "self_attn.q_norm.weight"));
            std::copy(part.begin(), part.end(), q[t].begin() + long(h * hd));
          }
          for (size_t h = 0; h < kv; ++h) {
            std::vector<double> part(k[t].begin() + long(h * hd), k[t].begin() + long((h + 1) * hd));
            part = rms(part, w(lp + "self_attn.k_norm.weight"));
            std::copy(part.begin(), part.end(), k[t].begin() + long(h * hd));
          }
        }
        rope(q[t], t);
        rope(k[t], t);
      }
      for (size_t t = 0; t < n; ++t) {
        std::vector<double> o(heads * hd, 0.0);
        for (size_t h = 0; h < heads; ++h) {
          const size_t g = h / (heads / kv);
          std::vector<double> s(t + 1);
          double mx = -1e300, sum = 0;
          for (size_t j = 0; j <= t; ++j) {
            double d = 0;
            for (size_t e = 0; e < hd; ++e) d += q[t][h * hd + e] * k[j][g * hd + e];
            s[j] = d / std::sqrt(double(hd));
            mx = std::max(mx, s[j]);
          }
          for (auto& e : s) sum += (e = std::exp(e - mx));
          for (size_t j = 0; j <= t; ++j)
            for (size_t e = 0; e < hd; ++e) o[h * hd + e] += s[j] / sum * v[j][g * hd + e];
        }
        auto proj = matvec(w(lp + "self_attn.o_proj.weight"), o, H);
        for (size_t i = 0; i < H; ++i) x[t][i] += proj[i];
        auto a = rms(x[t], w(lp + "post_attention_layernorm.weight"));
        auto gate = matvec(w(lp + "mlp.gate_proj.weight"), a, I);
        auto up = matvec(w(lp + "mlp.up_proj.weight"), a, I);
        for (size_t i = 0; i < I; ++i) gate[i] = gate[i] / (1.0 + std::exp(-gate[i])) * up[i];
        auto down = matvec(w(lp + "mlp.down_proj.weight"), gate, H);
        for (size_t i = 0; i < H; ++i) x[t][i] += down[i];
      }
    }
    auto h = rms(x[n - 1], w("norm.weight"));
    const auto& head = c["tie_word_embeddings"].get<bool>() ? E : m_m.weights.at("lm_head.weight");
    return {matvec(head, h, V), h};
  }

private:
  const TinyModel& m_m;
  const nlohmann::json& c;
};

double maxAbsDiff(const std::vector<float>& a, const std::vector<double>& b) {
  double d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(double(a[i]) - b[i]));
  return d;
}

std::vector<int32_t> prompt(size_t n, uint32_t seed) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < n; ++i) ids.push_back(int32_t(7 + (seed * 31 + i * 17) % 250));
  return ids;
}

struct Variant {
  TinyArch arch;
  int bits;
  int group;
};

}  // namespace

TEST(TextModel, ForwardMatchesReferenceWithAndWithoutCache) {
  ThreadPool pool(2);
  const Variant variants[] = {{TinyArch::Qwen3, 0, 32}, {TinyArch::Qwen3, 4, 64}, {TinyArch::Qwen3, 8, 32},
                              {TinyArch::Llama, 0, 32}, {TinyArch::Llama, 4, 32}};
  for (const auto& v : variants) {
    SCOPED_TRACE(testing::Message() << archName(v.arch) << " bits " << v.bits);
    TempFolder dir("fwd");
    TinyModel tiny;
    ASSERT_TRUE(writeTinyModel(dir.str(), {v.arch, v.bits, v.group, 5}, &tiny));
    auto model = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(model) << model.error().message;
    model.value()->setActivations(Activations::F32);  // the tight tolerance holds for float products
    const auto& info = model.value()->info();
    const auto ids = prompt(20, 3);  // 20 rows: the OpenBLAS path for the prompt
    Reference ref(tiny);
    auto [refLogits, refHidden] = ref.run(ids);
    std::vector<float> logits(size_t(info.vocabSize)), hidden(size_t(info.hiddenSize));

    auto state = model.value()->newState();
    ASSERT_TRUE(model.value()->forward(*state, ids, logits.data(), hidden.data()).ok());
    EXPECT_LT(maxAbsDiff(logits, refLogits), 2e-3);
    EXPECT_LT(maxAbsDiff(hidden, refHidden), 2e-4);

    // The same prompt in uneven chunks through the cache.
    auto chunked = model.value()->newState();
    const size_t cuts[] = {0, 5, 6, 19, 20};
    for (size_t c = 0; c + 1 < std::size(cuts); ++c) {
      std::span<const int32_t> part(ids.data() + cuts[c], cuts[c + 1] - cuts[c]);
      ASSERT_TRUE(model.value()->forward(*chunked, part, logits.data(), nullptr).ok());
    }
    EXPECT_EQ(chunked->length(), 20);
    EXPECT_LT(maxAbsDiff(logits, refLogits), 2e-3);
  }
}

TEST(TextModel, CachedGreedyGenerationEqualsRecomputation) {
  // Two threads for the tiny models' two key-value heads: a new token attends inside the
  // products' tasks; three: attention runs as a loop of its own.
  for (int threads : {2, 3})
  for (TinyArch arch : {TinyArch::Qwen3, TinyArch::Llama}) {
    SCOPED_TRACE(testing::Message() << archName(arch) << ", " << threads << " threads");
    ThreadPool pool(threads);
    TempFolder dir("gen");
    ASSERT_TRUE(writeTinyModel(dir.str(), {arch, 4, 32, 9}));
    auto model = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(model) << model.error().message;
    const TextModel& m = *model.value();
    std::vector<float> logits(size_t(m.info().vocabSize));
    auto argmax = [&] { return int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin()); };

    std::vector<int32_t> seq = prompt(6, 1), cached;
    auto state = m.newState();
    ASSERT_TRUE(m.forward(*state, seq, logits.data(), nullptr).ok());
    std::vector<int32_t> recomputed;
    std::vector<int32_t> full = seq;
    for (int step = 0; step < 10; ++step) {
      const int32_t next = argmax();
      cached.push_back(next);
      ASSERT_TRUE(m.forward(*state, std::span(&next, 1), logits.data(), nullptr).ok());
    }
    for (int step = 0; step < 10; ++step) {
      auto fresh = m.newState();
      ASSERT_TRUE(m.forward(*fresh, full, logits.data(), nullptr).ok());
      recomputed.push_back(argmax());
      full.push_back(recomputed.back());
    }
    EXPECT_EQ(cached, recomputed);
  }
}

TEST(TextModel, ShardedFolderGivesTheSameModel) {
  ThreadPool pool(1);
  TempFolder one("one"), two("two");
  ASSERT_TRUE(writeTinyModel(one.str(), {TinyArch::Qwen3, 4, 32, 4}));
  TinyModelOptions o{TinyArch::Qwen3, 4, 32, 4};
  o.sharded = true;
  ASSERT_TRUE(writeTinyModel(two.str(), o));
  ASSERT_TRUE(std::filesystem::exists(two.path / "model.safetensors.index.json"));
  auto a = TextModel::load(one.str(), pool), b = TextModel::load(two.str(), pool);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  std::vector<float> la(size_t(a.value()->info().vocabSize)), lb(la.size());
  const auto ids = prompt(4, 2);
  auto sa = a.value()->newState(), sb = b.value()->newState();
  ASSERT_TRUE(a.value()->forward(*sa, ids, la.data(), nullptr).ok());
  ASSERT_TRUE(b.value()->forward(*sb, ids, lb.data(), nullptr).ok());
  EXPECT_EQ(la, lb);
}

TEST(TextModel, LoadAndRunErrorsAreClear) {
  ThreadPool pool(1);
  TempFolder dir("err");
  ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Qwen3, 4, 32, 2}));
  auto edit = [&](const std::string& from, const std::string& to) {
    std::ifstream in(dir.path / "config.json");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    std::ofstream(dir.path / "config.json") << s;
  };
  {
    auto m = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(m);
    auto st = m.value()->newState();
    const int32_t bad[] = {5, int32_t(m.value()->info().vocabSize)};
    auto r = m.value()->forward(*st, bad, nullptr, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find("outside the vocabulary"), std::string::npos);
    EXPECT_EQ(st->length(), 0);
    // Cancellation before the first layer leaves the state untouched.
    int polls = 0;
    auto c = m.value()->forward(*st, std::vector<int32_t>{5, 6}, nullptr, nullptr, [&] { return ++polls > 1; });
    EXPECT_EQ(c.message(), kCancelledMessage);
    EXPECT_EQ(st->length(), 0);
  }
  {
    // The cache stops at the model's context: a clear error, the state unchanged.
    edit("\"max_position_embeddings\": 4096", "\"max_position_embeddings\": 8");
    auto m = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(m);
    auto st = m.value()->newState();
    ASSERT_TRUE(m.value()->forward(*st, prompt(6, 1), nullptr, nullptr).ok());
    auto r = m.value()->forward(*st, prompt(3, 2), nullptr, nullptr);
    EXPECT_EQ(r.message(), "forward: 9 positions exceed the model's context of 8");
    EXPECT_EQ(st->length(), 6);
    EXPECT_TRUE(m.value()->forward(*st, prompt(2, 2), nullptr, nullptr).ok());
    edit("\"max_position_embeddings\": 8", "\"max_position_embeddings\": 4096");
  }
  edit("\"intermediate_size\": 128", "\"intermediate_size\": 96");
  auto wrong = TextModel::load(dir.str(), pool);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("model.layers.0.mlp.gate_proj"), std::string::npos) << wrong.error().message;
  edit("\"intermediate_size\": 96", "\"intermediate_size\": -1");
  EXPECT_NE(TextModel::load(dir.str(), pool).error().message.find("intermediate_size must be"), std::string::npos);
  edit("\"model_type\": \"qwen3\"", "\"model_type\": \"mamba\"");
  EXPECT_EQ(TextModel::load(dir.str(), pool).error().message, "unsupported model_type \"mamba\"");
  std::filesystem::remove(dir.path / "config.json");
  EXPECT_NE(TextModel::load(dir.str(), pool).error().message.find("config.json"), std::string::npos);
}

TEST(ModelState, WindowRingsKeepTheWindowAndKnowHowFarTheyCutBack) {
  // Slot 0 keeps every position; slot 1 is a ring for a window of 3. Each head's row holds
  // its position and head, so a read shows which position a row really holds after the
  // slots have grown and moved their heads.
  ModelState st(std::vector<ModelState::Slot>{{3, 2, 0}, {3, 2, 3}});
  auto holds = [&](size_t s, int64_t p) {
    for (int64_t h = 0; h < 3; ++h)
      if (st.key(s, p, h)[0] != float(p) || st.key(s, p, h)[1] != float(h) || st.value(s, p, h)[1] != float(-p))
        return false;
    return true;
  };
  auto add = [&](int64_t n) {
    const int64_t pos0 = st.length();
    st.reserve(pos0 + n);
    for (int64_t p = pos0; p < pos0 + n; ++p)
      for (size_t s = 0; s < 2; ++s) {
        const float keys[] = {float(p), 0.0f, float(p), 1.0f, float(p), 2.0f};
        const float values[] = {0.0f, float(-p), 0.0f, float(-p)};
        st.storeKeys(s, p, 0, 3, keys);
        st.storeValues(s, p, 0, 1, values);
        st.storeValues(s, p, 1, 2, values);
      }
    st.setLength(pos0 + n);
    // Every read the next step makes: the window before the last position, and all of slot 0.
    for (int64_t p = std::max<int64_t>(0, st.length() - 3); p < st.length(); ++p)
      ASSERT_TRUE(holds(1, p)) << "position " << p;
    for (int64_t p = 0; p < st.length(); p += 97) ASSERT_TRUE(holds(0, p)) << "position " << p;
    ASSERT_TRUE(holds(0, st.length() - 1));
  };
  add(5);
  EXPECT_EQ(st.ringRows(0), 0);
  EXPECT_TRUE(st.canCutTo(0));
  const int64_t total = ModelState::kRewindPositions + 700;
  while (st.length() < total) add(st.length() % 3 == 0 ? 64 : 1);
  const int64_t rows = st.ringRows(1);
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, st.length()) << "the ring wrapped";
  EXPECT_LE(rows, 3 - 1 + 64 + ModelState::kRewindPositions);

  struct Cut { const char* name; int64_t to; bool ok; };
  const int64_t len = st.length();
  const Cut cuts[] = {
      {"to the end", len, true},
      {"past the end", len + 1, false},
      {"within the rewind room", len - ModelState::kRewindPositions, true},
      {"before the ring's oldest window", len - rows, false},
      {"to the start", 0, false},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(st.canCutTo(c.to), c.ok);
  }
  // Cut back, then grow again with a chunk larger than any before: the ring regrows around
  // the positions it still holds.
  st.setLength(len - ModelState::kRewindPositions);
  add(300);
  add(1);
  EXPECT_FALSE(st.canCutTo(0));
  st.clear();
  EXPECT_TRUE(st.canCutTo(0));
  add(4);
}

TEST(ModelState, PlannedRunsKeepTheirCacheInPlaceAndRingsSmall) {
  const std::vector<ModelState::Slot> slots{{2, 2, 0}, {2, 2, 3}};
  ModelState st(slots), unplanned(slots);
  for (ModelState* s : {&st, &unplanned}) {
    s->reserve(2);
    s->key(0, 1, 1)[0] = 7.0f;
    s->setLength(2);
  }
  st.plan(200);
  EXPECT_EQ(st.key(0, 1, 1)[0], 7.0f) << "kept what it held";
  const float* keys = st.keys(0);
  for (int64_t p = 2; p < 200; ++p)
    for (ModelState* s : {&st, &unplanned}) {
      s->reserve(p + 1);
      s->setLength(p + 1);
    }
  EXPECT_EQ(st.keys(0), keys) << "the planned slot never grew";
  EXPECT_EQ(st.ringRows(1), unplanned.ringRows(1)) << "the ring grew as without a plan";
}

TEST(Embedding, LastPositionUnitVector) {
  ThreadPool pool(2);
  TempFolder dir("embed");
  TinyModelOptions o{TinyArch::Qwen3, 4, 32, 8};
  o.embedding = true;
  TinyModel tiny;
  ASSERT_TRUE(writeTinyModel(dir.str(), o, &tiny));
  auto e = EmbeddingModel::load(dir.str(), pool);
  ASSERT_TRUE(e) << e.error().message;
  const std::string text = "Meeting notes: the team will ship on Monday.";
  auto v = e.value()->embedText(text);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(int64_t(v->size()), tiny.config["hidden_size"].get<int64_t>());
  double norm = 0;
  for (float x : *v) norm += double(x) * x;
  EXPECT_NEAR(norm, 1.0, 1e-5);

  auto ids = e.value()->tokenizer().encode(text, true);
  EXPECT_EQ(ids.back(), 0) << "the tokenizer appends <|endoftext|>";
  auto [logits, hidden] = Reference(tiny).run(ids);
  double hn = 0;
  for (double x : hidden) hn += x * x;
  // The products round activations to 8 bits (Int8Row), prompts of every length; the random
  // tiny model amplifies that to about 2e-3 here, a misread layer to the vector's own size.
  double cosine = 0;
  for (size_t i = 0; i < hidden.size(); ++i) {
    ASSERT_NEAR((*v)[i], hidden[i] / std::sqrt(hn), 1e-2);
    cosine += (*v)[i] * hidden[i] / std::sqrt(hn);
  }
  EXPECT_GT(cosine, 0.9995);

  // Truncation keeps the first ids; the result is the embedding of exactly those ids.
  auto cut = e.value()->embedText(text, 5);
  auto direct = e.value()->embedTokens(std::span(ids.data(), 5));
  ASSERT_TRUE(cut && direct);
  EXPECT_EQ(*cut, *direct);
  EXPECT_FALSE(e.value()->embedTokens({}));
}

namespace {

// Gemma 4 written out plainly from its description, doubles, no cache.
class GemmaReference {
public:
  explicit GemmaReference(const TinyModel& m) : m_m(m), c(m.config["text_config"]) {}

  const std::vector<float>& w(const std::string& name) const { return m_m.weights.at(m_m.prefix + name); }

  std::vector<double> rms(const std::vector<double>& x, const std::vector<float>* wt) const {
    double ss = 0;
    for (double v : x) ss += v * v;
    const double inv = 1.0 / std::sqrt(ss / double(x.size()) + 1e-6);
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * inv * (wt ? (*wt)[i] : 1.0);
    return y;
  }

  static double gelu(double x) { return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x))); }

  std::vector<double> run(const std::vector<int32_t>& ids) const {
    const size_t H = c["hidden_size"], L = c["num_hidden_layers"], heads = c["num_attention_heads"], P = c["hidden_size_per_layer_input"],
                 V = c["vocab_size"], window = c["sliding_window"], shared = c["num_kv_shared_layers"], I = c["intermediate_size"];
    const size_t n = ids.size();
    const auto& E = w("embed_tokens.weight");
    const auto& Ep = w("embed_tokens_per_layer.weight");
    std::vector<std::vector<double>> x(n), ple(n);
    for (size_t t = 0; t < n; ++t) {
      for (size_t j = 0; j < H; ++j) x[t].push_back(E[size_t(ids[t]) * H + j] * std::sqrt(double(H)));
      auto proj = Reference::matvec(w("per_layer_model_projection.weight"), x[t], L * P);
      for (size_t l = 0; l < L; ++l) {
        std::vector<double> part(proj.begin() + long(l * P), proj.begin() + long((l + 1) * P));
        for (auto& v : part) v /= std::sqrt(double(H));
        part = rms(part, &w("per_layer_projection_norm.weight"));
        for (size_t j = 0; j < P; ++j)
          ple[t].push_back((part[j] + Ep[size_t(ids[t]) * L * P + l * P + j] * std::sqrt(double(P))) / std::sqrt(2.0));
      }
    }
    // Keys and values by layer, for sharing.
    std::vector<std::vector<std::vector<double>>> K(L), Vv(L);
    for (size_t l = 0; l < L; ++l) {
      const std::string lp = "layers." + std::to_string(l) + ".";
      const bool full = c["layer_types"][l] == "full_attention";
      const size_t d = full ? c["global_head_dim"].get<size_t>() : c["head_dim"].get<size_t>();
      const bool isShared = l >= L - shared;
      const size_t inter = isShared ? 2 * I : I;
      size_t src = l;
      if (isShared)
        for (size_t j = L - shared; j-- > 0;)
          if ((c["layer_types"][j] == "full_attention") == full) {
            src = j;
            break;
          }
      const double theta = full ? 1e6 : 1e4;
      const size_t pairs = full ? size_t(0.25 * double(d) / 2) : d / 2;
      auto rope = [&](std::vector<double>& v, size_t pos) {
        for (size_t h = 0; h < v.size() / d; ++h)
          for (size_t j = 0; j < pairs; ++j) {
            const double a = double(pos) * std::pow(theta, -2.0 * double(j) / double(d));
            const double x0 = v[h * d + j], x1 = v[h * d + j + d / 2];
            v[h * d + j] = x0 * std::cos(a) - x1 * std::sin(a);
            v[h * d + j + d / 2] = x1 * std::cos(a) + x0 * std::sin(a);
          }
      };
      std::vector<std::vector<double>> q(n);
      for (size_t t = 0; t < n; ++t) {
        auto a = rms(x[t], &w(lp + "input_layernorm.weight"));
        q[t] = Reference::matvec(w(lp + "self_attn.q_proj.weight"), a, heads * d);
        for (size_t h = 0; h < heads; ++h) {
          std::vector<double> part(q[t].begin() + long(h * d), q[t].begin() + long((h + 1) * d));
          part = rms(part, &w(lp + "self_attn.q_norm.weight"));
          std::copy(part.begin(), part.end(), q[t].begin() + long(h * d));
        }
        rope(q[t], t);
        if (!isShared) {
          auto k = rms(Reference::matvec(w(lp + "self_attn.k_proj.weight"), a, d), &w(lp + "self_attn.k_norm.weight"));
          rope(k, t);
          K[l].push_back(k);
          Vv[l].push_back(rms(Reference::matvec(w(lp + "self_attn.v_proj.weight"), a, d), nullptr));
        }
      }
      for (size_t t = 0; t < n; ++t) {
        std::vector<double> o(heads * d, 0.0);
        for (size_t h = 0; h < heads; ++h) {
          std::vector<std::pair<size_t, double>> s;
          for (size_t j = 0; j <= t; ++j) {
            if (!full && t - j >= window) continue;
            double dot = 0;
            for (size_t e = 0; e < d; ++e) dot += q[t][h * d + e] * K[src][j][e];
            s.emplace_back(j, dot);
          }
          double mx = -1e300, sum = 0;
          for (auto& [j, v] : s) mx = std::max(mx, v);
          for (auto& [j, v] : s) sum += (v = std::exp(v - mx));
          for (auto& [j, v] : s)
            for (size_t e = 0; e < d; ++e) o[h * d + e] += v / sum * Vv[src][j][e];
        }
        auto attn = rms(Reference::matvec(w(lp + "self_attn.o_proj.weight"), o, H), &w(lp + "post_attention_layernorm.weight"));
        for (size_t i = 0; i < H; ++i) x[t][i] += attn[i];
        auto m = rms(x[t], &w(lp + "pre_feedforward_layernorm.weight"));
        auto gate = Reference::matvec(w(lp + "mlp.gate_proj.weight"), m, inter);
        auto up = Reference::matvec(w(lp + "mlp.up_proj.weight"), m, inter);
        for (size_t i = 0; i < inter; ++i) gate[i] = gelu(gate[i]) * up[i];
        auto down = rms(Reference::matvec(w(lp + "mlp.down_proj.weight"), gate, H), &w(lp + "post_feedforward_layernorm.weight"));
        for (size_t i = 0; i < H; ++i) x[t][i] += down[i];
        auto g = Reference::matvec(w(lp + "per_layer_input_gate.weight"), x[t], P);
        for (size_t i = 0; i < P; ++i) g[i] = gelu(g[i]) * ple[t][l * P + i];
        auto back = rms(Reference::matvec(w(lp + "per_layer_projection.weight"), g, H), &w(lp + "post_per_layer_input_norm.weight"));
        const double scalar = w(lp + "layer_scalar")[0];
        for (size_t i = 0; i < H; ++i) x[t][i] = (x[t][i] + back[i]) * scalar;
      }
    }
    auto h = rms(x[n - 1], &w("norm.weight"));
    auto logits = Reference::matvec(E, h, V);
    for (auto& v : logits) v = 30.0 * std::tanh(v / 30.0);
    return logits;
  }

private:
  const TinyModel& m_m;
  const nlohmann::json& c;
};

}  // namespace

TEST(Gemma4, ForwardMatchesReferenceAndCache) {
  ThreadPool pool(2);
  // 8 bits in groups of 64: matrices narrower than a group (or not a multiple of it) stay in float.
  for (auto [bits, group] : {std::pair{0, 32}, std::pair{4, 32}, std::pair{8, 64}}) {
    SCOPED_TRACE(testing::Message() << "bits " << bits << ", group " << group);
    TempFolder dir("gemma");
    TinyModel tiny;
    ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Gemma4, bits, group, 11}, &tiny));
    auto model = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(model) << model.error().message;
    model.value()->setActivations(Activations::F32);
    const TextModel& m = *model.value();
    EXPECT_EQ(m.info().eosTokenIds, (std::vector<int32_t>{1, 4}));
    const auto ids = prompt(18, 4);  // longer than the sliding window of 4 and than kGemmMinRows
    const auto ref = GemmaReference(tiny).run(ids);
    std::vector<float> logits(size_t(m.info().vocabSize));
    auto st = m.newState();
    ASSERT_TRUE(m.forward(*st, ids, logits.data(), nullptr).ok());
    EXPECT_LT(maxAbsDiff(logits, ref), 2e-3);
    auto chunked = m.newState();
    for (size_t at = 0; at < ids.size(); at += 5)
      ASSERT_TRUE(m.forward(*chunked, std::span(ids).subspan(at, std::min<size_t>(5, ids.size() - at)), logits.data(), nullptr).ok());
    EXPECT_LT(maxAbsDiff(logits, ref), 2e-3);

    // Greedy steps through the cache equal recomputing the whole sequence.
    std::vector<int32_t> seq = ids, cached, recomputed;
    for (int s = 0; s < 6; ++s) {
      const int32_t next = int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
      cached.push_back(next);
      ASSERT_TRUE(m.forward(*chunked, std::span(&next, 1), logits.data(), nullptr).ok());
    }
    for (int s = 0; s < 6; ++s) {
      auto fresh = m.newState();
      ASSERT_TRUE(m.forward(*fresh, seq, logits.data(), nullptr).ok());
      recomputed.push_back(int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin()));
      seq.push_back(recomputed.back());
    }
    EXPECT_EQ(cached, recomputed);
  }
}

TEST(Gemma4, WrappedSlidingRingsGiveTheLogitsOfOneLargeChunk) {
  ThreadPool pool(2);
  TempFolder dir("gemma_ring");
  ASSERT_TRUE(writeTinyModel(dir.str(), {TinyArch::Gemma4, 4, 32, 13}));
  auto model = TextModel::load(dir.str(), pool);
  ASSERT_TRUE(model) << model.error().message;
  model.value()->setActivations(Activations::F32);
  const TextModel& m = *model.value();
  // Long enough for the sliding layers' rings to wrap when the prompt comes in small chunks.
  const auto ids = prompt(size_t(ModelState::kRewindPositions + 120), 6);
  std::vector<float> stepped(size_t(m.info().vocabSize)), whole(stepped.size());
  auto st = m.newState();
  for (size_t at = 0; at < ids.size(); at += 64)
    ASSERT_TRUE(m.forward(*st, std::span(ids).subspan(at, std::min<size_t>(64, ids.size() - at)), stepped.data(), nullptr).ok());
  std::vector<int32_t> seq = ids;
  for (int s = 0; s < 3; ++s) {
    const int32_t next = int32_t(std::max_element(stepped.begin(), stepped.end()) - stepped.begin());
    seq.push_back(next);
    ASSERT_TRUE(m.forward(*st, std::span(&next, 1), stepped.data(), nullptr).ok());
  }
  bool wrapped = false;
  for (size_t s = 0; s < 3; ++s) wrapped = wrapped || (st->ringRows(s) > 0 && st->ringRows(s) < st->length());
  EXPECT_TRUE(wrapped);
  auto one = m.newState();
  ASSERT_TRUE(m.forward(*one, seq, whole.data(), nullptr).ok());
  double d = 0;
  for (size_t i = 0; i < whole.size(); ++i) d = std::max(d, double(std::abs(whole[i] - stepped[i])));
  EXPECT_LT(d, 1e-3);
}

TEST(TextModel, Int8ActivationsStayCloseToFloatProducts) {
  ThreadPool pool(2);
  const Variant variants[] = {{TinyArch::Qwen3, 4, 64}, {TinyArch::Qwen3, 8, 32}, {TinyArch::Llama, 4, 32},
                              {TinyArch::Gemma4, 4, 32}, {TinyArch::Gemma4, 8, 64}};
  for (const auto& v : variants) {
    SCOPED_TRACE(testing::Message() << archName(v.arch) << " bits " << v.bits);
    TempFolder dir("int8");
    ASSERT_TRUE(writeTinyModel(dir.str(), {v.arch, v.bits, v.group, 21}));
    auto model = TextModel::load(dir.str(), pool);
    ASSERT_TRUE(model) << model.error().message;
    TextModel& m = *model.value();
    const auto ids = prompt(9, 5);  // a chunk of 8 rows, then one
    std::vector<float> exact(size_t(m.info().vocabSize)), rounded(exact.size());
    for (auto [a, out] : {std::pair{Activations::F32, &exact}, std::pair{Activations::Int8, &rounded}}) {
      m.setActivations(a);
      auto st = m.newState();
      ASSERT_TRUE(m.forward(*st, std::span(ids).first(8), out->data(), nullptr).ok());
      ASSERT_TRUE(m.forward(*st, std::span(ids).subspan(8), out->data(), nullptr).ok());
    }
    double d = 0, mag = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
      d = std::max(d, double(std::abs(exact[i] - rounded[i])));
      mag = std::max(mag, double(std::abs(exact[i])));
    }
    // Random tiny models amplify the rounding through their layers (a few percent here, the same
    // as rounding x and multiplying in floats); a misread layout or scale gives differences of
    // the logits' own size. The kernel test holds each product to its exact bound.
    EXPECT_LT(d, 0.1 * mag) << "max |f32 logit| " << mag;
  }
}
