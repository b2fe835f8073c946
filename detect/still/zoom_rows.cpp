// Rows of the detector's bilinear zoom: the portable row and its AVX-512 and Advanced SIMD twins.
#include "detect/still/zoom_rows.h"

#include "detect/cpu_features.h"

#if defined(NCE_ZOOM_ROWS_AVX512)
#include <immintrin.h>
#elif defined(NCE_ZOOM_ROWS_NEON)
#include "detect/neon_span.h"
#endif

namespace nce::qfd {

namespace {

inline int32_t Bilinear(int32_t a, int32_t b, int32_t c, int32_t d, int32_t fx, int32_t fy) {
  const int32_t top = (a * 65536 + (b - a) * fx) >> 16;
  const int32_t bottom = (c * 65536 + (d - c) * fx) >> 16;
  return (top * 65536 + (bottom - top) * fy) >> 16;
}

}  // namespace

void ZoomRow_C(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right, const int32_t* fx,
               int32_t fy, int32_t n, int32_t, uint8_t* out) {
  for (int32_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(Bilinear(r0[left[i]], r0[right[i]], r1[left[i]], r1[right[i]], fx[i], fy));
}

#if defined(NCE_ZOOM_ROWS_AVX512)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand for an uninitialised one.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Byte index[k] of the 64 bytes in `row`, or of the 128 in `row` and `next`, one per lane (the
// index sits in the lane's low byte).
constexpr __mmask64 kLowBytes = 0x1111111111111111ull;
inline __m512i Bytes(__m512i row, __m512i index) { return _mm512_maskz_permutexvar_epi8(kLowBytes, index, row); }
inline __m512i Bytes(__m512i row, __m512i next, __m512i index) {
  return _mm512_maskz_permutex2var_epi8(kLowBytes, row, index, next);
}

inline __m512i Lerp(__m512i a, __m512i b, __m512i f) {
  return _mm512_srai_epi32(_mm512_add_epi32(_mm512_slli_epi32(a, 16), _mm512_mullo_epi32(_mm512_sub_epi32(b, a), f)),
                           16);
}

// The readable bytes of a row from `from` on, at most 64 (a masked load reads nothing beyond).
inline __m512i Window64(const uint8_t* row, int32_t from, int32_t readable) {
  const int32_t k = readable - from;
  const __mmask64 m = k >= 64 ? ~0ull : (k > 0 ? (1ull << k) - 1 : 0);
  return _mm512_maskz_loadu_epi8(m, row + from);
}

// Sixteen outputs from taps within 64 (Wide: 128) bytes of the rows from base on.
template <bool Wide>
inline __m128i Sixteen(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right,
                       const int32_t* fx, __m512i vy, int32_t base, int32_t readable) {
  const __m512i b = _mm512_set1_epi32(base);
  const __m512i L = _mm512_sub_epi32(_mm512_loadu_si512(left), b), R = _mm512_sub_epi32(_mm512_loadu_si512(right), b);
  const __m512i f = _mm512_loadu_si512(fx);
  const __m512i a0 = Window64(r0, base, readable), a1 = Window64(r1, base, readable);
  __m512i top, bottom;
  if (Wide) {
    const __m512i b0 = Window64(r0, base + 64, readable), b1 = Window64(r1, base + 64, readable);
    top = Lerp(Bytes(a0, b0, L), Bytes(a0, b0, R), f);
    bottom = Lerp(Bytes(a1, b1, L), Bytes(a1, b1, R), f);
  } else {
    top = Lerp(Bytes(a0, L), Bytes(a0, R), f);
    bottom = Lerp(Bytes(a1, L), Bytes(a1, R), f);
  }
  return _mm512_cvtepi32_epi8(Lerp(top, bottom, vy));
}

}  // namespace

void ZoomRow_Avx512(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right,
                    const int32_t* fx, int32_t fy, int32_t n, int32_t readable, uint8_t* out) {
  const __m512i vy = _mm512_set1_epi32(fy);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Sixteen outputs whose taps lie within 64 or 128 bytes come from one or two loads of each
    // row; wider steps go one pixel at a time.
    const int32_t base = left[i], span = right[i + 15] - base;
    auto* o16 = reinterpret_cast<__m128i*>(out + i);
    if (span < 64)
      _mm_storeu_si128(o16, Sixteen<false>(r0, r1, left + i, right + i, fx + i, vy, base, readable));
    else if (span < 128)
      _mm_storeu_si128(o16, Sixteen<true>(r0, r1, left + i, right + i, fx + i, vy, base, readable));
    else
      ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, 16, readable, out + i);
  }
  ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, n - i, readable, out + i);
}

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

