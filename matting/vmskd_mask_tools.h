// Internal members of the mask toolkit, reachable from tests.
#pragma once

#include <cstdint>

#include "norvale/vmskd.h"

namespace nce::vmskd {

// Roots of a and b (following smaller entries), the smaller kept as the root of both; both
// paths are compressed onto it.
uint32_t _UnionFindMerge(uint32_t* table, uint32_t a, uint32_t b);
// Line from (x1, y1) to (x2, y2) stepping along the longer axis, the other coordinate
// interpolated and truncated; every point must lie in the plane.
void _MaskDrawLine(uint8_t* plane, int64_t pitch, int64_t x1, int64_t y1, int64_t x2, int64_t y2, VmskdMaskSet set,
                   uint8_t value);

}  // namespace nce::vmskd
