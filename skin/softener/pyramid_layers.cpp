// Detail layers (analysis) and synthesis between pyramid levels: fine := fine -/+ prediction.
// The in-place 4x pair uses 16-lane vectors in its interior; the softener itself takes level
// 0's detail in the fused final pass (level0_kernels.cpp), and these two remain its
// reference. The 2x pair has SSE2 and Advanced SIMD twins; borders follow the scalar rules.
#include <cstring>

#include "skin/softener/prediction.h"
#include "skin/softener/softener_kernels.h"
#include "skin/softener/softener_stages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#if defined(__clang__)
// The 32-byte vectors only pass between this file's own inline helpers, so their ABI is never seen.
#pragma clang diagnostic ignored "-Wpsabi"
#endif

namespace nce::qeg {
namespace {

typedef uint8_t v16u8 __attribute__((vector_size(16)));
typedef int8_t v16i8 __attribute__((vector_size(16)));
typedef uint16_t v16u16 __attribute__((vector_size(32)));

inline v16u8 Load(const uint8_t* p) {
  v16u8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(uint8_t* p, v16u8 v) { std::memcpy(p, &v, sizeof v); }

struct DetailOp {
  static uint8_t One(uint8_t f, uint8_t p) { return DetailOf(f, p); }
  static v16u8 Vec(v16u8 f, v16u8 p) {
    v16u8 up = f > p ? f - p : 0;
    v16u8 down = p > f ? p - f : 0;
    up = up > 127 ? 127 : up;
    down = down > 128 ? 128 : down;
    return up - down;  // two's complement of the saturated difference
  }
};

struct RebuildOp {
  static uint8_t One(uint8_t d, uint8_t p) { return Rebuild(d, p); }
  static v16u8 Vec(v16u8 d, v16u8 p) {
    const v16i8 ds = (v16i8)d;
    const v16u8 mag = ds < 0 ? (v16u8)(0 - d) : d;  // |d|, 128 for -128
    const v16u8 sum = p + mag;
    const v16u8 up = sum < p ? 255 : sum;
    const v16u8 down = p < mag ? 0 : p - mag;
    return ds < 0 ? down : up;
  }
};

inline v16u8 Narrow(v16u16 v) { return __builtin_convertvector(v, v16u8); }

// Interleaves four 16-lane vectors a, b, c, d into 64 bytes a0 b0 c0 d0 a1 b1 ...
#define NCE_LO 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23
#define NCE_HI 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31
#define NCE_W0 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23
#define NCE_W1 8, 9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31
#if defined(__clang__)  // clang takes the lane indices as constants, GCC as a vector
#define NCE_SHUFFLE(x, y, idx) __builtin_shufflevector(x, y, idx)
#else
#define NCE_SHUFFLE(x, y, idx) __builtin_shuffle(x, y, v16u8{idx})
#endif
inline void Interleave4(v16u8 a, v16u8 b, v16u8 c, v16u8 d, v16u8 out[4]) {
  const v16u8 abLo = NCE_SHUFFLE(a, b, NCE_LO), abHi = NCE_SHUFFLE(a, b, NCE_HI);
  const v16u8 cdLo = NCE_SHUFFLE(c, d, NCE_LO), cdHi = NCE_SHUFFLE(c, d, NCE_HI);
  out[0] = NCE_SHUFFLE(abLo, cdLo, NCE_W0);
  out[1] = NCE_SHUFFLE(abLo, cdLo, NCE_W1);
  out[2] = NCE_SHUFFLE(abHi, cdHi, NCE_W0);
  out[3] = NCE_SHUFFLE(abHi, cdHi, NCE_W1);
}
#undef NCE_SHUFFLE
#undef NCE_LO
#undef NCE_HI
#undef NCE_W0
#undef NCE_W1

// One coarse row: c0 the row, c1 the row below (c0 itself on the last row); fine rows f[0..3].
template <class Op>
void Apply4xRow(const uint8_t* c0, const uint8_t* c1, int32_t cw, uint8_t* const f[4]) {
  int32_t x = 0;
  for (; x + 16 < cw; x += 16) {  // q and s of lane 15 are column x + 16, still inside
    const v16u16 p = __builtin_convertvector(Load(c0 + x), v16u16);
    const v16u16 q = __builtin_convertvector(Load(c0 + x + 1), v16u16);
    const v16u16 r = __builtin_convertvector(Load(c1 + x), v16u16);
    const v16u16 s = __builtin_convertvector(Load(c1 + x + 1), v16u16);
    const v16u16 ht = (p + q) >> 1, vl = (p + r) >> 1, hb = (r + s) >> 1, vr = (q + s) >> 1;
    const v16u16 a = (p + q + r + s) >> 2;
    const v16u8 rows[4][4] = {
        {Narrow(p), Narrow((ht + p) >> 1), Narrow(ht), Narrow((ht + q) >> 1)},
        {Narrow((vl + p) >> 1), Narrow((a + vl + ht + p) >> 2), Narrow((a + ht) >> 1), Narrow((a + vr + ht + q) >> 2)},
        {Narrow(vl), Narrow((a + vl) >> 1), Narrow(a), Narrow((a + vr) >> 1)},
        {Narrow((vl + r) >> 1), Narrow((hb + r + a + vl) >> 2), Narrow((a + hb) >> 1),
         Narrow((hb + s + a + vr) >> 2)}};
    for (int32_t dy = 0; dy < 4; ++dy) {
      v16u8 pred[4];
      Interleave4(rows[dy][0], rows[dy][1], rows[dy][2], rows[dy][3], pred);
      uint8_t* out = f[dy] + 4 * x;
      for (int32_t k = 0; k < 4; ++k) Store(out + 16 * k, Op::Vec(Load(out + 16 * k), pred[k]));
    }
  }
  uint8_t block[16];
  for (; x < cw; ++x) {
    const bool lastCol = x == cw - 1;
    const uint8_t p = c0[x], r = c1[x];
    const uint8_t q = lastCol ? p : c0[x + 1], s = lastCol ? r : c1[x + 1];
    Predict4x4(p, q, r, s, block);
    for (int32_t dy = 0; dy < 4; ++dy) {
      uint8_t* out = f[dy] + 4 * x;
      for (int32_t dx = 0; dx < 4; ++dx) out[dx] = Op::One(out[dx], block[4 * dy + dx]);
    }
  }
}

template <class Op>
void Apply4x(const LevelView& coarse, const LevelView& fine) {
  for (int32_t y = 0; y < coarse.height; ++y) {
    const uint8_t* c0 = coarse.data + static_cast<ptrdiff_t>(y) * coarse.pitch;
    // The last coarse row predicts from itself (r := p, s := q) in both directions, so that
    // synthesis inverts analysis exactly.
    const uint8_t* c1 = y + 1 < coarse.height ? c0 + coarse.pitch : c0;
    uint8_t* f[4];
    for (int32_t dy = 0; dy < 4; ++dy) f[dy] = fine.data + static_cast<ptrdiff_t>(4 * y + dy) * fine.pitch;
    Apply4xRow<Op>(c0, c1, coarse.width, f);
  }
}

// The 2x rules on one coarse row from column x on: c1 the row below (c0 itself on the last row).
template <class Op>
void Apply2xRow(const uint8_t* c0, const uint8_t* c1, int32_t x, int32_t cw, uint8_t* f0, uint8_t* f1) {
  uint8_t block[4];
  for (; x < cw; ++x) {
    const bool lastCol = x == cw - 1;
    const uint8_t p = c0[x], r = c1[x];
    Predict2x2(p, lastCol ? p : c0[x + 1], r, lastCol ? r : c1[x + 1], block);
    f0[2 * x] = Op::One(f0[2 * x], block[0]);
    f0[2 * x + 1] = Op::One(f0[2 * x + 1], block[1]);
    f1[2 * x] = Op::One(f1[2 * x], block[2]);
    f1[2 * x + 1] = Op::One(f1[2 * x + 1], block[3]);
  }
}

template <class Op>
void Apply2x(const LevelView& coarse, const LevelView& fine) {
  for (int32_t y = 0; y < coarse.height; ++y) {
    const uint8_t* c0 = coarse.data + static_cast<ptrdiff_t>(y) * coarse.pitch;
    const uint8_t* c1 = y + 1 < coarse.height ? c0 + coarse.pitch : c0;
    uint8_t* f0 = fine.data + static_cast<ptrdiff_t>(2 * y) * fine.pitch;
    Apply2xRow<Op>(c0, c1, 0, coarse.width, f0, f0 + fine.pitch);
  }
}

// The 2x rules with a vector step `eight(c0, c1, f0, f1, x, lastEight)` for eight coarse
// samples from x: their right neighbours are column x + 8, or for the row's last eight the last
// sample itself; the rest of the row by the scalar rules.
template <class Op, class Eight>
void Apply2xRows(const LevelView& coarse, const LevelView& fine, Eight eight) {
  for (int32_t y = 0; y < coarse.height; ++y) {
    const uint8_t* c0 = coarse.data + static_cast<ptrdiff_t>(y) * coarse.pitch;
    const uint8_t* c1 = y + 1 < coarse.height ? c0 + coarse.pitch : c0;
    uint8_t* f0 = fine.data + static_cast<ptrdiff_t>(2 * y) * fine.pitch;
    uint8_t* f1 = f0 + fine.pitch;
    int32_t x = 0;
    for (; x + 9 <= coarse.width; x += 8) eight(c0, c1, f0, f1, x, false);
    if (x + 8 == coarse.width) {
      eight(c0, c1, f0, f1, x, true);
      x += 8;
    }
    Apply2xRow<Op>(c0, c1, x, coarse.width, f0, f1);
  }
}

#if defined(__SSE2__)

// Both saturating rules as signed byte arithmetic on values moved down by 128.
inline __m128i Bias() { return _mm_set1_epi8(static_cast<char>(0x80)); }
struct DetailSse2 {
  static __m128i Vec(__m128i f, __m128i p) {
    return _mm_subs_epi8(_mm_xor_si128(f, Bias()), _mm_xor_si128(p, Bias()));
  }
};
struct RebuildSse2 {
  static __m128i Vec(__m128i d, __m128i p) {
    return _mm_xor_si128(_mm_adds_epi8(_mm_xor_si128(p, Bias()), d), Bias());
  }
};

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

template <class Op, class Vec>
void Apply2xSse2(const LevelView& coarse, const LevelView& fine) {
  auto eight = [](const uint8_t* c0, const uint8_t* c1, uint8_t* f0, uint8_t* f1, int32_t x, bool lastEight) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i p = _mm_unpacklo_epi8(Load8(c0 + x), zero), r = _mm_unpacklo_epi8(Load8(c1 + x), zero);
    const __m128i lane7 = _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1);
    const __m128i q = lastEight ? _mm_or_si128(_mm_srli_si128(p, 2), _mm_and_si128(p, lane7))
                                : _mm_unpacklo_epi8(Load8(c0 + x + 1), zero);
    const __m128i s = lastEight ? _mm_or_si128(_mm_srli_si128(r, 2), _mm_and_si128(r, lane7))
                                : _mm_unpacklo_epi8(Load8(c1 + x + 1), zero);
    const __m128i ht = _mm_srli_epi16(_mm_add_epi16(p, q), 1), vl = _mm_srli_epi16(_mm_add_epi16(p, r), 1);
    const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p, q), _mm_add_epi16(r, s)), 2);
    // Fine pairs as 16-bit lanes: the even sample in the low byte.
    const __m128i top = _mm_or_si128(p, _mm_slli_epi16(ht, 8)), bottom = _mm_or_si128(vl, _mm_slli_epi16(a, 8));
    auto* t = reinterpret_cast<__m128i*>(f0 + 2 * x);
    auto* b = reinterpret_cast<__m128i*>(f1 + 2 * x);
    _mm_storeu_si128(t, Vec::Vec(_mm_loadu_si128(t), top));
    _mm_storeu_si128(b, Vec::Vec(_mm_loadu_si128(b), bottom));
  };
  Apply2xRows<Op>(coarse, fine, eight);
}

