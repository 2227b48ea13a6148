#pragma once
// Restaurants (RESTAURANTS, 137), the root of the site tree, and what groups
// them: regions (135, a tree that fixes the national currency), concepts
// (136) and franchises (182); the tariff references: tariff details under
// tariff menu items (140), tariffication types (144) and entrance card types
// (150); business periods (168).
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "catalogue/stations.h"
#include "refs/items/nameditems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// A tariff detail's order type (CHANGEABLEORDERTYPES, 32) and order category
// (UNCHANGEABLEORDERTYPES, 44).
QV_NAMED_INT(TLinkToOrderType)
QV_NAMED_INT(TLinkToOrderCategory)

// Region a contains region b: a is b or is met following Parent up from b.
// A region missing on the way is the not-found error; a region met twice (a
// cycle in loaded data) ends the walk: false.
bool RegionContains(int32_t a, int32_t b);

// The protection of restaurants, whatever the caller's level: the root (0)
// takes no leaf items, restaurant 2 is neither deleted nor deactivated,
// every other one takes no subgroups.
uint8_t RestaurantPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

// ---- restaurants --------------------------------------------------------------------

class TQV7Restaurant : public TCatNamedClassifierItem, public IDefaultTaxDishTypeHolder {
  QV_CLASS(TQV7Restaurant, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TPrinterAssigns* GetPrinterAssigns() { return &FPrinterAssigns; }
  class Meta : public TCatNamedClassifierItem::Meta {
   public:
    // One property per printer purpose, its device in PrinterAssigns;
    // offered for active purposes but 6 and 7.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
    // "DepotraCode=?" after the codes; filled from the warehouse codes.
    void ListAutoValueProps(TStringList* list) const override;
    void FillAutoValueProps(int32_t number, TStringList* list) const override;
  };
  TPrinterAssignProp GetPurposePrinter(int32_t purpose) { return TPrinterAssignProp(FPrinterAssigns.GetPrinter(purpose)); }
  void SetPurposePrinter(int32_t purpose, TPrinterAssignProp device) { FPrinterAssigns.SetPrinter(purpose, device); }
  // Degrees times 10^10; a write beyond 90 (latitude) or 180 (longitude)
  // degrees is ignored.
  static constexpr int64_t kCoordinateScale = 10000000000LL;
  TLinkToAccessObjectRight FEditRight;
  int16_t FRightLvl = 0;
  dynstr040 FOwner;
  TLinkToRestaurantConcept FConcept;
  TLinkToRestaurantRegion FRegion;
  TLinkToRestaurantFranchise FFranchise;
  std::string FAddress;
  TGUIDString FAddressGUID;
  TLinkToTradeGroup FDepotra4TradeGroup;
  TLinkToPriceTypeUsual FDepotra4Price;
  TDateTime FOpeningDate = 0;
  TLinkToOperationalHours FOperationalHours;
  int32_t FVersionCRC = 0, FDocsExchangeDaysToSend = 0;
  std::string FDocsExchangeHttpAddr;
  TLinkToCashGroup FMainCashGroup;
  TLinkToTaxDishType FDefaultTaxDishType;
  int32_t GetDefaultTaxDishType() const override { return FDefaultTaxDishType; }
  // Written and stored as given; read as the catalogue's basic currency
  // (the first active currency marked basic), 0 when there is none.
  TLinkToCurrency GetBasicCurrency();
  void SetBasicCurrency(TLinkToCurrency v) { FBasicCurrency = v; }
  std::string GetDepotraCode() const { return FDepotraCode; }
  void SetDepotraCode(std::string v) { FDepotraCode = v.substr(0, 4); }
  TCoordinate GetLocationLat() const { return FLocationLat; }
  void SetLocationLat(TCoordinate v) { SetCoordinate(FLocationLat, v, 90); }
  TCoordinate GetLocationLong() const { return FLocationLong; }
  void SetLocationLong(TCoordinate v) { SetCoordinate(FLocationLong, v, 180); }
  // The national currency of the restaurant's region (not stored); 0 for
  // ident 0 or without a region.
  TLinkToCurrency GetNationalCurrency();
  // Code + 10000 x the ExtCode of system parameter 108 for a code below
  // 10000, else -1.
  int32_t GetFullRestaurantCode();
  void SetExtCodeProp(int32_t v) { SetExtCode(v); }
  // A new code of an active restaurant resets VersionCRC.
  void SetItemCode(int32_t v) override;
  TDateTime GetFinancialAccStartDate() const { return FFinancialAccStartDate; }
  // Edited by a user in the loaded table: a day before today fails (3552).
  void SetFinancialAccStartDate(TDateTime v);
  TQVCashSystem GetCashSystem() const { return FCashSystem; }
  // Not while a cash group of the restaurant still runs stations or devices
  // (3145).
  void SetCashSystem(TQVCashSystem v);
  // The version checksum stays out of logs and exports.
  bool IsHiddenProp(const std::string& name) override;
  // An active restaurant needs a national currency (3020).
  void Validate() override;
  // A printer purpose the restaurant assigns must not be assigned by an
  // active station of its cash groups as well (5084).
  void ValidateActivation() override;

 private:
  TPrinterAssigns FPrinterAssigns{TPrinterAssignForRestaurant::ClassInfo()};
  TLinkToCurrency FBasicCurrency;
  std::string FDepotraCode;
  TCoordinate FLocationLat{0}, FLocationLong{0};
  TDateTime FFinancialAccStartDate = 0;
  TQVCashSystem FCashSystem = qvcsQV7;
  static void SetCoordinate(TCoordinate& field, TCoordinate v, int64_t maxDegrees);
  QV_PROPERTIES {
    QV_PROP(ExtCode, GetExtCode, SetExtCodeProp);
    QV_FIELD(EditRight);
    QV_FIELD(RightLvl);
    QV_FIELD(Owner);
    QV_FIELD(Concept);
    QV_FIELD(Region);
    QV_FIELD(Franchise);
    QV_PROP(BasicCurrency, GetBasicCurrency, SetBasicCurrency);
    QV_PROP_RO(NationalCurrency, GetNationalCurrency).Stored(false);
    QV_FIELD(Address);
    QV_FIELD(AddressGUID);
    QV_FIELD(Depotra4TradeGroup);
    QV_FIELD(Depotra4Price);
    QV_PROP(DepotraCode, GetDepotraCode, SetDepotraCode);
    QV_FIELD(OpeningDate);
    QV_PROP(LocationLat, GetLocationLat, SetLocationLat);
    QV_PROP(LocationLong, GetLocationLong, SetLocationLong);
    QV_FIELD(OperationalHours);
    QV_PROP_RO(FullRestaurantCode, GetFullRestaurantCode).Stored(false);
    QV_PROP(FinancialAccStartDate, GetFinancialAccStartDate, SetFinancialAccStartDate);
    QV_FIELD(VersionCRC);
    QV_FIELD(DocsExchangeHttpAddr);
    QV_FIELD(DocsExchangeDaysToSend);
    QV_FIELD(MainCashGroup);
    QV_FIELD(DefaultTaxDishType);
    QV_PROP(CashSystem, GetCashSystem, SetCashSystem);
    QV_PROP_RO(PrinterAssigns, GetPrinterAssigns);
  }
};
class TQV7Restaurants : public TClassifier {
  QV_CLASS(TQV7Restaurants, TClassifier)
 public:
  TQV7Restaurants() = default;
  std::string GetFieldName(const std::string& name) override;
};

// ---- regions, concepts, franchises ---------------------------------------------------

class TQV7RestaurantRegion : public TCatNamedClassifierItem, public IDefaultTaxDishTypeHolder {
  QV_CLASS(TQV7RestaurantRegion, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 135; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToRestaurantRegion))

