// Older priors and initial regions: the parabola prior (from a rectangle or from a face mask),
// the Gaussian growth below the face and into the forehead, and the box-and-bowl region of
// 16 or 95 points.
#include <algorithm>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd_older.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
bool sameSize(const VmskdPlane* a, const VmskdPlane* b) { return a->width == b->width && a->height == b->height; }
int64_t sq(int64_t v) { return v * v; }

void clearPlane(VmskdPlane* p) {
  for (int64_t y = 0; y < p->height; ++y) std::memset(p->rows[y], 0, static_cast<size_t>(p->width * p->channels));
}

// Right and bottom ends are exclusive, and an inverted range draws nothing. Just the first channel
// of each pixel is written.
void fillRect(VmskdPlane* p, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  x0 = clampRange(x0, 0, p->width), x1 = clampRange(x1, 0, p->width);
  y0 = clampRange(y0, 0, p->height), y1 = clampRange(y1, 0, p->height);
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) p->rows[y][x * p->channels] = 255;
}

// The area between base row yb and a downward parabola through (xm - a, yb) and (xm + a, yb)
// with its apex at (xm, ya), over columns xs .. xe - 1; the test is in 12-bit fixed point.
void fillBowlDown(VmskdPlane* p, int64_t xs, int64_t xe, int64_t xm, int64_t a, int64_t yb, int64_t ya) {
  // The first test also keeps the division by a * a valid. Example: a 10, yb 0 and ya 20 give k =
  // -819; at 5 columns from the centre the limit is 81920 - 20475 = 61445, so rows 0 to 15 are
  // filled.
  if (a <= 0 || ya <= yb) return;
  const int64_t k = static_cast<int64_t>(static_cast<double>(yb - ya) / static_cast<double>(a * a) * 4096.0);
  xs = clampRange(xs, 0, p->width), xe = clampRange(xe, 0, p->width);
  // Only the loop bounds are clamped. The curve keeps the original yb and ya, so a bowl reaching
  // past the image is cut off rather than reshaped.
  const int64_t r0 = clampRange(yb, 0, p->height), r1 = clampRange(ya, 0, p->height);
  for (int64_t y = r0; y < r1; ++y)
    for (int64_t x = xs; x < xe; ++x)
      if (y * 4096 < ya * 4096 + k * sq(x - xm)) p->rows[y][x * p->channels] = 255;
}

// Clamping comes before the narrowing to 32 bits, so a far-off coordinate ends at the border
// instead of wrapping.
QVL_RECT clampBox(int64_t l, int64_t t, int64_t r, int64_t b, int64_t W, int64_t H) {
  return QVL_RECT{static_cast<int32_t>(clampRange(l, 0, W)), static_cast<int32_t>(clampRange(t, 0, H)),
                  static_cast<int32_t>(clampRange(r, 0, W)), static_cast<int32_t>(clampRange(b, 0, H))};
}

// A pixel of the box below 255 joins the region when every channel lies strictly within its
// limit of the mean.
void growBox(const VmskdPlane* img, VmskdPlane* region, const QVL_RECT& box, const VmskdGauss& g, const int64_t lim[3]) {
  // The limits are compared with squared differences: a limit of 75 admits a deviation of 8 (64)
  // but not 9 (81), and a limit of 0 admits nothing. The mean stays fixed, so accepted pixels do
  // not influence later ones. The image needs at least three channels.
  for (int64_t y = box.top; y < box.bottom; ++y)
    for (int64_t x = box.left; x < box.right; ++x) {
      uint8_t& m = region->rows[y][x * region->channels];
      if (m == 255) continue;
      const uint8_t* c = img->rows[y] + x * img->channels;
      if (sq(c[0] - g.mean0) < lim[0] && sq(c[1] - g.mean1) < lim[1] && sq(c[2] - g.mean2) < lim[2]) m = 255;
    }
}

// Positions in a landmark array, letting both point layouts share initRegionByPoints. eyeCount
// must match the array behind eyes, as the pointer carries no length.
struct PointSet {
  const int* eyes;
  int eyeCount;
  int mouth[4];
  int chin;
};

constexpr int kEyes16[] = {0, 3, 4, 7};
constexpr int kEyes95[] = {39, 42, 45, 48, 51, 54, 57, 60};
constexpr PointSet kSet16{kEyes16, 4, {8, 9, 10, 11}, 14};
constexpr PointSet kSet95{kEyes95, 8, {75, 78, 81, 84}, 9};

// The least-likely pixels of a fresh region are dropped at the mildest level of the removal.
constexpr int64_t kRegionRemovalLevel = 1;

