#pragma once
// Interim task host until the task library is in place: each task runs on a
// thread of its own with a signal queue; synchronised procedures go to the
// main message loop.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/msgloop.h"
#include "shell/shellintf.h"

namespace qv {

class TThreadTaskHost : public ITaskHost {
 public:
  explicit TThreadTaskHost(TMessageLoop& loop) : FLoop(loop) {}
  ~TThreadTaskHost() override { TerminateAll(); }

  TTaskHandle NewTask(const std::string& name, int stackSize, std::function<void(ITaskContext&)> body) override;
  void SendSignal(TTaskHandle task, const TTaskSignal& signal) override;
  void RunSynchroProc(std::function<void()> proc) override;
  void SetTaskDriverSuspended(bool suspended) override;
  void TerminateAll() override;

  bool TaskDriverSuspended() const;

 private:
  struct TTask : ITaskContext {
    std::string Name;
    std::mutex Lock;
    std::condition_variable Cond;
    std::deque<TTaskSignal> Signals;
    bool Terminated = false;
    std::thread Thread;
    bool GetSignalWithTimeOut(TTaskSignal& signal, int timeoutMs) override;
  };
  TMessageLoop& FLoop;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TTask>> FTasks;
  bool FSuspended = true;
};

}  // namespace qv
