// Byte-packed stump cascades: loader, per-scale preparation, window evaluation and the detector
// with its modes, mask and prefilters, best-stage fallback, grouping and merging.
#include "landmarks/hid_cascade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "detect/qf_math.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

// The blob is byte-packed, so a multi-byte field may start at an odd offset such as 7. Copying
// through memcpy avoids a misaligned access; the bytes are taken in the host's own order.
template <class T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16. The loader uses it to keep the
// stage and stump arrays aligned inside a single block.
size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

// Totals gathered by Parse, from which the loader sizes its block before it writes anything.
struct Counts {
  int32_t stages = 0;
  int64_t stumps = 0;
};

// Walks the whole blob once to check it and count its stumps. The loader then reads the same bytes
// without bounds checks, so any change to the record layout must be made in both walks. A failure
// may leave *c partly counted.
bool Parse(const uint8_t* b, uint32_t bytes, Counts* c) {
  if (!b || bytes < 7) return false;
  const int32_t sc = b[4], w = b[5], h = b[6];
  if (sc < 1 || w < 3 || h < 3) return false;
  uint64_t off = 7;
  for (int32_t s = 0; s < sc; ++s) {
    // off is 64 bits wide, so adding a record length cannot wrap past the 32-bit byte count.
    if (off + 12 > bytes) return false;
    const int32_t n = Read<int32_t>(b + off);
    if (n < 1 || n > QMFB_HID_MAX_STUMPS) return false;
    off += 12;
    for (int32_t i = 0; i < n; ++i) {
      if (off + 24 > bytes) return false;
      const int32_t k = b[off + 23];
      if (k < 1 || k > 3) return false;
      // A stump has 24 fixed bytes. With k of 1 a single byte follows, 25 in all; otherwise each
      // rectangle takes 5 bytes, giving 34 for two and 39 for three.
      const uint64_t len = k == 1 ? 25 : 24 + 5u * k;
      if (off + len > bytes) return false;
      for (int32_t r = 0; k > 1 && r < k; ++r) {
        const uint8_t* q = b + off + 24 + 5 * r;
        if (q[3] < 1 || q[4] < 1 || q[1] + q[3] > w || q[2] + q[4] > h) return false;  // inside the window
        if ((r == 0) != (q[0] == 255)) return false;  // code 255 marks the first rectangle only
      }
      off += len;
    }
    c->stumps += n;
  }
  c->stages = sc;
  return true;
}

// Four-corner lookup in an integral image, in the order top left, top right, bottom left, bottom
// right. The arithmetic is unsigned because the integral may have wrapped: the differences still
// come out right modulo 2^32, while signed overflow would be undefined.
inline int32_t RectSum(const int32_t* I, const int64_t* c, int64_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(I[at + c[0]]) - static_cast<uint32_t>(I[at + c[1]]) -
                              static_cast<uint32_t>(I[at + c[2]]) + static_cast<uint32_t>(I[at + c[3]]));
}

// Scales of one sweep; a factor above 1.0 keeps every sweep far below this bound.
struct Sweep {
  double s[256];
  size_t n = 0;
  void push(double v) {
    if (n < 256) s[n++] = v;
  }
  size_t size() const { return n; }
  bool empty() const { return n == 0; }
  double operator[](size_t i) const { return s[i]; }
};

}  // namespace

uint32_t qmfb_qfSqrt64(uint64_t x) { return qfISqrt64(x); }

