#pragma once
// Usage conditions (FILTERS, 79): per kind of object, which object the cash
// station uses in a situation (an order category, a trade group, a layout
// scheme, a price type...) or whether a discount, parameter or award
// applies. The conditions of one (ParentObject, FilterType) stand in
// priority order; the first one is the default of a kind that has one.
// Also the selector details (SELECTORDETAILS, 29) and the generic item link
// (TAnyItemLink).
#include <cstdint>
#include <functional>
#include <string>

#include "catalogue/catitems.h"
#include "refs/items/nameditems.h"

namespace qv {

QV_ENUM(TFilterFlag, ffChOrder, ffUnchOrder, ffEmployee, ffPeriod, ffStation, ffTradeGroup, ffRole, ffTable, ffColors,
        ffLang, ffGuestType, ffTableGroup, ffHall, ffEmployeeGroup, ffBrigade, ffRestaurant, ffBegDate, ffEndDate,
        ffDefaulter, ffCashGroup, ffConception, ffRestRegion, ffFranchise, ffKurs)
QV_SET_NAME(TFilterFlags, TFilterFlag)

// What a filter type is about: the table of the chosen object, the table of
// the object the conditions belong to (0: none), whether the first
// condition is a default, and whether that default must always be there.
struct TFilterTypeInfo {
  int32_t ObjectTable = 0;
  int32_t ParentTable = 0;
  bool HasDefault = false;
  bool DefaultMandatory = false;
};
// The row of a type; a type outside the table reads as ftNone's row.
const TFilterTypeInfo& FilterTypeInfoOf(int32_t type);
// The display name of an item in a language.
std::string NameOfItem(TReferentItem* item, int32_t language);
// "MaketScheme" for ftMaketScheme: the type's name in messages.
std::string FilterTypeDisplayName(int32_t type);

class TFilter : public TClassifierItemBase {
  QV_CLASS(TFilter, TClassifierItemBase)
 public:
  using TClassifierItemBase::TClassifierItemBase;

  int32_t GetFilterType() const { return FFilterType; }
  // Both re-place the condition in the priority order.
  void SetFilterType(int32_t v);
  int32_t GetParentObject() const { return FParentObject; }
  void SetParentObject(int32_t v);
  int32_t FMObject = 0;
  int32_t FPriority = 0;
  TFilterFlags GetFilter_Flags() const { return FFlags; }
  // The default condition carries no conditions (535 in a loaded collection).
  void SetFilter_Flags(TFilterFlags v);
  bool GetUseFilter_Colors() const { return FFlags.Contains(ffColors); }
  void SetUseFilter_Colors(bool v);
  bool GetUseFilter_Lang() const { return FFlags.Contains(ffLang); }
  void SetUseFilter_Lang(bool v);

  int32_t FFilter_COT = 0, FFilter_UOT = 0;
  int32_t GetFilter_Employee() const { return FFilter_Employee; }
  // A set role that does not hold the new employee is cleared.
  void SetFilter_Employee(int32_t v);
  int32_t FFilter_Period = 0, FFilter_Station = 0, FFilter_TradeGroup = 0, FFilter_Role = 0;
  int32_t GetFilter_Table() const { return FFilter_Table; }
  // A set table group and hall follow the new table's.
  void SetFilter_Table(int32_t v);
  TVarnelColorDepth FFilter_Colors = cdBlackWhite;
  TDBLang FFilter_Lang = dblMain;
  int32_t FFilter_GuestType = 0, FFilter_TableGroup = 0, FFilter_HallPlan = 0, FFilter_EmployeeGroup = 0;
  TLinkToBrigade FFilter_Brigade;
  TLinkToRestaurant GetLink_Filter_Restaurant() const { return FFilter_Restaurant; }
  void SetLink_Filter_Restaurant(TLinkToRestaurant v) { FFilter_Restaurant = v; }
  TDateTime FFilter_StartAT = 0, FFilter_StopAT = 0;
  int32_t FFilter_Defaulter = 0;
  TLinkToCarvane FFilter_CashGroup;
  TLinkToRestaurantConcept FFilter_Concept;
  TLinkToRestaurantRegion FFilter_Region;
  TLinkToRestaurantFranchise FFilter_Franchise;
  TLinkToKurs FFilter_Kurs;
  int32_t FFilter_CustomEnum1 = 0, FFilter_CustomEnum2 = 0, FFilter_CustomEnum3 = 0, FFilter_CustomEnum4 = 0,
          FFilter_CustomEnum5 = 0;

