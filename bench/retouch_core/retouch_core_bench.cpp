// Pyramid build and non-local kernels on a luma plane, one thread and on the four-thread pool,
// with a plain frame copy as yardstick. Arguments: width, height, format code.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "norvale/dm31.h"

namespace {

// Owns the image from construction to destruction. It must not be copied, since both destructors
// would then release the same img.
struct Plane {
  DM31_IMG img{};
  Plane(uint32_t fmt, int w, int h) {
    DM31ImgCreate(nullptr, &img, fmt, w, h);
    std::mt19937 rng(1);
    const int64_t n = int64_t{img.i32Pitch} * h * (dm31_planes(fmt));
    // The values stay between 96 and 96 + 96 + 7 = 199, so the cast never wraps. The fixed seed
    // gives planes of equal size and format the same content, and the fill includes any row
    // padding.
    for (int64_t i = 0; i < n; ++i) img.pu8Data[i] = static_cast<uint8_t>(96 + (i % 97) + rng() % 8);
  }
  ~Plane() { DM31ImgRelease(nullptr, &img); }
  static int dm31_planes(uint32_t fmt) { return fmt == DM31_FMT_Y ? 1 : 2; }
};

void SizeArgs(benchmark::internal::Benchmark* b) { b->Args({1920, 1080, static_cast<int64_t>(DM31_FMT_Y)}); }

void BM_FrameCopy(benchmark::State& st) {
  Plane src(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  Plane dst(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st) {
    DM31ImgCpy(&src.img, &dst.img);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(1));
}
BENCHMARK(BM_FrameCopy)->Apply(SizeArgs);

// One task's argument: rows y0 up to but not including y1. The task writes its result code into
// its own strip, so parallel tasks share just the source image.
struct Strip {
  const DM31_IMG* img;
  int y0, y1, levels;
  int32_t rc;
};

// One strip's pyramid: set-up, position, load, analysis, synthesis, store back, release.
int32_t pyramid_strip(void* arg) {
  auto* s = static_cast<Strip*>(arg);
  const int W = s->img->i32Width, H = s->img->i32Height;
  DM31_IPB ipb{};
  const int32_t size[2] = {W, s->y1 - s->y0};
  // With 4 levels the first extension is built from 8 << 3 = 64, that is 8 doubled once for each
  // level above the base; the second stays at 8.
  const QVL_RECT A = DM31SetRectExt(8 << (s->levels - 1)), B = DM31SetRectExt(8);
  s->rc = DM31IPB_Init_Ex(nullptr, &ipb, s->img->u32Format, W, H, size, &A, &B, s->levels, 0, 1);
  if (s->rc == 0) {
    DM31IPB_SetPosEx(&ipb, 0, s->y0, W, s->y1 - s->y0, W, H);
    DM31IPB_UpdateBlock(&ipb, s->img, 1);
    s->rc = DM31IPB_Analysis(nullptr, &ipb);
    DM31_PB& pb = ipb.pPyramid[0];
    // Runs from coarse to fine because each step takes the Gaussian of the level above: with 4
    // levels, l is 2, 1, 0 and is paired with levels 3, 2, 1.
    for (int l = pb.i32Levels - 2; l >= 0; --l) DM31CB_Synthesis(nullptr, &pb.pGauss[l], &pb.pDetail[l], &pb.pGauss[l + 1]);
  }
  DM31IPB_Release(nullptr, &ipb);
  return 0;
}

void run_strips(DM31_THREAD* pool, const DM31_IMG* img, int n, int levels) {
  std::vector<Strip> strips(n);
  std::vector<void*> args(n);
  const int H = img->i32Height;
  // A strip ends on the row where the next begins, so no row is lost or done twice; 1080 rows in 4
  // strips gives 270 each. Both vectors have their final size already, which keeps the stored
  // addresses valid, and they must outlive the tasks.
  for (int i = 0; i < n; ++i) strips[i] = Strip{img, H * i / n, H * (i + 1) / n, levels, 0}, args[i] = &strips[i];
  DM31DoWork_Parallel(pool, pyramid_strip, args.data(), n);
}

void BM_PyramidBuild(benchmark::State& st) {
  Plane src(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  for (auto _ : st) run_strips(nullptr, &src.img, 1, 4);
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(1));
}
BENCHMARK(BM_PyramidBuild)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);

void BM_PyramidBuild_Pool(benchmark::State& st) {
  Plane src(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  // The pool is started and stopped outside the loop, so thread creation is not timed. Real time
  // is used in the registration because the default CPU time counts the calling thread and would
  // miss the workers.
  DM31_THREAD* pool = nullptr;
  DM31Thread_Init(nullptr, &pool);
  for (auto _ : st) run_strips(pool, &src.img, 4, 4);
  DM31Thread_UnInit(pool);
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(1));
  st.SetLabel("4 strips on the 4-thread pool");
}
BENCHMARK(BM_PyramidBuild_Pool)->Apply(SizeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The strips share out, but each writes blocks within its own rows. Neighbour reads may cross the
// upper edge into the strip above, which is harmless as the source is not modified.
struct NlStrip {
  const DM31_IMG* img;
  uint8_t* out;
  int y0, y1;
  uint64_t checksum;
};

// Radius-1 search per 8x8 block: 8 neighbour distances through the paired kernels,
// weights from the table, 16-bit accumulation and the output.
int32_t nl_strip(void* arg) {
  auto* s = static_cast<NlStrip*>(arg);
  const int W = s->img->i32Width, p = s->img->i32Pitch;
  const uint8_t* base = s->img->pu8Data;
  uint64_t cs = 0;
  // Starting at 8 leaves room for the neighbours above and to the left, and the + 16 bounds leave
  // room below and to the right. A strip ending at row 264 has its last block at 248; in a 1920
  // wide plane the last block starts at x = 1904.
  for (int y = std::max(8, s->y0); y + 16 <= s->y1; y += 8) {
    for (int x = 8; x + 16 <= W; x += 8) {
      const uint8_t* B = base + int64_t{y} * p + x;
      int64_t d[8];
      DM31DiffAbsSum_H8_U8_Arm(B, p, &d[0], &d[1]);
      DM31DiffAbsSum_V8_U8_Arm(B, p, &d[2], &d[3]);
      DM31DiffAbsSum_DL8_U8_Arm(B, p, &d[4], &d[5]);
      DM31DiffAbsSum_DR8_U8_Arm(B, p, &d[6], &d[7]);
      // Entry k has to name the same neighbour as d[k], or a weight would be applied to the wrong
      // block: left and right, up and down, then the two diagonals.
      const int off[8] = {-1, 1, -p, p, -p - 1, p + 1, -p + 1, p - 1};
      alignas(8) uint16_t acc[64] = {};
      // The centre block's weight of 16 is counted here and passed to the accumulator below, and
      // the two must agree. A 16-bit cell holds 255 times a total weight of at most 257.
      int32_t Wsum = 16;
      DM31OneWeightSum_U8_U16(acc, B, p, 16, 8);
      for (int k = 0; k < 8; k += 2) {
        // Diagonal distances (k from 4) are squared and divided by 64 first, so 32 becomes 16 and
        // 128 becomes 256. The index is then the distance times 10240 / 16384 = 0.625, rounded: 10
        // gives 6, and from 102 on it is held at 63.
        const int64_t d0 = k >= 4 ? (d[k] * d[k]) >> 6 : d[k], d1 = k >= 4 ? (d[k + 1] * d[k + 1]) >> 6 : d[k + 1];
        const int w0 = DM31_NLWeights[std::min<int64_t>(63, (d0 * 10240 + 8192) >> 14)];
        const int w1 = DM31_NLWeights[std::min<int64_t>(63, (d1 * 10240 + 8192) >> 14)];
        DM31TwoWeightSum_U8_U16(acc, B + off[k], w0, B + off[k + 1], w1, p, 8);
        Wsum += w0 + w1;
      }
      DM31ImgFromSum_U8_U16(B, p, Wsum, 64, 8, s->out + int64_t{y} * p + x, p, acc);
      // Gives run_nl a value that depends on the distances to hand to DoNotOptimize.
      cs += d[0];
    }
  }
  s->checksum = cs;
  return 0;
}

void run_nl(DM31_THREAD* pool, const DM31_IMG* img, uint8_t* out, int n) {
  std::vector<NlStrip> strips(n);
  std::vector<void*> args(n);
  const int H = img->i32Height;
  // Inner boundaries are rounded down to a multiple of 8 so that the strips share one block grid:
  // 1080 rows in 4 strips split at 264, 536 and 808, and the last strip runs to the full height.
  for (int i = 0; i < n; ++i)
    strips[i] = NlStrip{img, out, (H * i / n) & ~7, i + 1 == n ? H : (H * (i + 1) / n) & ~7, 0}, args[i] = &strips[i];
  DM31DoWork_Parallel(pool, nl_strip, args.data(), n);
  benchmark::DoNotOptimize(strips[0].checksum);
}

void BM_NonLocalKernels(benchmark::State& st) {
  Plane src(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  // Sized by pitch, not width, because nl_strip writes the output at the same offsets as the
  // source.
  std::vector<uint8_t> out(int64_t{src.img.i32Pitch} * src.img.i32Height);
  for (auto _ : st) run_nl(nullptr, &src.img, out.data(), 1);
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(1));
}
BENCHMARK(BM_NonLocalKernels)->Apply(SizeArgs)->Unit(benchmark::kMillisecond);

void BM_NonLocalKernels_Pool(benchmark::State& st) {
  Plane src(static_cast<uint32_t>(st.range(2)), static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  std::vector<uint8_t> out(int64_t{src.img.i32Pitch} * src.img.i32Height);
  DM31_THREAD* pool = nullptr;
  DM31Thread_Init(nullptr, &pool);
  for (auto _ : st) run_nl(pool, &src.img, out.data(), 4);
  DM31Thread_UnInit(pool);
  st.SetItemsProcessed(st.iterations() * st.range(0) * st.range(1));
}
BENCHMARK(BM_NonLocalKernels_Pool)->Apply(SizeArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

int32_t empty_task(void*) { return 0; }
// Measures the cost of handing four tasks to the pool and waiting for them, the fixed share in the
// pool benchmarks above. The null arguments are fine because empty_task ignores its parameter.
void BM_PoolEmptyDispatch(benchmark::State& st) {
  DM31_THREAD* pool = nullptr;
  DM31Thread_Init(nullptr, &pool);
  void* args[4] = {};
  for (auto _ : st) DM31DoWork_Parallel(pool, empty_task, args, 4);
  DM31Thread_UnInit(pool);
}
BENCHMARK(BM_PoolEmptyDispatch)->UseRealTime();

}  // namespace
