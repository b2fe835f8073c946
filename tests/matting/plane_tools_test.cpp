// Plane tools beyond the matting road, and k-means and Otsu.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using nce::vmskd::PlanePtr;

namespace {

PlanePtr plane(int64_t w, int64_t h, int64_t ch = 1, int64_t depth = 8) { return PlanePtr(nullptr, w, h, depth, ch); }
uint8_t& px(const PlanePtr& p, int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
int32_t& px32(const PlanePtr& p, int64_t x, int64_t y, int64_t k = 0) {
  return reinterpret_cast<int32_t*>(p->rows[y])[x * p->channels + k];
}
void block(const PlanePtr& p, int x0, int y0, int x1, int y1, uint8_t v) {  // inclusive
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) px(p, x, y) = v;
}

TEST(MattingPlaneTools, ThresholdsAndArithmetic) {
  std::vector<uint8_t> a = {0, 100, 200, 255, 7, 0, 0, 0}, b = {50, 150, 100, 0, 1, 0, 0, 0};
  VmskdMask ma{a.data(), 8, 5, 1, 0, 0, 0, 0}, mb{b.data(), 8, 5, 1, 0, 0, 0, 0};
  ASSERT_EQ(qfvideomskd_UnionMask(&ma, &mb), 0);
  EXPECT_EQ(b, (std::vector<uint8_t>{50, 150, 200, 255, 7, 0, 0, 0}));  // A's 0 never lowers B
  ASSERT_EQ(qfvideomskd_Thres_Msk(&ma, 100), 0);
  EXPECT_EQ(a, (std::vector<uint8_t>{0, 0, 255, 255, 0, 0, 0, 0}));
  VmskdMask other{b.data(), 8, 4, 1, 0, 0, 0, 0};
  EXPECT_EQ(qfvideomskd_UnionMask(&ma, &other), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Thres_Msk(nullptr, 1), VMSKD_ERR_NULL);

  auto p = plane(6, 4), q = plane(6, 4), out = plane(6, 4);
  block(p, 0, 0, 3, 3, 255);
  block(q, 2, 0, 5, 3, 255);
  VmskdPlane* ab = qfvideomskd_MskAbstract(nullptr, p.get(), q.get());
  ASSERT_NE(ab, nullptr);
  PlanePtr abOwner(nullptr, ab);
  EXPECT_EQ(qfvideomskd_GetMskArear(ab, 255), 8);  // columns 0 and 1 only
  EXPECT_EQ(px(abOwner, 2, 1), 0);  // 255 in both: cleared
  EXPECT_EQ(px(abOwner, 4, 1), 0);  // A's own 0 stays
  EXPECT_EQ(qfvideomskd_GetMskArear(nullptr, 255), 0);
  ASSERT_EQ(qfvideomskd_ReverseImgClr(p.get(), out.get()), 0);
  EXPECT_EQ(px(out, 0, 0), 0);
  EXPECT_EQ(px(out, 5, 0), 255);
  auto wide = plane(7, 4);
  EXPECT_EQ(qfvideomskd_ReverseImgClr(p.get(), wide.get()), VMSKD_ERR_VALUE);
  auto colour = plane(6, 4, 3);
  EXPECT_EQ(qfvideomskd_ReverseImgClr(p.get(), colour.get()), VMSKD_ERR_VALUE);  // another channel count
  // Thresh_Proces: mode 0 only raises, mode 1 only clears, mode 2 does both.
  struct Case {
    int64_t mode;
    uint8_t below, above;
  } cases[] = {{0, 9, 255}, {1, 0, 9}, {2, 0, 255}, {3, 9, 9}};
  for (const Case& c : cases) {
    auto src = plane(2, 1), dst = plane(2, 1);
    px(src, 0, 0) = 10, px(src, 1, 0) = 11;
    px(dst, 0, 0) = px(dst, 1, 0) = 9;
    ASSERT_EQ(qfvideomskd_Thresh_Proces(src.get(), dst.get(), 10, c.mode), 0);
    EXPECT_EQ(px(dst, 0, 0), c.below) << c.mode;
    EXPECT_EQ(px(dst, 1, 0), c.above) << c.mode;
  }
  QVL_RECT r;
  auto empty = plane(9, 5);
  ASSERT_EQ(qfvideomskd_Get_BoundRect(empty.get(), &r), 0);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{8, 4, 0, 0}));
  px(empty, 3, 1) = px(empty, 6, 2) = 1;
  qfvideomskd_Get_BoundRect(empty.get(), &r);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{3, 1, 6, 2}));
}

