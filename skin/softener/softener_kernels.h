// Hot kernels of the pyramid softener. Each portable _U8_C kernel is the reference; its
// _U8_Arm twin gives the same bytes faster: SSE2 on x86-64 (AVX2 for some, where the
// processor has it), Advanced SIMD on 64-bit Arm, and the portable kernel elsewhere. The
// stages call the twins.
#pragma once

#include <cstdint>

#include "skin/softener/softener_stages.h"

namespace nce::qeg {

// 2x detail layer and synthesis (DetailLayer2x, Synthesis), in place on `fine`.
void DetailLayer2x_U8_C(const LevelView& coarse, const LevelView& fine);
void DetailLayer2x_U8_Arm(const LevelView& coarse, const LevelView& fine);
void Synthesis_U8_C(const LevelView& coarse, const LevelView& fine);
void Synthesis_U8_Arm(const LevelView& coarse, const LevelView& fine);

// Strength-map row (loadNoise): out = (mask x noise[luma] x softenMul) >> 16, 0 -> 1, at
// most 255; softenMul at most 1024.
void StrengthRow_U8_C(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul);
void StrengthRow_U8_Arm(const uint8_t* mask, const uint8_t* luma, uint8_t* out, int32_t n, uint32_t softenMul);
// Whitening of one coarse row in place (skinWhiten); columns from maskWidth on take the
// mask's last column. whiteMul at most 150.
void WhitenRow_U8_C(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul);
void WhitenRow_U8_Arm(uint8_t* row, const uint8_t* mask, int32_t n, int32_t maskWidth, uint32_t whiteMul);

// One 8 x 8 block of the non-local filter (see nlFilterBlock). Reads the block's rows and
// columns widened by 1 (pattern 3) or 2 (pattern 5) on every side, through `pitch`.
void nlFilterBlock_U8_C(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                        const uint32_t* weights);
void nlFilterBlock_U8_Arm(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                          const uint32_t* weights);

// Luma rows of a frame: plane 0 with its pitch; packed 4:2:2 keeps luma at even bytes.
struct LumaRows {
  const uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
  bool packed;
};

// Level 2 of a stripe's slice straight from the frame: the 4x reduce of the slice's padded
// level 0, whose row r is frame row clamp(firstRow + r) and whose column c is frame column
// clamp(c - pad) (the pads repeat the frame's edges). `rows` padded level-0 rows and
// `cols` padded columns (both even, at least 8); `pad` a multiple of 4. Writes
// (((cols + 1) >> 1) + 1) >> 1 samples of (((rows + 1) >> 1) + 1) >> 1 rows; of those only
// rows firstOut .. endOut - 1 (all for an endOut below 0), each at its own place from `dst`.
// `sums` holds cols + 4 16-bit entries.
void ReduceLuma4x_U8_C(const LumaRows& src, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad,
                       uint8_t* dst, int32_t dstPitch, uint16_t* sums, int32_t firstOut = 0, int32_t endOut = -1);
void ReduceLuma4x_U8_Arm(const LumaRows& src, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad,
                         uint8_t* dst, int32_t dstPitch, uint16_t* sums, int32_t firstOut = 0, int32_t endOut = -1);

// Final 4x synthesis fused with the write-back: for fine rows y0 .. y1 - 1 of a slice and
// columns 0 .. width - 1, out = rebuild(detail(F, P4(base)), P4(filtered)), where F is the
// source luma, `base` the coarse level the detail was taken against and `filtered` the
// coarse level to rebuild from (same geometry, cw x ch). Fine row y is row y - y0 of `src`
// and of `dst`. Edges as the analysis: the last coarse row and column predict from
// themselves. In place (src rows = dst rows) is allowed.
struct CoarsePair {
  const uint8_t* base;
  const uint8_t* filtered;
  int32_t pitch;  // both
  int32_t width;
  int32_t height;
};
void SynthesizeLuma4x_U8_C(const CoarsePair& coarse, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                           int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed);
void SynthesizeLuma4x_U8_Arm(const CoarsePair& coarse, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                             int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed);

// Whether the processor runs AVX2 (false where the build has no x86-64 kernels).
bool HasAvx2();
// The x86-64 kernels behind the twins, for the tests; the AVX2 ones only where HasAvx2().
void nlFilterBlock_U8_Sse2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                           const uint32_t* weights);
void nlFilterBlock_U8_Avx2(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                           const uint32_t* weights);
void ReduceLuma4x_U8_Sse2(const LumaRows& src, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad,
                          uint8_t* dst, int32_t dstPitch, uint16_t* sums, int32_t firstOut = 0, int32_t endOut = -1);
void ReduceLuma4x_U8_Avx2(const LumaRows& src, int32_t firstRow, int32_t rows, int32_t cols, int32_t pad,
                          uint8_t* dst, int32_t dstPitch, uint16_t* sums, int32_t firstOut = 0, int32_t endOut = -1);
void SynthesizeLuma4x_U8_Sse2(const CoarsePair& coarse, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                              int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed);
void SynthesizeLuma4x_U8_Avx2(const CoarsePair& coarse, int32_t y0, int32_t y1, int32_t width, const uint8_t* src,
                              int32_t srcPitch, uint8_t* dst, int32_t dstPitch, bool packed);

}  // namespace nce::qeg
