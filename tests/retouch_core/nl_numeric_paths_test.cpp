// The non-local kernels without an engine caller against their rules and portable forms, the
// arc tangent, the 64-bit shift and the partition step of the median.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/dm31.h"

namespace {

// A buffer of 8x8 blocks at any byte offset, so the word kernels meet both alignments.
struct Blocks2 {
  alignas(16) uint8_t a[16 * 10 + 8], b[16 * 10 + 8];
};

void fill(SweepRandom& rnd, uint8_t* p, int n, int lo = 0, int hi = 255) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(rnd(lo, hi));
}

template <class T>
uint32_t quarter_sad(const T* a, int ap, const T* b, int bp, int qr, int qc) {
  uint32_t s = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) s += std::abs(int{a[(4 * qr + r) * ap + 4 * qc + c]} - int{b[(4 * qr + r) * bp + 4 * qc + c]});
  return s;
}

template <class T>
uint32_t qtr_ref(const T* a, int ap, const T* b, int bp) {
  const uint32_t q[4] = {quarter_sad(a, ap, b, bp, 0, 0), quarter_sad(a, ap, b, bp, 0, 1),
                         quarter_sad(a, ap, b, bp, 1, 0), quarter_sad(a, ap, b, bp, 1, 1)};
  const uint32_t mn = *std::min_element(q, q + 4), mx = *std::max_element(q, q + 4);
  if (mx > 32 * mn) return 0x7FFFFFFFu;
  const uint32_t t = q[0] + q[1] + q[2] + q[3];
  const float r = static_cast<float>((t * t) >> 6) * static_cast<float>(mx + 1) / static_cast<float>(2 * (mn + 1));
  return static_cast<uint32_t>(r);
}

// Quarter distance and the full distance: word kernels equal the portable forms at every
// alignment; a block that matches in one corner only gets the largest value.
TEST(NlDistances, QuarterAndFullDistanceTwinsAtEveryAlignment) {
  SweepRandom rnd(41);
  for (int round = 0; round < 400; ++round) {
    Blocks2 buf;
    fill(rnd, buf.a, sizeof buf.a);
    fill(rnd, buf.b, sizeof buf.b);
    if (round % 3 == 0) {  // near-identical blocks keep every quarter within the ratio
      for (size_t i = 0; i < sizeof buf.a; ++i) buf.b[i] = static_cast<uint8_t>(buf.a[i] + rnd(-2, 2));
    }
    const int oa = rnd(0, 7), ob = rnd(0, 7), ap = rnd(8, 16), bp = rnd(8, 16);
    const uint8_t* a = buf.a + oa;
    const uint8_t* b = buf.b + ob;
    const auto* ai = reinterpret_cast<const int8_t*>(a);
    const auto* bi = reinterpret_cast<const int8_t*>(b);
    ASSERT_EQ(DM31QtrDiffAbsSum_B8_U8_Arm(a, ap, b, bp), qtr_ref(a, ap, b, bp));
    ASSERT_EQ(DM31QtrDiffAbsSum_B8_I8_Arm(ai, ap, bi, bp), qtr_ref(ai, ap, bi, bp));
    ASSERT_EQ(DM31QtrDiffAbsSum_B8(ai, ap, bi, bp, DM31_TYPE_U8), qtr_ref(a, ap, b, bp));
    ASSERT_EQ(DM31QtrDiffAbsSum_B8(ai, ap, bi, bp, DM31_TYPE_I8), qtr_ref(ai, ap, bi, bp));
    ASSERT_EQ(DM31QtrDiffAbsSum_B8(ai, ap, bi, bp, DM31_TYPE_U16), 0u);
    ASSERT_EQ(DM31DiffAbsSum_B8_U8_Arm(a, ap, b, bp), DM31DiffAbsSum_U8_C(a, ap, b, bp));
    ASSERT_EQ(DM31DiffAbsSum_B8_I8_Arm(ai, ap, bi, bp), DM31DiffAbsSum_I8_C(ai, ap, bi, bp));
  }
  // one quarter matches exactly, the others do not
  Blocks2 buf;
  std::memset(buf.a, 10, sizeof buf.a);
  std::memset(buf.b, 10, sizeof buf.b);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (r >= 4 || c >= 4) buf.b[r * 8 + c] = 20;
  EXPECT_EQ(DM31QtrDiffAbsSum_B8_U8_Arm(buf.a, 8, buf.b, 8), 0x7FFFFFFFu);
  EXPECT_EQ(DM31QtrDiffAbsSum_B8_U8_Arm(buf.a, 8, buf.a, 8), 0u);
}

