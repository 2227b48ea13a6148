#pragma once
// The printer object: one per device of this station that a driver library
// serves (printers, fiscal registers, bank terminals). The printer list
// loads the library and hands over its handle; the object binds the
// library's entry points by name, initialises the driver, caches the
// capability flags and the last status, and offers what the rest of the
// program does with a device through iCashPrinter.
//
// A device is named by (driver name, 0-based number) and shown everywhere as
// "%s#%d" with the number plus one.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <stdexcept>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/object/intf.h"
#include "devices/drvabi.h"
#include "devices/fiscal.h"
#include "devices/lockwait.h"
#include "devices/paramora.h"
#include "platform/mutex.h"

namespace pugi {
class xml_document;
}

namespace qv {

struct tErrorDescriptor;
// Code 2124, "Printer %s(%d) not ready to print.": raised by the lock, a job
// and the station's printer list alike (prtjob.cpp).
extern tErrorDescriptor erPrinterNotReady;
// Code 3510, "Printer %s#%d was not locked.": raised by the lock, only
// reported by the fiscal id request, which locks the device itself.
extern tErrorDescriptor erPrinterNotLocked;

// Coded errors of the printer object and the printer list.
constexpr int kPrinterNotFoundCode = 3100;
constexpr int kPrintersInitCode = 3379;
constexpr int kIllegalPrinterDllCode = 3504;
constexpr int kOperationNotSupportedCode = 3508;
constexpr int kXmlInitResultParseCode = 3535;
constexpr int kPrinterNotReadyCode = 2124;
constexpr int kPrinterNotLockedCode = 3510;
constexpr int kErrorPrintingCode = 3518;
constexpr int kCannotPrintTextsCode = 3540;
constexpr int kErrorLoggingPrintCode = 3541;
constexpr int kNoDriverForLoggerCode = 3542;
constexpr int kXmlInitDriverErrorCode = 3548;
constexpr int kXmlInitErrorCode = 3550;
// How long a job that waits for its end gives the device to finish printing
// when its caller names no time of its own (the remote job functions, fiscal
// documents, driver menus), ms.
constexpr int32_t kJobFinishWaitMs = 20000;
// Information: a job that printed, with its device and size.
constexpr int kJobPrintedCode = 3560;
// How often a wait for a device (its lock, a job's end, a fiscal document's
// readiness) looks again, ms.
constexpr int64_t kDevicePollMs = 51;
// Log areas: start-up status, devices.

// The protocol version the program offers in the XML initialisation.
constexpr int kMaxProtocolVersion = 70;
// Capability flags of a driver without flag entries; a class without full
// capabilities masks them (no programming, Z report clearing, bills and the
// order operations).
constexpr uint32_t kDefaultCapabilities = 0x0FFFFFFF;
constexpr uint32_t kDefaultCapabilitiesMask = 0xFF01DEFF;
// The buffer offered to "GetStatusXML".
constexpr int32_t kStatusXmlBufferSize = 524288;

// The state text of a status: "Failure", "Offline", "Busy" or "Online",
// the last two followed by " Slip" when slip paper is in.
std::string StatusStateText(const TQvDrvStatus& status);
// A status record of the full size, zeroed.
TQvDrvStatus NewStatus();

class iExecXMLProcedure;
class TPrinter;

// A job's wait ended by its lock holder's unlock: the job stops without a
// message (the holder asked for it).
class EJobAborted : public std::runtime_error {
 public:
  EJobAborted() : std::runtime_error("") {}
};

// The job parameter document's flags ("ToPrint", "ForLogger", "NeedLog").
// Default "NeedLog" of a device class: on for 1200 and 1180.
bool NeedLogByDefault(int32_t deviceClass);
// A Boolean attribute of a job document's root (def when it is missing; a
// text that is no XML is read as a new "JobInfo" document).
bool JobDocFlag(const std::string& xml, const char* name, bool def);
// A new job parameter document: root "JobInfo", XML version "1.0"; its text.
std::string MakeJobInfoXml();
// Puts text, Base64-encoded, into the root's "DataToPrint" child of a job's
// parameter document (a new "JobInfo" document when xml is empty); the document.
std::string PutDataToPrint(const std::string& xml, const std::string& text);

// What the printer objects need of the program around them. Every hook is
// optional; the printer list fills it at its start.
struct TPrinterEnv {
  // The device's parameter XML from the cash server ("AGetParamsXML");
  // raises when the server cannot answer.
  std::function<std::string(const std::string& driver, int32_t number)> GetParamsXML;
  // A line of the start-up status.
  std::function<void(const std::string& text)> StartupStatus;
  // A device of the station's configuration that did not start: its name
  // (driver library "#" number) and why, naming what to change; why is
  // empty for a device that started.
  std::function<void(const std::string& device, const std::string& why)> DeviceNotStarted;
  // The task that receives device signals (handed to "InitDevice").
  std::function<int64_t()> DeviceMessageTask;
  // Registers a driver menu given by the initialisation answer.
  std::function<void(const std::string& driver, int32_t number, const std::string& menuXml,
                     TIntfPtr<iExecXMLProcedure> exec)>
      LoadDriverMenu;
  // Starts handing the program's callbacks to a driver ("SetCallbacks").
  std::function<void(int32_t number, TQvDrvSetCallbacks setCallbacks)> StartSetCallbacks;
  // Turns an XML print document into printer text.
  std::function<std::string(const std::string& xml)> XmlToPrinterText;
  // The long remote-call time-out in ms (200000 without it).
  std::function<int32_t()> LongTimeout;
  // A job's end for the people who watch the server (the log file has it
  // already): printed (failed false; the text names the device and the
  // size), or failed with the failure's code and text.
  std::function<void(bool failed, int32_t code, const std::string& text)> JobReport;
};

// The initialisation's check of a bank terminal's options (bankterm.cpp).
class TBankTerminalHelper {
 public:
  // The first problem of the options' "discount" entries raises 2317.
  static void CheckOptions(TPrinter& printer, const std::string& optionsXml);
  // The problem text of the discount check (empty when none).
  static std::string DiscountProblem();
};

class iCashPrinter : public virtual IInterface {
 public:
  virtual TPrinter* GetPrinter() = 0;
  // Binds the entry points and initialises the driver; true when the
  // library is usable.
  virtual bool BindDriver() = 0;
  virtual void DoneDriver() = 0;
  // The next device of the printer list (nullptr at its end).
  virtual TIntfPtr<iCashPrinter> GetNext() = 0;
  virtual int64_t GetHandle() = 0;
  virtual int32_t GetDeviceClass() = 0;
  virtual int32_t GetNumber() = 0;
  virtual std::string GetDriverName() = 0;
  virtual uint32_t GetCapabilityFlags() = 0;
  // The last status read from the driver (the whole record).
  virtual void GetLastStatus(TQvDrvStatus& status) = 0;
  // Reads the status from the driver. Takes no device lock: any caller may
  // read the status of a device that another caller holds.
  virtual void GetStatus(TQvDrvStatus& status) = 0;
  // The same with the driver's XML status (else the record's text).
  virtual std::string GetStatusXML(TQvDrvStatus& status) = 0;
  // Cancels the current job; the driver's answer.
  virtual int32_t CancelJob() = 0;
  virtual void ProgramDevice(int32_t param) = 0;
  virtual bool IsOperationSupported(int32_t op) = 0;
  // Raises 3508 for an operation the device does not support.
  virtual void CheckOperation(int32_t op) = 0;
};
using iCashPrinterPtr = TIntfPtr<iCashPrinter>;

// The entry points of a driver library; nullptr where it lacks the export.
struct TDriverEntries {
  TQvDrvInitPrinter InitPrinter = nullptr;
  TQvDrvInitDevice InitDevice = nullptr;
  TQvDrvGetStatus GetStatus = nullptr;
  TQvDrvGetStatusXML GetStatusXML = nullptr;
  TQvDrvPrinting Printing = nullptr;
  TQvDrvPrintingWithRes PrintingWithRes = nullptr;
  TQvDrvExtPrintData ExtPrintData = nullptr;
  TQvDrvCancelPrint CancelPrint = nullptr;
  std::atomic<TQvDrvDone> Done{nullptr};
  TQvDrvFiscDocument FiscDocument = nullptr;
  TQvDrvFiscGetExtID FiscGetExtID = nullptr;
  TQvDrvProgramPrinter ProgramPrinter = nullptr;
  TQvDrvGetFlags GetFlags = nullptr;
  TQvDrvNewGetFlags NewGetFlags = nullptr;
  TQvDrvPrintersStarted PrintersStarted = nullptr;
  TQvDrvLastError LastError = nullptr;
  // Bank terminals only.
  TQvDrvTerminalAuthorize TerminalAuthorize = nullptr;
  TQvDrvTerminalConfirm TerminalConfirm = nullptr;
  TQvDrvTerminalConfirm TerminalAfterPrintConfirm = nullptr;
  TQvDrvTerminalCloseShift TerminalCloseShift = nullptr;
  TQvDrvTerminalAbort TerminalAbort = nullptr;
  TQvDrvTerminalConfirm TerminalVoid = nullptr;
  TQvDrvTerminalConfirm TerminalAfterPrintVoid = nullptr;
  TQvDrvTerminalAuthorizeEx TerminalAuthorizeEx = nullptr;
  TQvDrvTerminalConfirmEx TerminalConfirmEx = nullptr;
  TQvDrvTerminalConfirmEx TerminalVoidEx = nullptr;
  TQvDrvTerminalXMLCall TerminalXMLCall = nullptr;
  TQvDrvTerminalXMLAbort TerminalXMLAbort = nullptr;
};

// What the printer list knows of a device when it makes its object.
struct TPrinterSetup {
  void* Library = nullptr;   // the loaded library (the registry's handle)
  std::string LibraryPath;   // the file it was loaded from
  std::string DriverName;    // as configured
  int32_t Number = 0;
  int32_t DeviceClass = 0;
  std::optional<int> ParamRecordClass;  // lines of a class that carries a parameter record
  std::string DeviceName;    // the configured name of its device item; empty when it has none
};

// What is known of a device for the people who watch it: the state text of
// the newest of its last status and its last job, when that was, and what
// went wrong when it did (empty otherwise).
struct TKnownDeviceState {
  std::string State;
  double At = 0;
  std::string Problem;
};

class TPrinter final : public iCashPrinter, public iExecXMLProcedure {
 public:
  TPrinter(std::shared_ptr<const TPrinterEnv> env, TPrinterSetup setup);
  ~TPrinter() override;
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override;

