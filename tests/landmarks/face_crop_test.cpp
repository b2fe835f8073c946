// The upright grey crop of stage 1: the grey value of every accepted format, the crop's size per
// orientation, its cut at the frame's edge and its reduction to 400 pixels on the longer side.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/qmfb_internal.h"

namespace {

using namespace tvl;

// A frame of random bytes with row padding; only plane 0 is read.
struct RawFrame {
  std::vector<uint8_t> bytes;
  QSVL_OFFSCREEN f{};
  RawFrame(uint32_t format, int w, int h, int bytesPerPixel, SweepRandom& rnd) {
    const int pitch = w * bytesPerPixel + 8;
    bytes.resize(static_cast<size_t>(pitch) * h);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rnd(0, 255));
    f.u32PixelArrayFormat = format;
    f.i32Width = w;
    f.i32Height = h;
    f.ppu8Plane[0] = bytes.data();
    f.pi32Pitch[0] = pitch;
  }
};

// The grey value of the format table, written from the table.
int grey_ref(const QSVL_OFFSCREEN& f, int X, int Y) {
  const uint8_t* row = f.ppu8Plane[0] + static_cast<size_t>(Y) * f.pi32Pitch[0];
  const uint8_t* b = row + 3 * X;  // 24-bit pixels
  auto v16 = [&] { return row[2 * X] | row[2 * X + 1] << 8; };
  const int v = f.u32PixelArrayFormat == 0x101 || f.u32PixelArrayFormat == 0x105 ? v16() : 0;
  switch (f.u32PixelArrayFormat) {
    case 0x201: return (74 * b[0] + 732 * b[1] + 218 * b[2] + 512) >> 10;
    case 0x204: return (218 * b[0] + 732 * b[1] + 74 * b[2] + 512) >> 10;
    // Red (the high bits of 0x101, the low bits of 0x105) weighs as in the 24-bit rows.
    case 0x101: return (732 * ((v >> 3) & 0xFC) + 218 * ((v >> 8) & 0xF8) + 74 * ((v & 0x1F) << 3) + 512) >> 10;
    case 0x105: return (732 * ((v >> 3) & 0xFC) + 74 * ((v >> 8) & 0xF8) + 218 * ((v & 0x1F) << 3) + 512) >> 10;
    case 0x501: case 0x502: return row[2 * X];
    case 0x503: case 0x504: return row[2 * X + 1];
    case 0xC01: {
      const int T = (X >> 4) + (Y >> 4) * (f.i32Width >> 4);
      return f.ppu8Plane[0][static_cast<size_t>(T) * 512 + (Y & 15) * 16 + (X & 15)];
    }
    default: return row[X];
  }
}

}  // namespace

TEST(FaceCrop, GreyValueOfEveryAcceptedFormat) {
  const struct { uint32_t format; int bytesPerPixel; } formats[] = {
      {0x201, 3}, {0x204, 3}, {0x101, 2}, {0x105, 2}, {0x501, 2}, {0x502, 2}, {0x503, 2}, {0x504, 2},
      {0x601, 1}, {0x602, 1}, {0x603, 1}, {0x701, 1}, {0x801, 1}, {0x802, 1}, {0x803, 1}, {0xC01, 2}};
  SweepRandom rnd(4101);
  for (const auto& fm : formats) {
    // The tiled layout keeps 512 bytes per 16 x 16 block in one plane.
    RawFrame fr(fm.format, 64, 48, fm.bytesPerPixel, rnd);
    if (fm.format == 0xC01) {
      fr.bytes.assign(static_cast<size_t>(64 / 16) * (48 / 16) * 512, 0);
      for (uint8_t& b : fr.bytes) b = static_cast<uint8_t>(rnd(0, 255));
      fr.f.ppu8Plane[0] = fr.bytes.data();
      fr.f.pi32Pitch[0] = 64;
    }
    for (int n = 0; n < 300; ++n) {
      const int X = rnd(0, 63), Y = rnd(0, 47);
      ASSERT_EQ(qmfb_GreyAt(&fr.f, X, Y), grey_ref(fr.f, X, Y)) << std::hex << fm.format << std::dec << " " << X << "," << Y;
    }
  }
}

// A 16-bit pixel weighs red and blue as the same colour in B, G, R bytes: 0x101 keeps red in its
// high bits, 0x105 in its low bits.
TEST(FaceCrop, SixteenBitRedAndBlueWeighAsInTwentyFourBits) {
  const struct { uint32_t format; uint16_t word; uint8_t b, g, r; } cases[] = {
      {0x101, 0xF800, 0, 0, 248}, {0x101, 0x001F, 248, 0, 0}, {0x101, 0x07E0, 0, 252, 0}, {0x101, 0xA534, 160, 164, 160},
      {0x105, 0x001F, 0, 0, 248}, {0x105, 0xF800, 248, 0, 0}, {0x105, 0x07E0, 0, 252, 0}, {0x105, 0x8A46, 136, 72, 48},
  };
  for (const auto& c : cases) {
    uint8_t w[2] = {static_cast<uint8_t>(c.word & 0xFF), static_cast<uint8_t>(c.word >> 8)}, bgr[3] = {c.b, c.g, c.r};
    QSVL_OFFSCREEN f16{}, f24{};
    f16.u32PixelArrayFormat = c.format, f16.i32Width = f16.i32Height = 1, f16.ppu8Plane[0] = w, f16.pi32Pitch[0] = 4;
    f24.u32PixelArrayFormat = 0x201, f24.i32Width = f24.i32Height = 1, f24.ppu8Plane[0] = bgr, f24.pi32Pitch[0] = 4;
    EXPECT_EQ(qmfb_GreyAt(&f16, 0, 0), qmfb_GreyAt(&f24, 0, 0)) << std::hex << c.format << " " << c.word;
  }
}

