#pragma once
// The services that the launcher and the start-up sequence reach in other
// subsystems, gathered in TShellServices. Each subsystem declares its
// contract in its own headers; app/ hands the implementations to the shell at
// start, and until a subsystem is in place its recording stand-in serves
// (testing/standins.h).
#include <cstdint>
#include <functional>
#include <string>

#include "base/log/errmanintf.h"
#include "catalogue/catalogue.h"
#include "devices/printers.h"
#include "devices/station.h"
#include "kernel/kernelintf.h"
#include "orders/ordermodel.h"
#include "refs/refsyncintf.h"
#include "remote/remoteintf.h"
#include "script/scripthost.h"
#include "shell/power.h"
#include "shell/selfupdate.h"

namespace qv {

// ---- Tasks (task library) ------------------------------------------------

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
  // Raises ETaskTerminated when the task library ends the task.
  virtual bool GetSignalWithTimeOut(TTaskSignal& signal, int timeoutMs) = 0;
  bool WaitSignal(TTaskSignal& signal) { return GetSignalWithTimeOut(signal, -1); }
};

// Thrown out of a task's waits when the task library terminates it; task
// bodies let it pass.
struct ETaskTerminated {};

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

// Everything the shell reaches; none of the pointers may be null.
struct TShellServices {
  ITaskHost* Tasks = nullptr;
  IKernel* Kernel = nullptr;
  IErrorManager* Errors = nullptr;
  IStationStartup* Station = nullptr;
  ICatalogue* Catalogue = nullptr;
  IPrinters* Printers = nullptr;
  IScriptHost* Scripts = nullptr;
  IOrderModel* Orders = nullptr;
  IRefSync* RefSync = nullptr;
  IRemoteInterfaces* Remote = nullptr;
  ISelfUpdate* SelfUpdate = nullptr;
  ISystemPower* Power = nullptr;
};

}  // namespace qv
