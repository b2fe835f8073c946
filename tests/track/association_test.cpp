// Grouping of hits into candidates and their association with the tracks, on hand-built hit
// lists: merge rule, mask clearing around a merged face, track updates by the best group,
// claims, full tables and the early result.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace nce::track;
using namespace tracktest;

namespace {

struct Assoc : StandInEngine {
  explicit Assoc(int faces = 4) : StandInEngine(faces) {  // detection image 160 x 120, mask 80 x 60
    s->orientation = 1;
    s->searchMode = 0;
    s->nextGroupLabel = 1;
    for (qfSeq** q : {&s->seqCand, &s->seqGroup, &s->seqWork, &s->seqRects}) *q = CandidateSeq();
    FillMask(1);
  }
  // The lists live in the test's storage, not the engine's: the engine must not free them.
  ~Assoc() {
    for (qfSeq** q : {&s->seqCand, &s->seqGroup, &s->seqWork, &s->seqRects}) *q = nullptr;
  }
  void FillMask(uint8_t v) {
    qfImage* m = s->maskImage;
    for (int y = 0; y < m->height; ++y)
      for (int x = 0; x < m->width; ++x) m->data[static_cast<size_t>(y) * m->rowBytes + x] = v;
  }
  uint8_t Mask(int x, int y) const { return s->maskImage->data[static_cast<size_t>(y) * s->maskImage->rowBytes + x]; }
  int Hit(int x, int y, int side, int confidence, int view = 0, QftResultCallback cb = nullptr, void* param = nullptr) {
    const TrackCandidate c{confidence, view, x, y, side, 0, 1};
    fpqf_qfSeqPush(s->seqCand, &c, nullptr);
    return GroupSeqEleandDataAssociation(nullptr, s, t, &res, cb, param);
  }
  const TrackCandidate& Group(int k) { return *static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(s->seqGroup, k, nullptr)); }
};

struct MergeCase {
  int viewE, confE, viewN, confN;
  int view, confidence;
};

TEST(Association, MergedPairTakesViewAndConfidenceByTheRule) {
  const MergeCase cases[] = {
      {0, 100, 1, 129, 0, 129},  // frontal within 29 of the other keeps the frontal view
      {0, 100, 1, 130, 1, 130},  // beyond that the stronger pose wins
      {2, 130, 0, 100, 2, 130},
      {3, 90, 3, 120, 3, 120},   // same view: the larger confidence
      {1, 90, 2, 90, 1, 90},     // tie between poses: the earlier hit
      {4, 80, 2, 95, 2, 95},
  };
  for (const MergeCase& c : cases) {
    Assoc a(1);
    // Fill the table so the group stays a candidate and can be read back.
    OpenTrack(a.t, 0, {600, 440, 619, 459}, 0, 0);
    a.t->count = 1;
    a.Hit(200, 200, 80, c.confE, c.viewE);
    a.Hit(203, 202, 80, c.confN, c.viewN);
    ASSERT_EQ(a.s->seqGroup->total, 1);
    const TrackCandidate& g = a.Group(0);
    EXPECT_EQ(g.view, c.view) << c.viewE << "/" << c.confE << " + " << c.viewN << "/" << c.confN;
    EXPECT_EQ(g.confidence, c.confidence);
    EXPECT_EQ(g.x, 202);  // (200 + 203 + 1) >> 1
    EXPECT_EQ(g.y, 201);
    EXPECT_EQ(g.width, 80);
    EXPECT_EQ(g.count, 2);
  }
}

TEST(Association, TwoAgreeingHitsOpenAVerifiedTrackAndCallBackOnce) {
  Assoc a;
  int calls = 0;
  auto cb = [](FaceTrackResult*, void* p) -> int32_t {
    ++*static_cast<int*>(p);
    return 0;
  };
  EXPECT_EQ(a.Hit(200, 200, 80, 100, 0, cb, &calls), 0);
  EXPECT_EQ(a.t->count, 0);  // a lone hit only waits
  a.Hit(201, 200, 80, 100, 0, cb, &calls);
  ASSERT_EQ(a.t->count, 1);
  EXPECT_EQ(a.t->verified[0], 1);
  EXPECT_EQ(a.t->hits[0], 1);
  EXPECT_EQ(a.t->box[0].left, 201);
  EXPECT_EQ(a.t->box[0].top, 200);
  EXPECT_EQ(a.t->box[0].right, 280);
  EXPECT_EQ(a.t->box[0].bottom, 279);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a.res.count, 1);  // the early result was smoothed into the record first
  // A second face in the same frame does not call back again.
  a.Hit(400, 100, 80, 100, 0, cb, &calls);
  a.Hit(401, 101, 80, 100, 0, cb, &calls);
  EXPECT_EQ(a.t->count, 2);
  EXPECT_EQ(calls, 1);
}

