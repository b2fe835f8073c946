// Beauty processing: checks before any pixel changes, the copy per format, the status merge,
// the skin and warp sequence, progress reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/framework/qvl_context.h"
#include "common/outline95.h"
#include "engine_test_util.h"
#include "common/photo_frames.h"
#include "common/sweep_random.h"
#include "norvale/knt.h"
#include "norvale/qeg.h"
#include "skin/qdm_internal.h"

namespace {

using nce::test::host_faces;
using nce::test::LogCapture;
using nce::test::TestFrame;

// A plausible face of about 64 pixels (16-point order) in the box {24, 10, 104, 90}.
constexpr QVL_POINT kFace16[16] = {{40, 32}, {38, 24}, {50, 22}, {52, 34}, {72, 34}, {74, 22},
                                   {86, 24}, {88, 32}, {50, 60}, {62, 56}, {74, 60}, {62, 66},
                                   {32, 48}, {96, 48}, {62, 80}, {62, 46}};

void add_texture(TestFrame& frame) {
  for (size_t k = 0; k < frame.bytes().size(); ++k)
    const_cast<uint8_t&>(frame.bytes()[k]) = static_cast<uint8_t>(90 + (k * 7) % 40);
}

class BeautyProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0); }
  void TearDown() override { QVL_Release(h); }

  // A reset with host faces and host outlines (count points per face, 0: none given).
  int32_t reset(uint32_t model, int faces, int count, QSVL_OFFSCREEN* frame) {
    QVL_FACERECT f{};
    for (int i = 0; i < faces; ++i) {
      f.rcFace[i] = QVL_RECT{4 + 10 * i, 4, 14 + 10 * i, 14};
      f.lFaceNum = i + 1;
    }
    // A plausible small face (16-point order), so the warps get non-degenerate point groups.
    static constexpr QVL_POINT kFace[16] = {{20, 16}, {19, 12}, {25, 11}, {26, 17}, {36, 17}, {37, 11},
                                            {43, 12}, {44, 16}, {25, 30}, {31, 28}, {37, 30}, {31, 33},
                                            {16, 24}, {48, 24}, {31, 40}, {31, 23}};
    pts.assign(static_cast<size_t>(faces * (count ? count : 1)), QVL_POINT{5, 6});
    if (count) {
      for (size_t k = 0; k < pts.size(); ++k) pts[k] = kFace[(k % static_cast<size_t>(count)) % 16];
    }
    std::vector<OutlineRef> refs(static_cast<size_t>(faces ? faces : 1), OutlineRef{nullptr, 0});
    for (int i = 0; i < faces; ++i) refs[static_cast<size_t>(i)] = OutlineRef{pts.data() + i * count, count};
    return QVL_ResetFaceInImage(h, frame, &f, count ? refs.data() : nullptr, &param, nullptr, model);
  }
  void enable(uint8_t* status, int64_t* level, int64_t value) {
    QVL_Set_Status(status, QVL_STATUS_ENABLE, -1);
    if (level) *level = value;
  }

  QVL_HANDLE h = nullptr;
  QVL_PARAM param{};
  std::vector<QVL_POINT> pts;
  LogCapture log;
};

TEST_F(BeautyProcess, ChecksFramesBeforeTouchingPixels) {
  TestFrame in(QSVL_FMT_YUYV, 32, 16, 1), out(QSVL_FMT_YUYV, 32, 16, 0xAB);
  reset(0x10302, 1, 0, &in.frame());
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, nullptr, nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(QVL_Process(h, nullptr, nullptr, nullptr, &out.frame(), nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  QSVL_OFFSCREEN o = out.frame();
  o.i32Height = 14;
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &o, nullptr, nullptr), QVL_ERR_SIZE);
  o = out.frame();
  o.u32PixelArrayFormat = 0x506;
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &o, nullptr, nullptr), QVL_ERR_SIZE);
  o = out.frame();
  o.ppu8Plane[0] = nullptr;
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &o, nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  o = out.frame();
  o.pi32Pitch[0] = 20;  // shorter than a row of 32 YUYV pixels
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &o, nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  // Sizes below 1 (a negative height used to become a huge copy length).
  for (const int32_t hgt : {-1, 0}) {
    QSVL_OFFSCREEN i = in.frame();
    o = out.frame();
    i.i32Height = o.i32Height = hgt;
    EXPECT_EQ(QVL_Process(h, &i, nullptr, nullptr, &o, nullptr, nullptr), QVL_ERR_INVALID_PARAM) << hgt;
  }
  EXPECT_TRUE(out.all(0xAB));
}

// In place nothing is copied, but the filters and warps still read the planes: a planar frame
// without its plane 0 used to send the skin service reading its pitches as a pointer.
TEST_F(BeautyProcess, InPlaceFramesWithoutTheirPlanesAreRefused) {
  for (const uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_YUV422H, QSVL_FMT_YUV444Planar, QSVL_FMT_NV21, QSVL_FMT_YUYV}) {
    TestFrame in(fmt, 32, 16, 90);
    ASSERT_EQ(reset(0x10302, 1, 16, &in.frame()), 0);
    QVL_PARAM req = param;
    enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 80);
    QSVL_OFFSCREEN f = in.frame();
    f.ppu8Plane[0] = nullptr;
    EXPECT_EQ(QVL_Process(h, &f, &req, nullptr, &f, nullptr, nullptr), QVL_ERR_INVALID_PARAM) << std::hex << fmt;
  }
}

TEST_F(BeautyProcess, RefusesAFormatItCannotCopy) {
  TestFrame in(QSVL_FMT_I420_SWAPPED, 32, 16, 1), out(QSVL_FMT_I420_SWAPPED, 32, 16, 0xAB);
  reset(0x10302, 1, 0, &in.frame());
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &out.frame(), nullptr, nullptr), QVL_ERR_FORMAT);
  EXPECT_TRUE(out.all(0xAB));
  EXPECT_TRUE(log.has("Error: QVL_Process=-101!!!\n"));
}

// In place there is nothing to copy, so a format the framework cannot copy is no error: the
// services it cannot serve log their refusals and the call answers 0.
TEST_F(BeautyProcess, InPlaceFormatsItCannotCopyAreProcessed) {
  for (const uint32_t fmt : {QSVL_FMT_I420_SWAPPED, QSVL_FMT_GRAY}) {
    for (const uint32_t model : {0x10302u, 0x100101u, 0x111380u}) {
      TestFrame in(fmt, 64, 48, 120);
      ASSERT_EQ(reset(model, 2, 16, &in.frame()), 0);
      QVL_PARAM req = param;
      enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 80);
      enable(req.eSkinBright.status, &req.eSkinBright.lLevel, 60);
      enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 60);
      enable(req.eSlenderFace.status, &req.eSlenderFace.lLevel, 60);
      EXPECT_EQ(QVL_Process(h, &in.frame(), &req, nullptr, &in.frame(), nullptr, nullptr), 0)
          << std::hex << fmt << " " << model;
    }
  }
}

TEST_F(BeautyProcess, RefusesSubsetsOutsideTheFaceSet) {
  TestFrame in(QSVL_FMT_NV12, 32, 16, 1), out(QSVL_FMT_NV12, 32, 16, 0xAB);
  reset(0x111380, 2, 0, &in.frame());
  QvlKeyPointSet subset{};
  subset.faces.lFaceNum = 1;
  subset.lFirstFace = 1;
  EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, &subset, &out.frame(), nullptr, nullptr),
            QVL_ERR_SUBSET_ALL_FACES);
  reset(0x10302, 2, 0, &in.frame());
  // (INT64_MAX + 1 used to wrap to a negative end and pass.)
  const struct { int64_t first, count; } bad[] = {{1, 2}, {-1, 1}, {0, -1}, {0, 33}, {40, 0}, {INT64_MAX, 1}, {1, INT64_MAX}};
  for (const auto& b : bad) {
    subset.lFirstFace = b.first;
    subset.faces.lFaceNum = b.count;
    EXPECT_EQ(QVL_Process(h, &in.frame(), nullptr, &subset, &out.frame(), nullptr, nullptr), QVL_ERR_INVALID_PARAM)
        << b.first << "+" << b.count;
  }
  EXPECT_TRUE(out.all(0xAB));
}

