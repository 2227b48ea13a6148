#pragma once
// Discounts and markups (DISCOUNTS, 65) with their detail rows
// (DISCOUNTDETAILS, 66), the compositions that combine up to seven of them
// on one order (DISCOUNTCOMPOSITIONS, 67), and bonus types (BONUSTYPES, 58).
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "catalogue/salerefs.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TDiscountFlag, dfOnDish, dfOnSeat, dfCountPlacesSeparately, dfActCharges, dfManualEnterMode, dfReserved00,
        dfExcludeFromEarnings, dfPrintZeroValue, dfCombineWithAnyDisc, dfUnfiscalOperation, dfReserved10, dfOnOrder,
        dfProhibitHand, dfUseMaxAmount, dfUseMaxPercent, dfAllTaxesIncluded, dfIgnoreCardExpireDate, dfNeedMan,
        dfAllowMultiple, dfZeroAct, dfCalcFromClearPrice)
QV_SET_NAME(TDiscountFlags, TDiscountFlag)
QV_ENUM(TDiscountObjectType, dotNone, dotDiscount, dotMarkup, dotUndistrMarkup, dotPayAsDiscount)
QV_ENUM(TDiscountDetailFlag, ddfFromQnt, ddfFromAmount, ddfFromAmountEffectsExcess, ddfFromGuest, ddfToGuest,
        ddfReserved5, ddfReserved6, ddfReserved7, ddfReserved8, ddfReserved9)
QV_SET_NAME(TDiscountDetailFlags, TDiscountDetailFlag)
QV_ENUM(TDiscCompFlag, dcfMaxPercent)
QV_SET_NAME(TDiscCompFlags, TDiscCompFlag)

// The name of a discount flag inside messages.
const char* DiscountFlagDisplayName(TDiscountFlag flag);

// Whether a usage condition of the discount uses it automatically (its
// condition object is 3). Usage conditions come with their own module,
// which installs the look-up; until then there is none (nullptr: none).
using TDiscountAutoUseProc = bool (*)(TReferentItem* discount);
void SetDiscountAutoUseProc(TDiscountAutoUseProc proc);

// Deposit reasons (146), whose markups discounts check: salerefs.h.

