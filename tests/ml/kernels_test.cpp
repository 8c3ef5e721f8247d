// Every kernel against a plain double-precision loop written here, over shapes that hit
// vector remainders and group boundaries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "ml/kernels.h"
#include "ml/ops.h"
#include "ml/sampling.h"
#include "ml/thread_pool.h"

using namespace qv::ml;

namespace {

std::vector<const KernelTable*> tables() {
  std::vector<const KernelTable*> t{&portableKernels()};
  if (avx2Kernels()) t.push_back(avx2Kernels());
  if (avx512Kernels()) t.push_back(avx512Kernels());
  if (avxVnniKernels()) t.push_back(avxVnniKernels());
  // Which tables this CPU checks: the log says whether the VNNI ones ran or were left out.
  static const bool said = [&] {
    std::string names;
    for (const auto* k : t) names += std::string(" ") + k->name;
    std::printf("kernel tables checked on this CPU:%s\n", names.c_str());
    return true;
  }();
  (void)said;
  return t;
}

std::vector<float> randomFloats(size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Floats stored in the given type, with the exact float value each element holds.
struct TypedArray {
  DType type;
  std::vector<uint8_t> bytes;
  std::vector<double> values;
};

TypedArray makeTyped(DType t, const std::vector<float>& src) {
  TypedArray a{t, std::vector<uint8_t>(src.size() * dtypeSize(t)), {}};
  for (size_t i = 0; i < src.size(); ++i) {
    if (t == DType::F32) {
      std::memcpy(a.bytes.data() + 4 * i, &src[i], 4);
      a.values.push_back(src[i]);
    } else {
      const uint16_t h = t == DType::F16 ? f32ToF16(src[i]) : f32ToBf16(src[i]);
      std::memcpy(a.bytes.data() + 2 * i, &h, 2);
      a.values.push_back(t == DType::F16 ? f16ToF32(h) : bf16ToF32(h));
    }
  }
  return a;
}

struct QuantFixture {
  std::vector<uint32_t> words;
  TypedArray scales, biases;
  std::vector<std::vector<uint32_t>> q;  // [rows][cols]
  QuantMatrix m;
  MatrixRef ref() const {
    MatrixRef w;
    w.quantized = true;
    w.quant = m;
    return w;
  }
  double weight(int64_t r, int64_t c) const {
    const int64_t g = c / m.groupSize, groups = m.cols / m.groupSize;
    return scales.values[size_t(r * groups + g)] * q[size_t(r)][size_t(c)] + biases.values[size_t(r * groups + g)];
  }
};

// Packs values bit by bit, the slow and obvious way.
QuantFixture makeQuant(int64_t rows, int64_t cols, int bits, int group, DType st, std::mt19937& rng) {
  QuantFixture f;
  std::uniform_int_distribution<uint32_t> qd(0, (1u << bits) - 1);
  const int64_t wordsPerRow = cols * bits / 32;
  f.words.assign(size_t(rows * wordsPerRow), 0);
  f.q.assign(size_t(rows), std::vector<uint32_t>(size_t(cols)));
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) {
      const uint32_t v = qd(rng);
      f.q[size_t(r)][size_t(c)] = v;
      for (int b = 0; b < bits; ++b) {
        const int64_t bit = c * bits + b;
        if ((v >> b) & 1) f.words[size_t(r * wordsPerRow + bit / 32)] |= 1u << (bit % 32);
      }
    }
  const size_t groups = size_t(rows * (cols / group));
  f.scales = makeTyped(st, randomFloats(groups, rng, 0.001f, 0.05f));
  f.biases = makeTyped(st, randomFloats(groups, rng, -0.2f, 0.2f));
  f.m = QuantMatrix{rows, cols, bits, group, f.words.data(), st, f.scales.bytes.data(), f.biases.bytes.data()};
  return f;
}

using Int8Product = void (*)(const QuantMatrix&, const Int8Row*, int64_t, float*, int64_t, int64_t, int64_t);

// m rows of x rounded for products with w, by the plain loop.
struct RoundedFixture {
  std::vector<int8_t> q;
  std::vector<float> scale, sum, err;
  std::vector<Int8Row> rows;
  RoundedFixture(const QuantMatrix& w, const std::vector<float>& x, int64_t m) {
    const int64_t blocks = w.cols / kInt8Block, groups = w.cols / w.groupSize;
    q.resize(size_t(m * w.cols));
    scale.resize(size_t(m * blocks));
    sum.resize(size_t(m * groups));
    err.resize(size_t(m * groups));
    for (int64_t i = 0; i < m; ++i) {
      quantizeInt8Row(w, x.data() + i * w.cols, q.data() + i * w.cols, scale.data() + i * blocks,
                      sum.data() + i * groups, err.data() + i * groups);
      rows.push_back({q.data() + i * w.cols, scale.data() + i * blocks, sum.data() + i * groups, err.data() + i * groups});
    }
  }
};

}  // namespace

TEST(Dtype, HalfRoundTripIsExact) {
  for (uint32_t h = 0; h < 65536; ++h) {
    const float f = f16ToF32(uint16_t(h));
    if (std::isnan(f)) continue;
    ASSERT_EQ(f32ToF16(f), h) << h;
  }
  struct Case { float in; uint16_t half; };
  const Case cases[] = {
      {1.0f + 1.0f / 2048.0f, 0x3c00},               // halfway, rounds to even
      {1.0f + 3.0f / 2048.0f, 0x3c02},               // halfway, rounds up to even
      {65520.0f, 0x7c00},                            // overflows to infinity
      {std::ldexp(1.0f, -24), 0x0001},               // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},               // half of it, ties to even (zero)
      {std::ldexp(3.0f, -26), 0x0001},               // just above the tie
  };
  for (const auto& c : cases) EXPECT_EQ(f32ToF16(c.in), c.half) << c.in;
  EXPECT_EQ(bf16ToF32(f32ToBf16(1.00390625f)), 1.0f);  // tie to even
  EXPECT_EQ(bf16ToF32(f32ToBf16(-2.5f)), -2.5f);
}

TEST(Kernels, QuantizedProductsMatchReference) {
  std::mt19937 rng(1234);
  struct Shape { int bits, group; int64_t cols; };
  const Shape shapes[] = {{4, 64, 64}, {4, 64, 192}, {4, 32, 96}, {4, 128, 256}, {8, 64, 128},
                          {8, 32, 160}, {3, 32, 96}, {6, 64, 128}, {2, 32, 64}, {5, 32, 96}};
  for (const auto* kt : tables())
    for (const auto& s : shapes)
      for (int64_t rows : {1, 3, 17})
        for (int64_t m : {1, 3, 9})
          for (DType st : {DType::F16, DType::BF16, DType::F32}) {
            SCOPED_TRACE(testing::Message() << kt->name << " bits " << s.bits << " group " << s.group << " cols "
                                            << s.cols << " rows " << rows << " m " << m << " scales " << dtypeName(st));
            auto f = makeQuant(rows, s.cols, s.bits, s.group, st, rng);
            auto x = randomFloats(size_t(m * s.cols), rng);
            std::vector<float> y(size_t(m * rows), -7.0f);
            kt->quantRows(f.m, x.data(), s.cols, m, y.data(), rows, 0, rows);
            for (int64_t i = 0; i < m; ++i)
              for (int64_t r = 0; r < rows; ++r) {
                double ref = 0.0, mag = 0.0;
                for (int64_t c = 0; c < s.cols; ++c) {
                  ref += f.weight(r, c) * x[size_t(i * s.cols + c)];
                  mag += std::abs(f.weight(r, c) * x[size_t(i * s.cols + c)]);
                }
                ASSERT_NEAR(y[size_t(i * rows + r)], ref, 1e-5 * mag + 1e-6) << "i " << i << " r " << r;
              }
            std::vector<float> dq(size_t(rows * s.cols));
            kt->quantToF32(f.m, 0, rows, dq.data());
            for (int64_t r = 0; r < rows; ++r)
              for (int64_t c = 0; c < s.cols; ++c)
                ASSERT_NEAR(dq[size_t(r * s.cols + c)], f.weight(r, c), 1e-6 + 1e-6 * std::abs(f.weight(r, c)));
          }
}

