// Row runner of the sparse cascades: the 32-bit pack of the leading stages, the portable
// kernel and its AVX-512 and Advanced SIMD twins.
#include "detect/sparse_row_runner.h"

#include <cstring>
#include <initializer_list>

#include "detect/cpu_features.h"

#if defined(QF_SPARSE_ROW_AVX512)
#include <immintrin.h>
#elif defined(QF_SPARSE_ROW_NEON)
#include "detect/neon_span.h"
#endif

namespace {

int32_t TotalPairs(const qfSparseStage& st) {
  return st.pairCounts[0] + 2 * st.pairCounts[1] + 3 * st.pairCounts[2] + 4 * st.pairCounts[3];
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  const int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

constexpr int64_t kHalf = int64_t{1} << 20;  // the bin's rounding term
constexpr int64_t kTop = (QF_LUT_BINS - 1) * (int64_t{1} << 21) - kHalf;  // z * scale at the last bin

int64_t Bin(int64_t z, int32_t scale) { return (z * scale + kHalf) >> 21; }

// The quotient range outside which the bin of `scale` no longer changes, less the offset's
// quotient q, and the product bias; false when the sum could leave 32 bits or a bin pass 63.
bool ClampOf(int32_t scale, int32_t q, qfSparseRowWeak* w) {
  int64_t lo = 0, hi = 0;
  if (scale > 0) {
    lo = FloorDiv(kHalf + scale - 1, scale) - 1;  // last quotient of bin 0
    hi = FloorDiv(kTop + scale - 1, scale);       // first quotient of the last bin
  } else if (scale < 0) {
    const int64_t a = -static_cast<int64_t>(scale);
    lo = FloorDiv(-kTop, a);       // last quotient of the last bin
    hi = FloorDiv(-kHalf, a) + 1;  // first quotient of bin 0
  }
  for (const int64_t z : {lo, hi}) {
    const int64_t t = z * scale + kHalf;
    if (t < INT32_MIN || t > INT32_MAX || Bin(z, scale) < 0 || Bin(z, scale) > 63) return false;
  }
  w->low = static_cast<int32_t>(lo - q);
  w->high = static_cast<int32_t>(hi - q);
  w->scale = scale;
  w->bias = static_cast<int32_t>(static_cast<uint32_t>(q) * static_cast<uint32_t>(scale) + (1u << 20));
  return true;
}

}  // namespace

qfSparseRowPack* qfCreateSparseRowPack(MHandle hMemMgr, const qfSparseCascade* c) {
  // Offsets of the 16-bit form hold two points to a u32 word; the pack reads one word per point.
  if (!c || !c->stages || !c->scanLevels[0] || !c->scanWide) return nullptr;
  // The stages before the first whose scales leave the form, or whose margins could: the kernels
  // take a stage's sum, its margin (sum - threshold) and the sum of margins >> 10 in 32 bits.
  int32_t S = 0;
  int64_t weaks = 0, points = 0, marginSum = 0;
  for (bool fits = true; S < c->loadedStageCount && fits; S += fits) {
    const qfSparseStage& st = c->stages[S];
    qfSparseRowWeak probe;
    for (int32_t k = 0; k < st.weakCount && fits; ++k) fits = ClampOf(st.weakParams[2 * k + 1], 0, &probe);
    const int64_t top = 32767 * static_cast<int64_t>(st.weakCount) - st.threshold;
    const int64_t bottom = -32768 * static_cast<int64_t>(st.weakCount) - st.threshold;
    const int64_t more = top > 0 ? top >> 10 : 0;
    fits = fits && top <= INT32_MAX && bottom >= INT32_MIN && marginSum + more <= INT32_MAX;
    if (fits) {
      marginSum += more;
      weaks += st.weakCount;
      points += 2 * TotalPairs(st);
    }
  }
  if (S == 0) return nullptr;
  // The block starts on 32 bytes; the weaks go to the next 64-byte boundary behind the stages.
  const int64_t head = sizeof(qfSparseRowPack) + S * static_cast<int64_t>(sizeof(qfSparseRowStage));
  const int64_t bytes = head + 64 + weaks * static_cast<int64_t>(sizeof(qfSparseRowWeak)) + 4 * points * 4;
  if (bytes > static_cast<int64_t>(QF_MAX_ALLOC)) return nullptr;
  auto* block = static_cast<uint8_t*>(fpqf_qfAlloc(static_cast<uint32_t>(bytes), hMemMgr));
  if (!block) return nullptr;
  std::memset(block, 0, static_cast<size_t>(bytes));
  auto* p = reinterpret_cast<qfSparseRowPack*>(block);
  auto* stages = reinterpret_cast<qfSparseRowStage*>(block + sizeof(qfSparseRowPack));
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + head + 63) & ~uintptr_t{63};
  auto* w = reinterpret_cast<qfSparseRowWeak*>(at);
  auto* pts = reinterpret_cast<int32_t*>(w + weaks);
  p->stageCount = S;
  p->level = c->scanLevels[0]->data;
  p->rowBytes = c->scanLevels[0]->rowBytes;
  p->stages = stages;
  p->weaks = w;
  for (int o = 0; o < 4; ++o) p->points[o] = pts + o * points;
  bool ok = true;
  int64_t j = 0, q = 0;
  for (int32_t s = 0; s < S && ok; ++s) {
    const qfSparseStage& st = c->stages[s];
    stages[s].threshold = st.threshold;
    std::memcpy(stages[s].pairCounts, st.pairCounts, sizeof stages[s].pairCounts);
    stages[s].firstWeak = static_cast<int32_t>(j);
    stages[s].firstPoint = static_cast<int32_t>(q);
    for (int32_t k = 0; k < st.weakCount; ++k, ++j) {
      qfSparseRowWeak& wk = w[j];
      const int32_t offset = st.weakParams[2 * k];
      wk.remainder = offset & 16383;
      std::memcpy(wk.lut, st.luts + k * QF_LUT_BINS, sizeof(int16_t) * QF_LUT_BINS);
      for (int32_t b = QF_LUT_BINS; b < 64; ++b) wk.lut[b] = wk.lut[QF_LUT_BINS - 1];
      ClampOf(st.weakParams[2 * k + 1], offset >> 14, &wk);
    }
    // The wide entries hold each pair as two u32 words, first point first: the points in order.
    const int32_t P = 2 * TotalPairs(st);
    for (int o = 0; o < 4 && ok; ++o)
      for (int32_t e = 0; e < P; ++e) {
        const uint32_t v = st.scanOffsets[o][e];
        if (v > static_cast<uint32_t>(INT32_MAX)) ok = false;
        pts[o * points + q + e] = static_cast<int32_t>(v);
      }
    q += P;
  }
  if (!ok) {
    qfReleaseSparseRowPack(p, hMemMgr);
    return nullptr;
  }
  return p;
}

