#include "skin/softener/softener_stages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_context.h"
#include "skin/softener/softener_kernels.h"

namespace nce::qeg {

// round(16 exp(-i / 16)), the same weights as the retouching core's non-local table
const uint32_t nlWeightTable[64] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 6, 5, 5, 5, 4,
                                    4,  4,  4,  3,  3,  3,  3,  3,  2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                    1,  1,  1,  1,  1,  1,  1,  1,  1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint8_t NoiseOf(int i) {
  if (i < 64) return static_cast<uint8_t>(i / 16 + 1);
  if (i < 80) return static_cast<uint8_t>(5 + (i - 64) / 4);
  if (i < 96) return static_cast<uint8_t>(9 + (i - 80) / 2);
  if (i < 144) return static_cast<uint8_t>(i - 79);
  return 64;
}


// Mask row y of a stripe's mask view; rows past the mask repeat its last row.
const uint8_t* MaskRow(const QEGStripe& s, int32_t y) {
  const int32_t row = y < s.maskRows ? y : s.maskRows - 1;
  return s.mask.pu8Data + static_cast<ptrdiff_t>(row) * s.mask.i32Pitch;
}

// Stable rows beyond a slice for the stripe's own readers: inner boundaries repeat the
// slice's edge row (over the padded width) into the guard rows.
void FillGuardRows(const QEGStripe& s, int32_t k) {
  const LevelView& x = s.padded[k];
  if (s.position != kFirst) {
    for (int32_t g = 1; g <= kGuardRows; ++g) std::memcpy(x.data - static_cast<ptrdiff_t>(g) * x.pitch, x.data, x.width);
  }
  if (s.position != kLast) {
    const uint8_t* last = x.data + static_cast<ptrdiff_t>(x.height - 1) * x.pitch;
    for (int32_t g = 1; g <= kGuardRows; ++g) std::memcpy(const_cast<uint8_t*>(last) + g * x.pitch, last, x.width);
  }
}

}  // namespace

const uint8_t g_pDefNoiseTable[256] = {
#define N16(b) NoiseOf(b), NoiseOf(b + 1), NoiseOf(b + 2), NoiseOf(b + 3), NoiseOf(b + 4), NoiseOf(b + 5), \
    NoiseOf(b + 6), NoiseOf(b + 7), NoiseOf(b + 8), NoiseOf(b + 9), NoiseOf(b + 10), NoiseOf(b + 11), \
    NoiseOf(b + 12), NoiseOf(b + 13), NoiseOf(b + 14), NoiseOf(b + 15)
    N16(0),   N16(16),  N16(32),  N16(48),  N16(64),  N16(80),  N16(96),  N16(112),
    N16(128), N16(144), N16(160), N16(176), N16(192), N16(208), N16(224), N16(240)
#undef N16
};

QEGNlParams* flt_nl_init(const QegSoftener* ctx) {
  if (!ctx) return nullptr;
  auto* p = static_cast<QEGNlParams*>(MMemAlloc(ctx->hMemMgr, sizeof(QEGNlParams)));
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->hMemMgr = ctx->hMemMgr;
  p->weights = nlWeightTable;
  for (int i = 0; i <= 100; ++i) {
    const double ta = std::trunc(256.0 * std::exp(std::log(0.6) * (i / 100.0)));
    p->Ta[i] = ta > 255.0 ? 255u : static_cast<uint32_t>(ta);
    p->Tc[i] = static_cast<uint32_t>(i * i * 256 / 2500);
    p->Te[i] = static_cast<uint32_t>(3 * i / 2);
  }
  for (int k = 0; k < 4; ++k) {
    p->blockSize[k] = kBlockSize;
    p->pattern[k] = (ctx->mode == 1 && k >= 2) ? kPattern16 : kPattern8;
    p->strengthH[k] = kStrengthH;
  }
  p->lastUnfiltered = 1;
  p->mode = ctx->mode;
  return p;
}

