// The printer server's remote functions: the handlers and their registration.
#include "devices/prtserve.h"

#include "base/errors/logareas.h"
#include "devices/extmenu.h"
#include "devices/intfsupp.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "base/errors/coded.h"
#include "base/errors/modstart.h"
#include "base/errors/errors.h"
#include "base/errors/raise_pending.h"
#include "base/text/format.h"
#include "devices/bankterm.h"
#include "devices/extmenu.h"
#include "devices/fiscal.h"
#include "devices/glyphmorph.h"
#include "devices/intfsupp.h"
#include "devices/lockwait.h"
#include "devices/paramora.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// Registration masks for the raw calls. UnlockAPrinter, GetStatusAPrinter and CancelJobAPrinter
// share kDeviceMask, while SendJobAPrinter alone uses kJobMask; the remaining raw functions
// register with mask 0.
constexpr uint32_t kDeviceMask = 0x10000;
constexpr uint32_t kJobMask = 0x20000;
constexpr uint32_t kVarRecMask = 0xFFFC;

// Null until SetGraphicMaketPrint stores a function. It is atomic because it may be replaced while
// PrintFR4Maket is serving a call.
std::atomic<TGraphicMaketPrint> gGraphicMaketPrint{nullptr};

// The caller of a served call: the calling station, else this server.
std::string Caller(const kestrix::TCallContext& ctx) {
  return ctx.Station.empty() ? kestrix::ThisServer() : ctx.Station;
}

// ---- the bytes of a plain call
class TRawIn {
 public:
  // Keeps only a view, so the call's bytes must outlive the reader. Each read moves FPos on, so a
  // handler has to read its arguments in the order they were sent, one statement at a time.
  explicit TRawIn(std::string_view in) : FIn(in) {}
  std::string ShortStr() {
    // The length is a single byte, so a name holds 0 to 255 bytes. The bytes 3, 'a', 'b', 'c' give
    // "abc" and move FPos by 4.
    size_t n = Byte();
    return Bytes(n);
  }
  int32_t I32() {
    std::string b = Bytes(4);
    int32_t v;
    // Copied rather than cast, since the value can start at any offset after a string and may be
    // unaligned. The bytes are taken in the machine's own order, as PutI32 writes them.
    std::memcpy(&v, b.data(), 4);
    return v;
  }
  uint16_t U16() {
    std::string b = Bytes(2);
    uint16_t v;
    std::memcpy(&v, b.data(), 2);
    return v;
  }
  // The cast keeps values from 128 up positive where char is signed: 0xFF is 255, not -1, which
  // ShortStr would turn into a huge length.
  uint8_t Byte() { return static_cast<uint8_t>(Bytes(1)[0]); }
  std::string Bytes(size_t n) {
    // Compares with what is left instead of adding n to FPos, because the sum could wrap for a
    // very large n. FPos never passes the end, so the subtraction can't wrap; this relies on
    // RaisePending not returning.
    if (FIn.size() - FPos < n) RaisePending(0, "The call's arguments are too short");
    std::string b(FIn.substr(FPos, n));
    FPos += n;
    return b;
  }
  std::string Rest() { return Bytes(FIn.size() - FPos); }

 private:
  std::string_view FIn;
  size_t FPos = 0;
};