TEST(Kernels, Int8ActivationProductsStayWithinTheRoundingBound) {
  // Against the float product in doubles, each output within the bound that rounding the
  // activations to 8 bits allows (Int8Row); the bound is what the centred form promises, so an
  // uncentred or misordered product fails it.
  std::mt19937 rng(4321);
  struct Shape { int bits, group; int64_t cols; };
  const Shape shapes[] = {{4, 64, 64}, {4, 64, 192}, {4, 32, 64}, {4, 32, 192}, {4, 128, 256}, {4, 96, 192},
                          {4, 64, 64 * 70}, {8, 64, 128}, {8, 32, 64}, {8, 128, 384}, {8, 32, 32 * 130}};
  // The few-row product, and the many-row one on row counts past its blocks of rows.
  struct Entry {
    const char* name;
    Int8Product KernelTable::*product;
    std::vector<int64_t> ms;
  };
  const Entry entries[] = {{"few rows", &KernelTable::quantRowsInt8, {1, 3, 6, 17}},
                           {"many rows", &KernelTable::quantManyRowsInt8, {17, 70}}};
  for (const auto* kt : tables())
    for (const auto& entry : entries)
    for (const auto& s : shapes)
      for (int64_t m : entry.ms)
        for (DType st : {DType::F16, DType::BF16, DType::F32}) {
          SCOPED_TRACE(testing::Message() << kt->name << " " << entry.name << " bits " << s.bits << " group "
                                          << s.group << " cols " << s.cols << " m " << m << " scales "
                                          << dtypeName(st));
          const int64_t rows = 7;  // six products: tiles of several weight rows and a remainder
          auto f = makeQuant(rows, s.cols, s.bits, s.group, st, rng);
          ASSERT_TRUE(int8Supported(f.m));
          // Blocks of very different magnitude, one all zero: each block has its own scale.
          auto x = randomFloats(size_t(m * s.cols), rng);
          const int64_t kb = kInt8Block;
          for (int64_t e = 0; e < m * s.cols; ++e) x[size_t(e)] *= (e / kb) % 3 == 0 ? 40.0f : ((e / kb) % 3 == 1 ? 0.01f : 1.0f);
          for (int64_t e = kb; e < 2 * kb && e < s.cols; ++e) x[size_t(e)] = 0.0f;
          const int64_t blocks = s.cols / kInt8Block, groups = s.cols / s.group;
          std::vector<int8_t> q(size_t(m * s.cols));
          std::vector<float> scale(size_t(m * blocks)), sum(size_t(m * groups)), err(size_t(m * groups));
          std::vector<Int8Row> xr;
          for (int64_t i = 0; i < m; ++i) {
            quantizeInt8Row(f.m, x.data() + i * s.cols, q.data() + i * s.cols, scale.data() + i * blocks,
                            sum.data() + i * groups, err.data() + i * groups);
            xr.push_back({q.data() + i * s.cols, scale.data() + i * blocks, sum.data() + i * groups, err.data() + i * groups});
          }
          std::vector<float> y(size_t(m * rows), -7.0f);
          (kt->*entry.product)(f.m, xr.data(), m, y.data(), rows, 1, rows);  // row 0 untouched
          const double offset = double(1 << (s.bits - 1));
          for (int64_t i = 0; i < m; ++i) {
            ASSERT_EQ(y[size_t(i * rows)], -7.0f);
            for (int64_t r = 1; r < rows; ++r) {
              double ref = 0.0, bound = 0.0, mag = 0.0;
              for (int64_t c = 0; c < s.cols; ++c) {
                const double xv = x[size_t(i * s.cols + c)];
                const int64_t g = c / s.group;
                const double sc = f.scales.values[size_t(r * groups + g)];
                ref += f.weight(r, c) * xv;
                mag += std::abs(f.weight(r, c) * xv);
                bound += sc * std::abs(double(f.q[size_t(r)][size_t(c)]) - offset) * scale[size_t(i * blocks + c / kb)] / 2;
              }
              ASSERT_NEAR(y[size_t(i * rows + r)], ref, bound + 1e-5 * mag + 1e-6) << "i " << i << " r " << r;
            }
          }
        }
}

TEST(Kernels, ManyRowInt8ProductsMatchThePlainLoop) {
  // The same integer sums as the portable loop, tiled: only the float grouping of the scaled
  // sums may differ. Row counts and ranges that leave partial tiles of weight and activation
  // rows; columns past one chunk of the k dimension (2048 values); every group size in a block.
  std::mt19937 rng(99);
  struct Shape { int bits, group; int64_t cols, rows, r0, r1, m; };
  const Shape shapes[] = {{4, 64, 128, 9, 0, 9, 16},        {4, 32, 192, 8, 1, 7, 21},
                          {4, 128, 2304, 13, 3, 12, 67},    {4, 64, 64 * 70, 5, 0, 5, 131},
                          {8, 64, 128, 9, 2, 9, 19},        {8, 32, 2240, 7, 0, 7, 66},
                          {8, 128, 256, 11, 1, 10, 64},     {8, 32, 96 * 2, 3, 0, 3, 33},
                          {4, 96, 192, 6, 1, 6, 18},        {4, 32, 32 * 520, 3, 0, 3, 17},
                          {8, 32, 32 * 520, 2, 1, 2, 18}};  // the last two: more groups than a tile keeps
  const KernelTable& ref = portableKernels();
  for (const auto* kt : tables())
    for (const auto& s : shapes) {
      SCOPED_TRACE(testing::Message() << kt->name << " bits " << s.bits << " group " << s.group << " cols " << s.cols
                                      << " rows " << s.r0 << ".." << s.r1 << " of " << s.rows << " m " << s.m);
      auto f = makeQuant(s.rows, s.cols, s.bits, s.group, DType::F16, rng);
      auto x = randomFloats(size_t(s.m * s.cols), rng);
      // Large and small blocks: a scale mixed up between blocks or rows shows.
      for (size_t e = 0; e < x.size(); ++e) x[e] *= (e / 64) % 5 == 0 ? 30.0f : 1.0f;
      const RoundedFixture r(f.m, x, s.m);
      std::vector<float> want(size_t(s.m * s.rows), -7.0f), got(want.size(), -7.0f);
      ref.quantRowsInt8(f.m, r.rows.data(), s.m, want.data(), s.rows, s.r0, s.r1);
      kt->quantManyRowsInt8(f.m, r.rows.data(), s.m, got.data(), s.rows, s.r0, s.r1);
      for (int64_t i = 0; i < s.m; ++i)
        for (int64_t row = 0; row < s.rows; ++row) {
          const size_t at = size_t(i * s.rows + row);
          if (row < s.r0 || row >= s.r1) {
            ASSERT_EQ(got[at], -7.0f) << "i " << i << " row " << row << " is outside the range";
            continue;
          }
          double mag = 0.0;
          for (int64_t c = 0; c < s.cols; ++c) mag += std::abs(f.weight(row, c) * x[size_t(i * s.cols + c)]);
          ASSERT_NEAR(got[at], want[at], 1e-5 * mag + 1e-6) << "i " << i << " row " << row;
        }
    }
}

