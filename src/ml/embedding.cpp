#include "embedding.h"

#include <cmath>

namespace qv::ml {

MlResult<std::unique_ptr<EmbeddingModel>> EmbeddingModel::load(const std::string& folder, ThreadPool& pool,
                                                                const ProgressFn& progress) {
  auto tok = Tokenizer::load(folder + "/tokenizer.json");
  if (!tok) return tok.error();
  if (progress) progress(0.1);
  auto model = TextModel::load(folder, pool, [&](double f) {
    if (progress) progress(0.1 + 0.9 * f);
  });
  if (!model) return model.error();
  std::unique_ptr<EmbeddingModel> e(new EmbeddingModel());
  e->m_model = std::move(model.value());
  e->m_tokenizer = std::move(tok.value());
  return e;
}

MlResult<std::vector<float>> EmbeddingModel::embedTokens(std::span<const int32_t> ids, const CancelFn& cancel) const {
  if (ids.empty()) return mlError("embedding: no tokens");
  auto state = m_model->newState();
  std::vector<float> hidden(static_cast<size_t>(dimension()));
  for (size_t at = 0; at < ids.size(); at += size_t(kDefaultPrefillStep)) {
    const size_t n = std::min(ids.size() - at, size_t(kDefaultPrefillStep));
    const bool last = at + n == ids.size();
    if (auto s = m_model->forward(*state, ids.subspan(at, n), nullptr, last ? hidden.data() : nullptr, cancel); !s)
      return s.error();
  }
  double ss = 0.0;
  for (float v : hidden) ss += double(v) * v;
  const double norm = std::max(std::sqrt(ss), 1e-12);
  for (float& v : hidden) v = float(v / norm);
  return hidden;
}

MlResult<std::vector<float>> EmbeddingModel::embedText(const std::string& text, size_t maxTokens,
                                                       const CancelFn& cancel) const {
  std::vector<int32_t> ids = m_tokenizer->encode(text, true);
  if (ids.size() > maxTokens) ids.resize(maxTokens);
  return embedTokens(ids, cancel);
}

}  // namespace qv::ml
