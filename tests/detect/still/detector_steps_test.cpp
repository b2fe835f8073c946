// Steps of the still detector on small fixtures: the same-face predicate, grouping, association
// and admission, the Haar pairing and verification, window collection, the output conversion
// with its code table and clipping, and the API's argument checks.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/test_pool.h"
#include "still_fixtures.h"

namespace {

using namespace stilltest;
using namespace nce::qfd;

FDCandidate C(int conf, int code, int x, int y, int w, int count = 1) { return {conf, code, x, y, w, w, count}; }

struct StepFixture : CallStateFixture {
  void Push(qfSeq* q, const FDCandidate& c) { fpqf_qfSeqPush(q, &c, nullptr); }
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

TEST_F(StepFixture, OtherOrientationsAdmitOnlyClustersOfTwoOrMore) {
  s->orientation = 2;
  Push(s->candidates[1], C(90, 31, 40, 40, 30, 1));
  AssociateAndAdmitFD(list, s, s->candidates[1], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 0);
  s->orientation = 1;
  AssociateAndAdmitFD(list, s, s->candidates[1], s->setAside, nullptr, &s->output, nullptr, nullptr);
  EXPECT_EQ(list->count, 1);
}

TEST_F(StepFixture, FinalAdmissionTakesOnlyHitsOfConfidence101) {
  Push(s->hits, C(100, 15, 40, 40, 30));
  Push(s->hits, C(101, 15, 200, 100, 30));
  FinalAdmissionFD(nullptr, list, s);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(list->rects[0].left, 200);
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
}

class VerifyFixture : public StepFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(VerifyFixture, ConfirmsWithAPairOrRemovesTheFace) {
  const bool passes = GetParam();
  Tables tt = MakeTables(passes);
  Detector dd(tt, 8, 30, 4);
  ASSERT_EQ(dd.rc, 0);
  FDState* st = dd.h->pState;
  FDFaceList* l = dd.h->pFaceList;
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
  l->codes[0] = 15;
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
  st->storage = nullptr;
  for (int k = 0; k < 4; ++k) st->candidates[k] = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Haar, VerifyFixture, ::testing::Bool());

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
  s->maxFaces = n;
  list->count = n;
  for (int i = 0; i < n; ++i) {
    list->codes[i] = rows[i].code;
    list->rects[i] = {-10, 280, 29, 319};  // reaches past the left and bottom edges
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
    // Clipped to (0, 280, 29, 299); a squared box is the square about that box's centre.
    const QVL_RECT want = rows[i].squared ? ResizeRectangle({0, 280, 29, 299}, 1.0f) : QVL_RECT{0, 280, 29, 299};
    EXPECT_EQ(rects[i].left, want.left);
    EXPECT_EQ(rects[i].top, want.top);
    EXPECT_EQ(rects[i].right, want.right);
    EXPECT_EQ(rects[i].bottom, want.bottom);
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
  for (int mode : {0, 12}) {
    Detector d(t, mode, 30, 4);
    ASSERT_EQ(d.rc, 0);
    EXPECT_EQ(d.h->pState->orientMode, 2);
  }
  Detector d(t, 8, 30, 4);
  for (int p : {3, -1, 1}) {
    EXPECT_EQ(QFD_SetFaceOutPriority(d.h, p), 0);
    EXPECT_EQ(d.h->pState->priority, p == 1 ? 1 : 0);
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
      {0x801, [](QSVL_OFFSCREEN& f) { f.ppu8Plane[1] = nullptr; }},
      {0x501, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[0] = f.i32Width; }},
      {0x603, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[1] = 3; }},
      {0x201, [](QSVL_OFFSCREEN& f) { f.pi32Pitch[0] = -1; }},
      {0x801, [](QSVL_OFFSCREEN& f) { f.i32Width = 0; }},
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
// refused before a pixel is read (its step used to wrap, and every zoomed pixel came from one).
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
