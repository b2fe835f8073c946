// 8-connected labelling with union-find, hole filling, run erasing and the matte clean-up
// that keeps the face's main region and the pieces that belong to it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace nce::vmskd {

namespace {

// Labels connected pixels of a plane in two passes, then uses the regions to fill holes, keep one
// region or clean a matte. labelPlane does the labelling: a raster scan hands out provisional
// labels joined through a union-find table, then a second scan writes final numbers and gathers
// areas and centres. The exported functions build on it, with regions[k] describing the pixels
// numbered k + 1. Region_Filter is the longest path: it erases short runs, labels what is left,
// picks the main region by its overlap with the face and drops unrelated pieces. Functions taking
// a VmskdPlane* to clean change it in place.
struct LabelEntry {
  // A label's parent is never larger than the label itself, and a root is its own parent. The
  // chain walks below stop on that rule.
  uint32_t parent;
  // Inclusive bounds, so a single pixel has left == right. During the scan they cover just the
  // pixels added while this label was the root.
  int32_t left, top, right, bottom;
};

// Each step moves to a smaller label, so the walk must end. It needs an entry that has been set
// up; label 0 is never handed out.
uint32_t findRoot(LabelEntry* t, uint32_t a) {
  while (t[a].parent < a) a = t[a].parent;
  return a;
}

// Points a's chain at r (path compression). The boxes are merged into their roots when the
// labels are resolved, so the final boxes are those of the whole chains.
void _LabelSetRoot(LabelEntry* t, uint32_t a, uint32_t r) {
  // The old parent is read before it is overwritten, otherwise the rest of the chain would be
  // lost.
  while (t[a].parent < a) {
    const uint32_t next = t[a].parent;
    t[a].parent = r;
    a = next;
  }
  // The loop stops at the old root, which still has to be linked. r must not exceed it, or the
  // parent order would break.
  t[a].parent = r;
}

// The smaller root wins, which keeps parents at or below their children. Merging roots 3 and 5
// gives r = 3 and sets t[5].parent to 3; both chains then point straight at 3.
uint32_t _LabelMerge(LabelEntry* t, uint32_t a, uint32_t b) {
  const uint32_t r = std::min(findRoot(t, a), findRoot(t, b));
  _LabelSetRoot(t, b, r);
  _LabelSetRoot(t, a, r);
  return r;
}

void grow(LabelEntry& e, int32_t x, int32_t y) {
  e.left = std::min(e.left, x);
  e.top = std::min(e.top, y);
  e.right = std::max(e.right, x);
  e.bottom = std::max(e.bottom, y);
}

// Reads the row as 32-bit values, so it fits 32-bit planes only, and it makes no bounds check.
int32_t& px(VmskdPlane* p, int64_t x, int64_t y) { return reinterpret_cast<int32_t*>(p->rows[y])[x]; }

// size - 1 - v, in 128 bits and held to the 32-bit range: a host's W and H are 64-bit.
int32_t flip(int64_t size, int32_t v) {
  // With size 640, v = 100 becomes 539. The wide type keeps the subtraction from overflowing
  // before the result is clamped.
  const __int128 f = static_cast<__int128>(size) - 1 - v;
  return static_cast<int32_t>(f < INT32_MIN ? INT32_MIN : f > INT32_MAX ? INT32_MAX : f);
}

// Maps a rectangle and a point into the frame where the face is upright.
void _RotateRectToUpright(int64_t roll, int64_t W, int64_t H, QVL_RECT* r, QVL_POINT* p) {
  // A quarter turn: with H = 480 the point (100, 50) becomes (429, 100). Flipping reverses order,
  // so the old bottom supplies the new left and left <= right still holds. The new value is built
  // in full from the old one before it is stored. Rolls outside the three ranges leave both
  // arguments as they are.
  if (roll >= 46 && roll <= 135) {
    if (r) *r = QVL_RECT{flip(H, r->bottom), r->left, flip(H, r->top), r->right};
    if (p) *p = QVL_POINT{flip(H, p->y), p->x};
  } else if (roll >= 136 && roll <= 225) {
    // A half turn flips both axes: in a 640 x 480 frame (100, 50) becomes (539, 429).
    if (r) *r = QVL_RECT{flip(W, r->right), flip(H, r->bottom), flip(W, r->left), flip(H, r->top)};
    if (p) *p = QVL_POINT{flip(W, p->x), flip(H, p->y)};
  } else if (roll >= 226 && roll <= 315) {
    // The opposite quarter turn flips x only: with W = 640 the point (100, 50) becomes (50, 539).
    if (r) *r = QVL_RECT{r->top, flip(W, r->right), r->bottom, flip(W, r->left)};
    if (p) *p = QVL_POINT{p->y, flip(W, p->x)};
  }
}

// 8-connected labelling of the pixels of `in` (type T) that differ from g; `smallPlane` is the
// pixel count below which the table holds 1024 entries. With `colours`, each region's sum of
// pixel values over the interior is handed out too (MMemAlloc; the caller frees it).
template <class T>
int32_t labelPlane(MHandle h, const VmskdPlane* in, T g, VmskdPlane* P, VmskdRegion** out, int64_t smallPlane,
                   int64_t** colours) {
  if (!in || !P || !out) return VMSKD_ERR_NULL;
  *out = nullptr;
  // Both outputs are cleared before any later check, so an early return leaves the caller with
  // null pointers instead of stale ones.
  if (colours) *colours = nullptr;
  const int64_t W = in->width, H = in->height;
  if (P->width != W || P->height != H) return VMSKD_ERR_VALUE;
  // Rows are read as T and labels written as 32-bit values: narrower planes would overrun.
  if (in->depth != static_cast<int64_t>(8 * sizeof(T)) || P->depth != 32) return VMSKD_ERR_VALUE;
  auto pin = [&](int64_t x, int64_t y) { return reinterpret_cast<const T*>(in->rows[y])[x]; };
  // Larger planes get one entry per 32 pixels: 640 x 480 gives 9600. Entry 0 stays unused, so L
  // entries hold L - 1 provisional labels.
  const int64_t L = W * H < smallPlane ? 1024 : (W * H) >> 5;
  auto table = nce::mmem_array<LabelEntry>(h, static_cast<size_t>(L));
  if (!table) return VMSKD_ERR_MEMORY;
  LabelEntry* t = table.get();
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) px(P, x, y) = g;
  // Row 0 and column 0 belong to no region.
  auto on = [&](int64_t x, int64_t y) { return x > 0 && y > 0 && x < W && pin(x, y) != g; };
  // Numbering starts at 1, which leaves finalOf - 1 free to serve as the index into regions.
  uint32_t next = 1;
  for (int64_t y = 1; y < H; ++y)
    for (int64_t x = 1; x < W; ++x) {
      // Only the four neighbours already visited matter here: left, upper left, above and upper
      // right. The cases below pick the fewest that can join separate labels.
      if (!on(x, y)) continue;
      const int32_t xi = static_cast<int32_t>(x), yi = static_cast<int32_t>(y);
      uint32_t lab;
      // The pixel above touches both upper corners, so their labels were joined when the previous
      // row was scanned and need no look here.
      if (on(x, y - 1)) {
        lab = findRoot(t, static_cast<uint32_t>(px(P, x, y - 1)));
        if (on(x - 1, y)) lab = _LabelMerge(t, lab, static_cast<uint32_t>(px(P, x - 1, y)));
      } else if (on(x + 1, y - 1)) {
        // With a gap above, the upper right pixel may belong to another label than the left side,
        // so this is where a U shape gets joined. The upper left and left pixels touch each other,
        // so merging one of them is enough.
        lab = static_cast<uint32_t>(px(P, x + 1, y - 1));
        if (on(x - 1, y - 1)) lab = _LabelMerge(t, lab, static_cast<uint32_t>(px(P, x - 1, y - 1)));
        else if (on(x - 1, y)) lab = _LabelMerge(t, lab, static_cast<uint32_t>(px(P, x - 1, y)));
        else lab = findRoot(t, lab);
      } else if (on(x - 1, y - 1)) {
        lab = findRoot(t, static_cast<uint32_t>(px(P, x - 1, y - 1)));
        if (on(x - 1, y)) lab = _LabelMerge(t, lab, static_cast<uint32_t>(px(P, x - 1, y)));
      } else if (on(x - 1, y)) {
        lab = findRoot(t, static_cast<uint32_t>(px(P, x - 1, y)));
      } else {
        if (next >= static_cast<uint64_t>(L) - 0) return 0;  // too many labels: no regions
        lab = next++;
        t[lab] = LabelEntry{lab, xi, yi, xi, yi};
      }
      // lab is a root in every branch, so the box always grows in the root's entry.
      grow(t[lab], xi, yi);
      px(P, x, y) = static_cast<int32_t>(lab);
    }
  // Resolve: roots in increasing order get final numbers; every box is merged into its root.
  auto finalOf = nce::mmem_array<uint32_t>(h, next);
  if (!finalOf) return VMSKD_ERR_MEMORY;
  uint32_t n = 0;
  for (uint32_t a = 1; a < next; ++a) {
    // A root is smaller than its children, so in increasing order its final number is set before a
    // child reads it. If 1 and 4 are roots and 2 and 3 hang below 1, the final numbers are 1, 1,
    // 1, 2.
    const uint32_t r = findRoot(t, a);
    if (r == a) {
      finalOf.get()[a] = ++n;
    } else {
      finalOf.get()[a] = finalOf.get()[r];
      LabelEntry& e = t[r];
      e.left = std::min(e.left, t[a].left);
      e.top = std::min(e.top, t[a].top);
      e.right = std::max(e.right, t[a].right);
      e.bottom = std::max(e.bottom, t[a].bottom);
    }
  }
  if (n == 0) return 0;
  auto* regions = static_cast<VmskdRegion*>(MMemAlloc(h, n * sizeof(VmskdRegion)));
  if (!regions) return VMSKD_ERR_MEMORY;
  for (uint32_t a = 1; a < next; ++a)
    if (findRoot(t, a) == a) {
      const LabelEntry& e = t[a];
      // Area and centre start at zero and are filled by the second scan. The box is already
      // complete, as the loop above merged the children into the root.
      regions[finalOf.get()[a] - 1] = VmskdRegion{finalOf.get()[a], e.left, e.top, e.right, e.bottom, 0, 0, 0};
    }
  // Every labelled pixel gets its final number; the statistics cover the interior only.
  // Positions, then each region's colour sum as two 64-bit halves: the sum of 64-bit pixel
  // values passes 64 bits from two pixels on (pool blocks are not aligned for 128-bit words).
  auto sums = nce::mmem_array<int64_t>(h, 4 * static_cast<size_t>(n));
  if (!sums) {
    MMemFree(h, regions);
    return VMSKD_ERR_MEMORY;
  }
  std::memset(sums.get(), 0, 4 * static_cast<size_t>(n) * sizeof(int64_t));
  auto colourSum = [&](uint32_t k) {
    const int64_t* c = sums.get() + 2 * n + 2 * k;
    // The low half is taken as unsigned and the high half carries the sign. A sum of -1 is stored
    // as all ones in both halves and comes back as -2^64 + (2^64 - 1). Multiplying avoids shifting
    // a negative value.
    return static_cast<__int128>(c[1]) * (static_cast<__int128>(1) << 64) + static_cast<uint64_t>(c[0]);
  };
  auto addColour = [&](uint32_t k, int64_t v) {
    const __int128 s = colourSum(k) + v;
    int64_t* c = sums.get() + 2 * n + 2 * k;
    c[0] = static_cast<int64_t>(static_cast<uint64_t>(s));
    c[1] = static_cast<int64_t>(s >> 64);
  };
  for (int64_t y = 1; y < H; ++y)
    for (int64_t x = 1; x < W; ++x) {
      if (!on(x, y)) continue;
      // P still holds the provisional label here and is overwritten with the final one, so each
      // pixel must be translated exactly once.
      const uint32_t f = finalOf.get()[px(P, x, y)];
      px(P, x, y) = static_cast<int32_t>(f);
      // The last column and row get a label and count in the box, but not in the area. A region
      // lying wholly there ends with area 0.
      if (x <= W - 2 && y <= H - 2) {
        regions[f - 1].area++;
        sums.get()[2 * (f - 1)] += x;
        sums.get()[2 * (f - 1) + 1] += y;
        addColour(f - 1, static_cast<int64_t>(pin(x, y)));
      }
    }
  for (uint32_t k = 0; k < n; ++k)
    if (regions[k].area > 0) {
      regions[k].cx = static_cast<int32_t>(sums.get()[2 * k] / regions[k].area);
      regions[k].cy = static_cast<int32_t>(sums.get()[2 * k + 1] / regions[k].area);
    }
  if (colours) {
    *colours = static_cast<int64_t*>(MMemAlloc(h, n * sizeof(int64_t)));
    // regions has not been handed out yet, so it must be freed here.
    if (!*colours) {
      MMemFree(h, regions);
      return VMSKD_ERR_MEMORY;
    }
    // A sum beyond the 64-bit range is handed out held at its end.
    for (uint32_t k = 0; k < n; ++k) {
      const __int128 v = colourSum(k);
      (*colours)[k] = v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v);
    }
  }
  *out = regions;
  // The count may be 0, in which case no array is handed out. Callers treat a negative result as
  // an error.
  return static_cast<int32_t>(n);
}

}  // namespace

}  // namespace nce::vmskd

