// Face boxes, feature points, work regions, eye rectangles, rotations and roll.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "reshape/knt_internal.h"

using namespace nce::reshape;
using namespace knt_test;

namespace {

bool same(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST(KntRegions, FaceBoxAndFeaturePointsFollowTheirProportions) {
  // The level face and one tilted down to its left: the points between the eyes lie at three
  // and seven tenths of the way from one eye to the other on both axes.
  const struct { QVL_POINT p[4]; QVL_RECT region; QVL_POINT want[12]; } faces[] = {
      {{{100, 200}, {200, 200}, {120, 300}, {180, 300}},
       {60, 160, 240, 360},
       {{100, 200}, {200, 200}, {120, 300}, {180, 300}, {80, 167}, {150, 173},
        {130, 200}, {170, 200}, {220, 167}, {150, 173}, {150, 290}, {150, 320}}},
      {{{100, 200}, {200, 230}, {120, 300}, {180, 320}},
       {60, 152, 240, 392},
       {{100, 200}, {200, 230}, {120, 300}, {180, 320}, {80, 178}, {150, 184},
        {130, 209}, {170, 221}, {223, 190}, {148, 196}, {150, 301}, {150, 328}}},
  };
  for (const auto& c : faces) {
    Frame f(0x601, constant_yuv(640, 480, 100, 128, 128));
    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, 2, 2, &h), 0);
    QVL_RECT face{1, 2, 3, 4};
    const QVL_RECT callers = face;
    const int64_t levels[2] = {0, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, c.p, 4, 2, levels, &list), 0);
    EXPECT_TRUE(same(face, callers));  // the caller's rectangle is only read
    // With no levels the face region is the face box moved down by a tenth of its height.
    const QVL_RECT& r = list->pRects[0];
    EXPECT_TRUE(same(r, c.region)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(h->model->pts[i].x, c.want[i].x) << i;
      EXPECT_EQ(h->model->pts[i].y, c.want[i].y) << i;
    }
    KNT_UnInit(h);
  }
}

// Per-face point counts other than 4, 16 and 95 are not handled (3), and the frame is left alone.
TEST(KntRegions, PointCountsOtherThanFourSixteenAndNinetyFiveAreRefused) {
  Frame f(0x601, constant_yuv(kSide, kSide, 100, 128, 128));
  const std::vector<QVL_POINT> pts = outlines::Outline95From16(kFace16);
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 1, 2, &h), 0);
  for (int64_t count : {0, 1, 5, 15, 17, 94}) {
    QVL_RECT face{0, 0, kSide, kSide};
    const int64_t levels[2] = {50, 0};
    KntRegionList* list = nullptr;
    EXPECT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(), count, 1, levels, &list), 3) << count;
  }
  KNT_UnInit(h);
}

// Eye outer corners within 5 pixels across: the right one is put 6 pixels right of the left
// before the scratch points are made, whichever side it was on.
TEST(KntRegions, EyeCornersCloseAcrossArePushedApart) {
  Frame f(0x601, constant_yuv(640, 480, 100, 128, 128));
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 2, 2, &h), 0);
  const struct { int32_t rightX, want; } rows[] = {{100, 106}, {103, 106}, {105, 106}, {95, 106},
                                                   {106, 106}, {107, 107}, {94, 94}};
  for (const auto& r : rows) {
    QVL_POINT pts[4] = {{100, 200}, {r.rightX, 204}, {90, 300}, {120, 300}};
    QVL_RECT face{0, 0, 0, 0};
    const int64_t levels[2] = {0, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts, 4, 2, levels, &list), 0) << r.rightX;
    EXPECT_EQ(h->model->pts[0].x, 100) << r.rightX;
    EXPECT_EQ(h->model->pts[1].x, r.want) << r.rightX;
    EXPECT_EQ(h->model->pts[1].y, 204) << r.rightX;
  }
  KNT_UnInit(h);
}

// The nose points derived from a host outline are held to the working frame like the scratch
// points: nose wings far beside the frame give the highlight a nose no wider than the frame.
TEST(KntRegions, NosePointsOfAFarOutlineAreHeldToTheFrame) {
  Frame f(0x601, constant_yuv(kSide, kSide, 100, 128, 128));
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 5, 2, &h), 0);
  std::vector<QVL_POINT> pts = outlines::Outline95From16(kFace16);
  pts[45].x = -5000, pts[51].x = 5000;
  QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {60, 0};
  KntRegionList* list = nullptr;
  ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(), 95, 5, levels, &list), 0);
  EXPECT_GE(h->transform->noseWidth, 0);
  EXPECT_LE(h->transform->noseWidth, kSide - 1);
  KNT_UnInit(h);
}

// From 95 points the bridge ends P20 and P23 stand above the brows' inner ends (outline points 45
// and 51) by a sixth of the drop to the nose wings (67 and 70), cut toward zero: 36 / 6 = 6 and
// 35 / 6 = 5. The highlight's anchors 5 and 0 sit at their heights.
TEST(KntRegions, NinetyFivePointBridgeEndsStandASixthOfTheNoseAboveTheBrows) {
  Frame f(0x601, constant_yuv(kSide, kSide, 100, 128, 128));
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 5, 2, &h), 0);
  std::vector<QVL_POINT> pts = outlines::Outline95From16(kFace16);
  pts[45] = {70, 60}, pts[51] = {90, 60}, pts[67] = {72, 96}, pts[70] = {88, 95};
  QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {60, 0};
  KntRegionList* list = nullptr;
  ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(), 95, 5, levels, &list), 0);
  ASSERT_NE(h->face->regions, nullptr);
  std::vector<QVL_POINT> anchors;
  for (const KntPointPair* p = h->face->regions->points; p; p = p->next) anchors.push_back({p->sx, p->sy});
  ASSERT_EQ(anchors.size(), 24u);
  // P20 = (75, 54), P23 = (85, 55): anchor 0 is (80 + 1, P23.y), anchor 5 (80 - 1, P20.y).
  EXPECT_EQ(anchors[0].x, 81);
  EXPECT_EQ(anchors[0].y, 55);
  EXPECT_EQ(anchors[5].x, 79);
  EXPECT_EQ(anchors[5].y, 54);
  EXPECT_EQ(h->transform->noseWidth, 10);
  KNT_UnInit(h);
}

