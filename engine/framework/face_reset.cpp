// Face set reset: faces, rolls and orientation classes, one outline per face, the skin-mask
// contexts and the default per-face parameters of a frame.
#include <algorithm>
#include <cstring>

#include "engine/framework/qvl_context.h"
#include "norvale/qmfb.h"

using namespace nce::qvl;

namespace {

constexpr int32_t kTrackScale = 16;
constexpr int32_t kStillScale = 30;

bool same_rect(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool valid_outline_count(int64_t n) { return n == 4 || n == 16 || n == 95; }

// Host outlines: every face's entry must carry the first entry's count, one of 4, 16 and 95,
// with its points; anything else could overrun an outline slot.
bool host_outlines_valid(const OutlineRef* o, int64_t faces) {
  const int64_t n = o[0].lCount;
  if (!valid_outline_count(n)) return false;
  for (int64_t i = 0; i < faces; ++i)
    if (o[i].lCount != n || !o[i].pPoints) return false;
  return true;
}

// Outline of face i; returns 0, or the feature-point detector's code other than a refused box
// (which ends the reset).
int32_t make_outline(QvlContext* c, const QSVL_OFFSCREEN* frame, const OutlineRef* host, uint32_t model,
                     bool changed, int64_t i, int32_t* r) {
  FaceOutline95& o = c->outline[i];
  if (host) {
    o.lPtNum = host[i].lCount;
    std::memcpy(o.pt, host[i].pPoints, static_cast<size_t>(o.lPtNum) * sizeof(QVL_POINT));
    return 0;
  }
  if (model == QVL_OUTLINE_NONE) {
    o.lPtNum = 0;
    return 0;
  }
  if (c->lOrient[i] == QVL_ORIENT_UNSUPPORTED) {
    qvlJPrintf("Face(%d) Outline error! Unsupported Roll!\n", static_cast<int>(i));
    o.lPtNum = 0;
    set_outline_error(c, i);
    return 0;
  }
  const int64_t target = model == QVL_OUTLINE_4 ? 4 : (model == QVL_OUTLINE_16 ? 16 : 95);
  const int64_t t0 = qvlJGetCurrentTime();
  if (o.lPtNum == target && !changed) {
    qvlJPrintf("Face(%d) Outline detect skip and the Outline is OK! time=%dms\n", static_cast<int>(i),
               qvlJElapsedMs(t0));
    qvlJPrintf("----Outline Pts=%d\n", static_cast<int>(o.lPtNum));
    return 0;
  }
  o.lPtNum = target;
  if (target == 95) {
    // No component supplies 95 points: the outline is announced without points. Old points of
    // the slot are cleared so that no warp ever reads them as this face's outline.
    std::memset(o.pt, 0, sizeof o.pt);
    *r = kErrOutline95;
    set_outline_error(c, i);
    qvlJPrintf("Face(%d) Outline Error! res=%d, time=%dms\n", static_cast<int>(i), *r,
               qvlJElapsedMs(t0));
    return 0;
  }
  // The still detector squares its boxes after clipping them, so a box at the frame's edge can
  // end a pixel past it; the point detector refuses such a box, which would cost the face its
  // warps. The points are fitted in the box clipped to the frame; the face keeps its own box.
  QVL_RECT box = c->rcFace[i];
  if (frame) {
    box.left = std::max<int32_t>(box.left, 0);
    box.top = std::max<int32_t>(box.top, 0);
    box.right = std::min<int32_t>(box.right, frame->i32Width - 1);
    box.bottom = std::min<int32_t>(box.bottom, frame->i32Height - 1);
  }
  QMFB_FACEFEATURE feature{box, static_cast<int32_t>(c->lOrient[i]), o.pt, target == 4 ? 1 : 8};
  const int32_t rc = QMFB_FeatureDetect(c->hMemMgr, frame, &feature, nullptr, nullptr);
  if (rc != 0) {
    // A failed fit leaves no outline: a later unchanged frame must not take it as valid.
    o.lPtNum = 0;
    set_outline_error(c, i);
    // A box the point detector refuses (the still detector's smallest boxes are a pixel below
    // its minimum) costs that face its warps only; ending the reset would leave a capture with
    // such a face unprocessed.
    if (rc == QMFB_ERR_INVALID_PARAM) {
      qvlJPrintf("Face(%d) Outline Error! res=%d, time=%dms\n", static_cast<int>(i), rc,
                 qvlJElapsedMs(t0));
      return 0;
    }
    return rc;
  }
  *r = 0;
  qvlJPrintf("Face(%d) Outline OK! time=%dms\n", static_cast<int>(i), qvlJElapsedMs(t0));
  qvlJPrintf("----Outline Pts=%d\n", static_cast<int>(o.lPtNum));
  return 0;
}

void make_skin_ctx(QvlContext* c, int64_t i) {
  if (c->pSkinCtx[i]) return;
  const int32_t rc = static_cast<int32_t>(QDM_Init(c->hMemMgr, c->u64SkinFlags, &c->pSkinCtx[i]));
  if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_Init", rc);
}

void reset_skin_contexts(QvlContext* c, uint32_t eModel, const QDM_IMG& img) {
  const int64_t t0 = qvlJGetCurrentTime();
  if (is_all_faces(eModel)) {
    make_skin_ctx(c, 0);
    OutlineRef refs[QVL_MAX_FACES];
    for (int64_t i = 0; i < c->lFaceNum; ++i) refs[i] = OutlineRef{c->outline[i].pt, c->outline[i].lPtNum};
    QdmFaces faces{c->rcFace, c->lRoll, refs, c->lFaceNum, 0};
    const int32_t rc = static_cast<int32_t>(QDM_ResetFacesInImage(c->pSkinCtx[0], &img, &faces));
    if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SetInputImage", rc);
    qvlJPrintf("Face(all) QDM_ResetFacesInImage OK! time=%dms\n", qvlJElapsedMs(t0));
    return;
  }
  QdmFaces none{c->rcFace, c->lRoll, nullptr, 0, 0};
  if (c->lFaceNum == 0 && is_tracking(eModel)) {
    for (QdmSkinCtx* ctx : c->pSkinCtx) {
      const int32_t rc = static_cast<int32_t>(QDM_ResetFacesInImage(ctx, &img, &none));
      if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SetInputImage", rc);
    }
  } else {
    // Slots beyond this frame's faces would still hold an earlier frame, whose planes the host
    // may have freed, and answer its mask when asked (index -1 with no face, or a face count
    // raised by QVL_CopyInfo): they keep no image and no face.
    const QDM_IMG empty{};
    for (int64_t i = c->lFaceNum; i < QVL_MAX_FACES; ++i) {
      if (!c->pSkinCtx[i]) continue;
      const int32_t rc = static_cast<int32_t>(QDM_ResetFacesInImage(c->pSkinCtx[i], &empty, &none));
      if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SetInputImage", rc);
    }
  }
  for (int64_t i = 0; i < c->lFaceNum; ++i) {
    make_skin_ctx(c, i);
    OutlineRef ref{c->outline[i].pt, c->outline[i].lPtNum};
    QdmFaces faces{&c->rcFace[i], &c->lRoll[i], &ref, 1, 0};
    const int32_t rc = static_cast<int32_t>(QDM_ResetFacesInImage(c->pSkinCtx[i], &img, &faces));
    if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SetInputImage", rc);
    qvlJPrintf("Face(%d) QDM_ResetFacesInImage OK! time=%dms\n", static_cast<int>(i),
               qvlJElapsedMs(t0));
  }
}

void copy_out(const QvlContext* c, QVL_PARAM* pParam, QVL_FACERECT* pFaceInfo) {
  if (pParam) *pParam = c->param;
  if (pFaceInfo) {
    pFaceInfo->lFaceNum = c->lResetFaceNum;
    std::memcpy(pFaceInfo->rcFace, c->rcFace, sizeof c->rcFace);
    std::memcpy(pFaceInfo->lRoll, c->lRoll, sizeof c->lRoll);
  }
}

int32_t finish(const QvlContext* c, QVL_PARAM* pParam, QVL_FACERECT* pFaceInfo, int32_t r) {
  copy_out(c, pParam, pFaceInfo);
  if (r != 0) qvlJPrintf("Error: %s=%d!!!\n", "QVL_ResetFaceInImage", r);
  return r;
}

// A reset that ends early: the skin contexts still hold the earlier frame, whose planes the host
// may free before it asks for a mask, so they keep no image and no face until the next reset.
// The context holds this frame's boxes: the count handed out and drawn is theirs, not that of the
// last reset that finished, which would pair them with boxes of an earlier frame.
void forget_earlier_frame(QvlContext* c) {
  const QDM_IMG empty{};
  QdmFaces none{c->rcFace, c->lRoll, nullptr, 0, 0};
  for (QdmSkinCtx* ctx : c->pSkinCtx)
    if (ctx) QDM_ResetFacesInImage(ctx, &empty, &none);
  c->lResetFaceNum = c->lFaceNum;
}

int32_t fail(QvlContext* c, QVL_PARAM* pParam, QVL_FACERECT* pFaceInfo, int32_t r) {
  forget_earlier_frame(c);
  return finish(c, pParam, pFaceInfo, r);
}

}  // namespace

extern "C" int32_t QVL_ResetFaceInImage(QVL_HANDLE h, const QSVL_OFFSCREEN* pFrame, const QVL_FACERECT* pFaceRect,
                                        const OutlineRef* pOutlinePts, QVL_PARAM* pParam,
                                        QVL_FACERECT* pFaceInfo, uint32_t eModel) {
  QVL_FACERECT local;
  std::memset(&local, 0, sizeof local);
  qvlJPrintf("\n=============QVL_ResetFaceInImage============\n");
  if (pFrame && (pFrame->i32Width < 1 || pFrame->i32Height < 1)) return kErrArg;
  if (pFrame)
    qvlJPrintf("Input image format=%0x, width=%d, height=%d\n", pFrame->u32PixelArrayFormat, pFrame->i32Width,
               pFrame->i32Height);
  qvlJPrintf("eModel=0x%08x, pFaceRect=0x%08x, pOutlinePts=0x%08x, pParam=0x%08x, pFaceInfo=0x%08x\n", eModel,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(pFaceRect)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(pOutlinePts)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(pParam)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(pFaceInfo)));
  if (!h) return kErrArg;
  // A negative host count is no face set at all.
  if (pFaceRect && pFaceRect->lFaceNum < 0) return kErrArg;

