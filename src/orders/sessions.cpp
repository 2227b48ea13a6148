/*
 * Keeps the sessions of an order and their lines: finding them by number or guid, loading, saving,
 * copying, attaching, and deriving their states. A session keeps no pointer to its container; it
 * reaches it through the owner of its line list, so that owner has to be set before the order,
 * visit or key can be asked for. The container's SetOwner builds a temporary number index that
 * lookups use while the content attaches. Loading from text runs in a fixed order: clear, read,
 * restore states, attach. A per-thread pointer names the session the calculator is working on.
 */
#include "orders/sessions.h"

#include <algorithm>
#include <atomic>

#include "base/errors/coded.h"
#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/object/cachedcast.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "catalogue/qv7load.h"
#include "orders/cashstateutil.h"
#include "orders/storage.h"
#include "platform/taskterminate.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

constexpr const char* kSessionsModule = "ORDERS/Check";
constexpr int32_t kFilterTradeGroup = 2;
constexpr int32_t kFilterPriceType = 16;
constexpr int32_t kParamKeepTransferPrices = 307;

tErrorDescriptor erNoOrder{.Code = 2201, .SkipOSError = true,
                           .Text = "tOrderSession.GetUVOS: no order."};
tErrorDescriptor erLineIndex{.Code = 3018, .SkipOSError = true, .Text = "Item index %d out of range"};
tErrorDescriptor erMaxSessions{.Code = 3031, .SkipOSError = true,
                               .Text = "Can not add block. Max count %d."};

// One pointer per thread, changed only by TCalculatorSessionScope, so calculations on different
// threads do not see each other's session.
thread_local TOrderSession* tCalculatorSession = nullptr;

// Gives nil for a nil item as well as for one without line rules, so callers test only the result.
ISessionLine* LineRules(TCheckItem* item) { return dynamic_cast<ISessionLine*>(item); }

// The cash state's current session is this one while the guard lives; the
// previous one comes back on every path.
class TCurrentSessionGuard {
 public:
  TCurrentSessionGuard(ICashStateIntf* state, const TSessionKey& key) : FState(state) {
    if (!FState) return;
    // The old key has to be read before the new one is set, or the destructor would put back this
    // session instead of the previous one.
    FSaved = FState->GetCurrentSessionKey();
    FState->SetCurrentSession(key);
  }
  ~TCurrentSessionGuard() {
    if (!FState) return;
    try {
      FState->SetCurrentSession(FSaved);
    } catch (...) {
      RethrowIfTaskTerminate();
      // The previous session may be gone; the state keeps the one it has.
    }
  }
  // A copy would restore the saved session a second time, possibly after another one had become
  // current.
  TCurrentSessionGuard(const TCurrentSessionGuard&) = delete;
  TCurrentSessionGuard& operator=(const TCurrentSessionGuard&) = delete;

 private:
  ICashStateIntf* FState;
  TSessionKey FSaved;
};

// The loaded order of the key, nil when there is none or no visits are
// loaded at all (a content kept without the cash server's visits).
TOrder* FindOrderQuietly(int32_t orderIdent, int32_t visit) {
  // Only ProcessErrorException is turned into nil; other exceptions go on to the caller.
  try {
    return FindOrder(0, orderIdent, visit);
  } catch (const ProcessErrorException&) {
    return nullptr;
  }
}

std::vector<TSessionLineClass>& LineClasses() {
  // Made at the first call, so a class can be registered even from another module's static
  // initialisation.
  static std::vector<TSessionLineClass> classes;
  return classes;
}

}  // namespace

// ---- the classes of a session's lines

void RegisterSessionLineClass(TClass cls, const std::string& keyName) {
  // Registering a class again replaces its key name and keeps its place. The order of this list is
  // the order in which LoadChildren and SaveChildren go through the classes.
  auto& list = LineClasses();
  for (auto& c : list)
    if (c.Class == cls) {
      c.KeyName = keyName;
      return;
    }
  list.push_back({cls, keyName});
}

void UnregisterSessionLineClass(TClass cls) {
  auto& list = LineClasses();
  list.erase(std::remove_if(list.begin(), list.end(), [cls](const TSessionLineClass& c) { return c.Class == cls; }),
             list.end());
}

