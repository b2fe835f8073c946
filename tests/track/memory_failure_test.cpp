// The tracker on a memory pool too small for it: every creation either succeeds or answers 4
// (1 while the cascades load) and gives back all it took, and frames, still images and release on a nearly full pool do
// not crash and leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "norvale/mmem.h"
#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"

using namespace tracktest;

namespace {

struct Pool {
  std::vector<uint64_t> buffer;
  MHandle h = nullptr;
  uint64_t fresh = 0;
  explicit Pool(size_t bytes) : buffer((bytes + 7) / 8) {
    h = MMemMgrCreate(buffer.data(), buffer.size() * 8);
    fresh = GetMaxAllocMemSize(h);
  }
  ~Pool() { MMemMgrDestroy(h); }
};

// The 640 x 480 NV21 engine every case here makes.
int32_t CreateEngine(MHandle mem, const Tables& tables, FaceTrackResult* res, TrackEngineHandle** h) {
  TrackFrameInfo info{640, 480, 0x802, 640};
  return nce::track::CreateTrackEngine(mem, &info, res, h, 7, 16, 4, tables.view());
}

// Smallest pool (in steps of `step` bytes from `from`) that a 640 x 480 engine fits in.
size_t SmallestPoolForEngine(const Tables& tables, size_t from, size_t step) {
  for (size_t n = from;; n += step) {
    Pool p(n);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    if (CreateEngine(p.h, tables, &res, &h) == 0) {
      QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
      return n;
    }
  }
}

TEST(TrackerMemory, CreationFailsWithFourAndGivesEverythingBack) {
  Tables tables = StandInTables();
  const size_t need = SmallestPoolForEngine(tables, 64 * 1024, 64 * 1024);
  // Pools from far too small to just enough, in steps fine enough to fail in every allocation.
  for (size_t n = 4096; n < need + 64 * 1024; n += need / 97 + 1) {
    Pool p(n);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    const int32_t rc = CreateEngine(p.h, tables, &res, &h);
    if (rc != 0) {
      // A cascade that cannot be loaded for want of memory counts as not loaded.
      ASSERT_TRUE(rc == 4 || rc == 1) << n << ": " << rc;
      EXPECT_EQ(h, nullptr) << n;
      EXPECT_EQ(res.rects, nullptr) << n;
      EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh) << "pool of " << n << " bytes kept blocks after a failed creation";
      continue;
    }
    QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
    EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh) << n;
  }
}

TEST(TrackerMemory, FramesOnANearlyFullPoolDoNotCrashOrLeak) {
  Tables tables = StandInTables();
  const size_t need = SmallestPoolForEngine(tables, 64 * 1024, 16 * 1024);
  Nv scene = MakeScene(640, 480, 200, 120, 180);
  for (size_t slack : {0, 2000, 6000, 12000, 30000, 80000, 200000}) {
    Pool p(need + slack);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    TrackFrameInfo info{640, 480, 0x802, 640};
    ASSERT_EQ(CreateEngine(p.h, tables, &res, &h), 0) << slack;
    TrackFrame f = scene.frame();
    for (int i = 0; i < 12; ++i) {
      const int32_t rc = QMFPQF_FaceFeatureDetect(p.h, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr);
      EXPECT_LE(rc, 1) << slack << " frame " << i;
      EXPECT_GE(rc, 0);
      EXPECT_LE(res.count, 4);
    }
    FaceTrackResult still{};
    still.rects = res.rects;
    const int32_t rc = QMFPQF_StillImageFaceDetection(p.h, h, &f, &still, &info, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(rc == 0 || rc == 4) << slack << ": " << rc;
    if (rc == 4) {
      EXPECT_EQ(still.count, 0);
    }
    QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
    EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh) << slack;
  }
}

