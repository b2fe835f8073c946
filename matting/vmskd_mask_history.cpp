// Older members that carry a face mask from one frame to the next: the probability mask from
// the previous mask, the new mask cut down to the previous mask's place, the initial region
// from the previous mask, and the band refinement of a mask at its own scale.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "norvale/vmskd_older.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
bool sameSize(const VmskdPlane* a, const VmskdPlane* b) { return a->width == b->width && a->height == b->height; }
uint8_t& at(VmskdPlane* p, int64_t x, int64_t y) { return p->rows[y][x * p->channels]; }
uint8_t at(const VmskdPlane* p, int64_t x, int64_t y) { return p->rows[y][x * p->channels]; }

void copyPlane(const VmskdPlane* src, VmskdPlane* dst) {
  if (src->data == dst->data) return;
  for (int64_t y = 0; y < src->height; ++y)
    for (int64_t x = 0; x < src->width; ++x) at(dst, x, y) = at(src, x, y);
}

// Inclusive box of the 255 pixels; false when there is none.
bool box255(const VmskdPlane* p, QVL_RECT* b) {
  bool any = false;
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) {
      if (at(p, x, y) != 255) continue;
      const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
      if (!any) *b = QVL_RECT{xi, yi, xi, yi}, any = true;
      b->left = std::min(b->left, xi), b->right = std::max(b->right, xi);
      b->top = std::min(b->top, yi), b->bottom = std::max(b->bottom, yi);
    }
  return any;
}

int64_t pointType(int64_t count) { return count == 16 ? 1 : (count == 95 ? 2 : 0); }

// Runs of 255 up to this length are too thin to be face.
constexpr int64_t kThinRun = 4;
// The previous mask's box is widened by this much before regions are tested against it.
constexpr int32_t kBoxSlack = 4;
// Widest factors of the YUV Gaussian removal: only clear outliers leave the previous mask.
constexpr int64_t kYuvRemovalLevel = 0;

}  // namespace

