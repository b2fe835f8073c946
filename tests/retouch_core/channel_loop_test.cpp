// Channel loops on their own: each tile's load gives its whole buffer the reflect-101 image
// whatever part came from the image and what from the carries, every image pixel is read
// from the image by one tile only, and a store writes only the tile's inner part.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/dm31.h"
#include "retouch_core/pyramid_refs.h"

namespace {

struct CarryCase {
  int W, H;
  bool wholeImage;  // null step and null loop
  QVL_RECT loop;
  int stepW, stepH;
  QVL_RECT inner, outer;
};

void PrintTo(const CarryCase& c, std::ostream* os) {
  *os << c.W << "x" << c.H << " loop " << c.loop.left << "," << c.loop.top << "-" << c.loop.right << ","
      << c.loop.bottom << " step " << c.stepW << "x" << c.stepH << " inner " << c.inner.left << "," << c.inner.top
      << "," << c.inner.right << "," << c.inner.bottom << " outer " << c.outer.left << "," << c.outer.top << ","
      << c.outer.right << "," << c.outer.bottom;
}

class ChannelLoopCarry : public ::testing::TestWithParam<CarryCase> {};

TEST_P(ChannelLoopCarry, EveryTileHoldsTheMirroredImageAndReadsEachPixelOnce) {
  const auto c = GetParam();
  std::vector<uint8_t> image(c.W * c.H);
  SweepRandom rnd(7 + c.W);
  for (auto& v : image) v = static_cast<uint8_t>(rnd(1, 255));
  const int32_t step[2] = {c.stepW, c.stepH};
  DM31_CL cl{};
  ASSERT_EQ(DM31CL_Create(nullptr, &cl, c.wholeImage ? nullptr : step, c.wholeImage ? nullptr : &c.loop, &c.inner,
                          &c.outer, DM31_TYPE_U8, c.W, c.H),
            0);
  const QVL_RECT loop = c.wholeImage ? QVL_RECT{0, 0, c.W, c.H} : c.loop;
  EXPECT_EQ(cl.rcLoop.right, loop.right);
  const int allocated = cl.cb.be.b.i32Pitch * cl.cb.be.b.i32Height;
  std::vector<int> reads(c.W * c.H, 0);
  // where the inner margins are the wider, a tile reads again image columns it also got from a
  // carry (the valid part starts at the outer margin); its content must still be right
  const bool onceOnly = c.outer.left >= c.inner.left && c.outer.top >= c.inner.top &&
                        c.outer.right >= c.inner.right && c.outer.bottom >= c.inner.bottom;
  std::vector<uint8_t> stored(image.size(), 0);
  int tiles = 0;
  do {
    const DM31_CB& b = cl.cb;
    ASSERT_LE(b.be.b.i32Pitch * (b.be.b.i32Height - 1) + b.be.b.i32Width, allocated) << "tile " << tiles;
    const int ox = b.ptPos.x - b.be.rcMargin.left, oy = b.ptPos.y - b.be.rcMargin.top;
    const int iw = b.be.b.i32Width - b.be.rcMargin.left - b.be.rcMargin.right;
    const int ih = b.be.b.i32Height - b.be.rcMargin.top - b.be.rcMargin.bottom;
    EXPECT_EQ(b.ptPos.x, loop.left + (tiles % ((loop.right - loop.left + cl.szStep[0] - 1) / cl.szStep[0])) *
                                         cl.szStep[0]);
    EXPECT_EQ(iw, std::min(cl.szStep[0], loop.right - b.ptPos.x));
    EXPECT_EQ(ih, std::min(cl.szStep[1], loop.bottom - b.ptPos.y));
    // what this tile takes from the image
    const DM31_CB v = DM31CL_GetLoopValid(&cl);
    const int vw = v.be.b.i32Width - v.be.rcMargin.left - v.be.rcMargin.right;
    const int vh = v.be.b.i32Height - v.be.rcMargin.top - v.be.rcMargin.bottom;
    for (int y = v.ptPos.y; y < v.ptPos.y + vh; ++y)
      for (int x = v.ptPos.x; x < v.ptPos.x + vw; ++x) {
        ASSERT_TRUE(x >= 0 && y >= 0 && x < c.W && y < c.H) << x << "," << y;
        if (!onceOnly) continue;
        ASSERT_EQ(++reads[y * c.W + x], 1) << "tile " << tiles << " reads " << x << "," << y << " again";
      }
    // whatever the previous tile left in the buffer must not matter
    std::memset(b.be.b.pu8Data, 0, static_cast<size_t>(allocated));
    DM31CL_UpdateBlock(&cl, 1, image.data(), c.W, DM31_TYPE_U8, 1, 0);
    for (int by = 0; by < b.be.b.i32Height; ++by)
      for (int bx = 0; bx < b.be.b.i32Width; ++bx)
        ASSERT_EQ(b.be.b.pu8Data[by * b.be.b.i32Pitch + bx],
                  image[refl(oy + by, c.H) * c.W + refl(ox + bx, c.W)])
            << "tile " << tiles << " block " << bx << "," << by;
    DM31CL_UpdateBlock(&cl, 0, stored.data(), c.W, DM31_TYPE_U8, 1, 0);
    ++tiles;
  } while (DM31CL_LoopNext(&cl));
  const int cols = (loop.right - loop.left + cl.szStep[0] - 1) / cl.szStep[0];
  const int rows = (loop.bottom - loop.top + cl.szStep[1] - 1) / cl.szStep[1];
  EXPECT_EQ(tiles, cols * rows);
  // the stores together wrote the loop rectangle inside the image, and nothing else
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x) {
      const bool in = x >= loop.left && x < loop.right && y >= loop.top && y < loop.bottom;  // image-clipped
      ASSERT_EQ(stored[y * c.W + x], in ? image[y * c.W + x] : 0) << x << "," << y;
    }
  DM31CL_Release(nullptr, &cl);
  EXPECT_EQ(cl.cb.be.b.pu8Data, nullptr);
  EXPECT_EQ(cl.stCarry.pu8Left, nullptr);
  EXPECT_EQ(cl.stCarry.pu8Top, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, ChannelLoopCarry,
    ::testing::Values(
        // equal inner and outer margins, loop over the whole image
        CarryCase{50, 37, false, {0, 0, 50, 37}, 16, 12, DM31SetRectExt(2), DM31SetRectExt(2)},
        // wider outer margins, loop inside the image
        CarryCase{64, 40, false, {8, 4, 56, 40}, 16, 8, DM31SetRectExt(2), DM31SetRectExt(6)},
        CarryCase{64, 48, false, {8, 8, 40, 32}, 12, 10, DM31SetRectExt(3), DM31SetRectExt(5)},
        // uneven margins
        CarryCase{60, 44, false, {4, 2, 60, 44}, 20, 14, QVL_RECT{1, 2, 3, 1}, QVL_RECT{4, 3, 5, 6}},
        // one tile: null step and loop
        CarryCase{30, 20, true, {0, 0, 0, 0}, 0, 0, DM31SetRectExt(2), DM31SetRectExt(4)},
        // inner margins wider than the outer ones
        CarryCase{48, 40, false, {0, 0, 48, 40}, 16, 10, DM31SetRectExt(4), DM31SetRectExt(1)},
        CarryCase{48, 40, false, {8, 6, 40, 34}, 10, 9, QVL_RECT{3, 1, 2, 4}, QVL_RECT{1, 2, 1, 1}},
        // a loop rect passing the image's right and bottom ends
        CarryCase{40, 30, false, {8, 4, 44, 32}, 18, 14, DM31SetRectExt(2), DM31SetRectExt(4)},
        // step 1 tile columns
        CarryCase{12, 9, false, {0, 0, 12, 9}, 1, 3, DM31SetRectExt(1), DM31SetRectExt(1)}));

// A record left without a buffer (a set-up that failed) is not stepped: stepping re-sets the
// block in place and would otherwise allocate a buffer nobody releases.
TEST(ChannelLoop, SteppingARecordWithoutABufferDoesNothing) {
  DM31_CL cl{};
  cl.szStep[0] = 8, cl.szStep[1] = 8;
  cl.rcLoop = QVL_RECT{0, 0, 32, 32};
  cl.cb.i32ImgWidth = cl.cb.i32ImgHeight = 32;
  EXPECT_EQ(DM31CL_LoopNext(&cl), 0);
  EXPECT_EQ(cl.cb.be.b.pu8Data, nullptr);
  EXPECT_EQ(cl.cb.ptPos.x, 0);
  EXPECT_EQ(DM31CL_LoopNext(nullptr), 0);
}

// A step past the loop's end, however large, gives one tile over the whole loop rect and ends
// the walk instead of wrapping around.
TEST(ChannelLoop, HugeStepsEndTheLoopWithoutWrapping) {
  const QVL_RECT loop{10, 20, 100, 60}, margins = DM31SetRectExt(2);
  const int32_t step[2] = {INT32_MAX, INT32_MAX};
  QVL_POINT p{10, 20};
  EXPECT_EQ(DM31LoopNext(&p, step, &loop), 0);
  DM31_CL cl{};
  ASSERT_EQ(DM31CL_Create(nullptr, &cl, step, &loop, &margins, &margins, DM31_TYPE_U8, 128, 64), 0);
  EXPECT_EQ(cl.szStep[0], 90);
  EXPECT_EQ(cl.szStep[1], 40);
  EXPECT_EQ(cl.cb.be.b.i32Width, 94);
  EXPECT_EQ(DM31CL_LoopNext(&cl), 0);
  DM31CL_Release(nullptr, &cl);
  DM31_PL pl{};
  ASSERT_EQ(DM31PL_Create(nullptr, &pl, DM31_TYPE_U8, 128, 64, step, &loop, &margins, &margins, 3, 1), 0);
  EXPECT_EQ(pl.pGauss[2].szStep[0], (100 + 3) / 4 - (10 + 3) / 4);
  EXPECT_EQ(DM31PL_LoopNext(&pl), 0);
  DM31PL_Release(nullptr, &pl, 1);
}

// A step that does not move forward on either axis would walk in place for ever: it is refused
// and the position left as it was.
TEST(ChannelLoop, StepsNotForwardOnBothAxesAreRefused) {
  const QVL_RECT loop{0, 0, 64, 64};
  for (const auto& st : {std::array<int32_t, 2>{0, 8}, {8, 0}, {-8, 8}, {8, -8}, {0, 0}}) {
    QVL_POINT p{16, 16};
    EXPECT_EQ(DM31LoopNext(&p, st.data(), &loop), 0) << st[0] << "," << st[1];
    EXPECT_EQ(p.x, 16);
    EXPECT_EQ(p.y, 16);
  }
}

}  // namespace