// Fills the bounding box of the eye and mouth points, hangs a bowl from it down to the chin point,
// then has the unlikely pixels removed. rect is checked for being non-empty and overlapping the
// image but does not shape the region. The checks come before the clearing, so a rejected call
// leaves the region as it was.
int32_t initRegionByPoints(const VmskdPlane* img, const QVL_RECT* rect, const QVL_POINT* p, VmskdPlane* region,
                           const PointSet& s) {
  if (!usable(img) || !rect || !p || !usable(region)) return VMSKD_ERR_NULL;
  if (!sameSize(img, region)) return VMSKD_ERR_VALUE;
  const int64_t W = img->width, H = img->height;
  if (rect->right <= rect->left || rect->bottom <= rect->top || rect->right <= 0 || rect->bottom <= 0 ||
      rect->left >= W || rect->top >= H)
    return VMSKD_ERR_VALUE;
  clearPlane(region);
  int64_t minX = p[s.eyes[0]].x, maxX = minX, minY = p[s.eyes[0]].y, maxY = minY;
  auto take = [&](const QVL_POINT& q) {
    minX = std::min<int64_t>(minX, q.x), maxX = std::max<int64_t>(maxX, q.x);
    minY = std::min<int64_t>(minY, q.y), maxY = std::max<int64_t>(maxY, q.y);
  };
  for (int k = 0; k < s.eyeCount; ++k) take(p[s.eyes[k]]);
  for (int k : s.mouth) take(p[k]);
  // The extremes are inclusive while fillRect excludes its ends, hence the + 1.
  fillRect(region, minX, minY, maxX + 1, maxY + 1);
  // The bowl starts on the row right below the box. If the chin point is not below that row,
  // fillBowlDown draws nothing and the box stands alone.
  fillBowlDown(region, minX, maxX + 1, (minX + maxX) / 2, (maxX - minX) / 2, maxY + 1, p[s.chin].y);
  return qfvideomskd_RemoveRegion_ByGauss(img, region, kRegionRemovalLevel);
}

}  // namespace

