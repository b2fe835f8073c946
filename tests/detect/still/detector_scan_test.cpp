// The still detector end to end on synthetic faces with hand-made cascades: every accepted
// format, the four image orientations with their codes, the Haar pairing, the face limit, and
// frames that must be refused or scanned without reading outside their planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "common/page_buffer.h"
#include "still_fixtures.h"

namespace {

using namespace stilltest;

bool Holds(const QVL_RECT& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

struct FormatCase {
  uint32_t fmt;
  int pad;
};

class StillDetectFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StillDetectFormats, FindsTheDrawnFaceWithCodeOne) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  ASSERT_EQ(d.rc, 0);
  const Scene sc = MakeScene(320, 240, 120, 70, 60);
  Frame f = MakeFrame(sc, GetParam().fmt, GetParam().pad);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_EQ(res.codes[0], 1);
  const QVL_RECT& r = res.rects[0];
  // The box holds the face's centre and both eyes, and is about the face's size.
  EXPECT_TRUE(Holds(r, 150, 100));
  EXPECT_TRUE(Holds(r, 120 + 18, 70 + 18));
  EXPECT_TRUE(Holds(r, 120 + 42, 70 + 18));
  EXPECT_NEAR(r.right - r.left, 60, 24);
  EXPECT_EQ(r.right - r.left, r.bottom - r.top);
}

INSTANTIATE_TEST_SUITE_P(Formats, StillDetectFormats,
                         ::testing::Values(FormatCase{0x601, 0}, FormatCase{0x603, 3}, FormatCase{0x801, 0},
                                           FormatCase{0x802, 5}, FormatCase{0x803, 0}, FormatCase{0x501, 2},
                                           FormatCase{0x201, 1}));

// Odd sizes and pitches wider than the rows: every read stays inside the planes, each of which
// ends at a guard page, and the face is still found. (At 334 x 250 a 4:2:2 planar frame's mask
// reads its chroma planes' last column on their last row.)
TEST(StillDetect, OddSizesAndWidePitchesReadOnlyInsideThePlanes) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  for (const auto& [W, H] : {std::pair{333, 251}, std::pair{334, 250}}) {
    const Scene sc = MakeScene(W, H, 140, 80, 60);
    for (uint32_t fmt : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u, 0x501u, 0x201u}) {
      for (int pad : {0, 9}) {
        Frame f = MakeFrame(sc, fmt, pad);
        PageEndBuffer planes[3] = {PageEndBuffer(f.p0.size()), PageEndBuffer(f.p1.size()), PageEndBuffer(f.p2.size())};
        const std::vector<uint8_t>* from[3] = {&f.p0, &f.p1, &f.p2};
        for (int k = 0; k < 3; ++k) {
          if (from[k]->empty()) continue;
          std::memcpy(planes[k].data(), from[k]->data(), from[k]->size());
          f.f.ppu8Plane[k] = planes[k].data();
        }
        Result res(4);
        ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0) << std::hex << fmt;
        ASSERT_EQ(res.r.i32Count, 1) << std::hex << fmt << std::dec << " " << W << " x " << H;
        EXPECT_TRUE(Holds(res.rects[0], 170, 110)) << std::hex << fmt << std::dec << " " << W << " x " << H;
      }
    }
  }
}

struct OrientCase {
  int mode, orient, code;
};

class StillDetectOrientations : public ::testing::TestWithParam<OrientCase> {};

// The pattern turned by 90, 270 or 180 degrees is found in the matching image orientation and
// reported with its code; a mode that scans one orientation finds only that one.
TEST_P(StillDetectOrientations, ReportsTheOrientationTheFaceWasFoundIn) {
  const OrientCase c = GetParam();
  const Tables t = MakeTables(true);
  Detector d(t, c.mode, 30, 4);
  ASSERT_EQ(d.rc, 0);
  const Scene sc = MakeScene(320, 240, 120, 70, 60, c.orient);
  Frame f = MakeFrame(sc, 0x802);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  if (c.code == 0) {
    EXPECT_EQ(res.r.i32Count, 0);
    return;
  }
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_EQ(res.codes[0], c.code);
  EXPECT_TRUE(Holds(res.rects[0], 150, 100));
}

