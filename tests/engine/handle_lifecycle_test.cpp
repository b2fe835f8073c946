// The engine handle called in the orders a camera host may use: frames of changing size and
// content, failing calls in between, levels changed at their ends. A later frame must come out
// as it does from a fresh engine.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "common/photo_frames.h"
#include "norvale/norvale_engine.h"
#include "norvale/qvl.h"

namespace {

QDE_PARAMETERS all_features() {
  QDE_PARAMETERS p{};
  p.u32FeatureMask = QDE_FEATURE_ALL;
  p.i32MaxFaceVideo = 4;
  p.i32MaxFaceCapture = 4;
  p.i32SoftenLevel = 80;
  p.i32BrightLevel = 50;
  p.i32SlenderLevel = 60;
  p.i32EyeLevel = 60;
  return p;
}

class Engine {
 public:
  explicit Engine(const QDE_PARAMETERS& p = all_features()) { EXPECT_EQ(NorvaleDetectEngine_Init(&h_, &p), QDE_OK); }
  ~Engine() { NorvaleDetectEngine_UnInit(h_); }
  NDE_ENGINE get() const { return h_; }

 private:
  NDE_ENGINE h_ = nullptr;
};

const nce::imageio::RgbImage& astronaut() {
  static const nce::imageio::RgbImage im = photo_frames::TestPhoto("astronaut.png");
  return im;
}

// An NV21 preview frame: the portrait centred on grey, or grey alone.
photo_frames::Nv21 frame(int w, int h, bool face, int orient = 1) {
  nce::imageio::RgbImage im = photo_frames::CentredSquare(astronaut(), w, h);
  if (!face) std::fill(im.rgb.begin(), im.rgb.end(), uint8_t{120});
  return photo_frames::ToNv21(photo_frames::TurnImage(im, orient));
}

using Bytes = std::vector<uint8_t>;

struct Out {
  int64_t rc;
  int32_t faces;
  int32_t result;
  std::vector<uint8_t> y, vu;
};

Out process(NDE_ENGINE e, const photo_frames::Nv21& in) {
  photo_frames::Nv21 out = in;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.f;
  r.i32Result = 77;
  const int64_t rc = NorvaleDetectEngine_Process(e, &in.f, &r);
  return {rc, r.i32FaceNum, r.i32Result, out.y, out.vu};
}

void expect_same(const Out& a, const Out& b, const char* what) {
  EXPECT_EQ(a.rc, b.rc) << what;
  EXPECT_EQ(a.faces, b.faces) << what;
  EXPECT_EQ(a.result, b.result) << what;
  EXPECT_TRUE(a.y == b.y) << what << ": luma differs";
  EXPECT_TRUE(a.vu == b.vu) << what << ": chroma differs";
}

TEST(EngineLifeCycle, SizeChangesGiveTheFreshEnginesFrames) {
  const photo_frames::Nv21 big = frame(320, 240, true), small = frame(240, 176, true);
  Engine fresh_big, fresh_small;
  const Out want_big = process(fresh_big.get(), big), want_small = process(fresh_small.get(), small);
  ASSERT_EQ(want_big.faces, 1);
  ASSERT_EQ(want_small.faces, 1);
  Engine e;
  expect_same(process(e.get(), big), want_big, "first frame");
  expect_same(process(e.get(), small), want_small, "second size");
  expect_same(process(e.get(), big), want_big, "first size again");
}

// Frames without a face between frames with one: the face is found again as by an engine that
// never saw the empty frames, and an empty frame's output is a fresh engine's.
TEST(EngineLifeCycle, FacesComingAndGoing) {
  const photo_frames::Nv21 grey = frame(320, 240, false), face = frame(320, 240, true);
  Engine fresh;
  const Out want_grey = process(fresh.get(), grey);
  Engine e;
  for (int round = 0; round < 3; ++round) {
    expect_same(process(e.get(), grey), want_grey, "no face");
    // The tracker spreads its full search over a few frames.
    bool found = false;
    for (int k = 0; k < 6 && !found; ++k) found = process(e.get(), face).faces == 1;
    EXPECT_TRUE(found) << "round " << round;
  }
  expect_same(process(e.get(), grey), want_grey, "no face at the end");
}

TEST(EngineLifeCycle, OrientationChanges) {
  Engine e;
  for (int o : {1, 2, 4, 3, 1}) {
    const photo_frames::Nv21 in = frame(320, 240, true, o);
    Engine fresh;
    const Out want = process(fresh.get(), in);
    expect_same(process(e.get(), in), want, ("orientation " + std::to_string(o)).c_str());
  }
}

struct BadFrame {
  const char* name;
  void (*spoil)(QSVL_OFFSCREEN*);
};

// A frame the framework cannot use between two good ones: no pixel is written for it (a failed
// detection is logged, not returned), and the second good frame comes out as from an engine
// that never saw it.
class EngineRefusedFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(EngineRefusedFrame, LeavesTheTrackAndTheNextFrameAlone) {
  const photo_frames::Nv21 face = frame(320, 240, true);
  Engine fresh;
  process(fresh.get(), face);
  const Out want = process(fresh.get(), face);
  Engine e;
  process(e.get(), face);
  photo_frames::Nv21 bad = face;
  GetParam().spoil(&bad.f);
  const Out refused = process(e.get(), bad);
  EXPECT_TRUE(refused.y == face.y && refused.vu == face.vu) << GetParam().name;
  expect_same(process(e.get(), face), want, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, EngineRefusedFrame,
    ::testing::Values(BadFrame{"empty", [](QSVL_OFFSCREEN* f) { f->i32Width = 0; }},
                      BadFrame{"rows longer than the pitch", [](QSVL_OFFSCREEN* f) { f->i32Width = 100000; }},
                      BadFrame{"no chroma plane", [](QSVL_OFFSCREEN* f) { f->ppu8Plane[1] = f->ppu8Plane[2] = nullptr; }},
                      BadFrame{"unknown format", [](QSVL_OFFSCREEN* f) { f->u32PixelArrayFormat = 0x7777; }}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return n;
    });

// A capture between preview frames (of another size, and a refused one) runs on its own
// framework: the preview stream goes on as if it had not been there.
TEST(EngineLifeCycle, CapturesBetweenPreviewFramesLeaveTheStreamAlone) {
  const photo_frames::Nv21 face = frame(320, 240, true), photo = frame(400, 304, true);
  Engine fresh, e;
  for (int k = 0; k < 3; ++k) {
    const Out want = process(fresh.get(), face);
    photo_frames::Nv21 out = photo;
    out.f.ppu8Plane[0] = out.y.data();
    out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
    EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &photo.f, &out.f), 0);
    out.f.i32Width = 100;
    EXPECT_NE(NorvaleDetectEngine_BeautyForCapture(e.get(), &photo.f, &out.f), 0);
    expect_same(process(e.get(), face), want, ("preview frame " + std::to_string(k)).c_str());
  }
}

