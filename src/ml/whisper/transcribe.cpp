#include "ml/whisper/transcribe.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "ml/sampling.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/word_timing.h"

namespace qv::ml::whisper {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr double kSecondsPerTimestamp = 0.02;  // two mel frames per encoder step
constexpr int kMaxPromptTokens = 223;          // half the decoder context, minus <|startofprev|>

void logSoftmax(const float* x, int64_t n, std::vector<float>& out) {
  out.resize(size_t(n));
  float mx = kNegInf;
  for (int64_t i = 0; i < n; ++i) mx = std::max(mx, x[i]);
  double sum = 0;
  for (int64_t i = 0; i < n; ++i) sum += x[i] == kNegInf ? 0.0 : std::exp(double(x[i] - mx));
  const float lse = mx + float(std::log(sum));
  for (int64_t i = 0; i < n; ++i) out[size_t(i)] = x[i] - lse;
}

struct WindowDecode {
  std::vector<int32_t> tokens;  // sampled, without the end token
  double sumLogprob = 0.0;
  float avgLogprob = 0.0f;
  float noSpeechProb = 0.0f;
  float firstLogprob = 0.0f;
  float temperature = 0.0f;
  float compression = 0.0f;
  std::string text;
};

class WindowDecoder {
public:
  WindowDecoder(LogitSource& m, const TranscribeContext& c, const DecodingOptions& o, const TranscribeCallbacks& cb)
      : m_m(m), m_c(c), m_o(o), m_cb(cb), m_rng(o.seed) {}

  bool isText(int32_t t) const { return t < m_c.tokens.endOfText; }

  // Whisper's logit filters, in its order: blank, suppressed tokens, timestamp rules.
  void filter(float* logits, const std::vector<int32_t>& sampled) {
    const WhisperTokens& tk = m_c.tokens;
    const int64_t n = m_m.vocab();
    auto forbid = [&](int64_t a, int64_t b) {
      for (int64_t i = std::max<int64_t>(a, 0); i < std::min(b, n); ++i) logits[i] = kNegInf;
    };
    auto forbidOne = [&](int32_t t) {
      if (t >= 0 && t < n) logits[t] = kNegInf;
    };
    if (m_o.suppressBlank && sampled.empty()) {
      for (int32_t t : tk.blank) forbidOne(t);
      forbidOne(tk.endOfText);
    }
    for (int32_t t : m_o.suppressTokens) forbidOne(t);
    for (int32_t t : {tk.startOfTranscript, tk.translate, tk.transcribe, tk.startOfLm, tk.startOfPrev, tk.noSpeech})
      forbidOne(t);
    if (m_o.withoutTimestamps) {
      forbid(tk.timestampBegin, n);
      return;
    }
    forbidOne(tk.noTimestamps);
    const int32_t tb = tk.timestampBegin;
    const size_t len = sampled.size();
    const bool lastTs = len >= 1 && sampled[len - 1] >= tb;
    const bool penultTs = len < 2 || sampled[len - 2] >= tb;
    if (lastTs) {
      if (penultTs)
        forbid(tb, n);
      else
        forbid(0, tk.endOfText);
    }
    int32_t lastSeen = -1;
    for (int32_t t : sampled)
      if (t >= tb) lastSeen = t;
    if (lastSeen >= 0) {
      // Timestamps never go back; one that closes a segment may be repeated to open the next.
      const int32_t limit = (lastTs && !penultTs) ? lastSeen : lastSeen + 1;
      forbid(tb, limit);
    }
    if (sampled.empty()) {
      forbid(0, tb);
      int maxIndex = m_c.maxInitialTimestampIndex;
      if (m_o.maxInitialTimestampSec) maxIndex = int(std::lround(*m_o.maxInitialTimestampSec / kSecondsPerTimestamp));
      if (maxIndex >= 0) forbid(int64_t(tb) + maxIndex + 1, n);
    }
    logSoftmax(logits, n, m_lp);
    double tsMax = kNegInf, textMax = kNegInf;
    for (int64_t i = tb; i < n; ++i) tsMax = std::max(tsMax, double(m_lp[size_t(i)]));
    double tsSum = 0;
    if (tsMax > kNegInf)
      for (int64_t i = tb; i < n; ++i) tsSum += std::exp(double(m_lp[size_t(i)]) - tsMax);
    const double tsLogprob = tsMax > kNegInf ? tsMax + std::log(tsSum) : double(kNegInf);
    for (int64_t i = 0; i < tb; ++i) textMax = std::max(textMax, double(m_lp[size_t(i)]));
    if (tsLogprob > textMax) forbid(0, tb);
  }

