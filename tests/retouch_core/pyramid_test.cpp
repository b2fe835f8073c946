#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "norvale/dm31.h"

namespace {

TEST(MirrorFill, LeftMarginMirrorsWithoutRepeatingTheEdge) {
  const int w = 40, h = 3;
  std::vector<uint8_t> b(w * h);
  for (int i = 0; i < w * h; ++i) b[i] = static_cast<uint8_t>(i % w);
  const QVL_RECT v{8, 0, 40, 3};
  DM31MirrorFill(b.data(), w, h, w, 0x10, &v);
  for (int k = 1; k <= 8; ++k) EXPECT_EQ(b[8 - k], 8 + k);
}

TEST(MirrorFill, NarrowValidRectStopsAtTwiceItsRight) {
  const int w = 40, h = 2;
  std::vector<uint8_t> b(w * h);
  for (int i = 0; i < w * h; ++i) b[i] = static_cast<uint8_t>(100 + i % w);
  const QVL_RECT v{4, 0, 12, 2};
  DM31MirrorFill(b.data(), w, h, w, 0x10, &v);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(b[c], 100 + 8 - c);
  EXPECT_EQ(b[19], b[3]);  // takes column 3 as the left fill set it
  for (int c = 20; c < 40; ++c) EXPECT_EQ(b[c], 100 + c);
  std::vector<uint16_t> s(16, 5);
  const QVL_RECT v2{1, 0, 2, 1};
  DM31MirrorFill(reinterpret_cast<uint8_t*>(s.data()), 8, 1, 8, 0x20, &v2);
  for (auto x : s) EXPECT_EQ(x, 5);
}

TEST(MirrorFill, ValidRectTooSmallForItsGapStaysInsideTheBuffer) {
  // l = 0 and a right fill of the full 2r: the reflection would read column -1
  const int w = 10, h = 4;
  std::vector<uint8_t> b(w * h, 1);
  const QVL_RECT v{0, 0, 3, 1};
  DM31MirrorFill(b.data() + 0, w, h, w, 0x10, &v);
  SUCCEED();  // ASan/page-end runs catch any out-of-buffer read here
}

TEST(MirrorFill, BlockFillSetsEveryMarginElementOfAShortImagePart) {
  // An image part of a few rows or columns under margins wider than it: one reflection covers
  // only twice its size, yet the filters read the whole margin.
  struct Case {
    int w, h, margin;
  };
  for (const Case c : {Case{16, 1, 8}, Case{2, 12, 8}, Case{1, 1, 8}, Case{3, 2, 16}, Case{12, 12, 8}}) {
    std::vector<uint8_t> filled[2];
    for (int k = 0; k < 2; ++k) {
      DM31_CB cb{};
      const int32_t size[2] = {c.w, c.h};
      const QVL_RECT m = DM31SetRectExt(c.margin);
      ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, c.w, c.h), 0);
      const DM31_B& b = cb.be.b;
      std::memset(b.pu8Data, k ? 0xFF : 0x00, size_t(b.i32Pitch) * b.i32Height);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          b.pu8Data[(c.margin + y) * b.i32Pitch + c.margin + x] = static_cast<uint8_t>(40 + 7 * x + 13 * y);
      DM31CB_AutoMirrorFill(&cb, 0, 0);
      auto at = [&](int x, int y) { return b.pu8Data + y * b.i32Pitch + x; };
      for (int y = 0; y < b.i32Height; ++y) filled[k].insert(filled[k].end(), at(0, y), at(b.i32Width, y));
      // next to the edge, the element one step inside it (reflect-101)
      if (c.h >= 2) {
        EXPECT_EQ(*at(c.margin, c.margin + c.h), *at(c.margin, c.margin + c.h - 2));
      }
      DM31CB_Release(nullptr, &cb);
    }
    EXPECT_EQ(filled[0], filled[1]) << c.w << " x " << c.h << ", margins " << c.margin;
  }
}

