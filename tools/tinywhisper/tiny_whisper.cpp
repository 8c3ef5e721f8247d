#include "tinywhisper/tiny_whisper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "ml/tokenizer.h"
#include "ml/whisper/whisper_layout.h"
#include "ml/whisper/whisper_model.h"
#include "tinymodel/safetensors_writer.h"
#include "tinymodel/tiny_tokenizer.h"

namespace qv::tinywhisper {
namespace {

using nlohmann::json;
using qv::ml::DType;
using qv::tinymodel::roundTo;
using qv::tinymodel::SafetensorsWriter;

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return bool(f);
}

std::vector<std::string> specialTokens(bool multilingual) {
  std::vector<std::string> s = {"<|endoftext|>", "<|startoftranscript|>", "<|en|>"};
  if (multilingual) s.push_back("<|de|>");
  for (const char* t : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nospeech|>",
                        "<|notimestamps|>"})
    s.push_back(t);
  for (int i = 0; i <= 1500; ++i) {
    char buf[32];  // room for any int, so GCC sees no truncation at any optimization level
    std::snprintf(buf, sizeof buf, "<|%d.%02d|>", i / 50, (i % 50) * 2);
    s.push_back(buf);
  }
  return s;
}

// The generic tiny tokenizer numbers its added tokens first; Whisper's files put the text
// vocabulary first and the special and timestamp tokens after it.
std::string whisperLayoutTokenizer(const std::vector<std::string>& specials, int* textVocab) {
  qv::tinymodel::TinyTokenizerSpec spec;
  spec.addedTokens = specials;
  spec.merges = 200;
  json t = json::parse(qv::tinymodel::byteLevelTokenizerJson(spec));
  const int s = int(specials.size());
  json& vocab = t["model"]["vocab"];
  json renumbered = json::object();
  for (auto it = vocab.begin(); it != vocab.end(); ++it) renumbered[it.key()] = it.value().get<int>() - s;
  vocab = renumbered;
  *textVocab = int(vocab.size());
  for (auto& a : t["added_tokens"]) a["id"] = a["id"].get<int>() + *textVocab;
  return t.dump();
}

// A forced model ignores the audio: the cross-attention and every layer but the first add
// nothing, so the decoder's residual is built from the token and position embeddings alone.
// The first layer measures r, the distance from the anchor (the last token of the
// start-of-transcript sequence, found by self-attention), and its MLP turns r into a one-hot
// over "sequence slot" channels; each slot's token embedding reads that channel, so the tied
// output projection favours token k of the sequence at distance k. Large constant channels
// keep every LayerNorm's scale fixed, and every designed row sums to zero so the mean stays
// put: LayerNorm then acts as a known linear map.
struct ForcedLayout {
  static constexpr int kConstant = 0;    // +C, -C: pins the LayerNorm scale
  static constexpr int kPosition = 2;    // p / S, -p / S
  static constexpr int kAnchorPos = 4;   // the anchor's p / S, -p / S (from attention)
  static constexpr int kAnchor = 6;      // 1, -1 on anchor tokens
  static constexpr int kSink = 8;        // balances the slot channels of each token row
  static constexpr int kMlpSink = 9;     // balances the MLP's slot output
  static constexpr int kSlots = 10;      // one channel per sequence position
  static constexpr double C = 4096.0, S = 64.0;
  // Small, so that the fed token's own slots barely move the logits it reads.
  static constexpr double kSlotEmbedding = 1e-3;
  static constexpr double kAnchorScore = 30.0;  // logit of attending to the anchor
  static constexpr double kSlotValue = 10.0;    // MLP output on the slot channel
  static constexpr double kGeluScale = 16.0;    // GELU(s z) / s stands in for ReLU(z)
  static constexpr double kMargin = 60.0;       // logit of the favoured token
  static int width(int slots, int heads) {
    int d = kSlots + slots;
    const int step = 2 * heads;
    return (d + step - 1) / step * step;
  }
};