class CopyPerFormat : public BeautyProcess, public ::testing::WithParamInterface<uint32_t> {};

// Only the image bytes of each row are copied: the output's padding is the host's and stays as it was.
TEST_P(CopyPerFormat, CopiesEveryRowWithEqualOrDifferentPitches) {
  const struct { int in, out; } pads[] = {{0, 0}, {0, 12}, {12, 12}, {12, 0}};
  for (const auto& pad : pads) {
    TestFrame in(GetParam(), 30, 18, 0, pad.in), out(GetParam(), 30, 18, 0xAB, pad.out);
    for (size_t k = 0; k < in.bytes().size(); ++k) const_cast<uint8_t&>(in.bytes()[k]) = static_cast<uint8_t>(k * 13 + 1);
    reset(0x10302, 0, 0, &in.frame());
    ASSERT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &out.frame(), nullptr, nullptr), 0);
    const QSVL_OFFSCREEN& a = in.frame();
    const QSVL_OFFSCREEN& b = out.frame();
    const std::vector<nce::test::PlaneShape> shapes = nce::test::plane_shapes(GetParam(), 30, 18);
    for (size_t k = 0; k < shapes.size(); ++k) {
      for (int y = 0; y < shapes[k].rows; ++y) {
        const uint8_t* row = b.ppu8Plane[k] + y * b.pi32Pitch[k];
        ASSERT_EQ(std::memcmp(a.ppu8Plane[k] + y * a.pi32Pitch[k], row, shapes[k].rowBytes), 0)
            << "plane " << k << " row " << y << " pads " << pad.in << ", " << pad.out;
        for (int x = static_cast<int>(shapes[k].rowBytes); x < b.pi32Pitch[k]; ++x)
          ASSERT_EQ(row[x], 0xAB) << "plane " << k << " row " << y << " byte " << x << " pads " << pad.in << ", " << pad.out;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, CopyPerFormat,
                         ::testing::Values(0x501u, 0x506u, 0x601u, 0x603u, 0x604u, 0x801u, 0x802u, 0x803u));

// A camera buffer's last row often ends at its last pixel: the copy reads and writes no byte
// past either frame's planes, with equal or different pitches (a copy of pitch x rows bytes, or
// of the smaller pitch per row, ran past the last row of both).
TEST_F(BeautyProcess, CopiesFramesWhoseLastRowEndsAtItsPixels) {
  const struct { int in, out; } pads[] = {{40, 40}, {40, 13}, {13, 40}, {0, 40}};
  for (const uint32_t fmt : {QSVL_FMT_NV21, QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_YUYV, QSVL_FMT_Y1VY0U,
                             QSVL_FMT_YUV422H, QSVL_FMT_YUV422LP, QSVL_FMT_YUV444Planar}) {
    for (const int w : {30, 31}) {
      for (const auto& pad : pads) {
        nce::test::ExactFrame in(fmt, w, 17, pad.in, 0x11), out(fmt, w, 17, pad.out, 0xAB);
        in.fill_pattern();
        reset(0x10302, 0, 0, &in.frame());
        ASSERT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &out.frame(), nullptr, nullptr), 0);
        EXPECT_EQ(nce::test::image_bytes(out.frame()), nce::test::image_bytes(in.frame()))
            << std::hex << fmt << std::dec << " width " << w << " pads " << pad.in << ", " << pad.out;
        EXPECT_TRUE(out.padding_all(0xAB)) << std::hex << fmt << std::dec << " width " << w << " pads " << pad.in << ", " << pad.out;
      }
    }
  }
}

// The 4:2:0 chroma of an odd height has (height + 1) / 2 rows, the last one under a single luma
// row; the filters and warps use it, so it is copied too (it used to keep the output's old bytes).
TEST_F(BeautyProcess, CopiesTheLastChromaRowOfAnOddHeight) {
  for (const uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_NV12, QSVL_FMT_NV21}) {
    for (const int hgt : {17, 3, 1}) {
      for (const int pad : {0, 4}) {
        TestFrame in(fmt, 30, hgt, 0), out(fmt, 30, hgt, 0xAB, pad);
        for (size_t k = 0; k < in.bytes().size(); ++k) const_cast<uint8_t&>(in.bytes()[k]) = static_cast<uint8_t>(k * 13 + 1);
        reset(0x10302, 0, 0, &in.frame());
        ASSERT_EQ(QVL_Process(h, &in.frame(), nullptr, nullptr, &out.frame(), nullptr, nullptr), 0);
        const QSVL_OFFSCREEN& a = in.frame();
        const QSVL_OFFSCREEN& b = out.frame();
        const int rowBytes = fmt == QSVL_FMT_I420 ? 15 : 30;
        for (int k = 1; k < 3 && a.ppu8Plane[k]; ++k)
          for (int y = 0; y < (hgt + 1) / 2; ++y)
            ASSERT_EQ(std::memcmp(a.ppu8Plane[k] + y * a.pi32Pitch[k], b.ppu8Plane[k] + y * b.pi32Pitch[k], rowBytes), 0)
                << std::hex << fmt << std::dec << " height " << hgt << " pad " << pad << " plane " << k << " row " << y;
      }
    }
  }
}

