// Index core and keyword search: hashing, tokens, trigrams, postings, BM25, out-of-memory adds.
#include "sws_reference.h"
#include "sws_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace swstest;

namespace {

// Written apart from the library: FNV-1a 64, then the first MurmurHash3 finaliser step, low 32 bits.
uint32_t hashOf(const std::string& s) {
  uint64_t x = 0xcbf29ce484222325ull;
  for (unsigned char c : s) x = (x ^ c) * 0x100000001b3ull;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  return uint32_t(x);
}

std::vector<uint32_t> tokens(const std::string& text, uint32_t cap = 512, uint32_t* count = nullptr) {
  std::vector<uint32_t> out(cap);
  uint32_t n = sws_tokenize(text.data(), uint32_t(text.size()), out.data(), cap);
  if (count) *count = n;
  out.resize(n < cap ? n : cap);
  return out;
}

std::vector<uint32_t> hashes(const std::vector<std::string>& words) {
  std::vector<uint32_t> v;
  for (const auto& w : words) v.push_back(hashOf(w));
  return v;
}

const sws_token_entry* tokenEntry(const sws_index_t* idx, const std::string& word) {
  uint32_t h = hashOf(word);
  for (const sws_token_entry* e = idx->token_buckets[h & 8191]; e; e = e->next)
    if (e->token_hash == h) return e;
  return nullptr;
}

const sws_doc* docOf(const sws_index_t* idx, uint64_t id) {
  for (const sws_doc* d = idx->doc_buckets[id & 1023]; d; d = d->next)
    if (d->id == id) return d;
  return nullptr;
}

}  // namespace

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;  // the hashed forms, in order
};

TEST(SwsTokenize, Table) {
  const std::string w200(200, 'q'), w128(128, 'q');
  const TokenCase cases[] = {
      {"empty text", "", {}},
      {"one-letter words are dropped", "a b c I", {}},
      {"case folds to one hash", "Ab ab AB", {"ab", "ab", "ab"}},
      {"digits are word bytes", "x1 42 2y", {"x1", "42", "2y"}},
      {"punctuation separates", "hello,world!don't", {"hello", "world", "don"}},
      {"UTF-8 bytes separate: cafe with accent", "caf\xc3\xa9", {"caf"}},
      {"UTF-8 inside a word splits it", "\xc3\xbc" "ber na\xc3\xafve", {"ber", "na", "ve"}},
      {"end of text ends a word", "  trailing", {"trailing"}},
      {"word of 200 letters hashes as its first 128", w200, {w128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens(c.text), hashes(c.words));
  }
}

TEST(SwsTokenize, CountsPastTheCap) {
  std::string text;
  for (int i = 0; i < 600; i++) text += "w" + std::to_string(i) + " ";
  uint32_t n = 0;
  auto out = tokens(text, 512, &n);
  EXPECT_EQ(n, 600u);
  ASSERT_EQ(out.size(), 512u);
  EXPECT_EQ(out[511], hashOf("w511"));
}

TEST(SwsTrigrams, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> grams;
  } const cases[] = {
      {"0 bytes", "", {}},
      {"2 bytes", "ab", {}},
      {"3 bytes", "abc", {"abc"}},
      {"lowercased, raw bytes incl. spaces, repeats once", "ABC abc", {"abc", "bc ", "c a", " ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t out[512];
    uint32_t n = sws_extract_trigrams(c.text.data(), uint32_t(c.text.size()), out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), hashes(c.grams));
  }
}

TEST(SwsTrigrams, AtMost512FirstSeen) {
  std::string text;
  uint32_t x = 1;
  for (int i = 0; i < 6000; i++) x = x * 1103515245u + 12345u, text += char('0' + (x >> 16) % 64);
  uint32_t out[512];
  uint32_t n = sws_extract_trigrams(text.data(), uint32_t(text.size()), out);
  EXPECT_EQ(n, 512u);
  EXPECT_EQ(out[0], hashOf(text.substr(0, 3)));
}

TEST(SwsIndex, AddRemoveAndPostings) {
  Index idx = make(0);
  ASSERT_TRUE(idx);
  EXPECT_EQ(sws_add(idx.get(), 7, "Ab ab AB", nullptr, 0), 0);
  EXPECT_EQ(sws_add(idx.get(), 7, "other text", nullptr, 0), -1) << "repeated id";
  EXPECT_EQ(sws_count(idx.get()), 1u);
  const sws_doc* d = docOf(idx.get(), 7);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->token_count, 3u);
  const sws_token_entry* ab = tokenEntry(idx.get(), "ab");
  ASSERT_NE(ab, nullptr);
  EXPECT_EQ(ab->count, 1u);
  ASSERT_NE(ab->postings, nullptr);
  EXPECT_EQ(ab->postings->tf, 3u);
  EXPECT_EQ(ab->postings->next, nullptr);

  EXPECT_EQ(sws_add(idx.get(), 8, "a b c", nullptr, 0), 0);
  EXPECT_EQ(docOf(idx.get(), 8)->token_count, 0u) << "one-letter words only";
  EXPECT_EQ(docOf(idx.get(), 8)->num_trigrams, 3u);
  EXPECT_EQ(sws_add(idx.get(), 9, "xy", nullptr, 0), 0);
  EXPECT_EQ(docOf(idx.get(), 9)->num_trigrams, 0u);

  EXPECT_EQ(sws_remove(idx.get(), 7), 0);
  EXPECT_EQ(sws_remove(idx.get(), 7), -1);
  EXPECT_EQ(tokenEntry(idx.get(), "ab")->count, 0u) << "entries at 0 stay";
  EXPECT_EQ(idx->token_count, 2u) << "ab and xy were created and never go away";
  EXPECT_EQ(sws_add(idx.get(), 7, "again", nullptr, 0), 0) << "an id can be reused after removal";
  EXPECT_EQ(sws_count(idx.get()), 3u);
  EXPECT_EQ(checkInvariants(idx.get()), "");
}

TEST(SwsIndex, NullAndBadArguments) {
  sws_result_t r[2];
  float v[4] = {1, 0, 0, 0};
  EXPECT_EQ(sws_count(nullptr), 0u);
  EXPECT_EQ(sws_dims(nullptr), 0u);
  sws_free(nullptr);
  EXPECT_EQ(sws_add(nullptr, 1, "x", nullptr, 0), -1);
  EXPECT_EQ(sws_remove(nullptr, 1), -1);
  EXPECT_EQ(sws_search_text(nullptr, "abc", r, 2), 0);
  EXPECT_EQ(sws_search_vector(nullptr, v, 4, r, 2), 0);
  EXPECT_EQ(sws_save(nullptr, "/tmp/x"), -1);
  Index idx = make(4);
  EXPECT_EQ(sws_add(idx.get(), 1, nullptr, nullptr, 0), -1);
  EXPECT_EQ(sws_add(idx.get(), 1, "meeting notes", v, 3), 0) << "other dimension: added without embedding";
  EXPECT_EQ(docOf(idx.get(), 1)->embedding, nullptr);
  EXPECT_EQ(ids(text(idx.get(), "notes")), std::vector<uint64_t>{1});
  EXPECT_EQ(sws_search_text(idx.get(), nullptr, r, 2), 0);
  EXPECT_EQ(sws_search_text(idx.get(), "notes", nullptr, 2), 0);
  EXPECT_EQ(sws_search_text(idx.get(), "notes", r, 0), 0);
  EXPECT_EQ(sws_search_text(idx.get(), "notes", r, -1), 0);
  EXPECT_EQ(sws_dims(idx.get()), 4u);
}

// Four documents: N 4, 9 tokens, avgdl 2.25.  Expected scores worked out by hand in double precision.
class SwsBm25 : public ::testing::Test {
 protected:
  void SetUp() override {
    idx = make(0);
    ASSERT_EQ(sws_add(idx.get(), 1, "apple banana", nullptr, 0), 0);
    ASSERT_EQ(sws_add(idx.get(), 2, "apple apple cherry", nullptr, 0), 0);
    ASSERT_EQ(sws_add(idx.get(), 3, "cherry date date date", nullptr, 0), 0);
    ASSERT_EQ(sws_add(idx.get(), 4, "a b c", nullptr, 0), 0);
  }
  Index idx;
};

