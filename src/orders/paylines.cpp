/*
 * Ties the payments of an order to their receipts and to the currency lines that total them. Each
 * link is held twice, as a stored number and as a pointer: AttachToOwner rebuilds the pointers
 * from the numbers, and the setters keep the two in step. Sums enter a currency line through
 * AddPayLine and leave through RemovePayLine, while SetCurrLine moves the link alone. A payment on
 * a receipt sits in the receipt's list and a prepayment in its currency line's list, so that
 * totals over both lists count it once. Destructors repair these links and sums in a live order,
 * but do little more than drop pointers while the whole container is being cleared.
 */
#include "orders/paylines.h"

#include <algorithm>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "base/text/qvutils.h"
#include "catalogue/currencies.h"
#include "catalogue/salerefs.h"
#include "catalogue/stations.h"
#include "orders/dishes.h"
#include "orders/itemowner.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "orders/storage.h"
#include "platform/taskterminate.h"
#include "refs/model/provider.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kPayLinesModule = "ORDERS/Payments";
constexpr const char* kExtraTable = "PaymentsExtra";
// Rates are whole numbers of ten-thousandths, so 10000 is a rate of 1.
constexpr TRate kRateOne{10000};

// The numbers are the visit, the order and the payment's UNI. Both places that raise this error
// pass them in that order.
tErrorDescriptor erNoReceipt{.Code = 2212, .SkipOSError = true,
                             .Text = "Order %d.%d (SaveOrder): No PrintCheckUNI for receipt pay (UNI=%d)"};
tErrorDescriptor erRestrictRecept{.Code = 3192, .SkipOSError = true,
                                  .Text = "Currency \"%s\" restrict to recept."};

// Set through SetPayLineReceiptOf. While it is null, PayLineReceiptOf recognises just the items
// that implement IPayLineReceipt themselves.
TPayLineReceiptOf gReceiptOf = nullptr;

// Null for number 0, for an unknown number and for an item of another class, so callers test the
// result.
TCurrency* CurrencyOf(int32_t ident) {
  return ident == 0 ? nullptr : dynamic_cast<TCurrency*>(FindReferentItem(kRefCurrencies, ident, false));
}

// Inside a live order: the line has a container that is not being cleared.
bool InLiveOrder(const TCheckItem* item) {
  // The destructors ask this before they touch neighbouring lines: during a clear those may
  // already be gone. A line without a container counts as not live.
  TOrderSessionsBase* container = CheckItemContainer(item);
  return container && container->ClearDepth() == 0;
}

// A missing currency, or one without a type, is treated as cash.
TPayLineType CurrencyFormatOf(TCurrency* currency) {
  TCurrencyType* type = currency ? currency->GetCurrencyType() : nullptr;
  return type ? type->GetCurrencyFormat() : pltCash;
}

bool IsPayAsDiscount(TCurrency* currency) { return currency && currency->IsPayAsDiscount(); }

bool NeedsExtraPayInfo(TCurrency* currency) { return currency && currency->NeedsExtraPayInfo(); }

std::string CurrencyName(TCurrency* currency) {
  std::string name;
  if (currency) currency->GetNameWithFallback(0, name);
  return name;
}

// Every receipt among the container's lines, deep.
std::vector<IPayLineReceipt*> ReceiptsOf(TObject* container) {
  std::vector<IPayLineReceipt*> receipts;
  // While an order attaches its lines, every pay line without a receipt of
  // its own asks for the order's receipts: the order walks its items once
  // for all of them rather than once for each.
  if (auto* sessions = dynamic_cast<TOrderSessions*>(container))
    if (const std::vector<TCheckItem*>* items =
            sessions->AttachReceipts([](TCheckItem* item) { return PayLineReceiptOf(item) != nullptr; })) {
      // The order hands back the items that passed the test, so the receipt is looked up again
      // here to get its interface.
      for (TCheckItem* item : *items)
        if (IPayLineReceipt* r = PayLineReceiptOf(item)) receipts.push_back(r);
      return receipts;
    }
  // Reached for containers that are no TOrderSessions and when AttachReceipts returns null. An
  // owner that holds no lines gives an empty result.
  auto* list = dynamic_cast<TCheckItemList*>(container);
  if (!list) return receipts;
  list->ForEachItem(
      nullptr,
      [&](TCheckItemList*, void*, TCheckItem* item) {
        if (IPayLineReceipt* r = PayLineReceiptOf(item)) receipts.push_back(r);
      },
      true);
  return receipts;
}

TCheckCurrLine* FindCurrLineIn(IPayLineReceipt* receipt, int32_t uni) {
  for (int32_t i = 0; i < receipt->GetReceiptCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetReceiptCurrLine(i);
    if (line && line->GetUNI() == uni) return line;
  }
  return nullptr;
}

// An owner that is no sessions container gives 0; the value is used to fill the text of an error.
int32_t ContainerVisit(TObject* owner) {
  auto* c = dynamic_cast<TOrderSessionsBase*>(owner);
  return c ? c->GetVisitIdent() : 0;
}

int32_t ContainerOrder(TObject* owner) {
  auto* c = dynamic_cast<TOrderSessionsBase*>(owner);
  return c ? c->GetOrderIdent() : 0;
}

// AttachToOwner can run again on a line that is already linked, so joining a list has to be
// repeatable without making duplicates.
void AddOnce(TPayLineItems* list, TPayLine* line) {
  if (list->IndexOf(line) < 0) list->Add(line);
}

// ---- the extra-information record, field by field, little-endian

class TRecordWriter {
 public:
  // Zeroing first gives the bytes after a short text, and any gap, a fixed value. The record is
  // referenced, not owned, and has to outlive the writer.
  explicit TRecordWriter(TPayExtraInfoRecord& r) : R(r) { R.fill(0); }
  void Byte(size_t at, uint8_t v) { R[at] = v; }
  void Int32(size_t at, int32_t v) { Int(at, uint64_t(uint32_t(v)), 4); }
  void Int64(size_t at, int64_t v) { Int(at, uint64_t(v), 8); }
  // A length byte and at most maxLen characters.
  void Text(size_t at, size_t maxLen, const std::string& s) {
    // A text field takes maxLen + 1 bytes. 300 characters written to a field of 255 give a length
    // byte of 255 and the first 255 characters.
    size_t n = std::min(s.size(), maxLen);
    R[at] = uint8_t(n);
    std::copy_n(s.data(), n, R.begin() + at + 1);
  }

