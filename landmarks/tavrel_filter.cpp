// TAVREL filter engine: filter states, strip kernels over a ring of horizontally filtered rows,
// smoothing and the minimum-eigenvalue corner response built on them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "landmarks/morph_strips.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

constexpr int64_t Align16(int64_t v) { return (v + 15) & ~int64_t{15}; }

bool IsMorphology(int32_t flags) { return (flags & (QF_FILTER_SEPARABLE | QF_FILTER_FULL)) == 0; }

// One strip through the ring. Every incoming row is extended by replicating its edge pixels,
// filtered horizontally (hf) into the ring, and whenever the ring holds a kernel's height of
// rows, the vertical step (vf) writes the next output row from them, oldest first. The first
// row of an image also stands for the anchorY rows above it, the last one for the rows below.
// An output row is written only after its own source row has been read, so src may be dst.
template <class In, class Acc, class Out, class HF, class VF>
void RunStrip(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size, iqfFilterState* st,
              int32_t stage, HF hf, VF vf) {
  if (!size) return;
  const int32_t n = size->height, w = size->width;
  size->height = 0;
  if (!st || !dst || n < 0 || (n > 0 && !src) || w < 1 || w > st->width || stage < 0 || stage > 3) return;
  const int32_t rows = st->kernelRows, cols = st->kernelCols, ax = st->anchorX, ay = st->anchorY;
  const int32_t cn = st->channels, len = w * cn;
  if (stage == QF_STRIP_WHOLE || stage == QF_STRIP_FIRST) st->ringPos = 0, st->ringCount = 0, st->scratch = 0;
  Acc** ordered = reinterpret_cast<Acc**>(st->ring + rows + 1);
  int32_t out = 0;
  auto emitIfFull = [&]() {
    if (st->ringCount < rows) return;
    for (int32_t j = 0; j < rows; ++j) ordered[j] = reinterpret_cast<Acc*>(st->ring[(st->ringPos + j) % rows]);
    // Through the work row (free once a row is in the ring): destination rows need not be
    // aligned for Out.
    vf(const_cast<const Acc* const*>(ordered), reinterpret_cast<Out*>(st->workRow), len);
    std::memcpy(dst + static_cast<ptrdiff_t>(out) * dstStep, st->workRow, sizeof(Out) * len);
    ++out;
    st->ringPos = (st->ringPos + 1) % rows;
    --st->ringCount;
  };
  auto pushCopyOfNewest = [&]() {
    const int32_t newest = (st->ringPos + st->ringCount - 1) % rows;
    const int32_t slot = (st->ringPos + st->ringCount) % rows;
    std::memcpy(st->ring[slot], st->ring[newest], sizeof(Acc) * len);
    ++st->ringCount;
    emitIfFull();
  };
  In* ext = reinterpret_cast<In*>(st->workRow);
  for (int32_t y = 0; y < n; ++y) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * srcStep;  // need not be aligned for In
    const uint8_t* lastPixel = row + sizeof(In) * (w - 1) * cn;
    for (int32_t i = 0; i < ax; ++i) std::memcpy(ext + i * cn, row, sizeof(In) * cn);
    std::memcpy(ext + ax * cn, row, sizeof(In) * len);
    for (int32_t i = 0; i < cols - 1 - ax; ++i) std::memcpy(ext + (ax + w + i) * cn, lastPixel, sizeof(In) * cn);
    const int32_t slot = (st->ringPos + st->ringCount) % rows;
    hf(const_cast<const In*>(ext), reinterpret_cast<Acc*>(st->ring[slot]), w, cn);
    ++st->ringCount;
    emitIfFull();
    if (!st->scratch) {
      st->scratch = 1;
      for (int32_t i = 0; i < ay; ++i) pushCopyOfNewest();
    }
  }
  if ((stage == QF_STRIP_WHOLE || stage == QF_STRIP_LAST) && st->scratch)
    for (int32_t i = 0; i < rows - 1 - ay; ++i) pushCopyOfNewest();
  size->height = out;
}

