// The non-local block filter's 8 x 8 block: SADs against the displaced blocks, weights from
// the table, weighted mean. The twins load each row they need once per column shift and
// accumulate in 16-bit lanes while the sums fit; the x86 ones take the SADs of two offsets per
// instruction.
#include <cstdlib>

#include "skin/softener/softener_kernels.h"
#include "skin/softener/softener_stages.h"

#if defined(__SSE2__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace nce::qeg {
namespace {

struct Offset {
  int8_t dx, dy;
};
constexpr Offset nlOffsets8[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr Offset nlOffsets16[16] = {{-1, -2}, {1, -2}, {-2, -1}, {-1, -1}, {0, -1}, {1, -1}, {2, -1}, {-1, 0},
                                   {1, 0},   {-2, 1}, {-1, 1},  {0, 1},   {1, 1},  {2, 1},  {-1, 2}, {1, 2}};

uint32_t blockSAD8x8(const uint8_t* a, const uint8_t* b, int32_t pitch) {
  uint32_t d = 0;
  for (int32_t y = 0; y < 8; ++y, a += pitch, b += pitch)
    for (int32_t x = 0; x < 8; ++x) d += static_cast<uint32_t>(std::abs(a[x] - b[x]));
  return d;
}

// w[idx] with idx = (((d x d) >> 6) x hm + 8192) >> 14, 0 beyond the table.
uint32_t WeightOf(uint64_t d, int32_t hm, const uint32_t* w) {
  const uint64_t idx = (((d * d) >> 6) * static_cast<uint64_t>(hm) + 8192) >> 14;
  return idx <= 63 ? w[idx] : 0;
}

}  // namespace

void nlFilterBlock_U8_C(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                        const uint32_t* w) {
  const Offset* offs = pattern == kPattern16 ? nlOffsets16 : nlOffsets8;
  const int32_t count = pattern == kPattern16 ? 16 : 8;
  uint32_t weight[16];
  uint32_t total = 16;
  for (int32_t o = 0; o < count; ++o) {
    weight[o] = WeightOf(blockSAD8x8(src, src + offs[o].dy * pitch + offs[o].dx, pitch), hm, w);
    total += weight[o];
  }
  // acc <= 272 x 255, so (65536 / total) x acc stays below 2^24.
  const uint32_t inv = 65536 / total;
  uint32_t acc[64];
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) acc[8 * y + x] = 16u * src[y * pitch + x];
  for (int32_t o = 0; o < count; ++o) {
    if (weight[o] == 0) continue;
    const uint8_t* c = src + offs[o].dy * pitch + offs[o].dx;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 8; ++x) acc[8 * y + x] += weight[o] * c[y * pitch + x];
  }
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) dst[y * pitch + x] = static_cast<uint8_t>((inv * acc[8 * y + x]) >> 16);
}

#if defined(__SSE2__)

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

