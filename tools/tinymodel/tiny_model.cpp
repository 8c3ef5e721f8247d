#include "tiny_model.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "safetensors_writer.h"
#include "tiny_tokenizer.h"

namespace qv::tinymodel {
namespace {

using json = nlohmann::ordered_json;
using qv::ml::DType;

// Compact chat templates with the structure of the real ones (turn markers, a system
// message, the thinking switch, a generation prompt).
const char* kQwenTemplate =
    "{%- for message in messages %}"
    "{{- '<|im_start|>' + message.role + '\\n' + message.content | trim + '<|im_end|>\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}{{- '<think>\\n\\n</think>\\n\\n' }}{%- endif %}"
    "{%- endif %}";

const char* kGemmaTemplate =
    "{{- bos_token }}"
    "{%- for message in messages %}"
    "{%- set role = 'model' if message['role'] == 'assistant' else message['role'] %}"
    "{{- '<|turn>' + role + '\\n' }}"
    "{%- if role == 'system' and enable_thinking %}{{- '<|think|>\\n' }}{%- endif %}"
    "{{- message['content'] | trim }}{{- '<turn|>\\n' }}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}{{- '<|turn>model\\n' }}{%- endif %}";

struct Builder {
  SafetensorsWriter writer;
  SafetensorsWriter second;  // the second shard when sharded
  std::vector<std::pair<std::string, bool>> names;  // tensor, in the second shard
  TinyModel* model;
  const TinyModelOptions& opt;
  std::mt19937 rng;
  int count = 0;

  Builder(TinyModel* m, const TinyModelOptions& o) : model(m), opt(o), rng(uint32_t(o.seed)) {}

  SafetensorsWriter& target() { return opt.sharded && (count++ % 2) ? second : writer; }

  std::vector<float> random(size_t n, float stddev, float mean = 0.0f) {
    std::normal_distribution<float> d(mean, stddev);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
  }

  // A Linear or Embedding weight [rows, cols]: quantized when the model is, unless its rows do
  // not split into whole groups, which MLX's converter leaves in float too (a partial group
  // would have no scale of its own and imply a different group size).
  void matrix(const std::string& module, int64_t rows, int64_t cols, float stddev) {
    auto v = random(size_t(rows * cols), stddev);
    SafetensorsWriter& w = target();
    if (opt.bits > 0 && cols % opt.groupSize == 0) {
      Quantized q = quantizeAffine(rows, cols, v, opt.bits, opt.groupSize, DType::F16);
      w.addQuantized(module, rows, cols, v, opt.bits, opt.groupSize, DType::F16);
      model->weights[module + ".weight"] = q.dequantized;
      for (const char* part : {".weight", ".scales", ".biases"}) names.emplace_back(module + part, &w == &second);
    } else {
      for (auto& x : v) x = roundTo(DType::F16, x);
      w.addFloats(module + ".weight", DType::F16, {rows, cols}, v);
      model->weights[module + ".weight"] = v;
      names.emplace_back(module + ".weight", &w == &second);
    }
  }

  // A float tensor of any shape, never quantized (the audio tower's convolutions and linears).
  void dense(const std::string& name, std::vector<int64_t> shape, float stddev, float mean = 0.0f) {
    int64_t n = 1;
    for (auto d : shape) n *= d;
    auto v = random(size_t(n), stddev, mean);
    for (auto& x : v) x = roundTo(DType::BF16, x);
    SafetensorsWriter& w = target();
    w.addFloats(name, DType::BF16, std::move(shape), v);
    model->weights[name] = v;
    names.emplace_back(name, &w == &second);
  }

  // A scalar stored as MLX stores them: float32, no dimensions.
  void scalar(const std::string& name, float value) {
    SafetensorsWriter& w = target();
    w.addFloats(name, DType::F32, {}, {value});
    model->scalars[name] = value;
    names.emplace_back(name, &w == &second);
  }

  // A clipped linear: its weight and the bounds its input and output are clamped to, close
  // enough to the values that some are clamped.
  void clipped(const std::string& module, int64_t rows, int64_t cols, float stddev) {
    dense(module + ".linear.weight", {rows, cols}, stddev);
    std::uniform_real_distribution<float> bound(1.0f, 2.5f);
    scalar(module + ".input_min", -bound(rng));
    scalar(module + ".input_max", bound(rng));
    scalar(module + ".output_min", -bound(rng));
    scalar(module + ".output_max", bound(rng));
  }

