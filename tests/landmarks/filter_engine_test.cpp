// The strip filter engine of the base library: state construction, strip kernels fed in pieces
// against one whole-image pass, derivatives and the corner kernel against direct references,
// and the per-channel bilinear kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

// Checks image filter kernels by running them on small generated images and comparing the output
// with a plain reference computed in the test, or with the same kernel run another way. A strip
// filter test builds a state, passes it to a kernel with a size whose height the kernel rewrites
// to the rows it produced, then frees the state. Random input comes from generators with fixed
// seeds, so a failure repeats. Clamp pulls coordinates back inside the image, which gives the
// direct references their replicated borders. Destinations are often prefilled with a value the
// right answer cannot contain, so that unwritten pixels show up.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

TEST(FilterState, RefusedParametersLeaveNoState) {
  struct Case {
    int width, depth, channels, cols, rows, ax, ay;
  };
  // After the zero width and the depth of 2, the cases break one limit at a time: channels 0 and
  // 5, a zero column or row count, and an anchor outside the kernel. Anchors count from 0, so with
  // 3 columns an anchor of 3 is already one too far, and -1 is refused too.
  for (const Case& c : {Case{0, 1, 1, 3, 3, 1, 1}, Case{8, 2, 1, 3, 3, 1, 1}, Case{8, 9, 0, 3, 3, 1, 1},
                        Case{8, 9, 5, 3, 3, 1, 1}, Case{8, 9, 1, 0, 3, 0, 1}, Case{8, 9, 1, 3, 0, 1, 0},
                        Case{8, 9, 1, 3, 3, 3, 1}, Case{8, 9, 1, 3, 3, 1, 3}, Case{8, 9, 1, 3, 3, -1, 1}}) {
    // The pointer starts as a non-null junk value, so the check below passes only if the refused
    // call itself stores null.
    iqfFilterState* st = reinterpret_cast<iqfFilterState*>(1);
    TAVREL_iqfFilterInitAlloc(nullptr, c.width, c.depth, c.channels, {c.cols, c.rows}, {c.ax, c.ay}, nullptr,
                              QF_FILTER_SEPARABLE, &st);
    EXPECT_EQ(st, nullptr) << c.width << " " << c.depth << " " << c.channels << " " << c.cols << "x" << c.rows;
  }
  // Neither call has a result to compare: a null output pointer and a null state must simply be
  // tolerated, and the test passes this point by returning from both.
  TAVREL_iqfFilterInitAlloc(nullptr, 8, 9, 1, {3, 3}, {1, 1}, nullptr, QF_FILTER_SEPARABLE, nullptr);
  TAVREL_iqfFilterFree(nullptr, nullptr);

  // A morphology state keeps the element as a mask and its complement.
  const int32_t cross[9] = {0, -1, 0, -1, -1, -1, 0, -1, 0};
  iqfFilterState* m = nullptr;
  TAVREL_iqfFilterInitAlloc(nullptr, 8, QF_FILTER_8U, 1, {3, 3}, {1, 1}, cross, QF_SHAPE_CUSTOM, &m);
  ASSERT_NE(m, nullptr);
  const uint8_t* mask = static_cast<const uint8_t*>(m->kernelX);
  const uint8_t* inv = static_cast<const uint8_t*>(m->kernelY);
  for (int i = 0; i < 9; ++i) {
    // The element's -1 entries must come out as 255, not as a copied value or a 1, and its zeros
    // must stay 0.
    EXPECT_EQ(mask[i], cross[i] ? 255 : 0);
    EXPECT_EQ(inv[i], 255 - mask[i]);
  }
  TAVREL_iqfFilterFree(m, nullptr);

  // A full kernel keeps all cols x rows taps, 4 bytes each at these depths, ahead of the ring.
  const float fk[6] = {1.5f, -2, 3, 4.25f, -5, 6};
  const int32_t ik[6] = {7, -8, 9, -10, 11, -12};
  for (const int depth : {QF_FILTER_32F, QF_FILTER_8U16S}) {
    // One branch is cast to const void* because float and int32_t pointers have no common type for
    // the conditional operator; the other branch then converts by itself.
    const void* values = depth == QF_FILTER_32F ? static_cast<const void*>(fk) : ik;
    iqfFilterState* full = nullptr;
    // Three columns by two rows with the anchor at (2, 1) uses the largest anchor allowed on both
    // axes.
    TAVREL_iqfFilterInitAlloc(nullptr, 8, depth, 1, {3, 2}, {2, 1}, values, QF_FILTER_FULL, &full);
    ASSERT_NE(full, nullptr) << depth;
    ASSERT_NE(full->kernelX, nullptr);
    // The comparison is bytewise, so the taps must be stored unconverted and in the given order.
    // Both arrays hold six 4-byte values, so sizeof fk, 24 bytes, is right for the integer taps as
    // well.
    EXPECT_EQ(std::memcmp(full->kernelX, values, sizeof fk), 0) << depth;
    EXPECT_EQ(full->kernelY, nullptr);
    // The ring may start exactly where the 24 bytes of taps end or later, which leaves room for
    // alignment padding but not for overlap.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(full->ring), static_cast<const uint8_t*>(full->kernelX) + sizeof fk);
    TAVREL_iqfFilterFree(full, nullptr);
  }
}