void forceSequence(TinyWhisper& m, const TinyWhisperOptions& o, int d, int ffn, const std::vector<int32_t>& seq,
                   const std::vector<int32_t>& anchors) {
  using L = ForcedLayout;
  const int n = int(seq.size());
  const double sigma = L::C * std::sqrt(2.0 / d);  // every row's LayerNorm scale
  const int hd = d / o.heads;
  auto& W = m.weights;
  auto zero = [&](const std::string& name) { std::fill(W[name].begin(), W[name].end(), 0.0f); };
  auto setNorm = [&](const std::string& p, float weight) {
    std::fill(W[p + ".weight"].begin(), W[p + ".weight"].end(), weight);
    zero(p + ".bias");
  };
  for (int l = 0; l < o.decoderLayers; ++l) {
    const std::string p = "model.decoder.layers." + std::to_string(l);
    for (const char* t : {".encoder_attn.out_proj.weight", ".encoder_attn.out_proj.bias", ".fc2.weight", ".fc2.bias",
                          ".self_attn.out_proj.weight", ".self_attn.out_proj.bias"})
      zero(p + t);
  }
  const std::string p0 = "model.decoder.layers.0";
  setNorm(p0 + ".self_attn_layer_norm", 1.0f);
  setNorm(p0 + ".final_layer_norm", 1.0f);
  for (const char* t : {".self_attn.q_proj.weight", ".self_attn.q_proj.bias", ".self_attn.k_proj.weight",
                        ".self_attn.v_proj.weight", ".self_attn.v_proj.bias", ".fc1.weight", ".fc1.bias"})
    zero(p0 + t);
  // Head 0: a constant query meets a key that is large on anchors only; the value carries the
  // key's position, which the output projection writes to the anchor-position channels.
  W[p0 + ".self_attn.q_proj.bias"][0] = 1.0f;
  W[p0 + ".self_attn.k_proj.weight"][size_t(L::kAnchor)] = float(L::kAnchorScore * sigma * std::sqrt(double(hd)));
  W[p0 + ".self_attn.v_proj.weight"][size_t(1 * d + L::kPosition)] = float(sigma);
  W[p0 + ".self_attn.out_proj.weight"][size_t(L::kAnchorPos * d + 1)] = 1.0f;
  W[p0 + ".self_attn.out_proj.weight"][size_t((L::kAnchorPos + 1) * d + 1)] = -1.0f;
  // Hidden unit i is ReLU(r - (i - 1)); slot k is the second difference around k, 1 at r == k.
  auto& fc1 = W[p0 + ".fc1.weight"];
  auto& fc1b = W[p0 + ".fc1.bias"];
  for (int i = 0; i < n + 2; ++i) {
    fc1[size_t(i * d + L::kPosition)] = float(L::kGeluScale * L::S * sigma);
    fc1[size_t(i * d + L::kAnchorPos)] = float(-L::kGeluScale * L::S * sigma);
    fc1b[size_t(i)] = float(-L::kGeluScale * (i - 1));
  }
  auto& fc2 = W[p0 + ".fc2.weight"];
  const double unit = L::kSlotValue / L::kGeluScale;
  float* sink = fc2.data() + size_t(L::kMlpSink) * size_t(ffn);
  for (int k = 0; k < n; ++k) {
    float* row = fc2.data() + size_t(L::kSlots + k) * size_t(ffn);
    row[k] = float(unit);
    row[k + 1] = float(-2.0 * unit);
    row[k + 2] = float(unit);
    sink[k] -= float(unit);
    sink[k + 1] += float(2.0 * unit);
    sink[k + 2] -= float(unit);
  }
  auto& pos = W["model.decoder.embed_positions.weight"];
  std::fill(pos.begin(), pos.end(), 0.0f);
  for (int t = 0; t < o.targetPositions; ++t) {
    float* row = pos.data() + size_t(t) * size_t(d);
    row[L::kConstant] = float(L::C);
    row[L::kConstant + 1] = float(-L::C);
    row[L::kPosition] = float(t / L::S);
    row[L::kPosition + 1] = float(-t / L::S);
  }
  auto& emb = W["model.decoder.embed_tokens.weight"];
  std::fill(emb.begin(), emb.end(), 0.0f);
  for (int32_t a : anchors) {
    emb[size_t(a) * size_t(d) + L::kAnchor] = 1.0f;
    emb[size_t(a) * size_t(d) + L::kAnchor + 1] = -1.0f;
  }
  for (int k = 0; k < n; ++k) {
    float* row = emb.data() + size_t(seq[size_t(k)]) * size_t(d);
    row[L::kSlots + k] += float(L::kSlotEmbedding);
    row[L::kSink] -= float(L::kSlotEmbedding);
  }
  // The favoured token's logit is weight * kSlotValue * kSlotEmbedding / sigma.
  auto& fw = W["model.decoder.layer_norm.weight"];
  zero("model.decoder.layer_norm.bias");
  std::fill(fw.begin(), fw.end(), 0.0f);
  for (int i = L::kSlots; i < L::kSlots + n; ++i)
    fw[size_t(i)] = float(L::kMargin * sigma / (L::kSlotValue * L::kSlotEmbedding));
}

}  // namespace

