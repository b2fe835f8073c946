// The softener's fast kernels against their portable twins (random data, odd widths and
// offsets, buffers ending at a page boundary), and the fused level-0 kernels against the
// separate steps they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/page_buffer.h"
#include "norvale/dm31.h"
#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_kernels.h"

namespace {

using namespace nce::qeg;

// A plane of `rows` x `pitch` bytes whose last row's `lastRowBytes` end at a page boundary.
struct PagePlane {
  PageEndBuffer buf;
  int pitch;
  PagePlane(int rows, int pitch, int lastRowBytes) : buf(size_t(rows - 1) * pitch + lastRowBytes), pitch(pitch) {}
  uint8_t* row(int r) { return buf.data() + size_t(r) * pitch; }
};

struct BlockKernel {
  const char* name;
  void (*fn)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint32_t*);
};
// The twin, and on x86-64 each kernel the twin may pick.
std::vector<BlockKernel> BlockKernels() {
  std::vector<BlockKernel> k = {{"twin", nlFilterBlock_U8_Arm}};
#if defined(__SSE2__)
  k.push_back({"sse2", nlFilterBlock_U8_Sse2});
  if (HasAvx2()) k.push_back({"avx2", nlFilterBlock_U8_Avx2});
#endif
  return k;
}

TEST(SoftenerKernels, BlockFilterTwinEqualsPortable) {
  std::mt19937 rng(11);
  const int hms[] = {1, 2, 7, 40, 300, 1024, 5120};
  const int amplitudes[] = {0, 1, 3, 8, 40, 256};
  for (int pattern : {kPattern8, kPattern16}) {
    for (int trial = 0; trial < 400; ++trial) {
      const int off = trial % 5, pitch = 12 + off + int(rng() % 7);
      const int base = int(rng() % 256), amp = amplitudes[rng() % 6];
      // The block sits at row 2, column 2 + off; its widened area ends at the page end.
      PagePlane src(12, pitch, off + 12);
      for (size_t i = 0; i < src.buf.size(); ++i)
        src.buf.data()[i] = uint8_t(std::clamp(base + (amp ? int(rng() % amp) - amp / 2 : 0), 0, 255));
      PagePlane a(8, pitch, off + 10);
      std::memset(a.buf.data(), 0, a.buf.size());
      const int hm = hms[rng() % 7];
      nlFilterBlock_U8_C(src.row(2) + 2 + off, a.row(0) + 2 + off, pitch, pattern, hm, nlWeightTable);
      for (const BlockKernel& k : BlockKernels()) {
        PagePlane b(8, pitch, off + 10);
        std::memset(b.buf.data(), 0, b.buf.size());
        k.fn(src.row(2) + 2 + off, b.row(0) + 2 + off, pitch, pattern, hm, nlWeightTable);
        ASSERT_EQ(0, std::memcmp(a.buf.data(), b.buf.data(), a.buf.size())) << k.name << " pattern " << pattern
            << " trial " << trial << " base " << base << " amp " << amp << " hm " << hm;
      }
    }
  }
}

// The block filter's weights are round(16 exp(-i / 16)): 1 down to index 55, 0 from 56, as the
// retouching core's generated table has them.
TEST(SoftenerKernels, BlockFilterWeightsFollowTheirFormula) {
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(nlWeightTable[i], uint32_t(std::floor(16.0 * std::exp(-i / 16.0) + 0.5))) << "index " << i;
    EXPECT_EQ(nlWeightTable[i], DM31_NLWeights[i]) << "index " << i;
  }
}

// A bright flat block with all sixteen weights at 16: the sums pass 65535 (272 x 255).
TEST(SoftenerKernels, BlockFilterKeepsLargeSumsExact) {
  for (int v : {255, 254, 241, 128}) {
    std::vector<uint8_t> src(16 * 16, uint8_t(v)), a(16 * 16);
    nlFilterBlock_U8_C(&src[4 * 16 + 4], &a[4 * 16 + 4], 16, kPattern16, 1, nlWeightTable);
    EXPECT_EQ(a[4 * 16 + 4], uint8_t((240 * 272 * v) >> 16));
    for (const BlockKernel& k : BlockKernels()) {
      std::vector<uint8_t> b(16 * 16);
      k.fn(&src[4 * 16 + 4], &b[4 * 16 + 4], 16, kPattern16, 1, nlWeightTable);
      EXPECT_EQ(a, b) << k.name;
    }
  }
}

