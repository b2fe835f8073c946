// The public engine API: parameter checks, property, version block, frame checks, captures.
#include <gtest/gtest.h>

#include <atomic>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/lumeno_engine.h"
#include "engine_test_util.h"
#include "norvale/norvale_engine.h"
#include "platform/log.h"
#include "common/photo_frames.h"

namespace {

using nce::test::LogCapture;
using nce::test::TestFrame;

// Drives the engine through its C entry points and judges it by answer codes, output bytes and log
// text. This function gives a parameter set that Init accepts; a test changes the field it is
// about and hands the set to Engine, which holds the handle from Init to UnInit. Output frames and
// result records are filled with marker values such as 0xAB, 77 and 55 first, so that an untouched
// field can be told from a written one. Where a result has no field of its own, such as the mode
// word given to the face reset, the test reads it from the captured log.
QDE_PARAMETERS good_params() {
  QDE_PARAMETERS p{};
  p.u32FeatureMask = QDE_FEATURE_SKIN_SOFTEN | QDE_FEATURE_SKIN_BRIGHT;
  p.i32MaxFaceVideo = 4;
  p.i32MaxFaceCapture = 3;
  p.i32SoftenLevel = 60;
  p.i32BrightLevel = 20;
  p.i32SlenderLevel = 10;
  p.i32EyeLevel = 70;
  p.i32PreviewMode = 0;
  return p;
}

// Owns one engine handle for a scope. The constructor cannot return the code of Init, so it is
// kept for rc(), and tests that expect a refusal or care about the start read it there.
class Engine {
 public:
  explicit Engine(const QDE_PARAMETERS& p = good_params()) { rc_ = NorvaleDetectEngine_Init(&h_, &p); }
  // A refused Init leaves the handle null, and UnInit answers 2 for null, so there is nothing to
  // release in that case.
  ~Engine() {
    if (h_) NorvaleDetectEngine_UnInit(h_);
  }
  NDE_ENGINE get() const { return h_; }
  int64_t rc() const { return rc_; }

