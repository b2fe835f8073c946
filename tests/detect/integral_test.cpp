// Integral images and block-mean levels against brute force; the square-root tables and roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "detect/integral.h"
#include "detect/qf_math.h"

namespace {

std::vector<uint8_t> RandomImage(int h, int stride, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> img(static_cast<size_t>(stride) * h);
  for (auto& v : img) v = static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
  return img;
}

uint64_t BruteSum(const std::vector<uint8_t>& img, int stride, int x1, int y1, bool square, bool half) {
  uint64_t s = 0;
  for (int y = 0; y < y1; ++y)
    for (int x = 0; x < x1; ++x) {
      uint64_t v = img[static_cast<size_t>(y) * stride + x];
      if (half) v >>= 1;
      s += square ? v * v : v;
    }
  return s;
}

TEST(QfMath, TablesAreTheGeneratedFormulas) {
  for (int i = 0; i < 256; ++i) {
    const int r = qfSquareRootTable[i];
    EXPECT_LE(r * r, 256 * i);
    EXPECT_GT((r + 1) * (r + 1), 256 * i);
    EXPECT_EQ(fpqf_qf8x32fSqrTab[i], i * i);
  }
  for (int i = 256; i < 292; ++i) EXPECT_EQ(qfSquareRootTable[i], 0);
  EXPECT_EQ(qfSquareRootTable[2], 22);
  EXPECT_EQ(qfSquareRootTable[3], 27);
}

// The table root class by class: below 2^8 the entry >> 4, in [2^(2k + 6), 2^(2k + 8)) the entry
// at x >> 2k scaled by 2^(k - 4), from 2^30 on the entry at x >> 24 << 8.
TEST(QfMath, TableRootFollowsItsRangeClasses) {
  auto byClass = [](int64_t x) -> uint32_t {
    if (x < 256) return static_cast<uint32_t>(qfSquareRootTable[x] >> 4);
    for (int k = 1; k <= 11; ++k)
      if (x < (int64_t{1} << (2 * k + 8))) {
        const uint32_t t = static_cast<uint32_t>(qfSquareRootTable[x >> (2 * k)]);
        return k < 4 ? t >> (4 - k) : t << (k - 4);
      }
    return static_cast<uint32_t>(qfSquareRootTable[x >> 24]) << 8;
  };
  for (int64_t x = 0; x < (1 << 17); ++x) ASSERT_EQ(qfISqrt32(static_cast<int32_t>(x)), byClass(x)) << x;
  for (int b = 8; b <= 31; ++b)
    for (int64_t d = -2; d <= 2; ++d) {
      const int64_t x = (int64_t{1} << b) + d;
      if (x <= INT32_MAX) {
        ASSERT_EQ(qfISqrt32(static_cast<int32_t>(x)), byClass(x)) << x;
      }
    }
  for (int64_t x = 1 << 17; x <= INT32_MAX; x += 1009) ASSERT_EQ(qfISqrt32(static_cast<int32_t>(x)), byClass(x)) << x;
}

TEST(QfMath, RootsMatchTheirDefinitions) {
  struct Case {
    int32_t x;
    uint32_t root;
  } cases[] = {{1000, 31}, {100000, 314}, {255, 15}, {256, 16}, {-5, 0xFFFFFFFFu}, {0, 0}, {0x7FFFFFFF, 46080}};
  for (const Case& c : cases) EXPECT_EQ(qfISqrt32(c.x), c.root) << c.x;
  EXPECT_EQ(qfISqrt64(uint64_t{1} << 40), 1u << 20);
  EXPECT_EQ(qfISqrt64(~uint64_t{0}), 0xFFFFFFFFu);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t x = rng() >> (rng() % 40 + 24);
    const uint64_t r = qfISqrt64(x);
    EXPECT_LE(r * r, x);
    EXPECT_GT((r + 1) * (r + 1), x);
  }
  EXPECT_EQ(qfInverseDeviation(0), 0u);
  EXPECT_EQ(qfInverseDeviation(-3), 0u);
  EXPECT_EQ(qfInverseDeviation(1000), (1u << 28) / 31);
  EXPECT_EQ(qfInverseDeviation(int64_t{1} << 40), (1u << 28) >> 20);
}

