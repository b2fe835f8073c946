// Skin-mask exchange with the skin-mask contexts, outline points and face-state copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/framework/qvl_context.h"
#include "norvale/mmem.h"
#include "engine_test_util.h"

namespace {

using nce::test::host_faces;
using nce::test::LogCapture;
using nce::test::TestFrame;

constexpr uint32_t kPerFace = 0x10302;     // tracking, no outline: one skin context per face
constexpr uint32_t kWholeImage = 0x11302;  // one skin context for all faces

// A grey mask owned by the test.
struct Mask {
  int w, h, pitch;
  std::vector<uint8_t> px;
  Mask(int w_, int h_, int pad = 0) : w(w_), h(h_), pitch(w_ + pad), px(static_cast<size_t>((w_ + pad) * h_), 0) {}
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y * pitch + x)]; }
  void fill(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) at(x, y) = v;
  }
  QDM_IMG img() {
    QDM_IMG m{};
    m.i32Width = w;
    m.i32Height = h;
    m.u.packed.i32Pitch = pitch;
    m.u.packed.pData = px.data();
    return m;
  }
  QvlMaskView view() { return QvlMaskView{px.data(), pitch, QVL_RECT{0, 0, w, h}}; }
};

std::vector<uint8_t> rows_of(const QvlMaskView& v) {
  std::vector<uint8_t> out;
  for (int y = 0; y < v.rcValid.bottom; ++y)
    out.insert(out.end(), v.pData + y * v.lPitch, v.pData + y * v.lPitch + v.rcValid.right);
  return out;
}

class MaskExchange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0); }
  void TearDown() override { QVL_Release(h); }
  void reset(const QVL_FACERECT& faces, uint32_t model = kPerFace, const OutlineRef* outlines = nullptr) {
    ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, outlines, &param, &info, model), 0);
  }

  QVL_HANDLE h = nullptr;
  TestFrame frame{QSVL_FMT_YUYV, 64, 48, 100};
  QVL_PARAM param{};
  QVL_FACERECT info{};
  LogCapture log;
};

TEST_F(MaskExchange, OneFaceGetsItsContextsMask) {
  reset(host_faces({{8, 8, 40, 40}}));
  QvlMaskView v{};
  ASSERT_EQ(QVL_GetSkinMask(h, 0, &v), 0);
  EXPECT_EQ(v.rcValid.left, 0);
  EXPECT_EQ(v.rcValid.right, 32);  // the skin mask is kept at half the frame's size
  EXPECT_EQ(v.rcValid.bottom, 24);
  EXPECT_TRUE(log.has("QDM_SkinMaskDetect face 0 OK!\n"));
  // Index -1 with one face answers face 0's mask itself: no merged copy.
  QvlMaskView all{};
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &all), 0);
  EXPECT_EQ(all.pData, v.pData);
  EXPECT_EQ(h->mergedMask.u.packed.pData, nullptr);
}

TEST_F(MaskExchange, AllFacesGetTheBytewiseMaximumAndMasksOfAnotherSizeAreLeftOut) {
  reset(host_faces({{0, 0, 10, 10}, {20, 0, 30, 10}, {40, 0, 50, 10}, {0, 20, 10, 30}}));
  std::vector<Mask> masks;
  for (int i = 0; i < 3; ++i) {
    masks.emplace_back(10, 6, 2);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) masks[i].at(x, y) = static_cast<uint8_t>((x * 37 + y * 11 + i * 90) % 256);
  }
  masks.emplace_back(8, 6);  // face 3: another size
  masks[3].fill(0, 0, 7, 5, 255);
  for (int i = 0; i < 4; ++i) {
    const QDM_IMG m = masks[i].img();
    ASSERT_EQ(QDM_SkinMaskSet(h->pSkinCtx[i], &m), 0);
  }
  QvlMaskView v{};
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &v), 0);
  ASSERT_EQ(v.rcValid.right, 10);
  ASSERT_EQ(v.rcValid.bottom, 6);
  EXPECT_EQ(v.lPitch, 12);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const uint8_t want = std::max({masks[0].at(x, y), masks[1].at(x, y), masks[2].at(x, y)});
      ASSERT_EQ(v.pData[y * v.lPitch + x], want) << x << "," << y;
    }
  EXPECT_EQ(v.pData, h->mergedMask.u.packed.pData);

  // The merged rows are the width rounded up to a multiple of 4; masks of one row merge too.
  for (const auto& [w, rows] : {std::pair{8, 3}, std::pair{9, 3}, std::pair{11, 1}}) {
    SCOPED_TRACE(w);
    std::vector<Mask> two;
    for (int i = 0; i < 2; ++i) {
      two.emplace_back(w, rows, 5);
      two[i].fill(i, 0, i, rows - 1, 200);
      const QDM_IMG m = two[i].img();
      ASSERT_EQ(QDM_SkinMaskSet(h->pSkinCtx[i], &m), 0);
    }
    ASSERT_EQ(QVL_GetSkinMask(h, -1, &v), 0);
    EXPECT_EQ(v.lPitch, (w + 3) / 4 * 4);
    ASSERT_EQ(v.rcValid.bottom, rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(v.pData[y * v.lPitch + x], x < 2 ? 200 : 0) << x << "," << y;
  }
  // Masks of one column merge too.
  Mask empty(1, 3), full(1, 3, 3);
  full.fill(0, 0, 0, 2, 200);
  const QDM_IMG m0 = empty.img(), m1 = full.img();
  ASSERT_EQ(QDM_SkinMaskSet(h->pSkinCtx[0], &m0), 0);
  ASSERT_EQ(QDM_SkinMaskSet(h->pSkinCtx[1], &m1), 0);
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &v), 0);
  ASSERT_EQ(v.rcValid.right, 1);
  ASSERT_EQ(v.rcValid.bottom, 3);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(v.pData[y * v.lPitch], 200) << y;
}