template <int count>
void FilterBlockSse2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t hm, const uint32_t* w) {
  constexpr const Offset* offs = count == 16 ? nlOffsets16 : nlOffsets8;
  // Every row the candidates reach, once per column shift: rows -reach .. 7 + reach at
  // columns dx = -reach .. reach; the offsets share them instead of loading their own.
  constexpr int reach = count == 16 ? 2 : 1, shifts = 2 * reach + 1, rows = 8 + 2 * reach;
  const __m128i zero = _mm_setzero_si128();
  __m128i raw[shifts][rows];
#pragma GCC unroll 5
  for (int s = 0; s < shifts; ++s)
#pragma GCC unroll 12
    for (int r = 0; r < rows; ++r) raw[s][r] = Load8(src + (r - reach) * pitch + (s - reach));
  auto cand = [&](const Offset& o, int y) { return raw[o.dx + reach][y + o.dy + reach]; };
  // The SADs of two offsets at once: the block row in both halves against a row of each.
  __m128i block2[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) block2[y] = _mm_unpacklo_epi64(raw[reach][y + reach], raw[reach][y + reach]);
  uint32_t weight[count];
  uint32_t total = 16;
#pragma GCC unroll 8
  for (int o = 0; o < count; o += 2) {
    __m128i sad = zero;
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
      sad = _mm_add_epi64(sad, _mm_sad_epu8(block2[y], _mm_unpacklo_epi64(cand(offs[o], y), cand(offs[o + 1], y))));
    weight[o] = WeightOf(static_cast<uint32_t>(_mm_cvtsi128_si32(sad)), hm, w);
    weight[o + 1] = WeightOf(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8))), hm, w);
    total += weight[o] + weight[o + 1];
  }
  // 16-bit sums stay below total x 256, so up to a total of 257 one sum holds them. Above
  // that (sixteen offsets, nearly all at full weight) the centre and the first eight offsets
  // (below 144 x 256) and the other eight (below 128 x 256) keep two sums.
  auto accumulate = [&](int from, int to, __m128i acc[8]) __attribute__((always_inline)) {
#pragma GCC unroll 16
    for (int o = from; o < to; ++o) {
      if (weight[o] == 0) continue;
      const __m128i wv = _mm_set1_epi16(static_cast<int16_t>(weight[o]));
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y)
        acc[y] = _mm_add_epi16(acc[y], _mm_mullo_epi16(_mm_unpacklo_epi8(cand(offs[o], y), zero), wv));
    }
  };
  __m128i accA[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) accA[y] = _mm_slli_epi16(_mm_unpacklo_epi8(raw[reach][y + reach], zero), 4);
  const __m128i inv = _mm_set1_epi16(static_cast<int16_t>(65536 / total));
  if (count != 16 || total <= 257) {
    accumulate(0, count, accA);
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch),
                       _mm_packus_epi16(_mm_mulhi_epu16(accA[y], inv), zero));
    return;
  }
  __m128i accB[8];
  for (int y = 0; y < 8; ++y) accB[y] = zero;
  accumulate(0, 8, accA);
  accumulate(8, count, accB);
  for (int y = 0; y < 8; ++y) {
    // (inv x (a + b)) >> 16 from the exact 32-bit products inv x a and inv x b: the high
    // halves plus the carry out of the low halves (lo_b > ~lo_a, compared unsigned).
    const __m128i hiA = _mm_mulhi_epu16(accA[y], inv), loA = _mm_mullo_epi16(accA[y], inv);
    const __m128i hiB = _mm_mulhi_epu16(accB[y], inv), loB = _mm_mullo_epi16(accB[y], inv);
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(loB, bias), _mm_xor_si128(loA, _mm_set1_epi16(0x7FFF)));
    const __m128i out = _mm_sub_epi16(_mm_add_epi16(hiA, hiB), carry);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * pitch), _mm_packus_epi16(out, zero));
  }
}

}  // namespace

void nlFilterBlock_U8_Sse2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                           const uint32_t* w) {
  if (pattern == kPattern16)
    FilterBlockSse2<16>(src, dst, pitch, hm, w);
  else
    FilterBlockSse2<8>(src, dst, pitch, hm, w);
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

// Two rows of the block's width in one vector: row y in lane 0, row y + 1 in lane 1.
inline __m256i Rows2(__m128i y0, __m128i y1) { return _mm256_inserti128_si256(_mm256_castsi128_si256(y0), y1, 1); }

// The SSE2 kernel's sums, two block rows per instruction, with the weighted sum of each
// pair of offsets as one multiply-add of interleaved bytes (weights are at most 16, so the
// pair's sum, at most 8160, never saturates).
template <int count>
void FilterBlockAvx2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t hm, const uint32_t* w) {
  constexpr const Offset* offs = count == 16 ? nlOffsets16 : nlOffsets8;
  auto cand = [&](const Offset& o, int y) { return Load8(src + (y + o.dy) * pitch + o.dx); };
  __m256i block4[4];  // rows 2k and 2k + 1, each twice
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i a = Load8(src + 2 * k * pitch), b = Load8(src + (2 * k + 1) * pitch);
    block4[k] = Rows2(_mm_unpacklo_epi64(a, a), _mm_unpacklo_epi64(b, b));
  }
  uint32_t weight[count];
  uint32_t total = 16;
