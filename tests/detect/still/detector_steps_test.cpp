// Steps of the still detector on small fixtures: the same-face predicate, grouping, association
// and admission, the Haar pairing and verification, window collection, the output conversion
// with its code table and clipping, and the API's argument checks.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/test_pool.h"
#include "still_fixtures.h"

namespace {

using namespace stilltest;
using namespace nce::qfd;

FDCandidate C(int conf, int code, int x, int y, int w, int count = 1) { return {conf, code, x, y, w, w, count}; }

struct StepFixture : CallStateFixture {
  void Push(qfSeq* q, const FDCandidate& c) { fpqf_qfSeqPush(q, &c, nullptr); }

  // Lends the fixture's storage and candidate lists to a detector's state, left as a level scan
  // leaves it before verification: a 400 x 300 ramp at orientation 1 with one face listed at
  // (100, 100), 58 wide, under the given model code.
  void LendForVerification(FDState* st, FDFaceList* l, int32_t code) {
    st->storage = s->storage;
    for (int k = 0; k < 4; ++k) st->candidates[k] = s->candidates[k];
    st->zw = 400;
    st->zh = 300;
    st->orientation = 1;
    st->mask->width = 200;
    st->mask->height = 150;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) st->zoomed->data[y * st->zoomed->rowBytes + x] = static_cast<uint8_t>((x * 7 + y * 3) & 255);
    l->count = 1;
    l->rects[0] = {100, 100, 157, 157};  // 58 wide: f = 2
    l->admitted[0] = 1;
    l->verified[0] = 0;
    l->codes[0] = code;
  }
  void TakeBack(FDState* st) {
    st->storage = nullptr;
    for (int k = 0; k < 4; ++k) st->candidates[k] = nullptr;
  }
};

void ExpectRect(const QVL_RECT& r, const QVL_RECT& want, int32_t faceLeft) {
  EXPECT_EQ(r.left, want.left) << faceLeft;
  EXPECT_EQ(r.top, want.top) << faceLeft;
  EXPECT_EQ(r.right, want.right) << faceLeft;
  EXPECT_EQ(r.bottom, want.bottom) << faceLeft;
}

// A detector of the given tables with the fixture's state lent for verification, taken back
// when it goes.
struct LentVerifier {
  StepFixture* fixture;
  Tables tables;
  Detector d;
  FDState* st = nullptr;
  FDFaceList* l = nullptr;
  LentVerifier(StepFixture* f, Tables t, int32_t code) : fixture(f), tables(std::move(t)), d(tables, 8, 30, 4) {
    if (d.rc != 0) return;
    st = d.h->pState;
    l = d.h->pFaceList;
    fixture->LendForVerification(st, l, code);
  }
  ~LentVerifier() {
    if (st) fixture->TakeBack(st);
  }
  LentVerifier(const LentVerifier&) = delete;
  LentVerifier& operator=(const LentVerifier&) = delete;
};

TEST(StillSameFace, FollowsCentreDistanceAndWidthRatio) {
  struct Row {
    FDCandidate a, b;
    int same;
  } rows[] = {
      {C(0, 15, 0, 0, 24), C(0, 15, 6, 6, 24), 1},   // centres 6 apart, d = 6
      {C(0, 15, 0, 0, 24), C(0, 15, 7, 0, 24), 0},
      {C(0, 15, 0, 0, 24), C(0, 15, -6, 0, 36), 0},  // 36 is not below (3 * 24) >> 1
      {C(0, 15, 0, 0, 24), C(0, 15, -5, -5, 35), 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsSameFaceFD(&r.a, &r.b, nullptr), r.same);
    EXPECT_EQ(IsSameFaceFD(&r.b, &r.a, nullptr), r.same);
  }
}

TEST_F(StepFixture, GroupingAveragesSameFaceHitsAndKeepsSingletonsWaiting) {
  Push(s->hits, C(40, 16, 100, 100, 20));  // small face: groups as frontal
  Push(s->hits, C(55, 15, 101, 100, 21));
  Push(s->hits, C(30, 15, 300, 200, 20));  // alone: waits in the hits
  Push(s->hits, C(70, 33, 100, 100, 20));  // orientation 2: set aside, back in the hits
  int32_t o = 1;
  GroupCandidatesFD(nullptr, s->hits, s->candidates[0], &o, &s->setAside);
  ASSERT_EQ(SeqCount(s->candidates[0]), 1);
  const FDCandidate g = *CandAt(s->candidates[0], 0);
  EXPECT_EQ(g.w, 21);  // (2 + 2 * 41) / 4
  EXPECT_EQ(g.x, 101);
  EXPECT_EQ(g.code, 15);
  EXPECT_EQ(g.conf, 55);
  EXPECT_EQ(g.count, 2);
  ASSERT_EQ(SeqCount(s->hits), 2);
  EXPECT_EQ(CandAt(s->hits, 0)->x, 300);
  EXPECT_EQ(CandAt(s->hits, 1)->code, 33);
}

TEST_F(StepFixture, AssociationMovesAListedFaceToItsBestCandidateResized) {
  list->count = 1;
  list->rects[0] = {100, 100, 139, 139};  // S = 40
  list->admitted[0] = 1;
  list->codes[0] = 15;
  Push(s->candidates[0], C(100, 15, 90, 90, 60, 2));  // centre inside; 2 * 40^2 < 60^2: resized
  AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->rects[0].left, 100);
  EXPECT_EQ(list->rects[0].right - list->rects[0].left + 1, 40);
  EXPECT_EQ(SeqCount(s->candidates[0]), 0);
}

// A verified face takes the candidates whose centre lies in its box, edges included (at
// orientation 4 the box is not extended); one centred a pixel outside is admitted as a face of its
// own (two hits).
TEST_F(StepFixture, AVerifiedFaceTakesTheCandidatesCentredOnItsEdges) {
  s->orientation = 4;
  struct Row {
    int cx, cy;
    bool taken;
  } rows[] = {{100, 100, true}, {139, 139, true}, {100, 139, true}, {139, 100, true},
              {140, 120, false}, {120, 140, false}, {99, 120, false}, {120, 99, false}};
  for (const Row& r : rows) {
    list->count = 1;
    list->rects[0] = {100, 100, 139, 139};
    list->admitted[0] = 1;
    list->verified[0] = 1;
    list->codes[0] = 63;
    fpqf_qfClearSeq(s->candidates[3]);
    Push(s->candidates[3], C(60, 63, r.cx - 10, r.cy - 10, 20, 2));
    AssociateAndAdmitFD(list, s, s->candidates[3], s->setAside, nullptr, &s->output, nullptr, nullptr);
    EXPECT_EQ(list->count, r.taken ? 1 : 2) << "centre " << r.cx << "," << r.cy;
  }
}

// Scores far below zero (a candidate 30 times wider than the face) or at the top of the int range
// are still ordinary scores: the first never counts, the second is the largest there is.
TEST_F(StepFixture, AssociationScoresOutsideTheIntRangeAreRefusedOrCapped) {
  const FDCandidate huge = C(20000, 15, 110 - 300, 110 - 300, 600, 3);  // q = 899: about -3.2e9
  const FDCandidate fair = C(100, 15, 101, 101, 20, 2);
  const FDCandidate top = C(INT32_MAX, 15, 102, 102, 20, 2);  // q = 0: the float rounds to 2^31
  const FDCandidate tiny = C(1, 15, 103, 103, 21, 2);         // positive below 1: truncates to 0
  struct Case {
    std::vector<FDCandidate> cands;
    int left;  // the face's left edge afterwards; 100 when nothing was taken
  } cases[] = {
      {{huge}, 100}, {{huge, fair}, 101}, {{fair, huge}, 101}, {{fair, top}, 102}, {{top, fair}, 102}, {{tiny}, 100},
  };
  for (const Case& c : cases) {
    list->count = 1;
    list->rects[0] = {100, 100, 119, 119};  // S = 20, not verified
    list->admitted[0] = 1;
    list->verified[0] = 0;
    list->codes[0] = 15;
    fpqf_qfClearSeq(s->candidates[0]);
    for (const FDCandidate& k : c.cands) Push(s->candidates[0], k);
    AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
    ASSERT_EQ(list->count, 1) << c.left;
    EXPECT_EQ(list->rects[0].left, c.left);
    EXPECT_EQ(list->rects[0].right - list->rects[0].left + 1, 20) << c.left;
  }
}

