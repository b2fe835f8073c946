// Older priors, initial regions and mask-history members of the matting library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "norvale/vmskd_older.h"
#include "common/sweep_random.h"
#include "matting_test_util.h"
#include "norvale/vmskd.h"

using namespace matting_test;

namespace {

struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t channels = 1) : p(qfvideomskd_CreateImg(nullptr, w, h, 8, channels)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  uint8_t& at(int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
  void rect(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = v;
  }
  void fill(uint8_t v) { std::memset(p->data, v, static_cast<size_t>(p->size)); }
  bool same(const Plane& o) const {
    for (int64_t y = 0; y < p->height; ++y)
      if (std::memcmp(p->rows[y], o.p->rows[y], static_cast<size_t>(p->width * p->channels))) return false;
    return true;
  }
};

std::vector<int> boxOf(const QVL_RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

struct Probe {
  int x, y;
  uint8_t v;
};

TEST(MattingOlderPriors, ParabolaFillsTopFifthAndBowlWithinNarrowedColumns) {
  // 40 x 40, base ends 6 and 30, rows 5 to 35: columns 10..25, top fifth rows 5..10, then the
  // bowl (xm 18, a 12, k = trunc(-24 / 144 x 4096) = -682): at column 10 down to row 24.
  struct Case {
    int64_t x0, x1, y0, y1;
    std::vector<int> box;
    std::vector<Probe> probes;
  } cases[] = {
      {6, 30, 5, 35, {10, 5, 26, 35},
       {{10, 5, 255}, {25, 10, 255}, {9, 5, 0}, {26, 5, 0}, {10, 4, 0}, {18, 34, 255}, {18, 35, 0}, {10, 24, 255},
        {10, 25, 0}, {25, 26, 255}, {25, 27, 0}}},
      // Clipped at the plane's bottom: the box ends at the last row.
      {6, 30, 20, 60, {10, 20, 26, 40}, {{18, 39, 255}, {10, 27, 255}, {10, 19, 0}}},
      {30, 6, 5, 35, {0, 0, 0, 0}, {{18, 20, 0}}},  // reversed ends: nothing
      {6, 30, 35, 5, {0, 0, 0, 0}, {{18, 20, 0}}},
  };
  for (const Case& c : cases) {
    Plane m(40, 40);
    m.fill(7);  // cleared first
    QVL_RECT box{-1, -1, -1, -1};
    ASSERT_EQ(qfvideomskd_Parabola(m.p, c.x0, c.x1, c.y0, c.y1, &box), 0);
    EXPECT_EQ(boxOf(box), c.box) << c.x0 << "," << c.y0;
    for (const Probe& pr : c.probes) EXPECT_EQ(m.at(pr.x, pr.y), pr.v) << pr.x << "," << pr.y << " case " << c.x0 << "," << c.y0;
    EXPECT_NE(m.at(0, 0), 7);
  }
  QVL_RECT box;
  EXPECT_EQ(qfvideomskd_Parabola(nullptr, 0, 1, 0, 1, &box), -4003);
}

TEST(MattingOlderPriors, RectanglePriorIsTheParabolaOfItsFractions) {
  // (0, 0, 60, 100): columns 10 to trunc(51), rows 40 to 85.
  Plane a(64, 110), b(64, 110);
  const QVL_RECT r{0, 0, 60, 100};
  QVL_RECT ba, bb;
  ASSERT_EQ(qfvideomskd_Generate_Prior_Map5(a.p, &r, &ba), 0);
  ASSERT_EQ(qfvideomskd_Parabola(b.p, 10, 51, 40, 85, &bb), 0);
  EXPECT_EQ(boxOf(ba), boxOf(bb));
  EXPECT_TRUE(a.same(b));
  EXPECT_EQ(a.at(30, 45), 255);
  EXPECT_EQ(qfvideomskd_Generate_Prior_Map5(a.p, nullptr, &ba), -4003);
}

TEST(MattingOlderPriors, MaskPriorFindsCrownSidesChinAndCentresTheFace) {
  // 64 x 48 with a face in columns 4..27, rows 10..40. The middle (16) is left of 15/32 of the
  // width (30) and moves right by 14. A row of 11 face pixels (share below 255 is 0.83) is no
  // crown at row 5, but moves the chin to row 44.
  struct Case {
    bool thinRows;
    int64_t x0, x1, y0, y1;
  } cases[] = {{false, 18, 42, 10, 41}, {true, 18, 42, 10, 45}};
  for (const Case& c : cases) {
    Plane mask(64, 48), out(64, 48), expect(64, 48);
    mask.rect(4, 10, 28, 41, 255);
    if (c.thinRows) mask.rect(4, 5, 15, 6, 255), mask.rect(4, 44, 15, 45, 255);
    QVL_RECT box, want;
    ASSERT_EQ(qfvideomskd_Generate_Prior_Map4(mask.p, out.p, &box), 0);
    ASSERT_EQ(qfvideomskd_Parabola(expect.p, c.x0, c.x1, c.y0, c.y1, &want), 0);
    EXPECT_EQ(boxOf(box), boxOf(want)) << c.thinRows;
    EXPECT_TRUE(out.same(expect)) << c.thinRows;
  }
  // A face already between 15/32 and 17/32 stays where it is.
  Plane mask(64, 48), out(64, 48), expect(64, 48);
  mask.rect(20, 10, 44, 41, 255);
  QVL_RECT box, want;
  ASSERT_EQ(qfvideomskd_Generate_Prior_Map4(mask.p, out.p, &box), 0);
  ASSERT_EQ(qfvideomskd_Parabola(expect.p, 20, 44, 10, 41, &want), 0);
  EXPECT_TRUE(out.same(expect));

  Plane empty(64, 48), small(32, 48);
  EXPECT_EQ(qfvideomskd_Generate_Prior_Map4(empty.p, out.p, &box), -4002);
  EXPECT_EQ(qfvideomskd_Generate_Prior_Map4(mask.p, small.p, &box), -4002);
}

// A BGR plane of a far colour with a textured skin block where the region is.
void paintSkin(Plane& img, int x0, int y0, int x1, int y1) {
  for (int64_t y = 0; y < img.p->height; ++y)
    for (int64_t x = 0; x < img.p->width; ++x) {
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      const int n = static_cast<int>((x * 7 + y * 3) % 5) - 2;
      img.at(x, y, 0) = static_cast<uint8_t>(in ? 150 + 2 * n : 40);
      img.at(x, y, 1) = static_cast<uint8_t>(in ? 110 + n : 200);
      img.at(x, y, 2) = static_cast<uint8_t>(in ? 155 - n : 60);
    }
}

TEST(MattingOlderPriors, ExtendInitRegionGrowsBelowAndIntoTheForeheadWithTheirOwnLimits) {
  // Face (8, 4, 32, 28): below it rows 28..38, columns 14..25; the forehead is rows 4..10 of
  // those columns without points, and rows 4..11, columns 12..28 with brows at row 12.
  QVL_POINT pts16[16] = {};
  pts16[1] = {12, 14}, pts16[2] = {18, 12}, pts16[5] = {22, 12}, pts16[6] = {28, 14};
  struct Case {
    int64_t count;
    std::vector<Probe> foreheadProbes;  // checked at the mean colour
  } cases[] = {{0, {{14, 4, 255}, {25, 9, 255}, {14, 10, 0}, {13, 5, 0}, {26, 5, 0}}},
               {16, {{12, 4, 255}, {28, 11, 255}, {11, 5, 0}, {29, 5, 0}}}};
  for (const Case& c : cases) {
    Plane img(40, 40, 3), region(40, 40);
    paintSkin(img, 10, 12, 30, 25);
    region.rect(10, 12, 30, 25, 255);
    VmskdGauss g{};
    ASSERT_EQ(qfvideomskd_Region_Gaussian_BGR(img.p, region.p, 255, &g), 0);
    ASSERT_GT(g.var1, 0);
    // A U offset d with 2 var1 <= d^2 < 3 var1 passes only the limit below the face.
    int d = 0;
    while (d * d < 2 * g.var1) ++d;
    ASSERT_LT(d * d, 3 * g.var1);
    auto paint = [&](int x, int y, int du) {
      img.at(x, y, 0) = static_cast<uint8_t>(g.mean0), img.at(x, y, 1) = static_cast<uint8_t>(g.mean1 + du);
      img.at(x, y, 2) = static_cast<uint8_t>(g.mean2);
    };
    for (const Probe& pr : c.foreheadProbes) paint(pr.x, pr.y, 0);
    // inside, inside, beside on either side, below
    paint(16, 30, 0), paint(25, 38, 0), paint(13, 30, 0), paint(26, 30, 0), paint(16, 39, 0);
    paint(20, 30, d), paint(20, 6, d);  // the limit probes below and in the forehead
    VmskdFace face{{8, 4, 32, 28}, 0, c.count, c.count ? pts16 : nullptr};
    ASSERT_EQ(qfvideomskd_Extend_InitRegion(img.p, region.p, &face), 0);
    for (const Probe& pr : c.foreheadProbes) EXPECT_EQ(region.at(pr.x, pr.y), pr.v) << c.count << ": " << pr.x << "," << pr.y;
    EXPECT_EQ(region.at(16, 30), 255);
    EXPECT_EQ(region.at(25, 38), 255);
    EXPECT_EQ(region.at(13, 30), 0);
    EXPECT_EQ(region.at(26, 30), 0);
    EXPECT_EQ(region.at(16, 39), 0);
    EXPECT_EQ(region.at(20, 30), 255) << "3 var1 below the face";
    EXPECT_EQ(region.at(20, 6), 0) << "2 var1 in the forehead";
    EXPECT_EQ(region.at(17, 32), 0) << "far colour";
  }
  Plane img(40, 40, 3), region(40, 40), other(30, 40);
  VmskdFace face{{8, 4, 32, 28}, 0, 0, nullptr};
  EXPECT_EQ(qfvideomskd_Extend_InitRegion(img.p, region.p, &face), -4000);  // no region pixel
  EXPECT_EQ(qfvideomskd_Extend_InitRegion(img.p, other.p, &face), -4002);
  EXPECT_EQ(qfvideomskd_Extend_InitRegion(img.p, region.p, nullptr), -4003);
}

TEST(MattingOlderPriors, PointRegionsFillEyeMouthBoxAndBowlThenDropFarColours) {
  // Eyes at rows 20 (16 points) or 18..22 (95 points), columns 20..44; mouth down to row 42;
  // chin at (32, 56). A dark patch at (30..33, 28..31) inside the box is removed.
  QVL_POINT p16[16] = {};
  p16[0] = {20, 20}, p16[3] = {26, 20}, p16[4] = {38, 20}, p16[7] = {44, 20};
  p16[8] = {28, 40}, p16[9] = {32, 38}, p16[10] = {36, 40}, p16[11] = {32, 42}, p16[14] = {32, 56};
  std::vector<QVL_POINT> p95(95, QVL_POINT{32, 30});
  p95[39] = {20, 20}, p95[45] = {26, 20}, p95[42] = {23, 18}, p95[48] = {23, 22};
  p95[51] = {38, 20}, p95[57] = {44, 20}, p95[54] = {41, 18}, p95[60] = {41, 22};
  p95[75] = {28, 40}, p95[78] = {32, 38}, p95[81] = {36, 40}, p95[84] = {32, 42}, p95[9] = {32, 56};
  struct Case {
    bool ninetyFive;
    int top;
  } cases[] = {{false, 20}, {true, 18}};
  for (const Case& c : cases) {
    Plane img(64, 64, 3), region(64, 64);
    paintSkin(img, 0, 0, 64, 64);
    for (int y = 28; y < 32; ++y)
      for (int x = 30; x < 34; ++x) img.at(x, y, 0) = img.at(x, y, 1) = img.at(x, y, 2) = 20;
    region.fill(99);
    const QVL_RECT r{10, 10, 54, 60};
    const int32_t rc = c.ninetyFive ? qfvideomskd_InitRegion_By95pts(img.p, &r, p95.data(), region.p)
                                    : qfvideomskd_InitRegion_By16pts(img.p, &r, p16, region.p);
    ASSERT_EQ(rc, 0);
    const std::vector<Probe> probes = {{20, c.top, 255}, {44, 42, 255}, {20, c.top - 1, 0}, {19, 30, 0}, {45, 30, 0},
                                       {32, 55, 255},   {32, 56, 0},   {20, 43, 255},      {31, 29, 0},  {28, 30, 255},
                                       {5, 5, 0}};
    for (const Probe& pr : probes) EXPECT_EQ(region.at(pr.x, pr.y), pr.v) << c.ninetyFive << ": " << pr.x << "," << pr.y;
  }
  Plane img(64, 64, 3), region(64, 64);
  paintSkin(img, 0, 0, 64, 64);
  struct Bad {
    QVL_RECT r;
    int32_t rc;
  } bad[] = {{{70, 10, 90, 30}, -4002}, {{10, -30, 40, 0}, -4002}, {{30, 30, 30, 40}, -4002}, {{-10, -10, 20, 20}, 0},
             {{-20, 10, 0, 30}, -4002},  {{-20, 10, 1, 30}, 0}};  // ending at column 0, or holding it
  for (const Bad& b : bad) EXPECT_EQ(qfvideomskd_InitRegion_By16pts(img.p, &b.r, p16, region.p), b.rc) << b.r.left;
  const QVL_RECT r{10, 10, 54, 60};
  EXPECT_EQ(qfvideomskd_InitRegion_By16pts(img.p, &r, nullptr, region.p), -4003);
}

TEST(MattingMaskHistory, ProbabilityMaskMarksHolesFromTheShiftedErodedPreviousMask) {
  // Previous mask: columns 6..25, rows 5..34 (mean column 15), eroded by 5 to 11..20, 10..29.
  // Current: columns 20..29, rows 10..29 with a hole at 23..26, 15..18 (mean column 24): the
  // eroded previous mask moves by 9 onto 20..29. The rectangle ends at row 18.
  Plane cur(50, 40), prev(50, 40), out(50, 40);
  prev.rect(6, 5, 26, 35, 255);
  cur.rect(20, 10, 30, 30, 255);
  cur.rect(23, 15, 27, 19, 0);
  const QVL_RECT rows{0, 0, 50, 18};
  ASSERT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.p, prev.p, &rows, out.p), 0);
  const Probe probes[] = {{23, 15, 128}, {26, 17, 128}, {23, 18, 0}, {20, 10, 255}, {29, 29, 255},
                          {15, 12, 0},   {31, 12, 0},   {24, 9, 0}};
  for (const Probe& pr : probes) EXPECT_EQ(out.at(pr.x, pr.y), pr.v) << pr.x << "," << pr.y;
  // In place gives the same.
  ASSERT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.p, prev.p, &rows, cur.p), 0);
  EXPECT_TRUE(cur.same(out));

  Plane empty(50, 40), other(40, 40);
  ASSERT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.p, empty.p, &rows, out.p), 0);  // nothing to carry
  EXPECT_EQ(out.at(23, 18), 0);
  EXPECT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.p, other.p, &rows, out.p), -4002);
  EXPECT_EQ(qfvideomskd__GetProbalMask_byPre(nullptr, cur.p, prev.p, nullptr, out.p), -4003);
}

