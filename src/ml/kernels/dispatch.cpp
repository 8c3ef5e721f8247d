#include <cpuid.h>

#include "../kernels.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();
const KernelTable* avx512KernelsUnchecked();

namespace {
bool hasF16c() {  // not every compiler knows "f16c" for __builtin_cpu_supports
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}
}  // namespace

const KernelTable* avx2Kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && hasF16c();
  return supported ? avx2KernelsUnchecked() : nullptr;
}

const KernelTable* avx512Kernels() {
  static const bool supported = avx2Kernels() && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vnni");
  return supported ? avx512KernelsUnchecked() : nullptr;
}

const KernelTable& kernels() {
  static const KernelTable* chosen =
      avx512Kernels() ? avx512Kernels() : (avx2Kernels() ? avx2Kernels() : &portableKernels());
  return *chosen;
}

}  // namespace qv::ml