TEST_F(StepFixture, AdmissionFollowsPriorityAndCutsTheMaskOfStrongFaces) {
  struct Case {
    int priority;
    int firstX;
  } cases[] = {{0, 40}, {2, 250}, {1, 180}};
  for (const Case& c : cases) {
    list->count = 0;
    s->priority = c.priority;
    fpqf_qfClearSeq(s->candidates[0]);
    Push(s->candidates[0], C(90, 15, 40, 40, 30, 3));     // most confident
    Push(s->candidates[0], C(50, 15, 250, 20, 60, 2));    // largest
    Push(s->candidates[0], C(60, 15, 180, 135, 30, 2));   // nearest the centre (200, 150)
    s->maxFaces = 1;
    AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
    ASSERT_EQ(list->count, 1) << c.priority;
    EXPECT_EQ(list->rects[0].left, c.firstX) << c.priority;
    EXPECT_EQ(SeqCount(s->candidates[0]), 2);  // the others wait
  }
  // A face from more than two hits needs no Haar check and leaves the skin mask.
  s->priority = 0;
  EXPECT_EQ(list->verified[0], 0);  // the last admitted (count 2)
  list->count = 0;
  fpqf_qfClearSeq(s->candidates[0]);
  Push(s->candidates[0], C(90, 15, 40, 40, 30, 3));
  AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->verified[0], 1);
  EXPECT_EQ(s->mask->data[25 * s->mask->rowBytes + 25], 0);
  EXPECT_EQ(s->mask->data[10 * s->mask->rowBytes + 10], 1);
}

// The admission's cut of a box (zoomed pixels) from the 200 x 150 mask: the half-size square
// stops one row short of its side, narrows at the right edge, and at the bottom ends two rows
// above the mask's last row, also when the square reaches exactly to the bottom.
TEST_F(StepFixture, TheAdmissionsMaskCutNarrowsAtTheRightAndStopsAboveTheBottom) {
  struct Case {
    int x, y, w;
    int x0, cols, y0, lastRow;  // cut: columns x0 .. x0 + cols - 1, rows y0 .. lastRow
  } cases[] = {
      {40, 40, 30, 20, 15, 20, 33},
      {380, 40, 30, 190, 9, 20, 27},    // side 15 narrowed to 199 - 190, rows follow the side
      {40, 270, 30, 20, 15, 135, 147},  // 135 + 15 is the mask height itself
      {40, 280, 30, 20, 15, 140, 147},
      {-10, -6, 30, 0, 15, 0, 13},
  };
  for (const Case& c : cases) {
    std::memset(s->mask->data, 1, static_cast<size_t>(s->mask->rowBytes) * 150);
    CutMaskFD(s, c.x, c.y, c.w);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool cut = x >= c.x0 && x < c.x0 + c.cols && y >= c.y0 && y <= c.lastRow;
        ASSERT_EQ(s->mask->data[y * s->mask->rowBytes + x], cut ? 0 : 1)
            << c.x << ", " << c.y << " at " << x << ", " << y;
      }
  }
}

TEST_F(StepFixture, OtherOrientationsAdmitOnlyClustersOfTwoOrMore) {
  s->orientation = 2;
  Push(s->candidates[1], C(90, 31, 40, 40, 30, 1));
  AssociateAndAdmitFD(list, s, s->candidates[1], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 0);
  s->orientation = 1;
  AssociateAndAdmitFD(list, s, s->candidates[1], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 1);
}

// Unlisted candidates are clustered by overlap before admission: a chain of overlapping boxes is
// one cluster, and each cluster gives one representative, the member of most hits; ties go to the
// last member narrower than 25 pixels upright, otherwise to a strictly more confident one. The
// last admission joins boxes only at a larger overlap (4 x overlap against 3 x either area).
TEST_F(StepFixture, OverlapClustersGiveOneRepresentativeEach) {
  struct Case {
    const char* what;
    int orientation;
    bool final;
    std::vector<FDCandidate> set;
    std::vector<int> lefts;  // admitted boxes in order
  } cases[] = {
      // A and C overlap too little, both overlap B: one cluster, B has the most hits.
      {"chain", 1, false, {C(50, 15, 100, 100, 30, 2), C(40, 15, 116, 100, 30, 2), C(30, 15, 108, 100, 30, 3)}, {108}},
      {"narrow tie upright", 1, false, {C(90, 15, 100, 100, 30, 2), C(10, 15, 103, 103, 24, 2)}, {103}},
      {"equal tie turned", 2, false, {C(60, 31, 100, 100, 30, 2), C(60, 31, 103, 103, 24, 2)}, {100}},
      {"confident tie turned", 2, false, {C(60, 31, 100, 100, 30, 2), C(61, 31, 103, 103, 24, 2)}, {103}},
      // Overlap 0.7 of either area joins in the association, not in the last admission.
      {"association joins", 1, false, {C(150, 15, 100, 100, 30, 2), C(160, 15, 109, 100, 30, 1)}, {100}},
      {"last admission keeps apart", 1, true, {C(150, 15, 100, 100, 30), C(160, 15, 109, 100, 30)}, {109, 100}},
      // 5 x overlap (20 x 27) equals 3 x the larger area (30 x 30), the smaller box first: not
      // more, so no cluster.
      {"overlap of three fifths keeps apart", 1, false, {C(50, 15, 110, 101, 27, 2), C(40, 15, 100, 100, 30, 2)}, {110, 100}},
  };
  for (const Case& k : cases) {
    list->count = 0;
    for (auto* q : {s->hits, s->setAside, s->candidates[0], s->candidates[1]}) fpqf_qfClearSeq(q);
    s->orientation = k.orientation;
    qfSeq* K = k.final ? s->hits : s->candidates[k.orientation - 1];
    for (const FDCandidate& c : k.set) Push(K, c);
    if (k.final) FinalAdmissionFD(nullptr, list, s);
    else AssociateAndAdmitFD(list, s, K, s->setAside, nullptr, &s->output, nullptr, nullptr);
    ASSERT_EQ(list->count, static_cast<int>(k.lefts.size())) << k.what;
    for (size_t i = 0; i < k.lefts.size(); ++i) EXPECT_EQ(list->rects[i].left, k.lefts[i]) << k.what << " face " << i;
  }
}

// A candidate re-sized to the face's width about its centre is moved back inside the zoomed
// image on every side.
TEST_F(StepFixture, AssociationKeepsAResizedCandidateInsideTheImage) {
  struct Case {
    QVL_RECT face;    // S = 40, in the zoomed 400 x 300 image
    int cx, cy;       // the 20 wide candidate's top-left: its centre lies in the face
    QVL_RECT result;
  } cases[] = {
      {{0, 0, 39, 39}, -8, -8, {0, 0, 39, 39}},
      {{360, 260, 399, 299}, 385, 285, {360, 260, 399, 299}},
      {{0, 260, 39, 299}, -8, 285, {0, 260, 39, 299}},
      {{360, 0, 399, 39}, 385, -8, {360, 0, 399, 39}},
      {{100, 100, 139, 139}, 105, 110, {95, 100, 134, 139}},  // inside: only re-sized
  };
  for (const Case& k : cases) {
    list->count = 1;
    list->rects[0] = k.face;
    list->admitted[0] = 1;
    list->verified[0] = 0;
    list->codes[0] = 15;
    fpqf_qfClearSeq(s->candidates[0]);
    Push(s->candidates[0], C(100, 15, k.cx, k.cy, 20, 2));  // 2 * 20^2 < 40^2: re-sized to 40
    AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
    ASSERT_EQ(list->count, 1);
    const QVL_RECT& r = list->rects[0];
    EXPECT_EQ(r.left, k.result.left) << k.cx << "," << k.cy;
    EXPECT_EQ(r.top, k.result.top) << k.cx << "," << k.cy;
    EXPECT_EQ(r.right, k.result.right) << k.cx << "," << k.cy;
    EXPECT_EQ(r.bottom, k.result.bottom) << k.cx << "," << k.cy;
  }
}

