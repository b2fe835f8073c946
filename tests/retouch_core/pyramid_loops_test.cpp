// Pyramid loops: a pyramid walked tile by tile against the one-shot pyramid of the whole frame,
// the level steps of one loop level against the rectangle kernels, set-up short of memory and
// the release rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/dm31.h"
#include "norvale/mmem.h"
#include "retouch_core/pyramid_refs.h"

namespace {

int origin_x(const DM31_CB& b) { return b.ptPos.x - b.be.rcMargin.left; }
int origin_y(const DM31_CB& b) { return b.ptPos.y - b.be.rcMargin.top; }
uint8_t at(const DM31_CB& b, int x, int y) {
  return b.be.b.pu8Data[(y - origin_y(b)) * b.be.b.i32Pitch + (x - origin_x(b))];
}
int inner_w(const DM31_CB& b) { return b.be.b.i32Width - b.be.rcMargin.left - b.be.rcMargin.right; }
int inner_h(const DM31_CB& b) { return b.be.b.i32Height - b.be.rcMargin.top - b.be.rcMargin.bottom; }

// Fills every plane of an image with seeded random bytes.
void fill_random(DM31_IMG& img, uint32_t seed) {
  SweepRandom rnd(seed);
  auto fill = [&](uint8_t* p, int pitch, int rows) {
    for (int i = 0; i < pitch * rows; ++i) p[i] = static_cast<uint8_t>(rnd(0, 255));
  };
  const int H = img.i32Height;
  if (!(img.u32Format & 0x10000000u)) return fill(img.pu8Data, img.i32Pitch, H);
  DM31_IMG v = img;
  DM31ImgChunky2Plannar(&v);
  if (img.u32Format == DM31_FMT_Y) return fill(v.pu8Data, v.i32Pitch, H);
  fill(v.ppu8Plane[0], v.pi32Pitch[0], H);
  if (img.u32Format == DM31_FMT_YUV420LP || img.u32Format == DM31_FMT_YUV420VU) return fill(v.ppu8Plane[1], v.pi32Pitch[1], H / 2);
  const int ch = img.u32Format == DM31_FMT_YUV420Planar ? H / 2 : H;
  fill(v.ppu8Plane[1], v.pi32Pitch[1], ch);
  fill(v.ppu8Plane[2], v.pi32Pitch[2], ch);
}

struct WalkCase {
  uint32_t fmt;
  int W, H;
  QVL_RECT loop;
  int stepW, stepH, inner, outer, levels;
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << std::hex << c.fmt << std::dec << " " << c.W << "x" << c.H << " loop " << c.loop.left << "," << c.loop.top
      << "-" << c.loop.right << "," << c.loop.bottom << " step " << c.stepW << "x" << c.stepH << " inner " << c.inner
      << " outer " << c.outer << " levels " << c.levels;
}

// The one-shot pyramid of the whole frame that a loop's tiles are compared with.
void WholeFramePyramid(const WalkCase& c, const DM31_IMG& img, int share, DM31_IPB* ref) {
  const int L = c.levels;
  const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(8);
  const int32_t size[2] = {c.W, c.H};
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, ref, c.fmt, c.W, c.H, size, &A, &B, L, L, share), 0);
  DM31IPB_SetPosEx(ref, 0, 0, c.W, c.H, c.W, c.H);
  DM31IPB_UpdateBlock(ref, &img, 1);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, ref), 0);
}

// One tile's channel against the whole frame's over the tile's part of each level inside the
// image: the Gaussians (only the coarsest when levels share their buffers) and the details.
// `checked` counts the samples compared per level.
void ExpectTileMatches(const DM31_PL& pl, const DM31_PB& rp, int L, int share, const char* where, int tile, int ch,
                       std::vector<long>* checked) {
  for (int l = 0; l < L; ++l) {
    const DM31_CB& g = pl.pGauss[l].cb;
    ASSERT_EQ(g.i32ImgWidth, rp.pGauss[l].i32ImgWidth);
    const int x1 = std::min(g.ptPos.x + inner_w(g), g.i32ImgWidth);
    const int y1 = std::min(g.ptPos.y + inner_h(g), g.i32ImgHeight);
    for (int y = g.ptPos.y; y < y1; ++y)
      for (int x = g.ptPos.x; x < x1; ++x) {
        if (!share || l == L - 1) {
          ASSERT_EQ(at(g, x, y), at(rp.pGauss[l], x, y)) << where << " share " << share << " tile " << tile
                                                          << " channel " << ch << " Gaussian " << l << " at " << x << "," << y;
          ++(*checked)[l];
        }
        if (l + 1 < L) {
          ASSERT_EQ(at(pl.pDetail[l].cb, x, y), at(rp.pDetail[l], x, y)) << where << " share " << share << " tile " << tile
                                                                          << " channel " << ch << " detail " << l << " at "
                                                                          << x << "," << y;
          ++(*checked)[l];
        }
      }
  }
}

class PyramidLoopWalk : public ::testing::TestWithParam<WalkCase> {};

