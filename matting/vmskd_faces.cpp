// Face lists: deep copies, rescaled copies, clamping and rolls from the eye points.
#include <cstdint>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Reciprocals of the scales carry 20 fraction bits: with 10, a reduction past 32 that is not a
// power of two (a large frame to its skin mask) lost up to a quarter of every coordinate. Where
// 1024 / scale is whole the result is the same as with 10 bits.
constexpr int kFracBits = 20;
constexpr int64_t kOne = int64_t{1} << kFracBits;

// Copy with an optional reduction: kx, ky are reciprocals with kFracBits fraction bits (kOne =
// unscaled). A list without faces gets no arrays and the code the caller gives for it.
int32_t copyList(MHandle h, const VmskdFaceList* src, VmskdFaceList* dst, int64_t kx, int64_t ky, int32_t emptyCode) {
  std::memset(dst, 0, sizeof(*dst));
  dst->count = src->count;
  if (src->count < 1) return emptyCode;
  if (!src->rects) return VMSKD_ERR_NO_RECTS;
  const size_t n = static_cast<size_t>(src->count);
  dst->rects = static_cast<QVL_RECT*>(MMemAlloc(h, n * sizeof(QVL_RECT)));
  if (!dst->rects) return VMSKD_ERR_MEMORY;
  dst->rolls = static_cast<int64_t*>(MMemAlloc(h, n * sizeof(int64_t)));
  if (!dst->rolls) return VMSKD_ERR_MEMORY;
  // kx, ky reach 2^62 for tiny scales: the products are taken in 128 bits, the results held to 32.
  auto scale = [](int64_t v, int64_t k) {
    const __int128 r = (static_cast<__int128>(v) * k) >> kFracBits;
    return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : r);
  };
  auto sx = [kx, &scale](int64_t v) { return scale(v, kx); };
  auto sy = [ky, &scale](int64_t v) { return scale(v, ky); };
  for (size_t i = 0; i < n; ++i) {
    const QVL_RECT& r = src->rects[i];
    dst->rects[i] = QVL_RECT{sx(r.left), sy(r.top), sx(r.right), sy(r.bottom)};
    dst->rolls[i] = src->rolls ? src->rolls[i] : 0;
  }
  if (!src->outlines) return VMSKD_OK;
  dst->outlines = static_cast<VmskdOutline*>(MMemAlloc(h, n * sizeof(VmskdOutline)));
  if (!dst->outlines) return VMSKD_ERR_MEMORY;
  std::memset(dst->outlines, 0, n * sizeof(VmskdOutline));
  for (size_t i = 0; i < n; ++i) {
    const VmskdOutline& o = src->outlines[i];
    if (o.count <= 0 || !o.points) continue;
    auto* pts = static_cast<QVL_POINT*>(MMemAlloc(h, static_cast<size_t>(o.count) * sizeof(QVL_POINT)));
    if (!pts) return VMSKD_ERR_MEMORY;
    for (int32_t k = 0; k < o.count; ++k) pts[k] = QVL_POINT{sx(o.points[k].x), sy(o.points[k].y)};
    dst->outlines[i].points = pts;
    dst->outlines[i].count = o.count;
  }
  return VMSKD_OK;
}

// The destination is taken as an empty record and cleared first: a list copied onto itself
// would lose its faces (and arrays), so that is refused and the list left as it is.
int32_t copyInto(MHandle h, const VmskdFaceList* src, VmskdFaceList* dst, int64_t kx, int64_t ky, int32_t emptyCode) {
  if (src == dst) return VMSKD_ERR_VALUE;
  return copyList(h, src, dst, kx, ky, emptyCode);
}

QVL_POINT mid(const QVL_POINT& a, const QVL_POINT& b) { return QVL_POINT{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

extern "C" {

int32_t qfvideomskd_FaceinfoCpy(MHandle h, const VmskdFaceList* src, VmskdFaceList* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  return copyInto(h, src, dst, kOne, kOne, VMSKD_ERR_NO_FACE);
}

int32_t qfvideomskd_FaceinfoResize(MHandle h, const VmskdFaceList* src, VmskdFaceList* dst, float sx, float sy) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (!(sx > 0.0f) || !(sy > 0.0f)) return VMSKD_ERR_VALUE;
  // A tiny scale's reciprocal is held at 2^62 (from 2^51 on every face but 0 lies beyond 32 bits).
  auto reciprocal = [](float s) {
    const float q = static_cast<float>(kOne) / s;
    return q >= 4611686018427387904.0f ? int64_t{1} << 62 : static_cast<int64_t>(q);
  };
  // An empty list rescales to an empty list.
  return copyInto(h, src, dst, reciprocal(sx), reciprocal(sy), VMSKD_OK);
}

void qfvideomskd_FaceinfoRelease(MHandle h, VmskdFaceList* l) {
  if (!l) return;
  if (l->outlines)
    for (int64_t i = 0; i < l->count; ++i) MMemFree(h, l->outlines[i].points);
  MMemFree(h, l->outlines);
  MMemFree(h, l->rects);
  MMemFree(h, l->rolls);
  l->outlines = nullptr;
  l->rects = nullptr;
  l->rolls = nullptr;
}

int32_t qfvideomskd_FaceinfoAdjust(VmskdFaceList* l, int64_t W, int64_t H) {
  if (!l || (l->count > 0 && (!l->rects || !l->rolls))) return VMSKD_ERR_NULL;
  for (int64_t i = 0; i < l->count; ++i) {
    QVL_RECT& r = l->rects[i];
    r.left = static_cast<int32_t>(clampCoord(r.left, W));
    r.right = static_cast<int32_t>(clampCoord(r.right, W));
    r.top = static_cast<int32_t>(clampCoord(r.top, H));
    r.bottom = static_cast<int32_t>(clampCoord(r.bottom, H));
    if (!l->outlines || !l->outlines[i].points || l->outlines[i].count <= 0) continue;
    QVL_POINT* p = l->outlines[i].points;
    const int32_t n = l->outlines[i].count;
    for (int32_t k = 0; k < n; ++k) {
      p[k].x = static_cast<int32_t>(clampCoord(p[k].x, W));
      p[k].y = static_cast<int32_t>(clampCoord(p[k].y, H));
    }
    QVL_POINT a, b;
    if (n == 4) a = p[0], b = p[1];
    else if (n == 16) a = mid(p[0], p[3]), b = mid(p[4], p[7]);
    else if (n == 95) a = mid(p[39], p[45]), b = mid(p[51], p[57]);
    else {
      l->rolls[i] = 270;
      continue;
    }
    const int32_t dx = b.x - a.x, dy = a.y - b.y;
    int64_t roll;
    if (dx == 0) roll = dy >= 1 ? 90 : 270;
    else if (dy == 0) roll = dx >= 1 ? 0 : 180;
    else {
      const int64_t rr = static_cast<int64_t>(FATAN(static_cast<float>(dy) / static_cast<float>(dx)) * 180.0f / kPi);
      roll = dx < 0 ? rr + 180 : (dy < 0 ? rr + 360 : rr);
    }
    l->rolls[i] = roll;
  }
  return VMSKD_OK;
}

}  // extern "C"
