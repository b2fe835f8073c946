// Per-level pyramid kernels: 2x binomial reduce, 2x bilinear expand, in-place analysis and
// synthesis. Each portable _U8_C kernel has a word-parallel _U8_Arm twin that does the
// aligned interior in 32-bit words and leaves the borders to the portable kernel.
// The separate-buffer expand rounds half up everywhere; the in-place prediction truncates.
#include "retouch_core/dm31_internal.h"

namespace {

using dm31::load32;
using dm31::store32;

// Mirrors an index about the first and last sample without repeating them: with n = 5, -1 becomes
// 1 and 5 becomes 3. A mirrored index can still fall outside a very short line, so the last step
// clamps it: with n = 1, t = 1 gives -1 and then 0.
inline int reflect(int64_t t, int64_t n) {
  if (t < 0) t = -t;
  if (t >= n) t = 2 * n - 2 - t;
  return static_cast<int>(t < 0 ? 0 : (t >= n ? n - 1 : t));
}

// Rounded up in 64 bits: a coordinate near the 32-bit limit must not wrap.
inline int64_t round_up4(int64_t v) { return (v + 3) & ~int64_t{3}; }
inline int round_down4(int v) { return v & ~3; }
inline int64_t round_up2(int64_t v) { return (v + 1) & ~int64_t{1}; }
// Twice a coarse block's size: the fine region's bound, 2^31 for a size of 2^30.
inline int64_t twice(int32_t v) { return 2 * int64_t{v}; }
// A fine region end cut to twice the coarse size (the result fits, x1 does).
inline int32_t cut_to_twice(int32_t x1, int32_t v) { return static_cast<int32_t>(std::min<int64_t>(x1, twice(v))); }
// A rectangle bound worked out in 64 bits, held to the 32-bit range the block kernels take.
inline int32_t held32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Truncating prediction P(X, Y) from the coarse block.
inline int predict(const uint8_t* K, int kp, int X, int Y) {
  // Coarse sample (i, j) sits on fine sample (2i, 2j), so odd coordinates average two neighbours.
  // There is no bounds check: i + 1 and j + 1 stay inside the coarse block only because fine_C
  // never asks for column 2W-1 or row 2H-1.
  const int i = X >> 1, j = Y >> 1;
  const uint8_t* r0 = K + int64_t{j} * kp;
  if (!(Y & 1)) return (X & 1) ? (r0[i] + r0[i + 1]) >> 1 : r0[i];
  const uint8_t* r1 = r0 + kp;
  if (!(X & 1)) return (r0[i] + r1[i]) >> 1;
  // The vertical pairs are halved first, then the two halves, each time dropping the fraction. The
  // order matters: for rows {1, 0} and {1, 2} this gives 1, while halving horizontally first would
  // give 0. prediction_word uses the same order, so the scalar borders and the word interior
  // agree.
  return (((r0[i] + r1[i]) >> 1) + ((r0[i + 1] + r1[i + 1]) >> 1)) >> 1;
}

// Rounded bilinear expand sample.
inline int expand_round(const uint8_t* K, int kp, int X, int Y) {
  // Takes the same neighbours as predict, with the same need for a valid i + 1 and j + 1, but
  // rounds once over the whole sum: for 1, 1, 2, 2 this returns (6 + 2) >> 2 = 2 where predict
  // returns 1.
  const int i = X >> 1, j = Y >> 1;
  const uint8_t* r0 = K + int64_t{j} * kp;
  if (!(Y & 1)) return (X & 1) ? (r0[i] + r0[i + 1] + 1) >> 1 : r0[i];
  const uint8_t* r1 = r0 + kp;
  if (!(X & 1)) return (r0[i] + r1[i] + 1) >> 1;
  return (r0[i] + r0[i + 1] + r1[i] + r1[i + 1] + 2) >> 2;
}

// Selects at compile time what happens to the old fine sample: expand ignores it, analysis
// subtracts the prediction from it, and synthesis adds the prediction back.
enum class FineOp { kExpand, kAnalysis, kSynthesis };

template <FineOp op>
inline uint8_t fine_sample(uint8_t old, const uint8_t* K, int kp, int X, int Y) {
  if constexpr (op == FineOp::kExpand) {
    (void)old;
    return static_cast<uint8_t>(expand_round(K, kp, X, Y));
  } else if constexpr (op == FineOp::kAnalysis) {
    // The detail is a signed value held to -128..127 and stored in the unsigned byte as two's
    // complement. Synthesis restores the old sample exactly while the difference fits: 90 over a
    // prediction of 100 is stored as 246, read back as -10, and gives 90. A larger difference is
    // cut and comes back cut.
    return static_cast<uint8_t>(dm31::clamp_i8(int{old} - predict(K, kp, X, Y)));
  } else {
    return static_cast<uint8_t>(dm31::clamp_u8(int{static_cast<int8_t>(old)} + predict(K, kp, X, Y)));
  }
}

// Portable kernel shared by expand, analysis and synthesis: column 2W-1 is never written and,
// when the region reaches 2H, row 2H-1 repeats row 2H-2 as written.
template <FineOp op>
void fine_C(uint8_t* F, int fp, int x0, int x1, int y0, int y1, const uint8_t* K, int kp, int W, int H) {
  // The doubled sizes stay in 64 bits, since a coarse size of 2^30 already gives 2^31. The last
  // fine column and row are taken off the loop bounds because their samples would need coarse
  // column W or row H, which do not exist.
  const int64_t W2 = twice(W), H2 = twice(H);
  const int xe = static_cast<int>(x1 >= W2 ? W2 - 1 : x1);
  const int ye = static_cast<int>(y1 >= H2 ? H2 - 1 : y1);
  // A region holding nothing but column 2W-1 ends here. This also keeps the length xe - x0 of the
  // row copy below positive.
  if (x0 >= xe) return;
  for (int Y = y0; Y < ye; ++Y) {
    uint8_t* row = F + int64_t{Y} * fp;
    for (int X = x0; X < xe; ++X) row[X] = fine_sample<op>(row[X], K, kp, X, Y);
  }
  // The copy runs only when this call has itself processed row 2H-2; a region starting at row 2H-1
  // writes nothing. In analysis the last row's own samples are thus replaced by the detail of the
  // row above, and synthesis then gives that row the restored row 2H-2.
  if (y1 >= H2 && H2 - 2 >= y0) {
    std::memcpy(F + (H2 - 1) * fp + x0, F + (H2 - 2) * fp + x0, xe - x0);
  }
}

// Four fine samples X = 4m..4m+3 of row Y as one word.
template <FineOp op>
inline uint32_t prediction_word(const uint8_t* K, int kp, int m, int Y) {
  // Four fine samples span the coarse columns 2m, 2m+1 and 2m+2, so the caller must make sure that
  // the third exists. The leftmost sample goes into the low byte.
  const uint8_t* r0 = K + int64_t{Y >> 1} * kp + 2 * m;
  int a, b, c;
  if (!(Y & 1)) {
    // On an even row only one coarse row is read. With 10, 20, 31 the expand lanes are 10, 15, 20,
    // 26, and the truncating lanes are 10, 15, 20, 25.
    a = r0[0], b = r0[1], c = r0[2];
    if constexpr (op == FineOp::kExpand)
      return uint32_t(a) | uint32_t((a + b + 1) >> 1) << 8 | uint32_t(b) << 16 | uint32_t((b + c + 1) >> 1) << 24;
    else
      return uint32_t(a) | uint32_t((a + b) >> 1) << 8 | uint32_t(b) << 16 | uint32_t((b + c) >> 1) << 24;
  }
  const uint8_t* r1 = r0 + kp;
  if constexpr (op == FineOp::kExpand) {
    // The column sums are kept whole here so that the odd lanes round once over four samples, as
    // expand_round does.
    a = r0[0] + r1[0], b = r0[1] + r1[1], c = r0[2] + r1[2];
    return uint32_t((a + 1) >> 1) | uint32_t((a + b + 2) >> 2) << 8 | uint32_t((b + 1) >> 1) << 16 |
           uint32_t((b + c + 2) >> 2) << 24;
  } else {
    // The column pairs are halved before they are combined, as in predict; keeping the full sums
    // here would change some predictions by one.
    a = (r0[0] + r1[0]) >> 1, b = (r0[1] + r1[1]) >> 1, c = (r0[2] + r1[2]) >> 1;
    return uint32_t(a) | uint32_t((a + b) >> 1) << 8 | uint32_t(b) << 16 | uint32_t((b + c) >> 1) << 24;
  }
}

// Saturating byte-lane helpers (same rules as the block arithmetic).
using dm31::clamp_lanes;
using dm31::gather;
using dm31::kLanes;
using dm31::spread;

// Splits the region into full-width top rows, left and right strips, a word-aligned middle and
// full-width bottom rows. The pieces must not overlap: analysis and synthesis change F in place,
// so a sample visited twice would have its prediction applied twice.
template <FineOp op>
void fine_Word(uint8_t* F, int fp, int x0, int x1, int y0, int y1, const uint8_t* K, int kp, int W, int H) {
  if (!dm31::aligned4(F) || x0 >= x1 || y0 >= y1) {
    fine_C<op>(F, fp, x0, x1, y0, y1, K, kp, W, H);
    return;
  }
  // The first word column is a multiple of 4, held at x1 for narrow regions. For x0 = 5 and x1 = 7
  // both ax and bx become 7, so the left strip covers everything and the word loop is empty.
  const int ax = static_cast<int>(std::min<int64_t>(round_up4(x0), x1));
  // When the region reaches the last fine column or the one before it, one column is taken off
  // before rounding down. With W = 6 and x1 = 12, bx is 8; a word at 8..11 would write column 11
  // and read coarse column 6, both out of bounds for the kernel.
  const int bx = std::max(ax, round_down4(round_up2(x1) == twice(W) ? x1 - 1 : x1));
  const int ay = static_cast<int>(std::min<int64_t>(round_up2(y0), y1));
  // Row 2H-2 is left to the closing portable call, which handles it together with its copy into
  // row 2H-1. For H = 5 and y1 = 10, by is 8, so rows 8 and 9 go there in one call, as the copy
  // needs.
  const int by = std::max(ay, (round_up2(y1) == twice(H) ? y1 - 1 : y1) & ~1);
  if (ay > y0) fine_C<op>(F, fp, x0, x1, y0, ay, K, kp, W, H);
  if (by > ay) {
    if (ax > x0) fine_C<op>(F, fp, x0, ax, ay, by, K, kp, W, H);
    if (x1 > bx) fine_C<op>(F, fp, bx, x1, ay, by, K, kp, W, H);
    for (int Y = ay; Y < by; ++Y) {
      uint8_t* row = F + int64_t{Y} * fp;
      for (int X = ax; X < bx; X += 4) {
        const uint32_t p = prediction_word<op>(K, kp, X >> 2, Y);
        if constexpr (op == FineOp::kExpand) {
          store32(row + X, p);
        } else if constexpr (op == FineOp::kAnalysis) {
          // F - P + 256 per lane, clamped to 128..383: the low byte is the saturated detail
          const uint64_t t = spread(load32(row + X)) + 256 * kLanes - spread(p);
          store32(row + X, gather(clamp_lanes(t, 128, 383)));
        } else {
          // Flipping the top bit turns the signed detail d into d + 128, so each lane holds P + d
          // + 128 and cannot go negative. Clamping to 128..383 and taking 128 off limits P + d to
          // 0..255: P = 200 with d = 100 gives 428, then 383, then 255.
          const uint64_t t = spread(p) + spread(load32(row + X) ^ 0x80808080u);
          store32(row + X, gather(clamp_lanes(t, 128, 383) - 128 * kLanes));
        }
      }
    }
  }
  if (y1 > by && by >= ay) fine_C<op>(F, fp, x0, x1, by, y1, K, kp, W, H);
}

}  // namespace

