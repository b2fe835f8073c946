// The non-local filter's flat-block pre-filter: per block of the level's grid, a window whose
// variance is within the map value times the level's factor is pulled toward its mean, or
// toward the expanded coarser level, by the kept share; other blocks are left to the block
// matching (here switched off by the no-search bit). Checked against a block-by-block reference
// of the rules on one buffer, and with the edge-line switch over two buffers.
// The refine and weak bits give each level and channel its grid step, search, passes and h;
// under the refinement flat levels stay flat and step edges stay steps. The white and black
// curves weigh each pixel of the coarsest level by the mask's bilinear cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "qdm_fixture.h"
#include "skin/nl_filter.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

struct Case {
  const char* name;
  int64_t channel, level;
  uint32_t type;
  bool coarser;
  int step, factor;  // as the level's defaults and the pre-filter table give them
};

// One pass of the grid over `out`, windows read from `in` (the same buffer unless the edge-line
// switch copies), as the pre-filter's rules state it.
void Reference(const Case& k, const Level& in, Level& out, const Level* coarse, const std::vector<uint8_t>& map,
               int mapPitch, int keep) {
  const int W = in.w, H = in.h, step = k.step;
  const int xo = step == 8 && W % 8 < 4 ? 4 : 0, yo = step == 8 && H % 8 < 4 ? 4 : 0;
  const bool i8 = k.type == DM31_TYPE_I8;
  auto blend = [&](int o, int t) { return ((o - t) * keep + (t << 8) + 128) >> 8; };
  auto sat = [&](int v) { return i8 ? std::clamp(v, -128, 127) : std::clamp(v, 0, 255); };
  for (int y = -yo; y <= H; y += step)
    for (int x = -xo; x <= W; x += step) {
      const int m = map[size_t(4 + y) * mapPitch + 4 + x];
      if (m == 0) continue;
      const int off = (step - 8) / 2;
      int64_t s = 0, q = 0;
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
          const int v = in.at(x + off + c, y + off + r);
          s += v, q += v * v;
        }
      if (64 * q - s * s > (int64_t(m) * k.factor) << 12) continue;
      if (!coarse || i8) {
        const int mean = int((s + 32) >> 6);
        for (int r = 0; r < step; ++r)
          for (int c = 0; c < step; ++c) out.set(x + c, y + r, sat(blend(out.at(x + c, y + r), mean)));
        continue;
      }
      for (int cy = 0; cy < step / 2; ++cy)
        for (int cx = 0; cx < step / 2; ++cx) {
          const int X = x / 2 + cx, Y = y / 2 + cy;
          const int a = coarse->at(X, Y), b = coarse->at(X + 1, Y), c = coarse->at(X, Y + 1), d = coarse->at(X + 1, Y + 1);
          // Step 8 goes through the core's 8 x 8 expand, whose diagonal sample rounds the upper
          // pair first.
          const int diag = step == 8 ? (c + d + 2 * ((a + b + 1) >> 1) + 2) >> 2 : (a + b + c + d + 2) >> 2;
          const int t[4] = {a, (a + b + 1) >> 1, (a + c + 1) >> 1, diag};
          for (int q2 = 0; q2 < 4; ++q2) {
            const int fx = x + 2 * cx + (q2 & 1), fy = y + 2 * cy + (q2 >> 1);
            out.set(fx, fy, sat(blend(out.at(fx, fy), t[q2])));
          }
        }
    }
}