// An output that shares bytes with the input without being the input itself cannot be copied
// row by row (rows written early are read later): it is refused, and the input keeps its bytes.
// The same planes at the same pitches stay the in-place case.
TEST_F(BeautyProcess, RefusesAnOutputOverlappingTheInput) {
  constexpr int kH = 16, kRow = 64;  // a row of 64 NV12 or 32 YUYV pixels
  std::vector<uint8_t> buf(static_cast<size_t>(kRow * (2 * kH + 8)));
  for (size_t k = 0; k < buf.size(); ++k) buf[k] = static_cast<uint8_t>(k * 13 + 1);
  uint8_t* base = buf.data() + 4 * kRow;
  std::vector<uint8_t> spare(static_cast<size_t>(kRow * kH), 0xAB);
  QSVL_OFFSCREEN yuyv{QSVL_FMT_YUYV, kRow / 2, kH, 0, {base, nullptr, nullptr, nullptr}, {kRow, 0, 0, 0}};
  QSVL_OFFSCREEN nv12{QSVL_FMT_NV12, kRow, kH, 0, {base, base + kRow * kH, nullptr, nullptr}, {kRow, kRow, 0, 0}};
  struct Case {
    const char* what;
    QSVL_OFFSCREEN in, out;
  } cases[] = {
      {"a row later", yuyv, yuyv},
      {"a row earlier", yuyv, yuyv},
      {"one byte shared", yuyv, yuyv},
      {"same plane, longer pitch", yuyv, yuyv},
      {"chroma into the input's luma", nv12, nv12},
  };
  cases[0].out.ppu8Plane[0] += kRow;
  cases[1].out.ppu8Plane[0] -= kRow;
  cases[2].out.ppu8Plane[0] += kRow * kH - 1;
  cases[3].out.pi32Pitch[0] += 4;
  cases[4].out.ppu8Plane[0] = spare.data();
  cases[4].out.ppu8Plane[1] = base + kRow;
  const std::vector<uint8_t> before = buf;
  for (Case& c : cases) {
    ASSERT_EQ(reset(0x10302, 0, 0, &c.in), 0) << c.what;
    EXPECT_EQ(QVL_Process(h, &c.in, nullptr, nullptr, &c.out, nullptr, nullptr), QVL_ERR_INVALID_PARAM) << c.what;
    size_t changed = 0;
    for (size_t k = 0; k < buf.size(); ++k) changed += buf[k] != before[k];
    EXPECT_EQ(changed, 0u) << c.what;
    buf = before;
  }
  // In place, and the output right after the input, are processed as before.
  ASSERT_EQ(reset(0x10302, 0, 0, &yuyv), 0);
  EXPECT_EQ(QVL_Process(h, &yuyv, nullptr, nullptr, &yuyv, nullptr, nullptr), 0);
  QSVL_OFFSCREEN next = yuyv;
  next.ppu8Plane[0] += kRow * kH;
  EXPECT_EQ(QVL_Process(h, &yuyv, nullptr, nullptr, &next, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(next.ppu8Plane[0], yuyv.ppu8Plane[0], kRow * kH), 0);
}

struct MergeCase {
  uint8_t c, n, after;
  const char* line;  // null: none for this feature
};

class StatusMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(StatusMerge, FollowsTheTable) {
  const MergeCase& m = GetParam();
  QVL_PARAM ctx, req;
  nce::qvl::write_default_params(&ctx);
  nce::qvl::write_default_params(&req);
  ctx.eEyeEnlargment.status[0] = m.c;
  req.eEyeEnlargment.status[0] = m.n;
  ctx.eEyeEnlargment.lLevel = 11;
  req.eEyeEnlargment.lLevel = 77;
  LogCapture log;
  nce::qvl::merge_params(&ctx, req, 0, 1);
  EXPECT_EQ(ctx.eEyeEnlargment.status[0], m.after);
  EXPECT_EQ(ctx.eEyeEnlargment.lLevel, (m.c != 3 && m.c != 4 && m.n == 1) ? 77 : 11);
  if (m.line) {
    EXPECT_TRUE(log.has(m.line));
  } else {
    EXPECT_FALSE(log.contains("eEyeEnlargment!") || log.contains("eEyeEnlargment Invalid") ||
                 log.contains("eEyeEnlargment Unsupport") || log.contains("eEyeEnlargment wrong"));
  }
  EXPECT_TRUE(log.has("Update Param Face(0) ...\n"));
  EXPECT_TRUE(log.has("Final Param as following...!\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusMerge,
    ::testing::Values(MergeCase{3, 1, 3, "---- 5 Warning: eEyeEnlargment Invalid! Can't Enable it!\n"},
                      MergeCase{3, 2, 3, nullptr},
                      MergeCase{4, 1, 4, "---- 5 Warning: eEyeEnlargment Unsupport! Can't Enable it!\n"},
                      MergeCase{4, 0, 4, nullptr}, MergeCase{2, 1, 1, "---- 5 Enable eEyeEnlargment!\n"},
                      MergeCase{1, 2, 2, "---- 5 Disable eEyeEnlargment!\n"},
                      MergeCase{2, 0, 2, "---- 5 Undefined eEyeEnlargment. Def Parameter Used!\n"},
                      MergeCase{1, 9, 1, "---- 5 Warning: eEyeEnlargment wrong new status will be skiped!\n"}));

TEST(StatusMergeLevels, NegativeRequestLevelsKeepTheStoredOnesAndTheColourAlwaysCopies) {
  QVL_PARAM ctx, req;
  nce::qvl::write_default_params(&ctx);
  nce::qvl::write_default_params(&req);
  QVL_Set_Status(ctx.eSkinBright.status, 1, -1);
  QVL_Set_Status(req.eSkinBright.status, 1, -1);
  QVL_Set_Status(ctx.eFoundation.status, 1, -1);
  QVL_Set_Status(req.eFoundation.status, 1, -1);
  req.eSkinBright.lLevel = -1;
  req.eSkinBright.lRuddyLevel = 64;
  req.eFoundation.lLevel = -1;
  req.eFoundation.u32Color = 0x123456;
  LogCapture log;
  nce::qvl::merge_params(&ctx, req, 0, 1);
  EXPECT_EQ(ctx.eSkinBright.lLevel, 30);
  EXPECT_EQ(ctx.eSkinBright.lRuddyLevel, 64);
  EXPECT_EQ(ctx.eFoundation.lLevel, 50);
  EXPECT_EQ(ctx.eFoundation.u32Color, 0x123456u);
  EXPECT_TRUE(log.has("---- 2, Final eSkinBright=00000001,level=30, ruddy=64\n"));
  EXPECT_TRUE(log.has("---- 3, Final eFoundation=00000001,color=123456,level=50\n"));

  // A level of 0 is not negative: it is copied.
  req.eSkinBright.lLevel = 0;
  req.eSkinBright.lRuddyLevel = 0;
  req.eFoundation.lLevel = 0;
  nce::qvl::merge_params(&ctx, req, 0, 1);
  EXPECT_EQ(ctx.eSkinBright.lLevel, 0);
  EXPECT_EQ(ctx.eSkinBright.lRuddyLevel, 0);
  EXPECT_EQ(ctx.eFoundation.lLevel, 0);
}

// The summary after a merge lists the eight features in their order, each under its number.
TEST(StatusMergeLevels, TheFinalSummaryNumbersTheFeaturesOneToEight) {
  QVL_PARAM ctx, req;
  nce::qvl::write_default_params(&ctx);
  nce::qvl::write_default_params(&req);
  LogCapture log;
  nce::qvl::merge_params(&ctx, req, 0, 1);
  const std::vector<std::string>& lines = log.lines();
  const auto head = std::find(lines.begin(), lines.end(), "Final Param as following...!\n");
  ASSERT_EQ(lines.end() - head, 9);
  const char* names[] = {"eSkinSoften",    "eSkinBright",  "eFoundation", "eNoseHighlight",
                         "eEyeEnlargment", "eSmileDefine", "eCheekLift",  "eSlenderFace"};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(head[k + 1].rfind("---- " + std::to_string(k + 1) + ", Final " + names[k] + "=", 0), 0u) << head[k + 1];
}

TEST_F(BeautyProcess, DefaultPreviewSoftensTheWholeFrameAndWarpsNothing) {
  TestFrame frame(QSVL_FMT_NV21, 64, 48, 90);
  reset(0x111380, 1, 0, &frame.frame());
  QVL_PARAM req = param;
  enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 60);
  enable(req.eSkinBright.status, &req.eSkinBright.lLevel, 40);
  enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 40);
  log.clear();
  EXPECT_EQ(QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.has("---- 5 Warning: eEyeEnlargment Invalid! Can't Enable it!\n"));
  EXPECT_TRUE(log.has("Face(0) No Feature Points Valid!\n"));
  EXPECT_TRUE(log.contains("----Face(0) SkinSoften OK!"));
  EXPECT_TRUE(log.contains("----Face(0) SkinBright OK!"));
  EXPECT_FALSE(log.contains("QDM_SkinMaskDetect"));
  EXPECT_FALSE(log.contains("QSK_SkinSoften"));
  EXPECT_FALSE(log.contains("EyeEnlargment OK"));
  EXPECT_FALSE(log.contains("EyeEnlargment Skip"));
  EXPECT_FALSE(log.contains("NoseHighlight Skip"));
  EXPECT_FALSE(log.contains("NoseHighlight OK"));
}

// Tracking with whole-image softens the frame once with the pyramid softener, at 60 % of the
// bright level and 80 % of the soften level: the bytes of the softener's own call with those.
TEST_F(BeautyProcess, TrackedWholeImageSoftensAtSixtyAndEightyPercent) {
  const photo_frames::Nv21 photo =
      photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 320, 240));
  const struct { int64_t soften, bright; uint32_t white, smooth; } cases[] = {{100, 100, 60, 80}, {55, 35, 21, 44}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soften);
    QVL_Release(h);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    photo_frames::Nv21 got = photo, want = photo;
    for (photo_frames::Nv21* n : {&got, &want}) {
      n->f.ppu8Plane[0] = n->y.data();
      n->f.ppu8Plane[1] = n->f.ppu8Plane[2] = n->vu.data();
    }
    reset(0x11002, 1, 0, &got.f);
    QVL_PARAM req = param;
    enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, c.soften);
    enable(req.eSkinBright.status, &req.eSkinBright.lLevel, c.bright);
    ASSERT_EQ(QVL_Process(h, &got.f, &req, nullptr, &got.f, nullptr, nullptr), 0);
    QegSoftener* s = QEG_SkinSoften_Init(nullptr);
    ASSERT_NE(s, nullptr);
    QEGSoftenParams q{c.white, 0, c.smooth, 1, 0, 0};
    ASSERT_EQ(QEG_SkinSoften(s, &want.f, &want.f, nullptr, &q, 0), 0);
    QEG_SkinSoften_UnInit(s);
    EXPECT_NE(want.y, photo.y) << "the softener changes the frame";
    EXPECT_TRUE(got.y == want.y && got.vu == want.vu);
  }
}