 private:
  NDE_ENGINE h_ = nullptr;
  // Starts at a value other than QDE_OK, so only the answer of Init can make it read as success.
  int64_t rc_ = -1;
};

struct InitCase {
  const char* name;
  // A plain function pointer, so the lambdas in the case list must capture nothing.
  void (*mutate)(QDE_PARAMETERS*);
};

class InitRefuses : public ::testing::TestWithParam<InitCase> {};

// One change to an otherwise good set is enough to be refused. The handle starts as a non-null
// marker that is only compared, never followed: starting from null would not show whether Init had
// written null over the caller's variable.
TEST_P(InitRefuses, AnswersTwoAndWritesNoHandle) {
  QDE_PARAMETERS p = good_params();
  GetParam().mutate(&p);
  auto* sentinel = reinterpret_cast<NDE_ENGINE>(0x1234);
  NDE_ENGINE h = sentinel;
  EXPECT_EQ(NorvaleDetectEngine_Init(&h, &p), QDE_ERR_INVALID_PARAM);
  EXPECT_EQ(h, sentinel);
}

// The face limits 0, -3 and 11 lie just outside or well below the accepted 1 to 10. Mask 0x02 is
// not zero and is still refused, so Init must look for one of the feature bits and not merely for
// a non-zero mask.
INSTANTIATE_TEST_SUITE_P(
    Parameters, InitRefuses,
    ::testing::Values(InitCase{"MaskWithoutFeatureBits", [](QDE_PARAMETERS* p) { p->u32FeatureMask = 0x02; }},
                      InitCase{"MaskZero", [](QDE_PARAMETERS* p) { p->u32FeatureMask = 0; }},
                      InitCase{"VideoFacesZero", [](QDE_PARAMETERS* p) { p->i32MaxFaceVideo = 0; }},
                      InitCase{"VideoFacesEleven", [](QDE_PARAMETERS* p) { p->i32MaxFaceVideo = 11; }},
                      InitCase{"VideoFacesNegative", [](QDE_PARAMETERS* p) { p->i32MaxFaceVideo = -3; }},
                      InitCase{"CaptureFacesZero", [](QDE_PARAMETERS* p) { p->i32MaxFaceCapture = 0; }},
                      InitCase{"CaptureFacesEleven", [](QDE_PARAMETERS* p) { p->i32MaxFaceCapture = 11; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call has one null pointer and one good argument, so the refusal can only come from the
// null.
TEST(EngineInit, RefusesNullPointers) {
  QDE_PARAMETERS p = good_params();
  NDE_ENGINE h = nullptr;
  EXPECT_EQ(NorvaleDetectEngine_Init(nullptr, &p), QDE_ERR_INVALID_PARAM);
  EXPECT_EQ(NorvaleDetectEngine_Init(&h, nullptr), QDE_ERR_INVALID_PARAM);
  EXPECT_EQ(h, nullptr);
}

TEST(EngineInit, AcceptsEachFeatureBitAndTheFaceLimitsAtTheirEnds) {
  // These four are the bits of which one alone makes a mask acceptable.
  for (uint32_t bit : {0x01u, 0x10u, 0x20u, 0x80u}) {
    for (int limit : {1, 10}) {
      QDE_PARAMETERS p = good_params();
      // 0x02, refused when it stands alone, rides along with each bit to show that an extra bit
      // does not spoil a good mask.
      p.u32FeatureMask = bit | 0x02;
      p.i32MaxFaceVideo = p.i32MaxFaceCapture = limit;
      Engine e(p);
      EXPECT_EQ(e.rc(), QDE_OK) << "bit " << bit << " limit " << limit;
      EXPECT_NE(e.get(), nullptr);
    }
  }
}

// Collects what the log sink receives. Entry i of the three vectors belongs to the same line, so
// sink() must add to all of them on every call.
struct AndroidLines {
  std::vector<std::string> lines;
  std::vector<int> priorities;
  std::vector<std::string> tags;
  // Static because the sink is registered as a function pointer with a separate user pointer,
  // through which the object comes back. The tag and text are copied into strings, so the record
  // does not depend on the caller's buffers after the call.
  static void sink(int priority, const char* tag, const char* text, void* user) {
    auto* self = static_cast<AndroidLines*>(user);
    self->priorities.push_back(priority);
    self->tags.emplace_back(tag);
    self->lines.emplace_back(text);
  }
};

TEST(EngineInit, WritesTheTwoStartUpLinesToTheSystemLog) {
  AndroidLines got;
  // The sink is set before the engine starts, or the start-up lines would be missed.
  nce::platform::set_log_sink(&AndroidLines::sink, &got);
  { Engine e; }
  // The sink is taken out before the first assertion: a failing ASSERT returns from the test at
  // once, and the log would then still point at a local that is gone. The engine has already been
  // released by here, so the count of two also covers its shutdown.
  nce::platform::set_log_sink(nullptr, nullptr);
  ASSERT_EQ(got.lines.size(), 2u);
  EXPECT_EQ(got.lines[0], "========Lumeno Version = (1.0.0.1)\r\n");
  EXPECT_EQ(got.lines[1], "========Lumeno build date = (01/15/2026)\r\n");
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got.priorities[i], 4);
    EXPECT_EQ(got.tags[i], "");
  }
}

TEST(EngineProperty, StartsFromTheParametersAndRoundTrips) {
  Engine e;
  QDE_PROPERTY p{};
  ASSERT_EQ(NorvaleDetectEngine_GetProperty(e.get(), &p), QDE_OK);
  EXPECT_EQ(p.i32SoftenLevel, 60);
  EXPECT_EQ(p.i32BrightLevel, 20);
  EXPECT_EQ(p.i32SlenderLevel, 10);
  EXPECT_EQ(p.i32EyeLevel, 70);
  EXPECT_EQ(p.u32FeatureMask, QDE_FEATURE_SKIN_SOFTEN | QDE_FEATURE_SKIN_BRIGHT);

  // Four different levels and a mask with several bits, so two fields swapped on the way in or out
  // would show in the comparison of the whole record.
  const QDE_PROPERTY set{1, 2, 3, 4, 0x91};
  ASSERT_EQ(NorvaleDetectEngine_SetProperty(e.get(), &set), QDE_OK);
  QDE_PROPERTY back{};
  ASSERT_EQ(NorvaleDetectEngine_GetProperty(e.get(), &back), QDE_OK);
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);
}

// Covers both ways in. Through Init 250 becomes 100 and -7 becomes 0; through SetProperty -1
// becomes 0, 101 and 1000 become 100, and 50 passes unchanged. Levels out of range are corrected
// and do not make Init fail, unlike the mask and the face limits.
TEST(EngineProperty, ClampsLevelsToTheirRange) {
  QDE_PARAMETERS params = good_params();
  params.i32SoftenLevel = 250;
  params.i32EyeLevel = -7;
  Engine e(params);
  QDE_PROPERTY p{};
  NorvaleDetectEngine_GetProperty(e.get(), &p);
  EXPECT_EQ(p.i32SoftenLevel, 100);
  EXPECT_EQ(p.i32EyeLevel, 0);
  const QDE_PROPERTY set{-1, 101, 1000, 50, 0x01};
  NorvaleDetectEngine_SetProperty(e.get(), &set);
  NorvaleDetectEngine_GetProperty(e.get(), &p);
  EXPECT_EQ(p.i32SoftenLevel, 0);
  EXPECT_EQ(p.i32BrightLevel, 100);
  EXPECT_EQ(p.i32SlenderLevel, 100);
  EXPECT_EQ(p.i32EyeLevel, 50);
}

// Every call has exactly one null argument, with the others good. GetVersion returns a pointer and
// has no code to give, so it answers null where the others answer 2.
TEST(EngineApi, NullEngineOrRecordAnswersTwo) {
  Engine e;
  TestFrame in(QSVL_FMT_YUYV, 8, 8);
  QDE_PROCESS_RESULT r{};
  QDE_PROPERTY p{};
  EXPECT_EQ(NorvaleDetectEngine_Process(nullptr, &in.frame(), &r), 2);
  EXPECT_EQ(NorvaleDetectEngine_Process(e.get(), nullptr, &r), 2);
  EXPECT_EQ(NorvaleDetectEngine_Process(e.get(), &in.frame(), nullptr), 2);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(nullptr, &in.frame(), &in.frame()), 2);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), nullptr, &in.frame()), 2);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), nullptr), 2);
  EXPECT_EQ(NorvaleDetectEngine_GetProperty(nullptr, &p), 2);
  EXPECT_EQ(NorvaleDetectEngine_GetProperty(e.get(), nullptr), 2);
  EXPECT_EQ(NorvaleDetectEngine_SetProperty(nullptr, &p), 2);
  EXPECT_EQ(NorvaleDetectEngine_SetProperty(e.get(), nullptr), 2);
  EXPECT_EQ(NorvaleDetectEngine_GetVersion(nullptr), nullptr);
  EXPECT_EQ(NorvaleDetectEngine_UnInit(nullptr), 2);
}

