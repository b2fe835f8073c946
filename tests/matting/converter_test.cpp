// Colour converters: every layout round-trips a flat colour to the per-pixel round trip, and
// incomplete pairs and rows at the right and bottom edges are left unwritten.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "norvale/vmskd.h"

namespace {

using CC = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, uint32_t);
using CP = void (*)(const uint8_t*, int32_t, uint8_t* const*, const int32_t*, uint32_t, uint32_t);
using PC = void (*)(uint8_t* const*, const int32_t*, uint8_t*, int32_t, uint32_t, uint32_t);

// Buffers are filled with this before a conversion, so a byte that still holds 165 afterwards was
// not written. It differs from all three source channels.
constexpr uint8_t kSentinel = 0xA5;
// With width 7, pairs cover columns 0 to 5 and leave column 6 over; with height 5, two-row blocks
// cover rows 0 to 3 and leave row 4 over.
constexpr uint32_t kW = 7, kH = 5;  // odd on both axes
// Three different values, so a converter that swaps channels cannot pass by accident.
const uint8_t kB = 40, kG = 160, kR = 220;

// Rows are packed with no padding, so callers must pass a pitch of kW * 3 = 21 bytes.
std::vector<uint8_t> flatBgr() {
  std::vector<uint8_t> v(kW * 3 * kH);
  for (size_t i = 0; i < v.size(); i += 3) v[i] = kB, v[i + 1] = kG, v[i + 2] = kR;
  return v;
}

// The per-pixel round trip of the colour.
void expected(uint8_t* b, uint8_t* g, uint8_t* r) {
  uint32_t yuv, rgb;
  // The word holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, here 0xDCA028. The
  // expected colour comes from the library's own per-pixel functions, so the tests check that the
  // image converters agree with those, not that the colour is accurate.
  qfvideomskd_RGB2YUV(uint32_t{kR} << 16 | uint32_t{kG} << 8 | kB, &yuv);
  qfvideomskd_YUV2RGB(yuv, &rgb);
  *r = static_cast<uint8_t>(rgb >> 16), *g = static_cast<uint8_t>(rgb >> 8), *b = static_cast<uint8_t>(rgb);
}

struct Chunky {
  const char* name;
  CC to, from;
  int bytes;      // bytes per pixel of the middle layout (2 for packed 4:2:2)
  uint32_t unit;  // pixels per unit of work across
  // Only the sign is read: negative selects the 5-6-5 comparison, whose bounds are written there,
  // and zero asks for an exact match.
  int tolerance;
};

