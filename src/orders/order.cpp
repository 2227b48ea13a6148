/*
 * Answers questions about an order within its visit: its names, its reference items, its service
 * time and whether it may be closed. Many answers combine the order's flags with the state of the
 * visit, and the code allows for an order that has none. The constructors register the order by
 * its guid, and later changes of the guid go through SetGuidString to keep that registration in
 * step. Parameters that depend on the order are read inside a TCurrentOrderScope, which makes the
 * order the cash state's current one and puts the previous one back at its end.
 */
#include "orders/order.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/classes.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "catalogue/currencies.h"
#include "catalogue/employees.h"
#include "catalogue/halls.h"
#include "catalogue/qv7load.h"
#include "catalogue/stations.h"
#include "platform/clock.h"
#include "refs/functions/sysparams.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

// Name of the custom property from which CorrectionDate reads its text.
constexpr const char* kCorrectionDateProp = "{3F1868CC-AE29-4893-AE3B-0CF099C9F5CE}";

tErrorDescriptor erBadIdent{.Code = 2204, .SkipOSError = true,
                            .Text = "Illegal order ident %d (too many orders in visit)."};

double Now() { return platform::Clock().Now(); }

// Guards the upper end only; the constructor and SetIdent both call it before the ident is stored.
void CheckIdent(int32_t ident) {
  if (ident > kMaxOrderIdent) RaiseCodedError(erBadIdent, {ident});
}

// "YYYY-MM-DDTHH:MM:SS[.mmm]" as a date-time; 0 when the text is not one.
TDateTime ParseIsoDateTime(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
  // %n stores how far the scan got and is not counted in the result, so a full match gives 6. Text
  // after the seconds that is not a fraction is ignored.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6) return 0;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return 0;
  int ms = 0;
  // Up to three digits are read and padded to milliseconds: ".5" gives 500 and ".1234" gives 123.
  if (text.size() > size_t(consumed) && text[size_t(consumed)] == '.') {
    int digits = 0;
    for (size_t i = size_t(consumed) + 1; i < text.size() && digits < 3 && std::isdigit(uint8_t(text[i])); ++i, ++digits)
      ms = ms * 10 + (text[i] - '0');
    while (digits++ < 3) ms *= 10;
  }
  // The result is whole days plus a fraction of a day; 12:00:00 adds 43200 / 86400 = 0.5.
  const int64_t day = DayOfCivilDate(y, mo, d);
  return double(day) + ((h * 60 + mi) * 60 + s) / 86400.0 + ms / 86400000.0;
}

}  // namespace

// ---- the lists of idents

void TOrdIntValuesList::LoadFromString(const std::string& text) {
  // Four zero bytes are taken as an empty list and do not reach the base class's reader.
  if (text == std::string(4, '\0')) {
    FreeAll();
    return;
  }
  TIntValuesList::LoadFromString(text);
}

bool TOrdIntValuesList::Contains(int32_t value) {
  int32_t index = 0;
  return Find({value}, index);
}

// ---- the order

TOrder::TOrder() { AddOrderGuid(this); }

TOrder::TOrder(int32_t ident) {
  CheckIdent(ident);
  FIdent = ident;
  AddOrderGuid(this);
}

TOrder::~TOrder() {
  try {
    // While the reference manager is stopping, the guid is left as it is. Exceptions are swallowed
    // here and below because one that left the destructor would end the program.
    if (!RefManager().Stopping.load()) SetGuidString({});
  } catch (...) {  // catch-all: no throw
  }
  // The base's unlinking no longer sees this class's collection.
  TSortCollection* c = GetCollection();
  // A collection that is being cleared is already dropping its items, so the order must not remove
  // itself in the middle of that.
  if (c && !c->Clearing()) {
    try {
      RemoveFromCollection();
    } catch (...) {  // catch-all: no throw
    }
  }
  FVisit = nullptr;
}

int64_t TOrder::GetOrderKey() const { return MakeOrderKey(FIdent, GetUVN()); }

void TOrder::SetIdent(int32_t value) {
  CheckIdent(value);
  TCheckItem::SetIdent(value);
}

void TOrder::SetGuidString(const std::string& value) {
  // The old registration has to go while the object still carries the old guid, and the new one
  // can only follow once the new guid is stored.
  if (!GetGuidString().empty()) RemoveOrderGuid(this);
  TCheckItem::SetGuidString(value);
  AddOrderGuid(this);
}