extern "C" {

// Output (i, j) is centred on source (2i, 2j), with weights 1-2-1 in both directions. src and dst
// point at sample (0, 0) of their blocks, and the region is used as given, so the caller must have
// clipped it.
void DM31ReduceBlock_U8_C(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, int32_t x0, int32_t x1,
                          int32_t y0, int32_t y1, uint8_t* dst, int32_t dp) {
  for (int j = y0; j < y1; ++j) {
    const uint8_t* r[3];
    // Rows outside the source are mirrored, so the three row pointers are valid on the first and
    // last output rows as well.
    for (int k = 0; k < 3; ++k) r[k] = src + int64_t{reflect(2 * j - 1 + k, sh)} * sp;
    uint8_t* out = dst + int64_t{j} * dp;
    for (int i = x0; i < x1; ++i) {
      const int cl = reflect(2 * i - 1, sw), cc = reflect(2 * i, sw), cr = reflect(2 * i + 1, sw);
      int s = 0;
      for (int k = 0; k < 3; ++k) s += (k == 1 ? 2 : 1) * (r[k][cl] + 2 * r[k][cc] + r[k][cr]);
      // The weights add up to 16, so adding 8 before the shift rounds to nearest. The largest sum
      // is 16 * 255 = 4080, which still yields 255.
      out[i] = static_cast<uint8_t>((s + 8) >> 4);
    }
  }
}

void DM31ReduceBlock_U8_Arm(const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, int32_t x0, int32_t x1,
                            int32_t y0, int32_t y1, uint8_t* dst, int32_t dp) {
  if (!dm31::aligned4(src) || !dm31::aligned4(dst) || x0 >= x1 || y0 >= y1) {
    DM31ReduceBlock_U8_C(src, sp, sw, sh, x0, x1, y0, y1, dst, dp);
    return;
  }
  int ry0 = y0, ry1 = y1;
  // Row 0 needs source row -1, which only the portable kernel mirrors. Advancing ry0 also stops a
  // one-row region from being done again as the last row.
  if (y0 == 0) DM31ReduceBlock_U8_C(src, sp, sw, sh, x0, x1, 0, 1, dst, dp), ry0 = 1;
  // The last output row reads source row 2*y1 - 1, which is missing when the height is odd: with
  // sh = 9 and y1 = 5, row 4 would read row 9. With sh = 10 that row exists and the word loop can
  // keep it.
  if (sh < twice(y1) && ry1 > ry0) DM31ReduceBlock_U8_C(src, sp, sw, sh, x0, x1, y1 - 1, y1, dst, dp), --ry1;
  if (ry0 >= ry1) return;
  // The word loop starts at column 4 at the earliest, because its left-neighbour load begins two
  // bytes before the first centre and at column 0 would read ahead of the row.
  const int a = static_cast<int>(std::min<int64_t>(x1, std::max<int64_t>(4, round_up4(x0))));
  // The last column is held back when its right neighbour lies past the source width. A word at i
  // reads up to source column 2i + 7, which therefore stays inside the row.
  const int b = std::max(a, round_down4(sw < twice(x1) ? x1 - 1 : x1));
  if (a > x0) DM31ReduceBlock_U8_C(src, sp, sw, sh, x0, a, ry0, ry1, dst, dp);
  if (x1 > b) DM31ReduceBlock_U8_C(src, sp, sw, sh, b, x1, ry0, ry1, dst, dp);
  constexpr uint32_t kM = 0x00FF00FFu;
  for (int j = ry0; j < ry1; ++j) {
    const uint8_t* r0 = src + int64_t{2 * j - 1} * sp;
    const uint8_t* r1 = r0 + sp;
    const uint8_t* r2 = r1 + sp;
    uint8_t* out = dst + int64_t{j} * dp;
    for (int i = a; i < b; i += 4) {
      uint32_t res[2];
      for (int k = 0; k < 2; ++k) {
        // Each pass makes two of the four outputs, in two 16-bit lanes. The word at c holds the
        // centres in bytes 0 and 2 and their right neighbours in bytes 1 and 3; the word at c - 2
        // holds the left neighbours in bytes 1 and 3.
        const int c = 2 * i + 4 * k;  // fine column of the first centre
        uint32_t cen = 0, rig = 0, lef = 0;
        const uint8_t* rows[3] = {r0, r1, r2};
        for (int t = 0; t < 3; ++t) {
          const uint32_t wc = load32(rows[t] + c), wl = load32(rows[t] + c - 2);
          const uint32_t f = t == 1 ? 2 : 1;
          cen += f * (wc & kM);
          rig += f * ((wc >> 8) & kM);
          lef += f * ((wl >> 8) & kM);
        }
        // A lane reaches at most 4080 + 8, so no carry crosses into the other lane. The constant
        // adds the rounding 8 to both lanes at once.
        const uint32_t s = lef + 2 * cen + rig + 0x00080008u;
        // The shift moves low bits of the upper lane into the top of the lower one; the mask
        // removes them.
        res[k] = (s >> 4) & kM;
      }
      // Packs the bytes 0 and 2 of both partial results into four neighbouring output bytes, in
      // column order.
      store32(out + i, (res[0] & 0xFF) | ((res[0] >> 8) & 0xFF00) | ((res[1] & 0xFF) << 16) |
                           ((res[1] << 8) & 0xFF000000u));
    }
  }
}

void DM31ExpandBlock_U8_C(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,
                          int32_t kp, int32_t W, int32_t H) {
  fine_C<FineOp::kExpand>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}
void DM31ExpandBlock_U8_Arm(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t* K, int32_t kp, int32_t W, int32_t H) {
  fine_Word<FineOp::kExpand>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}
void DM31AnalysisBlock_U8_C(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                            const uint8_t* K, int32_t kp, int32_t W, int32_t H) {
  fine_C<FineOp::kAnalysis>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}
void DM31AnalysisBlock_U8_Arm(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t* K, int32_t kp, int32_t W, int32_t H) {
  fine_Word<FineOp::kAnalysis>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}
void DM31SynthesisBlock_U8_C(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                             const uint8_t* K, int32_t kp, int32_t W, int32_t H) {
  fine_C<FineOp::kSynthesis>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}
void DM31SynthesisBlock_U8_Arm(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                               const uint8_t* K, int32_t kp, int32_t W, int32_t H) {
  fine_Word<FineOp::kSynthesis>(F, fp, x0, x1, y0, y1, K, kp, W, H);
}

// The clipping entry point for reduce. It returns 0 whether it has written the block, found the
// region empty or refused its arguments, so the result does not tell a caller if dst was filled.
int32_t DM31ReduceBlock(MHandle, const uint8_t* src, int32_t sp, int32_t sw, int32_t sh, int32_t x0, int32_t x1,
                        int32_t y0, int32_t y1, uint8_t* dst, int32_t dp, uint32_t type) {
  if (type != DM31_TYPE_U8 || !src || !dst || sw <= 0 || sh <= 0) return 0;
  // The kernels do no clipping of their own and treat row 0 as the mirrored edge, so negative
  // starts must be gone before the call.
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  // centres inside the source; halved in 64 bits so that a width at the 32-bit limit does not wrap
  x1 = std::min(x1, dm31::half_up(sw)), y1 = std::min(y1, dm31::half_up(sh));
  if (x0 >= x1 || y0 >= y1) return 0;
  DM31ReduceBlock_U8_Arm(src, sp, sw, sh, x0, x1, y0, y1, dst, dp);
  return 0;
}

}  // extern "C"

