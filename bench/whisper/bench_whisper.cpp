// Speech model benchmark: random-weight Whisper models of the real shapes (float16), on 1
// thread and on every core, with the pool splitting each product and OpenBLAS on one thread
// (as the app runs it). Prints one table; run by hand:
//   bench_whisper [--models=tiny.en,distil-large-v3] [--dir=/tmp/qv_bench_whisper]
//                 [--runs=1:1,8:1 (threads:blas threads; 8:8 adds OpenBLAS's own threads
//                  for comparison; default 1:1 and all cores:1)]
//                 [--steps=40 (decoder steps timed; more to profile the decoder)]
//                 [--encodes=N (only encode N times per run, nothing else: to profile the encoder)]
//                 [--plan=auto|blocks|products (how the encoder splits its work, see EncoderPlan)]
#include <cblas.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ml/dtype.h"
#include "ml/ops.h"
#include "ml/sampling.h"
#include "ml/thread_pool.h"
#include "ml/whisper/mel.h"
#include "ml/whisper/whisper_layout.h"
#include "ml/whisper/whisper_model.h"
#include "tinymodel/safetensors_writer.h"

extern "C" char* openblas_get_config(void);

using namespace qv::ml;
using namespace qv::ml::whisper;
using Clock = std::chrono::steady_clock;

namespace {

struct Shape {
  const char* name;
  int d, encLayers, decLayers, heads, ffn, mels, vocab;
};
const Shape kShapes[] = {
    {"tiny.en", 384, 4, 4, 6, 1536, 80, 51864},
    {"distil-large-v3", 1280, 32, 2, 20, 5120, 128, 51866},
};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A safetensors file of random float16 tensors, streamed: a model of a few gigabytes needs
// little memory to write.
bool writeShape(const std::string& dir, const Shape& s) {
  std::filesystem::create_directories(dir);
  WhisperConfig c;
  c.dModel = s.d;
  c.encoderLayers = s.encLayers;
  c.decoderLayers = s.decLayers;
  c.encoderHeads = c.decoderHeads = s.heads;
  c.encoderFfn = c.decoderFfn = s.ffn;
  c.mels = s.mels;
  c.vocab = s.vocab;
  qv::tinymodel::SafetensorsWriter w;
  std::mt19937 rng(1);
  for (const WhisperTensor& t : whisperTensors(c)) {
    const float scale = t.shape.size() == 1 ? 0.02f : 1.0f / std::sqrt(float(t.shape.back()));
    const bool ones = t.kind == WhisperTensorKind::NormWeight;
    w.addStreamed(t.name, DType::F16, t.shape, [&rng, scale, ones](uint64_t, size_t n, float* out) {
      std::normal_distribution<float> nd(0.0f, 1.0f);
      for (size_t i = 0; i < n; ++i) out[i] = ones ? 1.0f : scale * nd(rng);
    });
  }
  if (!w.write(dir + "/model.safetensors")) return false;
  nlohmann::json cfg = {{"d_model", s.d},          {"encoder_layers", s.encLayers}, {"decoder_layers", s.decLayers},
                        {"encoder_attention_heads", s.heads}, {"decoder_attention_heads", s.heads},
                        {"encoder_ffn_dim", s.ffn}, {"decoder_ffn_dim", s.ffn},   {"num_mel_bins", s.mels},
                        {"vocab_size", s.vocab},    {"max_source_positions", 1500}, {"max_target_positions", 448},
                        {"activation_function", "gelu"}};
  std::ofstream f(dir + "/config.json");
  f << cfg.dump(2);
  return bool(f);
}

double gemmGflops(int threads) {
  setBlasThreads(threads);
  const int m = 1500, n = 1536, k = 1280;
  std::vector<float> a(size_t(m) * k, 0.5f), b(size_t(n) * k, 0.25f), c(size_t(m) * n);
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
  const int reps = 5;
  const auto t0 = Clock::now();
  for (int r = 0; r < reps; ++r)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
  return 2.0 * m * n * k * reps / seconds(t0, Clock::now()) / 1e9;
}

double bandwidthGBs(ThreadPool& pool) {
  const size_t n = size_t(256) << 20;  // 1 GiB of floats
  std::vector<float> v(n, 1.0f);
  std::vector<double> sums(size_t(pool.size()) * 16, 0.0);
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = Clock::now();
    pool.parallelFor(int64_t(n), int64_t(1) << 20, [&](int64_t b, int64_t e) {
      float acc[16] = {};  // independent sums, so the loop is bound by memory, not by add latency
      for (int64_t i = b; i + 16 <= e; i += 16)
        for (int k = 0; k < 16; ++k) acc[k] += v[size_t(i + k)];
      for (float a : acc) sums[size_t(b % 16)] += a;
    });
    best = std::max(best, double(n) * 4 / seconds(t0, Clock::now()) / 1e9);
  }
  return best;
}

