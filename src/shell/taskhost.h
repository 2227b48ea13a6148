#pragma once
// The shell's tasks on the cooperative task library (base/tasks/tasks.h): the
// tasks run one at a time on the task thread, driven from the main event
// loop by the task driver (base/tasks/taskdriver.h), which stays idle while
// TaskDriverSuspended is set.
#include <map>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/tasklor32.h"
#include "shell/shellintf.h"

namespace qv {

class TTaskLibraryHost : public ITaskHost {
 public:
  TTaskLibraryHost() = default;
  ~TTaskLibraryHost() override;
  TTaskLibraryHost(const TTaskLibraryHost&) = delete;
  TTaskLibraryHost& operator=(const TTaskLibraryHost&) = delete;

  // The body gets the task's signals; a body that ends by the library's
  // termination ends quietly, any other failure is logged.
  TTaskHandle NewTask(const std::string& name, int stackSize, std::function<void(ITaskContext&)> body) override;
  // A signal with a text (card-reader input) carries it as its first
  // parameter. Card-reader signals sent by the device drivers themselves
  // carry a pointer to a short string (length byte, then the characters).
  void SendSignal(TTaskHandle task, const TTaskSignal& signal) override;
  void RunSynchroProc(std::function<void()> proc, const void* owner = nullptr) override;
  void ObjectDestroyed(const void* owner) override;
  void SetTaskDriverSuspended(bool suspended) override;
  void TerminateAll() override;

  // The signal record as a task body sees it; texts sent through this host
  // are handed over once and then freed.
  TTaskSignal FromRecord(const TSignalRec& rec);

 private:
  platform::TMutex FLock;
  // Texts in flight, by the address passed as the first parameter.
  std::map<intptr_t, std::unique_ptr<std::string>> FTexts GUARDED_BY(FLock);
};

}  // namespace qv
