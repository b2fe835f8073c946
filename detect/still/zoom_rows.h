// Rows of the detector's bilinear zoom: out[i] from source rows r0 and r1 at byte distances
// left[i] and right[i], with column fractions fx[i] and the row fraction fy (16.16 fixed point).
#pragma once

#include <cstdint>

namespace nce::qfd {

// The portable row and its AVX-512 (F, BW, VBMI) twin. left[] and right[] do not decrease, and
// every entry lies in [0, readable): the twin reads no byte of the rows outside those.
using ZoomRowFn = void (*)(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right,
                           const int32_t* fx, int32_t fy, int32_t n, int32_t readable, uint8_t* out);
void ZoomRow_C(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right, const int32_t* fx,
               int32_t fy, int32_t n, int32_t readable, uint8_t* out);
#if defined(__x86_64__) && defined(__GNUC__)
#define NCE_ZOOM_ROWS_AVX512 1
void ZoomRow_Avx512(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right,
                    const int32_t* fx, int32_t fy, int32_t n, int32_t readable, uint8_t* out);
#elif defined(__aarch64__)
#define NCE_ZOOM_ROWS_NEON 1
// Advanced SIMD twin: sixteen outputs whose taps lie within 64 bytes from table lookups; it
// reads no byte before the rows' first or past right[n - 1].
void ZoomRow_Neon(const uint8_t* r0, const uint8_t* r1, const int32_t* left, const int32_t* right, const int32_t* fx,
                  int32_t fy, int32_t n, int32_t readable, uint8_t* out);
#endif

// The twin when the machine runs it, else the portable row.
ZoomRowFn ZoomRowKernel();

}  // namespace nce::qfd
