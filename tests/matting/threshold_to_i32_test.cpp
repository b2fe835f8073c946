// The byte-to-32-bit threshold marks only the pixels whose first channel is above the threshold
// and keeps every other 32-bit value as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace {

// Owns one plane and releases it at the end of the scope, so a failed ASSERT that leaves the test
// early does not leak it. Pass it by reference: a copy would release the same plane a second time.
struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t depth, int64_t ch = 1) : p(qfvideomskd_CreateImg(nullptr, w, h, depth, ch)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  // Channels are interleaved, so pixel x starts at byte x * channels: with three channels, byte(2,
  // y, 1) is rows[y][7].
  uint8_t& byte(int64_t x, int64_t y, int64_t c = 0) { return p->rows[y][x * p->channels + c]; }
  // Here x counts 32-bit elements, so the plane must have been made with depth 32.
  int32_t& word(int64_t x, int64_t y) { return reinterpret_cast<int32_t*>(p->rows[y])[x]; }
};

TEST(MattingThresholdToI32, MarksOnlyFirstChannelValuesAboveTheThreshold) {
  struct Case {
    const char* name;
    int64_t channels;
    int64_t threshold;
  };
  const Case cases[] = {{"one channel", 1, 100}, {"three channels read byte 0", 3, 100},
                        {"threshold 255 marks nothing", 1, 255}, {"negative threshold marks all", 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t W = 7, H = 5;
    Plane src(W, H, 8, c.channels), dst(W, H, 32);
    ASSERT_NE(src.p, nullptr);
    ASSERT_NE(dst.p, nullptr);
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const uint8_t v = static_cast<uint8_t>((x * 37 + y * 53) % 256);
        src.byte(x, y) = v;
        // The other channels say the opposite, so a read of the wrong byte shows.
        for (int64_t k = 1; k < c.channels; ++k) src.byte(x, y, k) = static_cast<uint8_t>(255 - v);
        // The starting values run from -1000 to -1046 and differ in every pixel, so none can pass
        // for the mark 255 and a value written to the wrong pixel shows.
        dst.word(x, y) = static_cast<int32_t>(-1000 - x - 10 * y);
      }
    src.byte(0, 0) = 100;  // equal to the threshold: not above it
    src.byte(1, 0) = 101;
    nce::vmskd::U1to_I32_Thres(src.p, dst.p, c.threshold);
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const int32_t want = src.byte(x, y) > c.threshold ? 255 : static_cast<int32_t>(-1000 - x - 10 * y);
        EXPECT_EQ(dst.word(x, y), want) << x << "," << y;
      }
  }
}

TEST(MattingThresholdToI32, PlanesOfDifferentSizesAreLeftAlone) {
  for (const auto& [w, h] : {std::pair<int64_t, int64_t>{6, 5}, {7, 4}}) {
    Plane src(7, 5, 8), dst(w, h, 32);
    // 200 is above the threshold of 10, so any pixel the call did handle would turn from 7 into
    // 255.
    for (int64_t y = 0; y < 5; ++y)
      for (int64_t x = 0; x < 7; ++x) src.byte(x, y) = 200;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) dst.word(x, y) = 7;
    nce::vmskd::U1to_I32_Thres(src.p, dst.p, 10);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) EXPECT_EQ(dst.word(x, y), 7) << w << "x" << h;
  }
}

}  // namespace
