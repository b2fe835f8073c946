// Base-library operators on one-row images past 2^31 bytes, in reservations where only touched
// pages cost memory; 4 GB lie before each row, so an offset that wraps below 0 reads or writes
// there instead of faulting.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/far_row.h"
#include "common/test_pool.h"
#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

// Rows of 3 GB (2^31 / 3 pixels or more for 3 channels), shrunk to 4 pixels: the last one
// samples source pixel 3w / 4, whose bytes lie 2.25 GB into the row. Step 0: a one-row view.
TEST(WideRowLimits, ResizersAddressSourcePixelsPastTwoGigabytes) {
  struct Case {
    int32_t cn, w, method;
  };
  for (const Case c : {Case{2, 3 << 29, 1}, Case{3, 1 << 30, 1}, Case{4, 3 << 28, 1}, Case{3, 1 << 30, 0},
                       Case{4, 3 << 28, 0}}) {
    const size_t rowBytes = size_t(c.cn) * size_t(c.w);
    FarRow src(rowBytes);
    if (!src.map) GTEST_SKIP() << "no address space for a reservation of " << src.size << " bytes";
    const size_t far = size_t(c.cn) * (size_t(c.w) / 4 * 3);
    for (int32_t k = 0; k < c.cn; ++k) src.row()[far + k] = static_cast<uint8_t>(101 + k);
    std::vector<uint8_t> out(4 * 4, 0);
    const qfImage s{QF_IMAGE_HEADER_SIZE, c.w, 1, QF_DEPTH_8U, c.cn, 0, src.row()};
    const qfImage d{QF_IMAGE_HEADER_SIZE, 4, 1, QF_DEPTH_8U, c.cn, 0, out.data()};
    Pool pool(1 << 16);
    ASSERT_TRUE(qfResizeRan(pool.handle(), &s, const_cast<qfImage*>(&d), c.method));
    for (int32_t k = 0; k < c.cn; ++k)
      EXPECT_EQ(out[3 * c.cn + k], 101 + k) << c.cn << " channels, method " << c.method << ", channel " << k;
  }
}

// A 4-channel row of 2^29 + 1 pixels has 2^31 + 4 bytes; the threshold writes the whole row.
TEST(WideRowLimits, ThresholdReachesTheLastPixelOfARowPastTwoGigabytes) {
  const int32_t w = (1 << 29) + 1, cn = 4;
  const size_t rowBytes = size_t(cn) * size_t(w);
  if (!CanSpare(rowBytes)) GTEST_SKIP() << "not enough free memory for a row of " << rowBytes << " bytes";
  FarRow src(rowBytes), dst(rowBytes);
  if (!src.map || !dst.map) GTEST_SKIP() << "no address space for the reservations";
  src.row()[rowBytes - 1] = 200;
  src.row()[rowBytes - 2] = 50;
  dst.row()[rowBytes - 2] = 9;
  const qfImage s{QF_IMAGE_HEADER_SIZE, w, 1, QF_DEPTH_8U, cn, 0, src.row()};
  qfImage d{QF_IMAGE_HEADER_SIZE, w, 1, QF_DEPTH_8U, cn, 0, dst.row()};
  TAVREL_qfThreshold(&s, &d, 100, 255);
  EXPECT_EQ(dst.row()[rowBytes - 1], 255);
  EXPECT_EQ(dst.row()[rowBytes - 2], 0);
}

}  // namespace
