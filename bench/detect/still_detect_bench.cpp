// QFD_StillImageFaceDetection on one capture (a portrait photo scaled to the frame), with the
// compiled-in tables and with hand-made cascades that fire on a drawn face, beside a plain frame
// copy as the yardstick. The detector runs on the caller's thread only.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tests/detect/still/still_fixtures.h"
#include "../../tests/common/photo_frames.h"
#include "../common/frame_copy.h"
#include "tools/imageio/image_io.h"

namespace {

// NV21 frame of the astronaut portrait stretched to w x h (nearest neighbour), or mid grey.
photo_frames::Nv21 MakeCapture(int w, int h) {
  nce::imageio::RgbImage im;
  std::string err;
  if (!nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &im, &err)) {
    im.width = w;
    im.height = h;
    im.rgb.assign(static_cast<size_t>(w) * h * 3, 128);
  }
  return photo_frames::ToNv21(photo_frames::Stretch(im, w, h));
}

void RunDetect(benchmark::State& st, FDHandle* h, const QSVL_OFFSCREEN& frame, int w, int hgt) {
  std::vector<QVL_RECT> rects(10);
  std::vector<int32_t> codes(10);
  FaceDetectResult r{rects.data(), 0, codes.data()};
  for (auto _ : st) {
    QFD_StillImageFaceDetection(nullptr, h, &frame, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.i32Count);
  }
  st.counters["faces"] = r.i32Count;
  st.SetItemsProcessed(st.iterations() * int64_t{w} * hgt);
}

// Framework settings of a capture: orientation mode 8, scale 30, 10 faces.
void BM_StillDetect(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const photo_frames::Nv21 c = MakeCapture(w, h);
  FDHandle* d = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &d, 8, 30, 10) != 0) {
    st.SkipWithError("detector");
    return;
  }
  RunDetect(st, d, c.f, w, h);
  QFD_UninitialFaceEngine(nullptr, d);
}
BENCHMARK(BM_StillDetect)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);

// Hand-made cascades that accept the drawn face: the scan then groups, admits and verifies.
void BM_StillDetectFiring(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const stilltest::Tables t = stilltest::MakeTables(true);
  stilltest::Detector d(t, 8, 30, 10);
  if (d.rc != 0) {
    st.SkipWithError("detector");
    return;
  }
  const stilltest::Scene sc = stilltest::MakeScene(w, h, w / 2 - h / 6, h / 3, h / 3);
  stilltest::Frame f = stilltest::MakeFrame(sc, 0x802);
  RunDetect(st, d.h, f.f, w, h);
}
BENCHMARK(BM_StillDetectFiring)->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(bench::FrameCopy)->Name("BM_StillFrameCopy")->Args({640, 480})->Args({4000, 3000})->Unit(benchmark::kMillisecond);

}  // namespace
