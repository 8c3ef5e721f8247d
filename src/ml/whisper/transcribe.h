// Whisper transcription: the decoding rules (prompt layout, suppression, timestamp pairing,
// temperature fallback, the no-speech test) over a source of logits, window by window.
// The source is WhisperSession in production and a scripted fake in the rule tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ml/ml_result.h"
#include "ml/tokenizer.h"

namespace qv::ml::whisper {

enum class WhisperTask { Transcribe, Translate };

struct DecodingOptions {
  WhisperTask task = WhisperTask::Transcribe;
  std::string language = "en";
  float temperature = 0.0f;
  float temperatureIncrementOnFallback = 0.2f;
  int temperatureFallbackCount = 5;  // retries after the first attempt
  int sampleLength = 224;            // tokens sampled per window at most
  int topK = 5;                      // sampling above temperature 0 draws from the k likeliest
  bool usePrefillPrompt = true;      // start-of-transcript, language and task tokens
  bool usePrefillCache = true;       // reuse the cached prompt between attempts
  bool skipSpecialTokens = true;
  bool withoutTimestamps = false;
  bool wordTimestamps = false;
  std::optional<float> maxInitialTimestampSec;  // unset: the model's generation config (1 s default)
  std::vector<float> clipTimestampsSec;         // start, end pairs of audio to decode; empty: all
  float windowClipTimeSec = 1.0f;               // a window shorter than this at the end is not decoded
  std::optional<std::vector<int32_t>> promptTokens;  // previous text; present-but-empty still counts
  std::vector<int32_t> prefixTokens;
  bool suppressBlank = true;
  std::vector<int32_t> suppressTokens;
  std::optional<float> compressionRatioThreshold = 2.4f;
  std::optional<float> logProbThreshold = -1.0f;
  std::optional<float> firstTokenLogProbThreshold = -1.5f;
  std::optional<float> noSpeechThreshold = 0.6f;
  uint64_t seed = 0;
};

struct WordTiming {
  std::string word;
  float start = 0.0f;  // seconds from the start of the audio
  float end = 0.0f;
  float probability = 0.0f;
};

struct TranscriptionSegment {
  int id = 0;
  float start = 0.0f;
  float end = 0.0f;
  std::string text;
  std::vector<int32_t> tokens;
  float temperature = 0.0f;
  float avgLogprob = 0.0f;
  float compressionRatio = 0.0f;
  float noSpeechProb = 0.0f;
  std::vector<WordTiming> words;
};

struct TranscriptionResult {
  std::string text;
  std::vector<TranscriptionSegment> segments;
  std::string language;
};

enum class StepAction { Continue, Stop };

struct TranscribeCallbacks {
  // After every sampled token, with the window's text so far; Stop ends the window early.
  std::function<StepAction(const std::string& runningText)> onStep;
  // Polled between decoder steps; true abandons the call with an error.
  std::function<bool()> cancelled;
};

// The special tokens decoding needs, from the tokenizer (names as in Whisper's files).
struct WhisperTokens {
  int32_t endOfText = -1, startOfTranscript = -1, translate = -1, transcribe = -1, startOfLm = -1,
          startOfPrev = -1, noSpeech = -1, noTimestamps = -1, timestampBegin = -1;
  std::optional<int32_t> language;  // the requested language's token on multilingual models
  std::vector<int32_t> blank;       // what " " encodes to
  bool multilingual = false;
  static MlResult<WhisperTokens> fromTokenizer(const Tokenizer& t, bool multilingual, const std::string& language,
                                               int vocab);
};

// What the rules drive: one 30 s window at a time, tokens fed through a cache.
class LogitSource {
public:
  virtual ~LogitSource() = default;
  virtual int vocab() const = 0;
  virtual int64_t contextLength() const = 0;
  // Encodes samples (at most one window) and empties the token cache.
  virtual MlStatus beginWindow(std::span<const float> samples) = 0;
  // Appends tokens to the cache and returns logits of rows logitsFrom.. of this call.
  virtual MlStatus forward(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits) = 0;
  virtual int64_t cachedLength() const = 0;
  virtual void truncate(int64_t n) = 0;
  // Word timings: the alignment heads' cross-attention weights for `tokens` fed from an
  // empty cache, one [tokens, sourcePositions] array per head; none when the source has none.
  virtual MlStatus alignment(std::span<const int32_t> tokens, std::vector<std::vector<float>>& heads) {
    (void)tokens;
    heads.clear();
    return {};
  }
  virtual int64_t sourcePositions() const { return 1500; }
};

struct TranscribeContext {
  const Tokenizer& tokenizer;
  const WhisperTokens& tokens;
  int maxInitialTimestampIndex = 50;
};

MlResult<std::vector<TranscriptionResult>> transcribeWith(LogitSource& model, const TranscribeContext& ctx,
                                                          std::span<const float> samples,
                                                          const DecodingOptions& options,
                                                          const TranscribeCallbacks& callbacks = {});

// len(utf8) / len(zlib(utf8)); 0 for empty text.
float compressionRatio(std::string_view text);

}  // namespace qv::ml::whisper