#elif defined(__aarch64__)

// Both saturating rules as signed byte arithmetic on values moved down by 128.
inline int8x16_t Biased(uint8x16_t v) { return vreinterpretq_s8_u8(veorq_u8(v, vdupq_n_u8(0x80))); }
struct DetailNeon {
  static uint8x16_t Vec(uint8x16_t f, uint8x16_t p) { return vreinterpretq_u8_s8(vqsubq_s8(Biased(f), Biased(p))); }
};
struct RebuildNeon {
  static uint8x16_t Vec(uint8x16_t d, uint8x16_t p) {
    return veorq_u8(vreinterpretq_u8_s8(vqaddq_s8(Biased(p), vreinterpretq_s8_u8(d))), vdupq_n_u8(0x80));
  }
};

template <class Op, class Vec>
void Apply2xNeon(const LevelView& coarse, const LevelView& fine) {
  auto eight = [](const uint8_t* c0, const uint8_t* c1, uint8_t* f0, uint8_t* f1, int32_t x, bool lastEight) {
    const uint8x8_t p = vld1_u8(c0 + x), r = vld1_u8(c1 + x);
    const uint8x8_t q = lastEight ? vext_u8(p, vdup_lane_u8(p, 7), 1) : vld1_u8(c0 + x + 1);
    const uint8x8_t s = lastEight ? vext_u8(r, vdup_lane_u8(r, 7), 1) : vld1_u8(c1 + x + 1);
    const uint8x8_t ht = vhadd_u8(p, q), vl = vhadd_u8(p, r);
    const uint8x8_t a = vshrn_n_u16(vaddq_u16(vaddl_u8(p, q), vaddl_u8(r, s)), 2);
    // Fine pairs: the even sample from p (top) or vl (bottom), the odd one from ht or a.
    const uint8x16_t top = vcombine_u8(vzip1_u8(p, ht), vzip2_u8(p, ht));
    const uint8x16_t bottom = vcombine_u8(vzip1_u8(vl, a), vzip2_u8(vl, a));
    vst1q_u8(f0 + 2 * x, Vec::Vec(vld1q_u8(f0 + 2 * x), top));
    vst1q_u8(f1 + 2 * x, Vec::Vec(vld1q_u8(f1 + 2 * x), bottom));
  };
  Apply2xRows<Op>(coarse, fine, eight);
}

