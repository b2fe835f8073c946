// The rest of the mask toolkit: resizing, ranges, arithmetic, morphology, fills, labelling,
// convex hull and line drawing. Nothing in the engine calls them; they are exported.
#include <algorithm>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

// Offers stand-alone operations on masks: resampling, pixel arithmetic, erosion and dilation,
// fills, region labelling and a hull outline. Fills and the region search look only inside rcValid
// clipped to the plane, whereas resizing and morphology visit the whole plane. Test and set
// callbacks may be null, which means equality and plain assignment. Labelling revolves around one
// table: DM31MaskColor fills it, _DM31UnionFindMerge links its entries, and DM31GetAllConnectRgn
// reads roots and pixel counts back from it.
inline uint8_t& px(DM31_MASK& m, int64_t x, int64_t y) { return m.pu8Data[y * m.i64Pitch + x]; }
inline uint8_t px(const DM31_MASK& m, int64_t x, int64_t y) { return m.pu8Data[y * m.i64Pitch + x]; }

bool usable(const DM31_MASK* m) { return m && m->pu8Data && m->i64Width > 0 && m->i64Height > 0; }
bool same_size(const DM31_MASK& a, const DM31_MASK& b) {
  return a.i64Width == b.i64Width && a.i64Height == b.i64Height;
}

// The rectangle clipped to the plane.
QVL_RECT clip(const DM31_MASK& m, QVL_RECT r) {
  // Trims a copy, so the mask keeps its own rcValid. The result may be empty or inverted, in which
  // case loops from left to right and top to bottom simply do not run.
  DM31RectTrim(&r, 0, 0, m.i64Width, m.i64Height);
  return r;
}
bool empty(const QVL_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool passes(uint8_t v, DM31_MASKTEST test, uint8_t testValue) { return test ? test(v, testValue) != 0 : v == testValue; }
void put(uint8_t* p, DM31_MASKSET set, uint8_t setValue) {
  // The callback gets the current value, setValue and the pixel's address, and its return value is
  // what is stored.
  const uint8_t v = set ? set(*p, setValue, p) : setValue;
  if (v != *p) *p = v;
}

// Square maximum or minimum over (2 (size / 2) + 1)^2 for pixels far enough from the border.
template <class Pick>
int32_t morph(MHandle h, const DM31_MASK* src, DM31_MASK* dst, int64_t size, Pick pick) {
  if (!usable(src) || !usable(dst) || !same_size(*src, *dst)) return DM31_ERR_ARG;
  // Halving makes sizes 2 and 3 both use radius 1, a 3 x 3 window; size 1, zero or a negative size
  // gives radius 0, a plain copy.
  const int64_t w = src->i64Width, hh = src->i64Height, r = std::max<int64_t>(size, 0) / 2;
  DM31_MASK tmp{};
  if (const int32_t rc = DM31MaskCreate(h, &tmp, w, hh); rc != 0) return rc;
  for (int64_t y = 0; y < hh; ++y)
    for (int64_t x = 0; x < w; ++x) {
      uint8_t v = px(*src, x, y);
      // Only pixels whose whole window lies in the plane are changed; with r = 2 and w = 10 that
      // is x from 2 to 7. The rest keep their source value.
      if (x >= r && x < w - r && y >= r && y < hh - r)
        for (int64_t j = -r; j <= r; ++j)
          for (int64_t i = -r; i <= r; ++i) v = pick(v, px(*src, x + i, y + j));
      // The result goes to a scratch mask because src and dst may be the same, and later windows
      // must still read unmodified source pixels.
      px(tmp, x, y) = v;
    }
  const QVL_RECT rect = src->rcValid;
  tmp.rcValid = rect;
  DM31MaskCpy(&tmp, dst);
  dst->rcValid = rect;
  DM31MaskRelease(h, &tmp);
  return 0;
}

}  // namespace

