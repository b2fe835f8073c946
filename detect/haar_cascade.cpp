// LUT Haar cascade: loader, release, per-scale and per-orientation offsets, corners, stage sums
// and the runner.
#include "detect/haar_cascade.h"

#include <algorithm>
#include <cstring>

#include "detect/cascade_images.h"
#include "detect/haar_geometry.h"
#include "detect/qf_math.h"

namespace {

using qf_detail::EntrySize;
using qf_detail::FreeAligned;
using qf_detail::InRange;

constexpr int32_t kMaxStages = 4096;
constexpr int32_t kMaxScales = 16;
// Lookup entries are 16-bit, two to a table word.
constexpr int32_t kLutWords = QF_LUT_BINS / 2;

// A feature record is its rectangles, three for kind 4 and two otherwise, followed by the words t
// and scale.
int32_t FeatureWords(int32_t kind) { return kind == 4 ? 5 : 4; }

// Three words per weak classifier plus the extras of kinds 5 to 10. One feature each of kinds 0, 5
// and 6 gives 9 + 1 + 3 = 13, matching 3 + 4 + 6 from qfHaarOffsetWords. The writer in
// fpqf_qfInitialCascade and the reader in StageSum must keep to the same counts.
int32_t StageOffsetWords(const int32_t* kc, int32_t n) {
  return 3 * n + kc[5] + 3 * kc[6] + kc[7] + kc[8] + kc[9] + kc[10];
}

bool RectInside(uint32_t r, int32_t W, int32_t H) {
  return qfRectW(r) >= 1 && qfRectH(r) >= 1 && qfRectX(r) + qfRectW(r) <= W && qfRectY(r) + qfRectH(r) <= H;
}


// The tables lie inside an array of 32-bit words; copying the bytes avoids reading it through a
// pointer of another type.
int16_t LutAt(const int16_t* lut, int32_t i) {
  int16_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(lut) + 2 * i, sizeof v);
  return v;
}

}  // namespace

int32_t qfHaarOffsetWords(int32_t kind) {
  if (kind <= 4) return 3;
  return kind == 6 ? 6 : 4;
}

// The loader carves each shared block so that stage 0 points at its start, which is why stage 0
// alone is used to free them. The lookup tables are not freed, since they belong to the loaded
// table.
void ReleaseHaarCascade(qfHaarCascade* c, MHandle hMemMgr, uint32_t rangeSize, const void* rangeBase) {
  if (!c) return;
  if (c->stages) {
    const qfHaarStage& s0 = c->stages[0];
    FreeAligned(s0.features, hMemMgr);
    if (!InRange(s0.weakParams, rangeSize, rangeBase)) FreeAligned(s0.weakParams, hMemMgr);
    if (!InRange(s0.packed[0], rangeSize, rangeBase)) FreeAligned(s0.packed[0], hMemMgr);
    // The shared offset block is reachable only through stage 0's pointer block, so it must go
    // before the loop below frees that block.
    if (s0.offsets[0] && !InRange(s0.offsets[0][0], rangeSize, rangeBase)) FreeAligned(s0.offsets[0][0], hMemMgr);
    for (int32_t s = 0; s < c->stageCount; ++s) FreeAligned(c->stages[s].offsets[0], hMemMgr);
  }
  FreeAligned(c->scaleArea, hMemMgr);
  FreeAligned(c->stages, hMemMgr);
  FreeAligned(c, hMemMgr);
}

