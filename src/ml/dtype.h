// Element types of weights and activations, and scalar conversions between them.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::ml {

enum class DType : uint8_t { F32, F16, BF16, U32, I32, U8, I8, U16, I16, I64, U64, F64, Bool };

size_t dtypeSize(DType t);
std::string_view dtypeName(DType t);
// Safetensors dtype strings ("F32", "BF16", "U32", ...); false for an unknown name.
bool dtypeFromName(std::string_view name, DType* out);

inline float f16ToF32(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exp = (h >> 10) & 0x1f;
  uint32_t mant = h & 0x3ff;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while ((mant & 0x400) == 0);
      bits = sign | uint32_t(127 - 15 - e) << 23 | (mant & 0x3ff) << 13;
    }
  } else if (exp == 31) {
    bits = sign | 0x7f800000u | mant << 13;
  } else {
    bits = sign | (exp + 112) << 23 | mant << 13;
  }
  return std::bit_cast<float>(bits);
}

// Round to nearest even, as hardware conversion does.
inline uint16_t f32ToF16(float f) {
  uint32_t x = std::bit_cast<uint32_t>(f);
  const uint16_t sign = uint16_t((x >> 16) & 0x8000);
  x &= 0x7fffffffu;
  if (x >= 0x7f800000u) return uint16_t(sign | 0x7c00 | (x > 0x7f800000u ? 0x200 : 0));
  if (x >= 0x477ff000u) return uint16_t(sign | 0x7c00);  // overflow to infinity
  if (x < 0x38800000u) {                                 // subnormal or zero
    if (x < 0x33000000u) return sign;
    const uint32_t e = x >> 23;
    const uint32_t m = (x & 0x7fffff) | 0x800000;
    const uint32_t s = 126 - e;  // half subnormals count units of 2^-24
    uint32_t half = m >> s;
    const uint32_t rem = m & ((1u << s) - 1);
    const uint32_t mid = 1u << (s - 1);
    if (rem > mid || (rem == mid && (half & 1))) ++half;
    return uint16_t(sign | half);
  }
  uint32_t r = x - 0x38000000u;  // rebias exponent
  const uint32_t rem = r & 0x1fff;
  r >>= 13;
  if (rem > 0x1000 || (rem == 0x1000 && (r & 1))) ++r;
  return uint16_t(sign | r);
}

inline float bf16ToF32(uint16_t b) { return std::bit_cast<float>(uint32_t(b) << 16); }

inline uint16_t f32ToBf16(float f) {
  uint32_t x = std::bit_cast<uint32_t>(f);
  if ((x & 0x7fffffffu) > 0x7f800000u) return uint16_t((x >> 16) | 0x40);  // keep NaN a NaN
  x += 0x7fff + ((x >> 16) & 1);
  return uint16_t(x >> 16);
}

// Reads element i of a float-typed array (F32, F16 or BF16).
inline float loadFloat(DType t, const void* p, size_t i) {
  switch (t) {
    case DType::F16: return f16ToF32(static_cast<const uint16_t*>(p)[i]);
    case DType::BF16: return bf16ToF32(static_cast<const uint16_t*>(p)[i]);
    default: return static_cast<const float*>(p)[i];
  }
}

inline bool isFloatType(DType t) { return t == DType::F32 || t == DType::F16 || t == DType::BF16; }

}  // namespace qv::ml
