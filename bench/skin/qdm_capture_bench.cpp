// Capture-road skin filters through the per-face mask on a large photo frame with two faces
// (the Grace Hopper photo scaled up and placed twice): mask detection, soften with bright,
// and foundation, each with the worker pool; a plain frame copy runs beside as the yardstick.
// Arguments: width, height, format index (2 YUYV, 3 NV12, 5 I420).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "norvale/qdm.h"
#include "tools/imageio/image_io.h"

namespace {

// Builds a photo frame in one of three pixel formats and times skin filter calls on it. Scene
// paints the photo twice into full-size Y, U and V planes, packs them into the wanted format and
// points img at its own buffers, so planes must not be resized afterwards. Run sets up one
// context, hands it the image and face rectangles before each timed call, and times the step that
// the BM_Capture functions choose. BM_QdmFrameCopy copies the same planes as a baseline.
struct Scene {
  int W, H;
  uint32_t index;
  std::vector<uint8_t> planes[3];
  QDM_IMG img{};
  QVL_RECT faces[2];
  bool ok = false;

  // Width and height are rounded down to even, because the packing loops below take pixels in
  // pairs and halve both sides for chroma. An unreadable photo returns early with ok still false,
  // which Run checks before it uses the image.
  Scene(int w, int h, uint32_t idx) : W(w & ~1), H(h & ~1), index(idx) {
    nce::imageio::RgbImage photo;
    std::string err;
    if (!nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/grace_hopper.jpg", &photo, &err)) return;
    // Whole-number zoom at which two copies fit side by side. A 500 x 600 photo in a 4000 x 3000
    // frame gives min(4000 / 1000, 3000 / 600) = 4. The floor of 1 can make a copy larger than its
    // half, so the paint loops also stop at the frame edges.
    const int k = std::max(1, std::min(W / (2 * photo.width), H / photo.height));
    std::vector<uint8_t> Y(size_t(W) * H, 110), U(size_t(W) * H, 128), V(size_t(W) * H, 128);
    for (int copy = 0; copy < 2; ++copy) {
      const int ox = copy * (W / 2);
      for (int y = 0; y < photo.height * k && y < H; ++y)
        for (int x = 0; x < photo.width * k && ox + x < W; ++x) {
          const uint8_t* p = photo.pixel(x / k, y / k);
          const size_t i = size_t(y) * W + ox + x;
          nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y[i], &U[i], &V[i]);
        }
      // The face box is given in photo pixels, so it must get the same zoom and horizontal offset
      // as the copy it belongs to.
      faces[copy] = QVL_RECT{ox + 170 * k, 140 * k, ox + 355 * k, 340 * k};
    }
    img.i32Width = W, img.i32Height = H, img.u32FormatIndex = index;
    if (index == QDM_IDX_YUYV) {
      // YUYV stores two pixels in four bytes and takes U and V from the even pixel of each pair.
      // It is described through i32Pitch and pu8Data, while the planar formats fill the per-plane
      // arrays.
      planes[0].resize(size_t(W) * 2 * H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; x += 2) {
          uint8_t* d = &planes[0][(size_t(y) * W + x) * 2];
          const size_t i = size_t(y) * W + x;
          d[0] = Y[i], d[1] = U[i], d[2] = Y[i + 1], d[3] = V[i];
        }
      img.i32Pitch = 2 * W, img.pu8Data = planes[0].data();
    } else {
      planes[0] = Y;
      img.pi32Pitch[0] = W;
      if (index == QDM_IDX_YUV420LP) {
        // Chroma is taken from the top-left pixel of each 2 x 2 block, without averaging. Here U
        // and V alternate in one plane, so a chroma row is W bytes long.
        planes[1].resize(size_t(W) * H / 2);
        for (int y = 0; y < H / 2; ++y)
          for (int x = 0; x < W / 2; ++x)
            planes[1][size_t(y) * W + 2 * x] = U[size_t(2 * y) * W + 2 * x],
                                        planes[1][size_t(y) * W + 2 * x + 1] = V[size_t(2 * y) * W + 2 * x];
        img.pi32Pitch[1] = W;
      } else {
        for (int p = 1; p <= 2; ++p) {
          planes[p].resize(size_t(W / 2) * H / 2);
          for (int y = 0; y < H / 2; ++y)
            for (int x = 0; x < W / 2; ++x) planes[p][size_t(y) * (W / 2) + x] = (p == 1 ? U : V)[size_t(2 * y) * W + 2 * x];
          img.pi32Pitch[p] = W / 2;
        }
      }
      for (int p = 0; p < 3; ++p) img.ppu8Plane[p] = planes[p].empty() ? nullptr : planes[p].data();
    }
    ok = true;
  }
  int64_t bytes() const { return int64_t(planes[0].size() + planes[1].size() + planes[2].size()); }
};

enum class Step { kMask, kSoften, kFoundation };

void Run(benchmark::State& state, Step step) {
  Scene s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<uint32_t>(state.range(2)));
  if (!s.ok) {
    state.SkipWithError("test photo missing");
    return;
  }
  QdmSkinCtx* c = nullptr;
  QDM_Init(nullptr, 0, &c);
  QdmFaces faces{s.faces, nullptr, nullptr, 2, 0};
  // Soften 50 and bright 50 as the framework passes them: white level = bright / 2.
  QDM_SetSoftenModel(c, 0);
  QDM_SetSoftenLevel(c, 50);
  QDM_SetSkinWhiteLevel(c, 25);
  QDM_SetSkinComplexionLevel(c, 0, 50);
  QDM_EnableMultiThread(c, 1);
  for (auto _ : state) {
    state.PauseTiming();
    // Face setup stays outside the timed part. The filter steps also get their mask here, while
    // the mask step skips this because detection is what it measures.
    QDM_ResetFacesInImage(c, &s.img, &faces);
    if (step != Step::kMask) QDM_SkinMaskDetect(c, 0, nullptr, nullptr);
    state.ResumeTiming();
    int32_t rc = 0;
    switch (step) {
      case Step::kMask: rc = QDM_SkinMaskDetect(c, 0, nullptr, nullptr); break;
      case Step::kSoften: rc = QDM_SkinSoften(c, &s.img, &s.img); break;
      case Step::kFoundation: rc = QDM_SkinComplexion(c, &s.img, &s.img); break;
    }
    benchmark::DoNotOptimize(rc);
    // Holds the return code of the last iteration, so a failing call shows up beside its timing.
    state.counters["rc"] = rc;
  }
  // One more detection after the loop asks for the mask itself, to report its width without adding
  // to the measured time.
  QDM_IMG m{};
  QDM_SkinMaskDetect(c, 0, nullptr, &m);
  state.counters["maskW"] = m.i32Width;
  QDM_UnInit(c);
  state.SetItemsProcessed(state.iterations() * int64_t(s.W) * s.H);
}

