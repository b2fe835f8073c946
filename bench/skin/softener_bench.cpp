// Whole-frame softener per frame size and format, with its own mask and with an all-skin
// caller mask (every block filtered), on one and four worker threads; a plain frame copy
// runs beside it as the yardstick. "allocs" counts heap allocations per steady-state call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "norvale/qeg.h"
#include "skin/softener/softener_context.h"

namespace {

// Times the softener on synthetic frames and counts the mallocs made during each call. The malloc
// replacement at the end bumps this counter, and BM_SkinSoften takes the difference around each
// call. Frame generates the pixels and the record that points at them, and Sizes registers the
// argument lists in the order the benchmarks read them. The counter is constant-initialized, so
// mallocs made before main are counted correctly too.
std::atomic<long> g_allocs{0};

struct Frame {
  std::vector<uint8_t> planes[3];
  QSVL_OFFSCREEN rec{};
  Frame(uint32_t fmt, int W, int H) {
    rec.u32PixelArrayFormat = fmt;
    rec.i32Width = W;
    rec.i32Height = H;
    uint32_t s = 12345;
    // The top three bits of a 32-bit linear congruential step give noise of 0 to 7. The fixed seed
    // makes every frame of the same size and format identical between runs.
    auto noise = [&] { return int((s = s * 1664525u + 1013904223u) >> 29); };
    // Skin-toned left half, grey-green right half, with texture noise.
    auto y = [&](int x, int r) { return uint8_t(90 + (x * 80) / W + (r * 30) / H + noise()); };
    auto u = [&](int x) { return uint8_t(x < W / 2 ? 110 : 120); };
    auto v = [&](int x) { return uint8_t(x < W / 2 ? 155 : 118); };
    if (fmt == QSVL_FMT_YUYV) {
      planes[0].resize(size_t(W) * 2 * H);
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; x += 2) {
          uint8_t* d = &planes[0][size_t(r) * 2 * W + 2 * x];
          d[0] = y(x, r), d[1] = u(x), d[2] = y(x + 1, r), d[3] = v(x);
        }
      rec.pi32Pitch[0] = 2 * W;
    } else {
      planes[0].resize(size_t(W) * H);
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) planes[0][size_t(r) * W + x] = y(x, r);
      rec.pi32Pitch[0] = W;
      if (fmt == QSVL_FMT_I420) {
        for (int p = 1; p <= 2; ++p) {
          planes[p].resize(size_t(W / 2) * (H / 2));
          for (int r = 0; r < H / 2; ++r)
            for (int x = 0; x < W / 2; ++x) planes[p][size_t(r) * (W / 2) + x] = p == 1 ? u(2 * x) : v(2 * x);
          rec.pi32Pitch[p] = W / 2;
        }
      } else {
        planes[1].resize(size_t(W) * (H / 2));
        // NV21 and NV12 differ just in which chroma byte comes first, so swapping the two offsets
        // covers both.
        const bool vu = fmt == QSVL_FMT_NV21;
        for (int r = 0; r < H / 2; ++r)
          for (int x = 0; x < W; x += 2) {
            planes[1][size_t(r) * W + x + (vu ? 1 : 0)] = u(x);
            planes[1][size_t(r) * W + x + (vu ? 0 : 1)] = v(x);
          }
        rec.pi32Pitch[1] = W;
      }
    }
    for (int p = 0; p < 3; ++p) rec.ppu8Plane[p] = planes[p].empty() ? nullptr : planes[p].data();
  }
  size_t bytes() const { return planes[0].size() + planes[1].size() + planes[2].size(); }
};

// Parallel to kFormatNames: the format argument indexes both arrays, so entries must be added or
// moved in both together.
const uint32_t kFormats[] = {QSVL_FMT_YUYV, QSVL_FMT_I420, QSVL_FMT_NV12, QSVL_FMT_NV21};
const char* kFormatNames[] = {"YUYV", "I420", "NV12", "NV21"};

