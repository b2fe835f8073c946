// Non-local block-matching kernels: weight table, 8x8 statistics, block distances (single
// and paired neighbours), weighted accumulation and the output from an accumulator.
#include <cmath>

#include "retouch_core/dm31_internal.h"

namespace {

using dm31::load32;

// Both pitches count elements of T, not bytes. Samples widen to int before subtraction, so a
// signed pair such as -128 and 127 gives 255 without wrapping. An 8x8 block sums to at most 64 *
// 255 = 16320.
template <class T>
inline uint32_t sad_rows(const T* a, int64_t ap, const T* b, int64_t bp, int rows, int cols) {
  uint32_t s = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) s += static_cast<uint32_t>(std::abs(int{a[r * ap + c]} - int{b[r * bp + c]}));
  return s;
}
// Squaring the SAD and dividing by 64 gives 64 times the squared mean difference for an 8x8 block:
// a SAD of 128 (mean 2) gives 16384 / 64 = 256. SADs below 8 come out as 0. The largest 8x8 SAD,
// 16320, squares to 266342400, which fits 32 bits.
inline uint32_t dist_of(uint32_t sad) { return (sad * sad) >> 6; }

// Word SAD of 4 unsigned bytes (lanes widened to 16 bits inside a 64-bit word).
inline uint32_t sad4_u8(uint32_t a, uint32_t b) {
  uint32_t s = 0;
  // Byte order does not matter, because both words are split the same way and the four lanes are
  // simply added.
  for (int k = 0; k < 4; ++k) {
    const int x = (a >> (8 * k)) & 0xFF, y = (b >> (8 * k)) & 0xFF;
    s += static_cast<uint32_t>(x > y ? x - y : y - x);
  }
  return s;
}
// Flipping each sign bit adds 128 to every signed lane, so differences are unchanged and the
// unsigned routine applies: -1 and 1 become 127 and 129, still 2 apart.
inline uint32_t sad4_i8(uint32_t a, uint32_t b) { return sad4_u8(a ^ 0x80808080u, b ^ 0x80808080u); }

// Neighbour pairs: the seven pairs shared by both neighbours are summed once.
template <class T>
void pair_kernel(const T* B, int64_t p, int dr, int dc, int64_t* first, int64_t* second, bool asDistance) {
  // shared: sum over the overlap of |B(r,c) - B(r+dr, c+dc)| for the pairs inside rows/cols 0..7
  uint32_t shared = 0, up = 0, down = 0;
  // The first result compares the block with itself shifted by (-dr, -dc), the second with the
  // shift by (+dr, +dc). A pair lying wholly inside the block belongs to both sums, so it is added
  // once to shared. For dr = 1, dc = 0 that is 56 shared pairs plus 8 border pairs per neighbour;
  // for a diagonal it is 49 plus 15.
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int v = B[r * p + c];
      const int r2 = r + dr, c2 = c + dc;
      const int rm = r - dr, cm = c - dc;
      const bool inNext = r2 >= 0 && r2 < 8 && c2 >= 0 && c2 < 8;
      // Partners outside 0..7 are still read, so the caller must provide one valid sample beyond
      // the block on the sides that the shift reaches, in both directions.
      if (inNext) shared += static_cast<uint32_t>(std::abs(v - int{B[r2 * p + c2]}));
      else down += static_cast<uint32_t>(std::abs(v - int{B[r2 * p + c2]}));
      if (!(rm >= 0 && rm < 8 && cm >= 0 && cm < 8)) up += static_cast<uint32_t>(std::abs(v - int{B[rm * p + cm]}));
    }
  }
  const uint32_t s1 = shared + up, s2 = shared + down;
  *first = asDistance ? dist_of(s1) : s1;
  *second = asDistance ? dist_of(s2) : s2;
}

}  // namespace