// Every tile's Gaussian and detail levels, over the tile's part of each level inside the image,
// hold what the one-shot pyramid of the whole frame holds there; the tiles cover the loop in
// raster order at every level.
TEST_P(PyramidLoopWalk, EveryTileMatchesTheWholeFramePyramid) {
  const auto c = GetParam();
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, c.W, c.H), 0);
  fill_random(img, 41 + c.W + c.levels);
  const int L = c.levels;
  for (int share = 0; share <= 1; ++share) {
    DM31_IPB ref{};
    ASSERT_NO_FATAL_FAILURE(WholeFramePyramid(c, img, share, &ref));

    DM31_IPL ipl{};
    const int32_t step[2] = {c.stepW, c.stepH};
    const QVL_RECT inner = DM31SetRectExt(c.inner), outer = DM31SetRectExt(c.outer);
    ASSERT_EQ(DM31IPL_Create(nullptr, &ipl, c.fmt, c.W, c.H, step, &c.loop, &outer, &inner, L, L, share), 0);
    ASSERT_EQ(ipl.i32Channels, ref.i32Channels);
    int tiles = 0;
    std::vector<long> checked(L, 0);
    do {
      ASSERT_EQ(DM31IPL_UpdateBlock(&ipl, &img, 1), 0);
      for (int ch = 0; ch < ipl.i32Channels; ++ch) {
        DM31_PL& pl = ipl.pPyramid[ch];
        ASSERT_EQ(pl.i32Levels, L);
        ASSERT_EQ(DM31PL_Analysis(nullptr, &pl, nullptr), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectTileMatches(pl, ref.pPyramid[ch], L, share, "", tiles, ch, &checked));
      }
      ++tiles;
    } while (DM31IPL_LoopNext(&ipl));
    const int cols = (c.loop.right - c.loop.left + c.stepW - 1) / c.stepW;
    const int rows = (c.loop.bottom - c.loop.top + c.stepH - 1) / c.stepH;
    EXPECT_EQ(tiles, cols * rows);
    for (int l = 0; l < L; ++l) {
      const QVL_RECT& lr = ipl.pPyramid[0].pGauss[l].rcLoop;  // a level's loop rect may halve to nothing
      if (lr.right > lr.left && lr.bottom > lr.top) {
        EXPECT_GT(checked[l], 0) << l;
      }
    }
    // every level walked to the loop's last tile together with the coarsest
    for (int ch = 0; ch < ipl.i32Channels; ++ch)
      for (int l = 0; l < L; ++l) {
        const DM31_CL& g = ipl.pPyramid[ch].pGauss[l];
        EXPECT_GE(g.cb.ptPos.x + g.szStep[0], g.rcLoop.right) << ch << " " << l;
        EXPECT_GE(g.cb.ptPos.y + g.szStep[1], g.rcLoop.bottom) << ch << " " << l;
      }
    DM31IPL_Release(nullptr, &ipl, share);
    EXPECT_EQ(ipl.pPyramid, nullptr);
    DM31IPB_Release(nullptr, &ref);
  }
  DM31ImgRelease(nullptr, &img);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PyramidLoopWalk,
    ::testing::Values(WalkCase{DM31_FMT_YUV420Planar, 96, 64, {0, 0, 96, 64}, 32, 32, 2, 16, 3},
                      WalkCase{DM31_FMT_YUV420Planar, 100, 70, {0, 0, 100, 70}, 32, 16, 2, 16, 3},
                      WalkCase{DM31_FMT_YUV420Planar, 64, 48, {16, 16, 64, 48}, 16, 16, 4, 8, 1},
                      WalkCase{DM31_FMT_YUV420LP, 96, 64, {16, 8, 80, 56}, 16, 16, 2, 16, 2},
                      WalkCase{DM31_FMT_YUV420LP, 128, 64, {0, 0, 128, 64}, 32, 32, 2, 16, 3},
                      WalkCase{DM31_FMT_Y, 90, 60, {0, 0, 90, 60}, 30, 20, 2, 16, 2},   // odd step, coarsest level
                      WalkCase{DM31_FMT_Y, 90, 60, {15, 0, 90, 60}, 75, 20, 2, 16, 2},  // odd start, one tile
                      WalkCase{DM31_FMT_Y, 91, 61, {0, 0, 91, 61}, 32, 16, 2, 16, 3},
                      WalkCase{DM31_FMT_Y, 96, 64, {0, 0, 96, 64}, 24, 16, 2, 16, 4},
                      WalkCase{DM31_FMT_YUYV, 96, 48, {0, 0, 96, 48}, 32, 16, 2, 16, 3},
                      WalkCase{DM31_FMT_YUYV, 128, 40, {32, 8, 96, 40}, 16, 8, 4, 32, 2},
                      WalkCase{DM31_FMT_Y, 80, 48, {8, 0, 72, 48}, 16, 16, 2, 8, 3},
                      // coarse levels whose loop rect halves to nothing still step with the finer ones
                      WalkCase{DM31_FMT_Y, 64, 64, {0, 6, 64, 8}, 16, 16, 2, 16, 3},
                      WalkCase{DM31_FMT_UYVY, 16, 77, {6, 8, 9, 63}, 4, 16, 2, 16, 2},
                      // odd outer margin: the first tile of a row starts inside a pixel pair
                      WalkCase{DM31_FMT_YUYV, 64, 32, {16, 8, 48, 24}, 16, 16, 2, 5, 1},
                      // outer margins and steps off the 8-pixel groups
                      WalkCase{DM31_FMT_Y8U4V4, 64, 32, {16, 8, 48, 24}, 16, 16, 2, 5, 1},
                      WalkCase{DM31_FMT_Y8U4V4, 96, 48, {0, 0, 96, 48}, 12, 16, 2, 6, 1},
                      WalkCase{DM31_FMT_Y8U4V4, 96, 48, {4, 0, 92, 48}, 12, 16, 4, 16, 2}));

// Loops whose outer margins, as each coarser level sees them, are narrower than twice the inner
// ones: a tile's finer level then reaches too little past its end for the samples the next tile
// takes from the carries. Set up in a pool holding 0x00 and then 0xFF, every tile's levels over
// its inner part must still be the whole frame's, so no byte the loop never wrote shows through.
class PyramidLoopNarrowOuter : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PyramidLoopNarrowOuter, EveryTileMatchesTheWholeFramePyramidWhateverThePoolHeld) {
  const auto c = GetParam();
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, c.W, c.H), 0);
  fill_random(img, 7 + c.W + c.inner);
  const int L = c.levels;
  for (int share = 0; share <= 1; ++share) {
    DM31_IPB ref{};
    ASSERT_NO_FATAL_FAILURE(WholeFramePyramid(c, img, share, &ref));
    for (const uint8_t leftover : {uint8_t{0x00}, uint8_t{0xFF}}) {
      std::vector<uint8_t> pool(1 << 21, leftover);
      MHandle mm = MMemMgrCreate(pool.data(), pool.size());
      ASSERT_NE(mm, nullptr);
      DM31_IPL ipl{};
      const int32_t step[2] = {c.stepW, c.stepH};
      const QVL_RECT inner = DM31SetRectExt(c.inner), outer = DM31SetRectExt(c.outer);
      ASSERT_EQ(DM31IPL_Create(mm, &ipl, c.fmt, c.W, c.H, step, &c.loop, &outer, &inner, L, L, share), 0);
      int tiles = 0;
      std::vector<long> checked(L, 0);
      do {
        ASSERT_EQ(DM31IPL_UpdateBlock(&ipl, &img, 1), 0);
        for (int ch = 0; ch < ipl.i32Channels; ++ch) {
          DM31_PL& pl = ipl.pPyramid[ch];
          ASSERT_EQ(DM31PL_Analysis(mm, &pl, nullptr), 0);
          ASSERT_NO_FATAL_FAILURE(
              ExpectTileMatches(pl, ref.pPyramid[ch], L, share, leftover ? "pool 0xFF" : "pool 0x00", tiles, ch, &checked));
        }
        ++tiles;
      } while (DM31IPL_LoopNext(&ipl));
      EXPECT_GT(tiles, 1);
      DM31IPL_Release(mm, &ipl, share);
      MMemMgrDestroy(mm);
    }
    DM31IPB_Release(nullptr, &ref);
  }
  DM31ImgRelease(nullptr, &img);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PyramidLoopNarrowOuter,
    ::testing::Values(WalkCase{DM31_FMT_Y, 64, 48, {0, 0, 64, 48}, 16, 16, 4, 4, 2},  // equal margins
                      WalkCase{DM31_FMT_Y, 64, 48, {0, 0, 64, 48}, 32, 16, 3, 3, 2},  // odd margins
                      WalkCase{DM31_FMT_Y, 64, 64, {0, 0, 64, 64}, 16, 16, 2, 6, 3},
                      WalkCase{DM31_FMT_Y, 96, 64, {0, 0, 96, 64}, 32, 32, 6, 8, 4},
                      WalkCase{DM31_FMT_Y, 90, 62, {10, 6, 90, 62}, 20, 28, 3, 5, 2},
                      // a loop inside the image: its first tiles have no carry on the left and top
                      WalkCase{DM31_FMT_Y, 96, 64, {16, 8, 80, 56}, 16, 16, 4, 4, 3},
                      WalkCase{DM31_FMT_YUV420Planar, 96, 64, {16, 8, 80, 56}, 16, 16, 4, 8, 3},
                      WalkCase{DM31_FMT_YUV420LP, 64, 48, {0, 0, 64, 48}, 32, 24, 4, 8, 2},  // chroma outer 4
                      WalkCase{DM31_FMT_YUV420Planar, 96, 64, {0, 0, 96, 64}, 32, 32, 3, 8, 3},  // chroma outer 4
                      WalkCase{DM31_FMT_YUYV, 96, 48, {0, 0, 96, 48}, 32, 16, 4, 6, 2}));

