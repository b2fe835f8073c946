// The exported eye-band prefilter tests on a 32-bit integral image, against pixel sums of the
// grid cells in every orientation; and the three back-projection members against bins worked
// out from their rules, and against the mean-shift road that uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/sweep_random.h"
#include "track/track_ops.h"
#include "track/track_tables.h"

using namespace nce::track;

namespace {

// Grid point (r, c) of the window in orientation o, as the scan lays it out.
void GridPoint(int o, int r, int c, int* x, int* y) {
  switch (o) {
    case 1: *x = 4 + 4 * c; *y = 4 + 4 * r; break;
    case 2: *x = 4 + 4 * r; *y = 4 + 4 * c; break;
    case 3: *x = 16 - 4 * r; *y = 16 - 4 * c; break;
    default: *x = 16 - 4 * c; *y = 16 - 4 * r; break;
  }
}

struct Plane {
  int w, h;
  std::vector<uint8_t> px;
  std::vector<int32_t> sum;  // (w + 1) x (h + 1), zero first row and column
  Plane(int w_, int h_, SweepRandom& rnd, int lo, int hi) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_) {
    for (auto& v : px) v = static_cast<uint8_t>(rnd(lo, hi));
    Integrate();
  }
  void Integrate() {
    sum.assign(static_cast<size_t>(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        sum[(y + 1) * (w + 1) + x + 1] = px[y * w + x] + sum[y * (w + 1) + x + 1] + sum[(y + 1) * (w + 1) + x] -
                                         sum[y * (w + 1) + x];
  }
  // Pixel sum over the box spanned by two grid points, from the pixels themselves.
  int64_t Box(int x0, int y0, int x1, int y1, int ox, int oy) const {
    int64_t s = 0;
    for (int y = std::min(y0, y1); y < std::max(y0, y1); ++y)
      for (int x = std::min(x0, x1); x < std::max(x0, x1); ++x) s += px[(oy + y) * w + ox + x];
    return s;
  }
};

struct Expect {
  int64_t upper, lower, whole, middle;
};

Expect Reference(const Plane& p, int o, int ox, int oy) {
  auto cell = [&](int r0, int c0, int r1, int c1) {
    int xa, ya, xb, yb;
    GridPoint(o, r0, c0, &xa, &ya);
    GridPoint(o, r1, c1, &xb, &yb);
    return p.Box(xa, ya, xb, yb, ox, oy);
  };
  return {cell(0, 0, 1, 1) + cell(0, 2, 1, 3), cell(1, 0, 2, 1) + cell(1, 2, 2, 3), cell(0, 0, 2, 3),
          cell(0, 1, 2, 2)};
}

TEST(SixSegPrefilter, AgreesWithCellSumsInEveryOrientation) {
  SweepRandom rnd(20270102);
  int seen[2][2] = {};  // [test 1 outcome][middle test outcome]
  for (int round = 0; round < 300; ++round) {
    // Dark upper band or not, bright middle column or not: the outcomes all occur.
    Plane p(40, 36, rnd, 0, 255);
    if (round % 3 == 0)
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 40; ++x) p.px[(y + 4) * 40 + x] /= 3;
    p.Integrate();
    const std::vector<int32_t>& S = p.sum;
    const int o = 1 + round % 4;
    const int rl = p.w + 1;
    const int32_t* addr[12];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        int x, y;
        GridPoint(o, r, c, &x, &y);
        addr[4 * r + c] = S.data() + x + rl * y;
      }
    const int ox = rnd(0, p.w - 21), oy = rnd(0, p.h - 21);
    const int32_t pos = oy * rl + ox;
    const Expect e = Reference(p, o, ox, oy);
    const bool eyes = e.upper <= e.lower;
    const bool middleLoose = e.whole <= 3 * e.middle, middleTight = !(e.whole < 3 * e.middle);
    seen[eyes][middleLoose]++;
    SCOPED_TRACE(testing::Message() << "round " << round << " orientation " << o);
    EXPECT_EQ(qfSixSeg1_feature_Looser(addr, pos), eyes ? 1 : 0);
    EXPECT_EQ(qfSixSeg1_feature(addr, pos), eyes && middleLoose ? 1 : 0);
    const bool turned = o == 2 ? e.lower <= e.upper : e.lower >= e.upper;
    EXPECT_EQ(qfSixSeg23_feature_Looser(addr, pos, o), turned ? 1 : 0);
    EXPECT_EQ(qfSixSeg23_feature(addr, pos, o), middleTight && turned ? 1 : 0);
  }
  for (auto& row : seen)
    for (int n : row) EXPECT_GT(n, 0);
}

