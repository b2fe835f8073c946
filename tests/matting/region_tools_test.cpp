// Older region filters, colour models, plane arithmetic, band regions and rotations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "norvale/vmskd.h"

namespace {

struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t ch = 1, int64_t depth = 8) : p(qfvideomskd_CreateImg(nullptr, w, h, depth, ch)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  uint8_t& at(int64_t x, int64_t y, int64_t c = 0) { return p->rows[y][x * p->channels + c]; }
  void rect(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = v;
  }
  void colour(int x, int y, uint8_t a, uint8_t b, uint8_t c) { at(x, y, 0) = a, at(x, y, 1) = b, at(x, y, 2) = c; }
};

TEST(MattingRegionTools, RunsNeckCutAndGapRamps) {
  Plane r(8, 1);
  const uint8_t row[] = {255, 255, 0, 255, 255, 255, 0, 255};
  std::memcpy(r.p->rows[0], row, 8);
  const QVL_RECT any{0, 0, 8, 1};
  ASSERT_EQ(qfvideomskd_Line_Erase_X(r.p, &any, 3), 0);
  EXPECT_EQ(std::vector<uint8_t>(r.p->rows[0], r.p->rows[0] + 8), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0, 0}));
  EXPECT_EQ(qfvideomskd_Line_Erase_X(r.p, nullptr, 3), -4003);

  // Wide rows (span 29) above narrow ones (span 9): the upward scan from row 15 stops at row 7.
  Plane m(40, 60), out(40, 60);
  m.rect(5, 0, 35, 8, 255);
  m.rect(15, 8, 25, 60, 255);
  m.rect(2, 12, 4, 13, 255);  // a run of 2 < w / 6 in the top rows
  const QVL_RECT face{10, 10, 30, 50};
  ASSERT_EQ(qfvideomskd_Shape_filter(m.p, &face, out.p), 0);
  for (int y = 0; y < 7; ++y) EXPECT_EQ(out.at(20, y), 0) << y;
  EXPECT_EQ(out.at(6, 7), 255);
  EXPECT_EQ(out.at(2, 12), 0);
  EXPECT_EQ(out.at(20, 12), 255);
  EXPECT_EQ(out.at(20, 59), 255);
  EXPECT_EQ(qfvideomskd_Shape_filter(m.p, nullptr, out.p), -4002);

  // Column 5 of face (0,0,20,40): y0 = 5, rows below 20 not used; the gap search starts at 14.
  Plane g(20, 40);
  g.rect(0, 0, 20, 40, 255);
  g.at(5, 12) = 0;                   // above the search start: stays
  g.at(5, 16) = g.at(5, 17) = 0;     // the gap
  g.at(5, 18) = 200;                 // its end value
  const QVL_RECT gf{0, 0, 20, 40};
  ASSERT_EQ(qfvideomskd_Hollow_Fill(g.p, &gf), 0);
  EXPECT_EQ(g.at(5, 12), 0);
  EXPECT_EQ(g.at(5, 16), 227);  // (18 - 1 - 16) * 27.5 + 200
  EXPECT_EQ(g.at(5, 17), 200);
}

TEST(MattingRegionTools, FaceAndHeadRegionPickers) {
  // Face (10,10)-(50,50) in 60 x 60: A fits the face; B is off centre; C starts too high.
  Plane m(60, 60), grey(60, 60), out(60, 60);
  m.rect(25, 25, 36, 45, 255);  // A
  m.rect(1, 30, 9, 40, 255);    // B
  m.rect(26, 12, 34, 16, 255);  // C (top 12 <= 10 + 40 / 5)
  const QVL_RECT face{10, 10, 50, 50};
  ASSERT_EQ(qfvideomskd_Face_Region_Filter(nullptr, m.p, grey.p, &face, out.p, 5, 55), 0);
  EXPECT_EQ(out.at(30, 30), 255);
  EXPECT_EQ(out.at(5, 35), 0);
  EXPECT_EQ(out.at(30, 14), 0);
  Plane empty(60, 60);
  EXPECT_EQ(qfvideomskd_Face_Region_Filter(nullptr, empty.p, grey.p, &face, out.p, 5, 55), -1);

  // Head: the largest kept region reports its extent; a small blob high up and one at the
  // far right are cleared in the output.
  Plane h(60, 60), ho(60, 60);
  h.rect(15, 15, 45, 55, 255);
  h.rect(20, 2, 28, 6, 255);   // centre y 3 < 10 + 5, area 32 < 60
  h.rect(47, 30, 58, 40, 255);  // left 47 > 50 - 4
  int64_t left = -1, right = -1;
  ASSERT_EQ(qfvideomskd_Head_Region_Filter(nullptr, h.p, &face, ho.p, &left, &right), 0);
  EXPECT_EQ(left, 15);
  EXPECT_EQ(right, 44);
  EXPECT_EQ(ho.at(30, 30), 255);
  EXPECT_EQ(ho.at(22, 3), 0);
  EXPECT_EQ(ho.at(50, 35), 0);
  EXPECT_EQ(qfvideomskd_Head_Region_Filter(nullptr, empty.p, &face, ho.p, &left, &right), -1);
}

