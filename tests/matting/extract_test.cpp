// Skin extractor: argument and format codes, the caller's mask check, crop rectangles, the
// blend, and still-mode mattes of synthetic faces and of the test photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "matting/qse_internal.h"
#include "matting/qse_state.h"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "matting_test_util.h"
#include "norvale/qse.h"
#include "common/sweep_random.h"

using namespace matting_test;

namespace {

struct Handle {
  QseHandle* h = nullptr;
  Handle() { EXPECT_EQ(QSE_Create(nullptr, &h), 0); }
  ~Handle() { QSE_Release(h); }
};

VmskdFaceList oneFace(QVL_RECT* r, int64_t* roll) { return VmskdFaceList{r, roll, nullptr, 1}; }

// The still and all-skin forms clear and write the caller's mask while they read the frame: a
// mask over the frame's luma or chroma is refused, and the frame left as it was.
TEST(SkinExtract, MaskOverTheFrameIsRefused) {
  const YuvPlanes face = syntheticFace(64, 48, 32, 24, 10, 12);
  QVL_RECT r{20, 10, 44, 40};
  int64_t roll = 0;
  const VmskdFaceList faces = oneFace(&r, &roll);
  struct Case {
    const char* name;
    bool nv, inChroma, allSkin;
  } cases[] = {
      {"still, YUYV luma", false, false, false},
      {"still, NV12 chroma", true, true, false},
      {"all-skin, YUYV luma", false, false, true},
      {"all-skin, NV12 luma", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h;
    Frame f = c.nv ? makeNv(face, false) : makeYuyv(face);
    const std::vector<uint8_t> luma = f.luma, chroma = f.chroma;
    // A 16 x 12 mask (pitch 16) from the frame's fourth row on.
    uint8_t* base = c.inChroma ? f.chroma.data() + 3 * f.img.pitch[1] : f.luma.data() + 3 * f.img.pitch[0];
    VmskdMask over{base, 16, 16, 12, 0, 0, 0, 0};
    const int32_t rc = c.allSkin ? QSE_Image_AllSkinExtract(h.h, &f.img, &over)
                                 : QSE_Image_SkinExtract(h.h, &f.img, &faces, &over);
    EXPECT_EQ(rc, VMSKD_ERR_VALUE);
    EXPECT_TRUE(f.luma == luma && f.chroma == chroma);
    Mask m(16, 12);
    EXPECT_EQ(c.allSkin ? QSE_Image_AllSkinExtract(h.h, &f.img, &m.m) : QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m),
              VMSKD_OK);
  }
}

TEST(SkinExtract, RefusesBadArgumentsWithTheirCodes) {
  Handle h;
  Frame f = makeYuyv(syntheticFace(64, 48, 32, 24, 10, 12));
  QVL_RECT r{20, 10, 44, 40};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask m(16, 12);
  VmskdFaceList noRects{nullptr, nullptr, nullptr, 1};
  VmskdFaceList none{&r, nullptr, nullptr, 0};
  std::vector<QVL_RECT> many(21, r);
  VmskdFaceList tooMany{many.data(), nullptr, nullptr, 21};
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, nullptr, &faces, &m.m), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &noRects, &m.m), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &none, &m.m), VMSKD_ERR_NO_FACE);
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &tooMany, &m.m), VMSKD_ERR_FACE_COUNT);
  for (uint64_t fmt : {uint64_t{VMSKD_FMT_YUV}, uint64_t{VMSKD_FMT_YUV420Planar}, uint64_t{VMSKD_FMT_YUV422LP},
                       uint64_t{VMSKD_FMT_YUV422Planar}, uint64_t{7}}) {
    VmskdImage bad = f.img;
    bad.format = fmt;
    EXPECT_EQ(QSE_Image_SkinExtract(h.h, &bad, &faces, &m.m), VMSKD_ERR_FORMAT) << fmt;
    EXPECT_EQ(QSE_Image_AllSkinExtract(h.h, &bad, &m.m), VMSKD_ERR_FORMAT) << fmt;
  }
  EXPECT_EQ(QSE_Image_AllSkinExtract(h.h, nullptr, &m.m), VMSKD_ERR_NULL);
  // An image without its first plane, or of no width or height, is a bad value with the
  // handle's own mask; a caller's mask that fits the image does not let a missing plane through.
  VmskdImage noPlane = f.img, narrow = f.img, flat = f.img;
  noPlane.plane[0] = nullptr, narrow.width = 0, flat.height = 0;
  for (const VmskdImage* bad : {&noPlane, &narrow, &flat}) {
    VmskdMask own{};
    EXPECT_EQ(QSE_Image_AllSkinExtract(h.h, bad, &own), VMSKD_ERR_VALUE) << bad->width << "x" << bad->height;
    EXPECT_EQ(QSE_Image_SkinExtract(h.h, bad, &faces, &own), VMSKD_ERR_VALUE) << bad->width << "x" << bad->height;
  }
  EXPECT_EQ(QSE_Image_AllSkinExtract(h.h, &noPlane, &m.m), VMSKD_ERR_VALUE);
  EXPECT_EQ(QSE_Image_SkinExtract(h.h, &noPlane, &faces, &m.m), VMSKD_ERR_VALUE);
}

// An image of no width or height does not fit a mask (the ratio is 0); sizes the mask check
// lets through, such as two negative ones of one ratio, are still refused as bad values.
TEST(SkinExtract, ChecksTheCallersMaskAgainstTheImage) {
  struct Case {
    int mw, mh, pitch;
    int32_t code;
    int iw = 1280, ih = 720;
  } cases[] = {{160, 90, 160, VMSKD_OK},
               {160, 90, 164, VMSKD_ERR_CALLER_MASK},
               {160, 80, 160, VMSKD_ERR_CALLER_MASK},
               {0, 90, 0, VMSKD_ERR_CALLER_MASK},
               {2560, 1440, 2560, VMSKD_ERR_CALLER_MASK},
               {16, 16, 16, VMSKD_ERR_CALLER_MASK, 0, 720},
               {16, 16, 16, VMSKD_ERR_CALLER_MASK, 1280, 0},
               {16, 16, 16, VMSKD_ERR_CALLER_MASK, 0, 0},
               {16, 9, 16, VMSKD_ERR_VALUE, -1280, -720}};
  YuvPlanes p = syntheticFace(1280, 720, 640, 360, 40, 50);
  Frame f = makeYuyv(p);
  QVL_RECT r{600, 310, 680, 410};
  int64_t roll = 0;
  const VmskdFaceList faces = oneFace(&r, &roll);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "image " << c.iw << "x" << c.ih << ", mask " << c.mw << "x" << c.mh
                                    << " pitch " << c.pitch);
    Handle h;
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(c.pitch, 1)) * std::max(c.mh, 1));
    VmskdMask m{buf.data(), c.pitch, c.mw, c.mh, 0, 0, 0, 0};
    VmskdImage img = f.img;
    img.width = c.iw, img.height = c.ih;
    EXPECT_EQ(QSE_Image_AllSkinExtract(h.h, &img, &m), c.code);
    EXPECT_EQ(QSE_Video_AllSkinExtract(h.h, &img, &m), c.code);
    if (c.code != VMSKD_OK) {
      EXPECT_EQ(QSE_Image_SkinExtract(h.h, &img, &faces, &m), c.code);
    }
  }
}

TEST(SkinExtract, CropRectangleGrowsByModeAndRoll) {
  using nce::vmskd::QSE_GetFaceCropRect;
  QVL_RECT out;
  const QVL_RECT r{100, 100, 200, 200};
  ASSERT_EQ(QSE_GetFaceCropRect(r, 0, 1000, 1000, 15, &out, 2, 0, 0), 0);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{75, 40, 225, 300}));
  QSE_GetFaceCropRect(r, 0, 1000, 1000, 20, &out, 1, 1.0f / 6, 1.0f / 6);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{84, 75, 216, 233}));
  // Mode 0 grows by 1/4 toward the neck and 1/8 elsewhere; any mode past 2 by 1/3 toward the
  // neck and the crown and 1/8 on the cheeks.
  QSE_GetFaceCropRect(r, 0, 1000, 1000, 15, &out, 0, 0, 0);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{88, 88, 212, 225}));
  for (const int64_t mode : {3, 7, -1}) {
    QSE_GetFaceCropRect(r, 0, 1000, 1000, 15, &out, mode, 0, 0);
    EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{88, 67, 212, 233})) << mode;
  }
  // Head towards the image's left (roll 90): the neck side is the right.
  QSE_GetFaceCropRect(r, 90, 1000, 1000, 15, &out, 2, 0, 0);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{40, 75, 300, 225}));
  QSE_GetFaceCropRect(r, 180, 1000, 1000, 15, &out, 2, 0, 0);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{75, 0, 225, 260}));
  QSE_GetFaceCropRect(r, 0, 210, 210, 15, &out, 2, 0, 0);
  EXPECT_EQ(out.right, 209);
  EXPECT_EQ(out.bottom, 209);
  // Oblique roll: the box grows along the face's own axis, L toward the neck, L/3 toward the crown.
  QSE_GetFaceCropRect(r, 30, 1000, 1000, 15, &out, 2, 0, 0);
  EXPECT_LT(out.left, 100);
  EXPECT_GT(out.bottom, 250);
  EXPECT_EQ(QSE_GetFaceCropRect(r, 0, 1000, 1000, 15, nullptr, 2, 0, 0), VMSKD_ERR_VALUE);
}

// Rolls far outside one turn: the crop is that of the same angle two turns on (a roll is held
// against the axes as given, so the reference lies past a full turn too), inside the image.
// 2e10 and 1e12 used to hang in the sine, and the ends of the 32- and 64-bit ranges overflowed.
TEST(SkinExtract, CropRectangleOfAHugeRollIsThatOfItsAngle) {
  using nce::vmskd::QSE_GetFaceCropRect;
  const QVL_RECT r{300, 300, 420, 440};
  struct Case {
    int64_t roll, sameAngle;
  } cases[] = {{1000000000000, 280 + 720},  {20000000000, 200 + 720}, {INT32_MAX, 127 + 720},
               {INT32_MIN, 232 + 720},      {INT64_MIN, 352 + 720},   {INT64_MAX, 7 + 720},
               {-1000000000000, 80 + 720}};
  for (const Case& c : cases)
    for (int mode : {1, 2}) {
      QVL_RECT got, want;
      ASSERT_EQ(QSE_GetFaceCropRect(r, c.roll, 1000, 1000, 15, &got, mode, 0.1f, 0.2f), 0) << c.roll;
      QSE_GetFaceCropRect(r, c.sameAngle, 1000, 1000, 15, &want, mode, 0.1f, 0.2f);
      EXPECT_EQ((std::vector<int>{got.left, got.top, got.right, got.bottom}),
                (std::vector<int>{want.left, want.top, want.right, want.bottom}))
          << c.roll << " mode " << mode;
      EXPECT_TRUE(got.left >= 0 && got.left <= r.left && got.right <= 999 && got.right >= r.right) << c.roll;
    }
  // A roll whole turns away from 90 or 270 has a cosine of all but 0 (without the rule of 90 and
  // 270 themselves): its huge growth stays a box around the face, clipped to the image.
  QVL_RECT out;
  for (int64_t roll : {int64_t{450}, int64_t{-90}, int64_t{630}, INT64_MIN + 98}) {
    QSE_GetFaceCropRect(r, roll, 1000, 1000, 15, &out, 2, 0, 0);
    EXPECT_TRUE(out.left >= 0 && out.top >= 0 && out.right <= 999 && out.bottom <= 999) << roll;
    EXPECT_TRUE(out.left <= r.left && out.right >= r.right) << roll;
  }
}