void PutI32(std::string& out, int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

std::string StatusBytes(const TQvDrvStatus& status) { return SizedRecordToStr(&status, QV_DRV_STATUS_SIZE); }

TQvDrvStatus RequestedStatus(int64_t size) {
  TQvDrvStatus status;
  // Clamped while still 64 bits wide, because narrowing first could turn a large size into a small
  // one: 4294967297 would become 1. A negative size becomes 0, and one above QV_DRV_STATUS_SIZE
  // becomes QV_DRV_STATUS_SIZE.
  InitSizedRecord(&status, static_cast<int32_t>(std::clamp<int64_t>(size, 0, QV_DRV_STATUS_SIZE)),
                  QV_DRV_STATUS_SIZE);
  return status;
}

// ---- plain functions

void IsPrinterServerReady(const kestrix::TCallContext&, std::string_view, std::string& out) {
  out.assign(1, PrintersReady() ? '\1' : '\0');
}

// (driver name, number)
void UnlockAPrinter(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  TRawIn r(in);
  std::string name = r.ShortStr();
  int32_t number = r.I32();
  UnlockPrinterLocal(name, number, Caller(ctx));
  out.clear();
}

void ShowMessageDialogNotWait(const kestrix::TCallContext&, std::string_view, std::string& out) { out.clear(); }

// (driver name, number, status record) -> the record as the driver filled it
void GetStatusAPrinter(const kestrix::TCallContext&, std::string_view in, std::string& out) {
  TRawIn r(in);
  std::string name = r.ShortStr();
  int32_t number = r.I32();
  // Only a four-byte size is taken from the request, and it decides how the status is set up
  // before the driver sees it. Bytes after it are not read.
  TQvDrvStatus status = RequestedStatus(r.I32());
  FindPrinter(name, number)->GetStatus(status);
  out.clear();
  // The reply starts with Size as four bytes, then carries the bytes from StatusBytes. Both are
  // taken after GetStatus has run, so they describe the filled record.
  PutI32(out, status.Size);
  out += StatusBytes(status);
}

// (driver name, number, text length, text, flags)
void SendJobAPrinter(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  TRawIn r(in);
  std::string name = r.ShortStr();
  int32_t number = r.I32();
  int32_t length = r.I32();
  // Tested before the cast to size_t, where -1 would become the largest possible length. Bytes
  // would refuse that too, but with a message that doesn't point to the length.
  if (length < 0) RaisePending(0, "SendJobAPrinter: a negative text length");
  std::string text = r.Bytes(static_cast<size_t>(length));
  int32_t flags = r.I32();
  iCashPrinterPtr device = FindPrinter(name, number);
  TPrinter* p = device->GetPrinter();
  // The lock is checked only when the call names a station, and before anything is sent. A call
  // without one goes straight on, and Caller then stands in this server's name for the unlock.
  if (!ctx.Station.empty()) p->CheckLockedBy(ctx.Station);
  std::string params = MakeJobInfoXml();
  // Bit 2 of flags asks to wait for the job and bit 1 to unlock afterwards: flags 3 does both,
  // flags 0 neither. The time-out is passed either way.
  p->SendJob(text, (flags & 2) != 0, &params, kJobFinishWaitMs);
  if (flags & 1) p->Unlock(Caller(ctx));
  out.clear();
}

// (driver name, number) -> i32 the driver's answer
void CancelJobAPrinter(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  TRawIn r(in);
  std::string name = r.ShortStr();
  int32_t number = r.I32();
  iCashPrinterPtr device = FindPrinter(name, number);
  // Comes before CancelJob, so a station that fails the check never reaches the driver.
  if (!ctx.Station.empty()) device->GetPrinter()->CheckLockedBy(ctx.Station);
  out.clear();
  PutI32(out, device->CancelJob());
}

// (text length, text, dialog type byte, buttons u16) -> u16 answer
void ShowMessageADialog(const kestrix::TCallContext&, std::string_view in, std::string& out) {
  TRawIn r(in);
  int32_t length = r.I32();
  if (length < 0) RaisePending(0, "SHOWMESSAGEADIALOG: a negative text length");
  std::string text = r.Bytes(static_cast<size_t>(length));
  uint8_t type = r.Byte();
  uint16_t buttons = r.U16();
  // The first '\3' parts message from caption: "Paid\3Till" shows "Paid" under the caption "Till".
  // Without one, substr(0, npos) keeps the whole text and the caption is empty. A second '\3'
  // stays in the caption.
  size_t sep = text.find('\3');
  std::string message = text.substr(0, sep);
  std::string caption = sep == std::string::npos ? std::string() : text.substr(sep + 1);
  uint16_t answer = static_cast<uint16_t>(MessageDlgEx(message, type, buttons, caption));
  out.assign(reinterpret_cast<const char*>(&answer), 2);
}

// (driver name, number, parameter)
void ProgramAPrinter(const kestrix::TCallContext&, std::string_view in, std::string& out) {
  TRawIn r(in);
  std::string name = r.ShortStr();
  int32_t number = r.I32();
  int32_t param = r.I32();
  iCashPrinterPtr device = FindPrinter(name, number);
  // A printer that isn't programmable is passed over without an error, and the reply is empty in
  // both cases, so the caller can't tell them apart.
  if (device->GetPrinter()->Programmable()) device->ProgramDevice(param);
  out.clear();
}

// (three values not read, page, page count) -> ok byte
void WaitASlip(const kestrix::TCallContext&, std::string_view in, std::string& out) {
  TRawIn r(in);
  // These three reads only step over 12 bytes to reach the page number; removing one would shift
  // page and count.
  r.I32();
  r.I32();
  r.I32();
  int32_t page = r.I32();
  int32_t count = r.I32();
  // Page 2 of 3 asks for "Page 2/3" in the translated wording. Only the answer 1 is reported as
  // '\1'; every other answer gives '\0'.
  int answer = MessageDlg(Format(ParamsTranslate("Page %d/%d. Insert slip and press OK"), {page, count}), 3, 20, 0);
  out.assign(1, answer == 1 ? '\1' : '\0');
}

// ---- tagged-value functions

// The first arguments of the functions that lock: 0 driver, 1 number,
// 2 lockedBy, 3 time-out, 4 status size.
struct TLockArgs {
  // Shared by LockPrinterVR and GetFiscExternalIDVR, whose first five arguments must therefore
  // keep the same positions. LockedBy is cut to 255 characters, the same limit both put on the
  // holder's name they send back. The fallback time-out is -1, and the fallback status size is the
  // full record.
  explicit TLockArgs(const TArrayOfConst& args)
      : Name(VarRecArrayStr(args, 0, "")),
        Number(static_cast<int32_t>(VarRecArrayInt64(args, 1, 0))),
        LockedBy(VarRecArrayStr(args, 2, "").substr(0, 255)),
        Timeout(static_cast<int32_t>(VarRecArrayInt64(args, 3, -1))),
        Status(RequestedStatus(VarRecArrayInt64(args, 4, QV_DRV_STATUS_SIZE))) {}
  std::string Name;
  int32_t Number;
  std::string LockedBy;
  int32_t Timeout;
  TQvDrvStatus Status;
};

// 0 driver, 1 number, 2 lockedBy, 3 time-out, 4 status size
//   -> 0 status, 1 locked, 2 actual lockedBy, 3 options, 4 capability flags
void LockPrinterVR(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  TLockArgs a(args);
  bool locked = false;
  std::string actual;
  // Fills locked and actual. The reply is built even when locked stays false, so the caller must
  // look at result 1 before it treats the printer as its own.
  LockPrinterLocal(a.Name, a.Number, Caller(ctx), a.LockedBy, a.Timeout, a.Status, locked, actual,
                   LockWaitEndOf(ctx));
  iCashPrinterPtr device = FindPrinter(a.Name, a.Number);
  std::string options = device->GetPrinter()->GetOptions();
  results = TArrayOfConst{StatusBytes(a.Status), locked, actual.substr(0, 255), options,
                          static_cast<int32_t>(device->GetCapabilityFlags())};
}

// 0 driver, 1 number, 2 text, 3 flags, 4 parameter XML, 5 wait-finish time-out -> 0 status
void SendJobVR(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  std::string name = VarRecArrayStr(args, 0, "");
  int32_t number = static_cast<int32_t>(VarRecArrayInt64(args, 1, 0));
  iCashPrinterPtr device = FindPrinter(name, number);
  TPrinter* p = device->GetPrinter();
  std::string text = VarRecArrayStr(args, 2, "");
  int32_t flags = static_cast<int32_t>(VarRecArrayInt64(args, 3, 0));
  // The argument count tells a left-out value from an empty one: with four arguments the XML is
  // made here, while an empty fifth argument is sent on as empty.
  std::string params = args.size() < 5 ? MakeJobInfoXml() : VarRecArrayStr(args, 4, "");
  int32_t timeout = args.size() < 6 ? kJobFinishWaitMs : static_cast<int32_t>(VarRecArrayInt64(args, 5, 0));
  // An explicit time-out of 0 also means waiting, even with flags 0. When the argument is left
  // out, kJobFinishWaitMs applies instead of 0.
  bool wait = (flags & 2) != 0 || timeout == 0;
  // A job comes from the server that holds the lock.
  if (!ctx.Station.empty()) p->CheckLockedBy(ctx.Station);
  p->SendJob(text, wait, &params, timeout);
  if (flags & 1) p->Unlock(Caller(ctx));
  // This call carries no status size, so the record comes from NewStatus rather than
  // RequestedStatus. It is read after the job and any unlock.
  TQvDrvStatus status = NewStatus();
  device->GetLastStatus(status);
  results = TArrayOfConst{StatusBytes(status)};
}

// 0 driver, 1 number, 2 status size -> 0 status, 1 XML status
void GetPrinterStatusXML(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  iCashPrinterPtr device =
      FindPrinter(VarRecArrayStr(args, 0, ""), static_cast<int32_t>(VarRecArrayInt64(args, 1, 0)));
  TQvDrvStatus status = RequestedStatus(VarRecArrayInt64(args, 2, QV_DRV_STATUS_SIZE));
  std::string xml = device->GetStatusXML(status);
  results = TArrayOfConst{StatusBytes(status), xml};
}

// 0 value, 1.. drawers
void OpenDrawers(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TPrinterRemoteConfig config = PrinterRemoteConfig();
  int32_t value = static_cast<int32_t>(VarRecArrayInt64(args, 0, 0));
  // Argument 0 is the value shared by all drawers, so the drawers start at 1: {7, 1, 2} calls
  // OpenDrawer(1, 7), then OpenDrawer(2, 7). With no drawers listed the loop is skipped, and a
  // lacking service raises nothing.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!config.OpenDrawer) RaisePending(0, "No drawer service to open drawers with");
    config.OpenDrawer(static_cast<int32_t>(VarRecArrayInt64(args, static_cast<int>(i), 0)), value);
  }
  results = TArrayOfConst{};
}