  int32_t choose(const float* logits, float temperature) {
    const int64_t n = m_m.vocab();
    if (temperature <= 0.0f) return argmax(logits, n);
    const int k = int(std::clamp<int64_t>(m_o.topK > 0 ? m_o.topK : n, 1, n));
    std::vector<int32_t> ids(static_cast<size_t>(n));
    std::iota(ids.begin(), ids.end(), 0);
    std::partial_sort(ids.begin(), ids.begin() + k, ids.end(),
                      [&](int32_t a, int32_t b) { return logits[a] > logits[b] || (logits[a] == logits[b] && a < b); });
    std::vector<double> p(static_cast<size_t>(k));
    const float top = logits[ids[0]];
    for (int i = 0; i < k; ++i)
      p[size_t(i)] = logits[ids[size_t(i)]] == kNegInf ? 0.0 : std::exp(double(logits[ids[size_t(i)]] - top) / temperature);
    std::discrete_distribution<int> dist(p.begin(), p.end());
    return ids[size_t(dist(m_rng))];
  }

  MlResult<WindowDecode> run(const std::vector<int32_t>& initial, int64_t sotIndex, float temperature) {
    WindowDecode r;
    r.temperature = temperature;
    const int64_t vocab = m_m.vocab();
    // The prompt is the same for every attempt of a window: keep it cached when allowed.
    if (m_o.usePrefillCache && !m_promptLogits.empty() && m_m.cachedLength() >= int64_t(initial.size())) {
      m_m.truncate(int64_t(initial.size()));
      m_logits = m_promptLogits;
    } else {
      m_m.truncate(0);
      QV_ML_TRY(m_m.forward(initial, sotIndex, m_logits));
      m_promptLogits = m_logits;
    }
    if (int64_t(m_logits.size()) < vocab) return mlError("whisper: the model returned no logits");
    {
      std::vector<float> lp;
      logSoftmax(m_logits.data(), vocab, lp);
      if (m_c.tokens.noSpeech >= 0 && m_c.tokens.noSpeech < vocab)
        r.noSpeechProb = float(std::exp(double(lp[size_t(m_c.tokens.noSpeech)])));
    }
    std::vector<float> row(m_logits.end() - vocab, m_logits.end());
    const int64_t context = m_m.contextLength();
    const int64_t budget = std::min<int64_t>(m_o.sampleLength, context - int64_t(initial.size()));
    for (int64_t step = 0; step < budget; ++step) {
      if (m_cb.cancelled && m_cb.cancelled()) return mlError("whisper: cancelled");
      filter(row.data(), r.tokens);
      logSoftmax(row.data(), vocab, m_lp);
      const int32_t next = choose(row.data(), temperature);
      const float lp = m_lp[size_t(next)];
      r.sumLogprob += lp;
      if (step == 0) r.firstLogprob = lp;
      if (next == m_c.tokens.endOfText) break;
      r.tokens.push_back(next);
      if (m_cb.onStep && m_cb.onStep(textOf(r.tokens)) == StepAction::Stop) break;
      if (step + 1 == budget) break;
      QV_ML_TRY(m_m.forward(std::span(&next, 1), 0, m_logits));
      row.assign(m_logits.end() - vocab, m_logits.end());
    }
    r.avgLogprob = float(r.sumLogprob / double(r.tokens.size() + 1));
    r.text = textOf(r.tokens);
    r.compression = compressionRatio(r.text);
    return r;
  }

  std::string textOf(const std::vector<int32_t>& tokens) const {
    std::vector<int32_t> text;
    for (int32_t t : tokens)
      if (isText(t) || !m_o.skipSpecialTokens) text.push_back(t);
    return m_c.tokenizer.decode(text, m_o.skipSpecialTokens);
  }