TEST(Kernels, VectorInt8RoundingMatchesThePlainLoop) {
  // The same 8-bit values and block scales in the order each packing reads, and the same
  // group sums up to the order of additions; also for blocks with a zero, NaN or infinity.
  std::mt19937 rng(77);
  struct Shape { int bits, group; int64_t cols; };
  const Shape shapes[] = {{4, 64, 192}, {4, 32, 128}, {4, 128, 256}, {4, 96, 192}, {8, 64, 128}, {8, 32, 192}};
  for (const auto* kt : tables()) {
    if (!kt->quantizeInt8) continue;
    for (const auto& s : shapes)
      for (int special = 0; special < 4; ++special) {
        SCOPED_TRACE(testing::Message() << kt->name << " bits " << s.bits << " group " << s.group << " special " << special);
        auto f = makeQuant(1, s.cols, s.bits, s.group, DType::F16, rng);
        auto x = randomFloats(size_t(s.cols), rng, -3.0f, 3.0f);
        if (special == 1) std::fill(x.begin() + 64, x.begin() + 128, 0.0f);
        if (special == 2) x[70] = std::numeric_limits<float>::quiet_NaN();
        if (special == 3) x[5] = -std::numeric_limits<float>::infinity();
        const int64_t blocks = s.cols / kInt8Block, groups = s.cols / s.group;
        const auto nb = static_cast<size_t>(blocks), ng = static_cast<size_t>(groups);
        std::vector<int8_t> q0(static_cast<size_t>(s.cols)), q1(static_cast<size_t>(s.cols));
        std::vector<float> sc0(nb), sc1(nb), gs0(ng), gs1(ng), ge0(ng), ge1(ng);
        quantizeInt8Row(f.m, x.data(), q0.data(), sc0.data(), gs0.data(), ge0.data());
        kt->quantizeInt8(f.m, x.data(), q1.data(), sc1.data(), gs1.data(), ge1.data());
        EXPECT_EQ(q0, q1);
        for (int64_t b = 0; b < blocks; ++b)
          EXPECT_TRUE(sc0[size_t(b)] == sc1[size_t(b)] || (std::isnan(sc0[size_t(b)]) && std::isnan(sc1[size_t(b)])))
              << "block " << b << ": " << sc0[size_t(b)] << " vs " << sc1[size_t(b)];
        auto same = [](float a, float b) { return std::isfinite(a) ? std::abs(a - b) <= 1e-4f : !std::isfinite(b); };
        for (size_t g = 0; g < ng; ++g) {
          EXPECT_PRED2(same, gs0[g], gs1[g]) << "group " << g;
          EXPECT_PRED2(same, ge0[g], ge1[g]) << "group " << g;
        }
        if (special >= 2) {
          EXPECT_FALSE(std::isfinite(gs1[size_t((special == 2 ? 70 : 5) / s.group)]));
        }
      }
  }
}

TEST(Kernels, Int8ActivationsKeepNonFiniteInputsVisible) {
  std::mt19937 rng(8);
  for (const auto* kt : tables())
    for (int bits : {4, 8})
      for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(testing::Message() << kt->name << " bits " << bits << " input " << bad);
        auto f = makeQuant(2, 128, bits, 64, DType::F16, rng);
        auto x = randomFloats(128, rng);
        x[70] = bad;
        std::vector<int8_t> q(128);
        float scale[128 / kInt8Block], sum[2], err[2];
        (kt->quantizeInt8 ? kt->quantizeInt8 : quantizeInt8Row)(f.m, x.data(), q.data(), scale, sum, err);
        const Int8Row row{q.data(), scale, sum, err};
        float y[2];
        kt->quantRowsInt8(f.m, &row, 1, y, 2, 0, 2);
        EXPECT_FALSE(std::isfinite(y[0]));
        EXPECT_FALSE(std::isfinite(y[1]));
      }
}

TEST(Kernels, DenseProductsMatchReference) {
  std::mt19937 rng(99);
  for (const auto* kt : tables())
    for (DType t : {DType::F32, DType::F16, DType::BF16})
      for (int64_t cols : {1, 7, 8, 17, 64, 100})
        for (int64_t m : {1, 2, 5}) {
          SCOPED_TRACE(testing::Message() << kt->name << " " << dtypeName(t) << " cols " << cols << " m " << m);
          const int64_t rows = 5;
          auto w = makeTyped(t, randomFloats(size_t(rows * cols), rng));
          auto x = randomFloats(size_t(m * cols), rng);
          DenseMatrix d{rows, cols, t, w.bytes.data()};
          std::vector<float> y(size_t(m * rows));
          kt->denseRows(d, x.data(), cols, m, y.data(), rows, 0, rows);
          for (int64_t i = 0; i < m; ++i)
            for (int64_t r = 0; r < rows; ++r) {
              double ref = 0.0;
              for (int64_t c = 0; c < cols; ++c) ref += w.values[size_t(r * cols + c)] * x[size_t(i * cols + c)];
              ASSERT_NEAR(y[size_t(i * rows + r)], ref, 1e-5 * double(cols));
            }
          std::vector<float> wf(size_t(rows * cols));
          kt->denseToF32(d, 1, rows, wf.data());
          for (int64_t k = 0; k < (rows - 1) * cols; ++k) ASSERT_EQ(wf[size_t(k)], float(w.values[size_t(cols + k)]));
        }
}

TEST(Kernels, VectorHelpersMatchReference) {
  std::mt19937 rng(5);
  for (const auto* kt : tables())
    for (int64_t n : {1, 7, 8, 9, 16, 33, 1536}) {
      SCOPED_TRACE(testing::Message() << kt->name << " n " << n);
      auto a = randomFloats(size_t(n), rng), b = randomFloats(size_t(n), rng);
      double ref = 0.0, ss = 0.0;
      for (int64_t i = 0; i < n; ++i) {
        ref += double(a[size_t(i)]) * b[size_t(i)];
        ss += double(a[size_t(i)]) * a[size_t(i)];
      }
      EXPECT_NEAR(kt->dot(a.data(), b.data(), n), ref, 1e-5 * double(n));
      auto y = b;
      kt->axpy(0.5f, a.data(), y.data(), n);
      for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(y[size_t(i)], b[size_t(i)] + 0.5 * a[size_t(i)], 1e-6);
      for (DType wt : {DType::F32, DType::BF16}) {
        auto w = makeTyped(wt, randomFloats(size_t(n), rng));
        std::vector<float> out(static_cast<size_t>(n));
        kt->rmsNorm(a.data(), w.bytes.data(), wt, 1e-6f, out.data(), n);
        const double inv = 1.0 / std::sqrt(ss / double(n) + 1e-6);
        for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[size_t(i)], a[size_t(i)] * inv * w.values[size_t(i)], 1e-5);
        kt->rmsNorm(a.data(), nullptr, wt, 1e-6f, out.data(), n);
        for (int64_t i = 0; i < n; ++i) ASSERT_NEAR(out[size_t(i)], a[size_t(i)] * inv, 1e-5);
      }
    }
}

