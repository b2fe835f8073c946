// Mask toolkit beyond the matting road: rectangles, bounds, morphology, labelling, fills, hull.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "matting/vmskd_mask_tools.h"
#include "norvale/vmskd.h"

namespace {

// A VmskdMask over its own bytes, rectangle = whole plane; rows are given as strings of
// '.' (0), '#' (255) or digits (value * 10).
struct Mask {
  VmskdMask m{};
  // The rectangle is set by hand after creation because several tools under test read it as their
  // working area. The bytes are zeroed so that tests can draw on an empty plane.
  explicit Mask(int w, int h) {
    qfvideomskd_MaskCreate(nullptr, &m, w, h);
    qfvideomskd_MaskSet(&m, 0);
    m.right = w, m.bottom = h;
  }
  // The first row sets the width, so the other rows must not be longer. '5' becomes 50, and ':'
  // follows '9' in ASCII, so it becomes 100.
  explicit Mask(const std::vector<std::string>& rows) : Mask(static_cast<int>(rows[0].size()), static_cast<int>(rows.size())) {
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) {
        const char c = rows[y][x];
        at(static_cast<int>(x), static_cast<int>(y)) = c == '#' ? 255 : c == '.' ? 0 : static_cast<uint8_t>((c - '0') * 10);
      }
  }
  // The plane is released here, so a Mask is passed by reference and never copied; two owners
  // would release the same bytes.
  ~Mask() { qfvideomskd_MaskRelease(nullptr, &m); }
  uint8_t& at(int x, int y) { return m.data[y * m.pitch + x]; }
  // Reads the plane back in the same notation, dropping the units: 99 shows as '9', and 1 to 9
  // show as '0', which is distinct from the '.' of a true zero.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (int y = 0; y < m.height; ++y) {
      std::string s;
      for (int x = 0; x < m.width; ++x) s += at(x, y) == 255 ? '#' : at(x, y) == 0 ? '.' : static_cast<char>('0' + at(x, y) / 10);
      out.push_back(s);
    }
    return out;
  }
};

// Both overloads list left, top, right, bottom, so a failed comparison prints in the order of the
// expected values.
std::vector<int> rect(const QVL_RECT& r) { return {r.left, r.top, r.right, r.bottom}; }
std::vector<int> rect(const VmskdMask& m) { return {m.left, m.top, m.right, m.bottom}; }