TEST(NlBlockFilter, PreFilterPullsFlatBlocksTowardTheirMeanOrTheCoarserLevel) {
  const Case cases[] = {
      {"luma level 1", 0, 1, DM31_TYPE_U8, false, 8, 8},
      {"luma level 1 over level 2", 0, 1, DM31_TYPE_U8, true, 8, 8},
      {"luma level 0", 0, 0, DM31_TYPE_U8, false, 8, 16},
      {"luma level 2", 0, 2, DM31_TYPE_U8, false, 4, 1},
      {"luma level 2 over level 3", 0, 2, DM31_TYPE_U8, true, 4, 1},
      {"chroma detail level 0", 1, 0, DM31_TYPE_I8, false, 8, 4},
      {"chroma detail level 1 with a coarser block", 1, 1, DM31_TYPE_I8, true, 8, 2},
  };
  SweepRandom rnd(61);
  for (const Case& k : cases) {
    for (int round = 0; round < 40; ++round) {
      const int fix = round % 3 == 2 ? 1 : 0;  // edge-line switch over two buffers
      const int W = rnd(6, 30), H = rnd(6, 26);
      Level in(W, H, k.type);
      // Patches of near-flat and of busy samples, margins included.
      const int base = rnd(20, 230);
      for (int y = -kMargin; y < H + kMargin; ++y)
        for (int x = -kMargin; x < W + kMargin; ++x) {
          const bool busy = ((x + 16) / 5 + (y + 16) / 7) % 3 == 0;
          int v = busy ? rnd(0, 255) : base + rnd(-3, 3) + x / 4;
          if (k.type == DM31_TYPE_I8) v = std::clamp(v - 128, -128, 127);
          in.set(x, y, std::clamp(v, -128, 255));
        }
      Level coarse((W + 1) / 2 + 2, (H + 1) / 2 + 2, DM31_TYPE_U8);
      for (auto& v : coarse.data) v = uint8_t(rnd(0, 255));
      const int mapPitch = ((W + 8) + 3) & ~3;
      std::vector<uint8_t> map(size_t(mapPitch) * (H + 8));
      for (auto& v : map) v = uint8_t(rnd(0, 3) == 0 ? 0 : rnd(1, 255));
      DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mapPitch, 4, 4, 4, 4, 1, 1};
      const int keep = rnd(0, 255);
      DM31_CB coarseCb = coarse.cb();
      DM31_NLLEVEL req{keep, k.channel, k.level, DM31_NLMODE_ON | DM31_NLMODE_NOSEARCH | DM31_NLMODE_PREFILTER,
                       k.coarser ? &coarseCb : nullptr, {nullptr, nullptr}};
      Level want = in, got = in;
      DM31_CB inCb = in.cb(), gotCb = got.cb();
      if (fix) {
        // Reads from the untouched input, writes into a copy of it.
        Reference(k, in, want, k.coarser ? &coarse : nullptr, map, mapPitch, keep);
        std::memset(got.data.data(), 0x5A, got.data.size());
        QDM_EnableEdgeLineFix(nullptr, 1);
        ASSERT_EQ(DM31Flt_Block(nullptr, &inCb, &wm, &req, &gotCb), 0);
        QDM_EnableEdgeLineFix(nullptr, 0);
      } else {
        Reference(k, want, want, k.coarser ? &coarse : nullptr, map, mapPitch, keep);
        ASSERT_EQ(DM31Flt_Block(nullptr, &gotCb, &wm, &req, &gotCb), 0);
      }
      for (int y = -kMargin; y < H + kMargin; ++y)
        for (int x = -kMargin; x < W + kMargin; ++x)
          ASSERT_EQ(got.at(x, y), want.at(x, y)) << k.name << " round " << round << " fix " << fix << " " << W << "x"
                                                 << H << " at " << x << "," << y;
    }
  }
}

// Smooth ramps with noise and a few busy patches, margins included: candidates get every kind of
// weight, so h, the step, the search and the passes all show in the output.
Level Textured(int W, int H, uint32_t type, SweepRandom& rnd) {
  Level in(W, H, type);
  const int base = rnd(60, 190);
  for (int y = -kMargin; y < H + kMargin; ++y)
    for (int x = -kMargin; x < W + kMargin; ++x) {
      const bool busy = ((x + 16) / 6 + (y + 16) / 5) % 4 == 0;
      int v = busy ? rnd(0, 255) : base + (3 * x + 2 * y) / 4 + rnd(-8, 8);
      if (type == DM31_TYPE_I8) v = std::clamp(v - 128, -128, 127);
      in.set(x, y, std::clamp(v, -128, 255));
    }
  return in;
}

