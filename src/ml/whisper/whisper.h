// A Whisper speech model loaded from a local folder (config.json, model.safetensors,
// tokenizer.json, generation_config.json, preprocessor_config.json); nothing is downloaded.
// The weights are loaded once and read-only; each transcribe() call makes its own session
// (mel buffers, caches, scratch). Calls on one model are serialised: it owns one thread pool.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ml/ml_result.h"
#include "ml/thread_pool.h"
#include "ml/tokenizer.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/transcribe.h"
#include "ml/whisper/whisper_model.h"

namespace qv::ml::whisper {

class WhisperModel {
public:
  // threads < 1: one per physical core.
  static MlResult<std::unique_ptr<WhisperModel>> load(const std::string& folder, int threads = 0);

  // 16 kHz mono samples; audio longer than one 30 s window is decoded window by window.
  // Returns one result. Thread-safe (calls wait for each other).
  MlResult<std::vector<TranscriptionResult>> transcribe(std::span<const float> samples, const DecodingOptions& options,
                                                        const TranscribeCallbacks& callbacks = {});

  const Tokenizer& tokenizer() const { return *m_tokenizer; }
  const WhisperConfig& config() const { return m_weights->config(); }
  // (decoder layer, head) pairs whose cross-attention gives word timings.
  const std::vector<std::pair<int, int>>& alignmentHeads() const { return m_alignmentHeads; }
  bool multilingual() const { return m_multilingual; }

private:
  WhisperModel() = default;
  std::shared_ptr<const WhisperWeights> m_weights;
  std::shared_ptr<const Tokenizer> m_tokenizer;
  std::unique_ptr<MelFrontEnd> m_mel;
  std::unique_ptr<ThreadPool> m_pool;
  std::vector<std::pair<int, int>> m_alignmentHeads;
  bool m_multilingual = false;
  int m_maxInitialTimestampIndex = 50;
  std::mutex m_mutex;
};

}  // namespace qv::ml::whisper
