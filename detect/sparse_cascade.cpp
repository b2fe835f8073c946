// Sparse lookup-table cascade: loader, binding, corners, inverse deviation, stage sums, runners.
#include "detect/sparse_cascade.h"

#include <bit>
#include <cstring>

#include "detect/cascade_images.h"
#include "detect/integral.h"
#include "detect/qf_math.h"

namespace {

using qf_detail::EntrySize;
using qf_detail::FreeAligned;
using qf_detail::InRange;

constexpr int32_t kMaxStages = 4096;
constexpr int32_t kMaxScales = 64;

int32_t OrientIndex(int32_t o) { return (o >= 1 && o <= 3) ? o - 1 : 3; }

int32_t TotalPairs(const qfSparseStage& st) {
  return st.pairCounts[0] + 2 * st.pairCounts[1] + 3 * st.pairCounts[2] + 4 * st.pairCounts[3];
}

// Inner-window area at scale f; scale areas are held in 32 bits.
int64_t ScaleArea(int32_t W, int32_t H, double f) {
  return static_cast<int64_t>((W - 2) * f + 0.5) * static_cast<int64_t>((H - 2) * f + 0.5);
}

bool PointInWindow(uint32_t code, int32_t W, int32_t H) {
  const int32_t L = qfSparsePointLevel(code);
  if (L > QF_SPARSE_MAX_LEVEL) return false;
  const int32_t s = 1 << L;
  return qfSparsePointX(code) + s <= W && qfSparsePointY(code) + s <= H;
}


}  // namespace

