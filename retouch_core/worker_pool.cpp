// The four-thread worker pool and its event, lock and thread primitives.
// Workers block on their own event between dispatches and pull tasks one index at a time
// from the pool's shared counter. Worker states are atomic: the dispatcher and shut-down
// poll them while the workers write them.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "norvale/dm31.h"

namespace {

enum WorkerState : uint32_t {
  kStateRunning = 1,
  kStateIdle = 2,
  kStateBusy = 4,
  kStateQuit = 8,  // created, or asked to quit
  kStateExited = 16
};

constexpr int32_t kWorkerCount = 4;

}  // namespace

struct DM31_MEVENT {
  std::mutex mutex;
  std::condition_variable cond;
  int64_t bSignalled = 0;
};

struct DM31_MLOCK {
  MHandle hMemMgr;
  pthread_mutex_t mutex;
};

struct DM31_MTHREAD {
  pthread_t thread;
  bool joined;
};

struct DM31_WORKER {
  std::atomic<uint32_t> u32State{kStateQuit};
  DM31_MEVENT* pEvent = nullptr;
  int64_t lIndex = 0;
  DM31_TASKFN* ppfnTask = nullptr;
  int64_t lTaskStride = 0;
  void** ppArg = nullptr;
  int64_t lTaskNum = 0;
  int64_t* plNextTask = nullptr;
  DM31_MLOCK* pLock = nullptr;
  DM31_MTHREAD* hThread = nullptr;
};

struct DM31_THREAD {
  DM31_WORKER* pWorkers = nullptr;
  int64_t lWorkerNum = 0;
  int64_t lNextTask = 0;
  MHandle hMemMgr = nullptr;
  DM31_MLOCK* pLock = nullptr;
};

namespace {

void wait_for_bit(const DM31_WORKER& w, uint32_t bit) {
  while ((w.u32State.load(std::memory_order_acquire) & bit) == 0) DM31MSleep(0);
}

void* DM31WorkerThreadProc(void* arg) {
  auto* w = static_cast<DM31_WORKER*>(arg);
  w->u32State.store(kStateRunning, std::memory_order_release);
  for (;;) {
    DM31MEventWait(w->pEvent, -1);
    if (w->u32State.load(std::memory_order_acquire) == kStateQuit) break;
    DM31_TASKFN fn = nullptr;
    void* task_arg = nullptr;
    bool took = false;
    DM31MLock(w->pLock);
    const int64_t i = *w->plNextTask;
    if (i < w->lTaskNum) {
      took = true;
      fn = w->ppfnTask[i * w->lTaskStride];
      task_arg = w->ppArg ? w->ppArg[i] : nullptr;
      *w->plNextTask = i + 1;
    }
    DM31MUnLock(w->pLock);
    if (took) {
      // A null entry of a caller's table is skipped, as on the inline road; the tasks after it
      // still run.
      if (fn) fn(task_arg);
      DM31MEventSignal(w->pEvent);  // fall straight through to fetch the next task
    } else {
      DM31MLock(w->pLock);
      w->u32State.store(kStateIdle, std::memory_order_release);
      DM31MUnLock(w->pLock);
    }
  }
  w->u32State.store(kStateExited, std::memory_order_release);
  return nullptr;
}

void run_inline(DM31_TASKFN* fns, int64_t stride, void** args, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    DM31_TASKFN fn = fns[i * stride];
    if (fn) fn(args ? args[i] : nullptr);
  }
}

void DM31DispatchWork(DM31_THREAD* pool, DM31_TASKFN* fns, int64_t stride, void** args, int64_t n) {
  if (n < 0) n = 0;
  if (!pool || !pool->pWorkers || pool->lWorkerNum <= 0 || !pool->pLock) {
    // A pool without workers must not turn the caller's filter into a silent no-op.
    run_inline(fns, stride, args, n);
    return;
  }
  DM31MLock(pool->pLock);
  pool->lNextTask = 0;
  DM31MUnLock(pool->pLock);
  for (int64_t k = 0; k < pool->lWorkerNum; ++k) {
    DM31_WORKER& w = pool->pWorkers[k];
    w.ppfnTask = fns;
    w.lTaskStride = stride;
    w.ppArg = args;
    w.lTaskNum = n;
    w.plNextTask = &pool->lNextTask;
    w.pLock = pool->pLock;
    w.u32State.store(kStateBusy, std::memory_order_release);
    DM31MEventSignal(w.pEvent);
  }
  for (int64_t k = 0; k < pool->lWorkerNum; ++k) {
    for (;;) {
      DM31MLock(pool->pLock);
      const uint32_t s = pool->pWorkers[k].u32State.load(std::memory_order_acquire);
      DM31MUnLock(pool->pLock);
      if (s & kStateIdle) break;
      DM31MSleep(0);
    }
  }
}

