// A fixed set of worker threads for data-parallel loops. The calling thread takes part in
// every loop, so a pool of size 1 has no worker threads at all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  // (except the last). Returns when every range is done. Not reentrant: fn must not call
  // parallelFor on the same pool. One caller at a time.
  void parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn);

private:
  void workerLoop();
  void runChunks();

  int m_size = 1;
  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  uint64_t m_generation = 0;
  bool m_stop = false;
  int m_busy = 0;
  const std::function<void(int64_t, int64_t)>* m_fn = nullptr;
  int64_t m_n = 0;
  int64_t m_chunk = 1;
  std::atomic<int64_t> m_next{0};
};

}  // namespace qv::ml
