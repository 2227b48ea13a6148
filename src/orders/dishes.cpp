/*
 * Implements the dish line of an order, the items stored under it (modifiers, consumators, voids,
 * discounts) and the charge line. Links between lines are held twice: as a UNI, which is set or
 * loaded first, and as a pointer, which AttachToOwner looks up from that UNI through
 * FindOrderLine. Loading a dish fills its sub-lists; attaching then resolves links, recalculates
 * quantities, passes states down and rebuilds modifier counters, in that order, since each step
 * reads the one before. A combo and its components point at each other and must be linked and
 * unlinked on both sides. Pay bindings come from a factory and may be absent, so code here tests
 * for them first.
 */
#include "orders/dishes.h"
#include "base/object/cachedcast.h"

#include <algorithm>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/scopeexit.h"
#include "base/text/qvutils.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/ordertypes.h"
#include "catalogue/prices.h"
#include "catalogue/stations.h"
#include "orders/itemowner.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "orders/storage.h"
#include "platform/taskterminate.h"
#include "refs/model/provider.h"
#include "refs/model/refindex.h"
#include "refs/values/enumnames.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kDishesModule = "ORDERS/Dishes";
constexpr const char* kKDSTable = "KDSData";

// A record's integer value by column name; 0 for a column the table lacks.
std::function<int64_t(const std::string&)> RecordValues(TDataProvider* provider) {
  // The returned function keeps the bare provider pointer, so it must not outlive the provider,
  // and it reads whichever record is current at the time of the call.
  return [provider](const std::string& name) { return provider->HasField(name) ? provider->GetFieldAsInt64(name) : 0; };
}

// A dish's stored sub-item lists, in their storage order, with the column
// that links each row to the dish.
struct TSubListStorage {
  // Picks the list out of a given dish, so one static table serves every dish.
  TDishSubItemList* (*List)(TDish*);
  TClass (*Class)();
  const char* KeyName;
};
// Loading and saving both walk this table, so class and key column agree in the two directions.
// Discounts link through OwnerUNI, the others through DishUNI.
const std::vector<TSubListStorage>& SubListStorage() {
  static const std::vector<TSubListStorage> lists = {
      {[](TDish* d) -> TDishSubItemList* { return d->GetModifiers(); }, [] { return TModiItem::ClassInfo(); },
       "DishUNI"},
      {[](TDish* d) -> TDishSubItemList* { return d->GetConsumators(); }, [] { return TConsumItem::ClassInfo(); },
       "DishUNI"},
      {[](TDish* d) -> TDishSubItemList* { return d->GetVoids(); }, [] { return TVoidItem::ClassInfo(); }, "DishUNI"},
      {[](TDish* d) -> TDishSubItemList* { return d->GetDiscounts(); }, [] { return TDiscountItem::ClassInfo(); },
       "OwnerUNI"},
  };
  return lists;
}
// Kind passed to GetObjectPrice for the dish itself; modifiers are priced with kPsModifier
// instead.
constexpr int32_t kPsDish = 1;

// The three seat errors take the dish name as their one argument. Their codes are repeated in
// InitDishClasses and must be changed there too.
tErrorDescriptor erSeatMarking{.Code = 7055, .SkipOSError = true,
                               .Text = "Can not calculate the order by seats, because it contains the marking dish %s that " "does not have a seat specified"};
tErrorDescriptor erSeatFixedPrice{.Code = 7079, .SkipOSError = true,
                                  .Text = "Can not calculate the order by seats, because it contains the fixed price dish %s " "that does not have a seat specified"};
tErrorDescriptor erSeatContainer{.Code = 7080, .SkipOSError = true,
                                 .Text = "Can not calculate the order by seats, because it contains the container %s that " "does not have a seat specified"};

// While this is null the marking test in CheckSeatForSeatCalculation is skipped.
TMarkingModifierTest gMarkingModifierTest = nullptr;
// Read once by each dish as it is constructed: a dish made before the factory is set stays without
// pay bindings.
TDishPayBindingsFactory gPayBindingsFactory = nullptr;

// Search state handed through the untyped context pointer of ForEachItem.
struct TLineSearch {
  int32_t UNI;
  TClass Cls;
  TCheckItem* Found = nullptr;
};

// Returns the first line with this UNI that is of cls or derived from it; a null cls accepts any
// class. UNI 0 means "no link" and finds nothing.
TCheckItem* FindInList(TCheckItemList* list, int32_t uni, TClass cls) {
  if (!list || uni == 0) return nullptr;
  TLineSearch search{uni, cls};
  list->ForEachItem(&search,
                    [](TCheckItemList*, void* context, TCheckItem* item) {
                      auto* s = static_cast<TLineSearch*>(context);
                      // The walk goes on after a hit, so the Found test is what keeps the first
                      // match from being replaced by a later one.
                      if (!s->Found && item->GetUNI() == s->UNI && (!s->Cls || item->InheritsFrom(s->Cls)))
                        s->Found = item;
                    },
                    true);
  return search.Found;
}

}  // namespace

// The index is only a shortcut: when it has no such UNI, or holds an item of another class under
// it, the full walk still decides. The container may be any object; one that is not a line list
// gives null.
TCheckItem* FindOrderLine(TObject* container, int32_t uni, TClass cls) {
  // While an order's content attaches its lines, its index answers without a walk.
  if (auto* sessions = CachedCast<TOrderSessions*>(container); sessions && uni != 0)
    if (TCheckItem* item = sessions->FindIndexedItem(uni); item && (!cls || item->InheritsFrom(cls))) return item;
  return FindInList(CachedCast<TCheckItemList*>(container), uni, cls);
}

void SetMarkingModifierTest(TMarkingModifierTest test) { gMarkingModifierTest = test; }

// Has to run before dishes are created, because the factory is called in the TDish constructor.
void SetDishPayBindingsFactory(TDishPayBindingsFactory factory) { gPayBindingsFactory = factory; }

