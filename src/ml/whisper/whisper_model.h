// The Whisper network on the model runtime: weights loaded once from a model folder in the
// Hugging Face layout (config.json, model.safetensors), and a per-run session holding the
// activations, the cross-attention keys and values of the current window and the decoder's
// key-value cache. Weights are read-only after load and may be shared by sessions on
// different threads; one session serves one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ml/ml_result.h"
#include "ml/thread_pool.h"
#include "ml/value.h"
#include "ml/weights.h"

namespace qv::ml::whisper {

struct WhisperConfig {
  int dModel = 0;
  int encoderLayers = 0, decoderLayers = 0;
  int encoderHeads = 0, decoderHeads = 0;
  int encoderFfn = 0, decoderFfn = 0;
  int mels = 80;
  int vocab = 0;
  int sourcePositions = 1500;  // encoder steps per window (half the mel frames)
  int targetPositions = 448;   // decoder context
  static MlResult<WhisperConfig> fromJson(const Value& config);
};

struct WhisperNorm {
  std::vector<float> weight, bias;
};

struct WhisperAttention {
  MatrixRef q, k, v, out;  // k has no bias
  std::vector<float> qBias, vBias, outBias;
};

struct WhisperLayer {
  WhisperNorm selfNorm;
  WhisperAttention self;
  WhisperNorm crossNorm;  // decoder only
  WhisperAttention cross;
  WhisperNorm ffnNorm;
  MatrixRef fc1, fc2;
  std::vector<float> fc1Bias, fc2Bias;
};

class WhisperWeights {
public:
  // Reads folder/config.json and the folder's safetensors; every tensor is checked against
  // the shape the configuration implies, and errors name the tensor.
  static MlResult<std::shared_ptr<const WhisperWeights>> load(const std::string& folder);

  const WhisperConfig& config() const { return m_config; }

  // Tap-major after load, [d, 3, channels] (the files hold [d, channels, 3]): the unfolded
  // input of a step is then three whole input rows.
  std::vector<float> conv1, conv1Bias;  // [d, 3, mels]
  std::vector<float> conv2, conv2Bias;  // [d, 3, d]
  std::vector<float> encoderPositions;  // [sourcePositions, d]
  std::vector<WhisperLayer> encoder;
  WhisperNorm encoderNorm;
  MatrixRef tokenEmbedding;              // [vocab, d], also the output projection
  std::vector<float> decoderPositions;   // [targetPositions, d]
  std::vector<WhisperLayer> decoder;
  WhisperNorm decoderNorm;

private:
  WhisperConfig m_config;
  std::unique_ptr<Weights> m_weights;  // keeps the mapped files alive for the MatrixRefs
};

// Cross-attention weights of chosen (layer, head) pairs for the rows of one decoder call.
struct CrossAttentionRecord {
  std::vector<std::pair<int, int>> heads;  // (decoder layer, head)
  std::vector<std::vector<float>> weights;  // per head: [rows, sourcePositions]
};

// Scratch of the attention passes, kept by the session so that steps do not allocate.
struct AttentionScratch {
  std::vector<float> scores, pieces;
};

// How the encoder splits its work over the pool.
// Blocks: each task takes a block of rows through whole products (one-thread OpenBLAS calls
// on weights widened to f32 layer by layer into a session buffer of 7 d^2 + 2 d ffn floats
// and 2 d^2 per decoder layer), with the bias, activation, residual and norm of those rows in
// the same task; attention goes by (head, block of queries). It needs OpenBLAS on one thread.
// Products: every product is split over the pool on its own.
// Auto: Blocks whenever OpenBLAS runs on one thread.
enum class EncoderPlan { Auto, Blocks, Products };

class WhisperSession {
public:
  WhisperSession(std::shared_ptr<const WhisperWeights> weights, ThreadPool& pool);

  // Runs the encoder over one window's log-mel [mels, 2 * sourcePositions] and caches the
  // cross-attention keys and values of every decoder layer. Resets the decoder cache.
  void encode(std::span<const float> mel);
  const std::vector<float>& encoderOutput() const { return m_encoderOut; }
  // For tests and benchmarks: the results agree within float rounding either way.
  void setEncoderPlan(EncoderPlan plan) { m_plan = plan; }

  // Feeds tokens at positions cachedLength()..; returns logits [tokens - logitsFrom, vocab]
  // of rows logitsFrom.. of this call. Fails when the context would overflow or an id is
  // outside the vocabulary. record (optional) receives those rows' cross-attention weights.
  MlStatus decode(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits,
                  CrossAttentionRecord* record = nullptr);
  int64_t cachedLength() const { return m_cached; }
  // Keeps the first n cached positions (n <= cachedLength()).
  void truncateCache(int64_t n) { m_cached = std::min(m_cached, n); }

  const WhisperWeights& weights() const { return *m_w; }

private:
  // conv2Done(r0, r1), when given, runs once conv2's rows [r0, r1) of m_x are final.
  using RowsDone = std::function<void(int64_t, int64_t)>;
  void encodeConvolutions(std::span<const float> mel, const RowsDone& conv2Done);
  void encodeBlocks(std::span<const float> mel);
  void encodeProducts();
  bool blocksApply() const;

  std::shared_ptr<const WhisperWeights> m_w;
  ThreadPool& m_pool;
  EncoderPlan m_plan = EncoderPlan::Auto;
  std::vector<float> m_encoderOut;
  // Head-major, [heads][positions][headDim]: a head's keys and values are one stream.
  std::vector<std::vector<float>> m_crossK, m_crossV;  // per decoder layer, sourcePositions
  std::vector<std::vector<float>> m_selfK, m_selfV;    // per decoder layer, targetPositions
  int64_t m_cached = 0;
  std::vector<float> m_x, m_r, m_q, m_k, m_v, m_att, m_ffn, m_cols, m_melRows;
  std::vector<float> m_layerWeights;  // one encoder layer's matrices widened to f32 (Blocks)
  AttentionScratch m_scratch;
};

// y = (x - mean) / sqrt(var + 1e-5) * w + b over rows of n; y may alias x.
void layerNorm(const float* x, const WhisperNorm& norm, int64_t rows, int64_t n, float* y);

}  // namespace qv::ml::whisper
