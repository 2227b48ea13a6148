// Bank terminals: the card operations, the XML calls and the currency check.
#include "devices/bankterm.h"

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/text/format.h"
#include "devices/devclasses.h"
#include "devices/paramora.h"
#include "devices/prtlist.h"
#include "devices/xmlmask.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Each descriptor's placeholders are filled in order at the raise: driver name, then the number
// from Shown. A change to the text must keep that argument order.
tErrorDescriptor erTerminalNotSupported{.Code = kTerminalNotSupportedCode, .SkipOSError = true,
                                        .Text = "Device %s#%d don't support card authorization"};
tErrorDescriptor erConfirmNotSupported{.Code = kTerminalConfirmNotSupportedCode, .SkipOSError = true,
                                       .Text = "Device %s#%d don't support card authorization confirmation"};
tErrorDescriptor erRollbackNotSupported{.Code = kTerminalRollbackNotSupportedCode, .SkipOSError = true,
                                        .Text = "Device %s#%d don't support card pay rollback"};
// The third placeholder receives the sentence built by DiscountProblem.
tErrorDescriptor erWrongCurrency{.Code = kTerminalWrongCurrencyCode, .SkipOSError = true,
                                 .Text = "Bank terminal %s#%d: wrong currency in parameter \"DiscountBankTerminal\": %s"};

constexpr uint32_t kVarRecMask = 0xFFFC;
// The longest text taken from a terminal driver.
constexpr size_t kMaxTerminalText = 1u << 20;

// Set by SetBankTerminalData and not owned here, so the object must outlive its use. While it is
// null, DiscountProblem falls back to the data behind the printer list.
std::atomic<IBankTerminalData*> gBankData{nullptr};

// Every card function asks this before using a driver entry, because having the entry alone is not
// enough: the device class must carry dtTerminal too.
bool IsTerminal(TPrinter& p) { return DeviceClasses().Get(p.GetDeviceClass()).Has(dtTerminal); }

std::string Name(TPrinter& p) { return p.GetDriverName(); }
// Numbers in logs and errors are one higher than GetNumber, so a device numbered 0 is shown as #1.
int32_t Shown(TPrinter& p) { return p.GetNumber() + 1; }

bool Among(uint8_t status, std::initializer_list<uint8_t> values) {
  return std::find(values.begin(), values.end(), status) != values.end();
}

// ---- the driver's card entries, with the texts each answers

struct TTexts {
  // Texts of a step that did not run stay empty, and the functions still return them in their
  // fixed result positions.
  std::string First, Second;
};

// "TerminalAuthorizeEx" answers its second text in the first pair and its
// first text in the last pair.
TTexts AuthorizeEx(TPrinter& p, const std::string& data, int64_t amountA, TTransactionRecord& rec, int64_t amountB,
                   bool flag, int64_t& result) {
  // Null and zero to begin with, so a driver that leaves an output untouched yields an empty
  // string through TerminalText.
  const char *second = nullptr, *first = nullptr;
  int32_t secondLength = 0, firstLength = 0;
  p.Entries().TerminalAuthorizeEx(p.GetHandle(), data.data(), static_cast<int32_t>(data.size()), amountA, rec.Data(),
                                  amountB, flag ? 1 : 0, &result, &second, &secondLength, &first, &firstLength);
  // The driver's buffers are copied into strings here, and the pointers are not kept beyond this
  // call.
  return {TerminalText(first, firstLength), TerminalText(second, secondLength)};
}

std::string Authorize(TPrinter& p, const std::string& data, int64_t amountA, TTransactionRecord& rec, int64_t amountB,
                      bool flag, int64_t& result) {
  const char* text = nullptr;
  int32_t length = 0;
  // The driver gets the record's own bytes and can change them in place, so callers read
  // rec.Status() again after this returns.
  p.Entries().TerminalAuthorize(p.GetHandle(), data.data(), static_cast<int32_t>(data.size()), amountA, rec.Data(),
                                amountB, flag ? 1 : 0, &result, &text, &length);
  return TerminalText(text, length);
}

// "TerminalConfirmEx" and "TerminalVoidEx": the second text's pair comes first.
TTexts ConfirmEx(TPrinter& p, TQvDrvTerminalConfirmEx entry, TTransactionRecord& rec, int64_t amountA,
                 int64_t amountB) {
  const char *second = nullptr, *first = nullptr;
  int32_t secondLength = 0, firstLength = 0;
  // Here the second text's pointer stands before the amounts and its length after them, unlike in
  // the authorize entries. Swapping the two pairs would compile and exchange the texts.
  entry(p.GetHandle(), rec.Data(), &second, amountA, amountB, &secondLength, &first, &firstLength);
  return {TerminalText(first, firstLength), TerminalText(second, secondLength)};
}

