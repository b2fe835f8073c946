// Three-channel regions of the stage-2 copy in every layout, against the channel table, and the
// merge of chroma and luma radial edges against a reference written from the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"
#include "norvale/mmem.h"

namespace {

using namespace tvl;

using Extractor = qfImage* (*)(const uint8_t*, int32_t, int32_t, int32_t, const QVL_RECT*, qfMemManager*);

// Checks the region extractors, the gradient kernel and the radial edge merge against per-pixel
// references. For the extractors, a table pairs each function with a layout and depth; Copy
// supplies random bytes, Expected works out the three channels of one pixel, and the test compares
// every pixel of several rectangles. For the merge, Field makes gradient maps, RadialRef turns a
// pair of them into edge strengths, and CombineRef joins the chroma and luma results. The sweeps
// rewind their arena between cases; hand-computed colours and refusal tests stand beside them.
enum class Kind { kGray, kYuyv, kUyvy, kRgb };

// A copy of cols x rows pixels of random bytes, rows padded to 4 bytes.
struct Copy {
  int cols, rows, bpp, stride;
  std::vector<uint8_t> bytes;
  // With 13 columns the rows hold 13, 26 or 39 bytes at 8, 16 or 24 bits and are padded to 16, 28
  // or 40. The padding is random too, so a wrong read from it is likely to show.
  Copy(int c, int r, int b, SweepRandom& rnd) : cols(c), rows(r), bpp(b), stride((c * (b / 8) + 3) & ~3) {
    bytes.resize(static_cast<size_t>(stride) * r);
    for (auto& v : bytes) v = static_cast<uint8_t>(rnd(0, 255));
  }
  const uint8_t* row(int y) const { return bytes.data() + static_cast<size_t>(y) * stride; }
};

int Sat(int v) { return std::clamp(v, 0, 255); }

// Channels 0, 1, 2 of copy pixel (x, y), from the extractor table.
void Expected(Kind k, const Copy& c, int x, int y, int out[3]) {
  const uint8_t* r = c.row(y);
  switch (k) {
    // Grey takes byte x whatever the depth, so a wider copy has just the first cols bytes of each
    // row read.
    case Kind::kGray: out[0] = out[1] = out[2] = r[x]; return;
    // Two neighbouring pixels share their chroma: pixel 3 has luma at byte 6 and chroma at bytes 5
    // and 7. In a 13-column copy the last pixel has no partner, and its second chroma byte, 27,
    // lies in the row padding.
    case Kind::kYuyv: out[0] = r[2 * x], out[1] = r[4 * (x / 2) + 1], out[2] = r[4 * (x / 2) + 3]; return;
    case Kind::kUyvy: out[0] = r[2 * x + 1], out[1] = r[4 * (x / 2)], out[2] = r[4 * (x / 2) + 2]; return;
    case Kind::kRgb: {
      int R, G, B;
      if (c.bpp == 24) {
        B = r[3 * x], G = r[3 * x + 1], R = r[3 * x + 2];
      } else {
        // The 16-bit pixel is stored low byte first. Each field is moved to the top of its byte
        // with the low bits left zero, so full scale is 248, 252 and 248 rather than 255.
        const int v = r[2 * x] + 256 * r[2 * x + 1];
        R = (v >> 8) & 0xF8, G = (v >> 3) & 0xFC, B = (v & 0x1F) << 3;
      }
      // The weights add up to 1024, so equal B, G and R come back unchanged as Y; the 512 rounds
      // to nearest.
      const int Y = Sat((117 * B + 601 * G + 306 * R + 512) >> 10);
      out[0] = Y;
      // The offset of 128 * 1024 keeps the sum positive before the shift: at the lowest, R 0 with
      // G and B 255 gives Y 179 and a sum of 914. The top end can reach 256, so the clamp is
      // needed.
      out[1] = Sat(((R - Y) * 730 + 128 * 1024 + 512) >> 10);
      out[2] = Sat(((B - Y) * 578 + 128 * 1024 + 512) >> 10);
    }
  }
}

// A layout and depth pair for one extractor; where accepted is false, the call must return null
// and take nothing from the arena.
struct ExtractorCase {
  const char* name;
  Extractor fn;
  Kind kind;
  int bpp;
  bool accepted;
};

const ExtractorCase kExtractors[] = {
    {"grey 8", qmfb_ExtractRegionGray, Kind::kGray, 8, true},
    {"grey 16", qmfb_ExtractRegionGray, Kind::kGray, 16, true},
    {"grey 24", qmfb_ExtractRegionGray, Kind::kGray, 24, true},
    {"YUYV 16", qmfb_ExtractRegionYUYV, Kind::kYuyv, 16, true},
    {"YUYV 8", qmfb_ExtractRegionYUYV, Kind::kYuyv, 8, false},
    {"YUYV 24", qmfb_ExtractRegionYUYV, Kind::kYuyv, 24, false},
    {"UYVY 16", qmfb_ExtractRegionUYVY, Kind::kUyvy, 16, true},
    {"UYVY 24", qmfb_ExtractRegionUYVY, Kind::kUyvy, 24, false},
    {"RGB 24", qmfb_ExtractRegionRGB, Kind::kRgb, 24, true},
    {"RGB 565", qmfb_ExtractRegionRGB, Kind::kRgb, 16, true},
    {"RGB 8", qmfb_ExtractRegionRGB, Kind::kRgb, 8, false},
};

}  // namespace

