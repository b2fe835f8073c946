// Word-parallel twins against their portable kernels: random data, odd sizes and offsets,
// buffers ending at a page boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "norvale/dm31.h"
#include "common/page_buffer.h"

namespace {

using Access3 = void (*)(uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                         int32_t);

// Pairs a portable kernel with its twin behind one signature, so a single test body can drive
// both. The name labels failure messages and becomes the suffix of the generated test.
struct Access3Case {
  const char* name;
  Access3 portable, twin;
};

class Access3Twins : public ::testing::TestWithParam<Access3Case> {};

TEST_P(Access3Twins, TwinEqualsPortableBothDirections) {
  const auto& c = GetParam();
  std::mt19937 rng(3);
  // Widths go up in twos because YUYV and UYVY share one chroma pair between two pixels. Zero is
  // included, and small steps up to 40 give the twins many different leftovers after their last
  // whole word.
  for (int w = 0; w <= 40; w += 2) {
    for (int off = 0; off < 4; ++off) {
      // Both ip and yp are odd for an even w, so consecutive rows start at different alignments.
      // With w = 4 and off = 0, ip is 13 and the image rows begin at bytes 0, 13 and 26, which are
      // 0, 1 and 2 modulo 4.
      const int h = 3, ip = 2 * w + 5, yp = w + 3, cp = w / 2 + 1;
      for (int load = 0; load <= 1; ++load) {
        PageEndBuffer img1(off + ip * h), img2(off + ip * h);
        // Each of the three planes is given the luma size yp * h, although the chroma rows use the
        // smaller pitch cp. The used span is off + 3 * yp * h, so this allocation covers it for
        // every off.
        std::vector<uint8_t> planes1(3 * (off + yp * h)), planes2;
        img1.fill_random(rng);
        std::memcpy(img2.data(), img1.data(), img1.size());
        for (auto& b : planes1) b = static_cast<uint8_t>(rng());
        // Both runs must start from identical bytes, because the comparison below also covers the
        // gaps between rows and whichever side is only read in this direction.
        planes2 = planes1;
        auto run = [&](Access3 f, uint8_t* img, std::vector<uint8_t>& pl) {
          uint8_t* Y = pl.data() + off;
          uint8_t* U = Y + yp * h;
          uint8_t* V = U + yp * h;
          f(img + off, ip, Y, yp, U, cp, V, cp, w, h, load);
        };
        run(c.portable, img1.data(), planes1);
        run(c.twin, img2.data(), planes2);
        // Comparing whole buffers rather than just the w samples of a row makes a stray write into
        // the row padding fail as well.
        ASSERT_EQ(0, std::memcmp(img1.data(), img2.data(), img1.size())) << c.name << " w=" << w << " off=" << off;
        ASSERT_EQ(planes1, planes2) << c.name << " w=" << w << " off=" << off << " load=" << load;
      }
    }
  }
}

// Each layout runs as its own test, and the lambda turns the case name into the suffix, which
// Google Test requires to be unique and made of plain identifier characters.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Access3Twins,
    ::testing::Values(Access3Case{"YUYV", DM31AccessChannel_YC1YC2_C, DM31AccessChannel_YC1YC2_Arm},
                      Access3Case{"UYVY", DM31AccessChannel_C1YC2Y_C, DM31AccessChannel_C1YC2Y_Arm}),
    [](const auto& i) { return std::string(i.param.name); });

// Splits or joins two interleaved channels. Odd and even n are both tried, and the odd pitch 2n +
// 3 shifts the alignment from one row to the next. The second plane starts (n + 1) * h bytes after
// the first, inside the same vector.
TEST(PairPlaneTwin, EqualsPortableBothDirections) {
  std::mt19937 rng(5);
  for (int n = 0; n <= 21; ++n)
    for (int load = 0; load <= 1; ++load) {
      const int pp = 2 * n + 3, h = 2;
      PageEndBuffer a(pp * h), b(pp * h);
      a.fill_random(rng);
      std::memcpy(b.data(), a.data(), a.size());
      std::vector<uint8_t> p1(2 * (n + 1) * h);
      for (auto& v : p1) v = static_cast<uint8_t>(rng());
      auto p2 = p1;
      DM31AccessChannel_C1C2_C(a.data(), pp, p1.data(), n + 1, p1.data() + (n + 1) * h, n + 1, n, h, load);
      DM31AccessChannel_C1C2_Arm(b.data(), pp, p2.data(), n + 1, p2.data() + (n + 1) * h, n + 1, n, h, load);
      ASSERT_EQ(p1, p2) << n;
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size()));
    }
}