TEST(MattingPlaneTools, CopiesAndSizeChanges) {
  auto p = plane(5, 3, 3);
  for (int64_t i = 0; i < p->size; ++i) p->data[i] = static_cast<uint8_t>(i * 7);
  VmskdPlane* c = qfvideomskd_CopyImg(nullptr, p.get());
  PlanePtr cOwner(nullptr, c);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::memcmp(c->data, p->data, static_cast<size_t>(p->size)), 0);
  VmskdPlane* d = qfvideomskd_CreateImg(nullptr, 1, 1, 8, 1);
  PlanePtr dOwner(nullptr, d);
  ASSERT_EQ(qfvideomskd_CopyImg2(nullptr, d, p.get()), 0);
  EXPECT_EQ(d->width, 5);
  EXPECT_EQ(d->rows[2][4], p->rows[2][4]);
  EXPECT_EQ(qfvideomskd_CopyImg(nullptr, nullptr), nullptr);
  // Image <-> plane copies need one geometry.
  std::vector<uint8_t> buf(static_cast<size_t>(p->size));
  VmskdImage img{VMSKD_FMT_BGR, 5, 3, {buf.data()}, {static_cast<int32_t>(p->pitch)}};
  ASSERT_EQ(qfvideomskd_RAWImg2QSE(p.get(), &img), 0);
  auto back = plane(5, 3, 3);
  ASSERT_EQ(qfvideomskd_QSE2RAWImg(&img, back.get()), 0);
  EXPECT_EQ(std::memcmp(back->data, p->data, static_cast<size_t>(p->size)), 0);
  img.pitch[0] += 4;
  EXPECT_EQ(qfvideomskd_QSE2RAWImg(&img, back.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_RAWImg2QSE(p.get(), nullptr), VMSKD_ERR_NULL);
  // MakeSameSize: the overlap is copied, the rest filled.
  auto small = plane(2, 2), big = plane(3, 3);
  px(small, 0, 0) = 1, px(small, 1, 0) = 2, px(small, 0, 1) = 3, px(small, 1, 1) = 4;
  ASSERT_EQ(qfvideomskd_MakeSameSize(big.get(), small.get(), 9), 0);
  const uint8_t want[3][3] = {{1, 2, 9}, {3, 4, 9}, {9, 9, 9}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(px(big, x, y), want[y][x]) << x << "," << y;
  auto colour = plane(3, 3, 3);
  EXPECT_EQ(qfvideomskd_MakeSameSize(colour.get(), small.get(), 0), VMSKD_ERR_VALUE);
  // Resizes at equal size are copies; a constant plane stays constant when halved.
  auto g = plane(8, 6), g2 = plane(8, 6), half = plane(4, 3);
  std::mt19937 rng(4);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) px(g, x, y) = static_cast<uint8_t>(rng());
  qfvideomskd_Resize_grey(g.get(), g2.get());
  EXPECT_EQ(std::memcmp(g->data, g2->data, static_cast<size_t>(g->size)), 0);
  auto bgr = plane(8, 6, 3), bgr2 = plane(8, 6, 3), bgrHalf = plane(4, 3, 3);
  for (int64_t i = 0; i < bgr->size; ++i) bgr->data[i] = static_cast<uint8_t>(rng());
  qfvideomskd_Resize_BGR2(bgr.get(), bgr2.get());
  EXPECT_EQ(std::memcmp(bgr->data, bgr2->data, static_cast<size_t>(bgr->size)), 0);
  std::memset(bgr->data, 77, static_cast<size_t>(bgr->size));
  qfvideomskd_Resize_BGR(bgr.get(), bgrHalf.get());
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px(bgrHalf, x, y, 2), 77);
}

