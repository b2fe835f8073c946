// Accumulators at the ends of their ranges: window means past the 16-bit reciprocal, and the
// region colour sums of 64-bit planes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using nce::vmskd::PlanePtr;

namespace {

// Windows of more than 65536 pixels: the mean of a flat plane is its value, as it is for the
// small windows up to the reciprocal's truncation.
TEST(MattingAccumulators, WindowMeansPastTheReciprocalDivideExactly) {
  for (int64_t r : {int64_t{128}, int64_t{140}}) {
    SCOPED_TRACE(testing::Message() << "r " << r);
    const int64_t n = 2 * r + 1;
    PlanePtr p(nullptr, n + 2, n, 8, 1);
    ASSERT_TRUE(p);
    std::memset(p->data, 200, static_cast<size_t>(p->size));
    ASSERT_EQ(qfvideomskd_AverageFilter_Fast(nullptr, p.get(), r), VMSKD_OK);
    EXPECT_GE(p->rows[r][r], 199);
    EXPECT_GE(p->rows[r][r + 2], 199);
    // The mean absolute difference from a centre of 0 is the window's value.
    PlanePtr centre(nullptr, n + 2, n, 8, 1), out(nullptr, n + 2, n, 32, 1);
    ASSERT_TRUE(centre && out);
    std::memset(p->data, 255, static_cast<size_t>(p->size));
    ASSERT_EQ(qfvideomskd_Get_variance(p.get(), centre.get(), out.get(), r), VMSKD_OK);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(out->rows[r])[r + 1], 255);
  }
}

// The interior of a 5 x 5 plane is one region of 9 pixels; its colour sum is exact when it fits
// 64 bits, whatever the order of the partial sums, and held at the range's end when it does not.
TEST(MattingAccumulators, RegionColourSumOf64BitPixelsIsExactOrHeld) {
  struct Case {
    const char* name;
    int64_t even, odd;  // pixel values on alternating interior pixels
    int64_t sum;
  } cases[] = {
      {"small", 7, 5, 5 * 7 + 4 * 5},
      {"past the top", INT64_MAX - 1, INT64_MAX - 1, INT64_MAX},
      {"past the bottom", INT64_MIN + 1, INT64_MIN + 1, INT64_MIN},
      {"partial sums past the top, total inside", INT64_MAX, -INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanePtr in(nullptr, 5, 5, 64, 1), labels(nullptr, 5, 5, 32, 1);
    ASSERT_TRUE(in && labels);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) reinterpret_cast<int64_t*>(in->rows[y])[x] = (x + y) % 2 ? c.odd : c.even;
    VmskdRegion* regions = nullptr;
    int64_t* colours = nullptr;
    ASSERT_EQ(qfvideomskd_Connectivity_labeling(nullptr, in.get(), 0, labels.get(), &regions, &colours), 1);
    EXPECT_EQ(regions[0].area, 9);
    EXPECT_EQ(colours[0], c.sum);
    MMemFree(nullptr, regions);
    MMemFree(nullptr, colours);
  }
}

}  // namespace
