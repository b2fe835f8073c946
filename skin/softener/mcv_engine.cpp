// Fixed pool of worker threads with a 32-slot task ring and a 32-slot ring of finished ids.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "skin/softener/mcv_engine_internal.h"
#include "skin/softener/mcv_engine_state.h"

using namespace nce::mcv;

namespace {

// Ids run 0 .. kLastId and wrap: the number of ids issued from a up to b.
uint32_t IdsFrom(uint32_t a, uint32_t b) { return b >= a ? b - a : b + (kLastId + 1) - a; }
// An id up to this many before the newest dropped one counts as issued before it.
constexpr uint32_t kDroppedReach = 1u << 30;
// Half that far past the newest drop, the drop is forgotten: by then no id still queued or held
// can lie in its reach once the ids have wrapped.
constexpr uint32_t kDroppedForget = kDroppedReach / 2;

std::atomic_ref<uint32_t> Running(McvEngine* e, uint32_t worker) {
  return std::atomic_ref<uint32_t>(e->running[worker]);
}

// Finished ids go to the done ring; with the ring full the id is dropped and noted as the newest
// drop. Under the done lock, together with the worker's held id, which it clears.
void RecordFinished(McvEngine* e, uint32_t worker, uint32_t id) {
  if (e->droppedAny) {
    const uint32_t past = IdsFrom(e->newestDropped, id);
    if (past >= kDroppedForget && past < kDroppedReach) e->droppedAny = 0;
  }
  if (e->doneCount < kDoneRingSize) {
    e->done[(e->doneHead + e->doneCount) & (kDoneRingSize - 1)] = id;
    ++e->doneCount;
  } else {
    std::printf("Task lost\n");
    if (!e->droppedAny || IdsFrom(e->newestDropped, id) < kDroppedReach) e->newestDropped = id;
    e->droppedAny = 1;
  }
  Running(e, worker).store(kNoTask);
}

// Under the done lock, for an id not in the done ring: its task finished and the id is gone
// (dropped, or already collected), so no wait for it can return. Tasks are taken in id order:
// one issued no later than a dropped id is no longer queued, it is held by a worker or finished.
bool IsLost(McvEngine* e, uint32_t id) {
  if (!e->droppedAny || IdsFrom(id, e->newestDropped) >= kDroppedReach) return false;
  for (uint32_t i = 0; i < e->threadCount; ++i)
    if (Running(e, i).load() == id) return false;
  return true;
}

void* mcvWorkerThread(void* p) {
  const auto* start = static_cast<StartRecord*>(p);
  McvEngine* e = start->engine;
  for (;;) {
    pthread_mutex_lock(&e->queueLock);
    while (e->queueCount == 0 && !e->stop) pthread_cond_wait(&e->workCond, &e->queueLock);
    if (e->stop) {  // queued tasks are dropped on stop
      pthread_mutex_unlock(&e->queueLock);
      return nullptr;
    }
    const TaskSlot task = e->tasks[e->queueHead];
    e->queueHead = (e->queueHead + 1) & (kRingSize - 1);
    --e->queueCount;
    // Held from the take on, in the same lock as the take: a waiter that sees a later id
    // dropped then also sees this one held.
    Running(e, start->index).store(task.id);
    pthread_mutex_unlock(&e->queueLock);

    task.fn(task.arg);

    pthread_mutex_lock(&e->doneLock);
    RecordFinished(e, start->index, task.id);
    pthread_mutex_unlock(&e->doneLock);
    pthread_cond_signal(&e->doneCond);
  }
}

// Removes `want` from the done ring, under the done lock; false when it is not there. The
// ids not asked for keep their order.
bool TakeDone(McvEngine* e, uint32_t want) {
  const uint32_t n = e->doneCount;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t got = e->done[e->doneHead];
    e->doneHead = (e->doneHead + 1) & (kDoneRingSize - 1);
    if (got == want) {
      --e->doneCount;
      // The entries behind the found one were already moved to the tail by the rotation
      // only up to i; move the rest so the ring's order is the original one minus `want`.
      for (uint32_t j = i + 1; j < n; ++j) {
        const uint32_t rest = e->done[e->doneHead];
        e->doneHead = (e->doneHead + 1) & (kDoneRingSize - 1);
        e->done[(e->doneHead + e->doneCount - 1) & (kDoneRingSize - 1)] = rest;
      }
      return true;
    }
    e->done[(e->doneHead + e->doneCount - 1) & (kDoneRingSize - 1)] = got;
  }
  return false;
}

// Stops and joins the first `started` workers and frees everything of a half-made engine.
void Teardown(McvEngine* e, uint32_t started) {
  pthread_mutex_lock(&e->queueLock);
  e->stop = 1;
  pthread_mutex_unlock(&e->queueLock);
  pthread_cond_broadcast(&e->workCond);
  for (uint32_t i = 0; i < started; ++i) pthread_join(e->threads[i], nullptr);
  pthread_mutex_destroy(&e->queueLock);
  pthread_mutex_destroy(&e->doneLock);
  pthread_cond_destroy(&e->workCond);
  pthread_cond_destroy(&e->doneCond);
  MHandle h = e->hMemMgr;
  for (StartRecord*& s : e->starts) {
    mcvMemFree(h, s);
    s = nullptr;
  }
  mcvMemFree(h, e->threads);
  mcvMemFree(h, e);
}

}  // namespace

