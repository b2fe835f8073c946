// The reshaping handle, its level records, the per-face driver, sub-image views and copies, and
// the version records.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"

namespace nce::reshape {

int32_t knt_check_frame(const QSVL_OFFSCREEN& f);
bool knt_view_planes(const QSVL_OFFSCREEN& v, uint32_t layout);
bool knt_alloc_block(MHandle mem, uint32_t fmt, int64_t w, int64_t h, QSVL_OFFSCREEN* out, MMemPtr<uint8_t>* hold);

namespace {

const ModuleVersion kLibrary = {1, 2, 0, 7, "Norvale_Kyntra_1.2.0.7", "03/02/2026",
                                "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kSlender = {1, 1, 0, 4, "Norvale_SlenderFace_1.1.0.4", "03/02/2026",
                                "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kEye = {1, 1, 0, 5, "Norvale_EyeEnlargement_1.1.0.5", "03/02/2026",
                            "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kSmile = {1, 0, 0, 3, "Norvale_SmileDefine_1.0.0.3", "03/02/2026",
                              "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kCheek = {1, 0, 0, 3, "Norvale_CheekLift_1.0.0.3", "03/02/2026",
                              "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kTZone = {1, 0, 0, 6, "Norvale_TZoneHighLight_1.0.0.6", "03/02/2026",
                              "Copyright (c) Norvale Imaging. All rights reserved."};

bool planar(uint32_t f) { return f == 0x601 || f == 0x603 || f == 0x605; }
bool semi(uint32_t f) { return f == 0x801 || f == 0x802 || f == 0x803; }
bool chroma_full_height(uint32_t f) { return f == 0x603 || f == 0x803; }

int64_t clamp_level(int64_t v) { return std::clamp<int64_t>(v, 0, 100); }
int64_t stored_level(int64_t v) { return v >= 1 && v <= 4 ? 5 : v; }

bool in_place_mode(int64_t mode) { return mode == 0 || mode == 1 || mode == 2 || mode == 5; }

// The planar slender warp carries one chroma pitch for U and V; a record worked on whose chroma
// planes differ in pitch is refused before the eyes or anything else is written.
bool slender_pitches(const KntContext* c, const QSVL_OFFSCREEN& f, uint32_t layout) {
  const bool slender = (c->mode == 0 || c->mode == 1) && c->levelA > 0;
  return !slender || !planar(layout) || f.pi32Pitch[1] == f.pi32Pitch[2];
}

// Whether two records of format f are the same image: every plane the layout has coincides.
bool same_planes(const QSVL_OFFSCREEN& a, const QSVL_OFFSCREEN& b, uint32_t f) {
  const int n = planar(f) ? 3 : semi(f) ? 2 : 1;
  for (int p = 0; p < n; ++p)
    if (a.ppu8Plane[p] != b.ppu8Plane[p]) return false;
  return true;
}

KntExpRegion* region_by_rect(KntContext* ctx, const QVL_RECT& r) {
  for (KntExpRegion* e = ctx->face->regions; e; e = e->next)
    if (e->rect.left == r.left && e->rect.top == r.top && e->rect.right == r.right && e->rect.bottom == r.bottom)
      return e;
  return nullptr;
}

void shift_pairs(KntExpRegion* region, int32_t dx, int32_t dy) {
  for (KntPointPair* p = region->points; p; p = p->next) {
    p->sx += dx; p->dx += dx;
    p->sy += dy; p->dy += dy;
  }
  for (KntLinePair* l = region->lines; l; l = l->next)
    for (int i = 0; i < 2; ++i) {
      l->src[i].x += dx; l->dst[i].x += dx;
      l->src[i].y += dy; l->dst[i].y += dy;
    }
}

// The generic path of RGB views reads one record and writes another, so it cannot work in place:
// with a destination the slender warp reads the view, or after the eyes a copy of what they left
// in the destination, and writes the destination.
int32_t slender_into(KntContext* ctx, QSVL_OFFSCREEN* view, QSVL_OFFSCREEN* dst, bool eyesDone) {
  QSVL_OFFSCREEN src = *view;
  MMemPtr<uint8_t> block(nullptr, MMemDeleter{ctx->hMemMgr});
  if (eyesDone) {
    const uint32_t fmt = view->u32PixelArrayFormat;
    if (!knt_alloc_block(ctx->hMemMgr, fmt, dst->i32Width, dst->i32Height, &src, &block)) return KNT_ERR_MEMORY;
    kntCopyOffscnData(&src, dst, dst->i32Width, dst->i32Height, knt_bpp(fmt));
  }
  return run_slender(ctx, &src, dst, ctx->levelA);
}

// One region. origin is the view's position in the frame (the nose highlight addresses frame
// positions); region is the expression region for modes 3..5.
int32_t do_region(KntContext* ctx, QSVL_OFFSCREEN* view, QSVL_OFFSCREEN* dst, const QVL_RECT& rect,
                  KntExpRegion* region) {
  const int64_t mode = ctx->mode;
  if (mode >= 0 && mode <= 2) {
    QSVL_OFFSCREEN* work = view;
    if (dst) {
      kntCopyOffscnData(dst, view, view->i32Width, view->i32Height, knt_bpp(view->u32PixelArrayFormat));
      work = dst;
    }
    const int64_t eye = mode == 0 ? ctx->levelB : mode == 2 ? ctx->levelA : 0;
    if (eye > 0) {
      const int32_t rc = run_eyes(ctx, work, rect, eye);
      if (rc != KNT_OK) return rc;
    }
    if (mode == 2 || ctx->levelA <= 0) return KNT_OK;
    if (dst && rgb_bpp(view->u32PixelArrayFormat)) return slender_into(ctx, view, dst, eye > 0);
    return run_slender(ctx, work, nullptr, ctx->levelA);
  }
  if (!region) return KNT_ERR_ARGUMENT;
  KntTransformState* ts = ctx->transform;
  if (mode == 5) {
    const int64_t level = ts->level, noseWidth = ts->noseWidth;
    // At level 0 the blend would still take one step off the masked luma.
    if (level == 0) return KNT_OK;
    // The offset is the frame position of the view's first pixel.
    kntInitTransformForNose(ts, view, dst, rect.left, rect.top, ctx->frameWidth, ctx->frameHeight);
    ts->workWidth = ctx->workWidth;
    ts->workHeight = ctx->workHeight;
    ts->level = level;
    ts->noseWidth = noseWidth;
    return kntDoNoseHighlightNew(ctx->hMemMgr, ts, region, ctx->roll) ? KNT_OK : KNT_ERR_MEMORY;
  }
  // Level B is not read here; at level A 0 the cheek lift would still keep its 2-pixel floor.
  if (ctx->levelA == 0) return KNT_OK;
  kntInitTransform(ts, view, dst, 0, 0);
  ts->workWidth = ctx->workWidth;
  ts->workHeight = ctx->workHeight;
  // The warp works in view coordinates; the region keeps frame coordinates for as long as the
  // face lasts, so the pairs are moved back after it and the same region can be warped again.
  shift_pairs(region, -rect.left, -rect.top);
  // 0: its pairs or grid rows could not be had, and the region was left as it was.
  const int32_t done = kntDoTransform(ctx->hMemMgr, ts, region);
  shift_pairs(region, rect.left, rect.top);
  return done ? KNT_OK : KNT_ERR_MEMORY;
}

// The expression modes' state: the transform state, the face's regions, the face parameters.
void kntUninitTransform(MHandle mem, KntTransformState* ts, KntFaceParams* fp) {
  MMemFree(mem, ts);
  kntReleaseExpRegion(mem, fp);
  MMemFree(mem, fp);
}

}  // namespace

int64_t knt_bpp(uint32_t f) {
  if (planar(f) || semi(f)) return 1;
  if (f == 0x201 || f == 0x204) return 3;
  return 2;
}

// The view and copy helpers are public C names as well (marked here too: the header's global
// declarations do not lend their visibility to these namespace-scope definitions).
extern "C" {

NCE_API void kntFillOffscnData(QSVL_OFFSCREEN* out, const QSVL_OFFSCREEN* frame, int64_t x, int64_t y, int64_t bpp) {
  const uint32_t f = frame->u32PixelArrayFormat;
  std::memcpy(out->pi32Pitch, frame->pi32Pitch, sizeof(out->pi32Pitch));
  out->ppu8Plane[3] = nullptr;
  if (planar(f)) {
    const int64_t row = f == 0x603 ? y : y / 2, col = x / 2;
    out->ppu8Plane[0] = frame->ppu8Plane[0] + y * frame->pi32Pitch[0] + x;
    out->ppu8Plane[1] = frame->ppu8Plane[1] + col + row * frame->pi32Pitch[1];
    out->ppu8Plane[2] = frame->ppu8Plane[2] + col + row * frame->pi32Pitch[2];
  } else if (semi(f)) {
    const int64_t row = f == 0x803 ? y : y / 2;
    out->ppu8Plane[0] = frame->ppu8Plane[0] + y * frame->pi32Pitch[0] + x;
    out->ppu8Plane[1] = frame->ppu8Plane[1] + (x & ~int64_t{1}) + row * frame->pi32Pitch[1];
    out->ppu8Plane[2] = nullptr;
  } else {
    out->ppu8Plane[0] = frame->ppu8Plane[0] + y * frame->pi32Pitch[0] + x * bpp;
    out->ppu8Plane[1] = out->ppu8Plane[2] = nullptr;
  }
}

NCE_API void kntMemCopy2D(uint8_t* dst, int64_t dstPitch, const uint8_t* src, int64_t srcPitch, int64_t rowBytes,
                  int64_t rows) {
  if (dst == src || rowBytes <= 0) return;
  for (int64_t r = 0; r < rows; ++r) MMemCpy(dst + r * dstPitch, src + r * srcPitch, static_cast<uint64_t>(rowBytes));
}

// Odd frame sizes (semi-planar 4:2:0 may be odd) keep their last chroma row and column.
NCE_API void kntCopyOffscnData(QSVL_OFFSCREEN* dst, const QSVL_OFFSCREEN* src, int64_t w, int64_t h, int64_t bpp) {
  const uint32_t f = src->u32PixelArrayFormat;
  const int64_t ch = chroma_full_height(f) ? h : (h + 1) / 2;
  if (planar(f)) {
    kntMemCopy2D(dst->ppu8Plane[0], dst->pi32Pitch[0], src->ppu8Plane[0], src->pi32Pitch[0], w, h);
    for (int p = 1; p <= 2; ++p)
      kntMemCopy2D(dst->ppu8Plane[p], dst->pi32Pitch[p], src->ppu8Plane[p], src->pi32Pitch[p], (w + 1) / 2, ch);
  } else if (semi(f)) {
    kntMemCopy2D(dst->ppu8Plane[0], dst->pi32Pitch[0], src->ppu8Plane[0], src->pi32Pitch[0], w, h);
    kntMemCopy2D(dst->ppu8Plane[1], dst->pi32Pitch[1], src->ppu8Plane[1], src->pi32Pitch[1], (w + 1) & ~int64_t{1}, ch);
  } else {
    kntMemCopy2D(dst->ppu8Plane[0], dst->pi32Pitch[0], src->ppu8Plane[0], src->pi32Pitch[0], w * bpp, h);
  }
}

// Copies into dst; a dst without plane 0 first gets every plane the format needs as one block
// (owned by the caller, freed through plane 0) with the source's pitches.
NCE_API int32_t kntCloneOffscnData(MHandle mem, QSVL_OFFSCREEN* dst, const QSVL_OFFSCREEN* src, int64_t w, int64_t h,
                           int64_t bpp) {
  if (!dst->ppu8Plane[0]) {
    const uint32_t f = src->u32PixelArrayFormat;
    const int64_t ch = chroma_full_height(f) ? h : (h + 1) / 2;
    const int64_t p0 = src->pi32Pitch[0], p1 = src->pi32Pitch[1], p2 = src->pi32Pitch[2];
    const int64_t n0 = p0 * h, n1 = (planar(f) || semi(f)) ? p1 * ch : 0, n2 = planar(f) ? p2 * ch : 0;
    if (n0 <= 0 || n1 < 0 || n2 < 0) return KNT_ERR_MEMORY;
    auto* b = static_cast<uint8_t*>(MMemAlloc(mem, static_cast<uint64_t>(n0 + n1 + n2)));
    if (!b) return KNT_ERR_MEMORY;
    dst->ppu8Plane[0] = b;
    dst->ppu8Plane[1] = n1 ? b + n0 : nullptr;
    dst->ppu8Plane[2] = n2 ? b + n0 + n1 : nullptr;
    dst->ppu8Plane[3] = nullptr;
    std::memcpy(dst->pi32Pitch, src->pi32Pitch, sizeof(dst->pi32Pitch));
  }
  kntCopyOffscnData(dst, src, w, h, bpp);
  return KNT_OK;
}

}  // extern "C"

// A temporary block of w x h in the layout of fmt (one allocation, held by *hold).
bool knt_alloc_block(MHandle mem, uint32_t fmt, int64_t w, int64_t h, QSVL_OFFSCREEN* out, MMemPtr<uint8_t>* hold) {
  const int64_t bpp = knt_bpp(fmt);
  const bool pl = planar(fmt), sp = semi(fmt);
  const int64_t p = (pl || sp) ? (w + 3) & ~int64_t{3} : (w * bpp + 3) & ~int64_t{3};
  const int64_t ch = chroma_full_height(fmt) ? h : (h + 1) / 2;
  const int64_t bytes = pl ? p * h + 2 * (p / 2) * ch : sp ? p * h + p * ch : p * h;
  *hold = mmem_array<uint8_t>(mem, static_cast<size_t>(bytes));
  if (!*hold) return false;
  uint8_t* b = hold->get();
  *out = QSVL_OFFSCREEN{};
  out->u32PixelArrayFormat = fmt;
  out->i32Width = static_cast<int32_t>(w);
  out->i32Height = static_cast<int32_t>(h);
  out->ppu8Plane[0] = b;
  out->pi32Pitch[0] = static_cast<int32_t>(p);
  if (pl) {
    out->ppu8Plane[1] = b + p * h;
    out->ppu8Plane[2] = b + p * h + (p / 2) * ch;
    out->pi32Pitch[1] = out->pi32Pitch[2] = static_cast<int32_t>(p / 2);
  } else if (sp) {
    out->ppu8Plane[1] = b + p * h;
    out->pi32Pitch[1] = static_cast<int32_t>(p);
  }
  return true;
}

}  // namespace nce::reshape

