// Fiscal documents: a document through the register's "FiscDocument" (its
// unfiscal part printed first, the drawer, the counters the register
// writes), the register's identifiers, and the local work of the printer
// server's fiscal functions.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/log/sysnotify.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "devices/devclasses.h"
#include "devices/fiscal.h"
#include "devices/paramora.h"
#include "devices/prtfuncs.h"
#include "devices/prtlist.h"
#include "devices/prtman.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

tErrorDescriptor erFiscalPrinting{.Code = kFiscalPrintingErrorCode, .SkipOSError = true,
                                  .Text = "Fiscal printing error: %s. Operation: %s. %s"};
tErrorDescriptor erFiscalId{.Code = kFiscalIdErrorCode, .SkipOSError = true,
                            .Text = "Error requesting ID of register %s#%d: %s"};

// Written as two literals because a hex escape takes as many hex digits as follow: in one literal
// the 7 would become part of the escape.
constexpr char kUnfiscalMarker[] = "\x1b" "7";
// The longest result text taken from a driver.
constexpr size_t kMaxResultText = 16u << 20;
// The document kind whose "LogPrintData" asks for the register's fiscal data
// after a receipt.
constexpr int kReceiptDocumentKind = 1;
// The drawer value a document opens the station's drawer with.
constexpr int32_t kDrawerOpenCode = 142;

bool IsOneOf(int32_t v, std::initializer_list<int32_t> values) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// The error template puts its own full stop after each text, so "No paper." would otherwise print
// with two.
std::string WithoutFinalDot(std::string text) {
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// For fixed arrays that a driver fills: reading stops at size bytes when there is no terminator.
std::string FixedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

bool TrueText(const std::string& text) {
  return SameText(text, "true") || text == "1" || text == "-1";
}

// Null while the process has no printers object, so callers have to test the result.
IStationDeviceData* StationData() {
  std::shared_ptr<TPrinters> printers = ProcessPrinters();
  return printers ? &printers->Data() : nullptr;
}

// This station's ident (none when the station is not known).
std::optional<int32_t> OwnStationIdent() {
  IStationDeviceData* data = StationData();
  if (!data) return std::nullopt;
  if (auto station = data->LowLevelStation()) return station->Ident;
  // Station data without a low-level station gives 0, which differs from the empty answer given
  // when there is no station data.
  return 0;
}

// The station's drawer line (the first line of the drawer class).
std::optional<TCashConfig> FindDrawerLine() {
  IStationDeviceData* data = StationData();
  if (!data) return std::nullopt;
  for (const TCashConfig& line : data->GetStationConfList())
    if (line.ModClass == kDevClassDrawer) return line;
  return std::nullopt;
}

// The whole text has to be a number: "12" gives 12, while "12x" and an empty text give the
// fallback.
int32_t IntOf(const std::string& text, int32_t fallback) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end ? fallback : static_cast<int32_t>(v);
}

// The root attribute "SuppressDrawerOpening" of the job document.
bool SuppressDrawer(const std::optional<std::string>& params) {
  return params && JobDocFlag(*params, "SuppressDrawerOpening", false);
}

void OpenStationDrawer(const std::string& device) {
  TPrinterRemoteConfig config = PrinterRemoteConfig();
  // The drawer service is optional; without it the request is logged and dropped, and the document
  // itself does not fail.
  if (!config.OpenDrawer) {
    LogFormatted(kLogAreaDevices, "%s no drawer service to open the drawer with", {device});
    return;
  }
  config.OpenDrawer(0, kDrawerOpenCode);
}

// Appends the first child of text's "FiscDocumentData" element to the root
// of result; false when either is no document or there is nothing to add.
bool MergeFiscalData(std::string& result, const std::string& text) {
  pugi::xml_document data, into;
  if (!data.load_string(text.c_str()) || !into.load_string(result.c_str()) || !into.document_element()) return false;
  pugi::xml_node root = data.document_element();
  // The element may be the root itself or lie anywhere below it.
  pugi::xml_node block = SameText(root.name(), "FiscDocumentData") ? root : root.find_node([](pugi::xml_node n) {
    return SameText(n.name(), "FiscDocumentData");
  });
  // A missing element and an element without children both give an empty node here, so one test
  // covers the two.
  pugi::xml_node first = block.first_child();
  if (!first) return false;
  // The node belongs to another document, so it has to be copied in. Nothing has touched result
  // yet: it is replaced after the save, and the false returns leave it as it was.
  into.document_element().append_copy(first);
  std::ostringstream out;
  into.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  result = out.str();
  return true;
}

}  // namespace

