// Mask toolkit and colour-seed extras at the limits of their arguments: plane sizes whose byte
// count wraps, rectangles spanning the whole 32-bit range, margins far beyond the frame and a
// destination smaller than its source.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

TEST(MaskExtraBounds, CreateRefusesAPlaneWhoseByteCountCannotBeHeld) {
  struct Case {
    int64_t w, h;
    int32_t want;
  } cases[] = {
      {5, 3, 0},                                  // ordinary: pitch 8
      {(int64_t{1} << 62) + 1, 4, DM31_ERR_MEMORY},  // pitch x height wraps to 16 bytes
      {4, (int64_t{1} << 62) + 1, DM31_ERR_MEMORY},  // 4 x height wraps to 4 bytes
      {INT64_MAX, 1, DM31_ERR_MEMORY},            // the rounded pitch itself is past 64 bits
      {INT64_MAX - 3, 2, DM31_ERR_MEMORY},
  };
  for (const Case& c : cases) {
    DM31_MASK m{};
    EXPECT_EQ(DM31MaskCreate(nullptr, &m, c.w, c.h), c.want) << c.w << " x " << c.h;
    if (c.want == 0) {
      ASSERT_NE(m.pu8Data, nullptr);
      EXPECT_EQ(m.i64Pitch, 8);
    } else {
      EXPECT_EQ(m.pu8Data, nullptr) << c.w << " x " << c.h;
    }
    DM31MaskRelease(nullptr, &m);
  }
}

TEST(MaskExtraBounds, ClearMaskFlagGrowsARectangleAtTheIntLimits) {
  struct Case {
    QVL_RECT rc;
    int x0, x1, y0, y1;  // the area whose flag must be cleared (grown by 4, clipped)
  } cases[] = {
      {{10, 1, 12, 2}, 6, 16, 0, 6},
      {{0, 0, INT32_MAX, 4}, 0, 16, 0, 8},
      {{10, 0, INT32_MAX, 1}, 6, 16, 0, 5},
      {{INT32_MIN, 0, 3, 8}, 0, 7, 0, 8},
      {{0, INT32_MIN, 16, INT32_MAX}, 0, 16, 0, 8},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 16, 0, 8},
  };
  for (const Case& c : cases) {
    OwnedMask o(16, 8, 3);
    o.m.rcValid = c.rc;
    DM31ClearMaskFlag(&o.m);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        ASSERT_EQ(o.at(x, y), in ? 2 : 3) << "rect " << c.rc.left << "," << c.rc.top << "," << c.rc.right << ","
                                          << c.rc.bottom << " at " << x << "," << y;
      }
  }
}

TEST(MaskExtraBounds, CatchAnswersNothingForADestinationSmallerThanTheSource) {
  struct Case {
    int dw, dh;
    int64_t want;
  } cases[] = {{16, 16, 64}, {20, 17, 64}, {4, 4, 0}, {15, 16, 0}, {16, 15, 0}};
  for (const Case& c : cases) {
    OwnedMask src(16, 16), dst(c.dw, c.dh, 9);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; ++x) src.at(x, y) = 200;
    int64_t row = 0, sum = -1;
    EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &src.m, &dst.m, &row, &sum), c.want) << c.dw << " x " << c.dh;
    if (c.want == 0) {  // refused before anything is taken or written
      EXPECT_EQ(row, 0);
      EXPECT_EQ(sum, -1);
      EXPECT_EQ(src.at(8, 8), 200);
      EXPECT_EQ(dst.at(0, 0), 9);
    } else {
      EXPECT_EQ(sum, 64 * 200);
      EXPECT_EQ(dst.at(15, 15), 200);
      EXPECT_EQ(src.at(15, 15), 201);
    }
  }
}

TEST(ColourSeedBounds, SeedGridForWideRectanglesAndFarMargins) {
  Frame skin(QDM_IDX_YUYV, Flat(64, 64, 150, 110, 155));
  const DM31_IMG im = QDM_TransToInteriorImgFmt(skin.img());
  const int64_t far = int64_t{1} << 40;
  struct Case {
    QVL_RECT rc;
    int64_t margin, n;
    int first_x, first_y;
  } cases[] = {
      {{0, 0, 64, 64}, 2, 144, 8, 8},
      {{0, 0, 64, 64}, 0, 256, 0, 0},
      {{0, 0, 64, 64}, -far, 256, 0, 0},  // the grid reaches far outside: only its points in the frame
      {{0, 0, 64, 64}, INT64_MIN / 2, 256, 0, 0},
      {{16, 16, 48, 48}, -8, 256, 0, 0},  // 31 x 31 grid points in the frame: the list holds 256
      {{0, 0, 64, 64}, far, 0, -1, -1},  // margins cross: no grid
      {{0, 0, 64, 64}, INT64_MAX, 0, -1, -1},
      {{3, 0, 64, 64}, 0, 240, 3, 0},  // step 4 from column 3: columns 3 .. 59
      {{3, 0, 64, 64}, -1, 240, 3, 0},
      {{3, 0, 64, 64}, -far, 240, 3, 0},
      {{3, 0, 64, 64}, INT64_MIN, 240, 3, 0},
      {{INT32_MIN, 0, INT32_MAX, 64}, 0, 16, 0, 0},  // step 2^28: column 0 of the grid only
  };
  for (const Case& c : cases) {
    DM31_SEEDLIST seeds{};
    EXPECT_EQ(DM31GenerateSeeds(&im, &c.rc, &seeds, c.margin), 0) << c.rc.left << " margin " << c.margin;
    EXPECT_EQ(seeds.n, c.n) << c.rc.left << " margin " << c.margin;
    if (c.n > 0) {
      EXPECT_EQ(seeds.pos[0], c.first_x) << c.rc.left << " margin " << c.margin;
      EXPECT_EQ(seeds.pos[1], c.first_y);
      EXPECT_EQ(seeds.colour[0], (150u << 16) | (110u << 8) | 155u);
    }
  }
}

