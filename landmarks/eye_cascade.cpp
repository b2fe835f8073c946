// Open-eye LUT cascade: loader, per-scale feature geometry, scan with variance normalisation in
// 32-bit wrapping arithmetic, and grouping by the largest class.
#include "landmarks/eye_cascade.h"
#include "detect/qf_math.h"
#include "landmarks/tavrel_imgproc.h"

#include <algorithm>
#include <cstring>

namespace tvl {
namespace {

// Turns a packed model blob into one allocated cascade block, then slides scaled windows over an
// image and keeps those that pass the stages. ParseBlob checks sizes and rectangle shapes first,
// and the loader relies on that when it re-reads the same bytes without checking. Each detection
// call builds two integral images, recomputes the scale factors and feature offsets inside the
// cascade, scans, and then optionally merges the hits. Since a scan writes to the cascade it is
// given, two scans must not share one at the same time. Load must come before detection, and
// release must wait until the last scan has ended.
int32_t ReadI32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return static_cast<int32_t>(v);
}

// Rounds up to a multiple of 8, so 13 becomes 20 & ~7 = 16 and 16 stays 16. The loader uses it to
// keep every carved table 8-byte aligned.
size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

// Checks only the far edges because x and y come from unpacked bytes and cannot be negative. An
// empty rectangle is refused.
bool Inside(EclRect r, int32_t w, int32_t h) {
  return r.w >= 1 && r.h >= 1 && r.x + r.w <= w && r.y + r.h <= h;
}

// The shapes the detector's arithmetic assumes (see the feature-kind table).
bool ShapeOk(int32_t kind, EclRect A, EclRect B, int32_t w, int32_t h) {
  // Both rectangles must lie in the base window for every kind, even where the scaled geometry is
  // later derived from A alone.
  if (!Inside(A, w, h) || !Inside(B, w, h)) return false;
  switch (kind) {
    case 0: case 2: case 7: case 9: return A.h == B.h;
    case 1: case 3: case 8: case 10: return A.w == B.w;
    case 5: return A.w == B.w && A.h == B.h;
    // The second rectangle is the first one turned on its side. Equal widths would make both
    // squares, which belong to kind 5, and EclScaleFeature refuses them here too.
    case 6: return A.w == B.h && A.h == B.w && A.w != B.w;
    default: return true;
  }
}

// Totals gathered while validating; weaks sums over all stages and sizes the loader's single
// allocation.
struct ParsedCounts {
  int32_t stages = 0;
  int64_t weaks = 0;
};

// Walks the stages exactly as the loader will, testing each record's extent before reading it.
// Bytes left after the last stage are accepted. On failure pc may hold a partial weak count, so it
// is usable only after a true return.
bool ParseBlob(const uint8_t* blob, uint32_t bytes, ParsedCounts* pc) {
  if (!blob || bytes < ECL_BLOB_HEADER_BYTES) return false;
  const int32_t sc = ReadI32(blob + 4), w = ReadI32(blob + 8), h = ReadI32(blob + 12);
  // Sides of at least 3 keep width - 2 and height - 2 positive, which the normalisation area
  // needs. The upper limit of 255 matches rectangle coordinates that are stored as single bytes.
  if (sc < 1 || sc > ECL_MAX_STAGES || w < 3 || w > 255 || h < 3 || h > 255) return false;
  size_t off = ECL_BLOB_HEADER_BYTES;
  for (int32_t s = 0; s < sc; ++s) {
    if (off + ECL_STAGE_HEADER_BYTES > bytes) return false;
    const int32_t n = ReadI32(blob + off);
    if (n < 0 || n > ECL_MAX_WEAKS) return false;
    // Summed in 64 bits so that large per-kind counts cannot wrap around to match n.
    int64_t total = 0;
    for (int32_t k = 0; k < ECL_KINDS; ++k) {
      const int32_t c = ReadI32(blob + off + 4 + 4 * k);
      if (c < 0) return false;
      total += c;
    }
    if (total != n) return false;
    size_t p = off + ECL_STAGE_HEADER_BYTES;
    for (int32_t k = 0; k < ECL_KINDS; ++k) {
      const int32_t c = ReadI32(blob + off + 4 + 4 * k);
      // A record is two rectangle words (8 bytes), 48 table entries (192) and two bin words (8),
      // which makes 208. Kind 4 adds one more word.
      const size_t rec = k == 4 ? ECL_WEAK_BYTES + 4 : ECL_WEAK_BYTES;
      for (int32_t i = 0; i < c; ++i) {
        if (p + rec > bytes) return false;
        const EclRect A = EclUnpack(static_cast<uint32_t>(ReadI32(blob + p)));
        const EclRect B = EclUnpack(static_cast<uint32_t>(ReadI32(blob + p + 4)));
        if (!ShapeOk(k, A, B, w, h)) return false;
        if (k == 4 && !Inside(EclUnpack(static_cast<uint32_t>(ReadI32(blob + p + 8))), w, h)) return false;
        p += rec;
      }
    }
    pc->weaks += n;
    off = p;
  }
  pc->stages = sc;
  return true;
}

// Sum of a rectangle from its first corner c and two element offsets. The offsets are
// interchangeable, so a may step along a row and b down the rows, or the reverse; horizontal and
// vertical kinds share code because of this. Unsigned arithmetic lets the integral wrap while the
// difference stays correct modulo 2^32.
inline int32_t RectSum(const int32_t* I, int64_t c, int64_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(I[c]) - static_cast<uint32_t>(I[c + a]) -
                              static_cast<uint32_t>(I[c + b]) + static_cast<uint32_t>(I[c + a + b]));
}