namespace {
// Common checks and clipping for expand, analysis and synthesis, with the kernel fixed at compile
// time. W and H are the coarse size; the region is in fine samples. As in DM31ReduceBlock, the
// result is 0 on every path.
template <void (*Kernel)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t, int32_t,
                         int32_t)>
int32_t fine_dispatch(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,
                      int32_t kp, int32_t W, int32_t H, uint32_t type) {
  if (type != DM31_TYPE_U8 || !F || !K || W <= 0 || H <= 0) return 0;
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  // The ends are cut to exactly twice the coarse size, so the kernels can recognise the block's
  // far edge by comparing with 2W and 2H.
  x1 = cut_to_twice(x1, W), y1 = cut_to_twice(y1, H);
  if (x0 >= x1 || y0 >= y1) return 0;
  Kernel(F, fp, x0, x1, y0, y1, K, kp, W, H);
  return 0;
}
}  // namespace

extern "C" {

int32_t DM31ExpandBlock(uint8_t* dst, int32_t dp, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* src,
                        int32_t sp, int32_t W, int32_t H, uint32_t type) {
  return fine_dispatch<DM31ExpandBlock_U8_Arm>(dst, dp, x0, x1, y0, y1, src, sp, W, H, type);
}
// Turns the fine block F into detail in place. Synthesis must later get the same coarse samples,
// since the prediction is computed anew from K and not stored. Column 2W-1 is left as it was by
// both.
int32_t DM31AnalysisBlock(MHandle, uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                          const uint8_t* K, int32_t kp, int32_t W, int32_t H, uint32_t type) {
  return fine_dispatch<DM31AnalysisBlock_U8_Arm>(F, fp, x0, x1, y0, y1, K, kp, W, H, type);
}
int32_t DM31SynthesisBlock(MHandle, uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* K, int32_t kp, int32_t W, int32_t H, uint32_t type) {
  return fine_dispatch<DM31SynthesisBlock_U8_Arm>(F, fp, x0, x1, y0, y1, K, kp, W, H, type);
}

// Rectangle arithmetic is done in 64 bits (twice a coarse coordinate passes 2^31 from 2^30 on).
// A region bound past the 32-bit range is held at its end, which the block kernels clip alike; an
// empty frame, or one larger than the 32-bit range, is left alone.
int32_t DM31ReduceRect(MHandle h, const uint8_t* src, const QVL_RECT* sa, int32_t sp, const QVL_RECT* region,
                       uint8_t* dst, const QVL_RECT* da, int32_t dp, uint32_t type) {
  if (!src || !sa || !region || !dst || !da) return 0;
  // The destination's corner fixes the frame: coarse da->left lies on fine 2 * da->left. With
  // da->left = 10 and sa->left = 16, the frame starts 4 samples into the source row. Mirroring
  // happens at the frame start, even when the source has samples before it.
  const int64_t dx = 2 * int64_t{da->left}, dy = 2 * int64_t{da->top};
  const int64_t fx = dx - sa->left, fy = dy - sa->top;
  if (fx < 0 || fy < 0) return 0;  // the frame must start inside the source buffer
  const int64_t sw = sa->right - dx, sh = sa->bottom - dy;
  if (sw < 1 || sh < 1 || sw > INT32_MAX || sh > INT32_MAX) return 0;
  // The region is made relative to the destination's corner. The right and bottom of da are not
  // consulted, so the caller must keep the region within the destination buffer.
  return DM31ReduceBlock(h, src + fy * sp + fx, sp, static_cast<int32_t>(sw), static_cast<int32_t>(sh),
                         held32(int64_t{region->left} - da->left),
                         held32(int64_t{region->right} - da->left), held32(int64_t{region->top} - da->top),
                         held32(int64_t{region->bottom} - da->top), dst, dp, type);
}

int32_t DM31ExpandRect(uint8_t* dst, const QVL_RECT* da, int32_t dp, const QVL_RECT* region, const uint8_t* src,
                       const QVL_RECT* sa, int32_t sp, uint32_t type) {
  if (!dst || !da || !region || !src || !sa) return 0;
  // An empty region is turned away before any frame arithmetic.
  if (region->right <= region->left || region->bottom <= region->top) return 0;
  // Here the coarse source sets the frame. With sa->left = 5 and da->left = 8 the frame starts at
  // fine 10, which is dst element 2; a region starting at 12 becomes x0 = 2 and lands on element
  // 4, which is 12 - 8. As in DM31ReduceRect, the far edges of da are not checked.
  const int64_t sx = 2 * int64_t{sa->left}, sy = 2 * int64_t{sa->top};
  const int64_t ox = sx - da->left, oy = sy - da->top;  // frame origin in dst elements
  if (ox < 0 || oy < 0) return 0;
  const int64_t W = int64_t{sa->right} - sa->left, H = int64_t{sa->bottom} - sa->top;
  if (W < 1 || H < 1 || W > INT32_MAX || H > INT32_MAX) return 0;
  return DM31ExpandBlock(dst + oy * dp + ox, dp, held32(region->left - sx), held32(region->right - sx),
                         held32(region->top - sy), held32(region->bottom - sy), src, sp, static_cast<int32_t>(W),
                         static_cast<int32_t>(H), type);
}

}  // extern "C"

