// Priors and initial regions from 4, 16 and 95 outline points, the capture's head-top fill,
// and the image driver's matte of a synthetic crop on each prior road.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_matting.h"
#include "common/sweep_random.h"
#include "matting_test_util.h"

using namespace matting_test;
using nce::vmskd::PlanePtr;

namespace {

// An upright face ellipse (centre cx, cy; half axes ax, ay) and its outline in the 16-point order.
struct Outline {
  int cx, cy, ax, ay;
  std::vector<QVL_POINT> p16, p95, p4;
};

QVL_POINT at(const Outline& o, double fx, double fy) {
  return QVL_POINT{static_cast<int32_t>(o.cx + fx * o.ax), static_cast<int32_t>(o.cy + fy * o.ay)};
}

Outline makeOutline(int cx, int cy, int ax, int ay) {
  Outline o{cx, cy, ax, ay, {}, {}, {}};
  const double f16[16][2] = {{-0.45, -0.25}, {-0.5, -0.42}, {-0.15, -0.44}, {-0.15, -0.25}, {0.15, -0.25}, {0.15, -0.44},
                             {0.5, -0.42},   {0.45, -0.25}, {-0.25, 0.45},  {0, 0.4},       {0.25, 0.45},  {0, 0.55},
                             {-0.9, 0.1},    {0.9, 0.1},    {0, 0.95},      {0, 0.15}};
  for (const auto& f : f16) o.p16.push_back(at(o, f[0], f[1]));
  // 95 points: unread places sit on the face centre; the read ones carry the 16-point places.
  o.p95.assign(95, QVL_POINT{cx, cy});
  const int map[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int k = 0; k < 15; ++k) o.p95[map[k]] = o.p16[k];
  o.p95[67] = QVL_POINT{o.p16[15].x - 4, o.p16[15].y};
  o.p95[70] = QVL_POINT{o.p16[15].x + 4, o.p16[15].y};
  o.p95[0] = at(o, -0.95, -0.3), o.p95[18] = at(o, 0.95, -0.3);
  o.p95[1] = at(o, -0.95, -0.1), o.p95[17] = at(o, 0.95, -0.1);
  o.p95[21] = at(o, -0.3, -0.45);
  o.p4 = {o.p16[0], o.p16[7], o.p16[8], o.p16[10]};
  return o;
}

VmskdFace faceOf(const Outline& o, int count) {
  VmskdFace f{};
  f.rect = QVL_RECT{o.cx - o.ax, o.cy - o.ay, o.cx + o.ax, o.cy + o.ay};
  f.count = count;
  const std::vector<QVL_POINT>* p = count == 16 ? &o.p16 : count == 95 ? &o.p95 : count == 4 ? &o.p4 : nullptr;
  f.points = p ? const_cast<QVL_POINT*>(p->data()) : nullptr;
  return f;
}

uint8_t px(const VmskdPlane* p, int x, int y) { return p->rows[y][x]; }

TEST(MattingPriors, SixteenPointPriorNestsItsShapes) {
  const Outline o = makeOutline(100, 110, 60, 75);
  for (int count : {16, 95}) {
    PlanePtr prior(nullptr, 200, 300, 8, 1);
    const VmskdFace f = faceOf(o, count);
    ASSERT_EQ(nce::vmskd::buildPriorMap(&f, prior.get()), 0);
    const QVL_POINT nose = o.p16[15];
    EXPECT_EQ(px(prior.get(), nose.x, nose.y), 200) << count;                // inner ellipse
    EXPECT_EQ(px(prior.get(), o.cx + 66, o.cy + 11), 100) << count;           // between the ellipses
    EXPECT_EQ(px(prior.get(), o.cx, o.cy + 130), 100) << count;               // chin disc below both
    EXPECT_EQ(px(prior.get(), o.cx + 80, o.cy + 11), 0) << count;             // beyond the cheeks
    EXPECT_EQ(px(prior.get(), 2, 2), 0) << count;
    EXPECT_EQ(px(prior.get(), o.cx + 50, 10), 0) << count;                    // beside the crown
  }
  // The 95-point road reduces to the 16 points: both priors are the same plane.
  PlanePtr a(nullptr, 200, 300, 8, 1), b(nullptr, 200, 300, 8, 1);
  const VmskdFace f16 = faceOf(o, 16), f95 = faceOf(o, 95);
  ASSERT_EQ(nce::vmskd::buildPriorMap(&f16, a.get()), 0);
  ASSERT_EQ(nce::vmskd::buildPriorMap(&f95, b.get()), 0);
  EXPECT_EQ(std::memcmp(a->data, b->data, static_cast<size_t>(a->size)), 0);
}

TEST(MattingPriors, FourPointAndRectanglePriorsStartLikely) {
  const Outline o = makeOutline(100, 110, 60, 75);
  struct Case {
    int count;
    QVL_POINT sure, likely;
  };
  // 4 points: the ellipse is centred a quarter of the eye-mouth drop below the eyes and
  // reaches 2.2 drops below them. Rectangle: centred in the box, 0.4 of its width across.
  const int eyeY = o.p16[0].y, drop = (o.p16[8].y + o.p16[10].y) / 2 - eyeY;
  const Case cases[] = {{4, {o.cx, eyeY + drop / 4}, {o.cx, eyeY + 5 * drop / 2}},
                        {0, {o.cx, o.cy + o.ay / 2}, {o.cx + o.ax * 9 / 10, o.cy}}};
  for (const Case& c : cases) {
    PlanePtr prior(nullptr, 200, 300, 8, 1);
    const VmskdFace f = faceOf(o, c.count);
    ASSERT_EQ(nce::vmskd::buildPriorMap(&f, prior.get()), 0);
    EXPECT_EQ(px(prior.get(), c.sure.x, c.sure.y), 200) << c.count;
    EXPECT_EQ(px(prior.get(), c.likely.x, c.likely.y), 100) << c.count;
    EXPECT_EQ(px(prior.get(), 0, 0), 100) << c.count;  // no 0 anywhere: the whole crop starts likely
  }
}

// YUYV crop of the synthetic face; the eyes and the mouth are dark so that the initial region
// has something to prune.
Frame cropOf(const Outline& o, int W, int H, bool darkPatch = false) {
  YuvPlanes p = syntheticFace(W, H, o.cx, o.cy, o.ax, o.ay, 3);
  if (darkPatch)
    for (int y = o.cy - 8; y < o.cy + 8; ++y)
      for (int x = o.cx - 8; x < o.cx + 8; ++x) p.y[static_cast<size_t>(y) * W + x] = 8;
  return makeYuyv(p);
}

// The region is built on the crop's pixels: an out plane of another size is refused before
// anything is read or written, whichever builder the face would take.
TEST(MattingPriors, InitialRegionRefusesAPlaneOfAnotherSize) {
  const Outline o = makeOutline(100, 110, 60, 75);
  Frame crop = cropOf(o, 200, 220);
  struct Case {
    int64_t w, h;
    int count;
    int64_t videoFlag;
  };
  const Case cases[] = {{100, 220, 0, 0}, {200, 110, 0, 1}, {300, 220, 16, 0}, {200, 330, 0, 0},
                        {260, 300, 0, 1}, {120, 130, 95, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", " << c.count << " points, video " << c.videoFlag);
    PlanePtr region(nullptr, c.w, c.h, 8, 1);
    std::memset(region->data, 77, static_cast<size_t>(region->size));
    const VmskdFace f = faceOf(o, c.count);
    EXPECT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &crop.img, &f, region.get(), c.videoFlag), VMSKD_ERR_VALUE);
    EXPECT_EQ(std::count(region->data, region->data + region->size, 77), region->size);
  }
}

