// The rest of the VmskdMask toolkit: rectangle arithmetic, resize, bounds, square and cross
// morphology, union and intersection, shifts, labelling, seed and scan-line fills, convex hull
// and region lists. Nothing on the matting road calls these; they mirror the DM31 toolkit.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_mask_tools.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Stricter than a null check: a record without a buffer or with a zero side is refused, so the
// loops below can rely on at least one pixel.
bool usable(const VmskdMask* m) { return m && m->data && m->width > 0 && m->height > 0; }
bool sameSize(const VmskdMask* a, const VmskdMask* b) { return a->width == b->width && a->height == b->height; }
uint8_t& at(const VmskdMask* m, int64_t x, int64_t y) { return m->data[y * m->pitch + x]; }

// The mask's rectangle clipped to its plane.
QVL_RECT clippedRect(const VmskdMask* m) {
  // An empty rectangle, or one outside the plane, comes out with right <= left or bottom <= top,
  // and loops over it do not run. A mask fresh from MaskCreate is in that state.
  return QVL_RECT{std::max(0, m->left), std::max(0, m->top), std::min(m->width, m->right), std::min(m->height, m->bottom)};
}

// Without a callback the test is plain equality with value.
bool passes(VmskdMaskTest test, uint8_t pixel, uint8_t value) { return test ? test(pixel, value) != 0 : pixel == value; }
// The callback gets the current pixel, the value and the pixel's address, and its return value is
// what the callers store. Without a callback value itself is stored.
uint8_t answer(VmskdMaskSet set, uint8_t* pixel, uint8_t value) { return set ? set(*pixel, value, pixel) : value; }

// Square (cross = false) or cross-shaped minimum or maximum of src into dst, through a copy so
// that src and dst may be one record; pixels nearer than r to an edge keep src's values.
int32_t morph(MHandle h, const VmskdMask* src, VmskdMask* dst, int64_t r, bool maximum, bool cross) {
  MaskPtr tmp(h);
  int32_t rc = qfvideomskd_MaskCreate(h, tmp.get(), src->width, src->height);
  if (rc != VMSKD_OK) return rc;
  // Besides allowing src and dst to be the same, this copy supplies the edge pixels that the loops
  // below skip. With r = 0 each pixel is its own neighbourhood and the result equals src.
  qfvideomskd_MaskCpy(src, tmp.get());
  const int64_t W = src->width, H = src->height;
  const uint8_t stop = maximum ? 255 : 0;
  for (int64_t y = r; y < H - r; ++y)
    for (int64_t x = r; x < W - r; ++x) {
      uint8_t v = maximum ? 0 : 255;
      auto take = [&](uint8_t s) { v = maximum ? std::max(v, s) : std::min(v, s); };
      if (cross) {
        for (int64_t k = -r; k <= r && v != stop; ++k) take(at(src, x, y + k));
        for (int64_t k = -r; k <= r && v != stop; ++k) take(at(src, x + k, y));
      } else {
        for (int64_t yy = y - r; yy <= y + r && v != stop; ++yy)
          for (int64_t xx = x - r; xx <= x + r && v != stop; ++xx) take(at(src, xx, yy));
      }
      at(tmp.get(), x, y) = v;
    }
  // The full plane is copied, edges included, but dst's rectangle is not touched.
  qfvideomskd_JImgMemCpy(dst->data, dst->pitch, tmp->data, tmp->pitch, W, H);
  return VMSKD_OK;
}

// Twice the signed area of the triangle o, a, b. Its sign tells which way the path turns at a, and
// zero means the three points lie on one line. The hull code pops points on the basis of that
// sign.
int64_t cross(const QVL_POINT& o, const QVL_POINT& a, const QVL_POINT& b) {
  return int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x);
}

}  // namespace