TEST(MattingPlaneTools, MovesAndMeasures) {
  auto p = plane(20, 20), q = plane(20, 20);
  block(p, 5, 5, 8, 9, 255);
  block(q, 5, 5, 8, 9, 255);
  ASSERT_EQ(qfvideomskd_TranslateMsk(nullptr, p.get(), 3, -2), 0);
  QVL_POINT c{10, 10};
  ASSERT_EQ(qfvideomskd_TranformMsk(nullptr, q.get(), &c, 3, -2, 1.0f), 0);  // scale 1 is a translation
  EXPECT_EQ(std::memcmp(p->data, q->data, static_cast<size_t>(p->size)), 0);
  int64_t cx, cy;
  ASSERT_EQ(qfvideomskd_GetMaskCenter(p.get(), 255, &cx, &cy), 0);
  EXPECT_EQ(cx, 9);  // columns 8..11
  EXPECT_EQ(cy, 5);  // rows 3..7
  ASSERT_EQ(qfvideomskd_GetMaskCenter(p.get(), 17, &cx, &cy), 0);
  EXPECT_EQ(cx, -1);
  EXPECT_EQ(qfvideomskd_TranformMsk(nullptr, q.get(), &c, 0, 0, 0.0f), VMSKD_ERR_VALUE);
  // Scale 2 doubles the block about the centre.
  auto z = plane(20, 20);
  block(z, 8, 8, 11, 11, 255);
  ASSERT_EQ(qfvideomskd_TranformMsk(nullptr, z.get(), &c, 0, 0, 2.0f), 0);
  EXPECT_EQ(qfvideomskd_GetMskArear(z.get(), 255), 64);
  // A disc of radius 10: boundary radius about 10, spread sqrt(r^2 / 2) about 7.
  auto disc = plane(41, 41);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) px(disc, x, y) = (x - 20) * (x - 20) + (y - 20) * (y - 20) <= 100 ? 1 : 0;
  QVL_POINT centre;
  int64_t radius = -5, scale = -5;
  ASSERT_EQ(qfvideomskd_CalcuCentrRadius(disc.get(), &centre, &radius, 1), 0);
  EXPECT_EQ(centre.x, 20);
  EXPECT_EQ(centre.y, 20);
  EXPECT_NEAR(radius, 10, 1);
  ASSERT_EQ(qfvideomskd_CalcuCentrScale(disc.get(), &centre, &scale, 1), 0);
  EXPECT_NEAR(scale, 7, 1);
  // A region on the first row only: two pixels 5 either side of the centre.
  auto firstRow = plane(11, 3);
  px(firstRow, 0, 0) = px(firstRow, 10, 0) = 1;
  ASSERT_EQ(qfvideomskd_CalcuCentrScale(firstRow.get(), &centre, &scale, 1), 0);
  EXPECT_EQ(centre.x, 5);
  EXPECT_EQ(centre.y, 0);
  EXPECT_EQ(scale, 5);
  radius = -5;
  ASSERT_EQ(qfvideomskd_CalcuCentrRadius(disc.get(), &centre, &radius, 9), 0);
  EXPECT_EQ(centre.x, -1);
  EXPECT_EQ(radius, -5);  // untouched without a region
}