// 0 not read, 1 layout, 2 job data, 3 printer, 4 reserve printer, 5 copies (1)
void PrintFR4Maket(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  int32_t maket = static_cast<int32_t>(VarRecArrayInt64(args, 1, 0));
  std::string data = VarRecArrayStr(args, 2, "");
  std::string printer = args.size() < 4 ? std::string() : VarRecArrayStr(args, 3, "");
  std::string reserve = args.size() < 5 ? std::string() : VarRecArrayStr(args, 4, "");
  int32_t copies = args.size() < 6 ? 1 : static_cast<int32_t>(VarRecArrayInt64(args, 5, 1));
  // Logged before the hook is tested, so a request that is then refused still leaves a trace. The
  // "finished" line appears only after print has returned.
  LogFormatted(kLogAreaDevices,
               "RPCPrintFR4Maket(MaketID=%d,PrinterName=\"%s\",ReservPrinterName=\"%s\",copies=\"%d\"",
               {maket, printer, reserve, copies});
  // Loaded once into a local, so the pointer tested is the pointer called even if
  // SetGraphicMaketPrint changes it in between.
  TGraphicMaketPrint print = gGraphicMaketPrint.load();
  if (!print) RaisePending(0, "Graphic layouts are not printed here");
  print(maket, data, printer, reserve, copies, false);
  LogMessage(kLogAreaDevices, "RPCPrintFR4Maket finished");
  results = TArrayOfConst{};
}