// Works in two passes over the table. The first checks every count, rectangle and length and adds
// up the sizes; the second copies without further checks and relies on the first. The cascade
// keeps pointers into the table, so the table must outlive it, and a mirror cascade needs the
// base's table as well.
qfHaarCascade* fpqf_LoadLUTHidCascade(MHandle hMemMgr, const qfHaarCascade* base, const uint32_t* table,
                                      uint32_t tableWords, int32_t scaleCount, bool* noMemory) {
  if (noMemory) *noMemory = false;
  if (!table || tableWords < 4 || scaleCount < 1 || scaleCount > kMaxScales) return nullptr;
  const int32_t N = static_cast<int32_t>(table[1]);
  const int32_t W = static_cast<int32_t>(table[2]), H = static_cast<int32_t>(table[3]);
  // Rectangles are stored in bytes, hence the 255 limit, and a side of at least 3 keeps the inner
  // side W - 2 used for scaleArea above zero.
  if (N < 1 || N > kMaxStages || W != H || W < 3 || W > 255) return nullptr;
  if (base && (base->stageCount != N || base->windowWidth != W)) return nullptr;
  const bool mirror = base != nullptr;

  // Parse and check the whole table before allocating anything.
  int64_t nTotal = 0, oTotal = 0;
  uint64_t pos = 4;
  for (int32_t s = 0; s < N; ++s) {
    if (pos + QF_HAAR_STAGE_HEADER_WORDS > tableWords) return nullptr;
    const uint32_t* h = table + pos;
    const int32_t n = static_cast<int32_t>(h[0]);
    int32_t kc[QF_HAAR_KINDS];
    int64_t sum = 0, words = 0;
    for (int k = 0; k < QF_HAAR_KINDS; ++k) {
      kc[k] = static_cast<int32_t>(h[1 + k]);
      if (kc[k] < 0) return nullptr;
      // The 64-bit sum keeps eleven large counts from wrapping to a value that happens to equal n.
      sum += kc[k];
      words += static_cast<int64_t>(kc[k]) * FeatureWords(k);
    }
    if (n < 0 || sum != n) return nullptr;
    // A mirror reads the base's tables by position, so each stage needs the same number of
    // features of each kind, or classifiers would pick up another feature's table.
    if (mirror && (base->stages[s].weakCount != n || std::memcmp(base->stages[s].kindCounts, kc, sizeof kc) != 0))
      return nullptr;
    pos += QF_HAAR_STAGE_HEADER_WORDS;
    if (pos + static_cast<uint64_t>(words) > tableWords) return nullptr;
    const uint32_t* f = table + pos;
    // The binding and the stage sums rely on each kind's shape and on every scaled rectangle
    // staying inside the scaled window; a feature that breaks either would read outside it.
    for (int k = 0; k < QF_HAAR_KINDS; ++k)
      for (int32_t j = 0; j < kc[k]; ++j) {
        const int32_t rects = k == 4 ? 3 : 2;
        for (int r = 0; r < rects; ++r)
          if (!RectInside(f[r], W, H)) return nullptr;
        const qfHaarFeature feature{{f[0], f[1], k == 4 ? f[2] : 0u}};
        if (!qfHaarFeatureShapeOk(feature, k) || !qfHaarFeatureScalesInside(feature, k, W, scaleCount)) return nullptr;
        f += FeatureWords(k);
      }
    pos += static_cast<uint64_t>(words);
    // A mirror table carries lookup tables only for kinds 0 and 4; a full one has a table for each
    // weak classifier.
    const int64_t luts = mirror ? kc[0] + kc[4] : n;
    pos += static_cast<uint64_t>(luts) * kLutWords;
    if (pos > tableWords) return nullptr;
    nTotal += n;
    oTotal += StageOffsetWords(kc, n);
  }
  if (pos != tableWords) return nullptr;
  // The limits also keep the 32-bit size casts below from cutting off high bits. Offsets need four
  // orientations times scaleCount copies of oTotal words, four bytes each.
  if (nTotal * 12 > QF_MAX_ALLOC || oTotal * 4 * 4 * scaleCount > QF_MAX_ALLOC || nTotal == 0) return nullptr;

  // The table is sound from here on: a null is a lack of memory.
  if (noMemory) *noMemory = true;
  auto* c = static_cast<qfHaarCascade*>(fpqf_qfAlloc(sizeof(qfHaarCascade), hMemMgr));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->stageCount = 0;  // raised once the stage records exist, so a failed load frees only what it made
  c->scaleCount = scaleCount;
  c->windowWidth = W;
  c->windowHeight = H;
  c->scaleArea = static_cast<uint32_t*>(fpqf_qfAlloc(sizeof(uint32_t) * scaleCount, hMemMgr));
  c->stages = static_cast<qfHaarStage*>(fpqf_qfAlloc(sizeof(qfHaarStage) * N, hMemMgr));
  auto* features = static_cast<qfHaarFeature*>(fpqf_qfAlloc(static_cast<uint32_t>(nTotal * sizeof(qfHaarFeature)), hMemMgr));
  auto* params = static_cast<qfHaarWeakParam*>(fpqf_qfAlloc(static_cast<uint32_t>(nTotal * sizeof(qfHaarWeakParam)), hMemMgr));
  auto* packed = static_cast<uint32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(4 * nTotal * 4), hMemMgr));
  auto* offsets = static_cast<uint32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(4 * scaleCount * oTotal * 4), hMemMgr));
  bool ok = c->scaleArea && c->stages && features && params && packed && offsets;
  // Recording the shared blocks in stage 0 before checking for failure lets ReleaseHaarCascade
  // find them. Clearing the records first leaves the remaining pointers null.
  if (c->stages) {
    std::memset(c->stages, 0, sizeof(qfHaarStage) * N);
    c->stages[0].features = features;
    c->stages[0].weakParams = params;
    c->stages[0].packed[0] = packed;
  }
  for (int32_t s = 0; ok && s < N; ++s) {
    auto** block = static_cast<uint32_t**>(fpqf_qfAlloc(sizeof(uint32_t*) * 4 * scaleCount, hMemMgr));
    // Raised even if this stage's block failed, which is harmless because the cleared record still
    // has a null pointer there.
    c->stageCount = s + 1;
    if (!block) {
      ok = false;
      break;
    }
    // One block per stage holds the pointers of all four orientations, so offsets[0] is the
    // address to free and the other three point inside it.
    for (int o = 0; o < 4; ++o) c->stages[s].offsets[o] = block + o * scaleCount;
  }
  if (!ok) {
    // Stage 0 still records the shared blocks; the offset block is found through it.
    if (c->stages && c->stages[0].offsets[0]) c->stages[0].offsets[0][0] = offsets;
    else FreeAligned(offsets, hMemMgr);
    if (!c->stages) {
      FreeAligned(features, hMemMgr);
      FreeAligned(params, hMemMgr);
      FreeAligned(packed, hMemMgr);
    }
    ReleaseHaarCascade(c, hMemMgr, 0, nullptr);
    return nullptr;
  }
  if (noMemory) *noMemory = false;
  c->stageCount = N;

  // The last entry is scale 1.0 and each earlier one is 1.2 times larger. With W = 24 and three
  // scales, the inner sides 22, 26.4 and 31.68 round to 22, 26 and 32, so the entries from last to
  // first are 484, 676 and 1024.
  double f = 1.0;
  for (int32_t k = scaleCount - 1; k >= 0; --k) {
    const int64_t a = static_cast<int64_t>((W - 2) * f + 0.5);
    c->scaleArea[k] = static_cast<uint32_t>(a * a);
    f *= 1.2;
  }
  pos = 4;
  int64_t nDone = 0, oDone = 0;
  for (int32_t s = 0; s < N; ++s) {
    qfHaarStage& st = c->stages[s];
    const uint32_t* h = table + pos;
    st.weakCount = static_cast<int32_t>(h[0]);
    for (int k = 0; k < QF_HAAR_KINDS; ++k) st.kindCounts[k] = static_cast<int32_t>(h[1 + k]);
    st.threshold = static_cast<int32_t>(h[12]);
    pos += QF_HAAR_STAGE_HEADER_WORDS;
    st.features = features + nDone;
    st.weakParams = params + nDone;
    for (int o = 0; o < 4; ++o) {
      st.packed[o] = packed + o * nTotal + nDone;
      // The block is ordered by orientation, then scale, then stage. With three scales,
      // orientation index 2 at scale 1 starts at (2 * 3 + 1) * oTotal = 7 * oTotal. Stage 0 at the
      // first orientation and scale gets the block's own address, which the release depends on.
      for (int32_t k = 0; k < scaleCount; ++k) st.offsets[o][k] = offsets + (o * scaleCount + k) * oTotal + oDone;
    }
    int32_t j = 0;
    for (int k = 0; k < QF_HAAR_KINDS; ++k)
      for (int32_t i = 0; i < st.kindCounts[k]; ++i, ++j) {
        const uint32_t* w = table + pos;
        st.features[j].rect[0] = w[0];
        st.features[j].rect[1] = w[1];
        st.features[j].rect[2] = k == 4 ? w[2] : 0;
        const int32_t t = static_cast<int32_t>(w[FeatureWords(k) - 2]);
        // Subtracted as unsigned so that an extreme t wraps instead of overflowing a signed
        // integer.
        st.weakParams[j].offset = static_cast<int32_t>(8192u - static_cast<uint32_t>(t));
        st.weakParams[j].scale = static_cast<int32_t>(w[FeatureWords(k) - 1]);
        pos += static_cast<uint64_t>(FeatureWords(k));
      }
    // Kind 0 tables come first and kind 4 tables directly after them, whatever order the features
    // have; StageSum indexes them on that basis.
    st.luts04 = reinterpret_cast<const int16_t*>(table + pos);
    pos += static_cast<uint64_t>(st.kindCounts[0] + st.kindCounts[4]) * kLutWords;
    if (mirror) {
      // Only the pointer into the base's table is copied, so the base record itself is not needed
      // for these lookups later.
      st.lutsRest = base->stages[s].lutsRest;
    } else {
      st.lutsRest = reinterpret_cast<const int16_t*>(table + pos);
      pos += static_cast<uint64_t>(st.weakCount - st.kindCounts[0] - st.kindCounts[4]) * kLutWords;
    }
    nDone += st.weakCount;
    oDone += StageOffsetWords(st.kindCounts, st.weakCount);
  }
  return c;
}

