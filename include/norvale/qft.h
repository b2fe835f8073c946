/* Video face tracker: an engine per frame size and format, handed one frame after another,
 * answering each with face rectangles and one orientation code for all of them. */
#ifndef NORVALE_QFT_H
#define NORVALE_QFT_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Result codes of the tracker. */
#define QFT_OK 0
#define QFT_ERR_CASCADE 1
#define QFT_ERR_INVALID_PARAM 2
#define QFT_ERR_NO_MEMORY 4
#define QFT_ERR_TRACKING_OFF 5

/* The caller's output record; rects belongs to the engine from creation to release. */
typedef struct FaceTrackResult {
  QVL_RECT* rects;     /* maxFaces entries, inclusive, frame pixels */
  int32_t count;       /* faces of the last frame */
  int32_t orientation; /* OrientCode of all reported faces */
} FaceTrackResult;

/* Frame description of the engine's creation and of the still-image call. */
typedef struct TrackFrameInfo {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitch; /* row bytes of plane 0 */
} TrackFrameInfo;

/* Per-frame image record: planar and semi-planar formats (0x601, 0x603, 0x605, 0x801, 0x802,
 * 0x803) use all three pitches and planes, packed ones entry 0. */
typedef struct TrackFrame {
  int32_t width;
  int32_t height;
  uint32_t format;
  int32_t pitch[3];
  uint8_t* plane[3];
} TrackFrame;

typedef struct qfSparseCascade qfSparseCascade;
typedef struct TrackEngineState TrackEngineState;
typedef struct TrackTable TrackTable;

typedef struct TrackEngineHandle {
  qfSparseCascade* frontalCascade;
  TrackEngineState* state;
  TrackTable* table;
} TrackEngineHandle;

/* Result callback: called at most once per frame, answer ignored. Abort callback: called with a
 * null record between units of work; a non-zero answer stops the frame's search. */
typedef int32_t (*QftResultCallback)(FaceTrackResult* pResult, void* pParam);
typedef int32_t (*QftAbortCallback)(void* pNull, void* pParam);

NCE_API int32_t QFT_InitialFaceEngine(MHandle hMemMgr, const QSVL_OFFSCREEN* pFrame, FaceTrackResult* pResult,
                                      TrackEngineHandle** ppHandle, int32_t i32OrientMode,
                                      int32_t i32ScaleParam, int32_t i32MaxFaces);
NCE_API int32_t QFT_FaceFeatureDetect(MHandle hMemMgr, TrackEngineHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                                      FaceTrackResult* pResult, int32_t i32Orientation,
                                      QftResultCallback fnResult, void* pResultParam,
                                      QftAbortCallback fnAbort, void* pAbortParam);
NCE_API int32_t QFT_StillImageFaceDetection(MHandle hMemMgr, TrackEngineHandle* pHandle,
                                            const QSVL_OFFSCREEN* pFrame, FaceTrackResult* pResult,
                                            QftResultCallback fnResult, void* pResultParam,
                                            QftAbortCallback fnAbort, void* pAbortParam);
/* Release (and QMFPQF_UninitialFaceEngine): ppRects must be the address of the rects field of the
 * result record given at creation, whose array it frees and nulls; without it the array stays
 * allocated in hMemMgr. */
NCE_API int32_t QFT_UninitialFaceEngine(MHandle hMemMgr, TrackEngineHandle** ppHandle, QVL_RECT** ppRects);
NCE_API int32_t QFT_SetFaceOutPriority(TrackEngineHandle* pHandle, uint32_t u32Priority);
NCE_API int32_t QFT_SetTrackingFrameNumber(TrackEngineHandle* pHandle, int32_t i32Number);
NCE_API int32_t QFT_EnableFaceTracking(TrackEngineHandle* pHandle, uint64_t u64On);
NCE_API int32_t QFT_TuneRectangleStability(TrackEngineHandle* pHandle, int32_t i32Level);
NCE_API int32_t QFT_TrackingFaceLevel(TrackEngineHandle* pHandle, int32_t i32Level);
NCE_API int32_t QFT_WriteFaceRes(TrackEngineHandle* pHandle, uint64_t u64On);