struct MaskCase {
  const char* what;
  int gx, gy;  // merged group's top-left in frame pixels, width 80
  int left, top, rows, cols;
};

TEST(Association, MergeClearsASquareOfTheMaskAroundTheFace) {
  // Width 80 -> detection size 20, margin m = 2, side c = 12 mask pixels; the square is cut to
  // the mask height first and then to its width, and stays square.
  const MaskCase cases[] = {
      {"inside", 200, 200, 24, 24, 12, 12},
      {"bottom edge", 200, 424, 24, 52, 8, 8},
      {"right edge", 584, 200, 72, 24, 8, 8},
      {"top-left corner", -40, -40, 0, 0, 12, 12},
  };
  for (const MaskCase& c : cases) {
    Assoc a(1);
    OpenTrack(a.t, 0, {630, 0, 639, 9}, 0, 0);  // a full table keeps the group out of the tracks
    a.t->count = 1;
    a.t->updated[0] = 1;
    a.Hit(c.gx, c.gy, 80, 100);
    a.Hit(c.gx, c.gy, 80, 100);
    const qfImage* m = a.s->maskImage;
    for (int y = 0; y < m->height; ++y)
      for (int x = 0; x < m->width; ++x) {
        const bool cleared = x >= c.left && x < c.left + c.cols && y >= c.top && y < c.top + c.rows;
        ASSERT_EQ(a.Mask(x, y), cleared ? 0 : 1) << c.what << " at " << x << "," << y;
      }
  }
}

TEST(Association, BestGroupInsideATrackUpdatesItAndConfirmsOnTheSecondHit) {
  struct Case {
    int count, width;
    bool verifiedBefore, verifiedAfter;
    int hitsAfter;
  };
  // Upright: a single-hit group wider than 24 cannot confirm a track; a pair can.
  for (const Case& c : {Case{2, 80, false, true, 2}, Case{1, 80, false, false, 1}, Case{1, 80, true, true, 2},
                        Case{1, 24, false, true, 2}}) {
    Assoc a(1);
    OpenTrack(a.t, 0, {180, 180, 279, 279}, 0, 0);
    a.t->count = 1;
    a.t->updated[0] = 0;
    a.t->misses[0] = 4;
    a.t->verified[0] = c.verifiedBefore;
    const int x = 230 - c.width / 2;
    const TrackCandidate g{100, 3, x, x, c.width, c.width, c.count};
    fpqf_qfSeqPush(a.s->seqGroup, &g, nullptr);  // a group left over from earlier hits
    // A new pair far away triggers the association pass.
    a.Hit(480, 300, 80, 90);
    a.Hit(481, 300, 80, 90);
    EXPECT_EQ(a.t->updated[0], 1) << c.count << "/" << c.width;
    EXPECT_EQ(a.t->misses[0], 0);
    EXPECT_EQ(a.t->view[0], 3);
    EXPECT_EQ(a.t->hits[0], c.hitsAfter) << c.count << "/" << c.width;
    EXPECT_EQ(a.t->verified[0], c.verifiedAfter) << c.count << "/" << c.width;
    EXPECT_EQ(a.t->box[0].left, x);
    EXPECT_EQ(a.t->box[0].right, x + c.width - 1);
  }
}

