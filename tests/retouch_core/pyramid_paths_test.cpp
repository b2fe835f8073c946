// Block set-up and release, channel copies through interleaved images, the pyramid paths
// without an engine caller (create, set-pos, whole-pyramid synthesis), the rectangle and
// mask-gated kernels, the image-luma shortcuts and the tiled loops, each against a
// brute-force reference built from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/dm31.h"
#include "norvale/mmem.h"
#include "retouch_core/pyramid_refs.h"

namespace {

TEST(Blocks, CreateInitValidViewAndNullReleases) {
  DM31_B b{};
  ASSERT_EQ(DM31B_Create(nullptr, &b, DM31_TYPE_U8, 13, 3), 0);
  EXPECT_EQ(b.i32Pitch, 16);
  DM31B_Release(nullptr, &b);
  EXPECT_EQ(b.pu8Data, nullptr);
  DM31B_Release(nullptr, &b);  // releasing twice is harmless
  DM31_BE be{};
  const QVL_RECT m{1, 2, 3, 4};
  ASSERT_EQ(DM31BE_Init(&be, DM31_TYPE_U8, &m, 10, 5), 0);
  EXPECT_EQ(be.b.i32Width, 14);
  EXPECT_EQ(be.b.i32Height, 11);
  EXPECT_EQ(be.b.i32Pitch, 16);
  const DM31_B v = DM31BE_ValidBlock(&be);
  EXPECT_EQ(v.pu8Data, be.b.pu8Data + 2 * 16 + 1);
  EXPECT_EQ(v.i32Width, 10);
  EXPECT_EQ(v.i32Height, 5);
  DM31BE_Release(nullptr, &be);
  EXPECT_EQ(be.b.pu8Data, nullptr);
  DM31_BE nomargin{};
  ASSERT_EQ(DM31BE_Init(&nomargin, DM31_TYPE_I8, nullptr, 6, 2), 0);
  EXPECT_EQ(nomargin.rcMargin.left + nomargin.rcMargin.top + nomargin.rcMargin.right + nomargin.rcMargin.bottom, 0);
  DM31BE_Release(nullptr, &nomargin);
  DM31B_Release(nullptr, nullptr);
  DM31BE_Release(nullptr, nullptr);
  DM31CB_Release(nullptr, nullptr);
  DM31PB_Release(nullptr, nullptr);
  DM31IPB_Release(nullptr, nullptr);
  DM31CL_Release(nullptr, nullptr);
  DM31LT_Release(nullptr, nullptr);
  DM31ReleaseNLTable(nullptr, nullptr);
  DM31_PB empty{};
  DM31PB_Release(nullptr, &empty);
}

// A block copy with a channel step moves one channel of an interleaved image both ways.
TEST(Blocks, InterleavedChannelCopyBothWays) {
  const int iw = 9, ih = 6, ip = 3 * iw + 2;
  std::vector<uint8_t> img(ip * ih);
  SweepRandom rnd(31);
  for (auto& v : img) v = static_cast<uint8_t>(rnd(0, 255));
  for (int ch = 0; ch < 3; ++ch) {
    DM31_B b{};
    ASSERT_EQ(DM31B_Create(nullptr, &b, DM31_TYPE_U8, 5, 3), 0);
    DM31B_UpdateBlock(&b, img.data(), ip, DM31_TYPE_U8, 3, ch, 2, 1, 1);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 5; ++c) ASSERT_EQ(b.pu8Data[r * b.i32Pitch + c], img[(1 + r) * ip + 3 * (2 + c) + ch]);
    auto expect = img;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 5; ++c) {
        b.pu8Data[r * b.i32Pitch + c] = static_cast<uint8_t>(r * 5 + c + 40 * ch);
        expect[(1 + r) * ip + 3 * (2 + c) + ch] = static_cast<uint8_t>(r * 5 + c + 40 * ch);
      }
    DM31B_UpdateBlock(&b, img.data(), ip, DM31_TYPE_U8, 3, ch, 2, 1, 0);
    ASSERT_EQ(img, expect);
    DM31B_Release(nullptr, &b);
  }
}

// Whole-pyramid synthesis rebuilds level 0 after analysis (no saturation), matching the
// level-by-level synthesis; set-pos places every level at (x >> l, y >> l).
TEST(PyramidPaths, CreateSetPosAnalysisAndWholeSynthesis) {
  const int W = 64, H = 48, L = 3;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.pu8Data[y * img.i32Pitch + x] = static_cast<uint8_t>(50 + x + y + (x * y) % 5);
  const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(8);
  const int32_t size[2] = {32, 24};
  DM31_IPB a{}, b{};
  ASSERT_EQ(DM31IPB_Create(nullptr, &a, DM31_FMT_Y, W, H, size, &A, &B, L, L, 1), 0);
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &b, DM31_FMT_Y, W, H, size, &A, &B, L, L, 1), 0);
  EXPECT_EQ(DM31IPB_SetPos(&a, 16, 12), 1);
  DM31IPB_SetPosEx(&b, 16, 12, 32, 24, W, H);
  for (int l = 0; l < L; ++l) {
    EXPECT_EQ(a.pPyramid[0].pGauss[l].ptPos.x, 16 >> l);
    EXPECT_EQ(a.pPyramid[0].pGauss[l].ptPos.y, 12 >> l);
  }
  DM31IPB_UpdateBlock(&a, &img, 1);
  DM31IPB_UpdateBlock(&b, &img, 1);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, &a), 0);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, &b), 0);
  ASSERT_EQ(DM31PB_Synthesis(nullptr, &a.pPyramid[0]), 0);
  DM31_PB& pb = b.pPyramid[0];
  for (int l = L - 2; l >= 0; --l)
    ASSERT_EQ(DM31CB_Synthesis(nullptr, &pb.pGauss[l], &pb.pDetail[l], &pb.pGauss[l + 1]), 0);
  const DM31_CB& ga = a.pPyramid[0].pGauss[0];
  const DM31_CB& gb = pb.pGauss[0];
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 32; ++c) {
      const uint8_t va = ga.be.b.pu8Data[(ga.be.rcMargin.top + r) * ga.be.b.i32Pitch + ga.be.rcMargin.left + c];
      const uint8_t vb = gb.be.b.pu8Data[(gb.be.rcMargin.top + r) * gb.be.b.i32Pitch + gb.be.rcMargin.left + c];
      ASSERT_EQ(va, img.pu8Data[(12 + r) * img.i32Pitch + 16 + c]) << r << "," << c;
      ASSERT_EQ(va, vb);
    }
  // Any of the three blocks missing: refused.
  EXPECT_EQ(DM31CB_Synthesis(nullptr, nullptr, &pb.pDetail[0], &pb.pGauss[1]), DM31_ERR_ARG);
  EXPECT_EQ(DM31CB_Synthesis(nullptr, &pb.pGauss[0], nullptr, &pb.pGauss[1]), DM31_ERR_ARG);
  EXPECT_EQ(DM31CB_Synthesis(nullptr, &pb.pGauss[0], &pb.pDetail[0], nullptr), DM31_ERR_ARG);
  DM31IPB_Release(nullptr, &a);
  DM31IPB_Release(nullptr, &b);
  EXPECT_EQ(a.pPyramid, nullptr);
  DM31ImgRelease(nullptr, &img);
}

// Without sharing, detail levels have buffers of their own: the result of analysis and
// synthesis must not depend on what those buffers held before, and away from the image's last
// row and column it gives the image back.
TEST(PyramidPaths, SeparateDetailBuffersDoNotLeakTheirOldContent) {
  const int W = 64, H = 48, L = 3;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.pu8Data[y * img.i32Pitch + x] = static_cast<uint8_t>(60 + x + y + (x * y) % 3);
  std::vector<uint8_t> out[2];
  for (int run = 0; run < 2; ++run) {
    const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(8);
    const int32_t size[2] = {W, H};
    DM31_IPB ipb{};
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, W, H, size, &A, &B, L, L, 0), 0);
    DM31_PB& pb = ipb.pPyramid[0];
    for (int l = 0; l + 1 < L; ++l) {
      DM31_CB& d = pb.pDetail[l];
      ASSERT_NE(d.be.b.pu8Data, pb.pGauss[l].be.b.pu8Data);
      std::memset(d.be.b.pu8Data, run ? 0xFF : 0x00, static_cast<size_t>(d.be.b.i32Pitch) * d.be.b.i32Height);
    }
    DM31IPB_SetPosEx(&ipb, 0, 0, W, H, W, H);
    DM31IPB_UpdateBlock(&ipb, &img, 1);
    ASSERT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
    ASSERT_EQ(DM31PB_Synthesis(nullptr, &pb), 0);
    const DM31_CB& g = pb.pGauss[0];
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c) {
        out[run].push_back(g.be.b.pu8Data[(g.be.rcMargin.top + r) * g.be.b.i32Pitch + g.be.rcMargin.left + c]);
        if (r < H - 2 && c < W - 2) {
          ASSERT_EQ(out[run].back(), img.pu8Data[r * img.i32Pitch + c]) << c << "," << r;
        }
      }
    DM31IPB_Release(nullptr, &ipb);
  }
  EXPECT_EQ(out[0], out[1]);
  DM31ImgRelease(nullptr, &img);
}

// Analysis with keep blocks saves each Gaussian level as it is made (level 0 as loaded), with
// the smaller of the two margins around the inner part.
TEST(PyramidPaths, AnalysisKeepsACopyOfEveryGaussianLevel) {
  const int W = 80, H = 48;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  SweepRandom rnd(36);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img.pu8Data[y * img.i32Pitch + x] = static_cast<uint8_t>(rnd(0, 255));
  const QVL_RECT A = DM31SetRectExt(32), B = DM31SetRectExt(8);
  const int32_t size[2] = {32, 16};
  DM31_IPB p3{}, p2{};
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &p3, DM31_FMT_Y, W, H, size, &A, &B, 3, 0, 1), 0);
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &p2, DM31_FMT_Y, W, H, size, &A, &B, 2, 0, 1), 0);
  DM31IPB_SetPosEx(&p3, 24, 16, 32, 16, W, H);
  DM31IPB_SetPosEx(&p2, 24, 16, 32, 16, W, H);
  DM31IPB_UpdateBlock(&p3, &img, 1);
  DM31IPB_UpdateBlock(&p2, &img, 1);
  DM31_PB& pb = p3.pPyramid[0];
  DM31_BE keep[3] = {};
  const QVL_RECT km = DM31SetRectExt(3);
  for (int l = 0; l < 3; ++l) {
    const DM31_CB& g = pb.pGauss[l];
    ASSERT_EQ(DM31BE_Init(&keep[l], DM31_TYPE_U8, &km, g.be.b.i32Width - g.be.rcMargin.left - g.be.rcMargin.right,
                          g.be.b.i32Height - g.be.rcMargin.top - g.be.rcMargin.bottom), 0);
  }
  // level 0 as loaded, level 1 from a pyramid where it stays Gaussian, level 2 after analysis
  std::vector<uint8_t> level0(pb.pGauss[0].be.b.pu8Data,
                              pb.pGauss[0].be.b.pu8Data + pb.pGauss[0].be.b.i32Pitch * pb.pGauss[0].be.b.i32Height);
  ASSERT_EQ(DM31PB_Analysis(nullptr, &pb, keep), 0);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, &p2), 0);
  const uint8_t* ref[3] = {level0.data(), p2.pPyramid[0].pGauss[1].be.b.pu8Data, pb.pGauss[2].be.b.pu8Data};
  for (int l = 0; l < 3; ++l) {
    const DM31_CB& g = pb.pGauss[l];
    const int iw = g.be.b.i32Width - g.be.rcMargin.left - g.be.rcMargin.right;
    const int ih = g.be.b.i32Height - g.be.rcMargin.top - g.be.rcMargin.bottom;
    EXPECT_EQ(keep[l].b.i32Width - keep[l].rcMargin.left - keep[l].rcMargin.right, iw);
    EXPECT_EQ(keep[l].b.i32Height - keep[l].rcMargin.top - keep[l].rcMargin.bottom, ih);
    for (int r = -3; r < ih + 3; ++r)
      for (int c = -3; c < iw + 3; ++c)
        ASSERT_EQ(keep[l].b.pu8Data[(3 + r) * keep[l].b.i32Pitch + 3 + c],
                  ref[l][(g.be.rcMargin.top + r) * g.be.b.i32Pitch + g.be.rcMargin.left + c])
            << "level " << l << " at " << c << "," << r;
    DM31BE_Release(nullptr, &keep[l]);
  }
  DM31IPB_Release(nullptr, &p3);
  DM31IPB_Release(nullptr, &p2);
  DM31ImgRelease(nullptr, &img);
}

// A flat image has no detail: every sample of a detail level, margins inside the image included,
// comes out 0, with and without sharing; also for a block without margins at the image's corner,
// whose first column and row are the image's. (Without margins the last column is the coarse
// block's 2W - 1, which nothing predicts: it keeps the Gaussian value.)
TEST(PyramidPaths, AFlatImageLeavesNoDetail) {
  const int W = 80, H = 48, L = 3;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  for (int y = 0; y < H; ++y) std::memset(img.pu8Data + y * img.i32Pitch, 100, W);
  const int32_t size[2] = {32, 16};
  const struct { int margin, x, y; } cases[] = {{0, 0, 0}, {8, 24, 16}, {0, 24, 16}};
  for (const auto& c : cases)
    for (const int32_t share : {1, 0}) {
      const QVL_RECT A = DM31SetRectExt(2 * c.margin), B = DM31SetRectExt(c.margin);
      DM31_IPB ipb{};
      ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, W, H, size, &A, &B, L, 0, share), 0);
      DM31IPB_SetPosEx(&ipb, c.x, c.y, 32, 16, W, H);
      DM31IPB_UpdateBlock(&ipb, &img, 1);
      ASSERT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
      for (int l = 0; l + 1 < L; ++l) {
        const DM31_CB& d = ipb.pPyramid[0].pDetail[l];
        for (int r = 0; r < d.be.b.i32Height; ++r)
          for (int k = 0; k < d.be.b.i32Width - (c.margin == 0); ++k)
            ASSERT_EQ(d.be.b.pu8Data[r * d.be.b.i32Pitch + k], 0)
                << "margin " << c.margin << " at " << c.x << "," << c.y << " share " << share << " level " << l
                << " sample " << k << "," << r;
      }
      DM31IPB_Release(nullptr, &ipb);
    }
  DM31ImgRelease(nullptr, &img);
}

