// Sparse point-pair and Haar rectangle candidates.
#include "tools/cascade_trainer/features.h"

#include <algorithm>
#include <cstring>

#include "detect/haar_geometry.h"
#include "detect/sparse_cascade.h"

namespace nce::trainer {

using detect::HaarRect;

namespace {

// Value = cA sum(A) + cB sum(B) + cC sum(C) at scale 1.0, per kind.
constexpr int32_t kCoefA[11] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The weights balance the areas, so a uniform patch gives 0. In kind 2, A has three times B's
// area: -3 + 3 * 1 = 0. In kind 4, B and C are each a quarter of A: -4 + 2 * 1 + 2 * 1 = 0.
constexpr int32_t kCoefB[11] = {2, 2, 3, 3, 2, 1, 1, 3, 3, 4, 4};

// Each HaarRow holds one integral position for all samples, so four corner rows give the
// rectangle's sum for the whole set in one pass. The result is added to out, which the caller must
// have cleared.
void AddRect(const SampleSet& s, const HaarRect& r, int32_t coef, int32_t* out) {
  const int32_t side = kHaarIntegralSide;
  const int32_t* tl = s.HaarRow(r.y * side + r.x);
  const int32_t* tr = s.HaarRow(r.y * side + r.x + r.w);
  const int32_t* bl = s.HaarRow((r.y + r.h) * side + r.x);
  const int32_t* br = s.HaarRow((r.y + r.h) * side + r.x + r.w);
  for (int32_t i = 0; i < s.count; ++i) out[i] += coef * (br[i] - tr[i] - bl[i] + tl[i]);
}

// An empty rectangle fails too, which is why C, left empty outside kind 4, is tested only for that
// kind.
bool Inside(const HaarRect& r) { return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= kWin && r.y + r.h <= kWin; }

uint16_t RandomPoint(Rng& rng) {
  // Coarser levels are steadier under noise; single pixels stay available.
  static constexpr double kLevelCdf[4] = {0.2, 0.5, 0.8, 1.0};
  const double u = rng.Uniform();
  // Steps to the first level whose cumulative share reaches u: u = 0.6 passes 0.2 and 0.5 and
  // stops at level 2. Levels 0 to 3 thus get shares of 0.2, 0.3, 0.3 and 0.2.
  int32_t L = 0;
  while (L < 3 && u > kLevelCdf[L]) ++L;
  // A level L point is a block of 1 << L pixels a side, and this is the number of starts that keep
  // it inside the window: kWin - 7 at level 3.
  const int32_t span = kWin + 1 - (1 << L);
  return static_cast<uint16_t>(qfSparsePoint(static_cast<uint32_t>(rng.Below(span)), static_cast<uint32_t>(rng.Below(span)),
                                             static_cast<uint32_t>(L)));
}

// Draws a shape of the given kind without promising that it is valid: B may leave the window in
// kinds 5 and 6, and RandomCandidate then draws again. Braced initialisers evaluate left to right,
// so the order of random draws is fixed; changing it changes the candidates a seed produces.
void RandomHaarShape(Rng& rng, int32_t kind, Candidate* c) {
  auto pos = [&](int32_t extent) { return rng.Below(kWin - extent + 1); };
  HaarRect &A = c->a, &B = c->b, &C = c->c;
  C = {};
  c->kind = kind;
  switch (kind) {
    case 0: case 1: {
      const int32_t u = 1 + rng.Below(10), h = 1 + rng.Below(20);
      if (kind == 0) { A = {pos(2 * u), pos(h), 2 * u, h}; B = {A.x, A.y, u, h}; }
      else { A = {pos(h), pos(2 * u), h, 2 * u}; B = {A.x, A.y, h, u}; }
      break;
    }
    case 2: case 3: case 7: case 8: {
      const int32_t u = 1 + rng.Below(6), h = 1 + rng.Below(20);
      const bool horiz = kind == 2 || kind == 7;
      if (horiz) A = {pos(3 * u), pos(h), 3 * u, h};
      else A = {pos(h), pos(3 * u), h, 3 * u};
      // Kinds 2 and 3 use the middle third, kinds 7 and 8 the first or last one.
      const int32_t third = kind <= 3 ? 1 : (rng.Below(2) ? 2 : 0);
      if (horiz) B = {A.x + third * u, A.y, u, h};
      else B = {A.x, A.y + third * u, h, u};
      break;
    }
    case 4: {
      const int32_t u = 1 + rng.Below(10), v = 1 + rng.Below(10);
      // B and C are the top-left and bottom-right quarters, so with the weights the value is one
      // diagonal pair minus the other.
      A = {pos(2 * u), pos(2 * v), 2 * u, 2 * v};
      B = {A.x, A.y, u, v};
      C = {A.x + u, A.y + v, u, v};
      break;
    }
    case 5: {
      const int32_t w = 1 + rng.Below(19), h = 1 + rng.Below(10);
      const int32_t mode = rng.Below(4);
      A = {pos(w), pos(h), w, h};
      if (mode == 0) {  // same columns, another band of rows
        B = {A.x, rng.Below(kWin - h + 1), w, h};
        // Overlapping bands are separated by putting B directly below A if it fits, else directly
        // above. With A.y = 3, h = 5 and B.y = 6 the rows overlap, and B.y becomes 8 when there is
        // room. A.y - h may be negative, which the validity check rejects.
        if (B.y < A.y + h && A.y < B.y + h) B.y = A.y + h <= kWin - h ? A.y + h : A.y - h;
      } else if (mode == 1) {  // same rows
        B = {rng.Below(kWin - w + 1), A.y, w, h};
        if (B.x < A.x + w && A.x < B.x + w) B.x = A.x + w <= kWin - w ? A.x + w : A.x - w;
      } else if (mode == 2) {  // touching A's bottom-right corner
        B = {A.x + w, A.y + h, w, h};
      } else {  // touching A's bottom-left corner
        B = {A.x - w, A.y + h, w, h};
      }
      break;
    }
    case 6: {
      int32_t w = 1 + rng.Below(9), h = 1 + rng.Below(9);
      // B is A with its sides swapped, so a square would make this the equal-rectangle case of
      // kind 5. A 4 x 4 becomes 5 x 4, and a 9 x 9 becomes 8 x 9.
      if (w == h) w = w < 9 ? w + 1 : w - 1;
      A = {pos(w), pos(h), w, h};
      B = rng.Below(2) ? HaarRect{A.x + w, A.y + h, h, w} : HaarRect{A.x - h, A.y + h, h, w};
      break;
    }
    default: {  // 9, 10
      const int32_t u = 1 + rng.Below(5), h = 1 + rng.Below(20);
      // B is the first or the last quarter of A.
      const int32_t q = rng.Below(2) ? 3 : 0;
      if (kind == 9) { A = {pos(4 * u), pos(h), 4 * u, h}; B = {A.x + q * u, A.y, u, h}; }
      else { A = {pos(h), pos(4 * u), h, 4 * u}; B = {A.x, A.y + q * u, h, u}; }
      break;
    }
  }
}

}  // namespace

namespace {

// The bounds are tested first because the rectangles in use are cast to unsigned below, where a
// negative coordinate would turn into a huge one.
bool ValidAsIs(const Candidate& c) {
  if (c.kind < 0 || c.kind > 10 || !Inside(c.a) || !Inside(c.b) || (c.kind == 4 && !Inside(c.c))) return false;
  if ((c.kind == 5 || c.kind == 6) && c.a.x == c.b.x && c.a.y == c.b.y) return false;
  if (c.kind == 6 && c.a.w == c.a.h) return false;
  // Every prepared scale, with the vision core's own scaled geometry.
  auto word = [](const HaarRect& r) {
    return qfRectWord(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.w),
                      static_cast<uint32_t>(r.h));
  };
  const qfHaarFeature f{{word(c.a), word(c.b), word(c.c)}};
  // The kind's shape as the core's loader and the validator check it: a checkpoint holding any
  // other would be evaluated here as written but refused by the core.
  return qfHaarFeatureShapeOk(f, c.kind) && qfHaarFeatureScalesInside(f, c.kind, kWin, 5);
}

// The left-right mirror a mirror table derives (kinds 0 and 4 keep B and C in their canonical places).
Candidate Mirrored(const Candidate& c) {
  // A plain flip would move B of kind 0 to the right half, and B and C of kind 4 to the other
  // diagonal. Keeping them in place instead gives the negated value of the true reflection: left
  // minus right where the reflection has right minus left.
  Candidate m = c;
  auto flip = [](HaarRect& r) { r.x = kWin - r.x - r.w; };
  flip(m.a);
  if (c.kind == 0) {
    m.b = {m.a.x, m.a.y, m.a.w / 2, m.a.h};
  } else if (c.kind == 4) {
    m.b = {m.a.x, m.a.y, m.a.w / 2, m.a.h / 2};
    m.c = {m.a.x + m.a.w / 2, m.a.y + m.a.h / 2, m.a.w / 2, m.a.h / 2};
  } else {
    flip(m.b);
  }
  return m;
}

}  // namespace

