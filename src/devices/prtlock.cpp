// The device lock and the running of one job: a caller locks a device, sends
// jobs and unlocks it. Every job runs on the thread of the call that brought
// it; the lock keeps callers apart. The lock fields live under the printer's
// state mutex, which is never held across a driver call; the two signals
// (34880: the lock was released, 34881: abort the waiting job) are flags
// under that mutex with one condition variable, and every wait goes through
// the process clock.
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

namespace {

tErrorDescriptor erPrinterNotLocked{kPrinterNotLockedCode, true, false, false, true, 0,
                                    "Printer %s#%d was not locked.", 0, 0};
tErrorDescriptor erPrinterNotReady{kPrinterNotReadyCode, true, false, false, true, 0,
                                   "Printer %s(%d) not ready to print.", 0, 0};
tErrorDescriptor erErrorPrinting{kErrorPrintingCode, true, false, false, true, 0, "Error printing to printer %s#%d",
                                 0, 0};
// The same with what people need to put it right: the configured name
// (" (Kitchen printer)") and the driver's reason (": 10.0.0.5:9100:
// Connection refused"), each empty when unknown.
tErrorDescriptor erErrorPrintingOn{kErrorPrintingCode, true, false, false, true, 0,
                                   "Error printing to printer %s#%d%s%s", 0, 0};
// Severity 5: information.
tErrorDescriptor erJobPrinted{kJobPrintedCode, false, false, false, true, 0, "%s: printed %d bytes", 0, 5};
tErrorDescriptor erCannotPrintTexts{kCannotPrintTextsCode, true, false, false, true, 0,
                                    "Device %s#%d can not print texts", 0, 0};
tErrorDescriptor erErrorLoggingPrint{kErrorLoggingPrintCode, false, false, false, true, 0,
                                     "Error logging printing %d bytes to %s#%d", 0, 0};

constexpr int kLockClass1200 = 1200;
constexpr int kLockClass1180 = 1180;
constexpr int64_t kBusyPollMs = 20;
constexpr int64_t kJobPollMs = 51;
const char kTestModeSuffix[] = "<Printing is complete>\r\n";

platform::TMutex gRemoteLoggerLock;
TPrinter::TRemoteLogger gRemoteLogger GUARDED_BY(gRemoteLoggerLock);

// Who takes or lets go of a lock, for its log line: the task, or, for a
// remote call served on a thread of the network kernel outside any task,
// that thread.
std::string TaskText() {
  const int32_t task = GetTaskHandle();
  const std::optional<TTaskInfo> info = GetTaskInfo(task);
  if (!info || !info->Exists) return Format("thread=%d", {int32_t(platform::CurrentThreadId())});
  return Format("task=%d \"%s\"", {task, info->Comment});
}

std::string DocText(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

// The job document, parsed (a new "JobInfo" one when xml is empty or no XML).
void LoadJobDoc(pugi::xml_document& doc, const std::string& xml) {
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

int32_t TPrinter::LockCount() {
  platform::TLockGuard l(FStateLock);
  return FLockCount;
}

bool TPrinter::TryLock(const std::string& lockedFrom, const std::string& lockedBy, int32_t& count) {
  if (FLockCount > 0 && (!SameText(lockedFrom, FLockedFrom) || !SameText(lockedBy, FLockedBy))) return false;
  if (FLockCount == 0) {
    FLockedFrom = lockedFrom;
    FLockedBy = lockedBy;
  }
  count = ++FLockCount;
  return true;
}

void TPrinter::LogLocked(const std::string& lockedFrom, const std::string& lockedBy, int32_t count) {
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d locked from %s by %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, lockedBy, count}) +
                                    TaskText());
}

bool TPrinter::Lock(const std::string& lockedFrom, const std::string& lockedBy) {
  int32_t count;
  {
    platform::TLockGuard l(FStateLock);
    if (!TryLock(lockedFrom, lockedBy, count)) return false;
  }
  LogLocked(lockedFrom, lockedBy, count);
  return true;
}

