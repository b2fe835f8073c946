// Beauty processing: copy, parameter merge, host key points, skin masks, skin filters and warps
// of the faces the last face reset left in the context.
#include <algorithm>
#include <cstring>

#include "engine/framework/frame_copy.h"
#include "engine/framework/qvl_context.h"
#include "norvale/knt.h"

using namespace nce::qvl;

namespace {

// 2,073,600 pixels. Tracking frames of at least this size are warped with quality 1 instead of 2.
constexpr int64_t kLargeFramePixels = 1920 * 1080;
constexpr int64_t kSoftenerMaxLevel = 100;

int to_int(int64_t v) { return static_cast<int>(v); }
// For log output only: the upper half of a 64-bit address is dropped, so two different pointers
// can give the same value.
unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A callback's cancel answer as the call's 32-bit result: saturated, so that no non-zero answer
// (1 << 32, INT64_MIN) comes back as 0, success.
int32_t cancel_code(int64_t answer) {
  // 1 << 32 becomes 2147483647, while a small answer such as -1 passes through unchanged.
  return static_cast<int32_t>(std::clamp<int64_t>(answer, INT32_MIN, INT32_MAX));
}

// level x num / den without overflow, saturated to the 64-bit range.
int64_t scaled_level(int64_t level, int64_t num, int64_t den) {
  // The product is formed in 128 bits before dividing. The division drops the fraction: level 33
  // at 60/100 is 1980/100, which gives 19.
  const __int128 v = static_cast<__int128>(level) * num / den;
  return static_cast<int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX));
}

// The pyramid softener takes levels 0..100 and treats anything above as 100: a larger product
// must not wrap in its 32-bit word (2^32 would switch the effect off).
uint32_t softener_level(int64_t level, int64_t num) {
  // Level 40 at 60 percent gives 24, level 200 at 80 percent gives 160 and is held at 100, and a
  // negative level gives 0 rather than a huge unsigned value.
  return static_cast<uint32_t>(std::clamp<int64_t>(scaled_level(level, num, 100), 0, kSoftenerMaxLevel));
}

// Codes are 32-bit values; the skin-mask calls hand theirs out in 64 bits.
void log_error(const char* name, int64_t rc) {
  if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", name, static_cast<int>(rc));
}

// Progress reports: each raises the percentage by 4 (at most 100); a non-zero answer cancels.
struct Progress {
  QvlProgressFn fn;
  void* user;
  // Equals the first value reported by QVL_Process, so the first step after it reports 8.
  int64_t percent = 4;

  int32_t step(int calls = 1) {
    // Makes several reports in a row to stand for a larger share of work: step(6) from 4 reports
    // 8, 12, 16, 20, 24 and 28. The first non-zero answer ends the row, and without a callback
    // nothing is counted.
    for (int i = 0; i < calls && fn; ++i) {
      percent = std::min<int64_t>(percent + 4, 100);
      const int64_t answer = fn(percent, 0, user);
      if (answer != 0) {
        qvlJPrintf("Error: %s=%d!!!\n", "QVL_Process", cancel_code(answer));
        return cancel_code(answer);
      }
    }
    return 0;
  }
};

// A point counts only if both coordinates are non-zero, so (0, 120) alone is not enough. The
// stored count is limited to the array size before the loop, so a bad count cannot read past the
// points.
bool has_points(const FaceOutline95& o) {
  const int64_t n = std::clamp<int64_t>(o.lPtNum, 0, QVL_OUTLINE_MAX_POINTS);
  for (int64_t k = 0; k < n; ++k)
    if (o.pt[k].x != 0 && o.pt[k].y != 0) return true;
  return false;
}