TEST(FilterState, DerivativeAndSmoothingBuilders) {
  struct Case {
    int aperture, ox, oy;
    bool made;
    int cols, rows, flags;
  };
  // Swapping the derivative direction swaps the two low bytes of the flags: aperture 1 gives 10
  // and 1 for x, but 1 and 10 for y. That aperture also yields a one-dimensional kernel, 3 x 1 or
  // 1 x 3, while -1 yields 3 x 3. The refused cases are mixed orders (1, 1) at apertures 1 and -1,
  // the even aperture 4, aperture 9 and a third-order derivative.
  for (const Case& c : {Case{3, 1, 0, true, 3, 3, 10 | 0x10000 | (5 << 8)},
                        Case{3, 0, 2, true, 3, 3, 5 | 0x10000 | (13 << 8)},
                        Case{5, 1, 0, true, 5, 5, 2 | 0x10000 | (1 << 8)},
                        Case{7, 1, 0, true, 7, 7, 2 | 0x10000 | (1 << 8)},
                        Case{-1, 0, 1, true, 3, 3, 17 | 0x10000 | (10 << 8)},
                        Case{1, 1, 0, true, 3, 1, 10 | 0x10000 | (1 << 8)},
                        Case{1, 0, 1, true, 1, 3, 1 | 0x10000 | (10 << 8)},
                        Case{1, 1, 1, false, 0, 0, 0}, Case{-1, 1, 1, false, 0, 0, 0}, Case{4, 1, 0, false, 0, 0, 0},
                        Case{9, 1, 0, false, 0, 0, 0}, Case{3, 3, 0, false, 0, 0, 0}}) {
    iqfFilterState* st = nullptr;
    TAVREL_iqfInitDerivFilter(nullptr, 16, c.aperture, c.ox, c.oy, &st);
    ASSERT_EQ(st != nullptr, c.made) << "aperture " << c.aperture << " orders " << c.ox << "," << c.oy;
    // Refused cases end here; the zeros in their remaining fields are fillers and are not
    // compared.
    if (!st) continue;
    EXPECT_EQ(st->kernelCols, c.cols);
    EXPECT_EQ(st->kernelRows, c.rows);
    // Integer division centres the anchor: 3 columns give 1, and the single row of a 3 x 1 kernel
    // gives 0.
    EXPECT_EQ(st->anchorX, c.cols / 2);
    EXPECT_EQ(st->anchorY, c.rows / 2);
    EXPECT_EQ(st->flags, c.flags);
    EXPECT_EQ(st->depth, QF_FILTER_8U16S);
    TAVREL_iqfFilterFree(st, nullptr);
  }

  iqfFilterState* st = nullptr;
  TAVREL_iqfInitSmoothFilter(nullptr, 10, 3, {5, 3}, QF_BLUR, &st);
  ASSERT_NE(st, nullptr);
  // The box scale is the number of pixels under the window, 5 x 3 = 15.
  EXPECT_EQ(st->scale, 15.0);
  EXPECT_EQ(st->channels, 3);
  EXPECT_EQ(st->anchorX, 2);
  EXPECT_EQ(st->anchorY, 1);
  TAVREL_iqfFilterFree(st, nullptr);
  TAVREL_iqfInitSmoothFilter(nullptr, 10, 1, {3, 5}, QF_GAUSSIAN, &st);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->scale, 256.0);
  const float* kx = static_cast<const float*>(st->kernelX);
  const float* ky = static_cast<const float*>(st->kernelY);
  // The Gaussian taps are stored already normalised: (1, 2, 1) / 4 across and (1, 4, 6, 4, 1) / 16
  // down, each set summing to 1. These fractions are exact in binary, so comparing floats for
  // equality is sound.
  EXPECT_EQ(std::vector<float>(kx, kx + 3), (std::vector<float>{0.25f, 0.5f, 0.25f}));
  EXPECT_EQ(std::vector<float>(ky, ky + 5), (std::vector<float>{0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f}));
  TAVREL_iqfFilterFree(st, nullptr);
  for (int type : {QF_MEDIAN, QF_BILATERAL}) {
    // st still holds the pointer freed above, so the null check requires the call to overwrite it
    // when it refuses the type.
    TAVREL_iqfInitSmoothFilter(nullptr, 10, 1, {3, 3}, type, &st);
    EXPECT_EQ(st, nullptr);
  }
  float f[5];
  EXPECT_EQ(TAVREL_iqfInitDerivKernel(f, 1, 5, QF_FILTER_32F, 0), 2);
  // The 5-tap derivative is the central difference (-1, 0, 1) convolved with the smoother (1, 2,
  // 1): the middle tap is -1 + 1 = 0 and its neighbours are -2 and 2.
  EXPECT_EQ(std::vector<float>(f, f + 5), (std::vector<float>{-1, -2, 0, 2, 1}));
}

