#include "tinywhisper/tiny_whisper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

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
    char buf[16];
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

}  // namespace

bool writeTinyWhisper(const std::string& folder, const TinyWhisperOptions& o, TinyWhisper* out) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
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
  SafetensorsWriter w;
  auto add = [&](const std::string& name, std::vector<int64_t> shape, float scale, float offset = 0.0f) {
    int64_t n = 1;
    for (int64_t s : shape) n *= s;
    std::normal_distribution<float> nd(0.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = roundTo(o.dtype, offset + scale * nd(rng));
    w.addFloats(name, o.dtype, shape, v);
    m.weights[name] = std::move(v);
  };
  auto norm = [&](const std::string& p) {
    add(p + ".weight", {d}, 0.1f, 1.0f);
    add(p + ".bias", {d}, 0.1f);
  };
  auto attn = [&](const std::string& p) {
    const float s = 1.0f / std::sqrt(float(d));
    for (const char* proj : {"q_proj", "k_proj", "v_proj", "out_proj"}) add(p + "." + proj + ".weight", {d, d}, s);
    for (const char* proj : {"q_proj", "v_proj", "out_proj"}) add(p + "." + proj + ".bias", {d}, 0.05f);
  };
  auto mlp = [&](const std::string& p) {
    add(p + ".fc1.weight", {o.ffn, d}, 1.0f / std::sqrt(float(d)));
    add(p + ".fc1.bias", {o.ffn}, 0.05f);
    add(p + ".fc2.weight", {d, o.ffn}, 1.0f / std::sqrt(float(o.ffn)));
    add(p + ".fc2.bias", {d}, 0.05f);
  };
  add("model.encoder.conv1.weight", {d, o.mels, 3}, 1.0f / std::sqrt(float(o.mels * 3)));
  add("model.encoder.conv1.bias", {d}, 0.05f);
  add("model.encoder.conv2.weight", {d, d, 3}, 1.0f / std::sqrt(float(d * 3)));
  add("model.encoder.conv2.bias", {d}, 0.05f);
  {  // Whisper's sinusoids: sin over the first half of the channels, cos over the second.
    std::vector<float> pos(size_t(1500) * size_t(d));
    const int half = d / 2;
    const double inc = std::log(10000.0) / double(half - 1);
    for (int t = 0; t < 1500; ++t)
      for (int i = 0; i < half; ++i) {
        const double a = t * std::exp(-inc * i);
        pos[size_t(t * d + i)] = roundTo(o.dtype, float(std::sin(a)));
        pos[size_t(t * d + half + i)] = roundTo(o.dtype, float(std::cos(a)));
      }
    w.addFloats("model.encoder.embed_positions.weight", o.dtype, {1500, d}, pos);
    m.weights["model.encoder.embed_positions.weight"] = std::move(pos);
  }
  for (int l = 0; l < o.encoderLayers; ++l) {
    const std::string p = "model.encoder.layers." + std::to_string(l);
    norm(p + ".self_attn_layer_norm");
    attn(p + ".self_attn");
    norm(p + ".final_layer_norm");
    mlp(p);
  }
  norm("model.encoder.layer_norm");
  add("model.decoder.embed_tokens.weight", {vocab, d}, 1.0f);
  add("model.decoder.embed_positions.weight", {o.targetPositions, d}, 0.1f);
  for (int l = 0; l < o.decoderLayers; ++l) {
    const std::string p = "model.decoder.layers." + std::to_string(l);
    norm(p + ".self_attn_layer_norm");
    attn(p + ".self_attn");
    norm(p + ".encoder_attn_layer_norm");
    attn(p + ".encoder_attn");
    norm(p + ".final_layer_norm");
    mlp(p);
  }
  norm("model.decoder.layer_norm");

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