// Keeps a grey copy of the detected mask; false only when its buffer cannot be allocated.
bool save_mask(QvlContext* c, const QDM_IMG& m) {
  QDM_IMG& s = c->savedMask;
  const int64_t bytes = static_cast<int64_t>(m.i32Height) * m.u.packed.i32Pitch;
  // The buffer is kept while width, height and pitch all match, which avoids an allocation for
  // each detected mask. Any difference, or no buffer yet, replaces it.
  if (s.i32Width != m.i32Width || s.i32Height != m.i32Height || s.u.packed.i32Pitch != m.u.packed.i32Pitch ||
      !s.u.packed.pData) {
    qvlJMemFree(c->hMemMgr, s.u.packed.pData);
    // Clearing right after the free matters if the allocation fails: the saved mask is then
    // plainly empty, with no old size or dangling pointer for a later call to adopt.
    std::memset(&s, 0, sizeof s);
    s.u.packed.pData = static_cast<uint8_t*>(qvlJMemAlloc(c->hMemMgr, static_cast<uint64_t>(bytes)));
    if (!s.u.packed.pData) return false;
    s.i32Width = m.i32Width;
    s.i32Height = m.i32Height;
    s.u.packed.i32Pitch = m.u.packed.i32Pitch;
  }
  s.u32Format = QDM_IDX_GREY;
  qvlJMemCpy(s.u.packed.pData, m.u.packed.pData, static_cast<uint64_t>(bytes));
  return true;
}

// Grey masks use one byte per pixel, so a row pitch below the width could not hold a row.
bool mask_usable(const QDM_IMG& m) {
  return m.u.packed.pData && m.i32Width > 0 && m.i32Height > 0 && m.u.packed.i32Pitch >= m.i32Width;
}

// Mask step of one face: detect and save, or adopt the saved mask on alternate frames.
int32_t mask_step(QvlContext* c, QdmSkinCtx* ctx, const QDM_IMG& inImg) {
  // Only running out of memory is returned to the caller. Detection and set errors are logged, and
  // the face is still filtered; ok merely decides whether the next call may reuse the mask.
  bool ok = true;
  if (c->lMaskReuse == 0) {
    QDM_IMG mask{};
    const int32_t rc = static_cast<int32_t>(QDM_SkinMaskDetect(ctx, 0, &inImg, &mask));
    log_error("QDM_SkinMaskDetect", rc);
    // A failed detection leaves nothing worth reusing on the next frame.
    ok = rc == 0 && mask_usable(mask);
    if (ok && !save_mask(c, mask)) {
      qvlJPrintf("Error: %s=%d!!!\n", "QVL_Process", kErrMemory);
      return kErrMemory;
    }
  } else if (c->savedMask.u.packed.pData) {
    log_error("QDM_SkinMaskSet", QDM_SkinMaskSet(ctx, &c->savedMask));
  } else {
    // Reuse was due but nothing is saved, so the counter goes back to 0 and the next call detects.
    ok = false;
  }
  const bool alternate = (c->eModel & (QVL_MODEL_WHOLE_IMAGE | QVL_MODEL_MATTING)) != 0;
  // The counter flips between 0 and 1. At 0 a good detection sets it to 1; at 1 the saved mask is
  // adopted and it returns to 0, so detection runs on every other call. Without the whole-image or
  // matting bits it stays 0 and each call detects.
  c->lMaskReuse = (ok && c->lMaskReuse < 1 && alternate) ? c->lMaskReuse + 1 : 0;
  return kOk;
}

struct FrameViews {
  // The output frame is held in two forms, because the pyramid softener and the warps take the
  // offscreen while the skin calls take the skin image. Both stand for the same picture, so one
  // filter's result is the next one's input.
  QSVL_OFFSCREEN* out;
  QDM_IMG inImg;
  QDM_IMG outImg;
};