 public:
  TDTInterval FUTCOffsets{0};
  TLinkToCurrency FNationalCurrency;
  TLinkToTaxDishType FDefaultTaxDishType;
  int32_t GetDefaultTaxDishType() const override { return FDefaultTaxDishType; }
  // The national currency must exist, at rate 1.0 (618), without a category
  // limit (565) and with a full maximal percent (4165).
  void ValidateActivation() override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToRestaurantRegion));
    QV_FIELD(UTCOffsets);
    QV_FIELD(NationalCurrency);
    QV_FIELD(DefaultTaxDishType);
  }
};
QV_CAT_COLLECTION(TQV7RestaurantRegions, TClassifier)

class TQV7RestaurantConcept : public TCatNamedClassifierItem, public IDefaultTaxDishTypeHolder {
  QV_CLASS(TQV7RestaurantConcept, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TLinkToTaxDishType FDefaultTaxDishType;
  int32_t GetDefaultTaxDishType() const override { return FDefaultTaxDishType; }

 private:
  QV_PROPERTIES { QV_FIELD(DefaultTaxDishType); }
};

class TRestaurantFranchise : public TCatNamedClassifierItem, public IDefaultTaxDishTypeHolder {
  QV_CLASS(TRestaurantFranchise, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TLinkToTaxDishType FDefaultTaxDishType;
  int32_t GetDefaultTaxDishType() const override { return FDefaultTaxDishType; }

 private:
  QV_PROPERTIES { QV_FIELD(DefaultTaxDishType); }
};
QV_CAT_COLLECTION(TRestaurantFranchises, TReferentCollection)

// ---- tariffs ------------------------------------------------------------------------

QV_ENUM(TTariffDetailFlag, tdReplaceName, tdSwitchOff)
QV_SET_NAME(TTariffDetailFlags, TTariffDetailFlag)

// One charging rule of a tariff menu item; the details of one item are
// ordered by Priority, the first being the item's default detail.
class TTariffDetail : public TCatNamedClassifierItem {
  QV_CLASS(TTariffDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 10; }
  QV_CAT_LINK_ACCESSORS((TarifMenuItem, TLinkToQV7MenuItem))