// The inverse deviation below 2^31 depends only on the root's class and table index: checked
// against 2^28 / qfISqrt32 at both ends of every such cell, and through every value below 2^17.
TEST(QfMath, InverseDeviationIsTheQuotientOfTheTableRoot) {
  auto byRoot = [](int64_t v) -> uint32_t {
    const uint32_t r = qfISqrt32(static_cast<int32_t>(v));
    return r == 0 ? 0u : (1u << 28) / r;
  };
  for (int64_t v = 1; v < (1 << 17); ++v) ASSERT_EQ(qfInverseDeviation(v), byRoot(v)) << v;
  for (int k = 1; k <= 12; ++k)
    for (int64_t i = 0; i < 256; ++i)
      for (const int64_t v : {i << (2 * k), ((i + 1) << (2 * k)) - 1})
        if (v >= 1 && v <= INT32_MAX) {
          ASSERT_EQ(qfInverseDeviation(v), byRoot(v)) << v;
        }
  EXPECT_EQ(qfInverseDeviation(INT32_MAX), byRoot(INT32_MAX));
  EXPECT_EQ(qfInverseDeviation(int64_t{INT32_MAX} + 1), (1u << 28) / 46340);
}

TEST(QfMath, BinsClampInsteadOfWrapping) {
  // A 32-bit evaluation of this value would wrap to bin 0; far above the range it is bin 47.
  EXPECT_EQ(qfLutBin(8192, 20000000, 1, 3110505), 47);
  EXPECT_EQ(qfLutBin(8192, -20000000, 1 << 28, 3110505), 0);
  EXPECT_EQ(qfLutBin(8192 + 60456980, 0, 1 << 20, 12163), (((8192 + 60456980) >> 14) * 12163 + (1 << 20)) >> 21);
  // A negative scale turns the bins round: far below the range is bin 47, far above it bin 0.
  EXPECT_EQ(qfLutBin(8192, -20000000, 1 << 28, -3110505), 47);
  EXPECT_EQ(qfLutBin(8192, 20000000, 1 << 28, -3110505), 0);
}

using RowFn = void (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint32_t*, int32_t, qfSize);

TEST(RowIntegral, MatchesBruteForceOnOddSizes) {
  struct Variant {
    RowFn fn;
    bool half;
  } variants[] = {{iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift, false},
                  {iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT, false},
                  {iqfIntegralImage_8u16u_32s_C1R_FD, true},
                  {iqfIntegralImage_8u16u_32s_C1R_FT, true}};
  // {7, 2}: the column-sum row below the 3 rows of 26-byte steps starts off 4-byte alignment.
  const qfSize sizes[] = {{5, 3}, {31, 17}, {67, 1}, {301, 263}, {7, 2}};
  for (const Variant& v : variants) {
    for (qfSize sz : sizes) {
      for (bool withSq : {true, false}) {
        const int stride = sz.width + 3;
        auto img = RandomImage(sz.height, stride, sz.width * 7 + sz.height);
        const int sumStep = 2 * (sz.width + 5) + 2, sqStep = 4 * (sz.width + 3);
        std::vector<uint16_t> sum(static_cast<size_t>(sumStep / 2) * (sz.height + 3), 0xABCD);
        std::vector<uint32_t> sq(static_cast<size_t>(sqStep / 4) * (sz.height + 3), 0xDEADBEEF);
        v.fn(img.data(), stride, sum.data(), sumStep, withSq ? sq.data() : nullptr, sqStep, sz);
        for (int y = 0; y <= sz.height; ++y)
          for (int x = 0; x <= sz.width; ++x) {
            const uint64_t s = BruteSum(img, stride, x, y, false, v.half);
            ASSERT_EQ(sum[static_cast<size_t>(y) * (sumStep / 2) + x], static_cast<uint16_t>(s)) << x << "," << y;
            if (withSq) {
              const uint64_t q = BruteSum(img, stride, x, y, true, v.half);
              ASSERT_EQ(sq[static_cast<size_t>(y) * (sqStep / 4) + x], static_cast<uint32_t>(q)) << x << "," << y;
            }
          }
        if (!withSq) {
          EXPECT_EQ(sq[0], 0xDEADBEEFu);
        }
      }
    }
  }
}

