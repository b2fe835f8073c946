// The tracker through its interface on synthetic scenes with stand-in cascades: detection,
// track keeping, smoothing, loss and re-acquisition, and bad input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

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
  EXPECT_EQ(QFT_WriteFaceRes(e.h, 2), 2);
  const QVL_RECT area[2] = {{0, 0, 639, 479}, {0, 0, 640, 479}};
  EXPECT_EQ(QMFPQF_SetProcessArea(e.h, area), 2);
  // Tracking off: code 5 and no face.
  EXPECT_EQ(QMFPQF_EnableFaceTracking(e.h, 0), 0);
  EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, nullptr, nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(e.res.count, 0);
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
  info.format = 0x802;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 10, tb.view()), 0);
    EXPECT_EQ(QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects), 0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(res.rects, nullptr);
  }
  EXPECT_EQ(QMFPQF_UninitialFaceEngine(nullptr, nullptr, nullptr), 0);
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

TEST(TrackerApi, RealTablesFindNothingWhilePlaceholders) {
  if (!nce::track::FrontalTableIsPlaceholder()) GTEST_SKIP() << "trained tables present";
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  TrackFrameInfo info{1280, 720, 0x802, 1280};
  const int32_t rc = QMFPQF_InitialFaceEngine(nullptr, &info, &res, &h, 7, 16, 4);
  if (rc == 1) GTEST_SKIP() << "cascade tables not built in yet";
  ASSERT_EQ(rc, 0);
  Nv scene = MakeScene(1280, 720, 540, 260, 200);
  TrackFrame f = scene.frame();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(res.count, 0);
  QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
}

}  // namespace