const std::vector<TSessionLineClass>& SessionLineClasses() { return LineClasses(); }

// ---- TOrderSession

TOrderSession::TOrderSession() : FLines(std::make_unique<tSessionLines>()) { SubLists().push_back(FLines.get()); }

// The lines go first, while the session and its link to the container are still whole; the link is
// needed right after to give the number back. A session with number 0, or one outside a container,
// has nothing to return.
TOrderSession::~TOrderSession() {
  FLines->Clear();
  // The session's own number goes back while its container is reachable.
  try {
    TOrderSessionsBase* sessions = GetSessions();
    if (sessions && sessions->HasUNIGenerator() && GetUNI() != 0)
      sessions->GetUNIGenerator()->ReturnNumber(ClassName(), OrderIdent, GetUNI());
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

// Asked for every line a calculation looks at: the remembered cast.
TOrderSessions* TOrderSession::GetOrderSessions() const { return CachedCast<TOrderSessions*>(FLines->GetOwner()); }

// The line list's owner is the only link to the container: GetOrderSessions and GetSessions both
// read it back from there.
void TOrderSession::SetOrderSessions(TOrderSessions* sessions) { FLines->SetOwner(sessions); }

TOrderSessionsBase* TOrderSession::GetSessions() const {
  return CachedCast<TOrderSessionsBase*>(FLines->GetOwner());
}

TOrder* TOrderSession::GetOrder() const {
  TOrderSessions* sessions = GetOrderSessions();
  if (!sessions) return nullptr;
  // With OneOrder the sessions share the container's order. Otherwise each is looked up by its own
  // OrderIdent within the container's visit, and the result is nil when that order is not loaded.
  if (sessions->OneOrder) return sessions->GetOrder();
  return FindOrderQuietly(OrderIdent, sessions->Visit);
}

TSessionKey TOrderSession::GetSessionKey() const {
  TOrderSessions* sessions = GetOrderSessions();
  return {GetUNI(), OrderIdent, sessions ? sessions->Visit : 0};
}

// The visit comes from the order if there is one, else from the container; with neither, error
// 2201 is raised. An order without a visit gives visit 0, and the container's value is not tried
// then.
int64_t TOrderSession::GetUVOS() const {
  int32_t visit = 0;
  if (TOrder* order = GetOrder()) {
    visit = order->GetVisit() ? order->GetVisit()->GetIdent() : 0;
  } else if (TOrderSessions* sessions = GetOrderSessions()) {
    visit = sessions->Visit;
  } else {
    RaiseCodedError(erNoOrder, {});
  }
  return MakeOrderKey(GetUNI(), visit);
}

// A nonzero ExtraVisit marks the extra key as set. With ExtraUNI 7 and ExtraVisit 3 the key is
// made of 7 and 3; with ExtraVisit 0 the session's own key is used, whatever ExtraUNI holds.
// ExtraOrderIdent takes no part.
int64_t TOrderSession::GetSourceKey() const {
  return ExtraVisit != 0 ? MakeOrderKey(ExtraUNI, ExtraVisit) : GetUVOS();
}

void TOrderSession::SetExtraKey(const TSessionKey& key) {
  ExtraVisit = key.Visit;
  ExtraOrderIdent = key.OrderIdent;
  ExtraUNI = key.SessionUNI;
}

TReferentItem* TOrderSession::GetTradeGroup() const { return FindReferentItem(kRefTradeGroups, iTradeGroup, true); }

TReferentItem* TOrderSession::GetKursItem() const { return FindReferentItem(kRefKurses, iKurs, false); }

std::string TOrderSession::GetKurs() const {
  // A name typed in for this session wins over the one in the reference.
  if (!OpenKursName.empty()) return OpenKursName;
  std::string name;
  GetReferentItemName(kRefKurses, iKurs, name);
  return name;
}

// A stored common visit goes before the order's own; 0 means that neither is known.
int32_t TOrderSession::GetCommonVisit() const {
  if (FCommonVisit != 0) return FCommonVisit;
  TOrder* order = GetOrder();
  return order && order->GetVisit() ? order->GetVisit()->GetIdent() : 0;
}

bool TOrderSession::HasFlag(int32_t index) const {
  // The range test comes before the shift, as shifting by a negative or too large count is
  // undefined. With bits 0101, index 0 and 2 give true, index 1 and index 16 give false.
  return index >= 0 && index <= 15 && ((SessionFlags.Bits() >> index) & 1u) != 0;
}

// The other flags stay as they are: from bits 0101, setting index 1 gives 0111 and clearing index
// 0 gives 0100. An index outside 0 to 15 changes nothing.
void TOrderSession::SetFlag(int32_t index, bool value) {
  if (index < 0 || index > 15) return;
  uint32_t bits = SessionFlags.Bits();
  bits = value ? bits | (1u << index) : bits & ~(1u << index);
  SessionFlags = TSessionFlags::FromBits(bits);
}

void TOrderSession::SetState(TDrawItemState state, bool recursive) {
  // The base is told not to recurse because the lines are walked below, where each line passes the
  // state on to its own items.
  TDrawItem::SetState(state, false);
  if (!recursive) return;
  for (int32_t i = 0; i < FLines->GetCount(); ++i)
    if (TCheckItem* line = FLines->GetItem(i)) line->SetState(state, true);
}

void TOrderSession::Assign(TPersistent* source) {
  TOrderSessionBase::Assign(source);
  auto* src = dynamic_cast<TOrderSession*>(source);
  // A source of another class gives only what the base copies; the lines here then stay untouched.
  if (!src) return;
  // The copy of a session holds copies of its lines.
  FLines->Assign(src->FLines.get());
  // Lines work with the session they are bound to, so the copies are bound to this one and not to
  // the source.
  for (int32_t i = 0; i < FLines->GetCount(); ++i)
    if (TCheckItem* line = FLines->GetItem(i)) line->SetSession(this);
}

// The class is not looked at and the answer is always true. What matters is the key, which is
// changed in place to carry this session's order.
bool TOrderSession::BelongsToClass(TClass, int64_t& key) const {
  SetOrderIdentOfKey(key, OrderIdent);
  return true;
}

void TOrderSession::AttachToOwner(TObject* owner) {
  // The list gets its owner before the base attaches, since the session finds its container only
  // through it. For the same reason each line below gets its session before it is attached itself.
  FLines->SetOwnerOnly(owner);
  TOrderSessionBase::AttachToOwner(owner);
  FLines->AttachItems([this, owner](TCheckItem* line) {
    line->SetSession(this);
    line->AttachToOwner(owner);
  });
}

void TOrderSession::Validate(ICashStateIntf* cashState, bool recursive) {
  TOrderSessionBase::Validate(cashState, false);
  // Check sessions stop here: neither their service times nor their lines are validated.
  if (HasFlag(sfCheckSession)) return;
  // An end of 0 counts as not set and is left alone. With a start of 100, an end of 90 is raised
  // to 100.
  if (EndService != 0 && EndService < StartService) EndService = StartService;
  // Lines are validated with their own session as the current one of the cash state; the guard
  // puts the former one back even if a line raises.
  TCurrentSessionGuard current(cashState, GetSessionKey());
  if (recursive && GetState() == disOpened) FLines->ValidateItems(cashState, true);
}

// The trade group and cost scale are taken only while the session is open, the price type also
// once it is printed. A state without ICashStateIntf still supplies the filter values, but the
// cost scale becomes 0 and no session is made current.
void TOrderSession::InitFromCashState(TCashStateBase* state) {
  if (!state) return;
  auto* intf = dynamic_cast<ICashStateIntf*>(state);
  TCurrentSessionGuard current(intf, GetSessionKey());
  if (GetState() == disOpened) {
    iTradeGroup = state->GetFilterValue(kFilterTradeGroup, nullptr);
    iCostScale = intf ? int32_t(intf->GetParamValue(kParamCostScale)) : 0;
  }
  // A session transferred in keeps its price type when the parameter asks for it. If the parameter
  // cannot be read for want of the interface, the price type is taken over as usual.
  if (IsOpenOrPrinted() && !(iSessionType == stTransferIn && intf && intf->GetParamBool(kParamKeepTransferPrices)))
    iPriceScale = state->GetFilterValue(kFilterPriceType, nullptr);
}

bool TOrderSession::IsSeatFixed(int32_t seat) const {
  TOrderSessions* sessions = GetOrderSessions();
  if (!sessions) return false;
  if (sessions->CheckSeatFixed(seat)) return true;
  // The container has already answered for its own order. For a session of another order its fixed
  // seats are tested once more, with any seat of 0 or below matching a set that is not empty: with
  // seat 2 fixed, seats 2, 0 and -1 give true and seat 3 gives false.
  if (OrderIdent == sessions->OrderIdent) return false;
  TLongSet256* fixed = sessions->GetSeatsFixed();
  if (fixed->IsEmpty()) return false;
  return seat <= 0 || fixed->Contains(0) || fixed->Contains(seat);
}

void TOrderSession::LoadChildren(const std::string&, int64_t key, TCheckItemList* list) {
  // An owner that is already there is kept; the list passed in only fills the gap.
  if (!FLines->GetOwner() && list) FLines->SetOwnerOnly(list);
  // A session read from storage holds only the lines stored with it.
  FLines->Clear();
  if (list) FLines->CarvaneIdent = list->CarvaneIdent;
  for (const TSessionLineClass& c : SessionLineClasses())
    LoadList(FLines.get(), c.Class, key, FLines->CarvaneIdent, this, {c.KeyName}, {GetUNI()});
  // The lines arrive class by class, so their common order has to be made afterwards: by
  // SortOrder, then by number. Pairs (2, 5), (1, 9), (1, 4) end as (1, 4), (1, 9), (2, 5).
  FLines->Sort([](TDrawItem* a, TDrawItem* b) {
    auto* x = static_cast<TCheckItem*>(a);
    auto* y = static_cast<TCheckItem*>(b);
    if (x->SortOrder != y->SortOrder) return x->SortOrder < y->SortOrder ? -1 : 1;
    if (x->GetUNI() != y->GetUNI()) return x->GetUNI() < y->GetUNI() ? -1 : 1;
    return 0;
  });
  // Filling the list is not a change by the user, so the mark it may have left is taken off.
  SetModified(false);
}

void TOrderSession::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  QV_ASSERT(flag, kSessionsModule, "Assertion failure: a session saves its lines only with the flag set");
  // A failed print or reminder is not kept as an error: it is stored as due now.
  if (PrintFlag == pfError) PrintFlag = pfNow;
  if (RemindFlag == pfError) RemindFlag = pfNow;
  bool needsService = false, kitchenDish = false;
  for (int32_t i = 0; i < FLines->GetCount(); ++i) {
    ISessionLine* rules = LineRules(FLines->GetItem(i));
    if (!rules) continue;
    needsService = needsService || rules->NeedsService();
    // A dish counts for the kitchen only with a kitchen number above 0 and a quantity other than
    // 0, so a dish brought down to zero no longer holds the session back from kdsReady.
    kitchenDish = kitchenDish || (rules->IsDish() && rules->GetKDSIdent() > 0 && rules->GetDishQuantity() != 0);
  }
  // Both flags are derived from the lines at each save, before the base saves, so values set by
  // hand earlier do not last.
  SetFlag(sfDishExists, needsService);
  SetFlag(sfEmpty, FLines->GetCount() == 0);
  TOrderSessionBase::SaveChildren(prefix, key, flag);
  for (const TSessionLineClass& c : SessionLineClasses())
    SaveList(FLines.get(), c.Class, key, prefix, {c.KeyName}, {GetUNI()});
  if (!HasFlag(sfCheckSession) && !kitchenDish) KDSState = kdsReady;
  SetModified(false);
}

// ---- TOrderSessions

TOrderSessions::TOrderSessions()
    : FSeatsClosed(std::make_unique<TLongSet256>()),
      FSeatsFixed(std::make_unique<TLongSet256>()),
      FMcrPays(std::make_unique<TMcrPays>()),
      FMcrCoupons(std::make_unique<TMcrCoupons>()) {}

// Called here because in the base's destructor a virtual Clear would no longer reach this class,
// and the lines would keep their session links.
TOrderSessions::~TOrderSessions() { Clear(); }

// A different order drops the number generator unless the container is set to keep it. Without an
// order the visit is cleared only under OneOrder; otherwise it stays, as the sessions still look
// up their orders by it.
void TOrderSessions::SetOrder(TOrder* order) {
  if (order != FOrder && !KeepsUNIGenerator()) DropUNIGenerator();
  FOrder = order;
  if (order) {
    OrderIdent = order->GetIdent();
    if (order->GetVisit()) Visit = order->GetVisit()->GetIdent();
  } else {
    OrderIdent = 0;
    if (OneOrder) Visit = 0;
  }
}

TObject* TOrderSessions::GetOrderObject() const { return FOrder; }

TObject* TOrderSessions::GetVisitObject() const { return FOrder ? FOrder->GetVisit() : nullptr; }

bool TOrderSessions::IsOrderInverted() const { return FOrder && FOrder->HasFlag(ofInverted); }

// Counts the lines directly in the sessions, not the items under them.
int32_t TOrderSessions::GetLineCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i)) n += s->GetLines()->GetCount();
  return n;
}