// Shrinkage towards b: a + (((b - a) k + 65536) >> 17), k = (n << 17) / d, k = 0 for d = 0.
TEST(NlOutputs, MmseBlendsTowardTheSecondBlock) {
  SweepRandom rnd(42);
  for (int round = 0; round < 200; ++round) {
    uint8_t a[8 * 11], b[8 * 11], d8[8 * 12];
    fill(rnd, a, sizeof a);
    fill(rnd, b, sizeof b);
    fill(rnd, d8, sizeof d8);
    const uint32_t d = static_cast<uint32_t>(rnd(0, 5000)), n = d ? static_cast<uint32_t>(rnd(0, static_cast<int>(d))) : 7;
    const int64_t k = d ? (int64_t{n} << 17) / d : 0;
    uint8_t e8[8 * 12];
    int8_t ei[8 * 12];
    std::memcpy(e8, d8, sizeof e8);
    std::memcpy(ei, d8, sizeof ei);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int64_t au = a[r * 11 + c], bu = b[r * 11 + c];
        e8[r * 12 + c] = static_cast<uint8_t>(au + (((bu - au) * k + 65536) >> 17));
        const int64_t as = static_cast<int8_t>(a[r * 11 + c]), bs = static_cast<int8_t>(b[r * 11 + c]);
        ei[r * 12 + c] = static_cast<int8_t>(as + (((bs - as) * k + 65536) >> 17));
      }
    uint8_t o8[8 * 12];
    int8_t oi[8 * 12];
    std::memcpy(o8, d8, sizeof o8);
    std::memcpy(oi, d8, sizeof oi);
    DM31MMSE_B8_U8_Arm(a, 11, b, 11, o8, 12, d, n);
    DM31MMSE_B8_I8_Arm(reinterpret_cast<int8_t*>(a), 11, reinterpret_cast<int8_t*>(b), 11, oi, 12, d, n);
    ASSERT_EQ(0, std::memcmp(o8, e8, sizeof o8)) << "d=" << d << " n=" << n;
    ASSERT_EQ(0, std::memcmp(oi, ei, sizeof oi)) << "d=" << d << " n=" << n;
  }
}

// The signed word kernels equal plain loops; the offset 16-bit form with its reciprocal output
// stays within one of the dividing 32-bit output.
TEST(NlAccumulation, SignedWordKernelsAndTheOffsetForm) {
  SweepRandom rnd(43);
  for (int round = 0; round < 100; ++round) {
    const int cands = rnd(1, 16), pitch = rnd(8, 13), s = rnd(0, 256);
    std::vector<int8_t> src(pitch * 8);
    uint16_t acc16[64] = {};
    uint32_t acc32[64] = {}, plain32[64] = {};
    int W = 0;
    for (int k = 0; k < cands; ++k) {
      std::vector<int8_t> cand(pitch * 8);
      for (auto& v : cand) v = static_cast<int8_t>(rnd(-128, 127));
      const uint32_t w = static_cast<uint32_t>(rnd(0, 16));
      DM31OneWeightSum_B8_I8_Arm_16(acc16, cand.data(), pitch, w);
      DM31OneWeightSum_B8_I8_Arm_32(acc32, cand.data(), pitch, w);
      DM31OneWeightSum_I8_I32(plain32, cand.data(), static_cast<uint32_t>(pitch), w, 8);
      W += static_cast<int>(w);
    }
    ASSERT_EQ(0, std::memcmp(acc32, plain32, sizeof acc32));
    for (int i = 0; i < 64; ++i)
      ASSERT_EQ(acc16[i], static_cast<uint16_t>(static_cast<int32_t>(acc32[i]) + 128 * W)) << i;
    for (auto& v : src) v = static_cast<int8_t>(rnd(-128, 127));
    int8_t outOff[8 * 9], outDiv[8 * 9];
    DM31ImgFromSum_B8_I8_I16_Arm(src.data(), pitch, W, s, outOff, 9, acc16);
    DM31ImgFromSum_I8_I32(src.data(), pitch, W, s, 8, outDiv, 9, reinterpret_cast<const int32_t*>(acc32));
    const int64_t rcp = W ? 65535 / W : 0;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        const int64_t m = ((int64_t{acc16[r * 8 + c]} + (W >> 1) - 128 * int64_t{W}) * rcp) >> 16;
        const int64_t o = std::clamp<int64_t>(((src[r * pitch + c] - m) * s + 256 * m + 128) >> 8, -128, 127);
        ASSERT_EQ(outOff[r * 9 + c], o) << "W=" << W;
        ASSERT_LE(std::abs(outOff[r * 9 + c] - outDiv[r * 9 + c]), 1) << "W=" << W;
      }
  }
}

