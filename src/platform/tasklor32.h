#pragma once
// The cooperative task library. Each task runs on an operating-system thread
// of its own, but only the holder of a single baton runs: the baton passes
// only at the library's switch points (signal waits, sleeps, yields), so that
// exactly one task runs at a time, each with its own stack and thread-local
// state. The process's main thread is the task thread and its main
// task (handle 0); it drives the others by yielding from its message loop.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysobj.h"
#include "platform/taskterminate.h"

namespace qv {

// What a signal wait fills in. Status: 0 a signal was taken, 1 the time-out
// passed, 2 the caller is no task.
struct TSignalRec {
  int32_t Status = 0;
  int32_t Code = 0;
  intptr_t Param1 = 0;
  intptr_t Param2 = 0;
};

struct TTaskInfo {
  int32_t Handle = -1;
  bool Exists = false;  // false once the task has ended
  std::string Comment;
  void* Data = nullptr;
  int64_t ThreadId = 0;  // OS thread id (gettid)
};

}  // namespace qv

namespace qv::tasklor32 {

enum : int32_t { kSignalStatusTaken = 0, kSignalStatusTimeOut = 1, kSignalStatusNoTask = 2 };

using TTaskProc = std::function<void(void* data)>;
// Integer arguments of synchronised procedures and hand-overs.
using TSynchroArgs = std::vector<int32_t>;
using TArgsMethod = std::function<void(TSynchroArgs& args)>;

// The library's version number.
constexpr int32_t kTasksVersion = 130;
int32_t TasksVersion();

// Starts a task; the result is its handle (above 0), negative on failure.
// The stack size is a minimum: each task gets a full thread stack. The task
// may run on the thread of an ended task, but with nothing of that task's
// (signals, thread vars, termination, no-switch mode, handle).
int32_t NewTask(TTaskProc proc, int32_t stackSize, bool flag, const std::string& comment, void* data,
                intptr_t param);
// Runs proc(data) as a new task on the calling thread, which is no task's
// thread: the task waits for its turn behind the ready ones as a new task
// does (not at all when no task holds the baton) and hands the baton on
// when proc returns. A short call of another thread so enters the task
// thread without waking a task thread for it and the caller again for the
// answer. The modules' per-thread state (AddTaskThreadReset) is put aside
// meanwhile. stopped, when given, is asked every 100 ms while the turn is
// awaited: once it says yes, proc never runs and the result is false.
// proc's exception (tTaskTerminate for a task that was ended) reaches the
// caller after the baton went on. Raises std::logic_error on a task thread.
bool RunTaskHere(const TTaskProc& proc, const std::string& comment, void* data,
                 const std::function<bool()>& stopped);
// Queues a signal to task; false when it does not exist. Any thread.
bool SendSignal(int32_t task, int32_t code, intptr_t param1, uint8_t flag, intptr_t param2);
// Waits for the next signal of any code. timeoutMs -1 is no time-out.
bool GetSignalWithTimeOut(TSignalRec& rec, int32_t timeoutMs);
// Waits for a signal of code; signals of other codes queued before it are dropped.
bool WaitSignal(int32_t code, TSignalRec& rec, int32_t timeoutMs);
// Waits for a signal of code; signals of other codes stay queued.
bool WaitSignalIgnoreOther(int32_t code, TSignalRec& rec, int32_t timeoutMs);
// Drops the pending signals of code for task.
void RemoveSignals(int32_t task, int32_t code);

void TerminateEx(int32_t task, int32_t flags);
bool Terminated();
// Ends every task but the main task and the caller, waiting until they have ended.
void TerminateAll();

int32_t GetTaskHandle();   // 0 for the main task, -1 outside the task thread
int32_t GetTaskCount();    // tasks alive, main task included
// Threads of ended tasks parked for the next new tasks (a few, for a while).
int32_t GetParkedThreadCount();
// Adds a procedure run on a task's thread before each task starts: a module
// that keeps per-thread state outside the task's scopes clears it there, so
// that a reused thread passes nothing from one task to the next.
// save, when given, serves a task run on a thread that is no task thread
// (RunTaskHere): it leaves the state as reset does and returns what puts
// the thread's own state back once the task has ended.
using TThreadStateSave = std::function<std::function<void()>()>;
void AddTaskThreadReset(std::function<void()> reset, TThreadStateSave save = nullptr);
std::optional<TTaskInfo> GetTaskInfo(int32_t task);  // nothing for an unknown handle
int32_t FindTaskByComment(const std::string& comment, int32_t flags);
bool IsInTrustedThread();

int32_t GetTimeFromSwitch();    // ms since the running task got the baton
// Whether the calling task holds the baton and a yield now would only let
// tasks begin that have not yet run at all: no task that has run (the main
// task included) is ready or past its time-out, and the caller is not
// being ended. A task that is ready only because it stepped aside for
// others (SetSteppingAside) counts as no reason to yield: two such tasks
// would otherwise hand the baton back and forth at every such point.
// False outside the task thread.
bool OnlyNewTasksWait();
// Marks the calling task (it holds the baton) as stepping aside for tasks
// that have run, until it calls again with false once it has the baton back.
void SetSteppingAside(bool on);
int32_t GetSystemSleepTime();   // 0 when a task is ready, else ms to the next time-out
void StopSleeping();
platform::THandle GetSignalExistsHandle();

void SetNoSwitchMode(bool on);
bool GetNoSwitchMode();
// Whether the calling task has held the baton for thresholdMs or more and
// may hand it on (not in no-switch mode); false outside the task thread.
// Takes no lock: cheap enough to ask once an item of a long loop.
bool IsSwitchDue(int32_t thresholdMs);

int32_t CreateThreadVar(int32_t size);
void SetThreadVar(int32_t index, const void* value);
void GetThreadVar(int32_t index, void* buffer);

// Synchronised procedures: queued from any thread, run by ExecuteSynchroProcs
// in the main task. With wait the caller returns after the procedure ran and
// gets its exception. owner names the object the procedure belongs to, so
// that ObjectDestroied can drop it.
int32_t RunSynchroProc(const TSynchroArgs& args, bool wait, TArgsMethod method, void* owner,
                       int32_t flags);
void ExecuteSynchroProcs();
void ObjectDestroied(void* object);

bool IsInitializeFinalize();
void SetInitializeFinalize(bool on);

// Watchdog: logs all tasks when one keeps the baton longer than ms (0 or less: off).
void SetWatchdogTimeout(int32_t ms);
// Prints every task with its stack into the library's log.
void PrintAllStacks();
// Where the library writes its own lines (watchdog, stacks, unhandled task exceptions).
using TLogProc = std::function<void(int32_t code, const std::string& line)>;
void SetLogProc(TLogProc proc);

}  // namespace qv::tasklor32