TEST(RowIntegral, WhiteLevelHalfWindowsStayExactModulo65536) {
  const int W = 600, H = 600;
  std::vector<uint8_t> img(static_cast<size_t>(W) * H, 255);
  const int sumStep = 2 * 1024, sqStep = 4 * 1024;
  std::vector<uint16_t> sum(static_cast<size_t>(1024) * (H + 3));
  std::vector<uint32_t> sq(static_cast<size_t>(1024) * (H + 3));
  iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(img.data(), W, sum.data(), sumStep, sq.data(), sqStep, {W, H});
  std::mt19937 rng(1);
  for (int k = 0; k < 200; ++k) {
    const int x = rng() % (W - 17), y = rng() % (H - 17);
    auto S = [&](int yy, int xx) { return static_cast<int32_t>(sum[static_cast<size_t>(yy) * 1024 + xx]); };
    const uint32_t half = static_cast<uint32_t>(S(y, x) - S(y, x + 18) - S(y + 9, x) + S(y + 9, x + 18)) & 0xFFFF;
    EXPECT_EQ(half, 41310u);
    auto Q = [&](int yy, int xx) { return sq[static_cast<size_t>(yy) * 1024 + xx]; };
    EXPECT_EQ(Q(y, x) - Q(y, x + 18) - Q(y + 18, x) + Q(y + 18, x + 18), 324u * 255u * 255u);
  }
}

TEST(HeaderIntegral, MatchesBruteForceAndRefusesBadShapes) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 20, nullptr);
  for (qfSize sz : {qfSize{50, 50}, qfSize{13, 7}, qfSize{1, 9}}) {
    qfImage* src = fpqf_qfCreateImage(sz, QF_DEPTH_8U, 1, m);
    std::mt19937 rng(sz.width);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) src->data[y * src->rowBytes + x] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> copy(static_cast<size_t>(src->rowBytes) * sz.height);
    std::memcpy(copy.data(), src->data, copy.size());
    qfImage* sum = fpqf_qfCreateImage({sz.width + 1, sz.height + 1}, QF_DEPTH_32S, 1, m);
    qfImage* sq32 = fpqf_qfCreateImage({sz.width + 1, sz.height + 1}, QF_DEPTH_32S, 1, m);
    qfImage* sq64 = fpqf_qfCreateImage({sz.width + 1, sz.height + 1}, QF_DEPTH_64S, 1, m);
    ASSERT_EQ(fpqf_qfIntegral_smallrect(src, sum, sq32), QF_INTEGRAL_OK);
    EXPECT_EQ(fpqf_qfIntegral_smallrect(src, sum, sq64), QF_INTEGRAL_ERR_ARG);
    ASSERT_EQ(fpqf_qfIntegral(src, sum, sq64), QF_INTEGRAL_OK);
    for (int y = 0; y <= sz.height; ++y)
      for (int x = 0; x <= sz.width; ++x) {
        EXPECT_EQ(reinterpret_cast<int32_t*>(sum->data + y * sum->rowBytes)[x],
                  static_cast<int32_t>(BruteSum(copy, src->rowBytes, x, y, false, false)));
        EXPECT_EQ(reinterpret_cast<int64_t*>(sq64->data + y * sq64->rowBytes)[x],
                  static_cast<int64_t>(BruteSum(copy, src->rowBytes, x, y, true, false)));
        EXPECT_EQ(reinterpret_cast<uint32_t*>(sq32->data + y * sq32->rowBytes)[x],
                  static_cast<uint32_t>(BruteSum(copy, src->rowBytes, x, y, true, false)));
      }
    qfImage* big = fpqf_qfCreateImage({sz.width + 2, sz.height + 1}, QF_DEPTH_32S, 1, m);
    EXPECT_EQ(fpqf_qfIntegral_smallrect(src, big, nullptr), QF_INTEGRAL_ERR_ARG);
    EXPECT_EQ(fpqf_qfIntegral(src, big, nullptr), QF_INTEGRAL_OK);
    EXPECT_EQ(fpqf_qfIntegral(sum, big, nullptr), QF_INTEGRAL_ERR_ARG);  // source must be u8
    // A squared sum one row short is refused before anything is written.
    qfImage* shortSq = fpqf_qfCreateImage({sz.width + 1, sz.height}, QF_DEPTH_32S, 1, m);
    std::memset(sum->data, 0x5A, static_cast<size_t>(sum->rowBytes) * (sz.height + 1));
    EXPECT_EQ(fpqf_qfIntegral(src, sum, shortSq), QF_INTEGRAL_ERR_ARG);
    EXPECT_EQ(fpqf_qfIntegral_smallrect(src, sum, shortSq), QF_INTEGRAL_ERR_ARG);
    EXPECT_EQ(sum->data[0], 0x5A);
  }
  fpqf_qfDestroyMemManager(&m);
}

