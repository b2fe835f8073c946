/* Face reshaping: eye enlargement, slender face, smile define, cheek lift, nose and T-zone highlight,
 * with the fixed-point helpers and the blur, polygon-fill, light-table and resize tools they use. */
#ifndef NORVALE_KNT_H
#define NORVALE_KNT_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

typedef struct KntContext KntContext;

/* Faces handed to KNT_Transform; face i's points start at i * (lPointNum / lFaceNum). Read only. */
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

/* Work regions of one face: three rectangles, of which lCount are iterated by the driver. */
typedef struct KntRegionList {
  QVL_RECT* pRects;
  int64_t lCount;
} KntRegionList;

enum KntMode {
  KNT_MODE_SLENDER_EYE = 0,
  KNT_MODE_SLENDER = 1,
  KNT_MODE_EYE = 2,
  KNT_MODE_SMILE = 3,
  KNT_MODE_CHEEK_LIFT = 4,
  KNT_MODE_HIGHLIGHT = 5
};

/* Result codes of the KNT_ family. */
enum KntResult {
  KNT_OK = 0,
  KNT_ERR_ARGUMENT = 2,
  KNT_ERR_UNSUPPORTED = 3,
  KNT_ERR_MEMORY = 4,
  KNT_ERR_CANCELLED = 6
};

NCE_API int32_t KNT_Init(MHandle hMemMgr, int64_t lMode, int64_t lQuality, KntContext** ppCtx);
NCE_API int32_t KNT_SetIntensity(KntContext* pCtx, KNT_INTENSITY* pIntensity);
NCE_API int32_t KNT_Transform(KntContext* pCtx, const QSVL_OFFSCREEN* pSrc, const KNT_FACEINFO* pFaces,
                              QSVL_OFFSCREEN* pDst);
NCE_API int32_t KNT_UnInit(KntContext* pCtx);

/* Per-face preparation and the per-region warp that KNT_Transform runs. */
NCE_API int32_t KNT_GetTransformRegion(KntContext* pCtx, const QSVL_OFFSCREEN* pFrame, const QVL_RECT* pFace,
                                       int64_t lOrient, const QVL_POINT* pPoints, int64_t lPointNum,
                                       int64_t lMode, const int64_t* plLevels, KntRegionList** ppRegions);
NCE_API int32_t KNT_DoTransform(KntContext* pCtx, QSVL_OFFSCREEN* pView, QSVL_OFFSCREEN* pDstView,
                                const QVL_RECT* pRect);
NCE_API int32_t KNT_InitTransform(MHandle hMemMgr, KntContext** ppCtx);
NCE_API int32_t KNT_UninitTransform(KntContext** ppCtx);

NCE_API void KNT_GetVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetSlenderFaceVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetEyeEnlargementVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetSmileDefineVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetCheekLiftVersion(ModuleVersion* pVersion);
NCE_API void KNT_GetTZoneHighLightVersion(ModuleVersion* pVersion);

/* Fixed point: reciprocal 2^30/x, Q15 quotient, root of v/4 and an even lower-bound length. */
NCE_API int64_t KNT_Inverse(int64_t x);
NCE_API int64_t KNT_Divide(int64_t a, int64_t b);
NCE_API int64_t KNT_SQRT(uint32_t u32High, uint32_t u32Low);
NCE_API int64_t KNT_LENTH(int64_t dx, int64_t dy);

/* Image tools. Formats: 0x201 three bytes per pixel, 0x501/0x506 packed 4:2:2, others one byte. */
NCE_API int32_t qdlBoxBlurA(MHandle hMemMgr, const uint8_t* pSrc, int64_t lWidth, int64_t lHeight, int64_t lPitch,
                            int64_t lFormat, uint8_t* pDst, int64_t lLeft, int64_t lTop, int64_t lRight,
                            int64_t lBottom);
NCE_API int32_t qdlGaussianBlurA(MHandle hMemMgr, const uint8_t* pSrc, int64_t lWidth, int64_t lHeight,
                                 int64_t lPitch, int64_t lFormat, uint8_t* pDst, int64_t lRadius);
NCE_API void qsfPolyBBox(const QVL_POINT* pPoints, int64_t lCount, QVL_RECT* pBox);
NCE_API int32_t qsfPolyFill(uint8_t* pImage, int64_t lPitch, const QVL_RECT* pBox, const QVL_POINT* pPoints,
                            int64_t lCount, int64_t* plWork, int64_t lValue, int64_t lThreshold);
NCE_API void CalcLightTable(int64_t lOffset, int64_t lContrast, uint8_t* pTable);

/* Bilinear resizers of 24-bit RGB and packed 4:2:2 frames. Chroma comes from whole pixel pairs, so the
   two resizers that read it refuse (2) a packed source one pixel wide. */
NCE_API int32_t kntImageResize_BL(MHandle hMemMgr, const QSVL_OFFSCREEN* pSrc, uint8_t* pDst, int64_t lDstWidth,
                                  int64_t lDstHeight, int64_t lDstPitch);
NCE_API int32_t ImageResize_BL_ToBGR24(MHandle hMemMgr, const QSVL_OFFSCREEN* pSrc, uint8_t* pDst,
                                       int64_t lDstWidth, int64_t lDstHeight, int64_t lDstPitch);
NCE_API int32_t ImageResize_BL_Y(MHandle hMemMgr, const QSVL_OFFSCREEN* pSrc, uint8_t* pDst, int64_t lDstWidth,
                                 int64_t lDstHeight, int64_t lDstPitch);

/* Sub-image views and block copies. A view shares the frame's pitches; copies go plane by plane
   (chroma planes at the format's subsampling) and skip a plane whose two pointers are equal. The
   clone first gives a destination without plane 0 every plane as one block (freed through plane 0,
   with the source's pitches): 0 or 4. */
NCE_API void kntFillOffscnData(QSVL_OFFSCREEN* pOut, const QSVL_OFFSCREEN* pFrame, int64_t x, int64_t y,
                               int64_t lBpp);
NCE_API void kntCopyOffscnData(QSVL_OFFSCREEN* pDst, const QSVL_OFFSCREEN* pSrc, int64_t lWidth, int64_t lHeight,
                               int64_t lBpp);
NCE_API int32_t kntCloneOffscnData(MHandle hMemMgr, QSVL_OFFSCREEN* pDst, const QSVL_OFFSCREEN* pSrc, int64_t lWidth,
                                   int64_t lHeight, int64_t lBpp);
NCE_API void kntMemCopy2D(uint8_t* pDst, int64_t lDstPitch, const uint8_t* pSrc, int64_t lSrcPitch,
                          int64_t lRowBytes, int64_t lRows);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(KNT_FACEINFO) == 40);
static_assert(offsetof(KNT_FACEINFO, plOrient) == 8);
static_assert(offsetof(KNT_FACEINFO, lFaceNum) == 16);
static_assert(offsetof(KNT_FACEINFO, pPoints) == 24);
static_assert(offsetof(KNT_FACEINFO, lPointNum) == 32);
static_assert(sizeof(KNT_INTENSITY) == 16);
static_assert(sizeof(KntRegionList) == 16);
#endif

#endif
