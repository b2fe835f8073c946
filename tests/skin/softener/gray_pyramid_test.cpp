// The grey pyramid's reduce and expand members against brute-force references written from
// their row and column rules, at the sizes where the first and last outputs differ from the
// middle ones, with planes that end at a page boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/page_buffer.h"
#include "common/sweep_random.h"
#include "skin/softener/gray_pyramid.h"

namespace {

using namespace nce::qeg;

// Rounds up, so an odd length keeps its last sample: 5 gives 3.
int Half(int n) { return (n + 1) >> 1; }
// Halving twice with rounding up equals a quarter rounded up: 9 gives 5, then 3.
int Quarter(int n) { return Half(Half(n)); }

// The two 1 2 1 reductions differ only in their step of 2 or 4 across a row; k5x5 uses 1 4 6 4 1
// with a step of 4.
enum class Kind { k2x, k4x, k5x5 };

// Horizontal sums of one row as the rules state them.
std::vector<int> RefRow(Kind k, const uint8_t* s, int n) {
  const int c = k == Kind::k2x ? Half(n) : Quarter(n), st = k == Kind::k2x ? 2 : 4;
  std::vector<int> d(c);
  for (int i = 0; i < c; ++i) {
    const int p = st * i;
    if (k == Kind::k5x5) {
      // The taps left of the row fall on sample 0, so its weight is 1 + 4 + 6 = 11; the last
      // output mirrors this on its own sample. The weights sum to 16 everywhere.
      if (i == 0) d[i] = 11 * s[0] + 4 * s[1] + s[2];
      else if (i == c - 1) d[i] = s[p - 2] + 4 * s[p - 1] + 11 * s[p];
      else d[i] = s[p - 2] + 4 * s[p - 1] + 6 * s[p] + 4 * s[p + 1] + s[p + 2];
    } else {
      // The missing left tap falls on sample 0, giving 3 and 1. At the right end this happens only
      // for odd n; with even n the sample at p + 1 exists, as for n = 8 and step 4, where the last
      // p is 4. The weights sum to 4 in each case.
      if (i == 0) d[i] = 3 * s[0] + s[1];
      else if (i == c - 1 && (n & 1)) d[i] = s[p - 1] + 3 * s[p];
      else d[i] = s[p - 1] + 2 * s[p] + s[p + 1];
    }
  }
  return d;
}

// The 2-D reduce of a w x h plane (pitch w) as the rules state it.
std::vector<uint8_t> RefReduce(Kind k, const std::vector<uint8_t>& src, int w, int h) {
  std::vector<std::vector<int>> R(h);
  for (int y = 0; y < h; ++y) R[y] = RefRow(k, &src[size_t(y) * w], w);
  const int c = int(R[0].size());
  // The 2x reduce halves the height rounding down while the width rounds up; the heights tested
  // are even, so both agree there.
  const int m = k == Kind::k2x ? h / 2 : Quarter(h);
  std::vector<uint8_t> out(size_t(m) * c);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < c; ++i) {
      // Rows above the plane repeat row 0. There is no clamp at the bottom, so each rule below has
      // to stay within h itself.
      auto r = [&](int y) { return R[std::max(y, 0)][i]; };
      int v;
      // Four from the row sums times four from the column weights makes 16, removed by a
      // truncating shift. The 4x rule drops the column weights on its last output row and uses
      // that row's sums alone, so it shifts by 2 only.
      if (k == Kind::k2x) v = (r(2 * j - 1) + 2 * r(2 * j) + r(2 * j + 1)) >> 4;
      else if (k == Kind::k4x)
        v = j == 0 ? (3 * r(0) + r(1)) >> 4 : j == m - 1 ? r(4 * j) >> 2 : (r(4 * j - 1) + 2 * r(4 * j) + r(4 * j + 1)) >> 4;
      else {
        const bool last = j == m - 1;
        // Weights of 16 across and 16 down make 256, hence the shift by 8. On the last output row
        // the two taps below are replaced by the centre row, which then weighs 6 + 4 + 1 = 11, as
        // at the top.
        v = (r(4 * j - 2) + 4 * r(4 * j - 1) + 6 * r(4 * j) + 4 * r(last ? 4 * j : 4 * j + 1) + r(last ? 4 * j : 4 * j + 2)) >> 8;
      }
      out[size_t(j) * c + i] = uint8_t(v);
    }
  return out;
}

