// The device lock: a caller locks a device, sends jobs (prtjob.cpp) and
// unlocks it. Every job runs on the thread of the call that brought it; the
// lock keeps callers apart. The lock fields live under the printer's state
// mutex, which is never held across a driver call; the two signals (34880:
// the lock was released, 34881: abort the waiting job) are flags under that
// mutex with one condition variable, and every wait goes through the process
// clock.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/log/probex.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/base64.h"
#include "base/text/format.h"
#include "devices/paramora.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "kernel/kestrix.h"

namespace qv {

tErrorDescriptor erPrinterNotLocked{.Code = kPrinterNotLockedCode, .SkipOSError = true,
                                    .Text = "Printer %s#%d was not locked."};

namespace {


constexpr int64_t kBusyPollMs = 20;

// Who takes or lets go of a lock, for its log line: the task, or, for a
// remote call served on a thread of the network kernel outside any task,
// that thread.
std::string TaskText() {
  const int32_t task = GetTaskHandle();
  const std::optional<TTaskInfo> info = GetTaskInfo(task);
  if (!info || !info->Exists) return Format("thread=%d", {int32_t(platform::CurrentThreadId())});
  return Format("task=%d \"%s\"", {task, info->Comment});
}

}  // namespace

int32_t TPrinter::LockCount() {
  platform::TLockGuard l(FStateLock);
  return FLockCount;
}

bool TPrinter::TryLock(const std::string& lockedFrom, const std::string& lockedBy, int32_t& count) {
  if (FLockCount > 0 && (!SameText(lockedFrom, FLockedFrom) || !SameText(lockedBy, FLockedBy))) return false;
  if (FLockCount == 0) {
    FLockedFrom = lockedFrom;
    FLockedBy = lockedBy;
  }
  count = ++FLockCount;
  return true;
}

void TPrinter::LogLocked(const std::string& lockedFrom, const std::string& lockedBy, int32_t count) {
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d locked from %s by %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, lockedBy, count}) +
                                    TaskText());
}

bool TPrinter::Lock(const std::string& lockedFrom, const std::string& lockedBy) {
  int32_t count;
  {
    platform::TLockGuard l(FStateLock);
    if (!TryLock(lockedFrom, lockedBy, count)) return false;
  }
  LogLocked(lockedFrom, lockedBy, count);
  return true;
}

bool TPrinter::UnlockStep(const std::string& lockedFrom, int32_t& count) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return false;
  if (FJobWaiting) {
    // The holder's job still waits for the device: it ends first.
    FAbortJob = true;
    FSignal.notify_all();
    const std::string holder = FLockedFrom;
    while (FJobWaiting && FLockCount > 0 && SameText(holder, FLockedFrom))
      platform::Clock().WaitUntil(lk, FSignal, platform::Clock().NowMs() + kDevicePollMs);
    if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return false;
  }
  count = FLockCount--;
  return true;
}

void TPrinter::Unlock(const std::string& lockedFrom) {
  int32_t count = 0;
  if (!UnlockStep(lockedFrom, count)) return;
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d unlock from %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, count}) +
                                    TaskText());
  if (count == 1) ForceUnlock();
}

void TPrinter::CancelLock(const std::string& lockedFrom) {
  {
    platform::TLockGuard l(FStateLock);
    if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return;
    FLockCount = 0;
  }
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d Cancel Lock %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, 0}) +
                                    TaskText());
  ForceUnlock();
}

void TPrinter::ForceUnlock() {
  LogFormatted(kLogAreaDevices, "%s#%d unlocked", {FSetup.DriverName, FSetup.Number + 1});
  platform::TLockGuard l(FStateLock);
  FLockCount = 0;
  FLockedFrom.clear();
  FLockedBy.clear();
  ++FReleased;
  FSignal.notify_all();
}

void TPrinter::WithdrawLockWaiters(const std::string& lockedFrom) {
  platform::TLockGuard l(FStateLock);
  bool any = false;
  for (auto& [ticket, waiter] : FLockWaiters)
    if (SameText(waiter.From, lockedFrom)) any = waiter.Withdrawn = true;
  if (any) FSignal.notify_all();
}

void TPrinter::WakeWaiters() {
  platform::TLockGuard l(FStateLock);
  FSignal.notify_all();
}

TPrinter::TLockWait TPrinter::WaitEnded(uint64_t ticket, int64_t deadline, const TLockWaitEnd& end) {
  auto it = FLockWaiters.find(ticket);
  if (it == FLockWaiters.end() || it->second.Withdrawn || (end.CallerGone && end.CallerGone())) return TLockWait::Gone;
  if (!PrintersReady()) return TLockWait::Stopping;
  if (platform::Clock().NowMs() >= deadline) return TLockWait::TimedOut;
  return TLockWait::Locked;
}