// Checks the general entry point with step 2 and offset 0 against the plain rule plane[k] =
// img[2k]. The pitch 2w + 2 is a multiple of 4 for odd w and 2 modulo 4 for even w, so rows with
// both alignments occur.
TEST(LumaWordPath, StepTwoWordPathEqualsGenericRule) {
  std::mt19937 rng(9);
  for (int w = 0; w <= 37; ++w) {
    const int ip = 2 * w + 2, h = 3, yp = w + 4;
    PageEndBuffer img(ip * h);
    img.fill_random(rng);
    // Sized for the widest case: w = 37 gives yp = 41, so three rows need 123 of the 192 bytes.
    // The contents start out indeterminate, so only samples the call has written may be read.
    alignas(4) uint8_t plane[64 * 3];
    // The final argument 1 selects the direction from image to plane. The width is rounded down to
    // even, 37 becoming 36, and the loop below uses the same bound.
    ASSERT_EQ(DM31AccessChannel(img.data(), ip, plane, yp, w & ~1, h, 2, 0, DM31_TYPE_U8, 1), 0);
    for (int r = 0; r < h; ++r)
      for (int k = 0; k < (w & ~1); ++k) ASSERT_EQ(plane[r * yp + k], img.data()[r * ip + 2 * k]) << w;
  }
  // An unsupported type code has to be reported through the return value.
  uint8_t dummy[8] = {};
  EXPECT_EQ(DM31AccessChannel(dummy, 8, dummy, 8, 2, 1, 1, 0, 0x40, 1), DM31_ERR_TYPE);
}

// The difference is formed in int before it is clamped, so nothing wraps: 255 - 0 = 255 becomes
// 127, and 0 - 255 becomes -128.
int8_t ref_sub(uint8_t a, uint8_t b) { return static_cast<int8_t>(std::clamp(int{a} - int{b}, -128, 127)); }
// The counterpart for unsigned output: 250 + 10 = 260 becomes 255, and 3 - 10 = -7 becomes 0.
uint8_t ref_add(uint8_t a, int8_t b) { return static_cast<uint8_t>(std::clamp(int{a} + int{b}, 0, 255)); }

// Runs three kernels in turn over the same buffers. The output d is reused, so each result must be
// checked before the next call overwrites it, while a and b have to keep their contents as inputs
// for the later steps.
TEST(ArithmeticTwins, SubtractAddAndScaleEqualTheRulesAtEveryAlignment) {
  std::mt19937 rng(11);
  for (int w = 0; w <= 19; ++w)
    for (int off = 0; off < 4; ++off) {
      // The pitch w + 3 moves successive rows to other alignments for most widths, on top of the
      // common start offset off.
      const int h = 2, p = w + 3;
      PageEndBuffer a(off + p * h), b(off + p * h), d(off + p * h);
      a.fill_random(rng), b.fill_random(rng);
      // push values to the extremes now and then so saturation is exercised
      for (size_t i = 0; i < a.size(); i += 3) a.data()[i] = (i & 4) ? 255 : 0;
      DM31ImgSubtract_U8_U8_I8_ARM(a.data() + off, p, b.data() + off, p, reinterpret_cast<int8_t*>(d.data() + off), p,
                                   w, h);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(static_cast<int8_t>(d.data()[off + r * p + x]),
                    ref_sub(a.data()[off + r * p + x], b.data()[off + r * p + x]));
      // The random bytes of b are reinterpreted as signed here, so the sum can pass both ends of
      // the 0 to 255 range.
      DM31ImgAdd_U8_I8_U8_ARM(a.data() + off, p, reinterpret_cast<int8_t*>(b.data() + off), p, d.data() + off, p, w, h);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(d.data()[off + r * p + x],
                    ref_add(a.data()[off + r * p + x], static_cast<int8_t>(b.data()[off + r * p + x])));
      // The factor is in 256ths. Values above 256 can saturate: 127 * 1000 + 128 = 127128, shifted
      // by 8 is 496, clamped to 127. Negative products round down: 127 * -50 + 128 = -6222 gives
      // -25. Factor 256 itself has its own check in the next test.
      for (int32_t f : {0, 1, 77, 128, 255, 300, -50, 1000}) {
        DM31ImgMultiConst_I8_ARM(reinterpret_cast<int8_t*>(a.data() + off), p,
                                 reinterpret_cast<int8_t*>(d.data() + off), p, w, h, f);
        for (int r = 0; r < h; ++r)
          for (int x = 0; x < w; ++x) {
            // The bytes of a are read as signed, so a stored 255 counts as -1.
            const int s = static_cast<int8_t>(a.data()[off + r * p + x]);
            ASSERT_EQ(static_cast<int8_t>(d.data()[off + r * p + x]), std::clamp((s * f + 128) >> 8, -128, 127));
          }
      }
    }
}

