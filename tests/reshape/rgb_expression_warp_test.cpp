// Smile define and cheek lift on RGB views (24-bit and 5-6-5), which a host reaches through
// KNT_DoTransform: the warp samples them at pixel centres, channel by channel, and must move
// their content as it moves the luma of a YUV view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/outline95.h"
#include "frames.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

bool is24(uint32_t f) { return f == 0x201 || f == 0x204; }

// An RGB frame in one exactly sized buffer (no row padding), so that a read past its first or
// last pixel leaves the allocation. pixel(x, y) gives the three bytes of a 24-bit pixel in
// memory order (first in bits 23..16) or the 16-bit word of a 5-6-5 pixel.
struct RgbFrame {
  uint32_t fmt;
  int w, h, bpp;
  std::vector<uint8_t> px;
  QSVL_OFFSCREEN img{};

  RgbFrame(uint32_t f, int width, int height, const std::function<uint32_t(int, int)>& pixel)
      : fmt(f), w(width), h(height), bpp(is24(f) ? 3 : 2), px(static_cast<size_t>(width) * height * bpp) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = pixel(x, y);
        uint8_t* o = &px[(static_cast<size_t>(y) * w + x) * bpp];
        if (bpp == 3) {
          o[0] = static_cast<uint8_t>(v >> 16);
          o[1] = static_cast<uint8_t>(v >> 8);
          o[2] = static_cast<uint8_t>(v);
        } else {
          o[0] = static_cast<uint8_t>(v);
          o[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    img.u32PixelArrayFormat = f;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = w * bpp;
  }
  uint32_t at(int x, int y) const {
    const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * bpp];
    return bpp == 3 ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2] : uint32_t{p[0]} | (uint32_t{p[1]} << 8);
  }
};

// The pixels a region w x h writes: columns 2 .. xe - 1, rows 3 through the last grid row.
bool written(int w, int h, int x, int y) {
  const int xe = (w - 3) & ~1;
  const int lastRow = h - 3 < 3 ? 2 : 3 + ((h - 6) / 2) * 2;
  return x >= 2 && x < xe && y >= 3 && y <= lastRow;
}

struct Handle {
  KntContext* h = nullptr;
  Handle(int64_t mode, int64_t level) {
    EXPECT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
    KNT_INTENSITY lv{level, 0};
    KNT_SetIntensity(h, &lv);
  }
  ~Handle() { KNT_UnInit(h); }
};

// The regions of the test face for mode 3 or 4, built on a YUV frame of the same size.
KntRegionList* regions_for(Handle& k, int64_t mode, int64_t level, const std::vector<QVL_POINT>& pts) {
  Frame probe(0x501, constant_yuv(kSide, kSide, 100, 128, 128));
  QVL_RECT face{0, 0, kSide, kSide};
  const int64_t levels[2] = {level, 0};
  KntRegionList* list = nullptr;
  EXPECT_EQ(KNT_GetTransformRegion(k.h, probe.img(), &face, 1, pts.data(), 95, mode, levels, &list), 0);
  return list;
}

// Every region from the untouched source into the destination frame, as the driver does.
void warp_regions(Handle& k, KntRegionList* list, QSVL_OFFSCREEN* src, QSVL_OFFSCREEN* dst, const std::string& tag) {
  for (int64_t i = 0; i < list->lCount; ++i) {
    const QVL_RECT r = list->pRects[i];
    QSVL_OFFSCREEN sv = view_of(src, r), dv = view_of(dst, r);
    ASSERT_EQ(KNT_DoTransform(k.h, &sv, &dv, &r), 0) << tag << " region " << i;
  }
}

// A smooth grey picture, so that the two samplers' truncations stay within a level or two.
int grey(int x, int y) { return static_cast<int>(std::lround(128 + 100 * std::sin(0.07 * x + 0.05 * y))); }

}  // namespace

