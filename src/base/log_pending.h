#pragma once
// Interim log sink for modules that precede the error library: log lines go
// to a replaceable function (none by default). The error library installs
// its own writer here when it starts.
#include <functional>
#include <string>

namespace qv {

using LogPendingSink = std::function<void(int area, const std::string& text)>;

inline LogPendingSink& LogPendingTarget() {
  static LogPendingSink sink;
  return sink;
}

inline void LogPending(int area, const std::string& text) {
  if (auto& sink = LogPendingTarget()) sink(area, text);
}

}  // namespace qv