TEST(Arithmetic, SaturationExamplesAndTypeChecks) {
  uint8_t a[4] = {255, 0, 250, 3}, b[4] = {0, 255, 10, 0};
  int8_t d[4];
  int8_t nb[4] = {0, 0, 10, -10};
  uint8_t u[4];
  // Width 2 means only d[0] and d[1] are written, from 255 - 0 and 0 - 255. In these calls 0x10
  // goes with the uint8_t arrays and 0x110 with the int8_t ones.
  ASSERT_EQ(DM31ImgSubtract(a, 4, 0x10, b, 4, 0x10, d, 4, 0x110, 2, 1), 0);
  EXPECT_EQ(d[0], 127);
  EXPECT_EQ(d[1], -128);
  ASSERT_EQ(DM31ImgAdd(a, 4, 0x10, nb, 4, 0x110, u, 4, 0x10, 4, 1), 0);
  EXPECT_EQ(u[2], 255);
  EXPECT_EQ(u[3], 0);
  // The same data with the second operand declared as 0x110 is refused, so the type codes are
  // checked as a combination.
  EXPECT_EQ(DM31ImgSubtract(a, 4, 0x10, b, 4, 0x110, d, 4, 0x110, 2, 1), DM31_ERR_TYPE);
  // Pins the rounding at one half: (-1 * 128 + 128) >> 8 = 0, while (-3 * 128 + 128) >> 8 = -256
  // >> 8 = -1. Halves therefore go up, not away from zero.
  int8_t s[2] = {-1, -3}, o[2] = {9, 9};
  ASSERT_EQ(DM31ImgMulti(s, 2, 0x110, o, 2, 0x110, 2, 1, 128), 0);
  EXPECT_EQ(o[0], 0);
  EXPECT_EQ(o[1], -1);
  o[0] = 42;
  EXPECT_EQ(DM31ImgMulti(s, 2, 0x110, o, 2, 0x110, 2, 1, 256), 0);
  EXPECT_EQ(o[0], 42);  // factor 256 leaves a separate destination alone
  EXPECT_EQ(DM31ImgMulti(s, 2, 0x20, o, 2, 0x20, 2, 1, 100), DM31_ERR_TYPE);
}

// ---- pyramid kernels
using FineKernel = void (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t,
                            int32_t);
// The kernels share the parameters F, fp, x0, x1, y0, y1, K, kp, W, H: a fine image with its
// pitch, a half-open region in fine coordinates, then a coarse block of W by H samples with its
// pitch. The fine image spans up to 2W by 2H.
struct FineCase {
  const char* name;
  FineKernel portable, twin;
};
class FineTwins : public ::testing::TestWithParam<FineCase> {};