TEST(FaceCrop, SizeAndPixelsPerOrientationCutAtTheFrame) {
  SweepRandom rnd(4102);
  RawFrame fr(0x204, 320, 240, 3, rnd);
  const int W = 320, H = 240;
  const struct { QVL_RECT face; int orient, cw, ch; } rows[] = {
      {{40, 30, 140, 110}, 1, 100, 96},   // ext(80) = 96
      {{40, 30, 140, 110}, 2, 80, 120},   // ext(100) = 120
      {{40, 30, 140, 110}, 3, 80, 120},
      {{40, 30, 140, 110}, 4, 100, 96},
      {{40, 30, 140, 110}, 0, 100, 96},   // any other code is upright
      {{40, 150, 140, 230}, 1, 100, 89},  // 150 + 96 > 240: H - 1 - top rows
      {{250, 30, 310, 110}, 2, 80, 69},   // 250 + 72 > 320: W - 1 - left
      {{10, 30, 60, 110}, 3, 80, 60},     // 60 - 60 = 0 is not below 0
      {{0, 30, 30, 110}, 3, 80, 30},      // 30 - 36 < 0: right rows
      {{40, 20, 140, 100}, 4, 100, 96},
      {{40, 10, 140, 90}, 4, 100, 90},    // 90 - 96 < 0: bottom rows
  };
  for (const auto& r : rows) {
    float scale = 0;
    qfImage* crop = qmfb_BuildFaceCrop(nullptr, &fr.f, r.face, r.orient, &scale);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->width, r.cw) << r.orient << " " << r.face.left;
    EXPECT_EQ(crop->height, r.ch) << r.orient << " " << r.face.left;
    EXPECT_EQ(scale, 1.0f);
    for (int y = 0; y < crop->height; ++y)
      for (int x = 0; x < crop->width; ++x) {
        int X, Y;
        switch (r.orient) {
          case 2: X = r.face.left + y, Y = r.face.bottom - x; break;
          case 3: X = r.face.right - y, Y = r.face.top + x; break;
          case 4: X = r.face.right - x, Y = r.face.bottom - y; break;
          default: X = r.face.left + x, Y = r.face.top + y;
        }
        ASSERT_TRUE(X >= 0 && X < W && Y >= 0 && Y < H) << r.orient << " " << x << "," << y;
        ASSERT_EQ(crop->data[y * crop->rowBytes + x], grey_ref(fr.f, X, Y)) << r.orient << " " << x << "," << y;
      }
    TAVREL_qfReleaseImage(&crop, nullptr);
  }
}

TEST(FaceCrop, LargeFacesAreReducedToFourHundredPixels) {
  SweepRandom rnd(4103);
  RawFrame fr(0x204, 1000, 800, 3, rnd);
  const struct { QVL_RECT face; int orient, cw, ch; float scale; int step; } rows[] = {
      {{100, 100, 600, 600}, 1, 333, 400, 1.5f, 1536},  // 500 x 600 would be 300,000 pixels
      {{100, 100, 600, 600}, 2, 333, 400, 1.5f, 1536},
      {{100, 100, 500, 500}, 1, 333, 399, 1.2f, 1228},  // 400 x 480; 480 / 1.2f is just below 400
      {{100, 100, 465, 438}, 1, 365, 405, 1.0f, 1024},  // 365 x 405 = 147,825: kept
      {{100, 100, 420, 517}, 1, 256, 400, 1.25f, 1280},  // 320 x 500 = 160,000: reduced
  };
  for (const auto& r : rows) {
    float scale = 0;
    qfImage* crop = qmfb_BuildFaceCrop(nullptr, &fr.f, r.face, r.orient, &scale);
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(scale, r.scale);
    EXPECT_EQ(crop->width, r.cw);
    EXPECT_EQ(crop->height, r.ch);
    const int step = static_cast<int>(scale * 1024);
    EXPECT_EQ(step, r.step);
    for (int n = 0; n < 2000; ++n) {
      const int x = rnd(0, crop->width - 1), y = rnd(0, crop->height - 1);
      const int sx = scale == 1.0f ? x : (512 + x * step) >> 10, sy = scale == 1.0f ? y : (512 + y * step) >> 10;
      const int X = r.orient == 2 ? r.face.left + sy : r.face.left + sx;
      const int Y = r.orient == 2 ? r.face.bottom - sx : r.face.top + sy;
      ASSERT_EQ(crop->data[y * crop->rowBytes + x], grey_ref(fr.f, X, Y)) << x << "," << y;
    }
    TAVREL_qfReleaseImage(&crop, nullptr);
  }
}