TEST(EngineVersion, BlockHoldsDateVersionAndRightsAtFixedOffsets) {
  Engine e;
  const char* v = NorvaleDetectEngine_GetVersion(e.get());
  ASSERT_NE(v, nullptr);
  // Asking again gives the same address, so a caller may keep the pointer while the engine lives.
  EXPECT_EQ(NorvaleDetectEngine_GetVersion(e.get()), v);
  // The date and version fields each hold the engine's own text followed directly by the
  // framework's, so the expected strings are built from what the framework reports.
  const ModuleVersion* fw = QVL_GetIntegrateVersion(nullptr);
  EXPECT_EQ(std::string(v + QDE_VERSION_DATE_OFFSET), std::string("(01/15/2026)") + fw->BuildDate);
  EXPECT_EQ(std::string(v + QDE_VERSION_TEXT_OFFSET), std::string("(1.0.0.1)") + fw->Version);
  EXPECT_EQ(std::strlen(v + QDE_VERSION_RIGHTS_OFFSET), 49u);
  // Each field is zero after its text up to the next field.
  for (int field = 0; field < 3; ++field) {
    // The three fields start 256 bytes apart. The scan runs from the end of each text to the start
    // of the next field, so bytes left behind the terminator are found too, which a string
    // comparison would not see.
    const char* f = v + 256 * field;
    for (size_t k = std::strlen(f); k < 256; ++k) ASSERT_EQ(f[k], '\0') << "field " << field << " byte " << k;
  }
}

struct ModeCase {
  int32_t previewMode;
  const char* word;
};

// The mode word is not part of any result, so the test finds it in the log line of the face reset.
class PreviewModeWord : public ::testing::TestWithParam<ModeCase> {};

TEST_P(PreviewModeWord, ReachesTheFaceReset) {
  QDE_PARAMETERS p = good_params();
  p.i32PreviewMode = GetParam().previewMode;
  Engine e(p);
  TestFrame in(QSVL_FMT_NV21, 32, 16, 7);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = in.frame();
  // Begins after the engine has started, so the lines searched come from the Process call alone.
  LogCapture log;
  NorvaleDetectEngine_Process(e.get(), &in.frame(), &r);
  // The comma after the word is part of the search, so a longer number that begins with the same
  // digits does not match.
  EXPECT_TRUE(log.contains(std::string("eModel=") + GetParam().word + ",")) << GetParam().word;
}

// Mode 1 has a word of its own. The values 5 and -1 get the same word as 0, so an unknown mode is
// not refused but treated as the default one.
INSTANTIATE_TEST_SUITE_P(Modes, PreviewModeWord,
                         ::testing::Values(ModeCase{0, "0x00111380"}, ModeCase{1, "0x00010302"},
                                           ModeCase{5, "0x00111380"}, ModeCase{-1, "0x00111380"}));

// The engine is in preview mode 0, whose word is 0x00111380; finding 0x00100101 shows that a
// capture does not take over the preview's word.
TEST(EngineCapture, UsesTheCaptureModeWord) {
  Engine e;
  TestFrame in(QSVL_FMT_I420, 32, 16, 7), out(QSVL_FMT_I420, 32, 16, 0);
  LogCapture log;
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame()), 0);
  EXPECT_TRUE(log.contains("eModel=0x00100101,"));
}

// The change is made to the frame descriptions, not to the pixels, and either side can be altered.
struct FrameCase {
  const char* name;
  void (*mutate)(QSVL_OFFSCREEN* in, QSVL_OFFSCREEN* out);
};