// The index runs through the sessions as if their lines were one list. With sessions of 3 and 2
// lines, index 4 leaves 1 after the first session and gives the second line of the second. Index 5
// or a negative one raises error 3018.
TCheckItem* TOrderSessions::GetLine(int32_t index) const {
  int32_t rest = index;
  if (rest >= 0)
    for (int32_t i = 0; i < GetCount(); ++i) {
      TOrderSession* s = GetSession(i);
      int32_t n = s ? s->GetLines()->GetCount() : 0;
      if (rest < n) return s->GetLines()->GetItem(rest);
      rest -= n;
    }
  RaiseCodedError(erLineIndex, {index});
  return nullptr;
}

TOrderSession* TOrderSessions::FindSessionByUNI(int32_t uni) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i); s && s->GetUNI() == uni) return s;
  return nullptr;
}

TCheckItem* TOrderSessions::FindIndexed(int32_t uni) const {
  // The index exists only while SetOwner runs; at other times the caller has to walk.
  if (!FUNIIndex) return nullptr;
  auto it = FUNIIndex->find(uni);
  // A line renumbered while attached no longer answers to its old number.
  return it != FUNIIndex->end() && it->second->GetUNI() == uni ? it->second : nullptr;
}

void TOrderSessions::Index(TCheckItem* item) {
  // Overwrites an existing entry, so that a number left pointing to a renumbered line comes to
  // name the item just found.
  if (FUNIIndex && item) (*FUNIIndex)[item->GetUNI()] = item;
}