TEST(SkinExtract, BlendTakesThreeQuartersOfTheLowerValue) {
  uint8_t prev[4] = {200, 0, 7, 9};
  uint8_t cur[4] = {100, 255, 7, 0};
  VmskdMask m{cur, 4, 2, 1, 0, 0, 0, 0};
  nce::vmskd::QSE_BlendWithPrevMask(prev, &m);
  EXPECT_EQ(prev[0], 125);
  EXPECT_EQ(cur[0], 125);
  EXPECT_EQ(cur[1], 63);
  EXPECT_EQ(prev[1], 63);
  EXPECT_EQ(prev[2], 7);  // beyond the width: untouched
  EXPECT_EQ(prev[3], 9);
}

struct Overlap {
  double insideIoU = 0, farFromFace = 0;
};

// IoU of the mask (>= 128) with the ellipse at mask scale, and the share of mask pixels set
// farther than a quarter of the axes outside it.
Overlap ellipseOverlap(const Mask& m, double s, int cx, int cy, int ax, int ay) {
  long inter = 0, uni = 0, farSet = 0, farAll = 0;
  for (int y = 0; y < m.m.height; ++y)
    for (int x = 0; x < m.m.width; ++x) {
      const double dx = ((x + 0.5) * s - cx) / ax, dy = ((y + 0.5) * s - cy) / ay, d = dx * dx + dy * dy;
      const bool in = d <= 1.0, on = m.at(x, y) >= 128;
      inter += in && on, uni += in || on;
      if (d > 1.5625) farAll++, farSet += m.at(x, y) > 0;
    }
  return Overlap{uni ? double(inter) / uni : 0, farAll ? double(farSet) / farAll : 0};
}

TEST(SkinExtract, MattesALargeSyntheticFaceByGraphCut) {
  // Face wider than 1/16 of the frame: the graph-cut road.
  const int W = 320, H = 240, cx = 160, cy = 120, ax = 55, ay = 70;
  for (bool nv : {false, true}) {
    YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay);
    Frame f = nv ? makeNv(p, true) : makeYuyv(p);
    Handle h;
    QVL_RECT r{cx - 50, cy - 60, cx + 50, cy + 55};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    Mask m(W / 2, H / 2);
    ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0);
    const Overlap o = ellipseOverlap(m, 2.0, cx, cy, ax, ay);
    EXPECT_GT(o.insideIoU, 0.8) << (nv ? "NV21" : "YUYV");
    EXPECT_LT(o.farFromFace, 0.01);
  }
}

TEST(SkinExtract, MattesASmallSyntheticFaceByColourSeeds) {
  const int W = 640, H = 480, cx = 200, cy = 200, ax = 40, ay = 50;
  YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay);
  Frame f = makeYuyv(p);
  Handle h;
  QVL_RECT r{cx - 36, cy - 44, cx + 36, cy + 40};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask m(W / 4, H / 4);
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0);
  const Overlap o = ellipseOverlap(m, 4.0, cx, cy, ax, ay);
  EXPECT_GT(o.insideIoU, 0.6);
  EXPECT_LT(o.farFromFace, 0.01);
}

// A face whose chroma does not vary at all (a flat capture, or a grey one) keeps its initial
// region: a channel of no variance does not put every pixel of the region far from its mean.
TEST(SkinExtract, MattesAFaceOfFlatChromaByGraphCut) {
  const int W = 320, H = 240, cx = 150, cy = 120, ax = 50, ay = 62;
  YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay, 7);
  for (size_t i = 0; i < p.y.size(); ++i) {
    const bool in = p.y[i] > 110;
    p.u[i] = in ? 110 : 180, p.v[i] = in ? 155 : 100;
  }
  QVL_RECT r{cx - 45, cy - 54, cx + 45, cy + 58};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  for (bool nv : {false, true}) {
    const Frame f = nv ? makeNv(p, true) : makeYuyv(p);
    Mask m(W / 2, H / 2);
    Handle h;
    ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0) << nv;
    EXPECT_GE(m.at(cx / 2, cy / 2), 128) << nv;
    EXPECT_EQ(m.at(5, 5), 0) << nv;
    EXPECT_GT(std::count_if(m.buf.begin(), m.buf.end(), [](uint8_t v) { return v >= 128; }), 1800) << nv;
  }
}

// The skin-mask builder makes its mask W / s by H / s. When one side leaves the larger remainder
// (255 / 16 = 15, and 255 / 15 = 17 against 320 / 20 = 16) the two ratios differ, yet the mask
// is one of this frame at scale 16: it is taken and the face is matted into it.
TEST(SkinExtract, TakesAMaskAtOneScaleWhoseSidesDivideUnevenly) {
  const int W = 320, H = 255, cx = 160, cy = 128, ax = 55, ay = 70;
  for (bool nv : {false, true}) {
    SCOPED_TRACE(nv ? "NV21" : "YUYV");
    YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay);
    Frame f = nv ? makeNv(p, true) : makeYuyv(p);
    Handle h;
    QVL_RECT r{cx - 50, cy - 60, cx + 50, cy + 55};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    Mask m(W / 16, H / 16);
    ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0);
    EXPECT_GE(m.at(cx / 16, cy / 17), 128);
    EXPECT_EQ(m.at(0, 0), 0);
    EXPECT_EQ(m.at(W / 16 - 1, H / 16 - 1), 0);
  }
  // No whole scale gives both sides: still refused.
  Frame f = makeYuyv(syntheticFace(W, H, cx, cy, ax, ay));
  QVL_RECT r{cx - 50, cy - 60, cx + 50, cy + 55};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  for (const auto& [mw, mh] : {std::pair{20, 12}, std::pair{40, 15}}) {
    Handle h;
    Mask m(mw, mh);
    EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), VMSKD_ERR_CALLER_MASK) << mw << "x" << mh;
  }
}

// Two large faces side by side are matted each in its own crop, and the crop of the second
// reaches over the first one's cheek, where its own matte is 0. The mask of both is the
// larger of the two faces' masks everywhere: the second face does not cut a strip out of the
// first.
TEST(SkinExtract, GraphCutFacesCloseTogetherKeepEachOthersMatte) {
  const int W = 480, H = 240, cy = 120, cx[2] = {130, 235};
  YuvPlanes p = syntheticFace(W, H, cx[0], cy, 50, 65, 3);
  const YuvPlanes second = syntheticFace(W, H, cx[1], cy, 50, 65, 4);
  for (size_t i = 0; i < p.y.size(); ++i)
    if (second.y[i] > 120) p.y[i] = second.y[i], p.u[i] = second.u[i], p.v[i] = second.v[i];
  Frame f = makeYuyv(p);
  QVL_RECT r[2] = {{cx[0] - 45, cy - 55, cx[0] + 45, cy + 50}, {cx[1] - 45, cy - 55, cx[1] + 45, cy + 50}};
  int64_t roll[2] = {0, 0};
  Handle h;
  Mask both(W / 2, H / 2), first(W / 2, H / 2), next(W / 2, H / 2);
  VmskdFaceList two{r, roll, nullptr, 2}, only0{r, roll, nullptr, 1}, only1{r + 1, roll, nullptr, 1};
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &two, &both.m), 0);
  ASSERT_EQ(h.h->multiFace, 0);
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &only0, &first.m), 0);
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &only1, &next.m), 0);
  int64_t faceOne = 0, lowered = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      faceOne += first.at(x, y) >= 128;
      lowered += both.at(x, y) != std::max(first.at(x, y), next.at(x, y));
    }
  ASSERT_GT(faceOne, 2000);
  EXPECT_EQ(lowered, 0);
}

// A 1000 x 899 frame takes a 125 x 100 mask (both sides scale by 8), but its rows are 8.99
// frame rows each. A graph-cut face at the bottom is pasted by the heights: it ends at the
// mask's last row instead of past it, and the face's upper part lands on its own rows.
TEST(SkinExtract, GraphCutPasteStepsRowsByTheHeights) {
  const int W = 1000, H = 899, cx = 500, cy = 760, ax = 120, ay = 130;
  YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay);
  Frame f = makeYuyv(p);
  Handle h;
  QVL_RECT r{cx - 120, cy - 125, cx + 120, cy + 125};  // over 1/16 of the frame: graph cut
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  const int mw = 125, mh = 100, pitch = 128, spare = 16;
  std::vector<uint8_t> buf(static_cast<size_t>(pitch) * (mh + spare), 0xAB);
  VmskdMask m{buf.data(), pitch, mw, mh, 0, 0, 0, 0};
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m), 0);
  for (size_t i = static_cast<size_t>(pitch) * mh; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "past the mask at " << i;
  const float ky = float(H) / mh;
  // Rows of the face's upper part (frame rows 680 and 700) and a row above the face (600).
  EXPECT_GE(buf[static_cast<size_t>(int(680 / ky)) * pitch + cx / 8], 128);
  EXPECT_GE(buf[static_cast<size_t>(int(700 / ky)) * pitch + cx / 8], 128);
  EXPECT_EQ(buf[static_cast<size_t>(int(600 / ky)) * pitch + cx / 8], 0);
}

