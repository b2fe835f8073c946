// The 8-connected labelling against a brute-force flood fill, and the run eraser and its
// protected zone against the run rules, on random masks dense enough to meet every
// neighbour pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/mmem.h"
#include "norvale/vmskd.h"

namespace {

// Runs library plane operations and compares every result with a slow, plain recomputation held in
// row-major vectors indexed y * W + x. Plane owns one library image for its scope and gives typed
// pixel access. The labelling and hole tests gather regions with an explicit stack, while the
// eraser tests share refLineErase and differ in how they build the protected zone. Hole filling
// and in-place erasing overwrite their input, so the reference copy has to be taken before the
// library call.
struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t depth = 8) : p(qfvideomskd_CreateImg(nullptr, w, h, depth, 1)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  // Here x counts 32-bit elements rather than bytes, so this accessor fits only planes created
  // with depth 32.
  int32_t& i32(int64_t x, int64_t y) { return reinterpret_cast<int32_t*>(p->rows[y])[x]; }
  uint8_t& u8(int64_t x, int64_t y) { return p->rows[y][x]; }
};

// The box is inclusive on all four sides: a one-pixel region at (3, 4) has left = right = 3 and
// top = bottom = 4. The coordinate sums are kept in 64 bits and become a centre only when divided
// by area.
struct RefRegion {
  int left, top, right, bottom, area = 0;
  int64_t sx = 0, sy = 0;
};

TEST(MattingLabelReference, LabellingMatchesAFloodFillOfEightNeighbours) {
  SweepRandom rnd(404);
  for (int round = 0; round < 120; ++round) {
    // The first three rounds force widths 1, 2 and 3 at height 2. At width 1 no pixel has x >= 1,
    // so the expected region count is zero.
    const int W = round < 3 ? round + 1 : rnd(2, 31), H = round < 3 ? 2 : rnd(2, 23);
    const int density = rnd(20, 70), g = round % 5 == 4 ? 255 : 0;
    Plane in(W, H, 32), lab(W, H, 32);
    // Foreground takes two values, 255 or 260 over background 0, and 0 or -5 over background 255.
    // Neighbours with different values still have to join one region, because membership depends
    // only on differing from g.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) in.i32(x, y) = rnd(0, 99) < density ? 255 - g + rnd(0, 1) * (g ? -5 : 5) : g;
    // Flood fill of the pixels other than g, leaving out row 0 and column 0; regions are
    // numbered in raster order of their first pixel.
    std::vector<int> ref(static_cast<size_t>(W) * H, 0);
    std::vector<RefRegion> regs;
    auto on = [&](int x, int y) { return x >= 1 && y >= 1 && x < W && y < H && in.i32(x, y) != g; };
    for (int y = 1; y < H; ++y)
      for (int x = 1; x < W; ++x) {
        if (!on(x, y) || ref[y * W + x]) continue;
        regs.push_back({x, y, x, y});
        const int id = static_cast<int>(regs.size());
        std::vector<std::pair<int, int>> stack{{x, y}};
        // A pixel is marked when it is pushed, not when it is popped, so no pixel enters the stack
        // twice and none is counted twice in the area.
        ref[y * W + x] = id;
        while (!stack.empty()) {
          auto [cx, cy] = stack.back();
          stack.pop_back();
          // This reference stays valid through the loop body because regs grows only when a new
          // region starts, outside the stack loop.
          RefRegion& r = regs.back();
          r.left = std::min(r.left, cx), r.top = std::min(r.top, cy);
          r.right = std::max(r.right, cx), r.bottom = std::max(r.bottom, cy);
          // Pixels in the last column or row stretch the box but do not count towards area or
          // centre. With W = 10, a region covering x = 7 to 9 in one inner row has right = 9 but
          // area 2.
          if (cx <= W - 2 && cy <= H - 2) ++r.area, r.sx += cx, r.sy += cy;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (on(cx + dx, cy + dy) && !ref[(cy + dy) * W + cx + dx]) {
                ref[(cy + dy) * W + cx + dx] = id;
                stack.push_back({cx + dx, cy + dy});
              }
        }
      }
    VmskdRegion* out = nullptr;
    const int32_t n = qfvideomskd_Connectivity_labeling2(nullptr, in.p, g, lab.p, &out);
    ASSERT_EQ(n, static_cast<int32_t>(regs.size())) << "round " << round << " " << W << "x" << H;
    for (int k = 0; k < n; ++k) {
      const RefRegion& r = regs[k];
      const VmskdRegion& o = out[k];
      EXPECT_EQ(o.label, static_cast<uint32_t>(k + 1));
      ASSERT_EQ((std::vector<int>{o.left, o.top, o.right, o.bottom, o.area}),
                (std::vector<int>{r.left, r.top, r.right, r.bottom, r.area}))
          << "round " << round << " region " << k;
      // A region lying wholly in the last row or column has area 0, so it has no centre to compare
      // and the division must be skipped.
      if (r.area > 0) {
        EXPECT_EQ(o.cx, r.sx / r.area);
        EXPECT_EQ(o.cy, r.sy / r.area);
      }
    }
    // The label map is compared only inside the one-pixel border. Background pixels there must
    // hold g itself, which is not necessarily 0.
    for (int y = 1; y <= H - 2; ++y)
      for (int x = 1; x <= W - 2; ++x)
        ASSERT_EQ(lab.i32(x, y), ref[y * W + x] ? ref[y * W + x] : g) << "round " << round << " at " << x << "," << y;
    for (int x = 0; x < W; ++x) ASSERT_EQ(lab.i32(x, 0), g);  // the first row belongs to no region
    MMemFree(nullptr, out);
  }
}