// One kernel with its state, its element size in and out, and a source of its input type.
struct KernelCase {
  const char* name;
  iqfFilterStripFunc fn;
  // Sizes are in bytes per channel element; the test derives its row steps, compared lengths and
  // source type from them.
  int inBytes, outBytes;
  int channels;
  iqfFilterState* (*make)(int width, int channels);
};

// The channel count is ignored because the derivative builder takes none; the parameter is there
// only to fit KernelCase::make, and the derivative cases use one channel.
iqfFilterState* Sobel(int width, int) {
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitDerivFilter(nullptr, width, 3, 1, 0, &st);
  return st;
}
iqfFilterState* SecondY5(int width, int) {
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitDerivFilter(nullptr, width, 5, 0, 2, &st);
  return st;
}
// The same kind of state drives both the 8-bit and the float box mean in the table below.
iqfFilterState* BoxMean(int width, int channels) {
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitSmoothFilter(nullptr, width, channels, {5, 7}, QF_BLUR, &st);
  return st;
}
iqfFilterState* Gauss(int width, int channels) {
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitSmoothFilter(nullptr, width, channels, {3, 9}, QF_GAUSSIAN, &st);
  return st;
}

// Feeding an image in strips (first, middle..., last) gives the rows of one whole-image pass,
// in order and with nothing written past a row's end; in place as well.
TEST(StripKernels, StripsGiveTheWholeImageResult) {
  // Element sizes, not function names, decide what is fed in: the float box mean goes through a
  // function with an 8u suffix, yet reads and writes 4-byte floats.
  const KernelCase cases[] = {
      {"derivative x", TAVREL_iqfSepFilterStrip_8u16s, 1, 2, 1, Sobel},
      {"second derivative y, 5 x 5", TAVREL_iqfSepFilterStrip_8u16s, 1, 2, 1, SecondY5},
      {"8-bit box mean, 3 channels", TAVREL_iqfBoxFilterStrip_8u, 1, 1, 3, BoxMean},
      {"float box mean", TAVREL_iqfSepFilterStrip_8u, 4, 4, 1, BoxMean},
      {"float Gaussian, 2 channels", TAVREL_iqfSepFilterStrip_32f, 4, 4, 2, Gauss},
  };
  std::mt19937 rng(7);
  for (const KernelCase& k : cases) {
    for (int trial = 0; trial < 12; ++trial) {
      // Widths run from 1 to 23 and heights from 1 to 30, so some images can be smaller than the
      // kernel, which is up to 9 rows tall. Border replication then has to work on both sides at
      // once.
      const int w = 1 + static_cast<int>(rng() % 23), h = 1 + static_cast<int>(rng() % 30);
      // The extra 3 and 5 bytes leave a gap after each row, so a kernel that confuses the step
      // with the row length fails. A width of 4 with 2 float channels gives a source step of 35.
      const int sstep = w * k.channels * k.inBytes + 3, dstep = w * k.channels * k.outBytes + 5;
      std::vector<uint8_t> src(static_cast<size_t>(sstep) * h);
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * k.channels; ++i) {
          uint8_t* p = src.data() + y * sstep;
          if (k.inBytes == 1) p[i] = static_cast<uint8_t>(rng());
          else {
            const float v = static_cast<float>(rng() % 10000) / 37.f;  // rows are not float-aligned
            std::memcpy(p + 4 * i, &v, 4);
          }
        }
      const uint8_t kGuard = 0xCD;
      std::vector<uint8_t> whole(static_cast<size_t>(dstep) * h + 64, kGuard), pieces = whole;
      // One state serves the whole pass, the strips and the in-place run in turn, so a pass that
      // begins with the whole or first stage must not depend on rows left from the previous one.
      iqfFilterState* st = k.make(w, k.channels);
      ASSERT_NE(st, nullptr) << k.name;
      qfSize all{w, h};
      // The height in the size is an input and an output: rows supplied on entry, rows written on
      // return. A whole pass must return as many as it was given.
      k.fn(src.data(), sstep, whole.data(), dstep, &all, st, QF_STRIP_WHOLE);
      EXPECT_EQ(all.height, h) << k.name;
      // y counts source rows fed and out counts rows received. They can drift apart, because a row
      // cannot be finished until the rows below it under the kernel have arrived.
      int y = 0, out = 0;
      while (y < h) {
        const int n = std::min(h - y, 1 + static_cast<int>(rng() % 5));
        // With h = 7, strips of 3 and 4 rows are sent as first and last; strips of 2, 3 and 2 put
        // a middle between them. A strip that covers the image alone must be sent as whole, since
        // it has to both start and flush.
        const int stage = y == 0 ? (n == h ? QF_STRIP_WHOLE : QF_STRIP_FIRST)
                                 : (y + n == h ? QF_STRIP_LAST : QF_STRIP_MIDDLE);
        // The size is rebuilt for each strip because the kernel overwrites its height.
        qfSize part{w, n};
        k.fn(src.data() + static_cast<size_t>(y) * sstep, sstep, pieces.data() + static_cast<size_t>(out) * dstep, dstep,
             &part, st, stage);
        // The destination advances by the rows actually returned, not by the n rows fed; using n
        // would leave holes and misplace later rows.
        out += part.height;
        y += n;
      }
      // By the last strip, the rows held back earlier must have been flushed, or the total falls
      // short of h.
      EXPECT_EQ(out, h) << k.name;
      for (int r = 0; r < h; ++r) {
        const size_t len = static_cast<size_t>(w) * k.channels * k.outBytes;
        EXPECT_EQ(0, std::memcmp(whole.data() + r * dstep, pieces.data() + r * dstep, len))
            << k.name << " " << w << " x " << h << " row " << r;
        for (size_t g = len; g < static_cast<size_t>(dstep); ++g) ASSERT_EQ(whole[r * dstep + g], kGuard) << k.name;
      }
      // Only kernels with equal element sizes can run in place. The derivatives write 2 bytes for
      // each byte read, so their output would run over source pixels not yet read.
      if (k.inBytes == k.outBytes) {
        std::vector<uint8_t> inPlace(src.begin(), src.end());
        qfSize sz{w, h};
        k.fn(inPlace.data(), sstep, inPlace.data(), sstep, &sz, st, QF_STRIP_WHOLE);
        for (int r = 0; r < h; ++r)
          EXPECT_EQ(0, std::memcmp(whole.data() + r * dstep, inPlace.data() + r * sstep,
                                   static_cast<size_t>(w) * k.channels * k.outBytes))
              << k.name << " in place, row " << r;
      }
      TAVREL_iqfFilterFree(st, nullptr);
    }
  }
  qfSize sz{4, 4};
  uint8_t buf[16] = {};
  // The no-op kernel must accept a null state and report zero rows.
  TAVREL_iqfFilterStripNop(buf, 4, buf, 4, &sz, nullptr, QF_STRIP_WHOLE);
  EXPECT_EQ(sz.height, 0);
}

