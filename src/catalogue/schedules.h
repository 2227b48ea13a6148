#pragma once
// Availability schedules (AVAILABILITYSCHEDULES, 198, and the local
// AVAILABILITYSCHDLOCAL, 81): per sale point, the period in which a
// saleable item is available and its tax group there; and the availability
// service the reference layer asks whether an item may be sold.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "catalogue/catitems.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

// The 16-byte key: sale point kind, sale point, table, ident, each 4 bytes
// little-endian.
std::string ScheduleKey(int32_t kind, int32_t point, int32_t table, int32_t ident);

class TAvailabilityScheduleItemCommon : public TCatRecordItem {
  QV_CLASS(TAvailabilityScheduleItemCommon, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  int32_t FSalePntKind = 0, FObjectRefNo = 0;
  TLinkToSomeItem FSalePointID, FObjectIdent;
  TLinkToSchedulePeriod FAvailPeriod;
  TLinkToTaxDishType FTaxGroup;
  std::string Key() const { return ScheduleKey(FSalePntKind, FSalePointID, FObjectRefNo, FObjectIdent); }
  // The same four numbers as the look-up map's key.
  struct TMapKey {
    int32_t Kind = 0, Point = 0, Table = 0, Ident = 0;
    bool operator==(const TMapKey&) const = default;
  };
  TMapKey MapKey() const { return {FSalePntKind, int32_t(FSalePointID), FObjectRefNo, int32_t(FObjectIdent)}; }
  // Order 0 ("SalePntKind, SalePointID, ObjectRefNo, ObjectIdent"): the key.
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;

 private:
  QV_PROPERTIES {
    QV_FIELD(SalePntKind);
    QV_FIELD(SalePointID);
    QV_FIELD(ObjectRefNo);
    QV_FIELD(ObjectIdent);
    QV_FIELD(AvailPeriod);
    QV_FIELD(TaxGroup);
  }
};
class TAvailabilityScheduleItemGlobal : public TAvailabilityScheduleItemCommon {
  QV_CLASS(TAvailabilityScheduleItemGlobal, TAvailabilityScheduleItemCommon)
 public:
  using TAvailabilityScheduleItemCommon::TAvailabilityScheduleItemCommon;
};
class TAvailabilityScheduleItemLocals : public TAvailabilityScheduleItemCommon {
  QV_CLASS(TAvailabilityScheduleItemLocals, TAvailabilityScheduleItemCommon)
 public:
  using TAvailabilityScheduleItemCommon::TAvailabilityScheduleItemCommon;
};

// The schedule items by key, in a hash map built on the first look-up and
// kept by the change notifications (read and changed on the task thread).
// The map is keyed by the four numbers themselves: the 16-byte text key is
// one byte past what a string holds without the heap, and prices ask the
// schedules for every dish line.
class TAvailabilityScheduleCollCommon : public TReferentCollection {
  QV_CLASS(TAvailabilityScheduleCollCommon, TReferentCollection)
 public:
  TAvailabilityScheduleCollCommon() = default;
  TAvailabilityScheduleItemCommon* Find(int32_t kind, int32_t point, int32_t table, int32_t ident);
  // 0 without a record.
  int32_t AvailPeriodOf(int32_t kind, int32_t point, int32_t table, int32_t ident);
  int32_t TaxGroupOf(int32_t kind, int32_t point, int32_t table, int32_t ident);
  // Writes a value into the key's record: a missing record is made only for
  // a non-zero value; a failed write is cancelled and raised again. A tax
  // group of 0 deletes a record without a period; a period of 0 keeps it.
  void SetAvailPeriod(int32_t kind, int32_t point, int32_t table, int32_t ident, int32_t period);
  void SetTaxGroup(int32_t kind, int32_t point, int32_t table, int32_t ident, int32_t group);
  // The tax group at restaurant (kind 137).
  void SetRestaurantTaxGroup(int32_t restaurant, int32_t table, int32_t ident, int32_t group) {
    SetTaxGroup(kRefRestaurants, restaurant, table, ident, group);
  }
  void AfterLoad(uint8_t kind) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

 private:
  void Build();
  void SetValue(int32_t kind, int32_t point, int32_t table, int32_t ident, int32_t value, bool taxGroup);
  bool FBuilt = false;
  struct TMapKeyHash {
    size_t operator()(const TAvailabilityScheduleItemCommon::TMapKey& k) const noexcept {
      uint64_t h = uint32_t(k.Kind);
      for (int32_t v : {k.Point, k.Table, k.Ident}) h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(v);
      return size_t(h ^ (h >> 29));
    }
  };
  std::unordered_map<TAvailabilityScheduleItemCommon::TMapKey, TAvailabilityScheduleItemCommon*, TMapKeyHash> FMap;
};
QV_CAT_COLLECTION(TAvailabilityScheduleCollGlobal, TAvailabilityScheduleCollCommon)
QV_CAT_COLLECTION(TAvailabilityScheduleCollLocals, TAvailabilityScheduleCollCommon)

// Is-available: the period of (137, restaurant, table, ident) in the global
// schedules, else the local ones; available without a period, with a
// missing or inactive period, or when the period is active at the moment.
bool IsScheduledAvailable(int32_t restaurant, int32_t table, int32_t ident, double dateTime);
// The tax group of the item at the restaurant, else at its region (135),
// franchise (182) or concept (136) as sale point; 0 without one.
int32_t ScheduledTaxGroup(int32_t restaurant, int32_t table, int32_t ident);
// The default fiscal group for a restaurant: its own, else the first up its
// region tree, its franchise's, its concept's; 0 when none names one.
int32_t RestaurantDefaultTaxDishType(TReferentItem* restaurant);
// The availability of a saleable item per restaurant as properties:
// "RESTAURANTS^<ident>" (a TLinkToSchedulePeriod) reads and writes the
// item's period in the global schedules. Offered for the active restaurants
// of the current cash group's restaurant and restaurant 2, every active one
// when the current restaurant is 2.
class TPropEnumAvailabilitySchedule : public TCustPropEnumerator {
 public:
  void EnumProps(TClass itemClass, int32_t option, bool flag, TStrings* lines, TPropList& list) override;
};

// Registers the availability service with the reference layer (the
// catalogue's start); nil unregisters it.
void RegisterAvailabilityService(bool on);

}  // namespace qv
