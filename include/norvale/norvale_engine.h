/* Public engine API of libnorvale_corvessa_engine.so: create an engine, hand it preview frames
 * and captured photos, change the beauty levels at run time, destroy it.
 * Every call runs synchronously on the caller's thread, serialised by the engine's mutex. */
#ifndef NORVALE_NORVALE_ENGINE_H
#define NORVALE_NORVALE_ENGINE_H

#include <stdint.h>
#include "norvale/nce_api.h"
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Feature bits of u32FeatureMask. */
#define QDE_FEATURE_SKIN_SOFTEN 0x01u
#define QDE_FEATURE_SLENDER_FACE 0x10u
#define QDE_FEATURE_SKIN_BRIGHT 0x20u
#define QDE_FEATURE_EYE_ENLARGEMENT 0x80u
#define QDE_FEATURE_ALL 0xB1u

/* Result codes of the engine API; the framework's own codes pass through unchanged. */
#define QDE_OK 0
#define QDE_ERR_INVALID_PARAM 2
#define QDE_ERR_NO_MEMORY 4

/* Start-up record, read once by NorvaleDetectEngine_Init. */
typedef struct QDE_PARAMETERS {
  uint32_t u32FeatureMask;  /* needs one of the bits 0xB1 */
  int32_t i32MaxFaceVideo;  /* 1..10 */
  int32_t i32MaxFaceCapture; /* 1..10 */
  int32_t i32SoftenLevel;   /* 0..100 */
  int32_t i32BrightLevel;   /* 0..100 */
  int32_t i32SlenderLevel;  /* 0..100 */
  int32_t i32EyeLevel;      /* 0..100 */
  int32_t i32PreviewMode;   /* 0 default preview mode, 1 alternative; other values act as 0 */
  uint32_t u32Reserved[3];
} QDE_PARAMETERS;

/* Run-time record: note slender before eye, and the mask last. */
typedef struct QDE_PROPERTY {
  int32_t i32SoftenLevel;
  int32_t i32BrightLevel;
  int32_t i32SlenderLevel;
  int32_t i32EyeLevel;
  uint32_t u32FeatureMask;
} QDE_PROPERTY;

#define QDE_MAX_RESULT_FACES 10

/* In/out record of a preview frame. */
typedef struct QDE_PROCESS_RESULT {
  QSVL_OFFSCREEN stOffscreen; /* output frame, filled in by the caller; may be the input itself */
  int32_t i32Result;          /* -1 while the beauty step runs, then its code; untouched without it */
  QVL_RECT rcFace[QDE_MAX_RESULT_FACES];
  int32_t i32FaceNum;
} QDE_PROCESS_RESULT;

/* Opaque engine handle. */
typedef void* NDE_ENGINE;

/* Version block of NorvaleDetectEngine_GetVersion: three 256-byte zero-terminated texts. The engine
   holds the block: it is valid until NorvaleDetectEngine_UnInit. */
#define QDE_VERSION_BLOCK_SIZE 768
#define QDE_VERSION_DATE_OFFSET 0
#define QDE_VERSION_TEXT_OFFSET 256
#define QDE_VERSION_RIGHTS_OFFSET 512

NCE_API int64_t NorvaleDetectEngine_Init(NDE_ENGINE* phEngine, const QDE_PARAMETERS* pParams);
NCE_API int64_t NorvaleDetectEngine_Process(NDE_ENGINE hEngine, const QSVL_OFFSCREEN* pInput,
                                            QDE_PROCESS_RESULT* pResult);
NCE_API int64_t NorvaleDetectEngine_BeautyForCapture(NDE_ENGINE hEngine, const QSVL_OFFSCREEN* pInput,
                                                     QSVL_OFFSCREEN* pOutput);
NCE_API int64_t NorvaleDetectEngine_GetProperty(NDE_ENGINE hEngine, QDE_PROPERTY* pProperty);
NCE_API int64_t NorvaleDetectEngine_SetProperty(NDE_ENGINE hEngine, const QDE_PROPERTY* pProperty);
NCE_API const char* NorvaleDetectEngine_GetVersion(NDE_ENGINE hEngine);
NCE_API int64_t NorvaleDetectEngine_UnInit(NDE_ENGINE hEngine);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QDE_PARAMETERS) == 44);
static_assert(offsetof(QDE_PARAMETERS, i32PreviewMode) == 28);
static_assert(sizeof(QDE_PROPERTY) == 20);
static_assert(offsetof(QDE_PROPERTY, u32FeatureMask) == 16);
static_assert(sizeof(QDE_PROCESS_RESULT) == 232);
static_assert(offsetof(QDE_PROCESS_RESULT, i32Result) == 64);
static_assert(offsetof(QDE_PROCESS_RESULT, rcFace) == 68);
static_assert(offsetof(QDE_PROCESS_RESULT, i32FaceNum) == 228);
#endif

#endif