#pragma GCC unroll 8
  for (int o = 0; o < count; o += 2) {
    __m256i sad = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m256i c = Rows2(_mm_unpacklo_epi64(cand(offs[o], 2 * k), cand(offs[o + 1], 2 * k)),
                              _mm_unpacklo_epi64(cand(offs[o], 2 * k + 1), cand(offs[o + 1], 2 * k + 1)));
      sad = _mm256_add_epi64(sad, _mm256_sad_epu8(block4[k], c));
    }
    const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sad), _mm256_extracti128_si256(sad, 1));
    weight[o] = WeightOf(static_cast<uint32_t>(_mm_cvtsi128_si32(both)), hm, w);
    weight[o + 1] = WeightOf(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(both, 8))), hm, w);
    total += weight[o] + weight[o + 1];
  }
  auto accumulate = [&](int from, int to, __m256i acc[4]) __attribute__((always_inline)) {
#pragma GCC unroll 8
    for (int o = from; o < to; o += 2) {
      if ((weight[o] | weight[o + 1]) == 0) continue;
      const __m256i wv = _mm256_set1_epi16(static_cast<int16_t>(weight[o] | (weight[o + 1] << 8)));
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const __m256i c = Rows2(_mm_unpacklo_epi8(cand(offs[o], 2 * k), cand(offs[o + 1], 2 * k)),
                                _mm_unpacklo_epi8(cand(offs[o], 2 * k + 1), cand(offs[o + 1], 2 * k + 1)));
        acc[k] = _mm256_add_epi16(acc[k], _mm256_maddubs_epi16(c, wv));
      }
    }
  };
  auto store = [&](int k, __m256i out) __attribute__((always_inline)) {
    const __m256i bytes = _mm256_packus_epi16(out, _mm256_setzero_si256());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 2 * k * pitch), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * k + 1) * pitch), _mm256_extracti128_si256(bytes, 1));
  };
  __m256i accA[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    accA[k] = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(Load8(src + 2 * k * pitch),
                                                                        Load8(src + (2 * k + 1) * pitch))),
                                4);
  const __m256i inv = _mm256_set1_epi16(static_cast<int16_t>(65536 / total));
  if (count != 16 || total <= 257) {
    accumulate(0, count, accA);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) store(k, _mm256_mulhi_epu16(accA[k], inv));
    return;
  }
  __m256i accB[4];
  for (int k = 0; k < 4; ++k) accB[k] = _mm256_setzero_si256();
  accumulate(0, 8, accA);
  accumulate(8, count, accB);
  for (int k = 0; k < 4; ++k) {
    // As the SSE2 kernel: the high halves of both products plus the carry of the low halves.
    const __m256i hiA = _mm256_mulhi_epu16(accA[k], inv), loA = _mm256_mullo_epi16(accA[k], inv);
    const __m256i hiB = _mm256_mulhi_epu16(accB[k], inv), loB = _mm256_mullo_epi16(accB[k], inv);
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    const __m256i carry =
        _mm256_cmpgt_epi16(_mm256_xor_si256(loB, bias), _mm256_xor_si256(loA, _mm256_set1_epi16(0x7FFF)));
    store(k, _mm256_sub_epi16(_mm256_add_epi16(hiA, hiB), carry));
  }
}

}  // namespace