// ---------------------------------------------------------------- packed-luma and mask family
namespace {

// Byte positions of the two luma samples within a 4-byte group: y0 for the even pixel, y1 for the
// odd one. The templates below take the layout from these constants alone.
struct LumaYUYV {
  static constexpr int y0 = 0, y1 = 2;
};
struct LumaUYVY {
  static constexpr int y0 = 1, y1 = 3;
};
// The even pixel's luma comes after the odd one's here, so walking the bytes in order would swap
// each pair.
struct LumaY1VY0U {
  static constexpr int y0 = 2, y1 = 0;
};

// The pair's offset in 64 bits: a row of one line may pass 2^31 bytes.
template <class L>
inline uint8_t& luma_at(uint8_t* img, int pitch, int x, int y) {
  // Example: x = 5 is the odd pixel of group 2, so its luma is at byte 10 for LumaYUYV, 11 for
  // LumaUYVY and 8 for LumaY1VY0U.
  return img[int64_t{y} * pitch + 4 * int64_t{x >> 1} + ((x & 1) ? L::y1 : L::y0)];
}

// Left and top neighbours replicate; right and bottom mirror inside the image.
template <class L>
int32_t reduce_y_C(const uint8_t* img, int32_t pitch, int32_t iw, int32_t ih, int32_t x0, int32_t x1, int32_t y0,
                   int32_t y1, uint8_t* dst, int32_t dp) {
  // The cast only lets luma_at serve reads as well as writes; nothing is written through im.
  auto* im = const_cast<uint8_t*>(img);
  // The mirror in 64 bits: 2n passes 2^31 on a row of more than 2^30 pixels.
  auto tap = [&](int t, int n) {
    // Unlike reflect, index -1 gives 0 and not 1, so the two reduce families differ on the first
    // row and column. At the far end n = 5 maps 5 to 3, and the max keeps a one-pixel line at 0.
    return t < 0 ? 0 : (t >= n ? static_cast<int>(std::max<int64_t>(0, 2 * int64_t{n} - 2 - t)) : t);
  };
  // Limits the outputs to those whose centre lies in the image. A size of zero leaves nothing to
  // do.
  x1 = std::min(x1, (iw + 1) / 2), y1 = std::min(y1, (ih + 1) / 2);
  for (int j = std::max(0, y0); j < y1; ++j) {
    for (int i = std::max(0, x0); i < x1; ++i) {
      int s = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        const int yy = tap(2 * j + dy, ih), wy = dy == 0 ? 2 : 1;
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = tap(2 * i + dx, iw), wx = dx == 0 ? 2 : 1;
          s += wy * wx * luma_at<L>(im, pitch, xx, yy);
        }
      }
      dst[int64_t{j} * dp + i] = static_cast<uint8_t>((s + 8) >> 4);
    }
  }
  return 0;
}