struct LumaFrame {
  PagePlane plane;
  LumaRows rows;
  LumaFrame(int W, int H, bool packed, int extra, std::mt19937& rng)
      : plane(H, (packed ? 2 * W : W) + extra, packed ? 2 * W : W) {
    for (size_t i = 0; i < plane.buf.size(); ++i) plane.buf.data()[i] = uint8_t(rng());
    rows = {plane.buf.data(), plane.pitch, W, H, packed};
  }
  uint8_t at(int x, int y) const {
    y = std::clamp(y, 0, rows.height - 1);
    x = std::clamp(x, 0, rows.width - 1);
    return rows.data[size_t(y) * rows.pitch + (rows.packed ? 2 * x : x)];
  }
};

int Quarter(int n) { return (((n + 1) >> 1) + 1) >> 1; }

struct ReduceKernel {
  const char* name;
  void (*fn)(const LumaRows&, int32_t, int32_t, int32_t, int32_t, uint8_t*, int32_t, uint16_t*, int32_t, int32_t);
};
// The portable kernel, the twin, and on x86-64 each kernel the twin may pick.
std::vector<ReduceKernel> ReduceKernels() {
  std::vector<ReduceKernel> k = {{"portable", ReduceLuma4x_U8_C}, {"twin", ReduceLuma4x_U8_Arm}};
#if defined(__SSE2__)
  k.push_back({"sse2", ReduceLuma4x_U8_Sse2});
  if (HasAvx2()) k.push_back({"avx2", ReduceLuma4x_U8_Avx2});
#endif
  return k;
}

// The reduce from the frame equals Reduce2DGray2Times over the padded slice it stands for, all
// its rows or a range of them.
TEST(SoftenerKernels, FrameReduceEqualsReduceOfThePaddedSlice) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    const bool packed = trial & 1;
    const int W = 1 + int(rng() % 200), H = 1 + int(rng() % 40);
    const int pad = int(rng() % 4) * 4 + (trial % 3 == 0 ? int(rng() % 4) : 0);
    const int cols = (std::max(8, W + pad + int(rng() % 40)) + 1) & ~1;
    const int rows = 8 + 2 * int(rng() % 20);
    const int firstRow = int(rng() % (H + 8)) - 4;
    LumaFrame f(W, H, packed, int(rng() % 5), rng);
    std::vector<uint8_t> padded(size_t(rows) * cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) padded[size_t(r) * cols + c] = f.at(c - pad, firstRow + r);
    const int m = Quarter(rows), c4 = Quarter(cols), dp = c4 + int(rng() % 3);
    std::vector<uint16_t> sums(ReduceRowsNeeded(cols, 4));
    std::vector<uint8_t> want(size_t(m) * dp);
    ASSERT_EQ(Reduce2DGray2TimesRows(sums.data(), padded.data(), want.data(), cols, rows, cols, dp), 0);
    // All rows, then a few of them (the others keep their bytes).
    const int j0 = int(rng() % m), j1 = j0 + int(rng() % (m - j0 + 1));
    for (const ReduceKernel& k : ReduceKernels()) {
      PagePlane out(m, dp, c4), part(m, dp, c4);
      std::memset(part.buf.data(), 0xA5, part.buf.size());
      std::vector<uint16_t> rowSums(cols + 4);
      k.fn(f.rows, firstRow, rows, cols, pad, out.buf.data(), dp, rowSums.data(), 0, -1);
      k.fn(f.rows, firstRow, rows, cols, pad, part.buf.data(), dp, rowSums.data(), j0, j1);
      for (int j = 0; j < m; ++j) {
        ASSERT_EQ(0, std::memcmp(out.row(j), want.data() + size_t(j) * dp, c4))
            << k.name << ", trial " << trial << " row " << j << " W " << W;
        const bool inRange = j >= j0 && j < j1;
        for (int x = 0; x < c4; ++x)
          ASSERT_EQ(part.row(j)[x], inRange ? want[size_t(j) * dp + x] : 0xA5)
              << k.name << ", rows " << j0 << ".." << j1 << ", trial " << trial << " row " << j;
      }
    }
  }
}

struct SynthesisKernel {
  const char* name;
  void (*fn)(const CoarsePair&, int32_t, int32_t, int32_t, const uint8_t*, int32_t, uint8_t*, int32_t, bool);
};
// The portable kernel, the twin, and on x86-64 each kernel the twin may pick.
std::vector<SynthesisKernel> SynthesisKernels() {
  std::vector<SynthesisKernel> k = {{"portable", SynthesizeLuma4x_U8_C}, {"twin", SynthesizeLuma4x_U8_Arm}};
#if defined(__SSE2__)
  k.push_back({"sse2", SynthesizeLuma4x_U8_Sse2});
  if (HasAvx2()) k.push_back({"avx2", SynthesizeLuma4x_U8_Avx2});
#endif
  return k;
}