extern "C" {

int32_t DM31MaskZoomOut(const DM31_MASK* src, DM31_MASK* dst) {
  if (!usable(src) || !dst || !dst->pu8Data || dst->i64Width < 1 || dst->i64Height < 1) return DM31_ERR_ARG;
  // Steps are 16.16 fixed point, rounded down so that the source index stays below the source
  // size. From 10 to 4 columns the step is 2.5, and columns 0, 2, 5 and 7 are picked without
  // averaging.
  const int64_t stepX = (src->i64Width << 16) / dst->i64Width, stepY = (src->i64Height << 16) / dst->i64Height;
  for (int64_t y = 0; y < dst->i64Height; ++y)
    for (int64_t x = 0; x < dst->i64Width; ++x) px(*dst, x, y) = px(*src, (x * stepX) >> 16, (y * stepY) >> 16);
  return 0;
}

void DM31MaskRange(DM31_MASK* m) {
  if (!usable(m)) return;
  int64_t l = m->i64Width, t = m->i64Height, r = -1, b = -1;
  for (int64_t y = 0; y < m->i64Height; ++y)
    for (int64_t x = 0; x < m->i64Width; ++x)
      if (px(*m, x, y)) l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
  // r keeps its start value of -1 only if no pixel is nonzero.
  if (r < 0) {
    m->rcValid = QVL_RECT{0, 0, 0, 0};
    return;
  }
  ++r, ++b;
  if (r >= m->i64Width) r = m->i64Width - 1;
  if (b >= m->i64Height) b = m->i64Height - 1;
  m->rcValid = QVL_RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
}

uint64_t DM31MaskLineRange(const uint8_t* line, int64_t n, int64_t threshold) {
  if (!line || n <= 0) return 0;
  int64_t first = n, last = 0;
  for (int64_t i = 0; i < n; ++i)
    if (line[i] >= threshold) {
      if (first == n) first = i;
      last = i + 1;
    }
  // The end, exclusive, goes in the high half and the start in the low half: hits at 1 and 3 give
  // 0x00040001. With no hit the start is n and the end 0. Each half holds 16 bits, so only
  // positions up to 65535 can be represented.
  return (static_cast<uint64_t>(last & 0xFFFF) << 16) | static_cast<uint64_t>(first & 0xFFFF);
}

int32_t DM31MaskSub(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst) {
  if (!usable(a) || !usable(b) || !usable(dst) || !same_size(*a, *b) || !same_size(*a, *dst)) return DM31_ERR_ARG;
  const QVL_RECT r = clip(*a, a->rcValid);
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x) {
      const uint8_t va = px(*a, x, y), vb = px(*b, x, y);
      // The difference stops at 0: 200 - 50 gives 150, 50 - 200 gives 0. Pixels of dst outside the
      // rectangle of a are not written.
      px(*dst, x, y) = vb == 0 ? va : va > vb ? static_cast<uint8_t>(va - vb) : 0;
    }
  dst->rcValid = a->rcValid;
  return 0;
}

int32_t DM31MaskDilate(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size) {
  return morph(hMemMgr, src, dst, size, [](uint8_t a, uint8_t b) { return std::max(a, b); });
}

int32_t DM31MaskErode(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size) {
  return morph(hMemMgr, src, dst, size, [](uint8_t a, uint8_t b) { return std::min(a, b); });
}

// Erodes with a plus-shaped window. Unlike the square version, r is the arm length itself and not
// a full size, and pixels closer than r to the border become 0 instead of keeping their value.
int32_t DM31MaskErod_Cross(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t r) {
  if (!usable(src) || !usable(dst) || !same_size(*src, *dst) || r < 0) return DM31_ERR_ARG;
  const int64_t w = src->i64Width, h = src->i64Height;
  DM31_MASK tmp{};
  if (const int32_t rc = DM31MaskCreate(hMemMgr, &tmp, w, h); rc != 0) return rc;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      uint8_t v = 0;
      if (x >= r && x < w - r && y >= r && y < h - r) {
        v = px(*src, x, y);
        // The minimum cannot drop below 0, so the arms need not be followed further once v is 0.
        for (int64_t k = 1; k <= r && v != 0; ++k)
          v = std::min({v, px(*src, x - k, y), px(*src, x + k, y), px(*src, x, y - k), px(*src, x, y + k)});
      }
      px(tmp, x, y) = v;
    }
  const QVL_RECT rect = src->rcValid;
  DM31MaskCpy(&tmp, dst);
  // tmp still has the zero rectangle from its creation, and the copy hands that to dst, which may
  // also be src. Hence the rectangle was saved beforehand and is put back here.
  dst->rcValid = rect;
  DM31MaskRelease(hMemMgr, &tmp);
  return 0;
}