void flt_nl_unInit(QEGNlParams* p) {
  if (p) MMemFree(p->hMemMgr, p);
}

void paramUpdateNL(QEGNlParams* p, uint32_t soften, uint32_t white, uint32_t u) {
  if (!p) return;
  if (soften <= 100) p->softenMul = p->Tc[soften];
  if (white <= 100) p->whiteMul = p->Te[white];
  if (u <= 100) {
    p->uStretch = u;
    p->uFactor = p->Ta[u];
  }
}

namespace {

LumaRows LumaOf(const QSVL_OFFSCREEN& f) {
  const bool packed = f.u32PixelArrayFormat == QSVL_FMT_YUYV || f.u32PixelArrayFormat == QSVL_FMT_502;
  return {f.ppu8Plane[0], f.pi32Pitch[0], f.i32Width, f.i32Height, packed};
}

// Level 0's padded slice is the frame's rows from the slice's first (the top pad of the first
// stripe repeats row 0), with the edges repeated.
int32_t FirstPaddedRow(const QEGStripe& s) { return s.firstSrcRow - (s.position == kFirst ? s.ctx->padSize[0] : 0); }

bool ReducibleSlice(const LevelView& x0) { return !(x0.width & 1) && !(x0.height & 1) && x0.width >= 8 && x0.height >= 8; }

// The levels above 2, each from the one below.
int32_t ReduceUpperLevels(const QEGStripe& s) {
  const LevelView* x = s.padded;
  for (int32_t k = 1; k <= s.levels - 3; ++k) {
    if (Reduce2DGrayRows(s.reduceRows, x[k + 1].data, x[k + 2].data, x[k + 1].width, x[k + 1].height,
                         x[k + 1].pitch, x[k + 2].pitch))
      return 1;
  }
  return 0;
}

// Everything of the analysis after the reduce.
void AnalyseLevels(QEGStripe& s) {
  for (int32_t k = 2; k < s.levels; ++k) FillGuardRows(s, k);
  taskPyrUp(s);
}

}  // namespace

int32_t downSample(const QEGStripe& s) {
  const LevelView* x = s.padded;
  if (!ReducibleSlice(x[0])) return 1;
  ReduceLuma4x_U8_Arm(LumaOf(*s.src), FirstPaddedRow(s), x[0].height, x[0].width, s.ctx->padSize[0], x[2].data,
                      x[2].pitch, s.reduceRows);
  return ReduceUpperLevels(s);
}

void ReduceFrameLevel2(const QegSoftener* c, const QSVL_OFFSCREEN& f, int32_t first, int32_t end, uint16_t* sums) {
  const LevelView& x0 = c->stripes[0].padded[0];
  ReduceLuma4x_U8_Arm(LumaOf(f), c->frameLevel2FirstRow, 4 * c->frameLevel2Rows, x0.width, c->padSize[0],
                      c->frameLevel2, c->stripes[0].padded[2].pitch, sums, first, end);
}

int32_t downSampleShared(const QEGStripe& s) {
  const LevelView* x = s.padded;
  if (!ReducibleSlice(x[0])) return 1;
  // A slice's first and last rows take the slice's own edge rules; its inner rows are the
  // frame's rows.
  const int32_t m = (x[0].height + 3) / 4;
  const LumaRows luma = LumaOf(*s.src);
  ReduceLuma4x_U8_Arm(luma, FirstPaddedRow(s), x[0].height, x[0].width, s.ctx->padSize[0], x[2].data, x[2].pitch,
                      s.reduceRows, 0, 1);
  ReduceLuma4x_U8_Arm(luma, FirstPaddedRow(s), x[0].height, x[0].width, s.ctx->padSize[0], x[2].data, x[2].pitch,
                      s.reduceRows, m - 1, m);
  const int32_t pitch = x[2].pitch;
  cpy2D(x[2].data + pitch, s.ctx->frameLevel2 + static_cast<ptrdiff_t>(s.frameLevel2Row + 1) * pitch, pitch, pitch,
        x[2].width, m - 2);
  return ReduceUpperLevels(s);
}