// Counters are added modulo their width whatever the weight: a weight far beyond the table's
// 16 wraps the counter instead of overflowing the arithmetic.
TEST(NlAccumulation, LargeWeightsWrapTheCounters) {
  SweepRandom rnd(47);
  for (uint32_t w : {0x01000000u, 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu}) {
    int8_t s[8 * 8];
    uint8_t u[8 * 8];
    for (int i = 0; i < 64; ++i) s[i] = static_cast<int8_t>(rnd(-128, 127)), u[i] = static_cast<uint8_t>(rnd(0, 255));
    s[0] = -128, u[0] = 255;
    uint32_t a32[64], b32[64], e32[64];
    uint16_t a16[64], t16[16], e16[64], et16[16];
    for (int i = 0; i < 64; ++i) a32[i] = b32[i] = static_cast<uint32_t>(rnd(0, 0x3FFFFFFF)) * 3u, a16[i] = static_cast<uint16_t>(rnd(0, 65535));
    for (int i = 0; i < 16; ++i) t16[i] = static_cast<uint16_t>(rnd(0, 65535));
    for (int i = 0; i < 64; ++i) {
      e32[i] = static_cast<uint32_t>(a32[i] + uint64_t{w} * static_cast<uint64_t>(int64_t{s[i]}));
      e16[i] = static_cast<uint16_t>(a16[i] + uint64_t{w} * static_cast<uint64_t>(int64_t{s[i]}));
    }
    const int32_t w1 = static_cast<int32_t>(w), w2 = -static_cast<int32_t>(w >> 1);
    for (int i = 0; i < 16; ++i)
      et16[i] = static_cast<uint16_t>(t16[i] + int64_t{w1} * u[(i / 4) * 8 + i % 4] + int64_t{w2} * u[(i / 4) * 8 + i % 4 + 1]);
    DM31OneWeightSum_I8_I32(a32, s, 8, w, 8);
    DM31OneWeightSum_B8_I8_Arm_32(b32, s, 8, w);
    DM31OneWeightSum_I8_I16(a16, s, 8, w, 8);
    DM31TwoWeightSum_U8_U16(t16, u, w1, u + 1, w2, 8, 4);
    ASSERT_EQ(0, std::memcmp(a32, e32, sizeof e32)) << std::hex << w;
    ASSERT_EQ(0, std::memcmp(b32, e32, sizeof e32)) << std::hex << w;
    ASSERT_EQ(0, std::memcmp(a16, e16, sizeof e16)) << std::hex << w;
    ASSERT_EQ(0, std::memcmp(t16, et16, sizeof et16)) << std::hex << w;
  }
}

