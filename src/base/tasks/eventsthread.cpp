/*
 * Drives a job thread from Resume to its end: ThreadProc calls Execute, which takes the event's
 * mutex, runs DoJob between the notifier's calls and gives the mutex back; DoTerminate then runs
 * even if the job failed or was skipped. Stopping is cooperative, through a flag that DoJob has to
 * poll. FStartLock guards the thread handle, FLogLock the last log line, and two process-wide
 * locks the mutex registry and the main-thread synchronizer.
 */
#include "base/tasks/eventsthread.h"
#include "base/tasks/tasks.h"

#include "platform/process.h"

#include <map>

#include "base/object/assertion.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace pf = qv::platform;

namespace {

constexpr const char* kEventsThreadModule = "common.lib/eventsThread";

platform::TMutex gSyncLock;
TMainThreadSynchronizer gSynchronizer GUARDED_BY(gSyncLock);

// Named mutexes of the process: a name maps to one mutex while anyone holds
// a handle to it.
platform::TMutex gMutexesLock;
std::map<std::string, std::weak_ptr<pf::TSysObject>> gMutexes GUARDED_BY(gMutexesLock);

pf::THandle CreateNamedMutex(const std::string& name) {
  platform::TLockGuard g(gMutexesLock);
  for (auto it = gMutexes.begin(); it != gMutexes.end();)
    it = it->second.expired() ? gMutexes.erase(it) : std::next(it);
  // Lookup and insertion share one lock; otherwise two threads could each create a mutex for the
  // same name and both run the job.
  if (pf::THandle h = gMutexes[name].lock()) return h;
  pf::THandle h = pf::CreateMutex(false);
  gMutexes[name] = h;
  return h;
}

}  // namespace

void SetMainThreadSynchronizer(TMainThreadSynchronizer synchronizer) {
  platform::TLockGuard g(gSyncLock);
  gSynchronizer = std::move(synchronizer);
}

TEventsThread::TEventsThread(const std::string& eventName, uint8_t flags) : FEventName(eventName), FFlags(flags) {
  if (eventName.empty()) AssertionFailed("TEventsThread.create: event name is empty", kEventsThreadModule, __LINE__);
}

TEventsThread::~TEventsThread() {
  platform::TLockGuard g(FStartLock);
  if (FThread.joinable()) {
    // A thread cannot join itself, and destroying a joinable std::thread ends the process.
    if (FThread.get_id() == std::this_thread::get_id()) FThread.detach();
    else FThread.join();
  }
}

void TEventsThread::Resume() {
  platform::TLockGuard g(FStartLock);
  if (FThread.joinable()) return;
  FThread = std::thread([this] { ThreadProc(); });
}

void TEventsThread::WaitFor() {
  // Joined outside the lock: the ending thread may need FStartLock itself, for example when
  // OnTerminate calls WaitFor.
  std::thread t;
  {
    platform::TLockGuard g(FStartLock);
    if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return;
    t = std::move(FThread);
  }
  t.join();
}

void TEventsThread::ThreadProc() {
  // Waits on other threads and transfers of the job give up once it is asked
  // to end: whoever asked may be about to wait for this thread.
  TThreadStopCheck stopCheck([this] { return Terminated(); });
  // An exception leaving a std::thread's procedure ends the process, so even the logging inside
  // the handlers is guarded.
  try {
    Execute();
  } catch (const std::exception& e) {
    try {
      Log(elFailure, "scheduledEventThread exception: %s", {e.what()});
    } catch (...) {  // catch-all: no throw
    }
  } catch (...) {  // catch-all: no throw
    try {
      Log(elFailure, "scheduledEventThread exception: %s", {"unknown exception"});
    } catch (...) {  // catch-all: no throw
    }
  }
  try {
    DoTerminate();
  } catch (...) {  // catch-all: no throw
    try {
      LogMessage(kLogAreaGeneral, "TEventsThread: OnTerminate of '" + FEventName + "' failed");
    } catch (...) {  // catch-all: no throw
    }
  }
  if (FreeOnTerminate) {
    {
      // Resume assigns FThread under this lock, so a very short job waits here until the
      // assignment is complete.
      platform::TLockGuard g(FStartLock);
      if (FThread.joinable()) FThread.detach();
    }
    delete this;
  }
}