namespace nce::vmskd {

// Joins the sets of a and b under the smaller root and returns it. An entry is never larger than
// its own index, and a root points to itself; both labelling loops need this for their numbering
// step. With table[3] = 2, table[2] = 2 and table[1] = 1, merging 3 and 1 leaves entries 3, 2 and
// 1 all holding 1.
uint32_t _UnionFindMerge(uint32_t* table, uint32_t a, uint32_t b) {
  auto root = [&](uint32_t v) {
    while (table[v] < v) v = table[v];
    return v;
  };
  const uint32_t r = std::min(root(a), root(b));
  // Walks both paths again and points each visited label straight at the root, which keeps later
  // lookups short. The old parent is read before it is overwritten, or the walk would lose its
  // way.
  for (uint32_t v : {a, b})
    while (true) {
      const uint32_t next = table[v];
      table[v] = r;
      if (next >= v || v == r) break;
      v = next;
    }
  return r;
}

// Steps one pixel at a time along the longer axis and interpolates the other, so the line has no
// gaps. Nothing is clipped: both ends must lie in the plane, and the points between then do too.
// Both end points are drawn.
void _MaskDrawLine(uint8_t* plane, int64_t pitch, int64_t x1, int64_t y1, int64_t x2, int64_t y2, VmskdMaskSet set,
                   uint8_t value) {
  const int64_t dx = x2 - x1, dy = y2 - y1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  auto put = [&](int64_t x, int64_t y) {
    uint8_t* p = plane + y * pitch + x;
    *p = answer(set, p, value);
  };
  // A single point is handled apart because the interpolation below would divide by zero.
  if (adx == 0 && ady == 0) {
    put(x1, y1);
  } else if (adx >= ady) {
    const int64_t step = dx > 0 ? 1 : -1;
    // Division truncates toward zero, so direction matters: from (0,0) to (3,2) the rows are 0, 0,
    // 1, 2, while the reverse line has row 1 at x = 1 and row 2 at x = 2.
    for (int64_t k = 0; k <= adx; ++k) put(x1 + step * k, y1 + dy * k / adx);
  } else {
    const int64_t step = dy > 0 ? 1 : -1;
    for (int64_t k = 0; k <= ady; ++k) put(x1 + dx * k / ady, y1 + step * k);
  }
}

}  // namespace nce::vmskd

extern "C" {

// Cuts the rectangle in place to the given bounds. If the two do not overlap, the result has right
// <= left or bottom <= top, which the callers must treat as empty.
void qfvideomskd_RectTrim(QVL_RECT* r, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (!r) return;
  r->left = static_cast<int32_t>(std::max<int64_t>(left, r->left));
  r->top = static_cast<int32_t>(std::max<int64_t>(top, r->top));
  r->right = static_cast<int32_t>(std::min<int64_t>(right, r->right));
  r->bottom = static_cast<int32_t>(std::min<int64_t>(bottom, r->bottom));
}

// The smallest rectangle holding both; neither pointer may be null. An empty rectangle still
// counts by its coordinates: {0,0,0,0} with {5,5,9,9} gives {0,0,9,9}.
QVL_RECT qfvideomskd_RectUnion(const QVL_RECT* a, const QVL_RECT* b) {
  return QVL_RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
}

// Disjoint inputs give a reversed rectangle rather than zeros: spans 0 to 4 and 6 to 9 yield left
// 6, right 4.
QVL_RECT qfvideomskd_RectIntersect(const QVL_RECT* a, const QVL_RECT* b) {
  return QVL_RECT{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom)};
}

int32_t qfvideomskd_MaskZoomOut(const VmskdMask* src, VmskdMask* dst) {
  if (!usable(src) || !dst || !dst->data || dst->width < 1 || dst->height < 1) return VMSKD_ERR_ARG;
  // Steps are 16.16 fixed point, rounded down, so the last source index stays below the source
  // size. Going from width 10 to 4 the step is 163840, or 2.5, and columns 0, 2, 5 and 7 are
  // picked. Pixels are sampled, not averaged, and enlarging works the same way.
  const int64_t sx = (int64_t{src->width} << 16) / dst->width, sy = (int64_t{src->height} << 16) / dst->height;
  for (int64_t y = 0; y < dst->height; ++y)
    for (int64_t x = 0; x < dst->width; ++x) at(dst, x, y) = at(src, (x * sx) >> 16, (y * sy) >> 16);
  return VMSKD_OK;
}

