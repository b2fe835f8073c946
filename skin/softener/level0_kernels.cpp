// Full-resolution work of the softener without a level-0 copy: the 4x reduce reads the
// slice's rows straight from the frame (its pads are the frame's repeated edges), and the
// final 4x synthesis takes the detail against the unfiltered level 2 from the frame's own
// samples and writes the result in the same pass. Only the output rows of a stripe are
// rebuilt, and each stripe reads back only the frame rows it writes itself.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "skin/softener/prediction.h"
#include "skin/softener/softener_kernels.h"

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace nce::qeg {
namespace {

int32_t Quarter(int32_t n) { return (((n + 1) >> 1) + 1) >> 1; }

const uint8_t* FrameRow(const LumaRows& f, int32_t r) {
  r = r < 0 ? 0 : (r >= f.height ? f.height - 1 : r);
  return f.data + static_cast<ptrdiff_t>(r) * f.pitch;
}

// Padded rows of output row j of the 4x reduce: [1 2 1] around 4j; the first row repeats
// its top row above it and the last one takes its centre row alone (4 x R[4j] >> 4).
void ReduceRowsOf(int32_t j, int32_t m, int32_t* r) {
  if (j == 0) {
    r[0] = r[1] = 0, r[2] = 1;
  } else if (j == m - 1) {
    r[0] = r[1] = r[2] = 4 * j;
  } else {
    r[0] = 4 * j - 1, r[1] = 4 * j, r[2] = 4 * j + 1;
  }
}

// sums[t] = vertical sum of padded column t - 1, for t = 0 .. cols + 3: columns left of the
// frame repeat its first column, columns right of it its last.
void EdgeFill(uint16_t* sums, int32_t width, int32_t cols, int32_t pad) {
  const uint16_t first = sums[pad + 1], last = sums[pad + width];
  for (int32_t t = 0; t <= pad; ++t) sums[t] = first;
  for (int32_t t = pad + 1 + width; t < cols + 4; ++t) sums[t] = last;
}

// The 4x reduce of output rows firstOut .. endOut - 1 with vector kernels `sixteen(a, b, d, x0,
// out)` (or none: nullptr) and `eight(...)` that write sixteen or eight outputs from the 64 or
// 32 luma samples at byte x0 of rows a, b, d: outputs from the first whose window starts in
// the frame, sixteen or eight at a time while their columns (4i - 1 - pad ..) lie in it; the
// others repeat the frame's edge columns.
template <bool packed, typename Sixteen, typename Eight>
void ReduceLuma4xRows(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                      int32_t dstPitch, int32_t firstOut, int32_t endOut, Sixteen sixteen, Eight eight) {
  constexpr int32_t step = packed ? 2 : 1;
  const int32_t m = Quarter(rows), c = Quarter(cols), W = f.width;
  const int32_t vecFirst = std::min(c, pad / 4 + 1);
  for (int32_t j = firstOut; j < (endOut < 0 ? m : endOut); ++j) {
    int32_t r[3];
    ReduceRowsOf(j, m, r);
    const uint8_t* a = FrameRow(f, firstRow + r[0]);
    const uint8_t* b = FrameRow(f, firstRow + r[1]);
    const uint8_t* d = FrameRow(f, firstRow + r[2]);
    const int32_t vFirst = a[0] + 2 * b[0] + d[0], vLast = a[step * (W - 1)] + 2 * b[step * (W - 1)] + d[step * (W - 1)];
    auto vsum = [&](int32_t u) {  // padded column u
      const int32_t x = u - pad;
      return x <= 0 ? vFirst : (x >= W - 1 ? vLast : a[step * x] + 2 * b[step * x] + d[step * x]);
    };
    uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
    auto one = [&](int32_t i) {
      out[i] = static_cast<uint8_t>((vsum(4 * i - 1) + 2 * vsum(4 * i) + vsum(4 * i + 1)) >> 4);
    };
    int32_t i = 0;
    for (; i < vecFirst; ++i) one(i);
    if constexpr (!std::is_same_v<Sixteen, std::nullptr_t>)
      for (; i + 16 <= c && 4 * i + 63 - pad <= W; i += 16) sixteen(a, b, d, step * (4 * i - 1 - pad), out + i);
    for (; i + 8 <= c && 4 * i + 31 - pad <= W; i += 8) eight(a, b, d, step * (4 * i - 1 - pad), out + i);
    for (; i < c; ++i) one(i);
  }
}

// Coarse columns cx0 .. of the coarse row at offsets o0, o1 (its next row, or itself for the
// last), fine rows first .. last - 1, by the portable rules: the twins' columns past their
// vectors.
void SynthesizeColumns(const CoarsePair& cp, ptrdiff_t o0, ptrdiff_t o1, int32_t cx0, int32_t first, int32_t last,
                       int32_t width, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                       int32_t y0, bool packed) {
  const int32_t step = packed ? 2 : 1;
  uint8_t pb[16], pf[16];
  const uint8_t* b0 = cp.base + o0;
  const uint8_t* b1 = cp.base + o1;
  const uint8_t* f0 = cp.filtered + o0;
  const uint8_t* f1 = cp.filtered + o1;
  for (int32_t cx = cx0; 4 * cx < width; ++cx) {
    const int32_t nx = cx + 1 < cp.width ? cx + 1 : cx;
    Predict4x4(b0[cx], b0[nx], b1[cx], b1[nx], pb);
    Predict4x4(f0[cx], f0[nx], f1[cx], f1[nx], pf);
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y - y0) * dstPitch;
      for (int32_t x = 4 * cx; x < std::min(width, 4 * cx + 4); ++x) {
        const int32_t k = 4 * (y & 3) + (x & 3);
        d[step * x] = Rebuild(DetailOf(s[step * x], pb[k]), pf[k]);
      }
    }
  }
}

}  // namespace

void ReduceLuma4x_U8_C(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                       int32_t dstPitch, uint16_t* sums, int32_t firstOut, int32_t endOut) {
  const int32_t m = Quarter(rows), c = Quarter(cols), step = f.packed ? 2 : 1;
  for (int32_t j = firstOut; j < (endOut < 0 ? m : endOut); ++j) {
    int32_t r[3];
    ReduceRowsOf(j, m, r);
    const uint8_t* a = FrameRow(f, firstRow + r[0]);
    const uint8_t* b = FrameRow(f, firstRow + r[1]);
    const uint8_t* d = FrameRow(f, firstRow + r[2]);
    uint16_t* v = sums + pad + 1;
    for (int32_t x = 0; x < f.width; ++x) v[x] = static_cast<uint16_t>(a[step * x] + 2 * b[step * x] + d[step * x]);
    EdgeFill(sums, f.width, cols, pad);
    uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
    for (int32_t i = 0; i < c; ++i)
      out[i] = static_cast<uint8_t>((sums[4 * i] + 2 * sums[4 * i + 1] + sums[4 * i + 2]) >> 4);
  }
}