TEST(MattingMaskTools, RectanglesBoundsAndLineRanges) {
  const QVL_RECT a{0, 5, 10, 20}, b{3, 2, 8, 30};
  // The union takes the smaller left and top and the larger right and bottom; the intersection
  // does the opposite.
  EXPECT_EQ(rect(qfvideomskd_RectUnion(&a, &b)), (std::vector<int>{0, 2, 10, 30}));
  EXPECT_EQ(rect(qfvideomskd_RectIntersect(&a, &b)), (std::vector<int>{3, 5, 8, 20}));
  QVL_RECT t{-4, 3, 40, 9};
  // Sides are clamped one by one: -4 rises to 0, 40 drops to 32, 9 drops to 8, and the top of 3 is
  // already inside.
  qfvideomskd_RectTrim(&t, 0, 0, 32, 8);
  EXPECT_EQ(rect(t), (std::vector<int>{0, 3, 32, 8}));

  struct Case {
    std::vector<std::string> rows;
    // range is what MaskRange leaves in the mask's rectangle; valid is what MaskValidRect returns.
    std::vector<int> range, valid;
  } cases[] = {
      {{"....", "....", "...."}, {0, 0, 0, 0}, {4, 3, 1, 3}},          // nothing: zero range, (w, h, 1, h)
      {{"....", "..#.", "...."}, {2, 1, 3, 2}, {2, 1, 3, 2}},          // one pixel
      {{"#...", "....", "...#"}, {0, 0, 3, 2}, {0, 0, 4, 3}},          // right and bottom held at size - 1
      {{"....", ".#..", "..#.", "#..."}, {0, 1, 3, 3}, {0, 1, 3, 4}},  // pixels far apart in middle rows
  };
  for (auto& c : cases) {
    Mask k(c.rows);
    k.m.left = 0, k.m.top = 0;
    // This call comes before MaskRange, which overwrites the rectangle whose left and top
    // MaskValidRect adds to its answer.
    EXPECT_EQ(rect(qfvideomskd_MaskValidRect(&k.m, 0)), c.valid) << c.rows[1];
    qfvideomskd_MaskRange(&k.m);
    EXPECT_EQ(rect(k.m), c.range) << c.rows[1];
  }
  Mask o({"....", "..#."});
  o.m.left = 10, o.m.top = 20;  // the answer is moved by the rectangle's origin
  EXPECT_EQ(rect(qfvideomskd_MaskValidRect(&o.m, 0)), (std::vector<int>{12, 21, 13, 22}));
  // An origin at the ends of the 32-bit range holds the moved box there instead of wrapping it.
  struct Far {
    int32_t left, top;
    // pixel is the answer for a single set pixel at (2, 1), none the answer for an empty 4 x 2
    // mask, which is (4, 2, 1, 2) before the move. With left at INT32_MAX - 2, the 4 is held at
    // INT32_MAX while the 1 gives INT32_MAX - 1, so left can exceed right.
    std::vector<int> pixel, none;
  } fars[] = {
      {INT32_MAX, INT32_MAX, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}},
      {INT32_MAX - 2, 5, {INT32_MAX, 6, INT32_MAX, 7}, {INT32_MAX, 7, INT32_MAX - 1, 7}},
      {INT32_MIN, INT32_MIN + 1, {INT32_MIN + 2, INT32_MIN + 2, INT32_MIN + 3, INT32_MIN + 3},
       {INT32_MIN + 4, INT32_MIN + 3, INT32_MIN + 1, INT32_MIN + 3}},
  };
  for (const Far& f : fars) {
    SCOPED_TRACE(testing::Message() << "origin " << f.left << ", " << f.top);
    Mask p({"....", "..#."}), none({"....", "...."});
    p.m.left = none.m.left = f.left, p.m.top = none.m.top = f.top;
    EXPECT_EQ(rect(qfvideomskd_MaskValidRect(&p.m, 0)), f.pixel);
    EXPECT_EQ(rect(qfvideomskd_MaskValidRect(&none.m, 0)), f.none);
  }

  const uint8_t line[] = {0, 9, 10, 3, 200, 1};
  // The test includes the threshold, so 10 counts and 9 does not. The first hit, 2, sits in the
  // low 16 bits and one past the last hit, 5, in the high 16.
  EXPECT_EQ(qfvideomskd_MaskLineRange(line, 6, 10), 2u | 5u << 16);
  // With no hit the start equals the length, 6, and the end is 0.
  EXPECT_EQ(qfvideomskd_MaskLineRange(line, 6, 201), 6u);
}

TEST(MattingMaskTools, ZoomOffsetUnionAndIntersection) {
  Mask src({"1.2.", "....", "3.4.", "...."}), dst(2, 2);
  ASSERT_EQ(qfvideomskd_MaskZoomOut(&src.m, &dst.m), 0);
  // Halving takes the top-left pixel of each 2 x 2 block; an average of 10 and three zeros would
  // print as '0' instead of '1'.
  EXPECT_EQ(dst.rows(), (std::vector<std::string>{"12", "34"}));
  // This copies only the record, which still points at dst's bytes, so dst keeps its own width and
  // stays the one owner.
  VmskdMask empty = dst.m;
  empty.width = 0;
  EXPECT_EQ(qfvideomskd_MaskZoomOut(&src.m, &empty), -2);
  EXPECT_EQ(qfvideomskd_MaskZoomOut(nullptr, &dst.m), -2);

  Mask s({"#...", ".2..", "...."});
  ASSERT_EQ(qfvideomskd_MaskOffset(nullptr, &s.m, 2, 1), 0);
  // The pixel at (0, 0) lands on (2, 1) and the one at (1, 1) on (3, 2); vacated places become 0.
  EXPECT_EQ(s.rows(), (std::vector<std::string>{"....", "..#.", "...2"}));
  ASSERT_EQ(qfvideomskd_MaskOffset(nullptr, &s.m, -3, -2), 0);
  // The 255 moves to column -1 and is dropped for good, while the 20 at (3, 2) returns to (0, 0).
  EXPECT_EQ(s.rows(), (std::vector<std::string>{"2...", "....", "...."}));

  Mask a({"5.#", "5.3", ".6."}), b({"...", ".94", ".87"}), u(3, 3), n(3, 3);
  a.m.right = 2, a.m.bottom = 2;  // a: (0,0)-(2,2); b: (1,1)-(3,3)
  b.m.left = 1, b.m.top = 1;
  ASSERT_EQ(qfvideomskd_MaskUnion(&a.m, &b.m, &u.m), 0);
  // The larger value wins: 60 and 80 at (1, 2) give 80. The 255 at (2, 0) is kept although it lies
  // outside both input rectangles, since it is inside their union.
  EXPECT_EQ(u.rows(), (std::vector<std::string>{"5.#", "594", ".87"}));
  EXPECT_EQ(rect(u.m), (std::vector<int>{0, 0, 3, 3}));
  ASSERT_EQ(qfvideomskd_MaskIntersect(&a.m, &b.m, &n.m), 0);
  // min(a 0, b 90) at (1,1); the pixels right of and below it are past the intersection
  EXPECT_EQ(n.rows(), (std::vector<std::string>{"...", "...", "..."}));
  EXPECT_EQ(rect(n.m), (std::vector<int>{1, 1, 2, 2}));
  // n is already zero, so a stray value is planted to make the clearing visible.
  n.at(0, 0) = 99;
  b.m.right = b.m.left;  // an empty rectangle clears dst
  ASSERT_EQ(qfvideomskd_MaskIntersect(&a.m, &b.m, &n.m), 0);
  EXPECT_EQ(n.rows(), (std::vector<std::string>{"...", "...", "..."}));
}