// Horizontal sums over the kernel width, weighted (kx) or not.
template <class In, class Acc>
auto SumRow(const Acc* kx, int32_t cols) {
  return [kx, cols](const In* ext, Acc* acc, int32_t w, int32_t cn) {
    for (int32_t x = 0; x < w; ++x)
      for (int32_t c = 0; c < cn; ++c) {
        Acc s = 0;
        for (int32_t i = 0; i < cols; ++i) {
          const Acc v = static_cast<Acc>(ext[(x + i) * cn + c]);
          s += kx ? kx[i] * v : v;
        }
        acc[x * cn + c] = s;
      }
  };
}

// A separable strip of 4-byte integer taps into Out samples. Kernels come from the host: products
// and sums wrap modulo 2^32 instead of overflowing, which leaves every in-range result as it was.
template <class Out>
void SepStripInt(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                 iqfFilterState* state, int32_t stage) {
  const int32_t* kx = state ? static_cast<const int32_t*>(state->kernelX) : nullptr;
  const int32_t* ky = state ? static_cast<const int32_t*>(state->kernelY) : nullptr;
  const int32_t rows = state ? state->kernelRows : 0;
  const int32_t cols = state ? state->kernelCols : 0;
  RunStrip<uint8_t, int32_t, Out>(
      src, srcStep, dst, dstStep, size, state, stage,
      [kx, cols](const uint8_t* ext, int32_t* acc, int32_t w, int32_t cn) {
        for (int32_t x = 0; x < w; ++x)
          for (int32_t c = 0; c < cn; ++c) {
            uint32_t s = 0;
            for (int32_t i = 0; i < cols; ++i) s += static_cast<uint32_t>(kx[i]) * ext[(x + i) * cn + c];
            acc[x * cn + c] = static_cast<int32_t>(s);
          }
      },
      [ky, rows](const int32_t* const* r, Out* o, int32_t len) {
        for (int32_t i = 0; i < len; ++i) {
          uint32_t s = 0;
          for (int32_t j = 0; j < rows; ++j) s += static_cast<uint32_t>(ky[j]) * static_cast<uint32_t>(r[j][i]);
          o[i] = static_cast<Out>(s);
        }
      });
}

// The derivative strip of the corner map: the exported one's sums kept whole in 32 bits, as
// aperture 7 reaches 255 x 20 x 64 / 2, past what 16 bits hold.
void DerivStrip8u32s(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                     iqfFilterState* state, int32_t stage) {
  SepStripInt<int32_t>(src, srcStep, dst, dstStep, size, state, stage);
}

}  // namespace

