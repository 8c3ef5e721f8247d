// Any bytes as a safetensors file: parsing must fail cleanly or hand out tensors that lie
// wholly inside the buffer (read here so the sanitizer sees every byte).
#include <cstddef>
#include <cstdint>

#include "ml/safetensors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto f = qv::ml::SafetensorsFile::fromMemory(data, size, "fuzz");
  if (!f) return 0;
  volatile uint8_t sink = 0;
  for (const auto& t : f.value()->tensors()) {
    for (uint64_t i = 0; i < t.nbytes; i += 64) sink = sink ^ t.data[i];
    if (t.nbytes) sink = sink ^ t.data[t.nbytes - 1];
  }
  (void)sink;
  return 0;
}
