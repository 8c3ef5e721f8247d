#include "ml/whisper/word_timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::ml::whisper {
namespace {

constexpr double kStepsPerSecond = 50.0;
constexpr int kMedianWidth = 7;
const std::string kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
const std::string kPrepended = "\"'\xe2\x80\x9c\xc2\xbf([{-";
const std::string kAppended =
    "\"'.\xe3\x80\x82,\xef\xbc\x8c!\xef\xbc\x81?\xef\xbc\x9f:\xef\xbc\x9a\xe2\x80\x9d)]}\xe3\x80\x81";

std::string strip(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}
// Python's `a in b` for strings: a is a substring of b.
bool within(const std::string& a, const std::string& b) { return b.find(a) != std::string::npos; }

struct Word {
  std::string text;
  std::vector<int32_t> tokens;
  size_t first = 0;
};

// Groups tokens into pieces that decode to whole characters, then into words.
std::vector<Word> splitWords(const Tokenizer& t, std::span<const int32_t> toks, int32_t eot) {
  const std::string replacement = "\xef\xbf\xbd";
  std::vector<Word> words;
  std::vector<int32_t> cur;
  size_t curFirst = 0;
  for (size_t i = 0; i < toks.size(); ++i) {
    if (cur.empty()) curFirst = i;
    cur.push_back(toks[i]);
    std::string piece = t.decode(cur);
    if (piece.find(replacement) != std::string::npos && i + 1 < toks.size() && toks[i + 1] < eot) continue;
    const bool special = cur.front() >= eot;
    const bool space = !piece.empty() && piece[0] == ' ';
    const bool punct = within(strip(piece), kPunctuation);
    if (special || space || punct || words.empty()) {
      words.push_back({special ? std::string() : piece, cur, curFirst});
    } else {
      words.back().text += piece;
      words.back().tokens.insert(words.back().tokens.end(), cur.begin(), cur.end());
    }
    cur.clear();
  }
  return words;
}

void medianFilter(std::vector<float>& row) {
  const int n = int(row.size()), pad = kMedianWidth / 2;
  if (n <= pad) return;
  std::vector<float> src = row, win(kMedianWidth);
  auto at = [&](int i) {  // reflect padding
    if (i < 0) i = -i;
    if (i >= n) i = 2 * (n - 1) - i;
    return src[size_t(std::clamp(i, 0, n - 1))];
  };
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < kMedianWidth; ++k) win[size_t(k)] = at(i + k - pad);
    std::nth_element(win.begin(), win.begin() + pad, win.end());
    row[size_t(i)] = win[size_t(pad)];
  }
}

}  // namespace

DtwPath dynamicTimeWarp(const std::vector<float>& x, int rows, int cols) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> cost(size_t(rows + 1) * size_t(cols + 1), inf);
  std::vector<int8_t> trace(cost.size(), -1);
  auto C = [&](int i, int j) -> double& { return cost[size_t(i) * size_t(cols + 1) + size_t(j)]; };
  auto T = [&](int i, int j) -> int8_t& { return trace[size_t(i) * size_t(cols + 1) + size_t(j)]; };
  C(0, 0) = 0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) {
      const double c0 = C(i - 1, j - 1), c1 = C(i - 1, j), c2 = C(i, j - 1);
      double c;
      int8_t t;
      if (c0 < c1 && c0 < c2) {
        c = c0, t = 0;
      } else if (c1 < c0 && c1 < c2) {
        c = c1, t = 1;
      } else {
        c = c2, t = 2;
      }
      C(i, j) = x[size_t(i - 1) * size_t(cols) + size_t(j - 1)] + c;
      T(i, j) = t;
    }
  for (int j = 0; j <= cols; ++j) T(0, j) = 2;
  for (int i = 0; i <= rows; ++i) T(i, 0) = 1;
  DtwPath p;
  int i = rows, j = cols;
  while (i > 0 || j > 0) {
    p.rows.push_back(i - 1);
    p.cols.push_back(j - 1);
    const int8_t t = T(i, j);
    if (t == 0) {
      --i, --j;
    } else if (t == 1) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(p.rows.begin(), p.rows.end());
  std::reverse(p.cols.begin(), p.cols.end());
  return p;
}

