// Face set reset with host faces and outlines: outlines per model, statuses, skin contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/framework/qvl_context.h"
#include "common/photo_frames.h"
#include "engine_test_util.h"
#include "norvale/mmem.h"
#include "norvale/qmfb.h"

namespace {

// Takes every block the pool still has, so that the next allocation fails.
std::vector<void*> TakeAllOf(MHandle pool) {
  std::vector<void*> taken;
  for (uint64_t m; (m = GetMaxAllocMemSize(pool)) >= 8;) {
    void* p = MMemAlloc(pool, m);
    if (!p) break;
    taken.push_back(p);
  }
  return taken;
}

// A context on a 64 MB pool of its own, whose room a test can take away.
struct PooledContext {
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(64) << 20);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  QVL_HANDLE h = nullptr;
  int32_t created = pool ? QVL_Create(pool, nullptr, &h) : -1;
  ~PooledContext() {
    QVL_Release(h);
    MMemMgrDestroy(pool);
  }
};

using nce::test::host_faces;
using nce::test::LogCapture;
using nce::test::TestFrame;

constexpr uint32_t kPreviewDefault = 0x111380;
constexpr uint32_t kPreviewAlt = 0x10302;
constexpr uint32_t kCapture = 0x100101;

bool same_box(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class FaceReset : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0); }
  void TearDown() override { QVL_Release(h); }

  int32_t reset(const QVL_FACERECT* faces, const OutlineRef* outlines, uint32_t model) {
    return QVL_ResetFaceInImage(h, &frame.frame(), faces, outlines, &param, &info, model);
  }
  // The five warps of face i.
  std::vector<int> warps(int i) const {
    return {param.eNoseHighlight.status[i], param.eEyeEnlargment.status[i], param.eSmileDefine.status[i],
            param.eCheekLift.status[i], param.eSlenderFace.status[i]};
  }
  std::vector<int> skin(int i) const {
    return {param.eSkinSoften.status[i], param.eSkinBright.status[i], param.eFoundation.status[i]};
  }

  QVL_HANDLE h = nullptr;
  TestFrame frame{QSVL_FMT_YUYV, 64, 48, 100};
  QVL_PARAM param{};
  QVL_FACERECT info{};
  LogCapture log;
};

std::vector<QVL_POINT> points(int n, int base) {
  std::vector<QVL_POINT> p(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) p[static_cast<size_t>(k)] = QVL_POINT{base + k, base + 2 * k + 1};
  return p;
}

TEST_F(FaceReset, NinetyFivePointRequestWithoutHostPointsAnswers1602AndMarksTheWarpsInvalid) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}});
  h->outline[0] = FaceOutline95{};
  h->outline[0].pt[7] = QVL_POINT{5, 6};  // stale point of an earlier face in this slot
  EXPECT_EQ(reset(&faces, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
  EXPECT_EQ(h->outline[0].lPtNum, 95);
  for (const QVL_POINT& p : h->outline[0].pt) ASSERT_TRUE(p.x == 0 && p.y == 0);
  EXPECT_EQ(warps(0), (std::vector<int>{3, 3, 3, 3, 3}));
  EXPECT_EQ(skin(0), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(warps(1), (std::vector<int>{4, 4, 4, 4, 4}));
  EXPECT_EQ(info.lFaceNum, 1);
  EXPECT_TRUE(log.has("Face(0) Outline Error! res=-1602, time=0ms\n"));
  EXPECT_TRUE(log.has("Error: QVL_ResetFaceInImage=-1602!!!\n"));

  // The same face on the next frame keeps its outline and the reset succeeds.
  log.clear();
  EXPECT_EQ(reset(&faces, nullptr, kPreviewDefault), 0);
  EXPECT_TRUE(log.has("Face(0) Outline detect skip and the Outline is OK! time=0ms\n"));
  EXPECT_TRUE(log.has("----Outline Pts=95\n"));
  EXPECT_EQ(warps(0), (std::vector<int>{2, 2, 2, 2, 2}));

  // A moved face asks again.
  const QVL_FACERECT moved = host_faces({{12, 10, 42, 40}});
  EXPECT_EQ(reset(&moved, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
}

TEST_F(FaceReset, AlternativePreviewWordAsksForNoOutline) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}});
  EXPECT_EQ(reset(&faces, nullptr, kPreviewAlt), 0);
  EXPECT_EQ(h->outline[0].lPtNum, 0);
  EXPECT_EQ(warps(0), (std::vector<int>{4, 4, 4, 4, 4}));
  EXPECT_EQ(skin(0), (std::vector<int>{2, 2, 2}));
}

struct HostCase {
  int count;
  std::vector<int> warps;
};

class HostOutlines : public FaceReset, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostOutlines, AreCopiedAndDecideTheDefaults) {
  const int n = GetParam().count;
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}}, 90);
  std::vector<QVL_POINT> a = points(n, 3), b = points(n, 30);
  const OutlineRef refs[2] = {{a.data(), n}, {b.data(), n}};
  EXPECT_EQ(reset(&faces, refs, kPreviewDefault), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h->outline[i].lPtNum, n);
    EXPECT_EQ(std::memcmp(h->outline[i].pt, i ? b.data() : a.data(), sizeof(QVL_POINT) * n), 0);
    EXPECT_EQ(warps(i), GetParam().warps);
    EXPECT_EQ(h->lOrient[i], 2);
  }
  EXPECT_EQ(warps(2), (std::vector<int>{4, 4, 4, 4, 4}));
}

INSTANTIATE_TEST_SUITE_P(Counts, HostOutlines,
                         ::testing::Values(HostCase{4, {4, 2, 2, 4, 2}}, HostCase{16, {4, 2, 2, 4, 2}},
                                           HostCase{95, {2, 2, 2, 2, 2}}));

TEST_F(FaceReset, RefusesHostOutlinesThatCouldOverrunAnOutline) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}});
  std::vector<QVL_POINT> big = points(200, 1);
  h->outline[0].lPtNum = 0;
  const struct { int64_t first, second; bool nullPoints; } cases[] = {
      {96, 96, false}, {200, 200, false}, {5, 5, false}, {-4, -4, false}, {16, 95, false}, {16, 16, true}};
  for (const auto& c : cases) {
    const OutlineRef refs[2] = {{big.data(), c.first}, {c.nullPoints ? nullptr : big.data(), c.second}};
    EXPECT_EQ(reset(&faces, refs, kPreviewDefault), QVL_ERR_INVALID_PARAM) << c.first << "/" << c.second;
    EXPECT_EQ(h->outline[0].lPtNum, 0);
  }
}