TEST(MattingRegionTools, FaceRegionFilterJudgesBandStraddlersAndRethresholdsSideRegions) {
  // One region (14,25)-(25,44), left of the face's middle (22..38) of face (10,10)-(50,50):
  // grey 200 in its upper half, 0 below, 20 on its last row. A region wholly inside the band
  // (x0, x1) is kept and re-thresholded only when its split runs left to right, which this
  // top-bottom split does not; one reaching the band's edge or past it is kept when more than
  // 0.95 of it lies in the band, and is then re-thresholded whatever the split's direction.
  struct Case {
    int64_t x0, x1;
    uint8_t upper, dark, lastRow;
  } cases[] = {
      {5, 55, 255, 255, 255},  // inside the band: the split is vertical, nothing changes
      {14, 55, 255, 0, 255},   // left edge on the band's edge: all in the band, dark part cut
      {15, 55, 0, 0, 0},       // 11 of 12 columns in the band: removed
      {5, 25, 255, 0, 255},    // right edge on the band's edge
      {5, 24, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Plane m(60, 60), grey(60, 60), out(60, 60);
    m.rect(14, 25, 26, 45, 255);
    grey.rect(14, 25, 26, 35, 200);
    grey.rect(14, 44, 26, 45, 20);
    const QVL_RECT face{10, 10, 50, 50};
    ASSERT_EQ(qfvideomskd_Face_Region_Filter(nullptr, m.p, grey.p, &face, out.p, c.x0, c.x1), 0);
    EXPECT_EQ(out.at(19, 30), c.upper) << c.x0 << " " << c.x1;
    EXPECT_EQ(out.at(19, 40), c.dark) << c.x0 << " " << c.x1;
    EXPECT_EQ(out.at(19, 44), c.lastRow) << c.x0 << " " << c.x1;
  }
}

// 10 x 10 colour plane: 90 and 110 alternating, one interior pixel of 130, mask all 255.
struct GaussScene {
  Plane img{10, 10, 3}, mask{10, 10};
  GaussScene() {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const uint8_t v = (y >= 1 && y <= 8 && x >= 1 && x <= 8) ? ((x + y) % 2 ? 110 : 90) : 100;
        img.colour(x, y, v, v, v);
      }
    img.colour(2, 1, 130, 130, 130);  // replaces a 110
    mask.rect(0, 0, 10, 10, 255);
  }
};