extern "C" {

// The handle is unused and nothing is allocated: the table borrows the shared DM31_NLWeights
// array, so users must not free pu8Weight.
int32_t DM31CreateNLTable(MHandle, DM31_NLTABLE* t) {
  if (!t) return DM31_ERR_ARG;
  t->pu8Weight = DM31_NLWeights;
  t->i32Count = 64;
  return 0;
}

// Only the borrowed pointer and the count are cleared, so releasing twice or releasing a null
// table does no harm.
void DM31ReleaseNLTable(MHandle, DM31_NLTABLE* t) {
  if (!t) return;
  t->pu8Weight = nullptr;
  t->i32Count = 0;
}

void DM31GetMeanAndVar_B8_U8_Arm(const uint8_t* block, int64_t pitch, uint64_t* sum, uint64_t* var) {
  uint32_t s = 0, q = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const uint32_t v = block[r * pitch + c];
      s += v, q += v * v;
    }
  if (sum) *sum = s;
  // This is 64 * 64 times the variance, kept as an integer to avoid division. Half the samples at
  // 0 and half at 2 give s = 64, q = 128 and 8192 - 4096 = 4096, a variance of 1. Each term stays
  // at or below 266342400, and the difference cannot be negative, so 32 bits are enough.
  if (var) *var = static_cast<uint32_t>(64u * q - s * s);
}

// Doubles a 4x4 patch to 8x8 and blends it over what dst already holds, so dst must be
// initialised. A keep of 256 leaves dst as it is and 0 replaces it. Interpolation looks one sample
// right and down, so the source must be readable over 5x5 samples.
void DM31Expand_88_U8_Arm(const uint8_t* c, int64_t cp, uint8_t* dst, int64_t dp, uint32_t keep) {
  // The 32-bit share reads as two's complement; one outside 0..256 pushes samples past both
  // ends, so they saturate.
  const int64_t k = static_cast<int32_t>(keep);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int a = c[y * cp + x], b = c[y * cp + x + 1], d = c[(y + 1) * cp + x], e = c[(y + 1) * cp + x + 1];
      const int h = (a + b + 1) >> 1;
      // The order is source sample, right midpoint, lower midpoint, centre. The centre reuses the
      // already rounded h: a = 0, b = 1, d = e = 0 gives h = 1 and a centre of 4 >> 2 = 1, where
      // rounding the plain four-sample mean would give 0.
      const int v[4] = {a, h, (a + d + 1) >> 1, (d + e + 2 * h + 2) >> 2};
      for (int q = 0; q < 4; ++q) {
        // Bit 1 of q picks the output row and bit 0 the column within each 2x2 cell.
        uint8_t& o = dst[(2 * y + (q >> 1)) * dp + 2 * x + (q & 1)];
        o = static_cast<uint8_t>(dm31::clamp_u8((o * k + v[q] * (256 - k) + 128) >> 8));
      }
    }
  }
}

uint32_t DM31DiffAbsSum_U8_C(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp) {
  return dist_of(sad_rows(a, ap, b, bp, 8, 8));
}
uint32_t DM31DiffAbsSum_I8_C(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp) {
  return dist_of(sad_rows(a, ap, b, bp, 8, 8));
}

uint32_t DM31DiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp) {
  // The fallback returns the same value as the word loop, since both add the same 64 absolute
  // differences before dist_of.
  if (!dm31::aligned4(a) || !dm31::aligned4(b)) return DM31DiffAbsSum_U8_C(a, ap, b, bp);
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r)
    s += sad4_u8(load32(a + r * ap), load32(b + r * bp)) + sad4_u8(load32(a + r * ap + 4), load32(b + r * bp + 4));
  return dist_of(s);
}
uint32_t DM31DiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp) {
  if (!dm31::aligned4(a) || !dm31::aligned4(b)) return DM31DiffAbsSum_I8_C(a, ap, b, bp);
  uint32_t s = 0;
  for (int r = 0; r < 8; ++r)
    s += sad4_i8(load32(a + r * ap), load32(b + r * bp)) + sad4_i8(load32(a + r * ap + 4), load32(b + r * bp + 4));
  return dist_of(s);
}