TEST_F(FaceReset, TakesAtMost32HostFacesAndRefusesANegativeCount) {
  QVL_FACERECT faces{};
  faces.lFaceNum = 40;
  for (int i = 0; i < 32; ++i) faces.rcFace[i] = QVL_RECT{i, i, i + 10, i + 10};
  EXPECT_EQ(reset(&faces, nullptr, kPreviewAlt), 0);
  EXPECT_EQ(info.lFaceNum, 32);
  EXPECT_EQ(h->lFaceNum, 32);
  EXPECT_EQ(info.rcFace[31].left, 31);
  // The log tells what the host handed in, so that the dropped faces show.
  EXPECT_TRUE(log.has("pFaceRect: lFaceNum=40\n"));
  EXPECT_TRUE(log.has("----Face(31):FaceRoll=0\n"));
  EXPECT_FALSE(log.contains("----Face(32)"));

  faces.lFaceNum = -1;
  EXPECT_EQ(reset(&faces, nullptr, kPreviewAlt), QVL_ERR_INVALID_PARAM);
}

TEST_F(FaceReset, UnsupportedRollGivesNoOutlineAndInvalidWarps) {
  QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}});
  faces.lRoll[0] = 45;
  faces.lRoll[1] = 330;
  EXPECT_EQ(reset(&faces, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
  EXPECT_EQ(h->lOrient[0], 0);
  EXPECT_EQ(h->lOrient[1], 1);
  EXPECT_EQ(h->outline[0].lPtNum, 0);
  EXPECT_TRUE(log.has("Face(0) Outline error! Unsupported Roll!\n"));
  EXPECT_EQ(warps(0), (std::vector<int>{3, 3, 3, 3, 3}));
}

// Each face slot has an error mark of its own: a failed outline of face 16 leaves face 0's
// outline and warps alone, and the other way round.
TEST_F(FaceReset, OutlineErrorsOfFacesSixteenApartStayApart) {
  for (int bad : {16, 0}) {
    QVL_FACERECT faces{};
    for (int i = 0; i < 17; ++i) {
      faces.rcFace[i] = QVL_RECT{10, 10, 40, 40};
      faces.lRoll[i] = i == bad ? 45 : 0;
    }
    faces.lFaceNum = 17;
    for (FaceOutline95& o : h->outline) o.lPtNum = 0;
    ASSERT_EQ(reset(&faces, nullptr, kCapture), 0) << bad;
    const int good = bad == 16 ? 0 : 16;
    EXPECT_TRUE(nce::qvl::outline_error(h, bad));
    EXPECT_FALSE(nce::qvl::outline_error(h, good)) << bad;
    EXPECT_EQ(warps(bad), (std::vector<int>{3, 3, 3, 3, 3})) << bad;
    EXPECT_EQ(warps(good), (std::vector<int>{4, 2, 2, 4, 2})) << bad;
    EXPECT_EQ(h->outline[good].lPtNum, 16) << bad;
    log.clear();
    ASSERT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
    EXPECT_TRUE(log.has("Face(" + std::to_string(good) + ") Feature Points Updated!")) << bad;
    EXPECT_TRUE(log.has("Face(" + std::to_string(bad) + ") No Feature Points Valid!\n")) << bad;
  }
}

// A face box the feature-point detector refuses (here 10 pixels wide) costs that face its outline
// and warps, never the reset: the other faces keep theirs, and no later frame takes unfilled
// points for a valid outline. A box reaching past the frame (the still detector squares its boxes
// after clipping them) has its points fitted in its part inside the frame and keeps its box.
TEST_F(FaceReset, RefusedFaceBoxLosesItsOutlineAndWarpsOnly) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}, {30, 20, 64, 48}, {-1, 17, 30, 47}});
  h->outline[1].lPtNum = 16;
  EXPECT_EQ(reset(&faces, nullptr, kCapture), 0);
  EXPECT_EQ(h->lFaceNum, 4);
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(h->outline[i].lPtNum, 16) << i;
    EXPECT_FALSE(nce::qvl::outline_error(h, i)) << i;
    for (int k = 0; k < 16; ++k) {
      const QVL_POINT q = h->outline[i].pt[k];
      EXPECT_TRUE(q.x >= 0 && q.x < 64 && q.y >= 0 && q.y < 48) << i << " point " << k;
    }
  }
  EXPECT_TRUE(same_box(h->rcFace[2], {30, 20, 64, 48}) && same_box(h->rcFace[3], {-1, 17, 30, 47}));
  EXPECT_EQ(h->outline[1].lPtNum, 0);
  EXPECT_TRUE(nce::qvl::outline_error(h, 1));
  EXPECT_EQ(warps(1), (std::vector<int>{3, 3, 3, 3, 3}));
  EXPECT_EQ(skin(1), (std::vector<int>{2, 2, 2}));
  EXPECT_TRUE(log.contains("Face(1) Outline Error! res=2"));
  EXPECT_FALSE(log.contains("Error: QVL_ResetFaceInImage="));
}

// A tracked context on a pool of its own, over a flat frame, whose fits the tests make fail.
class FailedFit : public ::testing::Test {
 protected:
  static constexpr uint32_t kTrack16 = 0x10001;
  void SetUp() override { ASSERT_EQ(ctx.created, 0); }
  LogCapture log;
  PooledContext ctx;
  QVL_HANDLE h = ctx.h;
  MHandle pool = ctx.pool;
  TestFrame frame{QSVL_FMT_YUYV, 128, 96, 100};
  QVL_PARAM param{};
  QVL_FACERECT info{};
};

