// Kept shares outside 0..256 and the candidates' weight index through the non-local filter,
// and mask growth with image steps whose positions pass 64 bits.
//
// The filter's target per pixel (the candidates' weighted mean, the flat block's mean or the
// expanded coarser sample) does not depend on the kept share, and share 0 writes the target
// itself. So a run with share 0 gives every target, and any other share must give
// ((src - target) * share + (target << 8) + 128) >> 8, saturated to the element's range.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "norvale/qdm.h"
#include "qdm_fixture.h"
#include "skin/nl_filter.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

struct EdgeLineFixOn {
  EdgeLineFixOn() { g_bDM31EdgeLineFix = 1; }  // every block reads the unfiltered input
  ~EdgeLineFixOn() { g_bDM31EdgeLineFix = 0; }
};

TEST(NlBlockFilter, KeptSharesPastTheRangeSaturateAroundTheTarget) {
  struct Case {
    const char* name;
    uint32_t type;
    int64_t h, step, preFactor, search, passes;
    bool coarser, flat;
  };
  const Case cases[] = {
      {"U8 radius 1, two passes (16-bit output)", DM31_TYPE_U8, 2, 8, 0, 1, 2, false, false},
      {"U8 radius 1 on the 4-pixel grid", DM31_TYPE_U8, 2, 4, 0, 1, 2, false, false},
      {"U8 radius 3 (more than 16 kept, 32-bit output)", DM31_TYPE_U8, 2, 8, 0, 3, 0, false, false},
      {"I8 radius 1, two passes", DM31_TYPE_I8, 2, 8, 0, 1, 2, false, false},
      {"I8 radius 3", DM31_TYPE_I8, 2, 8, 0, 3, 0, false, false},
      {"U8 flat block toward its mean", DM31_TYPE_U8, 40, 8, 16, 0, 0, false, true},
      {"U8 flat block toward the coarser level, step 8", DM31_TYPE_U8, 40, 8, 16, 0, 0, true, true},
      {"U8 flat block toward the coarser level, step 4", DM31_TYPE_U8, 40, 4, 16, 0, 0, true, true},
      {"I8 flat block toward its mean", DM31_TYPE_I8, 40, 8, 16, 0, 0, false, true},
  };
  const int64_t shares[] = {0,   1,   100, 255, 256, 257, 300, 512, int64_t{1} << 20, (int64_t{1} << 31) - 1,
                            int64_t{1} << 31, int64_t{1} << 32, (int64_t{1} << 32) + 300, INT64_MAX, -1, -256,
                            -(int64_t{1} << 31), -(int64_t{1} << 40), INT64_MIN};
  EdgeLineFixOn fix;
  const int W = 24, H = 16;
  for (const Case& k : cases) {
    Level in(W, H, k.type);
    uint32_t r = 7;
    for (int y = -kMargin; y < H + kMargin; ++y)
      for (int x = -kMargin; x < W + kMargin; ++x) {
        r = r * 1103515245u + 12345u;
        int v = k.flat ? 200 + int(r >> 16) % 5 : 120 + int(r >> 16) % 60;
        if (!k.flat && (x + 2 * y) % 9 == 0) v = 255;  // bright specks far above every mean
        if (!k.flat && (3 * x + y) % 11 == 0) v = 0;   // and dark ones below it
        if (k.type == DM31_TYPE_I8) v -= 128;
        in.set(x, y, v);
      }
    Level coarse(W / 2 + 2, H / 2 + 2, DM31_TYPE_U8);
    for (size_t i = 0; i < coarse.data.size(); ++i) coarse.data[i] = uint8_t(40 + (i * 37) % 200);
    DM31_CB coarseCb = coarse.cb();
    const int mp = (W + 8 + 3) & ~3;
    std::vector<uint8_t> map(size_t(mp) * (H + 8), 255);
    DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mp, 4, 4, 4, 4, 1, 1};
    auto run = [&](int64_t share) {
      Level out(W, H, k.type);
      DM31_CB a = in.cb(), b = out.cb();
      DM31_NLPARAM p{share, k.h, k.step, k.preFactor, k.search, k.passes, k.coarser ? &coarseCb : nullptr};
      EXPECT_EQ(DM31FLT_NL(nullptr, &a, &wm, &p, &b), 0);
      return out;
    };
    const Level target = run(0);
    const int lo = k.type == DM31_TYPE_I8 ? -128 : 0, hi = k.type == DM31_TYPE_I8 ? 127 : 255;
    int moved = 0;
    for (int64_t share : shares) {
      const Level got = run(share);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const int src = in.at(x, y), t = target.at(x, y);
          moved += src != t;
          const __int128 v = (__int128(src - t) * share + (__int128(t) << 8) + 128) >> 8;
          const int want = int(std::clamp<__int128>(v, lo, hi));
          ASSERT_EQ(got.at(x, y), want) << k.name << ", share " << share << ", at " << x << "," << y << ": src "
                                        << src << " target " << t;
        }
    }
    EXPECT_GT(moved, 0) << k.name << ": the filter must change some pixels";
  }
}

