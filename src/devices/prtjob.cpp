// The running of one job on a locked device, from the remote call's text to
// the driver's entry point: the job document, the log copies for the
// loggers, the driver's print call and, when the caller waits, the wait for
// the device to finish. The lock itself is prtlock.cpp's.
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/log/probex.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/base64.h"
#include "base/text/format.h"
#include "devices/paramora.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "kernel/kestrix.h"

namespace qv {

// The device is not ready: its lock could not be had, or a waited job did not end.
tErrorDescriptor erPrinterNotReady{.Code = kPrinterNotReadyCode, .SkipOSError = true,
                                   .Text = "Printer %s(%d) not ready to print."};

namespace {

tErrorDescriptor erErrorPrinting{.Code = kErrorPrintingCode, .SkipOSError = true,
                                 .Text = "Error printing to printer %s#%d"};
// The same with what people need to put it right: the configured name
// (" (Kitchen printer)") and the driver's reason (": 10.0.0.5:9100:
// Connection refused"), each empty when unknown.
tErrorDescriptor erErrorPrintingOn{.Code = kErrorPrintingCode, .SkipOSError = true,
                                   .Text = "Error printing to printer %s#%d%s%s"};
// Severity 5: information.
tErrorDescriptor erJobPrinted{.Code = kJobPrintedCode, .SkipOSError = true, .Text = "%s: printed %d bytes",
                              .Severity = 5};
tErrorDescriptor erCannotPrintTexts{.Code = kCannotPrintTextsCode, .SkipOSError = true,
                                    .Text = "Device %s#%d can not print texts"};
tErrorDescriptor erErrorLoggingPrint{.Code = kErrorLoggingPrintCode, .SkipOSError = true,
                                     .Text = "Error logging printing %d bytes to %s#%d"};

constexpr int kLockClass1200 = 1200;
constexpr int kLockClass1180 = 1180;
const char kTestModeSuffix[] = "<Printing is complete>\r\n";

platform::TMutex gRemoteLoggerLock;
TPrinter::TRemoteLogger gRemoteLogger GUARDED_BY(gRemoteLoggerLock);

std::string DocText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// The job document, parsed (a new "JobInfo" one when xml is empty or no XML).
// The empty job information most jobs bring (MakeJobInfoXml) is built as its
// parse would make it (the declaration is not kept), without copying and
// parsing its text for every job.
void LoadJobDoc(pugi::xml_document& doc, const std::string& xml) {
  static const std::string kEmptyJobInfo = MakeJobInfoXml();
  if (xml == kEmptyJobInfo) {
    doc.reset();
    doc.append_child("JobInfo");
    return;
  }
  if (xml.empty() || !doc.load_string(xml.c_str()) || !doc.document_element()) {
    doc.reset();
    doc.load_string(MakeJobInfoXml().c_str());
  }
}

bool RootFlag(const pugi::xml_document& doc, const char* name, bool def) {
  pugi::xml_attribute a = doc.document_element().attribute(name);
  return a ? a.as_bool(def) : def;
}

void SetRootFlag(pugi::xml_document& doc, const char* name, bool value) {
  pugi::xml_node root = doc.document_element();
  pugi::xml_attribute a = root.attribute(name);
  if (!a) a = root.append_attribute(name);
  a.set_value(value ? "true" : "false");
}

}  // namespace

bool JobDocFlag(const std::string& xml, const char* name, bool def) {
  pugi::xml_document doc;
  LoadJobDoc(doc, xml);
  return RootFlag(doc, name, def);
}

std::string MakeJobInfoXml() { return "<?xml version=\"1.0\"?><JobInfo/>"; }

bool NeedLogByDefault(int32_t deviceClass) { return deviceClass == kLockClass1200 || deviceClass == kLockClass1180; }

std::string PutDataToPrint(const std::string& xml, const std::string& text) {
  pugi::xml_document doc;
  LoadJobDoc(doc, xml);
  pugi::xml_node root = doc.document_element();
  pugi::xml_node data = root.child("DataToPrint");
  if (!data) data = root.append_child("DataToPrint");
  data.text().set(Base64Encode(text).c_str());
  return DocText(doc);
}

void TPrinter::SetRemoteLogger(TRemoteLogger logger) {
  platform::TLockGuard l(gRemoteLoggerLock);
  gRemoteLogger = std::move(logger);
}

bool TPrinter::WaitJobAbort(int64_t until) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  while (!FAbortJob && platform::Clock().NowMs() < until) platform::Clock().WaitUntil(lk, FSignal, until);
  return FAbortJob;
}

