// Element-wise passes of the encoder that the C library would run one value at a time:
// 1500 x 1500 exponentials per head and layer, and an erf per hidden unit. AVX2/FMA when the
// CPU has it, the plain formulas otherwise; both within a few float roundings of them.
#pragma once

#include <cstdint>

namespace qv::ml::whisper {

// The largest of x[0..n), n >= 1.
float rowMax(const float* x, int64_t n);
// x[i] = exp(x[i] - shift); returns the sum of the results.
float expShiftedSum(float* x, int64_t n, float shift);
// x[i] = gelu(x[i] + bias[i]) with the erf form of GELU; bias may be null.
void geluBiased(float* x, const float* bias, int64_t n);

}  // namespace qv::ml::whisper