int32_t DM31MaskUnion(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst) {
  if (!usable(a) || !usable(b) || !usable(dst)) return DM31_ERR_ARG;
  if (!same_size(*a, *b) || !same_size(*a, *dst)) return DM31_ERR_SIZE;
  // The union takes plain minima and maxima, so an empty rectangle still counts: {0, 0, 0, 0}
  // joined with {10, 10, 20, 20} covers {0, 0, 20, 20}.
  const QVL_RECT r = clip(*a, DM31RectUnion(&a->rcValid, &b->rcValid));
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x) px(*dst, x, y) = std::max(px(*a, x, y), px(*b, x, y));
  dst->rcValid = r;
  return 0;
}

void DM31MaskIntersect(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst) {
  if (!usable(a) || !usable(b) || !usable(dst) || !same_size(*a, *b) || !same_size(*a, *dst)) return;
  // An empty input rectangle clears the whole of dst; otherwise dst is written only inside the
  // common rectangle.
  if (empty(a->rcValid) || empty(b->rcValid)) {
    DM31MaskSet(dst, 0);
    dst->rcValid = QVL_RECT{0, 0, 0, 0};
    return;
  }
  const QVL_RECT r = clip(*a, DM31RectIntersect(&a->rcValid, &b->rcValid));
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x) px(*dst, x, y) = std::min(px(*a, x, y), px(*b, x, y));
  dst->rcValid = r;
}

// Joins the sets of two labels and returns the lower root. A parent is never higher than its
// child, and a root is its own parent, so walking up the table must end.
uint32_t _DM31UnionFindMerge(uint32_t* table, uint32_t a, uint32_t b) {
  auto root = [&](uint32_t v) {
    while ((table[v] & DM31_LABEL_PARENT) < v) v = table[v] & DM31_LABEL_PARENT;
    return v;
  };
  const uint32_t ra = root(a), rb = root(b), r = std::min(ra, rb);
  for (uint32_t v : {a, b})
    while (v != r) {
      const uint32_t next = table[v] & DM31_LABEL_PARENT;
      // Only the parent bits change; the count and border flag stay with the old entry. Merging
      // roots 3 and 5 points 5 at 3, but the pixels counted under 5 are moved only in the last
      // pass of DM31MaskColor.
      table[v] = (table[v] & ~DM31_LABEL_PARENT) | r;
      if (next >= v) break;  // v was a root
      v = next;
    }
  return r;
}

DM31_MASKCOLOR DM31MaskColor(const uint8_t* plane, int64_t width, int64_t height, int64_t pitch, DM31_MASKTEST test,
                             uint8_t value, uint16_t* labels, uint32_t* table, int64_t tableSize) {
  DM31_MASKCOLOR out{0, 0, 0};
  if (!plane || !labels || !table || width < 1 || height < 1 || pitch < width || tableSize < 2) {
    out.i32Code = DM31_ERR_ARG;
    return out;
  }
  // This also bounds the sums made when labels are merged: 255 x 257 is 65535 pixels and passes,
  // 256 x 256 is refused.
  if (width * height > 0xFFFF) {  // counts are 16-bit in the table entries
    out.i32Code = DM31_ERR_SIZE;
    return out;
  }
  const uint32_t cap = static_cast<uint32_t>(std::min<int64_t>(tableSize, DM31_LABEL_MAX));
  uint32_t next = 1;
  table[0] = 0;
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint16_t& l = labels[y * width + x];
      l = 0;
      if (!passes(plane[y * pitch + x], test, value)) continue;
      // Left and upper neighbours are already labelled in this scan order, and they suffice for
      // 4-connectivity; pixels touching only at a corner are not joined. labels has no padding, so
      // its row step is width, not pitch.
      const uint32_t left = x > 0 ? labels[y * width + x - 1] : 0, up = y > 0 ? labels[(y - 1) * width + x] : 0;
      uint32_t lab;
      if (left && up) lab = _DM31UnionFindMerge(table, left, up);
      else if (left || up) lab = left ? left : up;
      else {
        // Only a pixel that needs a new label is left at 0. The scan goes on, and later pixels
        // beside a labelled one still join it.
        if (next >= cap) {  // table full: the rest stays unlabelled
          out.i32Code = DM31_ERR_SIZE;
          continue;
        }
        lab = next;
        table[next++] = lab;
      }
      l = static_cast<uint16_t>(lab);
      if (x == 0 || y == 0 || x == width - 1 || y == height - 1) table[lab] |= DM31_LABEL_BORDER;
      // The count sits in the high 16 bits, above the parent and the border flag.
      table[lab] += 1u << 16;
    }
  // Resolve every label to its root, which collects the counts and the border flag.
  for (uint32_t l = 1; l < next; ++l) {
    uint32_t r = l;
    while ((table[r] & DM31_LABEL_PARENT) < r) r = table[r] & DM31_LABEL_PARENT;
    if (r == l) {
      ++out.i64Regions;
      continue;
    }
    const uint32_t moved = table[l];
    // The count moves to the root and is cleared from the merged entry. If label 1 has 6 pixels
    // and label 2, merged into it, has 4, entry 1 ends with 10 and entry 2 with none.
    table[r] = ((table[r] & 0xFFFF0000u) + (moved & 0xFFFF0000u)) | (table[r] & 0xFFFF) | (moved & DM31_LABEL_BORDER);
    table[l] = (moved & DM31_LABEL_BORDER) | r;
  }
  for (int64_t i = 0; i < width * height; ++i)
    if (labels[i]) labels[i] = static_cast<uint16_t>(table[labels[i]] & DM31_LABEL_PARENT);
  // Counts the labels handed out, merged ones included. A U shape takes two labels but is one
  // region, so callers walking the table must pick out the roots.
  out.i64Labels = next - 1;
  return out;
}

