// Skin-mask context: creation with its worker pool (and extractor handle for video), face
// copies per image, mask adoption, the level setters, index mapping and image helpers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

const ModuleVersion kDermoraVersion = {1, 2, 0, 0, "Norvale_Dermora_1.2.0.0", "01/15/2026",
                                       "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kSoftenVersion = {1, 2, 0, 0, "Norvale_SkinSoften_1.2.0.0", "01/15/2026",
                                      "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kBrightVersion = {1, 2, 0, 0, "Norvale_SkinBright_1.2.0.0", "01/15/2026",
                                      "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kFoundationVersion = {1, 2, 0, 0, "Norvale_Foundation_1.2.0.0", "01/15/2026",
                                          "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kBronzerVersion = {1, 2, 0, 0, "Norvale_Bronzer_1.2.0.0", "01/15/2026",
                                       "Copyright (c) Norvale Imaging. All rights reserved."};
const ModuleVersion kMendVersion = {1, 2, 0, 0, "Norvale_SkinMend_1.2.0.0", "01/15/2026",
                                    "Copyright (c) Norvale Imaging. All rights reserved."};

constexpr uint32_t kIndexCode[16] = {DM31_FMT_Y,          DM31_FMT_Y1VY0U,       DM31_FMT_YUYV,
                                     DM31_FMT_YUV420LP,   DM31_FMT_YUV420VU,     DM31_FMT_YUV420Planar,
                                     DM31_FMT_YUV422Planar, DM31_FMT_YYUV,       DM31_FMT_UYVY,
                                     DM31_FMT_YUV422LP,   DM31_FMT_YUV444Planar, 11u,
                                     DM31_FMT_YUV,        DM31_FMT_Y8U4V4,       DM31_FMT_BGR,
                                     DM31_FMT_RGB};

void drop_faces(QdmSkinCtx* c) {
  if (c->outlines)
    for (int64_t i = 0; i < c->faceNum; ++i) MMemFree(c->hMemMgr, c->outlines[i].pPoints);
  MMemFree(c->hMemMgr, c->outlines);
  MMemFree(c->hMemMgr, c->rolls);
  MMemFree(c->hMemMgr, c->rects);
  c->outlines = nullptr;
  c->rolls = nullptr;
  c->rects = nullptr;
  c->faceNum = 0;
}

void clear_mask(QdmSkinCtx* c) {
  std::memset(&c->mask, 0, sizeof c->mask);
  c->maskBytes = 0;
  c->maskError = 0;
  c->maskLent = 0;
}

void drop_mask(QdmSkinCtx* c) {
  DM31MaskRelease(c->hMemMgr, &c->mask);
  clear_mask(c);
}

// Ends the promise of every view handed out since the last reset.
void drop_retired(QdmSkinCtx* c) {
  while (QdmRetiredMask* r = c->retired) {
    c->retired = r->next;
    DM31JMemFree(c->hMemMgr, r->data);
    DM31JMemFree(c->hMemMgr, r);
  }
}

// The context lets go of its mask buffer. One a view was handed out of stays readable until the
// next reset: it moves to the retired list (in `node` when given, else a new entry). False when
// no entry can be had; the mask then stays as it is.
bool let_go_of_mask(QdmSkinCtx* c, QdmRetiredMask* node) {
  if (!c->mask.pu8Data || !c->maskLent) {
    DM31JMemFree(c->hMemMgr, node);
    drop_mask(c);
    return true;
  }
  if (!node && !(node = static_cast<QdmRetiredMask*>(DM31JMemAlloc(c->hMemMgr, sizeof(QdmRetiredMask)))))
    return false;
  *node = QdmRetiredMask{c->retired, c->mask.pu8Data, c->maskBytes};
  c->retired = node;
  clear_mask(c);
  return true;
}

bool bytes_overlap(const uint8_t* a, int64_t an, const uint8_t* b, int64_t bn) {
  const auto a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + static_cast<uintptr_t>(bn) && b0 < a0 + static_cast<uintptr_t>(an);
}