TEST(GrayPyramid, RowSumsFollowTheirRulesAtEveryLength) {
  SweepRandom rnd(21);
  for (int n = 4; n <= 41; ++n) {
    PageEndBuffer row(n);  // the last sample sits at the page end
    for (size_t i = 0; i < row.size(); ++i) row.data()[i] = uint8_t(rnd(0, 255));
    struct Case {
      Kind k;
      void (*fn)(const uint8_t*, uint16_t*, int32_t);
      int minN;
    };
    for (const Case& c : {Case{Kind::k2x, Reduce1DGray, 4}, Case{Kind::k4x, Reduce1DGray2Times, 8},
                          Case{Kind::k5x5, Reduce1DGray5x5, 8}}) {
      // Each member starts at its own smallest length, while the loop begins at the smallest of
      // them all.
      if (n < c.minN) continue;
      const std::vector<int> want = RefRow(c.k, row.data(), n);
      // One extra slot holds a marker that no sum can equal: the largest is 16 x 255 = 4080, far
      // below 0xBEEF.
      std::vector<uint16_t> got(want.size() + 1, 0xBEEF);
      c.fn(row.data(), got.data(), n);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "n " << n << " at " << i << " kind " << int(c.k);
      EXPECT_EQ(got[want.size()], 0xBEEF) << "n " << n << ": one sum too many";
    }
  }
}

// One row per reduce member; minSize is the smallest width and height it accepts, and the refusal
// test goes 2 below it to stay even.
struct ReduceCase {
  const char* name;
  Kind kind;
  int32_t (*fn)(MHandle, const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t);
  int minSize;
};
const ReduceCase kReduces[] = {{"2x", Kind::k2x, Reduce2DGray, 4},
                               {"4x", Kind::k4x, Reduce2DGray2Times, 8},
                               {"5x5", Kind::k5x5, Reduce2DGray5x5, 8}};

TEST(GrayPyramid, TwoDimensionalReducesEqualTheirReferences) {
  SweepRandom rnd(22);
  for (const ReduceCase& rc : kReduces) {
    for (int round = 0; round < 120; ++round) {
      // Steps of 2 from an even minimum keep both sides even, since odd ones are refused.
      const int w = rc.minSize + 2 * rnd(0, 20), h = rc.minSize + 2 * rnd(0, 14);
      const int sp = w + rnd(0, 5);
      std::vector<uint8_t> plain(size_t(w) * h);
      // Flat stretches and random ones, so the largest sums are reached too.
      const bool flat = round % 4 == 0;
      for (auto& v : plain) v = uint8_t(flat ? 255 : rnd(0, 255));
      const std::vector<uint8_t> want = RefReduce(rc.kind, plain, w, h);
      const int c = rc.kind == Kind::k2x ? Half(w) : Quarter(w), m = int(want.size()) / c;
      const int dp = c + rnd(0, 3);
      // The last row has no padding after it, so reading or writing a full pitch there would run
      // off the page.
      PageEndBuffer src(size_t(h - 1) * sp + w), dst(size_t(m - 1) * dp + c);
      for (int y = 0; y < h; ++y) std::memcpy(src.data() + size_t(y) * sp, &plain[size_t(y) * w], w);
      std::memset(dst.data(), 0xA5, dst.size());
      ASSERT_EQ(rc.fn(nullptr, src.data(), dst.data(), w, h, sp, dp), kPyrOk) << rc.name;
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < dp && size_t(j) * dp + i < dst.size(); ++i) {
          const uint8_t got = dst.data()[size_t(j) * dp + i];
          // Columns from c up to the pitch must still hold the fill value, so the test also
          // catches writes into the padding.
          ASSERT_EQ(got, i < c ? want[size_t(j) * c + i] : 0xA5)
              << rc.name << " " << w << "x" << h << " row " << j << " col " << i << " round " << round;
        }
    }
  }
}