extern "C" {

int32_t qfvideomskd_Connectivity_labeling2(MHandle h, const VmskdPlane* in, int32_t g, VmskdPlane* P,
                                           VmskdRegion** out) {
  // 32800 >> 5 is 1025, so the table never drops below 1024 entries as planes grow.
  return labelPlane<int32_t>(h, in, g, P, out, 32800, nullptr);
}

int32_t qfvideomskd_Region_Filling(MHandle h, VmskdPlane* plane, int64_t mode) {
  if (!plane || !plane->data) return VMSKD_ERR_NULL;
  const int64_t W = plane->width, H = plane->height;
  PlanePtr labels(h, W, H, 32, 1);
  if (!labels) return VMSKD_ERR_MEMORY;
  VmskdRegion* regions = nullptr;
  // Labels the pixels that differ from 255 - mode: with mode 0 those are the pixels other than
  // 255, the holes. Connection is 8-way, so a hole that meets the outside at a diagonal gap is
  // part of the outside.
  const int32_t n = qfvideomskd_Connectivity_labeling2(h, plane, static_cast<int32_t>(255 - mode), labels.get(), &regions);
  if (n < 0) return n;
  for (int32_t k = 0; k < n; ++k) {
    const VmskdRegion& r = regions[k];
    // Labels start at column and row 1, so background reaching the edge has left or top 1 and is
    // skipped. In a plane 100 wide, a filled region lies within columns 2 to 97.
    if (r.left < 2 || r.top < 2 || r.right >= W - 2 || r.bottom >= H - 2) continue;
    // Boxes of different regions can overlap, so each pixel's label is checked before it is
    // filled.
    for (int32_t y = r.top; y <= r.bottom; ++y)
      for (int32_t x = r.left; x <= r.right; ++x)
        if (px(labels.get(), x, y) == static_cast<int32_t>(r.label)) px(plane, x, y) = 255;
  }
  MMemFree(h, regions);
  return VMSKD_OK;
}

// Rows are cleaned first, and the column pass then works on what is left. Single pixels go
// everywhere; runs shorter than L go only outside the zone. With L = 5, a run of 4 outside is
// erased and a run of 5 stays.
int32_t qfvideomskd_Line_Erase(VmskdPlane* m, const QVL_RECT* zone, int64_t L) {
  if (!m || !zone || !m->data) return VMSKD_ERR_VALUE;
  const int64_t W = m->width, H = m->height;
  for (int64_t y = 0; y < H; ++y) {
    uint8_t* row = m->rows[y];
    for (int64_t x = 0; x < W;) {
      if (row[x] != 255) {
        ++x;
        continue;
      }
      const int64_t s = x;
      while (x < W && row[x] == 255) ++x;
      // e is one past the run's last pixel.
      const int64_t e = x;
      if (e >= W) break;  // a run reaching the row's end is kept
      const int64_t len = e - s;
      // A run has to lie wholly beside the zone, or above it, to count as outside. Runs below the
      // zone that overlap its columns are kept unless they are one pixel long.
      if (len == 1 || (len < L && (s > zone->right || y < zone->top || e < zone->left)))
        std::memset(row + s, 0, static_cast<size_t>(len));
    }
  }
  for (int64_t x = 0; x < W; ++x)
    for (int64_t y = 0; y < H;) {
      if (m->rows[y][x] != 255) {
        ++y;
        continue;
      }
      const int64_t s = y;
      while (y < H && m->rows[y][x] == 255) ++y;
      if (y >= H) break;
      const int64_t len = y - s;
      // The column pass looks at left and right only, so a short vertical run above the zone but
      // within its columns stays.
      if (len == 1 || (len < L && (x > zone->right || x < zone->left)))
        for (int64_t k = s; k < y; ++k) m->rows[k][x] = 0;
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_LineFilterByFeaturePts(const VmskdPlane* mask, const QVL_RECT* f, int64_t type,
                                           const QVL_POINT* p, VmskdPlane* out) {
  if (!mask || !f || !out || !mask->data || !out->data) return VMSKD_ERR_VALUE;
  if (mask->width != out->width || mask->height != out->height) return VMSKD_ERR_VALUE;
  // mask and out may be the same plane, and then the copy is skipped. The copy comes before the
  // point checks, so out holds the mask even when they fail.
  if (mask->data != out->data)
    for (int64_t y = 0; y < mask->height; ++y) std::memcpy(out->rows[y], mask->rows[y], static_cast<size_t>(mask->width));
  QVL_RECT zone;
  int64_t L;
  // The zone's top is worked out in 64 bits: far points or rectangles would overflow 32.
  auto top = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  if (type == 1) {
    if (!p) return VMSKD_ERR_VALUE;
    // The top mirrors p[14].y about p[2].y: with 160 and 100 it is 40. The points must reach index
    // 14.
    zone = QVL_RECT{p[12].x, top(2 * int64_t{p[2].y} - p[14].y), p[13].x, p[14].y};
    L = 5;
  } else if (type == 2) {
    if (!p) return VMSKD_ERR_VALUE;
    // The same mirroring with p[9] about p[21], so the points must reach index 21.
    zone = QVL_RECT{p[1].x, top(2 * int64_t{p[21].y} - p[9].y), p[17].x, p[9].y};
    L = 5;
  } else if (type == 0) {
    // Raises the top by a fifth of the height: a rectangle from 100 to 200 gives 80.
    zone = QVL_RECT{f->left, top(f->top - (int64_t{f->bottom} - f->top) / 5), f->right, f->bottom};
    L = 4;
  } else {
    // Other types erase nothing, and out is a plain copy.
    return VMSKD_OK;
  }
  return qfvideomskd_Line_Erase(out, &zone, L);
}

int32_t qfvideomskd_Region_Filter(MHandle h, VmskdPlane* M, int64_t mode, int64_t type, const VmskdFace* face) {
  if (!M || !face || !M->data) return VMSKD_ERR_NULL;
  const int64_t W = M->width, H = M->height;
  PlanePtr work(h, W, H, 32, 1), labels(h, W, H, 32, 1);
  if (!work || !labels) return VMSKD_ERR_MEMORY;
  // The points are read by index up to the type's count: a shorter array counts as missing.
  const bool fullSet = (type == 1 && face->count == 16) || (type == 2 && face->count == 95);
  const QVL_POINT* pts = fullSet ? face->points : nullptr;
  int32_t rc = qfvideomskd_LineFilterByFeaturePts(M, &face->rect, type, pts, M);
  // Types 1 and 2 without a full point set come back with VMSKD_ERR_VALUE after leaving M as it
  // was, so the region steps still run.
  if (rc != VMSKD_OK && rc != VMSKD_ERR_VALUE) return rc;
  qfvideomskd_U1to_I32(M, work.get());
  VmskdRegion* regions = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(h, work.get(), 0, labels.get(), &regions);
  if (n < 0) return n;
  nce::MMemPtr<VmskdRegion> regionOwner(regions, nce::MMemDeleter{h});
  // With no region at all nothing is erased through labels.
  if (n > 0) {
    auto keep = nce::mmem_array<uint8_t>(h, static_cast<size_t>(n));
    if (!keep) return VMSKD_ERR_MEMORY;
    std::memset(keep.get(), 0, static_cast<size_t>(n));
    const QVL_RECT& F = face->rect;
    // The three largest regions whose boxes overlap the face, in falling order of area. Areas
    // start at -1 so that even a region of area 0 can take a slot. An unfilled slot still names
    // region 0.
    int32_t cand[3] = {0, 0, 0};
    int32_t candArea[3] = {-1, -1, -1};
    for (int32_t k = 0; k < n; ++k) {
      const VmskdRegion& r = regions[k];
      if (!(r.left < F.right && r.right > F.left && r.top < F.bottom && r.bottom > F.top)) continue;
      for (int s = 0; s < 3; ++s)
        if (r.area > candArea[s]) {
          // Later slots move down to make room. Areas 50, 80, 60 arriving in turn end as 80, 60,
          // 50.
          for (int u = 2; u > s; --u) cand[u] = cand[u - 1], candArea[u] = candArea[u - 1];
          cand[s] = k, candArea[s] = r.area;
          break;
        }
    }
    int32_t main = 0;
    int64_t best = 0;
    for (int s = 0; s < 3; ++s) {
      const VmskdRegion& r = regions[cand[s]];
      // Host rectangles may sit at the 32-bit limits: their edges are taken in 64 bits.
      const int64_t x0 = std::max<int64_t>(r.left, F.left), x1 = std::min<int64_t>(r.right, int64_t{F.right} - 1);
      const int64_t y0 = std::max<int64_t>(r.top, F.top), y1 = std::min<int64_t>(r.bottom, int64_t{F.bottom} - 1);
      int64_t cnt = 0;
      for (int64_t y = std::max<int64_t>(0, y0); y <= y1 && y < H; ++y)
        for (int64_t x = std::max<int64_t>(0, x0); x <= x1 && x < W; ++x) cnt += px(labels.get(), x, y) == static_cast<int32_t>(r.label);
      // The winner has the most pixels inside the face, not the largest area. A tie keeps the
      // earlier, larger candidate, and if no candidate has a pixel there, region 0 is the main
      // one.
      if (cnt > best) best = cnt, main = cand[s];
    }
    keep.get()[main] = 1;
    // These are turned upright next, so that below and above in the tests mean relative to the
    // face and not to the image.
    QVL_RECT fU = F, mainU{regions[main].left, regions[main].top, regions[main].right, regions[main].bottom};
    QVL_POINT mainC{regions[main].cx, regions[main].cy};
    _RotateRectToUpright(face->roll, W, H, &fU, nullptr);
    _RotateRectToUpright(face->roll, W, H, &mainU, &mainC);
    const int64_t Fw = int64_t{fU.right} - fU.left, Fh = int64_t{fU.bottom} - fU.top;
    if (mode == 1 || mode == 2)
      for (int32_t k = 0; k < n; ++k) {
        if (k == main || regions[k].area < 20) continue;
        QVL_RECT b{regions[k].left, regions[k].top, regions[k].right, regions[k].bottom};
        QVL_POINT c{regions[k].cx, regions[k].cy};
        _RotateRectToUpright(face->roll, W, H, &b, &c);
        const int64_t dcx = int64_t{c.x} - mainC.x, adcx = dcx < 0 ? -dcx : dcx;
        // Keeps pieces just below the main region. For an upright face of 120 x 150 the centre
        // must be less than 40 to the side and the gap less than 15.
        if (mode == 1 && c.y >= mainU.bottom && adcx < Fw / 3 && int64_t{b.top} - mainU.bottom < Fh / 10) keep.get()[k] = 1;
        // Keeps pieces centred within the face's columns whose bottom is at most 11 pixels above
        // the main region's top, or anywhere lower.
        if (mode == 2 && c.x > fU.left && c.x < fU.right && adcx < Fw / 2 && int64_t{b.bottom} - mainU.top > -12)
          keep.get()[k] = 1;
      }
    if ((type == 1 || type == 2) && pts && face->count > 0) {
      // Starts inverted, so the first points set the edges through min and max.
      QVL_RECT pb{static_cast<int32_t>(W), static_cast<int32_t>(H), 0, 0};
      for (int64_t k = 0; k < face->count; ++k) {
        pb.left = std::min(pb.left, pts[k].x);
        pb.top = std::min(pb.top, pts[k].y);
        pb.right = std::max(pb.right, pts[k].x);
        pb.bottom = std::max(pb.bottom, pts[k].y);
      }
      _RotateRectToUpright(face->roll, W, H, &pb, nullptr);
      for (int32_t k = 0; k < n; ++k) {
        if (keep.get()[k]) continue;
        QVL_RECT b{regions[k].left, regions[k].top, regions[k].right, regions[k].bottom};
        QVL_POINT c{regions[k].cx, regions[k].cy};
        _RotateRectToUpright(face->roll, W, H, &b, &c);
        // Saves small pieces around the feature points: more than 10 pixels but under half the
        // main area, with the box at most 9 pixels past either side and the bottom between 11
        // above the points' top and just short of their bottom.
        if (regions[k].area > 10 && regions[k].area < regions[main].area / 2 && b.bottom < pb.bottom &&
            b.bottom >= int64_t{pb.top} - 11 && b.left >= int64_t{pb.left} - 9 && b.right <= int64_t{pb.right} + 9 &&
            c.x > pb.left && c.x < pb.right)
          keep.get()[k] = 1;
      }
    }
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const int32_t lab = px(labels.get(), x, y);
        // Erases only full 255 pixels; other values in a dropped region stay. Row 0 and column 0
        // carry label 0 and are passed over, which the edge checks below make up for.
        if (px(work.get(), x, y) == 255 && lab >= 1 && lab <= n && !keep.get()[lab - 1]) px(work.get(), x, y) = 0;
      }
    qfvideomskd_I32to_U1(work.get(), M);
  }
  for (int64_t y = 0; y < H; ++y) {
    uint8_t* row = M->rows[y];
    // An edge pixel is kept only if its inner neighbour is still 255. This runs after the erasing,
    // so leftovers of dropped regions on the edge go too.
    if (W >= 2) {
      if (row[0] == 255 && row[1] != 255) row[0] = 0;
      if (row[W - 1] == 255 && row[W - 2] != 255) row[W - 1] = 0;
    }
  }
  if (H >= 2)
    for (int64_t x = 0; x < W; ++x) {
      if (M->rows[0][x] == 255 && M->rows[1][x] != 255) M->rows[0][x] = 0;
      if (M->rows[H - 1][x] == 255 && M->rows[H - 2][x] != 255) M->rows[H - 1][x] = 0;
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_Connectivity_labeling(MHandle h, const VmskdPlane* in, int64_t g, VmskdPlane* P,
                                          VmskdRegion** out, int64_t** colours) {
  // A null plane is left for labelPlane to report.
  if (in && in->depth != 64) return VMSKD_ERR_VALUE;
  // 32768 >> 5 is exactly 1024, so the table size carries on without a jump.
  return labelPlane<int64_t>(h, in, g, P, out, 32768, colours);
}

// Keeps the region with the largest interior area and sets other pixels to g. It returns the
// region count; with 0 or an error the plane is left untouched.
int32_t qfvideomskd_Maxregion_labeling2(MHandle h, VmskdPlane* plane, int64_t g) {
  if (!plane || !plane->data || plane->depth != 64) return VMSKD_ERR_NULL;
  PlanePtr labels(h, plane->width, plane->height, 32, 1);
  if (!labels) return VMSKD_ERR_MEMORY;
  VmskdRegion* regions = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling(h, plane, g, labels.get(), &regions, nullptr);
  if (n <= 0) return n;
  nce::MMemPtr<VmskdRegion> owner(regions, nce::MMemDeleter{h});
  int32_t best = 0;
  for (int32_t k = 1; k < n; ++k)
    if (regions[k].area > regions[best].area) best = k;
  for (int64_t y = 0; y < plane->height; ++y)
    for (int64_t x = 0; x < plane->width; ++x)
      if (px(labels.get(), x, y) != static_cast<int32_t>(regions[best].label))
        reinterpret_cast<int64_t*>(plane->rows[y])[x] = g;
  return n;
}

int32_t qfvideomskd_Maxregion_labeling(MHandle h, VmskdPlane* plane, int32_t g, const QVL_RECT* ref, int64_t maxDist2) {
  if (!plane || !plane->data || !ref || plane->depth != 32) return VMSKD_ERR_NULL;
  PlanePtr labels(h, plane->width, plane->height, 32, 1);
  if (!labels) return VMSKD_ERR_MEMORY;
  VmskdRegion* regions = nullptr;
  const int32_t n = qfvideomskd_Connectivity_labeling2(h, plane, g, labels.get(), &regions);
  if (n <= 0) return n;
  nce::MMemPtr<VmskdRegion> owner(regions, nce::MMemDeleter{h});
  // Tracks the two largest areas in one pass. For 50, 80, 60 the first becomes 80 with 50 behind
  // it, then 60 replaces 50. second stays -1 with a single region.
  int32_t first = 0, second = -1;
  for (int32_t k = 1; k < n; ++k) {
    if (regions[k].area > regions[first].area) second = first, first = k;
    else if (second < 0 || regions[k].area > regions[second].area) second = k;
  }
  int32_t keep = first;
  const int64_t a1 = regions[first].area;
  // The largest wins outright from 1.8 times the runner-up. With 100 and 90 the test is 1000 <
  // 1620, so position decides.
  if (second >= 0 && 10 * a1 < 18 * int64_t{regions[second].area}) {
    // No clear winner: of the regions above 0.8 of the largest, the one whose centre lies
    // nearest the reference rectangle's centre, within the given squared distance.
    const int64_t rcx = (int64_t{ref->left} + ref->right) / 2, rcy = (int64_t{ref->top} + ref->bottom) / 2;
    int64_t bestD = -1;
    for (int32_t k = 0; k < n; ++k) {
      if (10 * int64_t{regions[k].area} <= 8 * a1) continue;
      const int64_t dx = regions[k].cx - rcx, dy = regions[k].cy - rcy, d = dx * dx + dy * dy;
      // A centre at (103, 204) with the reference at (100, 200) has d = 25. If no centre is near
      // enough, keep still names the largest region.
      if (d <= maxDist2 && (bestD < 0 || d < bestD)) bestD = d, keep = k;
    }
  }
  for (int64_t y = 0; y < plane->height; ++y)
    for (int64_t x = 0; x < plane->width; ++x)
      if (px(labels.get(), x, y) != static_cast<int32_t>(regions[keep].label)) px(plane, x, y) = g;
  // Returns the number of the kept region, not the count.
  return static_cast<int32_t>(regions[keep].label);
}

// A closing with a disc of radius 3: growing bridges narrow gaps, and shrinking then takes the
// outer edges back. Two wide pieces six columns apart are joined. The order matters, since
// shrinking first would remove thin parts instead.
int32_t qfvideomskd_Region_Contact(MHandle h, VmskdPlane* plane) {
  if (!plane || !plane->data) return VMSKD_ERR_NULL;
  const int64_t W = plane->width, H = plane->height;
  PlanePtr tmp(h, W, H, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  // Addresses the first byte of each pixel, so further channels stay untouched.
  auto b = [](const VmskdPlane* p, int64_t x, int64_t y) -> uint8_t& { return p->rows[y][x * p->channels]; };
  auto pass = [&](bool dilate) {
    // The pass writes to a copy, so every disc reads values from before the pass. The copy also
    // carries the 3-pixel frame through unchanged, where the disc would reach outside the plane.
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) b(tmp.get(), x, y) = b(plane, x, y);
    for (int64_t y = 3; y < H - 3; ++y)
      for (int64_t x = 3; x < W - 3; ++x) {
        uint8_t v = dilate ? 0 : 255;
        for (int64_t dy = -3; dy <= 3; ++dy)
          for (int64_t dx = -3; dx <= 3; ++dx)
            if (dx * dx + dy * dy <= 9) v = dilate ? std::max(v, b(plane, x + dx, y + dy)) : std::min(v, b(plane, x + dx, y + dy));
        b(tmp.get(), x, y) = v;
      }
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) b(plane, x, y) = b(tmp.get(), x, y);
  };
  pass(true);
  pass(false);
  return VMSKD_OK;
}

int32_t qfvideomskd_RotatePts(QVL_POINT* points, int64_t n, int64_t roll, int64_t W, int64_t H) {
  if (!points && n > 0) return VMSKD_ERR_NULL;
  // Turns the points in place; W and H are the frame's size before the turn.
  for (int64_t k = 0; k < n; ++k) _RotateRectToUpright(roll, W, H, nullptr, &points[k]);
  return VMSKD_OK;
}

// Here L itself is included and there is no zone. With L = 4 a bar 10 wide and 3 high survives the
// row pass, but the column pass erases it.
int32_t qfvideomskd_Line_Erase2(VmskdPlane* m, int64_t L) {
  if (!m || !m->data) return VMSKD_ERR_VALUE;
  const int64_t W = m->width, H = m->height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W;) {
      if (m->rows[y][x] != 255) {
        ++x;
        continue;
      }
      const int64_t s = x;
      while (x < W && m->rows[y][x] == 255) ++x;
      // A run that reaches the end of the row is kept whatever its length; one starting at column
      // 0 is not spared.
      if (x < W && x - s <= L) std::memset(m->rows[y] + s, 0, static_cast<size_t>(x - s));
    }
  for (int64_t x = 0; x < W; ++x)
    for (int64_t y = 0; y < H;) {
      if (m->rows[y][x] != 255) {
        ++y;
        continue;
      }
      const int64_t s = y;
      while (y < H && m->rows[y][x] == 255) ++y;
      if (y < H && y - s <= L)
        for (int64_t k = s; k < y; ++k) m->rows[k][x] = 0;
    }
  return VMSKD_OK;
}

}  // extern "C"
