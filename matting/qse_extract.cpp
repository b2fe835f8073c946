// Skin extractor: still form (graph-cut matting per face, or colour seeds for many or small
// faces), video form with 20 track slots, and the whole-image lookup-table forms.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/qse_internal.h"
#include "matting/qse_state.h"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "models/qse_skin_lut.h"
#include "norvale/qse.h"

using namespace nce::vmskd;

namespace {
constexpr int64_t kAllSkinMaxPixels = 262144;
}  // namespace

namespace nce::vmskd {

bool qseFaceFormat(uint64_t f) {
  // Packed Y,U,V (32) cannot be cut by the image cut or zoomed, so it is refused up front.
  return f == VMSKD_FMT_BGR || f == VMSKD_FMT_YUYV || f == VMSKD_FMT_YUV420VU || f == VMSKD_FMT_YUV420LP;
}

// A pitch below the row's bytes would make each row read into the next and the last past the
// buffer (a negative one, before it). NV chroma rows hold the whole pairs only.
bool qseRowsFit(const VmskdImage* img) {
  const int64_t w = img->width;
  const int64_t bytes0 = img->format == VMSKD_FMT_BGR ? 3 * w : img->format == VMSKD_FMT_YUYV ? 2 * w : w;
  if (img->pitch[0] < bytes0) return false;
  const bool nv = img->format == VMSKD_FMT_YUV420VU || img->format == VMSKD_FMT_YUV420LP;
  return !nv || img->height < 2 || img->pitch[1] >= (w & ~int64_t{1});
}

// True when some whole s gives the mask's size as image / s on both sides: the skin-mask builder
// makes its masks so, and on a large frame one side's ratio can come out above s (23172 / 256 =
// 90, 23172 / 90 = 257) while the other's is s.
namespace {
bool oneScale(int64_t W, int64_t H, int64_t mw, int64_t mh) {
  const int64_t lo = std::max(W / (mw + 1), H / (mh + 1)) + 1, hi = std::min(W / mw, H / mh);
  return hi >= 1 && lo <= hi;
}
}  // namespace

// Its size was an earlier frame's: this frame sizes it afresh.
bool qseCallersBuffer(const QseHandle* h, const VmskdMask& m) {
  return m.data && !(h->ownOutput && m.data == h->ownOutput->data);
}

int32_t qseCallerMaskCheck(const VmskdImage* img, const VmskdMask* m) {
  if (m->width < 1 || m->height < 1) return VMSKD_ERR_CALLER_MASK;
  const int64_t rx = img->width / m->width, ry = img->height / m->height;
  if (rx == 0 || (rx != ry && !oneScale(img->width, img->height, m->width, m->height))) return VMSKD_ERR_CALLER_MASK;
  if (m->pitch != static_cast<int32_t>(qfvideomskd_JMemLength(static_cast<uint64_t>(m->width))))
    return VMSKD_ERR_CALLER_MASK;
  return VMSKD_OK;
}

bool qseMaskOverImage(const VmskdImage* img, const VmskdMask* m) {
  auto span = [](const void* p, int64_t pitch, int64_t rows, uintptr_t* lo, uintptr_t* hi) {
    *lo = reinterpret_cast<uintptr_t>(p);
    *hi = *lo + static_cast<uintptr_t>(std::max<int64_t>(0, pitch) * std::max<int64_t>(0, rows));
    return p && *hi > *lo;
  };
  uintptr_t m0, m1;
  if (!span(m->data, m->pitch, m->height, &m0, &m1)) return false;
  const bool nv = img->format == VMSKD_FMT_YUV420VU || img->format == VMSKD_FMT_YUV420LP;
  for (int k = 0; k < (nv ? 2 : 1); ++k) {
    uintptr_t p0, p1;
    if (span(img->plane[k], img->pitch[k], k ? img->height / 2 : img->height, &p0, &p1) && m0 < p1 && p0 < m1)
      return true;
  }
  return false;
}

// Gives the caller's record a buffer of the handle's own, freeing the one made before. The new
// buffer is made first: when it cannot be, the one handed out on an earlier call stays live and
// remembered, so a record that still holds it is neither left dangling nor taken for a caller's.
int32_t ownMask(QseHandle* h, VmskdMask* mask, int64_t w, int64_t ht) {
  VmskdMask fresh{};
  const int32_t rc = qfvideomskd_MskCreate(h->hMemMgr, &fresh, w, ht);
  if (rc != VMSKD_OK) return rc;
  qfvideomskd_MskRelease(h->hMemMgr, h->ownOutput);
  h->ownOutput->data = fresh.data;
  h->ownOutput->pitch = fresh.pitch;
  h->ownOutput->width = fresh.width;
  h->ownOutput->height = fresh.height;
  mask->data = h->ownOutput->data;
  mask->pitch = h->ownOutput->pitch;
  mask->width = h->ownOutput->width;
  mask->height = h->ownOutput->height;
  return VMSKD_OK;
}

int32_t qseSizeFromFaces(QseHandle* h, int64_t W, int64_t H, const VmskdFaceList* faces, VmskdMask* mask) {
  int64_t widest = 0;
  for (int64_t i = 0; i < faces->count; ++i)
    widest = std::max<int64_t>(widest, int64_t{faces->rects[i].right} - faces->rects[i].left);
  if (widest <= 0) return ownMask(h, mask, W, H);
  float f = static_cast<float>(widest) / 70.0f;
  if (f < 1.0f) f = 1.0f;
  // A face far wider than the image still gets a mask of one sample, not an empty one.
  return ownMask(h, mask, std::max<int64_t>(1, static_cast<int64_t>(W / f)), std::max<int64_t>(1, static_cast<int64_t>(H / f)));
}

void clearMask(VmskdMask* m) {
  if (m->data) std::memset(m->data, 0, static_cast<size_t>(int64_t{m->pitch} * m->height));
}

int32_t QSE_ReleaseTrack(QseHandle* h, int s) {
  if (!h) return VMSKD_ERR_NULL;
  if (s < 0 || s >= QSE_MAX_TRACKS) return VMSKD_ERR_FACE_COUNT;
  MMemFree(h->hMemMgr, h->fgCounts[s]);
  MMemFree(h->hMemMgr, h->bgCounts[s]);
  h->fgCounts[s] = h->bgCounts[s] = nullptr;
  h->bins[s] = 0;
  h->hasPrevRect[s] = false;
  qfvideomskd_MaskRelease(h->hMemMgr, &h->held[s]);
  h->held[s] = VmskdMask{};
  h->fgTotal[s] = h->bgTotal[s] = 0;
  h->valid[s] = 0;
  return 0;
}

void QSE_ResetTracks(QseHandle* h) {
  for (int s = 0; s < QSE_MAX_TRACKS; ++s) QSE_ReleaseTrack(h, s);
  qfvideomskd_MaskRelease(h->hMemMgr, &h->prevMerged);
  qfvideomskd_MaskRelease(h->hMemMgr, &h->allSkinPrev);
  qfvideomskd_MaskRelease(h->hMemMgr, &h->prevOutput);
  h->prevMerged = h->allSkinPrev = h->prevOutput = VmskdMask{};
  h->anyValid = 0;
}

void QSE_MaskMaxMerge(const VmskdMask* src, VmskdMask* dst) {
  const int32_t x0 = std::max(0, src->left), y0 = std::max(0, src->top);
  const int32_t x1 = std::min({src->right, src->width, dst->width}), y1 = std::min({src->bottom, src->height, dst->height});
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      const uint8_t v = src->data[int64_t{y} * src->pitch + x];
      uint8_t& d = dst->data[int64_t{y} * dst->pitch + x];
      if (v > d) d = v;
    }
}