TEST_F(MaskExchange, OneHostMaskIsSplitIntoEachFacesConnectedRegion) {
  // Mask at half the frame's height: face rectangles are halved. Face centres in mask units:
  // A (5, 5) on blob A, B (25, 5) on blob B, C (15, 5) between them: the seed search only looks
  // at rows k away within k columns, so C finds nothing.
  reset(host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}, {24, 4, 36, 16}}));
  Mask hand(32, 24, 3);
  hand.fill(2, 2, 8, 8, 200);
  hand.fill(3, 9, 3, 12, 180);  // joined to blob A
  hand.at(9, 9) = 50;           // touches blob A only at a corner
  hand.fill(22, 2, 28, 8, 100);
  const QvlMaskView v = hand.view();
  ASSERT_EQ(QVL_SetSkinMask(h, -1, &v), 0);

  Mask a(32, 24), b(32, 24), none(32, 24);
  a.fill(2, 2, 8, 8, 200);
  a.fill(3, 9, 3, 12, 180);
  b.fill(22, 2, 28, 8, 100);
  const std::vector<uint8_t>* want[] = {&a.px, &b.px, &none.px};
  for (int i = 0; i < 3; ++i) {
    QvlMaskView got{};
    ASSERT_EQ(QVL_GetSkinMask(h, i, &got), 0);
    ASSERT_EQ(got.rcValid.right, 32);
    EXPECT_EQ(rows_of(got), *want[i]) << "face " << i;
  }
  EXPECT_TRUE(log.has("QDM_SkinMaskSet Face=2 OK\n"));
}

// A view QVL_GetSkinMask answered points into a context's own mask, which that context frees when
// it takes its share: handed back as the mask for all faces, every face still cuts its region
// from the rows as they were handed (later faces used to read freed memory).
TEST_F(MaskExchange, AContextsOwnMaskHandedToAllFacesIsSplitAsHanded) {
  reset(host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}}));
  Mask hand(32, 24);
  hand.fill(2, 2, 8, 8, 200);
  hand.fill(22, 2, 28, 8, 100);
  const QvlMaskView v = hand.view();
  ASSERT_EQ(QVL_SetSkinMask(h, 0, &v), 0);
  QvlMaskView own{};
  ASSERT_EQ(QVL_GetSkinMask(h, 0, &own), 0);
  ASSERT_EQ(rows_of(own), hand.px);
  ASSERT_EQ(QVL_SetSkinMask(h, -1, &own), 0);
  Mask a(32, 24), b(32, 24);
  a.fill(2, 2, 8, 8, 200);
  b.fill(22, 2, 28, 8, 100);
  const std::vector<uint8_t>* want[] = {&a.px, &b.px};
  for (int i = 0; i < 2; ++i) {
    QvlMaskView got{};
    ASSERT_EQ(QVL_GetSkinMask(h, i, &got), 0);
    EXPECT_EQ(rows_of(got), *want[i]) << "face " << i;
  }
}

// Tracking with matting keeps every face in skin context 0, as the whole-image mode does: the mask
// calls treat both alike. A face index is refused (a set used to answer 0 having set nothing, a
// get -1003), and index -1 exchanges the whole mask with that one context.
TEST_F(MaskExchange, TrackingWithMattingExchangesOneMaskForAllFaces) {
  for (const uint32_t model : {kWholeImage, 0x110000u, 0x110002u, 0x110302u}) {
    const QVL_FACERECT faces = host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}});
    QVL_ResetFaceInImage(h, &frame.frame(), &faces, nullptr, &param, &info, model);
    log.clear();
    Mask m(32, 24);
    m.fill(2, 2, 8, 8, 200);
    m.fill(22, 2, 28, 8, 100);
    const QvlMaskView v = m.view();
    QvlMaskView out{};
    for (const int64_t i : {0, 1}) {
      EXPECT_EQ(QVL_SetSkinMask(h, i, &v), QVL_ERR_SUBSET_ALL_FACES) << std::hex << model << " face " << i;
      EXPECT_EQ(QVL_GetSkinMask(h, i, &out), QVL_ERR_SUBSET_ALL_FACES) << std::hex << model << " face " << i;
    }
    ASSERT_EQ(QVL_SetSkinMask(h, -1, &v), 0) << std::hex << model;
    ASSERT_EQ(QVL_GetSkinMask(h, -1, &out), 0) << std::hex << model;
    EXPECT_EQ(rows_of(out), m.px) << std::hex << model << ": both blobs, in the one context";
    EXPECT_TRUE(log.has("QDM_SkinMaskDetect all face OK!\n")) << std::hex << model;
    EXPECT_FALSE(log.contains("Error")) << std::hex << model;
  }
}