TEST(Kernels, AttentionRowKernelsMatchReference) {
  std::mt19937 rng(8);
  // Head sizes off the vector widths, odd head counts and groups, key runs off the kernels'
  // blocks, and rows holding several key-value heads.
  struct Case { int heads, group; int64_t d, n, kvHeads; };
  const Case cases[] = {{1, 1, 8, 1, 1},    {2, 2, 128, 37, 2}, {3, 3, 20, 9, 1}, {8, 8, 64, 4, 1},
                        {6, 3, 45, 13, 2},  {4, 1, 32, 17, 4},  {16, 2, 128, 70, 8}, {2, 1, 256, 130, 4}};
  for (const auto* kt : tables())
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << kt->name << " heads " << c.heads << " group " << c.group << " d " << c.d
                                      << " n " << c.n);
      const int64_t ld = c.kvHeads * c.d;
      auto q = randomFloats(size_t(c.heads * c.d), rng), k = randomFloats(size_t(c.n * ld), rng);
      auto v = randomFloats(size_t(c.n * ld), rng);
      const int64_t lds = c.n + 3;
      std::vector<float> sc(size_t(c.heads * lds), 7.0f);
      kt->keyScores(q.data(), c.heads, c.group, c.d, k.data(), ld, c.n, 0.25f, sc.data(), lds);
      auto acc = randomFloats(size_t(c.heads * c.d), rng);
      const auto acc0 = acc;
      kt->weightedValues(sc.data(), c.heads, c.group, lds, v.data(), ld, c.n, c.d, acc.data());
      for (int h = 0; h < c.heads; ++h) {
        const int64_t slice = h / c.group * c.d;
        for (int64_t j = 0; j < c.n; ++j) {
          double ref = 0.0;
          for (int64_t t = 0; t < c.d; ++t) ref += double(q[size_t(h * c.d + t)]) * k[size_t(j * ld + slice + t)];
          ASSERT_NEAR(sc[size_t(h * lds + j)], 0.25 * ref, 1e-5 * double(c.d)) << h << " " << j;
        }
        for (int64_t j = c.n; j < lds; ++j) ASSERT_EQ(sc[size_t(h * lds + j)], 7.0f);  // past the run: untouched
        for (int64_t t = 0; t < c.d; ++t) {
          double ref = acc0[size_t(h * c.d + t)];
          for (int64_t j = 0; j < c.n; ++j) ref += double(sc[size_t(h * lds + j)]) * v[size_t(j * ld + slice + t)];
          ASSERT_NEAR(acc[size_t(h * c.d + t)], ref, 1e-4 * double(c.n)) << h << " " << t;
        }
      }
    }
}

TEST(Ops, LinearAgreesOnKernelAndBlasPaths) {
  // The same product through our kernels (few rows) and through OpenBLAS panels (many rows).
  std::mt19937 rng(7);
  ThreadPool pool(3);
  auto f = makeQuant(70, 128, 4, 64, DType::BF16, rng);
  auto wf16 = makeTyped(DType::F16, randomFloats(size_t(70 * 128), rng));
  std::vector<float> bias = randomFloats(70, rng);
  // Single-threaded OpenBLAS: the pool splits the rows into panels (70 rows: a short last one).
  // Many Int8 rows of quantized weights go through OpenBLAS or the integer kernel as chosen.
  const ManyRows before = manyRowProducts();
  for (ManyRows manyRows : {ManyRows::Blas, ManyRows::Int8})
  for (int blasThreads : {1, 2})
  for (bool quantized : {true, false}) {
    setBlasThreads(blasThreads);
    setManyRowProducts(manyRows);
    MatrixRef w;
    w.quantized = quantized;
    w.quant = f.m;
    w.dense = DenseMatrix{70, 128, DType::F16, wf16.bytes.data()};
    for (Activations act : {Activations::F32, Activations::Int8})
      for (int64_t m : {int64_t(1), int64_t(4), kGemmMinRows, int64_t(40)}) {
        // Only products of quantized weights round the activations, many rows when so chosen.
        const bool rounded =
            act == Activations::Int8 && quantized && (m < kGemmMinRows || manyRows == ManyRows::Int8);
        SCOPED_TRACE(testing::Message() << (quantized ? "quantized" : "f16") << " m " << m << " blas threads " << blasThreads
                                        << (act == Activations::Int8 ? " int8" : " f32")
                                        << (manyRows == ManyRows::Int8 ? ", many rows in integers" : ""));
        auto x = randomFloats(size_t(m * 128), rng);
        std::vector<float> y(size_t(m * 70));
        linear(pool, w, x.data(), m, y.data(), bias.data(), act);
        for (int64_t i = 0; i < m; ++i)
          for (int64_t r = 0; r < 70; ++r) {
            double ref = bias[size_t(r)], mag = 0.0;
            for (int64_t c = 0; c < 128; ++c) {
              const double p = (quantized ? f.weight(r, c) : wf16.values[size_t(r * 128 + c)]) * x[size_t(i * 128 + c)];
              ref += p;
              mag += std::abs(p);
            }
            const double tol = rounded ? 1e-2 * mag : 1e-4;
            ASSERT_NEAR(y[size_t(i * 70 + r)], ref, tol);
          }
      }
  }
  setManyRowProducts(before);
}