void TAVREL_iqfFilterInitAlloc(MHandle hMemMgr, int32_t width, int32_t depth, int32_t channels, qfSize kernelSize,
                               qfPoint anchor, const void* values, int32_t flags, iqfFilterState** state) {
  if (!state) return;
  *state = nullptr;
  const int32_t cols = kernelSize.width, rows = kernelSize.height;
  if (width < 1 || (depth != QF_FILTER_8U && depth != QF_FILTER_8U16S && depth != QF_FILTER_32F)) return;
  if (rows < 1 || cols < 1 || channels < 1 || channels > 4) return;
  if (anchor.x < 0 || anchor.y < 0 || anchor.x >= cols || anchor.y >= rows) return;
  const int64_t cells = static_cast<int64_t>(cols) * rows;
  const int64_t esize = depth == QF_FILTER_8U ? 1 : 4;
  int64_t kernelBytes = 0;
  if (values) {
    if (IsMorphology(flags)) kernelBytes = 2 * cells;
    else if (flags & QF_FILTER_SEPARABLE) kernelBytes = (static_cast<int64_t>(cols) + rows) * esize;
    else kernelBytes = cells * esize;
  }
  // Ring rows and the work row hold 4-byte elements whatever the depth; the work row carries the
  // replicated border.
  const int64_t ringRow = Align16(4LL * width * channels);
  const int64_t workRow = Align16(4LL * (static_cast<int64_t>(width) + cols) * channels);
  const int64_t head = Align16(sizeof(iqfFilterState));
  const int64_t ptrs = Align16(static_cast<int64_t>(sizeof(uint8_t*)) * 2 * (int64_t{rows} + 1));
  const int64_t total = head + Align16(kernelBytes) + ptrs + ringRow * (int64_t{rows} + 1) + workRow;
  if (total > static_cast<int64_t>(QF_MAX_ALLOC)) return;
  uint8_t* block = static_cast<uint8_t*>(TAVREL_qfAlloc(static_cast<uint32_t>(total), hMemMgr));
  if (!block) return;
  std::memset(block, 0, static_cast<size_t>(total));
  iqfFilterState* s = reinterpret_cast<iqfFilterState*>(block);
  uint8_t* kernels = block + head;
  s->kernelCols = cols, s->kernelRows = rows;
  s->anchorX = anchor.x, s->anchorY = anchor.y;
  s->flags = flags;
  if (values) {
    if (IsMorphology(flags)) {
      const int32_t* v = static_cast<const int32_t*>(values);
      for (int64_t i = 0; i < cells; ++i) {
        kernels[i] = v[i] ? 255 : 0;
        kernels[cells + i] = v[i] ? 0 : 255;
      }
      s->kernelX = kernels, s->kernelY = kernels + cells;
    } else {
      std::memcpy(kernels, values, static_cast<size_t>(kernelBytes));
      s->kernelX = kernels;
      if (flags & QF_FILTER_SEPARABLE) s->kernelY = kernels + cols * esize;
    }
  }
  s->scale = 1.0;
  s->width = width, s->depth = depth, s->channels = channels;
  s->ring = reinterpret_cast<uint8_t**>(kernels + Align16(kernelBytes));
  uint8_t* rowArea = reinterpret_cast<uint8_t*>(s->ring) + ptrs;
  for (int32_t i = 0; i <= rows; ++i) s->ring[i] = rowArea + ringRow * i;
  s->workRow = rowArea + ringRow * (rows + 1);
  *state = s;
}

void TAVREL_iqfFilterFree(iqfFilterState* state, MHandle hMemMgr) {
  if (!state) return;
  void* p = state;
  TAVREL_qfFree(&p, hMemMgr);
}

void TAVREL_iqfInitDerivFilter(MHandle hMemMgr, int32_t width, int32_t aperture, int32_t orderX, int32_t orderY,
                               iqfFilterState** state) {
  if (!state) return;
  *state = nullptr;
  if (orderX < 0 || orderY < 0) return;
  int32_t k[16];
  int32_t cols, rows, kindX, kindY;
  if (aperture == -1) {
    if (orderX + orderY != 1) return;
    cols = rows = 3;
    kindX = TAVREL_iqfInitDerivKernel(k, orderX, -1, QF_FILTER_8U16S, 0);
    kindY = TAVREL_iqfInitDerivKernel(k + 3, orderY, -1, QF_FILTER_8U16S, 0);
  } else {
    if (aperture < 1 || aperture > 7 || !(aperture & 1) || orderX > 2 || orderY > 2) return;
    if (aperture == 1) {
      if (orderX > 0 && orderY > 0) return;
      cols = orderX > 0 ? 3 : 1;
      rows = orderY > 0 ? 3 : 1;
    } else {
      cols = rows = aperture;
    }
    kindX = TAVREL_iqfInitDerivKernel(k, orderX, cols, QF_FILTER_8U16S, 0);
    kindY = TAVREL_iqfInitDerivKernel(k + cols, orderY, rows, QF_FILTER_8U16S, 0);
  }
  if (kindX < 0 || kindY < 0) return;
  TAVREL_iqfFilterInitAlloc(hMemMgr, width, QF_FILTER_8U16S, 1, {cols, rows}, {cols / 2, rows / 2}, k,
                            kindX | QF_FILTER_SEPARABLE | (kindY << 8), state);
}