// Groups inside a track compete by confidence less a penalty for their size against the track's:
// with f = (group width / track width)^2 - 1 the score is confidence x (1 - f^2 / 5). A group of
// the track's width keeps its 100; a 150-wide one scores 120 x 0.6875 = 82 and loses, a 110-wide
// one 120 x 0.991 = 118 and wins.
TEST(Association, GroupsInsideATrackCompeteByConfidenceLessTheirSizeMismatch) {
  struct Case {
    int otherWidth;
    bool otherWins;
  };
  for (const Case& c : {Case{150, false}, Case{110, true}}) {
    Assoc a(1);
    OpenTrack(a.t, 0, {180, 180, 279, 279}, 0, 0);
    a.t->count = 1;
    a.t->updated[0] = 0;
    const TrackCandidate same{100, 0, 180, 180, 100, 100, 2}, other{120, 0, 230 - c.otherWidth / 2, 230 - c.otherWidth / 2,
                                                                     c.otherWidth, c.otherWidth, 2};
    fpqf_qfSeqPush(a.s->seqGroup, &same, nullptr);
    fpqf_qfSeqPush(a.s->seqGroup, &other, nullptr);
    // A new pair far away triggers the association pass.
    a.Hit(480, 300, 80, 90);
    a.Hit(481, 300, 80, 90);
    ASSERT_EQ(a.t->updated[0], 1) << c.otherWidth;
    EXPECT_EQ(a.t->box[0].right - a.t->box[0].left + 1, c.otherWins ? c.otherWidth : 100) << c.otherWidth;
  }
}

// The association answers 1 (nothing more to find this frame) only when the table is full and
// every track in it was updated.
TEST(Association, AnswersOneOnlyForAFullTableOfUpdatedTracks) {
  struct Case {
    int faces;
    bool updated;
    int answer;
  };
  for (const Case& c : {Case{1, true, 1}, Case{1, false, 0}, Case{3, true, 0}}) {
    Assoc a(c.faces);
    OpenTrack(a.t, 0, {20, 20, 99, 99}, 0, 0);
    a.t->count = 1;
    a.t->updated[0] = c.updated ? 1 : 0;
    a.t->verified[0] = 1;
    a.Hit(300, 200, 60, 100);
    EXPECT_EQ(a.Hit(301, 200, 60, 100), c.answer) << c.faces << (c.updated ? " updated" : " not updated");
  }
}

// Once a hit leaves the table full of updated tracks, the scan hears of the tracked boxes only
// when it ranks faces itself: a full detection, without a callback, under an output priority.
TEST(Association, FullTableHandsTheTrackedBoxesToTheScanOnlyWhenItRanksFaces) {
  struct Case {
    int priority, fullDetection;
    bool callback;
    int rects;
  };
  auto cb = [](FaceTrackResult*, void*) -> int32_t { return 0; };
  for (const Case& c : {Case{1, 1, false, 1}, Case{0, 1, false, 0}, Case{1, 0, false, 0}, Case{1, 1, true, 0}}) {
    Assoc a(1);
    OpenTrack(a.t, 0, {400, 300, 479, 379}, 0, 0);
    a.t->count = 1;
    a.t->updated[0] = 1;
    a.t->verified[0] = 1;
    a.s->outPriority = c.priority;
    a.s->fullDetection = c.fullDetection;
    a.s->borderedLevel = 1;
    a.s->levelWidth = 180;
    a.s->levelHeight = 140;
    a.s->levelScaleQ10 = 1024;
    a.s->levelScale = 1.0;
    a.Hit(80, 160, 80, 100);  // where the scan's hit below lands in the frame
    const qfSparseInvEntry hit{50 * 256 + 30, 100}, next{50 * 256 + 31, 100};
    ConfirmSparseHit(nullptr, &hit, &next, a.s->frontalCascade, 90, 0, 1, a.s, a.t, &a.res, c.callback ? +cb : nullptr,
                     nullptr);
    EXPECT_EQ(a.s->seqRects->total, c.rects) << c.priority << " " << c.fullDetection << " " << c.callback;
    EXPECT_EQ(a.t->count, 1);
  }
}

TEST(Association, FullTableKeepsUnclaimedGroupsAsCandidates) {
  Assoc a(1);
  OpenTrack(a.t, 0, {20, 20, 99, 99}, 0, 0);
  a.t->count = 1;
  a.t->updated[0] = 1;
  EXPECT_EQ(a.Hit(300, 200, 60, 100), 0);
  EXPECT_EQ(a.Hit(301, 200, 60, 100), 1);  // every track updated and the table full
  EXPECT_EQ(a.t->count, 1);
  ASSERT_EQ(a.s->seqGroup->total, 1);
  EXPECT_EQ(a.Group(0).x, 301);
}