 public:
  int32_t FPriority = 0;
  TMoney FPrice{0};
  TLinkToPeriod FTariffDetailPeriod;
  TLinkToOrderType FTariffDetailCOT;
  TLinkToOrderCategory FTariffDetailUOT;
  int32_t FTariffDetailTable = 0, FTariffDetailGuestType = 0, FTariffDetailTarifficType = 0,
          FTariffDetailPlovisDefaulter = 0;
  tIntTime FTariffDetailMaxDuration;
  TPercent FTariffDetailConsumPercent{0}, FTariffDetailBonusPercent{0};
  TTariffDetailFlags FFlags;
  // Guest counts below 0 are stored as 0.
  int32_t GetTariffDetailFromGuest() const { return FFromGuest; }
  void SetTariffDetailFromGuest(int32_t v) { FFromGuest = v < 0 ? 0 : v; }
  int32_t GetTariffDetailToGuest() const { return FToGuest; }
  void SetTariffDetailToGuest(int32_t v) { FToGuest = v < 0 ? 0 : v; }
  TLinkToQV7MenuItemTarif GetLinkedTariffId() const { return FLinkedTariffId; }
  // A tariff to continue with: the detail no longer switches the tariff off.
  void SetLinkedTariffId(TLinkToQV7MenuItemTarif v);
  bool GetReplaceTariffName() const { return FFlags.Contains(tdReplaceName); }
  void SetReplaceTariffName(bool v) { SetIndexedFlag(FFlags, 0, v); }
  bool GetTariffSwitchOff() const { return FFlags.Contains(tdSwitchOff); }
  void SetTariffSwitchOff(bool v) { SetIndexedFlag(FFlags, 1, v); }
  // The tariff chains of the owning item must not come back to it (7020).
  void ValidateActivation() override;
  // Deactivating the default detail of an active tariff needs an active
  // successor (5086).
  void ValidateDeactivation() override;

