// Matting drivers, priors and mask tools at the edges of their inputs: colour-seed crops wider
// than 16-bit positions reach, negative closing radii, shifts by the whole 64-bit range, and host
// rectangles and parabola ends at the 32- and 64-bit limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_matting.h"
#include "norvale/qse.h"
#include "norvale/vmskd.h"
#include "norvale/vmskd_older.h"

using nce::vmskd::PlanePtr;

namespace {

// A YUYV frame whose every pixel lies in the skin box (Y 150, U 110, V 150).
VmskdImage skinYuyv(int64_t w, int64_t h) {
  VmskdImage img{};
  EXPECT_EQ(qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_YUYV, w, h), VMSKD_OK);
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w / 2; ++x) {
      uint8_t* q = img.plane[0] + y * img.pitch[0] + 4 * x;
      q[0] = 150, q[1] = 110, q[2] = 150, q[3] = 150;
    }
  return img;
}

// ---- Colour-seed face mask: its seed positions are 16-bit ----

TEST(MattingColourSeedLimits, CropsPastSixteenBitPositionsAreRefused) {
  struct Case {
    int64_t width;
    bool video;
    int32_t rc;
  };
  // Three faces send the image form, two the video form, to the colour-seed mask; the first
  // face spans the frame but its last two columns, so its crop is width - 2 across.
  const Case cases[] = {{32769, false, VMSKD_OK},
                        {32769, true, VMSKD_OK},
                        {32770, false, VMSKD_ERR_FACE_SMALL},
                        {32770, true, VMSKD_ERR_FACE_SMALL},
                        {60000, false, VMSKD_ERR_FACE_SMALL},
                        {60000, true, VMSKD_ERR_FACE_SMALL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << (c.video ? ", video" : ", image"));
    const int64_t H = 8, pitch = (c.width + 3) & ~int64_t{3};
    VmskdImage img = skinYuyv(c.width, H);
    std::vector<uint8_t> buf(static_cast<size_t>(pitch * H), 0);
    VmskdMask m{buf.data(), int32_t(pitch), int32_t(c.width), int32_t(H), 0, 0, 0, 0};
    QVL_RECT rects[3] = {{0, 0, int32_t(c.width - 2), int32_t(H - 1)}, {10, 0, 40, int32_t(H - 1)},
                         {50, 0, 80, int32_t(H - 1)}};
    int64_t rolls[3] = {0, 0, 0};
    VmskdFaceList faces{rects, rolls, nullptr, c.video ? 2 : 3};
    QseHandle* h = nullptr;
    ASSERT_EQ(QSE_Create(nullptr, &h), VMSKD_OK);
    const int32_t rc =
        c.video ? QSE_Video_SkinExtract(h, &img, &faces, &m) : QSE_Image_SkinExtract(h, &img, &faces, &m);
    EXPECT_EQ(rc, c.rc);
    if (rc == VMSKD_OK) {
      EXPECT_EQ(buf[static_cast<size_t>(H / 2 * pitch + c.width / 2)], 255);  // grown skin
    }
    QSE_Release(h);
    qfvideomskd_ImgRelease(nullptr, &img);
  }
}

// A pixel is grown into from a seed when trunc(1.2 (255 - d)) reaches 64, d its colour distance
// to the seed: 201 is in (64), 202 is out (63). The patch lies between the seed grid's rows and
// columns and is wide enough that the closing keeps its centre; a seed's own colour gives 255.
TEST(MattingColourSeedLimits, GrowthTakesPixelsFromValueSixtyFourOn) {
  const struct { uint8_t patchY; uint8_t want; } cases[] = {{150, 66}, {158, 64}, {162, 0}};  // d 200, 201, 202
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "patch luma " << int(c.patchY));
    const int64_t S = 160;  // rectangle of the whole image: seed grid every 10 pixels from 20
    VmskdImage img{};
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_YUV, S, S), VMSKD_OK);
    for (int64_t y = 0; y < S; ++y)
      for (int64_t x = 0; x < S; ++x) {
        uint8_t* q = img.plane[0] + y * img.pitch[0] + 3 * x;
        const bool patch = x >= 21 && x <= 29 && y >= 21 && y <= 29;
        q[0] = patch ? c.patchY : 150, q[1] = 110, q[2] = patch ? 165 : 155;  // d = (dy^2 >> 6) + 2 dv^2
      }
    std::vector<uint8_t> buf(static_cast<size_t>(S * S), 7);
    VmskdMask m{buf.data(), int32_t(S), int32_t(S), int32_t(S), 0, 0, 0, 0};
    const QVL_RECT rect{0, 0, int32_t(S), int32_t(S)};
    const int32_t roll = 0;
    EXPECT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &roll, &m), VMSKD_OK);
    EXPECT_EQ(buf[static_cast<size_t>(25 * S + 25)], c.want);
    EXPECT_EQ(buf[static_cast<size_t>(80 * S + 80)], 255);
    qfvideomskd_ImgRelease(nullptr, &img);
  }
}

