#include "../kernels.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();

const KernelTable* avx2Kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                __builtin_cpu_supports("f16c");
  return supported ? avx2KernelsUnchecked() : nullptr;
}

const KernelTable& kernels() {
  static const KernelTable* chosen = avx2Kernels() ? avx2Kernels() : &portableKernels();
  return *chosen;
}

}  // namespace qv::ml