// ---- TDishSubItem

void TDishSubItem::SetDish(TDish* dish) {
  // The UNI is copied at this moment, so the pointer and OwnerUNI agree until the dish gets
  // another UNI; AttachToOwner checks for that. A null dish clears both.
  FDish = dish;
  OwnerUNI = dish ? dish->GetUNI() : 0;
}

int32_t TDishSubItem::GetDishUNI() const { return FDish ? FDish->GetUNI() : 0; }

// Errors of a linked sub-item are reported against its dish; an unlinked one reports its own UNI.
int32_t TDishSubItem::ErrorUNI() { return FDish ? FDish->GetUNI() : GetUNI(); }

void TDishSubItem::AttachToOwner(TObject* owner) {
  TCheckItem::AttachToOwner(owner);
  // A link that still matches OwnerUNI is kept, which spares the search. Otherwise the dish is
  // looked up again, and the link becomes null if the owner has no such dish.
  if (FDish && FDish->GetUNI() == OwnerUNI) return;
  FDish = static_cast<TDish*>(FindOrderLine(owner, OwnerUNI, TDish::ClassInfo()));
}

// ---- TDishSubItemList

void TDishSubItemList::Notify(int32_t action, TDrawItem* item) {
  // Runs for every action, so adding, removing or any other notified change marks the dish
  // modified.
  if (FDish) FDish->SetModified(true);
  if (action == naAdded) {
    auto* sub = CachedCast<TDishSubItem*>(item);
    if (!sub) {
      // The list took the object over: a refused one does not stay in it.
      delete Extract(item);
      QV_ASSERT(false, kDishesModule, "Only dish sub-items may be added to " + ClassName());
    }
    // Linked before the inherited Notify runs, so that code already sees the item with its dish.
    sub->SetDish(FDish);
  }
  TCheckItemList::Notify(action, item);
}

// Gives the items their dish and session before the inherited call passes the owner on. Modifiers
// and consumators take the dish's session; discounts and voids may belong to another session of
// the order and look for it by UNI first.
void TDishSubItemList::SetOwner(TObject* owner) {
  auto* container = CachedCast<TCheckItemList*>(owner);
  TOrderSessionBase* dishSession = FDish ? FDish->GetSessionObj() : nullptr;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDishSubItem* item = GetSubItem(i);
    if (!item) continue;
    item->SetDish(FDish);
    TOrderSessionBase* session = dishSession;
    if (CachedCast<TDiscountItem*>(item) || CachedCast<TVoidItem*>(item)) {
      // A void's GetSessionUNI answers with the session of its dish, so the session in which it
      // was voided has to be read from VoidSessionUNI.
      int32_t uni = CachedCast<TVoidItem*>(item) ? static_cast<TVoidItem*>(item)->VoidSessionUNI
                                                    : item->GetSessionUNI();
      if (container)
        if (auto* own = CachedCast<TOrderSessionBase*>(container->FindByUNI(uni))) session = own;
    }
    // With neither an own session nor one on the dish, the item keeps the session it had.
    if (session) item->SetSession(session);
  }
  TCheckItemList::SetOwner(owner);
}

TModiItem* TModiItems::GetModi(int32_t index) const { return static_cast<TModiItem*>(GetItem(index)); }

// Adds up every void in the list whatever its state. RecalcQuantity subtracts this total from the
// entered quantity, so it relies on voids being non-negative in memory.
TQuantity TVoids::TotalQuantity() const {
  TQuantity total{0};
  for (int32_t i = 0; i < GetCount(); ++i)
    if (auto* v = static_cast<TVoidItem*>(GetItem(i))) total += v->Quantity.value;
  return total;
}

TMoney TVoids::TotalPRListSum() const {
  TMoney total{0};
  for (int32_t i = 0; i < GetCount(); ++i)
    if (auto* v = static_cast<TVoidItem*>(GetItem(i))) total += v->PRListSum;
  return total;
}

// ---- TModiItem

TModiItem::TModiItem()
    : FOfdMarkingData(std::make_unique<TCheckMarkingData>()),
      FHonestSignData(std::make_unique<TCheckMarkingData>()) {}

// Null when the referent is missing or is not a modifier, so callers test the result.
TModifier* TModiItem::GetModifier() { return CachedCast<TModifier*>(GetRefItem()); }

// The limit of 255 counts bytes, not characters; a shorter name is kept whole.
void TModiItem::SetOpenName(const std::string& value) { FOpenName = value.substr(0, 255); }

// Ignored unless IsUserPrice is already set, so the flag must be set before the price.
void TModiItem::SetUserPrice(TMoney value) {
  if (!IsUserPrice) return;
  FUserPrice = value;
  Price = value;
}

// The order of the tests matters: the special stored marker wins over everything, then the
// modifier that carries open names, then a typed name if the modifier allows input and does not
// ask for its information name. What is left takes the catalogue name. Without a modifier the name
// is empty.
std::string TModiItem::GetItemName(int32_t language) {
  TModifier* modi = GetModifier();
  if (!modi) return {};
  if (FOpenName == kOldLabeledGuid) return TranslateText("Labeled products opened before 07.01.2024");
  if (modi->GetGUIDString() == kOpenNameModifierGuid) return FOpenName;
  if (modi->GetModiFlag(moInputName) && !FOpenName.empty() && !modi->GetModiFlag(moPrintInfoName)) return FOpenName;
  std::string name;
  modi->GetNameWithFallback(language, name);
  return name;
}

// Finds the component dish this modifier stands for among the components linked to its combo. Null
// until that component has been attached, or when ComboDishUNI is 0.
TDish* TModiItem::GetComponent() const {
  TDish* dish = GetDish();
  if (!dish || ComboDishUNI == 0) return nullptr;
  TComboItemList* items = dish->GetComboItems();
  for (int32_t i = 0; i < items->GetCount(); ++i)
    if (TDish* comp = items->GetDish(i); comp && comp->GetUNI() == ComboDishUNI) return comp;
  return nullptr;
}