TEST(MattingMaskTools, MorphologyKeepsTheBorderAndCrossErosionClearsIt) {
  Mask d({".......", ".......", ".......", "...#...", ".......", ".......", "#......"});
  ASSERT_EQ(qfvideomskd_MaskDilate(nullptr, &d.m, &d.m, 3), 0);
  // The size 3 covers one pixel to each side. The corner pixel at (0, 6) spreads to (1, 5), an
  // inner pixel, but not to (0, 5) or (1, 6), because the outermost rows and columns keep their
  // old values. Source and destination are the same mask here, so results must not feed back into
  // later pixels.
  EXPECT_EQ(d.rows(), (std::vector<std::string>{".......", ".......", "..###..", "..###..", "..###..", ".#.....", "#......"}));
  ASSERT_EQ(qfvideomskd_MaskErode(nullptr, &d.m, &d.m, 3), 0);
  // Erosion undoes the growth: (1, 5) has zero neighbours and goes, while the corner pixel
  // survives because it is on the border.
  EXPECT_EQ(d.rows(), (std::vector<std::string>{".......", ".......", ".......", "...#...", ".......", ".......", "#......"}));

  Mask p({"#####", "#.###", "#####", "#####", "#####"}), out(5, 5);
  ASSERT_EQ(qfvideomskd_MaskErod_Cross(nullptr, &p.m, &out.m, 1), 0);
  // Only the four straight neighbours count. The hole at (1, 1) clears (2, 1) and (1, 2), but (2,
  // 2) touches it diagonally and stays.
  EXPECT_EQ(out.rows(), (std::vector<std::string>{".....", "...#.", "..##.", ".###.", "....."}));
  Mask small(3, 2);
  EXPECT_EQ(qfvideomskd_MaskErod_Cross(nullptr, &p.m, &small.m, 1), -2);
}