// The graph-cut zoom is max(1, min(s0 / 160, max(sqrt(cw ch / 80000), s0 / 200, W / maskW)))
// with cw x ch the crop's own size. A 200 x 200 face on the top edge of a 640 x 480 frame has its
// crop cut off at the top, 300 x 400: z = sqrt(1.5) = 1.22, below s0 / 160 = 1.25. The mask
// equals the steps done one by one: crop and zoom, the driver's matte, the bilinear paste.
TEST(SkinExtract, GraphCutZoomFollowsTheClippedCropSize) {
  const int W = 640, H = 480;
  Frame f = makeYuyv(syntheticFace(W, H, 320, 100, 95, 100));
  QVL_RECT r{220, 0, 420, 200};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask got(W, H);
  Handle h;
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &got.m), 0);

  QVL_RECT crop;
  ASSERT_EQ(nce::vmskd::QSE_GetFaceCropRect(r, 0, W, H, 15, &crop, 2, 0, 0), 0);
  ASSERT_EQ((std::vector<int>{crop.left, crop.top, crop.right, crop.bottom}), (std::vector<int>{170, 0, 470, 400}));
  const float a160 = static_cast<float>(200 / 160.0), a200 = static_cast<float>(200 / 200.0);
  const float z = std::max(1.0f, std::min(a160, std::max({nce::vmskd::FSQRT(300.0f * 400.0f / 80000.0f), a200, 1.0f})));
  ASSERT_LT(z, a160);
  VmskdImage zc{};
  ASSERT_EQ(nce::vmskd::QSE_CropAndZoom(nullptr, &f.img, &crop, &zc, z), 0);
  const int64_t zw = zc.width, zh = zc.height;
  nce::vmskd::PlanePtr plane(nullptr, zw, zh, 8, 1);
  ASSERT_TRUE(plane);
  auto edge = [](float v, int64_t size) {
    const int64_t t = static_cast<int64_t>(v);
    return static_cast<int32_t>(t >= size ? size - 1 : t < 1 ? 0 : t);
  };
  const VmskdFace face{{edge((r.left - crop.left) / z, zw), edge((r.top - crop.top) / z, zh),
                        edge((r.right - crop.left) / z, zw), edge((r.bottom - crop.top) / z, zh)},
                       0, 0, nullptr};
  ASSERT_EQ(qfvideomskd_Facematting_Img(nullptr, &zc, &face, plane.get(), 0), 0);
  std::vector<uint8_t> want(static_cast<size_t>(W) * H, 0);
  const int64_t cw = crop.right - crop.left, ch = crop.bottom - crop.top;
  const int64_t stepX = zw * 256 / cw, stepY = zh * 256 / ch;
  for (int64_t j = 0; j < ch; ++j)
    for (int64_t c = 0; c < cw; ++c) {
      const int64_t sy = j * stepY, iy = sy >> 8, fy = sy & 255, sx = c * stepX, ix = sx >> 8, fx = sx & 255;
      if (iy + 1 >= zh || ix + 1 >= zw) continue;
      auto P = [&](int64_t x, int64_t y) { return int64_t{plane->rows[y][x]}; };
      want[static_cast<size_t>(crop.top + j) * W + crop.left + c] = static_cast<uint8_t>(
          (P(ix, iy) * (256 - fx) * (256 - fy) + P(ix + 1, iy) * fx * (256 - fy) + P(ix, iy + 1) * (256 - fx) * fy +
           P(ix + 1, iy + 1) * fx * fy) >>
          16);
    }
  qfvideomskd_ImgRelease(nullptr, &zc);
  EXPECT_EQ(got.buf, want);
  EXPECT_GE(got.at(320, 100), 128);
}

// Face lists with huge rolls and no outlines, still and video: the call ends (it used to spin
// in the sine) and gives the mask of the same angle a few turns on.
TEST(SkinExtract, HugeRollsMatteLikeTheirAngle) {
  const int W = 320, H = 240, cx = 160, cy = 120;
  Frame f = makeYuyv(syntheticFace(W, H, cx, cy, 55, 70));
  QVL_RECT r{cx - 50, cy - 60, cx + 50, cy + 55};
  for (bool video : {false, true})
    for (int64_t roll : {int64_t{20000000000}, int64_t{1000000000000}}) {
      int64_t huge = roll, same = ((roll % 360) + 360) % 360 + 720;
      VmskdFaceList a = oneFace(&r, &huge), b = oneFace(&r, &same);
      Mask ma(W / 2, H / 2), mb(W / 2, H / 2);
      Handle ha, hb;
      auto run = [&](QseHandle* h, VmskdFaceList* fl, Mask* m) {
        return video ? QSE_Video_SkinExtract(h, &f.img, fl, &m->m) : QSE_Image_SkinExtract(h, &f.img, fl, &m->m);
      };
      const int32_t rb = run(hb.h, &b, &mb);
      ASSERT_EQ(rb, 0) << same;
      ASSERT_GT(mb.at(cx / 2, cy / 2), 128) << same;
      EXPECT_EQ(run(ha.h, &a, &ma), rb) << roll << (video ? " video" : " still");
      EXPECT_EQ(ma.buf, mb.buf) << roll << (video ? " video" : " still");
    }
}

// An empty colour-seed crop (a face past the right edge, a face of no width, any frame one
// pixel wide) is a face too small for the seed grid, and ends the call with that code rather
// than a memory failure.
TEST(SkinExtract, AnEmptyColourSeedCropIsAFaceTooSmall) {
  YuvPlanes p;
  p.w = 320, p.h = 240;
  p.y.assign(320 * 240, 150), p.u.assign(320 * 240, 110), p.v.assign(320 * 240, 155);
  Frame f = makeYuyv(p);
  QVL_RECT beyond[3] = {{20, 20, 100, 100}, {150, 20, 230, 100}, {400, 50, 450, 100}};
  QVL_RECT thin[3] = {{20, 20, 100, 100}, {150, 20, 230, 100}, {200, 50, 200, 100}};
  int64_t rolls[3] = {0, 0, 0};
  for (QVL_RECT* rects : {beyond, thin})
    for (bool video : {false, true}) {
      Handle h;
      VmskdFaceList faces{rects, rolls, nullptr, 3};
      Mask m(160, 120);
      const int32_t rc = video ? QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m)
                               : QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m);
      EXPECT_EQ(rc, VMSKD_ERR_FACE_SMALL) << rects[2].left << (video ? " video" : " still");
    }
  // A frame one pixel wide sends its face to the colour seeds (the face is a sliver of the
  // frame) and the crop there has no width.
  for (uint64_t fmt : {uint64_t{VMSKD_FMT_BGR}, uint64_t{VMSKD_FMT_YUYV}}) {
    const int W = 1, H = 40000;
    std::vector<uint8_t> buf(static_cast<size_t>(4) * H, 128);
    VmskdImage img{};
    img.format = fmt, img.width = W, img.height = H, img.plane[0] = buf.data(), img.pitch[0] = 4;
    QVL_RECT r{0, 0, 1, 100};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    Handle h;
    VmskdMask own{};
    EXPECT_EQ(QSE_Image_SkinExtract(h.h, &img, &faces, &own), VMSKD_ERR_FACE_SMALL) << fmt;
    Mask m(1, H);
    EXPECT_EQ(QSE_Image_SkinExtract(h.h, &img, &faces, &m.m), VMSKD_ERR_FACE_SMALL) << fmt;
  }
}

// The colour-seed face mask refuses each missing argument, the handle included, and an image
// whose size is not the mask's, with -4003 before it touches anything.
TEST(SkinExtract, ColourSeedFaceMaskRefusesMissingArguments) {
  using nce::vmskd::QSE_FaceMaskByColour;
  Handle h;
  VmskdImage yuv{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuv, VMSKD_FMT_YUV, 40, 30), 0);
  Mask m(40, 30), other(40, 20);
  const QVL_RECT r{10, 5, 30, 25};
  EXPECT_EQ(QSE_FaceMaskByColour(nullptr, r, 0, 0, &yuv, &m.m), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_FaceMaskByColour(h.h, r, 0, 0, nullptr, &m.m), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_FaceMaskByColour(h.h, r, 0, 0, &yuv, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_FaceMaskByColour(h.h, r, 0, 0, &yuv, &other.m), VMSKD_ERR_NULL);
  EXPECT_EQ(m.at(20, 15), 0xAB);
  qfvideomskd_ImgRelease(nullptr, &yuv);
}

// The worker entry reads a face list without rolls as upright faces, as every other reader of
// face lists does, and mattes them like rolls of 0.
TEST(SkinExtract, WorkerEntryReadsMissingRollsAsUpright) {
  Frame f = makeYuyv(syntheticFace(160, 120, 80, 60, 30, 40, 7));
  QVL_RECT r{52, 22, 108, 100};
  int64_t zero = 0;
  std::vector<uint8_t> got[2];
  for (int k = 0; k < 2; ++k) {
    Handle h;
    VmskdFaceList faces{&r, k == 0 ? &zero : nullptr, nullptr, 1};
    VmskdMask fm{};
    ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &fm, 80, 60), 0);
    int64_t w[8] = {0, reinterpret_cast<int64_t>(h.h), reinterpret_cast<int64_t>(&faces), reinterpret_cast<int64_t>(&fm),
                    reinterpret_cast<int64_t>(&f.img), 0, 0, 12345};
    nce::vmskd::_DealFace_Thread(w);
    EXPECT_EQ(w[7], 0) << k;
    got[k].assign(fm.data, fm.data + int64_t{fm.pitch} * fm.height);
    qfvideomskd_MskRelease(nullptr, &fm);
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_GT(got[0][30 * 80 + 40], 128);
}

// A host frame whose rows are padded past their bytes (every plane's pitch 12 wider, the
// padding filled with other values) gives the same mask as the tight frame, on both roads,
// in both forms and in the packed and the semi-planar layout.
TEST(SkinExtract, PaddedRowsGiveTheSameMaskAsTightOnes) {
  auto padded = [](const Frame& f, int extra) {
    Frame g = f;
    auto copyRows = [extra](const std::vector<uint8_t>& src, int pitch, int rows, uint8_t fill) {
      std::vector<uint8_t> dst(static_cast<size_t>(pitch + extra) * rows, fill);
      for (int y = 0; y < rows; ++y)
        std::memcpy(&dst[static_cast<size_t>(y) * (pitch + extra)], &src[static_cast<size_t>(y) * pitch], pitch);
      return dst;
    };
    g.luma = copyRows(f.luma, f.img.pitch[0], f.img.height, 0x5A);
    g.img.plane[0] = g.luma.data(), g.img.pitch[0] = f.img.pitch[0] + extra;
    if (!f.chroma.empty()) {
      g.chroma = copyRows(f.chroma, f.img.pitch[1], f.img.height / 2, 0xA5);
      g.img.plane[1] = g.chroma.data(), g.img.pitch[1] = f.img.pitch[1] + extra;
    }
    return g;
  };
  const int W = 322, H = 242, cx = 160, cy = 120;
  for (int ax : {55, 12})  // graph cut, colour seeds
    for (bool nv : {false, true})
      for (bool video : {false, true}) {
        const int ay = ax * 5 / 4;
        const YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay, 3);
        const Frame tight = nv ? makeNv(p, true) : makeYuyv(p);
        const Frame wide = padded(tight, 12);
        QVL_RECT r{cx - ax + 5, cy - ay + 8, cx + ax - 5, cy + ay - 4};
        int64_t roll = 0;
        VmskdFaceList faces = oneFace(&r, &roll);
        Mask a(W / 2, H / 2), b(W / 2, H / 2);
        Handle ha, hb;
        for (int frame = 0; frame < (video ? 2 : 1); ++frame) {
          auto run = video ? QSE_Video_SkinExtract : QSE_Image_SkinExtract;
          ASSERT_EQ(run(ha.h, &tight.img, &faces, &a.m), 0);
          ASSERT_EQ(run(hb.h, &wide.img, &faces, &b.m), 0);
        }
        EXPECT_GT(std::count_if(a.buf.begin(), a.buf.end(), [](uint8_t v) { return v >= 128; }), ax * ax / 2)
            << ax << " " << nv << " " << video;
        EXPECT_EQ(a.buf, b.buf) << ax << " " << nv << " " << video;
      }
}

