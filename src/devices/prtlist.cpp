/*
 * Keeps one process-wide chain of this station's devices and carries remote and grid calls to the
 * right one. StartPrinters creates or reuses the list, empties it, adds a device per printer line,
 * sets gPrintersReady and then notifies the devices; StopPrinters clears the flag before it
 * empties the list, and DonePrinters lets the list go. gListLock guards the pointer to the list
 * and the registration flag, FLock a list's head and logger table; walks along the chain and
 * driver calls run without either. TPrinterServer packs settings, environment and callbacks into a
 * TPrintersConfig and passes its calls on to the free functions.
 */
#include "devices/prtlist.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/errors/modstart.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "devices/devclasses.h"
#include "devices/libnames.h"
#include "devices/paramora.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/dynlib.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

tErrorDescriptor erPrinterNotFound{.Code = kPrinterNotFoundCode, .SkipOSError = true,
                                   .Text = "Printer not found %s #%d"};
tErrorDescriptor erPrintersInit{.Code = kPrintersInitCode, .SkipOSError = true,
                                .Text = "Exception in printers initialization"};
tErrorDescriptor erIllegalPrinterDll{.Code = kIllegalPrinterDllCode, .SkipOSError = true,
                                     .Text = "Illegal printer DLL '%s'."};
tErrorDescriptor erNoDriverForLogger{.Code = kNoDriverForLoggerCode, .SkipOSError = true,
                                     .Text = "No driver for local logger device %s(%d)"};


constexpr int kGridColumns = 8;
constexpr size_t kShortText = 255;

// A library name from reference data stands for a file in the drivers
// folder only: no folder, no "..", no ';' that would make it a list.
// A length-prefixed text of a registry record.
std::string ShortString(const uint8_t* field, size_t size) {
  // The length byte is capped to what the field can hold: with size 13 and a length byte of 200,
  // 12 characters are read. size must be at least 1.
  size_t n = std::min<size_t>(field[0], size - 1);
  return std::string(reinterpret_cast<const char*>(field) + 1, n);
}

// The configured name of a line's device (its device item's name); empty
// when the line has none or the reference data cannot say.
std::string ConfiguredName(IStationDeviceData& data, const TCashConfig& line) {
  // The name is an extra, so a failing look-up costs only the name and not the device; a task
  // termination still passes through.
  try {
    const int ident = data.DeviceIdentFor(line);
    if (ident == 0) return {};
    std::optional<TStationDevice> device = data.FindDevice(ident);
    return device ? device->Name : std::string();
  } catch (...) {
    RethrowIfTaskTerminate();
    return {};
  }
}

// The process's list and its state.
platform::TMutex gListLock;
std::shared_ptr<TPrinters> gPrinters GUARDED_BY(gListLock);
bool gFunctionsRegistered GUARDED_BY(gListLock) = false;
std::atomic<bool> gPrintersReady{false};
// Starts as a constant null, so a value stored while other static objects are being constructed is
// not overwritten.
std::atomic<void (*)()> gFirstStartRegistration{nullptr};

// Hands out a counted copy, so a caller's list stays alive even when DonePrinters drops the
// process's pointer meanwhile.
std::shared_ptr<TPrinters> CurrentList() {
  platform::TLockGuard l(gListLock);
  return gPrinters;
}

}  // namespace

// ---- TPrinters

TPrinters::TPrinters(IStationDeviceData& data, std::shared_ptr<const TPrinterEnv> env)
    : FData(data), FEnv(env ? std::move(env) : std::make_shared<const TPrinterEnv>()) {
  // Without a kernel (a station without network, the tests) there is no
  // caller that could go away.
  const std::string self = kestrix::ThisServer();
  if (!self.empty()) {
    uint32_t handle = 0;
    // The handler captures this, so it is registered under this object and the destructor can
    // withdraw it by the same key.
    kestrix::ListenEvent(kestrix::kStationGoneEvent, self, handle, this,
                         [this](const uint8_t* block, size_t size) { OnCancelLocksEvent(block, size); });
  }
}