// Collects the texts between ESC "Q" and ESC ";", one per line. Blocks "12" and "34" give "12", CR
// LF, "34", whatever lies between them.
std::string ExtractEscQBlocks(const std::string& text) {
  static const std::string kOpen = "\x1bQ", kClose = "\x1b;";
  std::string out;
  size_t at = 0;
  bool any = false;
  for (;;) {
    size_t open = text.find(kOpen, at);
    if (open == std::string::npos) break;
    size_t close = text.find(kClose, open + kOpen.size());
    // A block that is not closed ends the search, and its text is left out.
    if (close == std::string::npos) break;
    // The flag is used instead of testing out for emptiness, so an empty first block still gets
    // its line: blocks "" and "12" give CR LF, "12".
    if (any) out += "\r\n";
    out.append(text, open + kOpen.size(), close - open - kOpen.size());
    any = true;
    at = close + kClose.size();
  }
  return out;
}

// Clears the record byte by byte, padding included. The size is held between 0 and
// kFiscalResultSize, so -5 becomes 0 and a larger value becomes the full size.
TFiscalResultRecord NewFiscalResult(int32_t size) {
  TFiscalResultRecord r;
  std::memset(&r, 0, sizeof r);
  r.Size = std::clamp(size, 0, kFiscalResultSize);
  return r;
}

// The first byte is the length and the text follows without a terminator: the bytes 3, 'A', 'B',
// 'C' give "ABC".
std::string ShortStringOf(const uint8_t* shortString) {
  return std::string(reinterpret_cast<const char*>(shortString + 1), shortString[0]);
}

// Text beyond 255 bytes is cut, because the length has to fit into one byte. The field needs room
// for the length byte and the text; bytes after the text keep their old values.
void SetShortString(uint8_t* shortString, const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), 255);
  shortString[0] = static_cast<uint8_t>(n);
  std::memcpy(shortString + 1, text.data(), n);
}

// Takes input of any length: it is copied into a zeroed block first, so fields past its end read
// as 0. An input of 20 bytes gives StationIdent and leaves the other three at 0.
TFiscalDocInfo ReadFiscalDocInfo(const std::string& bytes) {
  uint8_t raw[33] = {};
  std::memcpy(raw, bytes.data(), std::min<size_t>(bytes.size(), sizeof raw));
  TFiscalDocInfo info;
  std::memcpy(&info.StationIdent, raw + 16, 4);
  std::memcpy(&info.LayoutIdent, raw + 20, 4);
  std::memcpy(&info.Value1, raw + 24, 4);
  std::memcpy(&info.Value2, raw + 28, 4);
  return info;
}

void NotifyStationShift(int32_t value) {
  LogFormatted(kLogAreaDevices, "Station shift notification %d", {value});
  TSysNotification::Notify(nkNamed, "qv7.station.shift", std::to_string(value));
}

// ---- one document on the device

namespace {

// The unfiscal part of a document's main text: with onlyMarked what lies up
// to the last ESC "7" (the main text keeps the rest), else all of it.
void PrintUnfiscal(TPrinter& p, bool onlyMarked, std::string& mainText, const std::optional<std::string>& params) {
  std::string out;
  if (onlyMarked) {
    // Each pass moves the text up to and including the next marker, whose length is the 2 added to
    // at. For A, marker, B, marker, C, out takes everything up to the second marker and C stays in
    // mainText. A remainder of just one line break is dropped so that it does not count as text.
    for (size_t at; (at = mainText.find(kUnfiscalMarker)) != std::string::npos;) {
      out.append(mainText, 0, at + 2);
      mainText.erase(0, at + 2);
      if (mainText == "\r\n") mainText.clear();
    }
  } else {
    // A copy: mainText stays whole here, and the fiscal document that follows still carries it.
    out = mainText;
  }
  LogFormatted(kLogAreaDevices, "%s#%d PrintFiscDocument-UnfiscalPrint %d bytes",
               {p.GetDriverName(), p.GetNumber() + 1, int32_t(out.size())});
  if (out.empty()) return;
  if (!params) {
    p.Print(out, nullptr);
    return;
  }
  // The job document is copied because params is read-only and the calls below work on a document
  // of their own.
  std::string doc = *params;
  p.PrepareJobLog(out, doc);
  // A job document without the flag prints. The test comes after PrepareJobLog, so a job that is
  // not to be printed has still been through it.
  if (JobDocFlag(doc, "ToPrint", true)) p.Print(out, &doc);
}

}  // namespace