TEST(SkinExtract, Nv12AndNv21GiveTheSameMaskAndRunsRepeat) {
  YuvPlanes p = syntheticFace(320, 240, 150, 120, 50, 65);
  Frame a = makeNv(p, false), b = makeNv(p, true);
  QVL_RECT r{105, 62, 195, 172};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask ma(160, 120), mb(160, 120), mc(160, 120);
  Handle h;
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &a.img, &faces, &ma.m), 0);
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &b.img, &faces, &mb.m), 0);
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &b.img, &faces, &mc.m), 0);
  EXPECT_EQ(ma.buf, mb.buf);
  EXPECT_EQ(mb.buf, mc.buf);
}

TEST(SkinExtract, SizesItsOwnMaskFromTheWidestFace) {
  YuvPlanes p = syntheticFace(320, 240, 160, 120, 55, 70);
  Frame f = makeYuyv(p);
  QVL_RECT r{104, 52, 244, 184};  // 140 wide -> f = 2
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  VmskdMask m{};
  Handle h;
  ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m), 0);
  EXPECT_EQ(m.width, 160);
  EXPECT_EQ(m.height, 120);
  EXPECT_EQ(m.pitch, 160);
  ASSERT_NE(m.data, nullptr);
  // Faces far wider than the image, up to the whole 32-bit range (whose width used to overflow):
  // the own mask keeps at least one sample.
  for (QVL_RECT wide : {QVL_RECT{-20000, 52, 30000, 184}, QVL_RECT{INT32_MIN + 5, 0, INT32_MAX - 5, 32}}) {
    VmskdFaceList far = oneFace(&wide, &roll);
    VmskdMask w{};
    const int32_t rc = QSE_Image_SkinExtract(h.h, &f.img, &far, &w);
    if (rc == 0) {
      EXPECT_GE(w.width, 1);
      EXPECT_GE(w.height, 1);
      EXPECT_NE(w.data, nullptr);
    }
  }
}

// Hand-measured faces of the test photos (image pixels): eyes, mouth centre and a face box.
struct PhotoFace {
  const char* file;
  int crop[4];  // x, y, w, h of the frame handed in (the whole photo, or a part of it)
  QVL_POINT leftEye, rightEye, mouth;
  QVL_RECT box;
};

struct PhotoScore {
  double skinCovered, outsideSet;
};

// Skin between the eyes and the mouth (away from eyes and lips) that the mask covers, and the
// share of the area beyond the face box (grown by 15 %) that the mask marks.
PhotoScore scorePhoto(const Mask& m, double s, const PhotoFace& pf, int ox, int oy) {
  long skin = 0, skinOn = 0, out = 0, outOn = 0;
  const double eyeY = (pf.leftEye.y + pf.rightEye.y) / 2.0, drop = pf.mouth.y - eyeY;
  const double eyeD = pf.rightEye.x - pf.leftEye.x;
  const QVL_RECT& b = pf.box;
  const double gx = 0.15 * (b.right - b.left), gy = 0.15 * (b.bottom - b.top);
  for (int y = 0; y < m.m.height; ++y)
    for (int x = 0; x < m.m.width; ++x) {
      const double px = (x + 0.5) * s + ox, py = (y + 0.5) * s + oy;
      const bool on = m.at(x, y) >= 128;
      const bool nearEye = std::hypot(px - pf.leftEye.x, py - pf.leftEye.y) < eyeD / 3 ||
                           std::hypot(px - pf.rightEye.x, py - pf.rightEye.y) < eyeD / 3;
      if (py > eyeY + 0.28 * drop && py < pf.mouth.y - 0.28 * drop && px > pf.leftEye.x && px < pf.rightEye.x && !nearEye)
        ++skin, skinOn += on;
      if (px < b.left - gx || px > b.right + gx || py < b.top - gy || py > b.bottom + gy) ++out, outOn += on;
    }
  return PhotoScore{skin ? double(skinOn) / skin : 0, out ? double(outOn) / out : 0};
}

class PhotoMatte : public ::testing::TestWithParam<PhotoFace> {};

TEST_P(PhotoMatte, CoversTheFaceSkinAndLeavesTheBackground) {
  const PhotoFace& pf = GetParam();
  nce::imageio::RgbImage rgb;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + pf.file, &rgb, &err)) << err;
  nce::imageio::RgbImage part;
  part.width = pf.crop[2], part.height = pf.crop[3];
  part.rgb.resize(static_cast<size_t>(part.width) * part.height * 3);
  for (int y = 0; y < part.height; ++y)
    std::memcpy(&part.rgb[static_cast<size_t>(y) * part.width * 3], rgb.pixel(pf.crop[0], pf.crop[1] + y),
                static_cast<size_t>(part.width) * 3);
  YuvPlanes p = fromRgb(part);
  const int ox = pf.crop[0], oy = pf.crop[1];
  QVL_RECT r{pf.box.left - ox, pf.box.top - oy, pf.box.right - ox, pf.box.bottom - oy};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  // The skin-mask builder's scale: halve until the mask holds at most 32768 pixels.
  int s = 2;
  while ((p.w / s) * (p.h / s) >= 32769) s *= 2;
  for (bool nv : {false, true}) {
    Frame f = nv ? makeNv(p, true) : makeYuyv(p);
    Handle h;
    Mask m(p.w / s, p.h / s);
    ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0);
    const PhotoScore sc = scorePhoto(m, s, pf, ox, oy);
    std::printf("[ photo    ] %s (%s, %dx%d, mask 1/%d, %s): skin covered %.3f, beyond face box %.4f\n", pf.file,
                nv ? "NV21" : "YUYV", p.w, p.h, s,
                int64_t{p.w} * p.h > 16 * int64_t{r.right - r.left} * (r.bottom - r.top) ? "colour seeds" : "graph cut",
                sc.skinCovered, sc.outsideSet);
    EXPECT_GT(sc.skinCovered, 0.85);
    EXPECT_LT(sc.outsideSet, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TestPhotos, PhotoMatte,
    ::testing::Values(PhotoFace{"grace_hopper.jpg", {0, 0, 512, 600}, {220, 188}, {305, 185}, {265, 275}, {170, 140, 355, 340}},
                      PhotoFace{"astronaut.png", {0, 0, 512, 512}, {205, 102}, {247, 103}, {225, 146}, {180, 80, 270, 180}},
                      PhotoFace{"astronaut.png", {65, 0, 320, 320}, {205, 102}, {247, 103}, {225, 146}, {180, 80, 270, 180}}));

}  // namespace

namespace {

// A face that drifts a little between frames: the track carries over, the mask follows it.
TEST(VideoSkinExtract, TracksAFaceAcrossFrames) {
  Handle h;
  const int W = 320, H = 240;
  Mask m(W / 2, H / 2);
  for (int frame = 0; frame < 4; ++frame) {
    const int cx = 150 + 3 * frame, cy = 120, ax = 50, ay = 65;
    YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay, 10 + frame);
    Frame f = makeYuyv(p);
    QVL_RECT r{cx - 45, cy - 55, cx + 45, cy + 50};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m), 0) << frame;
    const Overlap o = ellipseOverlap(m, 2.0, cx, cy, ax, ay);
    EXPECT_GT(o.insideIoU, 0.6) << frame;
    EXPECT_LT(o.farFromFace, 0.02) << frame;
  }
}

// A stream that changes layout between frames: a track's colour counts of the other layout
// cannot steer the crop (every YUYV frame after two BGR frames used to fail with -4002), so the
// face is matted afresh and its counts restart in the new layout.
TEST(VideoSkinExtract, AStreamThatChangesLayoutKeepsMattingTheFace) {
  Handle h;
  const int W = 320, H = 240, cx = 150, cy = 120, ax = 50, ay = 65;
  Frame f = makeYuyv(syntheticFace(W, H, cx, cy, ax, ay, 3));
  VmskdImage bgr{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &bgr, VMSKD_FMT_BGR, W, H), 0);
  ASSERT_EQ(qfvideomskd_ImgTrans(&f.img, &bgr), 0);
  QVL_RECT r{cx - 45, cy - 55, cx + 45, cy + 50};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask m(W / 2, H / 2);
  const VmskdImage* stream[] = {&bgr, &bgr, &f.img, &f.img, &bgr, &f.img};
  for (size_t k = 0; k < std::size(stream); ++k) {
    ASSERT_EQ(QSE_Video_SkinExtract(h.h, stream[k], &faces, &m.m), 0) << k;
    EXPECT_EQ(h.h->bins[0], stream[k] == &bgr ? 16 : 32) << k;
    EXPECT_GT(ellipseOverlap(m, 2.0, cx, cy, ax, ay).insideIoU, 0.5) << k;
  }
  qfvideomskd_ImgRelease(nullptr, &bgr);
}

// One synthetic face in a 320 x 240 YUYV frame, already tracked by a first call.
struct TrackedFace {
  static constexpr int W = 320, H = 240, cx = 150, cy = 120;
  Handle h;
  Mask m{W / 2, H / 2};
  Frame f = makeYuyv(syntheticFace(W, H, cx, cy, 50, 65, 3));
  QVL_RECT r{cx - 45, cy - 55, cx + 45, cy + 50};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  TrackedFace() { EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m), 0); }
  TrackedFace(const TrackedFace&) = delete;
  TrackedFace& operator=(const TrackedFace&) = delete;
};

// Releasing a track slot frees what it held and clears it; a null handle or a slot past the
// tracks is refused with its code and touches nothing.
TEST(VideoSkinExtract, ReleasingATrackClearsItsSlot) {
  using nce::vmskd::QSE_ReleaseTrack;
  TrackedFace t;
  QseHandle* const h = t.h.h;
  ASSERT_EQ(h->valid[0], 1);
  ASSERT_NE(h->fgCounts[0], nullptr);
  EXPECT_EQ(QSE_ReleaseTrack(nullptr, 0), VMSKD_ERR_NULL);
  EXPECT_EQ(QSE_ReleaseTrack(h, -1), VMSKD_ERR_FACE_COUNT);
  EXPECT_EQ(QSE_ReleaseTrack(h, QSE_MAX_TRACKS), VMSKD_ERR_FACE_COUNT);
  EXPECT_EQ(h->valid[0], 1);
  EXPECT_EQ(QSE_ReleaseTrack(h, 0), 0);
  EXPECT_EQ(h->valid[0], 0);
  EXPECT_EQ(h->fgCounts[0], nullptr);
  EXPECT_EQ(h->bgCounts[0], nullptr);
  EXPECT_EQ(h->held[0].data, nullptr);
  EXPECT_FALSE(h->hasPrevRect[0]);
  EXPECT_EQ(h->fgTotal[0] | h->bgTotal[0], 0);
  EXPECT_EQ(QSE_ReleaseTrack(h, 0), 0);  // an empty slot releases again
}

