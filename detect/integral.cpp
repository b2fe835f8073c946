// Integral images (16-bit sums, 32-bit squared sums), header-based 32-bit integrals, block-mean
// pyramid levels and the area-averaging resize.
#include "detect/integral.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "detect/qf_math.h"

namespace {

template <class T>
T* RowAt(T* base, int32_t step, int32_t row) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + static_cast<ptrdiff_t>(step) * row);
}

// One body for the four row-pointer variants: Half sums v >> 1; Exact64 keeps 64-bit column
// squared sums in the scratch row below sq, the others accumulate from the row above.
template <bool Half, bool Exact64>
void RowIntegral(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep, uint32_t* sq, int32_t sqStep,
                 qfSize size) {
  const int32_t W = size.width, H = size.height;
  // The column sums start (H + 1) even steps into the buffer, which need not be a multiple of 4
  // bytes: they are read and written as bytes, as the 64-bit ones are.
  uint8_t* acc = reinterpret_cast<uint8_t*>(RowAt(sum, sumStep, H + 1));
  std::memset(sum, 0, sizeof(uint16_t) * (W + 1));
  std::memset(acc, 0, sizeof(uint32_t) * (sumStep / 2));
  uint8_t* acc64 = nullptr;
  if (sq) {
    std::memset(sq, 0, sizeof(uint32_t) * (W + 1));
    if (Exact64) {
      acc64 = reinterpret_cast<uint8_t*>(RowAt(sq, sqStep, H + 1));
      std::memset(acc64, 0, sizeof(uint64_t) * (sqStep / 4));
    }
  }
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(srcStep) * y;
    uint16_t* srow = RowAt(sum, sumStep, y + 1);
    srow[0] = 0;
    uint32_t r = 0;
    for (int32_t x = 0; x < W; ++x) {
      r += Half ? (s[x] >> 1) : s[x];
      uint32_t a;
      std::memcpy(&a, acc + 4 * x, 4);
      a += r;
      std::memcpy(acc + 4 * x, &a, 4);
      srow[x + 1] = static_cast<uint16_t>(a);
    }
    if (!sq) continue;
    uint32_t* qrow = RowAt(sq, sqStep, y + 1);
    const uint32_t* qprev = RowAt(sq, sqStep, y);
    qrow[0] = 0;
    uint64_t q = 0;
    for (int32_t x = 0; x < W; ++x) {
      const int32_t p = Half ? (s[x] >> 1) : s[x];
      q += static_cast<uint32_t>(fpqf_qf8x32fSqrTab[p]);
      if (Exact64) {
        uint64_t a;
        std::memcpy(&a, acc64 + 8 * x, 8);
        a += q;
        std::memcpy(acc64 + 8 * x, &a, 8);
        qrow[x + 1] = static_cast<uint32_t>(a);
      } else {
        qrow[x + 1] = qprev[x + 1] + static_cast<uint32_t>(q);
      }
    }
  }
}

}  // namespace

void iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                                   uint32_t* sq, int32_t sqStep, qfSize size) {
  RowIntegral<false, true>(src, srcStep, sum, sumStep, sq, sqStep, size);
}

void iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                              uint32_t* sq, int32_t sqStep, qfSize size) {
  RowIntegral<false, false>(src, srcStep, sum, sumStep, sq, sqStep, size);
}

void iqfIntegralImage_8u16u_32s_C1R_FD(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                       uint32_t* sq, int32_t sqStep, qfSize size) {
  RowIntegral<true, true>(src, srcStep, sum, sumStep, sq, sqStep, size);
}

void iqfIntegralImage_8u16u_32s_C1R_FT(const uint8_t* src, int32_t srcStep, uint16_t* sum, int32_t sumStep,
                                       uint32_t* sq, int32_t sqStep, qfSize size) {
  RowIntegral<true, false>(src, srcStep, sum, sumStep, sq, sqStep, size);
}