TEST(MattingPlaneTools, ClosingsDilationAndEdgeWeakening) {
  struct Case {
    const char* what;
    int32_t (*op)(VmskdPlane*);
  } closings[] = {
      {"disc closing by means", [](VmskdPlane* p) { return qfvideomskd_CloseOperation(nullptr, p, 2, 128); }},
      {"cross closing", [](VmskdPlane* p) { return qfvideomskd_CloseOperation2(nullptr, p, 2); }},
  };
  for (const Case& c : closings) {
    auto p = plane(15, 15);
    block(p, 2, 2, 12, 12, 255);
    px(p, 7, 7) = 0;
    ASSERT_EQ(c.op(p.get()), 0) << c.what;
    EXPECT_EQ(px(p, 7, 7), 255) << c.what;  // the one-pixel hole is filled
    EXPECT_EQ(px(p, 0, 0), 0) << c.what;
  }
  auto d = plane(9, 9);
  px(d, 4, 4) = 255;
  ASSERT_EQ(qfvideomskd_Dilate(nullptr, d.get(), 1, 1, 128), 0);
  EXPECT_EQ(px(d, 4, 4), 255);  // at or above the threshold: kept
  EXPECT_EQ(px(d, 3, 3), 203);  // (255 x 204) >> 8
  EXPECT_EQ(px(d, 2, 2), 0);
  ASSERT_EQ(qfvideomskd_Dilate(nullptr, d.get(), 1, 1, 128), 0);
  EXPECT_EQ(px(d, 2, 2), (203 * 204) >> 8);  // the second round reads the first
  EXPECT_EQ(px(d, 3, 3), 203);               // at or above the threshold: kept
  // Two rounds: the first only builds the work mask, the second scales the block's rim by 0.6.
  auto w = plane(12, 12);
  block(w, 3, 3, 8, 8, 255);
  ASSERT_EQ(qfvideomskd_WeakenEdge(nullptr, w.get(), 1, 2), 0);
  EXPECT_EQ(px(w, 3, 5), (255 * 614) >> 10);
  EXPECT_EQ(px(w, 5, 5), 255);
  EXPECT_EQ(px(w, 1, 1), 0);
  // Rows and columns closer than r to the plane's edge keep their values: a block reaching the
  // last row is scaled on its rim above that row only.
  auto low = plane(12, 12);
  block(low, 3, 3, 8, 11, 255);
  ASSERT_EQ(qfvideomskd_WeakenEdge(nullptr, low.get(), 1, 2), 0);
  EXPECT_EQ(px(low, 3, 10), (255 * 614) >> 10);
  EXPECT_EQ(px(low, 3, 11), 255);
}

TEST(MattingPlaneTools, BandRegionMarksAroundEdgesAndPlaneBorders) {
  auto p = plane(12, 10);
  px(p, 6, 5) = 255;   // inner pixel with background neighbours
  px(p, 2, 0) = 255;   // on the top row
  px(p, 1, 7) = 255;   // inner pixel next to the left column
  ASSERT_EQ(qfvideomskd_GetBandRgn(nullptr, p.get(), 2), 0);
  for (int d = -2; d <= 2; ++d) {
    EXPECT_EQ(px(p, 6 + d, 5), 128) << d;
    EXPECT_EQ(px(p, 6, 5 + d), 128) << d;
  }
  EXPECT_EQ(px(p, 3, 7), 128);
  EXPECT_EQ(px(p, 1, 9), 128);
  EXPECT_EQ(px(p, 7, 6), 0);
  EXPECT_EQ(px(p, 2, 2), 128);  // rows 0..b below a top-row pixel
  EXPECT_EQ(px(p, 2, 3), 0);
  EXPECT_EQ(px(p, 4, 0), 0);    // a border pixel gets no cross
  EXPECT_EQ(qfvideomskd_GetBandRgn(nullptr, p.get(), 10), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_GetBandRgn(nullptr, nullptr, 1), VMSKD_ERR_NULL);
}

TEST(MattingPlaneTools, SignedDistanceIsTheCityBlockDistanceToTheContour) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 5; ++trial) {
    auto p = plane(23, 17), d = plane(23, 17, 1, 32);
    for (int k = 0; k < 4; ++k) {
      const int x0 = static_cast<int>(rng() % 18), y0 = static_cast<int>(rng() % 12);
      block(p, x0, y0, x0 + static_cast<int>(rng() % 5), y0 + static_cast<int>(rng() % 5), 255);
    }
    ASSERT_EQ(qfvideomskd_CalcSignedDistance(p.get(), d.get(), 255), 0);
    std::vector<std::pair<int, int>> contour;
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        if (px(p, x, y) != 255) continue;
        bool c = x == 0 || y == 0 || x == 22 || y == 16;
        for (int dy = -1; dy <= 1 && !c; ++dy)
          for (int dx = -1; dx <= 1; ++dx) c |= px(p, x + dx, y + dy) != 255;
        if (c) contour.emplace_back(x, y);
      }
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        int best = 1 << 30;
        for (auto [cx, cy] : contour) best = std::min(best, std::abs(cx - x) + std::abs(cy - y));
        if (px(p, x, y) == 255) best = -best;
        ASSERT_EQ(px32(d, x, y), best) << trial << " at " << x << "," << y;
      }
  }
}