// Row-by-row copy into a mask of the same size; each side keeps its own pitch.
void qseCopyPixels(const VmskdMask* src, VmskdMask* dst) {
  const int32_t w = std::min(src->width, dst->width), ht = std::min(src->height, dst->height);
  qfvideomskd_JImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, w, ht);
}

int32_t qseDupMask(MHandle hm, const VmskdMask* src, VmskdMask* dst) {
  *dst = VmskdMask{};
  const int32_t rc = qfvideomskd_MskCreate(hm, dst, src->width, src->height);
  if (rc != VMSKD_OK) return rc;
  qseCopyPixels(src, dst);
  dst->left = src->left, dst->top = src->top, dst->right = src->right, dst->bottom = src->bottom;
  return VMSKD_OK;
}

void validityTest(QseHandle* h, const uint8_t* m, int64_t pitch, int64_t mw, int64_t mh, const QVL_RECT& f, int64_t roll,
                  int64_t slot) {
  const bool ok = faceMaskValid(m, pitch, mw, mh, f, roll);
  // Slots exist for the first 20 faces only (both forms refuse longer lists; the guard keeps
  // a direct caller inside them).
  if (slot < 0 || slot >= QSE_MAX_TRACKS) return;
  h->valid[slot] = ok;
  h->anyValid |= ok;
  if (!ok) QSE_ReleaseTrack(h, static_cast<int>(slot));
}

