// Prior shapes, the initial face region (half ellipse or bowl), its Gaussian pruning and
// regrowth, and the band that turns a region into a trimap.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "matting/vmskd_matting.h"
#include "norvale/vmskd.h"

namespace nce::vmskd {

namespace {

// This is used on differences between channel values and means, which stay small. Coordinate
// differences go through square2 instead, because their squares can pass 64 bits.
int64_t sq(int64_t v) { return v * v; }
// Roll is in whole degrees, so 45 and 316 still count as upright while 46 and 315 do not. A
// negative roll also lands here.
bool rollUpright(int64_t roll) { return roll < 46 || roll > 315; }

// Regrowth of a BGR or YUV region in a strip: pixels near the Gaussian's means in all three
// channels (strictly below the limits) join it.
int32_t _GrowRegionByGauss_3Chnls(const VmskdImage* crop, const QVL_RECT& s, const VmskdGauss& g,
                                  const int64_t lim[3], VmskdPlane* region) {
  // The loop steps 3 bytes per pixel, so a format with another layout has to be turned away before
  // any row is read.
  if (crop->format != VMSKD_FMT_BGR && crop->format != VMSKD_FMT_YUV) return VMSKD_ERR_FORMAT;
  for (int64_t y = s.top; y < s.bottom; ++y) {
    const uint8_t* row = crop->plane[0] + y * crop->pitch[0];
    for (int64_t x = s.left; x < s.right; ++x) {
      if (region->rows[y][x] == 255) continue;
      const uint8_t* c = row + 3 * x;
      // The comparison is strict, so a limit of 0, from a channel without variance, lets no pixel
      // join through this test.
      if (sq(c[0] - g.mean0) < lim[0] && sq(c[1] - g.mean1) < lim[1] && sq(c[2] - g.mean2) < lim[2])
        region->rows[y][x] = 255;
    }
  }
  return VMSKD_OK;
}

// The same for YUYV, pair by pair from the even column at or below the strip's left edge; dark
// luma (15 or less) never joins.
int32_t _GrowRegionByGauss_YUYV(const VmskdImage* crop, const QVL_RECT& s, const VmskdGauss& g, const int64_t lim[3],
                                VmskdPlane* region) {
  if (crop->format != VMSKD_FMT_YUYV) return VMSKD_ERR_FORMAT;
  for (int64_t y = s.top; y < s.bottom; ++y) {
    const uint8_t* row = crop->plane[0] + y * crop->pitch[0];
    // Rounding down keeps x on the first pixel of a pair: a strip starting at column 5 begins at
    // 4. A pair is handled whole, so with an odd right edge one column past the strip can join
    // too. The test on x + 1 leaves out the unpaired last column of an odd width.
    for (int64_t x = s.left & ~int64_t{1}; x < s.right && x + 1 < crop->width; x += 2) {
      uint8_t* m = region->rows[y] + x;
      if (m[0] == 255 && m[1] == 255) continue;
      const uint8_t* q = row + 2 * x;
      // Both pixels of a pair share the chroma bytes q[1] and q[3], so one test serves both. Luma
      // sits at q[0] and q[2] and is judged per pixel below.
      const bool uv = sq(q[1] - g.mean1) <= lim[1] && sq(q[3] - g.mean2) <= lim[2];
      for (int j = 0; j < 2; ++j) {
        const int64_t Y = q[2 * j];
        if (m[j] < 255 && uv && sq(Y - g.mean0) <= lim[0] && Y > 15) m[j] = 255;
      }
    }
  }
  return VMSKD_OK;
}

using i128 = __int128;
using u128 = unsigned __int128;

// |(x, y)|² in 128 bits: from points at the 32-bit limits it passes 64.
u128 square2(int64_t x, int64_t y) { return static_cast<u128>(i128{x} * x) + static_cast<u128>(i128{y} * y); }

// A length from its square: the root LSQRT takes, on 128 bits, so that shapes more than 65535
// pixels across keep their true size.
int64_t lengthOf(u128 n) { return static_cast<int64_t>(DigitSqrt(n)); }

// A float point truncated toward zero, held to the 32-bit range (beyond it the cast is undefined).
QVL_POINT pointOf(float x, float y) {
  // The upper bound is written as 2^31 because INT32_MAX has no exact float. The largest float
  // below it is 2147483520, which casts without overflow.
  auto t = [](float v) -> int64_t {
    return v >= 2147483648.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : static_cast<int64_t>(v);
  };
  return point32(t(x), t(y));
}

// A strip clamped into the crop before it is narrowed to 32 bits.
QVL_RECT clampStrip(int64_t l, int64_t t, int64_t r, int64_t b, int64_t W, int64_t H) {
  // The sides are not put in order. When a face side lies beyond the end of its strip, as with an
  // upright face whose top is below the crown's last row, the row loop has nothing to visit and no
  // growth happens.
  return QVL_RECT{static_cast<int32_t>(clampCoord(l, W)), static_cast<int32_t>(clampCoord(t, H)),
                  static_cast<int32_t>(clampCoord(r, W)), static_cast<int32_t>(clampCoord(b, H))};
}

}  // namespace

namespace {
// A channel without spread (a flat or grey crop) has every pixel at a distance >= 0 x its
// variance, which would empty the region: there only a pixel off the mean is far.
bool beyond(int64_t d2, int64_t limit) { return d2 >= limit && d2 > 0; }
}  // namespace

// Works in two passes over one region. A first Gaussian, measured on the initial shape, throws out
// pixels that do not match it. A second, measured on what is left, sets the limits for regrowth in
// two strips, one at the crown end of the box and one at the neck end. The box is used directly as
// an index, so the caller must have clamped it to the plane.
int32_t _RefineInitRegionByGauss(const VmskdImage* crop, const VmskdFace* face, const QVL_RECT* box,
                                 VmskdPlane* region) {
  if (!crop || !face || !box || !region) return VMSKD_ERR_NULL;
  VmskdGauss G{};
  int32_t rc = qfvideomskd_Regn_Gauss(crop, region, &G);
  if (rc != VMSKD_OK) return rc;
  const bool yuyv = crop->format == VMSKD_FMT_YUYV, yuv = crop->format == VMSKD_FMT_YUV;
  if (!yuyv && !yuv && crop->format != VMSKD_FMT_BGR) return VMSKD_ERR_FORMAT;
  for (int64_t y = box->top; y < box->bottom; ++y) {
    const uint8_t* row = crop->plane[0] + y * crop->pitch[0];
    for (int64_t x = box->left; x < box->right; ++x) {
      uint8_t& m = region->rows[y][x];
      // Pruning only removes pixels. Anything not in the region stays as it is, and only the
      // strips further down can add to it.
      if (m != 255) continue;
      bool far;
      if (yuyv) {
        // x | 1 is the right-hand column of the pair. A pixel skipped here keeps its 255 without
        // being tested.
        if ((x | 1) >= crop->width) continue;  // the odd last column has no pair
        // A pair takes 4 bytes and x / 2 is its number. For x = 7 the pair starts at byte 12, and
        // its luma is q[2], byte 14.
        const uint8_t* q = row + 4 * (x / 2);
        const int64_t Y = q[(x & 1) * 2];
        // Luma may stray further than chroma: 6 variances is about 2.4 standard deviations, 3 is
        // about 1.7. Luma under 15 is dropped whatever the spread.
        far = beyond(sq(Y - G.mean0), 6 * G.var0) || Y < 15 || beyond(sq(q[1] - G.mean1), 3 * G.var1) ||
              beyond(sq(q[3] - G.mean2), 3 * G.var2);
      } else {
        const uint8_t* c = row + 3 * x;
        // The first channel is luma in YUV and gets 4 variances, or 2 standard deviations. In BGR
        // all three channels share the factor 3.
        far = beyond(sq(c[0] - G.mean0), (yuv ? 4 : 3) * G.var0) || beyond(sq(c[1] - G.mean1), 3 * G.var1) ||
              beyond(sq(c[2] - G.mean2), 3 * G.var2);
      }
      if (far) m = 0;
    }
  }
  // The statistics are taken again because the outliers just removed had shifted the means and
  // widened the variances. If this second measurement fails, the region is left pruned but not
  // regrown.
  VmskdGauss G2{};
  rc = qfvideomskd_Regn_Gauss(crop, region, &G2);
  if (rc != VMSKD_OK) return rc;
  const int64_t W = crop->width, H = crop->height;
  const int64_t x0 = box->left, y0 = box->top, x1 = box->right, y1 = box->bottom;
  const QVL_RECT& f = face->rect;
  const int64_t roll = face->roll;
  // The face sides in 64 bits: a host rectangle may span the whole 32-bit range.
  const int64_t fw = int64_t{f.right} - f.left, fh = int64_t{f.bottom} - f.top;
  QVL_RECT crown, neck;
  // The four cases turn the same pair of strips with the head. The crown runs from the face
  // rectangle's edge into the first fifth of the box, and the neck starts where the box ends and
  // reaches 3/5 of the face's length beyond it. Upright, with box rows 100 to 200, face top 60 and
  // face height 200, the crown is rows 60 to 120 and the neck rows 200 to 320.
  if (rollUpright(roll)) {
    crown = clampStrip(x0, f.top, x1, y0 + (y1 - y0) / 5, W, H);
    neck = clampStrip(x0, y1, x1, y1 + 3 * fh / 5, W, H);
  } else if (roll <= 135) {
    // Here the top of the head points left, so the strips run along x and the face width replaces
    // its height. The last case mirrors this one.
    crown = clampStrip(f.left, y0, x0 + (x1 - x0) / 5, y1, W, H);
    neck = clampStrip(x1, y0, x1 + 3 * fw / 5, y1, W, H);
  } else if (roll <= 225) {
    crown = clampStrip(x0, y1 - (y1 - y0) / 5, x1, f.bottom, W, H);
    neck = clampStrip(x0, y0 - 3 * fh / 5, x1, y0, W, H);
  } else {
    crown = clampStrip(x1 - (x1 - x0) / 5, y0, f.right, y1, W, H);
    neck = clampStrip(x0 - 3 * fw / 5, y0, x0, y1, W, H);
  }
  // BGR has no separate luma channel, so both strips use the same limits of 2 variances.
  if (crop->format == VMSKD_FMT_BGR) {
    const int64_t lim[3] = {2 * G2.var0, 2 * G2.var1, 2 * G2.var2};
    rc = _GrowRegionByGauss_3Chnls(crop, crown, G2, lim, region);
    if (rc == VMSKD_OK) rc = _GrowRegionByGauss_3Chnls(crop, neck, G2, lim, region);
    return rc;
  }
  // The product is truncated to an integer: a variance of 5 gives a limit of 12.
  const int64_t limCrown[3] = {static_cast<int64_t>(2.5 * G2.var0), 2 * G2.var1, 2 * G2.var2};
  // The neck is allowed more luma spread than the crown, 3 variances against 2.5, with the same
  // chroma limits. A neck lit differently from the face can still join if its colour agrees.
  const int64_t limNeck[3] = {3 * G2.var0, 2 * G2.var1, 2 * G2.var2};
  if (yuv) {
    rc = _GrowRegionByGauss_3Chnls(crop, crown, G2, limCrown, region);
    if (rc == VMSKD_OK) rc = _GrowRegionByGauss_3Chnls(crop, neck, G2, limNeck, region);
  } else {
    rc = _GrowRegionByGauss_YUYV(crop, crown, G2, limCrown, region);
    if (rc == VMSKD_OK) rc = _GrowRegionByGauss_YUYV(crop, neck, G2, limNeck, region);
  }
  return rc;
}

// Builds three points of a half ellipse, the two ends of its axis in out[0] and out[2] and its
// apex in out[1]. The axis runs parallel to the line from p[12] to p[13], and a and b stretch the
// shape along and across it. p must hold at least 16 points.
int32_t _GetPriorEllipse16pts(const QVL_POINT* p, QVL_POINT out[3], float a, float b) {
  if (!p || !out) return VMSKD_ERR_NULL;
  // Sums and differences in 64 bits, products in 128: the points may lie anywhere in the 32-bit range.
  const int64_t cx = int64_t{p[13].x} - p[12].x, cy = int64_t{p[13].y} - p[12].y;
  const int64_t L = lengthOf(square2(cx, cy));
  // L divides everything below, so coinciding points 12 and 13 are refused.
  if (L == 0) return VMSKD_ERR_VALUE;
  const int64_t nx = (int64_t{p[3].x} + p[4].x + p[15].x) / 3, ny = (int64_t{p[3].y} + p[4].y + p[15].y) / 3;
  const int64_t mx = (int64_t{p[12].x} + p[13].x) / 2, my = (int64_t{p[12].y} + p[13].y) / 2;
  // s is the signed length of the offset from the midpoint m to n, measured along the line. Taking
  // it away from n gives F, level with n but centred over m. With p[12] = (0, 0), p[13] = (100, 0)
  // and n = (60, -40), s is 10 and F is (50, -40).
  const int64_t s = static_cast<int64_t>((i128{cx} * (nx - mx) + i128{cy} * (ny - my)) / L);
  const int64_t Fx = nx - static_cast<int64_t>(i128{s} * cx / L), Fy = ny - static_cast<int64_t>(i128{s} * cy / L);
  // With a = 0 each end lies L / 2 from F. In the example above, a = 0.5 gives k = 0.75 and ends
  // at x = -25 and x = 125.
  const float k = 0.5f * (1.0f + a);
  out[0] = pointOf(Fx - k * cx, Fy - k * cy);
  out[2] = pointOf(Fx + k * cx, Fy + k * cy);
  const int64_t D = lengthOf(square2(Fx - p[14].x, Fy - p[14].y));
  // The vector (-cy, cx) is the line turned a quarter and has length L, so dividing by L leaves an
  // apex distance of (1 + b) times D. With p[14] = (50, 60), D is 100, and b = 0.25 puts the apex
  // at (50, 85).
  const float kb = (1.0f + b) * static_cast<float>(D) / static_cast<float>(L);
  out[1] = pointOf(Fx + kb * static_cast<float>(-cy), Fy + kb * static_cast<float>(cx));
  return VMSKD_OK;
}

int32_t _GetPriorCircle16pts(const QVL_POINT* p, QVL_POINT* centre, int64_t* radius) {
  if (!p || !centre || !radius) return VMSKD_ERR_NULL;
  const int64_t ex = (int64_t{p[0].x} + p[3].x + p[4].x + p[7].x) / 4, ey = (int64_t{p[0].y} + p[3].y + p[4].y + p[7].y) / 4;
  const int64_t mx = (int64_t{p[8].x} + p[9].x + p[10].x + p[11].x) / 4,
                my = (int64_t{p[8].y} + p[9].y + p[10].y + p[11].y) / 4;
  const int64_t dx = mx - ex, dy = my - ey;
  // The added 1 prevents a division by zero when the two means coincide, and keeps the step just
  // under 128. With e = (100, 100) and m = (100, 163), n is 64, the step is 126 and the centre is
  // (100, 289), so m falls just inside the circle of radius 128.
  const int64_t n = lengthOf(square2(dx, dy)) + 1;
  *centre = point32(mx + (128 * dx) / n, my + (128 * dy) / n);
  *radius = 128;
  return VMSKD_OK;
}

}  // namespace nce::vmskd

