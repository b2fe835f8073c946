#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "norvale/dm31.h"

namespace {

struct Slot {
  std::atomic<int> calls{0};
  int spin = 0;
  int64_t result = 0;
};

int32_t count_task(void* arg) {
  auto* s = static_cast<Slot*>(arg);
  volatile int64_t acc = 0;
  for (int i = 0; i < s->spin; ++i) acc = acc + i;
  s->result = acc + 1;
  s->calls.fetch_add(1);
  return 0;
}

void run_and_check(DM31_THREAD* pool, int n, std::mt19937& rng);
void run_and_check_simple(DM31_THREAD* pool) {
  std::mt19937 rng(4);
  run_and_check(pool, 9, rng);
}

void run_and_check(DM31_THREAD* pool, int n, std::mt19937& rng) {
  std::vector<Slot> slots(n);
  std::vector<void*> args(n);
  for (int i = 0; i < n; ++i) slots[i].spin = static_cast<int>(rng() % 2000), args[i] = &slots[i];
  DM31DoWork_Parallel(pool, count_task, args.data(), n);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(slots[i].calls.load(), 1) << "task " << i << " of " << n;
    ASSERT_GT(slots[i].result, 0);
  }
}

TEST(WorkerPool, EveryTaskRunsExactlyOnceForAnyCount) {
  DM31_THREAD* pool = nullptr;
  ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
  ASSERT_EQ(DM31Thread_WorkerNum(pool), 4);
  std::mt19937 rng(7);
  for (int rep = 0; rep < 300; ++rep)
    for (int n : {0, 1, 3, 4, 5, 9, 33}) run_and_check(pool, n, rng);
  DM31Thread_UnInit(pool);
}

TEST(WorkerPool, NullPoolRunsTasksOnTheCallerInsteadOfDroppingThem) {
  std::mt19937 rng(1);
  run_and_check(nullptr, 9, rng);
}

// A pool's tasks run on its workers while the caller waits; only a missing pool runs them on the
// caller.
TEST(WorkerPool, TasksRunOnTheWorkersNotTheCaller) {
  DM31_THREAD* pool = nullptr;
  ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
  std::vector<std::thread::id> ran(16);
  std::vector<void*> args(ran.size());
  for (size_t i = 0; i < ran.size(); ++i) args[i] = &ran[i];
  auto record = [](void* a) -> int32_t {
    *static_cast<std::thread::id*>(a) = std::this_thread::get_id();
    return 0;
  };
  DM31DoWork_Parallel(pool, record, args.data(), static_cast<int32_t>(args.size()));
  for (size_t i = 0; i < ran.size(); ++i) {
    EXPECT_NE(ran[i], std::thread::id{}) << i;
    EXPECT_NE(ran[i], std::this_thread::get_id()) << i;
  }
  DM31Thread_UnInit(pool);
}

TEST(WorkerPool, InitUnInitLoopsAndNullRelease) {
  DM31Thread_UnInit(nullptr);
  for (int i = 0; i < 50; ++i) {
    DM31_THREAD* pool = nullptr;
    ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
    if (i % 2) {
      std::mt19937 rng(i);
      run_and_check(pool, 5, rng);
    }
    DM31Thread_UnInit(pool);
  }
  EXPECT_EQ(DM31Thread_GetCounts(), 4);
}

TEST(WorkerPool, EightPoolsDrivenConcurrentlyUnderAnOuterLock) {
  std::mutex outer;  // the engine lock held around a dispatch
  std::vector<std::thread> drivers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    drivers.emplace_back([t, &outer, &failures] {
      DM31_THREAD* pool = nullptr;
      if (DM31Thread_Init(nullptr, &pool) != 0) {
        ++failures;
        return;
      }
      std::mt19937 rng(t);
      for (int rep = 0; rep < 40; ++rep) {
        std::vector<Slot> slots(9);
        std::vector<void*> args;
        for (auto& s : slots) args.push_back(&s);
        if (t == 0) {
          std::lock_guard<std::mutex> g(outer);
          DM31DoWork_Parallel(pool, count_task, args.data(), 9);
        } else {
          DM31DoWork_Parallel(pool, count_task, args.data(), 9);
        }
        for (auto& s : slots)
          if (s.calls.load() != 1) ++failures;
      }
      DM31Thread_UnInit(pool);
    });
  }
  for (auto& d : drivers) d.join();
  EXPECT_EQ(failures.load(), 0);
}

// Tasks allocating from their own pools carved from one caller block, as the filters do.
struct PoolTask {
  MHandle hMem = nullptr;
  int ok = 0;
};
int32_t alloc_task(void* arg) {
  auto* t = static_cast<PoolTask*>(arg);
  for (int i = 0; i < 100; ++i) {
    void* p = DM31JMemAlloc(t->hMem, 64 + i);
    if (!p) return 0;
    DM31JMemSet(p, 0xAB, 64 + i);
    DM31JMemFree(t->hMem, p);
  }
  t->ok = 1;
  return 0;
}

