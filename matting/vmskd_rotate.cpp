// Fixed quarter and half turns of a plane, the free rotation by a roll with its position map,
// the turn back through that map, and the choice between them.
#include <algorithm>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
int64_t pixelBytes(const VmskdPlane* p) { return p->channels * p->depth / 8; }
const uint8_t* px(const VmskdPlane* p, int64_t x, int64_t y) { return p->rows[y] + x * pixelBytes(p); }
uint8_t* px(VmskdPlane* p, int64_t x, int64_t y) { return p->rows[y] + x * pixelBytes(p); }

// A plane of w x h with in's depth and channels, to replace *out once it is written: *out may be
// the input itself. When none can be made, *out is released.
VmskdPlane* fresh(MHandle h, const VmskdPlane* in, int64_t w, int64_t hgt, VmskdPlane** out) {
  VmskdPlane* p = qfvideomskd_CreateImg(h, w, hgt, in->depth, in->channels);
  if (!p) qfvideomskd_ReleaseImg(h, out);
  return p;
}
void replace(MHandle h, VmskdPlane** out, VmskdPlane* p) {
  qfvideomskd_ReleaseImg(h, out);
  *out = p;
}

// output(fx(x, y), fy(x, y)) = input(x, y) over a plane of ow x oh.
template <class F>
int32_t turn(MHandle h, const VmskdPlane* in, VmskdPlane** out, bool swap, F&& place) {
  if (!usable(in) || !out || !wholeBytes(in)) return VMSKD_ERR_VALUE;
  const int64_t W = in->width, H = in->height;
  VmskdPlane* turned = fresh(h, in, swap ? H : W, swap ? W : H, out);
  if (!turned) return VMSKD_ERR_MEMORY;
  const int64_t n = pixelBytes(in);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      int64_t ox, oy;
      place(x, y, W, H, &ox, &oy);
      std::memcpy(px(turned, ox, oy), px(in, x, y), static_cast<size_t>(n));
    }
  replace(h, out, turned);
  return VMSKD_OK;
}

float roundHalfUp(float v) { return static_cast<float>(static_cast<int64_t>(v + 0.5f)); }

}  // namespace