TEST_F(BeautyProcess, FacesWithPointsAreWarpedInOrder) {
  TestFrame frame(QSVL_FMT_YUYV, 64, 48, 90);
  ASSERT_EQ(reset(0x100101, 2, 16, &frame.frame()), 0);
  QVL_PARAM req = param;
  enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 40);
  enable(req.eSlenderFace.status, &req.eSlenderFace.lLevel, 50);
  enable(req.eNoseHighlight.status, nullptr, 0);
  log.clear();
  EXPECT_EQ(QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr), 0);
  for (int i = 0; i < 2; ++i) {
    const std::string f = "----Face(" + std::to_string(i) + ") ";
    EXPECT_TRUE(log.has("Face(" + std::to_string(i) + ") Feature Points Updated!"));
    EXPECT_TRUE(log.contains(f + "NoseHighlight Skip!"));  // unsupported for 16 points
    EXPECT_TRUE(log.contains(f + "SmileDefine Skip!"));
    EXPECT_TRUE(log.contains(f + "EyeEnlargment OK!"));
    EXPECT_TRUE(log.contains(f + "SlenderFace OK!"));
    EXPECT_TRUE(log.contains("**" + f + "Skin Mask Detect OK!"));
  }
  EXPECT_FALSE(log.contains("Error: eEyeEnlargment"));
}

// Host 95-point outlines unlock the warps that 16 points cannot carry: with every feature asked
// for, each face gets the foundation, the nose highlight, the smile, the cheek lift, the eyes and
// the slimming, in that order, and the frame changes.
TEST_F(BeautyProcess, NinetyFivePointFacesGetEveryFeature) {
  TestFrame frame(QSVL_FMT_NV21, 128, 96, 0);
  add_texture(frame);
  const std::vector<uint8_t> before = frame.bytes();
  std::vector<QVL_POINT> outline = outlines::Outline95From16(kFace16);
  const OutlineRef ref{outline.data(), 95};
  const QVL_FACERECT faces = host_faces({QVL_RECT{24, 10, 104, 90}});
  ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, &ref, &param, nullptr, 0x100101), 0);
  QVL_PARAM req = param;
  enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 60);
  enable(req.eSkinBright.status, &req.eSkinBright.lLevel, 40);
  enable(req.eFoundation.status, &req.eFoundation.lLevel, 50);
  enable(req.eNoseHighlight.status, &req.eNoseHighlight.lLevel, 60);
  enable(req.eSmileDefine.status, &req.eSmileDefine.lLevel, 60);
  enable(req.eCheekLift.status, &req.eCheekLift.lLevel, 60);
  enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 60);
  enable(req.eSlenderFace.status, &req.eSlenderFace.lLevel, 60);
  log.clear();
  ASSERT_EQ(QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr), 0);
  size_t last = 0;
  for (const char* step : {"Foundation OK!", "NoseHighlight OK!", "SmileDefine OK!", "CheekLift OK!", "EyeEnlargment OK!",
                           "SlenderFace OK!"}) {
    size_t at = log.lines().size();
    for (size_t k = 0; k < log.lines().size(); ++k)
      if (log.lines()[k].find(std::string("----Face(0) ") + step) != std::string::npos) at = k;
    ASSERT_LT(at, log.lines().size()) << step;
    EXPECT_GE(at, last) << step << " out of order";
    last = at;
  }
  EXPECT_FALSE(log.contains("Error"));
  EXPECT_NE(frame.bytes(), before);
}

// Tracked frames of 1920x1080 pixels or more are warped at quality 1, smaller ones at quality 2
// (which sharpens the enlarged eyes): the processed frame equals the one warped directly at the
// quality its size asks for, and differs from the other.
TEST_F(BeautyProcess, TrackedFramesFromFullHdUpAreWarpedAtQualityOne) {
  const struct { int w, h; int64_t quality; } cases[] = {{1920, 1080, 1}, {1920, 1078, 2}};
  std::vector<QVL_POINT> outline = outlines::Outline95From16(kFace16);
  const OutlineRef ref{outline.data(), 95};
  QVL_RECT box{24, 10, 104, 90};
  const QVL_FACERECT faces = host_faces({box});
  constexpr uint32_t kTrackedWholeImage = 0x11000;  // tracked whole frames skip the mask detection
  for (const auto& c : cases) {
    std::vector<uint8_t> direct[3];
    for (int64_t q : {1, 2}) {
      TestFrame warped(QSVL_FMT_NV21, c.w, c.h, 0);
      add_texture(warped);
      KntContext* k = nullptr;
      ASSERT_EQ(KNT_Init(nullptr, KNT_MODE_EYE, q, &k), 0);
      KNT_INTENSITY lv{60, 0};
      ASSERT_EQ(KNT_SetIntensity(k, &lv), 0);
      int64_t orient = 1;
      const KNT_FACEINFO fi{&box, &orient, 1, outline.data(), 95};
      ASSERT_EQ(KNT_Transform(k, &warped.frame(), &fi, &warped.frame()), 0);
      KNT_UnInit(k);
      direct[q] = warped.bytes();
    }
    ASSERT_NE(direct[1], direct[2]) << "the two qualities must be told apart";

    TestFrame frame(QSVL_FMT_NV21, c.w, c.h, 0);
    add_texture(frame);
    ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, &ref, &param, nullptr, kTrackedWholeImage), 0);
    QVL_PARAM req = param;
    enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 60);
    log.clear();
    ASSERT_EQ(QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("----Face(0) EyeEnlargment OK!"));
    EXPECT_TRUE(frame.bytes() == direct[c.quality]) << c.w << "x" << c.h << " not at quality " << c.quality;
  }
}