TEST(MattingPriors, InitialRegionFromPointsIsTheHalfEllipseBelowTheEyes) {
  const Outline o = makeOutline(100, 110, 60, 75);
  Frame crop = cropOf(o, 200, 220, true);
  for (int count : {4, 16, 95}) {
    PlanePtr region(nullptr, 200, 220, 8, 1);
    std::memset(region->data, 77, static_cast<size_t>(region->size));  // cleared by the builder
    const VmskdFace f = faceOf(o, count);
    ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &crop.img, &f, region.get(), 0), 0) << count;
    long above = 0, inside = 0, other = 0, upper = 0;
    for (int y = 0; y < 220; ++y)
      for (int x = 0; x < 200; ++x) {
        const uint8_t v = px(region.get(), x, y);
        if (v != 0 && v != 255) ++other;
        const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay;
        if (v == 255 && (y < o.cy - o.ay || dx * dx + dy * dy > 1.1)) ++above;
        if (v == 255) ++inside;
        if (v == 255 && y < o.p16[0].y) ++upper;
      }
    EXPECT_EQ(other, 0) << count;
    EXPECT_EQ(above, 0) << count;  // neither the half ellipse nor its regrowth leaves the face
    EXPECT_GT(inside, 2000) << count;
    EXPECT_GT(upper, 200) << count;  // the crown strip regrows the forehead by the region's colour
    EXPECT_EQ(px(region.get(), o.cx, (o.p16[8].y + o.p16[14].y) / 2), 255) << count;
    // The dark patch (Y 8 < 15) never stays in the region.
    for (int y = o.cy - 8; y < o.cy + 8; ++y)
      for (int x = o.cx - 8; x < o.cx + 8; ++x) ASSERT_EQ(px(region.get(), x, y), 0) << count << " at " << x << "," << y;
  }
}

// Four points of a face rolled by 30 degrees: the chin end of the half ellipse lies on from the
// mouth along the line from the eyes' middle through the mouth's, so the region is symmetric
// about that line. On a crop of one skin colour, with an empty face rectangle (no crown or
// neck strip), the region is the half ellipse itself.
TEST(MattingPriors, InitialRegionOfARolledFaceFromFourPointsIsSymmetricAboutItsAxis) {
  VmskdImage crop{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &crop, VMSKD_FMT_YUYV, 96, 96), VMSKD_OK);
  for (int64_t y = 0; y < 96; ++y)
    for (int64_t x = 0; x < 48; ++x) {
      uint8_t* q = crop.plane[0] + y * crop.pitch[0] + 4 * x;
      q[0] = 148, q[2] = 152, q[1] = x % 2 ? 108 : 112, q[3] = x % 2 ? 152 : 148;
    }
  // Eyes (-24,-20), (24,-20) and mouth corners (-12,20), (12,20) about (48,40), turned by 30.
  QVL_POINT p4[4] = {{37, 11}, {79, 35}, {28, 51}, {48, 63}};
  VmskdFace f{{0, 1000, 0, 0}, 0, 4, p4};
  PlanePtr region(nullptr, 96, 96, 8, 1);
  ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &crop, &f, region.get(), 0), 0);
  const int ex = 58, ey = 23, dx = 38 - ex, dy = 57 - ey;  // eyes' middle, and on to the mouth's
  int64_t left = 0, right = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      if (px(region.get(), x, y) != 255) continue;
      const int64_t side = int64_t{dx} * (y - ey) - int64_t{dy} * (x - ex);
      left += side > 0, right += side < 0;
    }
  EXPECT_GT(left, 1000);
  EXPECT_NEAR(static_cast<double>(left) / static_cast<double>(right), 1.0, 0.02) << left << " / " << right;
  qfvideomskd_ImgRelease(nullptr, &crop);
}