void TAVREL_iqfInitSmoothFilter(MHandle hMemMgr, int32_t width, int32_t channels, qfSize size, int32_t type,
                                iqfFilterState** state) {
  if (!state) return;
  *state = nullptr;
  const int32_t n = size.width, m = size.height;
  if (type < QF_BLUR_NO_SCALE || type > QF_GAUSSIAN || n < 1 || m < 1) return;
  nce::MMemPtr<float> taps;
  if (type == QF_GAUSSIAN) {
    taps = nce::mmem_array<float>(hMemMgr, static_cast<size_t>(n) + m);
    if (!taps) return;
    if (TAVREL_GaussianKernel(n, taps.get()) < 0) return;
    if (m == n) std::memcpy(taps.get() + n, taps.get(), sizeof(float) * n);
    else if (TAVREL_GaussianKernel(m, taps.get() + n) < 0) return;
  }
  TAVREL_iqfFilterInitAlloc(hMemMgr, width, QF_FILTER_32F, channels, {n, m}, {n / 2, m / 2}, taps.get(),
                            QF_FILTER_SEPARABLE, state);
  if (!*state) return;
  if (type == QF_BLUR) (*state)->scale = static_cast<double>(n) * m;
  else if (type == QF_GAUSSIAN) (*state)->scale = std::ldexp(1.0, n + m);
}

void TAVREL_iqfSepFilterStrip_8u16s(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                    iqfFilterState* state, int32_t stage) {
  // The taps are read as 4-byte integers: a state of another depth holds other bytes there.
  if (state && (state->depth != QF_FILTER_8U16S || !state->kernelX || !state->kernelY)) state = nullptr;
  SepStripInt<int16_t>(src, srcStep, dst, dstStep, size, state, stage);
}

void TAVREL_iqfSepFilterStrip_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                 iqfFilterState* state, int32_t stage) {
  const int32_t rows = state ? state->kernelRows : 0;
  const bool unit = !state || std::fabs(state->scale - 1.0) < 1e-5;
  const float inv = unit ? 1.f : static_cast<float>(1.0 / state->scale);
  RunStrip<float, float, float>(src, srcStep, dst, dstStep, size, state, stage,
                                SumRow<float, float>(nullptr, state ? state->kernelCols : 0),
                                [rows, unit, inv](const float* const* r, float* o, int32_t len) {
                                  for (int32_t i = 0; i < len; ++i) {
                                    float s = 0;
                                    for (int32_t j = 0; j < rows; ++j) s += r[j][i];
                                    o[i] = unit ? s : s * inv;
                                  }
                                });
}

void TAVREL_iqfBoxFilterStrip_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                 iqfFilterState* state, int32_t stage) {
  // The ring holds 32-bit row sums: a kernel too wide for them is refused (no rows written).
  if (state && state->kernelCols > INT32_MAX / 255) state = nullptr;
  const int32_t rows = state ? state->kernelRows : 0;
  const int64_t sc = state ? std::max<int64_t>(1, static_cast<int64_t>(state->scale + 0.5)) : 1;
  RunStrip<uint8_t, int32_t, uint8_t>(src, srcStep, dst, dstStep, size, state, stage,
                                      SumRow<uint8_t, int32_t>(nullptr, state ? state->kernelCols : 0),
                                      [rows, sc](const int32_t* const* r, uint8_t* o, int32_t len) {
                                        for (int32_t i = 0; i < len; ++i) {
                                          int64_t s = 0;  // a window's sum passes 31 bits from 2^31 / 255 pixels
                                          for (int32_t j = 0; j < rows; ++j) s += r[j][i];
                                          o[i] = static_cast<uint8_t>((s + sc / 2) / sc);
                                        }
                                      });
}