TEST(Blocks, InitOnExistingDataAndOffsetRoundTrip) {
  DM31_B b{};
  ASSERT_EQ(DM31B_Init_Ex(nullptr, &b, 0x10, 10, 4), 0);
  uint8_t* data = b.pu8Data;
  const int32_t pitch = b.i32Pitch;
  EXPECT_EQ(pitch, 12);
  EXPECT_EQ(DM31B_Init_Ex(nullptr, &b, 0x10, 40, 40), 0);
  EXPECT_EQ(b.pu8Data, data);
  EXPECT_EQ(b.i32Pitch, pitch);
  DM31B_Release(nullptr, &b);
  EXPECT_EQ(b.pu8Data, nullptr);
  DM31_CB cb{};
  const QVL_RECT m = DM31SetRectExt(8);
  const int32_t size[2] = {16, 16};
  ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, 0x10, &m, size, 64, 64), 0);
  DM31CB_OffSetValidRect(&cb, 5, 7);
  DM31CB_OffSetValidRect(&cb, 0, 0);
  EXPECT_EQ(cb.be.rcMargin.left, 8);
  EXPECT_EQ(cb.be.rcMargin.top, 8);
  std::vector<uint8_t> img(64 * 64, 3);
  std::memset(cb.be.b.pu8Data, 9, cb.be.b.i32Pitch * cb.be.b.i32Height);
  cb.ptPos = QVL_POINT{64, 0};
  DM31CB_UpdateValid(&cb, 1, img.data(), 64, 0x10, 1, 0);  // beyond the width: nothing
  EXPECT_EQ(cb.be.b.pu8Data[8 * cb.be.b.i32Pitch + 8], 9);
  DM31CB_Release(nullptr, &cb);
}

struct FormatCase {
  uint32_t fmt;
  int chromaLevels;
};

class PyramidRoundTrip : public ::testing::TestWithParam<FormatCase> {};

// Load, analyse, synthesise every level, store: the block comes back bit for bit when the
// analysis never saturates (smooth content keeps details small).
TEST_P(PyramidRoundTrip, AnalysisThenSynthesisRestoresTheImage) {
  const auto c = GetParam();
  const int W = 96, H = 64, L = 3;
  DM31_IMG src{}, dst{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &src, c.fmt, W, H), 0);
  ASSERT_EQ(DM31ImgCreate(nullptr, &dst, c.fmt, W, H), 0);
  std::mt19937 rng(12);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      DM31ImgSetPixel(&src, x, y,
                      (uint32_t(60 + x + y / 2 + rng() % 3) << 16) | (uint32_t(100 + y) << 8) | uint32_t(140 - x / 2));
  ASSERT_EQ(DM31ImgCpy(&src, &dst), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) DM31ImgSetPixel(&dst, x, y, 0);
  const int x0 = 16, y0 = 8, x1 = 80, y1 = 48;  // interior block with image data around it
  for (int pass = 0; pass < 2; ++pass) {
    const int bx0 = pass ? 0 : x0, by0 = pass ? 0 : y0, bx1 = pass ? W : x1, by1 = pass ? H : y1;
    DM31_IPB ipb{};
    const int32_t size[2] = {bx1 - bx0, by1 - by0};
    const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(8);
    ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, c.fmt, W, H, size, &A, &B, L, c.chromaLevels, 1), 0);
    DM31IPB_SetPosEx(&ipb, bx0, by0, size[0], size[1], W, H);
    DM31IPB_UpdateBlock(&ipb, &src, 1);
    ASSERT_EQ(DM31IPB_Analysis(nullptr, &ipb), 0);
    for (int ch = 0; ch < ipb.i32Channels; ++ch) {
      DM31_PB& pb = ipb.pPyramid[ch];
      for (int l = pb.i32Levels - 2; l >= 0; --l)
        ASSERT_EQ(DM31CB_Synthesis(nullptr, &pb.pGauss[l], &pb.pDetail[l], &pb.pGauss[l + 1]), 0);
    }
    DM31IPB_UpdateBlock(&ipb, &dst, 0);
    DM31IPB_Release(nullptr, &ipb);
    for (int y = by0; y < by1; ++y)
      for (int x = bx0; x < bx1; ++x) {
        // the last row and column of a block follow their own rule in the in-place kernels
        if (pass == 1 && (x >= W - 2 || y >= H - 2)) continue;
        const uint32_t mask = c.chromaLevels ? 0xFFFFFFu : 0xFF0000u;
        ASSERT_EQ(DM31ImgGetPixel(&dst, x, y) & mask, DM31ImgGetPixel(&src, x, y) & mask)
            << std::hex << c.fmt << std::dec << " pass " << pass << " at " << x << "," << y;
      }
    if (pass == 0) {
      EXPECT_EQ(DM31ImgGetPixel(&dst, x0 - 1, y0) >> 16, 0u);  // the store writes only the inner part
      EXPECT_EQ(DM31ImgGetPixel(&dst, x1, y1 - 1) >> 16, 0u);
    }
  }
  DM31ImgRelease(nullptr, &src);
  DM31ImgRelease(nullptr, &dst);
}