void BM_CaptureMaskDetect(benchmark::State& st) { Run(st, Step::kMask); }
void BM_CaptureSoftenBright50(benchmark::State& st) { Run(st, Step::kSoften); }
void BM_CaptureFoundation50(benchmark::State& st) { Run(st, Step::kFoundation); }

void BM_QdmFrameCopy(benchmark::State& state) {
  Scene s(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<uint32_t>(state.range(2)));
  std::vector<uint8_t> dst(size_t(s.bytes()));
  for (auto _ : state) {
    size_t o = 0;
    // Planes are laid end to end in dst, and an unused plane adds zero bytes. A 4000 x 3000 YUYV
    // frame copies 24,000,000 bytes, a 4:2:0 one 18,000,000.
    for (const auto& p : s.planes) std::memcpy(dst.data() + o, p.data(), p.size()), o += p.size();
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * s.bytes());
}

// Starts with an arrow so that it chains onto BENCHMARK(...). The argument order must match the
// state.range indices read by Scene's callers. Real time is used because work done on pool threads
// does not show in the main thread's CPU time.
#define QDM_SIZES ->Args({4000, 3000, QDM_IDX_YUYV})->Args({4000, 3000, QDM_IDX_YUV420LP})->Args({1920, 1080, QDM_IDX_YUYV})
BENCHMARK(BM_CaptureMaskDetect) QDM_SIZES->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureSoftenBright50) QDM_SIZES->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureFoundation50) QDM_SIZES->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QdmFrameCopy) QDM_SIZES->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