// The destructor depends on this answer, which is why it resets FVisit last.
TSortCollection* TOrder::GetCollection() const { return FVisit ? FVisit->GetVisitOrders() : nullptr; }

int32_t TOrder::GetCode() { return TableID ? GetReferentItemCode(kRefTables, TableID) : 0; }

void TOrder::SetFlags(TOrderFlags value) {
  // The change is dropped without an error when the visit is in the loaded collection and is not
  // being edited.
  if (!FVisit || FVisit->IsEditing() || !FVisit->IsInLoadedCollection()) FFlags = value;
}

bool TOrder::HasFlag(int32_t index) const { return index >= 0 && index <= 31 && FFlags.Contains(tOrderFlag(index)); }

void TOrder::SetCalcBySeats(bool value) {
  // Changes its one bit directly, without the condition that SetFlags puts on a change.
  if (value) FFlags.Include(ofCalcBySeats);
  else FFlags.Exclude(ofCalcBySeats);
}

// A time of 0 means that none is set, so it must be ruled out before the comparison, which it
// would pass.
bool TOrder::GetDessert() const { return DessertDateTime != 0 && DessertDateTime <= Now(); }

// SetFinishedService and GetOrderURL are built with the order utilities (orderutil.cpp).

int64_t TOrder::GetDuration() const {
  if (!FFinishedService || StartService == 0 || EndService == 0) return 0;
  // Whole seconds with the remainder cut off: 90500 ms gives 90.
  return (DateTimeToMs(EndService) - DateTimeToMs(StartService)) / 1000;
}

TDateTime TOrder::GetOpenTimeDuration() const {
  if (OpenTime == 0) return 0;
  // The result is in days, so 90 minutes are 0.0625. It grows with the clock until the service is
  // finished and has an end time.
  const double end = FFinishedService && EndService != 0 ? double(EndService) : Now();
  return end - OpenTime;
}

// ---- names

std::string TOrder::GetTableNameText() const {
  if (TableID == 0) {
    if (HasFlag(ofQuickCheck)) return FTableName;
    if (HasFlag(ofCalcVisit)) return TranslateText("Visit");
    return {};
  }
  std::string name;
  try {
    Tqv7Table* table = GetTable();
    // Thrown only to reach the catch below, so a missing table and a failing lookup both show as
    // "*ERR*". The number on the table is still added, as in "*ERR*.2".
    if (!table) throw Exception("no table");
    name = table->Name();
    if (FVisit && FVisit->GetFinished() == vfReservation && FVisit->ReservID > 0)
      name = TranslateText("RSRV") + " " + name;
  } catch (const std::exception&) {
    name = "*ERR*";
  }
  if (NumOnTable > 0) name += "." + std::to_string(NumOnTable);
  return name;
}

std::string TOrder::GetOrderName() const {
  std::string name;
  bool numbered = HasFlag(ofDelivery);
  // A custom property named "31" to "40" makes the order a numbered one just as the delivery flag
  // does.
  for (int32_t n = 31; n <= 40 && !numbered; ++n) numbered = GetCustomProps()->IndexOf(std::to_string(n)) >= 0;
  if (numbered) {
    bool ownStation = false;
    // Only an order without an OriginalOrderID can count as the current cash group's own, either
    // through its station's cash group or through the station's reserve group.
    if (OriginalOrderID == 0) {
      const int32_t group = GetCurrentCashGroupIdent();
      if (auto* station = dynamic_cast<TCashStation*>(FindReferentItem(kRefStations, StationID, false));
          station && group != 0) {
        TCashGroup* own = station->GetCashGroup();
        ownStation = (own && own->GetIdent() == group) || int32_t(station->FReserveCashGroupID) == group;
      }
    }
    // With prefix "D" and SeqNumber 17 the own group sees "D17"; elsewhere FOrderName is shown if
    // there is one.
    name = FOrderName.empty() || ownStation ? OrderPrefix + std::to_string(SeqNumber) : FOrderName;
  } else if (HasFlag(ofQuickCheck)) {
    name = GetTableNameText();
  } else if (FFinishedService) {
    name = DefaultName();
  } else if (HasFlag(ofCalcVisit)) {
    name = TranslateText("Visit") + " " + VisitNumberText(GetUVN());
  } else {
    name = GetTableNameText();
  }
  // A branch above can come out empty, for example for an order with no table and none of these
  // flags.
  return name.empty() ? DefaultName() : name;
}

