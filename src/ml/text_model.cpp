#include "text_model.h"

#include <algorithm>

namespace qv::ml {

MlResult<std::unique_ptr<TextModel>> loadLlamaFamily(const std::string& folder, const Value& config, ThreadPool& pool,
                                                     const ProgressFn& progress);
MlResult<std::unique_ptr<TextModel>> loadGemma4(const std::string& folder, const Value& config, ThreadPool& pool,
                                                const ProgressFn& progress);

ModelState::ModelState(std::vector<int64_t> rowFloats)
    : m_row(std::move(rowFloats)), m_k(m_row.size()), m_v(m_row.size()) {}

void ModelState::clear() { m_length = 0; }

void ModelState::reserve(int64_t positions) {
  if (positions <= m_capacity) return;
  const int64_t cap = std::max(positions, m_capacity * 2);
  for (size_t s = 0; s < m_row.size(); ++s) {
    m_k[s].resize(size_t(cap * m_row[s]));
    m_v[s].resize(size_t(cap * m_row[s]));
  }
  m_capacity = cap;
}

void appendTokenIds(const Value& v, std::vector<int32_t>& out) {
  auto add = [&](const Value& e) {
    if (e.isInt() && e.asInt() >= 0 && e.asInt() < (1 << 30) &&
        std::find(out.begin(), out.end(), int32_t(e.asInt())) == out.end())
      out.push_back(int32_t(e.asInt()));
  };
  if (v.isList())
    for (const auto& e : v.list()) add(e);
  else
    add(v);
}

MlResult<std::unique_ptr<TextModel>> TextModel::load(const std::string& folder, ThreadPool& pool,
                                                     const ProgressFn& progress) {
  auto config = readJsonFile(folder + "/config.json");
  if (!config) return config.error();
  const Value& c = config.value();
  if (!c.isDict()) return mlError(folder, "/config.json: not a JSON object");
  const std::string type = c.stringOr("model_type", "");
  if (type.empty()) return mlError(folder, "/config.json: no model_type");
  MlResult<std::unique_ptr<TextModel>> model = mlError("unsupported model_type \"", type, "\"");
  if (type == "qwen3" || type == "llama")
    model = loadLlamaFamily(folder, c, pool, progress);
  else if (type == "gemma4" || type == "gemma4_text")
    model = loadGemma4(folder, c, pool, progress);
  if (!model) return model;
  // generation_config.json may name more end tokens; it is optional.
  auto gen = readJsonFile(folder + "/generation_config.json");
  if (gen) appendTokenIds(gen.value()["eos_token_id"], model.value()->m_info.eosTokenIds);
  if (progress) progress(1.0);
  return model;
}

}  // namespace qv::ml
