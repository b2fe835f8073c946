// Byte-wise plane arithmetic and the band regions around a mask value's edge.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace {

bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
bool sameLayout(const VmskdPlane* a, const VmskdPlane* b) {
  return a->width == b->width && a->height == b->height && a->channels == b->channels && a->depth == b->depth;
}

template <class F>
int32_t bytewise(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out, F&& f) {
  if (!usable(a) || !usable(b) || !usable(out) || !sameLayout(a, b) || !sameLayout(a, out)) return VMSKD_ERR_VALUE;
  const int64_t n = a->width * a->channels * a->depth / 8;
  for (int64_t y = 0; y < a->height; ++y)
    for (int64_t k = 0; k < n; ++k) out->rows[y][k] = static_cast<uint8_t>(f(a->rows[y][k], b->rows[y][k]));
  return VMSKD_OK;
}

bool usable(const VmskdMask* m) { return m && m->data; }
uint8_t& at(const VmskdMask* m, int64_t x, int64_t y) { return m->data[y * m->pitch + x]; }

// Marks m on the cross of half-width b around every pixel of value v with a 4-neighbour of
// another value, for x in [x0, x1) and y in [y0, y1). Each mask is addressed with its own pitch.
void band(const VmskdMask* src, VmskdMask* out, int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t b, uint8_t v,
          uint8_t mark) {
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      if (at(src, x, y) != v) continue;
      if (at(src, x - 1, y) == v && at(src, x + 1, y) == v && at(src, x, y - 1) == v && at(src, x, y + 1) == v) continue;
      for (int64_t k = -b; k <= b; ++k) at(out, x + k, y) = mark, at(out, x, y + k) = mark;
    }
}

// The bytes a mask's rows span.
bool sharesBytes(const VmskdMask* a, const VmskdMask* b) {
  auto span = [](const VmskdMask* m, uintptr_t* lo, uintptr_t* hi) {
    *lo = reinterpret_cast<uintptr_t>(m->data);
    *hi = *lo + static_cast<uintptr_t>(int64_t{m->pitch} * (m->height - 1) + m->width);
  };
  uintptr_t a0, a1, b0, b1;
  span(a, &a0, &a1);
  span(b, &b0, &b1);
  return a0 < b1 && b0 < a1;
}

int32_t bandChecks(const VmskdMask* src, const VmskdMask* out, int64_t b) {
  if (!usable(src) || !usable(out)) return VMSKD_ERR_NULL;
  // Each side must exceed 2b + 1; w / 2 <= b is that test for every b, without the doubling
  // that overflows for a huge half-width.
  if (b < 1 || src->width / 2 <= b || src->height / 2 <= b) return VMSKD_ERR_VALUE;
  if (out->width != src->width || out->height != src->height) return VMSKD_ERR_VALUE;
  // Marks are written while the source's neighbours are still being read (and the whole form
  // clears the output first): an output over the source would band its own marks.
  if (sharesBytes(src, out)) return VMSKD_ERR_VALUE;
  return VMSKD_OK;
}

}  // namespace

extern "C" {

int32_t qfvideomskd_ImgAbstract(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out) {
  return bytewise(a, b, out, [](int p, int q) { return (p - q) & 255; });
}

int32_t qfvideomskd_ImgAdd(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out) {
  return bytewise(a, b, out, [](int p, int q) { return (p + q) & 255; });
}

int32_t qfvideomskd_ImgIntersect(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out) {
  return bytewise(a, b, out, [](int p, int q) { return std::min(p, q); });
}

int32_t qfvideomskd_MskBandRegion(const VmskdMask* src, VmskdMask* out, int64_t b, uint8_t v, uint8_t mark) {
  const int32_t rc = bandChecks(src, out, b);
  if (rc != VMSKD_OK) return rc;
  qfvideomskd_MaskSet(out, 0);
  band(src, out, b, src->width - b, b, src->height - b, b, v, mark);
  return VMSKD_OK;
}

int32_t qfvideomskd_MskBandRegion_loc(const VmskdMask* src, VmskdMask* out, const QVL_RECT* rect, int64_t b, uint8_t v,
                                      uint8_t mark) {
  if (!rect) return VMSKD_ERR_NULL;
  const int32_t rc = bandChecks(src, out, b);
  if (rc != VMSKD_OK) return rc;
  const int64_t W = src->width, H = src->height;
  const int64_t x0 = std::min(std::max<int64_t>(b, rect->left), W - 1 - b);
  const int64_t y0 = std::min(std::max<int64_t>(b, rect->top), H - 1 - b);
  const int64_t x1 = std::min<int64_t>(rect->right, W - b), y1 = std::min<int64_t>(rect->bottom, H - b);
  band(src, out, x0, x1, y0, y1, b, v, mark);
  return VMSKD_OK;
}

}  // extern "C"