// Softening and brightening share one filter pass, so either being enabled runs it. The step
// number grows by two on both paths, which keeps the log numbering the same.
void soften_and_bright(QvlContext* c, QdmSkinCtx* ctx, FrameViews& v, int64_t i, int* step) {
  const QVL_PARAM& p = c->param;
  const bool soft = p.eSkinSoften.status[i] == QVL_STATUS_ENABLE;
  const bool bright = p.eSkinBright.status[i] == QVL_STATUS_ENABLE;
  const uint32_t m = c->eModel;
  if (!soft && !bright) {
    qvlJPrintf("%2d----Face(%1d) SkinSoften Skip! \n", ++*step, to_int(i));
    qvlJPrintf("%2d----Face(%1d) SkinBright Skip! \n", ++*step, to_int(i));
    return;
  }
  const int64_t t0 = qvlJGetCurrentTime();
  QDM_SetSoftenModel(ctx, (m & (QVL_MODEL_SOFTEN_A | QVL_MODEL_SOFTEN_B)) ? 0 : 0x103);
  // The skin context outlives this call, so a disabled effect gets an explicit level 0 instead of
  // keeping one set for an earlier frame.
  QDM_SetSoftenLevel(ctx, soft ? p.eSkinSoften.lLevel : 0);
  if (bright) {
    // Integer half: levels 40 and 41 both give 20.
    const int64_t w = p.eSkinBright.lLevel / 2;
    // True for whole-image models that are not tracking. Brightening then goes through a
    // complexion pass of its own before softening, with the white level at 0 so that it is not
    // applied twice.
    if ((m & (QVL_MODEL_TRACKING | QVL_MODEL_WHOLE_IMAGE)) == QVL_MODEL_WHOLE_IMAGE) {
      QDM_SetSkinWhiteLevel(ctx, 0);
      QDM_SetSkinComplexionLevel(ctx, w, 0);
      QDM_SetSkinRuddyLevel(ctx, 0);
      log_error("QDM_SkinComplexion", QDM_SkinComplexion(ctx, &v.outImg, &v.outImg));
    } else {
      QDM_SetSkinWhiteLevel(ctx, w);
    }
  } else {
    QDM_SetSkinWhiteLevel(ctx, 0);
  }
  // Tracking whole-image models leave the skin softener aside and send both effects to the pyramid
  // softener in one call, scaled down: bright 40 becomes 24 and soften 30 also becomes 24.
  if (is_tracking(m) && is_whole_image(m)) {
    QEGSoftenParams q{bright ? softener_level(p.eSkinBright.lLevel, 60) : 0u, 0u,
                      soft ? softener_level(p.eSkinSoften.lLevel, 80) : 0u, 1u, 0u, 0u};
    log_error("QEG_SkinSoften", QEG_SkinSoften(c->pSoftener, v.out, nullptr, nullptr, &q, 0));
  } else {
    log_error("QSK_SkinSoften", QDM_SkinSoften(ctx, &v.outImg, &v.outImg));
  }
  qvlJPrintf("%2d----Face(%1d) SkinSoften OK!\t\ttime= %-6dms\n", ++*step, to_int(i), 0);
  qvlJPrintf("%2d----Face(%1d) SkinBright OK!\t\ttime= %-6dms\n", ++*step, to_int(i),
             qvlJElapsedMs(t0));
}

// Runs after softening and works on its result in place. A colour that cannot be set is only
// logged, and the complexion pass still runs.
void foundation(QvlContext* c, QdmSkinCtx* ctx, FrameViews& v, int64_t i, int* step) {
  const QVL_PARAM& p = c->param;
  if (p.eFoundation.status[i] != QVL_STATUS_ENABLE) {
    qvlJPrintf("%2d----Face(%1d) Foundation Skip! \n", ++*step, to_int(i));
    return;
  }
  const int64_t t0 = qvlJGetCurrentTime();
  log_error("QDM_SetSkinComplexionColor", QDM_SetSkinComplexionColor(ctx, p.eFoundation.u32Color));
  QDM_SetSkinComplexionLevel(ctx, 0, p.eFoundation.lLevel);
  log_error("QDM_SkinComplexion", QDM_SkinComplexion(ctx, &v.outImg, &v.outImg));
  qvlJPrintf("%2d----Face(%1d) Foundation OK!\t\ttime= %-6dms\n", ++*step, to_int(i),
             qvlJElapsedMs(t0));
}

// One warp: its own handle, levels, transform in place, release; errors are logged and dropped.
void warp(QvlContext* c, QSVL_OFFSCREEN* img, KNT_FACEINFO* face, int64_t mode, int64_t quality, int64_t a,
          int64_t b, const char* name) {
  KntContext* k = nullptr;
  log_error(name, KNT_Init(c->hMemMgr, mode, quality, &k));
  KNT_INTENSITY lv{a, b};
  log_error(name, KNT_SetIntensity(k, &lv));
  // Source and destination are the same image, so successive warps of a face build on one another.
  log_error(name, KNT_Transform(k, img, face, img));
  KNT_UnInit(k);
}

