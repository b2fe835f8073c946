// Brute-force references of the pyramid rules shared by the pyramid tests.
#pragma once

#include <algorithm>
#include <cstdint>

#include "norvale/dm31.h"

namespace {

inline int refl(int t, int n) {
  if (t < 0) t = -t;
  if (t >= n) t = 2 * n - 2 - t;
  return t;
}

// [1 2 1] x [1 2 1] / 16 around fine (2i, 2j); the edge rule decides the taps outside.
template <class Tap>
inline int reduce_ref(const uint8_t* s, int sp, int sw, int sh, int i, int j, Tap tap) {
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      sum += (dy ? 1 : 2) * (dx ? 1 : 2) * s[tap(2 * j + dy, sh) * sp + tap(2 * i + dx, sw)];
  return (sum + 8) >> 4;
}
inline int expand_round_ref(const uint8_t* K, int kp, int W, int H, int X, int Y) {
  const int i = X >> 1, j = Y >> 1, in = std::min(i + 1, W - 1), jn = std::min(j + 1, H - 1);
  const int a = K[j * kp + i], b = K[j * kp + in], c = K[jn * kp + i], d = K[jn * kp + in];
  if (!(Y & 1)) return (X & 1) ? (a + b + 1) >> 1 : a;
  return (X & 1) ? (a + b + c + d + 2) >> 2 : (a + c + 1) >> 1;
}

// The largest block a pool hands out now (up to cap bytes): equal before and after a set-up and
// its release when the release gave every byte back.
inline int64_t largest_block(MHandle h, int64_t cap) {
  int64_t lo = 0, hi = cap;
  while (lo < hi) {
    const int64_t mid = (lo + hi + 1) / 2;
    void* p = DM31JMemAlloc(h, mid);
    if (p) DM31JMemFree(h, p), lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

}  // namespace