// The level-2 detail layers; level 0's is taken in the final synthesis (SynthesizeLuma4x).
void taskPyrUp(QEGStripe& s) {
  for (int32_t k = 1; k < s.levels - 2; ++k) DetailLayer2x(s.interior[k + 2], s.interior[k + 1]);
}

void loadNoise(const QEGStripe& s, uint32_t softenMul) {
  const LevelView& y = s.interior[s.coarsest];
  for (int32_t r = 0; r < s.strength.i32Height; ++r)
    StrengthRow_U8_Arm(MaskRow(s, r), y.data + static_cast<ptrdiff_t>(r) * y.pitch,
                       s.strength.pu8Data + static_cast<ptrdiff_t>(r) * s.strength.i32Pitch, s.strength.i32Width,
                       softenMul);
}

void skinWhiten(const QEGStripe& s, uint32_t whiteMul) {
  if (whiteMul == 0) return;  // t = 0 everywhere: nothing changes
  const LevelView& y = s.interior[s.coarsest];
  for (int32_t r = 0; r < y.height; ++r)
    WhitenRow_U8_Arm(y.data + static_cast<ptrdiff_t>(r) * y.pitch, MaskRow(s, r), y.width, s.strength.i32Width,
                     whiteMul);
}

void fltImgNL(const LevelView& src, const LevelView& dst, int32_t pattern, int32_t ratio, const QEGMaskRec& n,
              int32_t h, const uint32_t* w) {
  fltImgNLRows(src, dst, pattern, ratio, n, h, w, 0, src.height);
}

void fltImgNLRows(const LevelView& src, const LevelView& dst, int32_t pattern, int32_t ratio, const QEGMaskRec& n,
                  int32_t h, const uint32_t* w, int32_t firstRow, int32_t endRow) {
  int32_t sh = 0;
  while ((1 << sh) < ratio) ++sh;
  for (int32_t y0 = firstRow / kBlockSize * kBlockSize; y0 < endRow; y0 += kBlockSize) {
    const int32_t mr = std::min((y0 + 4) >> sh, n.i32Height - 1);
    const uint8_t* mrow = n.pu8Data + static_cast<ptrdiff_t>(mr) * n.i32Pitch;
    for (int32_t x0 = 0; x0 < src.width; x0 += kBlockSize) {
      // Blocks right of the map (W not a multiple of 64) take the map's last column.
      const int32_t mc = std::min((x0 + 4) >> sh, n.i32Width - 1);
      const int32_t m = mrow[mc];
      const uint8_t* b = src.data + static_cast<ptrdiff_t>(y0) * src.pitch + x0;
      uint8_t* o = dst.data + static_cast<ptrdiff_t>(y0) * dst.pitch + x0;
      if (m <= 1) {
        for (int32_t y = 0; y < kBlockSize; ++y) std::memcpy(o + y * dst.pitch, b + y * src.pitch, kBlockSize);
      } else {
        nlFilterBlock(b, o, src.pitch, pattern, h / m, w);
      }
    }
  }
}

void cpy2D(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width, int32_t rows) {
  if (width <= 0) return;
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstPitch, src + static_cast<ptrdiff_t>(y) * srcPitch, width);
}

// Plain loops: compilers turn them into pack and interleave instructions, which arbitrary
// byte shuffles on the baseline vector sets are not.
void ExtractYFromYUYV(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width,
                      int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = 0; x < width; ++x) d[x] = s[2 * x];
  }
}

void InsertYToYUYV(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width,
                   int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = 0; x < width; ++x) d[2 * x] = s[x];
  }
}