class ProcessRefuses : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ProcessRefuses, AnswersTwoAndLeavesOutputAndRecordAlone) {
  Engine e;
  // The output buffer has 482 rows while its description is cut to 480 below. The case that sets
  // the height back to 482 therefore still describes real memory, and a write there would be seen
  // in the fill of 0xAB.
  TestFrame in(QSVL_FMT_YUYV, 640, 480, 9), out(QSVL_FMT_YUYV, 640, 482, 0xAB);
  // A copy of the description, so removing a plane pointer in a case leaves the frame object
  // itself intact.
  QSVL_OFFSCREEN inFrame = in.frame();
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.frame();
  r.stOffscreen.i32Height = 480;
  GetParam().mutate(&inFrame, &r.stOffscreen);
  // Set after the mutation and before the call. A refusal must come before the record is touched,
  // so both markers have to survive.
  r.i32Result = 77;
  r.i32FaceNum = 55;
  EXPECT_EQ(NorvaleDetectEngine_Process(e.get(), &inFrame, &r), 2);
  EXPECT_TRUE(out.all(0xAB));
  EXPECT_EQ(r.i32Result, 77);
  EXPECT_EQ(r.i32FaceNum, 55);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ProcessRefuses,
    ::testing::Values(FrameCase{"HeightDiffers", [](QSVL_OFFSCREEN*, QSVL_OFFSCREEN* o) { o->i32Height = 482; }},
                      FrameCase{"WidthDiffers", [](QSVL_OFFSCREEN*, QSVL_OFFSCREEN* o) { o->i32Width = 638; }},
                      FrameCase{"FormatDiffers",
                                [](QSVL_OFFSCREEN*, QSVL_OFFSCREEN* o) { o->u32PixelArrayFormat = 0x506; }},
                      FrameCase{"InputPlaneMissing", [](QSVL_OFFSCREEN* i, QSVL_OFFSCREEN*) { i->ppu8Plane[0] = nullptr; }},
                      FrameCase{"OutputPlaneMissing",
                                [](QSVL_OFFSCREEN*, QSVL_OFFSCREEN* o) { o->ppu8Plane[0] = nullptr; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A flat picture has no face. The face count is then written as 0, but the beauty step does not
// run, so the caller's i32Result stays at 77 and the output keeps its fill; the returned 0 is the
// code of the face reset.
TEST(EngineProcess, WithoutFacesReturnsTheResetCodeAndLeavesTheOutput) {
  Engine e;
  TestFrame in(QSVL_FMT_I420, 64, 48, 9), out(QSVL_FMT_I420, 64, 48, 0xAB);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.frame();
  r.i32Result = 77;
  r.i32FaceNum = 55;
  EXPECT_EQ(NorvaleDetectEngine_Process(e.get(), &in.frame(), &r), 0);
  EXPECT_EQ(r.i32FaceNum, 0);
  EXPECT_EQ(r.i32Result, 77);
  EXPECT_TRUE(out.all(0xAB));
}

TEST(EngineCapture, WithoutFacesCopiesTheInput) {
  Engine e;
  TestFrame in(QSVL_FMT_NV12, 64, 48, 0), out(QSVL_FMT_NV12, 64, 48, 0xAB, 16);
  // The value is k * 7 cut to a byte, so k = 37 gives 259 - 256 = 3. Rows of 64 bytes begin 448
  // apart, which is 192 after the cut, so neighbouring rows differ and a copy shifted by one row
  // is noticed.
  for (size_t k = 0; k < in.bytes().size(); ++k) const_cast<uint8_t&>(in.bytes()[k]) = static_cast<uint8_t>(k * 7);
  ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame()), 0);
  const QSVL_OFFSCREEN& a = in.frame();
  const QSVL_OFFSCREEN& b = out.frame();
  // Rows are compared through each frame's own pitch and only over the 64 visible bytes, so the
  // two frames may have different strides.
  for (int y = 0; y < 48; ++y)
    ASSERT_EQ(std::memcmp(a.ppu8Plane[0] + y * a.pi32Pitch[0], b.ppu8Plane[0] + y * b.pi32Pitch[0], 64), 0) << y;
  // NV12 has half as many chroma rows, 24, but each holds 32 interleaved pairs and so is 64 bytes
  // wide like the luma.
  for (int y = 0; y < 24; ++y)
    ASSERT_EQ(std::memcmp(a.ppu8Plane[1] + y * a.pi32Pitch[1], b.ppu8Plane[1] + y * b.pi32Pitch[1], 64), 0) << y;
}

// An odd height's last chroma row is copied with the rest (a separate output used to keep its
// old bytes there).
TEST(EngineCapture, WithoutFacesCopiesTheLastChromaRowOfAnOddHeight) {
  Engine e;
  // 17 luma rows need 9 chroma rows, the last of them for luma row 16 alone; 17 / 2 would stop at
  // 8. One layout has two chroma planes and the other a single interleaved one.
  for (const uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_NV21}) {
    TestFrame in(fmt, 64, 17, 0), out(fmt, 64, 17, 0xAB);
    for (size_t k = 0; k < in.bytes().size(); ++k) const_cast<uint8_t&>(in.bytes()[k]) = static_cast<uint8_t>(k * 7);
    ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame()), 0);
    // The whole buffers can be compared here because both frames were made with the same shape and
    // stride.
    EXPECT_EQ(in.bytes(), out.bytes()) << std::hex << fmt;
  }
}

// The same description is input and output. Without a face the picture must come back exactly as
// it was.
TEST(EngineCapture, WorksInPlace) {
  Engine e;
  TestFrame in(QSVL_FMT_YUYV, 64, 48, 0x5A);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &in.frame()), 0);
  EXPECT_TRUE(in.all(0x5A));
}

TEST(EngineCapture, RefusesAnOutputThatDoesNotMatch) {
  Engine e;
  TestFrame in(QSVL_FMT_YUYV, 64, 48, 1), out(QSVL_FMT_YUYV, 64, 40, 0xAB);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame()), 2);
  // Only this copy loses its plane, so the original frame still serves as the good partner on the
  // other side of both calls.
  QSVL_OFFSCREEN noPlane = in.frame();
  noPlane.ppu8Plane[0] = nullptr;
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &noPlane), 2);
  EXPECT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &noPlane, &in.frame()), 2);
  EXPECT_TRUE(out.all(0xAB));
}

// The still detector's box may reach the frame's last column or row plus one, which the feature
// points refuse. Such a face has its points fitted in the box clipped to the frame, so it keeps
// its warps (it lost them before, and earlier still the capture answered 2 and left the output
// unwritten). Cuts of the astronaut portrait, 160 x 140, whose box ends on the right or the bottom
// edge; the last lies inside.
struct EdgeCut {
  // The top left corner of the cut within the portrait.
  int x0, y0;
};

