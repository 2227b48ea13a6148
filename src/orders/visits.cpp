/*
 * Keeps the visits of the order model, with their guests and orders, and finds orders by key, GUID
 * or custom properties. A visit holds its own guest and order collections, and an order entering
 * the order collection is given a link back to its visit. The visits collection also holds a GUID
 * index, which the free functions fill, clear and query through the VISITS reference; without that
 * collection they find nothing. Start-up registers the classes and hands the visit, task setter
 * and cash state classes to the reference model through hooks.
 */
#include "orders/visits.h"

#include <algorithm>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/objhandles.h"
#include "catalogue/customprops.h"
#include "catalogue/qv7load.h"
#include "catalogue/restaurants.h"
#include "orders/batchrests.h"
#include "orders/cashstate.h"
#include "orders/check.h"
#include "orders/checkunit.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/orderrecs.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "orders/tasksetters.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

constexpr const char* kVisitsModule = "Check";
constexpr int32_t kEntranceCardTypes = 150;
// Caps the guest objects SetStartGuestCnt creates.
constexpr int32_t kMaxGuests = 255;

tErrorDescriptor erNoVisitOrder{.Code = 2006, .SkipOSError = true, .Text = "No order %d.%d (%xH)"};

// The length counts bytes, as std::string does.
std::string Cut(const std::string& value, size_t length) {
  return value.size() > length ? value.substr(0, length) : value;
}

// Null when the reference is absent or of another class, so each caller tests the result.
tVisits* Visits() { return dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits)); }

}  // namespace

// ---- guests

void TGuest::SetMnemonic(const std::string& value) { FMnemonic = Cut(value, 10); }

TGuest* tGuests::GetGuest(int32_t index) const {
  return index >= 0 && index < Count() ? static_cast<TGuest*>(GetItem(index)) : nullptr;
}

bool tGuests::HasCards() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (!GetGuest(i)->CardCode.empty()) return true;
  return false;
}

// ---- the orders of a visit

TVisitOrders::TVisitOrders() : TFieldedSortCollection(TOrder::ClassInfo(), 10, 10) {}

// Only the pointer is stored: TVisit passes itself here while it is still being constructed.
TVisitOrders::TVisitOrders(TVisit* visit) : TVisitOrders() { FVisit = visit; }

TOrder* TVisitOrders::GetOrder(int32_t index) const {
  return index >= 0 && index < Count() ? static_cast<TOrder*>(GetItem(index)) : nullptr;
}

TOrder* TVisitOrders::FindOrder(int32_t orderIdent) { return static_cast<TOrder*>(FindByIdent(orderIdent)); }

// Entries arrive untyped, so they must be TIdentItem pointers for the cast to hold; an entry that
// is not an order is left alone.
void TVisitOrders::EntryInserted(void* entry) {
  if (auto* order = dynamic_cast<TOrder*>(static_cast<TIdentItem*>(entry))) order->SetVisit(FVisit);
}

// ---- visits

TVisit::TVisit() : FVisitOrders(this) { FGUIDString = NewClassIDString(); }

TVisit::TVisit(int32_t ident) : TReferentItem(ident), FVisitOrders(this) { FGUIDString = NewClassIDString(); }

TVisit::~TVisit() {
  DropObjectHandle(this);
  // The orders go first: they look at their visit while they leave.
  FVisitOrders.FreeAll();
}

// Nothing is copied: the only value accepted is the visit's own collection, anything else fails
// the assertion.
void TVisit::SetGuests(tGuests* value) { QV_ASSERT(value == &FGuests, kVisitsModule, "Assertion failure"); }

// Grows or shrinks the guest list at its end, so the remaining guests keep their seats. Going from
// 2 to 4 adds seats 3 and 4 with the mnemonics "3" and "4"; going back to 3 frees seat 4. A
// negative value leaves no guest objects.
void TVisit::SetStartGuestCnt(int32_t value) {
  if (value == FStartGuestCnt) return;
  FStartGuestCnt = value;
  const int32_t wanted = std::clamp(value, 0, kMaxGuests);
  while (FGuests.Count() < wanted) {
    const int32_t seat = FGuests.Count() + 1;
    auto* guest = static_cast<TGuest*>(FGuests.AddNew(seat));
    guest->SetMnemonic(std::to_string(seat));
  }
  while (FGuests.Count() > wanted) FGuests.RemoveAndFree(FGuests.GetItem(FGuests.Count() - 1));
}

// With 5 starting guests and 2 closed seats the answer is 3.
int32_t TVisit::GuestCount() const { return FStartGuestCnt - FSeatsClosed.GetCount(); }

std::string TVisit::GetVisitName() const { return VisitNumberText(FIdent); }

void TVisit::SetFinished(TVisitFinished value) {
  // Reopening a finished visit wipes its quit shift and time; the opposite change does not fill
  // them in here.
  if (FFinished == vfFinished && value != vfFinished) {
    iQuitCommonShift = 0;
    QuitTime = 0;
  }
  FFinished = value;
}

