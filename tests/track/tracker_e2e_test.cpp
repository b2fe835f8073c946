// The tracker through its interface on synthetic scenes with stand-in cascades: detection,
// track keeping, smoothing, loss and re-acquisition, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/sweep_random.h"

#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace nce::track;

using namespace tracktest;
using nce::track::CreateTrackEngine;

namespace {

struct Engine {
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  Tables tables = StandInTables();
  int32_t Create(int w, int h_, uint32_t fmt = 0x802, int orient = 7, int scale = 16, int faces = 4) {
    TrackFrameInfo info{w, h_, fmt, w};
    return CreateTrackEngine(nullptr, &info, &res, &h, orient, scale, faces, tables.view());
  }
  ~Engine() { QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects); }
};

int CentreX(const QVL_RECT& r) { return (r.left + r.right) / 2; }
int CentreY(const QVL_RECT& r) { return (r.top + r.bottom) / 2; }

TEST(TrackerScene, FindsAndKeepsAStationaryFace) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  Nv scene = MakeScene(1280, 720, 540, 260, 200);
  TrackFrame f = scene.frame();
  int firstSeen = -1;
  QVL_RECT last{};
  for (int i = 0; i < 30; ++i) {
    ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    if (e.res.count > 0 && firstSeen < 0) firstSeen = i;
    if (firstSeen >= 0 && i > firstSeen + 2) {
      ASSERT_EQ(e.res.count, 1) << "frame " << i;
      EXPECT_NEAR(CentreX(e.res.rects[0]), 640, 40) << i;
      EXPECT_NEAR(CentreY(e.res.rects[0]), 360, 40) << i;
      if (i > firstSeen + 4) {
        // Smoothing with the stability hold keeps a still face's box still.
        EXPECT_EQ(e.res.rects[0].left, last.left) << i;
        EXPECT_EQ(e.res.rects[0].top, last.top) << i;
      }
      last = e.res.rects[0];
    }
  }
  ASSERT_GE(firstSeen, 0) << "never detected";
  EXPECT_LE(firstSeen, 3);
  EXPECT_EQ(e.res.orientation, 1);
}

// The early result goes out once, for the first face found: a second face joining a tracked
// one is not called back early; only a frame that starts with an empty table may call back
// again, as when a face comes back after it was lost.
TEST(TrackerScene, EarlyResultIsCalledBackOnceUntilTheTableEmpties) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  Nv one = MakeScene(1280, 720, 200, 260, 200);
  Nv two = MakeScene(1280, 720, 800, 260, 200);
  for (int y = 260; y < 460; ++y)
    for (int x = 200; x < 400; ++x) {
      two.y[static_cast<size_t>(y) * 1280 + x] = one.y[static_cast<size_t>(y) * 1280 + x];
      const size_t c = static_cast<size_t>(y / 2) * 1280 + (x & ~1);
      two.uv[c] = one.uv[c];
      two.uv[c + 1] = one.uv[c + 1];
    }
  Nv empty = MakeScene(1280, 720, 0, 0, 0, false);
  int calls = 0;
  auto cb = [](FaceTrackResult*, void* p) -> int32_t {
    ++*static_cast<int*>(p);
    return 0;
  };
  auto run = [&](Nv& scene, int frames) {
    TrackFrame f = scene.frame();
    for (int i = 0; i < frames; ++i) QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, cb, &calls, nullptr, nullptr);
  };
  run(one, 20);
  EXPECT_EQ(calls, 1);
  run(two, 30);
  ASSERT_EQ(e.h->table->count, 2);
  EXPECT_EQ(calls, 1);
  run(empty, 40);
  ASSERT_EQ(e.h->table->count, 0);
  run(one, 20);
  EXPECT_EQ(calls, 2);
}

TEST(TrackerScene, FollowsAMovingFaceAndDropsItWhenRemoved) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  int seen = 0;
  for (int i = 0; i < 40; ++i) {
    const int x = 400 + 6 * i;
    Nv scene = MakeScene(1280, 720, x, 260, 200);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    if (e.res.count == 1) {
      ++seen;
      // The first whole-frame find is coarse (8 frame pixels per detection pixel); the burst
      // and the re-detection settle it.
      if (i >= 4) {
        EXPECT_NEAR(CentreX(e.res.rects[0]), x + 100, 40) << i;
      }
    }
  }
  EXPECT_GE(seen, 30);
  // Covered: the face is gone from the scene; it must be dropped within a few frames.
  int goneAt = -1;
  for (int i = 0; i < 12; ++i) {
    Nv scene = MakeScene(1280, 720, 0, 0, 0, false);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    if (e.res.count == 0 && goneAt < 0) goneAt = i;
  }
  ASSERT_GE(goneAt, 0);
  EXPECT_LE(goneAt, 7);
  // Uncovered again: found again.
  int back = -1;
  for (int i = 0; i < 12 && back < 0; ++i) {
    Nv scene = MakeScene(1280, 720, 540, 260, 200);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    if (e.res.count == 1) back = i;
  }
  EXPECT_GE(back, 0);
}

TEST(TrackerScene, UniformAndTinyFramesGiveNoFaceAndStayInside) {
  struct Case { int w, h; };
  for (Case c : {Case{1280, 720}, Case{224, 168}, Case{480, 480}, Case{641, 481}, Case{330, 250}}) {
    Engine e;
    const int32_t rc = e.Create(c.w, c.h);
    if (rc != 0) {
      EXPECT_EQ(rc, 2) << c.w << "x" << c.h;  // geometries the scan cannot serve are refused
      continue;
    }
    for (bool faceIn : {false, true}) {
      Nv scene = MakeScene(c.w, c.h, c.w / 4, c.h / 4, c.h / 2, faceIn);
      if (!faceIn) std::fill(scene.y.begin(), scene.y.end(), 128), std::fill(scene.uv.begin(), scene.uv.end(), 128);
      TrackFrame f = scene.frame();
      for (int i = 0; i < 12; ++i)
        ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (!faceIn) {
        EXPECT_EQ(e.res.count, 0) << c.w << "x" << c.h;
      }
    }
  }
}

TEST(TrackerApi, RefusesBadArgumentsAndMismatchedFrames) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  Nv scene = MakeScene(640, 480, 200, 100, 160);
  TrackFrame f = scene.frame();
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, nullptr, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, nullptr, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, nullptr, 1, nullptr, nullptr, nullptr, nullptr), 2);
  TrackFrame bad = f;
  bad.width = 320;  // size changed mid-stream
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &bad, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  bad = f;
  bad.format = 0x801 + 2;  // format changed
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &bad, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  bad = f;
  bad.plane[1] = nullptr;
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &bad, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  bad = f;
  bad.pitch[0] = 100;
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &bad, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(QMFPQF_SetFaceOutPriority(nullptr, 1), 2);
  EXPECT_EQ(QMFPQF_EnableFaceTracking(nullptr, 1), 2);
  EXPECT_EQ(QFT_WriteFaceRes(e.h, 2), 2);
  const QVL_RECT area[2] = {{0, 0, 639, 479}, {0, 0, 640, 479}};
  EXPECT_EQ(QMFPQF_SetProcessArea(e.h, area), 2);
  // Tracking off: the result the engine reports into holds no face, and frames answer 5.
  e.res.count = 2;
  EXPECT_EQ(QMFPQF_EnableFaceTracking(e.h, 0), 0);
  EXPECT_EQ(e.res.count, 0);
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(e.res.count, 0);
}

// Switching tracking off puts the orientation back to the one its mode starts in; modes 7 to 9
// keep the current one.
TEST(TrackerApi, SwitchingTrackingOffResetsTheOrientationOfTheMode) {
  struct Case {
    int orientMode, current, want;
  };
  const Case cases[] = {{1, 3, 1}, {2, 4, 1}, {3, 2, 1}, {4, 1, 2}, {4, 3, 2}, {5, 1, 3},
                        {6, 1, 4}, {7, 3, 3}, {8, 2, 2}, {9, 4, 4}};
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(640, 480, 0x802, c.orientMode), 0);
    e.h->state->orientation = c.current;
    ASSERT_EQ(QMFPQF_EnableFaceTracking(e.h, 0), 0);
    EXPECT_EQ(e.h->state->orientation, c.want) << "orientation mode " << c.orientMode;
  }
}