using namespace nce::reshape;

extern "C" {

int32_t KNT_InitTransform(MHandle mem, KntContext** out) {
  if (!out) return KNT_ERR_ARGUMENT;
  *out = nullptr;
  auto* c = static_cast<KntContext*>(MMemAlloc(mem, sizeof(KntContext)));
  if (!c) return KNT_ERR_MEMORY;
  std::memset(c, 0, sizeof(*c));
  c->hMemMgr = mem;
  // Each record is cleared as soon as it is had: the release after a failed allocation walks the
  // face parameters' region list, and pool blocks come back uncleared.
  auto zeroed = [mem](size_t bytes) {
    void* p = MMemAlloc(mem, bytes);
    if (p) std::memset(p, 0, bytes);
    return p;
  };
  c->model = static_cast<KntModelState*>(zeroed(sizeof(KntModelState)));
  c->transform = static_cast<KntTransformState*>(zeroed(sizeof(KntTransformState)));
  c->face = static_cast<KntFaceParams*>(zeroed(sizeof(KntFaceParams)));
  c->regions = static_cast<KntRegionList*>(zeroed(sizeof(KntRegionList)));
  QVL_RECT* rects = static_cast<QVL_RECT*>(zeroed(3 * sizeof(QVL_RECT)));
  if (c->regions) c->regions->pRects = rects;
  if (!c->model || !c->transform || !c->face || !c->regions || !rects) {
    if (!c->regions) MMemFree(mem, rects);
    KNT_UninitTransform(&c);
    return KNT_ERR_MEMORY;
  }
  *out = c;
  return KNT_OK;
}

int32_t KNT_UninitTransform(KntContext** pc) {
  if (!pc || !*pc) return KNT_OK;
  KntContext* c = *pc;
  const MHandle mem = c->hMemMgr;
  MMemFree(mem, c->model);
  kntUninitTransform(mem, c->transform, c->face);
  if (c->regions) MMemFree(mem, c->regions->pRects);
  MMemFree(mem, c->regions);
  MMemFree(mem, c);
  *pc = nullptr;
  return KNT_OK;
}

int32_t KNT_Init(MHandle mem, int64_t mode, int64_t quality, KntContext** out) {
  if (!out) return KNT_ERR_ARGUMENT;
  *out = nullptr;
  if (quality != 1 && quality != 2) return KNT_ERR_ARGUMENT;
  KntContext* c = nullptr;
  const int32_t rc = KNT_InitTransform(mem, &c);
  if (rc != KNT_OK) return rc;
  c->mode = mode;
  c->quality = quality;
  c->levelA = 50;
  c->levelB = mode == 0 ? 50 : 0;
  *out = c;
  return KNT_OK;
}

int32_t KNT_SetIntensity(KntContext* c, KNT_INTENSITY* in) {
  if (!c || !in) return KNT_ERR_ARGUMENT;
  in->lLevelA = clamp_level(in->lLevelA);
  in->lLevelB = clamp_level(in->lLevelB);
  c->levelA = stored_level(in->lLevelA);
  c->levelB = stored_level(in->lLevelB);
  return KNT_OK;
}

int32_t KNT_UnInit(KntContext* c) {
  KNT_UninitTransform(&c);
  return KNT_OK;
}

int32_t KNT_DoTransform(KntContext* c, QSVL_OFFSCREEN* view, QSVL_OFFSCREEN* dst, const QVL_RECT* rect) {
  if (!c || !view || !rect) return KNT_ERR_ARGUMENT;
  if (dst && (dst->i32Width != view->i32Width || dst->i32Height != view->i32Height)) return KNT_ERR_ARGUMENT;
  if (view->i32Width != int64_t{rect->right} - rect->left || view->i32Height != int64_t{rect->bottom} - rect->top)
    return KNT_ERR_ARGUMENT;
  // A rectangle turned inside out has no pixels; its negative sides would pass every pitch check.
  if (view->i32Width < 0 || view->i32Height < 0) return KNT_ERR_ARGUMENT;
  // The warps read and write both records in the view's layout.
  const uint32_t layout = view->u32PixelArrayFormat;
  if (!knt_view_planes(*view, layout) || (dst && !knt_view_planes(*dst, layout))) return KNT_ERR_ARGUMENT;
  if (!slender_pitches(c, dst ? *dst : *view, layout)) return KNT_ERR_ARGUMENT;
  KntExpRegion* region = nullptr;
  if (c->mode >= 3) {
    region = region_by_rect(c, *rect);
    if (!region) return KNT_ERR_ARGUMENT;
  }
  return do_region(c, view, dst, *rect, region);
}

int32_t KNT_Transform(KntContext* c, const QSVL_OFFSCREEN* src, const KNT_FACEINFO* faces, QSVL_OFFSCREEN* dst) {
  if (!c || !src || !faces || !faces->plOrient) return KNT_ERR_ARGUMENT;
  if (c->levelA == 0 && c->levelB == 0) return KNT_OK;
  if (faces->lFaceNum < 0) return KNT_ERR_ARGUMENT;
  // The frame is checked for the faces that are worked on: a call whose faces are all passed
  // over succeeds on any frame, and writes only a destination whose frames pass the checks.
  bool anyFace = false;
  for (int64_t i = 0; i < faces->lFaceNum && !anyFace; ++i)
    anyFace = faces->plOrient[i] >= 1 && faces->plOrient[i] <= 4;
  const int32_t frc = knt_check_frame(*src);
  if (frc != KNT_OK && anyFace) return frc;
  const uint32_t fmt = src->u32PixelArrayFormat;
  const int64_t bpp = knt_bpp(fmt);
  const int64_t W = src->i32Width, H = src->i32Height;

  // With a distinct destination the result is built there and the caller's source is never
  // written beyond the planes the two share: the source is copied over first (shared planes are
  // skipped), and every later face reads the destination.
  QSVL_OFFSCREEN work = *src;
  if (dst) {
    if (dst->i32Width != W || dst->i32Height != H || dst->u32PixelArrayFormat != fmt) return KNT_ERR_ARGUMENT;
    if (!same_planes(*src, *dst, fmt)) {
      const int32_t drc = frc == KNT_OK ? knt_check_frame(*dst) : frc;
      if (drc != KNT_OK && anyFace) return drc;
      if (anyFace && !slender_pitches(c, *dst, fmt)) return KNT_ERR_ARGUMENT;
      if (drc == KNT_OK) kntCopyOffscnData(dst, src, W, H, bpp);
      work = *dst;
    }
  }
  if (!anyFace) return KNT_OK;
  if (!slender_pitches(c, work, fmt)) return KNT_ERR_ARGUMENT;

  const bool inPlace = in_place_mode(c->mode);
  const int64_t perFace = faces->lPointNum / faces->lFaceNum;
  const int64_t levels[2] = {c->levelA, c->levelB};
  for (int64_t i = 0; i < faces->lFaceNum; ++i) {
    const int64_t code = faces->plOrient[i];
    if (code < 1 || code > 4) continue;
    if (!faces->pFaceRect) return KNT_ERR_ARGUMENT;
    // A face's points are looked for only at a count the call takes; region building would
    // refuse any other count with the same code.
    if (faces->pPoints && perFace != 4 && perFace != 16 && perFace != 95) return KNT_ERR_UNSUPPORTED;
    const QVL_POINT* pts = faces->pPoints ? faces->pPoints + i * perFace : nullptr;
    KntRegionList* list = nullptr;
    int32_t rc = KNT_GetTransformRegion(c, &work, faces->pFaceRect + i, code, pts, perFace, c->mode, levels, &list);
    if (rc != KNT_OK) {
      kntReleaseExpRegion(c->hMemMgr, c->face);
      return rc;
    }
    c->model->srcWidth = W;
    c->model->srcHeight = H;
    KntExpRegion* region = c->mode >= 3 ? c->face->regions : nullptr;
    for (int64_t k = 0; k < list->lCount && rc == KNT_OK; ++k, region = region ? region->next : nullptr) {
      const QVL_RECT r = list->pRects[k];
      const int64_t rw = r.right - r.left, rh = r.bottom - r.top;
      if (rw < 3 || rh < 3) continue;
      if (c->mode == 5) {
        // The highlight addresses frame positions (its region may be in the turned frame of a
        // rolled face), so it gets the whole frame and cuts its writes to it.
        QVL_RECT whole{0, 0, static_cast<int32_t>(W), static_cast<int32_t>(H)};
        rc = do_region(c, &work, nullptr, whole, region);
        continue;
      }
      QSVL_OFFSCREEN view{};
      kntFillOffscnData(&view, &work, r.left, r.top, bpp);
      view.u32PixelArrayFormat = fmt;
      view.i32Width = static_cast<int32_t>(rw);
      view.i32Height = static_cast<int32_t>(rh);
      if (inPlace) {
        rc = do_region(c, &view, nullptr, r, region);
      } else {
        QSVL_OFFSCREEN tmp{};
        nce::MMemPtr<uint8_t> block(nullptr, nce::MMemDeleter{c->hMemMgr});
        if (!knt_alloc_block(c->hMemMgr, fmt, rw, rh, &tmp, &block)) {
          rc = KNT_ERR_MEMORY;
          break;
        }
        kntCopyOffscnData(&tmp, &view, rw, rh, bpp);
        rc = do_region(c, &tmp, &view, r, region);
      }
    }
    kntReleaseExpRegion(c->hMemMgr, c->face);
    if (rc != KNT_OK) return rc;
  }
  return KNT_OK;
}

void KNT_GetVersion(ModuleVersion* v) { if (v) *v = kLibrary; }
void KNT_GetSlenderFaceVersion(ModuleVersion* v) { if (v) *v = kSlender; }
void KNT_GetEyeEnlargementVersion(ModuleVersion* v) { if (v) *v = kEye; }
void KNT_GetSmileDefineVersion(ModuleVersion* v) { if (v) *v = kSmile; }
void KNT_GetCheekLiftVersion(ModuleVersion* v) { if (v) *v = kCheek; }
void KNT_GetTZoneHighLightVersion(ModuleVersion* v) { if (v) *v = kTZone; }

}  // extern "C"
