// Pyramids set up by a host through the exported calls, with the geometries the skin soften
// never uses: no sharing, margins under 8, blocks whose finer level cannot reduce the whole
// coarser block. Loaded, analysed, synthesised level by level and stored, a smooth image must
// come back unchanged, whatever the memory pool held before (a dark last column and row included).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "norvale/dm31.h"
#include "norvale/mmem.h"

namespace {

struct HostCase {
  const char* name;
  uint32_t fmt;
  int W, H;           // image
  int x, y, w, h;     // block
  int a, b;           // margins A and B, -1 for none
  int L, Lc, share;
  int base, slope;    // luma = base + slope * x / 4 (chroma ramps half as steep)
  bool darkEdge = false;  // luma 0 in the last column and row
  int chroma = 128;       // U and V at x = 0
};

std::ostream& operator<<(std::ostream& os, const HostCase& c) { return os << c.name; }

DM31_IMG smooth_image(const HostCase& c) {
  DM31_IMG img{};
  EXPECT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, c.W, c.H), 0);
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x) {
      const bool edge = c.darkEdge && (x == c.W - 1 || y == c.H - 1);
      const uint32_t Y = edge ? 0u : static_cast<uint32_t>(c.base + c.slope * x / 4);
      const uint32_t U = static_cast<uint32_t>(c.chroma + c.slope * x / 8);
      const uint32_t V = static_cast<uint32_t>(c.chroma - c.slope * x / 8);
      DM31ImgSetPixel(&img, x, y, Y << 16 | U << 8 | V);
    }
  return img;
}

// What the pool's bytes hold before the round trip: all 0x00, all 0xFF, or noise.
enum class Pool { kZero, kOnes, kNoise };
const char* pool_name(Pool p) { return p == Pool::kZero ? "00" : p == Pool::kOnes ? "FF" : "noise"; }

// The whole round trip in a pool prepared as `fill`; the stored image's pixels.
std::vector<uint32_t> round_trip(const HostCase& c, const DM31_IMG& src, Pool fill) {
  std::vector<uint8_t> pool(1 << 18, fill == Pool::kOnes ? 0xFF : 0x00);
  if (fill == Pool::kNoise) {
    uint32_t s = 12345;
    for (auto& v : pool) v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
  }
  MHandle mm = MMemMgrCreate(pool.data(), pool.size());
  EXPECT_NE(mm, nullptr);
  DM31_IMG dst = smooth_image(c);  // filled alike: a copy need not carry an odd width's last chroma
  const int32_t size[2] = {c.w, c.h};
  const QVL_RECT A = DM31SetRectExt(c.a), B = DM31SetRectExt(c.b);
  DM31_IPB ipb{};
  EXPECT_EQ(DM31IPB_Init_Ex(mm, &ipb, c.fmt, c.W, c.H, size, c.a < 0 ? nullptr : &A, c.b < 0 ? nullptr : &B, c.L,
                            c.Lc, c.share),
            0);
  EXPECT_EQ(DM31IPB_SetPosEx(&ipb, c.x, c.y, c.w, c.h, c.W, c.H), 1);
  EXPECT_EQ(DM31IPB_SetPosEx(nullptr, c.x, c.y, c.w, c.h, c.W, c.H), 1);  // 1 whatever it is given
  DM31IPB_UpdateBlock(&ipb, &src, 1);
  EXPECT_EQ(DM31IPB_Analysis(mm, &ipb), 0);
  for (int ch = 0; ch < ipb.i32Channels; ++ch) {
    DM31_PB& pb = ipb.pPyramid[ch];
    for (int l = pb.i32Levels - 2; l >= 0; --l)
      EXPECT_EQ(DM31CB_Synthesis(mm, &pb.pGauss[l], &pb.pDetail[l], &pb.pGauss[l + 1]), 0);
  }
  DM31IPB_UpdateBlock(&ipb, &dst, 0);
  DM31IPB_Release(mm, &ipb);
  MMemMgrDestroy(mm);
  std::vector<uint32_t> px;
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x) px.push_back(DM31ImgGetPixel(&dst, x, y));
  DM31ImgRelease(nullptr, &dst);
  return px;
}

class HostPyramid : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostPyramid, SmoothImageComesBackWhateverThePoolHeld) {
  const HostCase& c = GetParam();
  DM31_IMG src = smooth_image(c);
  // A dark edge need not come back exactly, but the same whatever the pool held.
  std::vector<uint32_t> first;
  for (Pool p : {Pool::kZero, Pool::kOnes, Pool::kNoise}) {
    const std::vector<uint32_t> out = round_trip(c, src, p);
    if (first.empty()) first = out;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const size_t i = static_cast<size_t>(y) * c.W + x;
        ASSERT_EQ(out[i], c.darkEdge ? first[i] : DM31ImgGetPixel(&src, x, y))
            << "pool " << pool_name(p) << " at " << x << "," << y;
      }
  }
  DM31ImgRelease(nullptr, &src);
}

