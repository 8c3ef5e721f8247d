// Search library benchmark: vector search against hnswlib, keyword search against SQLite FTS5, and the
// index file's save and load times.  One run prints one table per part, peers side by side.
//
//   bench_search [--vectors=10000,50000] [--docs=10000,100000] [--dims=1024] [--queries=200]
//                [--file-docs=10000] [--clusters=0 (= vectors / 100)] [--ops=vector,text,file,before] [--seed=1]
//
// "before" adds rows for the plain implementation the library's internals replaced (the reference
// the tests hold it to); it runs on the smallest size only.
#include "sws.h"
#include "sws_internal.h"
#include "sws_reference.h"

#include <hnswlib/hnswlib.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef QV_BUILD_TYPE
#define QV_BUILD_TYPE "unknown"
#endif
#ifndef QV_GIT_SHA
#define QV_GIT_SHA "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Options {
  std::vector<uint32_t> vectors{10000, 50000};
  std::vector<uint32_t> docs{10000, 100000};
  uint32_t dims = 1024, queries = 200, fileDocs = 10000, seed = 1;
  uint32_t clusters = 0;  // 0: one cluster per 100 vectors
  std::set<std::string> ops{"vector", "text", "file", "before"};
};

std::vector<uint32_t> parseList(const std::string& s) {
  std::vector<uint32_t> v;
  std::stringstream ss(s);
  for (std::string x; std::getline(ss, x, ',');)
    if (!x.empty()) v.push_back(uint32_t(std::stoul(x)));
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto val = [&](const char* key) -> const char* {
      size_t n = strlen(key);
      return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = val("--vectors=")) o.vectors = parseList(v);
    else if (const char* v = val("--docs=")) o.docs = parseList(v);
    else if (const char* v = val("--dims=")) o.dims = uint32_t(std::stoul(v));
    else if (const char* v = val("--queries=")) o.queries = uint32_t(std::stoul(v));
    else if (const char* v = val("--file-docs=")) o.fileDocs = uint32_t(std::stoul(v));
    else if (const char* v = val("--seed=")) o.seed = uint32_t(std::stoul(v));
    else if (const char* v = val("--clusters=")) o.clusters = uint32_t(std::stoul(v));
    else if (const char* v = val("--ops=")) {
      o.ops.clear();
      std::stringstream ss(v);
      for (std::string x; std::getline(ss, x, ',');) o.ops.insert(x);
    } else {
      fprintf(stderr, "usage: %s [--vectors=N,..] [--docs=N,..] [--dims=D] [--queries=Q] [--file-docs=N] "
                      "[--clusters=C] [--ops=vector,text,file,before] [--seed=S]\n", argv[0]);
      exit(2);
    }
  }
  return o;
}

void printSystem() {
  std::string cpu = "unknown", isa;
  std::ifstream f("/proc/cpuinfo");
  for (std::string line; std::getline(f, line);) {
    if (cpu == "unknown" && line.rfind("model name", 0) == 0) cpu = line.substr(line.find(':') + 2);
    if (isa.empty() && line.rfind("flags", 0) == 0) {
      for (const char* flag : {"sse4_2", "avx", "avx2", "fma", "avx512f"})
        if ((" " + line + " ").find(std::string(" ") + flag + " ") != std::string::npos) isa += std::string(isa.empty() ? "" : ",") + flag;
    }
  }
  printf("system: %s | cpu has %s | %ld threads | library built for baseline x86-64 (SSE2), -ffp-contract=off | %s | %s\n",
         cpu.c_str(), isa.c_str(), sysconf(_SC_NPROCESSORS_ONLN), QV_BUILD_TYPE, QV_GIT_SHA);
  printf("peers: hnswlib (Debian libhnswlib-dev, same compiler flags), SQLite %s FTS5\n\n", sqlite3_libversion());
}

