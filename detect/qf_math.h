// Integer square roots and the lookup-table weak classifier arithmetic shared by every cascade
// of the detector and the tracker (and by the trainer, which must quantise exactly as they do).
#pragma once

#include <cstdint>

// Entry i = floor(sqrt(256 * i)) for i < 256, then 36 zeros (generated: qf_math_tables.cpp).
extern const int32_t qfSquareRootTable[292];
// Entry v = v * v (generated: qf_math_tables.cpp).
extern const int32_t fpqf_qf8x32fSqrTab[256];

// Table root with about 8 significant bits; 0xFFFFFFFF for x < 0. Below 2^8 the table entry >>
// 4; in [2^(2k + 6), 2^(2k + 8)) the entry at x >> 2k, scaled by 2^(k - 4); from 2^30 on (k = 12)
// the entry at x >> 24 << 8. The class follows from the bit length, without a branch per class.
// Inline: every window's inverse deviation takes one.
inline uint32_t qfISqrt32(int32_t x) {
  if (x < 0) return 0xFFFFFFFFu;
  const int32_t len = 32 - __builtin_clz(static_cast<uint32_t>(x) | 1u);
  const int32_t k = len > 8 ? (len - 7) >> 1 : 0;
  const uint32_t t = static_cast<uint32_t>(qfSquareRootTable[x >> (2 * k)]);
  return (t << 8) >> (12 - k);
}
// Exact floor(sqrt(x)), digit by digit (32-bit root). Inline so that the feature-point
// detector's own exact roots use it without linking the vision core.
inline uint32_t qfISqrt64(uint64_t x) {
  uint64_t rem = 0, root = 0;
  for (int i = 0; i < 32; ++i) {
    rem = (rem << 2) | (x >> 62);
    x <<= 2;
    root <<= 1;
    const uint64_t trial = (root << 1) | 1u;
    if (rem >= trial) {
      rem -= trial;
      root |= 1u;
    }
  }
  return static_cast<uint32_t>(root);
}

namespace qf_detail {
// 2^28 / root for every root the table root gives below 2^31, by its class k (0..12) and table
// index (the root is the entry floor(sqrt(256 i)) at index i, scaled as qfISqrt32 scales it).
struct InverseRoots {
  uint32_t v[13][256];
};
constexpr InverseRoots MakeInverseRoots() {
  InverseRoots t{};
  uint32_t root = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    while ((root + 1) * (root + 1) <= 256 * i) ++root;
    for (int k = 0; k <= 12; ++k) {
      const uint32_t r = (root << 8) >> (12 - k);
      t.v[k][i] = r == 0 ? 0u : (1u << 28) / r;
    }
  }
  return t;
}
inline constexpr InverseRoots kInverseRoots = MakeInverseRoots();
}  // namespace qf_detail

// Inverse deviation of a window from v = area * sum(p^2) - sum(p)^2: 0 for v < 1, else
// 2^28 / root (0 when the root is 0), the root taken with qfISqrt32 below 2^31, qfISqrt64 above.
// Below 2^31 the quotient is looked up by the root's class and table index, with no division.
inline uint32_t qfInverseDeviation(int64_t v) {
  if (v < 1) return 0;
  if (v > 0x7FFFFFFF) {
    const uint32_t r = qfISqrt64(static_cast<uint64_t>(v));
    return r == 0 ? 0u : (1u << 28) / r;
  }
  const auto x = static_cast<uint32_t>(v);
  const int32_t len = 32 - __builtin_clz(x);
  const int32_t k = len > 8 ? (len - 7) >> 1 : 0;
  return qf_detail::kInverseRoots.v[k][x >> (2 * k)];
}

enum : int32_t { QF_LUT_BINS = 48 };

// bin = (((offset + value * inverse) >> 14) * scale + 2^20) >> 21, clamped to 0..47.
// Evaluated with 64-bit intermediates so that values far outside the trained range still land
// in bin 0 or 47 (a 32-bit product would wrap); identical to 32-bit arithmetic where that fits.
inline int32_t qfLutBin(int32_t offset, int32_t value, uint32_t inverse, int32_t scale) {
  const int64_t z = static_cast<int64_t>(offset) + static_cast<int64_t>(value) * static_cast<int64_t>(inverse);
  int64_t zq = z >> 14;
  // Keeps the product below 2^63 for every i32 value and scale; the clamp result is unchanged.
  zq = zq > (int64_t{1} << 31) ? (int64_t{1} << 31) : (zq < -(int64_t{1} << 31) ? -(int64_t{1} << 31) : zq);
  const int64_t b = (zq * static_cast<int64_t>(scale) + (int64_t{1} << 20)) >> 21;
  return b < 0 ? 0 : (b > QF_LUT_BINS - 1 ? QF_LUT_BINS - 1 : static_cast<int32_t>(b));
}
