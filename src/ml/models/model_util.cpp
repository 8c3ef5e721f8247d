#include "model_util.h"

namespace qv::ml {

MlResult<int64_t> configInt(const Value& c, const std::string& key, int64_t max, int64_t def) {
  const Value& v = c[key];
  if (v.isUndefined() || v.isNone()) {
    if (def > 0) return def;
    return mlError("config.json: ", key, " is missing");
  }
  const int64_t n = c.intOr(key, -1);
  if (n <= 0 || n > max) return mlError("config.json: ", key, " must be an integer from 1 to ", max);
  return n;
}

MlResult<Weights> openWeights(const std::string& folder, const Value& config) {
  auto quant = QuantConfig::fromConfig(config);
  if (!quant) return quant.error();
  auto set = WeightSet::openFolder(folder);
  if (!set) return set.error();
  return Weights(std::move(set.value()), std::move(quant.value()));
}

MlResult<std::string> findPrefix(const Weights& w, const std::vector<std::string>& prefixes, const std::string& probe) {
  for (const auto& p : prefixes)
    if (w.has(p + probe)) return p;
  std::string list;
  for (const auto& p : prefixes) list += (list.empty() ? "" : ", ") + ("\"" + p + probe + "\"");
  return mlError("weights: none of ", list, " exists");
}

void normHeads(float* x, int64_t count, int64_t d, const TensorInfo* weight, float eps) {
  const KernelTable& kt = kernels();
  const void* w = weight ? weight->data : nullptr;
  const DType type = weight ? weight->dtype : DType::F32;
  for (int64_t h = 0; h < count; ++h) kt.rmsNorm(x + h * d, w, type, eps, x + h * d, d);
}

void prefetchTensor(const TensorInfo* t) {
  if (!t) return;
  for (uint64_t b = 0; b < t->nbytes; b += 64) __builtin_prefetch(t->data + b);
}

}  // namespace qv::ml
