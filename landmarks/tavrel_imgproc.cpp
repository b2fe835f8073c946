// TAVREL image operators.
#include "landmarks/tavrel_imgproc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/mmem/mmem_ptr.hpp"
#include "landmarks/morph_strips.h"

namespace tvl {

int32_t qfViewStep(const qfImage* img) {
  qfMat m;
  return img && TAVREL_qfGetMat(img, &m, nullptr) ? m.step : -1;
}

bool qfViewable(const qfImage* img) { return qfViewStep(img) >= 0; }

namespace {

// Bytes [lo, hi) an image's rows span through its view; false without a view.
bool ViewSpan(const qfImage* img, const uint8_t** lo, const uint8_t** hi) {
  qfMat m;
  if (!img || !TAVREL_qfGetMat(img, &m, nullptr)) return false;
  const int64_t row = int64_t{m.cols} * iqmfb_qfPixSize[m.type & QF_MAT_TYPE_MASK];
  *lo = m.data;
  *hi = m.data + (int64_t{m.rows} - 1) * m.step + row;
  return true;
}

}  // namespace

bool qfOverlaps(const qfImage* a, const qfImage* b) {
  const uint8_t *alo, *ahi, *blo, *bhi;
  return ViewSpan(a, &alo, &ahi) && ViewSpan(b, &blo, &bhi) && alo < bhi && blo < ahi;
}

bool qfOverlapsNotInPlace(const qfImage* a, const qfImage* b) {
  return qfOverlaps(a, b) && (a->data != b->data || qfViewStep(a) != qfViewStep(b));
}

qfImage* qfDetachedCopy(MHandle hMemMgr, const qfImage* img) {
  qfMat m;
  if (!img || !TAVREL_qfGetMat(img, &m, nullptr)) return nullptr;
  qfImage* copy = TAVREL_ecl_qfCreateImage({img->width, img->height}, img->depth, img->channels, hMemMgr);
  const size_t row = static_cast<size_t>(m.cols) * iqmfb_qfPixSize[m.type & QF_MAT_TYPE_MASK];
  // A depth of fewer bits than its view's elements gives rows shorter than the view's.
  if (copy && static_cast<size_t>(copy->rowBytes) < row) TAVREL_qfReleaseImage(&copy, hMemMgr);
  if (!copy) return nullptr;
  for (int32_t y = 0; y < m.rows; ++y)
    std::memcpy(copy->data + static_cast<ptrdiff_t>(y) * copy->rowBytes, m.data + static_cast<ptrdiff_t>(y) * m.step, row);
  return copy;
}

namespace {

bool Is8u(const qfImage* i) {
  return i && i->headerSize == QF_IMAGE_HEADER_SIZE && i->depth == QF_DEPTH_8U && i->data && qfViewable(i);
}

template <class T>
T* Row(const qfImage* img, int32_t step, int32_t y) {
  return reinterpret_cast<T*>(img->data + static_cast<ptrdiff_t>(y) * step);
}

}  // namespace

qfStructuringElement* TAVREL_qfCreateStructuringElementEx(MHandle hMemMgr, int32_t cols, int32_t rows, int32_t ax,
                                                          int32_t ay, int32_t shape, const int32_t* values) {
  if (cols < 1 || rows < 1 || ax < 0 || ay < 0 || ax >= cols || ay >= rows) return nullptr;
  if (shape != QF_SHAPE_RECT && shape != QF_SHAPE_CROSS && shape != QF_SHAPE_ELLIPSE && shape != QF_SHAPE_CUSTOM)
    return nullptr;
  const int64_t cells = static_cast<int64_t>(cols) * rows;
  if (cells > (1 << 24)) return nullptr;
  auto* e = static_cast<qfStructuringElement*>(
      TAVREL_qfAlloc(static_cast<uint32_t>(sizeof(qfStructuringElement) + cells * 4), hMemMgr));
  if (!e) return nullptr;
  e->cols = cols;
  e->rows = rows;
  e->anchorX = ax;
  e->anchorY = ay;
  e->shape = shape == QF_SHAPE_RECT || shape == QF_SHAPE_CROSS ? shape : QF_SHAPE_CUSTOM;
  e->values = reinterpret_cast<int32_t*>(e + 1);
  int32_t* v = e->values;
  switch (shape) {
    case QF_SHAPE_RECT:
      for (int64_t i = 0; i < cells; ++i) v[i] = -1;
      break;
    case QF_SHAPE_CROSS:
      std::memset(v, 0, cells * 4);
      for (int32_t x = 0; x < cols; ++x) v[ay * cols + x] = -1;
      for (int32_t y = 0; y < rows; ++y) v[y * cols + ax] = -1;
      break;
    case QF_SHAPE_CUSTOM:
      for (int64_t i = 0; i < cells; ++i) v[i] = (!values || values[i]) ? -1 : 0;
      break;
    default: {  // ellipse
      std::memset(v, 0, cells * 4);
      const int32_t r = (rows + 1) / 2, c = cols / 2;
      const int64_t rr = static_cast<int64_t>(r) * r;  // r^2 passes 31 bits beyond 92,680 rows
      for (int32_t i = 0; i < r; ++i) {
        const int64_t dy = r - i;
        const int32_t dx = static_cast<int32_t>(
            c * std::sqrt(static_cast<double>(rr - dy * dy) / static_cast<double>(rr)) + 0.5);
        const int32_t x0 = std::max(c - dx, 0), x1 = std::min(c + dx, cols - 1);
        for (int32_t x = x0; x <= x1; ++x) {
          v[i * cols + x] = -1;
          v[(rows - 1 - i) * cols + x] = -1;
        }
      }
    }
  }
  return e;
}

void TAVREL_qfReleaseStructuringElement(qfStructuringElement** e, MHandle hMemMgr) {
  if (!e) return;
  void* p = *e;
  TAVREL_qfFree(&p, hMemMgr);
  *e = nullptr;
}

bool qfErodeRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, const qfStructuringElement* e, int32_t iterations) {
  if (!Is8u(src) || !Is8u(dst) || src->width != dst->width || src->height != dst->height ||
      src->channels != dst->channels)
    return false;
  const int32_t cn = src->channels, w = src->width, h = src->height;
  if (cn != 1 && cn != 3 && cn != 4) return false;
  // Rows are written while later ones are still to be read: a destination that overlaps the
  // source other than in place reads a copy of it.
  if (qfOverlapsNotInPlace(src, dst)) {
    qfImage* copy = qfDetachedCopy(hMemMgr, src);
    const bool ran = copy && qfErodeRan(hMemMgr, copy, dst, e, iterations);
    TAVREL_qfReleaseImage(&copy, hMemMgr);
    return ran;
  }
  const int32_t cols = e ? e->cols : 3, rows = e ? e->rows : 3;
  const int32_t ax = e ? e->anchorX : 1, ay = e ? e->anchorY : 1;
  const int32_t shape = e ? e->shape : QF_SHAPE_RECT;
  iqfFilterState* st = nullptr;
  TAVREL_iqfFilterInitAlloc(hMemMgr, w, QF_FILTER_8U, cn, {cols, rows}, {ax, ay},
                            e && shape == QF_SHAPE_CUSTOM ? e->values : nullptr, shape, &st);
  if (!st) return false;
  // The rectangle kernel erodes over a custom element's bounding rectangle; it works in place,
  // so later iterations run on dst.
  const int32_t dstStep = qfViewStep(dst);
  const uint8_t* from = src->data;
  int32_t fromStep = qfViewStep(src);
  for (int32_t it = 0; it < iterations; ++it) {
    qfSize sz{w, h};
    qftbErodeStrip_Rect_8u_C1R(from, fromStep, dst->data, dstStep, &sz, st, QF_STRIP_WHOLE);
    from = dst->data;
    fromStep = dstStep;
  }
  TAVREL_iqfFilterFree(st, hMemMgr);
  return true;
}

