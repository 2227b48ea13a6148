/*
 * Drives one device through its vendor library: finds the library's exports by name, starts the
 * device, asks it for status and capabilities, and shuts it down again. BindDriver comes first,
 * because the other methods test the entry pointers it fills. Two kinds of driver are served: one
 * whose start answers a handle that later calls pass back, and a terminal spoken to by XML texts,
 * which InitDriver opens and AuthDone closes. FStateLock guards short copies of shared state,
 * while FDeviceSection is held across an XML call, so callers never wait for a driver just to read
 * the last status.
 */
#include "devices/prtman.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/lang/langconv.h"
#include "base/log/techdata.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "devices/devclasses.h"
#include "devices/xmlmask.h"
#include "base/errors/raise_pending.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

tErrorDescriptor erOperationNotSupported{.Code = kOperationNotSupportedCode, .SkipOSError = true,
                                         .Text = "Printer %s#%d don't support \"%s\" operation."};
tErrorDescriptor erXmlInitResultParse{.Code = kXmlInitResultParseCode, .SkipOSError = true,
                                      .Text = "Authorization terminal initialization result parsing error"};
tErrorDescriptor erXmlInitDriverError{.Code = kXmlInitDriverErrorCode, .SkipOSError = true,
                                      .Text = "Printer (%s, %d) XmlInit error (hard = %s, soft = %s): %s"};
tErrorDescriptor erXmlInitError{.Code = kXmlInitErrorCode, .SkipOSError = true,
                                .Text = "Printer (%s, %d) XmlInit error."};

// The longest answer text taken from a driver: a driver that forgets the
// terminator costs a truncated answer, not a read past its memory.
constexpr size_t kMaxDriverAnswer = 64u << 20;
// The long remote-call time-out when the program gives none.
constexpr int32_t kDefaultLongTimeout = 200000;

// The cast is unchecked: F must be the type the driver interface gives for exactly this export
// name, or the call goes wrong at run time. A missing export has to be tested for by the caller.
template <class F>
F Entry(void* library, const char* name) {
  return reinterpret_cast<F>(platform::LibrarySymbol(library, name));
}