// Host faces and outlines are outside input: boxes anywhere (in, across the edges, outside,
// inverted), points anywhere or stacked on one spot, for 4, 16 and 95 points, outlines replaced
// part by part between the reset and the processing, with every feature
// at random levels in three layouts and four frame sizes, odd ones among them. The planes are
// buffers of exactly their rows, so a read or write outside them is caught under
// AddressSanitizer; every call must answer a code. (A box wholly beside the frame used to hand the
// matting an empty crop that it copied rows into.)
TEST_F(BeautyProcess, RandomHostFacesAndOutlinesStayInsideTheFrame) {
  SweepRandom next(20270101u);
  for (int round = 0; round < 600; ++round) {
    const int sizes[4][2] = {{128, 96}, {127, 95}, {64, 48}, {41, 30}};
    const int kW = sizes[round % 4][0], kH = sizes[round % 4][1];
    const uint32_t fmt = round % 3 == 0 ? QSVL_FMT_NV21 : (round % 3 == 1 ? QSVL_FMT_YUYV : QSVL_FMT_I420);
    TestFrame frame(fmt, kW, kH, 0);
    for (size_t k = 0; k < frame.bytes().size(); ++k)
      const_cast<uint8_t&>(frame.bytes()[k]) = static_cast<uint8_t>(next(60, 200));
    const int faces = next(1, 4), count = round % 4 == 0 ? 4 : (round % 4 == 1 ? 16 : 95);
    QVL_FACERECT rects{};
    std::vector<std::vector<QVL_POINT>> points(static_cast<size_t>(faces));
    std::vector<OutlineRef> refs(static_cast<size_t>(faces));
    for (int f = 0; f < faces; ++f) {
      const int kind = next(0, 3);  // 0 plausible, 1 shifted, 2 wild, 3 stacked
      const int dx = kind == 1 ? next(-120, 120) : 0, dy = kind == 1 ? next(-100, 100) : 0;
      rects.rcFace[f] = kind == 2 ? QVL_RECT{next(-200, 300), next(-200, 300), next(-200, 300), next(-200, 300)}
                                  : QVL_RECT{24 + dx, 10 + dy, 104 + dx, 90 + dy};
      std::vector<QVL_POINT> face16(kFace16, kFace16 + 16);
      for (QVL_POINT& q : face16) {
        if (kind == 1) q = QVL_POINT{q.x + dx + next(-4, 4), q.y + dy + next(-4, 4)};
        if (kind == 2) q = QVL_POINT{next(-1000, 1000), next(-1000, 1000)};
        if (kind == 3) q = QVL_POINT{next(0, kW - 1), 5};
      }
      if (kind == 3)
        for (QVL_POINT& q : face16) q = face16[0];
      points[f] = count == 95 ? outlines::Outline95From16(face16.data())
                              : std::vector<QVL_POINT>(face16.begin(), face16.begin() + count);
      refs[f] = OutlineRef{points[f].data(), count};
    }
    rects.lFaceNum = faces;
    const uint32_t model = next(0, 1) ? 0x100101 : 0x10302;
    const int32_t reset = QVL_ResetFaceInImage(h, &frame.frame(), &rects, refs.data(), &param, nullptr, model);
    if (reset != 0) continue;  // refused: nothing to process
    if (next(0, 1)) {
      // The host replaces the outlines by parts: the layouts of 4, 16 and 95 points, or any counts.
      static constexpr int64_t kCounts[4][QVL_OUTLINE_PARTS] = {
          {0, 0, 0, 1, 1, 0, 2, 0}, {2, 2, 2, 2, 2, 1, 4, 0}, {2, 3, 3, 4, 4, 2, 7, 7}, {0, 0, 0, 0, 0, 0, 0, 0}};
      std::vector<QvlOutlineParts> parts(static_cast<size_t>(faces));
      std::vector<QVL_POINT> store(static_cast<size_t>(faces) * QVL_OUTLINE_PARTS * 8);
      for (QVL_POINT& q : store) q = QVL_POINT{next(-300, kW + 300), next(-300, kH + 300)};
      for (int f = 0; f < faces; ++f) {
        const int layout = next(0, 3);
        for (int k = 0; k < QVL_OUTLINE_PARTS; ++k)
          parts[f].part[k] = OutlineRef{store.data() + (f * QVL_OUTLINE_PARTS + k) * 8,
                                        layout == 3 ? next(0, 8) : kCounts[layout][k]};
      }
      QvlKeyPointSet kps{};
      kps.faces = rects;
      kps.pParts = parts.data();
      kps.lFirstFace = next(0, 1) ? 0 : next(-1, faces);
      kps.faces.lFaceNum = next(0, faces);
      const int32_t rc = QVL_UpdateFaceInfo(h, next(0, 3) ? &frame.frame() : nullptr, &rects, &kps, nullptr, nullptr, nullptr);
      EXPECT_GE(rc, -9999) << "round " << round;
    }
    QVL_PARAM req = param;
    enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, next(0, 100));
    enable(req.eSkinBright.status, &req.eSkinBright.lLevel, next(0, 100));
    enable(req.eFoundation.status, &req.eFoundation.lLevel, next(0, 100));
    enable(req.eNoseHighlight.status, &req.eNoseHighlight.lLevel, next(0, 100));
    enable(req.eSmileDefine.status, &req.eSmileDefine.lLevel, next(0, 100));
    enable(req.eCheekLift.status, &req.eCheekLift.lLevel, next(0, 100));
    enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, next(0, 100));
    enable(req.eSlenderFace.status, &req.eSlenderFace.lLevel, next(0, 100));
    TestFrame out(fmt, kW, kH, 0);
    const int32_t rc = QVL_Process(h, &frame.frame(), &req, nullptr, next(0, 1) ? &frame.frame() : &out.frame(), nullptr,
                                   nullptr);
    EXPECT_GE(rc, -9999) << "round " << round;  // a code, and the sanitizers saw nothing
  }
}

// A subset limits the merge, the key points, the skin work and the warps to its faces; its key
// points replace those faces' outlines before the warps read them.
TEST_F(BeautyProcess, SubsetKeyPointsReplaceOnlyItsFacesOutlines) {
  TestFrame frame(QSVL_FMT_I420, 64, 48, 90);
  ASSERT_EQ(reset(0x100101, 2, 16, &frame.frame()), 0);
  const FaceOutline95 before0 = h->outline[0];
  QVL_POINT parts[8][4];
  const int64_t sixteen[8] = {2, 2, 2, 2, 2, 1, 4, 0};
  for (int p = 0; p < 8; ++p)
    for (int e = 0; e < 4; ++e) parts[p][e] = QVL_POINT{10 + 4 * p + e, 8 + 3 * e + p};
  QvlOutlineParts faceParts[2] = {};
  for (auto& fp : faceParts)
    for (int p = 0; p < 8; ++p) fp.part[p] = OutlineRef{sixteen[p] ? parts[p] : nullptr, sixteen[p]};
  QvlKeyPointSet subset{};
  subset.pParts = faceParts;
  subset.faces.lFaceNum = 1;
  subset.lFirstFace = 1;
  QVL_PARAM req = param;
  enable(req.eEyeEnlargment.status, &req.eEyeEnlargment.lLevel, 70);
  log.clear();
  ASSERT_EQ(QVL_Process(h, &frame.frame(), &req, &subset, &frame.frame(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.has("Update Key Points Face(1) ...\n"));
  EXPECT_FALSE(log.has("Update Key Points Face(0) ...\n"));
  EXPECT_TRUE(log.contains("----Face(1) EyeEnlargment OK!"));
  EXPECT_FALSE(log.contains("----Face(0) "));
  EXPECT_EQ(h->param.eEyeEnlargment.status[1], QVL_STATUS_ENABLE);
  EXPECT_EQ(h->param.eEyeEnlargment.status[0], QVL_STATUS_DISABLE) << "the merge covers the subset only";
  EXPECT_EQ(h->outline[1].lPtNum, 16);
  const int map[16][2] = {{3, 0}, {1, 0}, {1, 1}, {3, 1}, {4, 0}, {2, 0}, {2, 1}, {4, 1},
                          {6, 0}, {6, 1}, {6, 2}, {6, 3}, {0, 0}, {0, 1}, {-1, -1}, {5, 0}};
  for (int i = 0; i < 16; ++i) {
    if (map[i][0] < 0) continue;
    EXPECT_EQ(h->outline[1].pt[i].x, parts[map[i][0]][map[i][1]].x) << i;
    EXPECT_EQ(h->outline[1].pt[i].y, parts[map[i][0]][map[i][1]].y) << i;
  }
  EXPECT_EQ(std::memcmp(&h->outline[0], &before0, sizeof before0), 0) << "face 0 is outside the subset";

  // An empty subset, wherever it starts, merges the request into every slot.
  QvlKeyPointSet none{};
  none.lFirstFace = 1;
  QVL_PARAM all = param;
  enable(all.eSkinSoften.status, &all.eSkinSoften.lLevel, 40);
  ASSERT_EQ(QVL_Process(h, &frame.frame(), &all, &none, &frame.frame(), nullptr, nullptr), 0);
  for (int i : {0, 1}) EXPECT_EQ(h->param.eSkinSoften.status[i], QVL_STATUS_ENABLE) << "face " << i;

  // A part that announces points without giving them is refused before anything changes.
  const std::vector<uint8_t> pixels = frame.bytes();
  faceParts[1].part[5] = OutlineRef{nullptr, 1};
  EXPECT_EQ(QVL_Process(h, &frame.frame(), &req, &subset, &frame.frame(), nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  faceParts[1].part[5] = OutlineRef{parts[5], -1};
  EXPECT_EQ(QVL_Process(h, &frame.frame(), &req, &subset, &frame.frame(), nullptr, nullptr), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(frame.bytes(), pixels);
}

TEST_F(BeautyProcess, FacesWithoutPointsAreNotWarped) {
  TestFrame frame(QSVL_FMT_YUYV, 64, 48, 90);
  reset(0x10302, 1, 0, &frame.frame());
  h->outline[0].lPtNum = 16;  // announced, but every point has a zero coordinate
  h->outline[0].pt[3] = QVL_POINT{7, 0};
  h->outline[0].pt[16] = QVL_POINT{7, 8};  // beyond the count: not a point of this outline
  h->param.eEyeEnlargment.status[0] = QVL_STATUS_ENABLE;
  log.clear();
  EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
  EXPECT_FALSE(log.contains("EyeEnlargment OK"));
  EXPECT_FALSE(log.contains("EyeEnlargment Skip"));
  EXPECT_FALSE(log.contains("SlenderFace"));
}

struct Cancel {
  int calls = 0;
  int cancelAt = 0;
  std::vector<int64_t> percents;
  static int64_t fn(int64_t percent, int64_t reserved, void* user) {
    auto* c = static_cast<Cancel*>(user);
    c->percents.push_back(percent);
    EXPECT_EQ(reserved, 0);
    return ++c->calls == c->cancelAt ? 99 : 0;
  }
};

TEST_F(BeautyProcess, ProgressRisesByFourAndACancelIsReturned) {
  TestFrame frame(QSVL_FMT_I420, 64, 48, 90);
  reset(0x100101, 1, 16, &frame.frame());
  Cancel all;
  EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), &Cancel::fn, &all), 0);
  ASSERT_EQ(all.percents.size(), 1u + 6 + 1 + 4 + 3);
  for (size_t k = 0; k < all.percents.size(); ++k) EXPECT_EQ(all.percents[k], 4 + 4 * static_cast<int64_t>(k));

  // Three faces report past 100: the percentage stays there.
  reset(0x100101, 3, 16, &frame.frame());
  Cancel three;
  EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), &Cancel::fn, &three), 0);
  ASSERT_EQ(three.percents.size(), 1u + 3 * (6 + 1 + 4 + 3));
  for (size_t k = 0; k < three.percents.size(); ++k)
    EXPECT_EQ(three.percents[k], std::min<int64_t>(4 + 4 * static_cast<int64_t>(k), 100)) << k;
  reset(0x100101, 1, 16, &frame.frame());

  Cancel third;
  third.cancelAt = 3;
  EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), &Cancel::fn, &third), 99);
  EXPECT_EQ(third.calls, 3);
  EXPECT_TRUE(log.has("Error: QVL_Process=99!!!\n"));
}