class EngineCaptureEdge : public ::testing::TestWithParam<EdgeCut> {};

TEST_P(EngineCaptureEdge, FaceBoxAtTheFrameEdgeIsStillBeautified) {
  const EdgeCut c = GetParam();
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  constexpr int kW = 160, kH = 140;
  photo_frames::Nv21 in = photo_frames::ToNv21(photo_frames::Crop(im, c.x0, c.y0, kW, kH));
  TestFrame out(QSVL_FMT_NV21, kW, kH, 0xAB);
  Engine e;
  LogCapture log;
  ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.f, &out.frame()), 0);
  // The two log lines are separate proofs: this one that the still detector found a face, the next
  // that its points were accepted, without which the warps would be dropped while the skin could
  // still change.
  EXPECT_TRUE(log.contains("----Face(0):FaceRect="));
  EXPECT_TRUE(log.contains("Face(0) Outline OK!")) << "the face keeps its points and warps";
  int changed = 0;
  // Both luma planes are indexed with a stride of kW, so the output frame must be made without
  // extra pitch.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      changed += in.y[y * kW + x] != out.frame().ppu8Plane[0][y * kW + x];
  // A tenth of the picture is 2240 of 22400 pixels, more than a few warped spots would change.
  EXPECT_GT(changed, kW * kH / 10) << "the skin is softened and brightened";
}

INSTANTIATE_TEST_SUITE_P(Cuts, EngineCaptureEdge, ::testing::Values(EdgeCut{92, 40}, EdgeCut{106, 10}, EdgeCut{120, 40}));

// The preview road with the compiled-in tables: a 640 x 480 stream of the astronaut portrait
// (480 pixels high, on grey) is tracked and its face brightened, in both preview modes. A static
// link used to leave the tracker without its frontal table, so every frame reported no face.
class EnginePreviewPhoto : public ::testing::TestWithParam<int32_t> {
 protected:
  // The mode under test, with soften and bright high enough to show.
  QDE_PARAMETERS Params() const {
    QDE_PARAMETERS p = good_params();
    p.i32PreviewMode = GetParam();
    p.i32SoftenLevel = 80;
    p.i32BrightLevel = 80;
    return p;
  }
};

TEST_P(EnginePreviewPhoto, TracksTheFaceAndBrightensIt) {
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  // The portrait is 480 wide in a frame of 640, so it starts at column 80. The point (228, 120) of
  // the 512-pixel portrait is scaled by 480 / 512 in integers, which gives 80 + 213 = 293 across
  // and 112 down.
  constexpr int kW = 640, kH = 480, kX0 = (kW - kH) / 2;
  const photo_frames::Nv21 in = photo_frames::ToNv21(photo_frames::CentredSquare(im, kW, kH));
  Engine e(Params());
  ASSERT_EQ(e.rc(), QDE_OK);
  TestFrame out(QSVL_FMT_NV21, kW, kH, 0);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.frame();
  // The face's middle in the frame: (228, 120) of the portrait.
  const int cx = kX0 + 228 * kH / 512, cy = 120 * kH / 512;
  for (int frame = 0; frame < 5; ++frame) {
    // Cleared before each frame because the record is reused; otherwise the count of the previous
    // frame could satisfy the check.
    r.i32FaceNum = 0;
    ASSERT_EQ(NorvaleDetectEngine_Process(e.get(), &in.f, &r), QDE_OK) << "frame " << frame;
    ASSERT_EQ(r.i32FaceNum, 1) << "frame " << frame;
    const QVL_RECT& b = r.rcFace[0];
    EXPECT_TRUE(b.left < cx && cx < b.right && b.top < cy && cy < b.bottom)
        << "frame " << frame << ": (" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
    EXPECT_EQ(r.i32Result, 0);
  }
  // Takes the box of the last frame, which belongs to the bytes now in the output. It is used as a
  // pixel range without clipping, so it has to lie inside the frame.
  const QVL_RECT b = r.rcFace[0];
  int changed = 0, total = 0;
  int64_t rise = 0;
  for (int y = b.top; y < b.bottom; ++y)
    for (int x = b.left; x < b.right; ++x, ++total) {
      const size_t k = static_cast<size_t>(y) * kW + x;
      changed += in.y[k] != out.frame().ppu8Plane[0][k];
      // The bytes are widened to int before the subtraction, so darker pixels count as negative
      // and the sum is a true net change.
      rise += out.frame().ppu8Plane[0][k] - in.y[k];
    }
  EXPECT_GT(changed, total / 2);
  EXPECT_GT(rise, total) << "the face's luma rises by more than a level on average";
}

// The instantiation applies to every TEST_P of this fixture, also to the steady stream test
// defined further down, so that one runs in both modes as well.
INSTANTIATE_TEST_SUITE_P(Modes, EnginePreviewPhoto, ::testing::Values(0, 1));