void SynthesizeLuma4x_U8_C(const CoarsePair& cp, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                           int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
  const int32_t step = packed ? 2 : 1;
  uint8_t pb[16], pf[16];
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t cy = y >> 2, dy = y & 3;
    const ptrdiff_t o0 = static_cast<ptrdiff_t>(cy) * cp.pitch;
    const ptrdiff_t o1 = cy + 1 < cp.height ? o0 + cp.pitch : o0;
    const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y - y0) * dstPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t cx = x >> 2, nx = cx + 1 < cp.width ? cx + 1 : cx;
      const uint8_t* b0 = cp.base + o0;
      const uint8_t* b1 = cp.base + o1;
      const uint8_t* f0 = cp.filtered + o0;
      const uint8_t* f1 = cp.filtered + o1;
      Predict4x4(b0[cx], b0[nx], b1[cx], b1[nx], pb);
      Predict4x4(f0[cx], f0[nx], f1[cx], f1[nx], pf);
      const int32_t k = 4 * dy + (x & 3);
      d[step * x] = Rebuild(DetailOf(s[step * x], pb[k]), pf[k]);
    }
  }
}

#if defined(__SSE2__)

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(void* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

namespace {

// [1 2 1] vertical sums of three rows at 32 consecutive luma samples, as four vectors of
// eight 16-bit sums.
template <bool packed>
inline void Vertical32(const uint8_t* a, const uint8_t* b, const uint8_t* d, __m128i v[4]) {
  if (packed) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int k = 0; k < 4; ++k) {
      const __m128i rb = _mm_and_si128(Load16(b + 16 * k), lowBytes);
      v[k] = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(Load16(a + 16 * k), lowBytes),
                                         _mm_and_si128(Load16(d + 16 * k), lowBytes)),
                           _mm_add_epi16(rb, rb));
    }
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  for (int h = 0; h < 2; ++h) {
    const __m128i ra = Load16(a + 16 * h), rb = Load16(b + 16 * h), rd = Load16(d + 16 * h);
    v[2 * h] = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rd, zero)),
                             _mm_slli_epi16(_mm_unpacklo_epi8(rb, zero), 1));
    v[2 * h + 1] = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rd, zero)),
                                 _mm_slli_epi16(_mm_unpackhi_epi8(rb, zero), 1));
  }
}

// Two [1 2 1] sums at stride 4 from eight vertical sums: lanes 0 and 1 of the result.
inline __m128i Horizontal2Of(__m128i v) {
  const __m128i m = _mm_madd_epi16(v, _mm_setr_epi16(1, 2, 1, 0, 1, 2, 1, 0));
  return _mm_shuffle_epi32(_mm_add_epi32(m, _mm_srli_epi64(m, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

// Eight outputs from the 32 columns at x0 (in bytes) of three rows.
template <bool packed>
inline void Reduce8(const uint8_t* a, const uint8_t* b, const uint8_t* d, ptrdiff_t x0, uint8_t* out) {
  __m128i v[4];
  Vertical32<packed>(a + x0, b + x0, d + x0, v);
  const __m128i s16 = _mm_packs_epi32(_mm_unpacklo_epi64(Horizontal2Of(v[0]), Horizontal2Of(v[1])),
                                      _mm_unpacklo_epi64(Horizontal2Of(v[2]), Horizontal2Of(v[3])));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_srli_epi16(s16, 4), _mm_setzero_si128()));
}

}  // namespace

void ReduceLuma4x_U8_Sse2(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                          int32_t dstPitch, uint16_t*, int32_t firstOut, int32_t endOut) {
  if (f.packed)
    ReduceLuma4xRows<true>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, nullptr, Reduce8<true>);
  else
    ReduceLuma4xRows<false>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, nullptr, Reduce8<false>);
}

namespace {

// The interpolation terms of eight coarse samples and their right and lower neighbours.
struct Terms {
  __m128i p, q, r, s, ht, vl, hb, vr, a;
};

// Eight samples and their right neighbours; for the level's last eight columns the last one
// is its own neighbour (nothing right of the level is read).
inline void WithRight(const uint8_t* c, bool lastEight, __m128i* v, __m128i* right) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = Load8(c);
  const __m128i n = lastEight ? _mm_or_si128(_mm_srli_epi64(b, 8), _mm_and_si128(b, _mm_set_epi32(0, 0, -0x1000000, 0)))
                              : Load8(c + 1);
  *v = _mm_unpacklo_epi8(b, zero);
  *right = _mm_unpacklo_epi8(n, zero);
}

inline Terms TermsOf(const uint8_t* c0, const uint8_t* c1, bool lastEight) {
  Terms t;
  WithRight(c0, lastEight, &t.p, &t.q);
  WithRight(c1, lastEight, &t.r, &t.s);
  t.ht = _mm_srli_epi16(_mm_add_epi16(t.p, t.q), 1);
  t.vl = _mm_srli_epi16(_mm_add_epi16(t.p, t.r), 1);
  t.hb = _mm_srli_epi16(_mm_add_epi16(t.r, t.s), 1);
  t.vr = _mm_srli_epi16(_mm_add_epi16(t.q, t.s), 1);
  t.a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t.p, t.q), _mm_add_epi16(t.r, t.s)), 2);
  return t;
}

// Eight samples (and the right neighbour they read, unless they are the level's last eight)
// of both rows equal in the two levels.
inline bool Unchanged(const uint8_t* b0, const uint8_t* f0, const uint8_t* b1, const uint8_t* f1, bool lastEight) {
  const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(Load8(b0), Load8(f0)), _mm_cmpeq_epi8(Load8(b1), Load8(f1)));
  if ((_mm_movemask_epi8(eq) & 0xFF) != 0xFF) return false;
  return lastEight || (b0[8] == f0[8] && b1[8] == f1[8]);
}

inline __m128i Avg(__m128i a, __m128i b) { return _mm_srli_epi16(_mm_add_epi16(a, b), 1); }
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d)), 2);
}