// The 4x4 U16 output equals the rule m = ((W >> 1) + acc) x (65535 / W) >> 16; the block copy
// moves width / 4 words per row and nothing more.
TEST(NlOutputs, FourByFourOutputAndWordBlockCopy) {
  SweepRandom rnd(44);
  for (int round = 0; round < 100; ++round) {
    const int W = rnd(0, 256), s = rnd(0, 256);
    uint8_t src[4 * 6], dst[4 * 7], viaN[4 * 7];
    uint16_t acc[16];
    fill(rnd, src, sizeof src);
    for (auto& v : acc) v = static_cast<uint16_t>(W ? rnd(0, 255 * W) : rnd(0, 65535));
    fill(rnd, dst, sizeof dst);
    std::memcpy(viaN, dst, sizeof viaN);
    uint8_t e[4 * 7];
    std::memcpy(e, dst, sizeof e);
    const uint32_t rcp = W ? 65535u / W : 0;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        const int m = static_cast<int>(((uint32_t(W) >> 1) + acc[r * 4 + c]) * rcp >> 16);
        e[r * 7 + c] = static_cast<uint8_t>(((src[r * 6 + c] - m) * s + (m << 8) + 128) >> 8);
      }
    DM31ImgFromSum_B4_U8_U16_Arm(src, 6, W, s, dst, 7, acc);
    DM31ImgFromSum_U8_U16(src, 6, W, s, 4, viaN, 7, acc);
    ASSERT_EQ(0, std::memcmp(dst, e, sizeof e)) << "W=" << W;
    ASSERT_EQ(0, std::memcmp(viaN, e, sizeof e)) << "W=" << W;
  }
  // a strength far beyond 256 keeps the rule's arithmetic, saturated
  for (int s : {1 << 20, 1 << 30, -(1 << 30)}) {
    uint8_t src[16], dst[16];
    uint16_t acc[16];
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(16 * i), acc[i] = static_cast<uint16_t>(1000 * i);
    DM31ImgFromSum_B4_U8_U16_Arm(src, 4, 8, s, dst, 4, acc);
    for (int i = 0; i < 16; ++i) {
      const int64_t m = ((8u >> 1) + acc[i]) * (65535u / 8) >> 16;
      ASSERT_EQ(dst[i], std::clamp<int64_t>(((src[i] - m) * s + (m << 8) + 128) >> 8, 0, 255)) << s << " " << i;
    }
  }
  for (int width = -9; width <= 13; ++width) {
    uint8_t s[3 * 16], d[3 * 17];
    fill(rnd, s, sizeof s);
    std::memset(d, 0xEE, sizeof d);
    DM31CpyBlk_U8_to_U8_Arm(d, 17, s, 16, width, 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 17; ++c) ASSERT_EQ(d[r * 17 + c], c < (width / 4) * 4 ? s[r * 16 + c] : 0xEE) << width;
  }
}

// Shares outside 0..256 push a sample beyond both the mean and itself: the 16-bit output and
// the 8x8 expand-and-blend saturate like every other output of the filter (the expand reads its
// 32-bit share as two's complement).
TEST(NlOutputs, SharesOutsideTheRangeSaturate) {
  const int64_t shares[] = {0, 1, 128, 256, 257, 300, 512, 1 << 16, 1 << 30, INT32_MAX, -1, -256, -(1 << 30), INT32_MIN};
  SweepRandom rnd(71);
  auto sat = [](int64_t o, int64_t t, int64_t k) { return std::clamp<int64_t>(((o - t) * k + (t << 8) + 128) >> 8, 0, 255); };
  for (const int64_t share : shares) {
    const int32_t s = static_cast<int32_t>(share);
    for (const int n : {8, 4}) {
      const int W = rnd(1, 256);
      uint8_t src[8 * 9], dst[8 * 10];
      uint16_t acc[64];
      fill(rnd, src, sizeof src);
      fill(rnd, dst, sizeof dst);
      for (auto& v : acc) v = static_cast<uint16_t>(rnd(0, 255 * W));
      const uint32_t rcp = 65535u / W;
      uint8_t e[8 * 10];
      std::memcpy(e, dst, sizeof e);
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
          const int m = static_cast<int>(((uint32_t(W) >> 1) + acc[r * n + c]) * rcp >> 16);
          e[r * 10 + c] = static_cast<uint8_t>(sat(src[r * 9 + c], m, s));
        }
      DM31ImgFromSum_U8_U16(src, 9, W, s, n, dst, 10, acc);
      ASSERT_EQ(0, std::memcmp(dst, e, sizeof e)) << "share " << share << " n " << n;
    }
    uint8_t coarse[5 * 6], dst[8 * 9];
    fill(rnd, coarse, sizeof coarse);
    fill(rnd, dst, sizeof dst);
    uint8_t e[8 * 9];
    std::memcpy(e, dst, sizeof e);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int a = coarse[y * 6 + x], b = coarse[y * 6 + x + 1], c = coarse[(y + 1) * 6 + x],
                  d = coarse[(y + 1) * 6 + x + 1], top = (a + b + 1) >> 1;
        const int t[4] = {a, top, (a + c + 1) >> 1, (c + d + 2 * top + 2) >> 2};
        for (int q = 0; q < 4; ++q) {
          uint8_t& o = e[(2 * y + (q >> 1)) * 9 + 2 * x + (q & 1)];
          o = static_cast<uint8_t>(sat(o, t[q], s));
        }
      }
    DM31Expand_88_U8_Arm(coarse, 6, dst, 9, static_cast<uint32_t>(s));
    ASSERT_EQ(0, std::memcmp(dst, e, sizeof e)) << "expand, share " << share;
  }
}