INSTANTIATE_TEST_SUITE_P(Formats, PyramidRoundTrip,
                         ::testing::Values(FormatCase{DM31_FMT_YUYV, 3}, FormatCase{DM31_FMT_YUV420VU, 3},
                                           FormatCase{DM31_FMT_YUV420Planar, 3}, FormatCase{DM31_FMT_YUV422Planar, 3},
                                           FormatCase{DM31_FMT_UYVY, 2}, FormatCase{DM31_FMT_YUV420LP, 0},
                                           FormatCase{DM31_FMT_Y, 3}, FormatCase{DM31_FMT_BGR, 2}));

TEST(PyramidGeometry, FourTwoZeroChromaLevelsAndMargins) {
  DM31_IPB ipb{};
  const int32_t size[2] = {64, 32};
  const QVL_RECT A = DM31SetRectExt(32), B = DM31SetRectExt(8);
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420LP, 256, 128, size, &A, &B, 3, 3, 1), 0);
  ASSERT_EQ(ipb.i32Channels, 3);
  const DM31_PB& u = ipb.pPyramid[1];
  const int inner[3][2] = {{32, 16}, {16, 8}, {8, 4}};
  for (int l = 0; l < 3; ++l) {
    const DM31_CB& g = u.pGauss[l];
    EXPECT_EQ(g.be.b.i32Width - g.be.rcMargin.left - g.be.rcMargin.right, inner[l][0]);
    EXPECT_EQ(g.be.b.i32Height - g.be.rcMargin.top - g.be.rcMargin.bottom, inner[l][1]);
  }
  EXPECT_EQ(u.pGauss[0].be.rcMargin.left, 16);  // max(A/2, 8)
  EXPECT_EQ(u.pGauss[1].be.rcMargin.left, 8);
  // right-edge cut: an inner part that passes the image edge by 5 shrinks by 5
  DM31IPB_SetPosEx(&ipb, 256 - 59, 0, 64, 32, 256, 128);
  const DM31_CB& y0 = ipb.pPyramid[0].pGauss[0];
  EXPECT_EQ(y0.be.b.i32Width, 64 + 2 * 32 - 5);
  // an existing frame asked for more levels than it holds is made again with them
  EXPECT_EQ(DM31IPB_Init_Ex(nullptr, &ipb, DM31_FMT_YUV420LP, 256, 128, size, &A, &B, 5, 3, 1), 0);
  EXPECT_EQ(ipb.pPyramid[0].i32Levels, 5);
  EXPECT_EQ(ipb.pPyramid[1].i32Levels, 3);
  DM31IPB_Release(nullptr, &ipb);
  DM31_IPB one{};
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &one, DM31_FMT_BGR, 64, 64, nullptr, &A, &B, 2, 0, 1), 0);
  EXPECT_EQ(one.i32Channels, 1);
  DM31IPB_Release(nullptr, &one);
  DM31IPB_Release(nullptr, nullptr);
}