// A 24-bit view and a packed YUV view (which writes the same rows) of one picture come out of
// both warps alike: each channel follows the YUV luma within 2 levels, channels are interpolated
// apart (red = luma, green = 255 - luma, blue = luma / 2), and nothing outside the regions moves.
// The cheek lift's line pairs step in whole pixels: they agree only when the pairs are placed at
// pixel centres as the grid is (a pixel apart otherwise).
TEST(KntExpressionWarpRgb, TwentyFourBitFollowsTheLumaOfAPackedYuvView) {
  Yuv pic = constant_yuv(kSide, kSide, 0, 128, 128);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) pic.y[static_cast<size_t>(y) * kSide + x] = static_cast<uint8_t>(grey(x, y));
  auto rgb = [&](int x, int y) {
    const uint32_t l = static_cast<uint32_t>(grey(x, y));
    return (l << 16) | ((255 - l) << 8) | (l / 2);
  };
  for (uint32_t fmt : {0x201u, 0x204u})
    for (int64_t mode : {3, 4}) {
      const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode);
      const auto pts = outlines::Outline95From16(kFace16);
      Handle k(mode, 100);
      KntRegionList* list = regions_for(k, mode, 100, pts);
      ASSERT_GE(list->lCount, 1) << tag;
      Frame ysrc(0x501, pic), ydst(0x501, pic);
      warp_regions(k, list, ysrc.img(), ydst.img(), tag);
      RgbFrame src(fmt, kSide, kSide, rgb), dst(fmt, kSide, kSide, rgb);
      warp_regions(k, list, &src.img, &dst.img, tag);
      int worst = 0, moved = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          const int l = ydst.luma(x, y);
          const uint32_t p = dst.at(x, y);
          const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 255), b = static_cast<int>(p & 255);
          worst = std::max({worst, std::abs(r - l), std::abs(g - (255 - l)), std::abs(b - l / 2)});
          moved += std::abs(l - grey(x, y)) > 2;
          bool inRegion = false;
          for (int64_t i = 0; i < list->lCount; ++i) {
            const QVL_RECT& q = list->pRects[i];
            inRegion |= x >= q.left && x < q.right && y >= q.top && y < q.bottom;
          }
          if (!inRegion) {
            ASSERT_EQ(p, src.at(x, y)) << tag << " outside the regions at " << x << "," << y;
          }
        }
      EXPECT_GT(moved, 20) << tag << ": the YUV warp must move content for the comparison to mean anything";
      EXPECT_LE(worst, 2) << tag;
      kntReleaseExpRegion(nullptr, k.h->face);
    }
}

// A region of anchors moves nothing: the written pixels are the source's exactly (the centre
// of each pixel samples that pixel alone), the rest of the destination is left as it was, and a
// view warped in place is unchanged.
TEST(KntExpressionWarpRgb, AnchorsOnlyCopyTheWrittenAreaExactly) {
  const struct { int w, h; } sizes[] = {{40, 30}, {41, 31}, {10, 9}, {7, 7}, {6, 20}, {8, 6}};
  auto picture = [](int x, int y) { return static_cast<uint32_t>((x * 0x2f1b3 + y * 0x1c0d7) ^ (x * y * 0x93)) & 0xffffff; };
  for (uint32_t fmt : {0x201u, 0x204u, 0x101u, 0x105u})
    for (const auto& sz : sizes) {
      const std::string tag = std::to_string(fmt) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
      const uint32_t mask = is24(fmt) ? 0xffffff : 0xffff;
      RgbFrame src(fmt, sz.w, sz.h, [&](int x, int y) { return picture(x, y) & mask; });
      RgbFrame dst(fmt, sz.w, sz.h, [](int, int) { return 0u; });
      KntPointPair pairs[3] = {{3, 3, 3, 3, nullptr}, {sz.w / 2, sz.h / 2, sz.w / 2, sz.h / 2, nullptr},
                               {sz.w - 3, sz.h - 2, sz.w - 3, sz.h - 2, nullptr}};
      pairs[0].next = &pairs[1];
      pairs[1].next = &pairs[2];
      KntExpRegion region{QVL_RECT{0, 0, sz.w, sz.h}, &pairs[0], nullptr, nullptr};
      KntTransformState ts{};
      kntInitTransform(&ts, &src.img, &dst.img, 0, 0);
      EXPECT_EQ(kntDoTransform(nullptr, &ts, &region), 1) << tag;
      for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x)
          ASSERT_EQ(dst.at(x, y), written(sz.w, sz.h, x, y) ? src.at(x, y) : 0u) << tag << " at " << x << "," << y;
      const std::vector<uint8_t> before = src.px;
      kntInitTransform(&ts, &src.img, nullptr, 0, 0);
      EXPECT_EQ(kntDoTransform(nullptr, &ts, &region), 1) << tag;
      EXPECT_EQ(src.px, before) << tag << " in place";
    }
}