// Each feature bit alone starts the beauty step on a frame with a face (its code replaces the
// caller's i32Result and the output gets the frame); a mask without any of them leaves both.
TEST(EngineProcess, EachFeatureBitAloneRunsTheBeautyStep) {
  const photo_frames::Nv21 in =
      photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 640, 480));
  QDE_PARAMETERS p = good_params();
  // One engine serves all cases; only its property changes between them, while the tracker goes on
  // with the same picture.
  p.i32PreviewMode = 1;
  Engine e(p);
  ASSERT_EQ(e.rc(), QDE_OK);
  const struct { uint32_t mask; bool runs; } cases[] = {
      {QDE_FEATURE_SKIN_SOFTEN, true}, {QDE_FEATURE_SKIN_BRIGHT, true}, {QDE_FEATURE_EYE_ENLARGEMENT, true},
      {QDE_FEATURE_SLENDER_FACE, true}, {0x02, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // SetProperty takes the masks 0x02 and 0, which Init refuses, so a running engine can have
    // every feature switched off.
    QDE_PROPERTY prop{40, 40, 40, 40, c.mask};
    ASSERT_EQ(NorvaleDetectEngine_SetProperty(e.get(), &prop), QDE_OK);
    TestFrame out(QSVL_FMT_NV21, 640, 480, 7);
    QDE_PROCESS_RESULT r{};
    r.stOffscreen = out.frame();
    r.i32Result = 77;
    ASSERT_EQ(NorvaleDetectEngine_Process(e.get(), &in.f, &r), QDE_OK);
    ASSERT_EQ(r.i32FaceNum, 1);
    // The marker 77 separates a beauty step that ran and succeeded from one that never started.
    // The face count is 1 in both cases, so detection does not depend on the mask.
    EXPECT_EQ(r.i32Result, c.runs ? 0 : 77);
    EXPECT_EQ(out.all(7), !c.runs);
  }
}

// A steady preview stream as a camera on a stand gives it: once the softener's mask average has
// settled, every frame gets the same box and the same bytes (anything else flickers on screen);
// levels of 0 then hand the frame back as it came, face still reported. The alternative mode
// filters only around the face and leaves the grey beside the portrait alone.
TEST_P(EnginePreviewPhoto, SteadyStreamKeepsItsBoxAndBytesAndLevelsOfZeroChangeNothing) {
  const photo_frames::Nv21 in =
      photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 640, 480));
  Engine e(Params());
  ASSERT_EQ(e.rc(), QDE_OK);
  const size_t lumaBytes = in.y.size(), chromaBytes = static_cast<size_t>(640) * 240;
  std::vector<uint8_t> last;
  QVL_RECT box{};
  // Processes one frame, leaves its box in the outer variable and returns luma followed by chroma
  // as one block. The output is new and filled with 7 each time, so bytes of an earlier frame
  // cannot make two results look equal. It uses EXPECT because the fatal assertions of the test
  // library cannot be used in a function that returns a value.
  auto run = [&](int frame) {
    TestFrame out(QSVL_FMT_NV21, 640, 480, 7);
    QDE_PROCESS_RESULT r{};
    r.stOffscreen = out.frame();
    EXPECT_EQ(NorvaleDetectEngine_Process(e.get(), &in.f, &r), QDE_OK) << "frame " << frame;
    EXPECT_EQ(r.i32FaceNum, 1) << "frame " << frame;
    box = r.rcFace[0];
    std::vector<uint8_t> bytes(out.frame().ppu8Plane[0], out.frame().ppu8Plane[0] + lumaBytes);
    bytes.insert(bytes.end(), out.frame().ppu8Plane[1], out.frame().ppu8Plane[1] + chromaBytes);
    return bytes;
  };
  // Fourteen frames let the mask average settle; their results are not compared with each other.
  for (int frame = 0; frame < 14; ++frame) last = run(frame);
  // Later boxes are all held against this one, so a slow drift of a pixel now and then is caught
  // as well.
  const QVL_RECT settled = box;
  for (int frame = 14; frame < 20; ++frame) {
    const std::vector<uint8_t> now = run(frame);
    EXPECT_TRUE(now == last) << "frame " << frame << " differs from the one before";
    EXPECT_TRUE(box.left == settled.left && box.top == settled.top && box.right == settled.right &&
                box.bottom == settled.bottom) << "frame " << frame;
    // Moving the reference on means that a single change is reported once, at the frame where it
    // happens.
    last = now;
  }
  if (GetParam() == 1) {
    int moved = 0;
    // The portrait covers columns 80 to 559, so 0, 40 and 79 lie to its left and 560, 600 and 639
    // to its right, each including the column next to the edge.
    for (int y = 0; y < 480; ++y)
      for (int x : {0, 40, 79, 560, 600, 639}) moved += last[static_cast<size_t>(y) * 640 + x] != in.y[static_cast<size_t>(y) * 640 + x];
    EXPECT_EQ(moved, 0) << "grey beside the portrait";
  }

  // Reads the current property and changes two levels only. The feature bits stay set, so it is
  // the levels of 0 that must leave the picture alone, not a step that was skipped.
  QDE_PROPERTY prop{};
  ASSERT_EQ(NorvaleDetectEngine_GetProperty(e.get(), &prop), QDE_OK);
  prop.i32SoftenLevel = 0;
  prop.i32BrightLevel = 0;
  ASSERT_EQ(NorvaleDetectEngine_SetProperty(e.get(), &prop), QDE_OK);
  // Joined in the same order as the lambda joins its output, luma and then interleaved chroma, so
  // the two can be compared directly.
  std::vector<uint8_t> original(in.y.begin(), in.y.end());
  original.insert(original.end(), in.vu.begin(), in.vu.begin() + chromaBytes);
  for (int frame = 20; frame < 23; ++frame) EXPECT_TRUE(run(frame) == original) << "frame " << frame;
}