  // iCashPrinter
  TPrinter* GetPrinter() override { return this; }
  bool BindDriver() override;
  void DoneDriver() override;
  iCashPrinterPtr GetNext() override;
  int64_t GetHandle() override { return FHandle.load(); }
  int32_t GetDeviceClass() override { return FSetup.DeviceClass; }
  int32_t GetNumber() override { return FSetup.Number; }
  std::string GetDriverName() override { return FSetup.DriverName; }
  // The driver's library (the registry's handle).
  void* Library() const { return FSetup.Library; }
  uint32_t GetCapabilityFlags() override;
  void GetLastStatus(TQvDrvStatus& status) override;
  void GetStatus(TQvDrvStatus& status) override;
  std::string GetStatusXML(TQvDrvStatus& status) override;
  int32_t CancelJob() override;
  void ProgramDevice(int32_t param) override;
  bool IsOperationSupported(int32_t op) override;
  void CheckOperation(int32_t op) override;

  // iExecXMLProcedure: a driver-menu request through the XML protocol; the
  // answer's "PRINTUNFISCAL" documents as printer text joined by CR LF.
  std::string PrintDriverMenuText(const std::string& request) override;

  // The XML initialisation (nothing when done already); raises on failure,
  // leaving the driver not initialised.
  void InitDriver();
  // Ends the XML session ("<AUTHDONE/>").
  void AuthDone();
  // The options of the initialisation answer (initialising first when needed).
  std::string GetOptions();
  // Makes the driver's log files known to the technical-data registry.
  void RegisterDriverLogs(const std::string& answerXml);
  // Tells the driver that every device of the station has started.
  void NotifyPrintersStarted();
  // One XML call through "TerminalXMLCall", serialised per device and run
  // off the task thread; the answer.
  std::string XMLCall(const std::string& request);
  // ---- bank terminals (bankterm.cpp)
  // An XML call of a remote caller: raises 3522 unless the device is a bank
  // terminal with "TerminalXMLCall"; initialises the driver when needed and
  // holds the device lock for the caller (the calling server, else
  // defaultLocker) while it runs, whether or not the lock came in time.
  std::string RPCTerminalXMLCall(const std::string& request, const std::string& defaultLocker,
                                 const std::string& caller, int32_t lockTimeoutMs, const TLockWaitEnd& end = {});
  // Aborts a running XML call (an initialised terminal with "TerminalXMLAbort").
  void RPCTerminalXMLAbort(const std::string& text);