// 0 not read, 1 driver, 2 number, 3 document parameter, 4 document type,
// 5 main text, 6 second text, 7 unlock after, 8 document information record,
// 9 parameter XML (optional) -> 0 the 297-byte result record, 1 result text
void PrintAFiscDocument(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  TFiscalCall call;
  call.DriverName = VarRecArrayStr(args, 1, "");
  call.Number = static_cast<int32_t>(VarRecArrayInt64(args, 2, 0));
  call.DocParam = static_cast<int32_t>(VarRecArrayInt64(args, 3, 0));
  call.DocType = static_cast<int32_t>(VarRecArrayInt64(args, 4, 0));
  call.MainText = VarRecArrayStr(args, 5, "");
  call.SecondText = VarRecArrayStr(args, 6, "");
  call.UnlockAfter = VarRecArrayBool(args, 7, false);
  call.DocInfo = VarRecArrayStr(args, 8, "");
  // Made here only when the tenth argument is absent; an empty one is passed on as it is, as in
  // SendJobVR.
  call.Params = args.size() > 9 ? VarRecArrayStr(args, 9, "") : MakeJobInfoXml();
  call.Caller = Caller(ctx);
  // A fiscal document is a job: it comes from the server that holds the lock.
  if (!ctx.Station.empty()) FindPrinter(call.DriverName, call.Number)->GetPrinter()->CheckLockedBy(ctx.Station);
  TFiscalResultRecord result;
  std::string text;
  PrintAFiscDocumentLocal(call, result, text);
  // The record travels as its raw memory, so its field order, sizes and packing are part of the
  // call's format. Changing TFiscalResultRecord changes what callers receive.
  results = TArrayOfConst{std::string(reinterpret_cast<const char*>(&result), sizeof result), text};
}

// 0 driver, 1 number, 2 lockedBy, 3 lock time-out, 4 status size, 5 lock
// before, 6 unlock after, 7 skip the document-number query, 8 record size
//   -> 0 status, 1 locked, 2 actual lockedBy, 3 the record after its Size
void GetFiscExternalIDVR(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  TLockArgs a(args);
  // The size asked for is held between 0 and kFiscalResultSize before it is narrowed, for the same
  // reason as in RequestedStatus.
  TFiscalResultRecord result = NewFiscalResult(
      static_cast<int32_t>(std::clamp<int64_t>(VarRecArrayInt64(args, 8, kFiscalResultSize), 0, kFiscalResultSize)));
  bool locked = false;
  std::string actual;
  GetFiscExternalIDLocal(a.Name, a.Number, VarRecArrayBool(args, 5, false), VarRecArrayBool(args, 6, false),
                         a.Status, result, actual, locked, a.Timeout, a.LockedBy, Caller(ctx),
                         VarRecArrayBool(args, 7, false), LockWaitEndOf(ctx));
  // The first three results match those of LockPrinterVR; the fiscal record takes the fourth
  // place.
  results = TArrayOfConst{StatusBytes(a.Status), locked, actual.substr(0, 255),
                          SizedRecordToStr(&result, kFiscalResultSize)};
}