// The capture has no face gate: the engine's statuses reach the merge for every slot. Slots
// without a face are unsupported, so each request to enable is warned about; an eye level of 0
// switches eye enlargement off instead of asking for it.
TEST(EngineCapture, EyeLevelZeroSwitchesEyeEnlargementOff) {
  // The slender level stays at 50 in both runs and serves as the control: its 32 warnings, one for
  // each slot, show that the statuses reached the merge. With eye level 40 there are 32 eye
  // warnings too, with 0 none. Softening is not in the mask and so is never asked for.
  for (int eye : {0, 40}) {
    QDE_PARAMETERS p = good_params();
    p.u32FeatureMask = QDE_FEATURE_EYE_ENLARGEMENT | QDE_FEATURE_SLENDER_FACE;
    p.i32EyeLevel = eye;
    p.i32SlenderLevel = 50;
    Engine e(p);
    TestFrame in(QSVL_FMT_YUYV, 32, 16, 1);
    LogCapture log;
    ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &in.frame()), 0);
    EXPECT_EQ(log.count("Warning: eEyeEnlargment Unsupport! Can't Enable it!"), eye ? 32u : 0u) << eye;
    EXPECT_EQ(log.count("Warning: eSlenderFace Unsupport! Can't Enable it!"), 32u);
    EXPECT_EQ(log.count("Warning: eSkinSoften"), 0u);
  }
}

// Four threads share one engine but have frames and records of their own. Codes are not checked
// inside the threads; what counts is that the mixed calls finish and the engine still answers
// afterwards. Each thread makes 20 rounds, with a capture at rounds 0, 5, 10 and 15.
TEST(EngineConcurrency, CallsFromSeveralThreadsAreSerialised) {
  Engine e;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&e, t] {
      TestFrame in(QSVL_FMT_NV12, 64, 48, static_cast<uint8_t>(t)), out(QSVL_FMT_NV12, 64, 48, 0);
      for (int i = 0; i < 20; ++i) {
        QDE_PROCESS_RESULT r{};
        r.stOffscreen = out.frame();
        NorvaleDetectEngine_Process(e.get(), &in.frame(), &r);
        const QDE_PROPERTY p{i, i, i, i, 0x01};
        NorvaleDetectEngine_SetProperty(e.get(), &p);
        if (i % 5 == 0) NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame());
        NorvaleDetectEngine_GetVersion(e.get());
      }
    });
  }
  for (auto& th : threads) th.join();
  QDE_PROPERTY p{};
  EXPECT_EQ(NorvaleDetectEngine_GetProperty(e.get(), &p), 0);
}

// The version block handed out stays as it is while other threads ask for it again.
TEST(EngineConcurrency, VersionTextHandedOutIsNotRewritten) {
  Engine e;
  // Copied into a string before the threads start. Comparing with the block itself would prove
  // nothing if it were rewritten.
  const std::string want(NorvaleDetectEngine_GetVersion(e.get()) + QDE_VERSION_TEXT_OFFSET);
  // Differences are counted in an atomic and checked after the join, which keeps the assertion on
  // the main thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&e, &want, &wrong] {
      for (int i = 0; i < 20000; ++i)
        if (std::strcmp(NorvaleDetectEngine_GetVersion(e.get()) + QDE_VERSION_TEXT_OFFSET, want.c_str()) != 0)
          wrong.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A camera app runs its preview engines and its capture engine on threads of their own. Each must
// give the bytes it gives alone: they share the compiled-in tables and nothing else.
TEST(EngineConcurrency, PreviewAndCaptureEnginesOnThreadsOfTheirOwnGiveTheirLoneResults) {
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  constexpr int kW = 320, kH = 240, kFrames = 4, kCaptures = 2;
  const photo_frames::Nv21 preview = photo_frames::ToNv21(photo_frames::CentredSquare(im, kW, kH));
  const photo_frames::Nv21 capture = photo_frames::ToNv21(photo_frames::Stretch(im, 256, 256));
  QDE_PARAMETERS p = good_params();
  p.u32FeatureMask |= QDE_FEATURE_EYE_ENLARGEMENT | QDE_FEATURE_SLENDER_FACE;
  using Bytes = std::vector<std::vector<uint8_t>>;
  // Makes its own engine, so each run starts from the same state and can be compared with another.
  // On a failure it returns early and leaves the list short, which the caller sees from its size.
  // It runs on worker threads, so it only reads the shared pictures and parameters and writes
  // through the two pointers.
  auto runPreview = [&](int32_t mode, Bytes* out, int* faces) {
    QDE_PARAMETERS q = p;
    q.i32PreviewMode = mode;
    Engine e(q);
    TestFrame o(QSVL_FMT_NV21, kW, kH, 0);
    QDE_PROCESS_RESULT r{};
    r.stOffscreen = o.frame();
    for (int k = 0; k < kFrames; ++k) {
      r.i32FaceNum = 0;
      if (NorvaleDetectEngine_Process(e.get(), &preview.f, &r) != QDE_OK) return;
      *faces += r.i32FaceNum;
      // The output frame is used again for the next picture, so its bytes are stored as a copy
      // after every call.
      out->push_back(o.bytes());
    }
  };
  auto runCapture = [&](Bytes* out) {
    Engine e(p);
    for (int k = 0; k < kCaptures; ++k) {
      TestFrame o(QSVL_FMT_NV21, 256, 256, 0);
      if (NorvaleDetectEngine_BeautyForCapture(e.get(), &capture.f, &o.frame()) != 0) return;
      out->push_back(o.bytes());
    }
  };
  // Both preview modes: the second runs the softener's worker threads.
  Bytes lonePreview[2], loneCapture, preview2[2], capture2;
  int loneFaces[2] = {}, faces2[2] = {};
  // The lone runs come first and give the reference. They are checked for length and faces, since
  // two runs that both produced nothing would also be equal.
  for (int32_t m = 0; m < 2; ++m) {
    runPreview(m, &lonePreview[m], &loneFaces[m]);
    ASSERT_EQ(lonePreview[m].size(), static_cast<size_t>(kFrames)) << m;
    ASSERT_EQ(loneFaces[m], kFrames) << "the preview tracks the face in every frame, mode " << m;
  }
  runCapture(&loneCapture);
  ASSERT_EQ(loneCapture.size(), static_cast<size_t>(kCaptures));
  int changed = 0;
  // The stored bytes begin with the luma plane, so the first 65536 of them line up with the luma
  // of the input.
  for (size_t k = 0; k < capture.y.size(); ++k) changed += loneCapture[0][k] != capture.y[k];
  ASSERT_GT(changed, 256 * 256 / 40) << "the capture's face is beautified";
  // Each thread writes to its own list and counter, so no lock is needed, and the results are read
  // only after all joins.
  std::thread a([&] { runPreview(0, &preview2[0], &faces2[0]); });
  std::thread b([&] { runPreview(1, &preview2[1], &faces2[1]); });
  std::thread c([&] { runCapture(&capture2); });
  a.join();
  b.join();
  c.join();
  for (int32_t m = 0; m < 2; ++m) {
    EXPECT_EQ(faces2[m], loneFaces[m]) << m;
    EXPECT_TRUE(preview2[m] == lonePreview[m]) << "preview frames of mode " << m << " differ beside the other engines";
  }
  // Comparing the lists also compares their lengths, so a run that stopped early counts as a
  // difference.
  EXPECT_TRUE(capture2 == loneCapture) << "captures differ beside the preview engines";
}

}  // namespace

