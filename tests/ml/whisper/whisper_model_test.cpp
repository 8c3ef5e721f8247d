#include "ml/whisper/whisper_model.h"
#include "ml/ops.h"
#include "ml/sampling.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tinymodel/safetensors_writer.h"
#include "tinywhisper/tiny_whisper.h"
#include "temp_folder.h"

using namespace qv::ml;
using namespace qv::ml::whisper;
using qv::tinywhisper::TinyWhisper;
using qv::tinywhisper::TinyWhisperOptions;
using Vec = std::vector<double>;

namespace {

using qv::ml::whisper::test::tempFolder;

// A forward pass written from the network's definition, in double precision, one row and
// one head at a time, with the convolutions as direct sums.
class Reference {
public:
  explicit Reference(const TinyWhisper& m) : m_m(m), d(m.config["d_model"]), heads(m.config["encoder_attention_heads"]) {}

  const std::vector<float>& w(const std::string& n) const { return m_m.weights.at(n); }

  static double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

  void norm(const std::string& p, Vec& x) const {
    double mean = 0, var = 0;
    for (double v : x) mean += v;
    mean /= double(x.size());
    for (double v : x) var += (v - mean) * (v - mean);
    var /= double(x.size());
    const auto &g = w(p + ".weight"), &b = w(p + ".bias");
    for (size_t i = 0; i < x.size(); ++i) x[i] = (x[i] - mean) / std::sqrt(var + 1e-5) * g[i] + b[i];
  }
  Vec lin(const std::string& p, const Vec& x, bool bias = true) const {
    const auto& W = w(p + ".weight");
    const size_t out = W.size() / x.size();
    Vec y(out, 0.0);
    for (size_t r = 0; r < out; ++r) {
      for (size_t k = 0; k < x.size(); ++k) y[r] += W[r * x.size() + k] * x[k];
      if (bias) y[r] += w(p + ".bias")[r];
    }
    return y;
  }
  // Rows xs attend to rows of keys/values projected from kv; causal limits row i to kv rows <= i + offset.
  // weights (optional) receives the softmax weights, [head][row][key].
  std::vector<Vec> attend(const std::string& p, const std::vector<Vec>& xs, const std::vector<Vec>& kv, bool causal,
                          size_t offset, std::vector<std::vector<Vec>>* weights = nullptr) const {
    std::vector<Vec> q, k, v;
    for (const auto& x : xs) q.push_back(lin(p + ".q_proj", x));
    for (const auto& x : kv) {
      k.push_back(lin(p + ".k_proj", x, false));
      v.push_back(lin(p + ".v_proj", x));
    }
    const size_t hd = size_t(d / heads);
    std::vector<Vec> out;
    if (weights) weights->assign(size_t(heads), {});
    for (size_t i = 0; i < xs.size(); ++i) {
      Vec o(size_t(d), 0.0);
      const size_t limit = causal ? i + offset + 1 : kv.size();
      for (size_t h = 0; h < size_t(heads); ++h) {
        Vec s(limit);
        double mx = -1e300, sum = 0;
        for (size_t j = 0; j < limit; ++j) {
          double dot = 0;
          for (size_t e = 0; e < hd; ++e) dot += q[i][h * hd + e] * k[j][h * hd + e];
          s[j] = dot / std::sqrt(double(hd));
          mx = std::max(mx, s[j]);
        }
        for (auto& x : s) sum += (x = std::exp(x - mx));
        if (weights) {
          (*weights)[h].push_back(s);
          for (auto& x : (*weights)[h].back()) x /= sum;
        }
        for (size_t j = 0; j < limit; ++j)
          for (size_t e = 0; e < hd; ++e) o[h * hd + e] += s[j] / sum * v[j][h * hd + e];
      }
      out.push_back(lin(p + ".out_proj", o));
    }
    return out;
  }
  void mlp(const std::string& p, Vec& x) const {
    Vec r = x;
    norm(p + ".final_layer_norm", r);
    Vec f = lin(p + ".fc1", r);
    for (auto& v : f) v = gelu(v);
    Vec o = lin(p + ".fc2", f);
    for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];
  }

