// The bilinear resizers.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/knt.h"

namespace {

QSVL_OFFSCREEN view(uint32_t fmt, int w, int h, int pitch, uint8_t* p) {
  QSVL_OFFSCREEN v{};
  v.u32PixelArrayFormat = fmt;
  v.i32Width = w;
  v.i32Height = h;
  v.ppu8Plane[0] = p;
  v.pi32Pitch[0] = pitch;
  return v;
}

}  // namespace

TEST(KntResize, SameSizeIsTheIdentity) {
  for (uint32_t fmt : {0x201u, 0x501u}) {
    const int w = 18, h = 7, pitch = fmt == 0x201 ? 3 * w : 2 * w;
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 29 + 3);
    if (fmt == 0x501)  // flat chroma per pair column, so the chroma mean reproduces it
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < w / 2; ++k) src[y * pitch + 4 * k + 1] = src[y * pitch + 4 * k + 3] = 128;
    std::vector<uint8_t> dst(src.size(), 0);
    QSVL_OFFSCREEN s = view(fmt, w, h, pitch, src.data());
    ASSERT_EQ(kntImageResize_BL(nullptr, &s, dst.data(), w, h, pitch), 0);
    EXPECT_EQ(dst, src) << std::hex << fmt;
  }
}

TEST(KntResize, HalvingAveragesAndGreyConvertsToEqualChannels) {
  const int w = 8, h = 4;
  std::vector<uint8_t> src(static_cast<size_t>(2 * w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      src[y * 2 * w + 2 * x] = static_cast<uint8_t>(x % 2 ? 100 : 50);
      if (x % 2 == 0) src[y * 2 * w + 2 * x + 1] = src[y * 2 * w + 2 * x + 3] = 128;
    }
  QSVL_OFFSCREEN s = view(0x501, w, h, 2 * w, src.data());
  std::vector<uint8_t> half(static_cast<size_t>(w) * h / 2, 7);
  ASSERT_EQ(ImageResize_BL_Y(nullptr, &s, half.data(), w / 2, h / 2, w), 0);
  for (int x = 0; x < w / 2; ++x) {
    EXPECT_EQ(half[2 * x], 75);
    EXPECT_EQ(half[2 * x + 1], 7);  // chroma bytes of the destination are left alone
  }
  std::vector<uint8_t> bgr(static_cast<size_t>(3 * w) * h);
  ASSERT_EQ(ImageResize_BL_ToBGR24(nullptr, &s, bgr.data(), w, h, 3 * w), 0);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(bgr[3 * i], bgr[3 * i + 1]);
    EXPECT_EQ(bgr[3 * i + 1], bgr[3 * i + 2]);
  }
  QSVL_OFFSCREEN planar = s;
  planar.u32PixelArrayFormat = 0x601;
  EXPECT_EQ(kntImageResize_BL(nullptr, &planar, bgr.data(), w, h, 3 * w), 3);
}

// Destinations far taller than wide: the coordinate maps and cached rows outgrow the usual
// working block, and every pixel of a flat source still comes out flat.
TEST(KntResize, TallNarrowDestinationsOfEveryKind) {
  using Resizer = int32_t (*)(MHandle, const QSVL_OFFSCREEN*, uint8_t*, int64_t, int64_t, int64_t);
  const struct { const char* name; uint32_t fmt; Resizer fn; int w, h, bpp; uint8_t even, odd; } rows[] = {
      {"24-bit", 0x201, kntImageResize_BL, 2, 100, 3, 77, 77},
      {"24-bit, one column", 0x201, kntImageResize_BL, 1, 64, 3, 77, 77},
      {"packed", 0x501, kntImageResize_BL, 2, 100, 2, 90, 128},
      {"packed to BGR", 0x501, ImageResize_BL_ToBGR24, 2, 100, 3, 90, 90},
      {"packed luma only", 0x501, ImageResize_BL_Y, 2, 100, 2, 90, 7},
  };
  for (const auto& r : rows) {
    const int sw = 16, sh = 16, sp = r.fmt == 0x201 ? 3 * sw : 2 * sw;
    std::vector<uint8_t> src(static_cast<size_t>(sp) * sh, 77);
    if (r.fmt == 0x501)
      for (size_t i = 0; i < src.size(); ++i) src[i] = i % 2 ? 128 : 90;
    QSVL_OFFSCREEN s = view(r.fmt, sw, sh, sp, src.data());
    const int dp = r.bpp * r.w;
    std::vector<uint8_t> dst(static_cast<size_t>(dp) * r.h, 7);
    ASSERT_EQ(r.fn(nullptr, &s, dst.data(), r.w, r.h, dp), 0) << r.name;
    for (size_t i = 0; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], r.bpp == 2 && i % 2 ? r.odd : r.even) << r.name << " byte " << i;
  }
}

