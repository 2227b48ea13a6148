/*
 * Answers which schedule period and which tax group apply to a catalogue object at a sale point,
 * and edits the rows that say so. Rows are addressed by the kind of point, the point, the object's
 * table and its ident; each collection finds them through a map built on first use and kept in
 * step by change notifications. Availability questions look for a period row and then ask that
 * period about the time. Tax groups fall back from the restaurant to wider levels. Object
 * properties, one per listed restaurant, read and write the same rows.
 */
#include "catalogue/schedules.h"

#include <cstring>
#include <set>

#include "base/object/assertion.h"
#include "catalogue/catlookup.h"
#include "catalogue/periods.h"
#include "catalogue/stations.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
using catlookup::ItemIn;

namespace {

// Least significant byte first on every machine: 198 becomes C6 00 00 00. The unsigned copy keeps
// the shifts well defined for negative numbers. Bytewise order is not numeric order: 256 sorts
// before 1.
void PutLE(std::string& key, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) key.push_back(char((u >> (8 * i)) & 0xFF));
}

// Null both when the reference is absent and when it is of another class, so callers test the
// result.
TAvailabilityScheduleCollCommon* Schedules(int32_t number) {
  return dynamic_cast<TAvailabilityScheduleCollCommon*>(FindReferenceByNumber(number));
}

// 0 stands for no link, also for a null item or a class without that property.
int32_t LinkOf(TReferentItem* item, const char* name) {
  const TPropInfo* p = item ? item->ClassType()->FindProp(name) : nullptr;
  return p ? int32_t(GetOrdProp(item, p)) : 0;
}

class TAvailabilityService : public IAvailabilityChecker {
 public:
  bool IsAvailable(int32_t salePoint, int32_t collectionNumber, double dateTime, int32_t ident) override {
    // The interface passes the time before the ident; here the time goes last.
    return IsScheduledAvailable(salePoint, collectionNumber, ident, dateTime);
  }
};

}  // namespace

// Four fixed-width parts make 16 bytes, so no separator is needed and different tuples cannot give
// the same key.
std::string ScheduleKey(int32_t kind, int32_t point, int32_t table, int32_t ident) {
  std::string key;
  key.reserve(16);
  PutLE(key, kind);
  PutLE(key, point);
  PutLE(key, table);
  PutLE(key, ident);
  return key;
}

std::string TAvailabilityScheduleItemCommon::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return Key();
  return TCatRecordItem::GetSecondaryOrderKeyOf(orderType);
}

// The map holds plain pointers to the collection's rows. If two rows share a key, the one with the
// higher index wins.
void TAvailabilityScheduleCollCommon::Build() {
  FMap.clear();
  FMap.reserve(size_t(Count()) * 2 + 100);
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* s = dynamic_cast<TAvailabilityScheduleItemCommon*>(ItemAt(i))) FMap[s->MapKey()] = s;
  FBuilt = true;
}

TAvailabilityScheduleItemCommon* TAvailabilityScheduleCollCommon::Find(int32_t kind, int32_t point, int32_t table,
                                                                       int32_t ident) {
  if (!FBuilt) Build();
  auto it = FMap.find(TAvailabilityScheduleItemCommon::TMapKey{kind, point, table, ident});
  return it != FMap.end() ? it->second : nullptr;
}

int32_t TAvailabilityScheduleCollCommon::AvailPeriodOf(int32_t kind, int32_t point, int32_t table, int32_t ident) {
  auto* s = Find(kind, point, table, ident);
  return s ? int32_t(s->FAvailPeriod) : 0;
}

int32_t TAvailabilityScheduleCollCommon::TaxGroupOf(int32_t kind, int32_t point, int32_t table, int32_t ident) {
  auto* s = Find(kind, point, table, ident);
  return s ? int32_t(s->FTaxGroup) : 0;
}