TEST(MattingPriors, HeadTopFillSoftensTheCrownSideOnlyForNearUprightRolls) {
  const Outline o = makeOutline(100, 130, 60, 75);
  Frame crop = cropOf(o, 200, 240);
  struct Case {
    int count;
    int64_t roll;
    bool fills;
  } cases[] = {{16, 0, true}, {95, 0, true}, {4, 0, true}, {0, 0, true}, {16, 30, false}, {0, 30, false}};
  for (const Case& c : cases) {
    // The matte holds the lower face only; the forehead is skin-coloured and left out.
    PlanePtr out(nullptr, 200, 240, 8, 1);
    for (int y = o.cy; y < 240; ++y)
      for (int x = 0; x < 200; ++x) {
        const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay;
        if (dx * dx + dy * dy <= 1.0) out->rows[y][x] = 255;
      }
    std::vector<uint8_t> before(out->data, out->data + out->size);
    VmskdFace f = faceOf(o, c.count);
    f.roll = c.roll;
    ASSERT_EQ(nce::vmskd::headTopFill(nullptr, &crop.img, &f, out.get()), 0);
    long changed = 0, below = 0, background = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 200; ++x) {
        const size_t i = static_cast<size_t>(y) * out->pitch + x;
        if (out->data[i] == before[i]) continue;
        ++changed;
        below += y >= o.cy + 2;
        const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay;
        background += dx * dx + dy * dy > 1.2;
      }
    if (c.fills) {
      EXPECT_GT(changed, 500) << c.count;
      EXPECT_EQ(below, 0) << c.count;       // only the crown's half disc
      EXPECT_EQ(background, 0) << c.count;  // blue background has no foreground count
    } else {
      EXPECT_EQ(changed, 0) << c.count << " roll " << c.roll;
    }
  }
}

TEST(MattingPriors, ImageDriverMattesTheFaceOnEveryPriorRoad) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame crop = cropOf(o, 200, 240);
  for (int count : {0, 4, 16, 95}) {
    for (int64_t video : {0, 1}) {
      PlanePtr out(nullptr, 200, 240, 8, 1);
      const VmskdFace f = faceOf(o, count);
      ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, out.get(), video), 0) << count;
      long inter = 0, uni = 0, farOn = 0;
      for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 200; ++x) {
          const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay, d = dx * dx + dy * dy;
          const bool in = d <= 1.0, on = px(out.get(), x, y) >= 128;
          inter += in && on, uni += in || on;
          farOn += d > 1.5625 && px(out.get(), x, y) > 0;
        }
      EXPECT_GT(double(inter) / uni, 0.85) << count << " video " << video;
      EXPECT_EQ(farOn, 0) << count << " video " << video;
    }
  }
  // Points promised but missing.
  PlanePtr out(nullptr, 200, 240, 8, 1);
  VmskdFace f = faceOf(o, 16);
  f.points = nullptr;
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, out.get(), 0), VMSKD_ERR_VALUE);
  // A missing crop or face.
  f = faceOf(o, 16);
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, nullptr, &f, out.get(), 0), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, nullptr, out.get(), 0), VMSKD_ERR_NULL);
}

// The synthetic crop in the three-byte layouts: Y, U, V per pixel (format 32), or converted
// to B, G, R (format 16).
struct PixelCrop {
  VmskdImage img{};
  PixelCrop(const Outline& o, int W, int H, uint64_t fmt) {
    const YuvPlanes p = syntheticFace(W, H, o.cx, o.cy, o.ax, o.ay, 3);
    VmskdImage yuv{};
    qfvideomskd_ImgCreate(nullptr, &yuv, VMSKD_FMT_YUV, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = static_cast<size_t>(y) * W + x;
        uint8_t* d = yuv.plane[0] + y * yuv.pitch[0] + 3 * x;
        d[0] = p.y[i], d[1] = p.u[i], d[2] = p.v[i];
      }
    if (fmt == VMSKD_FMT_YUV) {
      img = yuv;
      return;
    }
    qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_BGR, W, H);
    qfvideomskd_ImgTrans(&yuv, &img);
    qfvideomskd_ImgRelease(nullptr, &yuv);
  }
  ~PixelCrop() { qfvideomskd_ImgRelease(nullptr, &img); }
};

// Intersection over union with the ellipse, the share of the matte that lies in it, and the
// matte pixels far outside it.
struct EllipseMatch {
  double iou, precision;
  long farOn;
};
EllipseMatch matchEllipse(const Outline& o, const VmskdPlane* out) {
  long inter = 0, uni = 0, on = 0, farOn = 0;
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay, d = dx * dx + dy * dy;
      const bool in = d <= 1.0, set = px(out, x, y) >= 128;
      inter += in && set, uni += in || set, on += set;
      farOn += d > 1.5625 && px(out, x, y) > 0;
    }
  return {double(inter) / uni, on ? double(inter) / on : 0.0, farOn};
}