TPrinters::~TPrinters() {
  // Withdrawn before the devices go, because the handler walks the very list that Clear takes
  // apart.
  kestrix::StopListenEventsByObject(this);
  try {
    Clear();
  } catch (...) {  // catch-all: no throw
    LogMessage(kLogAreaDevices, "The printer list could not shut its devices down");
  }
}

// Resolves the library, registers it, links the new device in front and only then binds the
// driver. A library that is missing or does not load is reported through DeviceNotStarted and
// leaves the list as it was, so the start goes on with the next line; a failed binding raises.
void TPrinters::AddDevice(const TCashConfig& line, std::optional<int> paramRecordClass) {
  const std::string folder = modvane::GetDriversFolder();
  // The file the name stands for: what the operator finds, or puts, there.
  const bool plain = IsPlainLibraryName(line.FileName);
  const std::string path = plain ? modvane::ResolveLibraryName(folder, line.FileName) : std::string();
  // The operator sees the resolved path, else the folder with the first file name the platform
  // would try, else the folder with the name as configured.
  const std::string shown =
      !path.empty() ? path : folder + (plain ? platform::LibraryFileNames(line.FileName).front() : line.FileName);
  if (FEnv->StartupStatus) FEnv->StartupStatus(shown);
  else LogMessage(kLogAreaStationStatus, shown);
  // Not a library of the drivers folder: the device is not there.
  const std::string device = line.FileName + "#" + std::to_string(line.Number + 1);
  if (path.empty()) {
    LogFormatted(kLogAreaDevices, "%s#%d: no such driver library in %s", {line.FileName, line.Number + 1, folder});
    if (FEnv->DeviceNotStarted)
      FEnv->DeviceNotStarted(device, "device " + device + " is not started: " +
                                         MissingDriverLibraryText(folder, line.FileName));
    return;
  }
  // A translation that does not fit the arguments leaves the text as it is.
  std::string description;
  try {
    description = Format(ParamsTranslate("Driver of class %d"), {line.ModClass});
  } catch (...) {
    RethrowIfTaskTerminate();
    description = Format("Driver of class %d", {line.ModClass});
  }
  if (description.size() > kShortText) description.resize(kShortText);
  int32_t index = -1;
  modvane::TDLLInfo info;
  // The order matters: CopyDLLInfo reads the index that RegisterDLLs fills in, so it is asked only
  // after a successful registration.
  if (modvane::RegisterDLLs(line.FileName.c_str(), 2, 0xFFFE, line.Number, index, 0, description) < 1 ||
      !modvane::CopyDLLInfo(index, info)) {
    if (FEnv->DeviceNotStarted)
      FEnv->DeviceNotStarted(device, "device " + device + " is not started: " +
                                         UnloadableDriverLibraryText(path, modvane::LastLibraryLoadError()));
    return;
  }
  TPrinterSetup setup;
  setup.Library = info.Handle;
  // The two fields are joined with no separator in between; the path relies on the folder field
  // bringing its own.
  setup.LibraryPath = ShortString(info.Folder, sizeof info.Folder) + ShortString(info.FileName, sizeof info.FileName);
  setup.DriverName = line.FileName;
  setup.Number = line.Number;
  setup.DeviceClass = line.ModClass;
  setup.ParamRecordClass = paramRecordClass;
  setup.DeviceName = ConfiguredName(FData, line);
  iCashPrinterPtr printer(new TPrinter(FEnv, std::move(setup)));
  {
    platform::TLockGuard l(FLock);
    // Linked to the old head before it becomes the head, so whoever takes the new head finds the
    // older devices behind it.
    printer->GetPrinter()->SetNext(FHead);
    FHead = printer;
  }
  try {
    TProtocolStackGuard level;
    // Raised inside the try, so a refused library also runs through the handler below: the device
    // is unlinked and the caller gets erPrintersInit.
    if (!printer->BindDriver()) RaiseCodedError(erIllegalPrinterDll, {path});
  } catch (...) {
    RethrowIfTaskTerminate();
    {
      platform::TLockGuard l(FLock);
      // FLock was free while the driver was bound, so the device need not be the head any more;
      // otherwise its predecessor is searched and linked past it.
      if (FHead == printer) FHead = printer->GetNext();
      else
        for (iCashPrinterPtr p = FHead; p; p = p->GetNext())
          if (p->GetNext() == printer) {
            p->GetPrinter()->SetNext(printer->GetNext());
            break;
          }
    }
    // Cut only after the chain has been closed around the device, as its link is needed for that;
    // afterwards the removed object no longer holds on to the rest of the list.
    printer->GetPrinter()->SetNext(nullptr);
    RaiseCodedErrorNoArgs(erPrintersInit);
  }
  // A driver that did not start has told it (BindDriver); one that did
  // serves again.
  if (FEnv->DeviceNotStarted && printer->GetPrinter()->StartFailure().empty()) FEnv->DeviceNotStarted(device, "");
}

