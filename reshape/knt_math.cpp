// Integer reciprocal, Q15 quotient, square root and length used by every warp loop.
#include <cstdint>

#include "norvale/knt.h"
#include "reshape/knt_tables.h"

using nce::reshape::__knt_rcp_tab;

extern "C" {

int64_t KNT_Inverse(int64_t x) {
  if (x == 0) return 0x7FFFFFFF;
  const uint64_t a = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  // The seed and Newton steps are made for 32-bit magnitudes; beyond that 2^30/a is below 1.
  if (a >> 32) return 0;
  const int n = __builtin_clz(static_cast<uint32_t>(a));
  const int shift = 28 - n;
  const int64_t i = shift >= 0 ? static_cast<int64_t>((a >> shift) & 7) : 0;
  int64_t y = 2 * __knt_rcp_tab[i];
  y = n - 16 >= 1 ? y << (n - 16) : y >> (16 - n);
  const int64_t sa = static_cast<int64_t>(a);
  y = (y * (65536 - ((sa * y) >> 15))) >> 15;
  y = (y * (65536 - ((sa * y) >> 15))) >> 15;
  return x < 0 ? -y : y;
}

int64_t KNT_Divide(int64_t a, int64_t b) {
  // 128-bit product: the weighted sums of the expression warp can pass 2^33 before the division.
  if (b >= -(int64_t{1} << 24) && b < (int64_t{1} << 24))
    return static_cast<int64_t>((static_cast<__int128>(a) * KNT_Inverse(b)) >> 15);
  return static_cast<int64_t>((static_cast<__int128>(a >> 8) * KNT_Inverse(b >> 8)) >> 15);
}

int64_t KNT_SQRT(uint32_t hi, uint32_t lo) {
  if (hi >= (1u << 30)) return 0x7FFFFFFF;
  int64_t rem = hi >> 28;
  int64_t root = 0;
  auto step = [&](int64_t pair) {
    if (4 * root < rem) {
      rem = ((rem - 4 * root - 1) << 2) + pair;
      root = 2 * root + 1;
    } else {
      rem = (rem << 2) | pair;
      root = 2 * root;
    }
  };
  for (int s = 26; s >= 0; s -= 2) step((hi >> s) & 3);
  for (int s = 30; s >= 0; s -= 2) step((lo >> s) & 3);
  return root;
}

int64_t KNT_LENTH(int64_t dx, int64_t dy) {
  // Magnitudes as unsigned values, so that the most negative value has one too.
  const uint64_t ax = dx < 0 ? 0 - static_cast<uint64_t>(dx) : static_cast<uint64_t>(dx);
  const uint64_t ay = dy < 0 ? 0 - static_cast<uint64_t>(dy) : static_cast<uint64_t>(dy);
  const uint64_t v = ax * ax + ay * ay;
  return 2 * KNT_SQRT(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

}  // extern "C"
