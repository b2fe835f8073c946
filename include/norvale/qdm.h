/* Per-face skin-mask context and the skin filters that read its mask. */
#ifndef NORVALE_QDM_H
#define NORVALE_QDM_H

#include <stdint.h>
#include "norvale/dm31.h"
#include "norvale/mmem.h"
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Image index of a QDM_IMG (QDM_IDX_*); the filters map it to a DM31 format code. */
enum QdmImageIndex {
  QDM_IDX_Y = 0,
  QDM_IDX_Y1VY0U = 1,
  QDM_IDX_YUYV = 2,
  QDM_IDX_YUV420LP = 3,
  QDM_IDX_YUV420VU = 4,
  QDM_IDX_YUV420Planar = 5,
  QDM_IDX_YUV422Planar = 6,
  QDM_IDX_YYUV = 7,
  QDM_IDX_UYVY = 8,
  QDM_IDX_YUV422LP = 9,
  QDM_IDX_YUV444Planar = 10,
  QDM_IDX_YUV = 12,
  QDM_IDX_Y8U4V4 = 13,
  QDM_IDX_BGR = 14,
  QDM_IDX_RGB = 15,
  /* older spellings used by the framework */
  QDM_IDX_GREY = QDM_IDX_Y,
  QDM_IDX_YUV420PLANAR = QDM_IDX_YUV420Planar,
  QDM_IDX_YUV422PLANAR = QDM_IDX_YUV422Planar,
  QDM_IDX_YUV444PLANAR = QDM_IDX_YUV444Planar
};

/* Image view of the skin-mask API, the 64-byte layout of DM31_IMG with a format index in
 * place of the format code. Packed indices and grey masks use the chunky view (i32Pitch,
 * pu8Data), the planar and semi-planar indices the planar view (pi32Pitch[], ppu8Plane[]).
 * The u.packed / u.planar members name the same storage. */
typedef struct QDM_IMG {
  int32_t i32Width;
  int32_t i32Height;
  NCE_ANONYMOUS union {
    uint32_t u32FormatIndex;
    uint32_t u32Format;
  };
  uint32_t u32Reserved;
  NCE_ANONYMOUS union {
    NCE_ANONYMOUS struct {
      int32_t pi32Pitch[4];
      uint8_t* ppu8Plane[4];
    };
    NCE_ANONYMOUS struct {
      int32_t i32Pitch;
      int32_t i32PitchReserved;
      uint8_t* pu8Data;
    };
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
  };
} QDM_IMG;

/* Face set handed to QDM_ResetFacesInImage; the service copies all of it. */
typedef struct QdmFaces {
  QVL_RECT* pRects;      /* lFaceNum rectangles; required when lFaceNum >= 1 */
  int64_t* pRolls;       /* degrees; null: all 0 */
  OutlineRef* pOutlines; /* may be null; counts 0, 4, 16 or 95 */
  int64_t lFaceNum;      /* 0 .. QVL_MAX_FACES */
  uint64_t u64Reserved;  /* caller word, not interpreted (the framework sets 0) */
} QdmFaces;

typedef struct QdmSkinCtx QdmSkinCtx;

#define QDM_FLAG_ALLSKIN 0x10u
#define QDM_FLAG_VIDEO 0x10000u
#define QDM_FLAG_MATTING 0x100000u

/* Result codes of the skin-mask API. */
enum QdmResult {
  QDM_OK = 0,
  QDM_ERR_ARG = -2,
  QDM_ERR_FORMAT = -101,
  QDM_ERR_SIZE = -102,
  QDM_ERR_MEMORY = -201,
  QDM_ERR_NLMODE = -800,
  QDM_ERR_NOFACE = -905,
  QDM_ERR_NOSEED = -1001
};

/* ---- context and mask */
NCE_API int64_t QDM_Init(MHandle hMemMgr, uint64_t u64Flags, QdmSkinCtx** ppCtx);
NCE_API void QDM_UnInit(QdmSkinCtx* pCtx);
NCE_API int64_t QDM_ResetFacesInImage(QdmSkinCtx* pCtx, const QDM_IMG* pImg, const QdmFaces* pFaces);
NCE_API int64_t QDM_SkinMaskDetect(QdmSkinCtx* pCtx, uint64_t u64Value, const QDM_IMG* pImg, QDM_IMG* pMaskOut);
/* Copies the mask rows into the context; -201 when no buffer can be had for them, and the context
 * keeps the mask it had. */
