/*
 * Runs each task on a thread of its own. SendSignal puts signals into the task's queue and wakes
 * it; the body takes them in order through GetSignalWithTimeOut. FLock guards the task list and
 * each task's Lock its queue; where both are needed, FLock is taken first.
 */
#include "shell/tasks.h"

#include <chrono>

#include "shell/shelllog.h"

namespace qv {

bool TThreadTaskHost::TTask::GetSignalWithTimeOut(TTaskSignal& signal, int timeoutMs) {
  std::unique_lock<std::mutex> g(Lock);
  auto ready = [this] { return Terminated || !Signals.empty(); };
  if (timeoutMs < 0)
    Cond.wait(g, ready);
  else
    Cond.wait_for(g, std::chrono::milliseconds(timeoutMs), ready);
  // Tested before the queue: signals still waiting at termination are dropped.
  if (Terminated) throw ETaskTerminated{};
  if (Signals.empty()) return false;
  signal = std::move(Signals.front());
  Signals.pop_front();
  return true;
}

TTaskHandle TThreadTaskHost::NewTask(const std::string& name, int, std::function<void(ITaskContext&)> body) {
  auto task = std::make_unique<TTask>();
  TTask* t = task.get();
  t->Name = name;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The list owns the task before its thread starts; the thread's plain pointer stays valid
    // because TerminateAll joins before freeing.
    FTasks.push_back(std::move(task));
  }
  t->Thread = std::thread([t, body = std::move(body)] {
    try {
      body(*t);
    } catch (const ETaskTerminated&) {
    } catch (const std::exception& e) {
      ShellLogError(0, FormatText("Task \"%s\" ended with an error: %s", t->Name.c_str(), e.what()));
    }
  });
  return reinterpret_cast<TTaskHandle>(t);
}

void TThreadTaskHost::SendSignal(TTaskHandle task, const TTaskSignal& signal) {
  std::lock_guard<std::mutex> g(FLock);
  // The handle is only compared, so one not in the list is ignored.
  for (auto& t : FTasks)
    if (reinterpret_cast<TTaskHandle>(t.get()) == task) {
      std::lock_guard<std::mutex> tg(t->Lock);
      t->Signals.push_back(signal);
      t->Cond.notify_one();
    }
}

void TThreadTaskHost::RunSynchroProc(std::function<void()> proc) { FLoop.Post(std::move(proc)); }

void TThreadTaskHost::SetTaskDriverSuspended(bool suspended) {
  std::lock_guard<std::mutex> g(FLock);
  FSuspended = suspended;
}

bool TThreadTaskHost::TaskDriverSuspended() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSuspended;
}

void TThreadTaskHost::TerminateAll() {
  std::vector<std::unique_ptr<TTask>> tasks;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Joining happens without FLock, as a body still calling SendSignal would otherwise block for
    // good. All tasks are flagged before the first join, so they wind down together.
    tasks.swap(FTasks);
  }
  for (auto& t : tasks) {
    std::lock_guard<std::mutex> tg(t->Lock);
    t->Terminated = true;
    t->Cond.notify_all();
  }
  for (auto& t : tasks)
    if (t->Thread.joinable()) t->Thread.join();
}

}  // namespace qv