size_t heapBytes() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Latency {
  std::vector<double> us;
  void add(Clock::time_point t) { us.push_back(secondsSince(t) * 1e6); }
  double pct(double p) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    size_t i = std::min(us.size() - 1, size_t(p * double(us.size() - 1) + 0.5));
    return us[i];
  }
};

// ---- vectors -------------------------------------------------------------------------------------

std::vector<float> clusteredUnit(uint32_t n, uint32_t dims, uint32_t clusters, std::mt19937& rng,
                                 const std::vector<float>& centres) {
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> out(size_t(n) * dims);
  for (uint32_t i = 0; i < n; i++) {
    const float* c = &centres[size_t(rng() % clusters) * dims];
    float* v = &out[size_t(i) * dims];
    double norm = 0;
    for (uint32_t d = 0; d < dims; d++) v[d] = c[d] + g(rng), norm += double(v[d]) * v[d];
    float inv = float(1.0 / std::sqrt(norm));
    for (uint32_t d = 0; d < dims; d++) v[d] *= inv;
  }
  return out;
}

std::vector<std::vector<uint64_t>> exactTop10(const std::vector<float>& data, uint32_t n, const std::vector<float>& q,
                                              uint32_t nq, uint32_t dims) {
  std::vector<std::vector<uint64_t>> truth(nq);
  std::vector<std::pair<float, uint64_t>> s(n);
  for (uint32_t j = 0; j < nq; j++) {
    const float* qv = &q[size_t(j) * dims];
    for (uint32_t i = 0; i < n; i++) {
      const float* v = &data[size_t(i) * dims];
      float dot = 0;
      for (uint32_t d = 0; d < dims; d++) dot += v[d] * qv[d];
      s[i] = {-dot, i};
    }
    std::partial_sort(s.begin(), s.begin() + 10, s.end());
    for (int k = 0; k < 10; k++) truth[j].push_back(s[size_t(k)].second);
  }
  return truth;
}

double recall(const std::vector<std::vector<uint64_t>>& got, const std::vector<std::vector<uint64_t>>& truth) {
  size_t hit = 0, total = 0;
  for (size_t j = 0; j < truth.size(); j++) {
    for (uint64_t id : got[j]) hit += std::count(truth[j].begin(), truth[j].end(), id);
    total += truth[j].size();
  }
  return total ? double(hit) / double(total) : 0;
}

struct VecRow {
  std::string name;
  uint32_t n;
  double buildPerSec, p50, p99, recall, mib;
};

void printVecRows(const std::vector<VecRow>& rows) {
  printf("%-26s %8s %12s %10s %10s %10s %10s\n", "vector search (k 10)", "vectors", "build vec/s", "p50 us", "p99 us",
         "recall@10", "heap MiB");
  for (const auto& r : rows)
    printf("%-26s %8u %12.0f %10.1f %10.1f %10.3f %10.1f\n", r.name.c_str(), r.n, r.buildPerSec, r.p50, r.p99, r.recall, r.mib);
}