struct ModeCase {
  const char* name;
  int64_t channel, level;
  uint32_t mode;
  DM31_NLPARAM want;   // the kept share is filled in per round
  DM31_NLPARAM slip;   // the same with the field the mode sets as another level or mode has it
};

TEST(NlBlockFilter, RefineAndWeakModesGiveEachLevelItsParameters) {
  constexpr uint32_t On = DM31_NLMODE_ON, Ref = DM31_NLMODE_REFINE, Weak = DM31_NLMODE_WEAK;
  constexpr uint32_t Pre = DM31_NLMODE_PREFILTER, NoS = DM31_NLMODE_NOSEARCH, RW = Ref | Weak;
  // Fields: keep, h, step, pre-filter factor, search, passes, coarser.
  const ModeCase cases[] = {
      {"luma refine level 0", 0, 0, On | Ref, {0, 20, 8, 0, 1, 2, nullptr}, {0, 40, 8, 0, 1, 2, nullptr}},
      {"luma refine level 1", 0, 1, On | Ref, {0, 20, 8, 0, 1, 2, nullptr}, {0, 40, 8, 0, 1, 2, nullptr}},
      {"luma refine level 2", 0, 2, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 20, 4, 0, 1, 2, nullptr}},
      {"luma refine level 3", 0, 3, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 40, 8, 0, 1, 2, nullptr}},
      {"luma refine level 4", 0, 4, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 80, 4, 0, 1, 2, nullptr}},
      {"luma refine level 5", 0, 5, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 120, 4, 0, 1, 2, nullptr}},
      {"luma refine 2, pre-filter", 0, 2, On | Pre | Ref, {0, 40, 4, 1, 1, 2, nullptr}, {0, 40, 4, 1, 3, 0, nullptr}},
      {"luma refine 2, no search", 0, 2, On | Ref | NoS, {0, 40, 4, 0, 0, 2, nullptr}, {0, 40, 4, 0, 1, 2, nullptr}},
      {"chroma refine level 0", 1, 0, On | Ref, {0, 20, 8, 0, 1, 2, nullptr}, {0, 20, 8, 0, 3, 0, nullptr}},
      {"chroma refine level 2", 1, 2, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 20, 4, 0, 1, 2, nullptr}},
      {"chroma refine level 4", 1, 4, On | Ref, {0, 40, 4, 0, 1, 2, nullptr}, {0, 40, 8, 0, 1, 2, nullptr}},
      {"luma weak level 0", 0, 0, On | Weak, {0, 2, 8, 0, 1, 0, nullptr}, {0, 40, 8, 0, 1, 0, nullptr}},
      {"luma weak level 1", 0, 1, On | Weak, {0, 2, 8, 0, 1, 0, nullptr}, {0, 2, 8, 0, 3, 0, nullptr}},
      {"luma weak level 2", 0, 2, On | Weak, {0, 2, 4, 0, 1, 0, nullptr}, {0, 2, 8, 0, 1, 0, nullptr}},
      {"luma weak level 4", 0, 4, On | Weak, {0, 2, 4, 0, 1, 0, nullptr}, {0, 80, 4, 0, 1, 0, nullptr}},
      {"luma weak after refine level 0", 0, 0, On | RW, {0, 2, 8, 0, 1, 0, nullptr}, {0, 20, 8, 0, 1, 0, nullptr}},
      {"luma weak after refine level 3", 0, 3, On | RW, {0, 2, 4, 0, 1, 0, nullptr}, {0, 2, 4, 0, 1, 2, nullptr}},
      {"chroma weak level 0", 1, 0, On | Weak, {0, 2, 8, 0, 1, 0, nullptr}, {0, 20, 8, 0, 1, 0, nullptr}},
      {"chroma weak level 3", 1, 3, On | Weak, {0, 2, 4, 0, 1, 0, nullptr}, {0, 2, 8, 0, 1, 0, nullptr}},
  };
  SweepRandom rnd(67);
  for (const ModeCase& k : cases) {
    const uint32_t type = k.channel ? DM31_TYPE_I8 : DM31_TYPE_U8;
    bool slipShows = false;
    for (int round = 0; round < 12; ++round) {
      const int W = rnd(12, 40), H = rnd(12, 36);
      const Level in = Textured(W, H, type, rnd);
      const int mapPitch = ((W + 8) + 3) & ~3;
      std::vector<uint8_t> map(size_t(mapPitch) * (H + 8));
      for (auto& v : map) v = uint8_t(rnd(0, 5) == 0 ? 0 : rnd(1, 255));
      DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mapPitch, 4, 4, 4, 4, 1, 1};
      const int keep = rnd(0, 200);
      auto nl = [&](DM31_NLPARAM p) {
        Level out = in;
        DM31_CB cb = out.cb();
        p.i64Keep = keep;
        EXPECT_EQ(DM31FLT_NL(nullptr, &cb, &wm, &p, &cb), 0);
        return out.data;
      };
      Level got = in;
      DM31_CB cb = got.cb();
      DM31_NLLEVEL req{keep, k.channel, k.level, k.mode, nullptr, {nullptr, nullptr}};
      ASSERT_EQ(DM31Flt_Block(nullptr, &cb, &wm, &req, &cb), 0) << k.name;
      ASSERT_EQ(got.data, nl(k.want)) << k.name << " round " << round << " " << W << "x" << H;
      slipShows = slipShows || nl(k.slip) != got.data;
    }
    // Otherwise the comparison above could not tell the level's parameters from the slip's.
    EXPECT_TRUE(slipShows) << k.name;
  }
}