struct LumaOnlyFormat {
  uint32_t fmt;
  bool rgb;
};

class LumaOnlyPyramid : public ::testing::TestWithParam<LumaOnlyFormat> {};

// A luma-only pyramid of any chunky format loads the luma of its area and stores a change of
// it back: luma bytes of YUV layouts move by the change, RGB pixels move all three channels.
TEST_P(LumaOnlyPyramid, LoadsLumaAndStoresItsChange) {
  const auto c = GetParam();
  const int W = 48, H = 20, delta = 9;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, W, H), 0);
  SweepRandom rnd(37);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      DM31ImgSetPixel(&img, x, y, (uint32_t(rnd(60, 190)) << 16) | (uint32_t(rnd(60, 190)) << 8) | uint32_t(rnd(60, 190)));
  if (c.fmt == DM31_FMT_YYUV)  // no pixel writer for this layout
    for (int i = 0; i < img.i32Pitch * H; ++i) img.pu8Data[i] = static_cast<uint8_t>(rnd(60, 190));
  auto luma = [&](int x, int y) -> int {
    const uint32_t p = DM31ImgGetPixel(&img, x, y);
    const int a = p >> 16 & 0xFF, b = p >> 8 & 0xFF, d = p & 0xFF;
    if (!c.rgb) return a;
    return c.fmt == DM31_FMT_BGR ? (9798 * d + 19235 * b + 3736 * a + 16384) >> 15
                                 : (9798 * a + 19235 * b + 3736 * d + 16384) >> 15;
  };
  std::vector<uint32_t> before(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) before[y * W + x] = DM31ImgGetPixel(&img, x, y);
  DM31_IPB ipb{};
  const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
  const int32_t size[2] = {16, 8};
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.fmt, W, H, size, &A, &B, 2, 0, 1), 0);
  ASSERT_EQ(ipb.i32Channels, 1);
  DM31IPB_SetPosEx(&ipb, 16, 4, 16, 8, W, H);
  DM31IPB_UpdateBlock(&ipb, &img, 1);
  DM31_CB& g = ipb.pPyramid[0].pGauss[0];
  const int mw = g.be.rcMargin.left, mt = g.be.rcMargin.top;
  for (int r = -mt; r < 8 + mt; ++r)
    for (int q = -mw; q < 16 + mw; ++q)
      ASSERT_EQ(g.be.b.pu8Data[(mt + r) * g.be.b.i32Pitch + mw + q], luma(refl(16 + q, W), refl(4 + r, H)))
          << std::hex << c.fmt << std::dec << " at " << q << "," << r;
  for (int r = 0; r < 8; ++r)
    for (int q = 0; q < 16; ++q) g.be.b.pu8Data[(mt + r) * g.be.b.i32Pitch + mw + q] += delta;
  DM31IPB_UpdateBlock(&ipb, &img, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t o = before[y * W + x], n = DM31ImgGetPixel(&img, x, y);
      const bool inside = x >= 16 && x < 32 && y >= 4 && y < 12;
      uint32_t e = o;
      if (inside) {
        if (c.rgb) {
          e = 0;
          for (int s = 16; s >= 0; s -= 8) e |= uint32_t(std::min(255, int(o >> s & 0xFF) + delta)) << s;
        } else {
          e = (o & 0xFFFF) | (uint32_t((o >> 16) + delta) << 16);
        }
      }
      if (c.fmt == DM31_FMT_RGB565 && inside) {
        // fields keep their width: compare what survives the 5/6/5 packing
        ASSERT_EQ(n & 0xF8FCF8, e & 0xF8FCF8) << x << "," << y;
      } else {
        ASSERT_EQ(n, e) << std::hex << c.fmt << std::dec << " at " << x << "," << y;
      }
    }
  DM31IPB_Release(nullptr, &ipb);
  DM31ImgRelease(nullptr, &img);
}

INSTANTIATE_TEST_SUITE_P(Formats, LumaOnlyPyramid,
                         ::testing::Values(LumaOnlyFormat{DM31_FMT_YUYV, false}, LumaOnlyFormat{DM31_FMT_UYVY, false},
                                           LumaOnlyFormat{DM31_FMT_Y1VY0U, false},
                                           LumaOnlyFormat{DM31_FMT_Y8U4V4, false},
                                           LumaOnlyFormat{DM31_FMT_YYUV, false}, LumaOnlyFormat{DM31_FMT_YUV, false},
                                           LumaOnlyFormat{DM31_FMT_RGB, true}, LumaOnlyFormat{DM31_FMT_BGR, true},
                                           LumaOnlyFormat{DM31_FMT_RGB565, true},
                                           LumaOnlyFormat{DM31_FMT_YUV420LP, false}));

// Set-pos on a block that would pass the image's right edge cuts its width by the overhang;
// chroma of a 4:2:0 image is placed at half the position.
TEST(PyramidPaths, SetPosCutsAtTheImageEdgeAndHalvesChroma) {
  DM31_IPB ipb{};
  const int32_t size[2] = {32, 16};
  const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420Planar, 100, 60, size, &A, &B, 2, 2, 1), 0);
  const int w0 = ipb.pPyramid[0].pGauss[0].be.b.i32Width;
  ASSERT_EQ(DM31IPB_SetPos(&ipb, 76, 10), 3);
  const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
  EXPECT_EQ(g.ptPos.x, 76);
  // x - left + width - (imgWidth + right) = 76 - 16 + 64 - 116 = 8
  EXPECT_EQ(g.be.b.i32Width, w0 - 8);
  const DM31_CB& d = ipb.pPyramid[0].pDetail[0];  // the detail of level 0 sits with its Gaussian
  EXPECT_EQ(d.ptPos.x, 76);
  EXPECT_EQ(d.ptPos.y, 10);
  EXPECT_EQ(ipb.pPyramid[1].pGauss[0].ptPos.x, 38);
  EXPECT_EQ(ipb.pPyramid[1].pGauss[0].ptPos.y, 5);
  EXPECT_EQ(ipb.pPyramid[1].pGauss[1].ptPos.x, 19);
  DM31IPB_Release(nullptr, &ipb);
}

// A side of 3 samples halves to a chroma plane of 1: the chroma blocks are still placed at half
// the luma position and size, so a block over the rows (columns) that pair with the chroma
// sample moves it, and a block over the last row (column), which has none, leaves it alone.
TEST(PyramidPaths, ThreeSampleSidesPlaceChromaAtHalfThePosition) {
  const struct {
    uint32_t fmt;
    int W, H, x, y, w, h;
    bool chromaMoves;
  } cases[] = {{DM31_FMT_YUV420LP, 8, 3, 0, 2, 8, 4, false},     {DM31_FMT_YUV420LP, 8, 3, 0, 0, 8, 2, true},
               {DM31_FMT_YUV420Planar, 8, 3, 0, 2, 8, 4, false}, {DM31_FMT_YUV420Planar, 8, 3, 0, 0, 8, 2, true},
               {DM31_FMT_YUV422Planar, 3, 4, 2, 0, 4, 4, false}, {DM31_FMT_YUV422Planar, 3, 4, 0, 0, 2, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.fmt << std::dec << " " << c.W << "x" << c.H << " block " << c.x
                                      << "," << c.y << " " << c.w << "x" << c.h);
    DM31_IMG src{}, dst{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &src, c.fmt, c.W, c.H), 0);
    ASSERT_EQ(DM31ImgCreate(nullptr, &dst, c.fmt, c.W, c.H), 0);
    DM31_IMG sv = src, dv = dst;
    ASSERT_EQ(DM31ImgChunky2Plannar(&sv), 0);
    ASSERT_EQ(DM31ImgChunky2Plannar(&dv), 0);
    const int planes = c.fmt == DM31_FMT_YUV420LP ? 2 : 3;
    const int crows = c.fmt == DM31_FMT_YUV422Planar ? c.H : c.H / 2;
    const int cbytes = sv.pi32Pitch[1];
    for (int i = 0; i < sv.pi32Pitch[0] * c.H; ++i) sv.ppu8Plane[0][i] = static_cast<uint8_t>(10 + i), dv.ppu8Plane[0][i] = 0;
    for (int p = 1; p < planes; ++p)
      for (int i = 0; i < cbytes * crows; ++i) sv.ppu8Plane[p][i] = static_cast<uint8_t>(100 + i), dv.ppu8Plane[p][i] = 0;
    DM31_IPB ipb{};
    const int32_t size[2] = {c.w, c.h};
    const QVL_RECT A = DM31SetRectExt(4), B = DM31SetRectExt(4);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.fmt, c.W, c.H, size, &A, &B, 1, 1, 1), 0);
    DM31IPB_SetPosEx(&ipb, c.x, c.y, c.w, c.h, c.W, c.H);
    const bool halfRows = c.fmt != DM31_FMT_YUV422Planar;
    EXPECT_EQ(ipb.pPyramid[1].pGauss[0].ptPos.x, c.x / 2);
    EXPECT_EQ(ipb.pPyramid[1].pGauss[0].ptPos.y, halfRows ? c.y / 2 : c.y);
    DM31IPB_UpdateBlock(&ipb, &src, 1);
    DM31IPB_UpdateBlock(&ipb, &dst, 0);
    bool moved = false;
    for (int p = 1; p < planes; ++p)
      for (int i = 0; i < cbytes * crows; ++i) moved |= dv.ppu8Plane[p][i] != 0;
    EXPECT_EQ(moved, c.chromaMoves);
    DM31IPB_Release(nullptr, &ipb);
    DM31ImgRelease(nullptr, &src);
    DM31ImgRelease(nullptr, &dst);
  }
}

// Create on a record whose frame holds fewer levels than asked must refuse, not write past
// the level array.
TEST(PyramidPaths, CreateOnASmallerFrameIsRefused) {
  DM31_IPB ipb{};
  const int32_t size[2] = {16, 16};
  const QVL_RECT A = DM31SetRectExt(8), B = DM31SetRectExt(8);
  ASSERT_EQ(DM31IPB_Create(nullptr, &ipb, DM31_FMT_YUV420LP, 64, 64, size, &A, &B, 1, 1, 1), 0);
  EXPECT_EQ(DM31IPB_Create(nullptr, &ipb, DM31_FMT_YUV420LP, 64, 64, size, &A, &B, 3, 3, 1), DM31_ERR_SIZE);
  DM31_PB pb{};
  ASSERT_EQ(DM31PB_CreateFrame(nullptr, &pb, 2), 0);
  EXPECT_EQ(DM31PB_Create(nullptr, &pb, DM31_TYPE_U8, 64, 64, size, &A, &B, 4, 1), DM31_ERR_SIZE);
  ASSERT_EQ(DM31PB_Create(nullptr, &pb, DM31_TYPE_U8, 64, 64, size, &A, &B, 2, 1), 0);
  DM31PB_Release(nullptr, &pb);
  DM31IPB_Release(nullptr, &ipb);
}

// Set-up again on a set-up frame with fewer levels or channels: the levels and channels left
// out are released then, so the final release leaves nothing behind (LeakSanitizer).
TEST(PyramidPaths, SetUpAgainWithFewerLevelsAndChannelsKeepsNothing) {
  DM31_IPB ipb{};
  const int32_t size[2] = {32, 32};
  const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
  for (int share = 0; share <= 1; ++share) {
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420Planar, 96, 64, size, &A, &B, 3, 3, share), 0);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420Planar, 96, 64, size, &A, &B, 2, 0, share), 0);
    EXPECT_EQ(ipb.i32Channels, 1);
    EXPECT_EQ(ipb.pPyramid[0].i32Levels, 2);
    // the smaller pyramid still works end to end
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUV420Planar, 96, 64), 0);
    DM31_IMG pv = img;
    DM31ImgChunky2Plannar(&pv);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) pv.ppu8Plane[0][y * pv.pi32Pitch[0] + x] = static_cast<uint8_t>(40 + x + y);
    DM31IPB_SetPosEx(&ipb, 32, 16, 32, 32, 96, 64);
    DM31IPB_UpdateBlock(&ipb, &img, 1);
    ASSERT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
    ASSERT_EQ(DM31PB_Synthesis(nullptr, &ipb.pPyramid[0]), 0);
    const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
    EXPECT_EQ(g.be.b.pu8Data[g.be.rcMargin.top * g.be.b.i32Pitch + g.be.rcMargin.left], 40 + 32 + 16);
    DM31ImgRelease(nullptr, &img);
    DM31IPB_Release(nullptr, &ipb);
  }
}

class InterleavedMargins : public ::testing::TestWithParam<uint32_t> {};

// Packed 4:2:2 blocks whose chroma margins are not half the luma margins (one level: both 8):
// the chroma planes still take the chroma of their own position, and a load-store round trip
// gives every channel back.
TEST_P(InterleavedMargins, ChromaLandsAtItsOwnPosition) {
  const uint32_t fmt = GetParam();
  const int W = 96, H = 24;
  DM31_IMG src{}, dst{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &src, fmt, W, H), 0);
  ASSERT_EQ(DM31ImgCreate(nullptr, &dst, fmt, W, H), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      DM31ImgSetPixel(&src, x, y, (uint32_t(x + 3 * y) << 16) | (uint32_t(x / 2 + 100) << 8) | uint32_t(200 - x / 2 - y));
  std::memset(dst.pu8Data, 0, static_cast<size_t>(dst.i32Pitch) * H);
  DM31_IPB ipb{};
  const int32_t size[2] = {32, 8};
  const QVL_RECT A = DM31SetRectExt(8), B = DM31SetRectExt(8);
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, fmt, W, H, size, &A, &B, 1, 1, 1), 0);
  ASSERT_EQ(ipb.i32Channels, 3);
  DM31IPB_SetPosEx(&ipb, 32, 8, 32, 8, W, H);
  DM31IPB_UpdateBlock(&ipb, &src, 1);
  const DM31_CB& u = ipb.pPyramid[1].pGauss[0];
  ASSERT_EQ(u.ptPos.x, 16);
  for (int k = 0; k < 16; ++k)
    ASSERT_EQ(u.be.b.pu8Data[u.be.rcMargin.top * u.be.b.i32Pitch + u.be.rcMargin.left + k], (2 * (16 + k)) / 2 + 100)
        << std::hex << fmt << std::dec << " chroma sample " << k;
  DM31IPB_UpdateBlock(&ipb, &dst, 0);
  for (int y = 8; y < 16; ++y)
    for (int x = 32; x < 64; ++x)
      ASSERT_EQ(DM31ImgGetPixel(&dst, x, y), DM31ImgGetPixel(&src, x, y)) << std::hex << fmt << std::dec << " " << x << "," << y;
  DM31IPB_Release(nullptr, &ipb);
  DM31ImgRelease(nullptr, &src);
  DM31ImgRelease(nullptr, &dst);
}