 private:
  int32_t FFromGuest = 0, FToGuest = 0;
  TLinkToQV7MenuItemTarif FLinkedTariffId;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((TarifMenuItem, TLinkToQV7MenuItem));
    QV_FIELD(Priority);
    QV_FIELD(Price);
    QV_FIELD(TariffDetailPeriod);
    QV_FIELD(TariffDetailCOT);
    QV_FIELD(TariffDetailUOT);
    QV_FIELD(TariffDetailTable);
    QV_FIELD(TariffDetailGuestType);
    QV_FIELD(TariffDetailTarifficType);
    QV_FIELD(TariffDetailPlovisDefaulter);
    QV_FIELD(TariffDetailMaxDuration);
    QV_PROP(TariffDetailFromGuest, GetTariffDetailFromGuest, SetTariffDetailFromGuest);
    QV_PROP(TariffDetailToGuest, GetTariffDetailToGuest, SetTariffDetailToGuest);
    QV_FIELD(TariffDetailConsumPercent);
    QV_FIELD(TariffDetailBonusPercent);
    QV_PROP(LinkedTariffId, GetLinkedTariffId, SetLinkedTariffId);
    QV_FIELD(Flags);
    QV_PROP(ReplaceTariffName, GetReplaceTariffName, SetReplaceTariffName).Stored(false);
    QV_PROP(TariffSwitchOff, GetTariffSwitchOff, SetTariffSwitchOff).Stored(false);
  }
};

class TTariffDetails : public TPriorityCollection {
  QV_CLASS(TTariffDetails, TPriorityCollection)
 public:
  TTariffDetails() = default;
  std::string ItemParentFieldName() const override { return "TarifMenuItem"; }
  // The details of a tariff in priority order (deleted ones left out).
  std::vector<TTariffDetail*> DetailsOf(int32_t tariff);
  // The default detail of an active tariff may leave its place only to an
  // active detail (5086).
  void CheckDefaultRemoval(TTariffDetail* detail);
  void UpdateItemPriority(TReferentItem* item, TReferentItem* target) override;
  void CheckCanDelete(TReferentItem* item) override;
  void DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent = false,
                  TRefDataVersion newVersion = 0, bool noWait = false) override;
};

class TTarifficationType : public TCatVisualNamedItem {
  QV_CLASS(TTarifficationType, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t FRightLvl = 0;
  TLinkToPeriod FTariffTypePeriod;
  int32_t FPauseTime = 0;

 private:
  QV_PROPERTIES {
    QV_FIELD(RightLvl);
    QV_FIELD(TariffTypePeriod);
    QV_FIELD(PauseTime);
  }
};

class TEntranceCardType : public TCatNamedClassifierItem {
  QV_CLASS(TEntranceCardType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TMoney FPrepayAmount{0}, FMinimalAmount{0}, FLimitAmountAt{0};
  int32_t FPrepayCurrID = 0, FPrepayReasonID = 0;
  TLinkToUndistributedMarkup FMinChargeItem;
  TLinkToEmployee FCheckWaiter;
  int32_t FGuestType = 0;
  TLinkToQV7MenuItemTarif FTariffication;

 private:
  QV_PROPERTIES {
    QV_FIELD(PrepayAmount);
    QV_FIELD(MinimalAmount);
    QV_FIELD(LimitAmountAt);
    QV_FIELD(PrepayCurrID);
    QV_FIELD(PrepayReasonID);
    QV_FIELD(MinChargeItem);
    QV_FIELD(CheckWaiter);
    QV_FIELD(GuestType);
    QV_FIELD(Tariffication);
  }
};

QV_CAT_ITEM(TBusinessPeriod, TCatNamedClassifierItem, 0)
QV_CAT_COLLECTION(TBusinessPeriods, TReferentCollection)

}  // namespace qv