void ShowCashMessage(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  results = TArrayOfConst{};
}

void ConfirmOperation(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  std::string text;
  int32_t code = 0;
  results = TArrayOfConst{ConfirmOperationLocal({}, {}, {}, 0, {}, text, code)};
}

void RegisterRaw(const char* name, modvane::TRawServerProc handler, uint32_t mask, int32_t flags) {
  // The registry's initializer takes flags before mask, the reverse of this function's parameters.
  // Both are integers, so swapping them would not be caught as a type error.
  modvane::ProcessRegistry().RegisterServerFunction(name, handler, {0, flags, mask, 100});
}

// Tagged-value functions all share one mask, so only flags can differ between them.
void RegisterVarRec(const char* name, modvane::TVarRecServerProc handler, int32_t flags = 0) {
  modvane::RegisterVarRecServerFunction(name, handler, 100, kVarRecMask, flags);
}

}  // namespace

// Passing null turns layout printing off again: PrintFR4Maket then raises instead of printing.
void SetGraphicMaketPrint(TGraphicMaketPrint print) { gGraphicMaketPrint = print; }

// Holds just the functions registered while the module initialises. The larger set in
// RegisterPrinterServerFunctions is handed over as a callback, so a function needed before that
// callback runs belongs here.
void RegisterModuleStartFunctions() {
  IgnoreErrors({49, 51, 59});
  RegisterRaw("ISPRINTERSERVERREADY", &IsPrinterServerReady, 0, 4);
  RegisterRaw("UnlockAPrinter", &UnlockAPrinter, kDeviceMask, 0);
  RegisterRaw("SHOWMESSAGEADIALOGNOTWAIT", &ShowMessageDialogNotWait, 0, 0);
  RegisterRaw("GetStatusAPrinter", &GetStatusAPrinter, kDeviceMask, 0);
}

void RegisterPrinterServerFunctions() {
  RegisterRaw("SendJobAPrinter", &SendJobAPrinter, kJobMask, 0);
  RegisterRaw("CancelJobAPrinter", &CancelJobAPrinter, kDeviceMask, 0);
  RegisterRaw("SHOWMESSAGEADIALOG", &ShowMessageADialog, 0, 0);
  RegisterRaw("PROGRAMAPRINTER", &ProgramAPrinter, 0, 2);
  RegisterRaw("WAITASLIP", &WaitASlip, 0, 0);
  RegisterVarRec("LockPrinterVR", &LockPrinterVR);
  RegisterVarRec("SendJobVR", &SendJobVR);
  RegisterVarRec("VarRecGetPrinterStatusXML", &GetPrinterStatusXML);
  RegisterVarRec("RPCOpenDrawers", &OpenDrawers);
  RegisterVarRec("RPCPrintFR4Maket", &PrintFR4Maket);
  RegisterVarRec("RPCShowCashMessage", &ShowCashMessage);
  RegisterVarRec("RPCConfirmOperation", &ConfirmOperation);
  RegisterTerminalFunctions();
  // The only tagged-value function here with flags other than 0; the value is the one
  // PROGRAMAPRINTER registers with.
  RegisterVarRec("RPCPrintAFiscDocument", &PrintAFiscDocument, 2);
  RegisterVarRec("GetFiscExternalIDVR", &GetFiscExternalIDVR);
}

void InitPrinterModule() {
  InitParamora();
  InitInterfaceModule();
  RegisterModuleStartFunctions();
  // Stores the function without calling it, so the job, lock and fiscal functions are not yet
  // registered when InitPrinterModule returns, unless the callee runs it at once.
  SetFirstStartRegistration(&RegisterPrinterServerFunctions);
  NoteModuleStart("printers", std::to_string(kFiscalOperationCount) + " operation names, dialogs logged in area " +
                                  std::to_string(kLogAreaDialogs));
}

void DonePrinterModule() {
  // The printers are closed first, while the interface module and Paramora are still up. Paramora
  // was started first and is closed last.
  qv::DonePrinters();
  DoneInterfaceModule();
  DoneDriverMenus();
  UnloadGlyphmorph();
  // Takes back the callback set by InitPrinterModule, so it no longer refers to this module's
  // registration after shutdown.
  SetFirstStartRegistration(nullptr);
  DoneParamora();
}

}  // namespace qv
