#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "norvale/qeg.h"
#include "skin/softener/mcv_engine_state.h"
#include "skin/softener/softener_context.h"

namespace {

using nce::test::Frame;
using nce::test::Planes444;

using nce::test::Softener;
Softener MakeSoftener() { return Softener(QEG_SkinSoften_Init(nullptr)); }

// The framework's parameters for soften and bright levels.
QEGSoftenParams FrameworkParams(uint32_t soften, uint32_t bright) {
  return {bright * 60 / 100, 0, soften * 80 / 100, 1, 0, 0};
}

const uint32_t kLumaFormats[] = {QSVL_FMT_YUYV, QSVL_FMT_I420, QSVL_FMT_NV12, QSVL_FMT_NV21};

struct MaskBuf {
  std::vector<uint8_t> data;
  QEGMaskRec rec;
  MaskBuf(int w, int h, int scale, uint8_t v) : data(size_t(w) * h, v), rec{data.data(), w, h, w, scale} {}
};

TEST(SkinSoften, InitBuildsTheDefaultStripeCut) {
  Softener s = MakeSoftener();
  ASSERT_TRUE(s);
  const int h[] = {48, 64, 56, 40}, srcRow[] = {0, 192, 512, 768}, first[] = {0, 288, 608, 864},
            last[] = {287, 607, 863, 1079};
  for (int i = 0; i < 4; ++i) {
    const QEGStripe& st = s->stripes[i];
    EXPECT_EQ(st.strength.i32Height, h[i]) << i;
    EXPECT_EQ(st.interior[0].height, h[i] * 8) << i;
    EXPECT_EQ(st.firstSrcRow, srcRow[i]) << i;
    EXPECT_EQ(st.firstOutRow, first[i]) << i;
    EXPECT_EQ(st.firstOutRow + st.outRows - 1, last[i]) << i;
  }
  EXPECT_EQ(s->ownMask.i32Width, 240);
  EXPECT_EQ(s->ownMask.i32Height, 135);
  EXPECT_EQ(s->ownMask.i32Scale, 8);
  EXPECT_EQ(s->stripes[0].interior[0].width, 1920);
  EXPECT_EQ(s->stripes[0].padded[0].width, 1984);
}

TEST(SkinSoften, CutsA720pFrameIntoTheFourStripes) {
  Softener s = MakeSoftener();
  Frame f(QSVL_FMT_NV21, Planes444::Flat(1280, 720, 120, 110, 150));
  QEGSoftenParams p = FrameworkParams(50, 50);
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
  const int h[] = {40, 48, 48, 32}, first[] = {0, 224, 416, 608}, last[] = {223, 415, 607, 719};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->stripes[i].strength.i32Height, h[i]);
    EXPECT_EQ(s->stripes[i].firstOutRow, first[i]);
    EXPECT_EQ(s->stripes[i].firstOutRow + s->stripes[i].outRows - 1, last[i]);
  }
}