void cpyResultBack(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width, int32_t rows,
                   int32_t srcOffset, int32_t dstOffset, uint32_t format) {
  uint8_t* d = dst + static_cast<ptrdiff_t>(dstOffset) * dstPitch;
  const uint8_t* s = src + static_cast<ptrdiff_t>(srcOffset) * srcPitch;
  if (format == QSVL_FMT_YUYV || format == QSVL_FMT_502)
    InsertYToYUYV(d, s, dstPitch, srcPitch, width, rows);
  else
    cpy2D(d, s, dstPitch, srcPitch, width, rows);
}

int32_t taskPyrUpDown(void* arg) {
  auto& s = *static_cast<QEGStripe*>(arg);
  if (downSample(s)) return 1;
  cpy2D(s.base2.data, s.interior[2].data, s.base2.pitch, s.interior[2].pitch, s.base2.width, s.base2.height);
  s.reducedLevel2 = s.base2.data;
  AnalyseLevels(s);
  return 0;
}

int32_t taskPyrUpDownShared(QEGStripe& s) {
  if (downSampleShared(s)) return 1;
  // The synthesis reads interior rows from the first output row's coarse row to the one
  // below the last's, never the slice's first or last padded row: the frame's level 2 holds
  // them as they are, and base2 need not be copied.
  const int32_t topPad = s.position == kFirst ? s.ctx->padSize[2] : 0;
  s.reducedLevel2 = s.ctx->frameLevel2 + static_cast<ptrdiff_t>(s.frameLevel2Row + topPad) * s.base2.pitch +
                    s.ctx->padSize[2];
  AnalyseLevels(s);
  return 0;
}

int32_t taskSoften(void* arg) {
  // taskPyrUpDown is the stripe's downSample and detail layers in one; level 0's detail is
  // taken by the final synthesis, which reads the frame.
  if (taskPyrUpDown(arg)) return 1;
  return taskFilter(arg);
}

int32_t taskFilter(void* arg) {
  auto& s = *static_cast<QEGStripe*>(arg);
  const QEGNlParams& nl = *s.ctx->nl;
  const int32_t c = s.coarsest;
  loadNoise(s, nl.softenMul);
  skinWhiten(s, nl.whiteMul);
  LevelView work = s.work;
  const QSVL_OFFSCREEN& d = *s.dst;
  for (int32_t k = c; k >= 0; --k) {
    if (k < c && k <= nl.lastUnfiltered) {
      // SynthesisSkipFirstLayer and the write-back in one pass over the stripe's output rows.
      const CoarsePair coarse{s.reducedLevel2, work.data, work.pitch, work.width, work.height};
      const bool packed = d.u32PixelArrayFormat == QSVL_FMT_YUYV || d.u32PixelArrayFormat == QSVL_FMT_502;
      SynthesizeLuma4x_U8_Arm(coarse, s.outSliceRow, s.outSliceRow + s.outRows, d.i32Width,
                              s.detailLuma + static_cast<ptrdiff_t>(s.firstOutRow) * s.detailPitch, s.detailPitch,
                              d.ppu8Plane[0] + static_cast<ptrdiff_t>(s.firstOutRow) * d.pi32Pitch[0],
                              d.pi32Pitch[0], packed);
      break;
    }
    if (k < c) Synthesis(work, s.interior[k]);
    work = {s.work.data, s.interior[k].width, s.interior[k].height, s.interior[k].pitch};
    if (k > 2) {
      fltImgNL(s.interior[k], work, nl.pattern[k], s.strength.i32Scale >> k, s.strength, nl.strengthH[k], nl.weights);
    } else if (k == 2) {
      // Only the level-2 rows the final synthesis of the output rows reads (coarse rows of
      // the output and the one below); the overlap blocks beyond them are never written out.
      const int32_t first = s.outSliceRow >> 2;
      const int32_t end = std::min(((s.outSliceRow + s.outRows - 1) >> 2) + 2, work.height);
      fltImgNLRows(s.interior[k], work, nl.pattern[k], s.strength.i32Scale >> k, s.strength, nl.strengthH[k],
                   nl.weights, first, end);
    }
  }
  return 0;
}

}  // namespace nce::qeg