// The first report only announces the start: a cancel there is returned as it is, without the
// error line that a cancel at a report of the skin or warp loop writes.
TEST_F(BeautyProcess, ACancelAtTheFirstReportIsReturnedWithoutAnErrorLine) {
  TestFrame frame(QSVL_FMT_I420, 64, 48, 90);
  reset(0x100101, 1, 16, &frame.frame());
  const struct {
    int at;
    bool errorLine;
  } cases[] = {{1, false}, {2, true}, {8, true}, {15, true}};
  for (const auto& c : cases) {
    Cancel cancel;
    cancel.cancelAt = c.at;
    log.clear();
    EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), &Cancel::fn, &cancel), 99) << c.at;
    EXPECT_EQ(cancel.calls, c.at);
    EXPECT_EQ(log.has("Error: QVL_Process=99!!!\n"), c.errorLine) << c.at;
    EXPECT_EQ(log.contains("Error"), c.errorLine) << c.at;
    EXPECT_EQ(log.has("Process all features...\n"), c.at > 1) << c.at;
  }
}

// Answers of more than 32 bits still cancel: the result is the answer saturated to 32 bits, so
// that one whose low half is zero does not come back as success.
TEST_F(BeautyProcess, ACancelBeyond32BitsIsReturnedSaturated) {
  TestFrame frame(QSVL_FMT_I420, 64, 48, 90);
  reset(0x100101, 1, 16, &frame.frame());
  struct Answer {
    static int64_t fn(int64_t, int64_t, void* user) {
      auto* a = static_cast<Answer*>(user);
      return ++a->calls == a->at ? a->value : 0;
    }
    int64_t value;
    int at;
    int calls = 0;
  };
  const struct { int64_t answer; int32_t result; } cases[] = {
      {int64_t{1} << 32, INT32_MAX},  {INT64_MIN, INT32_MIN},          {-(int64_t{1} << 32), INT32_MIN},
      {INT64_MAX, INT32_MAX},         {(int64_t{1} << 32) + 5, INT32_MAX}, {int64_t{INT32_MAX} + 1, INT32_MAX},
      {-7, -7},                       {INT32_MIN, INT32_MIN},
  };
  for (const auto& c : cases) {
    for (const int at : {1, 3, 15}) {  // the first report, one in the skin loop, the last warp's
      Answer a{c.answer, at};
      log.clear();
      EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), &Answer::fn, &a), c.result)
          << c.answer << " at call " << at;
      EXPECT_EQ(a.calls, at);
      // The first report's cancel is returned without the error line.
      EXPECT_EQ(log.has("Error: QVL_Process=" + std::to_string(c.result) + "!!!\n"), at != 1) << c.answer;
    }
  }
}

// Levels beyond what the next stage takes act as its largest level: the products never overflow,
// and the pyramid softener's 32-bit level never wraps (5368709120 x 80 / 100 = 2^32 used to
// switch softening off).
TEST_F(BeautyProcess, HugeLevelsActAsTheLargestLevel) {
  static constexpr QVL_POINT kFace[16] = {{125, 35}, {122, 25}, {135, 22}, {137, 37}, {158, 37}, {160, 22},
                                          {172, 25}, {175, 35}, {135, 70}, {147, 65}, {160, 70}, {147, 77},
                                          {116, 55}, {183, 55}, {147, 95}, {147, 52}};
  enum Feature { kSoften, kBright, kSlender };
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  const photo_frames::Nv21 photo = photo_frames::ToNv21(photo_frames::CentredSquare(im, 320, 240));
  // One run on a fresh context: the portrait (the pyramid softener needs 224 rows), one host face,
  // one feature at a level.
  const auto run = [&photo](Feature f, int64_t level) {
    photo_frames::Nv21 frame = photo;
    frame.f.ppu8Plane[0] = frame.y.data();
    frame.f.ppu8Plane[1] = frame.f.ppu8Plane[2] = frame.vu.data();
    QVL_HANDLE c = nullptr;
    EXPECT_EQ(QVL_Create(nullptr, nullptr, &c), 0);
    const QVL_FACERECT faces = host_faces({{100, 10, 200, 110}});
    const OutlineRef ref{const_cast<QVL_POINT*>(kFace), 16};
    QVL_PARAM prm{};
    QVL_ResetFaceInImage(c, &frame.f, &faces, f == kSlender ? &ref : nullptr, &prm, nullptr,
                         f == kSlender ? 0x100101 : 0x111380);
    uint8_t* status = f == kSoften ? prm.eSkinSoften.status : (f == kBright ? prm.eSkinBright.status : prm.eSlenderFace.status);
    int64_t* lv = f == kSoften ? &prm.eSkinSoften.lLevel : (f == kBright ? &prm.eSkinBright.lLevel : &prm.eSlenderFace.lLevel);
    QVL_Set_Status(status, QVL_STATUS_ENABLE, -1);
    *lv = level;
    EXPECT_EQ(QVL_Process(c, &frame.f, &prm, nullptr, &frame.f, nullptr, nullptr), 0);
    QVL_Release(c);
    frame.y.insert(frame.y.end(), frame.vu.begin(), frame.vu.end());
    return frame.y;
  };
  // 125 x 80 / 100 and 167 x 60 / 100 reach 100, the largest level of the softener and the warps.
  const struct { Feature f; int64_t level, same_as; } cases[] = {
      {kSoften, INT64_MAX / 2, 125}, {kSoften, 5368709120, 125}, {kSoften, INT64_MAX, 125},
      {kBright, INT64_MAX, 167},     {kBright, 7158278827, 167},  {kSlender, INT64_MAX / 4, 167},
      {kSlender, INT64_MAX, 167},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> largest = run(c.f, c.same_as);
    ASSERT_NE(largest, run(c.f, 0)) << "feature " << c.f << " changes the frame";
    EXPECT_EQ(run(c.f, c.level), largest) << "feature " << c.f << " level " << c.level;
  }
}

