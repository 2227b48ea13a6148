#pragma once
// Award and penalty groups (AWARDSPENALTIESGROUPS, 185) and types
// (AWARDSPENALTIESTYPES, 178): how staff earn awards or penalties (a fixed or
// manual amount, a share of receipts, per dishes, for work time, for
// lateness); the order rules evaluate them, the catalogue holds their
// definitions. Check-list types (177), check lists (195) and their items
// (101): what staff confirm at shift opening or closing, with a rating per
// item.
#include <cstdint>
#include <vector>

#include "base/object/domtypes.h"
#include "base/object/stdtypes.h"
#include "catalogue/catitems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

// The rule, measure unit, interval and check-list event types come with
// the reference layer's value types.
QV_ENUM(TAwardPenaltyKind, apkAward, apkPenalty)
QV_ENUM(TAwardPenaltyFlag, apfUseLimitExcees, apfIgnoreDiscounts)
QV_SET_NAME(TAwardPenaltyFlags, TAwardPenaltyFlag)

// ---- award and penalty groups ---------------------------------------------------------

class TAwardPenaltyGroup : public TCatNamedClassifierItem {
  QV_CLASS(TAwardPenaltyGroup, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 185; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToAwardPenaltyGroup))

 public:
  // The class information of the items the group holds (0: none).
  TLinkToClassInfo FitemsKind;
  TLinkToAccessObjectRight FeditRight;
  // A group's preset mode is copied like any other property.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;

 private:
  QV_PROPERTIES {
    QV_FIELD(itemsKind);
    QV_FIELD(editRight);
    QV_CAT_LINK_PROP((Parent, TLinkToAwardPenaltyGroup));
  }
};
QV_CAT_COLLECTION(TAwardPenaltyGroups, TClassifier)
// Empty for a caller at the group's preset level or above (the root, ident
// 0, is always protected); else 0x71 for a group of a kind of items and the
// full set for one without.
uint8_t AwardPenaltyGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset);

// ---- award and penalty types ----------------------------------------------------------

class TAwardsPenaltiesType : public TCatNamedClassifierItem {
  QV_CLASS(TAwardsPenaltiesType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 185; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToAwardPenaltyGroup))

 public:
  TAwardPenaltyKind FAPKind = apkAward;
  TAwardPenaltyCalcRule GetCalcRule() const { return FCalcRule; }
  // On a loaded item a rule that counts no receipts (anything but the
  // receipt sum, dishes and count) drops objectKind.
  void SetCalcRule(TAwardPenaltyCalcRule v);
  TAwardPenaltyFlags FFlags;
  bool GetUseLimitExcees() const { return GetIndexedFlag(FFlags, apfUseLimitExcees); }
  void SetUseLimitExcees(bool v) { SetIndexedFlag(FFlags, apfUseLimitExcees, v); }
  bool GetIgnoreDiscounts() const { return GetIndexedFlag(FFlags, apfIgnoreDiscounts); }
  void SetIgnoreDiscounts(bool v) { SetIndexedFlag(FFlags, apfIgnoreDiscounts, v); }
  TLinkToRightLevel FRightLvl;
  TQuantity FValueRatio{0};
  TAwardPenaltyMeasureUnit FMeasureUnit = apmuMoney;
  TMoney FAPMaxValue{0}, FAPMinLimit{0}, FAPMaxLimit{0};
  tIntTime FAPMinTimeLimit, FAPMaxTimeLimit;
  TMoneyRoundRule FRoundRule = rr1Cent;
  TAwardCalcInterval FCalcInterval = aciPerReceipt;
  bool FRestrictManual = false, FShowOnOrderForm = false, FShowProgressBar = false;
  TLinkToClassInfo GetobjectKind() const { return FobjectKind; }
  // On a loaded item another kind drops the three counted objects.
  void SetobjectKind(TLinkToClassInfo v);
  TLinkToSomeItem FobjectID1, FobjectID2, FobjectID3;
  TLinkToFinanceAccount FFinanceAccount;
  TLinkToFinanceCashFlowDetail FFinanceCashFlowDetail;

  // The class of the kind, by APKind and CalcRule.
  TClass GetInfoClass() const override;
  // A new type shows its progress bar.
  void InitNewItem(TReferentItem* source) override;

 protected:
  TAwardPenaltyCalcRule FCalcRule = apcrFixed;
  TLinkToClassInfo FobjectKind;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToAwardPenaltyGroup));
    QV_FIELD(APKind);
    QV_PROP(CalcRule, GetCalcRule, SetCalcRule);
    QV_FIELD(Flags);
    QV_PROP(UseLimitExcees, GetUseLimitExcees, SetUseLimitExcees).Stored(false);
    QV_PROP(IgnoreDiscounts, GetIgnoreDiscounts, SetIgnoreDiscounts).Stored(false);
    QV_FIELD(RightLvl);
    QV_FIELD(ValueRatio);
    QV_FIELD(MeasureUnit);
    QV_FIELD(APMaxValue);
    QV_FIELD(APMinLimit);
    QV_FIELD(APMaxLimit);
    QV_FIELD(APMinTimeLimit);
    QV_FIELD(APMaxTimeLimit);
    QV_FIELD(RoundRule);
    QV_FIELD(CalcInterval);
    QV_FIELD(RestrictManual);
    QV_FIELD(ShowOnOrderForm);
    QV_FIELD(ShowProgressBar);
    QV_PROP(objectKind, GetobjectKind, SetobjectKind);
    QV_FIELD(objectID1);
    QV_FIELD(objectID2);
    QV_FIELD(objectID3);
    QV_FIELD(FinanceAccount);
    QV_FIELD(FinanceCashFlowDetail);
  }
};