// One buffer cannot hold both sums, nor a sum and the pixels it is made of: a squared sum on the
// sum's rows (the same matrix, or one overlapping it by a row) or a sum over the source's rows is
// refused, and nothing is written.
TEST(HeaderIntegral, RefusesOverlappingSumsAndSource) {
  const int W = 12, H = 9, sumStep = 4 * (W + 1);
  constexpr uint32_t kMat = QF_MAT_MAGIC;
  std::vector<uint8_t> block(static_cast<size_t>(sumStep) * (2 * H + 4), 0x5A);
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H, 200);
  qfMat src{kMat | QF_8U, W, nullptr, pixels.data(), H, W};
  qfMat sum{kMat | QF_32S, sumStep, nullptr, block.data(), H + 1, W + 1};
  // The squared sums starting on the sum's last row.
  qfMat rowOver{kMat | QF_32S, sumStep, nullptr, block.data() + static_cast<size_t>(sumStep) * H, H + 1, W + 1};
  qfMat wideOver{kMat | QF_64S, 2 * sumStep, nullptr, block.data() + static_cast<size_t>(sumStep) * H, H + 1, W + 1};
  // A sum whose first row is the source's last.
  qfMat onSource{kMat | QF_8U, W, nullptr, block.data() + 2 * sumStep, H, W};
  struct Case {
    const char* what;
    qfMat* src;
    qfMat* sum;
    qfMat* sq;
  } cases[] = {{"sum as squared sum", &src, &sum, &sum},
               {"squared sum one row into the sum", &src, &sum, &rowOver},
               {"64-bit squared sum one row into the sum", &src, &sum, &wideOver},
               {"sum on the source's last row", &onSource, &sum, nullptr}};
  for (const Case& c : cases) {
    std::fill(block.begin(), block.end(), uint8_t{0x5A});
    std::memset(block.data() + 2 * sumStep, 200, static_cast<size_t>(W) * H);
    const std::vector<uint8_t> before = block;
    EXPECT_EQ(fpqf_qfIntegral(c.src, c.sum, c.sq), QF_INTEGRAL_ERR_ARG) << c.what;
    EXPECT_TRUE(block == before) << c.what;
    if (c.sq != &wideOver) {
      EXPECT_EQ(fpqf_qfIntegral_smallrect(c.src, c.sum, c.sq), QF_INTEGRAL_ERR_ARG) << c.what;
      EXPECT_TRUE(block == before) << c.what;
    }
  }
  // Side by side, not overlapping: accepted.
  qfMat after{kMat | QF_32S, sumStep, nullptr, block.data() + static_cast<size_t>(sumStep) * (H + 1), H + 1, W + 1};
  EXPECT_EQ(fpqf_qfIntegral(&src, &sum, &after), QF_INTEGRAL_OK);
  EXPECT_EQ(reinterpret_cast<const int32_t*>(block.data() + static_cast<size_t>(sumStep) * H)[W], 200 * W * H);
}

TEST(PyramidLevel, BlockMeansMatchBruteForce) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 22, nullptr);
  for (qfSize sz : {qfSize{20, 20}, qfSize{37, 29}, qfSize{101, 9}, qfSize{5, 3}, qfSize{6, 20}}) {
    const int W = sz.width, H = sz.height;
    auto img = RandomImage(H, W, W * 31 + H);
    const int R = W + 1;
    qfImage* integral = fpqf_qfCreateImage({R, H + 3}, QF_DEPTH_16S, 1, m);
    ASSERT_EQ(integral->rowBytes, 2 * R + (R % 2 ? 2 : 0));
    // The level builder reads rows of `width` entries: use an even row length to match rowBytes.
    integral->width = integral->rowBytes / 2;
    iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(img.data(), W, reinterpret_cast<uint16_t*>(integral->data),
                                             integral->rowBytes, nullptr, 0, sz);
    for (uint32_t L = 1; L <= 3; ++L) {
      const int s = 1 << L;
      qfImage* dst = fpqf_qfCreateImage(sz, QF_DEPTH_8U, 1, m);
      std::memset(dst->data, 0x77, static_cast<size_t>(dst->rowBytes) * H);
      fpqf_ComputeimgpyramidbasedonIntegral(dst, integral, W, H, L, 0, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t got = dst->data[y * dst->rowBytes + x];
          if (H < s || y > H - s) {
            ASSERT_EQ(got, 0x77) << "row untouched " << y;
          } else if (x > W - s) {
            ASSERT_EQ(got, 0) << x;
          } else {
            uint32_t b = 0;
            for (int yy = 0; yy < s; ++yy)
              for (int xx = 0; xx < s; ++xx) b += img[(y + yy) * W + x + xx];
            ASSERT_EQ(got, b / (s * s)) << W << "x" << H << " L" << L << " at " << x << "," << y;
          }
        }
    }
  }
  fpqf_qfDestroyMemManager(&m);
}

