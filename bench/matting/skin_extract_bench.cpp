// Matting one face of a capture. Arguments: frame width, height, format (33 YUYV, 48 NV21),
// face width in pixels. A plain frame copy runs beside it as the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "norvale/qse.h"

namespace {

// The constructor paints an ellipse in the middle of the frame, with half axes faceW / 2 and faceW
// * 13 / 20 (550 and 715 for a width of 1100), then points img at the vectors. A copied Capture
// would still refer to the first one's pixels.
struct Capture {
  std::vector<uint8_t> y, c;
  VmskdImage img{};
  Capture(int w, int h, uint64_t fmt, int faceW) {
    const int cx = w / 2, cy = h / 2, ax = faceW / 2, ay = faceW * 13 / 20;
    const bool nv = fmt == VMSKD_FMT_YUV420VU;
    y.assign(static_cast<size_t>(nv ? w : 2 * w) * h, 0);
    if (nv) c.assign(static_cast<size_t>(w) * (h / 2), 0);
    for (int yy = 0; yy < h; ++yy)
      for (int x = 0; x < w; ++x) {
        const double dx = double(x - cx) / ax, dy = double(yy - cy) / ay;
        const bool in = dx * dx + dy * dy <= 1.0;
        const uint8_t Y = static_cast<uint8_t>((in ? 150 : 70) + ((x * 7 + yy * 13) & 3));
        // Light noise in every channel, as a camera gives: a flat colour has no variance to model.
        const int n = ((x * 5 + yy * 3) ^ (x >> 1)) % 5 - 2;
        const uint8_t U = static_cast<uint8_t>((in ? 110 : 180) + n), V = static_cast<uint8_t>((in ? 155 : 100) - n);
        if (nv) {
          y[static_cast<size_t>(yy) * w + x] = Y;
          // Chroma is sampled at the top left pixel of each 2 x 2 block and stored V first. Width
          // and height have to be even, as c holds h / 2 rows of w bytes.
          if (!(yy & 1) && !(x & 1)) c[static_cast<size_t>(yy / 2) * w + x] = V, c[static_cast<size_t>(yy / 2) * w + x + 1] = U;
        } else {
          uint8_t* d = &y[static_cast<size_t>(yy) * 2 * w + 2 * x];
          d[0] = Y, d[1] = (x & 1) ? V : U;
        }
      }
    img.format = fmt, img.width = w, img.height = h;
    img.plane[0] = y.data(), img.pitch[0] = nv ? w : 2 * w;
    if (nv) img.plane[1] = c.data(), img.pitch[1] = w;
  }
};

void BM_MatteOneFace(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const uint64_t fmt = static_cast<uint64_t>(state.range(2));
  const int faceW = static_cast<int>(state.range(3));
  Capture cap(w, h, fmt, faceW);
  QVL_RECT r{w / 2 - faceW / 2, h / 2 - faceW * 3 / 5, w / 2 + faceW / 2, h / 2 + faceW / 2};
  int64_t roll = 0;
  VmskdFaceList faces{&r, &roll, nullptr, 1};
  // The scale doubles until the mask has at most 32768 pixels. For 4000 x 3000, s = 16 still gives
  // 250 * 187 = 46750, so s ends at 32 with a 125 x 93 mask, its rows padded to 128 bytes.
  int s = 2;
  while ((w / s) * (h / s) >= 32769) s *= 2;
  const int mw = w / s, mh = h / s, pitch = (mw + 3) & ~3;
  std::vector<uint8_t> buf(static_cast<size_t>(pitch) * mh);
  for (auto _ : state) {
    // A new handle per iteration puts its creation and release into the measured time. A failed
    // extraction marks the run but does not leave the loop body, so the handle is still released.
    QseHandle* hd = nullptr;
    QSE_Create(nullptr, &hd);
    VmskdMask m{buf.data(), pitch, mw, mh, 0, 0, 0, 0};
    const int32_t rc = QSE_Image_SkinExtract(hd, &cap.img, &faces, &m);
    if (rc != 0) state.SkipWithError(("extract failed: " + std::to_string(rc)).c_str());
    QSE_Release(hd);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
  // The label is worked out from areas, not asked of the extractor: the face box measures faceW by
  // faceW * 11 / 10, and the frame must exceed 16 such boxes for colour seeds. Against 12000000
  // pixels, 1100 px gives 21296000 (graph cut) and 600 px gives 6336000 (colour seeds).
  state.SetLabel(int64_t{w} * h > 16 * int64_t{faceW} * faceW * 11 / 10 ? "colour seeds" : "graph cut");
}

void BM_FrameCopy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  Capture cap(w, h, static_cast<uint64_t>(state.range(2)), static_cast<int>(state.range(3)));
  std::vector<uint8_t> dst(cap.y.size() + cap.c.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), cap.y.data(), cap.y.size());
    // c is empty for YUYV, and its data() may then be null, which memcpy does not allow even for
    // zero bytes.
    if (!cap.c.empty()) std::memcpy(dst.data() + cap.y.size(), cap.c.data(), cap.c.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
}

// 12-megapixel captures: a face of 1100 px (graph cut) and of 600 px (colour seeds).
#define CAPTURE_ARGS                                                                           \
  ->Args({4000, 3000, VMSKD_FMT_YUYV, 1100})->Args({4000, 3000, VMSKD_FMT_YUV420VU, 1100})     \
      ->Args({4000, 3000, VMSKD_FMT_YUYV, 600})->Args({4000, 3000, VMSKD_FMT_YUV420VU, 600})   \
      ->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MatteOneFace) CAPTURE_ARGS;
BENCHMARK(BM_FrameCopy) CAPTURE_ARGS;

}  // namespace