// ---- Mask tools ----

TEST(MattingMaskToolLimits, NegativeClosingRadiusIsRefusedAndLeavesTheMask) {
  for (const int64_t r : {int64_t{-1}, int64_t{-3}, INT64_MIN}) {
    SCOPED_TRACE(testing::Message() << "radius " << r);
    VmskdMask m{};
    ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &m, 16, 16), VMSKD_OK);
    for (int64_t i = 0; i < int64_t{m.pitch} * m.height; ++i) m.data[i] = static_cast<uint8_t>(i * 37);
    const std::vector<uint8_t> before(m.data, m.data + int64_t{m.pitch} * m.height);
    EXPECT_EQ(qfvideomskd_MaskClose_Cross(nullptr, &m, r), VMSKD_ERR_VALUE);
    EXPECT_EQ(std::vector<uint8_t>(m.data, m.data + int64_t{m.pitch} * m.height), before);
    qfvideomskd_MaskRelease(nullptr, &m);
  }
}

TEST(MattingMaskToolLimits, OffsetByTheFullSizeOrMoreClearsTheMask) {
  struct Case {
    int64_t dx, dy;
    int64_t x, y;  // where the marked pixel (5, 6) lands; -1 when it leaves the mask
  };
  const Case cases[] = {{3, -2, 8, 4},           {-5, 9, 0, 15},         {16, 0, -1, -1},
                        {0, -16, -1, -1},        {0, INT64_MIN, -1, -1}, {INT64_MIN, 0, -1, -1},
                        {INT64_MAX, 0, -1, -1},  {0, INT64_MAX, -1, -1}, {-INT64_MAX, -INT64_MAX, -1, -1},
                        {INT64_MIN, INT64_MIN, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.dx << ", " << c.dy);
    VmskdMask m{};
    ASSERT_EQ(qfvideomskd_MaskCreate(nullptr, &m, 16, 16), VMSKD_OK);
    qfvideomskd_MaskSet(&m, 0);
    m.data[6 * m.pitch + 5] = 200;
    ASSERT_EQ(qfvideomskd_MaskOffset(nullptr, &m, c.dx, c.dy), VMSKD_OK);
    for (int64_t y = 0; y < 16; ++y)
      for (int64_t x = 0; x < 16; ++x)
        EXPECT_EQ(m.data[y * m.pitch + x], x == c.x && y == c.y ? 200 : 0) << "at " << x << ", " << y;
    qfvideomskd_MaskRelease(nullptr, &m);
  }
}

// ---- Drivers and priors with host rectangles at the 32-bit limits ----

// Each call runs on a 64 x 64 crop of one flat skin colour; the sanitizer build reports any
// arithmetic that leaves its width. The flat crop keeps its initial region, so every driver cuts.
TEST(MattingDriverLimits, HostRectanglesAtTheIntegerLimits) {
  struct Case {
    std::string what;
    std::function<int32_t(const VmskdImage&, VmskdPlane*)> run;
    int32_t rc;
  };
  const VmskdHist2 noTrack{};
  const std::vector<Case> cases = {
      {"image driver, no points, bottom at INT32_MAX",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, 10, 50, INT32_MAX}, 0, 0, nullptr};
         return qfvideomskd_Facematting_Img(nullptr, &crop, &f, out, 0);
       },
       VMSKD_OK},
      {"image driver, no points, width past INT32_MAX",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{-2000000000, 10, 2000000000, 50}, 0, 0, nullptr};
         return qfvideomskd_Facematting_Img(nullptr, &crop, &f, out, 0);
       },
       VMSKD_OK},
      {"image driver, no points, rolled, height past INT32_MAX",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, -2000000000, 50, 2000000000}, 90, 0, nullptr};
         return qfvideomskd_Facematting_Img(nullptr, &crop, &f, out, 0);
       },
       VMSKD_OK},
      {"initial region, video, top + bottom past INT32_MAX",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, 2000000000, 50, 2100000000}, 90, 0, nullptr};
         return qfvideomskd_Init_Face_Rgn(nullptr, &crop, &f, out, 1);
       },
       VMSKD_OK},
      {"initial region, bowl, a face a billion rows tall",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, 10, 50, 1000000000}, 0, 0, nullptr};
         return qfvideomskd_Init_Face_Rgn(nullptr, &crop, &f, out, 0);
       },
       VMSKD_OK},
      {"initial region, bowl rolled, a face two billion columns wide",
       [](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{-1000000000, 10, 1000000000, 50}, 270, 0, nullptr};
         return qfvideomskd_Init_Face_Rgn(nullptr, &crop, &f, out, 0);
       },
       VMSKD_OK},
      {"video driver, no prior, a face a billion rows tall",
       [&noTrack](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, 10, 50, 1000000000}, 0, 0, nullptr};
         return qfvideomskd_FaceMatting_video(nullptr, &crop, &f, nullptr, &noTrack, out);
       },
       VMSKD_OK},
      {"video driver, no prior, bottom at INT32_MAX",
       [&noTrack](const VmskdImage& crop, VmskdPlane* out) {
         const VmskdFace f{{10, 10, 50, INT32_MAX}, 0, 0, nullptr};
         return qfvideomskd_FaceMatting_video(nullptr, &crop, &f, nullptr, &noTrack, out);
       },
       VMSKD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmskdImage crop = skinYuyv(64, 64);
    PlanePtr out(nullptr, 64, 64, 8, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(c.run(crop, out.get()), c.rc);
    qfvideomskd_ImgRelease(nullptr, &crop);
  }
}