void TAVREL_qfErode(MHandle hMemMgr, const qfImage* src, qfImage* dst, const qfStructuringElement* e,
                    int32_t iterations) {
  qfErodeRan(hMemMgr, src, dst, e, iterations);
}

void TAVREL_qfIntegral(const qfImage* src, qfImage* sum, qfImage* sqsum) {
  if (!Is8u(src) || !sum || sum->depth != QF_DEPTH_32S || !sum->data || src->channels != 1 || sum->channels != 1 ||
      !qfViewable(sum))
    return;
  if (sum->width != int64_t{src->width} + 1 || sum->height != int64_t{src->height} + 1) return;
  if (sqsum && (sqsum->depth != QF_DEPTH_32S || !sqsum->data || sqsum->width != sum->width ||
                sqsum->height != sum->height || sqsum->channels != 1 || !qfViewable(sqsum)))
    return;
  // Each output is written over rows still to be read from the others.
  if (qfOverlaps(src, sum) || (sqsum && (qfOverlaps(src, sqsum) || qfOverlaps(sum, sqsum)))) return;
  const int32_t w = src->width, h = src->height;
  const int32_t srcStep = qfViewStep(src), sumStep = qfViewStep(sum), sqStep = sqsum ? qfViewStep(sqsum) : 0;
  // A view's rows need not be 4-byte aligned (any pitch that holds a row is one): entries go
  // through byte copies.
  auto load = [](const uint8_t* row, int32_t x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * static_cast<ptrdiff_t>(x), 4);
    return v;
  };
  auto store = [](uint8_t* row, int32_t x, uint32_t v) { std::memcpy(row + 4 * static_cast<ptrdiff_t>(x), &v, 4); };
  std::memset(Row<uint8_t>(sum, sumStep, 0), 0, (static_cast<size_t>(w) + 1) * 4);
  if (sqsum) std::memset(Row<uint8_t>(sqsum, sqStep, 0), 0, (static_cast<size_t>(w) + 1) * 4);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Row<uint8_t>(src, srcStep, y);
    const uint8_t* up = Row<uint8_t>(sum, sumStep, y);
    uint8_t* o = Row<uint8_t>(sum, sumStep, y + 1);
    store(o, 0, 0);
    // Modulo 2^32, like the squares: sums past 31 bits wrap, and window differences stay exact.
    uint32_t run = 0;
    for (int32_t x = 0; x < w; ++x) {
      run += s[x];
      store(o, x + 1, run + load(up, x + 1));
    }
    if (sqsum) {
      const uint8_t* up2 = Row<uint8_t>(sqsum, sqStep, y);
      uint8_t* o2 = Row<uint8_t>(sqsum, sqStep, y + 1);
      store(o2, 0, 0);
      uint32_t run2 = 0;
      for (int32_t x = 0; x < w; ++x) {
        run2 += static_cast<uint32_t>(iqmfb_qf8x32fSqrTab[s[x]]);
        store(o2, x + 1, run2 + load(up2, x + 1));
      }
    }
  }
}