// Builds header, stages and stumps in one block, in that order, so a single free releases them
// all. A rejected blob leaves *noMemory false and a failed allocation sets it, which is how a
// caller tells the two null results apart.
qmfbHidCascade* qmfb_LoadHidCascade(MHandle hMemMgr, const uint8_t* blob, uint32_t blobBytes, bool* noMemory) {
  if (noMemory) *noMemory = false;
  Counts cn;
  if (!Parse(blob, blobBytes, &cn)) return nullptr;
  // Parse limits the model to 255 stages of 4096 stumps, 1,044,480 in total, so the byte count
  // fits the 32-bit size passed to the allocator.
  const size_t bytes = Round8(sizeof(qmfbHidCascade)) + Round8(cn.stages * sizeof(HidStage)) +
                       static_cast<size_t>(cn.stumps) * sizeof(HidStump);
  auto* block = static_cast<uint8_t*>(TAVREL_qfAlloc(static_cast<uint32_t>((bytes + 3) & ~size_t{3}), hMemMgr));
  if (!block) {
    if (noMemory) *noMemory = true;
    return nullptr;
  }
  // Fields the blob does not supply, such as corner offsets, weights and the bound images, start
  // at zero and are filled when images are set.
  std::memset(block, 0, bytes);
  auto* c = reinterpret_cast<qmfbHidCascade*>(block);
  c->tag = QMFB_HID_TAG;
  // Two copies of the count are kept because the detector lowers stageCount during its first pass;
  // loadedStageCount holds the full number to restore.
  c->stageCount = c->loadedStageCount = blob[4];
  c->width = c->curWidth = blob[5];
  c->height = c->curHeight = blob[6];
  c->scale = 1.0;
  c->stages = reinterpret_cast<HidStage*>(block + Round8(sizeof(qmfbHidCascade)));
  auto* stumps = reinterpret_cast<HidStump*>(reinterpret_cast<uint8_t*>(c->stages) + Round8(cn.stages * sizeof(HidStage)));
  size_t off = 7;
  for (int32_t s = 0; s < c->stageCount; ++s) {
    HidStage& st = c->stages[s];
    st.count = Read<int32_t>(blob + off);
    st.threshold = Read<int64_t>(blob + off + 4);
    st.twoRects = 1;
    // Each stage points into the one shared stump array, which the loop advances by the stage's
    // count once its stumps are read.
    st.stumps = stumps;
    off += 12;
    for (int32_t i = 0; i < st.count; ++i) {
      HidStump& h = stumps[i];
      const uint8_t* p = blob + off;
      h.left = Read<int64_t>(p);
      h.right = Read<int64_t>(p + 8);
      h.leftChild = p[16];
      h.rightChild = p[17];
      h.threshold = Read<int32_t>(p + 18);
      h.flag = p[22];
      h.k = p[23];
      if (h.k == 1) {
        h.r[0].x = p[24];
        off += 25;
      } else {
        for (int32_t r = 0; r < h.k; ++r) {
          const uint8_t* q = p + 24 + 5 * r;
          // The blob stores the code before the coordinates, while HidRect keeps it last, hence
          // the reordering.
          h.r[r] = {q[1], q[2], q[3], q[4], q[0]};
        }
        off += 24 + 5 * h.k;
      }
      // One stump with any other number of rectangles clears the flag for the whole stage.
      if (h.k != 2) st.twoRects = 0;
    }
    stumps += st.count;
  }
  return c;
}

// The tag check leaves a block that is not a loaded cascade untouched. The caller's pointer is
// cleared, so a second call does nothing.
void qmfb_qfReleaseHidHaarClassifierCascade(qmfbHidCascade** c, MHandle hMemMgr) {
  if (!c || !*c || (*c)->tag != QMFB_HID_TAG) return;
  void* p = *c;
  TAVREL_qfFree(&p, hMemMgr);
  *c = nullptr;
}

// Binds the integrals and turns the model's base-size geometry into offsets for scale s. It must
// run again whenever the scale or the row length changes, since window evaluation reads these
// offsets. Stages before firstStage keep the offsets they had.
int32_t qmfb_SetImagesForHaarCascade(qmfbHidCascade* c, const qfImage* sum, const qfImage* sqsum, int32_t firstStage,
                                     double s) {
  if (!c || s <= 0) return 0;
  TAVREL_qfGetMat(sum, &c->sum, nullptr);
  TAVREL_qfGetMat(sum, &c->sum2, nullptr);
  TAVREL_qfGetMat(sqsum, &c->sqsum, nullptr);
  // Row length in 32-bit elements, because all corner offsets index an int32_t array.
  const int64_t L = sum->rowBytes / 4;
  c->curWidth = static_cast<int32_t>(s * c->width + 0.5);
  c->curHeight = static_cast<int32_t>(s * c->height + 0.5);
  c->scale = s;
  // The variance window leaves out a border of one base pixel. With a width of 18 and s = 2, the
  // window is 36 wide, r0 is 2 and the variance window is 2 x 16 = 32 wide.
  const int32_t r0 = static_cast<int32_t>(s + 0.5);
  const int32_t vw = static_cast<int32_t>(s * (c->width - 2) + 0.5), vh = static_cast<int32_t>(s * (c->height - 2) + 0.5);
  c->area = static_cast<int64_t>(vw) * vh;
  c->varCorner[0] = r0 + r0 * L;
  c->varCorner[1] = r0 + vw + r0 * L;
  c->varCorner[2] = r0 + (r0 + vh) * L;
  c->varCorner[3] = r0 + vw + (r0 + vh) * L;
  for (int32_t st = std::max(firstStage, 0); st < c->loadedStageCount; ++st) {
    HidStage& g = c->stages[st];
    for (int32_t i = 0; i < g.count; ++i) qmfb_PrepareStump(&g.stumps[i], s, L, c->area);
  }
  return 0;
}