INSTANTIATE_TEST_SUITE_P(Formats, InterleavedMargins,
                         ::testing::Values(DM31_FMT_YUYV, DM31_FMT_UYVY, DM31_FMT_Y1VY0U, DM31_FMT_Y8U4V4));

class PackedPairs : public ::testing::TestWithParam<uint32_t> {};

// Packed blocks whose span starts or ends inside a pixel pair or an 8-pixel group (margins,
// positions or widths off the group size), with all channels and luma only (YYUV has no
// all-channel access): every luma sample of the block inside the image and the chroma of every
// pair the luma span holds whole are loaded from their own pixels; inverting the luma and
// storing changes exactly the luma of the inner part and no chroma.
TEST_P(PackedPairs, OddSpansMoveTheirOwnPixels) {
  const uint32_t fmt = GetParam();
  const int W = 64, H = 32;
  const struct {
    int margin, x, y, w, h;
  } cases[] = {{5, 10, 4, 16, 16}, {8, 11, 4, 16, 16}, {8, 10, 4, 15, 16}, {5, 11, 5, 15, 12}, {5, 49, 4, 16, 16},
               {3, 1, 0, 20, 8},   {8, 12, 4, 16, 8},  {4, 8, 4, 16, 8},   {8, 8, 4, 12, 8},   {2, 3, 4, 3, 4}};
  DM31_IMG src{}, dst{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &src, fmt, W, H), 0);
  ASSERT_EQ(DM31ImgCreate(nullptr, &dst, fmt, W, H), 0);
  SweepRandom rnd(23);
  for (int i = 0; i < src.i32Pitch * H; ++i) src.pu8Data[i] = static_cast<uint8_t>(rnd(0, 255));
  for (int chromaLevels = fmt == DM31_FMT_YYUV ? 0 : 1; chromaLevels >= 0; --chromaLevels) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " margin " << c.margin << " at " << c.x << ","
                                        << c.y << " size " << c.w << "x" << c.h << " chroma levels " << chromaLevels);
      DM31_IPB ipb{};
      const int32_t size[2] = {c.w, c.h};
      const QVL_RECT A = DM31SetRectExt(c.margin), B = DM31SetRectExt(c.margin);
      ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, fmt, W, H, size, &A, &B, 1, chromaLevels, 1), 0);
      DM31IPB_SetPosEx(&ipb, c.x, c.y, c.w, c.h, W, H);
      DM31IPB_UpdateBlock(&ipb, &src, 1);
      const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
      const int ox = g.ptPos.x - g.be.rcMargin.left, oy = g.ptPos.y - g.be.rcMargin.top;
      const int x0 = std::max(0, ox), x1 = std::min(W, ox + g.be.b.i32Width);
      const int y0 = std::max(0, oy), y1 = std::min(H, oy + g.be.b.i32Height);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x)
          ASSERT_EQ(g.be.b.pu8Data[(y - oy) * g.be.b.i32Pitch + (x - ox)], DM31ImgGetPixel(&src, x, y) >> 16)
              << "luma at " << x << "," << y;
        for (int i = 1; i < ipb.i32Channels; ++i) {
          const DM31_CB& u = ipb.pPyramid[i].pGauss[0];
          const int cox = u.ptPos.x - u.be.rcMargin.left, coy = u.ptPos.y - u.be.rcMargin.top;
          for (int k = (x0 + 1) / 2; 2 * k + 1 < x1; ++k) {
            if (k < cox || k >= cox + u.be.b.i32Width) continue;
            const uint32_t want = (DM31ImgGetPixel(&src, 2 * k, y) >> (i == 1 ? 8 : 0)) & 0xFF;
            ASSERT_EQ(u.be.b.pu8Data[(y - coy) * u.be.b.i32Pitch + (k - cox)], want)
                << "chroma " << i << " sample " << k << " row " << y;
          }
        }
      }
      for (int k = 0; k < g.be.b.i32Pitch * g.be.b.i32Height; ++k)
        g.be.b.pu8Data[k] = static_cast<uint8_t>(~g.be.b.pu8Data[k]);
      std::memcpy(dst.pu8Data, src.pu8Data, static_cast<size_t>(src.i32Pitch) * H);
      DM31IPB_UpdateBlock(&ipb, &dst, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const bool in = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
          const uint32_t s0 = DM31ImgGetPixel(&src, x, y);
          ASSERT_EQ(DM31ImgGetPixel(&dst, x, y), in ? s0 ^ 0xFF0000u : s0) << "stored pixel " << x << "," << y;
        }
      DM31IPB_Release(nullptr, &ipb);
    }
  }
  DM31ImgRelease(nullptr, &src);
  DM31ImgRelease(nullptr, &dst);
}

INSTANTIATE_TEST_SUITE_P(Formats, PackedPairs,
                         ::testing::Values(DM31_FMT_YUYV, DM31_FMT_UYVY, DM31_FMT_Y1VY0U, DM31_FMT_Y8U4V4,
                                           DM31_FMT_YYUV));

// Packed blocks with all channels whose chroma blocks hold none of the chroma of the luma span's
// whole pairs (an image one pixel wide has chroma planes of no sample; chroma margins narrower
// than half the luma's): the luma still loads from the image (the pool's bytes never stand in
// for it), and a luma change stores exactly the block's luma, no other byte.
class PackedSpansWithoutChroma : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PackedSpansWithoutChroma, LumaMovesAll) {
  const uint32_t fmt = GetParam();
  const struct {
    int W, H, x, y, w, h;
    QVL_RECT A, B;
  } cases[] = {{1, 6, 0, 0, 1, 6, DM31SetRectExt(4), DM31SetRectExt(4)},
               {12, 8, 5, 1, 3, 6, {0, 0, 0, 9}, {0, 0, 0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " " << c.W << "x" << c.H << " block " << c.x
                                      << "," << c.y << " " << c.w << "x" << c.h);
    DM31_IMG src{}, dst{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &src, fmt, c.W, c.H), 0);
    ASSERT_EQ(DM31ImgCreate(nullptr, &dst, fmt, c.W, c.H), 0);
    SweepRandom rnd(61);
    for (int i = 0; i < src.i32Pitch * c.H; ++i) src.pu8Data[i] = static_cast<uint8_t>(rnd(0, 200));
    std::memcpy(dst.pu8Data, src.pu8Data, static_cast<size_t>(src.i32Pitch) * c.H);
    std::vector<uint8_t> pool(1 << 16, 0xEE);
    MHandle h = MMemMgrCreate(pool.data(), pool.size());
    DM31_IPB ipb{};
    const int32_t size[2] = {c.w, c.h};
    ASSERT_EQ(DM31IPB_Init_Ex(h, &ipb, fmt, c.W, c.H, size, &c.A, &c.B, 1, 1, 1), 0);
    ASSERT_EQ(ipb.i32Channels, 3);
    DM31IPB_SetPosEx(&ipb, c.x, c.y, c.w, c.h, c.W, c.H);
    DM31IPB_UpdateBlock(&ipb, &src, 1);
    const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
    uint8_t* inner = g.be.b.pu8Data + g.be.rcMargin.top * g.be.b.i32Pitch + g.be.rcMargin.left;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        uint8_t& v = inner[y * g.be.b.i32Pitch + x];
        ASSERT_EQ(v, DM31ImgGetPixel(&src, c.x + x, c.y + y) >> 16) << "luma at " << c.x + x << "," << c.y + y;
        v = static_cast<uint8_t>(~v);
      }
    DM31IPB_UpdateBlock(&ipb, &dst, 0);
    const int lumaByte[2] = {fmt == DM31_FMT_YUYV ? 0 : (fmt == DM31_FMT_UYVY ? 1 : 2),
                             fmt == DM31_FMT_YUYV ? 2 : (fmt == DM31_FMT_UYVY ? 3 : 0)};
    for (int y = 0; y < c.H; ++y)
      for (int b = 0; b < src.i32Pitch; ++b) {
        const int x = 2 * (b / 4) + (b % 4 == lumaByte[1] ? 1 : 0);
        const bool luma = b % 4 == lumaByte[0] || b % 4 == lumaByte[1];
        const bool in = luma && x >= c.x && x < c.x + c.w && x < c.W && y >= c.y && y < c.y + c.h;
        const uint8_t s0 = src.pu8Data[y * src.i32Pitch + b];
        ASSERT_EQ(dst.pu8Data[y * dst.i32Pitch + b], in ? static_cast<uint8_t>(~s0) : s0) << "row " << y << " byte " << b;
      }
    DM31IPB_Release(h, &ipb);
    DM31ImgRelease(nullptr, &src);
    DM31ImgRelease(nullptr, &dst);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PackedSpansWithoutChroma,
                         ::testing::Values(DM31_FMT_YUYV, DM31_FMT_UYVY, DM31_FMT_Y1VY0U));

// Blocks placed as far before or past the image as 32 bits reach, by either positioning (the
// one without a size positions a block set up and placed at the image's corner), load and store
// nothing, and every step on the way stays inside 32-bit arithmetic (UndefinedBehaviorSanitizer).
TEST(PyramidPaths, BlocksFarOutsideTheImageMoveNothing) {
  const int W = 48, H = 32;
  const struct {
    int32_t x, y;
  } pos[] = {{INT32_MIN, 0},           {0, INT32_MIN}, {INT32_MIN + 7, INT32_MIN + 15}, {-(1 << 28) - 60, 4},
              {-(1 << 29), -(1 << 29)}, {-40, 4},      {INT32_MAX, INT32_MAX},          {INT32_MAX - 7, 4}};
  for (const bool sized : {true, false}) {
    for (const uint32_t fmt : {DM31_FMT_YUYV, DM31_FMT_YUV420Planar, DM31_FMT_YUV420LP, DM31_FMT_Y, DM31_FMT_YUV}) {
      DM31_IMG src{}, dst{};
      ASSERT_EQ(DM31ImgCreate(nullptr, &src, fmt, W, H), 0);
      ASSERT_EQ(DM31ImgCreate(nullptr, &dst, fmt, W, H), 0);
      DM31_IMG sv = src, dv = dst;
      DM31ImgChunky2Plannar(&sv), DM31ImgChunky2Plannar(&dv);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) DM31ImgSetPixel(&sv, x, y, uint32_t(x * 5 + y) * 0x010307u);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) DM31ImgSetPixel(&dv, x, y, uint32_t(x * 5 + y) * 0x010307u);
      for (const auto& p : pos) {
        SCOPED_TRACE(::testing::Message() << std::hex << fmt << std::dec << " at " << p.x << "," << p.y
                                          << (sized ? " with" : " without") << " a size");
        DM31_IPB ipb{};
        const int32_t size[2] = {16, 16};
        const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
        ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, fmt, W, H, size, &A, &B, 2, 2, 1), 0);
        if (sized) {
          DM31IPB_SetPosEx(&ipb, p.x, p.y, 16, 16, W, H);
        } else {
          DM31IPB_SetPosEx(&ipb, 0, 0, 16, 16, W, H);
          DM31IPB_SetPos(&ipb, p.x, p.y);
        }
        DM31IPB_UpdateBlock(&ipb, &sv, 1);
        EXPECT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
        DM31IPB_UpdateBlock(&ipb, &dv, 0);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            ASSERT_EQ(DM31ImgGetPixel(&dv, x, y), DM31ImgGetPixel(&sv, x, y)) << x << "," << y;
        DM31IPB_Release(nullptr, &ipb);
      }
      DM31ImgRelease(nullptr, &src);
      DM31ImgRelease(nullptr, &dst);
    }
  }
}

// Set-up again with sharing on a pyramid whose detail levels had buffers of their own (those
// buffers are given back, not dropped: LeakSanitizer), or lay in the Gaussian levels with other
// margins (nothing inside a buffer is freed: AddressSanitizer); the pyramid then works shared.
TEST(PyramidPaths, SharingAgainReleasesOnlyTheDetailsOwnBuffers) {
  const struct {
    int32_t firstShare, firstMargin;
  } cases[] = {{0, 16}, {1, 16}, {1, 8}, {1, 24}};
  for (const auto& c : cases) {
    DM31_IPB ipb{};
    const int32_t size[2] = {32, 32};
    const QVL_RECT A0 = DM31SetRectExt(c.firstMargin), A = DM31SetRectExt(16), B = DM31SetRectExt(8);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, 64, 64, size, &A0, &B, 2, 0, c.firstShare), 0);
    if (!c.firstShare) {
      ASSERT_NE(ipb.pPyramid[0].pDetail[0].be.b.pu8Data, ipb.pPyramid[0].pGauss[0].be.b.pu8Data);
    }
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, 64, 64, size, &A, &B, 2, 0, 1), 0);
    const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
    const DM31_CB& d = ipb.pPyramid[0].pDetail[0];
    EXPECT_EQ(d.be.b.pu8Data + d.be.rcMargin.top * d.be.b.i32Pitch + d.be.rcMargin.left,
              g.be.b.pu8Data + g.be.rcMargin.top * g.be.b.i32Pitch + g.be.rcMargin.left)
        << c.firstShare << " " << c.firstMargin;
    DM31IPB_Release(nullptr, &ipb);
  }
}