// Number 0 means unnumbered and finds nothing. Sessions are tried before lines, so a session wins
// over a line with the same number. What a walk finds is put in the index, if there is one, for
// the next lookup.
TCheckItem* TOrderSessions::FindByUNI(int32_t uni) {
  if (uni == 0) return nullptr;
  if (TCheckItem* item = FindIndexed(uni)) return item;
  TCheckItem* found = FindSessionByUNI(uni);
  for (int32_t i = 0; !found && i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i)) found = s->GetLines()->TCheckItemList::FindByUNI(uni);
  Index(found);
  return found;
}

TCheckItem* TOrderSessions::FindByUNIAndClass(int32_t uni, TClass cls) {
  if (uni == 0) return nullptr;
  TCheckItem* item = FindByUNI(uni);
  // A nil class accepts any item. If the item found is of another class the answer is nil; no
  // second item with that number is looked for.
  return item && (!cls || item->InheritsFrom(cls)) ? item : nullptr;
}

TCheckItem* TOrderSessions::FindByGuid(const std::string& guid, TClass cls) {
  if (guid.empty()) return nullptr;
  // Only the guid asked for is put in upper case; the item's own text is compared as it is.
  std::string wanted = UpperAscii(guid);
  auto match = [&](TCheckItemList* list, TCheckItem*& result) {
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TCheckItem* item = list->GetItem(i);
      if (item && item->GetGuidString() == wanted) {
        // The first item with the guid ends the search even when its class does not fit; the
        // result is then nil.
        result = !cls || item->InheritsFrom(cls) ? item : nullptr;
        return true;
      }
    }
    return false;
  };
  TCheckItem* result = nullptr;
  if (match(this, result)) return result;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i); s && match(s->GetLines(), result)) return result;
  return nullptr;
}