using namespace nce::vmskd;

namespace {

// Bowl: the area between a base line and a parabola through its ends, apex toward the chin.
void fillBowl(VmskdPlane* out, const QVL_RECT& f, int64_t roll, QVL_RECT* box) {
  // Only pixels inside the bowl are written, so the plane must be cleared beforehand. The box
  // receives the clamped scan area, or stays empty if the face is too small to hold a parabola.
  const int64_t W = out->width, H = out->height;
  const int64_t l = f.left, t = f.top, r = f.right, b = f.bottom, w = r - l, h = b - t;
  const bool vertical = roll < 46 || roll > 315 || (roll >= 135 && roll <= 224);
  *box = QVL_RECT{0, 0, 0, 0};
  if (vertical) {
    const bool upright = roll < 46 || roll > 315;
    // The parabola's ends sit a sixth of the width in from each side, and the scan drops another
    // sixth of that span at both ends. For l = 0 and w = 120 the ends are 20 and 100, while
    // columns 33 to 86 are filled.
    const int64_t x1 = l + w / 6, x2 = r - w / 6;
    const int64_t yb = upright ? static_cast<int64_t>(t + 0.25 * h) : static_cast<int64_t>(b - 0.25 * h);
    const int64_t ya = upright ? static_cast<int64_t>(b - 0.05 * h) : static_cast<int64_t>(t + 0.05 * h);
    const int64_t mn = std::min(x1, x2), mx = std::max(x1, x2);
    const int64_t xs = clampRange(mn + (mx - mn) / 6, 0, W - 1), xe = clampRange(mx - (mx - mn) / 6, 0, W);
    const int64_t a = (mx - mn) / 2, xm = (x1 + x2) / 2;
    // A half width of 0 would be a division by zero in k.
    if (a == 0) return;
    int64_t rowStart, rowEnd, k;
    if (upright) {
      rowStart = clampRange(yb, 0, H - 1);
      rowEnd = clampRange(ya, 0, H);
      // k is the curvature in units of 1/4096, negative here because the bowl's lower limit rises
      // away from the middle column. With rows 50 to 190 and a = 40, k is -358: the middle column
      // fills down to row 189, a column 20 away only to row 155. The clamped rows go into k, so a
      // bowl running off the plane is fitted into it.
      k = static_cast<int64_t>(static_cast<double>(rowStart - rowEnd) / static_cast<double>(a * a) * 4096.0);
      for (int64_t y = rowStart; y < rowEnd; ++y)
        for (int64_t x = xs; x < xe; ++x)
          if (y * 4096 < rowEnd * 4096 + k * (x - xm) * (x - xm)) out->rows[y][x] = 255;
    } else {
      rowStart = clampRange(ya, 0, H - 1);
      rowEnd = clampRange(yb, 0, H);
      // Upside down the apex is at rowStart, so k is positive and the pixels beyond the curve are
      // filled instead.
      k = static_cast<int64_t>(static_cast<double>(rowEnd - rowStart) / static_cast<double>(a * a) * 4096.0);
      for (int64_t y = rowStart; y < rowEnd; ++y)
        for (int64_t x = xs; x < xe; ++x)
          if (y * 4096 > rowStart * 4096 + k * (x - xm) * (x - xm)) out->rows[y][x] = 255;
    }
    *box = QVL_RECT{int32_t(xs), int32_t(rowStart), int32_t(xe), int32_t(rowEnd)};
    return;
  }
  const bool left = roll >= 46 && roll <= 134;
  const int64_t y1 = t + h / 6, y2 = b - h / 6;
  const int64_t xb = left ? static_cast<int64_t>(l + 0.25 * w) : static_cast<int64_t>(r - 0.25 * w);
  const int64_t xa = left ? static_cast<int64_t>(r - 0.05 * w) : static_cast<int64_t>(l + 0.05 * w);
  const int64_t mn = std::min(y1, y2), mx = std::max(y1, y2);
  const int64_t ys = clampRange(mn + (mx - mn) / 6, 0, H - 1), ye = clampRange(mx - (mx - mn) / 6, 0, H);
  // a may be negative here, which does no harm because only its square is used.
  const int64_t ym = (y1 + y2) / 2, a = y1 - ym;
  if (a == 0) return;
  int64_t colStart, colEnd;
  if (left) {
    colStart = clampRange(xb, 0, W - 1);
    colEnd = clampRange(xa, 0, W);
    // The apex xa goes in unclamped, so a bowl that passes the right edge keeps its curve and is
    // cut off at colEnd.
    const int64_t k = static_cast<int64_t>(static_cast<double>(colStart - xa) / static_cast<double>(a * a) * 4096.0);
    for (int64_t y = ys; y < ye; ++y)
      for (int64_t x = colStart; x < colEnd; ++x)
        if (x * 4096 < xa * 4096 + k * (y - ym) * (y - ym)) out->rows[y][x] = 255;
  } else {
    colStart = clampRange(xa, 0, W - 1);
    colEnd = clampRange(xb, 0, W);
    const int64_t k = static_cast<int64_t>(static_cast<double>(xb - colStart) / static_cast<double>(a * a) * 4096.0);
    for (int64_t y = ys; y < ye; ++y)
      for (int64_t x = colStart; x < colEnd; ++x)
        if (x * 4096 > colStart * 4096 + k * (y - ym) * (y - ym)) out->rows[y][x] = 255;
  }
  *box = QVL_RECT{int32_t(colStart), int32_t(ys), int32_t(colEnd), int32_t(ye)};
}

// The first point seeds the box, so n must be at least 1. Right and bottom are the largest
// coordinates themselves, not one past them.
QVL_RECT boxOf(const QVL_POINT* p, int n) {
  QVL_RECT r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int k = 1; k < n; ++k) {
    r.left = std::min(r.left, p[k].x);
    r.top = std::min(r.top, p[k].y);
    r.right = std::max(r.right, p[k].x);
    r.bottom = std::max(r.bottom, p[k].y);
  }
  return r;
}

}  // namespace

