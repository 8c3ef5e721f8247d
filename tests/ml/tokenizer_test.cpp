// Tokenizer: the split pattern engine, BPE merge order, byte fallback, added tokens,
// post-processing and streaming decode, on small files built here and in tools/tinymodel.
#include <gtest/gtest.h>

#include "ml/regex.h"
#include "ml/tokenizer.h"
#include "ml/unicode.h"
#include "tinymodel/tiny_tokenizer.h"

using namespace qv::ml;

namespace {

std::vector<std::string> pieces(const char* pattern, const std::string& text) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re) << re.error().message;
  std::vector<size_t> offs;
  auto cps = utf8DecodeWithOffsets(text, &offs);
  std::vector<std::string> out;
  for (auto [b, e] : re->findAll(std::u32string_view(cps.data(), cps.size())))
    out.push_back(text.substr(offs[b], offs[e] - offs[b]));
  return out;
}

const char* kQwenPattern =
    "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
const char* kGpt2Pattern = "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

std::shared_ptr<const Tokenizer> make(const std::string& json) {
  auto t = Tokenizer::fromJson(json);
  EXPECT_TRUE(t) << t.error().message;
  return t ? t.value() : nullptr;
}

// A hand-made BPE file: a, b, c and the merges given, in rank order.
std::string handMade(const std::string& merges, const std::string& extraVocab) {
  return R"({"added_tokens":[],"normalizer":null,"pre_tokenizer":null,"decoder":{"type":"Fuse"},
    "model":{"type":"BPE","byte_fallback":false,"vocab":{"a":0,"b":1,"c":2)" + extraVocab + R"(},"merges":[)" + merges + "]}}";
}

}  // namespace

