// Creation and release of the framework context, and its small setters and getters.
#include <cstring>

#include "engine/framework/qvl_context.h"
#include "engine/framework/versions.h"

using namespace nce::qvl;

extern "C" {

// Allocates a context from the host's memory manager, sets its defaults, and at the end releases
// what it holds. The manager is kept in the context because release needs it for the same memory.
// Between those two calls the setters store host choices in the context for other code to read.
// The status helpers need no context: they work on a caller's array of one byte per face.
int32_t QVL_Create(MHandle hMemMgr, const QvlCreateOptions* pOptions, QVL_HANDLE* phHandle) {
  qvlJPrintf("\n=============QVL_Create============\n");
  if (!phHandle) return kErrArg;
  auto* c = static_cast<QvlContext*>(qvlJMemAlloc(hMemMgr, sizeof(QvlContext)));
  if (!c) {
    *phHandle = nullptr;
    return kErrMemory;
  }
  // The wipe comes first, so the defaults below survive it and pointers not yet set are null when
  // release reaches them.
  qvlJMemSet(c, 0, sizeof *c);
  c->hMemMgr = hMemMgr;
  c->lVideoDiff = -1;
  c->bIrisDetect = 0;
  c->lMaxFaceNum = QVL_MAX_FACES;
  c->bMultiThread = 1;
  if (pOptions) c->options = *pOptions;
  log_module_versions();
  *phHandle = c;
  return kOk;
}

int32_t QVL_Release(QVL_HANDLE h) {
  qvlJPrintf("\n=============QVL_Release============\n");
  if (!h) return kOk;
  // Read out now because the context itself is freed last, and that call still needs the manager.
  MHandle mem = h->hMemMgr;
  for (QvlModelSlot& s : h->modelSlot) release_model_slot(mem, &s);
  QFT_UninitialFaceEngine(mem, &h->pTracker, &h->trackResult.rects);
  qvlJMemFree(mem, h->savedMask.u.packed.pData);
  if (h->pSoftener) QEG_SkinSoften_UnInit(h->pSoftener);
  // The loop variable is a reference to the slot's pointer, so the null is written into the
  // context.
  for (QdmSkinCtx*& ctx : h->pSkinCtx) {
    QDM_UnInit(ctx);
    ctx = nullptr;
  }
  qvlJMemFree(mem, h->mergedMask.u.packed.pData);
  qvlJMemFree(mem, h->pConfigData);
  qvlJMemFree(mem, h);
  return kOk;
}

// The limit bounds what the detector and the tracker write into the context's 32 slots.
int32_t QVL_SetMaxFaceNum(QVL_HANDLE h, int64_t lMaxFaceNum) {
  qvlJPrintf("\n=============QVL_SetMaxFaceNum============\n");
  if (!h) return kErrArg;
  // Clamped to 1..QVL_MAX_FACES: 0 becomes 1, and 100 becomes QVL_MAX_FACES.
  h->lMaxFaceNum = lMaxFaceNum < 1 ? 1 : (lMaxFaceNum > QVL_MAX_FACES ? QVL_MAX_FACES : lMaxFaceNum);
  return kOk;
}

MHandle QVL_GetMemMgr(QVL_HANDLE h) { return h ? h->hMemMgr : nullptr; }

// Returns the address of the field, so the host can store its own block there. QVL_Release frees
// that block with the context's manager, so it must come from the same one.
void** QVL_GetConfigData(QVL_HANDLE h) { return h ? &h->pConfigData : nullptr; }

int32_t QVL_EnableMultiThread(QVL_HANDLE h, int64_t bOn) {
  qvlJPrintf("\n=============QVL_EnableMultiThread %d============\n", static_cast<int>(bOn));
  if (!h) return kErrArg;
  h->bMultiThread = bOn;
  return kOk;
}

int32_t QVL_EnableIrisDetectInAdvance(QVL_HANDLE h, int64_t bOn) {
  qvlJPrintf("\n=============QVL_EnableIrisDetectInAdvance %d============\n", static_cast<int>(bOn));
  if (!h) return kErrArg;
  h->bIrisDetect = bOn;
  return kOk;
}

int32_t QVL_VideoImageDiff(QVL_HANDLE h, int64_t lValue) {
  if (!h) return kErrArg;
  qvlJPrintf("\n=============QVL_VideoImageDiff %d============\n", static_cast<int>(lValue));
  // The full 64-bit value is stored; the cast above only fits the log's %d.
  h->lVideoDiff = lValue;
  return kOk;
}

int32_t QVL_EnableVideoFlip(QVL_HANDLE h, int64_t bFlipped, int64_t bVertical) {
  if (!h) return kErrArg;
  qvlJPrintf("\n=============QVL_EnableVideoFlip bFlipped=%d, bVertical=%d ============\n",
             static_cast<int>(bFlipped), static_cast<int>(bVertical));
  h->bFlip = bFlipped;
  h->bVertical = bVertical;
  return kOk;
}

int32_t QVL_ImageOffset(QVL_HANDLE h, int64_t lOffsetX, int64_t lOffsetY) {
  if (!h) return kErrArg;
  qvlJPrintf("\n=============QVL_ImageOffset lOffsetX=%d, lOffsetY=%d ============\n",
             static_cast<int>(lOffsetX), static_cast<int>(lOffsetY));
  h->lOffsetX = lOffsetX;
  h->lOffsetY = lOffsetY;
  return kOk;
}

// Face indices outside 0..31 (other than the all-faces index below 0) are ignored.
void QVL_Set_Status(uint8_t* pStatus, uint8_t u8Status, int64_t lFaceIndex) {
  if (!pStatus || lFaceIndex >= QVL_MAX_FACES) return;
  // A negative index sets all faces, so pStatus must hold QVL_MAX_FACES bytes.
  if (lFaceIndex < 0) {
    std::memset(pStatus, u8Status, QVL_MAX_FACES);
    return;
  }
  pStatus[lFaceIndex] = u8Status;
}

uint8_t QVL_Get_Status(const uint8_t* pStatus, int64_t lFaceIndex) {
  // Unlike in the setter, a negative index has no all-faces meaning here and reads as 0.
  if (!pStatus || lFaceIndex < 0 || lFaceIndex >= QVL_MAX_FACES) return 0;
  return pStatus[lFaceIndex];
}

const char* QVL_GetModelName(QVL_HANDLE, const QvlModelSlot* pSlot) { return pSlot ? pSlot->szName : nullptr; }

}  // extern "C"