TEST(Ops, ManyRowInt8ProductsStayWithinTheRoundingBound) {
  // A prompt's products in integers through linear() and linearSet() (rows rounded on the pool,
  // the weights split into panels), each output within the bound of rounding its activations
  // (Int8Row), bias included; and the same numbers from linearSet's shared rounding.
  std::mt19937 rng(31);
  ThreadPool pool(3);
  struct Shape { int bits, group; int64_t rows, cols, m; };
  const Shape shapes[] = {{4, 64, 70, 128, kGemmMinRows}, {4, 32, 45, 192, 37}, {4, 128, 33, 256, 70},
                          {8, 64, 70, 128, 19},           {8, 32, 21, 64, 64},  {8, 128, 40, 384, 17}};
  const ManyRows before = manyRowProducts();
  setManyRowProducts(ManyRows::Int8);
  for (const auto& s : shapes) {
    SCOPED_TRACE(testing::Message() << "bits " << s.bits << " group " << s.group << " rows " << s.rows << " cols "
                                    << s.cols << " m " << s.m);
    auto f = makeQuant(s.rows, s.cols, s.bits, s.group, DType::BF16, rng);
    const MatrixRef w = f.ref();
    auto x = randomFloats(size_t(s.m * s.cols), rng);
    for (size_t e = 0; e < x.size(); ++e) x[e] *= (e / 64) % 3 == 0 ? 20.0f : 1.0f;
    const std::vector<float> bias = randomFloats(size_t(s.rows), rng);
    std::vector<float> y(size_t(s.m * s.rows)), ys(y.size());
    linear(pool, w, x.data(), s.m, y.data(), bias.data(), Activations::Int8);
    const LinearOutput outs[] = {{&w, ys.data(), bias.data()}, {&w, ys.data()}};
    linearSet(pool, std::span(outs).first(1), x.data(), s.m, Activations::Int8);
    EXPECT_EQ(ys, y);
    const RoundedFixture rounded(f.m, x, s.m);
    const double offset = double(1 << (s.bits - 1));
    const int64_t groups = s.cols / s.group;
    for (int64_t i = 0; i < s.m; ++i)
      for (int64_t r = 0; r < s.rows; ++r) {
        double ref = bias[size_t(r)], bound = 0.0, mag = 0.0;
        for (int64_t c = 0; c < s.cols; ++c) {
          const double xv = x[size_t(i * s.cols + c)];
          ref += f.weight(r, c) * xv;
          mag += std::abs(f.weight(r, c) * xv);
          bound += f.scales.values[size_t(r * groups + c / s.group)] * std::abs(double(f.q[size_t(r)][size_t(c)]) - offset) *
                   rounded.rows[size_t(i)].scale[c / kInt8Block] / 2;
        }
        ASSERT_NEAR(y[size_t(i * s.rows + r)], ref, bound + 1e-5 * mag + 1e-5) << "i " << i << " r " << r;
      }
  }
  setManyRowProducts(before);
}

TEST(Ops, Int8ActivationsFallBackToFloatsForOtherForms) {
  struct Case { const char* name; int bits, group; int64_t cols; bool int8; };
  const Case cases[] = {{"4-bit, group 64", 4, 64, 128, true},       {"8-bit, group 32", 8, 32, 64, true},
                        {"row not whole blocks", 4, 32, 96, false},  {"3-bit", 3, 32, 192, false},
                        {"6-bit", 6, 64, 128, false},                {"group 16", 4, 16, 128, false}};
  std::mt19937 rng(17);
  ThreadPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = makeQuant(6, c.cols, c.bits, c.group, DType::F16, rng);
    EXPECT_EQ(int8Supported(f.m), c.int8);
    if (c.int8) continue;
    const MatrixRef w = f.ref();
    auto x = randomFloats(size_t(c.cols), rng);
    std::vector<float> y(6);
    linear(pool, w, x.data(), 1, y.data(), nullptr, Activations::Int8);
    for (int64_t r = 0; r < 6; ++r) {
      double ref = 0.0, mag = 0.0;
      for (int64_t k = 0; k < c.cols; ++k) {
        ref += f.weight(r, k) * x[size_t(k)];
        mag += std::abs(f.weight(r, k) * x[size_t(k)]);
      }
      ASSERT_NEAR(y[size_t(r)], ref, 1e-5 * mag + 1e-6);
    }
  }
}

TEST(Ops, LinearSetGivesEachProductOfItsOwn) {
  // One shared loop or separate calls: the same numbers, biases included.
  std::mt19937 rng(23);
  ThreadPool pool(3);
  setBlasThreads(1);
  auto a = makeQuant(70, 128, 4, 64, DType::F16, rng), b = makeQuant(16, 128, 4, 64, DType::BF16, rng);
  auto c = makeQuant(33, 128, 4, 64, DType::F16, rng), other = makeQuant(33, 128, 4, 32, DType::F16, rng);
  const MatrixRef wa = a.ref(), wb = b.ref(), wc = c.ref(), wOther = other.ref();
  const std::vector<float> bias = randomFloats(16, rng);
  struct Case { const char* name; const MatrixRef* third; int64_t m; Activations act; };
  const Case cases[] = {{"one form, int8: one loop", &wc, 1, Activations::Int8},
                        {"one form, a few rows", &wc, 5, Activations::Int8},
                        {"another group size: separate products", &wOther, 1, Activations::Int8},
                        {"float activations", &wc, 2, Activations::F32},
                        {"many rows", &wc, kGemmMinRows, Activations::Int8}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto x = randomFloats(size_t(t.m * 128), rng);
    std::vector<float> ya(size_t(t.m * 70)), yb(size_t(t.m * 16)), yc(size_t(t.m * 33));
    const LinearOutput outs[] = {{&wa, ya.data()}, {&wb, yb.data(), bias.data()}, {t.third, yc.data()}};
    linearSet(pool, outs, x.data(), t.m, t.act);
    std::vector<float> ea(ya.size()), eb(yb.size()), ec(yc.size());
    linear(pool, wa, x.data(), t.m, ea.data(), nullptr, t.act);
    linear(pool, wb, x.data(), t.m, eb.data(), bias.data(), t.act);
    linear(pool, *t.third, x.data(), t.m, ec.data(), nullptr, t.act);
    EXPECT_EQ(ya, ea);
    EXPECT_EQ(yb, eb);
    EXPECT_EQ(yc, ec);
  }
}

TEST(Ops, LinearSetFinishesEveryRangeOnceItsRowsAreReady) {
  // Whether the tasks finish whole units or the caller each output: every row of every output
  // once, its products and bias already in place when it is handed over.
  std::mt19937 rng(31);
  ThreadPool pool(3);
  setBlasThreads(1);
  auto a = makeQuant(64, 128, 4, 64, DType::F16, rng), b = makeQuant(32, 128, 4, 64, DType::F16, rng);
  const MatrixRef wa = a.ref(), wb = b.ref();
  const std::vector<float> bias = randomFloats(32, rng);
  struct Case { const char* name; int64_t unit, m; Activations act; };
  const Case cases[] = {{"units enough: in the tasks", 8, 1, Activations::Int8},
                        {"in the tasks, a few rows", 8, 3, Activations::Int8},
                        {"too few units: on the caller", 32, 1, Activations::Int8},
                        {"units that do not divide the rows", 7, 1, Activations::Int8},
                        {"float activations", 8, 2, Activations::F32}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto x = randomFloats(size_t(t.m * 128), rng);
    std::vector<float> ea(size_t(t.m * 64)), eb(size_t(t.m * 32));
    linear(pool, wa, x.data(), t.m, ea.data(), nullptr, t.act);
    linear(pool, wb, x.data(), t.m, eb.data(), bias.data(), t.act);
    std::vector<float> ya(ea.size(), -1.0f), yb(eb.size(), -1.0f);
    const LinearOutput outs[] = {{&wa, ya.data()}, {&wb, yb.data(), bias.data()}};
    const std::vector<float>* got[] = {&ya, &yb};
    const std::vector<float>* want[] = {&ea, &eb};
    const int64_t rowsOf[] = {64, 32};
    std::vector<std::atomic<int>> seen(64 + 32);
    std::atomic<int> unready{0}, badRange{0};
    const RowsDone done{t.unit, [&](size_t out, int64_t r0, int64_t r1) {
      const bool whole = r0 == 0 && r1 == rowsOf[out];
      if (!whole && (r0 % t.unit != 0 || r1 % t.unit != 0)) ++badRange;
      for (int64_t r = r0; r < r1; ++r) {
        ++seen[size_t(out == 0 ? r : 64 + r)];
        for (int64_t i = 0; i < t.m; ++i)
          if ((*got[out])[size_t(i * rowsOf[out] + r)] != (*want[out])[size_t(i * rowsOf[out] + r)]) ++unready;
      }
    }};
    linearSet(pool, outs, x.data(), t.m, t.act, &done);
    EXPECT_EQ(unready.load(), 0);
    EXPECT_EQ(badRange.load(), 0);
    for (size_t r = 0; r < seen.size(); ++r) ASSERT_EQ(seen[r].load(), 1) << "row " << r;
    EXPECT_EQ(ya, ea);
    EXPECT_EQ(yb, eb);
  }
}