// The result is 0 or the callback's cancel code; warp failures never reach the caller. Cancelling
// leaves the warps already made in the output.
int32_t warp_face(QvlContext* c, const QSVL_OFFSCREEN& in, FrameViews& v, int64_t i, int* step,
                  Progress& progress) {
  // A face without usable points is passed over entirely: it adds no log steps and no progress
  // reports.
  if (!has_points(c->outline[i])) return 0;
  const QVL_PARAM& p = c->param;
  // A shallow copy: the width can be changed here without touching the caller's structure, while
  // the planes are still the output's own pixels.
  QSVL_OFFSCREEN img = *v.out;
  // Rounds down to an even width, so 641 becomes 640 and the last column is left out of the warps.
  img.i32Width &= ~1;
  // The width is widened before multiplying so that the area cannot overflow 32 bits. While
  // tracking, 1920x1080 gives quality 1 and 1280x720 gives 2; without tracking the answer is
  // always 2.
  const int64_t quality =
      (is_tracking(c->eModel) && static_cast<int64_t>(in.i32Width) * in.i32Height >= kLargeFramePixels) ? 1 : 2;
  // Describes exactly one face by pointing into the context's slots, so key points written earlier
  // in the same call are the ones used here.
  KNT_FACEINFO face{&c->rcFace[i], &c->lOrient[i], 1, c->outline[i].pt, c->outline[i].lPtNum};
  const auto on = [&](const uint8_t* status) { return status[i] == QVL_STATUS_ENABLE; };
  const int fi = to_int(i);
  int64_t t0 = qvlJGetCurrentTime();

  if (on(p.eNoseHighlight.status)) {
    warp(c, &img, &face, KNT_MODE_HIGHLIGHT, quality, p.eNoseHighlight.lLevel, 0, "eNoseHighlight");
    qvlJPrintf("%d----Face(%1d) NoseHighlight OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
  } else {
    qvlJPrintf("%2d----Face(%1d) NoseHighlight Skip! \n", ++*step, fi);
  }
  if (int32_t a = progress.step()) return a;

  t0 = qvlJGetCurrentTime();
  if (on(p.eSmileDefine.status)) {
    warp(c, &img, &face, KNT_MODE_SMILE, quality, p.eSmileDefine.lLevel, 0, "eSmileDefine");
    qvlJPrintf("%d----Face(%1d) SmileDefine OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
  } else {
    qvlJPrintf("%2d----Face(%1d) SmileDefine Skip! \n", ++*step, fi);
  }
  if (int32_t a = progress.step()) return a;

  t0 = qvlJGetCurrentTime();
  if (on(p.eCheekLift.status)) {
    warp(c, &img, &face, KNT_MODE_CHEEK_LIFT, quality, p.eCheekLift.lLevel, 0, "eCheekLift");
    qvlJPrintf("%d----Face(%1d) CheekLift OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
  } else {
    qvlJPrintf("%2d----Face(%1d) CheekLift Skip! \n", ++*step, fi);
  }
  if (int32_t a = progress.step()) return a;

  const bool eye = on(p.eEyeEnlargment.status);
  const bool slender = on(p.eSlenderFace.status);
  // Slender runs at 60 percent of the requested level: 50 becomes 30. Eye enlargement is passed on
  // unscaled.
  const int64_t slenderLevel = scaled_level(p.eSlenderFace.lLevel, 60, 100);
  t0 = qvlJGetCurrentTime();
  // Both effects are done by a single combined warp, so the pixels are resampled once rather than
  // twice. The slender level comes first and the eye level second; when only one effect is on, its
  // level takes the first place and the second is 0.
  if (eye && slender) {
    warp(c, &img, &face, KNT_MODE_SLENDER_EYE, quality, slenderLevel, p.eEyeEnlargment.lLevel, "eEyeEnlargment");
    qvlJPrintf("%d----Face(%1d) EyeEnlargment OK!\t\ttime= %-6dms\n", ++*step, fi, 0);
    qvlJPrintf("%d----Face(%1d) SlenderFace OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
  } else if (eye) {
    warp(c, &img, &face, KNT_MODE_EYE, quality, p.eEyeEnlargment.lLevel, 0, "eEyeEnlargment");
    qvlJPrintf("%d----Face(%1d) EyeEnlargment OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
    qvlJPrintf("%2d----Face(%1d) SlenderFace Skip! \n", ++*step, fi);
  } else if (slender) {
    qvlJPrintf("%2d----Face(%1d) EyeEnlargment Skip! \n", ++*step, fi);
    warp(c, &img, &face, KNT_MODE_SLENDER, quality, slenderLevel, 0, "eSlenderFace");
    qvlJPrintf("%d----Face(%1d) SlenderFace OK!\t\ttime= %-6dms\n", ++*step, fi, qvlJElapsedMs(t0));
  } else {
    qvlJPrintf("%2d----Face(%1d) EyeEnlargment Skip! \n", ++*step, fi);
    qvlJPrintf("%2d----Face(%1d) SlenderFace Skip! \n", ++*step, fi);
  }
  return 0;
}

}  // namespace

// Copies the input to the output, then filters the output in place: skin first, warps last.
// Refused arguments and sizes return before anything is written. After the copy, a cancel or a
// memory error returns at once and leaves the output partly processed, while filter errors are
// logged and do not change the result.
extern "C" int32_t QVL_Process(QVL_HANDLE h, const QSVL_OFFSCREEN* pInput, const QVL_PARAM* pNewParam,
                               const QvlKeyPointSet* pSubset, QSVL_OFFSCREEN* pOutput, QvlProgressFn fnProgress,
                               void* pUser) {
  qvlJPrintf("\n=============QVL_Process============\n");
  // Has to come before the log lines below, which read the input's fields.
  if (!h || !pInput) return kErrArg;
  qvlJPrintf("Input image format=0x%0x, width=%d, height=%d\n", pInput->u32PixelArrayFormat, pInput->i32Width,
             pInput->i32Height);
  qvlJPrintf("Input image ppu8Plane[0]=08x%0x, ppu8Plane[1]=0x%08x, pi32Pitch[0]=%d, pi32Pitch[1]=%d\n",
             low32(pInput->ppu8Plane[0]), low32(pInput->ppu8Plane[1]), pInput->pi32Pitch[0], pInput->pi32Pitch[1]);
  if (!pOutput) return kErrArg;
  if (pInput->i32Width != pOutput->i32Width || pInput->i32Height != pOutput->i32Height ||
      pInput->u32PixelArrayFormat != pOutput->u32PixelArrayFormat)
    return kErrSize;

  // 3. Face range. A subset that reaches outside the face set is refused: it would index past
  // the 32 face slots.
  int64_t first = 0, count = h->lFaceNum;
  if (pSubset) {
    count = pSubset->faces.lFaceNum;
    first = pSubset->lFirstFace;
    if (is_whole_image(h->eModel) && first != 0) return kErrSubsetAllFaces;
    // Subtracting avoids overflow in first + count. With 3 faces, first 2 and count 2 is refused
    // because 2 > 1. A first beyond the face count makes the right side negative, so even a count
    // of 0 is refused.
    if (first < 0 || count < 0 || count > h->lFaceNum - first) return kErrArg;
    if (pSubset->pParts) {
      // All part sets are checked before the copy and the merge, so one bad face refuses the call
      // without changing the frame, the parameters or the outlines.
      for (int64_t i = first; i < first + count; ++i)
        if (!parts_valid(pSubset->pParts[i])) return kErrArg;
    }
  }
  const int64_t end = first + count;

  // 4. Copy (a format it cannot copy is refused only when there is something to copy).
  if (const int32_t rc = copy_frame(*pInput, *pOutput); rc != 0) {
    qvlJPrintf("Error: %s=%d!!!\n", "QVL_Process", rc);
    return rc;
  }

  // 5-7. Merge, key points, outline report.
  // An empty subset names no face: the request goes to every slot.
  if (pNewParam) {
    // The merge goes into the context's own parameters, which later calls keep using: a null
    // pNewParam processes with the settings merged before.
    if (count == 0) merge_params(&h->param, *pNewParam, 0, QVL_MAX_FACES);
    else merge_params(&h->param, *pNewParam, first, end);
  }
  // Done ahead of the outline report and the warps, so both see the host's points instead of the
  // detected ones.
  if (pSubset && pSubset->pParts) {
    for (int64_t i = first; i < end; ++i) {
      qvlJPrintf("Update Key Points Face(%d) ...\n", to_int(i));
      write_outline_parts(pSubset->pParts[i], &h->outline[i]);
    }
  }
  for (int64_t i = first; i < end; ++i) {
    // This only reports. Whether a face is warped is decided separately by has_points.
    if (!outline_error(h, i)) {
      qvlJPrintf("Face(%d) Feature Points Updated!", to_int(i));
      qvlJPrintf("\n");
    } else {
      qvlJPrintf("Face(%d) No Feature Points Valid!\n", to_int(i));
    }
  }

  // 8-9.
  Progress progress{fnProgress, pUser};
  if (fnProgress) {
    // The first call only reports the start: a cancel here is returned without an error line.
    if (const int64_t a = fnProgress(progress.percent, 0, pUser); a != 0) return cancel_code(a);
  }
  qvlJPrintf("Process all features...\n");

  // Built after the copy. Masks are detected on the input image, which the filters never write, so
  // an earlier face's filtering cannot affect a later face's mask.
  FrameViews v{pOutput, skin_image_of(*pInput), skin_image_of(*pOutput)};
  const uint32_t m = h->eModel;
  const bool tracking = is_tracking(m);
  const bool allFaces = is_all_faces(m);

  // 10. No faces while tracking with matting: restart the softener and the masks.
  if (count == 0 && tracking && (m & QVL_MODEL_MATTING)) {
    // The saved mask is of faces that have left: the next face is detected, not given it.
    h->lMaskReuse = 0;
    const int64_t t0 = qvlJGetCurrentTime();
    QEGSoftenParams zero{};
    log_error("QEG_SkinSoften", QEG_SkinSoften(h->pSoftener, pOutput, nullptr, nullptr, &zero, 0));
    qvlJPrintf("QEG_SkinSoften Reinitialize OK!\ttime= %-6dms\n", qvlJElapsedMs(t0));
    // Covers the contexts of all slots, not just those used last. The detected masks are thrown
    // away; the calls are made for their effect on the contexts.
    for (int k = 0; k < QVL_MAX_FACES; ++k) {
      const int64_t t1 = qvlJGetCurrentTime();
      QDM_IMG mask{};
      log_error("QDM_SkinMaskDetect", QDM_SkinMaskDetect(h->pSkinCtx[k], 0, &v.inImg, &mask));
      qvlJPrintf("**----Face(%1d) Skin Mask Reinitialize OK!\ttime= %-6dms\n", k, qvlJElapsedMs(t1));
    }
  }

  // 11. Skin.
  int step = 0;
  for (int64_t i = first; i < end; ++i) {
    // An all-faces model uses context 0 and leaves the loop after one pass, so three faces cost
    // one skin pass there and three otherwise.
    QdmSkinCtx* ctx = h->pSkinCtx[allFaces ? 0 : i];
    log_error("QDM_EnableMultiThread", QDM_EnableMultiThread(ctx, h->bMultiThread));
    // Outside tracking the previous picture may be unrelated, so the counter is cleared before
    // each pass and the mask is detected afresh.
    if (!tracking) h->lMaskReuse = 0;
    const int64_t t0 = qvlJGetCurrentTime();
    // Tracking whole-image models skip the mask, since their softening goes through
    // QEG_SkinSoften, which is not given this skin context.
    if (!(tracking && is_whole_image(m))) {
      if (const int32_t rc = mask_step(h, ctx, v.inImg); rc != 0) return rc;
    }
    qvlJPrintf("**----Face(%1d) Skin Mask Detect OK!\ttime= %-6dms\n", to_int(i), qvlJElapsedMs(t0));
    // One skin pass makes 6 + 1 + 4 = 11 reports, or 44 percent: from 4 the first face ends at 48,
    // the second at 92, and the third is held at 100.
    if (const int32_t a = progress.step(6)) return a;
    soften_and_bright(h, ctx, v, i, &step);
    if (const int32_t a = progress.step()) return a;
    foundation(h, ctx, v, i, &step);
    if (const int32_t a = progress.step(4)) return a;
    if (allFaces) break;
  }

  // 12. Warps, per face with points.
  for (int64_t i = first; i < end; ++i) {
    // A second loop, so the skin work of all faces is finished before any pixels move; the masks
    // come from the unwarped input and would no longer line up afterwards. Each face in the range
    // is visited, even when the skin loop stopped after one pass.
    if (const int32_t a = warp_face(h, *pInput, v, i, &step, progress)) return a;
  }
  return kOk;
}
