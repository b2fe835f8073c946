// Process-wide print and timer hooks and the framework's logger.
// The hooks are shared by every context and engine; hosts may set them while frames run on other
// threads, so they are atomics rather than plain variables. The second print hook and its user
// word change together, so that pair is read and written under one lock.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "engine/framework/qvl_context.h"

namespace {

std::atomic<QvlPrintfFn> g_vl_QVL_Printf1{nullptr};
std::mutex g_printf2Lock;
QvlPrintfExFn g_vl_QVL_Printf2 = nullptr;
void* g_vl_QVL_Printf_Param = nullptr;
std::atomic<QvlTimerFn> g_vl_QVL_Timer{nullptr};

// At most 1023 characters and the terminator; longer texts are cut.
constexpr size_t kPrintBuffer = 1024;

}  // namespace

extern "C" {

void QVL_SetPrintf(QvlPrintfFn fn) { g_vl_QVL_Printf1.store(fn, std::memory_order_release); }

void QVL_SetPrintfEx(QvlPrintfExFn fn, void* user) {
  const std::lock_guard<std::mutex> lock(g_printf2Lock);
  g_vl_QVL_Printf2 = fn;
  g_vl_QVL_Printf_Param = user;
}

void QVL_SetTimer(QvlTimerFn fn) { g_vl_QVL_Timer.store(fn, std::memory_order_release); }

void qvlJPrintf(const char* fmt, ...) {
  const QvlPrintfFn hook1 = g_vl_QVL_Printf1.load(std::memory_order_acquire);
  QvlPrintfExFn hook2 = nullptr;
  void* user = nullptr;
  if (!hook1) {
    const std::lock_guard<std::mutex> lock(g_printf2Lock);
    hook2 = g_vl_QVL_Printf2;
    user = g_vl_QVL_Printf_Param;
  }
  if (!hook1 && !hook2) return;
  char text[kPrintBuffer];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (hook1)
    hook1(text);
  else
    hook2(text, user);
}

int64_t qvlJGetCurrentTime(void) {
  const QvlTimerFn timer = g_vl_QVL_Timer.load(std::memory_order_acquire);
  return timer ? timer() : 0;
}

// Host timers may jump by more than 2^63 (an unsigned tick counter crossing its top bit): the
// difference is taken modulo 2^64, and the log's %d field gets its low 32 bits as before.
int qvlJElapsedMs(int64_t t0) {
  return static_cast<int>(static_cast<int64_t>(static_cast<uint64_t>(qvlJGetCurrentTime()) - static_cast<uint64_t>(t0)));
}

}  // extern "C"
