#include "catalogue/schedules.h"

#include <cstring>

#include "catalogue/periods.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

void PutLE(std::string& key, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) key.push_back(char((u >> (8 * i)) & 0xFF));
}

TAvailabilityScheduleCollCommon* Schedules(int32_t number) {
  return dynamic_cast<TAvailabilityScheduleCollCommon*>(FindReferenceByNumber(number));
}

int32_t LinkOf(TReferentItem* item, const char* name) {
  const TPropInfo* p = item ? item->ClassType()->FindProp(name) : nullptr;
  return p ? int32_t(GetOrdProp(item, p)) : 0;
}

class TAvailabilityService : public IAvailabilityChecker {
 public:
  bool IsAvailable(int32_t salePoint, int32_t collectionNumber, double dateTime, int32_t ident) override {
    return IsScheduledAvailable(salePoint, collectionNumber, ident, dateTime);
  }
};

}  // namespace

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

void TAvailabilityScheduleCollCommon::Build() {
  FMap.clear();
  FMap.reserve(size_t(Count()) * 2 + 100);
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* s = dynamic_cast<TAvailabilityScheduleItemCommon*>(ItemAt(i))) FMap[s->Key()] = s;
  FBuilt = true;
}

TAvailabilityScheduleItemCommon* TAvailabilityScheduleCollCommon::Find(int32_t kind, int32_t point, int32_t table,
                                                                       int32_t ident) {
  if (!FBuilt) Build();
  auto it = FMap.find(ScheduleKey(kind, point, table, ident));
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

void TAvailabilityScheduleCollCommon::AfterLoad(uint8_t kind) {
  TReferentCollection::AfterLoad(kind);
  FBuilt = false;
  FMap.clear();
}

void TAvailabilityScheduleCollCommon::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument,
                                                  TReferentItem* other, int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  if (!FBuilt) return;
  auto* s = dynamic_cast<TAvailabilityScheduleItemCommon*>(item);
  if (s && (change == nInserted || change == nUpdated)) {
    // A changed key leaves the old entry behind: drop any entry of the item.
    for (auto it = FMap.begin(); it != FMap.end();)
      it = it->second == s ? FMap.erase(it) : std::next(it);
    FMap[s->Key()] = s;
  } else if (s && change == nDeleted) {
    for (auto it = FMap.begin(); it != FMap.end();)
      it = it->second == s ? FMap.erase(it) : std::next(it);
  } else {
    FBuilt = false;
    FMap.clear();
  }
}

bool IsScheduledAvailable(int32_t restaurant, int32_t table, int32_t ident, double dateTime) {
  int32_t period = 0;
  for (int32_t number : {198, 81})
    if (TAvailabilityScheduleCollCommon* c = Schedules(number); c && period == 0)
      period = c->AvailPeriodOf(kRestaurantsTable, restaurant, table, ident);
  if (period == 0) return true;
  TReferentCollection* periods = FindReferenceByNumber(2);
  auto* p = periods ? dynamic_cast<TPeriod*>(periods->FindItem(period)) : nullptr;
  if (!p || !IsItemActiveInHierarchy(p)) return true;
  return p->IsActiveAt(dateTime);
}

int32_t ScheduledTaxGroup(int32_t restaurant, int32_t table, int32_t ident) {
  TAvailabilityScheduleCollCommon* c = Schedules(198);
  if (!c) return 0;
  if (int32_t g = c->TaxGroupOf(kRestaurantsTable, restaurant, table, ident)) return g;
  TReferentCollection* restaurants = FindReferenceByNumber(kRestaurantsTable);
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

void RegisterAvailabilityService(bool on) {
  static TAvailabilityService service;
  if (on) AvailabilityChecker = &service;
  else if (AvailabilityChecker == &service) AvailabilityChecker = nullptr;
}

}  // namespace qv