// A fit that fails for memory ends the reset at that face. The faces after it already hold the
// new boxes, so they must not keep the outlines their slots had for the old boxes: the next frame
// with the same boxes fits them again and ends with the points a fresh context finds there.
TEST_F(FailedFit, LeavesTheLaterFacesNoOldOutline) {
  const QVL_FACERECT before = host_faces({{10, 10, 40, 40}, {70, 10, 100, 40}});
  const QVL_FACERECT after = host_faces({{12, 12, 42, 42}, {80, 30, 120, 70}});
  ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &before, nullptr, &param, &info, kTrack16), 0);
  ASSERT_EQ(h->outline[1].lPtNum, 16);
  const FaceOutline95 old1 = h->outline[1];

  const std::vector<void*> fill = TakeAllOf(pool);
  EXPECT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &after, nullptr, &param, &info, kTrack16), QMFB_ERR_NO_MEMORY);
  EXPECT_EQ(h->outline[0].lPtNum, 0);
  EXPECT_EQ(h->outline[1].lPtNum, 0);
  for (void* p : fill) MMemFree(pool, p);

  log.clear();
  EXPECT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &after, nullptr, &param, &info, kTrack16), 0);
  EXPECT_FALSE(log.contains("Outline detect skip"));

  QVL_HANDLE fresh = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &fresh), 0);
  QVL_PARAM freshParam{};
  ASSERT_EQ(QVL_ResetFaceInImage(fresh, &frame.frame(), &after, nullptr, &freshParam, nullptr, kTrack16), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(h->outline[i].lPtNum, 16) << i;
    EXPECT_EQ(std::memcmp(h->outline[i].pt, fresh->outline[i].pt, 16 * sizeof(QVL_POINT)), 0) << i;
    EXPECT_FALSE(nce::qvl::outline_error(h, i)) << i;
    EXPECT_EQ(param.eSlenderFace.status[i], freshParam.eSlenderFace.status[i]) << i;
    EXPECT_EQ(param.eCheekLift.status[i], freshParam.eCheekLift.status[i]) << i;
  }
  EXPECT_NE(std::memcmp(h->outline[1].pt, old1.pt, 16 * sizeof(QVL_POINT)), 0) << "the old box's points";
  EXPECT_EQ(info.lFaceNum, 2);
  QVL_Release(fresh);
}

// Only the faces after the one whose fit failed lose their outlines: a face before it that kept
// its points (an unmoved tracked face needs no fit) still has them.
TEST_F(FailedFit, KeepsTheOutlinesOfTheFacesBeforeIt) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {70, 10, 100, 40}, {10, 50, 40, 80}});
  ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, nullptr, &param, &info, kTrack16), 0);
  ASSERT_EQ(h->outline[0].lPtNum, 16);
  const FaceOutline95 kept = h->outline[0];
  h->outline[1].lPtNum = 0;  // as after a fit that failed on the frame before

  const std::vector<void*> fill = TakeAllOf(pool);
  log.clear();
  EXPECT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, nullptr, &param, &info, kTrack16), QMFB_ERR_NO_MEMORY);
  EXPECT_TRUE(log.contains("Face(0) Outline detect skip"));
  EXPECT_EQ(h->outline[0].lPtNum, 16);
  EXPECT_EQ(std::memcmp(h->outline[0].pt, kept.pt, 16 * sizeof(QVL_POINT)), 0);
  EXPECT_EQ(h->outline[1].lPtNum, 0);
  EXPECT_EQ(h->outline[2].lPtNum, 0);
  for (void* p : fill) MMemFree(pool, p);
}

// A fit that fails still hands out the faces: as many as this frame has, with its boxes. The
// count of the last finished reset (three faces) used to come out with this frame's one box and
// two boxes of the frame before, and the drawing went on showing those.
TEST_F(FailedFit, HandsOutThisFramesFaceCount) {
  const QVL_FACERECT three = host_faces({{10, 10, 40, 40}, {70, 10, 100, 40}, {10, 50, 40, 80}});
  const QVL_FACERECT one = host_faces({{80, 30, 120, 70}});
  ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &three, nullptr, &param, &info, kTrack16), 0);
  ASSERT_EQ(info.lFaceNum, 3);

  const std::vector<void*> fill = TakeAllOf(pool);
  EXPECT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &one, nullptr, &param, &info, kTrack16), QMFB_ERR_NO_MEMORY);
  EXPECT_EQ(info.lFaceNum, 1);
  EXPECT_EQ(info.rcFace[0].left, 80);
  QVL_FACERECT after{};
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr, &after), 0);
  EXPECT_EQ(after.lFaceNum, 1);
  for (void* p : fill) MMemFree(pool, p);
}

// A reset that ends at a failed fit must not leave the skin contexts holding the earlier frame:
// its planes may be gone by the time the host asks for a mask.
TEST(FaceResetFailure, AFailedFitLeavesTheSkinContextsNoEarlierFrame) {
  for (const uint32_t model : {0x10001u, 0x100101u}) {  // tracking, capture
    PooledContext ctx;
    ASSERT_EQ(ctx.created, 0);
    QVL_HANDLE h = ctx.h;
    MHandle pool = ctx.pool;
    auto first = std::make_unique<TestFrame>(QSVL_FMT_NV21, 128, 96, 150);
    TestFrame second(QSVL_FMT_NV21, 128, 96, 150);
    const QVL_FACERECT faces = host_faces({{10, 10, 70, 70}});
    QVL_PARAM param{};
    ASSERT_EQ(QVL_ResetFaceInImage(h, &first->frame(), &faces, nullptr, &param, nullptr, model), 0) << model;
    const std::vector<void*> fill = TakeAllOf(pool);
    const QVL_FACERECT moved = host_faces({{14, 12, 74, 72}});
    EXPECT_EQ(QVL_ResetFaceInImage(h, &second.frame(), &moved, nullptr, &param, nullptr, model), QMFB_ERR_NO_MEMORY)
        << model;
    for (void* p : fill) MMemFree(pool, p);
    first.reset();  // the host frees the earlier frame
    QvlMaskView view{};
    EXPECT_NE(QVL_GetSkinMask(h, 0, &view), 0) << model;
  }
}