TEST(AreaResize, CopiesWithoutShrinkAndAveragesUniformBlocks) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 20, nullptr);
  qfImage* src = fpqf_qfCreateImage({40, 40}, QF_DEPTH_8U, 1, m);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) src->data[y * src->rowBytes + x] = static_cast<uint8_t>(((x / 4) + (y / 4)) % 2 ? 200 : 40);
  qfImage* integral = fpqf_qfCreateImage({41, 41}, QF_DEPTH_32S, 1, m);
  ASSERT_EQ(fpqf_qfIntegral(src, integral, nullptr), QF_INTEGRAL_OK);
  std::vector<uint32_t> work(2 * 41);
  qfImage* same = fpqf_qfCreateImage({40, 40}, QF_DEPTH_8U, 1, m);
  qfResize_area(work.data(), src, same, integral, 40, 40, 40, 40);
  EXPECT_EQ(std::memcmp(same->data, src->data, 40 * 40), 0);
  qfImage* small = fpqf_qfCreateImage({10, 10}, QF_DEPTH_8U, 1, m);
  qfResize_area(work.data(), src, small, integral, 40, 40, 10, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_NEAR(small->data[y * small->rowBytes + x], (x + y) % 2 ? 200 : 40, 1);
  fpqf_qfDestroyMemManager(&m);
}

// At a shrink of 28 (or 27.5) the rounded reciprocal of the block area is above the true one, so a
// white block comes to a little over 255: it must stay white, not wrap or fall short.
TEST(AreaResize, AWhiteSourceStaysWhiteWhereTheRoundedReciprocalOvershoots) {
  for (const int side : {55, 56}) {
    qfMemManager* m = fpqf_qfCreateMemManager(1 << 20, nullptr);
    qfImage* src = fpqf_qfCreateImage({side, side}, QF_DEPTH_8U, 1, m);
    std::memset(src->data, 255, static_cast<size_t>(src->rowBytes) * side);
    qfImage* integral = fpqf_qfCreateImage({side + 1, side + 1}, QF_DEPTH_32S, 1, m);
    ASSERT_EQ(fpqf_qfIntegral(src, integral, nullptr), QF_INTEGRAL_OK);
    std::vector<uint32_t> work(2 * 3);
    qfImage* dst = fpqf_qfCreateImage({2, 2}, QF_DEPTH_8U, 1, m);
    qfResize_area(work.data(), src, dst, integral, side, side, 2, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(dst->data[y * dst->rowBytes + x], 255) << side << " at " << x << "," << y;
    fpqf_qfDestroyMemManager(&m);
  }
}

// At a factor that is not a whole number each destination pixel is the mean of the source area
// it covers, the source pixels its edges cut through counting by the part covered (40 x 30 to
// 12 x 9: squares of 3.33 pixels, whose edges fall at three different offsets). The edges are
// placed in 1/128 pixel and the mean is truncated: within 2 of the exact mean.
TEST(AreaResize, APartlyCoveredSourcePixelCountsByTheAreaCovered) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 20, nullptr);
  const int SW = 40, SH = 30, DW = 12, DH = 9;
  qfImage* src = fpqf_qfCreateImage({SW, SH}, QF_DEPTH_8U, 1, m);
  const std::vector<uint8_t> px = RandomImage(SH, SW, 17);
  for (int y = 0; y < SH; ++y) std::memcpy(src->data + y * src->rowBytes, &px[static_cast<size_t>(y) * SW], SW);
  qfImage* integral = fpqf_qfCreateImage({SW + 1, SH + 1}, QF_DEPTH_32S, 1, m);
  ASSERT_EQ(fpqf_qfIntegral(src, integral, nullptr), QF_INTEGRAL_OK);
  std::vector<uint32_t> work(2 * (DW + 1));
  qfImage* dst = fpqf_qfCreateImage({DW, DH}, QF_DEPTH_8U, 1, m);
  qfResize_area(work.data(), src, dst, integral, SW, SH, DW, DH);
  const double f = static_cast<double>(SW) / DW;
  // The part of source pixel s inside destination pixel d along one axis.
  auto covered = [f](int d, int s) {
    return std::max(0.0, std::min((d + 1) * f, s + 1.0) - std::max(d * f, static_cast<double>(s)));
  };
  for (int y = 0; y < DH; ++y)
    for (int x = 0; x < DW; ++x) {
      double mean = 0;
      for (int sy = 0; sy < SH; ++sy)
        for (int sx = 0; sx < SW; ++sx) mean += covered(x, sx) * covered(y, sy) * px[static_cast<size_t>(sy) * SW + sx];
      mean /= f * f;
      EXPECT_NEAR(dst->data[y * dst->rowBytes + x], mean, 2.0) << x << ", " << y;
    }
  fpqf_qfDestroyMemManager(&m);
}

