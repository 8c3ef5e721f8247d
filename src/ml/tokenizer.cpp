#include "tokenizer.h"

#include <simdjson.h>

#include <algorithm>
#include <mutex>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "regex.h"
#include "unicode.h"
#include "value.h"

namespace qv::ml {

namespace {

constexpr const char* kGpt2Pattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

// GPT-2's reversible byte-to-character map: printable bytes map to themselves, the others
// to U+0100 upwards in byte order.
struct ByteMap {
  char32_t toChar[256];
  std::unordered_map<char32_t, uint8_t> toByte;
  ByteMap() {
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      toChar[b] = printable ? char32_t(b) : char32_t(256 + n++);
      toByte[toChar[b]] = uint8_t(b);
    }
  }
};
const ByteMap& byteMap() {
  static const ByteMap m;
  return m;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  size_t i = 0;
  while (true) {
    const size_t j = s.find(from, i);
    if (j == std::string_view::npos) break;
    out.append(s.substr(i, j - i));
    out.append(to);
    i = j + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// A string-or-regex pattern as tokenizer.json writes it: {"String": ".."} or {"Regex": ".."}.
struct Pattern {
  std::string literal;
  std::optional<Regex> regex;

  // Splits s into (piece, isMatch) segments covering it.
  std::vector<std::pair<std::string, bool>> segments(const std::string& s) const {
    std::vector<std::pair<std::string, bool>> out;
    if (regex) {
      std::vector<size_t> offs;
      const auto cps = utf8DecodeWithOffsets(s, &offs);
      const std::u32string_view view(cps.data(), cps.size());
      size_t last = 0;
      for (auto [b, e] : regex->findAll(view)) {
        if (b > last) out.emplace_back(s.substr(offs[last], offs[b] - offs[last]), false);
        out.emplace_back(s.substr(offs[b], offs[e] - offs[b]), true);
        last = e;
      }
      if (last < cps.size()) out.emplace_back(s.substr(offs[last]), false);
      return out;
    }
    if (literal.empty()) {
      out.emplace_back(s, false);
      return out;
    }
    size_t i = 0;
    while (true) {
      const size_t j = s.find(literal, i);
      if (j == std::string::npos) break;
      if (j > i) out.emplace_back(s.substr(i, j - i), false);
      out.emplace_back(literal, true);
      i = j + literal.size();
    }
    if (i < s.size()) out.emplace_back(s.substr(i), false);
    return out;
  }

  std::string replace(const std::string& s, const std::string& content) const {
    if (!regex) return replaceAll(s, literal, content);
    std::string out;
    for (auto& [piece, m] : segments(s)) out += m ? content : piece;
    return out;
  }
};

using Json = simdjson::dom::element;

std::string jsonString(Json e, const char* key, std::string def = "") {
  std::string_view s;
  if (e[key].get_string().get(s)) return def;
  return std::string(s);
}

bool jsonBool(Json e, const char* key, bool def) {
  bool b;
  if (e[key].get_bool().get(b)) return def;
  return b;
}

MlResult<Pattern> parsePattern(Json e, const std::string& where) {
  Pattern p;
  Json pat;
  if (e["pattern"].get(pat)) return mlError(where, ": missing pattern");
  std::string_view s;
  if (!pat["String"].get_string().get(s)) {
    p.literal = std::string(s);
  } else if (!pat["Regex"].get_string().get(s)) {
    auto r = Regex::compile(s);
    if (!r) return mlError(where, ": ", r.error().message);
    p.regex = std::move(r.value());
  } else {
    return mlError(where, ": pattern is neither String nor Regex");
  }
  return p;
}

struct NormStep {
  enum class Kind { Unicode, Lowercase, Replace, Prepend, Strip } kind = Kind::Unicode;
  NormalForm form = NormalForm::NFC;
  Pattern pattern;
  std::string content;
  bool left = false, right = false;
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct PreStep {
  enum class Kind { ByteLevel, Split, Metaspace, Whitespace, WhitespaceSplit, Digits } kind = Kind::ByteLevel;
  bool addPrefixSpace = false;
  bool useRegex = true;
  Pattern pattern;
  SplitBehavior behavior = SplitBehavior::Isolated;
  bool invert = false;
  std::string replacement;
  std::string prependScheme = "always";
  bool split = true;
  bool individualDigits = false;
};

struct DecStep {
  enum class Kind { ByteLevel, Replace, ByteFallback, Fuse, Strip, Metaspace, WordPiece } kind = Kind::ByteLevel;
  Pattern pattern;
  std::string content;
  int start = 0, stop = 0;
  std::string replacement;
  bool prependSpace = true;
};

struct AddedToken {
  int32_t id;
  std::string content;
  bool special, lstrip, rstrip, singleWord;
};

struct PostItem {
  bool isSequence;
  std::vector<int32_t> ids;
};

}  // namespace

struct Tokenizer::Impl {
  std::unordered_map<std::string, int32_t> vocab;
  std::vector<std::string> idToToken;
  std::unordered_map<uint64_t, std::pair<int32_t, int32_t>> merges;  // (a, b) -> (rank, merged id)
  std::vector<AddedToken> added;
  std::vector<std::vector<size_t>> addedByFirstByte = std::vector<std::vector<size_t>>(256);
  std::unordered_set<int32_t> specialIds;
  std::unordered_set<int32_t> addedIds;
  std::vector<NormStep> normalizers;
  std::vector<PreStep> preTokenizers;
  std::vector<DecStep> decoders;
  bool hasDecoder = false;
  std::vector<PostItem> post;
  bool byteFallback = false;
  bool ignoreMerges = false;
  bool fuseUnk = false;
  std::optional<int32_t> unkId;
  int32_t byteIds[256];
  bool haveByteIds = false;
  std::optional<Regex> gpt2;
  std::optional<Regex> whitespace;

  mutable std::mutex cacheMutex;
  mutable std::unordered_map<std::string, std::vector<int32_t>> cache;

  MlStatus parse(std::string_view json);
  std::string normalize(std::string s) const;
  std::vector<std::string> preTokenize(const std::string& s, bool first) const;
  void bpe(const std::string& word, std::vector<int32_t>& out) const;
  void encodeSegment(const std::string& text, bool first, std::vector<int32_t>& out) const;
  std::vector<std::string> decodeTokens(std::vector<std::string> tokens) const;
};

namespace {

MlStatus parseNormalizer(Json n, std::vector<NormStep>& out) {
  if (n.is_null()) return {};
  const std::string type = jsonString(n, "type");
  if (type == "Sequence") {
    simdjson::dom::array arr;
    if (n["normalizers"].get_array().get(arr)) return mlError("tokenizer: normalizer Sequence without a list");
    for (Json c : arr) QV_ML_TRY(parseNormalizer(c, out));
    return {};
  }
  NormStep s;
  s.kind = NormStep::Kind::Unicode;
  if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
    s.form = type == "NFC" ? NormalForm::NFC : type == "NFD" ? NormalForm::NFD : type == "NFKC" ? NormalForm::NFKC : NormalForm::NFKD;
  } else if (type == "Lowercase") {
    s.kind = NormStep::Kind::Lowercase;
  } else if (type == "Replace") {
    s.kind = NormStep::Kind::Replace;
    auto p = parsePattern(n, "tokenizer: normalizer Replace");
    if (!p) return p.error();
    s.pattern = std::move(p.value());
    s.content = jsonString(n, "content");
  } else if (type == "Prepend") {
    s.kind = NormStep::Kind::Prepend;
    s.content = jsonString(n, "prepend");
  } else if (type == "Strip") {
    s.kind = NormStep::Kind::Strip;
    s.left = jsonBool(n, "strip_left", true);
    s.right = jsonBool(n, "strip_right", true);
  } else {
    return mlError("tokenizer: unsupported normalizer \"", type, "\"");
  }
  out.push_back(std::move(s));
  return {};
}

MlStatus parsePreTokenizer(Json n, std::vector<PreStep>& out) {
  if (n.is_null()) return {};
  const std::string type = jsonString(n, "type");
  if (type == "Sequence") {
    simdjson::dom::array arr;
    if (n["pretokenizers"].get_array().get(arr)) return mlError("tokenizer: pre_tokenizer Sequence without a list");
    for (Json c : arr) QV_ML_TRY(parsePreTokenizer(c, out));
    return {};
  }
  PreStep s;
  s.kind = PreStep::Kind::ByteLevel;
  if (type == "ByteLevel") {
    s.addPrefixSpace = jsonBool(n, "add_prefix_space", false);
    s.useRegex = jsonBool(n, "use_regex", true);
  } else if (type == "Split") {
    s.kind = PreStep::Kind::Split;
    auto p = parsePattern(n, "tokenizer: pre_tokenizer Split");
    if (!p) return p.error();
    s.pattern = std::move(p.value());
    const std::string b = jsonString(n, "behavior");
    if (b == "Removed") s.behavior = SplitBehavior::Removed;
    else if (b == "Isolated") s.behavior = SplitBehavior::Isolated;
    else if (b == "MergedWithPrevious") s.behavior = SplitBehavior::MergedWithPrevious;
    else if (b == "MergedWithNext") s.behavior = SplitBehavior::MergedWithNext;
    else if (b == "Contiguous") s.behavior = SplitBehavior::Contiguous;
    else return mlError("tokenizer: unsupported Split behavior \"", b, "\"");
    s.invert = jsonBool(n, "invert", false);
  } else if (type == "Metaspace") {
    s.kind = PreStep::Kind::Metaspace;
    s.replacement = jsonString(n, "replacement", "\xe2\x96\x81");
    s.prependScheme = jsonString(n, "prepend_scheme", jsonBool(n, "add_prefix_space", true) ? "always" : "never");
    s.split = jsonBool(n, "split", true);
  } else if (type == "Whitespace") {
    s.kind = PreStep::Kind::Whitespace;
  } else if (type == "WhitespaceSplit") {
    s.kind = PreStep::Kind::WhitespaceSplit;
  } else if (type == "Digits") {
    s.kind = PreStep::Kind::Digits;
    s.individualDigits = jsonBool(n, "individual_digits", false);
  } else {
    return mlError("tokenizer: unsupported pre_tokenizer \"", type, "\"");
  }
  out.push_back(std::move(s));
  return {};
}

MlStatus parseDecoder(Json n, std::vector<DecStep>& out) {
  if (n.is_null()) return {};
  const std::string type = jsonString(n, "type");
  if (type == "Sequence") {
    simdjson::dom::array arr;
    if (n["decoders"].get_array().get(arr)) return mlError("tokenizer: decoder Sequence without a list");
    for (Json c : arr) QV_ML_TRY(parseDecoder(c, out));
    return {};
  }
  DecStep s;
  s.kind = DecStep::Kind::ByteLevel;
  if (type == "ByteLevel") {
  } else if (type == "Replace") {
    s.kind = DecStep::Kind::Replace;
    auto p = parsePattern(n, "tokenizer: decoder Replace");
    if (!p) return p.error();
    s.pattern = std::move(p.value());
    s.content = jsonString(n, "content");
  } else if (type == "ByteFallback") {
    s.kind = DecStep::Kind::ByteFallback;
  } else if (type == "Fuse") {
    s.kind = DecStep::Kind::Fuse;
  } else if (type == "Strip") {
    s.kind = DecStep::Kind::Strip;
    s.content = jsonString(n, "content", " ");
    int64_t v;
    s.start = n["start"].get_int64().get(v) ? 0 : int(std::clamp<int64_t>(v, 0, 1 << 20));
    s.stop = n["stop"].get_int64().get(v) ? 0 : int(std::clamp<int64_t>(v, 0, 1 << 20));
  } else if (type == "Metaspace") {
    s.kind = DecStep::Kind::Metaspace;
    s.replacement = jsonString(n, "replacement", "\xe2\x96\x81");
    const std::string scheme = jsonString(n, "prepend_scheme", jsonBool(n, "add_prefix_space", true) ? "always" : "never");
    s.prependSpace = scheme != "never";
  } else {
    return mlError("tokenizer: unsupported decoder \"", type, "\"");
  }
  out.push_back(std::move(s));
  return {};
}

}  // namespace

MlStatus Tokenizer::Impl::parse(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  Json root;
  if (auto err = parser.parse(padded).get(root)) return mlError("tokenizer: invalid JSON: ", simdjson::error_message(err));
  if (!root.is_object()) return mlError("tokenizer: not a JSON object");

  Json model;
  if (root["model"].get(model) || !model.is_object()) return mlError("tokenizer: no model");
  const std::string type = jsonString(model, "type", "BPE");
  if (type != "BPE") return mlError("tokenizer: unsupported model type \"", type, "\"");
  if (!jsonString(model, "continuing_subword_prefix").empty() || !jsonString(model, "end_of_word_suffix").empty())
    return mlError("tokenizer: BPE subword prefixes/suffixes are not supported");
  byteFallback = jsonBool(model, "byte_fallback", false);
  ignoreMerges = jsonBool(model, "ignore_merges", false);
  fuseUnk = jsonBool(model, "fuse_unk", false);

  simdjson::dom::object vocabObj;
  if (model["vocab"].get_object().get(vocabObj)) return mlError("tokenizer: model has no vocab object");
  constexpr int64_t kMaxId = 1 << 24;
  vocab.reserve(vocabObj.size());
  for (auto field : vocabObj) {
    int64_t id;
    if (field.value.get_int64().get(id) || id < 0 || id >= kMaxId)
      return mlError("tokenizer: vocab entry \"", utf8Lossy(field.key), "\" has an invalid id");
    const std::string tok(field.key);
    if (!vocab.emplace(tok, int32_t(id)).second) return mlError("tokenizer: vocab token appears twice");
    if (size_t(id) >= idToToken.size()) idToToken.resize(size_t(id) + 1);
    idToToken[size_t(id)] = tok;
  }

  simdjson::dom::array mergeArr;
  if (!model["merges"].get_array().get(mergeArr)) {
    merges.reserve(mergeArr.size());
    int32_t rank = 0;
    for (Json m : mergeArr) {
      std::string_view a, b;
      std::string_view line;
      if (!m.get_string().get(line)) {
        if (line.rfind("#version", 0) == 0) continue;
        const size_t sp = line.find(' ');
        if (sp == std::string_view::npos || line.find(' ', sp + 1) != std::string_view::npos)
          return mlError("tokenizer: merge \"", utf8Lossy(line), "\" is not two tokens");
        a = line.substr(0, sp);
        b = line.substr(sp + 1);
      } else {
        simdjson::dom::array pair;
        if (m.get_array().get(pair) || pair.size() != 2 || pair.at(0).get_string().get(a) || pair.at(1).get_string().get(b))
          return mlError("tokenizer: merge ", rank, " is malformed");
      }
      auto ia = vocab.find(std::string(a)), ib = vocab.find(std::string(b));
      std::string merged(a);
      merged += b;
      auto im = vocab.find(merged);
      if (ia == vocab.end() || ib == vocab.end() || im == vocab.end())
        return mlError("tokenizer: merge ", rank, " (\"", utf8Lossy(a), "\" + \"", utf8Lossy(b), "\") uses a token missing from the vocab");
      const uint64_t key = uint64_t(uint32_t(ia->second)) << 32 | uint32_t(ib->second);
      merges.emplace(key, std::make_pair(rank, im->second));  // a repeated pair keeps its first rank
      ++rank;
    }
  }

  const std::string unk = jsonString(model, "unk_token");
  if (!unk.empty()) {
    auto it = vocab.find(unk);
    if (it != vocab.end()) unkId = it->second;
  }

  simdjson::dom::array addedArr;
  if (!root["added_tokens"].get_array().get(addedArr)) {
    for (Json a : addedArr) {
      int64_t id;
      std::string_view content;
      if (a["id"].get_int64().get(id) || id < 0 || id >= kMaxId || a["content"].get_string().get(content) || content.empty())
        return mlError("tokenizer: malformed added token");
      AddedToken t{int32_t(id), std::string(content), jsonBool(a, "special", false), jsonBool(a, "lstrip", false),
                   jsonBool(a, "rstrip", false), jsonBool(a, "single_word", false)};
      if (size_t(id) >= idToToken.size()) idToToken.resize(size_t(id) + 1);
      idToToken[size_t(id)] = t.content;
      vocab.emplace(t.content, t.id);
      if (t.special) specialIds.insert(t.id);
      addedIds.insert(t.id);
      added.push_back(std::move(t));
    }
  }
  for (size_t i = 0; i < added.size(); ++i) addedByFirstByte[uint8_t(added[i].content[0])].push_back(i);
  for (auto& list : addedByFirstByte)  // longest first: "<|im_start|>" before "<"
    std::stable_sort(list.begin(), list.end(), [&](size_t x, size_t y) { return added[x].content.size() > added[y].content.size(); });

  Json n;
  if (!root["normalizer"].get(n)) QV_ML_TRY(parseNormalizer(n, normalizers));
  if (!root["pre_tokenizer"].get(n)) QV_ML_TRY(parsePreTokenizer(n, preTokenizers));
  if (!root["decoder"].get(n) && !n.is_null()) {
    hasDecoder = true;
    QV_ML_TRY(parseDecoder(n, decoders));
  }
  if (!root["post_processor"].get(n) && !n.is_null()) {
    // TemplateProcessing (single sequences) inside an optional Sequence; ByteLevel changes no ids.
    std::vector<Json> procs;
    if (jsonString(n, "type") == "Sequence") {
      simdjson::dom::array arr;
      if (!n["processors"].get_array().get(arr))
        for (Json p : arr) procs.push_back(p);
    } else {
      procs.push_back(n);
    }
    for (Json p : procs) {
      const std::string pt = jsonString(p, "type");
      if (pt == "ByteLevel") continue;
      if (pt != "TemplateProcessing") return mlError("tokenizer: unsupported post_processor \"", pt, "\"");
      simdjson::dom::array single;
      if (p["single"].get_array().get(single)) return mlError("tokenizer: TemplateProcessing without single");
      for (Json item : single) {
        Json seq, sp;
        if (!item["Sequence"].get(seq)) {
          post.push_back({true, {}});
        } else if (!item["SpecialToken"].get(sp)) {
          const std::string name = jsonString(sp, "id");
          simdjson::dom::array ids;
          if (p["special_tokens"][name]["ids"].get_array().get(ids))
            return mlError("tokenizer: TemplateProcessing special token \"", name, "\" is not defined");
          PostItem pi{false, {}};
          for (Json idv : ids) {
            int64_t id;
            if (idv.get_int64().get(id) || id < 0 || id >= kMaxId) return mlError("tokenizer: bad post-processor id");
            pi.ids.push_back(int32_t(id));
          }
          post.push_back(std::move(pi));
        }
      }
    }
  }

  haveByteIds = true;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    auto it = vocab.find(name);
    byteIds[b] = it == vocab.end() ? -1 : it->second;
    if (it == vocab.end()) haveByteIds = false;
  }
  gpt2 = std::move(Regex::compile(kGpt2Pattern).value());
  whitespace = std::move(Regex::compile("\\w+|[^\\w\\s]+").value());
  return {};
}

std::string Tokenizer::Impl::normalize(std::string s) const {
  for (const auto& n : normalizers) {
    switch (n.kind) {
      case NormStep::Kind::Unicode: s = normalizeUnicode(s, n.form); break;
      case NormStep::Kind::Lowercase: {
        std::u32string u;
        for (char32_t c : utf8Decode(s)) u += simpleLower(c);
        s = utf8Encode(u);
        break;
      }
      case NormStep::Kind::Replace: s = n.pattern.replace(s, n.content); break;
      case NormStep::Kind::Prepend:
        if (!s.empty()) s = n.content + s;
        break;
      case NormStep::Kind::Strip: {
        auto cps = utf8Decode(s);
        size_t b = 0, e = cps.size();
        if (n.left) while (b < e && isSpace(cps[b])) ++b;
        if (n.right) while (e > b && isSpace(cps[e - 1])) --e;
        s = utf8Encode(std::u32string(cps.begin() + long(b), cps.begin() + long(e)));
        break;
      }
    }
  }
  return s;
}

namespace {
std::vector<std::string> applySplit(const std::vector<std::pair<std::string, bool>>& segs, SplitBehavior b) {
  std::vector<std::string> out;
  switch (b) {
    case SplitBehavior::Removed:
      for (auto& [p, m] : segs)
        if (!m) out.push_back(p);
      break;
    case SplitBehavior::Isolated:
      for (auto& [p, m] : segs) out.push_back(p);
      break;
    case SplitBehavior::MergedWithPrevious:
      for (auto& [p, m] : segs) {
        if (m && !out.empty()) out.back() += p;
        else out.push_back(p);
      }
      break;
    case SplitBehavior::MergedWithNext: {
      std::string carry;
      for (auto& [p, m] : segs) {
        if (m) {
          carry += p;
        } else {
          out.push_back(carry + p);
          carry.clear();
        }
      }
      if (!carry.empty()) out.push_back(carry);
      break;
    }
    case SplitBehavior::Contiguous: {
      bool lastMatch = false;
      for (auto& [p, m] : segs) {
        if (m && lastMatch && !out.empty()) out.back() += p;
        else out.push_back(p);
        lastMatch = m;
      }
      break;
    }
  }
  return out;
}
}  // namespace

std::vector<std::string> Tokenizer::Impl::preTokenize(const std::string& s, bool first) const {
  std::vector<std::string> pieces{s};
  for (const auto& p : preTokenizers) {
    std::vector<std::string> next;
    for (size_t pi = 0; pi < pieces.size(); ++pi) {
      std::string piece = pieces[pi];
      switch (p.kind) {
        case PreStep::Kind::ByteLevel: {
          if (p.addPrefixSpace && !piece.empty() && piece[0] != ' ') piece = " " + piece;
          std::vector<std::string> parts;
          if (p.useRegex) {
            std::vector<size_t> offs;
            const auto cps = utf8DecodeWithOffsets(piece, &offs);
            size_t last = 0;
            for (auto [b, e] : gpt2->findAll(std::u32string_view(cps.data(), cps.size()))) {
              if (b > last) parts.push_back(piece.substr(offs[last], offs[b] - offs[last]));
              parts.push_back(piece.substr(offs[b], offs[e] - offs[b]));
              last = e;
            }
            if (last < cps.size()) parts.push_back(piece.substr(offs[last]));
          } else {
            parts.push_back(piece);
          }
          for (auto& part : parts) {
            std::string mapped;
            for (unsigned char c : part) utf8Append(mapped, byteMap().toChar[c]);
            next.push_back(std::move(mapped));
          }
          break;
        }
        case PreStep::Kind::Split: {
          auto segs = p.pattern.segments(piece);
          if (p.invert)
            for (auto& sg : segs) sg.second = !sg.second;
          for (auto& x : applySplit(segs, p.behavior)) next.push_back(std::move(x));
          break;
        }
        case PreStep::Kind::Metaspace: {
          std::string r = replaceAll(piece, " ", p.replacement);
          const bool prepend = p.prependScheme == "always" || (p.prependScheme == "first" && first && pi == 0);
          if (prepend && r.rfind(p.replacement, 0) != 0) r = p.replacement + r;
          if (p.split) {
            Pattern pat{p.replacement, std::nullopt};
            for (auto& x : applySplit(pat.segments(r), SplitBehavior::MergedWithNext)) next.push_back(std::move(x));
          } else {
            next.push_back(std::move(r));
          }
          break;
        }
        case PreStep::Kind::Whitespace: {
          std::vector<size_t> offs;
          const auto cps = utf8DecodeWithOffsets(piece, &offs);
          for (auto [b, e] : whitespace->findAll(std::u32string_view(cps.data(), cps.size())))
            next.push_back(piece.substr(offs[b], offs[e] - offs[b]));
          break;
        }
        case PreStep::Kind::WhitespaceSplit: {
          std::string cur;
          for (char32_t c : utf8Decode(piece)) {
            if (isSpace(c)) {
              if (!cur.empty()) next.push_back(std::move(cur));
              cur.clear();
            } else {
              utf8Append(cur, c);
            }
          }
          if (!cur.empty()) next.push_back(std::move(cur));
          break;
        }
        case PreStep::Kind::Digits: {
          std::string cur;
          int kind = -1;  // 1 digit, 0 other
          for (char32_t c : utf8Decode(piece)) {
            const int k = isDigit(c) ? 1 : 0;
            if (!cur.empty() && (k != kind || (k == 1 && p.individualDigits))) {
              next.push_back(std::move(cur));
              cur.clear();
            }
            utf8Append(cur, c);
            kind = k;
          }
          if (!cur.empty()) next.push_back(std::move(cur));
          break;
        }
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

void Tokenizer::Impl::bpe(const std::string& word, std::vector<int32_t>& out) const {
  if (word.empty()) return;
  if (ignoreMerges) {
    auto it = vocab.find(word);
    if (it != vocab.end()) {
      out.push_back(it->second);
      return;
    }
  }
  {
    std::lock_guard lock(cacheMutex);
    auto it = cache.find(word);
    if (it != cache.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  struct Sym {
    int32_t id;
    int prev, next;
  };
  std::vector<Sym> syms;
  std::vector<size_t> offs;
  const auto cps = utf8DecodeWithOffsets(word, &offs);
  bool lastUnk = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const std::string ch = word.substr(offs[i], offs[i + 1] - offs[i]);
    auto it = vocab.find(ch);
    if (it != vocab.end()) {
      syms.push_back({it->second, 0, 0});
      lastUnk = false;
      continue;
    }
    if (byteFallback) {
      bool all = true;
      for (unsigned char c : ch) all = all && byteIds[c] >= 0;
      if (all) {
        for (unsigned char c : ch) syms.push_back({byteIds[c], 0, 0});
        lastUnk = false;
        continue;
      }
    }
    if (unkId) {
      if (!(fuseUnk && lastUnk)) syms.push_back({*unkId, 0, 0});
      lastUnk = true;
    }
  }
  const int n = int(syms.size());
  for (int i = 0; i < n; ++i) {
    syms[size_t(i)].prev = i - 1;
    syms[size_t(i)].next = i + 1 < n ? i + 1 : -1;
  }
  struct Cand {
    int32_t rank;
    int left;
    int32_t leftId, rightId;
    bool operator>(const Cand& o) const { return rank != o.rank ? rank > o.rank : left > o.left; }
  };
  std::priority_queue<Cand, std::vector<Cand>, std::greater<Cand>> heap;
  auto consider = [&](int l) {
    if (l < 0) return;
    const int r = syms[size_t(l)].next;
    if (r < 0) return;
    const uint64_t key = uint64_t(uint32_t(syms[size_t(l)].id)) << 32 | uint32_t(syms[size_t(r)].id);
    auto it = merges.find(key);
    if (it != merges.end()) heap.push({it->second.first, l, syms[size_t(l)].id, syms[size_t(r)].id});
  };
  for (int i = 0; i < n; ++i) consider(i);
  std::vector<bool> alive(size_t(n), true);
  while (!heap.empty()) {
    const Cand c = heap.top();
    heap.pop();
    if (!alive[size_t(c.left)] || syms[size_t(c.left)].id != c.leftId) continue;
    const int r = syms[size_t(c.left)].next;
    if (r < 0 || syms[size_t(r)].id != c.rightId) continue;
    const uint64_t key = uint64_t(uint32_t(c.leftId)) << 32 | uint32_t(c.rightId);
    syms[size_t(c.left)].id = merges.at(key).second;
    alive[size_t(r)] = false;
    syms[size_t(c.left)].next = syms[size_t(r)].next;
    if (syms[size_t(r)].next >= 0) syms[size_t(syms[size_t(r)].next)].prev = c.left;
    consider(syms[size_t(c.left)].prev);
    consider(c.left);
  }
  std::vector<int32_t> ids;
  for (int i = 0; i < n; ++i)
    if (alive[size_t(i)]) ids.push_back(syms[size_t(i)].id);
  out.insert(out.end(), ids.begin(), ids.end());
  std::lock_guard lock(cacheMutex);
  if (cache.size() > 100000) cache.clear();
  cache.emplace(word, std::move(ids));
}

void Tokenizer::Impl::encodeSegment(const std::string& text, bool first, std::vector<int32_t>& out) const {
  if (text.empty()) return;
  const std::string norm = normalize(text);
  for (const auto& word : preTokenize(norm, first)) bpe(word, out);
}

std::vector<std::string> Tokenizer::Impl::decodeTokens(std::vector<std::string> tokens) const {
  for (const auto& d : decoders) {
    switch (d.kind) {
      case DecStep::Kind::ByteLevel:
        for (auto& t : tokens) {
          std::string bytes;
          for (char32_t c : utf8Decode(t)) {
            auto it = byteMap().toByte.find(c);
            if (it != byteMap().toByte.end()) bytes += char(it->second);
            else utf8Append(bytes, c);
          }
          t = std::move(bytes);
        }
        break;
      case DecStep::Kind::Replace:
        for (auto& t : tokens) t = d.pattern.replace(t, d.content);
        break;
      case DecStep::Kind::ByteFallback:
        for (auto& t : tokens) {
          unsigned v;
          if (t.size() == 6 && t.compare(0, 3, "<0x") == 0 && t[5] == '>' && std::sscanf(t.c_str() + 3, "%2X", &v) == 1)
            t = std::string(1, char(v));
        }
        break;
      case DecStep::Kind::Fuse: {
        std::string all;
        for (auto& t : tokens) all += t;
        tokens = {all};
        break;
      }
      case DecStep::Kind::Strip:
        for (auto& t : tokens) {
          int s = 0;
          size_t b = 0;
          while (s < d.start && t.compare(b, d.content.size(), d.content) == 0 && !d.content.empty()) b += d.content.size(), ++s;
          size_t e = t.size();
          s = 0;
          while (s < d.stop && e >= b + d.content.size() && !d.content.empty() &&
                 t.compare(e - d.content.size(), d.content.size(), d.content) == 0)
            e -= d.content.size(), ++s;
          t = t.substr(b, e - b);
        }
        break;
      case DecStep::Kind::Metaspace:
        for (size_t i = 0; i < tokens.size(); ++i) {
          tokens[i] = replaceAll(tokens[i], d.replacement, " ");
          if (i == 0 && d.prependSpace && !tokens[i].empty() && tokens[i][0] == ' ') tokens[i].erase(0, 1);
        }
        break;
      case DecStep::Kind::WordPiece: break;
    }
  }
  return tokens;
}

Tokenizer::Tokenizer() : m_impl(std::make_unique<Impl>()) {}
Tokenizer::~Tokenizer() = default;

MlResult<std::shared_ptr<const Tokenizer>> Tokenizer::fromJson(std::string_view json) {
  std::shared_ptr<Tokenizer> t(new Tokenizer());
  if (auto s = t->m_impl->parse(json); !s) return s.error();
  return std::shared_ptr<const Tokenizer>(std::move(t));
}

MlResult<std::shared_ptr<const Tokenizer>> Tokenizer::load(const std::string& path) {
  auto text = readFile(path, 512ull << 20);
  if (!text) return text.error();
  auto t = fromJson(text.value());
  if (!t) return mlError(path, ": ", t.error().message);
  return t;
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
  const Impl& m = *m_impl;
  std::vector<int32_t> ids;
  std::string pending;
  bool first = true;
  size_t i = 0;
  auto flush = [&] {
    m.encodeSegment(pending, first, ids);
    if (!pending.empty()) first = false;
    pending.clear();
  };
  while (i < text.size()) {
    const AddedToken* hit = nullptr;
    for (size_t idx : m.addedByFirstByte[uint8_t(text[i])]) {
      const AddedToken& a = m.added[idx];
      if (text.compare(i, a.content.size(), a.content) != 0) continue;
      if (a.singleWord) {
        const bool before = i > 0 && isWordChar(char32_t(uint8_t(text[i - 1])));
        const size_t e = i + a.content.size();
        const bool after = e < text.size() && isWordChar(char32_t(uint8_t(text[e])));
        if (before || after) continue;
      }
      hit = &a;
      break;
    }
    if (!hit) {
      pending += text[i++];
      continue;
    }
    if (hit->lstrip)
      while (!pending.empty() && isSpace(char32_t(uint8_t(pending.back())))) pending.pop_back();
    flush();
    first = false;
    ids.push_back(hit->id);
    i += hit->content.size();
    if (hit->rstrip)
      while (i < text.size() && isSpace(char32_t(uint8_t(text[i])))) ++i;
  }
  flush();
  if (addSpecialTokens && !m.post.empty()) {
    std::vector<int32_t> out;
    for (const auto& p : m.post) {
      if (p.isSequence) out.insert(out.end(), ids.begin(), ids.end());
      else out.insert(out.end(), p.ids.begin(), p.ids.end());
    }
    return out;
  }
  return ids;
}

std::string Tokenizer::decodeBytes(std::span<const int32_t> ids, bool skipSpecialTokens) const {
  const Impl& m = *m_impl;
  std::vector<std::string> toks;
  std::string out;
  auto flushToks = [&] {
    if (toks.empty()) return;
    if (!m.hasDecoder) {
      for (size_t i = 0; i < toks.size(); ++i) out += (i ? " " : "") + toks[i];
    } else {
      for (auto& t : m.decodeTokens(std::move(toks))) out += t;
    }
    toks.clear();
  };
  for (int32_t id : ids) {
    if (id < 0 || size_t(id) >= m.idToToken.size()) continue;
    const bool special = m.specialIds.count(id) > 0;
    if (special && skipSpecialTokens) continue;
    // Added tokens are literal text: they bypass the decoder, as they bypassed the model.
    if (m.addedIds.count(id)) {
      flushToks();
      out += m.idToToken[size_t(id)];
    } else {
      toks.push_back(m.idToToken[size_t(id)]);
    }
  }
  flushToks();
  return out;
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const {
  return utf8Lossy(decodeBytes(ids, skipSpecialTokens));
}

std::optional<int32_t> Tokenizer::tokenId(std::string_view token) const {
  auto it = m_impl->vocab.find(std::string(token));
  if (it == m_impl->vocab.end()) return std::nullopt;
  return it->second;
}

std::string Tokenizer::tokenText(int32_t id) const {
  if (id < 0 || size_t(id) >= m_impl->idToToken.size()) return {};
  return m_impl->idToToken[size_t(id)];
}

bool Tokenizer::isSpecial(int32_t id) const { return m_impl->specialIds.count(id) > 0; }

int32_t Tokenizer::idLimit() const { return int32_t(m_impl->idToToken.size()); }

std::string StreamDecoder::push(int32_t id) {
  m_ids.push_back(id);
  const std::string bytes = m_t.decodeBytes(std::span(m_ids).subspan(m_prefix), m_skip);
  bool incomplete;
  const size_t complete = utf8CompletePrefix(bytes, &incomplete);
  std::string out;
  if (complete > m_emittedBytes) out = utf8Lossy(std::string_view(bytes).substr(m_emittedBytes, complete - m_emittedBytes));
  m_emittedBytes = std::max(m_emittedBytes, complete);
  if (!incomplete && m_ids.size() - m_prefix > 8) {
    // Everything is out: restart the window at the last token, which keeps any decoder
    // step that looks at the first token (a stripped leading space) consistent.
    m_prefix = m_ids.size() - 1;
    m_emittedBytes = m_t.decodeBytes(std::span(m_ids).subspan(m_prefix), m_skip).size();
  }
  return out;
}

std::string StreamDecoder::flush() {
  const std::string bytes = m_t.decodeBytes(std::span(m_ids).subspan(m_prefix), m_skip);
  std::string out = bytes.size() > m_emittedBytes ? utf8Lossy(std::string_view(bytes).substr(m_emittedBytes)) : "";
  m_emittedBytes = bytes.size();
  return out;
}

}  // namespace qv::ml