qfImage* TAVREL_qfGetImageROI(const qfImage* src, QVL_RECT rect, qfMemManager* m) {
  const int32_t left = rect.left, top = rect.top, right = rect.right, bottom = rect.bottom;
  // A pitch that cannot hold a row (negative, short) would copy from outside the caller's pixels.
  qfMat header;
  const qfMat* view = src && src->data ? TAVREL_qfGetMat(src, &header, nullptr) : nullptr;
  if (!view || left < 0 || top < 0 || right < left || bottom < top || right >= src->width || bottom >= src->height)
    return nullptr;
  // The view's element type reads only bits 2..7 and the sign of the depth: a depth whose bit count
  // is another size would copy rows of another width than the view's rows hold.
  const int32_t px = static_cast<int32_t>((src->depth & 0xFFFF) / 8) * src->channels;
  if (px != iqmfb_qfPixSize[view->type & QF_MAT_TYPE_MASK]) return nullptr;
  qfImage* out = TAVREL_qfCreateImage({right - left + 1, bottom - top + 1}, src->depth, src->channels, m);
  if (!out) return nullptr;
  const int32_t srcStep = qfViewStep(src), outStep = qfViewStep(out);
  for (int32_t y = top; y <= bottom; ++y)
    std::memcpy(Row<uint8_t>(out, outStep, y - top), Row<uint8_t>(src, srcStep, y) + static_cast<ptrdiff_t>(px) * left,
                static_cast<size_t>(px) * out->width);
  return out;
}