// Odd packed 4:2:2 rows (each buffer exactly its rows): the last pixel has no pair of its own and
// takes the chroma of the last whole pair; the byte of the half pair is never read. A one-pixel
// row has no pair at all and is refused where chroma is needed.
TEST(KntResize, OddPackedWidthsTakeTheLastWholePairsChroma) {
  auto bgr = [](int Y, int u, int v, int k) {
    const int t = k == 0 ? Y * 16384 + 29049 * u : k == 1 ? Y * 16384 - 5636 * u - 11698 * v : Y * 16384 + 22987 * v;
    return static_cast<uint8_t>(std::clamp((t + 8192) >> 14, 0, 255));
  };
  for (const int sw : {1, 3, 5}) {
    const int sh = 2, pitch = 2 * sw, last = sw / 2 - 1;
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * sh);
    auto luma = [](int x, int y) { return 40 + 10 * x + 3 * y; };
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        src[y * pitch + 2 * x] = static_cast<uint8_t>(luma(x, y));
        src[y * pitch + 2 * x + 1] = static_cast<uint8_t>(x == sw - 1 && x % 2 == 0 ? 7 : x % 2 ? 160 + 5 * x : 60 + 5 * x);
      }
    QSVL_OFFSCREEN s = view(0x501, sw, sh, pitch, src.data());
    const std::string tag = "width " + std::to_string(sw);

    std::vector<uint8_t> same(src.size(), 9);
    std::vector<uint8_t> rgb(static_cast<size_t>(3 * sw) * sh, 9);
    std::vector<uint8_t> lumaOnly(src.size(), 9);
    EXPECT_EQ(ImageResize_BL_Y(nullptr, &s, lumaOnly.data(), sw, sh, pitch), 0) << tag;
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) EXPECT_EQ(lumaOnly[y * pitch + 2 * x], luma(x, y)) << tag;
    if (sw == 1) {
      EXPECT_EQ(kntImageResize_BL(nullptr, &s, same.data(), sw, sh, pitch), 2);
      EXPECT_EQ(ImageResize_BL_ToBGR24(nullptr, &s, rgb.data(), sw, sh, 3 * sw), 2);
      EXPECT_EQ(same, std::vector<uint8_t>(src.size(), 9));
      EXPECT_EQ(rgb, std::vector<uint8_t>(rgb.size(), 9));
      continue;
    }
    ASSERT_EQ(kntImageResize_BL(nullptr, &s, same.data(), sw, sh, pitch), 0) << tag;
    ASSERT_EQ(ImageResize_BL_ToBGR24(nullptr, &s, rgb.data(), sw, sh, 3 * sw), 0) << tag;
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        // The rounded mean of the pixel's pair and the next, both held at the last whole pair.
        const int k0 = std::min(x / 2, last), k1 = std::min(k0 + 1, last);
        const uint8_t* row = &src[static_cast<size_t>(y) * pitch];
        const int u = (row[4 * k0 + 1] + row[4 * k1 + 1] + 1) >> 1, v = (row[4 * k0 + 3] + row[4 * k1 + 3] + 1) >> 1;
        EXPECT_EQ(same[y * pitch + 2 * x], luma(x, y)) << tag << " at " << x;
        EXPECT_EQ(same[y * pitch + 2 * x + 1], x % 2 ? v : u) << tag << " at " << x;
        for (int c = 0; c < 3; ++c)
          EXPECT_EQ(rgb[y * 3 * sw + 3 * x + c], bgr(luma(x, y), u - 128, v - 128, c)) << tag << " at " << x << " " << c;
      }
  }
}