TEST(MattingDriverLimits, HeadTopDiscOfAFaceWiderThanTheIntegerRange) {
  // Without points the disc's radius is 0.22 of the face's width plus height; a wrapped width
  // would make it negative and leave the crown unfilled.
  VmskdImage crop = skinYuyv(64, 64);
  PlanePtr out(nullptr, 64, 64, 8, 1);
  ASSERT_TRUE(out);
  for (int64_t y = 30; y < 64; ++y)
    for (int64_t x = 0; x < 64; ++x) out->rows[y][x] = 255;
  const VmskdFace f{{-2000000000, 10, 2000000000, 50}, 0, 0, nullptr};
  ASSERT_EQ(nce::vmskd::headTopFill(nullptr, &crop, &f, out.get()), VMSKD_OK);
  // Centre (0, 26): the upper half disc covers rows 0..25 of the crop, all of the face's colour.
  for (int64_t y = 0; y < 30; ++y)
    for (int64_t x = 0; x < 64; ++x) EXPECT_EQ(out->rows[y][x], y < 26 ? 255 : 0) << x << ", " << y;
  qfvideomskd_ImgRelease(nullptr, &crop);
}

// ---- Drivers and priors with outline points at the 32-bit limits ----

// The image driver's prior of 4 points: outside the surely-face ellipse it is 100 everywhere.
TEST(MattingDriverLimits, PriorOfFourPointsAtTheIntegerLimits) {
  struct Case {
    std::string what;
    QVL_POINT p[4];
    int v3235, v0000;  // the prior at (32, 35) and at (0, 0)
  };
  const Case cases[] = {
      {"ordinary face", {{20, 24}, {44, 24}, {24, 44}, {40, 44}}, 200, 100},
      // The mouth's middle lies two billion rows down and the ellipse beyond the crop.
      {"mouth sum past INT32_MAX", {{10, 30}, {54, 30}, {10, 2000000000}, {54, 2000000000}}, 100, 100},
      {"eye and mouth sums below INT32_MIN",
       {{-2000000000, 20}, {-2000000000, 40}, {-2000000000, 60}, {-2000000000, 60}}, 100, 100},
      // Eyes at both ends: an ellipse as wide as the range and 59 rows high covers the crop.
      {"eye difference past 32 bits", {{-1500000000, 30}, {1500000000, 30}, {0, 60}, {0, 60}}, 200, 200},
      {"all at INT32_MAX", {{INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}},
       100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanePtr prior(nullptr, 64, 64, 8, 1);
    ASSERT_TRUE(prior);
    const VmskdFace f{{0, 0, 63, 63}, 0, 4, const_cast<QVL_POINT*>(c.p)};
    ASSERT_EQ(nce::vmskd::buildPriorMap(&f, prior.get()), VMSKD_OK);
    EXPECT_EQ(prior->rows[35][32], c.v3235);
    EXPECT_EQ(prior->rows[0][0], c.v0000);
  }
}

// The initial region of 4 points on a crop whose colours vary a little (nothing is pruned);
// the face rectangle gives empty crown and neck strips, so the region is the half ellipse of
// the two pushed-out eye corners and the chin: below the eye row, or nothing for a face far away.
TEST(MattingDriverLimits, InitialRegionOfFourPointsAtTheIntegerLimits) {
  struct Case {
    std::string what;
    QVL_POINT p[4];
    bool below;  // the region covers (32, 45) and none of rows 0..30; else it is empty
  };
  const Case cases[] = {
      {"ordinary face", {{10, 30}, {54, 30}, {20, 50}, {44, 50}}, true},
      // A wrapped mouth middle would put the chin two hundred million rows up.
      {"mouth sum past INT32_MAX", {{10, 30}, {54, 30}, {10, 2000000000}, {54, 2000000000}}, true},
      {"eye difference past 32 bits", {{-1500000000, 30}, {1500000000, 30}, {0, 60}, {0, 60}}, true},
      {"eye and mouth sums past INT32_MAX", {{10, 2000000000}, {54, 2000000000}, {32, 2100000000}, {32, 2100000000}},
       false},
      {"all at the limits", {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}},
       false},
  };
  VmskdImage crop{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &crop, VMSKD_FMT_YUYV, 64, 64), VMSKD_OK);
  for (int64_t y = 0; y < 64; ++y)
    for (int64_t x = 0; x < 32; ++x) {
      uint8_t* q = crop.plane[0] + y * crop.pitch[0] + 4 * x;
      q[0] = 148, q[2] = 152, q[1] = x % 2 ? 108 : 112, q[3] = x % 2 ? 152 : 148;
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanePtr out(nullptr, 64, 64, 8, 1);
    ASSERT_TRUE(out);
    const VmskdFace f{{0, 1000, 0, 0}, 0, 4, const_cast<QVL_POINT*>(c.p)};
    ASSERT_EQ(qfvideomskd_Init_Face_Rgn(nullptr, &crop, &f, out.get(), 0), VMSKD_OK);
    EXPECT_EQ(out->rows[45][32], c.below ? 255 : 0);
    int64_t above = 0, all = 0;
    for (int64_t y = 0; y < 64; ++y)
      for (int64_t x = 0; x < 64; ++x) above += y <= 30 && out->rows[y][x] != 0, all += out->rows[y][x] != 0;
    EXPECT_EQ(above, 0);
    if (!c.below) {
      EXPECT_EQ(all, 0);
    }
  }
  qfvideomskd_ImgRelease(nullptr, &crop);
}