void benchVectors(const Options& o) {
  std::vector<VecRow> rows;
  const uint32_t dims = o.dims;
  uint32_t smallest = *std::min_element(o.vectors.begin(), o.vectors.end());
  for (uint32_t n : o.vectors) {
    std::mt19937 rng(o.seed + n);
    const uint32_t clusters = o.clusters ? o.clusters : std::max(1u, n / 100);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> centres(size_t(clusters) * dims);
    for (auto& x : centres) x = g(rng);
    std::vector<float> data = clusteredUnit(n, dims, clusters, rng, centres);
    std::vector<float> q = clusteredUnit(o.queries, dims, clusters, rng, centres);
    auto truth = exactTop10(data, n, q, o.queries, dims);

    {  // ours
      sws_rng_reset(12345);
      size_t heap0 = heapBytes();
      sws_index_t* idx = sws_create(sws_config_t{dims, 16, 200, 50, 0});
      auto t = Clock::now();
      for (uint32_t i = 0; i < n; i++) sws_add(idx, i, "", &data[size_t(i) * dims], dims);
      double build = secondsSince(t);
      double mib = double(heapBytes() - heap0) / (1 << 20);
      Latency lat;
      std::vector<std::vector<uint64_t>> got(o.queries);
      sws_result_t r[10];
      for (uint32_t j = 0; j < o.queries; j++) {
        auto t0 = Clock::now();
        int k = sws_search_vector(idx, &q[size_t(j) * dims], dims, r, 10);
        lat.add(t0);
        for (int i = 0; i < k; i++) got[j].push_back(r[i].id);
      }
      rows.push_back({"sws", n, n / build, lat.pct(0.5), lat.pct(0.99), recall(got, truth), mib});
      sws_free(idx);
      malloc_trim(0);
    }
    {  // hnswlib
      size_t heap0 = heapBytes();
      hnswlib::InnerProductSpace space(dims);
      auto* alg = new hnswlib::HierarchicalNSW<float>(&space, n, 16, 200, 100);
      auto t = Clock::now();
      for (uint32_t i = 0; i < n; i++) alg->addPoint(&data[size_t(i) * dims], i);
      double build = secondsSince(t);
      double mib = double(heapBytes() - heap0) / (1 << 20);
      alg->setEf(50);
      Latency lat;
      std::vector<std::vector<uint64_t>> got(o.queries);
      for (uint32_t j = 0; j < o.queries; j++) {
        auto t0 = Clock::now();
        auto res = alg->searchKnn(&q[size_t(j) * dims], 10);
        lat.add(t0);
        while (!res.empty()) got[j].push_back(res.top().second), res.pop();
      }
      rows.push_back({"hnswlib", n, n / build, lat.pct(0.5), lat.pct(0.99), recall(got, truth), mib});
      delete alg;
      malloc_trim(0);
    }
    if (o.ops.count("before") && n == smallest) {  // the plain implementation
      sws_rng_reset(12345);
      swsref::RefGraph ref(dims, 16, 200, 50, 12345);
      auto t = Clock::now();
      for (uint32_t i = 0; i < n; i++) ref.insert(std::vector<float>(&data[size_t(i) * dims], &data[size_t(i + 1) * dims]));
      double build = secondsSince(t);
      Latency lat;
      std::vector<std::vector<uint64_t>> got(o.queries);
      for (uint32_t j = 0; j < o.queries; j++) {
        auto t0 = Clock::now();
        auto res = ref.search(&q[size_t(j) * dims], 10);
        lat.add(t0);
        for (auto& [doc, score] : res) got[j].push_back(uint64_t(doc));
      }
      rows.push_back({"sws before (plain)", n, n / build, lat.pct(0.5), lat.pct(0.99), recall(got, truth), 0});
    }
  }
  printVecRows(rows);
  printf("  data: Gaussian clusters (%s centres ~ N(0,1), points = centre + N(0,1) noise), normalised; dims %u; "
         "%u queries from the same clusters; truth = exact inner product\n",
         o.clusters ? std::to_string(o.clusters).c_str() : "N/100", dims, o.queries);
  printf("  M 16, ef_construction 200, ef 50 for both; hnswlib uses inner-product space; heap = malloc'd bytes held\n");
  for (size_t i = 0; i + 1 < rows.size(); i++) {
    if (rows[i].name != "sws" || rows[i + 1].name != "hnswlib") continue;
    printf("  %u vectors: latency p50 %.2fx, p99 %.2fx of hnswlib (target <= 1.5x); recall gap %+.3f (target >= -0.02)\n",
           rows[i].n, rows[i].p50 / rows[i + 1].p50, rows[i].p99 / rows[i + 1].p99, rows[i].recall - rows[i + 1].recall);
  }
  printf("\n");
}

// ---- keywords ------------------------------------------------------------------------------------