int64_t DM31MaskFillBySeed(MHandle hMemMgr, DM31_MASK* m, int64_t x, int64_t y, DM31_MASKTEST test, uint8_t testValue,
                           DM31_MASKSET set, uint8_t setValue) {
  if (!usable(m)) return 0;
  const QVL_RECT r = clip(*m, m->rcValid);
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom || !passes(px(*m, x, y), test, testValue)) return 0;
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  // The test alone cannot tell visited pixels, since set may leave a value that still passes;
  // without seen, such pixels would be pushed again and again.
  auto* seen = static_cast<uint8_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(w * h)));
  auto* stack = static_cast<QVL_POINT*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(w * h) * sizeof(QVL_POINT)));
  if (!seen || !stack) {
    MMemFree(hMemMgr, seen);
    MMemFree(hMemMgr, stack);
    return 0;
  }
  std::memset(seen, 0, static_cast<size_t>(w * h));
  int64_t n = 0, count = 0;
  QVL_RECT box{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + 1), static_cast<int32_t>(y + 1)};
  stack[n++] = QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  seen[(y - r.top) * w + (x - r.left)] = 1;
  while (n > 0) {
    const QVL_POINT p = stack[--n];
    put(&px(*m, p.x, p.y), set, setValue);
    ++count;
    const QVL_RECT one{p.x, p.y, p.x + 1, p.y + 1};
    box = DM31RectUnion(&box, &one);
    const QVL_POINT nb[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const QVL_POINT& q : nb) {
      if (q.x < r.left || q.x >= r.right || q.y < r.top || q.y >= r.bottom) continue;
      uint8_t& s = seen[(q.y - r.top) * w + (q.x - r.left)];
      // A pixel is tested when met and written only when popped, so the test sees its value from
      // before the fill.
      if (s || !passes(px(*m, q.x, q.y), test, testValue)) continue;
      s = 1;  // marked on push: the stack never holds a pixel twice
      stack[n++] = q;
    }
  }
  // rcValid shrinks to the box of the filled pixels, so a second fill on this mask looks only
  // inside that box. A return of 0 leaves it as it was.
  m->rcValid = box;
  MMemFree(hMemMgr, seen);
  MMemFree(hMemMgr, stack);
  return count;
}

// Visits the whole clipped rectangle, connected or not. The count is of pixels that passed the
// test, even where set left the value unchanged.
int64_t DM31MaskFill(DM31_MASK* m, DM31_MASKTEST test, uint8_t testValue, DM31_MASKSET set, uint8_t setValue) {
  if (!usable(m)) return 0;
  const QVL_RECT r = clip(*m, m->rcValid);
  int64_t count = 0;
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x)
      if (passes(px(*m, x, y), test, testValue)) put(&px(*m, x, y), set, setValue), ++count;
  return count;
}