TEST(SkinSoften, RefusesBadArguments) {
  Softener s = MakeSoftener();
  Frame f(QSVL_FMT_NV12, nce::test::SmoothScene(640, 480));
  Frame narrow(QSVL_FMT_NV12, nce::test::SmoothScene(632, 480));
  Frame nv21(QSVL_FMT_NV21, nce::test::SmoothScene(640, 480));
  Frame tiny(QSVL_FMT_NV12, nce::test::SmoothScene(640, 216));  // own mask of 27 rows
  MaskBuf scale3(214, 160, 3, 255), scale16(40, 30, 16, 255), scale2(320, 240, 2, 255), shortMask(80, 59, 8, 255);
  QSVL_OFFSCREEN noPlane = *f.rec();
  noPlane.ppu8Plane[0] = nullptr;
  Frame other(QSVL_FMT_NV12, nce::test::SmoothScene(640, 480));
  QSVL_OFFSCREEN dstNoPlane = *other.rec();
  dstNoPlane.ppu8Plane[0] = nullptr;
  QSVL_OFFSCREEN badPitch = *f.rec();
  badPitch.pi32Pitch[0] = 639;
  Frame i420(QSVL_FMT_I420, nce::test::SmoothScene(640, 480));
  QSVL_OFFSCREEN shortU = *i420.rec(), shortV = *i420.rec();
  shortU.pi32Pitch[1] = 319, shortV.pi32Pitch[2] = 319;
  QSVL_OFFSCREEN noWidth = *f.rec();
  noWidth.i32Width = 0;
  // Sides past 2^28: records only, their planes are never read.
  QSVL_OFFSCREEN tall = *f.rec(), wideYuyv = *f.rec(), wideGrey = *f.rec();
  tall.u32PixelArrayFormat = wideGrey.u32PixelArrayFormat = 0x701, wideYuyv.u32PixelArrayFormat = QSVL_FMT_YUYV;
  tall.i32Height = INT32_MAX, wideYuyv.i32Width = 1 << 30, wideGrey.i32Width = INT32_MAX;
  for (QSVL_OFFSCREEN* r : {&tall, &wideYuyv, &wideGrey}) r->pi32Pitch[0] = INT32_MAX;
  struct Case {
    const char* name;
    QegSoftener* ctx;
    QSVL_OFFSCREEN* src;
    QSVL_OFFSCREEN* dst;
    const QEGMaskRec* mask;
    QEGSoftenParams params;
  } cases[] = {
      {"null context", nullptr, f.rec(), nullptr, nullptr, FrameworkParams(50, 50)},
      {"null frame", s.get(), nullptr, nullptr, nullptr, FrameworkParams(50, 50)},
      {"mode 2", s.get(), f.rec(), nullptr, nullptr, {30, 0, 40, 2, 0, 0}},
      {"flag 2", s.get(), f.rec(), nullptr, nullptr, {30, 0, 40, 1, 2, 0}},
      {"second flag 2", s.get(), f.rec(), nullptr, nullptr, {30, 0, 40, 1, 0, 2}},
      {"plane 0 null", s.get(), &noPlane, nullptr, nullptr, FrameworkParams(50, 50)},
      {"dst plane 0 null", s.get(), f.rec(), &dstNoPlane, nullptr, FrameworkParams(50, 50)},
      {"pitch below width", s.get(), &badPitch, nullptr, nullptr, FrameworkParams(50, 50)},
      {"I420 U pitch below half the width", s.get(), &shortU, nullptr, nullptr, FrameworkParams(50, 50)},
      {"I420 V pitch below half the width", s.get(), &shortV, nullptr, nullptr, FrameworkParams(50, 50)},
      {"dst of another width", s.get(), f.rec(), narrow.rec(), nullptr, FrameworkParams(50, 50)},
      {"dst of another format", s.get(), f.rec(), nv21.rec(), nullptr, FrameworkParams(50, 50)},
      {"mask scale 3", s.get(), f.rec(), nullptr, &scale3.rec, FrameworkParams(50, 50)},
      {"mask scale 16", s.get(), f.rec(), nullptr, &scale16.rec, FrameworkParams(50, 50)},
      {"mask scale 2", s.get(), f.rec(), nullptr, &scale2.rec, FrameworkParams(50, 50)},
      {"mask shorter than the frame", s.get(), f.rec(), nullptr, &shortMask.rec, FrameworkParams(50, 50)},
      {"frame below 224 rows", s.get(), tiny.rec(), nullptr, nullptr, FrameworkParams(50, 50)},
      {"width 0", s.get(), &noWidth, nullptr, nullptr, FrameworkParams(50, 50)},
      {"height past 2^28", s.get(), &tall, nullptr, nullptr, FrameworkParams(50, 50)},
      {"YUYV width of 2^30", s.get(), &wideYuyv, nullptr, nullptr, FrameworkParams(50, 50)},
      {"width past 2^28", s.get(), &wideGrey, nullptr, nullptr, FrameworkParams(50, 50)},
  };
  const std::vector<uint8_t> before = narrow.plane(1);
  for (Case& c : cases) EXPECT_EQ(QEG_SkinSoften(c.ctx, c.src, c.dst, c.mask, &c.params, 0), -1) << c.name;
  QEGSoftenParams p = FrameworkParams(50, 50);
  EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), f.rec(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(narrow.plane(1), before) << "nothing copied before the size check";
  EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0) << "still usable";
  EXPECT_EQ(QEG_SkinSoften_UnInit(nullptr), -1);
}

TEST(SkinSoften, ClampsAndWritesBackTheLevels) {
  Softener s = MakeSoftener();
  Frame f(QSVL_FMT_NV12, nce::test::SmoothScene(640, 480));
  QEGSoftenParams p = {120, 0, 150, 1, 0, 0};
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
  EXPECT_EQ(p.u32WhiteLevel, 100u);
  EXPECT_EQ(p.u32SoftenLevel, 100u);
  EXPECT_EQ(s->nl->softenMul, 1024u);
  EXPECT_EQ(s->nl->whiteMul, 150u);
}

