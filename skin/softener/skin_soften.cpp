// Whole-frame skin softener: four overlapping row stripes of a luma pyramid, analysed and
// filtered on the task engine, with the lookup-table skin mask built between the stages.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_context.h"

namespace nce::qeg {
namespace {

constexpr int32_t kMaxCounter = 0x7FFFFFF0;
constexpr int32_t kMaxSide = 1 << 28;

int32_t RoundUp(int32_t x, int32_t n) { return (x + n - 1) / n * n; }
int32_t CeilDiv(int32_t a, int32_t b) { return (a + b - 1) / b; }

bool IsLumaFormat(uint32_t f) {
  return f == QSVL_FMT_YUYV || f == QSVL_FMT_I420 || f == QSVL_FMT_NV12 || f == QSVL_FMT_NV21;
}
bool IsPacked(uint32_t f) { return f == QSVL_FMT_YUYV || f == QSVL_FMT_502; }

struct Cut {
  int32_t h[kStripes];       // rows at the coarsest level
  int32_t maskStart[kStripes];
  int32_t srcRow[kStripes];  // frame row of slice row 0
  int32_t outFirst[kStripes];
  int32_t outRows[kStripes];
  int32_t outSliceRow[kStripes];
};

// splitStripes; false when the frame is too small for four stripes.
bool splitStripes(int32_t H, int32_t L, int32_t R, int32_t m, Cut* c) {
  if (R < kMinMaskRows) return false;
  c->h[0] = RoundUp(m + (R >> 2), 8);
  int32_t rest = m + R - c->h[0];
  for (int32_t i = 1; i <= 2; ++i) {
    c->h[i] = RoundUp(rest / (4 - i) + 2 * m, 8);
    rest = rest + 2 * m - c->h[i];
  }
  c->h[3] = RoundUp(rest + m, 8);
  const int32_t sh = L - 1, o = m << sh;
  for (int32_t i = 0; i < kStripes; ++i) {
    const int32_t n = c->h[i] << sh;
    c->maskStart[i] = i == 0 ? 0 : c->maskStart[i - 1] + c->h[i - 1] - 2 * m;
    c->srcRow[i] = i == 0 ? 0 : c->srcRow[i - 1] + (c->h[i - 1] << sh) - 2 * o;
    c->outFirst[i] = i == 0 ? 0 : c->outFirst[i - 1] + c->outRows[i - 1];
    c->outSliceRow[i] = i == 0 ? 0 : o;
    c->outRows[i] = i == 0 ? n - o : (i < kStripes - 1 ? n - 2 * o : H - c->outFirst[i]);
    // A stripe never writes past the frame's end (at the smallest heights the middle stripes
    // would), and the last one is left no rows when the others already reach it.
    if (i > 0) c->outRows[i] = std::min(c->outRows[i], H - c->outFirst[i]);
    if (c->outRows[i] < (i == 0 ? 1 : 0) || c->outSliceRow[i] + c->outRows[i] > n) return false;
  }
  return true;
}

void ReleaseBuffers(QegSoftener* c) {
  MMemFree(c->hMemMgr, c->ownMask.pu8Data);
  MMemFree(c->hMemMgr, c->strength.pu8Data);
  MMemFree(c->hMemMgr, c->pyramid);
  MMemFree(c->hMemMgr, c->reduceRows);
  MMemFree(c->hMemMgr, c->lumaCopy);
  MMemFree(c->hMemMgr, c->frameLevel2);
  c->ownMask.pu8Data = c->strength.pu8Data = c->pyramid = c->lumaCopy = c->frameLevel2 = nullptr;
  c->reduceRows = nullptr;
  c->lumaCopyBytes = 0;
  norvale_skinsoften_msk_uninit(c->smoother);
  c->smoother = nullptr;
  flt_nl_unInit(c->nl);
  c->nl = nullptr;
  c->width = c->height = 0;  // the next call re-allocates
  std::memset(c->stripes, 0, sizeof c->stripes);
}

uint8_t* AllocFilled(MHandle h, int64_t bytes, uint8_t value) {
  auto* p = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(bytes)));
  if (p) std::memset(p, value, static_cast<size_t>(bytes));
  return p;
}

