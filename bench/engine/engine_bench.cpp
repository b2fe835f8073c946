// What a camera app pays per call: NorvaleDetectEngine_Process on a steady stream of NV21
// preview frames (the astronaut portrait, a frame high, on a grey background), in both preview
// modes, and NorvaleDetectEngine_BeautyForCapture on a 12-megapixel capture of the same
// portrait; every feature is on. A plain frame copy runs beside as the yardstick.
#include <benchmark/benchmark.h>

#include <string>

#include "../../tests/common/photo_frames.h"
#include "../common/frame_copy.h"
#include "norvale/norvale_engine.h"
#include "tools/imageio/image_io.h"

namespace {

// The portrait in the middle of a grey frame; a grey frame without the photo.
photo_frames::Nv21 MakeFrame(int w, int h) {
  nce::imageio::RgbImage photo;
  std::string err;
  if (!nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &photo, &err)) {
    photo.width = photo.height = 1;
    photo.rgb.assign(3, 120);
  }
  return photo_frames::ToNv21(photo_frames::CentredSquare(photo, w, h));
}

// An engine with every feature on, released at the end of the benchmark; null (and the
// benchmark marked skipped) when it cannot be made.
class BenchEngine {
 public:
  BenchEngine(benchmark::State& st, int32_t previewMode) {
    QDE_PARAMETERS p{};
    p.u32FeatureMask = QDE_FEATURE_ALL;
    p.i32MaxFaceVideo = 4;
    p.i32MaxFaceCapture = 4;
    p.i32SoftenLevel = 60;
    p.i32BrightLevel = 40;
    p.i32SlenderLevel = 40;
    p.i32EyeLevel = 40;
    p.i32PreviewMode = previewMode;
    if (NorvaleDetectEngine_Init(&h_, &p) != QDE_OK) {
      h_ = nullptr;
      st.SkipWithError("engine");
    }
  }
  ~BenchEngine() {
    if (h_) NorvaleDetectEngine_UnInit(h_);
  }
  BenchEngine(const BenchEngine&) = delete;
  BenchEngine& operator=(const BenchEngine&) = delete;
  NDE_ENGINE get() const { return h_; }

 private:
  NDE_ENGINE h_ = nullptr;
};

// Arguments: width, height, preview mode.
void BM_EnginePreview(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const BenchEngine e(st, static_cast<int32_t>(st.range(2)));
  if (!e.get()) return;
  const photo_frames::Nv21 in = MakeFrame(w, h);
  photo_frames::Nv21 out = MakeFrame(w, h);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = out.f;
  // The tracker settles on the face before timing starts.
  for (int k = 0; k < 30; ++k) NorvaleDetectEngine_Process(e.get(), &in.f, &r);
  int64_t failed = 0;
  for (auto _ : st) {
    if (NorvaleDetectEngine_Process(e.get(), &in.f, &r) != QDE_OK || r.i32Result != 0) ++failed;
    benchmark::DoNotOptimize(out.y.data());
  }
  st.counters["faces"] = r.i32FaceNum;
  st.counters["failed_calls"] = static_cast<double>(failed);
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
}
BENCHMARK(BM_EnginePreview)
    ->Args({1280, 720, 0})->Args({1280, 720, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_EngineCapture(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const BenchEngine e(st, 0);
  if (!e.get()) return;
  const photo_frames::Nv21 in = MakeFrame(w, h);
  photo_frames::Nv21 out = MakeFrame(w, h);
  int64_t failed = 0;
  for (auto _ : st) {
    if (NorvaleDetectEngine_BeautyForCapture(e.get(), &in.f, &out.f) != QDE_OK) ++failed;
    benchmark::DoNotOptimize(out.y.data());
  }
  st.counters["failed_calls"] = static_cast<double>(failed);
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
}
BENCHMARK(BM_EngineCapture)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK(bench::FrameCopy)->Name("BM_EngineFrameCopy")->Args({1280, 720})->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace
