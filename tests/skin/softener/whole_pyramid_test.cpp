// The family's members the stripes do not use: the 2x synthesis variant, the analysis and
// filter loop over one whole pyramid, and a stripe's analysis and filter in one task.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "norvale/qeg.h"
#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_context.h"
#include "skin/softener/softener_kernels.h"

namespace {

using namespace nce::qeg;
using nce::test::Frame;
using nce::test::Planes444;

struct SoftenerDeleter {
  void operator()(QegSoftener* s) const { QEG_SkinSoften_UnInit(s); }
};
using Softener = std::unique_ptr<QegSoftener, SoftenerDeleter>;

const uint32_t kLumaFormats[] = {QSVL_FMT_YUYV, QSVL_FMT_I420, QSVL_FMT_NV12, QSVL_FMT_NV21};

// Coarse {10 20; 30 50}: predictions 10 15 20 | 20 27 35 on the two fine rows of coarse row 0;
// the detail bytes saturate both ways.
TEST(GrayPyramid, UpSampleAddRebuildsAllButTheLastCoarseRow) {
  const uint8_t coarse[4] = {10, 20, 30, 50};
  const LevelView c{const_cast<uint8_t*>(coarse), 2, 2, 2};
  struct Case {
    int w, h;
    std::vector<int> detail, want;  // row-major w x h, detail as signed bytes
  };
  const Case cases[] = {
      // Even width: the last column sits on coarse column 1. Even height: row 2 copies row 1,
      // row 3 keeps its bytes.
      {4, 4, {0, 5, -3, 127, -128, 0, 0, 1, 9, 9, 9, 9, 99, 99, 99, 99},
       {10, 20, 17, 147, 0, 27, 35, 36, 0, 27, 35, 36, 99, 99, 99, 99}},
      // Odd width and height: the last column is an even one, the last row keeps its bytes.
      {3, 3, {1, -1, 100, 0, 0, -50, 7, 7, 7}, {11, 14, 120, 20, 27, 0, 7, 7, 7}},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> fine(k.detail.size());
    for (size_t i = 0; i < fine.size(); ++i) fine[i] = uint8_t(int8_t(k.detail[i]));
    const LevelView f{fine.data(), k.w, k.h, k.w};
    ASSERT_EQ(upSampleAdd(nullptr, &c, &f), 0);
    for (size_t i = 0; i < fine.size(); ++i) EXPECT_EQ(fine[i], k.want[i]) << k.w << "x" << k.h << " at " << i;
  }
  // Three coarse rows {10 20; 30 50; 70 90} rebuild both pairs of fine rows of a 4 x 4 level:
  // none is left to the copy of the row above.
  {
    const uint8_t three[6] = {10, 20, 30, 50, 70, 90};
    const LevelView c3{const_cast<uint8_t*>(three), 2, 3, 2};
    std::vector<uint8_t> fine(16, 0);
    const LevelView f{fine.data(), 4, 4, 4};
    ASSERT_EQ(upSampleAdd(nullptr, &c3, &f), 0);
    const uint8_t want[16] = {10, 15, 20, 20, 20, 27, 35, 35, 30, 40, 50, 50, 50, 60, 70, 70};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fine[i], want[i]) << "three coarse rows at " << i;
  }
  // Any size, against the rules: coarse rows 0 .. ch - 2 rebuild fine rows 0 .. 2ch - 3 as far
  // as the level reaches; an even level then copies the last rebuilt row into the next. The
  // rows below the view are not written.
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    const int cw = 1 + int(rng() % 6), ch = 1 + int(rng() % 9), fw = 1 + int(rng() % (2 * cw));
    const int fh = 1 + int(rng() % (2 * ch + 1)), fp = fw + int(rng() % 3);
    std::vector<uint8_t> cs(size_t(cw) * ch), fine(size_t(fp) * (fh + 2));
    for (auto& v : cs) v = uint8_t(rng());
    for (auto& v : fine) v = uint8_t(rng());
    std::vector<uint8_t> want = fine;
    auto C = [&](int x, int y) { return int(cs[size_t(y) * cw + x]); };
    auto add = [&](int x, int y, int pred) {
      uint8_t& o = want[size_t(y) * fp + x];
      o = uint8_t(std::clamp(int(int8_t(o)) + pred, 0, 255));
    };
    int written = 0;
    for (int j = 0; j + 1 < ch && 2 * j < fh; ++j) {
      for (int x = 0; x < fw; ++x) {
        const int i = x / 2;
        const bool own = x % 2 == 0 || x == fw - 1;
        const int p = C(i, j), r = C(i, j + 1);
        add(x, 2 * j, own ? p : (p + C(i + 1, j)) >> 1);
        if (2 * j + 1 < fh) add(x, 2 * j + 1, own ? (p + r) >> 1 : (p + C(i + 1, j) + r + C(i + 1, j + 1)) >> 2);
      }
      written = std::min(2 * j + 2, fh);
    }
    if (fh % 2 == 0 && written > 0 && written < fh)
      std::copy_n(want.begin() + size_t(written - 1) * fp, fw, want.begin() + size_t(written) * fp);
    const LevelView cv{cs.data(), cw, ch, cw}, f{fine.data(), fw, fh, fp};
    ASSERT_EQ(upSampleAdd(nullptr, &cv, &f), 0);
    ASSERT_EQ(fine, want) << "trial " << trial << ": coarse " << cw << "x" << ch << ", fine " << fw << "x" << fh;
  }
  std::vector<uint8_t> wide(5 * 2);
  const LevelView tooWide{wide.data(), 5, 2, 5};
  EXPECT_EQ(upSampleAdd(nullptr, &c, &tooWide), 2) << "a fine row would read past the coarse row";
  EXPECT_EQ(upSampleAdd(nullptr, nullptr, &tooWide), 2);
}