void qfReleaseSparseRowPack(qfSparseRowPack* p, MHandle hMemMgr) {
  void* b = p;
  if (b) fpqf_qfFree(&b, hMemMgr);
}

namespace {

template <int K>
inline int32_t Feature(const int32_t* pt, const uint8_t* w) {
  int32_t f = 0;
  for (int i = 0; i < K; ++i) f += w[pt[i]] - w[pt[K + i]];
  return f;
}

inline int32_t RowBin(const qfSparseRowWeak& wk, int32_t F, int32_t hi, int32_t lo) {
  int32_t z = F * hi + ((wk.remainder + F * lo) >> 14);
  z = z < wk.low ? wk.low : (z > wk.high ? wk.high : z);
  const uint32_t t = static_cast<uint32_t>(z) * static_cast<uint32_t>(wk.scale) + static_cast<uint32_t>(wk.bias);
  return static_cast<int32_t>(t) >> 21;
}

template <int K>
inline int32_t GroupSum(const qfSparseRowWeak*& wk, const int32_t*& pt, int32_t n, const uint8_t* w, int32_t hi,
                        int32_t lo) {
  int32_t sum = 0;
  for (int32_t i = 0; i < n; ++i, ++wk, pt += 2 * K) sum += wk->lut[RowBin(*wk, Feature<K>(pt, w), hi, lo)];
  return sum;
}

// Stage st's margin (sum - threshold) for the window at w.
inline int32_t OneStageMargin(const qfSparseRowPack* p, const qfSparseRowStage& st, int32_t o, const uint8_t* w,
                              uint32_t v) {
  const int32_t hi = static_cast<int32_t>(v >> 14), lo = static_cast<int32_t>(v & 16383);
  const qfSparseRowWeak* wk = p->weaks + st.firstWeak;
  const int32_t* pt = p->points[o] + st.firstPoint;
  int32_t sum = GroupSum<1>(wk, pt, st.pairCounts[0], w, hi, lo);
  sum += GroupSum<2>(wk, pt, st.pairCounts[1], w, hi, lo);
  sum += GroupSum<3>(wk, pt, st.pairCounts[2], w, hi, lo);
  sum += GroupSum<4>(wk, pt, st.pairCounts[3], w, hi, lo);
  return sum - st.threshold;
}

}  // namespace

