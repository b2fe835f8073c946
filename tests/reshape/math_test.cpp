// Fixed-point helpers and the generated tables behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "norvale/knt.h"
#include "reshape/knt_tables.h"

using namespace nce::reshape;

TEST(KntMath, InverseHitsItsExamples) {
  const struct { int64_t x, want; } rows[] = {
      {32768, 32768}, {65536, 16384}, {3276800, 327}, {656, 1636813}, {3, 335544320},
      {0, 0x7FFFFFFF}, {-32768, -32768},
  };
  for (const auto& r : rows) EXPECT_EQ(KNT_Inverse(r.x), r.want) << r.x;
}

TEST(KntMath, InverseIsWithinOnePercentFromEightUp) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    const int64_t x = 8 + static_cast<int64_t>(rng() % ((int64_t{1} << 31) - 8));
    const double want = std::ldexp(1.0, 30) / static_cast<double>(x);
    EXPECT_NEAR(static_cast<double>(KNT_Inverse(x)), want, want * 0.01 + 1) << x;
  }
}

TEST(KntMath, DivideShiftsLargeDivisors) {
  EXPECT_EQ(KNT_Divide(3276800, 3276800), 32700);  // the level factor at 50
  const int64_t b = int64_t{1} << 24;
  EXPECT_EQ(KNT_Divide(b * 4, b), ((b * 4 >> 8) * KNT_Inverse(b >> 8)) >> 15);
  // Every divisor from 2^24 up and below -2^24 is shifted, where the unshifted reciprocal would be
  // a coarse 32 .. 64; just inside the bounds it is not.
  for (int64_t d : {(b * 3) / 2, b * 2 - 1, b * 5, -b - 1, -b * 3}) {
    const int64_t a = int64_t{1} << 36;
    EXPECT_EQ(KNT_Divide(a, d), ((a >> 8) * KNT_Inverse(d >> 8)) >> 15) << d;
  }
  for (int64_t d : {b - 1, -b}) EXPECT_EQ(KNT_Divide(1000, d), (1000 * KNT_Inverse(d)) >> 15) << d;
  // A product beyond 64 bits keeps its value.
  EXPECT_EQ(KNT_Divide(int64_t{1} << 40, 1), int64_t{1} << 55);
}

TEST(KntMath, SqrtIsTheRootOfAQuarter) {
  EXPECT_EQ(KNT_SQRT(0, 15), 1);
  EXPECT_EQ(KNT_SQRT(0, 16), 2);
  EXPECT_EQ(KNT_SQRT(1u << 30, 0), 0x7FFFFFFF);
  std::mt19937_64 rng(11);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t v = rng() >> (2 + rng() % 40);
    const uint64_t q = v / 4;
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(q)));
    while (r * r > q) --r;
    while ((r + 1) * (r + 1) <= q) ++r;
    ASSERT_EQ(static_cast<uint64_t>(KNT_SQRT(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v))), r) << v;
  }
}

TEST(KntMath, LengthIsEvenAndNeverLong) {
  // The squares are summed in 64 bits: a magnitude of 2^31 reaches the root's ceiling, and the
  // square of 2^63 wraps to 0. Odd negative offsets give the root of their own magnitude.
  const struct { int64_t dx, dy, want; } rows[] = {
      {3, 4, 4},   {300, 400, 500}, {1, 0, 0}, {5, 12, 12}, {-300, 400, 500}, {0, -5, 4}, {-5, 0, 4}, {-1, -1, 0},
      {int64_t{1} << 31, 0, int64_t{2} * 0x7FFFFFFF}, {INT64_MIN, 0, 0}, {0, INT64_MIN, 0}};
  for (const auto& r : rows) EXPECT_EQ(KNT_LENTH(r.dx, r.dy), r.want) << r.dx << "," << r.dy;
}

TEST(KntTables, LayoutAndFormulas) {
  const uint8_t map[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(nKntPtMap[i], map[i]);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(__knt_rcp_tab[i], (1 << 17) / (8 + i));
  EXPECT_EQ(inverseTable[0], 0);
  for (int n = 1; n < 1024; ++n) {
    if (n == 853 || n == 948) continue;
    EXPECT_EQ(inverseTable[n], static_cast<int64_t>(std::floor(262144.0 / n + 0.5))) << n;
  }
  EXPECT_EQ(inverseTable[853], 308);
  EXPECT_EQ(inverseTable[948], 276);
  EXPECT_EQ(inverseTable[1], 262144);
  EXPECT_EQ(inverseTable[1023], 256);
  EXPECT_EQ(weightTable[0], 7894647);
  EXPECT_EQ(weightTable[3], 2064375);
  EXPECT_EQ(weightTable[255], 0);
  for (int i = 1; i < 256; ++i) EXPECT_LT(weightTable[i], weightTable[i - 1]) << i;
}
