#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "norvale/dm31.h"
#include "norvale/mmem.h"
#include "tools/dm31_tablegen/dm31_table_formulas.h"

namespace {

struct Img {
  DM31_IMG r{};
  explicit Img(uint32_t f, int w, int h) { EXPECT_EQ(DM31ImgCreate(nullptr, &r, f, w, h), 0); }
  ~Img() { DM31ImgRelease(nullptr, &r); }
};

TEST(ImageRecord, Yuv420PlanarOddSizeLayoutAndClampedChroma) {
  Img im(DM31_FMT_YUV420Planar, 7, 5);
  DM31_IMG v = im.r;
  ASSERT_EQ(DM31ImgChunky2Plannar(&v), 0);
  EXPECT_EQ(v.ppu8Plane[1] - v.ppu8Plane[0], 40);
  EXPECT_EQ(v.ppu8Plane[2] - v.ppu8Plane[1], 8);
  EXPECT_EQ(v.pi32Pitch[1], 4);
  EXPECT_EQ(v.pi32Pitch[2], 4);
  DM31_IMG again = v;
  EXPECT_EQ(DM31ImgChunky2Plannar(&again), 0);  // planes already set: unchanged
  EXPECT_EQ(again.ppu8Plane[1], v.ppu8Plane[1]);
  // the last row and column share the last stored chroma sample instead of leaving the buffer
  DM31ImgSetPixel(&im.r, 6, 4, (200u << 16) | (11u << 8) | 22u);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 6, 4), (200u << 16) | (11u << 8) | 22u);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 5, 3) & 0xFFFF, (11u << 8) | 22u);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 7, 0), 0u);  // outside the image
}

struct PixelCase {
  uint32_t fmt;
  uint32_t in, out;
};

TEST(ImageRecord, PixelRoundTripOverEveryWritableCode) {
  const PixelCase cases[] = {
      {DM31_FMT_Y, 0x7F1122, 0x7F0000},       {DM31_FMT_YUV, 0x010203, 0x010203},
      {DM31_FMT_RGB, 0x010203, 0x010203},     {DM31_FMT_BGR, 0x010203, 0x010203},
      {DM31_FMT_RGB565, 0xFFFFFF, 0xF8FCF8},  {DM31_FMT_YUYV, 0x102030, 0x102030},
      {DM31_FMT_UYVY, 0x102030, 0x102030},    {DM31_FMT_Y8U4V4, 0x102030, 0x102030},
      {DM31_FMT_Y1VY0U, 0x102030, 0x102030},  {DM31_FMT_YUV444Planar, 0x102030, 0x102030},
      {DM31_FMT_YUV422Planar, 0x102030, 0x102030}, {DM31_FMT_YUV422LP, 0x102030, 0x102030},
      {DM31_FMT_YUV420Planar, 0x102030, 0x102030}, {DM31_FMT_YUV420LP, 0x102030, 0x102030},
      {DM31_FMT_YUV420VU, 0x102030, 0x102030},
  };
  for (const auto& c : cases) {
    Img im(c.fmt, 16, 4);
    for (int x = 0; x < 16; ++x) DM31ImgSetPixel(&im.r, x, 3, c.in);
    EXPECT_EQ(DM31ImgGetPixel(&im.r, 9, 3), c.out) << std::hex << c.fmt;
    EXPECT_EQ(DM31ImgGetY(&im.r, 9, 3), c.out >> 16) << std::hex << c.fmt;
  }
}

// A semi-planar image one pixel wide or (4:2:0) one row high stores no chroma: a pixel written
// keeps only its luma, and nothing lands elsewhere in the buffer.
TEST(ImageRecord, SemiPlanarImagesWithoutChromaSamplesKeepLumaOnly) {
  const struct { uint32_t fmt; int w, h; } cases[] = {
      {DM31_FMT_YUV420LP, 1, 4}, {DM31_FMT_YUV420LP, 4, 1}, {DM31_FMT_YUV420VU, 1, 4},
      {DM31_FMT_YUV420VU, 4, 1}, {DM31_FMT_YUV422LP, 1, 3}};
  for (const auto& c : cases) {
    Img im(c.fmt, c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) DM31ImgSetPixel(&im.r, x, y, ((10u + 10 * y + x) << 16) | 0x6B7C);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        EXPECT_EQ(DM31ImgGetPixel(&im.r, x, y), (10u + 10 * y + x) << 16)
            << std::hex << c.fmt << std::dec << " " << c.w << "x" << c.h << " at " << x << "," << y;
  }
}

// The pixel functions' further codes: two written as three bytes per pixel, one read as
// 4:4:4 planes and not written. Images of them are created like those of their classes.
TEST(ImageRecord, FurtherPixelCodesAreCreatedAndAccessed) {
  for (const uint32_t f : {0x00200013u, 0x00600013u}) {
    Img im(f, 5, 3);
    EXPECT_EQ(im.r.i32Pitch, 16) << std::hex << f;  // L(3 x 5)
    ASSERT_NE(im.r.pu8Data, nullptr);
    DM31ImgSetPixel(&im.r, 4, 2, 0x010203);
    EXPECT_EQ(im.r.pu8Data[2 * 16 + 12], 1);
    EXPECT_EQ(im.r.pu8Data[2 * 16 + 14], 3);
    EXPECT_EQ(DM31ImgGetPixel(&im.r, 4, 2), 0x010203u) << std::hex << f;
  }
  Img im(0x10200013u, 6, 2);
  DM31_IMG v = im.r;
  ASSERT_EQ(DM31ImgChunky2Plannar(&v), 0);
  ASSERT_NE(v.ppu8Plane[0], nullptr);
  EXPECT_EQ(v.ppu8Plane[1] - v.ppu8Plane[0], 16);  // L(6) x 2
  EXPECT_EQ(v.ppu8Plane[2] - v.ppu8Plane[1], 16);
  v.ppu8Plane[0][v.pi32Pitch[0] + 5] = 7, v.ppu8Plane[1][v.pi32Pitch[1] + 5] = 8, v.ppu8Plane[2][v.pi32Pitch[2] + 5] = 9;
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 5, 1), 0x070809u);
  DM31ImgSetPixel(&im.r, 5, 1, 0x111111);  // read only
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 5, 1), 0x070809u);
}

TEST(ImageRecord, BytePositionsOfPackedLayouts) {
  Img bgr(DM31_FMT_BGR, 2, 1);
  bgr.r.pu8Data[0] = 1, bgr.r.pu8Data[1] = 2, bgr.r.pu8Data[2] = 3;
  EXPECT_EQ(DM31ImgGetPixel(&bgr.r, 0, 0), (1u << 16) | (2u << 8) | 3u);
  Img y1(DM31_FMT_Y1VY0U, 2, 1);
  y1.r.pu8Data[0] = 50, y1.r.pu8Data[2] = 60;
  EXPECT_EQ(DM31ImgGetY(&y1.r, 0, 0), 60u);
  EXPECT_EQ(DM31ImgGetY(&y1.r, 1, 0), 50u);
}