TEST(MattingConverters, ChunkyLayoutsRoundTripAFlatColour) {
  const Chunky cases[] = {
      {"YUV", qfvideomskd_BGRIMG2YUV, qfvideomskd_YUVIMG2BGR, 3, 1, 0},
      {"YUYV", qfvideomskd_BGRIMG2YUYV, qfvideomskd_YUYVIMG2BGR, 2, 2, 0},
      {"UYVY", qfvideomskd_BGRIMG2UYVY, qfvideomskd_UYVYIMG2BGR, 2, 2, 0},
      {"Y1VY0U", qfvideomskd_BGRIMG2Y1VY0U, qfvideomskd_Y1VY0UIMG2BGR, 2, 2, 0},
      {"YYUV", qfvideomskd_BGRIMG2YYUV, qfvideomskd_YYUVIMG2BGR, 2, 2, 0},
      {"Y8U4V4", qfvideomskd_BGRIMG2Y8U4V4, qfvideomskd_Y8U4V4IMG2BGR, 2, 8, 0},
      {"RGB565", qfvideomskd_BGRIMG2RGB565, qfvideomskd_RGB565IMG2BGR, 2, 1, -8},
  };
  uint8_t eb, eg, er;
  expected(&eb, &eg, &er);
  const std::vector<uint8_t> src = flatBgr();
  for (const Chunky& c : cases) {
    // Four spare bytes per row make the pitch differ from the row length: 25 for the 3-byte
    // layout, 18 for the 2-byte ones.
    const int32_t midPitch = static_cast<int32_t>(kW * c.bytes + 4);
    std::vector<uint8_t> mid(static_cast<size_t>(midPitch) * kH, kSentinel), back(kW * 3 * kH, kSentinel);
    c.to(src.data(), kW * 3, mid.data(), midPitch, kW, kH);
    c.from(mid.data(), midPitch, back.data(), kW * 3, kW, kH);
    // Integer division drops the incomplete unit: 7 / 2 * 2 = 6, while a unit of 8 gives 0, so for
    // Y8U4V4 every pixel must stay unwritten.
    const uint32_t covered = kW / c.unit * c.unit;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const uint8_t* p = &back[(y * kW + x) * 3];
        if (x >= covered) {
          EXPECT_EQ(p[0], kSentinel) << c.name << " column " << x;  // an incomplete unit is not written
          continue;
        }
        if (c.tolerance < 0) {  // 5-6-5 quantisation of the plain colour, not a YUV trip
          // Five bits step by 8 and six bits by 4, hence the wider bound for blue and red; 220,
          // for instance, lies between the steps 216 and 224.
          EXPECT_NEAR(p[0], kB, 8) << c.name;
          EXPECT_NEAR(p[1], kG, 4) << c.name;
          EXPECT_NEAR(p[2], kR, 8) << c.name;
        } else {
          EXPECT_EQ(p[0], eb) << c.name << " at " << x << "," << y;
          EXPECT_EQ(p[1], eg) << c.name;
          EXPECT_EQ(p[2], er) << c.name;
        }
      }
    // This is the last padding byte of row 0; a converter that ran past the row's pixels to the
    // end of the pitch would overwrite it.
    EXPECT_EQ(mid[static_cast<size_t>(midPitch) - 1], kSentinel) << c.name;  // the pitch padding stays
  }
  // Channel swaps and luma only.
  std::vector<uint8_t> rgb(kW * 3 * kH), bgr(kW * 3 * kH), y(kW * kH);
  qfvideomskd_BGRIMG2RGB(src.data(), kW * 3, rgb.data(), kW * 3, kW, kH);
  EXPECT_EQ(rgb[0], kR);
  EXPECT_EQ(rgb[2], kB);
  qfvideomskd_RGBIMG2BGR(rgb.data(), kW * 3, bgr.data(), kW * 3, kW, kH);
  // Comparing whole buffers also covers the odd last column and row, which a channel swap must not
  // skip.
  EXPECT_EQ(bgr, src);
  qfvideomskd_BGRIMG2Y(src.data(), kW * 3, y.data(), kW, kW, kH);
  uint8_t luma;
  qfvideomskd_RGB2Y(kR, kG, kB, &luma);
  // The last pixel, column 6 of row 4, shows that luma alone has no incomplete units.
  EXPECT_EQ(y[kW * kH - 1], luma);
  std::vector<uint8_t> r565(kW * 2 * kH), b565(kW * 2 * kH);
  qfvideomskd_BGRIMG2RGB565(src.data(), kW * 3, b565.data(), kW * 2, kW, kH);
  qfvideomskd_RGBIMG2RGB565(rgb.data(), kW * 3, r565.data(), kW * 2, kW, kH);
  EXPECT_EQ(b565, r565);  // the same 5-6-5 word from either channel order
}

struct Planar {
  const char* name;
  CP to;
  PC from;
  int planes;            // 2 semi-planar, 3 planar
  // One chroma sample serves a block of cw x ch pixels: 2 x 2 for 4:2:0, 2 x 1 for 4:2:2 and 1 x 1
  // for 4:4:4.
  uint32_t cw, ch;       // chroma subsampling across and down
};

