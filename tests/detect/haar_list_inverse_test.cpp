// Inverse deviations of a window list over a Haar cascade's bound 16-bit integral: windows of every
// brightness (sums above 65535 included), both position packings, 32- and 64-bit squared sums,
// against sums taken pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "detect/fpqf_core.h"
#include "detect/haar_cascade.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"

namespace {

constexpr int kW = 48, kH = 40;  // source pixels; windows at x 0..28, y 0..20

enum class Pattern { kRandom, kBright, kWhite, kFlat, kChecker, kDarkTopBrightBottom };

std::vector<uint8_t> MakeImage(Pattern p, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> g(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t v = 0;
      switch (p) {
        case Pattern::kRandom: v = static_cast<uint8_t>(rng()); break;
        case Pattern::kBright: v = static_cast<uint8_t>(200 + rng() % 56); break;
        case Pattern::kWhite: v = 255; break;
        case Pattern::kFlat: v = 93; break;
        case Pattern::kChecker: v = ((x + y) & 1) ? 255 : 0; break;
        case Pattern::kDarkTopBrightBottom: v = static_cast<uint8_t>(y < kH / 2 ? rng() % 40 : 215 + rng() % 41); break;
      }
      g[static_cast<size_t>(y) * kW + x] = v;
    }
  return g;
}

// The cascade fields the list pass reads, bound as the detector binds them at scale 1.0; the
// integrals are written here from the pixels (16-bit entries modulo 65536, squared sums modulo
// 2^32 or exact in 64 bits).
struct Bound {
  qfMemManager* arena = fpqf_qfCreateMemManager(8 << 20, nullptr);
  qfHaarCascade c{};
  qfImage* narrow = nullptr;
  qfImage* square = nullptr;

  Bound(const std::vector<uint8_t>& g, int narrowRow, int squareRow, bool square64) {
    narrow = fpqf_qfCreateImage({narrowRow, kH + 1}, QF_DEPTH_16S, 1, arena);
    square = fpqf_qfCreateImage({squareRow, kH + 1}, square64 ? QF_DEPTH_64S : QF_DEPTH_32S, 1, arena);
    std::memset(narrow->data, 0, static_cast<size_t>(narrow->rowBytes) * narrow->height);
    std::memset(square->data, 0, static_cast<size_t>(square->rowBytes) * square->height);
    std::vector<int64_t> S(static_cast<size_t>(kW + 1) * (kH + 1)), Q(S.size());
    auto at = [](int x, int y) { return static_cast<size_t>(y) * (kW + 1) + x; };
    for (int y = 0; y <= kH; ++y)
      for (int x = 0; x <= kW; ++x) {
        if (x > 0 && y > 0) {
          const int64_t v = g[static_cast<size_t>(y - 1) * kW + x - 1];
          S[at(x, y)] = v + S[at(x - 1, y)] + S[at(x, y - 1)] - S[at(x - 1, y - 1)];
          Q[at(x, y)] = v * v + Q[at(x - 1, y)] + Q[at(x, y - 1)] - Q[at(x - 1, y - 1)];
        }
        const int64_t s = S[at(x, y)], q = Q[at(x, y)];
        const uint16_t s16 = static_cast<uint16_t>(s);
        std::memcpy(narrow->data + y * narrow->rowBytes + 2 * x, &s16, 2);
        if (square64) {
          std::memcpy(square->data + y * square->rowBytes + 8 * x, &q, 8);
        } else {
          const uint32_t q32 = static_cast<uint32_t>(q);
          std::memcpy(square->data + y * square->rowBytes + 4 * x, &q32, 4);
        }
      }
    c.windowWidth = c.windowHeight = 20;
    fpqf_qfGetMat(narrow, &c.narrowSum, nullptr);
    fpqf_qfGetMat(square, &c.squareSum, nullptr);
    qfSetImagesForHaarClassifierCascade(&c, 1.0);
  }
  ~Bound() { fpqf_qfDestroyMemManager(&arena); }
};

// 2^28 / root of 324 * sum(p^2) - sum(p)^2 over the 18 x 18 pixels inside the 20 x 20 window.
int32_t ReferenceInverse(const std::vector<uint8_t>& g, int x0, int y0) {
  int64_t s = 0, q = 0;
  for (int y = y0 + 1; y < y0 + 19; ++y)
    for (int x = x0 + 1; x < x0 + 19; ++x) {
      const int64_t v = g[static_cast<size_t>(y) * kW + x];
      s += v, q += v * v;
    }
  const int64_t v = 324 * q - s * s;
  if (v < 1) return 0;
  EXPECT_LT(v, int64_t{1} << 31);
  const uint32_t r = qfISqrt32(static_cast<int32_t>(v));
  return r ? static_cast<int32_t>((1u << 28) / r) : 0;
}

using Pass = void (*)(const qfHaarCascade*, int32_t, qfSparseInvEntry*, int32_t);

}  // namespace