TEST(MattingMaskHistory, NewMaskKeepsOnlyRegionsInsideTheMovedPreviousBox) {
  // New mask: a face block (30..49, 10..29), a stray block (3..8, 3..8) and a 3-pixel run.
  // The previous face block sits at (10..29, 12..31); moved onto the new mask's centre (a
  // pixel off, pulled by the stray block) and grown by 4 it holds the face block only.
  struct Case {
    bool withPrevious;
    uint8_t stray;
  } cases[] = {{true, 0}, {false, 255}};
  for (const Case& c : cases) {
    Plane mask(60, 40), prev(60, 40);
    mask.rect(30, 10, 50, 30, 255);
    mask.rect(3, 3, 9, 9, 255);
    mask.rect(52, 35, 55, 36, 255);
    if (c.withPrevious) prev.rect(10, 12, 30, 32, 255);
    ASSERT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, mask.p, prev.p), 0);
    EXPECT_EQ(mask.at(30, 10), 255) << c.withPrevious;
    EXPECT_EQ(mask.at(49, 29), 255) << c.withPrevious;
    EXPECT_EQ(mask.at(5, 5), c.stray) << c.withPrevious;
    EXPECT_EQ(mask.at(53, 35), 0) << c.withPrevious;
  }
  // A previous face elsewhere, of another size: the new face falls outside its box.
  Plane mask(60, 40), prev(60, 40);
  mask.rect(30, 10, 50, 30, 255);
  prev.rect(10, 12, 20, 22, 255);
  ASSERT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, mask.p, prev.p), 0);
  EXPECT_EQ(mask.at(40, 20), 0);
  Plane other(50, 40);
  EXPECT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, mask.p, other.p), -4002);
  EXPECT_EQ(qfvideomskd_ModifyMaskByPreMask(nullptr, nullptr, prev.p), -4003);
}

