// Contrast stretch, colour histograms, mean shift and smoothing on small synthetic inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/sweep_random.h"

#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace nce::track;

namespace {

struct Img {
  std::vector<uint8_t> px;
  qfImage h{};
  Img(int w, int hgt, uint8_t v = 0) : px(static_cast<size_t>((w + 3) & ~3) * hgt, v) {
    h = {32, w, hgt, 8, 1, (w + 3) & ~3, px.data()};
  }
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * h.rowBytes + x]; }
};

TEST(LogTransform, StretchAndCurveExamples) {
  Img a(4, 1), d(4, 1);
  a.at(0, 0) = 0;
  a.at(1, 0) = 255;
  a.at(2, 0) = 0;
  a.at(3, 0) = 255;
  LogTransform(&a.h, &d.h, 2);
  EXPECT_EQ(d.at(0, 0), 0);
  EXPECT_EQ(d.at(1, 0), 249);
  Img u(5, 3, 77), du(5, 3, 9);
  LogTransform(&u.h, &du.h, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(du.at(x, y), 0);
  Img c(3, 1), dc(3, 1);
  c.at(0, 0) = 7;
  c.at(1, 0) = 120;
  c.at(2, 0) = 253;
  LogTransform(&c.h, &dc.h, 1);
  EXPECT_EQ(dc.at(0, 0), 51);
  EXPECT_EQ(dc.at(1, 0), 181);
  EXPECT_EQ(dc.at(2, 0), 194);
}

TEST(Histogram, TwoColourRectangleCountsEachBin) {
  Img Y(8, 4), U(4, 2, 128), V(4, 2, 128);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) Y.at(x, y) = x < 4 ? 10 : 250;
  std::vector<uint32_t> hist(kHistBins, 0);
  const QVL_RECT r = {0, 0, 7, 3};
  fpqf_qfGetRectHistogram(&r, hist.data(), &Y.h, &U.h, &V.h);
  const int q128 = (128 >> 3) / 3;
  EXPECT_EQ(hist[121 * 0 + 11 * q128 + q128], 16u);
  EXPECT_EQ(hist[121 * ((250 >> 3) / 3) + 11 * q128 + q128], 16u);
  std::vector<uint32_t> mono(kHistBins, 0);
  fpqf_qfGetRectHistogram_MONOmode(&r, mono.data(), &Y.h);
  EXPECT_EQ(mono[10 >> 2], 16u);
  EXPECT_EQ(mono[250 >> 2], 16u);
  // An empty rectangle counts nothing.
  const QVL_RECT e = {5, 2, 4, 3};
  fpqf_qfGetRectHistogram(&e, hist.data(), &Y.h, &U.h, &V.h);
  uint32_t total = 0;
  for (uint32_t v : hist) total += v;
  EXPECT_EQ(total, 32u);
}

TEST(Histogram, DarkBinsAndRectanglesReachingPastTheImage) {
  Img Y(8, 4, 200), U(4, 2, 120), V(4, 2, 130);
  std::vector<uint32_t> dark(kHistBins, 0);
  const QVL_RECT r = {0, 0, 7, 3};
  fpqf_qfGetRectHistogram_Darkmode(&r, dark.data(), &Y.h, &U.h, &V.h);
  // Grey keeps its coarse bin; chroma steps by four from 108.
  EXPECT_EQ(dark[121 * ((200 >> 3) / 3) + 11 * ((120 - 108) >> 2) + ((130 - 108) >> 2)], 32u);
  // The chroma steps stop at 10 (from 148 on) and at 0 (below 112).
  struct Step {
    uint8_t c;
    int bin;
  };
  for (Step st : {Step{100, 0}, Step{111, 0}, Step{112, 1}, Step{151, 10}, Step{152, 10}, Step{155, 10}, Step{255, 10}}) {
    Img y1(2, 2, 0), u1(1, 1, st.c), v1(1, 1, st.c);
    std::vector<uint32_t> h1(kHistBins, 0);
    const QVL_RECT one = {0, 0, 1, 1};
    fpqf_qfGetRectHistogram_Darkmode(&one, h1.data(), &y1.h, &u1.h, &v1.h);
    EXPECT_EQ(h1[12 * st.bin], 4u) << int{st.c};
  }
  // A rectangle reaching one past every edge counts the image's pixels once each.
  for (const QVL_RECT& big : {QVL_RECT{-1, -1, 8, 4}, QVL_RECT{0, 0, 8, 4}, QVL_RECT{-5, -5, 20, 20}}) {
    std::vector<uint32_t> hist(kHistBins, 0), mono(kHistBins, 0);
    fpqf_qfGetRectHistogram(&big, hist.data(), &Y.h, &U.h, &V.h);
    fpqf_qfGetRectHistogram_MONOmode(&big, mono.data(), &Y.h);
    uint32_t total = 0, monoTotal = 0;
    for (uint32_t v : hist) total += v;
    for (uint32_t v : mono) monoTotal += v;
    EXPECT_EQ(total, 32u) << big.right;
    EXPECT_EQ(monoTotal, 32u) << big.right;
  }
}