bool TPrinter::UnlockStep(const std::string& lockedFrom, int32_t& count) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return false;
  if (FJobWaiting) {
    // The holder's job still waits for the device: it ends first.
    FAbortJob = true;
    FSignal.notify_all();
    const std::string holder = FLockedFrom;
    while (FJobWaiting && FLockCount > 0 && SameText(holder, FLockedFrom))
      platform::Clock().WaitUntil(lk, FSignal, platform::Clock().NowMs() + kJobPollMs);
    if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return false;
  }
  count = FLockCount--;
  return true;
}

void TPrinter::Unlock(const std::string& lockedFrom) {
  int32_t count = 0;
  if (!UnlockStep(lockedFrom, count)) return;
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d unlock from %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, count}) +
                                    TaskText());
  if (count == 1) ForceUnlock();
}

void TPrinter::CancelLock(const std::string& lockedFrom) {
  {
    platform::TLockGuard l(FStateLock);
    if (FLockCount <= 0 || !SameText(lockedFrom, FLockedFrom)) return;
    FLockCount = 0;
  }
  if (NeedProcessForCode(kLogAreaDevices))
    LogMessage(kLogAreaDevices, Format("%s#%d Cancel Lock %s, lockcount=%d, ",
                                       {FSetup.DriverName, FSetup.Number + 1, lockedFrom, 0}) +
                                    TaskText());
  ForceUnlock();
}

void TPrinter::ForceUnlock() {
  LogFormatted(kLogAreaDevices, "%s#%d unlocked", {FSetup.DriverName, FSetup.Number + 1});
  platform::TLockGuard l(FStateLock);
  FLockCount = 0;
  FLockedFrom.clear();
  FLockedBy.clear();
  ++FReleased;
  FSignal.notify_all();
}

void TPrinter::WithdrawLockWaiters(const std::string& lockedFrom) {
  platform::TLockGuard l(FStateLock);
  bool any = false;
  for (auto& [ticket, waiter] : FLockWaiters)
    if (SameText(waiter.From, lockedFrom)) any = waiter.Withdrawn = true;
  if (any) FSignal.notify_all();
}

void TPrinter::WakeWaiters() {
  platform::TLockGuard l(FStateLock);
  FSignal.notify_all();
}

TPrinter::TLockWait TPrinter::WaitEnded(uint64_t ticket, int64_t deadline, const TLockWaitEnd& end) {
  auto it = FLockWaiters.find(ticket);
  if (it == FLockWaiters.end() || it->second.Withdrawn || (end.CallerGone && end.CallerGone())) return TLockWait::Gone;
  if (!PrintersReady()) return TLockWait::Stopping;
  if (platform::Clock().NowMs() >= deadline) return TLockWait::TimedOut;
  return TLockWait::Locked;
}

TPrinter::TLockWait TPrinter::WaitForLock(const std::string& lockedFrom, const std::string& lockedBy,
                                          int64_t deadline, const TLockWaitEnd& end) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  const uint64_t ticket = FNextTicket++;
  FLockWaiters[ticket].From = lockedFrom;
  struct TLeave {  // the next waiter's turn, whichever way this one ends
    TPrinter& P;
    std::unique_lock<std::mutex>& Lk;
    uint64_t Ticket;
    ~TLeave() {
      if (!Lk.owns_lock()) Lk.lock();
      P.FStateLock.AssertHeld();
      P.FLockWaiters.erase(Ticket);
      P.FSignal.notify_all();
    }
  } leave{*this, lk, ticket};
  auto wait = [&] {
    platform::Clock().WaitUntil(lk, FSignal, std::min(deadline, platform::Clock().NowMs() + kJobPollMs));
  };
  // Waiters in arrival order: each waits for its turn, then for the release.
  for (TLockWait why; FLockWaiters.begin()->first != ticket; wait())
    if ((why = WaitEnded(ticket, deadline, end)) != TLockWait::Locked) return why;
  if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  // A release between the try and the wait is not missed.
  const uint64_t seen = FReleased;
  lk.unlock();
  const bool listed = IsListedPrinter(this);
  lk.lock();
  if (!listed) return TLockWait::Unlisted;
  int32_t count;
  if (TryLock(lockedFrom, lockedBy, count)) return TLockWait::Locked;
  for (; FReleased == seen; wait())
    if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  // Released: the lock is tried once more, as the waiter's turn is over.
  if (TLockWait why = WaitEnded(ticket, deadline, end); why != TLockWait::Locked) return why;
  return TryLock(lockedFrom, lockedBy, count) ? TLockWait::Locked : TLockWait::NotLocked;
}