namespace {

// Trimap: the cross of half-length b around every edge pixel of the 255 region becomes 128,
// and region pixels on the plane's edge mark the b + 1 rows or columns next to that edge.
int32_t bandCross(MHandle h, VmskdPlane* plane, int64_t b) {
  if (!plane || !plane->data) return VMSKD_ERR_NULL;
  const int64_t W = plane->width, H = plane->height;
  // With b below both sizes, the border loops further down, which mark b + 1 rows or columns, stay
  // inside the plane.
  if (b < 0 || b >= W || b >= H) return VMSKD_ERR_VALUE;  // b + 1 would wrap at the top of the range
  // Marks go to a copy while the tests read the plane. Written in place, a fresh 128 would count
  // as below 255, make its neighbours look like edges and let the band spread across the region.
  PlanePtr copy(h, W, H, 8, 1);
  if (!copy) return VMSKD_ERR_MEMORY;
  for (int64_t y = 0; y < H; ++y) std::memcpy(copy->rows[y], plane->rows[y], static_cast<size_t>(W));
  auto v = [&](int64_t x, int64_t y) { return plane->rows[y][x]; };
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      if (v(x, y) != 255) continue;
      // A neighbour outside the plane does not make an edge; region pixels on the border are
      // handled separately below.
      const bool edge = (x > 0 && v(x - 1, y) < 255) || (x + 1 < W && v(x + 1, y) < 255) ||
                        (y > 0 && v(x, y - 1) < 255) || (y + 1 < H && v(x, y + 1) < 255);
      if (edge) {
        // The arms reach both ways and may overwrite background as well as region: with b = 2, an
        // edge at column 10 marks columns 8 to 12.
        for (int64_t xx = std::max<int64_t>(0, x - b); xx <= std::min(W - 1, x + b); ++xx) copy->rows[y][xx] = 128;
        for (int64_t yy = std::max<int64_t>(0, y - b); yy <= std::min(H - 1, y + b); ++yy) copy->rows[yy][x] = 128;
      }
      if (y == 0) for (int64_t k = 0; k <= b; ++k) copy->rows[k][x] = 128;
      if (y == H - 1) for (int64_t k = H - 1 - b; k < H; ++k) copy->rows[k][x] = 128;
      if (x == 0) for (int64_t k = 0; k <= b; ++k) copy->rows[y][k] = 128;
      if (x == W - 1) for (int64_t k = W - 1 - b; k < W; ++k) copy->rows[y][k] = 128;
    }
  for (int64_t y = 0; y < H; ++y) std::memcpy(plane->rows[y], copy->rows[y], static_cast<size_t>(W));
  return VMSKD_OK;
}

}  // namespace