TEST(KntRegions, SlenderRegionGrowsWithTheLevel) {
  const struct { int64_t level; QVL_RECT want; } rows[] = {
      {18, {54, 154, 242, 366}}, {30, {50, 152, 246, 376}}, {70, {38, 142, 258, 398}}, {90, {36, 136, 264, 408}}};
  for (const auto& r : rows) {
    KntModelState m{};
    m.face = QVL_RECT{60, 140, 240, 340};
    QVL_RECT rects[3] = {};
    int64_t count = 0;
    kntGetDistortRegion(640, 480, r.level, 0, &m, rects, &count);
    EXPECT_TRUE(same(rects[0], r.want)) << r.level << ": " << rects[0].left << "," << rects[0].top << ","
                                        << rects[0].right << "," << rects[0].bottom;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m.mirror, 1);
  }
}

// A face box near the left edge grows past it: the left becomes 0 and the region's width is
// measured from there. Box (4, 140, 184, 340) at level 90 grows by 24 to the left and right:
// (-20 -> 0) .. 208, 208 wide; without the level it stays 180 wide, moved down by 20.
TEST(KntRegions, SlenderRegionCutAtTheLeftEdgeKeepsItsWidthFromThere) {
  const struct { int64_t level; QVL_RECT want; } rows[] = {{90, {0, 136, 208, 408}}, {0, {4, 160, 184, 360}}};
  for (const auto& r : rows) {
    KntModelState m{};
    m.face = QVL_RECT{4, 140, 184, 340};
    QVL_RECT rects[3] = {};
    int64_t count = 0;
    kntGetDistortRegion(640, 480, r.level, 0, &m, rects, &count);
    EXPECT_TRUE(same(rects[0], r.want)) << r.level << ": " << rects[0].left << "," << rects[0].top << ","
                                        << rects[0].right << "," << rects[0].bottom;
  }
}

// The eye rectangles are cut down to multiples of 4 on both sides, whatever the eye's size (the
// sweep's eye rectangles come in odd heights as well as even ones before the cut).
TEST(KntRegions, EyeRegionSidesAreMultiplesOfFour) {
  for (int eye = 16; eye < 48; ++eye) {
    KntModelState m{};
    m.face = QVL_RECT{60, 140, 240, 340};
    m.pts[0] = QVL_POINT{100, 200}, m.pts[6] = QVL_POINT{100 + eye, 202};
    m.pts[7] = QVL_POINT{200 - eye, 202}, m.pts[1] = QVL_POINT{200, 200};
    QVL_RECT rects[3] = {};
    int64_t count = 0;
    kntGetDistortRegion(640, 480, 0, 50, &m, rects, &count);
    for (int e = 1; e <= 2; ++e) {
      EXPECT_GT(rects[e].right - rects[e].left, 0) << eye;
      EXPECT_GT(rects[e].bottom - rects[e].top, 0) << eye;
      EXPECT_EQ((rects[e].right - rects[e].left) % 4, 0) << eye << " eye " << e;
      EXPECT_EQ((rects[e].bottom - rects[e].top) % 4, 0) << eye << " eye " << e;
    }
  }
}

TEST(KntRegions, EyeRectanglesFromCorners) {
  int64_t r[4];
  kntEyeRectFromCorners(QVL_POINT{0, 0}, QVL_POINT{100, 0}, r);
  EXPECT_EQ(r[0], -10);
  EXPECT_EQ(r[1], -39);
  EXPECT_EQ(r[2], 110);
  EXPECT_EQ(r[3], 40);
  // Corners with equal x push by a width of 1; overlapping eyes share the middle column.
  QVL_POINT lo{50, 50}, li{50, 50}, ri{52, 50}, ro{90, 50};
  int64_t left[4], right[4];
  kntCalcBubbleRect(&lo, &li, &ri, &ro, 100, left, right);
  EXPECT_EQ(lo.x, 50);
  EXPECT_EQ(left[2], right[0]);
  // Eyes apart, lower in the frame than they are wide apart: at level 0 each keeps its own.
  QVL_POINT a{20, 200}, b{40, 200}, c{80, 200}, d{100, 200};
  int64_t wantL[4], wantR[4];
  kntEyeRectFromCorners(a, b, wantL);
  kntEyeRectFromCorners(c, d, wantR);
  kntCalcBubbleRect(&a, &b, &c, &d, 0, left, right);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(left[i], wantL[i]) << i;
    EXPECT_EQ(right[i], wantR[i]) << i;
  }
  EXPECT_LT(left[2], right[0]);
}

