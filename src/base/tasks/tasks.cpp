#include "base/tasks/tasks.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "base/errors/errors.h"
#include "base/io/qvfileut.h"
#include "base/errors/raise_pending.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/spin.h"
#include "platform/mutex.h"

namespace qv {

std::atomic<int32_t> SwitchThreshold{200};

namespace {

using platform::Clock;

// Guards the step in which a thread outside the task thread turns a free
// section into mutex mode against a task joining the queue at that moment.
// Held only for a few instructions, never across a switch point. What it
// guards is each section's Mutex handle, a field of the public section type,
// which cannot name a lock private to this file.
platform::TMutex g_sectionMode;  // lock-only: guards tTaskCriticalSection::Mutex, declared elsewhere

// --- wait object: one blocking handle wait at a time for a task -----------

class tWaitObject {
 public:
  tWaitObject() : st_(std::make_shared<TState>()) {
    auto st = st_;
    st->Thread = platform::StartThread([st] { WaitProc(*st); });
  }
  ~tWaitObject() {
    st_->Terminate = true;
    platform::SetEvent(st_->StartEvent);
    Cancel();
    // The thread holds its own reference to the state, so giving up on it is safe.
    platform::WaitForSingleObject(st_->Thread, 2000);
  }

  void StartWait(size_t n, const THandle* h, int32_t timeoutMs) {
    TState& s = *st_;
    s.Handles.assign(h, h + n);
    s.Handles.push_back(s.CancelEvent);
    s.Count = static_cast<int>(n + 1);
    platform::ResetEvent(s.CancelEvent);
    platform::ResetEvent(s.IdleEvent);
    s.Task = GetTaskHandle();
    s.Timeout = timeoutMs;
    s.Seq = ++g_seq;
    RemoveSignals(s.Task, kSignalHandleWait);
    platform::SetEvent(s.StartEvent);
  }

  // Withdraws the wait and lets the thread go back to its start.
  void Cancel() {
    st_->Task = -1;
    platform::SetEvent(st_->CancelEvent);
    bool idle = !st_->Started || platform::WaitForSingleObject(st_->IdleEvent, 2000) == platform::WAIT_OBJECT_0;
    st_->Started = false;
    // The waited objects are the caller's: keep no reference to them (a
    // descriptor watch must end before its descriptor is closed).
    if (idle) st_->Handles.clear();
  }

  int64_t Seq() const { return st_->Seq; }
  int Result() const { return st_->Result; }
  void MarkStarted() { st_->Started = true; }

 private:
  struct TState {
    tHandleArray Handles;
    int32_t Timeout = 0;
    std::atomic<int32_t> Task{-1};
    THandle Thread;
    std::atomic<int> Result{0};
    int Count = 0;
    THandle StartEvent = platform::CreateEvent(false, false);
    THandle CancelEvent = platform::CreateEvent(true, false);
    THandle IdleEvent = platform::CreateEvent(true, true);
    std::atomic<bool> Terminate{false};
    std::atomic<int64_t> Seq{0};
    bool Started = false;
  };

  // The idle event is set whenever no wait is running, so that Cancel can
  // wait until the thread is done with the handles before they are reused.
  static void WaitProc(TState& s) {
    try {
      for (;;) {
        platform::WaitForSingleObject(s.StartEvent, platform::INFINITE);
        if (s.Terminate) {
          platform::SetEvent(s.IdleEvent);
          return;
        }
        int r = platform::WaitForMultipleObjects(s.Count, s.Handles.data(), s.Timeout);
        s.Result = r;
        const int last = s.Count - 2;  // the last handle before the cancel event
        intptr_t released = 0;
        // A mutex the wait took is always given back, also when the wait was withdrawn.
        if (r >= platform::WAIT_ABANDONED_0 && r <= platform::WAIT_ABANDONED_0 + last) {
          platform::ReleaseMutex(s.Handles[r - platform::WAIT_ABANDONED_0]);
          released = -1;
        } else if (r >= 0 && r <= last) {
          released = platform::ReleaseMutex(s.Handles[r]) ? 1 : 0;
        }
        int32_t task = s.Task;
        if (r != s.Count - 1 && task != -1)
          SendSignal(task, kSignalHandleWait, released, 0, static_cast<intptr_t>(s.Seq));
        platform::SetEvent(s.IdleEvent);
      }
    } catch (...) {  // catch-all: no throw
      LogMessage(160, "Wait object procedure excepted");
      platform::SetEvent(s.IdleEvent);
    }
  }