void TEventsThread::DoTerminate() {
  if (OnTerminate) OnTerminate(this);
}

void TEventsThread::Execute() {
  // A skipped run calls neither the notifier nor OnDone; OnTerminate still follows.
  if (!AcquireEventMutex()) return;
  try {
    // The outer try gives the mutex back on failure, the inner one reports the end of the job.
    // OnDone and OnFinished run with the mutex still held, so no run that uses the mutex can start
    // before they return.
    try {
      if (Notifier) Notifier->OnStarted(this);
      Log(elProgress, "started");
      try {
        DoJob();
      } catch (const std::exception& e) {
        // A std::exception stops here and the run ends normally, logging "finished" too; other
        // types go on to ThreadProc.
        Log(elFailure, "scheduledEvent exception: %s", {e.what()});
      } catch (...) {
        Log(elProgress, "finished");
        throw;
      }
      Log(elProgress, "finished");
    } catch (...) {
      if (OnDone) OnDone(this);
      if (Notifier) Notifier->OnFinished(this);
      throw;
    }
    if (OnDone) OnDone(this);
    if (Notifier) Notifier->OnFinished(this);
  } catch (...) {
    ReleaseEventMutex();
    throw;
  }
  ReleaseEventMutex();
}

void TEventsThread::RequestShutdown() { FTerminated.store(true); }

void TEventsThread::Shutdown() {
  try {
    Log(elProgress, "Shutdown request");
  } catch (...) {
    RethrowIfTaskTerminate();
    // the request must reach the thread even when its logger fails
  }
  RequestShutdown();
}

std::string TEventsThread::EventMutexName() const {
  // Process id 4660 and event "report" give "00001234-eventMutex-report".
  return Format("%.8x-eventMutex-%s", {static_cast<int32_t>(platform::ProcessId()), FEventName});
}

bool TEventsThread::AcquireEventMutex() {
  FMutex.reset();
  if (FFlags & etfNoMutex) return true;
  pf::THandle h = CreateNamedMutex(EventMutexName());
  if (!h) AssertionFailed("TEventsThread.AcquireEventMutex: cant create mutex", kEventsThreadModule, __LINE__);
  // Zero time-out: an overlapping run is dropped, not queued.
  int r = pf::WaitForSingleObject(h, 0);
  if (r == pf::WAIT_OBJECT_0 || r == pf::WAIT_ABANDONED_0) {
    // This handle keeps the registry's weak entry alive, so later runs find the same mutex.
    FMutex = h;
    Log(elProgress, "event mutex acquired");
    return true;
  }
  Log(elProgress, "other event instance is runnig, no job will be done");
  return false;
}

void TEventsThread::ReleaseEventMutex() {
  if (!FMutex) return;
  // Released before logging, so a throwing logger cannot keep other runs out.
  pf::ReleaseMutex(FMutex);
  Log(elProgress, "event mutex released");
  FMutex.reset();
}

void TEventsThread::Log(uint8_t level, std::string_view format, TOpenArray args) {
  std::string text = Format(format, args);
  std::string line = Format("Event '%s' log: %s", {FEventName, text});
  {
    platform::TLockGuard g(FLogLock);
    FLogLevel = level;
    FLogText = line;
  }
  IEventsThreadLoggerPtr logger = Logger;
  if (!logger) return;
  // The line is captured by reference, so the synchronizer must not return before the procedure
  // has run.
  auto deliver = [this, logger, level, &line] { logger->OnLog(this, level, line); };
  TMainThreadSynchronizer sync;
  if (FFlags & etfLogInMainThread) {
    platform::TLockGuard g(gSyncLock);
    // Copied so that the call runs without gSyncLock; logging from inside it would otherwise block
    // on the lock.
    sync = gSynchronizer;
  }
  if (sync) sync(deliver);
  else deliver();
}

uint8_t TEventsThread::LogLevel() const {
  platform::TLockGuard g(FLogLock);
  return FLogLevel;
}

std::string TEventsThread::LogText() const {
  platform::TLockGuard g(FLogLock);
  return FLogText;
}

}  // namespace qv