iCashPrinterPtr TPrinters::Head() {
  platform::TLockGuard l(FLock);
  return FHead;
}

// The walk starts at the newest device, so of two with the same name and number the one added last
// is found. The number is the configured one, without the 1 that messages add.
iCashPrinterPtr TPrinters::Find(const std::string& name, int32_t number) {
  for (iCashPrinterPtr p = Head(); p; p = p->GetNext())
    if (p->GetNumber() == number && SameText(p->GetDriverName(), name)) return p;
  return nullptr;
}

iCashPrinterPtr TPrinters::At(int row) {
  if (row < 0) return nullptr;
  iCashPrinterPtr p = Head();
  // Row 2 follows two links; a row past the end runs into the null link and gives nullptr.
  for (; p && row > 0; --row) p = p->GetNext();
  return p;
}

int TPrinters::Count() {
  int n = 0;
  for (iCashPrinterPtr p = Head(); p; p = p->GetNext()) ++n;
  return n;
}

void TPrinters::Clear() {
  iCashPrinterPtr head;
  {
    platform::TLockGuard l(FLock);
    // Taking the whole chain out in one step shows new readers an empty list at once and lets the
    // drivers shut down without FLock. A second Clear finds nothing to do.
    head = std::exchange(FHead, nullptr);
    // Logger entries of this station hold pointers to devices, so they have to go too, or they
    // would keep the devices alive.
    FLoggers.clear();
  }
  // Each device on its own, so that one failing driver does not keep the
  // others from shutting down; the links go so that each object goes with
  // its last user.
  for (iCashPrinterPtr p = std::move(head); p;) {
    try {
      p->DoneDriver();
    } catch (...) {
      RethrowIfTaskTerminate();
      LogFormatted(kLogAreaDevices, "%s#%d Done failed: %s",
                   {p->GetDriverName(), p->GetNumber() + 1, GetExceptionMessage()});
    }
    // Fetched before the link is cut, otherwise the rest of the chain would be lost.
    iCashPrinterPtr next = p->GetNext();
    p->GetPrinter()->SetNext(nullptr);
    p = std::move(next);
  }
}

// Needs the devices to be in the list already, since local loggers are looked up with Find. The
// table is built aside and swapped in whole, so a missing driver raises with the previous table
// untouched.
void TPrinters::BuildLoggerList() {
  std::vector<TPrintLoggerInfo> loggers;
  for (const TStationDevice& d : FData.PrintLoggerDevices()) {
    TPrintLoggerInfo info;
    if (d.ThisStation) {
      info.Printer = Find(d.Module, d.ModuleNum);
      if (!info.Printer) RaiseCodedError(erNoDriverForLogger, {d.Name, d.ModuleNum});
    } else {
      info.DeviceIdent = d.Ident;
    }
    loggers.push_back(std::move(info));
  }
  platform::TLockGuard l(FLock);
  FLoggers = std::move(loggers);
}

std::vector<TPrintLoggerInfo> TPrinters::Loggers() {
  platform::TLockGuard l(FLock);
  return FLoggers;
}

void TPrinters::NotifyStarted() {
  // Comes first: when a logger has no driver this raises, and no device has been told yet that all
  // have started.
  BuildLoggerList();
  for (iCashPrinterPtr p = Head(); p; p = p->GetNext()) p->GetPrinter()->NotifyPrintersStarted();
}