// Row dy of the 4 x 4 prediction of eight coarse samples: 32 fine bytes in column order.
__attribute__((always_inline)) inline void PredictRow(const Terms& t, int32_t dy, __m128i out[2]) {
  __m128i o[4];
  switch (dy) {
    case 0:
      o[0] = t.p, o[1] = Avg(t.ht, t.p), o[2] = t.ht, o[3] = Avg(t.ht, t.q);
      break;
    case 1:
      o[0] = Avg(t.vl, t.p), o[1] = Avg4(t.a, t.vl, t.ht, t.p), o[2] = Avg(t.a, t.ht), o[3] = Avg4(t.a, t.vr, t.ht, t.q);
      break;
    case 2:
      o[0] = t.vl, o[1] = Avg(t.a, t.vl), o[2] = t.a, o[3] = Avg(t.a, t.vr);
      break;
    default:
      o[0] = Avg(t.vl, t.r), o[1] = Avg4(t.hb, t.r, t.a, t.vl), o[2] = Avg(t.a, t.hb),
      o[3] = Avg4(t.hb, t.s, t.a, t.vr);
      break;
  }
  const __m128i a02 = _mm_packus_epi16(o[0], o[2]), a13 = _mm_packus_epi16(o[1], o[3]);
  const __m128i lo = _mm_unpacklo_epi8(a02, a13), hi = _mm_unpackhi_epi8(a02, a13);
  out[0] = _mm_unpacklo_epi16(lo, hi);
  out[1] = _mm_unpackhi_epi16(lo, hi);
}

// Smallest and largest of eight bytes.
inline void MinMax8(__m128i v, int32_t* lo, int32_t* hi) {
  __m128i mn = _mm_min_epu8(v, _mm_srli_epi64(v, 32)), mx = _mm_max_epu8(v, _mm_srli_epi64(v, 32));
  mn = _mm_min_epu8(mn, _mm_srli_epi64(mn, 16)), mx = _mm_max_epu8(mx, _mm_srli_epi64(mx, 16));
  mn = _mm_min_epu8(mn, _mm_srli_epi64(mn, 8)), mx = _mm_max_epu8(mx, _mm_srli_epi64(mx, 8));
  *lo = _mm_cvtsi128_si32(mn) & 0xFF, *hi = _mm_cvtsi128_si32(mx) & 0xFF;
}

// Where the filter left eight coarse samples as they were, rebuild(detail(F, P), P) is F
// unless a detail saturates. Every prediction lies between the smallest and the largest of
// the coarse samples it is made of, so when the fine samples of rows first .. last - 1 stay
// within 127 above the smallest and 128 below the largest of the group's samples (their right
// neighbours included), nothing saturates and the fine samples are their own result.
inline bool KeepsItsSamples(const uint8_t* b0, const uint8_t* b1, bool lastEight, const uint8_t* src,
                            int32_t srcPitch, int32_t first, int32_t last, int32_t y0, bool packed) {
  __m128i cmin = _mm_min_epu8(Load8(b0), Load8(b1)), cmax = _mm_max_epu8(Load8(b0), Load8(b1));
  if (!lastEight) {
    const __m128i r0 = Load8(b0 + 1), r1 = Load8(b1 + 1);
    cmin = _mm_min_epu8(cmin, _mm_min_epu8(r0, r1)), cmax = _mm_max_epu8(cmax, _mm_max_epu8(r0, r1));
  }
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  __m128i fmin = _mm_set1_epi8(-1), fmax = _mm_setzero_si128();
  for (int32_t y = first; y < last; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch;
    __m128i a, b;
    if (packed) {
      a = _mm_packus_epi16(_mm_and_si128(Load16(s), lowBytes), _mm_and_si128(Load16(s + 16), lowBytes));
      b = _mm_packus_epi16(_mm_and_si128(Load16(s + 32), lowBytes), _mm_and_si128(Load16(s + 48), lowBytes));
    } else {
      a = Load16(s), b = Load16(s + 16);
    }
    fmin = _mm_min_epu8(fmin, _mm_min_epu8(a, b)), fmax = _mm_max_epu8(fmax, _mm_max_epu8(a, b));
  }
  fmin = _mm_min_epu8(fmin, _mm_srli_si128(fmin, 8)), fmax = _mm_max_epu8(fmax, _mm_srli_si128(fmax, 8));
  int32_t clo, chi, flo, fhi;
  MinMax8(cmin, &clo, &chi);
  const int32_t cminLo = clo;
  MinMax8(cmax, &clo, &chi);
  const int32_t cmaxHi = chi;
  MinMax8(fmin, &flo, &fhi);
  const int32_t fLo = flo;
  MinMax8(fmax, &flo, &fhi);
  return fhi - cminLo <= 127 && fLo - cmaxHi >= -128;
}

// The four fine rows' predictions of eight coarse samples (two vectors a row), moved down by
// 128 for the signed byte arithmetic of the rebuild.
__attribute__((always_inline)) inline void PredictBlock(const uint8_t* c0, const uint8_t* c1, bool lastEight,
                                                        __m128i out[8]) {
  const Terms t = TermsOf(c0, c1, lastEight);
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (int32_t dy = 0; dy < 4; ++dy) {
    PredictRow(t, dy, out + 2 * dy);
    out[2 * dy] = _mm_xor_si128(out[2 * dy], bias);
    out[2 * dy + 1] = _mm_xor_si128(out[2 * dy + 1], bias);
  }
}

// rebuild(detail(f, base), filtered) on bytes, with base and filtered moved down by 128:
// both saturating steps as signed byte arithmetic.
inline __m128i RebuildBiased(__m128i f, __m128i base, __m128i filtered) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i d = _mm_subs_epi8(_mm_xor_si128(f, bias), base);
  return _mm_xor_si128(_mm_adds_epi8(filtered, d), bias);
}

