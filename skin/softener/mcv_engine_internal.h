// Hooks of the task engine that tests and the hot-plug helpers use; not exported.
#pragma once

#include <cstdint>

#include "norvale/mcv.h"

namespace nce::mcv {

// Sets the id the next mcvAddTask hands out (to reach the wrap-around without 2^31 tasks).
void SetNextTaskId(McvEngine* engine, uint32_t id);

// mcvWaitTask without the wait: MCV_OK once the task has finished (its id is collected),
// kNotFinished while it is queued or running.
inline constexpr int32_t kNotFinished = 1;
int32_t TryCollectTask(McvEngine* engine, int32_t id);

// Hot-plug helpers over another root than /sys/devices/system/cpu (tests use a scratch folder).
void TryFireCpuAt(McvEngine* engine, const char* cpuRoot);
void TryRestoreCpuAt(McvEngine* engine, const char* cpuRoot);

// Processor counts as the engine read them at creation.
struct CpuCounts {
  int32_t configured;  // capped at 16
  int32_t online;
};
CpuCounts GetCpuCounts(const McvEngine* engine);
void SetCpuCounts(McvEngine* engine, CpuCounts counts);

}  // namespace nce::mcv
