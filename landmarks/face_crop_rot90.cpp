// The upright crop of a face lying on its side (orientation 2): the general crop's orient-2 road.
#include "landmarks/qmfb_internal.h"

namespace tvl {

qfImage* qmfb_BuildFaceCropRot90(MHandle hMemMgr, const QSVL_OFFSCREEN* frame, const QVL_RECT& face, float* scale) {
  return qmfb_BuildFaceCrop(hMemMgr, frame, face, 2, scale);
}

}  // namespace tvl