  // The chosen object's name, else the parent object's; "Unknown Usage
  // Type", "Unknown Usage Collection" or "Unknown Usage Object" without one.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }
  std::string GetFilter_Name() { return DisplayName(0); }
  std::string DisplayName(int32_t language);
  TRecordStatus GetParentObjectStatus();
  // Order -1: (ParentObject, FilterType, Priority).
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  // Whether this is the first of its (ParentObject, FilterType) in a type
  // with a default.
  bool IsDefaultCondition();
  // Clears the flags without the 535 check (a condition becoming the default).
  void ClearFlagsForDefault() { FFlags = {}; }

 private:
  TFilterType GetFilterTypeProp() const { return TFilterType(FFilterType); }
  void SetFilterTypeProp(TFilterType v) { SetFilterType(v); }
  void Replace();
  int32_t FFilterType = 0, FParentObject = 0, FFilter_Employee = 0, FFilter_Table = 0;
  TLinkToRestaurant FFilter_Restaurant;
  TFilterFlags FFlags;
  QV_PROPERTIES {
    QV_PROP(FilterType, GetFilterTypeProp, SetFilterTypeProp);
    QV_PROP(ParentObject, GetParentObject, SetParentObject);
    QV_FIELD(MObject);
    QV_FIELD(Priority);
    QV_PROP(Filter_Flags, GetFilter_Flags, SetFilter_Flags);
    QV_FIELD(Filter_COT);
    QV_FIELD(Filter_UOT);
    QV_PROP(Filter_Employee, GetFilter_Employee, SetFilter_Employee);
    QV_FIELD(Filter_Period);
    QV_FIELD(Filter_Station);
    QV_FIELD(Filter_TradeGroup);
    QV_FIELD(Filter_Role);
    QV_PROP(Filter_Table, GetFilter_Table, SetFilter_Table);
    QV_FIELD(Filter_Colors);
    QV_FIELD(Filter_Lang);
    QV_FIELD(Filter_GuestType);
    QV_FIELD(Filter_TableGroup);
    QV_FIELD(Filter_HallPlan);
    QV_FIELD(Filter_EmployeeGroup);
    QV_FIELD(Filter_Brigade);
    QV_PROP(Filter_Restaurant, GetLink_Filter_Restaurant, SetLink_Filter_Restaurant);
    QV_FIELD(Filter_StartAT);
    QV_FIELD(Filter_StopAT);
    QV_FIELD(Filter_Defaulter);
    QV_FIELD(Filter_CashGroup);
    QV_FIELD(Filter_Concept);
    QV_FIELD(Filter_Region);
    QV_FIELD(Filter_Franchise);
    QV_FIELD(Filter_Kurs);
    QV_FIELD(Filter_CustomEnum1);
    QV_FIELD(Filter_CustomEnum2);
    QV_FIELD(Filter_CustomEnum3);
    QV_FIELD(Filter_CustomEnum4);
    QV_FIELD(Filter_CustomEnum5);
    QV_PROP(UseFilter_Colors, GetUseFilter_Colors, SetUseFilter_Colors).Stored(false);
    QV_PROP(UseFilter_Lang, GetUseFilter_Lang, SetUseFilter_Lang).Stored(false);
    QV_PROP_RO(Filter_Name, GetFilter_Name).Stored(false);
    QV_PROP_RO(ParentObjectStatus, GetParentObjectStatus).Stored(false);
  }
};

class TFilters : public TPriorityCollection {
  QV_CLASS(TFilters, TPriorityCollection)
 public:
  TFilters() = default;
  // The conditions of (parent, type) in priority order.
  std::vector<TFilter*> GroupOf(int32_t parent, int32_t type);
  // A move that changes the default: 536 for a mandatory default that would
  // name no active object; the new default's flags are cleared.
  void UpdateItemPriority(TReferentItem* item, TReferentItem* target) override;
  // Removing a mandatory default: 639 without a successor, 536 when the
  // successor names no active object.
  void CheckCanDelete(TReferentItem* item) override;
  void DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent = false,
                  TRefDataVersion newVersion = 0, bool noWait = false) override;