TEST(Ops, GatedLinearGatesTheProductsItComputes) {
  // The fused loop (few Int8 rows) and the fallbacks give the separate products, gated.
  std::mt19937 rng(29);
  ThreadPool pool(3);
  setBlasThreads(1);
  auto gq = makeQuant(70, 128, 4, 64, DType::F16, rng), uq = makeQuant(70, 128, 4, 64, DType::F16, rng);
  auto other = makeQuant(70, 128, 4, 32, DType::F16, rng);
  const MatrixRef wg = gq.ref(), wu = uq.ref(), wOther = other.ref();
  struct Case { const char* name; const MatrixRef* up; int64_t m; Activations act; Gate gate; };
  const Case cases[] = {{"one loop, gelu", &wu, 1, Activations::Int8, Gate::Gelu},
                        {"one loop, a few rows, silu", &wu, 3, Activations::Int8, Gate::Silu},
                        {"another group size", &wOther, 1, Activations::Int8, Gate::Gelu},
                        {"float activations", &wu, 2, Activations::F32, Gate::Silu},
                        {"many rows", &wu, kGemmMinRows, Activations::Int8, Gate::Gelu}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    auto x = randomFloats(size_t(t.m * 128), rng);
    for (float& v : x) v *= 4.0f;  // into the activations' curved range
    std::vector<float> g(size_t(t.m * 70)), u(g.size()), eg(g.size()), eu(g.size());
    gatedLinear(pool, wg, *t.up, x.data(), t.m, g.data(), u.data(), t.gate, t.act);
    linear(pool, wg, x.data(), t.m, eg.data(), nullptr, t.act);
    linear(pool, *t.up, x.data(), t.m, eu.data(), nullptr, t.act);
    EXPECT_EQ(u, eu);
    for (size_t i = 0; i < g.size(); ++i) {
      const double v = eg[i];
      const double a = t.gate == Gate::Gelu ? geluTanh(float(v)) : v / (1.0 + std::exp(-v));
      ASSERT_NEAR(g[i], a * eu[i], 1e-5 * (1.0 + std::abs(a * eu[i]))) << i;
    }
  }
}

TEST(Ops, RoundedRowsServeProductsAsTheirFloatsWould) {
  // Rows rounded range by range, by the tasks of a gated product or by hand in any order, are
  // the rows rounded whole, and a product reads them as it would round the floats itself.
  std::mt19937 rng(37);
  ThreadPool pool(3);
  setBlasThreads(1);
  const int64_t n = 256;
  auto gq = makeQuant(n, 128, 4, 64, DType::F16, rng), uq = makeQuant(n, 128, 4, 64, DType::F16, rng);
  auto u32 = makeQuant(n, 128, 4, 32, DType::F16, rng);  // another form: no shared loop
  auto d64 = makeQuant(40, n, 4, 64, DType::F16, rng), d32 = makeQuant(40, n, 8, 32, DType::BF16, rng);
  auto d128 = makeQuant(40, n, 4, 128, DType::F16, rng);
  const MatrixRef wg = gq.ref();
  struct Case { const char* name; const QuantFixture* down; const QuantFixture* up; int64_t m; };
  const Case cases[] = {{"4 bits, group 64", &d64, &uq, 1},      {"8 bits, group 32, a few rows", &d32, &uq, 3},
                        {"ranges of two blocks", &d128, &uq, 1}, {"gated on the caller", &d64, &u32, 1},
                        {"gated on the caller, a few rows", &d128, &u32, 2}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    const MatrixRef wd = t.down->ref(), wu = t.up->ref();
    const int64_t m = t.m;
    auto x = randomFloats(size_t(m * n), rng, -3.0f, 3.0f);
    RoundedRows whole(wd, m, Activations::Int8), ranges(wd, m, Activations::Int8);
    ASSERT_FALSE(whole.empty());
    ASSERT_TRUE(whole.suits(wd));
    const int64_t unit = whole.unit();
    for (int64_t i = 0; i < m; ++i) {
      whole.round(i, 0, n, x.data() + i * n);
      for (int64_t c = n - unit; c >= 0; c -= unit) ranges.round(i, c, c + unit, x.data() + i * n + c);
    }
    const int64_t blocks = n / kInt8Block, groups = n / t.down->m.groupSize;
    for (int64_t i = 0; i < m; ++i) {
      const Int8Row &a = whole.rows()[i], &b = ranges.rows()[i];
      EXPECT_TRUE(std::equal(a.q, a.q + n, b.q));
      EXPECT_TRUE(std::equal(a.scale, a.scale + blocks, b.scale));
      EXPECT_TRUE(std::equal(a.groupSum, a.groupSum + groups, b.groupSum));
      EXPECT_TRUE(std::equal(a.groupError, a.groupError + groups, b.groupError));
    }
    std::vector<float> y(size_t(m * 40)), want(y.size());
    linear(pool, wd, ranges, y.data());
    linear(pool, wd, x.data(), m, want.data(), nullptr, Activations::Int8);
    EXPECT_EQ(y, want);

    // The gated product rounds its output for the next one.
    auto in = randomFloats(size_t(m * 128), rng);
    std::vector<float> g(size_t(m * n)), u(g.size());
    RoundedRows next(wd, m, Activations::Int8);
    gatedLinear(pool, wg, wu, in.data(), m, g.data(), u.data(), Gate::Silu, Activations::Int8, &next);
    linear(pool, wd, next, y.data());
    linear(pool, wd, g.data(), m, want.data(), nullptr, Activations::Int8);
    EXPECT_EQ(y, want);
  }
  // Products that read no rounded rows leave them empty.
  EXPECT_TRUE(RoundedRows(d64.ref(), 1, Activations::F32).empty());
  EXPECT_TRUE(RoundedRows(d64.ref(), kGemmMinRows, Activations::Int8).empty());
  EXPECT_FALSE(RoundedRows(d64.ref(), 1, Activations::Int8).suits(d32.ref()));
}