// A photo whose search lacked memory ends the reset as a failed fit does: the skin contexts keep
// no earlier frame (whose planes the host may free before it asks for a mask), and the faces
// handed out or drawn afterwards are none, not the photo before's.
TEST(FaceResetFailure, AStillImageWhoseSearchLacksMemoryLeavesNoEarlierFrameOrFace) {
  constexpr uint32_t kCapture = 0x100101;
  const photo_frames::RgbImage astronaut = photo_frames::TestPhoto("astronaut.png");
  const photo_frames::Nv21 second = photo_frames::ToNv21(photo_frames::CentredSquare(astronaut, 320, 240));
  PooledContext ctx;
  ASSERT_EQ(ctx.created, 0);
  QVL_HANDLE h = ctx.h;
  MHandle pool = ctx.pool;
  auto first = std::make_unique<TestFrame>(QSVL_FMT_NV21, 320, 240, 150);
  const QVL_FACERECT faces = host_faces({{100, 60, 220, 180}});
  QVL_PARAM param{};
  QVL_FACERECT info{};
  ASSERT_EQ(QVL_ResetFaceInImage(h, &first->frame(), &faces, nullptr, &param, &info, kCapture), 0);
  ASSERT_EQ(info.lFaceNum, 1);

  void* hog = MMemAlloc(pool, GetMaxAllocMemSize(pool) - (1u << 20));
  ASSERT_NE(hog, nullptr);
  info.lFaceNum = 7;
  EXPECT_EQ(QVL_ResetFaceInImage(h, &second.f, nullptr, nullptr, &param, &info, kCapture), QVL_ERR_NO_MEMORY);
  MMemFree(pool, hog);
  EXPECT_EQ(info.lFaceNum, 0);
  first.reset();  // the host frees the earlier frame
  QvlMaskView view{};
  EXPECT_NE(QVL_GetSkinMask(h, -1, &view), 0);
  QVL_FACERECT after{};
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr, &after), 0);
  EXPECT_EQ(after.lFaceNum, 0);
}

// Host outlines refused after the reset's own detection: the detected face keeps no earlier
// frame in its skin context either.
TEST(FaceResetFailure, HostOutlinesRefusedAfterADetectionLeaveNoEarlierFrame) {
  constexpr uint32_t kCapture = 0x100101;
  const photo_frames::RgbImage astronaut = photo_frames::TestPhoto("astronaut.png");
  const photo_frames::Nv21 second = photo_frames::ToNv21(photo_frames::CentredSquare(astronaut, 320, 240));
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  auto first = std::make_unique<TestFrame>(QSVL_FMT_NV21, 320, 240, 150);
  const QVL_FACERECT faces = host_faces({{100, 60, 220, 180}});
  QVL_PARAM param{};
  ASSERT_EQ(QVL_ResetFaceInImage(h, &first->frame(), &faces, nullptr, &param, nullptr, kCapture), 0);
  QVL_POINT pts[5] = {};
  const OutlineRef five{pts, 5};
  EXPECT_EQ(QVL_ResetFaceInImage(h, &second.f, nullptr, &five, &param, nullptr, kCapture), QVL_ERR_INVALID_PARAM);
  ASSERT_EQ(h->lFaceNum, 1) << "the portrait is found";
  first.reset();
  QvlMaskView view{};
  EXPECT_NE(QVL_GetSkinMask(h, 0, &view), 0);
  QVL_FACERECT after{};
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, nullptr, nullptr, nullptr, nullptr, &after), 0);
  EXPECT_EQ(after.lFaceNum, 1);
  EXPECT_EQ(after.rcFace[0].left, h->rcFace[0].left);
  QVL_Release(h);
}

// A context that serves photo after photo: when the still detector fails on one (here for want
// of memory), the faces of the photo before are not this photo's. They used to be reported as
// found and beautified where that photo had its face; the next photo with enough memory is
// answered as a fresh context answers it.
TEST(FaceResetFailure, AStillImageWhoseDetectionFailsHasNoFaceOfThePhotoBefore) {
  const photo_frames::RgbImage astronaut = photo_frames::TestPhoto("astronaut.png");
  const photo_frames::Nv21 first = photo_frames::ToNv21(photo_frames::CentredSquare(astronaut, 320, 240));
  // The next photo: the same portrait further right, so that the old box lies on skin.
  photo_frames::RgbImage other;
  other.width = 320, other.height = 240;
  other.rgb.assign(320 * 240 * 3, 120);
  const photo_frames::RgbImage square = photo_frames::Stretch(astronaut, 240, 240);
  for (int y = 0; y < 240; ++y) std::memcpy(other.rgb.data() + (y * 320 + 80) * 3, square.pixel(0, y), 240 * 3);
  const photo_frames::Nv21 second = photo_frames::ToNv21(other);

  PooledContext ctx;
  ASSERT_EQ(ctx.created, 0);
  QVL_HANDLE h = ctx.h, fresh = nullptr;
  MHandle pool = ctx.pool;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &fresh), 0);
  // Reset and process with every feature on; the faces found and the bytes out.
  auto run = [](QVL_HANDLE c, const photo_frames::Nv21& photo, int32_t* reset, int64_t* faces) {
    photo_frames::Nv21 out = photo;
    out.f.ppu8Plane[0] = out.y.data();
    out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
    QVL_PARAM param{};
    QVL_FACERECT info{};
    *reset = QVL_ResetFaceInImage(c, &out.f, nullptr, nullptr, &param, &info, kCapture);
    *faces = info.lFaceNum;
    for (uint8_t* status : {param.eSkinSoften.status, param.eSkinBright.status, param.eEyeEnlargment.status,
                            param.eSlenderFace.status})
      QVL_Set_Status(status, QVL_STATUS_ENABLE, -1);
    EXPECT_EQ(QVL_Process(c, &out.f, &param, nullptr, &out.f, nullptr, nullptr), 0);
    out.y.insert(out.y.end(), out.vu.begin(), out.vu.end());
    return out.y;
  };
  int32_t reset = -1;
  int64_t faces = -1;
  run(h, first, &reset, &faces);
  ASSERT_EQ(reset, 0);
  ASSERT_EQ(faces, 1);

  // Room for the feature points and the skin work, not for the detector.
  void* hog = MMemAlloc(pool, GetMaxAllocMemSize(pool) - (1u << 20));
  ASSERT_NE(hog, nullptr);
  LogCapture log;
  const std::vector<uint8_t> got = run(h, second, &reset, &faces);
  MMemFree(pool, hog);
  ASSERT_TRUE(log.contains("Face detect Error! res=4"));
  EXPECT_EQ(reset, QVL_ERR_NO_MEMORY) << "a photo whose search lacked memory is no photo without faces";
  EXPECT_EQ(faces, 0);
  std::vector<uint8_t> untouched = second.y;
  untouched.insert(untouched.end(), second.vu.begin(), second.vu.end());
  ASSERT_EQ(got.size(), untouched.size());
  size_t changed = 0;
  for (size_t k = 0; k < got.size(); ++k) changed += got[k] != untouched[k];
  EXPECT_EQ(changed, 0u) << "bytes beautified at the face of the photo before";

  int32_t freshReset = -1;
  int64_t freshFaces = -1;
  const std::vector<uint8_t> want = run(fresh, second, &freshReset, &freshFaces);
  ASSERT_EQ(freshFaces, 1);
  EXPECT_TRUE(run(h, second, &reset, &faces) == want);
  EXPECT_EQ(reset, freshReset);
  EXPECT_EQ(faces, freshFaces);
  QVL_Release(fresh);
}