TEST(SkinSoften, ZeroLevelsTouchNothingAndRestartTheCounter) {
  Softener s = MakeSoftener();
  Frame f(QSVL_FMT_NV21, nce::test::SmoothScene(640, 480));
  Frame ref = f;
  QEGSoftenParams p = FrameworkParams(60, 60);
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
  EXPECT_EQ(s->frameCounter, 1);
  Frame g = ref;
  QEGSoftenParams zero = {0, 0, 0, 1, 0, 0};
  ASSERT_EQ(QEG_SkinSoften(s.get(), g.rec(), nullptr, nullptr, &zero, 0), 0);
  EXPECT_EQ(g.plane(0), ref.plane(0));
  EXPECT_EQ(s->frameCounter, -1);
  s->frameCounter = 0x7FFFFFF0;
  ASSERT_EQ(QEG_SkinSoften(s.get(), g.rec(), nullptr, nullptr, &p, 0), 0);
  EXPECT_EQ(s->frameCounter, 1) << "the counter continues at 1 after 0x7FFFFFF0";
}

// Zero levels with a separate destination give it the source, luma included, as the call in
// place leaves the frame; also where the destination's luma overlaps the source's a few rows
// up or down.
TEST(SkinSoften, ZeroLevelsGiveASeparateDestinationTheSource) {
  Softener s = MakeSoftener();
  for (uint32_t fmt : kLumaFormats) {
    for (auto [w, h] : {std::pair{640, 480}, std::pair{333, 241}}) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " " << w << "x" << h);
      const Frame src(fmt, nce::test::SmoothScene(w, h, fmt + w));
      Frame in = src, dst(fmt, Planes444::Flat(w, h, 7, 9, 11));
      QEGSoftenParams zero = {0, 0, 0, 1, 0, 0};
      ASSERT_EQ(QEG_SkinSoften(s.get(), in.rec(), dst.rec(), nullptr, &zero, 0), 0);
      for (int pl = 0; pl < 3; ++pl) EXPECT_EQ(dst.plane(pl), src.plane(pl)) << "plane " << pl;
    }
  }
  Frame src(QSVL_FMT_NV12, nce::test::SmoothScene(200, 240, 3));
  for (int shift : {-3, 5}) {
    SCOPED_TRACE(testing::Message() << "overlap, shift " << shift);
    Frame dstChroma(QSVL_FMT_NV12, Planes444::Flat(200, 240, 7, 9, 11));
    const int H = src.height(), pitch = src.rec()->pi32Pitch[0], k = shift < 0 ? -shift : shift;
    std::vector<uint8_t> shared(size_t(pitch) * (H + k), 0);
    const int srcRow = shift < 0 ? k : 0, dstRow = srcRow + shift;
    std::memcpy(&shared[size_t(srcRow) * pitch], src.plane(0).data(), size_t(pitch) * H);
    Frame chroma = src;
    QSVL_OFFSCREEN a = *chroma.rec(), b = *dstChroma.rec();
    a.ppu8Plane[0] = &shared[size_t(srcRow) * pitch];
    b.ppu8Plane[0] = &shared[size_t(dstRow) * pitch];
    QEGSoftenParams zero = {0, 0, 0, 1, 0, 0};
    ASSERT_EQ(QEG_SkinSoften(s.get(), &a, &b, nullptr, &zero, 0), 0);
    for (int y = 0; y < H; ++y)
      ASSERT_EQ(0, std::memcmp(&shared[size_t(dstRow + y) * pitch], &src.plane(0)[size_t(y) * pitch], 200)) << "row " << y;
    EXPECT_EQ(dstChroma.plane(1), src.plane(1));
  }
}