TEST(Histogram, WeightRulesOfTheRefresh) {
  std::vector<uint32_t> ring = {0, 10, 0, 1}, model = {0, 5, 100, 3};
  const int32_t best = UpdateHistogramNor(4, 1024, ring.data(), model.data());
  EXPECT_EQ(ring[0], 0u);     // empty in both: 0 on this path
  EXPECT_EQ(ring[1], 0u);     // more ring than face
  EXPECT_EQ(ring[2], 2048u);  // face colour absent from the ring
  EXPECT_EQ(ring[3], 256u);   // (3 + 1) * 128 / 2
  EXPECT_EQ(best, 2048);
  std::vector<uint32_t> table = {100, 100, 100, 100};
  UpdateHistogramPro(255, 4, 0, ring.data(), table.data(), 1);
  EXPECT_EQ(table[2], (100u + 255u) >> 1);
  UpdateHistogramPro(255, 4, 0, ring.data(), table.data(), 0);
  EXPECT_EQ(table[2], 255u);
}

TEST(Moments, KnownImage) {
  Img m(4, 3);
  m.at(1, 0) = 2;
  m.at(3, 2) = 5;
  uint32_t m00, m10, m01;
  qfMoments_00_10_01(&m.h, {0, 0, 3, 2}, &m00, &m10, &m01);
  EXPECT_EQ(m00, 7u);
  EXPECT_EQ(m10, 2u * 2 + 5u * 4);
  EXPECT_EQ(m01, 2u * 1 + 5u * 3);
  qfMoments_00_10_01(&m.h, {0, 2, 3, 1}, &m00, &m10, &m01);
  EXPECT_EQ(m00, 0u);
}

TEST(CompactTable, HoleTakesTheLastLiveTrack) {
  tracktest::Tables tb = tracktest::StandInTables();
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  TrackFrameInfo info{640, 480, 0x802, 640};
  ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tb.view()), 0);
  TrackTable* t = h->table;
  for (int i = 0; i < 4; ++i) {
    OpenTrack(t, i, {i * 10, 0, i * 10 + 9, 9}, 0, 0);
    t->histSlot[i] = i + 1;
    t->slotUsed[i] = 1;
  }
  t->count = 4;
  DropTrack(t, 1);  // [P, Q, R, S] with Q gone -> [P, S, R]
  CompactTrackTable(t, 4);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->box[0].left, 0);
  EXPECT_EQ(t->box[1].left, 30);
  EXPECT_EQ(t->box[2].left, 20);
  EXPECT_EQ(t->slotUsed[1], 0);  // the dropped track's slot is free again
  QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
}

struct HoldCase {
  int moveBy, size;
  bool follows;
  int grow = 0;  // measured box this much wider and taller about the same centre
};

TEST(Smoothing, StabilityHoldFollowsOnlyRealMoves) {
  tracktest::Tables tb = tracktest::StandInTables();
  // A face is large when five times its size exceeds the longer frame side (640): 129 holds a
  // move of 7 (129 < 10 x 7 is false), 128 follows it (128 < 20 x 7). A size change is followed
  // once it passes a fifth of the shown width: 100 holds a change of 20 and follows one of 21.
  for (HoldCase c : {HoldCase{4, 100, false}, {6, 100, true}, {10, 140, false}, {15, 140, true}, {7, 128, true},
                     {7, 129, false}, {13, 129, true}, {0, 100, false, 20}, {0, 100, false, -20},
                     {0, 100, true, 21}, {0, 100, true, -21}}) {
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    TrackFrameInfo info{640, 480, 0x802, 640};
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tb.view()), 0);
    TrackTable* t = h->table;
    TrackEngineState* s = h->state;
    OpenTrack(t, 0, {200, 200, 200 + c.size - 1, 200 + c.size - 1}, 0, 0);
    t->count = 1;
    t->shownBox[0] = {200, 200, 200 + c.size - 1, 200 + c.size - 1};
    t->hits[0] = 1;
    t->cxLevel[0] = 0;
    fpqf_qfExpSmooth(&res, t, s);
    ASSERT_EQ(res.count, 1);
    const QVL_RECT before = res.rects[0];
    // A first measurement takes its levels directly; move it and smooth again as a new first.
    t->updated[0] = 1;
    const int lo = c.grow / 2, hi = c.grow - lo;
    t->box[0] = {200 + c.moveBy - lo, 200 - lo, 200 + c.moveBy + c.size - 1 + hi, 200 + c.size - 1 + hi};
    fpqf_qfExpSmooth(&res, t, s);
    EXPECT_EQ(res.rects[0].left != before.left, c.follows) << c.moveBy << " on " << c.size << " grown by " << c.grow;
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A second measurement moves the centre level by alpha = 870/1024 towards the mean of the centre
// and its two predecessors, from the level plus its trend, and the trend by beta = 409/1024
// towards the level's change: level 100, trend 82, measured 130 three times gives
// (154 x 182 + 870 x 130 + 512) >> 10 = 138 and (615 x 82 + 409 x 38 + 512) >> 10 = 64.
TEST(Smoothing, CentreLevelAndTrendFollowTheDoubleExponentialRule) {
  tracktest::StandInEngine e;
  TrackTable* t = e.t;
  OpenTrack(t, 0, {80, 80, 179, 179}, 0, 0);  // centre (130, 130), motion {130, 130, 130, 130, 100, 100}
  t->count = 1;
  t->hits[0] = 2;
  t->sizeLevel[0] = 100;
  t->sizeTrend[0] = 0;
  t->cxLevel[0] = t->cyLevel[0] = 100;
  t->cxTrend[0] = t->cyTrend[0] = 82;
  fpqf_qfExpSmooth(&e.res, t, e.s);
  EXPECT_EQ(t->cxLevel[0], 138);
  EXPECT_EQ(t->cxTrend[0], 64);
  EXPECT_EQ(t->cyLevel[0], 138);
  EXPECT_EQ(t->cyTrend[0], 64);
}

}  // namespace