// Takes four absolute corners and widens the unsigned result, so a sum above 2^31 stays positive
// in the 64-bit variance arithmetic.
inline int64_t WindowSum(const int32_t* I, int64_t a, int64_t b, int64_t c, int64_t d) {
  return static_cast<uint32_t>(static_cast<uint32_t>(I[a]) - static_cast<uint32_t>(I[b]) - static_cast<uint32_t>(I[c]) +
                               static_cast<uint32_t>(I[d]));
}

inline int32_t Mul(int32_t k, int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(k) * static_cast<uint32_t>(v)); }
inline int32_t Sub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace

// Exact roots: the vision core's bit-by-bit root serves both widths.
uint32_t TAVREL_ecl_qfSqrt_32(uint32_t x) { return qfISqrt64(x); }

uint32_t TAVREL_ecl_qfSqrt_64(uint64_t x) { return qfISqrt64(x); }

int32_t TAVREL_ecl_SimilarRects(const void* pa, const void* pb, void*) {
  EclHit a, b;
  std::memcpy(&a, pa, sizeof a);
  std::memcpy(&b, pb, sizeof b);
  const int32_t dx = (a.width + 2) / 5, dy = (a.height + 2) / 5;
  return a.x - dx <= b.x && b.x <= a.x + dx && a.y - dy <= b.y && b.y <= a.y + dy &&
         b.width <= (6 * a.width + 2) / 5 && (6 * b.width + 2) / 5 >= a.width;
}

// Returns without writing any sums when a supplied image fails the matrix conversion; the caller
// gets no status.
void TAVREL_ecl_qfIntegral(const qfImage* src, qfImage* sum, qfImage* sqsum) {
  qfMat m;
  if (!src || !TAVREL_ecl_qfGetMat(src, &m, nullptr) || !sum || !TAVREL_ecl_qfGetMat(sum, &m, nullptr)) return;
  if (sqsum && !TAVREL_ecl_qfGetMat(sqsum, &m, nullptr)) return;
  // Same summed-area values as the base library's integral.
  TAVREL_qfIntegral(src, sum, sqsum);
}

// Climbs to the largest factor first, then steps down by about 1 / 1.15. With scales = 2 it yields
// 1.74900625 and then about 1.520875, with Q10 values 1790 and 1557. The bound sits slightly under
// the base factor so that rounding in the repeated products does not lose the last scale.
int32_t EclScaleFactors(int32_t scales, double* f, int32_t* fq) {
  double v = kEclBaseScale;
  for (int32_t k = 0; k < scales - 1; ++k) v *= kEclScaleStep;
  int32_t n = 0;
  while (v > kEclScaleBound && n < scales) {
    f[n] = v;
    fq[n] = static_cast<int32_t>(v * 1024);
    ++n;
    v *= kEclScaleDown;
  }
  return n;
}