// Arc tangent on the quarter-degree grid: odd, non-decreasing, within the grid's reach of
// atan, and finite for every finite input (the squared input may pass the float range).
TEST(MathFunctions, ArcTangentOnTheQuarterDegreeGrid) {
  const double quarter = 3.1415927 / 720.0;
  float prev = -10;
  for (int k = -4000; k <= 4000; ++k) {
    const float x = std::sinh(k / 400.0f) * 3;  // dense near 0, reaching about 3e4
    const float t = DM31FATAN(x);
    ASSERT_TRUE(std::isfinite(t)) << x;
    ASSERT_EQ(DM31FATAN(-x), -t) << x;
    ASSERT_GE(t, prev) << x;
    prev = t;
    const double steps = std::fabs(t) / quarter;
    ASSERT_NEAR(steps, std::round(steps), 1e-3) << x;  // a whole number of quarter degrees
    // the table resolves 1/1024 in cosine (coarse in angle near 0 degrees), a quarter degree
    // in angle near 90
    const double exact = std::atan(x);
    ASSERT_TRUE(std::fabs(t - exact) <= quarter || std::fabs(std::cos(t) - std::cos(exact)) <= 2.0 / 1024) << x;
  }
  EXPECT_EQ(DM31FATAN(0), 0);
  EXPECT_FLOAT_EQ(DM31FATAN(1), 45 * 3.1415927f / 180);
  const float top = DM31FATAN(1e10f);
  EXPECT_FLOAT_EQ(top, 89.75f * 3.1415927f / 180);
  for (float big : {1e19f, 2e19f, 1e30f, 3.4e38f}) {
    EXPECT_EQ(DM31FATAN(big), top) << big;
    EXPECT_EQ(DM31FATAN(-big), -top) << big;
  }
}

// A negative base takes the integer part of the exponent as a count of factors; huge counts end
// at once with the right sign instead of running for ever (or overflowing the conversion).
TEST(MathFunctions, NegativeBaseWithLargeExponents) {
  EXPECT_EQ(DM31FPOW(-2, 3), -8);
  EXPECT_EQ(DM31FPOW(-2, 2.9f), 4);
  EXPECT_EQ(DM31FPOW(-2, -2), 0.25f);
  EXPECT_EQ(DM31FPOW(-1.5f, 5), -1.5f * -1.5f * -1.5f * -1.5f * -1.5f);
  EXPECT_EQ(DM31FPOW(-1, 7), -1);
  EXPECT_EQ(DM31FPOW(-1, 1e30f), 1);
  EXPECT_EQ(DM31FPOW(-1, 16777217.0f), 1);  // that float is 2^24, even
  EXPECT_EQ(DM31FPOW(-1, 16777215.0f), -1);
  EXPECT_EQ(DM31FPOW(-2, 1e30f), HUGE_VALF);
  EXPECT_EQ(DM31FPOW(-2, 1001), -HUGE_VALF);
  EXPECT_EQ(DM31FPOW(-2, 1000), HUGE_VALF);
  EXPECT_EQ(DM31FPOW(-0.5f, 1e30f), 0);
  EXPECT_EQ(DM31FPOW(-0.99999994f, 1e30f), 0);  // the product alone would stall above 0
  EXPECT_EQ(DM31FPOW(-2, -1e30f), 0);
  EXPECT_EQ(DM31FPOW(-3, -4), (1 / -3.0f) * (1 / -3.0f) * (1 / -3.0f) * (1 / -3.0f));
}