TEST(ColourSeedBounds, MoveFaceMaskKeepsAllUnderAFarReachingRectangle) {
  const QVL_RECT rects[] = {{0, 0, 8, 8},
                            {-150000, -150000, 150000, 150000},
                            {-(1 << 29), -(1 << 29), 1 << 29, 1 << 29},
                            {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  for (const QVL_RECT& r : rects) {
    OwnedMask src(8, 8, 200), dst(8, 8);
    ASSERT_EQ(DM31MoveFaceMask(nullptr, &src.m, &dst.m, &r), 0) << r.left;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.at(x, y), 200) << r.left << " at " << x << "," << y;
    EXPECT_EQ(dst.m.rcValid.left, 0);
    EXPECT_EQ(dst.m.rcValid.top, 0);
    EXPECT_EQ(dst.m.rcValid.right, 8);
    EXPECT_EQ(dst.m.rcValid.bottom, 8);
  }
}

TEST(ColourSeedBounds, HistogramsOfTheCentralHalfOfAWideRectangle) {
  Frame f(QDM_IDX_YUYV, Flat(64, 64, 128, 128, 128));
  const DM31_IMG im = QDM_TransToInteriorImgFmt(f.img());
  struct Case {
    QVL_RECT rc;
    int64_t count;
  } cases[] = {
      {{0, 0, 64, 64}, 32 * 32},
      {{INT32_MIN, 0, 1 << 30, 64}, 64 * 32},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 64 * 64},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> a(768, -1), b(768, -1);
    ASSERT_EQ(DM31GetTheRGBHisto(nullptr, &im, &c.rc, a.data()), 0);
    ASSERT_EQ(DM31FaceRectRGBCumHisto(nullptr, &im, &c.rc, b.data()), 0);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(a[256 * ch + 255], c.count) << c.rc.left << " channel " << ch;
      EXPECT_EQ(b[256 * ch + 255], c.count) << c.rc.left << " channel " << ch;
    }
    EXPECT_EQ(a, b) << c.rc.left;
  }
}

// A frame whose central half of (0, 0, 20, 20), columns and rows 5 .. 14, has one colour and
// every other pixel another: a count that starts at the even corner 4 shows up as stray pixels.
TEST(ColourSeedBounds, BgrCopyCountsTheCentralHalfFromItsOddCorner) {
  const int W = 20, H = 20;
  auto inside = [](int x, int y) { return x >= 5 && x < 15 && y >= 5 && y < 15; };
  struct Fmt {
    uint32_t code;
    int bpp;
  } fmts[] = {{DM31_FMT_RGB, 3}, {DM31_FMT_BGR, 3}, {DM31_FMT_RGB565, 2}};
  for (const Fmt& f : fmts) {
    std::vector<uint8_t> px(size_t(W) * H * f.bpp);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &px[(size_t(y) * W + x) * f.bpp];
        const bool in = inside(x, y);
        if (f.bpp == 3) p[0] = in ? 40 : 200, p[1] = in ? 120 : 30, p[2] = in ? 200 : 90;
        else p[0] = in ? 0x3C : 0xE7, p[1] = in ? 0x7A : 0x11;
      }
    DM31_IMG im{};
    im.i32Width = W, im.i32Height = H, im.u32Format = f.code, im.i32Pitch = W * f.bpp, im.pu8Data = px.data();
    const QVL_RECT face{0, 0, W, H};
    std::vector<int64_t> a(768), b(768);
    ASSERT_EQ(DM31GetTheRGBHisto(nullptr, &im, &face, a.data()), 0);
    ASSERT_EQ(DM31FaceRectRGBCumHisto(nullptr, &im, &face, b.data()), 0);
    EXPECT_EQ(a[255], 100) << std::hex << f.code;
    EXPECT_EQ(b[255], 100) << std::hex << f.code;
    EXPECT_EQ(a, b) << std::hex << f.code;
  }
  // Luma-only contrast in the YUV layouts, whose view must still start on a chroma sample.
  for (uint32_t index : {uint32_t{QDM_IDX_YUYV}, uint32_t{QDM_IDX_YUV420LP}, uint32_t{QDM_IDX_YUV420Planar}}) {
    Yuv444 s = Flat(W, H, 60, 120, 140);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if (inside(x, y)) s.y[size_t(y) * W + x] = 180;
    Frame fr(index, s);
    const DM31_IMG im = QDM_TransToInteriorImgFmt(fr.img());
    const QVL_RECT face{0, 0, W, H};
    std::vector<int64_t> a(768), b(768);
    ASSERT_EQ(DM31GetTheRGBHisto(nullptr, &im, &face, a.data()), 0);
    ASSERT_EQ(DM31FaceRectRGBCumHisto(nullptr, &im, &face, b.data()), 0) << index;
    EXPECT_EQ(b[255], 100) << index;
    EXPECT_EQ(a, b) << index;
  }
}

}  // namespace