TEST(RegionExtract, EveryLayoutFollowsTheChannelTable) {
  SweepRandom rnd(4104);
  qfMemManager* arena = TAVREL_qfCreateMemManager(1 << 20, nullptr);
  ASSERT_NE(arena, nullptr);
  // Odd widths so that rows carry padding; rectangles starting on odd columns split pixel pairs.
  const QVL_RECT rects[] = {{0, 0, 12, 8}, {3, 2, 9, 5}, {0, 0, 0, 0}, {12, 8, 12, 8}, {5, 1, 6, 7}};
  for (const auto& e : kExtractors) {
    const Copy c(13, 9, e.bpp, rnd);
    // Index -1 stands for a null rectangle, which must mean the whole copy.
    for (int i = -1; i < static_cast<int>(std::size(rects)); ++i) {
      const QVL_RECT* r = i < 0 ? nullptr : &rects[i];
      const QVL_RECT box = r ? *r : QVL_RECT{0, 0, c.cols - 1, c.rows - 1};
      const int32_t usedBefore = arena->used;
      qfImage* out = e.fn(c.bytes.data(), c.cols, c.rows, c.bpp, r, arena);
      if (!e.accepted) {
        EXPECT_EQ(out, nullptr) << e.name;
        EXPECT_EQ(arena->used, usedBefore) << e.name;
        continue;
      }
      ASSERT_NE(out, nullptr) << e.name << " rect " << i;
      // Right and bottom are inclusive: {3, 2, 9, 5} is 7 x 4 pixels, and {12, 8, 12, 8} is the
      // last pixel alone.
      const int w = box.right - box.left + 1, h = box.bottom - box.top + 1;
      EXPECT_EQ(out->width, w);
      EXPECT_EQ(out->height, h);
      EXPECT_EQ(out->channels, 3);
      // This rounds 3 * w up to a multiple of 4: w = 13 gives 42 & ~3 = 40, and w = 7 gives 24.
      EXPECT_EQ(out->rowBytes, ((w + 1) * 3) & ~3);
      for (int y = 0; y < h; ++y) {
        const uint8_t* o = out->data + static_cast<size_t>(y) * out->rowBytes;
        for (int x = 0; x < w; ++x) {
          int want[3];
          // Chroma pairs are counted from the copy's left edge, not the region's: a region
          // starting at column 3 takes its first chroma from the pair of columns 2 and 3.
          Expected(e.kind, c, box.left + x, box.top + y, want);
          for (int ch = 0; ch < 3; ++ch)
            ASSERT_EQ(o[3 * x + ch], want[ch]) << e.name << " rect " << i << " at " << x << "," << y << " channel " << ch;
        }
        for (int p = 3 * w; p < out->rowBytes; ++p) ASSERT_EQ(o[p], 0) << e.name << " row padding";
      }
    }
    TAVREL_qfRewindMemManager(arena);
  }
  TAVREL_qfDestroyMemManager(&arena);
}