qfSparseCascade* fpqf_LoadLUTHidSparseCascade(MHandle hMemMgr, const qfSparseCascade* base, const uint32_t* table,
                                              uint32_t tableWords, int32_t scaleCount, bool* noMemory) {
  if (noMemory) *noMemory = false;
  if (!table || tableWords < 4 || scaleCount < 1 || scaleCount > kMaxScales) return nullptr;
  const int32_t N = static_cast<int32_t>(table[1]);
  const int32_t W = static_cast<int32_t>(table[2]), H = static_cast<int32_t>(table[3]);
  // Rotated offsets use W for both axes: the window must be square and fit the 5-bit coordinates.
  if (N < 1 || N > kMaxStages || W != H || W < 3 || W > 32) return nullptr;
  if (base && (base->loadedStageCount != N || base->windowWidth != W)) return nullptr;

  // Parse first, allocate afterwards: a refused table leaves nothing behind.
  int64_t totalPairs = 0;
  uint64_t pos = 4;
  for (int32_t s = 0; s < N; ++s) {
    if (pos + QF_SPARSE_STAGE_HEADER_WORDS > tableWords) return nullptr;
    const uint32_t* h = table + pos;
    const int32_t n = static_cast<int32_t>(h[0]);
    int64_t pc = 0, pw = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t c = static_cast<int32_t>(h[2 + k]);
      if (c < 0) return nullptr;
      pc += c;
      pw += static_cast<int64_t>(c) * (k + 1);
    }
    if (n < 0 || pc != n) return nullptr;
    if (base) {
      const qfSparseStage& b = base->stages[s];
      if (b.weakCount != n || std::memcmp(b.pairCounts, h + 2, sizeof b.pairCounts) != 0) return nullptr;
    }
    pos += QF_SPARSE_STAGE_HEADER_WORDS;
    if (pos + static_cast<uint64_t>(pw) > tableWords) return nullptr;
    for (int64_t j = 0; j < pw; ++j) {
      const uint32_t word = table[pos + j];
      if (!PointInWindow(word & 0xFFFFu, W, H) || !PointInWindow(word >> 16, W, H)) return nullptr;
    }
    pos += static_cast<uint64_t>(pw);
    if (!base) pos += static_cast<uint64_t>(n) * 2 + static_cast<uint64_t>(n) * (QF_LUT_BINS / 2);
    if (pos > tableWords) return nullptr;
    totalPairs += pw;
  }
  if (pos != tableWords) return nullptr;
  const int64_t T = 2 * totalPairs;
  if (16 * T > static_cast<int64_t>(QF_MAX_ALLOC)) return nullptr;
  // The largest scale's area must fit its 32-bit entry (from 46 scales of a 20 x 20 window on it
  // would wrap).
  double largest = 1.0;
  for (int32_t k = 1; k < scaleCount; ++k) largest *= 1.2;
  if (ScaleArea(W, H, largest) > static_cast<int64_t>(UINT32_MAX)) return nullptr;

  // The table is sound from here on: a null is a lack of memory.
  if (noMemory) *noMemory = true;
  auto* c = static_cast<qfSparseCascade*>(fpqf_qfAlloc(sizeof(qfSparseCascade), hMemMgr));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->stageCount = N;
  c->loadedStageCount = N;
  c->scaleCount = scaleCount;
  c->windowWidth = W;
  c->windowHeight = H;
  c->scaleArea = static_cast<uint32_t*>(fpqf_qfAlloc(sizeof(uint32_t) * scaleCount, hMemMgr));
  c->stages = static_cast<qfSparseStage*>(fpqf_qfAlloc(sizeof(qfSparseStage) * N, hMemMgr));
  const uint32_t blockBytes = static_cast<uint32_t>(T > 0 ? 16 * T : 16);
  auto* scanBlock = static_cast<uint32_t*>(fpqf_qfAlloc(blockBytes, hMemMgr));
  auto* patchBlock = static_cast<uint32_t*>(fpqf_qfAlloc(blockBytes, hMemMgr));
  if (!c->scaleArea || !c->stages || !scanBlock || !patchBlock) {
    FreeAligned(scanBlock, hMemMgr);
    FreeAligned(patchBlock, hMemMgr);
    FreeAligned(c->scaleArea, hMemMgr);
    FreeAligned(c->stages, hMemMgr);
    FreeAligned(c, hMemMgr);
    return nullptr;
  }
  if (noMemory) *noMemory = false;
  double f = 1.0;
  for (int32_t k = scaleCount - 1; k >= 0; --k) {
    c->scaleArea[k] = static_cast<uint32_t>(ScaleArea(W, H, f));
    f *= 1.2;
  }
  pos = 4;
  int64_t used = 0;  // u32 entries of each orientation array taken by earlier stages
  for (int32_t s = 0; s < N; ++s) {
    qfSparseStage& st = c->stages[s];
    const uint32_t* h = table + pos;
    st.weakCount = static_cast<int32_t>(h[0]);
    st.threshold = static_cast<int32_t>(h[1]);
    for (int k = 0; k < 4; ++k) st.pairCounts[k] = static_cast<int32_t>(h[2 + k]);
    pos += QF_SPARSE_STAGE_HEADER_WORDS;
    st.points = table + pos;
    const int32_t P = TotalPairs(st);
    pos += static_cast<uint64_t>(P);
    if (base) {
      st.weakParams = base->stages[s].weakParams;
      st.luts = base->stages[s].luts;
    } else {
      st.weakParams = reinterpret_cast<const int32_t*>(table + pos);
      pos += static_cast<uint64_t>(st.weakCount) * 2;
      st.luts = reinterpret_cast<const int16_t*>(table + pos);
      pos += static_cast<uint64_t>(st.weakCount) * (QF_LUT_BINS / 2);
    }
    for (int o = 0; o < 4; ++o) {
      st.scanOffsets[o] = scanBlock + o * T + used;
      st.patchOffsets[o] = patchBlock + o * T + used;
    }
    used += 2 * P;
  }
  return c;
}

void ReleaseSparseCascade(qfSparseCascade* c, MHandle hMemMgr, uint32_t rangeSize, const void* rangeBase) {
  if (!c) return;
  if (c->stages) {
    if (!InRange(c->stages[0].scanOffsets[0], rangeSize, rangeBase)) FreeAligned(c->stages[0].scanOffsets[0], hMemMgr);
    if (!InRange(c->stages[0].patchOffsets[0], rangeSize, rangeBase)) FreeAligned(c->stages[0].patchOffsets[0], hMemMgr);
  }
  FreeAligned(c->scaleArea, hMemMgr);
  FreeAligned(c->stages, hMemMgr);
  FreeAligned(c, hMemMgr);
}

