#include <cpuid.h>

#include "../kernels.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();
const KernelTable* avx512KernelsUnchecked();
const KernelTable* avxVnniKernelsUnchecked();

namespace {
bool hasF16c() {  // not every compiler knows "f16c" for __builtin_cpu_supports
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}
bool hasAvxVnni() {
#ifdef QV_VNNI256_EVEX
  return __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
#else
  unsigned a, b, c, d;  // CPUID leaf 7, subleaf 1: EAX bit 4
  return __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4));
#endif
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

const KernelTable* avxVnniKernels() {
  static const bool supported = avx2Kernels() && hasAvxVnni();
  return supported ? avxVnniKernelsUnchecked() : nullptr;
}

const KernelTable& kernels() {
  static const KernelTable* chosen = avx512Kernels()    ? avx512Kernels()
                                     : avxVnniKernels() ? avxVnniKernels()
                                     : avx2Kernels()    ? avx2Kernels()
                                                        : &portableKernels();
  return *chosen;
}

}  // namespace qv::ml
