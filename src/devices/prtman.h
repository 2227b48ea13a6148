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
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/object/intf.h"
#include "devices/drvabi.h"
#include "devices/paramora.h"
#include "platform/mutex.h"

namespace qv {

// Coded errors of the printer object and the printer list.
constexpr int kPrinterNotFoundCode = 3100;
constexpr int kPrintersInitCode = 3379;
constexpr int kIllegalPrinterDllCode = 3504;
constexpr int kOperationNotSupportedCode = 3508;
constexpr int kXmlInitResultParseCode = 3535;
constexpr int kNoDriverForLoggerCode = 3542;
constexpr int kXmlInitDriverErrorCode = 3548;
constexpr int kXmlInitErrorCode = 3550;
// Log areas: start-up status, devices.
constexpr int kLogAreaStartupStatus = 43;
constexpr int kLogAreaDevices = 49;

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

// What the printer objects need of the program around them. Every hook is
// optional; the printer list fills it at its start.
struct TPrinterEnv {
  // The device's parameter XML from the cash server ("AGetParamsXML");
  // raises when the server cannot answer.
  std::function<std::string(const std::string& driver, int32_t number)> GetParamsXML;
  // A line of the start-up status.
  std::function<void(const std::string& text)> StartupStatus;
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

  bool Initialised() const { return FInitialised.load(); }
  bool Programmable() const { return FProgrammable; }
  // When the last status was read (0: never).
  double LastStatusTime();
  // The name and number as messages show them ("%s#%d", number + 1).
  std::string DeviceText() const;
  const TDriverEntries& Entries() const { return FEntries; }
  // Who holds the device (the calling server and for whom); empty when free.
  std::string LockedFrom();
  std::string LockedBy();
  // The driver's own account of its last failure on this thread, when it gives one.
  std::string DriverLastError();

  // The list's link; changed only by the printer list under its lock.
  void SetNext(iCashPrinterPtr next);

 private:
  void ApplyProtocolMarker(TQvDrvStatus& status) const;
  void KeepStatus(const TQvDrvStatus& status);
  void Status(const std::string& text) const;

  std::atomic<int32_t> FRefCount{0};
  const std::shared_ptr<const TPrinterEnv> FEnv;
  const TPrinterSetup FSetup;
  const bool FTerminalClass;
  const bool FFullCapabilities;
  const bool FProgrammable;
  TDriverEntries FEntries;
  std::atomic<int64_t> FHandle{0};
  std::atomic<bool> FInitialised{false};
  std::atomic<uint32_t> FCapabilityFlags{0};

  platform::TMutex FStateLock;  // short copies, never held across a driver call
  TQvDrvStatus FLastStatus GUARDED_BY(FStateLock);
  double FLastStatusTime GUARDED_BY(FStateLock) = 0;
  std::string FDriverOptions GUARDED_BY(FStateLock);
  std::string FLockedFrom GUARDED_BY(FStateLock);
  std::string FLockedBy GUARDED_BY(FStateLock);
  iCashPrinterPtr FNext GUARDED_BY(FStateLock);

  // Serialises this device's XML calls; held across the driver call on the
  // independent thread that makes it, never on the task thread.
  platform::TMutex FDeviceSection;  // lock-only: one XML call of a device at a time
};

}  // namespace qv