// The host rows (w and h from 32-bit fields) become the mask in a buffer of their own: a
// retired one with room that the rows do not lie in, else a new one. The rows may lie inside
// the current buffer (a crop of a view handed out): they are copied before it goes. While
// retired buffers are kept, a new one has at least twice the largest of them, so however often
// a host takes a view and hands in a larger mask before the next reset, the kept buffers add up
// to at most about twice the largest.
int32_t replace_mask(QdmSkinCtx* c, const uint8_t* src, int64_t w, int64_t h, int64_t pitch) {
  MHandle mm = c->hMemMgr;
  const int64_t dstPitch = (w + 3) & ~int64_t{3};
  const int64_t need = dstPitch * h, srcBytes = pitch * (h - 1) + w;
  QdmRetiredMask* node = nullptr;
  int64_t largest = 0;
  for (QdmRetiredMask** p = &c->retired; *p; p = &(*p)->next) {
    QdmRetiredMask* r = *p;
    largest = std::max(largest, r->bytes);
    if (r->bytes >= need && !bytes_overlap(r->data, r->bytes, src, srcBytes)) {
      *p = r->next;
      node = r;
      break;
    }
  }
  uint8_t* data = node ? node->data : nullptr;
  int64_t bytes = node ? node->bytes : need;
  if (!data) {
    if (largest > 0) bytes = std::max(need, largest <= INT64_MAX / 2 ? 2 * largest : largest);
    data = static_cast<uint8_t*>(DM31JMemAlloc(mm, bytes));
    if (!data && bytes > need) data = static_cast<uint8_t*>(DM31JMemAlloc(mm, bytes = need));
    if (!data) return DM31_ERR_MEMORY;  // the context keeps the mask it had
    std::memset(data, 0, static_cast<size_t>(bytes));
  }
  DM31JImgMemCpy(data, dstPitch, src, pitch, w, static_cast<uint64_t>(h));
  const bool reused = node != nullptr;
  if (!let_go_of_mask(c, node)) {
    DM31JMemFree(mm, data);
    return DM31_ERR_MEMORY;
  }
  c->mask = DM31_MASK{data, dstPitch, w, h, QVL_RECT{0, 0, 0, 0}};
  c->maskBytes = bytes;
  c->maskLent = reused ? 1 : 0;  // a retired buffer taken again may still be read through its views
  return 0;
}

// The context holds a buffer of the host mask's size whose rows hold the width, and the host
// rows lie wholly outside it.
bool same_size_elsewhere(const QdmSkinCtx& c, const uint8_t* src, int64_t w, int64_t h, int64_t pitch) {
  const DM31_MASK& m = c.mask;
  if (!m.pu8Data || m.i64Width != w || m.i64Height != h || m.i64Pitch < w) return false;
  if (m.i64Pitch * (h - 1) + w > c.maskBytes) return false;
  const auto s0 = reinterpret_cast<uintptr_t>(src), b0 = reinterpret_cast<uintptr_t>(m.pu8Data);
  const auto s1 = s0 + static_cast<uintptr_t>(pitch * (h - 1) + w);
  const auto b1 = b0 + static_cast<uintptr_t>(c.maskBytes);
  return s1 <= b0 || b1 <= s0;
}

bool outline_count_ok(int64_t n) { return n == 0 || n == 4 || n == 16 || n == 95; }

// Host face sets are refused before anything is copied: counts beyond the face slots, missing
// rectangles, and outline entries the builders could not index safely.
bool faces_ok(const QdmFaces& f) {
  if (f.lFaceNum < 0 || f.lFaceNum > QVL_MAX_FACES) return false;
  if (f.lFaceNum >= 1 && !f.pRects) return false;
  if (f.pOutlines)
    for (int64_t i = 0; i < f.lFaceNum; ++i) {
      const OutlineRef& o = f.pOutlines[i];
      if (!outline_count_ok(o.lCount) || (o.lCount > 0 && !o.pPoints)) return false;
    }
  return true;
}

template <typename T>
T* copy_array(MHandle h, const T* src, int64_t n) {
  auto* p = static_cast<T*>(MMemAlloc(h, static_cast<uint64_t>(n) * sizeof(T)));
  if (p) std::memcpy(p, src, static_cast<size_t>(n) * sizeof(T));
  return p;
}

int32_t copy_faces(QdmSkinCtx* c, const QdmFaces& f) {
  const int64_t n = f.lFaceNum;
  c->faceNum = n;
  if (n < 1) return 0;
  MHandle h = c->hMemMgr;
  if (!(c->rects = copy_array(h, f.pRects, n))) return DM31_ERR_MEMORY;
  if (f.pRolls && !(c->rolls = copy_array(h, f.pRolls, n))) return DM31_ERR_MEMORY;
  if (f.pOutlines) {
    c->outlines = static_cast<OutlineRef*>(MMemAlloc(h, static_cast<uint64_t>(n) * sizeof(OutlineRef)));
    if (!c->outlines) return DM31_ERR_MEMORY;
    for (int64_t i = 0; i < n; ++i) c->outlines[i] = OutlineRef{nullptr, 0};
    for (int64_t i = 0; i < n; ++i) {
      const OutlineRef& o = f.pOutlines[i];
      if (o.lCount > 0 && !(c->outlines[i].pPoints = copy_array(h, o.pPoints, o.lCount))) return DM31_ERR_MEMORY;
      c->outlines[i].lCount = o.lCount;
    }
  }
  return 0;
}

}  // namespace

