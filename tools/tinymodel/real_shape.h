// Random-weight models with the shapes of the real ones (for benchmarks): the tensors are
// streamed to disk, so multi-gigabyte models need little memory to write.
#pragma once

#include <cstdint>
#include <string>

namespace qv::tinymodel {

enum class RealShape { Gemma4E2B, Qwen3_0_6B };

struct RealShapeStats {
  uint64_t fileBytes = 0;
  uint64_t bytesPerToken = 0;  // weight bytes one generated token reads (lookup tables excluded)
  uint64_t matmulParams = 0;   // weights multiplied per prompt token (the output head excluded)
  int64_t vocab = 0;
};

// Writes config.json, model.safetensors (affine quantized, `bits`/`groupSize`), a small
// tokenizer.json and tokenizer_config.json into folder.
bool writeRealShapeModel(const std::string& folder, RealShape shape, int bits, int groupSize, RealShapeStats* stats);

// A tokenizer.json with `vocab` byte-fallback BPE tokens and about as many merges, for load timing.
bool writeLargeTokenizer(const std::string& path, int vocab, uint64_t seed);

const char* realShapeName(RealShape s);

}  // namespace qv::tinymodel