// Sends one document to the register. Unfiscal text is printed first as an ordinary job, then the
// record is filled, handed to the driver's entry and read back. A driver failure raises
// erFiscalPrinting, with the record and any result text already filled; a skipped document returns
// normally.
void TPrinter::PrintFiscDocument(const TFiscalDocument& doc, TQvDrvFiscalRecord& record, std::string& resultText) {
  // Cleared before anything can return, so a skipped document gives the caller zero counters and
  // not leftovers.
  std::memset(&record, 0, sizeof record);
  CheckLocked();
  int32_t type = doc.DocType;
  // A register that cannot delete a return but can print a receipt gets the receipt operation
  // instead; the tests, the record and the error text below use the replaced type.
  if (type == foDeleteReturn && !IsOperationSupported(foDeleteReturn) && IsOperationSupported(foReceipt))
    type = foReceipt;
  // A device without "FiscDocument" takes no fiscal document, whatever it says it supports.
  const bool skip = (doc.Flags & kFiscalSkipFlag) != 0 || !IsOperationSupported(type) || !FEntries.FiscDocument;
  // A register whose start failed has no handle to take a document with:
  // the document fails with the reason its start failed, as a job does.
  if (!skip) CheckStarted();
  // True when the register takes unfiscal text inside the document itself. Cash in/out counts
  // without a look at the capability; the listed receipt kinds need foUnfiscalInReceipt.
  const bool unfiscalInReceipt =
      !skip && (type == foCashInOut || (IsOperationSupported(foUnfiscalInReceipt) &&
                                        IsOneOf(type, {foReceipt, foDeleteCheck, foReceiptCopy, foReturn, foBill,
                                                       foUndoBill, foCorrectionCheck})));
  const bool suppressDrawer = SuppressDrawer(doc.Params);
  std::string mainText = doc.MainText;
  // Gives three outcomes: a document that cannot hold unfiscal text has its whole text printed
  // first; one that can, with a marker, has the part up to the last marker printed first; one that
  // can, without a marker, prints nothing here.
  if (IsOperationSupported(foUnfiscal) && !mainText.empty() &&
      (!unfiscalInReceipt || mainText.find(kUnfiscalMarker) != std::string::npos))
    PrintUnfiscal(*this, unfiscalInReceipt, mainText, doc.Params);

  const bool ownStation = doc.StationIdent && doc.StationIdent == OwnStationIdent();
  if (skip) {
    // Cash handling needs the drawer even when the register takes no document, so the station's
    // drawer service is asked instead.
    if (ownStation && (type == foCashInOut || type == foCollectAllCash) && !suppressDrawer)
      OpenStationDrawer(DeviceText());
    return;
  }

  record.Size = sizeof record;
  record.DocType = type;
  record.DocParam = doc.DocParam;
  // The record borrows these pointers from mainText and doc, so neither may change until the
  // driver call has returned.
  record.MainText = mainText.c_str();
  record.MainTextLength = int32_t(mainText.size());
  record.SecondText = doc.SecondText.c_str();
  record.SecondTextLength = int32_t(doc.SecondText.size());
  record.BarcodeText = doc.BarcodeText && !doc.BarcodeText->empty() ? doc.BarcodeText->c_str() : nullptr;
  // Stays so unless the document is for this station, opening is not suppressed and the drawer
  // line names this very driver and number.
  record.Drawer = kNoDrawer;
  record.ResultText = nullptr;
  record.InfoValue1 = doc.Value1;
  record.InfoValue2 = doc.Value2;
  record.Flags = doc.Flags;
  // The drawer value is the drawer line's first parameter; a line without parameters, or with one
  // that is no number, gives 0.
  if (ownStation && !suppressDrawer) {
    // A drawer wired to this register opens with the document.
    if (std::optional<TCashConfig> drawer = FindDrawerLine();
        drawer && SameText(drawer->FileName, FSetup.DriverName) && drawer->Number == FSetup.Number)
      record.Drawer = static_cast<uint8_t>(drawer->Params.empty() ? 0 : IntOf(drawer->Param(drawer->Params.begin()->first), 0));
  }

  const bool res = FEntries.FiscDocument(FHandle.load(), &record) != 0;
  // What the driver wrote is read only within the record.
  record.ExternalID[sizeof record.ExternalID - 1] = '\0';
  record.ErrorText[sizeof record.ErrorText - 1] = '\0';
  LogFormatted(kLogAreaDevices, "%s#%d PrintFiscDocument flags=%d, res=%d",
               {FSetup.DriverName, FSetup.Number + 1, doc.Flags, int32_t(res)});
  // The texts were the caller's: they do not outlive the call.
  record.MainText = record.SecondText = record.BarcodeText = nullptr;
  // Closing a shift can change what the register supports, so the flags are asked for again. An
  // answer of 0 keeps the flags known before.
  if (res && type == foCloseShift && FEntries.NewGetFlags) {
    if (uint32_t flags = FEntries.NewGetFlags(FHandle.load())) FCapabilityFlags = flags;
  }
  // Copied before the pointer is cleared, and on failure too. Without a text from the driver,
  // resultText keeps what the caller had in it.
  if (record.ResultText) resultText.assign(record.ResultText, strnlen(record.ResultText, kMaxResultText));
  record.ResultText = nullptr;
  if (res) return;
  std::string error = WithoutFinalDot(DriverLastError());
  std::string driverText = WithoutFinalDot(FixedText(record.ErrorText, sizeof record.ErrorText));
  // Avoids saying the same thing twice: with the error "No paper, code 5" and the driver text "No
  // paper", the last part of the message is left empty.
  if (!driverText.empty() && error.find(driverText) != std::string::npos) driverText.clear();
  RaiseCodedError(erFiscalPrinting, {error, ParamsTranslate(FiscalOperationName(type)), driverText});
}

bool TPrinter::GetExternalID(std::string& id, bool& shiftOpen) {
  // A driver without this entry counts as a success with no identifier and a closed shift, so
  // callers do not raise an error for it.
  if (!FEntries.FiscGetExtID) {
    id.clear();
    shiftOpen = false;
    return true;
  }
  // One byte longer than the 256 that are read back, and zeroed.
  char buffer[257] = {};
  int32_t open = 0;
  const bool res = FEntries.FiscGetExtID(FHandle.load(), buffer, &open) != 0;
  // The identifier and the shift state are set on failure too; the return value tells whether they
  // count.
  id = FixedText(buffer, 256);
  shiftOpen = open != 0;
  LogFormatted(kLogAreaDevices, "%s#%d ExternalID=%s, ShiftOpened=%d",
               {FSetup.DriverName, FSetup.Number + 1, id, int32_t(shiftOpen)});
  return res;
}

// Reads a register's identifier, shift state, flags and counters under a lock. The lock is either
// taken here or already held by the caller, and it can be left in place for the calls that follow.
// A device that is locked by another or stays offline is told through locked and actualLockedBy,
// not by an error.
void TPrinter::InternalGetAFiscExternalID(bool lockBefore, bool unlockAfter, TQvDrvStatus& status,
                                          TFiscalResultRecord& result, std::string& actualLockedBy, bool& locked,
                                          int32_t timeoutMs, const std::string& lockedBy,
                                          const std::string& lockedFrom, bool skipDocQuery,
                                          const TLockWaitEnd& end) {
  if (lockBefore) {
    InternalLockAPrinter(lockedFrom, lockedBy, timeoutMs, status, locked, actualLockedBy, end);
    LogFormatted(kLogAreaDevices, "%s#%d After InternalLockAPrinter, locked=%d, locker=%s",
                 {FSetup.DriverName, FSetup.Number + 1, int32_t(locked), actualLockedBy});
    if (!locked) return;
  } else {
    LogFormatted(kLogAreaDevices, "%s#%d InternalGetAFiscExternalID, LockBeforeExecution=false",
                 {FSetup.DriverName, FSetup.Number + 1});
    // The caller said the device was locked already, but it is not. This is reported, a lock is
    // requested here, and both flags are set so that the code below waits for the device and
    // unlocks it at the end.
    if (LockedFrom().empty()) {
      ReportCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
      locked = Lock(lockedFrom, lockedBy);
      if (!locked) ReportCodedError(erPrinterNotLocked, {FSetup.DriverName, FSetup.Number + 1});
      actualLockedBy = lockedBy;
      lockBefore = unlockAfter = true;
    }
  }
  // Read after the branch above, which may have set lockBefore. It decides whether to wait for the
  // device and whether an error undoes the lock.
  const bool lockedHere = lockBefore;
  try {
    if (lockedHere) {
      const int64_t start = platform::Clock().NowMs();
      while (status.Offline) {
        platform::Clock().SleepMs(kDevicePollMs);
        const int64_t elapsed = platform::Clock().NowMs() - start;
        // Leaves the loop before asking the status again, so Offline is still set and the branch
        // below gives up. A negative timeout sets no time limit; the wait then ends when the
        // device comes online or leaves the list.
        if (!IsListedPrinter(this) || (timeoutMs >= 0 && elapsed > timeoutMs)) break;
        GetStatus(status);
        LogMessage(kLogAreaDevices, Format(ParamsTranslate("Device %s#%d is not ready. Waiting..."),
                                           {FSetup.DriverName, FSetup.Number + 1}) +
                                        Format(" (%d s of %d s)", {int32_t(elapsed / 1000), timeoutMs / 1000}));
      }
      if (status.Offline) {
        Unlock(lockedFrom);
        locked = false;
        // Stands where the locker's name would be, so the caller can show why it got no lock.
        actualLockedBy = "Not ready";
        return;
      }
    }
    if (DeviceClasses().Get(FSetup.DeviceClass).Has(dtFiscalRegister)) {
      std::string id;
      bool shiftOpen = false;
      if (!GetExternalID(id, shiftOpen)) {
        // The driver's own reason comes first; the program's last error is used when the driver
        // gives none.
        std::string why = DriverLastError();
        RaiseCodedError(erFiscalId, {FSetup.DriverName, FSetup.Number + 1, why.empty() ? LastErrorMessage() : why});
      }
      SetShortString(result.ExternalID, id);
      result.ShiftOpen = shiftOpen ? 1 : 0;
      uint32_t flags = FCapabilityFlags.load();
      if (FEntries.NewGetFlags) {
        // A fresh non-zero answer is stored in the device as well as used here; 0 leaves the
        // stored flags in force.
        if (uint32_t fresh = FEntries.NewGetFlags(FHandle.load())) flags = FCapabilityFlags = fresh;
      } else {
        flags = GetCapabilityFlags();
      }
      result.CapabilityFlags = flags;
      if (!skipDocQuery) {
        // The counters come from a "next document number" request sent through PrintFiscDocument,
        // so a register that refuses it raises from there into the handler below.
        TFiscalDocument query;
        query.DocType = foNextDocNumber;
        query.DocParam = 1;
        query.Params = MakeJobInfoXml();
        TQvDrvFiscalRecord record;
        std::string text;
        PrintFiscDocument(query, record, text);
        result.ShiftNumber = record.ShiftNumber;
        result.DocNumber = record.DocNumber;
        result.CheckNumber = record.CheckNumber;
        result.SalesSum = record.SalesSum;
        // Replaces the shift state taken from GetExternalID; with skipDocQuery that earlier value
        // stays.
        result.ShiftOpen = record.ShiftOpen;
        LogFormatted(kLogAreaDevices,
                     "%s#%d InternalGetAFiscExternalID: Shift=%d, DocNum=%d, CheckNum=%d, SaledSum=%d, ShiftOpened=%d",
                     {FSetup.DriverName, FSetup.Number + 1, result.ShiftNumber, result.DocNumber, result.CheckNumber,
                      result.SalesSum, int32_t(result.ShiftOpen)});
      }
    } else {
      // NewFiscalResult would set its own size, so the size the caller asked for is saved and
      // passed on.
      const int32_t size = result.Size;
      result = NewFiscalResult(size);
      // Bit 0 is operation 0, "Unfiscal document": the one thing reported for a device that is no
      // fiscal register.
      result.CapabilityFlags = 1;
    }
    if (result.CapabilityFlags & (1u << foTextOpenShift)) result.ExtraFlags |= 1;
    // Asked again at the end, so the caller gets the state after the requests above and not the
    // one from the time of locking.
    GetStatus(status);
    if (unlockAfter) Unlock(lockedFrom);
  } catch (...) {
    RethrowIfTaskTerminate();
    // A lock the caller already held is left alone; only one made in this call is undone before
    // the error goes on.
    if (lockedHere) Unlock(lockedFrom);
    throw;
  }
}

