#include "ml/whisper/whisper_layout.h"

#include "ml/whisper/whisper_model.h"

namespace qv::ml::whisper {

std::vector<WhisperTensor> whisperTensors(const WhisperConfig& c, WhisperWeights* into) {
  using K = WhisperTensorKind;
  const int64_t d = c.dModel;
  std::vector<WhisperTensor> t;
  auto values = [&](std::string name, std::vector<int64_t> shape, K kind, std::vector<float>* dst) {
    t.push_back({std::move(name), std::move(shape), kind, into ? dst : nullptr, nullptr});
  };
  auto matrix = [&](std::string name, std::vector<int64_t> shape, K kind, MatrixRef* dst) {
    t.push_back({std::move(name), std::move(shape), kind, nullptr, into ? dst : nullptr});
  };
  auto norm = [&](const std::string& p, WhisperNorm* n) {
    values(p + ".weight", {d}, K::NormWeight, n ? &n->weight : nullptr);
    values(p + ".bias", {d}, K::NormBias, n ? &n->bias : nullptr);
  };
  auto attention = [&](const std::string& p, WhisperAttention* a) {
    matrix(p + ".q_proj.weight", {d, d}, K::Linear, a ? &a->q : nullptr);
    matrix(p + ".k_proj.weight", {d, d}, K::Linear, a ? &a->k : nullptr);
    matrix(p + ".v_proj.weight", {d, d}, K::Linear, a ? &a->v : nullptr);
    matrix(p + ".out_proj.weight", {d, d}, K::Linear, a ? &a->out : nullptr);
    values(p + ".q_proj.bias", {d}, K::Bias, a ? &a->qBias : nullptr);  // k_proj has no bias
    values(p + ".v_proj.bias", {d}, K::Bias, a ? &a->vBias : nullptr);
    values(p + ".out_proj.bias", {d}, K::Bias, a ? &a->outBias : nullptr);
  };
  auto mlp = [&](const std::string& p, int64_t ffn, WhisperLayer* l) {
    matrix(p + ".fc1.weight", {ffn, d}, K::Linear, l ? &l->fc1 : nullptr);
    values(p + ".fc1.bias", {ffn}, K::Bias, l ? &l->fc1Bias : nullptr);
    matrix(p + ".fc2.weight", {d, ffn}, K::Linear, l ? &l->fc2 : nullptr);
    values(p + ".fc2.bias", {d}, K::Bias, l ? &l->fc2Bias : nullptr);
  };
  if (into) {
    into->encoder.assign(size_t(c.encoderLayers), {});
    into->decoder.assign(size_t(c.decoderLayers), {});
  }
  WhisperWeights* w = into;
  values("model.encoder.conv1.weight", {d, c.mels, 3}, K::Conv, w ? &w->conv1 : nullptr);
  values("model.encoder.conv1.bias", {d}, K::Bias, w ? &w->conv1Bias : nullptr);
  values("model.encoder.conv2.weight", {d, d, 3}, K::Conv, w ? &w->conv2 : nullptr);
  values("model.encoder.conv2.bias", {d}, K::Bias, w ? &w->conv2Bias : nullptr);
  values("model.encoder.embed_positions.weight", {c.sourcePositions, d}, K::EncoderPositions,
         w ? &w->encoderPositions : nullptr);
  for (int i = 0; i < c.encoderLayers; ++i) {
    const std::string p = "model.encoder.layers." + std::to_string(i);
    WhisperLayer* l = w ? &w->encoder[size_t(i)] : nullptr;
    norm(p + ".self_attn_layer_norm", l ? &l->selfNorm : nullptr);
    attention(p + ".self_attn", l ? &l->self : nullptr);
    norm(p + ".final_layer_norm", l ? &l->ffnNorm : nullptr);
    mlp(p, c.encoderFfn, l);
  }
  norm("model.encoder.layer_norm", w ? &w->encoderNorm : nullptr);
  matrix("model.decoder.embed_tokens.weight", {c.vocab, d}, K::TokenEmbedding, w ? &w->tokenEmbedding : nullptr);
  values("model.decoder.embed_positions.weight", {c.targetPositions, d}, K::DecoderPositions,
         w ? &w->decoderPositions : nullptr);
  for (int i = 0; i < c.decoderLayers; ++i) {
    const std::string p = "model.decoder.layers." + std::to_string(i);
    WhisperLayer* l = w ? &w->decoder[size_t(i)] : nullptr;
    norm(p + ".self_attn_layer_norm", l ? &l->selfNorm : nullptr);
    attention(p + ".self_attn", l ? &l->self : nullptr);
    norm(p + ".encoder_attn_layer_norm", l ? &l->crossNorm : nullptr);
    attention(p + ".encoder_attn", l ? &l->cross : nullptr);
    norm(p + ".final_layer_norm", l ? &l->ffnNorm : nullptr);
    mlp(p, c.decoderFfn, l);
  }
  norm("model.decoder.layer_norm", w ? &w->decoderNorm : nullptr);
  return t;
}

}  // namespace qv::ml::whisper
