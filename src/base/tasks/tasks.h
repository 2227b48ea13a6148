#pragma once
// The task library binding: the task vocabulary of the whole program over the
// cooperative task library (platform/tasklor32.h). All tasks run on the task
// thread, one at a time; a task loses the processor only inside the waits of
// this module. Other threads reach task data through RunInTrustedTask or
// RunSynchroProc; a task that must block on the operating system uses
// WinWaitForMultipleObjects or RunInIndependentThread.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/object/stdtypes.h"
#include "platform/sysobj.h"
#include "platform/tasklor32.h"

namespace qv {

using platform::THandle;
using platform::tHandleArray;
using tasklor32::RethrowIfTaskTerminate;
using tasklor32::TArgsMethod;
using tasklor32::TTaskProc;
using tasklor32::tTaskTerminate;

// Failures of this binding.
class TTasksException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signal codes of this module.
constexpr int32_t kSignalYield = 5;
constexpr int32_t kSignalSectionHandOver = 7;
constexpr int32_t kSignalIndependentDone = 9;
constexpr int32_t kSignalHandleWait = 32767;
constexpr int32_t kSignalNever = 2147483647;  // never sent: waiting for it is a sleep

// A task running this long since it got the processor should let the others run (ms).
extern std::atomic<int32_t> SwitchThreshold;

// Forwarders to the task library.
int32_t NewTask(TTaskProc proc, int32_t stackSize, bool flag, const std::string& comment, void* data,
                intptr_t param = 0);
bool SendSignal(int32_t task, int32_t code, intptr_t param1, uint8_t flag, intptr_t param2);
bool Terminated();
int32_t GetTaskHandle();
int32_t GetTimeFromSwitch();
std::optional<TTaskInfo> GetTaskInfo(int32_t task);
int32_t FindTaskByComment(const std::string& comment, int32_t flags = 0);
int32_t GetSystemSleepTime();
void SetNoSwitchMode(bool on);
bool GetNoSwitchMode();
int32_t CreateThreadVar(int32_t size);
void SetThreadVar(int32_t index, const void* value);
void GetThreadVar(int32_t index, void* buffer);
void StopSleeping();
THandle GetSignalExistsHandle();
bool IsInitializeFinalize();
void ExecuteSynchroProcs();
void ObjectDestroied(void* object);
void SetWatchdogTimeout(int32_t ms);
void PrintAllStacks();
int32_t TasksVersion();
void RemoveSignals(int32_t task, int32_t code);

// Runs method with args in the synchronised context of the task thread (the
// message loop's ExecuteSynchroProcs); with wait the caller returns after it
// ran and receives its exception. owner is the object the method belongs to
// (ObjectDestroied drops its pending calls).
int32_t RunSynchroProc(const tDynIntegerArray& args, bool wait, TArgsMethod method, void* owner = nullptr);
int32_t RunSynchroProcEx(const tDynIntegerArray& args, bool wait, TArgsMethod method, void* owner,
                         int32_t flags);

// Signal waits (WarnNoSwitch first). timeoutMs -1: no time-out.
bool GetSignalWithTimeOut(TSignalRec& rec, int32_t timeoutMs);
bool GetSignal(TSignalRec& rec);
bool WaitSignal(int32_t code, TSignalRec& rec, int32_t timeoutMs);
bool WaitSignalIgnoreOther(int32_t code, TSignalRec& rec, int32_t timeoutMs);

void TerminateTask(int32_t task);
bool IsInTrustedThread();
// The task's comment; "Illegal task N 123" for an unknown handle 123, "Undefined task N 123" for an
// ended one (log lines are matched by these texts).
std::string GetTaskName(int32_t task);
void WarnNoSwitch();

void TaskSleep(int32_t ms);
bool SwitchTasks();
void SwitchTasksEx(bool sleepFirst);
bool IsSwitchDue();
void SwitchTasksIfDue();
// SwitchTasks, except while the caller's turn is not yet due and only tasks
// that have not begun yet would run: they begin at the caller's next switch
// point, no later than a long loop's SwitchTasksIfDue would let them; a task
// that has run (the main task included) always gets its turn. For the yields
// between the steps of a short request, so that requests waiting behind it
// start without a hand-over of the turn after each step.
void SwitchTasksUnlessOnlyNew();

// Task critical section: embedded in the object it guards; InitTCS when the
// object is made, DoneTCS(enter first) when it is destroyed.
constexpr int32_t kTCSQueueSize = 640;
struct tTaskCriticalSection {
  int32_t LockCount = 0;
  int32_t QueueLength = 0;
  std::array<int32_t, kTCSQueueSize> Queue{};  // Queue[0] owns while QueueLength > 0
  THandle Mutex;  // set once a thread outside the task thread took the section
  // True from the moment Mutex is set until DoneTCS (read without the mode
  // lock, through std::atomic_ref: once set, Mutex stays as it is).
  bool MutexMode = false;
};
void InitTCS(tTaskCriticalSection& s);
bool EnterTCS(tTaskCriticalSection& s, int32_t timeoutMs = -1, bool priority = false, bool logTimeout = true);
void LeaveTCS(tTaskCriticalSection& s);
void DoneTCS(tTaskCriticalSection& s, bool enterFirst);

class tReadersWriterCriticalSection {
 public:
  tReadersWriterCriticalSection() { InitTCS(Section); }
  ~tReadersWriterCriticalSection() { DoneTCS(Section, true); }
  tReadersWriterCriticalSection(const tReadersWriterCriticalSection&) = delete;
  tReadersWriterCriticalSection& operator=(const tReadersWriterCriticalSection&) = delete;
  tTaskCriticalSection Section;
};

// Waits for any one of count handles without stopping the other tasks; the
// result is that of the system wait (0 + i, 128 + i, 258 time-out, -1 failure).
int WinWaitForMultipleObjects(size_t count, const THandle* handles, int32_t timeoutMs, bool ignoreOtherSignals);

// The hand-over record of RunInTrustedTask.
struct tDispatcherRec {
  tDynIntegerArray Args;
  TArgsMethod Method;
  THandle Event;  // empty when nobody waits
  std::exception_ptr Exception;
};

// Runs method in the task thread: at once when called there, otherwise as a
// new task named comment that runs on the calling thread once it has the
// baton (tasklor32::RunTaskHere), so that the call costs no hand-over to
// another thread and back; its exception is raised again.
// A caller whose thread is asked to stop (TThreadStopCheck) while the task
// has not begun gives up: the method never runs and TTrustedTaskAbandoned is
// raised. The task thread may be the very one waiting for the caller to end.
void RunInTrustedTask(const std::string& comment, const tDynIntegerArray& args, TArgsMethod method);
class TTrustedTaskAbandoned : public TTasksException {
 public:
  using TTasksException::TTasksException;
};

// The stop check of the calling thread: while one is in place, waits and
// transfers of this thread that may block long ask it whether to give up
// (a thread that is being stopped and joined). Scopes nest; the innermost
// answers. Event threads put one in place that answers their Terminated().
class TThreadStopCheck {
 public:
  explicit TThreadStopCheck(std::function<bool()> stopped);
  ~TThreadStopCheck();
  TThreadStopCheck(const TThreadStopCheck&) = delete;
  TThreadStopCheck& operator=(const TThreadStopCheck&) = delete;

 private:
  std::function<bool()> FStopped;
  TThreadStopCheck* FOuter;
  friend bool ThisThreadStopRequested();
};
// Whether the calling thread's stop check asks it to stop (false without one).
bool ThisThreadStopRequested();
// Always through a new task and without waiting; failures are only logged.
void RunInTrustedTaskNoWait(const std::string& comment, const tDynIntegerArray& args, TArgsMethod method);
// Runs method on an ordinary thread while the other tasks keep running; its
// exception is raised again in the calling task.
void RunInIndependentThread(const tDynIntegerArray& args, TArgsMethod method);

void CheckTasksVersion(int32_t minimum);
// a - b of two millisecond tick counts, right across the 32-bit wrap-around.
inline int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
// Ends all tasks and frees the cached helper threads; the program's last step.
void TerminateAll();
void FreeTaskCaches();

// Module start and end.
void InitTasksModule();
void DoneTasksModule();

}  // namespace qv