const qfImage* TAVREL_qfThreshold(const qfImage* src, qfImage* dst, int32_t threshold, uint8_t value) {
  // Pixels map one to one: a destination of another channel count would be written past its rows.
  if (!Is8u(src) || !Is8u(dst) || src->channels != dst->channels) return src;
  if (qfOverlapsNotInPlace(src, dst)) {
    // The destination's rows would be written over source rows still to be read.
    qfImage* copy = qfDetachedCopy(nullptr, src);
    if (copy) TAVREL_qfThreshold(copy, dst, threshold, value);
    TAVREL_qfReleaseImage(&copy, nullptr);
    return src;
  }
  // A one-row image may hold more than 2^31 bytes: its row length is counted in 64 bits.
  const int64_t w = int64_t{std::min(src->width, dst->width)} * src->channels;
  const int32_t h = std::min(src->height, dst->height);
  const int32_t srcStep = qfViewStep(src), dstStep = qfViewStep(dst);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = Row<uint8_t>(src, srcStep, y);
    uint8_t* d = Row<uint8_t>(dst, dstStep, y);
    // 64-bit: thresholds near the 32-bit limits would overflow the difference.
    for (int64_t x = 0; x < w; ++x)
      d[x] = static_cast<uint8_t>(value & ((static_cast<int64_t>(threshold) - s[x]) >> 8));
  }
  return src;
}

namespace {

// Corner-aligned bilinear resampling of 8-bit rows with 8 fraction bits per axis; the columns
// whose source column is the last one interpolate only between rows. False, with nothing
// written, when its tables cannot be had.
bool ResizeLinear8u(const uint8_t* src, int32_t sstep, qfSize ss, uint8_t* dst, int32_t dstep, qfSize ds, int32_t cn,
                    MHandle hMemMgr) {
  const int32_t sw = ss.width, sh = ss.height, dw = ds.width, dh = ds.height;
  if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1) return false;
  auto xs = nce::mmem_array<int32_t>(hMemMgr, static_cast<size_t>(dw));
  auto ws = nce::mmem_array<int32_t>(hMemMgr, static_cast<size_t>(dw));
  if (!xs || !ws) return false;
  int32_t* ax = ws.get();
  int32_t xl = dw;
  for (int32_t x = 0; x < dw; ++x) {
    const float fx = static_cast<float>(sw) * x / dw;
    // Single precision can round sw * x / dw up to sw for destinations past 2^24 pixels.
    const int32_t sx = std::min(static_cast<int32_t>(fx), sw - 1);
    xs.get()[x] = sx;
    ax[x] = static_cast<int32_t>((static_cast<double>(fx) - sx) * 256 + 0.5);
    if (xl == dw && sx >= sw - 1) xl = x;
  }
  for (int32_t y = 0; y < dh; ++y) {
    const float fy = static_cast<float>(sh) * y / dh;
    const int32_t sy = std::min(static_cast<int32_t>(fy), sh - 1);  // as sx
    const int32_t ay = static_cast<int32_t>((static_cast<double>(fy) - sy) * 256 + 0.5);
    const uint8_t* r0 = src + static_cast<ptrdiff_t>(sy) * sstep;
    const uint8_t* r1 = sy + 1 < sh ? r0 + sstep : r0;
    uint8_t* o = dst + static_cast<ptrdiff_t>(y) * dstep;
    // Byte offsets in 64 bits: a row of several channels may pass 2^31 bytes.
    for (int32_t x = 0; x < dw; ++x)
      for (int32_t c = 0; c < cn; ++c) {
        const ptrdiff_t d0 = static_cast<ptrdiff_t>(x) * cn + c;
        if (x < xl) {
          const ptrdiff_t s0 = static_cast<ptrdiff_t>(xs.get()[x]) * cn + c, s1 = s0 + cn;
          const int32_t t = (r0[s1] - r0[s0]) * ax[x] + r0[s0] * 256;
          const int32_t u = (r1[s1] - r1[s0]) * ax[x] + r1[s0] * 256;
          o[d0] = static_cast<uint8_t>(((u - t) * ay + (t << 8) + 32768) >> 16);
        } else {
          const ptrdiff_t s0 = static_cast<ptrdiff_t>(xs.get()[xl]) * cn + c;
          o[d0] = static_cast<uint8_t>(((r1[s0] - r0[s0]) * ay + (r0[s0] << 8) + 128) >> 8);
        }
      }
  }
  return true;
}

}  // namespace