// The kinds; a new item of each starts with its rule (and, under the
// employee award and penalty kinds, with its APKind).
#define QV_AWARD_KIND(Name, Base)                     \
  class Name : public Base {                          \
    QV_CLASS(Name, Base)                              \
   public:                                            \
    using Base::Base;                                 \
    void InitNewItem(TReferentItem* source) override; \
  };
QV_AWARD_KIND(TEmployeeAwardType, TAwardsPenaltiesType)
QV_AWARD_KIND(TEmployeePenaltyType, TAwardsPenaltiesType)
QV_AWARD_KIND(TFixedAwardType, TEmployeeAwardType)
QV_AWARD_KIND(TManualAwardType, TEmployeeAwardType)
QV_AWARD_KIND(TReceiptDishesQntAwardType, TEmployeeAwardType)
QV_AWARD_KIND(TWorkTimeAwardType, TEmployeeAwardType)
QV_AWARD_KIND(TWorkTimeShiftAwardType, TEmployeeAwardType)
QV_AWARD_KIND(TFixedPenaltyType, TEmployeePenaltyType)
QV_AWARD_KIND(TManualPenaltyType, TEmployeePenaltyType)
QV_AWARD_KIND(TLatenessPenaltyType, TEmployeePenaltyType)
QV_AWARD_KIND(TWorkTimePenaltyType, TEmployeePenaltyType)
QV_AWARD_KIND(TReceiptSumAwardType, TAwardsPenaltiesType)
QV_AWARD_KIND(TReceiptCountAwardType, TAwardsPenaltiesType)
#undef QV_AWARD_KIND

class TAwardsPenaltiesTypes : public TReferentCollection {
  QV_CLASS(TAwardsPenaltiesTypes, TReferentCollection)
 public:
  TAwardsPenaltiesTypes() = default;
  // The creatable kinds, in the order the editors offer them.
  static const std::vector<TClass>& GetItemClasses();
};

// ---- check lists ------------------------------------------------------------------------

class TCheckListType : public TCatVisualNamedItem {
  QV_CLASS(TCheckListType, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 177; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCheckListType))

 public:
  int16_t FRightLvl = 0;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToCheckListType));
    QV_FIELD(RightLvl);
  }
};

// What check lists and their items share: the published names, code and
// status (no preset mode), the right level and the events, each stored only
// when it changes.
template <class Events>
class TCheckListEntryBase : public TCatCustomNamedItem {
 public:
  using TCatCustomNamedItem::TCatCustomNamedItem;
  int16_t GetRightLvl() const { return FRightLvl; }
  void SetRightLvl(int16_t v) {
    if (v != FRightLvl) FRightLvl = v;
  }
  Events GetEvents() const { return FEvents; }
  void SetEvents(Events v) {
    if (v.Bits() != FEvents.Bits()) FEvents = v;
  }

 protected:
  int16_t FRightLvl = 0;
  Events FEvents;
};

class TCheckListRefItem : public TCheckListEntryBase<TCheckListHolderEvents> {
  QV_CLASS(TCheckListRefItem, TCatCustomNamedItem)
 public:
  using TCheckListEntryBase::TCheckListEntryBase;
  int32_t GetParentRefNo() const override { return 177; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCheckListType))

 private:
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_CAT_LINK_PROP((Parent, TLinkToCheckListType));
    QV_PROP(RightLvl, GetRightLvl, SetRightLvl);
    QV_PROP(Events, GetEvents, SetEvents);
  }
};
QV_CAT_COLLECTION(TCheckListRefItems, TClassifier)

class TCheckListItemRefItem : public TCheckListEntryBase<TCheckListEvents> {
  QV_CLASS(TCheckListItemRefItem, TCatCustomNamedItem)
 public:
  using TCheckListEntryBase::TCheckListEntryBase;
  int32_t GetParentRefNo() const override { return 195; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToCheckListItemRefItem))

 public:
  int16_t GetRating() const { return FRating; }
  // From 0 to 5: a negative rating is stored as 0, a higher one as 5.
  void SetRating(int16_t v);

 private:
  int16_t FRating = 0;
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_CAT_LINK_PROP((Parent, TLinkToCheckListItemRefItem));
    QV_PROP(RightLvl, GetRightLvl, SetRightLvl);
    QV_PROP(Events, GetEvents, SetEvents);
    QV_PROP(Rating, GetRating, SetRating);
  }
};
QV_CAT_COLLECTION(TCheckListItemRefItems, TClassifier)

void RegisterAwardClasses();

}  // namespace qv
