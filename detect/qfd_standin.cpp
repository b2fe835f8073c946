// Stand-in for the still-image detector until the real one lands: validates like the detector
// and finds no face.
#include "engine/mmem/mmem_ptr.hpp"
#include "norvale/qfd.h"

namespace {
// The four numbers are repeated in the version string, so change both together.
const pfqfFD_Version kVersion = {{3, 0, 12523, 107}, "Norvale_FaceDetection_3.0.12523.107", "02/05/2015",
                                 "Copyright (c) Norvale Imaging. All rights reserved."};
}  // namespace

extern "C" {

// *ppHandle is written only on success; after an error it keeps its earlier value.
int32_t QFD_InitialFaceEngine(MHandle hMemMgr, FDHandle** ppHandle, int32_t, int32_t, int32_t i32MaxFaces) {
  if (!ppHandle || i32MaxFaces < 1) return QFD_ERR_INVALID_PARAM;
  FDHandle* h = nce::mmem_new<FDHandle>(hMemMgr, FDHandle{nullptr, nullptr, nullptr});
  if (!h) return QFD_ERR_NO_MEMORY;
  *ppHandle = h;
  return QFD_OK;
}

// Only i32Count is written, so the other result fields keep what the caller had there; the
// callback is never called.
int32_t QFD_StillImageFaceDetection(MHandle, FDHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                                    FaceDetectResult* pResult, QfdResultCallback, void*) {
  if (!pHandle || !pFrame || !pResult) return QFD_ERR_INVALID_PARAM;
  pResult->i32Count = 0;
  return QFD_OK;
}

// Pass the manager the handle was created with, since the handle does not record it.
int32_t QFD_UninitialFaceEngine(MHandle hMemMgr, FDHandle* pHandle) {
  nce::mmem_delete(hMemMgr, pHandle);
  return QFD_OK;
}

int32_t QFD_SetFaceOutPriority(FDHandle* pHandle, int32_t) { return pHandle ? QFD_OK : QFD_ERR_INVALID_PARAM; }

// Points to a constant with static storage: callers must not free it.
const pfqfFD_Version* Norvale_Face_Detection_GetVersion(void) { return &kVersion; }

}  // extern "C"