TEST(Association, UpdatedTrackClaimsGroupsBeyondItsChinSide) {
  struct Case {
    int orientation, gx, gy;
    bool claimed;
  };
  // Track (100,100)-(189,189), w = 90, d = 30; groups of width 40.
  for (const Case& c : {Case{1, 125, 199, true}, Case{1, 125, 201, false}, Case{3, 50, 125, true}, Case{3, 48, 125, false}}) {
    Assoc a;
    a.s->orientation = c.orientation;
    OpenTrack(a.t, 0, {100, 100, 189, 189}, 0, 0);
    a.t->count = 1;
    a.t->updated[0] = 1;
    a.Hit(c.gx, c.gy, 40, 100);
    a.Hit(c.gx, c.gy, 40, 100);
    EXPECT_EQ(a.t->count, c.claimed ? 1 : 2) << c.orientation << " " << c.gx << "," << c.gy;
  }
}

TEST(Association, GroupInsideOneOverFourTimesLargerIsDroppedBeforeTracksOpen) {
  struct Case {
    TrackCandidate small;
    int tracks;
  };
  // The large group (100, 100) 100 x 100; the small ones have less than a fifth of its area, so
  // the clustering keeps them apart.
  const Case cases[] = {
      {{100, 0, 120, 120, 30, 30, 2}, 1},  // strictly inside: tracks for the large group only
      {{100, 0, 150, 180, 40, 40, 2}, 1},  // reaching below its bottom, by less than its height
      {{100, 0, 150, 100, 40, 40, 2}, 2},  // on its top edge: not strictly inside
      {{100, 0, 170, 150, 40, 40, 2}, 2},  // reaching past its right edge
      {{100, 0, 100, 130, 30, 30, 2}, 2},  // on its left edge
  };
  for (const Case& c : cases) {
    Assoc a;
    const TrackCandidate large{100, 0, 100, 100, 100, 100, 2};
    fpqf_qfSeqPush(a.s->seqGroup, &large, nullptr);
    fpqf_qfSeqPush(a.s->seqGroup, &c.small, nullptr);
    // A merge elsewhere runs the association over all groups.
    a.Hit(500, 380, 40, 100);
    a.Hit(501, 380, 40, 100);
    EXPECT_EQ(a.t->count, c.tracks + 1) << c.small.x << "," << c.small.y << " " << c.small.width;
    bool big = false, small = false;
    for (int i = 0; i < a.t->count; ++i) {
      big = big || (a.t->box[i].left == 100 && a.t->box[i].top == 100);
      small = small || (a.t->box[i].left == c.small.x && a.t->box[i].top == c.small.y);
    }
    EXPECT_TRUE(big);
    EXPECT_EQ(small, c.tracks == 2) << c.small.x << "," << c.small.y << " " << c.small.width;
  }
}

// With room for one more track and outPriority bit 0 set, the group whose centre is nearest the
// frame centre (320, 240) by the sum of the distances along x and y opens it.
TEST(Association, CentrePriorityOpensTheGroupNearestTheFrameCentre) {
  struct Case {
    const char* what;
    int ax, ay, bx, by;  // centres of two waiting groups, width 80
    int winnerX;         // centre x of the track opened
  };
  const Case cases[] = {
      {"at the centre against one 160 to the left", 320, 240, 160, 240, 320},
      {"the left one nearer", 320, 380, 250, 240, 250},            // 140 against 70
      {"200 below against 150 to the right", 320, 440, 470, 240, 470},  // 200 against 150
      {"sums, not the larger distance", 380, 300, 320, 350, 320},        // 60 + 60 against 110
  };
  for (const Case& c : cases) {
    Assoc a(1);
    a.s->outPriority = 1;
    for (auto [x, y] : {std::pair{c.ax, c.ay}, std::pair{c.bx, c.by}}) {
      const TrackCandidate g{100, 0, x - 40, y - 40, 80, 80, 2};
      fpqf_qfSeqPush(a.s->seqGroup, &g, nullptr);
    }
    // A pair far from the centre triggers the association pass and competes as well.
    a.Hit(20, 20, 80, 120);
    a.Hit(20, 20, 80, 120);
    ASSERT_EQ(a.t->count, 1) << c.what;
    EXPECT_EQ(a.t->box[0].left + 40, c.winnerX) << c.what;
  }
}