// Raw format adds no indentation or line breaks, so the element's text is passed on without extra
// white space.
std::string ElementXml(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// The file name without folder and extension.
std::string BaseName(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken.
  // "/opt/drv/FilePrn.dll" becomes "FilePrn.dll" here and "FilePrn" below.
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A dot counts as an extension just when it follows the last slash: "/opt/drv.d/lib" stays whole,
// "/opt/drv/lib.so" gives "/opt/drv/lib".
std::string WithoutExtension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

}  // namespace

// Offline decides first: Busy and Slip are not shown for an off-line device, and Failure is not
// shown for an on-line one. Busy = 1 with Slip = 1 reads "Busy Slip".
std::string StatusStateText(const TQvDrvStatus& status) {
  if (status.Offline) return status.Failure ? "Failure" : "Offline";
  std::string text = status.Busy ? "Busy" : "Online";
  if (status.Slip) text += " Slip";
  return text;
}

// Size must be set after the clearing: it tells the reader of the record how many bytes may be
// filled, and GetStatus writes nothing into a record whose Size is 0.
TQvDrvStatus NewStatus() {
  TQvDrvStatus s;
  std::memset(&s, 0, sizeof s);
  s.Size = QV_DRV_STATUS_SIZE;
  return s;
}

// A null env is replaced by an empty one, so the code tests the single hooks and not FEnv itself.
// The class flags read FSetup, not setup, which has been moved from by then; this relies on FSetup
// being declared before them.
TPrinter::TPrinter(std::shared_ptr<const TPrinterEnv> env, TPrinterSetup setup)
    : FEnv(env ? std::move(env) : std::make_shared<const TPrinterEnv>()),
      FSetup(std::move(setup)),
      FTerminalClass(DeviceClasses().Get(FSetup.DeviceClass).Has(dtTerminal)),
      FFullCapabilities(DeviceClasses().Get(FSetup.DeviceClass).Has(dtFullCapabilities)),
      FProgrammable(DeviceClasses().Get(FSetup.DeviceClass).Has(dtProgrammable) ||
                    (FSetup.ParamRecordClass && DeviceClasses().Get(*FSetup.ParamRecordClass).Has(dtProgrammable))) {
  platform::TLockGuard l(FStateLock);
  // Off-line until the device answers: nothing is known of it before its
  // first status or job (its time stays 0), and a device never heard from
  // must not show as ready.
  FLastStatus = NewStatus();
  FLastStatus.Offline = 1;
}

TPrinter::~TPrinter() {
  // Shutting the driver down may take and drop references to this object
  // (an XML call holds one): they must not count it down to 0 again.
  FRefCount = 1 << 30;
  try {
    DoneDriver();
  } catch (...) {  // catch-all: no throw
    LogMessage(kLogAreaDevices, DeviceText() + " Done failed");
  }
  // Last, because DoneDriver still calls into the library.
  if (FSetup.Library) modvane::UnRegisterDLL(FSetup.Library);
}

// The count is kept in a local variable, as no member may be read once the object has deleted
// itself.
int32_t TPrinter::_Release() {
  int32_t r = --FRefCount;
  if (r == 0) delete this;
  return r;
}

std::string TPrinter::StartFailure() {
  platform::TLockGuard l(FStateLock);
  return FStartFailure;
}

// Tells the environment of changes only: a repeated reason is dropped, and a device that starts at
// its first try reports nothing, since the text was empty already. The hook runs after the lock is
// released, so it may ask this device for its state without a deadlock.
void TPrinter::SetStartFailure(const std::string& why) {
  {
    platform::TLockGuard l(FStateLock);
    if (FStartFailure == why) return;
    FStartFailure = why;
  }
  // The operator changes the device's parameters in the station's device
  // configuration, or the driver library.
  if (FEnv->DeviceNotStarted)
    FEnv->DeviceNotStarted(DeviceText(), why.empty() ? std::string()
                                                     : "device " + DeviceText() + " is not started: " + why +
                                                           "; check the device's parameters in the station's device "
                                                           "configuration in the reference data, or its driver library " +
                                                           FSetup.LibraryPath);
}

// A handle of 0 is normal for an XML terminal, so the entry pointer is tested as well. A device
// not yet bound has no failure text and gives an empty answer too.
std::string TPrinter::NotStarted() {
  if (FHandle.load() != 0 || FEntries.TerminalXMLCall) return {};
  return StartFailure();
}

// Counts from one, unlike JobDeviceText: number 0 of "FilePrn.dll" is "FilePrn.dll#1" here and
// "FilePrn.dll 0" there.
std::string TPrinter::DeviceText() const { return FSetup.DriverName + "#" + std::to_string(FSetup.Number + 1); }

std::string TPrinter::JobDeviceText() const {
  const std::string device = FSetup.DriverName + " " + std::to_string(FSetup.Number);
  return FSetup.DeviceName.empty() ? device : FSetup.DeviceName + " (" + device + ")";
}

// Compares the order of the updates, not their times, so two updates at the same clock reading are
// still told apart. With neither a job nor a status so far both counters are 0, and the off-line
// record from the constructor is shown with time 0.
TKnownDeviceState TPrinter::KnownState() {
  platform::TLockGuard l(FStateLock);
  TKnownDeviceState k;
  if (FJobSeq > FStatusSeq) {
    k.At = FJobTime;
    k.State = FJobProblem.empty() ? "Online" : "Failure";
    k.Problem = FJobProblem;
    return k;
  }
  k.At = FLastStatusTime;
  k.State = StatusStateText(FLastStatus);
  // An off-line device's own account of why.
  if (FLastStatus.Offline) k.Problem.assign(FLastStatus.Text, strnlen(FLastStatus.Text, sizeof FLastStatus.Text));
  return k;
}

void TPrinter::Status(const std::string& text) const {
  if (FEnv->StartupStatus) FEnv->StartupStatus(text);
  else LogMessage(kLogAreaStationStatus, text);
}

bool TPrinter::BindDriver() {
  void* lib = FSetup.Library;
  TDriverEntries& e = FEntries;
  e.InitDevice = Entry<TQvDrvInitDevice>(lib, "InitDevice");
  // The older entry is looked up just when the newer one is missing, so the start below has one of
  // them to choose.
  if (!e.InitDevice) e.InitPrinter = Entry<TQvDrvInitPrinter>(lib, "InitPrinter");
  e.GetStatus = Entry<TQvDrvGetStatus>(lib, "GetStatus");
  e.GetStatusXML = Entry<TQvDrvGetStatusXML>(lib, "GetStatusXML");
  e.Printing = Entry<TQvDrvPrinting>(lib, "Printing");
  e.PrintingWithRes = Entry<TQvDrvPrintingWithRes>(lib, "PrintingWithRes");
  e.ExtPrintData = Entry<TQvDrvExtPrintData>(lib, "ExtPrintData");
  e.FiscDocument = Entry<TQvDrvFiscDocument>(lib, "FiscDocument");
  e.FiscGetExtID = Entry<TQvDrvFiscGetExtID>(lib, "FiscGetExtID");
  e.CancelPrint = Entry<TQvDrvCancelPrint>(lib, "CancelPrint");
  e.Done = Entry<TQvDrvDone>(lib, "Done");
  e.ProgramPrinter = Entry<TQvDrvProgramPrinter>(lib, "ProgramPrinter");
  e.PrintersStarted = Entry<TQvDrvPrintersStarted>(lib, "PrintersStarted");
  e.LastError = Entry<TQvDrvLastError>(lib, "QvDrvLastError");
  // Only bank terminals get the terminal entries, so only they speak XML.
  if (FTerminalClass) {
    e.TerminalAuthorize = Entry<TQvDrvTerminalAuthorize>(lib, "TerminalAuthorize");
    e.TerminalConfirm = Entry<TQvDrvTerminalConfirm>(lib, "TerminalConfirm");
    e.TerminalAfterPrintConfirm = Entry<TQvDrvTerminalConfirm>(lib, "TerminalAfterPrintConfirm");
    e.TerminalCloseShift = Entry<TQvDrvTerminalCloseShift>(lib, "TerminalCloseShift");
    e.TerminalAbort = Entry<TQvDrvTerminalAbort>(lib, "TerminalAbort");
    e.TerminalVoid = Entry<TQvDrvTerminalConfirm>(lib, "TerminalVoid");
    e.TerminalAfterPrintVoid = Entry<TQvDrvTerminalConfirm>(lib, "TerminalAfterPrintVoid");
    e.TerminalAuthorizeEx = Entry<TQvDrvTerminalAuthorizeEx>(lib, "TerminalAuthorizeEx");
    e.TerminalConfirmEx = Entry<TQvDrvTerminalConfirmEx>(lib, "TerminalConfirmEx");
    e.TerminalVoidEx = Entry<TQvDrvTerminalConfirmEx>(lib, "TerminalVoidEx");
    e.TerminalXMLCall = Entry<TQvDrvTerminalXMLCall>(lib, "TerminalXMLCall");
    e.TerminalXMLAbort = Entry<TQvDrvTerminalXMLAbort>(lib, "TerminalXMLAbort");
  }

  // Three conditions hold together: a way to start and ask the device, a way to give it work, and
  // for a terminal a way to authorise. A terminal library exporting nothing but TerminalXMLCall
  // passes all three; so does a printer library with InitPrinter, GetStatus and Printing.
  bool usable = (((e.InitDevice || e.InitPrinter) && e.GetStatus) || e.TerminalXMLCall) &&
                (e.Printing || e.PrintingWithRes || e.ExtPrintData || e.FiscDocument || FTerminalClass) &&
                (!FTerminalClass || e.TerminalAuthorize || e.TerminalAuthorizeEx || e.TerminalXMLCall);
  if (usable) {
    Status(Format("Initializing %s # %d", {FSetup.DriverName, FSetup.Number + 1}));
    if (e.TerminalXMLCall) {
      try {
        InitDriver();
      } catch (...) {
        RethrowIfTaskTerminate();
        const std::string why = GetExceptionMessage();
        ReportCodedError(erXmlInitError, {FSetup.DriverName, FSetup.Number + 1});
        SetStartFailure("its XML initialisation failed: " + why);
        // A bank terminal that cannot start stays a device: it starts
        // again when it is asked for its options or an XML call.
        if (!FTerminalClass) throw;
      }
      // XML calls name the device by its number, so there is no handle to keep. This is also
      // reached after a terminal's failed initialisation, which GetOptions tries again.
      FHandle = 0;
    } else {
      int64_t task = FEnv->DeviceMessageTask ? FEnv->DeviceMessageTask() : 0;
      FHandle = e.InitDevice ? e.InitDevice(FSetup.Number, task) : e.InitPrinter(FSetup.Number);
      // A driver answers 0 for a device it could not start (its settings
      // are wrong, its port is gone): the device stays listed, off-line.
      if (FHandle.load() == 0) {
        // Asked straight after the failed start and on the same thread, before another driver call
        // can replace the driver's account of it.
        std::string why = DriverLastError();
        if (why.empty()) why = "the driver gives no reason";
        const std::string entry = e.InitDevice ? "InitDevice" : "InitPrinter";
        LogFormatted(kLogAreaDevices, "%s: %s failed: %s", {DeviceText(), entry, why});
        SetStartFailure("its driver's start (" + entry + ") failed: " + why);
      } else {
        SetStartFailure({});
      }
    }
  }
  // Bound after the start because NewGetFlags is asked with the handle, which must be known by
  // then.
  e.NewGetFlags = Entry<TQvDrvNewGetFlags>(lib, "NewGetFlags");
  if (!e.NewGetFlags) e.GetFlags = Entry<TQvDrvGetFlags>(lib, "GetFlags");
  // 0 means "not known yet", so the next line asks the driver afresh instead of answering from an
  // earlier value.
  FCapabilityFlags = 0;
  GetCapabilityFlags();
  return usable;
}

// Gives an empty answer when the library has no XML entry; callers that need a document find that
// out when they parse it.
std::string TPrinter::XMLCall(const std::string& request) {
  TQvDrvTerminalXMLCall call = FEntries.TerminalXMLCall;
  if (!call) return {};
  // The call owns what it uses: a task ended while it waits leaves the
  // thread running, and the device and the texts must outlive it.
  // One XML call: the device (its section, name, number) and the texts.
  struct tXMLCallInfo {
    iCashPrinterPtr Device;
    std::string Request, Answer;
  };
  auto c = std::make_shared<tXMLCallInfo>(tXMLCallInfo{iCashPrinterPtr(this), request, {}});
  // A driver may take its time: the other tasks go on meanwhile.
  RunInIndependentThread({}, [c, call](tDynIntegerArray&) {
    TPrinter* self = c->Device->GetPrinter();
    // The initialisation carries the device's parameters: secrets stay out of the log.
    if (NeedProcessForCode(kLogAreaDevices)) LogMessage(kLogAreaDevices, MaskXmlSecrets(c->Request));
    const char* text = nullptr;
    {
      platform::TLockGuard section(self->FDeviceSection);
      call(self->FSetup.Number, c->Request.c_str(), &text);
      // Copied while the section is still held, so no other XML call of this device comes between
      // the driver's answer and the copy.
      if (text) c->Answer.assign(text, strnlen(text, kMaxDriverAnswer));
    }
    if (NeedProcessForCode(kLogAreaDevices)) {
      LogFormatted(kLogAreaDevices, "%s#%d fTerminalXMLCall", {self->FSetup.DriverName, self->FSetup.Number + 1});
      LogMessage(kLogAreaDevices, MaskXmlSecrets(c->Answer));
    }
    // The thread may keep this procedure for its next work: the device goes now.
    iCashPrinterPtr done = std::move(c->Device);
  });
  return c->Answer;
}

// Sends the device's parameters, checks the answer, and marks the device initialised only after
// that. The later steps (menu, callbacks, log files) are inside the same try: a failure there also
// closes the session and leaves the device to be initialised again.
void TPrinter::InitDriver() {
  if (FInitialised) return;
  try {
    if (!FEnv->GetParamsXML) RaisePending(0, "No cash server to ask for the parameters of " + DeviceText());
    std::string params = FEnv->GetParamsXML(FSetup.DriverName, FSetup.Number);
    std::string request = Format("<AUTHINIT MaxProtocolVersion=\"%d\">\r\n%s\r\n</AUTHINIT>",
                                 {kMaxProtocolVersion, params});
    std::string answer = XMLCall(request);
    pugi::xml_document doc;
    if (!doc.load_string(answer.c_str()) || !doc.document_element()) RaiseCodedErrorNoArgs(erXmlInitResultParse);
    pugi::xml_node root = doc.document_element();
    // Added when missing, so that readers of the kept options find an OPTIONS element in any
    // accepted answer.
    if (!root.child("OPTIONS")) root.append_child("OPTIONS");
    {
      platform::TLockGuard l(FStateLock);
      // The whole root element is kept, not just its OPTIONS child, and before the error codes are
      // looked at.
      FDriverOptions = ElementXml(root);
    }
    long long hard = root.attribute("hardErrorCode").as_llong(0);
    long long soft = root.attribute("softErrorCode").as_llong(0);
    // Either code alone is a refusal; an attribute that is missing counts as 0, that is, no error.
    if (hard != 0 || soft != 0)
      RaiseCodedError(erXmlInitDriverError, {FSetup.DriverName, FSetup.Number + 1, std::to_string(hard),
                                             std::to_string(soft),
                                             Utf8ToCharset(root.attribute("errorText").as_string(), false)});
    if (FTerminalClass) {
      std::string options;
      {
        platform::TLockGuard l(FStateLock);
        // The check gets a copy and runs without the state lock, as it is handed the printer
        // itself and may call its methods.
        options = FDriverOptions;
      }
      TBankTerminalHelper::CheckOptions(*this, options);
    }
    FInitialised = true;
    SetStartFailure({});
    if (pugi::xml_node menu = root.child("MENU"); menu && FEnv->LoadDriverMenu)
      FEnv->LoadDriverMenu(FSetup.DriverName, FSetup.Number, ElementXml(menu), TIntfPtr<iExecXMLProcedure>(this));
    if (auto setCallbacks = Entry<TQvDrvSetCallbacks>(FSetup.Library, "SetCallbacks");
        setCallbacks && FEnv->StartSetCallbacks)
      FEnv->StartSetCallbacks(FSetup.Number, setCallbacks);
    RegisterDriverLogs(answer);
  } catch (...) {
    RethrowIfTaskTerminate();
    FInitialised = false;
    // The first failure is the one reported: ending the session must not replace it.
    try {
      AuthDone();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    // The inner handler has ended by now, so this passes on the initialisation's own failure, not
    // one from AuthDone.
    throw;
  }
}

void TPrinter::AuthDone() {
  if (!FEntries.TerminalXMLCall) return;
  // Cleared before the call: even if the driver fails to end the session, the next use initialises
  // it anew.
  FInitialised = false;
  XMLCall("<AUTHDONE/>");
}

void TPrinter::DoneDriver() {
  // Taking the pointer out in one atomic step makes Done run once, though the program may call
  // DoneDriver and the destructor calls it again.
  if (TQvDrvDone done = FEntries.Done.exchange(nullptr)) {
    done(FHandle.load());
    return;
  }
  if (FEntries.TerminalXMLCall && FInitialised) AuthDone();
}

std::string TPrinter::GetOptions() {
  // Must come before the lock is taken: InitDriver locks FStateLock itself to store the options.
  if (FEntries.TerminalXMLCall && !FInitialised) InitDriver();
  platform::TLockGuard l(FStateLock);
  return FDriverOptions;
}

void TPrinter::RegisterDriverLogs(const std::string& answerXml) {
  pugi::xml_document doc;
  // The result of the parse needs no test: an unreadable text leaves no "Logs" to find, and the
  // default names below are registered.
  doc.load_string(answerXml.c_str());
  // Named by the library as configured; the files lie beside the library loaded.
  const std::string fileUtf8 = CharsetToUtf8(FSetup.DriverName, false);
  const std::string defaultCategory =
      FTerminalClass ? std::string("CV") : "dc" + std::to_string(FSetup.DeviceClass);
  ITechDataRegistryPtr registry = TechDataRegistry();
  auto add = [&](const std::string& part, const std::string& mask, std::string category) {
    if (category.empty()) category = defaultCategory;
    registry->RegisterLogFile(Format("%s#%d/%s", {fileUtf8, FSetup.Number + 1, part}), mask, category);
  };
  bool any = false;
  for (pugi::xml_node log : doc.document_element().child("Logs").children("Log")) {
    any = true;
    add(log.attribute("Module").as_string(), log.text().as_string(), log.attribute("Labels").as_string());
  }
  if (any) return;
  // Without a list from the driver, names are made from the library. "FilePrn.dll" number 0,
  // loaded from "/opt/qv/FilePrn.so", gives the part "FilePrn_0.log" with the masks
  // "/opt/qv/FilePrn_0.log" and "/opt/qv/FilePrn_0.*.log".
  std::string part = Format("%s_%d.log", {CharsetToUtf8(BaseName(FSetup.DriverName), false), FSetup.Number});
  std::string stem = WithoutExtension(FSetup.LibraryPath.empty() ? FSetup.DriverName : FSetup.LibraryPath) + "_" +
                     std::to_string(FSetup.Number);
  add(part, stem + ".log", "");
  add(part, stem + ".*.log", "");
}

// Marks the record of an XML terminal before the driver sees it. A protocol set by the caller is
// kept, and a record declared shorter than 16 bytes is not touched.
void TPrinter::ApplyProtocolMarker(TQvDrvStatus& status) const {
  if (status.Size >= 16 && FEntries.TerminalXMLCall && status.Protocol == 0) status.Protocol = 1;
}

// Record, time and sequence number change under one lock, so KnownState cannot pair a new status
// with an old time.
void TPrinter::KeepStatus(const TQvDrvStatus& status) {
  double now = platform::Clock().Now();
  platform::TLockGuard l(FStateLock);
  FLastStatus = status;
  FLastStatusTime = now;
  FStatusSeq = ++FKnownSeq;
}

void TPrinter::GetStatus(TQvDrvStatus& status) {
  ApplyProtocolMarker(status);
  // The driver gave no handle to ask with: the device is off-line for the
  // reason its start failed (within the caller's size, as a driver answers).
  if (const std::string why = NotStarted(); !why.empty()) {
    // Size comes from the caller and may be smaller than the structure: each field below is
    // written only if it starts within that size. A zero or negative Size becomes 0 and nothing is
    // written.
    const size_t size = status.Size > 0 ? std::min<size_t>(size_t(status.Size), sizeof status) : 0;
    const size_t textAt = offsetof(TQvDrvStatus, Text);
    if (size > offsetof(TQvDrvStatus, Offline)) status.Offline = 1;
    if (size > offsetof(TQvDrvStatus, Busy)) status.Busy = 0;
    if (size > textAt) {
      const std::string text = DeviceText() + " is not started: " + why;
      // One byte is left for the terminator: with 40 bytes from Text to the end of the record, at
      // most 39 characters are copied. The test above ensures at least one byte, so the
      // subtraction cannot wrap.
      const size_t room = std::min(size - textAt, sizeof status.Text) - 1;
      const size_t n = std::min(text.size(), room);
      std::memcpy(status.Text, text.data(), n);
      status.Text[n] = '\0';
    }
  } else if (FEntries.GetStatus) {
    FEntries.GetStatus(FHandle.load(), &status);
  } else {
    // A library without a status entry cannot be asked, so its device counts as on-line and idle.
    status.Offline = 0;
    status.Busy = 0;
  }
  KeepStatus(status);
  if (NeedProcessForCode(kLogAreaDevices))
    LogFormatted(kLogAreaDevices, "%s#%d GetStatus, offline=%d, Busy=%d",
                 {FSetup.DriverName, FSetup.Number + 1, int(status.Offline), int(status.Busy)});
}

std::string TPrinter::GetStatusXML(TQvDrvStatus& status) {
  // Falls back to the plain status when there is no XML entry or the device did not start;
  // GetStatus then fills the record and keeps it.
  if (!FEntries.GetStatusXML || !NotStarted().empty()) {
    GetStatus(status);
    return std::string(status.Text, strnlen(status.Text, sizeof status.Text));
  }
  ApplyProtocolMarker(status);
  std::string buffer(kStatusXmlBufferSize, '\0');
  int32_t length = kStatusXmlBufferSize;
  FEntries.GetStatusXML(FHandle.load(), &status, buffer.data(), &length, 0);
  // The text ends at the first zero byte, or at the buffer's end if the driver wrote none; the
  // length it hands back is not used.
  buffer.resize(strnlen(buffer.data(), buffer.size()));
  KeepStatus(status);
  if (NeedProcessForCode(kLogAreaDevices))
    LogFormatted(kLogAreaDevices, "%s#%d GetStatusXML, offline=%d, Busy=%d",
                 {FSetup.DriverName, FSetup.Number + 1, int(status.Offline), int(status.Busy)});
  return buffer;
}

void TPrinter::GetLastStatus(TQvDrvStatus& status) {
  platform::TLockGuard l(FStateLock);
  status = FLastStatus;
}

double TPrinter::LastStatusTime() {
  platform::TLockGuard l(FStateLock);
  return FLastStatusTime;
}

uint32_t TPrinter::GetCapabilityFlags() {
  uint32_t flags = FCapabilityFlags.load();
  if (flags != 0) return flags;
  if (FEntries.NewGetFlags) {
    flags = FEntries.NewGetFlags(FHandle.load());
  } else if (FEntries.GetFlags) {
    flags = FEntries.GetFlags();
  } else {
    flags = kDefaultCapabilities;
    // 0x0FFFFFFF masked gives 0x0F01DEFF: bits 8, 13 and 17 to 23 are cleared. Bit 8 is the one
    // ProgramDevice tests, so such a device is not programmed.
    if (!FFullCapabilities) flags &= kDefaultCapabilitiesMask;
  }
  // A driver that answers 0 is asked again next time.
  FCapabilityFlags = flags;
  return flags;
}

// Each operation is one bit of the flags: with 0x0F01DEFF operation 9 is supported and 8 is not.
// The range test comes before the shift, as shifting a 32-bit value by more than 31 is undefined.
// Without a fiscal entry only operation 0 passes.
bool TPrinter::IsOperationSupported(int32_t op) {
  if (!FEntries.FiscDocument) return op == 0;
  if (op < 0 || op > 31) return false;
  return (GetCapabilityFlags() >> op) & 1u;
}

void TPrinter::CheckOperation(int32_t op) {
  if (IsOperationSupported(op)) return;
  RaiseCodedError(erOperationNotSupported,
                  {FSetup.DriverName, FSetup.Number + 1, ParamsTranslate(FiscalOperationName(op))});
}

// Does nothing, without an error, when bit 8 is off or the entry is missing; a caller that must
// know has to check beforehand.
void TPrinter::ProgramDevice(int32_t param) {
  if ((GetCapabilityFlags() & (1u << 8)) && FEntries.ProgramPrinter) FEntries.ProgramPrinter(FHandle.load(), param);
}

// Answers 0 when the library cannot cancel, which a caller cannot tell from a driver's own 0.
int32_t TPrinter::CancelJob() {
  LogFormatted(kLogAreaDevices, "%s#%d CancelJob", {FSetup.DriverName, FSetup.Number + 1});
  return FEntries.CancelPrint ? FEntries.CancelPrint(FHandle.load()) : 0;
}

void TPrinter::NotifyPrintersStarted() {
  if (FEntries.PrintersStarted) FEntries.PrintersStarted(FHandle.load());
}

// Sends the request as a remote call would, so the device lock is held under the name
// "*DriverMenu*" while it runs. An answer that is no XML raises; one without PRINTUNFISCAL gives
// an empty text.
std::string TPrinter::PrintDriverMenuText(const std::string& request) {
  if (!FEntries.TerminalXMLCall) return {};
  const int32_t timeout = FEnv->LongTimeout ? FEnv->LongTimeout() : kDefaultLongTimeout;
  std::string answer = RPCTerminalXMLCall(request, "*DriverMenu*", "", timeout);
  pugi::xml_document doc;
  if (!doc.load_string(answer.c_str()) || !doc.document_element())
    RaisePending(0, DeviceText() + ": the driver's menu answer is no XML document");
  std::string text;
  for (pugi::xml_node child : doc.document_element().child("PRINTUNFISCAL").children()) {
    // Tested inside the loop, so an answer with nothing to print does not need the converter.
    if (!FEnv->XmlToPrinterText) RaisePending(0, "No converter of XML documents to printer text");
    std::string part = FEnv->XmlToPrinterText(ElementXml(child));
    if (part.empty()) continue;
    // The separator goes between non-empty parts only: "A", "" and "B" give "A", CR LF, "B", with
    // no blank line.
    if (!text.empty()) text += "\r\n";
    text += part;
  }
  return text;
}

std::string TPrinter::DriverLastError() {
  if (!FEntries.LastError) return {};
  int32_t code = 0;
  char text[256] = {};
  // The driver is offered 255 of the 256 zeroed bytes, which leaves the last one as terminator.
  // The numeric code is required by the call but not passed on.
  FEntries.LastError(&code, text, sizeof text - 1);
  return std::string(text, strnlen(text, sizeof text - 1));
}

std::string TPrinter::LockedFrom() {
  platform::TLockGuard l(FStateLock);
  return FLockedFrom;
}

std::string TPrinter::LockedBy() {
  platform::TLockGuard l(FStateLock);
  return FLockedBy;
}

iCashPrinterPtr TPrinter::GetNext() {
  platform::TLockGuard l(FStateLock);
  return FNext;
}

void TPrinter::SetNext(iCashPrinterPtr next) {
  iCashPrinterPtr old;
  {
    platform::TLockGuard l(FStateLock);
    old = std::exchange(FNext, std::move(next));
  }
  // The old link goes outside the lock: it may be the last reference.
}

}  // namespace qv