// Serves four entries that share this signature: TerminalConfirm, TerminalAfterPrintConfirm,
// TerminalVoid and TerminalAfterPrintVoid. The caller checks that the entry exists before passing
// it.
std::string Confirm(TPrinter& p, TQvDrvTerminalConfirm entry, TTransactionRecord& rec, int64_t amountA,
                    int64_t amountB) {
  const char* text = nullptr;
  int32_t length = 0;
  entry(p.GetHandle(), rec.Data(), &text, amountA, amountB, &length);
  return TerminalText(text, length);
}

// ---- the remote functions

iCashPrinterPtr TerminalOf(const TTransactionRecord& rec) { return FindPrinterByDevice(rec.DeviceIdent()); }

// What confirming and voiding start from: 0 amount A, 1 record, 2 amount
// B; the terminal is the one the record names.
struct TRecordCall {
  // The members are initialised in the order they are declared, and each of the first three needs
  // the one before: the record names the device, and the device gives the printer.
  explicit TRecordCall(const TArrayOfConst& args)
      : Rec(VarRecArrayStr(args, 1, "")),
        Device(TerminalOf(Rec)),
        P(*Device->GetPrinter()),
        AmountA(VarRecArrayInt64(args, 0, 0)),
        AmountB(VarRecArrayInt64(args, 2, 0)) {}
  TTransactionRecord Rec;
  // Held for the whole call so that the reference P does not outlive the device pointer it came
  // from.
  iCashPrinterPtr Device;
  TPrinter& P;
  const int64_t AmountA, AmountB;
};

// Makes a trailing argument optional: a caller that sends fewer arguments gets false.
bool ArgBool(const TArrayOfConst& args, int index) {
  return static_cast<int>(args.size()) > index && VarRecArrayBool(args, index, false);
}

// 0 not read, 1 device ident, 2 amount A, 3 card data, 4 record, 5 amount B, 6 flag
//   -> 0 record, 1 result value, 2 first text, 3 second text
void TerminalAuthorizeFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  const int32_t ident = static_cast<int32_t>(VarRecArrayInt64(args, 1, 0));
  iCashPrinterPtr device = FindPrinterByDevice(ident);
  TPrinter& p = *device->GetPrinter();
  const int64_t amountA = VarRecArrayInt64(args, 2, 0);
  const std::string data = VarRecArrayStr(args, 3, "");
  TTransactionRecord rec(VarRecArrayStr(args, 4, ""));
  const int64_t amountB = VarRecArrayInt64(args, 5, 0);
  const bool flag = ArgBool(args, 6);
  LogFormatted(kLogAreaDevices, "%s#%d RPCTerminalAuthorize %d", {Name(p), Shown(p), amountB});
  const TDriverEntries& e = p.Entries();
  // Either authorize entry is enough. The check comes before the record is changed, so a refused
  // call has touched nothing.
  if (!IsTerminal(p) || !(e.TerminalAuthorize || e.TerminalAuthorizeEx))
    RaiseCodedError(erTerminalNotSupported, {Name(p), Shown(p)});
  // Confirm, rollback and break receive no device ident of their own. They find the terminal
  // through the ident stored here, so it must be in the record that goes back to the caller.
  rec.SetDeviceIdent(ident);
  rec.SetRequest(intf::tsAuthorizing);
  int64_t result = 0;
  TTexts t;
  // When a driver has both entries, the extended one is used, since only it answers two separate
  // texts.
  if (e.TerminalAuthorizeEx) {
    TTexts d = AuthorizeEx(p, data, amountA, rec, amountB, flag, result);
    // The status is the one the driver left. With status 3, 4 or 5 the first text is dropped and
    // only the second is returned.
    t.First = Among(rec.Status(), {3, 4, 5}) ? std::string() : d.First;
    t.Second = d.Second;
  } else {
    std::string text = Authorize(p, data, amountA, rec, amountB, flag, result);
    // The plain entry has one text, which serves both positions. Status 4 gives an empty first
    // text and the text as second; status 3, unlike in the extended case, gives the text in both.
    t.First = Among(rec.Status(), {4, 5}) ? std::string() : text;
    t.Second = text;
  }
  LogFormatted(kLogAreaDevices, "%s#%d RPCTerminalAuthorize status=%d result=%s NeedAskBeforePrint=%d",
               {Name(p), Shown(p), int(rec.Status()), t.First, int(rec.NeedAskBeforePrint())});
  // The record goes back with the driver's changes, and the caller has to send these bytes in its
  // next call.
  results = TArrayOfConst{rec.Bytes(), static_cast<long long>(result), t.First, t.Second};
}