INSTANTIATE_TEST_SUITE_P(Orientations, StillDetectOrientations,
                         ::testing::Values(OrientCase{8, 1, 1}, OrientCase{8, 2, 2}, OrientCase{8, 3, 3},
                                           OrientCase{8, 4, 4}, OrientCase{2, 3, 3}, OrientCase{2, 4, 0},
                                           OrientCase{4, 2, 2}, OrientCase{6, 4, 4}, OrientCase{5, 1, 0},
                                           OrientCase{7, 2, 0}, OrientCase{9, 1, 1}));

TEST(StillDetect, AFaceLimitOfNWritesAtMostNBoxes) {
  const Tables t = MakeTables(true);
  Scene sc = MakeScene(480, 240, 20, 60, 60);
  const Scene b = MakeScene(480, 240, 200, 60, 60), c = MakeScene(480, 240, 360, 120, 60);
  for (size_t i = 0; i < sc.y.size(); ++i) {
    const Scene* src = (b.y[i] != 100) ? &b : (c.y[i] != 100 ? &c : nullptr);
    if (src) {
      sc.y[i] = src->y[i];
      sc.u[i] = src->u[i];
      sc.v[i] = src->v[i];
    }
  }
  Frame f = MakeFrame(sc, 0x801);
  for (int limit : {1, 2, 3}) {
    Detector d(t, 8, 30, limit);
    ASSERT_EQ(d.rc, 0);
    // Exactly `limit` slots, then a guard the detector must not touch.
    std::vector<QVL_RECT> rects(limit + 1, QVL_RECT{-5, -5, -5, -5});
    std::vector<int32_t> codes(limit + 1, -5);
    FaceDetectResult r{rects.data(), 0, codes.data()};
    ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &r, nullptr, nullptr), 0);
    EXPECT_EQ(r.i32Count, limit);
    EXPECT_EQ(rects[limit].left, -5);
    EXPECT_EQ(codes[limit], -5);
  }
}

TEST(StillDetect, ANeverPassingHaarCheckLeavesOnlyStrongClusters) {
  // Faces from clusters of two hits or fewer wait for the Haar check and are removed without a
  // pair; a drawn face at a scale with many hits needs none.
  const Tables pass = MakeTables(true), never = MakeTables(false);
  const Scene sc = MakeScene(320, 240, 120, 70, 60);
  Frame f = MakeFrame(sc, 0x601);
  Detector a(pass, 8, 30, 4), b(never, 8, 30, 4);
  Result ra(4), rb(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, a.h, &f.f, &ra.r, nullptr, nullptr), 0);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, b.h, &f.f, &rb.r, nullptr, nullptr), 0);
  EXPECT_EQ(ra.r.i32Count, 1);
  EXPECT_LE(rb.r.i32Count, 1);
  for (int i = 0; i < rb.r.i32Count; ++i) EXPECT_TRUE(Holds(rb.rects[i], 150, 100));
}

TEST(StillDetect, LargeFramesAreZoomedAndBoxesComeBackInFramePixels) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  // 1280 x 960 is zoomed by 2.1333 to 600 x 450; the face comes back near its frame place.
  const Scene sc = MakeScene(1280, 960, 500, 300, 240);
  Frame f = MakeFrame(sc, 0x801, 7);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(d.h->pState->zw, 600);
  EXPECT_EQ(d.h->pState->zh, 450);
  EXPECT_EQ(d.h->pState->mask->width, 300);
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_TRUE(Holds(res.rects[0], 620, 420));
  EXPECT_NEAR(res.rects[0].right - res.rects[0].left, 240, 80);
  // The zoomed sides stay even: 962 pixels zoom to 450.9, which rounds to 451 and is kept at 450.
  for (const auto& [w, h] : {std::pair{1280, 962}, std::pair{962, 1280}}) {
    Frame g = MakeFrame(MakeScene(w, h, 0, 0, 0, 1, false), 0x801);
    ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &g.f, &res.r, nullptr, nullptr), 0);
    EXPECT_EQ(d.h->pState->zw, w > h ? 600 : 450) << w << " x " << h;
    EXPECT_EQ(d.h->pState->zh, w > h ? 450 : 600) << w << " x " << h;
  }
}