namespace {

// Byte offset of point `code` from the window's top-left pixel of level 0, in orientation o (0..3).
int64_t PointOffset(uint32_t code, int32_t o, int32_t W, qfImage* const levels[4]) {
  const int32_t L = qfSparsePointLevel(code), s = 1 << L;
  const int32_t x = qfSparsePointX(code), y = qfSparsePointY(code);
  const int64_t rb = levels[L]->rowBytes;
  const int64_t size = static_cast<int64_t>(levels[0]->rowBytes) * levels[0]->height;
  int64_t col = x, row = y;
  switch (o) {
    case 0: col = x; row = y; break;
    case 1: col = y; row = W - s - x; break;
    case 2: col = W - s - y; row = x; break;
    default: col = W - s - x; row = W - s - y; break;
  }
  return L * size + rb * row + col;
}

bool LevelsUsable(qfImage* const levels[4]) {
  if (!levels) return false;
  for (int i = 0; i < 4; ++i)
    if (!levels[i] || !levels[i]->data) return false;
  return true;
}

// The three matrix views of a binding, read before any of them is stored.
struct BoundMats {
  qfMat patchSum{}, squareSum{}, scanSum{};
};

bool ReadMats(const void* patchSum, const void* squareSum, const void* scanSum, BoundMats* m) {
  if (patchSum && !fpqf_qfGetMat(patchSum, &m->patchSum, nullptr)) return false;
  return fpqf_qfGetMat(squareSum, &m->squareSum, nullptr) && fpqf_qfGetMat(scanSum, &m->scanSum, nullptr);
}

// The offsets of every point over a set of levels in one form; with Write false they are only
// checked, so that a binding refused for an offset leaves the ones bound before in place.
template <bool Wide, bool Write>
bool BindOffsets(const qfSparseCascade* c, qfImage* const levels[4], bool patch) {
  const int32_t W = c->windowWidth;
  for (int32_t s = 0; s < c->loadedStageCount; ++s) {
    const qfSparseStage& st = c->stages[s];
    const int32_t P = TotalPairs(st);
    for (int o = 0; o < 4; ++o) {
      uint32_t* out = patch ? st.patchOffsets[o] : st.scanOffsets[o];
      for (int32_t j = 0; j < P; ++j) {
        const int64_t a = PointOffset(st.points[j] & 0xFFFFu, o, W, levels);
        const int64_t b = PointOffset(st.points[j] >> 16, o, W, levels);
        if (Wide) {
          if (a > 0xFFFFFFFFll || b > 0xFFFFFFFFll) return false;
          const uint64_t e = static_cast<uint64_t>(a) | (static_cast<uint64_t>(b) << 32);
          if (Write) std::memcpy(out + 2 * j, &e, sizeof e);
        } else {
          // The 16-bit form cannot hold larger offsets; a wrapped offset would read elsewhere.
          if (a > 0xFFFF || b > 0xFFFF) return false;
          if (Write) out[j] = static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16);
        }
      }
    }
  }
  return true;
}

void StoreBinding(qfSparseCascade* c, const BoundMats& m, qfImage* const scanLevels[4], qfImage* const patchLevels[4]) {
  c->patchSum = m.patchSum;
  c->squareSum = m.squareSum;
  c->scanSum = m.scanSum;
  for (int i = 0; i < 4; ++i) {
    c->scanLevels[i] = scanLevels[i];
    c->patchLevels[i] = patchLevels ? patchLevels[i] : nullptr;
  }
}

}  // namespace