TEST_F(SwsBm25, ScoresMatchHandComputedValues) {
  struct Case {
    const char* query;
    std::vector<uint64_t> ids;
    std::vector<double> scores;
  } const cases[] = {
      // idf(apple) = ln((4-2+.5)/(2+.5)+1) = ln 2; D2: ln2*2*2.2/(2+1.2*(.25+.75*3/2.25))
      {"apple", {2, 1}, {0.8713850269896455, 0.7261541891580381}},
      {"banana", {1}, {1.2613048426271714}},
      {"date cherry", {3, 2}, {2.147513446955287, 0.6099695188927519}},
      {"apple APPLE Apple", {2, 1}, {0.8713850269896455, 0.7261541891580381}},
      {"zzz", {}, {}},
      {"a b , ; \xc3\xa9\xc3\xa9", {}, {}},
      {"banana\0apple", {1}, {1.2613048426271714}},  // read up to the NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = text(idx.get(), c.query);
    ASSERT_EQ(ids(r), c.ids);
    for (size_t i = 0; i < r.size(); i++) {
      EXPECT_NEAR(r[i].score, c.scores[i], 1e-6 * c.scores[i]);
      EXPECT_STREQ(r[i].text, docOf(idx.get(), r[i].id)->text);
    }
  }
}

TEST_F(SwsBm25, RepeatedTermScoresLikeOnceBitForBit) {
  auto once = text(idx.get(), "cherry");
  auto thrice = text(idx.get(), "cherry Cherry CHERRY");
  ASSERT_EQ(ids(once), ids(thrice));
  for (size_t i = 0; i < once.size(); i++) EXPECT_EQ(once[i].score, thrice[i].score);
}