TEST(KntRegions, TurnedFacesGetRegionsInsideTheFrame) {
  // Code 2: the face's points as they lie in the frame; regions built upright and turned back.
  Frame f(0x801, constant_yuv(640, 480, 100, 128, 128));
  std::vector<QVL_POINT> pts(kAstronaut16, kAstronaut16 + 16);
  for (QVL_POINT& p : pts) p = QVL_POINT{p.y, 480 - p.x};
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 0, 2, &h), 0);
  QVL_RECT face{0, 0, 640, 480};
  const int64_t levels[2] = {100, 100};
  KntRegionList* list = nullptr;
  ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 2, pts.data(), 16, 0, levels, &list), 0);
  EXPECT_EQ(h->workWidth, 480);
  EXPECT_EQ(h->workHeight, 640);
  EXPECT_EQ(h->frameAngle, 90);
  for (int i = 0; i < 3; ++i) {
    const QVL_RECT& r = list->pRects[i];
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 2);
    EXPECT_LE(r.right, 640);
    EXPECT_LE(r.bottom, 478);
    EXPECT_EQ(r.left % 2, 0);
    EXPECT_EQ(r.top % 2, 0);
    EXPECT_EQ((r.right - r.left) % 4, 0);
    EXPECT_EQ((r.bottom - r.top) % 4, 0);
  }
  // The face region spans the face: eye rows near x = 100, mouth near x = 140.
  EXPECT_LT(list->pRects[0].left, 100);
  EXPECT_GT(list->pRects[0].right, 145);
  KNT_UnInit(h);
}

// The nose highlight works on the frame as it lies, measuring the face's roll itself: the
// orientation code turns neither its region nor the anchor points of its polygons.
TEST(KntRegions, NoseRegionIgnoresTheOrientationCode) {
  Frame f(0x601, constant_yuv(kSide, kSide, 100, 128, 128));
  const std::vector<QVL_POINT> p95 = outlines::Outline95From16(kFace16);
  QVL_RECT want{};
  std::vector<int> wantPts;
  for (const int64_t orient : {1, 2, 3, 4}) {
    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, 5, 2, &h), 0);
    QVL_RECT face{30, 30, 130, 130};
    const int64_t levels[2] = {100, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, orient, p95.data(), 95, 5, levels, &list), 0) << orient;
    ASSERT_EQ(list->lCount, 1);
    ASSERT_NE(h->face->regions, nullptr);
    std::vector<int> pts;
    for (const KntPointPair* p = h->face->regions->points; p; p = p->next) pts.insert(pts.end(), {p->sx, p->sy});
    if (orient == 1) want = list->pRects[0], wantPts = pts;
    EXPECT_TRUE(same(list->pRects[0], want)) << orient;
    EXPECT_EQ(pts, wantPts) << orient;
    KNT_UnInit(h);
  }
  EXPECT_EQ(wantPts.size(), 48u);
}

// The rectangles of a face lying on its side (code 2) are those of the same face upright,
// turned back to the frame and clamped: the upright rows give the frame's columns, the upright
// columns counted from the upright frame's right give its rows; then left >= 0, top >= 2,
// bottom <= height - 2, the left and top evened and the sides cut down to multiples of 4 from
// the clamped corner.
TEST(KntRegions, TurnedBackRegionsAreTheUprightOnesInTheFrame) {
  const std::vector<QVL_POINT> up(kAstronaut16, kAstronaut16 + 16);  // in a 480 x 640 upright frame
  std::vector<QVL_POINT> lying = up;
  for (QVL_POINT& p : lying) p = QVL_POINT{p.y, 480 - p.x};
  auto regions = [](int w, int h, int64_t code, const std::vector<QVL_POINT>& pts) {
    Frame f(0x801, constant_yuv(w, h, 100, 128, 128));
    KntContext* k = nullptr;
    EXPECT_EQ(KNT_Init(nullptr, 0, 2, &k), 0);
    QVL_RECT face{0, 0, w, h};
    const int64_t levels[2] = {100, 100};
    KntRegionList* list = nullptr;
    EXPECT_EQ(KNT_GetTransformRegion(k, f.img(), &face, code, pts.data(), 16, 0, levels, &list), 0);
    std::vector<QVL_RECT> out(list->pRects, list->pRects + 3);
    KNT_UnInit(k);
    return out;
  };
  const auto upright = regions(480, 640, 1, up), turned = regions(640, 480, 2, lying);
  for (int i = 0; i < 3; ++i) {
    const QVL_RECT& u = upright[i];
    int64_t l = std::max<int64_t>(u.top, 0), t = std::max<int64_t>(480 - u.right, 2);
    const int64_t r = std::min<int64_t>(u.bottom, 640);
    int64_t b = 480 - u.left;
    if (b >= 479) b = 478;
    b = std::max(b, t);
    const int64_t w = (r - l) & ~int64_t{3}, h = (b - t) & ~int64_t{3};
    l &= ~int64_t{1};
    t &= ~int64_t{1};
    const QVL_RECT want{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(l + w),
                        static_cast<int32_t>(t + h)};
    const QVL_RECT& got = turned[i];
    EXPECT_TRUE(same(got, want)) << "rectangle " << i << ": " << got.left << "," << got.top << "," << got.right
                                 << "," << got.bottom << " for " << want.left << "," << want.top << ","
                                 << want.right << "," << want.bottom;
  }
}