void qfSparseRowRun_C(const qfSparseRowPack* p, int32_t o, int32_t start, int32_t count,
                      const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                      uint64_t* passes) {
  if (passes) std::memset(passes, 0, sizeof(uint64_t) * static_cast<size_t>((n + 63) / 64));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pos = windows[i].position;
    const uint8_t* w = p->level + static_cast<ptrdiff_t>(pos >> 10) * p->rowBytes + (pos & 1023);
    const uint32_t v = static_cast<uint32_t>(windows[i].inverse);
    int32_t r = 1, acc = 0;
    for (int32_t s = start; s < count; ++s) {
      const int32_t m = OneStageMargin(p, p->stages[s], o, w, v);
      if (m < 1) {
        r = -s;
        break;
      }
      acc += m >> 10;
    }
    if (results) results[i] = r;
    if (margins) margins[i] = acc;
    if (passes) passes[i >> 6] |= static_cast<uint64_t>(r == 1) << (i & 63);
  }
}

#if defined(QF_SPARSE_ROW_AVX512)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand for an uninitialised one.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// How far a group's windows lie apart: sixteen side by side (read by widening loads), or within
// 64 or 128 columns of the first (read by byte permutes of one or two loads of the span).
enum Reach { kDense, kNear, kFar };

// The bytes [0, last] that a group's windows cover from a point on, in 64-byte halves; a masked
// load reads nothing beyond them.
struct Span {
  __mmask64 lo, hi;
};

// The byte of each lane's window at one point: lane k reads byte d[k] of the span from p on.
constexpr __mmask64 kLowBytes = 0x1111111111111111ull;
template <Reach reach>
inline __m512i Load16(const uint8_t* p, __m512i d, Span span) {
  if (reach == kDense) return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  if (reach == kNear) return _mm512_maskz_permutexvar_epi8(kLowBytes, d, _mm512_maskz_loadu_epi8(span.lo, p));
  return _mm512_maskz_permutex2var_epi8(kLowBytes, _mm512_maskz_loadu_epi8(span.lo, p), d,
                                        _mm512_maskz_loadu_epi8(span.hi, p + 64));
}

template <int K, Reach reach>
inline __m512i Feature16(const int32_t* pt, const uint8_t* w, __m512i d, Span span) {
  __m512i plus = Load16<reach>(w + pt[0], d, span), minus = Load16<reach>(w + pt[K], d, span);
  for (int i = 1; i < K; ++i) {
    plus = _mm512_add_epi32(plus, Load16<reach>(w + pt[i], d, span));
    minus = _mm512_add_epi32(minus, Load16<reach>(w + pt[K + i], d, span));
  }
  return _mm512_sub_epi32(plus, minus);
}

// How a group forms F * hi + ((remainder + F * lo) >> 14), by the inverse deviations' size:
// below 2^21 every F * v + remainder fits 32 bits, and it is (F * v + remainder) >> 14; below
// 2^29 hi and lo fit 15 bits and 16-bit multiply-adds form the products (F fills the low word of
// its lane with its sign above, hi and lo the low word alone); else 32-bit products.
enum Form { kWhole, kWords, kWide };

template <Form form>
inline __m512i Quotient(__m512i F, __m512i v, __m512i hi, __m512i lo, int32_t remainder) {
  const __m512i r = _mm512_set1_epi32(remainder);
  if (form == kWhole) return _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(F, v), r), 14);
  const __m512i part = _mm512_srai_epi32(_mm512_add_epi32(r, _mm512_madd_epi16(F, lo)), 14);
  return _mm512_add_epi32(form == kWords ? _mm512_madd_epi16(F, hi) : _mm512_mullo_epi32(F, hi), part);
}

template <int K, Form form, Reach reach>
inline __m512i GroupSum16(const qfSparseRowWeak*& wk, const int32_t*& pt, int32_t n, const uint8_t* w, __m512i d,
                          Span span, __m512i v, __m512i hi, __m512i lo) {
  __m512i sum = _mm512_setzero_si512();
  const __m512i lowWord = _mm512_set1_epi32(1);
  for (int32_t i = 0; i < n; ++i, ++wk, pt += 2 * K) {
    __m512i z = Quotient<form>(Feature16<K, reach>(pt, w, d, span), v, hi, lo, wk->remainder);
    z = _mm512_min_epi32(_mm512_max_epi32(z, _mm512_set1_epi32(wk->low)), _mm512_set1_epi32(wk->high));
    const __m512i b = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_mullo_epi32(z, _mm512_set1_epi32(wk->scale)), _mm512_set1_epi32(wk->bias)), 21);
    // Each lane's bin sits in its low word (the high word 0): the permute leaves the entry there,
    // and the multiply-add with (1, 0) widens it with its sign.
    const __m512i t = _mm512_permutex2var_epi16(_mm512_load_si512(wk->lut), b, _mm512_load_si512(wk->lut + 32));
    sum = _mm512_add_epi32(sum, _mm512_madd_epi16(t, lowWord));
  }
  return sum;
}

