#include "ml/whisper/transcribe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <numbers>
#include <random>

#include "ml/whisper/whisper.h"
#include "tinywhisper/tiny_whisper.h"
#include "temp_folder.h"

using namespace qv::ml;
using namespace qv::ml::whisper;

namespace {

using qv::ml::whisper::test::tempFolder;

// One decoding step of the script: every token gets `base`, the listed ones their own logit.
struct Step {
  std::map<int32_t, float> logits;
  float base = -10.0f;
};
using Attempt = std::vector<Step>;

// A fake model that plays scripted logits: attempt k of a window (counted by cache resets)
// plays attempts[k]; step s answers after s sampled tokens; past the end it wants <|endoftext|>.
class ScriptedModel : public LogitSource {
public:
  ScriptedModel(int vocab, int32_t eot) : m_vocab(vocab), m_eot(eot) {}
  std::vector<Attempt> attempts;
  float noSpeechLogit = -10.0f;
  int32_t noSpeech = -1;
  // What the decoder fed: every prompt, and how many attempts ran.
  std::vector<std::vector<int32_t>> prompts;
  int attemptsRun = 0;
  int windows = 0;
  std::vector<const float*> windowStarts;

  int vocab() const override { return m_vocab; }
  int64_t contextLength() const override { return 448; }
  MlStatus beginWindow(std::span<const float> samples) override {
    windowStarts.push_back(samples.data());
    ++windows;
    m_attempt = -1;
    m_cached = 0;
    return {};
  }
  MlStatus forward(std::span<const int32_t> tokens, int64_t logitsFrom, std::vector<float>& logits) override {
    if (m_cached == 0) {
      prompts.emplace_back(tokens.begin(), tokens.end());
      m_promptLen = int64_t(tokens.size());
    }
    m_cached += int64_t(tokens.size());
    const int64_t rows = int64_t(tokens.size()) - logitsFrom;
    logits.assign(size_t(rows * m_vocab), -10.0f);
    fill(logits.data() + (rows - 1) * m_vocab, m_cached - m_promptLen);
    if (noSpeech >= 0) logits[size_t(noSpeech)] = noSpeechLogit;  // the start-of-transcript row
    return {};
  }
  int64_t cachedLength() const override { return m_cached; }
  void truncate(int64_t n) override {
    m_cached = std::min(m_cached, n);
    ++m_attempt;
    attemptsRun = std::max(attemptsRun, m_attempt + 1);
  }

private:
  void fill(float* row, int64_t step) const {
    const Attempt* a = attempts.empty() ? nullptr : &attempts[size_t(std::min<int>(m_attempt, int(attempts.size()) - 1))];
    if (!a || step >= int64_t(a->size())) {
      std::fill(row, row + m_vocab, -10.0f);
      row[m_eot] = 10.0f;
      return;
    }
    const Step& s = (*a)[size_t(step)];
    std::fill(row, row + m_vocab, s.base);
    for (auto [t, v] : s.logits) row[t] = v;
  }
  int m_vocab;
  int32_t m_eot;
  int m_attempt = -1;
  int64_t m_cached = 0, m_promptLen = 0;
};

class TinyFolder {
public:
  TinyFolder() : dir(tempFolder("transcribe")) {
    EXPECT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}, &tw));
    auto t = Tokenizer::load(dir + "/tokenizer.json");
    EXPECT_TRUE(t.ok());
    tokenizer = *t;
    auto tk = WhisperTokens::fromTokenizer(*tokenizer, false, "en", int(tw.config["vocab_size"]));
    EXPECT_TRUE(tk.ok()) << tk.error().message;
    tokens = *tk;
  }
  ~TinyFolder() { std::filesystem::remove_all(dir); }
  int32_t word(const std::string& w) const {
    auto ids = tokenizer->encode(w);
    EXPECT_EQ(ids.size(), 1u) << w;
    return ids.empty() ? 0 : ids[0];
  }
  std::string dir;
  qv::tinywhisper::TinyWhisper tw;
  std::shared_ptr<const Tokenizer> tokenizer;
  WhisperTokens tokens;
};

DecodingOptions previewOptions() {
  DecodingOptions o;
  o.temperatureFallbackCount = 0;
  o.withoutTimestamps = true;
  o.wordTimestamps = false;
  o.suppressBlank = false;
  return o;
}