void TPrinters::OnCancelLocksEvent(const uint8_t* block, size_t size) {
  // The block must reach past the name's offset, so that the length byte can be read.
  if (!gPrintersReady || size <= kestrix::kStationGoneNameOffset) return;
  // The length byte is capped to the bytes behind it: at offset 82, a block of 90 bytes yields at
  // most 7 characters.
  size_t n = std::min<size_t>(block[kestrix::kStationGoneNameOffset], size - kestrix::kStationGoneNameOffset - 1);
  std::string caller(reinterpret_cast<const char*>(block) + kestrix::kStationGoneNameOffset + 1, n);
  if (caller.empty()) return;
  for (iCashPrinterPtr p = Head(); p; p = p->GetNext()) {
    try {
      // Waiters go before the lock: cancelling the lock wakes them, and one of the same departed
      // caller could otherwise be granted it. The try is per device, so one failure does not keep
      // the others locked.
      p->GetPrinter()->WithdrawLockWaiters(caller);
      p->GetPrinter()->CancelLock(caller);
    } catch (...) {
      RethrowIfTaskTerminate();
      LogFormatted(kLogAreaDevices, "%s#%d Cancel Lock %s failed: %s",
                   {p->GetDriverName(), p->GetNumber() + 1, caller, GetExceptionMessage()});
    }
  }
}

// ---- the process's list

void StartPrinters(const TPrintersConfig& config) {
  // From here FindPrinter refuses every device until the new start has gone through.
  gPrintersReady = false;
  std::shared_ptr<TPrinters> list;
  EnterProtocolStack();
  try {
    bool first = false;
    {
      platform::TLockGuard l(gListLock);
      // A restart reuses the existing list together with the data source and environment it was
      // made with; Data and Env of a later config count again only after DonePrinters.
      if (!gPrinters) gPrinters = std::make_shared<TPrinters>(*config.Data, config.Env);
      first = !gFunctionsRegistered;
      list = gPrinters;
    }
    // On a restart this shuts down the devices of the previous start before their libraries are
    // registered again.
    list->Clear();
    config.LowLevel->RegisterCashParamsCallback();
    // A pocket station gets no devices, yet the functions are registered and the printers become
    // ready with an empty list.
    if (!config.Data->IsPocketStation()) {
      for (const TCashConfig& line : config.LowLevel->GetStationConfList()) {
        if (!IsPrinterConfig(line)) continue;
        bool record = DeviceClasses().Get(line.ModClass).Has(dtParamRecord);
        // The record class is passed on only for device classes that have a parameter record; for
        // the others it is dropped even if the line names one.
        list->AddDevice(line, record ? line.ParamRecordClass : std::nullopt);
      }
    }
    if (first) {
      if (auto registration = gFirstStartRegistration.load()) registration();
      if (config.RegisterRemoteFunctions) config.RegisterRemoteFunctions();
      platform::TLockGuard l(gListLock);
      // Set only after both registrations have returned, so a start that failed before this point
      // does them again next time.
      gFunctionsRegistered = true;
    }
    gPrintersReady = true;
    LeaveProtocolStack();
  } catch (const ProcessErrorException& e) {
    LeaveProtocolStack();
    // AddDevice already raises this code, so it goes on unchanged; any other coded error is
    // replaced by it.
    if (e.ErrorCode == kPrintersInitCode) throw;
    RaiseCodedErrorNoArgs(erPrintersInit);
  } catch (...) {
    RethrowIfTaskTerminate();
    LeaveProtocolStack();
    RaiseCodedErrorNoArgs(erPrintersInit);
  }
  if (!config.DebugMessages.empty()) ApplyErrorCodeList(config.DebugMessages);
  // Outside the try, so an error here, such as a logger without a driver, reaches the caller with
  // its own code, and the printers already count as ready.
  list->NotifyStarted();
}

void StopPrinters() {
  // Must precede the wake-up below: a woken waiter checks PrintersReady, and with the flag still
  // set it would go back to waiting.
  gPrintersReady = false;
  if (IsInTrustedThread()) SwitchTasks();
  if (std::shared_ptr<TPrinters> list = CurrentList()) {
    // The waits for a lock or a job end now, refused, rather than at their next look.
    for (iCashPrinterPtr p = list->Head(); p; p = p->GetNext()) p->GetPrinter()->WakeWaiters();
    // Only the devices go; the empty list stays in gPrinters for the next start.
    list->Clear();
  }
}