// An unpaid order is tolerated only when it is both the calc order and empty. A visit without
// orders counts as paid.
bool TVisit::GetPaid() {
  for (int32_t i = 0; i < FVisitOrders.Count(); ++i) {
    TOrder* o = FVisitOrders.GetOrder(i);
    if (!o->GetPaid() && !(o->HasFlag(ofCalcVisit) && o->HasFlag(ofEmpty))) return false;
  }
  return true;
}

// Each order must be both served and paid; includeCalc exempts calc orders whatever their state.
// True for a visit without orders.
bool TVisit::AllOrdersFinished(bool includeCalc) {
  for (int32_t i = 0; i < FVisitOrders.Count(); ++i) {
    TOrder* o = FVisitOrders.GetOrder(i);
    if (!(o->GetFinishedService() && o->GetPaid()) && !(includeCalc && o->HasFlag(ofCalcVisit))) return false;
  }
  return true;
}

// Matches only a calc order of the current common shift, so one left from another shift is not
// returned. Without a cash state the shift sought is 0.
TOrder* TVisit::GetCalcOrder() {
  ICashStateIntf* state = CurrentCashStateIntf();
  const int32_t shift = state ? state->GetCurrentCommonShift() : 0;
  for (int32_t i = 0; i < FVisitOrders.Count(); ++i) {
    TOrder* o = FVisitOrders.GetOrder(i);
    if (o->HasFlag(ofCalcVisit) && o->iCommonShift == shift) return o;
  }
  return nullptr;
}

TMoney TVisit::CreditSumExcept(TOrder* order) {
  // Excluding a calc order excludes nothing: its own prepayment is then summed with the others.
  if (order && order->HasFlag(ofCalcVisit)) order = nullptr;
  TMoney sum = 0;
  for (int32_t i = 0; i < FVisitOrders.Count(); ++i) {
    TOrder* o = FVisitOrders.GetOrder(i);
    if (o != order) sum += o->UnClosedPrepaySum;
  }
  for (int32_t i = 0; i < FGuests.Count(); ++i) {
    TGuest* g = FGuests.GetGuest(i);
    // Closed seats are numbered from 1, the guest list from 0.
    if (FSeatsClosed.Contains(i + 1)) continue;
    // A guest's own credit limit takes precedence; the limit of the entrance card type counts only
    // when IntfID is 0. With prepayments of 100 on another order and one open guest limited to 30,
    // the sum is 130.
    if (g->IntfID != 0) {
      sum += g->MaxCreditSum;
    } else if (g->EntranceCardType != 0) {
      if (auto* type = dynamic_cast<TEntranceCardType*>(
              FindReferentItem(kEntranceCardTypes, g->EntranceCardType, false)))
        sum += type->FLimitAmountAt;
    }
  }
  return sum;
}

// The duration is in minutes and a date-time counts days: 90 minutes add 0.0625.
TDateTime TVisit::ReservationEnd() const { return StartTime + ReservDuration / 1440.0; }

// Null means no closed seats; passing the visit's own set changes nothing.
void TVisit::SetSeatsClosed(TLongSet256* value) {
  if (!value) FSeatsClosed.Clear();
  else if (value != &FSeatsClosed) FSeatsClosed.Assign(value);
}

void TVisit::SetVisitExtraInfoToSave(const std::string& value) { FVisitExtraInfoToSave = Cut(value, 255); }
void TVisit::SetVisitOtherExtraInfo(const std::string& value) { FVisitOtherExtraInfo = Cut(value, 255); }
void TVisit::SetHolder(const std::string& value) { FHolder = Cut(value, 35); }

void TVisit::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The orders stay out of property copying, since each one links back to the visit that holds it.
  if (prop && SameText(prop->Name, "VisitOrders")) return;
  TReferentItem::AssignProperty(source, prop);
}

void TVisit::SetGUIDString(const std::string& value) {
  FGUIDString = UpperCase(value);
}

int32_t TVisit::GetOrderCount() { return FVisitOrders.Count(); }

TOrder* TVisit::GetOrder(int32_t index) { return FVisitOrders.GetOrder(index); }

TGuest* TVisit::GetGuest(int32_t index) { return FGuests.GetGuest(index); }

TOrder* TVisit::FindOrder(int32_t orderIdent) { return FVisitOrders.FindOrder(orderIdent); }

// Answers 0 for null and for objects without an ident.
int32_t TVisit::GetItemIdent(TObject* item) {
  auto* identified = dynamic_cast<TIdentItem*>(item);
  return identified ? identified->GetIdent() : 0;
}

// ---- VISITS

tVisits::tVisits() {
  SetItemClass(TVisit::ClassInfo());
  FOrderGuids.reserve(100);
}

tVisits::~tVisits() {
  // The visits (and their orders) leave before the index does.
  FreeAll();
}

// A later order with the same GUID replaces the earlier one in the index.
void tVisits::IndexOrder(const std::string& guid, TOrder* order) {
  if (!guid.empty() && order) FOrderGuids[guid] = order;
}