// A level narrower or lower than 25 pixels gets a 6-pixel border: the sides repeat the level's
// edge pixels, each corner block the mean of the band above or below it and the band beside it.
// These frames are scanned at scale 1.0 only, so the level left behind is the frame's luma.
TEST(StillDetect, SmallLevelsArePaddedBySixPixelsOnEachSide) {
  const Tables t = MakeTables(true);
  const struct {
    int scaleParam, w, h;
  } cases[] = {{30, 40, 24}, {2, 24, 28}};  // the second just fits its 40 x 40 level image once padded
  for (const auto& c : cases) {
    Detector d(t, 8, c.scaleParam, 4);
    ASSERT_EQ(d.rc, 0);
    Scene sc = MakeScene(c.w, c.h, 0, 0, 0, 1, false);
    for (size_t i = 0; i < sc.y.size(); ++i) sc.y[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    Frame f = MakeFrame(sc, 0x601);
    Result res(4);
    ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
    const FDState* s = d.h->pState;
    const int w = c.w, h = c.h;
    ASSERT_EQ(s->padded, 1) << w << "x" << h;
    ASSERT_EQ(s->levelWidth, w + 12);
    ASSERT_EQ(s->levelHeight, h + 12);
    auto L = [&](int x, int y) { return int{sc.Y(x, y)}; };
    auto P = [&](int x, int y) { return int{s->level->data[y * s->level->rowBytes + x]}; };
    for (int y = 0; y < h + 12; ++y)
      for (int x = 0; x < w + 12; ++x) {
        const bool top = y < 6, bottom = y >= h + 6, left = x < 6, right = x >= w + 6;
        const int sx = std::clamp(x - 6, 0, w - 1), sy = std::clamp(y - 6, 0, h - 1);
        int want = L(sx, sy);  // inside, or an edge band
        if (top && left) want = (L(0, 0) + L(0, y)) >> 1;
        if (top && right) want = (L(w - 6, 0) + L(w - 1, y)) >> 1;
        if (bottom && left) want = (L(0, h - 1) + L(0, y - 12)) >> 1;
        if (bottom && right) want = (L(w - 6, h - 1) + L(w - 1, y - 12)) >> 1;
        ASSERT_EQ(P(x, y), want) << w << "x" << h << " at " << x << "," << y;
      }
  }
}

// A face on a padded level is found where it is: its window's box is taken back through the
// border into zoomed pixels (a 44 x 24 frame is scanned at scale 1.0 only, on a 56 x 36 level).
TEST(StillDetect, AFaceOnAPaddedLevelIsFoundInPlace) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  ASSERT_EQ(d.rc, 0);
  const Scene sc = MakeScene(44, 24, 12, 2, 20);
  Frame f = MakeFrame(sc, 0x601);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  EXPECT_EQ(d.h->pState->padded, 1);
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_EQ(res.codes[0], 1);
  EXPECT_TRUE(Holds(res.rects[0], 22, 12));
  EXPECT_NEAR(res.rects[0].right - res.rects[0].left, 20, 4);
}

