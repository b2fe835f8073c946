// TAVREL image operators on qfImage records: structuring elements and erosion, integral images,
// region copy, threshold, resize, derivative kernels, smoothing and the corner response.
// The operators work on whole images with replicated borders; their results are those of a
// strip-by-strip evaluation.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"

namespace tvl {

enum : int32_t { QF_SHAPE_RECT = 0, QF_SHAPE_CROSS = 1, QF_SHAPE_ELLIPSE = 2, QF_SHAPE_CUSTOM = 100 };

struct qfStructuringElement {
  int32_t cols;
  int32_t rows;
  int32_t anchorX;
  int32_t anchorY;
  int32_t shape;
  int32_t* values;  // cols x rows, -1 inside the element, 0 outside; follows the header
};

extern const int32_t iqmfb_qf8x32fSqrTab[256];
extern const int32_t qfLogTab[256];
extern const uint8_t iqfSaturate8u[769];

qfStructuringElement* TAVREL_qfCreateStructuringElementEx(MHandle hMemMgr, int32_t cols, int32_t rows, int32_t ax,
                                                          int32_t ay, int32_t shape, const int32_t* values);
void TAVREL_qfReleaseStructuringElement(qfStructuringElement** e, MHandle hMemMgr);
// Grey erosion over the element's bounding rectangle (a 3 x 3 square without an element); 8-bit
// images of 1, 3 or 4 channels; src and dst may be the same image.
void TAVREL_qfErode(MHandle hMemMgr, const qfImage* src, qfImage* dst, const qfStructuringElement* e,
                    int32_t iterations);

void TAVREL_qfIntegral(const qfImage* src, qfImage* sum, qfImage* sqsum);
// Copy of an inclusive rectangle; null when the rectangle does not lie inside src.
qfImage* TAVREL_qfGetImageROI(const qfImage* src, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              qfMemManager* m);
const qfImage* TAVREL_qfThreshold(const qfImage* src, qfImage* dst, int32_t threshold, uint8_t value);

// method 0: nearest neighbour; any other: bilinear (8-bit, 1..4 channels).
void TAVREL_qfResize(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t method);

// Writes size coefficients and returns the kernel kind (1, 2, 5, 10, 13, 17) or -1.
int32_t TAVREL_iqfInitDerivKernel(int32_t* dst, int32_t order, int32_t size, int32_t flip);

enum : int32_t { QF_BLUR_NO_SCALE = 0, QF_BLUR = 1, QF_GAUSSIAN = 2, QF_MEDIAN = 3, QF_BILATERAL = 4 };
void TAVREL_qfSmooth(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t type, int32_t size1, int32_t size2);
// Gaussian taps of an odd size (small sizes from the fixed table).
int32_t TAVREL_GaussianKernel(int32_t n, float* taps);

// 8-bit source, 32-bit float destination of the same size.
void TAVREL_qfCornerMinEigenVal(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t blockSize,
                                int32_t aperture);

}  // namespace tvl