// Recomputes the rectangle from the nonzero pixels of the full plane and ignores the rectangle
// held before.
void qfvideomskd_MaskRange(VmskdMask* m) {
  if (!usable(m)) return;
  // The limits start beyond the opposite edges, so the first hit sets all four, and r still at -1
  // means there was none.
  int32_t l = m->width, t = m->height, r = -1, b = -1;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (at(m, x, y)) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  if (r < 0) {
    m->left = m->top = m->right = m->bottom = 0;
    return;
  }
  m->left = l, m->top = t, m->right = r + 1, m->bottom = b + 1;
  if (m->right >= m->width) m->right = m->width - 1;
  if (m->bottom >= m->height) m->bottom = m->height - 1;
}

// Bounds the pixels that differ from value, with right and bottom exclusive. Here the mask's left
// and top serve as an origin added to the result, not as a clip: with left = 100, columns 3 to 6
// come back as 103 to 107.
QVL_RECT qfvideomskd_MaskValidRect(const VmskdMask* m, uint8_t value) {
  if (!usable(m)) return QVL_RECT{0, 0, 0, 0};
  int32_t l = m->width, t = m->height, r = -1, b = -1;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (at(m, x, y) != value) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  // Moved in 64 bits and held to the 32-bit range: the origin may lie anywhere in it.
  const int64_t ox = m->left, oy = m->top;
  auto moved = [](int64_t v) { return static_cast<int32_t>(clampRange(v, INT32_MIN, INT32_MAX)); };
  if (r < 0) return QVL_RECT{moved(m->width + ox), moved(m->height + oy), moved(1 + ox), moved(m->height + oy)};
  return QVL_RECT{moved(l + ox), moved(t + oy), moved(r + 1 + ox), moved(b + 1 + oy)};
}

// Packs the first index at or above the threshold into the low 16 bits and the last index plus one
// into the next 16. For hits from 3 to 6 that is 3 and 7, or 0x70003. With no hit the low half is
// n and the high half 0, and a null line answers the same. Lengths must fit 16 bits to come back
// whole.
uint64_t qfvideomskd_MaskLineRange(const uint8_t* line, int64_t n, int64_t threshold) {
  if (!line || n <= 0) return static_cast<uint64_t>(std::max<int64_t>(n, 0)) & 0xFFFF;
  int64_t first = n, last = -1;
  for (int64_t k = 0; k < n; ++k)
    if (line[k] >= threshold) {
      if (first == n) first = k;
      last = k;
    }
  return (static_cast<uint64_t>(first) & 0xFFFF) | (static_cast<uint64_t>(last + 1) & 0xFFFF) << 16;
}

int32_t qfvideomskd_MaskDilate(MHandle h, const VmskdMask* src, VmskdMask* dst, int64_t size) {
  if (!usable(src) || !usable(dst) || !sameSize(src, dst) || size < 0) return VMSKD_ERR_ARG;
  // Halving turns a window size into a radius: sizes 2 and 3 both use 3 by 3, and sizes 0 and 1
  // just copy.
  return morph(h, src, dst, size / 2, true, false);
}

int32_t qfvideomskd_MaskErode(MHandle h, const VmskdMask* src, VmskdMask* dst, int64_t size) {
  if (!usable(src) || !usable(dst) || !sameSize(src, dst) || size < 0) return VMSKD_ERR_ARG;
  return morph(h, src, dst, size / 2, false, false);
}