// Scales one stump's rectangles and derives their weights. The weights are divided by the variance
// area, so a feature is in the same units as the window norm, whatever the scale.
void qmfb_PrepareStump(HidStump* hp, double s, int64_t L, int64_t area) {
  HidStump& h = *hp;
  const int32_t sq = static_cast<int32_t>(s * 1024);
  // Rounds in fixed point with 10 fraction bits: at s = 1.5, sq is 1536 and a coordinate of 5
  // gives (7680 + 512) >> 10 = 8.
  auto r = [sq](int32_t v) { return (v * sq + 512) >> 10; };
  // q is 2^62 / area. Multiplying by the code and shifting down by 42 leaves code x 2^20 / area:
  // an area of 1024 and code 2 give a weight of 2048.
  const int64_t q = area > 0 ? static_cast<int64_t>(4611686018427387904.0 * (1.0 / static_cast<double>(area))) : 0;
  int64_t others = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const HidRect& R = h.r[k];
    const int64_t x = r(R.x), y = r(R.y), w = r(R.w), hh = r(R.h);
    h.corner[k][0] = x + y * L;
    h.corner[k][1] = x + w + y * L;
    h.corner[k][2] = x + (y + hh) * L;
    h.corner[k][3] = x + w + (y + hh) * L;
    h.weight[k] = 0;
    if (k > 0 && k < h.k) {
      // In 128 bits: a variance window of one pixel gives q = 2^62, and its code times q passes 63.
      h.weight[k] = static_cast<int32_t>((static_cast<__int128>(R.code == 2 ? 2 : 3) * q + (int64_t{1} << 41)) >> 42);
      others += static_cast<int64_t>(h.weight[k]) * w * hh;
    }
  }
  // The first weight offsets the others, so that an evenly lit window gives a feature near zero.
  // With 32 pixels in the first rectangle and 16 in a second of weight 2048, it is (16 - 32768) /
  // 32 = -1023.
  const int64_t A0 = static_cast<int64_t>(r(h.r[0].w)) * r(h.r[0].h);
  h.weight[0] = A0 ? static_cast<int32_t>((A0 / 2 - others) / A0) : 0;
  // Decided by the weight and not by k, so a third rectangle whose weight came out as zero is
  // skipped as well.
  h.twoRects = h.weight[2] == 0;
}

// The variance is scaled by 2^16 before the root, which brings in a factor of 2^8, and the shift
// by 12 makes that 2^20. For sigma 1 over an area of 1024: 2^20 x 2^16 = 2^36, root 2^18, shifted
// 2^30, divided by 1024 = 2^20.
int32_t qmfb_WindowNorm(const qmfbHidCascade* c, int64_t at) {
  const int32_t* I = reinterpret_cast<const int32_t*>(c->sum.data);
  const int32_t* Q = reinterpret_cast<const int32_t*>(c->sqsum.data);
  // Both integrals wrap modulo 2^32 and a window's sums lie below it: both are taken there.
  const int64_t s = static_cast<int64_t>(static_cast<uint32_t>(I[at + c->varCorner[0]]) -
                                         static_cast<uint32_t>(I[at + c->varCorner[1]]) -
                                         static_cast<uint32_t>(I[at + c->varCorner[2]]) +
                                         static_cast<uint32_t>(I[at + c->varCorner[3]]));
  const int64_t q2 = static_cast<int64_t>(static_cast<uint32_t>(Q[at + c->varCorner[0]]) -
                                          static_cast<uint32_t>(Q[at + c->varCorner[1]]) -
                                          static_cast<uint32_t>(Q[at + c->varCorner[2]]) +
                                          static_cast<uint32_t>(Q[at + c->varCorner[3]]));
  const int64_t var = (q2 * c->area - s * s) * 65536;
  // var is a multiple of 65536, so this catches zero and negative values, meaning a flat window.
  // It also keeps a zero area away from the division.
  if (var <= 9999 || c->area <= 0) return 0;
  return static_cast<int32_t>((static_cast<int64_t>(qmfb_qfSqrt64(static_cast<uint64_t>(var))) << 12) / c->area);
}

// Products and sums are taken modulo 2^32 to avoid signed overflow. The stump must have been
// prepared for the row length of I, and at is the offset of the window's top left corner.
int32_t qmfb_StumpFeature(const HidStump& h, const int32_t* I, int64_t at) {
  uint32_t f = static_cast<uint32_t>(h.weight[0]) * static_cast<uint32_t>(RectSum(I, h.corner[0], at)) +
               static_cast<uint32_t>(h.weight[1]) * static_cast<uint32_t>(RectSum(I, h.corner[1], at));
  if (!h.twoRects) f += static_cast<uint32_t>(h.weight[2]) * static_cast<uint32_t>(RectSum(I, h.corner[2], at));
  return static_cast<int32_t>(f);
}

namespace {

// A host's model may carry any 64-bit leaves and thresholds: stage sums and margins saturate
// where they would overflow, and are unchanged otherwise.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  // An addition can overflow downwards only when b is negative, so the sign of b tells which limit
  // to return.
  return __builtin_add_overflow(a, b, &r) ? (b < 0 ? INT64_MIN : INT64_MAX) : r;
}
int64_t SatSub(int64_t a, int64_t b) {
  int64_t r;
  // For subtraction the direction is reversed: taking away a positive b can only overflow
  // downwards.
  return __builtin_sub_overflow(a, b, &r) ? (b > 0 ? INT64_MIN : INT64_MAX) : r;
}