// Stage st's margin (sum - threshold) for the group's windows.
template <Form form, Reach reach>
inline __m512i StageMargin(const qfSparseRowPack* p, const qfSparseRowStage& st, int32_t o, const uint8_t* w,
                           __m512i d, Span span, __m512i v) {
  const __m512i hi = _mm512_srli_epi32(v, 14), lo = _mm512_and_si512(v, _mm512_set1_epi32(16383));
  const qfSparseRowWeak* wk = p->weaks + st.firstWeak;
  const int32_t* pt = p->points[o] + st.firstPoint;
  __m512i sum = GroupSum16<1, form, reach>(wk, pt, st.pairCounts[0], w, d, span, v, hi, lo);
  sum = _mm512_add_epi32(sum, GroupSum16<2, form, reach>(wk, pt, st.pairCounts[1], w, d, span, v, hi, lo));
  sum = _mm512_add_epi32(sum, GroupSum16<3, form, reach>(wk, pt, st.pairCounts[2], w, d, span, v, hi, lo));
  sum = _mm512_add_epi32(sum, GroupSum16<4, form, reach>(wk, pt, st.pairCounts[3], w, d, span, v, hi, lo));
  return _mm512_sub_epi32(sum, _mm512_set1_epi32(st.threshold));
}

template <Form form>
inline __m512i StageMarginOf(Reach reach, const qfSparseRowPack* p, const qfSparseRowStage& st, int32_t o,
                             const uint8_t* w, __m512i d, Span span, __m512i v) {
  if (reach == kDense) return StageMargin<form, kDense>(p, st, o, w, d, span, v);
  if (reach == kNear) return StageMargin<form, kNear>(p, st, o, w, d, span, v);
  return StageMargin<form, kFar>(p, st, o, w, d, span, v);
}

// The windows of a chunk still running, packed: list index, position, inverse deviation and the
// margin sum so far; sixteen entries of slack let every group load a whole vector.
constexpr int32_t kChunk = 512;
struct Running {
  alignas(64) int32_t index[kChunk + 16];
  int32_t position[kChunk + 16];
  int32_t inverse[kChunk + 16];
  int32_t acc[kChunk + 16];
};

// The windows of a chunk rejected so far: list index, result and margin sum, written out at the
// chunk's end (a loop per vector over its rejected lanes would mispredict at every exit).
struct Finished {
  alignas(64) int32_t index[kChunk + 16];
  int32_t result[kChunk + 16];
  int32_t acc[kChunk + 16];
};

}  // namespace