int32_t qfvideomskd_MaskErod_Cross(MHandle h, const VmskdMask* src, VmskdMask* dst, int64_t r) {
  if (!usable(src) || !usable(dst) || !sameSize(src, dst) || r < 0) return VMSKD_ERR_ARG;
  int32_t rc = morph(h, src, dst, r, false, true);
  if (rc != VMSKD_OK) return rc;
  const int64_t W = dst->width, H = dst->height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      if (y < r || y >= H - r || x < r || x >= W - r) at(dst, x, y) = 0;
  return VMSKD_OK;
}

// Takes the larger pixel over the box around both rectangles, including parts of the box that lie
// in neither. Pixels of dst outside the box keep their old values.
int32_t qfvideomskd_MaskUnion(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst) {
  if (!usable(a) || !usable(b) || !usable(dst) || !sameSize(a, b) || !sameSize(a, dst)) return VMSKD_ERR_ARG;
  const QVL_RECT ra{a->left, a->top, a->right, a->bottom}, rb{b->left, b->top, b->right, b->bottom};
  const QVL_RECT u = qfvideomskd_RectUnion(&ra, &rb);
  for (int64_t y = std::max(0, u.top); y < std::min(a->height, u.bottom); ++y)
    for (int64_t x = std::max(0, u.left); x < std::min(a->width, u.right); ++x)
      at(dst, x, y) = std::max(at(a, x, y), at(b, x, y));
  dst->left = u.left, dst->top = u.top, dst->right = u.right, dst->bottom = u.bottom;
  return VMSKD_OK;
}

int32_t qfvideomskd_MaskIntersect(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst) {
  if (!usable(a) || !usable(b) || !usable(dst) || !sameSize(a, b) || !sameSize(a, dst)) return VMSKD_ERR_ARG;
  const QVL_RECT ra{a->left, a->top, a->right, a->bottom}, rb{b->left, b->top, b->right, b->bottom};
  // If either rectangle is empty there is no common area, so dst is cleared in full and given a
  // zero rectangle.
  if (ra.right <= ra.left || ra.bottom <= ra.top || rb.right <= rb.left || rb.bottom <= rb.top) {
    qfvideomskd_MaskSet(dst, 0);
    dst->left = dst->top = dst->right = dst->bottom = 0;
    return VMSKD_OK;
  }
  const QVL_RECT n = qfvideomskd_RectIntersect(&ra, &rb);
  for (int64_t y = std::max(0, n.top); y < std::min(a->height, n.bottom); ++y)
    for (int64_t x = std::max(0, n.left); x < std::min(a->width, n.right); ++x)
      at(dst, x, y) = std::min(at(a, x, y), at(b, x, y));
  dst->left = n.left, dst->top = n.top, dst->right = n.right, dst->bottom = n.bottom;
  return VMSKD_OK;
}

int32_t qfvideomskd_MaskOffset(MHandle h, VmskdMask* m, int64_t dx, int64_t dy) {
  if (!usable(m)) return VMSKD_ERR_ARG;
  MaskPtr tmp(h);
  int32_t rc = qfvideomskd_MaskCreate(h, tmp.get(), m->width, m->height);
  if (rc != VMSKD_OK) return rc;
  // Pixels that nothing moves into must read as 0, and the new buffer is not cleared by
  // MaskCreate.
  qfvideomskd_MaskSet(tmp.get(), 0);
  const int64_t W = m->width, H = m->height;
  // A shift by the full size already moves every pixel out; larger ones would overflow below.
  dx = std::clamp(dx, -W, W), dy = std::clamp(dy, -H, H);
  // The bounds keep both source and target inside the plane. At width 10, dx = 2 reads columns 0
  // to 7 and writes 2 to 9, and dx = -3 reads 3 to 9 and writes 0 to 6.
  for (int64_t y = std::max<int64_t>(0, -dy); y < std::min(H, H - dy); ++y)
    for (int64_t x = std::max<int64_t>(0, -dx); x < std::min(W, W - dx); ++x) at(tmp.get(), x + dx, y + dy) = at(m, x, y);
  qfvideomskd_JImgMemCpy(m->data, m->pitch, tmp->data, tmp->pitch, W, H);
  return VMSKD_OK;
}

