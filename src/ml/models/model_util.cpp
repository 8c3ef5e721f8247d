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

}  // namespace qv::ml