int64_t DM31MaskFillBySeed_ScanLine_Spec(DM31_MASK* m, int64_t x, int64_t y, uint8_t from, uint8_t to, QVL_POINT* stack,
                                         int64_t stackSize) {
  // Equal values are refused because filled pixels would still match from and be seeded again.
  if (!usable(m) || !stack || stackSize < 1 || from == to) return 0;
  const QVL_RECT r = clip(*m, m->rcValid);
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom || px(*m, x, y) != from) return 0;
  int64_t n = 0, count = 0;
  stack[n++] = QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
  while (n > 0) {
    const QVL_POINT p = stack[--n];
    // Another seed's run may have covered this pixel since it was pushed.
    if (px(*m, p.x, p.y) != from) continue;
    int64_t l = p.x, rr = p.x;
    while (l > r.left && px(*m, l - 1, p.y) == from) --l;
    while (rr + 1 < r.right && px(*m, rr + 1, p.y) == from) ++rr;
    for (int64_t i = l; i <= rr; ++i) px(*m, i, p.y) = to;
    count += rr - l + 1;
    // One seed per run of `from` in the rows above and below.
    for (int64_t ny : {int64_t{p.y} - 1, int64_t{p.y} + 1}) {
      if (ny < r.top || ny >= r.bottom) continue;
      // A seed goes where a run begins within the span, or at l itself. For a span of 2 to 8 and
      // matching pixels at 1 to 3 and 6 to 9, the seeds are 2 and 6; widening later picks up 1 and
      // 9.
      for (int64_t i = l; i <= rr; ++i)
        if (px(*m, i, ny) == from && (i == l || px(*m, i - 1, ny) != from)) {
          // Runs already filled stay filled, and the count covers just those.
          if (n == stackSize) return count;  // stack exhausted: the fill stops here
          stack[n++] = QVL_POINT{static_cast<int32_t>(i), static_cast<int32_t>(ny)};
        }
    }
  }
  return count;
}

int32_t DM31MaskFill_Spec(DM31_MASK* m, uint8_t from, uint8_t to) {
  if (!usable(m)) return DM31_ERR_ARG;
  const QVL_RECT r = clip(*m, m->rcValid);
  for (int64_t y = r.top; y < r.bottom; ++y)
    for (int64_t x = r.left; x < r.right; ++x)
      if (px(*m, x, y) == from) px(*m, x, y) = to;
  return 0;
}

// No plane size is passed, so nothing is clipped: both end points must lie inside the plane.
void _DM31MaskDrawLine(uint8_t* plane, int64_t pitch, int64_t x1, int64_t y1, int64_t x2, int64_t y2, DM31_MASKSET set,
                       uint8_t value) {
  if (!plane) return;
  const int64_t dx = x2 - x1, dy = y2 - y1, n = std::max(std::llabs(dx), std::llabs(dy));
  for (int64_t i = 0; i <= n; ++i) {
    // One pixel per step of the longer axis, both ends included; from (0, 0) to (4, 2) y runs 0,
    // 0, 1, 1, 2. When the ends coincide n is 0, and the division is skipped.
    const int64_t x = n ? x1 + dx * i / n : x1, y = n ? y1 + dy * i / n : y1;
    put(plane + y * pitch + x, set, value);
  }
}