// Precomputes corner offsets so the scan only adds the window position. Sizes are rounded once and
// the parts are built from the rounded value, which keeps their areas balanced. The offsets depend
// on L, so they hold only for integral images with that row length.
bool EclScaleFeature(int32_t kind, EclRect A, EclRect B, int32_t fq, int64_t L, EclScaledFeature* o) {
  // Q10 scaling rounded to nearest: 8 at fq = 1557 gives (12456 + 512) >> 10 = 12.
  auto r = [fq](int32_t v) { return static_cast<int64_t>((v * fq + 512) >> 10); };
  auto P = [L](int64_t x, int64_t y) { return x + y * L; };
  *o = {};
  o->p = P(r(A.x), r(A.y));
  switch (kind) {
    case 0: o->a = (r(A.w) + 1) >> 1; o->b = r(A.h) * L; break;
    case 1: o->a = ((r(A.h) + 1) >> 1) * L; o->b = r(B.w); break;
    // 1365 / 4096 is close to one third, so a scaled width of 12 gives (16380 + 2048) >> 12 = 4.
    // The value step uses 3 * a as the full width, so the weights cancel on flat areas even when
    // the width is not a multiple of 3.
    case 2: o->a = (r(A.w) * 1365 + 2048) >> 12; o->b = r(A.h) * L; break;
    case 3: o->a = ((r(A.h) * 1365 + 2048) >> 12) * L; o->b = r(B.w); break;
    case 4: o->a = (r(A.w) + 1) >> 1; o->b = ((r(A.h) + 1) >> 1) * L; break;
    case 5: {
      if (A.w != B.w) return false;
      // The size comes from scaling the doubled side and halving it with rounding up, so the pair
      // together spans close to the scaled double width or height.
      const int64_t w2 = (r(2 * A.w) + 1) >> 1, h2 = (r(2 * A.h) + 1) >> 1;
      o->a = w2;
      o->b = h2 * L;
      if (B.x == A.x || B.y == A.y) {
        o->q = B.x == A.x ? P(r(A.x), r(B.y)) : P(r(B.x), r(A.y));
      } else if (B.y - A.y == (A.h >> 1)) {
        o->q = P(r(B.x), r(B.y));
      } else if (B.x > A.x) {
        // Placing the second rectangle from A's corner plus the rounded size makes the two meet
        // exactly at a corner, where separately rounded positions could leave a gap or an overlap.
        o->q = P(r(A.x) + w2, r(A.y) + h2);
      } else {
        o->p = P(r(B.x) + h2, r(A.y));
        o->q = P(r(B.x), r(A.y) + h2);
      }
      break;
    }
    case 6:
      if (A.w == B.w) return false;
      // a and b describe the first rectangle, c and d the second with the sides exchanged: c is a
      // column count and d a row offset.
      o->a = r(A.w);
      o->b = r(A.h) * L;
      o->c = r(A.h);
      o->d = r(A.w) * L;
      if (A.x < B.x) {
        o->q = P(r(A.x) + r(A.w), r(A.y) + r(A.h));
      } else {
        // With B on the left, A is positioned from B's left edge plus B's width, which equals A.h,
        // so the rectangles still touch after rounding.
        o->p = P(r(B.x) + r(A.h), r(A.y));
        o->q = P(r(B.x), r(A.y) + r(A.h));
      }
      break;
    // Unlike kind 2, the inner rectangle starts at B's own scaled column, so it need not begin
    // exactly one third of the way in.
    case 7: o->a = (r(A.w) * 1365 + 2048) >> 12; o->b = r(A.h) * L; o->q = P(r(B.x), r(A.y)); break;
    case 8: o->a = ((r(A.h) * 1365 + 2048) >> 12) * L; o->b = r(B.w); o->q = P(r(A.x), r(B.y)); break;
    case 9: o->a = r(A.w) >> 2; o->b = r(A.h) * L; o->q = P(r(B.x), r(A.y)); break;
    case 10: o->a = (r(A.h) >> 2) * L; o->b = r(B.w); o->q = P(r(A.x), r(B.y)); break;
    default: return false;
  }
  return true;
}