int32_t _ZoomOut_NV21_SimpleIntegr(const VmskdImage* src, VmskdImage* dst, int64_t fx, int64_t fy) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != VMSKD_FMT_YUV420VU || dst->format != VMSKD_FMT_YUV420VU) return VMSKD_ERR_FORMAT;
  if (fx < 1 || fy < 1 || dst->width * fx > src->width || dst->height * fy > src->height) return VMSKD_ERR_VALUE;
  return qfvideomskd_ImgZoomOut_SimpleIntegr(nullptr, src, dst, fx, fy);
}

int32_t QSE_CropAndZoom(MHandle hm, const VmskdImage* img, const QVL_RECT* rect, VmskdImage* out, float z) {
  if (!img || !rect || !out) return VMSKD_ERR_NULL;
  if (z == 0.0f) return VMSKD_ERR_VALUE;
  if (img->format == VMSKD_FMT_BGR || img->format == VMSKD_FMT_YUV || img->format == VMSKD_FMT_YUYV)
    return qfvideomskd_ImgLocZoom(hm, img, rect, out, z);
  if (img->format != VMSKD_FMT_YUV420VU && img->format != VMSKD_FMT_YUV420LP) return VMSKD_OK;
  ImagePtr tmp(hm);
  int32_t rc = qfvideomskd_ImgLocZoom(hm, img, rect, tmp.get(), z);
  if (rc != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_ImgCreate(hm, out, VMSKD_FMT_YUYV, tmp->width, tmp->height)) != VMSKD_OK) return rc;
  return qfvideomskd_ImgTrans(tmp.get(), out);
}

int32_t QSE_FaceMaskByColour(QseHandle* h, const QVL_RECT& rect, int64_t roll, int64_t slot, const VmskdImage* yuv,
                             VmskdMask* mask) {
  if (!h || !yuv || !mask || !mask->data) return VMSKD_ERR_NULL;
  if (yuv->width != mask->width || yuv->height != mask->height) return VMSKD_ERR_NULL;
  MHandle hm = h->hMemMgr;
  QVL_RECT crop;
  QSE_GetFaceCropRect(rect, roll, yuv->width, yuv->height, 20, &crop, 1, 0.0f, 0.0f);
  // An empty crop holds a face of no width or height, which is too small for the seed grid.
  if (crop.right <= crop.left || crop.bottom <= crop.top) return VMSKD_ERR_FACE_SMALL;
  ImagePtr cimg(hm);
  int32_t rc = qfvideomskd_ImgLocRect(hm, yuv, &crop, cimg.get());
  if (rc != VMSKD_OK) return rc;
  MaskPtr cm(hm);
  if ((rc = qfvideomskd_MaskCreate(hm, cm.get(), cimg->width, cimg->height)) != VMSKD_OK) return rc;
  for (int32_t y = 0; y < cimg->height; ++y)
    std::memcpy(cm->data + int64_t{y} * cm->pitch, mask->data + int64_t{crop.top + y} * mask->pitch + crop.left,
                static_cast<size_t>(cimg->width));
  const QVL_RECT rel{rect.left - crop.left, rect.top - crop.top, rect.right - crop.left, rect.bottom - crop.top};
  const int32_t roll32 = static_cast<int32_t>(roll);
  if ((rc = faceMaskFromFaceRect(hm, cimg.get(), &rel, &roll32, cm.get())) != VMSKD_OK) return rc;
  mask->left = crop.left, mask->top = crop.top, mask->right = crop.left + cimg->width, mask->bottom = crop.top + cimg->height;
  for (int32_t y = 0; y < cimg->height; ++y)
    for (int32_t x = 0; x < cimg->width; ++x) {
      uint8_t& d = mask->data[int64_t{crop.top + y} * mask->pitch + crop.left + x];
      d = std::max(d, cm->data[int64_t{y} * cm->pitch + x]);
    }
  validityTest(h, cm->data, cm->pitch, cm->width, cm->height, rel, roll, slot);
  return VMSKD_OK;
}