TEST(MattingMaskHistory, InitialRegionFromPreviousMaskIsErodedAndDropsFarColours) {
  // BGR skin with noise and a blue patch at (20..22, 20..22); the previous mask (5..34)
  // erodes by 2 to (7..32).
  std::vector<uint8_t> bgr(40 * 40 * 3);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = &bgr[(y * 40 + x) * 3];
      const bool patch = x >= 20 && x < 23 && y >= 20 && y < 23;
      const int n = (x * 7 + y * 3) % 7 - 3, m = (x * 3 + y * 5) % 7 - 3;
      p[0] = static_cast<uint8_t>(patch ? 220 : 120 + n), p[1] = static_cast<uint8_t>(patch ? 40 : 150 + m);
      p[2] = static_cast<uint8_t>(patch ? 30 : 200 - n);
    }
  VmskdImage img{};
  img.format = VMSKD_FMT_BGR, img.width = 40, img.height = 40, img.plane[0] = bgr.data(), img.pitch[0] = 120;
  Plane prev(40, 40), region(40, 40);
  prev.rect(5, 5, 35, 35, 255);
  ASSERT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, &img, prev.p, region.p), 0);
  const Probe probes[] = {{6, 20, 0}, {7, 20, 255}, {32, 32, 255}, {33, 20, 0}, {21, 21, 0}, {20, 22, 0}, {15, 15, 255}};
  for (const Probe& pr : probes) EXPECT_EQ(region.at(pr.x, pr.y), pr.v) << pr.x << "," << pr.y;

  VmskdImage yuyv = img;
  yuyv.format = VMSKD_FMT_YUYV;
  EXPECT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, &yuyv, prev.p, region.p), -4004);
  Plane other(30, 40);
  EXPECT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, &img, other.p, region.p), -4002);
  Plane shortPrev(40, 30), shortRegion(40, 30);  // the image's width, not its height
  EXPECT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, &img, shortPrev.p, shortRegion.p), -4002);
  EXPECT_EQ(qfvideomskd_GetInitRegionByPre(nullptr, nullptr, prev.p, region.p), -4003);
}

