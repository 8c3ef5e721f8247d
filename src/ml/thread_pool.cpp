#include "thread_pool.h"

#include <algorithm>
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
  m_workers.reserve(size_t(m_size - 1));
  for (int i = 1; i < m_size; ++i) m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& t : m_workers) t.join();
}

void ThreadPool::runChunks() {
  for (;;) {
    const int64_t b = m_next.fetch_add(m_chunk, std::memory_order_relaxed);
    if (b >= m_n) return;
    (*m_fn)(b, std::min(m_n, b + m_chunk));
  }
}

void ThreadPool::workerLoop() {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
    }
    runChunks();
    {
      std::lock_guard lock(m_mutex);
      if (--m_busy == 0) m_done.notify_one();
    }
  }
}

void ThreadPool::parallelFor(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  grain = std::max<int64_t>(1, grain);
  if (m_size == 1 || n <= grain) {
    fn(0, n);
    return;
  }
  // Several chunks per thread even out uneven work without much bookkeeping.
  const int64_t chunks = std::min<int64_t>((n + grain - 1) / grain, int64_t(m_size) * 4);
  {
    std::lock_guard lock(m_mutex);
    m_fn = &fn;
    m_n = n;
    m_chunk = (n + chunks - 1) / chunks;
    m_next.store(0, std::memory_order_relaxed);
    m_busy = int(m_workers.size());
    ++m_generation;
  }
  m_wake.notify_all();
  runChunks();
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [&] { return m_busy == 0; });
  m_fn = nullptr;
}

}  // namespace qv::ml