  std::vector<Vec> encode(const std::vector<float>& mel, int mels) const {
    const int frames = 3000;
    const auto &c1 = w("model.encoder.conv1.weight"), &b1 = w("model.encoder.conv1.bias");
    std::vector<Vec> h1(frames, Vec(size_t(d)));
    for (int t = 0; t < frames; ++t)
      for (int o = 0; o < d; ++o) {
        double s = b1[size_t(o)];
        for (int c = 0; c < mels; ++c)
          for (int j = 0; j < 3; ++j) {
            const int src = t - 1 + j;
            if (src >= 0 && src < frames) s += c1[size_t((o * mels + c) * 3 + j)] * mel[size_t(c * frames + src)];
          }
        h1[size_t(t)][size_t(o)] = gelu(s);
      }
    const auto &c2 = w("model.encoder.conv2.weight"), &b2 = w("model.encoder.conv2.bias");
    const auto& pos = w("model.encoder.embed_positions.weight");
    std::vector<Vec> x(1500, Vec(size_t(d)));
    for (int t = 0; t < 1500; ++t)
      for (int o = 0; o < d; ++o) {
        double s = b2[size_t(o)];
        for (int c = 0; c < d; ++c)
          for (int j = 0; j < 3; ++j) {
            const int src = 2 * t - 1 + j;
            if (src >= 0 && src < frames) s += c2[size_t((o * d + c) * 3 + j)] * h1[size_t(src)][size_t(c)];
          }
        x[size_t(t)][size_t(o)] = gelu(s) + pos[size_t(t * d + o)];
      }
    const int layers = m_m.config["encoder_layers"];
    for (int l = 0; l < layers; ++l) {
      const std::string p = "model.encoder.layers." + std::to_string(l);
      std::vector<Vec> r = x;
      for (auto& v : r) norm(p + ".self_attn_layer_norm", v);
      const auto a = attend(p + ".self_attn", r, r, false, 0);
      for (size_t t = 0; t < x.size(); ++t) {
        for (size_t i = 0; i < size_t(d); ++i) x[t][i] += a[t][i];
        mlp(p, x[t]);
      }
    }
    for (auto& v : x) norm("model.encoder.layer_norm", v);
    return x;
  }

  // Logits of every position of tokens; cross (optional) receives the cross-attention
  // weights, [layer][head][row][key].
  std::vector<Vec> decode(const std::vector<Vec>& enc, const std::vector<int32_t>& tokens,
                          std::vector<std::vector<std::vector<Vec>>>* cross = nullptr) const {
    const auto &emb = w("model.decoder.embed_tokens.weight"), &pos = w("model.decoder.embed_positions.weight");
    std::vector<Vec> x;
    for (size_t i = 0; i < tokens.size(); ++i) {
      Vec v(static_cast<size_t>(d));
      for (size_t j = 0; j < size_t(d); ++j) v[j] = emb[size_t(tokens[i]) * size_t(d) + j] + pos[i * size_t(d) + j];
      x.push_back(v);
    }
    const int layers = m_m.config["decoder_layers"];
    if (cross) cross->assign(size_t(layers), {});
    for (int l = 0; l < layers; ++l) {
      const std::string p = "model.decoder.layers." + std::to_string(l);
      std::vector<Vec> r = x;
      for (auto& v : r) norm(p + ".self_attn_layer_norm", v);
      auto a = attend(p + ".self_attn", r, r, true, 0);
      for (size_t t = 0; t < x.size(); ++t)
        for (size_t i = 0; i < size_t(d); ++i) x[t][i] += a[t][i];
      r = x;
      for (auto& v : r) norm(p + ".encoder_attn_layer_norm", v);
      a = attend(p + ".encoder_attn", r, enc, false, 0, cross ? &(*cross)[size_t(l)] : nullptr);
      for (size_t t = 0; t < x.size(); ++t) {
        for (size_t i = 0; i < size_t(d); ++i) x[t][i] += a[t][i];
        mlp(p, x[t]);
      }
    }
    std::vector<Vec> logits;
    const size_t vocab = emb.size() / size_t(d);
    for (auto v : x) {
      norm("model.decoder.layer_norm", v);
      Vec lg(vocab, 0.0);
      for (size_t r = 0; r < vocab; ++r)
        for (size_t j = 0; j < size_t(d); ++j) lg[r] += emb[r * size_t(d) + j] * v[j];
      logits.push_back(lg);
    }
    return logits;
  }

private:
  const TinyWhisper& m_m;
  int d, heads;
};