// Flat content is every candidate's copy, so it comes out as it went in; across a vertical step
// the refinement follows the edge (distance 0) and keeps the candidates that cross it at weight
// 1 or 2 against 16, so the samples beside the step move by less than a sixth of its height.
TEST(NlBlockFilter, RefinementKeepsFlatLevelsAndStepEdges) {
  struct Case {
    int64_t channel, level;
    uint32_t mode;
  };
  const uint32_t ref = DM31_NLMODE_ON | DM31_NLMODE_REFINE, weak = DM31_NLMODE_ON | DM31_NLMODE_WEAK;
  const Case cases[] = {{0, 2, ref}, {0, 3, ref}, {0, 4, ref}, {0, 5, ref}, {1, 2, ref},
                        {0, 0, weak}, {0, 2, weak}, {1, 3, weak}};
  const int W = 32, H = 24, edge = 13;
  for (const Case& k : cases) {
    const uint32_t type = k.channel ? DM31_TYPE_I8 : DM31_TYPE_U8;
    // Chroma detail stays non-negative here: a signed mean is divided toward zero, so on one
    // buffer a flat negative detail creeps toward 0 block after block.
    const int lo = k.channel ? 0 : 60, hi = k.channel ? 120 : 200;
    const int mp = ((W + 8) + 3) & ~3;
    std::vector<uint8_t> map(size_t(mp) * (H + 8), 255);
    DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mp, 4, 4, 4, 4, 1, 1};
    DM31_NLLEVEL req{0, k.channel, k.level, k.mode, nullptr, {nullptr, nullptr}};
    for (const bool step : {false, true}) {
      if (step && k.mode == weak) continue;  // h 2 takes the crossing candidates nearly at full weight
      Level lv(W, H, type);
      for (int y = -kMargin; y < H + kMargin; ++y)
        for (int x = -kMargin; x < W + kMargin; ++x) lv.set(x, y, step && x >= edge ? hi : lo);
      const Level before = lv;
      DM31_CB cb = lv.cb();
      ASSERT_EQ(DM31Flt_Block(nullptr, &cb, &wm, &req, &cb), 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int d = std::abs(lv.at(x, y) - before.at(x, y));
          // Only the columns beside the step see candidates from across it (on one buffer, also
          // those reading what the blocks before them wrote there).
          const int limit = step && x >= edge - 2 && x <= edge + 1 ? (hi - lo) / 6 : 0;
          ASSERT_LE(d, limit) << "channel " << k.channel << " level " << k.level << " mode " << std::hex << k.mode
                              << std::dec << (step ? " step" : " flat") << " at " << x << "," << y << ": "
                              << before.at(x, y) << " -> " << lv.at(x, y);
        }
    }
  }
}