// Set-up again with another block size: a level whose buffer is too small for the new geometry
// gets a new one (its old one overflowed on the load: AddressSanitizer), one that still fits is
// kept; either way the pyramid then loads and analyses the new block.
TEST(PyramidPaths, SetUpAgainWithAnotherBlockSizeFitsEveryBuffer) {
  const struct {
    int32_t first, second, firstShare, share;
  } cases[] = {{16, 64, 1, 1}, {16, 64, 0, 0}, {16, 64, 1, 0}, {16, 64, 0, 1}, {64, 16, 1, 1}, {64, 16, 0, 0}};
  constexpr int W = 64, H = 64, L = 3;
  std::vector<uint8_t> px(W * H);
  for (int i = 0; i < W * H; ++i) px[i] = static_cast<uint8_t>(i * 13 + (i >> 6));
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  for (int y = 0; y < H; ++y) std::memcpy(img.pu8Data + y * img.i32Pitch, px.data() + y * W, W);
  for (const auto& c : cases) {
    DM31_IPB ipb{};
    const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(4);
    const int32_t s1[2] = {c.first, c.first}, s2[2] = {c.second, c.second};
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, W, H, s1, &A, &B, L, 0, c.firstShare), 0);
    const uint8_t* kept = ipb.pPyramid[0].pGauss[0].be.b.pu8Data;
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, W, H, s2, &A, &B, L, 0, c.share), 0);
    const DM31_PB& pb = ipb.pPyramid[0];
    for (int l = 0; l < L; ++l) {
      EXPECT_LE(pb.pGauss[l].be.b.i32Width, pb.pGauss[l].be.b.i32Pitch) << c.first << ">" << c.second << " " << l;
      if (l + 1 < L) {
        EXPECT_LE(pb.pDetail[l].be.b.i32Width, pb.pDetail[l].be.b.i32Pitch) << l;
      }
    }
    if (c.second < c.first) {
      EXPECT_EQ(pb.pGauss[0].be.b.pu8Data, kept);
    }
    DM31IPB_SetPosEx(&ipb, 0, 0, c.second, c.second, W, H);
    DM31IPB_UpdateBlock(&ipb, &img, 1);
    const DM31_CB& g = pb.pGauss[0];
    const int ml = g.be.rcMargin.left, mt = g.be.rcMargin.top;
    for (int y = 0; y < c.second; ++y)
      for (int x = 0; x < c.second; ++x)
        ASSERT_EQ(g.be.b.pu8Data[(mt + y) * g.be.b.i32Pitch + ml + x], px[y * W + x]) << x << "," << y;
    EXPECT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
    DM31IPB_Release(nullptr, &ipb);
  }
  DM31ImgRelease(nullptr, &img);
}

// A gradient plane image (no detail saturates), the inner part of a level-0 Gaussian block,
// and a whole-pyramid analysis and synthesis that must give that inner part back.
DM31_IMG gradient_image(uint32_t fmt, int W, int H) {
  DM31_IMG img{};
  EXPECT_EQ(DM31ImgCreate(nullptr, &img, fmt, W, H), 0);
  DM31_IMG pv = img;
  DM31ImgChunky2Plannar(&pv);
  uint8_t* y = fmt == DM31_FMT_Y ? img.pu8Data : pv.ppu8Plane[0];
  const int pitch = fmt == DM31_FMT_Y ? img.i32Pitch : pv.pi32Pitch[0];
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) y[r * pitch + c] = static_cast<uint8_t>(30 + c + 2 * r);
  return img;
}
uint8_t inner_at(const DM31_CB& g, int c, int r) {
  return g.be.b.pu8Data[(g.be.rcMargin.top + r) * g.be.b.i32Pitch + g.be.rcMargin.left + c];
}
void expect_round_trip(DM31_IPB& ipb, const DM31_IMG& img, int x, int y, int w, int h, const char* what) {
  DM31IPB_SetPosEx(&ipb, x, y, w, h, img.i32Width, img.i32Height);
  DM31IPB_UpdateBlock(&ipb, &img, 1);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0) << what;
  for (int c = 0; c < ipb.i32Channels; ++c) ASSERT_EQ(DM31PB_Synthesis(nullptr, &ipb.pPyramid[c]), 0) << what;
  const DM31_CB& g = ipb.pPyramid[0].pGauss[0];
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) ASSERT_EQ(inner_at(g, c, r), 30 + (x + c) + 2 * (y + r)) << what << " " << c << "," << r;
}

// A pyramid set up for one image size and loaded from a smaller image (positioned with that
// image's size) reads that image alone: its blocks hold what a pyramid set up for the smaller
// size holds, margins mirrored at the smaller image's edges, instead of bytes from past its rows
// and its buffer (AddressSanitizer).
TEST(PyramidPaths, LoadFromAnImageSmallerThanTheSetUpStaysInsideIt) {
  constexpr int kBig = 64, kSmall = 32, S = 16, L = 2;
  const uint32_t formats[] = {DM31_FMT_Y, DM31_FMT_YUV420LP, DM31_FMT_YUV420Planar, DM31_FMT_YUYV,
                              DM31_FMT_YUV444Planar};
  SweepRandom rnd(77);
  for (uint32_t fmt : formats) {
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, fmt, kSmall, kSmall), 0);
    DM31_IMG pv = img;
    DM31ImgChunky2Plannar(&pv);
    // every plane's rows: the chroma of 4:2:0 has half of them
    const bool planes = fmt != DM31_FMT_Y && (fmt & 0x10000000u);
    const int chromaRows = (fmt >> 29) == 2 ? kSmall / 2 : kSmall;
    for (int p = 0; p < (planes ? 3 : 1); ++p) {
      uint8_t* const base = planes ? pv.ppu8Plane[p] : img.pu8Data;
      if (!base) continue;
      const int64_t n = int64_t{planes ? pv.pi32Pitch[p] : img.i32Pitch} * (p ? chromaRows : kSmall);
      for (int64_t i = 0; i < n; ++i) base[i] = static_cast<uint8_t>(rnd(0, 255));
    }
    const int32_t size[2] = {S, S};
    const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
    DM31_IPB big{}, fresh{};
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &big, fmt, kBig, kBig, size, &A, &B, L, L, 1), 0);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &fresh, fmt, kSmall, kSmall, size, &A, &B, L, L, 1), 0);
    for (DM31_IPB* p : {&big, &fresh}) {
      DM31IPB_SetPosEx(p, 16, 16, S, S, kSmall, kSmall);
      DM31IPB_UpdateBlock(p, &img, 1);
    }
    ASSERT_EQ(big.i32Channels, fresh.i32Channels);
    for (int c = 0; c < big.i32Channels; ++c) {
      const DM31_B& g = big.pPyramid[c].pGauss[0].be.b;
      const DM31_B& f = fresh.pPyramid[c].pGauss[0].be.b;
      ASSERT_EQ(g.i32Width, f.i32Width);
      ASSERT_EQ(g.i32Height, f.i32Height);
      int differ = 0;
      for (int r = 0; r < g.i32Height; ++r)
        for (int x = 0; x < g.i32Width; ++x) differ += g.pu8Data[r * g.i32Pitch + x] != f.pu8Data[r * f.i32Pitch + x];
      EXPECT_EQ(differ, 0) << std::hex << fmt << std::dec << " channel " << c;
    }
    DM31IPB_Release(nullptr, &big);
    DM31IPB_Release(nullptr, &fresh);
    DM31ImgRelease(nullptr, &img);
  }
}

// Set up for a 4:2:2 or 4:4:4 layout and given an image whose chroma has fewer rows or columns,
// a load and a store move that image's own samples: what the blocks hold is stored into the image
// and never into the bytes after its buffer.
TEST(PyramidPaths, ImageWithLessChromaThanTheSetUpIsMovedInsideIt) {
  constexpr int kSide = 32, kGuard = 4096;
  const struct { uint32_t setUp, image; } cases[] = {{DM31_FMT_YUV422LP, DM31_FMT_YUV420LP},
                                                     {DM31_FMT_YUV422Planar, DM31_FMT_YUV420Planar},
                                                     {DM31_FMT_YUV444Planar, DM31_FMT_YUV422Planar},
                                                     {DM31_FMT_YUV444Planar, DM31_FMT_YUV420Planar}};
  SweepRandom rnd(78);
  for (const auto& c : cases) {
    DM31_IMG probe{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &probe, c.image, kSide, kSide), 0);
    DM31_IMG pv = probe;
    DM31ImgChunky2Plannar(&pv);
    const int64_t bytes = (pv.ppu8Plane[2] ? pv.ppu8Plane[2] + int64_t{pv.pi32Pitch[2]} * (c.image >> 29 == 2 ? kSide / 2 : kSide)
                                           : pv.ppu8Plane[1] + int64_t{pv.pi32Pitch[1]} * kSide / 2) -
                          probe.pu8Data;
    DM31ImgRelease(nullptr, &probe);
    std::vector<uint8_t> buf(static_cast<size_t>(bytes + kGuard));
    for (auto& b : buf) b = static_cast<uint8_t>(rnd(0, 255));
    const std::vector<uint8_t> orig = buf;
    DM31_IMG img{};
    img.i32Width = img.i32Height = kSide;
    img.u32Format = c.image;
    img.i32Pitch = pv.pi32Pitch[0];
    img.pu8Data = buf.data();
    DM31_IPB ipb{};
    const int32_t size[2] = {16, 16};
    const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.setUp, kSide, kSide, size, &A, &B, 2, 2, 1), 0);
    DM31IPB_SetPosEx(&ipb, 16, 16, 16, 16, kSide, kSide);
    DM31IPB_UpdateBlock(&ipb, &img, 1);
    for (int ch = 0; ch < ipb.i32Channels; ++ch) {
      const DM31_B& b = ipb.pPyramid[ch].pGauss[0].be.b;
      std::memset(b.pu8Data, 0x5A, static_cast<size_t>(b.i32Pitch) * b.i32Height);
    }
    DM31IPB_UpdateBlock(&ipb, &img, 0);
    DM31IPB_Release(nullptr, &ipb);
    int changed = 0, guardWritten = 0;
    for (int64_t i = 0; i < bytes + kGuard; ++i) (i < bytes ? changed : guardWritten) += buf[i] != orig[i];
    EXPECT_GT(changed, 0) << std::hex << c.setUp << " with " << c.image;
    EXPECT_EQ(guardWritten, 0) << std::hex << c.setUp << " with " << c.image;
  }
}

// Set up shared, then again without sharing: each detail level gets a buffer of its own instead
// of staying a view into the Gaussian buffer (which, once the margins moved, the release took for
// an own buffer and freed from inside the Gaussian one: AddressSanitizer).
TEST(PyramidPaths, SetUpAgainWithoutSharingGivesEveryDetailItsOwnBuffer) {
  const struct {
    int32_t firstA, secondA;
  } cases[] = {{16, 8}, {16, 16}, {16, 24}, {8, 16}};
  const DM31_IMG img = gradient_image(DM31_FMT_Y, 64, 64);
  for (const auto& c : cases) {
    DM31_IPB ipb{};
    const int32_t size[2] = {32, 32};
    const QVL_RECT A1 = DM31SetRectExt(c.firstA), A2 = DM31SetRectExt(c.secondA), B = DM31SetRectExt(8);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, 64, 64, size, &A1, &B, 3, 0, 1), 0);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_Y, 64, 64, size, &A2, &B, 3, 0, 0), 0);
    const DM31_PB& pb = ipb.pPyramid[0];
    for (int l = 0; l < 2; ++l) {
      const DM31_B& g = pb.pGauss[l].be.b;
      const uint8_t* d = pb.pDetail[l].be.b.pu8Data;
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(d < g.pu8Data || d >= g.pu8Data + int64_t{g.i32Pitch} * g.i32Height)
          << c.firstA << ">" << c.secondA << " level " << l << ": the detail still lies in the Gaussian buffer";
    }
    expect_round_trip(ipb, img, 16, 16, 32, 32, "own details");
    DM31IPB_Release(nullptr, &ipb);
  }
  DM31_IMG v = img;
  DM31ImgRelease(nullptr, &v);
}