TEST_F(MaskExchange, HostMaskForOneFace) {
  reset(host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}}));
  Mask m(6, 4);
  m.fill(1, 1, 2, 2, 77);
  const QvlMaskView v = m.view();
  ASSERT_EQ(QVL_SetSkinMask(h, 1, &v), 0);
  QvlMaskView got{};
  ASSERT_EQ(QVL_GetSkinMask(h, 1, &got), 0);
  EXPECT_EQ(rows_of(got), m.px);
}

// A context that cannot take a handed mask (its pool is full) keeps its earlier mask, and the set
// says so: it used to answer 0. Success means every face took its share.
class MaskExchangeInPool : public MaskExchange {
 protected:
  void SetUp() override {
    pool = MMemMgrCreate(buffer.data(), buffer.size());
    ASSERT_EQ(QVL_Create(pool, nullptr, &h), 0);
  }
  std::vector<uint8_t> buffer = std::vector<uint8_t>(8 << 20);
  MHandle pool = nullptr;
};

TEST_F(MaskExchangeInPool, ASetThePoolCannotHoldFailsAndKeepsTheEarlierMask) {
  Mask hand(30, 20);  // not the detected size, so each context allocates its copy
  hand.fill(2, 2, 8, 8, 200);
  hand.fill(22, 2, 28, 8, 100);
  Mask a(30, 20), b(30, 20);
  a.fill(2, 2, 8, 8, 200);
  b.fill(22, 2, 28, 8, 100);
  const QVL_FACERECT two = host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}});
  const struct {
    const char* what;
    uint32_t model;
    QVL_FACERECT faces;
    int64_t index;
    std::vector<std::pair<int64_t, const std::vector<uint8_t>*>> want;  // get index, its new rows
  } cases[] = {
      {"one face", kPerFace, two, 1, {{1, &hand.px}}},
      {"whole image", kWholeImage, two, -1, {{-1, &hand.px}}},
      {"split among faces", kPerFace, two, -1, {{0, &a.px}, {1, &b.px}}},
  };
  Mask early(20, 12);  // an earlier host mask, of a third size
  early.fill(1, 1, 6, 6, 90);
  for (const auto& c : cases)
    for (const bool hostFirst : {false, true}) {
      const std::string what = std::string(c.what) + (hostFirst ? " over a host mask" : " over a detected mask");
      int refused = 0, taken = 0;
      for (uint64_t leave = 0; leave < 8192; leave += 64) {
        reset(c.faces, c.model);
        if (hostFirst) {
          const QvlMaskView e = early.view();
          ASSERT_EQ(QVL_SetSkinMask(h, c.index, &e), 0) << what;
        }
        std::vector<std::vector<uint8_t>> before;
        for (const auto& [i, rows] : c.want) {
          QvlMaskView got{};
          ASSERT_EQ(QVL_GetSkinMask(h, i, &got), 0) << what;
          before.push_back(rows_of(got));
        }
        // Every free block cut down to `leave` bytes.
        std::vector<void*> hogs;
        for (uint64_t room; (room = GetMaxAllocMemSize(pool)) > leave + 64;)
          hogs.push_back(MMemAlloc(pool, room - leave));
        const QvlMaskView v = hand.view();
        const int32_t rc = QVL_SetSkinMask(h, c.index, &v);
        for (void* p : hogs) MMemFree(pool, p);
        ASSERT_TRUE(rc == 0 || rc == QVL_ERR_NO_MEMORY) << what << " " << rc;
        (rc == 0 ? taken : refused)++;
        // Faces in order: new masks up to the one that failed, the earlier ones from it on.
        bool failed = false;
        for (size_t k = 0; k < c.want.size(); ++k) {
          QvlMaskView got{};
          ASSERT_EQ(QVL_GetSkinMask(h, c.want[k].first, &got), 0) << what;
          const std::vector<uint8_t> rows = rows_of(got);
          const bool isNew = rows == *c.want[k].second, isOld = rows == before[k];
          if (rc != 0 && !failed && !isNew) failed = true;
          EXPECT_TRUE(failed ? isOld : isNew) << what << ", face " << k << ", " << leave << " bytes left";
        }
        if (rc != 0) {
          EXPECT_TRUE(failed) << what << ": refused, yet every face has the new mask";
        }
      }
      EXPECT_GT(refused, 0) << what;
      EXPECT_GT(taken, 0) << what;
    }
}

// A face whose mask build runs out of pool half-way keeps a mask of its size without data: the
// union leaves such a face out, and with face 0's mask so left there is nothing to merge into.
TEST_F(MaskExchangeInPool, TheUnionLeavesOutFacesWhoseMaskRanShort) {
  const QVL_FACERECT two = host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}});
  reset(two);
  QvlMaskView full{};
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &full), 0);
  const std::vector<uint8_t> whole = rows_of(full);
  const std::string refused = "Error: QDM_SkinMaskDetect=" + std::to_string(QDM_ERR_MEMORY) + "!!!\n";
  int firstShort = 0, otherShort = 0;
  for (uint64_t leave = 0; leave < 65536; leave += 128) {
    reset(two);
    std::vector<void*> hogs;
    for (uint64_t room; (room = GetMaxAllocMemSize(pool)) > leave + 64;)
      hogs.push_back(MMemAlloc(pool, room - leave));
    log.clear();
    QvlMaskView got{};
    const int32_t rc = QVL_GetSkinMask(h, -1, &got);
    for (void* p : hogs) MMemFree(pool, p);
    // Which faces ran short: their errors come before and after face 0's report.
    const std::vector<std::string>& lines = log.lines();
    const auto face0 = std::find(lines.begin(), lines.end(), "QDM_SkinMaskDetect face 0 OK!\n");
    ASSERT_NE(face0, lines.end()) << leave;
    const bool firstRefused = std::find(lines.begin(), face0, refused) != face0;
    const bool otherRefused = std::find(face0, lines.end(), refused) != lines.end();
    if (firstRefused) {
      ++firstShort;
      EXPECT_EQ(rc, QVL_ERR_EMPTY_MASK) << leave;
    } else if (rc == 0) {
      otherShort += otherRefused;
      EXPECT_EQ(rows_of(got), whole) << leave;
    } else {
      EXPECT_EQ(rc, QVL_ERR_NO_MEMORY) << leave;
    }
  }
  EXPECT_GT(firstShort, 0);
  EXPECT_GT(otherShort, 0);
}

