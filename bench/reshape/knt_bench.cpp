// Eye enlargement and slender face on two faces of a capture-sized and a 1080p frame, with a
// plain frame copy as the yardstick. Arguments: width, height, format code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "norvale/knt.h"

namespace {

// The format code decides the layout: packed codes use one plane of two bytes per pixel, planar
// codes three planes, and other codes a luma plane with one interleaved chroma plane. Planes that
// a format does not use stay empty with a null pointer, and bytes adds up the rest for the
// throughput figure.
struct BenchFrame {
  std::vector<uint8_t> planes[3];
  QSVL_OFFSCREEN img{};
  size_t bytes = 0;

  BenchFrame(int w, int h, uint32_t fmt) {
    img.u32PixelArrayFormat = fmt;
    img.i32Width = w;
    img.i32Height = h;
    const bool packed = fmt == 0x501 || fmt == 0x506;
    const bool planar = fmt == 0x601 || fmt == 0x605 || fmt == 0x603;
    planes[0].resize(static_cast<size_t>(packed ? 2 * w : w) * h);
    img.pi32Pitch[0] = packed ? 2 * w : w;
    if (planar) {
      // 0x603 here and 0x803 below keep one chroma row per luma row; the other codes with separate
      // chroma have half as many.
      const int rows = fmt == 0x603 ? h : h / 2;
      planes[1].resize(static_cast<size_t>(w / 2) * rows);
      planes[2].resize(planes[1].size());
      img.pi32Pitch[1] = img.pi32Pitch[2] = w / 2;
    } else if (!packed) {
      planes[1].resize(static_cast<size_t>(w) * (fmt == 0x803 ? h : h / 2));
      img.pi32Pitch[1] = w;
    }
    for (int i = 0; i < 3; ++i) {
      // A fixed pattern that depends on the index alone, so runs see the same pixels. The pointer
      // is taken after the resize and would dangle if the plane were resized later.
      for (size_t k = 0; k < planes[i].size(); ++k) planes[i][k] = static_cast<uint8_t>((k * 2654435761u) >> 24);
      img.ppu8Plane[i] = planes[i].empty() ? nullptr : planes[i].data();
      bytes += planes[i].size();
    }
  }
};

// Two upright faces side by side, each about a quarter of the frame wide, 16 points each.
std::vector<QVL_POINT> two_faces(int w, int h) {
  static const int kUnit[16][2] = {{-28, -24}, {-30, -32}, {-14, -34}, {-12, -22}, {12, -22}, {14, -34},
                                   {30, -32},  {28, -24},  {-16, 14},  {0, 10},    {16, 14},  {0, 20},
                                   {-36, 0},   {36, 0},    {0, 42},    {0, -2}};
  std::vector<QVL_POINT> pts;
  const int s = w / 4;  // face width scale: the unit face is about 100 units wide
  for (int f = 0; f < 2; ++f) {
    // The centres lie at one and three quarters of the width. For 1920 x 1080, s is 480 and the
    // centres are x = 480 and 1440; the widest offsets, -36 and 36, become -172 and 172, so the
    // faces span 308..652 and 1268..1612 and do not overlap.
    const int cx = w * (1 + 2 * f) / 4, cy = h / 2;
    for (const auto& p : kUnit) pts.push_back(QVL_POINT{cx + p[0] * s / 100, cy + p[1] * s / 100});
  }
  return pts;
}

void run_mode(benchmark::State& state, int64_t mode, int64_t a, int64_t b) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const uint32_t fmt = static_cast<uint32_t>(state.range(2));
  BenchFrame f(w, h, fmt);
  const auto pts = two_faces(w, h);
  QVL_RECT rects[2] = {{0, 0, w, h}, {0, 0, w, h}};
  int64_t orient[2] = {1, 1};
  // The point count covers both faces, 2 * 16, in the order two_faces pushes them: the first 16
  // belong to the left face.
  KNT_FACEINFO faces{rects, orient, 2, const_cast<QVL_POINT*>(pts.data()), 32};
  for (auto _ : state) {
    KntContext* ctx = nullptr;
    KNT_Init(nullptr, mode, 2, &ctx);
    KNT_INTENSITY lv{a, b};
    KNT_SetIntensity(ctx, &lv);
    // Source and destination are the same frame, so an iteration starts from the pixels the
    // previous one left. Context set-up and release are timed too, and the error check comes after
    // the release so that a failure does not leak the context.
    const int32_t rc = KNT_Transform(ctx, &f.img, &faces, &f.img);
    KNT_UnInit(ctx);
    if (rc != 0) state.SkipWithError("KNT_Transform failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  state.counters["px/s"] = benchmark::Counter(static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate);
}

// The single modes pass their strength in the first intensity field. Mode 0 uses both, so the 100
// given here moves to the second field there.
void BM_EyeEnlargement(benchmark::State& s) { run_mode(s, 2, 100, 0); }
void BM_SlenderFace(benchmark::State& s) { run_mode(s, 1, 60, 0); }
void BM_SlenderAndEye(benchmark::State& s) { run_mode(s, 0, 60, 100); }

void BM_FrameCopy(benchmark::State& state) {
  BenchFrame a(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<uint32_t>(state.range(2)));
  // b gets its own plane buffers, but its img still holds a's pointers; the copy therefore goes
  // through planes, not img.
  BenchFrame b = a;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i)
      if (!a.planes[i].empty()) std::memcpy(b.planes[i].data(), a.planes[i].data(), a.planes[i].size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.bytes));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t fmt : {0x802, 0x601, 0x501}) {
    b->Args({4000, 3000, fmt});
    b->Args({1920, 1080, fmt});
  }
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_EyeEnlargement)->Apply(Sizes);
BENCHMARK(BM_SlenderFace)->Apply(Sizes);
BENCHMARK(BM_SlenderAndEye)->Apply(Sizes);
BENCHMARK(BM_FrameCopy)->Apply(Sizes);