namespace {

// An engine whose whole-frame colour planes hold a face-coloured square on a background of
// another colour, with a colour model that weights only the face's bin.
struct ShiftScene {
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  tracktest::Tables tables = tracktest::StandInTables();
  TrackEngineState* s = nullptr;
  TrackTable* t = nullptr;
  ShiftScene(int fx, int fy, int side) {
    TrackFrameInfo info{640, 480, 0x802, 640};
    EXPECT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    s = h->state;
    t = h->table;
    s->searchMode = 2;  // colour models read colorY / colorU / colorV
    s->orientation = 1;
    Paint({fx, fy, fx + side - 1, fy + side - 1});
    OpenTrack(t, 0, {fx, fy, fx + side - 1, fy + side - 1}, 0, 0);
    t->count = 1;
    t->histSlot[0] = 1;
    t->slotUsed[0] = 1;
    const int faceBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
    uint32_t* model = SlotModel(t, 1);
    uint32_t* weights = SlotWeights(t, 1);
    for (int b = 0; b < kHistBins; ++b) model[b] = weights[b] = 0;
    model[faceBin] = static_cast<uint32_t>(side * side);
    weights[faceBin] = 255;
  }
  ~ShiftScene() { QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects); }
  // Face colour inside `face` (detection pixels, inclusive), background colour elsewhere.
  void Paint(const QVL_RECT& face) {
    auto fill = [&](qfImage* im, int sub, uint8_t in, uint8_t out) {
      for (int y = 0; y < im->height; ++y)
        for (int x = 0; x < im->width; ++x) {
          const bool f = x * sub >= face.left && x * sub <= face.right && y * sub >= face.top && y * sub <= face.bottom;
          im->data[static_cast<size_t>(y) * im->rowBytes + x] = f ? in : out;
        }
    };
    fill(s->colorY, 1, 200, 100);
    fill(s->colorU, 2, 110, 160);
    fill(s->colorV, 2, 150, 100);
  }
  // A slot model and weight table holding only `bin` (model count `count`, weight 255).
  void OnlyBin(int bin, uint32_t count = 100000) {
    uint32_t* model = SlotModel(t, 1);
    uint32_t* weights = SlotWeights(t, 1);
    for (int b = 0; b < kHistBins; ++b) model[b] = weights[b] = 0;
    model[bin] = count;
    weights[bin] = 255;
  }
};

// Bins of the scene's face colour (Y 200, U 110, V 150) and of its log-stretched luma: a frame of
// two grey levels stretches to 0 and at least 249 (luma level 10).
constexpr int kFaceColourBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
constexpr int kFaceDarkBin = 121 * ((200 >> 3) / 3) + 11 * ((110 - 108) >> 2) + 10;
constexpr int kStretchedColourBin = 121 * 10 + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
constexpr int kStretchedDarkBin = 121 * 10 + 11 * ((110 - 108) >> 2) + 10;
constexpr int kFaceMonoBin = 200 >> 2;