// Packed loops whose second tile starts where its chroma tile (inner margins are not halved for
// chroma) already takes every sample from the carries: the tile's luma still comes from the
// image, up to the image's last pixel.
TEST(PyramidLoopPacked, LumaLoadsWhereTheChromaTileTakesAllFromTheCarries) {
  const struct {
    uint32_t fmt;
    int W, H;
    QVL_RECT loop;
    int stepW, stepH, margin;
  } cases[] = {{DM31_FMT_YUYV, 47, 71, {22, 28, 46, 29}, 12, 6, 6},
               {DM31_FMT_Y1VY0U, 110, 37, {30, 8, 110, 32}, 72, 32, 6},
               {DM31_FMT_UYVY, 64, 16, {0, 0, 64, 16}, 48, 16, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.fmt << std::dec << " " << c.W << "x" << c.H);
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, c.fmt, c.W, c.H), 0);
    fill_random(img, 73);
    DM31_IPL ipl{};
    const int32_t step[2] = {c.stepW, c.stepH};
    const QVL_RECT m = DM31SetRectExt(c.margin);
    ASSERT_EQ(DM31IPL_Create(nullptr, &ipl, c.fmt, c.W, c.H, step, &c.loop, &m, &m, 1, 1, 0), 0);
    int tiles = 0;
    do {
      ASSERT_EQ(DM31IPL_UpdateBlock(&ipl, &img, 1), 0);
      const DM31_CB& g = ipl.pPyramid[0].pGauss[0].cb;
      const int x1 = std::min(g.ptPos.x + inner_w(g), c.W), y1 = std::min(g.ptPos.y + inner_h(g), c.H);
      for (int y = g.ptPos.y; y < y1; ++y)
        for (int x = g.ptPos.x; x < x1; ++x)
          ASSERT_EQ(at(g, x, y), DM31ImgGetPixel(&img, x, y) >> 16) << "tile " << tiles << " at " << x << "," << y;
      ++tiles;
    } while (DM31IPL_LoopNext(&ipl));
    EXPECT_EQ(tiles, 2);
    DM31IPL_Release(nullptr, &ipl, 0);
    DM31ImgRelease(nullptr, &img);
  }
}

// Bytes of an image plane: a byte at column b of row r is sample b / unit, image point
// (sample sx, r sy); chroma bytes are those of chroma planes and the odd bytes of YUYV.
struct PlaneBytes {
  uint8_t* p;
  int pitch, rows, cols, unit, sx, sy;
  bool chroma;
};
std::vector<PlaneBytes> planes_of(const DM31_IMG& img) {
  const int W = img.i32Width, H = img.i32Height;
  DM31_IMG v = img;
  switch (img.u32Format) {
    case DM31_FMT_YUYV: return {{img.pu8Data, img.i32Pitch, H, 2 * W, 2, 1, 1, false}};
    case DM31_FMT_Y: return {{img.pu8Data, img.i32Pitch, H, W, 1, 1, 1, false}};
    case DM31_FMT_YUV420LP:
      DM31ImgChunky2Plannar(&v);
      return {{v.ppu8Plane[0], v.pi32Pitch[0], H, W, 1, 1, 1, false},
              {v.ppu8Plane[1], v.pi32Pitch[1], H / 2, 2 * (W / 2), 2, 2, 2, true}};
    default:  // three planes, 4:2:0
      DM31ImgChunky2Plannar(&v);
      return {{v.ppu8Plane[0], v.pi32Pitch[0], H, W, 1, 1, 1, false},
              {v.ppu8Plane[1], v.pi32Pitch[1], H / 2, W / 2, 1, 2, 2, true},
              {v.ppu8Plane[2], v.pi32Pitch[2], H / 2, W / 2, 1, 2, 2, true}};
  }
}

struct StoreCase {
  uint32_t fmt;
  bool lumaOnly;
};
void PrintTo(const StoreCase& c, std::ostream* os) { *os << std::hex << c.fmt << (c.lumaOnly ? " luma" : ""); }

class PyramidLoopStore : public ::testing::TestWithParam<StoreCase> {};