  bool Initialised() const { return FInitialised.load(); }
  // Why the device's driver did not start ("InitDevice" answered no handle,
  // a terminal's XML initialisation failed); empty once it started.
  std::string StartFailure();
  bool Programmable() const { return FProgrammable; }
  // When the last status was read (0: never).
  double LastStatusTime();
  // The name and number as messages show them ("%s#%d", number + 1).
  std::string DeviceText() const;
  // The configured name of the device (its device item's), empty when none.
  const std::string& DeviceName() const { return FSetup.DeviceName; }
  // The device as its jobs' lines name it: the configured name, with the
  // driver and the number as the remote calls give them ("Kitchen printer
  // (FilePrn.dll 0)"; without a name "FilePrn.dll 0").
  std::string JobDeviceText() const;
  // The newest of the last status and the last job's outcome.
  TKnownDeviceState KnownState();
  const TDriverEntries& Entries() const { return FEntries; }
  // Who holds the device (the calling server and for whom); empty when free.
  std::string LockedFrom();
  std::string LockedBy();
  int32_t LockCount();

  // ---- the device lock: one holder (calling server, for whom) with a
  // nesting count; the waiters are served in arrival order.
  bool Lock(const std::string& lockedFrom, const std::string& lockedBy);
  void Unlock(const std::string& lockedFrom);
  void CancelLock(const std::string& lockedFrom);
  void ForceUnlock();
  // Waits up to timeoutMs (-1: without limit) for the lock, then for a busy
  // device; status receives its last status. actualLockedBy is the holder's
  // name when the wait timed out, else lockedBy. A wait ends early, not
  // locked, at the remote call's deadline, when its caller has gone or when
  // its waiters are withdrawn (WithdrawLockWaiters); a stop of the printers
  // ends it with 2124. "Configuration changed" when the printer list no
  // longer holds this object.
  void InternalLockAPrinter(const std::string& lockedFrom, const std::string& lockedBy, int32_t timeoutMs,
                            TQvDrvStatus& status, bool& locked, std::string& actualLockedBy,
                            const TLockWaitEnd& end = {});
  // The waiters of a caller that has gone give up: none of them gets the lock.
  void WithdrawLockWaiters(const std::string& lockedFrom);
  // Wakes every wait of the device (the lock's and the job's) to look at
  // the printers' state again: a stop ends them.
  void WakeWaiters();
  // Raises 3510 when the device is not locked.
  void CheckLocked();
  // Raises 3510 unless caller (when not empty) holds the lock.
  void CheckLockedBy(const std::string& caller);
  // Runs one job (params: the job's parameter XML, empty for none).
  void SendJob(const std::string& text, bool wait, const std::string* params, int32_t waitFinishTimeoutMs);
  bool Print(const std::string& text, const std::string* params);
  void LogPrintData(const std::string& text, const std::string* params);
  // The copies for the print loggers; changes the document's flags.
  void PrepareJobLog(const std::string& text, std::string& params);
  // The same on the document as read from `source`; `changed` is set once
  // its flags were changed (its text then differs from the source).
  void PrepareJobLog(const std::string& text, const std::string& source, pugi::xml_document& doc, bool& changed);
  // How a copy reaches a logger device of another station ("PrintJobVR").
  using TRemoteLogger = std::function<void(int32_t deviceIdent, const std::string& text, const std::string& xml)>;
  static void SetRemoteLogger(TRemoteLogger logger);
  // The driver's own account of its last failure on this thread, when it gives one.
  std::string DriverLastError();

