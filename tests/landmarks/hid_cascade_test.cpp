// Nose, mouth and face stump cascades: square root, weights, loader checks, detector edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "landmarks/hid_cascade.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"
#include "models/landmarks/landmark_models.h"

namespace {

using namespace tvl;

TEST(StumpCascade, Sqrt64IsExact) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t x = rng() >> 4;  // below 2^60
    const uint64_t r = qmfb_qfSqrt64(x);
    ASSERT_LE(r * r, x);
    ASSERT_GT((r + 1) * (r + 1), x);
  }
  EXPECT_EQ(qmfb_qfSqrt64(0), 0u);
  EXPECT_EQ(qmfb_qfSqrt64(99), 9u);
}

TEST(StumpCascade, WeightedAreasCancelAtEveryScale) {
  for (double s : {1.0, 1.3, 1.69, 2.0, 2.6}) {
    HidStump h{};
    h.k = 3;
    h.r[0] = {2, 1, 12, 8, 255};
    h.r[1] = {2, 1, 6, 4, 2};
    h.r[2] = {8, 5, 6, 4, 3};
    const int32_t vw = static_cast<int32_t>(s * 16 + 0.5), vh = static_cast<int32_t>(s * 11 + 0.5);
    qmfb_PrepareStump(&h, s, 100, static_cast<int64_t>(vw) * vh);
    const int32_t sq = static_cast<int32_t>(s * 1024);
    auto r = [sq](int32_t v) { return (v * sq + 512) >> 10; };
    int64_t total = 0, a0 = 0;
    for (int k = 0; k < 3; ++k) {
      const int64_t area = static_cast<int64_t>(r(h.r[k].w)) * r(h.r[k].h);
      total += h.weight[k] * area;
      if (k == 0) a0 = area;
    }
    // The first weight is truncated: what is left is below one and a half of its area, against
    // weights of about 2^20 / A per pixel.
    EXPECT_LT(std::llabs(total), 3 * a0 / 2 + 1) << "scale " << s;
    // The others weigh their code times 2^20 / A, rounded.
    const int64_t A = static_cast<int64_t>(vw) * vh;
    EXPECT_EQ(h.weight[1], std::lround(2.0 * (1 << 20) / A)) << "scale " << s;
    EXPECT_EQ(h.weight[2], std::lround(3.0 * (1 << 20) / A)) << "scale " << s;
  }
}

// A 3 x 3 window leaves a variance window of one pixel: the weights' Q62 products reach 3 x 2^62,
// past 63 bits, and must still come out as code x 2^20 / A.
TEST(StumpCascade, WeightsOfTheSmallestVarianceWindows) {
  for (const int64_t A : {1, 2, 3, 4}) {
    HidStump h{};
    h.k = 3;
    h.r[0] = {0, 0, 3, 3, 255};
    h.r[1] = {0, 0, 1, 3, 2};
    h.r[2] = {1, 0, 1, 3, 3};
    qmfb_PrepareStump(&h, 1.0, 100, A);
    EXPECT_EQ(h.weight[1], std::lround(2.0 * (1 << 20) / A)) << "area " << A;
    EXPECT_EQ(h.weight[2], std::lround(3.0 * (1 << 20) / A)) << "area " << A;
  }
}

TEST(StumpCascade, LoaderChecksTheBlobAndTheTag) {
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, qfNoseModel, qfNoseModelSize);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->tag, QMFB_HID_TAG);
  EXPECT_EQ(c->width, 18);
  EXPECT_EQ(c->height, 13);
  c->tag = 0;
  qmfbHidCascade* keep = c;
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  EXPECT_EQ(c, keep) << "a block without the tag is left alone";
  c->tag = QMFB_HID_TAG;
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  EXPECT_EQ(c, nullptr);
  qmfb_qfReleaseHidHaarClassifierCascade(nullptr, nullptr);
  EXPECT_EQ(qmfb_LoadHidCascade(nullptr, qfNoseModel, qfNoseModelSize - 3), nullptr);
  EXPECT_EQ(qmfb_LoadHidCascade(nullptr, nullptr, 0), nullptr);
}

struct Grey {
  std::vector<uint8_t> px;
  qfImage img{};
  // spareRows: rows of the buffer past the image's last one.
  Grey(int w, int h, uint8_t v = 0, int spareRows = 0) : px(static_cast<size_t>(((w + 3) & ~3)) * (h + spareRows), v) {
    img = {QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, (w + 3) & ~3, px.data()};
  }
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * img.rowBytes + x]; }
};