// A frame holds one pyramid per channel, and an image has one to three channels.
TEST(PyramidGeometry, AFrameHoldsOneToThreeChannels) {
  const struct { int32_t channels; int32_t rc; } rows[] = {{0, DM31_ERR_ARG}, {1, 0}, {3, 0}, {4, DM31_ERR_ARG}};
  for (const auto& r : rows) {
    DM31_IPB ipb{};
    EXPECT_EQ(DM31IPB_CreateFrame(nullptr, &ipb, r.channels, 2, 1), r.rc) << r.channels;
    EXPECT_EQ(ipb.pPyramid != nullptr, r.rc == 0) << r.channels;
    EXPECT_EQ(ipb.i32Channels, r.rc == 0 ? r.channels : 0) << r.channels;
    DM31IPB_Release(nullptr, &ipb);
  }
}

// Each coarser level takes half the finer level's margins, the left and top rounded down and the
// right and bottom rounded up, and never less than the second margins.
TEST(PyramidGeometry, CoarserMarginsHalveRoundingTheFarSidesUp) {
  DM31_PB pb{};
  ASSERT_EQ(DM31PB_CreateFrame(nullptr, &pb, 3), 0);
  const int32_t size[2] = {32, 32};
  const QVL_RECT A{5, 6, 7, 8}, B{1, 1, 1, 1};
  ASSERT_EQ(DM31PB_Init_Ex(nullptr, &pb, DM31_TYPE_U8, 64, 64, size, &A, &B, 3, 0), 0);
  const QVL_RECT want[3] = {{5, 6, 7, 8}, {2, 3, 4, 4}, {1, 1, 2, 2}};
  for (int l = 0; l < 3; ++l) {
    const QVL_RECT& m = pb.pGauss[l].be.rcMargin;
    EXPECT_EQ(m.left, want[l].left) << l;
    EXPECT_EQ(m.top, want[l].top) << l;
    EXPECT_EQ(m.right, want[l].right) << l;
    EXPECT_EQ(m.bottom, want[l].bottom) << l;
  }
  DM31PB_Release(nullptr, &pb);
}

TEST(TiledLoops, NullLoopCopyEqualsClippedLoadAndLoopStepsInRasterOrder) {
  std::vector<uint8_t> img(40 * 30);
  for (int i = 0; i < 40 * 30; ++i) img[i] = static_cast<uint8_t>(i * 7);
  DM31_CB a{}, b{};
  const QVL_RECT m = DM31SetRectExt(4);
  const int32_t size[2] = {12, 8};
  ASSERT_EQ(DM31CB_Init_Ex(nullptr, &a, 0x10, &m, size, 40, 30), 0);
  ASSERT_EQ(DM31CB_Init_Ex(nullptr, &b, 0x10, &m, size, 40, 30), 0);
  a.ptPos = b.ptPos = QVL_POINT{0, 2};
  DM31_CL cl{};
  cl.cb = a;
  cl.rcLoop = QVL_RECT{0, 2, 12, 10};
  DM31CL_UpdateBlock(&cl, 1, img.data(), 40, 0x10, 1, 0);
  // reference: independent reflect-101 of the image
  for (int r = 0; r < b.be.b.i32Height; ++r)
    for (int c = 0; c < b.be.b.i32Width; ++c) {
      int x = c - 4, y = r - 4 + 2;
      x = x < 0 ? -x : x;
      y = y < 0 ? -y : y;
      ASSERT_EQ(a.be.b.pu8Data[r * a.be.b.i32Pitch + c], img[y * 40 + x]) << r << "," << c;
    }
  QVL_POINT p{0, 0};
  const int32_t step[2] = {16, 10};
  const QVL_RECT loop{0, 0, 40, 30};
  int tiles = 1;
  while (DM31LoopNext(&p, step, &loop)) ++tiles;
  EXPECT_EQ(tiles, 9);
  const QVL_RECT tile{0, 0, 16, 10}, inner = DM31SetRectExt(2), outer = DM31SetRectExt(6);
  const QVL_RECT mg = DM31UpdateLoopExt(40, 30, &tile, &loop, &inner, &outer);
  EXPECT_EQ(mg.left, 2);  // at the image edge the outer margin is cut to what the image holds
  EXPECT_EQ(mg.right, 6);
  DM31CB_Release(nullptr, &a);
  DM31CB_Release(nullptr, &b);
}

}  // namespace