  static inline std::atomic<int64_t> g_seq{0};
  std::shared_ptr<TState> st_;
};

// --- independent thread: one method call at a time for a task -------------

class tIndependentThread {
 public:
  tIndependentThread() : st_(std::make_shared<TState>()) {
    auto st = st_;
    st->Thread = platform::StartThread([st] { IndependentProc(*st); });
  }
  ~tIndependentThread() {
    st_->Terminate = true;
    platform::SetEvent(st_->StartEvent);
    if (!st_->Busy && platform::WaitForSingleObject(st_->Thread, 30000) == platform::WAIT_TIMEOUT)
      LogMessage(147, "tIndependentThread.Destroy: timeout waiting termination");
  }

  void Start(const tDynIntegerArray& args, TArgsMethod method) {
    TState& s = *st_;
    s.Args = args;
    s.Method = std::move(method);
    s.Exception = nullptr;
    if (IsInTrustedThread()) {
      s.Task = GetTaskHandle();
      s.CallerName = GetTaskName(s.Task);
      RemoveSignals(s.Task, kSignalIndependentDone);
    } else {
      s.Task = -1;
      if (!s.DoneEvent) s.DoneEvent = platform::CreateEvent(true, false);
      platform::ResetEvent(s.DoneEvent);
    }
    s.Busy = true;
    platform::SetEvent(s.StartEvent);
  }

  // The failure of the last call, taken out: the caller holds the only
  // reference, so the exception dies on the thread that caught it (a copy
  // left behind would be freed on whichever thread let go of it last, after
  // the catcher read it, ordered only by the runtime's own count).
  std::exception_ptr TakeException() { return std::exchange(st_->Exception, nullptr); }
  // A caller that stops waiting leaves the thread to end after its call.
  void Abandon() { st_->Terminate = true; platform::SetEvent(st_->StartEvent); }
  bool Busy() const { return st_->Busy; }

 private:
  struct TState {
    THandle Thread;
    TArgsMethod Method;
    tDynIntegerArray Args;
    int32_t Task = -1;
    THandle StartEvent = platform::CreateEvent(false, false);
    std::atomic<bool> Terminate{false};
    std::exception_ptr Exception;
    std::string CallerName;
    THandle DoneEvent;
    std::atomic<bool> Busy{false};
  };

  static void IndependentProc(TState& s) {
    for (;;) {
      platform::WaitForSingleObject(s.StartEvent, platform::INFINITE);
      if (s.Terminate && !s.Busy) return;
      try {
        s.Method(s.Args);
      } catch (...) {  // catch-all: task lib
        LogMessage(155, "Error running IndependentProc from trusted thread " + s.CallerName);
        s.Exception = std::current_exception();
      }
      s.Busy = false;
      if (s.Task >= 0) SendSignal(s.Task, kSignalIndependentDone, 0, 0, 0);
      if (s.DoneEvent) platform::SetEvent(s.DoneEvent);
      if (s.Terminate) return;
    }
  }