TEST(MattingRegionTools, ColourModelsAndGaussianRemovers) {
  GaussScene s;
  VmskdGauss g{};
  ASSERT_EQ(qfvideomskd_Region_Gaussian_BGR(s.img.p, s.mask.p, 255, &g), 0);
  EXPECT_EQ((std::vector<int64_t>{g.mean0, g.var0, g.mean2, g.var2}), (std::vector<int64_t>{100, 112, 100, 112}));
  Plane border(10, 10);
  border.rect(0, 0, 10, 1, 255);  // only the first row: no interior pixel
  EXPECT_EQ(qfvideomskd_Region_Gaussian_BGR(s.img.p, border.p, 255, &g), -4000);

  struct Case {
    int kind, level;
    bool keep90, keep130, keepBorder;
  } cases[] = {
      {0, 0, true, true, true},    // Gauss level 0 removes nothing
      {0, 4, true, false, true},   // exp(-1.86) = 0.155 >= 0.1; exp(-16.8) < 0.1
      {1, 0, true, false, true},   // 900 >= 4 x 112 on channels 1 and 2
      {1, 3, true, false, true},   // the last level, factors 2: 100 < 224 <= 900
      {1, 7, false, false, false}, // other levels clear every mask pixel
      {2, 0, true, false, true},   // factors 3: 100 < 336 <= 900
  };
  for (const Case& c : cases) {
    GaussScene t;
    int32_t rc = c.kind == 0   ? qfvideomskd_RemoveRegion_ByGauss(t.img.p, t.mask.p, c.level)
                 : c.kind == 1 ? qfvideomskd_RemoveReg_byGauss_YUV(t.img.p, t.mask.p, c.level)
                               : qfvideomskd_RemoveReg_byGauss_BGR(t.img.p, t.mask.p);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(t.mask.at(1, 1) == 255, c.keep90) << c.kind << " " << c.level;
    EXPECT_EQ(t.mask.at(2, 1) == 255, c.keep130) << c.kind << " " << c.level;
    EXPECT_EQ(t.mask.at(0, 0) == 255, c.keepBorder) << c.kind << " " << c.level;
  }

  // Below the rectangle (2,0)-(8,4): rows 4..5, columns 3..6 are grown where the colour fits.
  GaussScene e;
  e.mask.rect(0, 4, 10, 10, 0);
  const QVL_RECT above{2, 0, 8, 4};
  ASSERT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(e.img.p, e.mask.p, 2.0f, &above), 0);
  EXPECT_EQ(e.mask.at(3, 4), 255);
  EXPECT_EQ(e.mask.at(6, 5), 255);
  EXPECT_EQ(e.mask.at(7, 4), 0);
  EXPECT_EQ(e.mask.at(3, 6), 0);
  // A face ending at the plane's top, (2,-6)-(8,0): rows 0..3 are grown from the first row on.
  GaussScene top;
  top.mask.rect(0, 0, 10, 4, 0);
  const QVL_RECT atTop{2, -6, 8, 0};
  ASSERT_EQ(qfvideomskd_ExtendRegionLocal_ByGauss(top.img.p, top.mask.p, 2.0f, &atTop), 0);
  EXPECT_EQ(top.mask.at(3, 0), 255);
  EXPECT_EQ(top.mask.at(6, 3), 255);
  EXPECT_EQ(top.mask.at(7, 0), 0);

  // More than 65536 samples: the 16-bit reciprocal would be 0 and every mean 0.
  Plane big(260, 260, 3), all(260, 260);
  std::memset(big.p->data, 77, static_cast<size_t>(big.p->size));
  all.rect(0, 0, 260, 260, 255);
  ASSERT_EQ(qfvideomskd_Region_Gaussian_BGR(big.p, all.p, 255, &g), 0);
  EXPECT_EQ(g.mean1, 77);
  EXPECT_EQ(g.var1, 0);

  VmskdGauss whole{};
  ASSERT_EQ(qfvideomskd_ColorGauss(s.img.p, &whole), 0);
  EXPECT_EQ(whole.mean0, 100);  // (9800 + 30) / 100 truncated
  Plane tiny(0, 0, 3);
  EXPECT_EQ(qfvideomskd_ColorGauss(tiny.p, &whole), -4002);
  // A single row is a whole image too.
  Plane row(2, 1, 3);
  row.at(0, 0) = 10, row.at(1, 0) = 20;
  ASSERT_EQ(qfvideomskd_ColorGauss(row.p, &whole), 0);
  EXPECT_EQ((std::vector<int64_t>{whole.mean0, whole.var0}), (std::vector<int64_t>{15, 25}));
  // The local mask is indexed from the rectangle's corner: its (0,0) is image (2,1).
  Plane local(2, 1);
  local.at(0, 0) = 9;
  VmskdGauss lg{};
  const QVL_RECT lr{2, 1, 4, 2};
  ASSERT_EQ(qfvideomskd_Region_Colorgaussian_Local(s.img.p, local.p, 9, &lg, &lr), 0);
  EXPECT_EQ((std::vector<int64_t>{lg.mean0, lg.var0}), (std::vector<int64_t>{130, 0}));
}