namespace qdm {

int32_t convert_pair(const QDM_IMG* src, const QDM_IMG* dst, DM31_IMG* s, DM31_IMG* d) {
  if (!src || !dst) return DM31_ERR_ARG;
  *s = QDM_TransToInteriorImgFmt(src);
  *d = QDM_TransToInteriorImgFmt(dst);
  if (s->i32Width != d->i32Width || s->i32Height != d->i32Height) return DM31_ERR_SIZE;
  if (s->u32Format != d->u32Format) return DM31_ERR_FORMAT;
  return 0;
}

bool image_has_planes(const DM31_IMG& img) {
  if (img.i32Width < 1 || img.i32Height < 1) return false;
  const uint32_t f = img.u32Format;
  if (f == DM31_FMT_Y || (f & 0x10000000u) == 0) return img.pu8Data != nullptr;
  // Planar records given in the chunky form get their planes derived from pu8Data.
  if (!img.ppu8Plane[0]) return img.pu8Data != nullptr;
  const int n = (f == DM31_FMT_YUV420LP || f == DM31_FMT_YUV420VU || f == DM31_FMT_YUV422LP) ? 2
                : (f & 0xF) == 3                                                               ? 3
                                                                                               : 1;
  for (int i = 0; i < n; ++i)
    if (!img.ppu8Plane[i]) return false;
  return true;
}

namespace {

// The planes of an image with their pitches: a packed record has one, a planar one (in either
// form) as many as its format holds.
int planes_of(const DM31_IMG& img, const uint8_t* p[3], int64_t pitch[3]) {
  const uint32_t f = img.u32Format;
  if (f == DM31_FMT_Y || (f & 0x10000000u) == 0) {
    p[0] = img.pu8Data, pitch[0] = img.i32Pitch;
    return 1;
  }
  if (!img.ppu8Plane[0] && !img.pu8Data) {  // no pixels to derive planes from
    p[0] = nullptr, pitch[0] = 0;
    return 1;
  }
  DM31_IMG v = img;
  DM31ImgChunky2Plannar(&v);
  const int n = (f == DM31_FMT_YUV420LP || f == DM31_FMT_YUV420VU || f == DM31_FMT_YUV422LP) ? 2
                : (f & 0xF) == 3                                                               ? 3
                                                                                               : 1;
  for (int i = 0; i < n; ++i) p[i] = v.ppu8Plane[i], pitch[i] = v.pi32Pitch[i];
  return n;
}

}  // namespace

bool same_pixels(const DM31_IMG& a, const DM31_IMG& b) {
  const uint8_t *pa[3], *pb[3];
  int64_t qa[3], qb[3];
  const int n = planes_of(a, pa, qa);
  if (planes_of(b, pb, qb) != n) return false;
  for (int i = 0; i < n; ++i)
    if (pa[i] != pb[i] || qa[i] != qb[i]) return false;
  return true;
}

bool planes_overlap(const DM31_IMG& a, const DM31_IMG& b) {
  const uint8_t *pa[3], *pb[3];
  int64_t qa[3], qb[3];
  const int na = planes_of(a, pa, qa), nb = planes_of(b, pb, qb);
  // Every plane taken as tall as the image and as wide as its pitch: wider than it is, which
  // only ever errs towards an overlap.
  auto span = [](const uint8_t* p, int64_t pitch, int64_t h, uintptr_t* lo, uintptr_t* hi) {
    const auto p0 = reinterpret_cast<uintptr_t>(p);
    const auto n = static_cast<uintptr_t>((pitch < 0 ? -pitch : pitch) * std::max<int64_t>(h, 1));
    *lo = pitch < 0 ? p0 - n : p0, *hi = pitch < 0 ? p0 + 1 : p0 + n;
  };
  for (int i = 0; i < na; ++i)
    for (int j = 0; j < nb; ++j) {
      if (!pa[i] || !pb[j]) continue;
      uintptr_t al, ah, bl, bh;
      span(pa[i], qa[i], a.i32Height, &al, &ah);
      span(pb[j], qb[j], b.i32Height, &bl, &bh);
      if (al < bh && bl < ah) return true;
    }
  return false;
}

}  // namespace qdm

