// Process-wide print and timer hooks and the framework's logger.
// The hooks are shared by every context and engine; hosts may set them while frames run on other
// threads, so they are atomics rather than plain variables.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "engine/framework/qvl_context.h"

namespace {

std::atomic<QvlPrintfFn> g_vl_QVL_Printf1{nullptr};
std::atomic<QvlPrintfExFn> g_vl_QVL_Printf2{nullptr};
std::atomic<void*> g_vl_QVL_Printf_Param{nullptr};
std::atomic<QvlTimerFn> g_vl_QVL_Timer{nullptr};

// At most 1023 characters and the terminator; longer texts are cut.
constexpr size_t kPrintBuffer = 1024;

}  // namespace

extern "C" {

void QVL_SetPrintf(QvlPrintfFn fn) { g_vl_QVL_Printf1.store(fn, std::memory_order_release); }

void QVL_SetPrintfEx(QvlPrintfExFn fn, void* user) {
  g_vl_QVL_Printf_Param.store(user, std::memory_order_release);
  g_vl_QVL_Printf2.store(fn, std::memory_order_release);
}

void QVL_SetTimer(QvlTimerFn fn) { g_vl_QVL_Timer.store(fn, std::memory_order_release); }

void qvlJPrintf(const char* fmt, ...) {
  const QvlPrintfFn hook1 = g_vl_QVL_Printf1.load(std::memory_order_acquire);
  const QvlPrintfExFn hook2 = hook1 ? nullptr : g_vl_QVL_Printf2.load(std::memory_order_acquire);
  if (!hook1 && !hook2) return;
  char text[kPrintBuffer];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (hook1)
    hook1(text);
  else
    hook2(text, g_vl_QVL_Printf_Param.load(std::memory_order_acquire));
}

int64_t qvlJGetCurrentTime(void) {
  const QvlTimerFn timer = g_vl_QVL_Timer.load(std::memory_order_acquire);
  return timer ? timer() : 0;
}

}  // extern "C"