TPrinter::TLockWait TPrinter::WaitForLock(const std::string& lockedFrom, const std::string& lockedBy,
                                          int64_t deadline, const TLockWaitEnd& end) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  const uint64_t ticket = FNextTicket++;
  FLockWaiters[ticket].From = lockedFrom;
  struct TLeave {  // the next waiter's turn, whichever way this one ends
    TPrinter& P;
    std::unique_lock<std::mutex>& Lk;
    uint64_t Ticket;
    ~TLeave() {
      if (!Lk.owns_lock()) Lk.lock();
      P.FStateLock.AssertHeld();
      P.FLockWaiters.erase(Ticket);
      P.FSignal.notify_all();
    }
  } leave{*this, lk, ticket};
  auto wait = [&] {
    platform::Clock().WaitUntil(lk, FSignal, std::min(deadline, platform::Clock().NowMs() + kDevicePollMs));
  };
  // Waiters in arrival order: each waits for its turn, then for the release.
  for (TLockWait why; FLockWaiters.begin()->first != ticket; wait())
    if ((why = WaitEnded(ticket, deadline, end)) != TLockWait::Locked) return why;
  if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  // A release between the try and the wait is not missed.
  const uint64_t seen = FReleased;
  lk.unlock();
  const bool listed = IsListedPrinter(this);
  lk.lock();
  if (!listed) return TLockWait::Unlisted;
  int32_t count;
  if (TryLock(lockedFrom, lockedBy, count)) return TLockWait::Locked;
  for (; FReleased == seen; wait())
    if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  // Released: the lock is tried once more, as the waiter's turn is over.
  if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  return TryLock(lockedFrom, lockedBy, count) ? TLockWait::Locked : TLockWait::NotLocked;
}

void TPrinter::InternalLockAPrinter(const std::string& lockedFrom, const std::string& lockedBy, int32_t timeoutMs,
                                    TQvDrvStatus& status, bool& locked, std::string& actualLockedBy,
                                    const TLockWaitEnd& end) {
  const int64_t start = platform::Clock().NowMs();
  auto elapsed = [start] { return platform::Clock().NowMs() - start; };
  bool timedOut = false;
  locked = Lock(lockedFrom, lockedBy);
  if (!locked) {
    LogFormatted(kLogAreaDevices, "%s#%d Lock for %s failed, wait until timout %d.",
                 {FSetup.DriverName, FSetup.Number + 1, lockedBy, timeoutMs});
    const int64_t deadline = std::min(timeoutMs < 0 ? platform::kNever : start + timeoutMs, end.Deadline);
    // A remote call's wait gives its kernel worker back meanwhile, so that
    // the holder's calls and those for other devices are served.
    std::optional<kestrix::TCallWaitScope> scope;
    if (deadline > start) scope.emplace();
    TLockWait why = !scope || scope->Admitted() ? WaitForLock(lockedFrom, lockedBy, deadline, end)
                                                : TLockWait::TimedOut;
    switch (why) {
      case TLockWait::Locked:
        locked = true;
        LogLocked(lockedFrom, lockedBy, LockCount());
        break;
      case TLockWait::TimedOut:
        timedOut = true;
        actualLockedBy = LockedBy();
        LogFormatted(kLogAreaDevices, "%s#%d Lock for %s not granted in time, locked by %s",
                     {FSetup.DriverName, FSetup.Number + 1, lockedBy, actualLockedBy});
        break;
      case TLockWait::Gone:
        // Nobody waits for the answer: the lock goes to the next waiter.
        LogFormatted(kLogAreaDevices, "%s#%d Lock for %s withdrawn: its caller %s has gone",
                     {FSetup.DriverName, FSetup.Number + 1, lockedBy, lockedFrom});
        actualLockedBy = LockedBy();
        return;
      case TLockWait::Stopping:
        RaiseCodedError(erPrinterNotReady, {FSetup.DriverName, FSetup.Number + 1});
        break;
      case TLockWait::Unlisted:
        RaisePending(0, "Configuration changed");
        break;
      case TLockWait::NotLocked:
        locked = Lock(lockedFrom, lockedBy);
        break;
    }
  }
  if (!timedOut) actualLockedBy = lockedBy;
  if (!locked) return;
  try {
    GetStatus(status);
    while (status.Offline == 0 && status.Busy != 0 && PrintersReady()) {
      platform::Clock().SleepMs(kBusyPollMs);
      GetStatus(status);
      if (timeoutMs >= 0 && elapsed() > timeoutMs) break;
      // The caller no longer waits: the lock stays, as after a time-out.
      if (platform::Clock().NowMs() >= end.Deadline || (end.CallerGone && end.CallerGone())) break;
      LogMessage(kLogAreaDevices,
                 Format(ParamsTranslate("Device %s#%d is not ready. Waiting..."), {FSetup.DriverName, FSetup.Number + 1}));
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    if (PrintersReady()) Unlock(lockedFrom);
    throw;
  }
}

void TPrinter::CheckLocked() {
  if (LockedFrom().empty()) RaiseCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
}

void TPrinter::CheckLockedBy(const std::string& caller) {
  CheckLocked();
  if (!caller.empty() && !SameText(caller, LockedFrom()))
    RaiseCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
}

}  // namespace qv