std::string TOrder::DefaultName() const { return VisitNumberText(GetUVN()) + "/" + std::to_string(OrderNumber()); }

std::string TOrder::GetTableNum() const {
  Tqv7Table* table = TableID ? GetTable() : nullptr;
  return table ? table->Name() : std::string();
}

std::string TOrder::GetMainWaiterName() const {
  std::string text;
  GetReferentItemName(kRefEmployees, MainWaiter, text);
  return text;
}

std::string TOrder::GetGuestCardCode() const {
  TGuest* g = FVisit ? FVisit->GetGuests()->GetGuest(0) : nullptr;
  return g ? g->CardCode : std::string();
}

int32_t TOrder::GetGuestIntfId() const {
  TGuest* g = FVisit ? FVisit->GetGuests()->GetGuest(0) : nullptr;
  return g ? g->IntfID : 0;
}

std::string TOrder::GetGuestHolder() const {
  if (!FVisit) return {};
  // The visit's own holder goes before that of the first guest.
  if (!FVisit->GetHolder().empty()) return FVisit->GetHolder();
  TGuest* g = FVisit->GetGuests()->GetGuest(0);
  return g ? g->Holder : std::string();
}

int32_t TOrder::GetGuestsCount() const { return FVisit ? FVisit->GetStartGuestCnt() : 0; }

int32_t TOrder::GetUVN() const { return FVisit ? FVisit->GetIdent() : 0; }

std::string TOrder::GetOrderImageName() const {
  return VisitNumberText(GetUVN()) + "_" + std::to_string(OrderNumber()) + ".bmp";
}

// ---- reference items

TReferentItem* TOrder::CurrencyItem(int32_t& ident, bool basic) {
  // ident refers to a field of the order: a 0 is replaced by the cash state's currency and stays
  // replaced, so the first use settles the currency. Without a cash state it remains 0 and a later
  // call tries again.
  if (ident == 0)
    if (ICashStateIntf* state = CurrentCashStateIntf())
      ident = basic ? state->GetBasicCurrencyIdent() : state->GetNationalCurrencyIdent();
  return FindReferentItem(kRefCurrencies, ident, true);
}

TCurrency* TOrder::GetBasicCurrency() { return dynamic_cast<TCurrency*>(CurrencyItem(iBasicCurrency, true)); }

TCurrency* TOrder::GetNationalCurrency() {
  return dynamic_cast<TCurrency*>(CurrencyItem(iNationalCurrency, false));
}

Tqv7Table* TOrder::GetTable() const {
  TReferentCollection* tables = GetReferenceByNumber(kRefTables, true, false);
  return tables ? dynamic_cast<Tqv7Table*>(tables->FindItemWait(TableID, true)) : nullptr;
}

TEmployee* TOrder::GetMainWaiter() const {
  return dynamic_cast<TEmployee*>(FindReferentItem(kRefEmployees, MainWaiter, false));
}

TReferentItem* TOrder::GetCOTItem() const { return FindReferentItem(kRefCOT, GetCOT(), false); }

TReferentItem* TOrder::GetUOTItem() const { return FindReferentItem(kRefUOT, UOT, false); }

TReferentItem* TOrder::GetDefaulterItem() const { return FindReferentItem(kRefDefaulters, Defaulter, true); }

// ---- questions

bool TOrder::IsOrderTable(int32_t tableIdent) { return tableIdent == TableID || FExtraTables.Contains(tableIdent); }

bool TOrder::IsSeatClosed(int32_t seat) const {
  // The range test keeps a seat number outside 0 to 255 from reaching the visit's set.
  return seat >= 0 && seat < 256 && FVisit && FVisit->GetSeatsClosed()->Contains(seat);
}

int32_t TOrder::OpenSeatCount() const {
  if (!FVisit) return 0;
  int32_t open = 0;
  // Seats count from 1: with four guests and seat 2 closed, three are open.
  for (int32_t seat = 1; seat <= FVisit->GetGuests()->Count(); ++seat)
    if (!IsSeatClosed(seat)) ++open;
  return open;
}

