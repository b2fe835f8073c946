// The system log of the platform. On Android this is the system log; on other systems the
// lines go to a sink that tests can install (by default: standard error when NORVALE_LOG is set).
#pragma once

#include <cstdarg>

namespace nce::platform {

enum LogPriority : int { kLogDebug = 3, kLogInfo = 4, kLogWarn = 5, kLogError = 6 };

using LogSink = void (*)(int priority, const char* tag, const char* text, void* user);

void log_print(int priority, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void log_vprint(int priority, const char* tag, const char* fmt, va_list args);

// Replaces the sink; null restores the default. Returns nothing: the old sink is simply dropped.
void set_log_sink(LogSink sink, void* user);

}  // namespace nce::platform
