#include "weights.h"

#include <algorithm>

namespace qv::ml {
namespace {

bool validBits(int64_t b) { return b == 2 || b == 3 || b == 4 || b == 5 || b == 6 || b == 8; }
bool validGroup(int64_t g) { return g == 32 || g == 64 || g == 128; }

MlResult<QuantSpec> parseSpec(const Value& v, const QuantSpec& defaults, const std::string& where) {
  QuantSpec s = defaults;
  s.quantized = true;
  const std::string mode = v.stringOr("mode", "affine");
  if (mode != "affine") return mlError(where, ": quantization mode \"", mode, "\" is not supported");
  const int64_t bits = v.intOr("bits", defaults.bits), group = v.intOr("group_size", defaults.groupSize);
  if (!validBits(bits)) return mlError(where, ": unsupported quantization bits ", bits);
  if (!validGroup(group)) return mlError(where, ": unsupported quantization group size ", group);
  s.bits = int(bits);
  s.groupSize = int(group);
  return s;
}

std::string describe(const TensorInfo* t) { return std::string(dtypeName(t->dtype)) + " " + t->shapeText(); }

}  // namespace

MlResult<QuantConfig> QuantConfig::fromConfig(const Value& config) {
  QuantConfig q;
  const Value* entry = &config["quantization"];
  if (!entry->isDict()) entry = &config["quantization_config"];
  if (!entry->isDict()) return q;
  q.m_present = true;
  auto g = parseSpec(*entry, QuantSpec{}, "config.json quantization");
  if (!g) return g.error();
  q.m_global = g.value();
  for (const auto& [key, v] : entry->dict().items) {
    if (v.isBool() && !v.asBool()) {
      q.m_overrides[key] = QuantSpec{false, 0, 0};
    } else if (v.isDict()) {
      auto s = parseSpec(v, q.m_global, "config.json quantization entry " + key);
      if (!s) return s.error();
      q.m_overrides[key] = s.value();
    }
  }
  return q;
}

const QuantSpec* QuantConfig::overrideFor(std::string_view module) const {
  auto it = m_overrides.find(module);
  return it == m_overrides.end() ? nullptr : &it->second;
}

MlResult<MatrixRef> Weights::matrix(const std::string& module, int64_t rows, int64_t cols) const {
  const TensorInfo* w = m_set.find(module + ".weight");
  if (!w) return mlError("weights: tensor \"", module, ".weight\" is missing");
  const TensorInfo* scales = m_set.find(module + ".scales");
  const QuantSpec* ov = m_quant.overrideFor(module);
  MatrixRef ref;
  if (!scales) {
    if (ov && ov->quantized) return mlError("weights: ", module, " should be quantized but has no scales");
    if (!isFloatType(w->dtype) || w->shape != std::vector<int64_t>{rows, cols})
      return mlError("weights: tensor \"", module, ".weight\" is ", describe(w), ", expected a float [", rows, ", ",
                     cols, "]");
    ref.dense = DenseMatrix{rows, cols, w->dtype, w->data};
    return ref;
  }
  if (ov && !ov->quantized) return mlError("weights: ", module, " is marked unquantized but has scales");
  const TensorInfo* biases = m_set.find(module + ".biases");
  if (!biases) return mlError("weights: tensor \"", module, ".biases\" is missing");
  if (!isFloatType(scales->dtype) || scales->dtype != biases->dtype || scales->shape.size() != 2 ||
      scales->shape != biases->shape || scales->shape[0] != rows || scales->shape[1] <= 0)
    return mlError("weights: \"", module, ".scales\"/\".biases\" are ", describe(scales), " and ", describe(biases),
                   ", expected matching float [", rows, ", groups]");
  if (w->dtype != DType::U32 || w->shape.size() != 2 || w->shape[0] != rows || w->shape[1] <= 0)
    return mlError("weights: tensor \"", module, ".weight\" is ", describe(w), ", expected U32 [", rows, ", packed]");
  if (cols % scales->shape[1] != 0) return mlError("weights: ", module, ": ", cols, " columns do not split into ",
                                                   scales->shape[1], " groups");
  const int64_t group = cols / scales->shape[1];
  if ((w->shape[1] * 32) % cols != 0) return mlError("weights: ", module, ": packed width ", w->shape[1],
                                                     " does not fit ", cols, " columns");
  const int64_t bits = w->shape[1] * 32 / cols;
  const QuantSpec& spec = ov ? *ov : m_quant.global();
  if (!validBits(bits) || !validGroup(group))
    return mlError("weights: ", module, ": shapes imply ", bits, " bits, group size ", group, ", which is unsupported");
  if (m_quant.present() && (bits != spec.bits || group != spec.groupSize))
    return mlError("weights: ", module, ": shapes imply ", bits, " bits, group size ", group, " but config.json says ",
                   spec.bits, " bits, group size ", spec.groupSize);
  ref.quantized = true;
  ref.quant = QuantMatrix{rows, cols, int(bits), int(group), reinterpret_cast<const uint32_t*>(w->data),
                          scales->dtype, scales->data, biases->data};
  return ref;
}

MlResult<const TensorInfo*> Weights::vector(const std::string& name, int64_t n) const {
  const TensorInfo* t = m_set.find(name);
  if (!t) return mlError("weights: tensor \"", name, "\" is missing");
  if (!isFloatType(t->dtype) || t->elements() != n || t->shape.size() > 1)
    return mlError("weights: tensor \"", name, "\" is ", describe(t), ", expected a float [", n, "]");
  return t;
}

MatrixRef matrixRows(const MatrixRef& m, int64_t r0, int64_t r1) {
  MatrixRef out = m;
  if (m.quantized) {
    QuantMatrix& q = out.quant;
    const int64_t groupBytes = scaleRowBytes(q);
    q.rows = r1 - r0;
    q.q = reinterpret_cast<const uint32_t*>(reinterpret_cast<const char*>(m.quant.q) + r0 * weightRowBytes(q));
    q.scales = static_cast<const char*>(m.quant.scales) + r0 * groupBytes;
    q.biases = static_cast<const char*>(m.quant.biases) + r0 * groupBytes;
  } else {
    out.dense.rows = r1 - r0;
    out.dense.data = static_cast<const char*>(m.dense.data) + size_t(r0 * m.dense.cols) * dtypeSize(m.dense.type);
  }
  return out;
}

void matrixRow(const MatrixRef& m, int64_t r, float* out) {
  if (m.quantized)
    kernels().quantToF32(m.quant, r, r + 1, out);
  else
    kernels().denseToF32(m.dense, r, r + 1, out);
}

std::vector<float> toF32(const TensorInfo& t) {
  std::vector<float> out(size_t(t.elements()));
  for (size_t i = 0; i < out.size(); ++i) out[i] = loadFloat(t.dtype, t.data, i);
  return out;
}

}  // namespace qv::ml