void DonePrinters() {
  if (gPrintersReady) StopPrinters();
  // Declared outside the locked block, so that if this is the last reference, the destructor and
  // its driver calls run after gListLock has been released. Clearing the registration flag makes
  // the next start register the functions again.
  std::shared_ptr<TPrinters> list;
  {
    platform::TLockGuard l(gListLock);
    list = std::exchange(gPrinters, nullptr);
    gFunctionsRegistered = false;
  }
}

bool PrintersReady() { return gPrintersReady.load(); }

std::shared_ptr<TPrinters> ProcessPrinters() { return CurrentList(); }

// Raises rather than return nullptr, so callers use the result unchecked. The message counts from
// 1: asking for number 0 reports "#1".
iCashPrinterPtr FindPrinter(const std::string& name, int32_t number) {
  iCashPrinterPtr p;
  if (gPrintersReady)
    if (std::shared_ptr<TPrinters> list = CurrentList()) p = list->Find(name, number);
  if (!p) RaiseCodedError(erPrinterNotFound, {name, number + 1});
  return p;
}

iCashPrinterPtr FindPrinterByDevice(int32_t ident) {
  std::shared_ptr<TPrinters> list = CurrentList();
  // There is no driver name to report yet, so the ident takes its place: ident 17 reads "Printer
  // not found 17 #0".
  if (!list) RaiseCodedError(erPrinterNotFound, {std::to_string(ident), 0});
  // Asked of this station only: a device of another one is a caller's error,
  // raised, never the end of the process.
  std::optional<TStationDevice> device = list->Data().FindDevice(ident);
  if (!device || !device->ThisStation) throw EAssertionFailed("Assertion failure");
  return FindPrinter(device->Module, device->ModuleNum);
}

std::vector<TPrintLoggerInfo> PrintLoggers() {
  std::shared_ptr<TPrinters> list = CurrentList();
  return list ? list->Loggers() : std::vector<TPrintLoggerInfo>{};
}

// Compares addresses and does not look into the object. WaitForLock asks this with its state mutex
// released, to learn whether its device has been replaced.
bool IsListedPrinter(const TPrinter* printer) {
  std::shared_ptr<TPrinters> list = CurrentList();
  if (!list) return false;
  for (iCashPrinterPtr p = list->Head(); p; p = p->GetNext())
    if (p->GetPrinter() == printer) return true;
  return false;
}

void UnlockPrinterLocal(const std::string& name, int32_t number, const std::string& lockedFrom) {
  // While the printers are not ready this returns silently, so an unlock that arrives during a
  // stop does not fail; when they are ready an unknown device still raises.
  if (!gPrintersReady) return;
  FindPrinter(name, number)->GetPrinter()->Unlock(lockedFrom);
}

void LockPrinterLocal(const std::string& name, int32_t number, const std::string& lockedFrom,
                      const std::string& lockedBy, int32_t timeoutMs, TQvDrvStatus& status, bool& locked,
                      std::string& actualLockedBy, const TLockWaitEnd& end) {
  // The pointer FindPrinter returns lives to the end of the whole expression and so keeps the
  // device alive through a long wait for the lock.
  FindPrinter(name, number)
      ->GetPrinter()
      ->InternalLockAPrinter(lockedFrom, lockedBy, timeoutMs, status, locked, actualLockedBy, end);
}

// Flags 3 waits for the device and unlocks afterwards, flags 0 does neither. The job is refused
// unless the device is locked, and locked from lockedFrom when that is given. A job that raises
// skips the unlock, so the lock stays with its caller.
void SendJobLocal(const std::string& name, int32_t number, const std::string& text, int32_t timeoutMs,
                  const std::string* params, int32_t flags, const std::string& lockedFrom) {
  // Held to the end of the function, because p is a bare pointer into it.
  iCashPrinterPtr device = FindPrinter(name, number);
  TPrinter* p = device->GetPrinter();
  p->CheckLockedBy(lockedFrom);
  p->SendJob(text, (flags & 2) != 0, params, timeoutMs);
  if (flags & 1) p->Unlock(lockedFrom);
}

