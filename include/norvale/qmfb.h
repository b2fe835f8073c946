/* Facial feature points: fits 4 to 16 points to one face of a frame. Also the version record of
 * the base vision library the detector stands on. */
#ifndef NORVALE_QMFB_H
#define NORVALE_QMFB_H

#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Result codes of the feature-point detector. */
#define QMFB_OK 0
#define QMFB_ERR_INVALID_PARAM 2
#define QMFB_ERR_NO_MEMORY 4
#define QMFB_ERR_CANCELLED 6

/* Request and answer of QMFB_FeatureDetect. */
typedef struct QMFB_FACEFEATURE {
  QVL_RECT rcFace;     /* face in frame pixels */
  int32_t orient;      /* OrientCode 1..4 */
  QVL_POINT* pPoints;  /* caller-owned; must hold as many points as the mode writes */
  int32_t lPointNum;   /* point mode 1..8 (mode 1: 4 points, mode 8: 16 points) */
} QMFB_FACEFEATURE;

/* Progress callback: (percent, reserved 0, user); a non-zero answer cancels the call (result 6). */
typedef int32_t (*QMFB_FNPROGRESS)(int32_t i32Percent, int32_t i32Reserved, void* pUser);

/* Model record: face model (read only by DetectFaceAndFeature), an unused slot, nose and mouth
 * models, all blobs in the byte-packed stump format. */
typedef struct QmfbModels {
  const uint8_t* pFaceModel;
  const void* pReserved;
  const uint8_t* pNoseModel;
  const uint8_t* pMouthModel;
} QmfbModels;

/* The library's compiled-in cascades for the model record's face, nose and mouth slots. */
extern NCE_API const uint8_t qfFaceModel[];
extern NCE_API const uint8_t qfNoseModel[];
extern NCE_API const uint8_t qfMouthModel[];

/* Writes seven lines describing its arguments to standard output before anything else. */
NCE_API int32_t QMFB_FeatureDetect(MHandle hMemMgr, const QSVL_OFFSCREEN* pFrame, QMFB_FACEFEATURE* pFeature,
                                   QMFB_FNPROGRESS fnProgress, void* pUser);

/* Version record of the base vision library: major, minor, build, revision, then NUL-terminated
 * texts in fixed fields. */
typedef struct TavrelVersion {
  int32_t version[4];
  char text[32];
  char date[16];
  char rights[64];
} TavrelVersion;

NCE_API const TavrelVersion* Norvale_Tavrel_GetVersion(void);

/* One face in a bare 16-bit (5-6-5) or 24-bit (B, G, R) buffer, rows padded to 4 bytes, and its
 * four points (outer eye corners, mouth corners); default points when no face is found. */
NCE_API int32_t DetectFaceAndFeature(MHandle hMemMgr, const QmfbModels* pModels, const uint8_t* pPixels,
                                     int32_t i32Width, int32_t i32Height, int32_t i32BitsPerPixel, QVL_RECT* pFace,
                                     QVL_POINT pPoints[4]);

NCE_EXTERN_C_END

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(QMFB_FACEFEATURE) == 40);
static_assert(offsetof(QMFB_FACEFEATURE, orient) == 16);
static_assert(offsetof(QMFB_FACEFEATURE, pPoints) == 24);
static_assert(offsetof(QMFB_FACEFEATURE, lPointNum) == 32);
static_assert(sizeof(TavrelVersion) == 128);
static_assert(sizeof(QmfbModels) == 32);
#endif

#endif