bool TPrinter::WaitJobAbort(int64_t until) {
  std::unique_lock<std::mutex> lk(FStateLock.native());
  FStateLock.AssertHeld();
  while (!FAbortJob && platform::Clock().NowMs() < until) platform::Clock().WaitUntil(lk, FSignal, until);
  return FAbortJob;
}

void TPrinter::InternalLockAPrinter(const std::string& lockedFrom, const std::string& lockedBy, int32_t timeoutMs,
                                    TQvDrvStatus& status, bool& locked, std::string& actualLockedBy,
                                    const TLockWaitEnd& end) {
  const int64_t start = platform::Clock().NowMs();
  auto elapsed = [start] { return platform::Clock().NowMs() - start; };
  bool timedOut = false;
  locked = Lock(lockedFrom, lockedBy);
  if (!locked) {
    LogFormatted(kLogAreaDevices, "%s#%d Lock for %s failed, wait until timout %d.",
                 {FSetup.DriverName, FSetup.Number + 1, lockedBy, timeoutMs});
    const int64_t deadline = std::min(timeoutMs < 0 ? platform::kNever : start + timeoutMs, end.Deadline);
    // A remote call's wait gives its kernel worker back meanwhile, so that
    // the holder's calls and those for other devices are served.
    std::optional<kestrix::TCallWaitScope> scope;
    if (deadline > start) scope.emplace();
    TLockWait why = !scope || scope->Admitted() ? WaitForLock(lockedFrom, lockedBy, deadline, end)
                                                : TLockWait::TimedOut;
    switch (why) {
      case TLockWait::Locked:
        locked = true;
        LogLocked(lockedFrom, lockedBy, LockCount());
        break;
      case TLockWait::TimedOut:
        timedOut = true;
        actualLockedBy = LockedBy();
        LogFormatted(kLogAreaDevices, "%s#%d Lock for %s not granted in time, locked by %s",
                     {FSetup.DriverName, FSetup.Number + 1, lockedBy, actualLockedBy});
        break;
      case TLockWait::Gone:
        // Nobody waits for the answer: the lock goes to the next waiter.
        LogFormatted(kLogAreaDevices, "%s#%d Lock for %s withdrawn: its caller %s has gone",
                     {FSetup.DriverName, FSetup.Number + 1, lockedBy, lockedFrom});
        actualLockedBy = LockedBy();
        return;
      case TLockWait::Stopping:
        RaiseCodedError(erPrinterNotReady, {FSetup.DriverName, FSetup.Number + 1});
        break;
      case TLockWait::Unlisted:
        RaisePending(0, "Configuration changed");
        break;
      case TLockWait::NotLocked:
        locked = Lock(lockedFrom, lockedBy);
        break;
    }
  }
  if (!timedOut) actualLockedBy = lockedBy;
  if (!locked) return;
  try {
    GetStatus(status);
    while (status.Offline == 0 && status.Busy != 0 && PrintersReady()) {
      platform::Clock().SleepMs(kBusyPollMs);
      GetStatus(status);
      if (timeoutMs >= 0 && elapsed() > timeoutMs) break;
      // The caller no longer waits: the lock stays, as after a time-out.
      if (platform::Clock().NowMs() >= end.Deadline || (end.CallerGone && end.CallerGone())) break;
      LogMessage(kLogAreaDevices,
                 Format(ParamsTranslate("Device %s#%d is not ready. Waiting..."), {FSetup.DriverName, FSetup.Number + 1}));
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    if (PrintersReady()) Unlock(lockedFrom);
    throw;
  }
}

void TPrinter::CheckLocked() {
  if (LockedFrom().empty()) RaiseCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
}

void TPrinter::CheckLockedBy(const std::string& caller) {
  CheckLocked();
  if (!caller.empty() && !SameText(caller, LockedFrom()))
    RaiseCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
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
      if (WaitJobAbort(platform::Clock().NowMs() + kJobPollMs)) throw EJobAborted();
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

bool TPrinter::Print(const std::string& text, const std::string* params) {
  const TDriverEntries& e = FEntries;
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
  std::abort();  // not reached: the descriptor raises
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
