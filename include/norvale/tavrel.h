/* Eye-centre engine of the base vision library: finds the two eyes of each face of a frame. */
#ifndef NORVALE_TAVREL_H
#define NORVALE_TAVREL_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

#define QX_TAVREL_MAX_FACES 15

/* Result codes. */
#define QX_TAVREL_OK 0
#define QX_TAVREL_ERR_INVALID_PARAM 2
#define QX_TAVREL_ERR_NO_MEMORY 4

/* Per face: two eye boxes (x, y, width, height) in frame pixels and the number filled. */
typedef struct QX_TAVREL_EYERESULT {
  int32_t box[2][4];
  int32_t lBoxNum;
} QX_TAVREL_EYERESULT;

typedef struct QX_TAVREL_FACES {
  QVL_RECT* prtFaces;   /* right and bottom are the face's last column and row */
  int32_t* plOrient;    /* OrientCode per face */
  int32_t lFaceNum;     /* 1..15 */
} QX_TAVREL_FACES;

/* Both pointers refer to engine memory, valid until the next call or the engine's release. */
typedef struct QX_TAVREL_EYES {
  QX_TAVREL_EYERESULT* pEyes;
  int32_t* plFlags;
  int32_t lFaceNum;
  int32_t lTwoEyeNum;
} QX_TAVREL_EYES;

typedef struct QX_TAVREL_ENGINE QX_TAVREL_ENGINE;

NCE_API int32_t QX_TAVREL_InitialEngine(MHandle hMemMgr, QX_TAVREL_ENGINE** phEngine);
NCE_API int32_t QX_TAVREL_UnInitialEngine(QX_TAVREL_ENGINE* hEngine);
/* Reads the luma plane of grey (0x701), I420 (0x601) and NV12 (0x801) frames; other formats
 * (NV21 among them) and face boxes that leave the frame give 2, the eyes record untouched. */
NCE_API int32_t QX_TAVREL_EyeCenterLocation(QX_TAVREL_ENGINE* hEngine, const QSVL_OFFSCREEN* pFrame,
                                            const QX_TAVREL_FACES* pFaces, QX_TAVREL_EYES* pEyes, void* pReserved1,
                                            void* pReserved2);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QX_TAVREL_EYERESULT) == 36);
static_assert(sizeof(QX_TAVREL_FACES) == 24 && offsetof(QX_TAVREL_FACES, lFaceNum) == 16);
static_assert(sizeof(QX_TAVREL_EYES) == 24 && offsetof(QX_TAVREL_EYES, lTwoEyeNum) == 20);
#endif

#endif
