// The matting library's numeric functions and their generated tables.
#include <gtest/gtest.h>

#include <cmath>

#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

constexpr float kDeg = kPi / 180.0f;

TEST(MattingMath, TablesHaveTheirLayoutAndTheDoublePrecisionSineEntry) {
  EXPECT_EQ(g_VMSKD_wSIN1024[0], 0);
  EXPECT_EQ(g_VMSKD_wSIN1024[120], 511);  // sin(pi/6) in double is just below 0.5
  EXPECT_EQ(g_VMSKD_wSIN1024[360], 1024);
  EXPECT_EQ(g_VMSKD_wCOS1024[0], 1024);
  EXPECT_EQ(g_VMSKD_wCOS1024[360], 0);
  for (int i = 1; i <= 360; ++i) {
    EXPECT_GE(g_VMSKD_wSIN1024[i], g_VMSKD_wSIN1024[i - 1]);
    EXPECT_LE(g_VMSKD_wCOS1024[i], g_VMSKD_wCOS1024[i - 1]);
  }
  EXPECT_DOUBLE_EQ(g_VMSKD_dLN4096[0], 0.0);
  EXPECT_DOUBLE_EQ(g_VMSKD_dLN4096[2048], 0.405465);
  EXPECT_DOUBLE_EQ(g_VMSKD_dLN4096[4096], 0.693147);
}

TEST(MattingMath, IntegerSquareRootIsTheFloorEverywhere) {
  EXPECT_EQ(LSQRT(0), 0u);
  EXPECT_EQ(LSQRT(15), 3u);
  EXPECT_EQ(LSQRT(16), 4u);
  EXPECT_EQ(LSQRT(4294967295u), 65535u);
  for (uint32_t k = 1; k < 65536; k += 7) {
    EXPECT_EQ(LSQRT(k * k), k);
    EXPECT_EQ(LSQRT(k * k - 1), k - 1);
  }
}

TEST(MattingMath, TrigonometryOnTheQuarterDegreeGrid) {
  EXPECT_EQ(FSIN(kPi / 2), 1.0f);
  EXPECT_EQ(FSIN(kPi), 0.0f);
  EXPECT_EQ(FSIN(-kPi / 6), -511.0f / 1024.0f);
  EXPECT_EQ(FCOS(kPi), -1.0f);
  EXPECT_GT(FCOS(90.5f * kDeg), 0.0f);
  EXPECT_NEAR(FACOS(0.709f), 44.75f * kDeg, 1e-6);
  EXPECT_NEAR(FATAN(1.0f), 45.0f * kDeg, 1e-6);
  EXPECT_NEAR(FACOS(0.0f), 89.75f * kDeg, 1e-6);
  EXPECT_NEAR(FATAN(-1.0f), -45.0f * kDeg, 1e-6);
}

// Beyond the cosine's range the arc cosine is the end of the range, however far the input lies.
TEST(MattingMath, ArcCosineOutsideTheRangeIsItsEnd) {
  for (const float x : {1.5f, 3.0e6f, 1.0e30f}) {
    EXPECT_EQ(FACOS(x), 0.0f) << x;
    EXPECT_EQ(FACOS(-x), kPi) << x;
  }
}

// Angles of any size end: the reduction to one turn is exact, so a float of 2e10 degrees is
// 200 degrees, and beyond a float's range the sine is 0. Ordinary angles keep the stepwise
// reduction's values, down to the -0 of a positive whole turn.
TEST(MattingMath, TrigonometryReducesAnglesOfAnySize) {
  struct Case {
    float degrees;  // exact in float, and what x * 180 / pi gives back for x below
    float sine;
    bool cosNegative;
  } cases[] = {{2e10f, -350.0f / 1024, true},  {-2e10f, 350.0f / 1024, true}, {0x1p31f, 806.0f / 1024, true},
               {0x1p40f, 282.0f / 1024, false}, {390.0f, 511.0f / 1024, false}, {-390.0f, -511.0f / 1024, false},
               {720.0f, -0.0f, false}};
  for (const Case& c : cases) {
    const float x = c.degrees * kDeg;
    ASSERT_EQ(x * 180.0f / kPi, c.degrees) << c.degrees;
    const float s = FSIN(x), co = FCOS(x);
    EXPECT_EQ(s, c.sine) << c.degrees;
    EXPECT_EQ(std::signbit(s), std::signbit(c.sine)) << c.degrees;
    EXPECT_EQ(co < 0, c.cosNegative) << c.degrees;
    EXPECT_NEAR(s * s + co * co, 1.0f, 1e-3f) << c.degrees;
  }
  for (float x : {1e30f, -1e30f, 3e38f, -3e38f}) {
    EXPECT_LE(std::fabs(FSIN(x)), 1.0f) << x;
    EXPECT_LE(std::fabs(FCOS(x)), 1.0f) << x;
  }
}