TEST(EngineLifeCycle, LevelsAtAndPastTheirEnds) {
  const photo_frames::Nv21 face = frame(320, 240, true);
  for (int v : {-1, 0, 1, 99, 100, 101}) {
    QDE_PARAMETERS p = all_features();
    p.i32SoftenLevel = p.i32BrightLevel = p.i32SlenderLevel = p.i32EyeLevel = v;
    const int c = v < 0 ? 0 : (v > 100 ? 100 : v);
    QDE_PARAMETERS pc = p;
    pc.i32SoftenLevel = pc.i32BrightLevel = pc.i32SlenderLevel = pc.i32EyeLevel = c;
    Engine fresh(pc);
    const Out want = process(fresh.get(), face);
    Engine e;
    QDE_PROPERTY prop{v, v, v, v, QDE_FEATURE_ALL};
    EXPECT_EQ(NorvaleDetectEngine_SetProperty(e.get(), &prop), QDE_OK);
    expect_same(process(e.get(), face), want, ("level before first frame " + std::to_string(v)).c_str());
  }
}

}  // namespace

namespace {

QVL_PARAM every_feature() {
  QVL_PARAM p{};
  for (QvlLevelBlock* b : {&p.eSkinSoften, &p.eEyeEnlargment, &p.eSlenderFace, &p.eSmileDefine, &p.eCheekLift,
                           &p.eNoseHighlight}) {
    QVL_Set_Status(b->status, QVL_STATUS_ENABLE, -1);
    b->lLevel = 60;
  }
  QVL_Set_Status(p.eSkinBright.status, QVL_STATUS_ENABLE, -1);
  p.eSkinBright.lLevel = 60;
  return p;
}

struct FwOut {
  int32_t reset, process;
  int64_t faces;
  Bytes y, vu;
};

FwOut reset_and_process(QVL_HANDLE h, const photo_frames::Nv21& in, uint32_t model, const QVL_FACERECT* host = nullptr) {
  const QVL_PARAM want = every_feature();
  photo_frames::Nv21 out = in;
  out.f.ppu8Plane[0] = out.y.data();
  out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
  QVL_PARAM param{};
  QVL_FACERECT faces{};
  FwOut o{};
  o.reset = QVL_ResetFaceInImage(h, &in.f, host, nullptr, &param, &faces, model);
  o.faces = faces.lFaceNum;
  o.process = QVL_Process(h, &in.f, &want, nullptr, &out.f, nullptr, nullptr);
  o.y = out.y;
  o.vu = out.vu;
  return o;
}

// Still-image modes keep nothing from one reset to the next: a frame after frames of another
// size, after a refused reset and after a frame without faces comes out as from a fresh handle.
TEST(FrameworkLifeCycle, StillModesAnswerEveryFrameAsAFreshHandle) {
  const photo_frames::Nv21 a = frame(320, 240, true), b = frame(400, 304, true), grey = frame(320, 240, false);
  for (uint32_t model : {QVL_OUTLINE_16, QVL_OUTLINE_4, QVL_OUTLINE_NONE, QVL_OUTLINE_16 | QVL_MODEL_WHOLE_IMAGE,
                         QVL_OUTLINE_16 | QVL_MODEL_SOFTEN_B}) {
    QVL_HANDLE fresh = nullptr, h = nullptr;
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &fresh), 0);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    const FwOut want = reset_and_process(fresh, a, model);
    ASSERT_EQ(want.reset, 0) << model;
    ASSERT_EQ(want.faces, 1) << model;
    reset_and_process(h, b, model);
    reset_and_process(h, grey, model);
    QVL_FACERECT negative{};
    negative.lFaceNum = -1;
    EXPECT_NE(reset_and_process(h, a, model, &negative).reset, 0);
    const FwOut got = reset_and_process(h, a, model);
    EXPECT_EQ(got.reset, want.reset) << model;
    EXPECT_EQ(got.process, want.process) << model;
    EXPECT_EQ(got.faces, want.faces) << model;
    EXPECT_TRUE(got.y == want.y) << "model " << std::hex << model << ": luma differs";
    EXPECT_TRUE(got.vu == want.vu) << "model " << std::hex << model << ": chroma differs";
    QVL_Release(fresh);
    QVL_Release(h);
  }
}