TEST(RegionExtract, ColourConversionGoldens) {
  // One B,G,R pixel per row of the table, converted by hand.
  const struct { uint8_t b, g, r; int y, cr, cb; } px[] = {
      {0, 0, 0, 0, 128, 128},
      {255, 255, 255, 255, 128, 128},
      {0, 0, 255, 76, 255, 85},     // pure red: Cr clamps at 255; Cb = (-76 * 578 + 131584) >> 10
      {255, 0, 0, 29, 107, 255},    // pure blue
      {0, 255, 0, 150, 21, 43},     // pure green
  };
  qfMemManager* arena = TAVREL_qfCreateMemManager(1 << 16, nullptr);
  for (const auto& p : px) {
    // The fourth byte is the padding that brings a one-pixel, 24-bit row to 4 bytes.
    const uint8_t bytes[4] = {p.b, p.g, p.r, 0};
    qfImage* out = qmfb_ExtractRegionRGB(bytes, 1, 1, 24, nullptr, arena);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->data[0], p.y) << int(p.b) << "," << int(p.g) << "," << int(p.r);
    EXPECT_EQ(out->data[1], p.cr) << int(p.b) << "," << int(p.g) << "," << int(p.r);
    EXPECT_EQ(out->data[2], p.cb) << int(p.b) << "," << int(p.g) << "," << int(p.r);
  }
  // 5-6-5: 0xF800 is full red, 0x07E0 full green, 0x001F full blue (as 248, 252, 248).
  const uint8_t w565[4] = {0x00, 0xF8, 0x1F, 0x00};
  qfImage* out = qmfb_ExtractRegionRGB(w565, 2, 1, 16, nullptr, arena);
  ASSERT_NE(out, nullptr);
  // Byte 0 is the luma of the red pixel, 76400 >> 10 = 74; byte 3 is that of the blue one, 29528
  // >> 10 = 28.
  EXPECT_EQ(out->data[0], (306 * 248 + 512) >> 10);
  EXPECT_EQ(out->data[3], (117 * 248 + 512) >> 10);
  TAVREL_qfDestroyMemManager(&arena);
}

TEST(RegionExtract, RefusesRectanglesOutsideTheCopyAndFullArenas) {
  SweepRandom rnd(41040);
  // All four extractors accept 16 bits per pixel, so a null result below comes from the rectangle
  // and not from the depth.
  const Copy c(10, 6, 16, rnd);
  qfMemManager* arena = TAVREL_qfCreateMemManager(1 << 16, nullptr);
  // In a 10 x 6 copy the last valid column is 9 and the last row 5. The first four rectangles each
  // cross one edge; the last two have left past right and top past bottom.
  const QVL_RECT bad[] = {{-1, 0, 3, 3}, {0, -1, 3, 3}, {0, 0, 10, 3}, {0, 0, 3, 6}, {4, 0, 3, 3}, {0, 4, 3, 3}};
  for (const QVL_RECT& r : bad)
    for (const Extractor fn : {qmfb_ExtractRegionGray, qmfb_ExtractRegionYUYV, qmfb_ExtractRegionUYVY, qmfb_ExtractRegionRGB})
      EXPECT_EQ(fn(c.bytes.data(), c.cols, c.rows, c.bpp, &r, arena), nullptr) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  EXPECT_EQ(arena->used, 0);
  TAVREL_qfDestroyMemManager(&arena);

  // An arena that cannot take the region, over a memory manager that cannot either.
  std::vector<uint8_t> poolBytes(8 << 10);
  MHandle pool = MMemMgrCreate(poolBytes.data(), poolBytes.size());
  qfMemManager* small = TAVREL_qfCreateMemManager(256, pool);
  ASSERT_NE(small, nullptr);
  // The region needs 60 rows of 180 bytes, 10800 in all, more than the whole 8192-byte pool.
  const Copy big(60, 60, 24, rnd);
  EXPECT_EQ(qmfb_ExtractRegionRGB(big.bytes.data(), big.cols, big.rows, 24, nullptr, small), nullptr);
  EXPECT_EQ(small->used, 0);
  // The arena was created from the pool, so it has to go before the pool does.
  TAVREL_qfDestroyMemManager(&small);
  MMemMgrDestroy(pool);
}