bool SameBox(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(MeanShift, WindowMovesTowardsTheFaceColourAndKeepsItsWidth) {
  SweepRandom rnd(0x3123);
  for (int round = 0; round < 20; ++round) {
    const int side = rnd(24, 40), fx = rnd(30, 100), fy = rnd(20, 60);
    ShiftScene sc(fx, fy, side);
    const int dx = rnd(-side / 4, side / 4), dy = rnd(-side / 4, side / 4);
    QVL_RECT box = {fx + dx, fy + dy, fx + dx + side - 1, fy + dy + side - 1};
    const QVL_RECT start = box;
    ASSERT_EQ(MeanShiftTrackFace(sc.t, &box, 1, sc.s, 0, 0), 1) << round;
    EXPECT_EQ(box.right - box.left, side - 1) << round;
    EXPECT_EQ(box.bottom - box.top, side - 1) << round;
    // Horizontally the window settles on the square; vertically the chin-side growth may pull
    // it up a little, but never further from the square than it started.
    EXPECT_LE(std::abs(box.left - fx), std::max(1, std::abs(start.left - fx))) << round;
    EXPECT_LE(std::abs(box.top - fy), std::max(std::abs(start.top - fy), side / 4 + 1)) << round;
    const int moved = std::abs(box.left - start.left) + std::abs(box.top - start.top);
    if (moved <= 1) {
      EXPECT_EQ(box.left, start.left) << round;  // a move of one pixel leaves the box as it was
      EXPECT_EQ(box.top, start.top) << round;
    }
  }
}

TEST(MeanShift, WindowWithoutTheFaceColourLosesTheFace) {
  ShiftScene sc(40, 40, 30);
  QVL_RECT box = {100, 60, 129, 89};  // background only
  EXPECT_EQ(MeanShiftTrackFace(sc.t, &box, 1, sc.s, 0, 0), 0);
  // Through the tracking step the lost track is dropped and its colour slot given back.
  sc.t->updated[0] = 0;
  sc.t->box[0] = {400, 240, 519, 359};  // frame pixels: (100, 60)-(129, 89) in the detection image
  EXPECT_FALSE(MeanShiftUpdateTrack(sc.t, sc.s, 0));
  EXPECT_EQ(sc.t->slotUsed[0], 0);
  EXPECT_EQ(sc.t->histSlot[0], 0);
}

// A 32-pixel box six pixels right of a 32-pixel face at (48, 40): the window, grown by 8 below the
// chin, steps by (-3, -4), (-1, 0), (-1, 0) and stops; without the chin growth (dark frame) the
// rows stay. Each binning follows only its own bins, on the luma source its track reads.
TEST(MeanShift, EachBinningFollowsTheFaceInItsOwnBinsAndLumaSource) {
  struct Case {
    const char* what;
    int mono, darkApplied, darkModel, logModel;
    bool staleStretch;  // logImage already marked made this frame, but black
    int bin;
    bool follows;
    QVL_RECT want;
    int readyAfter;
  };
  const QVL_RECT grown = {49, 36, 80, 67}, flat = {49, 40, 80, 71};
  const Case cases[] = {
      {"colour", 0, 0, 0, 0, false, kFaceColourBin, true, grown, 0},
      {"colour reads the luma unstretched", 0, 0, 0, 0, false, kStretchedColourBin, false, {}, 0},
      {"log model", 0, 0, 0, 1, false, kStretchedColourBin, true, grown, 0},
      {"log model stretches for itself", 0, 0, 0, 1, true, kStretchedColourBin, true, grown, 1},
      {"dark model", 0, 0, 1, 0, false, kStretchedDarkBin, true, grown, 1},
      {"dark model reuses the frame's stretch", 0, 0, 1, 0, true, kStretchedDarkBin, false, {}, 1},
      {"dark model reads dark bins", 0, 0, 1, 0, false, kStretchedColourBin, false, {}, 1},
      {"dark frame", 0, 1, 0, 0, false, kFaceDarkBin, true, flat, 0},
      {"dark frame, dark model: no stretch", 0, 1, 1, 0, false, kFaceDarkBin, true, flat, 0},
      {"mono", 1, 0, 0, 0, false, kFaceMonoBin, true, grown, 0},
  };
  for (const Case& c : cases) {
    ShiftScene sc(48, 40, 32);
    sc.s->monoMode = c.mono;
    sc.s->darkApplied = c.darkApplied;
    sc.t->darkModel[0] = c.darkModel;
    sc.t->logModel[0] = c.logModel;
    sc.s->logImageReady = c.staleStretch ? 1 : 0;
    const qfImage* li = sc.s->logImage;
    std::fill(li->data, li->data + static_cast<size_t>(li->rowBytes) * li->height, 0);
    sc.OnlyBin(c.bin);
    QVL_RECT box = {54, 40, 85, 71};
    ASSERT_EQ(MeanShiftTrackFace(sc.t, &box, 1, sc.s, 0, 0), c.follows ? 1 : 0) << c.what;
    if (c.follows) {
      EXPECT_TRUE(SameBox(box, c.want)) << c.what << ": " << box.left << "," << box.top;
    }
    EXPECT_EQ(sc.s->logImageReady, c.readyAfter) << c.what;
  }
}

// Yaw views shift the window by a quarter of the width across the chin direction before the mean
// shift and back after it. A 32-pixel box flush with an edge of the 64-pixel face at (40, 30), on
// the side the shift moves to, ends 7 pixels inside the face: the shifted window climbs back by
// 4, 2 and 1 pixels and the undo adds the 8. The view-0 box does not move, and neither does a box
// in the middle of the face, whose shifted window stays inside it: the undo takes back exactly
// the shift.
TEST(MeanShift, YawViewsShiftTheWindowAcrossTheChinDirectionAndBack) {
  struct Case {
    const char* what;
    int view, orientation;
    QVL_RECT face, box;
    int wantLeft, wantTop;
  };
  const QVL_RECT face = {40, 30, 103, 93};
  const QVL_RECT left = {40, 46, 71, 77}, right = {72, 46, 103, 77}, top = {56, 30, 87, 61}, bottom = {56, 62, 87, 93};
  const QVL_RECT middle = {56, 46, 87, 77};
  const Case cases[] = {
      {"yaw +60 upright: left", 1, 1, face, left, 47, 46},
      {"yaw -60 upright: right", 2, 1, face, right, 65, 46},
      {"yaw +60 chin right: down", 1, 2, face, bottom, 56, 55},
      {"yaw -60 chin right: up", 2, 2, face, top, 56, 37},
      {"yaw +60 chin left: up", 1, 3, face, top, 56, 37},
      {"yaw -60 chin left: down", 2, 3, face, bottom, 56, 55},
      {"yaw +60 chin up: left", 1, 4, face, left, 47, 46},
      {"yaw -60 chin up: right", 2, 4, face, right, 65, 46},
      {"frontal: no shift", 0, 1, face, left, 40, 46},
      {"yaw +60 upright, inside the face", 1, 1, face, middle, 56, 46},
      {"yaw +60 chin right, inside the face", 1, 2, face, middle, 56, 46},
      {"yaw +60 chin left, inside the face", 1, 3, face, middle, 56, 46},
      {"yaw -60 upright, inside the face", 2, 1, face, middle, 56, 46},
      {"yaw -60 chin right, inside the face", 2, 2, face, middle, 56, 46},
      {"yaw -60 chin left, inside the face", 2, 3, face, middle, 56, 46},
      // At the left border the shift is cut to the 3 pixels there, and only those are undone.
      {"shift cut by the border", 1, 1, {0, 30, 63, 93}, {3, 46, 34, 77}, 3, 46},
      // At the right border the shift is cut to 4, so the window keeps its width and centres on
      // the 20-pixel face stripe at 124 (steps -4, 0); the undo takes those 4 back.
      {"shift cut by the right border", 2, 1, {130, 30, 149, 93}, {124, 46, 155, 77}, 120, 46},
      // Near a border the undo keeps a box of the incoming width inside: it would end one
      // pixel past the right border or the bottom (at 129 or 89), or start 8 pixels before the
      // left border or the top, after the window followed the face there.
      {"undo held at the right border", 1, 1, {122, 30, 159, 93}, {122, 46, 153, 77}, 128, 46},
      {"undo held at the bottom", 1, 3, {40, 82, 103, 119}, {56, 82, 87, 113}, 56, 88},
      {"undo held at the left border", 2, 1, {0, 30, 27, 93}, {4, 46, 35, 77}, 0, 46},
      {"undo held at the top", 1, 2, {40, 0, 103, 27}, {56, 4, 87, 35}, 56, 0},
  };
  for (const Case& c : cases) {
    ShiftScene sc(0, 0, 0);
    sc.Paint(c.face);
    sc.s->orientation = c.orientation;
    sc.OnlyBin(kFaceColourBin);
    QVL_RECT box = c.box;
    ASSERT_EQ(MeanShiftTrackFace(sc.t, &box, 1, sc.s, 0, c.view), 1) << c.what;
    EXPECT_TRUE(SameBox(box, {c.wantLeft, c.wantTop, c.wantLeft + 31, c.wantTop + 31}))
        << c.what << ": " << box.left << "," << box.top << "," << box.right << "," << box.bottom;
  }
}

// On a frame of the face colour the window stays put and only the acceptance decides: the face
// is kept when ten times the model's share of the test rectangle exceeds F times its area, F = 7
// in colour; in mono 6 below 21 pixels of width, 7 below 33, else 8. Test rectangles for a
// w-pixel box, k = w >> 3: (w - 2k) x (w + k) = 16 x 22, 17 x 23, 24 x 36, 25 x 37, grown on the
// chin side: below upright, above upside down (orientation 4). With the chin to the right or left
// (orientations 2 and 3) the rectangle is (w + k) x (w - 2k), grown on that side.
TEST(MeanShift, AcceptanceNeedsMoreOfTheModelInWideMonoWindows) {
  struct Case {
    int mono, width;
    uint32_t fewestKept;  // model count of the face bin
    int orientation = 1;
  };
  const Case cases[] = {{1, 20, 212}, {1, 21, 274}, {1, 32, 605}, {1, 33, 741}, {0, 20, 247}, {0, 33, 648},
                        {0, 20, 247, 2}, {0, 33, 648, 2}, {0, 20, 247, 3}, {0, 33, 648, 3},
                        {0, 20, 247, 4}, {0, 33, 648, 4}};
  for (const Case& c : cases) {
    for (uint32_t count : {c.fewestKept, c.fewestKept - 1}) {
      ShiftScene sc(0, 0, 160);
      sc.s->orientation = c.orientation;
      sc.s->monoMode = c.mono;
      sc.OnlyBin(c.mono ? kFaceMonoBin : kFaceColourBin, count);
      QVL_RECT box = {20, 20, 20 + c.width - 1, 20 + c.width - 1};
      EXPECT_EQ(MeanShiftTrackFace(sc.t, &box, 1, sc.s, 0, 0), count == c.fewestKept ? 1 : 0)
          << (c.mono ? "mono " : "colour ") << c.width << " wide, model " << count << ", orientation " << c.orientation;
    }
  }
}

}  // namespace