namespace {

// Placement of an upright rectangle in the window of orientation o (0..3) at window size Z = M + 1,
// and the integral point that corresponds to its upright top-left corner. Starts below 0 are
// pulled to the window edge in every orientation, so no read leaves the window's integral.
struct Placed {
  int32_t col, row;
};

// Turns the rectangle by quarter turns and returns the point where its upright top-left corner
// ends up. For Z = 24 and x 2, y 3, w 4, h 5, case 1 starts at column 3 and row 24 - 2 - 4 = 18
// and returns (3, 22), the lower left corner, from which the upright x axis runs upwards.
Placed CornerOf(int32_t o, int32_t Z, int32_t x, int32_t y, int32_t w, int32_t h) {
  switch (o) {
    case 0: return {std::max(0, x), std::max(0, y)};
    case 1: {
      const int32_t cx = std::max(0, y), ry = std::max(0, Z - x - w);
      return {cx, ry + w};
    }
    case 2: {
      const int32_t cx = std::max(0, Z - y - h), ry = std::max(0, x);
      return {cx + h, ry};
    }
    default: {
      const int32_t cx = std::max(0, Z - x - w), ry = std::max(0, Z - y - h);
      return {cx + w, ry + h};
    }
  }
}

// Integral steps per pixel along the upright x and y axes in orientation o.
void AxisSteps(int32_t o, int32_t R, int32_t* ex, int32_t* ey) {
  switch (o) {
    case 0: *ex = 1; *ey = R; break;
    case 1: *ex = -R; *ey = 1; break;
    case 2: *ex = R; *ey = -1; break;
    default: *ex = -1; *ey = -R; break;
  }
}

// Column and row take 10 bits each and the two lengths 5 bits each, from the lowest bit upwards.
uint32_t Packed(Placed p, int32_t a, int32_t b) {
  const uint32_t col = static_cast<uint32_t>(std::max(0, p.col)) & 1023u, row = static_cast<uint32_t>(std::max(0, p.row)) & 1023u;
  return col | (row << 10) | ((static_cast<uint32_t>(a) & 31u) << 20) | ((static_cast<uint32_t>(b) & 31u) << 25);
}

}  // namespace

