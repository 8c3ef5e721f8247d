#pragma once
// The processor and memory facts that decide whether the local language model is fast
// enough to be on by default.

#include <QByteArrayView>

#include <cstdint>

namespace qv {

struct MachineFacts {
  int physicalCores = 0;
  bool hasAvx2 = false;
  bool hasFma = false;
  std::uint64_t memoryBytes = 0;

  // At least 8 physical cores with AVX2 and FMA and at least 16 GiB of memory: what the
  // model runtime needs to clean up a dictation without a noticeable wait.
  bool isFastMachine() const;
};

// Physical cores are the distinct (physical id, core id) pairs; a file without core ids
// (some virtual machines) counts each processor entry as a core. The flags are those of
// the first processor entry.
void parseCpuInfo(QByteArrayView cpuinfo, MachineFacts& facts);
// "MemTotal:" in kB.
void parseMemInfo(QByteArrayView meminfo, MachineFacts& facts);

// /proc/cpuinfo and /proc/meminfo; zero facts where they cannot be read. Fast (procfs).
MachineFacts readMachineFacts();

}  // namespace qv