// IoU of the mask's >= 128 pixels inside the rectangle with the true ellipse at mask scale.
double ellipseIoU(const Mask& m, const QVL_RECT& r, double cx, double cy, double ax, double ay) {
  int inter = 0, uni = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const double dx = (x + 0.5 - cx) / ax, dy = (y + 0.5 - cy) / ay;
      const bool truth = dx * dx + dy * dy <= 1.0, on = m.at(x, y) >= 128;
      inter += truth && on, uni += truth || on;
    }
  return uni ? double(inter) / uni : 0;
}

TEST(MattingMaskHistory, BandMattingFillsABiteAtTheFaceEdgeInsideTheRectangle) {
  // A 320 x 240 YUYV face (ellipse centre (160, 120), axes 50 x 65: 25 x 32.5 in the 160 x 120
  // mask). The mask holds the face with a bite 2 to 5 pixels inside its left edge; only the
  // rectangle is refined. The matte ends about two pixels inside the face's edge (the erosion
  // before feathering), so it is scored against the face ellipse shrunk by 2.
  YuvPlanes p = syntheticFace(320, 240, 160, 120, 50, 65);
  Frame f = makeYuyv(p);
  Mask m(160, 120);
  std::fill(m.buf.begin(), m.buf.end(), 77);
  const QVL_RECT rect{40, 12, 125, 110};
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x) {
      const double dx = (x + 0.5 - 80) / 25.0, dy = (y + 0.5 - 60) / 32.5;
      m.buf[static_cast<size_t>(y) * m.m.pitch + x] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
    }
  for (int y = 58; y < 63; ++y)
    for (int x = 57; x < 61; ++x) m.buf[static_cast<size_t>(y) * m.m.pitch + x] = 0;
  VmskdFace face{{55, 27, 105, 93}, 0, 0, nullptr};
  ASSERT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &f.img, &m.m, &rect, &face), 0);
  EXPECT_GT(ellipseIoU(m, rect, 80, 60, 23, 30.5), 0.9);
  EXPECT_GE(m.at(59, 60), 128);  // the bite is face again
  EXPECT_GE(m.at(80, 60), 250);
  EXPECT_EQ(m.at(20, 20), 77);  // outside the rectangle
  EXPECT_EQ(m.at(130, 60), 77);
  EXPECT_EQ(m.at(80, 11), 77);

  const QVL_RECT empty{60, 60, 60, 80};
  EXPECT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &f.img, &m.m, &empty, &face), -4002);
  EXPECT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &f.img, &m.m, &rect, nullptr), -4003);
  Frame nv = makeNv(p, true);  // the band cut models YUYV colour only
  EXPECT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &nv.img, &m.m, &rect, &face), -4004);
  // A rectangle one mask pixel wide that zooms to no NV pixel (scale 320 / 213) is a bad value.
  Mask narrow(213, 120);
  const QVL_RECT sliver{0, 10, 1, 20};
  EXPECT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &nv.img, &narrow.m, &sliver, &face), -4002);
  // On a mask finer than the image (480 over 320 pixels) the crop is zoomed up, and truncation
  // can leave it a row taller than the rectangle: that is a bad value, not a copy past the
  // rectangle's last row.
  Mask fine(480, 360);
  const QVL_RECT low{2, 1, 14, 6};
  EXPECT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &f.img, &fine.m, &low, &face), -4002);
}