 private:
  void Int(size_t at, uint64_t v, int bytes) {
    // Lowest byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
    // Signed values arrive already turned into unsigned ones, so the shift brings in no sign bits.
    for (int i = 0; i < bytes; ++i) R[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  TPayExtraInfoRecord& R;
};

// Reads the fields back from bytes owned by the caller. Offsets are not checked against the
// length, so ImportExtraInfo compares the record's size before it makes a reader.
class TRecordReader {
 public:
  explicit TRecordReader(std::span<const uint8_t> r) : R(r) {}
  uint8_t Byte(size_t at) const { return R[at]; }
  int32_t Int32(size_t at) const { return int32_t(uint32_t(Int(at, 4))); }
  int64_t Int64(size_t at) const { return int64_t(Int(at, 8)); }
  // A length byte larger than the field is cut to the field.
  std::string Text(size_t at, size_t maxLen) const {
    // A length byte of 200 in the 51-character card field yields 51 characters, so the read stays
    // inside its own field.
    size_t n = std::min<size_t>(R[at], maxLen);
    return std::string(reinterpret_cast<const char*>(R.data() + at + 1), n);
  }
  // An enumeration's byte; a value outside it is refused.
  template <class E>
  E Enum(size_t at, int32_t last, const char* what) const {
    // The highest allowed value is included. The exception leaves before a value is returned, and
    // ImportExtraInfo relies on that to stay all-or-nothing.
    uint8_t v = R[at];
    if (v > last) throw EConvertError(std::string("Pay extra information: invalid ") + what + " " + std::to_string(v));
    return E(v);
  }

 private:
  uint64_t Int(size_t at, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(R[at + size_t(i)]) << (8 * i);
    return v;
  }
  std::span<const uint8_t> R;
};

// The record's layout.
enum : size_t {
  // Offsets follow from the field sizes, a text taking its maximum plus a length byte: the card
  // number at 5 needs 1 + 51 bytes, so the expiry date is at 57, and the authorisation code at 67
  // needs 1 + 255, so the track is at 323. Changing one size moves all the later fields and breaks
  // records already written.
  kAtInputType = 0,
  kAtAddByInterface = 1,
  kAtCardNum = 5,
  kAtExpDate = 57,
  kAtTransactionID = 61,
  kAtNeedAsk = 65,
  kAtNeedConfirm = 66,
  kAtAuthCode = 67,
  kAtTrack2 = 323,
  kAtAccount = 579,
  kAtOwner = 587,
  kAtTerminal = 843,
  kAtExtInfo = 847,
  kAtStatus = 1103,
  kAtAuthType = 1104,
  kAtUNI = 1105,
  kAtPrintDetail = 1109,
  kAtSifr = 1113,
  kAtBankType = 1117,
  kAtPrintedDoc = 1118,
  kAtDeleteWithoutTA = 1122,
  kAtCardNumTail = 1123,
};
// A card number is split over two fields: the first 51 characters go to kAtCardNum and up to 20
// more to kAtCardNumTail, 71 in all.
constexpr size_t kCardHead = 51;
constexpr size_t kCardTail = 20;
constexpr size_t kShortText = 255;

}  // namespace

void SetPayLineReceiptOf(TPayLineReceiptOf lookup) { gReceiptOf = lookup; }

IPayLineReceipt* PayLineReceiptOf(TCheckItem* item) {
  if (!item) return nullptr;
  // The item's own interface wins; the registered lookup is asked just for items that do not
  // implement it.
  if (auto* r = dynamic_cast<IPayLineReceipt*>(item)) return r;
  return gReceiptOf ? gReceiptOf(item) : nullptr;
}

// ---- tCommonPayLine

void tCommonPayLine::SetBasicSum(TMoney value) { FBasicSum = value; }

// Sets the pointer and the number that AttachToOwner later resolves. Lists are not touched here;
// TPayLine overrides this to move itself between them.
void tCommonPayLine::SetReceipt(IPayLineReceipt* receipt) {
  FReceipt = receipt;
  PrintCheckUNI = receipt ? receipt->GetReceiptItem()->GetUNI() : 0;
}

// Plain lines carry no owner text and ignore an attempt to set one; the derived lines supply their
// own.
std::string tCommonPayLine::GetOwnerInfo() { return {}; }
void tCommonPayLine::SetOwnerInfo(const std::string&) {}
std::string tCommonPayLine::GetPrintOwnerInfo() { return GetOwnerInfo(); }
void tCommonPayLine::SetPrintOwnerInfo(const std::string&) {}

int32_t tCommonPayLine::GetTaxPayTypeSifr() {
  TCurrency* currency = GetCurrency();
  // The answer is hidden while the currency prints as a discount, but the stored number stays and
  // shows again under another currency.
  if (currency && currency->GetFiscRegUnfiscType() == fruPrintDiscount) return 0;
  return FTaxPayTypeSifr;
}

void tCommonPayLine::Reset() {}

// Takes over the number, tax pay type and rate of the currency. Sums already on the line are not
// converted, so a caller that changes the currency of a filled line has to recalculate them.
void tCommonPayLine::SetCurrency(TCurrency* currency) {
  QV_ASSERT(currency, kPayLinesModule, "Assertion failure: tCommonPayLine.SetCurrency: no currency");
  Sifr = currency->GetIdent();
  FTaxPayTypeSifr = int32_t(currency->FTaxPayType);
  DBKurs = currency->GetCurrencyRate();
  SetModified(true);
  if (auto* curr = dynamic_cast<TCheckCurrLine*>(this)) {
    // A currency line that already has a type other than fruFiscal keeps it; just the fiscal value
    // is replaced by the currency's own type.
    if (curr->FiscRegUnfiscType == fruFiscal) curr->FiscRegUnfiscType = currency->GetFiscRegUnfiscType();
  } else if (auto* pay = dynamic_cast<TPayLine*>(this)) {
    pay->ShowInRep = int32_t(currency->FShowInReports);
  }
}

TCurrency* tCommonPayLine::GetCurrency() { return CurrencyOf(Sifr); }

// The order's basic currency goes before that of the cash state. The result is not null: without
// either the assertion fails, and TCheckCurrLine::Reset catches that failure.
TCurrency* tCommonPayLine::GetBasicCurrency() {
  TCurrency* currency = nullptr;
  if (TOrder* order = CheckItemOrder(this)) currency = order->GetBasicCurrency();
  if (!currency)
    if (ICashStateIntf* state = CurrentCashStateIntf()) currency = CurrencyOf(state->GetBasicCurrencyIdent());
  QV_ASSERT(currency, kPayLinesModule, "Undefined basic currency");
  return currency;
}

// Unlike the basic currency, a missing national one is no error here, and callers have to accept
// null.
TCurrency* tCommonPayLine::GetNationalCurrency() {
  if (TOrder* order = CheckItemOrder(this))
    if (TCurrency* currency = order->GetNationalCurrency()) return currency;
  ICashStateIntf* state = CurrentCashStateIntf();
  return state ? CurrencyOf(state->GetNationalCurrencyIdent()) : nullptr;
}

TRate tCommonPayLine::GetBasicRate() {
  // Lines on one receipt share the receipt's rate, even when the rate in the reference has changed
  // since.
  if (FReceipt) return FReceipt->GetReceiptBasicRate();
  return GetBasicCurrency()->GetCurrencyRate();
}

TReferentItem* tCommonPayLine::GetTaxPayType() {
  int32_t ident = GetTaxPayTypeSifr();
  return ident == 0 ? nullptr : FindReferentItem(kRefTaxPayTypes, ident, false);
}

std::string tCommonPayLine::GetTaxPayTypeName() {
  std::string name;
  if (TReferentItem* item = GetTaxPayType()) item->GetNameWithFallback(0, name);
  return name;
}

int32_t tCommonPayLine::GetHighLevelType() {
  TCurrency* currency = GetCurrency();
  return currency ? int32_t(currency->GetHighLevelType()) : 0;
}

bool tCommonPayLine::PaidThroughGroup() {
  TCurrency* currency = GetCurrency();
  return (currency && int32_t(currency->GetGroup()) != 0) || IsChargePayment();
}

TPayLine* TPayLineItems::GetPayLine(int32_t index) const { return static_cast<TPayLine*>(GetItem(index)); }

// ---- TCheckCurrLine

TCheckCurrLine::TCheckCurrLine() = default;

// Releases bindings first, then prepayments, then the payments held by the receipt. The order
// matters, as the merge of prepayments depends on their links having been cleared.
TCheckCurrLine::~TCheckCurrLine() {
  const bool live = InLiveOrder(this);
  // Bindings: only forgotten while the whole container goes, else detached.
  std::vector<IPayLineBinding*> bindings;
  // The bindings are moved out before the loop. A binding that calls RemoveBinding back then finds
  // an empty list and cannot upset the iteration.
  bindings.swap(FBindings);
  for (IPayLineBinding* b : bindings) {
    try {
      if (live) b->DetachBindingCurrLine();
      else b->ForgetBindingCurrLine();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
  // Copied before ExtractAll empties the list, since the payments are still needed for the merge
  // below.
  std::vector<TPayLine*> prepays;
  for (int32_t i = 0; i < FPayLines.GetCount(); ++i)
    if (TPayLine* p = FPayLines.GetPayLine(i)) prepays.push_back(p);
  FPayLines.ExtractAll();
  for (TPayLine* p : prepays) {
    p->FCurrLine = nullptr;
    // The number goes just in a live order. During a clear the payment keeps its stored value and
    // loses the pointer.
    if (live) p->CurrLineUNI = 0;
  }
  if (!live) return;
  try {
    if (!IsClosed()) {
      auto* sessions = dynamic_cast<TOrderSessions*>(CheckItemContainer(this));
      // MergeIntoSource looks for a member of the split group with the same FCurrLine. The loop
      // above has set that to null, so a released part joins a part that is also without a
      // currency line. A part whose sums have moved is empty and is deleted from the order.
      for (TPayLine* p : prepays)
        if (p->GetSource() && p->MergeIntoSource() && sessions) sessions->DeleteSessionLine(p);
    }
    // Payments on a receipt are not in FPayLines, so the receipt's list is searched for those that
    // still point here.
    if (FReceipt)
      if (TPayLineItems* pays = FReceipt->GetReceiptPayLines())
        for (int32_t i = 0; i < pays->GetCount(); ++i)
          if (TPayLine* p = pays->GetPayLine(i); p && p->FCurrLine == this) {
            p->FCurrLine = nullptr;
            p->CurrLineUNI = 0;
          }
  } catch (...) {
    RethrowIfTaskTerminate();
    LogMessage(0, "TCheckCurrLine: releasing its payments failed");
  }
}

std::string TCheckCurrLine::GetClassName() const { return ClassName() + "_" + std::to_string(PrintCheckUNI); }

void TCheckCurrLine::Assign(TPersistent* source) {
  tCommonPayLine::Assign(source);
  if (auto* line = dynamic_cast<tCommonPayLine*>(source)) FOwnerInfo = line->GetOwnerInfo();
}

void TCheckCurrLine::AttachToOwner(TObject* owner) {
  tCommonPayLine::AttachToOwner(owner);
  // The stored number is turned into a pointer again; 0 stands for no discount line.
  FDiscLine = DiscLineUNI == 0
                  ? nullptr
                  : static_cast<TDiscountItem*>(FindOrderLine(owner, DiscLineUNI, TDiscountItem::ClassInfo()));
}

void TCheckCurrLine::Reset() {
  TCurrency* currency = GetCurrency();
  TCurrency* basic = nullptr;
  if (FReceipt && currency) {
    try {
      // GetBasicCurrency fails its assertion when there is none. Here that is acceptable: the line
      // falls back on its own currency's rate.
      basic = GetBasicCurrency();
    } catch (const EAssertionFailed&) {
      basic = nullptr;
    }
  }
  // A currency of the same rate class as the basic one takes the receipt's basic rate, so that
  // amounts between the two convert one to one on this receipt.
  if (FReceipt && basic && currency->GetRateClass() == basic->GetRateClass()) DBKurs = FReceipt->GetReceiptBasicRate();
  else if (currency) DBKurs = currency->GetCurrencyRate();
  // The list is emptied without a call to the bindings, unlike in the destructor.
  FBindings.clear();
  StoreBasicSum(0);
  OriginalSum = 0;
  FBindedSum = 0;
  Disballance = 0;
}

// Adds up what is bound to dishes, leaving out charge dishes of an unfiscal operation. With 300
// bound to a plain dish and 200 to such a charge the result is 300.
TMoney TCheckCurrLine::GetFiscalSum() {
  if (FiscRegUnfiscType == fruNoReceipt || FiscRegUnfiscType == fruPrintDiscount) return 0;
  TMoney sum{0};
  for (IPayLineBinding* b : FBindings) {
    TDish* dish = b->GetBindingDish();
    tChargeLine* charge = dish ? dish->GetChargeLine() : nullptr;
    if (charge && charge->GetUnfiscalOperation()) continue;
    sum += b->GetBindingPaySum();
  }
  return sum;
}

TMoney TCheckCurrLine::GetPayFiscalSum() { return FiscRegUnfiscType == fruFiscal ? NationalSum : TMoney(0); }

// What was handed over, without change given back: prepayments on this line plus the receipt's
// payments above 0. A payment of 1000 with a change line of -150 gives 1000. The two lists do not
// share a payment, as SetReceipt moves it from one to the other.
TMoney TCheckCurrLine::GetPaidOnlySum() {
  TMoney sum{0};
  for (int32_t i = 0; i < FPayLines.GetCount(); ++i)
    if (TPayLine* p = FPayLines.GetPayLine(i)) sum += p->OriginalSum;
  if (FReceipt)
    if (TPayLineItems* pays = FReceipt->GetReceiptPayLines())
      for (int32_t i = 0; i < pays->GetCount(); ++i)
        if (TPayLine* p = pays->GetPayLine(i); p && p->GetCurrLine() == this && p->OriginalSum > 0)
          sum += p->OriginalSum;
  return sum;
}

TMoney TCheckCurrLine::GetMerivoSum() {
  return CurrencyFormatOf(GetCurrency()) == pltOneDishOnly ? TMoney(-GetBasicSum()) : GetBasicSum();
}

void TCheckCurrLine::SetDiscLine(TDiscountItem* line) {
  FDiscLine = line;
  DiscLineUNI = line ? line->GetUNI() : 0;
}

IPayLineBinding* TCheckCurrLine::GetBinding(int32_t index) const {
  return index >= 0 && size_t(index) < FBindings.size() ? FBindings[size_t(index)] : nullptr;
}

int32_t TCheckCurrLine::GetBindingCount() { return int32_t(FBindings.size()); }

// Position matters: ReleaseOverBinding lets go from the end, so a binding added at the front is
// among the last to be given up. A binding already present keeps its place.
void TCheckCurrLine::AddBindingFront(IPayLineBinding* binding) {
  if (!binding || std::find(FBindings.begin(), FBindings.end(), binding) != FBindings.end()) return;
  FBindings.insert(FBindings.begin(), binding);
  RecountBindedSum();
}

void TCheckCurrLine::AddBindingEnd(IPayLineBinding* binding) {
  if (!binding || std::find(FBindings.begin(), FBindings.end(), binding) != FBindings.end()) return;
  FBindings.push_back(binding);
  RecountBindedSum();
}

void TCheckCurrLine::RemoveBinding(IPayLineBinding* binding) {
  auto it = std::find(FBindings.begin(), FBindings.end(), binding);
  if (it == FBindings.end()) return;
  FBindings.erase(it);
  RecountBindedSum();
}

// FBindedSum is a stored total, rebuilt from all bindings instead of adjusted. When a binding's
// sum changes while it stays in the list, this has to be called, or GetUnbindedSum works with the
// old total.
void TCheckCurrLine::RecountBindedSum() {
  TMoney sum{0};
  for (IPayLineBinding* b : FBindings) sum += b->GetBindingPaySum();
  FBindedSum = sum;
}

// Searches from the end and passes over closed bindings and those whose item is deleted, since
// these may not be released any more.
IPayLineBinding* TCheckCurrLine::LastActiveBinding() {
  for (auto it = FBindings.rbegin(); it != FBindings.rend(); ++it) {
    IPayLineBinding* b = *it;
    TCheckItem* item = b->GetBindingItem();
    if (!b->IsBindingClosed() && !(item && item->GetState() == disDeleted)) return b;
  }
  return nullptr;
}

// What dishes may still take. With a basic sum of 1000, 100 of it in Disballance and 850 bound, 50
// is left. A negative result means more is bound than was paid.
TMoney TCheckCurrLine::GetUnbindedSum() { return GetBasicSum() - Disballance - FBindedSum; }

TMoney TCheckCurrLine::GetUnbindedSumCorrected(bool flag) {
  TMoney corrected{0};
  // The receipt's corrected figure replaces FBindedSum when it has one; otherwise the plain
  // calculation applies.
  if (flag && FReceipt && FReceipt->GetFiscallyCorrectedBoundSum(this, corrected))
    return GetBasicSum() - Disballance - corrected;
  return GetUnbindedSum();
}

bool TCheckCurrLine::BoundWithinLimits() { return AllowNegativeUnbound || GetUnbindedSum() >= 0; }

// Gives up whole bindings from the end while the line is overbound. With an unbound sum of -50 and
// a last binding of 30, that one goes and leaves -20; a next one of 40 covers the rest and stays,
// so the caller still has -20 to settle by reducing it.
bool TCheckCurrLine::ReleaseOverBinding() {
  QV_ASSERT(!FBindings.empty(), kPayLinesModule, "Assertion failure: TCheckCurrLine.ReleaseOverBinding without bindings");
  bool released = false;
  while (GetUnbindedSum() < 0) {
    IPayLineBinding* b = LastActiveBinding();
    if (!b || b->GetBindingPaySum() >= -GetUnbindedSum()) break;
    b->DetachBindingCurrLine();
    // The loop's condition uses FBindedSum, so the binding has to leave the list for the loop to
    // advance. If the detach already removed it, this call does nothing.
    RemoveBinding(b);  // when the binding did not
    released = true;
  }
  return released;
}

bool TCheckCurrLine::IsClosed() {
  // A receipt with a print error also locks the line, whatever the line's own state is.
  return GetState() == disClosed || (FReceipt && FReceipt->HasReceiptPrintError());
}

// Takes the payment's sums into this line and links the two. Ordinary payments are recalculated
// first; change payments (ChangeForCurr set) arrive with CurrLineSum already expressed in this
// line's currency.
void TCheckCurrLine::AddPayLine(TPayLine* line, bool sameCurrency) {
  TCurrency* lineCurrency = line->GetCurrency();
  const bool different = line->Sifr != Sifr || !sameCurrency;
  if (line->ChangeForCurr == 0) {
    line->CurrLineSum = line->OriginalSum;
    // The first ordinary payment becomes the one named for owner information. RemovePayLine picks
    // a successor when it leaves.
    if (PayUNIForOwnerInfo == 0) PayUNIForOwnerInfo = line->GetUNI();
    if (!different) {
      line->DBKurs = DBKurs;
      bool round = lineCurrency && !lineCurrency->GetFlag(cfDontRoundChange) &&
                   MoneyRoundSteps[lineCurrency->FRoundRule] > 1;
      // Has to come before the sums below are raised: it reads the totals of the receipt's
      // currency lines and takes them as what the other payments contributed.
      line->RecalcWithReceipt(round);
    }
  }
  OriginalSum += line->CurrLineSum;
  StoreBasicSum(GetBasicSum() + line->GetBasicSum());
  // The part is paid but not available to dishes, so GetUnbindedSum subtracts it.
  if (line->PayLineType == pltCashExclude) Disballance += line->GetBasicSum();
  line->SetCurrLine(this);
  // A payment shown as a discount adds nothing to NationalSum.
  if (line->AsDiscountUNI != 0) return;
  TCurrency* national = GetNationalCurrency();
  const bool lineNational = national && lineCurrency == national;
  if (!different && !lineNational && line->DBKurs != kRateOne) {
    // The line's whole basic sum is converted and the payment gets the difference, so rounding
    // does not pile up. At a basic rate of 15000 two payments of 33 would give 50 each on their
    // own; here 66 gives 99, and the second payment gets 49.
    TMoney before = NationalSum;
    TCurrency* own = GetCurrency();
    if ((national && own == national) || DBKurs == kRateOne) NationalSum = OriginalSum;
    else NationalSum = MulMoneyCoef(rrMath, GetBasicSum(), GetBasicRate());
    line->NationalSum = NationalSum - before;
  } else {
    NationalSum += line->NationalSum;
  }
  if (line->PayLineType == pltOneDishOnly && NationalSum != 0) {
    // For a coupon the rate follows from the amounts, basic against national, and not from the
    // reference. Without a national sum there is no ratio and the old rate stays.
    DBKurs = ValueByRatio(4, 2, rrMath, kRateOne, GetBasicSum(), NationalSum);
    if (!different) line->DBKurs = DBKurs;
  }
  SetModified(true);
}

// The reverse of AddPayLine. It needs the payment's sums as they were when added, so a caller must
// not clear them first.
void TCheckCurrLine::RemovePayLine(TPayLine* line, bool check) {
  // A change payment is in another currency, so its share of this line is CurrLineSum and not
  // OriginalSum.
  OriginalSum -= line->ChangeForCurr != 0 ? line->CurrLineSum : line->OriginalSum;
  StoreBasicSum(GetBasicSum() - line->GetBasicSum());
  NationalSum -= line->NationalSum;
  if (line->PayLineType == pltCashExclude) Disballance -= line->GetBasicSum();
  SetModified(true);
  // Noted here but asserted at the end, so that the payment is fully unlinked even when the
  // assertion fails.
  const bool negative = check && GetBasicSum() < 0;
  line->SetCurrLine(nullptr);
  if (PayUNIForOwnerInfo == line->GetUNI()) {
    // A new payment is named for owner information: the first remaining prepayment, else the
    // receipt's first payment on this line that is not change, else 0.
    int32_t next = 0;
    for (int32_t i = 0; i < FPayLines.GetCount() && next == 0; ++i)
      if (TPayLine* p = FPayLines.GetPayLine(i); p && p != line) next = p->GetUNI();
    if (next == 0 && FReceipt)
      if (TPayLineItems* pays = FReceipt->GetReceiptPayLines())
        for (int32_t i = 0; i < pays->GetCount() && next == 0; ++i)
          if (TPayLine* p = pays->GetPayLine(i); p && p != line && p->ChangeForCurr == 0 && p->GetCurrLine() == this)
            next = p->GetUNI();
    PayUNIForOwnerInfo = next;
  }
  QV_ASSERT(!negative, kPayLinesModule, "TCheckCurrLine.BasicSum<0!");
}

// A prepayment goes first. For a line paid on its receipt the payment named by PayUNIForOwnerInfo
// stands in.
TPayLine* TCheckCurrLine::FirstPay() {
  if (FPayLines.GetCount() > 0) return FPayLines.GetPayLine(0);
  if (!FReceipt || PayUNIForOwnerInfo == 0) return nullptr;
  TPayLineItems* pays = FReceipt->GetReceiptPayLines();
  return pays ? static_cast<TPayLine*>(pays->FindByUNI(PayUNIForOwnerInfo)) : nullptr;
}

// A line that holds a receipt prepayment or a promised payment acts under that payment's currency,
// which may differ from the line's own.
TCurrency* TCheckCurrLine::GetEffectiveCurrency() {
  if (FPayLines.GetCount() > 0)
    if (TPayLine* first = FPayLines.GetPayLine(0); first && (first->IsReceiptPrepay() || first->PromisedPayment))
      return first->GetCurrency();
  return GetCurrency();
}

// A line that starts with a tare payment matches any currency, even null. Otherwise both have to
// be fiscal or both not fiscal; two different kinds of non-fiscal currency still match.
bool TCheckCurrLine::IsCompatibleWith(TCurrency* currency) {
  if (FPayLines.GetCount() > 0)
    if (TPayLine* first = FPayLines.GetPayLine(0); first && first->PayLineType == pltTare) return true;
  // While money is left to bind, the effective currency decides; once it is used up, the line's
  // own one does.
  TCurrency* own = GetUnbindedSum() > 0 ? GetEffectiveCurrency() : GetCurrency();
  if (!own || !currency) return false;
  return (own->GetFiscRegUnfiscType() == fruFiscal) == (currency->GetFiscRegUnfiscType() == fruFiscal);
}

bool AreCurrenciesCompatible(TCheckCurrLine* line, TCurrency* currency, int32_t bindingMode) {
  if (!line || !currency) return false;
  return bindingMode != kProportionalBinding || line->IsCompatibleWith(currency);
}

// The effective currency's flag forbids change, with one exception: the line's own currency is
// used for returns and the named payment is a prepayment.
bool TCheckCurrLine::RestrictChange() {
  TCurrency* effective = GetEffectiveCurrency();
  if (!effective || !effective->GetFlag(cfRestrictChangeOnThisInPay)) return false;
  TCurrency* own = GetCurrency();
  if (own && own->FUseForReturn) {
    TPayLine* named = nullptr;
    if (PayUNIForOwnerInfo != 0) {
      named = static_cast<TPayLine*>(FPayLines.FindByUNI(PayUNIForOwnerInfo));
      if (!named && FReceipt)
        if (TPayLineItems* pays = FReceipt->GetReceiptPayLines())
          named = static_cast<TPayLine*>(pays->FindByUNI(PayUNIForOwnerInfo));
    }
    if (named && named->IsPrepay) return false;
  }
  return true;
}

bool TCheckCurrLine::HasTipCharge() {
  TCurrency* effective = GetEffectiveCurrency();
  return effective && int32_t(effective->FTipCharge) != 0 && effective->GetFlags().Contains(cfRestrictChangeOnThisInPay);
}

// The strictest limit among the line's currency and those of its prepayments, in hundredths of a
// percent; 10000 is the whole sum, thus no limit.
TPercent TCheckCurrLine::MostPercent() {
  TCurrency* own = GetCurrency();
  TPercent most = own ? own->GetMaxPercent() : TPercent(10000);
  for (int32_t i = 0; i < FPayLines.GetCount(); ++i)
    if (TPayLine* p = FPayLines.GetPayLine(i))
      if (TCurrency* c = p->GetCurrency()) most = std::min<int32_t>(most, c->GetMaxPercent());
  return most;
}

// Cuts a sum to what the percentage limit still allows. With a limit of 500 per dish and dishes
// that can take 300 and 800, the shares are 300 + 500 = 800; with 200 already bound, a wish for
// 700 is cut to 600. A failure on the way returns the sum uncut.
TMoney TCheckCurrLine::LimitedPaySum(TMoney sum) {
  try {
    TPercent most = MostPercent();
    if (most == 10000) return sum;
    TOrder* order = CheckItemOrder(this);
    if (order && order->HasFlag(ofDummy)) return sum;
    TCurrency* currency = GetCurrency();
    TOrderSessionsBase* container = CheckItemContainer(this);
    if (!FReceipt || !currency || !container) return sum;
    TMoney limit = RoundMoney(currency->FRoundRule, currency->FRoundMethod,
                              MoneyPercent(most, rrMath, FReceipt->GetSumForMaxPercent(currency)));
    TMoney shares{0};
    container->ForEachItem(
        nullptr,
        [&](TCheckItemList*, void*, TCheckItem* item) {
          auto* dish = dynamic_cast<TDish*>(item);
          if (dish && dish->IsEditable())
            shares += std::min<int64_t>(FReceipt->GetDishPayableSum(dish, this), limit);
        },
        true);
    return std::min<int64_t>(sum, shares - FBindedSum);
  } catch (...) {
    RethrowIfTaskTerminate();
    return sum;
  }
}

int32_t TCheckCurrLine::IndexInReceipt() {
  if (!FReceipt) return -1;
  for (int32_t i = 0; i < FReceipt->GetReceiptCurrLineCount(); ++i)
    if (FReceipt->GetReceiptCurrLine(i) == this) return i;
  return -1;
}

bool TCheckCurrLine::IsChargePayment() {
  TPayLine* first = FirstPay();
  return first && first->ChargeUNI != 0;
}

bool TCheckCurrLine::IsOneDishPayment() {
  return IsChargePayment() || CurrencyFormatOf(GetCurrency()) == pltOneDishOnly;
}

bool TCheckCurrLine::ChangeExists() {
  if (!FReceipt) return false;
  TPayLineItems* pays = FReceipt->GetReceiptPayLines();
  if (!pays) return false;
  // Owner information is compared as well as the currency, so change for another card in the same
  // currency does not count.
  const std::string owner = GetOwnerInfo();
  for (int32_t i = 0; i < pays->GetCount(); ++i)
    if (TPayLine* p = pays->GetPayLine(i); p && p->ChangeForCurr == Sifr && p->ChangeForOwnerInfo == owner) return true;
  return false;
}

ICheckItem* TCheckCurrLine::GetBindingIntf(int32_t index) {
  IPayLineBinding* b = GetBinding(index);
  return b ? b->GetBindingItem() : nullptr;
}

ICheckItem* TCheckCurrLine::GetPayLineIntf(int32_t index) {
  return index >= 0 && index < FPayLines.GetCount() ? FPayLines.GetPayLine(index) : nullptr;
}

// Clears the pointer and keeps PrintCheckUNI, unlike TPayLine::ForgetReceipt, which clears both.
void TCheckCurrLine::ForgetReceipt() { FReceipt = nullptr; }

// ---- TPayLine

TPayLine::TPayLine() = default;

// Leaves the currency line first, while the sums are intact, then hands them to the split group.
// MergeIntoSource zeroes the sums, so the other way round the currency line would keep money of a
// payment that is gone.
TPayLine::~TPayLine() {
  const bool live = InLiveOrder(this);
  try {
    if (live && FCurrLine) {
      try {
        FCurrLine->RemovePayLine(this, FCurrLine->PayUNIForOwnerInfo != 0);
      } catch (const EAssertionFailed& e) {
        // RemovePayLine asserts after it has finished unlinking, so logging is enough here and the
        // rest of the destructor still runs.
        RethrowIfTaskTerminate();
        LogMessage(0, e.what());
      }
    }
    if (live && IsPrepay) MergeIntoSource();
  } catch (...) {
    RethrowIfTaskTerminate();
    LogMessage(0, "TPayLine: leaving its currency line failed");
  }
  // The links go on every path: no list keeps a freed line.
  SetSource(nullptr);
  // SetSource returns at once when FSource is already null, so members that still point to this
  // line are released here.
  for (int32_t i = FSplitLines.GetCount() - 1; i >= 0; --i)
    if (TPayLine* member = FSplitLines.GetPayLine(i); member && member->FSource == this) member->FSource = nullptr;
  FSplitLines.ExtractAll();
  // Still needed when the order is being cleared, as RemovePayLine was then not called.
  if (FCurrLine) FCurrLine->GetPayLines()->Extract(this);
  FCurrLine = nullptr;
  if (live) {
    try {
      DropAsDiscountLine(false);
    } catch (...) {
      RethrowIfTaskTerminate();
      LogMessage(0, "TPayLine: dropping its discount line failed");
    }
  }
  if (FReceipt)
    if (TPayLineItems* pays = FReceipt->GetReceiptPayLines()) pays->Extract(this);
  FReceipt = nullptr;
}

TClass TPayLine::Meta::ClassForRecord(TDataProvider*, TCheckItemList*, TClass) const {
  return TPayLine::ClassForRecord();
}

void TPayLine::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // Under renumbering the source's number would name a discount line of the source, so it is not
  // copied.
  if (RenumberDepth() > 0 && prop->Name == "AsDiscountUNI") return;
  // A zero from the source is not taken over: on a payment shown as a discount, SetBasicSum passes
  // the value on to the discount line's amounts.
  if (AsDiscountUNI != 0 && prop->Name == "BasicSum")
    if (auto* pay = dynamic_cast<TPayLine*>(source); pay && pay->GetBasicSum() == 0) return;
  tCommonPayLine::AssignProperty(source, prop);
}

void TPayLine::Assign(TPersistent* source) {
  tCommonPayLine::Assign(source);
  // The currency line's number belongs to the source's numbering; a payment that is no prepayment
  // starts without one.
  if (RenumberDepth() > 0 && !IsPrepay) CurrLineUNI = 0;
  auto* pay = dynamic_cast<TPayLine*>(source);
  if (pay && pay->AsDiscountUNI != 0 && !IsPayAsDiscount(GetCurrency())) {
    TCurrency* basic = GetBasicCurrency();
    // The source was paid as a discount and this currency is not, so the basic sum is calculated
    // anew: 100 at DBKurs 20000 against a basic rate of 10000 gives 200.
    StoreBasicSum(MulMoneyRatioRounded(basic->FRoundMethod, basic->FRoundRule, OriginalSum, DBKurs, GetBasicRate()));
  }
}

// Decides whether SaveChildren writes a row to the extra table. Plain cash without a transaction
// or extra information does without one.
bool TPayLine::NeedsExtraRow() {
  switch (PayLineType) {
    case pltCrCard:
    case pltHotel:
    case pltPayCard:
    case pltOtherNonCash:
    case pltOneDishOnly:
      return true;
    default:
      break;
  }
  return AsDiscountUNI != 0 || TransactionStatus != tsNoTransaction || NeedsExtraPayInfo(GetCurrency());
}

void TPayLine::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  tCommonPayLine::LoadChildren(prefix, key, list);
  // Without a table of extra rows there is nothing to read.
  if (FindDataProvider(prefix + kExtraTable)) {
    TDataProvider* provider = GetCheckItemProvider(TPayLine::ClassInfo(), prefix + kExtraTable);
    // The list's own cash group identifies the row when it is set; otherwise the current one,
    // which is also what SaveChildren writes.
    int32_t carvane = list && list->CarvaneIdent != 0 ? list->CarvaneIdent : GetCurrentCashGroupIdent();
    const std::vector<int32_t> keys = {VisitOfKey(key), carvane, OrderIdentOfKey(key), GetUNI()};
    provider->SetKeyFields({"Visit", "Carvane", "OrderIdent", "PayUNI"});
    if (LocateProviderRecord(provider, keys) && provider->RecordMatches(keys)) ReadItemFromProvider(provider, this);
  }
  // Runs after the extra row is read, so for plain cash it overrides a stored value.
  if (PayLineType == pltCash && !NeedsExtraPayInfo(GetCurrency())) AuthType = atAuto;
}

void TPayLine::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  // Checked before anything is written: a live payment needs a receipt unless it is a prepayment.
  if (!IsPrepay && PrintCheckUNI == 0 && GetState() != disDeleted)
    RaiseCodedError(erNoReceipt, {VisitOfKey(key), OrderIdentOfKey(key), GetUNI()});
  tCommonPayLine::SaveChildren(prefix, key, flag);
  if (!NeedsExtraRow()) return;
  TDataProvider* provider = GetCheckItemProvider(TPayLine::ClassInfo(), prefix + kExtraTable);
  const std::vector<int32_t> keys = {VisitOfKey(key), GetCurrentCashGroupIdent(), OrderIdentOfKey(key), GetUNI()};
  provider->SetKeyFields({"Visit", "Carvane", "OrderIdent", "PayUNI"});
  provider->BeginBatch();
  try {
    // Saving a payment again updates its row; a new row is added just when none has these keys.
    if (LocateProviderRecord(provider, keys) && provider->RecordMatches(keys)) provider->Edit();
    else AppendProviderRecord(provider, keys);
    try {
      WriteItemToProvider(provider, this);
      provider->Post();
    } catch (...) {
      RethrowIfTaskTerminate();
      // The half-filled row is given up before the batch is marked as failed. EndBatch is called
      // on success and on failure, so that it pairs with BeginBatch.
      provider->Cancel();
      throw;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    provider->BatchFailed();
    provider->EndBatch();
    throw;
  }
  provider->EndBatch();
}

// Resolves the split group, then the receipt, then the currency line. The receipt comes before the
// currency line because it tells where to look for it. Old links are taken out of their lists
// first, so the method can be run again.
void TPayLine::AttachToOwner(TObject* owner) {
  tCommonPayLine::AttachToOwner(owner);
  // The split group.
  TPayLine* source = nullptr;
  if (SourcePayUNI != 0)
    source = SourcePayUNI == GetUNI() ? this
                                      : static_cast<TPayLine*>(FindOrderLine(owner, SourcePayUNI, TPayLine::ClassInfo()));
  if (source != FSource) {
    if (FSource) FSource->FSplitLines.Extract(this);
    FSource = source;
  }
  if (source) {
    // The source of a split group is its own source and a member of its own list. SetSource keeps
    // to the same rule.
    AddOnce(&source->FSplitLines, this);
    source->FSource = source;
    AddOnce(&source->FSplitLines, source);
  }
  // The receipt.
  IPayLineReceipt* receipt = nullptr;
  // No receipt is normal for a prepayment and accepted for a deleted payment; for others it is an
  // error.
  if (PrintCheckUNI == 0) {
    if (FReceipt)
      if (TPayLineItems* pays = FReceipt->GetReceiptPayLines()) pays->Extract(this);
    FReceipt = nullptr;
    if (!IsPrepay && GetState() != disDeleted)
      RaiseCodedError(erNoReceipt, {ContainerVisit(owner), ContainerOrder(owner), GetUNI()});
  } else {
    receipt = PayLineReceiptOf(FindOrderLine(owner, PrintCheckUNI, TCheckItem::ClassInfo()));
    if (FReceipt && FReceipt != receipt)
      if (TPayLineItems* pays = FReceipt->GetReceiptPayLines()) pays->Extract(this);
    FReceipt = receipt;
    if (receipt)
      if (TPayLineItems* pays = receipt->GetReceiptPayLines()) AddOnce(pays, this);
  }
  // The currency line.
  TCheckCurrLine* line = nullptr;
  if (CurrLineUNI != 0) {
    if (FReceipt) {
      line = FindCurrLineIn(FReceipt, CurrLineUNI);
    } else {
      // A prepayment has no receipt of its own, so its currency line is sought on the order's
      // receipts in turn.
      for (IPayLineReceipt* r : ReceiptsOf(owner)) {
        line = FindCurrLineIn(r, CurrLineUNI);
        if (!line) {
          // The receipt may not have been attached yet and so may not know its currency lines. It
          // is attached now and searched a second time.
          r->GetReceiptItem()->AttachToOwner(owner);
          line = FindCurrLineIn(r, CurrLineUNI);
        }
        if (line) break;
      }
    }
  }
  if (FCurrLine && FCurrLine != line) FCurrLine->GetPayLines()->Extract(this);
  FCurrLine = line;
  // A number that leads to no currency line is cleared instead of kept. Just prepayments enter the
  // line's list; others are reached through the receipt.
  if (!line) CurrLineUNI = 0;
  else if (IsPrepay) AddOnce(line->GetPayLines(), this);
}

void TPayLine::Validate(ICashStateIntf* cashState, bool recursive) {
  tCommonPayLine::Validate(cashState, recursive);
  if (GetState() != disOpened) return;
  TCurrency* currency = GetCurrency();
  if (currency && currency->GetFlag(cfRestrictRecept) && OriginalSum != 0 && CardNum.empty())
    ReportCheckItemError(erRestrictRecept, GetUNI(), currency, {CurrencyName(currency)});
}

bool TPayLine::IsEditable() {
  if (!tCommonPayLine::IsEditable()) return false;
  if (FCurrLine && FCurrLine->IsClosed()) return false;
  if (GetState() == disDeleted) return false;
  // A prepayment can be edited once it is printed and has a sum above 0.
  if (IsPrepay && !(PrintedPrepay && GetBasicSum() > 0)) return false;
  if (BankTransactionType == bttEncashment) return false;
  // A card payment handled by a terminal or an interface is locked in the transaction states not
  // listed here, so that it cannot drift from what was booked outside.
  if (PayLineType == pltCrCard && TransactionStatus != tsNoTransaction && TransactionStatus != tsAuthorizing &&
      TransactionStatus != tsAuthorized && TransactionStatus != tsConfirmed &&
      (AuthType == atTerminal || MInterface != 0))
    return false;
  return true;
}

// For a payment shown as a discount the value goes to the discount line's amounts and this line's
// own sum is left as it is. Without that discount line nothing happens.
void TPayLine::SetBasicSum(TMoney value) {
  if (value == GetBasicSum()) return;
  if (AsDiscountUNI == 0) {
    StoreBasicSum(value);
    return;
  }
  TDiscountItem* line = FindAsDiscountLine();
  if (!line || line->MaxAmount == value) return;
  line->MaxAmount = value;
  line->SrcAmount = value;
  line->CalcAmount = value;
  line->ValueChanged = true;
  line->SetModified(true);
}

void TPayLine::SetReceipt(IPayLineReceipt* receipt) {
  if (receipt) {
    uint8_t seat = receipt->GetReceiptSeat();
    // Seat 0 on either side stands for no particular seat and matches anything.
    QV_ASSERT(Seat == 0 || seat == 0 || Seat == seat, kPayLinesModule,
              "Assertion failure: TPayLine.SetReceipt: the payment's seat differs from the receipt's");
  }
  if (FReceipt) {
    if (TPayLineItems* pays = FReceipt->GetReceiptPayLines()) pays->Extract(this);
    // Leaving a receipt turns the payment back into a prepayment, and as such it belongs in its
    // currency line's list.
    if (FCurrLine) AddOnce(FCurrLine->GetPayLines(), this);
  }
  tCommonPayLine::SetReceipt(receipt);
  IsPrepay = receipt == nullptr;
  if (!receipt) return;
  // These values are filled just where the payment has none, so what was set at payment time
  // survives a later move to a receipt.
  if (Seat == 0) Seat = receipt->GetReceiptSeat();
  UpdateAsDiscountLine();
  if (iDrawer == 0) iDrawer = receipt->GetReceiptDrawer();
  if (FStation == 0) FStation = receipt->GetReceiptCloseStation();
  if (iShift == 0) iShift = receipt->GetReceiptShift();
  if (TPayLineItems* pays = receipt->GetReceiptPayLines()) AddOnce(pays, this);
  // Out of the currency line's list now that the receipt holds it; otherwise GetPaidOnlySum would
  // count it twice.
  if (FCurrLine) FCurrLine->GetPayLines()->Extract(this);
}

void TPayLine::ForgetReceipt() {
  if (FReceipt)
    if (TPayLineItems* pays = FReceipt->GetReceiptPayLines()) pays->Extract(this);
  FReceipt = nullptr;
  PrintCheckUNI = 0;
  // Drops the link alone: the currency line's sums are not reduced, unlike in Reset.
  SetCurrLine(nullptr);
}

void TPayLine::Reset() {
  if (FCurrLine) FCurrLine->RemovePayLine(this, false);
}

// A charge payment gives the charge's name, or its number when the charge is not found. A receipt
// prepayment begins with currency code and UNI, for example "3:17:Prepayments", followed by the
// card number.
std::string TPayLine::GetOwnerInfo() {
  if (ChargeUNI != 0) {
    TCheckItem* charge = FindOrderLine(CheckItemContainer(this), ChargeUNI, tChargeLine::ClassInfo());
    return charge ? charge->GetName() : std::to_string(ChargeUNI);
  }
  std::string text;
  if (IsReceiptPrepay()) {
    TCurrency* currency = GetCurrency();
    text = std::to_string(currency ? currency->GetCode() : 0) + ":" + std::to_string(GetUNI()) + ":" +
           TranslateText("Prepayments");
  }
  text = Trim(text + " " + CardNum);
  switch (PayLineType) {
    case pltHotel:
      if (!AuthCode.empty()) text = TranslateText("Room") + ": " + AuthCode + ", " + Owner;
      else text += " " + Owner;
      break;
    case pltPayCard:
      if (!Owner.empty()) text += " " + Owner;
      break;
    case pltOneDishOnly:
      // The dish number replaces the text built so far, so coupons differ by the dish they pay
      // for.
      text = std::to_string(CouponDishUNI);
      break;
    case pltTare:
      text = TranslateText("Repurchasing") + " " + Owner;
      break;
    default:
      break;
  }
  return text;
}

std::string TPayLine::GetPrintOwnerInfo() {
  if (PayLineType == pltTare || PayLineType == pltCash) return {};
  if (PayLineType == pltOneDishOnly && CouponDishUNI != 0) {
    auto* dish = static_cast<TDish*>(FindOrderLine(CheckItemContainer(this), CouponDishUNI, TDish::ClassInfo()));
    return dish ? dish->GetPrintName(0) : std::string();
  }
  std::string text = GetOwnerInfo();
  if (IsReceiptPrepay()) {
    // Drops the currency code in front: "3:17:Prepayments" prints as "17:Prepayments".
    size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(0, colon + 1);
  }
  return text;
}

int32_t TPayLine::GetTaxPayTypeSifr() {
  TCurrency* currency = GetEffectiveCurrency();
  if (currency && currency->GetFiscRegUnfiscType() == fruPrintDiscount) return 0;
  return FTaxPayTypeSifr;
}

bool TPayLine::IsChargePayment() { return ChargeUNI != 0; }

// Moves the payment to another split group, or out of any with null. A group left with one member
// is dissolved, and a group that loses its source passes to its first remaining member.
void TPayLine::SetSource(TPayLine* source) {
  if (FSource == source) return;
  TPayLine* old = FSource;
  if (old) {
    old->FSplitLines.Extract(this);
    // The old source is alone in its own list, so there is no split any more.
    if (old != this && old->FSplitLines.GetCount() == 1 && old->FSplitLines.GetPayLine(0) == old) {
      old->FSplitLines.Extract(old);
      old->FSource = nullptr;
      old->SourcePayUNI = 0;
      old->SetModified(true);
    }
  }
  // This line was the source. From A, B and C with A leaving, B becomes the source of itself and
  // C; from A and B, B is left without a group.
  if (old == this) {
    std::vector<TPayLine*> members;
    for (int32_t i = 0; i < FSplitLines.GetCount(); ++i)
      if (TPayLine* m = FSplitLines.GetPayLine(i); m && m != this) members.push_back(m);
    FSplitLines.ExtractAll();
    if (members.size() == 1) {
      members[0]->FSource = nullptr;
      members[0]->SourcePayUNI = 0;
      members[0]->SetModified(true);
    } else if (members.size() > 1) {
      TPayLine* first = members[0];
      for (TPayLine* m : members) {
        m->FSource = first;
        m->SourcePayUNI = first->GetUNI();
        AddOnce(&first->FSplitLines, m);
        m->SetModified(true);
      }
    }
  }
  FSource = source;
  SourcePayUNI = source ? source->GetUNI() : 0;
  if (source) {
    AddOnce(&source->FSplitLines, this);
    if (source->FSource != source) {
      source->FSource = source;
      source->SourcePayUNI = source->GetUNI();
      source->SetModified(true);
    }
    AddOnce(&source->FSplitLines, source);
  }
  SetModified(true);
}

bool TPayLine::MergeIntoSource() {
  if (!FSource) return false;
  TPayLine* into = nullptr;
  // The receiver is another member with the same currency line, or likewise without one; it need
  // not be the source itself.
  for (int32_t i = 0; i < FSource->FSplitLines.GetCount() && !into; ++i)
    if (TPayLine* m = FSource->FSplitLines.GetPayLine(i); m && m != this && m->FCurrLine == FCurrLine) into = m;
  if (!into) return false;
  into->StoreBasicSum(into->GetBasicSum() + GetBasicSum());
  into->OriginalSum += OriginalSum;
  into->NationalSum += NationalSum;
  into->CurrLineSum += CurrLineSum;
  into->SetModified(true);
  // The sums have moved, so they are zeroed here: the group's total stays the same and this line
  // can be deleted without taking money along. True tells the caller so.
  StoreBasicSum(0);
  OriginalSum = 0;
  NationalSum = 0;
  CurrLineSum = 0;
  SetModified(true);
  SetSource(nullptr);
  return true;
}

void TPayLine::SetCurrLine(TCheckCurrLine* line) {
  if (line == FCurrLine) {
    // The link is unchanged, but the number is written again in case the currency line's UNI has
    // changed.
    CurrLineUNI = line ? line->GetUNI() : 0;
    return;
  }
  QV_ASSERT(!(line && FReceipt && line->GetReceipt() && line->GetReceipt() != FReceipt), kPayLinesModule,
            "Assertion failure: TPayLine.SetCurrLine: the payment and the currency line are on different receipts");
  if (IsPrepay && FCurrLine) {
    // Has to precede the change of FCurrLine, which still tells whose list to leave.
    FCurrLine->GetPayLines()->Extract(this);
    FCurrLine->SetModified(true);
  }
  FCurrLine = line;
  CurrLineUNI = line ? line->GetUNI() : 0;
  if (IsPrepay && line) AddOnce(line->GetPayLines(), this);
}

// The currency line's currency goes first, then the one the change is given for, then the advance
// currency of a prepayment's reason, and at last the payment's own.
TCurrency* TPayLine::GetEffectiveCurrency() {
  if (FCurrLine)
    if (TCurrency* c = FCurrLine->GetCurrency()) return c;
  if (ChangeForCurr != 0)
    if (TCurrency* c = CurrencyOf(ChangeForCurr)) return c;
  if (IsPrepay && !PromisedPayment && ReasonID != 0)
    if (auto* reason = dynamic_cast<TDepositCollectReason*>(FindReferentItem(kRefDepositReasons, ReasonID, false)))
      if (TCurrency* c = CurrencyOf(int32_t(reason->FUseOfAdvanceCurrency))) return c;
  return GetCurrency();
}

// A tare repurchase is excluded here but counted by IsPrepayOrTare, whether it is a prepayment or
// not.
bool TPayLine::IsReceiptPrepay() const { return IsPrepay && PrepayCheckUNI != 0 && PayLineType != pltTare; }

bool TPayLine::IsPrepayOrTare() const { return (IsPrepay && PrepayCheckUNI != 0) || PayLineType == pltTare; }

// Converts the receipt's total at this rate and gives this payment what the others have not yet
// taken. At a third, with 100 already converted to 33, another 100 makes 200, which gives 67, so
// this payment gets 34 and the parts add up to the total.
void TPayLine::RecalcWithReceipt(bool allowRounding) {
  TMoney national{0}, basicAll{0}, original{0}, basicAtRate{0};
  if (FReceipt) {
    // Lines at a rate of 1 are left out, as their national sum is not derived from the basic one.
    for (int32_t i = 0; i < FReceipt->GetReceiptCurrLineCount(); ++i)
      if (TCheckCurrLine* line = FReceipt->GetReceiptCurrLine(i); line && line->DBKurs != kRateOne) {
        national += line->NationalSum;
        basicAll += line->GetBasicSum();
      }
    FReceipt->GetSumsAtRate(DBKurs, original, basicAtRate);
  }
  const TRate basicRate = GetBasicRate();
  TCurrency* currency = GetCurrency();
  TRoundRule method = currency ? currency->FRoundMethod : rrMath;
  TMoney total = OriginalSum + original;
  if (allowRounding) {
    TCurrency* basic = GetBasicCurrency();
    StoreBasicSum(MulMoneyRatioRounded(method, basic->FRoundRule, total, DBKurs, basicRate) - basicAtRate);
  } else {
    StoreBasicSum(MoneyByCoefRatio(method, total, DBKurs, basicRate) - basicAtRate);
  }
  if (AsDiscountUNI != 0) return;
  // A currency at a rate of 1 takes its amount as it stands, without a conversion that could round
  // it.
  if (currency && currency->GetCurrencyRate() != kRateOne)
    NationalSum = MulMoneyCoef(rrMath, basicAll + GetBasicSum(), basicRate) - national;
  else
    NationalSum = OriginalSum;
}

TDiscountItem* TPayLine::FindAsDiscountLine() {
  if (AsDiscountUNI == 0) return nullptr;
  return static_cast<TDiscountItem*>(FindOrderLine(CheckItemContainer(this), AsDiscountUNI, TDiscountItem::ClassInfo()));
}

// Soft marks the discount line deleted and keeps its number; otherwise the number is cleared and
// the line removed from the order.
void TPayLine::DropAsDiscountLine(bool soft) {
  if (AsDiscountUNI == 0) return;
  TDiscountItem* line = FindAsDiscountLine();
  if (!line) {
    AsDiscountUNI = 0;
    return;
  }
  if (soft) {
    line->ForceState(disDeleted, false);
    return;
  }
  line->ForceState(disDeleted, false);
  // Cleared before the removal, so that the line being deleted can no longer be found through this
  // payment.
  AsDiscountUNI = 0;
  if (auto* sessions = dynamic_cast<TOrderSessions*>(CheckItemContainer(line))) sessions->DeleteSessionLine(line);
}

void TPayLine::UpdateAsDiscountLine() {
  TDiscountItem* line = FindAsDiscountLine();
  if (!line) return;
  line->MInterface = MInterface;
  line->CardCode = CardNum;
  line->PayUNI = GetUNI();
  if (!FReceipt) return;
  line->Seat = FReceipt->GetReceiptSeat();
  // A seat discount covers the seat in the whole visit or in one order, depending on ofCalcVisit;
  // seat 0 leaves the level as it was.
  if (line->Seat != 0) {
    TOrder* order = CheckItemOrder(this);
    line->Localization = order && order->HasFlag(ofCalcVisit) ? chlVisitSeat : chlOrderSeat;
  }
}

std::string TPayLine::GetPayPrefix() {
  // The first match decides: a tare payment that is also a prepayment is named as a repurchase,
  // and a negative prepayment is not named as change.
  if (PayLineType == pltTare) return TranslateText("Repurchasing");
  if (IsPrepay) return TranslateText("Is Prepay");
  if (PayLineType == pltCashExclude) return TranslateText("Tip");
  if (OriginalSum < 0) return TranslateText("Change");
  return TranslateText("Paying in");
}

std::string TPayLine::GetChangeCurrency() { return CurrencyName(CurrencyOf(ChangeForCurr)); }

int32_t TPayLine::GetStation() {
  if (FStation != 0) return FStation;
  auto* session = dynamic_cast<TOrderSession*>(GetSessionObj());
  return session ? session->iStation : 0;
}

// Cut to 255 characters, the most that the record's length byte can express.
void TPayLine::SetExtTransactionInfo(const std::string& value) { FExtTransactionInfo = value.substr(0, kShortText); }

TPayExtraInfoRecord TPayLine::ExportExtraInfo() {
  TPayExtraInfoRecord record;
  TRecordWriter w(record);
  w.Byte(kAtInputType, uint8_t(InputType));
  w.Int32(kAtAddByInterface, AddByInterface);
  w.Text(kAtCardNum, kCardHead, CardNum);
  w.Int32(kAtExpDate, ExpDate);
  w.Int32(kAtTransactionID, TransactionID);
  w.Byte(kAtNeedAsk, NeedAskBeforePrint ? 1 : 0);
  w.Byte(kAtNeedConfirm, NeedConfirmAfterPrint ? 1 : 0);
  w.Text(kAtAuthCode, kShortText, AuthCode);
  w.Text(kAtTrack2, kShortText, Track2);
  w.Int64(kAtAccount, AccountIdent);
  w.Text(kAtOwner, kShortText, Owner);
  w.Int32(kAtTerminal, iTerminal);
  w.Text(kAtExtInfo, kShortText, FExtTransactionInfo);
  w.Byte(kAtStatus, uint8_t(TransactionStatus));
  w.Byte(kAtAuthType, uint8_t(AuthType));
  w.Int32(kAtUNI, GetUNI());
  w.Int32(kAtPrintDetail, TerminalPrintDetailIdent);
  w.Int32(kAtSifr, Sifr);
  w.Byte(kAtBankType, uint8_t(BankTransactionType));
  w.Int32(kAtPrintedDoc, PrintedDocUNI);
  w.Byte(kAtDeleteWithoutTA, Flags.Contains(plfDeleteWithoutTA) ? 1 : 0);
  // Empty for numbers up to 51 characters; one of 60 puts its last 9 here.
  w.Text(kAtCardNumTail, kCardTail, CardNum.size() > kCardHead ? CardNum.substr(kCardHead) : std::string());
  return record;
}

void TPayLine::ImportExtraInfo(std::span<const uint8_t> record) {
  // The reader does not check its offsets, so a record of another size is refused before the first
  // read.
  if (record.size() != kPayExtraInfoSize)
    throw EConvertError("Pay extra information: " + std::to_string(record.size()) + " bytes instead of " +
                        std::to_string(kPayExtraInfoSize));
  TRecordReader r(record);
  // Every value is read and checked first: a refused record changes nothing.
  auto input = r.Enum<TInputType>(kAtInputType, itXML, "input type");
  auto status = r.Enum<tTransactionStatus>(kAtStatus, tsDayClosed, "transaction status");
  auto auth = r.Enum<TAuType>(kAtAuthType, atErrorVoicePossible, "authorisation type");
  auto bank = r.Enum<tBankTransactionType>(kAtBankType, bttDiscount, "bank transaction type");
  std::string card = r.Text(kAtCardNum, kCardHead);
  // A full first field is the sign that the number may go on. A shorter one ends there, whatever
  // the tail holds.
  if (card.size() == kCardHead) card += r.Text(kAtCardNumTail, kCardTail);

  // UNI and Sifr are in the record too but are not taken over: the payment keeps its own identity
  // and currency.
  InputType = input;
  CardNum = card;
  ExpDate = r.Int32(kAtExpDate);
  TransactionStatus = status;
  TransactionID = r.Int32(kAtTransactionID);
  AuthType = auth;
  AuthCode = r.Text(kAtAuthCode, kShortText);
  Track2 = r.Text(kAtTrack2, kShortText);
  AccountIdent = r.Int64(kAtAccount);
  Owner = r.Text(kAtOwner, kShortText);
  AddByInterface = r.Int32(kAtAddByInterface);
  // An interface already set on the payment is kept.
  if (MInterface == 0) MInterface = AddByInterface;
  iTerminal = r.Int32(kAtTerminal);
  FExtTransactionInfo = r.Text(kAtExtInfo, kShortText);
  TerminalPrintDetailIdent = r.Int32(kAtPrintDetail);
  NeedConfirmAfterPrint = r.Byte(kAtNeedConfirm) != 0;
  NeedAskBeforePrint = r.Byte(kAtNeedAsk) != 0;
  BankTransactionType = bank;
  PrintedDocUNI = r.Int32(kAtPrintedDoc);
  if (r.Byte(kAtDeleteWithoutTA) != 0) Flags.Include(plfDeleteWithoutTA);
  else Flags.Exclude(plfDeleteWithoutTA);
  SetModified(true);
}

// ---- module start

void InitPayLineClasses() {
  RegisterClasses({tCommonPayLine::ClassInfo(), TCheckCurrLine::ClassInfo(), TPayLine::ClassInfo(),
                   TPayLineItems::ClassInfo()});
  // These are the codes of the two error descriptors at the top and have to be kept in step with
  // them.
  ExceptErrors({2212, 3192});
}

void InitPayLineStorage() { RegisterSessionLineClass(TPayLine::ClassInfo(), "SessionUNI"); }

// Undoes InitPayLineStorage.
void DonePayLineStorage() { UnregisterSessionLineClass(TPayLine::ClassInfo()); }

TClass TPayLineItems::ItemClass() const { return TPayLine::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tCommonPayLine)
QV_CLASS_IMPL(TPayLineItems)
QV_CLASS_IMPL(TCheckCurrLine)
QV_CLASS_IMPL(TPayLine)
}  // namespace qv