// The fine rows first .. last - 1 of coarse row cy, from coarse column `from` (a multiple of
// 8) on: eight coarse columns at a time, then the rest by the portable rules.
void SynthesizeCoarseRowSse2(const CoarsePair& cp, int32_t cy, int32_t first, int32_t last, int32_t from,
                             int32_t width, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                             int32_t y0, bool packed) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
  const bool inPlace = src == dst && srcPitch == dstPitch;
  // Coarse columns x .. x + 7 with their 32 fine columns inside the frame row.
  const int32_t vecCoarse = std::min(cp.width, width / 4) & ~7;
  {  // one coarse row
    const ptrdiff_t o0 = static_cast<ptrdiff_t>(cy) * cp.pitch;
    const ptrdiff_t o1 = cy + 1 < cp.height ? o0 + cp.pitch : o0;
    for (int32_t x = from; x < vecCoarse; x += 8) {
      const bool lastEight = x + 8 == cp.width;
      // Where the filter left the coarse samples as they were (no skin), both predictions are
      // the same: one is enough.
      const bool same = Unchanged(cp.base + o0 + x, cp.filtered + o0 + x, cp.base + o1 + x, cp.filtered + o1 + x,
                                  lastEight);
      if (same && inPlace &&
          KeepsItsSamples(cp.base + o0 + x, cp.base + o1 + x, lastEight, src + (packed ? 8 * x : 4 * x), srcPitch,
                          first, last, y0, packed))
        continue;
      __m128i pb[8], pf[8];
      PredictBlock(cp.base + o0 + x, cp.base + o1 + x, lastEight, pb);
      if (!same) PredictBlock(cp.filtered + o0 + x, cp.filtered + o1 + x, lastEight, pf);
      const __m128i* pr = same ? pb : pf;
      auto fineRow = [&](int32_t y, int32_t dy) __attribute__((always_inline)) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch + (packed ? 8 * x : 4 * x);
        uint8_t* d = dst + static_cast<ptrdiff_t>(y - y0) * dstPitch + (packed ? 8 * x : 4 * x);
        if (!packed) {
          Store16(d, RebuildBiased(Load16(s), pb[2 * dy], pr[2 * dy]));
          Store16(d + 16, RebuildBiased(Load16(s + 16), pb[2 * dy + 1], pr[2 * dy + 1]));
          return;
        }
        for (int32_t h = 0; h < 2; ++h) {
          const __m128i luma = _mm_packus_epi16(_mm_and_si128(Load16(s + 32 * h), lowBytes),
                                                _mm_and_si128(Load16(s + 32 * h + 16), lowBytes));
          const __m128i out = RebuildBiased(luma, pb[2 * dy + h], pr[2 * dy + h]);
          // Only the luma bytes change; the chroma bytes of the destination stay.
          const __m128i keep0 = _mm_andnot_si128(lowBytes, Load16(d + 32 * h));
          const __m128i keep1 = _mm_andnot_si128(lowBytes, Load16(d + 32 * h + 16));
          Store16(d + 32 * h, _mm_or_si128(keep0, _mm_unpacklo_epi8(out, zero)));
          Store16(d + 32 * h + 16, _mm_or_si128(keep1, _mm_unpackhi_epi8(out, zero)));
        }
      };
      if (first == 4 * cy && last == 4 * cy + 4) {
        fineRow(first, 0);
        fineRow(first + 1, 1);
        fineRow(first + 2, 2);
        fineRow(first + 3, 3);
      } else {
        for (int32_t y = first; y < last; ++y) fineRow(y, y & 3);
      }
    }
    // The rest of the row by the portable rules.
    SynthesizeColumns(cp, o0, o1, std::max(vecCoarse, from), first, last, width, src, srcPitch, dst, dstPitch, y0,
                      packed);
  }
}

}  // namespace

void SynthesizeLuma4x_U8_Sse2(const CoarsePair& cp, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                              int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
  for (int32_t cy = y0 >> 2; 4 * cy < y1; ++cy)
    SynthesizeCoarseRowSse2(cp, cy, std::max(y0, 4 * cy), std::min(y1, 4 * cy + 4), 0, width, src, srcPitch, dst,
                            dstPitch, y0, packed);
}


#if defined(__x86_64__) && defined(__GNUC__)
#define NCE_SOFTENER_AVX2 1

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

inline __m256i Load32(const void* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store32(void* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline __m256i Widen16(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load16(p)); }

// The terms of sixteen coarse samples that are not the level's last, with their right and
// lower neighbours; lane 0 holds samples 0 .. 7, lane 1 samples 8 .. 15.
struct Terms16 {
  __m256i p, q, r, s, ht, vl, hb, vr, a;
};

inline Terms16 TermsOf16(const uint8_t* c0, const uint8_t* c1) {
  Terms16 t;
  t.p = Widen16(c0), t.q = Widen16(c0 + 1), t.r = Widen16(c1), t.s = Widen16(c1 + 1);
  t.ht = _mm256_srli_epi16(_mm256_add_epi16(t.p, t.q), 1);
  t.vl = _mm256_srli_epi16(_mm256_add_epi16(t.p, t.r), 1);
  t.hb = _mm256_srli_epi16(_mm256_add_epi16(t.r, t.s), 1);
  t.vr = _mm256_srli_epi16(_mm256_add_epi16(t.q, t.s), 1);
  t.a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t.p, t.q), _mm256_add_epi16(t.r, t.s)), 2);
  return t;
}

inline __m256i Avg(__m256i a, __m256i b) { return _mm256_srli_epi16(_mm256_add_epi16(a, b), 1); }
inline __m256i Avg4(__m256i a, __m256i b, __m256i c, __m256i d) {
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, d)), 2);
}

// Row dy of the 4 x 4 predictions of sixteen coarse samples, moved down by 128: 64 fine
// bytes in column order, two vectors.
__attribute__((always_inline)) inline void PredictRow16(const Terms16& t, int32_t dy, __m256i out[2]) {
  __m256i o[4];
  switch (dy) {
    case 0:
      o[0] = t.p, o[1] = Avg(t.ht, t.p), o[2] = t.ht, o[3] = Avg(t.ht, t.q);
      break;
    case 1:
      o[0] = Avg(t.vl, t.p), o[1] = Avg4(t.a, t.vl, t.ht, t.p), o[2] = Avg(t.a, t.ht), o[3] = Avg4(t.a, t.vr, t.ht, t.q);
      break;
    case 2:
      o[0] = t.vl, o[1] = Avg(t.a, t.vl), o[2] = t.a, o[3] = Avg(t.a, t.vr);
      break;
    default:
      o[0] = Avg(t.vl, t.r), o[1] = Avg4(t.hb, t.r, t.a, t.vl), o[2] = Avg(t.a, t.hb),
      o[3] = Avg4(t.hb, t.s, t.a, t.vr);
      break;
  }
  // Within each lane as the eight-sample version: lane 0 gives fine bytes 0 .. 31 in two
  // halves, lane 1 bytes 32 .. 63.
  const __m256i a02 = _mm256_packus_epi16(o[0], o[2]), a13 = _mm256_packus_epi16(o[1], o[3]);
  const __m256i lo = _mm256_unpacklo_epi8(a02, a13), hi = _mm256_unpackhi_epi8(a02, a13);
  const __m256i r0 = _mm256_unpacklo_epi16(lo, hi), r1 = _mm256_unpackhi_epi16(lo, hi);
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  out[0] = _mm256_xor_si256(_mm256_permute2x128_si256(r0, r1, 0x20), bias);
  out[1] = _mm256_xor_si256(_mm256_permute2x128_si256(r0, r1, 0x31), bias);
}

