/*
 * Keeps one process-wide stop flag under a mutex and ties it to a condition variable, so a retry
 * pause can be cut short from another thread. The flag stays set until Reset, so waits begun in
 * the meantime return false without pausing. The text helpers at the end serve RunWithRetries.
 */
#include "sync/dbsync/dbsyncretry.h"

#include <mutex>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "platform/clock.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

void TDBSyncStopSignal::RequestStop() {
  {
    platform::TLockGuard g(FLock);
    FStop = true;
  }
  FWake.notify_all();
}

void TDBSyncStopSignal::Reset() {
  platform::TLockGuard g(FLock);
  FStop = false;
}

bool TDBSyncStopSignal::StopRequested() {
  platform::TLockGuard g(FLock);
  return FStop;
}

bool TDBSyncStopSignal::Wait(int64_t ms) {
  std::unique_lock<std::mutex> lk(FLock.native());
  FLock.AssertHeld();
  // The deadline is fixed once, so a spurious wake-up waits only for the remaining time.
  const int64_t deadline = platform::Clock().NowMs() + ms;
  while (!FStop && platform::Clock().NowMs() < deadline) platform::Clock().WaitUntil(lk, FWake, deadline);
  return !FStop;
}

TDBSyncStopSignal& DBSyncStop() {
  static TDBSyncStopSignal stop;
  return stop;
}

namespace detail {

void LogRetryFailure(const std::string& tag, const std::string& message) {
  LogMessage(kLogAreaGeneral, tag + ": " + message);
}

std::string RetriesEndedText(const std::string& tag, const std::string& message, int attempts, bool stopped) {
  return tag + ": " + message + (stopped ? " (replication stopping; " : " (given up; ") + std::to_string(attempts) +
         (attempts == 1 ? " attempt)" : " attempts)");
}

}  // namespace detail

}  // namespace qv