std::string GetLockedBy(const std::string& name, int32_t number) {
  return FindPrinter(name, number)->GetPrinter()->LockedBy();
}

std::optional<TCashStationRef> FindLockingStation(const std::string& name, int32_t number) {
  const std::string lockedBy = FindPrinter(name, number)->GetPrinter()->LockedBy();
  std::shared_ptr<TPrinters> list = CurrentList();
  if (lockedBy.empty() || !list) return std::nullopt;
  return list->Data().FindCashStation(lockedBy);
}

int32_t StationLockTimeout(int64_t cashParam9Seconds) {
  // 5 seconds give 3000 ms and 2 give 0, which means no waiting; 1 gives -1000 and 13 gives 11000,
  // and both become 10000.
  int64_t ms = cashParam9Seconds * 1000 - 2000;
  return ms < 0 || ms > 10000 ? 10000 : static_cast<int32_t>(ms);
}

// Either returns true or raises. The item is checked before name, number and status are written,
// so a failed assertion leaves them as they were.
bool LockDeviceForStation(int32_t deviceIdent, int64_t cashParam9Seconds, const std::string& lockedFrom,
                          const std::string& lockedBy, TQvDrvStatus& status, std::string& name, int32_t& number) {
  std::shared_ptr<TPrinters> list = CurrentList();
  std::optional<TStationDevice> item = list ? list->Data().FindDevice(deviceIdent) : std::nullopt;
  if (!item || !item->ThisStation || !item->Active) throw EAssertionFailed("Assertion failure");
  name = item->Module;
  number = item->ModuleNum;
  status = NewStatus();
  bool locked = false;
  std::string actual;
  LockPrinterLocal(name, number, lockedFrom, lockedBy, StationLockTimeout(cashParam9Seconds), status, locked,
                   actual);
  if (locked && status.Offline) {
    // Gives back one step of the count only; a lock the same caller already held stays. A device
    // that is merely busy keeps its lock.
    UnlockPrinterLocal(name, number, lockedFrom);
    locked = false;
  }
  if (!locked) RaiseCodedError(erPrinterNotReady, {item->Name, item->ModuleNum});
  return true;
}

int GetPrintersCount() {
  std::shared_ptr<TPrinters> list = CurrentList();
  return list ? list->Count() : 0;
}

// Each cell looks its row up anew, so rows may shift between two calls when the list changes; a
// row or column outside gives an empty cell.
std::string GetPrintersGridText(int row, int column) {
  if (column < 0 || column >= kGridColumns) return {};
  std::shared_ptr<TPrinters> list = CurrentList();
  if (!list) return {};
  iCashPrinterPtr p = list->At(row);
  if (!p) return {};
  TPrinter* printer = p->GetPrinter();
  switch (column) {
    case 0:
      return p->GetDriverName();
    case 1:
      // As the remote calls number it, so that what the screen shows can be asked for.
      return std::to_string(p->GetNumber());
    case 2:
      return printer->LockedFrom();
    case 3:
      return printer->LockedBy();
    case 4:
      return printer->KnownState().State;
    case 5: {
      double at = printer->KnownState().At;
      // A time of 0 stands for no known state and is shown as an empty cell, not as a date.
      return at == 0 ? std::string() : FormatDateTime("yyyy-mm-dd hh:nn:ss", at);
    }
    case 6:
      return printer->DeviceName();
    default:
      return printer->KnownState().Problem;
  }
}

// ---- TPrinterServer

TPrinterServer::TPrinterServer(IStationDeviceData& data, TPrinterEnv env, TAskParamsXML ask, IPrinters* others)
    : FData(data), FLowLevel(data), FEnv(std::move(env)), FOthers(others), FAsk(std::move(ask)) {
  // Reads the setting at each call, so a configuration applied later is followed.
  if (!FEnv.LongTimeout) FEnv.LongTimeout = [] { return PrinterRemoteConfig().LongTimeout; };
  FEnv.GetParamsXML = [this](const std::string& driver, int32_t number) {
    TAskParamsXML ask;
    std::string server;
    {
      // Source and server name are copied under FLock and asked without it, so a slow answer does
      // not block the setters. Since they are read per request, a change reaches devices that are
      // already running.
      platform::TLockGuard l(FLock);
      ask = FAsk;
      server = FParamsServer;
    }
    if (!ask) RaisePending(0, Format("No cash server to ask for the parameters of %s#%d", {driver, number + 1}));
    return ask(server, driver, number);
  };
}

