// The framework context behind a QVL_HANDLE and the framework's internal services.
#pragma once

#include <cstdint>

#include "norvale/qdm.h"
#include "norvale/qeg.h"
#include "norvale/qft.h"
#include "norvale/qvl.h"

struct QvlContext {
  MHandle hMemMgr;
  int64_t lFaceNum;
  TrackEngineHandle* pTracker;
  FaceTrackResult trackResult;
  int64_t lMaxFaceNum;
  int64_t lMaskReuse;
  QDM_IMG savedMask;  // grey; data owned
  QVL_RECT rcFace[QVL_MAX_FACES];
  int64_t lRoll[QVL_MAX_FACES];
  int64_t lOrient[QVL_MAX_FACES];
  int64_t bFacesChanged;
  QSVL_OFFSCREEN curFrame;
  int64_t bMultiThread;
  int64_t bIrisDetect;
  QvlCreateOptions options;
  FaceOutline95 outline[QVL_MAX_FACES];
  QDM_IMG mergedMask;  // data owned
  // One bit per face slot (bit i: face i's outline failed), so no two faces share a flag.
  uint64_t u64OutlineError;
  int64_t bRecreateTracker;
  int64_t lVideoDiff;
  int64_t lOffsetX;
  int64_t lOffsetY;
  int64_t bFlip;
  int64_t bVertical;
  uint32_t eModel;
  uint64_t u64SkinFlags;
  QVL_PARAM param;
  int64_t lResetFaceNum;
  char szStyleName[64];
  QvlModelSlot modelSlot[QVL_MODEL_SLOTS];
  QegSoftener* pSoftener;
  QdmSkinCtx* pSkinCtx[QVL_MAX_FACES];
  void* pConfigData;
  // Capacity of trackResult.rects: the face limit the tracker was made with.
  int64_t lTrackerCapacity;
};

namespace nce::qvl {

// Result codes of the framework (named twins of the public QVL_ERR_* values).
enum Code : int32_t {
  kOk = QVL_OK,
  kErrArg = QVL_ERR_INVALID_PARAM,
  kErrFormat = QVL_ERR_FORMAT,
  kErrSize = QVL_ERR_SIZE,
  kErrMemory = QVL_ERR_NO_MEMORY,
  kErrOrientCode = QVL_ERR_ORIENT_CODE,
  kErrNoKeyPoints = QVL_ERR_NO_KEY_POINTS,
  kErrSubsetAllFaces = QVL_ERR_SUBSET_ALL_FACES,
  kErrOutline95 = QVL_ERR_OUTLINE_95,
};

inline bool is_tracking(uint32_t m) { return (m & QVL_MODEL_TRACKING) != 0; }
inline bool is_whole_image(uint32_t m) { return (m & QVL_MODEL_WHOLE_IMAGE) != 0; }
// One skin-mask context serves all faces: whole-image mode, or tracking with matting.
inline bool is_all_faces(uint32_t m) {
  return is_whole_image(m) || ((m & QVL_MODEL_TRACKING) && (m & QVL_MODEL_MATTING));
}
inline bool outline_error(const QvlContext* c, int64_t i) { return (c->u64OutlineError >> i) & 1u; }
inline void set_outline_error(QvlContext* c, int64_t i) { c->u64OutlineError |= uint64_t{1} << i; }

// OrientCode class of a roll in degrees (0 when unsupported).
int64_t orient_of_roll(int64_t roll);
// Roll of a still detector's QfdOrientCode; false for codes outside 1..12.
bool roll_of_qfd_code(int32_t code, int64_t* roll);
// Roll of the tracker's OrientCode; codes outside 1..4 give a roll no class accepts.
int64_t roll_of_track_orient(int32_t orient);

// Writes host outline parts into an outline (the three kinds of the outline-parts record).
// False, with nothing written, when a part announces points but carries none or more than the
// outline holds.
bool parts_valid(const QvlOutlineParts& parts);
void write_outline_parts(const QvlOutlineParts& parts, FaceOutline95* outline);

// Skin-mask image view of a frame.
QDM_IMG skin_image_of(const QSVL_OFFSCREEN& frame);

// Per-face parameters.
void write_default_params(QVL_PARAM* p);
void mark_face_defaults(QVL_PARAM* p, int64_t face, int64_t outlineCount, bool outlineFailed);
void merge_params(QVL_PARAM* ctx, const QVL_PARAM& req, int64_t first, int64_t end);

// Frees a model slot's planes and points and leaves it empty.
void release_model_slot(MHandle mem, QvlModelSlot* s);

}  // namespace nce::qvl

// Framework services with the names the framework's other parts use.
extern "C" {
void qvlJPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int64_t qvlJGetCurrentTime(void);
// Milliseconds since t0 for the log's time fields.
int qvlJElapsedMs(int64_t t0);

void* qvlJMemAlloc(MHandle hMemMgr, uint64_t size);
void qvlJMemFree(MHandle hMemMgr, void* p);
void* qvlJMemCpy(void* dst, const void* src, uint64_t n);
void* qvlJMemSet(void* dst, uint8_t v, uint64_t n);
MHandle qvlJMemMgrCreate(void* buffer, uint64_t length);
void qvlJMemMgrDestroy(MHandle hMemMgr);
uint64_t qvlJMemLength(uint64_t n);
void qvlJImgMemCpy(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int64_t rowBytes,
                   int64_t rows);
}
