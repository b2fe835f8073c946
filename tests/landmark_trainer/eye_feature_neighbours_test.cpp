// The eye trainer's climb moves: every neighbour is one step of its group, keeps the kind's layout
// (B and C where they were in A, a kind-5 pair's gap, a kind-6 pair's corner), and stays inside the
// window at every scan scale; moves that would leave it are dropped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "landmarks/eye_cascade.h"
#include "landmarks/eye_center.h"
#include "tools/landmark_trainer/trainer.h"

namespace {

using namespace tvl;

bool Inside(const EclRect& r) { return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= 20 && r.y + r.h <= 20; }

// Where B (or C) lies in A, in B-sized units; the same for a feature and its neighbours.
struct Layout {
  int cols, rows, col, row;
  bool operator==(const Layout&) const = default;
};
Layout InA(const EclRect& A, const EclRect& B) {
  EXPECT_EQ(A.w % B.w, 0);
  EXPECT_EQ(A.h % B.h, 0);
  EXPECT_EQ((B.x - A.x) % B.w, 0);
  EXPECT_EQ((B.y - A.y) % B.h, 0);
  return {A.w / B.w, A.h / B.h, (B.x - A.x) / B.w, (B.y - A.y) / B.h};
}

TEST(LandmarkTrainerClimb, EyeFeatureNeighboursAreOneStepAndKeepTheLayout) {
  constexpr int kUnitW[11] = {2, 1, 3, 1, 2, 1, 1, 3, 1, 4, 1}, kUnitH[11] = {1, 2, 1, 3, 2, 1, 1, 1, 3, 1, 4};
  struct Case {
    int kind;
    EclRect A, B, C;
    int expected[5];  // neighbours per group: across, down, width, height, kind-5 gap
  };
  const Case cases[] = {
      {0, {0, 0, 2, 20}, {0, 0, 1, 20}, {}, {1, 0, 1, 1, 0}},          // corner, full height
      {5, {2, 5, 4, 3}, {10, 5, 4, 3}, {}, {2, 2, 2, 2, 1}},           // side by side, gap 4 (the widest)
      {6, {6, 2, 3, 4}, {2, 6, 4, 3}, {}, {2, 2, 1, 1, 0}},            // B down-left; square A dropped
      {9, {4, 16, 16, 4}, {16, 16, 4, 4}, {}, {1, 1, 1, 1, 0}},        // last quarter, bottom-right
      {4, {8, 8, 4, 6}, {8, 8, 2, 3}, {10, 11, 2, 3}, {2, 2, 2, 2, 0}},
      {7, {0, 3, 9, 5}, {6, 3, 3, 5}, {}, {1, 2, 2, 2, 0}},            // third of three, left edge
  };
  double fs[ECL_MAX_SCALES];
  int32_t fq[ECL_MAX_SCALES];
  EclScaleFactors(3, fs, fq);
  for (const Case& cs : cases) {
    lmt::EyeFeature f;
    f.kind = cs.kind, f.A = cs.A, f.B = cs.B, f.C = cs.C;
    for (int g = 0; g < 5; ++g) {
      const std::vector<lmt::EyeFeature> ns = lmt::EyeFeatureNeighbours(f, g);
      EXPECT_EQ(static_cast<int>(ns.size()), cs.expected[g]) << "kind " << cs.kind << " group " << g;
      for (const lmt::EyeFeature& n : ns) {
        SCOPED_TRACE(testing::Message() << "kind " << cs.kind << " group " << g);
        EXPECT_EQ(n.kind, f.kind);
        const int d[4] = {n.A.x - f.A.x, n.A.y - f.A.y, n.A.w - f.A.w, n.A.h - f.A.h};
        const int step[4] = {1, 1, kUnitW[f.kind], kUnitH[f.kind]};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(std::abs(d[k]), k == g ? step[k] : 0) << "component " << k;
        EXPECT_TRUE(Inside(n.A) && Inside(n.B));
        if (f.kind == 5) {
          const bool across = f.B.y == f.A.y;
          EXPECT_EQ(n.B.y == n.A.y, across);
          EXPECT_EQ(n.B.w, n.A.w);
          EXPECT_EQ(n.B.h, n.A.h);
          const int gf = across ? f.B.x - f.A.x - f.A.w : f.B.y - f.A.y - f.A.h;
          const int gn = across ? n.B.x - n.A.x - n.A.w : n.B.y - n.A.y - n.A.h;
          EXPECT_EQ(std::abs(gn - gf), g == 4 ? 1 : 0);
        } else if (f.kind == 6) {
          EXPECT_NE(n.A.w, n.A.h);
          EXPECT_EQ(n.B.w, n.A.h);
          EXPECT_EQ(n.B.h, n.A.w);
          EXPECT_EQ(n.B.y, n.A.y + n.A.h);
          EXPECT_EQ(n.B.x, f.B.x > f.A.x ? n.A.x + n.A.w : n.A.x - n.A.h);
        } else {
          EXPECT_TRUE(InA(n.A, n.B) == InA(f.A, f.B));
          if (f.kind == 4) {
            EXPECT_TRUE(InA(n.A, n.C) == InA(f.A, f.C));
          }
        }
        EclScaledFeature sf;
        for (int s = 0; s < 3; ++s) EXPECT_TRUE(EclScaleFeature(n.kind, n.A, n.B, fq[s], ECL_PATCH + 1, &sf));
      }
    }
  }
}

}  // namespace
