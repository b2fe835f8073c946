// Colour-seed face mask at mask resolution: skin-coloured seeds on a grid inside the face
// ellipse, ranked by distance to their mean colour, grown through similar colours.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace nce::vmskd {

namespace {

// Builds a face mask by colour alone. The face rectangle is sampled on a sparse grid of a YUV copy
// of the image, and the skin-coloured samples become seeds ranked by how close they lie to their
// mean colour. The kept seeds are then grown one after another with an explicit stack, each
// writing a likeness value into the mask. All of them share that mask, so a later seed can raise a
// pixel but not lower it. A final closing step runs on the finished mask, and its code is the
// result.
constexpr int kMaxSeeds = 256;
// Seed positions are 16-bit; a wider or taller image could not be addressed by them.
constexpr int64_t kMaxSide = INT16_MAX;

// Weighted squared distance to a colour packed as Y, U, V from the high byte down. Brightness
// counts little: a difference of 8 in all three channels gives 128 for U, 2 for Y and 256 for V,
// 386 in total.
uint32_t _GetDist(uint32_t Y, uint32_t U, uint32_t V, uint32_t colour) {
  const int32_t dy = static_cast<int32_t>(Y) - static_cast<int32_t>((colour >> 16) & 255);
  const int32_t du = static_cast<int32_t>(U) - static_cast<int32_t>((colour >> 8) & 255);
  const int32_t dv = static_cast<int32_t>(V) - static_cast<int32_t>(colour & 255);
  return static_cast<uint32_t>(2 * du * du + ((dy * dy) >> 5) + 4 * dv * dv);
}

// Same weighting as _GetDist at half the scale, with both colours unpacked. The two results are
// therefore not interchangeable against one threshold.
uint32_t _GetDist_Opti(uint32_t Y1, uint32_t U1, uint32_t V1, int32_t Y2, uint32_t U2, uint32_t V2) {
  const int32_t dy = static_cast<int32_t>(Y1) - Y2;
  const int32_t du = static_cast<int32_t>(U1) - static_cast<int32_t>(U2);
  const int32_t dv = static_cast<int32_t>(V1) - static_cast<int32_t>(V2);
  return static_cast<uint32_t>(du * du + ((dy * dy) >> 6) + 2 * dv * dv);
}

// A grid sample: image position, packed colour and, once the mean is known, its distance to that
// mean.
struct Seed {
  int16_t x, y;
  uint32_t colour;
  int64_t key;
};

}  // namespace