 private:
  void CheckDefaultRemoval(TReferentItem* item);
  void CheckNewDefault(TFilter* old, TFilter* successor);
};

// The condition lookup: the conditions of (parent, type) in priority order;
// without a test the first one. With a test, from the last to the first:
// the first one of a type with a default is taken without asking, any other
// when the test accepts it; a chosen object that is missing is logged (494)
// and skipped, an inactive one skipped. Nil when none applies.
using TFilterTest = std::function<bool(TFilter* condition)>;
TFilter* FindUsageCondition(int32_t parent, int32_t type, const TFilterTest* test);
// Whether a usage condition of the discount (ftDiscount) applies it
// automatically (its object is 3); the discounts ask it before manual entry
// is switched on.
bool DiscountUsedAutomatically(TReferentItem* discount);

// ---- selector details and item links --------------------------------------------------

QV_ENUM(TSelectorDetailFlag, sdfPlacedOnForm)
QV_SET_NAME(TSelectorDetailFlags, TSelectorDetailFlag)

class TSelectorDetail : public TTradeObjReferentItem {
  QV_CLASS(TSelectorDetail, TTradeObjReferentItem)
 public:
  using TTradeObjReferentItem::TTradeObjReferentItem;
  int32_t GetParentRefNo() const { return 28; }
  QV_CAT_LINK_ACCESSORS((Selector, TLinkToSelector))

 public:
  int32_t FOrderNum = 0;
  TSelectorDetailFlags FFlags;
  bool GetPlacedOnForm() const { return FFlags.Contains(sdfPlacedOnForm); }
  void SetPlacedOnForm(bool v) { SetIndexedFlag(FFlags, 0, v); }
  // Kept in memory only.
  int32_t FSourceIdentMem = 0;
  int32_t GetSourceIdent() const override { return FSourceIdentMem; }
  void SetSourceIdent(int32_t v) override { FSourceIdentMem = v; }

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Selector, TLinkToSelector));
    QV_FIELD(OrderNum);
    QV_FIELD(Flags);
    QV_PROP(PlacedOnForm, GetPlacedOnForm, SetPlacedOnForm).Stored(false);
  }
};

class TSelectorDetails : public TPriorityCollection {
  QV_CLASS(TSelectorDetails, TPriorityCollection)
 public:
  TSelectorDetails() = default;
  std::string ItemParentFieldName() const override { return "Selector"; }
  std::string PriorityProperty() const override { return "OrderNum"; }
};

// A link to any item of any table; no table of its own.
class TAnyItemLink : public TClassifierItem {
  QV_CLASS(TAnyItemLink, TClassifierItem)
 public:
  using TClassifierItem::TClassifierItem;
  int32_t FRefNo = 0, FObjID = 0, FParent = 0;
  std::string FRefName;
  // The linked item (nil when its table or the item is missing).
  TReferentItem* LinkedItem();

 private:
  QV_PROPERTIES {
    QV_FIELD(RefNo);
    QV_FIELD(ObjID);
    QV_FIELD(RefName);
    QV_FIELD(Parent);
  }
};

}  // namespace qv
