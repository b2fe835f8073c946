// Rows of the detector's bilinear zoom: the portable row and its AVX-512 twin.
#include "detect/still/zoom_rows.h"

#if defined(NCE_ZOOM_ROWS_AVX512)
#include <immintrin.h>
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

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// Byte index[k] of the 64 bytes in `row`, one per lane (the index sits in the lane's low byte).
inline __m512i Bytes(__m512i row, __m512i index) {
  return _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, index, row);
}

inline __m512i Lerp(__m512i a, __m512i b, __m512i f) {
  return _mm512_srai_epi32(_mm512_add_epi32(_mm512_slli_epi32(a, 16), _mm512_mullo_epi32(_mm512_sub_epi32(b, a), f)),
                           16);
}

// The readable bytes of a row from `from` on, at most 64 (a masked load reads nothing beyond).
inline __m512i Window64(const uint8_t* row, int32_t from, int32_t readable) {
  const int32_t k = readable - from;
  const __mmask64 m = k >= 64 ? ~0ull : (1ull << k) - 1;
  return _mm512_maskz_loadu_epi8(m, row + from);
}

}  // namespace

void ZoomRow_Avx512(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right,
                    const int32_t* fx, int32_t fy, int32_t n, int32_t readable, uint8_t* out) {
  const __m512i vy = _mm512_set1_epi32(fy);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Sixteen outputs whose taps lie within 64 bytes come from two loads of each row; wider
    // steps go one pixel at a time.
    const int32_t base = left[i];
    if (right[i + 15] - base >= 64) {
      ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, 16, readable, out + i);
      continue;
    }
    const __m512i b = _mm512_set1_epi32(base);
    const __m512i L = _mm512_sub_epi32(_mm512_loadu_si512(left + i), b);
    const __m512i R = _mm512_sub_epi32(_mm512_loadu_si512(right + i), b);
    const __m512i f = _mm512_loadu_si512(fx + i);
    const __m512i w0 = Window64(r0, base, readable), w1 = Window64(r1, base, readable);
    const __m512i top = Lerp(Bytes(w0, L), Bytes(w0, R), f);
    const __m512i bottom = Lerp(Bytes(w1, L), Bytes(w1, R), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(Lerp(top, bottom, vy)));
  }
  ZoomRow_C(r0, r1, left + i, right + i, fx + i, fy, n - i, readable, out + i);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

ZoomRowFn ZoomRowKernel() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has ? ZoomRow_Avx512 : ZoomRow_C;
}

#else

ZoomRowFn ZoomRowKernel() { return ZoomRow_C; }

#endif

}  // namespace nce::qfd