void TAVREL_iqfResizeLinear_8u_C1(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst, int32_t dstStep,
                                  qfSize dstSize, MHandle hMemMgr) {
  ResizeLinear8u(src, srcStep, srcSize, dst, dstStep, dstSize, 1, hMemMgr);
}
void TAVREL_iqfResizeLinear_8u_C2(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst, int32_t dstStep,
                                  qfSize dstSize, MHandle hMemMgr) {
  ResizeLinear8u(src, srcStep, srcSize, dst, dstStep, dstSize, 2, hMemMgr);
}
void TAVREL_iqfResizeLinear_8u_C3(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst, int32_t dstStep,
                                  qfSize dstSize, MHandle hMemMgr) {
  ResizeLinear8u(src, srcStep, srcSize, dst, dstStep, dstSize, 3, hMemMgr);
}
void TAVREL_iqfResizeLinear_8u_C4(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst, int32_t dstStep,
                                  qfSize dstSize, MHandle hMemMgr) {
  ResizeLinear8u(src, srcStep, srcSize, dst, dstStep, dstSize, 4, hMemMgr);
}

bool qfResizeRan(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t method) {
  qfMat ms, md;
  if (!TAVREL_qfGetMat(src, &ms, nullptr) || !TAVREL_qfGetMat(dst, &md, nullptr)) return false;
  if ((ms.type & 31u) != (md.type & 31u)) return false;
  // Rows are written while later ones are still to be read: a destination that overlaps the
  // source other than as the same image reads a copy of it.
  if (qfOverlaps(src, dst) && (ms.data != md.data || ms.step != md.step || ms.cols != md.cols || ms.rows != md.rows)) {
    qfImage* copy = qfDetachedCopy(hMemMgr, src);
    const bool ran = copy && qfResizeRan(hMemMgr, copy, dst, method);
    TAVREL_qfReleaseImage(&copy, hMemMgr);
    return ran;
  }
  const int32_t px = iqmfb_qfPixSize[ms.type & 31u];
  const int32_t sw = ms.cols, sh = ms.rows, dw = md.cols, dh = md.rows;
  // Step 0 is a one-row view (no other has a row of 2^31 bytes or more) or contiguous rows.
  const int64_t sstep = ms.step ? ms.step : int64_t{sw} * px, dstep = md.step ? md.step : int64_t{dw} * px;
  if (sw == dw && sh == dh) {
    // Row by row: a destination with a smaller row step must not be overrun. (memmove: the
    // same image may be both.)
    for (int32_t y = 0; y < sh; ++y)
      std::memmove(md.data + static_cast<ptrdiff_t>(y) * dstep, ms.data + static_cast<ptrdiff_t>(y) * sstep,
                  static_cast<size_t>(sw) * px);
    return true;
  }
  if (method != 0) {
    if (MatElemType(ms) != QF_8U) return false;
    // A one-row image's step is never used; past 32 bits only such a row can have one.
    return ResizeLinear8u(ms.data, sh > 1 ? static_cast<int32_t>(sstep) : 0, {sw, sh}, md.data,
                          dh > 1 ? static_cast<int32_t>(dstep) : 0, {dw, dh}, MatChannels(ms), hMemMgr);
  }
  // Byte offsets of the source pixels, past 2^31 in a wide row of several bytes per pixel.
  auto table = nce::mmem_array<int64_t>(hMemMgr, static_cast<size_t>(dw));
  if (!table) return false;
  for (int32_t x = 0; x < dw; ++x) {
    int32_t sx = static_cast<int32_t>((2LL * x * sw + dw - 1) / (2LL * dw));
    if (sx > sw - 1) sx -= 1;
    table.get()[x] = int64_t{sx} * px;
  }
  for (int32_t y = 0; y < dh; ++y) {
    int32_t sy = static_cast<int32_t>((2LL * y * sh + dh - 1) / (2LL * dh));
    if (sy > sh - 1) sy -= 1;
    const uint8_t* s = ms.data + static_cast<ptrdiff_t>(sy) * sstep;
    uint8_t* o = md.data + static_cast<ptrdiff_t>(y) * dstep;
    for (int32_t x = 0; x < dw; ++x) std::memcpy(o + static_cast<ptrdiff_t>(x) * px, s + table.get()[x], px);
  }
  return true;
}