// Both bindings check every image and offset before they store anything: a refused binding
// leaves the cascade bound to its earlier images, whose offsets it still holds.
int32_t fpqf_InitialSparseCascade(qfSparseCascade* c, const void* patchSum, const void* squareSum, const void* scanSum,
                                  qfImage* const scanLevels[4], qfImage* const patchLevels[4]) {
  if (!c || !LevelsUsable(scanLevels) || !LevelsUsable(patchLevels)) return QF_CASCADE_ERR_ARG;
  BoundMats m;
  if (!ReadMats(patchSum, squareSum, scanSum, &m)) return QF_CASCADE_ERR_ARG;
  if (!BindOffsets<false, false>(c, patchLevels, true)) return QF_CASCADE_ERR_ARG;
  // A level block beyond 16-bit offsets (160 x 160 and other near-square images) would wrap them;
  // the offset arrays have room for u64 entries, so such scan levels are bound in the wide form.
  const bool scanWide = !BindOffsets<false, false>(c, scanLevels, false);
  if (scanWide && !BindOffsets<true, false>(c, scanLevels, false)) return QF_CASCADE_ERR_ARG;
  StoreBinding(c, m, scanLevels, patchLevels);
  BindOffsets<false, true>(c, patchLevels, true);
  if (scanWide) BindOffsets<true, true>(c, scanLevels, false);
  else BindOffsets<false, true>(c, scanLevels, false);
  c->scanWide = scanWide ? 1 : 0;
  return QF_CASCADE_OK;
}

int32_t qfInitialSparseCascade_32shift(qfSparseCascade* c, const void* patchSum, const void* squareSum,
                                       const void* scanSum, qfImage* const scanLevels[4]) {
  if (!c || !LevelsUsable(scanLevels)) return QF_CASCADE_ERR_ARG;
  BoundMats m;
  if (!ReadMats(patchSum, squareSum, scanSum, &m)) return QF_CASCADE_ERR_ARG;
  if (!BindOffsets<true, false>(c, scanLevels, false)) return QF_CASCADE_ERR_ARG;
  StoreBinding(c, m, scanLevels, nullptr);
  BindOffsets<true, true>(c, scanLevels, false);
  c->scanWide = 1;
  return QF_CASCADE_OK;
}

qfSparseCascade* qfSetImagesForSparseClassifierCascade(qfSparseCascade* c, int32_t, double scale) {
  if (!c || scale <= 0) return c;
  const qf_detail::WindowCorners w = qf_detail::ScaledWindowCorners(c->windowWidth, c->windowHeight, scale);
  qf_detail::SetCorners(c->patchCorners, c->patchSum, w);
  qf_detail::SetCorners(c->scanCorners, c->scanSum, w);
  qf_detail::SetCorners(c->squareCorners, c->squareSum, w);
  return c;
}

namespace {

// Window sum from a 16-bit integral, read as two halves that each stay below 65536.
int64_t SplitWindowSum(uint8_t* const corners[4], int64_t index, int32_t halfRows, int32_t step) {
  return CornerSplitSum16(corners, index, static_cast<int64_t>(halfRows) * step / 2);  // down in 16-bit entries
}

template <bool Wide64>
uint64_t SquareWindowSumOf(const qfSparseCascade* c, int64_t index) {
  return CornerSquareSum<Wide64>(c->squareCorners, index);
}

uint64_t SquareWindowSum(const qfSparseCascade* c, int64_t index) {
  return EntrySize(c->squareSum) == 8 ? SquareWindowSumOf<true>(c, index) : SquareWindowSumOf<false>(c, index);
}

template <bool Wide, bool Square64>
void InvVarOf(const qfSparseCascade* c, int32_t areaIndex, qfSparseInvEntry* entries, int32_t count) {
  const int64_t area = c->scaleArea[areaIndex];
  const int32_t half = c->windowHeight >> 1, step = c->scanSum.step;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t pos = entries[i].position;
    const int64_t sqIndex = Wide ? pos : (pos & 255) + static_cast<int64_t>(pos >> 8) * c->squareSum.cols;
    const int64_t s = SplitWindowSum(c->scanCorners, pos, half, step);
    const int64_t v = area * static_cast<int64_t>(SquareWindowSumOf<Square64>(c, sqIndex)) - s * s;
    entries[i].inverse = static_cast<int32_t>(qfInverseDeviation(v));
  }
}

