/* Face reshaping: eye enlargement, slender face, smile define, cheek lift, nose and T-zone highlight. */
#ifndef NORVALE_KNT_H
#define NORVALE_KNT_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

typedef struct KntContext KntContext;

/* Faces handed to KNT_Transform; face i's points start at i * lPointNum / lFaceNum. */
typedef struct KNT_FACEINFO {
  QVL_RECT* pFaceRect;
  int64_t* plOrient; /* OrientCode 1..4; other codes are passed over */
  int64_t lFaceNum;
  QVL_POINT* pPoints;
  int64_t lPointNum;
} KNT_FACEINFO;

/* Levels A and B, 0..100. */
typedef struct KNT_INTENSITY {
  int64_t lLevelA;
  int64_t lLevelB;
} KNT_INTENSITY;

enum KntMode {
  KNT_MODE_SLENDER_EYE = 0,
  KNT_MODE_SLENDER = 1,
  KNT_MODE_EYE = 2,
  KNT_MODE_SMILE = 3,
  KNT_MODE_CHEEK_LIFT = 4,
  KNT_MODE_HIGHLIGHT = 5
};

NCE_API int32_t KNT_Init(MHandle hMemMgr, int64_t lMode, int64_t lQuality, KntContext** ppCtx);
NCE_API int32_t KNT_SetIntensity(KntContext* pCtx, KNT_INTENSITY* pIntensity);
NCE_API int32_t KNT_Transform(KntContext* pCtx, const QSVL_OFFSCREEN* pSrc, const KNT_FACEINFO* pFaces,
                              QSVL_OFFSCREEN* pDst);
NCE_API void KNT_UnInit(KntContext* pCtx);

NCE_API void KNT_GetVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetSlenderFaceVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetEyeEnlargementVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetSmileDefineVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetCheekLiftVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetTZoneHighLightVersion(ModuleVersion* pVersion);

NCE_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(KNT_FACEINFO) == 40);
static_assert(sizeof(KNT_INTENSITY) == 16);
#endif

#endif