void TPrinterServer::SetParamsXMLSource(TAskParamsXML ask) {
  platform::TLockGuard l(FLock);
  FAsk = std::move(ask);
}

TPrinterServer::~TPrinterServer() {
  try {
    // The environment's callback captures this and the list refers to FData, so the printers are
    // shut down before the members go.
    qv::DonePrinters();
  } catch (...) {  // catch-all: no throw
    LogMessage(kLogAreaDevices, "The printers could not be shut down");
  }
}

void TPrinterServer::SetRegisterRemoteFunctions(std::function<void()> registerFunctions) {
  FRegisterFunctions = std::move(registerFunctions);
}

bool TPrinterServer::InitStationLowLevel() {
  // Without stations in the reference data the checks are not made here.
  if (!FData.KnowsStations()) return FOthers ? FOthers->InitStationLowLevel() : true;
  std::string server = kestrix::ThisServer();
  // Without the network kernel the program is the station it found.
  if (server.empty())
    if (auto st = FData.LowLevelStation()) server = st->NetName;
  std::function<TPrinterRemoteConfig()> remote;
  {
    platform::TLockGuard l(FLock);
    remote = FRemote;
  }
  // The source is called here on a copy, with FLock released, so it may itself use this object's
  // locked methods.
  return FLowLevel.InitStationLowLevel(server, remote ? remote().CashServer : std::string());
}

void TPrinterServer::SetParamsServerName(const std::string& server) {
  platform::TLockGuard l(FLock);
  FParamsServer = server;
}

std::string TPrinterServer::ParamsServer() {
  platform::TLockGuard l(FLock);
  return FParamsServer;
}

void TPrinterServer::StartPrinters() {
  std::function<TPrinterRemoteConfig()> remote;
  {
    platform::TLockGuard l(FLock);
    remote = FRemote;
  }
  if (remote) {
    // Put in force before the devices start, so that their start already sees the current
    // settings.
    SetPrinterRemoteConfig(remote());
    TPrinter::SetRemoteLogger(&SendLoggerCopy);
  }
  TPrintersConfig config;
  config.Data = &FData;
  config.LowLevel = &FLowLevel;
  // A copy: later changes to FEnv's own fields do not reach a list that already exists.
  config.Env = std::make_shared<const TPrinterEnv>(FEnv);
  config.RegisterRemoteFunctions = FRegisterFunctions;
  config.DebugMessages = FDebugMessages;
  // The qualifier is needed, since the member of the same name hides the free function.
  qv::StartPrinters(config);
}

void TPrinterServer::SetRemoteConfig(std::function<TPrinterRemoteConfig()> source) {
  platform::TLockGuard l(FLock);
  FRemote = std::move(source);
}

void TPrinterServer::FirePrinterServerReadyEvent() {
  bool remote;
  {
    platform::TLockGuard l(FLock);
    remote = static_cast<bool>(FRemote);
  }
  // Only whether a source is set matters here; the source itself is not called.
  if (remote) qv::FirePrinterServerReadyEvent();
  else if (FOthers) FOthers->FirePrinterServerReadyEvent();
}

void TPrinterServer::StopPrinters() { qv::StopPrinters(); }
void TPrinterServer::DonePrinters() { qv::DonePrinters(); }
int TPrinterServer::GetPrintersCount() { return qv::GetPrintersCount(); }
std::string TPrinterServer::GetPrintersGridText(int row, int column) { return qv::GetPrintersGridText(row, column); }

// Takes effect only when stored before the first start reads it, or before the one that follows
// DonePrinters.
void SetFirstStartRegistration(void (*registration)()) { gFirstStartRegistration = registration; }

}  // namespace qv