namespace {

// Radial edge strengths: gradients within the cos^2 > 955/1024 cone toward the
// centre keep |dot| / max((int)sqrt(r2), 1); the largest is returned.
int RadialRef(int w, int h, int cx, int cy, const std::vector<int16_t>& gx, const std::vector<int16_t>& gy,
              std::vector<int>& out) {
  out.assign(static_cast<size_t>(w) * h, 0);
  int best = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const long long vx = cx - x, vy = cy - y, r2 = vx * vx + vy * vy;
      const long long dot = vx * gx[i] + vy * gy[i];
      const long long g2 = static_cast<long long>(gx[i]) * gx[i] + static_cast<long long>(gy[i]) * gy[i];
      // Squaring the dot product drops its sign, so gradients pointing away from the centre pass
      // as well. For an offset of (3, 4) and a gradient of (6, 8), 50 * 50 = 2500 beats (100 * 955
      // * 25) >> 10 = 2331, and the strength is 50 / 5 = 10; a gradient of (10, 0) gives 900 and
      // fails. The centre itself has no direction and is left out, and a zero gradient fails the
      // strict comparison.
      if (r2 != 0 && dot * dot > ((g2 * 955 * r2) >> 10)) {
        // Near the centre the truncated root can lift a strength past the 16-bit map's range,
        // where it saturates.
        out[i] = static_cast<int>(std::min<long long>(
            std::llabs(dot) / std::max(static_cast<long long>(std::sqrt(static_cast<double>(r2))), 1LL), 32767));
        best = std::max(best, out[i]);
      }
    }
  return best;
}

// g holds chroma x, chroma y, luma x and luma y, in that order. Each pixel keeps the larger of its
// chroma strength and its luma strength rescaled by mC / mL.
std::vector<int16_t> CombineRef(int w, int h, int cx, int cy, const std::vector<int16_t>* g) {
  std::vector<int> C, L;
  const int mC = RadialRef(w, h, cx, cy, g[0], g[1], C);
  // A luma maximum of 0 becomes 1 to keep the division valid; all luma strengths are then 0, so
  // chroma stays.
  const int mL = std::max(RadialRef(w, h, cx, cy, g[2], g[3], L), 1);
  std::vector<int16_t> out(C.size());
  for (size_t i = 0; i < C.size(); ++i) {
    int v = C[i];
    if (C[i] || L[i]) {
      // Cross-multiplying compares L / mL with C / mC without rounding. With mC = 40, mL = 300, C
      // = 10 and L = 150, 6000 > 3000 holds and the result is 6000 / 300 = 20.
      if (mC == 0) v = L[i];
      else if (static_cast<long long>(L[i]) * mC > static_cast<long long>(C[i]) * mL) v = static_cast<int>(static_cast<long long>(L[i]) * mC / mL);
    }
    // The cast loses nothing: L never exceeds mL, so a rescaled value is at most mC, which is
    // capped at 32767.
    out[i] = static_cast<int16_t>(v);
  }
  return out;
}

// Gradients pointing at (px, py) with some noise and amplitude amp; amp 0 gives a flat map.
std::vector<int16_t> Field(int w, int h, int px, int py, int amp, bool yComponent, SweepRandom& rnd) {
  std::vector<int16_t> g(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The lower limit of 1 avoids dividing by zero at the target pixel itself.
      const double dx = px - x, dy = py - y, n = std::max(std::hypot(dx, dy), 1.0);
      const double v = amp * (yComponent ? dy : dx) / n + (amp ? rnd(-amp / 3, amp / 3) : 0);
      // The cast truncates toward zero. With amp 1 there is no noise, and just the pixels in the
      // target's row or column keep a component of 1 or -1.
      g[static_cast<size_t>(y) * w + x] = static_cast<int16_t>(std::clamp(v, -20000.0, 20000.0));
    }
  return g;
}

}  // namespace