void TAVREL_iqfSepFilterStrip_32f(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                  iqfFilterState* state, int32_t stage) {
  // The taps are read as floats: a state of another depth holds other bytes there.
  if (state && (state->depth != QF_FILTER_32F || !state->kernelX || !state->kernelY)) state = nullptr;
  const float* kx = state ? static_cast<const float*>(state->kernelX) : nullptr;
  const float* ky = state ? static_cast<const float*>(state->kernelY) : nullptr;
  const int32_t rows = state ? state->kernelRows : 0;
  RunStrip<float, float, float>(src, srcStep, dst, dstStep, size, state, stage,
                                SumRow<float, float>(kx, state ? state->kernelCols : 0),
                                [ky, rows](const float* const* r, float* o, int32_t len) {
                                  for (int32_t i = 0; i < len; ++i) {
                                    float s = 0;
                                    for (int32_t j = 0; j < rows; ++j) s += ky[j] * r[j][i];
                                    o[i] = s;
                                  }
                                });
}

void TAVREL_iqfFilterStripNop(const uint8_t*, int32_t, uint8_t*, int32_t, qfSize* size, iqfFilterState*, int32_t) {
  if (size) size->height = 0;
}

bool qfSmoothRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t type, int32_t size1, int32_t size2) {
  if (!src || !dst || !src->data || !dst->data || type < QF_BLUR_NO_SCALE || type > QF_GAUSSIAN) return false;
  if (src->width != dst->width || src->height != dst->height || src->channels != dst->channels ||
      src->depth != dst->depth || !qfViewable(src) || !qfViewable(dst))
    return false;
  const int32_t w = src->width, h = src->height, cn = src->channels;
  if (w < 1 || h < 1 || cn < 1 || cn > 4) return false;
  // Rows are written while later ones are still to be read: a destination that overlaps the
  // source other than in place reads a copy of it.
  if (qfOverlapsNotInPlace(src, dst)) {
    qfImage* copy = qfDetachedCopy(hMemMgr, src);
    const bool ran = copy && qfSmoothRan(hMemMgr, copy, dst, type, size1, size2);
    TAVREL_qfReleaseImage(&copy, hMemMgr);
    return ran;
  }
  if (h == 1) size2 = 1;
  iqfFilterStripFunc kernel = nullptr;
  if (src->depth == QF_DEPTH_8U) kernel = type == QF_BLUR ? TAVREL_iqfBoxFilterStrip_8u : nullptr;
  else if (src->depth == QF_DEPTH_32F) kernel = type == QF_GAUSSIAN ? TAVREL_iqfSepFilterStrip_32f : TAVREL_iqfSepFilterStrip_8u;
  if (!kernel) return false;  // box sum and Gaussian have no 8-bit kernel; other depths none at all
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitSmoothFilter(hMemMgr, w, cn, {size1, size2}, type, &st);
  if (!st) return false;
  qfSize sz{w, h};
  kernel(src->data, qfViewStep(src), dst->data, qfViewStep(dst), &sz, st, QF_STRIP_WHOLE);
  TAVREL_iqfFilterFree(st, hMemMgr);
  return true;
}

void TAVREL_qfSmooth(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t type, int32_t size1, int32_t size2) {
  qfSmoothRan(hMemMgr, src, dst, type, size1, size2);
}

