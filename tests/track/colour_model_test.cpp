// Contrast stretch, colour histograms, mean shift and smoothing on small synthetic inputs.
#include <gtest/gtest.h>

#include <vector>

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
};

TEST(Smoothing, StabilityHoldFollowsOnlyRealMoves) {
  tracktest::Tables tb = tracktest::StandInTables();
  for (HoldCase c : {HoldCase{4, 100, false}, {6, 100, true}, {10, 140, false}, {15, 140, true}}) {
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
    t->box[0] = {200 + c.moveBy, 200, 200 + c.moveBy + c.size - 1, 200 + c.size - 1};
    fpqf_qfExpSmooth(&res, t, s);
    EXPECT_EQ(res.rects[0].left != before.left, c.follows) << c.moveBy << " on " << c.size;
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

}  // namespace