TEST(MattingLabelReference, HoleFillingFillsOnlyHolesClearOfTheMargin) {
  SweepRandom rnd(77);
  for (int round = 0; round < 60; ++round) {
    const int W = rnd(3, 24), H = rnd(3, 20);
    Plane p(W, H, 32);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) p.i32(x, y) = rnd(0, 99) < 65 ? 255 : 0;
    std::vector<int32_t> before(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) before[y * W + x] = p.i32(x, y);
    // Reference: 8-connected regions of non-255 pixels (row 0 and column 0 left out) whose
    // box stays 2 pixels from every edge become 255 over their interior pixels.
    std::vector<int> id(static_cast<size_t>(W) * H, 0);
    // Starts as a copy of the input, so everything outside an accepted hole is also checked to be
    // unchanged.
    std::vector<int32_t> want = before;
    auto on = [&](int x, int y) { return x >= 1 && y >= 1 && x < W && y < H && before[y * W + x] != 255; };
    int next = 0;
    for (int y = 1; y < H; ++y)
      for (int x = 1; x < W; ++x) {
        if (!on(x, y) || id[y * W + x]) continue;
        ++next;
        std::vector<std::pair<int, int>> stack{{x, y}}, members;
        id[y * W + x] = next;
        int l = x, t = y, r = x, b = y;
        while (!stack.empty()) {
          auto [cx, cy] = stack.back();
          stack.pop_back();
          members.push_back({cx, cy});
          l = std::min(l, cx), t = std::min(t, cy), r = std::max(r, cx), b = std::max(b, cy);
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (on(cx + dx, cy + dy) && !id[(cy + dy) * W + cx + dx]) {
                id[(cy + dy) * W + cx + dx] = next;
                stack.push_back({cx + dx, cy + dy});
              }
        }
        // The whole region is rejected as soon as its box enters the margin. With W = 10 the box
        // must lie within columns 2 to 7; widths 3 and 4 leave no room for a hole, so those masks
        // must come back unchanged.
        if (l < 2 || t < 2 || r >= W - 2 || b >= H - 2) continue;
        for (auto [mx, my] : members)
          if (mx <= W - 2 && my <= H - 2) want[my * W + mx] = 255;
      }
    ASSERT_EQ(qfvideomskd_Region_Filling(nullptr, p.p, 0), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(p.i32(x, y), want[y * W + x]) << "round " << round << " at " << x << "," << y;
  }
  EXPECT_EQ(qfvideomskd_Region_Filling(nullptr, nullptr, 0), VMSKD_ERR_NULL);
}

// Run eraser of the rules: row runs ended by a non-255 pixel, then column runs.
void refLineErase(std::vector<uint8_t>& m, int W, int H, const QVL_RECT& z, int L) {
  // The row pass must finish first, since the column pass reads what it left. A vertical line one
  // pixel wide that avoids the last column is gone before columns are measured, because each of
  // its rows is a run of length 1.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W;) {
      if (m[y * W + x] != 255) {
        ++x;
        continue;
      }
      const int s = x;
      while (x < W && m[y * W + x] == 255) ++x;
      // A run reaching the last column has no pixel to end it and is kept whatever its length.
      if (x >= W) break;
      const int len = x - s;
      // Single pixels go even inside the zone; longer runs under L go only outside it. Here x is
      // one past the run's end, so with z.left = 5 a run over columns 2 to 4 gives x = 5 and is
      // still protected. The zone's bottom is never consulted.
      if (len == 1 || (len < L && (s > z.right || y < z.top || x < z.left)))
        std::fill(m.begin() + y * W + s, m.begin() + y * W + x, 0);
    }
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H;) {
      if (m[y * W + x] != 255) {
        ++y;
        continue;
      }
      const int s = y;
      while (y < H && m[y * W + x] == 255) ++y;
      if (y >= H) break;
      const int len = y - s;
      // Columns are protected by their x alone; unlike the row pass, this test ignores the zone's
      // top.
      if (len == 1 || (len < L && (x > z.right || x < z.left)))
        for (int k = s; k < y; ++k) m[k * W + x] = 0;
    }
}