inline __m256i RebuildBiased32(__m256i f, __m256i base, __m256i filtered) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i d = _mm256_subs_epi8(_mm256_xor_si256(f, bias), base);
  return _mm256_xor_si256(_mm256_adds_epi8(filtered, d), bias);
}

// Sixteen samples and their right neighbour equal in both levels, in both rows.
inline bool Unchanged16(const uint8_t* b0, const uint8_t* f0, const uint8_t* b1, const uint8_t* f1) {
  const __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(Load16(b0), Load16(f0)), _mm_cmpeq_epi8(Load16(b1), Load16(f1)));
  return _mm_movemask_epi8(eq) == 0xFFFF && b0[16] == f0[16] && b1[16] == f1[16];
}

// Luma bytes of 32 fine samples of a packed row, in order.
inline __m256i PackedLuma32(const uint8_t* s) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const __m256i v = _mm256_packus_epi16(_mm256_and_si256(Load32(s), lowBytes), _mm256_and_si256(Load32(s + 32), lowBytes));
  return _mm256_permute4x64_epi64(v, 0xD8);
}

// KeepsItsSamples for sixteen coarse samples (not the level's last) and their 64 fine columns.
inline bool KeepsItsSamples16(const uint8_t* b0, const uint8_t* b1, const uint8_t* src, int32_t srcPitch,
                              int32_t first, int32_t last, int32_t y0, bool packed) {
  const __m128i r0 = Load16(b0 + 1), r1 = Load16(b1 + 1);
  __m128i cmin = _mm_min_epu8(_mm_min_epu8(Load16(b0), Load16(b1)), _mm_min_epu8(r0, r1));
  __m128i cmax = _mm_max_epu8(_mm_max_epu8(Load16(b0), Load16(b1)), _mm_max_epu8(r0, r1));
  __m256i fmin = _mm256_set1_epi8(-1), fmax = _mm256_setzero_si256();
  for (int32_t y = first; y < last; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch;
    __m256i a, b;
    if (packed) {
      a = PackedLuma32(s), b = PackedLuma32(s + 64);
    } else {
      a = Load32(s), b = Load32(s + 32);
    }
    fmin = _mm256_min_epu8(fmin, _mm256_min_epu8(a, b)), fmax = _mm256_max_epu8(fmax, _mm256_max_epu8(a, b));
  }
  __m128i fmin128 = _mm_min_epu8(_mm256_castsi256_si128(fmin), _mm256_extracti128_si256(fmin, 1));
  __m128i fmax128 = _mm_max_epu8(_mm256_castsi256_si128(fmax), _mm256_extracti128_si256(fmax, 1));
  fmin128 = _mm_min_epu8(fmin128, _mm_srli_si128(fmin128, 8)), fmax128 = _mm_max_epu8(fmax128, _mm_srli_si128(fmax128, 8));
  cmin = _mm_min_epu8(cmin, _mm_srli_si128(cmin, 8)), cmax = _mm_max_epu8(cmax, _mm_srli_si128(cmax, 8));
  int32_t lo, hi, cminLo, cmaxHi, fLo, fHi;
  MinMax8(cmin, &cminLo, &hi);
  MinMax8(cmax, &lo, &cmaxHi);
  MinMax8(fmin128, &fLo, &hi);
  MinMax8(fmax128, &lo, &fHi);
  return fHi - cminLo <= 127 && fLo - cmaxHi >= -128;
}

// [1 2 1] vertical sums of three rows at 64 consecutive luma samples: four vectors of
// sixteen 16-bit sums, in column order.
template <bool packed>
inline void Vertical64(const uint8_t* a, const uint8_t* b, const uint8_t* d, __m256i v[4]) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  for (int k = 0; k < 4; ++k) {
    __m256i ra, rb, rd;
    if (packed) {
      ra = _mm256_and_si256(Load32(a + 32 * k), lowBytes);
      rb = _mm256_and_si256(Load32(b + 32 * k), lowBytes);
      rd = _mm256_and_si256(Load32(d + 32 * k), lowBytes);
    } else {
      ra = Widen16(a + 16 * k), rb = Widen16(b + 16 * k), rd = Widen16(d + 16 * k);
    }
    v[k] = _mm256_add_epi16(_mm256_add_epi16(ra, rd), _mm256_slli_epi16(rb, 1));
  }
}

// Per lane, as Horizontal2Of: two [1 2 1] sums at stride 4 in 32-bit lanes 0 and 1.
inline __m256i Horizontal2Of(__m256i v) {
  const __m256i m = _mm256_madd_epi16(v, _mm256_setr_epi16(1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1, 0));
  return _mm256_shuffle_epi32(_mm256_add_epi32(m, _mm256_srli_epi64(m, 32)), _MM_SHUFFLE(2, 0, 2, 0));
}

// Sixteen outputs from the 64 columns at x0 (in bytes) of three rows.
template <bool packed>
inline void Reduce16(const uint8_t* a, const uint8_t* b, const uint8_t* d, ptrdiff_t x0, uint8_t* out) {
  // Outputs of vector k's lanes after the packs below: 0 1 4 5 8 9 12 13 | 2 3 6 7 ...
  const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  __m256i v[4];
  Vertical64<packed>(a + x0, b + x0, d + x0, v);
  const __m256i s16 = _mm256_packs_epi32(_mm256_unpacklo_epi64(Horizontal2Of(v[0]), Horizontal2Of(v[1])),
                                         _mm256_unpacklo_epi64(Horizontal2Of(v[2]), Horizontal2Of(v[3])));
  const __m256i bytes = _mm256_packus_epi16(_mm256_srli_epi16(s16, 4), _mm256_setzero_si256());
  const __m128i both = _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  Store16(out, _mm_shuffle_epi8(both, order));
}