// A modifier with a linked component takes that dish's pieces as they are. Otherwise the dish's
// pieces are multiplied by the modifier count: a raw value of 2000 with count 3 gives 6000. An
// unresolved component falls through to the second way.
TQuantity TModiItem::GetPieces() {
  if (ComboDishUNI != 0)
    if (TDish* comp = GetComponent()) return comp->Pieces;
  TDish* dish = GetDish();
  return dish ? TQuantity(dish->Pieces.value * GetModiCnt()) : TQuantity(0);
}

int32_t TModiItem::GetWeight() {
  TModifier* modi = GetModifier();
  return modi ? modi->FWeight : 0;
}

// Same choice of source as GetPieces, but the quantity is not multiplied by the modifier count.
TQuantity TModiItem::GetQuantity() {
  if (ComboDishUNI != 0)
    if (TDish* comp = GetComponent()) return comp->GetQuantity();
  TDish* dish = GetDish();
  return dish ? dish->GetQuantity() : TQuantity(0);
}

TQuantity TModiItem::GetSrcQuantity() {
  if (ComboDishUNI != 0)
    if (TDish* comp = GetComponent()) return comp->GetSrcQuantity();
  TDish* dish = GetDish();
  return dish ? dish->GetSrcQuantity() : TQuantity(0);
}

// ---- TVoidItem

std::string TVoidItem::GetItemName(int32_t language) {
  return FOpenName.empty() ? TCheckItem::GetItemName(language) : FOpenName;
}

// This is the session of the dish, not the one in which the void was made; GetSessionName uses the
// latter.
int32_t TVoidItem::GetSessionUNI() const {
  TDish* dish = GetDish();
  return dish ? dish->GetSessionUNI() : 0;
}

std::string TVoidItem::GetSessionName() const {
  TDish* dish = GetDish();
  TOrderSessionsBase* container = dish ? CheckItemContainer(dish) : nullptr;
  if (!container || VoidSessionUNI == 0) return {};
  // The session is itself an item of the order's container, so it is found by UNI like a line.
  TCheckItem* session = container->FindByUNI(VoidSessionUNI);
  return session ? session->GetName() : std::string();
}

std::string TVoidItem::GetDishName() const {
  TDish* dish = GetDish();
  return dish ? dish->GetName() : std::string();
}

// Without a dish three decimals are used, so no part of a fractional quantity is hidden.
uint8_t TVoidItem::GetQntFormat() const {
  TDish* dish = GetDish();
  return dish ? dish->GetQntFormat() : 3;
}

void TVoidItem::SetOpenName(const std::string& value) { FOpenName = value.substr(0, 40); }

// Takes the absolute value first, so repeated calls do not flip the sign: 2000 becomes -2000 and
// stays so when asked for negative again, and a call with false brings back 2000.
void TVoidItem::MakeStoredSign(bool negative) {
  int64_t sign = negative ? -1 : 1;
  Quantity = TQuantity(sign * std::abs(Quantity.value));
  PRListSum = TMoney(sign * std::abs(PRListSum.value));
}

void TVoidItem::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TDishSubItem::LoadChildren(prefix, key, list);
  // Records of a negative dish hold negative voids; they are turned positive here because the
  // quantity arithmetic subtracts them.
  MakeStoredSign(false);
}

// ---- TDiscountItem

TClass TDiscountItem::ClassForRecord(const std::function<int64_t(const std::string&)>& valueOf) {
  // Charges and discounts share a table and differ by this column. A table without it reads as 0
  // and yields a plain discount.
  return valueOf("IsCharge") == 1 ? tChargeLine::ClassInfo() : TDiscountItem::ClassInfo();
}

TClass TDiscountItem::Meta::ClassForRecord(TDataProvider* provider, TCheckItemList*, TClass) const {
  return TDiscountItem::ClassForRecord(RecordValues(provider));
}

// The UNI is kept beside the pointer and follows it; a null session resets it to 0.
void TDiscountItem::SetSession(TOrderSessionBase* session) {
  TDishSubItem::SetSession(session);
  FSessionUNI = session ? session->GetUNI() : 0;
}

TDiscount* TDiscountItem::GetDiscount() { return CachedCast<TDiscount*>(GetRefItem()); }

// A null discount clears only Sifr; CountType and MaxAmount keep their former values.
void TDiscountItem::SetDiscount(TDiscount* discount) {
  Sifr = discount ? discount->GetIdent() : 0;
  if (!discount) return;
  CountType = discount->GetCountType();
  // Other stations read the raw "no limit" value: it stays as stored.
  MaxAmount = discount->GetFlag(dfUseMaxAmount) ? discount->FMaxAmount : TMoney(kNoMaxAmount);
}

// The result is in hundredths of a percent: 150 on a base of 1000 gives 1500, that is 15%.
// Multiplying before dividing keeps the fraction, and the remainder is cut off, not rounded. A
// zero base gives 0 instead of dividing by it.
TPercent TDiscountItem::GetCalcPercent() const {
  if (DiscountBase.value == 0 || CalcAmount.value == 0) return TPercent(0);
  return TPercent(int32_t(CalcAmount.value * 10000 / DiscountBase.value));
}

// Decided by the object's class, which ClassForRecord chose from the stored column.
bool TDiscountItem::GetIsCharge() const { return InheritsFrom(tChargeLine::ClassInfo()); }

// Without a referent an item is neither a discount nor a markup, so this and GetIsMarkup can both
// be false.
bool TDiscountItem::GetIsDiscount() {
  TDiscount* d = GetDiscount();
  return d && d->GetMode() == dmDiscount;
}

bool TDiscountItem::GetIsMarkup() {
  TDiscount* d = GetDiscount();
  return d && d->GetMode() == dmMarkup;
}

// ---- tChargeLine