extern "C" {

int32_t qfvideomskd__GetProbalMask_byPre(MHandle h, const VmskdPlane* cur, const VmskdPlane* prev, const QVL_RECT* rect,
                                         VmskdPlane* out) {
  if (!usable(cur) || !usable(prev) || !rect || !usable(out)) return VMSKD_ERR_NULL;
  if (!sameSize(cur, prev) || !sameSize(cur, out)) return VMSKD_ERR_VALUE;
  const int64_t W = cur->width, H = cur->height;
  QVL_RECT box{};
  const bool any = box255(cur, &box);
  // The previous mask is read in full before out is written: out may be the previous mask.
  int64_t cxCur, cyCur, cxPrev, cyPrev;
  qfvideomskd_GetMaskCenter(cur, 255, &cxCur, &cyCur);
  qfvideomskd_GetMaskCenter(prev, 255, &cxPrev, &cyPrev);
  if (!any || cxPrev < 0) {
    copyPlane(cur, out);
    return VMSKD_OK;
  }
  PlanePtr eroded(h, W, H, 8, 1);
  if (!eroded) {
    copyPlane(cur, out);
    return VMSKD_ERR_MEMORY;
  }
  copyPlane(prev, eroded.get());
  const int32_t rc = qfvideomskd_Erosion_cross(h, eroded.get(), 5);
  copyPlane(cur, out);
  if (rc != VMSKD_OK) return rc;
  const int64_t dx = cxCur - cxPrev;
  const int64_t y0 = std::max<int64_t>({box.top, rect->top, 0}), y1 = std::min<int64_t>({box.bottom + 1, rect->bottom, H});
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = box.left; x <= box.right; ++x) {
      const int64_t sx = x - dx;
      if (at(out, x, y) < 255 && sx >= 0 && sx < W && at(eroded.get(), sx, y) == 255) at(out, x, y) = 128;
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_ModifyMaskByPreMask(MHandle h, VmskdPlane* mask, const VmskdPlane* prev) {
  if (!usable(mask) || !usable(prev)) return VMSKD_ERR_NULL;
  if (!sameSize(mask, prev)) return VMSKD_ERR_VALUE;
  const int64_t W = mask->width, H = mask->height;
  int64_t cxNew, cyNew, cxPrev, cyPrev;
  qfvideomskd_GetMaskCenter(mask, 255, &cxNew, &cyNew);
  qfvideomskd_GetMaskCenter(prev, 255, &cxPrev, &cyPrev);
  PlanePtr moved(h, W, H, 8, 1);
  if (!moved) return VMSKD_ERR_MEMORY;
  copyPlane(prev, moved.get());
  int32_t rc;
  if (cxNew >= 0 && cxPrev >= 0 && (rc = qfvideomskd_TranslateMsk(h, moved.get(), cxNew - cxPrev, cyNew - cyPrev)) != VMSKD_OK)
    return rc;
  if ((rc = qfvideomskd_Line_Erase2(mask, kThinRun)) != VMSKD_OK) return rc;
  // Without a face in either mask there is no place to hold the new mask to.
  if (cxNew < 0 || cxPrev < 0) return VMSKD_OK;
  QVL_RECT keep{};
  const bool any = box255(moved.get(), &keep);
  keep.left -= kBoxSlack, keep.top -= kBoxSlack, keep.right += kBoxSlack, keep.bottom += kBoxSlack;
  PlanePtr work(h, W, H, 32, 1), labels(h, W, H, 32, 1);
  if (!work || !labels) return VMSKD_ERR_MEMORY;
  qfvideomskd_U1to_I32(mask, work.get());
  VmskdRegion* regions = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(h, work.get(), 0, labels.get(), &regions);
  if (n < 0) return n;
  nce::MMemPtr<VmskdRegion> owner(regions, nce::MMemDeleter{h});
  if (n == 0) return VMSKD_OK;
  auto kept = nce::mmem_array<uint8_t>(h, static_cast<size_t>(n) + 1);
  if (!kept) return VMSKD_ERR_MEMORY;
  kept.get()[0] = 1;  // unlabelled pixels (first row and column) are not judged
  for (int32_t k = 0; k < n; ++k) {
    const VmskdRegion& r = regions[k];
    kept.get()[k + 1] =
        any && r.left >= keep.left && r.top >= keep.top && r.right <= keep.right && r.bottom <= keep.bottom;
  }
  for (int64_t y = 0; y < H; ++y) {
    const auto* lab = reinterpret_cast<const int32_t*>(labels->rows[y]);
    for (int64_t x = 0; x < W; ++x)
      if (!kept.get()[lab[x]]) at(mask, x, y) = 0;
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_GetInitRegionByPre(MHandle h, const VmskdImage* img, const VmskdPlane* prev, VmskdPlane* region) {
  if (!img || !img->plane[0] || !usable(prev) || !usable(region)) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_BGR) return VMSKD_ERR_FORMAT;
  if (!sameSize(prev, region) || prev->width != img->width || prev->height != img->height) return VMSKD_ERR_VALUE;
  const int64_t W = img->width, H = img->height;
  PlanePtr yuv(h, W, H, 8, 3);
  if (!yuv) return VMSKD_ERR_MEMORY;
  qfvideomskd_BGRIMG2YUV(img->plane[0], img->pitch[0], yuv->data, static_cast<int32_t>(yuv->pitch),
                         static_cast<uint32_t>(W), static_cast<uint32_t>(H));
  copyPlane(prev, region);
  const int32_t rc = qfvideomskd_Erosion_cross(h, region, 2);
  if (rc != VMSKD_OK) return rc;
  return qfvideomskd_RemoveReg_byGauss_YUV(yuv.get(), region, kYuvRemovalLevel);
}

int32_t qfvideomskd_FaceMatting_Band(MHandle h, const VmskdImage* img, VmskdMask* mask, const QVL_RECT* rect,
                                     const VmskdFace* face) {
  if (!img || !mask || !mask->data || !rect || !face) return VMSKD_ERR_NULL;
  if (mask->width < 1 || mask->height < 1 || mask->pitch < mask->width || img->width < 1) return VMSKD_ERR_VALUE;
  const int64_t l = clampRange(rect->left, 0, mask->width), r = clampRange(rect->right, 0, mask->width);
  const int64_t t = clampRange(rect->top, 0, mask->height), b = clampRange(rect->bottom, 0, mask->height);
  if (r <= l || b <= t) return VMSKD_ERR_VALUE;
  // The image zoomed down to the mask's scale, cropped to the rectangle.
  const float f = static_cast<float>(img->width) / static_cast<float>(mask->width);
  const QVL_RECT src{static_cast<int32_t>(l * f), static_cast<int32_t>(t * f), static_cast<int32_t>(r * f),
                     static_cast<int32_t>(b * f)};
  ImagePtr crop(h);
  int32_t rc = qfvideomskd_ImgLocZoom(h, img, &src, crop.get(), f);
  if (rc != VMSKD_OK) return rc;
  // The NV zoom answers a rectangle below one zoomed pixel with an empty crop, which has no band.
  if ((img->format == VMSKD_FMT_YUV420VU || img->format == VMSKD_FMT_YUV420LP) && (crop->width < 1 || crop->height < 1))
    return VMSKD_ERR_VALUE;
  if (!crop->plane[0]) return VMSKD_ERR_FORMAT;  // a format the zoom does not crop
  // A mask finer than the image can zoom to a crop larger than the rectangle, whose band rows
  // would lie past the mask: refused.
  const int64_t cw = std::min<int64_t>(crop->width, r - l), ch = std::min<int64_t>(crop->height, b - t);
  if (cw != crop->width || ch != crop->height) return VMSKD_ERR_VALUE;
  PlanePtr band(h, cw, ch, 8, 1), out(h, cw, ch, 8, 1);
  if (!band || !out) return VMSKD_ERR_MEMORY;
  for (int64_t y = 0; y < ch; ++y) std::memcpy(band->rows[y], mask->data + (t + y) * mask->pitch + l, static_cast<size_t>(cw));
  if ((rc = qfvideomskd_Erosion_cross(h, band.get(), 1)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_Grabcuts_Iter(h, crop.get(), band.get(), out.get())) != VMSKD_OK) return rc;
  // The face in crop pixels.
  QVL_POINT pts[95];
  // Shifted in 64 bits and held to the 32-bit range: host coordinates may lie at its limits.
  auto shift = [](int32_t v, int64_t by) { return static_cast<int32_t>(clampRange(int64_t{v} - by, INT32_MIN, INT32_MAX)); };
  VmskdFace local{face->rect, face->roll, 0, nullptr};
  local.rect.left = shift(local.rect.left, l), local.rect.right = shift(local.rect.right, l);
  local.rect.top = shift(local.rect.top, t), local.rect.bottom = shift(local.rect.bottom, t);
  if (face->points && (face->count == 4 || face->count == 16 || face->count == 95)) {
    for (int64_t k = 0; k < face->count; ++k) pts[k] = QVL_POINT{shift(face->points[k].x, l), shift(face->points[k].y, t)};
    local.count = face->count, local.points = pts;
  }
  if ((rc = qfvideomskd_Region_Filter(h, out.get(), 2, pointType(local.count), &local)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_Erosion_cross(h, out.get(), 2)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_AverageFilter_Fast(h, out.get(), 4)) != VMSKD_OK) return rc;
  for (int64_t y = 0; y < ch; ++y) std::memcpy(mask->data + (t + y) * mask->pitch + l, out->rows[y], static_cast<size_t>(cw));
  return VMSKD_OK;
}

}  // extern "C"