namespace {

TEST(HistogramUpkeep, FirstFacesStartTheBurstAndTakeTheLowestFreeSlot) {
  struct Case {
    int searchMode;
    int burst;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 0}}) {
    ShiftScene sc(40, 30, 30);
    sc.t->histSlot[0] = 0;
    sc.t->slotUsed[0] = 1;  // slot 1 is taken by someone else
    sc.s->searchMode = c.searchMode;
    sc.s->sideFull = 2;
    sc.s->prevTrackCount = 0;
    sc.s->lowLightPhase = 2;
    sc.s->lowLightCount = 4;
    sc.t->box[0] = {160, 120, 279, 239};  // frame pixels: (40, 30)-(69, 59) in the detection image
    EXPECT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
    EXPECT_EQ(sc.s->burstActive, c.burst) << c.searchMode;
    if (c.burst) {
      EXPECT_EQ(sc.s->burstMode, c.searchMode);
    }
    EXPECT_EQ(sc.s->sideFull, c.searchMode == 2 ? -1 : 2);
    EXPECT_EQ(sc.s->prevTrackCount, 1);
    EXPECT_EQ(sc.t->histSlot[0], 2);
    EXPECT_EQ(sc.t->slotUsed[1], 1);
    EXPECT_EQ(sc.s->lowLightPhase, 0);
    EXPECT_EQ(sc.s->lowLightCount, 0);
    // The built weights are scaled so the largest is 255; the face colour weighs most.
    const uint32_t* w = SlotWeights(sc.t, 2);
    const int faceBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
    const int backBin = 121 * ((100 >> 3) / 3) + 11 * ((160 >> 3) / 3) + (100 >> 3) / 3;
    EXPECT_EQ(w[faceBin], 255u);
    EXPECT_EQ(w[backBin], 0u);  // more of it in the ring than in the face
  }
}