// Detail against `base` then synthesis from `filtered`, in place on a level-0 copy, gives what
// the fused pass writes; chroma bytes of a packed destination stay.
TEST(SoftenerKernels, FusedSynthesisEqualsDetailThenSynthesis) {
  std::mt19937 rng(7);
  // Random trials, then smooth ones where the filter left most coarse samples alone (level 0
  // near its prediction, a few samples far off so that some details saturate), then flat ones
  // with samples about 128 off the coarse level, on both sides of where details saturate.
  for (int trial = 0; trial < 1000; ++trial) {
    const bool packed = trial & 1, inPlace = (trial >> 1) & 1, smooth = trial >= 400, flat = trial >= 800;
    const int cw = 1 + int(rng() % 40), ch = 1 + int(rng() % 6), cpitch = cw + int(rng() % 3);
    const int W = std::max(1, 4 * cw - int(rng() % 4) * (trial % 3 == 0 ? 5 : 1));
    const int y0 = int(rng() % (4 * ch)), y1 = y0 + 1 + int(rng() % (4 * ch - y0));
    PagePlane base(ch, cpitch, cw), filtered(ch, cpitch, cw);
    int walk = int(rng() % 256);
    for (size_t i = 0; i < base.buf.size(); ++i) {
      const int step = smooth && !flat ? int(rng() % 13) - 6 : 0;
      base.buf.data()[i] = uint8_t(smooth ? (walk = std::clamp(walk + step, 0, 255)) : rng());
    }
    for (size_t i = 0; i < filtered.buf.size(); ++i) {
      // Mostly near the base, so details stay small, with a few far off to saturate.
      int d = rng() % 8 == 0 ? int(rng() % 256) - 128 : int(rng() % 9) - 4;
      if (smooth) d = rng() % 40 == 0 ? int(rng() % 9) - 4 : 0;
      filtered.buf.data()[i] = uint8_t(std::clamp(base.buf.data()[i] + d, 0, 255));
    }
    const int rowBytes = packed ? 2 * W : W, sp = rowBytes + int(rng() % 5), dpitch = rowBytes + int(rng() % 5);
    const int n = y1 - y0;
    PagePlane src(n, sp, rowBytes);
    for (size_t i = 0; i < src.buf.size(); ++i) src.buf.data()[i] = uint8_t(rng());
    if (smooth) {
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < W; ++x) {
          const int coarse = base.row(std::min(y / 4, ch - 1))[std::min(x / 4, cw - 1)];
          int v = flat ? coarse : coarse + int(rng() % 41) - 20;
          if (flat && rng() % 20 == 0) v += (rng() % 2 ? 1 : -1) * (125 + int(rng() % 7));
          if (!flat && rng() % 300 == 0) v = int(rng() % 256);
          src.row(y - y0)[packed ? 2 * x : x] = uint8_t(std::clamp(v, 0, 255));
        }
    }
    // The level-0 reference: fine rows 0 .. 4ch - 1 (rows outside y0 .. y1 random).
    const int fw = 4 * cw;
    std::vector<uint8_t> fine(size_t(fw) * 4 * ch);
    for (auto& v : fine) v = uint8_t(rng());
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < W; ++x) fine[size_t(y) * fw + x] = src.row(y - y0)[packed ? 2 * x : x];
    DetailLayer4x({base.buf.data(), cw, ch, cpitch}, {fine.data(), fw, 4 * ch, fw});
    SynthesisSkipFirstLayer({filtered.buf.data(), cw, ch, cpitch}, {fine.data(), fw, 4 * ch, fw});
    const CoarsePair cp{base.buf.data(), filtered.buf.data(), cpitch, cw, ch};
    for (const SynthesisKernel& k : SynthesisKernels()) {
      PagePlane own(n, inPlace ? sp : dpitch, rowBytes);
      if (inPlace)
        std::memcpy(own.buf.data(), src.buf.data(), src.buf.size());
      else
        for (size_t i = 0; i < own.buf.size(); ++i) own.buf.data()[i] = uint8_t(rng());
      const std::vector<uint8_t> before(own.buf.data(), own.buf.data() + own.buf.size());
      const uint8_t* from = inPlace ? own.buf.data() : src.buf.data();
      k.fn(cp, y0, y1, W, from, sp, own.buf.data(), own.pitch, packed);
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < own.pitch && size_t(y - y0) * own.pitch + x < own.buf.size(); ++x) {
          const uint8_t got = own.row(y - y0)[x];
          const bool luma = packed ? (x % 2 == 0 && x / 2 < W) : x < W;
          const uint8_t want = luma ? fine[size_t(y) * fw + (packed ? x / 2 : x)] : before[size_t(y - y0) * own.pitch + x];
          ASSERT_EQ(got, want) << k.name << " trial " << trial << " y " << y << " byte " << x
                               << " W " << W << " cw " << cw;
        }
    }
  }
}