extern "C" {

void* mcvMemAlloc(MHandle hMemMgr, int32_t size) {
  if (size <= 0) return nullptr;
  return MMemAlloc(hMemMgr, static_cast<uint64_t>(size));
}

void mcvMemFree(MHandle hMemMgr, void* p) { MMemFree(hMemMgr, p); }

McvEngine* mcvParallelInit(MHandle hMemMgr, int32_t n) {
  auto* e = static_cast<McvEngine*>(mcvMemAlloc(hMemMgr, sizeof(McvEngine)));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof(*e));
  e->hMemMgr = hMemMgr;
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  e->configuredCpus = static_cast<int32_t>(std::clamp<long>(configured, 0, kMaxCpus));
  e->onlineCpus = static_cast<int32_t>(std::clamp<long>(online, -1, 0x7FFFFFFF));
  // A count of 0 (sysconf failing, or no cores reported) would leave every wait hanging: keep
  // at least one worker.
  long count = n > 0 ? std::min<long>(n, e->configuredCpus) : std::min<long>(online, kMaxCpus);
  e->threadCount = static_cast<uint32_t>(std::clamp<long>(count, 1, kMaxCpus));
  std::fill(std::begin(e->running), std::end(e->running), kNoTask);

  pthread_mutex_init(&e->queueLock, nullptr);
  pthread_mutex_init(&e->doneLock, nullptr);
  pthread_cond_init(&e->workCond, nullptr);
  pthread_cond_init(&e->doneCond, nullptr);

  e->threads = static_cast<pthread_t*>(mcvMemAlloc(hMemMgr, static_cast<int32_t>(sizeof(pthread_t) * e->threadCount)));
  if (!e->threads) {
    Teardown(e, 0);
    return nullptr;
  }
  for (uint32_t i = 0; i < e->threadCount; ++i) {
    auto* s = static_cast<StartRecord*>(mcvMemAlloc(hMemMgr, sizeof(StartRecord)));
    if (!s) {
      Teardown(e, i);
      return nullptr;
    }
    s->index = i;
    s->engine = e;
    e->starts[i] = s;
    if (pthread_create(&e->threads[i], nullptr, mcvWorkerThread, s) != 0) {
      Teardown(e, i);
      return nullptr;
    }
  }
  return e;
}

int32_t mcvAddTask(McvEngine* e, McvTaskFn fn, void* arg) {
  if (!e || !fn) return MCV_ERR_NULL;  // a worker would call it
  pthread_mutex_lock(&e->queueLock);
  if (e->queueCount >= kRingSize) {
    pthread_mutex_unlock(&e->queueLock);
    return MCV_ERR_QUEUE_FULL;
  }
  uint32_t id = e->nextId++;
  if (id > kLastId) {  // ids run 0 .. 0x7FFFFFFE, then 0 again
    id = 0;
    e->nextId = 1;
  }
  e->tasks[(e->queueHead + e->queueCount) & (kRingSize - 1)] = {fn, arg, id};
  ++e->queueCount;
  pthread_mutex_unlock(&e->queueLock);
  // One task, one worker: a broadcast would wake every idle worker to contend for the lock,
  // and those that lose go back to sleep, so that a frame's tasks start one wake-up after
  // another instead of together.
  pthread_cond_signal(&e->workCond);
  return static_cast<int32_t>(id);
}

int32_t mcvWaitTask(McvEngine* e, int32_t id) {
  // An id no task can have (a negative code of mcvAddTask, say) would be waited on for ever.
  if (!e || id < 0 || id > 0x7FFFFFFE) return MCV_ERR_NULL;
  const auto want = static_cast<uint32_t>(id);
  int32_t rc = MCV_OK;
  pthread_mutex_lock(&e->doneLock);
  while (!TakeDone(e, want)) {
    // So would an id dropped from a full done ring.
    if (IsLost(e, want)) {
      rc = MCV_ERR_NULL;
      break;
    }
    pthread_cond_wait(&e->doneCond, &e->doneLock);
  }
  pthread_mutex_unlock(&e->doneLock);
  return rc;
}

int32_t mcvParallelUninit(McvEngine* e) {
  if (!e) return MCV_ERR_NULL;
  // Test and set under one lock: of two callers only one goes on to tear the engine down.
  pthread_mutex_lock(&e->queueLock);
  if (e->stop) {
    pthread_mutex_unlock(&e->queueLock);
    return MCV_ERR_STOPPING;
  }
  e->stop = 1;
  pthread_mutex_unlock(&e->queueLock);
  Teardown(e, e->threadCount);
  return MCV_OK;
}

int32_t mcvParallelEngineCores(const McvEngine* e) { return e ? static_cast<int32_t>(e->threadCount) : 0; }

}  // extern "C"

namespace nce::mcv {

void SetNextTaskId(McvEngine* e, uint32_t id) {
  pthread_mutex_lock(&e->queueLock);
  e->nextId = id;
  pthread_mutex_unlock(&e->queueLock);
}

int32_t TryCollectTask(McvEngine* e, int32_t id) {
  pthread_mutex_lock(&e->doneLock);
  const bool found = TakeDone(e, static_cast<uint32_t>(id));
  pthread_mutex_unlock(&e->doneLock);
  return found ? MCV_OK : kNotFinished;
}

CpuCounts GetCpuCounts(const McvEngine* e) { return {e->configuredCpus, e->onlineCpus}; }
void SetCpuCounts(McvEngine* e, CpuCounts c) {
  e->configuredCpus = std::clamp<int32_t>(c.configured, 0, kMaxCpus);
  e->onlineCpus = c.online;
}

}  // namespace nce::mcv