// With the list full, no candidate is admitted: the unassociated ones wait in the candidate list.
TEST_F(StepFixture, AFullListAdmitsNothingAndKeepsTheCandidates) {
  s->maxFaces = 2;
  list->count = 2;
  for (int i = 0; i < 2; ++i) {
    list->rects[i] = {10 + 100 * i, 10, 49 + 100 * i, 49};
    list->admitted[i] = 2;
    list->verified[i] = 1;
    list->codes[i] = 15;
  }
  Push(s->candidates[0], C(150, 15, 300, 200, 30, 3));
  Push(s->candidates[0], C(120, 15, 250, 150, 30, 2));
  AssociateAndAdmitFD(list, s, s->candidates[0], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 2);
  EXPECT_EQ(list->rects[0].left, 10);
  EXPECT_EQ(list->rects[1].left, 110);
  ASSERT_EQ(SeqCount(s->candidates[0]), 2);
  EXPECT_EQ(CandAt(s->candidates[0], 0)->x, 300);
  EXPECT_EQ(CandAt(s->candidates[0], 1)->x, 250);
}

// The last pass of a cycling search (orientation modes 2 and 8) tries the hits orientation by
// orientation; the first whose candidates are not all used up takes the orientation (lock state
// 2), and the hits of the later orientations wait in the hit sequence untried.
TEST_F(StepFixture, FinalPassLocksOntoTheFirstOrientationWithCandidatesLeft) {
  const FDCandidate alone3 = C(70, 47, 50, 200, 30);  // orientation 3's frontal model, alone
  struct Case {
    const char* what;
    std::vector<FDCandidate> hits;
    int lockState, orientation;
    std::vector<int> left;  // codes of the hits left in the sequence
  } cases[] = {
      {"a second pair at orientation 2 that the full list cannot take",
       {C(90, 31, 100, 100, 30), C(80, 31, 102, 101, 30), C(60, 31, 250, 100, 30), C(50, 31, 251, 100, 30), alone3},
       2, 2, {47}},
      {"one pair at orientation 2", {C(90, 31, 100, 100, 30), C(80, 31, 102, 101, 30), alone3}, 0, 1, {47}},
      {"two pairs at orientation 3",
       {C(90, 47, 100, 100, 30), C(80, 47, 102, 101, 30), C(60, 47, 250, 100, 30), C(50, 47, 251, 100, 30)},
       2, 3, {}},
  };
  for (const int mode : {2, 8}) {
    for (const Case& k : cases) {
      s->orientMode = mode;
      list->count = 0;
      s->maxFaces = 1;
      s->lockState = 0;
      s->orientation = 1;
      for (auto* q : {s->hits, s->setAside, s->candidates[0], s->candidates[1], s->candidates[2]}) fpqf_qfClearSeq(q);
      for (const FDCandidate& c : k.hits) Push(s->hits, c);
      ASSERT_EQ(FinalPassFD(nullptr, list, s, nullptr, nullptr), 0);
      EXPECT_EQ(s->lockState, k.lockState) << "mode " << mode << ": " << k.what;
      EXPECT_EQ(s->orientation, k.orientation) << "mode " << mode << ": " << k.what;
      ASSERT_EQ(SeqCount(s->hits), static_cast<int>(k.left.size())) << "mode " << mode << ": " << k.what;
      for (size_t i = 0; i < k.left.size(); ++i) EXPECT_EQ(CandAt(s->hits, static_cast<int>(i))->code, k.left[i]);
    }
  }
}

TEST_F(StepFixture, FinalAdmissionTakesOnlyHitsOfConfidence101) {
  Push(s->hits, C(100, 15, 40, 40, 30));
  Push(s->hits, C(101, 15, 200, 100, 30));
  FinalAdmissionFD(nullptr, list, s);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(list->rects[0].left, 200);
}

// The last admission leaves the hits whose centre lies in a listed face (its box extended as for
// the orientation): a hit centred inside whose right side lies past the face is taken by it, one
// centred left of the face whose right side lies inside it is admitted.
TEST_F(StepFixture, FinalAdmissionLeavesTheHitsCentredInAListedFace) {
  const struct {
    FDCandidate hit;
    int32_t count;
  } cases[] = {
      {C(150, 15, 120, 120, 30), 1},  // centre (135, 135)
      {C(150, 15, 76, 110, 30), 2},   // centre (91, 125)
  };
  for (const auto& k : cases) {
    fpqf_qfClearSeq(s->hits);
    Push(s->hits, k.hit);
    list->count = 1;
    list->rects[0] = {100, 100, 139, 139};
    list->admitted[0] = 2;
    list->verified[0] = 1;
    list->codes[0] = 15;
    FinalAdmissionFD(nullptr, list, s);
    ASSERT_EQ(list->count, k.count) << k.hit.x;
    EXPECT_EQ(list->rects[0].left, 100) << k.hit.x;
    if (k.count == 2) {
      EXPECT_EQ(list->rects[1].left, k.hit.x);
    }
  }
}

TEST_F(StepFixture, FinalAdmissionCompactsRemovedFaces) {
  list->count = 3;
  for (int i = 0; i < 3; ++i) {
    list->rects[i] = {10 * i, 0, 10 * i + 9, 9};
    list->codes[i] = 15;
  }
  list->admitted[0] = 0;
  list->admitted[1] = 2;
  list->admitted[2] = 2;
  FinalAdmissionFD(nullptr, list, s);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->rects[0].left, 20);
  EXPECT_EQ(list->rects[1].left, 10);
}

// A face the Haar check dropped (admitted 0) leaves the list at the last admission even when
// the admission's flags cannot be had: then no hit is taken, but no empty box stays counted.
TEST_F(StepFixture, FinalAdmissionCompactsAlsoWithoutItsFlags) {
  struct Case {
    bool starved;
    int32_t count;
  } cases[] = {{false, 3}, {true, 2}};
  for (const Case& k : cases) {
    fpqf_qfClearSeq(s->hits);
    Push(s->hits, C(150, 15, 200, 100, 30));  // strong and away from the faces
    list->count = 3;
    for (int i = 0; i < 3; ++i) {
      list->rects[i] = {10 * i, 0, 10 * i + 9, 9};
      list->codes[i] = 15;
      list->verified[i] = 1;
    }
    list->rects[0] = {};  // the dropped face's slot
    list->admitted[0] = 0;
    list->admitted[1] = 2;
    list->admitted[2] = 2;
    Pool pool(4096);
    const uint64_t free0 = pool.largestFree();
    void* filler = k.starved ? MMemAlloc(pool.handle(), free0) : nullptr;
    ASSERT_EQ(filler != nullptr, k.starved);
    FinalAdmissionFD(pool.handle(), list, s);
    MMemFree(pool.handle(), filler);
    EXPECT_EQ(pool.largestFree(), free0) << k.starved;
    ASSERT_EQ(list->count, k.count) << k.starved;
    EXPECT_EQ(list->rects[0].left, 20) << k.starved;
    EXPECT_EQ(list->rects[1].left, 10) << k.starved;
    for (int i = 0; i < list->count; ++i) EXPECT_NE(list->admitted[i], 0) << k.starved << " slot " << i;
    if (k.count == 3) {
      EXPECT_EQ(list->rects[2].left, 200);
    }
  }
}