TEST_P(FineTwins, TwinEqualsPortableOnRandomRegions) {
  const auto& c = GetParam();
  std::mt19937 rng(17);
  for (int iter = 0; iter < 600; ++iter) {
    const int W = 1 + static_cast<int>(rng() % 20), H = 1 + static_cast<int>(rng() % 12);
    // Picks a region that is never empty and stays inside the fine image. With W = 3, x0 is 0 to 5
    // and x1 is x0 + 1 to 6.
    const int x0 = static_cast<int>(rng() % (2 * W)), y0 = static_cast<int>(rng() % (2 * H));
    const int x1 = x0 + 1 + static_cast<int>(rng() % (2 * W - x0)), y1 = y0 + 1 + static_cast<int>(rng() % (2 * H - y0));
    const int off = (iter % 5 == 0) ? 1 : 0;  // misaligned rows fall back to the portable kernel
    // The fine pitch is 2W rounded up to a multiple of 4, plus an optional 4, so W = 3 gives 8 or
    // 12. All rows then share the alignment of the first. The coarse pitch has no such rounding.
    const int fp = ((2 * W + 3) & ~3) + 4 * static_cast<int>(rng() % 2), kp = W + static_cast<int>(rng() % 3);
    PageEndBuffer K(kp * H);
    K.fill_random(rng);
    std::vector<uint8_t> f1(off + fp * 2 * H + 4);
    for (auto& v : f1) v = static_cast<uint8_t>(rng());
    // Analysis and synthesis read the fine image as well as write it, so both runs need the same
    // starting bytes. Samples outside the region must also come out equal.
    std::vector<uint8_t> f2 = f1;
    // align the fine pointers to 4 (vector storage is at least 8-aligned)
    c.portable(f1.data() + off, fp, x0, x1, y0, y1, K.data(), kp, W, H);
    c.twin(f2.data() + off, fp, x0, x1, y0, y1, K.data(), kp, W, H);
    ASSERT_EQ(f1, f2) << c.name << " W=" << W << " H=" << H << " region " << x0 << ".." << x1 << " x " << y0 << ".."
                      << y1;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FineTwins,
                         ::testing::Values(FineCase{"Expand", DM31ExpandBlock_U8_C, DM31ExpandBlock_U8_Arm},
                                           FineCase{"Analysis", DM31AnalysisBlock_U8_C, DM31AnalysisBlock_U8_Arm},
                                           FineCase{"Synthesis", DM31SynthesisBlock_U8_C, DM31SynthesisBlock_U8_Arm}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(ReduceTwin, EqualsPortableOnRandomRegions) {
  std::mt19937 rng(23);
  for (int iter = 0; iter < 600; ++iter) {
    const int sw = 1 + static_cast<int>(rng() % 45), sh = 1 + static_cast<int>(rng() % 20);
    // Coarse sizes round up, so 5 source columns give 3 coarse ones, centred on source columns 0,
    // 2 and 4.
    const int cw = (sw + 1) / 2, ch = (sh + 1) / 2;
    const int x0 = static_cast<int>(rng() % cw), y0 = static_cast<int>(rng() % ch);
    const int x1 = x0 + 1 + static_cast<int>(rng() % (cw - x0)), y1 = y0 + 1 + static_cast<int>(rng() % (ch - y0));
    const int sp = (sw + 3) & ~3, dp = (cw + 3) & ~3;
    PageEndBuffer src(sp * sh);  // sp*sh is a multiple of 4, so the start stays 4-aligned
    src.fill_random(rng);
    // Both destinations start at 7, so a sample written outside the region by only one kernel
    // shows up as a difference, unless it happens to be 7.
    std::vector<uint8_t> d1(dp * ch, 7), d2(dp * ch, 7);
    DM31ReduceBlock_U8_C(src.data(), sp, sw, sh, x0, x1, y0, y1, d1.data(), dp);
    DM31ReduceBlock_U8_Arm(src.data(), sp, sw, sh, x0, x1, y0, y1, d2.data(), dp);
    ASSERT_EQ(d1, d2) << sw << "x" << sh << " region " << x0 << ".." << x1 << " x " << y0 << ".." << y1;
  }
}

// The filter weighs neighbours 1, 2, 1 in each direction and divides by 16 with rounding. At a
// corner the mirrored neighbours double up, so every weight becomes 4 and the result is a rounded
// mean of four samples. For d[0]: (480 + 8) >> 4 = 30, the same as 122 / 4.
TEST(ReduceKernel, BorderSamplesAreTheReflectedSum) {
  const uint8_t S[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  uint8_t d[8] = {};
  DM31ReduceBlock_U8_C(S, 3, 3, 3, 0, 2, 0, 2, d, 4);
  EXPECT_EQ(d[0], (10 + 20 + 40 + 50 + 2) / 4);
  EXPECT_EQ(d[5], (90 + 80 + 60 + 50 + 2) / 4);  // (1,1) centred on S[2][2], mirrored
  const uint8_t R[4] = {0, 16, 32, 48};
  // Only coarse column 1 is requested, and it lands in d[1]: output positions are absolute, not
  // relative to the region. The value is (4 * 128 + 8) >> 4 = 32.
  DM31ReduceBlock_U8_C(R, 4, 4, 1, 1, 2, 0, 1, d, 4);
  EXPECT_EQ(d[1], (4 * (16 + 2 * 32 + 48) + 8) >> 4);  // columns 1, 2, 3 (one row: rows reflect onto it)
  // One column, through the dispatcher: columns reflect onto it, rows 1, 3 stand in past the ends.
  alignas(4) const uint8_t C[20] = {10, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0, 80, 0, 0, 0, 160, 0, 0, 0};
  alignas(4) uint8_t c[12] = {};
  // Five source rows give three coarse rows, stored 4 bytes apart. The results are 15, 45 and 120;
  // the first and last count their single inner neighbour twice.
  EXPECT_EQ(DM31ReduceBlock(nullptr, C, 4, 1, 5, 0, 1, 0, 3, c, 4, DM31_TYPE_U8), 0);
  EXPECT_EQ(c[0], (4 * (20 + 2 * 10 + 20) + 8) >> 4);
  EXPECT_EQ(c[4], (4 * (20 + 2 * 40 + 80) + 8) >> 4);
  EXPECT_EQ(c[8], (4 * (80 + 2 * 160 + 80) + 8) >> 4);
}

// With an all-zero coarse block the prediction is 0, so analysis stores 255 - 0 saturated to 127.
// Synthesis adds the prediction back in place and yields 127, not the original 255, so differences
// beyond the signed range are lost.
TEST(FineKernels, AnalysisSaturatesAndSynthesisRebuildsTheClampedValue) {
  uint8_t K[4] = {0, 0, 0, 0};
  alignas(4) uint8_t F[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  DM31AnalysisBlock_U8_C(F, 4, 0, 2, 0, 1, K, 2, 2, 2);
  EXPECT_EQ(static_cast<int8_t>(F[0]), 127);
  DM31SynthesisBlock_U8_C(F, 4, 0, 2, 0, 1, K, 2, 2, 2);
  EXPECT_EQ(F[0], 127);
  const uint8_t K2[4] = {1, 2, 2, 2};
  uint8_t G[16] = {};
  // Halving twice without rounding matters here: the pairs give 1 and 2, and their halved sum is
  // 1. A single rounded mean, (1 + 2 + 2 + 2 + 2) >> 2, would give 2 and store -2. G[5] is row 1,
  // column 1 at pitch 4.
  DM31AnalysisBlock_U8_C(G, 4, 1, 2, 1, 2, K2, 2, 2, 2);  // odd-odd: ((1+2)>>1 + (2+2)>>1) >> 1 = 1
  EXPECT_EQ(static_cast<int8_t>(G[5]), -1);
  uint8_t keep[4] = {9, 9, 9, 9};
  EXPECT_EQ(DM31ExpandBlock(keep, 4, 0, 2, 0, 1, K2, 2, 2, 2, 0x110), 0);
  EXPECT_EQ(keep[0], 9);  // non-U8 dispatch does nothing
}

// Coarse blocks of 2^30 samples on a side: twice that passes the 32-bit range, and the region
// bound taken from it must not wrap (the dispatchers emptied the region, the portable kernels ran
// off the row). The region stays clear of 2W and 2H, so a small block that also does not reach it
// gives the same samples, and so does every twin.
uint8_t g_mask[16];
TEST(FineKernels, CoarseBlocksOfTwoToTheThirtyKeepTheirRegion) {
  // Lambdas adapt entry points with extra arguments to the common signature. They must not capture
  // anything, or they would not convert to a function pointer; that is why the mask lives at
  // namespace scope.
  const struct {
    const char* name;
    FineKernel run;
  } kernels[] = {
      {"ExpandBlock", [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,
                         int32_t kp, int32_t W, int32_t H) { DM31ExpandBlock(F, fp, x0, x1, y0, y1, K, kp, W, H, 0x10); }},
      {"AnalysisBlock",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31AnalysisBlock(nullptr, F, fp, x0, x1, y0, y1, K, kp, W, H, 0x10); }},
      {"SynthesisBlock",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31SynthesisBlock(nullptr, F, fp, x0, x1, y0, y1, K, kp, W, H, 0x10); }},
      {"Expand_C", DM31ExpandBlock_U8_C},
      {"Expand_Arm", DM31ExpandBlock_U8_Arm},
      {"Analysis_C", DM31AnalysisBlock_U8_C},
      {"Analysis_Arm", DM31AnalysisBlock_U8_Arm},
      {"Synthesis_C", DM31SynthesisBlock_U8_C},
      {"Synthesis_Arm", DM31SynthesisBlock_U8_Arm},
      {"ExpandYBlock_YUYV",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31ExpandYBlock_YUYV(F, fp, x0, x1, y0, y1, K, kp, W, H, g_mask, 4, 8, 8); }},
      {"ExpandYBlock_UYVY_C",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31ExpandYBlock_UYVY_C(F, fp, x0, x1, y0, y1, K, kp, W, H, g_mask, 4, 8, 8); }},
      {"ExpandYBlock_Y1VY0U_ARM",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31ExpandYBlock_Y1VY0U_ARM(F, fp, x0, x1, y0, y1, K, kp, W, H, g_mask, 4, 8, 8); }},
      {"ExpandBlockByMask",
       [](uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, int32_t kp,
          int32_t W, int32_t H) { DM31ExpandBlockByMask(F, fp, x0, x1, y0, y1, K, kp, W, H, g_mask, 4, 8, 8); }},
  };
  // The small sizes keep the neighbours that the region needs. Fine column 15 lies between coarse
  // columns 7 and 8, so smallW is 9, and fine row 3 lies between rows 1 and 2, so smallH is 3.
  // Where a dimension is not huge, both runs use the same value and meet the same border.
  const struct {
    int32_t W, H, smallW, smallH;
  } sizes[] = {{0x40000000, 2, 9, 2}, {8, 0x40000000, 8, 3}, {0x40000000, 0x40000000, 9, 3}};
  constexpr int fp = 32, kp = 16;  // 16 fine columns, 4 rows; packed luma takes 32 bytes a row
  std::mt19937 rng(41);
  for (auto& m : g_mask) m = static_cast<uint8_t>(2 + rng() % 254);
  // Four coarse rows are enough even for the huge sizes, since the region reaches no further than
  // coarse row 2.
  std::vector<uint8_t> K(kp * 4);
  for (auto& v : K) v = static_cast<uint8_t>(rng());
  for (const auto& k : kernels)
    for (const auto& z : sizes) {
      std::vector<uint8_t> f(fp * 4);
      for (auto& v : f) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> e = f;
      k.run(e.data(), fp, 0, 16, 0, 4, K.data(), kp, z.smallW, z.smallH);
      // Guards the comparison below: if the small run wrote nothing, two untouched buffers would
      // match and a dropped region would go unnoticed.
      ASSERT_NE(e, f) << k.name;  // the region is written
      k.run(f.data(), fp, 0, 16, 0, 4, K.data(), kp, z.W, z.H);
      ASSERT_EQ(f, e) << k.name << " W=" << z.W << " H=" << z.H;
    }
}