// A frame without faces ends every track (its next face starts afresh); a list without its
// rectangle array is refused before anything is touched.
TEST(VideoSkinExtract, AFrameWithoutFacesEndsEveryTrack) {
  TrackedFace t;
  QseHandle* const h = t.h.h;
  ASSERT_EQ(h->valid[0], 1);
  ASSERT_NE(h->prevMerged.data, nullptr);
  VmskdFaceList noRects{nullptr, &t.roll, nullptr, 0};
  EXPECT_EQ(QSE_Video_SkinExtract(h, &t.f.img, &noRects, &t.m.m), VMSKD_ERR_NULL);
  EXPECT_EQ(h->valid[0], 1);
  EXPECT_NE(h->held[0].data, nullptr);
  VmskdFaceList none{&t.r, &t.roll, nullptr, 0};
  EXPECT_EQ(QSE_Video_SkinExtract(h, &t.f.img, &none, &t.m.m), VMSKD_ERR_NO_FACE);
  EXPECT_EQ(h->valid[0], 0);
  EXPECT_EQ(h->anyValid, 0);
  EXPECT_EQ(h->fgCounts[0], nullptr);
  EXPECT_EQ(h->held[0].data, nullptr);
  EXPECT_FALSE(h->hasPrevRect[0]);
  EXPECT_EQ(h->prevMerged.data, nullptr);
  EXPECT_EQ(h->prevOutput.data, nullptr);
}

// A tracked face that slides out of the frame until only a sliver too small to matte is left
// has no valid mask: its slot is released rather than carried on with the earlier frame's
// counts and a rectangle of the sliver, and when the face comes back it is matted afresh.
TEST(VideoSkinExtract, AFaceTooSmallToMatteEndsItsTrack) {
  Handle h;
  const int W = 320, H = 240, cy = 120;
  Mask m(W / 2, H / 2);
  auto run = [&](int cx, int left, unsigned seed) {
    Frame f = makeYuyv(syntheticFace(W, H, cx, cy, 50, 65, seed));
    QVL_RECT r{left, cy - 55, cx + 45, cy + 50};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    return QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m);
  };
  ASSERT_EQ(run(300, 255, 3), 0);  // at the right edge, clipped there but valid
  ASSERT_EQ(h.h->valid[0], 1);
  ASSERT_NE(h.h->fgCounts[0], nullptr);
  ASSERT_EQ(run(370, 314, 4), 0);  // six pixels of it left in the frame: two work pixels
  EXPECT_EQ(h.h->valid[0], 0);
  EXPECT_EQ(h.h->fgCounts[0], nullptr);
  EXPECT_FALSE(h.h->hasPrevRect[0]);
  ASSERT_EQ(run(300, 255, 5), 0);
  EXPECT_EQ(h.h->valid[0], 1);
  EXPECT_NE(h.h->fgCounts[0], nullptr);
}

// A later frame on a mask of the same size is blended with the previous frame's output, and the
// blend is kept for the next. With the previous output cleared the blend is a quarter of the
// frame's own mask.
TEST(VideoSkinExtract, ALaterFrameIsBlendedWithThePreviousOutput) {
  TrackedFace t;
  QseHandle* const h = t.h.h;
  const VmskdMask& prev = h->prevOutput;
  ASSERT_NE(prev.data, nullptr);
  for (int32_t y = 0; y < prev.height; ++y) std::memset(prev.data + int64_t{y} * prev.pitch, 0, prev.width);
  ASSERT_EQ(QSE_Video_SkinExtract(h, &t.f.img, &t.faces, &t.m.m), 0);
  ASSERT_NE(prev.data, nullptr);
  int top = 0;
  long differ = 0;
  for (int y = 0; y < t.m.m.height; ++y)
    for (int x = 0; x < t.m.m.width; ++x) {
      top = std::max<int>(top, t.m.at(x, y));
      differ += prev.data[int64_t{y} * prev.pitch + x] != t.m.at(x, y);
    }
  EXPECT_GT(top, 0);
  EXPECT_LE(top, 63);
  EXPECT_EQ(differ, 0);
}

// Frames whose face is never valid reset the tracks after matting, the previous output with
// them, and store the frame's output again: each next frame is blended with the one before.
TEST(VideoSkinExtract, FramesWithoutAValidFaceStillStoreTheirOutput) {
  Handle h;
  const int W = 320, H = 240;
  Frame f = makeYuyv(syntheticFace(W, H, 250, 120, 40, 50, 6));
  QVL_RECT r{20, 60, 110, 170};  // background only
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask m(W / 2, H / 2);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m), 0) << frame;
    ASSERT_EQ(h.h->anyValid, 0) << frame;
    EXPECT_NE(h.h->prevOutput.data, nullptr) << frame;
  }
}

// A caller that changes its mask size between frames: the held masks of the old size are
// dropped and the new size is followed from the next frame on.
TEST(VideoSkinExtract, AMaskOfAnotherSizeReplacesTheHeldMasks) {
  Handle h;
  const int W = 320, H = 240, cx = 150, cy = 120, ax = 50, ay = 65;
  YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay, 4);
  Frame f = makeYuyv(p);
  QVL_RECT r{cx - 45, cy - 55, cx + 45, cy + 50};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  for (int s : {2, 4, 4, 2}) {
    Mask m(W / s, H / s);
    ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m), 0) << s;
    ASSERT_EQ(h.h->held[0].width, W / s);
    const Overlap o = ellipseOverlap(m, s, cx, cy, ax, ay);
    EXPECT_GT(o.insideIoU, 0.6) << s;
    EXPECT_LT(o.farFromFace, 0.02) << s;
  }
  // Two faces and no caller's buffer: the handle sizes its own mask from the widest face
  // (90 / 70 of the frame's pixels per mask pixel) and marks the face in it.
  Handle own;
  QVL_RECT two[2] = {r, {cx - 40, cy - 45, cx + 40, cy + 45}};
  VmskdFaceList pair{two, nullptr, nullptr, 2};
  VmskdMask m{};
  ASSERT_EQ(QSE_Video_SkinExtract(own.h, &f.img, &pair, &m), 0);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.width, static_cast<int>(W / (90.0f / 70.0f)));
  EXPECT_EQ(m.height, static_cast<int>(H / (90.0f / 70.0f)));
  const int mx = cx * m.width / W, my = cy * m.height / H;
  EXPECT_GT(m.data[my * m.pitch + mx], 128);
  EXPECT_EQ(m.data[2 * m.pitch + 2], 0);
  // The same record on the next frames holds the handle's own buffer: its size follows each
  // frame's widest face rather than staying the first frame's.
  for (int half : {90, 45, 100}) {
    QVL_RECT wide[2] = {{cx - half, cy - 55, cx + half, cy + 50}, two[1]};
    VmskdFaceList next{wide, nullptr, nullptr, 2};
    ASSERT_EQ(QSE_Video_SkinExtract(own.h, &f.img, &next, &m), 0) << half;
    const float per = std::max(1.0f, 2 * half / 70.0f);
    EXPECT_EQ(m.width, static_cast<int>(W / per)) << half;
    EXPECT_EQ(m.height, static_cast<int>(H / per)) << half;
  }
}

// The previous output is blended only into a mask of its own width, height and pitch. A mask
// that keeps one of them (the width, or the height and the 4-byte pitch) is still another
// shape: the old output is dropped, and the next frame of the new shape starts one afresh.
TEST(VideoSkinExtract, APreviousOutputOfAnotherShapeIsDroppedNotBlended) {
  struct Case {
    int w, h;
  } cases[] = {{160, 100}, {158, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    TrackedFace t;  // 160 x 120, pitch 160
    QseHandle* const h = t.h.h;
    ASSERT_NE(h->prevOutput.data, nullptr);
    Mask m(c.w, c.h);
    ASSERT_EQ(QSE_Video_SkinExtract(h, &t.f.img, &t.faces, &m.m), 0);
    EXPECT_EQ(h->prevOutput.data, nullptr);
    ASSERT_EQ(QSE_Video_SkinExtract(h, &t.f.img, &t.faces, &m.m), 0);
    const VmskdMask& prev = h->prevOutput;
    ASSERT_NE(prev.data, nullptr);
    EXPECT_EQ(prev.width, c.w);
    EXPECT_EQ(prev.height, c.h);
  }
}

// One face on a frame a single pixel across: the work size search divides that side to 0,
// which is a zero working size (it used to divide by it).
TEST(VideoSkinExtract, AFrameOnePixelAcrossHasAZeroWorkSize) {
  struct Case {
    uint64_t fmt;
    int w, h;
  } cases[] = {{VMSKD_FMT_BGR, 1, 32769}, {VMSKD_FMT_BGR, 32769, 1}, {VMSKD_FMT_YUYV, 1, 32769},
               {VMSKD_FMT_YUYV, 32770, 1}, {VMSKD_FMT_BGR, 1, 100000}};
  for (const Case& c : cases) {
    std::vector<uint8_t> buf(static_cast<size_t>(4) * c.w * c.h, 128);
    VmskdImage img{};
    img.format = c.fmt, img.width = c.w, img.height = c.h, img.plane[0] = buf.data(), img.pitch[0] = 4 * c.w;
    QVL_RECT r{0, 0, std::min(c.w, 100), std::min(c.h, 100)};
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    Handle h;
    VmskdMask own{};
    EXPECT_EQ(QSE_Video_SkinExtract(h.h, &img, &faces, &own), VMSKD_ERR_ZERO_SCALE) << c.w << "x" << c.h;
  }
}

TEST(VideoSkinExtract, CountsAndFormatsGiveTheirCodes) {
  Handle h;
  YuvPlanes p = syntheticFace(160, 120, 80, 60, 30, 40);
  Frame f = makeYuyv(p);
  QVL_RECT r{50, 20, 110, 100};
  std::vector<QVL_RECT> many(21, r);
  VmskdFaceList tooMany{many.data(), nullptr, nullptr, 21}, none{&r, nullptr, nullptr, 0}, noRects{nullptr, nullptr, nullptr, 1};
  Mask m(80, 60);
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &tooMany, &m.m), VMSKD_ERR_FACE_COUNT);
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &none, &m.m), VMSKD_ERR_NO_FACE);
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &noRects, &m.m), VMSKD_ERR_NULL);
  VmskdImage yuv = f.img;
  yuv.format = VMSKD_FMT_YUV;
  VmskdFaceList one{&r, nullptr, nullptr, 1};
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &yuv, &one, &m.m), VMSKD_ERR_FORMAT);
  // Two faces take the colour-seed road at mask size; a "face" on bare background has no seed.
  QVL_RECT two[2] = {r, {0, 0, 30, 30}};
  VmskdFaceList pair{two, nullptr, nullptr, 2};
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &pair, &m.m), VMSKD_ERR_NO_SEED);
  two[1] = QVL_RECT{60, 30, 100, 90};
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &pair, &m.m), 0);
  // A later call with a pitch that does not fit is refused rather than overrun.
  Mask narrow(80, 60);
  narrow.m.pitch = 64;
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &one, &narrow.m), VMSKD_ERR_CALLER_MASK);
}