struct Zipf {
  std::vector<double> cdf;
  explicit Zipf(uint32_t n, double s = 1.0) : cdf(n) {
    double sum = 0;
    for (uint32_t i = 0; i < n; i++) cdf[i] = (sum += 1.0 / std::pow(double(i + 1), s));
    for (auto& c : cdf) c /= sum;
  }
  uint32_t draw(std::mt19937& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    return uint32_t(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
  }
};

std::string wordOf(uint32_t rank) {
  std::string w;
  uint32_t x = rank + 27;  // at least two letters
  while (x) w += char('a' + x % 26), x /= 26;
  return w;
}

void benchText(const Options& o) {
  const uint32_t vocab = 50000;
  Zipf zipf(vocab);
  printf("%-26s %8s %6s %10s %10s %10s %12s\n", "keyword search (top 10)", "docs", "terms", "p50 us", "p99 us", "build s",
         "results/q");
  uint32_t smallest = *std::min_element(o.docs.begin(), o.docs.end());
  for (uint32_t n : o.docs) {
    std::mt19937 rng(o.seed * 7 + n);
    std::vector<std::string> docs(n);
    for (auto& d : docs) {
      int words = 120 + int(rng() % 61);
      for (int w = 0; w < words; w++) d += wordOf(zipf.draw(rng)) + (w % 12 == 11 ? ". " : " ");
    }
    // query terms: ranks log-uniform over 20 .. vocab, so both common and rare words are asked for
    std::vector<std::vector<std::string>> queries[4];
    std::uniform_real_distribution<double> lr(std::log(20.0), std::log(double(vocab)));
    for (int terms = 1; terms <= 3; terms++)
      for (int j = 0; j < 300; j++) {
        std::vector<std::string> q;
        for (int t = 0; t < terms; t++) q.push_back(wordOf(uint32_t(std::exp(lr(rng)))));
        queries[terms].push_back(q);
      }

    sws_index_t* idx = sws_create(sws_config_t{0, 0, 0, 0, 0});
    auto t = Clock::now();
    for (uint32_t i = 0; i < n; i++) sws_add(idx, i + 1, docs[i].c_str(), nullptr, 0);
    double ourBuild = secondsSince(t);

    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE docs USING fts5(body)", nullptr, nullptr, nullptr);
    t = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO docs(rowid, body) VALUES(?1, ?2)", -1, &ins, nullptr);
    for (uint32_t i = 0; i < n; i++) {
      sqlite3_bind_int64(ins, 1, i + 1);
      sqlite3_bind_text(ins, 2, docs[i].c_str(), int(docs[i].size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    double ftsBuild = secondsSince(t);
    sqlite3_stmt* sel = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, bm25(docs) FROM docs WHERE docs MATCH ?1 ORDER BY rank LIMIT 10", -1, &sel,
                       nullptr);

    for (int terms = 1; terms <= 3; terms++) {
      std::vector<std::string> ourQ, ftsQ;
      for (const auto& q : queries[terms]) {
        std::string a, b;
        for (const auto& w : q) a += w + " ", b += (b.empty() ? "" : " OR ") + w;  // any term, as BM25 here
        ourQ.push_back(a);
        ftsQ.push_back(b);
      }
      // each engine gets one untimed pass first, so neither pays for the other's cache misses
      auto runOurs = [&](Latency* lat, int (*fn)(const sws_index_t*, const char*, sws_result_t*, int32_t)) {
        size_t hits = 0;
        sws_result_t r[10];
        for (const auto& q : ourQ) {
          auto t0 = Clock::now();
          hits += size_t(fn(idx, q.c_str(), r, 10));
          if (lat) lat->add(t0);
        }
        return hits;
      };
      auto runFts = [&](Latency* lat) {
        size_t hits = 0;
        for (const auto& q : ftsQ) {
          auto t0 = Clock::now();
          sqlite3_bind_text(sel, 1, q.c_str(), int(q.size()), SQLITE_TRANSIENT);
          while (sqlite3_step(sel) == SQLITE_ROW) hits++;
          sqlite3_reset(sel);
          if (lat) lat->add(t0);
        }
        return hits;
      };
      auto lib = [](const sws_index_t* i, const char* q, sws_result_t* r, int32_t c) {
        return sws_search_text(const_cast<sws_index_t*>(i), q, r, c);
      };
      Latency ours, fts, plain;
      runOurs(nullptr, lib);
      size_t ourHits = runOurs(&ours, lib);
      runFts(nullptr);
      size_t ftsHits = runFts(&fts);
      size_t plainHits = 0;
      if (o.ops.count("before") && n == smallest) {
        runOurs(nullptr, swsref::plainSearchText);
        plainHits = runOurs(&plain, swsref::plainSearchText);
      }
      double nq = double(queries[terms].size());
      printf("%-26s %8u %6d %10.1f %10.1f %10.2f %12.1f\n", "sws", n, terms, ours.pct(0.5), ours.pct(0.99), ourBuild,
             double(ourHits) / nq);
      printf("%-26s %8u %6d %10.1f %10.1f %10.2f %12.1f\n", "sqlite fts5 bm25", n, terms, fts.pct(0.5), fts.pct(0.99),
             ftsBuild, double(ftsHits) / nq);
      if (!plain.us.empty())
        printf("%-26s %8u %6d %10.1f %10.1f %10s %12.1f\n", "sws before (plain)", n, terms, plain.pct(0.5),
               plain.pct(0.99), "-", double(plainHits) / nq);
    }
    sqlite3_finalize(sel);
    sqlite3_close(db);
    sws_free(idx);
  }
  printf("  data: ~150-word transcripts, words drawn from a Zipf(1) vocabulary of %u; query terms log-uniform over\n"
         "  vocabulary ranks 20..%u, joined with OR for FTS5 (BM25 here ranks documents holding any term)\n\n", vocab, vocab);
}

// ---- file ----------------------------------------------------------------------------------------

void benchFile(const Options& o) {
  const uint32_t n = o.fileDocs, dims = o.dims;
  std::mt19937 rng(o.seed + 99);
  Zipf zipf(50000);
  std::normal_distribution<float> g(0.0f, 1.0f);
  const uint32_t clusters = std::max(1u, n / 100);
  std::vector<float> centres(size_t(clusters) * dims);
  for (auto& x : centres) x = g(rng);
  std::vector<float> data = clusteredUnit(n, dims, clusters, rng, centres);
  sws_index_t* idx = sws_create(sws_config_t{dims, 16, 200, 50, 0});
  for (uint32_t i = 0; i < n; i++) {
    std::string d;
    for (int w = 0; w < 150; w++) d += wordOf(zipf.draw(rng)) + " ";
    sws_add(idx, i, d.c_str(), &data[size_t(i) * dims], dims);
  }
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_search." + std::to_string(getpid()) + ".sws";
  auto t = Clock::now();
  int rc = sws_save(idx, path.c_str());
  double save = secondsSince(t);
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  double mib = double(f.tellg()) / (1 << 20);
  t = Clock::now();
  sws_index_t* back = sws_load(path.c_str());
  double load = secondsSince(t);
  printf("%-26s %8s %8s %10s %10s %10s\n", "index file", "docs", "dims", "MiB", "save s", "load s");
  printf("%-26s %8u %8u %10.1f %10.3f %10.3f   %s\n", "sws (v2, with graph)", n, dims, mib, save, load,
         rc == 0 && back && sws_count(back) == n ? "ok" : "FAILED");
  printf("  target: load under 0.5 s (save = write a temporary file, fsync, rename)\n\n");
  if (!getenv("BENCH_KEEP_FILE")) unlink(path.c_str());
  else printf("  kept %s\n", path.c_str());
  sws_free(back);
  sws_free(idx);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  printSystem();
  if (o.ops.count("vector")) benchVectors(o);
  if (o.ops.count("text")) benchText(o);
  if (o.ops.count("file")) benchFile(o);
  return 0;
}