std::vector<AlignedWord> alignWords(const Tokenizer& tokenizer, const WhisperTokens& tk,
                                    std::span<const int32_t> textTokens, const std::vector<std::vector<float>>& heads,
                                    int64_t prefixLength, int64_t sourcePositions, int64_t audioSteps) {
  const int64_t alignTokens = prefixLength + int64_t(textTokens.size()) + 1;
  const int64_t n = std::clamp<int64_t>(audioSteps, 1, sourcePositions);
  if (textTokens.empty() || heads.empty() || prefixLength < 1) return {};
  // Rows from <|notimestamps|> to the last text token.
  const int64_t first = prefixLength - 1, rows = int64_t(textTokens.size()) + 1;
  std::vector<double> mean(size_t(rows * n), 0.0);
  std::vector<float> w(size_t(rows * n));
  for (const auto& h : heads) {
    if (int64_t(h.size()) != alignTokens * sourcePositions) return {};
    // Attention restricted to the audio and renormalised per token (a softmax over fewer
    // keys), then each frame standardised over all tokens and smoothed along time.
    std::vector<float> all(size_t(alignTokens * n));
    for (int64_t r = 0; r < alignTokens; ++r) {
      const float* src = h.data() + r * sourcePositions;
      double s = 0;
      for (int64_t j = 0; j < n; ++j) s += src[j];
      for (int64_t j = 0; j < n; ++j) all[size_t(r * n + j)] = float(s > 0 ? src[j] / s : 0.0);
    }
    for (int64_t j = 0; j < n; ++j) {
      double m = 0, v = 0;
      for (int64_t r = 0; r < alignTokens; ++r) m += all[size_t(r * n + j)];
      m /= double(alignTokens);
      for (int64_t r = 0; r < alignTokens; ++r) v += std::pow(all[size_t(r * n + j)] - m, 2);
      const double sd = std::sqrt(v / double(alignTokens));
      // A frame every token attends to alike carries no timing; rounding noise must not
      // be blown up into one.
      const bool flat = sd <= 1e-5 * std::fabs(m);
      for (int64_t r = 0; r < rows; ++r)
        w[size_t(r * n + j)] = flat ? 0.0f : float((all[size_t((first + r) * n + j)] - m) / sd);
    }
    std::vector<float> row(static_cast<size_t>(n));
    for (int64_t r = 0; r < rows; ++r) {
      std::copy_n(w.begin() + r * n, n, row.begin());
      medianFilter(row);
      for (int64_t j = 0; j < n; ++j) mean[size_t(r * n + j)] += row[size_t(j)] / double(heads.size());
    }
  }
  std::vector<float> cost(mean.size());
  for (size_t i = 0; i < mean.size(); ++i) cost[i] = float(-mean[i]);
  const DtwPath path = dynamicTimeWarp(cost, int(rows), int(n));
  // The time at which the path first reaches each row.
  std::vector<double> jumpTimes;
  for (size_t i = 0; i < path.rows.size(); ++i)
    if (i == 0 || path.rows[i] != path.rows[i - 1]) jumpTimes.push_back(double(path.cols[i]) / kStepsPerSecond);

  std::vector<int32_t> withEnd(textTokens.begin(), textTokens.end());
  withEnd.push_back(tk.endOfText);
  std::vector<Word> words = splitWords(tokenizer, withEnd, tk.endOfText);
  std::vector<AlignedWord> out;
  size_t boundary = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const size_t next = boundary + words[i].tokens.size();
    AlignedWord a;
    a.timing.word = words[i].text;
    a.timing.start = float(jumpTimes[std::min(boundary, jumpTimes.size() - 1)]);
    a.timing.end = float(jumpTimes[std::min(next, jumpTimes.size() - 1)]);
    a.firstTextToken = words[i].first;
    out.push_back(a);
    boundary = next;
  }
  // Attach opening punctuation to the following word, closing punctuation to the previous.
  for (int i = int(out.size()) - 2, j = int(out.size()) - 1; i >= 0; --i) {
    AlignedWord& prev = out[size_t(i)];
    AlignedWord& next = out[size_t(j)];
    if (!prev.timing.word.empty() && prev.timing.word[0] == ' ' && within(strip(prev.timing.word), kPrepended)) {
      next.timing.word = prev.timing.word + next.timing.word;
      next.timing.start = prev.timing.start;
      next.firstTextToken = prev.firstTextToken;
      prev.timing.word.clear();
    } else {
      j = i;
    }
  }
  for (size_t i = 0, j = 1; j < out.size(); ++j) {
    AlignedWord& prev = out[i];
    AlignedWord& next = out[j];
    if (!prev.timing.word.empty() && prev.timing.word.back() != ' ' && !next.timing.word.empty() &&
        within(next.timing.word, kAppended)) {
      prev.timing.word += next.timing.word;
      prev.timing.end = next.timing.end;
      next.timing.word.clear();
    } else if (!next.timing.word.empty()) {
      i = j;
    }
  }
  std::erase_if(out, [](const AlignedWord& a) { return a.timing.word.empty(); });
  return out;
}

}  // namespace qv::ml::whisper