void TAVREL_iqfCornerMinEigenVal_8u32f(MHandle hMemMgr, const uint8_t* src, int32_t srcStep, float* dst,
                                       int32_t dstStep, qfSize size, int32_t aperture, int32_t b, float* work) {
  const int32_t w = size.width, h = size.height;
  if (!src || !dst || !work || w < 1 || h < 1 || b < 1) return;
  if (aperture != -1 && (aperture < 1 || aperture > 7 || !(aperture & 1))) return;
  // Both derivative states get the same height, so their strips yield the same rows; aperture 1
  // runs as a 3 x 3 kernel with a single non-zero row (column).
  const int32_t kr = aperture == 1 ? 3 : (aperture == -1 ? 3 : aperture);
  int32_t kd[7], ks[7];
  if (aperture == 1) {
    kd[0] = -1, kd[1] = 0, kd[2] = 1;
    ks[0] = 0, ks[1] = 1, ks[2] = 0;
  } else if (TAVREL_iqfInitDerivKernel(kd, 1, aperture, QF_FILTER_8U16S, 0) < 0 ||
             TAVREL_iqfInitDerivKernel(ks, 0, aperture, QF_FILTER_8U16S, 0) < 0) {
    return;
  }
  int32_t kxDx[14], kxDy[14];
  std::copy(kd, kd + kr, kxDx), std::copy(ks, ks + kr, kxDx + kr);
  std::copy(ks, ks + kr, kxDy), std::copy(kd, kd + kr, kxDy + kr);
  iqfFilterState* st[5] = {};
  TAVREL_iqfFilterInitAlloc(hMemMgr, w, QF_FILTER_8U16S, 1, {kr, kr}, {kr / 2, kr / 2}, kxDx, QF_FILTER_SEPARABLE, &st[0]);
  TAVREL_iqfFilterInitAlloc(hMemMgr, w, QF_FILTER_8U16S, 1, {kr, kr}, {kr / 2, kr / 2}, kxDy, QF_FILTER_SEPARABLE, &st[1]);
  for (int32_t i = 2; i < 5; ++i)
    TAVREL_iqfFilterInitAlloc(hMemMgr, w, QF_FILTER_32F, 1, {b, b}, {b / 2, b / 2}, nullptr, QF_FILTER_SEPARABLE, &st[i]);
  if (std::all_of(st, st + 5, [](iqfFilterState* s) { return s != nullptr; })) {
    const int32_t r = std::max({b, 7, kr});
    const int32_t w4 = (w + 3) & ~3, stride = w4 * 4;
    float* P[3] = {work, work + static_cast<ptrdiff_t>(r + 1) * w4, work + 2 * static_cast<ptrdiff_t>(r + 1) * w4};
    // Strip height such that the derivative and box stages, with the rows they flush at the
    // image's end, never write more than r + 1 rows.
    const int32_t t = r + 1 - kr / 2 - (b - 1 - b / 2);
    // 2^(a - 1) for every aperture: a quarter for the Scharr one (-1).
    const double d = std::ldexp(1.0, aperture - 1);
    const float scale = static_cast<float>(1.0 / (d * d * 255.0 * b * b));
    int32_t outRow = 0;
    for (int32_t y = 0; y < h; y += t) {
      const int32_t n = std::min(t, h - y);
      const bool first = y == 0, last = y + n >= h;
      const int32_t stage = first && last ? QF_STRIP_WHOLE : (first ? QF_STRIP_FIRST : (last ? QF_STRIP_LAST : QF_STRIP_MIDDLE));
      const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
      qfSize gx{w, n}, gy{w, n};
      DerivStrip8u32s(s, srcStep, reinterpret_cast<uint8_t*>(P[0]), stride, &gx, st[0], stage);
      DerivStrip8u32s(s, srcStep, reinterpret_cast<uint8_t*>(P[1]), stride, &gy, st[1], stage);
      // The 32-bit derivatives become float products in place.
      // (Byte copies: the two views of one row must not be reordered against each other.)
      for (int32_t k = 0; k < gx.height; ++k) {
        uint8_t* rx = reinterpret_cast<uint8_t*>(P[0] + static_cast<ptrdiff_t>(k) * w4);
        uint8_t* ry = reinterpret_cast<uint8_t*>(P[1] + static_cast<ptrdiff_t>(k) * w4);
        float* yy = P[2] + static_cast<ptrdiff_t>(k) * w4;
        for (int32_t i = w - 1; i >= 0; --i) {
          int32_t dx, dy;
          std::memcpy(&dx, rx + 4 * i, 4);
          std::memcpy(&dy, ry + 4 * i, 4);
          const float fx = static_cast<float>(dx), fy = static_cast<float>(dy), xx = fx * fx, xy = fx * fy;
          std::memcpy(rx + 4 * i, &xx, 4);
          std::memcpy(ry + 4 * i, &xy, 4);
          yy[i] = fy * fy;
        }
      }
      qfSize box[3];
      for (int32_t c = 0; c < 3; ++c) {
        box[c] = {w, gx.height};
        uint8_t* p = reinterpret_cast<uint8_t*>(P[c]);
        TAVREL_iqfSepFilterStrip_8u(p, stride, p, stride, &box[c], st[2 + c], stage);
      }
      for (int32_t k = 0; k < box[0].height && outRow < h; ++k, ++outRow) {
        const float* A = P[0] + static_cast<ptrdiff_t>(k) * w4;
        const float* B = P[1] + static_cast<ptrdiff_t>(k) * w4;
        const float* C = P[2] + static_cast<ptrdiff_t>(k) * w4;
        // The destination's rows need not be 4-byte aligned: values go through byte copies.
        uint8_t* o = reinterpret_cast<uint8_t*>(dst) + static_cast<ptrdiff_t>(outRow) * dstStep;
        for (int32_t x = 0; x < w; ++x) {
          const float ha = A[x] * 0.5f, hc = C[x] * 0.5f;
          const double diff = static_cast<double>(ha - hc);
          const double root = std::sqrt(diff * diff + static_cast<double>(B[x]) * B[x]);
          const float v = static_cast<float>(static_cast<double>(ha + hc) - root) * scale;
          std::memcpy(o + 4 * static_cast<ptrdiff_t>(x), &v, 4);
        }
      }
    }
  }
  for (iqfFilterState* s : st) TAVREL_iqfFilterFree(s, hMemMgr);
}