TEST(MattingConverters, PlanarLayoutsRoundTripAFlatColourAndSkipIncompleteBlocks) {
  const Planar cases[] = {
      {"YUV420LP", qfvideomskd_BGRIMG2YUV420LP, qfvideomskd_YUV420LPIMG2BGR, 2, 2, 2},
      {"YUV420VU", qfvideomskd_BGRIMG2YUV420VU, qfvideomskd_YUV420VUIMG2BGR, 2, 2, 2},
      {"YUV422LP", qfvideomskd_BGRIMG2YUV422LP, qfvideomskd_YUV422LPIMG2BGR, 2, 2, 1},
      {"YUV444Planar", qfvideomskd_BGRIMG2YUV444Planar, qfvideomskd_YUV444PlanarIMG2BGR, 3, 1, 1},
      {"YUV422Planar", qfvideomskd_BGRIMG2YUV422Planar, qfvideomskd_YUV422PlanarIMG2BGR, 3, 2, 1},
      {"YUV420Planar", qfvideomskd_BGRIMG2YUV420Planar, qfvideomskd_YUV420PlanarIMG2BGR, 3, 2, 2},
  };
  uint8_t eb, eg, er;
  expected(&eb, &eg, &er);
  const std::vector<uint8_t> src = flatBgr();
  for (const Planar& c : cases) {
    const int32_t pitch = kW + 5;
    // Every plane gets the full luma size, which is enough for the largest chroma plane, the 7 x 5
    // one of 4:4:4.
    std::vector<uint8_t> p0(pitch * kH, kSentinel), p1(pitch * kH, kSentinel), p2(pitch * kH, kSentinel);
    // Semi-planar layouts keep both chroma channels in the second plane, so their third entry is
    // null with pitch 0.
    uint8_t* planes[3] = {p0.data(), p1.data(), c.planes == 3 ? p2.data() : nullptr};
    const int32_t pitches[3] = {pitch, pitch, c.planes == 3 ? pitch : 0};
    std::vector<uint8_t> back(kW * 3 * kH, kSentinel);
    c.to(src.data(), kW * 3, planes, pitches, kW, kH);
    c.from(planes, pitches, back.data(), kW * 3, kW, kH);
    // For 4:2:0 this gives 6 x 4, for 4:2:2 6 x 5 and for 4:4:4 the full 7 x 5; pixels beyond it
    // must keep the sentinel.
    const uint32_t cx = kW / c.cw * c.cw, cy = kH / c.ch * c.ch;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const uint8_t* p = &back[(y * kW + x) * 3];
        if (x >= cx || y >= cy) {
          EXPECT_EQ(p[0], kSentinel) << c.name << " at " << x << "," << y;
          continue;
        }
        EXPECT_EQ(p[0], eb) << c.name << " at " << x << "," << y;
        EXPECT_EQ(p[1], eg) << c.name;
        EXPECT_EQ(p[2], er) << c.name;
      }
  }
  // NV12 and NV21 differ only in the order of the chroma pair.
  const int32_t pitch = kW + 5;
  // All four start zeroed, so padding and unwritten edges match and the luma planes can be
  // compared whole.
  std::vector<uint8_t> a0(pitch * kH), a1(pitch * kH), b0(pitch * kH), b1(pitch * kH);
  uint8_t* pa[2] = {a0.data(), a1.data()};
  uint8_t* pb[2] = {b0.data(), b1.data()};
  const int32_t pp[2] = {pitch, pitch};
  qfvideomskd_BGRIMG2YUV420LP(src.data(), kW * 3, pa, pp, kW, kH);
  qfvideomskd_BGRIMG2YUV420VU(src.data(), kW * 3, pb, pp, kW, kH);
  EXPECT_EQ(a0, b0);
  // The colour is flat, so the first chroma pair stands for the rest; its two bytes are compared
  // crosswise.
  EXPECT_EQ(a1[0], b1[1]);
  EXPECT_EQ(a1[1], b1[0]);
}

}  // namespace