// A still image on a pool with room for its face list but not for the candidate rows the video
// frames keep: it answers 4 with no face and, as the rows could not be kept, the next frame starts
// without stored or carried candidates. The engine goes on tracking and gives everything back.
TEST(TrackerMemory, StillImageWithoutRoomForTheKeptCandidatesDropsThem) {
  Tables tables = StandInTables();
  Pool p(8 << 20);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  TrackFrameInfo info{640, 480, 0x802, 640};
  ASSERT_EQ(CreateEngine(p.h, tables, &res, &h), 0);
  Nv scene = MakeScene(640, 480, 200, 120, 180);
  TrackFrame f = scene.frame();
  ASSERT_LE(QMFPQF_FaceFeatureDetect(p.h, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  TrackEngineState* s = h->state;
  s->storedCands[0][0] = {100, 0, 60, 40, 45, 45, 2};
  s->storedCounts[0] = 1;
  s->carriedGroups[2][0] = {90, 0, 10, 10, 30, 30, 1};
  s->carriedCounts[2] = 1;
  // Fill the pool with small blocks and give one back: the face list fits in that hole only.
  std::vector<void*> fill;
  while (void* q = MMemAlloc(p.h, 256)) fill.push_back(q);
  ASSERT_FALSE(fill.empty());
  MMemFree(p.h, fill.back());
  fill.pop_back();
  FaceTrackResult still{};
  still.rects = res.rects;
  still.count = 3;
  EXPECT_EQ(QMFPQF_StillImageFaceDetection(p.h, h, &f, &still, &info, nullptr, nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(still.count, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(s->storedCounts[k], 0) << k;
    EXPECT_EQ(s->carriedCounts[k], 0) << k;
  }
  EXPECT_EQ(s->stillMode, 0);
  EXPECT_EQ(h->table->count, 0);
  for (void* q : fill) MMemFree(p.h, q);
  int found = 0;
  for (int i = 0; i < 6 && !found; ++i) {
    ASSERT_LE(QMFPQF_FaceFeatureDetect(p.h, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    found = res.count;
  }
  EXPECT_EQ(found, 1);
  QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
  EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh);
}


// The re-detection of a track keeps its hits in a sequence; when the pool has no block left for
// the first one, the track is not found: its box and counts stay, the sequence is left empty and
// the cascade runs all its stages again (the first attempt runs a prefix of ten).
TEST(TrackerMemory, RedetectionWithoutRoomForItsHitsFindsNothingAndRestoresTheCascade) {
  using namespace nce::detect;
  using namespace nce::track;
  Tables tables = StandInTables();
  tables.words[0] = WriteSparseTable(FiringModel(16), TableForm::kFull);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(CreateEngine(nullptr, tables, &res, &h), 0);
  TrackEngineState* s = h->state;
  TrackTable* t = h->table;
  qfSparseCascade* c = s->frontalCascade;
  ASSERT_EQ(c->stageCount, 13);
  Nv scene = MakeScene(640, 480, 200, 120, 180);
  TrackFrame f = scene.frame();
  ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  s->frame = &f;
  const QVL_RECT box = {200, 120, 379, 299};
  for (bool starved : {false, true}) {
    SCOPED_TRACE(starved ? "no block left" : "room");
    Pool p(256 * 1024);
    // Blocks just large enough for the sequence's own record: every hit needs a block of its own.
    qfMemStorage* storage = fpqf_qfCreateMemStorage(16 + ((static_cast<int32_t>(sizeof(qfSeq)) + 7) & ~7) + 8, p.h);
    ASSERT_NE(storage, nullptr);
    s->seqGroup = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), storage, p.h);
    ASSERT_NE(s->seqGroup, nullptr);
    std::vector<void*> fill;
    if (starved)
      while (void* q = MMemAlloc(p.h, 64)) fill.push_back(q);
    EmptyTable(t);
    OpenTrack(t, 0, box, 0, 0);
    t->count = 1;
    t->updated[0] = 0;
    t->hits[0] = 3;
    t->misses[0] = 2;
    const int32_t found = LocalRedetectFace(p.h, c, t, s, 0, BoxCx(box), BoxCy(box), BoxW(box), 0);
    EXPECT_EQ(found, starved ? 0 : 1);
    EXPECT_EQ(t->updated[0], starved ? 0 : 1);
    EXPECT_EQ(t->misses[0], starved ? 2 : 0);
    if (starved) {
      EXPECT_EQ(t->hits[0], 3);
      EXPECT_EQ(std::memcmp(&t->box[0], &box, sizeof box), 0);
    }
    EXPECT_EQ(s->seqGroup->total, 0);
    EXPECT_EQ(c->stageCount, 13);
    for (void* q : fill) MMemFree(p.h, q);
    s->seqGroup = nullptr;
    fpqf_qfReleaseMemStorage(&storage, p.h);
    EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh);
  }
  s->frame = nullptr;
  QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// A whole-frame scan whose sequences cannot be made measures no brightness; the side search
// after it keeps the scene out of dark mode, and once memory is back a bright scene is searched
// without the log stretch.
TEST(TrackerMemory, ScanThatCouldNotRunMeasuresNoDarkScene) {
  Tables tables = StandInTables();
  Pool p(8 << 20);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(CreateEngine(p.h, tables, &res, &h), 0);
  Nv scene = MakeScene(640, 480, 200, 120, 180, false);
  TrackFrame f = scene.frame();
  TrackEngineState* s = h->state;
  // Room for the step's storage records, none for a block of sequence elements.
  std::vector<void*> fill;
  while (void* q = MMemAlloc(p.h, 256)) fill.push_back(q);
  for (int k = 0; k < 4; ++k) {
    MMemFree(p.h, fill.back());
    fill.pop_back();
  }
  // Whole frame, mid scale, centre, then the side search that decides the dark mode.
  for (int i = 0; i < 4; ++i) {
    ASSERT_LE(QMFPQF_FaceFeatureDetect(p.h, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1) << i;
    EXPECT_EQ(s->searchMode, i) << i;
  }
  EXPECT_EQ(s->darkMode, 0);
  for (void* q : fill) MMemFree(p.h, q);
  ASSERT_LE(QMFPQF_FaceFeatureDetect(p.h, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(s->searchMode, 0);
  EXPECT_EQ(s->darkApplied, 0);
  EXPECT_GT(s->meanGray, 16);
  QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
  EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh);
}

}  // namespace

// A still image on a pool with room for anything from none to all it needs: it answers 4 with no
// face, never 0 with a shorter list (a pass whose storage, sequences or scratch were refused
// searched nothing), gives every block back, and the engine's next still image with room finds
// what a fresh engine finds.
TEST(TrackerMemory, StillImageOnAPoolOfAnyRoomAnswersFourOrTheWholeResult) {
  Tables tables = StandInTables();
  Nv scene = MakeScene(640, 480, 200, 120, 180);
  TrackFrame f = scene.frame();
  TrackFrameInfo info{640, 480, 0x802, 640};
  FaceTrackResult fresh{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(CreateEngine(nullptr, tables, &fresh, &h), 0);
  ASSERT_EQ(QMFPQF_StillImageFaceDetection(nullptr, h, &f, &fresh, &info, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(fresh.count, 1);
  const QVL_RECT box = fresh.rects[0];
  QMFPQF_UninitialFaceEngine(nullptr, &h, &fresh.rects);

  Pool p(8 << 20);
  FaceTrackResult res{};
  ASSERT_EQ(CreateEngine(p.h, tables, &res, &h), 0);
  const uint64_t free0 = GetMaxAllocMemSize(p.h);
  auto same = [&](const FaceTrackResult& r) {
    return r.count == 1 && std::memcmp(&r.rects[0], &box, sizeof box) == 0;
  };
  int refused = 0;
  bool whole = false;
  for (uint64_t room = 0; !whole && room + 64 < free0; room += 32) {
    void* hog = MMemAlloc(p.h, free0 - room - 16);
    ASSERT_NE(hog, nullptr) << room;
    FaceTrackResult still{};
    still.rects = res.rects;
    const int32_t rc = QMFPQF_StillImageFaceDetection(p.h, h, &f, &still, &info, nullptr, nullptr, nullptr, nullptr);
    MMemFree(p.h, hog);
    ASSERT_EQ(GetMaxAllocMemSize(p.h), free0) << "room " << room;
    whole = rc == 0 && same(still);
    if (!whole) {
      ASSERT_EQ(rc, 4) << "room " << room << ": " << still.count << " faces";
      EXPECT_EQ(still.count, 0) << room;
      ++refused;
      FaceTrackResult again{};
      again.rects = res.rects;
      ASSERT_EQ(QMFPQF_StillImageFaceDetection(p.h, h, &f, &again, &info, nullptr, nullptr, nullptr, nullptr), 0);
      ASSERT_TRUE(same(again)) << "after room " << room;
    }
  }
  EXPECT_TRUE(whole);
  EXPECT_GT(refused, 0);
  QMFPQF_UninitialFaceEngine(p.h, &h, &res.rects);
  EXPECT_EQ(GetMaxAllocMemSize(p.h), p.fresh);
}