  qvlJMemFree(h->hMemMgr, h->mergedMask.u.packed.pData);
  std::memset(&h->mergedMask, 0, sizeof h->mergedMask);
  h->bFacesChanged = 0;
  const bool tracking = is_tracking(eModel);

  // 3. Faces.
  const int64_t t0 = qvlJGetCurrentTime();
  if (pFaceRect) {
    local = *pFaceRect;
    if (local.lFaceNum > QVL_MAX_FACES) local.lFaceNum = QVL_MAX_FACES;
    // The host's own count, so that faces beyond the 32 slots show as dropped.
    qvlJPrintf("pFaceRect: lFaceNum=%d\n", static_cast<int>(std::min<int64_t>(pFaceRect->lFaceNum, INT32_MAX)));
    qvlJPrintf("Face detect Skip and the face is OK! \n");
  } else if (!pFrame) {
    qvlJPrintf("Face detect OK! lFaceNum=%d, time=%dms\n", 0, qvlJElapsedMs(t0));
  } else {
    const int32_t rc = QVL_FaceDetect(h, pFrame, eModel, tracking ? kTrackScale : kStillScale, &local);
    if (rc == 0)
      qvlJPrintf("Face detect OK! lFaceNum=%d, time=%dms\n", static_cast<int>(local.lFaceNum),
                 qvlJElapsedMs(t0));
    else
      qvlJPrintf("Face detect Error! res=%d, time=%dms\n", rc, qvlJElapsedMs(t0));
    // A photo whose search ran out of memory is not a photo without faces: going on would hand
    // it back untouched as a success. A tracked stream goes on; its next frame searches again.
    if (rc == QFD_ERR_NO_MEMORY && !tracking) {
      write_default_params(&h->param);
      return fail(h, pParam, pFaceInfo, kErrMemory);
    }
  }