// A whole padded pyramid of a frame's luma: level 0's pads repeat the frame's edges, as the
// stripes' reduce reads them.
struct WholePyramid {
  std::vector<uint8_t> buf[kLevels], work;
  LevelView X[kLevels], Y[kLevels];
  WholePyramid(const std::vector<uint8_t>& luma, int W, int H) {
    int P = (W + 63) / 64 * 64 + 2 * padsize[0], R = (H + 63) / 64 * 64 + 2 * padsize[0];
    for (int k = 0; k < kLevels; ++k) {
      buf[k].assign(size_t(P) * R, 0);
      const int pad = padsize[k];
      X[k] = {buf[k].data(), P, R, P};
      Y[k] = {buf[k].data() + size_t(pad) * P + pad, P - 2 * pad, R - 2 * pad, P};
      P = (P + 1) >> 1, R = (R + 1) >> 1;
    }
    for (int r = 0; r < X[0].height; ++r)
      for (int x = 0; x < X[0].width; ++x)
        X[0].data[size_t(r) * X[0].pitch + x] =
            luma[size_t(std::clamp(r - padsize[0], 0, H - 1)) * W + std::clamp(x - padsize[0], 0, W - 1)];
    work.assign(buf[2].size(), 0);
  }
  LevelView workView() { return {work.data(), X[2].width, X[2].height, X[2].pitch}; }
};

// Strength map and whitening of the coarsest level from a mask at 1/8, as a stripe makes
// them: rows and columns past the mask repeat its last.
std::vector<uint8_t> StrengthAndWhiten(WholePyramid& p, const QEGMaskRec& mask, const QEGNlParams& nl,
                                       QEGMaskRec* strength) {
  const LevelView& y = p.Y[kLevels - 1];
  std::vector<uint8_t> map(size_t(mask.i32Width) * y.height);
  for (int r = 0; r < y.height; ++r) {
    const uint8_t* m = mask.pu8Data + size_t(std::min(r, mask.i32Height - 1)) * mask.i32Pitch;
    StrengthRow_U8_C(m, y.data + size_t(r) * y.pitch, map.data() + size_t(r) * mask.i32Width, mask.i32Width,
                     nl.softenMul);
  }
  for (int r = 0; r < y.height; ++r) {
    const uint8_t* m = mask.pu8Data + size_t(std::min(r, mask.i32Height - 1)) * mask.i32Pitch;
    WhitenRow_U8_C(y.data + size_t(r) * y.pitch, m, y.width, mask.i32Width, nl.whiteMul);
  }
  *strength = {map.data(), mask.i32Width, y.height, mask.i32Width, mask.i32Scale};
  return map;
}