// A turned face whose region reaches the frame's last rows is cut to end 2 rows above the bottom,
// like one that reaches the first rows; a face on the last row keeps its feature points on that
// row and column (the working frame's last ones), not a row or column inside.
TEST(KntRegions, RegionsAndPointsAtTheFramesFarEdges) {
  Frame f(0x801, constant_yuv(640, 480, 100, 128, 128));
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 1, 2, &h), 0);
  {
    // Code 2: upright x 15 .. 98 lies at frame rows 465 .. 382.
    std::vector<QVL_POINT> pts(kAstronaut16, kAstronaut16 + 16);
    for (QVL_POINT& p : pts) p = QVL_POINT{p.y, 480 - (p.x - 170)};
    QVL_RECT face{0, 0, 640, 480};
    const int64_t levels[2] = {100, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 2, pts.data(), 16, 1, levels, &list), 0);
    EXPECT_LE(list->pRects[0].bottom, 478);
    EXPECT_GE(list->pRects[0].bottom, 474);
    EXPECT_EQ((list->pRects[0].bottom - list->pRects[0].top) % 4, 0);
  }
  const struct { int32_t y, x; } rows[] = {{479, 180}, {600, 180}, {479, 700}};
  for (const auto& r : rows) {
    const QVL_POINT pts[4] = {{100, 380}, {200, 380}, {120, r.y}, {r.x, r.y}};
    QVL_RECT face{0, 0, 0, 0};
    const int64_t levels[2] = {50, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts, 4, 1, levels, &list), 0) << r.y;
    EXPECT_EQ(h->model->pts[2].y, 479) << r.y;  // left mouth corner
    EXPECT_EQ(h->model->pts[3].y, 479) << r.y;
    EXPECT_EQ(h->model->pts[3].x, std::min(r.x, 639)) << r.x;
    EXPECT_EQ(h->model->pts[11].y, 479) << r.y;  // lower lip, below the mouth
  }
  // An outer eye corner left of or above the frame is held to its first column or row too.
  const struct { QVL_POINT p0, want; } corners[] = {{{-30, 380}, {0, 380}}, {{100, -8}, {100, 0}}};
  for (const auto& c : corners) {
    const QVL_POINT pts[4] = {c.p0, {200, 380}, {120, 440}, {180, 440}};
    QVL_RECT face{0, 0, 0, 0};
    const int64_t levels[2] = {50, 0};
    KntRegionList* list = nullptr;
    ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts, 4, 1, levels, &list), 0) << c.p0.x << "," << c.p0.y;
    EXPECT_EQ(h->model->pts[0].x, c.want.x) << c.p0.x << "," << c.p0.y;
    EXPECT_EQ(h->model->pts[0].y, c.want.y) << c.p0.x << "," << c.p0.y;
  }
  KNT_UnInit(h);
}

// A smile region that would start left of the frame starts at its first column: the face box it
// is cut to is held to the frame, not moved inside it.
TEST(KntRegions, SmileRegionPastTheFramesLeftEdgeStartsAtIt) {
  Frame f(0x601, constant_yuv(640, 480, 100, 128, 128));
  const QVL_POINT pts[4] = {{0, 200}, {100, 200}, {6, 300}, {86, 300}};
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 3, 2, &h), 0);
  QVL_RECT face{0, 0, 0, 0};
  const int64_t levels[2] = {50, 0};
  KntRegionList* list = nullptr;
  ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts, 4, 3, levels, &list), 0);
  ASSERT_EQ(list->lCount, 1);
  EXPECT_EQ(list->pRects[0].left, 0);
  EXPECT_GT(list->pRects[0].right, 86);
  KNT_UnInit(h);
}

// The face box comes from the points alone, so any caller rectangle, up to the ends of the i32
// range, gives the result of an ordinary one in every orientation; the sanitizers watch the turn.
TEST(KntRegions, CallersRectangleOfAnyValuesGivesTheSameResult) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  const QVL_RECT extremes[] = {{lo, lo, hi, hi}, {hi, hi, lo, lo}, {lo, hi, hi, lo}, {-2147483520, 0, 0, 0},
                               {hi, 0, 0, lo}, {0, lo, lo, hi}};
  const QVL_POINT upright[4] = {{90, 100}, {166, 100}, {108, 170}, {148, 170}};
  const Yuv src = pattern_yuv(256, 256);
  auto run = [&](int64_t mode, int64_t orient, QVL_RECT rect, int32_t* rc) {
    // The face as it lies in the frame for its code, so that it is upright in the working frame.
    QVL_POINT pts[4];
    for (int i = 0; i < 4; ++i) {
      const int32_t x = upright[i].x, y = upright[i].y;
      pts[i] = orient == 2 ? QVL_POINT{y, 256 - x} : orient == 3 ? QVL_POINT{256 - y, x}
             : orient == 4 ? QVL_POINT{256 - x, 256 - y} : upright[i];
    }
    Frame f(0x601, src);
    KntContext* h = nullptr;
    *rc = KNT_Init(nullptr, mode, 2, &h);
    if (*rc != 0) return f.bytes();
    KNT_INTENSITY lv{50, 50};
    KNT_SetIntensity(h, &lv);
    KNT_FACEINFO fi{&rect, &orient, 1, pts, 4};
    *rc = KNT_Transform(h, f.img(), &fi, nullptr);
    KNT_UnInit(h);
    return f.bytes();
  };
  const auto untouched = Frame(0x601, src).bytes();
  for (int64_t mode : {0, 1, 3})
    for (int64_t orient = 1; orient <= 4; ++orient) {
      int32_t want_rc = -1;
      const auto want = run(mode, orient, QVL_RECT{0, 0, 256, 256}, &want_rc);
      ASSERT_EQ(want_rc, 0) << "mode " << mode << " orient " << orient;
      EXPECT_NE(want, untouched) << "mode " << mode << " orient " << orient;
      for (const QVL_RECT& r : extremes) {
        int32_t rc = -1;
        const auto got = run(mode, orient, r, &rc);
        const std::string tag = "mode " + std::to_string(mode) + " orient " + std::to_string(orient) + " rect " +
                                std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                std::to_string(r.right) + "," + std::to_string(r.bottom);
        EXPECT_EQ(rc, 0) << tag;
        EXPECT_TRUE(got == want) << tag;
      }
    }
}