// ---- non-local kernels
TEST(NeighbourKernels, EqualTheGenericDistanceAtTheNamedOffsets) {
  std::mt19937 rng(29);
  constexpr int p = 12;
  for (int iter = 0; iter < 200; ++iter) {
    uint8_t buf[12 * 12];
    // Alternates between full-range samples and values 0 to 7, so both large and very small sums
    // are covered.
    for (auto& v : buf) v = static_cast<uint8_t>(rng() % (iter % 2 ? 256 : 8));
    // The 8 by 8 block starts at row 2, column 2 of a 12 by 12 buffer. The margin of two on each
    // side keeps the one-sample shifts, and the B - 2 and B + 2 blocks below, inside the buffer.
    const uint8_t* B = buf + 2 * p + 2;
    auto sad = [&](int dy, int dx) {
      int64_t s = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) s += std::abs(int{B[r * p + c]} - int{B[(r + dy) * p + c + dx]});
      return s;
    };
    // The distance is the squared sum of absolute differences over 64, rounded down. A sum of 10
    // gives 100 >> 6 = 1; the largest sum, 64 * 255 = 16320, gives 4161600.
    auto dist = [&](int dy, int dx) { return (sad(dy, dx) * sad(dy, dx)) >> 6; };
    int64_t f, s;
    DM31DiffAbsSum_V8_U8_Arm(B, p, &f, &s);
    EXPECT_EQ(f, dist(-1, 0));
    EXPECT_EQ(s, dist(1, 0));
    DM31DiffAbsSum_H8_U8_Arm(B, p, &f, &s);
    EXPECT_EQ(f, dist(0, -1));
    EXPECT_EQ(s, dist(0, 1));
    // Unlike the vertical and horizontal kernels, the diagonal ones return the plain sum, neither
    // squared nor shifted, so a caller cannot compare the two kinds directly.
    DM31DiffAbsSum_DL8_U8_Arm(B, p, &f, &s);
    EXPECT_EQ(f, sad(-1, -1));
    EXPECT_EQ(s, sad(1, 1));
    DM31DiffAbsSum_DR8_U8_Arm(B, p, &f, &s);
    EXPECT_EQ(f, sad(-1, 1));
    EXPECT_EQ(s, sad(1, -1));
    EXPECT_EQ(DM31DiffAbsSum(reinterpret_cast<const int8_t*>(B), p, reinterpret_cast<const int8_t*>(B + p + 1), p,
                             DM31_TYPE_U8),
              static_cast<uint32_t>(dist(1, 1)));
    // Reading the same bytes as signed changes the distances: 127 and 128 differ by 1 unsigned but
    // by 255 as 127 and -128. The signed kernel is therefore held against its own portable
    // version.
    const auto* I = reinterpret_cast<const int8_t*>(B);
    EXPECT_EQ(DM31DiffAbsSum_B8_I8_Arm(I, p, I + p, p), DM31DiffAbsSum_I8_C(I, p, I + p, p));
    EXPECT_EQ(DM31DiffAbsSum_B8_U8_Arm(B - 2, p, B + 2, p), DM31DiffAbsSum_U8_C(B - 2, p, B + 2, p));
  }
}