#endif

}  // namespace

void DetailLayer4x(const LevelView& coarse, const LevelView& fine) { Apply4x<DetailOp>(coarse, fine); }
void SynthesisSkipFirstLayer(const LevelView& coarse, const LevelView& fine) { Apply4x<RebuildOp>(coarse, fine); }

void DetailLayer2x_U8_C(const LevelView& coarse, const LevelView& fine) { Apply2x<DetailOp>(coarse, fine); }
void Synthesis_U8_C(const LevelView& coarse, const LevelView& fine) { Apply2x<RebuildOp>(coarse, fine); }

#if defined(__SSE2__)
void DetailLayer2x_U8_Arm(const LevelView& coarse, const LevelView& fine) {
  Apply2xSse2<DetailOp, DetailSse2>(coarse, fine);
}
void Synthesis_U8_Arm(const LevelView& coarse, const LevelView& fine) {
  Apply2xSse2<RebuildOp, RebuildSse2>(coarse, fine);
}
#elif defined(__aarch64__)
void DetailLayer2x_U8_Arm(const LevelView& coarse, const LevelView& fine) {
  Apply2xNeon<DetailOp, DetailNeon>(coarse, fine);
}
void Synthesis_U8_Arm(const LevelView& coarse, const LevelView& fine) {
  Apply2xNeon<RebuildOp, RebuildNeon>(coarse, fine);
}
#else
void DetailLayer2x_U8_Arm(const LevelView& coarse, const LevelView& fine) { DetailLayer2x_U8_C(coarse, fine); }
void Synthesis_U8_Arm(const LevelView& coarse, const LevelView& fine) { Synthesis_U8_C(coarse, fine); }
#endif

void DetailLayer2x(const LevelView& coarse, const LevelView& fine) { DetailLayer2x_U8_Arm(coarse, fine); }
void Synthesis(const LevelView& coarse, const LevelView& fine) { Synthesis_U8_Arm(coarse, fine); }

}  // namespace nce::qeg