TEST(MattingMaskHistory, BandMattingKeepsASideRegionWithinTheFacePoints) {
  // The face of the test above with a 10 x 10 skin patch right of its rectangle, at mask
  // (110..119, 48..57). Apart from the face region the band keeps only what lies within the
  // face rectangle's columns, or within the box of a full 16 or 95 point set (or up to 11 rows
  // above it). The points are in mask coordinates like the rectangle: their box (85, 60)..
  // (120, 90) takes in the patch; read as band coordinates, 40 right and 12 down, it would not.
  YuvPlanes p = syntheticFace(320, 240, 160, 120, 50, 65);
  for (int y = 96; y < 116; ++y)
    for (int x = 220; x < 240; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      p.y[i] = 150, p.u[i] = 110, p.v[i] = 155;
    }
  Frame f = makeYuyv(p);
  const QVL_RECT rect{40, 12, 125, 110};
  std::vector<QVL_POINT> pts(95);
  for (size_t k = 0; k < pts.size(); ++k) pts[k] = k % 2 ? QVL_POINT{120, 90} : QVL_POINT{85, 60};
  struct Case {
    int32_t count;
    QVL_POINT* points;
    bool patchKept;
  } cases[] = {{16, pts.data(), true}, {95, pts.data(), true}, {4, pts.data(), false}, {16, nullptr, false}};
  for (const Case& c : cases) {
    Mask m(160, 120);
    for (int y = rect.top; y < rect.bottom; ++y)
      for (int x = rect.left; x < rect.right; ++x) {
        const double dx = (x + 0.5 - 80) / 25.0, dy = (y + 0.5 - 60) / 32.5;
        const bool patch = x >= 110 && x < 120 && y >= 48 && y < 58;
        m.buf[static_cast<size_t>(y) * m.m.pitch + x] = dx * dx + dy * dy <= 1.0 || patch ? 255 : 0;
      }
    VmskdFace face{{55, 27, 105, 93}, 0, c.count, c.points};
    ASSERT_EQ(qfvideomskd_FaceMatting_Band(nullptr, &f.img, &m.m, &rect, &face), 0);
    EXPECT_GE(m.at(80, 60), 250) << c.count;
    if (c.patchKept) {
      EXPECT_GT(m.at(114, 52), 100) << c.count;  // eroded and feathered
    } else {
      EXPECT_EQ(m.at(114, 52), 0) << c.count;
    }
  }
}