// A null block or any other type yields 0, which is also the distance of identical blocks, so
// callers must rule those cases out before looking for the smallest distance.
uint32_t DM31DiffAbsSum(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp, uint32_t type) {
  if (!a || !b) return 0;
  if (type == DM31_TYPE_U8)
    return DM31DiffAbsSum_U8_C(reinterpret_cast<const uint8_t*>(a), ap, reinterpret_cast<const uint8_t*>(b), bp);
  if (type == DM31_TYPE_I8) return DM31DiffAbsSum_I8_C(a, ap, b, bp);
  return 0;
}

// The vertical and horizontal kernels return squared distances on the dist_of scale.
void DM31DiffAbsSum_V8_U8_Arm(const uint8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, 0, f, s, true); }
void DM31DiffAbsSum_V8_I8_Arm(const int8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, 0, f, s, true); }
void DM31DiffAbsSum_H8_U8_Arm(const uint8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 0, 1, f, s, true); }
void DM31DiffAbsSum_H8_I8_Arm(const int8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 0, 1, f, s, true); }
// The diagonal kernels return plain SADs, so their results cannot be compared directly with the
// vertical and horizontal ones: a SAD of 128 here corresponds to 256 there.
void DM31DiffAbsSum_DL8_U8_Arm(const uint8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, 1, f, s, false); }
void DM31DiffAbsSum_DL8_I8_Arm(const int8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, 1, f, s, false); }
void DM31DiffAbsSum_DR8_U8_Arm(const uint8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, -1, f, s, false); }
void DM31DiffAbsSum_DR8_I8_Arm(const int8_t* B, int64_t p, int64_t* f, int64_t* s) { pair_kernel(B, p, 1, -1, f, s, false); }

}  // extern "C"
namespace {
template <class T>
uint32_t qtr(const T* a, int32_t ap, const T* b, int32_t bp) {
  uint32_t q[4];
  // Quadrants run left to right, then top to bottom; k / 2 selects the row half and k % 2 the
  // column half.
  for (int k = 0; k < 4; ++k) q[k] = sad_rows(a + (k / 2) * 4 * ap + (k % 2) * 4, ap, b + (k / 2) * 4 * bp + (k % 2) * 4, bp, 4, 4);
  const uint32_t mn = std::min(std::min(q[0], q[1]), std::min(q[2], q[3]));
  const uint32_t mx = std::max(std::max(q[0], q[1]), std::max(q[2], q[3]));
  // A difference concentrated in one quadrant is rejected with a huge distance. With mn = 0 any
  // nonzero mx is rejected, while four zero quadrants pass and give 0.
  if (mx > 32 * mn) return 0x7FFFFFFFu;
  const uint32_t t = q[0] + q[1] + q[2] + q[3];
  // The usual distance is scaled by how uneven the quadrants are. Four SADs of 16 give 64 * 17 /
  // 34 = 32, half the plain distance; 10, 10, 10 and 40 give 76 * 41 / 22, cut to 141. The check
  // above keeps the factor below 16, so the result fits 32 bits.
  const float r = static_cast<float>((t * t) >> 6) * static_cast<float>(mx + 1) / static_cast<float>(2 * (mn + 1));
  return static_cast<uint32_t>(r);
}
}  // namespace
extern "C" {

uint32_t DM31QtrDiffAbsSum_B8_U8_Arm(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp) { return qtr(a, ap, b, bp); }
uint32_t DM31QtrDiffAbsSum_B8_I8_Arm(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp) { return qtr(a, ap, b, bp); }
uint32_t DM31QtrDiffAbsSum_B8(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp, uint32_t type) {
  if (!a || !b) return 0;
  if (type == DM31_TYPE_U8)
    return qtr(reinterpret_cast<const uint8_t*>(a), ap, reinterpret_cast<const uint8_t*>(b), bp);
  if (type == DM31_TYPE_I8) return qtr(a, ap, b, bp);
  return 0;
}

// Two samples in the 16-bit halves of one word, multiplied by the weight at once. Counters wrap
// modulo their width; products are formed in 64 bits so a large weight cannot overflow a signed int.
void DM31OneWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w) {
  // The accumulator is packed 8 entries per row whatever the source pitch. Starting from zero,
  // weights totalling up to 257 fit the 16-bit counters, as 257 * 255 = 65535.
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; c += 2) {
      const uint32_t pair = src[r * pitch + c] | (uint32_t{src[r * pitch + c + 1]} << 16);
      const uint32_t a = acc[r * 8 + c] | (uint32_t{acc[r * 8 + c + 1]} << 16);
      // The halves are added separately so that a carry out of the low counter cannot reach the
      // high one.
      const uint32_t lo = (a & 0xFFFF) + (pair & 0xFFFF) * w, hi = (a >> 16) + (pair >> 16) * w;
      acc[r * 8 + c] = static_cast<uint16_t>(lo), acc[r * 8 + c + 1] = static_cast<uint16_t>(hi);
    }
  }
}
void DM31OneWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) acc[r * 4 + c] = static_cast<uint16_t>(acc[r * 4 + c] + w * src[r * pitch + c]);
}
void DM31OneWeightSum_B8_U8_Arm_32(uint32_t* acc, const uint8_t* src, int32_t pitch, uint32_t w) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) acc[r * 8 + c] += w * src[r * pitch + c];
}
void DM31OneWeightSum_B8_I8_Arm_32(uint32_t* acc, const int8_t* src, int32_t pitch, uint32_t w) {
  // Negative totals are stored as two's complement in the unsigned counters; DM31ImgFromSum_I8_I32
  // reads such entries as signed.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      acc[r * 8 + c] = static_cast<uint32_t>(int64_t{acc[r * 8 + c]} + int64_t{w} * src[r * pitch + c]);
}
// Adding 128 to each sample keeps the sums nonnegative, leaving a bias of 128 times the total
// weight that DM31ImgFromSum_B8_I8_I16_Arm subtracts. Sample -3 with weight 4 adds 500, and 500 -
// 512 = -12. DM31OneWeightSum_I8_I16 adds no bias, so its sums need DM31ImgFromSum_I8_I16 instead.
void DM31OneWeightSum_B8_I8_Arm_16(uint16_t* acc, const int8_t* src, int32_t pitch, uint32_t w) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) acc[r * 8 + c] = static_cast<uint16_t>(acc[r * 8 + c] + w * (src[r * pitch + c] + 128));
}
void DM31TwoWeightSum_B4_U8_Arm_16(uint16_t* acc, const uint8_t* s1, int32_t w1, const uint8_t* s2, int32_t w2,
                                   int32_t pitch) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      acc[r * 4 + c] = static_cast<uint16_t>(acc[r * 4 + c] + int64_t{w1} * s1[r * pitch + c] + int64_t{w2} * s2[r * pitch + c]);
}
void DM31TwoWeightSum_B8_U8_Arm_16(uint16_t* acc, const uint8_t* s1, int32_t w1, const uint8_t* s2, int32_t w2,
                                   int32_t pitch) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      acc[r * 8 + c] = static_cast<uint16_t>(acc[r * 8 + c] + int64_t{w1} * s1[r * pitch + c] + int64_t{w2} * s2[r * pitch + c]);
}