// The level pair is the handle's, which holds 0..100: levels beyond either end build the
// regions, pairs and highlight level of that end.
TEST(KntRegions, LevelsBeyondTheRangeActAsItsEnds) {
  const std::vector<QVL_POINT> p16(kFace16, kFace16 + 16), p95 = outlines::Outline95From16(kFace16);
  auto built = [&](int64_t mode, int64_t a, int64_t b) {
    Frame f(0x601, pattern_yuv(kSide, kSide));
    KntContext* h = nullptr;
    EXPECT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
    const std::vector<QVL_POINT>& pts = mode >= 4 ? p95 : p16;
    QVL_RECT face{0, 0, kSide, kSide};
    const int64_t levels[2] = {a, b};
    KntRegionList* list = nullptr;
    std::vector<int64_t> out{KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(),
                                                    static_cast<int64_t>(pts.size()), mode, levels, &list)};
    if (list) {
      out.push_back(list->lCount);
      for (int i = 0; i < 3; ++i)
        out.insert(out.end(), {list->pRects[i].left, list->pRects[i].top, list->pRects[i].right, list->pRects[i].bottom});
    }
    for (KntExpRegion* r = h->face->regions; r; r = r->next) {
      for (KntPointPair* p = r->points; p; p = p->next) out.insert(out.end(), {p->sx, p->sy, p->dx, p->dy});
      for (KntLinePair* l = r->lines; l; l = l->next)
        for (int i = 0; i < 2; ++i) out.insert(out.end(), {l->src[i].x, l->src[i].y, l->dst[i].x, l->dst[i].y});
    }
    out.push_back(h->transform->level);
    KNT_UnInit(h);
    return out;
  };
  const int64_t kHuge = 1000000000000;
  for (int64_t mode = 0; mode <= 5; ++mode) {
    const auto top = built(mode, 100, 100), bottom = built(mode, 0, 0);
    ASSERT_EQ(top[0], 0) << mode;
    EXPECT_EQ(built(mode, kHuge, kHuge), top) << mode;
    EXPECT_EQ(built(mode, 101, INT64_MAX), top) << mode;
    EXPECT_EQ(built(mode, -7, INT64_MIN), bottom) << mode;
  }
}

TEST(KntRotation, HalfTurnMirrorsBothAxesAndQuarterTurnsRoundTrip) {
  QVL_POINT p[2] = {{10, 20}, {0, 0}};
  QVL_RECT r{10, 20, 30, 60};
  int64_t w = 0, h = 0;
  kntRotateFaceFeatures(200, 100, &r, 1, 180, p, 2, &w, &h);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(p[0].x, 190);
  EXPECT_EQ(p[0].y, 80);
  EXPECT_TRUE(same(r, QVL_RECT{170, 40, 190, 80}));
  QVL_POINT q{37, 11};
  kntRotateFaceFeatures(200, 100, nullptr, 0, 90, &q, 1, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 200);
  kntRotateFaceFeatures(100, 200, nullptr, 0, -90, &q, 1, nullptr, nullptr);
  EXPECT_EQ(q.x, 37);
  EXPECT_EQ(q.y, 11);
}

TEST(KntRotation, RollOfTheEyeLineSnapsToLevelWithinFourteenDegrees) {
  const struct { int dx, dy; int64_t roll; } rows[] = {
      {100, 0, 0}, {100, 20, 0}, {100, -24, 0}, {100, 36, 20}, {100, -36, 340}, {0, 50, 90}, {-100, 0, 180}};
  Frame f(0x601, constant_yuv(640, 480, 100, 128, 128));
  for (const auto& r : rows) {
    std::vector<QVL_POINT> o = outlines::Outline95From16(kAstronaut16);
    o[57] = QVL_POINT{o[39].x + r.dx, o[39].y + r.dy};
    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, 3, 2, &h), 0);
    QVL_RECT face{0, 0, 640, 480};
    const int64_t levels[2] = {50, 0};
    KntRegionList* list = nullptr;
    KNT_GetTransformRegion(h, f.img(), &face, 1, o.data(), 95, 3, levels, &list);
    EXPECT_EQ(h->roll, r.roll) << r.dx << "," << r.dy;
    KNT_UnInit(h);
  }
}

TEST(KntExpression, LevelFactorAndSmileRegion) {
  KntFaceParams fp{};
  QVL_POINT P[24] = {{100, 200}, {200, 200}, {120, 300}, {180, 300}, {80, 167},  {150, 173},
                     {130, 200}, {170, 200}, {220, 167}, {150, 173}, {150, 290}, {150, 320}};
  kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{60, 140, 240, 340});
  EXPECT_EQ(fp.levelFactor, 32700);
  EXPECT_EQ(fp.eyeToMouth, 100);
  EXPECT_EQ(fp.r0, 30);
  // Tilted, the distance runs between the means of the two eye rows and of the two mouth rows,
  // halves rounded up: 310 - 216.
  KntFaceParams tilted{};
  QVL_POINT T[24] = {{100, 200}, {200, 231}, {120, 300}, {180, 320}};
  kntInitFaceParams(&tilted, 12, T, 50, QVL_RECT{60, 140, 240, 340});
  EXPECT_EQ(tilted.eyeToMouth, 94);
  const bool groups[3] = {true, true, false};
  EXPECT_EQ(kntGetExpression(nullptr, &fp, 3, groups), 0);
  EXPECT_EQ(fp.regions, nullptr);  // invalid mouth group: no smile region
  const bool all[3] = {true, true, true};
  EXPECT_EQ(kntGetExpression(nullptr, &fp, 3, all), 0);
  ASSERT_NE(fp.regions, nullptr);
  EXPECT_TRUE(same(fp.regions->rect, QVL_RECT{106, 260, 194, 340}));
  EXPECT_EQ(kntGetExpression(nullptr, &fp, 6, all), 3);
  EXPECT_EQ(kntGetExpression(nullptr, &fp, -1, all), 3);
  kntReleaseExpRegion(nullptr, &fp);
  EXPECT_EQ(fp.regions, nullptr);
}

