// Smile define and cheek lift: a free-form inverse warp of one region. Point and line pairs say
// where content moves; each position takes the inverse-distance-weighted mean of their
// displacements, region borders pull it to zero, and the source is resampled on a 2-px grid.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"
#include "reshape/knt_tables.h"

namespace nce::reshape {

// Pairs in Q15, prepared per region. Coordinates are 64-bit: host outlines may sit far out.
struct PreparedPoint {
  int64_t sx, sy, qx, qy;  // source and destination (Q15)
  // The warp is inverse: a destination pixel adds this offset to find where its content comes
  // from.
  int64_t dx, dy;          // source minus destination, pixels
  PreparedPoint* next;
};

struct PreparedLine {
  int64_t sp[4];  // source line P', Q' (Q15)
  int64_t dp[4];  // destination line P, Q (Q15)
  // Scaled so that its product with a pixel offset, shifted right by 4, gives the position along
  // the line in Q15: 0 at P, 32768 at Q.
  int64_t dirX, dirY;  // destination direction over its squared length
  int64_t nX, nY;      // destination unit normal (Q15)
  int64_t snX, snY;    // source unit normal (Q15)
  int64_t sdX, sdY;    // source direction, pixels
  PreparedLine* next;
};

// Puts the pair in front, so a list reads in the reverse order of the calls. When memory runs out
// the list is unchanged.
int32_t kntAddPointPair(MHandle mem, KntPointPair** head, QVL_POINT s, QVL_POINT d) {
  auto* p = static_cast<KntPointPair*>(MMemAlloc(mem, sizeof(KntPointPair)));
  if (!p) return KNT_ERR_MEMORY;
  *p = KntPointPair{s.x, s.y, d.x, d.y, *head};
  *head = p;
  return KNT_OK;
}

// Adds at the tail, so regions keep the order in which they were made. From here on the list owns
// r, whose next must be null.
void kntAppendExpRegion(KntExpRegion** head, KntExpRegion* r) {
  while (*head) head = &(*head)->next;
  *head = r;
}

namespace {

int32_t add_line_pair(MHandle mem, KntLinePair** head, QVL_POINT s0, QVL_POINT s1, QVL_POINT d0, QVL_POINT d1) {
  auto* p = static_cast<KntLinePair*>(MMemAlloc(mem, sizeof(KntLinePair)));
  if (!p) return KNT_ERR_MEMORY;
  *p = KntLinePair{{s0, s1}, {d0, d1}, *head};
  *head = p;
  return KNT_OK;
}

// Returns an empty region that the caller must list or free, or null when memory runs out.
KntExpRegion* new_region(MHandle mem, const QVL_RECT& rect) {
  auto* r = static_cast<KntExpRegion*>(MMemAlloc(mem, sizeof(KntExpRegion)));
  if (r) *r = KntExpRegion{rect, nullptr, nullptr, nullptr};
  return r;
}

// The table serves the middle range, indices 8 to 1023; nearer and farther distances are computed.
// With dist_q's scale the table takes over about 32 pixels from a pair.
int64_t inverse_q(int64_t q) { return (q < 32768 || q > 0x3FFFFF) ? KNT_Inverse(q) : inverseTable[q >> 12]; }

// An offset of 2^24 (16384 px) already squares to 2^33, whose reciprocal weight is 0; holding
// larger offsets there keeps the squares in 64 bits without changing any weight.
int64_t sat_offset(int64_t a) { return std::clamp<int64_t>(a, -(int64_t{1} << 24), int64_t{1} << 24); }

// Squared distance in pixels plus 4, times 32, from Q15 offsets. Ten pixels along x give 10240
// after the shift, then 3200 + 128 = 3328. The 128 keeps the weight finite on the pair itself.
int64_t dist_q(int64_t dx, int64_t dy) {
  const int64_t a = sat_offset(dx >> 5), b = sat_offset(dy >> 5);
  return ((a * a) >> 15) + 128 + ((b * b) >> 15);
}

void kntDestroyPointPairAA(MHandle mem, PreparedPoint** head) {
  while (*head) {
    PreparedPoint* n = (*head)->next;
    MMemFree(mem, *head);
    *head = n;
  }
}

void kntDestroyLinePairAA(MHandle mem, PreparedLine** head) {
  while (*head) {
    PreparedLine* n = (*head)->next;
    MMemFree(mem, *head);
    *head = n;
  }
}

// Samples one destination row from the source positions of that row.
template <class T>
void store_row(const KntTransformState& ts, const Planes& s, const Planes& d, int y, int xs, int xe,
               const int64_t* px, const int64_t* py) {
  // Planar layouts with half-height chroma take it on odd rows only, the others on every row.
  // Within a row it is written at odd columns, once per pixel pair.
  const bool chromaRow = !(T::kFamily == Family::Planar && T::kChromaHalfHeight) || (y & 1);
  for (int x = xs; x < xe; ++x) {
    const int64_t X = px[x], Y = py[x];
    // Splits Q15 into a whole pixel and a fraction: 3.25 pixels is 106496, which gives column 3
    // and fraction 8192.
    const int c = static_cast<int>(X >> 15), r = static_cast<int>(Y >> 15);
    *T::luma(d, x, y) = static_cast<uint8_t>(sample_luma<T>(s, c, c + 1, r, r + 1, X & 0x7fff, Y & 0x7fff));
    if ((x & 1) && chromaRow) sample_chroma<T>(d, x, y, s, c, r);
  }
  (void)ts;
}

}  // namespace

// Keeps the caller's point array by pointer, so it must outlive fp, and kntGetExpression writes to
// it for a moment. The region list is reset without being freed; release an earlier one first.
void kntInitFaceParams(KntFaceParams* fp, int64_t count, QVL_POINT* P, int64_t level, const QVL_RECT& face) {
  fp->points = P;
  fp->count = count;
  fp->eyeToMouth = ((int64_t{P[2].y} + P[3].y + 1) >> 1) - ((int64_t{P[0].y} + P[1].y + 1) >> 1);
  // Three tenths of the eye to mouth distance, rounded: 100 pixels give 30.
  fp->r0 = fp->r1 = (16384 + fp->eyeToMouth * 9830) >> 15;
  fp->mouthWidth = P[3].x - P[2].x;
  fp->leftEyeWidth = P[6].x - P[0].x;
  fp->rightEyeWidth = P[1].x - P[7].x;
  fp->leftBrowWidth = P[5].x - P[4].x;
  fp->rightBrowWidth = P[8].x - P[9].x;
  fp->face = face;
  fp->regions = nullptr;
  // Q15 factor equal to level / 50: level 50 gives 32768, that is 1.0, and level 25 gives half of
  // it.
  fp->levelFactor = KNT_Divide(static_cast<int64_t>(2 * level) << 15, 3276800);
}

// Builds the rectangle a region is warped in from its landmarks, clipped to R and with even edges.
// Kinds other than 3 first widen R, which is the caller's face rectangle, so later calls see the
// larger one.
void kntCalcExpRegionRect(QVL_RECT* R, const QVL_POINT* P, int kind, int64_t r, QVL_RECT* out) {
  int64_t left, top, right, bottom;
  auto mn3 = [](int64_t a, int64_t b, int64_t c) { return std::min({a, b, c}); };
  auto mx3 = [](int64_t a, int64_t b, int64_t c) { return std::max({a, b, c}); };
  if (kind == 3) {
    const int64_t l0 = std::min({P[2].x, P[3].x, P[10].x, P[11].x}), r0 = std::max({P[2].x, P[3].x, P[10].x, P[11].x});
    // A quarter of the width on each side: points from 100 to 160 give q = 15 and a span of 85 to
    // 175, which the even rounding turns into 86 to 174.
    const int64_t q = ((r0 - l0 + 1) >> 1) / 2;
    left = l0 - q;
    right = r0 + q;
    top = std::min({P[2].y, P[3].y, P[10].y, P[11].y}) - r;
    bottom = std::max({P[2].y, P[3].y, P[10].y, P[11].y}) + r;
  } else {
    // The middle column between the two sides. Kind 6 ends there at the latest and the mirrored
    // kind starts there at the earliest, so the two rectangles do not overlap.
    const int64_t mid = (int64_t{P[12].x} + P[13].x + P[14].x + P[15].x + 2) / 4;
    if (kind == 6) {
      const int64_t lo = mn3(P[14].x, P[16].x, P[2].x), hi = mx3(P[14].x, P[16].x, P[2].x);
      const int64_t q = ((hi - lo + 1) / 2) / 3, g = int64_t{P[2].y} - P[16].y;
      left = lo - q;
      right = std::min(mid, hi + q);
      // The region reaches g above its highest point, but not above the mean height of P[0] and
      // P[6]; its bottom does not pass P[2].
      top = std::max(mn3(P[14].y, P[2].y, P[16].y) - g, (int64_t{P[0].y} + P[6].y) / 2);
      bottom = std::min(mx3(P[16].y, P[2].y, P[14].y) + g / 3, int64_t{P[2].y});
    } else {
      const int64_t lo = mn3(P[17].x, P[3].x, P[15].x), hi = mx3(P[17].x, P[3].x, P[15].x);
      const int64_t q = ((hi - lo + 1) / 2) / 3, g = int64_t{P[3].y} - P[17].y;
      left = std::max(lo - q, mid);
      right = hi + q;
      top = std::max(mn3(P[17].y, P[3].y, P[15].y) - g, (int64_t{P[1].y} + P[7].y) / 2);
      bottom = std::min(mx3(P[17].y, P[3].y, P[15].y) + g / 3, int64_t{P[3].y});
    }
    R->left = static_cast<int32_t>(std::min<int64_t>(R->left, left));
    R->top = static_cast<int32_t>(std::min<int64_t>(R->top, top));
    R->right = static_cast<int32_t>(std::max<int64_t>(R->right, right));
    R->bottom = static_cast<int32_t>(std::max<int64_t>(R->bottom, bottom));
  }
  // Crossed edges become one pixel apart, and the even rounding then makes the span empty: 84 and
  // 85 give 84 and 84, 85 and 86 give 86 and 86.
  if (left > right) right = left + 1;
  if (top > bottom) bottom = top + 1;
  // Left and top round up, right and bottom down, so the rounding cannot push the rectangle
  // outside its limits. Even edges keep whole chroma pairs together.
  out->left = static_cast<int32_t>((std::max<int64_t>(left, R->left) + 1) & ~int64_t{1});
  out->top = static_cast<int32_t>((std::max<int64_t>(top, R->top) + 1) & ~int64_t{1});
  out->right = static_cast<int32_t>(std::min<int64_t>(right, R->right) & ~int64_t{1});
  out->bottom = static_cast<int32_t>(std::min<int64_t>(bottom, R->bottom) & ~int64_t{1});
}

// Nose: 24 anchor points of the light band and the two shade polygons (made 23 down to 0, each
// put first, so the list holds them 0..23).
static int32_t nose_region(MHandle mem, KntFaceParams* fp) {
  const QVL_POINT* P = fp->points;
  const QVL_RECT& R = fp->face;
  // At least 1, so that crossed or coinciding points still give a usable width.
  const int32_t nw = std::max(P[15].x - P[14].x, 1), half = nw >> 1;
  int32_t left = std::min(P[6].x, P[14].x) - nw / 2;
  int32_t right = std::max(P[7].x, P[15].x) + half;
  int32_t top = std::min(P[5].y, P[9].y) - nw / 2;
  int32_t bottom = std::min(std::max(P[14].y, P[15].y) + half, P[10].y);
  if (right < left) right = left + 1;
  if (bottom < top) bottom = top + 1;
  left = std::max(left, R.left);
  top = std::max(top, R.top);
  right = std::min(right, R.right);
  bottom = std::min(bottom, R.bottom);
  // Rounds inwards to even edges, as kntCalcExpRegionRect does.
  KntExpRegion* reg = new_region(mem, QVL_RECT{(left + 1) & ~1, (top + 1) & ~1, right & ~1, bottom & ~1});
  if (!reg) return KNT_ERR_MEMORY;
  // Listed at once, so that the caller's release frees it also when a pair cannot be had.
  kntAppendExpRegion(&fp->regions, reg);
  // For a width of 64 between P[12] and P[13], s is 28 and e is 8, so the points set in by s from
  // both sides leave a band 8 pixels wide.
  const int32_t s = ((P[13].x - P[12].x) * 7) / 16, e = (P[13].x - P[12].x) / 8;
  // Negative, so adding t moves up: a height of 50 gives -10, and a height below 5 gives 0.
  const int32_t t = std::max(P[14].y - P[12].y, 1) / -5, g = P[23].x - P[20].x;
  // Each point is added as its own source and destination. The pairs therefore carry positions and
  // no movement, and their place in the list tells them apart.
  const QVL_POINT pts[24] = {
      {(P[23].x + P[20].x) / 2 + 1, P[23].y},
      {P[13].x - s, P[13].y},
      {P[13].x - s, P[15].y + t},
      {P[12].x + s, P[14].y + t},
      {P[12].x + s, P[12].y},
      {(P[23].x + P[20].x) / 2 - 1, P[20].y},
      {(3 * P[20].x + P[5].x) / 4, (P[5].y + P[6].y) / 2},
      {P[20].x + g / 8, P[20].y},
      {(P[20].x + P[12].x) / 2 + e, (P[20].y + P[12].y) / 2},
      {P[12].x + e, P[12].y},
      {P[12].x, (3 * P[12].y + P[14].y) / 4},
      {(P[12].x + P[14].x) / 2, (P[12].y + P[14].y) / 2},
      {(3 * P[12].x + P[20].x) / 4, (3 * P[12].y + P[20].y) / 4},
      {P[12].x + g / -12, (P[12].y + 15 * P[20].y) / 16},
      {P[5].x + (P[6].x - P[4].x) / -3, (3 * P[5].y + P[6].y) / 4},
      {P[13].x + g / 12, (P[13].y + 15 * P[23].y) / 16},
      {(3 * P[13].x + P[23].x) / 4, (3 * P[13].y + P[23].y) / 4},
      {(P[13].x + P[15].x) / 2, (P[13].y + P[15].y) / 2},
      {P[13].x, (3 * P[13].y + P[15].y) / 4},
      {P[13].x - e, P[13].y},
      {(P[13].x + P[23].x) / 2 - e, (P[23].y + P[13].y) / 2},
      {P[23].x - g / 8, P[23].y},
      {(3 * P[23].x + P[9].x) / 4, (P[9].y + P[7].y) / 2},
      {P[9].x + (P[8].x - P[9].x) / 3, (3 * P[9].y + P[7].y) / 4},
  };
  // A highlight without all its anchors would be painted from the wrong points.
  for (int i = 23; i >= 0; --i)
    if (kntAddPointPair(mem, &reg->points, pts[i], pts[i]) != KNT_OK) return KNT_ERR_MEMORY;
  return KNT_OK;
}

// Turns a mode into regions with pairs, appended to fp->regions; any mode but 3, 4 and 5 is
// unsupported. On a memory error, regions made so far, perhaps short of pairs, stay listed: do not
// warp them, but free them with kntReleaseExpRegion.
int32_t kntGetExpression(MHandle mem, KntFaceParams* fp, int64_t mode, const bool groupValid[3]) {
  QVL_POINT* P = fp->points;
  const int64_t f = fp->levelFactor, D = fp->eyeToMouth, r = fp->r0;
  if (mode == 3) {
    if (!groupValid[2]) return KNT_OK;
    QVL_RECT rect;
    kntCalcExpRegionRect(&fp->face, P, 3, r, &rect);
    KntExpRegion* reg = new_region(mem, rect);
    if (!reg) return KNT_ERR_MEMORY;
    kntAppendExpRegion(&fp->regions, reg);
    // A third of r times the level factor, rounded, then halved. With r = 30 and factor 1.0 this
    // is 10, then 5, so P[2] moves 5 pixels left and up, and P[3] 5 right and up.
    const int32_t d = static_cast<int32_t>((((((r * 10922) * f) >> 15) + 16384) >> 15) / 2);
    // Both corners or none: a region short of a pair would warp one side only.
    if (kntAddPointPair(mem, &reg->points, P[2], QVL_POINT{P[2].x - d, P[2].y - d}) != KNT_OK ||
        kntAddPointPair(mem, &reg->points, P[3], QVL_POINT{P[3].x + d, P[3].y - d}) != KNT_OK)
      return KNT_ERR_MEMORY;
    return KNT_OK;
  }
  if (mode == 4) {
    // A twentieth of the eye to mouth distance at factor 1.0, and at least 2 so that h2 is not
    // zero. A distance of 100 gives a lift of 5 and h2 = 2.
    const int32_t lift = static_cast<int32_t>(std::max<int64_t>((D * f) / 0xA0000, 2)), h2 = lift / 2;
    {
      const int32_t m = (P[12].y + P[14].y) / 2, saved = P[16].y;
      // The rectangle is computed from the point array, so the midpoint height is lent to P[16]
      // for that call. It is put back before anything can return, because the array belongs to the
      // caller.
      P[16].y = m;
      QVL_RECT rect;
      kntCalcExpRegionRect(&fp->face, P, 6, r, &rect);
      P[16].y = saved;
      KntExpRegion* reg = new_region(mem, rect);
      if (!reg) return KNT_ERR_MEMORY;
      kntAppendExpRegion(&fp->regions, reg);
      // The line lies a third of the way from m down to P[2]: for 100 and 160 at row 120. Its
      // middle half rises by the full lift, while the two points near the ends of row m rise by
      // half, which softens the upper part.
      const int32_t y0 = m + (P[2].y - m) / 3, e = P[14].x - P[16].x, e8 = e / 8;
      if (add_line_pair(mem, &reg->lines, QVL_POINT{P[16].x + e / 4, y0}, QVL_POINT{P[16].x + 3 * e / 4, y0},
                        QVL_POINT{P[16].x + e / 4, y0 - lift}, QVL_POINT{P[16].x + 3 * e / 4, y0 - lift}) != KNT_OK ||
          kntAddPointPair(mem, &reg->points, QVL_POINT{P[16].x + e8, m}, QVL_POINT{P[16].x + e8, m - h2}) != KNT_OK ||
          kntAddPointPair(mem, &reg->points, QVL_POINT{P[14].x - e8, m}, QVL_POINT{P[14].x - e8, m - h2}) != KNT_OK)
        return KNT_ERR_MEMORY;
    }
    {
      // The same on the other side, with P[17], P[15] and P[3]. Lines run from the outer point
      // inwards here too, and in the same direction for source and destination, so that the
      // normals of both agree.
      const int32_t m = (P[13].y + P[15].y) / 2, saved = P[17].y;
      P[17].y = m;
      QVL_RECT rect;
      kntCalcExpRegionRect(&fp->face, P, 7, r, &rect);
      P[17].y = saved;
      KntExpRegion* reg = new_region(mem, rect);
      if (!reg) return KNT_ERR_MEMORY;
      kntAppendExpRegion(&fp->regions, reg);
      const int32_t y0 = m + (P[3].y - m) / 3, e = P[17].x - P[15].x;
      if (add_line_pair(mem, &reg->lines, QVL_POINT{P[17].x - e / 4, y0}, QVL_POINT{P[17].x - 3 * e / 4, y0},
                        QVL_POINT{P[17].x - e / 4, y0 - lift}, QVL_POINT{P[17].x - 3 * e / 4, y0 - lift}) != KNT_OK ||
          kntAddPointPair(mem, &reg->points, QVL_POINT{P[17].x - e / 8, m}, QVL_POINT{P[17].x - e / 8, m - h2}) != KNT_OK ||
          kntAddPointPair(mem, &reg->points, QVL_POINT{P[15].x + e / 8, m}, QVL_POINT{P[15].x + e / 8, m - h2}) != KNT_OK)
        return KNT_ERR_MEMORY;
    }
    return KNT_OK;
  }
  if (mode == 5) return nose_region(mem, fp);
  return KNT_ERR_UNSUPPORTED;
}

// Frees the pairs of each region before the region itself and reads next before each free. The
// list ends up null, so a second call does nothing.
void kntReleaseExpRegion(MHandle mem, KntFaceParams* fp) {
  if (!fp) return;
  while (KntExpRegion* r = fp->regions) {
    while (KntPointPair* p = r->points) {
      r->points = p->next;
      MMemFree(mem, p);
    }
    while (KntLinePair* l = r->lines) {
      r->lines = l->next;
      MMemFree(mem, l);
    }
    fp->regions = r->next;
    MMemFree(mem, r);
  }
}

// Describes a view as a region with its origin at 0, 0. Points given to the warp must thus be
// relative to the view's top left corner. A null dst makes the view its own destination.
void kntInitTransform(KntTransformState* ts, const QSVL_OFFSCREEN* view, const QSVL_OFFSCREEN* dst, int64_t offX,
                      int64_t offY) {
  const QSVL_OFFSCREEN* d = dst ? dst : view;
  ts->left = 0;
  ts->top = 0;
  ts->right = view->i32Width;
  ts->bottom = view->i32Height;
  ts->leftQ = 0;
  ts->topQ = 0;
  ts->rightQ = ts->right << 15;
  ts->bottomQ = ts->bottom << 15;
  ts->widthQ = ts->rightQ;
  ts->heightQ = ts->bottomQ;
  ts->format = view->u32PixelArrayFormat;
  ts->dstOffX = offX;
  ts->dstOffY = offY;
  ts->dstWidth = d->i32Width;
  ts->dstHeight = d->i32Height;
  ts->src0 = view->ppu8Plane[0]; ts->srcPitch0 = view->pi32Pitch[0];
  ts->src1 = view->ppu8Plane[1]; ts->src2 = view->ppu8Plane[2];
  ts->srcPitch1 = view->pi32Pitch[1]; ts->srcPitch2 = view->pi32Pitch[2];
  ts->dst0 = d->ppu8Plane[0]; ts->dstPitch0 = d->pi32Pitch[0];
  ts->dst1 = d->ppu8Plane[1]; ts->dst2 = d->ppu8Plane[2];
  ts->dstPitch1 = d->pi32Pitch[1]; ts->dstPitch2 = d->pi32Pitch[2];
}

void kntInitTransformForNose(KntTransformState* ts, const QSVL_OFFSCREEN* view, const QSVL_OFFSCREEN* dst,
                             int64_t offX, int64_t offY, int64_t frameW, int64_t frameH) {
  // Must come first: it sets widthQ and heightQ to the view's size, which the next lines replace.
  // The warp's border limits come from rightQ and bottomQ and stay those of the view.
  kntInitTransform(ts, view, dst, offX, offY);
  // The highlight turns its points within the whole frame, not within the region.
  ts->widthQ = frameW << 15;
  ts->heightQ = frameH << 15;
}

// Finds the Q15 source position for the destination position x, y. Each pair proposes a
// displacement in whole pixels, weighted by the inverse of its squared distance; the sum is
// divided by all weights, including some that stand for no movement.
void kntCalcWarpVector(const KntTransformState* ts, const PreparedPoint* pts, const PreparedLine* lines,
                       int64_t* outX, int64_t* outY, int64_t x, int64_t y) {
  int64_t W = 0, Sx = 0, Sy = 0;
  for (const PreparedPoint* p = pts; p; p = p->next) {
    const int64_t w = inverse_q(dist_q(x - p->qx, y - p->qy));
    W += w;
    Sx += p->dx * w;
    Sy += p->dy * w;
  }
  for (const PreparedLine* l = lines; l; l = l->next) {
    const int64_t ex = (x - l->dp[0]) >> 15, ey = (y - l->dp[1]) >> 15;
    // Position along the destination line. For a horizontal line of 32 pixels dirX is 16384, so an
    // offset of 16 gives 262144 >> 4 = 16384, the middle.
    const int64_t u = (ey * l->dirY + ex * l->dirX) >> 4;
    const int64_t v = ey * l->nY + ex * l->nX;
    // The source point has the same share of the way along the source line and the same distance
    // from it, so a line that turns or stretches carries its surroundings with it.
    const int64_t X = l->sp[0] + u * l->sdX + ((v * l->snX) >> 15);
    const int64_t Y = l->sp[1] + u * l->sdY + ((v * l->snY) >> 15);
    int64_t q;
    // Before P and beyond Q the distance is taken to the nearer end, between them at right angles
    // to the line. Q itself, at 32768, still belongs to the line.
    if (u < 0) {
      q = dist_q(x - l->dp[0], y - l->dp[1]);
    } else if (u >= 32769) {
      q = dist_q(x - l->dp[2], y - l->dp[3]);
    } else {
      const int64_t a = sat_offset(v >> 5);
      q = ((a * a) >> 15) + 128;
    }
    const int64_t w = inverse_q(q);
    W += w;
    Sx += ((X - x) >> 15) * w;
    Sy += ((Y - y) >> 15) * w;
  }
  // Weight without displacement: it keeps the divisor above zero and lets the movement fade far
  // from all pairs. Borders nearer than 256 pixels add to it, which damps the warp towards the
  // region's edges.
  int64_t B = 2052;
  const int64_t d[4] = {(x - ts->leftQ) >> 15, (ts->rightQ - x) >> 15, (y - ts->topQ) >> 15, (ts->bottomQ - y) >> 15};
  for (int64_t di : d)
    if (di >= 0 && di < 256) B += weightTable[di];
  *outX = x + KNT_Divide(Sx, W + B);
  *outY = y + KNT_Divide(Sy, W + B);
}

// Prepares the pairs, computes source positions on a coarse grid and resamples row by row. Returns
// 0 when memory runs out, before any pixel is written, and otherwise 1; these are not KNT codes.
// The outermost rows and columns are not written, so a separate destination must already hold
// them.
int32_t kntDoTransform(MHandle mem, KntTransformState* ts, const KntExpRegion* region) {
  PreparedPoint* pts = nullptr;
  PreparedLine* lines = nullptr;
  bool ok = true;
  const uint32_t fmt = static_cast<uint32_t>(ts->format);
  // RGB views are warped at pixel centres. The pairs name pixels, so their points sit at the
  // centres too: left at the corners, the whole-pixel steps of the line pairs would move every
  // pixel near a line by one pixel even where the line moves nothing.
  const int64_t half = rgb_bpp(fmt) ? 16384 : 0;
  auto q15 = [half](int32_t v) { return (int64_t{v} << 15) + half; };
  for (const KntPointPair* p = region->points; p && ok; p = p->next) {
    auto* q = static_cast<PreparedPoint*>(MMemAlloc(mem, sizeof(PreparedPoint)));
    if (!q) { ok = false; break; }
    *q = PreparedPoint{q15(p->sx), q15(p->sy), q15(p->dx), q15(p->dy), int64_t{p->sx} - p->dx,
                       int64_t{p->sy} - p->dy, pts};
    // This reverses the list, which does not matter because the warp only sums over it.
    pts = q;
  }
  for (const KntLinePair* l = region->lines; l && ok; l = l->next) {
    auto* q = static_cast<PreparedLine*>(MMemAlloc(mem, sizeof(PreparedLine)));
    if (!q) { ok = false; break; }
    std::memset(q, 0, sizeof(*q));
    for (int i = 0; i < 2; ++i) {
      q->sp[2 * i] = q15(l->src[i].x); q->sp[2 * i + 1] = q15(l->src[i].y);
      q->dp[2 * i] = q15(l->dst[i].x); q->dp[2 * i + 1] = q15(l->dst[i].y);
    }
    const int64_t ax = q->dp[2] - q->dp[0], ay = q->dp[3] - q->dp[1];
    const int64_t len = KNT_LENTH(ax, ay);
    // The shifts leave s at 512 times the squared length in pixels. For 32 horizontal pixels s is
    // 524288, and the Q15 quotient 65536 >> 2 gives a dirX of 16384.
    const int64_t s = (((ay >> 3) * (ay >> 3)) >> 15) + (((ax >> 3) * (ax >> 3)) >> 15);
    q->dirX = KNT_Divide(ax, s) >> 2;
    q->dirY = KNT_Divide(ay, s) >> 2;
    q->nX = KNT_Divide(-ay, len);
    q->nY = KNT_Divide(ax, len);
    const int64_t bx = q->sp[2] - q->sp[0], by = q->sp[3] - q->sp[1];
    const int64_t slen = KNT_LENTH(bx, by);
    q->snX = KNT_Divide(-by, slen);
    q->snY = KNT_Divide(bx, slen);
    // Whole pixels, so that multiplying by the Q15 share u gives Q15 again.
    q->sdX = bx >> 15;
    q->sdY = by >> 15;
    q->next = lines;
    lines = q;
  }
  const int w = static_cast<int>(ts->right), h = static_cast<int>(ts->bottom);
  // For w = 100, xe is 96: grid columns are 2, 4 to 96 and the written ones 2 to 95. Both limits
  // are even, so chroma pairs are complete.
  const int xs = 2, xe = (w - 3) & ~1;
  // Six rows of w entries in one block. The maximum keeps the request above zero for an empty
  // region.
  auto rowsX = mmem_array<int64_t>(mem, static_cast<size_t>(6 * std::max(w, 1)));
  // The loops above only note a failure, so the lists are freed here in one place, however far
  // they got.
  if (!ok || !rowsX) {
    kntDestroyPointPairAA(mem, &pts);
    kntDestroyLinePairAA(mem, &lines);
    return 0;
  }
  // The x and y source positions of one row, not gradients.
  int64_t* gx = rowsX.get();       // grid row above: x, y
  int64_t* gy = gx + w;
  int64_t* nx = gy + w;            // grid row below
  int64_t* ny = nx + w;
  int64_t* mid_x = ny + w;         // the even row between them
  int64_t* mid_y = mid_x + w;
  // Source positions of grid row y (at pixel centres for RGB views).
  auto grid_row = [&](int y, int64_t* ox, int64_t* oy) {
    // Runs up to and including xe, although that column is not written, because the odd column
    // before it needs a right neighbour to average with.
    for (int x = xs; x <= xe; x += 2)
      kntCalcWarpVector(ts, pts, lines, &ox[x], &oy[x], (int64_t{x} << 15) + half, (int64_t{y} << 15) + half);
    for (int x = xs + 1; x < xe; x += 2) {
      ox[x] = (ox[x - 1] + ox[x + 1]) >> 1;
      oy[x] = (oy[x - 1] + oy[x + 1]) >> 1;
    }
  };
  // Grid rows 3, 5, ... up to h - 3; store(y, px, py) writes row y from its source positions, for
  // the rows 3 .. lastRow.
  auto rows = [&](bool packed, auto&& store) {
    // Views too small for one grid row and one column pair are left as they are.
    if (xe - 1 < xs || h - 3 < 3) return;
    // Heights 100 and 101 both end at grid row 97. Packed layouts write that row as well; the
    // others stop at 96 and use it only for the mean.
    const int lastGrid = 3 + ((h - 3 - 3) / 2) * 2;
    const int lastRow = packed ? lastGrid : lastGrid - 1;
    grid_row(3, gx, gy);
    if (3 <= lastRow) store(3, gx, gy);
    for (int y = 5; y <= lastGrid; y += 2) {
      grid_row(y, nx, ny);
      if (y - 1 <= lastRow) {
        // The even row between two grid rows takes their mean position.
        for (int x = xs; x < xe; ++x) {
          mid_x[x] = (gx[x] + nx[x]) >> 1;
          mid_y[x] = (gy[x] + ny[x]) >> 1;
        }
        // The even row can be stored only now, as it needs the grid row below it; rows still go
        // out from top to bottom.
        store(y - 1, mid_x, mid_y);
      }
      if (y <= lastRow) store(y, nx, ny);
      // The lower row becomes the upper one of the next step, and the old buffers are overwritten
      // by the next grid row.
      std::swap(gx, nx);
      std::swap(gy, ny);
    }
  };
  const Planes s{{ts->src0, ts->src1, ts->src2}, {ts->srcPitch0, ts->srcPitch1, ts->srcPitch2}, w, h};
  const Planes d{{ts->dst0, ts->dst1, ts->dst2}, {ts->dstPitch0, ts->dstPitch1, ts->dstPitch2}, w, h};
  const bool yuv = with_layout(fmt, [&]<class T>() {
    rows(T::kFamily == Family::Packed, [&](int y, const int64_t* px, const int64_t* py) {
      store_row<T>(*ts, s, d, y, xs, xe, px, py);
    });
  });
  if (!yuv && rgb_bpp(fmt)) {
    // The grid and the written pixels are those of a packed YUV view (every row through the last
    // grid row); positions are of pixel centres, and within one pixel of the border the nearest
    // pixel is taken, so no read leaves the view.
    const RgbSampler px{ts->src0, ts->srcPitch0, ts->dst0, ts->dstPitch0, rgb_bpp(fmt)};
    const int64_t maxX = int64_t{w - 1} << 15, maxY = int64_t{h - 1} << 15;
    rows(true, [&](int y, const int64_t* sx, const int64_t* sy) {
      for (int x = xs; x < xe; ++x) {
        const int64_t X = sx[x], Y = sy[x];
        // Border positions are copied without blending, since blending there would need a
        // neighbour outside the view.
        if (X < 32768 || Y < 32768 || X >= maxX || Y >= maxY) {
          px.copy(x, y, static_cast<int>(std::clamp<int64_t>(X >> 15, 0, w - 1)),
                  static_cast<int>(std::clamp<int64_t>(Y >> 15, 0, h - 1)));
        } else {
          // Back from pixel centres to corner counting: a position of 10.75 becomes 10.25, so
          // pixel 10 is blended with a quarter of pixel 11.
          const int64_t cx = X - 16384, cy = Y - 16384;
          px.put(x, y, static_cast<int>(cx >> 15), static_cast<int>(cy >> 15), cx & 0x7fff, cy & 0x7fff);
        }
      }
    });
  }
  kntDestroyPointPairAA(mem, &pts);
  kntDestroyLinePairAA(mem, &lines);
  return 1;
}

}  // namespace nce::reshape
