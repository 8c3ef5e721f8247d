#include "ml/whisper/word_timing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

#include "ml/whisper/whisper.h"
#include "tinywhisper/tiny_whisper.h"
#include "temp_folder.h"

using namespace qv::ml;
using namespace qv::ml::whisper;

namespace {

using qv::ml::whisper::test::tempFolder;

// Cheapest monotonic path cost by trying every path.
double bruteForce(const std::vector<float>& x, int rows, int cols, int i, int j) {
  const double here = x[size_t(i * cols + j)];
  if (i == rows - 1 && j == cols - 1) return here;
  double best = 1e300;
  if (i + 1 < rows && j + 1 < cols) best = std::min(best, bruteForce(x, rows, cols, i + 1, j + 1));
  if (i + 1 < rows) best = std::min(best, bruteForce(x, rows, cols, i + 1, j));
  if (j + 1 < cols) best = std::min(best, bruteForce(x, rows, cols, i, j + 1));
  return here + best;
}

}  // namespace

TEST(WhisperWordTiming, TimeWarpFindsTheCheapestPath) {
  const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {4, 1}, {3, 4}, {5, 6}, {6, 3}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (auto [rows, cols] : sizes) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<float> x(size_t(rows * cols));
      for (auto& v : x) v = u(rng);
      const DtwPath p = dynamicTimeWarp(x, rows, cols);
      ASSERT_FALSE(p.rows.empty());
      EXPECT_EQ(p.rows.front(), 0);
      EXPECT_EQ(p.cols.front(), 0);
      EXPECT_EQ(p.rows.back(), rows - 1);
      EXPECT_EQ(p.cols.back(), cols - 1);
      double cost = 0;
      for (size_t k = 0; k < p.rows.size(); ++k) {
        if (k) {
          EXPECT_LE(p.rows[k] - p.rows[k - 1], 1);
          EXPECT_LE(p.cols[k] - p.cols[k - 1], 1);
          EXPECT_GE(p.rows[k] - p.rows[k - 1] + p.cols[k] - p.cols[k - 1], 1);
        }
        cost += x[size_t(p.rows[k] * cols + p.cols[k])];
      }
      EXPECT_NEAR(cost, bruteForce(x, rows, cols, 0, 0), 1e-5);
    }
  }
}

// Attention that walks along the audio gives words in order, at the frames they attend to,
// with the full stop attached to the word before it.
TEST(WhisperWordTiming, DiagonalAttentionGivesOrderedWords) {
  const std::string dir = tempFolder("words");
  qv::tinywhisper::TinyWhisper tw;
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, {}, &tw));
  auto tok = Tokenizer::load(dir + "/tokenizer.json");
  ASSERT_TRUE(tok.ok());
  auto tk = WhisperTokens::fromTokenizer(**tok, false, "en", int(tw.config["vocab_size"]));
  ASSERT_TRUE(tk.ok());
  const auto text = (*tok)->encode(" hello world. (yes)");
  const std::vector<int32_t> prefix = {tk->startOfTranscript, tk->noTimestamps};
  const int64_t alignTokens = int64_t(prefix.size() + text.size() + 1), positions = 1500, stride = 20;
  std::vector<std::vector<float>> heads(2, std::vector<float>(size_t(alignTokens * positions)));
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> background(0.0f, 2e-3f);
  for (auto& h : heads)
    for (auto& v : h) v = background(rng);
  for (auto& h : heads)
    for (int64_t r = 0; r < alignTokens; ++r) {
      const int64_t peak = std::max<int64_t>(0, r - 1) * stride;  // the <|notimestamps|> row (1) starts at 0
      for (int64_t j = std::max<int64_t>(0, peak - 3); j <= peak + 3; ++j) h[size_t(r * positions + j)] = 1.0f;
    }
  const int64_t audioSteps = (alignTokens + 2) * stride;
  const auto words = alignWords(**tok, *tk, text, heads, int64_t(prefix.size()), positions, audioSteps);
  std::vector<std::string> got;
  for (const auto& w : words) got.push_back(w.timing.word);
  EXPECT_EQ(got, (std::vector<std::string>{" hello", " world.", " (yes)"}));
  float last = 0;
  size_t tokenIndex = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& w = words[i];
    EXPECT_LE(last, w.timing.start);
    EXPECT_LE(w.timing.start, w.timing.end);
    // A word starting at text token b begins between the peaks of rows b - 1 and b.
    const double lo = double(std::max<int64_t>(0, int64_t(w.firstTextToken) - 1)) * stride / 50.0;
    const double hi = double(w.firstTextToken) * stride / 50.0 + 0.1;
    EXPECT_GE(w.timing.start + 1e-6, lo) << w.timing.word;
    EXPECT_LE(w.timing.start, hi) << w.timing.word;
    EXPECT_GE(w.firstTextToken, tokenIndex);
    tokenIndex = w.firstTextToken;
    last = w.timing.start;
  }
  std::filesystem::remove_all(dir);
}

TEST(WhisperWordTiming, AlignmentHeadsFromTheFileOrTheSecondHalf) {
  struct Case {
    const char* name;
    std::function<void(qv::tinywhisper::TinyWhisperOptions&)> opts;
    std::vector<std::pair<int, int>> heads;
  };
  const Case cases[] = {
      {"named in generation_config.json", [](auto& o) { o.alignmentHeads = {{0, 1}}; }, {{0, 1}}},
      {"key missing", [](auto& o) { o.alignmentHeads.clear(); }, {{1, 0}, {1, 1}}},
      {"file missing", [](auto& o) { o.generationConfig = false; }, {{1, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tempFolder("heads");
    qv::tinywhisper::TinyWhisperOptions o;
    c.opts(o);
    ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, o));
    auto m = WhisperModel::load(dir, 1);
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_EQ((*m)->alignmentHeads(), c.heads);
    std::filesystem::remove_all(dir);
  }
  const std::string dir = tempFolder("badheads");
  qv::tinywhisper::TinyWhisperOptions o;
  o.alignmentHeads = {{2, 0}};
  ASSERT_TRUE(qv::tinywhisper::writeTinyWhisper(dir, o));
  auto m = WhisperModel::load(dir, 1);
  ASSERT_FALSE(m.ok());
  EXPECT_NE(m.error().message.find("alignment head"), std::string::npos);
  std::filesystem::remove_all(dir);
}
