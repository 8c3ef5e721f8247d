// Tiny random-weight Whisper models laid out as real model folders (config.json,
// model.safetensors, tokenizer.json, generation_config.json, preprocessor_config.json), so
// that the speech model's real loading code runs on them in tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ml/dtype.h"

namespace qv::tinywhisper {

struct TinyWhisperOptions {
  int dModel = 16;
  int heads = 2;
  int encoderLayers = 2;
  int decoderLayers = 2;
  int ffn = 32;
  int mels = 80;
  int targetPositions = 448;
  bool multilingual = false;  // adds the <|en|> / <|transcribe|> prompt layout
  qv::ml::DType dtype = qv::ml::DType::F16;
  uint64_t seed = 1;
  bool generationConfig = true;  // false: no generation_config.json at all
  std::vector<std::pair<int, int>> alignmentHeads = {{1, 0}, {1, 1}};  // empty: key left out
  // Set: the model ignores the audio and, under greedy decoding, emits these text tokens and
  // then <|endoftext|> in every window (after <|0.00|> when timestamps are on), whatever the
  // prompt tokens before the start-of-transcript sequence. forcedText is encoded with the
  // model's own tokenizer; forcedTokens must be text ids (below TinyWhisper::textVocab).
  // Such a model is stored in f32 whatever dtype says, and may be wider than dModel.
  std::optional<std::string> forcedText;
  std::optional<std::vector<int32_t>> forcedTokens;
};

struct TinyWhisper {
  nlohmann::json config;
  // The values each weight decodes to (after rounding to the stored dtype), by tensor name.
  std::map<std::string, std::vector<float>> weights;
  int textVocab = 0;  // ids below are byte-level BPE text tokens; specials follow
  int endOfText = 0, startOfTranscript = 0, noTimestamps = 0, timestampBegin = 0;
  std::vector<int32_t> forcedTokens;  // the text ids a forced model emits
};

// Writes the folder (created if needed). Returns false when a file cannot be written, or
// when a forced sequence holds a non-text id or does not fit the decoder context.
bool writeTinyWhisper(const std::string& folder, const TinyWhisperOptions& options, TinyWhisper* out = nullptr);

// A model folder whose transcript of any audio is `text` (trimmed, as transcripts are).
bool writeForcedWhisper(const std::string& folder, const std::string& text, TinyWhisperOptions options = {},
                        TinyWhisper* out = nullptr);

// A 16-bit PCM mono WAV file at sampleRate; samples are clipped to [-1, 1].
bool writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate = 16000);

}  // namespace qv::tinywhisper
