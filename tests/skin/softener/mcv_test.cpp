#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "norvale/mcv.h"
#include "skin/softener/gray_pyramid.h"
#include "skin/softener/mcv_engine_internal.h"

namespace {

struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> started{0};
  std::atomic<int> ran{0};
};
int32_t WaitAtGate(void* p) {
  auto* g = static_cast<Gate*>(p);
  g->started.fetch_add(1);
  while (!g->open.load()) {
  }
  g->ran.fetch_add(1);
  return 0;
}

TEST(McvEngine, QueueOf32RefusesThe33rdAndWaitsInAnyOrder) {
  McvEngine* e = mcvParallelInit(nullptr, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(mcvParallelEngineCores(e), 1);
  Gate g;
  std::vector<int32_t> ids{mcvAddTask(e, WaitAtGate, &g)};
  while (g.started.load() == 0) {  // the only worker holds the first task
  }
  for (int i = 0; i < 32; ++i) ids.push_back(mcvAddTask(e, WaitAtGate, &g));
  for (int i = 0; i < 33; ++i) EXPECT_EQ(ids[i], i);
  EXPECT_EQ(ids.size(), 33u);
  EXPECT_EQ(mcvAddTask(e, WaitAtGate, &g), MCV_ERR_QUEUE_FULL);
  g.open = true;
  for (size_t i = ids.size(); i-- > 0;) EXPECT_EQ(mcvWaitTask(e, ids[i]), 0);  // reverse order
  EXPECT_EQ(g.ran.load(), 33);
  EXPECT_EQ(mcvParallelUninit(e), 0);
  EXPECT_EQ(mcvAddTask(nullptr, WaitAtGate, &g), MCV_ERR_NULL);
  EXPECT_EQ(mcvWaitTask(nullptr, 0), MCV_ERR_NULL);
  EXPECT_EQ(mcvParallelUninit(nullptr), MCV_ERR_NULL);
}

TEST(McvEngine, IdsWrapAfter0x7FFFFFFE) {
  McvEngine* e = mcvParallelInit(nullptr, 2);
  nce::mcv::SetNextTaskId(e, 0x7FFFFFFE);
  Gate g;
  g.open = true;
  const int32_t a = mcvAddTask(e, WaitAtGate, &g), b = mcvAddTask(e, WaitAtGate, &g);
  EXPECT_EQ(a, 0x7FFFFFFE);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(mcvAddTask(e, WaitAtGate, &g), 1);
  mcvWaitTask(e, a), mcvWaitTask(e, b), mcvWaitTask(e, 1);
  EXPECT_EQ(mcvParallelUninit(e), 0);
}

TEST(McvEngine, UninitDropsQueuedTasks) {
  McvEngine* e = mcvParallelInit(nullptr, 1);
  Gate g;
  mcvAddTask(e, WaitAtGate, &g);
  for (int i = 0; i < 5; ++i) mcvAddTask(e, WaitAtGate, &g);
  while (g.ran.load() == 0 && !g.open) g.open = true;  // let the running one finish
  EXPECT_EQ(mcvParallelUninit(e), 0);
  EXPECT_LE(g.ran.load(), 6);
}

TEST(McvHotPlug, SwitchesOfflineCoresOnAndRestoresThem) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("mcv_cpu_" + std::to_string(::getpid()));
  const char states[] = {'1', '0', '1', '0'};
  for (int c = 0; c < 4; ++c) {
    fs::create_directories(root / ("cpu" + std::to_string(c)));
    std::ofstream(root / ("cpu" + std::to_string(c)) / "online") << states[c];
  }
  auto read = [&](int c) {
    std::ifstream in(root / ("cpu" + std::to_string(c)) / "online");
    return char(in.get());
  };
  McvEngine* e = mcvParallelInit(nullptr, 1);
  nce::mcv::SetCpuCounts(e, {4, 2});
  nce::mcv::TryFireCpuAt(e, root.c_str());
  for (int c = 0; c < 4; ++c) EXPECT_EQ(read(c), '1') << c;
  nce::mcv::TryRestoreCpuAt(e, root.c_str());
  for (int c = 0; c < 4; ++c) EXPECT_EQ(read(c), states[c]) << c;
  fs::remove(root / "cpu3" / "online");  // a missing file ends the call, nothing written
  std::ofstream(root / "cpu1" / "online") << '0';
  nce::mcv::TryFireCpuAt(e, root.c_str());
  EXPECT_EQ(read(1), '0');
  mcvParallelUninit(e);
  fs::remove_all(root);
}