  std::shared_ptr<TState> st_;
};

// One of each is kept for the next caller.
// Never destroyed at exit: FreeTaskCaches frees the cached objects.
struct TTaskCaches {
  platform::TMutex Lock;
  std::unique_ptr<tWaitObject> Wait GUARDED_BY(Lock);
  std::unique_ptr<tIndependentThread> Independent GUARDED_BY(Lock);
};
TTaskCaches& g_caches = *new TTaskCaches;

std::unique_ptr<tWaitObject>& CacheSlot(tWaitObject*) REQUIRES(g_caches.Lock) { return g_caches.Wait; }
std::unique_ptr<tIndependentThread>& CacheSlot(tIndependentThread*) REQUIRES(g_caches.Lock) {
  return g_caches.Independent;
}

template <class T>
std::unique_ptr<T> TakeCached() {
  platform::TLockGuard g(g_caches.Lock);
  std::unique_ptr<T> o = std::move(CacheSlot(static_cast<T*>(nullptr)));
  return o ? std::move(o) : std::make_unique<T>();
}

template <class T>
void PutCached(std::unique_ptr<T> o) {
  std::unique_ptr<T> extra;
  {
    platform::TLockGuard g(g_caches.Lock);
    std::unique_ptr<T>& slot = CacheSlot(static_cast<T*>(nullptr));
    if (!slot)
      slot = std::move(o);
    else
      extra = std::move(o);
  }
}

// A leave without an enter: only worth stopping for under a debugger.
void CheckExtraLeave() {
  if (platform::DebuggerAttached()) throw TTasksException(std::string("Extra ") + "LeaveTCS");
}

void RemoveFromQueue(tTaskCriticalSection& s, int32_t task) {
  for (int32_t i = 0; i < s.QueueLength; ++i) {
    if (s.Queue[i] != task) continue;
    std::copy(s.Queue.begin() + i + 1, s.Queue.begin() + s.QueueLength, s.Queue.begin() + i);
    --s.QueueLength;
    return;
  }
}

void NoWaitTaskProc(void* data) {
  auto* rec = static_cast<tDispatcherRec*>(data);
  bool terminated = false;
  try {
    TProtocolStackGuard level;
    rec->Method(rec->Args);
  } catch (...) {  // catch-all: task lib
    auto e = std::current_exception();
    if (tasklor32::IsTaskTerminate(e))
      terminated = true;
    else
      LogMessage(147, "Error running synchro proc from other thread");
  }
  delete rec;
  if (terminated) throw tTaskTerminate();
}

thread_local TThreadStopCheck* gThreadStopCheck = nullptr;

}  // namespace

// --- forwarders -------------------------------------------------------------

int32_t NewTask(TTaskProc proc, int32_t stackSize, bool flag, const std::string& comment, void* data,
                intptr_t param) {
  return tasklor32::NewTask(std::move(proc), stackSize, flag, comment, data, param);
}
bool SendSignal(int32_t task, int32_t code, intptr_t param1, uint8_t flag, intptr_t param2) {
  return tasklor32::SendSignal(task, code, param1, flag, param2);
}
bool Terminated() { return tasklor32::Terminated(); }
int32_t GetTaskHandle() { return tasklor32::GetTaskHandle(); }
int32_t GetTimeFromSwitch() { return tasklor32::GetTimeFromSwitch(); }
std::optional<TTaskInfo> GetTaskInfo(int32_t task) { return tasklor32::GetTaskInfo(task); }
int32_t FindTaskByComment(const std::string& comment, int32_t flags) {
  return tasklor32::FindTaskByComment(comment.substr(0, 255), flags);
}
int32_t GetSystemSleepTime() { return tasklor32::GetSystemSleepTime(); }
void SetNoSwitchMode(bool on) { tasklor32::SetNoSwitchMode(on); }
bool GetNoSwitchMode() { return tasklor32::GetNoSwitchMode(); }
int32_t CreateThreadVar(int32_t size) { return tasklor32::CreateThreadVar(size); }
void SetThreadVar(int32_t index, const void* value) { tasklor32::SetThreadVar(index, value); }
void GetThreadVar(int32_t index, void* buffer) { tasklor32::GetThreadVar(index, buffer); }
void StopSleeping() { tasklor32::StopSleeping(); }
THandle GetSignalExistsHandle() { return tasklor32::GetSignalExistsHandle(); }
bool IsInitializeFinalize() { return tasklor32::IsInitializeFinalize(); }
void ExecuteSynchroProcs() { tasklor32::ExecuteSynchroProcs(); }
void ObjectDestroied(void* object) { tasklor32::ObjectDestroied(object); }
void SetWatchdogTimeout(int32_t ms) { tasklor32::SetWatchdogTimeout(ms); }
void PrintAllStacks() { tasklor32::PrintAllStacks(); }
int32_t TasksVersion() { return tasklor32::TasksVersion(); }
void RemoveSignals(int32_t task, int32_t code) { tasklor32::RemoveSignals(task, code); }

int32_t RunSynchroProc(const tDynIntegerArray& args, bool wait, TArgsMethod method, void* owner) {
  return tasklor32::RunSynchroProc(args, wait, std::move(method), owner, 0);
}
int32_t RunSynchroProcEx(const tDynIntegerArray& args, bool wait, TArgsMethod method, void* owner,
                         int32_t flags) {
  return tasklor32::RunSynchroProc(args, wait, std::move(method), owner, flags);
}

bool GetSignalWithTimeOut(TSignalRec& rec, int32_t timeoutMs) {
  WarnNoSwitch();
  return tasklor32::GetSignalWithTimeOut(rec, timeoutMs);
}
bool GetSignal(TSignalRec& rec) { return GetSignalWithTimeOut(rec, -1); }
bool WaitSignal(int32_t code, TSignalRec& rec, int32_t timeoutMs) {
  WarnNoSwitch();
  return tasklor32::WaitSignal(code, rec, timeoutMs);
}
bool WaitSignalIgnoreOther(int32_t code, TSignalRec& rec, int32_t timeoutMs) {
  WarnNoSwitch();
  return tasklor32::WaitSignalIgnoreOther(code, rec, timeoutMs);
}

void TerminateTask(int32_t task) { tasklor32::TerminateEx(task, 0); }
bool IsInTrustedThread() { return tasklor32::IsInTrustedThread(); }

std::string GetTaskName(int32_t task) {
  auto info = GetTaskInfo(task);
  if (!info) return "Illegal task N " + std::to_string(task);
  if (!info->Exists) return "Undefined task N " + std::to_string(task);
  return info->Comment;
}

void WarnNoSwitch() {
  if (GetNoSwitchMode() && !IsInitializeFinalize())
    LogMessage(140, "Try to switch tasks in \"NoSwitch\" mode.");
}

// --- switching ----------------------------------------------------------------

void TaskSleep(int32_t ms) {
  ms = std::max(ms, 0);
  if (!IsInTrustedThread()) {
    Clock().SleepMs(ms);
    return;
  }
  WarnNoSwitch();
  int32_t idle = GetSystemSleepTime();
  if (ms <= 50 && idle > 0) {
    // The other tasks are idle anyway: wait for a signal or the time.
    platform::WaitForSingleObject(GetSignalExistsHandle(), std::min(ms, idle));
    return;
  }
  TSignalRec rec;
  tasklor32::WaitSignal(kSignalNever, rec, ms);
}

bool SwitchTasks() {
  if (!IsInTrustedThread()) return false;
  TSignalRec rec;
  if (SendSignal(GetTaskHandle(), kSignalYield, 0, 0, 0)) return WaitSignal(kSignalYield, rec, -1);
  return WaitSignal(kSignalYield, rec, 1000);
}

void SwitchTasksEx(bool sleepFirst) {
  if (!IsInTrustedThread()) return;
  if (sleepFirst) {
    int32_t idle = GetSystemSleepTime();
    if (idle > 0) platform::WaitForSingleObject(GetSignalExistsHandle(), std::min(idle, 5000));
  }
  SwitchTasks();
}

bool IsSwitchDue() { return tasklor32::IsSwitchDue(SwitchThreshold.load()); }

void SwitchTasksIfDue() {
  if (IsSwitchDue()) SwitchTasks();
}

void SwitchTasksUnlessOnlyNew() {
  if (!IsSwitchDue() && tasklor32::OnlyNewTasksWait()) return;
  // While this task waits for its turn again, the others' points of this
  // kind need not give way to it: it only gave way itself.
  tasklor32::SetSteppingAside(true);
  struct TBack {
    ~TBack() { tasklor32::SetSteppingAside(false); }
  } back;
  SwitchTasks();
}

// --- task critical sections ----------------------------------------------------

void InitTCS(tTaskCriticalSection& s) {
  s.LockCount = 0;
  s.QueueLength = 0;
  s.Mutex.reset();
  s.MutexMode = false;
}

namespace {

bool EnterByMutex(tTaskCriticalSection& s, const THandle& mutex, int32_t timeoutMs, bool logTimeout) {
  int r = WinWaitForMultipleObjects(1, &mutex, timeoutMs, false);
  if (r == platform::WAIT_TIMEOUT) {
    if (logTimeout) LogMessage(137, "Critical section waiting time-out. Locked by intependent thread.");
    return false;
  }
  if (r == platform::WAIT_OBJECT_0 || r == platform::WAIT_ABANDONED_0) {
    if (IsInTrustedThread()) s.Queue[0] = GetTaskHandle();
    return true;
  }
  if (r == platform::WAIT_FAILED) {
    int err = platform::GetLastOSError();
    LogFormatted(137, "Critical section mutex taking windows error %s(%d)", {platform::OSErrorMessage(err), err});
  }
  return false;
}

// Whether the section is in mutex mode; then s.Mutex may be read without
// the mode lock, since it no longer changes until DoneTCS. Before, a mutex
// being set meanwhile is one the caller does not hold.
bool InMutexMode(tTaskCriticalSection& s) {
  return std::atomic_ref<bool>(s.MutexMode).load(std::memory_order_acquire);
}

// Waits in the queue behind the owner for the hand-over.
bool WaitInQueue(tTaskCriticalSection& s, int32_t me, int32_t timeoutMs, bool logTimeout) {
  if (timeoutMs == 0) {
    RemoveFromQueue(s, me);
    return false;
  }
  const int32_t firstOwner = s.Queue[0];
  const std::string firstOwnerName = GetTaskName(firstOwner);
  if (NeedProcessForCode(2))
    LogFormatted(2, "Critical section waiting. Locked by task \"%s\"(%d). Waiting task \"%s\"(%d)",
                 {firstOwnerName, firstOwner, GetTaskName(me), me});
  TSignalRec rec;
  bool got;
  try {
    got = WaitSignal(kSignalSectionHandOver, rec, timeoutMs);
  } catch (...) {
    RemoveFromQueue(s, me);
    throw;
  }
  if (!got) {
    // The hand-over may have come at the last moment.
    if (s.QueueLength > 0 && s.Queue[0] == me) return true;
    if (logTimeout) {
      int32_t owner = s.QueueLength > 0 ? s.Queue[0] : 0;
      ClearErrorSpecials(137);  // this line is never suppressed
      LogFormatted(137,
                   "Critical section waiting time-out. Locked by task \"%s\"(%d). Waiting task \"%s\"(%d), "
                   "initially locked by %s, task stack printed",
                   {GetTaskName(owner), owner, GetTaskName(me), me, firstOwnerName});
      PrintAllStacks();
    }
    RemoveFromQueue(s, me);
    return false;
  }
  if (rec.Param1 != 0) {
    int32_t destroyer = static_cast<int32_t>(rec.Param2);
    LogFormatted(148, "Critical section destroied by task \"%s\"(%d). Waiting task \"%s\"(%d)",
                 {GetTaskName(destroyer), destroyer, GetTaskName(me), me});
    RemoveFromQueue(s, me);
    // The error just logged is this thread's last error: raise it.
    if (timeoutMs == -1) throw LastErrorException();
    return false;
  }
  return true;
}

// A thread outside the task thread: waits (polling) until no task holds the
// section, then turns it into mutex mode.
bool EnterFromOutside(tTaskCriticalSection& s, int32_t timeoutMs, bool logTimeout) {
  int64_t deadline = platform::DeadlineAfter(timeoutMs);
  for (;;) {
    THandle m;
    {
      platform::TLockGuard g(g_sectionMode);
      if (s.Mutex) {
        m = s.Mutex;
      } else if (s.QueueLength == 0) {
        // From now on the section is taken through its mutex, by tasks too.
        s.Mutex = platform::CreateMutex(true);
        std::atomic_ref<bool>(s.MutexMode).store(true, std::memory_order_release);
        return true;
      }
    }
    if (m) return EnterByMutex(s, m, timeoutMs, logTimeout);
    if (timeoutMs >= 0 && Clock().NowMs() >= deadline) return false;
    Clock().SleepMs(50);
  }
}

bool EnterSection(tTaskCriticalSection& s, int32_t timeoutMs, bool priority, bool logTimeout) {
  // Once in mutex mode the section stays there; before, the mode lock below
  // sees a mutex set meanwhile.
  if (InMutexMode(s)) return EnterByMutex(s, s.Mutex, timeoutMs, logTimeout);
  // Tasks have handles from 0 up; a thread outside the task thread has none.
  const int32_t me = GetTaskHandle();
  if (me < 0) return EnterFromOutside(s, timeoutMs, logTimeout);
  if (s.QueueLength > 0 && s.Queue[0] == me) return true;

  THandle m;
  bool overflow = false;
  {
    platform::TLockGuard g(g_sectionMode);
    m = s.Mutex;
    if (m) {
    } else if (s.QueueLength >= kTCSQueueSize) {
      overflow = true;
    } else {
      if (priority && s.QueueLength > 1) {
        std::copy_backward(s.Queue.begin() + 1, s.Queue.begin() + s.QueueLength,
                           s.Queue.begin() + s.QueueLength + 1);
        s.Queue[1] = me;
      } else {
        s.Queue[s.QueueLength] = me;
      }
      ++s.QueueLength;
    }
  }
  if (s.QueueLength == 1 && !m && !overflow) return true;  // free: taken at once
  TProtocolStackGuard level;
  if (m) return EnterByMutex(s, m, timeoutMs, logTimeout);
  if (overflow) {
    int32_t owner = s.Queue[0];
    LogFormatted(136, "Critical section queue overflow. Current task \"%s\"(%d)", {GetTaskName(owner), owner});
    return false;
  }
  if (s.QueueLength == 1) return true;
  return WaitInQueue(s, me, timeoutMs, logTimeout);
}

}  // namespace

bool EnterTCS(tTaskCriticalSection& s, int32_t timeoutMs, bool priority, bool logTimeout) {
  bool ok = EnterSection(s, timeoutMs, priority, logTimeout);
  if (ok) ++s.LockCount;
  return ok;
}

void LeaveTCS(tTaskCriticalSection& s) {
  const bool held = s.LockCount > 0;
  if (const int32_t me = GetTaskHandle(); me >= 0) {
    bool nested = s.QueueLength > 0 && s.Queue[0] == me && s.LockCount > 1;
    if (!nested) {
      RemoveFromQueue(s, me);
      if (s.QueueLength > 0) {
        // Leaving never disturbs the caller's error state, also when the
        // hand-over finds a waiter gone.
        TErrorStateBlock saved = SaveErrorState();
        while (s.QueueLength > 0) {
          if (SendSignal(s.Queue[0], kSignalSectionHandOver, 0, 0, 0)) break;
          RemoveFromQueue(s, s.Queue[0]);  // ended while queued
        }
        RestoreErrorState(saved, false);
      }
    }
  }
  // The count goes down while the section is still held. A thread outside
  // the task thread holds it through its mutex only.
  if (held) --s.LockCount;
  if (InMutexMode(s)) platform::ReleaseMutex(s.Mutex);
  if (!held) CheckExtraLeave();
}

void DoneTCS(tTaskCriticalSection& s, bool enterFirst) {
  if (enterFirst) EnterTCS(s, -1, true, true);
  const int32_t me = GetTaskHandle();
  while (s.QueueLength > 0) {
    int32_t t = s.Queue[s.QueueLength - 1];
    if (t != me) SendSignal(t, kSignalSectionHandOver, 1, 0, me);
    RemoveFromQueue(s, t);
  }
  platform::TLockGuard g(g_sectionMode);
  std::atomic_ref<bool>(s.MutexMode).store(false, std::memory_order_relaxed);
  s.Mutex.reset();
}

// --- handle waits -----------------------------------------------------------------

int WinWaitForMultipleObjects(size_t count, const THandle* handles, int32_t timeoutMs, bool ignoreOtherSignals) {
  int r = platform::WaitForMultipleObjects(count, handles, 0);
  if (timeoutMs == 0 || r != platform::WAIT_TIMEOUT) return r;
  if (!IsInTrustedThread()) return platform::WaitForMultipleObjects(count, handles, timeoutMs);

  TProtocolStackGuard level;
  std::unique_ptr<tWaitObject> wo = TakeCached<tWaitObject>();
  int64_t deadline = platform::DeadlineAfter(timeoutMs);
  auto left = [&]() -> int32_t {
    if (deadline == platform::kNever) return -1;
    return static_cast<int32_t>(std::max<int64_t>(0, deadline - Clock().NowMs()));
  };
  try {
    r = platform::WAIT_TIMEOUT;
    for (bool again = true; again;) {
      again = false;
      int32_t t = left();
      if (t == 0) break;
      wo->StartWait(count, handles, t);
      wo->MarkStarted();
      for (;;) {
        TSignalRec rec;
        rec.Status = 0;
        bool got = ignoreOtherSignals ? WaitSignalIgnoreOther(kSignalHandleWait, rec, left())
                                      : WaitSignal(kSignalHandleWait, rec, left());
        if (!got) {
          if (rec.Status != tasklor32::kSignalStatusTimeOut)
            LogMessage(156, "Error waiting signal in WinWaitForMultipleObjects");
          r = platform::WAIT_TIMEOUT;
          break;
        }
        if (rec.Param2 != wo->Seq()) continue;  // left over from an earlier wait
        if (rec.Param1 == 0) {
          r = wo->Result();
        } else {
          // The wait thread took a mutex and gave it back: take it ourselves.
          r = platform::WaitForMultipleObjects(count, handles, 0);
          if (r == platform::WAIT_TIMEOUT) {
            wo->Cancel();
            again = true;
          }
        }
        break;
      }
    }
  } catch (...) {
    wo->Cancel();
    PutCached(std::move(wo));
    throw;
  }
  wo->Cancel();
  PutCached(std::move(wo));
  return r;
}

// --- hand-overs -----------------------------------------------------------------

TThreadStopCheck::TThreadStopCheck(std::function<bool()> stopped)
    : FStopped(std::move(stopped)), FOuter(gThreadStopCheck) {
  gThreadStopCheck = this;
}
TThreadStopCheck::~TThreadStopCheck() { gThreadStopCheck = FOuter; }

bool ThisThreadStopRequested() {
  const TThreadStopCheck* check = gThreadStopCheck;
  return check && check->FStopped && check->FStopped();
}

void RunInTrustedTask(const std::string& comment, const tDynIntegerArray& args, TArgsMethod method) {
  tDynIntegerArray copy = args;
  if (IsInTrustedThread()) {
    method(copy);
    return;
  }
  CheckTasksVersion(122);
  // The call runs as a task on this thread: a short call (an XML request)
  // then costs no wake-up of a task thread nor of this one for the answer,
  // each more than the call itself; while another task holds the baton it
  // waits for its turn as a new task does.
  std::exception_ptr failure;
  bool terminated = false;
  const bool ran = tasklor32::RunTaskHere(
      [&](void*) {
        try {
          TProtocolStackGuard level;
          method(copy);
        } catch (...) {  // catch-all: task lib
          auto e = std::current_exception();
          if (tasklor32::IsTaskTerminate(e)) {
            terminated = true;
          } else {
            LogMessage(147, "Error running synchro proc from other thread");
            failure = e;
          }
        }
      },
      comment, nullptr, [] { return ThisThreadStopRequested(); });
  if (!ran) throw TTrustedTaskAbandoned("RunInTrustedTask: \"" + comment + "\" not run: the calling thread is stopping");
  // The caller is no task: it gets an exception it can handle.
  if (terminated) throw TTasksException("RunInTrustedTask: Task terminated.");
  if (failure) std::rethrow_exception(failure);
}

void RunInTrustedTaskNoWait(const std::string& comment, const tDynIntegerArray& args, TArgsMethod method) {
  auto* rec = new tDispatcherRec;
  rec->Args = args;
  rec->Method = std::move(method);
  int32_t h = NewTask(NoWaitTaskProc, 32764, true, comment.substr(0, 255), rec, 0);
  if (h < 0) {
    delete rec;
    throw TTasksException("RunInTrustedTaskNoWait: Can not create trusted task.");
  }
}

void RunInIndependentThread(const tDynIntegerArray& args, TArgsMethod method) {
  bool noSwitch = IsInTrustedThread() && GetNoSwitchMode();
  if (!IsInTrustedThread() || noSwitch) {
    if (noSwitch) WarnNoSwitch();
    tDynIntegerArray copy = args;
    method(copy);
    return;
  }
  std::unique_ptr<tIndependentThread> it = TakeCached<tIndependentThread>();
  it->Start(args, std::move(method));
  TSignalRec rec;
  bool got;
  try {
    got = WaitSignal(kSignalIndependentDone, rec, -1);
  } catch (...) {
    if (it->Busy()) it->Abandon();
    throw;
  }
  if (!got) {
    if (it->Busy()) it->Abandon();
    throw TTasksException("RunInIndependentThread:Waiting terminated.");
  }
  std::exception_ptr e = it->TakeException();
  PutCached(std::move(it));
  if (e) std::rethrow_exception(e);
}

void CheckTasksVersion(int32_t minimum) {
  if (TasksVersion() >= minimum) return;
  // 154 is an excepted code: the log call raises.
  LogFormatted(154, "Version of tasklor32.dll too low, %d needed", {minimum});
  RaisePending(154, Format("Version of tasklor32.dll too low, %d needed", {minimum}));
}

void FreeTaskCaches() {
  std::unique_ptr<tWaitObject> w;
  std::unique_ptr<tIndependentThread> i;
  {
    platform::TLockGuard g(g_caches.Lock);
    w = std::move(g_caches.Wait);
    i = std::move(g_caches.Independent);
  }
}

void TerminateAll() {
  tasklor32::TerminateAll();
  FreeTaskCaches();
}

void InitTasksModule() {
  ExceptErrors({110, 141, 154});
  AddIgnoreStackDelphiExceptionClassName("tTaskTerminate");
  tasklor32::SetLogProc([](int32_t code, const std::string& line) { LogMessage(code, line); });
  // The file utilities wait for threads and processes through this, so that
  // the other tasks keep running meanwhile.
  SetIdleWaitHook([](std::span<const int> fds, int64_t timeoutMs) -> int {
    tHandleArray hs;
    for (int fd : fds) {
      hs.push_back(platform::OpenFdHandle(fd));
      if (!hs.back()) return platform::WAIT_FAILED;
    }
    int32_t t = timeoutMs < 0 ? platform::INFINITE : static_cast<int32_t>(std::min<int64_t>(timeoutMs, INT32_MAX));
    return WinWaitForMultipleObjects(hs.size(), hs.data(), t, true);
  });
}

void DoneTasksModule() {
  SetIdleWaitHook(nullptr);
  FreeTaskCaches();
}

}  // namespace qv
