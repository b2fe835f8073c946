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

typedef struct QvlContext* QVL_HANDLE;

/* Host image decoder: decodes one file into a plane allocated with hMemMgr; 0 on success. */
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
#endif

#endif