double encoderFlops(const Shape& s) {
  const double d = s.d, n = 1500;
  double f = 2 * 3000 * d * s.mels * 3 + 2 * n * d * d * 3;
  f += s.encLayers * (2 * n * d * d * 4 + 2 * 2 * n * n * d + 2 * 2 * n * d * s.ffn);
  return f + s.decLayers * 2 * 2 * n * d * d;  // cross-attention keys and values per window
}

// Bytes one decoder step must read: the float16 weights it multiplies, the output head,
// and the cached cross-attention keys and values (float32).
double stepBytes(const Shape& s, int64_t pos) {
  const double d = s.d;
  const double weights = s.decLayers * (6 * d * d + 2 * d * s.ffn) * 2 + double(s.vocab) * d * 2;
  return weights + s.decLayers * (2 * 1500 * d * 4 + 2 * double(pos) * d * 4);
}

int32_t argmaxLogit(const std::vector<float>& logits) {
  // Random weights may pick an id past the decoder's positions; any id below 50000 will do.
  return argmax(logits.data(), std::min<int64_t>(50000, int64_t(logits.size())));
}

long peakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::string models = "tiny.en,distil-large-v3", dir = "/tmp/qv_bench_whisper", runList;
  int steps = 40, encodes = 0;
  EncoderPlan plan = EncoderPlan::Auto;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--models=", 9) == 0) models = argv[i] + 9;
    if (std::strncmp(argv[i], "--dir=", 6) == 0) dir = argv[i] + 6;
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runList = argv[i] + 7;
    if (std::strncmp(argv[i], "--steps=", 8) == 0) steps = std::clamp(std::atoi(argv[i] + 8), 1, 400);
    if (std::strcmp(argv[i], "--plan=blocks") == 0) plan = EncoderPlan::Blocks;
    if (std::strcmp(argv[i], "--plan=products") == 0) plan = EncoderPlan::Products;
    if (std::strncmp(argv[i], "--encodes=", 10) == 0) encodes = std::clamp(std::atoi(argv[i] + 10), 1, 1000);
  }
  const int cores = physicalCoreCount();
  // OpenBLAS on one thread, as the app sets it: the pool splits every product (a language
  // model shares the process). OpenBLAS's own threads only on request, for comparison.
  std::vector<std::pair<int, int>> runs = {{1, 1}, {cores, 1}};
  if (!runList.empty()) {
    runs.clear();
    for (size_t at = 0; at < runList.size();) {
      int threads = 0, blas = 0;
      if (std::sscanf(runList.c_str() + at, "%d:%d", &threads, &blas) != 2 || threads < 1 || blas < 1) {
        std::fprintf(stderr, "--runs wants threads:blas pairs, for example 8:1\n");
        return 1;
      }
      runs.push_back({threads, blas});
      const size_t comma = runList.find(',', at);
      at = comma == std::string::npos ? runList.size() : comma + 1;
    }
  }
  std::string cpu = "?";
  {
    std::ifstream f("/proc/cpuinfo");
    for (std::string line; std::getline(f, line);)
      if (line.rfind("model name", 0) == 0) {
        cpu = line.substr(line.find(':') + 2);
        break;
      }
  }
  std::printf("system: %s | %d physical cores | %s | %s\n", cpu.c_str(), cores, kernels().name, openblas_get_config());
  std::printf("%-16s %7s %5s %10s %8s %12s %9s %10s %9s %9s %9s %9s\n", "model", "threads", "blas", "encoder_s",
              "%gemm", "step_ms", "xbw_lim", "total10s_s", "peak_MiB", "gemm_GF", "enc_GF", "bw_GB/s");
  // The reference rates come from a child process: their buffers must not count towards
  // the models' peak memory.
  double rates[2][2] = {};  // [1 thread, all cores][gemm GF/s, GB/s]
  if (encodes == 0) {
    int fd[2];
    if (pipe(fd) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
      for (int k = 0; k < 2; ++k) {
        ThreadPool pool(k == 0 ? 1 : cores);
        rates[k][0] = gemmGflops(pool.size());
        rates[k][1] = bandwidthGBs(pool);
      }
      const ssize_t w = write(fd[1], rates, sizeof rates);
      _exit(w == ssize_t(sizeof rates) ? 0 : 1);
    }
    if (read(fd[0], rates, sizeof rates) != ssize_t(sizeof rates)) return 1;
    waitpid(pid, nullptr, 0);
  }
  for (const Shape& s : kShapes) {
    if (models.find(s.name) == std::string::npos) continue;
    const std::string folder = dir + "/" + s.name;
    if (!std::filesystem::exists(folder + "/model.safetensors")) {
      const pid_t pid = fork();  // the writer's memory must not count towards the peak
      if (pid == 0) _exit(writeShape(folder, s) ? 0 : 1);
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot write %s\n", folder.c_str());
        return 1;
      }
    }
    auto weights = WhisperWeights::load(folder);
    if (!weights) {
      std::fprintf(stderr, "%s\n", weights.error().message.c_str());
      return 1;
    }
    for (auto [threads, blasThreads] : runs) {
      ThreadPool pool(threads);
      setBlasThreads(blasThreads);
      const double gemm = rates[threads == 1 ? 0 : 1][0];
      const double bw = rates[threads == 1 ? 0 : 1][1];
      MelFrontEnd fe(s.mels);
      WhisperSession session(*weights, pool);
      session.setEncoderPlan(plan);
      std::vector<float> audio(16000 * 10), mel, scratch, logits;
      for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * float(std::sin(0.05 * double(i)));
      fe.compute(pool, audio, mel, scratch);
      if (encodes > 0) {
        const auto e0 = Clock::now();
        for (int i = 0; i < encodes; ++i) session.encode(mel);
        std::printf("%-16s %7d %5d %10.3f (mean of %d encodes)\n", s.name, threads, blasThreads,
                    seconds(e0, Clock::now()) / encodes, encodes);
        continue;
      }
      session.encode(mel);  // warm up
      auto t0 = Clock::now();
      session.encode(mel);
      const double enc = seconds(t0, Clock::now());
      std::vector<int32_t> prompt = {50257};
      (void)session.decode(prompt, 0, logits);
      t0 = Clock::now();
      for (int i = 0; i < steps; ++i) {
        const int32_t next = argmaxLogit(logits);
        (void)session.decode(std::span(&next, 1), 0, logits);
      }
      const double step = seconds(t0, Clock::now()) / steps;
      t0 = Clock::now();
      fe.compute(pool, audio, mel, scratch);
      session.encode(mel);
      (void)session.decode(prompt, 0, logits);
      for (int i = 0; i < 40; ++i) {
        const int32_t next = argmaxLogit(logits);
        (void)session.decode(std::span(&next, 1), 0, logits);
      }
      const double total = seconds(t0, Clock::now());
      const double encGf = encoderFlops(s) / enc / 1e9;
      const double limit = stepBytes(s, 1 + steps / 2) / (bw * 1e9);
      std::printf("%-16s %7d %5d %10.3f %7.0f%% %12.2f %9.2f %10.3f %9ld %9.1f %9.1f %9.1f\n", s.name, threads,
                  blasThreads, enc,
                  100.0 * encGf / gemm, step * 1e3, step / limit, total, peakRssMiB(), gemm, encGf, bw);
    }
  }
  std::printf("targets: encoder >= 60%% of the GEMM rate; decoder step <= 1.5 x its bandwidth limit (xbw_lim)\n");
  return 0;
}