// The older priors and initial regions with what a caller may pass: planes from a pixel up, face
// rectangles and parabola ends anywhere (inverted, outside, across the edges), 16 and 95 points
// anywhere. Every call answers a code; the sanitizers see no access outside the planes.
TEST(OlderPriors, RandomRectanglesAndPointsStayInsideThePlanes) {
  SweepRandom next(3141592u);
  for (int round = 0; round < 600; ++round) {
    const int w = next(1, 120), h = next(1, 120);
    Plane plane(w, h), colour(w, h, 3), region(w, h);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        for (int k = 0; k < 3; ++k) colour.at(x, y, k) = static_cast<uint8_t>(next(0, 255));
        region.at(x, y) = next(0, 1) ? 255 : 0;
      }
    QVL_RECT box{};
    const int x0 = next(-50, w + 50), y0 = next(-50, h + 50);
    EXPECT_GE(qfvideomskd_Parabola(plane.p, x0, x0 + next(-20, w), y0, y0 + next(-20, h), &box), -99999);
    const QVL_RECT rect{next(-50, w), next(-50, h), next(-10, w + 50), next(-10, h + 50)};
    EXPECT_GE(qfvideomskd_Generate_Prior_Map5(plane.p, &rect, &box), -99999);
    EXPECT_GE(qfvideomskd_Generate_Prior_Map4(region.p, plane.p, &box), -99999);
    std::vector<QVL_POINT> pts(95);
    for (QVL_POINT& q : pts) q = QVL_POINT{next(-60, w + 60), next(-60, h + 60)};
    EXPECT_GE(qfvideomskd_InitRegion_By16pts(colour.p, &rect, pts.data(), region.p), -99999);
    EXPECT_GE(qfvideomskd_InitRegion_By95pts(colour.p, &rect, pts.data(), region.p), -99999);
    const int counts[4] = {0, 4, 16, 95};
    const VmskdFace face{rect, 30 * next(0, 11), counts[next(0, 3)], pts.data()};
    EXPECT_GE(qfvideomskd_Extend_InitRegion(colour.p, region.p, &face), -99999);
  }
}

}  // namespace
