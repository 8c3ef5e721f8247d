// Element-wise passes that the C library would run one value at a time: attention's
// exponentials (1500 x 1500 per head and layer in a speech encoder) and an erf per hidden unit.
// AVX2/FMA when the CPU has it, the plain formulas otherwise; both within a few float roundings
// of them.
#pragma once

#include <cstdint>

namespace qv::ml {

// The largest of x[0..n), n >= 1, NaN skipped (-infinity when every value is NaN).
float rowMax(const float* x, int64_t n);
// x[i] = exp(x[i] - shift); returns the sum of the results.
float expShiftedSum(float* x, int64_t n, float shift);
// x[i] = gelu(x[i] + bias[i]) with the erf form of GELU; bias may be null.
void geluBiased(float* x, const float* bias, int64_t n);
// x[i] = cap * tanh(x[i] / cap), within a few float roundings of cap; NaN stays NaN.
void softcapValues(float* x, int64_t n, float cap);
// The index of the first largest of x[0..n), n >= 1; NaN never counts as largest.
int64_t firstMaxIndex(const float* x, int64_t n);
// The erf form of GELU, one value.
float geluErf(float x);

}  // namespace qv::ml