void SynthesizeCoarseRowAvx2(const CoarsePair& cp, int32_t cy, int32_t first, int32_t last, int32_t width,
                             const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t y0,
                             bool packed) {
  const bool inPlace = src == dst && srcPitch == dstPitch;
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  const ptrdiff_t o0 = static_cast<ptrdiff_t>(cy) * cp.pitch;
  const ptrdiff_t o1 = cy + 1 < cp.height ? o0 + cp.pitch : o0;
  int32_t x = 0;
  // Sixteen coarse columns with their 64 fine columns in the row. The level's last sixteen are
  // read from a copy whose seventeenth sample repeats the last, its own right neighbour.
  uint8_t edge[4][32];
  for (; x + 16 <= cp.width && 4 * (x + 16) <= width; x += 16) {
    const uint8_t* b0 = cp.base + o0 + x;
    const uint8_t* b1 = cp.base + o1 + x;
    const uint8_t* f0 = cp.filtered + o0 + x;
    const uint8_t* f1 = cp.filtered + o1 + x;
    if (x + 16 == cp.width) {
      const uint8_t* rows[4] = {b0, b1, f0, f1};
      for (int32_t k = 0; k < 4; ++k) {
        std::memcpy(edge[k], rows[k], 16);
        edge[k][16] = edge[k][15];
      }
      b0 = edge[0], b1 = edge[1], f0 = edge[2], f1 = edge[3];
    }
    const ptrdiff_t at = packed ? 8 * x : 4 * x;
    const bool same = Unchanged16(b0, f0, b1, f1);
    if (same && inPlace && KeepsItsSamples16(b0, b1, src + at, srcPitch, first, last, y0, packed)) continue;
    const Terms16 tb = TermsOf16(b0, b1);
    const Terms16 tf = same ? tb : TermsOf16(f0, f1);
    auto fineRow = [&](int32_t y, int32_t dy) __attribute__((always_inline)) {
      __m256i pb[2], pf[2];
      PredictRow16(tb, dy, pb);
      if (same) {
        pf[0] = pb[0], pf[1] = pb[1];
      } else {
        PredictRow16(tf, dy, pf);
      }
      const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch + at;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y - y0) * dstPitch + at;
      if (!packed) {
        Store32(d, RebuildBiased32(Load32(s), pb[0], pf[0]));
        Store32(d + 32, RebuildBiased32(Load32(s + 32), pb[1], pf[1]));
        return;
      }
      for (int32_t h = 0; h < 2; ++h) {
        // 32 luma samples from 64 bytes; the chroma bytes of the destination stay.
        const __m256i out = _mm256_permute4x64_epi64(RebuildBiased32(PackedLuma32(s + 64 * h), pb[h], pf[h]), 0xD8);
        const __m256i zero = _mm256_setzero_si256();
        uint8_t* dh = d + 64 * h;
        Store32(dh, _mm256_or_si256(_mm256_andnot_si256(lowBytes, Load32(dh)), _mm256_unpacklo_epi8(out, zero)));
        Store32(dh + 32,
                _mm256_or_si256(_mm256_andnot_si256(lowBytes, Load32(dh + 32)), _mm256_unpackhi_epi8(out, zero)));
      }
    };
    if (first == 4 * cy && last == 4 * cy + 4) {
      fineRow(first, 0);
      fineRow(first + 1, 1);
      fineRow(first + 2, 2);
      fineRow(first + 3, 3);
    } else {
      for (int32_t y = first; y < last; ++y) fineRow(y, y & 3);
    }
  }
  if (4 * x < width) SynthesizeCoarseRowSse2(cp, cy, first, last, x, width, src, srcPitch, dst, dstPitch, y0, packed);
}

}  // namespace

void SynthesizeLuma4x_U8_Avx2(const CoarsePair& cp, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                              int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
  for (int32_t cy = y0 >> 2; 4 * cy < y1; ++cy)
    SynthesizeCoarseRowAvx2(cp, cy, std::max(y0, 4 * cy), std::min(y1, 4 * cy + 4), width, src, srcPitch, dst,
                            dstPitch, y0, packed);
}

void ReduceLuma4x_U8_Avx2(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                          int32_t dstPitch, uint16_t*, int32_t firstOut, int32_t endOut) {
  if (f.packed)
    ReduceLuma4xRows<true>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, Reduce16<true>,
                           Reduce8<true>);
  else
    ReduceLuma4xRows<false>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, Reduce16<false>,
                            Reduce8<false>);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#else

bool HasAvx2() { return false; }

#endif

void ReduceLuma4x_U8_Arm(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                         int32_t dstPitch, uint16_t* sums, int32_t firstOut, int32_t endOut) {
#if defined(NCE_SOFTENER_AVX2)
  if (HasAvx2()) return ReduceLuma4x_U8_Avx2(f, firstRow, rows, cols, pad, dst, dstPitch, sums, firstOut, endOut);
#endif
  ReduceLuma4x_U8_Sse2(f, firstRow, rows, cols, pad, dst, dstPitch, sums, firstOut, endOut);
}

void SynthesizeLuma4x_U8_Arm(const CoarsePair& cp, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                             int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
#if defined(NCE_SOFTENER_AVX2)
  if (HasAvx2()) return SynthesizeLuma4x_U8_Avx2(cp, y0, y1, width, src, srcPitch, dst, dstPitch, packed);
#endif
  SynthesizeLuma4x_U8_Sse2(cp, y0, y1, width, src, srcPitch, dst, dstPitch, packed);
}

#elif defined(__aarch64__)