TEST(TrackerApi, CreationRefusesBadInputAndReleasesCleanly) {
  Tables tb = StandInTables();
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  TrackFrameInfo info{640, 480, 0x802, 640};
  EXPECT_EQ(CreateTrackEngine(nullptr, &info, nullptr, &h, 7, 16, 4, tb.view()), 2);
  EXPECT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 0, tb.view()), 2);
  info.format = 0x701;
  EXPECT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tb.view()), 2);
  EXPECT_EQ(h, nullptr);
  // Frames whose header the vision core would not make (above its 1 GiB limit) are arguments
  // out of range, however large; the largest it makes are served (the frame is never copied).
  struct SizeCase {
    int32_t w, h;
    uint32_t fmt;
    int32_t rc;
  };
  for (SizeCase c : {SizeCase{23170, 23170, 0x802, 0}, {23171, 23171, 0x802, 2}, {32000, 24000, 0x802, 2},
                     {3000000, 3000000, 0x802, 2}, {INT32_MAX, INT32_MAX, 0x802, 2}, {16384, 16383, 0x302, 0},
                     {16384, 16384, 0x302, 2}}) {
    const int32_t bpp = c.fmt == 0x302 ? 4 : 2;
    void* header = fpqf_qfCreateImageHeader(qfSize{c.w, c.h}, 8, bpp, nullptr, nullptr);
    EXPECT_EQ(header != nullptr, c.rc == 0) << c.w << "x" << c.h;
    fpqf_qfFree(&header, nullptr);
    TrackFrameInfo big{c.w, c.h, c.fmt, static_cast<int32_t>(std::min<int64_t>(int64_t{c.w} * bpp, INT32_MAX))};
    EXPECT_EQ(CreateTrackEngine(nullptr, &big, &res, &h, 7, 16, 4, tb.view()), c.rc) << c.w << "x" << c.h;
    EXPECT_EQ(h != nullptr, c.rc == 0);
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
  info.format = 0x802;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 10, tb.view()), 0);
    EXPECT_EQ(QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(res.rects, nullptr);
  }
  EXPECT_EQ(QMFPQF_UninitialFaceEngine(nullptr, nullptr, nullptr), 0);
}

// The first two whole-frame levels carry a 20-pixel border and the 16-bit integral rows hold 256
// entries: detection images whose bordered levels outgrow the work images are refused, and a
// scale parameter above 16 (a side past 235) is taken as 16.
TEST(TrackerApi, GeometriesTheScanBuffersCannotHoldAreRefusedOrClamped) {
  struct Case {
    int w, h, scale;
    int32_t rc, scaleUsed;
  };
  for (Case c : {Case{640, 480, 3, 2, 0}, Case{640, 480, 4, 0, 4}, Case{1280, 320, 16, 2, 0}, Case{1280, 400, 16, 0, 16},
                 Case{640, 480, 17, 0, 16}, Case{1920, 1080, 51, 0, 16}}) {
    Engine e;
    ASSERT_EQ(e.Create(c.w, c.h, 0x802, 7, c.scale), c.rc) << c.w << "x" << c.h << " at " << c.scale;
    if (c.rc != 0) continue;
    EXPECT_EQ(e.h->state->scaleParam, c.scaleUsed) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_LE(e.h->state->grayImage->width, 160);
  }
}

struct SetterCase {
  int level, alpha;
};
TEST(TrackerApi, SettersClampAsDocumented) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  for (SetterCase c : {SetterCase{-1, 1024}, {0, 1024}, {5, 769}, {10, 514}, {11, 514}}) {
    QMFPQF_TuneRectangleStability(e.h, c.level);
    EXPECT_EQ(e.h->table->alpha, c.alpha) << c.level;
  }
  QMFPQF_SetFaceOutNumber(e.h, 0);
  EXPECT_EQ(e.h->state->outNumber, 4);
  QMFPQF_SetFaceOutNumber(e.h, 99);
  EXPECT_EQ(e.h->state->outNumber, 4);
  QMFPQF_SetFaceOutPriority(e.h, 4);
  EXPECT_EQ(e.h->state->outPriority, 0);
  // Geometry of a 640 x 480 frame.
  const TrackEngineState* s = e.h->state;
  EXPECT_EQ(s->grayImage->width, 160);
  EXPECT_EQ(s->grayImage->height, 120);
  EXPECT_EQ(s->zoomStep, 4096);
  EXPECT_EQ(s->fineStep, 2048);
  EXPECT_EQ(s->midStep, 3072);
  EXPECT_EQ(s->fineInvStep, 512);
  EXPECT_EQ(s->midInvStep, 341);
  EXPECT_EQ(s->fineOriginX, 160);
  EXPECT_EQ(s->midOriginX, 80);
  EXPECT_EQ(s->fineRegion.left, 32);
  EXPECT_EQ(s->fineRegion.bottom, 85);
}

// Engine geometry by frame size: the detection size, the whole-frame, fine and mid-scale steps
// and origins, and the fine rectangle. Up to a longer side of 320 the fine search runs at the
// detection scale and the mid region at 1.5 times it.
TEST(TrackerApi, CreationGeometryFollowsTheFrameSize) {
  struct Case {
    int w, h;
    int wd, hd, zoom, zoomInv, fine, fineInv, mid, midInv, fineX, fineY, midX, midY;
    QVL_RECT region;
  };
  const Case cases[] = {
      {640, 480, 160, 120, 4096, 256, 2048, 512, 3072, 341, 160, 120, 80, 60, {32, 35, 127, 85}},
      {1280, 720, 160, 90, 8192, 128, 4096, 256, 6144, 171, 320, 180, 160, 90, {32, 26, 127, 64}},
      {320, 240, 160, 120, 2048, 512, 1024, 1024, 1536, 683, 80, 60, 40, 30, {32, 35, 127, 85}},
      // Sides two above a multiple of four: the fine origin is (side + 1) >> 2 in both axes.
      {642, 482, 160, 120, 4109, 255, 2054, 510, 3082, 340, 160, 120, 80, 61, {32, 35, 127, 85}},
      // Portrait: the longer side is the height; the fine rectangle's rows scale with it.
      {480, 640, 120, 160, 4096, 256, 2048, 512, 3072, 341, 120, 160, 60, 80, {24, 47, 95, 113}},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(c.w, c.h), 0) << c.w << "x" << c.h;
    const TrackEngineState* s = e.h->state;
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(s->grayImage->width, c.wd);
    EXPECT_EQ(s->grayImage->height, c.hd);
    EXPECT_EQ(s->zoomStep, c.zoom);
    EXPECT_EQ(s->zoomInvStep, c.zoomInv);
    EXPECT_EQ(s->fineStep, c.fine);
    EXPECT_EQ(s->fineInvStep, c.fineInv);
    EXPECT_EQ(s->midStep, c.mid);
    EXPECT_EQ(s->midInvStep, c.midInv);
    EXPECT_EQ(s->fineOriginX, c.fineX);
    EXPECT_EQ(s->fineOriginY, c.fineY);
    EXPECT_EQ(s->midOriginX, c.midX);
    EXPECT_EQ(s->midOriginY, c.midY);
    EXPECT_EQ(s->fineRegion.left, c.region.left);
    EXPECT_EQ(s->fineRegion.top, c.region.top);
    EXPECT_EQ(s->fineRegion.right, c.region.right);
    EXPECT_EQ(s->fineRegion.bottom, c.region.bottom);
  }
}

// Creation shortens the cascades it scans with: the frontal one runs all but its last three
// stages and each pose one all but its last, never fewer than one; the small-face one runs whole.
TEST(TrackerApi, CreationLeavesOutTheLastFrontalStagesAndTheLastPoseStage) {
  using namespace nce::detect;
  struct Case {
    int loaded, frontal, pose;
  };
  for (const Case c : {Case{6, 3, 5}, Case{5, 2, 4}, Case{4, 1, 3}, Case{3, 1, 2}, Case{2, 1, 1}, Case{1, 1, 1}}) {
    Tables tables;
    const SparseModel m = FiringModel(c.loaded);
    for (int k : {0, 1, 2, 4}) tables.words[k] = WriteSparseTable(m, TableForm::kFull);
    for (int k : {3, 5}) tables.words[k] = WriteSparseTable(MirrorSparseModel(m), TableForm::kMirror);
    TrackEngineHandle* h = nullptr;
    FaceTrackResult res{};
    TrackFrameInfo info{640, 480, 0x802, 640};
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0) << c.loaded;
    const TrackEngineState* s = h->state;
    EXPECT_EQ(s->frontalCascade->stageCount, c.frontal) << c.loaded;
    for (const qfSparseCascade* pose : {s->yaw60Cascade, s->yawn60Cascade, s->roll30Cascade, s->rolln30Cascade})
      EXPECT_EQ(pose->stageCount, c.pose) << c.loaded;
    EXPECT_EQ(s->smallCascade->stageCount, c.loaded);
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

}  // namespace