class TDiscount : public TCatVisualSalesItem {
  QV_CLASS(TDiscount, TCatVisualSalesItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatVisualSalesItem)
  explicit TDiscount(int32_t ident = 0) : TCatVisualSalesItem(ident) {}
  int32_t GetParentRefNo() const override { return 64; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToDiscountType))

 public:
  TDiscountFlags GetFlags() const { return FFlags; }
  // Without the unfiscal operation the exclusion from earnings goes too.
  void SetFlags(TDiscountFlags v);
  bool GetFlag(int32_t member) const { return member >= 0 && member < 32 && (FFlags.Bits() >> member) & 1u; }
  // The indexed flags, each with its rule.
  void SetFlag(int32_t member, bool on);
  TDiscountMode GetMode() const { return FMode; }
  // To markup sets CombineWithAnyDisc; leaving markup is refused while a
  // currency charges it as a tip (585); refused with details (551).
  void SetMode(TDiscountMode v);
  TCountType GetCountType() const { return FCountType; }
  void SetCountType(TCountType v);
  TLinkToQV7MenuItemUsual GetChargeMenuItem() const { return TLinkToQV7MenuItemUsual(FChargeMenuItem); }
  void SetChargeMenuItem(TLinkToQV7MenuItemUsual v);
  TDiscountObjectType FDiscountObjectType = dotNone;
  TMoney FMaxAmount{0};
  TPercent FMaxPercent{0};
  TLinkToInterfaceDevice FMInterface;
  int32_t FMagnCardType = 0;
  TLinkToClassification FClassification;
  TLinkToClassification FApplyClassification;
  TLinkToCategory FApplyCategory;
  TMoney FApplyMinSum{0};
  TMoneyRoundRule FRoundRule = rr1Cent;
  uint8_t FTransactionCode = 0;
  TMoney FTransactionValue{0};
  TMoneyDistributionMode FDiscountDistrMode = mdmNone;
  TMoneyDistributionMode GetSurplusDistrMode() const { return FSurplusDistrMode; }
  // Spreading the surplus needs CombineWithAnyDisc while a composition that
  // does not sum its discounts names this one (4179).
  void SetSurplusDistrMode(TMoneyDistributionMode v);
  TMoneyDistributionMode FSurplusDistrMode = mdmNone;
  TMoney FMinOrderRest{0};
  bool FfiscalOutside = false;
  std::string Script;  // kept in memory only

  // The discount types from the top of the tree down to its own,
  // separated by a backslash; empty for a new item.
  std::string GetTypePath();
  // The fiscal group of the charge menu item; 0 without one.
  int32_t GetTaxDishType();
  // The details of this discount.
  std::vector<TReferentItem*> Details();
  // An undistributed markup is active only with a charge menu item.
  bool IsActive() override;
  TClass GetInfoClass() const override;
  void ValidateActivation() override;
  void ValidateDeactivation() override;
  void Validate() override;
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  // A detail added under the discount takes the sign of its mode.
  void AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) override;

 protected:
  TDiscountFlags FFlags{dfOnOrder};
  TDiscountMode FMode = dmDiscount;
  TCountType FCountType = ctPercent;
  int32_t FChargeMenuItem = 0;
  // 585 for each active currency charging this item as a tip.
  void CheckNotTipCharge();

 private:
  bool GetOnDish() const { return GetFlag(dfOnDish); }
  void SetOnDish(bool v) { SetFlag(dfOnDish, v); }
  bool GetOnSeat() const { return GetFlag(dfOnSeat); }
  void SetOnSeat(bool v) { SetFlag(dfOnSeat, v); }
  bool GetOnOrder() const { return GetFlag(dfOnOrder); }
  void SetOnOrder(bool v) { SetFlag(dfOnOrder, v); }
  bool GetActCharges() const { return GetFlag(dfActCharges); }
  void SetActCharges(bool v) { SetFlag(dfActCharges, v); }
  bool GetCombineWithAnyDisc() const { return GetFlag(dfCombineWithAnyDisc); }
  void SetCombineWithAnyDisc(bool v) { SetFlag(dfCombineWithAnyDisc, v); }
  bool GetAllowMultiple() const { return GetFlag(dfAllowMultiple); }
  void SetAllowMultiple(bool v) { SetFlag(dfAllowMultiple, v); }
  bool GetUseMaxAmount() const { return GetFlag(dfUseMaxAmount); }
  void SetUseMaxAmount(bool v) { SetFlag(dfUseMaxAmount, v); }
  bool GetUseMaxPercent() const { return GetFlag(dfUseMaxPercent); }
  void SetUseMaxPercent(bool v) { SetFlag(dfUseMaxPercent, v); }
  bool GetUnfiscalOperation() const { return GetFlag(dfUnfiscalOperation); }
  void SetUnfiscalOperation(bool v) { SetFlag(dfUnfiscalOperation, v); }
  bool GetExcludeFromEarnings() const { return GetFlag(dfExcludeFromEarnings); }
  void SetExcludeFromEarnings(bool v) { SetFlag(dfExcludeFromEarnings, v); }
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToDiscountType));
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(Mode, GetMode, SetMode);
    QV_PROP(CountType, GetCountType, SetCountType);
    QV_FIELD(MaxAmount);
    QV_FIELD(MaxPercent);
    QV_FIELD(MInterface);
    QV_FIELD(MagnCardType);
    QV_FIELD(Classification);
    QV_FIELD(ApplyClassification);
    QV_FIELD(ApplyCategory);
    QV_FIELD(ApplyMinSum);
    QV_FIELD(RoundRule);
    QV_FIELD(TransactionCode);
    QV_FIELD(TransactionValue);
    QV_FIELD(DiscountDistrMode);
    QV_PROP(SurplusDistrMode, GetSurplusDistrMode, SetSurplusDistrMode);
    QV_FIELD(MinOrderRest);
    QV_FIELD(DiscountObjectType);
    QV_FIELD(fiscalOutside);
    QV_PROP(ChargeMenuItem, GetChargeMenuItem, SetChargeMenuItem);
    QV_PROP_RO(TaxDishType, GetTaxDishType).Stored(false);
    QV_PROP_RO(TypePath, GetTypePath).Stored(false);
    QV_PROP(OnDish, GetOnDish, SetOnDish).Stored(false);
    QV_PROP(OnSeat, GetOnSeat, SetOnSeat).Stored(false);
    QV_PROP(OnOrder, GetOnOrder, SetOnOrder).Stored(false);
    QV_PROP(ActCharges, GetActCharges, SetActCharges).Stored(false);
    QV_PROP(CombineWithAnyDisc, GetCombineWithAnyDisc, SetCombineWithAnyDisc).Stored(false);
    QV_PROP(AllowMultiple, GetAllowMultiple, SetAllowMultiple).Stored(false);
    QV_PROP(UseMaxAmount, GetUseMaxAmount, SetUseMaxAmount).Stored(false);
    QV_PROP(UseMaxPercent, GetUseMaxPercent, SetUseMaxPercent).Stored(false);
    QV_PROP(UnfiscalOperation, GetUnfiscalOperation, SetUnfiscalOperation).Stored(false);
    QV_PROP(ExcludeFromEarnings, GetExcludeFromEarnings, SetExcludeFromEarnings).Stored(false);
  }
};

