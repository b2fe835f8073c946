// Stand-in for the video tracker until the real one lands: builds the engine handle and the
// result's rectangle array like the tracker, and reports no face.
#include "engine/mmem/mmem_ptr.hpp"
#include "norvale/qft.h"

namespace {

// handle has to stay the first member: tracker_of casts the pointer handed to callers back to the
// whole object, which works because a first member shares its address.
struct StandinTracker {
  TrackEngineHandle handle;
  int32_t trackingFrameNumber = 2;
  uint64_t trackingOn = 1;
};

const pfqfFT_Version kVersion = {{3, 0, 12523, 107}, "Norvale_FaceTracking_3.0.12523.107", "02/05/2015",
                                 "Copyright (c) Norvale Imaging. All rights reserved."};

// Lists the same fifteen codes as FormatInFamily in track/sparse_scan.cpp. They are separate
// copies, so a format added to one has to be added to the other.
bool format_supported(uint32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x501: case 0x503: case 0x601: case 0x603: case 0x605:
    case 0x801: case 0x802: case 0x803: case 0x901: case 0xA01: case 0x201: case 0x204: case 0x302:
      return true;
    default:
      return false;
  }
}

StandinTracker* tracker_of(TrackEngineHandle* h) { return reinterpret_cast<StandinTracker*>(h); }

}  // namespace

extern "C" {

// Writes to pResult and *ppHandle wait until both allocations have succeeded, so a failing call
// leaves the caller's values untouched.
int32_t QFT_InitialFaceEngine(MHandle hMemMgr, const QSVL_OFFSCREEN* pFrame, FaceTrackResult* pResult,
                              TrackEngineHandle** ppHandle, int32_t, int32_t, int32_t i32MaxFaces) {
  if (!pFrame || !pResult || !ppHandle || i32MaxFaces < 1) return QFT_ERR_INVALID_PARAM;
  if (!format_supported(pFrame->u32PixelArrayFormat)) return QFT_ERR_INVALID_PARAM;
  // One rectangle per permitted face. i32MaxFaces is at least 1 here, so the cast to unsigned
  // cannot turn a negative count into a huge size.
  auto* rects = static_cast<QVL_RECT*>(MMemAlloc(hMemMgr, sizeof(QVL_RECT) * static_cast<uint64_t>(i32MaxFaces)));
  if (!rects) return QFT_ERR_NO_MEMORY;
  StandinTracker* t = nce::mmem_new<StandinTracker>(hMemMgr);
  if (!t) {
    // rects is not yet stored in the result, so this is the last point at which it can be
    // released.
    MMemFree(hMemMgr, rects);
    return QFT_ERR_NO_MEMORY;
  }
  pResult->rects = rects;
  pResult->count = 0;
  *ppHandle = &t->handle;
  return QFT_OK;
}

int32_t QFT_FaceFeatureDetect(MHandle, TrackEngineHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                              FaceTrackResult* pResult, int32_t, QftResultCallback, void*, QftAbortCallback,
                              void*) {
  if (!pHandle || !pFrame || !pResult) return QFT_ERR_INVALID_PARAM;
  // Cleared before the switch is looked at, so a caller told that tracking is off still finds an
  // empty result.
  pResult->count = 0;
  return tracker_of(pHandle)->trackingOn ? QFT_OK : QFT_ERR_TRACKING_OFF;
}

int32_t QFT_StillImageFaceDetection(MHandle hMemMgr, TrackEngineHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                                    FaceTrackResult* pResult, QftResultCallback fnResult, void* pResultParam,
                                    QftAbortCallback fnAbort, void* pAbortParam) {
  return QFT_FaceFeatureDetect(hMemMgr, pHandle, pFrame, pResult, 0, fnResult, pResultParam, fnAbort,
                               pAbortParam);
}

// Needs the memory manager used at creation. Null arguments are skipped and released pointers are
// cleared, so a repeated call does nothing and returns QFT_OK.
int32_t QFT_UninitialFaceEngine(MHandle hMemMgr, TrackEngineHandle** ppHandle, QVL_RECT** ppRects) {
  if (ppHandle && *ppHandle) {
    nce::mmem_delete(hMemMgr, tracker_of(*ppHandle));
    *ppHandle = nullptr;
  }
  if (ppRects && *ppRects) {
    MMemFree(hMemMgr, *ppRects);
    *ppRects = nullptr;
  }
  return QFT_OK;
}

int32_t QFT_SetFaceOutPriority(TrackEngineHandle* pHandle, uint32_t) {
  return pHandle ? QFT_OK : QFT_ERR_INVALID_PARAM;
}

int32_t QFT_SetTrackingFrameNumber(TrackEngineHandle* pHandle, int32_t n) {
  if (!pHandle) return QFT_ERR_INVALID_PARAM;
  // A negative n keeps the stored number and still returns QFT_OK.
  if (n >= 0) tracker_of(pHandle)->trackingFrameNumber = n;
  return QFT_OK;
}

int32_t QFT_EnableFaceTracking(TrackEngineHandle* pHandle, uint64_t on) {
  if (!pHandle) return QFT_ERR_INVALID_PARAM;
  tracker_of(pHandle)->trackingOn = on;
  return QFT_OK;
}

int32_t QFT_TuneRectangleStability(TrackEngineHandle* pHandle, int32_t) {
  return pHandle ? QFT_OK : QFT_ERR_INVALID_PARAM;
}

int32_t QFT_TrackingFaceLevel(TrackEngineHandle* pHandle, int32_t) {
  return pHandle ? QFT_OK : QFT_ERR_INVALID_PARAM;
}

int32_t QFT_WriteFaceRes(TrackEngineHandle* pHandle, uint64_t on) {
  // Stricter than QFT_EnableFaceTracking, which takes any non-zero value as on: here 2 is refused.
  if (!pHandle || on > 1) return QFT_ERR_INVALID_PARAM;
  return QFT_OK;
}

const pfqfFT_Version* Norvale_Face_Tracking_GetVersion(void) { return &kVersion; }

}  // extern "C"