TEST(MattingRegionTools, HistogramRemoversUseTheRegionsBinShares) {
  // 20 x 20: colour A everywhere, two pixels of colour B (share 2/400 = 0.005) in the region.
  auto scene = [](Plane& img, Plane& mask) {
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) img.colour(x, y, 40, 80, 120);
    img.colour(0, 5, 200, 10, 10);
    img.colour(19, 5, 200, 10, 10);
    mask.rect(0, 0, 20, 20, 255);
  };
  struct Case {
    int level;
    int64_t xA, xB;  // -1: the whole-image form
    bool removedLeft, removedRight;
  } cases[] = {{0, -1, 0, false, false}, {2, -1, 0, true, true}, {5, -1, 0, false, false},
               {0, 0, 30, true, false},  {2, 3, 19, true, true}};
  for (const Case& c : cases) {
    Plane img(20, 20, 3), mask(20, 20);
    scene(img, mask);
    const int32_t rc = c.xA < 0 ? qfvideomskd_RemoveRegion_ByHistgram(nullptr, img.p, mask.p, c.level)
                                : qfvideomskd_RemoveLocalRegion_ByHistgram(nullptr, img.p, mask.p, c.xA, c.xB, c.level);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(mask.at(0, 5) == 0, c.removedLeft) << c.level << " " << c.xA;
    EXPECT_EQ(mask.at(19, 5) == 0, c.removedRight) << c.level << " " << c.xA;
    EXPECT_EQ(mask.at(10, 10), 255);
  }
  {
    // Only a share below the level's is removed: colour B on 8 of 400 pixels is 0.02 exactly.
    Plane img(20, 20, 3), mask(20, 20);
    scene(img, mask);
    img.colour(19, 5, 40, 80, 120);
    for (int y = 0; y < 8; ++y) img.colour(0, y, 200, 10, 10);
    ASSERT_EQ(qfvideomskd_RemoveLocalRegion_ByHistgram(nullptr, img.p, mask.p, 3, 19, 2), 0);
    EXPECT_EQ(mask.at(0, 0), 255);
  }
  Plane img(20, 20, 3), mask(20, 20);
  scene(img, mask);
  mask.rect(5, 5, 7, 7, 0);
  mask.at(0, 5) = 0;
  ASSERT_EQ(qfvideomskd_ExtendRegion_ByHistgram(nullptr, img.p, mask.p), 0);
  EXPECT_EQ(mask.at(6, 6), 255);  // colour A holds most of the region
  EXPECT_EQ(mask.at(0, 5), 0);    // colour B holds 1/395
  EXPECT_EQ(qfvideomskd_RemoveRegion_ByHistgram(nullptr, nullptr, mask.p, 0), -4003);

  VmskdHist3 h{32, 32, 32, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Region_Histgram(nullptr, img.p, mask.p, 255, &h), 0);
  EXPECT_EQ(h.counts[(120 / 8) * 1024 + (80 / 8) * 32 + 40 / 8], h.total - 1);
  qfvideomskd_JMemFree(nullptr, h.counts);
  VmskdHist3 none{0, 0, 0, 0, nullptr};
  EXPECT_EQ(qfvideomskd_Region_Histgram(nullptr, img.p, mask.p, 255, &none), -4002);
}

