// Where the colour-seed builder cuts its face crops: on whole packing groups, and nowhere at all
// for scales past the frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

constexpr uint32_t kSkin = (150u << 16) | (110u << 8) | 155u;

struct OwnedImage {
  DM31_IMG img{};
  OwnedImage(uint32_t format, int w, int h) {
    EXPECT_EQ(DM31ImgCreate(nullptr, &img, format, w, h), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) DM31ImgSetPixel(&img, x, y, kSkin);
  }
  ~OwnedImage() { DM31ImgRelease(nullptr, &img); }
  QDM_IMG view(uint32_t index) const {
    QDM_IMG q{};
    q.i32Width = img.i32Width, q.i32Height = img.i32Height, q.u32FormatIndex = index;
    q.i32Pitch = img.i32Pitch, q.pu8Data = img.pu8Data;
    return q;
  }
};

std::vector<uint8_t> Rows(const uint8_t* p, int64_t pitch, int64_t w, int64_t h) {
  std::vector<uint8_t> out;
  for (int64_t y = 0; y < h; ++y) out.insert(out.end(), p + y * pitch, p + y * pitch + w);
  return out;
}

// A uniform skin frame in Y8U4V4 gives the mask the same frame gives in YUYV wherever the face
// sits: a crop origin inside an 8-pixel group used to read every pixel from the wrong bytes,
// find no seed and fail the mask with -1001.
TEST(ColourSeedCrop, Y8U4V4CropsStartOnWholeGroups) {
  const int w = 640, h = 480;
  OwnedImage yuyv(DM31_FMT_YUYV, w, h), packed(DM31_FMT_Y8U4V4, w, h);
  struct Case {
    int scale, left, x0mod8;  // x0mod8: where the even, scale-aligned crop origin falls in a group
  };
  const Case cases[] = {{2, 160, 2}, {2, 162, 4}, {2, 164, 6}, {2, 166, 0},
                        {4, 160, 4}, {4, 164, 0}, {4, 176, 4}, {8, 160, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << " face left " << k.left << " (x0 mod 8 = " << k.x0mod8
                                    << ")");
    const QVL_RECT face{k.left, 100, k.left + 240, 400};
    std::vector<uint8_t> masks[2];
    for (int f = 0; f < 2; ++f) {
      const DM31_IMG& img = f == 0 ? yuyv.img : packed.img;
      DM31_MASK m{};
      ASSERT_EQ(DM31MaskCreate(nullptr, &m, w / k.scale, h / k.scale), 0);
      EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, nullptr, k.scale, k.scale, &m), 0) << f;
      masks[f] = Rows(m.pu8Data, m.i64Pitch, m.i64Width, m.i64Height);
      DM31MaskRelease(nullptr, &m);
    }
    int64_t on = 0;
    for (uint8_t v : masks[0]) on += v == 255;
    EXPECT_GT(on, int64_t{240 / k.scale} * (300 / k.scale) / 2);  // most of the face
    EXPECT_TRUE(masks[1] == masks[0]);
    if (k.scale != 4) continue;
    // The detection a 640 x 480 frame gets (scale 4) agrees as well.
    std::vector<uint8_t> detected[2];
    for (int f = 0; f < 2; ++f) {
      QDM_IMG q = f == 0 ? yuyv.view(QDM_IDX_YUYV) : packed.view(QDM_IDX_Y8U4V4);
      Ctx c;
      ASSERT_EQ(ResetOne(c, &q, face), 0);
      QDM_IMG m{};
      EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0) << f;
      ASSERT_NE(m.pu8Data, nullptr);
      detected[f] = Rows(m.pu8Data, m.i32Pitch, m.i32Width, m.i32Height);
    }
    EXPECT_TRUE(detected[1] == detected[0]);
  }
}

// Scales far past the frame: no face has a crop, the mask stays empty and the call succeeds.
// The crop rounding and the YUYV block size used to overflow 64 bits on the way (UBSan).
TEST(ColourSeedCrop, ScalesPastTheFrameGiveNoCropAndNoOverflow) {
  OwnedImage img(DM31_FMT_YUYV, 64, 48);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t sx, sy;
  };
  const Case cases[] = {{int64_t{1} << 32, int64_t{1} << 32},
                        {int64_t{1} << 62, int64_t{1} << 62},
                        {kMax, kMax},
                        {kMax - 1, 2},
                        {2, kMax - 1},
                        {65, 49}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.sx << " x " << k.sy);
    OwnedMask m(64, 48, 9);  // never below the frame / scale
    const QVL_RECT face{20, 10, 44, 40};  // positive margins on the left and top
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img.img, &face, 1, nullptr, nullptr, k.sx, k.sy, &m.m), 0);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(m.at(x, y), 0) << x << "," << y;
    EXPECT_EQ(m.m.rcValid.right, 64);
    EXPECT_EQ(m.m.rcValid.bottom, 48);
    // The YUYV-to-YUYV reduction has no whole block to average and leaves its target alone.
    std::vector<uint8_t> out(16, 7);
    DM31_IMG dst{};
    dst.i32Width = 2, dst.i32Height = 1, dst.u32Format = DM31_FMT_YUYV, dst.i32Pitch = 16, dst.pu8Data = out.data();
    DM31ReduceImage(&img.img, &dst, k.sx, k.sy);
    EXPECT_EQ(out, std::vector<uint8_t>(16, 7));
  }
}