  const OutlineRef* host = (pOutlinePts && pOutlinePts[0].lCount != 0) ? pOutlinePts : nullptr;
  if (host && !host_outlines_valid(host, local.lFaceNum)) {
    // Refused after a detection of its own, which may have replaced the faces.
    if (!pFaceRect && pFrame) forget_earlier_frame(h);
    qvlJPrintf("Error: %s=%d!!!\n", "QVL_ResetFaceInImage", kErrArg);
    return kErrArg;
  }

  // 4. Frame and its skin-mask view. A frame of another shape stored here (host faces skip the
  // detection, which would compare it) leaves the saved mask and the tracker of the old shape:
  // neither may serve it.
  if (pFrame) {
    if (pFrame->u32PixelArrayFormat != h->curFrame.u32PixelArrayFormat || pFrame->i32Width != h->curFrame.i32Width ||
        pFrame->i32Height != h->curFrame.i32Height) {
      h->lMaskReuse = 0;
      h->bRecreateTracker = 1;
    }
    h->curFrame = *pFrame;
  }
  h->eModel = eModel;
  // Without a frame the skin contexts get no image: the stored frame's planes may be gone.
  const QDM_IMG img = pFrame ? skin_image_of(*pFrame) : QDM_IMG{};

  // 5. Outline model, overridden by host outlines.
  uint32_t model = eModel & QVL_MODEL_OUTLINE_MASK;
  if (host) {
    if (host[0].lCount == 4) model = QVL_OUTLINE_4;
    else if (host[0].lCount == 16) model = QVL_OUTLINE_16;
    else model = QVL_OUTLINE_95;
  }