// A loop rect passing the image's right and bottom ends, with a column of tiles wholly beyond
// the image: loading every tile, inverting its level-0 blocks and storing them back changes
// exactly the loop's part of the image (luma only when the loop has one channel) and nothing
// around it.
TEST_P(PyramidLoopStore, StoresOnlyTheLoopInsideTheImage) {
  const auto c = GetParam();
  const int W = 100, H = 60;
  DM31_IMG src{}, dst{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &src, c.fmt, W, H), 0);
  ASSERT_EQ(DM31ImgCreate(nullptr, &dst, c.fmt, W, H), 0);
  fill_random(src, 97);
  const auto sp = planes_of(src), dp = planes_of(dst);
  for (size_t i = 0; i < sp.size(); ++i)
    std::memcpy(dp[i].p, sp[i].p, static_cast<size_t>(sp[i].pitch) * sp[i].rows);
  const QVL_RECT loop{8, 4, 112, 70}, inner = DM31SetRectExt(2), outer = DM31SetRectExt(8);
  const int32_t step[2] = {32, 24};
  DM31_IPL ipl{};
  ASSERT_EQ(DM31IPL_Create(nullptr, &ipl, c.fmt, W, H, step, &loop, &outer, &inner, 2, c.lumaOnly ? 0 : 2, 1), 0);
  int tiles = 0;
  do {
    ASSERT_EQ(DM31IPL_UpdateBlock(&ipl, &src, 1), 0);
    for (int ch = 0; ch < ipl.i32Channels; ++ch) {
      const DM31_B& b = ipl.pPyramid[ch].pGauss[0].cb.be.b;
      for (int k = 0; k < b.i32Pitch * b.i32Height; ++k) b.pu8Data[k] = static_cast<uint8_t>(255 - b.pu8Data[k]);
    }
    ASSERT_EQ(DM31IPL_UpdateBlock(&ipl, &dst, 0), 0);
    ++tiles;
  } while (DM31IPL_LoopNext(&ipl));
  EXPECT_EQ(tiles, 4 * 3);
  long changed = 0;
  for (size_t i = 0; i < sp.size(); ++i)
    for (int r = 0; r < sp[i].rows; ++r)
      for (int b = 0; b < sp[i].pitch; ++b) {
        const int x = b / sp[i].unit * sp[i].sx, y = r * sp[i].sy;
        const bool chroma = sp[i].chroma || (c.fmt == DM31_FMT_YUYV && (b & 1));
        const bool in = b < sp[i].cols && x >= loop.left && x < std::min(W, int{loop.right}) && y >= loop.top &&
                        y < std::min(H, int{loop.bottom}) && !(chroma && c.lumaOnly);
        const uint8_t s0 = sp[i].p[r * sp[i].pitch + b];
        ASSERT_EQ(dp[i].p[r * dp[i].pitch + b], in ? 255 - s0 : s0) << "plane " << i << " row " << r << " byte " << b;
        changed += in;
      }
  EXPECT_GT(changed, 0);
  DM31IPL_Release(nullptr, &ipl, 1);
  DM31ImgRelease(nullptr, &src);
  DM31ImgRelease(nullptr, &dst);
}

INSTANTIATE_TEST_SUITE_P(Loops, PyramidLoopStore,
                         ::testing::Values(StoreCase{DM31_FMT_YUYV, false}, StoreCase{DM31_FMT_YUYV, true},
                                           StoreCase{DM31_FMT_YUV420LP, false},
                                           StoreCase{DM31_FMT_YUV420Planar, false}, StoreCase{DM31_FMT_Y, false}));

// The analysis keeps a copy of every Gaussian level, with its nearest margins, before the
// shared detail overwrites it: the kept levels equal the one-shot pyramid's Gaussian levels.
TEST(PyramidLoopAnalysis, KeepsEachGaussianLevelBeforeItTurnsIntoDetail) {
  const int W = 48, H = 32, L = 3;
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_Y, W, H), 0);
  fill_random(img, 5);
  DM31_IPB ref{};
  const QVL_RECT A = DM31SetRectExt(8 << (L - 1)), B = DM31SetRectExt(8);
  const int32_t size[2] = {W, H};
  ASSERT_EQ(DM31IPB_Init_Ex(nullptr, &ref, DM31_FMT_Y, W, H, size, &A, &B, L, L, 0), 0);
  DM31IPB_SetPosEx(&ref, 0, 0, W, H, W, H);
  DM31IPB_UpdateBlock(&ref, &img, 1);
  ASSERT_EQ(DM31IPB_Analysis(nullptr, &ref), 0);

  const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(16), km = DM31SetRectExt(2);
  DM31_PL pl{};
  ASSERT_EQ(DM31PL_Create(nullptr, &pl, DM31_TYPE_U8, W, H, nullptr, nullptr, &outer, &inner, L, 1), 0);
  DM31CL_UpdateBlock(&pl.pGauss[0], 1, img.pu8Data, img.i32Pitch, DM31_TYPE_U8, 1, 0);
  DM31_BE keep[L] = {};
  for (int l = 0; l < L; ++l) ASSERT_EQ(DM31BE_Init_Ex(nullptr, &keep[l], DM31_TYPE_U8, &km, W >> l, H >> l), 0);
  ASSERT_EQ(DM31PL_Analysis(nullptr, &pl, keep), 0);
  for (int l = 0; l < L; ++l) {
    const DM31_BE& k = keep[l];
    EXPECT_EQ(k.b.i32Width - k.rcMargin.left - k.rcMargin.right, W >> l);
    for (int y = -2; y < (H >> l) + 2; ++y)
      for (int x = -2; x < (W >> l) + 2; ++x)
        ASSERT_EQ(k.b.pu8Data[(y + k.rcMargin.top) * k.b.i32Pitch + x + k.rcMargin.left],
                  at(ref.pPyramid[0].pGauss[l], x, y))
            << "level " << l << " at " << x << "," << y;
  }
  for (auto& k : keep) DM31BE_Release(nullptr, &k);
  DM31PL_Release(nullptr, &pl, 1);
  DM31IPB_Release(nullptr, &ref);
  DM31ImgRelease(nullptr, &img);
}

// Copy of a block whose buffer is a caller's vector (same geometry).
DM31_CB with_buffer(const DM31_CB& b, std::vector<uint8_t>& buf) {
  DM31_CB v = b;
  v.be.b.pu8Data = buf.data();
  return v;
}
QVL_RECT clipped_area(const DM31_CB& b) {
  return QVL_RECT{std::max(0, origin_x(b)), std::max(0, origin_y(b)),
                  std::min(b.i32ImgWidth, origin_x(b) + b.be.b.i32Width),
                  std::min(b.i32ImgHeight, origin_y(b) + b.be.b.i32Height)};
}

