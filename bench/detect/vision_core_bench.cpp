// Vision core: integral image of a scan level and sparse cascade windows, beside a plain frame
// copy of the same size as the yardstick. Arguments: width, height (8-bit grey), unless noted.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "detect/cascade_writer.h"
#include "detect/integral.h"
#include "detect/sparse_cascade.h"
#include "detect/sparse_row_runner.h"
#include "models/cascades.h"

namespace {

std::vector<uint8_t> Grey(int w, int h) {
  std::mt19937 rng(1);
  std::vector<uint8_t> g(static_cast<size_t>(w) * h);
  for (auto& v : g) v = static_cast<uint8_t>(rng());
  return g;
}

void BM_FrameCopy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto src = Grey(w, h);
  std::vector<uint8_t> dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

void BM_LevelIntegral(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  auto src = Grey(w, h);
  std::vector<uint16_t> sum(static_cast<size_t>(1024) * (h + 3));
  std::vector<uint32_t> sq(static_cast<size_t>(1024) * (h + 3));
  for (auto _ : state) {
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(src.data(), w, sum.data(), 2048, sq.data(), 4096, {w, h});
    benchmark::DoNotOptimize(sum.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
}

// A w x h scan level of the test pattern with its integral and pyramid images, bound to the
// cascade, and every window of it; the arena goes with the level.
struct BoundLevel {
  qfMemManager* arena = nullptr;
  std::vector<qfSparseInvEntry> entries;
  BoundLevel(qfSparseCascade* c, int w, int h) {
    arena = fpqf_qfCreateMemManager(16 << 20, nullptr);
    qfImage* sum = fpqf_qfCreateImage({1024, h + 3}, QF_DEPTH_16S, 1, arena);
    qfImage* sq = fpqf_qfCreateImage({1024, h + 3}, QF_DEPTH_32S, 1, arena);
    const int rb = (w + 3) & ~3;
    auto* block = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * rb * h), arena));
    qfImage* levels[4];
    for (int L = 0; L < 4; ++L) levels[L] = fpqf_qfCreateImageHeader({w, h}, QF_DEPTH_8U, 1, block + L * rb * h, arena);
    auto g = Grey(w, h);
    for (int y = 0; y < h; ++y) std::memcpy(levels[0]->data + y * rb, &g[static_cast<size_t>(y) * w], static_cast<size_t>(w));
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(levels[0]->data, rb, reinterpret_cast<uint16_t*>(sum->data), sum->rowBytes,
                                                  reinterpret_cast<uint32_t*>(sq->data), sq->rowBytes, {w, h});
    for (uint32_t L = 1; L < 4; ++L) fpqf_ComputeimgpyramidbasedonIntegral(levels[L], sum, w, h, L, 0, 0);
    qfInitialSparseCascade_32shift(c, nullptr, sq, sum, levels);
    qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
    for (int y = 0; y + 20 <= h; ++y)
      for (int x = 0; x + 20 <= w; ++x) entries.push_back({y * 1024 + x, 0});
  }
  ~BoundLevel() { fpqf_qfDestroyMemManager(&arena); }
  BoundLevel(const BoundLevel&) = delete;
  BoundLevel& operator=(const BoundLevel&) = delete;
};

