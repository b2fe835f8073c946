// Bilinear resize of a YUYV region into a whole image, and integer decimation of 3-byte images.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

extern "C" {

int32_t qfvideomskd_ImgResizeLoc(const VmskdImage* src, const QVL_POINT* tl, const QVL_POINT* br, VmskdImage* dst) {
  if (!src || !tl || !br || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_NULL;
  if (src->format != VMSKD_FMT_YUYV || !src->plane[0] || !dst->plane[0]) return VMSKD_OK;
  // Rows are written while later ones are still read: a destination over the source is refused.
  {
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(src->plane[0]), d0 = reinterpret_cast<uintptr_t>(dst->plane[0]);
    const uintptr_t s1 = s0 + static_cast<uintptr_t>(std::max<int64_t>(0, int64_t{src->pitch[0]} * src->height));
    const uintptr_t d1 = d0 + static_cast<uintptr_t>(std::max<int64_t>(0, int64_t{dst->pitch[0]} * dst->height));
    if (s0 < d1 && d0 < s1) return VMSKD_ERR_VALUE;
  }
  const int64_t evenW = src->width & ~1, evenH = src->height & ~1;
  const int64_t left = std::max<int64_t>(0, tl->x & ~1), top = std::max<int64_t>(0, tl->y & ~1);
  const int64_t right = std::min<int64_t>((int64_t{br->x} + 1) & ~int64_t{1}, evenW);
  const int64_t bottom = std::min<int64_t>((int64_t{br->y} + 1) & ~int64_t{1}, evenH);
  const int64_t pairs = dst->width / 2;
  // An empty region or a destination without a whole pair has nothing to sample.
  if (right <= left || bottom <= top || pairs < 1) return VMSKD_OK;
  const int64_t step = ((right - left) / 2 * 256) / pairs;
  const int64_t p0 = left / 2, p1 = right / 2;
  for (int64_t y = 0; y < dst->height; ++y) {
    const int64_t py = y * step, sy = top + (py >> 8), fy = py & 255;
    if (sy + 1 >= bottom) break;
    const uint8_t* r0 = src->plane[0] + sy * src->pitch[0];
    const uint8_t* r1 = r0 + src->pitch[0];
    uint8_t* d = dst->plane[0] + y * dst->pitch[0];
    for (int64_t j = 0; j < pairs; ++j) {
      const int64_t px = j * step, sx = p0 + (px >> 8), fx = px & 255;
      if (sx + 1 >= p1) continue;
      for (int k = 0; k < 4; ++k) {
        const int64_t a = r0[4 * sx + k], b = r0[4 * sx + 4 + k], c = r1[4 * sx + k], e = r1[4 * sx + 4 + k];
        d[4 * j + k] = static_cast<uint8_t>(
            (a * (256 - fx) * (256 - fy) + b * fx * (256 - fy) + c * (256 - fx) * fy + e * fx * fy) >> 16);
      }
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgDownSapling(MHandle h, int64_t factor, const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (factor < 1) return VMSKD_ERR_VALUE;
  // Pixels are read as 3 bytes, which only the 3-byte layouts hold.
  if (src->format != VMSKD_FMT_BGR && src->format != VMSKD_FMT_YUV) return VMSKD_ERR_FORMAT;
  // The destination gets its new plane before the source is read: one record for both is refused.
  if (src == dst) return VMSKD_ERR_VALUE;
  const int32_t rc = qfvideomskd_ImgCreate(h, dst, VMSKD_FMT_BGR, src->width / factor, src->height / factor);
  if (rc != VMSKD_OK) return rc;
  if (!src->plane[0] || !dst->plane[0]) return VMSKD_OK;
  for (int64_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = src->plane[0] + y * factor * src->pitch[0];
    uint8_t* d = dst->plane[0] + y * dst->pitch[0];
    if (factor == 1) {  // row by row: the source's pitch may be wider than the new image's
      std::memcpy(d, s, static_cast<size_t>(3 * dst->width));
      continue;
    }
    for (int64_t x = 0; x < dst->width; ++x) std::memcpy(d + 3 * x, s + 3 * x * factor, 3);
  }
  return VMSKD_OK;
}

}  // extern "C"