// Moves old towards e by m / 256 with rounding: old 100, e 200, m 128 gives 150, and m = 0 returns
// old unchanged. A mask of 255 can still fall one short, as old 0 and e 255 give 254.
inline int blend(int old, int e, int m) { return ((old - e) * (256 - m) + 256 * e + 128) >> 8; }

inline int mask_cell(const uint8_t* mask, int mp, int idxY, int idxX) { return mask[int64_t{idxY} * mp + idxX]; }

template <class L>
int32_t expand_y_C(uint8_t* img, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,
                   int32_t kp, int32_t W, int32_t H, const uint8_t* mask, int32_t mp, int32_t cw, int32_t ch) {
  // W, H, cw and ch must be positive: the cell sizes are divisors, and the neighbour clamps below
  // need at least one coarse sample.
  if (!img || !K || !mask || cw <= 0 || ch <= 0 || W <= 0 || H <= 0) return 0;
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = cut_to_twice(x1, W), y1 = cut_to_twice(y1, H);
  if (x0 >= x1 || y0 >= y1) return 0;
  // The rounded cell index passes the mask's last cell near the block's far edges; it is held at
  // the last cell of the whole coarse block, so the cell a quad reads never depends on where
  // the region ends.
  const int64_t maxMy = (twice(H) - 1) / ch, maxMx = (twice(W) - 1) / cw;
  // quads start on even fine pixels; the part of the first quad before an odd start is skipped
  for (int Y = y0 & ~1; Y < y1; Y += 2) {
    // The lower neighbour is repeated at the last coarse row. Unlike fine_C, this lets fine row
    // 2H-1 be computed like the others.
    const int j = Y >> 1, jn = std::min(j + 1, H - 1);
    // One mask cell serves a whole quad and is the nearest one, not the one containing it. With ch
    // = 8, Y = 2 uses cell 0 and Y = 4 already uses cell 1; with H = 16, Y = 28 would give cell 4
    // and is held at 3.
    const int64_t my = std::min((int64_t{Y} + ch / 2) / ch, maxMy);
    for (int X = x0 & ~1; X < x1; X += 2) {
      const int64_t mx = std::min((int64_t{X} + cw / 2) / cw, maxMx);
      const int m = mask[my * mp + mx];
      // Mask values 0 and 1 leave the image untouched.
      if (m <= 1) continue;
      const int i = X >> 1, in = std::min(i + 1, W - 1);
      const int a = K[int64_t{j} * kp + i], b = K[int64_t{j} * kp + in], c = K[int64_t{jn} * kp + i],
                d = K[int64_t{jn} * kp + in];
      // Ordered to match q below: bit 0 selects the right pixel and bit 1 the lower one, giving
      // the sample itself, then right, below and diagonal.
      const int e[4] = {a, (a + b + 1) >> 1, (a + c + 1) >> 1, (a + b + c + d + 2) >> 2};
      for (int q = 0; q < 4; ++q) {
        const int xx = X + (q & 1), yy = Y + (q >> 1);
        // Quads can stick out of the region by one pixel on any side when its bounds are odd;
        // those pixels must not be blended.
        if (xx < x0 || yy < y0 || xx >= x1 || yy >= y1) continue;
        uint8_t& p = luma_at<L>(img, pitch, xx, yy);
        p = static_cast<uint8_t>(dm31::clamp_u8(blend(p, e[q], m)));
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" {

// Produces three entry points for each layout. The plain name and the _ARM name both end in the _C
// one, where the null check is made.
#define DM31_REDUCEY_IMPL(name, L)                                                                           \
  int32_t name##_C(const uint8_t* img, int32_t p, int32_t iw, int32_t ih, int32_t x0, int32_t x1, int32_t y0, \
                   int32_t y1, uint8_t* d, int32_t dp) {                                                     \
    if (!img || !d) return 0;                                                                                \
    return reduce_y_C<L>(img, p, iw, ih, x0, x1, y0, y1, d, dp);                                             \
  }                                                                                                          \
  int32_t name##_ARM(const uint8_t* img, int32_t p, int32_t iw, int32_t ih, int32_t x0, int32_t x1,          \
                     int32_t y0, int32_t y1, uint8_t* d, int32_t dp) {                                       \
    return name##_C(img, p, iw, ih, x0, x1, y0, y1, d, dp);                                                  \
  }                                                                                                          \
  int32_t name(const uint8_t* img, int32_t p, int32_t iw, int32_t ih, int32_t x0, int32_t x1, int32_t y0,    \
               int32_t y1, uint8_t* d, int32_t dp) {                                                         \
    return name##_ARM(img, p, iw, ih, x0, x1, y0, y1, d, dp);                                                \
  }
DM31_REDUCEY_IMPL(DM31ReduceYBlock_YUYV, LumaYUYV)
DM31_REDUCEY_IMPL(DM31ReduceYBlock_UYVY, LumaUYVY)
DM31_REDUCEY_IMPL(DM31ReduceYBlock_Y1VY0U, LumaY1VY0U)
#undef DM31_REDUCEY_IMPL

#define DM31_EXPANDY_IMPL(name, L)                                                                              \
  int32_t name##_C(uint8_t* img, int32_t p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,  \
                   int32_t kp, int32_t W, int32_t H, const uint8_t* m, int32_t mp, int32_t cw, int32_t ch) {   \
    return expand_y_C<L>(img, p, x0, x1, y0, y1, K, kp, W, H, m, mp, cw, ch);                                   \
  }                                                                                                             \
  int32_t name##_ARM(uint8_t* img, int32_t p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K, \
                     int32_t kp, int32_t W, int32_t H, const uint8_t* m, int32_t mp, int32_t cw, int32_t ch) { \
    return name##_C(img, p, x0, x1, y0, y1, K, kp, W, H, m, mp, cw, ch);                                        \
  }                                                                                                             \
  int32_t name(uint8_t* img, int32_t p, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const uint8_t* K,       \
               int32_t kp, int32_t W, int32_t H, const uint8_t* m, int32_t mp, int32_t cw, int32_t ch) {        \
    return name##_ARM(img, p, x0, x1, y0, y1, K, kp, W, H, m, mp, cw, ch);                                      \
  }