TEST(ImageRecord, CopyKeepsDestinationPaddingAndRejectsBadPairs) {
  DM31_IMG s{}, d{};
  std::vector<uint8_t> sb(3 * 8, 1), db(3 * 12, 0xEE);
  s.i32Width = d.i32Width = 2, s.i32Height = d.i32Height = 3;
  s.u32Format = d.u32Format = DM31_FMT_BGR;
  s.i32Pitch = 8, s.pu8Data = sb.data();
  d.i32Pitch = 12, d.pu8Data = db.data();
  ASSERT_EQ(DM31ImgCpy(&s, &d), 0);
  EXPECT_EQ(db[5], 1);
  EXPECT_EQ(db[6], 0xEE);  // padding untouched
  d.u32Format = DM31_FMT_RGB;
  EXPECT_EQ(DM31ImgCpy(&s, &d), DM31_ERR_FORMAT);
  d.u32Format = DM31_FMT_BGR, d.i32Height = 2;
  EXPECT_EQ(DM31ImgCpy(&s, &d), DM31_ERR_SIZE);  // would overrun the smaller destination
  EXPECT_EQ(DM31ImgCpy(nullptr, &d), DM31_ERR_ARG);
  // A chunky code outside the table's classes on both sides: refused, nothing copied.
  d.i32Height = 3;
  s.u32Format = d.u32Format = 0x0000000B;
  std::fill(db.begin(), db.end(), 0xEE);
  EXPECT_EQ(DM31ImgCpy(&s, &d), DM31_ERR_FORMAT);
  EXPECT_EQ(db, std::vector<uint8_t>(3 * 12, 0xEE));
}

TEST(ImageRecord, CopyOfOddWidthPackedRowsKeepsTheLastPixelsChroma) {
  for (uint32_t f : {DM31_FMT_YUYV, DM31_FMT_UYVY, DM31_FMT_YYUV, DM31_FMT_Y1VY0U}) {
    // whole pairs: 3 pixels in 8 bytes, the destination padded further
    std::vector<uint8_t> sb(8 * 2, 0), db(12 * 2, 0xEE);
    DM31_IMG s{}, d{};
    s.i32Width = d.i32Width = 3, s.i32Height = d.i32Height = 2;
    s.u32Format = d.u32Format = f;
    s.i32Pitch = 8, s.pu8Data = sb.data();
    d.i32Pitch = 12, d.pu8Data = db.data();
    for (int x = 0; x < 3; ++x) DM31ImgSetPixel(&s, x, 1, (100u + x) << 16 | (30u + x) << 8 | (60u + x));
    ASSERT_EQ(DM31ImgCpy(&s, &d), 0) << std::hex << f;
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(DM31ImgGetPixel(&d, x, 1), DM31ImgGetPixel(&s, x, 1)) << std::hex << f << " x " << x;
    EXPECT_EQ(db[12 + 8], 0xEE) << std::hex << f;  // padding past the pair untouched

    // rows of 2 x width bytes, without the rest of the last pair: nothing read or written past them
    std::vector<uint8_t> sh(6 * 2, 7), dh(6 * 2, 0);
    s.i32Pitch = 6, s.pu8Data = sh.data();
    d.i32Pitch = 6, d.pu8Data = dh.data();
    ASSERT_EQ(DM31ImgCpy(&s, &d), 0) << std::hex << f;
    EXPECT_EQ(dh, sh) << std::hex << f;

    // such source rows into a padded destination: the 6 bytes of each row, not the 2 after them
    std::vector<uint8_t> dp(12 * 2, 0xEE);
    d.i32Pitch = 12, d.pu8Data = dp.data();
    ASSERT_EQ(DM31ImgCpy(&s, &d), 0) << std::hex << f;
    for (int r = 0; r < 2; ++r)
      for (int i = 0; i < 12; ++i) EXPECT_EQ(dp[12 * r + i], i < 6 ? 7 : 0xEE) << std::hex << f << " row " << r;
  }
}

// The chroma planes of a caller's planar record are read at their own pitches.
TEST(ImageRecord, PlanarChromaIsReadAtEachPlanesOwnPitch) {
  for (uint32_t f : {DM31_FMT_YUV420Planar, DM31_FMT_YUV422Planar, DM31_FMT_YUV444Planar}) {
    std::vector<uint8_t> Y(8 * 6, 50), U(8 * 6, 0), V(12 * 6, 0);
    for (size_t i = 0; i < U.size(); ++i) U[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < V.size(); ++i) V[i] = static_cast<uint8_t>(100 + i);
    DM31_IMG im{};
    im.i32Width = 6, im.i32Height = 6, im.u32Format = f;
    im.pi32Pitch[0] = 8, im.pi32Pitch[1] = 8, im.pi32Pitch[2] = 12;
    im.ppu8Plane[0] = Y.data(), im.ppu8Plane[1] = U.data(), im.ppu8Plane[2] = V.data();
    const int cx = f == DM31_FMT_YUV444Planar ? 5 : 2, cy = f == DM31_FMT_YUV420Planar ? 1 : 3;
    EXPECT_EQ(DM31ImgGetPixel(&im, 5, 3), 50u << 16 | uint32_t{U[cy * 8 + cx]} << 8 | V[cy * 12 + cx]) << std::hex << f;
  }
}

TEST(ImageRecord, BadInputGetsTheNamedCodes) {
  DM31_IMG r{};
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, 0x0000000B, 4, 4), DM31_ERR_FORMAT);
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, 0x12345678, 4, 4), DM31_ERR_FORMAT);
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, DM31_FMT_YUYV, 0, 4), DM31_ERR_SIZE);
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, DM31_FMT_YUYV, 4, -1), DM31_ERR_SIZE);
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, DM31_FMT_YUYV, 4, 0), DM31_ERR_SIZE);
  EXPECT_EQ(DM31ImgCreate(nullptr, &r, DM31_FMT_Y8U4V4, 12, 2), DM31_ERR_SIZE);
  EXPECT_EQ(DM31ImgCreate(nullptr, nullptr, DM31_FMT_Y, 4, 4), DM31_ERR_ARG);
  EXPECT_EQ(DM31ImgGetPixel(nullptr, 0, 0), 0u);
  DM31ImgRelease(nullptr, nullptr);
}

TEST(ImageRecord, OffsetOfSemiPlanarMovesBothPlanes) {
  Img im(DM31_FMT_YUV420LP, 16, 12);
  DM31_IMG v = im.r;
  DM31ImgChunky2Plannar(&v);
  DM31_IMG o = im.r;
  ASSERT_EQ(DM31ImgOffset(&o, 4, 6), 0);
  EXPECT_EQ(o.ppu8Plane[0] - v.ppu8Plane[0], 4 + 6 * v.pi32Pitch[0]);
  EXPECT_EQ(o.ppu8Plane[1] - v.ppu8Plane[1], 4 + 3 * v.pi32Pitch[1]);
}

TEST(ImageRecord, ReleaseRefusesAThreePlaneRecordWhosePointerIsNowAPitch) {
  Img im(DM31_FMT_YUV420Planar, 8, 8);
  DM31_IMG bad = im.r;
  DM31ImgOffset(&bad, 2, 2);  // converted in place: pu8Data storage now holds pitches
  DM31ImgRelease(nullptr, &bad);  // must not free a pointer made of pitches
  SUCCEED();
}

TEST(ImageRecord, ThresholdAlignAndResize) {
  const uint8_t s[4] = {10, 100, 200, 50};
  uint8_t d[4];
  DM31ImgThresh(s, 4, d, 4, 4, 1, 60, 7);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 255);
  DM31ImgThresh(s, 4, d, 4, 4, 1, 60, 3);
  EXPECT_EQ(d[0], 10);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_Y8U4V4, 9), 16);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_YUV420LP, 5), 8);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_YUYV, 5), 6);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_YUYV, -3), 0);
  const uint8_t g[4] = {0, 100, 200, 50};
  uint8_t big[16];
  GrayResize(g, 2, 2, 2, big, 4, 4, 4, 1);
  EXPECT_EQ(big[3], 100);   // last column repeats
  EXPECT_EQ(big[12], 200);  // last row repeats
}