TEST(Ops, RopeFullAndPartial) {
  std::mt19937 rng(3);
  const int heads = 3, d = 16;
  struct Case { const char* name; double base; int pairs; int dimBase; };
  const Case cases[] = {{"full", 10000.0, 8, 16},
                        {"partial, exponent over the whole width", 1e6, 2, 16},
                        {"full, another base", 500.0, 8, 16}};
  // Tables and positions interleaved, as layers of two kinds and successive tokens call it:
  // the angles kept from one call must never serve another table or position.
  for (int64_t pos : {37, 37, 5, 38, 37})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << pos);
      auto inv = ropeInvFreq(d, c.base, c.pairs, c.dimBase);
      auto x = randomFloats(size_t(heads * d), rng);
      auto y = x;
      applyRope(y.data(), heads, d, pos, inv.data());
      for (int h = 0; h < heads; ++h)
        for (int j = 0; j < d / 2; ++j) {
          const double f = j < c.pairs ? std::pow(c.base, -2.0 * j / c.dimBase) : 0.0;
          const double a = double(pos) * f, x0 = x[size_t(h * d + j)], x1 = x[size_t(h * d + j + d / 2)];
          EXPECT_NEAR(y[size_t(h * d + j)], x0 * std::cos(a) - x1 * std::sin(a), 1e-5);
          EXPECT_NEAR(y[size_t(h * d + j + d / 2)], x1 * std::cos(a) + x0 * std::sin(a), 1e-5);
        }
    }
}

TEST(Kernels, GatedActivationsMatchTheirFormulas) {
  // Across the range where the sigmoid saturates both ways, with a vector remainder.
  std::vector<float> x;
  for (double v = -120.0; v <= 120.0; v += 0.37) x.push_back(float(v));
  for (float v : {0.0f, -0.0f, 1e-8f, -1e-8f, 3e38f, -3e38f}) x.push_back(v);
  std::vector<float> up(x.size());
  for (size_t i = 0; i < x.size(); ++i) up[i] = std::abs(x[i]) > 1e30f ? 1.0f : 0.5f + float(i % 7);
  for (const auto* kt : tables())
    for (bool gelu : {true, false}) {
      const auto f = gelu ? kt->geluGate : kt->siluGate;
      if (!f) continue;
      SCOPED_TRACE(testing::Message() << kt->name << (gelu ? " gelu" : " silu"));
      std::vector<float> g = x;
      f(g.data(), up.data(), int64_t(g.size()));
      for (size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        // 0.5 v (1 + tanh(u)) written as v / (1 + e^(-2u)), which keeps its precision for large -v.
        const double u = std::sqrt(2.0 / M_PI) * (v + 0.044715 * v * v * v);
        const double act = gelu ? v / (1.0 + std::exp(-2.0 * u)) : v / (1.0 + std::exp(-v));
        const double ref = act * up[i];
        // Rounding the exponent's argument z to float moves e^z by about |z| float epsilons.
        const double z = gelu ? 2.0 * u : v;
        ASSERT_NEAR(g[i], ref, (4e-7 + 1.2e-7 * std::abs(z)) * std::abs(ref) + 1e-30) << "x " << v;
      }
    }
}

TEST(Ops, ActivationsSoftcapSoftmax) {
  for (double x : {-6.0, -1.5, -0.1, 0.0, 0.3, 2.0, 9.0}) {
    const double gelu = 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
    EXPECT_NEAR(geluTanh(float(x)), gelu, 1e-6);
    EXPECT_NEAR(silu(float(x)), x / (1.0 + std::exp(-x)), 1e-6);
  }
  float g[3] = {1.0f, -2.0f, 0.5f};
  const float up[3] = {2.0f, 3.0f, -1.0f};
  siluGate(g, up, 3);
  EXPECT_NEAR(g[1], -2.0 / (1.0 + std::exp(2.0)) * 3.0, 1e-6);
  float c[3] = {100.0f, -5.0f, 0.0f};
  softcap(c, 3, 30.0f);
  EXPECT_NEAR(c[0], 30.0 * std::tanh(100.0 / 30.0), 1e-5);
  EXPECT_NEAR(c[1], 30.0 * std::tanh(-5.0 / 30.0), 1e-5);
  float s[4] = {1000.0f, 1000.0f, 999.0f, -1e30f};  // large values must not overflow
  softmax(s, 4);
  const double e = std::exp(-1.0), z = 2.0 + e;
  EXPECT_NEAR(s[0], 1.0 / z, 1e-6);
  EXPECT_NEAR(s[2], e / z, 1e-6);
  EXPECT_EQ(s[3], 0.0f);
}