void nlFilterBlock_U8_Avx2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                           const uint32_t* w) {
  if (pattern == kPattern16)
    FilterBlockAvx2<16>(src, dst, pitch, hm, w);
  else
    FilterBlockAvx2<8>(src, dst, pitch, hm, w);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

void nlFilterBlock_U8_Arm(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                          const uint32_t* w) {
#if defined(NCE_SOFTENER_AVX2)
  if (HasAvx2()) return nlFilterBlock_U8_Avx2(src, dst, pitch, pattern, hm, w);
#endif
  nlFilterBlock_U8_Sse2(src, dst, pitch, pattern, hm, w);
}

#elif defined(__aarch64__)

namespace {

template <int count>
void FilterBlockNeon(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t hm, const uint32_t* w) {
  constexpr const Offset* offs = count == 16 ? nlOffsets16 : nlOffsets8;
  // Every row the candidates reach, once per column shift: rows -reach .. 7 + reach at
  // columns dx = -reach .. reach; the offsets share them instead of loading their own.
  constexpr int reach = count == 16 ? 2 : 1, shifts = 2 * reach + 1, rows = 8 + 2 * reach;
  uint8x8_t raw[shifts][rows];
#pragma GCC unroll 5
  for (int s = 0; s < shifts; ++s)
#pragma GCC unroll 12
    for (int r = 0; r < rows; ++r) raw[s][r] = vld1_u8(src + (r - reach) * pitch + (s - reach));
  auto cand = [&](const Offset& o, int y) { return raw[o.dx + reach][y + o.dy + reach]; };
  auto block = [&](int y) { return raw[reach][y + reach]; };
  uint32_t weight[count];
  uint32_t total = 16;
#pragma GCC unroll 16
  for (int o = 0; o < count; ++o) {
    uint16x8_t sad = vabdl_u8(block(0), cand(offs[o], 0));
#pragma GCC unroll 7
    for (int y = 1; y < 8; ++y) sad = vabal_u8(sad, block(y), cand(offs[o], y));
    weight[o] = WeightOf(vaddlvq_u16(sad), hm, w);
    total += weight[o];
  }
  const uint32_t inv = 65536 / total;
  if (total <= 257) {
    // 16-bit sums stay below total x 256.
    uint16x8_t acc[8];
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) acc[y] = vshll_n_u8(block(y), 4);
#pragma GCC unroll 16
    for (int o = 0; o < count; ++o) {
      if (weight[o] == 0) continue;
      const uint16_t wo = static_cast<uint16_t>(weight[o]);
#pragma GCC unroll 8
      for (int y = 0; y < 8; ++y) acc[y] = vmlaq_n_u16(acc[y], vmovl_u8(cand(offs[o], y)), wo);
    }
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
      const uint16_t iv = static_cast<uint16_t>(inv);
      const uint16x8_t out = vcombine_u16(vshrn_n_u32(vmull_n_u16(vget_low_u16(acc[y]), iv), 16),
                                          vshrn_n_u32(vmull_high_n_u16(acc[y], iv), 16));
      vst1_u8(dst + y * pitch, vqmovn_u16(out));
    }
    return;
  }
  // Sixteen offsets nearly all at full weight: 32-bit sums (below 272 x 256, inv x sum below
  // 2^24).
  uint32x4_t lo[8], hi[8];
  for (int y = 0; y < 8; ++y) {
    const uint16x8_t c = vshll_n_u8(block(y), 4);
    lo[y] = vmovl_u16(vget_low_u16(c));
    hi[y] = vmovl_high_u16(c);
  }
  for (int o = 0; o < count; ++o) {
    if (weight[o] == 0) continue;
    const uint16_t wo = static_cast<uint16_t>(weight[o]);
    for (int y = 0; y < 8; ++y) {
      const uint16x8_t c = vmovl_u8(cand(offs[o], y));
      lo[y] = vmlal_n_u16(lo[y], vget_low_u16(c), wo);
      hi[y] = vmlal_high_n_u16(hi[y], c, wo);
    }
  }
  for (int y = 0; y < 8; ++y) {
    const uint16x8_t out =
        vcombine_u16(vshrn_n_u32(vmulq_n_u32(lo[y], inv), 16), vshrn_n_u32(vmulq_n_u32(hi[y], inv), 16));
    vst1_u8(dst + y * pitch, vqmovn_u16(out));
  }
}

}  // namespace

void nlFilterBlock_U8_Arm(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                          const uint32_t* w) {
  if (pattern == kPattern16)
    FilterBlockNeon<16>(src, dst, pitch, hm, w);
  else
    FilterBlockNeon<8>(src, dst, pitch, hm, w);
}

#else

void nlFilterBlock_U8_Arm(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                          const uint32_t* w) {
  nlFilterBlock_U8_C(src, dst, pitch, pattern, hm, w);
}

#endif

void nlFilterBlock(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                   const uint32_t* weights) {
  nlFilterBlock_U8_Arm(src, dst, pitch, pattern, hm, weights);
}

}  // namespace nce::qeg
