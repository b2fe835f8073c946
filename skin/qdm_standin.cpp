// Stand-in for the skin-mask contexts and skin filters until the real ones land: keeps deep
// copies of the faces and the levels, hands out an all-zero mask of the image's size, and leaves
// the pixels alone. No worker threads.
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "norvale/qdm.h"

namespace {

enum QdmCode : int32_t {
  kQdmOk = 0,
  kQdmErrArg = -2,
  kQdmErrFormat = -101,
  kQdmErrSize = -102,
  kQdmErrMemory = -201,
  kQdmErrNoFace = -905,
};

const ModuleVersion kVersion = {1, 0, 0, 0, "Norvale_Dermora_1.0.0.0", "01/15/2026",
                                "Copyright (c) Norvale Imaging. All rights reserved."};

}  // namespace

// Owns the face blocks, each outline's points and the mask, all allocated through mem. The levels
// are stored by the setters below.
struct QdmSkinCtx {
  MHandle mem = nullptr;
  uint64_t flags = 0;
  // A copy of the caller's record alone: its plane pointers still refer to the caller's pixels.
  QDM_IMG image{};
  // Face copies: one block of rectangles, one of rolls, outlines each with their own points.
  int64_t faceNum = 0;
  QVL_RECT* rects = nullptr;
  int64_t* rolls = nullptr;
  OutlineRef* outlines = nullptr;
  // Cached grey mask.
  uint8_t* mask = nullptr;
  int32_t maskW = 0, maskH = 0, maskPitch = 0;
  // Cleared by a reset while the buffer stays allocated, so a non-null mask does not by itself
  // mean a current one.
  bool maskValid = false;
  int64_t multiThread = 1;
  int64_t softenModel = 0x103;
  int64_t softenLevel = 0;
  int64_t whiteLevel = 0;
  int64_t complexionLevel = 0;
  int64_t foundationLevel = 0;
  int64_t ruddyLevel = 0;
  uint32_t colour = 0xABD7EF;
};

namespace {

// Frees the point arrays before the array that holds their pointers. faceNum bounds that loop, so
// entries below it must be initialised before this runs.
void drop_faces(QdmSkinCtx* c) {
  if (c->outlines) {
    for (int64_t i = 0; i < c->faceNum; ++i) MMemFree(c->mem, c->outlines[i].pPoints);
  }
  MMemFree(c->mem, c->outlines);
  MMemFree(c->mem, c->rolls);
  MMemFree(c->mem, c->rects);
  c->outlines = nullptr;
  c->rolls = nullptr;
  c->rects = nullptr;
  c->faceNum = 0;
}

// Grey and unlisted formats are refused. For planar layouts just the first plane's pointer is
// tested.
bool image_usable(const QDM_IMG* img) {
  if (img->i32Width < 1 || img->i32Height < 1) return false;
  switch (img->u32Format) {
    case QDM_IDX_Y1VY0U:
    case QDM_IDX_YUYV:
      return img->u.packed.pData != nullptr;
    case QDM_IDX_YUV420LP:
    case QDM_IDX_YUV420VU:
    case QDM_IDX_YUV420PLANAR:
    case QDM_IDX_YUV422PLANAR:
    case QDM_IDX_YUV422LP:
    case QDM_IDX_YUV444PLANAR:
      return img->u.planar.pPlane[0] != nullptr;
    default:
      return false;
  }
}

// Gives the context a zeroed mask of img's size. The face test comes first, so an unusable image
// without faces answers -905, not -101, unless one of the three flags is set.
int32_t ensure_mask(QdmSkinCtx* c, const QDM_IMG* img) {
  if (c->faceNum == 0 && (c->flags & (QDM_FLAG_ALLSKIN | QDM_FLAG_VIDEO | QDM_FLAG_MATTING)) == 0)
    return kQdmErrNoFace;
  if (!image_usable(img)) return kQdmErrFormat;
  // Rounds the row length up to a multiple of 4: width 5 gives pitch 8, width 8 stays 8.
  const int32_t pitch = (img->i32Width + 3) & ~3;
  // A buffer of the same geometry is reused; any difference in width, height or pitch replaces it.
  if (!c->mask || c->maskW != img->i32Width || c->maskH != img->i32Height || c->maskPitch != pitch) {
    MMemFree(c->mem, c->mask);
    c->mask = static_cast<uint8_t*>(MMemAlloc(c->mem, static_cast<uint64_t>(pitch) * img->i32Height));
    if (!c->mask) {
      c->maskW = c->maskH = c->maskPitch = 0;
      return kQdmErrMemory;
    }
    c->maskW = img->i32Width;
    c->maskH = img->i32Height;
    c->maskPitch = pitch;
  }
  // Needed for a reused buffer too, which may hold values a host put there through
  // QDM_SkinMaskSet.
  std::memset(c->mask, 0, static_cast<size_t>(pitch) * img->i32Height);
  c->maskValid = true;
  return kQdmOk;
}

// The view borrows the context's buffer: it must not be freed by the receiver and ends when the
// mask is replaced or the context is destroyed.
void fill_mask_view(const QdmSkinCtx* c, QDM_IMG* out) {
  std::memset(out, 0, sizeof *out);
  out->u32Format = QDM_IDX_GREY;
  out->i32Width = c->maskW;
  out->i32Height = c->maskH;
  out->u.packed.i32Pitch = c->maskPitch;
  out->u.packed.pData = c->mask;
}

}  // namespace