TEST(HaarListInverse, EveryWindowMatchesThePixelSums) {
  const struct {
    const char* name;
    Pass pass;
    int packRow;     // positions are y * packRow + x
    int narrowRow;   // entries per row of the 16-bit integral
    int squareRow;   // entries per row of the squared-sum integral
    bool square64;
  } forms[] = {
      {"FT, 32-bit squares", ComputeInvVar_FT, 256, 256, kW + 1, false},
      {"FT, 64-bit squares", ComputeInvVar_FT, 256, 256, kW + 1, true},
      {"FT, wide squared-sum rows", ComputeInvVar_FT, 256, 256, 300, false},
      {"FD, 32-bit squares", ComputeInvVar_FD, 1024, 1024, 1024, false},
      {"FD, 64-bit squares", ComputeInvVar_FD, 1024, 1024, 1024, true},
  };
  const Pattern patterns[] = {Pattern::kRandom, Pattern::kBright, Pattern::kWhite, Pattern::kFlat, Pattern::kChecker,
                              Pattern::kDarkTopBrightBottom};
  for (const auto& f : forms)
    for (const Pattern p : patterns) {
      const auto g = MakeImage(p, 122 + static_cast<uint32_t>(p));
      Bound b(g, f.narrowRow, f.squareRow, f.square64);
      std::vector<qfSparseInvEntry> list;
      for (int y = 0; y + 20 <= kH; ++y)
        for (int x = 0; x + 20 <= kW; ++x) list.push_back({y * f.packRow + x, -7});
      f.pass(&b.c, 12345, list.data(), static_cast<int32_t>(list.size()));
      for (const auto& e : list) {
        const int x = e.position % f.packRow, y = e.position / f.packRow;
        ASSERT_EQ(e.inverse, ReferenceInverse(g, x, y)) << f.name << ", pattern " << static_cast<int>(p) << " at " << x << "," << y;
      }
    }
}

TEST(HaarListInverse, WindowSumsAboveSixteenBitsAreExact) {
  // A window of 255s sums to 82,620: read in one piece modulo 65536 it would look like 17,084
  // and a flat window would get a large inverse instead of 0. A bright random window has a
  // real deviation, which a wrapped sum would inflate.
  for (const Pattern p : {Pattern::kWhite, Pattern::kBright}) {
    const auto g = MakeImage(p, 7);
    Bound b(g, 256, kW + 1, false);
    qfSparseInvEntry e[2] = {{0, -1}, {5 * 256 + 9, -1}};
    ComputeInvVar_FT(&b.c, 0, e, 2);
    EXPECT_EQ(e[0].inverse, ReferenceInverse(g, 0, 0));
    EXPECT_EQ(e[1].inverse, ReferenceInverse(g, 9, 5));
    if (p == Pattern::kWhite) EXPECT_EQ(e[0].inverse, 0);
    else EXPECT_GT(e[0].inverse, 0);
  }
}

TEST(HaarListInverse, EmptyListsAndMissingCascadesWriteNothing) {
  const auto g = MakeImage(Pattern::kRandom, 3);
  Bound b(g, 256, kW + 1, false);
  qfSparseInvEntry e{3, -9};
  for (const Pass pass : {ComputeInvVar_FT, ComputeInvVar_FD}) {
    pass(&b.c, 0, &e, 0);
    pass(&b.c, 0, &e, -4);
    pass(nullptr, 0, &e, 1);
    pass(&b.c, 0, nullptr, 1);
    EXPECT_EQ(e.inverse, -9);
  }
}

// A cascade bound to only one of the 16-bit integral and the squared-sum integral has no window
// sums to read: every entry gets inverse 0.
TEST(HaarListInverse, WindowsOfACascadeMissingAnIntegralGetInverseZero) {
  const auto g = MakeImage(Pattern::kRandom, 5);
  ASSERT_GT(ReferenceInverse(g, 0, 0), 0);
  for (const bool narrowOnly : {true, false}) {
    Bound b(g, 256, kW + 1, false);
    b.c = qfHaarCascade{};
    b.c.windowWidth = b.c.windowHeight = 20;
    fpqf_qfGetMat(narrowOnly ? b.narrow : b.square, narrowOnly ? &b.c.narrowSum : &b.c.squareSum, nullptr);
    qfSetImagesForHaarClassifierCascade(&b.c, 1.0);
    for (const Pass pass : {ComputeInvVar_FT, ComputeInvVar_FD}) {
      qfSparseInvEntry e[2] = {{0, -7}, {3 * 256 + 4, -7}};
      pass(&b.c, 0, e, 2);
      EXPECT_EQ(e[0].inverse, 0) << narrowOnly;
      EXPECT_EQ(e[1].inverse, 0) << narrowOnly;
    }
  }
}