TEST(StripKernels, DerivativesAndBoxMeanMatchDirectSums) {
  std::mt19937 rng(3);
  const int w = 13, h = 11;
  std::vector<uint8_t> src(w * h);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  auto at = [&](int x, int y) { return static_cast<int>(src[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]); };
  iqfFilterState* st = nullptr;
  TAVREL_iqfInitDerivFilter(nullptr, w, 3, 0, 1, &st);
  std::vector<int16_t> dy(w * h);
  qfSize sz{w, h};
  // The destination step is in bytes, hence w * 2 for 16-bit output.
  TAVREL_iqfSepFilterStrip_8u16s(src.data(), w, reinterpret_cast<uint8_t*>(dy.data()), w * 2, &sz, st, 0);
  TAVREL_iqfFilterFree(st, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The reference is the row below minus the row above, each weighted 1, 2, 1. Its largest
      // magnitude is 4 x 255 = 1020, so the 16-bit result is exact.
      const int ref = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                      (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
      ASSERT_EQ(dy[y * w + x], ref) << x << "," << y;
    }
  // A single 255 in black: (255 + 12) / 25 = 10 over its 5 x 5 neighbourhood.
  std::vector<uint8_t> dot(9 * 9, 0), mean(9 * 9, 99);
  dot[4 * 9 + 4] = 255;
  TAVREL_iqfInitSmoothFilter(nullptr, 9, 1, {5, 5}, QF_BLUR, &st);
  sz = {9, 9};
  TAVREL_iqfBoxFilterStrip_8u(dot.data(), 9, mean.data(), 9, &sz, st, 0);
  TAVREL_iqfFilterFree(st, nullptr);
  // Pixels 2 to 6 on both axes see the dot and become 10; the others become 0. The mean image
  // starts at 99, so a pixel left unwritten matches neither.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(mean[y * 9 + x], (std::abs(x - 4) <= 2 && std::abs(y - 4) <= 2) ? 10 : 0);
}

// Kernels come from the host: taps whose products pass 32 bits wrap modulo 2^32 (the sanitizer
// builds stop at a signed overflow), and the 16-bit result is the wrapped sum's low half, which
// for kernels that stay in range is the exact filter.
TEST(StripKernels, DerivativeSumsWrapForTapsPast32Bits) {
  const int w = 8, h = 5;
  std::vector<uint8_t> src(w * h);
  std::mt19937 rng(11);
  // Pixels from 200 to 255 make the products with large taps pass 32 bits: 200 x 0x40000000 is
  // already far beyond INT32_MAX.
  for (auto& v : src) v = static_cast<uint8_t>(200 + rng() % 56);
  auto at = [&](int x, int y) { return uint32_t{src[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]}; };
  // The first three values are the taps along x and the last three those along y. The first
  // kernel's sums are multiples of 2^30, so their low 16 bits, and the expected output, are 0. The
  // third is an ordinary Sobel kernel that never wraps.
  const std::vector<std::vector<int32_t>> kernels = {
      {0x40000000, 0x40000000, 0x40000000, 1, 1, 1},
      {INT32_MAX, INT32_MIN, 7, -3, 0x10001, INT32_MAX},
      {-1, 0, 1, 1, 2, 1},
  };
  for (const auto& k : kernels) {
    iqfFilterState* st = nullptr;
    TAVREL_iqfFilterInitAlloc(nullptr, w, QF_FILTER_8U16S, 1, {3, 3}, {1, 1}, k.data(), QF_FILTER_SEPARABLE, &st);
    ASSERT_NE(st, nullptr);
    std::vector<int16_t> out(w * h);
    qfSize sz{w, h};
    TAVREL_iqfSepFilterStrip_8u16s(src.data(), w, reinterpret_cast<uint8_t*>(out.data()), w * 2, &sz, st, 0);
    TAVREL_iqfFilterFree(st, nullptr);
    ASSERT_EQ(sz.height, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t s = 0;
        for (int j = 0; j < 3; ++j) {
          uint32_t r = 0;
          // The reference works in uint32_t, where wrapping is defined. A tap of -1 becomes 2^32 -
          // 1, and its product with 200 is -200 modulo 2^32, so negative taps need no special
          // case.
          for (int i = 0; i < 3; ++i) r += static_cast<uint32_t>(k[i]) * at(x - 1 + i, y - 1 + j);
          s += static_cast<uint32_t>(k[3 + j]) * r;
        }
        // Narrowing keeps the low half: a sum of -5 is 0xFFFFFFFB, whose low 16 bits 0xFFFB read
        // back as -5.
        ASSERT_EQ(out[y * w + x], static_cast<int16_t>(s)) << k[0] << " at " << x << "," << y;
      }
  }
}

// The tap kernels read their taps at the state's depth: 4-byte integers for the derivatives,
// floats for the Gaussian. A state of another depth (1-byte taps, or the other kind of 4-byte
// ones) would be filtered with taps read from the wrong bytes; it is refused like any unsuitable
// state, with no row written.
TEST(StripKernels, TapKernelsRefuseStatesOfAnotherDepth) {
  const uint8_t byteTaps[6] = {1, 2, 1, 1, 2, 1};
  const int32_t intTaps[6] = {-1, 0, 1, 1, 2, 1};
  const float floatTaps[6] = {0.25f, 0.5f, 0.25f, 0.25f, 0.5f, 0.25f};
  struct Case {
    const char* name;
    iqfFilterStripFunc fn;
    int depth;
    const void* taps;
  };
  const Case cases[] = {
      {"derivative, float taps", TAVREL_iqfSepFilterStrip_8u16s, QF_FILTER_32F, floatTaps},
      {"derivative, byte taps", TAVREL_iqfSepFilterStrip_8u16s, QF_FILTER_8U, byteTaps},
      {"Gaussian, integer taps", TAVREL_iqfSepFilterStrip_32f, QF_FILTER_8U16S, intTaps},
      {"Gaussian, byte taps", TAVREL_iqfSepFilterStrip_32f, QF_FILTER_8U, byteTaps},
  };
  for (const Case& c : cases) {
    iqfFilterState* st = nullptr;
    TAVREL_iqfFilterInitAlloc(nullptr, 8, c.depth, 1, {3, 3}, {1, 1}, c.taps, QF_FILTER_SEPARABLE, &st);
    // Building these states succeeds, as their depths are valid in themselves; the refusal has to
    // come from the kernel that is handed the wrong one.
    ASSERT_NE(st, nullptr) << c.name;
    // The 32-byte rows have room for 8 elements of 4 bytes, enough for either kernel, so the
    // buffers stay large enough even if a kernel wrongly runs.
    std::vector<uint8_t> src(8 * 4 * 4, 9), dst(src.size(), 0xCD);
    qfSize sz{8, 4};
    c.fn(src.data(), 32, dst.data(), 32, &sz, st, QF_STRIP_WHOLE);
    // Zero rows is how a kernel reports refusal; the size went in with a height of 4.
    EXPECT_EQ(sz.height, 0) << c.name;
    EXPECT_EQ(dst, std::vector<uint8_t>(src.size(), 0xCD)) << c.name;
    TAVREL_iqfFilterFree(st, nullptr);
  }
}

// Corner response against a direct evaluation: Sobel derivatives with replicated borders, box
// sums of their products, the smaller eigenvalue, normalised.
TEST(CornerKernel, MatchesADirectReferenceOnTallImages) {
  std::mt19937 rng(11);
  for (const int b : {1, 3, 5}) {
    const int w = 17, h = 40;  // tall enough for several strips
    std::vector<uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(((x / 4 + y / 5) & 1) ? 200 : 30) + rng() % 20;
    auto at = [&](int x, int y) { return static_cast<double>(src[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]); };
    std::vector<double> xx(w * h), xy(w * h), yy(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                          2 * at(x - 1, y) - at(x - 1, y + 1);
        const double gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                          2 * at(x, y - 1) - at(x + 1, y - 1);
        xx[y * w + x] = gx * gx, xy[y * w + x] = gx * gy, yy[y * w + x] = gy * gy;
      }
    // The work buffer holds 3 x (r + 1) rows of floats, with the width rounded up to a multiple of
    // 4. Here r is 7 for each b, and 17 becomes 20, giving 3 x 8 x 20 = 480 floats.
    const int r = std::max({b, 7, 3}), w4 = (w + 3) & ~3;
    std::vector<float> work(3 * (r + 1) * w4), dst(w * h, -1.f);
    TAVREL_iqfCornerMinEigenVal_8u32f(nullptr, src.data(), w, dst.data(), w * 4, {w, h}, 3, b, work.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double A = 0, B = 0, C = 0;
        // Division truncates toward zero, so b = 3 gives offsets -1 to 1, b = 5 gives -2 to 2, and
        // b = 1 only 0. Beyond the image the nearest pixel's derivative products are reused, not
        // recomputed.
        for (int j = -b / 2; j < b - b / 2; ++j)
          for (int i = -b / 2; i < b - b / 2; ++i) {
            const int k = Clamp(y + j, 0, h - 1) * w + Clamp(x + i, 0, w - 1);
            A += xx[k], B += xy[k], C += yy[k];
          }
        // This is the smaller eigenvalue of the matrix with rows (A, B) and (B, C). The divisor is
        // 16 x 255 x b^2, which for b = 3 is 36,720.
        const double ref = ((A + C) / 2 - std::sqrt((A - C) * (A - C) / 4 + B * B)) / (16.0 * 255 * b * b);
        // The tolerance is 0.001 absolute for references up to 1 and relative above that. The
        // eigenvalue cannot be negative, so a pixel still at its initial -1 fails.
        ASSERT_NEAR(dst[y * w + x], ref, 1e-3 * std::max(1.0, std::fabs(ref))) << "b " << b << " at " << x << "," << y;
      }
  }
}

// Every aperture divides by (2^(a - 1))^2 x 255 x b^2, the 3 x 3 Scharr one (a = -1) too;
// aperture 1 is a central difference without smoothing across it. The derivatives are exact
// whatever their size.
TEST(CornerKernel, EachApertureScalesByItsOwnPower) {
  struct Case {
    int aperture;
    std::vector<int> diff, smooth;  // x derivative = diff along x times smooth along y
  };
  const Case cases[] = {
      {1, {-1, 0, 1}, {0, 1, 0}},
      {-1, {-1, 0, 1}, {3, 10, 3}},
      {5, {-1, -2, 0, 2, 1}, {1, 4, 6, 4, 1}},
      // Derivatives of this aperture reach 255 x 10 x 64 = 163,200, past 16 bits.
      {7, {-1, -4, -5, 0, 5, 4, 1}, {1, 6, 15, 20, 15, 6, 1}}};
  std::mt19937 rng(5);
  const int w = 13, h = 21, b = 3;
  std::vector<uint8_t> src(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src[y * w + x] = static_cast<uint8_t>(((x / 3 + y / 4) & 1) ? 180 : 40) + rng() % 30;
  auto at = [&](int x, int y) { return static_cast<double>(src[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]); };
  for (const Case& c : cases) {
    // The kernel length comes from the tap list, not from the aperture: apertures 1 and -1 both
    // use three taps and a radius of 1.
    const int n = static_cast<int>(c.diff.size()), r = n / 2;
    std::vector<double> xx(w * h), xy(w * h), yy(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double gx = 0, gy = 0;
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            // The y derivative swaps the roles of the two tap lists, differencing along j and
            // smoothing along i.
            gx += c.diff[i] * c.smooth[j] * at(x - r + i, y - r + j);
            gy += c.smooth[i] * c.diff[j] * at(x - r + i, y - r + j);
          }
        xx[y * w + x] = gx * gx, xy[y * w + x] = gx * gy, yy[y * w + x] = gy * gy;
      }
    // With b = 3 the divisor is 2,295 for aperture 1 and 256 times that, 587,520, for aperture 5.
    // For -1 the power is (1/4)^2, so the divisor shrinks to about 143.4.
    const double scale = 1.0 / (std::pow(std::pow(2.0, c.aperture - 1), 2) * 255 * b * b);
    const int rows = std::max({b, 7, c.aperture}), w4 = (w + 3) & ~3;
    std::vector<float> work(3 * (rows + 1) * w4), dst(w * h, -1.f);
    TAVREL_iqfCornerMinEigenVal_8u32f(nullptr, src.data(), w, dst.data(), w * 4, {w, h}, c.aperture, b, work.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double A = 0, B = 0, C = 0;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i) {
            const int k = Clamp(y + j, 0, h - 1) * w + Clamp(x + i, 0, w - 1);
            A += xx[k], B += xy[k], C += yy[k];
          }
        const double ref = ((A + C) / 2 - std::sqrt((A - C) * (A - C) / 4 + B * B)) * scale;
        ASSERT_NEAR(dst[y * w + x], ref, 1e-3 * std::max(1.0, std::fabs(ref)))
            << "aperture " << c.aperture << " at " << x << "," << y;
      }
  }
}