namespace {

// Runs frames of a still scene until the face is tracked and the next frame is a tracking frame.
bool TrackUntilBetweenFullDetections(Engine& e, TrackFrame* f, int maxFrames = 30) {
  for (int i = 0; i < maxFrames; ++i) {
    QMFPQF_FaceFeatureDetect(nullptr, e.h, f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    const TrackEngineState* s = e.h->state;
    if (e.res.count == 1 && !s->burstActive && s->framesSinceFull >= 1 && s->framesSinceFull < s->trackingFrameNumber) return true;
  }
  return false;
}

TEST(TrackerApi, TrackingFaceLevelDecidesWhetherTrackingFramesRedetect) {
  // Level 2 re-detects the face on every tracking frame (misses stay 0); level 0 leaves it to
  // the colour model alone, so misses grow by one per tracking frame.
  for (int level : {2, 0}) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    ASSERT_EQ(QFT_TrackingFaceLevel(e.h, level), 0);
    EXPECT_EQ(e.h->state->trackingFaceLevel, level);
    Nv scene = MakeScene(1280, 720, 540, 260, 200);
    TrackFrame f = scene.frame();
    ASSERT_TRUE(TrackUntilBetweenFullDetections(e, &f)) << level;
    const int before = e.h->table->misses[0];
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(e.h->table->count, 1) << level;
    EXPECT_EQ(e.h->table->misses[0], level ? 0 : before + 1) << level;
    EXPECT_EQ(e.res.count, 1) << level;
  }
  EXPECT_EQ(QFT_TrackingFaceLevel(nullptr, 1), 2);
}

// A tracking frame re-detects the face over the whole zoom schedule: a box twice or half the
// face's size is re-found by a later attempt, around the face, and the grown box shrinks back.
TEST(TrackerApi, TrackingFrameRefindsAFaceWhoseBoxIsTwiceOrHalfItsSize) {
  for (int percent : {200, 50}) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    QFT_TrackingFaceLevel(e.h, 2);
    Nv scene = MakeScene(1280, 720, 540, 260, 200);
    TrackFrame f = scene.frame();
    ASSERT_TRUE(TrackUntilBetweenFullDetections(e, &f));
    TrackTable* t = e.h->table;
    const QVL_RECT b = t->box[0];
    const int cx = (b.left + b.right + 1) / 2, cy = (b.top + b.bottom + 1) / 2, half = (b.right - b.left + 1) * percent / 200;
    t->box[0] = {cx - half, cy - half, cx + half - 1, cy + half - 1};
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(e.h->state->fullDetection, 0);
    ASSERT_EQ(t->count, 1);
    EXPECT_EQ(t->misses[0], 0) << percent;
    const QVL_RECT& n = t->box[0];
    EXPECT_NEAR((n.left + n.right + 1) / 2, cx, 16) << percent;
    EXPECT_NEAR((n.top + n.bottom + 1) / 2, cy, 16) << percent;
    if (percent > 100) {
      EXPECT_NEAR(n.right - n.left + 1, b.right - b.left + 1, 30);
    }
  }
}

// An engine that has run one frame of f and whose table then holds only one verified track over
// box with the given hits, the next frame being a tracking frame.
void OneTrackBeforeATrackingFrame(Engine& e, TrackFrame& f, QVL_RECT box, int hits) {
  ASSERT_EQ(e.Create(640, 480), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  QFT_TrackingFaceLevel(e.h, 2);
  QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
  TrackTable* t = e.h->table;
  EmptyTable(t);
  OpenTrack(t, 0, box, 0, 0);
  t->count = 1;
  t->verified[0] = 1;
  t->hits[0] = hits;
  e.h->state->framesSinceFull = 1;
  e.h->state->burstActive = 0;
}

// A re-detection attempt whose windows would be smaller than 20 frame pixels is left out for
// boxes of 20 pixels or less: a 16-pixel face under a 24-pixel box is re-found by an enlarging
// attempt, under a 20-pixel box it is not.
TEST(TrackerApi, TrackingFrameEnlargesThePatchOnlyForBoxesAboveTwentyPixels) {
  struct Case {
    int box;
    bool refound;
  };
  const int side = 16, cx = 300 + side / 2, cy = 200 + side / 2;
  Nv scene = MakeScene(640, 480, 300, 200, side);
  for (const Case& c : {Case{24, true}, Case{20, false}}) {
    Engine e;
    TrackFrame f = scene.frame();
    const int x0 = cx - c.box / 2, y0 = cy - c.box / 2;
    OneTrackBeforeATrackingFrame(e, f, {x0, y0, x0 + c.box - 1, y0 + c.box - 1}, 3);
    ASSERT_FALSE(HasFatalFailure());
    TrackTable* t = e.h->table;
    TrackEngineState* s = e.h->state;
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(s->fullDetection, 0);
    EXPECT_EQ(t->count == 1 && t->misses[0] == 0, c.refound) << "box " << c.box;
  }
}

// A face running past the lower edge is re-found with a box that would end one row below the
// frame: the box stops on the last row.
TEST(TrackerApi, TrackingFrameKeepsARefoundBoxOnTheFrame) {
  const int side = 120, fy = 480 - side + 4;
  Nv scene = MakeScene(640, 480, 300, fy, side);
  Engine e;
  TrackFrame f = scene.frame();
  OneTrackBeforeATrackingFrame(e, f, {300, 480 - side, 300 + side - 1, 479}, 3);
  ASSERT_FALSE(HasFatalFailure());
  TrackTable* t = e.h->table;
  TrackEngineState* s = e.h->state;
  QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(s->fullDetection, 0);
  ASSERT_EQ(t->count, 1);
  EXPECT_EQ(t->misses[0], 0);
  EXPECT_EQ(t->box[0].bottom, 479);
}

// A track re-found on a tracking frame at its second hit starts its trends afresh: whatever
// trends it carried, the frame leaves the same levels, trends and reported box.
TEST(TrackerApi, TrackingFrameRefindAtTheSecondHitStartsTheTrendsAfresh) {
  const int side = 120, fx = 260, fy = 180;
  Nv scene = MakeScene(640, 480, fx, fy, side);
  struct After {
    int32_t levels[3], trends[3];
    QVL_RECT shown;
  };
  std::vector<After> got;
  for (int trend : {0, 37}) {
    Engine e;
    TrackFrame f = scene.frame();
    OneTrackBeforeATrackingFrame(e, f, {fx, fy, fx + side - 1, fy + side - 1}, 1);
    ASSERT_FALSE(HasFatalFailure());
    TrackTable* t = e.h->table;
    TrackEngineState* s = e.h->state;
    t->sizeTrend[0] = t->cxTrend[0] = t->cyTrend[0] = trend;
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(s->fullDetection, 0);
    ASSERT_EQ(t->count, 1);
    ASSERT_EQ(t->hits[0], 2);
    got.push_back({{t->sizeLevel[0], t->cxLevel[0], t->cyLevel[0]}, {t->sizeTrend[0], t->cxTrend[0], t->cyTrend[0]}, t->shownBox[0]});
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got[0].levels[k], got[1].levels[k]) << k;
    EXPECT_EQ(got[0].trends[k], got[1].trends[k]) << k;
  }
  EXPECT_EQ(got[0].shown.left, got[1].shown.left);
  EXPECT_EQ(got[0].shown.top, got[1].shown.top);
  EXPECT_EQ(got[0].shown.right, got[1].shown.right);
}

struct AbortProbe {
  int calls = 0;
  int answer = 0;
};
int CountAndAnswer(void*, void* param) {
  auto* p = static_cast<AbortProbe*>(param);
  ++p->calls;
  return p->answer;
}