TEST(Regex, SplitPatterns) {
  struct Case { const char* name; const char* pattern; std::string text; std::vector<std::string> want; };
  const Case cases[] = {
      {"qwen: words keep one leading non-letter, digits split", kQwenPattern, "Hello world's 123!",
       {"Hello", " world", "'s", " ", "1", "2", "3", "!"}},
      {"qwen: case-insensitive contraction", kQwenPattern, "IT'S", {"IT", "'S"}},
      {"qwen: newlines group, trailing spaces stay apart", kQwenPattern, "a  \n\nb", {"a", "  \n\n", "b"}},
      {"qwen: unicode letters", kQwenPattern, "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd", {"caf\xc3\xa9", " \xe4\xbd\xa0\xe5\xa5\xbd"}},
      {"gpt2: space before the last of a run", kGpt2Pattern, "a   b", {"a", "  ", " b"}},
      {"gpt2: numbers stay together", kGpt2Pattern, "x 2024", {"x", " 2024"}},
      {"lazy and counted repeats", "a{2,3}?|b+?", "aaaabb", {"aa", "aa", "b", "b"}},
      {"classes and escapes", "[\\x41-C]+|\\u00e9", "ABCDE\xc3\xa9", {"ABC", "\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pieces(c.pattern, c.text), c.want);
  }
  for (const char* bad : {"(a", "a)", "[a", "\\p{Nope}", "*a", "a{3,1}", "\\q"}) EXPECT_FALSE(Regex::compile(bad)) << bad;
  // A long run of one class is matched without deep recursion.
  EXPECT_EQ(pieces("\\s+", std::string(200000, ' ')).size(), 1u);
  // Nested quantifiers that backtrack exponentially end within the step budget (without it
  // this takes on the order of 2^40 steps) and still match what they reach first.
  const auto nested = pieces("x|(a|a)*c", "x" + std::string(40, 'a'));
  ASSERT_FALSE(nested.empty());
  EXPECT_EQ(nested[0], "x");
}

TEST(Tokenizer, MergesApplyInRankOrder) {
  struct Case { const char* name; std::string merges, vocab; std::vector<int32_t> want; };
  const Case cases[] = {
      {"first rank wins", R"("a b","ab c")", R"(,"ab":3,"abc":4)", {4}},
      {"lower rank on the right goes first", R"("b c","a b")", R"(,"bc":3,"ab":4)", {0, 3}},
      {"pair form of merges", R"(["a","b"])", R"(,"ab":3)", {3, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = make(handMade(c.merges, c.vocab));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->encode("abc"), c.want);
    EXPECT_EQ(t->decode(c.want), "abc");
  }
  auto t = make(handMade(R"("a a")", R"(,"aa":3)"));
  EXPECT_EQ(t->encode("aaa"), (std::vector<int32_t>{3, 0})) << "ties go to the leftmost pair";
}

TEST(Tokenizer, RejectsBrokenFiles) {
  struct Case { const char* name; std::string json; const char* expect; };
  const Case cases[] = {
      {"not JSON", "{", "invalid JSON"},
      {"no model", "{}", "no model"},
      {"other model type", R"({"model":{"type":"Unigram","vocab":[]}})", "unsupported model type \"Unigram\""},
      {"merge of unknown tokens", handMade(R"("a x")", ""), "missing from the vocab"},
      {"malformed merge", handMade(R"("abc")", ""), "is not two tokens"},
      {"bad id", R"({"model":{"type":"BPE","vocab":{"a":-4},"merges":[]}})", "invalid id"},
      {"unknown pre-tokenizer", R"({"pre_tokenizer":{"type":"Fancy"},"model":{"type":"BPE","vocab":{},"merges":[]}})",
       "unsupported pre_tokenizer \"Fancy\""},
      {"bad split regex", R"({"pre_tokenizer":{"type":"Split","pattern":{"Regex":"("},"behavior":"Isolated"},"model":{"type":"BPE","vocab":{},"merges":[]}})",
       "regex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Tokenizer::fromJson(c.json);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().message.find(c.expect), std::string::npos) << t.error().message;
  }
}

TEST(Tokenizer, ByteLevelRoundTripsAndSpecialTokens) {
  qv::tinymodel::TinyTokenizerSpec spec;
  spec.addedTokens = {"<|endoftext|>", "<|im_start|>", "<|im_end|>"};
  spec.appendToken = "<|endoftext|>";
  auto t = make(qv::tinymodel::byteLevelTokenizerJson(spec));
  ASSERT_TRUE(t);
  const std::string texts[] = {"Hello world, hello there!", "  leading and trailing  ", "line\n\nbreaks\r\n",
                               "emoji \xf0\x9f\x98\x80 and caf\xc3\xa9", "digits 2024-12-16", "",
                               "e\xcc\x81"};  // decomposed e + accent: NFC makes it one character
  for (const auto& s : texts) {
    SCOPED_TRACE(s);
    const auto ids = t->encode(s);
    const std::string want = s == "e\xcc\x81" ? "\xc3\xa9" : s;
    EXPECT_EQ(t->decode(ids), want);
  }
  EXPECT_LT(t->encode("Hello world").size(), std::string("Hello world").size()) << "merges were applied";
  const auto ids = t->encode("<|im_start|>user\nhi<|im_end|>");
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 2);
  EXPECT_EQ(t->decode(ids), "<|im_start|>user\nhi<|im_end|>");
  EXPECT_EQ(t->decode(ids, true), "user\nhi");
  const auto withEnd = t->encode("hi", true);
  EXPECT_EQ(withEnd.back(), 0) << "the post-processor appends <|endoftext|>";
  EXPECT_EQ(t->encode("hi").size() + 1, withEnd.size());
}

TEST(Tokenizer, ByteFallbackAndStreaming) {
  qv::tinymodel::TinyTokenizerSpec spec;
  spec.addedTokens = {"<pad>", "<eos>", "<bos>", "<|turn>", "<turn|>"};
  auto t = make(qv::tinymodel::byteFallbackTokenizerJson(spec));
  ASSERT_TRUE(t);
  const std::string text = "Hello world \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80!";  // CJK and emoji are not in the vocab
  const auto ids = t->encode(text);
  EXPECT_EQ(t->decode(ids), text);
  int byteTokens = 0;
  for (int32_t id : ids) byteTokens += t->tokenText(id).rfind("<0x", 0) == 0;
  EXPECT_EQ(byteTokens, 10) << "3 + 3 + 4 bytes fall back";
  int metaspace = 0;
  for (int32_t id : ids) metaspace += t->tokenText(id).find("\xe2\x96\x81") != std::string::npos;
  EXPECT_GE(metaspace, 3) << "spaces become U+2581";

  // Streaming gives whole characters only, and the same text in the end.
  StreamDecoder sd(*t);
  std::string streamed;
  for (int32_t id : ids) {
    const std::string piece = sd.push(id);
    bool incomplete;
    EXPECT_EQ(utf8CompletePrefix(piece, &incomplete), piece.size());
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(piece.find("\xef\xbf\xbd"), std::string::npos);
    streamed += piece;
  }
  streamed += sd.flush();
  EXPECT_EQ(streamed, text);

  // A stream cut inside a character ends with one replacement character per stray byte.
  StreamDecoder cut(*t);
  std::string partial;
  for (int32_t id : std::vector<int32_t>{*t->tokenId("<0xE4>"), *t->tokenId("<0xBD>")}) partial += cut.push(id);
  EXPECT_EQ(partial, "");
  EXPECT_EQ(cut.flush(), "\xef\xbf\xbd\xef\xbf\xbd");

  const auto turn = t->encode("<|turn>user\nhi<turn|>");
  EXPECT_EQ(turn.front(), 3);
  EXPECT_EQ(turn.back(), 4);
}
