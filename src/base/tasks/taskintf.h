#pragma once
// The task host as its users see it: start tasks, send them signals, run a
// procedure in the task thread's synchronised context. The program's host is
// the task library (shell/taskhost.h, over base/tasks/tasks.h); tests hand in
// recording stand-ins. A terminated task leaves its waits by the library's own
// termination, tTaskTerminate, which task bodies let pass.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/taskterminate.h"

namespace qv {

// A task signal: its code and two 32-bit parameters. Text carries the input
// of a card-reader signal (the first parameter's string).
struct TTaskSignal {
  uint32_t Code = 0;
  uint32_t Param1 = 0;
  uint32_t Param2 = 0;
  std::string Text;
};

using TTaskHandle = intptr_t;

// Card-reader input signals; their first parameter carries the input text.
inline bool IsCardReaderSignal(uint32_t code) {
  return (code >= 33025 && code <= 33027) || code == 33034 || code == 33035;
}

// What a task body sees of its own task.
class ITaskContext {
 public:
  virtual ~ITaskContext() = default;
  // Waits for the next signal up to timeoutMs (-1: no limit); false on time-out.
  // Raises tTaskTerminate when the task library ends the task.
  virtual bool GetSignalWithTimeOut(TTaskSignal& signal, int timeoutMs) = 0;
  bool WaitSignal(TTaskSignal& signal) { return GetSignalWithTimeOut(signal, -1); }
};

class ITaskHost {
 public:
  virtual ~ITaskHost() = default;
  virtual TTaskHandle NewTask(const std::string& name, int stackSize, std::function<void(ITaskContext&)> body) = 0;
  virtual void SendSignal(TTaskHandle task, const TTaskSignal& signal) = 0;
  // Runs proc in the synchronised context of the task thread, without
  // waiting. owner: the object proc belongs to (ObjectDestroyed drops its
  // calls still pending).
  virtual void RunSynchroProc(std::function<void()> proc, const void* owner = nullptr) = 0;
  virtual void ObjectDestroyed(const void* owner) { (void)owner; }
  // While set, the message loop runs no tasks (set at load, cleared by the start message).
  virtual void SetTaskDriverSuspended(bool suspended) = 0;
  // Ends all tasks; called once at program end.
  virtual void TerminateAll() = 0;
};

}  // namespace qv