// The 64-bit right shift is the logical shift of the 64-bit pattern; its result is the new
// low half. Counts outside 1..31 leave the output alone.
TEST(BigNum, ShiftRightIsTheLogicalShiftOfThePattern) {
  SweepRandom rnd(45);
  for (int round = 0; round < 2000; ++round) {
    const uint64_t v = (uint64_t(uint32_t(rnd(0, 0xFFFF))) << 48) ^ (uint64_t(uint32_t(rnd(0, 0xFFFFFF))) << 24) ^
                       uint64_t(uint32_t(rnd(0, 0xFFFFFF)));
    const int n = rnd(1, 31);
    const DM31_BIGNUM in{static_cast<uint32_t>(v), static_cast<int32_t>(static_cast<uint32_t>(v >> 32))};
    DM31_BIGNUM out{};
    const uint64_t e = v >> n;
    ASSERT_EQ(DM31BigNum_Shr(&in, n, &out), static_cast<uint32_t>(e));
    ASSERT_EQ(out.u32Low, static_cast<uint32_t>(e));
    ASSERT_EQ(static_cast<uint32_t>(out.i32High), static_cast<uint32_t>(e >> 32)) << std::hex << v << " >> " << n;
  }
  const DM31_BIGNUM in{5, -1};
  for (int n : {0, 32, -3}) {
    DM31_BIGNUM out{77, 78};
    EXPECT_EQ(DM31BigNum_Shr(&in, n, &out), 5u);
    EXPECT_EQ(out.u32Low, 77u);
    EXPECT_EQ(out.i32High, 78);
  }
}

// The partition step leaves the pivot at its rank within [lo, hi], smaller elements before it,
// the others after, and everything outside the range untouched.
template <class T>
void check_partition(SweepRandom& rnd, int32_t (*part)(T*, int32_t, int32_t), int maxValue) {
  for (int round = 0; round < 300; ++round) {
    const int n = rnd(1, 40), lo = rnd(0, n - 1), hi = rnd(lo, n - 1);
    std::vector<T> a(n);
    for (auto& v : a) v = static_cast<T>(rnd(0, maxValue));
    const auto before = a;
    const T pivot = a[hi];
    const int p = part(a.data(), lo, hi);
    ASSERT_GE(p, lo);
    ASSERT_LE(p, hi);
    ASSERT_EQ(a[p], pivot);
    for (int i = lo; i < p; ++i) ASSERT_LT(a[i], pivot);
    for (int i = p + 1; i <= hi; ++i) ASSERT_GE(a[i], pivot);
    for (int i = 0; i < n; ++i)
      if (i < lo || i > hi) {
        ASSERT_EQ(a[i], before[i]);
      }
    auto s1 = std::vector<T>(before.begin() + lo, before.begin() + hi + 1);
    auto s2 = std::vector<T>(a.begin() + lo, a.begin() + hi + 1);
    std::sort(s1.begin(), s1.end());
    std::sort(s2.begin(), s2.end());
    ASSERT_EQ(s1, s2);
  }
}

TEST(Median, PartitionStepPlacesThePivotAtItsRank) {
  SweepRandom rnd(46);
  check_partition<uint8_t>(rnd, DM31PartitionU8, 6);  // many equal values
  check_partition<uint8_t>(rnd, DM31PartitionU8, 255);
  check_partition<uint16_t>(rnd, DM31PartitionU16, 3);
  check_partition<uint16_t>(rnd, DM31PartitionU16, 65535);
}

}  // namespace