// Stage sums from firstStage to stageCount; returns 1, or minus the failing stage (-1 when flat).
// lenient: the masked rule, which records the smallest margin in *minMargin.
int32_t RunStages(const qmfbHidCascade* c, int64_t at, int32_t firstStage, bool lenient, int64_t* minMargin) {
  // The norm is worked out once per window and scales every stump threshold below, so the features
  // themselves need no division by the contrast.
  const int32_t norm = qmfb_WindowNorm(c, at);
  if (norm == 0) return -1;
  const int32_t* I = reinterpret_cast<const int32_t*>(c->sum.data);
  int64_t margin = INT64_MAX;
  for (int32_t s = firstStage; s < c->stageCount; ++s) {
    const HidStage& g = c->stages[s];
    int64_t sum = 0;
    for (int32_t i = 0; i < g.count; ++i) {
      const HidStump& h = g.stumps[i];
      const int32_t f = qmfb_StumpFeature(h, I, at);
      // The threshold has 31 fraction bits, so the shift leaves threshold x sigma x 2^20. A
      // threshold of 0.5 (2^30) with a norm of 2^20 gives 2^19, directly comparable with f.
      const int32_t t = static_cast<int32_t>((static_cast<int64_t>(h.threshold) * norm) >> 31);
      sum = SatAdd(sum, f < t ? h.left : h.right);
    }
    const int64_t d = SatSub(sum, g.threshold);
    if (lenient) {
      // The masked rule lets a stage fall slightly short of its threshold, while the strict rule
      // below asks for slightly more than it. A margin of exactly 0 passes here and fails there.
      if (d < -kHidStageSlack - 1) return -s;
      margin = std::min(margin, d);
    } else if (d <= kHidStageSlack) {
      // Failing stage 0 returns 0, not a negative number, so callers must test for a result above
      // zero and not for a nonzero one.
      return -s;
    }
  }
  // Only the lenient rule lowers margin; under the strict rule it is still INT64_MAX, so the
  // detector uses it only for masked scans.
  if (minMargin) *minMargin = margin;
  return 1;
}

}  // namespace

// Needs qmfb_SetImagesForHaarCascade first, and x, y such that the scaled window lies inside the
// image, as nothing is checked here. It runs up to the current stageCount.
int32_t qmfb_RunHaarClassifierCascade(const qmfbHidCascade* c, int32_t x, int32_t y, int32_t firstStage) {
  const int64_t L = c->sum.step / 4;
  return RunStages(c, x + y * L, firstStage, false, nullptr);
}

// Likeness test for the partition step; heights are not compared. For a width of 40 in a, the
// corners may differ by 8 pixels either way and b may be 33 to 48 wide.
int32_t qmfb_SimilarRects(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const qmfbHaarDetection*>(pa);
  const auto* b = static_cast<const qmfbHaarDetection*>(pb);
  const int32_t d = static_cast<int32_t>(0.2 * a->width + 0.5);
  return b->x <= a->x + d && b->x >= a->x - d && b->y <= a->y + d && b->y >= a->y - d &&
         b->width <= static_cast<int32_t>(1.2 * a->width + 0.5) &&
         static_cast<int32_t>(1.2 * b->width + 0.5) >= a->width;
}