int32_t Reallocate(QegSoftener* c, int32_t W, int32_t H, int32_t L, uint32_t mode) {
  ReleaseBuffers(c);
  Cut cut;
  const int32_t scale = 1 << (L - 1);
  const int32_t R = CeilDiv(H, scale);
  if (!splitStripes(H, L, R, c->margin, &cut)) return kBadArgument;
  c->mode = mode;
  c->levels = L;
  c->frameCounter = -1;
  const MHandle h = c->hMemMgr;

  c->ownMask = {nullptr, CeilDiv(W, scale), R, CeilDiv(W, scale), scale};
  c->ownMask.pu8Data = AllocFilled(h, int64_t{c->ownMask.i32Pitch} * RoundUp(R, 8), 16);
  int32_t bandRows = 0;
  for (int32_t i = 0; i < kStripes; ++i) bandRows += cut.h[i];
  c->strength = c->ownMask;
  c->strength.pu8Data = AllocFilled(h, int64_t{c->strength.i32Pitch} * std::max(R + 8 * c->margin, bandRows), 16);

  // Padded level widths: level 0 is roundup64(W) + 2 x 32, each next one half of it.
  int32_t P[kLevels];
  P[0] = RoundUp(W, c->alignment[0]) + 2 * c->padSize[0];
  for (int32_t k = 1; k < kLevels; ++k) P[k] = (P[k - 1] + 1) >> 1;
  auto sliceRows = [&](int32_t i, int32_t k) { return cut.h[i] << (L - 1 - k); };
  auto paddedRows = [&](int32_t i, int32_t k) {
    return sliceRows(i, k) + (i == 0 ? c->padSize[k] : 0) + (i == kStripes - 1 ? c->padSize[k] : 0);
  };
  int64_t bytes = 0;
  int64_t offset[kStripes][kLevels] = {};
  for (int32_t k = 2; k < L; ++k) {  // level 1 is never filled or read, level 0 is the frame
    for (int32_t i = 0; i < kStripes; ++i) {
      offset[i][k] = bytes;
      bytes += int64_t{P[k]} * (paddedRows(i, k) + 2 * kGuardRows);
    }
  }
  int64_t workOffset[kStripes], baseOffset[kStripes];
  for (int32_t i = 0; i < kStripes; ++i) {
    workOffset[i] = bytes;
    bytes += int64_t{P[2]} * sliceRows(i, 2);
    baseOffset[i] = bytes;
    bytes += int64_t{P[2]} * sliceRows(i, 2);
  }
  c->pyramid = AllocFilled(h, bytes, 0);
  const int32_t rowsPerStripe = std::max(P[0] + 4, ReduceRowsNeeded(P[2], 2));
  c->reduceRows = static_cast<uint16_t*>(MMemAlloc(h, sizeof(uint16_t) * uint64_t(rowsPerStripe) * kStripes));
  // The frame's level 2 covers every slice's inner level-2 rows, as rows of one slice padded
  // like the first (slices start at multiples of 4 frame rows, so their rows line up).
  c->frameLevel2FirstRow = cut.srcRow[0] - c->padSize[0];
  int32_t level2End = 1;
  for (int32_t i = 0; i < kStripes; ++i) {
    const int32_t firstRow = cut.srcRow[i] - (i == 0 ? c->padSize[0] : 0);
    c->stripes[i].frameLevel2Row = (firstRow - c->frameLevel2FirstRow) / 4;
    level2End = std::max(level2End, c->stripes[i].frameLevel2Row + CeilDiv(paddedRows(i, 0), 4) - 1);
  }
  c->frameLevel2Rows = level2End + 1;  // its last row, like its first, takes an edge rule and is never used
  for (int32_t b = 0; b <= kStripes; ++b) c->frameLevel2Band[b] = 1 + (level2End - 1) * b / kStripes;
  c->frameLevel2 = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(P[2]) * c->frameLevel2Rows));
  c->smoother = norvale_skinsoften_msk_init(h, W, H);
  c->nl = flt_nl_init(c);
  if (!c->ownMask.pu8Data || !c->strength.pu8Data || !c->pyramid || !c->reduceRows || !c->frameLevel2 ||
      !c->smoother || !c->nl) {
    ReleaseBuffers(c);
    return kNoMemory;
  }

  int32_t band = 0;
  for (int32_t i = 0; i < kStripes; ++i) {
    QEGStripe& s = c->stripes[i];
    s.ctx = c;
    s.levels = L;
    s.coarsest = L - 1;
    s.position = i == 0 ? kFirst : (i == kStripes - 1 ? kLast : kMiddle);
    for (int32_t k = 0; k < L; ++k) {
      if (k == 1) continue;
      const int32_t pad = c->padSize[k];
      if (k == 0) {
        s.padded[k] = {nullptr, P[k], paddedRows(i, k), P[k]};
        s.interior[k] = {nullptr, P[k] - 2 * pad, sliceRows(i, k), P[k]};
        continue;
      }
      uint8_t* top = c->pyramid + offset[i][k] + int64_t{kGuardRows} * P[k];
      s.padded[k] = {top, P[k], paddedRows(i, k), P[k]};
      s.interior[k] = {top + (i == 0 ? pad : 0) * P[k] + pad, P[k] - 2 * pad, sliceRows(i, k), P[k]};
    }
    s.work = {c->pyramid + workOffset[i], s.interior[2].width, sliceRows(i, 2), P[2]};
    s.base2 = {c->pyramid + baseOffset[i], s.interior[2].width, sliceRows(i, 2), P[2]};
    s.strength = c->strength;
    s.strength.pu8Data = c->strength.pu8Data + int64_t{band} * c->strength.i32Pitch;
    s.strength.i32Height = cut.h[i];
    band += cut.h[i];
    s.mask = {nullptr, c->ownMask.i32Width, cut.h[i], 0, scale};
    s.firstSrcRow = cut.srcRow[i];
    s.firstOutRow = cut.outFirst[i];
    s.outRows = cut.outRows[i];
    s.outSliceRow = cut.outSliceRow[i];
    s.reduceRows = c->reduceRows + int64_t{rowsPerStripe} * i;
  }
  c->width = W;
  c->height = H;
  return kOk;
}

void CopyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, int32_t bytes, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * dstPitch, src + static_cast<ptrdiff_t>(r) * srcPitch, bytes);
}

// What the luma pass does not write, for a separate destination. An odd height has a last
// chroma row of its own, copied too: the destination's would be left as it was.
void CopyUntouched(const QSVL_OFFSCREEN& s, QSVL_OFFSCREEN& d) {
  const int32_t W = s.i32Width, H = s.i32Height;
  switch (s.u32PixelArrayFormat) {
    case QSVL_FMT_NV12:
    case QSVL_FMT_NV21:
      CopyRows(d.ppu8Plane[1], d.pi32Pitch[1], s.ppu8Plane[1], s.pi32Pitch[1], (W + 1) / 2 * 2, (H + 1) >> 1);
      break;
    case QSVL_FMT_I420:
      for (int p = 1; p <= 2; ++p)
        CopyRows(d.ppu8Plane[p], d.pi32Pitch[p], s.ppu8Plane[p], s.pi32Pitch[p], (W + 1) / 2, (H + 1) >> 1);
      break;
    case QSVL_FMT_YUYV:
    case QSVL_FMT_502: CopyRows(d.ppu8Plane[0], d.pi32Pitch[0], s.ppu8Plane[0], s.pi32Pitch[0], (W + 1) / 2 * 4, H); break;
    default: break;
  }
}

// The planes and pitches a frame of this format needs for the copy, the luma pass and the
// own mask.
bool FrameUsable(const QSVL_OFFSCREEN& f) {
  const uint32_t fmt = f.u32PixelArrayFormat;
  const int32_t W = f.i32Width;
  if (IsPacked(fmt)) return f.pi32Pitch[0] >= (W + 1) / 2 * 4;
  if (fmt == QSVL_FMT_NV12 || fmt == QSVL_FMT_NV21)
    return f.pi32Pitch[0] >= W && f.ppu8Plane[1] && f.pi32Pitch[1] >= (W + 1) / 2 * 2;
  if (fmt == QSVL_FMT_I420)
    return f.pi32Pitch[0] >= W && f.ppu8Plane[1] && f.ppu8Plane[2] && f.pi32Pitch[1] >= (W + 1) / 2 &&
           f.pi32Pitch[2] >= (W + 1) / 2;
  return true;  // other formats are neither read nor written
}

// Levels of a mask scale: 1 + the halvings down to 1; 0 for a scale that is not a power of two.
int32_t LevelsOfScale(int32_t scale) {
  if (scale < 0 || (scale & (scale - 1))) return 0;
  int32_t L = 1;
  while (scale > 1) scale >>= 1, ++L;
  return L;
}