extern "C" {

int32_t QDM_Init(MHandle hMemMgr, uint64_t u64Flags, QdmSkinCtx** ppCtx) {
  if (!ppCtx) return kQdmErrArg;
  *ppCtx = nce::mmem_new<QdmSkinCtx>(hMemMgr);
  if (!*ppCtx) return kQdmErrMemory;
  (*ppCtx)->mem = hMemMgr;
  (*ppCtx)->flags = u64Flags;
  return kQdmOk;
}

// The context goes last, because the pointers to free and the memory handle are read from it.
void QDM_UnInit(QdmSkinCtx* pCtx) {
  if (!pCtx) return;
  drop_faces(pCtx);
  MMemFree(pCtx->mem, pCtx->mask);
  nce::mmem_delete(pCtx->mem, pCtx);
}

// The image record is stored and the old mask and faces are dropped before the face list is
// examined, so a later failure leaves the new image with no faces.
int32_t QDM_ResetFacesInImage(QdmSkinCtx* pCtx, const QDM_IMG* pImg, const QdmFaces* pFaces) {
  if (!pCtx || !pImg || !pFaces || pFaces->lFaceNum < 0) return kQdmErrArg;
  pCtx->image = *pImg;
  pCtx->maskValid = false;
  drop_faces(pCtx);
  const int64_t n = pFaces->lFaceNum;
  if (n == 0) return kQdmOk;
  if (!pFaces->pRects) return kQdmErrArg;
  MHandle m = pCtx->mem;
  const auto un = static_cast<uint64_t>(n);
  pCtx->rects = static_cast<QVL_RECT*>(MMemAlloc(m, un * sizeof(QVL_RECT)));
  pCtx->rolls = static_cast<int64_t*>(MMemAlloc(m, un * sizeof(int64_t)));
  pCtx->outlines = static_cast<OutlineRef*>(MMemAlloc(m, un * sizeof(OutlineRef)));
  // The outline entries are still uninitialised here, so that array is freed directly and its
  // pointer cleared before drop_faces releases the other two blocks.
  if (!pCtx->rects || !pCtx->rolls || !pCtx->outlines) {
    MMemFree(m, pCtx->outlines);
    pCtx->outlines = nullptr;
    drop_faces(pCtx);
    return kQdmErrMemory;
  }
  pCtx->faceNum = n;
  std::memcpy(pCtx->rects, pFaces->pRects, un * sizeof(QVL_RECT));
  // Nulling every outline before copying any points lets drop_faces run midway: if face 2 of 5
  // fails, entries 2 to 4 hold null.
  for (int64_t i = 0; i < n; ++i) {
    pCtx->rolls[i] = pFaces->pRolls ? pFaces->pRolls[i] : 0;
    pCtx->outlines[i] = OutlineRef{nullptr, 0};
  }
  if (!pFaces->pOutlines) return kQdmOk;
  for (int64_t i = 0; i < n; ++i) {
    const OutlineRef& src = pFaces->pOutlines[i];
    // A face without outline points is kept, with an empty outline beside its rectangle and roll.
    if (src.lCount <= 0 || !src.pPoints) continue;
    auto* pts = static_cast<QVL_POINT*>(MMemAlloc(m, static_cast<uint64_t>(src.lCount) * sizeof(QVL_POINT)));
    if (!pts) {
      drop_faces(pCtx);
      return kQdmErrMemory;
    }
    std::memcpy(pts, src.pPoints, static_cast<size_t>(src.lCount) * sizeof(QVL_POINT));
    pCtx->outlines[i] = OutlineRef{pts, src.lCount};
  }
  return kQdmOk;
}

// Passing an image always rebuilds the mask, replacing one the host set. With null, a valid mask
// is kept, otherwise one is made for the last reset's image. The view is filled on failure too, so
// check the code before using it.
int32_t QDM_SkinMaskDetect(QdmSkinCtx* pCtx, uint64_t, const QDM_IMG* pImg, QDM_IMG* pMaskOut) {
  if (!pCtx) return kQdmErrArg;
  int32_t rc = kQdmOk;
  if (pImg || !pCtx->maskValid) rc = ensure_mask(pCtx, pImg ? pImg : &pCtx->image);
  if (pMaskOut) fill_mask_view(pCtx, pMaskOut);
  return rc;
}

int32_t QDM_SkinMaskSet(QdmSkinCtx* pCtx, const QDM_IMG* pMask) {
  if (!pCtx) return kQdmErrArg;
  if (!pMask) return kQdmOk;
  // The host handed back the context's own buffer, perhaps edited in place: take over its geometry
  // without copying or freeing.
  if (pMask->u.packed.pData == pCtx->mask && pCtx->mask) {
    pCtx->maskW = pMask->i32Width;
    pCtx->maskH = pMask->i32Height;
    pCtx->maskPitch = pMask->u.packed.i32Pitch;
    pCtx->maskValid = true;
    return kQdmOk;
  }
  const int32_t w = pMask->i32Width, h = pMask->i32Height, pitch = pMask->u.packed.i32Pitch;
  if (w < 1 || h < 1 || pitch < w || !pMask->u.packed.pData) return kQdmErrArg;
  // Rows are packed without padding: with width 5 and source pitch 8, row 1 moves from byte 8 to
  // byte 5.
  auto* copy = static_cast<uint8_t*>(MMemAlloc(pCtx->mem, static_cast<uint64_t>(w) * h));
  if (!copy) return kQdmErrMemory;
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(copy + static_cast<size_t>(y) * w, pMask->u.packed.pData + static_cast<size_t>(y) * pitch, w);
  // Freed after the copy, so a failed allocation keeps the previous mask and a source pointing
  // inside the old buffer is still readable while copied.
  MMemFree(pCtx->mem, pCtx->mask);
  pCtx->mask = copy;
  pCtx->maskW = w;
  pCtx->maskH = h;
  pCtx->maskPitch = w;
  pCtx->maskValid = true;
  return kQdmOk;
}

int32_t QDM_EnableMultiThread(QdmSkinCtx* pCtx, int64_t lOn) {
  if (!pCtx) return kQdmErrArg;
  pCtx->multiThread = lOn;
  return kQdmOk;
}

// Returns the previous value so a caller can restore it; a null context answers -2 through the
// same return value.
int64_t QDM_SetSoftenModel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return kQdmErrArg;
  const int64_t old = pCtx->softenModel;
  pCtx->softenModel = v;
  return old;
}