// Twelve stages that each compare the window's point (10, 10) with (2, 2): on a flat level, only
// a window with a lone bright pixel at its (10, 10) passes.
SparseModel OnePointCascade() {
  SparseModel one;
  for (int s = 0; s < 12; ++s) {
    SparseStageModel st;
    st.threshold = 0;
    for (int j = 0; j < 4; ++j) {
      SparseWeak w;
      w.pairCount = 1;
      w.points[0] = static_cast<uint16_t>(qfSparsePoint(10, 10, 0));
      w.points[1] = static_cast<uint16_t>(qfSparsePoint(2, 2, 0));
      w.offset = 7468727;  // a flat or balanced pair reads bin 25, the bright point bin 47
      w.scale = 115008;
      for (int b = 0; b < 48; ++b) w.lut[b] = b >= 40 ? 32767 : -32767;
      st.weaks.push_back(w);
    }
    one.stages.push_back(st);
  }
  return one;
}

// One window of a padded level fires: every stage compares the window's point (10, 10) with
// (2, 2), and only the window that has a lone bright pixel at (10, 10) passes. Its single hit
// waits through the scan, and the last admission takes it (confidence 127) with its box
// unchanged: the window's box taken back through the 6-pixel border and clipped to the zoomed
// image, dropped when the clipped square is under 20 pixels. A 44 x 24 frame is scanned at scale
// 1.0 only, on a 56 x 36 level with window step 1.5.
TEST(StillDetect, AHitOnAPaddedLevelKeepsTheBoxOfItsWindow) {
  Tables t = MakeTables(true);
  t.sparse[0] = nce::detect::WriteSparseTable(OnePointCascade(), TableForm::kFull);
  const struct {
    int xi, yi;      // the firing window on the padded level (a column tested after a rejection)
    bool found;
    QVL_RECT rect;   // the reported square: the hit's box (x, y, x + 19, y + 19) made square
  } cases[] = {
      {20, 8, true, {14, 2, 34, 22}},   // X = 14, Y = 2
      {29, 6, true, {23, 0, 43, 20}},   // Y = 0; the box ends on the last column
      {8, 9, true, {2, 3, 22, 23}},     // the box ends on the last row
      {5, 8, false, {}},                // X = -1: 19 columns left
      {20, 5, false, {}},               // Y = -1: 19 rows left
      {8, 11, false, {}},               // Y = 5: 18 rows left
  };
  for (const auto& c : cases) {
    Detector d(t, 3, 30, 4);
    ASSERT_EQ(d.rc, 0);
    Scene sc = MakeScene(44, 24, 0, 0, 0, 1, false);
    std::fill(sc.y.begin(), sc.y.end(), 128);
    std::fill(sc.u.begin(), sc.u.end(), 128);
    std::fill(sc.v.begin(), sc.v.end(), 128);
    sc.y[static_cast<size_t>(c.yi + 4) * 44 + c.xi + 4] = 255;  // level (xi + 10, yi + 10)
    Frame f = MakeFrame(sc, 0x601);
    Result res(4);
    ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
    ASSERT_EQ(d.h->pState->padded, 1);
    if (!c.found) {
      EXPECT_EQ(res.r.i32Count, 0) << c.xi << "," << c.yi;
      continue;
    }
    ASSERT_EQ(res.r.i32Count, 1) << c.xi << "," << c.yi;
    EXPECT_EQ(res.codes[0], 1);
    const QVL_RECT& r = res.rects[0];
    EXPECT_EQ(r.left, c.rect.left) << c.xi << "," << c.yi;
    EXPECT_EQ(r.top, c.rect.top) << c.xi << "," << c.yi;
    EXPECT_EQ(r.right, c.rect.right) << c.xi << "," << c.yi;
    EXPECT_EQ(r.bottom, c.rect.bottom) << c.xi << "," << c.yi;
  }
}