  // 6. Did the faces change?
  bool changed = true;
  if (local.lFaceNum != h->lFaceNum) {
    h->lFaceNum = local.lFaceNum;
  } else if (!h->bFacesChanged) {
    changed = !tracking;
    for (int64_t i = 0; i < local.lFaceNum && !changed; ++i)
      changed = !same_rect(local.rcFace[i], h->rcFace[i]) || local.lRoll[i] != h->lRoll[i];
  }

  // 7. Faces into the context.
  for (int64_t i = 0; i < h->lFaceNum; ++i) {
    h->rcFace[i] = local.rcFace[i];
    h->lRoll[i] = local.lRoll[i];
    const QVL_RECT& rc = h->rcFace[i];
    qvlJPrintf("----Face(%d):FaceRect=(%d,%d,%d,%d)\n", static_cast<int>(i), rc.left, rc.top, rc.right, rc.bottom);
    qvlJPrintf("----Face(%d):FaceRoll=%d\n", static_cast<int>(i), static_cast<int>(h->lRoll[i]));
    h->lOrient[i] = orient_of_roll(h->lRoll[i]);
  }

  // 8. Defaults for all slots.
  write_default_params(&h->param);

  // 9. Outlines.
  h->u64OutlineError = 0;
  int32_t r = 0;
  for (int64_t i = 0; i < h->lFaceNum; ++i) {
    const int32_t rc = make_outline(h, pFrame, host, model, changed, i, &r);
    if (rc != 0) {
      // The faces after i already hold this frame's boxes but still the outlines of whatever
      // faces had their slots before: with no count the next frame fits them afresh instead of
      // keeping another box's points as valid.
      for (int64_t k = i + 1; k < h->lFaceNum; ++k) h->outline[k].lPtNum = 0;
      return fail(h, pParam, pFaceInfo, rc);
    }
  }

  // 10-11. Reset face count, skin-service flags, softener.
  h->lResetFaceNum = h->lFaceNum;
  const uint64_t flags = (eModel & QVL_MODEL_MATTING) | (tracking ? QDM_FLAG_VIDEO : 0) |
                         (is_whole_image(eModel) ? QDM_FLAG_ALLSKIN : 0);
  if (flags != h->u64SkinFlags) {
    h->u64SkinFlags = flags;
    // The saved mask came from the contexts dropped here (in another mode): the next mask step
    // detects afresh.
    h->lMaskReuse = 0;
    for (QdmSkinCtx*& ctx : h->pSkinCtx) {
      QDM_UnInit(ctx);
      ctx = nullptr;
    }
  }
  if (!h->pSoftener) {
    h->pSoftener = QEG_SkinSoften_Init(h->hMemMgr);
    if (!h->pSoftener) qvlJPrintf("Face(all) QEG_SkinSoften_Init Error!\n");
  }

  // 12. Skin-mask contexts.
  reset_skin_contexts(h, eModel, img);

  // 13. Per-face defaults.
  for (int64_t i = 0; i < h->lFaceNum; ++i) {
    mark_face_defaults(&h->param, i, h->outline[i].lPtNum, outline_error(h, i));
    qvlJPrintf("Default Parameter Face(%d) OK!\n", static_cast<int>(i));
  }
  return finish(h, pParam, pFaceInfo, r);
}
