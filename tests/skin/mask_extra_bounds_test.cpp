// Mask toolkit at the limits of its arguments: plane sizes whose byte count wraps, rectangles
// spanning the whole 32-bit range and a destination smaller than its source.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

struct OwnedMask {
  std::vector<uint8_t> buf;
  DM31_MASK m{};
  OwnedMask(int w, int h, uint8_t fill = 0) : buf(size_t(w + 3) * h, fill) {
    m.pu8Data = buf.data(), m.i64Pitch = w + 3, m.i64Width = w, m.i64Height = h;
    m.rcValid = QVL_RECT{0, 0, w, h};
  }
  uint8_t& at(int x, int y) { return buf[size_t(y) * m.i64Pitch + x]; }
};

TEST(MaskExtraBounds, CreateRefusesAPlaneWhoseByteCountCannotBeHeld) {
  struct Case {
    int64_t w, h;
    int32_t want;
  } cases[] = {
      {5, 3, 0},                                  // ordinary: pitch 8
      {(int64_t{1} << 62) + 1, 4, DM31_ERR_MEMORY},  // pitch x height wraps to 16 bytes
      {4, (int64_t{1} << 62) + 1, DM31_ERR_MEMORY},  // 4 x height wraps to 4 bytes
      {INT64_MAX, 1, DM31_ERR_MEMORY},            // the rounded pitch itself is past 64 bits
      {INT64_MAX - 3, 2, DM31_ERR_MEMORY},
  };
  for (const Case& c : cases) {
    DM31_MASK m{};
    EXPECT_EQ(DM31MaskCreate(nullptr, &m, c.w, c.h), c.want) << c.w << " x " << c.h;
    if (c.want == 0) {
      ASSERT_NE(m.pu8Data, nullptr);
      EXPECT_EQ(m.i64Pitch, 8);
    } else {
      EXPECT_EQ(m.pu8Data, nullptr) << c.w << " x " << c.h;
    }
    DM31MaskRelease(nullptr, &m);
  }
}

TEST(MaskExtraBounds, ClearMaskFlagGrowsARectangleAtTheIntLimits) {
  struct Case {
    QVL_RECT rc;
    int x0, x1, y0, y1;  // the area whose flag must be cleared (grown by 4, clipped)
  } cases[] = {
      {{10, 1, 12, 2}, 6, 16, 0, 6},
      {{0, 0, INT32_MAX, 4}, 0, 16, 0, 8},
      {{10, 0, INT32_MAX, 1}, 6, 16, 0, 5},
      {{INT32_MIN, 0, 3, 8}, 0, 7, 0, 8},
      {{0, INT32_MIN, 16, INT32_MAX}, 0, 16, 0, 8},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 16, 0, 8},
  };
  for (const Case& c : cases) {
    OwnedMask o(16, 8, 3);
    o.m.rcValid = c.rc;
    DM31ClearMaskFlag(&o.m);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool in = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
        ASSERT_EQ(o.at(x, y), in ? 2 : 3) << "rect " << c.rc.left << "," << c.rc.top << "," << c.rc.right << ","
                                          << c.rc.bottom << " at " << x << "," << y;
      }
  }
}

TEST(MaskExtraBounds, CatchAnswersNothingForADestinationSmallerThanTheSource) {
  struct Case {
    int dw, dh;
    int64_t want;
  } cases[] = {{16, 16, 64}, {20, 17, 64}, {4, 4, 0}, {15, 16, 0}, {16, 15, 0}};
  for (const Case& c : cases) {
    OwnedMask src(16, 16), dst(c.dw, c.dh, 9);
    for (int y = 8; y < 16; ++y)
      for (int x = 8; x < 16; ++x) src.at(x, y) = 200;
    int64_t row = 0, sum = -1;
    EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &src.m, &dst.m, &row, &sum), c.want) << c.dw << " x " << c.dh;
    if (c.want == 0) {  // refused before anything is taken or written
      EXPECT_EQ(row, 0);
      EXPECT_EQ(sum, -1);
      EXPECT_EQ(src.at(8, 8), 200);
      EXPECT_EQ(dst.at(0, 0), 9);
    } else {
      EXPECT_EQ(sum, 64 * 200);
      EXPECT_EQ(dst.at(15, 15), 200);
      EXPECT_EQ(src.at(15, 15), 201);
    }
  }
}

}  // namespace