TEST(MattingPriors, ImageDriverMattesBgrCropsThroughTheirYuvRegion) {
  const Outline o = makeOutline(100, 120, 60, 75);
  PixelCrop crop(o, 200, 240, VMSKD_FMT_BGR);
  for (int count : {0, 4, 16, 95})
    for (int64_t video : {0, 1}) {
      PlanePtr out(nullptr, 200, 240, 8, 1);
      const VmskdFace f = faceOf(o, count);
      ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, out.get(), video), 0) << count;
      const EllipseMatch m = matchEllipse(o, out.get());
      EXPECT_GT(m.iou, 0.85) << count << " video " << video;
      EXPECT_EQ(m.farOn, 0) << count << " video " << video;
    }
  // The image cut refuses a YUV crop.
  PixelCrop yuv(o, 200, 240, VMSKD_FMT_YUV);
  PlanePtr out(nullptr, 200, 240, 8, 1);
  const VmskdFace f = faceOf(o, 16);
  EXPECT_EQ(qfvideomskd_Facematting_Img(nullptr, &yuv.img, &f, out.get(), 0), VMSKD_ERR_VALUE);
}

TEST(MattingPriors, VideoDriverWithoutPriorCutsTheBandAroundItsInitialRegion) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame yuyv = cropOf(o, 200, 240);
  PixelCrop bgr(o, 200, 240, VMSKD_FMT_BGR), yuv(o, 200, 240, VMSKD_FMT_YUV);
  for (const VmskdImage* crop : {&yuyv.img, &bgr.img, &yuv.img})
    for (int count : {0, 16, 95}) {
      PlanePtr out(nullptr, 200, 240, 8, 1);
      std::memset(out->data, 77, static_cast<size_t>(out->size));  // cleared by the driver
      const VmskdFace f = faceOf(o, count);
      ASSERT_EQ(qfvideomskd_FaceMatting_video(nullptr, crop, &f, nullptr, nullptr, out.get()), 0)
          << crop->format << " " << count;
      // From points the initial region is the half ellipse between the widened eye corners and
      // the chin, and the band around it does not reach the cheeks' edges.
      const EllipseMatch m = matchEllipse(o, out.get());
      EXPECT_GT(m.iou, count ? 0.6 : 0.8) << crop->format << " " << count;
      EXPECT_GT(m.precision, 0.97) << crop->format << " " << count;
      EXPECT_EQ(m.farOn, 0) << crop->format << " " << count;
    }
  PlanePtr out(nullptr, 200, 240, 8, 1), small(nullptr, 100, 240, 8, 1), prior(nullptr, 200, 240, 8, 1);
  VmskdFace f = faceOf(o, 16);
  // A track whose bin count is not the crop's would be read out of range.
  std::vector<int64_t> counts(16 * 16 * 16, 0);
  const VmskdHist2 track16{16, 0, 0, counts.data(), counts.data()};
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, prior.get(), &track16, out.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, prior.get(), nullptr, out.get()), VMSKD_ERR_VALUE);
  // So would a prior that is not the crop's size on either side, with a track that fits.
  std::vector<int64_t> counts32(32 * 32 * 32, 0);
  const VmskdHist2 track32{32, 0, 0, counts32.data(), counts32.data()};
  PlanePtr shortPrior(nullptr, 200, 120, 8, 1);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, small.get(), &track32, out.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, shortPrior.get(), &track32, out.get()),
            VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, nullptr, nullptr, small.get()), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, nullptr, &f, nullptr, nullptr, out.get()), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, nullptr, nullptr, nullptr, out.get()), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, nullptr, nullptr, nullptr), VMSKD_ERR_NULL);
  f.points = nullptr;
  EXPECT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, nullptr, nullptr, out.get()), VMSKD_ERR_VALUE);
}

// The prior is read before the output is cleared: the driver handed its output as the prior
// mattes as with a separate copy of it.
TEST(MattingPriors, VideoDriverWithItsOutputAsPriorMatchesASeparatePrior) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame yuyv = cropOf(o, 200, 240);
  const VmskdFace f = faceOf(o, 16);
  PlanePtr first(nullptr, 200, 240, 8, 1), prior(nullptr, 200, 240, 8, 1), out(nullptr, 200, 240, 8, 1);
  ASSERT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, nullptr, nullptr, first.get()), 0);
  VmskdHist2 track{32, 0, 0, nullptr, nullptr};
  ASSERT_EQ(qfvideomskd_GetHistgram(nullptr, &yuyv.img, first.get(), 255, 0, &track), 0);
  std::memcpy(prior->data, first->data, static_cast<size_t>(first->size));
  ASSERT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, prior.get(), &track, out.get()), 0);
  ASSERT_EQ(qfvideomskd_FaceMatting_video(nullptr, &yuyv.img, &f, first.get(), &track, first.get()), 0);
  EXPECT_GT(matchEllipse(o, out.get()).iou, 0.6);
  EXPECT_EQ(std::memcmp(first->data, out->data, static_cast<size_t>(out->size)), 0);
  MMemFree(nullptr, track.fgCounts);
  MMemFree(nullptr, track.bgCounts);
}

// A crop whose three channels step through 90, 100, 110: every region of it keeps all its
// pixels under the pruning (at most 11² against three times a variance near 66) and takes
// every pixel of a strip when regrowing (within twice the variance).
struct SteppedCrop {
  VmskdImage img{};
  SteppedCrop(int W, int H, uint64_t fmt) {
    qfvideomskd_ImgCreate(nullptr, &img, fmt, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) img.plane[0][y * img.pitch[0] + 3 * x + c] = static_cast<uint8_t>(90 + 10 * ((x + 2 * y) % 3));
  }
  ~SteppedCrop() { qfvideomskd_ImgRelease(nullptr, &img); }
};