TEST(WorkerPool, TasksUsePrivateMemoryPools) {
  DM31_THREAD* pool = nullptr;
  ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
  constexpr int kN = 4, kBudget = 16384;
  std::vector<uint8_t> block(kN * kBudget);
  PoolTask tasks[kN];
  void* args[kN];
  for (int i = 0; i < kN; ++i) {
    tasks[i].hMem = DM31JMemMgrCreate(block.data() + i * kBudget, kBudget);
    ASSERT_NE(tasks[i].hMem, nullptr);
    args[i] = &tasks[i];
  }
  DM31DoWork_Parallel(pool, alloc_task, args, kN);
  for (auto& t : tasks) EXPECT_EQ(t.ok, 1), DM31JMemMgrDestroy(t.hMem);
  DM31Thread_UnInit(pool);
}

int32_t first_fn(void* a) { return static_cast<std::atomic<int>*>(a)->fetch_add(1), 0; }
int32_t second_fn(void* a) { return static_cast<std::atomic<int>*>(a)->fetch_add(10), 0; }

TEST(WorkerPool, ExDispatchRunsTaskIWithFunctionI) {
  DM31_THREAD* pool = nullptr;
  ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
  std::atomic<int> a{0}, b{0};
  DM31_TASKFN fns[2] = {first_fn, second_fn};
  void* args[2] = {&a, &b};
  DM31DoWorkEx_Parallel_Common(pool, fns, args, 2);
  EXPECT_EQ(a.load(), 1);
  EXPECT_EQ(b.load(), 10);
  DM31Thread_UnInit(pool);
}

// Null entries of the table are skipped on the pool as on the inline road; leading ones must not
// send every worker idle before the real tasks run.
TEST(WorkerPool, ExDispatchSkipsNullEntriesAndRunsTheRest) {
  DM31_THREAD* pool = nullptr;
  ASSERT_EQ(DM31Thread_Init(nullptr, &pool), 0);
  for (DM31_THREAD* p : {pool, static_cast<DM31_THREAD*>(nullptr)}) {
    std::atomic<int> n{0};
    DM31_TASKFN fns[8] = {nullptr, nullptr, nullptr, nullptr, first_fn, first_fn, first_fn, first_fn};
    void* args[8];
    for (void*& a : args) a = &n;
    DM31DoWorkEx_Parallel_Common(p, fns, args, 8);
    EXPECT_EQ(n.load(), 4) << (p ? "pool" : "inline");
  }
  DM31Thread_UnInit(pool);
}

TEST(Event, SignalIsRememberedAndAutoResets) {
  DM31_MEVENT* ev = DM31MEventCreate(nullptr);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(DM31MEventSignal(ev), 0);
  EXPECT_EQ(DM31MEventSignal(ev), 0);  // two signals count as one
  EXPECT_EQ(DM31MEventWait(ev, -1), 0);
  // the flag is clear now: a finite wait times out instead of reporting a signal
  EXPECT_EQ(DM31MEventWait(ev, 0), DM31_WAIT_TIMEOUT);
  EXPECT_EQ(DM31MEventWait(ev, 20), DM31_WAIT_TIMEOUT);
  DM31MEventSignal(ev);
  EXPECT_EQ(DM31MEventWait(ev, 1000), 0);
  EXPECT_EQ(DM31MEventWait(nullptr, -1), DM31_ERR_ARG);
  EXPECT_EQ(DM31MEventSignal(nullptr), DM31_ERR_ARG);
  EXPECT_EQ(DM31MEventDestroy(nullptr, ev), 0);
  EXPECT_EQ(DM31MEventDestroy(nullptr, nullptr), DM31_ERR_ARG);
  EXPECT_EQ(DM31MLock(nullptr), -1);
  EXPECT_EQ(DM31MUnLock(nullptr), -1);
}

// A sleep of whole seconds lasts them; none or a negative count only yields.
TEST(Thread, SleepLastsItsSecondsAndZeroOnlyYields) {
  using Clock = std::chrono::steady_clock;
  auto took = [](int64_t seconds) {
    const auto t0 = Clock::now();
    DM31MSleep(seconds);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  };
  EXPECT_GE(took(1), 1000);
  EXPECT_LT(took(0), 500);
  EXPECT_LT(took(-2), 500);
}

void* thread_body(void* a) {
  static_cast<std::atomic<int>*>(a)->store(5);
  return nullptr;
}