// Setting a value creates the row on demand, under the same four parts by which Find looks it up.
void TAvailabilityScheduleCollCommon::SetValue(int32_t kind, int32_t point, int32_t table, int32_t ident,
                                               int32_t value, bool taxGroup) {
  TAvailabilityScheduleItemCommon* s = Find(kind, point, table, ident);
  if (!s) {
    // A missing row already reads as 0, so none is created to hold it.
    if (value == 0) return;
    s = dynamic_cast<TAvailabilityScheduleItemCommon*>(CreateNewItem(0));
    QV_ASSERT(s, "QV7Schedules", "TAvailabilityScheduleCollCommon.SetValue: not a schedule item");
    s->FSalePntKind = kind;
    s->FSalePointID = TLinkToSomeItem(point);
    s->FObjectRefNo = table;
    s->FObjectIdent = TLinkToSomeItem(ident);
  } else {
    // Without a period and a tax group the row would say nothing, so it is deleted. A row with
    // period 5 stays, with tax group 0.
    if (taxGroup && value == 0 && int32_t(s->FAvailPeriod) == 0) {
      s->Delete();
      return;
    }
    s->Edit();
  }
  try {
    if (taxGroup) s->FTaxGroup = TLinkToTaxDishType(value);
    else s->FAvailPeriod = TLinkToSchedulePeriod(value);
    s->Post();
  } catch (...) {
    // Stands before Cancel, so an exception it passes on leaves without cancelling the edit.
    RethrowIfTaskTerminate();
    s->Cancel();
    throw;
  }
}

void TAvailabilityScheduleCollCommon::SetAvailPeriod(int32_t kind, int32_t point, int32_t table, int32_t ident,
                                                     int32_t period) {
  SetValue(kind, point, table, ident, period, false);
}

void TAvailabilityScheduleCollCommon::SetTaxGroup(int32_t kind, int32_t point, int32_t table, int32_t ident,
                                                  int32_t group) {
  SetValue(kind, point, table, ident, group, true);
}

// A load can replace the rows, so the old pointers are dropped and the next Find builds the map
// again.
void TAvailabilityScheduleCollCommon::AfterLoad(uint8_t kind) {
  TReferentCollection::AfterLoad(kind);
  FBuilt = false;
  FMap.clear();
}

void TAvailabilityScheduleCollCommon::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument,
                                                  TReferentItem* other, int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  // Nothing to maintain yet: the first Find will read the rows as they are then.
  if (!FBuilt) return;
  auto* s = dynamic_cast<TAvailabilityScheduleItemCommon*>(item);
  if (s && (change == nInserted || change == nUpdated)) {
    // A changed key leaves the old entry behind: drop any entry of the item.
    for (auto it = FMap.begin(); it != FMap.end();)
      it = it->second == s ? FMap.erase(it) : std::next(it);
    FMap[s->MapKey()] = s;
  } else if (s && change == nDeleted) {
    for (auto it = FMap.begin(); it != FMap.end();)
      it = it->second == s ? FMap.erase(it) : std::next(it);
  } else {
    // Any other change, or an item that is no schedule row, cannot be applied to single entries;
    // the next Find rebuilds the map.
    FBuilt = false;
    FMap.clear();
  }
}

// Reference 198 is asked first and 81 only when it gives no period: 0 from 198 and 7 from 81 means
// period 7. No period, a missing one or one inactive in its hierarchy sets no restriction.
bool IsScheduledAvailable(int32_t restaurant, int32_t table, int32_t ident, double dateTime) {
  int32_t period = 0;
  for (int32_t number : {198, 81})
    if (TAvailabilityScheduleCollCommon* c = Schedules(number); c && period == 0)
      period = c->AvailPeriodOf(kRefRestaurants, restaurant, table, ident);
  if (period == 0) return true;
  TReferentCollection* periods = FindReferenceByNumber(2);
  auto* p = periods ? dynamic_cast<TPeriod*>(periods->FindItem(period)) : nullptr;
  if (!p || !IsItemActiveInHierarchy(p)) return true;
  return p->IsActiveAt(dateTime);
}

// The first non-zero group wins, from the restaurant through region and franchise to concept. If
// restaurant 12 has no group but its region has 5, the result is 5 and the franchise is not asked.
// Only the directly linked region counts, not its parents.
int32_t ScheduledTaxGroup(int32_t restaurant, int32_t table, int32_t ident) {
  TAvailabilityScheduleCollCommon* c = Schedules(198);
  if (!c) return 0;
  if (int32_t g = c->TaxGroupOf(kRefRestaurants, restaurant, table, ident)) return g;
  TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants);
  TReferentItem* r = restaurants ? restaurants->FindItem(restaurant) : nullptr;
  if (!r) return 0;
  const struct {
    int32_t Table;
    const char* Link;
  } levels[] = {{135, "Region"}, {182, "Franchise"}, {136, "Concept"}};
  for (const auto& l : levels)
    if (int32_t point = LinkOf(r, l.Link))
      if (int32_t g = c->TaxGroupOf(l.Table, point, table, ident)) return g;
  return 0;
}