TEST(HistogramUpkeep, FaceRectangleAndRingFollowTheBoxInsideAndAtTheFrameEdge) {
  struct Case {
    QVL_RECT box;  // frame pixels; detection pixels are a quarter
    uint32_t face, ring;
    int view = 0;
    uint32_t faceColour = 0;  // pixels of the painted face (40..69, 30..59) in the face rectangle
  };
  // Inside: (40, 30, 70, 60), d = 3: face (43, 33, 67, 66); ring half-width 15 around it.
  // Bottom right: (140, 100, 160, 120), d = 2: the face and the ring keep only their inner sides.
  // The yaw views move the face rectangle sideways: for (44, 30, 74, 60), +60 to (41, 33, 65, 66)
  // and -60 to (53, 33, 77, 66), holding 25 and 17 of the painted face's columns.
  const Case cases[] = {{{160, 120, 279, 239}, 25 * 34, 61 * 16 * 2 + 16 * 31 * 2, 0, 25 * 27},
                        {{560, 400, 639, 479}, 17 * 18, 30 * 11 + 30 * 1 + 11 * 20 + 1 * 20},
                        {{176, 120, 295, 239}, 25 * 34, 61 * 16 * 2 + 16 * 31 * 2, 1, 25 * 27},
                        {{176, 120, 295, 239}, 25 * 34, 61 * 16 * 2 + 16 * 31 * 2, 2, 17 * 27}};
  const int faceBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
  for (const Case& c : cases) {
    ShiftScene sc(40, 30, 30);
    sc.t->histSlot[0] = 0;
    sc.t->slotUsed[0] = 0;
    sc.t->box[0] = c.box;
    sc.t->view[0] = c.view;
    ASSERT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
    ASSERT_EQ(sc.t->histSlot[0], 1);
    const uint32_t* model = SlotModel(sc.t, 1);
    uint32_t face = 0, ring = 0;
    for (int b = 0; b < kHistBins; ++b) {
      face += model[b];
      ring += sc.t->ringHist[b];
    }
    EXPECT_EQ(face, c.face) << c.box.left << " view " << c.view;
    EXPECT_EQ(ring, c.ring) << c.box.left << " view " << c.view;
    EXPECT_EQ(model[faceBin], c.faceColour) << c.box.left << " view " << c.view;
  }
}