// 0 amount A, 1 record, 2 amount B, 3 after-print (optional) -> 0 record, 1 first text, 2 second text
void TerminalConfirmFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TRecordCall call(args);
  TTransactionRecord& rec = call.Rec;
  TPrinter& p = call.P;
  const int64_t amountA = call.AmountA, amountB = call.AmountB;
  const bool afterPrint = ArgBool(args, 3);
  const TDriverEntries& e = p.Entries();
  TTexts t;
  if (IsTerminal(p) && (e.TerminalConfirm || e.TerminalConfirmEx)) {
    // A transaction not yet authorised (or voided) is authorised first.
    if (rec.Status() < 3 || rec.Status() == 6) {
      // Required by the entry but not passed on, because this function's answer has no place for a
      // result value.
      int64_t result = 0;
      if (e.TerminalAuthorizeEx) {
        // No card data reaches this function, so the authorization runs with an empty string and
        // the flag off.
        TTexts d = AuthorizeEx(p, "", amountA, rec, amountB, false, result);
        t.First = Among(rec.Status(), {4, 5}) ? std::string() : d.First;
        t.Second = d.Second;
      } else if (e.TerminalAuthorize) {
        std::string text = Authorize(p, "", amountA, rec, amountB, false, result);
        t.First = Among(rec.Status(), {4, 5}) ? std::string() : text;
      }
    }
    if (afterPrint) {
      // After-print confirmation does not depend on the status, so it is tried even when the
      // authorization above did not reach 3 or 4.
      if (!e.TerminalAfterPrintConfirm) RaisePending(0, "No TerminalAfterPrintConfirm procedure implemented in driver");
      // The text of this entry is not kept. The answer carries the texts of the authorization
      // above, or empty ones if none ran.
      Confirm(p, e.TerminalAfterPrintConfirm, rec, amountA, amountB);
    } else if (Among(rec.Status(), {3, 4})) {
      // The status is read again after the authorization step. A record that arrives with 0 and is
      // moved to 3 by the driver is therefore confirmed in the same call, while one moved straight
      // to 5 is not confirmed again.
      if (e.TerminalConfirmEx) {
        TTexts d = ConfirmEx(p, e.TerminalConfirmEx, rec, amountA, amountB);
        t.First = rec.Status() == 5 ? std::string() : d.First;
        t.Second = d.Second;
      } else {
        std::string text = Confirm(p, e.TerminalConfirm, rec, amountA, amountB);
        // Only the first text is replaced here; the second keeps what an extended authorization
        // may have left.
        t.First = rec.Status() == 5 ? std::string() : text;
      }
    }
  } else if (Among(rec.Status(), {3, 4})) {
    // Only a record that still awaits confirmation makes the missing support an error. With other
    // statuses the record is returned unchanged with empty texts.
    RaiseCodedError(erConfirmNotSupported, {Name(p), Shown(p)});
  }
  results = TArrayOfConst{rec.Bytes(), t.First, t.Second};
}

