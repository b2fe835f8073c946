// Detection step of the face reset: faces from the video tracker or the still-image detector.
#include <cstring>

#include "engine/framework/qvl_context.h"

using namespace nce::qvl;

namespace {

constexpr int32_t kTrackOrientMode = 7;
constexpr int32_t kTrackFrameNumber = 5;
constexpr int32_t kStillOrientMode = 8;

bool same_rect(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

int64_t clamp_count(int64_t n, int64_t cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

int32_t track_faces(QvlContext* c, int32_t scale) {
  // The face limit is given to the tracker when it is made: a limit set since then gets a
  // tracker of its own, or a lowered limit would still let the old one report more faces.
  if (c->bRecreateTracker || (c->pTracker && c->lTrackerCapacity != c->lMaxFaceNum)) {
    QFT_UninitialFaceEngine(c->hMemMgr, &c->pTracker, &c->trackResult.rects);
  }
  if (!c->pTracker) {
    const auto limit = static_cast<int32_t>(c->lMaxFaceNum);
    int32_t rc = QFT_InitialFaceEngine(c->hMemMgr, &c->curFrame, &c->trackResult, &c->pTracker,
                                       kTrackOrientMode, scale, limit);
    if (rc == 0) {
      c->lTrackerCapacity = limit;
      rc = QFT_SetTrackingFrameNumber(c->pTracker, kTrackFrameNumber);
    }
    c->bRecreateTracker = 0;
    if (rc != 0) return rc;
  }
  const int32_t rc = QFT_FaceFeatureDetect(c->hMemMgr, c->pTracker, &c->curFrame, &c->trackResult,
                                           kTrackOrientMode, nullptr, nullptr, nullptr, nullptr);
  if (rc != 0) return rc;
  // The tracker's rectangle array holds as many faces as it was made for; never read past it.
  const int64_t n = c->trackResult.rects ? clamp_count(c->trackResult.count, c->lTrackerCapacity) : 0;
  const int64_t roll = roll_of_track_orient(c->trackResult.orientation);
  bool changed = n != c->lFaceNum;
  for (int64_t i = 0; i < n && !changed; ++i)
    changed = !same_rect(c->trackResult.rects[i], c->rcFace[i]) || c->lRoll[i] != roll;
  if (changed) c->bFacesChanged = 1;
  c->lFaceNum = n;
  for (int64_t i = 0; i < n; ++i) {
    c->rcFace[i] = c->trackResult.rects[i];
    c->lRoll[i] = roll;
  }
  c->bRecreateTracker = 0;
  return 0;
}

int32_t detect_still_faces(QvlContext* c, int32_t scale, FDHandle** detector) {
  int32_t rc = QFD_InitialFaceEngine(c->hMemMgr, detector, kStillOrientMode, scale,
                                     static_cast<int32_t>(c->lMaxFaceNum));
  if (rc != 0) return rc;
  int32_t codes[QVL_MAX_FACES] = {};
  FaceDetectResult res{c->rcFace, 0, codes};
  rc = QFD_StillImageFaceDetection(c->hMemMgr, *detector, &c->curFrame, &res, nullptr, nullptr);
  if (rc != 0) return rc;
  c->lFaceNum = clamp_count(res.i32Count, c->lMaxFaceNum);
  for (int64_t i = 0; i < c->lFaceNum; ++i) {
    if (!roll_of_qfd_code(codes[i], &c->lRoll[i])) return kErrOrientCode;
  }
  return 0;
}

}  // namespace

extern "C" int32_t QVL_FaceDetect(QVL_HANDLE h, const QSVL_OFFSCREEN* pFrame, uint32_t eModel, int32_t i32Scale,
                                  QVL_FACERECT* pOut) {
  qvlJPrintf("\n=============QVL_FaceRectsDetect============\n");
  if (!h || !pFrame) return kErrArg;
  h->bFacesChanged = 0;
  const QSVL_OFFSCREEN& cur = h->curFrame;
  const bool newFrameShape = pFrame->u32PixelArrayFormat != cur.u32PixelArrayFormat ||
                             pFrame->i32Width != cur.i32Width || pFrame->i32Height != cur.i32Height;
  if (newFrameShape) {
    h->lMaskReuse = 0;
    h->bRecreateTracker = 1;
  }
  h->curFrame = *pFrame;
  FDHandle* detector = nullptr;
  const int32_t rc = is_tracking(eModel) ? track_faces(h, i32Scale) : detect_still_faces(h, i32Scale, &detector);
  // A failed step leaves the previous frame's faces, which are kept for a frame of the same shape
  // in a tracked stream; a frame of another size or layout may not even hold them, and a still
  // image is another picture, whose faces they are not (the detector may also have written some
  // of its boxes over them before it failed). An orientation code it cannot map ends the step
  // with this frame's faces.
  const bool stale = newFrameShape || (!is_tracking(eModel) && rc != kErrOrientCode);
  if (rc != 0 && stale && h->lFaceNum != 0) {
    h->lFaceNum = 0;
    h->bFacesChanged = 1;
  }
  // The outlines were fitted in the boxes just replaced. A reset refits changed faces anyway,
  // but one that follows a detection of its own (or a reset that refused the host's outlines)
  // sees no change against the stored boxes and would keep the old outlines as theirs.
  if (h->bFacesChanged)
    for (FaceOutline95& o : h->outline) o.lPtNum = 0;
  if (pOut) {
    pOut->lFaceNum = h->lFaceNum;
    std::memcpy(pOut->lRoll, h->lRoll, sizeof h->lRoll);
    std::memcpy(pOut->rcFace, h->rcFace, sizeof h->rcFace);
  }
  QFD_UninitialFaceEngine(h->hMemMgr, detector);
  if (rc != 0) {
    QFT_UninitialFaceEngine(h->hMemMgr, &h->pTracker, &h->trackResult.rects);
    qvlJPrintf("Error: %s=%d!!!\n", "QVL_FaceDetect", rc);
  }
  return rc;
}