namespace {

int32_t HeaderIntegral(const void* srcArr, void* sumArr, void* sqArr, bool small) {
  qfMat srcH, sumH, sqH;
  const qfMat* src = fpqf_qfGetMat(srcArr, &srcH, nullptr);
  qfMat* sum = fpqf_qfGetMat(sumArr, &sumH, nullptr);
  if (!src || !sum || (src->type & 31u) != QF_8U || (sum->type & 31u) != QF_32S) return QF_INTEGRAL_ERR_ARG;
  const int32_t W = src->cols, H = src->rows;
  if (small ? (sum->cols != W + 1 || sum->rows != H + 1) : (sum->cols < W + 1 || sum->rows < H + 1))
    return QF_INTEGRAL_ERR_ARG;
  qfMat* sq = nullptr;
  bool sq64 = false;
  if (sqArr) {
    sq = fpqf_qfGetMat(sqArr, &sqH, nullptr);
    if (!sq || sq->cols < W + 1 || sq->rows < H + 1) return QF_INTEGRAL_ERR_ARG;
    const uint32_t t = sq->type & 31u;
    if (t == QF_64S && !small) sq64 = true;
    else if (t != QF_32S) return QF_INTEGRAL_ERR_ARG;
  }
  const int32_t srcStep = src->step ? src->step : W;
  const int32_t sumStep = sum->step ? sum->step : 4 * (W + 1);
  const int32_t sqStep = sq ? (sq->step ? sq->step : (sq64 ? 8 : 4) * (W + 1)) : 0;
  // Each row is read or written whole before the next, so no buffer may share bytes with another:
  // sums over their own source, or two sums on one buffer, are refused.
  auto span = [](const uint8_t* p, int64_t step, int32_t rows, int64_t rowBytes) {
    const uint8_t* last = p + step * (rows - 1);
    return std::pair{std::min(p, last), std::max(p, last) + rowBytes};
  };
  auto overlap = [](std::pair<const uint8_t*, const uint8_t*> a, std::pair<const uint8_t*, const uint8_t*> b) {
    return a.first < b.second && b.first < a.second;
  };
  const auto srcSpan = span(src->data, srcStep, H, W);
  const auto sumSpan = span(sum->data, sumStep, H + 1, int64_t{4} * (W + 1));
  if (overlap(srcSpan, sumSpan)) return QF_INTEGRAL_ERR_ARG;
  if (sq) {
    const auto sqSpan = span(sq->data, sqStep, H + 1, int64_t{sq64 ? 8 : 4} * (W + 1));
    if (overlap(srcSpan, sqSpan) || overlap(sumSpan, sqSpan)) return QF_INTEGRAL_ERR_ARG;
  }
  std::memset(sum->data, 0, sizeof(int32_t) * (W + 1));
  if (sq) std::memset(sq->data, 0, (sq64 ? 8 : 4) * (W + 1));
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* s = src->data + static_cast<ptrdiff_t>(srcStep) * y;
    auto* up = reinterpret_cast<const uint32_t*>(sum->data + static_cast<ptrdiff_t>(sumStep) * y);
    auto* row = reinterpret_cast<uint32_t*>(sum->data + static_cast<ptrdiff_t>(sumStep) * (y + 1));
    row[0] = 0;
    uint32_t r = 0;
    for (int32_t x = 0; x < W; ++x) {
      r += s[x];
      row[x + 1] = up[x + 1] + r;
    }
    if (!sq) continue;
    uint8_t* qup = sq->data + static_cast<ptrdiff_t>(sqStep) * y;
    uint8_t* qrow = sq->data + static_cast<ptrdiff_t>(sqStep) * (y + 1);
    uint64_t q = 0;
    if (sq64) {
      auto* a = reinterpret_cast<const uint64_t*>(qup);
      auto* b = reinterpret_cast<uint64_t*>(qrow);
      b[0] = 0;
      for (int32_t x = 0; x < W; ++x) {
        q += static_cast<uint32_t>(fpqf_qf8x32fSqrTab[s[x]]);
        b[x + 1] = a[x + 1] + q;
      }
    } else {
      auto* a = reinterpret_cast<const uint32_t*>(qup);
      auto* b = reinterpret_cast<uint32_t*>(qrow);
      b[0] = 0;
      for (int32_t x = 0; x < W; ++x) {
        q += static_cast<uint32_t>(fpqf_qf8x32fSqrTab[s[x]]);
        b[x + 1] = a[x + 1] + static_cast<uint32_t>(q);
      }
    }
  }
  return QF_INTEGRAL_OK;
}

}  // namespace