std::vector<float> randomMel(int mels, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.5f);
  std::vector<float> mel(size_t(mels) * 3000);
  for (auto& v : mel) v = u(rng);
  return mel;
}

}  // namespace

TEST(WhisperModel, ForwardMatchesTheReference) {
  struct Case { const char* name; qv::ml::DType dtype; int mels; bool multilingual; };
  const Case cases[] = {
      {"f32 weights, 80 bins", DType::F32, 80, false},
      {"f16 weights, 128 bins", DType::F16, 128, true},
  };
  ThreadPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyWhisperOptions o;
    o.dtype = c.dtype;
    o.mels = c.mels;
    o.multilingual = c.multilingual;
    TinyWhisper tw;
    const std::string dir = tempFolder("fwd");
    ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, o, &tw));
    auto weights = WhisperWeights::load(dir);
    ASSERT_TRUE(weights.ok()) << weights.error().message;
    const auto mel = randomMel(c.mels, 11);
    Reference ref(tw);
    const auto enc = ref.encode(mel, c.mels);
    std::vector<int32_t> tokens = {tw.startOfTranscript, tw.noTimestamps, 40, 72, 300, tw.timestampBegin + 7};
    // Past 128 positions the decoder's self-attention splits its keys into blocks.
    for (int32_t t = 11; tokens.size() < 150; t = (t + 13) % tw.textVocab) tokens.push_back(t);
    std::vector<std::vector<std::vector<Vec>>> cross;
    const auto want = ref.decode(enc, tokens, &cross);
    const size_t vocab = want[0].size();
    const int lastLayer = int(cross.size()) - 1, lastHead = int(cross[0].size()) - 1;
    // Largest difference of rows [from, from + rows) of the reference from logits and from the
    // recorded cross-attention weights of heads (0, 0) and (last, last).
    auto worstLogit = [&](const std::vector<float>& logits, size_t from, size_t rows) {
      double worst = 0;
      for (size_t r = 0; r < rows; ++r)
        for (size_t i = 0; i < vocab; ++i) worst = std::max(worst, std::fabs(want[from + r][i] - logits[r * vocab + i]));
      return worst;
    };
    auto worstWeight = [&](const CrossAttentionRecord& rec, size_t from, size_t rows) {
      double worst = 0;
      for (size_t h = 0; h < rec.heads.size(); ++h) {
        const auto& ref = cross[size_t(rec.heads[h].first)][size_t(rec.heads[h].second)];
        EXPECT_EQ(rec.weights[h].size(), rows * 1500);
        for (size_t r = 0; r < rows && rec.weights[h].size() == rows * 1500; ++r)
          for (size_t j = 0; j < 1500; ++j)
            worst = std::max(worst, std::fabs(ref[from + r][j] - rec.weights[h][r * 1500 + j]));
      }
      return worst;
    };
    // OpenBLAS on one thread sends the attention heads to the pool; on more it takes them one
    // by one. Few decoder rows take the dot-product path, many the matrix path. The encoder's
    // row blocks (128 rows on this pool) leave a shorter last block of its 3000 and 1500 rows.
    struct Run { int blasThreads; EncoderPlan plan; const char* name; };
    const Run runs[] = {
        {1, EncoderPlan::Blocks, "blas 1, encoder in row blocks"},
        {1, EncoderPlan::Products, "blas 1, encoder product by product"},
        {2, EncoderPlan::Auto, "blas 2 (product by product)"},
    };
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      setBlasThreads(run.blasThreads);
      WhisperSession session(*weights, pool);
      session.setEncoderPlan(run.plan);
      session.encode(mel);
      double worst = 0;
      for (size_t t = 0; t < enc.size(); ++t)
        for (size_t i = 0; i < enc[t].size(); ++i)
          worst = std::max(worst, std::fabs(enc[t][i] - session.encoderOutput()[t * enc[t].size() + i]));
      EXPECT_LT(worst, 2e-3) << "encoder";
      CrossAttentionRecord rec;
      rec.heads = {{0, 0}, {lastLayer, lastHead}};
      for (size_t rows : {size_t(6), tokens.size()}) {
        SCOPED_TRACE(rows);
        std::vector<float> logits;
        session.truncateCache(0);
        ASSERT_TRUE(session.decode(std::span(tokens).first(rows), 0, logits, &rec).ok());
        ASSERT_EQ(logits.size(), rows * vocab);
        EXPECT_LT(worstLogit(logits, 0, rows), 5e-3) << "decoder logits";
        EXPECT_LT(worstWeight(rec, 0, rows), 1e-4) << "cross-attention weights";
      }
      // One token at a time through the cache, as transcription decodes.
      session.truncateCache(6);
      double worstStep = 0, worstStepWeight = 0;
      for (size_t r = 6; r < tokens.size(); ++r) {
        std::vector<float> logits;
        ASSERT_TRUE(session.decode(std::span(tokens).subspan(r, 1), 0, logits, &rec).ok());
        worstStep = std::max(worstStep, worstLogit(logits, r, 1));
        worstStepWeight = std::max(worstStepWeight, worstWeight(rec, r, 1));
      }
      EXPECT_LT(worstStep, 5e-3) << "cached decoder steps";
      EXPECT_LT(worstStepWeight, 1e-4) << "cached steps' cross-attention weights";
    }
    std::filesystem::remove_all(dir);
  }
}