void TPrinter::SendJob(const std::string& text, bool wait, const std::string* params, int32_t waitFinishTimeoutMs) {
  LogFormatted(kLogAreaDevices, "%s#%d SendJob, len=%d, wait=%d, WaitFinishTimeout=%d",
               {FSetup.DriverName, FSetup.Number + 1, int32_t(text.size()), int32_t(wait), waitFinishTimeoutMs});
  CheckOperation(0);
  struct TJobEnd {
    TPrinter* P;
    ~TJobEnd() {
      platform::TLockGuard l(P->FStateLock);
      P->FJobWaiting = false;
      P->FAbortJob = false;
      P->FSignal.notify_all();
    }
  } jobEnd{this};
  // A failure from the printing on is the device's, which its grid line shows;
  // one before it (no lock, a logger copy) is the caller's.
  bool printing = false;
  try {
    // The job's document is read once; its text is made again only for a
    // driver that takes it along with the job.
    pugi::xml_document jobDoc;
    std::string doc;
    if (params) {
      LoadJobDoc(jobDoc, *params);
      bool changed = false;
      PrepareJobLog(text, *params, jobDoc, changed);
      if (!RootFlag(jobDoc, "ToPrint", true)) return;
      if (FEntries.ExtPrintData) doc = changed ? DocText(jobDoc) : *params;
    }
    CheckLocked();
    printing = true;
    bool printed = Print(text, params ? &doc : nullptr);
    if (printed) {
      platform::TLockGuard l(FStateLock);
      FLastStatus.Busy = 1;
    }
    if (!printed || !wait) {
      NoteJobPrinted(text.size());
      return;
    }
    {
      platform::TLockGuard l(FStateLock);
      FJobWaiting = true;
      FAbortJob = false;
    }
    const int64_t start = platform::Clock().NowMs();
    for (;;) {
      if (!PrintersReady()) RaiseCodedError(erPrinterNotReady, {FSetup.DriverName, FSetup.Number + 1});
      TQvDrvStatus status = NewStatus();
      GetStatus(status);
      if (status.Offline == 0 && status.Busy == 0) {
        NoteJobPrinted(text.size());
        return;
      }
      if (platform::Clock().NowMs() - start > waitFinishTimeoutMs)
        RaiseCodedError(erPrinterNotReady, {FSetup.DriverName, FSetup.Number + 1});
      if (WaitJobAbort(platform::Clock().NowMs() + kDevicePollMs)) throw EJobAborted();
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    if (printing) NoteJobFailed();
    if (!wait) throw;
    try {
      CancelJob();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    throw;
  }
}

// A driver that gave no handle is not asked to print with none: the job
// fails with the reason its start failed, which names what to change.
void TPrinter::CheckStarted() {
  if (const std::string why = NotStarted(); !why.empty())
    RaiseCodedError(erErrorPrintingOn, {FSetup.DriverName, FSetup.Number + 1,
                                        FSetup.DeviceName.empty() ? std::string() : " (" + FSetup.DeviceName + ")",
                                        ": not started: " + why});
}

bool TPrinter::Print(const std::string& text, const std::string* params) {
  const TDriverEntries& e = FEntries;
  CheckStarted();
  if (e.PrintingWithRes || e.ExtPrintData) {
    // The text itself, or (in test mode) a copy with the suffix.
    std::string withSuffix;
    if (TProbex::IsTestMode() && !text.empty() && FSetup.ParamRecordClass && *FSetup.ParamRecordClass != 1200)
      withSuffix = text + kTestModeSuffix;
    const std::string& job = withSuffix.empty() ? text : withSuffix;
    int32_t result;
    if ((!params && e.PrintingWithRes) || !e.ExtPrintData) {
      result = e.PrintingWithRes(FHandle.load(), job.data(), int32_t(job.size()));
    } else {
      std::string xml = PutDataToPrint(params ? *params : std::string(), job);
      result = e.ExtPrintData(FHandle.load(), xml.c_str());
    }
    if (!result) {
      if (LastError() > 100) throw LastErrorException();
      RaisePrintingError();
    }
    return true;
  }
  if (e.Printing) {
    e.Printing(FHandle.load(), text.data(), int32_t(text.size()));
    return true;
  }
  RaiseCodedError(erCannotPrintTexts, {FSetup.DriverName, FSetup.Number + 1});
  return false;
}

void TPrinter::RaisePrintingError() {
  const std::string why = DriverLastError();
  if (why.empty() && FSetup.DeviceName.empty())
    RaiseCodedError(erErrorPrinting, {FSetup.DriverName, FSetup.Number + 1});
  RaiseCodedError(erErrorPrintingOn,
                  {FSetup.DriverName, FSetup.Number + 1,
                   FSetup.DeviceName.empty() ? std::string() : " (" + FSetup.DeviceName + ")",
                   why.empty() ? std::string() : ": " + why});
}

void TPrinter::NoteJobPrinted(size_t bytes) {
  const int32_t size = static_cast<int32_t>(std::min<size_t>(bytes, INT32_MAX));
  const std::string device = JobDeviceText();
  ReportCodedError(erJobPrinted, {device, size});
  {
    platform::TLockGuard l(FStateLock);
    FJobTime = platform::Clock().Now();
    FJobProblem.clear();
    FJobSeq = ++FKnownSeq;
  }
  if (FEnv->JobReport) FEnv->JobReport(false, kJobPrintedCode, Format(erJobPrinted.Text, {device, size}));
}

void TPrinter::NoteJobFailed() {
  int32_t code = 0;
  std::string text;
  try {
    throw;
  } catch (const EJobAborted&) {
    return;  // its holder stopped it: nothing went wrong with the device
  } catch (const ProcessErrorException& e) {
    code = e.ErrorCode;
    text = PlainErrorText(e.what());
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {  // catch-all: inspects
    RethrowIfTaskTerminate();
    text = "unknown failure";
  }
  {
    platform::TLockGuard l(FStateLock);
    FJobTime = platform::Clock().Now();
    FJobProblem = text;
    FJobSeq = ++FKnownSeq;
  }
  if (!FEnv->JobReport) return;
  // A line that does not name the device yet says which it is.
  const bool named = FSetup.DeviceName.empty() ? text.find(DeviceText()) != std::string::npos
                                               : text.find(FSetup.DeviceName) != std::string::npos;
  FEnv->JobReport(true, code, named ? text : JobDeviceText() + ": " + text);
}

void TPrinter::LogPrintData(const std::string& text, const std::string* params) {
  LogFormatted(kLogAreaDevices, "%s#%d LogPrintData(%d bytes)",
               {FSetup.DriverName, FSetup.Number + 1, int32_t(text.size())});
  const TDriverEntries& e = FEntries;
  // A logger whose start failed is not handed the copy with no handle.
  if (!NotStarted().empty()) {
    ReportCodedError(erErrorLoggingPrint, {int32_t(text.size()), FSetup.DriverName, FSetup.Number + 1});
    return;
  }
  bool ok;
  if (e.ExtPrintData) {
    std::string xml = PutDataToPrint(params ? *params : std::string(), text);
    ok = e.ExtPrintData(FHandle.load(), xml.c_str()) != 0;
  } else if (e.PrintingWithRes) {
    ok = e.PrintingWithRes(FHandle.load(), text.data(), int32_t(text.size())) != 0;
  } else if (e.Printing) {
    e.Printing(FHandle.load(), text.data(), int32_t(text.size()));
    ok = true;
  } else {
    RaiseCodedError(erCannotPrintTexts, {FSetup.DriverName, FSetup.Number + 1});
    return;
  }
  if (!ok) ReportCodedError(erErrorLoggingPrint, {int32_t(text.size()), FSetup.DriverName, FSetup.Number + 1});
}

void TPrinter::PrepareJobLog(const std::string& text, std::string& params) {
  pugi::xml_document doc;
  LoadJobDoc(doc, params);
  bool changed = false;
  struct TText {  // the document's text, also when a copy failed
    pugi::xml_document& Doc;
    std::string& Params;
    const bool& Changed;
    ~TText() {
      if (Changed) Params = DocText(Doc);
    }
  } keep{doc, params, changed};
  PrepareJobLog(text, params, doc, changed);
}

void TPrinter::PrepareJobLog(const std::string& text, const std::string& source, pugi::xml_document& doc,
                             bool& changed) {
  const int32_t size = int32_t(text.size());
  if (RootFlag(doc, "ForLogger", false)) {
    LogFormatted(kLogAreaDevices, "%s#%d Data %d bytes for logger", {FSetup.DriverName, FSetup.Number + 1, size});
    LogPrintData(text, &source);  // the document as the job brought it
    return;
  }
  if (!RootFlag(doc, "NeedLog", NeedLogByDefault(FSetup.DeviceClass))) {
    LogFormatted(kLogAreaDevices, "%s#%d Data %d bytes, no logging needed",
                 {FSetup.DriverName, FSetup.Number + 1, size});
    return;
  }
  // The copies follow the job: a job that is not printed here is not copied.
  const bool toPrint = RootFlag(doc, "ToPrint", true);
  if (!toPrint) return;
  changed = true;
  SetRootFlag(doc, "ForLogger", true);
  SetRootFlag(doc, "ToPrint", false);
  // The copy's text is made only when there is a logger to take it.
  const std::vector<TPrintLoggerInfo> loggers = PrintLoggers();
  const std::string copyXml = loggers.empty() ? std::string() : DocText(doc);
  bool selfIsLogger = false, copied = false;
  struct TRestore {
    pugi::xml_document& Doc;
    bool Done = false;
    ~TRestore() {
      if (!Done) SetRootFlag(Doc, "ToPrint", true);
    }
  } restore{doc};
  for (const TPrintLoggerInfo& logger : loggers) {
    if (logger.Printer) {
      if (logger.Printer->GetPrinter() == this) {
        selfIsLogger = true;
        continue;
      }
      logger.Printer->GetPrinter()->LogPrintData(text, &copyXml);
      copied = true;
    } else {
      TRemoteLogger remote;
      {
        platform::TLockGuard l(gRemoteLoggerLock);
        remote = gRemoteLogger;
      }
      if (!remote) RaisePending(0, "No cash server to send a print-logger copy to");
      remote(logger.DeviceIdent, text, copyXml);
      copied = true;
    }
  }
  SetRootFlag(doc, "ForLogger", selfIsLogger);
  if (copied && !selfIsLogger) SetRootFlag(doc, "NeedLog", false);
  SetRootFlag(doc, "ToPrint", true);
  restore.Done = true;
}

}  // namespace qv