// The kinds of discounts: what a new item of each starts with.
class TDiscountUsual : public TDiscount {
  QV_CLASS(TDiscountUsual, TDiscount)
 public:
  explicit TDiscountUsual(int32_t ident = 0);
};
class TDiscountMarkup : public TDiscount {
  QV_CLASS(TDiscountMarkup, TDiscount)
 public:
  explicit TDiscountMarkup(int32_t ident = 0);
};
class TDiscountUndistributedMarkup : public TDiscount {
  QV_CLASS(TDiscountUndistributedMarkup, TDiscount)
 public:
  explicit TDiscountUndistributedMarkup(int32_t ident = 0);
};
class TDiscountPayment : public TDiscount {
  QV_CLASS(TDiscountPayment, TDiscount)
 public:
  explicit TDiscountPayment(int32_t ident = 0);
};
class TDiscountsClassifier : public TClassifier {
  QV_CLASS(TDiscountsClassifier, TClassifier)
 public:
  TDiscountsClassifier() = default;
  bool IsSpecialTree() override { return true; }
};

// A detail row: its amount and percentage carry the sign of the discount's
// mode (negative under a discount, positive under a markup).
class TDiscountDetail : public TCatNamedClassifierItem {
  QV_CLASS(TDiscountDetail, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 65; }
  QV_CAT_LINK_ACCESSORS((Discount, TLinkToDiscount))

 public:
  int32_t FPriority = 0;
  TMoney GetAmount() const { return FAmount; }
  void SetAmount(TMoney v);
  TPercent GetDPercent() const { return FDPercent; }
  // Under a discount more than 100.00 % fails with 582.
  void SetDPercent(TPercent v);
  TLinkToCategory GetCategory() const { return TLinkToCategory(FCategory); }
  // Only a category of the discount's classification is taken.
  void SetCategory(TLinkToCategory v);
  TQuantity FFromQnt{0};
  TUseQntType FUseQntType = qtEachFromQnt;
  TMoney FFromAmount{0};
  int32_t GetFromGuest() const { return FFromGuest; }
  void SetFromGuest(int32_t v) { FFromGuest = v < 0 ? 0 : v; }
  int32_t GetToGuest() const { return FToGuest; }
  void SetToGuest(int32_t v) { FToGuest = v < 0 ? 0 : v; }
  TLinkToGuestType FGuestType;
  TLinkToUOT FUOT;
  TLinkToRestaurant FDetailRestaurant;
  int32_t FDetailConcept = 0, FDetailRegion = 0, FDetailFranchise = 0;
  TLinkToPriceTypeUsual FSwitchToPrice;
  int32_t FBonusType = 0;
  TPercent FBonusPercentVal{0};
  TDiscountDetailFlags FFlags;
  TDiscount* GetOwner();
  // Both values take the sign of the owning discount's mode.
  void Resign();
  // "15.00 % (Discount)"; empty without the owning discount.
  std::string DisplayName();
  std::string GetItemName() const override { return const_cast<TDiscountDetail*>(this)->DisplayName(); }

 private:
  TMoney FAmount{0};
  TPercent FDPercent{0};
  int32_t FCategory = 0;
  int32_t FFromGuest = 0, FToGuest = 0;
  int64_t Signed(int64_t value);
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Discount, TLinkToDiscount));
    QV_FIELD(Priority);
    QV_PROP(Amount, GetAmount, SetAmount);
    QV_PROP(DPercent, GetDPercent, SetDPercent);
    QV_FIELD(FromQnt);
    QV_FIELD(UseQntType);
    QV_FIELD(FromAmount);
    QV_PROP(FromGuest, GetFromGuest, SetFromGuest);
    QV_PROP(ToGuest, GetToGuest, SetToGuest);
    QV_FIELD(GuestType);
    QV_PROP(Category, GetCategory, SetCategory);
    QV_FIELD(UOT);
    QV_FIELD(DetailRestaurant);
    QV_FIELD(DetailConcept);
    QV_FIELD(DetailRegion);
    QV_FIELD(DetailFranchise);
    QV_FIELD(SwitchToPrice);
    QV_FIELD(BonusType);
    QV_FIELD(BonusPercentVal);
    QV_FIELD(Flags);
  }
};
class TDiscountDetails : public TPriorityCollection {
  QV_CLASS(TDiscountDetails, TPriorityCollection)
 public:
  TDiscountDetails() = default;
  std::string ItemParentFieldName() const override { return "Discount"; }
  // The only detail of an active discount stays (520).
  void CheckCanDelete(TReferentItem* item) override;
};