// ---- the printer server's fiscal functions

void GetFiscExternalIDLocal(const std::string& name, int32_t number, bool lockBefore, bool unlockAfter,
                            TQvDrvStatus& status, TFiscalResultRecord& result, std::string& actualLockedBy,
                            bool& locked, int32_t timeoutMs, const std::string& lockedBy,
                            const std::string& lockedFrom, bool skipDocQuery, const TLockWaitEnd& end) {
  iCashPrinterPtr device = FindPrinter(name, number);
  device->GetPrinter()->InternalGetAFiscExternalID(lockBefore, unlockAfter, status, result, actualLockedBy, locked,
                                                   timeoutMs, lockedBy, lockedFrom, skipDocQuery, end);
}

namespace {

// The register prints the document; its counters go into the result record.
void PrintToFiscalPrinter(TPrinter& p, int32_t type, const TFiscalCall& call, const TFiscalDocInfo& info,
                          TFiscalResultRecord& result, std::string& resultText) {
  // A device that prints plain text but lacks this operation gets the main text as an ordinary
  // job, and the result keeps its counters. Receipts, returns and their deletions do not take this
  // way, as they have to go to the register.
  if (p.IsOperationSupported(foUnfiscal) && !p.IsOperationSupported(type) &&
      !IsOneOf(type, {foReceipt, foDeleteCheck, foReturn, foDeleteReturn})) {
    p.SendJob(call.MainText, true, call.Params ? &*call.Params : nullptr, kJobFinishWaitMs);
    return;
  }
  IStationDeviceData* data = StationData();
  TFiscalDocument doc;
  doc.DocType = type;
  doc.DocParam = call.DocParam;
  // A register that cannot print barcodes within unfiscal text gets their contents apart. The main
  // text is passed on unchanged, blocks included.
  if (!p.IsOperationSupported(foBarcodesInUnfiscal)) doc.BarcodeText = ExtractEscQBlocks(call.MainText);
  // With a layout, the flags are its "IntFiscRegFlags" property, and 0 when that is missing or no
  // number. Without a layout, cash in/out gets 1 and other documents 0.
  if (info.LayoutIdent != 0) {
    std::string flags;
    doc.Flags = data && data->RefPropValue(kRefMakets, info.LayoutIdent, "IntFiscRegFlags", flags)
                    ? IntOf(flags, 0)
                    : 0;
  } else {
    doc.Flags = type == foCashInOut ? 1 : 0;
  }
  doc.MainText = call.MainText;
  doc.SecondText = call.SecondText;
  doc.StationIdent = info.StationIdent;
  doc.Value1 = info.Value1;
  doc.Value2 = info.Value2;
  doc.Params = call.Params;
  TQvDrvFiscalRecord record;
  // Raises when the register refuses the document, so the lines below copy the counters of a
  // document that did not fail.
  p.PrintFiscDocument(doc, record, resultText);
  result.ShiftNumber = record.ShiftNumber;
  result.DocNumber = record.DocNumber;
  result.CheckNumber = record.CheckNumber;
  SetShortString(result.ExternalID, FixedText(record.ExternalID, sizeof record.ExternalID));
  result.ShiftOpen = record.ShiftOpen;
  // Read after the document, because closing a shift can refresh the flags.
  result.CapabilityFlags = p.GetCapabilityFlags();
  if (result.CapabilityFlags & (1u << foTextOpenShift)) result.ExtraFlags |= 1;
  result.SalesSum = record.SalesSum;
  LogFormatted(kLogAreaDevices, "%s#%d After PrintToFiscalPrinter: Shift=%d, DocNum=%d, CheckNum=%d, SaledSum=%d, "
                                "ShiftOpened=%d",
               {p.GetDriverName(), p.GetNumber() + 1, result.ShiftNumber, result.DocNumber, result.CheckNumber,
                result.SalesSum, int32_t(result.ShiftOpen)});

  std::string logData;
  // Goes on for a receipt alone, and then only if the register can give fiscal data and the
  // reference data switches "LogPrintData" on.
  if (type != foReceipt || !p.IsOperationSupported(foGetFiscalData) || !data ||
      !data->RefPropValue(kRefDocuments, kReceiptDocumentKind, "LogPrintData", logData) || !TrueText(logData))
    return;
  // The register's fiscal data joins the result; the receipt stands without it.
  try {
    TFiscalDocument query;
    query.DocType = foGetFiscalData;
    // Asks for the data of the receipt just printed, by the number the register gave it.
    query.DocParam = result.DocNumber;
    query.Params = call.Params;
    TQvDrvFiscalRecord dataRecord;
    std::string text;
    p.PrintFiscDocument(query, dataRecord, text);
    if (text.empty()) return;
    // Without a text from the receipt the fiscal data becomes the result; otherwise it is added to
    // the receipt's XML. If it cannot be merged, the receipt's text stays as it was.
    if (resultText.empty()) resultText = text;
    else MergeFiscalData(resultText, text);
  } catch (...) {
    RethrowIfTaskTerminate();
    // The receipt is already printed, so an error here is logged and not raised; raising it would
    // make the finished receipt look failed.
    LogMessage(kLogAreaDevices, p.DeviceText() + " fiscal data after the receipt: " + LastErrorMessage());
  }
}

}  // namespace