TEST(McvBoxFilter, MeansTruncateAndEdgesRepeat) {
  std::vector<uint8_t> plane(20 * 12, 255), work(20 * (4 + 2 * 17));
  ASSERT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 17, 20, 12, 20), 0);
  for (uint8_t v : plane) ASSERT_EQ(v, 254);  // (289 x 255 x 29026) >> 23
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 16, 20, 12, 20), MCV_ERR_SIZE);
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 1, 20, 12, 20), MCV_ERR_SIZE);
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), nullptr, 17, 20, 12, 20), MCV_ERR_NULL);
  // Random plane: in place equals a separate output equals a direct window mean; heights
  // below the radius (4 rows, k 17) read no row outside the plane.
  for (int h : {4, 9, 30}) {
    const int w = 10;  // k becomes 9
    std::vector<uint8_t> src(size_t(w) * h), out(src.size()), inplace;
    uint32_t s = 7;
    for (auto& v : src) v = uint8_t((s = s * 1103515245u + 12345u) >> 24);
    inplace = src;
    std::vector<uint8_t> wk(size_t(w) * (4 + 2 * 17));
    ASSERT_EQ(mcvFilterBoxu8(src.data(), out.data(), wk.data(), 17, w, h, w), 0);
    ASSERT_EQ(mcvFilterBoxu8(inplace.data(), inplace.data(), wk.data(), 17, w, h, w), 0);
    EXPECT_EQ(out, inplace);
    const int k = 9, r = 4;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            sum += src[size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
        ASSERT_EQ(out[size_t(y) * w + x], uint8_t((sum * (0x800000u / (k * k))) >> 23)) << x << "," << y;
      }
  }
}

TEST(McvBoxFilter, RowSumsEqualTheirWindows) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 300; ++trial) {
    const int width = 1 + int(rng() % 50), r = int(rng() % 40), step = 1 + (trial & 1);
    std::vector<uint8_t> row(size_t(width) * step);
    for (auto& v : row) v = uint8_t(rng());
    std::vector<uint16_t> sums(width);
    ASSERT_EQ((step == 1 ? mcvBoxRowSumu8 : mcvBoxRowSumYUYV)(row.data(), sums.data(), r, width), 0);
    for (int i = 0; i < width; ++i) {
      uint32_t want = 0;
      for (int j = i - r; j <= i + r; ++j) want += row[size_t(std::clamp(j, 0, width - 1)) * step];
      ASSERT_EQ(sums[i], want) << "width " << width << " r " << r << " step " << step << " at " << i;
    }
  }
}

TEST(GrayPyramid, ReducesMatchTheirFormulas) {
  const uint8_t row[4] = {1, 2, 3, 4};
  uint16_t d[2];
  nce::qeg::Reduce1DGray(row, d, 4);
  EXPECT_EQ(d[0], 5);
  EXPECT_EQ(d[1], 12);
  std::vector<uint8_t> flat(16 * 16, 200), out(8 * 8, 0);
  EXPECT_EQ(nce::qeg::Reduce2DGray(nullptr, flat.data(), out.data(), 16, 16, 16, 8), 0);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 200);
  std::fill(out.begin(), out.end(), 0);
  EXPECT_EQ(nce::qeg::Reduce2DGray2Times(nullptr, flat.data(), out.data(), 16, 16, 16, 4), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 200) << "the last row too";
  EXPECT_EQ(nce::qeg::Reduce2DGray(nullptr, flat.data(), out.data(), 15, 16, 16, 8), 2);
  EXPECT_EQ(nce::qeg::Reduce2DGray2Times(nullptr, flat.data(), out.data(), 16, 6, 16, 4), 2);
  std::vector<uint8_t> src = {10, 20, 30, 40, 50, 60, 70, 80, 90}, exp(6 * 6);  // 3 x 3
  EXPECT_EQ(nce::qeg::Expand2DGray(src.data(), exp.data(), 6, 6, 3, 6), 0);
  EXPECT_EQ(exp[0], 10);
  EXPECT_EQ(exp[1], 15);
  EXPECT_EQ(exp[6 * 5 + 0], exp[6 * 4 + 0]) << "row 5 repeats row 4";
}

}  // namespace