// Valid in itself and as the mirror tables derive it.
bool HaarCandidateValid(const Candidate& c) { return ValidAsIs(c) && ValidAsIs(Mirrored(c)); }

// Overwrites out, which must hold set.count entries. Working row by row keeps each inner loop on
// one contiguous run of samples.
void CandidateValues(SampleKind kind, const SampleSet& set, const Candidate& c, int32_t* out) {
  std::fill(out, out + set.count, 0);
  if (kind == SampleKind::kSparse) {
    const int32_t k = c.kind;
    for (int32_t p = 0; p < 2 * k; ++p) {
      const uint8_t* row = set.SparseRow(SparsePointIndex(c.points[p]));
      if (p < k)
        for (int32_t i = 0; i < set.count; ++i) out[i] += row[i];
      else
        for (int32_t i = 0; i < set.count; ++i) out[i] -= row[i];
    }
    return;
  }
  AddRect(set, c.a, kCoefA[c.kind], out);
  AddRect(set, c.b, kCoefB[c.kind], out);
  if (c.kind == 4) AddRect(set, c.c, 2, out);
}

// A feature whose added and subtracted points are the same multiset is always 0.
bool SparseConstant(const Candidate& c) {
  // The clamp keeps k within the four-entry arrays below. Points are compared by their codes: 5, 9
  // against 9, 5 is constant, whereas 5, 9 against 5, 7 is not, since 9 minus 7 remains.
  const int32_t k = std::clamp(c.kind, 1, 4);
  // At most four points a side: an insertion sort (std::sort's large-range path, dead here,
  // draws a bounds warning from GCC).
  auto sorted = [k](const uint16_t* from, uint16_t* to) {
    for (int32_t i = 0; i < k; ++i) {
      int32_t j = i;
      for (; j > 0 && to[j - 1] > from[i]; --j) to[j] = to[j - 1];
      to[j] = from[i];
    }
  };
  uint16_t plus[4], minus[4];
  sorted(c.points, plus);
  sorted(c.points + k, minus);
  return std::equal(plus, plus + k, minus);
}

