// The many-row integer product on 256-bit VNNI, for CPUs with AVX-VNNI but without AVX-512
// (the hybrid client cores): a prompt's products on vpdpbusd, the rest from the AVX2 table.
// As avx2.cpp, this file is compiled with its own instruction set and uses only intrinsics
// and functions of internal linkage.
#include <immintrin.h>

#include "../kernels.h"
#include "simd_loads.h"
#include "int8_many_rows_256.h"

namespace qv::ml {

const KernelTable* avx2KernelsUnchecked();

namespace {

struct VnniIsa {
  static constexpr bool kVnni = true;
  // Unsigned bytes of u times signed bytes of s, four products per int32 lane, added to acc.
  static __m256i dpbusd(__m256i acc, __m256i u, __m256i s) {
#ifdef QV_VNNI256_EVEX
    // The AVX-512 VL encoding of the same instruction: a build for checking this file on a
    // CPU or emulator that has AVX-512 VNNI but not AVX-VNNI.
    return _mm256_dpbusd_epi32(acc, u, s);
#else
    return _mm256_dpbusd_avx_epi32(acc, u, s);
#endif
  }
};

void quantManyRowsInt8(const QuantMatrix& w, const Int8Row* x, int64_t m, float* y, int64_t ldy, int64_t r0,
                       int64_t r1) {
  manyRowProduct<VnniIsa>(w, x, m, y, ldy, r0, r1);
}

}  // namespace

const KernelTable* avxVnniKernelsUnchecked() {
  static const KernelTable table = [] {
    KernelTable t = *avx2KernelsUnchecked();
    t.name = "avxvnni";
    t.quantManyRowsInt8 = quantManyRowsInt8;
    return t;
  }();
  return &table;
}

}  // namespace qv::ml
