// Host boxes and points at the ends of their integer range, empty, turned inside out, outside the
// frame or larger than it; frames of a pixel or a few in every layout; pictures of one value,
// stripes, noise and saturated chroma. Each plane is a buffer of exactly its rows, so under the
// address and undefined-behaviour sanitizers every access and every computation on the way is
// checked; the calls answer their codes and the processing completes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/photo_frames.h"
#include "engine_test_util.h"
#include "norvale/norvale_engine.h"
#include "norvale/qvl.h"

namespace {

using nce::test::ExactFrame;

constexpr uint32_t kLayouts[] = {QSVL_FMT_NV21, QSVL_FMT_NV12,         QSVL_FMT_I420,     QSVL_FMT_YUYV,
                                 QSVL_FMT_YUV422H, QSVL_FMT_YUV444Planar, QSVL_FMT_YUV422LP, QSVL_FMT_Y1VY0U};

void EnableAll(QVL_PARAM* p) {
  for (uint8_t* status : {p->eSkinSoften.status, p->eSkinBright.status, p->eFoundation.status, p->eNoseHighlight.status,
                          p->eEyeEnlargment.status, p->eSmileDefine.status, p->eCheekLift.status, p->eSlenderFace.status})
    QVL_Set_Status(status, QVL_STATUS_ENABLE, -1);
}

// Every host call of a frame: reset with the host's faces and outlines, processing, both mask
// requests, handing the mask back, drawing, then a reset that fits the points itself.
void HostRoad(QVL_HANDLE h, QSVL_OFFSCREEN* f, const QVL_FACERECT& faces, const OutlineRef* outlines, uint32_t model) {
  QVL_PARAM param{};
  const int32_t reset = QVL_ResetFaceInImage(h, f, &faces, outlines, &param, nullptr, model);
  EXPECT_TRUE(reset == 0 || reset == QVL_ERR_OUTLINE_95) << reset;
  EnableAll(&param);
  EXPECT_EQ(QVL_Process(h, f, &param, nullptr, f, nullptr, nullptr), 0);
  QvlMaskView mask{};
  QVL_GetSkinMask(h, 0, &mask);
  if (QVL_GetSkinMask(h, -1, &mask) == 0) QVL_SetSkinMask(h, -1, &mask);
  QVL_DrawFeaturePoints(h, f, 2);
  QVL_ResetFaceInImage(h, f, &faces, nullptr, &param, nullptr, model);
  EnableAll(&param);
  EXPECT_EQ(QVL_Process(h, f, &param, nullptr, f, nullptr, nullptr), 0);
}

TEST(DegenerateInput, HostBoxesAndPointsAtTheEndsOfTheirRange) {
  constexpr int W = 160, H = 120;
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  const QVL_RECT boxes[] = {{kMin, kMin, kMax, kMax},   {0, 0, 0, 0},          {W - 1, H - 1, W - 1, H - 1},
                            {100, 100, 10, 10},         {100000, 100000, 100200, 100200},
                            {-500, -500, W + 500, H + 500}, {kMax - 1, kMax - 1, kMax, kMax},
                            {kMin, kMin, kMin + 1, kMin + 1}, {-1, -1, 0, 0},   {20, 20, 21, 100}};
  std::vector<std::vector<QVL_POINT>> outlines;
  outlines.emplace_back(95, QVL_POINT{50, 50});  // every point on one spot: no eye distance
  outlines.emplace_back(95, QVL_POINT{kMax, kMax});
  outlines.emplace_back(95, QVL_POINT{kMin, kMin});
  std::vector<QVL_POINT> mixed(95), corners(95), far(95);
  for (int i = 0; i < 95; ++i) {
    mixed[i] = QVL_POINT{i % 2 ? kMax : kMin, i % 3 ? kMin : kMax};
    corners[i] = QVL_POINT{i % 4 < 2 ? 0 : W - 1, i % 2 ? 0 : H - 1};
    far[i] = QVL_POINT{1 + (i * 37) % 100000, 1 + (i * 53) % 100000};
  }
  outlines.push_back(mixed);
  outlines.push_back(corners);
  outlines.push_back(far);
  const photo_frames::RgbImage photo = photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), W, H);
  for (const QVL_RECT& box : boxes)
    for (const std::vector<QVL_POINT>& pts : outlines)
      for (int64_t count : {4, 16, 95})
        for (uint32_t model : {0x100101u, 0x10302u, 0x111380u}) {
          ExactFrame frame(QSVL_FMT_YUYV, W, H, 0, 128);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) frame.frame().ppu8Plane[0][y * frame.frame().pi32Pitch[0] + 2 * x] = photo.pixel(x, y)[1];
          QVL_HANDLE h = nullptr;
          ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
          const QVL_FACERECT faces = nce::test::host_faces({box, box}, model == 0x100101u ? 90 : 0);
          const OutlineRef refs[2] = {{const_cast<QVL_POINT*>(pts.data()), count}, {const_cast<QVL_POINT*>(pts.data()), count}};
          HostRoad(h, &frame.frame(), faces, refs, model);
          QVL_Release(h);
        }
}