template <bool Wide>
void InvVar(const qfSparseCascade* c, int32_t areaIndex, qfSparseInvEntry* entries, int32_t count) {
  if (!c || !entries || count < 1) return;
  if (areaIndex < 0 || areaIndex >= c->scaleCount || !c->scanCorners[0] || !c->squareCorners[0]) {
    for (int32_t i = 0; i < count; ++i) entries[i].inverse = 0;
    return;
  }
  // The squared sums' entry size is the same for every window.
  if (EntrySize(c->squareSum) == 8)
    InvVarOf<Wide, true>(c, areaIndex, entries, count);
  else
    InvVarOf<Wide, false>(c, areaIndex, entries, count);
}

}  // namespace

void fpqf_ComputeSparseInvVar(const qfSparseCascade* c, int32_t areaIndex, qfSparseInvEntry* entries, int32_t count) {
  InvVar<false>(c, areaIndex, entries, count);
}

void fpqf_ComputeSparseInvVar_32shift(const qfSparseCascade* c, int32_t areaIndex, qfSparseInvEntry* entries,
                                      int32_t count) {
  InvVar<true>(c, areaIndex, entries, count);
}

namespace {

// Pair entries of the two binding forms: the 16-bit form packs a pair's point offsets into one
// u32, the 32-bit form into one u64, the first point in the low half of either. The wide entries
// are read as two u32 words, low half first.
static_assert(std::endian::native == std::endian::little, "wide pair entries are read as two u32, low half first");
struct Narrow {
  static constexpr int kWords = 1;  // u32 words per pair entry
  static uint32_t First(const uint32_t* e, int p) { return e[p] & 0xFFFFu; }
  static uint32_t Second(const uint32_t* e, int p) { return e[p] >> 16; }
};
struct Wide {
  static constexpr int kWords = 2;
  static uint32_t First(const uint32_t* e, int p) { return e[2 * p]; }
  static uint32_t Second(const uint32_t* e, int p) { return e[2 * p + 1]; }
};

// F = (sum of the first K points) - (sum of the last K); pair p holds points 2p and 2p + 1.
template <int K, class Form>
inline int32_t FeatureValue(const uint32_t* e, const uint8_t* w) {
  if constexpr (K == 1) {
    return w[Form::First(e, 0)] - w[Form::Second(e, 0)];
  } else if constexpr (K == 2) {
    return (w[Form::First(e, 0)] + w[Form::Second(e, 0)]) - (w[Form::First(e, 1)] + w[Form::Second(e, 1)]);
  } else if constexpr (K == 3) {
    return (w[Form::First(e, 0)] + w[Form::Second(e, 0)] + w[Form::First(e, 1)]) -
           (w[Form::Second(e, 1)] + w[Form::First(e, 2)] + w[Form::Second(e, 2)]);
  } else {
    return (w[Form::First(e, 0)] + w[Form::Second(e, 0)] + w[Form::First(e, 1)] + w[Form::Second(e, 1)]) -
           (w[Form::First(e, 2)] + w[Form::Second(e, 2)] + w[Form::First(e, 3)] + w[Form::Second(e, 3)]);
  }
}

// qfLutBin for a sparse feature: |F| <= 4 * 255 and inverse < 2^32 keep |z >> 14| below 2^29,
// so its clamp of z >> 14 never acts and the product with any i32 scale stays below 2^61.
inline int32_t SparseBin(int32_t offset, int32_t F, int64_t inverse, int32_t scale) {
  const int64_t zq = (offset + F * inverse) >> 14;
  int64_t b = (zq * scale + (int64_t{1} << 20)) >> 21;
  b = b < 0 ? 0 : b;
  b = b > QF_LUT_BINS - 1 ? QF_LUT_BINS - 1 : b;
  return static_cast<int32_t>(b);
}

#if defined(__GNUC__)
#define QF_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QF_ALWAYS_INLINE inline
#endif

// The n features with K pairs from entry e on; advances e, params and lut past them.
template <int K, class Form>
QF_ALWAYS_INLINE int32_t GroupSum(const uint32_t*& e, const int32_t*& params, const int16_t*& lut, int32_t n,
                                  int64_t inverse, const uint8_t* w) {
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    sum += lut[SparseBin(params[0], FeatureValue<K, Form>(e, w), inverse, params[1])];
    e += K * Form::kWords;
    params += 2;
    lut += QF_LUT_BINS;
  }
  return sum;
}