int64_t sideSize(const QVL_RECT& r, int64_t roll) {
  return (roll < 46 || roll > 314 || (roll >= 135 && roll <= 225)) ? r.right - r.left : r.bottom - r.top;
}

// Graph-cut matting of one face of the image form, pasted bilinearly into the mask.
int32_t matteStillFace(QseHandle* h, const VmskdImage* img, const VmskdFaceList* faces, int64_t i, VmskdMask* mask) {
  MHandle hm = h->hMemMgr;
  const QVL_RECT& r = faces->rects[i];
  const int64_t roll = faces->rolls[i];
  const VmskdOutline* ol = faces->outlines ? &faces->outlines[i] : nullptr;
  const int64_t W = img->width, H = img->height;
  const int64_t s0 = sideSize(r, roll);
  if (s0 < 1) return VMSKD_ERR_DEGENERATE_FACE;
  QVL_RECT crop;
  QSE_GetFaceCropRect(r, roll, W, H, 15, &crop, 2, 0.0f, 0.0f);
  const int64_t cw = crop.right - crop.left, ch = crop.bottom - crop.top;
  const float a160 = static_cast<float>(static_cast<double>(s0) / 160.0);
  const float a200 = static_cast<float>(static_cast<double>(s0) / 200.0);
  const float ratio = static_cast<float>(W) / static_cast<float>(mask->width);
  const float z = std::max(1.0f, std::min(a160, std::max({FSQRT(static_cast<float>(cw * ch) / 80000.0f), a200, ratio})));
  ImagePtr zc(hm);
  int32_t rc = QSE_CropAndZoom(hm, img, &crop, zc.get(), z);
  if (rc != VMSKD_OK) return rc;
  const int64_t zw = zc->width, zh = zc->height;
  if (zw < 1 || zh < 1) return VMSKD_ERR_VALUE;
  PlanePtr plane(hm, zw, zh, 8, 1);
  if (!plane) return VMSKD_ERR_MEMORY;
  VmskdFace face{};
  face.rect = QVL_RECT{static_cast<int32_t>((r.left - crop.left) / z), static_cast<int32_t>((r.top - crop.top) / z),
                       static_cast<int32_t>((r.right - crop.left) / z), static_cast<int32_t>((r.bottom - crop.top) / z)};
  face.rect.left = static_cast<int32_t>(clampCoord(face.rect.left, zw));
  face.rect.right = static_cast<int32_t>(clampCoord(face.rect.right, zw));
  face.rect.top = static_cast<int32_t>(clampCoord(face.rect.top, zh));
  face.rect.bottom = static_cast<int32_t>(clampCoord(face.rect.bottom, zh));
  face.roll = roll;
  nce::MMemPtr<QVL_POINT> pts(nullptr, nce::MMemDeleter{hm});
  if (ol && ol->points && ol->count != 0) {
    if (ol->count < 0) return VMSKD_ERR_VALUE;
    pts = nce::mmem_array<QVL_POINT>(hm, static_cast<size_t>(ol->count));
    if (!pts) return VMSKD_ERR_MEMORY;
    for (int32_t k = 0; k < ol->count; ++k) {
      const int64_t x = static_cast<int64_t>((ol->points[k].x - crop.left) / z + 0.5f);
      const int64_t y = static_cast<int64_t>((ol->points[k].y - crop.top) / z + 0.5f);
      pts.get()[k] = QVL_POINT{static_cast<int32_t>(clampCoord(x, zw)), static_cast<int32_t>(clampCoord(y, zh))};
    }
    face.count = ol->count;
    face.points = pts.get();
  }
  if ((rc = qfvideomskd_Facematting_Img(hm, zc.get(), &face, plane.get(), 0)) != VMSKD_OK) return rc;
  // Paste: the window is clipped to the mask, the vertical step comes from the heights, and
  // an empty window pastes nothing. A pixel only rises: the crop of a face close to an earlier
  // one covers part of that face, where its own matte is 0.
  const float kx = static_cast<float>(W) / static_cast<float>(mask->width);
  const float ky = static_cast<float>(H) / static_cast<float>(mask->height);
  if (kx == 0.0f || ky == 0.0f) return VMSKD_ERR_ZERO_SCALE;
  const int64_t x0 = static_cast<int64_t>(crop.left / kx), y0 = static_cast<int64_t>(crop.top / ky);
  const int64_t x1 = static_cast<int64_t>(crop.right / kx), y1 = static_cast<int64_t>(crop.bottom / ky);
  if (x1 <= x0 || y1 <= y0) return VMSKD_OK;
  const int64_t stepX = (zw * 256) / (x1 - x0), stepY = (zh * 256) / (y1 - y0);
  const int64_t cols = std::min<int64_t>(x1, mask->width) - x0, rows = std::min<int64_t>(y1, mask->height) - y0;
  for (int64_t j = 0; j < rows; ++j) {
    const int64_t sy = j * stepY, iy = sy >> 8, fy = sy & 255;
    if (iy + 1 >= zh) continue;
    for (int64_t c = 0; c < cols; ++c) {
      const int64_t sx = c * stepX, ix = sx >> 8, fx = sx & 255;
      if (ix + 1 >= zw) continue;
      const uint8_t* p0 = plane->rows[iy] + ix;
      const uint8_t* p1 = plane->rows[iy + 1] + ix;
      const uint8_t v = static_cast<uint8_t>(
          (p0[0] * (256 - fx) * (256 - fy) + p0[1] * fx * (256 - fy) + p1[0] * (256 - fx) * fy + p1[1] * fx * fy) >> 16);
      uint8_t& d = mask->data[(y0 + j) * mask->pitch + x0 + c];
      d = std::max(d, v);
    }
  }
  return VMSKD_OK;
}