extern "C" {

// Picks the starting shape from the best data at hand: a half ellipse through outline points when
// the count is one it knows, a half ellipse from the face rectangle when videoFlag is 1, and
// otherwise the bowl. Each path also yields a box, which is clamped and handed with the region to
// the Gaussian refinement, whose result code is returned.
int32_t qfvideomskd_Init_Face_Rgn(MHandle, const VmskdImage* crop, const VmskdFace* face, VmskdPlane* out,
                                  int64_t videoFlag) {
  if (!crop || !face || !out || !out->data) return VMSKD_ERR_NULL;
  // The region box and strips index the crop and the plane alike.
  if (out->width != crop->width || out->height != crop->height) return VMSKD_ERR_VALUE;
  const int64_t W = out->width, H = out->height;
  const QVL_RECT& f = face->rect;
  QVL_RECT box{0, 0, 0, 0};
  const int64_t n = face->count;
  if ((n == 4 || n == 16 || n == 95) && face->points) {
    std::memset(out->data, 0, static_cast<size_t>(out->size));
    const QVL_POINT* p = face->points;
    QVL_POINT a, b, q;
    // a and b become the ends of the half ellipse and q its apex; only the indices depend on the
    // outline's layout.
    if (n == 16) a = p[0], b = p[7], q = p[14];
    else if (n == 95) a = p[39], b = p[57], q = p[9];
    else {
      // In 64 bits: outline points may lie anywhere in the 32-bit range.
      a = p[0], b = p[1];
      // Four points include no apex, so one is extrapolated: the line from the middle of the first
      // pair to the middle of the second is extended by 2/5. Middles at y = 100 and y = 150 put q
      // at y = 170.
      const int64_t mx = (int64_t{p[2].x} + p[3].x) / 2, my = (int64_t{p[2].y} + p[3].y) / 2;
      const int64_t ex = (int64_t{a.x} + b.x) / 2, ey = (int64_t{a.y} + b.y) / 2;
      q = point32(mx + (2 * (mx - ex)) / 5, my + (2 * (my - ey)) / 5);
    }
    // Since dx is a minus b, both ends move outward by a sixth, making the axis 4/3 as long. Ends
    // at x = 60 and x = 120 become 50 and 130.
    const int64_t dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
    const QVL_POINT A = point32(a.x + dx / 6, a.y + dy / 6), B = point32(b.x - dx / 6, b.y - dy / 6);
    const QVL_POINT tri[3] = {A, q, B};
    qfvideomskd_FillEllipseHalf(out, tri, 255);
    box = boxOf(tri, 3);
  } else if (videoFlag == 1) {
    const double l = f.left, t = f.top, r = f.right, bt = f.bottom, w = r - l, h = bt - t;
    auto P = [](double x, double y) { return QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)}; };
    QVL_POINT tri[3];
    const int64_t roll = face->roll;
    // Middles in 64 bits: the sum of two 32-bit sides may not fit in 32.
    const int64_t midX = (int64_t{f.left} + f.right) / 2, midY = (int64_t{f.top} + f.bottom) / 2;
    // The axis lies 30% in from the side where the top of the head is, and the apex is the middle
    // of the opposite side. For an upright face at the origin, 100 wide and 200 high, the points
    // are (13, 60), (50, 200) and (87, 60).
    if (roll >= 45 && roll <= 134)
      tri[0] = P(l + 0.3 * w, t + 0.13 * h), tri[1] = P(r, midY), tri[2] = P(l + 0.3 * w, bt - 0.13 * h);
    else if (roll >= 135 && roll <= 224)
      tri[0] = P(l + 0.13 * w, bt - 0.3 * h), tri[1] = P(midX, t), tri[2] = P(r - 0.13 * w, bt - 0.3 * h);
    else if (roll >= 225 && roll <= 315)
      tri[0] = P(r - 0.3 * w, t + 0.13 * h), tri[1] = P(l, midY), tri[2] = P(r - 0.3 * w, bt - 0.13 * h);
    else
      tri[0] = P(l + 0.13 * w, t + 0.3 * h), tri[1] = P(midX, bt), tri[2] = P(r - 0.13 * w, t + 0.3 * h);
    qfvideomskd_FillEllipseHalf(out, tri, 255);
    box = boxOf(tri, 3);
  } else {
    std::memset(out->data, 0, static_cast<size_t>(out->size));
    fillBowl(out, f, face->roll, &box);
  }
  // The refinement indexes rows and columns straight from this box, and outline points may lie
  // outside the plane, so all four sides are held to it first.
  box.left = static_cast<int32_t>(clampCoord(box.left, W));
  box.top = static_cast<int32_t>(clampCoord(box.top, H));
  box.right = static_cast<int32_t>(clampRange(box.right, 0, W));
  box.bottom = static_cast<int32_t>(clampRange(box.bottom, 0, H));
  return _RefineInitRegionByGauss(crop, face, &box, out);
}

