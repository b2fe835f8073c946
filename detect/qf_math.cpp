// Integer square roots and the inverse deviation of a window.
#include "detect/qf_math.h"

uint32_t qfISqrt32(int32_t x) {
  if (x < 0) return 0xFFFFFFFFu;
  // Below 2^8 the table entry >> 4; in [2^(2k + 6), 2^(2k + 8)) the entry at x >> 2k, scaled by
  // 2^(k - 4); from 2^30 on (k = 12) the entry at x >> 24 << 8. The class follows from the bit
  // length, without a branch per class.
  const int32_t len = 32 - __builtin_clz(static_cast<uint32_t>(x) | 1u);
  const int32_t k = len > 8 ? (len - 7) >> 1 : 0;
  const uint32_t t = static_cast<uint32_t>(qfSquareRootTable[x >> (2 * k)]);
  return (t << 8) >> (12 - k);
}

uint32_t qfISqrt64(uint64_t x) {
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

uint32_t qfInverseDeviation(int64_t v) {
  if (v < 1) return 0;
  const uint32_t r = v > 0x7FFFFFFF ? qfISqrt64(static_cast<uint64_t>(v)) : qfISqrt32(static_cast<int32_t>(v));
  return r == 0 ? 0u : (1u << 28) / r;
}
