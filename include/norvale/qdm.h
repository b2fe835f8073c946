/* Per-face skin-mask context and the skin filters that read its mask. */
#ifndef NORVALE_QDM_H
#define NORVALE_QDM_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Image index of a QDM_IMG (QDM_IDX_*). */
enum QdmImageIndex {
  QDM_IDX_GREY = 0,
  QDM_IDX_Y1VY0U = 1,
  QDM_IDX_YUYV = 2,
  QDM_IDX_YUV420LP = 3,
  QDM_IDX_YUV420VU = 4,
  QDM_IDX_YUV420PLANAR = 5,
  QDM_IDX_YUV422PLANAR = 6,
  QDM_IDX_YUV422LP = 9,
  QDM_IDX_YUV444PLANAR = 10
};

/* Image view of the skin-mask API: packed indices 1, 2 and grey masks use the packed form,
 * the planar and semi-planar indices the planar form. */
typedef struct QDM_IMG {
  int32_t i32Width;
  int32_t i32Height;
  uint32_t u32Format;
  uint32_t u32Reserved;
  union {
    struct {
      int32_t i32Pitch;
      uint32_t u32Reserved;
      uint8_t* pData;
    } packed;
    struct {
      int32_t i32Pitch[4];
      uint8_t* pPlane[4];
    } planar;
  } u;
} QDM_IMG;

/* Face set handed to QDM_ResetFacesInImage; the service copies all of it. */
typedef struct QdmFaces {
  QVL_RECT* pRects;
  int64_t* pRolls;       /* degrees; null: all 0 */
  OutlineRef* pOutlines; /* may be null */
  int64_t lFaceNum;
  uint64_t u64Reserved;  /* the framework sets 0 */
} QdmFaces;

typedef struct QdmSkinCtx QdmSkinCtx;

#define QDM_FLAG_ALLSKIN 0x10u
#define QDM_FLAG_VIDEO 0x10000u
#define QDM_FLAG_MATTING 0x100000u

NCE_API int32_t QDM_Init(MHandle hMemMgr, uint64_t u64Flags, QdmSkinCtx** ppCtx);
NCE_API void QDM_UnInit(QdmSkinCtx* pCtx);
NCE_API int32_t QDM_ResetFacesInImage(QdmSkinCtx* pCtx, const QDM_IMG* pImg, const QdmFaces* pFaces);
NCE_API int32_t QDM_SkinMaskDetect(QdmSkinCtx* pCtx, uint64_t u64Word, const QDM_IMG* pImg, QDM_IMG* pMaskOut);
NCE_API int32_t QDM_SkinMaskSet(QdmSkinCtx* pCtx, const QDM_IMG* pMask);
NCE_API int32_t QDM_EnableMultiThread(QdmSkinCtx* pCtx, int64_t lOn);
NCE_API int64_t QDM_SetSoftenModel(QdmSkinCtx* pCtx, int64_t lModel);
NCE_API int64_t QDM_SetSoftenLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int64_t QDM_SetSkinWhiteLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_SetSkinComplexionLevel(QdmSkinCtx* pCtx, int64_t lComplexion, int64_t lFoundation);
NCE_API int32_t QDM_SetSkinRuddyLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_SetSkinComplexionColor(QdmSkinCtx* pCtx, uint32_t u32Color);
NCE_API int32_t QDM_SkinSoften(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API int32_t QDM_SkinComplexion(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);

NCE_API const ModuleVersion* QDM_GetDermoraVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinMaskVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinSoftenVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinBrightVersion(void);
NCE_API const ModuleVersion* QDM_GetFoundationVersion(void);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QDM_IMG) == 64);
static_assert(offsetof(QDM_IMG, u.packed.i32Pitch) == 16);
static_assert(offsetof(QDM_IMG, u.packed.pData) == 24);
static_assert(offsetof(QDM_IMG, u.planar.pPlane) == 32);
static_assert(sizeof(QdmFaces) == 40);
#endif

#endif