// Colour-seed path of the image form, at mask resolution.
int32_t colourSeedFaces(QseHandle* h, const VmskdImage* img, const VmskdFaceList* faces, VmskdMask* mask) {
  MHandle hm = h->hMemMgr;
  const int64_t mw = mask->width, mh = mask->height;
  ImagePtr small(hm), yuv(hm);
  int32_t rc = qfvideomskd_ImgCreate(hm, small.get(), img->format, mw, mh);
  if (rc != VMSKD_OK) return rc;
  // Sampled with the true image-to-mask ratio so the small image covers the whole frame.
  if ((rc = qfvideomskd_ImgZoomOut_Simple(hm, img, small.get())) != VMSKD_OK) return rc;
  FaceListPtr scaled(hm);
  rc = qfvideomskd_FaceinfoResize(hm, faces, scaled.get(), static_cast<float>(img->width) / static_cast<float>(mw),
                                  static_cast<float>(img->height) / static_cast<float>(mh));
  if (rc != VMSKD_OK) return rc;
  qfvideomskd_FaceinfoAdjust(scaled.get(), mw, mh);
  for (int64_t i = 0; i < faces->count; ++i) scaled->rolls[i] = faces->rolls[i];
  if ((rc = qfvideomskd_ImgCreate(hm, yuv.get(), VMSKD_FMT_YUV, mw, mh)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_ImgTrans(small.get(), yuv.get())) != VMSKD_OK) return rc;
  if (yuv->width < 1 || yuv->height < 1) return VMSKD_ERR_VALUE;
  for (int64_t i = 0; i < faces->count; ++i)
    if ((rc = QSE_FaceMaskByColour(h, scaled->rects[i], scaled->rolls[i], i, yuv.get(), mask)) != VMSKD_OK) return rc;
  return VMSKD_OK;
}

void qseReindexSlots(QseHandle* h, const int* match, int64_t count) {
  // Taken slots move to their face's index; every other slot is released.
  bool keep[QSE_MAX_TRACKS] = {};
  for (int64_t i = 0; i < count; ++i)
    if (match[i] >= 0) keep[match[i]] = true;
  for (int s = 0; s < QSE_MAX_TRACKS; ++s)
    if (!keep[s]) QSE_ReleaseTrack(h, s);
  QseSlot moved[QSE_MAX_TRACKS] = {};
  bool filled[QSE_MAX_TRACKS] = {};
  for (int64_t i = 0; i < count; ++i)
    if (match[i] >= 0) {
      moved[i] = takeSlot(h, match[i]);
      filled[i] = true;
    }
  for (int s = 0; s < QSE_MAX_TRACKS; ++s)
    if (filled[s]) putSlot(h, s, moved[s]);
}