void tVisits::UnindexOrder(const std::string& guid, TOrder* order) {
  auto it = FOrderGuids.find(guid);
  // The entry goes only if it still points at this order: when B has replaced A under one GUID,
  // removing A leaves B findable.
  if (it != FOrderGuids.end() && it->second == order) FOrderGuids.erase(it);
}

TOrder* tVisits::FindIndexedOrder(const std::string& guid) const {
  auto it = FOrderGuids.find(guid);
  return it == FOrderGuids.end() ? nullptr : it->second;
}

// ---- look-ups

TOrder* FindOrderByKey(int64_t key, int32_t mode) {
  // The low half of the key is the order ident, the high half the visit ident: 0x300000100 is
  // order 256 of visit 3, shown in the error as 3.1.
  const auto orderIdent = int32_t(uint32_t(uint64_t(key)));
  const auto visitIdent = int32_t(uint32_t(uint64_t(key) >> 32));
  TOrder* order = nullptr;
  if (TReferentCollection* visits = GetReferenceByNumber(kRefVisits, false, false))
    if (auto* visit = dynamic_cast<TVisit*>(visits->FindItem(visitIdent))) order = visit->FindOrder(orderIdent);
  // Mode 0 answers null for a missing order. Mode 2 raises in every such case, other modes only
  // when the key is not zero.
  if (!order && mode != 0 && (orderIdent != 0 || visitIdent != 0 || mode == 2))
    RaiseCodedError(erNoVisitOrder, {visitIdent, orderIdent / 256, key});
  return order;
}

TOrder* FindOrder(int32_t mode, int32_t orderIdent, int32_t visitIdent) {
  return FindOrderByKey(MakeOrderKey(orderIdent, visitIdent), mode);
}

void AddOrderGuid(TOrder* order) {
  if (!order) return;
  if (tVisits* visits = Visits()) visits->IndexOrder(order->GetGuidString(), order);
}

void RemoveOrderGuid(TOrder* order) {
  // Once the reference manager is stopping, the collection is not looked up at all. Otherwise the
  // order must still carry the GUID it was indexed under, or its entry stays.
  if (!order || RefManager().Stopping.load()) return;
  if (tVisits* visits = Visits()) visits->UnindexOrder(order->GetGuidString(), order);
}

TOrder* FindOrderByGuid(const std::string& guid) {
  tVisits* visits = Visits();
  return visits ? visits->FindIndexedOrder(guid) : nullptr;
}

TOrder* FindOrderByProps(TCustomProps* props, int32_t deliveryState) {
  tVisits* visits = Visits();
  if (!visits) return nullptr;
  for (int32_t i = 0; i < visits->Count(); ++i) {
    TVisit* visit = visits->GetVisit(i);
    for (int32_t j = 0; j < visit->GetOrderCount(); ++j) {
      TOrder* o = visit->GetOrder(j);
      // deliveryState excludes: orders in that state are skipped, and the first other order
      // holding all the given properties wins.
      if (o->DeliveryState != deliveryState && o->GetCustomProps()->ContainsAll(props)) return o;
    }
  }
  return nullptr;
}

// Only the low 16 bits are shown, so 65537 reads "1".
std::string VisitNumberText(int32_t number) { return std::to_string(uint32_t(number) & 0xFFFF); }

std::string SeatName(TVisit* visit, int32_t seat) {
  if (seat == 0) return {};
  // Seats count from 1; a seat beyond the guest list, or without a visit, is shown as its number.
  if (visit && seat <= visit->GetGuests()->Count()) return visit->GetGuests()->GetGuest(seat - 1)->GetMnemonic();
  return std::to_string(seat);
}

// Undoes the registrations of the start that outlive a test or a restart of
// the model: the stored line classes of sessions, dishes and pay lines.
void DoneOrderModelRefs() {
  // Runs in the reverse order of the matching calls in InitOrderModelRefs.
  DoneCheckUnit();
  DonePayLineStorage();
  DoneDishStorage();
}

std::string InitOrderModelRefs() {
  InitCheckItems();
  InitOrders();
  InitDishClasses();
  InitOrderSessions();
  InitDishStorage();
  InitBindingClasses();
  InitReceiptClasses();
  InitPayLineClasses();
  InitPayLineStorage();
  InitTaskSetters();
  InitOrderRecords();
  InitBatchRests();
  InitCheckUnit();
  RegisterClasses({TVisit::ClassInfo(), tVisits::ClassInfo(), TGuest::ClassInfo(), tGuests::ClassInfo(),
                   TVisitOrders::ClassInfo()});
  // The code of erNoVisitOrder; the two must change together.
  ExceptErrors({2006});
  TOrderModelHooks hooks;
  hooks.VisitsClass = tVisits::ClassInfo();
  hooks.VisitClass = TVisit::ClassInfo();
  hooks.TaskSetterClass = TTaskSetterItem::ClassInfo();
  // Every station owns the order model's cash state.
  hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TCashState>(station); };
  SetOrderModelHooks(std::move(hooks));
  return "VISITS classes, check items registered, draw items written self-describing";
}

}  // namespace qv