// Without a shrink the source rows are copied, as far as the destination holds them: a shorter or
// narrower destination is not written past (the bytes behind its last row keep their values).
TEST(AreaResize, CopyStaysInsideTheDestination) {
  qfMemManager* m = fpqf_qfCreateMemManager(1 << 16, nullptr);
  qfImage* src = fpqf_qfCreateImage({40, 40}, QF_DEPTH_8U, 1, m);
  for (int i = 0; i < 40 * 40; ++i) src->data[i] = static_cast<uint8_t>(i * 7);
  qfImage* integral = fpqf_qfCreateImage({41, 41}, QF_DEPTH_32S, 1, m);
  ASSERT_EQ(fpqf_qfIntegral(src, integral, nullptr), QF_INTEGRAL_OK);
  std::vector<uint32_t> work(2 * 81);
  struct Case {
    int w, h, dstWidth;
  };
  for (const Case& c : {Case{40, 10, 40}, Case{12, 40, 80}}) {
    const int rowBytes = (c.w + 3) & ~3;
    std::vector<uint8_t> px(static_cast<size_t>(rowBytes) * c.h + 2000, 0x5A);
    qfImage dst{QF_IMAGE_HEADER_SIZE, c.w, c.h, QF_DEPTH_8U, 1, rowBytes, px.data()};
    qfResize_area(work.data(), src, &dst, integral, 40, 40, c.dstWidth, c.h);
    for (size_t i = static_cast<size_t>(rowBytes) * c.h; i < px.size(); ++i)
      ASSERT_EQ(px[i], 0x5A) << c.w << "x" << c.h << ": byte " << i << " behind the image";
    for (int y = 0; y < c.h; ++y)
      EXPECT_EQ(std::memcmp(px.data() + y * rowBytes, src->data + y * src->rowBytes, std::min(c.w, 40)), 0) << y;
  }
  fpqf_qfDestroyMemManager(&m);
}

}  // namespace

// A white source large enough that its 32-bit integral passes 2^31 (and then 2^32) part of the
// way along a row: the integral wraps, and a block's area must still be read from it modulo 2^32.
TEST(AreaResize, ABlockStaysWhiteWhereTheIntegralWraps) {
  const int SW = 4096, SH = 4200, DW = SW / 2, DH = SH / 2;
  qfMemManager* m = fpqf_qfCreateMemManager(112 << 20, nullptr);
  ASSERT_NE(m, nullptr);
  qfImage* src = fpqf_qfCreateImage({SW, SH}, QF_DEPTH_8U, 1, m);
  qfImage* integral = fpqf_qfCreateImage({SW + 1, SH + 1}, QF_DEPTH_32S, 1, m);
  qfImage* dst = fpqf_qfCreateImage({DW, DH}, QF_DEPTH_8U, 1, m);
  ASSERT_TRUE(src && integral && dst);
  std::memset(src->data, 255, static_cast<size_t>(src->rowBytes) * SH);
  ASSERT_EQ(fpqf_qfIntegral(src, integral, nullptr), QF_INTEGRAL_OK);
  std::vector<uint32_t> work(2 * (DH + 1));
  qfResize_area(work.data(), src, dst, integral, SW, SH, DW, DH);
  int wrong = 0, firstX = -1, firstY = -1, firstV = -1;
  for (int y = 0; y < DH; ++y)
    for (int x = 0; x < DW; ++x)
      if (dst->data[static_cast<size_t>(y) * dst->rowBytes + x] != 255 && wrong++ == 0) {
        firstX = x;
        firstY = y;
        firstV = dst->data[static_cast<size_t>(y) * dst->rowBytes + x];
      }
  EXPECT_EQ(wrong, 0) << "first at " << firstX << "," << firstY << ": " << firstV;
  fpqf_qfDestroyMemManager(&m);
}