bool faceMaskValid(const uint8_t* m, int64_t pitch, int64_t mw, int64_t mh, const QVL_RECT& f, int64_t roll) {
  int64_t total = 0, inside = 0, top = 0, bottom = 0, left = 0, right = 0;
  for (int64_t y = 0; y < mh; ++y)
    for (int64_t x = 0; x < mw; ++x) {
      if (m[y * pitch + x] < 128) continue;
      ++total;
      const bool inX = f.left < x && x < f.right, inY = f.top < y && y < f.bottom;
      if (inX && inY) ++inside;
      else if (inX && y < f.top) ++top;
      else if (inX && y > f.bottom) ++bottom;
      else if (inY && x < f.left) ++left;
      else if (inY && x > f.right) ++right;
    }
  const int64_t area = int64_t{f.right - f.left} * (f.bottom - f.top);
  int64_t others;
  if (roll < 46 || roll > 315) others = top + left + right;
  else if (roll <= 135) others = top + bottom + left;
  else if (roll <= 224) others = bottom + left + right;
  else others = top + bottom + right;
  return total >= area / 5 && total <= static_cast<int64_t>(0.95 * static_cast<double>(mw * mh)) && inside >= area / 8 &&
         others <= inside;
}

int32_t QSE_GetFaceCropRect(const QVL_RECT& rc, int64_t a, int64_t W, int64_t H, int64_t tol, QVL_RECT* out,
                            int64_t mode, float A, float B) {
  if (!out) return VMSKD_ERR_VALUE;
  const int64_t l = rc.left, t = rc.top, r = rc.right, b = rc.bottom, w = r - l, h = b - t;
  // Distances to the axes in 128 bits: a roll near the ends of the 64-bit range must not wrap.
  auto far = [&](int64_t k) {
    const __int128 v = static_cast<__int128>(a) - k;
    return (v < 0 ? -v : v) >= tol;
  };
  if (far(0) && far(90) && far(180) && far(270) && far(360)) {
    // Past 2^24 degrees a float no longer holds the roll, so sine and cosine take it reduced in
    // integers; smaller rolls keep their float angle and so their crop. The side test below
    // sees the roll as given.
    const int64_t turn = (a > -(int64_t{1} << 24) && a < (int64_t{1} << 24)) ? a : ((a % 360) + 360) % 360;
    const float th = static_cast<float>(a) * kPi / 180.0f;
    const float thr = static_cast<float>(turn) * kPi / 180.0f;
    const float s = FSIN(thr), c = FCOS(thr);
    float L = static_cast<float>(w);
    if (a != 90 && a != 270 && h != 0) {
      const float phi = FATAN(static_cast<float>(w) / static_cast<float>(h));
      if ((phi < th && th < kPi - phi) || (phi + kPi < th && th < 2 * kPi - phi)) L = static_cast<float>(w) / std::fabs(s);
      else L = static_cast<float>(h) / std::fabs(c);
    }
    // A roll whole turns away from 90 or 270 has a cosine of almost 0 and a huge L: the growth is held
    // within 2^40 (far past any image) so that it converts and adds without overflow.
    auto grow = [](float v) { return static_cast<int64_t>(std::clamp(v, -0x1p40f, 0x1p40f)); };
    const int64_t px = grow(-L / 3 * s), py = grow(-L / 3 * c);
    const int64_t qx = grow(L * s), qy = grow(L * c);
    *out = QVL_RECT{static_cast<int32_t>(std::max<int64_t>(0, l + std::min(px, qx))),
                    static_cast<int32_t>(std::max<int64_t>(0, t + std::min(py, qy))),
                    static_cast<int32_t>(std::min(W - 1, r + std::max(px, qx))),
                    static_cast<int32_t>(std::min(H - 1, b + std::max(py, qy)))};
    return VMSKD_OK;
  }
  float N, K, S1, S2;
  if (mode == 0) N = 0.25f, K = 0.125f, S1 = 0.125f, S2 = 0.125f;
  else if (mode == 1) N = 1.0f / 3.0f, K = 0.25f, S1 = A, S2 = B;
  else if (mode == 2) N = 1.0f, K = 0.6f, S1 = 0.25f, S2 = 0.25f;
  else N = 1.0f / 3.0f, K = 1.0f / 3.0f, S1 = 0.125f, S2 = 0.125f;
  auto g = [](float f, int64_t v) { return static_cast<int64_t>(f * static_cast<float>(v)); };
  int64_t gl, gt, gr, gb;
  if (a < 46 || a > 314) gl = g(S1, w), gt = g(K, h), gr = g(S2, w), gb = g(N, h);
  else if (a >= 135 && a <= 225) gl = g(S2, w), gt = g(N, h), gr = g(S1, w), gb = g(K, h);
  else if (a <= 134) gl = g(K, w), gt = g(S2, h), gr = g(N, w), gb = g(S1, h);
  else gl = g(N, w), gt = g(S1, h), gr = g(K, w), gb = g(S2, h);
  *out = QVL_RECT{static_cast<int32_t>(std::max<int64_t>(0, l - gl)), static_cast<int32_t>(std::max<int64_t>(0, t - gt)),
                  static_cast<int32_t>(std::min(W - 1, r + gr)), static_cast<int32_t>(std::min(H - 1, b + gb))};
  return VMSKD_OK;
}