TEST_F(MaskExchange, RefusedRequests) {
  reset(host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}}));
  Mask m(6, 4);
  uint8_t* d = m.px.data();
  QvlMaskView out{};
  const struct {
    const char* what;
    int64_t index;
    QvlMaskView view;
  } sets[] = {
      {"index at the face count", 2, {d, 6, {0, 0, 6, 4}}},
      {"null data", 0, {nullptr, 6, {0, 0, 6, 4}}},
      {"empty area", 0, {d, 6, {0, 0, 0, 4}}},
      {"area ends before it starts", 0, {d, 6, {5, 0, 3, 4}}},
      {"area without rows", 0, {d, 6, {0, 3, 6, 3}}},
      {"pitch below the width", -1, {d, 5, {0, 0, 6, 4}}},
  };
  for (const auto& s : sets) EXPECT_EQ(QVL_SetSkinMask(h, s.index, &s.view), QVL_ERR_INVALID_PARAM) << s.what;
  EXPECT_EQ(QVL_SetSkinMask(h, 0, nullptr), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_SetSkinMask(nullptr, 0, &sets[0].view), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_GetSkinMask(h, 2, &out), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_GetSkinMask(h, 0, nullptr), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_GetSkinMask(nullptr, 0, &out), QVL_ERR_INVALID_PARAM);

  // One context for all faces: only the all-faces index.
  reset(host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}}), kWholeImage);
  const QvlMaskView v = m.view();
  EXPECT_EQ(QVL_GetSkinMask(h, 0, &out), QVL_ERR_SUBSET_ALL_FACES);
  EXPECT_EQ(QVL_SetSkinMask(h, 1, &v), QVL_ERR_SUBSET_ALL_FACES);
  EXPECT_EQ(QVL_SetSkinMask(h, -1, &v), 0);
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &out), 0);
  EXPECT_EQ(rows_of(out), m.px);
  EXPECT_TRUE(log.has("QDM_SkinMaskDetect all face OK!\n"));
}

TEST_F(MaskExchange, NoMaskAnswersEmpty) {
  // Tracking with no face: no skin context was made for slot 0.
  const QVL_FACERECT none{};
  reset(none);
  QvlMaskView out{};
  EXPECT_EQ(QVL_GetSkinMask(h, -1, &out), QVL_ERR_EMPTY_MASK);
  EXPECT_TRUE(log.contains("Error: QDM_SkinMaskDetect="));
}

// Face state copied from a context with more faces leaves the extra faces without a skin context:
// their service calls fail. Each face still gets its report line after the error, as a face
// whose call succeeds does, and the answers stay those of the faces that have a context.
class MaskExchangeFacesWithoutContext : public MaskExchange {
 protected:
  // `own` faces reset here, then the two faces of another context copied in.
  void copy_two_faces_over(std::initializer_list<QVL_RECT> own) {
    reset(host_faces(own));
    QVL_HANDLE two = nullptr;
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &two), 0);
    const QVL_FACERECT faces = host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}});
    ASSERT_EQ(QVL_ResetFaceInImage(two, &frame.frame(), &faces, nullptr, &param, &info, kPerFace), 0);
    ASSERT_EQ(QVL_CopyInfo(h, two), 0);
    QVL_Release(two);
    ASSERT_EQ(h->lFaceNum, 2);
    log.clear();
  }
  // The lines of the skin-mask calls, in order.
  std::vector<std::string> mask_lines() const {
    std::vector<std::string> out;
    for (const std::string& l : log.lines())
      if (l.find("QDM_SkinMask") != std::string::npos) out.push_back(l);
    return out;
  }
};

TEST_F(MaskExchangeFacesWithoutContext, EverySetFaceIsReportedAfterItsError) {
  copy_two_faces_over({{4, 4, 16, 16}});
  Mask m(32, 24);
  m.fill(2, 2, 8, 8, 200);
  m.fill(22, 2, 28, 8, 100);
  const QvlMaskView v = m.view();
  const struct {
    int64_t index;
    std::vector<std::string> lines;
  } cases[] = {
      {1, {"Error: QDM_SkinMaskSet=-2!!!\n", "QDM_SkinMaskSet Face=1 OK\n"}},
      {-1, {"QDM_SkinMaskSet Face=0 OK\n", "Error: QDM_SkinMaskSet=-2!!!\n", "QDM_SkinMaskSet Face=1 OK\n"}},
      {0, {"QDM_SkinMaskSet Face=0 OK\n"}},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(QVL_SetSkinMask(h, c.index, &v), 0) << c.index;
    EXPECT_EQ(mask_lines(), c.lines) << c.index;
  }
  QvlMaskView got{};
  ASSERT_EQ(QVL_GetSkinMask(h, 0, &got), 0);
  EXPECT_EQ(rows_of(got), m.px);
}