TEST_F(StepFixture, PairingTagsAFirstHitAndPairsTheSecond) {
  qfSeq* hits = s->candidates[0];
  s->pairTag = 1;
  FDCandidate rec{};
  EXPECT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 0);  // no hit, no pair
  Push(hits, {10, 15, 100, 100, 29, 0, 1});
  EXPECT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 0);
  EXPECT_EQ(CandAt(hits, 0)->h, 1);
  Push(hits, {30, 15, 200, 200, 29, 0, 1});  // elsewhere: its own group
  EXPECT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 0);
  EXPECT_EQ(CandAt(hits, 1)->h, 2);
  Push(hits, {20, 15, 102, 101, 31, 0, 1});
  ASSERT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 1);
  EXPECT_EQ(CandAt(hits, 0)->h, -1);
  EXPECT_EQ(CandAt(hits, 2)->h, -1);
  EXPECT_EQ(rec.conf, 20);
  EXPECT_EQ(rec.x, 101);  // ((100 + 102) * 2 + 2) >> 2
  EXPECT_EQ(rec.w, 30);
  EXPECT_EQ(rec.count, 2);
  // The same face once more: its newest match is paired already, so the hit is marked paired too
  // and makes no new pair.
  rec = {};
  Push(hits, {25, 15, 101, 100, 30, 0, 1});
  EXPECT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 0);
  EXPECT_EQ(CandAt(hits, 3)->h, -1);
  EXPECT_EQ(rec.count, 0);
  // A match that carries no tag gives the new hit the next number instead of a pair.
  Push(hits, {5, 15, 300, 50, 29, 0, 1});
  Push(hits, {6, 15, 301, 50, 29, 0, 1});
  EXPECT_EQ(FDGroupSeqElement(nullptr, hits, s, &rec), 0);
  EXPECT_EQ(CandAt(hits, 4)->h, 0);
  EXPECT_EQ(CandAt(hits, 5)->h, 3);
  EXPECT_EQ(s->pairTag, 4);
}

