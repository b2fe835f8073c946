// Separate handles used at once on separate threads share nothing writable: each thread's bytes
// equal those of the same calls run alone. Run under ThreadSanitizer with the "thread" label.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/photo_frames.h"
#include "norvale/norvale_engine.h"
#include "norvale/qeg.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PhotoRun = std::function<Bytes(const photo_frames::Nv21&)>;

const photo_frames::Nv21& photo(int k) {
  static const photo_frames::Nv21 photos[2] = {
      photo_frames::ToNv21(photo_frames::TestPhoto("astronaut.png")), [] {
        const nce::imageio::RgbImage im = photo_frames::TestPhoto("grace_hopper.jpg");
        return photo_frames::ToNv21(photo_frames::Crop(im, 0, 0, im.width / 2 * 2, im.height / 2 * 2));
      }()};
  return photos[k];
}

QDE_PARAMETERS camera_params(int32_t previewMode) {
  QDE_PARAMETERS p{};
  p.u32FeatureMask =
      QDE_FEATURE_SKIN_SOFTEN | QDE_FEATURE_SKIN_BRIGHT | QDE_FEATURE_EYE_ENLARGEMENT | QDE_FEATURE_SLENDER_FACE;
  p.i32MaxFaceVideo = 10;
  p.i32MaxFaceCapture = 10;
  p.i32SoftenLevel = 80;
  p.i32BrightLevel = 50;
  p.i32EyeLevel = 60;
  p.i32SlenderLevel = 60;
  p.i32PreviewMode = previewMode;
  return p;
}

struct NvOut {
  Bytes y, vu;
  QSVL_OFFSCREEN f{};
  explicit NvOut(const photo_frames::Nv21& in) : y(in.y.size(), 0), vu(in.vu.size(), 0), f(in.f) {
    f.ppu8Plane[0] = y.data();
    f.ppu8Plane[1] = f.ppu8Plane[2] = vu.data();
  }
  Bytes bytes() const {
    Bytes b = y;
    b.insert(b.end(), vu.begin(), vu.end());
    return b;
  }
};

// A capture engine beautifies the photo twice; a preview engine runs it as three frames.
Bytes engine_capture(const photo_frames::Nv21& in) {
  NDE_ENGINE e = nullptr;
  const QDE_PARAMETERS p = camera_params(0);
  if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) return {};
  Bytes all;
  for (int k = 0; k < 2; ++k) {
    NvOut o(in);
    if (NorvaleDetectEngine_BeautyForCapture(e, &in.f, &o.f) != 0) break;
    const Bytes b = o.bytes();
    all.insert(all.end(), b.begin(), b.end());
  }
  NorvaleDetectEngine_UnInit(e);
  return all;
}

Bytes engine_preview(const photo_frames::Nv21& in, int32_t mode) {
  NDE_ENGINE e = nullptr;
  const QDE_PARAMETERS p = camera_params(mode);
  if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) return {};
  Bytes all;
  for (int k = 0; k < 3; ++k) {
    NvOut o(in);
    QDE_PROCESS_RESULT r{};
    r.stOffscreen = o.f;
    if (NorvaleDetectEngine_Process(e, &in.f, &r) != QDE_OK) break;
    const Bytes b = o.bytes();
    all.insert(all.end(), b.begin(), b.end());
    all.push_back(static_cast<uint8_t>(r.i32FaceNum));
  }
  NorvaleDetectEngine_UnInit(e);
  return all;
}

// The still detector and the feature-point detector, each call with a heap of its own.
Bytes detect_and_points(const photo_frames::Nv21& in) {
  FDHandle* det = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &det, 8, 30, 10) != 0) return {};
  QVL_RECT rects[40] = {};
  int32_t codes[40] = {};
  FaceDetectResult res{rects, 0, codes};
  const int32_t rc = QFD_StillImageFaceDetection(nullptr, det, &in.f, &res, nullptr, nullptr);
  QFD_UninitialFaceEngine(nullptr, det);
  if (rc != 0 || res.i32Count < 1) return {};
  Bytes all;
  static const int kOrientOfCode[13] = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
  for (int i = 0; i < res.i32Count && i < 10; ++i) {
    all.insert(all.end(), reinterpret_cast<const uint8_t*>(&rects[i]), reinterpret_cast<const uint8_t*>(&rects[i] + 1));
    const int orient = codes[i] >= 1 && codes[i] <= 12 ? kOrientOfCode[codes[i]] : 0;
    if (orient == 0) continue;
    QVL_POINT pts[QVL_OUTLINE_MAX_POINTS] = {};
    QMFB_FACEFEATURE req{rects[i], orient, pts, 8};
    if (QMFB_FeatureDetect(nullptr, &in.f, &req, nullptr, nullptr) != 0) continue;
    all.insert(all.end(), reinterpret_cast<const uint8_t*>(pts), reinterpret_cast<const uint8_t*>(pts + 16));
  }
  return all;
}