ZoomRowFn ZoomRowKernel() { return nce::detect::CpuHasAvx512Vbmi() ? ZoomRow_Avx512 : ZoomRow_C; }

#elif defined(NCE_ZOOM_ROWS_NEON)

namespace {

using nce::detect::LoadSpan;
using nce::detect::PickSpan;
using nce::detect::SpanIndex;

// (a * 65536 + (b - a) * f) >> 16 in four lanes.
inline int32x4_t Lerp(int32x4_t a, int32x4_t b, int32x4_t f) {
  return vshrq_n_s32(vmlaq_s32(vshlq_n_s32(a, 16), vsubq_s32(b, a), f), 16);
}

inline void Widen(uint8x16_t b, int32x4_t out[4]) {
  const uint16x8_t lo = vmovl_u8(vget_low_u8(b)), hi = vmovl_high_u8(b);
  out[0] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(lo)));
  out[1] = vreinterpretq_s32_u32(vmovl_high_u16(lo));
  out[2] = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(hi)));
  out[3] = vreinterpretq_s32_u32(vmovl_high_u16(hi));
}

// Sixteen outputs whose taps lie in the span [base, base + last] of both rows.
template <int R>
inline uint8x16_t Sixteen(const uint8_t* r0, const uint8_t* r1, uint8x16_t L, uint8x16_t Rt, const int32_t* fx,
                          int32x4_t vy, int32_t base, int32_t last) {
  const uint8x16x4_t t0 = LoadSpan<R>(r0 + base, last), t1 = LoadSpan<R>(r1 + base, last);
  int32x4_t a0[4], b0[4], a1[4], b1[4];
  Widen(PickSpan<R>(t0, L), a0);
  Widen(PickSpan<R>(t0, Rt), b0);
  Widen(PickSpan<R>(t1, L), a1);
  Widen(PickSpan<R>(t1, Rt), b1);
  int32x4_t v[4];
  for (int j = 0; j < 4; ++j) {
    const int32x4_t f = vld1q_s32(fx + 4 * j);
    v[j] = Lerp(Lerp(a0[j], b0[j], f), Lerp(a1[j], b1[j], f), vy);
  }
  // Between its taps a sample stays within 0..255.
  const uint16x8_t lo = vmovn_high_u32(vmovn_u32(vreinterpretq_u32_s32(v[0])), vreinterpretq_u32_s32(v[1]));
  const uint16x8_t hi = vmovn_high_u32(vmovn_u32(vreinterpretq_u32_s32(v[2])), vreinterpretq_u32_s32(v[3]));
  return vmovn_high_u16(vmovn_u16(lo), hi);
}

}  // namespace

void ZoomRow_Neon(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right, const int32_t* fx,
                  int32_t fy, int32_t n, int32_t readable, uint8_t* out) {
  const int32x4_t vy = vdupq_n_s32(fy);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Sixteen outputs whose taps lie within 64 bytes come from table lookups of the span's
    // registers; wider steps, and spans under 16 bytes at a row's start (their register would
    // begin before the row), go one pixel at a time.
    const int32_t base = left[i], last = right[i + 15] - base;
    if (last >= 64 || base + last - 15 < 0) {
      ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, 16, readable, out + i);
      continue;
    }
    alignas(16) uint8_t l[16], r[16];
    for (int32_t j = 0; j < 16; ++j) {
      l[j] = SpanIndex(left[i + j] - base, last);
      r[j] = SpanIndex(right[i + j] - base, last);
    }
    const uint8x16_t L = vld1q_u8(l), Rt = vld1q_u8(r);
    uint8x16_t o;
    switch (last / 16) {
      case 0: o = Sixteen<1>(r0, r1, L, Rt, fx + i, vy, base, last); break;
      case 1: o = Sixteen<2>(r0, r1, L, Rt, fx + i, vy, base, last); break;
      case 2: o = Sixteen<3>(r0, r1, L, Rt, fx + i, vy, base, last); break;
      default: o = Sixteen<4>(r0, r1, L, Rt, fx + i, vy, base, last); break;
    }
    vst1q_u8(out + i, o);
  }
  ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, n - i, readable, out + i);
}

ZoomRowFn ZoomRowKernel() { return ZoomRow_Neon; }

#else

ZoomRowFn ZoomRowKernel() { return ZoomRow_C; }

#endif

}  // namespace nce::qfd