bool TOrder::IsOrderWaiter(int32_t employee) {
  // With kSystemEmployee as the main waiter, every employee passes.
  if (employee == MainWaiter || MainWaiter == kSystemEmployee) return true;
  auto* who = dynamic_cast<TEmployee*>(FindReferentItem(kRefEmployees, employee, true));
  const int32_t brigade = who ? int32_t(who->FBrigade) : 0;
  // Brigade 0 means none, so two employees without a brigade do not match each other.
  if (brigade != 0) {
    TEmployee* main = GetMainWaiter();
    if (brigade == Brigade || (main && brigade == int32_t(main->FBrigade))) {
      // The parameter is read with this order as the current one; the previous order is back
      // before the method returns.
      TCurrentOrderScope scope(this);
      if (scope.State() && scope.State()->GetParamBool(kParamBrigadeServes)) return true;
    }
  }
  return FOtherWaiters.Contains(employee);
}

bool TOrder::IsReadOnly() const {
  // Any text except an empty one and "0" counts, so even "false" makes the order read only.
  const std::string v = const_cast<TCustomProps&>(FCustomProps).GetValue("ReadOnly");
  return !v.empty() && v != "0";
}

TDateTime TOrder::CorrectionDate() const {
  return ParseIsoDateTime(const_cast<TCustomProps&>(FCustomProps).GetValue(kCorrectionDateProp));
}

bool TOrder::IsUnderReservation() const {
  // The moment the reservation ends still belongs to it.
  return FVisit && FVisit->ReservState == rsReserv && Now() <= FVisit->ReservationEnd() && !HasFlag(ofCorrCheck);
}

TDateTime TOrder::GetServiceTime() const {
  const double now = Now();
  // The day comes from the correction and the time of day from the clock: a correction of 45000.75
  // at 45100.5 gives 45000.5. An unreadable correction date is 0 and falls through to the clock.
  if (HasFlag(ofCorrCheck))
    if (const double corr = CorrectionDate(); corr != 0)
      return TruncToMinute(std::floor(corr) + (now - std::floor(now)));
  const TDateTime t = RoundTimeToMinute(now);
  // For a reservation the time is never earlier than its start.
  if (FVisit && FVisit->GetFinished() == vfReservation) return std::max<double>(FVisit->StartTime, t);
  return t;
}

int32_t TOrder::GetServiceTimeKind() const {
  // Gives 2 where GetServiceTime departs from the clock, for a start still ahead or a correction
  // date; a dummy order is exempt from the first case.
  if (FVisit && FVisit->GetFinished() == vfReservation && FVisit->StartTime > Now() && !HasFlag(ofDummy)) return 2;
  if (HasFlag(ofCorrCheck) && CorrectionDate() != 0) return 2;
  return 1;
}

TOrder* TOrder::GetCalcOrder() const { return FVisit ? FVisit->GetCalcOrder() : nullptr; }

bool TOrder::IsCalcOrderPartClosed() const {
  TOrder* c = GetCalcOrder();
  // The calc order gets false about itself, since only another order is to learn of it here.
  return c && c != this && c->HasFlag(ofPartClosed);
}

TOrderFlags TOrder::GetCalcOrderFlags() const {
  TOrder* c = GetCalcOrder();
  return c ? c->GetFlags() : TOrderFlags();
}

bool TOrder::CalcOrderHasBillOrReceipts() const {
  const TOrderFlags f = GetCalcOrderFlags();
  return f.Contains(ofBillExists) || f.Contains(ofUnclosedReceipts);
}

TObject* TOrder::FindOrderSession(const TSessionKey& key) {
  if (HasFlag(ofCalcVisit)) return nullptr;
  TOrder* c = GetCalcOrder();
  return c && c != this ? c->FindOrderSession(key) : nullptr;
}

bool TOrder::CanCloseEx(bool allowUnpaid, bool ignoreLock, bool skipWeightCheck) {
  TCurrentOrderScope scope(this);
  return CanCloseInContext(allowUnpaid, ignoreLock, skipWeightCheck);
}