// Up to seven discounts combined on one order: slots filled from 1 without
// gaps, 0 empty, -1 any discount.
class TDiscountComposition : public TCatNamedClassifierItem {
  QV_CLASS(TDiscountComposition, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t FPriority = 0;
  int32_t GetSlot(int32_t n) const { return n >= 1 && n <= 7 ? FSlots[n - 1] : 0; }
  // Lower slots filled (553), higher ones empty (554), no markup (567) nor
  // discount combining with any (568).
  void SetSlot(int32_t n, int32_t value);
  TOperationOption GetDiscOp() const { return FDiscOp; }
  void SetDiscOp(TOperationOption v);
  TPercent FMaxPercent{0};
  TDiscCompFlags FFlags;
  // The number of filled slots.
  int32_t Size() const;
  std::string DisplayName();
  std::string GetItemName() const override { return const_cast<TDiscountComposition*>(this)->DisplayName(); }
  // 4180, 555, 556, 642 and 531 in this order.
  void Validate() override;

 private:
  int32_t FSlots[7] = {0, 0, 0, 0, 0, 0, 0};
  TOperationOption FDiscOp = ooSumDiscounts;
  void CheckSurplus(TOperationOption op);
  int32_t GetDiscount1() const { return FSlots[0]; }
  void SetDiscount1(int32_t v) { SetSlot(1, v); }
  int32_t GetDiscount2() const { return FSlots[1]; }
  void SetDiscount2(int32_t v) { SetSlot(2, v); }
  int32_t GetDiscount3() const { return FSlots[2]; }
  void SetDiscount3(int32_t v) { SetSlot(3, v); }
  int32_t GetDiscount4() const { return FSlots[3]; }
  void SetDiscount4(int32_t v) { SetSlot(4, v); }
  int32_t GetDiscount5() const { return FSlots[4]; }
  void SetDiscount5(int32_t v) { SetSlot(5, v); }
  int32_t GetDiscount6() const { return FSlots[5]; }
  void SetDiscount6(int32_t v) { SetSlot(6, v); }
  int32_t GetDiscount7() const { return FSlots[6]; }
  void SetDiscount7(int32_t v) { SetSlot(7, v); }
  bool GetUseMaxPercent() const { return FFlags.Contains(dcfMaxPercent); }
  void SetUseMaxPercent(bool v) { SetIndexedFlag(FFlags, dcfMaxPercent, v); }
  QV_PROPERTIES {
    QV_FIELD(Priority);
    QV_PROP(Discount1, GetDiscount1, SetDiscount1);
    QV_PROP(Discount2, GetDiscount2, SetDiscount2);
    QV_PROP(Discount3, GetDiscount3, SetDiscount3);
    QV_PROP(Discount4, GetDiscount4, SetDiscount4);
    QV_PROP(Discount5, GetDiscount5, SetDiscount5);
    QV_PROP(Discount6, GetDiscount6, SetDiscount6);
    QV_PROP(Discount7, GetDiscount7, SetDiscount7);
    QV_PROP(DiscOp, GetDiscOp, SetDiscOp);
    QV_FIELD(MaxPercent);
    QV_FIELD(Flags);
    QV_PROP(UseMaxPercent, GetUseMaxPercent, SetUseMaxPercent).Stored(false);
  }
};
class TDiscountCompositions : public TPriorityCollection {
  QV_CLASS(TDiscountCompositions, TPriorityCollection)
 public:
  TDiscountCompositions() = default;
  // A composition that a larger one needs as one of its combinations, with
  // no other of the same set, stays (524).
  void CheckCanDelete(TReferentItem* item) override;
};

class TBonusType : public TCatNamedClassifierItem {
  QV_CLASS(TBonusType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  uint8_t FTransactionCode = 0;
  bool FIgnoreDiscounted = false;

 private:
  QV_PROPERTIES {
    QV_FIELD(TransactionCode);
    QV_FIELD(IgnoreDiscounted);
  }
};
QV_CAT_COLLECTION(TBonusTypes, TReferentCollection)

}  // namespace qv