// 0 amount A, 1 record, 2 amount B, 3 after-print (optional) -> 0 record, 1 first text, 2 second text
void TerminalRollbackFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TRecordCall call(args);
  TTransactionRecord& rec = call.Rec;
  TPrinter& p = call.P;
  const int64_t amountA = call.AmountA, amountB = call.AmountB;
  const TDriverEntries& e = p.Entries();
  TTexts t;
  if (IsTerminal(p)) {
    // The after-print void is decided before the status is looked at, so the status refusals below
    // do not apply to it.
    if (ArgBool(args, 3)) {
      if (!e.TerminalAfterPrintVoid) RaisePending(0, "No TerminalAfterPrintVoid procedure implemented in driver");
      t.Second = Confirm(p, e.TerminalAfterPrintVoid, rec, amountA, amountB);
    } else if (rec.Status() == intf::tsNoTransaction) {
      // Nothing has been authorized under this status or the next one, so there is no payment to
      // void. Each has its own message to tell them apart in the log.
      RaisePending(0, "RPCTerminalRollback:bad transaction status: tsNoTransaction");
    } else if (rec.Status() == intf::tsAuthorizing) {
      RaisePending(0, "RPCTerminalRollback:bad transaction status: tsAuthorizing");
    } else if (Among(rec.Status(), {4, 5, 7})) {
      // Only statuses 4, 5 and 7 reach the driver. A status that matches no branch returns the
      // record as it came, with empty texts and no error.
      if (e.TerminalVoidEx) {
        TTexts d = ConfirmEx(p, e.TerminalVoidEx, rec, amountA, amountB);
        t.First = Among(rec.Status(), {1, 6}) ? std::string() : d.First;
        t.Second = d.Second;
      } else if (e.TerminalVoid) {
        std::string text = Confirm(p, e.TerminalVoid, rec, amountA, amountB);
        // The single text goes to one position only, chosen by the status after the void: 6 puts
        // it in the second text, while a status still at 4 puts it in the first.
        if (Among(rec.Status(), {1, 6})) t.Second = text;
        else t.First = text;
      } else {
        RaiseCodedError(erRollbackNotSupported, {Name(p), Shown(p)});
      }
    }
  }
  results = TArrayOfConst{rec.Bytes(), t.First, t.Second};
}

// 0 amount A, 1 record, 2 abort text for XML drivers (optional) -> none
void TerminalBreakFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  TTransactionRecord rec(VarRecArrayStr(args, 1, ""));
  iCashPrinterPtr device = TerminalOf(rec);
  TPrinter& p = *device->GetPrinter();
  const TDriverEntries& e = p.Entries();
  if (IsTerminal(p) && Among(rec.Status(), {intf::tsNoTransaction, intf::tsAuthorizing})) {
    // The XML abort needs both the driver's entry and a third argument. Without either, the plain
    // abort is used if the driver has one.
    if (e.TerminalXMLAbort && args.size() > 2) {
      p.RPCTerminalXMLAbort(VarRecArrayStr(args, 2, ""));
    } else if (e.TerminalAbort) {
      // The entry demands these outputs, but the function returns nothing, so they are not read.
      const char* text = nullptr;
      int32_t length = 0;
      e.TerminalAbort(p.GetHandle(), rec.Data(), &text, VarRecArrayInt64(args, 0, 0), 0, &length);
    }
  }
  results = TArrayOfConst{};
}

// 0 device ident -> 0 text
void TerminalCloseShiftFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  iCashPrinterPtr device = FindPrinterByDevice(static_cast<int32_t>(VarRecArrayInt64(args, 0, 0)));
  TPrinter& p = *device->GetPrinter();
  std::string text;
  // A device that is no terminal, or has no such entry, answers an empty text instead of an error.
  if (IsTerminal(p) && p.Entries().TerminalCloseShift) {
    const char* answer = nullptr;
    int32_t length = 0;
    p.Entries().TerminalCloseShift(p.GetHandle(), &answer, &length);
    text = TerminalText(answer, length);
  }
  results = TArrayOfConst{text};
}

// 0 device ident, 1 request, 2 locker when the call has no calling server, 3 lock time-out -> 0 answer
void TerminalXMLCallFn(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  iCashPrinterPtr device = FindPrinterByDevice(static_cast<int32_t>(VarRecArrayInt64(args, 0, 0)));
  // The calling station is passed separately from the locker argument, which is used only when the
  // station is empty. An absent time-out becomes -1.
  std::string answer = device->GetPrinter()->RPCTerminalXMLCall(
      VarRecArrayStr(args, 1, ""), VarRecArrayStr(args, 2, ""), ctx.Station,
      static_cast<int32_t>(VarRecArrayInt64(args, 3, -1)), LockWaitEndOf(ctx));
  results = TArrayOfConst{answer};
}

// 0 device ident, 1 text -> none
void TerminalXMLAbortFn(const kestrix::TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  iCashPrinterPtr device = FindPrinterByDevice(static_cast<int32_t>(VarRecArrayInt64(args, 0, 0)));
  device->GetPrinter()->RPCTerminalXMLAbort(VarRecArrayStr(args, 1, ""));
  results = TArrayOfConst{};
}

