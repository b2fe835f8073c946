// The engine object behind the public handle: one preview framework context, the property and
// the mode words, serialised by one (non-recursive) mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include "norvale/norvale_engine.h"
#include "norvale/qvl.h"

namespace nce {

// Owns its framework context and two heap blocks through raw pointers. Public calls lock the mutex
// themselves, so one must not call another; private helpers never lock.
class LumenoEngine {
 public:
  LumenoEngine();
  ~LumenoEngine();
  // A copy would hold the same raw pointers and release them a second time.
  LumenoEngine(const LumenoEngine&) = delete;
  LumenoEngine& operator=(const LumenoEngine&) = delete;

  int32_t Init(const QDE_PARAMETERS& params);
  int32_t Process(const QSVL_OFFSCREEN* input, QDE_PROCESS_RESULT* result);
  int32_t BeautyForCapture(const QSVL_OFFSCREEN* input, QSVL_OFFSCREEN* output);
  int32_t GetProperty(QDE_PROPERTY* out);
  int32_t SetProperty(const QDE_PROPERTY& in);
  const char* GetVersion();
  void Uninit();

  // Mode words handed to the framework's face reset. Init picks one of the two preview words;
  // captures use the third.
  static constexpr uint32_t kPreviewModeDefault = 0x111380;
  static constexpr uint32_t kPreviewModeAlternative = 0x10302;
  static constexpr uint32_t kCaptureMode = 0x100101;

 private:
  void Reset();
  int32_t Init_QVL();
  void Release_QVL();
  void ReleaseAll();
  int32_t FaceDetect(const QSVL_OFFSCREEN* input, QVL_PARAM* param, QVL_FACERECT* faces);
  int32_t FaceBeauty(const QSVL_OFFSCREEN* input, QVL_PARAM* param, QDE_PROCESS_RESULT* result);
  void SetStatuses(QVL_PARAM* param) const;

  QVL_HANDLE framework_ = nullptr;
  uint32_t* paramCopy_ = nullptr;
  // Allocated by the first GetVersion call and kept until ReleaseAll, since callers hold pointers
  // into it.
  char* versionBlock_ = nullptr;
  QDE_PROPERTY property_{};
  int32_t previewFaceLimit_ = 0;
  // Applied to the temporary context of each capture, not to framework_.
  int32_t captureFaceLimit_ = 0;
  uint32_t previewMode_ = 0;
  uint32_t captureMode_ = 0;
  std::mutex mutex_;
};

}  // namespace nce