// Stops and joins the first `started` workers, destroys every event, frees the records.
void DM31Thread_UnInit_Common(DM31_THREAD* pool, int64_t started) {
  MHandle h = pool->hMemMgr;
  if (pool->pWorkers) {
    for (int64_t k = 0; k < started; ++k) {
      DM31_WORKER& w = pool->pWorkers[k];
      wait_for_bit(w, kStateIdle | kStateRunning);
      w.u32State.store(kStateQuit, std::memory_order_release);
      DM31MEventSignal(w.pEvent);
    }
    for (int64_t k = 0; k < started; ++k) {
      DM31_WORKER& w = pool->pWorkers[k];
      wait_for_bit(w, kStateExited);
      DM31MThreadDestory(w.hThread);
      w.hThread = nullptr;
    }
    for (int64_t k = 0; k < kWorkerCount; ++k) {
      DM31_WORKER& w = pool->pWorkers[k];
      if (w.pEvent) DM31MEventDestroy(h, w.pEvent);
      w.~DM31_WORKER();
    }
    DM31JMemFree(h, pool->pWorkers);
  }
  DM31MLockDestroy(pool->pLock);
  pool->~DM31_THREAD();
  DM31JMemFree(h, pool);
}

// A joinable thread and its record: -201 when the record cannot be had, -1 when the system does
// not start the thread. The public create answers null for both; the pool start tells them apart.
int32_t start_thread(DM31_THREADFN fn, void* arg, DM31_MTHREAD** out) {
  *out = nullptr;
  auto* t = static_cast<DM31_MTHREAD*>(DM31JMemAlloc(nullptr, sizeof(DM31_MTHREAD)));
  if (!t) return DM31_ERR_MEMORY;
  t->joined = false;
  if (pthread_create(&t->thread, nullptr, fn, arg) != 0) {
    DM31JMemFree(nullptr, t);
    return -1;
  }
  *out = t;
  return 0;
}

}  // namespace

