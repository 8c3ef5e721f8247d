// bench_ml: the model runtime on random-weight models of the real shapes (Gemma 4 E2B text,
// Qwen3-0.6B; 4-bit, group 64), with one thread and with every physical core: prompt
// processing (512 tokens), token generation (128 tokens, from an empty context, the best and
// the median of several runs, and again after the prompt), peak memory, load times, and the
// machine's memory bandwidth (triad) and OpenBLAS SGEMM rate measured in the same run (the
// best of several measurements beside the rows, against which the shares are computed).
//   bench_ml [--dir DIR] [--threads N] [--models gemma,qwen] [--pp 512] [--tg 128] [--blas pool|own|both]
//            [--prompt default|blas|int8|both]
// --blas pool: OpenBLAS single-threaded, the pool splits every product (the runtime's way);
// own: OpenBLAS runs its own threads beside the pool.
// --prompt: how the prompt's products multiply (ManyRows in ml/ops.h): the default (Auto,
// which picks the integer kernel for these 4-bit weights), OpenBLAS on widened weights, the
// integer kernel, or both (pp is measured once with each; pp tok/s and pp % gemm show the
// integer one, the default's choice).
#include <cblas.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ml/kernels.h"
#include "ml/ops.h"
#include "ml/sampling.h"
#include "ml/text_model.h"
#include "ml/thread_pool.h"
#include "ml/tokenizer.h"
#include "tinymodel/real_shape.h"

using namespace qv::ml;
using namespace qv::tinymodel;
using Clock = std::chrono::steady_clock;

namespace {

// Token generation runs per row; the best and the median are shown.
constexpr int kTgRuns = 3;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}

uint64_t peakRssBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The machine's load, to tell a slow kernel from a busy machine.
double loadAverage() {
  double l = 0;
  std::ifstream("/proc/loadavg") >> l;
  return l;
}

// Kilobytes of file pages this process maps in 2 MiB pages.
long filePmdMappedKiB() {
  std::ifstream f("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("FilePmdMapped:")) return std::atol(line.c_str() + 14);
  return 0;
}

// Leaves the model's files in the page cache as a load from disk brings them in, not as the
// writer's buffered writes left them (small folios, so 4 KiB pages in every mapping): drops
// them, then faults the weights in through a mapping advised as the loader's is. Returns the
// share of the weights then mapped in 2 MiB pages.
double recacheAsRead(const std::string& folder) {
  int64_t weightBytes = 0;
  long pmdKiB = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    const std::string path = e.path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const auto size = size_t(e.file_size());
    if (path.ends_with(".safetensors") && size > 0) {
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        ::madvise(map, size, MADV_HUGEPAGE);
        const long before = filePmdMappedKiB();
        volatile unsigned char sink = 0;
        for (size_t i = 0; i < size; i += 4096) sink = sink + static_cast<const unsigned char*>(map)[i];
        pmdKiB += filePmdMappedKiB() - before;
        weightBytes += int64_t(size);
        ::munmap(map, size);
      }
    }
    ::close(fd);
  }
  return weightBytes > 0 ? double(pmdKiB) * 1024 / double(weightBytes) : 0.0;
}

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Triad a = b + s*c over arrays much larger than the caches; bytes counted: 2 reads, 1 write.
double triadGBs(ThreadPool& pool) {
  const size_t n = size_t(64) << 20;  // 256 MiB per array
  std::vector<float> a(n), b(n, 1.0f), c(n, 2.0f);
  double best = 0;
  for (int rep = 0; rep < 5; ++rep) {
    const auto t = Clock::now();
    pool.parallelFor(int64_t(n), 1 << 16, [&](int64_t s, int64_t e) {
      for (int64_t i = s; i < e; ++i) a[size_t(i)] = b[size_t(i)] + 3.0f * c[size_t(i)];
    });
    best = std::max(best, 3.0 * double(n) * 4 / since(t) / 1e9);
  }
  return best;
}