int32_t DM31MaskConvex(DM31_MASK* m, uint8_t value, DM31_MASKSET set) {
  if (!usable(m)) return DM31_ERR_ARG;
  const QVL_RECT r = clip(*m, m->rcValid);
  // The outermost pixels of each row are enough for the hull.
  const int64_t rows = r.bottom - r.top;
  if (rows <= 0) return 0;
  // One block holds two arrays: up to 2 * rows candidate points, then the hull, whose two chains
  // need at most twice that number.
  auto* pts = static_cast<QVL_POINT*>(MMemAlloc(nullptr, static_cast<uint64_t>(6 * rows + 2) * sizeof(QVL_POINT)));
  if (!pts) return DM31_ERR_MEMORY;
  QVL_POINT* hull = pts + 2 * rows;
  size_t np = 0;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    int64_t l = -1, rr = -1;
    for (int64_t x = r.left; x < r.right; ++x)
      if (px(*m, x, y) == value) rr = x, l = l < 0 ? x : l;
    if (l < 0) continue;
    pts[np++] = QVL_POINT{static_cast<int32_t>(l), static_cast<int32_t>(y)};
    if (rr != l) pts[np++] = QVL_POINT{static_cast<int32_t>(rr), static_cast<int32_t>(y)};
  }
  if (np == 0) {
    MMemFree(nullptr, pts);
    return 0;
  }
  // The chain below relies on this order, by x and then by y.
  std::sort(pts, pts + np, [](const QVL_POINT& a, const QVL_POINT& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  auto cross = [](const QVL_POINT& o, const QVL_POINT& a, const QVL_POINT& b) {
    return int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x);
  };
  size_t k = 0;  // monotone chain: lower hull, then upper hull
  for (size_t i = 0; i < np; ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // t keeps the upper chain from popping points of the finished lower one. The walk ends at
  // pts[0], so the outline is already closed.
  for (size_t i = np - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // A single point is doubled so that the drawing loop has one segment, which sets one pixel.
  if (k == 1) hull[k++] = hull[0];
  // Only the outline is drawn. Neighbouring edges share a corner, so set runs there more than
  // once.
  for (size_t i = 0; i + 1 < k; ++i)
    _DM31MaskDrawLine(m->pu8Data, m->i64Pitch, hull[i].x, hull[i].y, hull[i + 1].x, hull[i + 1].y, set, value);
  MMemFree(nullptr, pts);
  return 0;
}

// count is the room in regions on entry and the number stored on return. Regions beyond that room
// are left out without an error code.
int32_t DM31GetAllConnectRgn(MHandle hMemMgr, const DM31_MASK* m, uint8_t value, DM31_MASKRGN* regions, int64_t* count) {
  if (!usable(m) || !regions || !count || *count < 0) return DM31_ERR_ARG;
  const QVL_RECT r = clip(*m, m->rcValid);
  const int64_t cap = *count;
  *count = 0;
  if (empty(r)) return 0;
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  auto* labels = static_cast<uint16_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(w * h) * sizeof(uint16_t)));
  auto* table = static_cast<uint32_t*>(MMemAlloc(hMemMgr, DM31_LABEL_MAX * sizeof(uint32_t)));
  if (!labels || !table) {
    MMemFree(hMemMgr, labels);
    MMemFree(hMemMgr, table);
    return DM31_ERR_MEMORY;
  }
  // The labeller sees only the clipped rectangle, so its coordinates start at 0 there and more
  // than 65535 pixels are refused. The null test selects pixels equal to value.
  const DM31_MASKCOLOR c = DM31MaskColor(m->pu8Data + r.top * m->i64Pitch + r.left, w, h, m->i64Pitch, nullptr, value,
                                         labels, table, DM31_LABEL_MAX);
  // Regions in the order their roots were first met.
  for (uint32_t l = 1; l <= c.i64Labels && *count < cap; ++l)
    if ((table[l] & DM31_LABEL_PARENT) == l) {
      DM31_MASKRGN& g = regions[(*count)++];
      // The box starts inside out so that the first pixel sets all four sides; right and bottom
      // are exclusive.
      g.i64Label = l, g.i64Pixels = table[l] >> 16, g.rcBox = QVL_RECT{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    }
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const uint16_t l = labels[y * w + x];
      if (!l) continue;
      // Pixels of regions that found no room match no entry and are passed over.
      for (int64_t i = 0; i < *count; ++i)
        if (regions[i].i64Label == l) {
          QVL_RECT& b = regions[i].rcBox;
          const int32_t ax = static_cast<int32_t>(x + r.left), ay = static_cast<int32_t>(y + r.top);
          b = QVL_RECT{std::min(b.left, ax), std::min(b.top, ay), std::max(b.right, ax + 1), std::max(b.bottom, ay + 1)};
          break;
        }
    }
  MMemFree(hMemMgr, labels);
  MMemFree(hMemMgr, table);
  // If the label table filled up, the regions found so far are still delivered along with the
  // error code.
  return c.i32Code;
}

}  // extern "C"