// Nothing filtered (strength 1 everywhere): analysis, filter loop and the write into the frame
// give every format's luma back, chroma untouched. The frame is not a multiple of 64 wide or
// high, so the level edges lie in repeated samples.
TEST(WholePyramid, UnfilteredRoundTripGivesTheFrameBack) {
  Softener s(QEG_SkinSoften_Init(nullptr));
  ASSERT_TRUE(s);
  const int W = 1000, H = 600;
  for (uint32_t fmt : kLumaFormats) {
    Frame f(fmt, nce::test::SmoothScene(W, H, fmt));
    const Frame ref = f;
    WholePyramid p(f.lumaPlane(), W, H);
    ASSERT_EQ(PyrUpDown(nullptr, p.X, p.Y, kLevels), 0);
    // The write must fill every luma sample.
    std::vector<uint8_t>& luma = f.plane(0);
    for (size_t i = 0; i < luma.size(); i += fmt == QSVL_FMT_YUYV ? 2 : 1) luma[i] = 0;
    std::vector<uint8_t> ones(size_t(W / 8 + 1) * p.Y[3].height, 1);
    const QEGMaskRec strength{ones.data(), W / 8 + 1, p.Y[3].height, W / 8 + 1, 8};
    ASSERT_EQ(flt_nl_process(s->nl, p.Y, kLevels, p.workView(), f.rec(), strength), 0);
    EXPECT_EQ(f.lumaPlane(), ref.lumaPlane()) << std::hex << fmt;
    for (int pl = 1; pl < 3; ++pl) EXPECT_EQ(f.plane(pl), ref.plane(pl)) << std::hex << fmt;
    if (fmt == QSVL_FMT_YUYV) {
      EXPECT_EQ(f.plane(0), ref.plane(0)) << "chroma bytes kept";
    }
  }
}