TEST_F(FaceReset, OneSkinContextServesAllFacesInWholeImageMode) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}});
  reset(&faces, nullptr, kPreviewDefault);
  EXPECT_EQ(h->u64SkinFlags, 0x110010u);
  EXPECT_NE(h->pSkinCtx[0], nullptr);
  EXPECT_EQ(h->pSkinCtx[1], nullptr);
  EXPECT_NE(h->pSoftener, nullptr);
  EXPECT_TRUE(log.has("Face(all) QDM_ResetFacesInImage OK! time=0ms\n"));

  log.clear();
  EXPECT_EQ(reset(&faces, nullptr, kPreviewAlt), 0);
  EXPECT_EQ(h->u64SkinFlags, 0x10000u);
  EXPECT_NE(h->pSkinCtx[0], nullptr);
  EXPECT_NE(h->pSkinCtx[1], nullptr);
  EXPECT_EQ(h->pSkinCtx[2], nullptr);
  EXPECT_TRUE(log.has("Face(1) QDM_ResetFacesInImage OK! time=0ms\n"));
  EXPECT_TRUE(log.has("Default Parameter Face(1) OK!\n"));
}

TEST_F(FaceReset, RefusesANullHandleAndAnEmptyFrame) {
  EXPECT_EQ(QVL_ResetFaceInImage(nullptr, &frame.frame(), nullptr, nullptr, nullptr, nullptr, 0), -2);
  QSVL_OFFSCREEN empty = frame.frame();
  empty.i32Width = 0;
  EXPECT_EQ(QVL_ResetFaceInImage(h, &empty, nullptr, nullptr, nullptr, nullptr, 0), -2);
}

TEST_F(FaceReset, LogsTheCallAndEachFace) {
  const QVL_FACERECT faces = host_faces({{10, 11, 40, 42}}, 180);
  reset(&faces, nullptr, kPreviewAlt);
  EXPECT_TRUE(log.has("\n=============QVL_ResetFaceInImage============\n"));
  EXPECT_TRUE(log.has("Input image format=501, width=64, height=48\n"));
  EXPECT_TRUE(log.contains("eModel=0x00010302, pFaceRect=0x"));
  EXPECT_TRUE(log.has("pFaceRect: lFaceNum=1\n"));
  EXPECT_TRUE(log.has("Face detect Skip and the face is OK! \n"));
  EXPECT_TRUE(log.has("----Face(0):FaceRect=(10,11,40,42)\n"));
  EXPECT_TRUE(log.has("----Face(0):FaceRoll=180\n"));
}

// A flat frame holds no face; whatever the detectors answer for it, their codes are logged and
// never returned by the reset.
TEST_F(FaceReset, DetectionOnAFlatFrameFindsNoFaceAndDropsDetectorCodes) {
  for (uint32_t model : {kPreviewAlt, kCapture}) {
    log.clear();
    EXPECT_EQ(reset(nullptr, nullptr, model), 0) << std::hex << model;
    EXPECT_EQ(info.lFaceNum, 0);
    EXPECT_TRUE(log.contains("Face detect OK! lFaceNum=0") || log.contains("Face detect Error! res="));
  }
}

// A host-faces reset stores its frame without a detection to compare it: a frame of another size
// there still has the tracker made afresh for the next tracked frame. The tracker made for the
// old size used to refuse that frame, which was dropped, and the host's face came back as found.
TEST_F(FaceReset, AHostFacesFrameOfAnotherSizeRecreatesTheTracker) {
  const struct { int w0, h0, w1, h1; } sizes[] = {{320, 240, 160, 120}, {160, 120, 320, 240}};
  for (const auto& sz : sizes) {
    QVL_Release(h);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    TestFrame a(QSVL_FMT_NV12, sz.w0, sz.h0, 100), b(QSVL_FMT_NV12, sz.w1, sz.h1, 100);
    ASSERT_EQ(QVL_ResetFaceInImage(h, &a.frame(), nullptr, nullptr, &param, &info, kPreviewAlt), 0);
    const QVL_FACERECT faces = host_faces({{40, 30, 120, 90}});
    ASSERT_EQ(QVL_ResetFaceInImage(h, &b.frame(), &faces, nullptr, &param, &info, kPreviewAlt), 0);
    log.clear();
    EXPECT_EQ(QVL_ResetFaceInImage(h, &b.frame(), nullptr, nullptr, &param, &info, kPreviewAlt), 0);
    EXPECT_FALSE(log.contains("Face detect Error!")) << sz.w1 << "x" << sz.h1;
    EXPECT_EQ(info.lFaceNum, 0) << "a flat frame holds no face";
  }
}

class UpdateFaceInfo : public FaceReset {};