// Greedy decoding one token at a time through the cache, and by re-running the whole
// sequence at every step, must pick the same tokens.
TEST(WhisperModel, CachedAndUncachedDecodingAgree) {
  ThreadPool pool(1);
  TinyWhisper tw;
  const std::string dir = tempFolder("cache");
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}, &tw));
  auto weights = WhisperWeights::load(dir);
  ASSERT_TRUE(weights.ok()) << weights.error().message;
  WhisperSession cached(*weights, pool), full(*weights, pool);
  const auto mel = randomMel(80, 5);
  cached.encode(mel);
  full.encode(mel);
  std::vector<int32_t> a = {tw.startOfTranscript}, b = a;
  std::vector<float> la, lb;
  const int vocab = (*weights)->config().vocab;
  for (int step = 0; step < 24; ++step) {
    ASSERT_TRUE(cached.decode(std::span(a).last(1), 0, la).ok());
    full.truncateCache(0);
    ASSERT_TRUE(full.decode(b, int64_t(b.size()) - 1, lb).ok());
    a.push_back(argmax(la.data(), vocab));
    b.push_back(argmax(lb.data(), vocab));
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(cached.cachedLength(), 24);
  std::filesystem::remove_all(dir);
}

TEST(WhisperModel, ContextAndVocabularyLimitsAreErrors) {
  ThreadPool pool(1);
  TinyWhisperOptions o;
  o.targetPositions = 8;
  TinyWhisper tw;
  const std::string dir = tempFolder("limits");
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, o, &tw));
  auto weights = WhisperWeights::load(dir);
  ASSERT_TRUE(weights.ok()) << weights.error().message;
  WhisperSession s(*weights, pool);
  std::vector<float> logits;
  std::vector<int32_t> one = {tw.startOfTranscript};
  EXPECT_FALSE(s.decode(one, 0, logits).ok()) << "decode before encode";
  s.encode(randomMel(80, 1));
  std::vector<int32_t> bad = {(*weights)->config().vocab};
  EXPECT_FALSE(s.decode(bad, 0, logits).ok());
  std::vector<int32_t> nine(9, tw.startOfTranscript);
  const auto st = s.decode(nine, 8, logits);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("context"), std::string::npos) << st.message();
  std::filesystem::remove_all(dir);
}