// The head-top half disc from outline points; the matte's rows 30..63 are face, the crown rows
// above it are filled where the disc reaches.
TEST(MattingDriverLimits, HeadTopDiscOfOutlinePointsAtTheIntegerLimits) {
  struct Case {
    std::string what;
    int64_t count, roll;
    std::vector<std::pair<int, QVL_POINT>> at;  // the points set; the rest stay at (32, 30)
    std::function<bool(int64_t, int64_t)> filled;
  };
  const auto all = [](int64_t, int64_t) { return true; };
  const auto none = [](int64_t, int64_t) { return false; };
  const std::vector<Case> cases = {
      // Centre (32, 30), radius trunc(0.8 x 24) = 19.
      {"4 points, ordinary", 4, 0, {{0, {20, 30}}, {1, {44, 30}}},
       [](int64_t x, int64_t y) { return (x - 32) * (x - 32) + (y - 30) * (y - 30) <= 19 * 19; }},
      // The eyes' distance passes 32 bits: a radius of 3.4e9 around (0, 30).
      {"4 points, eyes at both ends", 4, 0, {{0, {INT32_MIN, 20}}, {1, {INT32_MAX, 40}}}, all},
      // Their middle is at the right end of the range, far from the crop.
      {"4 points, eye sum past INT32_MAX", 4, 0, {{0, {INT32_MAX, 10}}, {1, {INT32_MAX, 50}}}, none},
      // Centre (0, 0), radius 4.9e9: its square passes 64 bits.
      {"4 points, corners of the range, lower half", 4, 180, {{0, {INT32_MIN, INT32_MIN}}, {1, {INT32_MAX, INT32_MAX}}},
       all},
      {"16 points, cheeks at both ends", 16, 0, {{12, {INT32_MIN, 30}}, {13, {INT32_MAX, 30}}}, all},
      {"95 points, contour ends at both ends", 95, 0, {{0, {INT32_MIN, 30}}, {18, {INT32_MAX, 30}}}, all},
      // Centre the mean of points 0, 3, 4 and 7, (32, 30); radius trunc(0.65 x 30) = 19.
      {"16 points, eye centre", 16, 0, {{0, {20, 30}}, {3, {24, 30}}, {4, {44, 30}}, {7, {40, 30}}, {12, {17, 30}}, {13, {47, 30}}},
       [](int64_t x, int64_t y) { return (x - 32) * (x - 32) + (y - 30) * (y - 30) <= 19 * 19; }},
      // Centre the mean of points 39, 45, 51 and 57, (32, 30); radius trunc(0.6 x 40) = 24.
      {"95 points, eye centre", 95, 0, {{39, {16, 30}}, {45, {28, 30}}, {51, {36, 30}}, {57, {48, 30}}, {0, {12, 30}}, {18, {52, 30}}},
       [](int64_t x, int64_t y) { return (x - 32) * (x - 32) + (y - 30) * (y - 30) <= 24 * 24; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<QVL_POINT> pts(static_cast<size_t>(c.count), QVL_POINT{32, 30});
    for (const auto& [i, pt] : c.at) pts[static_cast<size_t>(i)] = pt;
    VmskdImage crop = skinYuyv(64, 64);
    PlanePtr out(nullptr, 64, 64, 8, 1);
    ASSERT_TRUE(out);
    for (int64_t y = 30; y < 64; ++y)
      for (int64_t x = 0; x < 64; ++x) out->rows[y][x] = 255;
    const VmskdFace f{{0, 0, 63, 63}, c.roll, c.count, pts.data()};
    ASSERT_EQ(nce::vmskd::headTopFill(nullptr, &crop, &f, out.get()), VMSKD_OK);
    for (int64_t y = 0; y < 30; ++y)
      for (int64_t x = 0; x < 64; ++x) EXPECT_EQ(out->rows[y][x], c.filled(x, y) ? 255 : 0) << x << ", " << y;
    qfvideomskd_ImgRelease(nullptr, &crop);
  }
}

// The 16-point prior shapes, with the nose (points 3, 4 and 15 together), the eyes (0, 3, 4, 7) and
// the mouth (8 to 11) each at one place. Lengths past 65535 pixels keep their true size.
TEST(MattingDriverLimits, PriorEllipseOfSixteenPointsAtTheIntegerLimits) {
  struct Case {
    std::string what;
    QVL_POINT cheekL, cheekR, nose, chin;
    QVL_POINT out[3];  // with a = 0.3, b = 0.4
  };
  const Case cases[] = {
      {"ordinary face", {10, 40}, {54, 40}, {32, 33}, {32, 60}, {{3, 33}, {32, 70}, {60, 33}}},
      // The nose 1000 right of the cheeks' middle: a wrapped cheek distance moves the centre 7000 left.
      {"cheeks 70000 apart", {0, 40}, {70000, 40}, {36000, 30}, {35000, 77},
       {{-10500, 30}, {35000, 95}, {80500, 30}}},
      {"chin 100000 below", {0, 40}, {100, 40}, {50, 30}, {50, 100030}, {{-15, 30}, {50, 140030}, {115, 30}}},
      {"cheeks at both ends of the range", {INT32_MIN, 30}, {INT32_MAX, 30}, {0, 20}, {0, 60},
       {{INT32_MIN, 20}, {0, 76}, {INT32_MAX, 20}}},
      // The cheeks' squared distance passes 64 bits; the apex lies 41.6 from the centre.
      {"cheeks at opposite corners of the range", {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {0, 0}, {-30, 30},
       {{INT32_MIN, INT32_MIN}, {-41, 41}, {INT32_MAX, INT32_MAX}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVL_POINT p[16] = {};
    p[3] = p[4] = p[15] = c.nose;
    p[12] = c.cheekL, p[13] = c.cheekR, p[14] = c.chin;
    QVL_POINT out[3] = {};
    ASSERT_EQ(nce::vmskd::_GetPriorEllipse16pts(p, out, 0.3f, 0.4f), VMSKD_OK);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out[i].x, c.out[i].x) << "point " << i;
      EXPECT_EQ(out[i].y, c.out[i].y) << "point " << i;
    }
  }
}

TEST(MattingDriverLimits, PriorCircleOfSixteenPointsAtTheIntegerLimits) {
  struct Case {
    std::string what;
    QVL_POINT eyes, mouth, centre;  // the centre lies 128 beyond the mouth, away from the eyes
  };
  const Case cases[] = {
      {"ordinary face", {30, 20}, {30, 50}, {30, 173}},
      {"mouth 100000 from the eyes", {0, 0}, {100000, 0}, {100127, 0}},
      // The squared distance is 2^63: a 64-bit sum would wrap to the most negative value.
      {"eyes at the lower corner of the range", {INT32_MIN, INT32_MIN}, {0, 0}, {90, 90}},
      {"eyes and mouth at both ends of the range", {INT32_MIN, 0}, {INT32_MAX, 0}, {INT32_MAX, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVL_POINT p[16] = {};
    p[0] = p[3] = p[4] = p[7] = c.eyes;
    p[8] = p[9] = p[10] = p[11] = c.mouth;
    QVL_POINT centre{};
    int64_t radius = 0;
    ASSERT_EQ(nce::vmskd::_GetPriorCircle16pts(p, &centre, &radius), VMSKD_OK);
    EXPECT_EQ(centre.x, c.centre.x);
    EXPECT_EQ(centre.y, c.centre.y);
    EXPECT_EQ(radius, 128);
  }
}

TEST(MattingOlderPriorLimits, RectanglesSpanningTheWholeIntegerRange) {
  // The parabola prior of a rectangle from INT32_MIN to INT32_MAX: its rows 4..7 cover the
  // whole plane, which a wrapped width (-1) would leave empty.
  PlanePtr plane(nullptr, 64, 64, 8, 1);
  ASSERT_TRUE(plane);
  const QVL_RECT wide{INT32_MIN, 0, INT32_MAX, 10};
  QVL_RECT box{};
  ASSERT_EQ(qfvideomskd_Generate_Prior_Map5(plane.get(), &wide, &box), VMSKD_OK);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 4);
  EXPECT_EQ(box.right, 64);
  EXPECT_EQ(box.bottom, 8);
  for (int64_t y = 0; y < 64; ++y)
    for (int64_t x = 0; x < 64; ++x) EXPECT_EQ(plane->rows[y][x], y >= 4 && y < 8 ? 255 : 0) << x << ", " << y;

  // Growth below and above a face as wide as the integer range.
  PlanePtr img(nullptr, 64, 64, 8, 3), region(nullptr, 64, 64, 8, 1);
  ASSERT_TRUE(img && region);
  for (int y = 20; y < 40; ++y)
    for (int x = 20; x < 40; ++x) region->rows[y][x] = 255;
  const VmskdFace face{{INT32_MIN, 0, INT32_MAX, 30}, 0, 0, nullptr};
  EXPECT_EQ(qfvideomskd_Extend_InitRegion(img.get(), region.get(), &face), VMSKD_OK);
}

TEST(MattingOlderPriorLimits, ParabolaEndsPastThirtyTwoBitsAreRefused) {
  struct Case {
    int64_t x0, x1, y0, y1;
    int32_t rc;
  };
  const Case cases[] = {
      {0, int64_t{1} << 33, 0, 40, VMSKD_ERR_VALUE},   {INT64_MIN + 1, 10, 0, 40, VMSKD_ERR_VALUE},
      {0, 40, INT64_MIN, 40, VMSKD_ERR_VALUE},         {0, 40, 0, INT64_MAX, VMSKD_ERR_VALUE},
      {INT64_MAX - 10, INT64_MAX, 0, 40, VMSKD_ERR_VALUE},
      {INT32_MIN, INT32_MAX, 0, 40, VMSKD_OK},        {10, 40, 5, 30, VMSKD_OK},
      {40, 10, 0, INT64_MAX, VMSKD_OK},  // no base: nothing to draw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x0 << " .. " << c.x1 << " x " << c.y0 << " .. " << c.y1);
    PlanePtr plane(nullptr, 64, 64, 8, 1);
    ASSERT_TRUE(plane);
    plane->rows[63][63] = 9;
    QVL_RECT box{1, 1, 1, 1};
    EXPECT_EQ(qfvideomskd_Parabola(plane.get(), c.x0, c.x1, c.y0, c.y1, &box), c.rc);
    EXPECT_EQ(plane->rows[63][63], 0);  // cleared in every case
    if (c.rc != VMSKD_OK) {
      EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 0 && box.bottom == 0);
    }
  }
}

// The growth ellipse lies along the face's axis: rolls 46 to 135 and 226 to 315 (head sideways)
// double its horizontal axis, every other roll its vertical one. On a frame of skin everywhere
// the grown mask is that ellipse, so its run across the centre row tells which axis was doubled.
TEST(MattingColourSeedLimits, GrowthEllipseLiesAcrossForSidewaysRollsOnly) {
  const struct {
    int32_t roll;
    bool across;
  } cases[] = {{0, false},   {45, false}, {46, true},   {90, true},   {135, true}, {136, false},
               {225, false}, {226, true}, {315, true},  {316, false}, {359, false}};
  VmskdImage img = skinYuyv(120, 120);
  const QVL_RECT rect{40, 40, 80, 80};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "roll " << c.roll);
    std::vector<uint8_t> buf(120 * 120, 0);
    VmskdMask m{buf.data(), 120, 120, 120, 0, 0, 0, 0};
    ASSERT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &c.roll, &m), VMSKD_OK);
    int across = 0, down = 0;
    for (int k = 0; k < 120; ++k) across += buf[60 * 120 + k] >= 128, down += buf[k * 120 + 60] >= 128;
    EXPECT_GT(across, 0);
    EXPECT_GT(down, 0);
    EXPECT_EQ(across > down, c.across) << across << " across, " << down << " down";
    // The 40 x 40 rectangle gives half axes 20 and 20 * sqrt(2): runs of 39 and 57 pixels, each
    // 2 longer at both ends after the closing (dilation by 3, erosion by 1).
    EXPECT_EQ(std::max(across, down), 61);
    EXPECT_EQ(std::min(across, down), 43);
    // Centred on the rectangle's middle (60, 60): the grown mask mirrors about it on both axes.
    for (int y = 1; y < 120; ++y)
      for (int d = 1; d < 60; ++d) {
        ASSERT_EQ(buf[y * 120 + 60 - d], buf[y * 120 + 60 + d]) << "row " << y << ", " << d << " from the centre";
        ASSERT_EQ(buf[(60 - d) * 120 + y], buf[(60 + d) * 120 + y]) << "column " << y << ", " << d << " from the centre";
      }
  }
  qfvideomskd_ImgRelease(nullptr, &img);
}