TEST_F(UpdateFaceInfo, KeyPointsReplaceOutlinesAndChecksTheirRange) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}});
  reset(&faces, nullptr, kPreviewAlt);
  QVL_POINT pts[8][4];
  for (int p = 0; p < 8; ++p)
    for (int e = 0; e < 4; ++e) pts[p][e] = QVL_POINT{p + 1, e + 2};
  QvlOutlineParts parts[2] = {};
  const int64_t sixteen[8] = {2, 2, 2, 2, 2, 1, 4, 0};
  for (auto& part : parts)
    for (int p = 0; p < 8; ++p) part.part[p] = OutlineRef{sixteen[p] ? pts[p] : nullptr, sixteen[p]};
  QvlKeyPointSet set{};
  set.pParts = parts;
  set.faces.lFaceNum = 2;
  // Ranges outside the two faces (an end past INT64_MAX used to wrap and pass).
  const struct { int64_t first, count; } outside[] = {{1, 2}, {-1, 1}, {INT64_MAX, 1}, {1, INT64_MAX}};
  for (const auto& r : outside) {
    set.lFirstFace = r.first;
    set.faces.lFaceNum = r.count;
    EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, nullptr, nullptr), QVL_ERR_ORIENT_CODE)
        << r.first << "+" << r.count;
  }
  // An empty subset inside the face set is no error and changes no outline.
  for (const int64_t first : {0, 2}) {
    set.lFirstFace = first;
    set.faces.lFaceNum = 0;
    EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, nullptr, nullptr), 0) << first;
  }
  EXPECT_EQ(h->outline[0].lPtNum, 0);
  set.pParts = nullptr;
  set.lFirstFace = 0;
  EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, nullptr, nullptr), QVL_ERR_NO_KEY_POINTS);

  set.pParts = parts;
  set.faces.lFaceNum = 2;
  EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, &param, nullptr), 0);
  EXPECT_EQ(h->outline[1].lPtNum, 16);
  EXPECT_EQ(h->outline[1].pt[15].x, 6);

  // Two equal cheek points: no valid key points for that face.
  pts[0][1] = pts[0][0];
  EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, &param, nullptr), 0);
  EXPECT_EQ(h->outline[0].lPtNum, 0);
  EXPECT_EQ(warps(0), (std::vector<int>{4, 2, 2, 4, 2}));

  // The 4-point kind has no cheek part: whatever its part 0 pointer holds (here two equal
  // points, or nothing at all) is no mark, and the face keeps its new outline.
  static constexpr int64_t four[8] = {0, 0, 0, 1, 1, 0, 2, 0};
  for (QVL_POINT* cheek : {pts[0], static_cast<QVL_POINT*>(nullptr)}) {
    for (auto& part : parts)
      for (int p = 0; p < 8; ++p) part.part[p] = OutlineRef{four[p] ? pts[p] : nullptr, four[p]};
    parts[0].part[0] = OutlineRef{cheek, 0};
    EXPECT_EQ(QVL_UpdateFaceInfo(h, &frame.frame(), nullptr, &set, nullptr, &param, nullptr), 0);
    EXPECT_EQ(h->outline[0].lPtNum, 4) << (cheek ? "stale cheek points" : "no cheek pointer");
  }
}

TEST_F(UpdateFaceInfo, FacesAreOnlyComparedParametersMergeAndTheFaceSetComesBack) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}, {50, 5, 60, 20}}, 90);
  ASSERT_EQ(reset(&faces, nullptr, kPreviewAlt), 0);
  // Another count, then another first rectangle: each is logged and nothing else happens.
  const QVL_FACERECT one = host_faces({{10, 10, 40, 40}});
  QVL_FACERECT moved = faces;
  moved.rcFace[0].left = 11;
  log.clear();
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, &one, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(log.has("The face number is not equal to the number in QVL_ResetFaceInImage\n"));
  EXPECT_FALSE(log.has("Don't support for face zoom or tuned\n"));
  log.clear();
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, &moved, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(log.has("Don't support for face zoom or tuned\n"));
  EXPECT_EQ(h->rcFace[0].left, 10);
  log.clear();
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, &faces, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(log.contains("face"));

  // New parameters merge for the context's faces; out records get the parameters and faces.
  QVL_PARAM req{};
  QVL_Set_Status(req.eSkinSoften.status, QVL_STATUS_ENABLE, -1);
  req.eSkinSoften.lLevel = 77;
  QVL_PARAM out{};
  QVL_FACERECT outFaces{};
  std::memset(&outFaces, 0x5A, sizeof outFaces);
  EXPECT_EQ(QVL_UpdateFaceInfo(h, nullptr, nullptr, nullptr, &req, &out, &outFaces), 0);
  EXPECT_EQ(out.eSkinSoften.status[0], QVL_STATUS_ENABLE);
  EXPECT_EQ(out.eSkinSoften.status[1], QVL_STATUS_ENABLE);
  EXPECT_EQ(out.eSkinSoften.status[2], 4) << "slots beyond the face set keep their default";
  EXPECT_EQ(out.eSkinSoften.lLevel, 77);
  EXPECT_EQ(std::memcmp(&out, &h->param, sizeof out), 0);
  EXPECT_EQ(outFaces.lFaceNum, 2);
  EXPECT_EQ(std::memcmp(outFaces.rcFace, h->rcFace, sizeof h->rcFace), 0);
  EXPECT_EQ(outFaces.lRoll[0], 90);
  EXPECT_EQ(outFaces.lRoll[1], 90);
  EXPECT_EQ(std::memcmp(outFaces.lRoll, h->lRoll, sizeof h->lRoll), 0);
  EXPECT_EQ(QVL_UpdateFaceInfo(nullptr, nullptr, nullptr, nullptr, &req, &out, &outFaces), 0);
}

}  // namespace