// Model files are untrusted: each broken folder fails to load with a message naming the culprit.
TEST(WhisperModel, BrokenFoldersFailNamingTheProblem) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir, const TinyWhisper& tw)> breakIt;
    const char* mentions;
  };
  const Case cases[] = {
      {"missing config key",
       [](const std::string& dir, const TinyWhisper& tw) {
         auto c = tw.config;
         c.erase("d_model");
         std::ofstream(dir + "/config.json") << c.dump();
       },
       "d_model"},
      {"heads do not divide the width",
       [](const std::string& dir, const TinyWhisper& tw) {
         auto c = tw.config;
         c["encoder_attention_heads"] = 3;
         std::ofstream(dir + "/config.json") << c.dump();
       },
       "heads"},
      {"config wider than the tensors",
       [](const std::string& dir, const TinyWhisper& tw) {
         auto c = tw.config;
         c["d_model"] = 32;
         std::ofstream(dir + "/config.json") << c.dump();
       },
       "model.encoder.conv1.weight"},
      {"more decoder layers than stored",
       [](const std::string& dir, const TinyWhisper& tw) {
         auto c = tw.config;
         c["decoder_layers"] = 3;
         std::ofstream(dir + "/config.json") << c.dump();
       },
       "model.decoder.layers.2"},
      {"wrong vocabulary size",
       [](const std::string& dir, const TinyWhisper& tw) {
         auto c = tw.config;
         c["vocab_size"] = int(c["vocab_size"]) + 1;
         std::ofstream(dir + "/config.json") << c.dump();
       },
       "model.decoder.embed_tokens"},
      {"truncated weights file",
       [](const std::string& dir, const TinyWhisper&) {
         std::filesystem::resize_file(dir + "/model.safetensors", std::filesystem::file_size(dir + "/model.safetensors") / 2);
       },
       "model.safetensors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TinyWhisper tw;
    const std::string dir = tempFolder("broken");
    ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}, &tw));
    c.breakIt(dir, tw);
    auto w = WhisperWeights::load(dir);
    ASSERT_FALSE(w.ok());
    EXPECT_NE(w.error().message.find(c.mentions), std::string::npos) << w.error().message;
    std::filesystem::remove_all(dir);
  }
}

// Benchmark models are streamed to disk; the file must be the one the in-memory writer makes,
// also across the writer's chunk boundary and with padding between tensors.
TEST(WhisperModel, StreamedTensorsWriteTheSameFile) {
  struct Tensor {
    const char* name;
    DType dtype;
    std::vector<int64_t> shape;
  };
  const Tensor tensors[] = {
      {"odd.f16", DType::F16, {3}},
      {"big.f32", DType::F32, {(int64_t(1) << 20) + 5}},
      {"mat.bf16", DType::BF16, {7, 3}},
  };
  qv::tinymodel::SafetensorsWriter whole, streamed;
  for (const auto& t : tensors) {
    int64_t n = 1;
    for (int64_t s : t.shape) n *= s;
    auto value = [](uint64_t i) { return float(std::sin(double(i) * 0.37)) * 3.0f; };
    std::vector<float> v(static_cast<size_t>(n));
    for (size_t i = 0; i < v.size(); ++i) v[i] = value(i);
    whole.addFloats(t.name, t.dtype, t.shape, v);
    streamed.addStreamed(t.name, t.dtype, t.shape, [value](uint64_t first, size_t count, float* out) {
      for (size_t i = 0; i < count; ++i) out[i] = value(first + i);
    });
  }
  const std::string dir = tempFolder("streamed");
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(streamed.write(dir + "/s.safetensors"));
  std::ifstream f(dir + "/s.safetensors", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, whole.bytes());
  EXPECT_EQ(streamed.bytes(), whole.bytes());
  std::filesystem::remove_all(dir);
}
