// Any bytes as decoding options and as the logits and alignment weights of a fake speech
// model (NaN and infinities included). The decoding rules must end with an error or with one
// result whose segment and word times are finite, ordered and inside the audio.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fixture.h"
#include "ml/tokenizer.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/transcribe.h"

using namespace qv::ml;
using namespace qv::ml::whisper;

namespace {

constexpr int64_t kSourcePositions = 1500;
constexpr int kMaxAudioSec = 70;
constexpr int kMaxWindows = 6;

// Plays logits from the fuzzer's bytes; checks what it is fed as the real session does.
class FuzzedSource final : public LogitSource {
public:
  FuzzedSource(FuzzedDataProvider& in, int vocab, int64_t context, int alignmentHeads, int32_t eot)
      : m_in(in), m_vocab(vocab), m_context(context), m_heads(alignmentHeads), m_eot(eot) {}
  int vocab() const override { return m_vocab; }
  int64_t contextLength() const override { return m_context; }
  MlStatus beginWindow(std::span<const float> samples) override {
    if (samples.size() > size_t(kWindowSamples)) __builtin_trap();
    // Timestamps near zero move the next window by a few samples only, as Whisper seeks;
    // a few windows show the rules, more only cost time.
    if (++m_windows > kMaxWindows) return mlError("fake: enough windows");
    m_cached = 0;
    m_encoded = true;
    return {};
  }
  MlStatus forward(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits) override {
    QV_ML_TRY(check(tokens, logitsFrom));
    m_cached += int64_t(tokens.size());
    const int64_t rows = int64_t(tokens.size()) - logitsFrom;
    logits.assign(size_t(rows * m_vocab), -10.0f);
    for (int64_t r = 0; r < rows; ++r) fillRow(logits.data() + r * m_vocab);
    return {};
  }
  int64_t cachedLength() const override { return m_cached; }
  void truncate(int64_t n) override { m_cached = std::min(m_cached, n); }
  int64_t sourcePositions() const override { return kSourcePositions; }
  MlStatus alignment(std::span<const int32_t> tokens, std::vector<std::vector<float>>& heads) override {
    m_cached = 0;
    QV_ML_TRY(check(tokens, int64_t(tokens.size())));
    const bool odd = m_in.ConsumeBool();
    uint32_t state = m_in.ConsumeIntegral<uint32_t>();
    heads.assign(size_t(m_heads), std::vector<float>(tokens.size() * size_t(kSourcePositions)));
    for (auto& h : heads)
      for (auto& v : h) {
        state = state * 1664525u + 1013904223u;
        v = float(state >> 8) / float(1 << 24);
        if (odd && (state & 0xff) == 0) v = std::numeric_limits<float>::quiet_NaN();
      }
    return {};
  }
private:
  MlStatus check(std::span<const int32_t> tokens, int64_t logitsFrom) const {
    if (!m_encoded) __builtin_trap();
    if (tokens.empty() || logitsFrom < 0 || logitsFrom > int64_t(tokens.size())) __builtin_trap();
    if (m_cached + int64_t(tokens.size()) > m_context) return mlError("fake: context overflow");
    for (int32_t t : tokens)
      if (t < 0 || t >= m_vocab) return mlError("fake: token outside the vocabulary");
    return {};
  }
  void fillRow(float* row) {
    if (m_in.remaining_bytes() == 0) {
      row[m_eot] = 10.0f;
      return;
    }
    const float base = float(m_in.ConsumeIntegralInRange<int>(-40, 40)) / 4.0f;
    std::fill(row, row + m_vocab, base);
    const int entries = m_in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < entries; ++i) {
      const int token = m_in.ConsumeIntegralInRange(0, m_vocab - 1);
      const int kind = m_in.ConsumeIntegralInRange(0, 7);
      const float value = float(m_in.ConsumeIntegral<int8_t>()) / 4.0f;
      row[token] = kind == 5   ? std::numeric_limits<float>::quiet_NaN()
                   : kind == 6 ? std::numeric_limits<float>::infinity()
                   : kind == 7 ? -std::numeric_limits<float>::infinity()
                               : value;
    }
  }

  FuzzedDataProvider& m_in;
  int m_vocab;
  int64_t m_context;
  int m_heads;
  int32_t m_eot;
  int64_t m_cached = 0;
  bool m_encoded = false;
  int m_windows = 0;
};