// Bright saturated colours convert past 255 in a channel; that channel stays at 255 rather than
// wrapping round to a dark value.
TEST(KntResize, BgrChannelsPastTheTopStayAt255) {
  const struct { uint8_t u, v, b, g, r; } rows[] = {{240, 240, 255, 117, 255}, {16, 16, 36, 255, 78}};
  for (const auto& c : rows) {
    const int sw = 8, sh = 4, dw = 6, dh = 3;
    std::vector<uint8_t> src(static_cast<size_t>(2 * sw) * sh);
    for (size_t i = 0; i < src.size(); i += 4) src[i] = src[i + 2] = 235, src[i + 1] = c.u, src[i + 3] = c.v;
    QSVL_OFFSCREEN s = view(0x501, sw, sh, 2 * sw, src.data());
    std::vector<uint8_t> bgr(static_cast<size_t>(3 * dw) * dh);
    ASSERT_EQ(ImageResize_BL_ToBGR24(nullptr, &s, bgr.data(), dw, dh, 3 * dw), 0);
    for (size_t i = 0; i < bgr.size(); i += 3) {
      ASSERT_EQ(bgr[i], c.b) << int{c.u} << " at " << i / 3;
      ASSERT_EQ(bgr[i + 1], c.g) << int{c.u} << " at " << i / 3;
      ASSERT_EQ(bgr[i + 2], c.r) << int{c.u} << " at " << i / 3;
    }
  }
}

// One picture as 0x501 (Y0 U Y1 V) and as 0x506 (Y1 V Y0 U): every resizer gives the same
// picture back, in the source's packed order or as B, G, R.
TEST(KntResize, BothPackedByteOrdersResizeTheSamePicture) {
  using Resizer = int32_t (*)(MHandle, const QSVL_OFFSCREEN*, uint8_t*, int64_t, int64_t, int64_t);
  const struct { const char* name; Resizer fn; int bpp; } resizers[] = {
      {"packed", kntImageResize_BL, 2}, {"luma only", ImageResize_BL_Y, 2}, {"to BGR", ImageResize_BL_ToBGR24, 3}};
  const struct { int w, h; } sizes[] = {{16, 6}, {10, 4}, {24, 9}, {6, 11}};
  const int sw = 16, sh = 6, sp = 2 * sw;
  std::vector<uint8_t> yuyv(static_cast<size_t>(sp) * sh), yvyu(yuyv.size());
  for (int y = 0; y < sh; ++y)
    for (int k = 0; k < sw / 2; ++k) {
      const uint8_t y0 = static_cast<uint8_t>(20 + 13 * k + 7 * y), y1 = static_cast<uint8_t>(200 - 11 * k + 5 * y);
      const uint8_t u = static_cast<uint8_t>(90 + 9 * k), v = static_cast<uint8_t>(170 - 6 * k + y);
      uint8_t* a = &yuyv[static_cast<size_t>(y) * sp + 4 * k];
      uint8_t* b = &yvyu[static_cast<size_t>(y) * sp + 4 * k];
      a[0] = y0; a[1] = u; a[2] = y1; a[3] = v;
      b[0] = y1; b[1] = v; b[2] = y0; b[3] = u;
    }
  const QSVL_OFFSCREEN sa = view(0x501, sw, sh, sp, yuyv.data()), sb = view(0x506, sw, sh, sp, yvyu.data());
  for (const auto& r : resizers)
    for (const auto& d : sizes) {
      const int dp = r.bpp * d.w;
      std::vector<uint8_t> outA(static_cast<size_t>(dp) * d.h, 9), outB(outA.size(), 9);
      ASSERT_EQ(r.fn(nullptr, &sa, outA.data(), d.w, d.h, dp), 0) << r.name;
      ASSERT_EQ(r.fn(nullptr, &sb, outB.data(), d.w, d.h, dp), 0) << r.name;
      const std::string tag = std::string(r.name) + " to " + std::to_string(d.w) + "x" + std::to_string(d.h);
      if (r.bpp == 3) {
        EXPECT_EQ(outB, outA) << tag;
        continue;
      }
      for (int y = 0; y < d.h; ++y)
        for (int k = 0; k < d.w / 2; ++k) {
          const uint8_t* a = &outA[static_cast<size_t>(y) * dp + 4 * k];
          const uint8_t* b = &outB[static_cast<size_t>(y) * dp + 4 * k];
          const std::string at = tag + " row " + std::to_string(y) + " pair " + std::to_string(k);
          ASSERT_EQ(b[2], a[0]) << "luma of the pair's first pixel, " << at;
          ASSERT_EQ(b[0], a[2]) << "luma of the pair's second pixel, " << at;
          ASSERT_EQ(b[3], a[1]) << "U, " << at;
          ASSERT_EQ(b[1], a[3]) << "V, " << at;
        }
    }
}