int64_t clampC(int64_t v, int64_t size) { return v >= size ? (size <= 1 ? 0 : size - 1) : v < 0 ? 0 : v; }
int64_t clampR(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The bowl of the rectangle by roll band, then its crown and neck strips, as the rules draw them.
std::vector<uint8_t> refBowlRegion(int64_t W, int64_t H, const QVL_RECT& f, int64_t roll) {
  std::vector<uint8_t> m(static_cast<size_t>(W * H), 0);
  const int64_t l = f.left, t = f.top, r = f.right, b = f.bottom, w = r - l, h = b - t;
  int64_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;
  const bool upright = roll < 46 || roll > 315, down = roll >= 135 && roll <= 224;
  if (upright || down) {
    const int64_t x1 = l + w / 6, x2 = r - w / 6;
    const int64_t yb = upright ? int64_t(t + 0.25 * h) : int64_t(b - 0.25 * h);
    const int64_t ya = upright ? int64_t(b - 0.05 * h) : int64_t(t + 0.05 * h);
    const int64_t mn = std::min(x1, x2), mx = std::max(x1, x2), a = (mx - mn) / 2, xm = (x1 + x2) / 2;
    const int64_t xs = clampR(mn + (mx - mn) / 6, 0, W - 1), xe = clampR(mx - (mx - mn) / 6, 0, W);
    if (a == 0) return m;
    const int64_t start = clampR(upright ? yb : ya, 0, H - 1), end = clampR(upright ? ya : yb, 0, H);
    const int64_t k = int64_t(double(upright ? start - end : end - start) / double(a * a) * 4096.0);
    for (int64_t y = start; y < end; ++y)
      for (int64_t x = xs; x < xe; ++x) {
        const int64_t edge = (upright ? end : start) * 4096 + k * (x - xm) * (x - xm);
        if (upright ? y * 4096 < edge : y * 4096 > edge) m[y * W + x] = 255;
      }
    bx0 = xs, by0 = start, bx1 = xe, by1 = end;
  } else {
    const bool left = roll >= 46 && roll <= 134;
    const int64_t y1 = t + h / 6, y2 = b - h / 6;
    const int64_t xb = left ? int64_t(l + 0.25 * w) : int64_t(r - 0.25 * w);
    const int64_t xa = left ? int64_t(r - 0.05 * w) : int64_t(l + 0.05 * w);
    const int64_t mn = std::min(y1, y2), mx = std::max(y1, y2), ym = (y1 + y2) / 2, a = y1 - ym;
    const int64_t ys = clampR(mn + (mx - mn) / 6, 0, H - 1), ye = clampR(mx - (mx - mn) / 6, 0, H);
    if (a == 0) return m;
    const int64_t start = clampR(left ? xb : xa, 0, W - 1), end = clampR(left ? xa : xb, 0, W);
    const int64_t k = int64_t(double(left ? start - xa : xb - start) / double(a * a) * 4096.0);
    for (int64_t y = ys; y < ye; ++y)
      for (int64_t x = start; x < end; ++x) {
        const int64_t edge = (left ? xa : start) * 4096 + k * (y - ym) * (y - ym);
        if (left ? x * 4096 < edge : x * 4096 > edge) m[y * W + x] = 255;
      }
    bx0 = start, by0 = ys, bx1 = end, by1 = ye;
  }
  if (std::count(m.begin(), m.end(), 255) == 0) return m;
  const int64_t x0 = clampC(bx0, W), y0 = clampC(by0, H), x1 = clampR(bx1, 0, W), y1 = clampR(by1, 0, H);
  QVL_RECT strips[2];
  if (roll < 46 || roll > 315) {
    strips[0] = {int32_t(x0), f.top, int32_t(x1), int32_t(y0 + (y1 - y0) / 5)};
    strips[1] = {int32_t(x0), int32_t(y1), int32_t(x1), int32_t(y1 + 3 * (b - t) / 5)};
  } else if (roll <= 135) {
    strips[0] = {f.left, int32_t(y0), int32_t(x0 + (x1 - x0) / 5), int32_t(y1)};
    strips[1] = {int32_t(x1), int32_t(y0), int32_t(x1 + 3 * (r - l) / 5), int32_t(y1)};
  } else if (roll <= 225) {
    strips[0] = {int32_t(x0), int32_t(y1 - (y1 - y0) / 5), int32_t(x1), f.bottom};
    strips[1] = {int32_t(x0), int32_t(y0 - 3 * (b - t) / 5), int32_t(x1), int32_t(y0)};
  } else {
    strips[0] = {int32_t(x1 - (x1 - x0) / 5), int32_t(y0), f.right, int32_t(y1)};
    strips[1] = {int32_t(x0 - 3 * (r - l) / 5), int32_t(y0), int32_t(x0), int32_t(y1)};
  }
  for (const QVL_RECT& sr : strips)
    for (int64_t y = clampC(sr.top, H); y < clampC(sr.bottom, H); ++y)
      for (int64_t x = clampC(sr.left, W); x < clampC(sr.right, W); ++x) m[y * W + x] = 255;
  return m;
}

TEST(MattingPriors, BowlsOfEveryRollBandAndTheirStripsFollowTheRules) {
  const int64_t W = 90, H = 80;
  SweepRandom rnd(123);
  const int64_t rolls[] = {0, 45, 46, 90, 134, 135, 180, 224, 225, 270, 315, 316};
  int drawn = 0;
  for (uint64_t fmt : {VMSKD_FMT_YUV, VMSKD_FMT_BGR}) {
    SteppedCrop crop(W, H, fmt);
    for (int round = 0; round < 36; ++round) {
      VmskdFace f{};
      f.roll = rolls[round % 12];
      f.rect.left = rnd(-20, 40), f.rect.top = rnd(-20, 35);
      f.rect.right = f.rect.left + rnd(30, 70), f.rect.bottom = f.rect.top + rnd(30, 70);
      PlanePtr out(nullptr, W, H, 8, 1);
      ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &crop.img, &f, out.get(), 0), 0);
      const std::vector<uint8_t> want = refBowlRegion(W, H, f.rect, f.roll);
      drawn += std::count(want.begin(), want.end(), 255) > 200;
      for (int64_t y = 0; y < H; ++y)
        for (int64_t x = 0; x < W; ++x)
          ASSERT_EQ(out->rows[y][x], want[y * W + x]) << fmt << " roll " << f.roll << " round " << round << " at " << x
                                                       << "," << y;
    }
  }
  EXPECT_GT(drawn, 60);  // the sweep draws real bowls, not empty planes
}

