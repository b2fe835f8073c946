// Thin wrappers over the MMem services; every allocation of the core goes through them.
#include "norvale/dm31.h"
#include "norvale/mmem.h"

extern "C" {

void* DM31JMemAlloc(MHandle hMemMgr, int64_t size) {
  if (size <= 0) return nullptr;
  return MMemAlloc(hMemMgr, static_cast<uint64_t>(size));
}

void DM31JMemFree(MHandle hMemMgr, void* p) {
  if (p) MMemFree(hMemMgr, p);
}

void DM31JMemCpy(void* dst, const void* src, int64_t n) {
  if (n > 0 && dst != src) MMemCpy(dst, src, static_cast<uint64_t>(n));
}

void DM31JMemSet(void* dst, uint8_t value, int64_t n) {
  if (n > 0) MMemSet(dst, value, static_cast<uint64_t>(n));
}

// Worked unsigned: a length within 3 of the top wraps to a negative one, which allocation refuses.
int64_t DM31JMemLength(int64_t n) { return static_cast<int64_t>((static_cast<uint64_t>(n) + 3) & ~uint64_t{3}); }

void DM31JImgMemCpy(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int64_t rowBytes,
                    uint64_t rows) {
  if (dst == src || rowBytes <= 0) return;
  for (uint64_t r = 0; r < rows; ++r) {
    MMemCpy(dst, src, static_cast<uint64_t>(rowBytes));
    dst += dstPitch;
    src += srcPitch;
  }
}

MHandle DM31JMemMgrCreate(void* buffer, int64_t size) {
  if (size <= 0) return nullptr;
  return MMemMgrCreate(buffer, static_cast<uint64_t>(size));
}

void DM31JMemMgrDestroy(MHandle hMemMgr) { MMemMgrDestroy(hMemMgr); }

int64_t DM31JGetMaxAllocMemSize(MHandle hMemMgr) {
  for (int64_t k = 0; k <= 20; ++k) {
    const int64_t size = 0x500000 - k * 0x40000;
    if (size <= 0) break;
    void* p = DM31JMemAlloc(hMemMgr, size);
    if (p) {
      DM31JMemFree(hMemMgr, p);
      return size;
    }
  }
  return 0;
}

}  // extern "C"