extern "C" {

DM31_IMG QDM_TransToInteriorImgFmt(const QDM_IMG* img) {
  DM31_IMG out;
  std::memcpy(&out, img, sizeof out);
  if (img->u32FormatIndex < 16) out.u32Format = kIndexCode[img->u32FormatIndex];
  return out;
}

int64_t QDM_Init(MHandle hMemMgr, uint64_t u64Flags, QdmSkinCtx** ppCtx) {
  if (!ppCtx) return DM31_ERR_ARG;
  *ppCtx = nullptr;
  auto* c = static_cast<QdmSkinCtx*>(MMemAlloc(hMemMgr, sizeof(QdmSkinCtx)));
  if (!c) return DM31_ERR_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->hMemMgr = hMemMgr;
  c->flags = u64Flags;
  c->multiThread = 1;
  c->complexion = 30;
  c->softenModel = 0x103;
  c->soften = 50;
  c->foundation = 50;
  c->colour = 0xABD7EF;
  if (u64Flags & QDM_FLAG_VIDEO) {
    const int32_t rc = QSE_Create(hMemMgr, &c->qse);
    if (rc != 0 || !c->qse) {
      c->qse = nullptr;
      *ppCtx = c;
      return rc != 0 ? rc : -1;
    }
  }
  const int32_t rc = DM31Thread_Init(hMemMgr, &c->pool);
  *ppCtx = c;
  return rc;
}

void QDM_UnInit(QdmSkinCtx* pCtx) {
  if (!pCtx) return;
  if (pCtx->qse) QSE_Release(pCtx->qse);
  DM31Thread_UnInit(pCtx->pool);
  drop_mask(pCtx);
  drop_retired(pCtx);
  drop_faces(pCtx);
  MMemFree(pCtx->hMemMgr, pCtx);
}

int64_t QDM_ResetFacesInImage(QdmSkinCtx* pCtx, const QDM_IMG* pImg, const QdmFaces* pFaces) {
  if (!pCtx || !pImg || !pFaces) return DM31_ERR_ARG;
  pCtx->image = QDM_TransToInteriorImgFmt(pImg);
  drop_mask(pCtx);
  drop_retired(pCtx);
  drop_faces(pCtx);
  if (!faces_ok(*pFaces)) return DM31_ERR_ARG;
  if (const int32_t rc = copy_faces(pCtx, *pFaces); rc != 0) {
    // A half-copied face set would be read by the builders as whole: keep none.
    drop_faces(pCtx);
    return rc;
  }
  pCtx->callerWord = pFaces->u64Reserved;
  return 0;
}

int64_t QDM_SkinMaskSet(QdmSkinCtx* pCtx, const QDM_IMG* pMask) {
  if (!pCtx || !pMask) return DM31_ERR_ARG;
  const int64_t w = pMask->i32Width, h = pMask->i32Height, pitch = pMask->i32Pitch;
  if (w < 1 || h < 1 || pitch < w || !pMask->pu8Data) return DM31_ERR_ARG;
  if (pMask->pu8Data == pCtx->mask.pu8Data) {
    // A view of our own buffer may change its geometry only within that buffer.
    if (pitch * (h - 1) + w > pCtx->maskBytes) return DM31_ERR_ARG;
    pCtx->mask.i64Width = w;
    pCtx->mask.i64Height = h;
    pCtx->mask.i64Pitch = pitch;
  } else if (same_size_elsewhere(*pCtx, pMask->pu8Data, w, h, pitch)) {
    // A view of our buffer may still be in the host's hands: same-size rows go into the buffer
    // it points at instead of replacing it.
    DM31JImgMemCpy(pCtx->mask.pu8Data, pCtx->mask.i64Pitch, pMask->pu8Data, pitch, w, static_cast<uint64_t>(h));
    pCtx->mask.rcValid = QVL_RECT{0, 0, 0, 0};
  } else if (const int32_t rc = replace_mask(pCtx, pMask->pu8Data, w, h, pitch); rc != 0) {
    return rc;
  }
  pCtx->mask.rcValid.right = static_cast<int32_t>(w);
  pCtx->mask.rcValid.bottom = static_cast<int32_t>(h);
  pCtx->scale = pCtx->image.i32Width / w;
  return 0;
}

int64_t QDM_EnableMultiThread(QdmSkinCtx* pCtx, int64_t lOn) {
  if (!pCtx) return DM31_ERR_ARG;
  pCtx->multiThread = lOn;
  return 0;
}

void QDM_SaveSkinMask(void) {}

int64_t QDM_SetSoftenModel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  const int64_t old = pCtx->softenModel;
  pCtx->softenModel = v;
  return old;
}

int64_t QDM_SetSoftenLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  const int64_t old = pCtx->soften;
  pCtx->soften = v;
  return old;
}