TEST(MattingPlaneTools, BoxFiltersGradientsAndVariances) {
  std::mt19937 rng(2);
  auto c3 = plane(13, 9, 3);
  for (int64_t i = 0; i < c3->size; ++i) c3->data[i] = static_cast<uint8_t>(rng());
  PlanePtr s0 = plane(13, 9), s1 = plane(13, 9), s2 = plane(13, 9);
  const PlanePtr* single[3] = {&s0, &s1, &s2};
  for (int k = 0; k < 3; ++k) {
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x) px(*single[k], x, y) = px(c3, x, y, k);
    ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, single[k]->get(), 2), 0);
  }
  ASSERT_EQ(qfvideomskd_AverageFilterClr_Fast(nullptr, c3.get(), 2), 0);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(px(c3, x, y, k), px(*single[k], x, y)) << k;
  auto grey = plane(13, 9);
  EXPECT_EQ(qfvideomskd_AverageFilterClr_Fast(nullptr, grey.get(), 1), VMSKD_ERR_VALUE);

  auto img = plane(3, 2, 3), grad = plane(3, 2, 4, 32);
  std::memset(img->data, 40, static_cast<size_t>(img->size));
  px(img, 2, 1, 0) = px(img, 2, 1, 1) = px(img, 2, 1, 2) = 40 + 215;
  ASSERT_EQ(qfvideomskd_Get_Gradient(img.get(), grad.get()), 0);
  EXPECT_EQ(px32(grad, 1, 1, 0), 2040);                  // equal colours
  EXPECT_EQ(px32(grad, 1, 1, 3), 2040 / (1 + 3 * 215 * 215));  // to the right: 0
  EXPECT_EQ(px32(grad, 0, 1, 0), 0);                     // the first column is not written
  // Element 0 is the upper-left neighbour, element 2 the upper-right one.
  px(img, 0, 0, 0) = px(img, 0, 0, 1) = px(img, 0, 0, 2) = 41;
  ASSERT_EQ(qfvideomskd_Get_Gradient(img.get(), grad.get()), 0);
  EXPECT_EQ(px32(grad, 1, 1, 0), 2040 / (1 + 3));
  EXPECT_EQ(px32(grad, 1, 1, 2), 2040);

  auto win = plane(7, 7), centre = plane(7, 7), out = plane(7, 7, 1, 32), mask = plane(7, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) px(win, x, y) = static_cast<uint8_t>(x * 10), px(centre, x, y) = 30;
  ASSERT_EQ(qfvideomskd_Get_variance(win.get(), centre.get(), out.get(), 1), 0);
  EXPECT_EQ(px32(out, 3, 3), (3 * (10 + 0 + 10) * (65536 / 9)) >> 16);  // 60 / 9, truncated
  px(mask, 3, 3) = 255;
  auto raw = plane(7, 7, 1, 32);
  ASSERT_EQ(qfvideomskd_Get_local_variance(win.get(), centre.get(), mask.get(), raw.get(), 1), 0);
  EXPECT_EQ(px32(raw, 3, 3), 60);
  EXPECT_EQ(px32(raw, 2, 3), 0);  // outside the mask
}

TEST(MattingPlaneTools, GreyAndColourHistograms) {
  auto img = plane(4, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) px(img, x, y, 0) = 0, px(img, x, y, 1) = 0, px(img, x, y, 2) = x < 2 ? 255 : 0;
  uint32_t h[256];
  ASSERT_EQ(qfvideomskd_Histgram_Grey(nullptr, img.get(), h), 0);
  EXPECT_EQ(h[(255 * 19595) >> 16], 4u);  // red: 76
  EXPECT_EQ(h[0], 4u);
  auto mask = plane(4, 2);
  px(mask, 0, 0) = 255;
  ASSERT_EQ(qfvideomskd_Histgram_Grey_Local(nullptr, img.get(), mask.get(), h), 0);
  EXPECT_EQ(h[76], 1u);
  EXPECT_EQ(h[0], 0u);
  std::vector<int64_t> counts(512, -1);
  ASSERT_EQ(qfvideomskd_Histgram_RBG(img.get(), 32, counts.data()), 0);
  EXPECT_EQ(counts[7 * 64], 4);  // byte 2 (R) 255 -> bin 7 of the slowest axis
  EXPECT_EQ(counts[0], 4);
  EXPECT_EQ(qfvideomskd_Histgram_RBG(img.get(), 0, counts.data()), VMSKD_ERR_VALUE);
  auto two = plane(4, 2, 2);
  EXPECT_EQ(qfvideomskd_Histgram_Grey(nullptr, two.get(), h), VMSKD_ERR_VALUE);
}