// A fixed half-length of 4 makes each arm pair 9 pixels long; a plane 4 pixels or less on a side
// is refused.
int32_t qfvideomskd__BandWidth3(MHandle h, VmskdPlane* plane) { return bandCross(h, plane, 4); }

int32_t qfvideomskd__BandWidth2(MHandle h, VmskdPlane* plane, int64_t width) { return bandCross(h, plane, width); }

// Unlike the cross, this band grows only inward: region pixels within the given distance of the
// boundary become 128, and pixels outside the region are left untouched.
int32_t qfvideomskd__BandWidth(MHandle h, VmskdPlane* plane, int64_t distance) {
  if (!plane || !plane->data) return VMSKD_ERR_NULL;
  const int64_t W = plane->width, H = plane->height;
  PlanePtr dist(h, W, H, 32, 1);
  if (!dist) return VMSKD_ERR_MEMORY;
  const int32_t rc = qfvideomskd_CalcSignedDistance(plane, dist.get(), 255);
  if (rc != VMSKD_OK) return rc;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const int32_t d = reinterpret_cast<const int32_t*>(dist->rows[y])[x];
      // Inside the region the distance is negative, hence the sign change, done in 64 bits so that
      // the lowest 32-bit value cannot overflow. With distance 3, a pixel at -3 becomes 128 and
      // one at -4 stays 255.
      if (plane->rows[y][x] == 255) plane->rows[y][x] = -int64_t{d} <= distance ? 128 : 255;
    }
  return VMSKD_OK;
}

// The caller gets both buffers or neither: if the second allocation fails, the first is given back
// and both pointers end up null. The buffers are to be returned through
// qfvideomskd_Release_RGBHist with the same handle.
int32_t qfvideomskd_Create_RGBHist(MHandle h, uint8_t** a, uint8_t** b) {
  if (!a || !b) return VMSKD_ERR_NULL;
  *a = static_cast<uint8_t*>(MMemAlloc(h, 32768));
  *b = *a ? static_cast<uint8_t*>(MMemAlloc(h, 32768)) : nullptr;
  if (!*a || !*b) {
    MMemFree(h, *a);
    *a = nullptr;
    return VMSKD_ERR_MEMORY;
  }
  return VMSKD_OK;
}

void qfvideomskd_Release_RGBHist(MHandle h, uint8_t** a, uint8_t** b) {
  // Either argument may be null and is then skipped. Clearing the caller's pointer keeps the freed
  // buffer from being reached through it again.
  for (uint8_t** p : {a, b})
    if (p) {
      MMemFree(h, *p);
      *p = nullptr;
    }
}

}  // extern "C"