Candidate WithPair(const Candidate& c, const Candidate& pair) {
  // Added points lead, subtracted points follow: the new pair goes at the end of each half.
  const int32_t k = c.kind + 1;
  // c may have at most three pairs, as points has room for eight. The subtracted half shifts up by
  // one to make space: p0 p1 m0 m1 with the pair (a, b) becomes p0 p1 a m0 m1 b.
  Candidate out = c;
  out.kind = k;
  for (int32_t p = 0; p < k - 1; ++p) out.points[k + p] = c.points[k - 1 + p];
  out.points[k - 1] = pair.points[0];
  out.points[2 * k - 1] = pair.points[1];
  return out;
}

// Returns up to six variants of c that differ only in point p: four one-pixel steps and two level
// changes. Those that leave the grid or make the feature constant are dropped.
MVector<Candidate> SparseNeighbours(const Candidate& c, int32_t p) {
  MVector<Candidate> out;
  const int32_t x = qfSparsePointX(c.points[p]), y = qfSparsePointY(c.points[p]), L = qfSparsePointLevel(c.points[p]);
  auto add = [&](int32_t nx, int32_t ny, int32_t nl) {
    if (nl < 0 || nl > 3) return;
    const int32_t span = kWin + 1 - (1 << nl);
    if (nx < 0 || ny < 0 || nx >= span || ny >= span) return;
    Candidate m = c;
    m.points[p] = static_cast<uint16_t>(qfSparsePoint(static_cast<uint32_t>(nx), static_cast<uint32_t>(ny),
                                                      static_cast<uint32_t>(nl)));
    if (!SparseConstant(m)) out.push_back(m);
  };
  add(x - 1, y, L);
  add(x + 1, y, L);
  add(x, y - 1, L);
  add(x, y + 1, L);
  // A level down or up keeps the block's centre (the grid allowing).
  const int32_t half = L > 0 ? 1 << (L - 1) : 0;
  // A level 2 block at x = 4 covers 4 to 7; half is 2, so the level 1 block starts at 5 and covers
  // 5 to 6, around the same centre. At level 0 this asks for level -1, which add refuses.
  add(L > 0 ? x + half / 2 : x, L > 0 ? y + half / 2 : y, L - 1);
  // Only the left and top are clamped to 0; a larger block that overruns the right or bottom is
  // dropped by add.
  add(std::max(0, x - (1 << L) / 2), std::max(0, y - (1 << L) / 2), L + 1);
  return out;
}

