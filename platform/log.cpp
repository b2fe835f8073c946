/*
 * Formats log lines into a fixed stack buffer and passes them to the installed sink, or to the
 * platform default when none is set. The sink and its user pointer sit in one slot behind one
 * mutex, so a line cannot meet a sink paired with another's pointer. The mutex is held during the
 * sink call: a sink must not log or install a sink itself.
 */
#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__ANDROID__)
#include <android/log.h>
#endif

namespace nce::platform {
namespace {

// Lines longer than this are cut, as the system log does.
constexpr int kMaxLine = 1024;

struct SinkSlot {
  std::mutex lock;
  LogSink sink = nullptr;
  void* user = nullptr;
};

SinkSlot& slot() {
  static SinkSlot s;
  return s;
}

void default_sink(int priority, const char* tag, const char* text) {
#if defined(__ANDROID__)
  __android_log_write(priority, tag, text);
#else
  // The variable is read once, at the first line logged here; later changes to it have no effect.
  static const bool enabled = std::getenv("NORVALE_LOG") != nullptr;
  if (enabled) std::fprintf(stderr, "[%d/%s] %s\n", priority, tag, text);
#endif
}

}  // namespace

void log_vprint(int priority, const char* tag, const char* fmt, va_list args) {
  char line[kMaxLine];
  // Cuts the text to 1023 characters and ends it with a zero.
  std::vsnprintf(line, sizeof line, fmt, args);
  SinkSlot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.sink)
    s.sink(priority, tag ? tag : "", line, s.user);
  else
    default_sink(priority, tag ? tag : "", line);
}

void log_print(int priority, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  log_vprint(priority, tag, fmt, args);
  va_end(args);
}

void set_log_sink(LogSink sink, void* user) {
  SinkSlot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sink = sink;
  s.user = user;
}

}  // namespace nce::platform