TEST(NeighbourKernels, RampRowsGiveVerticalDistanceOnly) {
  uint8_t buf[10 * 10];
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) buf[r * 10 + c] = static_cast<uint8_t>(r);
  int64_t f, s;
  // The block starts at row 1, column 1, so its neighbours just fit the 10 by 10 buffer. Each of
  // the 64 samples differs by 1 from the row above or below, and 64 * 64 >> 6 = 64.
  DM31DiffAbsSum_V8_U8_Arm(buf + 11, 10, &f, &s);
  EXPECT_EQ(f, 64);
  EXPECT_EQ(s, 64);
  DM31DiffAbsSum_H8_U8_Arm(buf + 11, 10, &f, &s);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(DM31DiffAbsSum(reinterpret_cast<const int8_t*>(buf), 10, reinterpret_cast<const int8_t*>(buf), 10, 0x20), 0u);
}

TEST(Accumulation, WordKernelsEqualPlainLoopsAndOutputRules) {
  std::mt19937 rng(31);
  uint8_t s1[8 * 8], s2[8 * 8];
  for (auto& v : s1) v = static_cast<uint8_t>(rng());
  for (auto& v : s2) v = static_cast<uint8_t>(rng());
  uint16_t acc[64] = {}, ref[64] = {};
  // The kernels add to the accumulator, so it must be zeroed first and consecutive calls build up
  // one sum. The argument orders differ: here each weight follows its source and the pitch comes
  // after, whereas the one-weight form takes the pitch before the weight. The largest sum, 30 *
  // 255 = 7650, fits 16 bits.
  DM31TwoWeightSum_U8_U16(acc, s1, 16, s2, 9, 8, 8);
  DM31OneWeightSum_U8_U16(acc, s1, 8, 5, 8);
  for (int i = 0; i < 64; ++i) ref[i] = static_cast<uint16_t>(16 * s1[i] + 9 * s2[i] + 5 * s1[i]);
  EXPECT_EQ(0, std::memcmp(acc, ref, sizeof acc));
  uint16_t a4[16] = {}, r4[16] = {};
  // For 4 by 4 blocks the accumulator is packed at 4 entries a row, while the sources keep their
  // pitch of 8.
  DM31TwoWeightSum_U8_U16(a4, s1, 3, s2, 4, 8, 4);
  DM31OneWeightSum_U8_U16(a4, s1, 8, 2, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) r4[r * 4 + c] = static_cast<uint16_t>(5 * s1[r * 8 + c] + 4 * s2[r * 8 + c]);
  EXPECT_EQ(0, std::memcmp(a4, r4, sizeof a4));
  uint32_t a32[64] = {};
  DM31OneWeightSum_U8_U32(a32, s1, 8, 7, 8);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(a32[i], 7u * s1[i]);
  // U16 output vs U32 output: the reciprocal may make the mean one lower
  uint16_t a16[64];
  uint32_t b32[64];
  for (int i = 0; i < 64; ++i) a16[i] = static_cast<uint16_t>(25 * s1[i]), b32[i] = 25u * s1[i];
  uint8_t o16[64], o32[64];
  DM31ImgFromSum_U8_U16(s2, 8, 25, 0, 8, o16, 8, a16);
  DM31ImgFromSum_U8_U32(s2, 8, 25, 0, 8, o32, 8, b32);
  for (int i = 0; i < 64; ++i) ASSERT_LE(o32[i] - o16[i], 1) << i;
  uint8_t z[64];
  // With no accumulated weight the mean contributes 0 and only the source share remains: a sample
  // of 200 gives (200 * 128 + 128) >> 8 = 100.
  DM31ImgFromSum_U8_U32(s2, 8, 0, 128, 8, z, 8, b32);  // W = 0: m = 0
  EXPECT_EQ(z[0], (s2[0] * 128 + 128) >> 8);
  int8_t src[16] = {}, dst[16];
  int32_t accI[16];
  for (int i = 0; i < 16; ++i) accI[i] = -3;
  DM31ImgFromSum_I8_I32(src, 4, 4, 0, 4, dst, 4, accI);
  EXPECT_EQ(dst[0], 0);  // (-3 + 2) / 4 truncates to 0
  // The 16-bit accumulator form divides the same way: means of -7 / 4 and 9 / 4 kept whole (s 0),
  // samples kept whole at s 256, and at s 128 their midpoint, a half rounded up.
  int8_t src16[16], d16[16], d32[16];
  int16_t acc16[16];
  // Samples run from -128 to 127 in steps of 17, so the whole signed range is blended with one
  // negative and one positive mean.
  for (int i = 0; i < 16; ++i) src16[i] = static_cast<int8_t>(i * 17 - 128), acc16[i] = accI[i] = i % 2 ? 9 : -7;
  for (int32_t s : {0, 100, 128, 256}) {
    DM31ImgFromSum_I8_I16(src16, 4, 4, s, 4, d16, 4, acc16);
    DM31ImgFromSum_I8_I32(src16, 4, 4, s, 4, d32, 4, accI);
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(d16[i], d32[i]) << s << " at " << i;
      if (s == 0) {
        ASSERT_EQ(d16[i], i % 2 ? 2 : -1) << i;  // (9 + 2) / 4, (-7 + 2) / 4
      }
      if (s == 256) {
        ASSERT_EQ(d16[i], src16[i]) << i;
      }
      if (s == 128) {
        // Even positions hold an even sample and mean -1, odd ones an odd sample and mean 2, hence
        // the odd sums. At i = 0, (-128 - 1 + 1) >> 1 = -64.
        ASSERT_EQ(d16[i], (src16[i] + (i % 2 ? 2 : -1) + 1) >> 1) << i;  // every sum here is odd
      }
    }
  }
  // A missing source, destination or accumulator: nothing is written.
  std::memset(d16, 5, sizeof d16);
  // All four calls aim at d16, so one pass over it afterwards covers both accumulator widths.
  DM31ImgFromSum_I8_I16(nullptr, 4, 4, 0, 4, d16, 4, acc16);
  DM31ImgFromSum_I8_I16(src16, 4, 4, 0, 4, d16, 4, nullptr);
  DM31ImgFromSum_I8_I32(nullptr, 4, 4, 0, 4, d16, 4, accI);
  DM31ImgFromSum_I8_I32(src16, 4, 4, 0, 4, d16, 4, nullptr);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(d16[i], 5) << i;
}