// A frame of another shape than the last reset's, and a frame before any reset: the reset's
// faces may lie outside it, and nothing may be read or written outside its planes.
TEST(FrameworkLifeCycle, ProcessOfAFrameOtherThanTheResetOne) {
  const photo_frames::Nv21 big = frame(640, 480, true), small = frame(160, 120, true);
  for (uint32_t model : {QVL_OUTLINE_16, QVL_OUTLINE_4, QVL_OUTLINE_16 | QVL_MODEL_TRACKING,
                         QVL_OUTLINE_16 | QVL_MODEL_TRACKING | QVL_MODEL_MATTING, QVL_OUTLINE_16 | QVL_MODEL_WHOLE_IMAGE}) {
    QVL_HANDLE h = nullptr;
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    const QVL_PARAM want = every_feature();
    photo_frames::Nv21 out = small;
    out.f.ppu8Plane[0] = out.y.data();
    out.f.ppu8Plane[1] = out.f.ppu8Plane[2] = out.vu.data();
    EXPECT_EQ(QVL_Process(h, &small.f, &want, nullptr, &out.f, nullptr, nullptr), 0) << model;
    EXPECT_TRUE(out.y == small.y && out.vu == small.vu) << model << ": no face yet";
    QVL_PARAM param{};
    QVL_FACERECT faces{};
    EXPECT_EQ(QVL_ResetFaceInImage(h, &big.f, nullptr, nullptr, &param, &faces, model), 0) << model;
    EXPECT_GE(faces.lFaceNum, 1) << model;
    QVL_Process(h, &small.f, &want, nullptr, &out.f, nullptr, nullptr);
    QvlMaskView mv{};
    QVL_GetSkinMask(h, -1, &mv);
    QVL_GetSkinMask(h, 0, &mv);
    QVL_DrawFeaturePoints(h, &out.f, 1);
    QVL_Release(h);
  }
}

}  // namespace