// Outline models 3 and 1 fit 4 and 16 points with the feature-point detector (point modes 1 and
// 8): the outline holds the detector's points for that mode and nothing beyond them.
TEST_F(FaceReset, FourAndSixteenPointModelsGetTheDetectorsPointsOfThatMode) {
  const QVL_RECT box{10, 10, 40, 40};
  const QVL_FACERECT faces = host_faces({box});
  const struct { uint32_t model; int32_t mode; int64_t count; } cases[] = {{0x3, 1, 4}, {0x1, 8, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    QVL_POINT direct[QVL_OUTLINE_MAX_POINTS] = {};
    QMFB_FACEFEATURE req{box, 1, direct, c.mode};
    ASSERT_EQ(QMFB_FeatureDetect(nullptr, &frame.frame(), &req, nullptr, nullptr), 0);
    for (QVL_POINT& p : h->outline[0].pt) p = QVL_POINT{-7, -7};
    h->outline[0].lPtNum = 0;
    ASSERT_EQ(reset(&faces, nullptr, c.model), 0);
    ASSERT_EQ(h->outline[0].lPtNum, c.count);
    EXPECT_EQ(std::memcmp(h->outline[0].pt, direct, static_cast<size_t>(c.count) * sizeof(QVL_POINT)), 0);
    for (int64_t k = c.count; k < QVL_OUTLINE_MAX_POINTS; ++k) {
      ASSERT_EQ(h->outline[0].pt[k].x, -7) << k;
    }
  }
}

// While tracking, a face that stays after another one left keeps its outline: only the faces
// of the frame are compared, not the slots the departed face used.
TEST_F(FaceReset, AFaceThatStaysAfterAnotherLeftKeepsItsOutline) {
  const QVL_FACERECT two = host_faces({{10, 10, 40, 40}, {44, 4, 60, 20}});
  const QVL_FACERECT one = host_faces({{10, 10, 40, 40}});
  EXPECT_EQ(reset(&two, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
  EXPECT_EQ(reset(&one, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);  // the face count changed
  log.clear();
  EXPECT_EQ(reset(&one, nullptr, kPreviewDefault), 0);
  EXPECT_TRUE(log.has("Face(0) Outline detect skip and the Outline is OK! time=0ms\n"));
}

// While tracking, host faces whose boxes stay keep their outlines; a box with any one edge moved
// is a changed face and asks for its outline again.
TEST_F(FaceReset, AHostBoxWithAnyEdgeMovedAsksForItsOutlineAgain) {
  const QVL_RECT box{10, 10, 40, 40};
  const QVL_RECT moved[] = {{11, 10, 40, 40}, {10, 11, 40, 40}, {10, 10, 41, 40}, {10, 10, 40, 41}};
  for (const QVL_RECT& m : moved) {
    SCOPED_TRACE(::testing::Message() << m.left << "," << m.top << "," << m.right << "," << m.bottom);
    const QVL_FACERECT before = host_faces({box}), after = host_faces({m});
    ASSERT_EQ(reset(&before, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
    ASSERT_EQ(reset(&before, nullptr, kPreviewDefault), 0);  // unchanged: the outline stays
    log.clear();
    EXPECT_EQ(reset(&after, nullptr, kPreviewDefault), QVL_ERR_OUTLINE_95);
    EXPECT_FALSE(log.contains("Outline detect skip"));
  }
}

// A tracked face whose box and roll stay from one frame to the next keeps its outline: the
// 95-point request is made again (-1602) only on frames where the tracker moved the box.
TEST(FaceResetTracking, AnUnmovedTrackedFaceKeepsItsOutline) {
  const photo_frames::Nv21 in =
      photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 640, 480));
  LogCapture log;
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  QVL_PARAM param{};
  QVL_FACERECT info{};
  ASSERT_EQ(QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &param, &info, kPreviewDefault), QVL_ERR_OUTLINE_95);
  ASSERT_EQ(info.lFaceNum, 1);
  int unmoved = 0;
  for (int frame = 1; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    const QVL_RECT before = info.rcFace[0];
    log.clear();
    const int32_t rc = QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &param, &info, kPreviewDefault);
    ASSERT_EQ(info.lFaceNum, 1);
    const QVL_RECT& now = info.rcFace[0];
    const bool same = now.left == before.left && now.top == before.top && now.right == before.right &&
                      now.bottom == before.bottom;
    EXPECT_EQ(rc, same ? 0 : QVL_ERR_OUTLINE_95);
    EXPECT_EQ(log.contains("Face(0) Outline detect skip"), same);
    unmoved += same;
  }
  EXPECT_GT(unmoved, 0) << "the tracker never kept the box of a still frame";
  QVL_Release(h);
}

// Two copies of one portrait side by side, each 480 x 480.
photo_frames::Nv21 TwoPortraits() {
  const photo_frames::RgbImage one = photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 480, 480);
  photo_frames::RgbImage two;
  two.width = 960;
  two.height = 480;
  two.rgb.resize(size_t{960} * 480 * 3);
  for (int y = 0; y < 480; ++y)
    for (int half = 0; half < 2; ++half)
      std::memcpy(two.rgb.data() + (size_t{960} * y + 480 * half) * 3, one.pixel(0, y), size_t{480} * 3);
  return photo_frames::ToNv21(two);
}

// Each of the first two boxes holds the middle of one portrait's face, (228, 120) of 512, and
// each portrait has one.
void ExpectABoxAroundEachPortrait(const QVL_FACERECT& faces) {
  const int cy = 120 * 480 / 512;
  bool left = false, right = false;
  for (int i = 0; i < 2; ++i) {
    const QVL_RECT& b = faces.rcFace[i];
    SCOPED_TRACE(::testing::Message() << b.left << "," << b.top << "," << b.right << "," << b.bottom);
    EXPECT_TRUE(b.top < cy && cy < b.bottom);
    for (int half = 0; half < 2; ++half) {
      const int cx = 480 * half + 228 * 480 / 512;
      if (b.left < cx && cx < b.right) (half ? right : left) = true;
    }
  }
  EXPECT_TRUE(left && right);
}

// Every face the tracker reports reaches the face set with its own box: two portraits side by
// side give two faces, each box around its portrait's face.
TEST(FaceResetTracking, EveryTrackedFaceGetsItsBox) {
  const photo_frames::Nv21 in = TwoPortraits();
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  QVL_PARAM param{};
  QVL_FACERECT info{};
  for (int frame = 0; frame < 6; ++frame)
    QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &param, &info, kPreviewAlt);
  ASSERT_EQ(info.lFaceNum, 2);
  ExpectABoxAroundEachPortrait(info);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(same_box(info.rcFace[i], h->rcFace[i])) << i;
  QVL_Release(h);
}

// The still detector's faces reach the caller each with its box and its own roll, none keeping
// an earlier frame's, and the detection succeeds.
TEST(FaceResetStill, EveryDetectedFaceGetsItsBoxAndRoll) {
  const photo_frames::Nv21 in = TwoPortraits();
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  for (int64_t& roll : h->lRoll) roll = 330;  // left by an earlier frame
  QVL_FACERECT out{};
  EXPECT_EQ(QVL_FaceDetect(h, &in.f, kCapture, 30, &out), 0);
  ASSERT_EQ(out.lFaceNum, 2);
  EXPECT_EQ(out.lRoll[0], 0);
  EXPECT_EQ(out.lRoll[1], 0);
  ExpectABoxAroundEachPortrait(out);
  QVL_Release(h);
}

// Without a frame and without host faces there is nothing to detect on: the reset reports no
// faces.
TEST_F(FaceReset, NoFrameAndNoHostFacesGiveNoFaces) {
  const QVL_FACERECT faces = host_faces({{10, 10, 40, 40}});
  ASSERT_EQ(reset(&faces, nullptr, kPreviewAlt), 0);
  ASSERT_EQ(info.lFaceNum, 1);
  log.clear();
  EXPECT_EQ(QVL_ResetFaceInImage(h, nullptr, nullptr, nullptr, &param, &info, kPreviewAlt), 0);
  EXPECT_TRUE(log.has("Face detect OK! lFaceNum=0, time=0ms\n"));
  EXPECT_EQ(info.lFaceNum, 0);
  EXPECT_EQ(h->lFaceNum, 0);
  EXPECT_EQ(param.eSkinSoften.status[0], QVL_STATUS_UNSUPPORT);
}