// Growth runs up to the frame's edges: for a face in a corner the growth ellipse passes the
// frame's first or last row (upright) or column (sideways), and those are grown too.
TEST(MattingColourSeedLimits, GrowthReachesTheFramesEdgeRowsAndColumns) {
  const struct {
    int32_t roll;
    QVL_RECT rect;
    int x, y;
  } cases[] = {{0, {0, 0, 40, 40}, 20, 0},
               {90, {0, 0, 40, 40}, 0, 20},
               {0, {40, 40, 80, 80}, 60, 79},
               {90, {40, 40, 80, 80}, 79, 60}};
  VmskdImage img = skinYuyv(80, 80);
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(80 * 80, 0);
    VmskdMask m{buf.data(), 80, 80, 80, 0, 0, 0, 0};
    ASSERT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &c.rect, &c.roll, &m), VMSKD_OK);
    EXPECT_EQ(buf[c.y * 80 + c.x], 255) << "roll " << c.roll << " at " << c.x << "," << c.y;
  }
  qfvideomskd_ImgRelease(nullptr, &img);
}

// Seeds of Y 220 and more are left out of the mean colour, unless every seed is that bright:
// then the mean is taken over all of them and a bright face still grows.
TEST(MattingColourSeedLimits, AllBrightSeedsStillGiveAMeanColour) {
  for (const uint8_t luma : {219, 220, 235}) {
    SCOPED_TRACE(testing::Message() << "luma " << int(luma));
    VmskdImage img = skinYuyv(60, 60);
    for (int64_t y = 0; y < 60; ++y)
      for (int64_t x = 0; x < 30; ++x) img.plane[0][y * img.pitch[0] + 4 * x] = img.plane[0][y * img.pitch[0] + 4 * x + 2] = luma;
    std::vector<uint8_t> buf(60 * 60, 0);
    VmskdMask m{buf.data(), 60, 60, 60, 0, 0, 0, 0};
    const QVL_RECT rect{10, 10, 50, 50};
    const int32_t roll = 0;
    ASSERT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &roll, &m), VMSKD_OK);
    EXPECT_EQ(buf[30 * 60 + 30], 255);
    qfvideomskd_ImgRelease(nullptr, &img);
  }
}