void TOrderSessions::DeleteSessionLine(TCheckItem* item) {
  if (!item) return;
  auto* session = dynamic_cast<TOrderSession*>(item->GetSessionObj());
  if (session) session->GetLines()->Remove(item);
}

TMcrPay* TOrderSessions::FindMcrPay(int32_t sifr, const std::string& card, const std::string& owner) {
  for (int32_t i = 0; i < FMcrPays->GetCount(); ++i) {
    TMcrPay* pay = FMcrPays->GetPay(i);
    if (!pay || pay->Sifr != sifr || pay->MatchText() != card) continue;
    // An empty owner matches any payment of that card; otherwise owners are compared without
    // regard to case, while the card text must match exactly.
    if (owner.empty() || SameText(pay->Owner, owner)) return pay;
  }
  return nullptr;
}

// Seat 0 is fixed as soon as any seat is, and a 0 in the set fixes all seats. When the set does
// not decide, a bill or receipt on the order fixes every seat. Without an order nothing is fixed.
bool TOrderSessions::CheckSeatFixed(int32_t seat) const {
  if (!FOrder) return false;
  if (!FSeatsFixed->IsEmpty()) {
    if (seat == 0 || FSeatsFixed->Contains(0)) return true;
    if (seat > 0 && seat <= 255 && FSeatsFixed->Contains(seat)) return true;
    if (seat < 0) {
      auto* visit = FOrder->GetVisit();
      int32_t guests = visit ? visit->GetStartGuestCnt() : 0;
      bool touched = false;
      // A negative seat is fixed by the set only if none of the guests' seats is fixed or closed.
      // With 3 guests and only seat 5 fixed the answer is true; with seat 2 fixed it is left to
      // the bill or receipts.
      for (int32_t g = 1; g <= guests && !touched; ++g)
        touched = FSeatsFixed->Contains(g) || (visit && visit->GetSeatsClosed()->Contains(g)) ||
                  FSeatsClosed->Contains(g);
      if (!touched) return true;
    }
  }
  return FOrder->CalcOrderHasBillOrReceipts();
}

