// Accumulators at the ends of their ranges: window means past the 16-bit reciprocal.
#include <gtest/gtest.h>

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

}  // namespace