// Positioning with a block larger than the set-up's: the buffers keep the set-up's size, so the
// block is cut to it (the load wrote past the buffer: AddressSanitizer); a store then writes
// exactly the cut block.
TEST(PyramidPaths, SetPosLargerThanTheSetUpIsCutToIt) {
  const struct {
    uint32_t fmt;
    int32_t w, h;
  } cases[] = {{DM31_FMT_Y, 64, 64}, {DM31_FMT_Y, 64, 16}, {DM31_FMT_Y, 9, 64}, {DM31_FMT_Y, 17, 17},
               {DM31_FMT_YUV420LP, 64, 64}, {DM31_FMT_YUV420LP, 40, 8}};
  constexpr int W = 128, H = 128, S = 16, L = 2;
  for (const auto& c : cases) {
    const DM31_IMG src = gradient_image(c.fmt, W, H);
    DM31_IMG dst{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &dst, c.fmt, W, H), 0);
    DM31_IMG sp = src, dp = dst;
    DM31ImgChunky2Plannar(&sp), DM31ImgChunky2Plannar(&dp);
    uint8_t* const sy = c.fmt == DM31_FMT_Y ? src.pu8Data : sp.ppu8Plane[0];
    uint8_t* const dy = c.fmt == DM31_FMT_Y ? dst.pu8Data : dp.ppu8Plane[0];
    const int pitch = c.fmt == DM31_FMT_Y ? src.i32Pitch : sp.pi32Pitch[0];
    std::memset(dy, 0, static_cast<size_t>(pitch) * H);
    DM31_IPB ipb{};
    const int32_t size[2] = {S, S};
    const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.fmt, W, H, size, &A, &B, L, L, 1), 0);
    DM31IPB_SetPosEx(&ipb, 16, 16, c.w, c.h, W, H);
    const int cw = std::min(c.w, S), ch = std::min(c.h, S);
    for (int ch_ = 0; ch_ < ipb.i32Channels; ++ch_) {
      const int d = ch_ == 0 ? 1 : 2;  // 4:2:0 chroma: half the block and half the set-up
      for (int l = 0; l < L; ++l) {
        const DM31_CB& g = ipb.pPyramid[ch_].pGauss[l];
        EXPECT_EQ(g.be.b.i32Width - g.be.rcMargin.left - g.be.rcMargin.right, std::min(c.w / d, S / d) >> l)
            << c.w << "x" << c.h << " channel " << ch_ << " level " << l;
        EXPECT_EQ(g.be.b.i32Height - g.be.rcMargin.top - g.be.rcMargin.bottom, std::min(c.h / d, S / d) >> l)
            << c.w << "x" << c.h << " channel " << ch_ << " level " << l;
      }
    }
    DM31IPB_UpdateBlock(&ipb, &src, 1);
    DM31IPB_UpdateBlock(&ipb, &dst, 0);
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= 16 && x < 16 + cw && r >= 16 && r < 16 + ch;
        ASSERT_EQ(dy[r * pitch + x], in ? sy[r * pitch + x] : 0) << c.w << "x" << c.h << " at " << x << "," << r;
      }
    DM31IPB_Release(nullptr, &ipb);
    DM31_IMG a = src;
    DM31ImgRelease(nullptr, &a);
    DM31ImgRelease(nullptr, &dst);
  }
  // the cuts at the image's end are taken in 64 bits: a position near the 32-bit limit is far
  // past the image, not before it
  DM31_PB pb{};
  ASSERT_EQ(DM31PB_CreateFrame(nullptr, &pb, 1), 0);
  const int32_t size[2] = {16, 16};
  const QVL_RECT m = DM31SetRectExt(8);
  ASSERT_EQ(DM31PB_Init_Ex(nullptr, &pb, DM31_TYPE_U8, 64, 64, size, &m, &m, 1, 0), 0);
  DM31PB_SetPosEx(&pb, INT32_MAX - 4, INT32_MAX - 4, 16, 16, 64, 64);
  const int64_t cut = int64_t{INT32_MAX} - 4 + 16 - 64;
  EXPECT_EQ(pb.pGauss[0].be.b.i32Width, 32 - cut);
  EXPECT_EQ(pb.pGauss[0].be.b.i32Height, 32 - cut);
  DM31PB_SetPosEx(&pb, 0, 0, 16, 16, 64, 64);
  DM31PB_SetPos(&pb, INT32_MAX - 4, INT32_MAX - 4);  // x - left + width - (image width + right)
  const int64_t cut2 = int64_t{INT32_MAX} - 4 - 8 + 32 - (64 + 8);
  EXPECT_EQ(pb.pGauss[0].be.b.i32Width, 32 - cut2);
  EXPECT_EQ(pb.pGauss[0].be.b.i32Height, 32 - cut2);
  DM31PB_Release(nullptr, &pb);
}

// Set-up again with an element type wider than the buffer was made for: the buffer is judged by
// its bytes, not its element count (a 1-byte-element buffer took 2-byte elements:
// AddressSanitizer); one whose bytes still hold the new rows is kept.
TEST(PyramidPaths, SetUpAgainWithAWiderElementTypeJudgesTheBufferInBytes) {
  const struct {
    int32_t first[2], second[2];
    bool kept;
  } cases[] = {{{16, 16}, {16, 16}, false}, {{32, 32}, {16, 24}, false}, {{32, 32}, {32, 17}, false},
               {{32, 32}, {16, 16}, true}};
  for (const auto& c : cases) {
    DM31_PB pb{};
    ASSERT_EQ(DM31PB_CreateFrame(nullptr, &pb, 1), 0);
    ASSERT_EQ(DM31PB_Init_Ex(nullptr, &pb, 0x10, c.first[0], c.first[1], c.first, nullptr, nullptr, 1, 0), 0);
    const uint8_t* before = pb.pGauss[0].be.b.pu8Data;
    const int w = c.second[0], h = c.second[1];
    ASSERT_EQ(DM31PB_Init_Ex(nullptr, &pb, DM31_TYPE_U16, w, h, c.second, nullptr, nullptr, 1, 0), 0);
    const DM31_CB& g = pb.pGauss[0];
    if (c.kept) {
      EXPECT_EQ(g.be.b.pu8Data, before);
    }
    std::vector<uint16_t> img(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint16_t>(1000 + 7 * i);
    DM31CB_UpdateValid(&g, 1, reinterpret_cast<uint8_t*>(img.data()), w, DM31_TYPE_U16, 1, 0);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, g.be.b.pu8Data + (int64_t{r} * g.be.b.i32Pitch + x) * 2, 2);
        ASSERT_EQ(v, img[r * w + x]) << c.first[0] << "x" << c.first[1] << " > " << w << "x" << h;
      }
    DM31PB_Release(nullptr, &pb);
  }
}

// Set-up again with more levels or channels than a shrunk frame still has: the frame is made
// again (or its level array reused, it was made larger) and the pyramid works; nothing leaks
// (LeakSanitizer).
TEST(PyramidPaths, SetUpAgainWithMoreLevelsOrChannelsThanLeftWorks) {
  const struct {
    int32_t luma, chroma;
  } steps[][3] = {{{3, 3}, {2, 2}, {3, 3}}, {{2, 2}, {2, 0}, {2, 2}}, {{2, 2}, {1, 1}, {4, 4}},
                  {{3, 3}, {0, 0}, {2, 2}}, {{2, 2}, {3, 1}, {3, 3}}};
  const DM31_IMG img = gradient_image(DM31_FMT_YUV420LP, 128, 96);
  for (const auto& seq : steps) {
    DM31_IPB ipb{};
    const int32_t size[2] = {32, 32};
    const QVL_RECT A = DM31SetRectExt(32), B = DM31SetRectExt(8);
    for (const auto& s : seq)
      ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420LP, 128, 96, size, &A, &B, s.luma, s.chroma, 1), 0)
          << s.luma << "," << s.chroma;
    const auto& last = seq[2];
    ASSERT_EQ(ipb.i32Channels, last.chroma < 1 ? 1 : 3);
    EXPECT_EQ(ipb.pPyramid[0].i32Levels, last.luma);
    for (int c = 1; c < ipb.i32Channels; ++c) EXPECT_EQ(ipb.pPyramid[c].i32Levels, last.chroma);
    expect_round_trip(ipb, img, 32, 32, 32, 32, "regrown");
    DM31IPB_Release(nullptr, &ipb);
  }
  DM31_IMG v = img;
  DM31ImgRelease(nullptr, &v);
}

// Sizes and level counts at the 32-bit limits: a margin sum past it is refused, an image width
// at it halves without wrapping, and levels past the 31st take the coarsest position the shift
// gives (0 or -1) instead of shifting by the level count.
TEST(PyramidPaths, SizesAndLevelsAtThe32BitLimits) {
  const QVL_RECT m8 = DM31SetRectExt(8);
  const struct {
    int32_t w, h;
  } tooLarge[] = {{INT32_MAX - 10, 4}, {4, INT32_MAX - 15}};
  for (const auto& c : tooLarge) {
    DM31_BE be{};
    EXPECT_EQ(DM31BE_Init_Ex(nullptr, &be, DM31_TYPE_U8, &m8, c.w, c.h), DM31_ERR_SIZE) << c.w << "x" << c.h;
    EXPECT_EQ(be.b.pu8Data, nullptr);
  }

  DM31_CB cb{};
  const int32_t sz[2] = {4, 4};
  ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, nullptr, sz, 4, 4), 0);
  std::vector<uint8_t> px(16 * 8, 100);
  DM31_IMG img{};
  img.i32Width = INT32_MAX, img.i32Height = 8, img.u32Format = DM31_FMT_Y, img.i32Pitch = 16, img.pu8Data = px.data();
  EXPECT_EQ(DM31ReduceYBlock(nullptr, &cb, &img), 0);  // only the block's 4 x 4 half-resolution area is read
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cb.be.b.pu8Data[(i / 4) * cb.be.b.i32Pitch + i % 4], 100) << i;
  DM31CB_Release(nullptr, &cb);

  constexpr int L = 40;
  DM31_PB pb{};
  ASSERT_EQ(DM31PB_CreateFrame(nullptr, &pb, L), 0);
  const int32_t size[2] = {16, 16};
  const QVL_RECT m2 = DM31SetRectExt(2);
  ASSERT_EQ(DM31PB_Init_Ex(nullptr, &pb, DM31_TYPE_U8, 64, 64, size, &m2, &m2, L, 0), 0);
  const struct {
    int32_t x, y, coarse[2];
  } pos[] = {{8, 8, {0, 0}}, {-8, 8, {-1, 0}}, {8, -1, {0, -1}}};
  for (const auto& p : pos) {
    DM31PB_SetPosEx(&pb, p.x, p.y, 16, 16, 64, 64);
    for (int l = 31; l < L; ++l) {
      EXPECT_EQ(pb.pGauss[l].ptPos.x, p.coarse[0]) << p.x << " level " << l;
      EXPECT_EQ(pb.pGauss[l].ptPos.y, p.coarse[1]) << p.y << " level " << l;
    }
    DM31PB_SetPos(&pb, p.x, p.y);
    EXPECT_EQ(pb.pGauss[L - 1].ptPos.x, p.coarse[0]);
    EXPECT_EQ(pb.pDetail[L - 2].ptPos.y, p.coarse[1]);
  }
  DM31PB_Release(nullptr, &pb);
}

// Set-up from a caller's pool short of memory at every point: -201, and the release of the
// partly built pyramid or loop gives every byte back.
TEST(PyramidPaths, SetUpShortOfMemoryReleasesWhatWasMade) {
  std::vector<uint8_t> buf(1 << 16);
  MHandle h = DM31JMemMgrCreate(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_NE(h, nullptr);
  auto largest = [&] { return largest_block(h, static_cast<int64_t>(buf.size())); };
  const int64_t whole = largest();
  const int32_t size[2] = {16, 16};
  const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8), inner = DM31SetRectExt(4);
  const int32_t step[2] = {8, 8};
  int ok[2] = {0, 0}, failed[2] = {0, 0};
  for (int64_t room = 0; room <= 24000; room += 24) {
    void* hold = DM31JMemAlloc(h, whole - room);
    ASSERT_NE(hold, nullptr);
    DM31_IPB ipb{};
    const int32_t rc = DM31IPB_Init_Ex(h, &ipb, DM31_FMT_YUV420LP, 64, 64, size, &A, &B, 2, 2, room % 48 == 0);
    EXPECT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << rc;
    ++(rc == 0 ? ok[0] : failed[0]);
    DM31IPB_Release(h, &ipb);
    DM31_CL cl{};
    const int32_t rc2 = DM31CL_Create(h, &cl, step, nullptr, &inner, &inner, DM31_TYPE_U8, 40, 40);
    EXPECT_TRUE(rc2 == 0 || rc2 == DM31_ERR_MEMORY) << rc2;
    ++(rc2 == 0 ? ok[1] : failed[1]);
    DM31CL_Release(h, &cl);
    DM31JMemFree(h, hold);
    ASSERT_EQ(largest(), whole) << "room " << room;
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(ok[k], 0) << k;
    EXPECT_GT(failed[k], 0) << k;
  }
  DM31JMemMgrDestroy(h);
}

struct AllChannelsCase {
  uint32_t fmt;
  int sx, sy;   // chroma subsampling
  bool swapUV;  // the first chroma byte is V
};

class AllChannelsLoad : public ::testing::TestWithParam<AllChannelsCase> {};

// Every channel block of a pyramid loaded at an image corner holds its channel plane, mirrored
// (reflect-101) where the block passes the image edge.
TEST_P(AllChannelsLoad, EveryChannelHoldsItsPlaneAndMirror) {
  const auto c = GetParam();
  const int W = 96, H = 64;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, W, H), 0);
  SweepRandom rnd(38);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      DM31ImgSetPixel(&img, x, y, (uint32_t(rnd(0, 255)) << 16) | (uint32_t(rnd(0, 255)) << 8) | uint32_t(rnd(0, 255)));
  const QVL_RECT A = DM31SetRectExt(16), B = DM31SetRectExt(8);
  const int32_t size[2] = {32, 32};
  const int spots[2][2] = {{0, 0}, {W - 32, H - 32}};
  for (const auto& at : spots) {
    DM31_IPB ipb{};
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.fmt, W, H, size, &A, &B, 2, 2, 1), 0);
    ASSERT_EQ(ipb.i32Channels, 3);
    DM31IPB_SetPosEx(&ipb, at[0], at[1], 32, 32, W, H);
    DM31IPB_UpdateBlock(&ipb, &img, 1);
    for (int ch = 0; ch < 3; ++ch) {
      const DM31_CB& g = ipb.pPyramid[ch].pGauss[0];
      const int dx = ch ? c.sx : 1, dy = ch ? c.sy : 1, pw = W / dx, ph = H / dy;
      const int comp = (ch && c.swapUV) ? 3 - ch : ch;
      const int ox = g.ptPos.x - g.be.rcMargin.left, oy = g.ptPos.y - g.be.rcMargin.top;
      for (int r = 0; r < g.be.b.i32Height; ++r)
        for (int q = 0; q < g.be.b.i32Width; ++q) {
          const int px = refl(ox + q, pw) * dx, py = refl(oy + r, ph) * dy;
          const int e = (DM31ImgGetPixel(&img, px, py) >> (16 - 8 * comp)) & 0xFF;
          ASSERT_EQ(g.be.b.pu8Data[r * g.be.b.i32Pitch + q], e)
              << std::hex << c.fmt << std::dec << " channel " << ch << " at " << q << "," << r << " block at "
              << at[0] << "," << at[1];
        }
    }
    DM31IPB_Release(nullptr, &ipb);
  }
  DM31ImgRelease(nullptr, &img);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AllChannelsLoad,
    ::testing::Values(AllChannelsCase{DM31_FMT_YUYV, 2, 1, false}, AllChannelsCase{DM31_FMT_UYVY, 2, 1, false},
                      AllChannelsCase{DM31_FMT_Y1VY0U, 2, 1, false}, AllChannelsCase{DM31_FMT_Y8U4V4, 2, 1, false},
                      AllChannelsCase{DM31_FMT_YUV, 1, 1, false}, AllChannelsCase{DM31_FMT_RGB, 1, 1, false},
                      AllChannelsCase{DM31_FMT_BGR, 1, 1, false}, AllChannelsCase{DM31_FMT_YUV420LP, 2, 2, false},
                      AllChannelsCase{DM31_FMT_YUV420VU, 2, 2, true}, AllChannelsCase{DM31_FMT_YUV422LP, 2, 1, false},
                      AllChannelsCase{DM31_FMT_YUV444Planar, 1, 1, false},
                      AllChannelsCase{DM31_FMT_YUV422Planar, 2, 1, false},
                      AllChannelsCase{DM31_FMT_YUV420Planar, 2, 2, false}));

