#include "platform/machine_facts.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <set>
#include <utility>

namespace qv {

bool MachineFacts::isFastMachine() const {
  constexpr std::uint64_t kMinMemory = 16ull * 1024 * 1024 * 1024;
  return physicalCores >= 8 && hasAvx2 && hasFma && memoryBytes >= kMinMemory;
}

void parseCpuInfo(QByteArrayView cpuinfo, MachineFacts& facts) {
  std::set<std::pair<QByteArray, QByteArray>> cores;
  int processors = 0;
  bool sawFlags = false;
  QByteArray physicalId;
  for (const QByteArray& rawLine : QByteArray(cpuinfo.data(), cpuinfo.size()).split('\n')) {
    const int colon = rawLine.indexOf(':');
    if (colon < 0) continue;
    const QByteArray key = rawLine.left(colon).trimmed();
    const QByteArray value = rawLine.mid(colon + 1).trimmed();
    if (key == "processor") {
      ++processors;
      physicalId.clear();
    } else if (key == "physical id") {
      physicalId = value;
    } else if (key == "core id") {
      cores.emplace(physicalId, value);
    } else if (key == "flags" && !sawFlags) {
      sawFlags = true;
      const QList<QByteArray> flags = value.split(' ');
      facts.hasAvx2 = flags.contains("avx2");
      facts.hasFma = flags.contains("fma");
    }
  }
  facts.physicalCores = cores.empty() ? processors : int(cores.size());
}

void parseMemInfo(QByteArrayView meminfo, MachineFacts& facts) {
  for (const QByteArray& line : QByteArray(meminfo.data(), meminfo.size()).split('\n')) {
    if (!line.startsWith("MemTotal:")) continue;
    const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
    bool ok = false;
    const qulonglong kb = parts.value(0).toULongLong(&ok);
    if (ok) facts.memoryBytes = std::uint64_t(kb) * 1024;
    return;
  }
}

MachineFacts readMachineFacts() {
  MachineFacts facts;
  QFile cpu(QStringLiteral("/proc/cpuinfo"));
  if (cpu.open(QIODevice::ReadOnly)) parseCpuInfo(cpu.readAll(), facts);
  QFile mem(QStringLiteral("/proc/meminfo"));
  if (mem.open(QIODevice::ReadOnly)) parseMemInfo(mem.readAll(), facts);
  return facts;
}

}  // namespace qv