TEST_F(BeautyProcess, TrackingWithMattingAlternatesDetectedAndSavedMasks) {
  // Tracking without the matting or whole-image bit detects a mask on every frame, also where
  // the mask finds skin.
  photo_frames::Nv21 photo =
      photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 320, 240));
  const QVL_FACERECT face = host_faces({{100, 10, 200, 110}});
  std::vector<int64_t> reuse;
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(QVL_ResetFaceInImage(h, &photo.f, &face, nullptr, &param, nullptr, 0x10002), 0);
    ASSERT_EQ(QVL_Process(h, &photo.f, nullptr, nullptr, &photo.f, nullptr, nullptr), 0);
    ASSERT_NE(h->savedMask.u.packed.pData, nullptr) << "a usable mask was detected";
    reuse.push_back(h->lMaskReuse);
  }
  EXPECT_EQ(reuse, (std::vector<int64_t>{0, 0, 0}));
  QVL_Release(h);
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  TestFrame frame(QSVL_FMT_NV12, 64, 48, 90);
  reuse.clear();
  for (int f = 0; f < 4; ++f) {
    reset(0x110002, 1, 0, &frame.frame());
    ASSERT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
    reuse.push_back(h->lMaskReuse);
  }
  EXPECT_EQ(reuse, (std::vector<int64_t>{1, 0, 1, 0}));
  EXPECT_EQ(h->savedMask.i32Width, 32);  // the skin mask is kept at half the frame's size
  EXPECT_EQ(h->savedMask.i32Height, 24);
  EXPECT_NE(h->savedMask.u.packed.pData, nullptr);
}

// The mask view a host took before a frame stays readable after the frame is processed, also
// on a frame that adopts the saved mask (the adoption once freed the viewed buffer), and shows
// the mask that frame used: the saved one, but for bit 0, where the soften marks the pixels it took.
TEST_F(BeautyProcess, AMaskViewOutlivesTheFrameThatAdoptsTheSavedMask) {
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  const photo_frames::Nv21 photo = photo_frames::ToNv21(photo_frames::CentredSquare(im, 320, 240));
  const auto rows = [](const uint8_t* p, int64_t pitch, int w, int hh) {
    std::vector<uint8_t> out;
    for (int y = 0; y < hh; ++y)
      for (int x = 0; x < w; ++x) out.push_back(p[y * pitch + x] & 0xFE);
    return out;
  };
  for (const uint32_t model : {0x110102u, 0x110101u}) {
    QVL_Release(h);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    // The second frame's face lies elsewhere, so its fresh mask differs from the saved one.
    const QVL_RECT faceOf[2] = {{100, 10, 200, 110}, {60, 60, 160, 160}};
    for (int f = 0; f < 2; ++f) {
      photo_frames::Nv21 frame = photo;
      frame.f.ppu8Plane[0] = frame.y.data();
      frame.f.ppu8Plane[1] = frame.f.ppu8Plane[2] = frame.vu.data();
      const QVL_FACERECT faces = host_faces({faceOf[f]});
      ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.f, &faces, nullptr, &param, nullptr, model), 0);
      const bool adopts = f == 1;
      ASSERT_EQ(h->lMaskReuse, adopts ? 1 : 0) << std::hex << model;
      QvlMaskView view{};
      ASSERT_EQ(QVL_GetSkinMask(h, -1, &view), 0) << std::hex << model;
      const int w = view.rcValid.right, hh = view.rcValid.bottom;
      const std::vector<uint8_t> fresh = rows(view.pData, view.lPitch, w, hh);
      QVL_PARAM req = param;
      enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 80);
      ASSERT_EQ(QVL_Process(h, &frame.f, &req, nullptr, &frame.f, nullptr, nullptr), 0) << std::hex << model;
      const QDM_IMG& saved = h->savedMask;
      ASSERT_EQ(saved.i32Width, w);
      ASSERT_EQ(saved.i32Height, hh);
      const std::vector<uint8_t> used = rows(saved.u.packed.pData, saved.u.packed.i32Pitch, w, hh);
      EXPECT_EQ(rows(view.pData, view.lPitch, w, hh), used) << std::hex << model << " frame " << f;
      if (adopts) {
        EXPECT_NE(fresh, used) << std::hex << model << ": the second frame's own mask is another";
      }
    }
  }
}

// The saved mask belongs to one frame shape and to the skin contexts of one mode. A host-faces
// reset of a frame of another size (no detection compares it), or a change of mode, makes the
// next mask step detect afresh: an old larger mask made the soften fail (and nothing was
// softened), an old smaller one covered part of the frame, and a still-image run's last face's
// mask was adopted for all faces.
TEST_F(BeautyProcess, ASavedMaskServesOnlyItsFrameShapeAndMode) {
  // 64 and 60 columns give masks of 32 and 30 columns on rows of one pitch.
  const struct { int w0, h0, w1, h1; } sizes[] = {
      {128, 96, 64, 48}, {64, 48, 64, 96}, {64, 48, 96, 48}, {64, 48, 60, 48}};
  for (const auto& sz : sizes) {
    QVL_Release(h);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    TestFrame a(QSVL_FMT_NV12, sz.w0, sz.h0, 90), b(QSVL_FMT_NV12, sz.w1, sz.h1, 90);
    for (TestFrame* f : {&a, &b}) {
      reset(0x110002, 1, 0, &f->frame());
      if (f == &b) {
        EXPECT_EQ(h->lMaskReuse, 0) << sz.w1 << "x" << sz.h1;
      }
      QVL_PARAM req = param;
      enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 80);
      log.clear();
      ASSERT_EQ(QVL_Process(h, &f->frame(), &req, nullptr, &f->frame(), nullptr, nullptr), 0);
      EXPECT_FALSE(log.contains("Error")) << f->frame().i32Width << "x" << f->frame().i32Height;
      EXPECT_EQ(h->savedMask.i32Width, f->frame().i32Width / 2);
      EXPECT_EQ(h->savedMask.i32Height, f->frame().i32Height / 2);
    }
  }

  QVL_Release(h);
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  TestFrame frame(QSVL_FMT_NV12, 64, 48, 90);
  reset(0x100002, 1, 0, &frame.frame());
  ASSERT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
  reset(0x110002, 1, 0, &frame.frame());
  EXPECT_EQ(h->lMaskReuse, 0) << "the mode changed";
  log.clear();
  ASSERT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
  EXPECT_EQ(h->lMaskReuse, 1) << "the mask was detected";
}

// Every face of a still image gets a mask detected on that image: one that follows tracked
// frames with matting is beautified as it is in a context of its own, not with the mask saved
// for the tracked face.
TEST_F(BeautyProcess, AStillImageAfterTrackedFramesGetsItsOwnMask) {
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  const photo_frames::Nv21 photo = photo_frames::ToNv21(photo_frames::CentredSquare(im, 320, 240));
  const QVL_FACERECT tracked = host_faces({{20, 120, 80, 180}}), still = host_faces({{100, 10, 200, 110}});
  const auto beautify = [&](QVL_HANDLE hd, const QVL_FACERECT& faces, uint32_t model) {
    photo_frames::Nv21 frame = photo;
    frame.f.ppu8Plane[0] = frame.y.data();
    frame.f.ppu8Plane[1] = frame.f.ppu8Plane[2] = frame.vu.data();
    QVL_PARAM p{};
    EXPECT_EQ(QVL_ResetFaceInImage(hd, &frame.f, &faces, nullptr, &p, nullptr, model), 0);
    enable(p.eSkinSoften.status, &p.eSkinSoften.lLevel, 80);
    enable(p.eSkinBright.status, &p.eSkinBright.lLevel, 80);
    EXPECT_EQ(QVL_Process(hd, &frame.f, &p, nullptr, &frame.f, nullptr, nullptr), 0);
    return frame;
  };
  const photo_frames::Nv21 first = beautify(h, tracked, 0x110101);
  ASSERT_NE(h->savedMask.u.packed.pData, nullptr);
  const photo_frames::Nv21 after = beautify(h, still, 0x100101);
  QVL_HANDLE fresh = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &fresh), 0);
  const photo_frames::Nv21 alone = beautify(fresh, still, 0x100101);
  QVL_Release(fresh);
  EXPECT_NE(alone.y, photo.y);
  EXPECT_TRUE(after.y == alone.y && after.vu == alone.vu);
  EXPECT_NE(after.y, first.y);
}

TEST_F(BeautyProcess, NoFacesWhileTrackingWithMattingRestartsSoftenerAndMasks) {
  TestFrame frame(QSVL_FMT_NV12, 64, 48, 90);
  reset(0x110002, 0, 0, &frame.frame());
  log.clear();
  EXPECT_EQ(QVL_Process(h, &frame.frame(), nullptr, nullptr, &frame.frame(), nullptr, nullptr), 0);
  EXPECT_TRUE(log.contains("QEG_SkinSoften Reinitialize OK!"));
  EXPECT_EQ(log.count("Skin Mask Reinitialize OK!"), 32u);
}