// The crown's half disc exists only for rolls below 15 or above 345 and from 76 to 104, 166 to
// 194 and 256 to 284. On a crop of one skin colour whose matte holds a patch far from the face,
// every disc pixel takes a share of the patch's colour count, so any change shows the disc.
TEST(MattingPriors, HeadTopDiscOnlyForRollsNearTheAxes) {
  YuvPlanes p{200, 200, std::vector<uint8_t>(200 * 200, 150), std::vector<uint8_t>(200 * 200, 110),
              std::vector<uint8_t>(200 * 200, 155)};
  Frame crop = makeYuyv(p);
  const struct {
    int64_t roll;
    bool disc;
  } cases[] = {{0, true},     {14, true},   {15, false},  {75, false},  {76, true},   {104, true},
               {105, false},  {165, false}, {166, true},  {194, true},  {195, false}, {255, false},
               {256, true},   {284, true},  {285, false}, {345, false}, {346, true}};
  for (const auto& c : cases) {
    PlanePtr out(nullptr, 200, 200, 8, 1);
    for (int y = 180; y < 200; ++y)
      for (int x = 180; x < 200; ++x) out->rows[y][x] = 255;
    VmskdFace f{{60, 60, 140, 140}, c.roll, 0, nullptr};
    ASSERT_EQ(nce::vmskd::headTopFill(nullptr, &crop.img, &f, out.get()), 0);
    long changed = 0;
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 180; ++x) changed += out->rows[y][x] != 0;
    EXPECT_EQ(changed > 0, c.disc) << "roll " << c.roll << ": " << changed << " pixels";
  }
}

// The 4-point and rectangle priors are 100 everywhere with the ellipse of 200 through three
// points given by the eye and mouth corners or by the rectangle and its roll band. A tilted
// face makes every term of the 4-point formula count; the rolls sit on the bands' edges.
TEST(MattingPriors, FourPointAndRectanglePriorsAreTheirEllipseOnLikely) {
  // The reference: 100 everywhere, then the ellipse of 200 through e.
  auto isEllipseOn100 = [](const PlanePtr& prior, const QVL_POINT e[3]) {
    PlanePtr ref(nullptr, 100, 130, 8, 1);
    std::memset(ref->data, 100, static_cast<size_t>(ref->size));
    qfvideomskd_FillEllipse(ref.get(), e, 200);
    return std::memcmp(prior->data, ref->data, static_cast<size_t>(ref->size)) == 0;
  };
  {
    // Eyes (20, 30), (60, 40); mouth (38, 70), (58, 74): e = (40, 35), m = (48, 72), d = (8, 37), q = (2, 9).
    QVL_POINT p4[4] = {{20, 30}, {60, 40}, {38, 70}, {58, 74}};
    VmskdFace f{{15, 20, 70, 90}, 0, 4, p4};
    const QVL_POINT e[3] = {{20 + 2 - 40 / 3, 30 + 9 - 10 / 3}, {int32_t(48 + 1.2 * 8), int32_t(72 + 1.2 * 37)},
                            {60 + 2 + 40 / 3, 40 + 9 + 10 / 3}};
    PlanePtr prior(nullptr, 100, 130, 8, 1);
    ASSERT_EQ(nce::vmskd::buildPriorMap(&f, prior.get()), 0);
    EXPECT_TRUE(isEllipseOn100(prior, e));
  }
  const int32_t l = 20, t = 30, r = 80, b = 100;  // w 60, h 70
  const QVL_POINT upright[3] = {{l + 6, 65}, {50, b + 14}, {r - 6, 65}};
  const QVL_POINT sideways[3] = {{50, b - 7}, {r + 12, 65}, {50, t + 7}};
  for (const int64_t roll : {0, 45, 46, 135, 136, 224, 225, 315, 316}) {
    const bool up = roll < 46 || roll > 315 || (roll >= 136 && roll <= 224);
    VmskdFace f{{l, t, r, b}, roll, 0, nullptr};
    PlanePtr prior(nullptr, 100, 130, 8, 1);
    ASSERT_EQ(nce::vmskd::buildPriorMap(&f, prior.get()), 0);
    EXPECT_TRUE(isEllipseOn100(prior, up ? upright : sideways)) << "roll " << roll;
  }
}