// Load followed by write-back is the identity when nothing is filtered (mask 0, so every
// block is copied and the whitening keeps every sample), in every accepted format, in place
// and to a separate frame, at sizes that are and are not multiples of 64, odd ones among them.
TEST(SkinSoften, ZeroMaskLeavesEveryFormatUnchanged) {
  Softener s = MakeSoftener();
  const int sizes[][2] = {{640, 480}, {1280, 720}, {654, 362}, {333, 241}, {97, 225}};
  for (uint32_t fmt : kLumaFormats) {
    for (auto& wh : sizes) {
      const Planes444 scene = nce::test::SmoothScene(wh[0], wh[1], fmt + wh[0]);
      Frame src(fmt, scene);
      const Frame ref = src;
      MaskBuf zero((wh[0] + 7) / 8, (wh[1] + 7) / 8, 8, 0);
      QEGSoftenParams p = {100, 0, 100, 1, 0, 0};
      ASSERT_EQ(QEG_SkinSoften(s.get(), src.rec(), nullptr, &zero.rec, &p, 0), 0);
      EXPECT_EQ(src.lumaPlane(), ref.lumaPlane()) << std::hex << fmt << std::dec << " " << wh[0] << "x" << wh[1];
      for (int pl = 0; pl < 3; ++pl) EXPECT_EQ(src.plane(pl), ref.plane(pl)) << "plane " << pl;

      Frame out(fmt, Planes444::Flat(wh[0], wh[1], 7, 9, 11));
      Frame again = ref;
      ASSERT_EQ(QEG_SkinSoften(s.get(), again.rec(), out.rec(), &zero.rec, &p, 0), 0);
      for (int pl = 0; pl < 3; ++pl)
        EXPECT_EQ(out.plane(pl), ref.plane(pl)) << std::hex << fmt << std::dec << " separate dst, plane " << pl;
    }
  }
}

// A flat frame stays flat through the stripes: no seam at their joins. Every filtered level
// takes one off a uniform area (the block filter's normalisation), and the few samples in the
// frame's corners whose candidate blocks reach into the unfiltered pads keep one more.
TEST(SkinSoften, FlatFrameStaysFlat) {
  Softener s = MakeSoftener();
  for (uint32_t fmt : kLumaFormats) {
    // 224 rows: the first three stripes reach the frame's end, the last writes nothing; from
    // 217 to 223 rows (the same 28 mask rows) the third stripe stops at the frame's end.
    for (auto wh : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{640, 224}, std::pair{640, 223},
                    std::pair{640, 217}}) {
      Frame f(fmt, Planes444::Flat(wh.first, wh.second, 140, 110, 155));
      QEGSoftenParams p = FrameworkParams(100, 0);
      ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
      int hist[256] = {};
      for (uint8_t a : f.lumaPlane()) ++hist[a];
      EXPECT_EQ(hist[138], f.width() * f.height() - hist[139]) << std::hex << fmt;
      EXPECT_LT(hist[139], 16) << std::hex << fmt;
      for (int i = 1; i < 4; ++i) {
        const int join = s->stripes[i].firstOutRow;
        if (join >= f.height()) continue;
        for (int x = 8; x < f.width() - 8; ++x) ASSERT_EQ(f.luma(x, join - 1), f.luma(x, join)) << join << " " << x;
      }
    }
  }
}

