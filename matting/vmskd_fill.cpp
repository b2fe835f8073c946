// Disc, ellipse and half-shape fills into byte planes, clipped to the plane.
#include <algorithm>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

int64_t sq(int64_t v) { return v * v; }
// Squares and sums in 128 bits: differences of 32-bit points reach 2^32, and their squares 2^64.
__int128 sq128(int64_t v) { return static_cast<__int128>(v) * v; }
uint32_t len(int64_t dx, int64_t dy) {
  return LSQRT(static_cast<uint32_t>(std::min<__int128>(sq128(dx) + sq128(dy), UINT32_MAX)));
}

// Side value of q against the line P1-P3; only its sign and whether it equals another one matter.
__int128 side(const QVL_POINT* p, int64_t qx, int64_t qy) {
  return static_cast<__int128>(int64_t{p[2].x} - p[0].x) * (int64_t{p[0].y} - qy) +
         static_cast<__int128>(qx - p[0].x) * (int64_t{p[2].y} - p[0].y);
}
bool sameSideStrict(__int128 s, __int128 s2) { return (s ^ s2) >= 1; }
__int128 mag(int64_t v) { return v < 0 ? -static_cast<__int128>(v) : v; }

void disc(VmskdPlane* pl, int64_t cx, int64_t cy, int64_t r, uint8_t v, const QVL_POINT* half) {
  if (r < 0) return;
  // No pixel of the plane lies farther than |cx| + |cy| + W + H from the centre, so a longer
  // radius fills the same pixels; the cap keeps the window bounds and squares in range.
  const __int128 reach = mag(cx) + mag(cy) + pl->width + pl->height;
  if (r > reach) r = static_cast<int64_t>(reach);
  const __int128 r2 = sq128(r);
  const __int128 s2 = half ? side(half, half[1].x, half[1].y) : 0;
  for (int64_t y = std::max<int64_t>(0, cy - r); y < std::min(pl->height, cy + r + 1); ++y)
    for (int64_t x = std::max<int64_t>(0, cx - r); x < std::min(pl->width, cx + r + 1); ++x) {
      if (sq128(x - cx) + sq128(y - cy) > r2) continue;
      if (half && !sameSideStrict(side(half, x, y), s2)) continue;
      pl->rows[y][x * pl->channels] = v;
    }
}

void ellipse(VmskdPlane* pl, const QVL_POINT* p, uint8_t v, bool halfForm) {
  const int64_t mx = (int64_t{p[0].x} + p[2].x) / 2, my = (int64_t{p[0].y} + p[2].y) / 2;
  const int64_t a = len(p[0].x - mx, p[0].y - my), b = len(p[1].x - mx, p[1].y - my);
  if (a == 0 || b == 0) return;
  if (a == b) {
    disc(pl, mx, my, a, v, halfForm ? p : nullptr);
    return;
  }
  const int64_t A = std::max(a, b), B = std::min(a, b);
  const QVL_POINT& major = a > b ? p[0] : p[1];
  const int64_t dx = major.x - mx, dy = major.y - my;
  const int64_t f = LSQRT(static_cast<uint32_t>(A * A - B * B));
  const int64_t f1x = mx + dx * f / A, f1y = my + dy * f / A, f2x = mx - dx * f / A, f2y = my - dy * f / A;
  const __int128 s2 = side(p, p[1].x, p[1].y);
  for (int64_t y = std::max<int64_t>(0, my - A); y < std::min(pl->height, my + A + 1); ++y)
    for (int64_t x = std::max<int64_t>(0, mx - A); x < std::min(pl->width, mx + A + 1); ++x) {
      if (halfForm && !sameSideStrict(side(p, x, y), s2)) continue;
      const int64_t d2 = sq(x - mx) + sq(y - my);
      const bool inner = halfForm ? d2 < B * B : d2 <= B * B;
      bool in = inner;
      if (!in && d2 > B * B && d2 <= A * A)
        in = int64_t{len(x - f1x, y - f1y)} + len(x - f2x, y - f2y) <= 2 * A;
      if (in) pl->rows[y][x * pl->channels] = v;
    }
}

}  // namespace

extern "C" {

int32_t qfvideomskd_FillCircle(VmskdPlane* pl, const QVL_POINT* c, int64_t r, uint8_t v) {
  if (!bytePlane(pl) || !c) return VMSKD_ERR_NULL;
  disc(pl, c->x, c->y, r, v, nullptr);
  return VMSKD_OK;
}

int32_t qfvideomskd_FillEllipse(VmskdPlane* pl, const QVL_POINT* p, uint8_t v) {
  if (!bytePlane(pl) || !p) return VMSKD_ERR_NULL;
  ellipse(pl, p, v, false);
  return VMSKD_OK;
}

int32_t qfvideomskd_FillCircleHalf(VmskdPlane* pl, const QVL_POINT* p, uint8_t v) {
  if (!bytePlane(pl) || !p) return VMSKD_ERR_NULL;
  const int64_t mx = (int64_t{p[0].x} + p[2].x) / 2, my = (int64_t{p[0].y} + p[2].y) / 2;
  disc(pl, mx, my, len(p[0].x - mx, p[0].y - my), v, p);
  return VMSKD_OK;
}

int32_t qfvideomskd_FillEllipseHalf(VmskdPlane* pl, const QVL_POINT* p, uint8_t v) {
  if (!bytePlane(pl) || !p) return VMSKD_ERR_NULL;
  ellipse(pl, p, v, true);
  return VMSKD_OK;
}

}  // extern "C"