TEST_F(MaskExchangeFacesWithoutContext, EveryFaceOfTheUnionIsDetectedAndReported) {
  copy_two_faces_over({{4, 4, 16, 16}});
  Mask m(32, 24);
  m.fill(2, 2, 8, 8, 200);
  const QvlMaskView v = m.view();
  ASSERT_EQ(QVL_SetSkinMask(h, 0, &v), 0);
  log.clear();
  QvlMaskView got{};
  ASSERT_EQ(QVL_GetSkinMask(h, -1, &got), 0);
  EXPECT_EQ(mask_lines(), (std::vector<std::string>{"QDM_SkinMaskDetect face 0 OK!\n",
                                                    "Error: QDM_SkinMaskDetect=-2!!!\n",
                                                    "QDM_SkinMaskDetect face 1 OK!\n"}));
  EXPECT_EQ(got.pData, h->mergedMask.u.packed.pData);
  EXPECT_EQ(rows_of(got), m.px);  // face 0's mask alone
}

// With no usable mask for face 0 there is nothing to merge into: the answer is face 0's empty one
// and no merged mask is made, yet face 1 is detected and reported all the same.
TEST_F(MaskExchangeFacesWithoutContext, AnUnusableFirstMaskStillDetectsAndReportsTheOthers) {
  copy_two_faces_over({});
  QvlMaskView got{};
  EXPECT_EQ(QVL_GetSkinMask(h, -1, &got), QVL_ERR_EMPTY_MASK);
  EXPECT_EQ(mask_lines(),
            (std::vector<std::string>{"Error: QDM_SkinMaskDetect=-2!!!\n", "QDM_SkinMaskDetect face 0 OK!\n",
                                      "Error: QDM_SkinMaskDetect=-2!!!\n", "QDM_SkinMaskDetect face 1 OK!\n"}));
  EXPECT_EQ(h->mergedMask.u.packed.pData, nullptr);
}

// A reset without a frame hands the skin contexts no image: the frame of an earlier reset may
// be gone by then (its planes were read after the host had freed them).
TEST_F(MaskExchange, AResetWithoutAFrameReadsNoEarlierFrame) {
  for (const uint32_t model : {kPerFace, kWholeImage, 0x100002u, 0x100101u}) {
    auto gone = std::make_unique<TestFrame>(QSVL_FMT_YUYV, 64, 48, 100);
    const QVL_FACERECT faces = host_faces({{8, 8, 40, 40}});
    ASSERT_EQ(QVL_ResetFaceInImage(h, &gone->frame(), &faces, nullptr, &param, &info, model), 0);
    gone.reset();
    QVL_ResetFaceInImage(h, nullptr, &faces, nullptr, &param, &info, model);
    QvlMaskView v{};
    EXPECT_NE(QVL_GetSkinMask(h, 0, &v), 0) << std::hex << model;
    EXPECT_NE(QVL_GetSkinMask(h, -1, &v), 0) << std::hex << model;
  }
}

// A frame whose pitch is shorter than a row reaches the skin contexts without planes, through the
// reset and through the key-point update alike: the mask request is answered empty instead of
// reading whole rows past the planes. The same frame with full pitches gives a mask.
TEST_F(MaskExchange, AFrameWithAShortPitchGivesTheSkinContextsNoPlanes) {
  struct Case {
    uint32_t format;
    int plane;
    uint32_t model;
    int64_t index;
  };
  const Case cases[] = {
      {QSVL_FMT_YUYV, 0, kPerFace, 0},       {QSVL_FMT_I420, 2, kPerFace, 0},
      {QSVL_FMT_NV12, 1, kPerFace, 0},       {QSVL_FMT_YUV422LP, 0, kPerFace, 0},
      {QSVL_FMT_NV12, 1, 0x110002u, -1},     {QSVL_FMT_YUYV, 0, 0x110002u, -1},
  };
  const QVL_FACERECT faces = host_faces({{8, 8, 56, 56}});
  for (const Case& c : cases) {
    for (const bool viaUpdate : {false, true}) {
      for (const int shortBy : {0, 2}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.format << " plane " << c.plane << " model " << c.model
                                          << (viaUpdate ? " update" : " reset") << " short by " << shortBy);
        QVL_HANDLE q = nullptr;
        ASSERT_EQ(QVL_Create(nullptr, nullptr, &q), 0);
        TestFrame good(c.format, 64, 64, 120);
        TestFrame bad(c.format, 64, 64, 120);
        bad.frame().pi32Pitch[c.plane] -= shortBy;
        ASSERT_EQ(QVL_ResetFaceInImage(q, viaUpdate ? &good.frame() : &bad.frame(), &faces, nullptr, &param, &info,
                                       c.model),
                  0);
        if (viaUpdate) {
          QVL_POINT cheeks[2] = {{10, 30}, {54, 30}};
          QvlOutlineParts parts{};
          parts.part[0] = OutlineRef{cheeks, 2};
          QvlKeyPointSet keys{};
          keys.faces.lFaceNum = 1;
          keys.pParts = &parts;
          ASSERT_EQ(QVL_UpdateFaceInfo(q, &bad.frame(), nullptr, &keys, nullptr, nullptr, nullptr), 0);
        }
        QvlMaskView v{};
        const int32_t rc = QVL_GetSkinMask(q, c.index, &v);
        EXPECT_EQ(rc, shortBy == 0 ? 0 : QVL_ERR_EMPTY_MASK);
        QVL_Release(q);
      }
    }
  }
}