// The region regrows only inside its crown and neck strips, which span the region box's
// columns: on a crop that is skin everywhere nothing beside the box joins.
TEST(MattingPriors, RegrowthStaysInsideTheStrips) {
  Frame crop = makeYuyv(syntheticFace(100, 100, 50, 50, 1000, 1000, 4));
  PlanePtr region(nullptr, 100, 100, 8, 1);
  for (int y = 40; y < 60; ++y)
    for (int x = 40; x < 60; ++x) region->rows[y][x] = 255;
  const VmskdFace f{{30, 30, 70, 70}, 0, 0, nullptr};
  const QVL_RECT box{40, 40, 60, 60};
  ASSERT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop.img, &f, &box, region.get()), 0);
  long inStrips = 0, beside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      if (region->rows[y][x] != 255) continue;
      const bool cols = x >= 40 && x < 60, crown = y >= 30 && y < 44, neck = y >= 60 && y < 84;
      if (cols && (crown || neck)) ++inStrips;
      else if (!cols || y < 30 || y >= 84) ++beside;
    }
  EXPECT_GT(inStrips, 50);
  EXPECT_EQ(beside, 0);
}

// The inner-eye and nose mean n = (70, 91) is moved onto the perpendicular through the cheeks'
// midpoint: c = (100, 40), L = 107, s = -1160 / 107 = -10, F = (79, 94). The diameter ends are
// F -/+ 0.625 c and the apex lies 1.5 D (D = 100 to the chin) along the perpendicular.
TEST(MattingPriors, SixteenPointEllipseFollowsTheCheekAxis) {
  std::vector<QVL_POINT> p(16, QVL_POINT{0, 0});
  p[12] = {20, 100}, p[13] = {120, 140}, p[3] = {60, 80}, p[4] = {80, 84}, p[15] = {70, 110}, p[14] = {79, 194};
  p[5] = {100, 40};  // an eye corner the ellipse does not read
  QVL_POINT e[3];
  ASSERT_EQ(nce::vmskd::_GetPriorEllipse16pts(p.data(), e, 0.25f, 0.5f), 0);
  EXPECT_EQ((std::vector<int>{e[0].x, e[0].y, e[1].x, e[1].y, e[2].x, e[2].y}),
            (std::vector<int>{16, 69, 22, 234, 141, 119}));
}

// A capture's matte is pulled in and feathered by the 9 x 9 box mean, whose truncated reciprocal
// leaves 254 inside the face and soft values along its edge; a video crop's matte stays 0/255.
TEST(MattingPriors, CaptureMatteIsFeatheredAndVideoMatteIsNot) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame crop = cropOf(o, 200, 240);
  const VmskdFace f = faceOf(o, 16);
  for (const int64_t video : {0, 1}) {
    PlanePtr out(nullptr, 200, 240, 8, 1);
    ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, out.get(), video), 0);
    long soft = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 200; ++x) soft += px(out.get(), x, y) > 0 && px(out.get(), x, y) < 254;
    EXPECT_EQ(px(out.get(), o.cx, o.cy), video ? 255 : 254) << video;
    if (video) EXPECT_EQ(soft, 0);
    else EXPECT_GT(soft, 300);
  }
}

// A capture's feathering is a cross erosion of arm 2 and a box filter of radius 4 over the
// matte the video flag leaves. A roll of 30 has no head-top disc and points make the initial
// region the same for both flags, so the two mattes differ by exactly those two steps.
TEST(MattingPriors, CaptureFeatheringIsErosionOfTwoAndBoxFilterOfFour) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame crop = cropOf(o, 200, 240);
  VmskdFace f = faceOf(o, 16);
  f.roll = 30;
  PlanePtr capture(nullptr, 200, 240, 8, 1), video(nullptr, 200, 240, 8, 1);
  ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, capture.get(), 0), 0);
  ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &crop.img, &f, video.get(), 1), 0);
  ASSERT_EQ(qfvideomskd_Erosion_cross(nullptr, video.get(), 2), 0);
  ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, video.get(), 4), 0);
  long soft = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 200; ++x) {
      ASSERT_EQ(px(capture.get(), x, y), px(video.get(), x, y)) << x << ", " << y;
      soft += px(capture.get(), x, y) > 0 && px(capture.get(), x, y) < 254;
    }
  EXPECT_GT(soft, 300);
}

// The video driver's clean-up keeps the face's regions: a blob of the prior far beside the face
// stays known face through the band cut and is then erased.
TEST(MattingPriors, VideoDriverErasesPriorBlobsBesideTheFace) {
  const Outline o = makeOutline(100, 120, 60, 75);
  Frame crop = cropOf(o, 200, 240);
  PlanePtr prior(nullptr, 200, 240, 8, 1), out(nullptr, 200, 240, 8, 1);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 200; ++x) {
      const double dx = double(x - o.cx) / o.ax, dy = double(y - o.cy) / o.ay;
      const bool blob = x >= 5 && x < 30 && y >= 5 && y < 30;
      if (dx * dx + dy * dy <= 1.0 || blob) prior->rows[y][x] = 255;
    }
  std::vector<int64_t> fg(32 * 32 * 32, 0), bg(32 * 32 * 32, 0);
  const VmskdHist2 track{32, 0, 0, fg.data(), bg.data()};
  const VmskdFace f = faceOf(o, 0);
  ASSERT_EQ(qfvideomskd_FaceMatting_video(nullptr, &crop.img, &f, prior.get(), &track, out.get()), 0);
  long blob = 0;
  for (int y = 5; y < 30; ++y)
    for (int x = 5; x < 30; ++x) blob += px(out.get(), x, y) != 0;
  EXPECT_EQ(blob, 0);
  EXPECT_EQ(px(out.get(), o.cx, o.cy), 255);
}

