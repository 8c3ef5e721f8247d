// Sentence embeddings from a decoder model: the final hidden state of the last position,
// L2-normalised (Qwen3-Embedding's pooling).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ml_result.h"
#include "text_model.h"
#include "tokenizer.h"

namespace qv::ml {

class EmbeddingModel {
public:
  // Loads config.json, the weights and tokenizer.json of a model folder.
  static MlResult<std::unique_ptr<EmbeddingModel>> load(const std::string& folder, ThreadPool& pool,
                                                        const ProgressFn& progress = {});

  // A unit vector of dimension() floats for one sequence of ids (at least one).
  MlResult<std::vector<float>> embedTokens(std::span<const int32_t> ids, const CancelFn& cancel = {}) const;
  // Encodes with the tokenizer's post-processing, keeps the first maxTokens ids, embeds them.
  MlResult<std::vector<float>> embedText(const std::string& text, size_t maxTokens = 2048,
                                         const CancelFn& cancel = {}) const;

  int64_t dimension() const { return m_model->info().hiddenSize; }
  const Tokenizer& tokenizer() const { return *m_tokenizer; }
  const TextModel& model() const { return *m_model; }

private:
  std::unique_ptr<TextModel> m_model;
  std::shared_ptr<const Tokenizer> m_tokenizer;
};

// Work of one prompt is cut into steps of this many tokens; cancellation is polled between
// layers within each step.
inline constexpr int64_t kDefaultPrefillStep = 512;

}  // namespace qv::ml