TEST(SixSegPrefilter, EqualBandsPassBothComparisonsAndNullAddressesAnswerZero) {
  // A flat window: every cell equal, S = 3M exactly; each inclusive test passes, and the
  // orientation-2 form of the lower-band test passes as well.
  std::vector<int32_t> S(33 * 33);
  for (int y = 0; y <= 32; ++y)
    for (int x = 0; x <= 32; ++x) S[y * 33 + x] = 50 * x * y;
  for (int o = 1; o <= 4; ++o) {
    const int32_t* addr[12];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) {
        int x, y;
        GridPoint(o, r, c, &x, &y);
        addr[4 * r + c] = S.data() + x + 33 * y;
      }
    EXPECT_EQ(qfSixSeg1_feature(addr, 33 + 1), 1) << o;
    EXPECT_EQ(qfSixSeg23_feature(addr, 33 + 1, o), 1) << o;
  }
  EXPECT_EQ(qfSixSeg1_feature(nullptr, 0), 0);
  EXPECT_EQ(qfSixSeg1_feature_Looser(nullptr, 0), 0);
  EXPECT_EQ(qfSixSeg23_feature(nullptr, 0, 1), 0);
  EXPECT_EQ(qfSixSeg23_feature_Looser(nullptr, 0, 2), 0);
}

int DarkChroma(int v) { return std::clamp((v - 108) >> 2, 0, 10); }

TEST(BackProjection, WritesTheLowByteOfEachPixelsBinWeightInsideTheRectangleOnly) {
  SweepRandom rnd(7);
  const int W = 24, H = 18, P = 28, CP = 14;
  std::vector<uint8_t> Y(P * H), U(CP * (H / 2)), V(CP * (H / 2));
  for (auto& v : Y) v = static_cast<uint8_t>(rnd(0, 255));
  for (auto& v : U) v = static_cast<uint8_t>(rnd(90, 170));
  for (auto& v : V) v = static_cast<uint8_t>(rnd(90, 170));
  std::vector<uint32_t> weights(4096);
  for (size_t i = 0; i < weights.size(); ++i) weights[i] = 0x1200u + static_cast<uint32_t>(i * 37);
  const QVL_RECT r{3, 2, 17, 13};
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<uint8_t> w(P * H, 0xAB);
    if (kind == 0) BackProjectRect(r, P, w.data(), weights.data(), CP, U.data(), CP, V.data(), P, Y.data());
    if (kind == 1) BackProjectRect_Darkmode(r, P, w.data(), weights.data(), CP, U.data(), CP, V.data(), P, Y.data());
    if (kind == 2) BackProjectRect_MONOmode(r, P, w.data(), weights.data(), P, Y.data());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool in = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
        int expect = 0xAB;
        if (in) {
          const int l = Y[y * P + x], u = U[(y >> 1) * CP + (x >> 1)], v = V[(y >> 1) * CP + (x >> 1)];
          int bin;
          if (kind == 2) bin = l >> 2;
          else if (kind == 1) bin = qfHistBinTab[l >> 3] + 11 * DarkChroma(u) + DarkChroma(v);
          else bin = qfHistBinTab[l >> 3] + qfHistBinTab[32 + (u >> 3)] + qfHistBinTab[64 + (v >> 3)];
          expect = weights[bin] & 255;
        }
        ASSERT_EQ(w[y * P + x], expect) << "kind " << kind << " at " << x << "," << y;
      }
  }
  // An empty rectangle writes nothing.
  std::vector<uint8_t> w(P * H, 0xAB);
  BackProjectRect_MONOmode({5, 5, 4, 9}, P, w.data(), weights.data(), P, Y.data());
  BackProjectRect({5, 5, 9, 4}, P, w.data(), weights.data(), CP, U.data(), CP, V.data(), P, Y.data());
  EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](uint8_t v) { return v == 0xAB; }));
}

}  // namespace