// Brute-force 4-connected regions of one value, in raster order of their first pixel.
std::vector<VmskdRegion> floodRegions(Mask& k, uint8_t value, std::vector<std::pair<int, int>>* seeds) {
  const int W = k.m.width, H = k.m.height;
  std::vector<int> seen(static_cast<size_t>(W) * H, 0);
  std::vector<VmskdRegion> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (seen[y * W + x] || k.at(x, y) != value) continue;
      // The box starts as the seed pixel with inclusive right and bottom, so a single pixel has
      // left equal to right.
      VmskdRegion r{static_cast<uint32_t>(out.size() + 1), x, y, x, y, 0, 0, 0};
      // The seed is kept so the labelling test can read a region's label at a pixel known to
      // belong to it.
      seeds->push_back({x, y});
      int64_t sx = 0, sy = 0;
      std::vector<std::pair<int, int>> st{{x, y}};
      // Pixels are marked when pushed, not when popped; otherwise one could be stacked by two
      // neighbours and counted twice in the area and sums.
      seen[y * W + x] = 1;
      while (!st.empty()) {
        auto [px, py] = st.back();
        st.pop_back();
        ++r.area, sx += px, sy += py;
        r.left = std::min(r.left, px), r.right = std::max(r.right, px), r.top = std::min(r.top, py),
        r.bottom = std::max(r.bottom, py);
        const int nb[4][2] = {{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
        for (auto& q : nb)
          if (q[0] >= 0 && q[1] >= 0 && q[0] < W && q[1] < H && !seen[q[1] * W + q[0]] && k.at(q[0], q[1]) == value)
            seen[q[1] * W + q[0]] = 1, st.push_back({q[0], q[1]});
      }
      // The centre is the mean rounded down: columns 2 and 3 give 5 / 2 = 2. The area is at least
      // 1, so the division is always defined.
      r.cx = static_cast<int32_t>(sx / r.area), r.cy = static_cast<int32_t>(sy / r.area);
      out.push_back(r);
    }
  return out;
}

TEST(MattingMaskTools, RegionListsAndLabellingMatchAFloodFill) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    const int W = 5 + static_cast<int>(rng() % 30), H = 3 + static_cast<int>(rng() % 20);
    Mask k(W, H);
    // Setting a little over half of the pixels gives winding regions as well as single dots.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) k.at(x, y) = rng() % 100 < 55 ? 255 : 0;
    std::vector<std::pair<int, int>> seeds;
    const auto ref = floodRegions(k, 255, &seeds);
    VmskdRegion* regions = nullptr;
    int64_t n = -1;
    ASSERT_EQ(qfvideomskd_GetAllConnectRgn(nullptr, &k.m, 255, &regions, &n), 0);
    // This must stop the test on a mismatch, since the loop below indexes both lists by n.
    ASSERT_EQ(n, static_cast<int64_t>(ref.size())) << trial;
    for (int64_t i = 0; i < n; ++i) {
      const VmskdRegion &g = regions[i], &r = ref[static_cast<size_t>(i)];
      EXPECT_EQ((std::vector<int>{g.left, g.top, g.right, g.bottom, g.area, g.cx, g.cy}),
                (std::vector<int>{r.left, r.top, r.right, r.bottom, r.area, r.cx, r.cy}))
          << trial << " region " << i;
    }
    // The search allocated the records through its memory argument, so they go back with the same
    // null argument.
    qfvideomskd_JMemFree(nullptr, regions);

    // The one-pass labelling finds the same regions and flags the ones on the border.
    std::vector<uint16_t> labels(static_cast<size_t>(W) * H);
    std::vector<uint32_t> table(VMSKD_COLOR_MAX_LABELS);
    // The last argument is the number of table entries: 16384 matches the 14 bits kept by the
    // 0x3FFF mask below.
    const VmskdColorRecord rec =
        qfvideomskd_MaskColor(k.m.data, W, H, k.m.pitch, nullptr, 255, labels.data(), table.data(), 16384);
    ASSERT_EQ(rec.labels, static_cast<int32_t>(ref.size()));
    int passing = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const VmskdRegion& r = ref[i];
      passing += r.area;
      // Right and bottom are inclusive in the reference, hence the comparison with W - 1 and H -
      // 1.
      const bool border = r.left == 0 || r.top == 0 || r.right == W - 1 || r.bottom == H - 1;
      const uint16_t l = labels[static_cast<size_t>(seeds[i].second) * W + seeds[i].first];
      EXPECT_EQ((l & VMSKD_COLOR_BORDER_LABEL) != 0, border);
      // The label shares its 16 bits with the border flag, which has to be masked off before it
      // can index the table.
      const uint32_t entry = table[l & 0x3FFF];
      // The table entry packs the pixel count with a border flag of its own, so the two are
      // checked separately.
      EXPECT_EQ(static_cast<int>(entry & ~VMSKD_COLOR_BORDER_COUNT), r.area);
      EXPECT_EQ((entry & VMSKD_COLOR_BORDER_COUNT) != 0, border);
    }
    EXPECT_EQ(rec.pixels, passing);
  }
  // A U shape gets two provisional labels that must end as one; three separate pixels overrun a
  // table of three entries (labels 1 and 2 only).
  Mask u({"#.#", "#.#", "###"});
  std::vector<uint16_t> labels(9);
  std::vector<uint32_t> table(4);
  // The columns meet only in the last row, so the count has to be taken after merging.
  EXPECT_EQ(qfvideomskd_MaskColor(u.m.data, 3, 3, u.m.pitch, nullptr, 255, labels.data(), table.data(), 4).labels, 1);
  Mask dots({"#.#.#"});
  EXPECT_EQ(qfvideomskd_MaskColor(dots.m.data, 5, 1, dots.m.pitch, nullptr, 255, labels.data(), table.data(), 3).labels, -1);
}