// The pyramid softener with its own mask and its task engine's threads.
Bytes softener(const photo_frames::Nv21& in) {
  QegSoftener* s = QEG_SkinSoften_Init(nullptr);
  if (!s) return {};
  Bytes all;
  for (uint32_t level : {40u, 90u}) {
    NvOut o(in);
    QEGSoftenParams p{30, 0, level, 0, 0, 0};
    if (QEG_SkinSoften(s, &in.f, &o.f, nullptr, &p, 0) != 0) break;
    const Bytes b = o.bytes();
    all.insert(all.end(), b.begin(), b.end());
  }
  QEG_SkinSoften_UnInit(s);
  return all;
}

struct HandleCase {
  const char* name;
  PhotoRun run;
};

void PrintTo(const HandleCase& c, std::ostream* os) { *os << c.name; }

class TwoHandles : public ::testing::TestWithParam<HandleCase> {};

// Two handles of one kind run at once, one per photo and then both on the same photo (the frame
// a camera app hands to its preview and its capture); the input frames stay as they were.
TEST_P(TwoHandles, EachThreadGivesItsLoneBytes) {
  const PhotoRun& run = GetParam().run;
  const Bytes lone[2] = {run(photo(0)), run(photo(1))};
  for (int k = 0; k < 2; ++k) ASSERT_FALSE(lone[k].empty()) << "photo " << k << " gives no result alone";
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{0, 0}, std::pair{1, 1}}) {
    const Bytes y0 = photo(a).y, y1 = photo(b).y;
    Bytes got[2];
    // Copied in: clang before 16 cannot capture a structured binding.
    std::thread ta([&, a = a] { got[0] = run(photo(a)); });
    std::thread tb([&, b = b] { got[1] = run(photo(b)); });
    ta.join();
    tb.join();
    EXPECT_TRUE(got[0] == lone[a]) << "photo " << a << " beside photo " << b;
    EXPECT_TRUE(got[1] == lone[b]) << "photo " << b << " beside photo " << a;
    EXPECT_TRUE(photo(a).y == y0 && photo(b).y == y1) << "an input frame was written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Handles, TwoHandles,
    ::testing::Values(HandleCase{"EngineCapture", engine_capture},
                      HandleCase{"EnginePreview", [](const photo_frames::Nv21& in) { return engine_preview(in, 0); }},
                      HandleCase{"EnginePreviewThreaded",
                                 [](const photo_frames::Nv21& in) { return engine_preview(in, 1); }},
                      HandleCase{"StillDetectorAndPoints", detect_and_points},
                      HandleCase{"PyramidSoftener", softener}),
    [](const ::testing::TestParamInfo<HandleCase>& i) { return std::string(i.param.name); });

// A preview engine and a capture engine on threads of their own over the two photos, while a
// third thread creates, asks and releases engines.
TEST(TwoHandlesMixed, PreviewBesideCaptureGivesLoneBytes) {
  const Bytes lonePreview = engine_preview(photo(0), 1), loneCapture = engine_capture(photo(1));
  ASSERT_FALSE(lonePreview.empty());
  ASSERT_FALSE(loneCapture.empty());
  Bytes preview, capture;
  int refused = 0;
  std::thread a([&] { preview = engine_preview(photo(0), 1); });
  std::thread b([&] { capture = engine_capture(photo(1)); });
  std::thread c([&] {
    for (int i = 0; i < 6; ++i) {
      NDE_ENGINE e = nullptr;
      const QDE_PARAMETERS p = camera_params(i & 1);
      if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) {
        ++refused;
        continue;
      }
      QDE_PROPERTY prop{};
      NorvaleDetectEngine_GetProperty(e, &prop);
      NorvaleDetectEngine_GetVersion(e);
      NorvaleDetectEngine_UnInit(e);
    }
  });
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(preview == lonePreview);
  EXPECT_TRUE(capture == loneCapture);
}

}  // namespace
