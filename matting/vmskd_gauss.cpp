// Per-channel integer Gaussian of the 255 pixels of a mask region.
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace {

template <class F>
void forEachSample(const VmskdImage* img, const VmskdPlane* mask, bool yuyv, F&& f) {
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->plane[0] + static_cast<int64_t>(y) * img->pitch[0];
    const uint8_t* m = mask->rows[y];
    if (yuyv) {
      for (int32_t p = 0; p < img->width / 2; ++p) {
        const uint8_t* q = row + 4 * p;
        if (m[2 * p] == 255) f(q[0], q[1], q[3]);
        if (m[2 * p + 1] == 255) f(q[2], q[1], q[3]);
      }
    } else {
      for (int32_t x = 0; x < img->width; ++x)
        if (m[x] == 255) f(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
  }
}

int32_t regionGauss(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out, bool yuyv) {
  if (mask->width < img->width || mask->height < img->height || !img->plane[0]) return VMSKD_ERR_VALUE;
  int64_t n = 0, s0 = 0, s1 = 0, s2 = 0;
  forEachSample(img, mask, yuyv, [&](int64_t a, int64_t b, int64_t c) {
    ++n, s0 += a, s1 += b, s2 += c;
  });
  std::memset(out, 0, sizeof(*out));
  if (n == 0) return VMSKD_OK;
  const int64_t m0 = s0 / n, m1 = s1 / n, m2 = s2 / n;
  int64_t v0 = 0, v1 = 0, v2 = 0;
  forEachSample(img, mask, yuyv, [&](int64_t a, int64_t b, int64_t c) {
    v0 += (a - m0) * (a - m0), v1 += (b - m1) * (b - m1), v2 += (c - m2) * (c - m2);
  });
  *out = VmskdGauss{m0, m1, m2, v0 / n, v1 / n, v2 / n};
  return VMSKD_OK;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_Regn_Gauss_3Chnls(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_BGR && img->format != VMSKD_FMT_YUV) return VMSKD_ERR_VALUE;
  return regionGauss(img, mask, out, false);
}

int32_t qfvideomskd_Regn_Gauss_YUYV(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_YUYV) return VMSKD_ERR_VALUE;
  return regionGauss(img, mask, out, true);
}

int32_t qfvideomskd_Regn_Gauss(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format == VMSKD_FMT_BGR || img->format == VMSKD_FMT_YUV) return qfvideomskd_Regn_Gauss_3Chnls(img, mask, out);
  if (img->format == VMSKD_FMT_YUYV) return qfvideomskd_Regn_Gauss_YUYV(img, mask, out);
  return VMSKD_OK;
}

}  // extern "C"