void DM31OneWeightSum_U8_U16(uint16_t* acc, const uint8_t* src, int32_t pitch, uint32_t w, int32_t n) {
  if (!acc || !src) return;
  // Any size other than 8 is handled as 4x4, unlike the two-weight version, which ignores sizes
  // other than 8 and 4.
  if (n == 8) DM31OneWeightSum_B8_U8_Arm_16(acc, src, pitch, w);
  else DM31OneWeightSum_B4_U8_Arm_16(acc, src, pitch, w);
}
void DM31TwoWeightSum_U8_U16(uint16_t* acc, const uint8_t* s1, int32_t w1, const uint8_t* s2, int32_t w2,
                             int32_t pitch, uint32_t n) {
  if (!acc || !s1 || !s2) return;
  if (n == 8) DM31TwoWeightSum_B8_U8_Arm_16(acc, s1, w1, s2, w2, pitch);
  else if (n == 4) DM31TwoWeightSum_B4_U8_Arm_16(acc, s1, w1, s2, w2, pitch);
}
void DM31OneWeightSum_U8_U32(uint32_t* acc, const uint8_t* src, uint32_t pitch, int32_t w, uint32_t n) {
  if (!acc || !src) return;
  if (n == 8) {
    DM31OneWeightSum_B8_U8_Arm_32(acc, src, static_cast<int32_t>(pitch), static_cast<uint32_t>(w));
    return;
  }
  // Rows of the accumulator are n entries apart, so it must be read back with the same n.
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c) acc[r * n + c] += static_cast<uint32_t>(w) * src[r * pitch + c];
}
void DM31OneWeightSum_I8_I16(uint16_t* acc, const int8_t* src, uint32_t pitch, uint32_t w, uint32_t n) {
  if (!acc || !src) return;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c)
      acc[r * n + c] = static_cast<uint16_t>(acc[r * n + c] + int64_t{w} * src[r * pitch + c]);
}
void DM31OneWeightSum_I8_I32(uint32_t* acc, const int8_t* src, uint32_t pitch, uint32_t w, uint32_t n) {
  if (!acc || !src) return;
  for (uint32_t r = 0; r < n; ++r)
    for (uint32_t c = 0; c < n; ++c)
      acc[r * n + c] = static_cast<uint32_t>(int64_t{acc[r * n + c]} + int64_t{w} * src[r * pitch + c]);
}

}  // extern "C"
namespace {
// Turns a weighted sum a with total weight W into a mean m, then blends: s = 256 returns src and s
// = 0 returns m. With src = 110, m = 100 and s = 64 the result is (640 + 25600 + 128) >> 8 = 103.
inline uint8_t from_u16(int src, uint32_t a, int32_t W, int32_t s) {
  // A truncated reciprocal replaces the division, so m can fall below the exact rounded quotient
  // that DM31ImgFromSum_U8_U32 computes. For W = 4 and a = 400, rcp is 16383 and (402 * 16383) >>
  // 16 = 100. A zero W gives a mean of 0.
  const uint32_t rcp = W != 0 ? 65535u / static_cast<uint32_t>(W) : 0;
  const int m = static_cast<int>((((static_cast<uint32_t>(W) >> 1) + a) * rcp) >> 16);
  // s outside 0..256 leaves the range between m and src: formed in 64 bits, saturated
  return static_cast<uint8_t>(dm31::clamp_u8((int64_t{src - m} * s + (m << 8) + 128) >> 8));
}
template <int N>
void from_u16_block(const uint8_t* src, int32_t sp, int32_t W, int32_t s, uint8_t* dst, int32_t dp, const uint16_t* acc) {
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) dst[r * dp + c] = from_u16(src[r * sp + c], acc[r * N + c], W, s);
}
inline int8_t from_i(int src, int64_t a, int32_t W, int32_t s) {
  // Division truncates toward zero, so a = -7 with W = 4 gives -5 / 4 = -1.
  const int64_t m = W != 0 ? (a + (W >> 1)) / W : 0;
  return static_cast<int8_t>(dm31::clamp_i8(((src - m) * s + 256 * m + 128) >> 8));
}
}  // namespace
extern "C" {

void DM31ImgFromSum_B8_U8_U16_Arm(const uint8_t* src, int32_t sp, int32_t W, int32_t s, uint8_t* dst, int32_t dp,
                                  const uint16_t* acc) {
  from_u16_block<8>(src, sp, W, s, dst, dp, acc);
}
void DM31ImgFromSum_B4_U8_U16_Arm(const uint8_t* src, int32_t sp, int32_t W, int32_t s, uint8_t* dst, int32_t dp,
                                  const uint16_t* acc) {
  from_u16_block<4>(src, sp, W, s, dst, dp, acc);
}
void DM31ImgFromSum_U8_U16(const uint8_t* src, int32_t sp, int32_t W, int32_t s, int32_t n, uint8_t* dst, int32_t dp,
                           const uint16_t* acc) {
  if (!src || !dst || !acc) return;
  if (n == 8) DM31ImgFromSum_B8_U8_U16_Arm(src, sp, W, s, dst, dp, acc);
  else DM31ImgFromSum_B4_U8_U16_Arm(src, sp, W, s, dst, dp, acc);
}
void DM31ImgFromSum_U8_U32(const uint8_t* src, int32_t sp, int32_t W, int32_t s, int32_t n, uint8_t* dst, int32_t dp,
                           const uint32_t* acc) {
  if (!src || !dst || !acc) return;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      // The mean is held as a signed 64-bit value so that src - m can go negative in the blend
      // below.
      const int64_t m = W != 0 ? ((static_cast<uint32_t>(W) >> 1) + acc[r * n + c]) / static_cast<uint32_t>(W) : 0;
      dst[r * dp + c] = static_cast<uint8_t>(dm31::clamp_u8(((src[r * sp + c] - m) * s + (m << 8) + 128) >> 8));
    }
}
void DM31ImgFromSum_I8_I16(const int8_t* src, int32_t sp, int32_t W, int32_t s, int32_t n, int8_t* dst, int32_t dp,
                           const int16_t* acc) {
  if (!src || !dst || !acc) return;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) dst[r * dp + c] = from_i(src[r * sp + c], acc[r * n + c], W, s);
}
void DM31ImgFromSum_I8_I32(const int8_t* src, int32_t sp, int32_t W, int32_t s, int32_t n, int8_t* dst, int32_t dp,
                           const int32_t* acc) {
  if (!src || !dst || !acc) return;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) dst[r * dp + c] = from_i(src[r * sp + c], acc[r * n + c], W, s);
}
void DM31ImgFromSum_B8_I8_I16_Arm(const int8_t* src, int32_t sp, int32_t W, int32_t s, int8_t* dst, int32_t dp,
                                  const uint16_t* acc) {
  const int64_t rcp = W != 0 ? 65535 / W : 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      // Removes the bias of 128 per unit of weight. The shift rounds down, so a true sum of -7
      // with W = 4 gives -2 where from_i gives -1; the two paths are not bit-identical.
      const int64_t m = ((int64_t{acc[r * 8 + c]} + (W >> 1) - 128 * int64_t{W}) * rcp) >> 16;
      dst[r * dp + c] = static_cast<int8_t>(dm31::clamp_i8(((src[r * sp + c] - m) * s + 256 * m + 128) >> 8));
    }
}