// Offsets are computed from the sum image's row length, so an image with another number of columns
// needs a new binding. The window corners are not touched here: call
// qfSetImagesForHaarClassifierCascade after each binding, or the runner keeps using the corners of
// the earlier images.
int32_t fpqf_qfInitialCascade(qfHaarCascade* c, const void* sum, const void* squareSum, const void* narrowSum) {
  if (!c) return QF_CASCADE_ERR_ARG;
  // A refused binding leaves the cascade bound as it was: its offsets belong to those images.
  qfMat sm{}, sq{}, nm{};
  // The three headers are built in locals first, so a failure on a later image cannot leave the
  // cascade half changed. The narrow image is optional.
  if (!fpqf_qfGetMat(sum, &sm, nullptr) || !fpqf_qfGetMat(squareSum, &sq, nullptr) ||
      (narrowSum && !fpqf_qfGetMat(narrowSum, &nm, nullptr)))
    return QF_CASCADE_ERR_ARG;
  c->sum = sm;
  c->squareSum = sq;
  c->narrowSum = nm;
  const int32_t R = c->sum.cols;
  for (int32_t k = 0; k < c->scaleCount; ++k) {
    int32_t S = 0, M = 0;
    // Every scale gets its own offsets, so the runner does no scaling of rectangles per window.
    qfHaarScaleOf(k, c->scaleCount, c->windowWidth, &S, &M, nullptr);
    const int32_t Z = M + 1;
    for (int32_t o = 0; o < 4; ++o) {
      int32_t ex = 0, ey = 0;
      AxisSteps(o, R, &ex, &ey);
      for (int32_t s = 0; s < c->stageCount; ++s) {
        qfHaarStage& st = c->stages[s];
        uint32_t* out = st.offsets[o][k];
        int32_t j = 0;
        for (int32_t kind = 0; kind < QF_HAAR_KINDS; ++kind)
          for (int32_t i = 0; i < st.kindCounts[kind]; ++i, ++j) {
            qfHaarUpright g;
            qfHaarScaleFeature(st.features[j], kind, S, &g);
            const Placed p0 = CornerOf(o, Z, g.x[0], g.y[0], g.w[0], g.h[0]);
            // A position in the sum image counted in elements, relative to the window's top-left
            // element.
            const uint32_t corner0 = static_cast<uint32_t>(p0.col + p0.row * R);
            // Some features repeat their cells along y instead of x. Choosing the step here lets
            // StageSum treat both directions with the same code.
            const int32_t e1 = g.firstAxisY ? ey : ex, e2 = g.firstAxisY ? ex : ey;
            // The number and order of words written per kind are a contract with StageSum, which
            // walks them with a single cursor. Negative steps are stored as wrapped unsigned
            // values and turned signed again on reading.
            if (kind <= 4) {
              *out++ = corner0;
              *out++ = static_cast<uint32_t>(g.unit * e1);
              *out++ = static_cast<uint32_t>(g.second * e2);
            } else if (kind == 5 || kind == 6) {
              const Placed p1 = CornerOf(o, Z, g.x[1], g.y[1], g.w[1], g.h[1]);
              *out++ = corner0;
              *out++ = static_cast<uint32_t>(g.w[0] * ex);
              *out++ = static_cast<uint32_t>(g.h[0] * ey);
              *out++ = static_cast<uint32_t>(p1.col + p1.row * R);
              if (kind == 6) {
                *out++ = static_cast<uint32_t>(g.w[1] * ex);
                *out++ = static_cast<uint32_t>(g.h[1] * ey);
              }
            } else {
              const Placed p1 = CornerOf(o, Z, g.x[1], g.y[1], g.w[1], g.h[1]);
              *out++ = corner0;
              *out++ = static_cast<uint32_t>(g.unit * e1);
              *out++ = static_cast<uint32_t>(g.second * e2);
              *out++ = static_cast<uint32_t>(p1.col + p1.row * R);
            }
            // The last scale index is scale 1.0, the only one the packed words describe.
            if (k == c->scaleCount - 1) {
              // Kind 5 needs the corners of both rectangles, so it uses 5 bits for each
              // coordinate; a reader of packed has to know the kind to pick the layout.
              if (kind == 5) {
                const Placed p1 = CornerOf(o, Z, g.x[1], g.y[1], g.w[1], g.h[1]);
                st.packed[o][j] = (static_cast<uint32_t>(p0.col) & 31u) | ((static_cast<uint32_t>(p1.col) & 31u) << 5) |
                                  ((static_cast<uint32_t>(p0.row) & 31u) << 10) | ((static_cast<uint32_t>(p1.row) & 31u) << 15) |
                                  ((static_cast<uint32_t>(g.w[0]) & 31u) << 20) | ((static_cast<uint32_t>(g.h[0]) & 31u) << 25);
              } else {
                st.packed[o][j] = Packed(p0, g.unit ? g.unit : g.w[0], g.second ? g.second : g.h[0]);
              }
            }
          }
      }
    }
  }
  return QF_CASCADE_OK;
}