int32_t atLeast50(uint8_t pixel, uint8_t) { return pixel >= 50; }
// Saturates at 255 so that a bright pixel does not wrap to a small value.
uint8_t plusTen(uint8_t old, uint8_t, uint8_t*) { return static_cast<uint8_t>(std::min(255, old + 10)); }

TEST(MattingMaskTools, SeedAndScanLineFillsStayInsideTheirArea) {
  // A set value that still passes the test must not loop; the fill stops at the rectangle.
  Mask k({"55.5", "5..5", "5555", "...."});
  k.m.right = 3;  // column 3 is outside
  // The left column gives three pixels, (1, 0) one, and (1, 2) and (2, 2) two more, 6 in total.
  // The new value 60 still passes atLeast50, so visited pixels cannot be told by their value.
  EXPECT_EQ(qfvideomskd_MaskFillBySeed(nullptr, &k.m, 0, 0, atLeast50, 0, plusTen, 0), 6);
  EXPECT_EQ(k.rows(), (std::vector<std::string>{"66.5", "6..5", "6665", "...."}));
  // The fill replaces the rectangle with the box of what it filled: bottom went from 4 to 3.
  EXPECT_EQ(rect(k.m), (std::vector<int>{0, 0, 3, 3}));
  EXPECT_EQ(qfvideomskd_MaskFillBySeed(nullptr, &k.m, 2, 0, atLeast50, 0, nullptr, 255), 0);  // seed fails the test

  Mask f({"7777", "7..7", "7777"});
  // The two zeros enclosed by the ring are filled, and their number is returned.
  EXPECT_EQ(qfvideomskd_MaskFill(&f.m, nullptr, 0, nullptr, 255), 2);
  // No hole is left, so the count is 0, yet the 70s still become 10s and the 255s are left alone.
  EXPECT_EQ(qfvideomskd_MaskFill_Spec(&f.m, 70, 10), 0);
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"1111", "1##1", "1111"}));

  Mask s({"##.##", "#..#.", "####.", "....#"});
  std::vector<QVL_POINT> stack(16);
  // The fill passes through the third row and back up to (4, 0). The pixel at (4, 3) touches (3,
  // 2) only diagonally and keeps its 255.
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&s.m, 0, 0, 255, 50, stack.data(), 16), 10);
  EXPECT_EQ(s.rows(), (std::vector<std::string>{"55.55", "5..5.", "5555.", "....#"}));
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&s.m, 4, 3, 255, 255, stack.data(), 16), 0);  // from == to
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&s.m, 2, 0, 255, 1, stack.data(), 16), 0);    // seed not from
  Mask big(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) big.at(x, y) = (x % 2 == 0 || y % 8 == 0) ? 255 : 0;
  // Two stack entries are few for this comb of columns, so only an upper bound is checked: no
  // pixel may be counted twice.
  EXPECT_LE(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&big.m, 0, 0, 255, 9, stack.data(), 2), 40 * 40);  // tiny stack
}

TEST(MattingMaskTools, HullAndLines) {
  Mask l({"#....", "#....", "#....", "#####"});
  EXPECT_EQ(qfvideomskd_MaskConvex(nullptr, &l.m, 255, 100, nullptr), 3);
  // ':' stands for 100. The hull's corners are (0, 0), (0, 3) and (4, 3); its outline is drawn and
  // the interior stays 0.
  EXPECT_EQ(l.rows(), (std::vector<std::string>{"::...", ":.:..", ":..:.", ":::::"}));
  Mask none(3, 3);
  EXPECT_EQ(qfvideomskd_MaskConvex(nullptr, &none.m, 255, 100, nullptr), 0);
  Mask block({"##", "##"});  // every corner of the smallest square is a vertex
  EXPECT_EQ(qfvideomskd_MaskConvex(nullptr, &block.m, 255, 100, nullptr), 4);

  Mask d(5, 3);
  nce::vmskd::_MaskDrawLine(d.m.data, d.m.pitch, 0, 0, 4, 2, nullptr, 255);
  // The line steps once per column, and an exact half stays on the earlier row: x = 1 gives y =
  // 0.5, drawn at 0.
  EXPECT_EQ(d.rows(), (std::vector<std::string>{"##...", "..##.", "....#"}));
  // With a callback the new value comes from the old pixel instead of the fixed value 0: 255
  // saturates and 0 becomes 10.
  nce::vmskd::_MaskDrawLine(d.m.data, d.m.pitch, 0, 2, 0, 0, plusTen, 0);
  EXPECT_EQ(d.at(0, 0), 255);
  EXPECT_EQ(d.at(0, 1), 10);

  uint32_t t[6] = {0, 1, 1, 3, 3, 5};  // chains 2 -> 1 and 4 -> 3
  EXPECT_EQ(nce::vmskd::_UnionFindMerge(t, 4, 2), 1u);
  // The roots are 3 and 1, and the smaller one wins. Both chains now point straight at 1, while
  // entry 5 is untouched.
  EXPECT_EQ((std::vector<uint32_t>(t, t + 6)), (std::vector<uint32_t>{0, 1, 1, 1, 1, 5}));
}