namespace {
int32_t DefaultGroupOf(TReferentItem* item) {
  auto* holder = dynamic_cast<IDefaultTaxDishTypeHolder*>(item);
  return holder ? holder->GetDefaultTaxDishType() : 0;
}
}  // namespace

// The restaurant's own default comes first, then its region and that region's parents, then
// franchise and concept.
int32_t RestaurantDefaultTaxDishType(TReferentItem* restaurant) {
  if (!restaurant) return 0;
  if (int32_t own = DefaultGroupOf(restaurant)) return own;
  std::set<int32_t> seen;
  // The set ends the climb when parents form a loop: after 3, 8, 3 the second insert of 3 fails.
  for (int32_t region = LinkOf(restaurant, "Region"); region != 0 && seen.insert(region).second;) {
    TReferentItem* item = ItemIn(135, region);
    if (!item) break;
    if (int32_t g = DefaultGroupOf(item)) return g;
    region = LinkOf(item, "Parent");
  }
  if (int32_t g = DefaultGroupOf(ItemIn(182, LinkOf(restaurant, "Franchise")))) return g;
  return DefaultGroupOf(ItemIn(136, LinkOf(restaurant, "Concept")));
}

// ---- the schedule enumerator ------------------------------------------------------------

namespace {

// The property's Index carries the restaurant ident that EnumProps gave it.
void ScheduleGet(const TPropInfo& prop, TObject* obj, TPropValue& out) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  TAvailabilityScheduleCollCommon* c = Schedules(198);
  out = int64_t(item && c ? c->AvailPeriodOf(kRefRestaurants, prop.Index, item->GetCollectionNumber(),
                                             item->GetIdent())
                          : 0);
}

// Writes to 198 only; a value that is not an integer is ignored.
void ScheduleSet(const TPropInfo& prop, TObject* obj, TPropValue&& value) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  TAvailabilityScheduleCollCommon* c = Schedules(198);
  const int64_t* period = std::get_if<int64_t>(&value);
  if (item && c && period)
    c->SetAvailPeriod(kRefRestaurants, prop.Index, item->GetCollectionNumber(), item->GetIdent(),
                      int32_t(*period));
}

// The value lives in a schedule row, so it is not stored with the object as well.
bool ScheduleStored(const TPropInfo&, TObject*) { return false; }

}  // namespace

void TPropEnumAvailabilitySchedule::EnumProps(TClass, int32_t, bool, TStrings* lines, TPropList& list) {
  TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants);
  if (!restaurants) return;
  if (lines) lines->Add("[Schedule=Schedule (accessibility list)]//");
  TCashGroup* group = GetCurrentCashGroup();
  const int32_t current = group ? int32_t(group->GetLink_Restaurant()) : 0;
  const std::string table = restaurants->Name();
  int16_t nameIndex = 0;
  for (int32_t i = 0; i < restaurants->Count(); ++i) {
    TReferentItem* r = restaurants->ItemAt(i);
    const int32_t ident = r->GetIdent();
    // With current restaurant 2 all active ones are listed; with 5, only 5 and 2; without a cash
    // group, only 2.
    if (ident == 0 || !r->IsActive() || (current != 2 && ident != current && ident != 2)) continue;
    AddProp(list, TypeInfo<TLinkToSchedulePeriod>(), ScheduleStored, ScheduleSet, ScheduleGet, ident, nameIndex++,
            table + "^" + std::to_string(ident));
  }
}

void RegisterAvailabilityService(bool on) {
  // Static, so the published pointer stays valid after this call returns.
  static TAvailabilityService service;
  if (on) AvailabilityChecker = &service;
  else if (AvailabilityChecker == &service) AvailabilityChecker = nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TAvailabilityScheduleItemCommon)
QV_CLASS_IMPL(TAvailabilityScheduleItemGlobal)
QV_CLASS_IMPL(TAvailabilityScheduleItemLocals)
QV_CLASS_IMPL(TAvailabilityScheduleCollCommon)
QV_CLASS_IMPL(TAvailabilityScheduleCollGlobal)
QV_CLASS_IMPL(TAvailabilityScheduleCollLocals)
}  // namespace qv
