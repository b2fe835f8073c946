// Integer square roots and the inverse deviation of a window.
#include "detect/qf_math.h"

uint32_t qfISqrt32(int32_t x) {
  if (x < 0) return 0xFFFFFFFFu;
  const int32_t* T = qfSquareRootTable;
  if (x < (1 << 8)) return static_cast<uint32_t>(T[x] >> 4);
  if (x < (1 << 10)) return static_cast<uint32_t>(T[x >> 2] >> 3);
  if (x < (1 << 12)) return static_cast<uint32_t>(T[x >> 4] >> 2);
  if (x < (1 << 14)) return static_cast<uint32_t>(T[x >> 6] >> 1);
  if (x < (1 << 16)) return static_cast<uint32_t>(T[x >> 8]);
  if (x < (1 << 18)) return static_cast<uint32_t>(T[x >> 10]) << 1;
  if (x < (1 << 20)) return static_cast<uint32_t>(T[x >> 12]) << 2;
  if (x < (1 << 22)) return static_cast<uint32_t>(T[x >> 14]) << 3;
  if (x < (1 << 24)) return static_cast<uint32_t>(T[x >> 16]) << 4;
  if (x < (1 << 26)) return static_cast<uint32_t>(T[x >> 18]) << 5;
  if (x < (1 << 28)) return static_cast<uint32_t>(T[x >> 20]) << 6;
  if (x < (1 << 30)) return static_cast<uint32_t>(T[x >> 22]) << 7;
  return static_cast<uint32_t>(T[x >> 24]) << 8;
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