// Cheek lift and nose regions of one upright face, worked out from their formulas by hand.
TEST(KntExpression, CheekAndNoseRegionsAndTheirPairs) {
  QVL_POINT P[24] = {{100, 150}, {300, 150}, {140, 260}, {260, 260}, {90, 120},  {170, 118},
                     {160, 152}, {240, 152}, {310, 120}, {230, 118}, {200, 250}, {200, 275},
                     {175, 200}, {225, 200}, {180, 230}, {220, 230}, {90, 210},  {310, 210},
                     {0, 0},     {0, 0},     {175, 140}, {0, 0},     {0, 0},     {225, 140}};
  const bool all[3] = {true, true, true};
  auto pairs = [](const KntExpRegion* r) {
    std::vector<std::vector<int>> out;
    for (const KntPointPair* p = r->points; p; p = p->next) out.push_back({p->sx, p->sy, p->dx, p->dy});
    return out;
  };
  auto lines = [](const KntExpRegion* r) {
    std::vector<std::vector<int>> out;
    for (const KntLinePair* l = r->lines; l; l = l->next)
      out.push_back({l->src[0].x, l->src[0].y, l->src[1].x, l->src[1].y, l->dst[0].x, l->dst[0].y, l->dst[1].x,
                     l->dst[1].y});
    return out;
  };
  {
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
    EXPECT_EQ(fp.eyeToMouth, 110);
    EXPECT_EQ(fp.r0, 33);
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 4, all), 0);
    // Lift max(110 x 32700 / 0xA0000, 2) = 5, the points half of it; new pairs go first.
    const KntExpRegion* left = fp.regions;
    ASSERT_NE(left, nullptr);
    const KntExpRegion* right = left->next;
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->next, nullptr);
    EXPECT_TRUE(same(left->rect, QVL_RECT{76, 170, 194, 260}));
    EXPECT_TRUE(same(right->rect, QVL_RECT{206, 170, 324, 260}));
    EXPECT_EQ(lines(left), (std::vector<std::vector<int>>{{112, 230, 157, 230, 112, 225, 157, 225}}));
    EXPECT_EQ(lines(right), (std::vector<std::vector<int>>{{288, 230, 243, 230, 288, 225, 243, 225}}));
    EXPECT_EQ(pairs(left), (std::vector<std::vector<int>>{{169, 215, 169, 213}, {101, 215, 101, 213}}));
    EXPECT_EQ(pairs(right), (std::vector<std::vector<int>>{{231, 215, 231, 213}, {299, 215, 299, 213}}));
    EXPECT_EQ(P[16].y, 210) << "the cheek point is given back";
    EXPECT_EQ(P[17].y, 210);
    kntReleaseExpRegion(nullptr, &fp);
  }
  {
    // At level 1 the product gives no lift: it is held at 2, the points' at 1.
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 1, QVL_RECT{40, 60, 360, 340});
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 4, all), 0);
    const KntExpRegion* left = fp.regions;
    ASSERT_NE(left, nullptr);
    ASSERT_NE(left->next, nullptr);
    EXPECT_EQ(lines(left), (std::vector<std::vector<int>>{{112, 230, 157, 230, 112, 228, 157, 228}}));
    EXPECT_EQ(pairs(left->next), (std::vector<std::vector<int>>{{231, 215, 231, 214}, {299, 215, 299, 214}}));
    kntReleaseExpRegion(nullptr, &fp);
  }
  {
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 5, all), 0);
    ASSERT_NE(fp.regions, nullptr);
    EXPECT_TRUE(same(fp.regions->rect, QVL_RECT{140, 98, 260, 250}));
    const int want[24][2] = {{201, 140}, {204, 200}, {204, 224}, {196, 224}, {196, 200}, {199, 140},
                             {173, 135}, {181, 140}, {181, 170}, {181, 200}, {175, 207}, {177, 215},
                             {175, 185}, {171, 143}, {147, 126}, {229, 143}, {225, 185}, {222, 215},
                             {225, 207}, {219, 200}, {219, 170}, {219, 140}, {226, 135}, {256, 126}};
    const auto got = pairs(fp.regions);
    ASSERT_EQ(got.size(), 24u);
    for (int i = 0; i < 24; ++i) {
      EXPECT_EQ(got[i], (std::vector<int>{want[i][0], want[i][1], want[i][0], want[i][1]})) << "point " << i;
    }
    kntReleaseExpRegion(nullptr, &fp);
  }
}

// Eyes below the mouth put a cheek's top (the eyes' mid-height, 300) under its bottom (the mouth
// corner, 260): the region is then empty, its bottom at its top, and the other cheek is as before.
TEST(KntExpression, ACheekWhoseTopFallsBelowItsBottomIsEmpty) {
  QVL_POINT P[24] = {{100, 300}, {300, 150}, {140, 260}, {260, 260}, {90, 120},  {170, 118},
                     {160, 300}, {240, 152}, {310, 120}, {230, 118}, {200, 250}, {200, 275},
                     {175, 200}, {225, 200}, {180, 230}, {220, 230}, {90, 210},  {310, 210},
                     {0, 0},     {0, 0},     {175, 140}, {0, 0},     {0, 0},     {225, 140}};
  const bool all[3] = {true, true, true};
  KntFaceParams fp{};
  kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
  ASSERT_EQ(kntGetExpression(nullptr, &fp, 4, all), 0);
  const KntExpRegion* left = fp.regions;
  ASSERT_NE(left, nullptr);
  ASSERT_NE(left->next, nullptr);
  const QVL_RECT& r = left->rect;
  EXPECT_TRUE(same(r, QVL_RECT{76, 300, 194, 300})) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  EXPECT_TRUE(same(left->next->rect, QVL_RECT{206, 170, 324, 260}));
  kntReleaseExpRegion(nullptr, &fp);
}