void qfSparseRowRun_Avx512(const qfSparseRowPack* p, int32_t o, int32_t start, int32_t count,
                           const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                           uint64_t* passes) {
  static_assert(kChunk % 64 == 0, "a chunk's pass bits fill whole words");
  if (passes) std::memset(passes, 0, sizeof(uint64_t) * static_cast<size_t>((n + 63) / 64));
  Running a, b;
  Finished done;
  const __m512i far = _mm512_set1_epi32(127);
  for (int32_t c0 = 0; c0 < n; c0 += kChunk) {
    const int32_t m = n - c0 < kChunk ? n - c0 : kChunk;
    int32_t* res = results ? results + c0 : nullptr;
    int32_t* mar = margins ? margins + c0 : nullptr;
    Running* cur = &a;
    Running* next = &b;
    // Positions and deviations apart, sixteen windows (two vectors of entries) at a time; the
    // slack behind the windows is read, never used (a stage's packing writes its own).
    const __m512i lanes16 = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i evens = _mm512_add_epi32(lanes16, lanes16);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    for (int32_t i = 0; i < m + 16; i += 16) {
      const int32_t left = m - i;
      const __mmask16 lo = left >= 8 ? 0xFFFF : (left > 0 ? static_cast<__mmask16>((1u << (2 * left)) - 1) : 0);
      const __mmask16 hi = left >= 16 ? 0xFFFF : (left > 8 ? static_cast<__mmask16>((1u << (2 * (left - 8))) - 1) : 0);
      const auto* e = reinterpret_cast<const int32_t*>(windows + c0 + i);
      const __m512i a = _mm512_maskz_loadu_epi32(lo, e), b = _mm512_maskz_loadu_epi32(hi, e + 16);
      _mm512_storeu_si512(cur->position + i, _mm512_permutex2var_epi32(a, evens, b));
      _mm512_storeu_si512(cur->inverse + i, _mm512_permutex2var_epi32(a, odds, b));
      _mm512_storeu_si512(cur->index + i, _mm512_add_epi32(_mm512_set1_epi32(i), lanes16));
      if (mar) _mm512_storeu_si512(cur->acc + i, _mm512_setzero_si512());
    }
    int32_t alive = m, finished = 0;
    for (int32_t s = start; s < count && alive > 0; ++s) {
      const qfSparseRowStage& st = p->stages[s];
      // Behind the last stage only the passing windows' indices are read.
      const bool runOn = s + 1 < count;
      int32_t kept = 0;
      for (int32_t g = 0; g < alive;) {
        // The group: the running windows from g on that lie within 128 columns of g's on its row.
        // Positions pack the row above bit 10, so near a row's end a window of the next row can
        // lie fewer than 128 ahead: the reach stops at the row's last column.
        const int32_t base = cur->position[g];
        const __mmask16 rest = alive - g >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << (alive - g)) - 1);
        const __m512i pos = _mm512_loadu_si512(cur->position + g);
        const __m512i d = _mm512_sub_epi32(pos, _mm512_set1_epi32(base));
        const int32_t rowLeft = 1023 - (base & 1023);
        const __m512i limit = rowLeft < 127 ? _mm512_set1_epi32(rowLeft) : far;
        const uint32_t inside = _mm512_mask_cmple_epu32_mask(rest, d, limit);
        const int32_t k = __builtin_ctz(~inside);
        const __mmask16 lanes = static_cast<__mmask16>((1u << k) - 1);
        const int32_t last = cur->position[g + k - 1] - base;
        const Span span{last >= 63 ? ~0ull : (1ull << (last + 1)) - 1,
                        last < 64 ? 0 : (last >= 127 ? ~0ull : (1ull << (last - 63)) - 1)};
        const uint8_t* w = p->level + static_cast<ptrdiff_t>(base >> 10) * p->rowBytes + (base & 1023);
        const __m512i v = _mm512_loadu_si512(cur->inverse + g);
        const Reach reach = k == 16 && last == 15 ? kDense : (last < 64 ? kNear : kFar);
        // |F| <= 1020: below 2^21 (all but nearly flat windows) F * v + 16383 stays below 2^31.
        __m512i margin;
        if ((_mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(1 << 21)) & lanes) == lanes)
          margin = StageMarginOf<kWhole>(reach, p, st, o, w, d, span, v);
        else if ((_mm512_cmplt_epu32_mask(v, _mm512_set1_epi32(1 << 29)) & lanes) == lanes)
          margin = StageMarginOf<kWords>(reach, p, st, o, w, d, span, v);
        else
          margin = StageMarginOf<kWide>(reach, p, st, o, w, d, span, v);
        const __mmask16 pass = _mm512_mask_cmpgt_epi32_mask(lanes, margin, _mm512_setzero_si512());
        // A rejected window's result and margin sum are final; the passing ones run on, packed at
        // the front of the next stage's list (the margin sums only when asked for).
        const __mmask16 fail = lanes & ~pass;
        const __m512i index = _mm512_loadu_si512(cur->index + g);
        if (res || mar) _mm512_storeu_si512(done.index + finished, _mm512_maskz_compress_epi32(fail, index));
        if (res) _mm512_storeu_si512(done.result + finished, _mm512_set1_epi32(-s));
        _mm512_storeu_si512(next->index + kept, _mm512_maskz_compress_epi32(pass, index));
        if (runOn) {
          _mm512_storeu_si512(next->position + kept, _mm512_maskz_compress_epi32(pass, pos));
          _mm512_storeu_si512(next->inverse + kept, _mm512_maskz_compress_epi32(pass, v));
        }
        if (mar) {
          const __m512i acc = _mm512_loadu_si512(cur->acc + g);
          const __m512i more = _mm512_add_epi32(acc, _mm512_srai_epi32(margin, 10));
          _mm512_storeu_si512(done.acc + finished, _mm512_maskz_compress_epi32(fail, acc));
          _mm512_storeu_si512(next->acc + kept, _mm512_maskz_compress_epi32(pass, more));
        }
        finished += __builtin_popcount(fail);
        kept += __builtin_popcount(pass);
        g += k;
      }
      Running* t = cur;
      cur = next;
      next = t;
      alive = kept;
    }
    if (res) {
      for (int32_t j = 0; j < finished; ++j) res[done.index[j]] = done.result[j];
      for (int32_t j = 0; j < alive; ++j) res[cur->index[j]] = 1;
    }
    for (int32_t j = 0; passes && j < alive; ++j) {
      const int32_t i = c0 + cur->index[j];
      passes[i >> 6] |= uint64_t{1} << (i & 63);
    }
    if (mar) {
      for (int32_t j = 0; j < finished; ++j) mar[done.index[j]] = done.acc[j];
      for (int32_t j = 0; j < alive; ++j) mar[cur->index[j]] = cur->acc[j];
    }
  }
}

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