// args: width, height, format index, caller mask (0 own, 1 all skin), threads
void BM_SkinSoften(benchmark::State& state) {
  const int W = int(state.range(0)), H = int(state.range(1));
  const uint32_t fmt = kFormats[state.range(2)];
  Frame f(fmt, W, H);
  // A copy of the first plane, which is the whole frame for YUYV and the luma for the other
  // formats. It is written back before each timed call so that one pass does not feed its output
  // to the next.
  const std::vector<uint8_t> pristine = f.planes[0];
  const long initBefore = g_allocs.load();
  QegSoftener* s = QEG_SkinSoften_Init(nullptr);
  state.counters["init_allocs"] = double(g_allocs.load() - initBefore);
  nce::qeg::SetWorkerThreads(s, int(state.range(4)));
  // One byte per 8 x 8 block, rounded up so that a partial block at an edge still has an entry:
  // 1920 x 1080 gives 240 x 135. The record keeps a raw pointer, so maskData must live as long as
  // the calls that use it.
  std::vector<uint8_t> maskData(size_t((W + 7) / 8) * ((H + 7) / 8), 255);
  QEGMaskRec all{maskData.data(), (W + 7) / 8, (H + 7) / 8, (W + 7) / 8, 8};
  const QEGMaskRec* mask = state.range(3) ? &all : nullptr;
  // Integer arithmetic: 60 * 60 / 100 is 36 and 80 * 80 / 100 is 64.
  QEGSoftenParams p = {60 * 60 / 100, 0, 80 * 80 / 100, 1, 0, 0};
  QEG_SkinSoften(s, &f.rec, nullptr, mask, &p, 0);  // first frame: re-allocation for mode 1
  long allocs = 0, calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(f.planes[0].data(), pristine.data(), pristine.size());
    state.ResumeTiming();
    // The counter is process-wide, so the difference also includes mallocs made by worker threads
    // while the call runs.
    const long before = g_allocs.load();
    benchmark::DoNotOptimize(QEG_SkinSoften(s, &f.rec, nullptr, mask, &p, 0));
    allocs += g_allocs.load() - before;
    ++calls;
  }
  QEG_SkinSoften_UnInit(s);
  // The average per call; the divisor falls back to 1 so that zero iterations cannot divide by
  // zero.
  state.counters["allocs"] = double(allocs) / double(calls ? calls : 1);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes()));
  state.SetLabel(std::string(kFormatNames[state.range(2)]) + (state.range(3) ? " all-skin" : " own-mask") +
                 (state.range(4) == 1 ? " 1 thread" : " 4 threads"));
}

void BM_FrameCopy(benchmark::State& state) {
  const int W = int(state.range(0)), H = int(state.range(1));
  Frame src(kFormats[state.range(2)], W, H), dst(kFormats[state.range(2)], W, H);
  for (auto _ : state) {
    for (int p = 0; p < 3; ++p)
      if (!src.planes[p].empty()) std::memcpy(dst.planes[p].data(), src.planes[p].data(), src.planes[p].size());
    // Makes the compiler treat the copied bytes as observed, so the copies are not removed as dead
    // stores.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes()));
  state.SetLabel(kFormatNames[state.range(2)]);
}

void Sizes(benchmark::internal::Benchmark* b, bool withMask) {
  // With masks this registers 2 sizes x 4 formats x 2 masks x 2 thread counts = 32 runs; without,
  // 8. The label code in BM_SkinSoften knows just the thread counts 1 and 4.
  for (auto wh : {std::pair{1280, 720}, std::pair{1920, 1080}})
    for (int f = 0; f < 4; ++f) {
      if (!withMask) {
        b->Args({wh.first, wh.second, f});
        continue;
      }
      for (int m = 0; m < 2; ++m)
        for (int t : {1, 4}) b->Args({wh.first, wh.second, f, m, t});
    }
}

BENCHMARK(BM_SkinSoften)->Apply([](auto* b) { Sizes(b, true); })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameCopy)->Apply([](auto* b) { Sizes(b, false); })->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Counts every heap allocation of the process (the softener's MMemAlloc(null) ends here).
extern "C" void* __libc_malloc(size_t);
// Stays outside the unnamed namespace because it needs external linkage to replace the library's
// malloc. It must not allocate, or it would call itself. Relaxed order is enough for a plain
// count. calloc and realloc are separate entry points and do not pass through here.
extern "C" void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