TEST(TrackerApi, TrackingLevelOneRedetectsThreeTracksInTurn) {
  // Five tracks over five faces: level 1 takes tracks 0,1,2 then 3,4,0 then 1,2,3; level 2 all
  // five; level 0 none. Four tracks are already enough for level 1 to take three in turn. The
  // abort callback is asked once per re-detected track; a non-zero answer ends the round after
  // that track, and the next round starts one past it.
  Nv scene = MakeScene(1280, 720, 0, 0, 0, false);
  const int xs[5] = {20, 270, 520, 770, 1020};
  for (int k = 0; k < 5; ++k) {
    Nv one = MakeScene(1280, 720, xs[k], 260, 200);
    for (int y = 260; y < 460; ++y)
      for (int x = xs[k]; x < xs[k] + 200; ++x) {
        scene.y[static_cast<size_t>(y) * 1280 + x] = one.y[static_cast<size_t>(y) * 1280 + x];
        const size_t c = static_cast<size_t>(y / 2) * 1280 + (x & ~1);
        scene.uv[c] = one.uv[c];
        scene.uv[c + 1] = one.uv[c + 1];
      }
  }
  struct Case {
    int level;
    int tracks;
    int answer;
    int calls[3];
    int next[3];
  };
  for (const Case& c : {Case{1, 5, 0, {3, 3, 3}, {3, 1, 4}}, Case{2, 5, 0, {5, 5, 5}, {0, 0, 0}}, Case{0, 5, 0, {0, 0, 0}, {0, 0, 0}},
                        Case{1, 4, 0, {3, 3, 3}, {3, 2, 1}}, Case{2, 5, 1, {1, 1, 1}, {1, 1, 1}}, Case{1, 5, 1, {1, 1, 1}, {1, 2, 3}}}) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720, 0x802, 7, 16, 8), 0);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);  // binds the frame
    QFT_TrackingFaceLevel(e.h, c.level);
    TrackTable* t = e.h->table;
    TrackEngineState* s = e.h->state;
    s->redetectNext = 0;
    s->frame = &f;  // the frame call binds it only for its own duration
    for (int round = 0; round < 3; ++round) {
      EmptyTable(t);
      for (int k = 0; k < c.tracks; ++k) OpenTrack(t, k, {xs[k], 260, xs[k] + 199, 459}, 0, 0);
      t->count = c.tracks;
      qfMemStorage* storage = fpqf_qfCreateMemStorage(0, nullptr);
      AbortProbe probe;
      probe.answer = c.answer;
      s->cancelled = 0;
      ASSERT_EQ(fpqf_LocalSparseFaceDetect(nullptr, t, s, storage, CountAndAnswer, &probe), 0);
      fpqf_qfReleaseMemStorage(&storage, nullptr);
      const int calls = probe.calls;
      EXPECT_EQ(s->cancelled, c.answer && calls ? 1 : 0) << "level " << c.level << " round " << round;
      EXPECT_EQ(calls, c.calls[round]) << "level " << c.level << " round " << round;
      EXPECT_EQ(s->redetectNext, c.next[round]) << "level " << c.level << " round " << round;
      // Tracks without a colour model survive only by re-detection: at most the chosen ones.
      EXPECT_LE(t->count, c.calls[round]) << "level " << c.level << " round " << round;
    }
  }
}

// Two tracked faces: a full detection asks the abort callback after each track it re-detects; a
// non-zero answer marks the frame cancelled after the first, and both faces are still reported.
// Tracking frames run without the callbacks.
TEST(TrackerApi, AbortAnswerEndsTheReDetectionOfAFullDetection) {
  Nv scene = MakeScene(1280, 720, 0, 0, 0, false);
  for (int x0 : {200, 800}) {
    Nv one = MakeScene(1280, 720, x0, 260, 200);
    for (int y = 260; y < 460; ++y)
      for (int x = x0; x < x0 + 200; ++x) {
        scene.y[static_cast<size_t>(y) * 1280 + x] = one.y[static_cast<size_t>(y) * 1280 + x];
        const size_t c = static_cast<size_t>(y / 2) * 1280 + (x & ~1);
        scene.uv[c] = one.uv[c];
        scene.uv[c + 1] = one.uv[c + 1];
      }
  }
  for (int answer : {0, 1}) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    TrackFrame f = scene.frame();
    const TrackTable* t = e.h->table;
    const TrackEngineState* s = e.h->state;
    int checked[2] = {0, 0};
    for (int i = 0; i < 40; ++i) {
      const bool modelled = t->count == 2 && t->histSlot[0] >= 1 && t->histSlot[1] >= 1;
      AbortProbe probe;
      probe.answer = answer;
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, CountAndAnswer, &probe), 1);
      if (!modelled) continue;
      SCOPED_TRACE(testing::Message() << "answer " << answer << " frame " << i);
      ++checked[s->fullDetection];
      EXPECT_EQ(probe.calls, s->fullDetection ? (answer ? 1 : 2) : 0);
      EXPECT_EQ(s->cancelled, s->fullDetection ? answer : 0);
      EXPECT_EQ(t->count, 2);
      EXPECT_EQ(e.res.count, 2);
    }
    EXPECT_GE(checked[1], 4) << answer;
    EXPECT_GE(checked[0], 20) << answer;
  }
}

TEST(TrackerApi, UpdateBufferSignaledReportsTheFrameAsConsumed) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  EXPECT_EQ(QMFPQF_UpdateBufferSignaled(e.h), 1);
  EXPECT_EQ(QMFPQF_UpdateBufferSignaled(nullptr), 2);
  Nv scene = MakeScene(640, 480, 200, 100, 160);
  TrackFrame f = scene.frame();
  // Inside the frame call, once the pixels are in the work images the buffer is free again.
  struct Probe {
    TrackEngineHandle* h;
    int64_t seen = -1;
  } probe{e.h};
  auto abortProbe = [](void*, void* p) {
    auto* pr = static_cast<Probe*>(p);
    pr->seen = QMFPQF_UpdateBufferSignaled(pr->h);
    return 0;
  };
  for (int i = 0; i < 6; ++i) {
    ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, abortProbe, &probe), 1);
    EXPECT_EQ(QMFPQF_UpdateBufferSignaled(e.h), 1) << i;
  }
  if (probe.seen >= 0) {
    EXPECT_EQ(probe.seen, 1);
  }
}

TEST(TrackerApi, ProcessAreaClipsReportedBoxesAndRefusesAreasOutsideTheFrame) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  const TrackEngineState* s = e.h->state;
  // Each rectangle must lie inside the frame; the first is only checked, the second is used.
  struct Bad {
    QVL_RECT a[2];
  };
  for (const Bad& b : {Bad{{{-1, 0, 10, 10}, {0, 0, 700, 400}}}, Bad{{{0, -1, 10, 10}, {0, 0, 700, 400}}},
                       Bad{{{0, 0, 1280, 10}, {0, 0, 700, 400}}}, Bad{{{0, 0, 10, 720}, {0, 0, 700, 400}}},
                       Bad{{{0, 0, 10, 10}, {0, 0, 700, 720}}}, Bad{{{0, 0, 10, 10}, {-3, 0, 700, 400}}}}) {
    EXPECT_EQ(QMFPQF_SetProcessArea(e.h, b.a), 2);
    EXPECT_EQ(s->outputArea.right, 1279);
    EXPECT_EQ(s->outputArea.bottom, 719);
  }
  const QVL_RECT area[2] = {{0, 0, 5, 5}, {0, 0, 700, 400}};
  ASSERT_EQ(QMFPQF_SetProcessArea(e.h, area), 0);
  EXPECT_EQ(s->outputArea.right, 700);
  EXPECT_EQ(s->outputArea.bottom, 400);
  Nv scene = MakeScene(1280, 720, 540, 260, 200);  // face (540..739, 260..459) sticks out of the area
  TrackFrame f = scene.frame();
  int reported = 0;
  for (int i = 0; i < 20; ++i) {
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    for (int k = 0; k < e.res.count; ++k) {
      ++reported;
      EXPECT_LE(e.res.rects[k].right, 700) << i;
      EXPECT_LE(e.res.rects[k].bottom, 400) << i;
      EXPECT_GE(e.res.rects[k].left, 0) << i;
    }
  }
  EXPECT_GT(reported, 0);
  // Back to the whole frame: the face is reported uncut.
  ASSERT_EQ(QMFPQF_SetProcessArea(e.h, nullptr), 0);
  EXPECT_EQ(s->outputArea.right, 1279);
  EXPECT_EQ(s->outputArea.bottom, 719);
  for (int i = 0; i < 6; ++i) QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(e.res.count, 1);
  EXPECT_GT(e.res.rects[0].right, 700);
  // A face whose box is more than half cut away is not reported at all.
  const QVL_RECT corner[2] = {{0, 0, 5, 5}, {0, 0, 560, 280}};
  ASSERT_EQ(QMFPQF_SetProcessArea(e.h, corner), 0);
  for (int i = 0; i < 6; ++i) QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(e.res.count, 0);
  EXPECT_EQ(QMFPQF_SetProcessArea(nullptr, nullptr), 2);
}

}  // namespace