  // ---- fiscal documents (prtfiscal.cpp)
  // The class of the line's parameter record, when it carries one.
  std::optional<int> ParamRecordClass() const { return FSetup.ParamRecordClass; }
  // One fiscal document through "FiscDocument" on the locked device: the
  // unfiscal part printed first, the drawer, the record the driver filled
  // and the driver's result text. Raises 3512 when the register refuses it.
  void PrintFiscDocument(const TFiscalDocument& doc, TQvDrvFiscalRecord& record, std::string& resultText);
  // The register's identifiers and counters into result (Size kept).
  void InternalGetAFiscExternalID(bool lockBefore, bool unlockAfter, TQvDrvStatus& status,
                                  TFiscalResultRecord& result, std::string& actualLockedBy, bool& locked,
                                  int32_t timeoutMs, const std::string& lockedBy, const std::string& lockedFrom,
                                  bool skipDocQuery, const TLockWaitEnd& end = {});
  // The external identifier of the last fiscal document and whether the
  // shift is open; the driver's answer (true without "FiscGetExtID").
  bool GetExternalID(std::string& id, bool& shiftOpen);

  // The list's link; changed only by the printer list under its lock.
  void SetNext(iCashPrinterPtr next);

 private:
  // Keeps why the driver did not start (empty: it started) and tells the
  // program's environment when that changes.
  void SetStartFailure(const std::string& why);
  // Why the device cannot be driven at all: its driver's start answered no
  // handle (a terminal's XML start is tried again on use); empty when it can.
  std::string NotStarted();
  // Raises the job's error naming that reason when there is one.
  void CheckStarted();
  // The waits of the lock and the job, each under the state mutex.
  bool UnlockStep(const std::string& lockedFrom, int32_t& count) EXCLUDES(FStateLock);
  enum class TLockWait { Locked, NotLocked, TimedOut, Gone, Stopping, Unlisted };
  TLockWait WaitForLock(const std::string& lockedFrom, const std::string& lockedBy, int64_t deadline,
                        const TLockWaitEnd& end) EXCLUDES(FStateLock);
  // Why a waiter stops waiting now (TLockWait::Locked: it goes on).
  TLockWait WaitEnded(uint64_t ticket, int64_t deadline, const TLockWaitEnd& end) REQUIRES(FStateLock);
  bool TryLock(const std::string& lockedFrom, const std::string& lockedBy, int32_t& count) REQUIRES(FStateLock);
  void LogLocked(const std::string& lockedFrom, const std::string& lockedBy, int32_t count);
  bool WaitJobAbort(int64_t until) EXCLUDES(FStateLock);
  void ApplyProtocolMarker(TQvDrvStatus& status) const;
  void KeepStatus(const TQvDrvStatus& status);
  void Status(const std::string& text) const;
  // A job's outcome: logged, kept for the device grid, told to JobReport.
  void NoteJobPrinted(size_t bytes);
  void NoteJobFailed();
  [[noreturn]] void RaisePrintingError();