void TAVREL_qfResize(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t method) {
  qfResizeRan(hMemMgr, src, dst, method);
}

int32_t TAVREL_iqfInitDerivKernel(void* dst, int32_t order, int32_t size, int32_t depth, int32_t flip) {
  if (!dst) return -1;
  int32_t k[32];
  int32_t kind;
  if (size == -1) {
    if (order == 1) {
      k[0] = -1, k[1] = 0, k[2] = 1;
      kind = 10;
    } else if (order == 0) {
      k[0] = 3, k[1] = 10, k[2] = 3;
      kind = 17;
    } else {
      return -1;  // no other order at this size
    }
    size = 3;
  } else if (size == 3) {
    if (order == 0) k[0] = 1, k[1] = 2, k[2] = 1, kind = 5;
    else if (order == 1) k[0] = -1, k[1] = 0, k[2] = 1, kind = 10;
    else if (order == 2) k[0] = 1, k[1] = -2, k[2] = 1, kind = 13;
    else return -1;
  } else {
    if (size < 1 || size > 32 || order < 0 || order >= size) return -1;
    std::fill(k, k + size, 0);
    k[0] = 1;
    for (int32_t p = 0; p < size - order - 1; ++p)
      for (int32_t j = size - 1; j >= 1; --j) k[j] = k[j - 1] + k[j];
    for (int32_t p = 0; p < order; ++p)
      for (int32_t j = size - 1; j >= 0; --j) k[j] = (j > 0 ? k[j - 1] : 0) - k[j];
    kind = (order & 1) ? 2 : 1;
  }
  if (flip && (order & 1))
    for (int32_t j = 0; j < size; ++j) k[j] = -k[j];
  for (int32_t j = 0; j < size; ++j) {
    if (depth == QF_FILTER_32F) static_cast<float*>(dst)[j] = static_cast<float>(k[j]);
    else static_cast<int32_t*>(dst)[j] = k[j];
  }
  return kind;
}

int32_t TAVREL_GaussianKernel(int32_t n, float* t) {
  static const float kSmall[4][7] = {{1.f},
                                     {0.25f, 0.5f, 0.25f},
                                     {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                     {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
  if (n < 1 || !(n & 1)) return -1;
  if (n <= 7) {
    std::memcpy(t, kSmall[n / 2], sizeof(float) * n);
    return 0;
  }
  const double sigma = 0.3 * (n / 2 - 1) + 0.8;
  const float centre = static_cast<float>(0.3989422804014327 / sigma);
  const int32_t half = n / 2;
  t[half] = centre;
  float sum = centre;
  for (int32_t i = 1; i <= half; ++i) {
    const float v = static_cast<float>(centre * std::exp(-static_cast<double>(i) * i / (2 * sigma * sigma)));
    t[half + i] = t[half - i] = v;
    sum += 2 * v;
  }
  const float fix = (1.f - sum) * 0.5f;
  t[0] += fix;
  t[n - 1] += fix;
  return 0;
}

}  // namespace tvl
