#pragma once
// The replication's waits and retries. Every pause of its parts goes through
// the process clock and ends at once when the replication is asked to stop;
// a step that keeps failing is tried a bounded number of times, so that a
// permanent failure (a folder that cannot be written) never spins a thread.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/mutex.h"

namespace qv {

// A stop request that ends waits.
class TDBSyncStopSignal {
 public:
  void RequestStop();
  // Takes a stop back (a new start of the replication).
  void Reset();
  bool StopRequested();
  // Waits ms of the process clock: true when the time passed, false when a
  // stop was asked first (or before).
  bool Wait(int64_t ms);

 private:
  platform::TMutex FLock;
  std::condition_variable FWake;
  bool FStop GUARDED_BY(FLock) = false;
};

// The replication's stop, asked when replication stops.
TDBSyncStopSignal& DBSyncStop();

// How often a failing step is tried, and the unit of the pause after the
// k-th failure (k units).
constexpr int kDBSyncRetryAttempts = 10;
constexpr int64_t kDBSyncRetryPauseMs = 1000;

namespace detail {
// Logs the failure of one attempt to area 33 as "<tag>: <message>".
void LogRetryFailure(const std::string& tag, const std::string& message);
// The text of the failure raised when the attempts end.
std::string RetriesEndedText(const std::string& tag, const std::string& message, int attempts, bool stopped);
}  // namespace detail

// Runs step until it returns. A failure is logged and step runs again after
// a pause of 1 s, 2 s, 3 s ...; after kDBSyncRetryAttempts failures, or at
// the first failure after a stop was asked, E is raised with the last
// failure's message.
template <class E, class F>
void RunWithRetries(const std::string& tag, F&& step) {
  for (int attempt = 1;; ++attempt) {
    std::string failure;
    try {
      step();
      return;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    detail::LogRetryFailure(tag, failure);
    if (attempt >= kDBSyncRetryAttempts) throw E(detail::RetriesEndedText(tag, failure, attempt, false));
    if (!DBSyncStop().Wait(kDBSyncRetryPauseMs * attempt))
      throw E(detail::RetriesEndedText(tag, failure, attempt, true));
  }
}

}  // namespace qv