// A new engine object, and one after Uninit, holds the default property: levels 30 soften, 40
// bright, 30 slender, 40 eye and the soften bit alone.
TEST(EngineObject, StartsAndEndsWithTheDefaultProperty) {
  // Turns the record into a list of numbers, so a mismatch prints its values. 64-bit elements hold
  // both the signed levels and the unsigned mask.
  const auto words = [](const QDE_PROPERTY& p) {
    return std::vector<int64_t>{p.i32SoftenLevel, p.i32BrightLevel, p.i32SlenderLevel, p.i32EyeLevel, p.u32FeatureMask};
  };
  const std::vector<int64_t> defaults = {30, 40, 30, 40, QDE_FEATURE_SKIN_SOFTEN};
  // Uses the engine class itself because the C interface has no handle to ask before Init or after
  // UnInit.
  nce::LumenoEngine e;
  QDE_PROPERTY p{};
  ASSERT_EQ(e.GetProperty(&p), QDE_OK);
  EXPECT_EQ(words(p), defaults);
  QDE_PARAMETERS params = good_params();
  // 12 differs from the usual 10 and from the default of 30, so the value read back can only come
  // from this set.
  params.i32SlenderLevel = 12;
  ASSERT_EQ(e.Init(params), QDE_OK);
  ASSERT_EQ(e.GetProperty(&p), QDE_OK);
  EXPECT_EQ(words(p), (std::vector<int64_t>{60, 20, 12, 70, QDE_FEATURE_SKIN_SOFTEN | QDE_FEATURE_SKIN_BRIGHT}));
  e.Uninit();
  ASSERT_EQ(e.GetProperty(&p), QDE_OK);
  EXPECT_EQ(words(p), defaults);
}

// Every face limit from 1 up reaches the framework: the preview context gets it at start, each
// capture context at the capture.
TEST(EngineInit, FaceLimitsFromOneUpReachTheFramework) {
  for (const int32_t limit : {1, 2, 10}) {
    SCOPED_TRACE(limit);
    QDE_PARAMETERS params = good_params();
    params.i32MaxFaceVideo = limit;
    params.i32MaxFaceCapture = limit;
    // Placed before the engine, unlike in the mode word tests, because the first of the wanted
    // lines is written while Init runs.
    LogCapture log;
    Engine e(params);
    ASSERT_EQ(e.rc(), QDE_OK);
    EXPECT_EQ(log.count("=============QVL_SetMaxFaceNum============"), 1u);
    TestFrame in(QSVL_FMT_YUYV, 16, 16, 90), out(QSVL_FMT_YUYV, 16, 16);
    ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e.get(), &in.frame(), &out.frame()), QDE_OK);
    // The log is not cleared in between, so the count is a running one: the line from the start
    // plus one from the capture.
    EXPECT_EQ(log.count("=============QVL_SetMaxFaceNum============"), 2u);
  }
}