// Every window position of a level through the first three stages of a random 32-bit cascade.
void BM_SparseWindows(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::mt19937 rng(2);
  nce::detect::SparseModel m;
  for (int s = 0; s < 3; ++s) {
    nce::detect::SparseStageModel st;
    st.threshold = -1 << 30;  // every window runs all three stages
    for (int j = 0; j < 10; ++j) {
      nce::detect::SparseWeak wk;
      wk.pairCount = 1 + static_cast<int>(rng() % 4);
      for (int p = 0; p < 2 * wk.pairCount; ++p) wk.points[p] = static_cast<uint16_t>(qfSparsePoint(rng() % 13, rng() % 13, rng() % 4));
      wk.offset = 7468727;
      wk.scale = 115008;
      st.weaks.push_back(wk);
    }
    m.stages.push_back(st);
  }
  auto words = nce::detect::WriteSparseTable(m, nce::detect::TableForm::kFull);
  qfSparseCascade* c = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, words.data(), static_cast<uint32_t>(words.size()), 5);
  BoundLevel level(c, w, h);
  std::vector<qfSparseInvEntry>& entries = level.entries;
  for (auto _ : state) {
    fpqf_ComputeSparseInvVar_32shift(c, 4, entries.data(), static_cast<int32_t>(entries.size()));
    int32_t conf = 0, accepted = 0;
    for (const auto& e : entries) accepted += runSparseClassifier_32shift(c, &e, 1, &conf, 0) == 1;
    benchmark::DoNotOptimize(accepted);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entries.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h);
  ReleaseSparseCascade(c, nullptr, 0, nullptr);
}

}  // namespace

BENCHMARK(BM_FrameCopy)->Args({600, 450})->Args({160, 120});
BENCHMARK(BM_LevelIntegral)->Args({600, 450})->Args({160, 120});
BENCHMARK(BM_SparseWindows)->Args({600, 450})->Args({160, 120});

namespace {

// The compiled-in small-face table bound to a 200 x 150 level, every window's inverse deviation
// computed.
struct SmallFaceLevel {
  qfSparseCascade* cascade = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, qfSmallFaceSparseModelTable,
                                                          qfTableWords(qfSmallFaceSparseModelTable), 5);
  BoundLevel level{cascade, 200, 150};
  SmallFaceLevel() {
    fpqf_ComputeSparseInvVar_32shift(cascade, 4, level.entries.data(), static_cast<int32_t>(level.entries.size()));
  }
  ~SmallFaceLevel() { ReleaseSparseCascade(cascade, nullptr, 0, nullptr); }
  SmallFaceLevel(const SmallFaceLevel&) = delete;
  SmallFaceLevel& operator=(const SmallFaceLevel&) = delete;
};

// The small-face scanner's compiled-in table over every window of a level, with the still
// scan's 3-stage prefix (argument 3) or all its stages (argument 0).
void BM_SparsePrefix(benchmark::State& state) {
  const int32_t prefix = static_cast<int32_t>(state.range(0));
  SmallFaceLevel small;
  qfSparseCascade* c = small.cascade;
  std::vector<qfSparseInvEntry>& entries = small.level.entries;
  const int32_t saved = c->stageCount;
  if (prefix > 0) c->stageCount = prefix;
  std::vector<int32_t> res(entries.size());
  for (auto _ : state) {
    for (size_t i = 0; i < entries.size(); ++i) res[i] = runSparseClassifier_32shift(c, &entries[i], 1, nullptr, 0);
    benchmark::DoNotOptimize(res.data());
  }
  c->stageCount = saved;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_SparsePrefix)->Arg(3)->Arg(0);

// The same prefix over the same windows by the row runner, with the portable kernel (argument 0)
// or the machine's vector twin (argument 1).
void BM_SparseRowPrefix(benchmark::State& state) {
  const qfSparseRowRunFn run = state.range(0) == 0 ? qfSparseRowRun_C : qfSparseRowRunner();
  if (!run) {
    state.SkipWithError("no vector twin on this machine");
    return;
  }
  SmallFaceLevel small;
  qfSparseCascade* c = small.cascade;
  std::vector<qfSparseInvEntry>& entries = small.level.entries;
  qfSparseRowPack* pack = qfCreateSparseRowPack(nullptr, c);
  std::vector<int32_t> res(entries.size());
  for (auto _ : state) {
    run(pack, 0, 0, 3, entries.data(), static_cast<int32_t>(entries.size()), res.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(res.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(entries.size()));
  qfReleaseSparseRowPack(pack, nullptr);
}
BENCHMARK(BM_SparseRowPrefix)->Arg(0)->Arg(1);

}  // namespace