// Central differences at source pixel (x + s, y + s), halved toward zero, at every position of
// the (w - 2s) x (h - 2s) planes, the first column and row included.
TEST(GradientXY16s, HalvedCentralDifferencesAtEveryPosition) {
  SweepRandom rnd(41043);
  const struct {
    int w, h, s;
  } cases[] = {{9, 7, 1}, {17, 11, 2}, {5, 5, 2}, {3, 12, 1}};
  for (const auto& c : cases) {
    std::vector<int16_t> S(static_cast<size_t>(c.w) * c.h);
    for (auto& v : S) v = static_cast<int16_t>(rnd(-255, 255));
    const int ow = c.w - 2 * c.s, oh = c.h - 2 * c.s;
    // Halved differences of values within 255 stay within 255, so a position the kernel did not
    // write still shows 12345.
    std::vector<int16_t> gx(static_cast<size_t>(ow) * oh, 12345), gy(gx);
    qmfb_GradientXY16s(S.data(), gx.data(), gy.data(), c.w, c.h, c.s);
    auto at = [&](int x, int y) { return static_cast<int>(S[static_cast<size_t>(y) * c.w + x]); };
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        // Integer division drops the fraction toward zero: a difference of -3 gives -1, where an
        // arithmetic right shift would give -2.
        EXPECT_EQ(gx[y * ow + x], (at(x + 2 * c.s, y + c.s) - at(x, y + c.s)) / 2) << c.w << "x" << c.h << " at " << x << "," << y;
        EXPECT_EQ(gy[y * ow + x], (at(x + c.s, y + 2 * c.s) - at(x + c.s, y)) / 2) << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

TEST(CombineRadialEdges, LumaRescaledToTheChromaRangeWhereItIsLarger) {
  SweepRandom rnd(41041);
  const struct {
    const char* name;
    int w, h, chromaAmp, lumaAmp;
    bool arena;
  } cases[] = {
      {"both maps, arena", 23, 17, 40, 300, true},
      {"both maps, memory manager", 23, 17, 300, 40, false},
      {"no chroma edges: luma taken as it is", 19, 11, 0, 120, true},
      {"no luma edges: chroma kept", 19, 11, 90, 0, true},
      {"luma edges of strength 1: scaled by the chroma maximum itself", 19, 11, 40, 1, true},
      {"neither", 7, 5, 0, 0, true},
      {"large gradients, wide map", 200, 40, 20000, 15000, true},
      {"one pixel", 1, 1, 50, 50, true},
  };
  qfMemManager* arena = TAVREL_qfCreateMemManager(1 << 20, nullptr);
  for (const auto& c : cases) {
    // The merge gets the same centre the fields point at, so apart from noise and truncation the
    // gradients lie inside the cone.
    const int cx = c.w / 2, cy = c.h / 3;
    std::vector<int16_t> g[4] = {Field(c.w, c.h, cx, cy, c.chromaAmp, false, rnd), Field(c.w, c.h, cx, cy, c.chromaAmp, true, rnd),
                                 Field(c.w, c.h, cx, cy, c.lumaAmp, false, rnd), Field(c.w, c.h, cx, cy, c.lumaAmp, true, rnd)};
    // The filler checks that pixels without an edge are written as 0 and not skipped.
    std::vector<int16_t> out(static_cast<size_t>(c.w) * c.h, 12345);
    ASSERT_EQ(qmfb_CombineRadialEdges(nullptr, g[0].data(), g[1].data(), g[2].data(), g[3].data(), out.data(), cx, cy,
                                      c.w, c.h, c.arena ? arena : nullptr),
              QMFB_OK)
        << c.name;
    EXPECT_EQ(out, CombineRef(c.w, c.h, cx, cy, g)) << c.name;
    TAVREL_qfRewindMemManager(arena);
  }
  TAVREL_qfDestroyMemManager(&arena);
}

TEST(CombineRadialEdges, RefusalsAndMemory) {
  std::vector<int16_t> g(16, 3), out(16, 7);
  const int16_t* p = g.data();
  // One map is missing at a time, so a check left out for a single argument is caught.
  for (int missing = 0; missing < 4; ++missing) {  // any one of the four gradient maps
    const int16_t* m[4] = {p, p, p, p};
    m[missing] = nullptr;
    EXPECT_EQ(qmfb_CombineRadialEdges(nullptr, m[0], m[1], m[2], m[3], out.data(), 1, 1, 4, 4, nullptr),
              QMFB_ERR_INVALID_PARAM)
        << missing;
  }
  EXPECT_EQ(qmfb_CombineRadialEdges(nullptr, p, p, p, p, nullptr, 1, 1, 4, 4, nullptr), QMFB_ERR_INVALID_PARAM);
  EXPECT_EQ(qmfb_CombineRadialEdges(nullptr, p, p, p, p, out.data(), 1, 1, 0, 4, nullptr), QMFB_ERR_INVALID_PARAM);
  // Every refusal above shares this output buffer, so one comparison shows that none of them wrote
  // to it.
  EXPECT_EQ(out, std::vector<int16_t>(16, 7));
  // No room for the luma map: nothing written.
  std::vector<uint8_t> poolBytes(4 << 10);
  MHandle pool = MMemMgrCreate(poolBytes.data(), poolBytes.size());
  // Even one byte per pixel would take 10000 bytes, more than the 4096-byte pool can give.
  std::vector<int16_t> big(100 * 100, 5), bigOut(100 * 100, 7);
  EXPECT_EQ(qmfb_CombineRadialEdges(pool, big.data(), big.data(), big.data(), big.data(), bigOut.data(), 50, 50, 100, 100,
                                    nullptr),
            QMFB_ERR_NO_MEMORY);
  EXPECT_EQ(bigOut, std::vector<int16_t>(100 * 100, 7));
  MMemMgrDestroy(pool);
}