// The fast kernels skip the second prediction where the filter left both coarse rows of a group
// as they were; here row 1 of columns 8..16 changed to the values row 0 holds in columns 40..48,
// which no check of the wrong columns may take for "unchanged".
TEST(SoftenerKernels, SynthesisSeesAChangedLowerCoarseRow) {
  const int cw = 48, ch = 2, W = 4 * cw;
  std::vector<uint8_t> base(size_t(cw) * ch), filtered;
  for (int i = 0; i < cw; ++i) base[i] = uint8_t(20 + (i * 5) % 200), base[cw + i] = uint8_t(150 + i % 7);
  filtered = base;
  for (int k = 0; k <= 8; ++k) filtered[cw + 8 + k] = base[cw - 8 + k];
  const CoarsePair cp{base.data(), filtered.data(), cw, cw, ch};
  std::mt19937 rng(3);
  std::vector<uint8_t> src(size_t(W) * 8);
  for (auto& v : src) v = uint8_t(rng());
  std::vector<uint8_t> want(src.size(), 0);
  SynthesizeLuma4x_U8_C(cp, 0, 8, W, src.data(), W, want.data(), W, false);
  for (const SynthesisKernel& k : SynthesisKernels()) {
    std::vector<uint8_t> got(src.size(), 0);
    k.fn(cp, 0, 8, W, src.data(), W, got.data(), W, false);
    EXPECT_TRUE(got == want) << k.name;
  }
}

TEST(SoftenerKernels, TwoTimesDetailAndSynthesisTwinsEqualPortable) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const int cw = 1 + int(rng() % 45), ch = 1 + int(rng() % 5);
    const int cp = cw + int(rng() % 3), fp = 2 * cw + int(rng() % 3);
    PagePlane coarse(ch, cp, cw), f1(2 * ch, fp, 2 * cw), f2(2 * ch, fp, 2 * cw);
    for (size_t i = 0; i < coarse.buf.size(); ++i) coarse.buf.data()[i] = uint8_t(rng());
    for (size_t i = 0; i < f1.buf.size(); ++i) f1.buf.data()[i] = uint8_t(rng());
    std::memcpy(f2.buf.data(), f1.buf.data(), f1.buf.size());
    const LevelView c{coarse.buf.data(), cw, ch, cp};
    if (trial & 1) {
      Synthesis_U8_C(c, {f1.buf.data(), 2 * cw, 2 * ch, fp});
      Synthesis_U8_Arm(c, {f2.buf.data(), 2 * cw, 2 * ch, fp});
    } else {
      DetailLayer2x_U8_C(c, {f1.buf.data(), 2 * cw, 2 * ch, fp});
      DetailLayer2x_U8_Arm(c, {f2.buf.data(), 2 * cw, 2 * ch, fp});
    }
    ASSERT_EQ(0, std::memcmp(f1.buf.data(), f2.buf.data(), f1.buf.size())) << "trial " << trial << " cw " << cw;
  }
}

TEST(SoftenerKernels, CoarseRowTwinsEqualPortable) {
  std::mt19937 rng(13);
  // Every luma value once, under a full mask: the noise table as the twin computes it.
  std::vector<uint8_t> luma(256), full(256, 255), a(256), b(256);
  for (int i = 0; i < 256; ++i) luma[i] = uint8_t(i);
  StrengthRow_U8_C(full.data(), luma.data(), a.data(), 256, 1024);
  StrengthRow_U8_Arm(full.data(), luma.data(), b.data(), 256, 1024);
  EXPECT_EQ(a, b);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + int(rng() % 70), mw = 1 + int(rng() % n);
    PagePlane mask(1, n, n), y(1, n, n), out1(1, n, n), out2(1, n, n), row1(1, n, n), row2(1, n, n);
    for (int i = 0; i < n; ++i) {
      mask.row(0)[i] = uint8_t(rng()), y.row(0)[i] = uint8_t(rng());
      row1.row(0)[i] = row2.row(0)[i] = uint8_t(rng());
    }
    const uint32_t soften = uint32_t(rng() % 101), white = uint32_t(rng() % 101);
    const uint32_t softenMul = soften * soften * 256 / 2500, whiteMul = 3 * white / 2;
    StrengthRow_U8_C(mask.row(0), y.row(0), out1.row(0), n, softenMul);
    StrengthRow_U8_Arm(mask.row(0), y.row(0), out2.row(0), n, softenMul);
    ASSERT_EQ(0, std::memcmp(out1.row(0), out2.row(0), n)) << "strength, n " << n << " mul " << softenMul;
    WhitenRow_U8_C(row1.row(0), mask.row(0), n, mw, whiteMul);
    WhitenRow_U8_Arm(row2.row(0), mask.row(0), n, mw, whiteMul);
    ASSERT_EQ(0, std::memcmp(row1.row(0), row2.row(0), n)) << "whiten, n " << n << " mw " << mw << " mul " << whiteMul;
  }
}

}  // namespace
