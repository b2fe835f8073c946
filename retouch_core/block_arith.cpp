// Saturating element-wise arithmetic between U8 Gaussian and I8 detail blocks, Q8 scaling.
#include "retouch_core/dm31_internal.h"

namespace {

using dm31::clamp_lanes;
using dm31::gather;
using dm31::kLanes;
using dm31::spread;

// a - b + 256 per lane is 1..511; clamped to 128..383 its low byte is the saturated I8 result.
inline uint32_t sub_word(uint32_t a, uint32_t b) {
  // Adding 256 to each lane before taking b away keeps every lane positive, so no borrow runs into
  // its neighbour. With a = 10 and b = 200 the lane holds 66, which the clamp lifts to 128, the
  // byte pattern of -128.
  const uint64_t t = spread(a) + 256 * kLanes - spread(b);
  // The upper bound 383 is 256 + 127, so its low byte is 127: a = 255 and b = 0 give 511, then
  // 383, then 127.
  return gather(clamp_lanes(t, 128, 383));
}
// a + (b ^ 0x80) = a + b + 128 per lane is 0..382; clamped to 128..383 less 128 is the U8 sum.
inline uint32_t add_word(uint32_t a, uint32_t b) {
  // Flipping the top bit turns a signed byte into b + 128, which is never negative, so the lanes
  // can be added as unsigned. For b = -5 the byte 0xFB becomes 0x7B, or 123; with a = 3 the lane
  // is 126.
  const uint64_t t = spread(a) + spread(b ^ 0x80808080u);
  // Clamping comes before the bias is removed, because a lane below 128 would borrow from the next
  // one. The lane 126 becomes 128 and then 0; a = 250 with b = 20 gives 398, then 383, then 255.
  return gather(clamp_lanes(t, 128, 383) - 128 * kLanes);
}

// Scalar twin of sub_word. Both must saturate alike, since one row mixes the two.
inline int8_t sub1(uint8_t a, uint8_t b) { return static_cast<int8_t>(dm31::clamp_i8(int{a} - int{b})); }
inline uint8_t add1(uint8_t a, int8_t b) { return static_cast<uint8_t>(dm31::clamp_u8(int{a} + int{b})); }
// The 128 is half of the Q8 unit, so halves round upwards: 3 x 128 gives 2, while -3 x 128 gives
// -1.
inline int8_t mul_i8(int8_t s, int64_t f) { return static_cast<int8_t>(dm31::clamp_i8((s * f + 128) >> 8)); }

}  // namespace

extern "C" {

void DM31ImgSubtract_U8_U8_I8_ARM(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, int8_t* d, int32_t dp,
                                  int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    // The row offset is formed in 64 bits because row times pitch can pass the 32-bit range.
    const uint8_t* ar = a + int64_t{r} * ap;
    const uint8_t* br = b + int64_t{r} * bp;
    int8_t* dr = d + int64_t{r} * dp;
    int32_t x = 0;
    // Single elements are done until a is 4-byte aligned; b and d may still be unaligned when the
    // word loop starts.
    for (; x < w && !dm31::aligned4(ar + x); ++x) dr[x] = sub1(ar[x], br[x]);
    for (; x + 4 <= w; x += 4) dm31::store32(dr + x, sub_word(dm31::load32(ar + x), dm31::load32(br + x)));
    // Up to three elements remain: with w = 10 and an aligned row the words cover 0 to 7 and this
    // loop does 8 and 9.
    for (; x < w; ++x) dr[x] = sub1(ar[x], br[x]);
  }
}

void DM31ImgAdd_U8_I8_U8_ARM(const uint8_t* a, int32_t ap, const int8_t* b, int32_t bp, uint8_t* d, int32_t dp,
                             int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* ar = a + int64_t{r} * ap;
    const int8_t* br = b + int64_t{r} * bp;
    uint8_t* dr = d + int64_t{r} * dp;
    int32_t x = 0;
    for (; x < w && !dm31::aligned4(ar + x); ++x) dr[x] = add1(ar[x], br[x]);
    for (; x + 4 <= w; x += 4) dm31::store32(dr + x, add_word(dm31::load32(ar + x), dm31::load32(br + x)));
    for (; x < w; ++x) dr[x] = add1(ar[x], br[x]);
  }
}

void DM31ImgMultiConst_I8_ARM(const int8_t* s, int32_t sp, int8_t* d, int32_t dp, int32_t w, int32_t h,
                              int32_t factor) {
  for (int32_t r = 0; r < h; ++r) {
    const int8_t* sr = s + int64_t{r} * sp;
    int8_t* dr = d + int64_t{r} * dp;
    int32_t x = 0;
    for (; x + 4 <= w; x += 4) {
      const uint32_t v = dm31::load32(sr + x);
      uint32_t o = 0;
      for (int k = 0; k < 4; ++k) {
        const int8_t e = static_cast<int8_t>(v >> (8 * k));
        // The cast to uint8_t stops sign extension; without it a result of -1 would set all the
        // higher bytes of o.
        o |= uint32_t(static_cast<uint8_t>(mul_i8(e, factor))) << (8 * k);
      }
      dm31::store32(dr + x, o);
    }
    for (; x < w; ++x) dr[x] = mul_i8(sr[x], factor);
  }
}