// Every threshold mode against its row of the table; an unknown mode acts as mode 0; the
// source may be the destination.
TEST(ImageRecord, ThresholdModesFollowTheirTable) {
  struct Mode {
    int mode;
    int above, atOrBelow;  // -1: the source byte itself
  };
  const Mode modes[] = {{0, 255, 0}, {1, 0, 255}, {2, -1, 0}, {3, 0, -1}, {4, 255, -1}, {5, -1, 255}, {9, 255, 0},
                        {-1, 255, 0}};
  std::mt19937 rng(51);
  for (const Mode& m : modes) {
    for (int t : {-5, 0, 60, 254, 255, 300}) {
      uint8_t s[3 * 7], d[3 * 8];
      for (auto& v : s) v = static_cast<uint8_t>(rng());
      s[0] = static_cast<uint8_t>(std::clamp(t, 0, 255));  // a byte equal to the threshold
      std::fill(std::begin(d), std::end(d), 0x77);
      ASSERT_EQ(DM31ImgThresh(s, 7, d, 8, 6, 3, t, m.mode), 0);
      for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 8; ++x) {
          const int v = x < 6 ? s[r * 7 + x] : 0;
          const int pick = v > t ? m.above : m.atOrBelow;
          ASSERT_EQ(d[r * 8 + x], x < 6 ? (pick < 0 ? v : pick) : 0x77) << "mode " << m.mode << " t " << t;
        }
      uint8_t inPlace[3 * 7];
      std::copy(std::begin(s), std::end(s), inPlace);
      DM31ImgThresh(inPlace, 7, inPlace, 7, 6, 3, t, m.mode);
      for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(inPlace[r * 7 + x], d[r * 8 + x]);
    }
  }
}

// Grey resize against the formulas of each mode, over shrinking and growing sizes; a mode with
// no rule for the direction writes nothing.
TEST(ImageRecord, GrayResizeModesFollowTheirFormulas) {
  std::mt19937 rng(52);
  for (int round = 0; round < 300; ++round) {
    const int64_t sw = 1 + rng() % 12, sh = 1 + rng() % 12, dw = 1 + rng() % 12, dh = 1 + rng() % 12;
    const int mode = static_cast<int>(rng() % 4);
    const int64_t sp = sw + rng() % 3, dp = dw + rng() % 3;
    std::vector<uint8_t> src(sp * sh), dst(dp * dh, 0x5C);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    auto S = [&](int64_t y, int64_t x) { return int64_t{src[y * sp + x]}; };
    std::vector<uint8_t> e = dst;
    const bool grows = dw > sw || dh > sh, same = dw == sw && dh == sh;
    for (int64_t i = 0; i < dh; ++i)
      for (int64_t j = 0; j < dw; ++j) {
        int64_t o = -1;
        if (same) {
          o = S(i, j);
        } else if (mode == 0) {
          const int64_t step = (sw * 256 + dw / 2) / dw;
          o = S(i * sh / dh, std::min(sw - 1, (128 + j * step) >> 8));
        } else if (mode == 1 && grows) {
          const int64_t fx = j * ((sw << 8) / dw), fy = i * ((sh << 8) / dh);
          const int64_t y0 = fy >> 8, y1 = std::min(y0 + 1, sh - 1), x0 = fx >> 8, x1 = std::min(x0 + 1, sw - 1);
          if (x1 > x0 && y1 > y0)
            o = ((S(y0, x0) * (256 * x1 - fx) + S(y0, x1) * (fx - 256 * x0)) * (256 * y1 - fy) +
                 (S(y1, x0) * (256 * x1 - fx) + S(y1, x1) * (fx - 256 * x0)) * (fy - 256 * y0)) >> 16;
          else
            o = S(y0, x0);
        } else if (mode == 1) {
          const int64_t fy = i * sh * 256 / dh, fx = j * sw * 256 / dw, y0 = fy >> 8, x0 = fx >> 8;
          const int64_t y1 = std::min(y0 + 1, sh - 1), x1 = std::min(x0 + 1, sw - 1);
          o = ((S(y0, x0) * ((x0 + 1) * 256 - fx) + S(y0, x1) * (fx % 256)) * ((y0 + 1) * 256 - fy) +
               (S(y1, x0) * ((x0 + 1) * 256 - fx) + S(y1, x1) * (fx % 256)) * (fy % 256)) / 65536;
        } else if (mode == 2 && !grows) {
          const int64_t top = i * sh / dh, bot = std::min(sh, (i + 1) * sh / dh);
          const int64_t left = j * sw / dw, right = std::min(sw, (j + 1) * sw / dw);
          int64_t m = 0;
          for (int64_t y = top; y < bot; ++y)
            for (int64_t x = left; x < right; ++x) m = std::max(m, S(y, x));
          o = (m + S((top + bot) / 2, (left + right) / 2)) / 2;
        }
        if (o >= 0) e[i * dp + j] = static_cast<uint8_t>(o);
      }
    GrayResize(src.data(), sp, sw, sh, dst.data(), dp, dw, dh, mode);
    ASSERT_EQ(dst, e) << "mode " << mode << " " << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(ImageRecord, YyuvPixelsReadFromTheirPairs) {
  Img im(DM31_FMT_YYUV, 4, 1);
  const uint8_t bytes[8] = {10, 11, 12, 13, 20, 21, 22, 23};
  std::copy(bytes, bytes + 8, im.r.pu8Data);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 0, 0), (10u << 16) | (12u << 8) | 13u);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 1, 0), (11u << 16) | (12u << 8) | 13u);
  EXPECT_EQ(DM31ImgGetPixel(&im.r, 3, 0), (21u << 16) | (22u << 8) | 23u);
  EXPECT_EQ(DM31ImgGetY(&im.r, 2, 0), 20u);
}

// ---- colour
TEST(Colour, GoldenPixels) {
  uint32_t yuv, rgb;
  DM31RGB2YUV(0xFFFFFF, &yuv);
  EXPECT_EQ(yuv, 0xFF8080u);
  DM31RGB2YUV(0, &yuv);
  EXPECT_EQ(yuv, 0x008080u);
  DM31RGB2YUV(0xFF0000, &yuv);
  EXPECT_EQ(yuv, (76u << 16) | (85u << 8) | 255u);
  DM31YUV2RGB(yuv, &rgb);
  EXPECT_EQ(rgb, 254u << 16);
  DM31YUV2RGB(0xFF8080, &rgb);
  EXPECT_EQ(rgb, 0xFFFFFFu);
}

TEST(Colour, PairConvertersSkipTheOddColumnAndBackwardOrderWorksInPlace) {
  uint8_t bgr[2 * 9], out[2 * 8];
  for (int i = 0; i < 18; ++i) bgr[i] = static_cast<uint8_t>(i * 13);
  std::fill(out, out + 16, 0xEE);
  DM31BGRIMG2YUYV(bgr, 9, out, 8, 3, 2);
  EXPECT_EQ(out[4], 0xEE);
  const uint8_t bw[6] = {0, 0, 0, 255, 255, 255};
  uint8_t u[4];
  DM31BGRIMG2UYVY(bw, 6, u, 4, 2, 1);
  EXPECT_EQ(u[0], 128);
  EXPECT_EQ(u[1], 0);
  EXPECT_EQ(u[3], 255);
  // YUYV -> BGR into the source's own bytes equals a separate buffer
  std::mt19937 rng(2);
  std::vector<uint8_t> buf(4 * 12 * 3), sep(4 * 12 * 3);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 16; ++i) buf[r * 36 + i] = static_cast<uint8_t>(rng());
  DM31YUYVIMG2BGR(buf.data(), 36, sep.data(), 36, 8, 4);
  DM31YUYVIMG2BGR(buf.data(), 36, buf.data(), 36, 8, 4);
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 24; ++i) ASSERT_EQ(buf[r * 36 + i], sep[r * 36 + i]);
}