TEST(MattingMath, SeriesExponentialAndLogarithms) {
  EXPECT_FLOAT_EQ(FEXP(1.0f), 2.718279f);
  EXPECT_FLOAT_EQ(FEXP(2.0f), 7.389056f);
  EXPECT_FLOAT_EQ(FEXP(-1.0f), 0.3678819f);
  EXPECT_EQ(FLOG(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(FLOG(2.0f), 0.6931472f);
  EXPECT_FLOAT_EQ(FLOG(4.0f), 1.3862944f);
  EXPECT_FLOAT_EQ(FLOG(0.5f), -0.6931472f);
  EXPECT_EQ(FLOG(0.0f), 0.0f);
  EXPECT_EQ(LLOG(1), 0.0f);
  EXPECT_EQ(LLOG(2), 0.693147f);
  EXPECT_EQ(LLOG(4), static_cast<float>(std::fma(2.0, 0.693147, 0.0)));
  EXPECT_EQ(LLOG(3), static_cast<float>(0.693147 + 0.405465));
  EXPECT_NEAR(LLOG(1000000), std::log(1000000.0), 1e-3);
}

TEST(MattingMath, RandomAdvancesTheSeedThreeSteps) {
  uint32_t seed = 0;
  const uint32_t s1 = 12345u, s2 = s1 * 1103515245u + 12345u, s3 = s2 * 1103515245u + 12345u;
  const uint32_t v = RANDOM(&seed);
  EXPECT_EQ(seed, s3);
  EXPECT_EQ(v, ((s1 >> 16) & 0x7FFu) << 20 | ((s2 >> 16) & 0x3FFu) << 10 | ((s3 >> 16) & 0x3FFu));
  // From seed 1 the first step's 11 bits are 0x1C6, so the value fills all 31 bits.
  seed = 1;
  EXPECT_EQ(RANDOM(&seed), 0x1C69FB81u);
  EXPECT_EQ(seed, 0x2781E494u);
}

TEST(MattingColour, PureRedRoundTripsToTheCoresValue) {
  uint8_t bgr[3] = {0, 0, 255}, yuv[3], back[3];
  qfvideomskd_BGRIMG2YUV(bgr, 3, yuv, 3, 1, 1);
  EXPECT_EQ(yuv[0], 76);
  EXPECT_EQ(yuv[1], 85);
  EXPECT_EQ(yuv[2], 255);
  qfvideomskd_YUVIMG2BGR(yuv, 3, back, 3, 1, 1);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(back[2], 254);
}

// Away from powers of two the nine-term series carries the fraction. Where the reduced value
// is at most 1.5 it lies within 1e-4 of ln x (the series' own truncation at f = 1/2), and the
// 2^16 reduction step adds exactly 16 ln 2.
TEST(MattingMath, LogarithmSeriesBetweenPowersOfTwo) {
  for (const float x : {1.5f, 3.0f, 10.0f, 0.3f, 80000.0f, 196608.0f, 1.25e9f})
    EXPECT_NEAR(FLOG(x), std::log(static_cast<double>(x)), 1e-4) << x;
  EXPECT_NEAR(FLOG(196608.0f) - FLOG(3.0f), 16 * 0.69314718056, 1e-5);
}

}  // namespace