// A face two reduced rows high (frame rows 20..24 at scale 2): its grid has half height hy = 1,
// which is enough for seeds; the row through the centre grows to the growth ellipse.
TEST(ColourSeedCrop, AFaceTwoReducedRowsHighStillGrows) {
  OwnedImage img(DM31_FMT_YUYV, 64, 64);
  OwnedMask m(32, 32, 9);
  const QVL_RECT face{16, 20, 48, 25};
  ASSERT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img.img, &face, 1, nullptr, nullptr, 2, 2, &m.m), 0);
  // Crop origin (12, 20): the reduced face is columns 2..18, rows 0..2, centre (10, 1).
  for (int x = 0; x < 32; ++x) {
    const bool in = x - 6 >= 10 - 7 && x - 6 <= 10 + 7;
    EXPECT_EQ(m.at(x, 11), in ? 255 : 0) << x;
  }
}

// The growth pushes a pixel's neighbours only while the entry it popped lies more than four
// below the stack's end (one entry per reduced pixel), so four pushes never pass the end. Only a
// crop of a handful of pixels gets there: face (20, 20)-(30, 22) at scale 2 is a 5 x 1 crop at
// frame column 20 with its seed in the middle; the right neighbour is popped at index 1 = 5 - 4
// and pushes nothing, so the growth ends one pixel short of the ellipse (columns 0..4). A planar
// frame, since a packed one reduces an odd crop width to the pairs it holds.
TEST(ColourSeedCrop, GrowthInACropOfFivePixelsStopsAtTheStackGuard) {
  OwnedImage img(DM31_FMT_YUV420LP, 64, 64);
  OwnedMask m(32, 32, 9);
  const QVL_RECT face{20, 20, 30, 22};
  ASSERT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img.img, &face, 1, nullptr, nullptr, 2, 2, &m.m), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) EXPECT_EQ(m.at(x, y), y == 10 && x >= 10 && x <= 13 ? 255 : 0) << x << "," << y;
}

// The skin box takes seeds from luma 32 up: a face of luma 32 grows, one a level darker has no
// seed and fails the whole call.
TEST(ColourSeedGrid, SeedsTakeLumaFrom32On) {
  struct Case {
    uint32_t y;
    int32_t rc;
  };
  for (const Case& k : {Case{31, DM31_ERR_NOSEED}, Case{32, 0}, Case{33, 0}}) {
    SCOPED_TRACE(testing::Message() << "luma " << k.y);
    OwnedImage img(DM31_FMT_YUYV, 128, 128);
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) DM31ImgSetPixel(&img.img, x, y, k.y << 16 | 110u << 8 | 155u);
    OwnedMask m(64, 64, 9);
    const QVL_RECT face{32, 32, 96, 96};
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img.img, &face, 1, nullptr, nullptr, 2, 2, &m.m), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(m.at(32, 32), 255);
    }
  }
}

// Rolls 46..135 and 226..315 stretch the growth ellipse across the face instead of along it
// (only 90 and 270 exactly also turn the crop margins), so every roll of a sector gives the
// mask of a roll inside it, 100 or 0, up to the sector's last degree.
TEST(ColourSeedGrid, RollSectorsStretchTheGrowthEllipseUpToTheirEdges) {
  OwnedImage img(DM31_FMT_YUYV, 256, 256);
  const QVL_RECT face{64, 80, 192, 176};
  auto mask = [&](int64_t roll) {
    OwnedMask m(128, 128, 9);
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img.img, &face, 1, &roll, nullptr, 2, 2, &m.m), 0);
    return Rows(m.m.pu8Data, m.m.i64Pitch, 128, 128);
  };
  const std::vector<uint8_t> upright = mask(0), across = mask(100);
  ASSERT_NE(upright, across);
  for (int64_t roll : {46, 135, 226, 315}) EXPECT_EQ(mask(roll), across) << "roll " << roll;
  for (int64_t roll : {45, 136, 225, 316, -100}) EXPECT_EQ(mask(roll), upright) << "roll " << roll;
}

}  // namespace
