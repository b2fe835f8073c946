// Rows of the detector's zoom: the twin against the portable row on random rows, for steps that
// shrink and stretch, strides of interleaved planes, odd widths and offsets, with the source rows
// ending at a guard page so that a read past the last tap faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "detect/still/zoom_rows.h"
#include "common/page_buffer.h"

namespace {

using nce::qfd::ZoomRow_C;
using nce::qfd::ZoomRowKernel;

TEST(ZoomRows, TwinMatchesThePortableRowAndReadsOnlyTheTaps) {
  if (ZoomRowKernel() == ZoomRow_C) GTEST_SKIP() << "no vector twin on this machine";
  std::mt19937 rng(29);
  // 16.16 steps from a slight stretch to a shrink wider than a vector's reach. At 271586 over
  // 132 pixels, outputs 16 to 31 take taps 64 bytes apart that end on the row's last byte: the
  // second 64 bytes hold that byte alone.
  const int32_t steps[] = {60000, 65536, 69905, 78643, 131072, 250000, 271586, 300000, 1454025};
  for (const int32_t s : steps)
    for (const int stride : {1, 2, 3})
      for (const int sw : {2, 3, 17, 64, 65, 132, 333, 640}) {
        // Taps as the zoom makes them: left = i0 * stride, right = i1 * stride, clamped at the ends.
        const int n = static_cast<int>(std::min<int64_t>(1023, (static_cast<int64_t>(sw) << 16) / s + 3));
        std::vector<int32_t> left(n), right(n), fx(n);
        const int32_t o = (s >> 1) - 32768;
        for (int i = 0; i < n; ++i) {
          const int64_t p = o + static_cast<int64_t>(i) * s, ip = p >> 16;
          int32_t i0 = static_cast<int32_t>(ip), i1 = i0 + 1, f = static_cast<int32_t>(p & 0xFFFF);
          if (ip < 0) i0 = 0, i1 = 1, f = 0;
          if (ip >= sw - 1) i0 = sw - 2, i1 = sw - 1, f = 65536;
          left[i] = i0 * stride;
          right[i] = i1 * stride;
          fx[i] = f;
        }
        const int32_t readable = (sw - 1) * stride + 1;
        PageEndBuffer a(readable), b(readable);
        for (int k = 0; k < readable; ++k) {
          a.data()[k] = static_cast<uint8_t>(rng());
          b.data()[k] = static_cast<uint8_t>(rng());
        }
        for (const int first : {0, 1, 5}) {
          if (first >= n) continue;
          const int m = n - first;
          const int32_t fy = static_cast<int32_t>(rng() % 65537);
          std::vector<uint8_t> want(m + 1, 0xA5), got(m + 1, 0xA5);
          ZoomRow_C(a.data(), b.data(), &left[first], &right[first], &fx[first], fy, m, readable, want.data());
          ZoomRowKernel()(a.data(), b.data(), &left[first], &right[first], &fx[first], fy, m, readable, got.data());
          ASSERT_EQ(got, want) << "step " << s << " stride " << stride << " width " << sw << " first " << first;
        }
      }
}

}  // namespace