/* The tracker's own interface over its frame records (the QFT_ wrappers above build them from
 * a QSVL_OFFSCREEN). */
NCE_API int32_t QMFPQF_InitialFaceEngine(MHandle hMemMgr, const TrackFrameInfo* pFrame, FaceTrackResult* pResult,
                                         TrackEngineHandle** ppHandle, int32_t i32OrientMode,
                                         int32_t i32ScaleParam, int32_t i32MaxFaces);
NCE_API int32_t QMFPQF_UninitialFaceEngine(MHandle hMemMgr, TrackEngineHandle** ppHandle, QVL_RECT** ppRects);
NCE_API int32_t QMFPQF_FaceFeatureDetect(MHandle hMemMgr, TrackEngineHandle* pHandle, const TrackFrame* pFrame,
                                         FaceTrackResult* pResult, int32_t i32Orientation,
                                         QftResultCallback fnResult, void* pResultParam,
                                         QftAbortCallback fnAbort, void* pAbortParam);
NCE_API int32_t QMFPQF_StillImageFaceDetection(MHandle hMemMgr, TrackEngineHandle* pHandle, const TrackFrame* pFrame,
                                               FaceTrackResult* pResult, const TrackFrameInfo* pInfo,
                                               QftResultCallback fnResult, void* pResultParam,
                                               QftAbortCallback fnAbort, void* pAbortParam);
NCE_API int32_t QMFPQF_SetFaceOutPriority(TrackEngineHandle* pHandle, uint32_t u32Priority);
NCE_API int32_t QMFPQF_SetFaceOutNumber(TrackEngineHandle* pHandle, int32_t i32Number);
NCE_API int32_t QMFPQF_SetTrackingFrameNumber(TrackEngineHandle* pHandle, int32_t i32Number);
NCE_API int32_t QMFPQF_TuneRectangleStability(TrackEngineHandle* pHandle, int32_t i32Level);
NCE_API int32_t QMFPQF_EnableFaceTracking(TrackEngineHandle* pHandle, uint64_t u64On);
/* area: two rectangles, both validated against the frame; the second becomes the output area. */
NCE_API int32_t QMFPQF_SetProcessArea(TrackEngineHandle* pHandle, const QVL_RECT* pArea);
NCE_API int64_t QMFPQF_UpdateBufferSignaled(TrackEngineHandle* pHandle);

/* Version record of the tracker: version a.b.c.d, zero-padded texts in fixed fields. */
typedef struct pfqfFT_Version {
  int32_t version[4];
  char text[40];
  char date[20];
  char rights[52];
} pfqfFT_Version;

NCE_API const pfqfFT_Version* Norvale_Face_Tracking_GetVersion(void);

/* Eye-band prefilter of a window on a 32-bit integral image, for hosts that scan on their own:
 * 12 grid addresses laid out for the window's orientation, plus an element offset p added to
 * each. 1 when the window passes, else 0; a null address array answers 0. */
NCE_API int32_t qfSixSeg1_feature(const int32_t* const* addr, int32_t p);
NCE_API int32_t qfSixSeg1_feature_Looser(const int32_t* const* addr, int32_t p);
NCE_API int32_t qfSixSeg23_feature(const int32_t* const* addr, int32_t p, int32_t orientation);
NCE_API int32_t qfSixSeg23_feature_Looser(const int32_t* const* addr, int32_t p, int32_t orientation);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(FaceTrackResult) == 16);
static_assert(sizeof(TrackFrameInfo) == 16);
static_assert(offsetof(TrackFrame, plane) == 24);
static_assert(sizeof(TrackFrame) == 48);
static_assert(sizeof(TrackEngineHandle) == 24);
static_assert(sizeof(pfqfFT_Version) == 128);
#endif

#endif