// The seed fill keeps above the rectangle's exclusive bottom; the scan-line fill's run stops at
// column 0 and never wraps into the end of the row above.
TEST(MattingMaskTools, FillsStopAtTheRectangleBottomAndTheRowStart) {
  Mask k({"5555", "5555", "5555", "5555"});
  k.m.bottom = 2;
  // Four columns by two rows give 8; the rows below hold the same value, so only the rectangle can
  // stop the fill.
  EXPECT_EQ(qfvideomskd_MaskFillBySeed(nullptr, &k.m, 1, 0, atLeast50, 0, plusTen, 0), 8);
  EXPECT_EQ(k.rows(), (std::vector<std::string>{"6666", "6666", "5555", "5555"}));
  Mask s({"...#", "##..", "...."});  // pitch 4: the byte before (0, 1) is (3, 0)
  std::vector<QVL_POINT> stack(16);
  // A run that went left past column 0 would take in (3, 0) and return 3.
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&s.m, 1, 1, 255, 50, stack.data(), 16), 2);
  EXPECT_EQ(s.rows(), (std::vector<std::string>{"...#", "55..", "...."}));
  // A seed left of the row or above the mask fills nothing, though the byte before (0, 1) holds
  // the colour sought.
  Mask t({"...#", "##..", "...."});
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&t.m, -1, 1, 255, 50, stack.data(), 16), 0);
  EXPECT_EQ(qfvideomskd_MaskFillBySeed_ScanLine_Spec(&t.m, 3, -1, 255, 50, stack.data(), 16), 0);
  EXPECT_EQ(t.rows(), (std::vector<std::string>{"...#", "##..", "...."}));
}

// A line of one point sets that point; the labelling refuses missing buffers and sizes below 1.
TEST(MattingMaskTools, OnePointLineAndLabellingRefusals) {
  Mask d(4, 3);
  nce::vmskd::_MaskDrawLine(d.m.data, d.m.pitch, 2, 1, 2, 1, nullptr, 255);
  EXPECT_EQ(d.rows(), (std::vector<std::string>{"....", "..#.", "...."}));
  std::vector<uint16_t> labels(16);
  std::vector<uint32_t> table(16);
  // The refusals report -2 in the label count, distinct from the -1 of a table that is too small.
  EXPECT_EQ(qfvideomskd_MaskColor(nullptr, 4, 3, 4, nullptr, 255, labels.data(), table.data(), 16).labels, -2);
  EXPECT_EQ(qfvideomskd_MaskColor(d.m.data, 4, 3, 4, nullptr, 255, nullptr, table.data(), 16).labels, -2);
  EXPECT_EQ(qfvideomskd_MaskColor(d.m.data, 0, 3, 4, nullptr, 255, labels.data(), table.data(), 16).labels, -2);
  EXPECT_EQ(qfvideomskd_MaskColor(d.m.data, 4, 0, 4, nullptr, 255, labels.data(), table.data(), 16).labels, -2);
  // The region search refuses a missing record pointer or count alike.
  VmskdRegion* regions = nullptr;
  // Starting at 7 rather than 0 shows that a refused call leaves the count unwritten.
  int64_t n = 7;
  EXPECT_EQ(qfvideomskd_GetAllConnectRgn(nullptr, &d.m, 255, nullptr, &n), -2);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(qfvideomskd_GetAllConnectRgn(nullptr, &d.m, 255, &regions, nullptr), -2);
  EXPECT_EQ(regions, nullptr);
}

}  // namespace