DecodingOptions finalOptions(std::vector<int32_t> prompt) {
  DecodingOptions o;
  o.temperatureFallbackCount = 2;
  o.withoutTimestamps = false;
  o.wordTimestamps = true;
  o.promptTokens = std::move(prompt);
  o.suppressBlank = true;
  return o;
}

// 16-bit PCM mono WAV to floats; empty on anything else.
std::vector<float> readWav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t p) { return uint32_t(uint8_t(b[p])) | uint32_t(uint8_t(b[p + 1])) << 8 |
                                    uint32_t(uint8_t(b[p + 2])) << 16 | uint32_t(uint8_t(b[p + 3])) << 24; };
  auto u16 = [&](size_t p) { return uint16_t(uint8_t(b[p]) | uint8_t(b[p + 1]) << 8); };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return {};
  bool pcm16 = false;
  for (size_t p = 12; p + 8 <= b.size();) {
    const std::string id = b.substr(p, 4);
    const size_t len = u32(p + 4);
    if (len > b.size() - p - 8) return {};
    if (id == "fmt ") pcm16 = len >= 16 && u16(p + 8) == 1 && u16(p + 10) == 1 && u32(p + 12) == 16000 && u16(p + 22) == 16;
    if (id == "data" && pcm16) {
      std::vector<float> out(len / 2);
      for (size_t i = 0; i < out.size(); ++i) out[i] = float(int16_t(u16(p + 8 + 2 * i))) / 32768.0f;
      return out;
    }
    p += 8 + len + (len & 1);
  }
  return {};
}

}  // namespace