  void vector(const std::string& name, int64_t n, float stddev, float mean) {
    auto v = random(size_t(n), stddev, mean);
    for (auto& x : v) x = roundTo(DType::BF16, x);
    SafetensorsWriter& w = target();
    w.addFloats(name, DType::BF16, {n}, v);
    model->weights[name] = v;
    names.emplace_back(name, &w == &second);
  }
};

bool writeText(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
  return bool(out);
}

int64_t roundUp(int64_t v, int64_t m) { return (v + m - 1) / m * m; }

}  // namespace

const char* archName(TinyArch a) {
  switch (a) {
    case TinyArch::Qwen3: return "qwen3";
    case TinyArch::Llama: return "llama";
    case TinyArch::Gemma4: return "gemma4";
  }
  return "?";
}

bool writeTinyModel(const std::string& folder, const TinyModelOptions& opt, TinyModel* out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  TinyModel local;
  TinyModel* m = out ? out : &local;
  *m = TinyModel{};
  Builder b(m, opt);
  const fs::path dir(folder);

  TinyTokenizerSpec tspec;
  std::string tokJson, templ;
  json config, tokConfig, genConfig;
  if (opt.arch == TinyArch::Qwen3 || opt.arch == TinyArch::Llama) {
    tspec.addedTokens = {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>", "<tool_call>", "</tool_call>"};
    if (opt.embedding) tspec.appendToken = "<|endoftext|>";
    tokJson = byteLevelTokenizerJson(tspec);
    templ = kQwenTemplate;
    const int64_t H = 64, L = 2, heads = 4, kv = 2, hd = 16, I = 128;
    // The real tokenizer's id count is not known here: leave padding rows as the real files do.
    const int64_t vocab = roundUp(7 + 256 + tspec.merges, 64);
    config = {{"architectures", {opt.arch == TinyArch::Qwen3 ? "Qwen3ForCausalLM" : "LlamaForCausalLM"}},
              {"model_type", archName(opt.arch)},
              {"hidden_size", H},
              {"num_hidden_layers", L},
              {"num_attention_heads", heads},
              {"num_key_value_heads", kv},
              {"head_dim", hd},
              {"intermediate_size", I},
              {"vocab_size", vocab},
              {"rms_norm_eps", 1e-6},
              {"rope_theta", opt.arch == TinyArch::Qwen3 ? 1000000.0 : 10000.0},
              {"max_position_embeddings", 4096},
              {"tie_word_embeddings", opt.arch == TinyArch::Qwen3},
              {"hidden_act", "silu"},
              {"bos_token_id", 0},
              {"eos_token_id", 2}};
    m->prefix = "model.";
    const std::string p = m->prefix;
    b.matrix(p + "embed_tokens", vocab, H, 1.0f);
    for (int64_t i = 0; i < L; ++i) {
      const std::string lp = p + "layers." + std::to_string(i) + ".";
      b.vector(lp + "input_layernorm.weight", H, 0.1f, 1.0f);
      b.vector(lp + "post_attention_layernorm.weight", H, 0.1f, 1.0f);
      b.matrix(lp + "self_attn.q_proj", heads * hd, H, 0.3f);
      b.matrix(lp + "self_attn.k_proj", kv * hd, H, 0.3f);
      b.matrix(lp + "self_attn.v_proj", kv * hd, H, 0.3f);
      b.matrix(lp + "self_attn.o_proj", H, heads * hd, 0.2f);
      if (opt.arch == TinyArch::Qwen3) {
        b.vector(lp + "self_attn.q_norm.weight", hd, 0.1f, 1.0f);
        b.vector(lp + "self_attn.k_norm.weight", hd, 0.1f, 1.0f);
      }
      b.matrix(lp + "mlp.gate_proj", I, H, 0.2f);
      b.matrix(lp + "mlp.up_proj", I, H, 0.2f);
      b.matrix(lp + "mlp.down_proj", H, I, 0.2f);
    }
    b.vector(p + "norm.weight", H, 0.1f, 1.0f);
    if (opt.arch == TinyArch::Llama) b.matrix("lm_head", vocab, H, 0.3f);
    tokConfig = {{"bos_token", nullptr}, {"eos_token", "<|im_end|>"}, {"pad_token", "<|endoftext|>"}};
    genConfig = {{"eos_token_id", {2, 0}}};
  } else {
    tspec.addedTokens = {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>", "<|think|>", "<|channel>", "<channel|>", "<mask>"};
    if (opt.audio) tspec.addedTokens.insert(tspec.addedTokens.end(), {"<|audio>", "<|audio|>", "<audio|>"});
    tokJson = byteFallbackTokenizerJson(tspec);
    templ = kGemmaTemplate;
    const int64_t H = 64, L = 5, heads = 2, kv = 1, hd = 16, ghd = 32, I = 128, P = 32, shared = 2;
    const int64_t vocab = roundUp(int64_t(tspec.addedTokens.size()) + 256 + 80 + tspec.merges, 64);
    const std::vector<std::string> types = {"sliding_attention", "sliding_attention", "full_attention",
                                            "sliding_attention", "full_attention"};
    json text = {{"model_type", "gemma4_text"},
                 {"hidden_size", H},
                 {"num_hidden_layers", L},
                 {"num_attention_heads", heads},
                 {"num_key_value_heads", kv},
                 {"head_dim", hd},
                 {"global_head_dim", ghd},
                 {"intermediate_size", I},
                 {"use_double_wide_mlp", true},
                 {"vocab_size", vocab},
                 {"vocab_size_per_layer_input", vocab},
                 {"hidden_size_per_layer_input", P},
                 {"num_kv_shared_layers", shared},
                 {"sliding_window", 4},
                 {"layer_types", types},
                 {"rope_parameters",
                  {{"sliding_attention", {{"rope_type", "default"}, {"rope_theta", 10000.0}}},
                   {"full_attention", {{"rope_type", "proportional"}, {"rope_theta", 1000000.0}, {"partial_rotary_factor", 0.25}}}}},
                 {"rms_norm_eps", 1e-6},
                 {"hidden_activation", "gelu_pytorch_tanh"},
                 {"final_logit_softcapping", 30.0},
                 {"attention_k_eq_v", false},
                 {"enable_moe_block", false},
                 {"tie_word_embeddings", true},
                 {"max_position_embeddings", 4096},
                 {"pad_token_id", 0},
                 {"eos_token_id", 1},
                 {"bos_token_id", 2}};
    config = {{"architectures", {"Gemma4ForConditionalGeneration"}},
              {"model_type", "gemma4"},
              {"text_config", text},
              {"eos_token_id", {1, 4}},
              {"tie_word_embeddings", true}};
    m->prefix = "language_model.model.";
    const std::string p = m->prefix;
    b.matrix(p + "embed_tokens", vocab, H, 1.0f);
    b.matrix(p + "embed_tokens_per_layer", vocab, L * P, 1.0f);
    b.matrix(p + "per_layer_model_projection", L * P, H, 0.2f);
    b.vector(p + "per_layer_projection_norm.weight", P, 0.1f, 1.0f);
    for (int64_t i = 0; i < L; ++i) {
      const std::string lp = p + "layers." + std::to_string(i) + ".";
      const bool full = types[size_t(i)] == "full_attention";
      const bool isShared = i >= L - shared;
      const int64_t d = full ? ghd : hd, inter = isShared ? 2 * I : I;
      for (const char* nrm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                              "post_feedforward_layernorm", "post_per_layer_input_norm"})
        b.vector(lp + nrm + ".weight", H, 0.1f, 1.0f);
      b.matrix(lp + "self_attn.q_proj", heads * d, H, 0.3f);
      b.vector(lp + "self_attn.q_norm.weight", d, 0.1f, 1.0f);
      if (!isShared) {
        b.matrix(lp + "self_attn.k_proj", kv * d, H, 0.3f);
        b.matrix(lp + "self_attn.v_proj", kv * d, H, 0.3f);
        b.vector(lp + "self_attn.k_norm.weight", d, 0.1f, 1.0f);
      }
      b.matrix(lp + "self_attn.o_proj", H, heads * d, 0.2f);
      b.matrix(lp + "mlp.gate_proj", inter, H, 0.2f);
      b.matrix(lp + "mlp.up_proj", inter, H, 0.2f);
      b.matrix(lp + "mlp.down_proj", H, inter, 0.2f);
      b.matrix(lp + "per_layer_input_gate", P, H, 0.2f);
      b.matrix(lp + "per_layer_projection", H, P, 0.2f);
      b.vector(lp + "layer_scalar", 1, 0.05f, 0.9f);
    }
    b.vector(p + "norm.weight", H, 0.1f, 1.0f);
    if (opt.audio) {
      // The tower's real layout at small widths: 128 mel bins, two subsampling convolutions,
      // two conformer blocks, an output projection to the text width.
      const int64_t AH = 16, AL = 2, AHeads = 2, c0 = 4, c1 = 2, K = 5;
      config["audio_config"] = {{"model_type", "gemma4_audio"},
                                {"hidden_size", AH},
                                {"num_hidden_layers", AL},
                                {"num_attention_heads", AHeads},
                                {"hidden_act", "silu"},
                                {"subsampling_conv_channels", {c0, c1}},
                                {"conv_kernel_size", K},
                                {"attention_chunk_size", 12},
                                {"attention_context_left", 13},
                                {"attention_context_right", 0},
                                {"attention_logit_cap", 50.0},
                                {"attention_invalid_logits_value", -1e9},
                                {"residual_weight", 0.5},
                                {"gradient_clipping", 1e10},
                                {"rms_norm_eps", 1e-6},
                                {"use_clipped_linears", true},
                                {"output_proj_dims", H}};
      // A short context ends any generation soon, end token or not.
      config["text_config"]["max_position_embeddings"] = 1536;
      config["audio_token_id"] = 10;  // "<|audio|>": the eleventh added token
      config["boa_token_id"] = 9;
      config["eoa_token_id"] = 11;
      const std::string ap = "audio_tower.", sp = ap + "subsample_conv_projection.";
      b.dense(sp + "layer0.conv.weight", {c0, 3, 3, 1}, 0.3f);
      b.vector(sp + "layer0.norm.weight", c0, 0.1f, 1.0f);
      b.dense(sp + "layer1.conv.weight", {c1, 3, 3, c0}, 0.3f);
      b.vector(sp + "layer1.norm.weight", c1, 0.1f, 1.0f);
      b.dense(sp + "input_proj_linear.weight", {AH, c1 * 32}, 0.2f);
      for (int64_t j = 0; j < AL; ++j) {
        const std::string lp = ap + "layers." + std::to_string(j) + ".";
        for (const char* f : {"feed_forward1.", "feed_forward2."}) {
          b.vector(lp + f + "pre_layer_norm.weight", AH, 0.1f, 1.0f);
          b.clipped(lp + f + "ffw_layer_1", 4 * AH, AH, 0.4f);
          b.clipped(lp + f + "ffw_layer_2", AH, 4 * AH, 0.3f);
          b.vector(lp + f + "post_layer_norm.weight", AH, 0.1f, 1.0f);
        }
        for (const char* l : {"q_proj", "k_proj", "v_proj", "post"}) b.clipped(lp + "self_attn." + l, AH, AH, 0.4f);
        b.dense(lp + "self_attn.relative_k_proj.weight", {AH, AH}, 0.4f);
        b.vector(lp + "self_attn.per_dim_scale", AH / AHeads, 0.3f, 0.5f);
        for (const char* n : {"norm_pre_attn", "norm_post_attn", "norm_out"}) b.vector(lp + n + ".weight", AH, 0.1f, 1.0f);
        b.vector(lp + "lconv1d.pre_layer_norm.weight", AH, 0.1f, 1.0f);
        b.clipped(lp + "lconv1d.linear_start", 2 * AH, AH, 0.4f);
        b.dense(lp + "lconv1d.depthwise_conv1d.weight", {AH, K, 1}, 0.4f);
        b.vector(lp + "lconv1d.conv_norm.weight", AH, 0.1f, 1.0f);
        b.clipped(lp + "lconv1d.linear_end", AH, AH, 0.4f);
      }
      b.dense(ap + "output_proj.weight", {H, AH}, 0.3f);
      b.dense(ap + "output_proj.bias", {H}, 0.1f);
      b.matrix("embed_audio.embedding_projection", H, H, 0.2f);
    }
    tokConfig = {{"bos_token", "<bos>"}, {"eos_token", "<eos>"}, {"pad_token", "<pad>"}};
    genConfig = {{"eos_token_id", {1, 4}}, {"bos_token_id", 2}, {"pad_token_id", 0}};
  }
  if (opt.bits > 0) config["quantization"] = {{"group_size", opt.groupSize}, {"bits", opt.bits}, {"mode", "affine"}};
  if (opt.bits > 0) config["quantization_config"] = config["quantization"];
  m->config = nlohmann::json::parse(config.dump());

  bool ok = writeText(dir / "config.json", config.dump(2)) && writeText(dir / "tokenizer.json", tokJson) &&
            writeText(dir / "tokenizer_config.json", tokConfig.dump(2)) &&
            writeText(dir / "generation_config.json", genConfig.dump(2)) && writeText(dir / "chat_template.jinja", templ);
  if (opt.sharded) {
    json map = json::object();
    const std::string f1 = "model-00001-of-00002.safetensors", f2 = "model-00002-of-00002.safetensors";
    ok = ok && b.writer.write((dir / f1).string()) && b.second.write((dir / f2).string());
    for (const auto& [name, inSecond] : b.names) map[name] = inSecond ? f2 : f1;
    ok = ok && writeText(dir / "model.safetensors.index.json", json{{"metadata", json::object()}, {"weight_map", map}}.dump(2));
  } else {
    ok = ok && b.writer.write((dir / "model.safetensors").string());
  }
  return ok;
}

}  // namespace qv::tinymodel