// --- k-means and Otsu ---

void twoColours(const PlanePtr& p, int splitX) {
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x) {
      const bool a = x < splitX;
      px(p, x, y, 0) = a ? 200 : 30, px(p, x, y, 1) = a ? 60 : 90, px(p, x, y, 2) = a ? 20 : 160;
    }
}

TEST(MattingKmeans, TwoClassSplitsByColourAndKeepsTheSeedOnOneColour) {
  auto img = plane(30, 12, 3), mask = plane(30, 12);
  twoColours(img, 12);
  EXPECT_EQ(qfvideomskd_Kmeans(img.get(), mask.get()), img.get());
  // The seed (columns 10..19) lies mostly right of the split: the right colour becomes 255.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(px(mask, x, y), x < 12 ? 0 : 255) << x << "," << y;
  auto flat = plane(30, 12, 3);
  std::memset(flat->data, 90, static_cast<size_t>(flat->size));
  qfvideomskd_Kmeans(flat.get(), mask.get());
  EXPECT_EQ(qfvideomskd_GetMskArear(mask.get(), 255), 10 * 4);  // exactly the centre third
  auto region = plane(30, 12);
  EXPECT_EQ(qfvideomskd_Kmeans_local(img.get(), region.get(), mask.get()), VMSKD_ERR_ARG);  // empty seed
  block(region, 0, 0, 29, 11, 254);
  EXPECT_EQ(qfvideomskd_Kmeans_local(img.get(), region.get(), mask.get()), VMSKD_ERR_ARG);  // only 255 is region
  block(region, 0, 0, 29, 11, 255);
  EXPECT_EQ(qfvideomskd_Kmeans_local(img.get(), region.get(), mask.get()), 0);
  EXPECT_EQ(px(mask, 0, 0), 0);
  EXPECT_EQ(px(mask, 29, 0), 255);
}

TEST(MattingKmeans, ThreeClassFollowsThreeBands) {
  auto img = plane(30, 30, 3), labels = plane(30, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const int band = y < 10 ? 0 : (y < 20 ? 1 : 2);
      const uint8_t v = band == 0 ? 20 : (band == 1 ? 120 : 230);
      px(img, x, y, 0) = px(img, x, y, 1) = px(img, x, y, 2) = v;
    }
  ASSERT_EQ(qfvideomskd_Kmeans3(img.get(), labels.get()), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(px(labels, x, y), y < 10 ? 128 : (y < 20 ? 255 : 0)) << x << "," << y;
}

TEST(MattingKmeans, QuantileSeedsAndKClasses) {
  // Grey values half 50 and half 200: t0 = 50, so every pixel is class 1 and class 0 stays 0.
  auto img = plane(10, 4, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) {
      const uint8_t g = y < 2 ? 50 : 200;
      px(img, x, y, 0) = px(img, x, y, 1) = px(img, x, y, 2) = g;
    }
  int32_t c[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, img.get(), 2, c), 0);
  EXPECT_EQ((std::vector<int32_t>(c, c + 6)), (std::vector<int32_t>{0, 0, 0, 125, 125, 125}));
  EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, nullptr, 2, c), VMSKD_ERR_VALUE);
  // k = 2 on two colours ends with one label per colour.
  auto two = plane(16, 6, 3), labels = plane(16, 6);
  twoColours(two, 5);
  ASSERT_EQ(qfvideomskd_KmeansNew(nullptr, two.get(), 2, labels.get()), 0);
  EXPECT_NE(px(labels, 0, 0), px(labels, 15, 0));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(px(labels, x, y), px(labels, x < 5 ? 0 : 15, 0));
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, two.get(), 1, labels.get()), VMSKD_ERR_VALUE);
  // The masked form writes labels only under the mask.
  auto mask = plane(16, 6), lab2 = plane(16, 6);
  std::memset(lab2->data, 77, static_cast<size_t>(lab2->size));
  block(mask, 0, 0, 15, 2, 255);
  ASSERT_EQ(qfvideomskd_kmeansNew_local(nullptr, two.get(), mask.get(), 2, lab2.get()), 0);
  EXPECT_EQ(px(lab2, 0, 5), 77);
  EXPECT_NE(px(lab2, 0, 0), px(lab2, 15, 0));
}

