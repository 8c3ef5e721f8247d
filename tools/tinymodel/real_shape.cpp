#include "real_shape.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "ml/dtype.h"
#include "tiny_tokenizer.h"

namespace qv::tinymodel {
namespace {

using json = nlohmann::ordered_json;

uint64_t splitmix(uint64_t& s) {
  uint64_t z = (s += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

struct Spec {
  enum class Fill { Words, Scales, Biases, Ones } fill;
  std::string name, dtype;
  std::vector<int64_t> shape;
  uint64_t bytes() const {
    uint64_t n = dtype == "U32" ? 4 : 2;
    for (int64_t d : shape) n *= uint64_t(d);
    return n;
  }
};

struct Plan {
  std::vector<Spec> specs;
  int bits, group;
  void quant(const std::string& module, int64_t rows, int64_t cols) {
    specs.push_back({Spec::Fill::Words, module + ".weight", "U32", {rows, cols * bits / 32}});
    specs.push_back({Spec::Fill::Scales, module + ".scales", "F16", {rows, cols / group}});
    specs.push_back({Spec::Fill::Biases, module + ".biases", "F16", {rows, cols / group}});
  }
  void norm(const std::string& name, int64_t n) { specs.push_back({Spec::Fill::Ones, name, "BF16", {n}}); }
  uint64_t bytesOf(const std::string& module) const {
    uint64_t n = 0;
    for (const auto& s : specs)
      if (s.name.rfind(module + ".", 0) == 0) n += s.bytes();
    return n;
  }
};

bool writeText(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
  return bool(out);
}

bool writePlan(const std::string& path, const Plan& plan, uint64_t* fileBytes) {
  json header = json::object();
  header["__metadata__"] = {{"format", "mlx"}};
  uint64_t offset = 0;
  for (const auto& s : plan.specs) {
    header[s.name] = {{"dtype", s.dtype}, {"shape", s.shape}, {"data_offsets", {offset, offset + s.bytes()}}};
    offset += s.bytes();
  }
  std::string h = header.dump();
  while ((8 + h.size()) % 8) h += ' ';
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = uint8_t(uint64_t(h.size()) >> (8 * i));
  bool ok = std::fwrite(len, 1, 8, f) == 8 && std::fwrite(h.data(), 1, h.size(), f) == h.size();
  std::vector<uint8_t> buf(1 << 22);
  uint64_t seed = 12345;
  const uint16_t one = qv::ml::f32ToBf16(1.0f);
  for (const auto& s : plan.specs) {
    uint64_t left = s.bytes();
    while (left && ok) {
      const size_t n = size_t(std::min<uint64_t>(left, buf.size()));
      switch (s.fill) {
        case Spec::Fill::Words:
          for (size_t i = 0; i + 8 <= n; i += 8) {
            const uint64_t r = splitmix(seed);
            std::memcpy(buf.data() + i, &r, 8);
          }
          break;
        case Spec::Fill::Scales:
        case Spec::Fill::Biases:
          for (size_t i = 0; i + 2 <= n; i += 2) {
            const float u = float(splitmix(seed) >> 40) / float(1 << 24);
            const float v = s.fill == Spec::Fill::Scales ? 0.002f + 0.004f * u : -0.02f - 0.02f * u;
            const uint16_t h16 = qv::ml::f32ToF16(v);
            std::memcpy(buf.data() + i, &h16, 2);
          }
          break;
        case Spec::Fill::Ones:
          for (size_t i = 0; i + 2 <= n; i += 2) std::memcpy(buf.data() + i, &one, 2);
          break;
      }
      ok = std::fwrite(buf.data(), 1, n, f) == n;
      left -= n;
    }
  }
  ok = std::fclose(f) == 0 && ok;
  *fileBytes = 8 + h.size() + offset;
  return ok;
}

}  // namespace

const char* realShapeName(RealShape s) { return s == RealShape::Gemma4E2B ? "Gemma 4 E2B text" : "Qwen3-0.6B"; }

bool writeRealShapeModel(const std::string& folder, RealShape shape, int bits, int groupSize, RealShapeStats* stats) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  Plan plan{{}, bits, groupSize};
  json config;
  RealShapeStats st;
  TinyTokenizerSpec tspec;
  std::string tok;
  if (shape == RealShape::Gemma4E2B) {
    const int64_t H = 1536, L = 35, heads = 8, kv = 1, hd = 256, ghd = 512, I = 6144, V = 262144, P = 256, shared = 20;
    std::vector<std::string> types;
    for (int64_t i = 0; i < L; ++i) types.push_back(i % 5 == 4 ? "full_attention" : "sliding_attention");
    json text = {{"model_type", "gemma4_text"}, {"hidden_size", H}, {"num_hidden_layers", L}, {"num_attention_heads", heads},
                 {"num_key_value_heads", kv}, {"head_dim", hd}, {"global_head_dim", ghd}, {"intermediate_size", I},
                 {"use_double_wide_mlp", true}, {"vocab_size", V}, {"vocab_size_per_layer_input", V},
                 {"hidden_size_per_layer_input", P}, {"num_kv_shared_layers", shared}, {"sliding_window", 512},
                 {"layer_types", types},
                 {"rope_parameters", {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
                                      {"full_attention", {{"rope_type", "proportional"}, {"rope_theta", 1000000.0},
                                                          {"partial_rotary_factor", 0.25}}}}},
                 {"rms_norm_eps", 1e-6}, {"hidden_activation", "gelu_pytorch_tanh"}, {"final_logit_softcapping", 30.0},
                 {"tie_word_embeddings", true}, {"max_position_embeddings", 131072}, {"eos_token_id", 1}, {"bos_token_id", 2}};
    config = {{"model_type", "gemma4"}, {"text_config", text}, {"eos_token_id", {1, 106}}};
    const std::string p = "language_model.model.";
    plan.quant(p + "embed_tokens", V, H);
    plan.quant(p + "embed_tokens_per_layer", V, L * P);
    plan.quant(p + "per_layer_model_projection", L * P, H);
    plan.norm(p + "per_layer_projection_norm.weight", P);
    st.matmulParams += uint64_t(L * P * H);
    for (int64_t i = 0; i < L; ++i) {
      const std::string lp = p + "layers." + std::to_string(i) + ".";
      const bool full = types[size_t(i)] == "full_attention", isShared = i >= L - shared;
      const int64_t d = full ? ghd : hd, inter = isShared ? 2 * I : I;
      for (const char* n : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                            "post_feedforward_layernorm", "post_per_layer_input_norm"})
        plan.norm(lp + n + ".weight", H);
      plan.quant(lp + "self_attn.q_proj", heads * d, H);
      plan.norm(lp + "self_attn.q_norm.weight", d);
      if (!isShared) {
        plan.quant(lp + "self_attn.k_proj", kv * d, H);
        plan.quant(lp + "self_attn.v_proj", kv * d, H);
        plan.norm(lp + "self_attn.k_norm.weight", d);
      }
      plan.quant(lp + "self_attn.o_proj", H, heads * d);
      plan.quant(lp + "mlp.gate_proj", inter, H);
      plan.quant(lp + "mlp.up_proj", inter, H);
      plan.quant(lp + "mlp.down_proj", H, inter);
      plan.quant(lp + "per_layer_input_gate", P, H);
      plan.quant(lp + "per_layer_projection", H, P);
      plan.norm(lp + "layer_scalar", 1);
      st.matmulParams += uint64_t(2 * heads * d * H + (isShared ? 0 : 2 * kv * d * H) + 3 * inter * H + 2 * P * H);
    }
    plan.norm(p + "norm.weight", H);
    st.vocab = V;
    tspec.addedTokens = {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>"};
    tok = byteFallbackTokenizerJson(tspec);
    uint64_t total = 0;
    for (const auto& s : plan.specs) total += s.bytes();
    st.bytesPerToken = total - plan.bytesOf(p + "embed_tokens_per_layer");  // one row of that table per token
  } else {
    const int64_t H = 1024, L = 28, heads = 16, kv = 8, hd = 128, I = 3072, V = 151936;
    config = {{"model_type", "qwen3"}, {"hidden_size", H}, {"num_hidden_layers", L}, {"num_attention_heads", heads},
              {"num_key_value_heads", kv}, {"head_dim", hd}, {"intermediate_size", I}, {"vocab_size", V},
              {"rms_norm_eps", 1e-6}, {"rope_theta", 1000000.0}, {"max_position_embeddings", 40960},
              {"tie_word_embeddings", true}, {"eos_token_id", 151645}, {"bos_token_id", 151643}};
    const std::string p = "model.";
    plan.quant(p + "embed_tokens", V, H);
    for (int64_t i = 0; i < L; ++i) {
      const std::string lp = p + "layers." + std::to_string(i) + ".";
      plan.norm(lp + "input_layernorm.weight", H);
      plan.norm(lp + "post_attention_layernorm.weight", H);
      plan.quant(lp + "self_attn.q_proj", heads * hd, H);
      plan.quant(lp + "self_attn.k_proj", kv * hd, H);
      plan.quant(lp + "self_attn.v_proj", kv * hd, H);
      plan.quant(lp + "self_attn.o_proj", H, heads * hd);
      plan.norm(lp + "self_attn.q_norm.weight", hd);
      plan.norm(lp + "self_attn.k_norm.weight", hd);
      plan.quant(lp + "mlp.gate_proj", I, H);
      plan.quant(lp + "mlp.up_proj", I, H);
      plan.quant(lp + "mlp.down_proj", H, I);
      st.matmulParams += uint64_t(2 * heads * hd * H + 2 * kv * hd * H + 3 * I * H);
    }
    plan.norm(p + "norm.weight", H);
    st.vocab = V;
    tspec.addedTokens = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
    tok = byteLevelTokenizerJson(tspec);
    uint64_t total = 0;
    for (const auto& s : plan.specs) total += s.bytes();
    st.bytesPerToken = total;  // the embedding table is read whole as the output head
  }
  config["quantization"] = {{"group_size", groupSize}, {"bits", bits}, {"mode", "affine"}};
  const fs::path dir(folder);
  bool ok = writeText(dir / "config.json", config.dump(2)) && writeText(dir / "tokenizer.json", tok) &&
            writeText(dir / "tokenizer_config.json", "{}") &&
            writePlan((dir / "model.safetensors").string(), plan, &st.fileBytes);
  if (stats) *stats = st;
  return ok;
}

bool writeLargeTokenizer(const std::string& path, int vocab, uint64_t seed) {
  // Byte tokens and ASCII letters, then merged tokens made of two earlier tokens.
  std::vector<std::string> toks;
  std::unordered_set<std::string> have;
  json v = json::object();
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    toks.push_back(name);
  }
  for (char c = 'a'; c <= 'z'; ++c) toks.push_back(std::string(1, c));
  toks.push_back("\xe2\x96\x81");
  for (auto& t : toks) have.insert(t);
  json merges = json::array();
  const size_t base = 256;
  while (int(toks.size()) < vocab) {
    const size_t n = toks.size() - base;
    const std::string& a = toks[base + splitmix(seed) % n];
    const std::string& b = toks[base + splitmix(seed) % std::min<size_t>(n, 64)];
    std::string m = a + b;
    if (m.size() > 24 || !have.insert(m).second) continue;
    merges.push_back({a, b});
    toks.push_back(std::move(m));
  }
  for (size_t i = 0; i < toks.size(); ++i) v[toks[i]] = i;
  json t = {{"version", "1.0"}, {"added_tokens", json::array()},
            {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\xe2\x96\x81"}}},
            {"pre_tokenizer", nullptr}, {"post_processor", nullptr},
            {"decoder", {{"type", "Sequence"}, {"decoders", json::array({{{"type", "ByteFallback"}}, {{"type", "Fuse"}}})}}},
            {"model", {{"type", "BPE"}, {"byte_fallback", true}, {"vocab", v}, {"merges", merges}}}};
  return writeText(path, t.dump());
}

}  // namespace qv::tinymodel
