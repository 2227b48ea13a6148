// The kernel's task table over the task library.
#include "base/tasks/tasks.h"
#include "kernel/kestrix.h"

namespace qv::kestrix {

void UseTaskLibrary() {
  TKernelTaskHooks k;
  k.IsTaskThread = [] { return IsInTrustedThread(); };
  k.RunBlocking = [](const std::function<void()>& wait) {
    RunInIndependentThread({}, [wait](tDynIntegerArray&) { wait(); });
  };
  k.CurrentTask = [] { return GetTaskHandle(); };
  k.SendSignal = [](int32_t task, int32_t code, intptr_t p1, intptr_t p2) {
    return SendSignal(task, code, p1, 0, p2);
  };
  k.RunInTrustedTask = [](const std::string& comment, const std::function<void()>& proc) {
    RunInTrustedTask(comment, {}, [&proc](tDynIntegerArray&) { proc(); });
  };
  k.RunInTaskNoWait = [](const std::string& comment, std::function<void()> proc) {
    RunInTrustedTaskNoWait(comment, {}, [proc = std::move(proc)](tDynIntegerArray&) { proc(); });
  };
  SetKernelTaskHooks(std::move(k));
}

}  // namespace qv::kestrix