// The tracked boxes in the pixels of the current level: centre and width to detection pixels
// (640 x 480 at a quarter), then corner and width by k = (int)(1024 / level scale), Q10.
TEST(Association, TrackedBoxesAreConvertedIntoTheCurrentLevel) {
  struct Case {
    double scale;
    int x, y, width;
  };
  // Box (200, 160)-(359, 319): centre (70, 60) and width 40 in detection pixels.
  for (Case c : {Case{1.0, 50, 40, 40}, Case{1.2, 41, 33, 33}, Case{1.728, 28, 23, 23}}) {
    Assoc a;
    OpenTrack(a.t, 0, {200, 160, 359, 319}, 0, 0);
    OpenTrack(a.t, 1, {0, 0, 79, 79}, 0, 0);  // (10, 10) and 20 wide: its corner at 0
    OpenTrack(a.t, 2, {400, 200, 561, 361}, 0, 0);  // 162 wide: 40.5 detection pixels, rounded to 41
    a.t->count = 3;
    a.s->levelScale = c.scale;
    PushTracksAsRects(nullptr, a.t, a.s);
    ASSERT_EQ(a.s->seqRects->total, 3) << c.scale;
    const auto* r = static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(a.s->seqRects, 0, nullptr));
    EXPECT_EQ(r->x, c.x) << c.scale;
    EXPECT_EQ(r->y, c.y) << c.scale;
    EXPECT_EQ(r->width, c.width) << c.scale;
    EXPECT_EQ(r->height, c.width) << c.scale;
    r = static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(a.s->seqRects, 1, nullptr));
    EXPECT_EQ(r->x, 0) << c.scale;
    EXPECT_EQ(r->width, (static_cast<int>(1024.0 / c.scale) * 20) >> 10) << c.scale;
    r = static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(a.s->seqRects, 2, nullptr));
    EXPECT_EQ(r->width, (static_cast<int>(1024.0 / c.scale) * 41) >> 10) << c.scale;
  }
}

// A hit becomes a candidate in frame pixels (640 x 480: a quarter). On a bordered level (here
// 180 x 140 with its 10-pixel frame, scale 1) the frame is removed first: a window cut by the
// left or top edge slides diagonally into the level, one cut by the right or bottom edge shrinks
// to what is left of the level on that side. On a scaled level the corner is rounded to the
// nearest detection pixel: at 4403 / 1024 (a 57 x 47 bordered level) x 5 is 21.499 pixels,
// centre 21 + 43.
TEST(Association, HitsOnABorderedLevelBecomeCandidatesInFramePixels) {
  struct Case {
    const char* what;
    int px, py;  // packed window position
    int x, y, width;
    int q = 1024, levelW = 180, levelH = 140;
  };
  const Case cases[] = {
      {"inside", 30, 50, 80, 160, 80},
      {"cut by the right edge", 160, 50, 600, 160, 40},  // (180 - 20 - 150) = 10 level pixels
      {"cut by the bottom edge", 30, 125, 78, 458, 20},  // (140 - 20 - 115) = 5
      {"slides in from the left", 5, 50, 0, 180, 80},    // x -5: (0, 45)
      {"slides in from the top", 40, 3, 148, 0, 80},     // y -7: (37, 0)
      {"rounded on a scaled level", 15, 12, 84, 36, 344, 4403, 57, 47},  // centre (64, 52), side 86
  };
  for (const Case& c : cases) {
    Assoc a;
    a.s->borderedLevel = 1;
    a.s->levelWidth = c.levelW;
    a.s->levelHeight = c.levelH;
    a.s->levelScaleQ10 = c.q;
    a.s->levelScale = c.q / 1024.0;
    a.s->nothingNew = 1;
    const qfSparseInvEntry hit{c.py * 256 + c.px, 100}, next{c.py * 256 + c.px + 1, 100};  // the scan tests the neighbour
    ConfirmSparseHit(nullptr, &hit, &next, a.s->frontalCascade, 90, 0, 1, a.s, a.t, &a.res, nullptr, nullptr);
    ASSERT_EQ(a.s->seqCand->total, 1) << c.what;
    const auto* k = static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(a.s->seqCand, 0, nullptr));
    EXPECT_EQ(k->x, c.x) << c.what;
    EXPECT_EQ(k->y, c.y) << c.what;
    EXPECT_EQ(k->width, c.width) << c.what;
    EXPECT_EQ(k->confidence, 90) << c.what;
    EXPECT_EQ(a.s->nothingNew, 0) << c.what;
  }
}

}  // namespace