int32_t fpqf_qfIntegral(const void* src, void* sum, void* sqSum) { return HeaderIntegral(src, sum, sqSum, false); }

int32_t fpqf_qfIntegral_smallrect(const void* src, void* sum, void* sqSum) {
  return HeaderIntegral(src, sum, sqSum, true);
}

void fpqf_ComputeimgpyramidbasedonIntegral(qfImage* dst, const qfImage* integral, uint32_t width, int32_t height,
                                           uint32_t level, int32_t x0, int32_t y0) {
  if (!dst || !integral || level > 4) return;
  const int32_t s = 1 << level;
  if (height < s) return;
  const int32_t R = integral->width;
  const auto* I = reinterpret_cast<const uint16_t*>(integral->data);
  const int32_t w = static_cast<int32_t>(width);
  for (int32_t y = 0; y <= height - s; ++y) {
    uint8_t* d = dst->data + static_cast<ptrdiff_t>(y0 + y) * dst->rowBytes + x0;
    if (w < s) {
      std::memset(d, 0, static_cast<size_t>(std::max(w, 0)));
      continue;
    }
    const uint16_t* top = I + static_cast<ptrdiff_t>(y0 + y) * R + x0;
    const uint16_t* bot = I + static_cast<ptrdiff_t>(y0 + y + s) * R + x0;
    for (int32_t x = 0; x <= w - s; ++x) {
      const int32_t v = static_cast<int32_t>(top[x]) - top[x + s] - bot[x] + bot[x + s];
      d[x] = static_cast<uint8_t>(v >> (2 * level));
    }
    std::memset(d + (w - s + 1), 0, static_cast<size_t>(s - 1));
  }
}

namespace {

// Area averages of a dw x dh destination over the source area whose corner sits at (ox, oy),
// f source pixels per destination pixel; integral positions are clamped to the source.
void AreaResize(uint32_t* work, qfImage* dst, const qfImage* integral, float f, int32_t ox, int32_t oy,
                int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  const int32_t n = std::max(dstWidth, dstHeight);
  uint32_t* frac = work;
  uint32_t* ip = work + n + 1;
  frac[0] = ip[0] = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const float p = static_cast<float>(i) * f;
    ip[i] = static_cast<uint32_t>(p);
    frac[i] = static_cast<uint32_t>((p - static_cast<float>(ip[i])) * 128.0f);
  }
  const int32_t R = integral->width;
  const auto* I = reinterpret_cast<const int32_t*>(integral->data);
  // Column and row indices stay inside the (srcWidth + 1) x (srcHeight + 1) integral: the "+ 1"
  // neighbour of the last position only carries a zero weight (or a float rounding remnant).
  auto col = [&](int64_t c) { return static_cast<int32_t>(std::clamp<int64_t>(c + ox, 0, srcWidth)); };
  auto rowOf = [&](int64_t r) { return static_cast<int32_t>(std::clamp<int64_t>(r + oy, 0, srcHeight)); };
  // The integral wraps modulo 2^32 on a large source: a strip's sum (the entry at the higher column
  // less the one at the lower) is read modulo 2^32 too.
  auto strip = [&](int32_t r, int32_t hi, int32_t lo) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(r) * R;
    return static_cast<int64_t>(static_cast<uint32_t>(I[row + hi]) - static_cast<uint32_t>(I[row + lo]));
  };
  const float kf = 65536.0f / (f * f);
  const int64_t k = static_cast<int64_t>(static_cast<double>(kf) + 0.5);
  for (int32_t y = 0; y < dstHeight; ++y) {
    uint8_t* d = dst->data + static_cast<ptrdiff_t>(y) * dst->rowBytes;
    const int32_t r0 = rowOf(ip[y]), r0n = rowOf(ip[y] + 1), r1 = rowOf(ip[y + 1]), r1n = rowOf(ip[y + 1] + 1);
    const int64_t fy0 = frac[y], fy1 = frac[y + 1];
    for (int32_t x = 0; x < dstWidth; ++x) {
      const int32_t c0 = col(ip[x]), c1 = col(ip[x + 1]), c0n = col(ip[x] + 1), c1n = col(ip[x + 1] + 1);
      auto J = [&](int32_t r) {
        return 128 * strip(r, c1, c0) + static_cast<int64_t>(frac[x + 1]) * strip(r, c1n, c1) -
               static_cast<int64_t>(frac[x]) * strip(r, c0n, c0);
      };
      const int64_t v = (J(r1n) >> 3) * fy1 + (J(r1) >> 3) * (128 - fy1) - ((J(r0n) >> 3) * fy0 + (J(r0) >> 3) * (128 - fy0));
      const int64_t o = ((v >> 11) * k) >> 16;
      d[x] = static_cast<uint8_t>(o < 0 ? 0 : (o > 255 ? 255 : o));
    }
  }
}

}  // namespace