double sgemmGflops(int threads) {
  setBlasThreads(threads);
  const int n = 2048;
  std::vector<float> a(size_t(n) * n, 0.5f), b(size_t(n) * n, 0.25f), c(size_t(n) * n);
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t = Clock::now();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
    best = std::max(best, 2.0 * double(n) * n * n / since(t) / 1e9);
  }
  return best;
}

struct Row {
  std::string model;
  int threads;
  std::string blas;
  double loadSec, ppTps, ppBlasTps = 0, ppInt8Tps = 0, tgTps, tgMedianTps, tgAfterTps, peakGiB, tgPctBw, tgMedianPctBw, tgAfterPctBw, ppPctGemm,
      tgCores, load;
  double bytesPerToken, matmulParams;
  size_t threadIndex;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "qv_bench_ml").string();
  int allThreads = physicalCoreCount();
  int pp = 512, tg = 128;
  std::string models = "gemma,qwen";
  std::string blas = "pool";
  std::string promptMode = "default";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--dir") dir = argv[i + 1];
    else if (a == "--threads") allThreads = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--models") models = argv[i + 1];
    else if (a == "--pp") pp = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--tg") tg = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--blas") blas = argv[i + 1];
    else if (a == "--prompt") promptMode = argv[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const ManyRows defaultManyRows = manyRowProducts();
  std::vector<ManyRows> promptKinds;
  if (promptMode == "blas" || promptMode == "both") promptKinds.push_back(ManyRows::Blas);
  if (promptMode == "int8" || promptMode == "both") promptKinds.push_back(ManyRows::Int8);
  if (promptKinds.empty()) promptKinds.push_back(defaultManyRows);
  std::printf("system: %s | kernels %s | physical cores %d | load average %.1f | %s\n", cpuName().c_str(),
              kernels().name, physicalCoreCount(), loadAverage(), openblas_get_config());

  std::vector<int> threadCounts = {1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  std::printf("\n%-8s %12s %14s\n", "threads", "triad GB/s", "SGEMM GFLOP/s");
  std::vector<double> bw, gemm;
  for (int t : threadCounts) {
    ThreadPool pool(t);
    bw.push_back(triadGBs(pool));
    gemm.push_back(sgemmGflops(t));
    std::printf("%-8d %12.1f %14.1f\n", t, bw.back(), gemm.back());
  }

  std::vector<Row> rows;
  std::vector<std::string> loadLines;
  for (RealShape shape : {RealShape::Gemma4E2B, RealShape::Qwen3_0_6B}) {
    const bool want = shape == RealShape::Gemma4E2B ? models.find("gemma") != std::string::npos
                                                    : models.find("qwen") != std::string::npos;
    if (!want) continue;
    const std::string folder = dir + (shape == RealShape::Gemma4E2B ? "/gemma4-e2b-4bit" : "/qwen3-0.6b-4bit");
    RealShapeStats stats;
    const auto tw = Clock::now();
    if (!writeRealShapeModel(folder, shape, 4, 64, &stats)) {
      std::fprintf(stderr, "cannot write %s\n", folder.c_str());
      return 1;
    }
    // Written back now, so that the kernel's writeback of the new files does not run beside
    // the measurements and take their memory bandwidth.
    ::sync();
    std::printf("\nwrote %s: %.2f GiB in %.1f s (reads %.2f GiB per generated token)\n", realShapeName(shape),
                double(stats.fileBytes) / (1 << 30), since(tw), double(stats.bytesPerToken) / (1 << 30));
    std::printf("read back into the page cache: %.0f%% of the weights mapped in 2 MiB pages\n",
                100.0 * recacheAsRead(folder));
    std::vector<std::string> modes;
    if (blas == "pool" || blas == "both") modes.push_back("pool");
    if (blas == "own" || blas == "both") modes.push_back("own");
    for (const std::string& mode : modes)
    for (size_t ti = 0; ti < threadCounts.size(); ++ti) {
      const int t = threadCounts[ti];
      if (t == 1 && mode == "own" && modes.size() > 1) continue;  // the same as pool
      ThreadPool pool(t);
      setBlasThreads(mode == "pool" ? 1 : t);
      // Bandwidth and GEMM rate drift on a shared machine: the shares use the best of the
      // whole run, measured again beside every row, so that a slow moment at the start
      // cannot inflate them.
      auto remeasure = [&] {
        bw[ti] = std::max(bw[ti], triadGBs(pool));
        gemm[ti] = std::max(gemm[ti], sgemmGflops(t));
        setBlasThreads(mode == "pool" ? 1 : t);
      };
      remeasure();
      {  // warm the page cache and the code
        auto warm = TextModel::load(folder, pool);
        if (!warm) {
          std::fprintf(stderr, "load failed: %s\n", warm.error().message.c_str());
          return 1;
        }
      }
      resetPeakRss();
      const auto tl = Clock::now();
      auto model = TextModel::load(folder, pool);
      const double loadSec = since(tl);
      if (!model) return 1;
      const TextModel& m = *model.value();
      std::vector<float> logits(size_t(m.info().vocabSize));
      // Generates tg tokens greedily on st; returns the seconds taken.
      auto generate = [&](ModelState& st) -> double {
        const auto t0 = Clock::now();
        for (int i = 0; i < tg; ++i) {
          const int32_t next = 1000 + (argmax(logits.data(), m.info().vocabSize) % 50000);
          if (!m.forward(st, std::span(&next, 1), logits.data(), nullptr).ok()) return -1;
        }
        return since(t0);
      };
      Row r;
      // Token generation as the bandwidth limit counts it (weights only): from one token of
      // context, so that the key-value cache adds next to nothing to the bytes read. Run
      // kTgRuns times: the share takes the best, as the bandwidth it is compared with is the
      // best triad of the run; the median is shown beside it.
      {
        std::vector<double> rates;
        double cpu = 0, wall = 0;
        for (int run = 0; run < kTgRuns; ++run) {
          auto st = m.newState();
          st->plan(1 + tg);
          const int32_t first = 1000;
          if (!m.forward(*st, std::span(&first, 1), logits.data(), nullptr).ok()) return 1;
          const double cpu0 = cpuSeconds();
          const double sec = generate(*st);
          if (sec < 0) return 1;
          cpu += cpuSeconds() - cpu0;
          wall += sec;
          rates.push_back(tg / sec);
        }
        std::sort(rates.begin(), rates.end());
        r.tgCores = cpu / wall;
        r.tgTps = rates.back();
        r.tgMedianTps = rates[rates.size() / 2];
      }
      // The prompt, then generation after it, each step also reading the prompt's keys and values.
      std::vector<int32_t> prompt(static_cast<size_t>(pp));
      for (int i = 0; i < pp; ++i) prompt[size_t(i)] = 1000 + (i * 7919) % 50000;
      std::unique_ptr<ModelState> st;
      double ppSec = 0;
      for (ManyRows kind : promptKinds) {
        setManyRowProducts(kind);
        st = m.newState();
        st->plan(pp + tg);  // as a generation with a token limit does
        const auto tp = Clock::now();
        if (!m.forward(*st, prompt, logits.data(), nullptr).ok()) return 1;
        const double sec = since(tp);
        if (kind == ManyRows::Blas) r.ppBlasTps = pp / sec;
        if (kind == ManyRows::Int8) r.ppInt8Tps = pp / sec;
        if (kind != ManyRows::Blas || promptKinds.size() == 1) ppSec = sec;
      }
      setManyRowProducts(defaultManyRows);
      const double afterSec = generate(*st);
      if (afterSec < 0) return 1;
      r.tgAfterTps = tg / afterSec;
      r.model = realShapeName(shape);
      r.threads = t;
      r.blas = mode;
      r.load = loadAverage();
      r.loadSec = loadSec;
      r.ppTps = pp / ppSec;
      r.peakGiB = double(peakRssBytes()) / (1 << 30);
      r.bytesPerToken = double(stats.bytesPerToken);
      r.threadIndex = ti;
      r.matmulParams = double(stats.matmulParams);
      rows.push_back(r);
      model.value().reset();  // its memory back before the next triad
      remeasure();
    }
    const std::string tokPath = folder + "/tokenizer_large.json";
    writeLargeTokenizer(tokPath, int(stats.vocab), 7);
    (void)Tokenizer::load(tokPath);  // warm
    const auto tt = Clock::now();
    auto tok = Tokenizer::load(tokPath);
    const double tokSec = since(tt);
    char line[256];
    std::snprintf(line, sizeof line, "%-18s tokenizer.json (%d tokens, %.0f MiB): %.2f s%s", realShapeName(shape),
                  int(stats.vocab), double(std::filesystem::file_size(tokPath)) / (1 << 20), tokSec,
                  tok ? "" : " (failed)");
    loadLines.push_back(line);
  }

  std::printf("\nshares of the best rates of the run:");
  for (size_t ti = 0; ti < threadCounts.size(); ++ti)
    std::printf(" %d threads: triad %.1f GB/s, SGEMM %.1f GFLOP/s;", threadCounts[ti], bw[ti], gemm[ti]);
  std::printf("\n");
  for (auto& r : rows) {
    const double limitTps = bw[r.threadIndex] * 1e9 / r.bytesPerToken;
    r.tgPctBw = 100.0 * r.tgTps / limitTps;
    r.tgMedianPctBw = 100.0 * r.tgMedianTps / limitTps;
    r.tgAfterPctBw = 100.0 * r.tgAfterTps / limitTps;
    r.ppPctGemm = 100.0 * (2.0 * r.matmulParams * r.ppTps) / (gemm[r.threadIndex] * 1e9);
  }
  std::printf("\n%-18s %7s %5s %8s %10s %10s %10s %10s %9s %10s %10s %10s %9s %11s %9s %9s %9s\n",
              "model (4-bit g64)", "threads", "blas", "load s", "pp tok/s", "pp blas", "pp int8", "tg tok/s", "tg % bw", "tg med t/s", "med % bw", "tg@pp t/s", "@pp % bw",
              "pp % gemm", "peak GiB", "tg cores", "load avg");
  auto rate = [](double tps) {
    char b[32];
    if (tps > 0) std::snprintf(b, sizeof b, "%.1f", tps);
    else std::snprintf(b, sizeof b, "-");
    return std::string(b);
  };
  for (const auto& r : rows)
    std::printf("%-18s %7d %5s %8.2f %10.1f %10s %10s %10.2f %9.0f %10.2f %10.0f %10.2f %9.0f %11.0f %9.2f %9.1f %9.1f\n",
                r.model.c_str(), r.threads, r.blas.c_str(), r.loadSec, r.ppTps, rate(r.ppBlasTps).c_str(),
                rate(r.ppInt8Tps).c_str(), r.tgTps, r.tgPctBw, r.tgMedianTps,
                r.tgMedianPctBw, r.tgAfterTps, r.tgAfterPctBw, r.ppPctGemm, r.peakGiB, r.tgCores, r.load);
  std::printf("(pp %d tokens, the prompt's products as --prompt %s chose; pp blas / pp int8: through OpenBLAS /\n"
              " the integer kernel, where --prompt measured them; tg %d tokens from an empty context, the best and the median of %d runs; tg@pp %d tokens\n"
              " after the prompt, where each step also reads the prompt's keys and values, which the bandwidth limit\n"
              " leaves out; tg cores: CPU time / wall time while generating, below the thread count means the machine\n"
              " was busy; load avg: the 1-minute load average after the row)\n", pp,
              promptMode.c_str(), tg, kTgRuns, tg);
  std::printf("\n");
  for (const auto& l : loadLines) std::printf("%s\n", l.c_str());
  std::printf("\ntargets: tg >= 70%% of the bandwidth limit; pp >= 50%% of the SGEMM rate; model load < 2 s (warm cache)\n");
  return 0;
}
