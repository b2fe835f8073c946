// Row kernels of the coarsest level: the strength map from mask, noise table and soften
// multiplier, and the whitening under the mask.
#include <algorithm>

#include "skin/softener/softener_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace nce::qeg {

void StrengthRow_U8_C(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul) {
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t v = (mask[x] * uint32_t{g_pDefNoiseTable[luma[x]]} * softenMul) >> 16;
    out[x] = static_cast<uint8_t>(v == 0 ? 1 : (v >= 256 ? 255 : v));
  }
}

void WhitenRow_U8_C(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul) {
  for (int32_t x = 0; x < n; ++x) {
    const uint32_t t = (mask[x < maskWidth ? x : maskWidth - 1] * whiteMul) >> 8;
    const uint32_t p = row[x];
    const uint32_t u = (t * p) >> 8;
    // (256 - u): with u = 0 the sample is kept; 255 - u would take one level off every
    // sample, skin or not.
    row[x] = static_cast<uint8_t>(((u << 8) + (256 - u) * p) >> 8);
  }
}

#if defined(__SSE2__)

namespace {

// The noise table as arithmetic: min(64, max(i/16 + 1, i/4 - 11, i/2 - 31, i - 79)), exact
// for every i (the pieces meet where the table changes slope).
inline __m128i Noise16(__m128i i) {
  const __m128i a = _mm_add_epi16(_mm_srli_epi16(i, 4), _mm_set1_epi16(1));
  const __m128i b = _mm_sub_epi16(_mm_srli_epi16(i, 2), _mm_set1_epi16(11));
  const __m128i c = _mm_sub_epi16(_mm_srli_epi16(i, 1), _mm_set1_epi16(31));
  const __m128i d = _mm_sub_epi16(i, _mm_set1_epi16(79));
  return _mm_min_epi16(_mm_set1_epi16(64), _mm_max_epi16(_mm_max_epi16(a, b), _mm_max_epi16(c, d)));
}

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

void StrengthRow_U8_Arm(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul) {
  // m x noise < 2^14 and softenMul <= 1024, so (m x noise x softenMul) >> 16 is the high half
  // of a 16-bit product and never reaches 256.
  const __m128i zero = _mm_setzero_si128(), mul = _mm_set1_epi16(static_cast<int16_t>(softenMul));
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m128i m = _mm_unpacklo_epi8(Load8(mask + x), zero);
    const __m128i noise = Noise16(_mm_unpacklo_epi8(Load8(luma + x), zero));
    const __m128i v = _mm_mulhi_epu16(_mm_mullo_epi16(m, noise), mul);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                     _mm_max_epu8(_mm_packus_epi16(v, zero), _mm_set1_epi8(1)));
  }
  if (x < n) StrengthRow_U8_C(mask + x, luma + x, out + x, n - x, softenMul);
}

void WhitenRow_U8_Arm(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul) {
  // t <= 149, so t x p, u x (256 - p) and m x whiteMul all fit 16 bits; and
  // ((u << 8) + (256 - u) p) >> 8 = p + ((u (256 - p)) >> 8).
  const __m128i zero = _mm_setzero_si128(), mul = _mm_set1_epi16(static_cast<int16_t>(whiteMul));
  const int32_t vec = std::min(n, maskWidth);
  int32_t x = 0;
  for (; x + 8 <= vec; x += 8) {
    const __m128i t = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(Load8(mask + x), zero), mul), 8);
    const __m128i p = _mm_unpacklo_epi8(Load8(row + x), zero);
    const __m128i u = _mm_srli_epi16(_mm_mullo_epi16(t, p), 8);
    const __m128i add = _mm_srli_epi16(_mm_mullo_epi16(u, _mm_sub_epi16(_mm_set1_epi16(256), p)), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row + x), _mm_packus_epi16(_mm_add_epi16(p, add), zero));
  }
  // x <= maskWidth: the rest reads the mask from x on, its last column at most one before.
  if (x < n) WhitenRow_U8_C(row + x, mask + x, n - x, maskWidth - x, whiteMul);
}

#elif defined(__aarch64__)

namespace {

// The noise table as arithmetic: min(64, max(i/16 + 1, i/4 - 11, i/2 - 31, i - 79)), exact
// for every i (the pieces meet where the table changes slope).
inline uint16x8_t Noise8(uint16x8_t i) {
  const int16x8_t s = vreinterpretq_s16_u16(i);
  const int16x8_t a = vaddq_s16(vshrq_n_s16(s, 4), vdupq_n_s16(1));
  const int16x8_t b = vsubq_s16(vshrq_n_s16(s, 2), vdupq_n_s16(11));
  const int16x8_t c = vsubq_s16(vshrq_n_s16(s, 1), vdupq_n_s16(31));
  const int16x8_t d = vsubq_s16(s, vdupq_n_s16(79));
  return vreinterpretq_u16_s16(vminq_s16(vdupq_n_s16(64), vmaxq_s16(vmaxq_s16(a, b), vmaxq_s16(c, d))));
}

}  // namespace

void StrengthRow_U8_Arm(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul) {
  // m x noise < 2^14 and softenMul <= 1024, so (m x noise x softenMul) >> 16 never reaches 256.
  const uint16_t mul = static_cast<uint16_t>(softenMul);
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const uint16x8_t mn = vmulq_u16(vmovl_u8(vld1_u8(mask + x)), Noise8(vmovl_u8(vld1_u8(luma + x))));
    const uint16x8_t v = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(mn), mul), 16),
                                      vshrn_n_u32(vmull_high_n_u16(mn, mul), 16));
    vst1_u8(out + x, vmax_u8(vqmovn_u16(v), vdup_n_u8(1)));
  }
  if (x < n) StrengthRow_U8_C(mask + x, luma + x, out + x, n - x, softenMul);
}

void WhitenRow_U8_Arm(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul) {
  // t <= 149, so t x p, u x (256 - p) and m x whiteMul all fit 16 bits; and
  // ((u << 8) + (256 - u) p) >> 8 = p + ((u (256 - p)) >> 8).
  const uint16_t mul = static_cast<uint16_t>(whiteMul);
  const int32_t vec = std::min(n, maskWidth);
  int32_t x = 0;
  for (; x + 8 <= vec; x += 8) {
    const uint16x8_t t = vshrq_n_u16(vmulq_n_u16(vmovl_u8(vld1_u8(mask + x)), mul), 8);
    const uint16x8_t p = vmovl_u8(vld1_u8(row + x));
    const uint16x8_t u = vshrq_n_u16(vmulq_u16(t, p), 8);
    const uint16x8_t add = vshrq_n_u16(vmulq_u16(u, vsubq_u16(vdupq_n_u16(256), p)), 8);
    vst1_u8(row + x, vqmovn_u16(vaddq_u16(p, add)));
  }
  // x <= maskWidth: the rest reads the mask from x on, its last column at most one before.
  if (x < n) WhitenRow_U8_C(row + x, mask + x, n - x, maskWidth - x, whiteMul);
}

#else

void StrengthRow_U8_Arm(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul) {
  StrengthRow_U8_C(mask, luma, out, n, softenMul);
}
void WhitenRow_U8_Arm(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul) {
  WhitenRow_U8_C(row, mask, n, maskWidth, whiteMul);
}

#endif

}  // namespace nce::qeg
