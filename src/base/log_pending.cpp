/*
 * Filters log lines by area and passes them to a replaceable sink, with stderr as the fallback for
 * codes from 100.
 */
#include "base/log_pending.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace qv {

namespace {
std::mutex g_mx;
TPendingLogSink g_sink;
std::array<std::atomic<bool>, 100> g_areaOff{};
}  // namespace

void SetPendingLogSink(TPendingLogSink sink) {
  std::lock_guard<std::mutex> g(g_mx);
  g_sink = std::move(sink);
}

// The range is tested first, which keeps the index inside the array.
bool PendingLogOn(int32_t code) { return code >= 100 || code < 0 || !g_areaOff[code].load(); }

void IgnorePendingLogArea(int32_t area, bool ignore) {
  if (area >= 0 && area < 100) g_areaOff[area] = ignore;
}

void LogPending(int32_t code, const std::string& text) {
  if (!PendingLogOn(code)) return;
  TPendingLogSink sink;
  {
    // Copied under the lock but called outside it, so a sink may itself log or install another
    // sink without deadlock.
    std::lock_guard<std::mutex> g(g_mx);
    sink = g_sink;
  }
  if (sink)
    sink(code, text);
  else if (code >= 100)
    std::cerr << code << ": " << text << std::endl;
}

std::string FormatPending(const char* form, ...) {
  va_list ap;
  va_start(ap, form);
  va_list again;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(again, ap);
  int n = std::vsnprintf(nullptr, 0, form, ap);
  va_end(ap);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), n + 1, form, again);
  va_end(again);
  return out;
}

}  // namespace qv