// A view QVL_GetSkinMask answered stays readable, with the bytes it showed, after a host mask of
// another size replaces the context's mask, whichever way the mask reaches the context; the
// next get shows the host's mask. (The replaced buffer used to be freed at once.) Later
// replacements keep it readable, though it may then hold a later mask.
TEST_F(MaskExchange, AViewStaysReadableWhenAMaskOfAnotherSizeIsHandedIn) {
  const struct {
    const char* what;
    uint32_t model;
    QVL_FACERECT faces;
    int64_t getIndex, setIndex;
  } cases[] = {
      {"one face", kPerFace, host_faces({{4, 4, 16, 16}}), 0, 0},
      {"split among two faces", kPerFace, host_faces({{4, 4, 16, 16}, {44, 4, 56, 16}}), 0, -1},
      {"one context for all faces", kWholeImage, host_faces({{4, 4, 16, 16}}), -1, -1},
      {"still frame, no outline", 0x2u, host_faces({{4, 4, 16, 16}}), 0, 0},
  };
  for (const auto& k : cases) {
    reset(k.faces, k.model);
    QvlMaskView before{};
    ASSERT_EQ(QVL_GetSkinMask(h, k.getIndex, &before), 0) << k.what;
    ASSERT_EQ(before.rcValid.right, 32) << k.what;
    const std::vector<uint8_t> shown = rows_of(before);
    Mask hand(7, 5);
    hand.fill(0, 0, 6, 4, 255);
    const QvlMaskView v = hand.view();
    ASSERT_EQ(QVL_SetSkinMask(h, k.setIndex, &v), 0) << k.what;
    EXPECT_EQ(rows_of(before), shown) << k.what << ": the earlier view";
    QvlMaskView after{};
    ASSERT_EQ(QVL_GetSkinMask(h, k.getIndex, &after), 0) << k.what;
    EXPECT_EQ(rows_of(after), hand.px) << k.what;
    // A second replacement keeps both views readable (the first buffer may hold the new mask).
    Mask again(9, 3);
    again.fill(0, 0, 8, 2, 40);
    const QvlMaskView w = again.view();
    ASSERT_EQ(QVL_SetSkinMask(h, k.setIndex, &w), 0) << k.what;
    EXPECT_EQ(rows_of(after), hand.px) << k.what << ": the second view";
    EXPECT_EQ(rows_of(before).size(), shown.size()) << k.what << ": the first view";
  }
}

// A reset with fewer faces than before leaves the skin contexts beyond them no frame: the old
// frame's planes may be gone, and its mask is no answer for this frame. Asked for all faces with
// no face, or for a face QVL_CopyInfo added, detection finds no face and the get answers that no
// mask exists (the old frame was read after the host had freed it, or its mask answered as
// success). Tracking with no face gives every context this frame instead: an empty mask of it.
TEST_F(MaskExchange, ContextsBeyondTheFaceCountKeepNoEarlierFrame) {
  const QVL_RECT a{8, 8, 24, 40}, b{36, 8, 56, 40};
  const struct {
    const char* what;
    uint32_t model;
    QVL_FACERECT first, second;
    bool copyTwoFaces;
    int64_t index;
    int32_t want, detectCode;
  } cases[] = {
      {"still, one face then none", 0x2u, host_faces({a}), host_faces({}), false, -1, QVL_ERR_EMPTY_MASK,
       QDM_ERR_NOFACE},
      {"still, two faces then one, copied back to two", 0x2u, host_faces({a, b}), host_faces({a}), true, 1,
       QVL_ERR_EMPTY_MASK, QDM_ERR_NOFACE},
      {"still with matting, one face then none", 0x100002u, host_faces({a}), host_faces({}), false, -1,
       QVL_ERR_EMPTY_MASK, QDM_ERR_ARG},
      {"tracking, two faces then one, copied back to two", kPerFace, host_faces({a, b}), host_faces({a}), true, 1,
       QVL_ERR_EMPTY_MASK, QDM_ERR_ARG},
      {"tracking, one face then none", kPerFace, host_faces({a}), host_faces({}), false, -1, 0, 0},
  };
  for (const auto& k : cases) {
    QVL_HANDLE c = nullptr, src = nullptr;
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &c), 0);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &src), 0);
    auto gone = std::make_unique<TestFrame>(QSVL_FMT_YUYV, 64, 48, 100);
    ASSERT_EQ(QVL_ResetFaceInImage(c, &gone->frame(), &k.first, nullptr, &param, &info, k.model), 0) << k.what;
    QvlMaskView v{};
    QVL_GetSkinMask(c, 0, &v);  // the old frame's mask is built
    gone.reset();
    ASSERT_EQ(QVL_ResetFaceInImage(c, &frame.frame(), &k.second, nullptr, &param, &info, k.model), 0) << k.what;
    EXPECT_EQ(info.lFaceNum, k.second.lFaceNum) << k.what;
    if (k.copyTwoFaces) {
      ASSERT_EQ(QVL_ResetFaceInImage(src, &frame.frame(), &k.first, nullptr, &param, &info, k.model), 0) << k.what;
      ASSERT_EQ(QVL_CopyInfo(c, src), 0) << k.what;
    }
    log.clear();
    v = QvlMaskView{};
    EXPECT_EQ(QVL_GetSkinMask(c, k.index, &v), k.want) << k.what;
    if (k.detectCode != 0) {
      EXPECT_TRUE(log.has("Error: QDM_SkinMaskDetect=" + std::to_string(k.detectCode) + "!!!\n")) << k.what;
    }
    if (k.want == 0) {
      EXPECT_EQ(v.rcValid.right, 32) << k.what;
      const std::vector<uint8_t> got = rows_of(v);
      EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<long>(got.size())) << k.what;
    }
    QVL_Release(src);
    QVL_Release(c);
  }
}

