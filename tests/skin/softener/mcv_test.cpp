#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <thread>

#include "common/page_buffer.h"
#include "common/sweep_random.h"
#include "norvale/mcv.h"
#include "skin/softener/gray_pyramid.h"
#include "skin/softener/mcv_engine_internal.h"
#include "skin/softener/mcv_engine_state.h"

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
  EXPECT_EQ(mcvAddTask(e, nullptr, &g), MCV_ERR_NULL);  // a worker would call it
  g.open = true;
  for (size_t i = ids.size(); i-- > 0;) EXPECT_EQ(mcvWaitTask(e, ids[i]), 0);  // reverse order
  EXPECT_EQ(g.ran.load(), 33);
  // The codes of a refused add are no ids: waiting on them returns at once.
  for (int32_t id : {int32_t{MCV_ERR_QUEUE_FULL}, int32_t{MCV_ERR_NULL}, INT32_MIN, INT32_MAX})
    EXPECT_EQ(mcvWaitTask(e, id), MCV_ERR_NULL) << id;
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
  // planes of fewer than 4 columns or rows are refused, as the YUYV luma filter refuses them
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 3, 20, 3, 20), MCV_ERR_SIZE);
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 3, 3, 12, 20), MCV_ERR_SIZE);
  EXPECT_EQ(mcvFilterBoxu8(plane.data(), plane.data(), work.data(), 3, 20, 12, 19), MCV_ERR_SIZE);  // pitch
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

namespace {

uint32_t LockedStop(McvEngine* e) {
  pthread_mutex_lock(&e->queueLock);
  const uint32_t s = e->stop;
  pthread_mutex_unlock(&e->queueLock);
  return s;
}
uint32_t LockedDoneCount(McvEngine* e) {
  pthread_mutex_lock(&e->doneLock);
  const uint32_t n = e->doneCount;
  pthread_mutex_unlock(&e->doneLock);
  return n;
}
int32_t CountRun(void* p) {
  static_cast<std::atomic<int>*>(p)->fetch_add(1);
  return 0;
}

// While one caller is stopping the engine (its worker still finishing a task), a second stop
// answers -3, and a task queued then is accepted but never runs.
TEST(McvEngine, StopWhileStoppingAnswersStoppingAndLateTasksNeverRun) {
  McvEngine* e = mcvParallelInit(nullptr, 1);
  ASSERT_NE(e, nullptr);
  Gate g;
  mcvAddTask(e, WaitAtGate, &g);
  while (g.started.load() == 0) {
  }
  std::atomic<int32_t> first{99};
  std::thread stopper([&] { first = mcvParallelUninit(e); });
  while (LockedStop(e) == 0) {
  }
  EXPECT_EQ(mcvParallelUninit(e), MCV_ERR_STOPPING);
  std::atomic<int> late{0};
  EXPECT_GE(mcvAddTask(e, CountRun, &late), 0);
  g.open = true;
  stopper.join();
  EXPECT_EQ(first.load(), MCV_OK);
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(g.ran.load(), 1);
}

// Two callers stopping one engine at the same moment (its worker busy, so the engine stays
// while they run): exactly one tears it down, the other is told it is stopping.
TEST(McvEngine, OfTwoSimultaneousStopsOneTearsDownAndOneIsToldStopping) {
  for (int round = 0; round < 200; ++round) {
    McvEngine* e = mcvParallelInit(nullptr, 1);
    ASSERT_NE(e, nullptr);
    Gate g;
    mcvAddTask(e, WaitAtGate, &g);
    while (g.started.load() == 0) {
    }
    std::atomic<int> ready{0};
    std::atomic<int32_t> rc[2] = {99, 99};
    auto stop = [&](int i) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      rc[i] = mcvParallelUninit(e);
    };
    std::thread a(stop, 0), b(stop, 1);
    while (rc[0].load() != MCV_ERR_STOPPING && rc[1].load() != MCV_ERR_STOPPING) {
    }
    g.open = true;
    a.join(), b.join();
    ASSERT_EQ(rc[0] + rc[1], MCV_ERR_STOPPING) << "round " << round << ": " << rc[0] << ", " << rc[1];
  }
}