// Integrates the image, scans it over a list of scales, then averages similar hits. The result
// lives in storage; everything else is temporary. *found becomes 1 only for windows that passed
// the cascade, so a nonempty result with *found at 0 comes from the best-stage fallback of modes 1
// and 2. Unusable arguments or an image too small give null without setting *noMemory.
qfSeq* qmfb_qfHaarDetectObjects(MHandle hMemMgr, const qfImage* image, const qfImage* mask, qmfbHidCascade* c,
                                qfMemStorage* storage, int32_t mode, int64_t* found, QMFB_FNPROGRESS progress,
                                void* user, int32_t progressValue, double f, bool* noMemory) {
  if (found) *found = 0;
  if (noMemory) *noMemory = false;
  if (!image || !image->data || !c || c->tag != QMFB_HID_TAG || !storage || image->depth != QF_DEPTH_8U ||
      image->channels != 1 || mode < 0 || mode > 3 || !(f > 1.0))
    return nullptr;
  const int32_t W = image->width, H = image->height;
  const bool useMask = mode == 0 && mask && mask->data;
  // Largest scale tried: the model's width must fit within the shorter side of the image.
  const double smax = static_cast<double>(std::min(W, H) - 1) / c->width;
  // Scale sweeps.
  Sweep sweep1, sweep2;
  if (mode == 0) {
    if (smax <= 2) {
      sweep1.push(2.0 / f);
    } else {
      // Climbs to the largest scale below smax, then steps down, so large windows come first. With
      // f = 1.2 and smax = 3 the list is 2.88, 2.4, 2.0; the 1e-9 keeps the last one despite
      // rounding in the divisions.
      double s = 2.0;
      while (s * f < smax) s *= f;
      for (; s >= 2.0 - 1e-9; s /= f) sweep1.push(s);
    }
    if (smax > 2) {
      double s = 2.0;
      while (s * 1.1 < smax) s *= 1.1;
      for (; s >= 2.0 - 1e-9; s *= 0.909) sweep2.push(s);
    }
  } else if (mode == 1) {
    for (double s = 1.5; s <= smax; s *= f) sweep1.push(s);
    for (double s = 1.5; s <= smax; s *= 1.1) sweep2.push(s);
  } else {
    for (double s = 1.0; s <= smax; s *= f) sweep1.push(s);
  }
  const double s0 = mode == 0 ? 2.0 : (mode == 1 ? 1.5 : 1.0);
  // Bounds of the visit map, taken from the mode's starting scale s0 and a step of two pixels. The
  // scan clips its own step counts to these, so its marks stay inside the map.
  const int32_t mw = static_cast<int32_t>((W - static_cast<int32_t>(s0 * c->width + 0.5) - 2) * 0.5 + 0.5);
  const int32_t mh = static_cast<int32_t>((H - static_cast<int32_t>(s0 * c->height + 0.5) - 2) * 0.5 + 0.5);
  if (mw <= 0 || mh <= 0) return nullptr;

  // Only the result sequence is created in the caller's storage. Raw hits and partition labels go
  // into a child storage that finish releases.
  qfSeq* result = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(qmfbHaarDetection), storage, hMemMgr);
  qfMemStorage* child = result ? TAVREL_qfCreateChildMemStorage(storage, hMemMgr) : nullptr;
  qfSeq* raw = child ? TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(qmfbHaarDetection), child, hMemMgr) : nullptr;
  const bool maps = mode == 1 || mode == 2;
  const int32_t pw = (W - 8) / 4 + 1, ph = (H - 12) / 6 + 1;
  int64_t bytes = 2 * (static_cast<int64_t>(W + 1) * (H + 1) * 4 + 32) + static_cast<int64_t>(mw) * mh + 64;
  if (mode == 0) bytes += (static_cast<int64_t>(pw + 1) * (ph + 1) * 4 + 32) + static_cast<int64_t>(pw + 4) * ph + 32;
  if (maps) bytes += static_cast<int64_t>(W) * H * 12;
  // A failed sequence or storage leaves raw null, so each earlier failure arrives here as a null
  // arena and is reported by the one test below. The size is checked before it is narrowed to 32
  // bits.
  qfMemManager* mm = raw && bytes < 0x7FFFFFFF ? TAVREL_qfCreateMemManager(static_cast<int32_t>(bytes), hMemMgr) : nullptr;
  void* classArray = nullptr;
  qfImage* sum = nullptr;
  qfImage* sq = nullptr;
  qfImage* pre = nullptr;
  qfImage* preSum = nullptr;
  uint8_t* visit = nullptr;
  int32_t* best = nullptr;
  int32_t* bestSize = nullptr;
  // Every exit from here on goes through finish. The arena is destroyed last because the images
  // and maps released before it may lie inside it.
  auto finish = [&](qfSeq* r) {
    TAVREL_qfFree(&classArray, hMemMgr);
    TAVREL_qfReleaseMemStorage(&child, hMemMgr);
    // Pieces the arena had no room for are separate blocks; the releases leave arena pieces alone.
    for (qfImage** img : {&sum, &sq, &pre, &preSum}) TAVREL_qfReleaseImage(img, hMemMgr);
    for (void* piece : {static_cast<void*>(visit), static_cast<void*>(best), static_cast<void*>(bestSize)})
      TAVREL_qfFree(&piece, hMemMgr);
    TAVREL_qfDestroyMemManager(&mm);
    return r;
  };
  // Working memory that cannot be had is told apart from a scan that found nothing.
  auto lacked = [&](qfSeq* r) {
    if (noMemory) *noMemory = true;
    return finish(r);
  };
  if (!mm) return lacked(nullptr);
  sum = TAVREL_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, mm);
  sq = TAVREL_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, mm);
  visit = static_cast<uint8_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(mw * mh), mm));
  best = maps ? static_cast<int32_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(W * H * 4), mm)) : nullptr;
  bestSize = maps ? static_cast<int32_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(W * H * 8), mm)) : nullptr;
  if (!sum || !sq || !visit || (maps && (!best || !bestSize))) return lacked(nullptr);
  // Zero means that no failing stage has been recorded yet; record stores values below that.
  if (maps) {
    std::memset(best, 0, static_cast<size_t>(W) * H * 4);
    std::memset(bestSize, 0, static_cast<size_t>(W) * H * 8);
  }
  TAVREL_qfIntegral(image, sum, sq);
  const int64_t L = sum->rowBytes / 4;
  const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
  const int64_t mean = I[H * L + W] / (static_cast<int64_t>(W) * H);
  if (mode == 0) {
    pre = TAVREL_qfCreateImage({pw, ph}, QF_DEPTH_8U, 1, mm);
    preSum = TAVREL_qfCreateImage({pw + 1, ph + 1}, QF_DEPTH_32S, 1, mm);
    if (!pre || !preSum) return lacked(nullptr);
    auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // inclusive
      return I[y0 * L + x0] - I[y0 * L + x1 + 1] - I[(y1 + 1) * L + x0] + I[(y1 + 1) * L + x1 + 1];
    };
    for (int32_t y = 6; y < H - 6; y += 6)
      for (int32_t x = 4; x < W - 4; x += 4) {
        // Compares an 8 x 12 block with its middle four rows. An even block gives 96v - 3 x 32v =
        // 0. Outer rows at 100 and middle rows at 50 give 8000 - 4800 = 3200, and the shift by 6
        // stores 50, the difference in grey levels.
        const int32_t d = S(x - 4, y - 6, x + 3, y + 5) - 3 * S(x - 4, y - 2, x + 3, y + 1);
        if (d > 0) pre->data[((y - 6) / 6) * pre->rowBytes + (x - 4) / 4] = static_cast<uint8_t>(std::min(d >> 6, 255));
      }
    TAVREL_qfIntegral(pre, preSum, nullptr);
  }
  const int32_t fullStages = c->loadedStageCount;
  // With three or more stages, a cheap first pass marks windows and the remaining stages run only
  // at the marks. Shorter cascades are judged in a single pass.
  const bool twoPass = fullStages >= 3;
  bool stop = false;
  auto scan = [&](const Sweep& scales, bool reportProgress) {
    // Position of the one progress call, two thirds of the way through the scales and rounded up:
    // with 5 scales it comes before the fourth.
    const size_t reportAt = (scales.size() * 2 + 2) / 3;
    for (size_t si = 0; si < scales.size() && !stop; ++si) {
      if (reportProgress && progress && si + 1 == std::max<size_t>(reportAt, 1)) {
        if (progress(progressValue / 4, 0, user)) {
          stop = true;
          raw->total = 0;  // the result stays empty
          break;
        }
      }
      const double s = scales[si];
      // Step between windows with 10 fraction bits: the scale itself, but at least two pixels.
      const int32_t st = static_cast<int32_t>(std::max(s, 2.0) * 1024);
      const int32_t ww = static_cast<int32_t>(s * c->width + 0.5), wh = static_cast<int32_t>(s * c->height + 0.5);
      // The half step taken off allows for rounding of positions. For W = 100, a window of 36 and
      // a step of 2, this gives 31 positions; the last starts at 60 and ends inside the image.
      const int32_t nx = std::min(((W - ww) * 1024 - st / 2) / st, mw);
      const int32_t ny = std::min(((H - wh) * 1024 - st / 2) / st, mh);
      if (nx < 1 || ny < 1) continue;
      qmfb_SetImagesForHaarCascade(c, sum, sq, mode == 0 ? 2 : 0, s);
      // Marks belong to one scale and must not carry over to the next.
      std::memset(visit, 0, static_cast<size_t>(mw) * mh);
      auto record = [&](int32_t x, int32_t y, int32_t res) {
        // Results are minus the failing stage, so the smaller value is the window that got
        // further. Its size is kept along with it because several scales share one map.
        if (maps && res < best[y * W + x]) {
          best[y * W + x] = res;
          bestSize[(y * W + x) * 2] = ww;
          bestSize[(y * W + x) * 2 + 1] = wh;
        }
      };
      // First pass.
      c->stageCount = twoPass ? 2 : fullStages;
      for (int32_t i = 0; i < ny && !stop; ++i) {
        const int32_t y = (i * st + 512) >> 10;
        int32_t k = 1;
        for (int32_t j = 0; j < nx; j += k) {
          const int32_t x = (j * st + 512) >> 10;
          if (useMask) {
            // The mask is read at half resolution, at the window's centre: x = 20 with a width of
            // 36 gives 10 + 9 = 19.
            const int32_t mx = (x >> 1) + (ww >> 2), my = (y >> 1) + (wh >> 2);
            if (mx >= mask->width || my >= mask->height || mask->data[my * mask->rowBytes + mx] == 0) continue;
            // Layout: two rows of three cells; the lower pair brighter, the middle column brighter.
            const int32_t hgt = wh;
            // Cell edges as fractions of the window height. A height of 40 gives columns 6, 15,
            // 23, 32 and rows 6, 16, 26.
            const int32_t a = 3 * hgt / 20, cc = 15 * hgt / 40, e = 23 * hgt / 40, g = e + cc - a;
            const int32_t b = 8 * hgt / 20, b2 = 2 * b - a;
            auto P = [&](int32_t px, int32_t py) { return static_cast<int64_t>(I[(y + py) * L + x + px]); };
            auto cell = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
              return P(x0, y0) - P(x1, y0) - P(x0, y1) + P(x1, y1);
            };
            const int64_t tl = cell(a, cc, a, b), tm = cell(cc, e, a, b), tr = cell(e, g, a, b);
            const int64_t bl = cell(a, cc, b, b2), bm = cell(cc, e, b, b2), br = cell(e, g, b, b2);
            // The factors 4 and 9 make up for the cells' areas: at a height of 40 the sides cover
            // 360 pixels and the middle 160, and 4 x 360 = 9 x 160. The middle column must
            // therefore have the higher mean.
            bool pass = (tl + tr) < (bl + br) && 4 * (tl + tr + bl + br) < 9 * (tm + bm);
            if (pass) {
              const int32_t t3 = 3 * hgt / 20, t7 = 7 * hgt / 10;
              const int32_t c0 = std::clamp((x + t3 - 2) >> 2, 0, pw), c1 = std::clamp((x + t7 - 2) >> 2, 0, pw);
              const int32_t r0 = std::clamp((y + t3 - 3) / 6, 0, ph), r1 = std::clamp((y + t7 - 3) / 6, 0, ph);
              const int32_t* PI = reinterpret_cast<const int32_t*>(preSum->data);
              const int64_t PL = preSum->rowBytes / 4;
              const int64_t sp = PI[r0 * PL + c0] - PI[r0 * PL + c1] - PI[r1 * PL + c0] + PI[r1 * PL + c1];
              // One percent of the image mean for each prefilter cell covered. With 20 cells and a
              // mean of 100, ap is 20 and the response sum must lie above 2 and below 240, which
              // rejects both blank and overly striped areas.
              const int64_t ap = static_cast<int64_t>(c1 - c0) * (r1 - r0) * mean / 100;
              pass = (ap >> 3) < sp && sp < 12 * ap;
            }
            if (!pass) {
              k = 1;
              continue;
            }
            visit[i * mw + j] = 1;
            // After a hit the next two positions are skipped, since neighbouring windows would
            // mostly repeat it.
            k = 3;
            continue;
          }
          const int32_t res = RunStages(c, x + y * L, 0, false, nullptr);
          if (res > 0) {
            if (twoPass) {
              visit[i * mw + j] = 1;
            } else {
              const qmfbHaarDetection d{0, x, y, ww, wh, 0};
              if (!TAVREL_qfSeqPush(raw, &d, hMemMgr)) stop = true;
            }
            k = mode == 0 ? 3 : 1;
          } else {
            record(x, y, res);
            k = 1;
          }
        }
      }
      c->stageCount = fullStages;
      if (!twoPass || stop) continue;
      // Second pass, at the marked windows.
      for (int32_t i = 0; i < ny && !stop; ++i) {
        const int32_t y = (i * st + 512) >> 10;
        for (int32_t j = 0; j < nx && !stop; ++j) {
          if (!visit[i * mw + j]) continue;
          const int32_t x = (j * st + 512) >> 10;
          int64_t margin = 0;
          // Starts at stage 2 because the first pass has already dealt with the earlier ones. The
          // smallest margin becomes the score of a masked detection; other scans store 0.
          const int32_t res = RunStages(c, x + y * L, 2, useMask, &margin);
          if (res > 0) {
            const qmfbHaarDetection d{useMask ? margin : 0, x, y, ww, wh, 0};
            if (!TAVREL_qfSeqPush(raw, &d, hMemMgr)) stop = true;
          } else {
            record(x, y, res);
          }
        }
      }
    }
  };
  scan(sweep1, mode == 0);
  // The second list of scales is tried only when the first gave no raw hit and was not stopped.
  if (raw->total == 0 && !stop && !sweep2.empty()) scan(sweep2, false);
  if (raw->total > 0) {
    if (found) *found = 1;
  } else if (maps && !stop) {
    // Nothing passed, so the windows that reached the furthest stage stand in as candidates.
    // *found stays 0 to mark them as such. If no negative result was recorded, the result stays
    // empty.
    int32_t mn = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(W) * H; ++i) mn = std::min(mn, best[i]);
    if (mn != 0)
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
          if (best[y * W + x] <= mn) {
            const qmfbHaarDetection d{0, x, y, bestSize[(y * W + x) * 2], bestSize[(y * W + x) * 2 + 1], 0};
            if (!TAVREL_qfSeqPush(raw, &d, hMemMgr)) goto grouped;
          }
  }