// Features come in the order of their pair count, each group right after the previous one.
template <class Form>
QF_ALWAYS_INLINE int32_t StageSum(const qfSparseStage* st, const uint32_t* e, uint32_t inverse, const uint8_t* w) {
  const int32_t* params = st->weakParams;
  const int16_t* lut = st->luts;
  const int64_t inv = inverse;
  int32_t sum = GroupSum<1, Form>(e, params, lut, st->pairCounts[0], inv, w);
  sum += GroupSum<2, Form>(e, params, lut, st->pairCounts[1], inv, w);
  sum += GroupSum<3, Form>(e, params, lut, st->pairCounts[2], inv, w);
  sum += GroupSum<4, Form>(e, params, lut, st->pairCounts[3], inv, w);
  return sum;
}

int32_t StageCountOf(const qfSparseCascade* c) {
  return c->stageCount < c->loadedStageCount ? c->stageCount : c->loadedStageCount;
}

}  // namespace

int32_t qfComputeSparseStageSum(const qfSparseStage* stage, const uint32_t* offsets, uint32_t inverse,
                                const uint8_t* window) {
  return StageSum<Narrow>(stage, offsets, inverse, window);
}

int32_t qfComputeSparseStageSum_32shift(const qfSparseStage* stage, const uint64_t* offsets, uint32_t inverse,
                                        const uint8_t* window) {
  return StageSum<Wide>(stage, reinterpret_cast<const uint32_t*>(offsets), inverse, window);
}

namespace {

// Runs stages [start, count) of orientation o; returns 1 or -s, acc sums the margins >> 10.
// Margins are taken in 64 bits: a threshold near either end of its i32 range would wrap a
// 32-bit one. The confidences, means of margins >> 10, fit 32 bits again.
template <class Form>
QF_ALWAYS_INLINE int32_t RunWindow(const qfSparseCascade* c, bool patch, int32_t o, int32_t start, int32_t count,
                                   uint32_t inverse, const uint8_t* window, int64_t* acc) {
  int64_t a = 0;
  for (int32_t s = start; s < count; ++s) {
    const qfSparseStage& st = c->stages[s];
    const uint32_t* offsets = patch ? st.patchOffsets[o] : st.scanOffsets[o];
    const int64_t m = static_cast<int64_t>(StageSum<Form>(&st, offsets, inverse, window)) - st.threshold;
    if (m < 1) {
      *acc += a;
      return -s;
    }
    a += m >> 10;
  }
  *acc += a;
  return 1;
}

}  // namespace

int32_t fpqf_runSparseClassifier(const qfSparseCascade* c, const qfSparseInvEntry* entry, int32_t orientation,
                                 int32_t* confidence, int32_t startStage) {
  if (!c || !entry || !c->scanLevels[0]) return 0;
  const int32_t count = StageCountOf(c);
  if (startStage < 0) startStage = 0;
  const int32_t pos = entry->position;
  const uint8_t* window = c->scanLevels[0]->data + (pos & 255) + static_cast<ptrdiff_t>(pos >> 8) * c->scanLevels[0]->rowBytes;
  int64_t acc = 0;
  const uint32_t inverse = static_cast<uint32_t>(entry->inverse);
  const int32_t r = c->scanWide ? RunWindow<Wide>(c, false, OrientIndex(orientation), startStage, count, inverse, window, &acc)
                                : RunWindow<Narrow>(c, false, OrientIndex(orientation), startStage, count, inverse, window, &acc);
  if (confidence) *confidence = count > 0 ? static_cast<int32_t>(acc / count) : 0;
  return r;
}

