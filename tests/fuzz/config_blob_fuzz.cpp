// libFuzzer target of the configuration blob loader. Each input is loaded into a fresh context
// with a decoder hook, so slot replacement, decoding and release all run; the sanitizers report
// any read past the blob and any leak.
#include <cstdint>
#include <cstring>

#include "engine/framework/qvl_context.h"

namespace {

// Decodes "w h bpp pixels..." files; anything else is refused like a broken image.
int32_t fuzz_decoder(MHandle mem, uint8_t* file, int64_t n, uint8_t** plane, int64_t* w, int64_t* h, int64_t* bpp) {
  if (n < 3 || (file[2] != 8 && file[2] != 24 && file[2] != 16)) return 1;
  *w = file[0];
  *h = file[1];
  *bpp = file[2];
  const int64_t pitch = (*w * (*bpp / 8) + 3) & ~int64_t{3};
  const int64_t bytes = pitch * *h;
  *plane = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint64_t>(bytes > 0 ? bytes : 1)));
  if (!*plane) return 2;
  std::memset(*plane, 0, static_cast<size_t>(bytes > 0 ? bytes : 1));
  const int64_t copy = n - 3 < bytes ? n - 3 : bytes;
  if (copy > 0) std::memcpy(*plane, file + 3, static_cast<size_t>(copy));
  return 0;
}

// The release of the slots mirrors QVL_Release; the fuzz build links only the loader's sources.
void release(QvlContext* c) {
  for (QvlModelSlot& s : c->modelSlot) {
    for (uint8_t* p : s.ppu8Plane) qvlJMemFree(c->hMemMgr, p);
    qvlJMemFree(c->hMemMgr, s.pPoints);
  }
  qvlJMemFree(c->hMemMgr, c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* c = static_cast<QvlContext*>(qvlJMemAlloc(nullptr, sizeof(QvlContext)));
  if (!c) return 0;
  std::memset(c, 0, sizeof *c);
  // Half of the inputs run without a decoder, as a host that sets none.
  if (size & 1) c->options.fnDecodeImage = &fuzz_decoder;
  QVL_PARAM out;
  // Two loads, so the second replaces the slots the first made.
  for (int k = 0; k < 2; ++k) {
    const int32_t rc = QVL_LoadParamFromConfig(c, &out, data, static_cast<int64_t>(size));
    if (rc != 0 && rc != QVL_ERR_CONFIG_ITEM) __builtin_trap();
    if (c->szStyleName[sizeof c->szStyleName - 1] != '\0') __builtin_trap();
    for (const QvlModelSlot& s : c->modelSlot)
      if (s.szName[sizeof s.szName - 1] != '\0') __builtin_trap();
  }
  release(c);
  return 0;
}