class VerifyFixture : public StepFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(VerifyFixture, ConfirmsWithAPairOrRemovesTheFace) {
  const bool passes = GetParam();
  LentVerifier v(this, MakeTables(passes), 15);
  ASSERT_EQ(v.d.rc, 0);
  FDState* st = v.st;
  FDFaceList* l = v.l;
  // The level scan still normalises with its squared sums after a verification: the patch's
  // own sums must go elsewhere.
  const qfImage* sq = st->squareSum;
  for (int64_t k = 0; k < int64_t{sq->rowBytes} * sq->height; ++k) sq->data[k] = static_cast<uint8_t>(k * 13 + 5);
  const std::vector<uint8_t> squares(sq->data, sq->data + int64_t{sq->rowBytes} * sq->height);
  VerifyFacesByHaarFD(nullptr, l, st);
  EXPECT_EQ(l->verified[0], 1);
  EXPECT_TRUE(std::equal(squares.begin(), squares.end(), sq->data)) << "the level's squared sums were overwritten";
  if (passes) {
    EXPECT_EQ(l->admitted[0], 1);
    // First two hits at patch points (5, 5) and (6, 5) of scale 1.44: x = 129 + 2 * (5 - 25) etc.
    EXPECT_EQ(l->rects[0].left, 90);
    EXPECT_EQ(l->rects[0].top, 89);
    EXPECT_EQ(l->rects[0].right - l->rects[0].left, 58);
  } else {
    EXPECT_EQ(l->admitted[0], 0);
    EXPECT_EQ(l->rects[0].left, 0);
    EXPECT_EQ(l->rects[0].right, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Haar, VerifyFixture, ::testing::Bool());

// A 12-pixel face (patched at f = 1) at the right or bottom edge of the 400 x 300 image: the
// 29-pixel windows of its first hits reach past the edge, so each hit's side is cut to end on
// the image's last pixel, and the confirmed box is a square inside the image.
TEST_F(StepFixture, AFaceAtTheRightOrBottomEdgeIsConfirmedWithASquareInsideTheImage) {
  struct Case {
    QVL_RECT face, confirmed;
  } cases[] = {
      {{388, 100, 399, 111}, {375, 86, 399, 110}},  // hits at x 374 and 375 cut to sides 25 and 24
      {{100, 288, 111, 299}, {87, 274, 111, 298}},  // both hits at y 274 cut to side 25
  };
  for (const Case& c : cases) {
    LentVerifier v(this, MakeTables(true), 15);
    ASSERT_EQ(v.d.rc, 0);
    FDState* st = v.st;
    FDFaceList* l = v.l;
    l->rects[0] = c.face;
    VerifyFacesByHaarFD(nullptr, l, st);
    ASSERT_EQ(l->admitted[0], 1) << c.face.left;
    const QVL_RECT& r = l->rects[0];
    ExpectRect(r, c.confirmed, c.face.left);
    EXPECT_EQ(r.right - r.left, r.bottom - r.top) << c.face.left;
  }
}

// A confirmed box that would reach one pixel past the image ends on its last column or row. A
// small face (patched at f = 1) on a black image with one bright pixel: only the first trial's
// windows that hold that pixel pass, and the first two of them (patch columns 16 and 17 of row
// 5, or column 17 of rows 5 and 6) give hits one pixel apart whose sides are cut at the edge;
// their pair, rounded up in both, ends one pixel past it.
TEST_F(StepFixture, AConfirmedBoxReachingPastTheEdgeEndsOnTheLastPixel) {
  struct Case {
    QVL_RECT face;
    int bx, by;  // the bright pixel: patch pixel (42, 10) or (43, 10)
    QVL_RECT confirmed;
  } cases[] = {
      {{375, 100, 385, 111}, 397, 91, {372, 86, 399, 114}},   // hits at x 371 and 372, sides 28 and 27
      {{100, 288, 111, 298}, 124, 278, {98, 274, 124, 299}},  // hits at y 273 and 274, sides 26 and 25
  };
  for (const Case& c : cases) {
    LentVerifier v(this, MakeTables(true), 15);
    ASSERT_EQ(v.d.rc, 0);
    FDState* st = v.st;
    FDFaceList* l = v.l;
    for (int y = 0; y < 300; ++y) std::memset(st->zoomed->data + y * st->zoomed->rowBytes, 0, 400);
    // The patch starts black too: nothing but the bright pixel differs in it.
    std::memset(st->patch->data, 0, static_cast<size_t>(st->patch->rowBytes) * st->patch->height);
    st->zoomed->data[c.by * st->zoomed->rowBytes + c.bx] = 255;
    l->rects[0] = c.face;
    VerifyFacesByHaarFD(nullptr, l, st);
    ASSERT_EQ(l->admitted[0], 1) << c.face.left;
    const QVL_RECT& r = l->rects[0];
    ExpectRect(r, c.confirmed, c.face.left);
  }
}

// Each face is checked on its own surroundings. A small face (patched at f = 1) on a black band at
// the image's bottom edge has a flat patch: the part inside the image is black and the rows past
// the image are clear, so the check removes it, also when it follows a face whose patch was full of
// detail, which would otherwise have been left in the rows the zoom does not write.
TEST_F(StepFixture, AFaceAtTheEdgeIsNotCheckedOnTheFaceBeforeIt) {
  const QVL_RECT edgeFace{100, 288, 111, 298};
  for (const bool afterAnother : {false, true}) {
    LentVerifier v(this, MakeTables(true), 15);
    ASSERT_EQ(v.d.rc, 0);
    FDState* st = v.st;
    FDFaceList* l = v.l;
    for (int y = 250; y < 300; ++y) std::memset(st->zoomed->data + y * st->zoomed->rowBytes, 0, 400);
    const int e = afterAnother ? 1 : 0;
    l->count = e + 1;
    l->rects[e] = edgeFace;
    l->admitted[e] = 1;
    l->verified[e] = 0;
    l->codes[e] = 15;
    VerifyFacesByHaarFD(nullptr, l, st);
    if (afterAnother) {
      EXPECT_EQ(l->admitted[0], 1) << "the face in the detail";
    }
    EXPECT_EQ(l->verified[e], 1);
    EXPECT_EQ(l->admitted[e], 0) << (afterAnother ? "after a face in the detail" : "alone");
  }
}

// A face is checked by the Haar cascade of its own model: frontal for the frontal and small-face
// codes, and each pose by its own (the yaw -60 and roll -30 mirrors carry their own kind-0
// tables, so a mirror can pass where its base does not).
TEST_F(StepFixture, EachModelIsCheckedByItsOwnHaarCascade) {
  using nce::detect::MirrorHaarModel;
  using nce::detect::WriteHaarTable;
  const HaarModel pass = ConstantHaar(1000), never = ConstantHaar(-1000);
  struct Row {
    int code, cascade;  // cascade index: 0 frontal, 1 yaw +60, 2 yaw -60, 3 roll +30, 4 roll -30
  } rows[] = {{15, 0}, {16, 0}, {17, 1}, {18, 2}, {19, 3}, {20, 4}};
  for (const Row& r : rows)
    for (const bool own : {true, false}) {
      // Only the face's own cascade passes, or every cascade but its own.
      auto passes = [&](int k) { return (k == r.cascade) == own; };
      Tables tt = MakeTables(false);
      for (int k = 0; k < 5; k += (k == 0 ? 1 : 2)) tt.haar[k] = WriteHaarTable(passes(k) ? pass : never, TableForm::kFull);
      for (int k = 2; k < 5; k += 2)
        tt.haar[k] = WriteHaarTable(MirrorHaarModel(passes(k) ? pass : never), TableForm::kMirror);
      LentVerifier v(this, std::move(tt), r.code);
      ASSERT_EQ(v.d.rc, 0);
      FDState* st = v.st;
      FDFaceList* l = v.l;
      VerifyFacesByHaarFD(nullptr, l, st);
      EXPECT_EQ(l->verified[0], 1) << r.code;
      EXPECT_EQ(l->admitted[0], own ? 1 : 0) << "code " << r.code << (own ? ": own cascade passes" : ": only others pass");
    }
}

// The windows tried at each scale end inside the 50 x 50 patch (at 2.0736 the last starts at 8):
// a face whose patch holds its only detail in the last two columns, or rows, shows every window
// a flat inner part, so even a Haar check that passes every other window finds nothing and the
// face is removed. (A 29-pixel face is patched at f = 1: patch pixel (x, y) is zoomed pixel
// (89 + x, 89 + y).)
TEST_F(StepFixture, WindowsOfEveryScaleStayInsideThePatch) {
  for (const bool columns : {true, false}) {
    LentVerifier v(this, MakeTables(true), 15);
    ASSERT_EQ(v.d.rc, 0);
    FDState* st = v.st;
    FDFaceList* l = v.l;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) {
        const int along = columns ? x : y;
        st->zoomed->data[y * st->zoomed->rowBytes + x] =
            static_cast<uint8_t>(along == 137 ? 0 : (along == 138 ? 255 : 128));
      }
    l->rects[0] = {100, 100, 128, 128};
    VerifyFacesByHaarFD(nullptr, l, st);
    EXPECT_EQ(l->verified[0], 1);
    EXPECT_EQ(l->admitted[0], 0) << (columns ? "columns" : "rows") << " 48 and 49 of the patch were read";
  }
}

TEST_F(StepFixture, WindowColumnsFollowTheStepAndTheMask) {
  s->scale1024 = 1536;
  s->padded = 0;
  qfSparseInvEntry win[64];
  int32_t n = 0;
  CollectCandidateWindowsFD(s, win, &n, 0, 1536, 8 << 10, 64);
  ASSERT_EQ(n, 6);
  const int expect[6] = {0, 2, 3, 5, 6, 8};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(win[i].position, expect[i]);
  // Windows whose centre is off skin are not collected; a full list stops there.
  std::memset(s->mask->data, 0, static_cast<size_t>(s->mask->rowBytes) * 150);
  CollectCandidateWindowsFD(s, win, &n, 0, 1536, 8 << 10, 64);
  EXPECT_EQ(n, 0);
  std::memset(s->mask->data, 1, static_cast<size_t>(s->mask->rowBytes) * 150);
  CollectCandidateWindowsFD(s, win, &n, 0, 1024, 40 << 10, 3);
  EXPECT_EQ(n, 3);
}

// A window is collected when the mask pixel under its centre is skin: mask row ((y + 10) * s) >> 11
// and column ((x * s) >> 11) + ((5 * s) >> 10), and on a padded level, whose windows start 6 pixels
// into the border, row ((y + 4) * s) >> 11 and column (((x - 6) * s) >> 11) + ((5 * s) >> 10).
// With one skin pixel, at mask row 10 and column 14, exactly these windows are collected.
TEST_F(StepFixture, WindowsAreCollectedByTheMaskPixelUnderTheirCentre) {
  struct Case {
    int padded, scale1024;
    std::vector<int32_t> windows;  // positions y * 1024 + x in list order
  } cases[] = {
      {0, 2048, {0 * 1024 + 4}},
      {1, 2048, {6 * 1024 + 10}},
      {0, 1024, {10 * 1024 + 18, 10 * 1024 + 19, 11 * 1024 + 18, 11 * 1024 + 19}},
      {1, 1024, {16 * 1024 + 24, 16 * 1024 + 25, 17 * 1024 + 24, 17 * 1024 + 25}},
  };
  std::memset(s->mask->data, 0, static_cast<size_t>(s->mask->rowBytes) * 150);
  s->mask->data[10 * s->mask->rowBytes + 14] = 1;
  for (const Case& c : cases) {
    s->padded = c.padded;
    s->scale1024 = c.scale1024;
    qfSparseInvEntry win[64];
    int32_t n = 0;
    CollectCandidateWindowsFD(s, win, &n, 30 << 10, 1024, 30 << 10, 64);
    ASSERT_EQ(n, static_cast<int32_t>(c.windows.size())) << "padded " << c.padded << ", scale " << c.scale1024;
    for (int32_t i = 0; i < n; ++i)
      EXPECT_EQ(win[i].position, c.windows[static_cast<size_t>(i)]) << "padded " << c.padded << ", scale " << c.scale1024;
  }
}

// A window (its top-left packed as y * 1024 + x) lies in a found face when its centre (x + 10,
// y + 10) lies strictly inside the face's box.
TEST_F(StepFixture, WindowCentresStrictlyInsideAFoundFaceCount) {
  Push(s->foundFaces, C(0, 15, 40, 40, 40));
  Push(s->foundFaces, C(0, 15, 200, 100, 30));
  struct Row {
    int x, y, inside;
  } rows[] = {{31, 31, 1}, {30, 50, 0}, {50, 30, 0}, {69, 69, 1}, {70, 50, 0}, {50, 70, 0},
              {191, 91, 1}, {219, 119, 1}, {220, 100, 0}, {120, 60, 0}};
  for (const Row& r : rows) EXPECT_EQ(PointInFoundFacesFD(s->foundFaces, r.y * 1024 + r.x), r.inside) << r.x << "," << r.y;
  fpqf_qfClearSeq(s->foundFaces);
  EXPECT_EQ(PointInFoundFacesFD(s->foundFaces, 31 * 1024 + 31), 0);
}

// The admitted faces in level pixels: each side scaled by k = trunc(1024 / scale) in Q10; faces
// removed from the list are left out, and what the sequence held before is dropped.
TEST_F(StepFixture, ListedFacesBecomeFoundFacesInLevelPixels) {
  Push(s->foundFaces, C(0, 15, 1, 1, 1));
  list->count = 3;
  list->rects[0] = {100, 60, 159, 119};
  list->rects[1] = {10, 10, 49, 49};
  list->rects[2] = {301, 151, 330, 190};
  list->admitted[0] = 1;
  list->admitted[1] = 0;
  list->admitted[2] = 2;
  list->rects[3] = {200, 200, 229, 229};
  list->admitted[3] = 1;  // past the count: not on the list
  PushFacesAsRectsFD(1.5f, nullptr, list, s->foundFaces);  // k = 682
  ASSERT_EQ(SeqCount(s->foundFaces), 2);
  const FDCandidate& a = *CandAt(s->foundFaces, 0);
  const FDCandidate& b = *CandAt(s->foundFaces, 1);
  EXPECT_EQ(a.x, 66);  // (682 * 100) >> 10
  EXPECT_EQ(a.y, 39);
  EXPECT_EQ(a.w, 39);  // (60 * 682) >> 10
  EXPECT_EQ(a.h, 39);
  EXPECT_EQ(b.x, 200);
  EXPECT_EQ(b.y, 100);
  EXPECT_EQ(b.w, 19);
  EXPECT_EQ(b.h, 26);
}

// The whole-frame zoom at a fractional zoom: grey pixels and skin mask against the bilinear
// sampling written out per format (random luma and chroma around the skin test's edges).
namespace zoomref {

struct Tap {
  int i0, i1, frac;
};

Tap TapAt(int64_t p, int n) {
  const int64_t ip = p >> 16;
  if (ip < 0) return {0, 1, 0};
  if (ip >= n - 1) return {n - 2, n - 1, 65536};
  return {static_cast<int>(ip), static_cast<int>(ip) + 1, static_cast<int>(p & 0xFFFF)};
}

int Blend(int a, int b, int c, int d, int fx, int fy) {
  const int top = (a * 65536 + (b - a) * fx) >> 16, bottom = (c * 65536 + (d - c) * fx) >> 16;
  return (top * 65536 + (bottom - top) * fy) >> 16;
}

// Plane of bytes with element (x, y) at y * pitch + x * stride + offset.
int Sample(const std::vector<uint8_t>& p, int pitch, int stride, int offset, const Tap& tx, const Tap& ty) {
  auto at = [&](int x, int y) { return int{p[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * stride + offset]}; };
  return Blend(at(tx.i0, ty.i0), at(tx.i1, ty.i0), at(tx.i0, ty.i1), at(tx.i1, ty.i1), tx.frac, ty.frac);
}

bool Skin(int u, int v) { return !(-1437 * v + 1816 * u > 48512 || 1437 * v + 587 * u < 259072); }

}  // namespace zoomref

TEST_F(StepFixture, WholeFrameZoomSamplesGreyAndSkinAsWrittenPerFormat) {
  using namespace zoomref;
  const int W = 150, H = 120;
  Scene sc;
  sc.w = W;
  sc.h = H;
  std::mt19937 rng(2104);
  for (int k = 0; k < W * H; ++k) {
    sc.y.push_back(static_cast<uint8_t>(rng()));
    sc.u.push_back(static_cast<uint8_t>(90 + rng() % 60));   // Cb -38..21
    sc.v.push_back(static_cast<uint8_t>(120 + rng() % 60));  // Cr -8..51
  }
  s->zoom = 1.5f;
  s->zw = 100;
  s->zh = 80;
  const int step = 98304, o = (step >> 1) - 32768;
  for (const uint32_t fmt : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u, 0x501u, 0x201u}) {
    Frame fr = MakeFrame(sc, fmt, 3);
    const QSVL_OFFSCREEN& f = fr.f;
    s->frame = &fr.f;
    s->mask->width = 50;
    s->mask->height = 40;
    ZoomFDAndToGray_YUV422(s, list, 1);
    for (int j = 0; j < s->zh; ++j)
      for (int i = 0; i < s->zw; ++i) {
        const Tap tx = TapAt(o + int64_t{i} * step, W), ty = TapAt(o + int64_t{j} * step, H);
        int grey;
        if (fmt == 0x201) {
          const int B = Sample(fr.p0, f.pi32Pitch[0], 3, 0, tx, ty), G = Sample(fr.p0, f.pi32Pitch[0], 3, 1, tx, ty),
                    R = Sample(fr.p0, f.pi32Pitch[0], 3, 2, tx, ty);
          grey = (306 * R + 601 * G + 117 * B) >> 10;
          if (i % 2 == 0 && j % 2 == 0) {
            const int cb = std::clamp(((B - grey) * 578 + 131072) >> 10, 0, 255);
            const int cr = std::clamp(((R - grey) * 730 + 131072) >> 10, 0, 255);
            ASSERT_EQ(s->mask->data[(j / 2) * s->mask->rowBytes + i / 2], Skin(cb, cr) ? 1 : 0)
                << std::hex << fmt << std::dec << " mask " << i / 2 << "," << j / 2;
          }
        } else if (fmt == 0x501) {
          // Luma at even bytes; even rows sample one column less, so that their chroma pairs exist.
          grey = Sample(fr.p0, f.pi32Pitch[0], 2, 0, j % 2 ? tx : TapAt(o + int64_t{i} * step, W - 1), ty);
        } else {
          grey = Sample(fr.p0, f.pi32Pitch[0], 1, 0, tx, ty);
        }
        ASSERT_EQ(s->zoomed->data[j * s->zoomed->rowBytes + i], grey) << std::hex << fmt << std::dec << " grey " << i << "," << j;
      }
    if (fmt == 0x201) continue;
    for (int j = 0; j < 40; ++j)
      for (int i = 0; i < 50; ++i) {
        int U = 0, V = 0;
        const int cw = W / 2;
        if (fmt == 0x501) {
          // The pair of the luma sampled at zoomed (2i, 2j) and the next pair, by the luma's fraction.
          const Tap lx = TapAt(o + 2 * int64_t{i} * step, W - 1), ty = TapAt(o + 2 * int64_t{j} * step, H);
          const int g0 = std::min(lx.i0 / 2, cw - 1);
          const Tap tx{g0, std::min(g0 + 1, cw - 1), lx.frac};
          U = Sample(fr.p0, f.pi32Pitch[0], 4, 1, tx, ty);
          V = Sample(fr.p0, f.pi32Pitch[0], 4, 3, tx, ty);
        } else if (fmt == 0x601) {
          const Tap tx = TapAt(o + int64_t{i} * step, cw), ty = TapAt(o + int64_t{j} * step, H / 2);
          U = Sample(fr.p1, f.pi32Pitch[1], 1, 0, tx, ty);
          V = Sample(fr.p2, f.pi32Pitch[2], 1, 0, tx, ty);
        } else if (fmt == 0x603) {
          // Bytes 2 (c >> 16) and the next of a half-width row; the pair stops at the row's end.
          const int64_t c = (o >> 1) + int64_t{i} * (step >> 1);
          Tap tx{static_cast<int>(2 * (c >> 16)), static_cast<int>(2 * (c >> 16)) + 1, static_cast<int>(c & 0xFFFF)};
          if (tx.i1 > cw - 1) tx = {cw - 2, cw - 1, 65536};
          const Tap ty = TapAt(o + 2 * int64_t{j} * step, H);
          U = Sample(fr.p1, f.pi32Pitch[1], 1, 0, tx, ty);
          V = Sample(fr.p2, f.pi32Pitch[2], 1, 0, tx, ty);
        } else {
          const int rows = fmt == 0x803 ? H : H / 2;
          const int64_t rowStep = fmt == 0x803 ? 2 * int64_t{step} : step;
          const Tap tx = TapAt(o + int64_t{i} * step, cw), ty = TapAt(o + j * rowStep, rows);
          const int u = fmt == 0x802 ? 1 : 0;
          U = Sample(fr.p1, f.pi32Pitch[1], 2, u, tx, ty);
          V = Sample(fr.p1, f.pi32Pitch[1], 2, 1 - u, tx, ty);
        }
        ASSERT_EQ(s->mask->data[j * s->mask->rowBytes + i], Skin(U, V) ? 1 : 0)
            << std::hex << fmt << std::dec << " mask " << i << "," << j;
      }
  }
}