TEST(MattingLabelReference, RunEraserAndItsZonesFollowTheRunRules) {
  SweepRandom rnd(515);
  for (int round = 0; round < 90; ++round) {
    const int W = rnd(1, 27), H = rnd(1, 19), type = round % 4;  // 0 rectangle, 1 16 points, 2 95 points, 3 none
    Plane m(W, H), out(W, H);
    std::vector<uint8_t> ref(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.u8(x, y) = ref[y * W + x] = rnd(0, 99) < 60 ? 255 : static_cast<uint8_t>(rnd(0, 1) * 128);
    // The rectangle may start off the image or reach past it, but its width and height are never
    // negative here.
    QVL_RECT f{rnd(-3, W), rnd(-3, H), 0, 0};
    f.right = f.left + rnd(0, W), f.bottom = f.top + rnd(0, H);
    std::vector<QVL_POINT> pts(95);
    for (auto& q : pts) q = QVL_POINT{rnd(-4, W + 4), rnd(-4, H + 4)};
    QVL_RECT zone{};
    int L = 0;
    // The zone reaches a fifth of the rectangle's height above it, stopping at row 0: top 6 and
    // bottom 16 give 6 - 10 / 5 = 4.
    if (type == 0) zone = {f.left, std::max(0, f.top - (f.bottom - f.top) / 5), f.right, f.bottom}, L = 4;
    // The top is point 14 mirrored across point 2: heights 5 and 8 give 2 * 5 - 8 = 2, held at 0
    // or more. Type 2 does the same with places 21 and 9.
    if (type == 1) zone = {pts[12].x, std::max(0, 2 * pts[2].y - pts[14].y), pts[13].x, pts[14].y}, L = 5;
    if (type == 2) zone = {pts[1].x, std::max(0, 2 * pts[21].y - pts[9].y), pts[17].x, pts[9].y}, L = 5;
    if (type != 3) refLineErase(ref, W, H, zone, L);
    // Periods of 3 and 4 share no factor, so each type runs both in place and into a separate
    // plane.
    const bool inPlace = round % 3 == 0;
    ASSERT_EQ(qfvideomskd_LineFilterByFeaturePts(m.p, &f, type, pts.data(), inPlace ? m.p : out.p), 0);
    Plane& got = inPlace ? m : out;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(got.u8(x, y), ref[y * W + x]) << "round " << round << " type " << type;
    // Needs the separate-output case, because m must still hold the original mask to be copied.
    if (type != 3 && !inPlace) {
      // The eraser itself on the same mask and zone gives the same result.
      Plane again(W, H);
      for (int y = 0; y < H; ++y) std::memcpy(again.p->rows[y], m.p->rows[y], static_cast<size_t>(W));
      ASSERT_EQ(qfvideomskd_Line_Erase(again.p, &zone, L), 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(again.u8(x, y), ref[y * W + x]);
    }
  }
  Plane a(4, 4), b(5, 4);
  QVL_RECT f{0, 0, 4, 4};
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(a.p, &f, 0, nullptr, b.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(a.p, &f, 1, nullptr, a.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(a.p, &f, 2, nullptr, a.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(nullptr, &f, 0, nullptr, a.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_LineFilterByFeaturePts(a.p, nullptr, 0, nullptr, a.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Line_Erase(a.p, nullptr, 4), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Line_Erase(nullptr, &f, 4), VMSKD_ERR_VALUE);
}

TEST(MattingLabelReference, OutlineReductionAndPlaneWidening) {
  // The 16 points are the 95-point places 39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3,
  // 15, 9 and the midpoint of 67 and 70, each clamped into the image.
  QVL_POINT p95[95], p16[16];
  // x runs from -40 to 242 and y from 1 to 189, so a 200 x 150 image clamps some points. Place 3
  // has x = -31 and becomes 0; place 84 is (212, 169) and becomes (199, 149).
  for (int k = 0; k < 95; ++k) p95[k] = QVL_POINT{3 * k - 40, 2 * k + 1};
  // The midpoint x is 221 / 2 = 110 after truncation, and y = 200 is clamped to 149.
  p95[67] = {100, 200}, p95[70] = {121, 200};
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p95, p16, 200, 150), 0);
  const int map[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(p16[k].x, std::clamp(p95[map[k]].x, 0, 199)) << k;
    EXPECT_EQ(p16[k].y, std::clamp(p95[map[k]].y, 0, 149)) << k;
  }
  EXPECT_EQ(p16[15].x, 110);
  EXPECT_EQ(p16[15].y, 149);
  p95[67] = {-7, -3}, p95[70] = {0, 0};  // a negative midpoint truncates toward zero, then clamps
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p95, p16, 1, 1), 0);
  for (const QVL_POINT& q : p16) EXPECT_TRUE(q.x == 0 && q.y == 0);
  EXPECT_EQ(qfvideomskd_Trans95ptsTo16pts(nullptr, p16, 10, 10), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Trans95ptsTo16pts(p95, nullptr, 10, 10), VMSKD_ERR_NULL);

  // Byte planes of one or three channels widen their first channel into 32 bits; planes of
  // other sizes are left alone.
  VmskdPlane* rgb = qfvideomskd_CreateImg(nullptr, 5, 3, 8, 3);
  VmskdPlane* wide = qfvideomskd_CreateImg(nullptr, 5, 3, 32, 1);
  VmskdPlane* other = qfvideomskd_CreateImg(nullptr, 4, 3, 32, 1);
  // Starting at 200 puts bytes above 127 in the plane, so a widening that treated them as signed
  // would give negative values and fail.
  for (int64_t i = 0; i < rgb->size; ++i) rgb->data[i] = static_cast<uint8_t>(i * 7 + 200);
  qfvideomskd_U1to_I32(rgb, wide);
  qfvideomskd_U1to_I32(rgb, other);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(reinterpret_cast<int32_t*>(wide->rows[y])[x], rgb->rows[y][3 * x]);
  for (int64_t i = 0; i < other->size; ++i) EXPECT_EQ(other->data[i], 0);
  qfvideomskd_U1to_I32(nullptr, wide);
  qfvideomskd_ReleaseImg(nullptr, &rgb);
  qfvideomskd_ReleaseImg(nullptr, &wide);
  qfvideomskd_ReleaseImg(nullptr, &other);
}

TEST(MattingLabelReference, FarPointsAndRectanglesAreWorkedOutWithoutOverflow) {
  // Zone tops from points or rectangles near the ends of the 32-bit range are held at the
  // range's ends instead of wrapping.
  SweepRandom rnd(6);
  const int W = 12, H = 9;
  struct Case {
    int type;
    QVL_RECT f;
    int p2y, p14y;
    QVL_RECT zone;
  };
  // In the first case 2 * INT32_MAX + 5 is held at INT32_MAX, which puts every row above the zone.
  // In the last the height is negative, so subtracting a fifth of it raises the top past the
  // limit, and it is held there too.
  const Case cases[] = {
      {1, {0, 0, 12, 9}, INT32_MAX, -5, {2, INT32_MAX, 9, -5}},
      {2, {0, 0, 12, 9}, INT32_MIN, INT32_MAX, {2, 0, 9, INT32_MAX}},
      {0, {1, INT32_MIN + 1, 10, INT32_MAX}, 0, 0, {1, 0, 10, INT32_MAX}},
      {0, {1, INT32_MAX - 1, 10, INT32_MIN}, 0, 0, {1, INT32_MAX, 10, INT32_MIN}},
  };
  for (const Case& c : cases) {
    Plane m(W, H);
    std::vector<uint8_t> ref(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.u8(x, y) = ref[y * W + x] = rnd(0, 99) < 60 ? 255 : 0;
    std::vector<QVL_POINT> pts(95, QVL_POINT{5, 5});
    // One array serves both point layouts: places 12 and 1 give left = 2, places 13 and 17 give
    // right = 9.
    pts[12].x = pts[1].x = 2, pts[13].x = pts[17].x = 9;
    pts[2].y = pts[21].y = c.p2y, pts[14].y = pts[9].y = c.p14y;
    refLineErase(ref, W, H, c.zone, c.type == 0 ? 4 : 5);
    ASSERT_EQ(qfvideomskd_LineFilterByFeaturePts(m.p, &c.f, c.type, pts.data(), m.p), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(m.u8(x, y), ref[y * W + x]) << "type " << c.type << " at " << x << "," << y;
  }
  // The nose midpoint of two far points.
  QVL_POINT p95[95] = {}, p16[16];
  // The x sum is 4294967292, beyond 32 bits. Wrapped, it would be -4 and clamp to 0, so the
  // expected 49 shows the sum was formed in a wider range.
  p95[67] = {INT32_MAX, INT32_MIN}, p95[70] = {INT32_MAX - 2, INT32_MIN};
  ASSERT_EQ(qfvideomskd_Trans95ptsTo16pts(p95, p16, 50, 40), 0);
  EXPECT_EQ(p16[15].x, 49);
  EXPECT_EQ(p16[15].y, 0);
}

}  // namespace
