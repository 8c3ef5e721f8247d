// Typed access to a model's weights: dense and MLX affine-quantized matrices and float
// vectors, each checked against the shape the architecture expects before use.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kernels.h"
#include "ml_result.h"
#include "safetensors.h"
#include "value.h"

namespace qv::ml {

struct QuantSpec {
  bool quantized = false;
  int bits = 4;
  int groupSize = 64;
};

// config.json's "quantization" (or "quantization_config") entry: global bits and group
// size, and per-module entries keyed by the module path (false: not quantized).
class QuantConfig {
public:
  static MlResult<QuantConfig> fromConfig(const Value& config);
  bool present() const { return m_present; }
  const QuantSpec& global() const { return m_global; }
  // The module's own entry when it has one.
  const QuantSpec* overrideFor(std::string_view module) const;

private:
  bool m_present = false;
  QuantSpec m_global;
  std::map<std::string, QuantSpec, std::less<>> m_overrides;
};

class Weights {
public:
  Weights(WeightSet set, QuantConfig quant) : m_set(std::move(set)), m_quant(std::move(quant)) {}
  // module.weight [rows, cols], or its quantized form module.{weight,scales,biases}.
  MlResult<MatrixRef> matrix(const std::string& module, int64_t rows, int64_t cols) const;
  // A float vector of n elements (norm weights, biases, scalars).
  MlResult<const TensorInfo*> vector(const std::string& name, int64_t n) const;
  bool has(std::string_view name) const { return m_set.find(name) != nullptr; }
  const WeightSet& set() const { return m_set; }
  const QuantConfig& quant() const { return m_quant; }

private:
  WeightSet m_set;
  QuantConfig m_quant;
};

// Rows [r0, r1) of a matrix as a matrix of their own (a view into the same weights).
MatrixRef matrixRows(const MatrixRef& m, int64_t r0, int64_t r1);

// Row r of a matrix as float32 (embedding lookup).
void matrixRow(const MatrixRef& m, int64_t r, float* out);

// A float tensor's elements as float32 (small vectors: biases, norms).
std::vector<float> toF32(const TensorInfo& t);

}  // namespace qv::ml