TEST(MattingRegionTools, PlaneArithmeticAndBandRegions) {
  Plane a(3, 1, 3), b(3, 1, 3), o(3, 1, 3), other(2, 1, 3);
  std::memset(a.p->data, 200, 9);
  std::memset(b.p->data, 100, 9);
  a.at(2, 0, 2) = 10, b.at(2, 0, 2) = 20;
  ASSERT_EQ(qfvideomskd_ImgAbstract(a.p, b.p, o.p), 0);
  EXPECT_EQ(o.at(0, 0), 100);
  EXPECT_EQ(o.at(2, 0, 2), 246);
  ASSERT_EQ(qfvideomskd_ImgAdd(a.p, b.p, o.p), 0);
  EXPECT_EQ(o.at(1, 0, 1), 44);
  ASSERT_EQ(qfvideomskd_ImgIntersect(a.p, b.p, o.p), 0);
  EXPECT_EQ(o.at(2, 0, 2), 10);
  EXPECT_EQ(qfvideomskd_ImgAdd(a.p, other.p, o.p), -4002);
  {
    // Only the width of each row is written: 2-wide views of 3-wide planes keep the third column.
    Plane c(3, 2), d(3, 2), e(3, 2);
    c.rect(0, 0, 3, 2, 5), d.rect(0, 0, 3, 2, 3), e.rect(0, 0, 3, 2, 77);
    c.p->width = d.p->width = e.p->width = 2;
    ASSERT_EQ(qfvideomskd_ImgAdd(c.p, d.p, e.p), 0);
    c.p->width = d.p->width = e.p->width = 3;
    EXPECT_EQ((std::vector<int>{e.at(0, 0), e.at(1, 1), e.at(2, 0), e.at(2, 1)}), (std::vector<int>{8, 8, 77, 77}));
  }

  // 3 x 3 block at (3..5, 3..5) of a 9 x 9 mask; the output has a wider pitch than the source.
  VmskdMask src{};
  ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &src, 9, 9), 0);
  qfvideomskd_MaskSet(&src, 0);
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) src.data[y * src.pitch + x] = 255;
  std::vector<uint8_t> buf(20 * 9, 7);
  VmskdMask out{buf.data(), 20, 9, 9, 0, 0, 9, 9};
  ASSERT_EQ(qfvideomskd_MskBandRegion(&src, &out, 1, 255, 128), 0);
  auto o2 = [&](int x, int y) { return buf[static_cast<size_t>(y) * 20 + x]; };
  EXPECT_EQ(o2(2, 4), 128);
  EXPECT_EQ(o2(4, 4), 128);
  EXPECT_EQ(o2(1, 4), 0);
  EXPECT_EQ(o2(12, 4), 7);  // beyond the width: untouched
  std::fill(buf.begin(), buf.end(), 0);
  const QVL_RECT right{5, 0, 9, 9};
  ASSERT_EQ(qfvideomskd_MskBandRegion_loc(&src, &out, &right, 1, 255, 128), 0);
  EXPECT_EQ(o2(6, 4), 128);
  EXPECT_EQ(o2(2, 4), 0);
  // A rectangle starting past the last column and row a band may sit on (9 - 1 - b = 7) starts
  // there: a lone pixel at (7, 7) is banded.
  qfvideomskd_MaskSet(&src, 0);
  src.data[7 * src.pitch + 7] = 255;
  std::fill(buf.begin(), buf.end(), 0);
  const QVL_RECT corner{8, 8, 9, 9};
  ASSERT_EQ(qfvideomskd_MskBandRegion_loc(&src, &out, &corner, 1, 255, 128), 0);
  EXPECT_EQ((std::vector<int>{o2(6, 7), o2(7, 7), o2(8, 7), o2(7, 6), o2(7, 8), o2(6, 6)}),
            (std::vector<int>{128, 128, 128, 128, 128, 0}));
  EXPECT_EQ(qfvideomskd_MskBandRegion(&src, &out, 0, 255, 128), -4002);
  VmskdMask small{src.data, src.pitch, 3, 3, 0, 0, 3, 3};
  EXPECT_EQ(qfvideomskd_MskBandRegion(&small, &small, 1, 255, 128), -4002);
  EXPECT_EQ(qfvideomskd_MskBandRegion(nullptr, &out, 1, 255, 128), -4003);
  qfvideomskd_MaskRelease(nullptr, &src);
}

TEST(MattingRegionTools, TrilinearTwoClassHistogram) {
  std::vector<uint8_t> px = {100, 128, 100, 128};  // one pair, both pixels (100, 128, 128)
  VmskdImage img{VMSKD_FMT_YUYV, 2, 1, {px.data()}, {4}};
  Plane mask(2, 1);
  mask.rect(0, 0, 2, 1, 255);
  VmskdHist2 h{16, 0, 0, nullptr, nullptr};
  EXPECT_EQ(qfvideomskd_Histo_YUYV_Trilinear(nullptr, &img, mask.p, 255, 0, &h), -4002);
  h.bins = 32;
  ASSERT_EQ(qfvideomskd_Histo_YUYV_Trilinear(nullptr, &img, mask.p, 255, 0, &h), 0);
  int64_t sum = 0, bgSum = 0;
  for (int k = 0; k < 32768; ++k) sum += h.fgCounts[k], bgSum += h.bgCounts[k];
  // Factors 8 x 4 x 4 on four bins: (255 x 128) >> 9 = 63 per bin and sample.
  EXPECT_EQ(sum, 2 * 4 * 63);
  EXPECT_EQ(h.fgTotal, 126);
  EXPECT_EQ(bgSum, 0);
  EXPECT_EQ(h.bgTotal, 0);
  qfvideomskd_JMemFree(nullptr, h.fgCounts);
  qfvideomskd_JMemFree(nullptr, h.bgCounts);
}