// The station's own data, as the printer list reaches it: the system
// parameter 355, currencies (collection 52) and discounts (65).
class TStationBankData : public IBankTerminalData {
 public:
  explicit TStationBankData(IStationDeviceData& data) : FData(data) {}
  std::optional<int32_t> DiscountCurrency() override {
    // Zero stands for a parameter that is not set, so it becomes "no value" and not a currency
    // with ident 0.
    int32_t ident = FData.SystemParamInt(kDiscountBankTerminalParam, 0);
    return ident ? std::optional<int32_t>(ident) : std::nullopt;
  }
  std::optional<TBankCurrency> FindCurrency(int32_t ident) override {
    TBankCurrency c;
    if (!FData.RefItemName(kRefCurrencies, ident, 0, c.Name)) return std::nullopt;
    c.Ident = ident;
    // A zero here is what DiscountProblem reports as the field not being filled.
    c.CalcAsDiscount = LinkIdent(ident, "CalcAsDiscount");
    c.RestrictedToGroups = LinkIdent(ident, "Group") != 0;
    return c;
  }
  bool DiscountExists(int32_t ident) override {
    std::string name;
    return FData.RefItemName(kRefDiscounts, ident, 0, name);
  }
  std::string DiscountCollectionName() override { return "DISCOUNTS"; }

 private:
  static constexpr int kDiscountBankTerminalParam = 355;
  // A link property's ident (0 when empty or unknown).
  int32_t LinkIdent(int32_t ident, const std::string& link) {
    // The property may hold the ident itself or some other text. "17" is taken as 17 at once;
    // "17a" or an empty text is not a whole number, so the ident is asked for through the link's
    // "Ident" property.
    std::string text;
    if (!FData.RefPropValue(kRefCurrencies, ident, link, text)) return 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // Both tests are needed: the first rejects text without digits, the second rejects digits
    // followed by anything else.
    if (end != text.c_str() && *end == '\0') return static_cast<int32_t>(v);
    if (!FData.RefPropValue(kRefCurrencies, ident, link + ".Ident", text)) return 0;
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  }
  IStationDeviceData& FData;
};

}  // namespace

TTransactionRecord::TTransactionRecord(std::string_view received) {
  // Clearing first gives a record shorter than kTransactionSize a zero tail; bytes beyond that
  // size are ignored.
  FBytes.fill(0);
  std::memcpy(FBytes.data(), received.data(), std::min(received.size(), kTransactionSize));
}

int32_t TTransactionRecord::DeviceIdent() const {
  int32_t v;
  // Copied bytewise because the ident may lie at an unaligned offset in the byte array. The value
  // is in the machine's own byte order.
  std::memcpy(&v, FBytes.data() + kTrDeviceIdent, 4);
  return v;
}

void TTransactionRecord::SetDeviceIdent(int32_t ident) { std::memcpy(FBytes.data() + kTrDeviceIdent, &ident, 4); }

std::string TerminalText(const char* text, int32_t length) {
  if (!text || length <= 0) return {};
  // The reported length is only an upper limit: the text also ends at its first zero byte and at
  // kMaxTerminalText. A length of 10 with a zero byte at offset 4 gives 4 characters.
  return std::string(text, strnlen(text, std::min(static_cast<size_t>(length), kMaxTerminalText)));
}

std::string TPrinter::RPCTerminalXMLCall(const std::string& request, const std::string& defaultLocker,
                                         const std::string& caller, int32_t lockTimeoutMs,
                                         const TLockWaitEnd& end) {
  TPrinter& p = *this;
  LogFormatted(kLogAreaDevices, "%s#%d RPCTerminalXMLCall", {Name(p), Shown(p)});
  if (!IsTerminal(p) || !p.Entries().TerminalXMLCall) RaiseCodedError(erTerminalNotSupported, {Name(p), Shown(p)});
  if (!p.Initialised()) p.InitDriver();
  // The same name must be used for locking and unlocking, so it is worked out once.
  const std::string locker = caller.empty() ? defaultLocker : caller;
  TQvDrvStatus status = NewStatus();
  bool locked = false;
  std::string actual;
  // The call goes on whether or not the lock came: the terminal serialises
  // its XML calls itself.
  p.InternalLockAPrinter(locker, defaultLocker, lockTimeoutMs, status, locked, actual, end);
  // The destructor unlocks on a normal return and also when XMLCall throws. It refers to locker,
  // which is declared earlier and so is destroyed later.
  struct TUnlock {
    TPrinter& P;
    const std::string& Locker;
    ~TUnlock() { P.Unlock(Locker); }
  } unlock{p, locker};
  return p.XMLCall(request);
}