TEST_F(MaskExchange, FeaturePointsAndCopyInfo) {
  std::vector<QVL_POINT> pts = {{10, 11}, {20, 21}, {30, 31}, {40, 41}};
  const OutlineRef outlines[] = {{pts.data(), 4}};
  reset(host_faces({{4, 4, 44, 44}}, 30), kPerFace, outlines);
  QVL_POINT got[QVL_OUTLINE_MAX_POINTS] = {};
  int64_t n = -1;
  QVL_RECT rc{};
  QVL_GetFeaturePoints(h, 0, got, &n, &rc);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(got[3].y, 41);
  EXPECT_EQ(rc.right, 44);
  QVL_GetFeaturePoints(h, 0, nullptr, nullptr, nullptr);
  n = -1;
  QVL_GetFeaturePoints(h, 32, got, &n, &rc);  // outside the 32 slots
  QVL_GetFeaturePoints(h, -1, got, &n, &rc);
  EXPECT_EQ(n, -1);

  QVL_HANDLE copy = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &copy), 0);
  EXPECT_EQ(QVL_CopyInfo(copy, nullptr), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_CopyInfo(nullptr, h), QVL_ERR_INVALID_PARAM);
  ASSERT_EQ(QVL_CopyInfo(copy, h), 0);
  EXPECT_EQ(copy->lFaceNum, 1);
  EXPECT_EQ(copy->lRoll[0], 30);
  EXPECT_EQ(copy->rcFace[0].bottom, 44);
  EXPECT_EQ(copy->outline[0].lPtNum, 4);
  EXPECT_EQ(copy->outline[0].pt[2].x, 30);
  QVL_Release(copy);
}


// The copied rolls bring their orientation classes, in every slot: the warps turn each face by its
// class (a face copied over one turned 90 degrees used to be warped as turned).
TEST_F(MaskExchange, CopyInfoSetsEachSlotsOrientationFromItsRoll) {
  QVL_FACERECT faces = host_faces({{4, 4, 24, 24}, {30, 4, 50, 24}, {4, 26, 24, 46}, {30, 26, 50, 46}});
  const int64_t rolls[] = {0, 90, 180, 270};
  for (int i = 0; i < 4; ++i) faces.lRoll[i] = rolls[i];
  reset(faces);
  h->lRoll[10] = 120;  // a slot beyond the face count still carries a roll
  QVL_HANDLE copy = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &copy), 0);
  const QVL_FACERECT turned = host_faces({{4, 4, 24, 24}, {30, 4, 50, 24}, {4, 26, 24, 46}, {30, 26, 50, 46}}, 330);
  ASSERT_EQ(QVL_ResetFaceInImage(copy, &frame.frame(), &turned, nullptr, nullptr, nullptr, kPerFace), 0);
  copy->lOrient[10] = 7;
  ASSERT_EQ(QVL_CopyInfo(copy, h), 0);
  const int64_t want[] = {QVL_ORIENT_0, QVL_ORIENT_90, QVL_ORIENT_180, QVL_ORIENT_270};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(copy->lOrient[i], want[i]) << "face " << i;
  EXPECT_EQ(copy->lOrient[10], QVL_ORIENT_90);
  for (int i = 4; i < QVL_MAX_FACES; ++i)
    EXPECT_EQ(copy->lOrient[i], nce::qvl::orient_of_roll(copy->lRoll[i])) << "slot " << i;
  QVL_Release(copy);
}