// Checks the table at the edges of its steps, then its release, which resets the weight pointer to
// null; the weights must be read before that. The rest covers the blending expansion and the block
// statistics.
TEST(NlTable, WeightsAndExpandBlend) {
  DM31_NLTABLE t{};
  ASSERT_EQ(DM31CreateNLTable(nullptr, &t), 0);
  EXPECT_EQ(t.i32Count, 64);
  EXPECT_EQ(t.pu8Weight[0], 16);
  EXPECT_EQ(t.pu8Weight[30], 2);
  EXPECT_EQ(t.pu8Weight[37], 2);
  EXPECT_EQ(t.pu8Weight[38], 1);
  EXPECT_EQ(t.pu8Weight[55], 1);
  for (int i = 56; i < 64; ++i) EXPECT_EQ(t.pu8Weight[i], 0);
  DM31ReleaseNLTable(nullptr, &t);
  EXPECT_EQ(t.pu8Weight, nullptr);
  // An 8 by 8 output needs 5 by 5 coarse samples, because the last odd row and column interpolate
  // towards a fifth one. The values run 0, 10, 20 and so on, with 50 starting the second row.
  uint8_t c[25], d[64], e[64];
  for (int i = 0; i < 25; ++i) c[i] = static_cast<uint8_t>(i * 10);
  std::memset(d, 3, 64);
  // The last argument is the share of the old content in 256ths, so 256 leaves the destination as
  // it was.
  DM31Expand_88_U8_Arm(c, 5, d, 8, 256);
  for (auto v : d) ASSERT_EQ(v, 3);
  std::memset(e, 0xAA, 64);  // keep 0: the previous content must not show
  DM31Expand_88_U8_Arm(c, 5, e, 8, 0);
  EXPECT_EQ(e[0], 0);
  EXPECT_EQ(e[1], 5);
  EXPECT_EQ(e[8], 25);
  // The four neighbours are 0, 10, 50 and 60, and 2 * 5 stands for the upper pair. The result is
  // 122 >> 2 = 30.
  EXPECT_EQ(e[9], (50 + 60 + 2 * 5 + 2) >> 2);
  uint64_t sum, var;
  uint8_t flat[64];
  std::memset(flat, 9, 64);
  DM31GetMeanAndVar_B8_U8_Arm(flat, 8, &sum, &var);
  // The first output is the sum over the block, 64 * 9 = 576, not the mean, so callers have to
  // divide it themselves.
  EXPECT_EQ(sum, 576u);
  EXPECT_EQ(var, 0u);
}

}  // namespace