void TAVREL_qfCornerMinEigenVal(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t b, int32_t a) {
  if (!src || !dst || !src->data || !dst->data || src->depth != QF_DEPTH_8U || dst->depth != QF_DEPTH_32F) return;
  if (src->channels != 1 || dst->channels != 1 || src->width != dst->width || src->height != dst->height) return;
  if (!qfViewable(src) || !qfViewable(dst)) return;
  if (b < 1 || (a != -1 && (a < 1 || a > 7 || !(a & 1)))) return;
  // The map's rows are written over source rows still to be read: a destination that shares
  // the source's bytes reads a copy of it.
  if (qfOverlaps(src, dst)) {
    qfImage* copy = qfDetachedCopy(hMemMgr, src);
    if (copy) TAVREL_qfCornerMinEigenVal(hMemMgr, copy, dst, b, a);
    TAVREL_qfReleaseImage(&copy, hMemMgr);
    return;
  }
  const int32_t r = std::max({b, 7, a});
  const size_t w4 = (static_cast<size_t>(src->width) + 3) & ~size_t{3};
  auto work = nce::mmem_array<float>(hMemMgr, (static_cast<size_t>(r) + 1) * 3 * w4);
  if (!work) return;
  TAVREL_iqfCornerMinEigenVal_8u32f(hMemMgr, src->data, qfViewStep(src), reinterpret_cast<float*>(dst->data),
                                    qfViewStep(dst), {src->width, src->height}, a, b, work.get());
}

// ---- morphology strip kernels (8-bit rows, depth-1 state built with the element's shape) ----