// Labels 4-connected regions of passing pixels in two passes over caller-owned buffers. labels
// needs width * height entries, packed by width rather than pitch. On success table[1] to table[n]
// hold each region's pixel count, with a flag added for regions that touch the plane's edge.
VmskdColorRecord qfvideomskd_MaskColor(const uint8_t* plane, int64_t width, int64_t height, int64_t pitch,
                                       VmskdMaskTest test, uint8_t value, uint16_t* labels, uint32_t* table,
                                       int64_t tableSize) {
  VmskdColorRecord rec{0, 0};
  if (!plane || !labels || !table || width < 1 || height < 1 || pitch < width || tableSize < 2) {
    rec.labels = VMSKD_ERR_ARG;
    return rec;
  }
  // Entry 0 is reserved for background, so at most limit - 1 provisional labels fit.
  const int64_t limit = std::min<int64_t>(tableSize, VMSKD_COLOR_MAX_LABELS);
  auto lab = [&](int64_t x, int64_t y) -> uint16_t& { return labels[y * width + x]; };
  uint32_t next = 1;
  table[0] = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      if (!passes(test, plane[y * pitch + x], value)) {
        lab(x, y) = 0;
        continue;
      }
      ++rec.pixels;
      // Only the pixels above and to the left are looked at, both already labelled in this scan
      // order. Diagonal contact does not join regions.
      const uint32_t up = y > 0 ? lab(x, y - 1) : 0, left = x > 0 ? lab(x - 1, y) : 0;
      uint32_t l;
      if (up && left) l = _UnionFindMerge(table, up, left);
      else if (up || left) l = up ? up : left;
      else {
        if (next >= limit) {  // the equivalence table is full
          // Giving up here leaves labels partly written with provisional numbers, and pixels
          // counts just those met so far.
          rec.labels = -1;
          return rec;
        }
        l = next;
        table[next] = next;
        ++next;
      }
      lab(x, y) = static_cast<uint16_t>(l);
    }
  // Provisional labels in increasing order: a root takes the next final number, any other
  // label its parent's, which is already final.
  uint32_t n = 0;
  for (uint32_t a = 1; a < next; ++a) table[a] = table[a] == a ? ++n : table[table[a]];
  for (int64_t k = 0; k < width * height; ++k)
    if (labels[k]) labels[k] = static_cast<uint16_t>(table[labels[k]]);
  // The equivalences have been applied to the labels, so the same entries can now serve as
  // counters. Clearing them earlier would lose the mapping.
  for (uint32_t a = 1; a <= n; ++a) table[a] = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x)
      if (const uint16_t l = lab(x, y)) {
        ++table[l];
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1) table[l] |= VMSKD_COLOR_BORDER_COUNT;
      }
  // The flag needs its own pass, since a region may reach the edge only at its last pixel. Each
  // label is used as a table index before its flag is added.
  for (int64_t k = 0; k < width * height; ++k)
    if (labels[k] && (table[labels[k]] & VMSKD_COLOR_BORDER_COUNT)) labels[k] |= VMSKD_COLOR_BORDER_LABEL;
  rec.labels = static_cast<int32_t>(n);
  return rec;
}