extern "C" {

// Draws a rectangle over the top fifth and a bowl below it, both trimmed by a sixth on each side.
// The parabola still spans the full width, so the sides run straight down before they curve.
// Example: columns 0 to 60 and rows 0 to 50 give columns 10 to 49, the rectangle in rows 0 to 9,
// and the bowl from row 10; column 10 is filled down to row 32.
int32_t qfvideomskd_Parabola(VmskdPlane* plane, int64_t x0, int64_t x1, int64_t y0, int64_t y1, QVL_RECT* box) {
  if (!usable(plane) || !box) return VMSKD_ERR_NULL;
  clearPlane(plane);
  *box = QVL_RECT{0, 0, 0, 0};
  // An empty span counts as success, with a cleared plane and an empty box.
  if (x1 <= x0 || y1 <= y0) return VMSKD_OK;
  // Ends past 32 bits would take the spans, the base's square and the fixed-point rows past 64 bits.
  for (const int64_t v : {x0, x1, y0, y1})
    if (v < INT32_MIN || v > INT32_MAX) return VMSKD_ERR_VALUE;
  const int64_t W = plane->width, H = plane->height;
  const int64_t xs = x0 + (x1 - x0) / 6, xe = x1 - (x1 - x0) / 6;
  const int64_t yb = y0 + (y1 - y0) / 5;
  fillRect(plane, xs, y0, xe, yb);
  fillBowlDown(plane, xs, xe, (x0 + x1) / 2, (x1 - x0) / 2, yb, y1);
  *box = clampBox(xs, y0, xe, y1, W, H);
  return VMSKD_OK;
}

// Places the parabola in the lower middle of the rectangle. A 100 by 100 rectangle at the origin
// gives columns 16 to 85 and rows 40 to 85, which qfvideomskd_Parabola trims further to columns 27
// to 73.
int32_t qfvideomskd_Generate_Prior_Map5(VmskdPlane* plane, const QVL_RECT* rect, QVL_RECT* box) {
  if (!rect) return VMSKD_ERR_NULL;
  const int64_t l = rect->left, t = rect->top, w = rect->right - l, h = rect->bottom - t;
  return qfvideomskd_Parabola(plane, l + w / 6, static_cast<int64_t>(l + 0.85 * w), static_cast<int64_t>(t + 0.4 * h),
                              static_cast<int64_t>(t + 0.85 * h), box);
}

// Finds the extent of the 255 area from row and column counts and redraws it as a parabola shape.
// For 100 by 100 pixels, the crown is the first row with at least 21 pixels at 255, the chin the
// last row with at least 11, and the sides the outermost columns with at least 16.
int32_t qfvideomskd_Generate_Prior_Map4(const VmskdPlane* mask, VmskdPlane* out, QVL_RECT* box) {
  if (!usable(mask) || !usable(out) || !box) return VMSKD_ERR_NULL;
  if (!sameSize(mask, out)) return VMSKD_ERR_VALUE;
  const int64_t W = mask->width, H = mask->height;
  auto below = [&](int64_t x, int64_t y) { return mask->rows[y][x * mask->channels] < 255; };
  // Shares below 255 under 0.8 (crown), 0.85 (sides) and 0.9 (chin), in integers.
  int64_t crown = -1, chin = -1, left = -1, right = -1;
  for (int64_t y = 0; y < H; ++y) {
    int64_t n = 0;
    for (int64_t x = 0; x < W; ++x) n += below(x, y);
    if (crown < 0 && 5 * n < 4 * W) crown = y;
    if (10 * n < 9 * W) chin = y;
  }
  for (int64_t x = 0; x < W; ++x) {
    int64_t n = 0;
    for (int64_t y = 0; y < H; ++y) n += below(x, y);
    if (20 * n < 17 * H) {
      if (left < 0) left = x;
      right = x + 1;
    }
  }
  if (crown < 0 || left < 0 || chin < crown) return VMSKD_ERR_VALUE;
  // The span is moved as a whole until its middle lies within 15/32 to 17/32 of the width, keeping
  // its own width. At width 640 that is 300 to 340, so a middle of 250 shifts by 50.
  const int64_t mid = (left + right) / 2, lo = 15 * W / 32, hi = 17 * W / 32;
  const int64_t shift = mid < lo ? lo - mid : (mid > hi ? hi - mid : 0);
  return qfvideomskd_Parabola(out, left + shift, right + shift, crown, chin + 1, box);
}

// Adds to an existing region and clears nothing. The colour statistics are taken once, before
// either box grows, so pixels gained below the face do not affect the forehead test.
int32_t qfvideomskd_Extend_InitRegion(const VmskdPlane* img, VmskdPlane* region, const VmskdFace* face) {
  if (!usable(img) || !usable(region) || !face || img->channels < 3) return VMSKD_ERR_NULL;
  if (!sameSize(img, region)) return VMSKD_ERR_VALUE;
  VmskdGauss g{};
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, region, 255, &g);
  if (rc != VMSKD_OK) return rc;
  const int64_t W = img->width, H = img->height;
  const QVL_RECT& f = face->rect;
  const int64_t w = int64_t{f.right} - f.left, h = int64_t{f.bottom} - f.top;
  // Covers the middle half of the face width and reaches two thirds of the face height below it: a
  // face 80 wide and 90 tall gives 40 columns and up to 60 rows.
  const QVL_RECT under = clampBox(f.left + w / 4, f.bottom, f.right - w / 4, std::min(f.bottom + 2 * h / 3, H - 1), W, H);
  // Fallback for a face without a usable point set: the top quarter of the rectangle.
  QVL_RECT forehead = clampBox(f.left + w / 4, f.top, f.right - w / 4, f.top + h / 4, W, H);
  const QVL_POINT* p = face->points;
  if (p && (face->count == 16 || face->count == 95)) {
    // Brow ends and a point between them: the forehead lies above them, up to the face's top.
    static constexpr int kBrows16[] = {1, 2, 5, 6};
    static constexpr int kBrows95[] = {19, 21, 24, 29, 34};
    const int* idx = face->count == 16 ? kBrows16 : kBrows95;
    const int n = face->count == 16 ? 4 : 5;
    int64_t l = p[idx[0]].x, r = l, b = p[idx[0]].y;
    for (int k = 1; k < n; ++k) {
      l = std::min<int64_t>(l, p[idx[k]].x), r = std::max<int64_t>(r, p[idx[k]].x);
      // The smallest y is the highest brow point, so the box ends above all of them. If that lies
      // above the face's top, the box is inverted and growBox does nothing.
      b = std::min<int64_t>(b, p[idx[k]].y);
    }
    forehead = clampBox(l, f.top, r + 1, b, W, H);
  }
  const int64_t limUnder[3] = {6 * g.var0, 3 * g.var1, 3 * g.var2};
  const int64_t limForehead[3] = {6 * g.var0, 2 * g.var1, 2 * g.var2};
  growBox(img, region, under, g, limUnder);
  growBox(img, region, forehead, g, limForehead);
  return VMSKD_OK;
}

// points must reach at least index 14, the highest one kSet16 uses.
int32_t qfvideomskd_InitRegion_By16pts(const VmskdPlane* img, const QVL_RECT* rect, const QVL_POINT* points,
                                       VmskdPlane* region) {
  return initRegionByPoints(img, rect, points, region, kSet16);
}

// points must reach at least index 84, the highest one kSet95 uses.
int32_t qfvideomskd_InitRegion_By95pts(const VmskdPlane* img, const QVL_RECT* rect, const QVL_POINT* points,
                                       VmskdPlane* region) {
  return initRegionByPoints(img, rect, points, region, kSet95);
}

}  // extern "C"