DM31_EXPANDY_IMPL(DM31ExpandYBlock_YUYV, LumaYUYV)
DM31_EXPANDY_IMPL(DM31ExpandYBlock_UYVY, LumaUYVY)
DM31_EXPANDY_IMPL(DM31ExpandYBlock_Y1VY0U, LumaY1VY0U)
#undef DM31_EXPANDY_IMPL

int32_t DM31ExpandBlockByMask_C(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                                const uint8_t* K, int32_t kp, int32_t W, int32_t H, const uint8_t* mask, int32_t mp,
                                int32_t cw, int32_t ch) {
  // Works on a plane with one byte per sample and looks up the mask for each sample, not for each
  // quad. An empty region needs no test of its own, as the loops then do not run.
  if (!F || !K || !mask || cw <= 0 || ch <= 0 || W <= 0 || H <= 0) return 0;
  x0 = std::max(0, x0), y0 = std::max(0, y0);
  x1 = cut_to_twice(x1, W), y1 = cut_to_twice(y1, H);
  for (int Y = y0; Y < y1; ++Y) {
    const int j = Y >> 1, jn = std::min(j + 1, H - 1);
    for (int X = x0; X < x1; ++X) {
      // The cell is the one containing the sample, without rounding: with ch = 8, Y = 4 reads cell
      // 0, where expand_y_C would read cell 1. The mask needs a cell for each started step of cw
      // and ch across the region.
      const int m = mask_cell(mask, mp, Y / ch, X / cw);
      // The thresholds differ from expand_y_C: up to 5 the sample is kept, from 6 to 249 it is
      // blended, and from 250 on it is replaced.
      if (m <= 5) continue;
      const int i = X >> 1, in = std::min(i + 1, W - 1);
      const int a = K[int64_t{j} * kp + i], b = K[int64_t{j} * kp + in], c = K[int64_t{jn} * kp + i],
                d = K[int64_t{jn} * kp + in];
      int e;
      // The same rounding as expand_round, but with repeated neighbours at the far edges, so
      // column 2W-1 and row 2H-1 also get a value.
      if (!(Y & 1)) e = (X & 1) ? (a + b + 1) >> 1 : a;
      else e = (X & 1) ? (a + b + c + d + 2) >> 2 : (a + c + 1) >> 1;
      uint8_t& p = F[int64_t{Y} * fp + X];
      // From 250 on the expanded value is taken directly, because blend would not reach it fully
      // even at 255.
      p = static_cast<uint8_t>(m >= 250 ? e : dm31::clamp_u8(blend(p, e, m)));
    }
  }
  return 0;
}

int32_t DM31ExpandBlockByMask(uint8_t* F, int32_t fp, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                              const uint8_t* K, int32_t kp, int32_t W, int32_t H, const uint8_t* mask, int32_t mp,
                              int32_t cw, int32_t ch) {
  return DM31ExpandBlockByMask_C(F, fp, x0, x1, y0, y1, K, kp, W, H, mask, mp, cw, ch);
}

}  // extern "C"