// Several faces are worked at the caller's mask size, down to a mask one pixel wide or high:
// there they are too small to seed (-4012), not refused as a mask that does not fit.
TEST(VideoSkinExtract, SeveralFacesOnAMaskOnePixelWideAreTooSmall) {
  for (const bool wide : {false, true}) {
    const int w = wide ? 16 : 8, h2 = wide ? 8 : 16;
    Handle h;
    Frame f = makeYuyv(syntheticFace(w, h2, w / 2, h2 / 2, w / 2, h2 / 2, 7));
    QVL_RECT two[2] = {{0, 0, w, h2}, {0, 0, w / 2, h2 / 2}};
    VmskdFaceList pair{two, nullptr, nullptr, 2};
    Mask m(wide ? 2 : 1, wide ? 1 : 2);
    EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &pair, &m.m), VMSKD_ERR_FACE_SMALL) << w << "x" << h2;
  }
}

// The hold-or-replace window of one face is the face rectangle in its face mask's scale (the image's
// width over the mask's, on both axes). On a mask whose sides divide the image unevenly a
// window scaled by the heights missed the new face mask, so an empty held mask was kept.
TEST(VideoSkinExtract, HoldWindowUsesTheFaceMasksScale) {
  const int W = 320, H = 240;
  Frame f = makeYuyv(syntheticFace(W, H, 160, 190, 40, 30, 6));
  QVL_RECT r{120, 160, 200, 220};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Handle h;
  h.h->initialised = 1, h.h->callerMask = 1;  // a later frame: the mask's scale is not checked
  Mask m(80, 120);                             // 4 across, 2 down
  // A track of this face (work rectangle (60, 80, 100, 110) in the stored mask scale) whose held
  // mask is empty.
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &h.h->prevMerged, 80, 120), 0);
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &h.h->held[0], 80, 120), 0);
  h.h->hasPrevRect[0] = true;
  h.h->prevRect[0] = QVL_RECT{30, 80, 50, 110};
  ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m), 0);
  EXPECT_GT(m.at(40, 47), 128);
}

// The caller's mask is held to the image's scale on the first call that brings one: a later
// record of another size is taken as given (the face is still marked in it), while one the
// extractor could not write within is still refused.
TEST(VideoSkinExtract, ChecksTheCallersMaskScaleOnTheFirstCallOnly) {
  const int W = 320, H = 240, cx = 150, cy = 120, ax = 50, ay = 65;
  Frame f = makeYuyv(syntheticFace(W, H, cx, cy, ax, ay, 5));
  QVL_RECT r{cx - 45, cy - 55, cx + 45, cy + 50};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  Mask uneven(160, 80);  // 320 / 160 = 2 across, 240 / 80 = 3 down
  {
    Handle h;
    EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &uneven.m), VMSKD_ERR_CALLER_MASK);
  }
  Handle h;
  VmskdMask own{};
  ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &own), 0);
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &uneven.m), VMSKD_ERR_CALLER_MASK);
  Mask first(160, 120);
  ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &first.m), 0);
  ASSERT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &uneven.m), 0);
  EXPECT_GT(uneven.at(cx / 2, cy / 3), 128);
  EXPECT_EQ(uneven.at(2, 2), 0);
  Mask empty(160, 80);
  empty.m.width = 0;
  EXPECT_EQ(QSE_Video_SkinExtract(h.h, &f.img, &faces, &empty.m), VMSKD_ERR_CALLER_MASK);
  // Several faces work at the mask's own size, which can be no wider or taller than the image.
  QVL_RECT two[2] = {{cx - 45, cy - 55, cx, cy + 50}, {cx, cy - 55, cx + 45, cy + 50}};
  int64_t rolls[2] = {0, 0};
  VmskdFaceList pair{two, rolls, nullptr, 2};
  Handle hp;
  Mask firstPair(160, 120), wide(400, 120), tall(160, 300);
  ASSERT_EQ(QSE_Video_SkinExtract(hp.h, &f.img, &pair, &firstPair.m), 0);
  EXPECT_EQ(QSE_Video_SkinExtract(hp.h, &f.img, &pair, &wide.m), VMSKD_ERR_CALLER_MASK);
  EXPECT_EQ(QSE_Video_SkinExtract(hp.h, &f.img, &pair, &tall.m), VMSKD_ERR_CALLER_MASK);
}

}  // namespace

namespace {

// Every allocation failure comes back as a memory code and leaves the pool as it was.
TEST(SkinExtract, ReleasesEverythingWhenMemoryRunsOut) {
  const int W = 320, H = 240;
  YuvPlanes p = syntheticFace(W, H, 160, 120, 55, 70);
  Frame yuyv = makeYuyv(p), nv = makeNv(p, true);
  QVL_RECT r{110, 62, 210, 172};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  std::vector<uint8_t> arena(24u << 20);
  bool sawSuccess = false;
  for (uint64_t size = 4096; size <= arena.size(); size = size * 3 / 2) {
    MHandle pool = MMemMgrCreate(arena.data(), size);
    ASSERT_NE(pool, nullptr);
    const uint64_t freeBefore = GetMaxAllocMemSize(pool);
    for (Frame* f : {&yuyv, &nv}) {
      QseHandle* h = nullptr;
      const int32_t created = QSE_Create(pool, &h);
      if (created != 0) {
        EXPECT_EQ(created, VMSKD_ERR_CREATE);
        continue;
      }
      Mask m(W / 2, H / 2);
      const int32_t rc = QSE_Image_SkinExtract(h, &f->img, &faces, &m.m);
      const int32_t rv = QSE_Video_SkinExtract(h, &f->img, &faces, &m.m);
      VmskdMask own{};
      const int32_t ra = QSE_Image_AllSkinExtract(h, &f->img, &own);
      EXPECT_TRUE(rc == 0 || rc == VMSKD_ERR_MEMORY) << rc << " at " << size;
      EXPECT_TRUE(rv == 0 || rv == VMSKD_ERR_MEMORY) << rv << " at " << size;
      EXPECT_TRUE(ra == 0 || ra == VMSKD_ERR_MEMORY) << ra << " at " << size;
      sawSuccess |= rc == 0 && rv == 0 && ra == 0;
      QSE_Release(h);
    }
    EXPECT_EQ(GetMaxAllocMemSize(pool), freeBefore) << "pool of " << size;
    MMemMgrDestroy(pool);
  }
  EXPECT_TRUE(sawSuccess);
}

// A frame whose own mask the pool cannot hold fails with the memory code, and the mask handed
// out on the frame before stays the handle's: the caller may still read it, and handing its
// record in again writes into live memory. Pool sizes sweep past the point where only the
// larger mask no longer fits.
TEST(SkinExtract, AFailedOwnMaskKeepsTheOneHandedOutBefore) {
  YuvPlanes ps = syntheticFace(200, 200, 100, 100, 40, 50), pb = syntheticFace(1000, 1000, 500, 500, 30, 35);
  Frame small = makeNv(ps, false), big = makeNv(pb, false);
  // Faces small against their frames take the colour seeds, which need little memory besides
  // the mask; the big frame's faces ask for a mask of the whole frame.
  QVL_RECT smallPair[2] = {{55, 45, 145, 155}, {70, 60, 130, 140}}, smallOne[1] = {{80, 75, 120, 125}};
  QVL_RECT bigFaces[2] = {{470, 465, 530, 535}, {475, 470, 525, 530}};
  enum Form { kVideo, kStill, kAllSkin };
  struct Case {
    Form form;
    QVL_RECT* smallFaces;
    int64_t faces;
  } cases[] = {{kVideo, smallPair, 2}, {kStill, smallOne, 1}, {kAllSkin, smallOne, 0}};
  std::vector<uint8_t> arena(8u << 20);
  for (const Case& c : cases) {
    VmskdFaceList ls{c.smallFaces, nullptr, nullptr, c.faces}, lb{bigFaces, nullptr, nullptr, c.faces};
    auto call = [&](QseHandle* h, const Frame& f, const VmskdFaceList* l, VmskdMask* m) {
      if (c.form == kVideo) return QSE_Video_SkinExtract(h, &f.img, l, m);
      if (c.form == kStill) return QSE_Image_SkinExtract(h, &f.img, l, m);
      return QSE_Image_AllSkinExtract(h, &f.img, m);
    };
    std::vector<uint8_t> expected;
    {
      QseHandle* h = nullptr;
      ASSERT_EQ(QSE_Create(nullptr, &h), 0);
      VmskdMask m{};
      ASSERT_EQ(call(h, small, &ls, &m), 0) << c.form;
      expected.assign(m.data, m.data + static_cast<size_t>(m.pitch) * m.height);
      QSE_Release(h);
    }
    bool sawFailure = false;
    for (uint64_t size = 64u << 10; size <= arena.size(); size = size * 21 / 20) {
      MHandle pool = MMemMgrCreate(arena.data(), size);
      ASSERT_NE(pool, nullptr);
      const uint64_t freeBefore = GetMaxAllocMemSize(pool);
      QseHandle* h = nullptr;
      if (QSE_Create(pool, &h) == 0) {
        VmskdMask first{};
        if (call(h, small, &ls, &first) == 0) {
          // The video form is handed the same record again, the others a fresh one, which holds a
          // buffer only once the handle has made the next one.
          VmskdMask second{};
          VmskdMask* rec = c.form == kVideo ? &first : &second;
          const int32_t rc = call(h, big, &lb, rec);
          if (rc != 0) {
            sawFailure = true;
            EXPECT_EQ(rc, VMSKD_ERR_MEMORY) << c.form << " at " << size;
            const VmskdMask& live = second.data ? second : first;
            EXPECT_EQ(h->ownOutput->data, live.data) << c.form << " at " << size;
            // Handed in again, every form takes it back as the handle's own and sizes a new one
            // for the frame: the still forms give the small frame's mask of a fresh handle (the
            // video form's tracks make the frame no repeat).
            VmskdMask again = live;
            if (call(h, small, &ls, &again) == 0 && c.form != kVideo) {
              ASSERT_EQ(again.data, h->ownOutput->data) << c.form << " at " << size;
              ASSERT_EQ(static_cast<size_t>(again.pitch) * again.height, expected.size()) << c.form << " at " << size;
              EXPECT_EQ(std::memcmp(again.data, expected.data(), expected.size()), 0) << c.form << " at " << size;
            }
          }
        }
        QSE_Release(h);
      }
      EXPECT_EQ(GetMaxAllocMemSize(pool), freeBefore) << c.form << ": pool of " << size;
      MMemMgrDestroy(pool);
    }
    EXPECT_TRUE(sawFailure) << c.form;
  }
}

}  // namespace