// mcvWaitTask on a thread of its own, so that a wait that never returns fails the test instead
// of hanging it: past the limit the waiter is released by putting its id into the done ring.
class WatchedWait {
 public:
  static constexpr int32_t kHung = 99;
  WatchedWait(McvEngine* e, int32_t id) : e_(e), id_(id), thread_([this] { rc_ = mcvWaitTask(e_, id_); }) {}
  ~WatchedWait() { Result(std::chrono::seconds(10)); }
  bool Returned() const { return rc_.load() != kPending; }
  // The wait's answer, or kHung when it had not returned within `limit`.
  int32_t Result(std::chrono::milliseconds limit) {
    if (!thread_.joinable()) return answer_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Returned() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    answer_ = rc_.load();
    if (!Returned()) {
      answer_ = kHung;
      while (!Returned()) {
        pthread_mutex_lock(&e_->doneLock);
        if (e_->doneCount < nce::mcv::kDoneRingSize) {
          e_->done[(e_->doneHead + e_->doneCount) & (nce::mcv::kDoneRingSize - 1)] = uint32_t(id_);
          ++e_->doneCount;
        }
        pthread_mutex_unlock(&e_->doneLock);
        pthread_cond_broadcast(&e_->doneCond);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    thread_.join();
    return answer_;
  }

 private:
  static constexpr int32_t kPending = 98;
  McvEngine* e_;
  int32_t id_;
  std::atomic<int32_t> rc_{kPending};
  int32_t answer_ = kPending;
  std::thread thread_;
};

// Fills the done ring of an engine whose tasks all run on one idle worker (the others held).
std::vector<int32_t> FillDoneRing(McvEngine* e, std::atomic<int>* ran) {
  std::vector<int32_t> kept;
  while (kept.size() < nce::mcv::kDoneRingSize) {
    const size_t batch = std::min<size_t>(nce::mcv::kRingSize, nce::mcv::kDoneRingSize - kept.size());
    for (size_t i = 0; i < batch; ++i) kept.push_back(mcvAddTask(e, CountRun, ran));
    while (LockedDoneCount(e) < kept.size()) {
    }
  }
  return kept;
}

// Adds a task that finishes into the full done ring and returns its id, once it is dropped.
int32_t AddLostTask(McvEngine* e) {
  testing::internal::CaptureStdout();
  std::atomic<int> lostRan{0}, after{0};
  const int32_t lost = mcvAddTask(e, CountRun, &lostRan);
  mcvAddTask(e, CountRun, &after);  // the one free worker takes it only after dropping `lost`
  while (after.load() == 0) {
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Task lost"), std::string::npos);
  EXPECT_EQ(lostRan.load(), 1) << "a lost id's task has run all the same";
  return lost;
}

// Finished ids wait until collected; once the done ring is full the newest is dropped with
// "Task lost" and the ones kept stay collectable. A wait on the dropped id returns -1 at once,
// also when the ids wrap to 0 on the way.
TEST(McvEngine, FinishedIdsBeyondTheDoneRingAreLostAndTheRestKept) {
  for (const uint32_t first : {0u, nce::mcv::kLastId - (nce::mcv::kDoneRingSize - 1)}) {
    SCOPED_TRACE(first);
    McvEngine* e = mcvParallelInit(nullptr, 1);
    ASSERT_NE(e, nullptr);
    nce::mcv::SetNextTaskId(e, first);
    std::atomic<int> ran{0};
    const std::vector<int32_t> kept = FillDoneRing(e, &ran);
    const int32_t lost = AddLostTask(e);
    EXPECT_EQ(lost, first == 0 ? 64 : 0);
    for (size_t i = kept.size(); i-- > 0;) ASSERT_EQ(mcvWaitTask(e, kept[i]), 0) << i;
    EXPECT_EQ(nce::mcv::TryCollectTask(e, lost), nce::mcv::kNotFinished);
    EXPECT_EQ(WatchedWait(e, lost).Result(std::chrono::seconds(10)), MCV_ERR_NULL);
    // An id collected before the drop can no more be found than the dropped one.
    EXPECT_EQ(WatchedWait(e, kept[0]).Result(std::chrono::seconds(10)), MCV_ERR_NULL);
    // Later tasks are still waited for.
    std::atomic<int> later{0};
    EXPECT_EQ(WatchedWait(e, mcvAddTask(e, CountRun, &later)).Result(std::chrono::seconds(10)), 0);
    EXPECT_EQ(later.load(), 1);
    EXPECT_EQ(mcvParallelUninit(e), 0);
  }
}

// A task taken before a later id was dropped, still running then, is no lost task: its wait
// blocks until it finishes and returns 0.
TEST(McvEngine, ATaskRunningWhenALaterIdIsDroppedIsWaitedFor) {
  McvEngine* e = mcvParallelInit(nullptr, 2);
  ASSERT_NE(e, nullptr);
  if (mcvParallelEngineCores(e) < 2) {
    mcvParallelUninit(e);
    GTEST_SKIP() << "one configured processor";
  }
  Gate g;
  const int32_t held = mcvAddTask(e, WaitAtGate, &g);
  while (g.started.load() == 0) {  // one worker holds it, the other runs the rest
  }
  std::atomic<int> ran{0};
  const std::vector<int32_t> kept = FillDoneRing(e, &ran);
  const int32_t lost = AddLostTask(e);
  ASSERT_LT(held, lost);
  WatchedWait w(e, held);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(w.Returned()) << "answered " << w.Result(std::chrono::seconds(0));
  for (int32_t id : kept) EXPECT_EQ(nce::mcv::TryCollectTask(e, id), MCV_OK);  // room for `held`
  g.open = true;
  EXPECT_EQ(w.Result(std::chrono::seconds(10)), 0);
  EXPECT_EQ(g.ran.load(), 1);
  EXPECT_EQ(WatchedWait(e, lost).Result(std::chrono::seconds(10)), MCV_ERR_NULL);
  EXPECT_EQ(mcvParallelUninit(e), 0);
}

TEST(McvEngine, ThreadCountFollowsTheProcessorCounts) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN), configured = sysconf(_SC_NPROCESSORS_CONF);
  const int cap16 = int(std::clamp<long>(configured, 1, 16));
  struct Case {
    int32_t n;
    int want;
  };
  for (const Case& c : {Case{0, int(std::clamp<long>(online, 1, 16))}, Case{1, 1}, Case{3, std::min(3, cap16)},
                        Case{100, cap16}}) {
    McvEngine* e = mcvParallelInit(nullptr, c.n);
    ASSERT_NE(e, nullptr) << c.n;
    EXPECT_EQ(mcvParallelEngineCores(e), c.want) << "n " << c.n;
    std::atomic<int> ran{0};
    std::vector<int32_t> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(mcvAddTask(e, CountRun, &ran));
    for (int32_t id : ids) mcvWaitTask(e, id);
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(mcvParallelUninit(e), 0);
  }
  EXPECT_EQ(mcvParallelEngineCores(nullptr), 0);
}

// The engine's records come from the creator's pool and all go back to it; a pool too small
// for the workers' records gives no engine and leaves nothing taken.
TEST(McvEngine, AllocatesFromTheCreatorsPool) {
  alignas(8) static uint8_t buf[16384];
  MHandle pool = MMemMgrCreate(buf, sizeof buf);
  const uint64_t free0 = GetMaxAllocMemSize(pool);
  McvEngine* e = mcvParallelInit(pool, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_LT(GetMaxAllocMemSize(pool), free0);
  std::atomic<int> ran{0};
  mcvWaitTask(e, mcvAddTask(e, CountRun, &ran));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(mcvParallelUninit(e), 0);
  EXPECT_EQ(GetMaxAllocMemSize(pool), free0);
  alignas(8) static uint8_t small[sizeof(McvEngine) + 96];
  MHandle tight = MMemMgrCreate(small, sizeof small);
  const uint64_t tight0 = GetMaxAllocMemSize(tight);
  EXPECT_EQ(mcvParallelInit(tight, 2), nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(tight), tight0);
  EXPECT_EQ(mcvMemAlloc(nullptr, 0), nullptr);
  EXPECT_EQ(mcvMemAlloc(nullptr, -5), nullptr);
}

// The exported hot-plug calls over an engine that counts no configured core read and write no
// file: sixteen zero states are saved, and the flag is set only for a negative online count.
TEST(McvHotPlug, NoConfiguredCoreSavesZeroStatesAndTouchesNoFile) {
  McvEngine* e = mcvParallelInit(nullptr, 1);
  ASSERT_NE(e, nullptr);
  for (uint32_t& s : e->savedOnline) s = 1;
  nce::mcv::SetCpuCounts(e, {0, 0});
  mcvTryFireCpu(e);
  for (uint32_t s : e->savedOnline) EXPECT_EQ(s, 0u);
  EXPECT_EQ(e->coresChanged, 0u);
  mcvTryRestoreCpu(e);  // nothing changed: nothing to restore
  EXPECT_EQ(e->coresChanged, 0u);
  nce::mcv::SetCpuCounts(e, {0, -1});
  mcvTryFireCpu(e);
  EXPECT_EQ(e->coresChanged, 1u);
  mcvTryRestoreCpu(e);
  EXPECT_EQ(e->coresChanged, 0u);
  mcvTryFireCpu(nullptr);
  mcvTryRestoreCpu(nullptr);
  EXPECT_EQ(mcvParallelUninit(e), 0);
}

// The box mean over the luma bytes of a packed 4:2:2 plane, in place, against the clamped
// window mean; chroma and the pitch padding keep their bytes, the work buffer holds
// width x (4 + 2k) bytes.
TEST(McvBoxFilter, YuyvLumaInPlaceEqualsTheWindowMeanAndKeepsChroma) {
  SweepRandom rnd(31);
  for (int round = 0; round < 200; ++round) {
    const int w = 2 * rnd(2, 20), h = rnd(4, 24), pitch = 2 * w + rnd(0, 6);
    int k = 2 * rnd(1, 12) + 1;
    // Some rounds hand a work buffer that starts off a 4-byte boundary (a byte buffer of the
    // caller's may start anywhere), the others one that ends at the page end.
    PageEndBuffer plane(size_t(h - 1) * pitch + 2 * w), work(size_t(w) * (4 + 2 * k) + round % 4);
    for (size_t i = 0; i < plane.size(); ++i) plane.data()[i] = uint8_t(round % 5 == 0 ? 255 : rnd(0, 255));
    const std::vector<uint8_t> before(plane.data(), plane.data() + plane.size());
    ASSERT_EQ(mcvFilterBoxYUYVInplaceLuma(plane.data(), work.data(), k, w, h, pitch), 0);
    const int kk = w < k ? w - 1 : k, r = kk / 2;
    const uint32_t scale = 0x800000u / uint32_t(kk * kk);
    auto Y = [&](int x, int y) { return before[size_t(std::clamp(y, 0, h - 1)) * pitch + 2 * std::clamp(x, 0, w - 1)]; };
    for (int y = 0; y < h; ++y)
      for (int b = 0; b < pitch && size_t(y) * pitch + b < plane.size(); ++b) {
        const size_t at = size_t(y) * pitch + b;
        if (b % 2 == 0 && b / 2 < w) {
          uint32_t sum = 0;
          for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) sum += Y(b / 2 + dx, y + dy);
          ASSERT_EQ(plane.data()[at], uint8_t((sum * scale) >> 23)) << w << "x" << h << " k " << k << " at " << b / 2 << "," << y;
        } else {
          ASSERT_EQ(plane.data()[at], before[at]) << "byte " << b << " row " << y << " not luma";
        }
      }
  }
}

TEST(McvBoxFilter, YuyvLumaRefusesBadSizesAndNullBuffers) {
  std::vector<uint8_t> plane(600 * 16, 9), work(300 * 610);
  struct Case {
    int k, w, h, pitch, want;
  };
  for (const Case& c : {Case{5, 7, 8, 16, MCV_ERR_SIZE}, Case{5, 2, 8, 16, MCV_ERR_SIZE}, Case{5, 8, 3, 16, MCV_ERR_SIZE},
                        Case{4, 8, 8, 16, MCV_ERR_SIZE}, Case{1, 8, 8, 16, MCV_ERR_SIZE}, Case{259, 8, 8, 16, MCV_OK},
                        Case{5, 8, 8, 15, MCV_ERR_SIZE}, Case{5, 8, 8, 16, MCV_OK}, Case{257, 4, 4, 8, MCV_OK},
                        Case{301, 8, 8, 16, MCV_OK}, Case{301, 300, 4, 600, MCV_ERR_SIZE},
                        Case{5, 1 << 30, 4, 4, MCV_ERR_SIZE}}) {  // 2 * width leaves 32 bits
    const std::vector<uint8_t> keep = plane;
    EXPECT_EQ(mcvFilterBoxYUYVInplaceLuma(plane.data(), work.data(), c.k, c.w, c.h, c.pitch), c.want)
        << "k " << c.k << " " << c.w << "x" << c.h << " pitch " << c.pitch;
    if (c.want != MCV_OK) {
      EXPECT_EQ(plane, keep);
    }
  }
  EXPECT_EQ(mcvFilterBoxYUYVInplaceLuma(nullptr, work.data(), 5, 8, 8, 16), MCV_ERR_NULL);
  EXPECT_EQ(mcvFilterBoxYUYVInplaceLuma(plane.data(), nullptr, 5, 8, 8, 16), MCV_ERR_NULL);
}

// A window wider than the plane is first cut to the plane's width, whatever k was asked for:
// only a window the plane leaves above 257 samples is refused.
TEST(McvBoxFilter, LargeWindowOnANarrowPlaneIsCutToThePlane) {
  SweepRandom rnd(33);
  const int w = 10, h = 7;
  std::vector<uint8_t> src(size_t(w) * h);
  for (auto& v : src) v = uint8_t(rnd(0, 255));
  for (const int k : {11, 257, 301, 1001}) {
    std::vector<uint8_t> got(src.size()), want(src.size()), work(size_t(w) * (4 + 2 * std::min(k, 301)));
    std::vector<uint8_t> w9(size_t(w) * (4 + 2 * 9));
    ASSERT_EQ(mcvFilterBoxu8(src.data(), want.data(), w9.data(), 9, w, h, w), 0);
    ASSERT_EQ(mcvFilterBoxu8(src.data(), got.data(), work.data(), k, w, h, w), 0) << k;
    EXPECT_EQ(got, want) << "k " << k << " becomes 9";
  }
  std::vector<uint8_t> wide(300 * 4, 1), work(300 * 610);
  EXPECT_EQ(mcvFilterBoxu8(wide.data(), wide.data(), work.data(), 259, 300, 4, 300), MCV_ERR_SIZE);
}

// The grey box with a work buffer of exactly width x (4 + 2k) bytes, against the window mean;
// the buffer ends at a page end, so for most sizes it starts off a 4-byte boundary.
TEST(McvBoxFilter, GreyBoxKeepsToItsWorkBufferAndPlane) {
  SweepRandom rnd(32);
  for (int round = 0; round < 150; ++round) {
    const int w = rnd(4, 40), h = rnd(4, 24), pitch = w + rnd(0, 5), k = 2 * rnd(1, 12) + 1;
    PageEndBuffer src(size_t(h - 1) * pitch + w), dst(size_t(h - 1) * pitch + w), work(size_t(w) * (4 + 2 * k));
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = uint8_t(rnd(0, 255));
    std::memset(dst.data(), 0xA5, dst.size());
    ASSERT_EQ(mcvFilterBoxu8(src.data(), dst.data(), work.data(), k, w, h, pitch), 0);
    const int kk = w < k ? ((w - 1) | 1) : k, r = kk / 2;
    const uint32_t scale = 0x800000u / uint32_t(kk * kk);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch && size_t(y) * pitch + x < dst.size(); ++x) {
        if (x >= w) {
          ASSERT_EQ(dst.data()[size_t(y) * pitch + x], 0xA5);
          continue;
        }
        uint32_t sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            sum += src.data()[size_t(std::clamp(y + dy, 0, h - 1)) * pitch + std::clamp(x + dx, 0, w - 1)];
        ASSERT_EQ(dst.data()[size_t(y) * pitch + x], uint8_t((sum * scale) >> 23)) << w << "x" << h << " k " << k;
      }
  }
}

}  // namespace