// The nose region's rectangle from its formula: the top from the higher of the two inner brow
// points P5 and P9, the bottom held to P10, and a nose no wider than a pixel taken as 1 wide
// (half of it 0), so the region hugs the points. Rectangle ((left + 1) & ~1, (top + 1) & ~1,
// right & ~1, bottom & ~1) of left = min(P6.x, P14.x) - nw / 2, right = max(P7.x, P15.x) + half,
// top = min(P5.y, P9.y) - nw / 2, bottom = min(max(P14.y, P15.y) + half, P10.y).
TEST(KntExpression, NoseRegionRectangleFollowsItsPoints) {
  const QVL_POINT base[24] = {{100, 150}, {300, 150}, {140, 260}, {260, 260}, {90, 120},  {170, 118},
                              {160, 152}, {240, 152}, {310, 120}, {230, 118}, {200, 250}, {200, 275},
                              {175, 200}, {225, 200}, {180, 230}, {220, 230}, {90, 210},  {310, 210},
                              {0, 0},     {0, 0},     {175, 140}, {0, 0},     {0, 0},     {225, 140}};
  const struct { const char* name; std::vector<std::pair<int, QVL_POINT>> moved; QVL_RECT want; } rows[] = {
      {"upright", {}, {140, 98, 260, 250}},
      {"right brow higher", {{9, {230, 110}}}, {140, 90, 260, 250}},
      {"left brow higher", {{5, {170, 107}}}, {140, 88, 260, 250}},
      {"point below the nose higher", {{10, {200, 240}}}, {140, 98, 260, 240}},
      // nw = 1, half = 0: left = 161, right = 240, top = 118, bottom = 230
      {"nose one point wide", {{6, {161, 152}}, {14, {200, 230}}, {15, {200, 230}}}, {162, 118, 240, 230}},
  };
  const bool all[3] = {true, true, true};
  for (const auto& row : rows) {
    QVL_POINT P[24];
    std::copy(base, base + 24, P);
    for (const auto& [i, p] : row.moved) P[i] = p;
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 5, all), 0) << row.name;
    ASSERT_NE(fp.regions, nullptr) << row.name;
    const QVL_RECT& r = fp.regions->rect;
    EXPECT_TRUE(same(r, row.want)) << row.name << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    kntReleaseExpRegion(nullptr, &fp);
  }
}

// The same proportions on a face whose two sides differ: each side's region and pairs come from
// its own points, and the smile's two corner pairs move by d = 5 up and outwards.
TEST(KntExpression, EachSideOfALopsidedFaceFollowsItsOwnPoints) {
  auto pairs = [](const KntExpRegion* r) {
    std::vector<std::vector<int>> out;
    for (const KntPointPair* p = r->points; p; p = p->next) out.push_back({p->sx, p->sy, p->dx, p->dy});
    return out;
  };
  const bool all[3] = {true, true, true};
  {
    // Mouth 62 wide: q = (63 >> 1) / 2 = 15 each side of 120 .. 182.
    QVL_POINT P[24] = {{100, 200}, {200, 200}, {120, 300}, {182, 300}, {80, 167},  {150, 173},
                       {130, 200}, {170, 200}, {220, 167}, {150, 173}, {150, 290}, {150, 320}};
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{60, 140, 240, 340});
    EXPECT_EQ(fp.mouthWidth, 62);
    EXPECT_EQ(fp.leftEyeWidth, 30);
    EXPECT_EQ(fp.rightEyeWidth, 30);
    EXPECT_EQ(fp.leftBrowWidth, 70);
    EXPECT_EQ(fp.rightBrowWidth, 70);
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 3, all), 0);
    ASSERT_NE(fp.regions, nullptr);
    EXPECT_TRUE(same(fp.regions->rect, QVL_RECT{106, 260, 196, 340}));
    // d = (((30 x 10922 x 32700) >> 15) + 16384) >> 15, halved: 5.
    EXPECT_EQ(pairs(fp.regions), (std::vector<std::vector<int>>{{182, 300, 187, 295}, {120, 300, 115, 295}}));
    kntReleaseExpRegion(nullptr, &fp);
  }
  // The face of the cheek and nose test with its right mouth corner 6 px and the point below the
  // right inner eye corner 4 px lower.
  QVL_POINT P[24] = {{100, 150}, {300, 150}, {140, 260}, {260, 266}, {90, 120},  {170, 118},
                     {160, 152}, {240, 152}, {310, 120}, {230, 118}, {200, 250}, {200, 275},
                     {175, 200}, {225, 204}, {180, 230}, {220, 230}, {90, 210},  {310, 210},
                     {0, 0},     {0, 0},     {175, 140}, {0, 0},     {0, 0},     {225, 140}};
  {
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 4, all), 0);
    ASSERT_NE(fp.regions, nullptr);
    const KntExpRegion* left = fp.regions;
    const KntExpRegion* right = left->next;
    ASSERT_NE(right, nullptr);
    EXPECT_TRUE(same(left->rect, QVL_RECT{76, 170, 194, 260}));
    // Right: m = (204 + 230) / 2 = 217, g = 266 - 217 = 49, line at y0 = 217 + 49 / 3 = 233, lift 5.
    EXPECT_TRUE(same(right->rect, QVL_RECT{206, 168, 324, 266}));
    ASSERT_NE(right->lines, nullptr);
    const KntLinePair& l = *right->lines;
    EXPECT_EQ((std::vector<int>{l.src[0].x, l.src[0].y, l.src[1].x, l.src[1].y, l.dst[0].x, l.dst[0].y, l.dst[1].x,
                                l.dst[1].y}),
              (std::vector<int>{288, 233, 243, 233, 288, 228, 243, 228}));
    EXPECT_EQ(left->lines->src[0].y, 230);
    kntReleaseExpRegion(nullptr, &fp);
  }
  {
    KntFaceParams fp{};
    kntInitFaceParams(&fp, 12, P, 50, QVL_RECT{40, 60, 360, 340});
    ASSERT_EQ(kntGetExpression(nullptr, &fp, 5, all), 0);
    ASSERT_NE(fp.regions, nullptr);
    const int want[24][2] = {{201, 140}, {204, 204}, {204, 224}, {196, 224}, {196, 200}, {199, 140},
                             {173, 135}, {181, 140}, {181, 170}, {181, 200}, {175, 207}, {177, 215},
                             {175, 185}, {171, 143}, {147, 126}, {229, 144}, {225, 188}, {222, 217},
                             {225, 210}, {219, 204}, {219, 172}, {219, 140}, {226, 135}, {256, 126}};
    const auto got = pairs(fp.regions);
    ASSERT_EQ(got.size(), 24u);
    for (int i = 0; i < 24; ++i)
      EXPECT_EQ(got[i], (std::vector<int>{want[i][0], want[i][1], want[i][0], want[i][1]})) << "point " << i;
    kntReleaseExpRegion(nullptr, &fp);
  }
}