// The white and black curves on the coarsest luma level: every pixel of a mask cell gets a
// bilinear weight from the cell's four corners, (gain x 4096 / sc^2 x (sc^2 a + sc j (b - a) +
// sc i (c - a) + i j (a - b - c + d))) >> 20, and is changed only when that weight is positive.
// Cells start at the mask rectangle widened by the block's margins; the last column and row of
// the mask repeat their own values, and the cell at the mask's corner is left alone.
// One pass of the rules over `lv`, for the level's block whose origin (top-left margin pixel)
// lies at mask pixel (l', t').
void CellsReference(Level& lv, const std::vector<uint8_t>& mask, int mw, int mh, QVL_RECT r, int sc, int64_t gain,
                    bool black, const uint8_t* cv) {
  const int l1 = r.left - kMargin / sc, t1 = r.top - kMargin / sc;
  const int r1 = std::min(r.right + kMargin / sc, mw), b1 = std::min(r.bottom + kMargin / sc, mh);
  const int64_t k = 4096 / (sc * sc);
  auto M = [&](int x, int y) { return int64_t{mask[size_t(y) * mw + x]}; };
  auto cell = [&](int x, int y, int64_t a, int64_t b, int64_t c, int64_t d) {
    for (int i = 0; i < sc; ++i)
      for (int j = 0; j < sc; ++j) {
        const int64_t w = (gain * k * (sc * sc * a + sc * j * (b - a) + sc * i * (c - a) + i * j * (a - b - c + d))) >> 20;
        const int bx = (x - l1) * sc + j - kMargin, by = (y - t1) * sc + i - kMargin;  // valid-origin coordinates
        const int p = lv.at(bx, by);
        if (w <= 0 || p == 0) continue;
        if (black) {
          lv.set(bx, by, int((p * (256 - w) + cv[p] * w) >> 8));
        } else {
          const int64_t t = (p * w) >> 8;
          lv.set(bx, by, int(((t << 8) + (256 - t) * p) >> 8));
        }
      }
  };
  const bool right = r1 == mw, bottom = b1 == mh;
  for (int y = std::max(t1, 0); y < (bottom ? b1 - 1 : b1); ++y) {
    if (right) cell(r1 - 1, y, M(r1 - 1, y), M(r1 - 1, y), M(r1 - 1, y + 1), M(r1 - 1, y + 1));
    for (int x = std::max(l1, 0); x < r1 - 1; ++x) cell(x, y, M(x, y), M(x + 1, y), M(x, y + 1), M(x + 1, y + 1));
  }
  if (bottom)
    for (int x = std::max(l1, 0); x < r1 - 1; ++x) cell(x, b1 - 1, M(x, b1 - 1), M(x + 1, b1 - 1), M(x, b1 - 1), M(x + 1, b1 - 1));
}