// Through a pool: every state and buffer is given back, and pools too small for the states or
// the work buffer leave the destination unwritten.
TEST(CornerKernel, WholeImageCallsGiveEveryBlockBack) {
  std::vector<uint8_t> px(30 * 25);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37);
  qfImage src{QF_IMAGE_HEADER_SIZE, 30, 25, QF_DEPTH_8U, 1, 30, px.data()};
  for (size_t bytes : {size_t{1} << 20, size_t{2048}, size_t{6000}}) {
    std::vector<uint8_t> pool(bytes);
    MHandle h = MMemMgrCreate(pool.data(), pool.size());
    // The largest block available now is the baseline; getting the same figure back at the end
    // means nothing is still held and the pool is not left fragmented.
    const uint64_t free0 = GetMaxAllocMemSize(h);
    std::vector<float> out(30 * 25, -5.f);
    qfImage dst{QF_IMAGE_HEADER_SIZE, 30, 25, QF_DEPTH_32F, 1, 120, reinterpret_cast<uint8_t*>(out.data())};
    TAVREL_qfCornerMinEigenVal(h, &src, &dst, 3, 3);
    // The flag must be read before the smoothing call, which works in place on the same image and
    // could change out[0].
    const bool written = out[0] != -5.f;
    EXPECT_EQ(written, bytes == (size_t{1} << 20)) << bytes << " bytes";
    // Smoothing runs after a failed corner call too; in the small pools only its memory balance is
    // checked, not its pixels.
    TAVREL_qfSmooth(h, &dst, &dst, QF_GAUSSIAN, 3, 3);
    EXPECT_EQ(GetMaxAllocMemSize(h), free0) << bytes << " bytes";
    MMemMgrDestroy(h);
  }
}

