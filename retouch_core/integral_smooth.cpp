// Summed-area tables, clipped box-mean smoothing, quickselect median and first maximum.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "retouch_core/dm31_internal.h"

namespace {

template <class S>
void integral(const uint8_t* src, int32_t sp, uint32_t st, S* sum, uint32_t* sq, int32_t tp, int32_t w, int32_t h) {
  const uint32_t t = st & 0xFF0;
  if ((t != DM31_TYPE_U8 && t != DM31_TYPE_I8) || !src || !sum || w <= 0 || h <= 0 || tp < w + 1) return;
  const bool sgn = t == DM31_TYPE_I8;
  auto val = [&](int y, int x) -> int32_t {
    const uint8_t v = src[int64_t{y} * sp + x];
    return sgn ? int32_t{static_cast<int8_t>(v)} : int32_t{v};
  };
  for (int32_t i = 0; i <= tp; ++i) {
    sum[i] = 0;
    if (sq) sq[i] = 0;
  }
  for (int32_t y = 0; y < h; ++y) {
    S* row = sum + int64_t{y + 1} * tp;
    const S* up = sum + int64_t{y} * tp;
    uint32_t* qrow = sq ? sq + int64_t{y + 1} * tp : nullptr;
    const uint32_t* qup = sq ? sq + int64_t{y} * tp : nullptr;
    row[0] = 0;
    if (qrow) qrow[0] = 0;
    // Row sums as wide as the table: a 64-bit table must not take a wrapped 32-bit sum.
    std::conditional_t<(sizeof(S) > 4), uint64_t, uint32_t> r = 0;
    uint32_t r2 = 0;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = val(y, x);
      r += static_cast<decltype(r)>(v), r2 += static_cast<uint32_t>(v * v);
      row[x + 1] = static_cast<S>(r + up[x + 1]);
      if (qrow) qrow[x + 1] = r2 + qup[x + 1];
    }
  }
}

template <class T>
int32_t partition(T* a, int32_t lo, int32_t hi) {
  const T v = a[hi];
  int32_t i = lo - 1, j = hi;
  for (;;) {
    do ++i;
    while (a[i] < v);
    do --j;
    while (j >= 0 && a[j] >= v);
    if (i >= j) break;
    std::swap(a[i], a[j]);
  }
  std::swap(a[i], a[hi]);
  return i;
}

template <class T>
int32_t median(T* a, int32_t n) {
  const int32_t m = n / 2;
  int32_t lo = 0, hi = n - 1;
  int32_t p = partition(a, lo, hi);
  while (p != m) {
    if (p < m) lo = p + 1;
    else hi = p - 1;
    p = partition(a, lo, hi);
  }
  return a[m];
}

// The smoothing over a table of entry type E (the box sums are E-wide).
template <class E>
int32_t smooth(MHandle hMemMgr, const uint8_t* src, int32_t sp, uint32_t st, uint8_t* dst, int32_t dp, uint32_t dt,
               int32_t w, int32_t h, int32_t k) {
  const uint32_t d8 = dt & 0xFF0;
  // The table's pitch w + 1 must be a 32-bit entry count, and its size in bytes 64-bit; past
  // either no such table can be had.
  if (w == INT32_MAX) return DM31_ERR_MEMORY;
  const int32_t tp = w + 1;
  const uint64_t entries = uint64_t(tp) * (uint64_t(h) + 1);
  if (entries > uint64_t(INT64_MAX) / sizeof(E)) return DM31_ERR_MEMORY;
  auto* T = static_cast<E*>(DM31JMemAlloc(hMemMgr, static_cast<int64_t>(entries * sizeof(E))));
  if (!T) return DM31_ERR_MEMORY;
  integral(src, sp, st, T, static_cast<uint32_t*>(nullptr), tp, w, h);
  const int d = 8 * (static_cast<int>(dm31::elem_bytes(st)) - static_cast<int>(dm31::elem_bytes(dt))) +
                (static_cast<int>((dt >> 12) & 0xF) - static_cast<int>((st >> 12) & 0xF));
  auto box = [&](int x0, int y0, int x1, int y1) -> E {
    return T[int64_t{y1} * tp + x1] - T[int64_t{y0} * tp + x1] - T[int64_t{y1} * tp + x0] + T[int64_t{y0} * tp + x0];
  };
  // A U8 window's sum is exact in the table's width and read as unsigned; an I8 sum is read as
  // signed, or for a U8 destination as the unsigned 32-bit word it always was.
  const bool srcU8 = (st & 0xFF0) == DM31_TYPE_U8;
  const int sumBits = srcU8 ? int(8 * sizeof(E)) : 32;
  auto usum = [&](int x0, int y0, int x1, int y1) -> uint64_t {
    const E v = box(x0, y0, x1, y1);
    return srcU8 ? uint64_t{v} : uint64_t{static_cast<uint32_t>(v)};
  };
  const bool pow2 = (k & (k - 1)) == 0;
  const int lg = pow2 ? std::countr_zero(static_cast<uint32_t>(k)) : 0;
  const int half = k / 2;
  if (d8 == DM31_TYPE_U8) {
    const uint64_t D = static_cast<uint64_t>(k) * k << std::max(0, d);
    // a shift past the sum's width leaves nothing of it
    const int shift = std::max(0, d) + 2 * lg;
    for (int y = 0; y < h - k; ++y)
      for (int x = 0; x < w - k; ++x) {
        const uint64_t S = usum(x, y, x + k, y + k);
        const uint64_t o = pow2 ? (shift < sumBits ? S >> shift : 0u) : (S + D / 2) / D;
        dst[int64_t{y + half} * dp + x + half] = static_cast<uint8_t>(o);
      }
    for (int oy = 0; oy < h; ++oy) {
      const bool rowInterior = oy >= half && oy < h - k + half;
      for (int ox = 0; ox < w; ++ox) {
        if (rowInterior && ox >= half && ox < w - k + half) continue;
        const int x0 = std::max(0, ox - half), x1 = std::min(w, ox - half + k);
        const int y0 = std::max(0, oy - half), y1 = std::min(h, oy - half + k);
        const uint64_t area = uint64_t(std::max(0, x1 - x0)) * uint64_t(std::max(0, y1 - y0));
        uint64_t o = 0;
        if (area && srcU8) {
          o = (usum(x0, y0, x1, y1) + area / 2) / area;  // 255.5 x area passes 32 bits before the sum does
        } else if (area) {
          const uint32_t a32 = static_cast<uint32_t>(area);
          o = static_cast<uint32_t>(usum(x0, y0, x1, y1) + a32 / 2) / a32;
        }
        dst[int64_t{oy} * dp + ox] = static_cast<uint8_t>(o);
      }
    }
  } else if (d8 == DM31_TYPE_I8) {
    const int64_t D = int64_t{k} * k << std::max(0, d);
    for (int y = 0; y < h - k; ++y)
      for (int x = 0; x < w - k; ++x) {
        const E v = box(x, y, x + k, y + k);
        const int64_t S = srcU8 ? static_cast<int64_t>(v) : int64_t{static_cast<std::make_signed_t<E>>(v)};
        dst[int64_t{y + half} * dp + x + half] = static_cast<uint8_t>(static_cast<int8_t>((S + D / 2) / D));
      }
  }
  DM31JMemFree(hMemMgr, T);
  return 0;
}

}  // namespace