TEST(SwsKeyword, Ranking) {
  struct Case {
    const char* name;
    std::vector<std::string> docs;  // ids 1, 2, ...
    std::string query;
    int cap;
    std::vector<uint64_t> top;
  } const cases[] = {
      {"twice beats once at equal length", {"meeting notes here", "meeting meeting here"}, "meeting", 10, {2, 1}},
      {"rare word decides the order", {"ab cd", "ab ef", "ab ab"}, "ab ef", 10, {2, 3, 1}},
      {"document without tokens never returned", {"x y z", "the plan"}, "plan x", 10, {2}},
      {"capacity keeps the best", {"go go go", "go", "go go", "go go go go"}, "go", 2, {4, 1}},
      {"equal scores: newest posting first", {"same words", "same words", "same words"}, "same", 10, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Index idx = make(0);
    for (size_t i = 0; i < c.docs.size(); i++) ASSERT_EQ(sws_add(idx.get(), i + 1, c.docs[i].c_str(), nullptr, 0), 0);
    auto r = text(idx.get(), c.query, c.cap);
    EXPECT_EQ(ids(r), c.top);
    for (size_t i = 1; i < r.size(); i++) EXPECT_GE(r[i - 1].score, r[i].score);
  }
}

TEST(SwsKeyword, TermInEveryDocumentStillScoresPositively) {
  Index idx = make(0);
  for (uint64_t i = 0; i < 5; i++) ASSERT_EQ(sws_add(idx.get(), i, "common word", nullptr, 0), 0);
  auto r = text(idx.get(), "common");
  ASSERT_EQ(r.size(), 5u);
  // dl = avgdl, tf 1: score = idf * 2.2 / 2.2 = ln(1 + 0.5 / 5.5)
  for (const auto& x : r) EXPECT_NEAR(x.score, std::log(1.0 + 0.5 / 5.5), 1e-7);
  Index empty = make(0);
  EXPECT_TRUE(text(empty.get(), "common").empty());
}

TEST(SwsKeyword, ManyDistinctQueryTermsAreBounded) {
  Index idx = make(0);
  std::string doc, query;
  for (int i = 0; i < 100; i++) doc += "t" + std::to_string(i) + " ";
  for (int i = 0; i < 300; i++) query += "t" + std::to_string(i % 100) + " ";
  ASSERT_EQ(sws_add(idx.get(), 1, doc.c_str(), nullptr, 0), 0);
  auto r = text(idx.get(), query);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(std::isfinite(r[0].score));
  EXPECT_GT(r[0].score, 0.0f);
}

// An add that runs out of memory part-way still returns 0; whatever postings it made, the counts must
// agree with them, so later removes never underflow and BM25 never sees a negative or NaN statistic.
TEST(SwsIndex, OutOfMemoryAddKeepsCountsConsistent) {
  const char* texts[] = {"alpha beta gamma alpha", "beta delta epsilon", "gamma gamma zeta eta"};
  auto build = [&](std::vector<float>& v) {
    Index idx = make(8, 4, 16, 8);
    for (int i = 0; i < 3; i++) {
      v[size_t(i)] = 2.0f;
      EXPECT_EQ(sws_add(idx.get(), uint64_t(i), texts[i], v.data(), 8), 0);
    }
    return idx;
  };
  const char* added = "alpha beta delta theta iota kappa lambda";
  std::vector<float> v(8, 0.5f);
  long allocs;
  {
    Index idx = build(v);
    long before = sws_alloc_count();
    ASSERT_EQ(sws_add(idx.get(), 99, added, v.data(), 8), 0);
    allocs = sws_alloc_count() - before;
  }
  ASSERT_GT(allocs, 5);
  for (int sticky = 0; sticky <= 1; sticky++) {
    for (long failAt = 0; failAt <= allocs; failAt++) {
      SCOPED_TRACE("allocation " + std::to_string(failAt) + (sticky ? " and all after it" : "") + " fails");
      std::vector<float> w(8, 0.5f);
      Index idx = build(w);
      sws_fail_allocs_after(failAt, sticky);
      int rc = sws_add(idx.get(), 99, added, w.data(), 8);
      sws_fail_allocs_after(-1, 0);
      EXPECT_EQ(sws_count(idx.get()), rc == 0 ? 4u : 3u);
      EXPECT_EQ(checkInvariants(idx.get()), "");
      for (const char* q : {"alpha", "beta delta", "theta", "kappa gamma"})
        for (const auto& r : text(idx.get(), q)) EXPECT_TRUE(std::isfinite(r.score) && r.score > 0) << q;
      EXPECT_LE(vec(idx.get(), w).size(), 8u);
      for (uint64_t id : {0, 1, 99, 2}) sws_remove(idx.get(), id);
      EXPECT_EQ(checkInvariants(idx.get()), "");
      EXPECT_EQ(idx->total_doc_length, 0u);
      for (uint32_t b = 0; b < SWS_TOKEN_BUCKETS; b++)
        for (const sws_token_entry* e = idx->token_buckets[b]; e; e = e->next) EXPECT_EQ(e->count, 0u);
      for (uint32_t b = 0; b < SWS_TRIGRAM_BUCKETS; b++)
        for (const sws_trigram_entry* e = idx->trigram_buckets[b]; e; e = e->next) EXPECT_EQ(e->count, 0u);
    }
  }
}

// Against the plain accumulator: the same scores bit for bit.  Tie order follows each one's own slot
// order, so equal scores are compared as sets.
TEST(SwsKeyword, MatchesThePlainRankingBitForBit) {
  const uint32_t seed = 31;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> vocab;
  for (int i = 0; i < 300; i++) vocab.push_back("w" + std::to_string(i));
  auto word = [&] { return vocab[std::min<size_t>(size_t(std::exp(std::uniform_real_distribution<double>(0, std::log(300.0))(rng))), 299)]; };
  Index idx = make(0);
  for (uint64_t d = 0; d < 400; d++) {
    std::string t;
    for (int w = int(rng() % 60); w > 0; w--) t += word() + " ";
    ASSERT_EQ(sws_add(idx.get(), d, t.c_str(), nullptr, 0), 0);
  }
  for (uint64_t d = 0; d < 400; d += 7) ASSERT_EQ(sws_remove(idx.get(), d), 0);
  for (int q = 0; q < 60; q++) {
    std::string query;
    for (int t = 0; t <= q % 3; t++) query += word() + " ";
    SCOPED_TRACE(query);
    std::vector<sws_result_t> want(20);
    want.resize(size_t(swsref::plainSearchText(idx.get(), query.c_str(), want.data(), 20)));
    auto got = text(idx.get(), query, 20);
    ASSERT_EQ(got.size(), want.size());
    auto key = [](const std::vector<sws_result_t>& r) {
      std::vector<std::pair<float, uint64_t>> k;
      for (const auto& x : r) k.push_back({-x.score, x.id});
      return k;
    };
    auto g = key(got), w = key(want);
    for (size_t i = 0; i < g.size(); i++) ASSERT_EQ(g[i].first, w[i].first) << "rank " << i;
    // the last score may tie with documents left out; compare ids only above it
    float last = g.empty() ? 0 : g.back().first;
    g.erase(std::remove_if(g.begin(), g.end(), [&](auto& x) { return x.first == last; }), g.end());
    w.erase(std::remove_if(w.begin(), w.end(), [&](auto& x) { return x.first == last; }), w.end());
    std::sort(g.begin(), g.end());
    std::sort(w.begin(), w.end());
    EXPECT_EQ(g, w);
  }
}
