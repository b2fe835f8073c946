// Tracker per frame on NV21 video with one face, steady state: full-detection frames and
// tracking frames reported apart, beside a plain frame copy as the yardstick.
// Stand-in cascades that fire on a synthetic face are used while the trained tables are absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "../../tests/track/synthetic_scene.h"
#include "norvale/qft.h"
#include "track/track_ops.h"

namespace {

void BM_Tracker(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  tracktest::Tables tb = tracktest::StandInTables();
  FaceTrackResult res{};
  TrackEngineHandle* eng = nullptr;
  TrackFrameInfo info{w, h, 0x802, w};
  if (nce::track::CreateTrackEngine(nullptr, &info, &res, &eng, 7, 16, 10, tb.view()) != 0) {
    st.SkipWithError("engine");
    return;
  }
  QMFPQF_SetTrackingFrameNumber(eng, 5);
  // A face of a quarter of the frame height moving slowly right.
  std::vector<tracktest::Nv> frames;
  for (int k = 0; k < 8; ++k) frames.push_back(tracktest::MakeScene(w, h, w / 2 - h / 8 + 2 * k, h / 3, h / 4));
  std::vector<double> full, track;
  int i = 0;
  for (int warm = 0; warm < 30; ++warm, ++i) {
    TrackFrame f = frames[i % 8].frame();
    QMFPQF_FaceFeatureDetect(nullptr, eng, &f, &res, 1, nullptr, nullptr, nullptr, nullptr);
  }
  for (auto _ : st) {
    TrackFrame f = frames[i++ % 8].frame();
    const auto t0 = std::chrono::steady_clock::now();
    QMFPQF_FaceFeatureDetect(nullptr, eng, &f, &res, 1, nullptr, nullptr, nullptr, nullptr);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    (eng->state->fullDetection ? full : track).push_back(us);
  }
  auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  st.counters["faces"] = res.count;
  st.counters["full_median_us"] = median(full);
  st.counters["track_median_us"] = median(track);
  st.counters["full_frames"] = static_cast<double>(full.size());
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
  QMFPQF_UninitialFaceEngine(nullptr, &eng, &res.rects);
}
BENCHMARK(BM_Tracker)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_FrameCopy(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3 / 2, 7), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  st.SetItemsProcessed(st.iterations() * int64_t{w} * h);
}
BENCHMARK(BM_FrameCopy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