// Two neighbouring windows of the list fire (level pixels (30, 19) and (31, 19) bright, so the
// windows at (20, 9) and (21, 9)). A hit's second try goes to its right neighbour only when that
// is no window of the list: the left one tries the window below it instead, and the right one is
// tested once, on its own. The face of these two hits takes the Haar check (a face of more hits
// would not), which passes every window here and gives the box of its first pair.
TEST(StillDetect, ANeighbourInTheListIsNotTriedTwice) {
  Tables t = MakeTables(true);
  t.sparse[0] = nce::detect::WriteSparseTable(OnePointCascade(), TableForm::kFull);
  Detector d(t, 3, 30, 4);
  ASSERT_EQ(d.rc, 0);
  Scene sc = MakeScene(44, 24, 0, 0, 0, 1, false);
  std::fill(sc.y.begin(), sc.y.end(), 128);
  std::fill(sc.u.begin(), sc.u.end(), 128);
  std::fill(sc.v.begin(), sc.v.end(), 128);
  for (const int x : {30, 31}) sc.y[static_cast<size_t>(19 - 6) * 44 + x - 6] = 255;  // 6-pixel border
  Frame f = MakeFrame(sc, 0x601);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  ASSERT_EQ(d.h->pState->padded, 1);
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_EQ(res.codes[0], 1);
  const QVL_RECT& r = res.rects[0];
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 28);
  EXPECT_EQ(r.bottom, 22);
}

// A lock on the first level does not end the search: the levels go on one at a time. A 40 x 28
// frame has two levels, 1.2 (padded to 45 x 35) and 1.0; a face found on the first locks the
// search there, and the last level scanned is still the 40 x 28 one.
TEST(StillDetect, ALockOnTheFirstLevelStillScansTheNextLevel) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  ASSERT_EQ(d.rc, 0);
  const Scene sc = MakeScene(40, 28, 10, 4, 22);
  Frame f = MakeFrame(sc, 0x601);
  Result res(4);
  struct Seen {
    const FDState* s;
    std::vector<double> scales;  // the level's scale at every report during the scan
  } seen{d.h->pState, {}};
  auto cb = [](FaceDetectResult*, void* user) -> int32_t {
    auto* k = static_cast<Seen*>(user);
    k->scales.push_back(k->s->scale);
    return 0;
  };
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, cb, &seen), 0);
  ASSERT_EQ(res.r.i32Count, 1);
  ASSERT_FALSE(seen.scales.empty());
  EXPECT_NEAR(seen.scales[0], 1.2, 1e-9);  // found and locked on the first level
  const FDState* s = d.h->pState;
  EXPECT_EQ(s->lockState, 1);
  EXPECT_EQ(s->padded, 0);
  EXPECT_EQ(s->levelWidth, 40);
  EXPECT_EQ(s->levelHeight, 28);
}

// Only a face that stays listed locks a cycling search onto its orientation: one admitted and then
// removed by the Haar check (which never passes here) leaves the search cycling, as if the level
// had found nothing.
TEST(StillDetect, AFaceTheHaarCheckRemovesDoesNotLockTheOrientation) {
  const Tables never = MakeTables(false);
  struct Case {
    int side, orient;
  };
  for (const Case c : {Case{34, 2}, Case{50, 2}, Case{50, 3}})
    for (const int32_t mode : {8, 2}) {
      Detector d(never, mode, 30, 4);
      ASSERT_EQ(d.rc, 0);
      const Scene sc = MakeScene(320, 240, 120, 70, c.side, c.orient);
      Frame f = MakeFrame(sc, 0x601);
      Result res(4);
      ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
      EXPECT_EQ(res.r.i32Count, 0);
      EXPECT_EQ(d.h->pState->lockState, 0) << "side " << c.side << " orientation " << c.orient << " mode " << mode;
    }
}

TEST(StillDetect, AGreyFrameKeepsEveryWriteInsideTheWindowStore) {
  // Grey counts as skin everywhere: the finest levels collect more windows than a list holds.
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  Scene sc = MakeScene(1200, 900, 0, 0, 0, 1, false);
  for (size_t i = 0; i < sc.y.size(); ++i) {
    sc.y[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    sc.u[i] = sc.v[i] = 128;
  }
  Frame f = MakeFrame(sc, 0x801);
  Result res(4);
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  EXPECT_LE(res.r.i32Count, 4);
}

}  // namespace