// Where a face's share of a host mask starts: the first skin pixel of the rows k above and below
// the face's centre, over the columns k either side, k below half the mask's width. Each skin
// pixel is alone and has its own value, so the share names the seed (0: none found).
TEST_F(MaskExchange, SplitSeedIsTheFirstSkinPixelOfTheNearestRows) {
  struct Px {
    int x, y;
    uint8_t v;
  };
  struct Case {
    const char* what;
    int w, h, cx, cy;  // centre in mask units
    std::vector<Px> skin;
    uint8_t want;
  };
  const Case cases[] = {
      {"on skin", 8, 6, 3, 2, {{3, 2, 10}, {5, 2, 11}}, 10},
      {"columns before rows", 8, 6, 3, 2, {{4, 1, 20}, {2, 3, 21}}, 21},
      {"top row before bottom", 8, 6, 3, 2, {{2, 1, 22}, {2, 3, 23}}, 22},
      {"nearest ring first", 8, 6, 3, 2, {{3, 5, 24}, {5, 4, 25}}, 25},
      {"only rows k away", 8, 6, 3, 2, {{5, 2, 26}, {6, 3, 27}}, 0},
      {"past half the width", 8, 6, 0, 0, {{4, 4, 28}}, 0},
      {"last ring", 8, 6, 0, 0, {{3, 3, 29}}, 29},
      {"right and bottom edge", 8, 6, 7, 5, {{7, 3, 30}, {4, 2, 31}}, 30},
      {"centre above", 8, 6, 3, -2, {{6, 1, 32}}, 32},
      {"centre below", 8, 6, 3, 8, {{1, 5, 33}}, 33},
      {"centre left", 8, 6, -1, 2, {{0, 3, 34}}, 34},
      {"centre right", 8, 6, 9, 2, {{7, 0, 35}}, 35},
      {"centre too far above", 8, 6, 3, -5, {{3, 0, 36}}, 0},
      {"one row, centre on skin", 40, 1, 20, 0, {{20, 0, 37}}, 37},
      {"one row, other rows outside", 40, 1, 20, 0, {{21, 0, 38}}, 0},
      {"one row, centre below", 40, 1, 20, 3, {{17, 0, 39}, {22, 0, 40}}, 39},
      {"one column", 1, 6, 0, 2, {{0, 2, 41}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset(host_faces({{4, 4, 16, 16}}));
    // Centres in frame units, whole multiples of the mask's scale so they divide back exactly.
    const int s = 48 / c.h;
    h->rcFace[0] = QVL_RECT{c.cx * s, c.cy * s, c.cx * s, c.cy * s};
    Mask hand(c.w, c.h, 1);
    for (const Px& p : c.skin) hand.at(p.x, p.y) = p.v;
    const QvlMaskView v = hand.view();
    ASSERT_EQ(QVL_SetSkinMask(h, -1, &v), 0);
    QvlMaskView got{};
    ASSERT_EQ(QVL_GetSkinMask(h, 0, &got), 0);
    const std::vector<uint8_t> share = rows_of(got);
    Mask want(c.w, c.h);
    for (const Px& p : c.skin)
      if (p.v == c.want) want.at(p.x, p.y) = p.v;
    EXPECT_EQ(share, want.px);
  }
}

// The fill follows skin one pixel left and up into column 0 and row 0, and stops at the first
// column: the end of the row above, just before it in memory when the pitch is the width, is
// another region.
TEST_F(MaskExchange, SplitFillReachesTheFirstColumnAndRowAndNoFurther) {
  for (const int pad : {0, 1}) {
    SCOPED_TRACE(pad);
    reset(host_faces({{4, 4, 16, 16}}));
    h->rcFace[0] = QVL_RECT{8, 24, 8, 24};  // centre (1, 3) in mask units of 8 frame pixels
    Mask hand(8, 6, pad), want(8, 6);
    for (const auto& [x, y] : {std::pair{1, 3}, std::pair{0, 3}, std::pair{0, 2}, std::pair{0, 1}, std::pair{0, 0},
                               std::pair{1, 0}}) {
      hand.at(x, y) = 70;
      want.at(x, y) = 70;
    }
    hand.at(7, 2) = 90;  // the row above's last pixel, alone
    const QvlMaskView v = hand.view();
    ASSERT_EQ(QVL_SetSkinMask(h, -1, &v), 0);
    QvlMaskView got{};
    ASSERT_EQ(QVL_GetSkinMask(h, 0, &got), 0);
    EXPECT_EQ(rows_of(got), want.px);
  }
}

// A wide mask of one row: the search stops once both rows lie outside, rather than walking
// columns for every k below half the width (hours per face at this width).
TEST_F(MaskExchange, SplitOfAWideOneRowMaskStopsAtTheRowsOutside) {
  reset(host_faces({{4, 4, 16, 16}, {20, 4, 30, 16}}));
  const int w = 1 << 22, cx = w / 2 - 7;
  // The mask is one row of a 48-row frame: frame units are 48 mask units.
  h->rcFace[0] = QVL_RECT{cx * 48, 0, cx * 48, 0};              // on the run
  h->rcFace[1] = QVL_RECT{(cx + 9) * 48, 0, (cx + 9) * 48, 0};  // next to it: no seed
  Mask hand(w, 1);
  hand.fill(cx - 5, 0, cx + 5, 0, 90);
  hand.fill(cx + 20, 0, cx + 30, 0, 60);
  const QvlMaskView v = hand.view();
  ASSERT_EQ(QVL_SetSkinMask(h, -1, &v), 0);
  QvlMaskView got{};
  ASSERT_EQ(QVL_GetSkinMask(h, 0, &got), 0);
  ASSERT_EQ(got.rcValid.right, w);
  std::vector<uint8_t> share = rows_of(got);
  Mask run(w, 1);
  run.fill(cx - 5, 0, cx + 5, 0, 90);
  EXPECT_TRUE(share == run.px);
  ASSERT_EQ(QVL_GetSkinMask(h, 1, &got), 0);
  share = rows_of(got);
  EXPECT_EQ(std::count(share.begin(), share.end(), 0), w);
}

}  // namespace