// Fills the 4-connected region around the seed, inside the mask's rectangle, and returns the
// number of pixels visited. A seed outside the rectangle or failing the test gives 0 and leaves
// the mask and its rectangle unchanged.
int64_t qfvideomskd_MaskFillBySeed(MHandle h, VmskdMask* m, int64_t x, int64_t y, VmskdMaskTest test,
                                   uint8_t testValue, VmskdMaskSet set, uint8_t setValue) {
  if (!usable(m)) return VMSKD_ERR_ARG;
  const QVL_RECT r = clippedRect(m);
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom || !passes(test, at(m, x, y), testValue)) return 0;
  // The seed check above has proved the rectangle non-empty, so area is at least 1.
  const int64_t rw = r.right - r.left, area = rw * (r.bottom - r.top);
  auto seen = nce::mmem_array<uint8_t>(h, static_cast<size_t>(area));
  auto stack = nce::mmem_array<int64_t>(h, static_cast<size_t>(area));
  if (!seen || !stack) return VMSKD_ERR_MEMORY;
  std::memset(seen.get(), 0, static_cast<size_t>(area));
  // Pixels are marked when pushed, so each is pushed once and the stack cannot overflow; the
  // test is read before the pixel is set, so a set value that passes the test cannot loop.
  int64_t top = 0, count = 0;
  int32_t l = static_cast<int32_t>(x), t = static_cast<int32_t>(y), rr = l, b = t;
  auto push = [&](int64_t px, int64_t py) {
    const int64_t k = (py - r.top) * rw + (px - r.left);
    if (seen.get()[k] || !passes(test, at(m, px, py), testValue)) return;
    seen.get()[k] = 1;
    stack.get()[top++] = k;
  };
  push(x, y);
  while (top > 0) {
    const int64_t k = stack.get()[--top];
    // Undoes the index made in push: with rw = 5, k = 12 is column 2, row 2 of the rectangle.
    const int64_t px = r.left + k % rw, py = r.top + k / rw;
    uint8_t* p = &at(m, px, py);
    const uint8_t v = answer(set, p, setValue);
    if (v != *p) *p = v;
    ++count;
    l = std::min<int32_t>(l, static_cast<int32_t>(px)), rr = std::max<int32_t>(rr, static_cast<int32_t>(px));
    t = std::min<int32_t>(t, static_cast<int32_t>(py)), b = std::max<int32_t>(b, static_cast<int32_t>(py));
    if (px > r.left) push(px - 1, py);
    if (px + 1 < r.right) push(px + 1, py);
    if (py > r.top) push(px, py - 1);
    if (py + 1 < r.bottom) push(px, py + 1);
  }
  // The rectangle shrinks to the filled pixels, so a later fill on this mask is confined to that
  // box unless the rectangle is set again.
  m->left = l, m->top = t, m->right = rr + 1, m->bottom = b + 1;
  return count;
}

// Applies test and set to each pixel of the rectangle without regard to connection. The count
// includes pixels that pass but already hold the new value, and the rectangle stays as it was.
int64_t qfvideomskd_MaskFill(VmskdMask* m, VmskdMaskTest test, uint8_t testValue, VmskdMaskSet set, uint8_t setValue) {
  if (!usable(m)) return VMSKD_ERR_ARG;
  const QVL_RECT r = clippedRect(m);
  int64_t count = 0;
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x) {
      uint8_t* p = &at(m, x, y);
      if (!passes(test, *p, testValue)) continue;
      const uint8_t v = answer(set, p, setValue);
      if (v != *p) *p = v;
      ++count;
    }
  return count;
}