namespace {

// Rectangle or cross element, separable: each ring entry keeps the raw pixel (low byte) and the
// row's minimum or maximum over the element width (high byte); a cross takes the filtered value
// from its anchor row only and the raw column from the others.
template <bool kMin>
void MorphRectStrip(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                    iqfFilterState* st, int32_t stage) {
  if (st && st->depth != QF_FILTER_8U) st = nullptr;
  const int32_t cols = st ? st->kernelCols : 0, ax = st ? st->anchorX : 0, ay = st ? st->anchorY : 0;
  const int32_t rows = st ? st->kernelRows : 0;
  const bool cross = st && st->flags == QF_SHAPE_CROSS;
  auto pick = [](uint8_t a, uint8_t b) { return kMin ? std::min(a, b) : std::max(a, b); };
  RunStrip<uint8_t, uint16_t, uint8_t>(
      src, srcStep, dst, dstStep, size, st, stage,
      [cols, ax, pick](const uint8_t* ext, uint16_t* acc, int32_t w, int32_t cn) {
        for (int32_t x = 0; x < w; ++x)
          for (int32_t c = 0; c < cn; ++c) {
            uint8_t m = ext[x * cn + c];
            for (int32_t k = 1; k < cols; ++k) m = pick(m, ext[(x + k) * cn + c]);
            acc[x * cn + c] = static_cast<uint16_t>(ext[(x + ax) * cn + c] | (m << 8));
          }
      },
      [rows, ay, cross, pick](const uint16_t* const* r, uint8_t* o, int32_t len) {
        for (int32_t i = 0; i < len; ++i) {
          uint8_t v = kMin ? 255 : 0;
          for (int32_t j = 0; j < rows; ++j)
            v = pick(v, static_cast<uint8_t>(cross && j != ay ? r[j][i] & 255 : r[j][i] >> 8));
          o[i] = v;
        }
      });
}

// Any element: the ring keeps each source row as it came (one byte per sample), and every output
// pixel looks at the element's cells with the row's edge pixels standing in beyond its ends, so
// elements of any width fit; erosion goes through value | inverted mask, dilation through
// value & mask. A state built without values takes every cell of its rectangle, or of its
// anchor row and column for a cross.
template <bool kMin>
void MorphMaskStrip(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                    iqfFilterState* st, int32_t stage) {
  if (st && st->depth != QF_FILTER_8U) st = nullptr;
  const int32_t cols = st ? st->kernelCols : 0, rows = st ? st->kernelRows : 0;
  const int32_t ax = st ? st->anchorX : 0, ay = st ? st->anchorY : 0;
  const bool cross = st && st->flags == QF_SHAPE_CROSS;
  const auto* mask = st ? static_cast<const uint8_t*>(kMin ? st->kernelY : st->kernelX) : nullptr;
  const int32_t cn = st ? st->channels : 1;
  RunStrip<uint8_t, uint8_t, uint8_t>(
      src, srcStep, dst, dstStep, size, st, stage,
      [ax](const uint8_t* ext, uint8_t* acc, int32_t w, int32_t c) {
        std::memcpy(acc, ext + static_cast<ptrdiff_t>(ax) * c, static_cast<size_t>(w) * c);
      },
      [cols, rows, ax, ay, cross, mask, cn](const uint8_t* const* r, uint8_t* o, int32_t len) {
        const int32_t w = len / cn;
        for (int32_t i = 0; i < len; ++i) {
          const int32_t x = i / cn, c = i % cn;
          uint8_t v = kMin ? 255 : 0;
          for (int32_t j = 0; j < rows; ++j) {
            const uint8_t* row = r[j];
            for (int32_t k = 0; k < cols; ++k) {
              // m is the inverted mask for erosion, the mask for dilation.
              const bool in = !cross || k == ax || j == ay;
              const uint8_t m = mask ? mask[j * cols + k] : (kMin ? (in ? 0 : 255) : (in ? 255 : 0));
              const uint8_t p = row[std::clamp(x - ax + k, 0, w - 1) * cn + c];
              v = kMin ? std::min<uint8_t>(v, p | m) : std::max<uint8_t>(v, p & m);
            }
          }
          o[i] = v;
        }
      });
}

}  // namespace

void qftbErodeStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                iqfFilterState* state, int32_t stage) {
  MorphRectStrip<true>(src, srcStep, dst, dstStep, size, state, stage);
}
void qftbDilateStrip_Rect_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                 iqfFilterState* state, int32_t stage) {
  MorphRectStrip<false>(src, srcStep, dst, dstStep, size, state, stage);
}
void qftbErodeStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                           iqfFilterState* state, int32_t stage) {
  MorphMaskStrip<true>(src, srcStep, dst, dstStep, size, state, stage);
}
void qftbDilateStrip_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                            iqfFilterState* state, int32_t stage) {
  MorphMaskStrip<false>(src, srcStep, dst, dstStep, size, state, stage);
}

}  // namespace tvl