NCE_API int64_t QDM_SkinMaskSet(QdmSkinCtx* pCtx, const QDM_IMG* pMask);
NCE_API int64_t QDM_EnableMultiThread(QdmSkinCtx* pCtx, int64_t lOn);
NCE_API void QDM_SaveSkinMask(void);
/* The record with its index replaced by the DM31 format code (indices without a code kept). */
NCE_API DM31_IMG QDM_TransToInteriorImgFmt(const QDM_IMG* pImg);

/* ---- image helpers over the DM31 image record */
NCE_API int64_t QDM_ImgCreate(MHandle hMemMgr, QDM_IMG* pImg, int64_t width, int64_t height, uint32_t index);
NCE_API void QDM_ImgRelease(MHandle hMemMgr, QDM_IMG* pImg);
NCE_API int64_t QDM_ImgFmtTrans(const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API int64_t QDM_Cpy(const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API QDM_IMG QDM_ImgOffSet(const QDM_IMG* pImg, int64_t x, int64_t y);
NCE_API uint32_t QDM_GetPixel(const QDM_IMG* pImg, int64_t x, int64_t y);
NCE_API int64_t QDM_SetPixel(QDM_IMG* pImg, int64_t x, int64_t y, uint32_t u32Value);

/* ---- filter levels */
NCE_API int64_t QDM_SetSoftenModel(QdmSkinCtx* pCtx, int64_t lModel);
NCE_API int64_t QDM_SetSoftenLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int64_t QDM_SetSkinWhiteLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int64_t QDM_SetSkinBlackLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_EnableEdgeLineFix(QdmSkinCtx* pCtx, int64_t lOn);
NCE_API int32_t QDM_SetSkinComplexionLevel(QdmSkinCtx* pCtx, int64_t lComplexion, int64_t lFoundation);
NCE_API int32_t QDM_SetSkinRuddyLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_SetSkinBronzerLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_SetSkinComplexionColor(QdmSkinCtx* pCtx, uint32_t u32Color);
NCE_API int32_t QDM_SetSkinMendLevel(QdmSkinCtx* pCtx, int64_t lLevel);
NCE_API int32_t QDM_SetReflectorLevel(QdmSkinCtx* pCtx, int64_t lLevel);

/* ---- filters through the mask. Complexion, mend and reflector work in place: pSrc and pDst
 * must be one record (else -2); mend and reflector change YUYV images only and answer 0 for the
 * others, which they leave as they are. The softener also writes a separate destination of the
 * source's size and format. */
NCE_API int32_t QDM_SkinSoften(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API int32_t QDM_SkinComplexion(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API int32_t QDM_SkinMend(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);
NCE_API int32_t QDM_ReflectorEffect(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst);

/* ---- versions */
NCE_API const ModuleVersion* QDM_GetDermoraVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinMaskVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinSoftenVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinBrightVersion(void);
NCE_API const ModuleVersion* QDM_GetFoundationVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinBronzerVersion(void);
NCE_API const ModuleVersion* QDM_GetSkinMendVersion(void);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QDM_IMG) == 64);
static_assert(offsetof(QDM_IMG, u32FormatIndex) == 8);
static_assert(offsetof(QDM_IMG, i32Pitch) == 16);
static_assert(offsetof(QDM_IMG, pu8Data) == 24);
static_assert(offsetof(QDM_IMG, pi32Pitch) == 16);
static_assert(offsetof(QDM_IMG, ppu8Plane) == 32);
static_assert(offsetof(QDM_IMG, u.packed.i32Pitch) == 16);
static_assert(offsetof(QDM_IMG, u.packed.pData) == 24);
static_assert(offsetof(QDM_IMG, u.planar.pPlane) == 32);
static_assert(sizeof(QdmFaces) == 40);
static_assert(offsetof(QdmFaces, lFaceNum) == 24);
#endif

#endif
