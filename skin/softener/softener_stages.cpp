#include "skin/softener/softener_stages.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_context.h"

namespace nce::qeg {

// round(16 exp(-i / 16))
const uint32_t nlWeightTable[64] = {16, 15, 14, 13, 12, 12, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 6, 5, 5, 5, 4,
                                    4,  4,  4,  3,  3,  3,  3,  3,  2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                    1,  1,  1,  1,  1,  1,  1,  1,  1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr uint8_t NoiseOf(int i) {
  if (i < 64) return static_cast<uint8_t>(i / 16 + 1);
  if (i < 80) return static_cast<uint8_t>(5 + (i - 64) / 4);
  if (i < 96) return static_cast<uint8_t>(9 + (i - 80) / 2);
  if (i < 144) return static_cast<uint8_t>(i - 79);
  return 64;
}

struct NoiseTable {
  uint8_t v[256];
  constexpr NoiseTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = NoiseOf(i);
  }
};
constexpr NoiseTable kNoise;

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

int32_t downSample(const QEGStripe& s) {
  const LevelView* x = s.padded;
  if (Reduce2DGray2TimesRows(s.reduceRows, x[0].data, x[2].data, x[0].width, x[0].height, x[0].pitch, x[2].pitch))
    return 1;
  for (int32_t k = 1; k <= s.levels - 3; ++k) {
    if (Reduce2DGrayRows(s.reduceRows, x[k + 1].data, x[k + 2].data, x[k + 1].width, x[k + 1].height,
                         x[k + 1].pitch, x[k + 2].pitch))
      return 1;
  }
  return 0;
}

void taskPyrUp(QEGStripe& s) {
  DetailLayer4x(s.interior[2], s.interior[0]);
  for (int32_t k = 1; k < s.levels - 2; ++k) DetailLayer2x(s.interior[k + 2], s.interior[k + 1]);
}

void loadNoise(const QEGStripe& s, uint32_t softenMul) {
  const LevelView& y = s.interior[s.coarsest];
  for (int32_t r = 0; r < s.strength.i32Height; ++r) {
    const uint8_t* m = MaskRow(s, r);
    const uint8_t* luma = y.data + static_cast<ptrdiff_t>(r) * y.pitch;
    uint8_t* n = s.strength.pu8Data + static_cast<ptrdiff_t>(r) * s.strength.i32Pitch;
    for (int32_t x = 0; x < s.strength.i32Width; ++x) {
      const uint32_t v = (m[x] * uint32_t{g_pDefNoiseTable[luma[x]]} * softenMul) >> 16;
      n[x] = static_cast<uint8_t>(v == 0 ? 1 : (v >= 256 ? 255 : v));
    }
  }
}

void skinWhiten(const QEGStripe& s, uint32_t whiteMul) {
  if (whiteMul == 0) return;  // t = 0 everywhere: nothing changes
  const LevelView& y = s.interior[s.coarsest];
  const int32_t mw = s.strength.i32Width;
  for (int32_t r = 0; r < y.height; ++r) {
    const uint8_t* m = MaskRow(s, r);
    uint8_t* row = y.data + static_cast<ptrdiff_t>(r) * y.pitch;
    for (int32_t x = 0; x < y.width; ++x) {
      const uint32_t t = (m[x < mw ? x : mw - 1] * whiteMul) >> 8;
      const uint32_t p = row[x];
      const uint32_t u = (t * p) >> 8;
      // (256 - u): with u = 0 the sample is kept; 255 - u would take one level off every
      // sample, skin or not.
      row[x] = static_cast<uint8_t>(((u << 8) + (256 - u) * p) >> 8);
    }
  }
}

void fltImgNL(const LevelView& src, const LevelView& dst, int32_t pattern, int32_t ratio, const QEGMaskRec& n,
              int32_t h, const uint32_t* w) {
  int32_t sh = 0;
  while ((1 << sh) < ratio) ++sh;
  for (int32_t y0 = 0; y0 < src.height; y0 += kBlockSize) {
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
  for (int32_t k = 2; k < s.levels; ++k) FillGuardRows(s, k);
  taskPyrUp(s);
  return 0;
}

int32_t taskFilter(void* arg) {
  auto& s = *static_cast<QEGStripe*>(arg);
  const QEGNlParams& nl = *s.ctx->nl;
  const int32_t c = s.coarsest;
  loadNoise(s, nl.softenMul);
  skinWhiten(s, nl.whiteMul);
  LevelView work = s.work;
  for (int32_t k = c; k >= 0; --k) {
    if (k < c && k <= nl.lastUnfiltered) {
      SynthesisSkipFirstLayer(work, s.interior[0]);
      break;
    }
    if (k < c) Synthesis(work, s.interior[k]);
    work = {s.work.data, s.interior[k].width, s.interior[k].height, s.interior[k].pitch};
    if (k > 1)
      fltImgNL(s.interior[k], work, nl.pattern[k], s.strength.i32Scale >> k, s.strength, nl.strengthH[k], nl.weights);
  }
  const QSVL_OFFSCREEN& d = *s.dst;
  cpyResultBack(d.ppu8Plane[0], s.interior[0].data, d.pi32Pitch[0], s.interior[0].pitch, d.i32Width, s.outRows,
                s.outSliceRow, s.firstOutRow, d.u32PixelArrayFormat);
  return 0;
}

}  // namespace nce::qeg