// A mask rising from 0 on the left to 255 on the right, so blocks get every strength.
std::vector<uint8_t> RampMask(int w, int h) {
  std::vector<uint8_t> m(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m[size_t(y) * w + x] = uint8_t(std::min(255, x * 300 / w + (y & 3)));
  return m;
}

// The whole pyramid filtered in one piece equals the four stripes everywhere but in a few
// samples of the three fine rows above each join: a stripe's guard rows change its last
// level-3 block, and through the level-2 synthesis and block filter that reaches the output
// rows the final 4x synthesis takes from the stripe's last filtered level-2 row.
TEST(WholePyramid, FilteredInOnePieceMatchesTheStripes) {
  Softener s(QEG_SkinSoften_Init(nullptr));
  struct Scene {
    int w, h;
    bool photo;
  };
  for (const Scene sc : {Scene{1000, 600, false}, Scene{1920, 1080, true}}) {
    const int W = sc.w, H = sc.h, mw = (W + 7) / 8, mh = (H + 7) / 8;
    const Planes444 scene =
        sc.photo ? nce::test::Resize(nce::test::LoadPhoto(std::string(NCE_TEST_DATA_DIR) + "/grace_hopper.jpg"), W, H)
                 : nce::test::SmoothScene(W, H, 21);
    std::vector<uint8_t> maskData = RampMask(mw, mh);
    const QEGMaskRec mask{maskData.data(), mw, mh, mw, 8};
    for (uint32_t fmt : {QSVL_FMT_NV21, QSVL_FMT_YUYV}) {
      Frame striped(fmt, scene), whole(fmt, scene);
      QEGSoftenParams params = {60, 0, 100, 1, 0, 0};
      ASSERT_EQ(QEG_SkinSoften(s.get(), striped.rec(), nullptr, &mask, &params, 0), 0);

      WholePyramid p(whole.lumaPlane(), W, H);
      ASSERT_EQ(PyrUpDown(nullptr, p.X, p.Y, kLevels), 0);
      QEGMaskRec strength;
      const std::vector<uint8_t> map = StrengthAndWhiten(p, mask, *s->nl, &strength);
      ASSERT_EQ(flt_nl_process(s->nl, p.Y, kLevels, p.workView(), whole.rec(), strength), 0);

      int differing = 0;
      for (int y = 0; y < H; ++y) {
        bool nearJoin = false;
        for (int i = 1; i < kStripes; ++i)
          nearJoin |= y >= s->stripes[i].firstOutRow - 3 && y < s->stripes[i].firstOutRow;
        for (int x = 0; x < W; ++x) {
          if (nearJoin) {
            differing += striped.luma(x, y) != whole.luma(x, y);
            continue;
          }
          ASSERT_EQ(striped.luma(x, y), whole.luma(x, y)) << std::hex << fmt << std::dec << " at " << x << "," << y;
        }
      }
      EXPECT_LT(differing, W / 4) << W << "x" << H;
      EXPECT_NE(striped.lumaPlane(), Frame(fmt, scene).lumaPlane()) << "the ramp's right part is softened";
    }
  }
}

// A stripe's analysis and filter in one task, stripe after stripe into a separate frame, give
// what the two stages give.
TEST(WholePyramid, TaskSoftenOfEveryStripeEqualsTheTwoStages) {
  Softener s(QEG_SkinSoften_Init(nullptr));
  const int W = 1280, H = 720;
  const Planes444 scene = nce::test::SmoothScene(W, H, 5);
  for (bool own : {false, true}) {
    Frame src(QSVL_FMT_NV12, scene), staged(QSVL_FMT_NV12, Planes444::Flat(W, H, 0, 0, 0));
    Frame serial = staged;
    std::vector<uint8_t> maskData = RampMask(W / 8, H / 8);
    const QEGMaskRec mask{maskData.data(), W / 8, H / 8, W / 8, 8};
    QEGSoftenParams params = {40, 0, 90, 1, 0, 0};
    ASSERT_EQ(QEG_SkinSoften(s.get(), src.rec(), staged.rec(), own ? nullptr : &mask, &params, 0), 0);
    for (QEGStripe& st : s->stripes) {
      st.dst = serial.rec();
      ASSERT_EQ(taskSoften(&st), 0);
    }
    EXPECT_EQ(serial.plane(0), staged.plane(0)) << (own ? "own mask" : "caller mask");
  }
}

// Level 0 reduces by 4 straight into level 2, and its details come from level 2: level 1 is not
// in use, and a pyramid without it is analysed as one with it.
TEST(WholePyramid, AnalysesAPyramidWithoutLevelOne) {
  Frame f(QSVL_FMT_NV12, nce::test::SmoothScene(640, 480));
  WholePyramid with(f.lumaPlane(), 640, 480), without(f.lumaPlane(), 640, 480);
  without.X[1] = without.Y[1] = LevelView{nullptr, 0, 0, 0};
  ASSERT_EQ(PyrUpDown(nullptr, with.X, with.Y, kLevels), 0);
  ASSERT_EQ(PyrUpDown(nullptr, without.X, without.Y, kLevels), 0);
  for (int k : {0, 2, 3}) EXPECT_TRUE(with.buf[k] == without.buf[k]) << "level " << k;
}

TEST(WholePyramid, RefusesWhatDoesNotFit) {
  Softener s(QEG_SkinSoften_Init(nullptr));
  Frame f(QSVL_FMT_NV12, nce::test::SmoothScene(640, 480));
  WholePyramid p(f.lumaPlane(), 640, 480);
  std::vector<uint8_t> ones(80 * 60, 1);
  const QEGMaskRec strength{ones.data(), 80, 60, 80, 8};
  EXPECT_EQ(PyrUpDown(nullptr, p.X, p.Y, 2), 2) << "the analysis always reduces level 0 by 4";
  EXPECT_EQ(PyrUpDown(nullptr, p.X, p.Y, 5), 2);
  EXPECT_EQ(PyrUpDown(nullptr, nullptr, p.Y, 4), 2);
  LevelView odd[kLevels];
  std::copy(p.X, p.X + kLevels, odd);
  odd[0].width -= 1;
  EXPECT_EQ(PyrUpDown(nullptr, odd, p.Y, 4), 1) << "the 4x reduce refuses an odd width";
  EXPECT_EQ(flt_nl_process(nullptr, p.Y, 4, p.workView(), f.rec(), strength), 2);
  const LevelView smallWork{p.work.data(), p.X[3].width, p.X[3].height, p.X[3].pitch};
  EXPECT_EQ(flt_nl_process(s->nl, p.Y, 4, smallWork, f.rec(), strength), 2) << "work too small for level 2";
  const QEGMaskRec noScale{ones.data(), 80, 60, 80, 0};
  EXPECT_EQ(flt_nl_process(s->nl, p.Y, 4, p.workView(), f.rec(), noScale), 2) << "strength map of scale 0";
  // Three levels, level 2 of 10 x 10 in wide margins: a work view of exactly its pitch x height
  // bytes is short of the 16 rows its 8 x 8 blocks write.
  {
    static uint32_t weights[64];
    for (int i = 0; i < 64; ++i) weights[i] = i < 30 ? 16 - i / 2 : 0;
    QEGNlParams nl{};
    nl.weights = weights;
    for (int k = 0; k < 4; ++k) nl.pattern[k] = 3, nl.strengthH[k] = 10240, nl.blockSize[k] = 8;
    nl.lastUnfiltered = 1;
    const int M = 16;
    std::vector<uint8_t> b0(size_t(40 + 2 * M) * (40 + 2 * M), 100), b2(size_t(10 + 2 * M) * (10 + 2 * M), 100);
    LevelView Y3[3] = {{b0.data() + M * (40 + 2 * M) + M, 40, 40, 40 + 2 * M},
                       {nullptr, 0, 0, 0},
                       {b2.data() + M * (10 + 2 * M) + M, 10, 10, 10 + 2 * M}};
    std::vector<uint8_t> exact(size_t(Y3[2].pitch) * Y3[2].height);
    const LevelView exactWork{exact.data(), 10, 10, Y3[2].pitch};
    std::vector<uint8_t> luma(40 * 40, 0);
    QSVL_OFFSCREEN fr{};
    fr.u32PixelArrayFormat = 0x601, fr.i32Width = fr.i32Height = 40;
    fr.ppu8Plane[0] = luma.data(), fr.pi32Pitch[0] = 40;
    std::vector<uint8_t> full(4, 255);
    const QEGMaskRec map{full.data(), 2, 2, 2, 4};
    EXPECT_EQ(flt_nl_process(&nl, Y3, 3, exactWork, &fr, map), 2) << "work short of level 2's blocks";
    std::vector<uint8_t> blocks(size_t(Y3[2].pitch) * 16);
    EXPECT_EQ(flt_nl_process(&nl, Y3, 3, {blocks.data(), 10, 16, Y3[2].pitch}, &fr, map), 0) << "work of whole blocks";
  }
  Frame big(QSVL_FMT_NV12, nce::test::SmoothScene(720, 480));
  EXPECT_EQ(flt_nl_process(s->nl, p.Y, 4, p.workView(), big.rec(), strength), 2) << "level 0 narrower than the frame";
}

}  // namespace