namespace {

bool InsideFrame(const QVL_RECT& r, int w, int h) {
  return r.left >= 0 && r.top >= 0 && r.right <= w - 1 && r.bottom <= h - 1 && r.left <= r.right && r.top <= r.bottom;
}

TEST(TrackerScene, FaceRunningOffEachEdgeKeepsItsBoxesInsideTheFrame) {
  // Random straight runs from the middle to and past an edge; every reported box stays inside
  // the frame on every frame.
  SweepRandom rnd(0xed6e);
  for (int run = 0; run < 8; ++run) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720, run % 2 ? 0x801 : 0x802), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, rnd(1, 5));
    const int side = rnd(180, 240);
    const int edge = run % 4;  // 0 right, 1 bottom, 2 left, 3 top
    const int speed = rnd(6, 16);
    int x = 640 - side / 2, y = 360 - side / 2, seen = 0;
    for (int i = 0; i < 70; ++i) {
      Nv scene = MakeScene(1280, 720, x, y, side);
      TrackFrame f = scene.frame(run % 2 ? 0x801 : 0x802);
      if (run % 2)  // NV12: U before V
        for (size_t k = 0; k < scene.uv.size(); k += 2) std::swap(scene.uv[k], scene.uv[k + 1]);
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      seen += e.res.count > 0;
      for (int k = 0; k < e.res.count; ++k)
        ASSERT_TRUE(InsideFrame(e.res.rects[k], 1280, 720)) << "run " << run << " frame " << i;
      if (i >= 6) {
        if (edge == 0) x = std::min(x + speed, 1280 - side / 2);
        if (edge == 1) y = std::min(y + speed, 720 - side / 2);
        if (edge == 2) x = std::max(x - speed, -side / 2);
        if (edge == 3) y = std::max(y - speed, -side / 2);
      }
    }
    EXPECT_GT(seen, 10) << run;
  }
}

TEST(TrackerScene, ColourModelHoldsAFaceTheCascadeNoLongerFinds) {
  // After the face is tracked its luma pattern goes flat (the cascade cannot fire) while its
  // colour stays and drifts slowly: mean shift keeps the track on the colour square.
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  int x = 500;
  for (int i = 0; i < 12; ++i) {
    Nv scene = MakeScene(1280, 720, x, 260, 200);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
  }
  ASSERT_EQ(e.res.count, 1);
  int held = 0;
  for (int i = 0; i < 10; ++i) {
    x += 3;
    Nv scene = MakeScene(1280, 720, x, 260, 200, true, false);
    TrackFrame f = scene.frame();
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    if (e.res.count == 1) {
      ++held;
      EXPECT_NEAR(CentreX(e.res.rects[0]), x + 100, 50) << i;
      EXPECT_GT(e.h->table->misses[0], 0) << i;  // held by colour, not by detection
    }
  }
  EXPECT_GE(held, 5);
}

}  // namespace

namespace {

TEST(TrackerScene, CadenceOfFullDetectionsAroundASteadyFace) {
  // Found by the first whole-frame search: the burst runs mid scale, whole frame and centre,
  // then five tracking frames follow each full detection, which cycle sides, whole frame, mid;
  // without a setting, two.
  struct Case {
    int trackingFrames;  // -1: not set
    std::vector<int> want;  // search mode of each full detection, -1 for a tracking frame
  };
  const Case cases[] = {
      {5, {0, 1, 0, 2, -1, -1, -1, -1, -1, 3, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, 1}},
      {-1, {0, 1, 0, 2, -1, -1, 3, -1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 0}},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720), 0);
    if (c.trackingFrames >= 0) QMFPQF_SetTrackingFrameNumber(e.h, c.trackingFrames);
    const TrackEngineState* s = e.h->state;
    Nv scene = MakeScene(1280, 720, 540, 260, 200);
    TrackFrame f = scene.frame();
    std::vector<int> full;
    for (int i = 1; i <= 22; ++i) {
      QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
      full.push_back(s->fullDetection ? s->searchMode : -1);
      ASSERT_EQ(e.res.count, 1) << "frame " << i;
    }
    EXPECT_EQ(full, c.want) << c.trackingFrames;
  }
}

TEST(TrackerScene, FaceFirstFoundByTheCentreSearchStartsFourSideSearches) {
  // A face too small for the whole-frame search is first found by a centre search; that starts
  // a burst of four side searches, one per quadrant, then a whole-frame search.
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 5);
  const TrackEngineState* s = e.h->state;
  Nv scene = MakeScene(1280, 720, 596, 316, 88);  // 22 pixels in the centre search
  TrackFrame f = scene.frame();
  int start = -1;
  for (int i = 0; i < 16 && start < 0; ++i) {
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    if (e.res.count > 0) {
      start = i;
      EXPECT_EQ(s->searchMode, 2);
      EXPECT_EQ(s->burstActive, 1);
      EXPECT_EQ(s->burstMode, 2);
      EXPECT_EQ(s->sideFull, -1);
    }
  }
  ASSERT_GE(start, 0) << "never found";
  std::vector<int> modes, sides;
  for (int i = 0; i < 5; ++i) {
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s->fullDetection, 1) << i;
    modes.push_back(s->searchMode);
    sides.push_back(s->sideFull);
  }
  EXPECT_EQ(modes, (std::vector<int>{3, 3, 3, 3, 0}));
  EXPECT_EQ(std::vector<int>(sides.begin(), sides.begin() + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(s->burstActive, 0);
}

// A textured grey frame (neutral chroma, so every window is worth scanning) and a frontal
// cascade that passes every window up to its fifteenth stage, which rejects them all: each
// frontal window costs the full 793 units.
TEST(TrackerScene, WorkLimitStopsAnEmptyTablesScanAfterTheViewThatCrossedIt) {
  using namespace nce::detect;
  constexpr int32_t kLimit = 1183000;
  int32_t emptyWork = 0;
  for (bool tracked : {false, true}) {
    Tables tables = StandInTables();
    SparseModel late = FiringModel(18);
    for (size_t k = 0; k < late.stages.size(); ++k)
      for (auto& w : late.stages[k].weaks)
        for (auto& v : w.lut) v = k == 14 ? -32767 : 32767;
    tables.words[0] = WriteSparseTable(late, TableForm::kFull);
    TrackEngineHandle* h = nullptr;
    FaceTrackResult res{};
    TrackFrameInfo info{640, 480, 0x802, 640};
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 3, 16, 4, tables.view()), 0);
    Nv scene;
    scene.w = 640;
    scene.h = 480;
    scene.y.resize(640 * 480);
    scene.uv.assign(640 * 240, 128);
    uint32_t r = 1;
    for (auto& v : scene.y) {
      r = r * 1103515245u + 12345u;
      v = static_cast<uint8_t>(100 + ((r >> 16) & 63));
    }
    if (tracked) {
      h->table->count = 1;
      OpenTrack(h->table, 0, {0, 0, 39, 39}, 0, 0);
    }
    TrackFrame f = scene.frame();
    EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 0);
    const TrackEngineState* s = h->state;
    EXPECT_EQ(s->fullDetection, 1);
    EXPECT_EQ(s->searchMode, 0);
    if (!tracked) {
      // Stopped on a middle level, once the frontal view that crossed the limit had run through
      // all its windows (it started below the limit and did not stop at the crossing window).
      emptyWork = s->workTotal;
      EXPECT_GT(s->levelScale, 1.2);
      EXPECT_GT(s->workTotal, kLimit + 793);
      EXPECT_LE(s->workTotal - 793 * s->windowCounts[0], kLimit);
    } else {
      EXPECT_LT(s->levelScale, 1.2);  // the last level was scanned
      EXPECT_GT(s->workTotal, emptyWork);
    }
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A skin-coloured frame bright left of column 300 and dark right of it (or the reverse) has one
// vertical edge, which a pose table comparing a bright block with the block right of it (yaw +60,
// roll +30) finds only in the first frame, and its mirror (yaw -60, roll -30) only in the second.
// The frontal table passes every window through three stages and rejects it at the fourth, so
// that every window goes on to the pose tables. Each table's view is first found in a frame that
// scans it (yaw views in yaw frames, roll views in roll frames) and the track keeps that view.
TEST(TrackerScene, EachPoseViewIsFoundOnlyInFramesThatScanIt) {
  using namespace nce::detect;
  const uint16_t between = 8 | (4 << 5) | (2 << 10), rightEye = 12 | (4 << 5) | (2 << 10);
  for (int view = 1; view <= 4; ++view) {
    SCOPED_TRACE(testing::Message() << "view " << view);
    Tables tables = StandInTables();
    SparseModel frontal = FiringModel(7);
    for (size_t k = 0; k < frontal.stages.size(); ++k)
      for (auto& w : frontal.stages[k].weaks)
        for (auto& v : w.lut) v = k == 3 ? -32767 : 32767;
    tables.words[0] = WriteSparseTable(frontal, TableForm::kFull);
    SparseModel edge = FiringModel(3);
    for (auto& st : edge.stages)
      for (auto& w : st.weaks) {
        w.points[0] = between;
        w.points[1] = rightEye;
      }
    const bool yaw = view <= 2;
    tables.words[yaw ? 2 : 4] = WriteSparseTable(edge, TableForm::kFull);
    tables.words[yaw ? 3 : 5] = WriteSparseTable(MirrorSparseModel(edge), TableForm::kMirror);
    TrackEngineHandle* h = nullptr;
    FaceTrackResult res{};
    TrackFrameInfo info{640, 480, 0x802, 640};
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    QMFPQF_SetTrackingFrameNumber(h, 5);
    Nv scene = MakeScene(640, 480, 0, 0, 0, false);
    const bool brightLeft = view == 1 || view == 3;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) scene.y[static_cast<size_t>(y) * 640 + x] = (x < 300) == brightLeft ? 200 : 60;
    for (size_t k = 0; k < scene.uv.size(); k += 2) {
      scene.uv[k] = 150;
      scene.uv[k + 1] = 110;
    }
    TrackFrame f = scene.frame();
    const TrackEngineState* s = h->state;
    int first = -1;
    for (int i = 0; i < 12; ++i) {
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (h->table->count == 0) continue;
      if (first < 0) {
        first = i;
        EXPECT_EQ(yaw ? s->yawOn : s->rollOn, 1) << "frame " << i;
      }
      EXPECT_EQ(h->table->view[0], view) << "frame " << i;
    }
    EXPECT_GE(first, 0);
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

TEST(TrackerApi, TrackingFrameNumberZeroMakesEveryFrameAFullDetection) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720), 0);
  QMFPQF_SetTrackingFrameNumber(e.h, 0);
  Nv scene = MakeScene(1280, 720, 540, 260, 200);
  TrackFrame f = scene.frame();
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(e.h->state->fullDetection, 1) << "frame " << i;
  }
}

