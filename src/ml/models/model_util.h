// Helpers shared by the architectures: checked config reads and per-row building blocks.
#pragma once

#include <string>

#include "../ml_result.h"
#include "../value.h"
#include "../weights.h"

namespace qv::ml {

// A positive integer config entry no larger than max (a missing entry takes def when def > 0).
MlResult<int64_t> configInt(const Value& c, const std::string& key, int64_t max, int64_t def = 0);

// The weights of a folder with the quantization entry of its config.json.
MlResult<Weights> openWeights(const std::string& folder, const Value& config);

// RMS-norms `count` vectors of width d in place (attention heads), each by `weight`, or
// unweighted when it is null.
void normHeads(float* x, int64_t count, int64_t d, const TensorInfo* weight, float eps);

// Asks the caches for a small tensor (a norm's weights) that the caller reads after the next
// loop: it arrives while the loop runs instead of after it, on the caller's serial path.
void prefetchTensor(const TensorInfo* t);

// First of the prefixes under which `probe` exists, or an error listing them.
MlResult<std::string> findPrefix(const Weights& w, const std::vector<std::string>& prefixes, const std::string& probe);

}  // namespace qv::ml