TDish* tChargeLine::FindChargeDish() {
  // Searches the whole order, since the charged dish may sit in another session than its charge
  // line.
  TOrderSessionBase* session = GetSessionObj();
  TOrderSessionsBase* container = session ? session->GetSessions() : nullptr;
  if (ChargeDishUNI == 0 || !container) return nullptr;
  // A line of the own session comes first, then one anywhere in the order.
  struct TSearch {
    int32_t UNI;
    TOrderSessionBase* Session;
    TCheckItem* Own = nullptr;
    TCheckItem* Any = nullptr;
  } search{ChargeDishUNI, session};
  container->ForEachItem(&search,
                         [](TCheckItemList*, void* context, TCheckItem* item) {
                           auto* s = static_cast<TSearch*>(context);
                           // The class test comes with the UNI test so that the final cast to
                           // TDish holds.
                           if (item->GetUNI() != s->UNI || !item->InheritsFrom(TDish::ClassInfo())) return;
                           if (!s->Own && item->GetSessionObj() == s->Session) s->Own = item;
                           if (!s->Any) s->Any = item;
                         },
                         true);
  return static_cast<TDish*>(search.Own ? search.Own : search.Any);
}

// Relies on the order of the state values: from disOpened up to disPartClosed can be edited. If
// the container has an OnCanEdit handler, its answer is final and the dish is not asked. Without
// one the line follows its dish, and a line with no dish cannot be edited.
bool tChargeLine::IsEditable() {
  if (GetState() < disOpened || GetState() > disPartClosed) return false;
  TOrderSessionBase* session = GetSessionObj();
  TOrderSessionsBase* container = session ? session->GetSessions() : nullptr;
  if (container && container->OnCanEdit) return container->OnCanEdit(this);
  TDish* dish = FindChargeDish();
  return dish && dish->IsEditable();
}

bool tChargeLine::GetExcludeFromEarnings() {
  TDiscount* d = GetDiscount();
  return d && d->GetFlag(dfExcludeFromEarnings);
}

bool tChargeLine::GetUnfiscalOperation() {
  TDiscount* d = GetDiscount();
  return d && d->GetFlag(dfUnfiscalOperation);
}

// ---- TComboItemList

TDish* TComboItemList::GetDish(int32_t index) const { return static_cast<TDish*>(GetItem(index)); }

// ---- TDish

TDish::TDish() : FPayBindings(gPayBindingsFactory ? gPayBindingsFactory(this) : nullptr) {
  // Pay bindings are not registered among the sub-lists, so methods that must reach them, such as
  // DropSessionLinks, handle them separately.
  SubLists().push_back(&FModifiers);
  SubLists().push_back(&FConsumators);
  SubLists().push_back(&FDiscounts);
  SubLists().push_back(&FVoids);
}

TDish::~TDish() {
  // The lists are emptied while the dish's other members are still alive. Their Notify writes to
  // FDish, which must not be a half-destroyed object.
  if (FPayBindings) FPayBindings->GetBindingList()->Clear();
  FModifiers.Clear();
  FConsumators.Clear();
  FDiscounts.Clear();
  FVoids.Clear();
  // The components outlive their combo: they only lose the link.
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i)
    if (TDish* comp = FComboItems.GetDish(i)) {
      // Without this a component destroyed later would try to leave the list of a combo that is
      // gone.
      comp->FComboDish = nullptr;
      comp->FComboModi = nullptr;
    }
  FComboItems.ExtractAll();
  // The other direction: a dying component takes itself out, so its combo is not left with a
  // dangling pointer.
  if (FComboDish) FComboDish->FComboItems.Extract(this);
}

TClass TDish::Meta::ClassForRecord(TDataProvider* provider, TCheckItemList*, TClass) const {
  return TDish::ClassForRecord(RecordValues(provider));
}

// ---- TDish storage

void TDish::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TCheckItem::LoadChildren(prefix, key, list);
  // KDSIdent 0 means the dish has no kitchen record. One that cannot be found is passed over, and
  // the dish keeps the values already read.
  if (KDSIdent != 0) {
    TDataProvider* kds = GetCheckItemProvider(TDish::ClassInfo(), kKDSTable);
    const std::vector<int32_t> keys = {KDSIdent};
    kds->SetKeyFields({"KDSSifr"});
    if (LocateProviderRecord(kds, keys) && kds->RecordMatches(keys)) ReadItemFromProvider(kds, this);
  }
  TOrderSessionBase* session = GetSessionObj();
  for (const TSubListStorage& s : SubListStorage()) {
    TDishSubItemList* sub = s.List(this);
    // Emptied first, so loading a dish again does not double its items.
    sub->Clear();
    LoadList(sub, s.Class(), key, list ? list->CarvaneIdent : 0, session, {s.KeyName}, {GetUNI()});
  }
  if (FPayBindings) {
    TCheckItemList* bindings = FPayBindings->GetBindingList();
    bindings->ExtractAll();
    // The binding class is found by its registered name, so it must be registered before dishes
    // with bindings are loaded or saved.
    LoadList(bindings, FindClass("tPayBinding"), key, list ? list->CarvaneIdent : 0, session, {"DishUNI"},
             {GetUNI()});
  }
}