int32_t faceMaskFromFaceRect(MHandle h, const VmskdImage* img, const QVL_RECT* rect, const int32_t* roll,
                             VmskdMask* mask) {
  if (!img || !rect || !roll || !mask || !mask->data) return VMSKD_ERR_VALUE;
  const int64_t W = img->width, H = img->height;
  // The mask is addressed with image coordinates, so the sizes must match exactly.
  if (mask->width != W || mask->height != H) return VMSKD_ERR_VALUE;
  if (W > kMaxSide || H > kMaxSide) return VMSKD_ERR_FACE_SMALL;
  auto seeds = mmem_array<Seed>(h, kMaxSeeds);
  if (!seeds) return VMSKD_ERR_MEMORY;
  ImagePtr yuv(h);
  int32_t rc = qfvideomskd_ImgCreate(h, yuv.get(), VMSKD_FMT_YUV, W, H);
  if (rc < 0) return rc;
  rc = qfvideomskd_ImgTrans(img, yuv.get());
  if (rc < 0) return rc;
  // Cleared by rows because the pitch may exceed the width. Any error returned after this point
  // leaves the mask zeroed or partly grown.
  for (int64_t y = 0; y < H; ++y) std::memset(mask->data + y * mask->pitch, 0, static_cast<size_t>(W));
  const int64_t l = rect->left, t = rect->top, r = rect->right, b = rect->bottom;
  // Steps are a sixteenth of the side rounded up, giving at most 16 rows and, after two steps are
  // cut from both sides, 12 columns. A face 160 wide steps by 10 and is sampled from l + 20 up to
  // r - 20.
  const int64_t stepX = (r - l + 15) / 16, stepY = (b - t + 15) / 16;
  const int64_t xs = l + 2 * stepX, xe = r - 2 * stepX, cx = (xs + xe) / 2, hx = xe - cx;
  const int64_t cy = (t + b) / 2, hy = b - cy;
  // Must precede the reciprocals, which divide by hx and hy; a zero step would also keep the grid
  // loops from advancing.
  if (hx < 1 || hy < 1 || stepX < 1 || stepY < 1) return VMSKD_ERR_FACE_SMALL;
  const int64_t kx = (int64_t{1} << 30) / (hx * hx), ky = (int64_t{1} << 30) / (hy * hy);
  auto pix = [&](int64_t x, int64_t y) { return yuv->plane[0] + y * yuv->pitch[0] + 3 * x; };
  Seed* s = seeds.get();
  int n = 0;
  for (int64_t y = t; y < b; y += stepY)
    for (int64_t x = xs; x < xe; x += stepX) {
      if (kx * (x - cx) * (x - cx) + ky * (y - cy) * (y - cy) > (int64_t{1} << 30)) continue;
      // The rectangle may reach beyond the image, so samples are checked before the pixel is read.
      if (x < 0 || y < 0 || x >= W || y >= H || n >= kMaxSeeds) continue;
      const uint8_t* p = pix(x, y);
      const int Y = p[0], U = p[1], V = p[2];
      if (U >= 75 && U <= 140 && V >= 128 && V <= 189 && U <= V && Y >= 32)
        s[n++] = Seed{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint32_t>(Y << 16 | U << 8 | V), 0};
    }
  if (n == 0) return VMSKD_ERR_NO_SEED;
  int64_t sy = 0, su = 0, sv = 0, cnt = 0;
  // Very bright samples are left out of the mean so that highlights do not shift it. If all
  // samples are that bright, the next loop averages them all, which also keeps cnt above zero.
  for (int k = 0; k < n; ++k)
    if (((s[k].colour >> 16) & 255) < 220) sy += (s[k].colour >> 16) & 255, su += (s[k].colour >> 8) & 255, sv += s[k].colour & 255, ++cnt;
  if (cnt == 0)
    for (int k = 0; k < n; ++k) sy += (s[k].colour >> 16) & 255, su += (s[k].colour >> 8) & 255, sv += s[k].colour & 255, ++cnt;
  const uint32_t mean = static_cast<uint32_t>((sy / cnt) << 16 | (su / cnt) << 8 | (sv / cnt));
  for (int k = 0; k < n; ++k)
    s[k].key = _GetDist((s[k].colour >> 16) & 255, (s[k].colour >> 8) & 255, s[k].colour & 255, mean);
  for (int i = 0; i < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (s[j].key < s[best].key) best = j;
    std::swap(s[i], s[best]);
  }
  // The farthest tenth is dropped: 50 seeds leave 45. A single seed gives 0 here, yet the lower
  // bound on kept still lets it grow.
  const int nPrime = (9 * n) / 10;
  int k = 0;
  for (int j = nPrime - 1; j >= 0; --j)
    if (s[j].key <= 512) {
      k = j;
      break;
    }
  int p = k;
  for (int j = k; j < nPrime; ++j)
    if (((s[j].colour >> 16) & 255) > 240) s[p++] = s[j];
  const int kept = std::min(p + 1, n);
  // Growth ellipse: the face rectangle's inscribed ellipse stretched along the face's axis.
  const int64_t ex = static_cast<int16_t>((l + r) / 2), ey = static_cast<int16_t>((t + b) / 2);
  const int64_t rv = *roll;
  int64_t A, B;
  // A and B are squared semi-axes, so doubling one stretches that axis by the square root of 2:
  // the horizontal one for a face lying sideways, otherwise the vertical one.
  if ((rv >= 46 && rv <= 135) || (rv >= 226 && rv <= 315)) A = 2 * (r - ex) * (r - ex), B = (b - ey) * (b - ey);
  else A = (r - ex) * (r - ex), B = 2 * (b - ey) * (b - ey);
  int64_t wx, wy, T;
  // The ellipse test is scaled by 64 times the larger square to stay in integers. With A = 10000
  // and B = 5000 the weights are 64 and 128 and T is 640000, so on the vertical axis dy = 70 is
  // inside and 71 outside.
  if (A > B) wx = 64, wy = B ? (64 * A) / B : 0, T = 64 * A;
  else wx = A ? (64 * B) / A : 0, wy = 64, T = 64 * B;
  const int64_t cells = W * H;
  auto stack = mmem_array<int32_t>(h, static_cast<size_t>(2 * std::max<int64_t>(cells, 1)));
  auto visited = mmem_array<uint8_t>(h, static_cast<size_t>(std::max<int64_t>(cells, 1)));
  if (!stack || !visited) return VMSKD_ERR_MEMORY;
  // Starting above 1 forces the visited map to be cleared before the first seed.
  int64_t prevVisits = 2;
  for (int i = 0; i < kept; ++i) {
    if (prevVisits > 1) std::memset(visited.get(), 0, static_cast<size_t>(cells));
    prevVisits = 0;
    const int32_t sY = (s[i].colour >> 16) & 255, sU = (s[i].colour >> 8) & 255, sV = s[i].colour & 255;
    int64_t depth = 0;
    int32_t* st = stack.get();
    st[0] = s[i].x, st[1] = s[i].y, depth = 1;
    while (depth > 0) {
      --depth;
      const int64_t x = st[2 * depth], y = st[2 * depth + 1];
      uint8_t& vis = visited.get()[y * W + x];
      if (vis) continue;
      vis = 255;
      ++prevVisits;
      uint8_t& m = mask->data[y * mask->pitch + x];
      // Strongly filled pixels end the path here, so a later seed does not spread again through an
      // area already done.
      if (m >= 220) continue;
      if (wx * (x - ex) * (x - ex) + wy * (y - ey) * (y - ey) >= T) continue;
      const uint8_t* q = pix(x, y);
      const uint32_t dOpti = _GetDist_Opti(q[0], q[1], q[2], sY, static_cast<uint32_t>(sU), static_cast<uint32_t>(sV));
      // Distance 0 gives 306, stored as 255; 201 gives 64 and is the last one accepted, as 202
      // gives 63. The distance is unsigned, so it is converted to double before the subtraction
      // can wrap.
      const int32_t v = static_cast<int32_t>(1.2 * (255.0 - static_cast<double>(dOpti)));
      if (!(m <= v && v >= 64)) continue;
      m = static_cast<uint8_t>(std::min(v, 255));
      // The stack holds one entry per pixel; four more pushes must fit.
      if (depth >= cells - 4) continue;
      const int64_t nb[4][2] = {{x, y + 1}, {x - 1, y}, {x + 1, y}, {x, y - 1}};
      for (const auto& c : nb) {
        // Pixels are marked when popped, not when pushed, so one may be on the stack twice; the
        // check after the pop discards the repeat.
        if (c[0] < 0 || c[1] < 0 || c[0] >= W || c[1] >= H || visited.get()[c[1] * W + c[0]]) continue;
        st[2 * depth] = static_cast<int32_t>(c[0]);
        st[2 * depth + 1] = static_cast<int32_t>(c[1]);
        ++depth;
      }
    }
  }
  return qfvideomskd_MaskClose_Cross(h, mask, 3);
}

}  // namespace nce::vmskd