// Seeds come from the grid inside the ellipse centred on the rectangle's middle row: a skin
// patch in the lower left of that ellipse, on non-skin ground, is seeded and grown.
TEST(MattingColourSeedLimits, SeedEllipseIsCentredOnTheRectangle) {
  VmskdImage img{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_YUV, 80, 80), VMSKD_OK);
  for (int64_t y = 0; y < 80; ++y)
    for (int64_t x = 0; x < 80; ++x) {
      uint8_t* q = img.plane[0] + y * img.pitch[0] + 3 * x;
      const bool patch = x >= 26 && x <= 31 && y >= 48 && y <= 52;
      q[0] = patch ? 150 : 70, q[1] = patch ? 110 : 180, q[2] = patch ? 155 : 100;
    }
  // Rectangle (20, 20, 60, 60): grid every 3 from x 26 and y 20; ellipse centre (40, 40), half
  // axes 14 and 20. Of the patch only the grid point (29, 50) lies inside it.
  const QVL_RECT rect{20, 20, 60, 60};
  const int32_t roll = 0;
  std::vector<uint8_t> buf(80 * 80, 0);
  VmskdMask m{buf.data(), 80, 80, 80, 0, 0, 0, 0};
  ASSERT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &roll, &m), VMSKD_OK);
  EXPECT_EQ(buf[50 * 80 + 28], 255);
  EXPECT_EQ(buf[40 * 80 + 40], 0);  // the ground is not skin
  qfvideomskd_ImgRelease(nullptr, &img);
}

