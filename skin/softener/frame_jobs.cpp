// The jobs of a frame, shared between the caller's thread and the engine's workers.
#include <algorithm>
#include <chrono>

#include "skin/softener/mcv_engine_internal.h"
#include "skin/softener/softener_context.h"

namespace nce::qeg {
namespace {

uint32_t Load(const uint32_t& v) { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }

// Until `counter` reaches `count`: a short look first, since the jobs usually end close
// together, then sleep.
void WaitFor(FrameJobs& j, const uint32_t& counter, uint32_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  for (int32_t i = 0; Load(counter) < count; ++i) {
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) {
      pthread_mutex_lock(&j.lock);
      while (Load(counter) < count) pthread_cond_wait(&j.changed, &j.lock);
      pthread_mutex_unlock(&j.lock);
      return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
  }
}

// Counts a finished job; the last of a group wakes those that sleep for it.
void Count(FrameJobs& j, uint32_t& counter, uint32_t count) {
  if (__atomic_add_fetch(&counter, 1, __ATOMIC_ACQ_REL) != count) return;
  // Under the lock, so that a thread that has just found the count short is already waiting.
  pthread_mutex_lock(&j.lock);
  pthread_mutex_unlock(&j.lock);
  pthread_cond_broadcast(&j.changed);
}

void RunJob(QegSoftener* c, uint32_t job) {
  FrameJobs& j = c->jobs;
  if (job == 0) {
    j.maskResult = j.own ? norvale_skinsoften_msk_process_all_img(
                               c->smoother, j.src,
                               {c->ownMask.pu8Data, c->ownMask.i32Pitch, c->ownMask.i32Width, c->ownMask.i32Height},
                               c->frameCounter)
                         : 0;
    Count(j, j.filterReady, kStripes + 1);
  } else if (job < kFirstAnalysisJob) {
    const int32_t band = static_cast<int32_t>(job) - 1;
    // The stripes' row sums are free until their analysis, which waits for the bands.
    ReduceFrameLevel2(c, *j.src, c->frameLevel2Band[band], c->frameLevel2Band[band + 1], c->stripes[band].reduceRows);
    Count(j, j.bandsDone, kBandJobs);
  } else if (job < kFirstFilterJob) {
    WaitFor(j, j.bandsDone, kBandJobs);
    taskPyrUpDownShared(c->stripes[j.stripe[job]]);  // its result is ignored, as the engine ignores it
    Count(j, j.filterReady, kStripes + 1);
  } else {
    WaitFor(j, j.filterReady, kStripes + 1);
    if (j.maskResult == 0) taskFilter(&c->stripes[j.stripe[job]]);
  }
  Count(j, j.done, kFrameJobs);
}

void RunJobs(QegSoftener* c) {
  for (;;) {
    const uint32_t job = __atomic_fetch_add(&c->jobs.next, 1, __ATOMIC_ACQ_REL);
    if (job >= kFrameJobs) return;
    RunJob(c, job);
  }
}

int32_t HelpWithFrame(void* ctx) {
  RunJobs(static_cast<QegSoftener*>(ctx));
  return 0;
}

// Queues a helper in a free slot; false when there is none or the queue is full.
bool StartHelper(QegSoftener* c) {
  FrameJobs& j = c->jobs;
  pthread_mutex_lock(&j.lock);
  int32_t slot = 0;
  while (slot < kHelperSlots && j.helpers[slot] != kFreeSlot) ++slot;
  if (slot < kHelperSlots) j.helpers[slot] = kReservedSlot;
  pthread_mutex_unlock(&j.lock);
  if (slot == kHelperSlots) return false;
  const int32_t id = mcvAddTask(c->engine, HelpWithFrame, c);
  pthread_mutex_lock(&j.lock);
  j.helpers[slot] = id >= 0 ? id : kFreeSlot;
  pthread_mutex_unlock(&j.lock);
  return id >= 0;
}


// Collects the helpers that have finished; the others stay for a later call.
int32_t CollectFinishedHelpers(QegSoftener* c) {
  FrameJobs& j = c->jobs;
  int32_t outstanding = 0;
  pthread_mutex_lock(&j.lock);
  for (int32_t& id : j.helpers) {
    if (id >= 0 && mcv::TryCollectTask(c->engine, id) == MCV_OK) id = kFreeSlot;
    outstanding += id != kFreeSlot;
  }
  pthread_mutex_unlock(&j.lock);
  return outstanding;
}

}  // namespace

int32_t RunFrameJobs(QegSoftener* c, bool own, const QSVL_OFFSCREEN* src) {
  FrameJobs& j = c->jobs;
  const int32_t outstanding = CollectFinishedHelpers(c);
  // The mask first, as the longest job that needs nothing before it; then the stripes,
  // longest first, so that the threads finish close together.
  // (An insertion sort: std::stable_sort would take a heap buffer every frame.)
  int8_t byRows[kStripes];
  for (int8_t i = 0; i < kStripes; ++i) {
    int32_t k = i;
    for (; k > 0 && c->stripes[byRows[k - 1]].strength.i32Height < c->stripes[i].strength.i32Height; --k)
      byRows[k] = byRows[k - 1];
    byRows[k] = i;
  }
  for (int32_t i = 0; i < kStripes; ++i) j.stripe[kFirstAnalysisJob + i] = j.stripe[kFirstFilterJob + i] = byRows[i];
  j.own = own;
  j.src = src;
  j.maskResult = 0;
  // Every job of the previous frame is done, and a late helper of it takes nothing from a
  // counter at kFrameJobs or above: the counters restart without a race. The release makes
  // the stripes' set-up visible to whoever takes a job.
  __atomic_store_n(&j.bandsDone, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&j.filterReady, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&j.done, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&j.next, 0, __ATOMIC_RELEASE);
  const int32_t wanted = std::min(mcvParallelEngineCores(c->engine), kMaxHelpers) - outstanding;
  // Only this thread queues helpers: the engine's locks are never taken while a task runs.
  for (int32_t k = 0; k < wanted && StartHelper(c); ++k) {
  }
  RunJobs(c);
  WaitFor(j, j.done, kFrameJobs);
  CollectFinishedHelpers(c);
  return j.maskResult;
}

void ForgetHelpers(QegSoftener* c) {
  for (int32_t& id : c->jobs.helpers) id = kFreeSlot;
}

}  // namespace nce::qeg