TEST(MattingRegionTools, RotationsTurnBackAndReleaseTheirOutput) {
  std::mt19937 rng(5);
  Plane in(5, 3, 3);
  for (int64_t k = 0; k < in.p->size; ++k) in.p->data[k] = static_cast<uint8_t>(rng() % 200);
  VmskdPlane *q = qfvideomskd_CreateImg(nullptr, 2, 2, 8, 1), *back = nullptr;  // q is released first
  ASSERT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, in.p, &q), 0);
  ASSERT_EQ((std::vector<int64_t>{q->width, q->height}), (std::vector<int64_t>{3, 5}));
  EXPECT_EQ(q->rows[4][(3 - 1 - 2) * 3 + 1], in.at(4, 2, 1));  // out(H - 1 - y, x) = in(x, y)
  ASSERT_EQ(qfvideomskd_rotate_unclockwise_90(nullptr, q, &back), 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(back->rows[y], in.p->rows[y], 15)) << y;
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, in.p, &q), 0);
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, q, &back), 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(back->rows[y], in.p->rows[y], 15)) << y;
  EXPECT_EQ(qfvideomskd_rotate_clockwise_90(nullptr, nullptr, &q), -4002);

  // RotateImg: -270 is a quarter turn clockwise, and so is 94 with tolerance 5; 100 is a free
  // rotation.
  VmskdPlane* map = nullptr;
  ASSERT_EQ(qfvideomskd_RotateImg(nullptr, in.p, -270, &q, &map, 5), 0);
  EXPECT_EQ(q->width, 3);
  EXPECT_EQ(map, nullptr);
  ASSERT_EQ(qfvideomskd_RotateImg(nullptr, in.p, 94, &q, &map, 5), 0);  // within 5 of 90
  EXPECT_EQ(q->width, 3);
  EXPECT_EQ(map, nullptr);
  ASSERT_EQ(qfvideomskd_RotateImg(nullptr, in.p, 100, &q, &map, 5), 0);
  ASSERT_NE(map, nullptr);

  // Free rotation by 30 degrees and back: every source pixel that the map reached returns
  // exactly; outside the source the rotated plane is white.
  Plane big(41, 31, 1);
  for (int64_t k = 0; k < big.p->size; ++k) big.p->data[k] = static_cast<uint8_t>(rng() % 200);
  ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, big.p, 30, &q, &map), 0);
  int64_t w2 = 0, h2 = 0;
  qfvideomskd_GetRolledSize(41, 31, 30, &w2, &h2);
  EXPECT_EQ((std::vector<int64_t>{q->width, q->height}), (std::vector<int64_t>{w2, h2}));
  EXPECT_EQ(q->rows[0][0], 255);
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, map, q, &back), 0);
  int reached = 0;
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 41; ++x) {
      const auto* m = reinterpret_cast<const int32_t*>(map->rows[y]) + 2 * x;
      if (m[0] == 0 && m[1] == 0) continue;
      ++reached;
      EXPECT_EQ(back->rows[y][x], big.at(x, y)) << x << "," << y;
    }
  EXPECT_GT(reached, 41 * 31 * 3 / 4);
  // The free rotation turns about the centres of both planes. By 180 degrees its plane, sized
  // between the outer pixel centres, is 40 x 30, and it holds the half turn's pixels.
  VmskdPlane* half = nullptr;
  ASSERT_EQ(qfvideomskd_RotateImgClockwise(nullptr, big.p, 180, &q, &map), 0);
  ASSERT_EQ(qfvideomskd_rotate_clockwise_180(nullptr, big.p, &half), 0);
  ASSERT_EQ((std::vector<int64_t>{q->width, q->height}), (std::vector<int64_t>{40, 30}));
  for (int y = 0; y < 30; ++y) EXPECT_EQ(0, std::memcmp(q->rows[y], half->rows[y], 40)) << y;
  qfvideomskd_ReleaseImg(nullptr, &half);

  // Turning back fills a non-white interior pixel with at least three white 4-neighbours: the
  // black pixel at (2, 2) between whites at (2, 1), (1, 2) and (3, 2) turns white, the one at
  // (1, 1) with two white neighbours stays.
  Plane idMap(5, 5, 2, 32), dots(5, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      auto* m = reinterpret_cast<int32_t*>(idMap.p->rows[y]) + 2 * x;
      m[0] = x, m[1] = y;
    }
  dots.at(2, 1) = dots.at(1, 2) = dots.at(3, 2) = 255;
  ASSERT_EQ(qfvideomskd_ReRotateImg(nullptr, idMap.p, dots.p, &back), 0);
  EXPECT_EQ(back->rows[2][2], 255);
  EXPECT_EQ(back->rows[1][1], 0);
  qfvideomskd_ReleaseImg(nullptr, &q);
  qfvideomskd_ReleaseImg(nullptr, &back);
  qfvideomskd_ReleaseImg(nullptr, &map);
}

}  // namespace