int64_t QDM_SetSoftenLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return kQdmErrArg;
  const int64_t old = pCtx->softenLevel;
  pCtx->softenLevel = v;
  return old;
}

int64_t QDM_SetSkinWhiteLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return kQdmErrArg;
  const int64_t old = pCtx->whiteLevel;
  pCtx->whiteLevel = v;
  return old;
}

int32_t QDM_SetSkinComplexionLevel(QdmSkinCtx* pCtx, int64_t lComplexion, int64_t lFoundation) {
  if (!pCtx) return kQdmErrArg;
  // -1 leaves a level as it is: (-1, 30) changes the foundation alone. Other values are stored
  // unclamped.
  if (lComplexion != -1) pCtx->complexionLevel = lComplexion;
  if (lFoundation != -1) pCtx->foundationLevel = lFoundation;
  return kQdmOk;
}

int32_t QDM_SetSkinRuddyLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return kQdmErrArg;
  // A negative level is ignored, yet the call still reports success.
  if (v >= 0) pCtx->ruddyLevel = v;
  return kQdmOk;
}

int32_t QDM_SetSkinComplexionColor(QdmSkinCtx* pCtx, uint32_t c) {
  if (!pCtx) return kQdmErrArg;
  pCtx->colour = c;
  return kQdmOk;
}

int32_t QDM_SkinSoften(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pCtx || !pSrc || !pDst) return kQdmErrArg;
  if (pSrc->i32Width != pDst->i32Width || pSrc->i32Height != pDst->i32Height) return kQdmErrSize;
  if (pSrc->u32Format != pDst->u32Format) return kQdmErrFormat;
  // The one effect on the context is creating a missing mask, so its failures, such as -905
  // without faces, come back from here.
  if (!pCtx->maskValid) return ensure_mask(pCtx, pSrc);
  return kQdmOk;
}

int32_t QDM_SkinComplexion(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  // In place only: both arguments must be the same record, not merely records of the same pixels.
  if (!pCtx || !pSrc || pSrc != pDst) return kQdmErrArg;
  // With all three levels below 1, as after QDM_Init, it succeeds without needing a mask or faces.
  if (pCtx->complexionLevel < 1 && pCtx->ruddyLevel < 1 && pCtx->foundationLevel < 1) return kQdmOk;
  if (!pCtx->maskValid) return ensure_mask(pCtx, pSrc);
  return kQdmOk;
}

// The version getters share one static record, which callers must not free.
const ModuleVersion* QDM_GetDermoraVersion(void) { return &kVersion; }
const ModuleVersion* QDM_GetSkinMaskVersion(void) { return &kVersion; }
const ModuleVersion* QDM_GetSkinSoftenVersion(void) { return &kVersion; }
const ModuleVersion* QDM_GetSkinBrightVersion(void) { return &kVersion; }
const ModuleVersion* QDM_GetFoundationVersion(void) { return &kVersion; }

}  // extern "C"