void qfResize_area(uint32_t* work, const qfImage* src, qfImage* dst, const qfImage* integral, int32_t srcWidth,
                   int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  if (!work || !src || !dst || !integral || dstWidth < 1 || dstHeight < 1) return;
  const float f = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
  if (f - 1.0f < 1e-5f) {
    // The source rows, row by row and no further than both images hold them: a destination with
    // fewer or shorter rows is not written past.
    const int32_t rows = std::min({srcHeight, src->height, dst->height});
    const int32_t bytes = std::min(src->rowBytes, dst->rowBytes);
    if (!src->data || !dst->data || bytes < 1) return;
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(dst->data + static_cast<ptrdiff_t>(y) * dst->rowBytes, src->data + static_cast<ptrdiff_t>(y) * src->rowBytes,
                  static_cast<size_t>(bytes));
    return;
  }
  AreaResize(work, dst, integral, f, 0, 0, srcWidth, srcHeight, dstWidth, dstHeight);
}

void qfResize_area_rect(uint32_t* work, qfImage* dst, const qfImage* src, const qfImage* integral, float f,
                        int32_t cx, int32_t cy) {
  if (!work || !src || !dst || !integral || !src->data || !dst->data || dst->width < 1 || dst->height < 1) return;
  if (!(f >= 1.0f - 1e-5f)) return;  // a window is only ever shrunk or copied
  const int32_t dw = dst->width, dh = dst->height, sw = src->width, sh = src->height;
  if (f - 1.0f < 1e-5f) {
    // Copy of the dw x dh window about the centre; pixels beyond the source stay as they were.
    const int32_t x0 = cx - (dw >> 1), y0 = cy - (dh >> 1);
    for (int32_t y = std::max(0, -y0); y < dh && y0 + y < sh; ++y) {
      const int32_t xa = std::max(0, -x0), xb = std::min(dw, sw - x0);
      if (xa >= xb) break;
      std::memcpy(dst->data + static_cast<ptrdiff_t>(y) * dst->rowBytes + xa,
                  src->data + static_cast<ptrdiff_t>(y0 + y) * src->rowBytes + x0 + xa, static_cast<size_t>(xb - xa));
    }
    return;
  }
  // The source window spans trunc(f * dw) x trunc(f * dh) pixels centred on (cx, cy).
  const auto spanW = static_cast<int32_t>(static_cast<float>(dw) * f), spanH = static_cast<int32_t>(static_cast<float>(dh) * f);
  AreaResize(work, dst, integral, f, cx - (spanW >> 1), cy - (spanH >> 1), sw, sh, dw, dh);
}
