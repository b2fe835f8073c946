// Separable box blur with four radii (one channel, 3-byte and packed 4:2:2 rows), the three-pass
// Gaussian approximation, polygon bounding box and scan-line fill, and the light table.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "norvale/knt.h"
#include "reshape/knt_format.h"

namespace nce::reshape {
namespace {

enum class RowKind { C1, C3, YUV422 };

// Window [max(0, i - lo), min(n - 1, i + hi)] of every i: the smallest and one past the largest size.
void qdlBoxBlurClipRange(int64_t n, int64_t lo, int64_t hi, int64_t* mn, int64_t* mx) {
  *mn = INT64_MAX;
  *mx = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t s = std::min(n - 1, i + hi) - std::max<int64_t>(0, i - lo) + 1;
    *mn = std::min(*mn, s);
    *mx = std::max(*mx, s + 1);
  }
}

struct RowShape {
  RowKind kind;
  int64_t width;     // pixels
  int64_t channels;  // per pixel in the column sums
  bool y1First;      // packed 0x506: a pair is Y1 V Y0 U
};

// Byte of pixel x's luma in a packed row (whole pairs only).
inline int64_t packed_luma(const RowShape& rs, int64_t x) { return rs.y1First ? y1vy0u_luma_byte(x) : 2 * x; }

// Adds (sign +1) or removes (-1) one row's running sums into the column sums. The sums are 64-bit:
// 255 x window area passes 32 bits for windows past 16.8M pixels.
void accum_row(const RowShape& rs, const uint8_t* row, int32_t sign, uint64_t* sums) {
  const int64_t w = rs.width, nc = rs.channels;
  for (int64_t c = 0; c < nc; ++c) {
    uint64_t run = 0;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t v;
      switch (rs.kind) {
        case RowKind::C1: v = row[x]; break;
        case RowKind::C3: v = row[3 * x + c]; break;
        default: v = c == 0 ? row[packed_luma(rs, x)] : row[4 * (x >> 1) + (c == 1 ? 1 : 3)]; break;
      }
      run += v;
      uint64_t& s = sums[x * nc + c];
      s = sign > 0 ? s + run : s - run;
    }
  }
}

// Mean of a window of h x v pixels with sum s. Up to 2^16 pixels the truncated reciprocal of the
// table; past that it is too coarse (0 past 2^23 pixels), so the sum is divided, flooring alike.
uint32_t window_mean(uint64_t s, int64_t h, int64_t v, const uint32_t* recip) {
  const int64_t area = h * v;
  if (area > (int64_t{1} << 16)) return static_cast<uint32_t>(s / static_cast<uint64_t>(area));
  return static_cast<uint32_t>((s * recip[h]) >> 23);
}

void out_row(const RowShape& rs, const uint64_t* sums, const uint32_t* recip, int64_t v, int64_t left,
             int64_t right, uint8_t* out) {
  const int64_t w = rs.width, nc = rs.channels;
  for (int64_t x = 0; x < w; ++x) {
    const int64_t hi = std::min(w - 1, x + right), lo = x - left - 1;
    const int64_t h = hi - std::max<int64_t>(0, x - left) + 1;
    uint32_t val[3];
    for (int64_t c = 0; c < nc; ++c) {
      const uint64_t s = sums[hi * nc + c] - (lo >= 0 ? sums[lo * nc + c] : 0);
      val[c] = window_mean(s, h, v, recip);
    }
    switch (rs.kind) {
      case RowKind::C1: out[x] = static_cast<uint8_t>(val[0]); break;
      case RowKind::C3: for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(val[c]); break;
      default: out[packed_luma(rs, x)] = static_cast<uint8_t>(val[0]); break;
    }
  }
  if (rs.kind == RowKind::YUV422) {
    // Chroma of a pair: the truncated mean of its two pixels' blurred values.
    for (int64_t k = 0; 2 * k + 1 < w; ++k) {
      for (int c = 1; c <= 2; ++c) {
        uint32_t a[2];
        for (int i = 0; i < 2; ++i) {
          const int64_t x = 2 * k + i;
          const int64_t hi = std::min(w - 1, x + right), lo = x - left - 1;
          const int64_t h = hi - std::max<int64_t>(0, x - left) + 1;
          const uint64_t s = sums[hi * 3 + c] - (lo >= 0 ? sums[lo * 3 + c] : 0);
          a[i] = window_mean(s, h, v, recip);
        }
        out[4 * k + (c == 1 ? 1 : 3)] = static_cast<uint8_t>((a[0] + a[1]) >> 1);
      }
    }
  }
}

}  // namespace
}  // namespace nce::reshape