TEST(SkinSoften, OutputDoesNotDependOnTheThreadCount) {
  const Planes444 scene = nce::test::SmoothScene(1280, 720, 7);
  std::vector<uint8_t> results[3];
  const int threads[] = {1, 2, 4};
  for (int t = 0; t < 3; ++t) {
    Softener s = MakeSoftener();
    ASSERT_TRUE(nce::qeg::SetWorkerThreads(s.get(), threads[t]));
    Frame f(QSVL_FMT_NV12, scene);
    for (int frame = 0; frame < 2; ++frame) {
      QEGSoftenParams p = FrameworkParams(100, 100);
      ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
    }
    results[t] = f.plane(0);
  }
  EXPECT_NE(results[0], Frame(QSVL_FMT_NV12, scene).plane(0)) << "the skin-toned scene is softened";
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

// A frame shares its jobs with the engine's workers: with every helper slot free, it queues one
// helper task per worker, up to four.
TEST(SkinSoften, AFrameQueuesAHelperPerWorkerUpToFour) {
  const Planes444 scene = nce::test::SmoothScene(640, 480, 4);
  for (int threads : {1, 2, 4, 6}) {
    Softener s = MakeSoftener();
    ASSERT_TRUE(nce::qeg::SetWorkerThreads(s.get(), threads));
    Frame f(QSVL_FMT_NV12, scene);
    QEGSoftenParams p = FrameworkParams(100, 60);
    const uint32_t before = s->engine->nextId;
    ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
    EXPECT_EQ(s->engine->nextId - before, uint32_t(std::min(threads, 4))) << threads << " workers";
  }
}

// Frames back to back, where workers woken for one frame may start during the next one, and
// an engine replaced between frames: every frame's output is the one-worker output.
TEST(SkinSoften, BackToBackFramesMatchOneWorkerWhateverTheWorkers) {
  const Planes444 scenes[2] = {nce::test::SmoothScene(640, 480, 21), nce::test::SmoothScene(640, 480, 22)};
  auto run = [&](std::initializer_list<int> engines) {
    Softener s = MakeSoftener();
    std::vector<std::vector<uint8_t>> out;
    for (int threads : engines) {
      EXPECT_TRUE(nce::qeg::SetWorkerThreads(s.get(), threads));
      for (int frame = 0; frame < 12; ++frame) {
        Frame f(QSVL_FMT_NV21, scenes[frame & 1]);
        QEGSoftenParams p = FrameworkParams(100, 60);
        EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
        out.push_back(f.plane(0));
      }
    }
    return out;  // the softener goes with helpers possibly still queued
  };
  const auto want = run({1, 1, 1});
  EXPECT_EQ(run({4, 4, 4}), want);
  EXPECT_EQ(run({2, 4, 1}), want);
  EXPECT_EQ(run({16, 3, 4}), want);
}

// Two softeners used at once on two threads, each with its own engine, own mask and temporal
// average, over frames of different sizes and formats: each gives the bytes it gives alone.
// Run under ThreadSanitizer with the "thread" label.
TEST(SkinSoften, TwoSoftenersOnTwoThreadsGiveTheirLoneBytes) {
  struct Run {
    uint32_t format;
    Planes444 scene;
  };
  const Run runs[2] = {{QSVL_FMT_YUYV, nce::test::SmoothScene(640, 480, 31)},
                       {QSVL_FMT_NV12, nce::test::SmoothScene(1280, 720, 32)}};
  auto frames = [](const Run& r) {
    Softener s = MakeSoftener();
    std::vector<std::vector<uint8_t>> out;
    for (int frame = 0; frame < 4; ++frame) {
      Frame f(r.format, r.scene);
      QEGSoftenParams p = FrameworkParams(100, 60);
      EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 0);
      out.push_back(f.plane(0));
    }
    return out;
  };
  const auto alone0 = frames(runs[0]), alone1 = frames(runs[1]);
  std::vector<std::vector<uint8_t>> together0, together1;
  std::thread t0([&] { together0 = frames(runs[0]); });
  std::thread t1([&] { together1 = frames(runs[1]); });
  t0.join();
  t1.join();
  EXPECT_TRUE(together0 == alone0);
  EXPECT_TRUE(together1 == alone1);
}

TEST(SkinSoften, RepeatedFramesGiveTheSameResultAfterReallocation) {
  Softener s = MakeSoftener();
  const Planes444 scene = nce::test::SmoothScene(640, 480, 3);
  QEGSoftenParams p = FrameworkParams(80, 40);
  Frame a(QSVL_FMT_I420, scene);
  ASSERT_EQ(QEG_SkinSoften(s.get(), a.rec(), nullptr, nullptr, &p, 0), 0);
  Frame other(QSVL_FMT_I420, nce::test::SmoothScene(1280, 720, 5));
  ASSERT_EQ(QEG_SkinSoften(s.get(), other.rec(), nullptr, nullptr, &p, 0), 0);
  Frame b(QSVL_FMT_I420, scene);
  ASSERT_EQ(QEG_SkinSoften(s.get(), b.rec(), nullptr, nullptr, &p, 0), 0);
  EXPECT_EQ(a.plane(0), b.plane(0)) << "a size change restarts the mask average";
}