// Evaluates one feature from precomputed offsets, with at selecting the window. Column and row
// variants share a case because RectSum accepts its offsets in either order.
int32_t EclFeatureValue(int32_t kind, const EclScaledFeature& f, const int32_t* I, int64_t at) {
  const int64_t p = f.p + at, q = f.q + at;
  switch (kind) {
    case 0:
    case 1: return Sub(RectSum(I, p, f.a, f.b), RectSum(I, p + f.a, f.a, f.b));
    case 2:
    // Three times the middle strip minus all three strips, which is zero on a uniform area.
    case 3: return Sub(Mul(3, RectSum(I, p + f.a, f.a, f.b)), RectSum(I, p, 3 * f.a, f.b));
    case 4:
      // Works out as top left plus bottom right, minus top right and bottom left.
      return Sub(Sub(RectSum(I, p, f.a, f.b), RectSum(I, p + f.a, f.a, f.b)),
                 Sub(RectSum(I, p + f.b, f.a, f.b), RectSum(I, p + f.a + f.b, f.a, f.b)));
    case 5: return Sub(RectSum(I, q, f.a, f.b), RectSum(I, p, f.a, f.b));
    case 6: return Sub(RectSum(I, q, f.c, f.d), RectSum(I, p, f.a, f.b));
    case 7:
    case 8: return Sub(Mul(3, RectSum(I, q, f.a, f.b)), RectSum(I, p, 3 * f.a, f.b));
    case 9:
    case 10: return Sub(Mul(4, RectSum(I, q, f.a, f.b)), RectSum(I, p, 4 * f.a, f.b));
    default: return 0;
  }
}

// Validates, makes one zeroed allocation, then carves every table from it. The size expression and
// the carve calls must change together, because carve does not check the end of the block. Returns
// null on a bad scale count, an invalid blob or a failed allocation.
eclLUTHidCascade* TAVREL_ecl_LoadLUTHidCascade(MHandle hMemMgr, const uint8_t* blob, uint32_t blobBytes,
                                               int32_t scales, int32_t /*sizeClass*/) {
  ParsedCounts pc;
  if (scales < 1 || scales > ECL_MAX_SCALES || !ParseBlob(blob, blobBytes, &pc)) return nullptr;
  const size_t S = static_cast<size_t>(scales), n = static_cast<size_t>(pc.weaks);
  // The last two terms cover kinds, which is rounded up separately per stage. Three stages with
  // one weak each use 3 * 8 = 24 bytes, within the 8 + 24 reserved.
  const size_t bytes = Round8(sizeof(eclLUTHidCascade)) + S * 8 + Round8(pc.stages * sizeof(EclStage)) +
                       n * ECL_BINS * 4 + n * 8 + pc.stages * S * 8 + S * n * sizeof(EclScaledFeature) + n * 24 +
                       Round8(n) + pc.stages * 8;
  auto* block = static_cast<uint8_t*>(MMemAlloc(hMemMgr, bytes));
  if (!block) return nullptr;
  std::memset(block, 0, bytes);
  uint8_t* cur = block;
  auto carve = [&cur](size_t b) {
    uint8_t* p = cur;
    cur += Round8(b);
    return p;
  };
  auto* c = reinterpret_cast<eclLUTHidCascade*>(carve(sizeof(eclLUTHidCascade)));
  c->stageCount = c->loadedStageCount = pc.stages;
  c->scaleCount = scales;
  c->width = ReadI32(blob + 8);
  c->height = ReadI32(blob + 12);
  c->areas = reinterpret_cast<int64_t*>(carve(S * 8));
  double f = kEclBaseScale;
  for (int32_t k = 0; k < scales; ++k) {
    // Factors rise here but are stored from the end, so areas[si] matches the largest-first order
    // of the scan. For width and height 20 at the base factor, each side is (int)(27.37575 + 0.5)
    // = 27 and the area 729.
    c->areas[scales - 1 - k] = static_cast<int64_t>(static_cast<int32_t>((c->width - 2) * f + 0.5)) *
                               static_cast<int32_t>((c->height - 2) * f + 0.5);
    f *= kEclScaleStep;
  }
  c->stages = reinterpret_cast<EclStage*>(carve(pc.stages * sizeof(EclStage)));
  size_t off = ECL_BLOB_HEADER_BYTES;
  for (int32_t s = 0; s < pc.stages; ++s) {
    EclStage& st = c->stages[s];
    st.weakCount = ReadI32(blob + off);
    for (int32_t k = 0; k < ECL_KINDS; ++k) st.kindCount[k] = ReadI32(blob + off + 4 + 4 * k);
    // Subtracting one lets the scan test for a difference above zero: a sum equal to the stored
    // threshold passes.
    st.thresholdMinus1 = static_cast<int32_t>(static_cast<uint32_t>(ReadI32(blob + off + 48)) - 1u);
    const size_t wn = static_cast<size_t>(st.weakCount);
    st.luts = reinterpret_cast<int32_t*>(carve(wn * ECL_BINS * 4));
    st.binPairs = reinterpret_cast<int32_t*>(carve(wn * 8));
    st.perScale = reinterpret_cast<EclScaledFeature**>(carve(S * 8));
    for (size_t k = 0; k < S; ++k) st.perScale[k] = reinterpret_cast<EclScaledFeature*>(carve(wn * sizeof(EclScaledFeature)));
    // Three slots per weak whatever the kind; the third stays zero from the memset unless the kind
    // is 4.
    st.rects = reinterpret_cast<uint64_t*>(carve(wn * 24));
    st.kinds = carve(wn);
    size_t p = off + ECL_STAGE_HEADER_BYTES, i = 0;
    for (int32_t k = 0; k < ECL_KINDS; ++k)
      for (int32_t j = 0; j < st.kindCount[k]; ++j, ++i) {
        st.kinds[i] = static_cast<uint8_t>(k);
        const int32_t words = k == 4 ? 3 : 2;
        for (int32_t w = 0; w < words; ++w) st.rects[i * 3 + w] = static_cast<uint32_t>(ReadI32(blob + p + 4 * w));
        const uint8_t* rest = blob + p + 4 * words;
        std::memcpy(st.luts + i * ECL_BINS, rest, ECL_BINS * 4);
        // 8192 is half of 2^14, so the shift by 14 in EclBin rounds v * norm - t to nearest.
        st.binPairs[i * 2] = static_cast<int32_t>(8192u - static_cast<uint32_t>(ReadI32(rest + ECL_BINS * 4)));
        st.binPairs[i * 2 + 1] = ReadI32(rest + ECL_BINS * 4 + 4);
        p += k == 4 ? ECL_WEAK_BYTES + 4 : ECL_WEAK_BYTES;
      }
    off = p;
  }
  return c;
}

