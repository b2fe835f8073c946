// Stand-in for the face warps until the real ones land: validates, clamps levels, warps nothing.
#include "norvale/knt.h"
#include "engine/mmem/mmem_ptr.hpp"

// Keeps a mode and two levels in a context that KNT_Init allocates, KNT_SetIntensity updates and
// KNT_UnInit frees. The context remembers the memory handle it came from, so release needs no
// other argument. KNT_Transform reads none of the stored values.
struct KntContext {
  MHandle mem;
  int64_t mode;
  int64_t a;
  int64_t b;
};

namespace {
const ModuleVersion kVersion = {1, 0, 0, 0, "Norvale_Reshape_1.0.0.0", "12/31/2026", "Norvale"};
int64_t clamp_level(int64_t v) {
  v = v < 0 ? 0 : (v > 100 ? 100 : v);
  // Zero stays zero, but 1 to 4 rise to 5, so a non-zero level is at least 5: 3 gives 5, 130 gives
  // 100.
  return (v >= 1 && v <= 4) ? 5 : v;
}
}  // namespace

extern "C" {

int32_t KNT_Init(MHandle h, int64_t mode, int64_t quality, KntContext** out) {
  if (!out) return 2;
  *out = nullptr;
  if (quality != 1 && quality != 2) return 2;
  if (mode < 0 || mode > 5) return 3;
  // Both levels start at 50 in mode 0; in other modes the second starts at 0.
  KntContext* c = nce::mmem_new<KntContext>(h, KntContext{h, mode, 50, mode == 0 ? 50 : 0});
  if (!c) return 4;
  *out = c;
  return 0;
}

int32_t KNT_SetIntensity(KntContext* c, KNT_INTENSITY* in) {
  if (!c || !in) return 2;
  // The caller's struct gets the range-limited value without the raise to 5: for 3 it keeps 3
  // while the context stores 5.
  in->lLevelA = in->lLevelA < 0 ? 0 : (in->lLevelA > 100 ? 100 : in->lLevelA);
  in->lLevelB = in->lLevelB < 0 ? 0 : (in->lLevelB > 100 ? 100 : in->lLevelB);
  c->a = clamp_level(in->lLevelA);
  c->b = clamp_level(in->lLevelB);
  return 0;
}

int32_t KNT_Transform(KntContext* c, const QSVL_OFFSCREEN* src, const KNT_FACEINFO* faces, QSVL_OFFSCREEN* dst) {
  if (!c || !src || !faces || !dst) return 2;
  return 0;
}

void KNT_UnInit(KntContext* c) {
  if (c) nce::mmem_delete(c->mem, c);
}

void KNT_GetVersion(ModuleVersion* v) { if (v) *v = kVersion; }
void KNT_GetSlenderFaceVersion(ModuleVersion* v) { if (v) *v = kVersion; }
void KNT_GetEyeEnlargementVersion(ModuleVersion* v) { if (v) *v = kVersion; }
void KNT_GetSmileDefineVersion(ModuleVersion* v) { if (v) *v = kVersion; }
void KNT_GetCheekLiftVersion(ModuleVersion* v) { if (v) *v = kVersion; }
void KNT_GetTZoneHighLightVersion(ModuleVersion* v) { if (v) *v = kVersion; }

}  // extern "C"
