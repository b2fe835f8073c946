// Per-face parameter records: defaults, per-face default marks and the status merge.
#include <cstring>

#include "engine/framework/qvl_context.h"

namespace nce::qvl {
namespace {

constexpr int64_t kFeatures = 8;

uint8_t* status_of(QVL_PARAM* p, int k) {
  switch (k) {
    case 1: return p->eSkinSoften.status;
    case 2: return p->eSkinBright.status;
    case 3: return p->eFoundation.status;
    case 4: return p->eNoseHighlight.status;
    case 5: return p->eEyeEnlargment.status;
    case 6: return p->eSmileDefine.status;
    case 7: return p->eCheekLift.status;
    default: return p->eSlenderFace.status;
  }
}

const char* name_of(int k) {
  static const char* const kNames[kFeatures] = {"eSkinSoften",    "eSkinBright",  "eFoundation",
                                                "eNoseHighlight", "eEyeEnlargment", "eSmileDefine",
                                                "eCheekLift",     "eSlenderFace"};
  return kNames[k - 1];
}

void copy_if_set(int64_t* dst, int64_t v) {
  if (v >= 0) *dst = v;
}

void copy_values(QVL_PARAM* c, const QVL_PARAM& r, int k) {
  switch (k) {
    case 1: copy_if_set(&c->eSkinSoften.lLevel, r.eSkinSoften.lLevel); break;
    case 2:
      copy_if_set(&c->eSkinBright.lLevel, r.eSkinBright.lLevel);
      copy_if_set(&c->eSkinBright.lRuddyLevel, r.eSkinBright.lRuddyLevel);
      break;
    case 3:
      copy_if_set(&c->eFoundation.lLevel, r.eFoundation.lLevel);
      c->eFoundation.u32Color = r.eFoundation.u32Color;
      break;
    case 4: copy_if_set(&c->eNoseHighlight.lLevel, r.eNoseHighlight.lLevel); break;
    case 5: copy_if_set(&c->eEyeEnlargment.lLevel, r.eEyeEnlargment.lLevel); break;
    case 6: copy_if_set(&c->eSmileDefine.lLevel, r.eSmileDefine.lLevel); break;
    case 7: copy_if_set(&c->eCheekLift.lLevel, r.eCheekLift.lLevel); break;
    default: copy_if_set(&c->eSlenderFace.lLevel, r.eSlenderFace.lLevel); break;
  }
}

void set_warps(QVL_PARAM* p, int64_t face, uint8_t s) {
  p->eNoseHighlight.status[face] = s;
  p->eEyeEnlargment.status[face] = s;
  p->eSmileDefine.status[face] = s;
  p->eCheekLift.status[face] = s;
  p->eSlenderFace.status[face] = s;
}

}  // namespace

void write_default_params(QVL_PARAM* p) {
  std::memset(p, 0, sizeof *p);
  for (int k = 1; k <= kFeatures; ++k) std::memset(status_of(p, k), QVL_STATUS_UNSUPPORT, QVL_MAX_FACES);
  p->eSkinSoften.lLevel = 50;
  p->eSkinBright.lLevel = 30;
  p->eSkinBright.lRuddyLevel = 30;
  p->eFoundation.u32Color = 0xEAC599;
  p->eFoundation.lLevel = 50;
  p->eNoseHighlight.lLevel = 50;
  p->eEyeEnlargment.lLevel = 50;
  p->eSmileDefine.lLevel = 50;
  p->eCheekLift.lLevel = 50;
  p->eSlenderFace.lLevel = 30;
}

void mark_face_defaults(QVL_PARAM* p, int64_t face, int64_t count, bool failed) {
  for (int k = 1; k <= kFeatures; ++k) status_of(p, k)[face] = QVL_STATUS_DISABLE;
  if (count == 4 || count == 16) {
    p->eNoseHighlight.status[face] = QVL_STATUS_UNSUPPORT;
    p->eCheekLift.status[face] = QVL_STATUS_UNSUPPORT;
  } else if (count != 95) {
    set_warps(p, face, QVL_STATUS_UNSUPPORT);
  }
  if (failed) set_warps(p, face, QVL_STATUS_INVALID);
}

void merge_params(QVL_PARAM* ctx, const QVL_PARAM& req, int64_t first, int64_t end) {
  if (first < 0) first = 0;
  if (end > QVL_MAX_FACES) end = QVL_MAX_FACES;
  QVL_PARAM& r = const_cast<QVL_PARAM&>(req);  // status_of takes a mutable record; nothing is written
  for (int64_t f = first; f < end; ++f) {
    qvlJPrintf("Update Param Face(%d) ...\n", static_cast<int>(f));
    for (int k = 1; k <= kFeatures; ++k) {
      uint8_t& c = status_of(ctx, k)[f];
      const uint8_t n = status_of(&r, k)[f];
      if (c == QVL_STATUS_INVALID) {
        if (n == QVL_STATUS_ENABLE) qvlJPrintf("----%2d Warning: %s Invalid! Can't Enable it!\n", k, name_of(k));
      } else if (c == QVL_STATUS_UNSUPPORT) {
        if (n == QVL_STATUS_ENABLE)
          qvlJPrintf("----%2d Warning: %s Unsupport! Can't Enable it!\n", k, name_of(k));
      } else if (n == QVL_STATUS_ENABLE) {
        c = QVL_STATUS_ENABLE;
        qvlJPrintf("----%2d Enable %s!\n", k, name_of(k));
      } else if (n == QVL_STATUS_DISABLE) {
        c = QVL_STATUS_DISABLE;
        qvlJPrintf("----%2d Disable %s!\n", k, name_of(k));
      } else if (n == QVL_STATUS_UNDEFINED) {
        qvlJPrintf("----%2d Undefined %s. Def Parameter Used!\n", k, name_of(k));
      } else {
        qvlJPrintf("----%2d Warning: %s wrong new status will be skiped!\n", k, name_of(k));
      }
      if (c == QVL_STATUS_ENABLE && n == QVL_STATUS_ENABLE) copy_values(ctx, req, k);
    }
  }
  qvlJPrintf("Final Param as following...!\n");
  qvlJPrintf("----%2d, Final eSkinSoften=%08x,level=%d\n", 1, ctx->eSkinSoften.status[0],
             static_cast<int>(ctx->eSkinSoften.lLevel));
  qvlJPrintf("----%2d, Final eSkinBright=%08x,level=%d, ruddy=%d\n", 2, ctx->eSkinBright.status[0],
             static_cast<int>(ctx->eSkinBright.lLevel), static_cast<int>(ctx->eSkinBright.lRuddyLevel));
  qvlJPrintf("----%2d, Final eFoundation=%08x,color=%0x,level=%d\n", 3, ctx->eFoundation.status[0],
             ctx->eFoundation.u32Color, static_cast<int>(ctx->eFoundation.lLevel));
  qvlJPrintf("----%2d, Final eNoseHighlight=%08x,Level=%d\n", 4, ctx->eNoseHighlight.status[0],
             static_cast<int>(ctx->eNoseHighlight.lLevel));
  qvlJPrintf("----%2d, Final eEyeEnlargment=%08x,Level=%d\n", 5, ctx->eEyeEnlargment.status[0],
             static_cast<int>(ctx->eEyeEnlargment.lLevel));
  qvlJPrintf("----%2d, Final eSmileDefine=%08x,Level=%d\n", 6, ctx->eSmileDefine.status[0],
             static_cast<int>(ctx->eSmileDefine.lLevel));
  qvlJPrintf("----%2d, Final eCheekLift=%08x,Level=%d\n", 7, ctx->eCheekLift.status[0],
             static_cast<int>(ctx->eCheekLift.lLevel));
  qvlJPrintf("----%2d, Final eSlenderFace=%08x,Level=%d\n", 8, ctx->eSlenderFace.status[0],
             static_cast<int>(ctx->eSlenderFace.lLevel));
}

}  // namespace nce::qvl