extern "C" {

void DM31Integral(const uint8_t* src, int32_t sp, uint32_t st, uint16_t* sum, uint32_t* sq, int32_t tp, int32_t w,
                  int32_t h) {
  integral(src, sp, st, sum, sq, tp, w, h);
}

void DM31Integral_UINT32(const uint8_t* src, int32_t sp, uint32_t st, uint32_t* sum, uint32_t* sq, int32_t tp,
                         int32_t w, int32_t h) {
  integral(src, sp, st, sum, sq, tp, w, h);
}

int32_t DM31SmoothBlock(MHandle hMemMgr, const uint8_t* src, int32_t sp, uint32_t st, uint8_t* dst, int32_t dp,
                        uint32_t dt, int32_t w, int32_t h, int32_t k) {
  if (!src || !dst) return DM31_ERR_ARG;
  if (w <= 0 || h <= 0 || static_cast<uint32_t>(k) >= static_cast<uint32_t>(w) ||
      static_cast<uint32_t>(k) >= static_cast<uint32_t>(h))
    return 0;
  if (k == 0) {
    // an empty window has no mean (it would divide by zero): the block is taken as it is
    if ((st & 0xFF0) == (dt & 0xFF0) && dm31::elem_bytes(st) == 1)
      DM31JImgMemCpy(dst, dp, src, sp, w, static_cast<uint64_t>(h));
    return 0;
  }
  const uint32_t s8 = st & 0xFF0;
  if (s8 != DM31_TYPE_U8 && s8 != DM31_TYPE_I8) return 0;
  // The box sums are differences of table entries taken modulo the entry width, so 32-bit entries
  // serve while a window's sum fits 32 bits (k up to 4104 for U8, 4095 for I8); larger windows
  // take 64-bit entries.
  const uint64_t peak = uint64_t(k) * uint64_t(k) * (s8 == DM31_TYPE_U8 ? 255 : 128);
  if (peak <= (s8 == DM31_TYPE_U8 ? uint64_t{UINT32_MAX} : uint64_t{INT32_MAX}))
    return smooth<uint32_t>(hMemMgr, src, sp, st, dst, dp, dt, w, h, k);
  return smooth<uint64_t>(hMemMgr, src, sp, st, dst, dp, dt, w, h, k);
}

int32_t DM31PartitionU8(uint8_t* a, int32_t lo, int32_t hi) { return partition(a, lo, hi); }
int32_t DM31PartitionU16(uint16_t* a, int32_t lo, int32_t hi) { return partition(a, lo, hi); }

int32_t DM31FindMidian(void* array, int32_t n, uint32_t type) {
  if (type != DM31_TYPE_U8 && type != DM31_TYPE_U16) return -1;
  if (!array || n < 1) return -1;
  if (type == DM31_TYPE_U8) return median(static_cast<uint8_t*>(array), n);
  return median(static_cast<uint16_t*>(array), n);
}

int32_t DM31FindMaxIndex(const uint16_t* a, int32_t n, uint32_t type) {
  if (type != DM31_TYPE_U16) return -1;
  if (!a || n <= 1) return 0;
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (a[i] > a[best]) best = i;
  return best;
}

}  // extern "C"