// A face that comes back after frames without any gets a mask of its own: the saved mask belongs
// to the faces that left (it once served the returning face, wherever it now was, on the next
// frame of the alternation).
TEST_F(BeautyProcess, AFaceAfterFramesWithoutFacesGetsItsOwnMask) {
  nce::imageio::RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) << err;
  const photo_frames::Nv21 photo = photo_frames::ToNv21(photo_frames::CentredSquare(im, 320, 240));
  const auto savedRows = [](const QDM_IMG& m) {
    std::vector<uint8_t> out;
    for (int y = 0; y < m.i32Height; ++y)
      out.insert(out.end(), m.u.packed.pData + y * m.u.packed.i32Pitch,
                 m.u.packed.pData + y * m.u.packed.i32Pitch + m.i32Width);
    return out;
  };
  for (const uint32_t model : {0x110002u, 0x110000u}) {
    QVL_Release(h);
    ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
    // A big face, frames without faces, then a small face elsewhere.
    const QVL_FACERECT shots[] = {host_faces({{60, 10, 260, 210}}), host_faces({}), host_faces({}),
                                  host_faces({{20, 120, 80, 180}})};
    std::vector<uint8_t> before;
    for (size_t f = 0; f < std::size(shots); ++f) {
      photo_frames::Nv21 frame = photo;
      frame.f.ppu8Plane[0] = frame.y.data();
      frame.f.ppu8Plane[1] = frame.f.ppu8Plane[2] = frame.vu.data();
      QVL_ResetFaceInImage(h, &frame.f, &shots[f], nullptr, &param, nullptr, model);
      QVL_PARAM req = param;
      enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 80);
      ASSERT_EQ(QVL_Process(h, &frame.f, &req, nullptr, &frame.f, nullptr, nullptr), 0) << std::hex << model;
      if (f == 0) {
        ASSERT_EQ(h->lMaskReuse, 1) << std::hex << model << ": the first face's mask was detected";
        before = savedRows(h->savedMask);
      }
    }
    EXPECT_EQ(h->lMaskReuse, 1) << std::hex << model << ": the returning face's mask is detected";
    EXPECT_TRUE(savedRows(h->savedMask) != before) << std::hex << model << ": the saved mask is the returning face's";
  }
}

}  // namespace

namespace {

// Short of memory at every point of a capture's processing, the call answers 0 (the skin
// services log and drop their own failures) or -201 for the saved mask, and never touches memory
// it does not own; with the memory back the next call succeeds.
TEST(BeautyProcessMemory, EveryShortfallAnswersACode) {
  std::vector<uint8_t> buf(48u << 20);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t empty = GetMaxAllocMemSize(pool);
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(pool, nullptr, &h), 0);
  static constexpr QVL_POINT kFace[16] = {{20, 16}, {19, 12}, {25, 11}, {26, 17}, {36, 17}, {37, 11},
                                          {43, 12}, {44, 16}, {25, 30}, {31, 28}, {37, 30}, {31, 33},
                                          {16, 24}, {48, 24}, {31, 40}, {31, 23}};
  const QVL_FACERECT faces = host_faces({{8, 6, 56, 46}});
  const OutlineRef ref{const_cast<QVL_POINT*>(kFace), 16};
  int saved = 0, fine = 0;
  for (int round = 0; round < 40; ++round) {
    const int w = 64 + 8 * (round % 3), hgt = 48 + 4 * (round % 2);
    TestFrame frame(QSVL_FMT_NV12, w, hgt, 0);
    for (size_t k = 0; k < frame.bytes().size(); ++k)
      const_cast<uint8_t&>(frame.bytes()[k]) = static_cast<uint8_t>(120 + (k * 7) % 50);
    QVL_PARAM param{};
    ASSERT_EQ(QVL_ResetFaceInImage(h, &frame.frame(), &faces, &ref, &param, nullptr, 0x100101), 0);
    QVL_PARAM req = param;
    QVL_Set_Status(req.eSkinSoften.status, QVL_STATUS_ENABLE, -1);
    QVL_Set_Status(req.eEyeEnlargment.status, QVL_STATUS_ENABLE, -1);
    const uint64_t freeNow = GetMaxAllocMemSize(pool);
    // Rooms from 1 KB up by a third each round, past what a whole call takes.
    uint64_t room = 1024;
    for (int k = 0; k < round; ++k) room += room / 3;
    void* hog = room + 64 < freeNow ? MMemAlloc(pool, freeNow - room - 64) : nullptr;
    const int32_t rc = QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr);
    EXPECT_TRUE(rc == 0 || rc == QVL_ERR_NO_MEMORY) << round << " rc " << rc;
    saved += rc == QVL_ERR_NO_MEMORY;
    fine += rc == 0;
    MMemFree(pool, hog);
  }
  EXPECT_GT(fine, 0);
  QVL_Release(h);
  EXPECT_EQ(GetMaxAllocMemSize(pool), empty) << "the released context leaves the pool whole";
  (void)saved;
}

}  // namespace

namespace {

// What the skin step left in a skin context: the setters answer the value they replace.
struct SkinLevels {
  int64_t model, soften, white, complexion, foundation, ruddy;
};

SkinLevels levels_of(QdmSkinCtx* ctx) {
  SkinLevels s{};
  s.model = QDM_SetSoftenModel(ctx, 0);
  s.soften = QDM_SetSoftenLevel(ctx, 0);
  s.white = QDM_SetSkinWhiteLevel(ctx, 0);
  s.complexion = ctx->complexion;
  s.foundation = ctx->foundation;
  s.ruddy = ctx->ruddy;
  return s;
}

}  // namespace

// The skin context is given the soften model of the mode word (0 with bit 0x100 or 0x200, else
// 0x103), the soften level only when softening, and half the bright level as white level only
// when brightening; a still whole-image word brightens through the complexion level instead,
// with white, foundation and ruddy levels 0.
TEST_F(BeautyProcess, SkinContextsGetTheModelAndLevelsOfTheModeWord) {
  struct Case {
    uint32_t model;
    bool soften, bright;
    SkinLevels want;
  };
  const Case cases[] = {
      {0x100101, true, true, {0, 60, 20, -1, -1, -1}},
      {0x100101, true, false, {0, 60, 0, -1, -1, -1}},
      {0x100101, false, true, {0, 0, 20, -1, -1, -1}},
      {0x100201, true, true, {0, 60, 20, -1, -1, -1}},
      {0x100001, true, true, {0x103, 60, 20, -1, -1, -1}},
      {0x10302, true, false, {0, 60, 0, -1, -1, -1}},
      {0x1001, false, true, {0x103, 0, 0, 20, 0, 0}},
      {0x1101, true, true, {0, 60, 0, 20, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.model << " soften " << c.soften << " bright " << c.bright);
    TestFrame frame(QSVL_FMT_YUYV, 64, 48, 90);
    ASSERT_EQ(reset(c.model, 1, 16, &frame.frame()), 0);
    QdmSkinCtx* ctx = h->pSkinCtx[0];
    ASSERT_NE(ctx, nullptr);
    // Marks the levels a step must overwrite.
    ctx->complexion = ctx->foundation = ctx->ruddy = 77;
    QDM_SetSkinWhiteLevel(ctx, 77);
    QVL_PARAM req = param;
    if (c.soften) enable(req.eSkinSoften.status, &req.eSkinSoften.lLevel, 60);
    if (c.bright) enable(req.eSkinBright.status, &req.eSkinBright.lLevel, 41);
    ASSERT_EQ(QVL_Process(h, &frame.frame(), &req, nullptr, &frame.frame(), nullptr, nullptr), 0);
    const SkinLevels got = levels_of(ctx);
    EXPECT_EQ(got.model, c.want.model);
    EXPECT_EQ(got.soften, c.want.soften);
    EXPECT_EQ(got.white, c.want.white);
    EXPECT_EQ(got.complexion, c.want.complexion < 0 ? 77 : c.want.complexion);
    EXPECT_EQ(got.foundation, c.want.foundation < 0 ? 77 : c.want.foundation);
    EXPECT_EQ(got.ruddy, c.want.ruddy < 0 ? 77 : c.want.ruddy);
  }
}