std::vector<int32_t> someTokens(FuzzedDataProvider& in, int most, int vocab) {
  std::vector<int32_t> t(size_t(in.ConsumeIntegralInRange(0, most)));
  for (auto& id : t) id = in.ConsumeIntegralInRange(-2, vocab + 2);
  return t;
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  struct Shared {
    std::shared_ptr<const Tokenizer> tokenizer;
    WhisperTokens tokens;
    int vocab = 0;
  };
  static const Shared shared = [] {
    const auto& fx = qv::fuzz::WhisperFixture::get();
    Shared s;
    s.tokenizer = *Tokenizer::fromJson(fx.files.at("tokenizer.json"));
    s.vocab = int(fx.model.config["vocab_size"]);
    s.tokens = *WhisperTokens::fromTokenizer(*s.tokenizer, false, "en", s.vocab);
    return s;
  }();
  static const std::vector<float> silence(size_t(kMaxAudioSec) * kSampleRate, 0.0f);

  FuzzedDataProvider in(data, size);
  DecodingOptions o;
  o.withoutTimestamps = in.ConsumeBool();
  o.wordTimestamps = in.ConsumeBool();
  o.suppressBlank = in.ConsumeBool();
  o.usePrefillPrompt = in.ConsumeBool();
  o.usePrefillCache = in.ConsumeBool();
  o.skipSpecialTokens = in.ConsumeBool();
  o.temperature = float(in.ConsumeIntegralInRange(0, 12)) / 10.0f;
  o.temperatureIncrementOnFallback = float(in.ConsumeIntegralInRange(0, 5)) / 10.0f;
  o.temperatureFallbackCount = in.ConsumeIntegralInRange(-1, 2);
  o.sampleLength = in.ConsumeIntegralInRange(-1, 48);
  o.topK = in.ConsumeIntegralInRange(-1, 8);
  if (in.ConsumeBool()) o.maxInitialTimestampSec = float(in.ConsumeIntegralInRange(-20, 400)) / 10.0f;
  o.windowClipTimeSec = float(in.ConsumeIntegralInRange(-10, 40)) / 10.0f;
  if (in.ConsumeBool()) o.promptTokens = someTokens(in, 300, shared.vocab);
  o.prefixTokens = someTokens(in, 4, shared.vocab);
  o.suppressTokens = someTokens(in, 4, shared.vocab);
  const int clipValues = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < clipValues; ++i) o.clipTimestampsSec.push_back(float(in.ConsumeIntegralInRange(-40, 1200)) / 10.0f);
  std::sort(o.clipTimestampsSec.begin(), o.clipTimestampsSec.end());  // clips out of order go back in time
  if (!in.ConsumeBool()) o.compressionRatioThreshold.reset();
  if (!in.ConsumeBool()) o.logProbThreshold.reset();
  if (!in.ConsumeBool()) o.firstTokenLogProbThreshold.reset();
  if (!in.ConsumeBool()) o.noSpeechThreshold.reset();
  o.seed = in.ConsumeIntegral<uint8_t>();
  const int stopAfter = in.ConsumeIntegralInRange(0, 40);
  const int64_t context = in.ConsumeBool() ? 448 : in.ConsumeIntegralInRange(1, 64);
  const int heads = in.ConsumeIntegralInRange(0, 2);
  const int maxInitial = in.ConsumeIntegralInRange(-1, 1600);
  const size_t samples = size_t(in.ConsumeIntegralInRange(0, kMaxAudioSec * 2)) * kSampleRate / 2;

  FuzzedSource source(in, shared.vocab, context, heads, shared.tokens.endOfText);
  TranscribeContext ctx{*shared.tokenizer, shared.tokens, maxInitial};
  int steps = 0;
  TranscribeCallbacks cb;
  cb.onStep = [&](const std::string&) { return ++steps == stopAfter ? StepAction::Stop : StepAction::Continue; };
  auto r = transcribeWith(source, ctx, std::span(silence.data(), samples), o, cb);
  if (!r) return 0;
  if (r->size() != 1) __builtin_trap();
  const float duration = float(samples) / kSampleRate;
  const float slack = 0.02f;
  float lastWord = 0.0f;
  for (const auto& s : r->front().segments) {
    if (!finite(s.start) || !finite(s.end) || s.start > s.end || s.start < 0) {
      std::fprintf(stderr, "segment %d: %g..%g of %g s, tokens:", s.id, double(s.start), double(s.end), double(duration));
      for (int32_t t : s.tokens) std::fprintf(stderr, " %d", t);
      std::fprintf(stderr, "\n");
      __builtin_trap();
    }
    for (int32_t t : s.tokens)
      if (t < 0 || t >= shared.vocab) __builtin_trap();
    for (const auto& w : s.words) {
      if (!finite(w.start) || !finite(w.end) || w.start > w.end || w.start < lastWord || w.end > duration + slack) {
        std::fprintf(stderr, "word \"%s\": %g..%g after %g, of %g s\n", w.word.c_str(), double(w.start),
                     double(w.end), double(lastWord), double(duration));
        __builtin_trap();
      }
      lastWord = w.start;
    }
  }
  return 0;
}