namespace {

// Luma samples 4k, 4k + 1 and 4k + 2 (k = 0 .. 7) of the 32 from p on.
template <bool packed>
inline void Columns3(const uint8_t* p, uint8x8_t c[3]) {
  if (!packed) {
    const uint8x8x4_t v = vld4_u8(p);
    c[0] = v.val[0], c[1] = v.val[1], c[2] = v.val[2];
    return;
  }
  // Bytes 4m .. 4m + 3 hold luma 2m (.val[0]) and 2m + 1 (.val[2]): the even and odd lanes.
  const uint8x16x4_t v = vld4q_u8(p);
  c[0] = vmovn_u16(vreinterpretq_u16_u8(v.val[0]));
  c[1] = vmovn_u16(vreinterpretq_u16_u8(v.val[2]));
  c[2] = vshrn_n_u16(vreinterpretq_u16_u8(v.val[0]), 8);
}

// Eight outputs from the 32 columns at x0 (in bytes) of three rows.
template <bool packed>
inline void Reduce8(const uint8_t* a, const uint8_t* b, const uint8_t* d, ptrdiff_t x0, uint8_t* out) {
  uint8x8_t ca[3], cb[3], cd[3];
  Columns3<packed>(a + x0, ca);
  Columns3<packed>(b + x0, cb);
  Columns3<packed>(d + x0, cd);
  uint16x8_t v[3];
  for (int k = 0; k < 3; ++k) v[k] = vaddq_u16(vaddl_u8(ca[k], cd[k]), vshll_n_u8(cb[k], 1));
  vst1_u8(out, vshrn_n_u16(vaddq_u16(vaddq_u16(v[0], v[2]), vshlq_n_u16(v[1], 1)), 4));
}

// The terms of eight coarse samples p and their right (q), lower (r) and lower right (s)
// neighbours, as words.
struct Terms {
  uint16x8_t p, q, r, s, ht, vl, hb, vr, a;
};

// Eight samples and their right neighbours; for the level's last eight columns the last one
// is its own neighbour (nothing right of the level is read).
inline void WithRight(const uint8_t* c, bool lastEight, uint16x8_t* v, uint16x8_t* right) {
  const uint8x8_t b = vld1_u8(c);
  *v = vmovl_u8(b);
  *right = vmovl_u8(lastEight ? vext_u8(b, vdup_lane_u8(b, 7), 1) : vld1_u8(c + 1));
}

inline uint16x8_t Avg4(uint16x8_t a, uint16x8_t b, uint16x8_t c, uint16x8_t d) {
  return vshrq_n_u16(vaddq_u16(vaddq_u16(a, b), vaddq_u16(c, d)), 2);
}

inline Terms TermsOf(const uint8_t* c0, const uint8_t* c1, bool lastEight) {
  Terms t;
  WithRight(c0, lastEight, &t.p, &t.q);
  WithRight(c1, lastEight, &t.r, &t.s);
  t.ht = vhaddq_u16(t.p, t.q);
  t.vl = vhaddq_u16(t.p, t.r);
  t.hb = vhaddq_u16(t.r, t.s);
  t.vr = vhaddq_u16(t.q, t.s);
  t.a = Avg4(t.p, t.q, t.r, t.s);
  return t;
}

// Eight samples (and the right neighbour they read, unless they are the level's last eight)
// of both rows equal in the two levels.
inline bool Unchanged(const uint8_t* b0, const uint8_t* f0, const uint8_t* b1, const uint8_t* f1, bool lastEight) {
  const uint8x8_t eq = vand_u8(vceq_u8(vld1_u8(b0), vld1_u8(f0)), vceq_u8(vld1_u8(b1), vld1_u8(f1)));
  if (vget_lane_u64(vreinterpret_u64_u8(eq), 0) != ~uint64_t{0}) return false;
  return lastEight || (b0[8] == f0[8] && b1[8] == f1[8]);
}

// Row dy of the 4 x 4 prediction of eight coarse samples: 32 fine bytes in column order.
__attribute__((always_inline)) inline void PredictRow(const Terms& t, int32_t dy, uint8x16_t out[2]) {
  uint16x8_t o[4];
  switch (dy) {
    case 0:
      o[0] = t.p, o[1] = vhaddq_u16(t.ht, t.p), o[2] = t.ht, o[3] = vhaddq_u16(t.ht, t.q);
      break;
    case 1:
      o[0] = vhaddq_u16(t.vl, t.p), o[1] = Avg4(t.a, t.vl, t.ht, t.p), o[2] = vhaddq_u16(t.a, t.ht),
      o[3] = Avg4(t.a, t.vr, t.ht, t.q);
      break;
    case 2:
      o[0] = t.vl, o[1] = vhaddq_u16(t.a, t.vl), o[2] = t.a, o[3] = vhaddq_u16(t.a, t.vr);
      break;
    default:
      o[0] = vhaddq_u16(t.vl, t.r), o[1] = Avg4(t.hb, t.r, t.a, t.vl), o[2] = vhaddq_u16(t.a, t.hb),
      o[3] = Avg4(t.hb, t.s, t.a, t.vr);
      break;
  }
  // Column dx of sample i goes to byte 4 i + dx.
  const uint8x8_t n0 = vmovn_u16(o[0]), n1 = vmovn_u16(o[1]), n2 = vmovn_u16(o[2]), n3 = vmovn_u16(o[3]);
  const uint16x8_t x01 = vreinterpretq_u16_u8(vcombine_u8(vzip1_u8(n0, n1), vzip2_u8(n0, n1)));
  const uint16x8_t x23 = vreinterpretq_u16_u8(vcombine_u8(vzip1_u8(n2, n3), vzip2_u8(n2, n3)));
  out[0] = vreinterpretq_u8_u16(vzip1q_u16(x01, x23));
  out[1] = vreinterpretq_u8_u16(vzip2q_u16(x01, x23));
}

// Luma bytes 0 .. 31 of a fine row (the even bytes of a packed row).
inline void FineLuma(const uint8_t* s, bool packed, uint8x16_t* a, uint8x16_t* b) {
  if (packed) {
    *a = vld2q_u8(s).val[0];
    *b = vld2q_u8(s + 32).val[0];
  } else {
    *a = vld1q_u8(s);
    *b = vld1q_u8(s + 16);
  }
}

// Where the filter left eight coarse samples as they were, rebuild(detail(F, P), P) is F
// unless a detail saturates. Every prediction lies between the smallest and the largest of
// the coarse samples it is made of, so when the fine samples of rows first .. last - 1 stay
// within 127 above the smallest and 128 below the largest of the group's samples (their right
// neighbours included), nothing saturates and the fine samples are their own result.
inline bool KeepsItsSamples(const uint8_t* b0, const uint8_t* b1, bool lastEight, const uint8_t* src,
                            int32_t srcPitch, int32_t first, int32_t last, int32_t y0, bool packed) {
  uint8x8_t cmin = vmin_u8(vld1_u8(b0), vld1_u8(b1)), cmax = vmax_u8(vld1_u8(b0), vld1_u8(b1));
  if (!lastEight) {
    const uint8x8_t r0 = vld1_u8(b0 + 1), r1 = vld1_u8(b1 + 1);
    cmin = vmin_u8(cmin, vmin_u8(r0, r1)), cmax = vmax_u8(cmax, vmax_u8(r0, r1));
  }
  uint8x16_t fmin = vdupq_n_u8(255), fmax = vdupq_n_u8(0);
  for (int32_t y = first; y < last; ++y) {
    uint8x16_t a, b;
    FineLuma(src + static_cast<ptrdiff_t>(y - y0) * srcPitch, packed, &a, &b);
    fmin = vminq_u8(fmin, vminq_u8(a, b)), fmax = vmaxq_u8(fmax, vmaxq_u8(a, b));
  }
  return vmaxvq_u8(fmax) - vminv_u8(cmin) <= 127 && vminvq_u8(fmin) - vmaxv_u8(cmax) >= -128;
}

// The four fine rows' predictions of eight coarse samples (two vectors a row), moved down by
// 128 for the signed byte arithmetic of the rebuild.
__attribute__((always_inline)) inline void PredictBlock(const uint8_t* c0, const uint8_t* c1, bool lastEight,
                                                        uint8x16_t out[8]) {
  const Terms t = TermsOf(c0, c1, lastEight);
  const uint8x16_t bias = vdupq_n_u8(0x80);
  for (int32_t dy = 0; dy < 4; ++dy) {
    PredictRow(t, dy, out + 2 * dy);
    out[2 * dy] = veorq_u8(out[2 * dy], bias);
    out[2 * dy + 1] = veorq_u8(out[2 * dy + 1], bias);
  }
}

// rebuild(detail(f, base), filtered) on bytes, with base and filtered moved down by 128:
// both saturating steps as signed byte arithmetic.
inline uint8x16_t RebuildBiased(uint8x16_t f, uint8x16_t base, uint8x16_t filtered) {
  const uint8x16_t bias = vdupq_n_u8(0x80);
  const int8x16_t d = vqsubq_s8(vreinterpretq_s8_u8(veorq_u8(f, bias)), vreinterpretq_s8_u8(base));
  return veorq_u8(vreinterpretq_u8_s8(vqaddq_s8(vreinterpretq_s8_u8(filtered), d)), bias);
}

// The fine rows first .. last - 1 of coarse row cy: eight coarse columns at a time, then the
// rest by the portable rules.
void SynthesizeCoarseRowNeon(const CoarsePair& cp, int32_t cy, int32_t first, int32_t last, int32_t width,
                             const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t y0,
                             bool packed) {
  const bool inPlace = src == dst && srcPitch == dstPitch;
  // Coarse columns x .. x + 7 with their 32 fine columns inside the frame row.
  const int32_t vecCoarse = std::min(cp.width, width / 4) & ~7;
  const ptrdiff_t o0 = static_cast<ptrdiff_t>(cy) * cp.pitch;
  const ptrdiff_t o1 = cy + 1 < cp.height ? o0 + cp.pitch : o0;
  for (int32_t x = 0; x < vecCoarse; x += 8) {
    const bool lastEight = x + 8 == cp.width;
    // Where the filter left the coarse samples as they were (no skin), both predictions are the
    // same: one is enough.
    const bool same =
        Unchanged(cp.base + o0 + x, cp.filtered + o0 + x, cp.base + o1 + x, cp.filtered + o1 + x, lastEight);
    if (same && inPlace &&
        KeepsItsSamples(cp.base + o0 + x, cp.base + o1 + x, lastEight, src + (packed ? 8 * x : 4 * x), srcPitch,
                        first, last, y0, packed))
      continue;
    uint8x16_t pb[8], pf[8];
    PredictBlock(cp.base + o0 + x, cp.base + o1 + x, lastEight, pb);
    if (!same) PredictBlock(cp.filtered + o0 + x, cp.filtered + o1 + x, lastEight, pf);
    const uint8x16_t* pr = same ? pb : pf;
    for (int32_t y = first; y < last; ++y) {
      const int32_t dy = y & 3;
      const uint8_t* s = src + static_cast<ptrdiff_t>(y - y0) * srcPitch + (packed ? 8 * x : 4 * x);
      uint8_t* d = dst + static_cast<ptrdiff_t>(y - y0) * dstPitch + (packed ? 8 * x : 4 * x);
      if (!packed) {
        vst1q_u8(d, RebuildBiased(vld1q_u8(s), pb[2 * dy], pr[2 * dy]));
        vst1q_u8(d + 16, RebuildBiased(vld1q_u8(s + 16), pb[2 * dy + 1], pr[2 * dy + 1]));
        continue;
      }
      for (int32_t h = 0; h < 2; ++h) {
        const uint8x16_t luma = vld2q_u8(s + 32 * h).val[0];
        // Only the luma bytes change; the chroma bytes of the destination stay.
        uint8x16x2_t out = vld2q_u8(d + 32 * h);
        out.val[0] = RebuildBiased(luma, pb[2 * dy + h], pr[2 * dy + h]);
        vst2q_u8(d + 32 * h, out);
      }
    }
  }
  SynthesizeColumns(cp, o0, o1, vecCoarse, first, last, width, src, srcPitch, dst, dstPitch, y0, packed);
}

}  // namespace