int64_t QDM_SetSkinWhiteLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  const int64_t old = pCtx->white;
  pCtx->white = v;
  return old;
}

int64_t QDM_SetSkinBlackLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  pCtx->black = v;
  return 0;
}

int32_t QDM_SetSkinComplexionLevel(QdmSkinCtx* pCtx, int64_t lComplexion, int64_t lFoundation) {
  if (!pCtx) return DM31_ERR_ARG;
  if (lComplexion != -1) pCtx->complexion = lComplexion;
  if (lFoundation != -1) pCtx->foundation = lFoundation;
  return 0;
}

int32_t QDM_SetSkinRuddyLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  if (v >= 0) pCtx->ruddy = v;
  return 0;
}

int32_t QDM_SetSkinBronzerLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  if (v != -1) pCtx->bronzer = v;
  return 0;
}

int32_t QDM_SetSkinComplexionColor(QdmSkinCtx* pCtx, uint32_t c) {
  if (!pCtx) return DM31_ERR_ARG;
  pCtx->colour = c;
  return 0;
}

int32_t QDM_SetSkinMendLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  if (v != -1) pCtx->mend = v;
  return 0;
}

int32_t QDM_SetReflectorLevel(QdmSkinCtx* pCtx, int64_t v) {
  if (!pCtx) return DM31_ERR_ARG;
  if (v != -1) pCtx->reflector = v;
  return 0;
}

int64_t QDM_ImgCreate(MHandle hMemMgr, QDM_IMG* pImg, int64_t width, int64_t height, uint32_t index) {
  if (!pImg) return DM31_ERR_ARG;
  pImg->u32FormatIndex = index;
  DM31_IMG d = QDM_TransToInteriorImgFmt(pImg);
  const int32_t rc = DM31ImgCreate(hMemMgr, &d, d.u32Format, width, height);
  if (rc == 0) {
    std::memcpy(pImg, &d, sizeof d);
    pImg->u32FormatIndex = index;
  }
  return rc;
}

void QDM_ImgRelease(MHandle hMemMgr, QDM_IMG* pImg) {
  if (!pImg) return;
  DM31_IMG d = QDM_TransToInteriorImgFmt(pImg);
  DM31ImgRelease(hMemMgr, &d);
}

int64_t QDM_ImgFmtTrans(const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pSrc || !pDst) return DM31_ERR_ARG;
  const DM31_IMG s = QDM_TransToInteriorImgFmt(pSrc);
  DM31_IMG d = QDM_TransToInteriorImgFmt(pDst);
  return DM31ImgFmtTrans(&s, &d);
}

int64_t QDM_Cpy(const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pSrc || !pDst) return DM31_ERR_ARG;
  const DM31_IMG s = QDM_TransToInteriorImgFmt(pSrc);
  DM31_IMG d = QDM_TransToInteriorImgFmt(pDst);
  return DM31ImgCpy(&s, &d);
}

QDM_IMG QDM_ImgOffSet(const QDM_IMG* pImg, int64_t x, int64_t y) {
  QDM_IMG out{};
  if (!pImg) return out;
  DM31_IMG d = QDM_TransToInteriorImgFmt(pImg);
  DM31ImgOffset(&d, x, y);
  std::memcpy(&out, &d, sizeof d);
  out.u32FormatIndex = pImg->u32FormatIndex;
  return out;
}

uint32_t QDM_GetPixel(const QDM_IMG* pImg, int64_t x, int64_t y) {
  if (!pImg) return 0;
  const DM31_IMG d = QDM_TransToInteriorImgFmt(pImg);
  return DM31ImgGetPixel(&d, x, y);
}

int64_t QDM_SetPixel(QDM_IMG* pImg, int64_t x, int64_t y, uint32_t u32Value) {
  if (!pImg) return DM31_ERR_ARG;
  DM31_IMG d = QDM_TransToInteriorImgFmt(pImg);
  DM31ImgSetPixel(&d, x, y, u32Value);
  return 0;
}

const ModuleVersion* QDM_GetDermoraVersion(void) { return &kDermoraVersion; }
const ModuleVersion* QDM_GetSkinMaskVersion(void) { return QSE_GetVersion(); }
const ModuleVersion* QDM_GetSkinSoftenVersion(void) { return &kSoftenVersion; }
const ModuleVersion* QDM_GetSkinBrightVersion(void) { return &kBrightVersion; }
const ModuleVersion* QDM_GetFoundationVersion(void) { return &kFoundationVersion; }
const ModuleVersion* QDM_GetSkinBronzerVersion(void) { return &kBronzerVersion; }
const ModuleVersion* QDM_GetSkinMendVersion(void) { return &kMendVersion; }

}  // extern "C"