void QSE_BlendWithPrevMask(uint8_t* prev, VmskdMask* m) {
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) {
      uint8_t& a = prev[int64_t{y} * m->pitch + x];
      uint8_t& b = m->data[int64_t{y} * m->pitch + x];
      const int v = (3 * std::min(a, b) + std::max(a, b)) >> 2;
      a = b = static_cast<uint8_t>(v);
    }
}

int32_t allSkinExtract(QseHandle* h, const VmskdImage* img, VmskdMask* mask, const uint8_t* lut) {
  if (!h || !img || !mask || !lut) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_YUYV && img->format != VMSKD_FMT_YUV420VU && img->format != VMSKD_FMT_YUV420LP)
    return VMSKD_ERR_FORMAT;
  int32_t rc;
  // A caller's mask is checked first: an empty image is one the mask does not fit.
  const bool caller = qseCallersBuffer(h, *mask);
  if (caller && (rc = qseCallerMaskCheck(img, mask)) != VMSKD_OK) return rc;
  if (img->width < 1 || img->height < 1 || !img->plane[0] || !qseRowsFit(img)) return VMSKD_ERR_VALUE;
  // The mask is cleared before the image is read.
  if (caller && qseMaskOverImage(img, mask)) return VMSKD_ERR_VALUE;
  if (!caller) {
    const int64_t area = int64_t{img->width} * img->height;
    int64_t f = 1;
    while (area / (f * f) > kAllSkinMaxPixels) ++f;
    if ((rc = ownMask(h, mask, img->width / f, img->height / f)) != VMSKD_OK) return rc;
  }
  clearMask(mask);
  MHandle hm = h->hMemMgr;
  ImagePtr small(hm), yuyv(hm);
  if ((rc = qfvideomskd_ImgCreate(hm, small.get(), img->format, mask->width, mask->height)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_ImgZoomOut_Simple(hm, img, small.get())) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_ImgCreate(hm, yuyv.get(), VMSKD_FMT_YUYV, mask->width, mask->height)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_ImgTrans(small.get(), yuyv.get())) != VMSKD_OK) return rc;
  if (yuyv->width != mask->width || yuyv->height != mask->height) return VMSKD_ERR_VALUE;
  for (int32_t y = 0; y < mask->height; ++y) {
    const uint8_t* s = yuyv->plane[0] + int64_t{y} * yuyv->pitch[0];
    uint8_t* d = mask->data + int64_t{y} * mask->pitch;
    for (int32_t k = 0; k < mask->width / 2; ++k) {
      const uint8_t* q = s + 4 * k;
      d[2 * k] = lut[QseSkinLutIndex(q[0], q[1], q[3])];
      d[2 * k + 1] = lut[QseSkinLutIndex(q[2], q[1], q[3])];
    }
  }
  return VMSKD_OK;
}

}  // namespace nce::vmskd