// For sparse features slot is the pair count, for Haar a kind or one of the group constants. Both
// loops redraw until the candidate is usable.
void RandomCandidate(SampleKind kind, Rng& rng, int32_t slot, Candidate* c) {
  if (kind == SampleKind::kSparse) {
    c->kind = std::clamp(slot, 1, 4);
    for (;;) {
      for (int32_t p = 0; p < 2 * c->kind; ++p) c->points[p] = RandomPoint(rng);
      if (!SparseConstant(*c)) return;
    }
  }
  for (;;) {
    int32_t k = slot;
    if (slot == kSlotHaarOther) {
      static constexpr int32_t kOther[9] = {1, 2, 3, 5, 6, 7, 8, 9, 10};
      k = kOther[rng.Below(9)];
    } else if (slot == kSlotHaarAnyBut4) {
      static constexpr int32_t kAny[10] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10};
      k = kAny[rng.Below(10)];
    } else if (slot == kSlotHaarAbove4) {
      // Gives kinds 5 to 10.
      k = 5 + rng.Below(6);
    }
    RandomHaarShape(rng, k, c);
    if (HaarCandidateValid(*c)) return;
  }
}

detect::SparseWeak ToSparseWeak(const Candidate& c, Quant q, const int16_t* lut) {
  detect::SparseWeak w;
  w.pairCount = c.kind;
  // All eight points are copied, though only the first 2 * pairCount are evaluated.
  std::copy(c.points, c.points + 8, w.points);
  w.offset = q.offset;
  w.scale = q.scale;
  std::memcpy(w.lut, lut, sizeof w.lut);
  return w;
}

detect::HaarWeak ToHaarWeak(const Candidate& c, Quant q, const int16_t* lut) {
  detect::HaarWeak w;
  w.kind = c.kind;
  w.a = c.a;
  w.b = c.b;
  // Clears C outside kind 4, so no leftover rectangle enters the model.
  w.c = c.kind == 4 ? c.c : HaarRect{};
  // The Haar model stores the offset as its distance from 8192: offset 1000 becomes t = 7192, and
  // FromHaarWeak turns it back with 8192 - 7192 = 1000. The two conversions must change together.
  w.t = static_cast<int32_t>(8192 - static_cast<int64_t>(q.offset));
  w.scale = q.scale;
  std::memcpy(w.lut, lut, sizeof w.lut);
  return w;
}

// Restores the feature and its quantisation; the lookup table stays behind in w.
Candidate FromSparseWeak(const detect::SparseWeak& w, Quant* q) {
  Candidate c;
  c.kind = w.pairCount;
  std::copy(w.points, w.points + 8, c.points);
  q->offset = w.offset;
  q->scale = w.scale;
  return c;
}

Candidate FromHaarWeak(const detect::HaarWeak& w, Quant* q) {
  Candidate c;
  c.kind = w.kind;
  c.a = w.a;
  c.b = w.b;
  c.c = w.c;
  q->offset = static_cast<int32_t>(8192 - static_cast<int64_t>(w.t));
  q->scale = w.scale;
  return c;
}

}  // namespace nce::trainer