void DM31CpyBlk_U8_to_U8_Arm(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t width, int32_t height) {
  if (!dst || !src || width < 4) return;  // a negative width would become a huge copy
  // Only whole groups of 4 bytes are copied: a width of 10 copies 8 and leaves the last 2 columns
  // of dst untouched.
  for (int r = 0; r < height; ++r) std::memcpy(dst + int64_t{r} * dp, src + int64_t{r} * sp, (width / 4) * 4);
}

}  // extern "C"
namespace {
template <class T>
void mmse(const T* a, int32_t ap, const T* b, int32_t bp, T* dst, int32_t dp, uint32_t d, uint32_t n) {
  // k is n / d with 17 fractional bits, and the output is a moved toward b by that fraction. With
  // n = 1, d = 4, a = 100 and b = 120, k is 32768 and the result is 105. A zero d gives k = 0 and
  // copies a.
  const int64_t k = d != 0 ? (int64_t{n} << 17) / d : 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int64_t av = a[r * ap + c];
      // Nothing is clamped before the narrowing cast, so n must not exceed d; within that limit
      // the result stays between a and b.
      dst[r * dp + c] = static_cast<T>(av + (((b[r * bp + c] - av) * k + 65536) >> 17));
    }
}
}  // namespace
extern "C" {
void DM31MMSE_B8_U8_Arm(const uint8_t* a, int32_t ap, const uint8_t* b, int32_t bp, uint8_t* dst, int32_t dp,
                        uint32_t d, uint32_t n) {
  mmse(a, ap, b, bp, dst, dp, d, n);
}
void DM31MMSE_B8_I8_Arm(const int8_t* a, int32_t ap, const int8_t* b, int32_t bp, int8_t* dst, int32_t dp, uint32_t d,
                        uint32_t n) {
  mmse(a, ap, b, bp, dst, dp, d, n);
}

}  // extern "C"