extern "C" {

int32_t QSE_Create(MHandle hm, QseHandle** out) {
  if (!out) return VMSKD_ERR_CREATE;
  QseHandle* h = nce::mmem_new<QseHandle>(hm);
  if (!h) return VMSKD_ERR_CREATE;
  h->hMemMgr = hm;
  h->ownOutput = static_cast<VmskdMask*>(MMemAlloc(hm, sizeof(VmskdMask)));
  if (!h->ownOutput) {
    nce::mmem_delete(hm, h);
    return VMSKD_ERR_CREATE;
  }
  *h->ownOutput = VmskdMask{};
  *out = h;
  return VMSKD_OK;
}

void QSE_Release(QseHandle* h) {
  if (!h) return;
  h->initialised = 0;
  QSE_ResetTracks(h);
  MHandle hm = h->hMemMgr;
  qfvideomskd_MskRelease(hm, h->ownOutput);
  MMemFree(hm, h->ownOutput);
  nce::mmem_delete(hm, h);
}

const ModuleVersion* QSE_GetVersion(void) {
  static const ModuleVersion kVersion{1, 0, 3, 2,
                                      "Norvale_SkinExtract_1.0.3.2", "12/31/2026",
                                      "Copyright Norvale. All rights reserved."};
  return &kVersion;
}

int32_t QSE_Image_SkinExtract(QseHandle* h, const VmskdImage* img, const VmskdFaceList* faces, VmskdMask* mask) {
  if (!h || !img || !faces || !mask || !faces->rects) return VMSKD_ERR_NULL;
  if (faces->count < 1) return VMSKD_ERR_NO_FACE;
  if (!qseFaceFormat(img->format)) return VMSKD_ERR_FORMAT;
  if (faces->count > QSE_MAX_TRACKS) return VMSKD_ERR_FACE_COUNT;
  h->multiFace = 0;
  int32_t rc;
  // A caller's mask is checked first: an empty image is one the mask does not fit.
  const bool caller = qseCallersBuffer(h, *mask);
  if (caller && (rc = qseCallerMaskCheck(img, mask)) != VMSKD_OK) return rc;
  if (img->width < 1 || img->height < 1 || !img->plane[0] || !qseRowsFit(img)) return VMSKD_ERR_VALUE;
  if ((img->format == VMSKD_FMT_YUV420VU || img->format == VMSKD_FMT_YUV420LP) && !img->plane[1]) return VMSKD_ERR_NULL;
  // The mask is cleared and written while the image is still read.
  if (caller && qseMaskOverImage(img, mask)) return VMSKD_ERR_VALUE;
  if (!caller && (rc = qseSizeFromFaces(h, img->width, img->height, faces, mask)) != VMSKD_OK) return rc;
  clearMask(mask);
  MHandle hm = h->hMemMgr;
  FaceListPtr list(hm);
  if ((rc = qfvideomskd_FaceinfoCpy(hm, faces, list.get())) != VMSKD_OK) return rc;
  qfvideomskd_FaceinfoAdjust(list.get(), img->width, img->height);
  const QVL_RECT& f0 = list->rects[0];
  const int64_t area0 = int64_t{f0.right - f0.left} * (f0.bottom - f0.top);
  if (list->count >= 3 || int64_t{img->width} * img->height > 16 * area0) h->multiFace = 1;
  if (h->multiFace) return colourSeedFaces(h, img, list.get(), mask);
  for (int64_t i = 0; i < list->count; ++i)
    if ((rc = matteStillFace(h, img, list.get(), i, mask)) != VMSKD_OK) return rc;
  return VMSKD_OK;
}

int32_t QSE_Image_AllSkinExtract(QseHandle* h, const VmskdImage* img, VmskdMask* mask) {
  return allSkinExtract(h, img, mask, g_pQseSkinLut);
}

int32_t QSE_Video_AllSkinExtract(QseHandle* h, const VmskdImage* img, VmskdMask* mask) {
  int32_t rc = QSE_Image_AllSkinExtract(h, img, mask);
  if (rc != VMSKD_OK) return rc;
  VmskdMask& prev = h->allSkinPrev;
  if (prev.data && prev.width == mask->width && prev.height == mask->height && prev.pitch == mask->pitch) {
    QSE_BlendWithPrevMask(prev.data, mask);
  } else if (prev.data) {
    qfvideomskd_MskRelease(h->hMemMgr, &prev);
    prev = VmskdMask{};
  } else {
    if ((rc = qfvideomskd_MskCreate(h->hMemMgr, &prev, mask->width, mask->height)) != VMSKD_OK) return rc;
    qseCopyPixels(mask, &prev);
  }
  return VMSKD_OK;
}

}  // extern "C"