// Expects this order to be the cash state's current one already, as CanCloseEx arranges, because
// the weight parameter is read from that state.
bool TOrder::CanCloseInContext(bool allowUnpaid, bool ignoreLock, bool skipWeightCheck) {
  for (tOrderFlag f : {ofTariff, ofUnprintedExists, ofPartClosed, ofUnclosedPrepays, ofUnprintedPrepays})
    if (HasFlag(f)) return false;
  if (!skipWeightCheck && HasFlag(ofWeightNeeded)) {
    ICashStateIntf* state = CurrentCashStateIntf();
    if (state && state->GetParamBool(kParamWeightBeforeReceipt)) return false;
  }
  if (!ignoreLock && HasFlag(ofLock)) return false;
  // An order that is neither empty nor paid needs allowUnpaid, and even then closed seats block
  // it.
  if (!HasFlag(ofEmpty) && !HasFlag(ofPaid) && (!allowUnpaid || HasFlag(ofExistsClosedSeats))) return false;
  // IsUnderReservation is true only with a visit, so FVisit can be used here. Before the
  // reservation starts only an empty order may close.
  if (IsUnderReservation() && !(Now() > FVisit->StartTime || HasFlag(ofEmpty))) return false;
  if (HasFlag(ofCalcVisit) && FVisit)
    for (int32_t i = 0; i < FVisit->GetOrderCount(); ++i) {
      TOrder* o = FVisit->GetOrder(i);
      // The calc order also answers for the visit's other unfinished orders. Calc orders are
      // skipped, which keeps this one from calling itself without end. CanCloseEx gives each order
      // its own scope, and the weight check applies to them even if it was skipped here.
      if (!o->GetFinishedService() && !o->HasFlag(ofCalcVisit) && !o->CanCloseEx(allowUnpaid, ignoreLock, false))
        return false;
    }
  return true;
}

TBanquetState TOrder::GetBanquetState() const {
  if (!FVisit || FVisit->GetFinished() != vfReservation) return bsNoBanquet;
  // The midnight that ends today: at 100.6 it is 101. A start of 101.5 is then a future banquet
  // and 100.9 an active one; a start of exactly 101, or unprinted items before that, gives
  // bsTodayBanquet.
  const double endOfToday = std::floor(Now()) + 1;
  if (FVisit->StartTime > endOfToday) return bsFutureBanquet;
  if (FVisit->StartTime < endOfToday && !HasFlag(ofUnprintedExists)) return bsActiveBanquet;
  return bsTodayBanquet;
}

// ---- the cash state's current order

ICashStateIntf* CurrentCashStateIntf() { return dynamic_cast<ICashStateIntf*>(GetCurrentStationCashState()); }

TCurrentOrderScope::TCurrentOrderScope(TOrder* order) : FState(CurrentCashStateIntf()) {
  // Without a cash state the scope does nothing at either end, so its users test State() before
  // reading from it.
  if (!FState) return;
  FSavedKey = FState->GetCurrentOrderKey();
  FState->SetCurrentOrder(order->GetIdent(), order->GetUVN());
}

TCurrentOrderScope::~TCurrentOrderScope() {
  if (!FState) return;
  try {
    // Takes the key apart into the ident in the low 32 bits and the visit in the high ones:
    // 0x0000000700000005 is order 5 of visit 7. The shift is done unsigned so that no sign bits
    // are drawn in.
    FState->SetCurrentOrder(int32_t(uint32_t(uint64_t(FSavedKey))), int32_t(uint32_t(uint64_t(FSavedKey) >> 32)));
  } catch (...) {  // catch-all: no throw
  }
}

void InitOrders() {
  RegisterClasses({TOrder::ClassInfo(), TOrdIntValuesList::ClassInfo(), tWaitersList::ClassInfo(),
                   TExtraTablesList::ClassInfo(), TReturnOrderData::ClassInfo()});
  // This is the code of erBadIdent, so the two numbers must change together.
  ExceptErrors({2204});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TGuest)
QV_CLASS_IMPL(tGuests)
QV_CLASS_IMPL(TVisitOrders)
QV_CLASS_IMPL(TVisit)
QV_CLASS_IMPL(tVisits)
QV_CLASS_IMPL(TOrdIntValuesList)
QV_CLASS_IMPL(tWaitersList)
QV_CLASS_IMPL(TExtraTablesList)
QV_CLASS_IMPL(TOrder)
}  // namespace qv