  void forgetPrompt() { m_promptLogits.clear(); }

private:
  LogitSource& m_m;
  const TranscribeContext& m_c;
  const DecodingOptions& m_o;
  const TranscribeCallbacks& m_cb;
  std::mt19937_64 m_rng;
  std::vector<float> m_logits, m_promptLogits, m_lp;
};

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Aligns the text of one window's segments and hands each segment its words.
MlStatus addWordTimings(LogitSource& model, const TranscribeContext& ctx, const std::vector<int32_t>& sot,
                        std::vector<TranscriptionSegment>& segments, size_t firstSegment, double windowStart,
                        double windowSec) {
  const WhisperTokens& tk = ctx.tokens;
  std::vector<int32_t> text;
  std::vector<size_t> owner;  // segment of each text token
  for (size_t s = firstSegment; s < segments.size(); ++s)
    for (int32_t t : segments[s].tokens)
      if (t < tk.endOfText) {
        text.push_back(t);
        owner.push_back(s);
      }
  if (text.empty()) return {};
  std::vector<int32_t> seq = sot.empty() ? std::vector<int32_t>{tk.startOfTranscript} : sot;
  seq.push_back(tk.noTimestamps);
  const int64_t prefix = int64_t(seq.size());
  seq.insert(seq.end(), text.begin(), text.end());
  seq.push_back(tk.endOfText);
  if (int64_t(seq.size()) > model.contextLength()) return {};
  std::vector<std::vector<float>> heads;
  QV_ML_TRY(model.alignment(seq, heads));
  if (heads.empty()) return {};
  const int64_t audioSteps = int64_t(std::ceil(windowSec * kSampleRate / double(2 * kHopLength)));
  const auto words = alignWords(ctx.tokenizer, tk, text, heads, prefix, model.sourcePositions(), audioSteps);
  float last = float(windowStart);
  for (const AlignedWord& w : words) {
    WordTiming t = w.timing;
    const float limit = float(windowStart + windowSec);
    t.start = std::clamp(float(windowStart + t.start), last, limit);
    t.end = std::clamp(float(windowStart + t.end), t.start, limit);
    last = t.start;
    segments[owner[std::min(w.firstTextToken, owner.size() - 1)]].words.push_back(std::move(t));
  }
  return {};
}

}  // namespace

float compressionRatio(std::string_view text) {
  if (text.empty()) return 0.0f;
  uLongf size = compressBound(uLong(text.size()));
  std::vector<Bytef> out(size);
  if (compress(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size())) != Z_OK) return 0.0f;
  return float(double(text.size()) / double(size));
}

MlResult<WhisperTokens> WhisperTokens::fromTokenizer(const Tokenizer& t, bool multilingual, const std::string& language,
                                                     int vocab) {
  WhisperTokens w;
  w.multilingual = multilingual;
  auto need = [&](const char* name, int32_t* out) -> MlStatus {
    auto id = t.tokenId(name);
    if (!id || *id < 0 || *id >= vocab) return mlError("whisper tokenizer: no usable token ", name);
    *out = *id;
    return {};
  };
  QV_ML_TRY(need("<|endoftext|>", &w.endOfText));
  QV_ML_TRY(need("<|startoftranscript|>", &w.startOfTranscript));
  QV_ML_TRY(need("<|translate|>", &w.translate));
  QV_ML_TRY(need("<|transcribe|>", &w.transcribe));
  QV_ML_TRY(need("<|startoflm|>", &w.startOfLm));
  QV_ML_TRY(need("<|startofprev|>", &w.startOfPrev));
  QV_ML_TRY(need("<|notimestamps|>", &w.noTimestamps));
  if (!need("<|nospeech|>", &w.noSpeech).ok()) QV_ML_TRY(need("<|nocaptions|>", &w.noSpeech));
  // Timestamps follow <|notimestamps|> in every Whisper vocabulary; files need not list them.
  w.timestampBegin = t.tokenId("<|0.00|>").value_or(w.noTimestamps + 1);
  if (w.timestampBegin + 1501 > vocab) return mlError("whisper tokenizer: timestamp tokens exceed the vocabulary");
  if (w.endOfText >= w.timestampBegin) return mlError("whisper tokenizer: <|endoftext|> after the timestamps");
  if (multilingual) {
    auto lang = t.tokenId("<|" + language + "|>");
    if (!lang) return mlError("whisper: the model has no language \"", language, "\"");
    w.language = *lang;
  }
  w.blank = t.encode(" ");
  return w;
}