// The rectangle reduce equals the 3x3 binomial around twice each coarse point, mirrored about
// the frame's first and the source's last column and row; nothing outside the region is written.
TEST(RectKernels, ReduceRectAndExpandRectMatchTheirReferences) {
  SweepRandom rnd(32);
  for (int round = 0; round < 200; ++round) {
    const QVL_RECT sa{rnd(0, 6), rnd(0, 6), 0, 0};
    const int sw = rnd(3, 30), sh = rnd(3, 20);
    const QVL_RECT srcArea{sa.left, sa.top, sa.left + sw, sa.top + sh};
    const int sp = sw + rnd(0, 5);
    std::vector<uint8_t> src(sp * sh);
    for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
    // destination starts at a coarse point whose double lies inside the source
    const QVL_RECT da{(sa.left + 1) / 2 + rnd(0, 2), (sa.top + 1) / 2 + rnd(0, 2), 0, 0};
    const int fx = 2 * da.left - sa.left, fy = 2 * da.top - sa.top;
    if (fx >= sw - 1 || fy >= sh - 1) continue;
    const int fw = srcArea.right - 2 * da.left, fh = srcArea.bottom - 2 * da.top;  // frame size
    const int cw = (fw + 1) / 2, chh = (fh + 1) / 2;
    const QVL_RECT dstArea{da.left, da.top, da.left + cw, da.top + chh};
    const int dp = cw + rnd(0, 4);
    const int rx0 = rnd(0, cw - 1), ry0 = rnd(0, chh - 1);
    const QVL_RECT region{da.left + rx0, da.top + ry0, da.left + rnd(rx0 + 1, cw), da.top + rnd(ry0 + 1, chh)};
    std::vector<uint8_t> dst(dp * chh, 0xC3), expect = dst;
    const uint8_t* frame = src.data() + fy * sp + fx;
    for (int j = region.top - da.top; j < region.bottom - da.top; ++j)
      for (int i = region.left - da.left; i < region.right - da.left; ++i)
        expect[j * dp + i] = static_cast<uint8_t>(reduce_ref(frame, sp, fw, fh, i, j, refl));
    ASSERT_EQ(DM31ReduceRect(nullptr, src.data(), &srcArea, sp, &region, dst.data(), &dstArea, dp, DM31_TYPE_U8), 0);
    ASSERT_EQ(dst, expect) << "round " << round;
    // without its destination area nothing is written
    ASSERT_EQ(DM31ReduceRect(nullptr, src.data(), &srcArea, sp, &region, dst.data(), nullptr, dp, DM31_TYPE_U8), 0);
    ASSERT_EQ(dst, expect) << "round " << round;

    // expand: the coarse buffer covers srcArea2, the fine buffer starts at dstArea2
    const int W = rnd(1, 14), H = rnd(2, 10), kp = W + rnd(0, 3);  // a coarse area one column wide too
    const QVL_RECT ca{rnd(0, 5), rnd(0, 5), 0, 0};
    const QVL_RECT coarseArea{ca.left, ca.top, ca.left + W, ca.top + H};
    std::vector<uint8_t> K(kp * H);
    for (auto& v : K) v = static_cast<uint8_t>(rnd(0, 255));
    const QVL_RECT fineArea{2 * ca.left - rnd(0, 3), 2 * ca.top - rnd(0, 3), 0, 0};
    const int ox = 2 * ca.left - fineArea.left, oy = 2 * ca.top - fineArea.top;
    const int fp = ox + 2 * W + rnd(0, 4);
    std::vector<uint8_t> F(fp * (oy + 2 * H), 0x3C), eF = F;
    // regions end before the last coarse column and row, where the rules are the plain bilinear
    const int X0 = rnd(0, 2 * W - 2), Y0 = rnd(0, 2 * H - 2);
    const QVL_RECT fr{2 * ca.left + X0, 2 * ca.top + Y0, 2 * ca.left + rnd(X0 + 1, 2 * W - 1),
                      2 * ca.top + rnd(Y0 + 1, 2 * H - 1)};
    for (int Y = fr.top - 2 * ca.top; Y < fr.bottom - 2 * ca.top; ++Y)
      for (int X = fr.left - 2 * ca.left; X < fr.right - 2 * ca.left; ++X)
        eF[(oy + Y) * fp + ox + X] = static_cast<uint8_t>(expand_round_ref(K.data(), kp, W, H, X, Y));
    ASSERT_EQ(DM31ExpandRect(F.data(), &fineArea, fp, &fr, K.data(), &coarseArea, kp, DM31_TYPE_U8), 0);
    ASSERT_EQ(F, eF) << "round " << round;
    const QVL_RECT none{fr.left, fr.top, fr.left, fr.bottom};
    ASSERT_EQ(DM31ExpandRect(F.data(), &fineArea, fp, &none, K.data(), &coarseArea, kp, DM31_TYPE_U8), 0);
    ASSERT_EQ(DM31ExpandRect(F.data(), &fineArea, fp, &fr, K.data(), &coarseArea, kp, DM31_TYPE_I8), 0);
    ASSERT_EQ(F, eF);
  }
}

// Mask-gated expand: cells with mask <= 5 stay, >= 250 take the rounded expand, others blend.
TEST(RectKernels, ExpandByMaskGatesEachCell) {
  SweepRandom rnd(33);
  for (int round = 0; round < 100; ++round) {
    const int W = rnd(2, 12), H = rnd(2, 10), kp = W + rnd(0, 3), cw = rnd(1, 6), ch = rnd(1, 6);
    std::vector<uint8_t> K(kp * H);
    for (auto& v : K) v = static_cast<uint8_t>(rnd(0, 255));
    const int fp = 2 * W + rnd(0, 3);
    std::vector<uint8_t> F(fp * 2 * H);
    for (auto& v : F) v = static_cast<uint8_t>(rnd(0, 255));
    const int mw = (2 * W + cw - 1) / cw, mh = (2 * H + ch - 1) / ch, mp = mw + 1;
    std::vector<uint8_t> mask(mp * mh);
    const int levels[] = {0, 5, 6, 100, 249, 250, 255};
    for (auto& v : mask) v = static_cast<uint8_t>(rnd(0, 2) ? levels[rnd(0, 6)] : rnd(0, 255));
    const int x0 = rnd(0, 2 * W - 2), y0 = rnd(0, 2 * H - 2), x1 = rnd(x0 + 1, 2 * W - 1), y1 = rnd(y0 + 1, 2 * H - 1);
    auto e = F;
    for (int Y = y0; Y < y1; ++Y)
      for (int X = x0; X < x1; ++X) {
        const int m = mask[(Y / ch) * mp + X / cw], ex = expand_round_ref(K.data(), kp, W, H, X, Y);
        uint8_t& o = e[Y * fp + X];
        if (m <= 5) continue;
        o = static_cast<uint8_t>(m >= 250 ? ex : ((o - ex) * (256 - m) + 256 * ex + 128) >> 8);
      }
    ASSERT_EQ(DM31ExpandBlockByMask(F.data(), fp, x0, x1, y0, y1, K.data(), kp, W, H, mask.data(), mp, cw, ch), 0);
    ASSERT_EQ(F, e) << "round " << round;
  }
}

struct PackedLuma {
  uint32_t fmt;
  int y0, y1;  // luma bytes of a pair
};

class LumaShortcuts : public ::testing::TestWithParam<PackedLuma> {};

// The image-luma shortcuts: reduce into a half-resolution block (mirror-filled about the
// reduced area), expand back under a mask; chroma bytes never change.
TEST_P(LumaShortcuts, ReduceAndExpandFollowTheLumaRules) {
  const auto c = GetParam();
  const bool planar = (c.fmt & 0x10000000u) != 0;
  SweepRandom rnd(34);
  for (int round = 0; round < 12; ++round) {
    const int iw = 2 * rnd(5, 14), ih = rnd(9, 20);  // the margins of 4 mirror inside the reduced area
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, iw, ih), 0);
    DM31_IMG pv = img;
    DM31ImgChunky2Plannar(&pv);
    uint8_t* base = planar ? (c.fmt == DM31_FMT_Y ? pv.pu8Data : pv.ppu8Plane[0]) : img.pu8Data;
    const int pitch = planar ? (c.fmt == DM31_FMT_Y ? pv.i32Pitch : pv.pi32Pitch[0]) : img.i32Pitch;
    for (int i = 0; i < pitch * ih; ++i) base[i] = static_cast<uint8_t>(rnd(0, 255));
    auto lumaAt = [&](int x, int y) -> uint8_t& {
      return planar ? base[y * pitch + x] : base[y * pitch + 4 * (x / 2) + (x & 1 ? c.y1 : c.y0)];
    };
    std::vector<uint8_t> luma(iw * ih);
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) luma[y * iw + x] = lumaAt(x, y);
    const int hw = (iw + 1) / 2, hh = (ih + 1) / 2;
    DM31_CB cb{};
    const QVL_RECT m = DM31SetRectExt(4);
    const int32_t size[2] = {hw, hh};
    ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, hw, hh), 0);
    ASSERT_EQ(DM31ReduceYBlock(nullptr, &cb, &img), 0);
    // packed layouts replicate the centre at fine column and row 0, planar mirrors
    auto packedTap = [](int t, int n) { return t < 0 ? 0 : (t >= n ? 2 * n - 2 - t : t); };
    std::vector<uint8_t> R(hw * hh);
    for (int j = 0; j < hh; ++j)
      for (int i = 0; i < hw; ++i)
        R[j * hw + i] = static_cast<uint8_t>(planar ? reduce_ref(luma.data(), iw, iw, ih, i, j, refl)
                                                    : reduce_ref(luma.data(), iw, iw, ih, i, j, packedTap));
    for (int r = 0; r < cb.be.b.i32Height; ++r)
      for (int q = 0; q < cb.be.b.i32Width; ++q)
        ASSERT_EQ(cb.be.b.pu8Data[r * cb.be.b.i32Pitch + q], R[refl(r - 4, hh) * hw + refl(q - 4, hw)])
            << std::hex << c.fmt << std::dec << " at " << q << "," << r;

    // expand a new coarse picture back under a mask
    for (int r = 0; r < cb.be.b.i32Height; ++r)
      for (int q = 0; q < cb.be.b.i32Width; ++q) cb.be.b.pu8Data[r * cb.be.b.i32Pitch + q] = static_cast<uint8_t>(rnd(0, 255));
    const int cw = rnd(1, 5), chh = rnd(1, 5), mw = iw / cw + 2, mh = ih / chh + 2;
    std::vector<uint8_t> mask(mw * mh);
    for (auto& v : mask) v = static_cast<uint8_t>(rnd(0, 3) ? rnd(0, 255) : rnd(0, 1));
    const DM31_MASK mk{mask.data(), mw, mw, mh, QVL_RECT{0, 0, mw, mh}};
    std::vector<uint8_t> before(base, base + pitch * ih);
    std::vector<uint8_t> expect(iw * ih);
    const uint8_t* K = cb.be.b.pu8Data + 4 * cb.be.b.i32Pitch + 4;
    const int kp = cb.be.b.i32Pitch;
    for (int Y = 0; Y < ih; ++Y)
      for (int X = 0; X < iw; ++X) {
        const int ex = expand_round_ref(K, kp, hw, hh, X, Y), old = luma[Y * iw + X];
        int mval;
        if (planar) {
          mval = mask[(Y / chh) * mw + X / cw];
        } else {
          // cells looked up at the quad's corner, rounded to the nearest cell, within the block
          const int qx = X & ~1, qy = Y & ~1;
          mval = mask[std::min((qy + chh / 2) / chh, (2 * hh - 1) / chh) * mw +
                      std::min((qx + cw / 2) / cw, (2 * hw - 1) / cw)];
        }
        int out = old;
        if (planar ? mval > 5 : mval > 1)
          out = (planar && mval >= 250) ? ex : ((old - ex) * (256 - mval) + 256 * ex + 128) >> 8;
        expect[Y * iw + X] = static_cast<uint8_t>(out);
      }
    ASSERT_EQ(DM31ExpandYBlock(&img, &cb, cw, chh, &mk), 0);
    for (int y = 0; y < ih; ++y)
      for (int x = 0; x < iw; ++x) {
        ASSERT_EQ(lumaAt(x, y), expect[y * iw + x]) << std::hex << c.fmt << std::dec << " at " << x << "," << y;
        lumaAt(x, y) = before[y * pitch + (planar ? x : 4 * (x / 2) + (x & 1 ? c.y1 : c.y0))];
      }
    ASSERT_EQ(0, std::memcmp(base, before.data(), before.size())) << "a chroma byte changed";
    DM31CB_Release(nullptr, &cb);
    DM31ImgRelease(nullptr, &img);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, LumaShortcuts,
                         ::testing::Values(PackedLuma{DM31_FMT_YUYV, 0, 2}, PackedLuma{DM31_FMT_UYVY, 1, 3},
                                           PackedLuma{DM31_FMT_Y1VY0U, 2, 0}, PackedLuma{DM31_FMT_Y, 0, 0},
                                           PackedLuma{DM31_FMT_YUV420Planar, 0, 0}));

