// Internal members of the matting pipeline shared between its sources.
#pragma once

#include <algorithm>
#include <cstdint>

#include "norvale/vmskd.h"

namespace nce::vmskd {

// A point past the 32-bit range stays at its edge rather than wrapping to the other side.
inline QVL_POINT point32(int64_t x, int64_t y) {
  auto c = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  return QVL_POINT{c(x), c(y)};
}

int32_t _RefineInitRegionByGauss(const VmskdImage* crop, const VmskdFace* face, const QVL_RECT* box,
                                 VmskdPlane* region);
int32_t _GetPriorEllipse16pts(const QVL_POINT* p16, QVL_POINT out[3], float a, float b);
int32_t _GetPriorCircle16pts(const QVL_POINT* p16, QVL_POINT* centre, int64_t* radius);

// Prior map of the image driver into a zeroed plane: 0 outside, 100 likely face, 200 surely
// face; 95 points are reduced to 16 first.
int32_t buildPriorMap(const VmskdFace* face, VmskdPlane* prior);
// Soft crown fill of a capture's YUYV matte: a half disc on the crown side whose pixels take
// the foreground colour likelihood.
int32_t headTopFill(MHandle h, const VmskdImage* crop, const VmskdFace* face, VmskdPlane* out);

}  // namespace nce::vmskd