TEST(GrayPyramid, ReducesRefuseOddOrTooSmallPlanesAndMissingMemory) {
  std::vector<uint8_t> src(40 * 40, 7), dst(40 * 40, 0xA5);
  for (const ReduceCase& rc : kReduces) {
    SCOPED_TRACE(rc.name);
    struct Bad {
      int w, h;
    };
    // The two odd sides are otherwise large enough, and the two short sides are even, so each case
    // breaks one rule only.
    for (const Bad& b : {Bad{15, 16}, Bad{16, 15}, Bad{rc.minSize - 2, 16}, Bad{16, rc.minSize - 2}, Bad{0, 16}})
      EXPECT_EQ(rc.fn(nullptr, src.data(), dst.data(), b.w, b.h, 40, 40), kPyrBadArgument) << b.w << "x" << b.h;
    EXPECT_EQ(rc.fn(nullptr, nullptr, dst.data(), 16, 16, 40, 40), kPyrBadArgument);
    EXPECT_EQ(rc.fn(nullptr, src.data(), nullptr, 16, 16, 40, 40), kPyrBadArgument);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xA5; })) << "written on refusal";
    // The row sums come from the caller's pool: a pool too small for them gives 4, nothing
    // written; a roomy one works and gets its block back.
    alignas(8) uint8_t tiny[96], roomy[4096];
    EXPECT_EQ(rc.fn(MMemMgrCreate(tiny, sizeof tiny), src.data(), dst.data(), 40, 40, 40, 40), kPyrNoMemory);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xA5; }));
    MHandle pool = MMemMgrCreate(roomy, sizeof roomy);
    // The largest free block is compared before and after, so row sums that stay allocated would
    // show as a smaller value.
    const uint64_t free0 = GetMaxAllocMemSize(pool);
    EXPECT_EQ(rc.fn(pool, src.data(), dst.data(), 40, 40, 40, 40), kPyrOk);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(GetMaxAllocMemSize(pool), free0) << "row sums not given back";
    // Puts the marker back, since the successful call wrote here and the next member's refusals
    // are checked against untouched bytes.
    std::fill(dst.begin(), dst.end(), 0xA5);
  }
}

// Expand1DGray's rule over a source row of (n + 1) >> 1 samples.
std::vector<uint8_t> RefExpandRow(const uint8_t* s, int n) {
  const int c = Half(n);
  std::vector<uint8_t> d(n);
  for (int x = 0; x < n; ++x) {
    const int i = x / 2;
    // Even outputs copy, odd ones take the truncated mean of both neighbours, and an odd output
    // with no right neighbour repeats the left: {10, 21} widened to 4 gives 10, 15, 21, 21.
    d[x] = (x % 2 == 0 || i + 1 >= c) ? s[i] : uint8_t((s[i] + s[i + 1]) >> 1);
  }
  return d;
}

// Both expand members are held to the same rule. Sizes start at 1, where the source has a single
// row or column and there is no neighbour to average with.
TEST(GrayPyramid, ExpandsWriteEveryOutputSampleByTheirRules) {
  SweepRandom rnd(23);
  for (auto fn : {Expand2DGray, Expand2DGray2Times}) {
    for (int w = 1; w <= 13; ++w)
      for (int h = 1; h <= 11; ++h) {
        const int cw = Half(w), ch = Half(h), sp = cw + rnd(0, 3), dp = w + rnd(0, 3);
        PageEndBuffer src(size_t(ch - 1) * sp + cw), dst(size_t(h - 1) * dp + w);
        for (size_t i = 0; i < src.size(); ++i) src.data()[i] = uint8_t(rnd(0, 255));
        std::memset(dst.data(), 0xA5, dst.size());
        ASSERT_EQ(fn(src.data(), dst.data(), w, h, sp, dp), kPyrOk);
        std::vector<std::vector<uint8_t>> want(h);
        // Even rows come first because each odd row is averaged from the expanded rows around it,
        // after their horizontal rounding. The last row of an even height has no row below and
        // repeats the one above.
        for (int y = 0; y < h; y += 2) want[y] = RefExpandRow(src.data() + size_t(y / 2) * sp, w);
        for (int y = 1; y < h; y += 2) {
          want[y] = want[y - 1];
          if (y + 1 < h)
            for (int x = 0; x < w; ++x) want[y][x] = uint8_t((want[y - 1][x] + want[y + 1][x]) >> 1);
        }
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(dst.data()[size_t(y) * dp + x], want[y][x]) << w << "x" << h << " at " << x << "," << y;
      }
    std::vector<uint8_t> buf(64);
    // A null plane gives kPyrNoMemory here, while the reduces answer it with kPyrBadArgument.
    EXPECT_EQ(fn(nullptr, buf.data(), 4, 4, 2, 4), kPyrNoMemory);
    EXPECT_EQ(fn(buf.data(), nullptr, 4, 4, 2, 4), kPyrNoMemory);
  }
}