// One free is enough because all tables live in the same block. The caller's pointer is cleared,
// so a second call does nothing.
void TAVREL_ecl_ReleaseLUTHidCascade(eclLUTHidCascade** c, MHandle hMemMgr) {
  if (!c || !*c) return;
  MMemFree(hMemMgr, *c);
  *c = nullptr;
}

// A class with fewer than 3 members is dropped by any class that contains it within the margin,
// whatever that one's count. A larger class needs a container with more than 3 members and more
// than its own.
void EclDropContainedClasses(const EclHit* cls, int32_t count, bool* dropped) {
  for (int32_t i = 0; i < count; ++i) {
    dropped[i] = false;
    const EclHit& a = cls[i];
    // Every other class counts, dropped or not: two classes inside each other's margin both go.
    for (int32_t j = 0; j < count && !dropped[i]; ++j) {
      if (i == j) continue;
      const EclHit& b = cls[j];
      // The margin belongs to the container: a width of 50 allows (int)(10.0 + 0.5) = 10 pixels on
      // each side.
      const int32_t dx = static_cast<int32_t>(0.2 * b.width + 0.5), dy = static_cast<int32_t>(0.2 * b.height + 0.5);
      dropped[i] = b.x - dx <= a.x && b.y - dy <= a.y && a.x + a.width <= b.x + b.width + dx &&
                   a.y + a.height <= b.y + b.height + dy && (a.w5 < 3 || b.w5 > std::max(3, a.w5));
    }
  }
}

