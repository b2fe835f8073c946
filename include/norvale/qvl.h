/* Beauty framework: a context per stream of frames that holds the face set, outlines, per-face
 * parameters and skin-mask contexts, and sequences detection, feature points, masks, filters
 * and warps. Also the process-wide print and timer hooks and the version getters. */
#ifndef NORVALE_QVL_H
#define NORVALE_QVL_H

#include <stdint.h>
#include "norvale/nce_api.h"
#include "norvale/qvl_types.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"

NCE_EXTERN_C_BEGIN

/* Result codes of the framework. */
#define QVL_OK 0
#define QVL_ERR_INVALID_PARAM (-2)
#define QVL_ERR_FORMAT (-101)
#define QVL_ERR_SIZE (-102)
#define QVL_ERR_NO_MEMORY (-201)
#define QVL_ERR_ORIENT_CODE (-903)
#define QVL_ERR_NO_FACE (-905)
#define QVL_ERR_NO_KEY_POINTS (-1203)
#define QVL_ERR_SUBSET_ALL_FACES (-1509)
#define QVL_ERR_OUTLINE_95 (-1602)
#define QVL_ERR_NO_CONTEXT (-4)        /* configuration reader without a context */
#define QVL_ERR_EMPTY_MASK (-1003)     /* the skin mask has no data or an empty size */
#define QVL_ERR_LINE_OUTSIDE (-1202)   /* qvlDrawLineInImage: an end point outside the image */
#define QVL_ERR_CONFIG_ITEM (-1508)    /* an item of the configuration blob could not be read */

typedef struct QvlContext* QVL_HANDLE;

/* Host image decoder: decodes one file into a plane allocated with hMemMgr; 0 on success. The slot
 * takes the plane with rows of width (8 bits per pixel) or 3 x width (24 bits) bytes rounded up to
 * a multiple of 4; a plane of any other depth is freed. */
typedef int32_t (*QvlDecodeImageFn)(MHandle hMemMgr, uint8_t* pFile, int64_t lBytes, uint8_t** ppPlane,
                                    int64_t* plWidth, int64_t* plHeight, int64_t* plBitsPerPixel);

/* Options of QVL_Create: five 64-bit words, only the image decoder is used. */
typedef struct QvlCreateOptions {
  uint64_t u64Reserved[4];
  QvlDecodeImageFn fnDecodeImage;
} QvlCreateOptions;

/* One model image of a style, with its points and name; owned by the context. */
typedef struct QvlModelSlot {
  uint32_t u32Format; /* 0x11..0x14, 0x33, 0x34; 0 empty */
  uint32_t u32Width;
  uint32_t u32Height;
  uint8_t* ppu8Plane[4];
  int32_t pi32Pitch[4];
  QVL_POINT* pPoints;
  int64_t lPointNum;
  char szName[32];
  int64_t bHasImage;
} QvlModelSlot;

#define QVL_MODEL_SLOTS 16

/* Progress callback of QVL_Process: (percent, reserved, user); a non-zero answer cancels. */
typedef int64_t (*QvlProgressFn)(int64_t lPercent, int64_t lReserved, void* pUser);

/* Host hooks. Hook 1 wins over hook 2; a null hook switches it off. */
typedef void (*QvlPrintfFn)(const char* pText);
typedef void (*QvlPrintfExFn)(const char* pText, void* pUser);
typedef int64_t (*QvlTimerFn)(void); /* milliseconds */

/* Context. */
NCE_API int32_t QVL_Create(MHandle hMemMgr, const QvlCreateOptions* pOptions, QVL_HANDLE* phHandle);
NCE_API int32_t QVL_Release(QVL_HANDLE hHandle);
NCE_API int32_t QVL_SetMaxFaceNum(QVL_HANDLE hHandle, int64_t lMaxFaceNum);
NCE_API MHandle QVL_GetMemMgr(QVL_HANDLE hHandle);
/* Address of a pointer where the host may park a block: it must come from the context's memory
 * manager (QVL_GetMemMgr), as QVL_Release frees it there. */