int32_t runSparseClassifier_32shift(const qfSparseCascade* c, const qfSparseInvEntry* entry, int32_t orientation,
                                    int32_t* confidence, int32_t startStage) {
  if (!c || !entry || !c->scanLevels[0]) return 0;
  const int32_t count = StageCountOf(c);
  if (startStage < 0) startStage = 0;
  const int32_t pos = entry->position;
  const uint8_t* window =
      c->scanLevels[0]->data + (pos & 1023) + static_cast<ptrdiff_t>(pos >> 10) * c->scanLevels[0]->rowBytes;
  int64_t acc = 0;
  // Offsets bound in the 16-bit form are pairs of 16-bit words: read them as such.
  const uint32_t inverse = static_cast<uint32_t>(entry->inverse);
  const int32_t r = c->scanWide ? RunWindow<Wide>(c, false, OrientIndex(orientation), startStage, count, inverse, window, &acc)
                                : RunWindow<Narrow>(c, false, OrientIndex(orientation), startStage, count, inverse, window, &acc);
  // A start at or past the count runs nothing: confidence 0 rather than a division by zero.
  if (confidence) *confidence = count > startStage ? static_cast<int32_t>(acc / (count - startStage)) : 0;
  return r;
}

namespace {

int32_t RunOneWindow(const qfSparseCascade* c, qfPoint pos, int32_t orientation, int32_t* confidence, bool wide) {
  if (!c || !c->patchCorners[0] || !c->squareCorners[0]) return 0;
  // Offsets bound in the 16-bit form are pairs of 16-bit words: read them as such.
  if (!c->scanWide) wide = false;
  qfImage* const* levels = wide ? c->scanLevels : c->patchLevels;
  if (!levels[0]) return 0;
  const int64_t sumIndex = pos.x + static_cast<int64_t>(pos.y) * c->patchSum.cols;
  const int64_t sqIndex = pos.x + static_cast<int64_t>(pos.y) * c->squareSum.cols;
  const int64_t s = SplitWindowSum(c->patchCorners, sumIndex, c->windowHeight >> 1, c->patchSum.step);
  const uint64_t q = SquareWindowSum(c, sqIndex);
  const int64_t v = static_cast<int64_t>(c->scaleArea[c->scaleCount - 1]) * static_cast<int64_t>(q) - s * s;
  if (v < 1) {
    if (confidence) *confidence = 0;
    return 0;
  }
  const uint32_t inverse = qfInverseDeviation(v);
  const uint8_t* window = levels[0]->data + pos.x + static_cast<ptrdiff_t>(pos.y) * levels[0]->rowBytes;
  const int32_t count = StageCountOf(c);
  int64_t acc = 0;
  const int32_t r = wide ? RunWindow<Wide>(c, false, OrientIndex(orientation), 0, count, inverse, window, &acc)
                         : RunWindow<Narrow>(c, true, OrientIndex(orientation), 0, count, inverse, window, &acc);
  if (confidence) *confidence = count > 0 ? static_cast<int32_t>(acc / count) : 0;
  return r;
}

}  // namespace

int32_t fpqf_qfRunLUTSparseClassifierCascade(const qfSparseCascade* c, qfPoint pos, int32_t orientation,
                                             int32_t* confidence) {
  return RunOneWindow(c, pos, orientation, confidence, false);
}

// The 32-bit binding has no patch offsets: this twin samples the scan levels with the 64-bit
// offsets while taking the window's sums from the patch integral.
int32_t fpqf_qfRunLUTSparseClassifierCascade_32shift(const qfSparseCascade* c, qfPoint pos, int32_t orientation,
                                                     int32_t* confidence) {
  return RunOneWindow(c, pos, orientation, confidence, true);
}