void TOrderSessions::SetBySeats(bool value) {
  // The field and the order flag hold the same fact and have to change together.
  FBySeats = value;
  if (value) OrderFlags.Include(ofCalcBySeats);
  else OrderFlags.Exclude(ofCalcBySeats);
}

void TOrderSessions::Notify(int32_t action, TDrawItem* item) {
  if (action == naAdded) {
    // The new session is already counted here, so exactly kMaxSessions are allowed. An order with
    // ofCalcVisit has no limit.
    if (GetCount() > kMaxSessions && !(FOrder && FOrder->HasFlag(ofCalcVisit))) {
      // The caller keeps the session: it is taken out, not freed.
      Extract(item);
      RaiseCodedError(erMaxSessions, {kMaxSessions});
    }
    if (auto* session = dynamic_cast<TOrderSession*>(item)) {
      // The link to the container comes first, since a session without it cannot reach the
      // container when its number is assigned.
      session->GetLines()->SetOwnerOnly(this);
      if (session->GetUNI() == 0) session->AssignNewUNI();
      // Only under OneOrder is the order certain; elsewhere a session without an order number
      // keeps 0.
      if (session->OrderIdent == 0 && FOrder && OneOrder) session->OrderIdent = FOrder->GetIdent();
    }
  }
  TOrderSessionsBase::Notify(action, item);
}

void TOrderSessions::Clear() {
  // Sub-items of the lines keep no reference to sessions about to go.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i))
      for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j)
        if (TCheckItem* line = s->GetLines()->GetItem(j)) line->DropSessionLinks();
  // The loop has gone through all sessions before the first is removed, so links from one session
  // to another are gone too.
  TOrderSessionsBase::Clear();
}

// Gives nil outside SetOwner, and the caller then has to search for itself. The list is made at
// the first call with that call's test; later calls get the same list whatever test they pass. The
// pointer must not be kept after SetOwner ends.
const std::vector<TCheckItem*>* TOrderSessions::AttachReceipts(bool (*isReceipt)(TCheckItem* item)) {
  if (!FUNIIndex) return nullptr;
  if (!FAttachReceipts) {
    auto receipts = std::make_unique<std::vector<TCheckItem*>>();
    struct TWalk {
      bool (*IsReceipt)(TCheckItem*);
      std::vector<TCheckItem*>* Out;
    } walk{isReceipt, receipts.get()};
    ForEachItem(
        &walk,
        [](TCheckItemList*, void* data, TCheckItem* item) {
          auto* w = static_cast<TWalk*>(data);
          if (w->IsReceipt(item)) w->Out->push_back(item);
        },
        true);
    // Stored only after the walk has finished, so a walk that raises leaves no half-filled list
    // behind.
    FAttachReceipts = std::move(receipts);
  }
  return FAttachReceipts.get();
}