bool HasAvx2() { return false; }

void ReduceLuma4x_U8_Arm(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                         int32_t dstPitch, uint16_t*, int32_t firstOut, int32_t endOut) {
  if (f.packed)
    ReduceLuma4xRows<true>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, nullptr, Reduce8<true>);
  else
    ReduceLuma4xRows<false>(f, firstRow, rows, cols, pad, dst, dstPitch, firstOut, endOut, nullptr, Reduce8<false>);
}

void SynthesizeLuma4x_U8_Arm(const CoarsePair& cp, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                             int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
  for (int32_t cy = y0 >> 2; 4 * cy < y1; ++cy)
    SynthesizeCoarseRowNeon(cp, cy, std::max(y0, 4 * cy), std::min(y1, 4 * cy + 4), width, src, srcPitch, dst,
                            dstPitch, y0, packed);
}

#else

bool HasAvx2() { return false; }

void ReduceLuma4x_U8_Arm(const LumaRows& f, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad, uint8_t* dst,
                         int32_t dstPitch, uint16_t* sums, int32_t firstOut, int32_t endOut) {
  ReduceLuma4x_U8_C(f, firstRow, rows, cols, pad, dst, dstPitch, sums, firstOut, endOut);
}

void SynthesizeLuma4x_U8_Arm(const CoarsePair& coarse, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                             int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed) {
  SynthesizeLuma4x_U8_C(coarse, y0, y1, width, src, srcPitch, dst, dstPitch, packed);
}

#endif

}  // namespace nce::qeg
