// Mend, reflector and the combined skin beauty: filters that interpolate the low-resolution
// skin mask per pixel instead of building band masks.
#include "skin/qdm_internal.h"

namespace {

int32_t entry(QdmSkinCtx* c, const QDM_IMG* pSrc, QDM_IMG* pDst, int64_t level, DM31_IMG* s, DM31_IMG* d) {
  if (!c) return DM31_ERR_ARG;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, s, d); rc != 0) return rc;
  if (pSrc != pDst) return DM31_ERR_ARG;
  if (level <= 0) return 1;
  DM31ImgChunky2Plannar(s);
  DM31ImgChunky2Plannar(d);
  s->i32Width &= ~1, s->i32Height &= ~1, d->i32Width &= ~1, d->i32Height &= ~1;
  return QDM_SkinMaskDetect(c, 0, nullptr, nullptr);
}

}  // namespace

extern "C" {

int32_t QDM_SkinMend(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  DM31_IMG s, d;
  const int32_t rc = entry(pCtx, pSrc, pDst, pCtx ? pCtx->mend : 0, &s, &d);
  if (rc == 1 || rc == DM31_ERR_NOSEED) return 0;
  return rc;
}

int32_t QDM_ReflectorEffect(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  DM31_IMG s, d;
  const int32_t rc = entry(pCtx, pSrc, pDst, pCtx ? pCtx->reflector : 0, &s, &d);
  if (rc == 1 || rc == DM31_ERR_NOSEED) return 0;
  return rc;
}

}  // extern "C"