NCE_API void** QVL_GetConfigData(QVL_HANDLE hHandle);
NCE_API int32_t QVL_EnableMultiThread(QVL_HANDLE hHandle, int64_t bOn);
NCE_API int32_t QVL_EnableIrisDetectInAdvance(QVL_HANDLE hHandle, int64_t bOn);
NCE_API int32_t QVL_VideoImageDiff(QVL_HANDLE hHandle, int64_t lValue);
NCE_API int32_t QVL_EnableVideoFlip(QVL_HANDLE hHandle, int64_t bFlipped, int64_t bVertical);
NCE_API int32_t QVL_ImageOffset(QVL_HANDLE hHandle, int64_t lOffsetX, int64_t lOffsetY);
NCE_API void QVL_Set_Status(uint8_t* pStatus, uint8_t u8Status, int64_t lFaceIndex);
NCE_API uint8_t QVL_Get_Status(const uint8_t* pStatus, int64_t lFaceIndex);
NCE_API const char* QVL_GetModelName(QVL_HANDLE hHandle, const QvlModelSlot* pSlot);

/* Process-wide hooks. */
NCE_API void QVL_SetPrintf(QvlPrintfFn fnPrintf);
NCE_API void QVL_SetPrintfEx(QvlPrintfExFn fnPrintf, void* pUser);
NCE_API void QVL_SetTimer(QvlTimerFn fnTimer);

/* Version getters. */
NCE_API const ModuleVersion* QVL_GetIntegrateVersion(QVL_HANDLE hHandle);
NCE_API const pfqfFD_Version* QVL_GetFaceDetectionVersion(void);
NCE_API const ModuleVersion* QVL_GetFaceTrackingVersion(void);
NCE_API const TavrelVersion* QVL_GetTavrelVersion(void);
NCE_API const ModuleVersion* QVL_GetDermoraVersion(void);
NCE_API const ModuleVersion* QVL_GetFaceMaskVersion(void);
NCE_API const ModuleVersion* QVL_GetKyntraVersion(void);
NCE_API const ModuleVersion* QVL_GetConfigVersion(QVL_HANDLE hHandle);

/* Face set reset: faces from the host (pFaceRect), the tracker or the still detector, outlines
 * from the host (pOutlinePts, one entry per face) or the feature-point detector. */
NCE_API int32_t QVL_ResetFaceInImage(QVL_HANDLE hHandle, const QSVL_OFFSCREEN* pFrame,
                                     const QVL_FACERECT* pFaceRect, const OutlineRef* pOutlinePts,
                                     QVL_PARAM* pParam, QVL_FACERECT* pFaceInfo, uint32_t eModel);
NCE_API int32_t QVL_FaceDetect(QVL_HANDLE hHandle, const QSVL_OFFSCREEN* pFrame, uint32_t eModel,
                               int32_t i32Scale, QVL_FACERECT* pFaceOut);
NCE_API int32_t QVL_UpdateFaceInfo(QVL_HANDLE hHandle, const QSVL_OFFSCREEN* pFrame, const QVL_FACERECT* pFaces,
                                   const QvlKeyPointSet* pKeyPoints, const QVL_PARAM* pNewParam,
                                   QVL_PARAM* pOutParam, QVL_FACERECT* pOutFaces);

/* Beauty processing of the faces the last reset left in the context. */
NCE_API int32_t QVL_Process(QVL_HANDLE hHandle, const QSVL_OFFSCREEN* pInput, const QVL_PARAM* pNewParam,
                            const QvlKeyPointSet* pSubset, QSVL_OFFSCREEN* pOutput, QvlProgressFn fnProgress,
                            void* pUser);

/* Configuration blob: feature statuses and levels into pParam, the style name and the model
 * images into the context. On a failed load (-1508) pParam is left cleared and the context is
 * unchanged. A length below 1 (the blob of a style text without items) loads nothing and leaves
 * pParam as it was. */
NCE_API int32_t QVL_LoadParamFromConfig(QVL_HANDLE hHandle, QVL_PARAM* pParam, const uint8_t* pConfig,
                                        int64_t lConfigBytes);