// Draws the outline of the convex hull around the pixels equal to value and returns its number of
// vertices, or 0 when there are none. The inside is not filled.
int32_t qfvideomskd_MaskConvex(MHandle h, VmskdMask* m, uint8_t value, uint8_t drawValue, VmskdMaskSet set) {
  if (!usable(m)) return VMSKD_ERR_ARG;
  const QVL_RECT r = clippedRect(m);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  // Hull vertices are among the leftmost and rightmost pixels of each row.
  const int64_t rows = r.bottom - r.top;
  auto pts = nce::mmem_array<QVL_POINT>(h, static_cast<size_t>(2 * rows));
  auto hull = nce::mmem_array<QVL_POINT>(h, static_cast<size_t>(4 * rows + 2));
  if (!pts || !hull) return VMSKD_ERR_MEMORY;
  int64_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    int32_t first = -1, last = -1;
    for (int32_t x = r.left; x < r.right; ++x)
      if (at(m, x, y) == value) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    pts.get()[n++] = QVL_POINT{first, y};
    // A row with a single matching pixel adds one point, not two, which keeps duplicates out of
    // the hull input.
    if (last != first) pts.get()[n++] = QVL_POINT{last, y};
  }
  if (n == 0) return 0;
  QVL_POINT* p = pts.get();
  // The chain building below needs the points ordered by x and then by y.
  std::sort(p, p + n, [](const QVL_POINT& a, const QVL_POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  QVL_POINT* H = hull.get();
  int64_t k = 0;
  // Builds one side of the hull from left to right. A point that makes no strict turn is popped,
  // so points along a straight edge are dropped.
  for (int64_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(H[k - 2], H[k - 1], p[i]) <= 0) --k;
    H[k++] = p[i];
  }
  // Returns from right to left for the other side. The rightmost point is already in place, hence
  // the start at n - 2, and lower stops the popping from eating into the finished side. The last
  // point added is the first one again, which closes the outline.
  for (int64_t i = n - 2, lower = k + 1; i >= 0; --i) {
    while (k >= lower && cross(H[k - 2], H[k - 1], p[i]) <= 0) --k;
    H[k++] = p[i];
  }
  // One point gives no closing step, so it is doubled to make a line of zero length that draws a
  // single pixel.
  if (n == 1) k = 2, H[1] = H[0];
  const int64_t vertices = k - 1;
  // Neighbouring lines share a vertex, so set is called more than once on those pixels.
  for (int64_t i = 0; i < vertices; ++i)
    _MaskDrawLine(m->data, m->pitch, H[i].x, H[i].y, H[i + 1].x, H[i + 1].y, set, drawValue);
  return static_cast<int32_t>(vertices);
}

// Repaints the 4-connected area of from around the seed, one horizontal run at a time, over the
// full plane and not just the rectangle. The caller provides the stack, which holds one entry per
// waiting run.
int64_t qfvideomskd_MaskFillBySeed_ScanLine_Spec(VmskdMask* m, int64_t x, int64_t y, uint8_t from, uint8_t to,
                                                 QVL_POINT* stack, int64_t stackSize) {
  if (!usable(m) || !stack || stackSize < 1) return VMSKD_ERR_ARG;
  // Equal values must be refused: painted pixels would still match from, and the fill would not
  // end.
  if (x < 0 || y < 0 || x >= m->width || y >= m->height || at(m, x, y) != from || from == to) return 0;
  int64_t top = 0, count = 0;
  stack[top++] = QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  const int64_t W = m->width, H = m->height;
  while (top > 0) {
    const QVL_POINT s = stack[--top];
    // Another run may have painted this one since it was pushed.
    if (at(m, s.x, s.y) != from) continue;
    int64_t xl = s.x, xr = s.x;
    while (xl > 0 && at(m, xl - 1, s.y) == from) --xl;
    while (xr + 1 < W && at(m, xr + 1, s.y) == from) ++xr;
    for (int64_t k = xl; k <= xr; ++k) at(m, k, s.y) = to;
    count += xr - xl + 1;
    for (int64_t ny : {int64_t{s.y} - 1, int64_t{s.y} + 1}) {
      if (ny < 0 || ny >= H) continue;
      for (int64_t k = xl; k <= xr; ++k) {
        // One seed per run is enough, because popping it widens the run both ways. If columns 2, 3
        // and 6 of the next row match, just 2 and 6 are pushed.
        if (at(m, k, ny) != from || (k > xl && at(m, k - 1, ny) == from)) continue;
        if (top < stackSize) stack[top++] = QVL_POINT{static_cast<int32_t>(k), static_cast<int32_t>(ny)};
      }
    }
  }
  return count;
}

int32_t qfvideomskd_MaskFill_Spec(VmskdMask* m, uint8_t from, uint8_t to) {
  if (!usable(m)) return VMSKD_OK;
  const QVL_RECT r = clippedRect(m);
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x)
      if (at(m, x, y) == from) at(m, x, y) = to;
  return VMSKD_OK;
}

