// Loads and sums shared by the files compiled for AVX2 and newer instruction sets. Include it
// only from such a file, after <immintrin.h>: every function has internal linkage, so each
// file keeps its own copy built for its own instructions, and the linker never hands one
// file's copy to another (as it may with ordinary inline functions).
#pragma once

#include "../dtype.h"

namespace qv::ml {
namespace {

inline float hsum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  __m128 sh = _mm_movehdup_ps(lo);
  lo = _mm_add_ps(lo, sh);
  sh = _mm_movehl_ps(sh, lo);
  lo = _mm_add_ss(lo, sh);
  return _mm_cvtss_f32(lo);
}

// Element i of a float-typed array (F32, F16 or BF16) as float32.
inline float scalarLoad(DType t, const void* p, int64_t i) {
  if (t == DType::F16) return _cvtsh_ss(static_cast<const uint16_t*>(p)[i]);
  if (t == DType::BF16) {
    const uint32_t bits = uint32_t(static_cast<const uint16_t*>(p)[i]) << 16;
    float f;
    __builtin_memcpy(&f, &bits, 4);
    return f;
  }
  return static_cast<const float*>(p)[i];
}

// 8 consecutive elements of a float-typed array as float32.
inline __m256 load8(DType t, const void* p, int64_t i) {
  if (t == DType::F16)
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i)));
  if (t == DType::BF16) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(static_cast<const uint16_t*>(p) + i));
    return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16));
  }
  return _mm256_loadu_ps(static_cast<const float*>(p) + i);
}

}  // namespace
}  // namespace qv::ml