TEST(MattingOtsu, ThresholdsAMaskedHistogram) {
  auto grey = plane(20, 12), mask = plane(20, 12), out = plane(20, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) px(grey, x, y) = x < 10 ? 40 : 200;
  block(mask, 0, 1, 19, 10, 255);  // 100 pixels of each grey
  int64_t score = 0;
  EXPECT_EQ(qfvideomskd_Otsu_Local(nullptr, grey.get(), mask.get(), out.get(), &score), 41);
  EXPECT_EQ(score, 6400);
  EXPECT_EQ(qfvideomskd_GetMskArear(out.get(), 255), 100);
  EXPECT_EQ(px(out, 15, 0), 0);  // outside the mask
  auto none = plane(20, 12);
  EXPECT_EQ(qfvideomskd_Otsu_Local(nullptr, grey.get(), none.get(), out.get(), &score), VMSKD_ERR_ARG);
  // Rectangle form: greys 20 | 36 | 200 give T = 37 and re-threshold at T - 8 = 29, which
  // leaves the 20s low. Mode 0 writes only when the low and high centres lie more side by
  // side than one above the other.
  auto paint = [&](bool columns) {
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        const int v = columns ? x : y - 1;
        px(grey, x, y) = v < 3 ? 20 : (v < 5 ? 36 : 200);
      }
  };
  struct Case {
    bool columns;
    QVL_RECT r;
    int64_t mode;
    int32_t result;
    int64_t written;
  } cases[] = {
      {true, {0, 1, 19, 10}, 0, VMSKD_ERR_ARG, 0},  // right = width - 1
      {true, {0, 11, 5, 10}, 0, VMSKD_ERR_ARG, 0},  // an empty area (top below bottom)
      {true, {0, 1, 18, 10}, 1, 29, 160},
      {true, {0, 1, 18, 10}, 0, 29, 160},
      {false, {0, 1, 18, 10}, 1, 29, 133},
      {false, {0, 1, 18, 10}, 0, 29, 0},  // equal mean columns
  };
  for (const Case& c : cases) {
    paint(c.columns);
    std::memset(out->data, 0, static_cast<size_t>(out->size));
    EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.get(), mask.get(), &c.r, c.mode, out.get(), &score), c.result)
        << c.columns << " mode " << c.mode;
    EXPECT_EQ(qfvideomskd_GetMskArear(out.get(), 255), c.written) << c.columns << " mode " << c.mode;
  }
  // A slanted edge (9y - 2x = 18) whose centres differ by more than a row per column
  // (dy / dx truncates to -2) lies one above the other: mode 0 writes nothing, mode 1 writes.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      const int v = 9 * y - 2 * x - 18;
      px(grey, x, y) = v < 0 ? 20 : (v < 6 ? 36 : 200);
    }
  const QVL_RECT slantRect{0, 1, 18, 10};
  for (const int64_t mode : {0, 1}) {
    std::memset(out->data, 0, static_cast<size_t>(out->size));
    EXPECT_EQ(qfvideomskd_Otsu_Local_Rect(nullptr, grey.get(), mask.get(), &slantRect, mode, out.get(), &score), 29);
    EXPECT_EQ(qfvideomskd_GetMskArear(out.get(), 255), mode ? 125 : 0) << "slanted, mode " << mode;
  }
}