TEST(NlBlockFilter, WhiteAndBlackWeighEachPixelOfTheirCells) {
  uint8_t cv[256];
  ASSERT_EQ(DM31BlackCurve(nullptr, cv), 0);
  // Gain 256 over a mask of 255 gives weight 255: white turns 200 into 243, black turns 160
  // into (160 + 67 x 255) >> 8 = 67; 0 stays 0. Mask 6 x 5 at sc 2 with the rectangle from
  // (1, 1) to the mask's edges: every cell but the corner one is changed.
  for (const bool black : {false, true}) {
    std::vector<uint8_t> mask(6 * 5, 255);
    DM31_MASK m{mask.data(), 6, 6, 5, {1, 1, 6, 5}};
    Level lv(10, 8, DM31_TYPE_U8);
    for (int y = -kMargin; y < 8 + kMargin; ++y)
      for (int x = -kMargin; x < 10 + kMargin; ++x) lv.set(x, y, x == 3 && y == 2 ? 0 : black ? 160 : 200);
    DM31_CB cb = lv.cb();
    ASSERT_EQ((black ? DM31Flt_Block_Black : DM31Flt_Block_White)(nullptr, &cb, &m, 2, 256, &cb), 0);
    EXPECT_EQ(lv.at(0, 0), black ? 67 : 243);
    EXPECT_EQ(lv.at(7, 5), black ? 67 : 243);
    EXPECT_EQ(lv.at(9, 7), black ? 160 : 200);  // in the mask's corner cell
    EXPECT_EQ(lv.at(3, 2), 0);
  }
  SweepRandom rnd(71);
  for (int round = 0; round < 300; ++round) {
    const bool black = round & 1;
    const int sc = 1 << rnd(0, 3), mw = rnd(2, 9), mh = rnd(2, 9);
    // The block's valid area is its rectangle at sc; its margins reach 8 / sc mask pixels out.
    const int l = rnd(0, mw - 1), t = rnd(0, mh - 1), r = rnd(l + 1, mw), b = rnd(t + 1, mh);
    std::vector<uint8_t> mask(size_t(mw) * mh);
    for (auto& v : mask) v = uint8_t(rnd(0, 3) == 0 ? 0 : rnd(0, 255));
    DM31_MASK m{mask.data(), mw, mw, mh, {l, t, r, b}};
    const int64_t gain = rnd(0, 4) == 0 ? 256 : rnd(0, 256);
    Level got((r - l) * sc, (b - t) * sc, DM31_TYPE_U8);
    for (auto& v : got.data) v = uint8_t(rnd(0, 5) == 0 ? 0 : rnd(0, 255));
    Level want = got;
    CellsReference(want, mask, mw, mh, m.rcValid, sc, gain, black, cv);
    DM31_CB cb = got.cb();
    ASSERT_EQ((black ? DM31Flt_Block_Black : DM31Flt_Block_White)(nullptr, &cb, &m, sc, gain, &cb), 0);
    ASSERT_EQ(got.data, want.data) << (black ? "black" : "white") << " round " << round << ": mask " << mw << "x" << mh
                                   << " rect " << l << "," << t << "," << r << "," << b << " sc " << sc << " gain " << gain;
  }
}

// A mask rectangle reaching past the block (here by 2 rows and 2 columns) changes the block's
// pixels only: the bytes of the buffer beyond its last row and column keep their values.
TEST(NlBlockFilter, WhiteAndBlackCellsStopAtTheBlocksLastRowAndColumn) {
  for (const bool black : {false, true}) {
    SCOPED_TRACE(black ? "black" : "white");
    std::vector<uint8_t> mask(10 * 10, 255);
    DM31_MASK m{mask.data(), 10, 10, 10, {0, 0, 10, 10}};
    Level lv(16, 16, DM31_TYPE_U8);
    std::fill(lv.data.begin(), lv.data.end(), uint8_t{200});
    DM31_CB cb = lv.cb();
    cb.be.b.i32Width -= 6, cb.be.b.i32Height -= 6;  // 26 x 26 of the 32 x 32 the buffer holds
    ASSERT_EQ((black ? DM31Flt_Block_Black : DM31Flt_Block_White)(nullptr, &cb, &m, 2, 256, &cb), 0);
    EXPECT_NE(lv.at(17, 17), 200);  // the block's last pixel
    for (int y = -kMargin; y < 16 + kMargin; ++y)
      for (int x = -kMargin; x < 16 + kMargin; ++x)
        if (x >= 18 || y >= 18) {
          ASSERT_EQ(lv.at(x, y), 200) << x << "," << y;
        }
  }
}

}  // namespace