TEST(Colour, FourFourFourConvertersMatchThePerPixelFunctions) {
  std::mt19937 rng(4);
  Img bgr(DM31_FMT_BGR, 9, 3), yuv(DM31_FMT_YUV, 9, 3), back(DM31_FMT_BGR, 9, 3);
  for (int i = 0; i < 3 * bgr.r.i32Pitch; ++i) bgr.r.pu8Data[i] = static_cast<uint8_t>(rng());
  ASSERT_EQ(DM31ImgFmtTrans(&bgr.r, &yuv.r), 0);
  ASSERT_EQ(DM31ImgFmtTrans(&yuv.r, &back.r), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      const uint32_t p = DM31ImgGetPixel(&bgr.r, x, y);  // B, G, R
      uint32_t e, r;
      DM31RGB2YUV(((p & 0xFF) << 16) | (p & 0xFF00) | (p >> 16), &e);
      ASSERT_EQ(DM31ImgGetPixel(&yuv.r, x, y), e);
      DM31YUV2RGB(e, &r);
      ASSERT_EQ(DM31ImgGetPixel(&back.r, x, y), ((r & 0xFF) << 16) | (r & 0xFF00) | (r >> 16));
    }
  Img nv12(DM31_FMT_YUV420LP, 8, 4), nv21(DM31_FMT_YUV420VU, 8, 4);
  EXPECT_EQ(DM31ImgFmtTrans(&nv12.r, &nv21.r), DM31_ERR_FORMAT);
  Img rgb(DM31_FMT_RGB, 2, 1), w565(DM31_FMT_RGB565, 2, 1);
  rgb.r.pu8Data[0] = 255, rgb.r.pu8Data[1] = 0, rgb.r.pu8Data[2] = 0;
  ASSERT_EQ(DM31ImgFmtTrans(&rgb.r, &w565.r), 0);
  EXPECT_EQ(w565.r.pu8Data[1], 0xF8);
}

// BGR to RGB reverses each pixel's bytes, and back; BGR through RGB565 keeps the top 5, 6 and 5
// bits of each channel in its own place.
TEST(Colour, ByteOrderAndRgb565TransfersKeepEachChannel) {
  std::mt19937 rng(6);
  const int W = 7, H = 3;
  Img bgr(DM31_FMT_BGR, W, H), rgb(DM31_FMT_RGB, W, H), back(DM31_FMT_BGR, W, H), w565(DM31_FMT_RGB565, W, H),
      from565(DM31_FMT_BGR, W, H);
  for (int i = 0; i < H * bgr.r.i32Pitch; ++i) bgr.r.pu8Data[i] = static_cast<uint8_t>(rng());
  ASSERT_EQ(DM31ImgFmtTrans(&bgr.r, &rgb.r), 0);
  ASSERT_EQ(DM31ImgFmtTrans(&rgb.r, &back.r), 0);
  ASSERT_EQ(DM31ImgFmtTrans(&bgr.r, &w565.r), 0);
  ASSERT_EQ(DM31ImgFmtTrans(&w565.r, &from565.r), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = bgr.r.pu8Data + y * bgr.r.i32Pitch + 3 * x;
      const uint8_t* q = rgb.r.pu8Data + y * rgb.r.i32Pitch + 3 * x;
      const uint8_t* b = back.r.pu8Data + y * back.r.i32Pitch + 3 * x;
      const uint8_t* e = from565.r.pu8Data + y * from565.r.i32Pitch + 3 * x;
      for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(q[k], p[2 - k]) << x << "," << y << " byte " << k;
        ASSERT_EQ(b[k], p[k]) << x << "," << y << " byte " << k;
        ASSERT_EQ(e[k], p[k] & (k == 1 ? 0xFC : 0xF8)) << x << "," << y << " byte " << k;
      }
    }
}

// Equal codes are a copy, also for the pixel functions' further codes that the copy takes.
TEST(Colour, TransferOfEqualFurtherCodesCopies) {
  for (const uint32_t f : {0x00200013u, 0x00600013u, 0x10200013u}) {
    Img src(f, 6, 2), dst(f, 6, 2);
    DM31_IMG sv = src.r, dv = dst.r;
    ASSERT_EQ(DM31ImgChunky2Plannar(&sv), 0);
    ASSERT_EQ(DM31ImgChunky2Plannar(&dv), 0);
    const int planes = f == 0x10200013u ? 3 : 1;
    for (int i = 0; i < planes; ++i) {
      uint8_t* sp = planes == 3 ? sv.ppu8Plane[i] : sv.pu8Data;
      uint8_t* dp = planes == 3 ? dv.ppu8Plane[i] : dv.pu8Data;
      const int pitch = planes == 3 ? sv.pi32Pitch[i] : sv.i32Pitch;
      for (int k = 0; k < 2 * pitch; ++k) sp[k] = static_cast<uint8_t>(k + 10 * i), dp[k] = 0;
    }
    ASSERT_EQ(DM31ImgFmtTrans(&src.r, &dst.r), 0) << std::hex << f;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 6; ++x)
        EXPECT_EQ(DM31ImgGetPixel(&dst.r, x, y), DM31ImgGetPixel(&src.r, x, y)) << std::hex << f << " " << x;
  }
}

// A pair without a converter is refused by format whatever the sizes; a pair that converts, into
// a destination smaller than the source, by size. Neither writes a pixel of the destination.
TEST(Colour, TransferRefusalsWriteNothing) {
  struct Case {
    uint32_t from;
    int sw, sh;
    uint32_t to;
    int dw, dh;
    int32_t rc;
  };
  const Case cases[] = {
      {DM31_FMT_YUV420LP, 8, 8, DM31_FMT_YUV420VU, 8, 8, DM31_ERR_FORMAT},
      {DM31_FMT_YUV420LP, 8, 8, DM31_FMT_YUV420VU, 4, 4, DM31_ERR_FORMAT},
      {DM31_FMT_Y, 8, 8, DM31_FMT_BGR, 8, 8, DM31_ERR_FORMAT},
      {DM31_FMT_Y, 8, 8, DM31_FMT_BGR, 4, 4, DM31_ERR_FORMAT},
      {DM31_FMT_Y, 8, 8, DM31_FMT_BGR, 8, 4, DM31_ERR_FORMAT},
      {DM31_FMT_YUYV, 8, 8, DM31_FMT_YUV420Planar, 4, 8, DM31_ERR_FORMAT},
      {DM31_FMT_RGB565, 8, 8, DM31_FMT_RGB, 4, 4, DM31_ERR_FORMAT},
      {DM31_FMT_RGB, 8, 8, DM31_FMT_YUV, 8, 8, DM31_ERR_FORMAT},  // RGB goes to BGR and 5-6-5 only
      {DM31_FMT_Y, 8, 8, DM31_FMT_RGB565, 8, 8, DM31_ERR_FORMAT},
      {DM31_FMT_BGR, 8, 8, DM31_FMT_YUV420LP, 4, 4, DM31_ERR_SIZE},
      {DM31_FMT_YUYV, 8, 8, DM31_FMT_BGR, 8, 4, DM31_ERR_SIZE},
      {DM31_FMT_RGB, 8, 8, DM31_FMT_RGB565, 4, 8, DM31_ERR_SIZE},
      {DM31_FMT_BGR, 8, 8, DM31_FMT_BGR, 4, 4, DM31_ERR_SIZE},
      {DM31_FMT_BGR, 8, 8, 0x10200013u, 8, 8, DM31_ERR_FORMAT},  // read-only code: no converter
  };
  for (const Case& c : cases) {
    Img src(c.from, c.sw, c.sh), dst(c.to, c.dw, c.dh);
    for (int y = 0; y < c.sh; ++y)
      for (int x = 0; x < c.sw; ++x) DM31ImgSetPixel(&src.r, x, y, 0x102030u + 0x010101u * (x + y));
    std::vector<uint32_t> before;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) {
        DM31ImgSetPixel(&dst.r, x, y, 0xC08040u);
        before.push_back(DM31ImgGetPixel(&dst.r, x, y));
      }
    EXPECT_EQ(DM31ImgFmtTrans(&src.r, &dst.r), c.rc) << std::hex << c.from << " -> " << c.to << std::dec << " "
                                                     << c.dw << " x " << c.dh;
    std::vector<uint32_t> after;
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) after.push_back(DM31ImgGetPixel(&dst.r, x, y));
    EXPECT_EQ(after, before) << std::hex << c.from << " -> " << c.to << std::dec << " " << c.dw << " x " << c.dh;
  }
}