void TDish::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TCheckItem::SaveChildren(prefix, key, flag);
  // Children are only ever written with the flag set; a call without it is a caller's mistake.
  QV_ASSERT(flag, kDishesModule, "Assertion failure: a dish saves its lines only with the flag set");
  if (KDSIdent != 0) {
    TDataProvider* kds = GetCheckItemProvider(TDish::ClassInfo(), prefix + kKDSTable);
    const std::vector<int32_t> keys = {KDSIdent, GetCurrentCashGroupIdent(), VisitOfKey(key)};
    // Saving locates the record by ident, cash group and visit, while loading uses the ident
    // alone.
    kds->SetKeyFields({"KDSSifr", "Carvane", "Visit"});
    kds->BeginBatch();
    try {
      // An existing record is edited and a missing one appended, so saving the same dish again
      // does not add a second record.
      if (LocateProviderRecord(kds, keys) && kds->RecordMatches(keys)) kds->Edit();
      else AppendProviderRecord(kds, keys);
      try {
        WriteItemToProvider(kds, this);
        kds->Post();
      } catch (...) {
        // Comes ahead of Cancel, so a task termination is passed on before any further provider
        // call; the outer handler does the same before closing the batch.
        RethrowIfTaskTerminate();
        kds->Cancel();
        throw;
      }
    } catch (...) {
      RethrowIfTaskTerminate();
      kds->BatchFailed();
      kds->EndBatch();
      throw;
    }
    // Stands outside the try block, so a failure here does not lead to a second EndBatch.
    kds->EndBatch();
  }
  // A dish stored with a negative sign (a purchase) stores its voids
  // negative as well; in memory they stay non-negative on every path.
  bool negative = FQuantitySign < 0;
  auto voidSigns = [&](bool stored) {
    for (int32_t i = 0; i < FVoids.GetCount(); ++i)
      if (auto* v = CachedCast<TVoidItem*>(FVoids.GetItem(i))) v->MakeStoredSign(stored);
  };
  if (negative) voidSigns(true);
  // Runs on every way out of the method, also when saving a list throws. For a dish with sign -1 a
  // void of 1000 is written as -1000 and is 1000 again afterwards.
  TScopeExit restore([&] {
    if (negative) voidSigns(false);
  });
  for (const TSubListStorage& s : SubListStorage())
    SaveList(s.List(this), s.Class(), key, prefix, {s.KeyName}, {GetUNI()});
  if (FPayBindings)
    SaveList(FPayBindings->GetBindingList(), FindClass("tPayBinding"), key, prefix, {"DishUNI"}, {GetUNI()});
}

TQV7MenuItem* TDish::GetMenuItem() {
  // A missing menu item reads as none: names are empty and menu values 0.
  return Sifr == 0 ? nullptr : CachedCast<TQV7MenuItem*>(FindReferentItem(GetRefColNum(), Sifr, false));
}

// A component goes by the name of the combo modifier that chose it, not by its own menu item.
std::string TDish::GetItemName(int32_t language) {
  if (GetIsComboComp() && FComboModi) return FComboModi->GetItemName(language);
  return TCheckItem::GetItemName(language);
}

// Sets the pointer and its stored UNI together; AttachToOwner later rebuilds the pointer from the
// UNI.
void TDish::SetComboDiscount(TDiscountItem* item) {
  FComboDiscount = item;
  ComboDiscUNI = item ? item->GetUNI() : 0;
}

void TDish::SetChargeLine(tChargeLine* line) {
  FChargeLine = line;
  ChargeUNI = line ? line->GetUNI() : 0;
}

// Keeps both sides of the link in step: the dish leaves its former combo before joining the new
// one, and the IndexOf test stops a repeated attach from listing it twice. Null only detaches.
void TDish::ResolveComboDish(TDish* combo) {
  if (FComboDish != combo && FComboDish) FComboDish->FComboItems.Extract(this);
  FComboDish = combo;
  if (combo && combo->FComboItems.IndexOf(this) < 0) combo->FComboItems.AddWithoutNotify(this);
}

void TDish::DropSessionLinks() {
  TCheckItem::DropSessionLinks();
  // Bindings are owned outside the sub-lists and may name the session of
  // their receipt.
  if (FPayBindings) DropSessionLinksIn(FPayBindings->GetBindingList());
}

// Rebuilds pointers from stored UNIs once the dish has an owner. A UNI that finds nothing leaves a
// null pointer. Lines may be attached in any order, so a component also refreshes its combo at the
// end.
void TDish::AttachToOwner(TObject* owner) {
  TCheckItem::AttachToOwner(owner);
  ResolveComboDish(static_cast<TDish*>(FindOrderLine(owner, ComboDishUNI, TDish::ClassInfo())));
  FComboDiscount = static_cast<TDiscountItem*>(FindOrderLine(owner, ComboDiscUNI, TDiscountItem::ClassInfo()));
  FChargeLine = static_cast<tChargeLine*>(FindOrderLine(owner, ChargeUNI, tChargeLine::ClassInfo()));
  // The modifier belongs to the combo, so it can be looked up only after the combo is resolved; it
  // is cleared first so that no old pointer survives.
  FComboModi = nullptr;
  if (FComboDish && ComboModiUNI != 0)
    FComboModi = static_cast<TModiItem*>(
        FComboDish->FModifiers.FindByUNIAndClass(ComboModiUNI, TModiItem::ClassInfo()));
  FTareDish = static_cast<TDish*>(FindOrderLine(owner, TareDishUNI, TDish::ClassInfo()));
  FModifiers.SetOwner(owner);
  FConsumators.SetOwner(owner);
  FDiscounts.SetOwner(owner);
  FVoids.SetOwner(owner);
  if (FPayBindings) FPayBindings->GetBindingList()->SetOwner(owner);
  // Needs the tare and combo links resolved above.
  RecalcQuantity();
  // Modifiers and consumators share the dish's state. Voids do so only once printed, and discounts
  // keep their own.
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i)
    if (TCheckItem* item = FModifiers.GetItem(i)) item->SetState(GetState(), true);
  for (int32_t i = 0; i < FConsumators.GetCount(); ++i)
    if (TCheckItem* item = FConsumators.GetItem(i)) item->SetState(GetState(), true);
  for (int32_t i = 0; i < FVoids.GetCount(); ++i)
    if (auto* v = static_cast<TVoidItem*>(FVoids.GetItem(i)); v && v->Printed) v->SetState(GetState(), true);
  ICashStateIntf* cashState = CurrentCashStateIntf();
  FModifiers.RebuildCounters(cashState);
  // The component's own counters are rebuilt above; the modifiers that stand for it live on the
  // combo and need the same.
  if (FComboDish && IsOpenOrPrinted()) FComboDish->FModifiers.RebuildCounters(cashState);
  // The combo's quantity is derived from its components, so each one that joins makes it
  // recalculate.
  if (FComboDish) FComboDish->RecalcQuantity();
}