/* A skin mask as the host sees it: bytes 0 (no skin) .. 255 (skin), rows of lPitch bytes; the
 * valid area is (0, 0, width, height). */
typedef struct QvlMaskView {
  uint8_t* pData;
  int64_t lPitch;
  QVL_RECT rcValid;
} QvlMaskView;

/* Skin mask of face lFaceIndex, or of all faces for an index below 0 (the union of the faces'
 * masks). The data stays valid until the next face reset, release or all-faces request; a mask
 * handed in meanwhile does not end it (the data may then show a later mask). */
NCE_API int32_t QVL_GetSkinMask(QVL_HANDLE hHandle, int64_t lFaceIndex, QvlMaskView* pMask);
/* Hands a mask to face lFaceIndex; below 0: one mask for all faces, from which each face takes
 * the connected skin region around its centre. The service copies the mask. Where one skin
 * context serves all faces (whole-image mode, or tracking with matting) both mask calls take
 * only an index below 0, for the whole mask, and answer -1509 for a face index. -201: a context
 * could not copy the mask for want of memory; that face and the faces after it keep their
 * earlier masks, the faces before it have their new ones. */
NCE_API int32_t QVL_SetSkinMask(QVL_HANDLE hHandle, int64_t lFaceIndex, const QvlMaskView* pMask);
/* Outline count, points (room for 95) and rectangle of face lFaceIndex (0..31); any out may be null. */
NCE_API void QVL_GetFeaturePoints(QVL_HANDLE hHandle, int64_t lFaceIndex, QVL_POINT* pPoints, int64_t* plCount,
                                  QVL_RECT* pRect);
NCE_API int32_t QVL_CopyInfo(QVL_HANDLE hDst, QVL_HANDLE hSrc);
/* Draws every face's outline points (thickness 0 or more; below 0: none) and its rectangle. */
NCE_API void QVL_DrawFeaturePoints(QVL_HANDLE hHandle, QSVL_OFFSCREEN* pFrame, int64_t lThickness);

/* Image toolkit. Its images have the QSVL_OFFSCREEN layout with a QvlImgFormat code in the format
 * word: bits 0..3 channels (planes), 4..7 bytes per sample, 20..23 colour family, 24..27 layout
 * variant, bit 28 planar, bits 29..31 chroma subsampling. Colours are packed p << 16 | q << 8 | r. */
enum QvlImgFormat {
  QVL_IMG_YUYV = 0x21200013,
  QVL_IMG_YUYV_ALT = 0x25200013, /* frame code 0x502 */
  QVL_IMG_UYVY = 0x22200013,
  QVL_IMG_YUV_GROUP8 = 0x23200013, /* frame code 0xB03: 8 pixels in 16 bytes */
  QVL_IMG_I420 = 0x50200013,
  QVL_IMG_YUV422P = 0x30200013,
  QVL_IMG_YUV444P = 0x10200013,
  QVL_IMG_NV12 = 0x51200013,
  QVL_IMG_NV21 = 0x52200013,
  QVL_IMG_YUV422LP = 0x36200013,
  QVL_IMG_GRAY = 0x10100011,
  QVL_IMG_YUV24 = 0x200013,
  QVL_IMG_RGB24_A = 0x400013,
  QVL_IMG_RGB24 = 0x600013,
  QVL_IMG_BGR24 = 0x700013,
  QVL_IMG_RGB24_B = 0x800013,
  QVL_IMG_B5G6R5 = 0x1600013 /* 16-bit: the pixel access does not handle it */
};

typedef struct QvlEllipse {
  int64_t lCenterX;
  int64_t lCenterY;
  int64_t lAxisA;
  int64_t lAxisB;
  int64_t lAngle; /* degrees */
} QvlEllipse;