// An image smaller than the block's margins still leaves no byte of the block as the pool held it.
TEST(LumaShortcuts, ReduceOfATinyImageFillsTheWholeBlock) {
  for (uint32_t fmt : {DM31_FMT_Y, DM31_FMT_YUYV}) {
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, fmt, 4, 4), 0);
    for (int i = 0; i < img.i32Pitch * 4; ++i) img.pu8Data[i] = static_cast<uint8_t>(37 * i + 11);
    DM31_CB cb{};
    const QVL_RECT m = DM31SetRectExt(4);
    const int32_t size[2] = {2, 2};
    ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, 2, 2), 0);
    const size_t n = static_cast<size_t>(cb.be.b.i32Pitch) * cb.be.b.i32Height;
    std::vector<uint8_t> first;
    for (int fill : {0, 255}) {
      std::memset(cb.be.b.pu8Data, fill, n);
      ASSERT_EQ(DM31ReduceYBlock(nullptr, &cb, &img), 0);
      std::vector<uint8_t> got;
      for (int r = 0; r < cb.be.b.i32Height; ++r)
        got.insert(got.end(), cb.be.b.pu8Data + r * cb.be.b.i32Pitch,
                   cb.be.b.pu8Data + r * cb.be.b.i32Pitch + cb.be.b.i32Width);
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << std::hex << fmt << ": the block depends on what the buffer held";
    }
    DM31CB_Release(nullptr, &cb);
    DM31ImgRelease(nullptr, &img);
  }
}

// A block whose inner part starts left of and above the image expands only into the image.
TEST(LumaShortcuts, ExpandOfABlockPastTheTopLeftStaysInsideTheImage) {
  for (uint32_t fmt : {DM31_FMT_Y, DM31_FMT_YUYV}) {
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, fmt, 16, 8), 0);
    std::memset(img.pu8Data, 0, static_cast<size_t>(img.i32Pitch) * 8);
    DM31_CB cb{};
    const QVL_RECT m = DM31SetRectExt(4);
    const int32_t size[2] = {6, 4};
    ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, 8, 4), 0);
    std::memset(cb.be.b.pu8Data, 200, static_cast<size_t>(cb.be.b.i32Pitch) * cb.be.b.i32Height);
    cb.ptPos = QVL_POINT{-2, -1};
    uint8_t mask[64];
    std::memset(mask, 255, sizeof mask);
    const DM31_MASK mk{mask, 8, 8, 8, QVL_RECT{0, 0, 8, 8}};
    ASSERT_EQ(DM31ExpandYBlock(&img, &cb, 2, 2, &mk), 0);
    // image columns 0 .. 2(-2 + 6) - 1 and rows 0 .. 2(-1 + 4) - 1 take the flat coarse value
    // (the packed form blends even a full mask by 256 - m)
    const int v = fmt == DM31_FMT_Y ? 200 : ((0 - 200) * 1 + 256 * 200 + 128) >> 8;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const int b = fmt == DM31_FMT_Y ? y * img.i32Pitch + x : y * img.i32Pitch + 2 * x;
        ASSERT_EQ(img.pu8Data[b], (x < 8 && y < 6) ? v : 0) << std::hex << fmt << std::dec << " " << x << "," << y;
      }
    DM31CB_Release(nullptr, &cb);
    DM31ImgRelease(nullptr, &img);
  }
}

// A chunky layout without a luma reader, and a planar code whose plane layout is unknown (no
// plane pointers can be derived for it), are refused before anything is read or written, also
// when the block lies wholly outside the image.
TEST(LumaShortcuts, OtherFormatsAreRefused) {
  const uint32_t codes[] = {DM31_FMT_BGR, 0x70000013u};
  const QVL_POINT positions[] = {{1, 1}, {100, 100}, {-100, -100}};
  for (const uint32_t code : codes)
    for (const QVL_POINT pos : positions) {
      std::vector<uint8_t> px(8 * 24, 9);
      DM31_IMG img{};
      img.i32Width = 8, img.i32Height = 8, img.u32Format = code, img.i32Pitch = 24, img.pu8Data = px.data();
      DM31_CB cb{};
      const int32_t size[2] = {4, 4};
      ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, nullptr, size, 4, 4), 0);
      std::memset(cb.be.b.pu8Data, 77, static_cast<size_t>(cb.be.b.i32Pitch) * cb.be.b.i32Height);
      cb.ptPos = pos;
      uint8_t mask[4] = {255, 255, 255, 255};
      const DM31_MASK mk{mask, 2, 2, 2, QVL_RECT{0, 0, 2, 2}};
      EXPECT_EQ(DM31ReduceYBlock(nullptr, &cb, &img), DM31_ERR_FORMAT) << std::hex << code << std::dec << " at "
                                                                       << pos.x << ", " << pos.y;
      EXPECT_EQ(DM31ExpandYBlock(&img, &cb, 4, 4, &mk), DM31_ERR_FORMAT) << std::hex << code << std::dec << " at "
                                                                         << pos.x << ", " << pos.y;
      EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 9; })) << std::hex << code;
      const uint8_t* blk = cb.be.b.pu8Data;
      EXPECT_TRUE(std::all_of(blk, blk + cb.be.b.i32Pitch * cb.be.b.i32Height, [](uint8_t v) { return v == 77; }))
          << std::hex << code;
      DM31CB_Release(nullptr, &cb);
    }
}

using PackedExpand = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t,
                                   int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
struct PackedExpandKernel {
  const char* name;
  PackedExpand run;
  int y0, y1;  // luma bytes of a pair
};
const PackedExpandKernel kPackedExpands[] = {
    {"YUYV", DM31ExpandYBlock_YUYV, 0, 2},         {"YUYV_C", DM31ExpandYBlock_YUYV_C, 0, 2},
    {"YUYV_ARM", DM31ExpandYBlock_YUYV_ARM, 0, 2}, {"UYVY", DM31ExpandYBlock_UYVY, 1, 3},
    {"UYVY_C", DM31ExpandYBlock_UYVY_C, 1, 3},     {"UYVY_ARM", DM31ExpandYBlock_UYVY_ARM, 1, 3},
    {"Y1VY0U", DM31ExpandYBlock_Y1VY0U, 2, 0},     {"Y1VY0U_C", DM31ExpandYBlock_Y1VY0U_C, 2, 0},
    {"Y1VY0U_ARM", DM31ExpandYBlock_Y1VY0U_ARM, 2, 0},
};

// A coarse 4 x 8 block of 200 over fine luma 50, mask cells of 8 x 8 with rows {0, 255}: fine row
// 4 rounds to mask row 1 and takes (-150 + 256 * 200 + 128) >> 8 = 199, whether the expansion
// is one call over rows 0..16 or two calls split at row 8.
TEST(PackedLumaExpand, RowsRoundingIntoTheNextCellTakeItsValue) {
  uint8_t K[8 * 4];
  std::memset(K, 200, sizeof K);
  const uint8_t mask[2] = {0, 255};
  for (const auto& k : kPackedExpands) {
    uint8_t one[16 * 16], two[16 * 16];
    std::memset(one, 50, sizeof one), std::memset(two, 50, sizeof two);
    ASSERT_EQ(k.run(one, 16, 0, 8, 0, 16, K, 4, 4, 8, mask, 1, 8, 8), 0);
    ASSERT_EQ(k.run(two, 16, 0, 8, 0, 8, K, 4, 4, 8, mask, 1, 8, 8), 0);
    ASSERT_EQ(k.run(two, 16, 0, 8, 8, 16, K, 4, 4, 8, mask, 1, 8, 8), 0);
    for (const uint8_t* f : {one, two})
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x) {
          const int v = f[y * 16 + 4 * (x / 2) + (x & 1 ? k.y1 : k.y0)];
          ASSERT_EQ(v, y < 4 ? 50 : 199) << k.name << (f == one ? " one call" : " split") << " at " << x << "," << y;
        }
  }
}

// Each quad reads the cell its rounded corner falls in, held at the last cell of the whole
// block; only the region is written, also from an odd start; a region cut in two gives the image
// of one call; chroma bytes never change.
TEST(PackedLumaExpand, WritesTheRegionOnlyAndSplitsAgree) {
  struct Case {
    int W, H, cw, ch;
    int x0, x1, y0, y1;
    bool cutRows;  // split the region at row `at` (else at column `at`)
    int at;
  };
  const Case cases[] = {
      {4, 8, 8, 8, 0, 8, 0, 16, true, 8},      // the rows ending at a cell edge
      {8, 4, 8, 8, 0, 16, 0, 8, false, 8},     // columns alike
      {7, 6, 3, 5, 0, 14, 0, 12, true, 5},     // split at an odd row inside a cell
      {7, 6, 3, 5, 0, 14, 0, 12, false, 9},    // and an odd column
      {6, 5, 4, 3, 3, 11, 1, 9, true, 4},      // odd starts
      {6, 5, 4, 3, 1, 12, 3, 10, false, 7},    // odd starts, odd split
      {5, 5, 2, 2, 5, 6, 7, 8, true, 7},       // a single pixel at odd (5, 7)
      {9, 7, 5, 4, 2, 18, 0, 14, false, 13},   // up to the block's far edges
  };
  SweepRandom rnd(57);
  for (const auto& k : kPackedExpands)
    for (const auto& c : cases) {
      const int kp = c.W + 1, fp = 4 * c.W + 4;
      std::vector<uint8_t> K(kp * c.H);
      for (auto& v : K) v = static_cast<uint8_t>(rnd(0, 255));
      const int mw = (2 * c.W + c.cw - 1) / c.cw, mh = (2 * c.H + c.ch - 1) / c.ch, mp = mw + 2;
      std::vector<uint8_t> mask(mp * mh);
      for (auto& v : mask) v = static_cast<uint8_t>(rnd(0, 3) ? rnd(2, 255) : rnd(0, 1));
      std::vector<uint8_t> F(fp * 2 * c.H);
      for (auto& v : F) v = static_cast<uint8_t>(rnd(0, 255));
      auto e = F;
      for (int Y = c.y0; Y < c.y1; ++Y)
        for (int X = c.x0; X < c.x1; ++X) {
          const int qx = X & ~1, qy = Y & ~1;
          const int my = std::min((qy + c.ch / 2) / c.ch, mh - 1), mx = std::min((qx + c.cw / 2) / c.cw, mw - 1);
          const int m = mask[my * mp + mx], ex = expand_round_ref(K.data(), kp, c.W, c.H, X, Y);
          uint8_t& o = e[Y * fp + 4 * (X / 2) + (X & 1 ? k.y1 : k.y0)];
          if (m > 1) o = static_cast<uint8_t>(((o - ex) * (256 - m) + 256 * ex + 128) >> 8);
        }
      auto one = F, two = F;
      ASSERT_EQ(k.run(one.data(), fp, c.x0, c.x1, c.y0, c.y1, K.data(), kp, c.W, c.H, mask.data(), mp, c.cw, c.ch), 0);
      EXPECT_EQ(one, e) << k.name << " case " << (&c - cases);
      if (c.cutRows) {
        k.run(two.data(), fp, c.x0, c.x1, c.y0, c.at, K.data(), kp, c.W, c.H, mask.data(), mp, c.cw, c.ch);
        k.run(two.data(), fp, c.x0, c.x1, c.at, c.y1, K.data(), kp, c.W, c.H, mask.data(), mp, c.cw, c.ch);
      } else {
        k.run(two.data(), fp, c.x0, c.at, c.y0, c.y1, K.data(), kp, c.W, c.H, mask.data(), mp, c.cw, c.ch);
        k.run(two.data(), fp, c.at, c.x1, c.y0, c.y1, K.data(), kp, c.W, c.H, mask.data(), mp, c.cw, c.ch);
      }
      EXPECT_EQ(two, one) << k.name << " case " << (&c - cases) << " split at " << c.at;
    }
}

struct LoopCase {
  int iw, ih;
  QVL_RECT loop;
  int stepW, stepH;
  QVL_RECT inner, outer;  // inner margins between tiles, outer ones at the loop's sides
};

class TiledLoop : public ::testing::TestWithParam<LoopCase> {};