int32_t DM31ImgSubtract(const void* a, int32_t ap, uint32_t at, const void* b, int32_t bp, uint32_t bt, void* d,
                        int32_t dp, uint32_t dt, int32_t w, int32_t h) {
  // Both sources must match in the full type value, whereas the masked tests ignore the low four
  // bits.
  if (at != bt || (at & 0xFF0) != DM31_TYPE_U8 || (dt & 0xFF0) != DM31_TYPE_I8) return DM31_ERR_TYPE;
  if (!a || !b || !d) return DM31_ERR_ARG;
  DM31ImgSubtract_U8_U8_I8_ARM(static_cast<const uint8_t*>(a), ap, static_cast<const uint8_t*>(b), bp,
                               static_cast<int8_t*>(d), dp, w, h);
  return 0;
}

int32_t DM31ImgAdd(const void* a, int32_t ap, uint32_t at, const void* b, int32_t bp, uint32_t bt, void* d,
                   int32_t dp, uint32_t dt, int32_t w, int32_t h) {
  // Here the destination must have the type of a, and b is the signed detail.
  if (at != dt || (at & 0xFF0) != DM31_TYPE_U8 || (bt & 0xFF0) != DM31_TYPE_I8) return DM31_ERR_TYPE;
  if (!a || !b || !d) return DM31_ERR_ARG;
  DM31ImgAdd_U8_I8_U8_ARM(static_cast<const uint8_t*>(a), ap, static_cast<const int8_t*>(b), bp,
                          static_cast<uint8_t*>(d), dp, w, h);
  return 0;
}

int32_t DM31ImgMulti(const void* s, int32_t sp, uint32_t st, void* d, int32_t dp, uint32_t dt, int32_t w, int32_t h,
                     int64_t factor) {
  if (st != dt) return DM31_ERR_TYPE;
  if (factor == 256) return 0;  // unchanged; a separate destination is left as it is
  if (st != DM31_TYPE_U8 && st != DM31_TYPE_I8) return DM31_ERR_TYPE;
  if (!s || !d) return DM31_ERR_ARG;
  // |factor| >= 2^16 already saturates every non-zero element (0 stays 0), so the clamp keeps
  // each result and s x factor inside 64 bits
  factor = std::clamp<int64_t>(factor, -65536, 65536);
  if (st == DM31_TYPE_I8) {
    DM31ImgMultiConst_I8_ARM(static_cast<const int8_t*>(s), sp, static_cast<int8_t*>(d), dp, w, h,
                             static_cast<int32_t>(factor));
    return 0;
  }
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) {
      if (st == DM31_TYPE_U8) {
        const uint8_t v = static_cast<const uint8_t*>(s)[int64_t{r} * sp + x];
        // A product above the range saturates: 200 x 384 gives 300 after the shift, stored as 255.
        // A negative factor gives 0.
        static_cast<uint8_t*>(d)[int64_t{r} * dp + x] = static_cast<uint8_t>(dm31::clamp_u8((v * factor + 128) >> 8));
      } else {
        const int8_t v = static_cast<const int8_t*>(s)[int64_t{r} * sp + x];
        static_cast<int8_t*>(d)[int64_t{r} * dp + x] = mul_i8(v, factor);
      }
    }
  }
  return 0;
}

int32_t DM31ImgTune(const void* s, int32_t sp, uint32_t st, void* d, int32_t dp, uint32_t dt, int32_t w, int32_t h,
                    int64_t offset, int64_t gain) {
  if (!s || !d) return DM31_ERR_ARG;
  if (offset == 0 && gain == 256 && st == dt) {
    if (s != d && w > 0 && h > 0) {
      const int64_t e = dm31::elem_bytes(st);
      DM31JImgMemCpy(static_cast<uint8_t*>(d), int64_t{dp} * e, static_cast<const uint8_t*>(s), int64_t{sp} * e,
                     int64_t{w} * e, static_cast<uint64_t>(h));
    }
    return 0;
  }
  const bool u8 = st == DM31_TYPE_U8 && dt == DM31_TYPE_U8, i8 = st == DM31_TYPE_I8 && dt == DM31_TYPE_I8;
  // An unsupported type pair reports success and leaves the destination unwritten.
  if (!u8 && !i8) return 0;
  // (s + offset) x gain in 128 bits: any two 64-bit factors fit
  const auto tune = [offset, gain](int v, int lo, int hi) {
    // No rounding term is added, unlike in mul_i8, so the shift rounds down: 3 with gain 128 gives
    // 1.
    const __int128 t = ((__int128{v} + offset) * gain) >> 8;
    // The limits are applied before narrowing to int, which could otherwise drop high bits.
    return static_cast<int>(t < lo ? lo : (t > hi ? hi : t));
  };
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = 0; x < w; ++x) {
      if (u8) {
        const uint8_t v = static_cast<const uint8_t*>(s)[int64_t{r} * sp + x];
        static_cast<uint8_t*>(d)[int64_t{r} * dp + x] = static_cast<uint8_t>(tune(v, 0, 255));
      } else {
        const int8_t v = static_cast<const int8_t*>(s)[int64_t{r} * sp + x];
        static_cast<int8_t*>(d)[int64_t{r} * dp + x] = static_cast<int8_t>(tune(v, -128, 127));
      }
    }
  }
  return 0;
}

}  // extern "C"