TEST(WhisperDecoding, RulesDriveTheScriptedModel) {
  TinyFolder f;
  const auto& tk = f.tokens;
  const int32_t ts = tk.timestampBegin, eot = tk.endOfText;
  const int32_t A = f.word("a"), B = f.word("b"), C = f.word("c"), D = f.word("d");
  auto peak = [](int32_t t) { return Step{{{t, 20.0f}}}; };
  struct Case {
    const char* name;
    std::function<void(DecodingOptions&)> options;
    float noSpeechLogit;
    std::vector<Attempt> attempts;
    std::vector<int32_t> expectTokens;  // all segments' tokens, in order
    int expectSegments;
    float expectTemperature;
    int expectAttempts;
  };
  std::vector<Attempt> repetitive(1);
  for (int i = 0; i < 60; ++i) repetitive[0].push_back(peak(A));
  repetitive.push_back({peak(B), peak(C)});
  const Case cases[] = {
      {"timestamps open with a timestamp, pair up and never go back",
       [](DecodingOptions& o) { o.withoutTimestamps = false; },
       -10.0f,
       {{Step{{{A, 5}, {ts, 3}}}, Step{{{ts + 10, 5}, {A, 3}}}, peak(B), peak(ts + 20),
         Step{{{C, 5}, {ts + 20, 4}, {ts + 30, 3}}}, Step{{{ts + 25, 5}, {D, 4}}}, Step{{{ts + 10, 5}, {ts + 30, 4}}}}},
       {ts, A, B, ts + 20, ts + 20, D, ts + 30},
       2, 0.0f, 1},
      {"the first timestamp is at most the initial limit",
       [](DecodingOptions& o) {
         o.withoutTimestamps = false;
         o.maxInitialTimestampSec = 0.1f;
       },
       -10.0f,
       {{Step{{{ts + 40, 5}, {ts + 5, 4}, {ts + 6, 3}}}, peak(A), peak(ts + 9)}},
       {ts + 5, A, ts + 9},
       1, 0.0f, 1},
      {"a high compression ratio falls back to the next temperature",
       [](DecodingOptions& o) { o.usePrefillCache = false; },
       -10.0f, repetitive, {B, C}, 1, 0.2f, 2},
      {"no speech with unsure text skips the window without retrying",
       [](DecodingOptions&) {},
       10.0f,
       {{Step{{{A, 0.3f}}, 0.0f}, Step{{{B, 0.3f}}, 0.0f}}},
       {}, 0, 0.0f, 1},
      {"no speech with confident text is kept",
       [](DecodingOptions&) {},
       10.0f, {{peak(A), peak(B)}}, {A, B}, 1, 0.0f, 1},
      {"an unlikely first token falls back",
       [](DecodingOptions& o) { o.usePrefillCache = false; },
       -10.0f,
       {{Step{{{A, 0}, {B, 0}, {C, 0}, {D, 0}, {D + 1, 0}, {D + 2, 0}}}, peak(B), peak(C), peak(D), peak(B), peak(C)},
        {peak(C), peak(D)}},
       {C, D}, 1, 0.2f, 2},
      {"suppress blank keeps the end token from coming first",
       [](DecodingOptions& o) { o.suppressBlank = true; },
       -10.0f, {{Step{{{eot, 20}, {A, 5}}}, peak(B)}}, {A, B}, 1, 0.0f, 1},
      {"suppressed tokens are never chosen",
       [B](DecodingOptions& o) { o.suppressTokens = {B}; },
       -10.0f, {{Step{{{B, 20}, {C, 5}}}}}, {C}, 1, 0.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel m(int(f.tw.config["vocab_size"]), eot);
    m.attempts = c.attempts;
    m.noSpeech = tk.noSpeech;
    m.noSpeechLogit = c.noSpeechLogit;
    DecodingOptions o;
    o.withoutTimestamps = true;
    o.suppressBlank = false;
    o.temperatureFallbackCount = 2;
    c.options(o);
    TranscribeContext ctx{*f.tokenizer, tk, 50};
    std::vector<float> audio(16000 * 3, 0.0f);
    auto r = transcribeWith(m, ctx, audio, o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    const auto& res = r->front();
    std::vector<int32_t> got;
    for (const auto& s : res.segments) got.insert(got.end(), s.tokens.begin(), s.tokens.end());
    EXPECT_EQ(got, c.expectTokens);
    EXPECT_EQ(int(res.segments.size()), c.expectSegments);
    EXPECT_EQ(m.attemptsRun, c.expectAttempts);
    if (!res.segments.empty()) {
      EXPECT_FLOAT_EQ(res.segments[0].temperature, c.expectTemperature);
    }
    float last = 0;
    for (const auto& s : res.segments) {
      EXPECT_LE(last, s.start);
      EXPECT_LE(s.start, s.end);
      EXPECT_LE(s.end, 3.0f);
      last = s.end;
    }
  }
}

TEST(WhisperDecoding, TimestampSegmentsCarryTheirTimes) {
  TinyFolder f;
  const int32_t ts = f.tokens.timestampBegin;
  const int32_t A = f.word("a"), B = f.word("b");
  ScriptedModel m(int(f.tw.config["vocab_size"]), f.tokens.endOfText);
  auto peak = [](int32_t t) { return Step{{{t, 20.0f}}}; };
  // Two closed segments, the second ending at 1.0 s: decoding resumes there.
  m.attempts = {{peak(ts), peak(A), peak(ts + 20), peak(ts + 20), peak(B), peak(ts + 50), peak(ts + 50)}};
  DecodingOptions o = finalOptions({});
  TranscribeContext ctx{*f.tokenizer, f.tokens, 50};
  std::vector<float> audio(16000 * 40, 0.0f);
  auto r = transcribeWith(m, ctx, audio, o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& segs = r->front().segments;
  ASSERT_GE(segs.size(), 2u);
  EXPECT_FLOAT_EQ(segs[0].start, 0.0f);
  EXPECT_FLOAT_EQ(segs[0].end, 0.4f);
  EXPECT_FLOAT_EQ(segs[1].start, 0.4f);
  EXPECT_FLOAT_EQ(segs[1].end, 1.0f);
  // The next window starts at 1.0 s (seek to the last closed timestamp), and gets the
  // earlier tokens as its prompt.
  ASSERT_GE(m.prompts.size(), 2u);
  EXPECT_EQ(m.prompts[1].front(), f.tokens.startOfPrev);
  EXPECT_GE(m.windows, 2);
}

// The last window of a take is often shorter than the timestamps the model may emit.
TEST(WhisperDecoding, TimestampsPastAShortWindowStayInsideIt) {
  TinyFolder f;
  const int32_t ts = f.tokens.timestampBegin;
  const int32_t A = f.word("a"), B = f.word("b");
  ScriptedModel m(int(f.tw.config["vocab_size"]), f.tokens.endOfText);
  auto peak = [](int32_t t) { return Step{{{t, 20.0f}}}; };
  // 0.0-1.0 s inside the 2 s of audio, then 3.0-4.0 s past its end.
  m.attempts = {{peak(ts), peak(A), peak(ts + 50), peak(ts + 150), peak(B), peak(ts + 200)}};
  DecodingOptions o = finalOptions({});
  o.wordTimestamps = false;
  TranscribeContext ctx{*f.tokenizer, f.tokens, 200};
  std::vector<float> audio(16000 * 2, 0.0f);
  auto r = transcribeWith(m, ctx, audio, o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& segs = r->front().segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_FLOAT_EQ(segs[0].start, 0.0f);
  EXPECT_FLOAT_EQ(segs[0].end, 1.0f);
  EXPECT_FLOAT_EQ(segs[1].start, 2.0f);
  EXPECT_FLOAT_EQ(segs[1].end, 2.0f);
}

// Alignment weights whose DTW path reaches row r of the aligned rows (<|notimestamps|> and
// the text tokens) at stepOf[r] encoder steps (50 per second).
class AligningModel final : public ScriptedModel {
public:
  AligningModel(int vocab, int32_t eot, std::vector<int64_t> stepOf) : ScriptedModel(vocab, eot), m_stepOf(std::move(stepOf)) {}
  MlStatus alignment(std::span<const int32_t> tokens, std::vector<std::vector<float>>& heads) override {
    const int64_t n = int64_t(tokens.size()), positions = 1500;
    const int64_t first = n - 1 - int64_t(m_stepOf.size());  // the <|notimestamps|> row
    heads.assign(1, std::vector<float>(size_t(n * positions), 1e-3f));
    for (size_t r = 0; r < m_stepOf.size(); ++r) {
      const int64_t end = r + 1 < m_stepOf.size() ? m_stepOf[r + 1] : positions;
      for (int64_t j = m_stepOf[r]; j < end; ++j) heads[0][size_t((first + int64_t(r)) * positions + j)] = 1.0f;
    }
    return {};
  }

private:
  std::vector<int64_t> m_stepOf;
};

// Words that run past the last closed timestamp move the next window to their end, so that
// words never go back in time.
TEST(WhisperDecoding, WordTimingsMoveTheNextWindowToTheLastWord) {
  TinyFolder f;
  const int32_t ts = f.tokens.timestampBegin;
  const auto text = f.tokenizer->encode(" hello world");
  const int64_t n = int64_t(text.size());
  // The words are heard over 0-3 s, but the segment closes at 2 s.
  std::vector<int64_t> stepOf;
  for (int64_t r = 0; r <= n; ++r) stepOf.push_back(r * 150 / n);
  AligningModel m(int(f.tw.config["vocab_size"]), f.tokens.endOfText, stepOf);
  auto peak = [](int32_t t) { return Step{{{t, 20.0f}}}; };
  Attempt script = {peak(ts)};
  for (int32_t t : text) script.push_back(peak(t));
  script.push_back(peak(ts + 100));
  script.push_back(peak(ts + 100));
  m.attempts = {script};
  DecodingOptions o = finalOptions({});
  TranscribeContext ctx{*f.tokenizer, f.tokens, 50};
  std::vector<float> audio(16000 * 8, 0.0f);
  auto r = transcribeWith(m, ctx, audio, o);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_GE(m.windowStarts.size(), 2u);
  EXPECT_EQ(m.windowStarts[1] - audio.data(), 3 * 16000);
  const auto& first = r->front().segments.at(0).words;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NEAR(first.back().end, 3.0f, 0.021f);
  float last = 0;
  for (const auto& s : r->front().segments)
    for (const auto& w : s.words) {
      EXPECT_LE(last, w.start) << w.word;
      last = w.start;
    }
}

TEST(WhisperDecoding, PromptFromTheVocabularyReachesTheDecoder) {
  TinyFolder f;
  ScriptedModel m(int(f.tw.config["vocab_size"]), f.tokens.endOfText);
  const auto prompt = f.tokenizer->encode("Quorvel, Kubernetes");
  ASSERT_FALSE(prompt.empty());
  DecodingOptions o = finalOptions(prompt);
  TranscribeContext ctx{*f.tokenizer, f.tokens, 50};
  std::vector<float> audio(16000, 0.0f);
  std::vector<std::string> steps;
  TranscribeCallbacks cb;
  cb.onStep = [&](const std::string& t) {
    steps.push_back(t);
    return StepAction::Continue;
  };
  m.attempts = {{Step{{{f.tokens.timestampBegin, 20}}}, Step{{{f.word("a"), 20}}}}};
  auto r = transcribeWith(m, ctx, audio, o, cb);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(m.prompts.empty());
  std::vector<int32_t> want = {f.tokens.startOfPrev};
  want.insert(want.end(), prompt.begin(), prompt.end());
  want.push_back(f.tokens.startOfTranscript);
  EXPECT_EQ(m.prompts[0], want);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps.back(), "a");
}

TEST(WhisperDecoding, StepCallbackStopsAndCancellationFails) {
  TinyFolder f;
  ScriptedModel m(int(f.tw.config["vocab_size"]), f.tokens.endOfText);
  const int32_t A = f.word("a");
  m.attempts = {Attempt(50, Step{{{A, 20}}})};
  TranscribeContext ctx{*f.tokenizer, f.tokens, 50};
  std::vector<float> audio(16000, 0.0f);
  DecodingOptions o = previewOptions();
  o.compressionRatioThreshold.reset();
  int calls = 0;
  TranscribeCallbacks stop;
  stop.onStep = [&](const std::string&) { return ++calls == 3 ? StepAction::Stop : StepAction::Continue; };
  auto r = transcribeWith(m, ctx, audio, o, stop);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(r->front().segments.at(0).tokens.size(), 3u);
  TranscribeCallbacks cancel;
  cancel.cancelled = [] { return true; };
  EXPECT_FALSE(transcribeWith(m, ctx, audio, o, cancel).ok());
}

TEST(WhisperDecoding, CompressionRatioIsZlibOverUtf8) {
  EXPECT_EQ(compressionRatio(""), 0.0f);
  EXPECT_LT(compressionRatio("The quick brown fox."), 1.2f);
  EXPECT_GT(compressionRatio(std::string(400, 'a')), 10.0f);
}

// The tiny model end to end through the public API, with both option sets.
TEST(WhisperModelApi, TranscribesWithPreviewAndFinalOptions) {
  const std::string dir = tempFolder("api");
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}));
  auto model = WhisperModel::load(dir, 2);
  ASSERT_TRUE(model.ok()) << model.error().message;
  std::vector<float> tone(16000 * 2);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000));
  ASSERT_TRUE(qv::tinywhisper::writeWav(dir + "/take.wav", tone));
  const std::vector<float> audio = readWav(dir + "/take.wav");
  ASSERT_EQ(audio.size(), tone.size());
  const double duration = double(audio.size()) / 16000;

  const auto prompt = (*model)->tokenizer().encode("Quorvel, Kubernetes");
  struct Case { const char* name; DecodingOptions options; };
  const Case cases[] = {{"preview", previewOptions()}, {"final", finalOptions(prompt)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    TranscribeCallbacks cb;
    cb.onStep = [&](const std::string& t) {
      steps.push_back(t);
      return StepAction::Continue;
    };
    DecodingOptions o = c.options;
    o.sampleLength = 12;
    auto r = (*model)->transcribe(audio, o, cb);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    float last = 0;
    for (const auto& s : r->front().segments) {
      EXPECT_LE(last, s.start);
      EXPECT_LE(s.start, s.end);
      EXPECT_LE(s.end, duration + 1e-3);
      last = s.end;
    }
    EXPECT_FALSE(steps.empty());
    if (o.wordTimestamps) {
      size_t words = 0;
      float lastWord = 0;
      for (const auto& s : r->front().segments)
        for (const auto& w : s.words) {
          ++words;
          EXPECT_LE(lastWord, w.start);
          EXPECT_LE(w.start, w.end);
          EXPECT_LE(w.end, duration + 1e-3);
          lastWord = w.start;
        }
      bool anyText = false;
      for (const auto& s : r->front().segments)
        for (int32_t t : s.tokens) anyText = anyText || t < (*model)->tokenizer().tokenId("<|endoftext|>").value_or(0);
      if (anyText) {
        EXPECT_GT(words, 0u);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// A forced model says its text whatever it hears, through the public API, with both option
// sets, a prompt before the start-of-transcript sequence, and on a multilingual layout.
TEST(WhisperModelApi, ForcedModelSaysItsTextWhateverTheAudio) {
  std::vector<float> tone(16000 * 3), noise(16000 * 5), silence(16000 / 2, 0.0f);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(i) / 16000));
  std::mt19937 rng(7);
  std::normal_distribution<float> nd(0.0f, 0.2f);
  for (auto& x : noise) x = nd(rng);
  const std::vector<std::pair<const char*, const std::vector<float>*>> audios = {
      {"tone", &tone}, {"noise", &noise}, {"silence", &silence}};
  struct Case {
    const char* name;
    std::string text;
    bool multilingual;
  };
  const Case cases[] = {
      {"a sentence", "Hello world, this is a dictation test.", false},
      {"repeated letters", "aaaa aaaa bbbb aaaa", false},
      {"multilingual prompt layout", "Guten Tag.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tempFolder("forced");
    qv::tinywhisper::TinyWhisperOptions to;
    to.encoderLayers = 1;  // what it hears does not matter
    to.multilingual = c.multilingual;
    qv::tinywhisper::TinyWhisper tw;
    ASSERT_TRUE(qv::tinywhisper::writeForcedWhisper(dir, c.text, to, &tw));
    EXPECT_GT(tw.forcedTokens.size(), 3u);
    auto model = WhisperModel::load(dir, 2);
    ASSERT_TRUE(model.ok()) << model.error().message;
    const auto prompt = (*model)->tokenizer().encode("Quorvel, Kubernetes");
    const std::pair<const char*, DecodingOptions> sets[] = {
        {"preview", previewOptions()}, {"final", finalOptions(prompt)}, {"final, empty prompt", finalOptions({})}};
    // Each option set hears another kind of audio, in turn over the cases.
    for (size_t i = 0; i < std::size(sets); ++i) {
      const auto& [setName, options] = sets[i];
      {
        const auto& [audioName, audio] = audios[(i + size_t(&c - cases)) % audios.size()];
        SCOPED_TRACE(std::string(setName) + " on " + audioName);
        std::string lastStep;
        TranscribeCallbacks cb;
        cb.onStep = [&](const std::string& t) {
          lastStep = t;
          return StepAction::Continue;
        };
        auto r = (*model)->transcribe(*audio, options, cb);
        ASSERT_TRUE(r.ok()) << r.error().message;
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->front().text, c.text);
        EXPECT_EQ(lastStep, c.text);
        ASSERT_EQ(r->front().segments.size(), 1u);
        const auto& seg = r->front().segments[0];
        EXPECT_EQ(seg.temperature, 0.0f);  // sure enough never to fall back
        EXPECT_GT(seg.avgLogprob, -0.01f);
        EXPECT_LT(seg.noSpeechProb, 0.01f);
        if (options.wordTimestamps) {
          EXPECT_FALSE(seg.words.empty());
        }
      }
    }
    std::filesystem::remove_all(dir);
  }
}

// Each 30 s window says the text again; the second window is prompted with the first.
TEST(WhisperModelApi, ForcedModelRepeatsInEveryWindow) {
  const std::string dir = tempFolder("forced_long");
  qv::tinywhisper::TinyWhisperOptions to;
  to.encoderLayers = 1;
  ASSERT_TRUE(qv::tinywhisper::writeForcedWhisper(dir, "One more time.", to));
  auto model = WhisperModel::load(dir, 2);
  ASSERT_TRUE(model.ok()) << model.error().message;
  std::vector<float> audio(16000 * 45, 0.01f);
  for (const auto& o : {previewOptions(), finalOptions({})}) {
    auto r = (*model)->transcribe(audio, o);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_EQ(r->front().segments.size(), 2u);
    for (const auto& s : r->front().segments) EXPECT_EQ(s.text, "One more time.");
    EXPECT_EQ(r->front().segments[1].start, 30.0f);
  }
  std::filesystem::remove_all(dir);
}

TEST(WhisperModelApi, ForcedSequenceMustBeTextThatFits) {
  const std::string dir = tempFolder("forced_bad");
  qv::tinywhisper::TinyWhisper tw;
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}, &tw));
  struct Case {
    const char* name;
    std::vector<int32_t> tokens;
    int targetPositions;
  };
  const Case cases[] = {
      {"a special token", {1, tw.endOfText}, 448},
      {"a negative id", {-1}, 448},
      {"longer than the context", std::vector<int32_t>(60, 1), 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qv::tinywhisper::TinyWhisperOptions o;
    o.forcedTokens = c.tokens;
    o.targetPositions = c.targetPositions;
    EXPECT_FALSE(qv::tinywhisper::writeTinyWhisper(dir, o));
  }
  std::filesystem::remove_all(dir);
}
