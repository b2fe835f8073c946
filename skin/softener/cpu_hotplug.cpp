// Switches offline processor cores on through the kernel's hot-plug files, and back.
// Nothing in the library calls these; they are exported for hosts that want all cores up.
#include <cstdio>

#include "skin/softener/mcv_engine_internal.h"
#include "skin/softener/mcv_engine_state.h"

namespace nce::mcv {
namespace {

constexpr const char* kSysCpuRoot = "/sys/devices/system/cpu";

bool ReadState(const char* root, int cpu, uint32_t* state) {
  char path[512];
  std::snprintf(path, sizeof path, "%s/cpu%d/online", root, cpu);
  FILE* f = std::fopen(path, "rt");
  if (!f) return false;
  // The first character alone decides: '0' is offline, another digit or character counts as
  // online, and an empty file is a failure that leaves *state untouched.
  const int c = std::fgetc(f);
  std::fclose(f);
  if (c == EOF) return false;
  *state = (c >= '0' && c <= '9') ? (c != '0') : 1u;
  return true;
}

bool WriteState(const char* root, int cpu, uint32_t state) {
  char path[512];
  std::snprintf(path, sizeof path, "%s/cpu%d/online", root, cpu);
  FILE* f = std::fopen(path, "wt");
  if (!f) return false;
  const bool ok = std::fputc(state ? '1' : '0', f) != EOF;
  // The stream is buffered, so a write the kernel refuses may show only when fclose flushes it;
  // both results must be good.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

void TryFireCpuAt(McvEngine* e, const char* root) {
  if (!e || !root) return;
  const int c = e->configuredCpus;
  uint32_t state[kMaxCpus] = {};
  // Every state is read before a core is touched, so one unreadable file leaves the cores and
  // savedOnline as they were.
  for (int cpu = 0; cpu < c; ++cpu) {
    if (!ReadState(root, cpu, &state[cpu])) return;
  }
  for (uint32_t i = 0; i < kMaxCpus; ++i) e->savedOnline[i] = state[i];
  if (e->onlineCpus >= c) return;
  // Set before the first write, so that when a later core fails and the loop returns early,
  // TryRestoreCpuAt still puts back the cores already switched.
  e->coresChanged = 1;
  int toSwitch = c - e->onlineCpus;
  for (int cpu = 0; cpu < c && toSwitch > 0; ++cpu) {
    if (state[cpu]) continue;
    if (!WriteState(root, cpu, 1)) return;
    state[cpu] = 1;
    --toSwitch;
  }
}

void TryRestoreCpuAt(McvEngine* e, const char* root) {
  if (!e || !root || !e->coresChanged) return;
  // Cores that were online from the start are written too, with their saved 1.
  for (int cpu = 0; cpu < e->configuredCpus; ++cpu) {
    if (!WriteState(root, cpu, e->savedOnline[cpu])) break;
  }
  e->coresChanged = 0;
}

}  // namespace nce::mcv

extern "C" {

void mcvTryFireCpu(McvEngine* e) { nce::mcv::TryFireCpuAt(e, nce::mcv::kSysCpuRoot); }
void mcvTryRestoreCpu(McvEngine* e) { nce::mcv::TryRestoreCpuAt(e, nce::mcv::kSysCpuRoot); }

}  // extern "C"