// One level step of a loop on each tile: the reduce into the part of the coarse tile that no
// earlier tile supplied equals the rectangle reduce on the same region, and the reflect-101
// reduce of the image wherever its taps lie in the fine tile; the expand equals the rectangle
// expand and the bilinear rule. Nothing outside the region changes.
TEST(PyramidLoopLevel, ReduceAndExpandFollowTheRectangleKernels) {
  // Even sides, and odd ones whose last coarse row and column take one fine row or column only.
  const struct { int W, H; QVL_RECT loop; } sizes[] = {{72, 52, {8, 4, 64, 52}}, {71, 51, {8, 4, 63, 51}}};
  for (const auto& sz : sizes) {
    const int W = sz.W, H = sz.H;
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H));
    std::vector<uint8_t> image(W * H);
    SweepRandom rnd(43);
    for (auto& v : image) v = static_cast<uint8_t>(rnd(0, 255));
    const int32_t step[2] = {24, 16}, cstep[2] = {12, 8};
    const QVL_RECT loop = sz.loop, cloop{4, 2, (loop.right + 1) / 2, (loop.bottom + 1) / 2};
    const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(8), couter = DM31SetRectExt(4);
    DM31_CL fine{}, coarse{};
    ASSERT_EQ(DM31CL_Create(nullptr, &fine, step, &loop, &inner, &outer, DM31_TYPE_U8, W, H), 0);
    ASSERT_EQ(DM31CL_Create(nullptr, &coarse, cstep, &cloop, &inner, &couter, DM31_TYPE_U8, (W + 1) / 2, (H + 1) / 2),
              0);
    int tiles = 0;
    long reduced = 0, expanded = 0;
    do {
      DM31CL_UpdateBlock(&fine, 1, image.data(), W, DM31_TYPE_U8, 1, 0);
      // reduce
      DM31_CB v = DM31CL_GetLoopValid(&coarse);
      const DM31_CB& f = fine.cb;
      const QVL_RECT fa = clipped_area(f), ca = clipped_area(v);
      const QVL_RECT region{std::max({(fa.left + 1) / 2, v.ptPos.x, ca.left}),
                            std::max({(fa.top + 1) / 2, v.ptPos.y, ca.top}),
                            std::min({v.ptPos.x + inner_w(v), (fa.right + 1) >> 1, ca.right}),
                            std::min({v.ptPos.y + inner_h(v), (fa.bottom + 1) >> 1, ca.bottom})};
      const size_t bytes = static_cast<size_t>(v.be.b.i32Pitch) * v.be.b.i32Height;
      std::memset(v.be.b.pu8Data, 0x5A, bytes);
      std::vector<uint8_t> expect(v.be.b.pu8Data, v.be.b.pu8Data + bytes);
      DM31_CB e = with_buffer(v, expect);
      const QVL_RECT da{std::max(origin_x(v), (fa.left + 1) / 2), std::max(origin_y(v), (fa.top + 1) / 2), ca.right,
                        ca.bottom};
      uint8_t* dst = expect.data() + (da.top - origin_y(v)) * v.be.b.i32Pitch + (da.left - origin_x(v));
      const uint8_t* src = f.be.b.pu8Data + (fa.top - origin_y(f)) * f.be.b.i32Pitch + (fa.left - origin_x(f));
      ASSERT_EQ(DM31ReduceRect(nullptr, src, &fa, f.be.b.i32Pitch, &region, dst, &da, v.be.b.i32Pitch, DM31_TYPE_U8), 0);
      ASSERT_EQ(DM31CB_Reduce(nullptr, &f, &v, 1, 0), 0);
      ASSERT_EQ(0, std::memcmp(v.be.b.pu8Data, expect.data(), bytes)) << "tile " << tiles;
      for (int j = region.top; j < region.bottom; ++j)
        for (int i = region.left; i < region.right; ++i)
          if ((2 * i - 1 >= fa.left || i == 0) && (2 * j - 1 >= fa.top || j == 0) &&
              (2 * i + 1 < fa.right || 2 * i + 1 >= W) && (2 * j + 1 < fa.bottom || 2 * j + 1 >= H)) {
            ASSERT_EQ(at(e, i, j), reduce_ref(image.data(), W, W, H, i, j, refl)) << "tile " << tiles << " " << i << "," << j;
            ++reduced;
          }

      // expand the coarse tile back into the fine tile's valid part
      for (int k = 0; k < v.be.b.i32Pitch * v.be.b.i32Height; ++k) v.be.b.pu8Data[k] = static_cast<uint8_t>(rnd(0, 255));
      DM31_CB fv = DM31CL_GetLoopValid(&fine);
      const DM31_CB& cb = coarse.cb;
      const QVL_RECT ffa = clipped_area(fv), cca = clipped_area(cb);
      const QVL_RECT sa{std::max(cca.left, (ffa.left + 1) / 2), std::max(cca.top, (ffa.top + 1) / 2), cca.right,
                        cca.bottom};
      const QVL_RECT fr{std::max({2 * cb.ptPos.x, fv.ptPos.x, ffa.left, 2 * sa.left}),
                        std::max({2 * cb.ptPos.y, fv.ptPos.y, ffa.top, 2 * sa.top}),
                        std::min({fv.ptPos.x + inner_w(fv) + 1, 2 * cca.right, ffa.right}),
                        std::min({fv.ptPos.y + inner_h(fv) + 1, 2 * cca.bottom, ffa.bottom})};
      const size_t fbytes = static_cast<size_t>(fv.be.b.i32Pitch) * fv.be.b.i32Height;
      std::vector<uint8_t> fexp(fv.be.b.pu8Data, fv.be.b.pu8Data + fbytes);
      DM31_CB fe = with_buffer(fv, fexp);
      const uint8_t* K = cb.be.b.pu8Data + (sa.top - origin_y(cb)) * cb.be.b.i32Pitch + (sa.left - origin_x(cb));
      uint8_t* fdst = fexp.data() + (ffa.top - origin_y(fv)) * fv.be.b.i32Pitch + (ffa.left - origin_x(fv));
      ASSERT_EQ(DM31ExpandRect(fdst, &ffa, fv.be.b.i32Pitch, &fr, K, &sa, cb.be.b.i32Pitch, DM31_TYPE_U8), 0);
      ASSERT_EQ(DM31CB_Expand(&cb, &fv, 1, 0), 0);
      ASSERT_EQ(0, std::memcmp(fv.be.b.pu8Data, fexp.data(), fbytes)) << "tile " << tiles;
      const int sw = sa.right - sa.left, sh = sa.bottom - sa.top;
      for (int Y = fr.top; Y < fr.bottom; ++Y)
        for (int X = fr.left; X < fr.right; ++X)
          if (X - 2 * sa.left < 2 * sw - 1 && Y - 2 * sa.top < 2 * sh - 1) {
            ASSERT_EQ(at(fe, X, Y), expand_round_ref(K, cb.be.b.i32Pitch, sw, sh, X - 2 * sa.left, Y - 2 * sa.top))
                << "tile " << tiles << " " << X << "," << Y;
            ++expanded;
          }
      ++tiles;
      DM31CL_LoopNext(&coarse);
    } while (DM31CL_LoopNext(&fine));
    EXPECT_EQ(tiles, 9);
    EXPECT_GT(reduced, 0);
    EXPECT_GT(expanded, 0);
    // a non-U8 level and null blocks do nothing
    DM31_CB v = DM31CL_GetLoopValid(&coarse);
    v.be.b.u32Type = DM31_TYPE_I8;
    EXPECT_EQ(DM31CB_Reduce(nullptr, &fine.cb, &v, 1, 0), 0);
    EXPECT_EQ(DM31CB_Reduce(nullptr, nullptr, &v, 1, 0), 0);
    EXPECT_EQ(DM31CB_Expand(nullptr, &fine.cb, 1, 0), 0);
    EXPECT_EQ(DM31CL_ReduceLoop(nullptr, nullptr, &fine.cb, 0), 0);
    EXPECT_EQ(DM31CL_ExpandLoop(nullptr, &coarse.cb, 0), 0);
    DM31CL_Release(nullptr, &fine);
    DM31CL_Release(nullptr, &coarse);
  }
}