void UVStretch(const QSVL_OFFSCREEN& d, const QEGMaskRec& mask, uint32_t a) {
  int32_t sh = 0;
  while ((1 << sh) < mask.i32Scale) ++sh;
  int plane = 1, step = 2, first = 0;
  if (d.u32PixelArrayFormat == QSVL_FMT_NV21) first = 1;
  if (d.u32PixelArrayFormat == QSVL_FMT_I420) step = 1;
  // Every even frame row has its chroma row, the last one of an odd height too.
  const int32_t rows = (d.i32Height + 1) >> 1, cols = (d.i32Width + 1) >> 1;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* m = mask.pu8Data + static_cast<ptrdiff_t>((2 * r) >> sh) * mask.i32Pitch;
    uint8_t* c = d.ppu8Plane[plane] + static_cast<ptrdiff_t>(r) * d.pi32Pitch[plane] + first;
    for (int32_t j = 0; j < cols; ++j) {
      const uint32_t v = c[j * step], w = m[(2 * j) >> sh];
      const uint32_t pulled = (((256 - a) << 7) + v * a) >> 8;
      // (256 - w) keeps U where the mask is 0 (255 - w would lower it by one).
      c[j * step] = static_cast<uint8_t>((pulled * w + v * (256 - w)) >> 8);
    }
  }
}

// Whether a caller mask's bytes share one with a plane of the frame that the call may write:
// the luma, and the chroma (a separate dst's copy, the U stretch). The stripes would read
// filtered luma or stretched U back as mask values.
bool MaskInFrame(const QEGMaskRec& m, const QSVL_OFFSCREEN& f) {
  const auto m0 = reinterpret_cast<uintptr_t>(m.pu8Data);
  const uintptr_t m1 = m0 + static_cast<uintptr_t>(int64_t{m.i32Pitch} * (m.i32Height - 1) + m.i32Width);
  const int32_t W = f.i32Width, H = f.i32Height, cw = (W + 1) / 2, ch = (H + 1) / 2;
  auto hits = [&](int p, int64_t rowBytes, int64_t rows) {
    const auto p0 = reinterpret_cast<uintptr_t>(f.ppu8Plane[p]);
    const uintptr_t p1 = p0 + static_cast<uintptr_t>((rows - 1) * f.pi32Pitch[p] + rowBytes);
    return m0 < p1 && p0 < m1;
  };
  switch (f.u32PixelArrayFormat) {
    case QSVL_FMT_YUYV:
    case QSVL_FMT_502: return hits(0, int64_t{cw} * 4, H);
    case QSVL_FMT_NV12:
    case QSVL_FMT_NV21: return hits(0, W, H) || hits(1, int64_t{cw} * 2, ch);
    case QSVL_FMT_I420: return hits(0, W, H) || hits(1, cw, ch) || hits(2, cw, ch);
    default: return false;  // neither read nor written
  }
}

// Whether the first rowBytes of every row of plane 0 of a and b share a byte.
bool Plane0Overlaps(const QSVL_OFFSCREEN& a, const QSVL_OFFSCREEN& b, int64_t rowBytes) {
  const int64_t H = a.i32Height;
  auto end = [&](const QSVL_OFFSCREEN& f) { return f.ppu8Plane[0] + (H - 1) * f.pi32Pitch[0] + rowBytes; };
  return b.ppu8Plane[0] < end(a) && a.ppu8Plane[0] < end(b);
}

// Where the final synthesis reads the source luma: the frame itself, unless a separate dst's
// luma overlaps it without being the same plane, when another stripe's output could already
// sit where a stripe reads; then a copy made before the stages. Null when no memory.
const uint8_t* DetailLuma(QegSoftener* c, const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst, int32_t* pitch) {
  const uint8_t* s = src.ppu8Plane[0];
  *pitch = src.pi32Pitch[0];
  if (dst.ppu8Plane[0] == s && dst.pi32Pitch[0] == src.pi32Pitch[0]) return s;
  const int64_t rowBytes = int64_t{src.i32Width} * (IsPacked(src.u32PixelArrayFormat) ? 2 : 1);
  const int64_t H = src.i32Height;
  if (!Plane0Overlaps(src, dst, rowBytes)) return s;
  if (c->lumaCopyBytes < rowBytes * H) {
    MMemFree(c->hMemMgr, c->lumaCopy);
    c->lumaCopy = static_cast<uint8_t*>(MMemAlloc(c->hMemMgr, static_cast<uint64_t>(rowBytes * H)));
    c->lumaCopyBytes = c->lumaCopy ? rowBytes * H : 0;
    if (!c->lumaCopy) return nullptr;
  }
  CopyRows(c->lumaCopy, static_cast<int32_t>(rowBytes), s, src.pi32Pitch[0], static_cast<int32_t>(rowBytes),
           src.i32Height);
  *pitch = static_cast<int32_t>(rowBytes);
  return c->lumaCopy;
}

}  // namespace