MlResult<std::vector<TranscriptionResult>> transcribeWith(LogitSource& model, const TranscribeContext& ctx,
                                                          std::span<const float> samples,
                                                          const DecodingOptions& o,
                                                          const TranscribeCallbacks& callbacks) {
  const WhisperTokens& tk = ctx.tokens;
  const int64_t total = int64_t(samples.size());
  // Ranges to decode, in samples.
  std::vector<std::pair<int64_t, int64_t>> clips;
  for (size_t i = 0; i < o.clipTimestampsSec.size(); i += 2) {
    const int64_t a = std::clamp<int64_t>(int64_t(std::llround(double(o.clipTimestampsSec[i]) * kSampleRate)), 0, total);
    const int64_t b = i + 1 < o.clipTimestampsSec.size()
                          ? std::clamp<int64_t>(int64_t(std::llround(double(o.clipTimestampsSec[i + 1]) * kSampleRate)), a, total)
                          : total;
    if (b > a) clips.push_back({a, b});
  }
  if (o.clipTimestampsSec.empty()) clips.push_back({0, total});

  std::vector<int32_t> sot;
  if (o.usePrefillPrompt) {
    sot.push_back(tk.startOfTranscript);
    if (tk.multilingual) {
      if (tk.language) sot.push_back(*tk.language);
      sot.push_back(o.task == WhisperTask::Translate ? tk.translate : tk.transcribe);
    }
  }
  std::vector<int32_t> history;  // text and timestamps of earlier windows, for the prompt
  if (o.promptTokens) history = *o.promptTokens;
  const bool havePrompt = o.promptTokens.has_value();

  WindowDecoder dec(model, ctx, o, callbacks);
  TranscriptionResult result;
  result.language = o.language;
  const int64_t minWindow = int64_t(std::max(0.0f, o.windowClipTimeSec) * kSampleRate);
  for (auto [clipStart, clipEnd] : clips) {
    int64_t seek = clipStart;
    while (seek < clipEnd) {
      if (callbacks.cancelled && callbacks.cancelled()) return mlError("whisper: cancelled");
      const int64_t windowLen = std::min<int64_t>(kWindowSamples, clipEnd - seek);
      if (windowLen < minWindow && seek > clipStart) break;  // a sliver after a full window
      QV_ML_TRY(model.beginWindow(samples.subspan(size_t(seek), size_t(windowLen))));
      dec.forgetPrompt();
      std::vector<int32_t> initial;
      if (havePrompt || !history.empty()) {
        initial.push_back(tk.startOfPrev);
        const size_t keep = std::min<size_t>(history.size(), kMaxPromptTokens);
        initial.insert(initial.end(), history.end() - long(keep), history.end());
      }
      const int64_t sotIndex = int64_t(initial.size());
      initial.insert(initial.end(), sot.begin(), sot.end());
      if (o.withoutTimestamps) initial.push_back(tk.noTimestamps);
      initial.insert(initial.end(), o.prefixTokens.begin(), o.prefixTokens.end());
      if (initial.empty()) initial.push_back(tk.startOfTranscript);
      if (int64_t(initial.size()) >= model.contextLength()) return mlError("whisper: the prompt fills the decoder context");

      WindowDecode best;
      for (int attempt = 0; attempt <= std::max(0, o.temperatureFallbackCount); ++attempt) {
        const float t = o.temperature + float(attempt) * o.temperatureIncrementOnFallback;
        auto r = dec.run(initial, std::min<int64_t>(sotIndex, int64_t(initial.size()) - 1), t);
        if (!r) return r.error();
        best = std::move(*r);
        bool retry = false;
        if (o.compressionRatioThreshold && best.compression > *o.compressionRatioThreshold) retry = true;
        if (o.logProbThreshold && best.avgLogprob < *o.logProbThreshold) retry = true;
        if (o.firstTokenLogProbThreshold && best.firstLogprob < *o.firstTokenLogProbThreshold) retry = true;
        if (o.noSpeechThreshold && best.noSpeechProb > *o.noSpeechThreshold && o.logProbThreshold &&
            best.avgLogprob < *o.logProbThreshold)
          retry = false;  // silence: another temperature will not find words
        if (!retry) break;
      }

      const double windowStart = double(seek) / kSampleRate;
      const double windowSec = double(windowLen) / kSampleRate;
      if (o.noSpeechThreshold && best.noSpeechProb > *o.noSpeechThreshold &&
          !(o.logProbThreshold && best.avgLogprob > *o.logProbThreshold)) {
        seek += windowLen;
        continue;
      }
      const size_t firstSegment = result.segments.size();
      auto addSegment = [&](std::vector<int32_t> toks, double start, double end) {
        TranscriptionSegment s;
        s.id = int(result.segments.size());
        // Timestamps may point past a short last window; keep both ends inside it, in order.
        const double endSec = std::clamp(end, 0.0, windowSec);
        s.start = float(windowStart + std::clamp(start, 0.0, endSec));
        s.end = float(windowStart + endSec);
        s.tokens = std::move(toks);
        s.text = dec.textOf(s.tokens);
        s.temperature = best.temperature;
        s.avgLogprob = best.avgLogprob;
        s.compressionRatio = best.compression;
        s.noSpeechProb = best.noSpeechProb;
        if (!trimmed(s.text).empty() || !s.tokens.empty()) result.segments.push_back(std::move(s));
      };
      const std::vector<int32_t>& toks = best.tokens;
      auto tsSec = [&](int32_t t) { return double(t - tk.timestampBegin) * kSecondsPerTimestamp; };
      auto isTs = [&](int32_t t) { return t >= tk.timestampBegin; };
      std::vector<size_t> cuts;  // index of the second timestamp of each consecutive pair
      for (size_t i = 1; i < toks.size(); ++i)
        if (isTs(toks[i]) && isTs(toks[i - 1])) cuts.push_back(i);
      const bool singleEnd = toks.size() >= 2 && isTs(toks.back()) && !isTs(toks[toks.size() - 2]);
      int64_t advance = windowLen;
      if (!cuts.empty()) {
        std::vector<size_t> bounds = cuts;
        if (singleEnd) bounds.push_back(toks.size());
        size_t last = 0;
        for (size_t b : bounds) {
          std::vector<int32_t> piece(toks.begin() + long(last), toks.begin() + long(b));
          if (!piece.empty()) addSegment(piece, tsSec(piece.front()), tsSec(piece.back()));
          last = b;
        }
        if (!singleEnd) advance = std::min<int64_t>(windowLen, int64_t(std::llround(tsSec(toks[last - 1]) * kSampleRate)));
      } else {
        double end = windowSec;
        for (auto it = toks.rbegin(); it != toks.rend(); ++it)
          if (isTs(*it) && tsSec(*it) > 0) {
            end = tsSec(*it);
            break;
          }
        addSegment(toks, 0.0, end);
      }
      if (o.wordTimestamps && result.segments.size() > firstSegment) {
        QV_ML_TRY(addWordTimings(model, ctx, sot, result.segments, firstSegment, windowStart, windowSec));
        // Words may run past the last timestamp; the next window starts after them (as
        // Whisper seeks to the last word), so that words neither repeat nor go back in time.
        float lastWordEnd = -1.0f;
        for (size_t s = firstSegment; s < result.segments.size(); ++s)
          if (!result.segments[s].words.empty()) lastWordEnd = result.segments[s].words.back().end;
        const int64_t toLastWord = int64_t(std::llround(double(lastWordEnd) * kSampleRate)) - seek;
        if (!singleEnd && toLastWord > advance) advance = toLastWord;
      }
      if (advance <= 0) advance = windowLen;  // never stall on a window
      for (int32_t t : toks) history.push_back(t);
      if (best.temperature > 0.5f) history.clear();  // a hot decode is no context for the next
      seek += advance;
    }
  }
  for (const auto& s : result.segments) result.text += s.text;
  result.text = trimmed(result.text);
  return std::vector<TranscriptionResult>{std::move(result)};
}

}  // namespace qv::ml::whisper