// Lists the 4-connected regions of pixels equal to value, over the full plane. They are ordered by
// their first pixel in reading order. The caller owns the array, which comes from MMemAlloc on h;
// when nothing matches, the call succeeds with a null list and a count of 0.
int32_t qfvideomskd_GetAllConnectRgn(MHandle h, const VmskdMask* m, uint8_t value, VmskdRegion** regions,
                                     int64_t* count) {
  if (!usable(m) || !regions || !count) return VMSKD_ERR_ARG;
  *regions = nullptr;
  *count = 0;
  const int64_t W = m->width, H = m->height, N = W * H;
  // A 4-connected first pass makes at most one new label per two pixels.
  const int64_t L = N / 2 + 2;
  auto lab = nce::mmem_array<uint32_t>(h, static_cast<size_t>(N));
  // A checkerboard is the worst case. In a 3 by 3 plane it makes 5 labels, which with the unused
  // entry 0 need 6 entries, and 9 / 2 + 2 is 6.
  auto table = nce::mmem_array<uint32_t>(h, static_cast<size_t>(L));
  if (!lab || !table) return VMSKD_ERR_MEMORY;
  uint32_t* t = table.get();
  uint32_t* P = lab.get();
  uint32_t next = 1;
  t[0] = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      uint32_t& l = P[y * W + x];
      if (at(m, x, y) != value) {
        l = 0;
        continue;
      }
      const uint32_t up = y > 0 ? P[(y - 1) * W + x] : 0, left = x > 0 ? P[y * W + x - 1] : 0;
      if (up && left) l = _UnionFindMerge(t, up, left);
      else if (up || left) l = up ? up : left;
      else t[next] = next, l = next++;
    }
  uint32_t n = 0;
  // Turns provisional labels into numbers 1 to n without gaps. A parent is smaller than its child,
  // so going upward finds it already renumbered.
  for (uint32_t a = 1; a < next; ++a) t[a] = t[a] == a ? ++n : t[t[a]];
  if (n == 0) return VMSKD_OK;
  auto* out = static_cast<VmskdRegion*>(MMemAlloc(h, n * sizeof(VmskdRegion)));
  auto sums = nce::mmem_array<int64_t>(h, 2 * static_cast<size_t>(n));
  if (!out || !sums) {
    // The list is a plain pointer until it is handed over, so it has to be freed by hand, unlike
    // the other buffers.
    MMemFree(h, out);
    return VMSKD_ERR_MEMORY;
  }
  // Each box starts reversed, so the first pixel sets all its sides. Unlike mask rectangles, the
  // finished right and bottom are inclusive.
  for (uint32_t k = 0; k < n; ++k)
    out[k] = VmskdRegion{k + 1, static_cast<int32_t>(W), static_cast<int32_t>(H), -1, -1, 0, 0, 0};
  std::memset(sums.get(), 0, 2 * n * sizeof(int64_t));
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const uint32_t l = P[y * W + x];
      if (!l) continue;
      VmskdRegion& g = out[t[l] - 1];
      const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
      g.left = std::min(g.left, xi), g.top = std::min(g.top, yi), g.right = std::max(g.right, xi),
      g.bottom = std::max(g.bottom, yi);
      ++g.area;
      // Coordinate sums are kept in 64 bits apart from the record, whose centre fields are 32-bit
      // and receive the truncated mean. Each region has at least one pixel, so that division is
      // defined.
      sums.get()[2 * (t[l] - 1)] += x, sums.get()[2 * (t[l] - 1) + 1] += y;
    }
  for (uint32_t k = 0; k < n; ++k)
    out[k].cx = static_cast<int32_t>(sums.get()[2 * k] / out[k].area),
    out[k].cy = static_cast<int32_t>(sums.get()[2 * k + 1] / out[k].area);
  *regions = out;
  *count = n;
  return VMSKD_OK;
}

}  // extern "C"