void TOrderSessions::SetOwner(TObject* owner) {
  // Lines that look each other up while attached find them in the index,
  // not by walking every session.
  FUNIIndex = std::make_unique<std::unordered_map<int32_t, TCheckItem*>>();
  // The index and the receipt list hold bare pointers to items, so they are dropped on every way
  // out, also when attaching raises.
  TScopeExit drop([this] {
    FUNIIndex.reset();
    FAttachReceipts.reset();
  });
  int32_t lines = GetLineCount();
  // Only a size estimate to avoid rehashing: 20 lines in 3 sessions reserve 203 places. The cast
  // comes before the multiplication so that it is not done in 32-bit signed numbers.
  FUNIIndex->reserve(size_t(lines) * 10 + GetCount());
  // Sessions go in before lines, and emplace keeps the first entry of a number, which gives the
  // same precedence as the walk in FindByUNI.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i)) FUNIIndex->emplace(s->GetUNI(), s);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i))
      for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j)
        if (TCheckItem* line = s->GetLines()->GetItem(j)) FUNIIndex->emplace(line->GetUNI(), line);
  // The items under the lines too (a receipt's currency lines, a dish's
  // bindings), which pay lines and parts look up while attached; the first
  // of a number in walking order stays, as a walk would find it.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TOrderSession* s = GetSession(i))
      s->GetLines()->ForEachItem(
          FUNIIndex.get(),
          [](TCheckItemList*, void* index, TCheckItem* item) {
            static_cast<std::unordered_map<int32_t, TCheckItem*>*>(index)->emplace(item->GetUNI(), item);
          },
          true);
  // Unnumbered items all landed under 0, which is no number to look up.
  FUNIIndex->erase(0);
  TOrderSessionsBase::SetOwner(owner);
}

void TOrderSessions::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TOrderSessions*>(source)) {
    // SetOrder fills the visit and order number from the order, so the source's own values have to
    // be copied after it to stand.
    SetOrder(src->FOrder);
    Visit = src->Visit;
    OrderIdent = src->OrderIdent;
  }
  TOrderSessionsBase::Assign(source);
  // The copied sessions and lines are attached anew, with the index in place for their lookups.
  SetOwner(this);
}

void TOrderSessions::LoadFromText(const std::string& text) {
  Clear();
  NetStringToObject(this, text);
  // States are put right before SetOwner attaches the lines, so attaching already sees the
  // restored ones.
  RestoreStates();
  if (FOrder) {
    FOrder->SetCOT(COT);
    FOrder->Defaulter = Defaulter;
    FOrder->StartService = StartService;
    FOrder->iLastUser = iLastUser;
  }
  SetOwner(this);
}

// Works in two passes: first the sessions and their lines, then the items under the lines, which
// take over the line's state and so need it settled.
void TOrderSessions::RestoreStates() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TOrderSession* s = GetSession(i);
    if (!s || s->IsClosed()) continue;
    if (FOrder && !FOrder->HasFlag(ofDelivery) && s->RemindFlag != pfNow) s->SetFlag(sfIsNewSession, false);
    // A printed reminder is enough to make the session printed, even if its main print is not.
    bool printed = s->PrintFlag == pfPrinted || s->RemindFlag == pfPrinted;
    s->ForceState(printed ? disPrinted : disOpened, false);
    for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j) {
      TCheckItem* line = s->GetLines()->GetItem(j);
      ISessionLine* rules = LineRules(line);
      if (!line || (rules && rules->KeepsOwnState())) continue;
      // Closed lines keep their state; open or printed ones follow the session.
      if (line->IsOpenOrPrinted()) line->ForceState(s->GetState(), false);
      if (rules && rules->IsDish() && !s->HasFlag(sfOpenedExists)) rules->SetDishNotPrinted(false);
    }
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    TOrderSession* s = GetSession(i);
    if (!s) continue;
    for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j) {
      TCheckItem* line = s->GetLines()->GetItem(j);
      if (!line) continue;
      // This pass also covers closed sessions, but changes only items that are still open and do
      // not keep a state of their own.
      for (TDrawItemList* list : line->SubLists())
        for (int32_t k = 0; k < list->GetCount(); ++k) {
          auto* sub = dynamic_cast<TCheckItem*>(list->GetItem(k));
          ISessionLine* rules = LineRules(sub);
          if (sub && sub->IsInState(disOpened) && !(rules && rules->KeepsOwnState()))
            sub->ForceState(line->GetState(), false);
        }
    }
  }
}