// Seeds are the grid points inside the seed ellipse whose colour lies in the skin box
// 75 <= U <= 140, 128 <= V <= 189, U <= V, Y >= 32. A patch of one colour round the ellipse's
// centre, on ground outside the box, is seeded (and grown) or the call finds no seed.
// A patch on the grid box's corner point (26, 20), outside the ellipse, is never seeded.
TEST(MattingColourSeedLimits, SeedsAreTheSkinBoxColoursInsideTheSeedEllipse) {
  struct Case {
    int x0, y0;  // the patch's 4 x 4 corner
    uint8_t Y, U, V;
    int32_t rc;
  };
  const Case cases[] = {
      {38, 38, 150, 110, 155, VMSKD_OK},          {38, 38, 150, 75, 150, VMSKD_OK},
      {38, 38, 150, 74, 150, VMSKD_ERR_NO_SEED},  {38, 38, 150, 140, 150, VMSKD_OK},
      {38, 38, 150, 141, 150, VMSKD_ERR_NO_SEED}, {38, 38, 150, 100, 128, VMSKD_OK},
      {38, 38, 150, 100, 127, VMSKD_ERR_NO_SEED}, {38, 38, 150, 110, 189, VMSKD_OK},
      {38, 38, 150, 110, 190, VMSKD_ERR_NO_SEED}, {38, 38, 150, 130, 130, VMSKD_OK},
      {38, 38, 150, 131, 130, VMSKD_ERR_NO_SEED}, {38, 38, 32, 110, 155, VMSKD_OK},
      {38, 38, 31, 110, 155, VMSKD_ERR_NO_SEED},  {25, 19, 150, 110, 155, VMSKD_ERR_NO_SEED},
  };
  // Rectangle (20, 20, 60, 60): grid every 3 from x 26 and y 20, ellipse centre (40, 40), half
  // axes 14 and 20; the patch at (38, 38) holds the grid points (38 or 41, 38 or 41).
  const QVL_RECT rect{20, 20, 60, 60};
  const int32_t roll = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "patch at " << c.x0 << ", " << c.y0 << " of Y " << int(c.Y) << " U " << int(c.U)
                                    << " V " << int(c.V));
    VmskdImage img{};
    ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_YUV, 80, 80), VMSKD_OK);
    for (int64_t y = 0; y < 80; ++y)
      for (int64_t x = 0; x < 80; ++x) {
        uint8_t* q = img.plane[0] + y * img.pitch[0] + 3 * x;
        const bool patch = x >= c.x0 && x < c.x0 + 4 && y >= c.y0 && y < c.y0 + 4;
        q[0] = patch ? c.Y : 70, q[1] = patch ? c.U : 180, q[2] = patch ? c.V : 100;
      }
    std::vector<uint8_t> buf(80 * 80, 0);
    VmskdMask m{buf.data(), 80, 80, 80, 0, 0, 0, 0};
    EXPECT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &roll, &m), c.rc);
    if (c.rc == VMSKD_OK) {
      EXPECT_EQ(buf[(c.y0 + 1) * 80 + c.x0 + 1], 255);
    }
    qfvideomskd_ImgRelease(nullptr, &img);
  }
}

