#include "tiny_tokenizer.h"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace qv::tinymodel {
namespace {

using json = nlohmann::ordered_json;

const char* kCorpus =
    "The quick brown fox jumps over the lazy dog. Hello world, hello there! "
    "Please clean up this dictated text and keep the meaning. Meeting notes: the team will ship on Monday. "
    "user assistant system model turn thinking tools 0123456789 caf\xc3\xa9 na\xc3\xafve \xe2\x80\x94 ok\n\n";

// Splits a UTF-8 string into its characters.
std::vector<std::string> chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = uint8_t(s[i]);
    const size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Greedy BPE training: repeatedly merge the most frequent adjacent pair (ties: smallest pair).
std::vector<std::pair<std::string, std::string>> train(std::vector<std::vector<std::string>> words, int count) {
  std::vector<std::pair<std::string, std::string>> merges;
  for (int m = 0; m < count; ++m) {
    std::map<std::pair<std::string, std::string>, int> freq;
    for (const auto& w : words)
      for (size_t i = 0; i + 1 < w.size(); ++i) ++freq[{w[i], w[i + 1]}];
    if (freq.empty()) break;
    auto best = freq.begin();
    for (auto it = freq.begin(); it != freq.end(); ++it)
      if (it->second > best->second) best = it;
    if (best->second < 2) break;
    merges.push_back(best->first);
    for (auto& w : words) {
      std::vector<std::string> n;
      for (size_t i = 0; i < w.size(); ++i) {
        if (i + 1 < w.size() && w[i] == best->first.first && w[i + 1] == best->first.second) {
          n.push_back(w[i] + w[i + 1]);
          ++i;
        } else {
          n.push_back(w[i]);
        }
      }
      w = std::move(n);
    }
  }
  return merges;
}

std::string byteChar(int b) {
  const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
  int cp = b;
  if (!printable) {
    int n = 0;
    for (int x = 0; x < b; ++x)
      if (!((x >= 33 && x <= 126) || (x >= 161 && x <= 172) || (x >= 174 && x <= 255))) ++n;
    cp = 256 + n;
  }
  std::string s;
  if (cp < 0x80) {
    s += char(cp);
  } else {
    s += char(0xc0 | (cp >> 6));
    s += char(0x80 | (cp & 0x3f));
  }
  return s;
}

json addedJson(const TinyTokenizerSpec& spec) {
  json a = json::array();
  for (size_t i = 0; i < spec.addedTokens.size(); ++i)
    a.push_back({{"id", i}, {"content", spec.addedTokens[i]}, {"single_word", false}, {"lstrip", false},
                 {"rstrip", false}, {"normalized", false}, {"special", true}});
  return a;
}

json postProcessor(const TinyTokenizerSpec& spec, size_t appendId) {
  if (spec.appendToken.empty()) return nullptr;
  return {{"type", "TemplateProcessing"},
          {"single", json::array({{{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
                                  {{"SpecialToken", {{"id", spec.appendToken}, {"type_id", 0}}}}})},
          {"pair", json::array()},
          {"special_tokens", {{spec.appendToken, {{"id", spec.appendToken}, {"ids", {appendId}}, {"tokens", {spec.appendToken}}}}}}};
}

size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == s) return i;
  return 0;
}

}  // namespace

std::string byteLevelTokenizerJson(const TinyTokenizerSpec& spec) {
  json vocab = json::object();
  size_t next = spec.addedTokens.size();
  std::set<std::string> have;
  for (int b = 0; b < 256; ++b) {
    vocab[byteChar(b)] = next++;
    have.insert(byteChar(b));
  }
  // Words as the byte-level pre-tokenizer sees them: a leading space joins the word.
  std::vector<std::vector<std::string>> words;
  std::string cur;
  auto push = [&] {
    if (cur.empty()) return;
    std::vector<std::string> w;
    for (unsigned char c : cur) w.push_back(byteChar(c));
    words.push_back(w);
    cur.clear();
  };
  for (const char* p = kCorpus; *p; ++p) {
    if (*p == ' ') push();
    cur += *p;
  }
  push();
  json merges = json::array();
  for (auto& [a, b] : train(words, spec.merges)) {
    merges.push_back({a, b});
    if (have.insert(a + b).second) vocab[a + b] = next++;
  }
  json t = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", addedJson(spec)},
      {"normalizer", {{"type", "NFC"}}},
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         json::array({{{"type", "Split"},
                       {"pattern", {{"Regex", "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"}}},
                       {"behavior", "Isolated"},
                       {"invert", false}},
                      {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}})}}},
      {"post_processor", postProcessor(spec, indexOf(spec.addedTokens, spec.appendToken))},
      {"decoder", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false}, {"use_regex", false}}},
      {"model",
       {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"continuing_subword_prefix", ""},
        {"end_of_word_suffix", ""}, {"fuse_unk", false}, {"byte_fallback", false}, {"ignore_merges", false},
        {"vocab", vocab}, {"merges", merges}}},
  };
  return t.dump();
}

std::string byteFallbackTokenizerJson(const TinyTokenizerSpec& spec) {
  const std::string meta = "\xe2\x96\x81";
  json vocab = json::object();
  size_t next = spec.addedTokens.size();
  std::set<std::string> have(spec.addedTokens.begin(), spec.addedTokens.end());
  for (size_t i = 0; i < spec.addedTokens.size(); ++i) vocab[spec.addedTokens[i]] = i;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab[name] = next++;
    have.insert(name);
  }
  // Single characters of the corpus (not all: the rest must fall back to bytes).
  std::vector<std::vector<std::string>> words{{}};
  std::string text = kCorpus;
  for (const auto& c : chars(text)) {
    const std::string sym = c == " " ? meta : c;
    if (c == "\n") {
      words.push_back({});
      continue;
    }
    if (have.insert(sym).second) vocab[sym] = next++;
    words.back().push_back(sym);
  }
  json merges = json::array();
  for (auto& [a, b] : train(words, spec.merges)) {
    merges.push_back({a, b});
    if (have.insert(a + b).second) vocab[a + b] = next++;
  }
  json t = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", addedJson(spec)},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", meta}}},
      {"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "MergedWithPrevious"}, {"invert", false}}},
      {"post_processor", postProcessor(spec, indexOf(spec.addedTokens, spec.appendToken))},
      {"decoder",
       {{"type", "Sequence"},
        {"decoders", json::array({{{"type", "Replace"}, {"pattern", {{"String", meta}}}, {"content", " "}},
                                  {{"type", "ByteFallback"}},
                                  {{"type", "Fuse"}}})}}},
      {"model",
       {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"fuse_unk", false}, {"byte_fallback", true},
        {"ignore_merges", false}, {"vocab", vocab}, {"merges", merges}}},
  };
  return t.dump();
}

}  // namespace qv::tinymodel
