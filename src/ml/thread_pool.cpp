#include "thread_pool.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <utility>

namespace qv::ml {

int physicalCoreCount() {
  std::set<std::pair<std::string, std::string>> cores;
  for (int cpu = 0; cpu < 4096; ++cpu) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::ifstream core(base + "core_id"), pkg(base + "physical_package_id");
    if (!core) {
      if (cpu > 0) break;
      continue;
    }
    std::string c, p;
    core >> c;
    pkg >> p;
    cores.insert({p, c});
  }
  int n = int(cores.size());
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return std::max(1, n);
}

ThreadPool::ThreadPool(int threads) {
  m_size = threads < 1 ? physicalCoreCount() : threads;
  m_slots = std::make_unique<Slot[]>(size_t(m_size));
  m_workers.reserve(size_t(m_size - 1));
  for (int i = 1; i < m_size; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

namespace {

// How long a thread spins for the next loop (or for the end of one) before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(200);
constexpr int64_t kChunksPerThread = 4;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until done() or kSpin has passed; true when done() held.
template <class F>
bool spinUntil(F&& done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      cpuRelax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
    m_generation.fetch_add(1, std::memory_order_release);
  }
  m_wake.notify_all();
  for (auto& t : m_workers) t.join();
}

namespace {
constexpr int kIndexBits = 40;
constexpr uint64_t kIndexMask = (uint64_t(1) << kIndexBits) - 1;
uint64_t tagOf(uint64_t generation) { return generation & ((uint64_t(1) << (64 - kIndexBits)) - 1); }

// The first chunk of slot s's run: the runs split [0, chunks) evenly, the calling thread's
// (slot 0) first, so that it always has work of its own.
int64_t runStart(int64_t chunks, int slot, int slots) { return (int64_t(slot) * chunks + slots - 1) / slots; }

}  // namespace

void ThreadPool::runChunks(uint64_t generation, int self) {
  const Loop& loop = m_loops[generation % kLoops];
  const uint64_t tag = tagOf(generation);
  int64_t ran = 0, chunks = 0;
  // Its own run first, then the others' in turn, starting with the next thread's.
  for (int i = 0; i < m_size; ++i) {
    const int s = (self + i) % m_size;
    std::atomic<uint64_t>& next = m_slots[size_t(s)].next;
    for (;;) {
      uint64_t v = next.load(std::memory_order_acquire);
      if ((v >> kIndexBits) != tag) break;  // a newer loop began: this one is over
      const auto* fn = loop.fn.load(std::memory_order_relaxed);
      const int64_t n = loop.n.load(std::memory_order_relaxed), chunk = loop.chunk.load(std::memory_order_relaxed);
      chunks = loop.chunks.load(std::memory_order_relaxed);
      const int64_t c = int64_t(v & kIndexMask);
      if (c >= runStart(chunks, s + 1, m_size)) break;  // this run is taken
      // The claim fails if another thread took this chunk or a newer loop began meanwhile (then
      // the values just read may belong to that loop and are dropped).
      if (!next.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) continue;
      (*fn)(c * chunk, std::min(n, (c + 1) * chunk));
      ++ran;
    }
  }
  // The loop cannot end before this count is in, so `chunks` is still the current loop's.
  if (ran > 0 && m_finished.fetch_add(ran, std::memory_order_acq_rel) + ran == chunks) {
    // Taking the mutex orders this with a caller that is about to sleep on m_done.
    std::lock_guard lock(m_mutex);
    m_done.notify_one();
  }
}

void ThreadPool::workerLoop(int slot) {
  uint64_t seen = 0;
  for (;;) {
    if (!spinUntil([&] { return m_generation.load(std::memory_order_acquire) != seen; })) {
      std::unique_lock lock(m_mutex);
      ++m_sleepers;
      m_wake.wait(lock, [&] { return m_generation.load(std::memory_order_acquire) != seen; });
      --m_sleepers;
    }
    if (m_stop.load(std::memory_order_acquire)) return;
    seen = m_generation.load(std::memory_order_acquire);
    runChunks(seen, slot);
  }
}

void ThreadPool::parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  grain = std::max<int64_t>(1, grain);
  if (m_size == 1 || n <= grain) {
    fn(0, n);
    return;
  }
  // Several chunks per thread let the threads that finish first take over the rest of a
  // slower thread's run (they share the memory bus, and a virtual core may stall).
  // Rounded down, so that every chunk but the last is at least grain long.
  const int64_t chunks = std::min<int64_t>(std::max<int64_t>(1, n / grain), int64_t(m_size) * kChunksPerThread);
  const int64_t chunk = (n + chunks - 1) / chunks;
  const int64_t count = (n + chunk - 1) / chunk;
  const uint64_t generation = m_generation.load(std::memory_order_relaxed) + 1;
  Loop& loop = m_loops[generation % kLoops];
  loop.fn.store(&fn, std::memory_order_relaxed);
  loop.n.store(n, std::memory_order_relaxed);
  loop.chunk.store(chunk, std::memory_order_relaxed);
  loop.chunks.store(count, std::memory_order_relaxed);
  m_finished.store(0, std::memory_order_relaxed);
  for (int s = 0; s < m_size; ++s)
    m_slots[size_t(s)].next.store(tagOf(generation) << kIndexBits | uint64_t(runStart(count, s, m_size)),
                                  std::memory_order_release);
  bool wake = false;
  {
    std::lock_guard lock(m_mutex);
    m_generation.store(generation, std::memory_order_release);
    wake = m_sleepers > 0;
  }
  if (wake) m_wake.notify_all();
  runChunks(generation, 0);
  auto finished = [&] { return m_finished.load(std::memory_order_acquire) == count; };
  if (!spinUntil(finished)) {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, finished);
  }
}

}  // namespace qv::ml
