/* Whole-frame pyramid skin softener with its own lookup-table skin mask. */
#ifndef NORVALE_QEG_H
#define NORVALE_QEG_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* White level, UV stretch, soften level (0..100 each), mode (0 or 1), two flags (0 or 1). */
typedef struct QEGSoftenParams {
  uint32_t u32WhiteLevel;
  uint32_t u32UVStretch;
  uint32_t u32SoftenLevel;
  uint32_t u32Mode;
  uint32_t u32Flag0;
  uint32_t u32Flag1;
} QEGSoftenParams;

/* Optional caller mask of QEG_SkinSoften; its fields are the softener's own. */
typedef struct QEGMaskRec QEGMaskRec;
typedef struct QegSoftener QegSoftener;

NCE_API QegSoftener* QEG_SkinSoften_Init(MHandle hMemMgr);
NCE_API int32_t QEG_SkinSoften(QegSoftener* pSoftener, const QSVL_OFFSCREEN* pSrc, QSVL_OFFSCREEN* pDst,
                               const QEGMaskRec* pMask, const QEGSoftenParams* pParams, uint64_t u64Word);
NCE_API int32_t QEG_SkinSoften_UnInit(QegSoftener* pSoftener);

NCE_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(QEGSoftenParams) == 24);
#endif

#endif