extern "C" {

int32_t DM31Thread_GetCounts(void) { return kWorkerCount; }

int64_t DM31Thread_WorkerNum(const DM31_THREAD* pool) {
  return (pool && pool->pWorkers && pool->pLock) ? pool->lWorkerNum : 0;
}

int32_t DM31Thread_Init(MHandle hMemMgr, DM31_THREAD** ppPool) {
  if (!ppPool) return DM31_ERR_ARG;
  *ppPool = nullptr;
  void* mem = DM31JMemAlloc(hMemMgr, sizeof(DM31_THREAD));
  if (!mem) return DM31_ERR_MEMORY;
  auto* pool = new (mem) DM31_THREAD;
  pool->hMemMgr = hMemMgr;
  *ppPool = pool;
  if (DM31MLockInit(hMemMgr, &pool->pLock) != 0) return DM31_ERR_MEMORY;  // released by UnInit
  void* wmem = DM31JMemAlloc(hMemMgr, sizeof(DM31_WORKER) * kWorkerCount);
  if (!wmem) return DM31_ERR_MEMORY;  // released by UnInit
  pool->pWorkers = static_cast<DM31_WORKER*>(wmem);
  for (int k = 0; k < kWorkerCount; ++k) new (&pool->pWorkers[k]) DM31_WORKER;
  int64_t started = 0;
  int32_t err = 0;
  for (int k = 0; k < kWorkerCount; ++k) {
    DM31_WORKER& w = pool->pWorkers[k];
    w.pEvent = DM31MEventCreate(hMemMgr);
    if (!w.pEvent) {
      err = DM31_ERR_MEMORY;
      break;
    }
    w.lIndex = k;
    w.pLock = pool->pLock;
    w.plNextTask = &pool->lNextTask;
    w.u32State.store(kStateQuit, std::memory_order_release);
    if ((err = start_thread(DM31WorkerThreadProc, &w, &w.hThread)) != 0) break;
    ++started;
  }
  if (err != 0) {
    // Never leave a worker without an event, nor wait for a thread that did not start.
    DM31Thread_UnInit_Common(pool, started);
    *ppPool = nullptr;
    return err;
  }
  for (int k = 0; k < kWorkerCount; ++k) {
    wait_for_bit(pool->pWorkers[k], kStateRunning);
    DM31MLock(pool->pLock);
    pool->pWorkers[k].u32State.store(kStateIdle, std::memory_order_release);
    DM31MUnLock(pool->pLock);
  }
  pool->lWorkerNum = kWorkerCount;
  return 0;
}

void DM31Thread_UnInit(DM31_THREAD* pool) {
  if (!pool) return;
  DM31Thread_UnInit_Common(pool, pool->pWorkers ? pool->lWorkerNum : 0);
}

void DM31DoWork_Parallel(DM31_THREAD* pool, DM31_TASKFN fn, void** args, int64_t n) {
  if (!fn) return;
  DM31_TASKFN table[1] = {fn};
  DM31DispatchWork(pool, table, 0, args, n);
}

void DM31DoWorkEx_Parallel_Common(DM31_THREAD* pool, DM31_TASKFN* fns, void** args, int64_t n) {
  if (!fns) return;
  DM31DispatchWork(pool, fns, 1, args, n);
}

DM31_MEVENT* DM31MEventCreate(MHandle hMemMgr) {
  void* mem = DM31JMemAlloc(hMemMgr, sizeof(DM31_MEVENT));
  if (!mem) return nullptr;
  return new (mem) DM31_MEVENT;
}

int32_t DM31MEventDestroy(MHandle hMemMgr, DM31_MEVENT* ev) {
  if (!ev) return DM31_ERR_ARG;
  ev->~DM31_MEVENT();
  DM31JMemFree(hMemMgr, ev);
  return 0;
}

int32_t DM31MEventWait(DM31_MEVENT* ev, int32_t timeout) {
  if (!ev) return DM31_ERR_ARG;
  try {
    std::unique_lock<std::mutex> lock(ev->mutex);
    if (timeout < 0) {
      ev->cond.wait(lock, [ev] { return ev->bSignalled != 0; });
    } else if (!ev->cond.wait_for(lock, std::chrono::milliseconds(timeout), [ev] { return ev->bSignalled != 0; })) {
      // A finite wait really waits, and a signal that comes later stays pending.
      return DM31_WAIT_TIMEOUT;
    }
    ev->bSignalled = 0;
    return 0;
  } catch (...) {
    return -1;
  }
}

int32_t DM31MEventSignal(DM31_MEVENT* ev) {
  if (!ev) return DM31_ERR_ARG;
  try {
    std::lock_guard<std::mutex> lock(ev->mutex);
    ev->bSignalled = 1;
    ev->cond.notify_one();
    return 0;
  } catch (...) {
    return -1;
  }
}

DM31_MTHREAD* DM31MThreadCreate(DM31_THREADFN fn, void* arg) {
  if (!fn) return nullptr;
  DM31_MTHREAD* t;
  start_thread(fn, arg, &t);
  return t;
}

int32_t DM31MThreadExit(DM31_MTHREAD* h) {
  if (!h || h->joined) return 0;  // join once only
  pthread_join(h->thread, nullptr);
  h->joined = true;
  return 0;
}

int32_t DM31MThreadDestory(DM31_MTHREAD* h) {
  if (!h) return 0;
  DM31MThreadExit(h);
  DM31JMemFree(nullptr, h);
  return 0;
}

int32_t DM31MLockInit(MHandle hMemMgr, DM31_MLOCK** ppLock) {
  if (!ppLock) return DM31_ERR_ARG;
  *ppLock = nullptr;
  auto* l = static_cast<DM31_MLOCK*>(DM31JMemAlloc(hMemMgr, sizeof(DM31_MLOCK)));
  if (!l) return DM31_ERR_MEMORY;
  l->hMemMgr = hMemMgr;
  if (pthread_mutex_init(&l->mutex, nullptr) != 0) {
    DM31JMemFree(hMemMgr, l);
    return DM31_ERR_MEMORY;
  }
  *ppLock = l;
  return 0;
}

int32_t DM31MLockDestroy(DM31_MLOCK* lock) {
  if (!lock) return 0;
  pthread_mutex_destroy(&lock->mutex);
  DM31JMemFree(lock->hMemMgr, lock);
  return 0;
}

int32_t DM31MLock(DM31_MLOCK* lock) {
  if (!lock) return -1;
  return pthread_mutex_lock(&lock->mutex) == 0 ? 0 : -1;
}

int32_t DM31MUnLock(DM31_MLOCK* lock) {
  if (!lock) return -1;
  return pthread_mutex_unlock(&lock->mutex) == 0 ? 0 : -1;
}

void DM31MSleep(int64_t seconds) {
  if (seconds <= 0) {
    sched_yield();  // sleep(0) may return without yielding
  } else {
    sleep(static_cast<unsigned>(seconds));
  }
}

}  // extern "C"