TEST(KntSharpen, OrOfTheNeighbourDifferencesTriggersIt) {
  // Differences 4 and 2 give an OR of 6 (sharpened); 4 and 1 give 5 (left alone).
  for (const auto& [down, want] : {std::pair<uint8_t, uint8_t>{102, 99}, {101, 100}}) {
    Frame src(0x601, constant_yuv(12, 12, 100, 128, 128)), dst(0x601, constant_yuv(12, 12, 0, 128, 128));
    QSVL_OFFSCREEN* s = src.img();
    s->ppu8Plane[0][6 * 12 + 7] = 104;
    s->ppu8Plane[0][7 * 12 + 6] = down;
    kntSharpenEdge(0.5f, *s, *dst.img());
    EXPECT_EQ(dst.luma(6, 6), want) << int{down};
    EXPECT_EQ(dst.luma(0, 0), 100);  // borders are copied
  }
}

// Strength 0.5 is the gain trunc(0.5 x 4096 / 14 + 0.5) = 146: a centre of 187 whose right
// neighbour is 106 among 100s has the term 14 x 187 - 2 x 406 - 400 - 200 = 1206, and
// (1206 x 146) >> 12 = 42 (a gain of 147 would give 43).
TEST(KntSharpen, HalfStrengthIsAGainOf146) {
  Frame src(0x601, constant_yuv(12, 12, 100, 128, 128)), dst(0x601, constant_yuv(12, 12, 0, 128, 128));
  QSVL_OFFSCREEN* s = src.img();
  s->ppu8Plane[0][6 * 12 + 6] = 187;
  s->ppu8Plane[0][6 * 12 + 7] = 106;
  kntSharpenEdge(0.5f, *s, *dst.img());
  EXPECT_EQ(dst.luma(6, 6), 187 + 42);
}

// The second ring of taps is two away on each axis, weighing 1 like the far taps; nothing three
// above or below is read. Raising a pixel by 30 over the case above lowers the term to 1176 (41)
// where it is a tap and leaves 42 where it is not.
TEST(KntSharpen, TapsTwoAwayOnEachAxisWeighOne) {
  const struct { int dx, dy, gain; } rows[] = {{-2, 0, 41}, {2, 0, 41},  {0, -2, 41},
                                               {0, 2, 41},  {0, -3, 42}, {0, 3, 42}};
  for (const auto& r : rows) {
    Frame src(0x601, constant_yuv(12, 12, 100, 128, 128)), dst(0x601, constant_yuv(12, 12, 0, 128, 128));
    QSVL_OFFSCREEN* s = src.img();
    s->ppu8Plane[0][6 * 12 + 6] = 187;
    s->ppu8Plane[0][6 * 12 + 7] = 106;
    s->ppu8Plane[0][(6 + r.dy) * 12 + 6 + r.dx] = 130;
    kntSharpenEdge(0.5f, *s, *dst.img());
    EXPECT_EQ(dst.luma(6, 6), 187 + r.gain) << r.dx << "," << r.dy;
  }
}

// The far taps are the pixels three to the left and three to the right: raising either one by 30
// over the case above lowers the term by 30, to 1176, and (1176 x 146) >> 12 = 41.
TEST(KntSharpen, FarTapsAreThreeLeftAndThreeRight) {
  for (int dx : {-3, 3}) {
    Frame src(0x601, constant_yuv(12, 12, 100, 128, 128)), dst(0x601, constant_yuv(12, 12, 0, 128, 128));
    QSVL_OFFSCREEN* s = src.img();
    s->ppu8Plane[0][6 * 12 + 6] = 187;
    s->ppu8Plane[0][6 * 12 + 7] = 106;
    s->ppu8Plane[0][6 * 12 + 6 + dx] = 130;
    kntSharpenEdge(0.5f, *s, *dst.img());
    EXPECT_EQ(dst.luma(6, 6), 187 + 41) << dx;
  }
}