TEST(DegenerateInput, FramesOfAFewPixelsInEveryLayoutWithHostFaces) {
  const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {3, 3}, {1, 100}, {100, 1}, {5, 7}};
  for (uint32_t layout : kLayouts)
    for (const auto& sz : sizes)
      for (uint32_t model : {0x100101u, 0x10302u, 0x111380u, 0x110000u})
        for (int64_t count : {16, 95}) {
          ExactFrame frame(layout, sz[0], sz[1], 0);
          frame.fill_pattern();
          QVL_HANDLE h = nullptr;
          ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
          const QVL_FACERECT faces = nce::test::host_faces({{0, 0, sz[0] - 1, sz[1] - 1}, {-3, -3, sz[0] + 3, sz[1] + 3}});
          std::vector<QVL_POINT> pts(95);
          for (int i = 0; i < 95; ++i) pts[i] = QVL_POINT{1 + i % sz[0], 1 + i % sz[1]};
          const OutlineRef refs[2] = {{pts.data(), count}, {pts.data(), count}};
          for (int again = 0; again < 2; ++again) HostRoad(h, &frame.frame(), faces, refs, model);
          QVL_Release(h);
        }
}

// The public engine on pictures no camera should send, in every layout, as preview frames in
// both preview modes and as a photo.
TEST(DegenerateInput, PicturesOfOneValueStripesNoiseAndSaturatedChroma) {
  const photo_frames::RgbImage photo = photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 161, 121);
  enum Content { kBlack, kWhite, kByteStripes, kWideStripes, kNoise, kPhotoBlueChroma, kPhotoRedChroma, kChecker };
  for (uint32_t layout : kLayouts)
    for (const auto& sz : {std::pair{161, 121}, std::pair{2, 2}})
      for (int content = kBlack; content <= kChecker; ++content) {
        const int W = sz.first, H = sz.second;
        ExactFrame frame(layout, W, H, 0);
        QSVL_OFFSCREEN& f = frame.frame();
        const std::vector<nce::test::PlaneShape> shapes = nce::test::plane_shapes(layout, W, H);
        uint32_t seed = 2027u + static_cast<uint32_t>(content);
        for (size_t k = 0; k < shapes.size(); ++k)
          for (int64_t y = 0; y < shapes[k].rows; ++y)
            for (int64_t x = 0; x < shapes[k].rowBytes; ++x) {
              uint8_t v = 0;
              if (content == kWhite) v = 255;
              if (content == kByteStripes) v = x % 2 ? 0 : 255;
              if (content == kWideStripes) v = (x / 7) % 2 ? 255 : 0;
              if (content == kNoise) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
              if (content == kPhotoBlueChroma) v = k == 0 ? 0 : 255;
              if (content == kPhotoRedChroma) v = k == 0 ? 255 : 0;
              if (content == kChecker) v = (x + y) % 2 ? 255 : 0;
              f.ppu8Plane[k][y * f.pi32Pitch[k] + x] = v;
            }
        // Saturated chroma under the photo's luma (the packed layouts keep theirs).
        if ((content == kPhotoBlueChroma || content == kPhotoRedChroma) && W > 2 && shapes.size() > 1)
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) f.ppu8Plane[0][y * f.pi32Pitch[0] + x] = photo.pixel(x, y)[1];
        for (int road = 0; road < 3; ++road) {
          NDE_ENGINE e = nullptr;
          const QDE_PARAMETERS p{QDE_FEATURE_ALL, 4, 4, 100, 100, 100, 100, road == 1 ? 1 : 0, {0, 0, 0}};
          ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
          if (road < 2) {
            for (int i = 0; i < 3; ++i) {
              QDE_PROCESS_RESULT r{};
              r.stOffscreen = f;
              NorvaleDetectEngine_Process(e, &f, &r);
              EXPECT_GE(r.i32FaceNum, 0);
              EXPECT_LE(r.i32FaceNum, 4);
            }
          } else {
            const int64_t rc = NorvaleDetectEngine_BeautyForCapture(e, &f, &f);
            EXPECT_TRUE(rc == QDE_OK || rc == QVL_ERR_FORMAT || rc == QDE_ERR_INVALID_PARAM) << rc;
          }
          EXPECT_EQ(NorvaleDetectEngine_UnInit(e), QDE_OK);
        }
      }
}

}  // namespace