// The three classes start as the rows above H/3 (128), the centre third (255) and the rest (0),
// and a pixel moves only to a class strictly nearer than both others. On a flat image every
// distance ties, so the start stays. Two pixels of 51 among the lower rows sit 49 from the
// centre's mean 100 and 49 from their own class's mean 2 (102 / 45): a tie, so they stay 0.
TEST(MattingKmeans, ThreeClassStartsFromTheThirdsAndTiesStay) {
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "three levels");
    auto img = plane(9, 9, 3), labels = plane(9, 9);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool centre = x >= 3 && x < 6 && y >= 3 && y < 6;
        px(img, x, y, 0) = flat ? 80 : (y < 3 ? 200 : (centre ? 100 : 0));
      }
    if (!flat) px(img, 0, 7, 0) = px(img, 8, 8, 0) = 51;
    ASSERT_EQ(qfvideomskd_Kmeans3(img.get(), labels.get()), 0);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool centre = x >= 3 && x < 6 && y >= 3 && y < 6;
        ASSERT_EQ(px(labels, x, y), y < 3 ? 128 : (centre ? 255 : 0)) << x << "," << y;
      }
  }
}

// A 255 pixel on the bottom row marks itself and the b rows above; one on the left column marks
// columns 0..b - 1 of its row, one on the right column the b columns ending at the right edge.
// Inside, every pixel with a neighbour off marks its cross: the left side of a block marks the
// b columns beside it.
TEST(MattingPlaneTools, BandRegionMarksInwardFromEachBorder) {
  auto p = plane(12, 10), q = plane(12, 10);
  px(p, 5, 9) = 255;
  px(p, 0, 4) = 255;
  px(p, 11, 7) = 255;
  px(p, 0, 0) = 77;  // no band reaches it: kept through the copy
  block(q, 4, 2, 10, 8, 255);
  ASSERT_EQ(qfvideomskd_GetBandRgn(nullptr, p.get(), 2), 0);
  ASSERT_EQ(qfvideomskd_GetBandRgn(nullptr, q.get(), 2), 0);
  const struct {
    int x, y, v;
  } cases[] = {{5, 9, 128}, {5, 8, 128}, {5, 7, 128}, {5, 6, 0},   {0, 4, 128}, {1, 4, 128},
               {2, 4, 0},   {11, 7, 128}, {10, 7, 128}, {9, 7, 0}, {4, 9, 0},   {0, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(px(p, c.x, c.y), c.v) << c.x << "," << c.y;
  EXPECT_EQ(px(q, 2, 5), 128);
  EXPECT_EQ(px(q, 3, 5), 128);
  EXPECT_EQ(px(q, 1, 5), 0);
  EXPECT_EQ(px(q, 7, 5), 255);  // three from every side: stays
  EXPECT_EQ(px(p, 0, 0), 77);
  // The runs of the block's right edge end at the plane's side instead of wrapping into the
  // start of the next row.
  for (int y = 0; y < 10; ++y) EXPECT_EQ(px(q, 0, y), 0) << y;
}

// The windows of the pixels r from the edge reach the first row and column: a bright pixel there
// lifts its neighbour in the square dilation ((255 x 204) >> 8 = 203) and in the cross closing.
// Pixels closer than r to an edge keep their values.
TEST(MattingPlaneTools, DilationWindowsReachTheFirstRowAndColumn) {
  for (const auto& [bx, by] : {std::pair<int, int>{0, 2}, {2, 0}}) {
    SCOPED_TRACE(testing::Message() << "bright pixel at " << bx << "," << by);
    auto d = plane(5, 5), c = plane(5, 5);
    px(d, bx, by) = px(c, bx, by) = 255;
    px(d, 3, 3) = 255;  // next to the last row and column, which stay 0
    ASSERT_EQ(qfvideomskd_Dilate(nullptr, d.get(), 1, 1, 255), 0);
    ASSERT_EQ(qfvideomskd_CloseOperation2(nullptr, c.get(), 1), 0);
    const int nx = bx ? bx : 1, ny = by ? by : 1;  // the inner neighbour
    EXPECT_EQ(px(d, nx, ny), 203);
    EXPECT_EQ(px(c, nx, ny), 255);
    EXPECT_EQ(px(d, 4, 3), 0);
    EXPECT_EQ(px(d, 3, 4), 0);
  }
}

}  // namespace