TEST(Ops, AttentionMatchesReference) {
  std::mt19937 rng(11);
  ThreadPool pool(3);
  setBlasThreads(1);
  struct Case { const char* name; int heads, kvHeads, d; int64_t window, firstPos, nq, ring = 0; bool byHead = false; };
  const Case cases[] = {{"grouped query, prefill", 4, 2, 8, 0, 0, 6},
                        {"multi query, one new token", 2, 1, 16, 0, 9, 1},
                        {"sliding window", 2, 2, 8, 3, 2, 5},
                        // One new token over enough keys to split them into segments.
                        {"long context, one key-value head", 8, 1, 16, 0, 400, 1},
                        {"long context, grouped, window", 4, 2, 8, 150, 500, 1},
                        {"first position", 3, 3, 8, 0, 0, 1},
                        // Too few keys to split: the key-value heads split between tasks.
                        {"short context, heads split", 8, 4, 16, 0, 40, 1},
                        {"short context, one group split", 8, 1, 16, 0, 20, 1},
                        {"short context, groups of three", 6, 2, 8, 0, 11, 1},
                        // Enough query rows for matrix products, in several blocks of queries.
                        {"prompt chunk, grouped", 4, 2, 16, 0, 30, 300},
                        {"prompt chunk, window", 2, 1, 8, 7, 3, 40},
                        // Windowed keys in a ring whose end falls inside a segment.
                        {"ring, one key-value head", 8, 1, 16, 200, 450, 1, 256},
                        {"ring, grouped", 4, 2, 8, 150, 500, 1, 160},
                        // Caches stored head by head ([kvHead][row][d]), as models keep them.
                        {"by head, long context, grouped", 8, 2, 16, 0, 300, 1, 0, true},
                        {"by head, short context, groups of three", 6, 2, 8, 0, 11, 1, 0, true},
                        {"by head, one group split", 8, 1, 16, 0, 20, 1, 0, true},
                        {"by head, ring", 4, 2, 8, 150, 500, 1, 160, true},
                        {"by head, prompt chunk", 4, 2, 16, 0, 30, 300, 0, true},
                        {"by head, few queries", 4, 4, 8, 5, 6, 3, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t total = c.firstPos + c.nq;
    auto q = randomFloats(size_t(c.nq * c.heads * c.d), rng);
    const int64_t rows = c.ring > 0 ? c.ring : total;
    auto k = randomFloats(size_t(rows * c.kvHeads * c.d), rng);
    auto v = randomFloats(size_t(rows * c.kvHeads * c.d), rng);
    // Where key-value head g of position p starts.
    auto at = [&](int64_t p, int g) {
      const int64_t r = c.ring > 0 ? p % c.ring : p;
      return size_t(c.byHead ? (g * rows + r) * c.d : (r * c.kvHeads + g) * c.d);
    };
    std::vector<float> out(q.size());
    AttentionShape s{c.heads, c.kvHeads, c.d, 0.5f, c.window, c.ring};
    if (c.byHead) s.kvHeadStride = rows * c.d, s.rowStride = c.d;
    attention(pool, s, q.data(), c.nq, c.firstPos, k.data(), v.data(), out.data());
    // One new token also attends one key-value head's group at a time, as a product task
    // does: each call writes its own group's heads and no other.
    const int group = c.heads / c.kvHeads;
    std::vector<float> byGroup(q.size(), std::numeric_limits<float>::quiet_NaN());
    for (int g = 0; c.nq == 1 && g < c.kvHeads; ++g) {
      attendKvHead(s, q.data(), c.firstPos, k.data(), v.data(), g, byGroup.data());
      for (size_t e = size_t((g + 1) * group * c.d); e < byGroup.size(); ++e) ASSERT_TRUE(std::isnan(byGroup[e]));
    }
    for (int64_t i = 0; i < c.nq; ++i)
      for (int h = 0; h < c.heads; ++h) {
        const int kvh = h / group;
        const int64_t qpos = c.firstPos + i;
        std::vector<double> w;
        std::vector<int64_t> keys;
        for (int64_t j = 0; j <= qpos; ++j) {
          if (c.window > 0 && qpos - j >= c.window) continue;
          double dotv = 0.0;
          for (int t = 0; t < c.d; ++t)
            dotv += double(q[size_t((i * c.heads + h) * c.d + t)]) * k[at(j, kvh) + size_t(t)];
          w.push_back(dotv * 0.5);
          keys.push_back(j);
        }
        double mx = -1e300, sum = 0.0;
        for (double x : w) mx = std::max(mx, x);
        for (double& x : w) sum += (x = std::exp(x - mx));
        for (int t = 0; t < c.d; ++t) {
          double ref = 0.0;
          for (size_t j = 0; j < keys.size(); ++j) ref += w[j] / sum * v[at(keys[j], kvh) + size_t(t)];
          ASSERT_NEAR(out[size_t((i * c.heads + h) * c.d + t)], ref, 1e-5);
          if (c.nq == 1) {
            ASSERT_NEAR(byGroup[size_t(h * c.d + t)], ref, 1e-5);
          }
        }
      }
  }
}

TEST(Sampling, GreedyPenaltyTopP) {
  {
    std::vector<float> l = {1.0f, 3.0f, 3.0f, -1.0f};
    Sampler s(SamplingParams{});
    EXPECT_EQ(s.next(l.data(), 4, {}), 1) << "ties go to the lowest id";
  }
  {
    // Penalty 2 over the last 2 tokens: id 1 (3 -> 1.5) loses to id 2 (2); id 3 (negative) goes further down;
    // id 1 seen twice is penalised once.
    std::vector<float> l = {0.0f, 3.0f, 2.0f, -1.0f};
    const std::vector<int32_t> hist = {2, 1, 1, 3};
    applyRepetitionPenalty(l.data(), 4, std::span(hist).subspan(1), 2.0f, 3);
    EXPECT_FLOAT_EQ(l[1], 1.5f);
    EXPECT_FLOAT_EQ(l[2], 2.0f) << "outside the context";
    EXPECT_FLOAT_EQ(l[3], -2.0f);
  }
  {
    // top-p 0.5 keeps only the most likely token however often we draw.
    Sampler s(SamplingParams{1.0f, 0.5f, 1.0f, 20, 42});
    for (int i = 0; i < 50; ++i) {
      std::vector<float> l = {0.0f, 2.0f, 1.5f, 0.1f};
      ASSERT_EQ(s.next(l.data(), 4, {}), 1);
    }
  }
  {
    // At temperature 1 without top-p, frequencies follow the softmax (seeded).
    Sampler s(SamplingParams{1.0f, 1.0f, 1.0f, 20, 7});
    int counts[2] = {0, 0};
    for (int i = 0; i < 4000; ++i) {
      std::vector<float> l = {0.0f, std::log(3.0f)};
      ++counts[s.next(l.data(), 2, {})];
    }
    EXPECT_NEAR(counts[1] / 4000.0, 0.75, 0.03);
  }
}

TEST(ThreadPool, CoversEveryIndexOnce) {
  for (int threads : {1, 2, 5}) {
    ThreadPool pool(threads);
    for (int64_t n : {0, 1, 7, 100, 1001}) {
      for (int64_t grain : {1, 3, 64}) {
        // A longest range asked for, below and above what grain allows.
        for (int64_t maxChunk : {int64_t(0), int64_t(5), int64_t(100)}) {
          std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
          std::atomic<int> shortRanges{0}, longRanges{0};
          pool.parallelFor(
              n, grain,
              [&](int64_t b, int64_t e) {
                for (int64_t i = b; i < e; ++i) hits[size_t(i)]++;
                if (e - b < grain && e != n) ++shortRanges;  // only the last range may be short
                if (threads > 1 && maxChunk >= grain && e - b > maxChunk) ++longRanges;
              },
              maxChunk);
          const auto where = testing::Message() << threads << " threads, n " << n << ", grain " << grain << ", max "
                                                << maxChunk;
          for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << where << ", index " << i;
          EXPECT_EQ(shortRanges.load(), 0) << where;
          EXPECT_EQ(longRanges.load(), 0) << where;
        }
      }
    }
  }
  // Loops back to back, as in generation: workers that wake late must never run a chunk
  // of a finished loop or miss one of the current loop. Between them the caller names the
  // memory of the next loop, some of it no longer mapped: only a hint, never read.
  ThreadPool pool(5);
  std::vector<std::atomic<int>> hits(16);
  std::vector<char> live(1 << 16);
  const size_t gone = 1 << 16;
  void* unmapped = mmap(nullptr, gone, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  munmap(unmapped, gone);
  for (int round = 0; round < 3000; ++round) {
    ThreadPool::PrefetchBlock blocks[2];
    blocks[0].rows = 64;
    blocks[0].data[0] = round % 2 ? live.data() : unmapped;
    blocks[0].rowBytes[0] = 1024;
    blocks[1].rows = 1 << 20;  // more than any budget: the workers stop early
    blocks[1].data[0] = unmapped;
    blocks[1].rowBytes[0] = 4096;
    if (round % 3 != 2) pool.prefetchNext(std::span(blocks, size_t(1 + round % 3)));
    pool.parallelFor(int64_t(1 + round % 16), 1, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) hits[size_t(i)]++;
    });
  }
  for (int i = 0; i < 16; ++i) {
    int want = 0;
    for (int round = 0; round < 3000; ++round) want += i < 1 + round % 16 ? 1 : 0;
    EXPECT_EQ(hits[size_t(i)].load(), want) << i;
  }
  // Pauses longer than the workers spin, so that they sleep and must be woken, and chunks
  // slow enough that the caller sleeps until a worker's last chunk is done.
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::atomic<int>> once(64);
    pool.parallelFor(64, 1, [&](int64_t b, int64_t e) {
      for (int64_t i = b; i < e; ++i) {
        if (i == 63 - round) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        once[size_t(i)]++;
      }
    });
    for (int i = 0; i < 64; ++i) ASSERT_EQ(once[size_t(i)].load(), 1) << round << " " << i;
  }
  EXPECT_GE(physicalCoreCount(), 1);
}