// Voids are subtracted before the sign is applied: 3000 entered, 1000 voided and sign -1 give
// -2000. Volume and linked dishes are left to RecalcQuantity.
void TDish::SetSrcQuantity(TQuantity value) {
  FSrcQuantity = value;
  FQuantity = TQuantity((FSrcQuantity.value - FVoids.TotalQuantity().value) * FQuantitySign);
}

// Works out the current quantity from the entered one, or from the components if there are any,
// and then updates what depends on it: the volume, unless it is fixed, and the tare dish.
void TDish::RecalcQuantity() {
  if (FComboItems.GetCount() == 0)
    FQuantity = TQuantity((FSrcQuantity.value - FVoids.TotalQuantity().value) * FQuantitySign);
  else
    FQuantity = GetComboQuantity(0);
  if (!Flags.Contains(dfVolumeFixed)) {
    TQV7MenuItem* menu = GetMenuItem();
    FVolume = menu ? MulQuantity(FQuantity, TQuantity(menu->FVolume.value)).value : 0;
  }
  // The tare follows the entered quantity, not the one left after voids. A dish that is its own
  // tare would recurse without end, hence the second test.
  if (FTareDish && FTareDish != this) {
    FTareDish->SetSrcQuantity(FSrcQuantity);
    FTareDish->RecalcQuantity();
  }
}

// Works back from the components to the number of combos: a component of quantity 6 whose modifier
// count is 2 stands for 3 combos. The largest such value wins, so components giving 2 and 3 make
// 3. Components without a modifier, or with count 0, are passed over, which also avoids dividing
// by zero.
TQuantity TDish::GetComboQuantity(int32_t kind) {
  if (FComboItems.GetCount() == 0) return kind == 2 ? TQuantity(0) : FQuantity;
  TQuantity best{0};
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i) {
    TDish* comp = FComboItems.GetDish(i);
    TModiItem* modi = comp ? comp->FComboModi : nullptr;
    if (!modi || modi->GetModiCnt() == 0) continue;
    // Bound and closed quantities come with the pay bindings.
    TQuantity value = kind == 0 ? comp->FQuantity : TQuantity(0);
    if (value.value == 0) continue;
    // The count is scaled by 1000 to match the raw units of a quantity.
    value = DivQuantity(value, TQuantity(int64_t(modi->GetModiCnt()) * 1000));
    if (value.value > best.value) best = value;
  }
  return best;
}

std::string TDish::GetQuantityStr() { return QuantityToStr(GetQntFormat(), true, FQuantity); }

// Keeps the price within the fiscal limits: with 100 and 500, a price of 50 becomes 100 and 700
// becomes 500. The upper limit is applied last and so wins if the two conflict; an upper limit of
// 0 means there is none.
void TDish::SetPrice(TMoney value) {
  FPrice = TMoney(std::max(value.value, FiscalMinPrice.value));
  if (FiscalMaxPrice.value > 0) FPrice = TMoney(std::min(FPrice.value, FiscalMaxPrice.value));
}

// Ignored unless IsUserPrice is set. FUserPrice keeps the value as entered, while the effective
// price goes through the limits of SetPrice.
void TDish::SetUserPrice(TMoney value) {
  if (!IsUserPrice) return;
  FUserPrice = value;
  SetPrice(value);
}

// Values the dish and its modifiers at another price type. Type 0 gives 0, and so does a combo.
TMoney TDish::FullPriceSum(int32_t priceType) {
  if (priceType == 0 || GetIsCombo()) return TMoney(0);
  TMoney sum = MulMoneyByQuantity(rrMath, GetObjectPrice(GetMenuItem(), priceType, kPsDish, TMoney(0)), FQuantity);
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i) {
    TModiItem* modi = FModifiers.GetModi(i);
    if (!modi) continue;
    // INT64_MAX is passed as the default to mark "no price", because 0 may be a real price. The
    // dish itself simply defaults to 0.
    TMoney price = GetObjectPrice(modi->GetRefItem(), priceType, kPsModifier, TMoney(INT64_MAX));
    if (price.value == INT64_MAX) continue;
    sum += MulMoneyByQuantity(rrMath, price, modi->GetPieces()).value;
  }
  return sum;
}

void TDish::SetFlag(int32_t flag, bool on) {
  if (on)
    Flags.Include(TDishFlag(flag));
  else
    Flags.Exclude(TDishFlag(flag));
}

// Linked components settle it without touching the catalogue. A combo that has none yet is
// recognised by the type of its menu item's modifier scheme.
bool TDish::GetIsCombo() {
  if (FComboItems.GetCount() > 0) return true;
  TQV7MenuItem* menu = GetMenuItem();
  int32_t scheme = menu ? int32_t(menu->GetModiScheme()) : 0;
  if (scheme == 0) return false;
  bool found = false;
  auto* s = CachedCast<TModiScheme*>(FindReferentItemOut(kRefModiSchemes, scheme, found));
  return s && s->FModiSchemeType == mstCombo;
}

// A dish with no previous table of its own reports the table of its order, or 0 if it has no
// order.
int32_t TDish::GetPrevTableID() const {
  if (FPrevTableID != 0) return FPrevTableID;
  TOrderSessionsBase* container = CheckItemContainer(this);
  auto* order = container ? CachedCast<TOrder*>(container->GetOrderObject()) : nullptr;
  return order ? order->TableID : 0;
}