// With a caller mask there is no temporal average, so a frame comes out as it would on a fresh
// softener, whatever frames and masks came before: also where the slices hold samples the
// frame does not load (columns more than 32 past the last one at a width of 961, rows below
// the frame in the last slice at 720 rows).
TEST(SkinSoften, CallerMaskFrameDoesNotDependOnTheFramesBefore) {
  for (const auto& [W, H] : {std::pair{961, 500}, std::pair{1280, 720}, std::pair{650, 231}}) {
    for (const uint32_t fmt : {QSVL_FMT_NV12, QSVL_FMT_YUYV}) {
      SCOPED_TRACE(testing::Message() << W << " x " << H << " format " << std::hex << fmt);
      const int mw = (W + 7) / 8, mh = (H + 7) / 8;
      std::vector<uint8_t> noise(size_t(mw) * mh), ramp(size_t(mw) * mh);
      uint32_t r = 9;
      for (auto& v : noise) r = r * 1664525u + 1013904223u, v = uint8_t(r >> 24);
      for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t((i % mw) * 255 / mw);
      QEGMaskRec first{noise.data(), mw, mh, mw, 8}, second{ramp.data(), mw, mh, mw, 8};
      Planes444 before = nce::test::SmoothScene(W, H, 3), after = nce::test::SmoothScene(W, H, 5);
      for (auto& v : before.y) r = r * 1664525u + 1013904223u, v = uint8_t(std::min(255, v + int(r >> 27) * 8));
      Frame a(fmt, before), b(fmt, after), fresh(fmt, after);
      Softener used = MakeSoftener(), unused = MakeSoftener();
      QEGSoftenParams p = FrameworkParams(100, 60), q = p;
      ASSERT_EQ(QEG_SkinSoften(used.get(), a.rec(), nullptr, &first, &p, 0), 0);
      ASSERT_EQ(QEG_SkinSoften(used.get(), b.rec(), nullptr, &second, &p, 0), 0);
      ASSERT_EQ(QEG_SkinSoften(unused.get(), fresh.rec(), nullptr, &second, &q, 0), 0);
      EXPECT_NE(b.lumaPlane(), Frame(fmt, after).lumaPlane());
      EXPECT_EQ(b.lumaPlane(), fresh.lumaPlane());
    }
  }
}

// The own mask is the 1/8 one whatever mask the call before brought: a softener that once took
// a caller mask of scale 4 filters its own-mask frames as a fresh one does.
TEST(SkinSoften, OwnMaskFrameAfterACallerMaskOfAnotherScaleMatchesAFreshSoftener) {
  for (const uint32_t fmt : {QSVL_FMT_NV12, QSVL_FMT_YUYV}) {
    SCOPED_TRACE(testing::Message() << "format " << std::hex << fmt);
    const int W = 640, H = 480;
    MaskBuf quarter(W / 4, H / 4, 4, 200);
    Frame a(fmt, nce::test::SmoothScene(W, H, 3)), b(fmt, nce::test::SmoothScene(W, H, 5)),
        fresh(fmt, nce::test::SmoothScene(W, H, 5));
    Softener used = MakeSoftener(), unused = MakeSoftener();
    QEGSoftenParams p = FrameworkParams(100, 60), q = p;
    ASSERT_EQ(QEG_SkinSoften(used.get(), a.rec(), nullptr, &quarter.rec, &p, 0), 0);
    ASSERT_EQ(QEG_SkinSoften(used.get(), b.rec(), nullptr, nullptr, &p, 0), 0);
    ASSERT_EQ(QEG_SkinSoften(unused.get(), fresh.rec(), nullptr, nullptr, &q, 0), 0);
    EXPECT_EQ(used->ownMask.i32Scale, 8);
    EXPECT_EQ(b.lumaPlane(), fresh.lumaPlane());
  }
}

// A caller mask larger than the frame needs: its samples right of and below the frame cover
// no frame pixel, so the output is that of a mask of the frame's own size.
TEST(SkinSoften, CallerMaskSamplesBeyondTheFrameDoNotChangeTheOutput) {
  for (const auto& [W, H] : {std::pair{640, 480}, std::pair{642, 482}, std::pair{330, 250}}) {
    for (const uint32_t fmt : kLumaFormats) {
      SCOPED_TRACE(testing::Message() << W << " x " << H << " format " << std::hex << fmt);
      const int mw = (W + 7) / 8, mh = (H + 7) / 8, pitch = mw + 13, rows = mh + 5;
      std::vector<uint8_t> exact(size_t(mw) * mh), larger(size_t(pitch) * rows, 77);
      for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
          exact[size_t(y) * mw + x] = larger[size_t(y) * pitch + x] = uint8_t((x * 7 + y * 3) & 255);
      const QEGMaskRec a{exact.data(), mw, mh, mw, 8}, b{larger.data(), pitch, rows, pitch, 8};
      const Planes444 scene = nce::test::SmoothScene(W, H, 5);
      Frame fa(fmt, scene), fb(fmt, scene);
      Softener sa = MakeSoftener(), sb = MakeSoftener();
      QEGSoftenParams p = FrameworkParams(100, 80), q = p;
      ASSERT_EQ(QEG_SkinSoften(sa.get(), fa.rec(), nullptr, &a, &p, 0), 0);
      ASSERT_EQ(QEG_SkinSoften(sb.get(), fb.rec(), nullptr, &b, &q, 0), 0);
      EXPECT_EQ(fb.lumaPlane(), fa.lumaPlane());
    }
  }
}

