#include "thread_pool.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <unistd.h>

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
  // Half of a core's L2, where the prefetched rows wait beside the thread's other data.
  const long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
  m_prefetchBudget = l2 > 0 ? l2 / 2 : 256 << 10;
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
  uint64_t seen = 0, prefetched = 0;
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
    const uint64_t version = m_prefetchVersion.load(std::memory_order_acquire);
    if (version != prefetched) {
      prefetched = version;
      prefetchShare(slot, [&] { return m_generation.load(std::memory_order_relaxed) != seen; });
    }
  }
}

void ThreadPool::prefetchNext(std::span<const PrefetchBlock> blocks, int64_t repeat) {
  // Only what changed is stored: the workers read these lines after every loop, and each
  // store to one waits for the other cores to give it up; row sizes and unused arrays mostly
  // stay as they were.
  auto update = [](auto& field, auto value) {
    if (field.load(std::memory_order_relaxed) != value) field.store(value, std::memory_order_relaxed);
  };
  const int count = int(std::min<size_t>(blocks.size(), kPrefetchBlocks));
  for (int b = 0; b < count; ++b) {
    SharedBlock& to = m_prefetch[b];
    update(to.rows, blocks[size_t(b)].rows);
    for (int a = 0; a < kPrefetchArrays; ++a) {
      update(to.data[a], blocks[size_t(b)].data[a]);
      update(to.rowBytes[a], blocks[size_t(b)].rowBytes[a]);
    }
  }
  update(m_prefetchCount, count);
  update(m_prefetchRepeat, std::max<int64_t>(1, repeat));
  m_prefetchVersion.fetch_add(1, std::memory_order_release);
}

template <class Stop>
void ThreadPool::prefetchShare(int slot, Stop&& stop) {
  constexpr int64_t kStepRows = 16;
  const int count = m_prefetchCount.load(std::memory_order_relaxed);
  const int64_t repeat = m_prefetchRepeat.load(std::memory_order_relaxed);
  int64_t partRows = 0;
  for (int b = 0; b < count; ++b) partRows += m_prefetch[b].rows.load(std::memory_order_relaxed);
  if (partRows <= 0) return;
  // The rows this slot's run covers when the next loop splits them evenly.
  const int64_t total = partRows * repeat;
  const int64_t lo = total * slot / m_size, hi = total * (slot + 1) / m_size;
  int64_t budget = m_prefetchBudget;
  for (int64_t part = lo / partRows; part * partRows < hi && budget > 0; ++part) {
    int64_t offset = part * partRows;
    for (int b = 0; b < count && budget > 0; ++b) {
      const SharedBlock& block = m_prefetch[b];
      const int64_t rows = block.rows.load(std::memory_order_relaxed);
      const int64_t r0 = std::max<int64_t>(lo - offset, 0), r1 = std::min<int64_t>(hi - offset, rows);
      offset += rows;
      for (int64_t r = r0; r < r1 && budget > 0; r += kStepRows) {
        if (stop()) return;  // the next loop is here, or the caller's wait is over
        const int64_t step = std::min(kStepRows, r1 - r);
        for (int a = 0; a < kPrefetchArrays; ++a) {
          // Integer arithmetic: a stale address must not become pointer arithmetic out of bounds.
          const auto base = reinterpret_cast<uintptr_t>(block.data[a].load(std::memory_order_relaxed));
          const int64_t width = block.rowBytes[a].load(std::memory_order_relaxed);
          if (!base || width <= 0) continue;
          // The blocks' repetition p lies p times their rows further on in each array.
          const uintptr_t from = base + uintptr_t((part * rows + r) * width), bytes = uintptr_t(step * width);
          for (uintptr_t i = 0; i < bytes; i += 64) __builtin_prefetch(reinterpret_cast<const void*>(from + i), 0, 2);
          budget -= int64_t(bytes);
        }
      }
    }
  }
}

void ThreadPool::parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn,
                             int64_t maxChunk) {
  if (n <= 0) return;
  grain = std::max<int64_t>(1, grain);
  if (m_size == 1 || n <= grain) {
    fn(0, n);
    return;
  }
  // Several chunks per thread let the threads that finish first take over the rest of a
  // slower thread's run (they share the memory bus, and a virtual core may stall).
  // Rounded down, so that every chunk but the last is at least grain long.
  const int64_t wanted = std::max(int64_t(m_size) * kChunksPerThread, maxChunk > 0 ? (n + maxChunk - 1) / maxChunk : 0);
  const int64_t chunks = std::min<int64_t>(std::max<int64_t>(1, n / grain), wanted);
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
  // The caller's own share of the next loop, as the workers fetch theirs: otherwise its run,
  // the first to start, would be the one that always waits for memory.
  const uint64_t version = m_prefetchVersion.load(std::memory_order_acquire);
  if (version != m_callerPrefetched && !finished()) {
    m_callerPrefetched = version;
    prefetchShare(0, finished);
  }
  if (!spinUntil(finished)) {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, finished);
  }
}

}  // namespace qv::ml