// Pruning by rank: with n = 20 seeds, n' = 18 and k = 17 (the last key at most 512 below n'),
// the bright seeds (Y > 240) from k to n' - 1 move up and entries 0..p are kept. Sixteen seeds
// of the mean colour and four bright ones (key 382) last in scan order: the fourth bright seed,
// index 19, is the only one pruned. Each seed is a lone skin pixel, so it is grown only if kept.
TEST(MattingColourSeedLimits, PruningKeepsEntriesUpToTheMovedBrightSeeds) {
  VmskdImage img{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &img, VMSKD_FMT_YUV, 160, 160), VMSKD_OK);
  auto put = [&](int64_t x, int64_t y, uint8_t Y, uint8_t U, uint8_t V) {
    uint8_t* q = img.plane[0] + y * img.pitch[0] + 3 * x;
    q[0] = Y, q[1] = U, q[2] = V;
  };
  for (int64_t y = 0; y < 160; ++y)
    for (int64_t x = 0; x < 160; ++x) put(x, y, 70, 180, 100);
  // Grid every 10 from x 20 and y 0; seed ellipse centre (80, 80), half axes 60 and 80.
  for (int y : {40, 60, 80, 100})
    for (int x : {50, 70, 90, 110}) put(x, y, 150, 110, 150);
  const int bright[4][2] = {{60, 120}, {100, 120}, {70, 130}, {90, 130}};
  for (const auto& b : bright) put(b[0], b[1], 245, 110, 155);
  std::vector<uint8_t> buf(160 * 160, 0);
  VmskdMask m{buf.data(), 160, 160, 160, 0, 0, 0, 0};
  const QVL_RECT rect{0, 0, 160, 160};
  const int32_t roll = 0;
  ASSERT_EQ(nce::vmskd::faceMaskFromFaceRect(nullptr, &img, &rect, &roll, &m), VMSKD_OK);
  EXPECT_EQ(buf[40 * 160 + 50], 255);
  EXPECT_EQ(buf[100 * 160 + 110], 255);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(buf[bright[k][1] * 160 + bright[k][0]], k < 3 ? 255 : 0) << "bright seed " << k;
  qfvideomskd_ImgRelease(nullptr, &img);
}

}  // namespace
