/*
 * Runs face detection and beauty processing for preview frames and single captures on top of the
 * QVL framework. Init checks and stores the settings, then creates the preview context that
 * Process reuses from frame to frame; BeautyForCapture builds a context of its own and drops it
 * before returning. Both turn the stored property into per-feature statuses just before
 * QVL_Process, so a property change takes effect on the next frame. Public calls take the mutex,
 * while the private helpers rely on it being held. Init must succeed before frames are processed.
 */
#include "engine/api/lumeno_engine.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"

namespace nce {
namespace {

// Build constants of the engine.
constexpr char kEngineVersion[] = "(1.0.0.1)";
constexpr char kEngineBuildDate[] = "(01/15/2026)";
constexpr char kRightsLine[] = "(c) 2026 Norvale Imaging Co. All rights reserved.";
// The 49 characters and their terminator take 50 bytes, well inside a 256-byte version field.
static_assert(sizeof kRightsLine - 1 == 49);

constexpr int kParameterWords = 11;
constexpr int32_t kMaxFaces = QDE_MAX_RESULT_FACES;
constexpr size_t kVersionField = 256;

// For example -5 becomes 0, 130 becomes 100 and 40 stays 40.
int32_t clamp_level(int32_t v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// Levels run 0..100; the filters below the framework do not clamp them.
QDE_PROPERTY clamped(QDE_PROPERTY p) {
  // Works on its own by-value copy. Only the four levels are limited; the feature mask passes
  // through as given.
  p.i32SoftenLevel = clamp_level(p.i32SoftenLevel);
  p.i32BrightLevel = clamp_level(p.i32BrightLevel);
  p.i32SlenderLevel = clamp_level(p.i32SlenderLevel);
  p.i32EyeLevel = clamp_level(p.i32EyeLevel);
  return p;
}

}  // namespace

LumenoEngine::LumenoEngine() { Reset(); }

LumenoEngine::~LumenoEngine() { Uninit(); }

// Overwrites the pointers without freeing them, so whatever they own must be released first, as
// ReleaseAll does. The defaults are soften 30, bright 40, slender 30 and eye 40, with only
// softening switched on.
void LumenoEngine::Reset() {
  framework_ = nullptr;
  paramCopy_ = nullptr;
  versionBlock_ = nullptr;
  property_ = QDE_PROPERTY{30, 40, 30, 40, QDE_FEATURE_SKIN_SOFTEN};
  previewFaceLimit_ = kMaxFaces;
  captureFaceLimit_ = kMaxFaces;
  previewMode_ = kPreviewModeDefault;
  captureMode_ = kCaptureMode;
}

// Call with the mutex held: Init uses this on its failure paths while it owns the lock, so locking
// here would deadlock. Reset comes last because it clears the pointers that the frees need.
void LumenoEngine::ReleaseAll() {
  Release_QVL();
  MMemFree(nullptr, paramCopy_);
  MMemFree(nullptr, versionBlock_);
  Reset();
}

int32_t LumenoEngine::Init(const QDE_PARAMETERS& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  platform::log_print(platform::kLogInfo, "", "========Lumeno Version = %s\r\n", kEngineVersion);
  platform::log_print(platform::kLogInfo, "", "========Lumeno build date = %s\r\n", kEngineBuildDate);
  // At least one known feature bit must be set. The range checks come before the first allocation,
  // so a refused call leaves the object's state as it was.
  if ((p.u32FeatureMask & QDE_FEATURE_ALL) == 0 || p.i32MaxFaceVideo < 1) return QDE_ERR_INVALID_PARAM;
  if (p.i32MaxFaceCapture < 1 || p.i32MaxFaceCapture > kMaxFaces || p.i32MaxFaceVideo > kMaxFaces)
    return QDE_ERR_INVALID_PARAM;

  // Eleven 4-byte words make 44 bytes. The assertion stops the build if a field is added or
  // padding appears while the word count stays the same.
  static_assert(sizeof(QDE_PARAMETERS) == kParameterWords * sizeof(uint32_t));
  paramCopy_ = static_cast<uint32_t*>(MMemAlloc(nullptr, sizeof(QDE_PARAMETERS)));
  if (!paramCopy_) {
    ReleaseAll();
    return QDE_ERR_NO_MEMORY;
  }
  std::memcpy(paramCopy_, &p, sizeof p);
  property_ = clamped(QDE_PROPERTY{p.i32SoftenLevel, p.i32BrightLevel, p.i32SlenderLevel, p.i32EyeLevel,
                                   p.u32FeatureMask});
  previewFaceLimit_ = p.i32MaxFaceVideo;
  captureFaceLimit_ = p.i32MaxFaceCapture;
  // Only the value 1 selects the alternative mode; any other value quietly falls back to the
  // default instead of being refused.
  previewMode_ = p.i32PreviewMode == 1 ? kPreviewModeAlternative : kPreviewModeDefault;
  captureMode_ = kCaptureMode;
  // Must follow the assignments above, because Init_QVL reads previewFaceLimit_ to configure the
  // new context.
  const int32_t rc = Init_QVL();
  if (rc != 0) {
    ReleaseAll();
    return rc;
  }
  return QDE_OK;
}

// On failure nothing is cleaned up here; Init answers a non-zero code with ReleaseAll.
int32_t LumenoEngine::Init_QVL() {
  const int32_t rc = QVL_Create(nullptr, nullptr, &framework_);
  if (rc != 0) return rc;
  if (previewFaceLimit_ >= 1) QVL_SetMaxFaceNum(framework_, previewFaceLimit_);
  return 0;
}

void LumenoEngine::Release_QVL() {
  QVL_Release(framework_);
  framework_ = nullptr;
}

// Waits for a running call to leave the mutex before the context and the blocks are released.
void LumenoEngine::Uninit() {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseAll();
}

// Both structures are cleared first, so if the framework writes nothing the face count reads as 0
// and every status starts out zeroed.
int32_t LumenoEngine::FaceDetect(const QSVL_OFFSCREEN* input, QVL_PARAM* param, QVL_FACERECT* faces) {
  std::memset(faces, 0, sizeof *faces);
  std::memset(param, 0, sizeof *param);
  return QVL_ResetFaceInImage(framework_, input, nullptr, nullptr, param, faces, previewMode_);
}

// Features outside the mask keep whatever the caller's cleared structure holds. Softening and
// brightening are enabled even at level 0, whereas eye and slender treat level 0 as off: they send
// an explicit disable and leave the level field alone.
void LumenoEngine::SetStatuses(QVL_PARAM* param) const {
  const uint32_t mask = property_.u32FeatureMask;
  if (mask & QDE_FEATURE_SKIN_SOFTEN) {
    QVL_Set_Status(param->eSkinSoften.status, QVL_STATUS_ENABLE, -1);
    param->eSkinSoften.lLevel = property_.i32SoftenLevel;
  }
  if (mask & QDE_FEATURE_SKIN_BRIGHT) {
    QVL_Set_Status(param->eSkinBright.status, QVL_STATUS_ENABLE, -1);
    param->eSkinBright.lLevel = property_.i32BrightLevel;
  }
  if (mask & QDE_FEATURE_EYE_ENLARGEMENT) {
    const bool on = property_.i32EyeLevel >= 1;
    QVL_Set_Status(param->eEyeEnlargment.status, on ? QVL_STATUS_ENABLE : QVL_STATUS_DISABLE, -1);
    if (on) param->eEyeEnlargment.lLevel = property_.i32EyeLevel;
  }
  if (mask & QDE_FEATURE_SLENDER_FACE) {
    const bool on = property_.i32SlenderLevel >= 1;
    QVL_Set_Status(param->eSlenderFace.status, on ? QVL_STATUS_ENABLE : QVL_STATUS_DISABLE, -1);
    if (on) param->eSlenderFace.lLevel = property_.i32SlenderLevel;
  }
}

// The framework code goes out twice, as the return value and in i32Result.
int32_t LumenoEngine::FaceBeauty(const QSVL_OFFSCREEN* input, QVL_PARAM* param, QDE_PROCESS_RESULT* result) {
  SetStatuses(param);
  const int32_t rc = QVL_Process(framework_, input, param, nullptr, &result->stOffscreen, nullptr, nullptr);
  result->i32Result = rc;
  return rc;
}

int32_t LumenoEngine::Process(const QSVL_OFFSCREEN* input, QDE_PROCESS_RESULT* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!input || !result) return QDE_ERR_INVALID_PARAM;
  const QSVL_OFFSCREEN& out = result->stOffscreen;
  if (!input->ppu8Plane[0] || !out.ppu8Plane[0] || input->u32PixelArrayFormat != out.u32PixelArrayFormat ||
      input->i32Width != out.i32Width || input->i32Height != out.i32Height)
    return QDE_ERR_INVALID_PARAM;