// Must follow fpqf_qfInitialCascade, whose image headers it reads. The f given here has to be the
// scale of the scaleIndex later passed to the runner, because the runner combines these corners
// with scaleArea for that index.
qfHaarCascade* qfSetImagesForHaarClassifierCascade(qfHaarCascade* c, double f) {
  if (!c || f <= 0) return c;
  const qf_detail::WindowCorners w = qf_detail::ScaledWindowCorners(c->windowWidth, c->windowHeight, f);
  qf_detail::SetCorners(c->sumCorners, c->sum, w);
  qf_detail::SetCorners(c->narrowCorners, c->narrowSum, w);
  qf_detail::SetCorners(c->squareCorners, c->squareSum, w);
  return c;
}

namespace {

// Sign of an inclusion-exclusion sum taken from the rotated upright corner: one reversed axis
// (orientations 2 and 3) flips it.
template <int O>
constexpr int32_t kSign = (O == 1 || O == 2) ? -1 : 1;

template <int O>
struct Rects {
  const int32_t* w;
  // The cast brings back negative offsets: 100 plus a stored step of -50 wraps as unsigned and
  // comes out as 50.
  int32_t at(uint32_t off) const { return w[static_cast<int32_t>(off)]; }
  int32_t rect(uint32_t p, uint32_t a, uint32_t b) const {
    // Unsigned arithmetic lets the running integral wrap; the rectangle sum is still right as long
    // as it fits 32 bits itself.
    const uint32_t v = static_cast<uint32_t>(at(p)) - static_cast<uint32_t>(at(p + a)) - static_cast<uint32_t>(at(p + b)) +
                       static_cast<uint32_t>(at(p + a + b));
    return kSign<O> * static_cast<int32_t>(v);
  }
};

// Visits the features in the order of the loader, grouped by kind, and advances the offset cursor
// by the words each kind owns. Each feature value is turned into a bin of its own lookup table,
// and the entries add up to the stage sum.
template <int O>
int32_t StageSum(const qfHaarStage* st, const uint32_t* off, uint32_t inverse, const int32_t* window) {
  const Rects<O> r{window};
  int32_t sum = 0, j = 0, j04 = 0, jr = 0;
  for (int32_t kind = 0; kind < QF_HAAR_KINDS; ++kind) {
    for (int32_t i = 0; i < st->kindCounts[kind]; ++i, ++j) {
      int32_t v = 0;
      if (kind <= 4) {
        const uint32_t p = off[0], a = off[1], b = off[2];
        off += 3;
        // For kinds 0 to 3 the offset a steps from one cell to the next. Kinds 2 and 3 take three
        // times the middle cell minus all three, so an even area cancels: cells of 40 give 3 * 40
        // - 120 = 0.
        if (kind <= 1) v = r.rect(p, a, b) - r.rect(p + a, a, b);
        else if (kind <= 3) v = 3 * r.rect(p + a, a, b) - r.rect(p, 3 * a, b);
        else v = r.rect(p, a, b) - r.rect(p + a, a, b) - r.rect(p + b, a, b) + r.rect(p + a + b, a, b);
      } else if (kind == 5) {
        v = r.rect(off[3], off[1], off[2]) - r.rect(off[0], off[1], off[2]);
        off += 4;
      } else if (kind == 6) {
        v = r.rect(off[3], off[4], off[5]) - r.rect(off[0], off[1], off[2]);
        off += 6;
      } else {
        const int32_t units = kind == 10 ? 4 : 3;
        // The inner cell is weighted by the number of cells in the outer rectangle, which again
        // gives 0 on an even area.
        v = units * r.rect(off[3], off[1], off[2]) - r.rect(off[0], static_cast<uint32_t>(units) * off[1], off[2]);
        off += 4;
      }
      const int32_t bin = qfLutBin(st->weakParams[j].offset, v, inverse, st->weakParams[j].scale);
      const int16_t* lut;
      if (kind == 0) lut = st->luts04 + static_cast<ptrdiff_t>(j04++) * QF_LUT_BINS;
      else if (kind == 4) lut = st->luts04 + static_cast<ptrdiff_t>(st->kindCounts[0] + i) * QF_LUT_BINS;
      else lut = st->lutsRest + static_cast<ptrdiff_t>(jr++) * QF_LUT_BINS;
      sum += LutAt(lut, bin);
    }
  }
  return sum;
}

}  // namespace