// A destination whose luma plane overlaps the source's a few rows up or down (chroma planes
// apart): the luma read is the source as it was before any stripe wrote, so the output is the
// one a separate destination gets.
TEST(SkinSoften, OverlappingDestinationLumaGivesTheSeparateDestinationsOutput) {
  const Planes444 scene = nce::test::SmoothScene(200, 240, 9);
  for (uint32_t fmt : {QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_NV21, QSVL_FMT_YUYV}) {
    for (int shift : {-3, 5, -40, 1, 239, -239}) {  // 239: only the last row of one is the other's first
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " shift " << shift);
      Frame want(fmt, scene), dstApart(fmt, scene);
      std::fill(dstApart.plane(0).begin(), dstApart.plane(0).end(), 0);
      {
        Softener s = MakeSoftener();
        QEGSoftenParams p = FrameworkParams(100, 80);
        ASSERT_EQ(QEG_SkinSoften(s.get(), want.rec(), dstApart.rec(), nullptr, &p, 0), 0);
      }
      Frame src(fmt, scene), dstChroma(fmt, scene);
      const int H = src.height(), pitch = src.rec()->pi32Pitch[0], k = shift < 0 ? -shift : shift;
      std::vector<uint8_t> shared(size_t(pitch) * (H + k), 0);
      const int srcRow = shift < 0 ? k : 0, dstRow = srcRow + shift;
      std::memcpy(&shared[size_t(srcRow) * pitch], src.plane(0).data(), size_t(pitch) * H);
      QSVL_OFFSCREEN a = *src.rec(), b = *dstChroma.rec();
      a.ppu8Plane[0] = &shared[size_t(srcRow) * pitch];
      b.ppu8Plane[0] = &shared[size_t(dstRow) * pitch];
      Softener s = MakeSoftener();
      QEGSoftenParams p = FrameworkParams(100, 80);
      ASSERT_EQ(QEG_SkinSoften(s.get(), &a, &b, nullptr, &p, 0), 0);
      ASSERT_TRUE(std::equal(dstApart.plane(0).begin(), dstApart.plane(0).end(), shared.begin() + size_t(dstRow) * pitch));
      for (int q = 1; q <= (fmt == QSVL_FMT_I420 ? 2 : 1); ++q) EXPECT_EQ(dstChroma.plane(q), want.plane(q));
    }
  }
}

TEST(SkinSoften, OtherFormatsAreNotTouched) {
  Softener s = MakeSoftener();
  Frame f(QSVL_FMT_YUV422LP, Planes444::Flat(640, 480, 0, 0, 0));
  std::memset(f.plane(0).data(), 99, f.plane(0).size());
  const std::vector<uint8_t> before = f.plane(0);
  QEGSoftenParams p = FrameworkParams(80, 80);
  EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, nullptr, &p, 0), 1) << "own mask: format refused";
  MaskBuf all(80, 60, 8, 255);
  EXPECT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, &all.rec, &p, 0), 0);
  EXPECT_EQ(f.plane(0), before);
}

// The caller's mask, not the own mask, drives the filter: all-skin softens a blue scene that
// the own table marks as no skin at all.
TEST(SkinSoften, CallerMaskDrivesTheFilter) {
  Softener s = MakeSoftener();
  Planes444 blue = nce::test::SmoothScene(640, 480, 9);
  std::fill(blue.u.begin(), blue.u.end(), 230);
  std::fill(blue.v.begin(), blue.v.end(), 60);
  Frame own(QSVL_FMT_NV12, blue), caller(QSVL_FMT_NV12, blue);
  const Frame ref(QSVL_FMT_NV12, blue);
  QEGSoftenParams p = FrameworkParams(100, 100);
  ASSERT_EQ(QEG_SkinSoften(s.get(), own.rec(), nullptr, nullptr, &p, 0), 0);
  EXPECT_EQ(own.plane(0), ref.plane(0));
  MaskBuf all(80, 60, 8, 255);
  ASSERT_EQ(QEG_SkinSoften(s.get(), caller.rec(), nullptr, &all.rec, &p, 0), 0);
  int changed = 0;
  for (size_t i = 0; i < ref.plane(0).size(); ++i) changed += caller.plane(0)[i] != ref.plane(0)[i];
  EXPECT_GT(changed, 640 * 480 / 2);
}