  QVL_FACERECT faces;
  QVL_PARAM param;
  const int32_t rc = FaceDetect(input, &param, &faces);
  const int64_t cap = previewFaceLimit_ < kMaxFaces ? previewFaceLimit_ : kMaxFaces;
  // Bounds the copy into rcFace. With a limit of 4, a reported 7 becomes 4 and a reported -1
  // becomes 0, which copies nothing.
  const int64_t n = faces.lFaceNum < 0 ? 0 : (faces.lFaceNum > cap ? cap : faces.lFaceNum);
  result->i32FaceNum = static_cast<int32_t>(n);
  std::memcpy(result->rcFace, faces.rcFace, static_cast<size_t>(n) * sizeof(QVL_RECT));

  // Without a face, or with no known feature selected, the detection code is returned and neither
  // the output pixels nor i32Result are written here.
  if ((property_.u32FeatureMask & QDE_FEATURE_ALL) != 0 && n > 0) {
    result->i32Result = -1;
    return FaceBeauty(input, &param, result);
  }
  return rc;
}

// Uses a separate framework context, so the capture's face limit and detection do not disturb the
// preview context. The mutex is held throughout, so preview calls wait until the capture is done.
int32_t LumenoEngine::BeautyForCapture(const QSVL_OFFSCREEN* input, QSVL_OFFSCREEN* output) {
  std::lock_guard<std::mutex> lock(mutex_);
  QVL_FACERECT faces;
  QVL_PARAM param;
  std::memset(&faces, 0, sizeof faces);
  std::memset(&param, 0, sizeof param);
  if (!input || !input->ppu8Plane[0]) return QDE_ERR_INVALID_PARAM;
  // The output is written through its own planes: refuse it as the preview call does.
  if (!output || !output->ppu8Plane[0] || input->u32PixelArrayFormat != output->u32PixelArrayFormat ||
      input->i32Width != output->i32Width || input->i32Height != output->i32Height)
    return QDE_ERR_INVALID_PARAM;

  QVL_HANDLE capture = nullptr;
  int32_t rc = QVL_Create(nullptr, nullptr, &capture);
  if (rc != 0) {
    QVL_Release(capture);
    return rc;
  }
  if (captureFaceLimit_ >= 1) QVL_SetMaxFaceNum(capture, captureFaceLimit_);
  rc = QVL_ResetFaceInImage(capture, input, nullptr, nullptr, &param, &faces, captureMode_);
  // A failed detection skips processing and its code is returned. Zero faces do not skip it,
  // unlike in Process: QVL_Process copies the input to the output before it looks at any face.
  if (rc == 0) {
    SetStatuses(&param);
    rc = QVL_Process(capture, input, &param, nullptr, output, nullptr, nullptr);
  }
  QVL_Release(capture);
  return rc;
}

// Returns the stored, limited values: a level set as 150 reads back as 100.
int32_t LumenoEngine::GetProperty(QDE_PROPERTY* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  *out = property_;
  return QDE_OK;
}

// The mask is not checked as it is in Init. A mask without known features is accepted, and Process
// then only detects faces.
int32_t LumenoEngine::SetProperty(const QDE_PROPERTY& in) {
  std::lock_guard<std::mutex> lock(mutex_);
  property_ = clamped(in);
  return QDE_OK;
}

// The returned block stays owned by the engine and is valid until Uninit. Later calls return the
// same pointer.
const char* LumenoEngine::GetVersion() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Written once: a block handed out earlier may still be read on another thread.
  if (versionBlock_) return versionBlock_;
  versionBlock_ = static_cast<char*>(MMemAlloc(nullptr, QDE_VERSION_BLOCK_SIZE));
  if (!versionBlock_) return nullptr;
  std::memset(versionBlock_, 0, QDE_VERSION_BLOCK_SIZE);
  const ModuleVersion* fw = QVL_GetIntegrateVersion(framework_);
  // A missing framework string becomes an empty one, so "%s" never receives null. Each field holds
  // engine text followed by framework text, cut to 255 characters plus the terminator if longer.
  const char* fwDate = fw && fw->BuildDate ? fw->BuildDate : "";
  const char* fwText = fw && fw->Version ? fw->Version : "";
  std::snprintf(versionBlock_ + QDE_VERSION_DATE_OFFSET, kVersionField, "%s%s", kEngineBuildDate, fwDate);
  std::snprintf(versionBlock_ + QDE_VERSION_TEXT_OFFSET, kVersionField, "%s%s", kEngineVersion, fwText);
  std::snprintf(versionBlock_ + QDE_VERSION_RIGHTS_OFFSET, kVersionField, "%s", kRightsLine);
  return versionBlock_;
}

}  // namespace nce