// Sends a document where its device class says: to the register, to the ordinary print queue, or
// nowhere when another device prints it. The result starts out zeroed, so the ways that do not use
// the register return zero counters.
void PrintAFiscDocumentLocal(const TFiscalCall& call, TFiscalResultRecord& result, std::string& resultText) {
  iCashPrinterPtr device = FindPrinter(call.DriverName, call.Number);
  TPrinter& p = *device->GetPrinter();
  result = NewFiscalResult();
  resultText.clear();
  const uint32_t capabilities = p.GetCapabilityFlags();
  const int32_t deviceClass = p.GetDeviceClass();
  LogFormatted(kLogAreaDevices, "%s#%d RPCPrintAFiscDocument, DocType=%d, ModClass:%d, Supported=%d",
               {call.DriverName, call.Number + 1, call.DocType, deviceClass, int32_t(capabilities)});
  int32_t type = call.DocType;
  if (type == foCheckMarking) p.CheckOperation(type);
  // A printer whose parameter record is of a class printed elsewhere takes
  // the document as that class.
  int32_t effectiveClass = deviceClass;
  // The class changes only when the device's own class has a parameter record and the record's
  // class is printed elsewhere; otherwise the device's class stands.
  if (std::optional<int> recordClass = p.ParamRecordClass();
      recordClass && DeviceClasses().Get(deviceClass).Has(dtParamRecord) &&
      DeviceClasses().Get(*recordClass).Has(dtFiscalElsewhere))
    effectiveClass = *recordClass;
  const TDeviceClass route = DeviceClasses().Get(effectiveClass);
  // A device without the return operation gets the deletion of a check instead. Documents printed
  // elsewhere keep their type, as this device's abilities do not matter for them.
  if (type == foReturn && !p.IsOperationSupported(foReturn) && !route.Has(dtFiscalElsewhere)) {
    type = foDeleteCheck;
    LogFormatted(kLogAreaDevices, "%s#%d RPCPrintAFiscDocument, Changed DocType=%d, Supported=%d",
                 {call.DriverName, call.Number + 1, type, int32_t(capabilities)});
  }
  // Goes out before the document is tried, so it announces that a shift close was asked for, not
  // that it succeeded.
  if (type == foCloseShift) NotifyStationShift(2);
  const TFiscalDocInfo info = ReadFiscalDocInfo(call.DocInfo);
  // The order counts: a class marked as not built raises even if it has one of the other marks,
  // and "elsewhere" comes before the register.
  if (route.Has(dtFiscalNotBuilt)) {
    RaisePending(0, "not implemented");
  } else if (route.Has(dtFiscalElsewhere)) {
    // Taken: another device prints it.
  } else if (route.Has(dtFiscalRegister)) {
    PrintToFiscalPrinter(p, type, call, info, result, resultText);
  } else {
    // Not a fiscal device: the main text alone is printed as an ordinary job, without the second
    // text or the fiscal values.
    p.SendJob(call.MainText, true, call.Params ? &*call.Params : nullptr, kJobFinishWaitMs);
  }
  // Reached when nothing above raised; after an error the lock is still there for the caller to
  // release.
  if (call.UnlockAfter) p.Unlock(call.Caller);
}

}  // namespace qv