TEST(StillOutput, ResizeRectangleGivesASquareAboutTheCentre) {
  const QVL_RECT r = ResizeRectangle({10, 20, 33, 60}, 1.0f);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 28);
  EXPECT_EQ(r.right, 34);
  EXPECT_EQ(r.bottom, 52);
}

TEST_F(StepFixture, ModelCodesMapToOrientationCodesWithClipping) {
  struct Row {
    int code, orient;
    bool squared;
  } rows[] = {{15, 1, true}, {17, 1, true}, {19, 5, false}, {20, 12, false}, {31, 2, true}, {35, 7, false},
              {36, 6, false}, {47, 3, true}, {51, 11, false}, {52, 10, false}, {63, 4, true}, {67, 9, false},
              {68, 8, false}, {25, 0, true}, {80, 0, true}};
  const int n = sizeof rows / sizeof rows[0];
  // Boxes reaching past the left and bottom edges, and past the top and right ones (zoomed 400 x 300).
  const struct {
    QVL_RECT box, clipped;
  } edges[] = {{{-10, 280, 29, 319}, {0, 280, 29, 299}}, {{380, -10, 419, 29}, {380, 0, 399, 29}}};
  for (const auto& e : edges) {
    s->maxFaces = n;
    list->count = n;
    for (int i = 0; i < n; ++i) {
      list->codes[i] = rows[i].code;
      list->rects[i] = e.box;
      list->admitted[i] = 1;
    }
    FaceDetectResult out{s->output.pRects, 0, s->output.pCodes};
    std::vector<QVL_RECT> rects(n);
    std::vector<int32_t> codes(n);
    out.pRects = rects.data();
    out.pCodes = codes.data();
    fpqf_qfFDExpSmooth(&out, list, s);
    EXPECT_EQ(out.i32Count, n);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(codes[i], rows[i].orient) << rows[i].code;
      EXPECT_EQ(list->admitted[i], 2);
      // Clipped; a squared box is the square about the clipped box's centre.
      const QVL_RECT want = rows[i].squared ? ResizeRectangle(e.clipped, 1.0f) : e.clipped;
      EXPECT_EQ(rects[i].left, want.left) << rows[i].code;
      EXPECT_EQ(rects[i].top, want.top) << rows[i].code;
      EXPECT_EQ(rects[i].right, want.right) << rows[i].code;
      EXPECT_EQ(rects[i].bottom, want.bottom) << rows[i].code;
    }
  }
}