// BGR to each subsampled code stores every pixel's luma and its unit's chroma by that unit's rule:
// the mean of the pixels' own rounded samples for pairs (packed and planar 4:2:2) and 2 x 2
// blocks (planar 4:2:0); the rounded sum of the unrounded terms for the pair planes (NV12, NV21,
// over the block) and Y8U4V4 (over the pair). Back to BGR, each pixel takes its own luma and its
// unit's chroma. Y8U4V4 rows end at the last whole group of eight: the rest is not written.
TEST(Colour, SubsampledCodesStoreEachUnitsChromaByItsRule) {
  enum Rule { Pair, Block, BlockSum, PairSum };
  const struct { uint32_t fmt; Rule rule; } codes[] = {
      {DM31_FMT_YUYV, Pair},          {DM31_FMT_UYVY, Pair},         {DM31_FMT_YYUV, Pair},
      {DM31_FMT_Y1VY0U, Pair},        {DM31_FMT_YUV422Planar, Pair}, {DM31_FMT_YUV422LP, Pair},
      {DM31_FMT_YUV420Planar, Block}, {DM31_FMT_YUV420LP, BlockSum}, {DM31_FMT_YUV420VU, BlockSum},
      {DM31_FMT_Y8U4V4, PairSum},
  };
  constexpr int W = 16, H = 4;
  std::mt19937 rng(11);
  Img bgr(DM31_FMT_BGR, W, H);
  for (int i = 0; i < H * bgr.r.i32Pitch; ++i) bgr.r.pu8Data[i] = static_cast<uint8_t>(rng());
  struct Terms { int64_t y, cu, cv; int u, v; };
  auto terms = [&](int x, int y) {
    const uint32_t p = DM31ImgGetPixel(&bgr.r, x, y);  // B, G, R
    const int64_t B = p >> 16, G = (p >> 8) & 0xFF, R = p & 0xFF;
    const int64_t S = 9798 * R + 19235 * G + 3736 * B;
    const int64_t cu = ((B * 128 - (S >> 8)) * 18492) >> 7, cv = ((R * 128 - (S >> 8)) * 23372) >> 7;
    auto own = [](int64_t c) { return static_cast<int>(std::clamp<int64_t>(((c + 16384) >> 15) + 128, 0, 255)); };
    return Terms{(S + 16384) >> 15, cu, cv, own(cu), own(cv)};
  };
  auto clamp8 = [](int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)); };
  // The first pair of row 0 puts the pair sum of the unrounded U terms one below a rounding edge
  // (2^15 less than a multiple of 2^16), where a sum one larger would round up.
  DM31ImgSetPixel(&bgr.r, 0, 0, 0x405080u);
  bool found = false;
  for (uint32_t b = 0; b < (1u << 24) && !found; ++b) {
    DM31ImgSetPixel(&bgr.r, 1, 0, b);
    found = ((terms(0, 0).cu + terms(1, 0).cu) % 65536 + 65536) % 65536 == 32767;
  }
  ASSERT_TRUE(found);
  for (const auto& c : codes) {
    Img yuv(c.fmt, W, H), back(DM31_FMT_BGR, W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) DM31ImgSetPixel(&yuv.r, x, y, 0x0A0B0Cu);
    ASSERT_EQ(DM31ImgFmtTrans(&bgr.r, &yuv.r), 0) << std::hex << c.fmt;
    ASSERT_EQ(DM31ImgFmtTrans(&yuv.r, &back.r), 0) << std::hex << c.fmt;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint32_t got = DM31ImgGetPixel(&yuv.r, x, y);
        const int x0 = x & ~1, y0 = c.rule == Block || c.rule == BlockSum ? y & ~1 : y;
        const int rows = y0 == y && (c.rule == Pair || c.rule == PairSum) ? 1 : 2;
        int64_t su = 0, sv = 0, cu = 0, cv = 0;
        for (int j = 0; j < rows; ++j)
          for (int i = 0; i < 2; ++i) {
            const Terms t = terms(x0 + i, y0 + j);
            su += t.u, sv += t.v, cu += t.cu, cv += t.cv;
          }
        uint32_t u, v;
        if (c.rule == Pair) u = clamp8((su + 1) >> 1), v = clamp8((sv + 1) >> 1);
        else if (c.rule == Block) u = clamp8((su + 2) >> 2), v = clamp8((sv + 2) >> 2);
        else if (c.rule == BlockSum) u = clamp8(((cu + 65536) >> 17) + 128), v = clamp8(((cv + 65536) >> 17) + 128);
        else u = clamp8(((cu + 32768) >> 16) + 128), v = clamp8(((cv + 32768) >> 16) + 128);
        const uint32_t want = static_cast<uint32_t>(terms(x, y).y) << 16 | u << 8 | v;
        ASSERT_EQ(got, want) << std::hex << c.fmt << std::dec << " at " << x << "," << y;
        uint32_t rgb;
        DM31YUV2RGB(want, &rgb);
        ASSERT_EQ(DM31ImgGetPixel(&back.r, x, y), ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | (rgb >> 16))
            << std::hex << c.fmt << std::dec << " back at " << x << "," << y;
      }
  }
  // RGB565 words keep the top 5, 6 and 5 bits of R, G and B.
  Img w565(DM31_FMT_RGB565, W, H);
  ASSERT_EQ(DM31ImgFmtTrans(&bgr.r, &w565.r), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t p = DM31ImgGetPixel(&bgr.r, x, y);
      const uint32_t B = p >> 16, G = (p >> 8) & 0xFF, R = p & 0xFF;
      const uint8_t* q = w565.r.pu8Data + y * w565.r.i32Pitch + 2 * x;
      ASSERT_EQ(q[0] | q[1] << 8, (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3)) << x << "," << y;
    }
  // 12 columns of Y8U4V4: one group written, the next 16 bytes of each row untouched.
  std::vector<uint8_t> groups(2 * 40, 0xEE);
  DM31BGRIMG2Y8U4V4(bgr.r.pu8Data, bgr.r.i32Pitch, groups.data(), 40, 12, 2);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 40; ++i) {
      if (i < 16) {
        EXPECT_NE(groups[y * 40 + i], 0xEE) << y << "," << i;
      } else {
        EXPECT_EQ(groups[y * 40 + i], 0xEE) << y << "," << i;
      }
    }
}

TEST(Colour, Nv12OddSizeWritesWholeBlocksOnly) {
  std::vector<uint8_t> bgr(5 * 15, 100), y(5 * 8, 0xEE), uv(3 * 8, 0xEE);
  uint8_t* planes[2] = {y.data(), uv.data()};
  const int32_t pitches[2] = {8, 8};
  DM31BGRIMG2YUV420LP(bgr.data(), 15, planes, pitches, 5, 5);
  EXPECT_NE(y[3 * 8 + 3], 0xEE);
  EXPECT_EQ(y[3 * 8 + 4], 0xEE);
  EXPECT_EQ(y[4 * 8 + 0], 0xEE);
  EXPECT_NE(uv[1 * 8 + 3], 0xEE);
  EXPECT_EQ(uv[1 * 8 + 4], 0xEE);
  EXPECT_EQ(uv[2 * 8], 0xEE);
}