namespace {

// What a caller may hand the extractor: photo cuts of random sizes in its layouts, faces anywhere
// with any roll and outlines of 4, 16 or 95 points or none, masks of any size, still and video
// calls on one handle. Every call answers a code; the sanitizers see no stray access.
TEST(SkinExtract, RandomFramesFacesAndMasksAnswerACode) {
  nce::imageio::RgbImage photo;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &photo, &err)) << err;
  SweepRandom next(5772156u);
  Handle h;
  for (int round = 0; round < 300; ++round) {
    const int w = next(2, 320) & ~1, hgt = next(2, 320) & ~1;
    nce::imageio::RgbImage cut;
    cut.width = w;
    cut.height = hgt;
    cut.rgb.resize(static_cast<size_t>(w) * hgt * 3);
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(cut.rgb.data() + (static_cast<size_t>(y) * w + x) * 3,
                    photo.pixel(x * photo.width / w, y * photo.height / hgt), 3);
    const YuvPlanes planes = fromRgb(cut);
    const int layout = next(0, 2);
    Frame f = layout == 0 ? makeYuyv(planes) : makeNv(planes, layout == 1);
    const int n = next(1, 4);
    std::vector<QVL_RECT> rects(static_cast<size_t>(n));
    std::vector<int64_t> rolls(static_cast<size_t>(n));
    std::vector<std::vector<QVL_POINT>> pts(static_cast<size_t>(n));
    std::vector<VmskdOutline> outlines(static_cast<size_t>(n));
    const int count = next(0, 3) == 0 ? 0 : (next(0, 1) ? 16 : (next(0, 1) ? 4 : 95));
    for (int k = 0; k < n; ++k) {
      const int l = next(-60, w), t = next(-60, hgt);
      rects[k] = QVL_RECT{l, t, l + next(-10, w), t + next(-10, hgt)};
      rolls[k] = 30 * next(-1, 12);
      pts[k].resize(static_cast<size_t>(count ? count : 1));
      for (QVL_POINT& q : pts[k]) q = QVL_POINT{next(-40, w + 40), next(-40, hgt + 40)};
      outlines[k] = VmskdOutline{pts[k].data(), count};
    }
    VmskdFaceList faces{rects.data(), next(0, 3) ? rolls.data() : nullptr, count ? outlines.data() : nullptr, n};
    const int s = 1 << next(0, 3);
    Mask m(next(0, 5) ? std::max(w / s, 1) : next(1, 200), next(0, 5) ? std::max(hgt / s, 1) : next(1, 200));
    const int kind = next(0, 3);
    int32_t rc = 0;
    if (kind == 0) rc = QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m);
    if (kind == 1) rc = QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m);
    if (kind == 2) rc = QSE_Image_AllSkinExtract(h.h, &f.img, &m.m);
    if (kind == 3) rc = QSE_Video_AllSkinExtract(h.h, &f.img, &m.m);
    EXPECT_GE(rc, -99999) << "round " << round;
  }
}

// Without the oblique road (tolerance 50 puts every roll within reach of an axis), each roll
// band grows the sides by its row of the table; the bands meet at 46, 135, 226 and 315. Mode 1
// with A = 0.1, B = 0.2 gives four distinct side fractions, and a mode past 2 grows by thirds.
TEST(SkinExtract, CropRectangleRollBandsMeetAtTheirStatedDegrees) {
  using nce::vmskd::QSE_GetFaceCropRect;
  const QVL_RECT r{300, 300, 420, 440};  // w 120, h 140
  const std::vector<int> upright{288, 265, 444, 486}, headLeft{270, 272, 460, 454}, upsideDown{276, 254, 432, 475},
      headRight{260, 286, 450, 468};
  const struct {
    int64_t roll;
    int mode;
    std::vector<int> want;
  } cases[] = {{0, 1, upright},      {45, 1, upright},     {46, 1, headLeft},    {134, 1, headLeft},
               {135, 1, upsideDown}, {225, 1, upsideDown}, {226, 1, headRight},  {314, 1, headRight},
               {315, 1, upright},    {359, 1, upright},    {0, 3, {285, 254, 435, 486}}, {0, -1, {285, 254, 435, 486}}};
  for (const auto& c : cases) {
    QVL_RECT out;
    ASSERT_EQ(QSE_GetFaceCropRect(r, c.roll, 1000, 1000, 50, &out, c.mode, 0.1f, 0.2f), 0);
    EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), c.want) << "roll " << c.roll << " mode " << c.mode;
  }
}

// The colour-seed path crops with tolerance 20: a roll of exactly 20 already takes the oblique
// road (tolerance 21 would not), and the target mask's rectangle is that crop.
TEST(SkinExtract, ColourSeedCropTakesTheObliqueRoadFromTwentyDegrees) {
  using nce::vmskd::QSE_GetFaceCropRect;
  Handle h;
  VmskdImage yuv{};
  ASSERT_EQ(qfvideomskd_ImgCreate(nullptr, &yuv, VMSKD_FMT_YUV, 120, 120), 0);
  for (int64_t y = 0; y < 120; ++y)
    for (int64_t x = 0; x < 120; ++x) {
      uint8_t* q = yuv.plane[0] + y * yuv.pitch[0] + 3 * x;
      q[0] = 150, q[1] = 110, q[2] = 155;
    }
  const QVL_RECT r{40, 30, 80, 80};
  for (const int64_t roll : {int64_t{20}, int64_t{340}}) {
    QVL_RECT want, table;
    QSE_GetFaceCropRect(r, roll, 120, 120, 20, &want, 1, 0.0f, 0.0f);
    QSE_GetFaceCropRect(r, roll, 120, 120, 21, &table, 1, 0.0f, 0.0f);
    ASSERT_NE((std::vector<int>{want.left, want.top, want.right, want.bottom}),
              (std::vector<int>{table.left, table.top, table.right, table.bottom}));
    Mask m(120, 120);
    std::fill(m.buf.begin(), m.buf.end(), 0);
    ASSERT_EQ(nce::vmskd::QSE_FaceMaskByColour(h.h, r, roll, 0, &yuv, &m.m), 0) << roll;
    EXPECT_EQ((std::vector<int>{m.m.left, m.m.top, m.m.right, m.m.bottom}),
              (std::vector<int>{want.left, want.top, want.right, want.bottom}))
        << "roll " << roll;
  }
  qfvideomskd_ImgRelease(nullptr, &yuv);
}

// Validity of a face mask: the three bands other than the neck band may not outweigh the inside.
// Face (50, 20, 110, 40): area 1200, inside 590 pixels, one band of at least 931 pixels. The
// neck band is the bottom below roll 46 and above 315, the right from 46 to 135, the top from
// 136 to 224 and the left from 225 to 315. Pixels on the rectangle's own lines and in its
// corners count only in the total: with 140 inside (below 1200 / 8) the mask stays invalid.
TEST(SkinExtract, FaceMaskValidityWeighsTheBandsBesideTheNeck) {
  using nce::vmskd::faceMaskValid;
  constexpr int W = 160, H = 60;
  const QVL_RECT f{50, 20, 110, 40};
  auto fill = [](std::vector<uint8_t>& m, int x0, int y0, int x1, int y1) {  // inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) m[static_cast<size_t>(y) * W + x] = 200;
  };
  enum Band { kTop, kBottom, kLeft, kRight };
  const struct {
    int64_t roll;
    Band neck;
  } rolls[] = {{0, kBottom},   {45, kBottom}, {46, kRight}, {135, kRight}, {136, kTop},
               {224, kTop},    {225, kLeft},  {315, kLeft}, {316, kBottom}};
  for (const auto& r : rolls)
    for (const Band band : {kTop, kBottom, kLeft, kRight}) {
      std::vector<uint8_t> m(W * H, 0);
      fill(m, 51, 21, 109, 30);  // inside: 59 x 10
      if (band == kTop) fill(m, 51, 0, 109, 19);
      if (band == kBottom) fill(m, 51, 41, 109, 59);
      if (band == kLeft) fill(m, 0, 21, 49, 39);
      if (band == kRight) fill(m, 111, 21, 159, 39);
      EXPECT_EQ(faceMaskValid(m.data(), W, W, H, f, r.roll), band == r.neck) << "roll " << r.roll << " band " << band;
    }
  std::vector<uint8_t> m(W * H, 0);
  fill(m, 51, 21, 64, 30);                                   // inside: 14 x 10 = 140
  fill(m, 51, 20, 109, 20), fill(m, 51, 40, 109, 40);        // top and bottom lines
  fill(m, 50, 21, 50, 39), fill(m, 110, 21, 110, 39);        // left and right lines
  fill(m, 0, 0, 9, 9);                                       // a corner area
  EXPECT_FALSE(faceMaskValid(m.data(), W, W, H, f, 0));
  fill(m, 65, 21, 65, 21);                                   // ...but it needs only 150 inside
  for (int x = 66; x < 75; ++x) m[21 * W + x] = 200;
  EXPECT_TRUE(faceMaskValid(m.data(), W, W, H, f, 0));
}

// Twenty faces are within the track slots' reach in both forms; the 21st is refused.
TEST(SkinExtract, TwentyFacesAreTakenAndTwentyOneRefused) {
  Frame f = makeYuyv(syntheticFace(400, 320, 200, 160, 4000, 4000, 9));  // skin everywhere
  std::vector<QVL_RECT> rects;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 5; ++i) rects.push_back(QVL_RECT{20 + 80 * i, 20 + 75 * j, 70 + 80 * i, 70 + 75 * j});
  rects.push_back(rects[0]);
  for (const bool video : {false, true})
    for (const int64_t count : {20, 21}) {
      Handle h;
      Mask m(100, 80);
      VmskdFaceList faces{rects.data(), nullptr, nullptr, count};
      const int32_t rc = video ? QSE_Video_SkinExtract(h.h, &f.img, &faces, &m.m) : QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m);
      EXPECT_EQ(rc, count == 20 ? VMSKD_OK : VMSKD_ERR_FACE_COUNT) << (video ? "video" : "image") << " " << count;
    }
}

// The worker entry takes lists of up to 20 faces, the slots' count, and refuses a 21st.
TEST(SkinExtract, WorkerEntryTakesListsOfTwentyFaces) {
  Frame f = makeYuyv(syntheticFace(160, 120, 80, 60, 30, 40, 7));
  std::vector<QVL_RECT> rects(21, QVL_RECT{52, 22, 108, 100});
  for (const int64_t count : {20, 21}) {
    Handle h;
    VmskdFaceList faces{rects.data(), nullptr, nullptr, count};
    VmskdMask fm{};
    ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &fm, 80, 60), 0);
    int64_t w[8] = {0, reinterpret_cast<int64_t>(h.h), reinterpret_cast<int64_t>(&faces), reinterpret_cast<int64_t>(&fm),
                    reinterpret_cast<int64_t>(&f.img), 0, 0, 12345};
    nce::vmskd::_DealFace_Thread(w);
    EXPECT_EQ(w[7], count == 20 ? VMSKD_OK : VMSKD_ERR_FACE_COUNT) << count;
    qfvideomskd_MskRelease(nullptr, &fm);
  }
}

