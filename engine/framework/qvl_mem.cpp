// The framework's thin wrappers over the memory manager, and the release of a model slot's blocks.
#include "engine/framework/qvl_context.h"

extern "C" {

void* qvlJMemAlloc(MHandle hMemMgr, uint64_t size) { return MMemAlloc(hMemMgr, size); }
void qvlJMemFree(MHandle hMemMgr, void* p) { MMemFree(hMemMgr, p); }
void* qvlJMemCpy(void* dst, const void* src, uint64_t n) { return MMemCpy(dst, src, n); }
void* qvlJMemSet(void* dst, uint8_t v, uint64_t n) { return MMemSet(dst, v, n); }
MHandle qvlJMemMgrCreate(void* buffer, uint64_t length) { return MMemMgrCreate(buffer, length); }
void qvlJMemMgrDestroy(MHandle hMemMgr) { MMemMgrDestroy(hMemMgr); }
// Rounds up to a multiple of four: 5 gives (5 + 3) & ~3 = 8, while 8 stays 8.
uint64_t qvlJMemLength(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

void qvlJImgMemCpy(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int64_t rowBytes,
                   int64_t rows) {
  // Equal pointers count as already copied, even when the two pitches differ. A negative width
  // must stop here, since the cast below would turn it into a huge unsigned count.
  if (dst == src || rowBytes <= 0) return;
  for (int64_t y = 0; y < rows; ++y)
    qvlJMemCpy(dst + y * dstPitch, src + y * srcPitch, static_cast<uint64_t>(rowBytes));
}

}  // extern "C"

namespace nce::qvl {

void release_model_slot(MHandle mem, QvlModelSlot* s) {
  // The loop variable refers to the slot's own pointer, so the null lands in the slot and a second
  // release frees nothing.
  for (uint8_t*& plane : s->ppu8Plane) {
    qvlJMemFree(mem, plane);
    plane = nullptr;
  }
  qvlJMemFree(mem, s->pPoints);
  s->pPoints = nullptr;
  s->lPointNum = 0;
}

}  // namespace nce::qvl