// The 4x prediction table, fine sample (dx, dy) of the coarse cell p q / r s.
int Predicted(int p, int q, int r, int s, int dx, int dy) {
  // Every mean is truncated, and the table builds on these truncated values, so the grouping
  // matters. For p, q, r, s = 0, 10, 20, 30: ht = 5, vl = 10, a = 15, and sample (1, 1) is (15 +
  // 10 + 5 + 0) >> 2 = 7.
  const int ht = (p + q) >> 1, vl = (p + r) >> 1, hb = (r + s) >> 1, vr = (q + s) >> 1, a = (p + q + r + s) >> 2;
  const int t[4][4] = {{p, (ht + p) >> 1, ht, (ht + q) >> 1},
                       {(vl + p) >> 1, (a + vl + ht + p) >> 2, (a + ht) >> 1, (a + vr + ht + q) >> 2},
                       {vl, (a + vl) >> 1, a, (a + vr) >> 1},
                       {(vl + r) >> 1, (hb + r + a + vl) >> 2, (a + hb) >> 1, (hb + s + a + vr) >> 2}};
  return t[dy][dx];
}

TEST(GrayPyramid, FourTimesUpsampleFollowsThePredictionTable) {
  SweepRandom rnd(24);
  for (int round = 0; round < 150; ++round) {
    const int cw = rnd(2, 12), ch = rnd(2, 9), cp = cw + rnd(0, 3);
    // The fine plane may exceed four times the coarse one by up to 5 samples, which the upsample
    // has to fill as well.
    const int fw = 4 * cw + rnd(0, 5), fh = 4 * ch + rnd(0, 5), fp = fw + rnd(0, 3);
    PageEndBuffer coarse(size_t(ch - 1) * cp + cw), fine(size_t(fh - 1) * fp + fw);
    for (size_t i = 0; i < coarse.size(); ++i) coarse.data()[i] = uint8_t(rnd(0, 255));
    std::memset(fine.data(), 0xA5, fine.size());
    const LevelView c{coarse.data(), cw, ch, cp}, f{fine.data(), fw, fh, fp};
    ASSERT_EQ(PyrUpSampleTwoLayer(&c, &f), kPyrOk);
    auto C = [&](int x, int y) { return int(coarse.data()[size_t(y) * cp + x]); };
    auto F = [&](int x, int y) { return int(fine.data()[size_t(y) * fp + x]); };
    // A cell needs a coarse row below and a column to the right, so ch rows give ch - 1 rows of
    // blocks, and the rest is checked as border.
    for (int y = 0; y < ch - 1; ++y) {
      for (int x = 0; x < cw - 1; ++x)
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 4; ++dx)
            ASSERT_EQ(F(4 * x + dx, 4 * y + dy), Predicted(C(x, y), C(x + 1, y), C(x, y + 1), C(x + 1, y + 1), dx, dy))
                << "cell " << x << "," << y << " sample " << dx << "," << dy << " round " << round;
      // Right of the last full block: the last coarse column's top, mean and lower values.
      const int top = C(cw - 1, y), below = C(cw - 1, y + 1);
      for (int fx = 4 * (cw - 1); fx < fw; ++fx) {
        ASSERT_EQ(F(fx, 4 * y), top) << fx << "," << 4 * y;
        ASSERT_EQ(F(fx, 4 * y + 1), (top + below) >> 1) << fx << "," << 4 * y + 1;
        ASSERT_EQ(F(fx, 4 * y + 2), below) << fx << "," << 4 * y + 2;
      }
    }
    for (int y = 4 * (ch - 1); y < fh; ++y)
      for (int x = 0; x < fw; ++x) ASSERT_EQ(F(x, y), F(x, 4 * (ch - 1) - 1)) << "row " << y << " repeats the last written";
    for (int y = 0; y < fh; ++y)
      for (int x = fw; x < fp && size_t(y) * fp + x < fine.size(); ++x)
        ASSERT_EQ(fine.data()[size_t(y) * fp + x], 0xA5) << "pitch padding written";
  }
  std::vector<uint8_t> a(64), b(1024);
  const LevelView c{a.data(), 3, 3, 3};
  // A 3 x 3 coarse plane needs at least 12 x 12 fine samples; each of the first two views is one
  // short on one side.
  for (const LevelView& f : {LevelView{b.data(), 11, 12, 12}, LevelView{b.data(), 12, 11, 12}, LevelView{nullptr, 12, 12, 12}})
    EXPECT_EQ(PyrUpSampleTwoLayer(&c, &f), kPyrBadArgument) << f.width << "x" << f.height;
  const LevelView f{b.data(), 12, 12, 12};
  EXPECT_EQ(PyrUpSampleTwoLayer(nullptr, &f), kPyrBadArgument);
  EXPECT_EQ(PyrUpSampleTwoLayer(&c, nullptr), kPyrBadArgument);
}

}  // namespace
