// TAVREL image operators on qfImage records: structuring elements and erosion, integral images,
// region copy, threshold, resize, the strip filter engine, smoothing and the corner response
// (declared in norvale/tavrel_base.h). The erosion works on whole images with replicated
// borders; its results are those of a strip-by-strip evaluation.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"

namespace tvl {

enum : int32_t { QF_SHAPE_RECT = 0, QF_SHAPE_CROSS = 1, QF_SHAPE_ELLIPSE = 2, QF_SHAPE_CUSTOM = 100 };

// Depth codes of filter states, kernel kinds and state flags.
enum : int32_t {
  QF_FILTER_8U = 1,
  QF_FILTER_8U16S = 7,
  QF_FILTER_32F = 9,
  QF_FILTER_SEPARABLE = 0x10000,
  QF_FILTER_FULL = 0x20000,
};

// Strip stages.
enum : int32_t { QF_STRIP_WHOLE = 0, QF_STRIP_FIRST = 1, QF_STRIP_LAST = 2, QF_STRIP_MIDDLE = 3 };

// Whether an image converts to a matrix view: the operators refuse one whose pitch cannot hold
// its rows.
bool qfViewable(const qfImage* img);

// Row step of that view, -1 without one. Operators step rows by it, not by rowBytes: a pitch of
// 0 or 0x7FFFFFFF means contiguous rows, and a one-row image gets 0 (its only row is row 0).
int32_t qfViewStep(const qfImage* img);

// Whether two images' pixels share bytes, and whether they do other than as one image worked in
// place (the same first pixel and row step).
bool qfOverlaps(const qfImage* a, const qfImage* b);
bool qfOverlapsNotInPlace(const qfImage* a, const qfImage* b);
// A copy of an image's pixels in a block of hMemMgr (released with TAVREL_qfReleaseImage), which
// an operation reads in place of a source its destination overlaps; null when it cannot be had.
qfImage* qfDetachedCopy(MHandle hMemMgr, const qfImage* img);

extern const int32_t iqmfb_qf8x32fSqrTab[256];
extern const int32_t qfLogTab[256];
extern const uint8_t iqfSaturate8u[769];

enum : int32_t { QF_BLUR_NO_SCALE = 0, QF_BLUR = 1, QF_GAUSSIAN = 2, QF_MEDIAN = 3, QF_BILATERAL = 4 };
// Gaussian taps of an odd size (small sizes from the fixed table).
int32_t TAVREL_GaussianKernel(int32_t n, float* taps);

// TAVREL_qfErode that tells whether it eroded: false when it refuses the images or its filter
// state cannot be had (dst is then untouched).
bool qfErodeRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, const qfStructuringElement* e, int32_t iterations);

// TAVREL_qfResize that tells whether it resized: false when it refuses the images or the
// column tables of either method cannot be had (dst is then untouched).
bool qfResizeRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t method);

// TAVREL_qfSmooth that tells whether it smoothed: false when it refuses the images or its filter
// state cannot be had (dst is then untouched).
bool qfSmoothRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t type, int32_t size1, int32_t size2);

}  // namespace tvl
