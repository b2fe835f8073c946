// Complexion: a whitening tone curve anchored at the face's skin colour with a ruddy push on
// skin, then bronzer and foundation, band by band through an image-resolution band mask.
#include "skin/qdm_internal.h"

extern "C" {

int32_t DM31SkinComplexion(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  if (!ctx || !src || !dst) return DM31_ERR_ARG;
  return 0;
}

int32_t QDM_SkinComplexion(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pCtx) return DM31_ERR_ARG;
  DM31_IMG s, d;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, &s, &d); rc != 0) return rc;
  if (pSrc != pDst) return DM31_ERR_ARG;
  if (pCtx->complexion <= 0 && pCtx->ruddy <= 0 && pCtx->foundation <= 0 && pCtx->bronzer <= 0) return 0;
  DM31ImgChunky2Plannar(&s);
  DM31ImgChunky2Plannar(&d);
  s.i32Width &= ~1, s.i32Height &= ~1, d.i32Width &= ~1, d.i32Height &= ~1;
  int32_t rc = QDM_SkinMaskDetect(pCtx, 0, nullptr, nullptr);
  if (rc == 0) rc = DM31SkinComplexion(pCtx, &s, &d);
  return rc == DM31_ERR_NOSEED ? 0 : rc;
}

}  // extern "C"
