// The exact integer square root; the table root and the inverse deviation are inline in the header.
#include "detect/qf_math.h"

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

