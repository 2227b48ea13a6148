#pragma once
// The services that the launcher and the start-up sequence reach in other
// subsystems, gathered in TShellServices. Each subsystem declares its
// contract in its own headers; app/ hands the implementations to the shell at
// start (docs/architecture.md lists them), with the null objects of
// shell/nullservices.h where a start-up shape has nothing to do.
#include "base/log/errmanintf.h"
#include "base/tasks/taskintf.h"
#include "catalogue/catalogue.h"
#include "devices/printers.h"
#include "devices/station.h"
#include "kernel/kernelintf.h"
#include "orders/ordermodel.h"
#include "refs/model/refsyncintf.h"
#include "remote/remoteintf.h"
#include "script/scripthost.h"
#include "shell/power.h"
#include "shell/selfupdate.h"

namespace qv {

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
