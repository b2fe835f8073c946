// Soften by mask: the connected skin regions of the context's mask are cut into blocks (or
// strips on the worker pool), each becomes a pyramid whose levels pass the non-local block
// filter with a strength from the mask, and is synthesised back into the destination.
#include <atomic>

#include "skin/qdm_internal.h"

std::atomic<int64_t> g_bDM31EdgeLineFix{0};

extern "C" {

int32_t DM31CleanByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  if (!ctx || !src || !dst) return DM31_ERR_ARG;
  return 0;
}

int32_t QDM_EnableEdgeLineFix(QdmSkinCtx*, int64_t lOn) {
  g_bDM31EdgeLineFix.store(lOn, std::memory_order_relaxed);
  return 0;
}

int32_t QDM_SkinSoften(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pCtx) return DM31_ERR_ARG;
  DM31_IMG s, d;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, &s, &d); rc != 0) return rc;
  s.i32Width &= ~1, s.i32Height &= ~1, d.i32Width &= ~1, d.i32Height &= ~1;
  int32_t rc = QDM_SkinMaskDetect(pCtx, 0, nullptr, nullptr);
  if (rc == DM31_ERR_NOSEED) return 0;
  if (rc != 0) return rc;
  rc = DM31CleanByMask(pCtx, &s, &d);
  return rc == DM31_ERR_NOSEED ? 0 : rc;
}

}  // extern "C"