qfSparseRowRunFn qfSparseRowRunner() { return nce::detect::CpuHasAvx512Vbmi() ? qfSparseRowRun_Avx512 : nullptr; }

#elif defined(QF_SPARSE_ROW_NEON)

namespace {

// A group is up to sixteen running windows within 64 columns of the first on its row; at each
// point lane k picks byte idx[k] of the span's registers (lanes past the group pick 0). R = 0:
// sixteen windows side by side, one plain load.
template <int R>
inline uint8x16_t Pick(const uint8_t* q, int32_t last, uint8x16_t idx) {
  if constexpr (R == 0)
    return vld1q_u8(q);
  else
    return nce::detect::PickSpan<R>(nce::detect::LoadSpan<R>(q, last), idx);
}

// The sixteen feature values as words (|F| <= 1020).
template <int K, int R>
inline int16x8x2_t Feature16(const int32_t* pt, const uint8_t* w, int32_t last, uint8x16_t idx) {
  uint8x16_t b = Pick<R>(w + pt[0], last, idx);
  uint16x8_t pl = vmovl_u8(vget_low_u8(b)), ph = vmovl_high_u8(b);
  b = Pick<R>(w + pt[K], last, idx);
  uint16x8_t ml = vmovl_u8(vget_low_u8(b)), mh = vmovl_high_u8(b);
  for (int i = 1; i < K; ++i) {
    b = Pick<R>(w + pt[i], last, idx);
    pl = vaddw_u8(pl, vget_low_u8(b));
    ph = vaddw_high_u8(ph, b);
    b = Pick<R>(w + pt[K + i], last, idx);
    ml = vaddw_u8(ml, vget_low_u8(b));
    mh = vaddw_high_u8(mh, b);
  }
  return {{vreinterpretq_s16_u16(vsubq_u16(pl, ml)), vreinterpretq_s16_u16(vsubq_u16(ph, mh))}};
}

// A group's inverse deviations v = hi * 2^14 + lo: lo as words, hi as words when every hi of
// the group fits 15 bits (v below 2^29), else as 32-bit lanes.
struct Inverses {
  int16x8_t lo[2], hiWords[2];
  int32x4_t hi[4];
};

// F * hi + ((remainder + F * lo) >> 14), four lanes to a vector.
template <bool wide>
inline void Quotients(int16x8x2_t F, const Inverses& v, int32_t remainder, int32x4_t z[4]) {
  const int32x4_t r = vdupq_n_s32(remainder);
  for (int h = 0; h < 2; ++h) {
    const int16x4_t f = vget_low_s16(F.val[h]);
    const int32x4_t a = vshrq_n_s32(vmlal_s16(r, f, vget_low_s16(v.lo[h])), 14);
    const int32x4_t b = vshrq_n_s32(vmlal_high_s16(r, F.val[h], v.lo[h]), 14);
    if constexpr (wide) {
      z[2 * h] = vmlaq_s32(a, vmovl_s16(f), v.hi[2 * h]);
      z[2 * h + 1] = vmlaq_s32(b, vmovl_high_s16(F.val[h]), v.hi[2 * h + 1]);
    } else {
      z[2 * h] = vmlal_s16(a, f, vget_low_s16(v.hiWords[h]));
      z[2 * h + 1] = vmlal_high_s16(b, F.val[h], v.hiWords[h]);
    }
  }
}

// The clamped quotients' bins, 0..63: t = z * scale + bias lies in [0, 2^27), so t >> 21 comes
// from two narrowing shifts.
inline uint8x16_t Bins(const int32x4_t z[4], const qfSparseRowWeak& wk) {
  const int32x4_t low = vdupq_n_s32(wk.low), high = vdupq_n_s32(wk.high);
  const int32x4_t scale = vdupq_n_s32(wk.scale), bias = vdupq_n_s32(wk.bias);
  uint32x4_t t[4];
  for (int j = 0; j < 4; ++j)
    t[j] = vreinterpretq_u32_s32(vmlaq_s32(bias, vminq_s32(vmaxq_s32(z[j], low), high), scale));
  const uint16x8_t a = vshrn_high_n_u32(vshrn_n_u32(t[0], 16), t[1], 16);
  const uint16x8_t b = vshrn_high_n_u32(vshrn_n_u32(t[2], 16), t[3], 16);
  return vshrn_high_n_u16(vshrn_n_u16(a, 5), b, 5);
}

// The entries of the bins added to the sums: the table's low and high bytes apart (loads that
// deinterleave them), each looked up over its 64 bytes, and put together again as words.
inline void AddEntries(const qfSparseRowWeak& wk, uint8x16_t bins, int32x4_t sum[4]) {
  const uint8_t* e = reinterpret_cast<const uint8_t*>(wk.lut);
  const uint8x16x2_t a = vld2q_u8(e), b = vld2q_u8(e + 32), c = vld2q_u8(e + 64), d = vld2q_u8(e + 96);
  const uint8x16x4_t lo = {{a.val[0], b.val[0], c.val[0], d.val[0]}};
  const uint8x16x4_t hi = {{a.val[1], b.val[1], c.val[1], d.val[1]}};
  const uint8x16_t L = vqtbl4q_u8(lo, bins), H = vqtbl4q_u8(hi, bins);
  const int16x8_t e0 = vreinterpretq_s16_u8(vzip1q_u8(L, H)), e1 = vreinterpretq_s16_u8(vzip2q_u8(L, H));
  sum[0] = vaddw_s16(sum[0], vget_low_s16(e0));
  sum[1] = vaddw_high_s16(sum[1], e0);
  sum[2] = vaddw_s16(sum[2], vget_low_s16(e1));
  sum[3] = vaddw_high_s16(sum[3], e1);
}

template <int K, bool wide, int R>
inline void GroupSum16(const qfSparseRowWeak*& wk, const int32_t*& pt, int32_t n, const uint8_t* w, int32_t last,
                       uint8x16_t idx, const Inverses& v, int32x4_t sum[4]) {
  for (int32_t i = 0; i < n; ++i, ++wk, pt += 2 * K) {
    int32x4_t z[4];
    Quotients<wide>(Feature16<K, R>(pt, w, last, idx), v, wk->remainder, z);
    AddEntries(*wk, Bins(z, *wk), sum);
  }
}

// Stage st's margins (sum - threshold) for the group's sixteen lanes.
template <bool wide, int R>
inline void StageMargins(const qfSparseRowPack* p, const qfSparseRowStage& st, int32_t o, const uint8_t* w,
                         int32_t last, uint8x16_t idx, const Inverses& v, int32_t out[16]) {
  int32x4_t sum[4] = {vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0), vdupq_n_s32(0)};
  const qfSparseRowWeak* wk = p->weaks + st.firstWeak;
  const int32_t* pt = p->points[o] + st.firstPoint;
  GroupSum16<1, wide, R>(wk, pt, st.pairCounts[0], w, last, idx, v, sum);
  GroupSum16<2, wide, R>(wk, pt, st.pairCounts[1], w, last, idx, v, sum);
  GroupSum16<3, wide, R>(wk, pt, st.pairCounts[2], w, last, idx, v, sum);
  GroupSum16<4, wide, R>(wk, pt, st.pairCounts[3], w, last, idx, v, sum);
  const int32x4_t t = vdupq_n_s32(st.threshold);
  for (int j = 0; j < 4; ++j) vst1q_s32(out + 4 * j, vsubq_s32(sum[j], t));
}

