// Stand-in for the feature-point detector until the real one lands: validates the request and
// answers that no feature points are available (the models are not part of the build yet).
// It never writes placeholder points.
#include "norvale/qmfb.h"

namespace {
const TavrelVersion kVersion = {{3, 0, 3000, 101}, "Norvale_Tavrel_3.0.3000.101", "2/05/2015",
                                    "Copyright (c) Norvale Imaging. All rights reserved."};
}  // namespace

extern "C" {

int32_t QMFB_FeatureDetect(MHandle, const QSVL_OFFSCREEN* pFrame, QMFB_FACEFEATURE* pFeature, QMFB_FNPROGRESS,
                           void*) {
  if (!pFrame || !pFeature || !pFeature->pPoints) return QMFB_ERR_INVALID_PARAM;
  if (pFeature->lPointNum < 1 || pFeature->lPointNum > 8) return QMFB_ERR_INVALID_PARAM;
  if (pFeature->orient < 1 || pFeature->orient > 4) return QMFB_ERR_INVALID_PARAM;
  return QMFB_ERR_NO_MEMORY;  // the detector's "a model could not be loaded"
}

const TavrelVersion* Norvale_Tavrel_GetVersion(void) { return &kVersion; }

}  // extern "C"