TEST(TrackerApi, OrientationModeNineTakesTheCallersOrientationOrOne) {
  Engine e;
  ASSERT_EQ(e.Create(1280, 720, 0x802, 9), 0);
  Nv scene = MakeScene(1280, 720, 540, 260, 200);
  TrackFrame f = scene.frame();
  struct Case { int arg, want; };
  // Each out-of-range argument follows a valid one, so it cannot just keep the last orientation.
  for (Case c : {Case{3, 3}, Case{0, 1}, Case{2, 2}, Case{5, 1}, Case{4, 4}, Case{-1, 1}}) {
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, c.arg, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(e.h->state->orientation, c.want) << "argument " << c.arg;
  }
}

TEST(TrackerScene, FramesWithTheLongerSideBelow240NeverSearchTheMiddleScales) {
  struct Case { int w, h, scale; bool mode1; };
  for (Case c : {Case{238, 178, 11, false}, Case{240, 180, 12, true}}) {
    Engine e;
    ASSERT_EQ(e.Create(c.w, c.h), 0);
    EXPECT_EQ(e.h->state->scaleParam, c.scale);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    Nv scene = MakeScene(c.w, c.h, c.w / 2 - 30, c.h / 2 - 30, 60);
    TrackFrame f = scene.frame();
    bool full = false, tracking = false, mode1 = false;
    for (int i = 0; i < 30; ++i) {
      QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
      (e.h->state->fullDetection ? full : tracking) = true;
      mode1 = mode1 || e.h->state->searchMode == 1;
      EXPECT_EQ(e.res.count, 1) << c.w << " frame " << i;
    }
    EXPECT_TRUE(full && tracking);  // both kinds of frame were seen
    EXPECT_EQ(mode1, c.mode1) << c.w << "x" << c.h;
  }
}

// Full detections of a scene without faces, one per frame: the region cycle of each scale
// parameter, the skin and view phases that advance with every whole-frame search, and the
// low-light cycle that stretches every third and sixth of them.
TEST(TrackerScene, EmptySceneCyclesRegionsSkinViewAndLowLightPhases) {
  struct Case {
    int scale;
    std::vector<int> modes;
  };
  const Case cases[] = {{16, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0}},
                        {12, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
                        {10, {0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0}},
                        {5, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720, 0x802, 7, c.scale), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    const TrackEngineState* s = e.h->state;
    ASSERT_EQ(s->scaleParam, c.scale);
    Nv scene = MakeScene(1280, 720, 0, 0, 0, false);
    TrackFrame f = scene.frame();
    std::vector<int> modes;
    int whole = 0;
    for (size_t i = 0; i < c.modes.size(); ++i) {
      ASSERT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(s->fullDetection, 1);
      ASSERT_EQ(e.h->table->count, 0);
      modes.push_back(s->searchMode);
      if (s->searchMode == 0) ++whole;
      SCOPED_TRACE(testing::Message() << "scale " << c.scale << " frame " << i);
      EXPECT_EQ(s->skinPhase, whole % 3);
      EXPECT_EQ(s->viewPhase, (whole - 1) % 4 + 1);
      // Set by whole-frame searches only: the third of each six stretches by the curve, the
      // sixth by the log stretch, the others not at all.
      if (s->searchMode == 0) {
        EXPECT_EQ(s->lowLightPhase, whole % 6 == 3 ? 1 : (whole % 6 == 0 ? 2 : 0));
      }
      EXPECT_EQ(s->framesSinceFull, 0);
    }
    EXPECT_EQ(modes, c.modes) << "scale " << c.scale;
  }
}

// A whole-frame detection in a low-light phase stretches the grey image, so colour models read
// the frame's own zoom in colorY: it is made on those frames too, by the whole-frame sampling.
TEST(TrackerScene, LowLightWholeFrameSearchZoomsTheColourPlanes) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  Nv scene = MakeScene(640, 480, 0, 0, 0, false);
  for (int j = 0; j < 480; ++j)
    for (int i = 0; i < 640; ++i) scene.y[static_cast<size_t>(j) * 640 + i] = static_cast<uint8_t>(i * 7 + j * 13);
  TrackFrame f = scene.frame();
  TrackEngineState* s = e.h->state;
  s->lowLightCount = 2;  // this whole-frame detection without tracks is the third
  ASSERT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(s->searchMode, 0);
  ASSERT_EQ(s->lowLightPhase, 1);
  const qfImage* Y = s->colorY;
  const int st = s->zoomStep;
  int bad = 0;
  for (int j = 0; j < Y->height; ++j)
    for (int i = 0; i < Y->width; ++i)
      bad += Y->data[j * Y->rowBytes + i] != scene.y[static_cast<size_t>((j * st + 512) >> 10) * 640 + ((i * st + 512) >> 10)];
  EXPECT_EQ(bad, 0);
}