TEST(ResizeKernels, EachChannelIsResampledAsItsOwnPlane) {
  std::mt19937 rng(5);
  // Going from 7 x 5 to 11 x 9 gives fractional ratios on both axes, so the outputs need real
  // interpolation.
  const qfSize ss{7, 5}, ds{11, 9};
  using Kernel = void (*)(const uint8_t*, int32_t, qfSize, uint8_t*, int32_t, qfSize, MHandle);
  const std::pair<int, Kernel> kernels[] = {
      {2, TAVREL_iqfResizeLinear_8u_C2}, {3, TAVREL_iqfResizeLinear_8u_C3}, {4, TAVREL_iqfResizeLinear_8u_C4}};
  for (const auto& k : kernels) {
    const int cn = k.first;
    std::vector<uint8_t> src(ss.width * ss.height * cn), dst(ds.width * ds.height * cn);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    k.second(src.data(), ss.width * cn, ss, dst.data(), ds.width * cn, ds, nullptr);
    for (int c = 0; c < cn; ++c) {
      std::vector<uint8_t> plane(ss.width * ss.height), out(ds.width * ds.height);
      // Channel c is copied out of the interleaved source, resized with the one-channel kernel,
      // and must equal the same channel of the interleaved result exactly, with no rounding
      // allowance.
      for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[i * cn + c];
      TAVREL_iqfResizeLinear_8u_C1(plane.data(), ss.width, ss, out.data(), ds.width, ds, nullptr);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(dst[i * cn + c], out[i]) << cn << " channels, channel " << c;
    }
  }
}

}  // namespace