bool writeTinyWhisper(const std::string& folder, const TinyWhisperOptions& options, TinyWhisper* out) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  TinyWhisperOptions o = options;
  TinyWhisper m;
  const auto specials = specialTokens(o.multilingual);
  const std::string tokenizer = whisperLayoutTokenizer(specials, &m.textVocab);
  const int vocab = m.textVocab + int(specials.size());
  auto id = [&](const std::string& tok) {
    for (size_t i = 0; i < specials.size(); ++i)
      if (specials[i] == tok) return m.textVocab + int(i);
    return -1;
  };
  m.endOfText = id("<|endoftext|>");
  m.startOfTranscript = id("<|startoftranscript|>");
  m.noTimestamps = id("<|notimestamps|>");
  m.timestampBegin = id("<|0.00|>");

  const bool forced = o.forcedText || o.forcedTokens;
  std::vector<int32_t> sequence;  // slot k: the token favoured at distance k from the anchor
  if (forced) {
    if (o.forcedTokens) {
      m.forcedTokens = *o.forcedTokens;
    } else {
      auto t = qv::ml::Tokenizer::fromJson(tokenizer);
      if (!t) return false;
      m.forcedTokens = (*t)->encode(*o.forcedText);
    }
    for (int32_t t : m.forcedTokens)
      if (t < 0 || t >= m.textVocab) return false;
    sequence.push_back(m.timestampBegin);
    sequence.insert(sequence.end(), m.forcedTokens.begin(), m.forcedTokens.end());
    sequence.push_back(m.endOfText);
    // The prompt before the sequence needs room too: start-of-transcript, language, task, notimestamps.
    if (int(sequence.size()) + 4 > o.targetPositions) return false;
    o.dtype = DType::F32;
    o.dModel = std::max(o.dModel, ForcedLayout::width(int(sequence.size()), o.heads));
    o.ffn = std::max(o.ffn, int(sequence.size()) + 2);
  }

  const int d = o.dModel;
  m.config = {{"architectures", {"WhisperForConditionalGeneration"}},
              {"model_type", "whisper"},
              {"d_model", d},
              {"encoder_layers", o.encoderLayers},
              {"decoder_layers", o.decoderLayers},
              {"encoder_attention_heads", o.heads},
              {"decoder_attention_heads", o.heads},
              {"encoder_ffn_dim", o.ffn},
              {"decoder_ffn_dim", o.ffn},
              {"num_mel_bins", o.mels},
              {"vocab_size", vocab},
              {"max_source_positions", 1500},
              {"max_target_positions", o.targetPositions},
              {"activation_function", "gelu"},
              {"scale_embedding", false},
              {"decoder_start_token_id", m.startOfTranscript},
              {"eos_token_id", m.endOfText},
              {"bos_token_id", m.endOfText},
              {"pad_token_id", m.endOfText},
              {"torch_dtype", o.dtype == DType::F32 ? "float32" : "float16"}};

  std::mt19937_64 rng(o.seed);
  std::vector<std::pair<std::string, std::vector<int64_t>>> order;  // file order, with shapes
  auto add = [&](const std::string& name, std::vector<int64_t> shape, float scale, float offset = 0.0f) {
    int64_t n = 1;
    for (int64_t s : shape) n *= s;
    std::normal_distribution<float> nd(0.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = roundTo(o.dtype, offset + scale * nd(rng));
    order.emplace_back(name, std::move(shape));
    m.weights[name] = std::move(v);
  };
  qv::ml::whisper::WhisperConfig shape;
  shape.dModel = d;
  shape.encoderLayers = o.encoderLayers;
  shape.decoderLayers = o.decoderLayers;
  shape.encoderHeads = shape.decoderHeads = o.heads;
  shape.encoderFfn = shape.decoderFfn = o.ffn;
  shape.mels = o.mels;
  shape.vocab = vocab;
  shape.targetPositions = o.targetPositions;
  for (const auto& t : qv::ml::whisper::whisperTensors(shape)) {
    using K = qv::ml::whisper::WhisperTensorKind;
    switch (t.kind) {
      case K::Linear: add(t.name, t.shape, 1.0f / std::sqrt(float(t.shape[1]))); break;
      case K::Conv: add(t.name, t.shape, 1.0f / std::sqrt(float(t.shape[1] * 3))); break;
      case K::Bias: add(t.name, t.shape, 0.05f); break;
      case K::NormWeight: add(t.name, t.shape, 0.1f, 1.0f); break;
      case K::NormBias: add(t.name, t.shape, 0.1f); break;
      case K::TokenEmbedding: add(t.name, t.shape, 1.0f); break;
      case K::DecoderPositions: add(t.name, t.shape, 0.1f); break;
      case K::EncoderPositions: {  // Whisper's sinusoids: sin over the first half of the channels, cos over the second
        const int64_t steps = t.shape[0];
        std::vector<float> pos(size_t(steps) * size_t(d));
        const int half = d / 2;
        const double inc = std::log(10000.0) / double(half - 1);
        for (int64_t s = 0; s < steps; ++s)
          for (int i = 0; i < half; ++i) {
            const double a = double(s) * std::exp(-inc * i);
            pos[size_t(s * d + i)] = roundTo(o.dtype, float(std::sin(a)));
            pos[size_t(s * d + half + i)] = roundTo(o.dtype, float(std::cos(a)));
          }
        order.emplace_back(t.name, t.shape);
        m.weights[t.name] = std::move(pos);
        break;
      }
    }
  }
  if (forced) {
    std::vector<int32_t> anchors = {m.startOfTranscript};
    if (o.multilingual) anchors = {id("<|transcribe|>"), id("<|translate|>")};
    forceSequence(m, o, d, o.ffn, sequence, anchors);
  }
  SafetensorsWriter w;
  for (const auto& [name, shape] : order) w.addFloats(name, o.dtype, shape, m.weights[name]);

  bool ok = w.write(folder + "/model.safetensors");
  ok = ok && writeText(folder + "/config.json", m.config.dump(2));
  ok = ok && writeText(folder + "/tokenizer.json", tokenizer);
  json pre = {{"feature_extractor_type", "WhisperFeatureExtractor"},
              {"feature_size", o.mels},
              {"sampling_rate", 16000},
              {"hop_length", 160},
              {"n_fft", 400},
              {"chunk_length", 30},
              {"n_samples", 480000},
              {"nb_max_frames", 3000},
              {"padding_value", 0.0},
              {"return_attention_mask", false}};
  ok = ok && writeText(folder + "/preprocessor_config.json", pre.dump(2));
  if (o.generationConfig) {
    json g = {{"decoder_start_token_id", m.startOfTranscript},
              {"eos_token_id", m.endOfText},
              {"pad_token_id", m.endOfText},
              {"no_timestamps_token_id", m.noTimestamps},
              {"max_initial_timestamp_index", 50},
              {"is_multilingual", o.multilingual},
              {"begin_suppress_tokens", {m.endOfText}},
              {"suppress_tokens", json::array()},
              {"max_length", o.targetPositions}};
    if (o.multilingual) {
      g["lang_to_id"] = {{"<|en|>", id("<|en|>")}, {"<|de|>", id("<|de|>")}};
      g["task_to_id"] = {{"transcribe", id("<|transcribe|>")}, {"translate", id("<|translate|>")}};
    }
    if (!o.alignmentHeads.empty()) {
      json heads = json::array();
      for (auto [l, h] : o.alignmentHeads) heads.push_back({l, h});
      g["alignment_heads"] = heads;
    }
    ok = ok && writeText(folder + "/generation_config.json", g.dump(2));
  }
  if (out) *out = std::move(m);
  return ok;
}

bool writeForcedWhisper(const std::string& folder, const std::string& text, TinyWhisperOptions options,
                        TinyWhisper* out) {
  options.forcedText = text;
  options.forcedTokens.reset();
  return writeTinyWhisper(folder, options, out);
}

bool writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate) {
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  };
  const uint32_t dataBytes = uint32_t(samples.size() * 2);
  out += "RIFF";
  u32(36 + dataBytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(uint32_t(sampleRate));
  u32(uint32_t(sampleRate) * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(dataBytes);
  for (float f : samples) u16(uint16_t(int16_t(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767.0f))));
  return writeText(path, out);
}

}  // namespace qv::tinywhisper
