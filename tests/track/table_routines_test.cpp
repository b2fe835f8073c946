// The small table routines every tracking path shares: same-face and overlap tests, the
// occlusion test, the dark test of a patch window, dark-frame pruning, admission into a full
// table by priority, duplicate removal after mean shift and the coordinate transforms.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace nce::track;
using namespace tracktest;

namespace {

struct Eng : StandInEngine {
  using StandInEngine::StandInEngine;
  int Add(const QVL_RECT& b, bool updated = true) {
    const int i = t->count++;
    OpenTrack(t, i, b, 0, 0);
    t->updated[i] = updated;
    return i;
  }
};

TEST(TableRoutines, SameFaceNeedsCloseCentresAndSimilarWidths) {
  struct Case {
    TrackCandidate a, b;
    int same;
  };
  // r = larger width >> 2; centres may differ by r (inclusive); widths must stay below 1.5 x.
  const Case cases[] = {
      {{0, 0, 100, 100, 40, 40, 1}, {0, 0, 110, 100, 40, 40, 1}, 1},
      {{0, 0, 100, 100, 40, 40, 1}, {0, 0, 111, 100, 40, 40, 1}, 0},
      {{0, 0, 100, 100, 40, 40, 1}, {0, 0, 100, 90, 40, 40, 1}, 1},
      {{0, 0, 100, 100, 40, 40, 1}, {0, 0, 100, 100, 59, 59, 1}, 1},  // 59 < 60
      {{0, 0, 100, 100, 40, 40, 1}, {0, 0, 100, 100, 60, 60, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFaceRect(c.a, c.b), c.same) << c.b.x << "," << c.b.y << " w " << c.b.width;
    EXPECT_EQ(IsSameFaceRect(c.b, c.a), c.same);
  }
}

TEST(TableRoutines, OverlapClassBits) {
  struct Case {
    QVL_RECT a, b;
    int cls;
  };
  const Case cases[] = {
      {{0, 0, 9, 9}, {20, 20, 29, 29}, 0},      // apart
      {{0, 0, 9, 9}, {0, 0, 9, 9}, 2},          // same box: overlap over half
      {{0, 0, 9, 9}, {5, 0, 14, 9}, 0},         // 2 x 5 x 10 = 100, not more than 100
      {{0, 0, 9, 9}, {4, 0, 13, 9}, 2},         // 2 x 6 x 10 = 120
      {{0, 0, 9, 9}, {0, 0, 21, 21}, 2},        // 484 / 100 = 4: not above 4; the small one is covered
      {{0, 0, 9, 9}, {0, 0, 22, 22}, 3},        // 529 / 100 = 5 > 4, and covered
      {{0, 0, 9, 9}, {40, 40, 62, 62}, 1},      // large apart
  };
  for (const Case& c : cases) {
    const int64_t aa = int64_t{c.a.right - c.a.left + 1} * (c.a.bottom - c.a.top + 1);
    const int64_t ab = int64_t{c.b.right - c.b.left + 1} * (c.b.bottom - c.b.top + 1);
    const int ratio = (std::max(aa, ab) / std::min(aa, ab)) > 4;
    const int want = (c.cls & 2) | ratio;
    EXPECT_EQ(RectOverlapClass(c.a, c.b), want) << c.b.right;
    EXPECT_EQ(RectOverlapClass(c.b, c.a), want) << c.b.right;
  }
}

TEST(TableRoutines, OcclusionByMoreThanAThirdOfTheBox) {
  Eng e;
  e.Add({0, 0, 9, 9});                        // track 0, the one tested (itself ignored)
  e.Add({100, 100, 199, 199});                // updated neighbour
  e.Add({300, 300, 399, 399}, false);         // not updated: ignored
  // Box in detection pixels, factor 1024: frame box = the same.
  EXPECT_EQ(IsTrackUnoccluded({150, 100, 249, 199}, e.t, 0, 1024), 0);  // half covered
  EXPECT_EQ(IsTrackUnoccluded({166, 100, 265, 199}, e.t, 0, 1024), 0);  // 3 x 34 x 100 > 10000
  EXPECT_EQ(IsTrackUnoccluded({167, 100, 266, 199}, e.t, 0, 1024), 1);  // 3 x 33 x 100 = 9900
  EXPECT_EQ(IsTrackUnoccluded({100, 166, 199, 265}, e.t, 0, 1024), 0);  // the same by rows
  EXPECT_EQ(IsTrackUnoccluded({100, 167, 199, 266}, e.t, 0, 1024), 1);
  EXPECT_EQ(IsTrackUnoccluded({300, 300, 399, 399}, e.t, 0, 1024), 1);  // only an un-updated track there
  EXPECT_EQ(IsTrackUnoccluded({100, 100, 199, 199}, e.t, 1, 1024), 1);  // a track never occludes itself
  // The box is converted with the factor before the test: (25, 25)-(49, 49) x 4.
  EXPECT_EQ(IsTrackUnoccluded({25, 25, 49, 49}, e.t, 0, 4096), 0);
}

TEST(TableRoutines, DarkTestOfAPatchWindow) {
  // Uniform patches: the window without its one-pixel frame is dark below a mean of 65.
  for (int v : {64, 65, 20, 200}) {
    Eng e;
    qfImage* I = e.s->patchIntegral;
    auto* p = reinterpret_cast<uint16_t*>(I->data);
    const int stride = I->rowBytes / 2;
    for (int r = 0; r < I->height; ++r)
      for (int c = 0; c < stride && c < I->width; ++c) p[r * stride + c] = static_cast<uint16_t>(v * r * c);
    EXPECT_EQ(GetHistMode(e.s, 3, 5, 20), v < 65 ? 1 : 0) << v;
    EXPECT_EQ(GetHistMode(e.s, 3, 5, 0), 0);
    e.s->darkApplied = 1;
    EXPECT_EQ(GetHistMode(e.s, 3, 5, 20), 1);
  }
}

TEST(TableRoutines, DarkFramePruningDropsLongMissingTracksAtTheBorder) {
  struct Case {
    QVL_RECT box;
    int misses;
    bool stays;
  };
  const Case cases[] = {{{2, 100, 101, 199}, 21, false}, {{2, 100, 101, 199}, 20, true}, {{3, 100, 102, 199}, 50, true},
                        {{500, 100, 638, 199}, 21, false}, {{500, 100, 637, 199}, 21, true}, {{100, 400, 199, 478}, 21, false},
                        {{100, 2, 199, 101}, 21, false}};
  for (const Case& c : cases) {
    for (int dark : {1, 0}) {
      Eng e;
      e.s->darkApplied = dark;
      const int i = e.Add(c.box, false);
      e.t->misses[i] = c.misses;
      e.t->histSlot[i] = 1;
      e.t->slotUsed[0] = 1;
      fpqf_PostProcessDarkMode(e.t, e.s);
      const bool stays = !dark || c.stays;
      EXPECT_EQ(e.t->count, stays ? 1 : 0) << c.box.left << "," << c.box.top << " misses " << c.misses << " dark " << dark;
      if (!stays) {
        EXPECT_EQ(e.t->slotUsed[0], 0);
      }
    }
  }
}

TEST(TableRoutines, FullTableAdmitsByPriority) {
  struct Case {
    uint32_t priority;
    TrackCandidate cand;
    int replaced;  // -1: dropped
  };
  // Tracks: 0 width 80 at the centre, 1 width 60 far left, 2 width 100 at the top right.
  const Case cases[] = {
      {2, {100, 0, 280, 200, 90, 90, 2}, 1},   // smallest face is worst: the 60-pixel one goes
      {2, {100, 0, 280, 200, 50, 50, 2}, -1},  // nothing smaller than the candidate
      {0, {100, 0, 280, 200, 70, 70, 2}, 1},
      {1, {100, 0, 300, 220, 40, 40, 2}, 2},   // farthest from the centre (320, 240) is worst
      {3, {100, 0, 600, 20, 40, 40, 2}, -1},   // the candidate itself is the farthest
  };
  for (const Case& c : cases) {
    Eng e(3);
    e.Add({280, 200, 359, 279});
    e.Add({0, 210, 59, 269});
    e.Add({500, 0, 599, 99});
    e.t->histSlot[1] = 2;
    e.t->slotUsed[1] = 1;
    QMFPQF_SetFaceOutPriority(e.h, c.priority);
    qfSeq* q = e.CandidateSeq();
    fpqf_qfSeqPush(q, &c.cand, nullptr);
    const QVL_RECT before[3] = {e.t->box[0], e.t->box[1], e.t->box[2]};
    AdmitNewFacesByPriority(q, e.t, e.s);
    EXPECT_EQ(e.t->count, 3);
    for (int i = 0; i < 3; ++i) {
      const bool now = e.t->box[i].left == c.cand.x && e.t->box[i].top == c.cand.y &&
                       e.t->box[i].right == c.cand.x + c.cand.width - 1;
      EXPECT_EQ(now, i == c.replaced) << "priority " << c.priority << " track " << i;
      if (i != c.replaced) {
        EXPECT_EQ(e.t->box[i].left, before[i].left);
      }
    }
    if (c.replaced >= 0) {
      EXPECT_EQ(e.t->hits[c.replaced], 1);
      EXPECT_EQ(e.t->histSlot[c.replaced], 0);
      if (c.replaced == 1) {
        EXPECT_EQ(e.t->slotUsed[1], 0);  // its colour slot was given back
      }
    }
  }
}

TEST(TableRoutines, AdmissionIntoARoomyTableOpensTracksInOrder) {
  Eng e(3);
  qfSeq* q = e.CandidateSeq();
  for (int k = 0; k < 4; ++k) {
    const TrackCandidate c{100, 0, 50 + 120 * k, 60, 70, 70, 2};
    fpqf_qfSeqPush(q, &c, nullptr);
  }
  AdmitNewFacesByPriority(q, e.t, e.s);  // priority 0: smallest is worst, all equal: the fourth is dropped
  ASSERT_EQ(e.t->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(e.t->box[i].left, 50 + 120 * i);
    EXPECT_EQ(e.t->verified[i], 1);
    EXPECT_EQ(e.t->motion[i][0], 50 + 120 * i + 35);
  }
}

TEST(TableRoutines, AdmittedFaceDoesNotInheritTheSlotsViewOrColourMode) {
  struct Case {
    bool full;        // replaces the small track in a full table, else reopens its dropped slot
    int staleDark;    // colour mode the slot's old small-face track had
    int darkApplied;  // the frame's current colour mode
  };
  const Case cases[] = {{true, 1, 0}, {true, 0, 1}, {false, 1, 0}, {false, 0, 1}};
  for (const Case& c : cases) {
    Eng e(2);
    const int i = e.t->count++;
    OpenTrack(e.t, i, {100, 100, 129, 129}, 5, c.staleDark);
    if (c.full) {
      e.Add({400, 200, 479, 279});
    } else {
      DropTrack(e.t, 0);
      CompactTrackTable(e.t, 1);
    }
    e.s->darkApplied = c.darkApplied;
    QMFPQF_SetFaceOutPriority(e.h, 2);
    qfSeq* q = e.CandidateSeq();
    const TrackCandidate cand{200, 0, 250, 150, 90, 90, 2};  // frontal, 90 pixels
    fpqf_qfSeqPush(q, &cand, nullptr);
    AdmitNewFacesByPriority(q, e.t, e.s);
    ASSERT_EQ(e.t->count, c.full ? 2 : 1);
    EXPECT_EQ(e.t->box[0].left, 250);
    EXPECT_EQ(e.t->view[0], 0) << "full " << c.full << " dark " << c.staleDark;
    EXPECT_EQ(e.t->darkModel[0], c.darkApplied) << "full " << c.full << " dark " << c.staleDark;
    QVL_RECT rects[2] = {};
    FaceTrackResult r{rects, 0, 0};
    fpqf_qfExpSmooth(&r, e.t, e.s);
    ASSERT_GE(r.count, 1);
    // Levels of a first measurement: centre (295, 195), half-side 45, not grown as a small face.
    EXPECT_EQ(rects[0].left, 250);
    EXPECT_EQ(rects[0].top, 150);
    EXPECT_EQ(rects[0].right, 340);
    EXPECT_EQ(rects[0].bottom, 240);
  }
}

TEST(TableRoutines, TransformsRoundTripInEverySearchMode) {
  SweepRandom rnd(0x3121);
  for (int mode = 0; mode < 4; ++mode)
    for (int side = 0; side < 4; ++side) {
      Eng e(4, 1280, 720);
      e.s->searchMode = mode;
      e.s->fullDetection = side & 1;
      e.s->sideFull = side;
      e.s->sideTrack = 3 - side;
      for (int k = 0; k < 50; ++k) {
        const int x = rnd(0, 159), y = rnd(0, 89), sz = rnd(20, 90);
        int fx, fy, fs, dx, dy, ds;
        TransformDetectionCoordinatestoImageCoordinates(x, y, sz, e.s, &fx, &fy, &fs);
        ASSERT_GE(fx, 0);
        ASSERT_LT(fx, 1280);
        ASSERT_GE(fy, 0);
        ASSERT_LT(fy, 720);
        TransformImageCoordinatestoDetectionCoordinates(fx, fy, fs, e.s, &dx, &dy, &ds);
        EXPECT_NEAR(dx, x, 1) << "mode " << mode << " quadrant " << side;
        EXPECT_NEAR(dy, y, 1) << "mode " << mode << " quadrant " << side;
        EXPECT_NEAR(ds, sz, 1) << "mode " << mode;
      }
    }
}

// A track seen 5 times whose colour model (the next slot) holds only the bin of Y 200, U 110,
// V 150, `count` strong at full weight.
void AddFaceColourTrack(Eng& e, const QVL_RECT& box, uint32_t count) {
  const int faceBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
  const int i = e.Add(box);
  e.t->histSlot[i] = i + 1;
  e.t->slotUsed[i] = 1;
  e.t->hits[i] = 5;
  uint32_t* model = SlotModel(e.t, i + 1);
  uint32_t* weights = SlotWeights(e.t, i + 1);
  for (int b = 0; b < kHistBins; ++b) model[b] = weights[b] = 0;
  model[faceBin] = count;
  weights[faceBin] = 255;
}

TEST(TableRoutines, DuplicatesAfterMeanShiftAreDroppedWithTheirSlots) {
  // Two tracks on one colour square: after the mean-shift update the later one is a duplicate.
  Eng e(4, 640, 480);
  TrackEngineState* s = e.s;
  s->searchMode = 2;
  s->orientation = 1;
  auto fill = [&](qfImage* im, int sub, uint8_t in, uint8_t out) {
    for (int y = 0; y < im->height; ++y)
      for (int x = 0; x < im->width; ++x) {
        const bool face = x * sub >= 40 && x * sub < 70 && y * sub >= 30 && y * sub < 60;
        im->data[static_cast<size_t>(y) * im->rowBytes + x] = face ? in : out;
      }
  };
  fill(s->colorY, 1, 200, 100);
  fill(s->colorU, 2, 110, 160);
  fill(s->colorV, 2, 150, 100);
  for (int i = 0; i < 2; ++i) AddFaceColourTrack(e, {160 + 8 * i, 120, 279 + 8 * i, 239}, 900);
  UpdateTracksByHistogram(e.t, e.s);
  ASSERT_EQ(e.t->count, 1);
  EXPECT_EQ(e.t->misses[0], 1);
  EXPECT_EQ(e.t->slotUsed[0], 1);
  EXPECT_EQ(e.t->slotUsed[1], 0);  // the duplicate's slot is free again
}

// A larger track around the first one, with four times its area or less, is its duplicate even
// though it is not occluded (the first covers only a quarter of it): it is dropped after the
// update, and so is its slot. On a frame of the face colour neither box moves.
TEST(TableRoutines, LargerTrackAroundTheFirstIsItsDuplicate) {
  Eng e(4, 640, 480);
  TrackEngineState* s = e.s;
  s->searchMode = 2;
  s->orientation = 1;
  for (auto [im, v] : {std::pair{s->colorY, 200}, std::pair{s->colorU, 110}, std::pair{s->colorV, 150}})
    std::fill(im->data, im->data + static_cast<size_t>(im->rowBytes) * im->height, static_cast<uint8_t>(v));
  for (const QVL_RECT& box : {QVL_RECT{200, 160, 359, 319}, QVL_RECT{120, 80, 439, 399}}) AddFaceColourTrack(e, box, 100000);
  UpdateTracksByHistogram(e.t, e.s);
  ASSERT_EQ(e.t->count, 1);
  EXPECT_EQ(e.t->box[0].left, 200);
  EXPECT_EQ(e.t->box[0].top, 160);
  EXPECT_EQ(e.t->slotUsed[0], 1);
  EXPECT_EQ(e.t->slotUsed[1], 0);
}

TEST(TableRoutines, TransformsGiveTheRegionOfEachSearchMode) {
  // 1280 x 720: whole frame at 8, mid region from (160, 90) at 6, centre from (320, 180) and the
  // quadrants from (640, 360) at 4.
  struct Case {
    int mode, full, quadrant;
    int dx, dy, ds;  // detection pixels
    int fx, fy, fs;  // frame pixels
  };
  const Case toFrame[] = {{0, 1, 0, 10, 20, 30, 80, 160, 240},   {1, 1, 0, 10, 20, 30, 220, 210, 180},
                          {2, 1, 0, 10, 20, 30, 360, 260, 120},  {3, 1, 3, 10, 20, 30, 680, 440, 120},
                          {3, 0, 1, 10, 20, 30, 40, 440, 120},   {3, 0, 2, 10, 20, 30, 680, 80, 120}};
  // Back to detection pixels; 705 is 65 past the right half's start: 16.25 rounds to 16.
  const Case toDetection[] = {{0, 1, 0, 13, 25, 16, 100, 200, 130}, {1, 1, 0, 10, 20, 30, 220, 210, 180},
                              {2, 0, 0, 15, 20, 30, 381, 260, 120}, {3, 0, 2, 16, 25, 30, 705, 100, 120},
                              {3, 1, 1, 16, 15, 30, 65, 420, 120}};
  Eng e(4, 1280, 720);
  auto set = [&](const Case& c) {
    e.s->searchMode = c.mode;
    e.s->fullDetection = c.full;
    e.s->sideFull = c.full ? c.quadrant : 3 - c.quadrant;
    e.s->sideTrack = c.full ? 3 - c.quadrant : c.quadrant;
  };
  for (const Case& c : toFrame) {
    set(c);
    int x, y, sz;
    TransformDetectionCoordinatestoImageCoordinates(c.dx, c.dy, c.ds, e.s, &x, &y, &sz);
    EXPECT_EQ(x, c.fx) << "mode " << c.mode << " quadrant " << c.quadrant;
    EXPECT_EQ(y, c.fy) << "mode " << c.mode << " quadrant " << c.quadrant;
    EXPECT_EQ(sz, c.fs) << "mode " << c.mode;
  }
  for (const Case& c : toDetection) {
    set(c);
    int x, y, sz;
    TransformImageCoordinatestoDetectionCoordinates(c.fx, c.fy, c.fs, e.s, &x, &y, &sz);
    EXPECT_EQ(x, c.dx) << "mode " << c.mode << " quadrant " << c.quadrant;
    EXPECT_EQ(y, c.dy) << "mode " << c.mode << " quadrant " << c.quadrant;
    EXPECT_EQ(sz, c.ds) << "mode " << c.mode;
  }
}

TEST(TableRoutines, MotionHoldsThePreviousAndTheCurrentMeasurement) {
  Eng e(4, 640, 480);
  for (int k = 0; k < 6; ++k) e.t->motion[0][k] = 999;  // stale values of an earlier track
  OpenTrack(e.t, 0, {100, 100, 199, 199}, 0, 0);
  EXPECT_EQ(std::vector<int32_t>(e.t->motion[0], e.t->motion[0] + 6), (std::vector<int32_t>{150, 150, 150, 150, 100, 100}));
  e.t->box[0] = {110, 120, 229, 239};
  ShiftMotion(e.t, 0);
  EXPECT_EQ(std::vector<int32_t>(e.t->motion[0], e.t->motion[0] + 6), (std::vector<int32_t>{150, 170, 150, 180, 100, 120}));
  e.t->box[0] = {120, 140, 239, 259};
  ShiftMotion(e.t, 0);
  EXPECT_EQ(std::vector<int32_t>(e.t->motion[0], e.t->motion[0] + 6), (std::vector<int32_t>{170, 180, 180, 200, 120, 120}));
}

TEST(TableRoutines, DroppingAndCompactingKeepEverySlotAndMeasurementInItsTrack) {
  // Every slot number up to the table size is given back when its track goes, the last one too.
  for (int slot = 1; slot <= 4; ++slot) {
    Eng e(4, 640, 480);
    const int i = e.Add({100, 100, 199, 199});
    e.t->histSlot[i] = slot;
    e.t->slotUsed[slot - 1] = 1;
    DropTrack(e.t, i);
    EXPECT_EQ(e.t->slotUsed[slot - 1], 0) << "slot " << slot;
    EXPECT_EQ(e.t->histSlot[i], 0);
  }
  {
    // A track without a colour model gives nothing back; the others keep their slots, the
    // table's last track too.
    Eng e(4, 640, 480);
    for (int i = 0; i < 4; ++i) e.Add({i * 100, 0, i * 100 + 79, 79});
    for (int i = 1; i < 4; ++i) {
      e.t->histSlot[i] = i;
      e.t->slotUsed[i - 1] = 1;
    }
    e.t->histSlot[0] = 0;
    DropTrack(e.t, 0);
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(e.t->histSlot[i], i) << i;
      EXPECT_EQ(e.t->slotUsed[i - 1], 1) << i;
    }
    EXPECT_EQ(e.t->slotUsed[3], 0);
  }
  // [P, Q, R, S, T] with Q gone -> [P, T, R, S]: the moved track takes its measurements along
  // and the others keep theirs.
  Eng e(6, 640, 480);
  for (int i = 0; i < 6; ++i) {
    e.Add({i * 50, 0, i * 50 + 39, 39});
    for (int k = 0; k < 6; ++k) e.t->motion[i][k] = 10 * i + k;
  }
  e.t->count = 5;
  e.t->updated[5] = 0;
  DropTrack(e.t, 1);
  CompactTrackTable(e.t, 6);
  ASSERT_EQ(e.t->count, 4);
  const int from[4] = {0, 4, 2, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.t->box[i].left, from[i] * 50) << i;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(e.t->motion[i][k], 10 * from[i] + k) << "track " << i << " entry " << k;
  }
}

}  // namespace
