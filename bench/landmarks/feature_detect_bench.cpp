// QMFB_FeatureDetect for one face of a capture: the astronaut photo scaled up to the frame,
// its face box scaled with it; a plain copy of the same frame beside as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/qmfb.h"
#include "tools/imageio/image_io.h"

namespace {

// f points into y and uv, so the vectors must not be resized once f is filled, and a copied
// Capture would still refer to the buffers of the first one. Make can return its local by value
// because moving a vector hands over its heap buffer with the address unchanged.
struct Capture {
  std::vector<uint8_t> y, uv;
  QSVL_OFFSCREEN f{};
  QVL_RECT face{};
};

// NV12 (0x801) or YUYV (0x501) capture of width x height.
Capture Make(int width, int height, uint32_t fmt) {
  Capture c;
  nce::imageio::RgbImage img;
  std::string err;
  nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &img, &err);
  const int luma = fmt == 0x501 ? width * 2 : width;
  c.y.assign(static_cast<size_t>(luma) * height, 128);
  // Rounding the row count up gives an odd height its last chroma row. For 0x501 this plane keeps
  // its grey fill, since the chroma goes into y.
  c.uv.assign(static_cast<size_t>(width) * ((height + 1) / 2), 128);
  for (int yy = 0; yy < height; ++yy)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = img.pixel(x * img.width / width, yy * img.height / height);
      uint8_t Y, U, V;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      if (fmt == 0x501) {
        c.y[static_cast<size_t>(yy) * luma + 2 * x] = Y;
        // Two pixels share one U and one V, U taken from the even pixel and V from the odd one,
        // without averaging: x = 4 writes Y to byte 8 and U to byte 9, x = 5 writes Y to byte 10
        // and V to byte 11.
        c.y[static_cast<size_t>(yy) * luma + 4 * (x >> 1) + 1 + 2 * (x & 1)] = (x & 1) ? V : U;
      } else {
        c.y[static_cast<size_t>(yy) * width + x] = Y;
        if (!(yy & 1)) c.uv[static_cast<size_t>(yy >> 1) * width + (x & ~1) + (x & 1)] = (x & 1) ? V : U;
      }
    }
  c.f.u32PixelArrayFormat = fmt;
  c.f.i32Width = width;
  c.f.i32Height = height;
  c.f.ppu8Plane[0] = c.y.data();
  c.f.pi32Pitch[0] = luma;
  c.f.ppu8Plane[1] = c.uv.data();
  c.f.pi32Pitch[1] = width;
  // Each axis has its own factor because the photo is stretched to the frame, not cropped. At sx =
  // 7.8125 the box edges 180 and 272 become 1406 and 2125.
  const double sx = static_cast<double>(width) / img.width, sy = static_cast<double>(height) / img.height;
  c.face = {static_cast<int32_t>(180 * sx), static_cast<int32_t>(66 * sy), static_cast<int32_t>(272 * sx),
            static_cast<int32_t>(158 * sy)};
  return c;
}

void BM_FeatureDetect(benchmark::State& state) {
  const Capture c = Make(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                         static_cast<uint32_t>(state.range(2)));
  QVL_POINT pts[16];
  // The detector logs its inputs on stdout; they go to /dev/null while it runs.
  std::fflush(stdout);
  // stdout is flushed before descriptor 1 is redirected, or text already buffered would be lost to
  // /dev/null; saved keeps the real stdout open for the way back.
  const int saved = dup(1), quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, 1);
  for (auto _ : state) {
    QMFB_FACEFEATURE ft{c.face, 1, pts, static_cast<int32_t>(state.range(3))};
    benchmark::DoNotOptimize(QMFB_FeatureDetect(nullptr, &c.f, &ft, nullptr, nullptr));
  }
  // Flushed while descriptor 1 still leads to /dev/null; after the dup2 the buffered log lines
  // would land in the benchmark's report.
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(quiet);
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("face " + std::to_string(c.face.right - c.face.left) + " px, mode " + std::to_string(state.range(3)));
}

void BM_FrameCopy(benchmark::State& state) {
  const Capture c = Make(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                         static_cast<uint32_t>(state.range(2)));
  std::vector<uint8_t> dst(c.y.size() + c.uv.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), c.y.data(), c.y.size());
    std::memcpy(dst.data() + c.y.size(), c.uv.data(), c.uv.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}

}  // namespace

BENCHMARK(BM_FeatureDetect)->Args({4000, 3000, 0x801, 8})->Args({4000, 3000, 0x801, 1})->Args({4000, 3000, 0x501, 8})
    ->Args({1280, 960, 0x801, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCopy)->Args({4000, 3000, 0x801})->Args({4000, 3000, 0x501})->Unit(benchmark::kMillisecond);