TEST(StillApi, RefusesBadArgumentsAndNormalisesSettings) {
  const Tables t = MakeTables(true);
  FDHandle* h = nullptr;
  EXPECT_EQ(CreateStillDetector(nullptr, &h, 8, 30, 0, t.view()), 2);
  EXPECT_EQ(CreateStillDetector(nullptr, &h, 8, 52, 4, t.view()), 2);  // level rows hold 1024 entries
  EXPECT_EQ(CreateStillDetector(nullptr, nullptr, 8, 30, 4, t.view()), 2);
  Tables broken = t;
  broken.sparse[0].resize(5);
  EXPECT_EQ(CreateStillDetector(nullptr, &h, 8, 30, 4, broken.view()), 1);
  EXPECT_EQ(h, nullptr);
  // Modes 2 to 9 are kept, any other becomes 2.
  for (int mode : {0, 1, 2, 9, 10, 12}) {
    Detector d(t, mode, 30, 4);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.h->pState->orientMode, mode >= 2 && mode <= 9 ? mode : 2) << mode;
  }
  Detector d(t, 8, 30, 4);
  for (int p : {3, -1, 1, 2}) {
    EXPECT_EQ(QFD_SetFaceOutPriority(d.h, p), 0);
    EXPECT_EQ(d.h->pState->priority, p == 1 || p == 2 ? p : 0) << p;
  }
  EXPECT_EQ(QFD_SetFaceOutPriority(nullptr, 1), 2);
  EXPECT_EQ(QFD_UninitialFaceEngine(nullptr, nullptr), 0);
  const pfqfFD_Version* v = Norvale_Face_Detection_GetVersion();
  EXPECT_EQ(v->version[2], 12523);
  EXPECT_STREQ(v->date, "02/05/2015");

  Frame f = MakeFrame(MakeScene(64, 48, 0, 0, 0, 1, false), 0x801);
  Result res(4);
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, nullptr, &f.f, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, nullptr, &res.r, nullptr, nullptr), 2);
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, nullptr, nullptr, nullptr), 2);
}

// The work images a detector makes for its side S = 20 x the scale parameter, all in its arena:
// the integral images hold the S + 1 rows of a full level and the two scratch rows below them.
// A detection with anything from no room to all it needs beyond its detector answers 4, never 0
// with fewer faces (a grouping whose partition or scratch was refused lost its hits), gives every
// block back, and the detector's next call with room finds the face a fresh detector finds.
TEST(StillApi, ACallShortOfMemoryAnswersFourNeverNoFace) {
  const Tables t = MakeTables(true);
  const Scene sc = MakeScene(320, 240, 120, 70, 60);
  Frame f = MakeFrame(sc, 0x801);
  Result fresh(4);
  {
    Detector d(t, 8, 30, 4);
    ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &fresh.r, nullptr, nullptr), 0);
    ASSERT_EQ(fresh.r.i32Count, 1);
  }
  Pool pool(16 << 20);
  const uint64_t free0 = pool.largestFree();
  FDHandle* h = nullptr;
  ASSERT_EQ(CreateStillDetector(pool.handle(), &h, 8, 30, 4, t.view()), 0);
  const RoomSweep n = SweepPoolRoom(pool, [&](MHandle m) {
    Result res(4);
    const int32_t rc = QFD_StillImageFaceDetection(m, h, &f.f, &res.r, nullptr, nullptr);
    if (rc == kErrMemory) return res.r.i32Count == 0 ? RoomAnswer::kRefused : RoomAnswer::kWrong;
    const bool same = rc == kOk && res.r.i32Count == 1 && std::memcmp(&res.rects[0], &fresh.rects[0], sizeof(QVL_RECT)) == 0 &&
                      res.codes[0] == fresh.codes[0];
    return same ? RoomAnswer::kWhole : RoomAnswer::kWrong;
  });
  EXPECT_GT(n.refused, 0);
  EXPECT_EQ(n.wrong, 0);
  EXPECT_TRUE(n.whole);
  EXPECT_TRUE(n.poolKeptWhole);
  QFD_UninitialFaceEngine(pool.handle(), h);
  EXPECT_EQ(pool.largestFree(), free0);
}

// A creation that lacks memory for a table says so: the cascade code would tell a host that its
// tables are bad. A table that is bad says that at any room. The loads run short in a band of
// about 20 KB below the least room that suffices; a step of 512 bytes meets it.
TEST(StillApi, ACreationShortOfMemoryAnswersFourAndABadTableOne) {
  const Tables t = MakeTables(true);
  Pool pool(16 << 20);
  const uint64_t fresh = pool.largestFree();
  auto createIn = [&](uint64_t room) {
    void* hog = MMemAlloc(pool.handle(), fresh - room - 16);
    FDHandle* h = nullptr;
    const int32_t rc = CreateStillDetector(pool.handle(), &h, 8, 30, 4, t.view());
    if (rc == kOk) QFD_UninitialFaceEngine(pool.handle(), h);
    MMemFree(pool.handle(), hog);
    EXPECT_EQ(pool.largestFree(), fresh) << room;
    return rc;
  };
  uint64_t lo = 32, hi = fresh - 64;
  ASSERT_NE(createIn(lo), kOk);
  ASSERT_EQ(createIn(hi), kOk);
  while (hi - lo > 8) {
    const uint64_t mid = (lo + hi) / 2 / 8 * 8;
    (createIn(mid) == kOk ? hi : lo) = mid;
  }
  for (uint64_t room = 32; room < hi; room += 512) ASSERT_EQ(createIn(room), kErrMemory) << "room " << room;

  for (const bool sparse : {false, true}) {
    nce::qfd::StillCascadeTables bad = t.view();
    (sparse ? bad.sparseWords[3] : bad.haarWords[3]) -= 1;
    FDHandle* h = nullptr;
    EXPECT_EQ(CreateStillDetector(pool.handle(), &h, 8, 30, 4, bad), kErrCascade) << sparse;
    EXPECT_EQ(h, nullptr);
  }
}