// Walking a loop tile by tile with the carry buffers gives every tile the block a one-shot
// clipped load would give: image data inside the image, reflect-101 outside it.
TEST_P(TiledLoop, EveryTileHoldsItsImageAndMirroredMargins) {
  const auto c = GetParam();
  std::vector<uint8_t> img(c.iw * c.ih);
  SweepRandom rnd(35);
  for (auto& v : img) v = static_cast<uint8_t>(rnd(0, 255));
  const int32_t step[2] = {c.stepW, c.stepH};
  DM31_CL cl{};
  ASSERT_EQ(DM31CL_Create(nullptr, &cl, step, &c.loop, &c.inner, &c.outer, DM31_TYPE_U8, c.iw, c.ih), 0);
  ASSERT_NE(cl.stCarry.pu8Left, nullptr);
  int tiles = 0, expectX = c.loop.left, expectY = c.loop.top;
  do {
    ASSERT_EQ(cl.cb.ptPos.x, expectX);
    ASSERT_EQ(cl.cb.ptPos.y, expectY);
    DM31CL_UpdateBlock(&cl, 1, img.data(), c.iw, DM31_TYPE_U8, 1, 0);
    const DM31_CB& b = cl.cb;
    const int ox = b.ptPos.x - b.be.rcMargin.left, oy = b.ptPos.y - b.be.rcMargin.top;
    const int innerW = b.be.b.i32Width - b.be.rcMargin.left - b.be.rcMargin.right;
    const int innerH = b.be.b.i32Height - b.be.rcMargin.top - b.be.rcMargin.bottom;
    EXPECT_EQ(innerW, std::min(c.stepW, c.loop.right - b.ptPos.x));
    EXPECT_EQ(innerH, std::min(c.stepH, c.loop.bottom - b.ptPos.y));
    for (int r = 0; r < b.be.b.i32Height; ++r)
      for (int q = 0; q < b.be.b.i32Width; ++q) {
        // the mirror reaches only what the block itself holds of the image
        const int rx = refl(ox + q, c.iw), ry = refl(oy + r, c.ih);
        if (rx < ox || rx >= ox + b.be.b.i32Width || ry < oy || ry >= oy + b.be.b.i32Height) continue;
        ASSERT_EQ(b.be.b.pu8Data[r * b.be.b.i32Pitch + q], img[ry * c.iw + rx])
            << "tile " << tiles << " at " << q << "," << r;
      }
    ++tiles;
    expectX += c.stepW;
    if (expectX >= c.loop.right) expectX = c.loop.left, expectY += c.stepH;
  } while (DM31CL_LoopNext(&cl));
  const int cols = (c.loop.right - c.loop.left + c.stepW - 1) / c.stepW;
  const int rows = (c.loop.bottom - c.loop.top + c.stepH - 1) / c.stepH;
  EXPECT_EQ(tiles, cols * rows);
  DM31CL_Release(nullptr, &cl);
  EXPECT_EQ(cl.stCarry.pu8Left, nullptr);
  EXPECT_EQ(cl.cb.be.b.pu8Data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Loops, TiledLoop,
                         ::testing::Values(LoopCase{40, 30, {0, 0, 40, 30}, 16, 10, {4, 4, 4, 4}, {4, 4, 4, 4}},
                                           LoopCase{40, 30, {6, 4, 34, 26}, 8, 8, {4, 4, 4, 4}, {4, 4, 4, 4}},
                                           LoopCase{37, 23, {0, 0, 37, 23}, 12, 9, {3, 3, 3, 3}, {3, 3, 3, 3}},
                                           LoopCase{64, 32, {8, 8, 56, 24}, 16, 16, {8, 8, 8, 8}, {8, 8, 8, 8}},
                                           LoopCase{48, 40, {0, 0, 48, 40}, 16, 10, {2, 2, 2, 2}, {6, 6, 6, 6}},
                                           LoopCase{60, 44, {9, 7, 51, 37}, 14, 10, {2, 2, 2, 2}, {6, 6, 6, 6}},
                                           // steps below the margins
                                           LoopCase{20, 16, {0, 0, 20, 16}, 3, 2, {4, 4, 4, 4}, {4, 4, 4, 4}},
                                           // inner margins wider than the outer ones at the image's end
                                           LoopCase{12, 12, {0, 0, 12, 12}, 5, 5, {2, 2, 6, 2}, {2, 2, 1, 2}},
                                           LoopCase{12, 12, {0, 0, 12, 12}, 5, 5, {2, 2, 2, 6}, {2, 2, 2, 1}},
                                           LoopCase{30, 22, {3, 2, 30, 22}, 7, 6, {1, 3, 9, 5}, {2, 1, 3, 2}}));

// A loop whose carries would be wider than 32 bits is refused before anything is allocated.
TEST(TiledLoop, CarriesPastThe32BitLimitAreRefused) {
  const int32_t step[2] = {16, 16};
  const struct {
    QVL_RECT loop, inner, outer;
  } cases[] = {{{0, 0, INT32_MAX, 64}, {8, 8, 8, 8}, {8, 8, 8, 8}},
               {{INT32_MIN, 0, INT32_MAX, 64}, {0, 0, 0, 0}, {0, 0, 0, 0}},
               {{0, 0, 64, 64}, {0, 0, 8, 0}, {INT32_MAX, 0, 0, 0}},
               {{0, 0, 64, 64}, {0, INT32_MAX, 0, 0}, {0, 0, 0, 8}},
               // the block takes no top margin at the image's top, the top carry still would
               {{0, 0, 64, 64}, {0, 0, 0, 8}, {0, INT32_MAX, 0, 0}}};
  for (const auto& c : cases) {
    DM31_CL cl{};
    EXPECT_EQ(DM31CL_Create(nullptr, &cl, step, &c.loop, &c.inner, &c.outer, DM31_TYPE_U8, 64, 64), DM31_ERR_SIZE)
        << c.loop.left << " " << c.loop.right << " " << c.outer.left;
    EXPECT_EQ(cl.cb.be.b.pu8Data, nullptr);
    EXPECT_EQ(cl.stCarry.pu8Left, nullptr);
    EXPECT_EQ(cl.stCarry.pu8Top, nullptr);
    DM31CL_Release(nullptr, &cl);
  }
}

TEST(TiledLoop, CarryBuffersAndLoopRecord) {
  DM31_LT lt{};
  ASSERT_EQ(DM31LT_Create(nullptr, &lt, DM31_TYPE_U8, 5, 7, 13, 2), 0);
  EXPECT_EQ(lt.i64LeftPitch, 8);
  EXPECT_EQ(lt.i64TopPitch, 16);
  ASSERT_NE(lt.pu8Left, nullptr);
  ASSERT_NE(lt.pu8Top, nullptr);
  std::memset(lt.pu8Left, 1, 8 * 7);
  std::memset(lt.pu8Top, 2, 16 * 2);
  DM31LT_Release(nullptr, &lt);
  EXPECT_EQ(lt.pu8Left, nullptr);
  EXPECT_EQ(lt.pu8Top, nullptr);
  DM31_CB cb{};
  cb.ptPos = QVL_POINT{3, 4};
  DM31_LOOPPART part{};
  part.szStep[0] = 8, part.szStep[1] = 6;
  part.rcLoop = QVL_RECT{1, 2, 30, 40};
  part.rcInner = DM31SetRectExt(2);
  part.rcOuter = DM31SetRectExt(5);
  const DM31_CL cl = DM31CL_Init(&cb, &part);
  EXPECT_EQ(cl.cb.ptPos.x, 3);
  EXPECT_EQ(cl.szStep[0], 8);
  EXPECT_EQ(cl.szStep[1], 6);
  EXPECT_EQ(cl.rcLoop.right, 30);
  EXPECT_EQ(cl.rcInner.left, 2);
  EXPECT_EQ(cl.rcOuter.bottom, 5);
}

// What a walk gives: each tile's place and block after its load, then what the stores wrote.
std::vector<int> walk_loop(DM31_CL& cl, std::vector<uint8_t>& img, int iw) {
  std::vector<int> out;
  std::vector<uint8_t> stored(img.size(), 0);
  do {
    DM31CL_UpdateBlock(&cl, 1, img.data(), iw, DM31_TYPE_U8, 1, 0);
    const DM31_B& b = cl.cb.be.b;
    out.insert(out.end(), {cl.cb.ptPos.x, cl.cb.ptPos.y, b.i32Width, b.i32Height});
    for (int r = 0; r < b.i32Height; ++r)
      out.insert(out.end(), b.pu8Data + r * b.i32Pitch, b.pu8Data + r * b.i32Pitch + b.i32Width);
    DM31CL_UpdateBlock(&cl, 0, stored.data(), iw, DM31_TYPE_U8, 1, 0);
  } while (DM31CL_LoopNext(&cl));
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

struct AgainCase {
  const char* what;
  bool blockOnly;  // the first set-up made the block alone, as a shared detail has it
  LoopCase first, again;
};

void PrintTo(const AgainCase& c, std::ostream* os) { *os << c.what; }

class TiledLoopAgain : public ::testing::TestWithParam<AgainCase> {};

// A loop set up again over a block that keeps its buffer makes its carries anew: the old ones
// go back to the pool, and the walk gives what a loop made fresh gives.
TEST_P(TiledLoopAgain, GivesTheOldCarriesBackAndWalksAsAFreshLoop) {
  const auto c = GetParam();
  const LoopCase &f = c.first, &a = c.again;
  std::vector<uint8_t> img(a.iw * a.ih);
  SweepRandom rnd(41);
  for (auto& v : img) v = static_cast<uint8_t>(rnd(0, 255));
  const int32_t firstStep[2] = {f.stepW, f.stepH}, step[2] = {a.stepW, a.stepH};
  DM31_CL fresh{};
  ASSERT_EQ(DM31CL_Create(nullptr, &fresh, step, &a.loop, &a.inner, &a.outer, DM31_TYPE_U8, a.iw, a.ih), 0);
  const std::vector<int> want = walk_loop(fresh, img, a.iw);
  DM31CL_Release(nullptr, &fresh);

  std::vector<uint8_t> buf(1 << 16);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t empty = GetMaxAllocMemSize(pool);
  // the process heap too, where the leak checker sees what is not given back
  for (MHandle h : {pool, MHandle{nullptr}}) {
    const char* where = h ? "pool" : "heap";
    DM31_CL cl{};
    if (c.blockOnly) {
      const int32_t size[2] = {f.stepW, f.stepH};
      ASSERT_EQ(DM31CB_Init_Ex(h, &cl.cb, DM31_TYPE_U8, &f.outer, size, f.iw, f.ih), 0) << where;
    } else {
      ASSERT_EQ(DM31CL_Create(h, &cl, firstStep, &f.loop, &f.inner, &f.outer, DM31_TYPE_U8, f.iw, f.ih), 0) << where;
      ASSERT_NE(cl.stCarry.pu8Left, nullptr);
      // the first tile's load leaves the carries holding data
      DM31CL_UpdateBlock(&cl, 1, img.data(), f.iw, DM31_TYPE_U8, 1, 0);
    }
    uint8_t* const data = cl.cb.be.b.pu8Data;
    std::memset(data, 0xA5, static_cast<size_t>(cl.cb.be.b.i32Pitch) * cl.cb.be.b.i32Height);
    ASSERT_EQ(DM31CL_Create(h, &cl, step, &a.loop, &a.inner, &a.outer, DM31_TYPE_U8, a.iw, a.ih), 0) << where;
    EXPECT_EQ(cl.cb.be.b.pu8Data, data) << where;  // the block kept its buffer
    ASSERT_NE(cl.stCarry.pu8Left, nullptr);
    EXPECT_TRUE(walk_loop(cl, img, a.iw) == want) << where;
    DM31CL_Release(h, &cl);
    EXPECT_EQ(cl.stCarry.pu8Left, nullptr);
    EXPECT_EQ(cl.stCarry.pu8Top, nullptr);
  }
  EXPECT_EQ(GetMaxAllocMemSize(pool), empty);
  MMemMgrDestroy(pool);
}

constexpr LoopCase kFirst{48, 40, {0, 0, 48, 40}, 16, 10, {2, 2, 2, 2}, {4, 4, 4, 4}};

// Set up again with tiles wider than the kept buffer's rows, the loop is refused and keeps the
// block it had: loading it then writes inside that buffer only.
TEST(TiledLoopAgainWider, IsRefusedAndKeepsItsBlock) {
  const int32_t small[2] = {8, 8}, wide[2] = {32, 32};
  const QVL_RECT m = DM31SetRectExt(2);
  std::vector<uint8_t> img(64 * 64, 77);
  DM31_CL cl{};
  ASSERT_EQ(DM31CL_Create(nullptr, &cl, small, nullptr, &m, &m, DM31_TYPE_U8, 64, 64), 0);
  const DM31_CL before = cl;
  EXPECT_EQ(DM31CL_Create(nullptr, &cl, wide, nullptr, &m, &m, DM31_TYPE_U8, 64, 64), DM31_ERR_SIZE);
  EXPECT_EQ(cl.cb.be.b.pu8Data, before.cb.be.b.pu8Data);
  EXPECT_EQ(cl.cb.be.b.i32Width, before.cb.be.b.i32Width);
  EXPECT_EQ(cl.cb.be.b.i32Height, before.cb.be.b.i32Height);
  EXPECT_EQ(cl.szStep[0], 8);
  DM31CL_UpdateBlock(&cl, 1, img.data(), 64, DM31_TYPE_U8, 1, 0);
  EXPECT_EQ(cl.cb.be.b.pu8Data[2 * cl.cb.be.b.i32Pitch + 2], 77);
  DM31CL_Release(nullptr, &cl);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, TiledLoopAgain,
    ::testing::Values(
        AgainCase{"same", false, kFirst, kFirst},
        AgainCase{"smaller_tiles", false, kFirst, {48, 40, {0, 0, 48, 40}, 12, 8, {2, 2, 2, 2}, {4, 4, 4, 4}}},
        AgainCase{"smaller_margins", false, kFirst, {48, 40, {0, 0, 48, 40}, 16, 10, {1, 1, 1, 1}, {2, 2, 2, 2}}},
        AgainCase{"loop_inside_uneven_margins", false, kFirst,
                  {48, 40, {8, 6, 40, 34}, 10, 9, {3, 1, 2, 4}, {1, 2, 1, 1}}},
        // same first tile, a wider loop: the top carry grows
        AgainCase{"wider_loop", false, {48, 40, {0, 0, 16, 10}, 16, 10, {2, 2, 2, 2}, {4, 4, 4, 4}}, kFirst},
        AgainCase{"block_without_carries", true, kFirst, kFirst}),
    [](const ::testing::TestParamInfo<AgainCase>& i) { return std::string(i.param.what); });

}  // namespace

// A packed-luma reduce asked for more than the coarse image writes its (w + 1) / 2 columns and
// (h + 1) / 2 rows only, for even and odd sides alike.
TEST(RectKernels, PackedLumaReduceStopsAtTheCoarseSize) {
  using Reduce = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t*,
                             int32_t);
  for (Reduce reduce : {DM31ReduceYBlock_YUYV, DM31ReduceYBlock_UYVY, DM31ReduceYBlock_Y1VY0U})
    for (int iw : {8, 9, 10})
      for (int ih : {4, 5}) {
        const int pitch = 2 * iw + 4;
        std::vector<uint8_t> img(static_cast<size_t>(pitch) * ih);
        for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 13 + 7);
        const int dp = 12;
        std::vector<uint8_t> dst(static_cast<size_t>(dp) * 6, 0xEE);
        ASSERT_EQ(reduce(img.data(), pitch, iw, ih, 0, dp, 0, 6, dst.data(), dp), 0);
        const int cw = (iw + 1) / 2, chh = (ih + 1) / 2;
        for (int j = 0; j < 6; ++j)
          for (int i = 0; i < dp; ++i) {
            if (i < cw && j < chh) continue;
            ASSERT_EQ(dst[static_cast<size_t>(j) * dp + i], 0xEE) << iw << "x" << ih << " at " << i << "," << j;
          }
      }
}