// Detection on a frame of another size starts the mask alternation afresh: a mask saved for the
// old shape is not handed to the new one. A frame of the stored shape keeps the alternation.
TEST_F(FaceReset, DetectionOnAFrameOfAnotherShapeRestartsTheMaskAlternation) {
  TestFrame small(QSVL_FMT_NV12, 160, 120, 100), large(QSVL_FMT_NV12, 320, 240, 100);
  constexpr uint32_t kTrackedMatting = 0x110000;
  ASSERT_EQ(QVL_FaceDetect(h, &small.frame(), kTrackedMatting, 16, nullptr), 0);
  h->lMaskReuse = 1;
  ASSERT_EQ(QVL_FaceDetect(h, &small.frame(), kTrackedMatting, 16, nullptr), 0);
  EXPECT_EQ(h->lMaskReuse, 1);
  ASSERT_EQ(QVL_FaceDetect(h, &large.frame(), kTrackedMatting, 16, nullptr), 0);
  EXPECT_EQ(h->lMaskReuse, 0);
  EXPECT_EQ(h->curFrame.i32Width, 320);
  // The width alone, the height alone or the format alone makes another shape.
  TestFrame wide(QSVL_FMT_NV12, 320, 120, 100), tall(QSVL_FMT_NV12, 160, 240, 100), other(QSVL_FMT_NV21, 160, 120, 100);
  for (TestFrame* f : {&wide, &tall, &other}) {
    ASSERT_EQ(QVL_FaceDetect(h, &small.frame(), kTrackedMatting, 16, nullptr), 0);
    h->lMaskReuse = 1;
    ASSERT_EQ(QVL_FaceDetect(h, &f->frame(), kTrackedMatting, 16, nullptr), 0);
    EXPECT_EQ(h->lMaskReuse, 0) << f->frame().i32Width << "x" << f->frame().i32Height << " " << std::hex
                                << f->frame().u32PixelArrayFormat;
  }
}

// A tracker that moves the faces outside a completed reset (host outlines the reset then
// refuses, or the detection step called on its own) leaves no outline of the old boxes: the next
// resets, which see no move against the stored boxes, hold the outlines of a stream without that
// call.
TEST(FaceResetTracking, FacesMovedOutsideACompletedResetLeaveNoOutlineOfTheOldBoxes) {
  constexpr uint32_t kTrack16 = 0x10001;
  const photo_frames::RgbImage wide =
      photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 760, 480);
  const photo_frames::Nv21 before = photo_frames::ToNv21(photo_frames::Crop(wide, 0, 0, 640, 480));
  const photo_frames::Nv21 after = photo_frames::ToNv21(photo_frames::Crop(wide, 120, 0, 640, 480));
  std::vector<QVL_POINT> seven(7, QVL_POINT{1, 1});
  const OutlineRef bad[1] = {{seven.data(), 7}};
  struct Case {
    const char* what;
    int32_t (*move)(QVL_HANDLE h, const QSVL_OFFSCREEN* f, const OutlineRef* bad);
  };
  const Case cases[] = {
      {"refused host outlines",
       [](QVL_HANDLE h, const QSVL_OFFSCREEN* f, const OutlineRef* o) {
         QVL_PARAM p{};
         return QVL_ResetFaceInImage(h, f, nullptr, o, &p, nullptr, kTrack16) == QVL_ERR_INVALID_PARAM ? 0 : 1;
       }},
      {"detection on its own",
       [](QVL_HANDLE h, const QSVL_OFFSCREEN* f, const OutlineRef*) { return QVL_FaceDetect(h, f, kTrack16, 16, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVL_HANDLE moved = nullptr, plain = nullptr;
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &moved), 0);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &plain), 0);
    QVL_PARAM param{};
    QVL_FACERECT a{}, b{};
    ASSERT_EQ(QVL_ResetFaceInImage(moved, &before.f, nullptr, nullptr, &param, &a, kTrack16), 0);
    ASSERT_EQ(QVL_ResetFaceInImage(plain, &before.f, nullptr, nullptr, &param, &b, kTrack16), 0);
    ASSERT_EQ(a.lFaceNum, 1);
    ASSERT_EQ(moved->outline[0].lPtNum, 16);
    EXPECT_EQ(c.move(moved, &after.f, bad), 0);
    EXPECT_EQ(QVL_ResetFaceInImage(plain, &after.f, nullptr, nullptr, &param, &b, kTrack16), 0);
    for (int frame = 0; frame < 6; ++frame) {
      SCOPED_TRACE(frame);
      ASSERT_EQ(QVL_ResetFaceInImage(moved, &after.f, nullptr, nullptr, &param, &a, kTrack16), 0);
      ASSERT_EQ(QVL_ResetFaceInImage(plain, &after.f, nullptr, nullptr, &param, &b, kTrack16), 0);
      ASSERT_EQ(a.lFaceNum, b.lFaceNum);
      ASSERT_TRUE(same_box(a.rcFace[0], b.rcFace[0]));
      ASSERT_EQ(moved->outline[0].lPtNum, plain->outline[0].lPtNum);
      for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(moved->outline[0].pt[k].x, plain->outline[0].pt[k].x) << k;
        ASSERT_EQ(moved->outline[0].pt[k].y, plain->outline[0].pt[k].y) << k;
      }
    }
    QVL_Release(moved);
    QVL_Release(plain);
  }
}

// A face limit set while a tracker runs bounds the faces of the next frames, lowered or raised,
// as a tracker made with that limit would.
TEST(FaceResetTracking, AFaceLimitSetMidStreamBoundsTheTrackedFaces) {
  const photo_frames::Nv21 in = TwoPortraits();
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  QVL_PARAM param{};
  QVL_FACERECT info{};
  const auto faces_after_frames = [&] {
    for (int frame = 0; frame < 6; ++frame)
      QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &param, &info, kPreviewAlt);
    return info.lFaceNum;
  };
  ASSERT_EQ(faces_after_frames(), 2);
  ASSERT_EQ(QVL_SetMaxFaceNum(h, 1), 0);
  EXPECT_EQ(faces_after_frames(), 1);
  EXPECT_EQ(h->lFaceNum, 1);
  ASSERT_EQ(QVL_SetMaxFaceNum(h, 2), 0);
  EXPECT_EQ(faces_after_frames(), 2);
  ExpectABoxAroundEachPortrait(info);
  QVL_Release(h);
}
