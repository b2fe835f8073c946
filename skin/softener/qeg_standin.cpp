// Stand-in for the whole-frame softener until the real one lands: accepts and does nothing.
#include "engine/mmem/mmem_ptr.hpp"

#include "norvale/qeg.h"

struct QegSoftener {
  QEGSoftenParams last{};
};

extern "C" {

QegSoftener* QEG_SkinSoften_Init(MHandle) { return nce::mmem_new<QegSoftener>(nullptr); }

int32_t QEG_SkinSoften(QegSoftener* s, const QSVL_OFFSCREEN* src, QSVL_OFFSCREEN*, const QEGMaskRec*,
                       const QEGSoftenParams* params, uint64_t) {
  if (!s || !src || !params) return -1;
  s->last = *params;
  return 0;
}

int32_t QEG_SkinSoften_UnInit(QegSoftener* s) {
  if (!s) return -1;
  nce::mmem_delete<QegSoftener>(nullptr, s);
  return 0;
}

}  // extern "C"