// The worker entry refuses a block without its handle, face list, face masks or work image
// with -4003 in the result word, whichever one is missing.
TEST(SkinExtract, WorkerEntryRefusesEachMissingWord) {
  Frame f = makeYuyv(syntheticFace(160, 120, 80, 60, 30, 40, 7));
  QVL_RECT r{52, 22, 108, 100};
  VmskdFaceList faces{&r, nullptr, nullptr, 1};
  for (const int missing : {1, 2, 3, 4}) {
    Handle h;
    VmskdMask fm{};
    ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &fm, 80, 60), 0);
    int64_t w[8] = {0, reinterpret_cast<int64_t>(h.h), reinterpret_cast<int64_t>(&faces), reinterpret_cast<int64_t>(&fm),
                    reinterpret_cast<int64_t>(&f.img), 0, 0, 12345};
    w[missing] = 0;
    nce::vmskd::_DealFace_Thread(w);
    EXPECT_EQ(w[7], VMSKD_ERR_NULL) << "word " << missing;
    EXPECT_EQ(fm.data[30 * fm.pitch + 40], 0) << "word " << missing;
    qfvideomskd_MskRelease(nullptr, &fm);
  }
}

// With a previous merged mask, the one-face worker moves the crop's cheek margins toward the
// side the face moved from the track bound: s = the shift of the face's middle against the
// bound's across the face's own axis, over the face's size, held to +-1/6; A = 1/6 + s and
// B = 1/6 - s. The face mask's rectangle is the crop (face masks at the work size).
TEST(SkinExtract, WorkerShiftsTheCheekMarginsByTheTrackBound) {
  const int W = 160, H = 120;
  Frame f = makeYuyv(syntheticFace(W, H, 80, 60, 30, 36, 7));
  const QVL_RECT r{56, 30, 104, 90};  // 48 x 60, middle (80, 60)
  struct Case {
    int64_t roll;
    QVL_RECT bound;
    float s;
  };
  const Case cases[] = {
      {0, {53, 30, 101, 90}, 1.0f / 8},      // middle 3 right of the bound's: 6 / 48
      {0, {70, 30, 118, 90}, -1.0f / 6},     // 14 left: -28 / 48, held to -1/6
      {180, {53, 30, 101, 90}, -1.0f / 8},   // upside down the sign turns
      {90, {56, 27, 104, 87}, -1.0f / 10},   // across the rows: (114 - 120) / 60
      {270, {56, 27, 104, 87}, 1.0f / 10},
  };
  std::vector<uint8_t> prev(W * H, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "roll " << c.roll);
    Handle h;
    h.h->prevMerged = VmskdMask{prev.data(), W, W, H, 0, 0, 0, 0};
    h.h->trackBound = c.bound;
    int64_t roll = c.roll;
    QVL_RECT rect = r;
    VmskdFaceList faces{&rect, &roll, nullptr, 1};
    VmskdMask fm{};
    ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &fm, W, H), 0);
    int64_t w[8] = {0, reinterpret_cast<int64_t>(h.h), reinterpret_cast<int64_t>(&faces), reinterpret_cast<int64_t>(&fm),
                    reinterpret_cast<int64_t>(&f.img), 0, 0, 12345};
    nce::vmskd::_DealFace_Thread(w);
    h.h->prevMerged = VmskdMask{};
    EXPECT_EQ(w[7], 0);
    QVL_RECT want;
    nce::vmskd::QSE_GetFaceCropRect(r, c.roll, W, H, 20, &want, 1, 1.0f / 6 + c.s, 1.0f / 6 - c.s);
    EXPECT_EQ((std::vector<int>{fm.left, fm.top, fm.right, fm.bottom}),
              (std::vector<int>{want.left, want.top, want.right, want.bottom}));
    qfvideomskd_MskRelease(nullptr, &fm);
  }
}

// A still face is sized by its width for rolls below 46, above 314 or from 135 to 225, else by
// its height. An empty sizing side is a degenerate face (-4000); an empty other side leaves an
// empty crop (-4002). The face is the second of two, so the first keeps the matting path.
TEST(SkinExtract, AStillFaceWithAnEmptySideIsRefused) {
  const QVL_RECT noWidth{70, 30, 70, 90}, noHeight{40, 60, 120, 60};
  const struct {
    int64_t roll;
    QVL_RECT face;
    int32_t rc;
  } cases[] = {{0, noWidth, VMSKD_ERR_DEGENERATE_FACE},  {0, noHeight, VMSKD_ERR_VALUE},
               {45, noWidth, VMSKD_ERR_DEGENERATE_FACE}, {46, noWidth, VMSKD_ERR_VALUE},
               {46, noHeight, VMSKD_ERR_DEGENERATE_FACE}, {134, noHeight, VMSKD_ERR_DEGENERATE_FACE},
               {135, noWidth, VMSKD_ERR_DEGENERATE_FACE}, {314, noHeight, VMSKD_ERR_DEGENERATE_FACE},
               {315, noWidth, VMSKD_ERR_DEGENERATE_FACE}};
  const YuvPlanes p = syntheticFace(160, 120, 80, 60, 30, 40, 7);
  for (const Frame& f : {makeYuyv(p), makeNv(p, false)}) {
    for (const auto& c : cases) {
      Handle h;
      QVL_RECT rects[2] = {{50, 20, 110, 100}, c.face};
      int64_t rolls[2] = {0, c.roll};
      VmskdFaceList faces{rects, rolls, nullptr, 2};
      Mask m(80, 60);
      EXPECT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), c.rc)
          << "format " << f.img.format << ", roll " << c.roll << (c.face.left == c.face.right ? ", no width" : ", no height");
    }
  }
}

// A face whose crop falls inside one mask column leaves an empty paste window: nothing is
// pasted and the call succeeds. A crop spanning a column boundary pastes.
TEST(SkinExtract, ACropNarrowerThanAMaskPixelPastesNothing) {
  YuvPlanes p{64, 64, std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(64 * 64), std::vector<uint8_t>(64 * 64)};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool skin = x >= 22 && x < 34;  // a tall skin stripe on blue
      const size_t i = static_cast<size_t>(y) * 64 + x;
      p.y[i] = static_cast<uint8_t>((skin ? 150 : 60) + noise(rng));
      p.u[i] = static_cast<uint8_t>((skin ? 110 : 180) + noise(rng));
      p.v[i] = static_cast<uint8_t>((skin ? 155 : 100) + noise(rng));
    }
  Frame f = makeYuyv(p);
  const struct {
    QVL_RECT face;
    bool pasted;
  } cases[] = {{{25, 0, 30, 64}, false},   // crop 24..31: mask columns 3..3
               {{24, 0, 31, 64}, true}};   // crop 23..32: columns 2..4
  for (const auto& c : cases) {
    Handle h;
    QVL_RECT r = c.face;
    int64_t roll = 0;
    VmskdFaceList faces = oneFace(&r, &roll);
    Mask m(8, 8);
    ASSERT_EQ(QSE_Image_SkinExtract(h.h, &f.img, &faces, &m.m), 0) << r.left;
    long on = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) on += m.at(x, y) != 0;
    EXPECT_EQ(on > 0, c.pasted) << r.left << ": " << on;
  }
}

}  // namespace

// A caller's image whose rows are shorter than its pixels (a pitch below the row's bytes, of
// either plane) would be read across and before its rows: every face and all-skin form refuses it.
TEST(SkinExtract, RowsShorterThanThePixelsAreRefused) {
  const YuvPlanes p = syntheticFace(64, 48, 32, 24, 10, 12);
  QVL_RECT r{20, 10, 44, 40};
  int64_t roll = 0;
  VmskdFaceList faces = oneFace(&r, &roll);
  struct Case {
    bool nv;
    int plane, pitch;
  };
  const Case cases[] = {{false, 0, 127}, {false, 0, 0}, {false, 0, -128}, {true, 0, 63},
                        {true, 0, -64},  {true, 1, 63}, {true, 1, 0}};
  for (const Case& c : cases) {
    Frame f = c.nv ? makeNv(p, true) : makeYuyv(p);
    f.img.pitch[c.plane] = c.pitch;
    for (auto run : {QSE_Image_SkinExtract, QSE_Video_SkinExtract}) {
      Handle h;
      Mask m(16, 12);
      EXPECT_EQ(run(h.h, &f.img, &faces, &m.m), VMSKD_ERR_VALUE) << c.nv << " " << c.plane << " " << c.pitch;
    }
    for (auto run : {QSE_Image_AllSkinExtract, QSE_Video_AllSkinExtract}) {
      Handle h;
      Mask m(16, 12);
      EXPECT_EQ(run(h.h, &f.img, &m.m), VMSKD_ERR_VALUE) << c.nv << " " << c.plane << " " << c.pitch;
    }
  }
}

// The chroma order of a 4:2:0 frame changes no mask in the video and all-skin forms either,
// over frames that carry tracks, with several faces, and at odd sizes.
TEST(VideoSkinExtract, Nv12AndNv21GiveTheSameMasksFrameAfterFrame) {
  for (int W : {320, 321})
    for (int H : {240, 241}) {
      YuvPlanes p = syntheticFace(W, H, 150, 120, 50, 65);
      const YuvPlanes second = syntheticFace(W, H, 250, 60, 12, 15, 9);
      for (size_t i = 0; i < p.y.size(); ++i)
        if (second.y[i] > 120) p.y[i] = second.y[i], p.u[i] = second.u[i], p.v[i] = second.v[i];
      const Frame nv12 = makeNv(p, false), nv21 = makeNv(p, true);
      QVL_RECT r[2] = {{105, 62, 195, 172}, {240, 47, 262, 75}};
      int64_t rolls[2] = {0, 0};
      for (int n : {1, 2}) {
        VmskdFaceList faces{r, rolls, nullptr, n};
        Handle ha, hb;
        for (int frame = 0; frame < 3; ++frame) {
          Mask ma(W / 2, H / 2), mb(W / 2, H / 2);
          ASSERT_EQ(QSE_Video_SkinExtract(ha.h, &nv12.img, &faces, &ma.m), 0);
          ASSERT_EQ(QSE_Video_SkinExtract(hb.h, &nv21.img, &faces, &mb.m), 0);
          EXPECT_EQ(ma.buf, mb.buf) << W << "x" << H << ", " << n << " faces, frame " << frame;
        }
      }
      Handle ha, hb;
      for (int frame = 0; frame < 2; ++frame) {
        Mask ma(W / 2, H / 2), mb(W / 2, H / 2);
        ASSERT_EQ(QSE_Video_AllSkinExtract(ha.h, &nv12.img, &ma.m), 0);
        ASSERT_EQ(QSE_Video_AllSkinExtract(hb.h, &nv21.img, &mb.m), 0);
        EXPECT_EQ(ma.buf, mb.buf) << W << "x" << H << ", frame " << frame;
      }
    }
}