// A log-stretched track's first model: the whole-frame search counts the detection image as it
// is, the other searches count the stretched colour luma (face 200 on 100 becomes level 10).
TEST(HistogramUpkeep, LogModelIsBuiltOnTheStretchedLumaOutsideWholeFrameSearches) {
  struct Case {
    int searchMode, logModel, bin;
  };
  for (Case c : {Case{2, 1, kStretchedColourBin}, Case{1, 1, kStretchedColourBin}, Case{2, 0, kFaceColourBin},
                 Case{0, 1, kFaceColourBin}}) {
    ShiftScene sc(40, 30, 30);
    const std::pair<qfImage*, qfImage*> copies[] = {
        {sc.s->colorY, sc.s->grayImage}, {sc.s->colorU, sc.s->workU}, {sc.s->colorV, sc.s->workV}};
    for (auto [from, to] : copies) {
      ASSERT_EQ(from->rowBytes * from->height, to->rowBytes * to->height);
      std::copy(from->data, from->data + static_cast<size_t>(from->rowBytes) * from->height, to->data);
    }
    sc.s->searchMode = c.searchMode;
    sc.t->histSlot[0] = 0;
    sc.t->slotUsed[0] = 0;
    sc.t->logModel[0] = c.logModel;
    sc.t->box[0] = {160, 120, 279, 239};  // face rectangle (43, 33)-(67, 66): 25 x 27 of the face
    ASSERT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
    ASSERT_EQ(sc.t->histSlot[0], 1);
    const uint32_t* model = SlotModel(sc.t, 1);
    EXPECT_EQ(model[c.bin], 25u * 27u) << c.searchMode << "/" << c.logModel;
  }
}

// A first model's weights, before the scaling to 255: 2048 from 16 times the scaled ring count
// (plus one) on, else (model + 1) x 128 / (ring + 1). The box (40, 30)-(70, 60) in detection
// pixels counts its face rectangle (43, 33)-(67, 66), F = 25 x 34, against a ring of nominal area
// 61 x 61 - 29 x 29: k = 850 x 1024 / 2880 = 302. Three luma patches in the face: 16 and 20
// pixels found nowhere in the ring (both 2048, so both scale to 255), and 100 pixels with as
// many in the ring (scaled 100 x 302 >> 10 = 29): 101 x 128 / 30 = 430, scaled 430 x 255 >> 11.
TEST(HistogramUpkeep, FirstWeightsSaturateAtSixteenTimesTheScaledRing) {
  ShiftScene sc(40, 30, 30);
  auto block = [](qfImage* im, int x0, int y0, int w, int h, uint8_t v) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) im->data[static_cast<size_t>(y) * im->rowBytes + x] = v;
  };
  block(sc.s->colorY, 48, 40, 4, 4, 40);     // 16 pixels
  block(sc.s->colorY, 56, 40, 5, 4, 120);    // 20 pixels
  block(sc.s->colorY, 44, 46, 10, 10, 160);  // 100 pixels in the face
  block(sc.s->colorY, 50, 16, 10, 10, 160);  // and 100 above it, in the ring, with face chroma
  // The ring's top rectangle starts at column 25: its chroma pairs start there, so luma column
  // 50 reads chroma column 24.
  block(sc.s->colorU, 24, 8, 6, 5, 110);
  block(sc.s->colorV, 24, 8, 6, 5, 150);
  sc.t->histSlot[0] = 0;
  sc.t->slotUsed[0] = 0;
  sc.t->box[0] = {160, 120, 279, 239};
  ASSERT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
  ASSERT_EQ(sc.t->histSlot[0], 1);
  auto bin = [](int y) { return 121 * ((y >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3; };
  const uint32_t* model = SlotModel(sc.t, 1);
  ASSERT_EQ(model[bin(40)], 16u);
  ASSERT_EQ(model[bin(120)], 20u);
  ASSERT_EQ(model[bin(160)], 100u);
  const uint32_t* w = SlotWeights(sc.t, 1);
  EXPECT_EQ(w[bin(40)], 255u);
  EXPECT_EQ(w[bin(120)], 255u);
  EXPECT_EQ(w[kFaceColourBin], 255u);
  EXPECT_EQ(w[bin(160)], 430u * 255u >> 11);
}

TEST(HistogramUpkeep, NoFreeSlotAnswersOneAndLeavesTheTrackWithoutModel) {
  ShiftScene sc(40, 30, 30);
  sc.t->histSlot[0] = 0;
  for (int k = 0; k < sc.t->capacity; ++k) sc.t->slotUsed[k] = 1;
  sc.t->box[0] = {160, 120, 279, 239};
  EXPECT_EQ(HistogramMaintenance(sc.s, sc.t), 1);
  EXPECT_EQ(sc.t->histSlot[0], 0);
}

TEST(HistogramUpkeep, RefreshAveragesUnlessTheDarkTestChanged) {
  for (int darkModel : {0, 2}) {
    ShiftScene sc(40, 30, 30);
    sc.t->box[0] = {160, 120, 279, 239};
    sc.t->misses[0] = 0;
    sc.t->darkModel[0] = darkModel;
    sc.s->prevTrackCount = 1;
    sc.s->darkApplied = darkModel ? 1 : 0;  // keep the bins of the model kind the test reads
    uint32_t* w = SlotWeights(sc.t, 1);
    for (int b = 0; b < kHistBins; ++b) w[b] = 100;
    EXPECT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
    // Bins empty in face and ring get weight 0 on this path: averaged 50, replaced 0.
    EXPECT_EQ(w[0], darkModel ? 0u : 50u) << darkModel;
  }
}

TEST(HistogramUpkeep, EmptyTableEndsTheBurst) {
  ShiftScene sc(40, 30, 30);
  sc.t->count = 0;
  sc.s->burstActive = 1;
  sc.s->prevTrackCount = 3;
  EXPECT_EQ(HistogramMaintenance(sc.s, sc.t), 0);
  EXPECT_EQ(sc.s->burstActive, 0);
  EXPECT_EQ(sc.s->prevTrackCount, 0);
}

}  // namespace

