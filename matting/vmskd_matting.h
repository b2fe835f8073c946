// Internal members of the matting pipeline shared between its sources.
#pragma once

#include "norvale/vmskd.h"

namespace nce::vmskd {

int32_t refineInitRegionByGauss(const VmskdImage* crop, const VmskdFace* face, const QVL_RECT* box, VmskdPlane* region);
int32_t getPriorEllipse16pts(const QVL_POINT* p16, QVL_POINT out[3], float a, float b);
int32_t getPriorCircle16pts(const QVL_POINT* p16, QVL_POINT* centre, int64_t* radius);

}  // namespace nce::vmskd