// A candidate's weight index is distance x hq >> 14, a product past 32 bits: distances reach
// 2^22 and hq 2^16 at the weakest mask value with the engine's strength. With hq 2^28 every
// candidate whose distance is a multiple of 16 would wrap to index 0 (full weight) in 32 bits.
// On contrasted random content no candidate is near, so the result is that of hq 2^8, where
// the product fits and only the block itself counts.
TEST(NlBlockFilter, FarCandidatesGetNoWeightHoweverLargeTheProduct) {
  const int W = 64, H = 48;
  for (const uint32_t type : {DM31_TYPE_U8, DM31_TYPE_I8}) {
    Level in(W, H, type);
    uint32_t r = 11;
    for (int y = -kMargin; y < H + kMargin; ++y)
      for (int x = -kMargin; x < W + kMargin; ++x) {
        r = r * 1103515245u + 12345u;
        in.set(x, y, int(r >> 16) & 255);
      }
    const int mp = (W + 8 + 3) & ~3;
    std::vector<uint8_t> map(size_t(mp) * (H + 8), 1);  // the weakest mask value: hq = 256 h
    DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mp, 4, 4, 4, 4, 1, 1};
    for (const int64_t search : {1, 3}) {
      auto run = [&](int64_t h) {
        Level out(W, H, type);
        DM31_CB a = in.cb(), b = out.cb();
        DM31_NLPARAM p{0, h, 8, 0, search, 0, nullptr};
        EXPECT_EQ(DM31FLT_NL(nullptr, &a, &wm, &p, &b), 0);
        return out;
      };
      const Level alone = run(1), strong = run(int64_t{1} << 20);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(strong.at(x, y), alone.at(x, y)) << "type " << std::hex << type << std::dec << ", search "
                                                     << search << ", at " << x << "," << y;
    }
  }
}

// The weight index rounds distance x hq / 2^14 to nearest, halves up. Columns alternate by 20
// and rows by 120, so both horizontal neighbours of every 8 x 8 block lie at distance
// (64 x 20)^2 / 64 = 25600, and mask value 32 with h 3 gives hq = (16 + 3 x 256) / 32 = 24:
// the product is 37.5 x 2^14, index 38, weight 1 (index 37 would weigh 2). The vertical and
// diagonal neighbours are far. So each sample moves 2 x 20 / 18, that is by 2, toward the
// other column's value.
TEST(NlBlockFilter, WeightIndexRoundsHalfwayProductsUp) {
  const int W = 32, H = 24;
  Level in(W, H, DM31_TYPE_U8);
  for (int y = -kMargin; y < H + kMargin; ++y)
    for (int x = -kMargin; x < W + kMargin; ++x) in.set(x, y, 60 + 20 * (x & 1) + 120 * (y & 1));
  const int mp = (W + 8 + 3) & ~3;
  std::vector<uint8_t> map(size_t(mp) * (H + 8), 32);
  DM31_NLWEIGHTMAP wm{map.data(), W + 8, H + 8, mp, 4, 4, 4, 4, 1, 1};
  Level out(W, H, DM31_TYPE_U8);
  DM31_CB a = in.cb(), b = out.cb();
  DM31_NLPARAM p{0, 3, 8, 0, 1, 0, nullptr};
  ASSERT_EQ(DM31FLT_NL(nullptr, &a, &wm, &p, &b), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out.at(x, y), in.at(x, y) + ((x & 1) ? -2 : 2)) << x << "," << y;
}

