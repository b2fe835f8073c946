// Row runner of the sparse cascades: the 32-bit pack of the leading stages, the portable
// kernel and its AVX-512 twin.
#include "detect/sparse_row_runner.h"

#include <cstring>
#include <initializer_list>

#include "detect/cpu_features.h"

#if defined(QF_SPARSE_ROW_AVX512)
#include <immintrin.h>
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
  if (!c || !c->stages || !c->scanLevels[0]) return nullptr;
  // The stages before the first whose scales leave the form.
  int32_t S = 0;
  int64_t weaks = 0, points = 0;
  for (bool fits = true; S < c->loadedStageCount && fits; S += fits) {
    const qfSparseStage& st = c->stages[S];
    qfSparseRowWeak probe;
    for (int32_t k = 0; k < st.weakCount && fits; ++k) fits = ClampOf(st.weakParams[2 * k + 1], 0, &probe);
    if (fits) {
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

}  // namespace

void qfSparseRowRun_C(const qfSparseRowPack* p, int32_t o, int32_t start, int32_t count,
                      const qfSparseInvEntry* windows, int32_t n, int32_t* results, int32_t* margins,
                      uint64_t* passes) {
  if (passes) std::memset(passes, 0, sizeof(uint64_t) * static_cast<size_t>((n + 63) / 64));
  for (int32_t i = 0; i < n; ++i) {
    const int32_t pos = windows[i].position;
    const uint8_t* w = p->level + static_cast<ptrdiff_t>(pos >> 10) * p->rowBytes + (pos & 1023);
    const uint32_t v = static_cast<uint32_t>(windows[i].inverse);
    const int32_t hi = static_cast<int32_t>(v >> 14), lo = static_cast<int32_t>(v & 16383);
    int32_t r = 1, acc = 0;
    for (int32_t s = start; s < count; ++s) {
      const qfSparseRowStage& st = p->stages[s];
      const qfSparseRowWeak* wk = p->weaks + st.firstWeak;
      const int32_t* pt = p->points[o] + st.firstPoint;
      int32_t sum = GroupSum<1>(wk, pt, st.pairCounts[0], w, hi, lo);
      sum += GroupSum<2>(wk, pt, st.pairCounts[1], w, hi, lo);
      sum += GroupSum<3>(wk, pt, st.pairCounts[2], w, hi, lo);
      sum += GroupSum<4>(wk, pt, st.pairCounts[3], w, hi, lo);
      const int32_t m = sum - st.threshold;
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

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
// GCC 12 takes the intrinsics' deliberately undefined pass-through operand for an uninitialised one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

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
#pragma GCC pop_options

qfSparseRowRunFn qfSparseRowRunner() { return nce::detect::CpuHasAvx512Vbmi() ? qfSparseRowRun_Avx512 : nullptr; }

#else

qfSparseRowRunFn qfSparseRowRunner() { return nullptr; }

#endif