int32_t qfComputeStageSum(const qfHaarStage* s, const uint32_t* o, uint32_t inv, const int32_t* w) { return StageSum<0>(s, o, inv, w); }
int32_t qfComputeStageSum2(const qfHaarStage* s, const uint32_t* o, uint32_t inv, const int32_t* w) { return StageSum<1>(s, o, inv, w); }
int32_t qfComputeStageSum3(const qfHaarStage* s, const uint32_t* o, uint32_t inv, const int32_t* w) { return StageSum<2>(s, o, inv, w); }
int32_t qfComputeStageSum4(const qfHaarStage* s, const uint32_t* o, uint32_t inv, const int32_t* w) { return StageSum<3>(s, o, inv, w); }

// Normalises the window by its deviation, then runs the stages until one rejects. The position is
// not checked against the image, so the caller must keep the whole scaled window inside it.
int32_t qfRunLUTHaarClassifierCascade(const qfHaarCascade* c, qfPoint pos, int32_t orientation, int32_t scaleIndex,
                                      int32_t* confidence) {
  if (!c || !c->sumCorners[0] || !c->squareCorners[0] || scaleIndex < 0 || scaleIndex >= c->scaleCount) {
    if (confidence) *confidence = 0;
    return 0;
  }
  // Computed in 64 bits so that row times columns cannot overflow; the same index later gives the
  // window pointer for the stage sums.
  const int64_t i = pos.x + static_cast<int64_t>(pos.y) * c->sum.cols;
  int32_t sv[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&sv[k], c->sumCorners[k] + 4 * i, 4);
  const int64_t s = static_cast<int32_t>(static_cast<uint32_t>(sv[0]) - static_cast<uint32_t>(sv[1]) -
                                         static_cast<uint32_t>(sv[2]) + static_cast<uint32_t>(sv[3]));
  const int64_t j = pos.x + static_cast<int64_t>(pos.y) * c->squareSum.cols;
  int64_t q;
  if (EntrySize(c->squareSum) == 8) {
    int64_t qv[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&qv[k], c->squareCorners[k] + 8 * j, 8);
    q = qv[0] - qv[1] - qv[2] + qv[3];
  } else {
    uint32_t qv[4];
    for (int k = 0; k < 4; ++k) std::memcpy(&qv[k], c->squareCorners[k] + 4 * j, 4);
    // The 32-bit differences wrap, and the result is right while the window's true sum of squares
    // stays below 2^32.
    q = static_cast<uint32_t>(qv[0] - qv[1] - qv[2] + qv[3]);
  }
  // Area times the sum of squares minus the squared sum is the variance times the area squared.
  // Pixels 1, 1, 3, 3 give 20 * 4 - 8 * 8 = 16, which is variance 1 times 4 * 4.
  const int64_t v = q * c->scaleArea[scaleIndex] - s * s;
  // An even window has no deviation to divide by, so it is turned down before the inverse is
  // taken.
  if (v < 1) {
    if (confidence) *confidence = 0;
    return 0;
  }
  const uint32_t inverse = qfInverseDeviation(v);
  const int32_t* window = reinterpret_cast<const int32_t*>(c->sum.data) + i;
  const int32_t o = (orientation >= 1 && orientation <= 3) ? orientation - 1 : 3;
  using Fn = int32_t (*)(const qfHaarStage*, const uint32_t*, uint32_t, const int32_t*);
  static constexpr Fn kSums[4] = {qfComputeStageSum, qfComputeStageSum2, qfComputeStageSum3, qfComputeStageSum4};
  // Margins in 64 bits: a threshold near either end of its i32 range would wrap a 32-bit one.
  // The confidence, a mean of margins >> 10, fits 32 bits again.
  int64_t acc = 0;
  for (int32_t st = 0; st < c->stageCount; ++st) {
    const qfHaarStage& stage = c->stages[st];
    const int64_t m = static_cast<int64_t>(kSums[o](&stage, stage.offsets[o][scaleIndex], inverse, window)) - stage.threshold;
    // A sum equal to the threshold rejects. Rejection at stage 0 returns 0, the same value as a
    // flat window, so acceptance has to be tested as a result of 1.
    if (m < 1) return -st;
    // Each margin is shifted before adding: margins 3072 and 1023 count as 3 and 0, and over two
    // stages the confidence is 3 / 2 = 1.
    acc += m >> 10;
  }
  if (confidence) *confidence = c->stageCount ? static_cast<int32_t>(acc / c->stageCount) : 0;
  return 1;
}