// A soften level below 0 gives kept shares above 256 (the skin's detail is raised, not
// smoothed): bright specks on flat skin must stay bright rather than wrap to dark.
TEST(SkinSoften, LevelBelowZeroKeepsBrightSpecksBright) {
  constexpr int W = 320, H = 240, pitch = 2 * W;
  std::vector<uint8_t> src(size_t(pitch) * H);
  uint32_t r = 99;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      r = r * 1103515245u + 12345u;
      uint8_t* p = &src[size_t(y) * pitch + 2 * x];
      p[0] = uint8_t(190 + (r >> 16) % 3);
      if (x % 13 == 5 && y % 11 == 3) p[0] = 255;
      p[1] = (x & 1) ? 155 : 110;
    }
  for (const int64_t level : {int64_t{-100}, int64_t{-500}}) {
    QdmSkinCtx* c = nullptr;
    ASSERT_EQ(QDM_Init(nullptr, 0, &c), 0);
    std::vector<uint8_t> img = src;
    QDM_IMG q{};
    q.i32Width = W, q.i32Height = H, q.u32FormatIndex = QDM_IDX_YUYV, q.i32Pitch = pitch, q.pu8Data = img.data();
    QVL_RECT face{100, 50, 250, 200};
    QdmFaces f{};
    f.pRects = &face, f.lFaceNum = 1;
    ASSERT_EQ(QDM_ResetFacesInImage(c, &q, &f), 0);
    std::vector<uint8_t> mask(size_t(W / 2) * (H / 2), 255);
    QDM_IMG m{};
    m.i32Width = W / 2, m.i32Height = H / 2, m.i32Pitch = W / 2, m.pu8Data = mask.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSoftenLevel(c, level);
    QDM_SetSkinWhiteLevel(c, 20);
    EXPECT_EQ(QDM_SkinSoften(c, &q, &q), 0);
    int specks = 0, dark = 0;
    for (size_t i = 0; i < src.size(); i += 2)
      if (src[i] == 255) ++specks, dark += img[i] < 200;
    EXPECT_EQ(specks, 550);
    EXPECT_EQ(dark, 0) << "level " << level;
    QDM_UnInit(c);
  }
}

// The face mask's pixel (x, y) reads image pixel (x sx, y sy); a position past 64 bits is
// outside the image like any other far position, and reads 0. Steps that wrap back into the
// image (4 x (2^62 + 1) is 4 modulo 2^64) must not read the pixels they wrapped onto.
TEST(SkinMaskGrowth, PositionsPastSixtyFourBitsReadOutsideTheImage) {
  constexpr int IW = 64, IH = 64, MW = 8, MH = 8;
  std::vector<uint8_t> frame(size_t(2 * IW) * IH);
  for (int y = 0; y < IH; ++y)
    for (int x = 0; x < IW; ++x) {
      uint8_t* p = &frame[size_t(y) * 2 * IW + 2 * x];
      p[0] = uint8_t(60 + (x * 7 + y * 3) % 150);
      p[1] = uint8_t((x & 1) ? 100 + y : 160 - x);
    }
  DM31_IMG img{};
  img.i32Width = IW, img.i32Height = IH, img.u32Format = DM31_FMT_YUYV;
  img.i32Pitch = 2 * IW, img.pu8Data = frame.data();
  auto grow = [&](int64_t sx, int64_t sy, std::vector<int64_t>* histo) {
    std::vector<uint8_t> face(MW * MH, 0), out(MW * MH, 0);
    for (int y = 0; y < MH; ++y)
      for (int x = 0; x < MW; ++x) face[y * MW + x] = (x + y) % 3 ? 255 : 90;
    DM31_MASK fm{face.data(), MW, MW, MH, QVL_RECT{0, 0, MW, MH}};
    DM31_MASK dm{out.data(), MW, MW, MH, QVL_RECT{0, 0, MW, MH}};
    histo->assign(size_t(DM31SkinMaskHistoLen()), -1);
    EXPECT_EQ(DM31SkinMaskFromFaceMask(nullptr, &img, &fm, histo->data(), &dm, sx, sy), 0);
    return out;
  };
  const int64_t far = 1000;  // far outside the image, with no overflow
  const struct {
    int64_t sx, sy, nearSx, nearSy;
  } cases[] = {
      {INT64_MAX / 2, INT64_MAX / 2, far, far},
      {(int64_t{1} << 62) + 1, 3, far, 3},
      {5, (int64_t{1} << 62) + 1, 5, far},
      {INT64_MAX, INT64_MAX, far, far},
      {INT64_MIN / 2 + 1, 2, -far, 2},
      {2, INT64_MIN, 2, -far},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> hw, hg;
    const std::vector<uint8_t> want = grow(c.nearSx, c.nearSy, &hw);
    const std::vector<uint8_t> got = grow(c.sx, c.sy, &hg);
    EXPECT_EQ(got, want) << "steps " << c.sx << ", " << c.sy;
    EXPECT_EQ(hg, hw) << "steps " << c.sx << ", " << c.sy;
  }
}

}  // namespace