bool SetWorkerThreads(QegSoftener* c, int32_t n) {
  if (!c) return false;
  McvEngine* e = mcvParallelInit(nullptr, n);
  if (!e) return false;
  mcvParallelUninit(c->engine);
  ForgetHelpers(c);
  c->engine = e;
  return true;
}

}  // namespace nce::qeg

using namespace nce::qeg;

extern "C" {

QegSoftener* QEG_SkinSoften_Init(MHandle) {
  auto* c = static_cast<QegSoftener*>(MMemAlloc(nullptr, sizeof(QegSoftener)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->frameCounter = -1;
  c->margin = kMargin;
  for (int32_t k = 0; k < kLevels; ++k) c->padSize[k] = padsize[k], c->alignment[k] = kAlignment[k];
  c->jobsMade = pthread_mutex_init(&c->jobs.lock, nullptr) == 0;
  if (c->jobsMade && pthread_cond_init(&c->jobs.changed, nullptr) != 0) {
    pthread_mutex_destroy(&c->jobs.lock);
    c->jobsMade = false;
  }
  c->jobs.next = kFrameJobs;  // nothing to take before the first frame
  ForgetHelpers(c);
  c->engine = c->jobsMade ? mcvParallelInit(nullptr, 4) : nullptr;
  if (!c->engine || Reallocate(c, 1920, 1080, 4, 0) != kOk) {
    QEG_SkinSoften_UnInit(c);
    return nullptr;
  }
  return c;
}

int32_t QEG_SkinSoften_UnInit(QegSoftener* c) {
  if (!c) return kBadArgument;
  if (c->engine) mcvParallelUninit(c->engine);
  ReleaseBuffers(c);
  if (c->jobsMade) {
    pthread_cond_destroy(&c->jobs.changed);
    pthread_mutex_destroy(&c->jobs.lock);
  }
  MMemFree(nullptr, c);
  return kOk;
}

int32_t QEG_SkinSoften(QegSoftener* c, const QSVL_OFFSCREEN* src, QSVL_OFFSCREEN* dst, const QEGMaskRec* mask,
                       QEGSoftenParams* params, uint64_t) {
  if (!c || !src || !params) return kBadArgument;
  if (params->u32Mode > 1 || params->u32Flag0 > 1 || params->u32Flag1 > 1) return kBadArgument;
  if (!src->ppu8Plane[0] || (dst && !dst->ppu8Plane[0])) return kBadArgument;
  if (dst && (dst->u32PixelArrayFormat != src->u32PixelArrayFormat || dst->i32Width != src->i32Width ||
              dst->i32Height != src->i32Height))
    return kBadArgument;
  const int32_t W = src->i32Width, H = src->i32Height;
  const uint32_t fmt = src->u32PixelArrayFormat;
  // Beyond 2^28 the padded level sizes and row bytes no longer fit the 32-bit geometry.
  if (W <= 0 || H <= 0 || W > kMaxSide || H > kMaxSide) return kBadArgument;
  const bool separate = dst && dst->ppu8Plane[0] != src->ppu8Plane[0];
  if (!FrameUsable(*src) || (dst && !FrameUsable(*dst))) return kBadArgument;

  const bool own = !mask || !mask->pu8Data;
  // The own mask always runs the full pyramid: taking its scale from the context would keep
  // the level count of the last caller mask for every own-mask frame after it.
  const int32_t L = own ? kLevels : LevelsOfScale(mask->i32Scale);
  // Fewer than three levels: the analysis always reduces level 0 by 4.
  if (L < 3 || L > kLevels) return kBadArgument;
  const int32_t scale = 1 << (L - 1);
  if (CeilDiv(H, scale) < kMinMaskRows) return kBadArgument;
  if (!own && (mask->i32Width < CeilDiv(W, scale) || mask->i32Height < CeilDiv(H, scale) ||
               mask->i32Pitch < mask->i32Width || MaskInFrame(*mask, dst ? *dst : *src)))
    return kBadArgument;

  // A packed dst that overlaps src without being its plane: the whole-plane copy would
  // overwrite pixels not yet read, so every reader takes a snapshot of src instead.
  QSVL_OFFSCREEN srcSnap;
  nce::MMemPtr<uint8_t> snap(nullptr, nce::MMemDeleter{c->hMemMgr});
  if (separate && IsPacked(fmt)) {
    const int64_t rowBytes = int64_t{(W + 1) / 2} * 4;
    if (Plane0Overlaps(*src, *dst, rowBytes)) {
      snap = nce::mmem_array<uint8_t>(c->hMemMgr, static_cast<size_t>(rowBytes * H));
      if (!snap) return kNoMemory;
      CopyRows(snap.get(), static_cast<int32_t>(rowBytes), src->ppu8Plane[0], src->pi32Pitch[0],
               static_cast<int32_t>(rowBytes), H);
      srcSnap = *src;
      srcSnap.ppu8Plane[0] = snap.get(), srcSnap.pi32Pitch[0] = static_cast<int32_t>(rowBytes);
      src = &srcSnap;
    }
  }
  if (!dst) dst = const_cast<QSVL_OFFSCREEN*>(src);  // in place: the caller's frame is written

  if (W != c->width || H != c->height || L != c->levels || params->u32Mode != c->mode || !c->pyramid) {
    const int32_t rc = Reallocate(c, W, H, L, params->u32Mode);
    if (rc != kOk) return rc == kBadArgument ? kBadArgument : kNoMemory;
  }
  // After the re-allocation, so that one that fails leaves a separate dst as it was rather
  // than the source's chroma under dst's old luma.
  if (separate) CopyUntouched(*src, *dst);

  params->u32SoftenLevel = std::min<uint32_t>(params->u32SoftenLevel, 100);
  params->u32WhiteLevel = std::min<uint32_t>(params->u32WhiteLevel, 100);
  if (params->u32SoftenLevel == 0 && params->u32WhiteLevel == 0) {
    c->frameCounter = -1;
    // Nothing to filter, but a separate planar dst still needs the luma the pass would have
    // written; without it dst pairs its old luma with the source's chroma.
    if (separate && IsLumaFormat(fmt) && !IsPacked(fmt)) {
      int32_t pitch = 0;
      const uint8_t* luma = DetailLuma(c, *src, *dst, &pitch);  // a copy where dst overlaps src
      if (!luma) return kNoMemory;
      CopyRows(dst->ppu8Plane[0], dst->pi32Pitch[0], luma, pitch, W, H);
    }
    return kOk;
  }
  c->frameCounter = c->frameCounter + 1 > kMaxCounter ? 1 : c->frameCounter + 1;
  paramUpdateNL(c->nl, params->u32SoftenLevel, params->u32WhiteLevel, params->u32UVStretch);
  if (!IsLumaFormat(fmt)) return own ? int32_t{QSE_LUT_FAILED} : int32_t{kOk};

  const QEGMaskRec& chosen = own ? c->ownMask : *mask;
  // Rows past the mask repeat its last row. Reading the own buffer's spare rows (16) instead
  // would give the blocks along the frame's bottom a strength that no mask row holds. A caller
  // mask taller than the frame ends at the same row: its rows below cover no frame pixel.
  const int32_t availRows = own ? c->ownMask.i32Height : std::min(mask->i32Height, c->ownMask.i32Height);
  int32_t detailPitch = 0;
  const uint8_t* detailLuma = DetailLuma(c, *src, *dst, &detailPitch);
  if (!detailLuma) return kNoMemory;
  for (QEGStripe& s : c->stripes) {
    s.src = src;
    s.dst = dst;
    s.detailLuma = detailLuma;
    s.detailPitch = detailPitch;
    s.coarsest = L - 1;
    const int32_t start = s.firstSrcRow >> (L - 1);  // the mask rows of the slice
    s.mask = {chosen.pu8Data + static_cast<ptrdiff_t>(start) * chosen.i32Pitch, c->ownMask.i32Width,
              s.strength.i32Height, chosen.i32Pitch, scale};
    s.maskRows = std::clamp(availRows - start, 1, s.strength.i32Height);
  }
  const int32_t rc = RunFrameJobs(c, own, src);
  if (rc != 0) {
    // The stripes stopped after their analysis. A separate planar dst already holds the
    // source's chroma: give it the source's luma too, not its own old one.
    if (separate && !IsPacked(fmt)) CopyRows(dst->ppu8Plane[0], dst->pi32Pitch[0], detailLuma, detailPitch, W, H);
    return rc;
  }
  if (params->u32UVStretch != 0 && c->nl->uStretch != 0 && fmt != QSVL_FMT_YUYV)
    UVStretch(*dst, chosen, c->nl->uFactor);
  return kOk;
}

}  // extern "C"
