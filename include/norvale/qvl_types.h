/* Frame, face, outline, parameter and version records shared by every component of the engine.
 * Field order and widths are the layout a host is compiled against; pointers are 64-bit. */
#ifndef NORVALE_QVL_TYPES_H
#define NORVALE_QVL_TYPES_H

#include <stdint.h>
#include "norvale/mmem.h"

NCE_EXTERN_C_BEGIN

typedef struct QVL_RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} QVL_RECT;

typedef struct QVL_POINT {
  int32_t x;
  int32_t y;
} QVL_POINT;

/* Frame record; the caller owns the planes. */
typedef struct QSVL_OFFSCREEN {
  uint32_t u32PixelArrayFormat;
  int32_t i32Width;
  int32_t i32Height;
  uint32_t u32Reserved;
  uint8_t* ppu8Plane[4];
  int32_t pi32Pitch[4];
} QSVL_OFFSCREEN;

/* QsvlFormat: values of u32PixelArrayFormat. */
enum QsvlFormat {
  QSVL_FMT_R5G6B5 = 0x101,
  QSVL_FMT_B5G6R5 = 0x105,
  QSVL_FMT_B8G8R8 = 0x201,
  QSVL_FMT_R8G8B8 = 0x204,
  QSVL_FMT_B8G8R8A8 = 0x302,
  QSVL_FMT_YUV = 0x401,
  QSVL_FMT_YUYV = 0x501,
  QSVL_FMT_502 = 0x502,
  QSVL_FMT_UYVY = 0x503,
  QSVL_FMT_504 = 0x504,
  QSVL_FMT_Y1VY0U = 0x506,
  QSVL_FMT_I420 = 0x601,
  QSVL_FMT_602 = 0x602,
  QSVL_FMT_YUV422H = 0x603,
  QSVL_FMT_YUV444Planar = 0x604,
  QSVL_FMT_I420_SWAPPED = 0x605,
  QSVL_FMT_GRAY = 0x701,
  QSVL_FMT_NV12 = 0x801,
  QSVL_FMT_NV21 = 0x802,
  QSVL_FMT_YUV422LP = 0x803,
  QSVL_FMT_NEGUYV422 = 0x901,
  QSVL_FMT_MONOUYV422 = 0xA01,
  QSVL_FMT_B03 = 0xB03,
  QSVL_FMT_GRAY_TILED = 0xC01
};

#define QVL_MAX_FACES 32
#define QVL_OUTLINE_MAX_POINTS 95

/* Face set of one frame. */
typedef struct QVL_FACERECT {
  QVL_RECT rcFace[QVL_MAX_FACES];
  int64_t lFaceNum;
  int64_t lRoll[QVL_MAX_FACES]; /* degrees, steps of 30 */
} QVL_FACERECT;

/* OrientCode: the face orientation classes feature points and warps take. */
enum OrientCode {
  QVL_ORIENT_UNSUPPORTED = 0,
  QVL_ORIENT_0 = 1,
  QVL_ORIENT_90 = 2,
  QVL_ORIENT_270 = 3,
  QVL_ORIENT_180 = 4
};

/* One face's outline: 4, 16 or 95 points, or 0 for none. */
typedef struct FaceOutline95 {
  QVL_POINT pt[QVL_OUTLINE_MAX_POINTS];
  int64_t lPtNum;
} FaceOutline95;

typedef struct OutlineRef {
  QVL_POINT* pPoints;
  int64_t lCount;
} OutlineRef;

/* Outline parts handed back by a host: 0 cheeks, 1 left brow, 2 right brow, 3 left eye,
 * 4 right eye, 5 nose, 6 mouth, 7 second mouth group. */
#define QVL_OUTLINE_PARTS 8
typedef struct QvlOutlineParts {
  OutlineRef part[QVL_OUTLINE_PARTS];
} QvlOutlineParts;

/* Optional face subset of QVL_Process and QVL_UpdateFaceInfo. */
typedef struct QvlKeyPointSet {
  QVL_FACERECT faces;
  QvlOutlineParts* pParts;
  int64_t lReserved;
  int64_t lFirstFace;
} QvlKeyPointSet;