// 5-6-5 words are interpolated field by field: a field held at its largest value everywhere
// stays there (a carry from the field below would clear it or bump its neighbour), and a varying
// field stays within the values the source has. Both warps must change the view.
TEST(KntExpressionWarpRgb, Rgb565FieldsStayInTheirRange) {
  const struct { const char* name; std::function<uint32_t(int, int)> word; uint32_t fixedMask; } pictures[] = {
      // red and blue full, green a ramp of every value
      {"green varies", [](int x, int y) { return 0xF81Fu | (static_cast<uint32_t>((x + y) % 64) << 5); }, 0xF81F},
      // green full, red and blue ramps
      {"red and blue vary",
       [](int x, int y) {
         return 0x07E0u | (static_cast<uint32_t>((x + 2 * y) % 32) << 11) | static_cast<uint32_t>((3 * x + y) % 32);
       },
       0x07E0},
  };
  for (uint32_t fmt : {0x101u, 0x105u})
    for (int64_t mode : {3, 4})
      for (const auto& pic : pictures) {
        const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode) + " " + pic.name;
        const auto pts = outlines::Outline95From16(kFace16);
        Handle k(mode, 100);
        KntRegionList* list = regions_for(k, mode, 100, pts);
        RgbFrame src(fmt, kSide, kSide, pic.word), dst(fmt, kSide, kSide, pic.word);
        warp_regions(k, list, &src.img, &dst.img, tag);
        int changed = 0, wrong = 0;
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x) {
            const uint32_t v = dst.at(x, y);
            changed += v != src.at(x, y);
            wrong += (v & pic.fixedMask) != pic.fixedMask;
          }
        EXPECT_EQ(wrong, 0) << tag;
        EXPECT_GT(changed, 20) << tag;
        kntReleaseExpRegion(nullptr, k.h->face);
      }
}

// A view that is the whole frame, with pairs that pull content from far beyond each border:
// positions outside the view take its nearest pixel, so the warp reads nothing outside the
// buffer (the sanitizers see any such read) and writes only pixels of the view itself. The
// pulled-in pixels are the border's.
TEST(KntExpressionWarpRgb, ViewAtTheFrameBorderReadsOnlyInsideIt) {
  const int w = 24, h = 18;
  // Sources 40 px outside, destinations just inside each border.
  KntPointPair left{-40, 9, 3, 9, nullptr}, right{w + 40, 9, w - 4, 9, &left};
  KntPointPair top{12, -40, 12, 4, &right}, bottom{12, h + 40, 12, h - 4, &top};
  KntLinePair corner{{{-40, -40}, {-30, -40}}, {{3, 4}, {8, 4}}, nullptr};
  for (uint32_t fmt : {0x201u, 0x204u, 0x101u, 0x105u}) {
    const std::string tag = std::to_string(fmt);
    // The border ring has one value, the interior another.
    const uint32_t ring = is24(fmt) ? 0x10F0A0u : 0xF800u, inner = is24(fmt) ? 0x405060u : 0x07E0u;
    auto pic = [&](int x, int y) { return x == 0 || y == 0 || x == w - 1 || y == h - 1 ? ring : inner; };
    RgbFrame src(fmt, w, h, pic), dst(fmt, w, h, pic);
    KntExpRegion region{QVL_RECT{0, 0, w, h}, &bottom, &corner, nullptr};
    KntTransformState ts{};
    kntInitTransform(&ts, &src.img, &dst.img, 0, 0);
    ASSERT_EQ(kntDoTransform(nullptr, &ts, &region), 1) << tag;
    int pulled = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint32_t v = dst.at(x, y);
        if (!written(w, h, x, y)) {
          ASSERT_EQ(v, pic(x, y)) << tag << " at " << x << "," << y;
        }
        pulled += written(w, h, x, y) && v == ring;
      }
    EXPECT_GT(pulled, 4) << tag;
  }
}

// Near the right border: content pulled in from beyond it takes the last column's pixel of its
// own row (nearest sampling within one pixel of the border), and positions a little more than a
// pixel inside it are still interpolated with that column. The last column is the only one with
// the first channel set and the first column the only one with the third: a sample that ran on
// into the next row's first pixel would bring the third channel into the picture.
TEST(KntExpressionWarpRgb, PixelsPulledFromBeyondTheRightBorderAreItsLastColumn) {
  const int w = 24, h = 40;
  KntPointPair a{w + 40, 8, w - 4, 8, nullptr}, b{w + 20, 20, w - 4, 20, &a}, right{w + 30, 32, w - 6, 32, &b};
  for (uint32_t fmt : {0x201u, 0x204u}) {
    const std::string tag = std::to_string(fmt);
    auto pic = [&](int x, int) { return x == w - 1 ? 0xFF0000u : x == 0 ? 0x0000FFu : 0u; };
    RgbFrame src(fmt, w, h, pic), dst(fmt, w, h, pic);
    KntExpRegion region{QVL_RECT{0, 0, w, h}, &right, nullptr, nullptr};
    KntTransformState ts{};
    kntInitTransform(&ts, &src.img, &dst.img, 0, 0);
    ASSERT_EQ(kntDoTransform(nullptr, &ts, &region), 1) << tag;
    int full = 0, blended = 0, third = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!written(w, h, x, y)) continue;
        const uint32_t v = dst.at(x, y);
        full += (v >> 16) == 255;
        blended += (v >> 16) > 0 && (v >> 16) < 255;
        third += (v & 255) != 0;
      }
    EXPECT_GT(full, 10) << tag;
    EXPECT_GT(blended, 3) << tag;
    EXPECT_EQ(third, 0) << tag;
  }
}
