#pragma once
// Availability schedules (AVAILABILITYSCHEDULES, 198, and the local
// AVAILABILITYSCHDLOCAL, 81): per sale point, the period in which a
// saleable item is available and its tax group there; and the availability
// service the reference layer asks whether an item may be sold.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "catalogue/catitems.h"

namespace qv {

// The 16-byte key: sale point kind, sale point, table, ident, each 4 bytes
// little-endian.
std::string ScheduleKey(int32_t kind, int32_t point, int32_t table, int32_t ident);
constexpr int32_t kRestaurantsTable = 137;

class TAvailabilityScheduleItemCommon : public TCatRecordItem {
  QV_CLASS(TAvailabilityScheduleItemCommon, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  int32_t FSalePntKind = 0, FObjectRefNo = 0;
  TLinkToSomeItem FSalePointID, FObjectIdent;
  TLinkToSchedulePeriod FAvailPeriod;
  TLinkToTaxDishType FTaxGroup;
  std::string Key() const { return ScheduleKey(FSalePntKind, FSalePointID, FObjectRefNo, FObjectIdent); }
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
class TAvailabilityScheduleCollCommon : public TReferentCollection {
  QV_CLASS(TAvailabilityScheduleCollCommon, TReferentCollection)
 public:
  TAvailabilityScheduleCollCommon() = default;
  TAvailabilityScheduleItemCommon* Find(int32_t kind, int32_t point, int32_t table, int32_t ident);
  // 0 without a record.
  int32_t AvailPeriodOf(int32_t kind, int32_t point, int32_t table, int32_t ident);
  int32_t TaxGroupOf(int32_t kind, int32_t point, int32_t table, int32_t ident);
  void AfterLoad(uint8_t kind) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

 private:
  void Build();
  bool FBuilt = false;
  std::unordered_map<std::string, TAvailabilityScheduleItemCommon*> FMap;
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
// Registers the availability service with the reference layer (the
// catalogue's start); nil unregisters it.
void RegisterAvailabilityService(bool on);

}  // namespace qv