// A YUYV pixel joins the regrowth only with Y above 15. The region's lumas alternate around a
// mean of 20 and its chroma alternates by 2 around 110 and 155, so nothing is pruned: with
// lumas 16 and 24 (variance 16) the crown strip above it takes every pixel of that pattern,
// with 15 and 25 (variance 25) only those of Y 25, and the region keeps its own Y 15 pixels.
TEST(MattingPriors, YuyvRegrowthTakesLumaSixteenAndLeavesFifteen) {
  struct Case {
    uint8_t even, odd;     // the lumas of each pair's two pixels
    bool evenColumnsTaken;
  };
  for (const Case& c : {Case{16, 24, true}, Case{15, 25, false}}) {
    SCOPED_TRACE(testing::Message() << "lumas " << int(c.even) << " and " << int(c.odd));
    Frame crop;
    crop.luma.assign(80 * 40, 0);
    for (int y = 0; y < 40; ++y)
      for (int p = 0; p < 20; ++p) {
        uint8_t* q = &crop.luma[static_cast<size_t>(y) * 80 + 4 * p];
        q[0] = c.even, q[2] = c.odd, q[1] = p % 2 ? 112 : 108, q[3] = y % 2 ? 157 : 153;
      }
    crop.img = VmskdImage{VMSKD_FMT_YUYV, 40, 40, {crop.luma.data()}, {80}};
    PlanePtr region(nullptr, 40, 40, 8, 1);
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x) region->rows[y][x] = 255;
    const VmskdFace f{{10, 4, 30, 36}, 0, 0, nullptr};
    const QVL_RECT box{10, 10, 30, 30};
    ASSERT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop.img, &f, &box, region.get()), 0);
    for (int x = 10; x < 30; ++x) EXPECT_EQ(px(region.get(), x, 7), c.evenColumnsTaken || x % 2 ? 255 : 0) << x;
    EXPECT_EQ(px(region.get(), 12, 20), 255);
    EXPECT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop.img, &f, nullptr, region.get()), VMSKD_ERR_NULL);
    EXPECT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop.img, nullptr, &box, region.get()), VMSKD_ERR_NULL);
  }
}

// The crown strip takes chroma within twice the region's variance: the region's U and V
// alternate by 2 around 110 and 155 (variance 4), so a crown of V 157 joins (4 <= 8) and one
// of V 158 (9) or U 113 (9) does not.
TEST(MattingPriors, CrownRegrowthTakesChromaWithinTwiceTheRegionsVariance) {
  struct Case {
    uint8_t u, v;  // the crown rows' chroma
    bool taken;
  };
  for (const Case& c : {Case{110, 157, true}, Case{110, 158, false}, Case{113, 155, false}}) {
    SCOPED_TRACE(testing::Message() << "crown U " << int(c.u) << " V " << int(c.v));
    Frame crop;
    crop.luma.assign(80 * 40, 0);
    for (int y = 0; y < 40; ++y)
      for (int p = 0; p < 20; ++p) {
        uint8_t* q = &crop.luma[static_cast<size_t>(y) * 80 + 4 * p];
        q[0] = 16, q[2] = 24;
        if (y < 10) q[1] = c.u, q[3] = c.v;
        else q[1] = p % 2 ? 112 : 108, q[3] = y % 2 ? 157 : 153;
      }
    crop.img = VmskdImage{VMSKD_FMT_YUYV, 40, 40, {crop.luma.data()}, {80}};
    PlanePtr region(nullptr, 40, 40, 8, 1);
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x) region->rows[y][x] = 255;
    const VmskdFace f{{10, 4, 30, 36}, 0, 0, nullptr};
    const QVL_RECT box{10, 10, 30, 30};
    ASSERT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop.img, &f, &box, region.get()), 0);
    for (int x = 10; x < 30; ++x) EXPECT_EQ(px(region.get(), x, 7), c.taken ? 255 : 0) << x;
  }
}

// A BGR or YUV crown pixel joins only when all three channels lie near the region's means: the
// region's channels alternate by 2 around 100, and a crown 10 off in the first or the last
// channel alone stays out.
TEST(MattingPriors, BgrRegrowthNeedsEveryChannelNearTheRegion) {
  struct Case {
    uint8_t c0, c1, c2;  // the crown rows' colour
    bool taken;
  };
  for (const Case& c : {Case{100, 100, 100, true}, Case{110, 100, 100, false}, Case{100, 100, 110, false}}) {
    SCOPED_TRACE(testing::Message() << "crown " << int(c.c0) << "," << int(c.c1) << "," << int(c.c2));
    std::vector<uint8_t> buf(120 * 40);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        uint8_t* q = &buf[static_cast<size_t>(y) * 120 + 3 * x];
        if (y < 10) q[0] = c.c0, q[1] = c.c1, q[2] = c.c2;
        else q[0] = x % 2 ? 102 : 98, q[1] = y % 2 ? 102 : 98, q[2] = (x + y) % 2 ? 102 : 98;
      }
    const VmskdImage crop{VMSKD_FMT_BGR, 40, 40, {buf.data()}, {120}};
    PlanePtr region(nullptr, 40, 40, 8, 1);
    for (int y = 10; y < 30; ++y)
      for (int x = 10; x < 30; ++x) region->rows[y][x] = 255;
    const VmskdFace f{{10, 4, 30, 36}, 0, 0, nullptr};
    const QVL_RECT box{10, 10, 30, 30};
    ASSERT_EQ(nce::vmskd::_RefineInitRegionByGauss(&crop, &f, &box, region.get()), 0);
    for (int x = 10; x < 30; ++x) EXPECT_EQ(px(region.get(), x, 7), c.taken ? 255 : 0) << x;
    EXPECT_EQ(px(region.get(), 12, 20), 255);
  }
}

}  // namespace