namespace {

TEST(Smoothing, LevelAndTrendStepWithSmallFaceGrowthAndClip) {
  struct Case {
    int areaRight;  // output area (0, 0, areaRight, 479)
    int count;
    QVL_RECT rect;
  };
  // Worked by hand: S = 99, size level 101 (trend 2), centre levels 248 / 253 (trends 0 / 1);
  // box (198, 203, 298, 303), grown for the small-face view by 65 about (248, 253).
  for (const Case c : {Case{639, 1, {183, 188, 313, 318}}, Case{260, 1, {183, 188, 260, 318}}, Case{240, 0, {}}}) {
    ShiftScene sc(40, 30, 30);
    TrackTable* t = sc.t;
    t->box[0] = {205, 200, 304, 299};
    t->updated[0] = 1;
    t->hits[0] = 3;
    t->view[0] = 5;
    t->sizeLevel[0] = 100;
    t->sizeTrend[0] = 2;
    t->cxLevel[0] = 250;
    t->cxTrend[0] = 1;
    t->cyLevel[0] = 250;
    t->cyTrend[0] = -1;
    const int32_t m[6] = {240, 248, 260, 252, 96, 100};
    for (int k = 0; k < 6; ++k) t->motion[0][k] = m[k];
    t->shownBox[0] = {150, 150, 249, 249};
    sc.s->outputArea = {0, 0, c.areaRight, 479};
    sc.s->orientation = 3;
    fpqf_qfExpSmooth(&sc.res, t, sc.s);
    EXPECT_EQ(t->updated[0], 2);
    EXPECT_EQ(t->sizeLevel[0], 101);
    EXPECT_EQ(t->sizeTrend[0], 2);
    EXPECT_EQ(t->cxLevel[0], 248);
    EXPECT_EQ(t->cxTrend[0], 0);
    EXPECT_EQ(t->cyLevel[0], 253);
    EXPECT_EQ(t->cyTrend[0], 1);
    EXPECT_EQ(t->shownBox[0].left, 198);  // the box before growing
    EXPECT_EQ(t->shownBox[0].bottom, 303);
    ASSERT_EQ(sc.res.count, c.count) << c.areaRight;
    if (c.count) {
      EXPECT_EQ(sc.res.orientation, 3);
      const QVL_RECT& r = sc.res.rects[0];
      EXPECT_EQ(r.left, c.rect.left) << c.areaRight;
      EXPECT_EQ(r.top, c.rect.top) << c.areaRight;
      EXPECT_EQ(r.right, c.rect.right) << c.areaRight;
      EXPECT_EQ(r.bottom, c.rect.bottom) << c.areaRight;
    }
  }
}

TEST(Smoothing, OutNumberKeepsTheLowestTracks) {
  ShiftScene sc(40, 30, 30);
  TrackTable* t = sc.t;
  for (int i = 0; i < 3; ++i) {
    OpenTrack(t, i, {100 + 150 * i, 100, 179 + 150 * i, 179}, 0, 0);
    t->shownBox[i] = {0, 0, 0, 0};
  }
  t->count = 3;
  QMFPQF_SetFaceOutNumber(sc.h, 2);
  fpqf_qfExpSmooth(&sc.res, t, sc.s);
  ASSERT_EQ(sc.res.count, 2);
  EXPECT_EQ(sc.res.rects[0].left, 100);
  EXPECT_EQ(sc.res.rects[1].left, 250);
}

}  // namespace