TEST(StillApi, WorkImagesHaveTheSizesOfTheirSide) {
  const Tables t = MakeTables(true);
  // A scale parameter below 2 counts as 2; each one up to the largest gets its images.
  for (int scaleParam = 1; scaleParam <= kMaxScaleParam; ++scaleParam) {
    Detector d(t, 8, scaleParam, 4);
    ASSERT_EQ(d.rc, 0) << scaleParam;
    const FDState* s = d.h->pState;
    const int S = 20 * std::max(scaleParam, 2), M = (S + 1) >> 1;
    EXPECT_EQ(s->scaleParam, std::max(scaleParam, 2));
    const struct {
      const qfImage* img;
      int w, h;
      uint32_t depth;
    } images[] = {{s->mask, M, M, QF_DEPTH_8U},           {s->patch, 50, 50, QF_DEPTH_8U},
                  {s->patchSum, 51, 51, QF_DEPTH_32S},    {s->squareSum, 1024, S + 3, QF_DEPTH_32S},
                  {s->levelSum, 1024, S + 3, QF_DEPTH_16S}, {s->zoomed, S, S, QF_DEPTH_8U},
                  {s->level, S, S, QF_DEPTH_8U},          {s->patchSquare, 51, 51, QF_DEPTH_32S}};
    const uint8_t* begin = s->arena->base;
    const uint8_t* end = begin + s->arena->size;
    for (const auto& im : images) {
      ASSERT_NE(im.img, nullptr);
      EXPECT_EQ(im.img->width, im.w) << S;
      EXPECT_EQ(im.img->height, im.h) << S << " " << im.w;
      EXPECT_EQ(im.img->depth, im.depth) << S << " " << im.w;
      EXPECT_TRUE(im.img->data >= begin && im.img->data + int64_t{im.img->rowBytes} * im.img->height <= end) << S;
    }
  }
}

TEST(StillApi, RefusesFramesWhosePlanesDoNotCoverWhatIsRead) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  const Scene sc = MakeScene(64, 48, 0, 0, 0, 1, false);
  struct Case {
    uint32_t fmt;
    void (*spoil)(QSVL_OFFSCREEN&);
  } cases[] = {
      {0x701, [](QSVL_OFFSCREEN&) {}},                             // grey: not read by the zoom
      {0x801, [](QSVL_OFFSCREEN& f) { f.u32PixelArrayFormat = 0xC01; }},
      {0x601, [](QSVL_OFFSCREEN& f) { f.ppu8Plane[2] = nullptr; }},
      {0x603, [](QSVL_OFFSCREEN& f) { f.ppu8Plane[1] = nullptr; }},
      {0x801, [](QSVL_OFFSCREEN& f) { f.ppu8Plane[1] = nullptr; }},
      {0x501, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[0] = f.i32Width; }},
      {0x603, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[1] = 3; }},
      {0x601, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[1] = f.i32Width / 2 - 1; }},  // a chroma row short by one
      {0x601, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[2] = f.i32Width / 2 - 1; }},
      {0x201, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[0] = -1; }},
      {0x801, [](QSVL_OFFSCREEN& f) { f.i32Width = 0; }},
      {0x801, [](QSVL_OFFSCREEN& f) { f.i32Height = 1; }},  // no second row to blend with
      {0x801, [](QSVL_OFFSCREEN& f) { f.i32Width = 1; }},
  };
  for (const Case& c : cases) {
    Frame f = MakeFrame(sc, c.fmt == 0x701 ? 0x801 : c.fmt);
    f.f.u32PixelArrayFormat = c.fmt;
    c.spoil(f.f);
    Result res(4);
    EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 2) << std::hex << c.fmt;
  }
}

// A frame 32768 detection sides long or longer cannot be zoomed in 16.16 steps of 32 bits: it is
// refused before a pixel is read (its step used to wrap, and every zoomed pixel came from one),
// with a count of 0.
TEST(StillApi, FramesBeyondTheZoomStepAreRefused) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 2, 4);
  std::vector<uint8_t> luma(64, 128), chroma(64, 128);
  for (const int32_t w : {1310720, 1400000}) {
    QSVL_OFFSCREEN f{};
    f.u32PixelArrayFormat = 0x801;
    f.i32Width = w, f.i32Height = 200000;
    f.ppu8Plane[0] = luma.data(), f.ppu8Plane[1] = chroma.data();
    f.pi32Pitch[0] = f.pi32Pitch[1] = w;
    Result res(4);
    EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f, &res.r, nullptr, nullptr), 2) << w;
    EXPECT_EQ(res.r.i32Count, 0) << "a refused frame keeps no count of before";
  }
}

// A 4:2:2 semi-planar frame 16384 detection sides long zooms with a step of 2^30, so its chroma
// rows lie 2^31 steps apart: every mask row comes from its own chroma rows (the row step used to
// wrap, and every row after the first read chroma row 0). The planes are reserved, not touched,
// so only the sampled rows cost memory.
TEST(StillApi, SemiPlanar422MaskRowsFollowTheZoomOnTheLongestFrames) {
  const Tables t = MakeTables(false, false);  // nothing fires: the mask stays as the zoom made it
  Detector d(t, 8, 2, 4);
  ASSERT_EQ(d.rc, 0);
  const int32_t W = 93624, H = 655360;
  const size_t bytes = static_cast<size_t>(W) * H;
  void* y = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  void* uv = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (y == MAP_FAILED || uv == MAP_FAILED) {
    if (y != MAP_FAILED) munmap(y, bytes);
    if (uv != MAP_FAILED) munmap(uv, bytes);
    GTEST_SKIP() << "cannot reserve two planes of " << bytes << " bytes";
  }
  // Skin (U = V = 128) only on the chroma rows each mask row samples; every other row is 0.
  auto* c = static_cast<uint8_t*>(uv);
  const int64_t s = int64_t{1} << 30, o = (s >> 1) - 32768;
  for (int64_t j = 0; j < 20; ++j) {
    const int64_t r = (o + j * 2 * s) >> 16;
    for (int64_t rr = r; rr <= r + 1 && rr < H; ++rr) std::memset(c + rr * W, 128, W);
  }
  QSVL_OFFSCREEN f{};
  f.u32PixelArrayFormat = 0x803;
  f.i32Width = W, f.i32Height = H;
  f.ppu8Plane[0] = static_cast<uint8_t*>(y), f.ppu8Plane[1] = c;
  f.pi32Pitch[0] = f.pi32Pitch[1] = W;
  Result res(4);
  EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f, &res.r, nullptr, nullptr), 0);
  const qfImage* m = d.h->pState->mask;
  ASSERT_EQ(m->height, 20);
  for (int32_t j = 0; j < m->height; ++j)
    for (int32_t i = 0; i < m->width; ++i) EXPECT_EQ(m->data[j * m->rowBytes + i], 1) << i << ", " << j;
  munmap(y, bytes);
  munmap(uv, bytes);
}

TEST(StillApi, ExtremeRatiosAndTinyFramesGiveNoFace) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  for (auto wh : {std::pair{400, 50}, std::pair{19, 19}, std::pair{1, 30}, std::pair{3, 3}}) {
    Frame f = MakeFrame(MakeScene(wh.first, wh.second, 0, 0, 0, 1, false), 0x601);
    Result res(4);
    EXPECT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), wh.first < 2 ? 2 : 0);
    if (wh.first >= 2) {
      EXPECT_EQ(res.r.i32Count, 0);  // no stale count is left behind
    }
  }
}

}  // namespace
