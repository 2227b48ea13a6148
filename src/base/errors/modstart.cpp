/*
 * Collects the modules' start lines and passes them to one sink. NoteModuleStart and
 * SetModuleStartSink share a locked state: lines queue in Pending while no sink is set, and the
 * first real sink gets them in order.
 */
#include "base/errors/modstart.h"

#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace qv {

namespace {

struct TModuleStarts {
  platform::TMutex Lock;
  TModuleStartSink Sink GUARDED_BY(Lock);
  std::vector<std::string> Pending GUARDED_BY(Lock);
};

TModuleStarts& Starts() {
  static TModuleStarts s;
  return s;
}

}  // namespace

void SetModuleStartSink(TModuleStartSink sink) {
  TModuleStarts& s = Starts();
  std::vector<std::string> pending;
  {
    platform::TLockGuard g(s.Lock);
    s.Sink = sink;
    if (sink) pending.swap(s.Pending);
  }
  // Written outside the lock: a sink may log through code that notes again.
  for (const std::string& line : pending) sink(line);
}

void NoteModuleStart(const std::string& module, const std::string& what) {
  std::string line = "Module start: " + module + ": " + what;
  TModuleStartSink sink;
  {
    TModuleStarts& s = Starts();
    platform::TLockGuard g(s.Lock);
    if (!s.Sink) {
      s.Pending.push_back(std::move(line));
      return;
    }
    // Copied under the lock and called after it, so a sink that notes again cannot deadlock.
    sink = s.Sink;
  }
  sink(line);
}

}  // namespace qv
