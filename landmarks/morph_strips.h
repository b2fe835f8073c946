// Morphology strip kernels of the filter engine: 8-bit rows of 1, 3 or 4 channels through a
// state of TAVREL_iqfFilterInitAlloc with depth 1 and the element's shape as flags (the element's
// cells as values for the mask kernels). Same contract as every strip kernel: size->height in is
// the rows given, out the rows written; stages 0..3; src may be dst.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"

namespace tvl {

// Rectangle or cross: minimum (erosion) or maximum (dilation) over the element, separable.
void qftbErodeStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                iqfFilterState* state, int32_t stage);
void qftbDilateStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                 iqfFilterState* state, int32_t stage);
// Any element: minimum or maximum over the element's cells only (a state built without values:
// its whole rectangle, or for a cross its anchor row and column); elements may be wider than the
// strip.
void qftbErodeStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                           iqfFilterState* state, int32_t stage);
void qftbDilateStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                            iqfFilterState* state, int32_t stage);

}  // namespace tvl
