// Interpolation of fine samples from four coarse neighbours p (x, y), q (x+1, y), r (x, y+1),
// s (x+1, y+1), shared by analysis, synthesis and the plain 4x upsample.
#pragma once

#include <cstdint>

namespace nce::qeg {

// Row-major 4 x 4 block, dx across.
inline void Predict4x4(uint32_t p, uint32_t q, uint32_t r, uint32_t s, uint8_t* o) {
  const uint32_t ht = (p + q) >> 1, vl = (p + r) >> 1, hb = (r + s) >> 1, vr = (q + s) >> 1;
  const uint32_t a = (p + q + r + s) >> 2;
  o[0] = static_cast<uint8_t>(p);
  o[1] = static_cast<uint8_t>((ht + p) >> 1);
  o[2] = static_cast<uint8_t>(ht);
  o[3] = static_cast<uint8_t>((ht + q) >> 1);
  o[4] = static_cast<uint8_t>((vl + p) >> 1);
  o[5] = static_cast<uint8_t>((a + vl + ht + p) >> 2);
  o[6] = static_cast<uint8_t>((a + ht) >> 1);
  o[7] = static_cast<uint8_t>((a + vr + ht + q) >> 2);
  o[8] = static_cast<uint8_t>(vl);
  o[9] = static_cast<uint8_t>((a + vl) >> 1);
  o[10] = static_cast<uint8_t>(a);
  o[11] = static_cast<uint8_t>((a + vr) >> 1);
  o[12] = static_cast<uint8_t>((vl + r) >> 1);
  o[13] = static_cast<uint8_t>((hb + r + a + vl) >> 2);
  o[14] = static_cast<uint8_t>((a + hb) >> 1);
  o[15] = static_cast<uint8_t>((hb + s + a + vr) >> 2);
}

// Row-major 2 x 2 block.
inline void Predict2x2(uint32_t p, uint32_t q, uint32_t r, uint32_t s, uint8_t* o) {
  o[0] = static_cast<uint8_t>(p);
  o[1] = static_cast<uint8_t>((p + q) >> 1);
  o[2] = static_cast<uint8_t>((p + r) >> 1);
  o[3] = static_cast<uint8_t>((p + q + r + s) >> 2);
}

// Detail and synthesis rules on one sample.
inline uint8_t DetailOf(uint8_t fine, uint8_t pred) {
  int32_t d = static_cast<int32_t>(fine) - pred;
  d = d < -128 ? -128 : (d > 127 ? 127 : d);
  return static_cast<uint8_t>(static_cast<int8_t>(d));
}
inline uint8_t Rebuild(uint8_t detail, uint8_t pred) {
  int32_t v = static_cast<int32_t>(pred) + static_cast<int8_t>(detail);
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace nce::qeg