grouped:
  if (raw->total == 0) return finish(result);
  {
    qfSeq* labels = nullptr;
    const int32_t nc = TAVREL_qfPartitionSeq(hMemMgr, raw, child, &labels, qmfb_SimilarRects, nullptr, 0);
    if (!labels) return lacked(result);
    struct Cls {
      int64_t score, x, y, w, h, n;
    };
    classArray = TAVREL_qfAlloc(static_cast<uint32_t>((nc + 1) * sizeof(Cls)), hMemMgr);
    if (!classArray) return lacked(result);
    auto* cls = static_cast<Cls*>(classArray);
    std::memset(cls, 0, (nc + 1) * sizeof(Cls));
    for (int32_t i = 0; i < raw->total; ++i) {
      const auto* d = static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(raw, i, nullptr));
      const int32_t l = *static_cast<const int32_t*>(TAVREL_qfGetSeqElem(labels, i, nullptr));
      if (l < 0 || l >= nc) continue;
      cls[l].score = SatAdd(cls[l].score, d->score), cls[l].x += d->x, cls[l].y += d->y, cls[l].w += d->width, cls[l].h += d->height;
      cls[l].n += 1;
    }
    bool anyPair = false;
    for (int32_t i = 0; i < nc; ++i) anyPair = anyPair || cls[i].n >= 2;
    // Single hits are dropped only when there are at least three classes and one of them has two
    // or more members; otherwise they would be all there is to report.
    const int64_t minN = (nc < 3 || !anyPair) ? 1 : 2;
    MBuf<qmfbHaarDetection> groupBuf(hMemMgr, static_cast<size_t>(nc));
    MBuf<char> taken(hMemMgr, static_cast<size_t>(nc));
    MBuf<size_t> members(hMemMgr, static_cast<size_t>(nc));
    if (!groupBuf.ok() || !taken.ok() || !members.ok()) return lacked(result);
    qmfbHaarDetection* groups = groupBuf.data();
    size_t ng = 0;
    for (int32_t i = 0; i < nc; ++i) {
      const int64_t n = cls[i].n;
      if (n < minN) continue;
      // Mean rounded to the nearest integer without floating point: a sum of 5 over 2 members
      // gives (2 + 10) / 4 = 3.
      auto mean2 = [n](int64_t s) { return static_cast<int32_t>((n + 2 * s) / (2 * n)); };
      groups[ng++] = {cls[i].score, mean2(cls[i].x), mean2(cls[i].y), mean2(cls[i].w), mean2(cls[i].h),
                      static_cast<int32_t>(n)};
    }
    if (mode == 0) {
      for (size_t g = 0; g < ng; ++g)
        if (!TAVREL_qfSeqPush(result, &groups[g], hMemMgr)) break;
      return finish(result);
    }
    // Other modes merge groups whose top left corners lie closer than about 0.4 of their mean
    // width; two groups 40 wide merge below 16 pixels. Members are compared with later groups too,
    // so a chain of near neighbours can join even if its ends are far apart.
    for (size_t start = 0; start < ng; ++start) {
      if (taken[start]) continue;
      size_t nm = 0;
      members[nm++] = start;
      taken[start] = 1;
      for (size_t j = start + 1; j < ng; ++j) {
        if (taken[j]) continue;
        for (size_t mi = 0; mi < nm; ++mi) {
          const size_t m = members[mi];
          const int64_t dx = groups[j].x - groups[m].x, dy = groups[j].y - groups[m].y;
          const int32_t dist = static_cast<int32_t>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
          if (dist < ((groups[m].width + groups[j].width) / 2 * 2) / 5) {
            members[nm++] = j;
            taken[j] = 1;
            break;
          }
        }
      }
      int64_t sx = 0, sy = 0, sw = 0, sh = 0, sn = 0, score = INT64_MAX;
      for (size_t mi = 0; mi < nm; ++mi) {
        const auto& g = groups[members[mi]];
        // Positions and sizes are averaged by neighbour count, so a group of many hits outweighs a
        // single one. The merged score is the lowest among the members.
        sx += int64_t{g.x} * g.neighbours, sy += int64_t{g.y} * g.neighbours;
        sw += int64_t{g.width} * g.neighbours, sh += int64_t{g.height} * g.neighbours;
        sn += g.neighbours;
        score = std::min(score, g.score);
      }
      if (sn == 0) sn = 1;
      const qmfbHaarDetection out{score, static_cast<int32_t>(sx / sn), static_cast<int32_t>(sy / sn),
                                  static_cast<int32_t>(sw / sn), static_cast<int32_t>(sh / sn),
                                  static_cast<int32_t>(sn)};
      if (!TAVREL_qfSeqPush(result, &out, hMemMgr)) break;
    }
  }
  return finish(result);
}

}  // namespace tvl
