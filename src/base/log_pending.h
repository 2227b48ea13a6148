#pragma once
// Interim log-line path for modules that precede the error library: a line
// carries its message number (0 to 99 a log area, from 100 an error code) and
// goes to the installed sink. The error library takes this path over.
#include <cstdint>
#include <functional>
#include <string>

namespace qv {

using TPendingLogSink = std::function<void(int32_t code, const std::string& text)>;

// Installs sink (nullptr: lines of codes from 100 go to stderr, areas are dropped).
void SetPendingLogSink(TPendingLogSink sink);
// Whether lines of code are processed (an error code always, a log area unless switched off).
bool PendingLogOn(int32_t code);
void IgnorePendingLogArea(int32_t area, bool ignore);
void LogPending(int32_t code, const std::string& text);

// printf-style formatting of a message form.
std::string FormatPending(const char* form, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv
