/* Whole-frame pyramid skin softener with its own lookup-table skin mask. */
#ifndef NORVALE_QEG_H
#define NORVALE_QEG_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* White level, UV stretch, soften level (0..100 each), mode (0 or 1), two flags (0 or 1).
 * QEG_SkinSoften clamps the white and soften levels to 100 and writes them back. */
typedef struct QEGSoftenParams {
  uint32_t u32WhiteLevel;
  uint32_t u32UVStretch;
  uint32_t u32SoftenLevel;
  uint32_t u32Mode;
  uint32_t u32Flag0;
  uint32_t u32Flag1;
} QEGSoftenParams;

/* 8-bit skin weights (0 not skin .. 255 skin) at 1/scale of the frame; scale is a power of two.
 * Sample (x, y) covers frame pixels x*scale .. x*scale+scale-1 (and likewise in y). */
typedef struct QEGMaskRec {
  uint8_t* pu8Data;
  int32_t i32Width;
  int32_t i32Height;
  int32_t i32Pitch;
  int32_t i32Scale;
} QEGMaskRec;

/* Softener context (QEGContext). */
typedef struct QegSoftener QegSoftener;
typedef QegSoftener QEGContext;

/* hMemMgr is accepted and not used: the softener takes its memory from the process heap. */
NCE_API QegSoftener* QEG_SkinSoften_Init(MHandle hMemMgr);
/* pDst null: in place. pMask null (or its data null): the softener's own mask; a caller mask
 * whose bytes lie in a plane of the frame is refused (-1).
 * Returns 0, -1 (argument), -2 (re-allocation failed) or the own-mask builder's 1 or 4. */
NCE_API int32_t QEG_SkinSoften(QegSoftener* pSoftener, const QSVL_OFFSCREEN* pSrc, QSVL_OFFSCREEN* pDst,
                               const QEGMaskRec* pMask, QEGSoftenParams* pParams, uint64_t u64Word);
NCE_API int32_t QEG_SkinSoften_UnInit(QegSoftener* pSoftener);

/* Whole-image lookup-table skin extract (the softener's own mask builder). A mask whose bytes
 * overlap a plane of the image is a bad argument (2; the video form answers 1). */
enum QseLutFormat {
  QSE_LUT_FMT_BGR = 16,
  QSE_LUT_FMT_YUV = 32,
  QSE_LUT_FMT_YUYV = 33,
  QSE_LUT_FMT_YUV420VU = 48,
  QSE_LUT_FMT_YUV420LP = 49,
  QSE_LUT_FMT_YUV420Planar = 50
};

enum QseLutResult { QSE_LUT_OK = 0, QSE_LUT_FAILED = 1, QSE_LUT_BAD_ARGUMENT = 2, QSE_LUT_NO_MEMORY = 4 };

typedef struct QseLutImage {
  int64_t i64Format; /* QseLutFormat */
  int64_t i64Width;
  int64_t i64Height;
  uint8_t* pu8Plane[4];
  int64_t i64Pitch[4];
} QseLutImage;

typedef struct QseLutMask {
  uint8_t* pu8Data;
  int64_t i64Pitch;
  int64_t i64Width;
  int64_t i64Height;
} QseLutMask;

typedef struct QseLutRects {
  QVL_RECT* pRects;
  int32_t i32Count;
} QseLutRects;

typedef struct QseLutState QseLutState;

NCE_API int32_t QSE_Create_LoopupTable(MHandle hMemMgr, QseLutState** ppState);
NCE_API void QSE_Release_LoopupTable(QseLutState* pState);
NCE_API int32_t QSE_Image_AllSkinExtract_LoopupTable(QseLutState* pState, const QseLutImage* pImage,
                                                     QseLutMask* pMask, const QseLutRects* pRects);
NCE_API int32_t QSE_Video_AllSkinExtract_LoopupTable(QseLutState* pState, const QseLutImage* pImage,
                                                     QseLutMask* pMask, const QseLutRects* pRects);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QEGSoftenParams) == 24);
static_assert(sizeof(QEGMaskRec) == 24);
static_assert(offsetof(QEGMaskRec, i32Width) == 8);
static_assert(offsetof(QEGMaskRec, i32Pitch) == 16);
static_assert(offsetof(QEGMaskRec, i32Scale) == 20);
static_assert(sizeof(QseLutImage) == 88);
static_assert(offsetof(QseLutImage, pu8Plane) == 24);
static_assert(offsetof(QseLutImage, i64Pitch) == 56);
static_assert(sizeof(QseLutMask) == 32);
static_assert(sizeof(QseLutRects) == 16);
#endif

#endif