// Returns an empty sequence when nothing is found and null on bad input or failure. The result
// lives in the caller's storage, while raw hits and labels use a child storage that cleanup
// releases.
qfSeq* TAVREL_ecl_HaarDetectObjects(const qfImage* image, eclLUTHidCascade* c, qfMemStorage* storage,
                                    MHandle hMemMgr, int32_t minNeighbours) {
  if (!image || !c || !storage || !image->data || image->depth != QF_DEPTH_8U || image->channels != 1) return nullptr;
  const int32_t W = image->width, H = image->height;
  qfSeq* result = TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq), sizeof(EclHit), storage, hMemMgr);
  if (!result) return nullptr;
  // The extra row and column give windows on the right and bottom edges their closing corners.
  qfImage* sum = TAVREL_ecl_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, hMemMgr);
  qfImage* sq = TAVREL_ecl_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, hMemMgr);
  qfMemStorage* child = TAVREL_ecl_qfCreateChildMemStorage(storage, hMemMgr);
  qfSeq* raw = child ? TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq), sizeof(EclHit), child, hMemMgr) : nullptr;
  void* classes = nullptr;
  bool ok = sum && sq && child && raw;
  auto cleanup = [&]() {
    TAVREL_ecl_qfFree(&classes, hMemMgr);
    TAVREL_ecl_qfReleaseMemStorage(&child, hMemMgr);
    TAVREL_ecl_qfReleaseImage(&sum, hMemMgr);
    TAVREL_ecl_qfReleaseImage(&sq, hMemMgr);
  };
  if (!ok) {
    cleanup();
    return nullptr;
  }
  TAVREL_ecl_qfIntegral(image, sum, sq);
  TAVREL_ecl_qfGetMat(sum, &c->sum, nullptr);
  TAVREL_ecl_qfGetMat(sq, &c->sqsum, nullptr);
  // Row length in 32-bit elements, not bytes, to match the pointer arithmetic below.
  const int64_t L = sum->rowBytes / 4;
  const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
  const int32_t* Q = reinterpret_cast<const int32_t*>(sq->data);
  const int32_t nScales = EclScaleFactors(c->scaleCount, c->f, c->fq);
  // Lowering stageCount after loading shortens the cascade; raising it cannot run past the loaded
  // stages.
  const int32_t stages = std::min(c->stageCount, c->loadedStageCount);
  // With minNeighbours at 0 the hits go straight into the result and grouping is skipped.
  qfSeq* hits = minNeighbours == 0 ? result : raw;
  bool pushFailed = false;
  for (int32_t si = 0; si < nScales && !pushFailed; ++si) {
    const double f = c->f[si];
    // The step never falls below 2 pixels, even at factors under 2.
    const int32_t st = static_cast<int32_t>(std::max(f, 2.0) * 1024);
    const int32_t ww = static_cast<int32_t>(c->width * f + 0.5), wh = static_cast<int32_t>(c->height * f + 0.5);
    // For W = 100, a 30-pixel window and st = 2048, nx = (71680 - 1024) / 2048 = 34. The last x is
    // then 66, and 66 + 30 stays inside the image.
    const int32_t nx = ((W - ww) * 1024 - st / 2) / st, ny = ((H - wh) * 1024 - st / 2) / st;
    if (nx < 1 || ny < 1) continue;
    for (int32_t s = 0; s < stages; ++s) {
      EclStage& sg = c->stages[s];
      // Rebuilt on every call because the offsets depend on this image's row length. The return
      // value can be ignored since ParseBlob has already enforced the shapes.
      for (int32_t i = 0; i < sg.weakCount; ++i)
        EclScaleFeature(sg.kinds[i], EclUnpack(static_cast<uint32_t>(sg.rects[i * 3])),
                        EclUnpack(static_cast<uint32_t>(sg.rects[i * 3 + 1])), c->fq[si], L, &sg.perScale[si][i]);
    }
    // The normalisation area leaves out a border of one base cell, scaled; its sides use the same
    // rounding as the areas table so that area matches the summed pixels.
    const int32_t r0 = static_cast<int32_t>(f + 0.5);
    const int32_t vw = static_cast<int32_t>((c->width - 2) * f + 0.5), vh = static_cast<int32_t>((c->height - 2) * f + 0.5);
    const int64_t v0 = r0 + r0 * L, v1 = v0 + vw, v2 = v0 + vh * L, v3 = v2 + vw;
    const int64_t area = c->areas[si];
    for (int32_t i = 0; i < ny && !pushFailed; ++i) {
      const int32_t y = (i * st + 512) >> 10;
      int32_t j = 0;
      while (j < nx) {
        const int32_t x = (j * st + 512) >> 10;
        const int64_t at = x + y * L;
        // The integrals wrap modulo 2^32; a window's sums are below it, so they are taken there.
        const int64_t s = WindowSum(I, at + v0, at + v1, at + v2, at + v3);
        const int64_t q2 = WindowSum(Q, at + v0, at + v1, at + v2, at + v3);
        // This is the pixel variance times area squared, so its root is area times the standard
        // deviation. With area 729 and deviation 20 the root is 14580, and norm is 2^28 / 14580 =
        // 18411.
        const int64_t var = q2 * area - s * s;
        int32_t k = 2;
        // A flat window is skipped without running any stage, and the scan moves on two steps.
        if (var != 0) {
          const int32_t norm = EclNorm(var);
          int32_t score = 0;
          int32_t failedAt = -1;
          for (int32_t sIdx = 0; sIdx < stages; ++sIdx) {
            const EclStage& sg = c->stages[sIdx];
            uint32_t acc = 0;
            const EclScaledFeature* feats = sg.perScale[si];
            for (int32_t wI = 0; wI < sg.weakCount; ++wI) {
              const int32_t v = EclFeatureValue(sg.kinds[wI], feats[wI], I, at);
              const int32_t bin = EclBin(sg.binPairs[wI * 2], sg.binPairs[wI * 2 + 1], v, norm);
              acc += static_cast<uint32_t>(sg.luts[wI * ECL_BINS + bin]);
            }
            const int32_t d = static_cast<int32_t>(acc - static_cast<uint32_t>(sg.thresholdMinus1));
            if (d <= 0) {
              failedAt = sIdx;
              break;
            }
            // The score adds up each stage's margin over its threshold in units of 1024, so a bare
            // pass adds 0.
            score += d >> 10;
          }
          if (failedAt < 0) {
            // w5 stays 0 for an ungrouped hit; grouping later stores the member count there.
            const EclHit hit{x, y, ww, wh, 0, score};
            if (!TAVREL_ecl_qfSeqPush(hits, &hit, hMemMgr)) {
              pushFailed = true;
              break;
            }
            k = 2;
          } else {
            // Failing the first stage skips the next position. Failing later suggests an eye may
            // be near, so the neighbour is tried too.
            k = failedAt == 0 ? 2 : 1;
          }
        }
        j += k;
      }
    }
  }
  // Hits it had no room for would leave a result that looks whole.
  if (pushFailed) {
    cleanup();
    return nullptr;
  }
  if (minNeighbours != 0 && raw->total > 0) {
    qfSeq* labels = nullptr;
    const int32_t nc = TAVREL_ecl_qfPartitionSeq(hMemMgr, raw, child, &labels, TAVREL_ecl_SimilarRects, nullptr, 0);
    if (!labels) {
      cleanup();
      return nullptr;
    }
    struct Cls {
      int64_t x, y, w, h, n, score;
    };
    // The extra element keeps the request above zero bytes even if there are no classes.
    classes = TAVREL_ecl_qfAlloc(static_cast<uint32_t>((nc + 1) * sizeof(Cls)), hMemMgr);
    if (!classes) {
      cleanup();
      return nullptr;
    }
    auto* cls = static_cast<Cls*>(classes);
    std::memset(cls, 0, (nc + 1) * sizeof(Cls));
    for (int32_t i = 0; i < raw->total; ++i) {
      const auto* h = static_cast<const EclHit*>(TAVREL_ecl_qfGetSeqElem(raw, i, nullptr));
      const int32_t l = *static_cast<const int32_t*>(TAVREL_ecl_qfGetSeqElem(labels, i, nullptr));
      if (l < 0 || l >= nc) continue;
      cls[l].x += h->x, cls[l].y += h->y, cls[l].w += h->width, cls[l].h += h->height;
      cls[l].n += 1, cls[l].score += h->w6;
    }
    // Only classes tied for the largest member count survive, provided that count also reaches
    // minNeighbours.
    int64_t M = 0;
    for (int32_t i = 0; i < nc; ++i) M = std::max(M, cls[i].n);
    EclHit kept[64];
    bool dropped[64];
    int32_t nk = 0;
    // Stops at 64 kept classes, the size of the local arrays; later ties are ignored.
    for (int32_t i = 0; i < nc && nk < 64; ++i) {
      const int64_t n = cls[i].n;
      if (n != M || n < minNeighbours) continue;
      // Mean rounded to nearest for these non-negative sums: n = 3 and s = 101 give 205 / 6 = 34.
      // The score below uses plain truncating division instead.
      auto mean = [n](int64_t s) { return static_cast<int32_t>((n + 2 * s) / (2 * n)); };
      kept[nk++] = {mean(cls[i].x), mean(cls[i].y), mean(cls[i].w), mean(cls[i].h), static_cast<int32_t>(n),
                    static_cast<int32_t>(cls[i].score / n)};
    }
    // Every kept class has the same count M, so no container can outnumber another here, and
    // classes are dropped only when M is below 3.
    EclDropContainedClasses(kept, nk, dropped);
    for (int32_t i = 0; i < nk; ++i) {
      if (dropped[i]) continue;
      if (!TAVREL_ecl_qfSeqPush(result, &kept[i], hMemMgr)) {
        cleanup();
        return nullptr;
      }
    }
  }
  cleanup();
  return result;
}

}  // namespace tvl