template <bool wide>
inline void StageMarginsOf(int32_t R, const qfSparseRowPack* p, const qfSparseRowStage& st, int32_t o,
                           const uint8_t* w, int32_t last, uint8x16_t idx, const Inverses& v, int32_t out[16]) {
  switch (R) {
    case 0: StageMargins<wide, 0>(p, st, o, w, last, idx, v, out); break;
    case 1: StageMargins<wide, 1>(p, st, o, w, last, idx, v, out); break;
    case 2: StageMargins<wide, 2>(p, st, o, w, last, idx, v, out); break;
    case 3: StageMargins<wide, 3>(p, st, o, w, last, idx, v, out); break;
    default: StageMargins<wide, 4>(p, st, o, w, last, idx, v, out); break;
  }
}

// The windows of a chunk still running: list index, position, inverse deviation and margin sum
// so far, with sixteen entries of slack for a group's loads.
constexpr int32_t kChunk = 512;
struct Running {
  alignas(16) int32_t index[kChunk + 16];
  int32_t position[kChunk + 16];
  int32_t inverse[kChunk + 16];
  int32_t acc[kChunk + 16];
};

}  // namespace

void qfSparseRowRun_Neon(const qfSparseRowPack* p, int32_t o, int32_t start, int32_t count,
                         const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                         uint64_t* passes) {
  if (passes) std::memset(passes, 0, sizeof(uint64_t) * static_cast<size_t>((n + 63) / 64));
  // Cleared once, so that a group's lanes past its windows read settled values.
  Running a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  for (int32_t c0 = 0; c0 < n; c0 += kChunk) {
    const int32_t m = n - c0 < kChunk ? n - c0 : kChunk;
    Running* cur = &a;
    Running* next = &b;
    for (int32_t i = 0; i < m; ++i) {
      cur->index[i] = i;
      cur->position[i] = windows[c0 + i].position;
      cur->inverse[i] = windows[c0 + i].inverse;
      cur->acc[i] = 0;
    }
    int32_t alive = m;
    for (int32_t s = start; s < count && alive > 0; ++s) {
      const qfSparseRowStage& st = p->stages[s];
      int32_t kept = 0;
      for (int32_t g = 0; g < alive;) {
        // The group: the running windows from g on within 64 columns of g's, on its row.
        const int32_t base = cur->position[g];
        const int32_t rowLeft = 1023 - (base & 1023);
        const uint32_t reach = static_cast<uint32_t>(rowLeft < 63 ? rowLeft : 63);
        int32_t k = 1;
        while (k < 16 && g + k < alive && static_cast<uint32_t>(cur->position[g + k] - base) <= reach) ++k;
        const int32_t last = cur->position[g + k - 1] - base;
        const uint8_t* w = p->level + static_cast<ptrdiff_t>(base >> 10) * p->rowBytes + (base & 1023);
        int32_t margin[16];
        const int32_t R = k == 16 && last == 15 ? 0 : last / 16 + 1;
        // One register of a span under 16 bytes starts before the window; on the level's first
        // bytes the windows run one at a time.
        if (R == 1 && (w - p->level) + last - 15 < 0) {
          for (int32_t j = 0; j < k; ++j) {
            const int32_t pos = cur->position[g + j];
            const uint8_t* wj = p->level + static_cast<ptrdiff_t>(pos >> 10) * p->rowBytes + (pos & 1023);
            margin[j] = OneStageMargin(p, st, o, wj, static_cast<uint32_t>(cur->inverse[g + j]));
          }
        } else {
          alignas(16) uint8_t pick[16];
          for (int32_t j = 0; j < 16; ++j)
            pick[j] = j < k ? nce::detect::SpanIndex(cur->position[g + j] - base, last) : 255;
          Inverses v;
          bool wide = false;
          for (int32_t j = 0; j < k; ++j) wide |= static_cast<uint32_t>(cur->inverse[g + j]) >= (1u << 29);
          const uint32x4_t mask = vdupq_n_u32(16383);
          for (int32_t j = 0; j < 4; ++j) {
            const uint32x4_t x = vld1q_u32(reinterpret_cast<const uint32_t*>(cur->inverse + g + 4 * j));
            v.hi[j] = vreinterpretq_s32_u32(vshrq_n_u32(x, 14));
          }
          for (int32_t h = 0; h < 2; ++h) {
            const uint32x4_t x0 = vld1q_u32(reinterpret_cast<const uint32_t*>(cur->inverse + g + 8 * h));
            const uint32x4_t x1 = vld1q_u32(reinterpret_cast<const uint32_t*>(cur->inverse + g + 8 * h + 4));
            v.lo[h] = vreinterpretq_s16_u16(vmovn_high_u32(vmovn_u32(vandq_u32(x0, mask)), vandq_u32(x1, mask)));
            v.hiWords[h] = vreinterpretq_s16_u16(vmovn_high_u32(vmovn_u32(vshrq_n_u32(x0, 14)), vshrq_n_u32(x1, 14)));
          }
          const uint8x16_t idx = vld1q_u8(pick);
          if (wide)
            StageMarginsOf<true>(R, p, st, o, w, last, idx, v, margin);
          else
            StageMarginsOf<false>(R, p, st, o, w, last, idx, v, margin);
        }
        // A rejected window's result and margin sum are final; the passing ones run on, packed at
        // the front of the next stage's list.
        for (int32_t j = 0; j < k; ++j) {
          const int32_t i = cur->index[g + j];
          if (margin[j] < 1) {
            if (results) results[c0 + i] = -s;
            if (margins) margins[c0 + i] = cur->acc[g + j];
            continue;
          }
          next->index[kept] = i;
          next->position[kept] = cur->position[g + j];
          next->inverse[kept] = cur->inverse[g + j];
          next->acc[kept] = cur->acc[g + j] + (margin[j] >> 10);
          ++kept;
        }
        g += k;
      }
      Running* t = cur;
      cur = next;
      next = t;
      alive = kept;
    }
    for (int32_t j = 0; j < alive; ++j) {
      const int32_t i = c0 + cur->index[j];
      if (results) results[i] = 1;
      if (margins) margins[i] = cur->acc[j];
      if (passes) passes[i >> 6] |= uint64_t{1} << (i & 63);
    }
  }
}

qfSparseRowRunFn qfSparseRowRunner() { return qfSparseRowRun_Neon; }

#else

qfSparseRowRunFn qfSparseRowRunner() { return nullptr; }

#endif