// The expand step of a loop: each fine tile expands the coarse tile into the part no earlier
// tile supplied and takes the rest from the carries, then mirrors past the image edges. Where the
// coarse margins hold every tap of the carried samples, each tile holds, over its part inside
// the image, what the expand of one whole-frame block gives.
TEST(PyramidLoopLevel, ExpandLoopGivesEveryTileTheWholeFrameExpand) {
  // A coarse margin of 4 is half the fine one, as a pyramid's levels get it: the last fine column
  // and row a tile hands over then need a coarse sample past that tile's coarse block. With 5 the
  // coarse block holds them.
  const struct { int W, H; QVL_RECT loop; int tiles, coarseMargin; } sizes[] = {
      {72, 52, {8, 4, 64, 52}, 9, 5}, {71, 51, {8, 4, 63, 51}, 9, 5}, {72, 52, {0, 0, 72, 52}, 12, 5},
      {72, 52, {8, 4, 64, 52}, 9, 4}, {71, 51, {8, 4, 63, 51}, 9, 4}, {72, 52, {0, 0, 72, 52}, 12, 4}};
  for (const auto& sz : sizes) {
    const int W = sz.W, H = sz.H, cw = (W + 1) / 2, ch = (H + 1) / 2;
    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " from " + std::to_string(sz.loop.left) +
                 ", coarse margin " + std::to_string(sz.coarseMargin));
    std::vector<uint8_t> cimg(cw * ch);
    SweepRandom rnd(47);
    for (auto& v : cimg) v = static_cast<uint8_t>(rnd(0, 255));
    const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(8), couter = DM31SetRectExt(sz.coarseMargin);
    // the whole frame as one block per level
    DM31_CL wholeFine{}, wholeCoarse{};
    ASSERT_EQ(DM31CL_Create(nullptr, &wholeFine, nullptr, nullptr, &inner, &outer, DM31_TYPE_U8, W, H), 0);
    ASSERT_EQ(DM31CL_Create(nullptr, &wholeCoarse, nullptr, nullptr, &inner, &couter, DM31_TYPE_U8, cw, ch), 0);
    DM31CL_UpdateBlock(&wholeCoarse, 1, cimg.data(), cw, DM31_TYPE_U8, 1, 0);
    DM31_CB ref = DM31CL_GetLoopValid(&wholeFine);
    ASSERT_EQ(DM31CB_Expand(&wholeCoarse.cb, &ref, 1, 0), 0);

    const int32_t step[2] = {24, 16}, cstep[2] = {12, 8};
    const QVL_RECT loop = sz.loop, cloop{loop.left / 2, loop.top / 2, (loop.right + 1) / 2, (loop.bottom + 1) / 2};
    DM31_CL fine{}, coarse{};
    ASSERT_EQ(DM31CL_Create(nullptr, &fine, step, &loop, &inner, &outer, DM31_TYPE_U8, W, H), 0);
    ASSERT_EQ(DM31CL_Create(nullptr, &coarse, cstep, &cloop, &inner, &couter, DM31_TYPE_U8, cw, ch), 0);
    int tiles = 0;
    long checked = 0, mirrored = 0;
    do {
      DM31CL_UpdateBlock(&coarse, 1, cimg.data(), cw, DM31_TYPE_U8, 1, 0);
      const DM31_CB& f = fine.cb;
      // what the step does not write shows as noise
      for (int k = 0; k < f.be.b.i32Pitch * f.be.b.i32Height; ++k) f.be.b.pu8Data[k] = static_cast<uint8_t>(rnd(0, 255));
      ASSERT_EQ(DM31CL_ExpandLoop(&fine, &coarse.cb, 0), 0);
      const int x1 = std::min(f.ptPos.x + inner_w(f), W), y1 = std::min(f.ptPos.y + inner_h(f), H);
      for (int Y = f.ptPos.y; Y < y1; ++Y)
        for (int X = f.ptPos.x; X < x1; ++X)
          if (X != 2 * cw - 1) {  // nothing predicts the coarse frame's 2W - 1: the expand keeps it
            ASSERT_EQ(at(f, X, Y), at(ref, X, Y)) << "tile " << tiles << " " << X << "," << Y;
            ++checked;
          }
      for (int Y = origin_y(f); Y < origin_y(f) + f.be.b.i32Height; ++Y)
        for (int X = origin_x(f); X < origin_x(f) + f.be.b.i32Width; ++X)
          if ((X < 0 || Y < 0 || X >= W || Y >= H) && refl(X, W) >= f.ptPos.x && refl(Y, H) >= f.ptPos.y &&
              refl(X, W) < x1 && refl(Y, H) < y1) {
            ASSERT_EQ(at(f, X, Y), at(f, refl(X, W), refl(Y, H))) << "tile " << tiles << " " << X << "," << Y;
            ++mirrored;
          }
      ++tiles;
      DM31CL_LoopNext(&coarse);
    } while (DM31CL_LoopNext(&fine));
    EXPECT_EQ(tiles, sz.tiles);
    const int cols = std::min<int>(loop.right, 2 * cw - 1) - loop.left, rows = std::min<int>(loop.bottom, H) - loop.top;
    EXPECT_EQ(checked, static_cast<long>(cols) * rows);
    EXPECT_GT(mirrored, 0);
    for (DM31_CL* cl : {&fine, &coarse, &wholeFine, &wholeCoarse}) DM31CL_Release(nullptr, cl);
  }
}

// A finer block left without a buffer (a set-up that failed) is not read, also one whose margins
// pass the image's top-left corner, so that its first image sample lies past the buffer's start.
TEST(PyramidLoopLevel, AFinerBlockWithoutABufferIsNotRead) {
  const int W = 72, H = 52;
  const int32_t cstep[2] = {12, 8};
  const QVL_RECT cloop{4, 2, 32, 26}, inner = DM31SetRectExt(2), couter = DM31SetRectExt(4);
  DM31_CL coarse{};
  ASSERT_EQ(DM31CL_Create(nullptr, &coarse, cstep, &cloop, &inner, &couter, DM31_TYPE_U8, (W + 1) / 2, (H + 1) / 2),
            0);
  DM31_CB none{};
  none.i32ImgWidth = W, none.i32ImgHeight = H;
  none.be.rcMargin = DM31SetRectExt(8);
  none.be.b.u32Type = DM31_TYPE_U8;
  none.be.b.i32Width = none.be.b.i32Pitch = 24 + 16;
  none.be.b.i32Height = 16 + 16;
  EXPECT_EQ(DM31CL_ReduceLoop(nullptr, &coarse, &none, 0), 0);
  EXPECT_EQ(DM31CB_Reduce(nullptr, &none, &coarse.cb, 1, 0), 0);
  DM31CL_Release(nullptr, &coarse);
}