  std::atomic<int32_t> FRefCount{0};
  const std::shared_ptr<const TPrinterEnv> FEnv;
  const TPrinterSetup FSetup;
  const bool FTerminalClass;
  const bool FFullCapabilities;
  const bool FProgrammable;
  TDriverEntries FEntries;
  std::atomic<int64_t> FHandle{0};
  std::atomic<bool> FInitialised{false};
  std::string FStartFailure;  // under FStateLock
  std::atomic<uint32_t> FCapabilityFlags{0};

  platform::TMutex FStateLock;  // short copies, never held across a driver call
  TQvDrvStatus FLastStatus GUARDED_BY(FStateLock);
  double FLastStatusTime GUARDED_BY(FStateLock) = 0;
  // The last job's outcome: when it ended (0: none yet), and its failure.
  double FJobTime GUARDED_BY(FStateLock) = 0;
  std::string FJobProblem GUARDED_BY(FStateLock);
  // Which came last, the status or the job: the order of their updates.
  uint64_t FKnownSeq GUARDED_BY(FStateLock) = 0;
  uint64_t FStatusSeq GUARDED_BY(FStateLock) = 0;
  uint64_t FJobSeq GUARDED_BY(FStateLock) = 0;
  std::string FDriverOptions GUARDED_BY(FStateLock);
  std::string FLockedFrom GUARDED_BY(FStateLock);
  std::string FLockedBy GUARDED_BY(FStateLock);
  iCashPrinterPtr FNext GUARDED_BY(FStateLock);
  int32_t FLockCount GUARDED_BY(FStateLock) = 0;
  // Lock waiters by ticket, in arrival order: the first one's turn is now;
  // a waiter that leaves takes its entry with it.
  struct TLockWaiter {
    std::string From;
    bool Withdrawn = false;  // its caller has gone
  };
  uint64_t FNextTicket GUARDED_BY(FStateLock) = 0;
  std::map<uint64_t, TLockWaiter> FLockWaiters GUARDED_BY(FStateLock);
  uint64_t FReleased GUARDED_BY(FStateLock) = 0;     // signal 34880: counts releases
  bool FJobWaiting GUARDED_BY(FStateLock) = false;   // a job waits for the device
  bool FAbortJob GUARDED_BY(FStateLock) = false;     // signal 34881
  // The wait object of both signals; waits go through the process clock.
  std::condition_variable FSignal;

  // Serialises this device's XML calls; held across the driver call on the
  // independent thread that makes it, never on the task thread.
  platform::TMutex FDeviceSection;  // lock-only: one XML call of a device at a time
};

}  // namespace qv