TEST(StumpDetector, TooSmallImagesAndFlatImages) {
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, qfNoseModel, qfNoseModelSize);
  qfMemStorage* s = TAVREL_qfCreateMemStorage(0, nullptr);
  ASSERT_TRUE(c && s);
  int64_t found = 7;
  Grey narrow(20, 26);  // below the smallest window plus three pixels
  EXPECT_EQ(qmfb_qfHaarDetectObjects(nullptr, &narrow.img, nullptr, c, s, 2, &found, nullptr, nullptr, 0, 1.3), nullptr);
  EXPECT_EQ(found, 0);
  Grey flat(36, 26);
  std::memset(flat.px.data(), 120, flat.px.size());
  QVL_RECT out[2];
  EXPECT_EQ(qmfb_DetectBestObjects(nullptr, &flat.img, nullptr, c, out, 3), 0) << "flat windows never pass";
  // Mode 2 falls back on the deepest windows; flat ones count as a stage-1 failure.
  EXPECT_LT(qmfb_DetectBestObjects(nullptr, &flat.img, nullptr, c, out, 2), 0);
  TAVREL_qfReleaseMemStorage(&s, nullptr);
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(StumpGrouping, SimilarRects) {
  const qmfbHaarDetection a{0, 10, 10, 20, 20, 0};
  qmfbHaarDetection b{0, 14, 6, 24, 24, 0};
  EXPECT_TRUE(qmfb_SimilarRects(&a, &b, nullptr));
  b.x = 15;
  EXPECT_FALSE(qmfb_SimilarRects(&a, &b, nullptr));
  b = {0, 10, 10, 25, 25, 0};
  EXPECT_FALSE(qmfb_SimilarRects(&a, &b, nullptr));
}

// Images too small for the bar filter get their centre block set and every other pixel cleared,
// whatever the destination held before.
TEST(DarkBars, SmallImagesGiveTheCentreAndFlatOnesNothing) {
  // Four columns by twelve rows: the centre is columns 1 and 2 of rows 3 to 8.
  Grey four(4, 12), out(4, 12, 99), flat(30, 20), map(30, 20);
  qfMemManager* m = TAVREL_qfCreateMemManager(8192, nullptr);
  qmfb_DarkBarResponse(&four.img, &out.img, m, 3);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(out.px[y * out.img.rowBytes + x], (x >= 1 && x < 3 && y >= 3 && y < 9) ? 255 : 0) << x << "," << y;
  // One column: its centre is column 0 alone (up to max(3 W / 4, 1)); the row's padding stays.
  Grey one(1, 8), oneOut(1, 8);
  qmfb_DarkBarResponse(&one.img, &oneOut.img, m, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < oneOut.img.rowBytes; ++x)
      EXPECT_EQ(oneOut.px[y * oneOut.img.rowBytes + x], (x == 0 && y >= 2 && y < 6) ? 255 : 0) << x << "," << y;
  std::memset(flat.px.data(), 77, flat.px.size());
  qmfb_ThresholdTopPercent(&flat.img, &map.img, m);
  for (uint8_t v : map.px) EXPECT_EQ(v, 0);
  TAVREL_qfDestroyMemManager(&m);
}

// A bar two rows high, darker than the rows around it, fills the middle band (the pixel's row and
// the one above) only where the band sits on it: every other row, and the two columns at each
// side, stay 0, and the bar's row takes the peak 255 x max / (max + 1).
TEST(DarkBars, ABarTwoRowsHighRespondsOnItsLowerRowOnly) {
  Grey src(30, 20, 200), out(30, 20, 99);
  for (int x = 0; x < 30; ++x) src.at(x, 9) = src.at(x, 10) = 40;
  qfMemManager* m = TAVREL_qfCreateMemManager(8192, nullptr);
  qmfb_DarkBarResponse(&src.img, &out.img, m, 3);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) EXPECT_EQ(out.at(x, y), (y == 10 && x >= 2 && x <= 27) ? 254 : 0) << x << "," << y;
  TAVREL_qfDestroyMemManager(&m);
}

// The top-percent map keeps the brightest tenth: of the levels 0..99 the ten from 90 up, whatever
// lies in the buffer past the image's last row.
TEST(DarkBars, TopPercentKeepsTheBrightestTenth) {
  Grey ramp(10, 10, 0, 1), map(10, 10);
  for (int i = 0; i < 100; ++i) ramp.at(i % 10, i / 10) = static_cast<uint8_t>(i);
  qfMemManager* m = TAVREL_qfCreateMemManager(4096, nullptr);
  qmfb_ThresholdTopPercent(&ramp.img, &map.img, m);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(map.at(i % 10, i / 10), i >= 90 ? 255 : 0) << i;
  TAVREL_qfDestroyMemManager(&m);
}

}  // namespace