// One 24-bit row whose sampled pixels lie past 2^31 bytes, in a reservation with 4 GB before the
// row (only touched pages cost memory): the row is black but for a flat patch around the pixel
// the last destination pixel samples, which must come out as the patch.
TEST(KntResize, RgbRowsPastTwoGigabytesReadTheirOwnPixels) {
  using Resizer = int32_t (*)(MHandle, const QSVL_OFFSCREEN*, uint8_t*, int64_t, int64_t, int64_t);
  const struct { Resizer fn; int32_t w; int64_t dw; } cases[] = {
      {kntImageResize_BL, INT32_MAX, 1}, {ImageResize_BL_ToBGR24, INT32_MAX, 1}, {kntImageResize_BL, (1 << 30) + 1, 2}};
  for (const auto& c : cases) {
    const size_t pad = size_t{1} << 32, bytes = pad + 3 * size_t(c.w) + 4096;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) GTEST_SKIP() << "no address space for a reservation of " << bytes << " bytes";
    uint8_t* row = static_cast<uint8_t*>(map) + pad;
    // The last destination pixel's centre, (dw - 1/2) / dw of the way along; the patch covers the
    // float rounding of the step.
    const int64_t at = static_cast<int64_t>(static_cast<double>(c.w) * (c.dw - 0.5) / c.dw);
    for (int64_t x = std::max<int64_t>(0, at - 1024); x < std::min<int64_t>(c.w, at + 1024); ++x)
      row[3 * x] = 10, row[3 * x + 1] = 20, row[3 * x + 2] = 30;
    QSVL_OFFSCREEN s = view(0x201, c.w, 1, 0, row);
    uint8_t out[6] = {};
    ASSERT_EQ(c.fn(nullptr, &s, out, c.dw, 1, 3 * c.dw), 0) << c.w;
    const uint8_t* last = out + 3 * (c.dw - 1);
    EXPECT_EQ(std::vector<uint8_t>(last, last + 3), (std::vector<uint8_t>{10, 20, 30})) << c.w << " to " << c.dw;
    munmap(map, bytes);
  }
}

// No source, destination, source pixels or destination area: 2, nothing written.
TEST(KntResize, EmptyOrMissingImagesAreRefused) {
  std::vector<uint8_t> src(2 * 8 * 4, 100), dst(2 * 8 * 4, 9);
  QSVL_OFFSCREEN s = view(0x501, 8, 4, 16, src.data());
  QSVL_OFFSCREEN noPixels = s, noWidth = s, noHeight = s;
  noPixels.ppu8Plane[0] = nullptr, noWidth.i32Width = 0, noHeight.i32Height = 0;
  const struct { const char* name; const QSVL_OFFSCREEN* src; uint8_t* dst; int64_t w, h; } rows[] = {
      {"no source", nullptr, dst.data(), 8, 4},  {"no destination", &s, nullptr, 8, 4},
      {"no source pixels", &noPixels, dst.data(), 8, 4}, {"source 0 wide", &noWidth, dst.data(), 8, 4},
      {"source 0 high", &noHeight, dst.data(), 8, 4},   {"destination 0 wide", &s, dst.data(), 0, 4},
      {"destination 0 high", &s, dst.data(), 8, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kntImageResize_BL(nullptr, r.src, r.dst, r.w, r.h, 16), 2) << r.name;
    EXPECT_EQ(ImageResize_BL_Y(nullptr, r.src, r.dst, r.w, r.h, 16), 2) << r.name;
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 9)) << r.name;
  }
}