using namespace nce::reshape;

extern "C" {

int32_t qdlBoxBlurA(MHandle mem, const uint8_t* src, int64_t width, int64_t height, int64_t pitch, int64_t format,
                    uint8_t* dst, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (!src || !dst || left < 0 || top < 0 || right < 0 || bottom < 0 || (top == 0 && bottom == 0) ||
      (left == 0 && right == 0))
    return 0;
  if (width < 1 || height < 1) return 0;
  // A radius past the image clips to the same windows as the image size; cut so that no window
  // or ring sum can overflow.
  left = std::min(left, width);
  right = std::min(right, width);
  top = std::min(top, height);
  bottom = std::min(bottom, height);
  RowShape rs{RowKind::C1, width, 1, false};
  if (format == 0x201) rs = RowShape{RowKind::C3, width, 3, false};
  if (format == 0x501 || format == 0x506) rs = RowShape{RowKind::YUV422, width & ~int64_t{1}, 3, format == 0x506};
  if (rs.width < 1) return 0;
  const int64_t rowBytes = rs.kind == RowKind::C3 ? 3 * width : rs.kind == RowKind::YUV422 ? 2 * rs.width : width;
  const bool inPlace = src == dst;
  int64_t hmin, hmax, vmin, vmax;
  qdlBoxBlurClipRange(rs.width, left, right, &hmin, &hmax);
  qdlBoxBlurClipRange(height, top, bottom, &vmin, &vmax);
  auto sums = nce::mmem_array<uint64_t>(mem, static_cast<size_t>(rs.width * rs.channels));
  // Reciprocals of the window areas of one row (its height fixed), refilled when the height changes.
  auto recip = nce::mmem_array<uint32_t>(mem, static_cast<size_t>(hmax + 1));
  const int64_t ringRows = inPlace ? std::min(top + 1, height) : 0;
  nce::MMemPtr<uint8_t> ring(nullptr, nce::MMemDeleter{mem});
  if (ringRows > 0) ring = nce::mmem_array<uint8_t>(mem, static_cast<size_t>(ringRows * rowBytes));
  if (!sums || !recip || (ringRows > 0 && !ring)) return 0;
  std::memset(sums.get(), 0, sizeof(uint64_t) * static_cast<size_t>(rs.width * rs.channels));
  (void)vmin;
  (void)vmax;
  (void)hmin;
  for (int64_t y = 0; y < std::min(bottom, height); ++y) accum_row(rs, src + y * pitch, 1, sums.get());
  int64_t lastV = -1;
  for (int64_t y = 0; y < height; ++y) {
    if (y + bottom < height) accum_row(rs, src + (y + bottom) * pitch, 1, sums.get());
    uint8_t* slot = ring ? ring.get() + (y % ringRows) * rowBytes : nullptr;
    if (y > top) accum_row(rs, inPlace ? slot : src + (y - top - 1) * pitch, -1, sums.get());
    if (inPlace) std::memcpy(slot, src + y * pitch, static_cast<size_t>(rowBytes));
    const int64_t v = std::min(height - 1, y + bottom) - std::max<int64_t>(0, y - top) + 1;
    if (v != lastV) {
      for (int64_t h = 0; h <= hmax; ++h) recip.get()[h] = h * v == 0 ? 0 : static_cast<uint32_t>((int64_t{1} << 23) / (h * v));
      lastV = v;
    }
    out_row(rs, sums.get(), recip.get(), v, left, right, dst + y * pitch);
  }
  return 1;
}

int32_t qdlGaussianBlurA(MHandle mem, const uint8_t* src, int64_t width, int64_t height, int64_t pitch,
                         int64_t format, uint8_t* dst, int64_t radius) {
  if (!src || !dst) return 0;
  if (radius < 2) {
    // Row by row, only the bytes the blur treats as a row: the last row may end at its last pixel
    // and the padding is the caller's.
    const bool packed = format == 0x501 || format == 0x506;
    const int64_t rowBytes = format == 0x201 ? 3 * width : packed ? 2 * (width & ~int64_t{1}) : width;
    if (src != dst && rowBytes > 0)
      for (int64_t y = 0; y < height; ++y)
        std::memcpy(dst + y * pitch, src + y * pitch, static_cast<size_t>(rowBytes));
    return 1;
  }
  const int64_t r = radius >> 1;
  if (width <= 2 * r) return 0;
  if (height < 1) return 1;  // no rows, nothing to blur
  // With valid windows a pass refuses only for want of its buffers; the later passes would then
  // blur a partial result, so the first such pass ends the call.
  if (!qdlBoxBlurA(mem, src, width, height, pitch, format, dst, r, r, r, r)) return 0;
  if (!qdlBoxBlurA(mem, dst, width, height, pitch, format, dst, r, r, r, r)) return 0;
  if (!qdlBoxBlurA(mem, dst, width, height, pitch, format, dst, r, r, r, r)) return 0;
  return 1;
}

void qsfPolyBBox(const QVL_POINT* pts, int64_t n, QVL_RECT* box) {
  if (!pts || !box || n < 1) return;
  *box = QVL_RECT{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (int64_t i = 1; i < n; ++i) {
    box->left = std::min(box->left, pts[i].x);
    box->top = std::min(box->top, pts[i].y);
    box->right = std::max(box->right, pts[i].x);
    box->bottom = std::max(box->bottom, pts[i].y);
  }
}

int32_t qsfPolyFill(uint8_t* image, int64_t pitch, const QVL_RECT* box, const QVL_POINT* pts, int64_t n,
                    int64_t* work, int64_t value, int64_t threshold) {
  const uint8_t val = static_cast<uint8_t>(value), thr = static_cast<uint8_t>(threshold);
  for (int64_t y = box->top; y < box->bottom; ++y) {
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
      const QVL_POINT& a = pts[i];
      const QVL_POINT& b = pts[i == 0 ? n - 1 : i - 1];
      if ((a.y < y && y <= b.y) || (b.y < y && y <= a.y))
        // The product of two 33-bit differences needs more than 64 bits at the ends of the i32 range.
        work[k++] = a.x + static_cast<int64_t>((static_cast<__int128>(y - a.y) * (int64_t{b.x} - a.x)) /
                                               (int64_t{b.y} - a.y));
    }
    for (int64_t i = 1; i < k; ++i)
      for (int64_t j = i; j > 0 && work[j - 1] > work[j]; --j) std::swap(work[j - 1], work[j]);
    for (int64_t i = 0; i + 1 < k; i += 2) {
      int64_t s = work[i], e = work[i + 1];
      if (s >= box->right) break;
      if (e <= box->left) continue;
      s = std::max<int64_t>(s, box->left);
      e = std::min<int64_t>(e, box->right);
      uint8_t* row = image + y * pitch;
      for (int64_t x = s; x < e; ++x)
        if (row[x] < thr) row[x] = val;
    }
  }
  return 0;
}

void CalcLightTable(int64_t offset, int64_t contrast, uint8_t* table) {
  if (!table) return;
  // The sums saturate and t is converted only inside 0..255: the largest arguments give the
  // tables they tend to, every other argument the table it always gave.
  const int64_t base = offset > INT64_MAX - 128 ? INT64_MAX : offset + 128;
  const float k = static_cast<float>(contrast > INT64_MAX - 100 ? INT64_MAX : contrast + 100) / 100.0f;
  for (int i = 0; i < 256; ++i) {
    const float t = std::fma(static_cast<float>(i - 128), k, static_cast<float>(base)) + 0.5f;
    table[i] = t <= 0 ? 0 : t >= 255 ? 255 : static_cast<uint8_t>(t);
  }
}

}  // extern "C"