TEST(Thread, ExitThenDestroyJoinsOnce) {
  std::atomic<int> v{0};
  DM31_MTHREAD* t = DM31MThreadCreate(thread_body, &v);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(DM31MThreadExit(t), 0);
  EXPECT_EQ(DM31MThreadDestory(t), 0);  // no second join
  EXPECT_EQ(v.load(), 5);
  EXPECT_EQ(DM31MThreadCreate(nullptr, nullptr), nullptr);
  EXPECT_EQ(DM31MThreadExit(nullptr), 0);  // a missing thread is no error
  EXPECT_EQ(DM31MThreadDestory(nullptr), 0);
}

// Start-up from a caller's pool of every size from too small to enough: a failure answers
// -201 and, like a success followed by shut-down, gives every byte back to the pool.
TEST(WorkerPool, StartUpShortOfMemoryGivesEverythingBack) {
  std::vector<uint8_t> buf(4096);
  MHandle h = DM31JMemMgrCreate(buf.data(), static_cast<int64_t>(buf.size()));
  ASSERT_NE(h, nullptr);
  auto largest = [&] {
    int64_t lo = 0, hi = static_cast<int64_t>(buf.size());
    while (lo < hi) {  // the largest block the pool can hand out
      const int64_t mid = (lo + hi + 1) / 2;
      void* p = DM31JMemAlloc(h, mid);
      if (p) DM31JMemFree(h, p), lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const int64_t whole = largest();
  int failures = 0, successes = 0;
  for (int64_t room = 0; room <= whole; room += 8) {
    // keep only `room` bytes free for the start-up
    void* hold = whole - room > 0 ? DM31JMemAlloc(h, whole - room) : nullptr;
    DM31_THREAD* pool = nullptr;
    const int32_t rc = DM31Thread_Init(h, &pool);
    if (rc == 0) {
      ++successes;
      EXPECT_EQ(DM31Thread_WorkerNum(pool), 4);
      run_and_check_simple(pool);
    } else {
      ++failures;
      EXPECT_EQ(rc, DM31_ERR_MEMORY);
    }
    DM31Thread_UnInit(pool);
    DM31JMemFree(h, hold);
    ASSERT_EQ(largest(), whole) << "room " << room << " rc " << rc;
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
  DM31JMemMgrDestroy(h);
}

TEST(MemWrappers, LengthAndRowCopy) {
  EXPECT_EQ(DM31JMemLength(0), 0);
  EXPECT_EQ(DM31JMemLength(1), 4);
  EXPECT_EQ(DM31JMemLength(4), 4);
  EXPECT_EQ(DM31JMemLength(5), 8);
  uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, b[12] = {};
  DM31JImgMemCpy(b, 6, a, 4, 3, 2);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[6], 5);
  EXPECT_EQ(b[3], 0);
  DM31JImgMemCpy(a, 4, a, 4, 3, 2);  // same address: nothing
  EXPECT_EQ(a[0], 1);
  EXPECT_GT(DM31JGetMaxAllocMemSize(nullptr), 0);
  std::vector<uint8_t> small(300000);
  MHandle h = DM31JMemMgrCreate(small.data(), static_cast<int64_t>(small.size()));
  EXPECT_EQ(DM31JGetMaxAllocMemSize(h), 0x40000);
  std::vector<uint8_t> tiny(200000);  // below the smallest candidate of 256 KB
  MHandle t = DM31JMemMgrCreate(tiny.data(), static_cast<int64_t>(tiny.size()));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(DM31JGetMaxAllocMemSize(t), 0);
  DM31JMemMgrDestroy(t);
  // blocks from a caller's pool: copy, set, free; destroying the pool leaves the buffer alone
  auto* p = static_cast<uint8_t*>(DM31JMemAlloc(h, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_GE(p, small.data());
  EXPECT_LT(p, small.data() + small.size());
  DM31JMemSet(p, 0xAB, 64);
  DM31JMemCpy(p + 8, a, 12);
  EXPECT_EQ(p[0], 0xAB);
  EXPECT_EQ(p[8], a[0]);
  EXPECT_EQ(p[19], a[11]);
  EXPECT_EQ(p[20], 0xAB);
  // one byte is set, no byte for a count of 0 or below
  DM31JMemSet(p + 30, 0x11, 1);
  DM31JMemSet(p + 31, 0x22, 0);
  DM31JMemSet(p + 31, 0x22, -5);
  EXPECT_EQ(p[29], 0xAB);
  EXPECT_EQ(p[30], 0x11);
  EXPECT_EQ(p[31], 0xAB);
  DM31JMemFree(h, p);
  DM31JMemFree(h, nullptr);
  DM31JMemMgrDestroy(h);
  DM31JMemMgrDestroy(nullptr);
}

}  // namespace
