// A fixed set of worker threads for data-parallel loops. The calling thread takes part in
// every loop, so a pool of size 1 has no worker threads at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qv::ml {

// Number of physical cores (hyper-threads sharing a core count once); at least 1.
int physicalCoreCount();

class ThreadPool {
public:
  // threads < 1 means physicalCoreCount().
  explicit ThreadPool(int threads = 0);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return m_size; }

  // Calls fn(begin, end) on disjoint ranges covering [0, n), each at least `grain` long
  // (except the last) and, with maxChunk > 0, no longer than maxChunk where grain allows:
  // a long loop waits at its end for the last range a thread took, so its ranges stay short.
  // A pool of one thread calls fn(0, n).
  // Returns when every range is done. Not reentrant: fn must not call parallelFor on the
  // same pool. One caller at a time.
  void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn, int64_t maxChunk = 0);

  // Memory the next loop reads: blocks of rows, one after the other in the loop's index space,
  // each row a slice of up to kPrefetchArrays arrays (a quantized matrix's weights, scales and
  // biases). Workers that have finished their part of a loop pull the rows they will probably
  // run next towards their caches while they wait, so the memory bus is busy while the loop's
  // last chunks and the caller's serial work run. Only a hint: the addresses are never read,
  // and a stale or torn one costs nothing but a wasted prefetch. Each worker acts on a call
  // once, after the loop that follows it; blocks past kPrefetchBlocks are left out.
  // With repeat > 1 the loop reads the blocks `repeat` times over, each time the rows that
  // follow the previous time's in every array (row slices of matrices, taken in turn).
  static constexpr int kPrefetchArrays = 6;
  static constexpr int kPrefetchBlocks = 4;
  struct PrefetchBlock {
    int64_t rows = 0;
    const void* data[kPrefetchArrays] = {};
    int64_t rowBytes[kPrefetchArrays] = {};
  };
  void prefetchNext(std::span<const PrefetchBlock> blocks, int64_t repeat = 1);

private:
  void workerLoop(int slot);
  void runChunks(uint64_t generation, int self);
  // Prefetches slot's share of the rows of the next loop, until stop() holds.
  template <class Stop>
  void prefetchShare(int slot, Stop&& stop);

  // One loop's description. Loops rotate through a few of them so that a worker that wakes
  // late can still read a consistent one; it only runs a chunk after claiming it in a slot
  // whose counter carries the loop's generation, so it never runs a chunk of a finished loop.
  struct Loop {
    std::atomic<const std::function<void(int64_t, int64_t)>*> fn{nullptr};
    std::atomic<int64_t> n{0};
    std::atomic<int64_t> chunk{1};
    std::atomic<int64_t> chunks{0};
  };
  static constexpr int kLoops = 4;

  // Each thread owns a contiguous run of a loop's chunks and claims them from its own
  // counter, a cache line no other thread touches until it runs out of work and steals.
  // Claims on one shared counter cost a cache-line transfer each, which on eight cores
  // made an empty loop of 32 chunks take several microseconds.
  struct alignas(64) Slot {
    std::atomic<uint64_t> next{0};  // generation tag << kIndexBits | next chunk index
  };

  int m_size = 1;
  std::vector<std::thread> m_workers;
  std::unique_ptr<Slot[]> m_slots;
  // Workers spin on m_generation for a short while before sleeping on m_wake, because the
  // loops of one token follow each other within microseconds. The caller waits only for
  // the chunks, never for a worker that has not woken yet.
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  // The counters every thread touches sit on cache lines of their own.
  alignas(64) std::atomic<uint64_t> m_generation{0};
  std::atomic<bool> m_stop{false};
  int m_sleepers = 0;  // workers waiting on m_wake (guarded by m_mutex)
  Loop m_loops[kLoops];
  // Chunks of the current loop finished; each thread adds its count once, when it finds
  // nothing left to claim.
  alignas(64) std::atomic<int64_t> m_finished{0};

  alignas(64) std::atomic<uint64_t> m_prefetchVersion{0};
  std::atomic<int> m_prefetchCount{0};
  std::atomic<int64_t> m_prefetchRepeat{1};
  int64_t m_prefetchBudget = 0;  // bytes a worker prefetches for one loop
  uint64_t m_callerPrefetched = 0;  // the last prefetch version the caller acted on
  // Written by the caller while workers may read them, hence relaxed atomics.
  struct SharedBlock {
    std::atomic<int64_t> rows{0};
    std::atomic<const void*> data[kPrefetchArrays] = {};
    std::atomic<int64_t> rowBytes[kPrefetchArrays] = {};
  };
  SharedBlock m_prefetch[kPrefetchBlocks];
};

}  // namespace qv::ml