NCE_API void qvlImgSetPixel(QSVL_OFFSCREEN* pImg, int64_t x, int64_t y, uint32_t u32Color);
NCE_API uint32_t qvlImgGetPixel(const QSVL_OFFSCREEN* pImg, int64_t x, int64_t y);
NCE_API uint8_t qvlImgGetY(const QSVL_OFFSCREEN* pImg, int64_t x, int64_t y);
NCE_API uint32_t qvlImgGetPixel_YUYV(const QSVL_OFFSCREEN* pImg, int64_t x, int64_t y);
NCE_API void qvlImgSetPixel_YUYV(QSVL_OFFSCREEN* pImg, int64_t x, int64_t y, uint32_t u32Color);
NCE_API int32_t qvlImgOffset_YUYV(QSVL_OFFSCREEN* pImg, int64_t x, int64_t y);
NCE_API int32_t qvlImgOffset(QSVL_OFFSCREEN* pImg, int64_t x, int64_t y);
NCE_API int32_t qvlImgCpy(const QSVL_OFFSCREEN* pSrc, QSVL_OFFSCREEN* pDst);
NCE_API int32_t qvlImgCpyEx(const QSVL_OFFSCREEN* pSrc, int64_t lSrcX, int64_t lSrcY, QSVL_OFFSCREEN* pDst,
                            int64_t lDstX, int64_t lDstY, int64_t lWidth, int64_t lHeight);
NCE_API int32_t qvlImgCreate(MHandle hMemMgr, QSVL_OFFSCREEN* pImg, uint32_t u32Format, int64_t lWidth,
                             int64_t lHeight);
NCE_API void qvlImgRelease(MHandle hMemMgr, QSVL_OFFSCREEN* pImg);
NCE_API int32_t qvlImgSet(QSVL_OFFSCREEN* pImg, uint8_t u8Value);
NCE_API QVL_RECT qvlImgRect(int64_t lWidth, int64_t lHeight);
NCE_API QVL_RECT qvlImgGetValidRect(const QSVL_OFFSCREEN* pImg, uint32_t u32Background);

NCE_API void qvlDrawRectInImage(QSVL_OFFSCREEN* pImg, const QVL_RECT* pRect, uint32_t u32Color, int64_t lThickness);
NCE_API void qvlDrawPointInImage(QSVL_OFFSCREEN* pImg, const QVL_POINT* pPoint, uint32_t u32Color, int64_t lRadius);
/* -2 for an axis below 1. */
NCE_API int32_t qvlDrawEllipseInImage(QSVL_OFFSCREEN* pImg, const QvlEllipse* pEllipse, uint32_t u32Color);
NCE_API int32_t qvlDrawLineInImage(QSVL_OFFSCREEN* pImg, const QVL_POINT* pFrom, const QVL_POINT* pTo,
                                   uint32_t u32Color, int64_t lThickness);

/* Resize modes of qvlGrayResize: 0 nearest pixel; 1 (block maximum + block centre) / 2 and 3 box
 * average, both for shrinking only. */
NCE_API int32_t qvlGrayResize(const uint8_t* pSrc, int64_t lSrcPitch, int64_t lSrcWidth, int64_t lSrcHeight,
                              uint8_t* pDst, int64_t lDstPitch, int64_t lDstWidth, int64_t lDstHeight, int64_t lMode);
NCE_API int32_t qvlImgResize(const QSVL_OFFSCREEN* pSrc, QSVL_OFFSCREEN* pDst, int64_t lMode);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QvlCreateOptions) == 40);
static_assert(offsetof(QvlCreateOptions, fnDecodeImage) == 32);
static_assert(sizeof(QvlModelSlot) == 120);
static_assert(offsetof(QvlModelSlot, ppu8Plane) == 16);
static_assert(offsetof(QvlModelSlot, pi32Pitch) == 48);
static_assert(offsetof(QvlModelSlot, pPoints) == 64);
static_assert(offsetof(QvlModelSlot, szName) == 80);
static_assert(offsetof(QvlModelSlot, bHasImage) == 112);
static_assert(sizeof(QvlMaskView) == 32);
static_assert(offsetof(QvlMaskView, rcValid) == 16);
static_assert(sizeof(QvlEllipse) == 40);
#endif

#endif
