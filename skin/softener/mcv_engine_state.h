// Layout of the task engine, shared by the engine and its hot-plug helpers.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "norvale/mcv.h"

struct McvEngine;

namespace nce::mcv {

inline constexpr uint32_t kRingSize = 32;
// Finished ids wait here until collected. A full queue plus the tasks the workers hold can
// finish before the caller waits for any of them: with only 32 slots the newest would be
// dropped and its wait would never return.
inline constexpr uint32_t kDoneRingSize = 64;
inline constexpr uint32_t kMaxCpus = 16;
inline constexpr uint32_t kLastId = 0x7FFFFFFE;
// The id of a worker that holds no task (no task has it).
inline constexpr uint32_t kNoTask = 0xFFFFFFFF;

struct TaskSlot {
  McvTaskFn fn;
  void* arg;
  uint32_t id;
};

struct StartRecord {
  uint32_t index;
  McvEngine* engine;
};

}  // namespace nce::mcv

struct McvEngine {
  pthread_mutex_t queueLock;
  pthread_mutex_t doneLock;
  pthread_cond_t workCond;
  pthread_cond_t doneCond;
  nce::mcv::TaskSlot tasks[nce::mcv::kRingSize];
  uint32_t queueHead;
  uint32_t queueCount;
  uint32_t done[nce::mcv::kDoneRingSize];
  uint32_t doneHead;
  uint32_t doneCount;
  uint32_t stop;
  pthread_t* threads;
  uint32_t threadCount;
  nce::mcv::StartRecord* starts[nce::mcv::kMaxCpus];
  MHandle hMemMgr;
  int32_t onlineCpus;
  int32_t configuredCpus;  // capped at 16
  uint32_t coresChanged;
  uint32_t savedOnline[nce::mcv::kMaxCpus];
  uint32_t nextId;
  // The id each worker holds from its take (queue lock) until that id is in the done ring or
  // dropped (done lock); kNoTask otherwise. Read under the done lock, so accessed atomically.
  uint32_t running[nce::mcv::kMaxCpus];
  // Newest id dropped from a full done ring, while droppedAny is set (done lock).
  uint32_t newestDropped;
  uint32_t droppedAny;
};
