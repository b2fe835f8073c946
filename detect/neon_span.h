// Advanced SIMD byte picking for the detector's twins: up to sixteen lanes each take one byte of
// a span [0, last] of a row (last < 64), held in R registers of sixteen bytes. The last register
// is loaded so that it ends at byte last, so nothing past the span is read; it starts before the
// span when last < 15, which the caller must allow.
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>

#include <cstdint>

namespace nce::detect {

// The registers of the span at q, R = last / 16 + 1.
template <int R>
inline uint8x16x4_t LoadSpan(const uint8_t* q, int32_t last) {
  uint8x16x4_t t;
  for (int r = 0; r + 1 < R; ++r) t.val[r] = vld1q_u8(q + 16 * r);
  t.val[R - 1] = vld1q_u8(q + last - 15);
  for (int r = R; r < 4; ++r) t.val[r] = vdupq_n_u8(0);
  return t;
}

// Lane k gets the byte whose index SpanIndex gave it; index 255 gives 0.
template <int R>
inline uint8x16_t PickSpan(const uint8x16x4_t& t, uint8x16_t idx) {
  if constexpr (R == 1) {
    return vqtbl1q_u8(t.val[0], idx);
  } else if constexpr (R == 2) {
    return vqtbl2q_u8(uint8x16x2_t{{t.val[0], t.val[1]}}, idx);
  } else if constexpr (R == 3) {
    return vqtbl3q_u8(uint8x16x3_t{{t.val[0], t.val[1], t.val[2]}}, idx);
  } else {
    return vqtbl4q_u8(t, idx);
  }
}

// The register byte that holds byte d of the span (0 <= d <= last).
inline uint8_t SpanIndex(int32_t d, int32_t last) {
  const int32_t split = 16 * (last / 16);  // the bytes before the last register
  return static_cast<uint8_t>(d < split ? d : d - (last - 15) + split);
}

}  // namespace nce::detect

#endif