void TPrinter::RPCTerminalXMLAbort(const std::string& text) {
  TPrinter& p = *this;
  LogFormatted(kLogAreaDevices, "%s#%d RPCTerminalXMLAbort", {Name(p), Shown(p)});
  TQvDrvTerminalXMLAbort abort = p.Entries().TerminalXMLAbort;
  // Unlike the XML call, an abort that cannot be delivered is silently dropped, and a driver not
  // yet initialised is not started for it.
  if (!p.Initialised() || !IsTerminal(p) || !abort) return;
  // Only the masked form goes to the log; the driver gets the original text.
  LogMessage(kLogAreaDevices, MaskXmlSecrets(text));
  abort(p.GetHandle(), text.c_str());
  LogFormatted(kLogAreaDevices, "%s#%d fTerminalXMLAbort done", {Name(p), Shown(p)});
}

void SetBankTerminalData(IBankTerminalData* data) { gBankData = data; }

// Returns the first problem found, or an empty string when the setup is usable. The checks build
// on each other: parameter, currency, its discount link, then the discount itself.
std::string TBankTerminalHelper::DiscountProblem() {
  IBankTerminalData* data = gBankData.load();
  // Held until the function returns, because the station data below refers to data obtained from
  // this list.
  std::shared_ptr<TPrinters> list = ProcessPrinters();
  // Declared at function level since data may point into it; in a narrower scope that pointer
  // would dangle.
  std::optional<TStationBankData> station;
  // Data set through SetBankTerminalData takes precedence. With neither source, the result is the
  // same message as for an unfilled parameter.
  if (!data && list) data = &station.emplace(list->Data());
  std::optional<int32_t> ident = data ? data->DiscountCurrency() : std::nullopt;
  if (!ident) return ParamsTranslate("parameter DiscountBankTerminal not filled");
  std::optional<TBankCurrency> c = data->FindCurrency(*ident);
  if (!c) return Format(ParamsTranslate("currency with id=%d not found"), {*ident});
  if (c->CalcAsDiscount == 0)
    return Format(ParamsTranslate("field \"Calc as discount\" in currency \"%s\" (id=%d) not filled"),
                  {c->Name, c->Ident});
  if (c->RestrictedToGroups)
    return Format(ParamsTranslate("currency \"%s\" (id=%d) used only with some classifier groups"),
                  {c->Name, c->Ident});
  if (std::string p = data->TradeGroupProblem(*c); !p.empty()) return p;
  if (std::string p = data->CurrencySuitProblem(*c); !p.empty()) return p;
  // Existence is checked before suitability, so an ident of a missing discount is named as such.
  if (!data->DiscountExists(c->CalcAsDiscount))
    return Format(ParamsTranslate("Item %d id not found in collection '%s'."),
                  {c->CalcAsDiscount, data->DiscountCollectionName()});
  if (std::string p = data->DiscountSuitProblem(c->CalcAsDiscount); !p.empty()) return "discount: " + p;
  return {};
}

void TBankTerminalHelper::CheckOptions(TPrinter& printer, const std::string& optionsXml) {
  pugi::xml_document doc;
  // Options that do not parse as XML are ignored without an error.
  if (!doc.load_string(optionsXml.c_str())) return;
  std::string problem;
  // With pugixml a missing root or OPTIONS element gives an empty node, so the loop simply does
  // not run.
  for (pugi::xml_node option : doc.document_element().child("OPTIONS").children()) {
    // The comparison is case-sensitive, and an option without a Name reads as an empty string and
    // is skipped.
    if (std::strcmp(option.attribute("Name").as_string(), "discount") != 0) continue;
    problem = DiscountProblem();
    if (!problem.empty()) break;
  }
  // Raised only if a "discount" option is present, so terminals without it do not need the
  // parameter filled.
  if (!problem.empty()) RaiseCodedError(erWrongCurrency, {Name(printer), Shown(printer), problem});
}

void RegisterTerminalFunctions() {
  // Keeps the registration settings the same for all the functions; only the public name and the
  // handler differ.
  auto reg = [](const char* name, modvane::TVarRecServerProc handler) {
    modvane::RegisterVarRecServerFunction(name, handler, 100, kVarRecMask, 0);
  };
  reg("TerminalXMLCall", &TerminalXMLCallFn);
  reg("TerminalXMLAbort", &TerminalXMLAbortFn);
  reg("TerminalAuthorize", &TerminalAuthorizeFn);
  reg("TerminalConfirm", &TerminalConfirmFn);
  reg("TerminalCloseShift", &TerminalCloseShiftFn);
  reg("TerminalRollback", &TerminalRollbackFn);
  reg("TerminalBreak", &TerminalBreakFn);
}

}  // namespace qv
