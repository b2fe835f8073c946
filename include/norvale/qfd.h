/* Still-image face detector: finds faces in one captured frame and reports square boxes with
 * one of twelve orientation codes. */
#ifndef NORVALE_QFD_H
#define NORVALE_QFD_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* The caller's result record and arrays; the arrays must hold maxFaces entries. Boxes are
 * clipped to the frame, and those of codes 1 to 4 then squared about their centre, so one at the
 * frame's edge may reach a little past it: clip it before handing it to QMFB_FeatureDetect, which
 * refuses such boxes. */
typedef struct FaceDetectResult {
  QVL_RECT* pRects;  /* frame pixels, right and bottom inclusive */
  int32_t i32Count;  /* faces written */
  int32_t* pCodes;   /* one QfdOrientCode per face */
} FaceDetectResult;

/* QfdOrientCode: the face's rotation in the image. */
enum QfdOrientCode {
  QFD_OC_0 = 1,
  QFD_OC_90 = 2,
  QFD_OC_270 = 3,
  QFD_OC_180 = 4,
  QFD_OC_30 = 5,
  QFD_OC_60 = 6,
  QFD_OC_120 = 7,
  QFD_OC_150 = 8,
  QFD_OC_210 = 9,
  QFD_OC_240 = 10,
  QFD_OC_300 = 11,
  QFD_OC_330 = 12
};

/* Result codes of the detector. */
#define QFD_OK 0
#define QFD_ERR_CASCADE 1
#define QFD_ERR_INVALID_PARAM 2
#define QFD_ERR_NO_MEMORY 4

/* Version record of the detector: version a.b.c.d and pointers to its texts. */
typedef struct pfqfFD_Version {
  int32_t version[4];
  const char* text;
  const char* date;
  const char* rights;
} pfqfFD_Version;

typedef struct FDState FDState;
typedef struct FDFaceList FDFaceList;

/* What QFD_InitialFaceEngine hands out. */
typedef struct FDHandle {
  FDState* pState;
  FDFaceList* pFaceList;
  FaceDetectResult* pOutput;
} FDHandle;

/* Called during the scan; its result is ignored. */
typedef int32_t (*QfdResultCallback)(FaceDetectResult* pFaces, void* pUser);

NCE_API int32_t QFD_InitialFaceEngine(MHandle hMemMgr, FDHandle** ppHandle, int32_t i32OrientMode,
                                      int32_t i32ScaleParam, int32_t i32MaxFaces);
NCE_API int32_t QFD_StillImageFaceDetection(MHandle hMemMgr, FDHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                                            FaceDetectResult* pResult, QfdResultCallback fnCallback,
                                            void* pUser);
NCE_API int32_t QFD_UninitialFaceEngine(MHandle hMemMgr, FDHandle* pHandle);
NCE_API int32_t QFD_SetFaceOutPriority(FDHandle* pHandle, int32_t i32Priority);
NCE_API const pfqfFD_Version* Norvale_Face_Detection_GetVersion(void);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(FaceDetectResult) == 24);
static_assert(offsetof(FaceDetectResult, pCodes) == 16);
static_assert(sizeof(pfqfFD_Version) == 40);
static_assert(sizeof(FDHandle) == 24);
#endif

#endif