// No sharing: the detail's last column (2 x the coarse width - 1), and a region of the last row
// alone, have no prediction. Sharing, small margins: the finer block reaches short of the
// coarser block's last columns and rows, or (margin A under B) starts after its first ones.
INSTANTIATE_TEST_SUITE_P(
    Blocks, HostPyramid,
    ::testing::Values(
        HostCase{"Planar444_4x4_NoShare", DM31_FMT_YUV444Planar, 4, 4, 0, 0, 4, 4, -1, -1, 2, 0, 0, 34, 0},
        HostCase{"Planar444_4x4_NoShare_Ramp", DM31_FMT_YUV444Planar, 4, 4, 0, 0, 4, 4, -1, -1, 2, 2, 0, 30, 36},
        HostCase{"Y_37x29_NoShare_Margins8", DM31_FMT_Y, 37, 29, 0, 0, 37, 29, 8, 8, 3, 0, 0, 40, 12},
        HostCase{"Y_40x24_NoShare_Inner", DM31_FMT_Y, 40, 24, 6, 4, 26, 14, 2, 1, 3, 0, 0, 90, 8},
        HostCase{"Planar420_12x8_NoShare", DM31_FMT_YUV420Planar, 12, 8, 0, 0, 12, 8, 0, 0, 2, 2, 0, 70, 16},
        HostCase{"YUYV_20x10_NoShare", DM31_FMT_YUYV, 20, 10, 2, 2, 16, 6, 2, 2, 2, 2, 0, 100, 8},
        HostCase{"Y_24x8_NoShare_OneRow", DM31_FMT_Y, 24, 8, 6, 1, 3, 1, 2, -1, 2, 0, 0, 166, 8},
        HostCase{"Planar422_30x34_NoShare_OneRow", DM31_FMT_YUV422Planar, 30, 34, 2, 23, 6, 1, 2, -1, 3, 1, 0, 154, 16},
        HostCase{"Y_16x16_Share_Margins1", DM31_FMT_Y, 16, 16, 4, 4, 8, 8, 1, 1, 2, 0, 1, 0, 0},
        HostCase{"Y_16x16_Share_Margins1_Ramp", DM31_FMT_Y, 16, 16, 4, 4, 8, 8, 1, 1, 2, 0, 1, 20, 20},
        HostCase{"Y_324x114_Share_B8_L4_Black", DM31_FMT_Y, 324, 114, 167, 46, 47, 47, 0, 8, 4, 0, 1, 0, 0},
        HostCase{"Y_324x114_Share_B8_L4_Grey", DM31_FMT_Y, 324, 114, 167, 46, 47, 47, 0, 8, 4, 0, 1, 64, 0},
        HostCase{"Y_324x114_Share_B8_L5_Grey", DM31_FMT_Y, 324, 114, 167, 46, 47, 47, 0, 8, 5, 0, 1, 200, 0},
        HostCase{"Y_324x114_Share_B8_L5_White", DM31_FMT_Y, 324, 114, 167, 46, 47, 47, 0, 8, 5, 0, 1, 255, 0},
        HostCase{"Y_324x114_Share_B8_L5_Ramp", DM31_FMT_Y, 324, 114, 167, 46, 47, 47, 0, 8, 5, 0, 1, 20, 2},
        HostCase{"Planar420_64x32_Share_B8_L3", DM31_FMT_YUV420Planar, 64, 32, 10, 6, 30, 18, 0, 8, 3, 2, 1, 60, 6},
        HostCase{"UYVY_48x20_Share_Margins3", DM31_FMT_UYVY, 48, 20, 9, 3, 30, 14, 3, 3, 3, 2, 1, 50, 8},
        HostCase{"Y_30x30_Share_Margins8", DM31_FMT_Y, 30, 30, 3, 5, 21, 19, 8, 8, 3, 0, 1, 77, 8},
        // Odd packed widths: the last pixel sits alone in a pair the image holds only in part.
        HostCase{"YUYV_15x2_NoShare_OddWidth", DM31_FMT_YUYV, 15, 2, 0, 0, 15, 2, 8, 8, 2, 2, 0, 255, 0, true},
        HostCase{"YUYV_15x2_Share_OddWidth", DM31_FMT_YUYV, 15, 2, 0, 0, 15, 2, 8, 8, 2, 2, 1, 255, 0, true},
        HostCase{"UYVY_15x4_Share_OddWidth_Ramp", DM31_FMT_UYVY, 15, 4, 0, 0, 15, 4, 8, 8, 2, 2, 1, 20, 12},
        // Chroma margin B is not halved: the chroma block reaches samples left of the luma block.
        HostCase{"YUYV_16x16_Share_A4_B6_Corner", DM31_FMT_YUYV, 16, 16, 12, 12, 4, 4, 4, 6, 1, 3, 1, 12, 0, false, 12},
        HostCase{"Y1VY0U_15x2_NoShare_OddWidth_LumaOnly", DM31_FMT_Y1VY0U, 15, 2, 0, 0, 15, 2, 8, 8, 2, 0, 0, 255, 0, true}),
    [](const ::testing::TestParamInfo<HostCase>& i) { return i.param.name; });

}  // namespace