// ---- numeric tables and functions
TEST(MathTables, GeneratedTablesEqualTheirFormulasAndPinnedEntries) {
  for (int i = 0; i <= 360; ++i) ASSERT_EQ(g_DM_wCOS1024[i], dm31gen::cos1024(i)) << i;
  EXPECT_EQ(g_DM_wCOS1024[0], 1024);
  EXPECT_EQ(g_DM_wCOS1024[240], 512);
  EXPECT_EQ(g_DM_wCOS1024[360], 0);
  for (int i = 1; i <= 360; ++i) ASSERT_LE(g_DM_wCOS1024[i], g_DM_wCOS1024[i - 1]);
  auto same = [](const double* t, const std::vector<std::string>& f) {
    for (size_t i = 0; i < f.size(); ++i)
      if (t[i] != std::strtod(f[i].c_str(), nullptr)) return false;
    return true;
  };
  EXPECT_TRUE(same(DM31_ExpTables.E0, dm31gen::exp_e0()));
  EXPECT_TRUE(same(DM31_ExpTables.E1, dm31gen::exp_e1()));
  EXPECT_TRUE(same(DM31_ExpTables.E2, dm31gen::exp_e2()));
  EXPECT_TRUE(same(DM31_LogTables.L1, dm31gen::log_l1()));
  EXPECT_TRUE(same(DM31_LogTables.L2, dm31gen::log_l2()));
  EXPECT_EQ(DM31_ExpTables.E0[89], 0.0);
  EXPECT_EQ(DM31_ExpTables.E1[4096], 2.718282);
  EXPECT_EQ(DM31_LogTables.L1[4096], 0.693147);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(DM31_NLWeights[i], dm31gen::nl_weight(i));
}

TEST(MathFunctions, GoldenValues) {
  EXPECT_FLOAT_EQ(DM31FSQRT(4), 2);
  EXPECT_FLOAT_EQ(DM31FSQRT(100), 10);
  EXPECT_FLOAT_EQ(DM31FSQRT(0.25f), 0.5f);
  EXPECT_EQ(DM31FSQRT(1e-6f), 0);
  const float d2r = 3.1415927f / 180.0f;
  EXPECT_FLOAT_EQ(DM31FACOS(0.5f), 60 * d2r);
  EXPECT_FLOAT_EQ(DM31FACOS(-0.5f), 120 * d2r);
  EXPECT_FLOAT_EQ(DM31FACOS(0.709f), 44.75f * d2r);
  EXPECT_FLOAT_EQ(DM31FACOS(0.4f), 66.25f * d2r);  // t is rounded, not truncated plus a half
  EXPECT_EQ(DM31FACOS(1), 0);
  EXPECT_FLOAT_EQ(DM31FACOS(-1), 3.1415927f);
  EXPECT_FLOAT_EQ(DM31FACOS(0), 89.75f * d2r);
  EXPECT_FLOAT_EQ(DM31FEXP(1), 2.718282f);
  EXPECT_FLOAT_EQ(DM31FEXP(-1), 1 / 2.718282f);
  EXPECT_EQ(DM31FEXP(-100), 0);
  EXPECT_GT(DM31FEXP(-88), 0);  // only values below -88 give 0
  EXPECT_EQ(DM31FEXP(-88), 1 / DM31FEXP(88));
  EXPECT_TRUE(std::isinf(DM31FEXP(100)));  // past the table: no read beyond it
  EXPECT_EQ(DM31FLOG(1), 0);
  EXPECT_FLOAT_EQ(DM31FLOG(2), 0.693147f);
  EXPECT_FLOAT_EQ(DM31FLOG(0.5f), -0.693147f);
  EXPECT_TRUE(std::isinf(DM31FLOG(0)));
  EXPECT_TRUE(std::isnan(DM31FLOG(-1)));
  EXPECT_NEAR(DM31FLOG(1e12f), std::log(1073741824.0f), 1e-3);  // saturates, terminates
  EXPECT_EQ(DM31FPOW(0, 0), 0);
  EXPECT_EQ(DM31FPOW(3, 0), 1);
  EXPECT_EQ(DM31FPOW(-2, 3), -8);
  EXPECT_EQ(DM31FPOW(-2, -2), 0.25f);
  EXPECT_EQ(DM31FPOW(-2, 2.9f), 4);
  for (float x = 0.01f; x < 50; x *= 1.37f) {
    EXPECT_NEAR(DM31FSQRT(x), std::sqrt(x), 1e-4 * std::sqrt(x));
    EXPECT_NEAR(DM31FLOG(x), std::log(x), 1e-4);
    EXPECT_NEAR(DM31FPOW(x, 0.7f), std::pow(x, 0.7f), 1e-3 * std::pow(x, 0.7f));
  }
}

TEST(BigNum, AgreesWithNative64Bit) {
  DM31_BIGNUM a, b, o;
  DM31BigNum_InitFrom32(-3, &a);
  DM31BigNum_InitFrom32(5, &b);
  EXPECT_EQ(DM31BigNumsignedMul(&a, &b, &o), 10);
  EXPECT_EQ(static_cast<int64_t>((uint64_t(uint32_t(o.i32High)) << 32) | o.u32Low), -15);
  std::mt19937 rng(8);
  for (int i = 0; i < 1000; ++i) {
    const int32_t x = static_cast<int32_t>(rng()), y = static_cast<int32_t>(rng());
    DM31BigNum_InitFrom32(x, &a), DM31BigNum_InitFrom32(y, &b);
    auto v = [](const DM31_BIGNUM& n) { return static_cast<int64_t>((uint64_t(uint32_t(n.i32High)) << 32) | n.u32Low); };
    const int32_t sa = DM31BigNumAdd(&a, &b, &o);
    ASSERT_EQ(v(o), int64_t{x} + y);
    ASSERT_EQ(sa, (int64_t{x} + y > 0) - (int64_t{x} + y < 0));
    DM31BigNumSub(&a, &b, &o);
    ASSERT_EQ(v(o), int64_t{x} - y);
    DM31BigNumMulU32(uint32_t(x), uint32_t(y), &o);
    ASSERT_EQ(uint64_t(v(o)), uint64_t(uint32_t(x)) * uint32_t(y));
    ASSERT_EQ(DM31BigNumsignedMul(&a, &b, &o), 10);
    ASSERT_EQ(v(o), int64_t{x} * y);
  }
}

// Products whose magnitude passes the sign bit overflow; -2^63 is the one magnitude of 2^63
// that fits (the product used to come back negative with success).
TEST(BigNum, SignedProductMustFitTheSignedResult) {
  const struct {
    int64_t a, b;
    int32_t rc;
    int64_t value;
  } cases[] = {
      {2, int64_t{1} << 62, -10, 0},
      {3, int64_t{1} << 62, -10, 0},
      {int64_t{1} << 32, int64_t{1} << 31, -10, 0},
      {INT64_MIN, -1, -10, 0},
      {-(int64_t{1} << 32), -(int64_t{1} << 31), -10, 0},
      {-2, int64_t{1} << 62, 10, INT64_MIN},
      {-(int64_t{1} << 32), int64_t{1} << 31, 10, INT64_MIN},
      {INT64_MIN, 1, 10, INT64_MIN},
      {INT64_MAX, 1, 10, INT64_MAX},
      {INT64_MAX, -1, 10, -INT64_MAX},
      {int64_t{1} << 31, int64_t{1} << 31, 10, int64_t{1} << 62},
      {(int64_t{1} << 62) - 1, 2, 10, INT64_MAX - 1},
  };
  auto big = [](int64_t v) {
    return DM31_BIGNUM{static_cast<uint32_t>(v), static_cast<int32_t>(static_cast<uint64_t>(v) >> 32)};
  };
  for (const auto& c : cases) {
    const DM31_BIGNUM a = big(c.a), b = big(c.b);
    DM31_BIGNUM o{};
    ASSERT_EQ(DM31BigNumsignedMul(&a, &b, &o), c.rc) << c.a << " * " << c.b;
    if (c.rc == 10) {
      EXPECT_EQ(static_cast<int64_t>((uint64_t(uint32_t(o.i32High)) << 32) | o.u32Low), c.value) << c.a << " * " << c.b;
    }
  }
}

