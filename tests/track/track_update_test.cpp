// Settling the track table after a full detection, on hand-built tables and candidate lists:
// re-association of a track with the best detection in its box, size snaps, edge clamps,
// claims, removal of unconfirmed tracks and the opening of new ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace nce::track;
using namespace tracktest;

namespace {

struct Fixture : StandInEngine {
  qfSeq* cand = nullptr;
  qfSeq* work = nullptr;

  explicit Fixture(int w = 640, int hgt = 480, int faces = 4) : StandInEngine(faces, w, hgt) {
    s->orientation = 1;
    cand = CandidateSeq();
    work = CandidateSeq();
  }
  // A verified track not yet updated in this frame, seen `hits` times.
  int AddTrack(const QVL_RECT& b, int hits = 3, int misses = 0, bool updated = false, bool verified = true) {
    const int i = t->count++;
    OpenTrack(t, i, b, 0, 0);
    t->hits[i] = hits;
    t->misses[i] = misses;
    t->updated[i] = updated;
    t->verified[i] = verified;
    return i;
  }
  void AddCandidate(int x, int y, int side, int confidence, int count = 2, int view = 0) {
    const TrackCandidate c{confidence, view, x, y, side, side, count};
    fpqf_qfSeqPush(cand, &c, nullptr);
  }
  void Run() { UpdateTracksWithDetections(nullptr, cand, work, t, s); }
};

bool Same(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct SnapCase {
  const char* what;
  QVL_RECT track;
  int cx, cy, side;  // detection centre and width
  QVL_RECT want;
};

TEST(TrackUpdate, DetectionInsideTheBoxReplacesItOrSnapsToTheTrackWidth) {
  const SnapCase cases[] = {
      // Within a factor sqrt(2) of the track's width: the detection's own box.
      {"similar size", {100, 100, 199, 199}, 160, 150, 120, {100, 90, 219, 209}},
      // Half the width (2 * 50^2 < 100^2): re-centred with the track's width.
      {"shrunk by half", {100, 100, 199, 199}, 160, 150, 50, {110, 100, 209, 199}},
      // Grown beyond the ratio (2 * 100^2 < 150^2): the same snap.
      {"grown", {100, 100, 199, 199}, 140, 160, 150, {90, 110, 189, 209}},
      // Snapped boxes are moved back inside the frame on every side.
      {"right edge", {560, 100, 639, 199}, 630, 150, 40, {560, 110, 639, 189}},
      {"bottom edge", {300, 400, 379, 479}, 340, 470, 40, {300, 400, 379, 479}},
      {"top-left corner", {0, 0, 79, 79}, 10, 12, 20, {0, 0, 79, 79}},
  };
  for (const SnapCase& c : cases) {
    Fixture f;
    const int i = f.AddTrack(c.track);
    const int32_t oldCx = BoxCx(c.track), oldW = BoxW(c.track);
    f.AddCandidate(c.cx - c.side / 2, c.cy - c.side / 2, c.side, 90, 2, 3);
    f.Run();
    ASSERT_EQ(f.t->count, 1) << c.what;
    EXPECT_TRUE(Same(f.t->box[i], c.want)) << c.what << ": " << f.t->box[i].left << "," << f.t->box[i].top << ","
                                           << f.t->box[i].right << "," << f.t->box[i].bottom;
    EXPECT_EQ(f.t->updated[i], 1) << c.what;
    EXPECT_EQ(f.t->misses[i], 0) << c.what;
    EXPECT_EQ(f.t->hits[i], 4) << c.what;
    EXPECT_EQ(f.t->view[i], 3) << c.what;
    EXPECT_EQ(f.t->motion[i][1], oldCx) << c.what;  // the old box entered the motion record
    EXPECT_EQ(f.t->motion[i][5], oldW) << c.what;
  }
}

// The trends restart only when a detection brings a track to its second hit; later hits keep
// them for the smoothing.
TEST(TrackUpdate, TrendsRestartOnlyAtTheSecondHit) {
  for (int hits : {1, 2, 5}) {
    Fixture f;
    const int i = f.AddTrack({100, 100, 199, 199}, hits);
    f.t->sizeTrend[i] = 7;
    f.t->cxTrend[i] = -3;
    f.t->cyTrend[i] = 4;
    f.AddCandidate(100, 100, 100, 90);
    f.Run();
    ASSERT_EQ(f.t->hits[i], hits + 1);
    const bool restart = hits + 1 == 2;
    EXPECT_EQ(f.t->sizeTrend[i], restart ? 0 : 7) << hits;
    EXPECT_EQ(f.t->cxTrend[i], restart ? 0 : -3) << hits;
    EXPECT_EQ(f.t->cyTrend[i], restart ? 0 : 4) << hits;
  }
}

TEST(TrackUpdate, RandomDetectionsKeepSnappedBoxesInsideTheFrame) {
  SweepRandom rnd(0x3124);
  int snaps = 0;
  for (int round = 0; round < 300; ++round) {
    const int W = 2 * rnd(160, 480), H = 2 * rnd(W * 3 / 10, W * 4 / 10);  // shapes the engine serves
    Fixture f(W, H);
    const int w = rnd(24, std::min(W, H) / 2);
    const QVL_RECT b = {rnd(0, W - w), rnd(0, H - w), 0, 0};
    const QVL_RECT box = {b.left, b.top, b.left + w - 1, b.top + w - 1};
    const int i = f.AddTrack(box);
    // A centre anywhere in the box, a width from a third to three times the track's.
    const int cx = rnd(box.left, box.right), cy = rnd(box.top, box.bottom), side = rnd(std::max(2, w / 3), 3 * w);
    f.AddCandidate(cx - side / 2, cy - side / 2, side, 100);
    f.Run();
    const float ff = float(side) * float(side) / (float(w) * float(w)) - 1.0f;
    if (static_cast<int>((1.0f - ff * ff / 5.0f) * 100.0f) <= 0) continue;  // no winner: dropped (no colour model)
    ASSERT_EQ(f.t->count, 1) << round;
    const QVL_RECT& n = f.t->box[i];
    const bool snapped = 2 * side * side < w * w || 2 * w * w < side * side;
    if (snapped) {
      ++snaps;
      EXPECT_EQ(BoxW(n), w) << round;
      EXPECT_EQ(n.bottom - n.top + 1, w) << round;
      EXPECT_GE(n.left, 0) << round;
      EXPECT_GE(n.top, 0) << round;
      EXPECT_LE(n.right, W - 1) << round;
      EXPECT_LE(n.bottom, H - 1) << round;
    } else {
      EXPECT_EQ(BoxW(n), side) << round;
      EXPECT_EQ(n.left, cx - side / 2) << round;
    }
  }
  EXPECT_GT(snaps, 50);
}

TEST(TrackUpdate, HighestScoreWinsAndEveryCandidateInTheBoxIsUsedUp) {
  Fixture f;
  const int i = f.AddTrack({100, 100, 199, 199});
  // Scores: 100 x (1 - 0^2/5) = 100; 150 with width 120: f = 0.44, 150 x 0.961 = 144.
  f.AddCandidate(100, 100, 100, 100);
  f.AddCandidate(90, 90, 120, 150);
  f.Run();
  EXPECT_EQ(f.t->count, 1);
  EXPECT_TRUE(Same(f.t->box[i], QVL_RECT{90, 90, 209, 209}));
  EXPECT_EQ(f.cand->total, 0);  // both were inside the box: neither opens a track nor stays
}

TEST(TrackUpdate, AnUpdatedTrackClaimsAThirdOfItsWidthBelowItsChin) {
  struct Case {
    int orientation, cx, cy;
    bool claimed;
  };
  // Track (100,100)-(189,189), w = 90, d = 30.
  const Case cases[] = {{1, 145, 219, true}, {1, 145, 221, false}, {2, 219, 145, true}, {2, 221, 145, false},
                        {3, 70, 145, true},  {3, 68, 145, false},  {4, 145, 70, true},  {4, 145, 68, false}};
  for (const Case& c : cases) {
    Fixture f;
    f.s->orientation = c.orientation;
    const int i = f.AddTrack({100, 100, 189, 189}, 3, 0, true);
    f.AddCandidate(c.cx - 20, c.cy - 20, 40, 120, 1);
    f.Run();
    EXPECT_TRUE(Same(f.t->box[i], QVL_RECT{100, 100, 189, 189})) << c.orientation;
    EXPECT_EQ(f.t->count, c.claimed ? 1 : 2) << c.orientation << " " << c.cx << "," << c.cy;
  }
}

TEST(TrackUpdate, UnconfirmedTrackWithoutUpdateIsRemoved) {
  Fixture f;
  f.AddTrack({100, 100, 199, 199}, 1, 0, false, false);
  f.AddTrack({300, 100, 399, 199}, 3, 0, true, true);
  f.Run();
  ASSERT_EQ(f.t->count, 1);
  EXPECT_EQ(f.t->box[0].left, 300);
}

// A removed track leaves its box in the slot past the table; a candidate over that box is a new
// face (twice the overlap, 51 x 99, exceeds the old area, which would have made it belong).
TEST(TrackUpdate, RemovedTrackDoesNotClaimACandidateOverItsOldBox) {
  Fixture f;
  f.AddTrack({400, 300, 459, 359}, 3, 0, true, true);
  f.AddTrack({100, 100, 199, 199}, 1, 0, false, false);
  f.AddCandidate(149, 101, 200, 200);
  f.Run();
  ASSERT_EQ(f.t->count, 2);
  EXPECT_TRUE(Same(f.t->box[1], QVL_RECT{149, 101, 348, 300}));
}

TEST(TrackUpdate, NewTracksNeedTwoHitsOrConfidenceAbove115) {
  struct Case {
    int count, confidence;
    bool opens;
  };
  for (const Case& c : {Case{1, 115, false}, Case{1, 116, true}, Case{2, 10, true}}) {
    Fixture f;
    f.AddCandidate(200, 150, 60, c.confidence, c.count, 4);
    f.Run();
    ASSERT_EQ(f.t->count, c.opens ? 1 : 0) << c.count << "/" << c.confidence;
    EXPECT_EQ(f.cand->total, c.opens ? 0 : 1);  // a weak one stays a candidate
    if (c.opens) {
      EXPECT_TRUE(Same(f.t->box[0], QVL_RECT{200, 150, 259, 209}));
      EXPECT_EQ(f.t->hits[0], 1);
      EXPECT_EQ(f.t->verified[0], 1);
      EXPECT_EQ(f.t->histSlot[0], 0);
      EXPECT_EQ(f.t->view[0], 4);
      EXPECT_EQ(f.t->motion[0][0], 230);
      EXPECT_EQ(f.t->motion[0][3], 180);
      EXPECT_EQ(f.t->motion[0][5], 60);
    }
  }
}

TEST(TrackUpdate, NoNewTrackBetweenFullDetectionsOrInAFullTable) {
  {
    Fixture f;
    f.s->framesSinceFull = 2;
    f.AddTrack({100, 100, 199, 199}, 3, 0, true);
    f.AddCandidate(400, 300, 60, 200);
    f.Run();
    EXPECT_EQ(f.t->count, 1);
    EXPECT_EQ(f.cand->total, 1);  // kept for later
  }
  {
    Fixture f(640, 480, 1);
    f.AddTrack({100, 100, 199, 199}, 3, 0, true);
    f.AddCandidate(400, 300, 60, 200);
    f.Run();
    EXPECT_EQ(f.t->count, 1);
    EXPECT_EQ(f.cand->total, 1);
  }
}

// Fills the colour images with one colour and gives track i a model of that colour only: mean
// shift leaves its window where it is.
void GiveUniformColourModel(Fixture& f, int i) {
  for (qfImage* im : {f.s->grayImage, f.s->colorY}) std::memset(im->data, 200, static_cast<size_t>(im->rowBytes) * im->height);
  for (qfImage* im : {f.s->workU, f.s->colorU}) std::memset(im->data, 110, static_cast<size_t>(im->rowBytes) * im->height);
  for (qfImage* im : {f.s->workV, f.s->colorV}) std::memset(im->data, 150, static_cast<size_t>(im->rowBytes) * im->height);
  f.t->histSlot[i] = 1;
  f.t->slotUsed[0] = 1;
  const int faceBin = 121 * ((200 >> 3) / 3) + 11 * ((110 >> 3) / 3) + (150 >> 3) / 3;
  uint32_t* model = SlotModel(f.t, 1);
  uint32_t* weights = SlotWeights(f.t, 1);
  for (int b = 0; b < kHistBins; ++b) model[b] = weights[b] = 0;
  model[faceBin] = 100000;
  weights[faceBin] = 255;
}

TEST(TrackUpdate, TrackWithoutDetectionTakesItsColourWindowBackFromDetectionPixels) {
  // A verified track with a colour model on a frame of its own colour: mean shift leaves the
  // window where it is. After a full detection the box is the window converted back (zoom 4:
  // (101, 53, 300, 252) -> (25, 13, 75, 63) -> (100, 52, 300, 252)); a tracking frame instead
  // keeps the old centre and width.
  struct Case {
    bool fullDetection;
    QVL_RECT want;
  };
  for (const Case& c : {Case{true, {100, 52, 300, 252}}, Case{false, {101, 53, 301, 253}}}) {
    Fixture f;
    const QVL_RECT old = {101, 53, 300, 252};
    const int i = f.AddTrack(old, 3, 2);
    GiveUniformColourModel(f, i);
    if (c.fullDetection) {
      f.Run();
    } else {
      ASSERT_TRUE(MeanShiftUpdateTrack(f.t, f.s, i));
    }
    ASSERT_EQ(f.t->count, 1) << c.fullDetection;
    EXPECT_TRUE(Same(f.t->box[i], c.want)) << c.fullDetection << ": " << f.t->box[i].left << "," << f.t->box[i].top << ","
                                           << f.t->box[i].right << "," << f.t->box[i].bottom;
    EXPECT_EQ(f.t->misses[i], 3) << c.fullDetection;
    EXPECT_EQ(f.t->hits[i], 4) << c.fullDetection;
  }
}

// A track missing for too long is dropped before its colour search: an unconfirmed one past
// 536870911 missed frames, a confirmed one past 1073741822.
TEST(TrackUpdate, TrackMissingTooLongIsDroppedBeforeItsColourSearch) {
  struct Case {
    bool verified;
    int misses;
    bool kept;
  };
  for (const Case& c : {Case{false, 536870911, true}, Case{false, 536870912, false}, Case{true, 536870912, true},
                        Case{true, 1073741822, true}, Case{true, 1073741823, false}}) {
    Fixture f;
    const int i = f.AddTrack({101, 53, 300, 252}, 3, c.misses, false, c.verified);
    GiveUniformColourModel(f, i);
    EXPECT_EQ(MeanShiftUpdateTrack(f.t, f.s, i), c.kept) << c.verified << " " << c.misses;
    EXPECT_EQ(f.t->misses[i], c.kept ? c.misses + 1 : 0) << c.verified << " " << c.misses;
  }
}

TEST(TrackUpdate, CandidateOverlappingATrackReanchorsItOnlyWhenItWasMissing) {
  // Track (100,100)-(139,139); the candidate's centre (160, 140) lies outside its claim zone
  // but the overlap, 2 x 30 x 40, exceeds the track's area.
  for (int misses : {0, 3}) {
    Fixture f;
    const int i = f.AddTrack({100, 100, 139, 139}, 3, misses, true);
    f.AddCandidate(110, 90, 100, 200);
    f.Run();
    ASSERT_EQ(f.t->count, 1) << misses;
    const QVL_RECT want = misses ? QVL_RECT{110, 90, 209, 189} : QVL_RECT{100, 100, 139, 139};
    EXPECT_TRUE(Same(f.t->box[i], want)) << misses;
  }
}

TEST(TrackUpdate, CandidateBelongsToATrackWhenTheyShareMoreThanHalfOfTheTrack) {
  // Track (100,100)-(199,199), missing for three frames; 200-pixel candidates whose centres lie
  // right of its claim zone. Overlap 51 x 99 is just over half the track: the track is
  // re-anchored on the candidate; 50 x 100 is exactly half: the candidate opens a track.
  struct Case {
    int x, y;
    bool belongs;
  };
  for (const Case& c : {Case{149, 101, true}, Case{150, 100, false}}) {
    Fixture f;
    const int i = f.AddTrack({100, 100, 199, 199}, 3, 3, true);
    f.AddCandidate(c.x, c.y, 200, 200);
    f.Run();
    ASSERT_EQ(f.t->count, c.belongs ? 1 : 2) << c.x;
    const QVL_RECT want = c.belongs ? QVL_RECT{c.x, c.y, c.x + 199, c.y + 199} : QVL_RECT{100, 100, 199, 199};
    EXPECT_TRUE(Same(f.t->box[i], want)) << c.x;
  }
}

// Unclaimed candidates are clustered by overlap, also through a chain (B overlaps A and C, A and
// C do not: twice the overlap is 2400, 1200 and 2000 against areas of 1600), and one member of
// each cluster may open a track: the highest count, then in orientation 1 a later member below
// 25 pixels, else a strictly higher confidence. Left alone, C would open a second track, and a
// member that lost its cluster to A would be taken as belonging to A's track. Twice the overlap
// must exceed an area: two equal boxes sharing exactly half stay apart and open a track each.
TEST(TrackUpdate, OverlapClustersOpenOneTrackFromTheirRepresentative) {
  struct Member {
    int x, side, confidence, count;
  };
  struct Case {
    const char* what;
    int orientation;
    std::vector<Member> members;  // all at y = 100
    int chosen;  // -1: each member opens its own track
  };
  const Member A{100, 40, 200, 1}, B{110, 40, 120, 1}, C{125, 40, 150, 1};
  const Member wide{100, 30, 200, 1}, narrow{104, 24, 120, 1};
  const Case cases[] = {
      {"chain", 1, {A, B, C}, 0},
      {"chain met in a later pass", 1, {A, C, B}, 0},
      {"count first", 1, {A, {110, 40, 120, 2}, C}, 1},
      {"equal confidence: the earlier", 2, {{100, 40, 150, 1}, {110, 40, 150, 1}}, 0},
      {"narrow one upright", 1, {wide, narrow}, 1},
      {"narrow one turned", 2, {wide, narrow}, 0},
      {"narrow one first, then confidence", 1, {narrow, wide}, 1},
      {"25 pixels is not narrow", 1, {wide, {104, 25, 120, 1}}, 0},
      // Twice the overlap, 960, exceeds the small one's area only; it joins and wins by count.
      {"half of the smaller inside", 1, {A, {120, 24, 120, 2}}, 1},
      {"exactly half of each", 1, {A, {120, 40, 150, 1}}, -1},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.s->orientation = c.orientation;
    for (const Member& m : c.members) f.AddCandidate(m.x, 100, m.side, m.confidence, m.count);
    f.Run();
    auto boxOf = [](const Member& m) { return QVL_RECT{m.x, 100, m.x + m.side - 1, 100 + m.side - 1}; };
    if (c.chosen < 0) {
      ASSERT_EQ(f.t->count, static_cast<int>(c.members.size())) << c.what;
      for (const Member& m : c.members) {
        bool opened = false;
        for (int i = 0; i < f.t->count; ++i) opened = opened || Same(f.t->box[i], boxOf(m));
        EXPECT_TRUE(opened) << c.what << ": " << m.x;
      }
    } else {
      const Member& m = c.members[static_cast<size_t>(c.chosen)];
      ASSERT_EQ(f.t->count, 1) << c.what;
      EXPECT_TRUE(Same(f.t->box[0], boxOf(m))) << c.what << ": " << f.t->box[0].left << "," << f.t->box[0].right;
    }
    EXPECT_EQ(f.cand->total, 0) << c.what;
  }
}

TEST(TrackUpdate, FrameWithoutNewEvidenceAdmitsNoFaceByPriority) {
  // One face slot, held by a track the re-detection cannot find (yaw view, silent cascade) and
  // that has no colour model, so the histogram update drops it. Last frame's stored pair merges
  // at the first level into a group no track claims; no window is scanned (blank mask), so the
  // frame brought nothing new and the priority admission must not open that stale group.
  Fixture f(640, 480, 1);
  Nv scene = MakeScene(640, 480, 0, 0, 0, false);
  const TrackFrame frame = scene.frame();
  f.s->frame = &frame;
  std::memset(f.s->grayImage->data, 100, static_cast<size_t>(f.s->grayImage->rowBytes) * f.s->grayImage->height);
  std::memset(f.s->maskImage->data, 0, static_cast<size_t>(f.s->maskImage->rowBytes) * f.s->maskImage->height);
  f.s->searchMode = 2;
  f.s->fullDetection = 1;
  f.s->outPriority = 1;
  f.s->yawOn = f.s->rollOn = 0;
  const int i = f.AddTrack({50, 50, 129, 129});
  f.t->view[i] = 1;
  f.s->storedCands[0][0] = {100, 0, 400, 300, 40, 0, 1};
  f.s->storedCands[0][1] = {100, 0, 401, 300, 40, 0, 1};
  f.s->storedCounts[0] = 2;
  ASSERT_EQ(fpqf_qfSparseDetectObjects_FineScale(nullptr, f.t, f.s, &f.res, f.storage, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(f.t->count, 0) << "opened at " << f.t->box[0].left << "," << f.t->box[0].top;
}

}  // namespace