// Which search regions a track keeps ageing between full detections (1280 x 720: the mid region
// is [160, 1120] x [90, 630], the centre region (320, 960) x (180, 540); widths above 220 need the
// whole frame, above 156 it too when outside the mid region, above 116 the mid scale), and the
// quadrant a side search takes it in. The mid region is closed for the whole-frame test and open
// for the mid-scale one; scales outside 9..16 (same detection size at 8) need the whole frame.
// The side search moves on from the quadrant it searched last to the next one holding a track.
TEST(TrackerScene, TrackRegionsDecideWhichSearchesAgeAndWhichSideIsSearched) {
  struct Case {
    QVL_RECT box;
    bool groups[4];  // whole frame, mid scale, centre, sides
    int quadrant;    // bit 0 lower half, bit 1 right half
    int scale = 16;
    int w = 1280, h = 720;
    int lastSide = -1;  // quadrant the side search took last
  };
  const Case cases[] = {
      {{575, 295, 704, 424}, {false, true, true, true}, 3},   // centre (640, 360), 130 wide
      {{150, 550, 249, 649}, {false, false, false, true}, 1}, // lower left, 100 wide
      {{525, 245, 754, 474}, {true, true, true, true}, 3},    // 230 wide: too large but for the whole frame
      {{15, 15, 184, 184}, {true, false, false, true}, 0},    // 170 wide outside the mid region
      {{1000, 100, 1099, 199}, {false, false, false, true}, 2},
      {{555, 275, 724, 444}, {false, true, true, true}, 3},   // 170 wide inside the mid region
      {{75, 275, 244, 444}, {false, false, false, true}, 1},  // 170 wide, centre on its left edge
      {{575, 295, 704, 424}, {false, true, true, true}, 3, 9},
      {{575, 295, 704, 424}, {true, true, true, true}, 3, 8},
      // 1000 x 750: U = 1000 x 1024 / 320 = 3200, whole frame above (55 x 3200) >> 10 = 171.
      {{414, 289, 585, 460}, {true, true, true, true}, 3, 16, 1000, 750},
      {{415, 290, 585, 460}, {false, true, true, true}, 3, 16, 1000, 750},
      {{100, 30, 199, 129}, {false, false, false, true}, 0},  // upper left, 100 wide: the sides only
      {{150, 550, 249, 649}, {false, false, false, true}, 1, 16, 1280, 720, 0},
      {{100, 30, 199, 129}, {false, false, false, true}, 0, 16, 1280, 720, 3},
  };
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(c.w, c.h, 0x802, 7, c.scale), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    Nv scene = MakeScene(c.w, c.h, 0, 0, 0, false);
    TrackFrame f = scene.frame();
    ASSERT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 0);
    TrackEngineState* s = e.h->state;
    TrackTable* t = e.h->table;
    EmptyTable(t);
    OpenTrack(t, 0, c.box, 0, 0);
    t->count = 1;
    s->framesSinceFull = 1;  // a tracking frame
    s->burstActive = 0;
    s->sideTrack = c.lastSide;
    const int32_t ages[4] = {0, 0, 0, 50};  // the sides win whenever the track needs them
    for (int m = 0; m < 4; ++m) s->modeAge[m] = ages[m];
    QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr);
    SCOPED_TRACE(testing::Message() << "box " << c.box.left << "," << c.box.top << " scale " << c.scale);
    ASSERT_EQ(s->fullDetection, 0);
    for (int m = 0; m < 3; ++m) EXPECT_EQ(s->modeAge[m], c.groups[m] ? 1 : -1) << "mode " << m;
    EXPECT_EQ(s->searchMode, 3);
    EXPECT_EQ(s->modeAge[3], 0);
    EXPECT_EQ(s->sideTrack, c.quadrant);
  }
}

// The scene's face turned to orientation o (the pattern is symmetric, so a transpose turns its
// chin to the right, 2, and the mirrored transpose to the left, 3; 4 is upside down).
Nv TurnedScene(int w, int h, int fx, int fy, int side, int o) {
  Nv s = MakeScene(w, h, 0, 0, 0, false);
  const Nv up = MakeScene(side, side, 0, 0, side);
  const int cp = (w + 1) & ~1;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const int ux = o == 2 ? y : (o == 3 ? side - 1 - y : x), uy = o == 2 ? x : (o == 3 ? side - 1 - x : side - 1 - y);
      s.y[static_cast<size_t>(fy + y) * w + fx + x] = up.y[static_cast<size_t>(uy) * side + ux];
      const size_t c = static_cast<size_t>((fy + y) / 2) * cp + ((fx + x) & ~1);
      s.uv[c] = 150;
      s.uv[c + 1] = 110;
    }
  return s;
}

// A frontal centre search (no burst, no low light) scans its region from level 1.2 down, the
// largest windows 48 frame pixels wide: a centred face of 60 pixels is found, one of 96 is left
// to the whole-frame search.
TEST(TrackerScene, CentreSearchLooksForFacesFromLevelOnePointTwoDown) {
  struct Case {
    int side;
    bool found;
  };
  for (const Case& c : {Case{60, true}, Case{96, false}}) {
    Engine e;
    ASSERT_EQ(e.Create(640, 480), 0);
    TrackEngineState* s = e.h->state;
    s->fullPhase = 1;  // the next full detection searches the centre
    s->viewPhase = 2;  // frontal cascade only in that phase
    Nv scene = MakeScene(640, 480, 320 - c.side / 2, 240 - c.side / 2, c.side);
    TrackFrame f = scene.frame();
    ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(s->searchMode, 2);
    ASSERT_FALSE(s->yawOn || s->rollOn);
    EXPECT_EQ(e.res.count > 0, c.found) << c.side;
  }
}

// Orientation modes 3 to 6 scan one orientation each with an empty table, 1 to 4: mode 3 finds an
// upright face but not one with its chin to the right, which mode 4 finds and reports in
// orientation 2; modes 5 and 6 find the face with its chin to the left and upside down.
TEST(TrackerScene, SingleOrientationModesScanOnlyTheirOrientation) {
  struct Case {
    int orientMode;
    int turn;  // orientation of the face in the scene
    bool found;
    int orientation;
  };
  const Case cases[] = {{3, 1, true, 1}, {3, 2, false, 1}, {4, 2, true, 2}, {5, 3, true, 3},
                        {5, 1, false, 3}, {6, 4, true, 4}, {6, 3, false, 4}};
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(640, 480, 0x802, c.orientMode), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    Nv scene = c.turn == 1 ? MakeScene(640, 480, 240, 160, 160) : TurnedScene(640, 480, 240, 160, 160, c.turn);
    TrackFrame f = scene.frame();
    int count = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      count = std::max(count, e.res.count);
    }
    SCOPED_TRACE(testing::Message() << "mode " << c.orientMode << ", face in orientation " << c.turn);
    EXPECT_EQ(count, c.found ? 1 : 0);
    if (c.found) {
      EXPECT_EQ(e.res.orientation, c.orientation);
      const QVL_RECT& r = e.res.rects[0];
      EXPECT_GE((r.left + r.right) / 2, 240);
      EXPECT_LT((r.left + r.right) / 2, 400);
    }
    EXPECT_EQ(e.h->state->orientation, c.orientation);
  }
}

int32_t Still(Engine& e, Nv& scene) {
  TrackFrame f = scene.frame();
  TrackFrameInfo info{scene.w, scene.h, 0x802, scene.w};
  return QMFPQF_StillImageFaceDetection(nullptr, e.h, &f, &e.res, &info, nullptr, nullptr, nullptr, nullptr);
}

// The still entry reports boxes in the image's pixels, inside the image, and leaves the engine
// in the starting orientation of its orientation mode.
TEST(TrackerStill, BoxesInTheImageAndTheEngineBackInItsStartingOrientation) {
  struct Case {
    int orientMode;
    int after;  // engine orientation afterwards
  };
  const Case cases[] = {{1, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 1}, {9, 1}};
  Nv upright = MakeScene(640, 480, 240, 160, 160);
  for (const Case& c : cases) {
    Engine e;
    ASSERT_EQ(e.Create(640, 480, 0x802, c.orientMode), 0);
    SCOPED_TRACE(testing::Message() << "orientation mode " << c.orientMode);
    EXPECT_EQ(Still(e, upright), 0);
    ASSERT_EQ(e.res.count, 1);
    const TrackEngineState* s = e.h->state;
    EXPECT_EQ(s->orientMode, c.orientMode);
    EXPECT_EQ(s->orientation, c.after);
    EXPECT_EQ(s->stillMode, 0);
    EXPECT_EQ(e.res.orientation, 1);
    // The first find is coarse with the stand-in cascade; its centre lies on the face.
    const QVL_RECT& r = e.res.rects[0];
    EXPECT_GE((r.left + r.right) / 2, 240);
    EXPECT_LT((r.left + r.right) / 2, 400);
    EXPECT_GE((r.top + r.bottom) / 2, 160);
    EXPECT_LT((r.top + r.bottom) / 2, 320);
  }
}

// The passes search the image zoomed to 320 x 240 (a 640 x 480 frame at half size) and keep the
// boxes inside it: a face at an edge of the image gives a box on its first row or column, or on
// the frame pixel that the zoomed image's last row or column maps to (239 and 319: 478 and 638).
TEST(TrackerStill, FacesAtTheImageEdgesGiveBoxesOnItsFirstAndLastRowsAndColumns) {
  enum Edge { kLeft, kTop, kRight, kBottom };
  struct Case {
    int x, y, side;
    Edge edge;
    int at;
  };
  const Case cases[] = {{0, 160, 130, kLeft, 0}, {240, 0, 48, kTop, 0}, {588, 50, 52, kRight, 638}, {240, 440, 80, kBottom, 478}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "face " << c.side << " at " << c.x << "," << c.y);
    Engine e;
    ASSERT_EQ(e.Create(640, 480), 0);
    Nv scene = MakeScene(640, 480, c.x, c.y, c.side);
    ASSERT_EQ(Still(e, scene), 0);
    ASSERT_EQ(e.res.count, 1);
    const QVL_RECT& r = e.res.rects[0];
    const int got[4] = {r.left, r.top, r.right, r.bottom};
    EXPECT_EQ(got[c.edge], c.at);
  }
}