/* Per-face feature status codes. */
enum QvlStatus {
  QVL_STATUS_UNDEFINED = 0,
  QVL_STATUS_ENABLE = 1,
  QVL_STATUS_DISABLE = 2,
  QVL_STATUS_INVALID = 3,
  QVL_STATUS_UNSUPPORT = 4
};

typedef struct QvlLevelBlock {
  uint8_t status[QVL_MAX_FACES];
  int64_t lLevel;
} QvlLevelBlock;

typedef struct QvlBrightBlock {
  uint8_t status[QVL_MAX_FACES];
  int64_t lLevel;
  int64_t lRuddyLevel;
} QvlBrightBlock;

typedef struct QvlFoundationBlock {
  uint8_t status[QVL_MAX_FACES];
  uint32_t u32Color;
  uint32_t u32Reserved;
  int64_t lLevel;
} QvlFoundationBlock;

/* Per-face feature parameters, one record for all 32 face slots. */
typedef struct QVL_PARAM {
  uint8_t reserved0[192];
  QvlLevelBlock eSkinSoften;
  QvlBrightBlock eSkinBright;
  QvlFoundationBlock eFoundation;
  uint8_t reserved1[1064];
  QvlLevelBlock eNoseHighlight;
  QvlLevelBlock eEyeEnlargment;
  QvlLevelBlock eSmileDefine;
  QvlLevelBlock eCheekLift;
  QvlLevelBlock eSlenderFace;
} QVL_PARAM;

/* eModel: the framework's mode word. */
#define QVL_MODEL_OUTLINE_MASK 0xFu
#define QVL_OUTLINE_95 0u
#define QVL_OUTLINE_16 1u
#define QVL_OUTLINE_NONE 2u
#define QVL_OUTLINE_4 3u
#define QVL_MODEL_SOFTEN_A 0x100u
#define QVL_MODEL_SOFTEN_B 0x200u
#define QVL_MODEL_WHOLE_IMAGE 0x1000u
#define QVL_MODEL_TRACKING 0x10000u
#define QVL_MODEL_MATTING 0x100000u

/* Static version record of a module. */
typedef struct ModuleVersion {
  int64_t lCodebase;
  int64_t lMajor;
  int64_t lMinor;
  int64_t lBuild;
  const char* Version;
  const char* BuildDate;
  const char* CopyRight;
} ModuleVersion;

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QVL_RECT) == 16);
static_assert(sizeof(QVL_POINT) == 8);
static_assert(sizeof(QSVL_OFFSCREEN) == 64);
static_assert(offsetof(QSVL_OFFSCREEN, ppu8Plane) == 16);
static_assert(offsetof(QSVL_OFFSCREEN, pi32Pitch) == 48);
static_assert(sizeof(QVL_FACERECT) == 776);
static_assert(offsetof(QVL_FACERECT, lFaceNum) == 512);
static_assert(offsetof(QVL_FACERECT, lRoll) == 520);
static_assert(sizeof(FaceOutline95) == 768);
static_assert(offsetof(FaceOutline95, lPtNum) == 760);
static_assert(sizeof(OutlineRef) == 16);
static_assert(sizeof(QvlOutlineParts) == 128);
static_assert(sizeof(QvlKeyPointSet) == 800);
static_assert(offsetof(QvlKeyPointSet, pParts) == 776);
static_assert(offsetof(QvlKeyPointSet, lFirstFace) == 792);
static_assert(offsetof(QVL_PARAM, eSkinSoften) == 192);
static_assert(offsetof(QVL_PARAM, eSkinBright) == 232);
static_assert(offsetof(QVL_PARAM, eFoundation) == 280);
static_assert(offsetof(QVL_PARAM, reserved1) == 328);
static_assert(offsetof(QVL_PARAM, eNoseHighlight) == 1392);
static_assert(offsetof(QVL_PARAM, eEyeEnlargment) == 1432);
static_assert(offsetof(QVL_PARAM, eSmileDefine) == 1472);
static_assert(offsetof(QVL_PARAM, eCheekLift) == 1512);
static_assert(offsetof(QVL_PARAM, eSlenderFace) == 1552);
static_assert(sizeof(QVL_PARAM) == 1592);
static_assert(sizeof(ModuleVersion) == 56);
#endif

#endif
