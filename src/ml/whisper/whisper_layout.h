// The tensors of a Whisper checkpoint in the Hugging Face safetensors layout: one table of
// names, shapes and kinds, read by the loader and by the programs that write test and
// benchmark models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ml/weights.h"

namespace qv::ml::whisper {

struct WhisperConfig;
class WhisperWeights;

enum class WhisperTensorKind {
  Linear,            // [out, in] projection (quantized tensors allowed)
  Bias,              // [out]
  NormWeight,        // [d], near 1
  NormBias,          // [d]
  Conv,              // [d, in, 3]
  TokenEmbedding,    // [vocab, d], also the output projection (quantized allowed)
  EncoderPositions,  // [sourcePositions, d], sinusoids in the published checkpoints
  DecoderPositions,  // [targetPositions, d], learned
};

struct WhisperTensor {
  std::string name;
  std::vector<int64_t> shape;
  WhisperTensorKind kind;
  // Where the loader puts the tensor: one of the two, or neither without a destination.
  std::vector<float>* values = nullptr;
  MatrixRef* matrix = nullptr;
};

// Every tensor of a model of this configuration, in file order. With `into` (whose layer
// lists are resized here), each entry names the member that receives it.
std::vector<WhisperTensor> whisperTensors(const WhisperConfig& c, WhisperWeights* into = nullptr);

}  // namespace qv::ml::whisper