// True through the dish's own flag, the discount behind its charge line, or the kind of charge; a
// dish with neither flag nor charge line gives false.
bool TDish::AllTaxesIncluded() {
  if (Flags.Contains(dfAllTaxedIncluded)) return true;
  tChargeLine* line = FChargeLine;
  if (!line) return false;
  if (TDiscount* d = line->GetDiscount(); d && d->GetFlag(dfAllTaxesIncluded)) return true;
  switch (line->ChargeSource) {
    case chsChangeTip:
    case chsFiscDeposit:
    case chsRoundCurr:
    case chsDelPrepay:
    case chsReturnManual:
      return true;
    default:
      return false;
  }
}

// Does not look at Seat itself: it is meant for dishes without one, as the messages say. The first
// failing test raises, so the order decides which error is reported.
void TDish::CheckSeatForSeatCalculation() {
  std::string name = GetName();
  if (gMarkingModifierTest && gMarkingModifierTest(this)) RaiseCodedError(erSeatMarking, {name});
  if (Flags.Contains(dfIsTareDish)) RaiseCodedError(erSeatContainer, {name});
  // Equal positive limits leave SetPrice a single possible value, which makes this a fixed price.
  if (FiscalMaxPrice.value > 0 && FiscalMinPrice == FiscalMaxPrice) RaiseCodedError(erSeatFixedPrice, {name});
}

void TDish::Validate(ICashStateIntf* cashState, bool recursive) {
  // A dish that stands for a charge line is not validated at all.
  if (ChargeUNI != 0) return;
  // The inherited check is asked not to recurse, because the lists to visit depend on the state
  // and are chosen below.
  TCheckItem::Validate(cashState, false);
  if (!recursive) return;
  // An editable dish on a seat means the seat is in use, so it is taken off the visit's closed
  // seats.
  if (Seat != 0 && IsEditable()) {
    TOrderSessionsBase* container = CheckItemContainer(this);
    if (auto* visit = container ? CachedCast<TVisit*>(container->GetVisitObject()) : nullptr)
      visit->GetSeatsClosed()->Exclude(Seat);
  }
  // Before printing, the additions and discounts are checked; after it only the voids, plus the
  // modifiers of a combo. Other states check no sub-items.
  if (GetState() == disOpened) {
    FModifiers.ValidateItems(cashState, true);
    FConsumators.ValidateItems(cashState, true);
    FDiscounts.ValidateItems(cashState, true);
  } else if (GetState() == disPrinted) {
    FVoids.ValidateItems(cashState, true);
    if (GetIsCombo()) FModifiers.ValidateItems(cashState, true);
  }
}

bool TDish::IsEditable() {
  if (!TCheckItem::IsEditable()) return false;
  if (GetIsCombo()) return false;
  // Nothing is left after the voids. A zero quantity without voids does not block editing.
  if (FQuantity.value <= 0 && FVoids.GetCount() > 0) return false;
  // Fully bound: nothing of it is left to change.
  return !(FPayBindings && FPayBindings->IsFullyBound(FQuantity, PRListSum));
}

// Compares class names up the parent chain, so classes derived from TPurchaseDish count as well.
bool TDish::IsPurchaseDish() const {
  for (TClass cls = ClassType(); cls; cls = cls->ClassParent())
    if (cls->ClassName() == "TPurchaseDish") return true;
  return false;
}

// Adds discount parts to the dish's list sum. For a combo the parts are taken from its components
// and its own bindings are not asked; GetSumWithDiscountsNoRound follows the same rule with
// unrounded parts.
TMoney TDish::GetSumWithDiscounts() {
  auto parts = [](const TDish* dish) {
    return dish->FPayBindings ? dish->FPayBindings->GetDiscPartsSum().value : 0;
  };
  int64_t sum = PRListSum.value;
  if (FComboItems.GetCount() == 0) return TMoney(sum + parts(this));
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i)
    if (TDish* comp = FComboItems.GetDish(i)) sum += parts(comp);
  return TMoney(sum);
}

TMoney TDish::GetSumWithDiscountsNoRound() {
  auto parts = [](const TDish* dish) {
    return dish->FPayBindings ? dish->FPayBindings->GetDistrDiscountsNoRound().value : 0;
  };
  int64_t sum = PRListSum.value;
  if (FComboItems.GetCount() == 0) return TMoney(sum + parts(this));
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i)
    if (TDish* comp = FComboItems.GetDish(i)) sum += parts(comp);
  return TMoney(sum);
}

TQuantity TDish::GetUnclosedQuantity() {
  if (FComboItems.GetCount() > 0) return TQuantity(GetComboQuantity(0).value - GetComboQuantity(2).value);
  // Without pay bindings nothing is closed, so the full quantity is returned.
  return TQuantity(FQuantity.value - (FPayBindings ? FPayBindings->GetClosedQuantity().value : 0));
}

TMoney TDish::GetUnclosedSum() const {
  return TMoney(PRListSum.value - (FPayBindings ? FPayBindings->GetClosedPriceSum().value : 0));
}

// Derives a combo's state from its components. The requested state counts only while there are
// none, and then partly closed becomes closed, as there is nothing to split. Deleted components
// are ignored, and if no other remains the state is left alone.
void TDish::UpdateComboState(TDrawItemState requested) {
  if (!GetIsCombo()) return;
  if (FComboItems.GetCount() == 0) {
    SetState(requested == disPartClosed || requested == disClosed ? disClosed : requested, true);
    return;
  }
  bool any = false, anyClosed = false;
  TDrawItemState high = disOpened, low = disOpened;
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i) {
    TDish* comp = FComboItems.GetDish(i);
    if (!comp || comp->GetState() == disDeleted) continue;
    TDrawItemState s = comp->GetState();
    // The first live component sets both bounds, so the initial disOpened does not count as a
    // component's state.
    if (!any) high = low = s;
    high = std::max(high, s);
    low = std::min(low, s);
    any = true;
    anyClosed = anyClosed || s == disPartClosed || s == disClosed;
  }
  if (!any) return;
  // One component closed and another not gives partly closed; all closed gives closed. With none
  // closed, the highest state wins.
  SetState(anyClosed && high != low ? disPartClosed : high, true);
}