// A face in the middle of the image lies across the four quadrants the side passes search, and
// one this small is below the whole-image and mid-scale passes' smallest windows: only the
// search of the centred region at the detection scale finds it.
TEST(TrackerStill, SmallFaceInTheMiddleIsFoundByTheCentredSearch) {
  const int side = 56;
  struct Offset {
    int dx, dy;
  };
  for (const Offset d : {Offset{-20, -12}, Offset{0, 0}, Offset{20, 12}}) {
    SCOPED_TRACE(testing::Message() << "offset " << d.dx << "," << d.dy);
    Engine e;
    ASSERT_EQ(e.Create(640, 480), 0);
    const int x = 320 - side / 2 + d.dx, y = 240 - side / 2 + d.dy;
    Nv scene = MakeScene(640, 480, x, y, side);
    ASSERT_EQ(Still(e, scene), 0);
    EXPECT_EQ(e.res.count, 1);
    if (e.res.count < 1) continue;
    const QVL_RECT& r = e.res.rects[0];
    EXPECT_GE(CentreX(r), x);
    EXPECT_LT(CentreX(r), x + side);
    EXPECT_GE(CentreY(r), y);
    EXPECT_LT(CentreY(r), y + side);
  }
}

}  // namespace

namespace {

// Every missing argument, a handle without its state or table, and an image whose record does
// not match the engine's frames are refused with the argument code and no face.
TEST(TrackerStill, RefusesMissingArgumentsAndImagesOfAnotherGeometry) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  Nv scene = MakeScene(640, 480, 240, 160, 160);
  TrackFrame f = scene.frame();
  const TrackFrameInfo info{640, 480, 0x802, 640};
  auto still = [&](TrackEngineHandle* h, const TrackFrame* fr, FaceTrackResult* res, const TrackFrameInfo* in) {
    e.res.count = 3;
    return QMFPQF_StillImageFaceDetection(nullptr, h, fr, res, in, nullptr, nullptr, nullptr, nullptr);
  };
  TrackEngineHandle noState = *e.h, noTable = *e.h;
  noState.state = nullptr;
  noTable.table = nullptr;
  EXPECT_EQ(still(nullptr, &f, &e.res, &info), 2);
  EXPECT_EQ(still(&noState, &f, &e.res, &info), 2);
  EXPECT_EQ(still(&noTable, &f, &e.res, &info), 2);
  EXPECT_EQ(still(e.h, nullptr, &e.res, &info), 2);
  EXPECT_EQ(still(e.h, &f, nullptr, &info), 2);
  EXPECT_EQ(still(e.h, &f, &e.res, nullptr), 2);
  // A record without its rectangle array can take no face: refused as the frame call refuses it.
  FaceTrackResult noRects{};
  noRects.count = 3;
  EXPECT_EQ(still(e.h, &f, &noRects, &info), 2);
  EXPECT_EQ(noRects.count, 0);
  const TrackFrameInfo other[] = {{320, 480, 0x802, 640}, {640, 240, 0x802, 640}, {640, 480, 0x801, 640}, {640, 480, 0x802, 704}};
  for (const TrackFrameInfo& o : other) {
    EXPECT_EQ(still(e.h, &f, &e.res, &o), 2) << o.width << "x" << o.height << " " << o.pitch;
    EXPECT_EQ(e.res.count, 0);
  }
  EXPECT_EQ(still(e.h, &f, &e.res, &info), 0);
  EXPECT_EQ(e.res.count, 1);
}

// The candidates and groups that video frames keep for the next one are rewritten by the still
// passes; whatever they hold, in every orientation, the still image gives them back as they were.
TEST(TrackerStill, CandidatesKeptForTheNextFrameComeBackInEveryOrientation) {
  Engine e;
  ASSERT_EQ(e.Create(640, 480), 0);
  TrackEngineState* s = e.h->state;
  const int32_t per = 2 * s->maxFaces;
  std::vector<TrackCandidate> want;
  for (int list = 0; list < 2; ++list)
    for (int k = 0; k < 4; ++k) {
      TrackCandidate* rows = list ? s->carriedGroups[k] : s->storedCands[k];
      for (int i = 0; i < per; ++i) {
        const int32_t tag = 100 * list + 10 * k + i;
        rows[i] = TrackCandidate{1000 + tag, k + 1, 40 + 4 * tag, 30 + 2 * tag, 60 + i, 60 + i, 2 + i};
        want.push_back(rows[i]);
      }
      (list ? s->carriedCounts : s->storedCounts)[k] = 1 + (k + list) % per;
    }
  Nv scene = MakeScene(640, 480, 240, 160, 160);
  ASSERT_EQ(Still(e, scene), 0);
  EXPECT_EQ(e.res.count, 1);
  size_t at = 0;
  for (int list = 0; list < 2; ++list)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ((list ? s->carriedCounts : s->storedCounts)[k], 1 + (k + list) % per) << "list " << list << " orientation " << k + 1;
      const TrackCandidate* rows = list ? s->carriedGroups[k] : s->storedCands[k];
      for (int i = 0; i < per; ++i, ++at) {
        const TrackCandidate& a = want[at];
        EXPECT_TRUE(rows[i].confidence == a.confidence && rows[i].view == a.view && rows[i].x == a.x && rows[i].y == a.y &&
                    rows[i].width == a.width && rows[i].height == a.height && rows[i].count == a.count)
            << "list " << list << " orientation " << k + 1 << " row " << i;
      }
    }
}

// Boxes found in one pass or several are merged by whether a box's centre lies inside one kept
// already; two faces side by side share their rows and are both reported. Two faces one above
// the other are both reported too: the zoomed image's chroma planes lie apart, so the colours of
// the upper face never stand in the lower face's chroma for the skin test.
TEST(TrackerStill, FacesSideBySideOrOneAboveTheOtherAreBothReported) {
  struct Case {
    int x[2], y[2];
  };
  const int side = 130;
  for (const Case& c : {Case{{60, 420}, {180, 180}}, Case{{260, 260}, {20, 300}}}) {
    SCOPED_TRACE(testing::Message() << "faces at " << c.x[0] << "," << c.y[0] << " and " << c.x[1] << "," << c.y[1]);
    Nv scene = MakeScene(640, 480, c.x[0], c.y[0], side);
    const Nv second = MakeScene(640, 480, c.x[1], c.y[1], side);
    for (int r = c.y[1]; r < c.y[1] + side; ++r)
      for (int x = c.x[1]; x < c.x[1] + side; ++x) {
        scene.y[static_cast<size_t>(r) * 640 + x] = second.y[static_cast<size_t>(r) * 640 + x];
        const size_t uv = static_cast<size_t>(r / 2) * 640 + (x & ~1);
        scene.uv[uv] = second.uv[uv], scene.uv[uv + 1] = second.uv[uv + 1];
      }
    Engine e;
    ASSERT_EQ(e.Create(640, 480), 0);
    ASSERT_EQ(Still(e, scene), 0);
    ASSERT_EQ(e.res.count, 2);
    bool seen[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
      const QVL_RECT& r = e.res.rects[k];
      for (int j = 0; j < 2; ++j)
        seen[j] |= CentreX(r) >= c.x[j] && CentreX(r) < c.x[j] + side && CentreY(r) >= c.y[j] && CentreY(r) < c.y[j] + side;
    }
    EXPECT_TRUE(seen[0] && seen[1]);
  }
}

// A still image empties the track table: the first video frames after it acquire the face as a
// new engine does, with the acquisition burst, whether the still image came after the burst or
// in the middle of it.
TEST(TrackerStill, VideoAfterAStillImageAcquiresTheFaceWithItsBurst) {
  const std::vector<int> fresh = {0, 1, 0, 2, -1, -1, -1, -1, -1, 3};
  Nv scene = MakeScene(1280, 720, 540, 260, 200);
  TrackFrame f = scene.frame();
  const TrackFrameInfo info{1280, 720, 0x802, 1280};
  for (int before : {12, 2}) {
    Engine e;
    ASSERT_EQ(e.Create(1280, 720), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    const TrackEngineState* s = e.h->state;
    for (int i = 0; i < before; ++i)
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(e.res.count, 1) << before;
    FaceTrackResult still = e.res;
    ASSERT_EQ(QMFPQF_StillImageFaceDetection(nullptr, e.h, &f, &still, &info, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(still.count, 1) << before;
    std::vector<int> full;
    for (size_t i = 0; i < fresh.size(); ++i) {
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      full.push_back(s->fullDetection ? s->searchMode : -1);
      EXPECT_EQ(e.res.count, 1) << before << " frame " << i;
    }
    EXPECT_EQ(full, fresh) << "still image after " << before << " frames";
  }
}

}  // namespace