TEST(BigNum, SignedProductWithAMissingOperandIsRefusedAndWritesNothing) {
  const DM31_BIGNUM a{3, 0};
  DM31_BIGNUM o{7, 7};
  EXPECT_EQ(DM31BigNumsignedMul(nullptr, &a, &o), -10);
  EXPECT_EQ(DM31BigNumsignedMul(&a, nullptr, &o), -10);
  EXPECT_EQ(DM31BigNumsignedMul(&a, &a, nullptr), -10);
  EXPECT_EQ(o.u32Low, 7u);
  EXPECT_EQ(o.i32High, 7);
}

// ---- smoothing and median
TEST(Smooth, WindowOfEightOnTwentyByTwelve) {
  std::vector<uint8_t> s(20 * 12), d(20 * 12, 0xEE);
  std::mt19937 rng(6);
  for (auto& v : s) v = static_cast<uint8_t>(rng());
  ASSERT_EQ(DM31SmoothBlock(nullptr, s.data(), 20, 0x10, d.data(), 20, 0x10, 20, 12, 8), 0);
  auto sum = [&](int x0, int y0, int x1, int y1) {
    uint32_t t = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) t += s[y * 20 + x];
    return t;
  };
  EXPECT_EQ(d[4 * 20 + 4], sum(0, 0, 8, 8) >> 6);
  EXPECT_EQ(d[7 * 20 + 15], sum(11, 3, 19, 11) >> 6);
  EXPECT_EQ(d[0], (sum(0, 0, 4, 4) + 8) / 16);  // corner: clipped 4x4 window
  std::vector<uint8_t> c(20 * 12, 200), e(20 * 12);
  ASSERT_EQ(DM31SmoothBlock(nullptr, c.data(), 20, 0x10, e.data(), 20, 0x10, 20, 12, 3), 0);
  for (auto v : e) ASSERT_EQ(v, 200);
  std::vector<uint8_t> f(20 * 12, 0xEE);
  ASSERT_EQ(DM31SmoothBlock(nullptr, s.data(), 20, 0x10, f.data(), 20, 0x10, 20, 12, 20), 0);
  EXPECT_EQ(f[0], 0xEE);
  ASSERT_EQ(DM31SmoothBlock(nullptr, s.data(), 20, 0x10, f.data(), 20, 0x10, 20, 12, 0), 0);  // no division by 0
}

// Random blocks and windows against the box-mean rules: U8 outputs everywhere (interior by
// shift or rounded division, borders by their clipped windows), I8 outputs only in the interior.
TEST(Smooth, RandomWindowsFollowTheBoxMeanRules) {
  std::mt19937 rng(53);
  for (int round = 0; round < 120; ++round) {
    const int w = 2 + static_cast<int>(rng() % 30), h = 2 + static_cast<int>(rng() % 20);
    const int k = 2 + static_cast<int>(rng() % static_cast<unsigned>(std::min(w, h) - 1));
    if (k >= w || k >= h) continue;
    const uint32_t st = rng() % 2 ? DM31_TYPE_U8 : DM31_TYPE_I8, dt = rng() % 2 ? DM31_TYPE_U8 : DM31_TYPE_I8;
    if (st == DM31_TYPE_I8 && dt == DM31_TYPE_U8) continue;  // a signed sum has no unsigned mean
    const int sp = w + static_cast<int>(rng() % 3), dp = w + static_cast<int>(rng() % 3);
    std::vector<uint8_t> src(sp * h), dst(dp * h, 0xEE);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    auto S = [&](int x0, int y0, int x1, int y1) {
      int64_t t = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          t += st == DM31_TYPE_I8 ? int64_t{static_cast<int8_t>(src[y * sp + x])} : int64_t{src[y * sp + x]};
      return t;
    };
    std::vector<uint8_t> e = dst;
    const int half = k / 2;
    const bool pow2 = (k & (k - 1)) == 0;
    for (int y = 0; y + k < h; ++y)
      for (int x = 0; x + k < w; ++x) {
        const int64_t t = S(x, y, x + k, y + k), D = int64_t{k} * k;
        int64_t o;
        if (dt == DM31_TYPE_U8) o = pow2 ? t / D : (t + D / 2) / D;
        else o = (t + D / 2) / D;  // truncates toward zero
        e[(y + half) * dp + x + half] = static_cast<uint8_t>(o);
      }
    if (dt == DM31_TYPE_U8)
      for (int oy = 0; oy < h; ++oy)
        for (int ox = 0; ox < w; ++ox) {
          const bool interior = oy >= half && oy < h - k + half && ox >= half && ox < w - k + half;
          if (interior) continue;
          const int x0 = std::max(0, ox - half), x1 = std::min(w, ox - half + k);
          const int y0 = std::max(0, oy - half), y1 = std::min(h, oy - half + k);
          const int64_t area = int64_t{x1 - x0} * (y1 - y0);
          e[oy * dp + ox] = static_cast<uint8_t>((S(x0, y0, x1, y1) + area / 2) / area);
        }
    ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), sp, st, dst.data(), dp, dt, w, h, k), 0);
    ASSERT_EQ(dst, e) << "w " << w << " h " << h << " k " << k << " types " << std::hex << st << "->" << dt;
  }
}

// A power-of-two window with destination depth bits: the shift d + 2 log2 k may reach the
// 32-bit sum's width, and then nothing of the sum is left (the shift went past the word).
TEST(Smooth, ShiftPastTheSumsWidthGivesZero) {
  constexpr int w = 513, h = 513, k = 512;
  std::vector<uint8_t> src(w * h);
  std::mt19937 rng(29);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  uint64_t S = 0;
  for (int y = 0; y < k; ++y)
    for (int x = 0; x < k; ++x) S += src[y * w + x];
  const struct {
    uint32_t dt;
    int shift;
  } cases[] = {{0x5010, 23}, {0xD010, 31}, {0xE010, 32}, {0xF010, 33}};
  for (const auto& c : cases) {
    std::vector<uint8_t> dst(w * h, 0xEE);
    ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), w, DM31_TYPE_U8, dst.data(), w, c.dt, w, h, k), 0);
    const uint64_t want = c.shift < 32 ? S >> c.shift : 0;
    EXPECT_EQ(dst[k / 2 * w + k / 2], want) << std::hex << c.dt;
  }
}

// A 1x1 window is no shortcut: every type pair follows the box-mean rules with D = 1, so U8
// outputs are the source bytes shifted by the depth (the borders unshifted) and I8 outputs the
// source bytes in the interior only.
TEST(Smooth, WindowOfOneFollowsTheRulesForEveryTypePair) {
  constexpr int w = 7, h = 5, sp = 9, dp = 8;
  const struct {
    uint32_t st, dt;
    int shift;  // interior depth shift of a U8 destination
  } cases[] = {{DM31_TYPE_U8, DM31_TYPE_U8, 0},
               {DM31_TYPE_I8, DM31_TYPE_U8, 0},
               {DM31_TYPE_U8, DM31_TYPE_I8, 0},
               {DM31_TYPE_I8, DM31_TYPE_I8, 0},
               {DM31_TYPE_U8, 0x3010, 3}};
  std::mt19937 rng(17);
  std::vector<uint8_t> src(sp * h);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  for (const auto& c : cases) {
    std::vector<uint8_t> dst(dp * h, 0xEE), e = dst;
    const bool u8 = (c.dt & 0xFF0) == DM31_TYPE_U8;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool interior = x < w - 1 && y < h - 1;
        if (u8) e[y * dp + x] = static_cast<uint8_t>(interior ? src[y * sp + x] >> c.shift : src[y * sp + x]);
        else if (interior) e[y * dp + x] = src[y * sp + x];
      }
    ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), sp, c.st, dst.data(), dp, c.dt, w, h, 1), 0);
    EXPECT_EQ(dst, e) << std::hex << c.st << "->" << c.dt;
  }
}