// Builds the printed name from modifiers flagged to be saved in the check. "Tea" with the addition
// "lemon" gives "Tea:lemon"; with the replacement "Green tea" as well it gives "Green tea, lemon".
// A modifier with both flags appears in both parts.
std::string TDish::GetPrintName(int32_t language) {
  std::string additions, replacements;
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i) {
    TModiItem* modi = FModifiers.GetModi(i);
    TModifier* ref = modi ? modi->GetModifier() : nullptr;
    if (!ref || !ref->GetModiFlag(moSaveInCheck)) continue;
    std::string text = modi->GetOpenName();
    if (text.empty()) ref->GetNameWithFallback(language, text);
    auto join = [&](std::string& list) { list += (list.empty() ? "" : ", ") + text; };
    if (ref->GetModiFlag(moAddToName)) join(additions);
    if (ref->GetModiFlag(moReplaceName)) join(replacements);
  }
  // A replacement drops the base name altogether, including the time span of a rated dish.
  if (!replacements.empty()) return additions.empty() ? replacements : replacements + ", " + additions;
  std::string name;
  if (GetIsComboComp() && FComboModi) {
    name = FComboModi->GetItemName(language);
  } else if (GetIsTariff()) {
    name = GetItemName(language);
  } else if (TQV7MenuItem* menu = GetMenuItem()) {
    menu->GetNameWithFallback(language, name);
    if (IsPurchaseDish()) name = (language == 1 ? "Repurchasing" : TranslateText("Repurchasing")) + " " + name;
  }
  // A rated dish shows its time span (or quantity) after its name.
  if (GetIsTariff()) name += " " + GetQuantityStr();
  if (!additions.empty()) name += ":" + additions;
  return name;
}

std::string TDish::GetShortName() {
  TQV7MenuItem* menu = GetMenuItem();
  return menu ? menu->GetShortName() : std::string();
}

int32_t TDish::GetOrderTypeImageIndex() {
  if (COT == 0) return 0;
  bool found = false;
  auto* type = CachedCast<TCatOrderType*>(FindReferentItemOut(kRefCOT, COT, found));
  return type ? type->GetVisualType_Image() : 0;
}

// The dish's own order type takes precedence; 0 means it follows its order.
TCashConfList* TDish::GetDeviceConfig() {
  int32_t orderType = COT;
  if (orderType == 0) {
    TOrderSessionsBase* container = CheckItemContainer(this);
    if (auto* order = container ? CachedCast<TOrder*>(container->GetOrderObject()) : nullptr)
      orderType = order->GetCOT();
  }
  return FindStationDeviceConfig(GetCurrentStation(), orderType, iTaxDishType);
}

std::string TDish::GetKdsStateName() {
  std::string name;
  GetEnumValueDisplayName(TypeInfo<TKDSDishState>(), KDSState, name);
  return name;
}

std::string TDish::GetOrderType() {
  if (COT == 0) return {};
  bool found = false;
  TReferentItem* item = FindReferentItemOut(kRefCOT, COT, found);
  std::string name;
  if (item) item->GetNameWithFallback(0, name);
  return name;
}

// A dish whose quantity is down to 0 needs no cooking time.
int16_t TDish::GetCookMins() {
  TQV7MenuItem* menu = GetMenuItem();
  return menu && FQuantity.value != 0 ? menu->GetCookMins() : 0;
}

uint8_t TDish::GetQntFormat() {
  TQV7MenuItem* menu = GetMenuItem();
  return menu ? menu->GetQntDecDigits() : 0;
}

// Tells the session which column links each stored line class to it. Discounts use OwnerUNI, the
// same column that links them to a dish, since they can belong to either.
void InitDishStorage() {
  RegisterSessionLineClass(TDish::ClassInfo(), "SessionUNI");
  RegisterSessionLineClass(TDiscountItem::ClassInfo(), "OwnerUNI");
}

// Mirrors InitDishStorage: a class registered there must be removed here.
void DoneDishStorage() {
  UnregisterSessionLineClass(TDish::ClassInfo());
  UnregisterSessionLineClass(TDiscountItem::ClassInfo());
}

// Makes the classes known by name, as loading needs, and lists the codes of the three seat errors
// declared at the top.
void InitDishClasses() {
  RegisterClasses({TDish::ClassInfo(), TModiItem::ClassInfo(), TConsumItem::ClassInfo(), TVoidItem::ClassInfo(),
                   TDiscountItem::ClassInfo(), tChargeLine::ClassInfo(), TModiItems::ClassInfo(),
                   TConsumators::ClassInfo(), TDiscounts::ClassInfo(), TVoids::ClassInfo(),
                   TComboItemList::ClassInfo(), TCheckMarkingData::ClassInfo()});
  InitPortionClasses();
  ExceptErrors({7055, 7079, 7080});
}

// The widest class a sub-item list accepts; lists with one kind of item narrow it below.
TClass TDishSubItemList::ItemClass() const { return TDishSubItem::ClassInfo(); }

TClass TModiItems::ItemClass() const { return TModiItem::ClassInfo(); }

TClass TVoids::ItemClass() const { return TVoidItem::ClassInfo(); }

TClass TComboItemList::ItemClass() const { return TDish::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TDishSubItem)
QV_CLASS_IMPL(TDishSubItemList)
QV_CLASS_IMPL(TModiItems)
QV_CLASS_IMPL(TConsumators)
QV_CLASS_IMPL(TVoids)
QV_CLASS_IMPL(TDiscounts)
QV_CLASS_IMPL(TModiItem)
QV_CLASS_IMPL(TConsumItem)
QV_CLASS_IMPL(TVoidItem)
QV_CLASS_IMPL(TDiscountItem)
QV_CLASS_IMPL(tChargeLine)
QV_CLASS_IMPL(TComboItemList)
QV_CLASS_IMPL(TDish)
}  // namespace qv