// The lowest state other than kdsNone wins at both levels: among the dishes for the session, then
// among the sessions for the whole container. Check sessions and empty ones are passed over and
// keep the state they have.
void TOrderSessions::UpdateKDSState() {
  KDSState = kdsNone;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TOrderSession* s = GetSession(i);
    if (!s || s->HasFlag(sfCheckSession) || s->GetLines()->GetCount() == 0) continue;
    TKDSDishState state = kdsNone;
    int32_t normTime = 0;
    for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j) {
      ISessionLine* dish = LineRules(s->GetLines()->GetItem(j));
      if (!dish || !dish->IsDish() || dish->GetDishQuantity() == 0) continue;
      TKDSDishState d = dish->GetKDSState();
      if (d != kdsNone && (state == kdsNone || d < state)) state = d;
      // Rounds to the nearest hundred and keeps the longest time: 149 gives 1, 150 gives 2. Dishes
      // without a kitchen number do not count.
      if (dish->GetKDSIdent() != 0) normTime = std::max(normTime, (dish->GetMenuCookTime() + 50) / 100);
    }
    if (state != s->KDSState) {
      s->KDSState = state;
      s->Changed = true;
    }
    if (s->KDSState != kdsNone) s->NormTime = normTime;
    if (s->KDSState != kdsNone && (KDSState == kdsNone || s->KDSState < KDSState)) KDSState = s->KDSState;
  }
}

bool TOrderSessions::IsLiveLine(const TCheckItem* line) const {
  if (!line || line->GetState() == disDeleted || line->GetState() == disNone) return false;
  // A closed line is live only when a filter is set and accepts it; without a filter it is not.
  return !line->IsClosed() || (ClosedLineFilter && ClosedLineFilter(line));
}

// ---- the option of closed lines

namespace {
// Set once by the program's configuration, read on the task thread.
std::atomic<bool> gClosedLinesHidden{false};
}  // namespace

void SetClosedLinesHidden(bool hidden) { gClosedLinesHidden = hidden; }
bool ClosedLinesHidden() { return gClosedLinesHidden; }

// ---- the calculator's session

TOrderSession* GetCalculatorCurrentSession() { return tCalculatorSession; }

// The former session is kept, so scopes can be nested: when an inner one ends, the outer one's
// session is current again. Scopes have to end in reverse order, on the thread that made them.
TCalculatorSessionScope::TCalculatorSessionScope(TOrderSession* session) : FSaved(tCalculatorSession) {
  tCalculatorSession = session;
}

TCalculatorSessionScope::~TCalculatorSessionScope() { tCalculatorSession = FSaved; }

// ---- storage of the order's content

int32_t OrderCommonShift(int64_t key) {
  // Gives 0 both for an empty key and for an order that is not loaded, so 0 does not tell the two
  // apart.
  if (key == 0) return 0;
  TOrder* order = FindOrderQuietly(OrderIdentOfKey(key), VisitOfKey(key));
  return order ? order->iCommonShift : 0;
}

// ---- module

void InitOrderSessions() {
  RegisterClasses({TOrderSessions::ClassInfo(), TOrderSession::ClassInfo(), tSessionLines::ClassInfo(),
                   TMcrPay::ClassInfo(), TMcrPays::ClassInfo(), TMcrCoupons::ClassInfo()});
  // These are the codes of the descriptors at the top of the file; the two places have to be
  // changed together.
  ExceptErrors({2201, 3018, 3031});
}

TClass TOrderSessions::ItemClass() const { return TOrderSession::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tSessionLines)
QV_CLASS_IMPL(TOrderSession)
QV_CLASS_IMPL(TOrderSessions)
}  // namespace qv