extern "C" {

int32_t qfvideomskd_rotate_clockwise_90(MHandle h, const VmskdPlane* in, VmskdPlane** out) {
  return turn(h, in, out, true, [](int64_t x, int64_t y, int64_t, int64_t H, int64_t* ox, int64_t* oy) {
    *ox = H - 1 - y, *oy = x;
  });
}

int32_t qfvideomskd_rotate_clockwise_180(MHandle h, const VmskdPlane* in, VmskdPlane** out) {
  return turn(h, in, out, false, [](int64_t x, int64_t y, int64_t W, int64_t H, int64_t* ox, int64_t* oy) {
    *ox = W - 1 - x, *oy = H - 1 - y;
  });
}

int32_t qfvideomskd_rotate_unclockwise_90(MHandle h, const VmskdPlane* in, VmskdPlane** out) {
  return turn(h, in, out, true, [](int64_t x, int64_t y, int64_t W, int64_t, int64_t* ox, int64_t* oy) {
    *ox = y, *oy = W - 1 - x;
  });
}

int32_t qfvideomskd_RotateImgClockwise(MHandle h, const VmskdPlane* in, int64_t roll, VmskdPlane** out,
                                       VmskdPlane** map) {
  if (!usable(in) || !out || !map || !wholeBytes(in)) return VMSKD_ERR_NULL;
  const int64_t W = in->width, H = in->height;
  // Both are made before the old ones go: in may be either of them.
  VmskdPlane* newMap = qfvideomskd_CreateImg(h, W, H, 32, 2);
  if (!newMap) {
    qfvideomskd_ReleaseImg(h, map);
    return VMSKD_ERR_MEMORY;
  }
  int64_t W2 = 0, H2 = 0;
  qfvideomskd_GetRolledSize(W, H, roll, &W2, &H2);
  VmskdPlane* rotated = fresh(h, in, W2, H2, out);
  if (!rotated) {
    qfvideomskd_ReleaseImg(h, &newMap);
    qfvideomskd_ReleaseImg(h, map);
    return VMSKD_ERR_MEMORY;
  }
  const float theta = static_cast<float>(roll) * kPi / 180.0f, c = FCOS(theta), s = FSIN(theta);
  const float cx = (W - 1) / 2.0f, cy = (H - 1) / 2.0f, cx2 = (W2 - 1) / 2.0f, cy2 = (H2 - 1) / 2.0f;
  const int64_t n = pixelBytes(in);
  for (int64_t y2 = 0; y2 < H2; ++y2)
    for (int64_t x2 = 0; x2 < W2; ++x2) {
      const float fx = static_cast<float>(x2), fy = static_cast<float>(y2);
      const int64_t x = static_cast<int64_t>(roundHalfUp(c * fx + s * fy + cx - c * cx2 - s * cy2));
      const int64_t y = static_cast<int64_t>(roundHalfUp(c * fy - s * fx + cy + s * cx2 - c * cy2));
      uint8_t* d = px(rotated, x2, y2);
      if (x >= 0 && x < W && y >= 0 && y < H) {
        std::memcpy(d, px(in, x, y), static_cast<size_t>(n));
        auto* m = reinterpret_cast<int32_t*>(px(newMap, x, y));
        m[0] = static_cast<int32_t>(x2), m[1] = static_cast<int32_t>(y2);
      } else {
        std::memset(d, 255, static_cast<size_t>(n));
      }
    }
  replace(h, out, rotated);
  replace(h, map, newMap);
  return VMSKD_OK;
}

int32_t qfvideomskd_ReRotateImg(MHandle h, const VmskdPlane* map, const VmskdPlane* rotated, VmskdPlane** out) {
  if (!usable(map) || !usable(rotated) || !out || map->channels < 2 || map->depth != 32 || !wholeBytes(rotated))
    return VMSKD_ERR_NULL;
  const int64_t W = map->width, H = map->height;
  VmskdPlane* back = fresh(h, rotated, W, H, out);
  if (!back) return VMSKD_ERR_MEMORY;
  const int64_t n = pixelBytes(rotated);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const auto* m = reinterpret_cast<const int32_t*>(px(map, x, y));
      const int64_t sx = clampCoord(m[0], rotated->width), sy = clampCoord(m[1], rotated->height);
      std::memcpy(px(back, x, y), px(rotated, sx, sy), static_cast<size_t>(n));
    }
  for (int64_t y = 1; y + 1 < H; ++y)
    for (int64_t x = 1; x + 1 < W; ++x) {
      uint8_t* p = px(back, x, y);
      if (p[0] == 255) continue;
      const int white = (px(back, x - 1, y)[0] == 255) + (px(back, x + 1, y)[0] == 255) +
                        (px(back, x, y - 1)[0] == 255) + (px(back, x, y + 1)[0] == 255);
      if (white >= 3) std::memset(p, 255, static_cast<size_t>(n));
    }
  replace(h, out, back);
  return VMSKD_OK;
}

int32_t qfvideomskd_RotateImg(MHandle h, const VmskdPlane* in, int64_t roll, VmskdPlane** out, VmskdPlane** map,
                              int64_t tolerance) {
  if (!usable(in) || !out || !map) return VMSKD_ERR_NULL;
  if (roll < 0) {  // as adding 360 until it is not negative
    roll %= 360;
    if (roll < 0) roll += 360;
  }
  if (roll > 360) roll %= 360;
  auto near = [&](int64_t a) { return (roll - a < 0 ? a - roll : roll - a) < tolerance; };
  int32_t rc;
  if (near(90)) rc = qfvideomskd_rotate_clockwise_90(h, in, out);
  else if (near(180)) rc = qfvideomskd_rotate_clockwise_180(h, in, out);
  else if (near(270)) rc = qfvideomskd_rotate_unclockwise_90(h, in, out);
  else rc = qfvideomskd_RotateImgClockwise(h, in, roll, out, map);
  // The rotation's other codes are dropped, but not running out of memory: its output plane
  // is then released and not made, which no success may hand back.
  return rc == VMSKD_ERR_MEMORY ? rc : VMSKD_OK;
}

}  // extern "C"