TEST(SkinSoften, UStretchPullsUTowardNeutralUnderTheMaskOnly) {
  Softener s = MakeSoftener();
  const int W = 640, H = 480;
  Frame f(QSVL_FMT_NV12, Planes444::Flat(W, H, 120, 100, 160));
  MaskBuf m(W / 8, H / 8, 8, 0);
  for (int y = 0; y < H / 8; ++y)
    for (int x = 0; x < W / 16; ++x) m.data[size_t(y) * (W / 8) + x] = 255;  // left half
  QEGSoftenParams p = {0, 100, 50, 1, 0, 0};
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, &m.rec, &p, 0), 0);
  const uint8_t* row = f.plane(1).data() + size_t(100) * f.rec()->pi32Pitch[1];
  // a = Ta[100] = 153: (((103 << 7) + 100 x 153) >> 8) = 111, then (111 x 255 + 100) >> 8 = 110.
  EXPECT_EQ(row[0], 110);
  EXPECT_EQ(row[W - 2], 100) << "mask 0 keeps U";
  EXPECT_EQ(row[1], 160) << "V is never changed";
  p.u32UVStretch = 200;  // out of range: the previous setting stays
  ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, &m.rec, &p, 0), 0);
  EXPECT_EQ(s->nl->uStretch, 100u);
}

// An odd height's last frame row is even and has its own chroma row: it is stretched as well.
// Each chroma row is stretched up to its last sample, never into the pitch padding after it.
TEST(SkinSoften, UStretchReachesTheLastChromaRowAndStopsAtTheRowEnd) {
  const int W = 64, H = 225;
  for (uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_NV12}) {
    Softener s = MakeSoftener();
    Frame f(fmt, Planes444::Flat(W, H, 120, 60, 150));
    MaskBuf m(W / 8, (H + 7) / 8, 8, 255);
    QEGSoftenParams p = {0, 100, 50, 1, 0, 0};
    ASSERT_EQ(QEG_SkinSoften(s.get(), f.rec(), nullptr, &m.rec, &p, 0), 0);
    const int pitch = f.rec()->pi32Pitch[1];
    const uint8_t first = f.plane(1)[0];
    EXPECT_NE(first, 60);
    EXPECT_EQ(f.plane(1)[size_t(H / 2) * pitch], first) << std::hex << fmt;
    const int rowBytes = fmt == QSVL_FMT_I420 ? W / 2 : W;
    for (int r = 0; r <= H / 2; ++r)
      for (int x = rowBytes; x < pitch; ++x)
        ASSERT_EQ(f.plane(1)[size_t(r) * pitch + x], 0) << std::hex << fmt << std::dec << " row " << r << " byte " << x;
  }
}

// A caller mask whose bytes lie in a plane the call writes (the luma, or the chroma under a U
// stretch): the call either gives what the same mask values in a buffer of their own give, or
// refuses (-1) with the frame untouched. Filtered luma and stretched U would otherwise be read
// back as mask values, by the stripes while the others write.
TEST(SkinSoften, CallerMaskInsideTheFramesPlanesGivesTheSeparateMasksOutputOrIsRefused) {
  const int W = 640, H = 480;
  for (int plane : {0, 1})
    for (uint32_t fmt : {QSVL_FMT_NV12, QSVL_FMT_I420}) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " mask in plane " << plane);
      Frame f(fmt, nce::test::SmoothScene(W, H, 5)), g = f;
      const int pitch = f.rec()->pi32Pitch[plane], mw = W / 8, mh = H / 8;
      ASSERT_GE(pitch, mw);
      uint8_t* at = f.plane(plane).data() + size_t(10) * pitch;
      QEGMaskRec inside{at, mw, mh, pitch, 8};
      std::vector<uint8_t> copy(size_t(pitch) * mh);
      std::copy(at, at + copy.size(), copy.begin());
      QEGMaskRec apart{copy.data(), mw, mh, pitch, 8};
      QEGSoftenParams p = {60, 100, 80, 1, 0, 0}, q = p;
      Softener a = MakeSoftener(), b = MakeSoftener();
      ASSERT_EQ(QEG_SkinSoften(b.get(), g.rec(), nullptr, &apart, &q, 0), 0);
      const Frame before = f;
      const int32_t rc = QEG_SkinSoften(a.get(), f.rec(), nullptr, &inside, &p, 0);
      if (rc != 0) {
        EXPECT_EQ(rc, -1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.plane(k), before.plane(k)) << "plane " << k;
        continue;
      }
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.plane(k), g.plane(k)) << "plane " << k;
    }
}

}  // namespace