// A window of 0 has no mean (its divisor would be 0): a block of one type is taken as it is,
// and a type change has nothing to write.
TEST(Smooth, WindowOfZeroTakesTheBlockAsItIs) {
  constexpr int w = 7, h = 5, sp = 9, dp = 8;
  std::mt19937 rng(23);
  std::vector<uint8_t> src(sp * h);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  for (const uint32_t t : {DM31_TYPE_U8, DM31_TYPE_I8}) {
    std::vector<uint8_t> dst(dp * h, 0xEE), e = dst;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) e[y * dp + x] = src[y * sp + x];
    ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), sp, t, dst.data(), dp, t, w, h, 0), 0);
    EXPECT_EQ(dst, e) << std::hex << t;
  }
  std::vector<uint8_t> dst(dp * h, 0xEE);
  const std::vector<uint8_t> untouched = dst;
  ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), sp, DM31_TYPE_U8, dst.data(), dp, DM31_TYPE_I8, w, h, 0), 0);
  EXPECT_EQ(dst, untouched);
}

// A table of (w + 1) x (h + 1) entries past what 32-bit sizes and pitches hold is a failed
// allocation, with the destination unchanged.
TEST(Smooth, TablesPastThirtyTwoBitSizesFailAsMemory) {
  std::vector<uint8_t> pool(1 << 20);
  MHandle mm = MMemMgrCreate(pool.data(), pool.size());
  ASSERT_NE(mm, nullptr);
  const struct {
    int32_t w, h;
  } cases[] = {{3, INT32_MAX}, {INT32_MAX, 3}, {INT32_MAX, INT32_MAX}, {INT32_MAX - 1, INT32_MAX}};
  uint8_t src[64] = {}, dst[64];
  for (const auto& c : cases) {
    std::fill(std::begin(dst), std::end(dst), 0xEE);
    EXPECT_EQ(DM31SmoothBlock(mm, src, 8, DM31_TYPE_U8, dst, 8, DM31_TYPE_U8, c.w, c.h, 2), DM31_ERR_MEMORY)
        << c.w << " x " << c.h;
    for (uint8_t v : dst) ASSERT_EQ(v, 0xEE);
  }
  MMemMgrDestroy(mm);
}

// A flat block gives back its value whatever the window: windows whose sums, or sums with their
// rounding half (255.5 x 4104^2), pass 32 bits keep every output at the block's value, and a U8
// sum past 2^31 stays unsigned for an I8 destination (255 comes out as the byte 0xFF).
TEST(Smooth, WindowSumsPastThirtyTwoBitsKeepAFlatBlock) {
  const struct {
    uint32_t st, dt;
    uint8_t value;
    int32_t k;
  } cases[] = {{DM31_TYPE_U8, DM31_TYPE_U8, 255, 4104}, {DM31_TYPE_U8, DM31_TYPE_U8, 255, 4105},
               {DM31_TYPE_U8, DM31_TYPE_U8, 255, 4106}, {DM31_TYPE_I8, DM31_TYPE_I8, 0x7F, 4120},
               {DM31_TYPE_U8, DM31_TYPE_I8, 255, 2902}};
  for (const auto& c : cases) {
    const int32_t n = c.k + 1;
    std::vector<uint8_t> src(size_t(n) * n, c.value), dst(size_t(n) * n, 0x11);
    ASSERT_EQ(DM31SmoothBlock(nullptr, src.data(), n, c.st, dst.data(), n, c.dt, n, n, c.k), 0);
    const int32_t h = c.k / 2;
    EXPECT_EQ(dst[size_t(h) * n + h], c.value) << "interior, k " << c.k;
    if (c.dt == DM31_TYPE_U8) {
      size_t wrong = 0;
      for (uint8_t v : dst) wrong += v != c.value;
      EXPECT_EQ(wrong, 0u) << "k " << c.k;
    }
  }
}

TEST(Integral, EqualsNaiveSumsIncludingTheSixteenBitWrap) {
  std::vector<uint8_t> s(30 * 20, 255);
  std::vector<uint16_t> t16(31 * 21);
  std::vector<uint32_t> t32(31 * 21), sq(31 * 21);
  DM31Integral(s.data(), 30, 0x10, t16.data(), sq.data(), 31, 30, 20);
  DM31Integral_UINT32(s.data(), 30, 0x10, t32.data(), nullptr, 31, 30, 20);
  EXPECT_EQ(t32[20 * 31 + 30], 255u * 600);
  EXPECT_EQ(t16[20 * 31 + 30], static_cast<uint16_t>(255u * 600));
  EXPECT_EQ(sq[2 * 31 + 2], 4u * 255 * 255);
  EXPECT_EQ(t32[0], 0u);
}

// A table pitch short of w + 1 entries, an empty block or a type other than U8 and I8 leaves
// the tables as they were.
TEST(Integral, ShortPitchEmptyBlockOrOtherTypeWritesNothing) {
  const std::vector<uint8_t> s(8 * 4, 9);
  const struct { int32_t pitch, w, h; uint32_t type; } rows[] = {
      {8, 8, 4, 0x10}, {9, 0, 4, 0x10}, {9, 8, 0, 0x10}, {9, 8, 4, 0x20}, {9, 8, 4, 0x120}};
  for (const auto& r : rows) {
    std::vector<uint16_t> t16(9 * 5, 0xBEEF);
    std::vector<uint32_t> t32(9 * 5, 0xBEEF), sq(9 * 5, 0xBEEF);
    DM31Integral(s.data(), 8, r.type, t16.data(), sq.data(), r.pitch, r.w, r.h);
    DM31Integral_UINT32(s.data(), 8, r.type, t32.data(), nullptr, r.pitch, r.w, r.h);
    const std::string tag = std::to_string(r.pitch) + " " + std::to_string(r.w) + "x" + std::to_string(r.h);
    EXPECT_EQ(t16, std::vector<uint16_t>(9 * 5, 0xBEEF)) << tag;
    EXPECT_EQ(t32, std::vector<uint32_t>(9 * 5, 0xBEEF)) << tag;
    EXPECT_EQ(sq, std::vector<uint32_t>(9 * 5, 0xBEEF)) << tag;
  }
}

TEST(Median, RankHalfAndFirstMaximum) {
  uint8_t a[4] = {5, 1, 4, 2};
  EXPECT_EQ(DM31FindMidian(a, 4, 0x10), 4);
  uint8_t one[1] = {9};
  EXPECT_EQ(DM31FindMidian(one, 1, 0x10), 9);
  EXPECT_EQ(DM31FindMidian(a, 4, 0x110), -1);
  std::mt19937 rng(10);
  for (int n = 1; n < 40; ++n) {
    std::vector<uint16_t> v(n);
    for (auto& x : v) x = static_cast<uint16_t>(rng() % 50);
    auto ref = v;
    std::nth_element(ref.begin(), ref.begin() + n / 2, ref.end());
    ASSERT_EQ(DM31FindMidian(v.data(), n, 0x20), ref[n / 2]);
  }
  const uint16_t m[4] = {3, 7, 7, 1};
  EXPECT_EQ(DM31FindMaxIndex(m, 4, 0x20), 1);
  EXPECT_EQ(DM31FindMaxIndex(m, 4, 0x10), -1);
}

}  // namespace
