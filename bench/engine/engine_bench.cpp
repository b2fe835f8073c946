// What a camera app pays per call: NorvaleDetectEngine_Process on a steady stream of NV21
// preview frames (the astronaut portrait, a frame high, on a grey background), in both preview
// modes, and NorvaleDetectEngine_BeautyForCapture on a 12-megapixel capture of the same
// portrait; every feature is on. A plain frame copy runs beside as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tests/common/photo_frames.h"
#include "norvale/norvale_engine.h"
#include "tools/imageio/image_io.h"

namespace {

using nce::imageio::RgbImage;

// The portrait in the middle of a grey frame; a grey frame without the photo.
photo_frames::Nv21 MakeFrame(int w, int h) {
  RgbImage photo;
  std::string err;
  if (!nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &photo, &err)) {
    photo.width = photo.height = 1;
    photo.rgb.assign(3, 120);
  }
  return photo_frames::ToNv21(photo_frames::CentredSquare(photo, w, h));
}

QDE_PARAMETERS AllFeatures(int previewMode) {
  QDE_PARAMETERS p{};
  p.u32FeatureMask = QDE_FEATURE_ALL;
  p.i32MaxFaceVideo = 4;
  p.i32MaxFaceCapture = 4;
  p.i32SoftenLevel = 60;
  p.i32BrightLevel = 40;
  p.i32SlenderLevel = 40;
  p.i32EyeLevel = 40;
  p.i32PreviewMode = previewMode;
  return p;
}

// An output frame with the input's geometry and planes of its own.
struct Output {
  std::vector<uint8_t> y, vu;
  QSVL_OFFSCREEN f{};
  explicit Output(const photo_frames::Nv21& in) : y(in.y.size()), vu(in.vu.size()), f(in.f) {
    f.ppu8Plane[0] = y.data();
    f.ppu8Plane[1] = f.ppu8Plane[2] = vu.data();
  }
};

// Arguments: width, height, preview mode.
void BM_EnginePreview(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const QDE_PARAMETERS p = AllFeatures(static_cast<int>(st.range(2)));
  NDE_ENGINE e = nullptr;
  if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) {
    st.SkipWithError("engine");
    return;
  }
  const photo_frames::Nv21 in = MakeFrame(w, h);
  Output out(in);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.f;
  // The tracker settles on the face before timing starts.
  for (int k = 0; k < 30; ++k) NorvaleDetectEngine_Process(e, &in.f, &r);
  int64_t failed = 0;
  for (auto _ : st) {
    if (NorvaleDetectEngine_Process(e, &in.f, &r) != QDE_OK || r.i32Result != 0) ++failed;
    benchmark::DoNotOptimize(out.y.data());
  }
  st.counters["faces"] = r.i32FaceNum;
  st.counters["failed_calls"] = static_cast<double>(failed);
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
  NorvaleDetectEngine_UnInit(e);
}
BENCHMARK(BM_EnginePreview)
    ->Args({1280, 720, 0})->Args({1280, 720, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_EngineCapture(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const QDE_PARAMETERS p = AllFeatures(0);
  NDE_ENGINE e = nullptr;
  if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) {
    st.SkipWithError("engine");
    return;
  }
  const photo_frames::Nv21 in = MakeFrame(w, h);
  Output out(in);
  int64_t failed = 0;
  for (auto _ : st) {
    if (NorvaleDetectEngine_BeautyForCapture(e, &in.f, &out.f) != QDE_OK) ++failed;
    benchmark::DoNotOptimize(out.y.data());
  }
  st.counters["failed_calls"] = static_cast<double>(failed);
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
  NorvaleDetectEngine_UnInit(e);
}
BENCHMARK(BM_EngineCapture)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_EngineFrameCopy(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3 / 2, 7), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(a.size()));
}
BENCHMARK(BM_EngineFrameCopy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