// Set-up from a caller's pool short of memory at every allocation: -201, and the release of the
// partly built loop gives every byte back, with and without sharing.
TEST(PyramidLoopSetUp, ShortOfMemoryAtEveryAllocationReleasesWhatWasMade) {
  std::vector<uint8_t> buf(1 << 17);
  MHandle h = DM31JMemMgrCreate(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_NE(h, nullptr);
  const int64_t cap = static_cast<int64_t>(buf.size());
  const int64_t whole = largest_block(h, cap);
  const int32_t step[2] = {16, 16};
  const QVL_RECT loop{0, 0, 64, 48}, inner = DM31SetRectExt(2), outer = DM31SetRectExt(8);
  for (int share = 0; share <= 1; ++share) {
    // the room every set-up needs, then every shortfall below it
    int64_t need = -1;
    for (int64_t room = 0; room <= 60000; room += 8) {
      void* hold = DM31JMemAlloc(h, whole - room);
      ASSERT_NE(hold, nullptr);
      DM31_IPL ipl{};
      const int32_t rc = DM31IPL_Create(h, &ipl, DM31_FMT_YUV420LP, 64, 48, step, &loop, &outer, &inner, 3, 2, share);
      ASSERT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << rc;
      DM31IPL_LoopNext(&ipl);  // a partly built loop steps without allocating
      DM31IPL_Release(h, &ipl, share);
      EXPECT_EQ(ipl.pPyramid, nullptr);
      DM31_PL pl{};
      const int32_t rc2 = DM31PL_Create(h, &pl, DM31_TYPE_U8, 40, 40, step, nullptr, &outer, &inner, 3, share);
      ASSERT_TRUE(rc2 == 0 || rc2 == DM31_ERR_MEMORY) << rc2;
      DM31PL_Release(h, &pl, share);
      EXPECT_EQ(pl.pGauss, nullptr);
      DM31JMemFree(h, hold);
      ASSERT_EQ(largest_block(h, cap), whole) << "share " << share << " room " << room;
      if (rc == 0 && rc2 == 0) {
        need = room;
        break;
      }
    }
    ASSERT_GT(need, 0) << "share " << share;
  }
  DM31JMemMgrDestroy(h);
}

// A level's tiles start at half the finer level's starts only while those are even; an odd
// start or step on any level but the coarsest would reduce misaligned tiles (and can give the
// levels different tile counts, leaving the finer levels' last tiles unvisited), so such loops
// are refused before anything is allocated. Odd steps on the coarsest level, an odd start of a
// loop of one tile and odd image sizes are accepted (the walk test covers them).
TEST(PyramidLoopSetUp, RefusesTilesThatDoNotHalveExactly) {
  struct Case {
    uint32_t fmt;  // 0: one plane through DM31PL_Create
    int W, H;
    QVL_RECT loop;  // empty: the whole image
    int stepW, stepH, luma, chroma;
    bool refused;
  };
  const Case cases[] = {
      {0, 10, 8, {}, 3, 8, 2, 0, true},          // 4 tiles across at level 0, then 3
      {0, 9, 8, {}, 3, 8, 2, 0, true},           // 3 and 3, but misaligned
      {0, 8, 10, {}, 8, 3, 2, 0, true},          // down likewise
      {0, 90, 60, {}, 30, 20, 2, 0, false},      // odd step on the coarsest level only
      {0, 90, 60, {}, 30, 20, 3, 0, true},
      {0, 96, 64, {}, 24, 64, 4, 0, false},      // steps 24, 12, 6, 3
      {0, 96, 64, {}, 24, 64, 5, 0, true},
      {0, 90, 60, {15, 0, 90, 60}, 75, 20, 2, 0, false},  // odd start, one tile
      {0, 90, 60, {15, 0, 90, 60}, 16, 20, 2, 0, true},   // odd start, tiles from 15, 31, ...
      {0, 90, 60, {15, 0, 90, 60}, 15, 20, 2, 0, true},   // two tiles: 15 + 15 is even, 8 + 8 is not 15
      {DM31_FMT_YUV420LP, 96, 64, {}, 24, 64, 3, 3, false},
      {DM31_FMT_YUV420LP, 96, 64, {}, 24, 64, 3, 4, true},  // the chroma's third level has step 3
      {DM31_FMT_YUV420Planar, 90, 60, {}, 30, 20, 2, 2, true},  // the chroma's first level has step 15
      {DM31_FMT_YUV420LP, 40, 16, {}, 5, 16, 2, 1, true},
      {DM31_FMT_YUV420LP, 40, 16, {}, 5, 16, 1, 1, true},  // one level each: 8 luma tiles, 7 chroma ones
  };
  std::vector<uint8_t> buf(1 << 16);
  MHandle h = DM31JMemMgrCreate(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_NE(h, nullptr);
  const int64_t whole = largest_block(h, static_cast<int64_t>(buf.size()));
  const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(4);
  for (const Case& c : cases) {
    const int32_t step[2] = {c.stepW, c.stepH};
    const QVL_RECT* loop = c.loop.right > 0 ? &c.loop : nullptr;
    const int32_t want = c.refused ? DM31_ERR_ARG : 0;
    if (c.fmt == 0) {
      DM31_PL pl{};
      EXPECT_EQ(DM31PL_Create(h, &pl, DM31_TYPE_U8, c.W, c.H, step, loop, &outer, &inner, c.luma, 0), want)
          << c.W << "x" << c.H << " from " << c.loop.left << " step " << c.stepW << "x" << c.stepH << " levels "
          << c.luma;
      if (c.refused) {
        EXPECT_EQ(pl.pGauss, nullptr);
      }
      DM31PL_Release(h, &pl, 0);
    } else {
      DM31_IPL ipl{};
      EXPECT_EQ(DM31IPL_Create(h, &ipl, c.fmt, c.W, c.H, step, loop, &outer, &inner, c.luma, c.chroma, 0), want)
          << c.W << "x" << c.H << " step " << c.stepW << " levels " << c.luma << "/" << c.chroma;
      if (c.refused) {
        EXPECT_EQ(ipl.pPyramid, nullptr);
      }
      DM31IPL_Release(h, &ipl, 0);
    }
    EXPECT_EQ(largest_block(h, static_cast<int64_t>(buf.size())), whole);
  }
  DM31JMemMgrDestroy(h);
}

// With sharing a detail level is a view into its Gaussian level's buffer and has carries of its
// own; its release gives back only the carries (a wrong share flag included), and releases of
// null and empty records do nothing.
TEST(PyramidLoopSetUp, SharedDetailReleasesOnlyItsCarries) {
  std::vector<uint8_t> buf(1 << 17);
  MHandle h = DM31JMemMgrCreate(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_NE(h, nullptr);
  const int64_t cap = static_cast<int64_t>(buf.size());
  const int64_t whole = largest_block(h, cap);
  const int32_t step[2] = {16, 8};
  const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(8);
  for (int share = 0; share <= 1; ++share)
    for (int flag = 0; flag <= 1; ++flag) {
      DM31_PL pl{};
      ASSERT_EQ(DM31PL_Create(h, &pl, DM31_TYPE_U8, 48, 32, step, nullptr, &outer, &inner, 3, share), 0);
      for (int l = 0; l < 2; ++l) {
        const DM31_CB& g = pl.pGauss[l].cb;
        const DM31_CB& d = pl.pDetail[l].cb;
        EXPECT_EQ(d.be.b.u32Type, DM31_TYPE_I8);
        EXPECT_NE(pl.pDetail[l].stCarry.pu8Left, nullptr);
        const uint8_t* gi = g.be.b.pu8Data + g.be.rcMargin.top * g.be.b.i32Pitch + g.be.rcMargin.left;
        const uint8_t* di = d.be.b.pu8Data + d.be.rcMargin.top * d.be.b.i32Pitch + d.be.rcMargin.left;
        EXPECT_EQ(gi == di, share == 1) << l;
      }
      // stepping keeps a shared detail's inner part on its Gaussian level's
      ASSERT_EQ(DM31PL_LoopNext(&pl), 1);
      for (int l = 0; l < 2 && share; ++l) {
        const DM31_CB& g = pl.pGauss[l].cb;
        const DM31_CB& d = pl.pDetail[l].cb;
        EXPECT_EQ(d.be.b.pu8Data + d.be.rcMargin.top * d.be.b.i32Pitch + d.be.rcMargin.left,
                  g.be.b.pu8Data + g.be.rcMargin.top * g.be.b.i32Pitch + g.be.rcMargin.left);
      }
      DM31PL_Release(h, &pl, flag);
      EXPECT_EQ(pl.pGauss, nullptr);
      EXPECT_EQ(pl.i32Levels, 0);
      ASSERT_EQ(largest_block(h, cap), whole) << "share " << share << " flag " << flag;
    }
  DM31PL_Release(nullptr, nullptr, 1);
  DM31IPL_Release(nullptr, nullptr, 1);
  DM31_PL empty{};
  DM31PL_Release(nullptr, &empty, 0);
  DM31_IPL none{};
  DM31IPL_Release(nullptr, &none, 1);
  EXPECT_EQ(DM31PL_LoopNext(nullptr), 0);
  EXPECT_EQ(DM31PL_LoopNext(&empty), 0);
  EXPECT_EQ(DM31IPL_LoopNext(&none), 0);
  EXPECT_EQ(DM31PL_Analysis(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(DM31IPL_UpdateBlock(&none, nullptr, 1), 0);
  DM31JMemMgrDestroy(h);
}


// A loop set up for one image and walked over a smaller one, or over one whose chroma has fewer
// rows or columns than the set-up's layout, moves that image's samples alone: every tile's store
// lands inside the image's buffer, never in the bytes after it.
TEST(PyramidLoopImage, SmallerImageOrLessChromaIsMovedInsideIt) {
  constexpr int kGuard = 4096;
  const struct { uint32_t setUp; int side; uint32_t image; int imageSide; } cases[] = {
      {DM31_FMT_Y, 64, DM31_FMT_Y, 32},
      {DM31_FMT_YUV420LP, 64, DM31_FMT_YUV420LP, 32},
      {DM31_FMT_YUYV, 64, DM31_FMT_YUYV, 32},
      {DM31_FMT_YUV420Planar, 64, DM31_FMT_YUV420Planar, 40},
      {DM31_FMT_YUV422LP, 32, DM31_FMT_YUV420LP, 32},
      {DM31_FMT_YUV444Planar, 32, DM31_FMT_YUV420Planar, 32}};
  const int32_t step[2] = {16, 16};
  const QVL_RECT inner = DM31SetRectExt(2), outer = DM31SetRectExt(8);
  for (const auto& c : cases) {
    DM31_IMG probe{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &probe, c.image, c.imageSide, c.imageSide), 0);
    DM31_IMG pv = probe;
    DM31ImgChunky2Plannar(&pv);
    const int n = c.imageSide, half = (c.image >> 29) == 2 ? n / 2 : n;
    int64_t bytes = int64_t{probe.i32Pitch} * n;
    if (c.image != DM31_FMT_Y && (c.image & 0x10000000u))
      bytes = (pv.ppu8Plane[2] ? pv.ppu8Plane[2] + int64_t{pv.pi32Pitch[2]} * half
                               : pv.ppu8Plane[1] + int64_t{pv.pi32Pitch[1]} * half) - probe.pu8Data;
    DM31ImgRelease(nullptr, &probe);
    std::vector<uint8_t> buf(static_cast<size_t>(bytes + kGuard));
    SweepRandom rnd(79);
    for (auto& b : buf) b = static_cast<uint8_t>(rnd(0, 255));
    const std::vector<uint8_t> orig = buf;
    DM31_IMG img{};
    img.i32Width = img.i32Height = n;
    img.u32Format = c.image;
    img.i32Pitch = pv.i32Pitch;
    img.pu8Data = buf.data();
    DM31_IPL ipl{};
    ASSERT_EQ(DM31IPL_Create(nullptr, &ipl, c.setUp, c.side, c.side, step, nullptr, &outer, &inner, 2, 2, 1), 0);
    int tiles = 0;
    do {
      DM31IPL_UpdateBlock(&ipl, &img, 1);
      for (int ch = 0; ch < ipl.i32Channels; ++ch) {
        const DM31_B& b = ipl.pPyramid[ch].pGauss[0].cb.be.b;
        std::memset(b.pu8Data, 0x5A, static_cast<size_t>(b.i32Pitch) * b.i32Height);
      }
      DM31IPL_UpdateBlock(&ipl, &img, 0);
    } while (DM31IPL_LoopNext(&ipl) && ++tiles < 64);
    EXPECT_EQ(ipl.pPyramid[0].pGauss[0].cb.i32ImgWidth, c.side);  // the loop keeps its set-up
    DM31IPL_Release(nullptr, &ipl, 1);
    int changed = 0, guardWritten = 0;
    for (int64_t i = 0; i < bytes + kGuard; ++i) (i < bytes ? changed : guardWritten) += buf[i] != orig[i];
    EXPECT_GT(changed, 0) << std::hex << c.setUp << " with " << c.image;
    EXPECT_EQ(guardWritten, 0) << std::hex << c.setUp << " with " << c.image << std::dec << " " << n;
  }
}

}  // namespace
