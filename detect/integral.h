// Integral images with a zero first row and column (16-bit sums modulo 2^16, 32-bit squared sums
// modulo 2^32, exact column accumulators in scratch rows below the images), header-based 32-bit
// integrals, the block-mean pyramid level builder and an area-averaging resize.
#pragma once

#include <cstdint>
#include <cstring>

#include "detect/fpqf_core.h"

// Row-pointer integrals. The caller provides, below the H + 1 rows of `sum`, one scratch row of
// sumStep / 2 u32 column sums (2 * sumStep bytes); the _Sparse_32shift and _FD variants also use
// one row of sqStep / 4 u64 below the H + 1 rows of `sq` (2 * sqStep bytes). sq may be null.
// Preconditions (unchecked, as for every caller): H >= 1, W >= 1, even sumStep,
// sumStep / 2 >= W + 1, sqStep / 4 >= W + 1.
void iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                                   uint32_t* sq, int32_t sqStep, qfSize size);
void iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                              uint32_t* sq, int32_t sqStep, qfSize size);
// Half-intensity variants: the integrals of the image with every pixel v replaced by v >> 1.
void iqfIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                       uint32_t* sq, int32_t sqStep, qfSize size);
void iqfIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                       uint32_t* sq, int32_t sqStep, qfSize size);

// Result codes of the header-based integrals.
enum : int32_t {
  QF_INTEGRAL_OK = 0,
  QF_INTEGRAL_ERR_ARG = 2,
};

// Header-based integrals over qfImage* or qfMat* (read through fpqf_qfGetMat). Source u8, one
// channel; sum i32 of at least (W + 1) x (H + 1); sqSum (optional) 32-bit or, for fpqf_qfIntegral
// only, i64 (exact 64-bit sums). fpqf_qfIntegral_smallrect requires sum exactly (W + 1) x (H + 1).
// Source, sum and squared sum sharing any byte are refused. Nothing is written on refusal.
int32_t fpqf_qfIntegral(const void* src, void* sum, void* sqSum);
int32_t fpqf_qfIntegral_smallrect(const void* src, void* sum, void* sqSum);

// Level-L block means (s = 2^L) of a width x height scan image from its 16-bit integral:
// dst(x0 + x, y0 + y) = low byte of (block sum >> 2L) for x <= width - s, y <= height - s; the
// last s - 1 pixels of each written row are 0; the last s - 1 rows are not written.
// The integral's row length in entries is its width field.
void fpqf_ComputeimgpyramidbasedonIntegral(qfImage* dst, const qfImage* integral, uint32_t width, int32_t height,
                                           uint32_t level, int32_t x0, int32_t y0);

// Area-averaging shrink of src into dst by srcWidth / dstWidth from src's 32-bit integral
// (row length = its width field). work holds 2 * (max(dstWidth, dstHeight) + 1) u32.
void qfResize_area(uint32_t* work, const qfImage* src, qfImage* dst, const qfImage* integral, int32_t srcWidth,
                   int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);
// Area averages of a window of dst's size centred on (cx, cy) of src, f >= 1 source pixels per
// destination pixel (within 1e-5 of 1: a copy of the window). Source pixels are src->width x
// src->height; integral is its 32-bit integral (row length = its width field); work holds
// 2 * (max(dst width, dst height) + 1) u32. The source area clamps at the source's edges.
void qfResize_area_rect(uint32_t* work, qfImage* dst, const qfImage* src, const qfImage* integral, float f,
                        int32_t cx, int32_t cy);

// Window sum of a 16-bit integral from its four corner pointers at element index, read as an
// upper and a lower half (the corners `down` entries below the top ones split it), each exact
// modulo 65536.
inline int64_t CornerSplitSum16(const uint8_t* const corners[4], int64_t index, int64_t down) {
  auto at = [](const uint8_t* corner, int64_t i) {
    uint16_t v;
    std::memcpy(&v, corner + 2 * i, sizeof v);
    return int32_t{v};
  };
  const int32_t tl = at(corners[0], index), tr = at(corners[1], index);
  const int32_t bl = at(corners[2], index), br = at(corners[3], index);
  const int32_t tl2 = at(corners[0], index + down), tr2 = at(corners[1], index + down);
  const int64_t top = static_cast<uint16_t>(tl - tr - tl2 + tr2);
  const int64_t bottom = static_cast<uint16_t>(tl2 - tr2 - bl + br);
  return top + bottom;
}

// Window sum of a squared-sum integral from its four corner pointers (top-left, top-right,
// bottom-left, bottom-right) at element index: 64-bit or 32-bit entries, differences wrapping as
// the integral does.
template <bool Wide64>
inline uint64_t CornerSquareSum(const uint8_t* const corners[4], int64_t index) {
  if constexpr (Wide64) {
    int64_t v[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&v[i], corners[i] + 8 * index, 8);
    return static_cast<uint64_t>(v[0] - v[1] - v[2] + v[3]);
  } else {
    uint32_t v[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&v[i], corners[i] + 4 * index, 4);
    return static_cast<uint32_t>(v[0] - v[1] - v[2] + v[3]);
  }
}
