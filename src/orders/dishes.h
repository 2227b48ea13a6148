#pragma once
// Dishes: the sale lines of an order session (a menu item sold in some
// quantity at some price) with the lines that hang under them: modifiers,
// consumators, voids and dish discounts with their charge lines. A dish
// also links to other lines of its order: a combo holds its components, a
// component points back to its combo and to the combo modifier that chose
// it, a tare dish is tied to the dish that uses it, and a charge dish to its
// charge line. The links travel as UNIs and are resolved when the order is
// attached (AttachToOwner).
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/object/domtypes.h"
#include "base/text/qvutils.h"
#include "orders/check.h"
#include "orders/checkrecs.h"
#include "orders/sessions.h"

namespace qv {

class TDish;
class TCashConfList;
class TDiscount;
class TModifier;
class TQV7MenuItem;
class tChargeLine;
class TDiscountItem;
class TModiItem;
class TCheckCurrLine;
struct TObjectPriceRecord;
class tPayBindings;

QV_ENUM(TDishFlag, dfWasJoined, dfIsDefComp, dfMenuGroupLine, dfFixedPrice, dfNeedPrintTransfer, dfAllTaxedIncluded,
        dfPartPrepay, dfCocktail, dfVolumeFixed, dfIsTareDish)
QV_SET_NAME(TDishFlags, TDishFlag)
QV_ENUM(TKDSDishFlag, kdfCanDelete)
QV_SET_NAME(TKDSDishFlags, TKDSDishFlag)
// TKDSDishState, TChargeLocalization and TChargeSource: refs/values/qv7types.h.

// The line of the order container (its sessions and every check-item list
// they publish, deeply) with that UNI and class; nil when none.
TCheckItem* FindOrderLine(TObject* container, int32_t uni, TClass cls);

// Whether a dish carries marking modifiers that need a seat. The order
// rules install the test; until they do no dish is a marking dish.
using TMarkingModifierTest = bool (*)(TDish* dish);
void SetMarkingModifierTest(TMarkingModifierTest test);

// ---- sub-items

class TDishSubItem : public TCheckItem {
  QV_CLASS(TDishSubItem, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  TDish* GetDish() const { return FDish; }
  // Sets OwnerUNI with it (0 for none).
  void SetDish(TDish* dish);
  int32_t OwnerUNI = 0;
  int32_t GetDishUNI() const;
  void SetDishUNI(int32_t value) { OwnerUNI = value; }
  bool IsLastRow = false;
  bool GetIsMiddleRow() const { return !IsLastRow; }
  void AttachToOwner(TObject* owner) override;

 protected:
  int32_t ErrorUNI() override;

 private:
  QV_PROPERTIES {
    QV_PROP(OwnerUNI, OwnerUNI, OwnerUNI);
    QV_PROP(DishUNI, GetDishUNI, SetDishUNI);
    QV_PROP_RO(IsMiddleRow, GetIsMiddleRow);
    QV_PROP(IsLastRow, IsLastRow, IsLastRow);
  }
  TDish* FDish = nullptr;
};

class TDishSubItemList : public TCheckItemList {
  QV_CLASS(TDishSubItemList, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TDishSubItemList() = default;
  explicit TDishSubItemList(TDish* dish) : FDish(dish) {}
  TDish* GetDish() const { return FDish; }
  // Every change marks the dish modified; added items must be dish sub-items.
  void Notify(int32_t action, TDrawItem* item) override;
  // Items follow their dish (discounts and voids their own session).
  void SetOwner(TObject* owner) override;
  TDishSubItem* GetSubItem(int32_t index) const { return static_cast<TDishSubItem*>(GetItem(index)); }

 private:
  TDish* FDish = nullptr;
};

class TModiLimitInfo;

// The modifier lines of a dish with the limit records of the groups the
// dish may take modifiers from (see modilimits.h).
class TModiItems : public TDishSubItemList {
  QV_CLASS(TModiItems, TDishSubItemList)
 public:
  TClass ItemClass() const override;
  TModiItems() = default;
  explicit TModiItems(TDish* dish) : TDishSubItemList(dish) {}
  ~TModiItems() override;
  TModiItem* GetModi(int32_t index) const;
  void Assign(TPersistent* source) override;
  // Counts added and removed modifiers while limit control is needed.
  void Notify(int32_t action, TDrawItem* item) override;
  // The base validation, then the counters rebuilt and the limits checked.
  void ValidateItems(ICashStateIntf* cashState, bool recursive) override;

  int32_t GetLimitCount() const { return int32_t(FLimits.size()); }
  TModiLimitInfo* GetLimit(int32_t index) const { return FLimits[size_t(index)]; }
  int32_t GetWeightTotal() const { return FWeightTotal; }
  // The trade group the records were built for (0: not built).
  int32_t GetLimitsTradeGroup() const { return FLimitsTradeGroup; }
  bool AllDownLimitsMet(int32_t mode, ICashStateIntf* cashState);
  TModiLimitInfo* FindLimit(TModiItem* modi) const;
  TModiLimitInfo* FindLimitByGroup(int32_t group) const;
  TModiLimitInfo* FindLimitByModifier(TReferentItem* modifier) const;
  bool ModiChangesPrice(TModiItem* modi);
  bool LimitControlNeeded();
  // The records for a cash state (kept while its trade group stays).
  void BuildLimits(ICashStateIntf* cashState);
  void RebuildCounters(ICashStateIntf* cashState);
  // Raises the first violation found (2304, 3044, 2305, 2306, 2307).
  void CheckLimits(int32_t mode, ICashStateIntf* cashState);

 private:
  void ClearLimits();
  std::vector<TModiLimitInfo*> FLimits;
  int32_t FWeightTotal = 0;
  int32_t FLimitsTradeGroup = 0;
  bool FLimitsBuilt = false;
};
class TConsumators : public TDishSubItemList {
  QV_CLASS(TConsumators, TDishSubItemList)
 public:
  using TDishSubItemList::TDishSubItemList;
};
class TVoids : public TDishSubItemList {
  QV_CLASS(TVoids, TDishSubItemList)
 public:
  TClass ItemClass() const override;
  using TDishSubItemList::TDishSubItemList;
  TQuantity TotalQuantity() const;
  // The sum of the void lines' PRListSum.
  TMoney TotalPRListSum() const;
};
class TDiscounts : public TDishSubItemList {
  QV_CLASS(TDiscounts, TDishSubItemList)
 public:
  using TDishSubItemList::TDishSubItemList;
  TDiscountItem* GetDiscount(int32_t index) const;
  // A closed or partly closed discount line is not removed (2211); the
  // rest is the sub-item list's (built with the factories, factories.cpp).
  void Notify(int32_t action, TDrawItem* item) override;
};

class TModiItem : public TDishSubItem {
  QV_CLASS(TModiItem, TDishSubItem)
 public:
  // The marking text of an open-name modifier that stands for goods opened
  // before the marking rules began.
  static constexpr const char* kOldLabeledGuid = "{EAA0ECBE-CB14-443F-9676-EE3336CF79B4}";
  // The reference modifier whose line always shows its typed name.
  static constexpr const char* kOpenNameModifierGuid = "{34302862-96D7-4351-B5A4-7640740C0839}";
  TModiItem();
  explicit TModiItem(int32_t ident) : TModiItem() { FIdent = ident; }
  class Meta : public TDishSubItem::Meta {
   public:
    std::string TableName() const override { return "DishModifiers"; }
  };
  int32_t GetRefColNum() const override { return 14; }
  std::string GetTableName() const override { return "DishModifiers"; }
  std::string GetItemName(int32_t language) override;
  TModifier* GetModifier();

  TMoney PRListSum{0}, SrcPRListSum{0};
  std::string GetOpenName() const { return FOpenName; }
  // Kept to 255 characters.
  void SetOpenName(const std::string& value);
  TMoney Price{0}, SrcPrice{0};
  bool IsUserPrice = false;
  TMoney GetUserPrice() const { return FUserPrice; }
  void SetUserPrice(TMoney value);
  TQuantity GetPieces();
  int32_t ComboDishUNI = 0;
  int32_t SrcModiCnt = 0;
  int32_t GetModiCnt() const { return SrcModiCnt; }
  int32_t FreeModiCnt = 0;
  int32_t AddByAlgorithm = 0;
  TCheckMarkingData* GetOfdMarkingData() const { return FOfdMarkingData.get(); }
  void SetOfdMarkingData(TCheckMarkingData* v) { FOfdMarkingData->Assign(v); }
  TCheckMarkingData* GetHonestSignData() const { return FHonestSignData.get(); }
  void SetHonestSignData(TCheckMarkingData* v) { FHonestSignData->Assign(v); }

  // The reference modifier's weight; 0 without one.
  int32_t GetWeight();
  // The chosen component's values for a combo modifier, else the dish's; 0 without dish.
  TQuantity GetQuantity();
  TQuantity GetSrcQuantity();
  // The combo component this modifier chose.
  TDish* GetComponent() const;

 private:
  QV_PROPERTIES {
    QV_PROP(PRListSum, PRListSum, PRListSum);
    QV_PROP(SrcPRListSum, SrcPRListSum, SrcPRListSum);
    QV_PROP(OpenName, GetOpenName, SetOpenName);
    QV_PROP(Price, Price, Price);
    QV_PROP(SrcPrice, SrcPrice, SrcPrice);
    QV_PROP(IsUserPrice, IsUserPrice, IsUserPrice);
    QV_PROP(UserPrice, GetUserPrice, SetUserPrice);
    QV_PROP_RO(Pieces, GetPieces);
    QV_PROP(ComboDishUNI, ComboDishUNI, ComboDishUNI);
    QV_PROP_RO(ModiCnt, GetModiCnt);
    QV_PROP(SrcModiCnt, SrcModiCnt, SrcModiCnt);
    QV_PROP(FreeModiCnt, FreeModiCnt, FreeModiCnt);
    QV_PROP(AddByAlgorithm, AddByAlgorithm, AddByAlgorithm);
    QV_PROP(OfdMarkingData, GetOfdMarkingData, SetOfdMarkingData);
    QV_PROP(HonestSignData, GetHonestSignData, SetHonestSignData);
  }
  std::string FOpenName;
  TMoney FUserPrice{0};
  std::unique_ptr<TCheckMarkingData> FOfdMarkingData, FHonestSignData;
};

class TConsumItem : public TDishSubItem {
  QV_CLASS(TConsumItem, TDishSubItem)
 public:
  using TDishSubItem::TDishSubItem;
  class Meta : public TDishSubItem::Meta {
   public:
    std::string TableName() const override { return "DishConsumators"; }
  };
  int32_t GetRefColNum() const override { return 69; }
  std::string GetTableName() const override { return "DishConsumators"; }
  TMoney ConsumSum{0}, PrListSum{0}, PaySum{0}, BasicSum{0};
  TQuantity Quantity{0};
  TPercent CPercent{0};

 private:
  QV_PROPERTIES {
    QV_PROP(ConsumSum, ConsumSum, ConsumSum);
    QV_PROP(PrListSum, PrListSum, PrListSum);
    QV_PROP(PaySum, PaySum, PaySum);
    QV_PROP(BasicSum, BasicSum, BasicSum);
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(CPercent, CPercent, CPercent);
  }
};

class TVoidItem : public TDishSubItem {
  QV_CLASS(TVoidItem, TDishSubItem)
 public:
  using TDishSubItem::TDishSubItem;
  class Meta : public TDishSubItem::Meta {
   public:
    std::string TableName() const override { return "DishVoids"; }
  };
  int32_t GetRefColNum() const override { return 90; }
  std::string GetTableName() const override { return "DishVoids"; }
  std::string GetItemName(int32_t language) override;
  // The dish's session; writing has no effect.
  int32_t GetSessionUNI() const override;
  int32_t VoidSessionUNI = 0;
  std::string GetSessionName() const;
  std::string GetDishName() const;
  uint8_t GetQntFormat() const;
  TQuantity Quantity{0}, Pieces{0};
  TMoney PRListSum{0};
  TDateTime DateTime;
  std::string GetOpenName() const { return FOpenName; }
  // Kept to 40 characters.
  void SetOpenName(const std::string& value);
  bool AfterBillUndo = false, Printed = false;
  TDateTime SaveDateTime;
  bool StoredInFM = false, FiscalPrinted = false;
  int32_t ComboVoidUNI = 0;
  bool IsUnprintedDish = false;
  int32_t PrintCheckUNI = 0;
  int32_t CorrectionNum = 0;
  // Storage keeps a purchase dish's voids negative; memory never does.
  void MakeStoredSign(bool negative);
  // A stored record comes back non-negative.
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;

 private:
  int32_t GetSessionUNIProp() const { return GetSessionUNI(); }
  void SetSessionUNIProp(int32_t) {}
  QV_PROPERTIES {
    QV_PROP(SessionUNI, GetSessionUNIProp, SetSessionUNIProp);
    QV_PROP(VoidSessionUNI, VoidSessionUNI, VoidSessionUNI);
    QV_PROP_RO(SessionName, GetSessionName);
    QV_PROP_RO(DishName, GetDishName);
    QV_PROP_RO(QntFormat, GetQntFormat);
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP(Pieces, Pieces, Pieces);
    QV_PROP(PRListSum, PRListSum, PRListSum);
    QV_PROP(DateTime, DateTime, DateTime);
    QV_PROP(OpenName, GetOpenName, SetOpenName);
    QV_PROP(AfterBillUndo, AfterBillUndo, AfterBillUndo);
    QV_PROP(Printed, Printed, Printed);
    QV_PROP(SaveDateTime, SaveDateTime, SaveDateTime);
    QV_PROP(StoredInFM, StoredInFM, StoredInFM);
    QV_PROP(FiscalPrinted, FiscalPrinted, FiscalPrinted);
    QV_PROP(ComboVoidUNI, ComboVoidUNI, ComboVoidUNI);
    QV_PROP(IsUnprintedDish, IsUnprintedDish, IsUnprintedDish);
    QV_PROP(PrintCheckUNI, PrintCheckUNI, PrintCheckUNI);
    QV_PROP(CorrectionNum, CorrectionNum, CorrectionNum);
  }
  std::string FOpenName;
};

class TDiscountItem : public TDishSubItem {
  QV_CLASS(TDiscountItem, TDishSubItem)
 public:
  // MaxAmount of a discount without an upper limit (raw, 2 decimals).
  static constexpr int64_t kNoMaxAmount = 1000000000000000LL;
  using TDishSubItem::TDishSubItem;
  class Meta : public TDishSubItem::Meta {
   public:
    std::string TableName() const override { return "DishDiscounts"; }
    TClass ClassForRecord(TDataProvider* provider, TCheckItemList* list, TClass defaultClass) const override;
  };
  int32_t GetRefColNum() const override { return 65; }
  std::string GetTableName() const override { return "DishDiscounts"; }
  // tChargeLine when the record's "IsCharge" is 1, else TDiscountItem.
  static TClass ClassForRecord(const std::function<int64_t(const std::string&)>& valueOf);
  void SetSession(TOrderSessionBase* session) override;
  int32_t GetSessionUNI() const override { return FSessionUNI; }
  void SetSessionUNI(int32_t value) override { FSessionUNI = value; }
  virtual void SetDiscount(TDiscount* discount);
  TDiscount* GetDiscount();

  TChargeLocalization Localization = chlNone;
  TChargeSource ChargeSource = chsHuman;
  std::string CardCode;
  int64_t AccountIdent = 0;
  int32_t BonusType = 0;
  int32_t MInterface = 0;
  TCountType CountType = ctAmount;
  TMoney SrcAmount{0};
  TPercent GetCalcPercent() const;
  TMoney DiscountBase{0}, CalcAmount{0}, BonusAmount{0};
  bool GetIsCharge() const;
  TMoney MaxAmount{0};
  bool ValueChanged = false;
  TDateTime CreateTime;
  uint8_t Seat = 0;
  bool GetIsDiscount();
  bool GetIsMarkup();
  int32_t Defaulter = 0;
  std::string Holder;
  int64_t PersonID = 0;
  TMoney CardLimit{0}, MaxPaySum{0};
  int32_t CouponCount = 0, PayUNI = 0, COT = 0, UOT = 0, GuestType = 0, GuestCnt = 0;
  std::string SourceGUIDString;
  int32_t CorrectionNumAdded = 0, CorrectionNumRemoved = 0;

 private:
  int32_t GetSessionUNIProp() const { return FSessionUNI; }
  void SetSessionUNIProp(int32_t v) { FSessionUNI = v; }
  QV_PROPERTIES {
    QV_PROP(Localization, Localization, Localization);
    QV_PROP(ChargeSource, ChargeSource, ChargeSource);
    QV_PROP(CardCode, CardCode, CardCode);
    QV_PROP(AccountIdent, AccountIdent, AccountIdent);
    QV_PROP(BonusType, BonusType, BonusType);
    QV_PROP(MInterface, MInterface, MInterface);
    QV_PROP(CountType, CountType, CountType);
    QV_PROP(SrcAmount, SrcAmount, SrcAmount);
    QV_PROP_RO(CalcPercent, GetCalcPercent);
    QV_PROP(DiscountBase, DiscountBase, DiscountBase);
    QV_PROP(CalcAmount, CalcAmount, CalcAmount);
    QV_PROP(BonusAmount, BonusAmount, BonusAmount);
    QV_PROP_RO(IsCharge, GetIsCharge);
    QV_PROP(MaxAmount, MaxAmount, MaxAmount);
    QV_PROP(ValueChanged, ValueChanged, ValueChanged);
    QV_PROP(CreateTime, CreateTime, CreateTime);
    QV_PROP(Seat, Seat, Seat);
    QV_PROP(SessionUNI, GetSessionUNIProp, SetSessionUNIProp);
    QV_PROP_RO(IsDiscount, GetIsDiscount);
    QV_PROP_RO(IsMarkup, GetIsMarkup);
    QV_PROP(Defaulter, Defaulter, Defaulter);
    QV_PROP(Holder, Holder, Holder);
    QV_PROP(PersonID, PersonID, PersonID);
    QV_PROP(CardLimit, CardLimit, CardLimit);
    QV_PROP(MaxPaySum, MaxPaySum, MaxPaySum);
    QV_PROP(CouponCount, CouponCount, CouponCount);
    QV_PROP(PayUNI, PayUNI, PayUNI);
    QV_PROP(COT, COT, COT);
    QV_PROP(UOT, UOT, UOT);
    QV_PROP(GuestType, GuestType, GuestType);
    QV_PROP(GuestCnt, GuestCnt, GuestCnt);
    QV_PROP(SourceGUIDString, SourceGUIDString, SourceGUIDString);
    QV_PROP(CorrectionNumAdded, CorrectionNumAdded, CorrectionNumAdded);
    QV_PROP(CorrectionNumRemoved, CorrectionNumRemoved, CorrectionNumRemoved);
  }
  int32_t FSessionUNI = 0;
};

class tChargeLine : public TDiscountItem {
  QV_CLASS(tChargeLine, TDiscountItem)
 public:
  using TDiscountItem::TDiscountItem;
  bool IsEditable() override;
  // The charge dish among the lines of the own session, else of the order.
  TDish* FindChargeDish();
  bool GetExcludeFromEarnings();
  bool GetUnfiscalOperation();
  TMoney DeletedSum{0};
  int32_t ChargeDishUNI = 0;

 private:
  QV_PROPERTIES {
    QV_PROP_RO(ExcludeFromEarnings, GetExcludeFromEarnings);
    QV_PROP_RO(UnfiscalOperation, GetUnfiscalOperation);
    QV_PROP(DeletedSum, DeletedSum, DeletedSum);
    QV_PROP(ChargeDishUNI, ChargeDishUNI, ChargeDishUNI);
  }
};

// ---- dishes

// What a dish reads of its pay bindings. The bindings' list (tPayBindings)
// answers it; the bindings' module installs the factory that makes it
// (InitBindingClasses), and a dish made before that has no bindings.
class IDishPayBindings {
 public:
  virtual ~IDishPayBindings() = default;
  virtual TCheckItemList* GetBindingList() = 0;
  // Over the bindings that are not deleted.
  virtual TMoney GetPaySum() const = 0;
  virtual TMoney GetCalcDiscSum() const = 0;
  virtual TMoney GetDiscPartsSum() const = 0;
  virtual TMoney GetDistrDiscountsNoRound() const = 0;
  // Over the bound ones that are not deleted.
  virtual TMoney GetBindedPriceSum() const = 0;
  // Over the closed ones.
  virtual TMoney GetClosedPaySum() const = 0;
  virtual TQuantity GetClosedQuantity() const = 0;
  virtual TMoney GetClosedPriceSum() const = 0;
  virtual TMoney GetPayableSum(TCheckCurrLine* line, uint8_t seat) const = 0;
  virtual void RemoveDiscountPart(TDiscountItem* line) = 0;
  // No binding is editable and those not deleted hold the whole quantity and sum.
  virtual bool IsFullyBound(TQuantity quantity, TMoney priceSum) = 0;
};
using TDishPayBindingsFactory = IDishPayBindings* (*)(TDish* dish);
void SetDishPayBindingsFactory(TDishPayBindingsFactory factory);

// The components of a combo: held, not owned (they are lines of their session).
class TComboItemList : public TCheckItemList {
  QV_CLASS(TComboItemList, TCheckItemList)
 public:
  TClass ItemClass() const override;
  TComboItemList() = default;
  ~TComboItemList() override { ExtractAll(); }
  TDish* GetDish(int32_t index) const;
};

class TDish : public TCheckItem, public ISessionLine {
  QV_CLASS(TDish, TCheckItem)
 public:
  TDish();
  explicit TDish(int32_t ident) : TDish() { FIdent = ident; }
  ~TDish() override;

  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "SessionDishes"; }
    TClass ClassForRecord(TDataProvider* provider, TCheckItemList* list, TClass defaultClass) const override;
  };
  // ---- class-level
  int32_t GetRefColNum() const override { return 10; }
  std::string GetTableName() const override { return "SessionDishes"; }
  // The class of a stored row: "IsPortion" 1 a TPortion, else "IsPurchase"
  // 1 a TPurchaseDish, else a non-zero "TariffSifr" a TRatedDish.
  static TClass ClassForRecord(const std::function<int64_t(const std::string&)>& valueOf);
  std::string GetItemName(int32_t language) override;
  TQV7MenuItem* GetMenuItem();

  // ---- storage: the kitchen-display row ("KDSData" by "KDSSifr") and the
  // sub-item lists, each row linked to the dish by its UNI
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

  // ---- links, resolved by AttachToOwner
  void AttachToOwner(TObject* owner) override;
  void DropSessionLinks() override;
  TDish* GetComboDish() const { return FComboDish; }
  TModiItem* GetComboModi() const { return FComboModi; }
  TComboItemList* GetComboItems() { return &FComboItems; }
  TDish* GetTareDish() const { return FTareDish; }
  TDiscountItem* GetComboDiscount() const { return FComboDiscount; }
  void SetComboDiscount(TDiscountItem* item);
  tChargeLine* GetChargeLine() const { return FChargeLine; }
  void SetChargeLine(tChargeLine* line);

  // ---- quantity
  int32_t GetQuantitySign() const { return FQuantitySign; }
  void SetQuantitySign(int32_t sign) { FQuantitySign = sign < 0 ? -1 : 1; }
  TQuantity GetQuantity() const { return FQuantity; }
  TQuantity GetSrcQuantity() const { return FSrcQuantity; }
  void SetSrcQuantity(TQuantity value);
  void RecalcQuantity();
  // Kind 0 the quantity; 1 and 2 (bound and closed quantities) come with
  // the pay bindings and are 0 until then.
  TQuantity GetComboQuantity(int32_t kind);
  TQuantity Pieces{1000}, WriteOffQuantity{0}, FreeQuantity{0};
  int64_t GetVolume() const { return FVolume; }
  void SetVolume(int64_t v) { FVolume = v; }
  virtual std::string GetQuantityStr();

  // ---- prices
  bool IsUserPrice = false;
  TMoney GetPrice() const { return FPrice; }
  // Kept within the fiscal bounds.
  void SetPrice(TMoney value);
  TMoney GetUserPrice() const { return FUserPrice; }
  void SetUserPrice(TMoney value);
  TMoney MenuItemPrice{0}, PRListSum{0}, SrcPRListSum{0}, ConsumSum{0}, CalcConsumSum{0}, BonusBaseSum{0};
  TMoney ClearSum{0};
  TMoney FiscalMinPrice{0}, FiscalMaxPrice{0};
  // The smallest allowed unit price; the setter stores the remembered minimum.
  TMoney GetMinPrice();
  void SetMinPrice(TMoney value) { FMinPrice = value; }
  TMoney GetPriceAddition();
  // What the dish's quantity costs the restaurant: its menu item's price in
  // the session's cost price type (iCostScale); 0 without one.
  TMoney CostSum();
  // The smallest allowed price-list sum.
  TMoney MinSum(TMoney extraMin);
  // Recomputes the dish's prices and sums (dishprice.cpp).
  void CalcPriceListSum(bool withCombo);
  // Consumator amounts and bonus base.
  virtual void CalcConsumators();
  // Whether voids or partial closing left the quantities as entered.
  bool QuantitiesUnchanged();
  // Price sum of the closed pay bindings.
  TMoney ClosedPriceSum() const;
  // Quantity by the full price of the menu item and its modifiers at a price type.
  TMoney FullPriceSum(int32_t priceType);

  // ---- pay bindings and what is paid of the dish
  // Nil before the bindings' module started.
  tPayBindings* GetPayBindings();
  IDishPayBindings* GetPayBindingsIntf() const { return FPayBindings.get(); }
  // Price sum of the bindings that are not deleted and are bound to a currency line.
  TMoney GetPriceSumBinded() const { return FPayBindings ? FPayBindings->GetBindedPriceSum() : TMoney(0); }
  // PRListSum and the discount parts of the bindings that are not deleted
  // (a combo's: those of its components).
  TMoney GetSumWithDiscounts();
  TMoney GetSumWithDiscountsNoRound();
  TMoney GetPaySum() const { return FPayBindings ? FPayBindings->GetPaySum() : TMoney(0); }
  TMoney GetClosedPaySum() const { return FPayBindings ? FPayBindings->GetClosedPaySum() : TMoney(0); }
  TMoney GetCalcDiscSum() const { return FPayBindings ? FPayBindings->GetCalcDiscSum() : TMoney(0); }
  // Quantity and PRListSum less what closed bindings hold.
  TQuantity GetUnclosedQuantity();
  TMoney GetUnclosedSum() const;
  // What the open bindings of that currency line (or none) and seat still pay.
  TMoney GetPayableSum(TCheckCurrLine* line, uint8_t seat) const {
    return FPayBindings ? FPayBindings->GetPayableSum(line, seat) : TMoney(0);
  }
  // Every binding drops its share of that discount line.
  void RemoveDiscountPart(TDiscountItem* line) {
    if (FPayBindings) FPayBindings->RemoveDiscountPart(line);
  }
  // A buy-back dish (its class or an ancestor is TPurchaseDish).
  bool IsPurchaseDish() const;

  // ---- sub-item lists
  TModiItems* GetModifiers() { return &FModifiers; }
  TDiscounts* GetDiscounts() { return &FDiscounts; }
  TConsumators* GetConsumators() { return &FConsumators; }
  TVoids* GetVoids() { return &FVoids; }

  // ---- flags and state
  TDishFlags Flags;
  bool GetFlag(int32_t flag) const { return Flags.Contains(TDishFlag(flag)); }
  void SetFlag(int32_t flag, bool on);
  bool GetIsCombo();
  bool GetIsComboComp() const { return ComboDishUNI != 0; }
  virtual bool GetIsTariff() const { return false; }
  // The order's table when none was recorded.
  int32_t GetPrevTableID() const;
  void SetPrevTableID(int32_t v) { FPrevTableID = v; }
  // Modifiers still have to be chosen (modifier limits).
  bool GetModiNeeded();
  bool AllTaxesIncluded();
  // The seat-required finding for calculation by seats (raises it).
  void CheckSeatForSeatCalculation();

  // ---- validation and editing
  void Validate(ICashStateIntf* cashState, bool recursive) override;
  bool IsEditable() override;
  // Sets the combo's state from its components.
  void UpdateComboState(TDrawItemState requested);

  // ---- names
  // Print name in language 0 (main) or 1 (alternative).
  std::string GetPrintName(int32_t language);
  std::string GetShortName();
  std::string GetOrderType();
  // The image of the order type COT; 0 without one.
  int32_t GetOrderTypeImageIndex();
  // The current station's device configuration for this dish's order type (the
  // order's when the dish has none) and tax dish type.
  TCashConfList* GetDeviceConfig();
  // The display name of KDSState in the current language.
  std::string GetKdsStateName();
  int16_t GetCookMins();
  uint8_t GetQntFormat();

  // ---- the remaining published values
  int32_t iTaxDishType = 0;
  int32_t KDSIdent = 0;
  TKDSDishState KDSState = kdsNone;
  TKDSDishFlags KDSFlags;
  int32_t MenuCategory = 0, MenuCookTime = 0;
  TDateTime SentAT, InitAT, DoneAT, TakeAT, CollectAT, CollectedAT, StartParkAT, EndParkAT, RemovedAT;
  int32_t SentManagerID = 0, InitManagerID = 0, DoneManagerID = 0, TakeManagerID = 0, CollectManagerID = 0,
          CollectedManagerID = 0, StartParkManagerID = 0, EndParkManagerID = 0, KDSRemovedManagerID = 0;
  int32_t SentRate = 0, InitRate = 0, DoneRate = 0, TakeRate = 0, CollectRate = 0, CollectedRate = 0,
          StartParkRate = 0, EndParkRate = 0, RemovedRate = 0;
  int32_t KdsStationID = 0, ServPrintNum = 0;
  bool IsNoErrorCocktail = false;
  int32_t ComboModiUNI = 0, ComboDishUNI = 0;
  bool DishNotPrinted = false;
  // Asks the order calculator to recalculate the dish; cleared by the price computation.
  bool NeedsRecalc = false;
  int32_t ComboDiscUNI = 0, ChargeUNI = 0, AddByAlgorithm = 0;
  TDateTime CreationDateTime;
  std::string SourceGUIDString, MarkSourceGUID, PrevComboInfo;
  int32_t COT = 0;
  int32_t TareDishUNI = 0, CorrectionNum = 0;

  // ---- what the session asks of its lines
  bool IsDish() const override { return true; }
  TKDSDishState GetKDSState() const override { return KDSState; }
  int64_t GetDishQuantity() const override { return FQuantity.value; }
  int32_t GetKDSIdent() const override { return KDSIdent; }
  int32_t GetMenuCookTime() const override { return MenuCookTime; }
  void SetDishNotPrinted(bool value) override { DishNotPrinted = value; }
  // Every dish but a charge dish goes to the kitchen.
  bool NeedsService() const override { return ChargeUNI == 0; }

 private:
  bool GetKdsIndexed(int32_t index) const { return int32_t(KDSState) == index; }
  std::string GetMainPrintName() { return GetPrintName(0); }
  std::string GetAltPrintName() { return GetPrintName(1); }
  void SetFlagsProp(TDishFlags v) { Flags = v; }
  TDishFlags GetFlagsProp() const { return Flags; }
  TModiItems* GetModifiersProp() { return &FModifiers; }
  TDiscounts* GetDiscountsProp() { return &FDiscounts; }
  TConsumators* GetConsumatorsProp() { return &FConsumators; }
  TVoids* GetVoidsProp() { return &FVoids; }
  TCheckItemList* GetPayBindingsProp() { return FPayBindings ? FPayBindings->GetBindingList() : nullptr; }
  TQuantity GetQuantityProp() const { return FQuantity; }
  void SetQuantityProp(TQuantity v) { FQuantity = v; }
  TQuantity GetSrcQuantityProp() const { return FSrcQuantity; }
  void SetSrcQuantityProp(TQuantity v) { SetSrcQuantity(v); }
  std::string GetQuantityStrProp() { return GetQuantityStr(); }
  void ResolveComboDish(TDish* combo);
  TDishSubItemList* FirstSubList() { return &FModifiers; }
  QV_PROPERTIES {
    QV_PROP(Quantity, GetQuantityProp, SetQuantityProp);
    QV_PROP(Pieces, Pieces, Pieces);
    QV_PROP(SrcQuantity, GetSrcQuantityProp, SetSrcQuantityProp);
    QV_PROP(WriteOffQuantity, WriteOffQuantity, WriteOffQuantity);
    QV_PROP(FreeQuantity, FreeQuantity, FreeQuantity);
    QV_PROP(Volume, GetVolume, SetVolume);
    QV_PROP(IsUserPrice, IsUserPrice, IsUserPrice);
    QV_PROP(Price, GetPrice, SetPrice);
    QV_PROP(UserPrice, GetUserPrice, SetUserPrice);
    QV_PROP(MenuItemPrice, MenuItemPrice, MenuItemPrice);
    QV_PROP(PRListSum, PRListSum, PRListSum);
    QV_PROP(SrcPRListSum, SrcPRListSum, SrcPRListSum);
    QV_PROP(ConsumSum, ConsumSum, ConsumSum);
    QV_PROP(CalcConsumSum, CalcConsumSum, CalcConsumSum);
    QV_PROP(BonusBaseSum, BonusBaseSum, BonusBaseSum);
    QV_PROP_RO(CookMins, GetCookMins);
    QV_PROP_RO(QntFormat, GetQntFormat);
    QV_PROP_RO(PriceAddition, GetPriceAddition);
    QV_PROP(MinPrice, GetMinPrice, SetMinPrice);
    QV_PROP(Seat, Seat, Seat);
    QV_PROP_RO(Modifiers, GetModifiersProp);
    QV_PROP_RO(Discounts, GetDiscountsProp);
    QV_PROP_RO(Consumators, GetConsumatorsProp);
    QV_PROP_RO(Voids, GetVoidsProp);
    QV_PROP(iTaxDishType, iTaxDishType, iTaxDishType);
    QV_PROP(Flags, GetFlagsProp, SetFlagsProp);
    QV_PROP_RO(IsCombo, GetIsCombo);
    QV_PROP_RO(IsComboComp, GetIsComboComp);
    QV_PROP_RO(IsTariff, GetIsTariff);
    QV_PROP_RO(PriceSumBinded, GetPriceSumBinded);
    QV_PROP_RO(PayBindings, GetPayBindingsProp);
    QV_PROP_RO(SumWithDiscounts, GetSumWithDiscounts);
    QV_PROP_RO(SumWithDiscountsNoRound, GetSumWithDiscountsNoRound);
    QV_PROP_RO(PaySum, GetPaySum);
    QV_PROP(ClearSum, ClearSum, ClearSum);
    QV_PROP_RO(ClosedPaySum, GetClosedPaySum);
    QV_PROP_RO(CalcDiscSum, GetCalcDiscSum);
    QV_PROP(KDSIdent, KDSIdent, KDSIdent);
    QV_PROP(KDSState, KDSState, KDSState);
    QV_PROP(KDSFlags, KDSFlags, KDSFlags);
    QV_PROP(MenuCategory, MenuCategory, MenuCategory);
    QV_PROP(MenuCookTime, MenuCookTime, MenuCookTime);
    QV_PROP(SentAT, SentAT, SentAT);
    QV_PROP(InitAT, InitAT, InitAT);
    QV_PROP(DoneAT, DoneAT, DoneAT);
    QV_PROP(TakeAT, TakeAT, TakeAT);
    QV_PROP(CollectAT, CollectAT, CollectAT);
    QV_PROP(CollectedAT, CollectedAT, CollectedAT);
    QV_PROP(StartParkAT, StartParkAT, StartParkAT);
    QV_PROP(EndParkAT, EndParkAT, EndParkAT);
    QV_PROP(RemovedAT, RemovedAT, RemovedAT);
    QV_PROP(SentManagerID, SentManagerID, SentManagerID);
    QV_PROP(InitManagerID, InitManagerID, InitManagerID);
    QV_PROP(DoneManagerID, DoneManagerID, DoneManagerID);
    QV_PROP(TakeManagerID, TakeManagerID, TakeManagerID);
    QV_PROP(CollectManagerID, CollectManagerID, CollectManagerID);
    QV_PROP(CollectedManagerID, CollectedManagerID, CollectedManagerID);
    QV_PROP(StartParkManagerID, StartParkManagerID, StartParkManagerID);
    QV_PROP(EndParkManagerID, EndParkManagerID, EndParkManagerID);
    QV_PROP(KDSRemovedManagerID, KDSRemovedManagerID, KDSRemovedManagerID);
    QV_PROP(SentRate, SentRate, SentRate);
    QV_PROP(InitRate, InitRate, InitRate);
    QV_PROP(DoneRate, DoneRate, DoneRate);
    QV_PROP(TakeRate, TakeRate, TakeRate);
    QV_PROP(CollectRate, CollectRate, CollectRate);
    QV_PROP(CollectedRate, CollectedRate, CollectedRate);
    QV_PROP(StartParkRate, StartParkRate, StartParkRate);
    QV_PROP(EndParkRate, EndParkRate, EndParkRate);
    QV_PROP(RemovedRate, RemovedRate, RemovedRate);
    QV_PROP(KdsStationID, KdsStationID, KdsStationID);
    QV_PROP(ServPrintNum, ServPrintNum, ServPrintNum);
    QV_PROP_RO(KdsStateName, GetKdsStateName);
    QV_PROP_RO(KdsSent, GetKdsIndexed).Index(kdsSent);
    QV_PROP_RO(KdsStarted, GetKdsIndexed).Index(kdsStarted);
    QV_PROP_RO(KdsReady, GetKdsIndexed).Index(kdsReady);
    QV_PROP_RO(KdsTakeOff, GetKdsIndexed).Index(kdsOut);
    QV_PROP_RO(Collect, GetKdsIndexed).Index(kdsCollect);
    QV_PROP_RO(Collected, GetKdsIndexed).Index(kdsCollected);
    QV_PROP_RO(StartPark, GetKdsIndexed).Index(kdsStartPark);
    QV_PROP_RO(EndPark, GetKdsIndexed).Index(kdsEndPark);
    QV_PROP_RO(KDSRemoved, GetKdsIndexed).Index(kdsRemoved);
    QV_PROP_RO(QuantityStr, GetQuantityStrProp);
    QV_PROP(PrevTableID, GetPrevTableID, SetPrevTableID);
    QV_PROP_RO(ModiNeeded, GetModiNeeded);
    QV_PROP_RO(ModiDeferred, GetModiNeeded);
    QV_PROP(WasJoined, GetFlag, SetFlag).Index(dfWasJoined).Stored(false);
    QV_PROP(FixedPrice, GetFlag, SetFlag).Index(dfFixedPrice).Stored(false);
    QV_PROP(IsDefComp, GetFlag, SetFlag).Index(dfIsDefComp).Stored(false);
    QV_PROP(IsTareDish, GetFlag, SetFlag).Index(dfIsTareDish).Stored(false);
    QV_PROP(IsCocktail, GetFlag, SetFlag).Index(dfCocktail).Stored(false);
    QV_PROP(IsNoErrorCocktail, IsNoErrorCocktail, IsNoErrorCocktail);
    QV_PROP(ComboModiUNI, ComboModiUNI, ComboModiUNI);
    QV_PROP(ComboDishUNI, ComboDishUNI, ComboDishUNI);
    QV_PROP(DishNotPrinted, DishNotPrinted, DishNotPrinted);
    QV_PROP(ComboDiscUNI, ComboDiscUNI, ComboDiscUNI);
    QV_PROP(ChargeUNI, ChargeUNI, ChargeUNI);
    QV_PROP(AddByAlgorithm, AddByAlgorithm, AddByAlgorithm);
    QV_PROP(CreationDateTime, CreationDateTime, CreationDateTime);
    QV_PROP(SourceGUIDString, SourceGUIDString, SourceGUIDString);
    QV_PROP(MarkSourceGUID, MarkSourceGUID, MarkSourceGUID);
    QV_PROP_RO(MainPrintName, GetMainPrintName);
    QV_PROP_RO(AltPrintName, GetAltPrintName);
    QV_PROP_RO(ShortName, GetShortName);
    QV_PROP(PrevComboInfo, PrevComboInfo, PrevComboInfo);
    QV_PROP(FiscalMinPrice, FiscalMinPrice, FiscalMinPrice);
    QV_PROP(FiscalMaxPrice, FiscalMaxPrice, FiscalMaxPrice);
    QV_PROP(COT, COT, COT);
    QV_PROP_RO(OrderType, GetOrderType);
    QV_PROP_RO(OrderTypeImageIndex, GetOrderTypeImageIndex);
    QV_PROP(TareDishUNI, TareDishUNI, TareDishUNI);
    QV_PROP(CorrectionNum, CorrectionNum, CorrectionNum);
  }
  void CalcCombo();
  void DistributeComboSum(TMoney s);
  void ComboSumsFromComponents();
  void ComboFullPrice();
  void CalcModifiers(TQuantity r);
  void CalcModiPrice(TModiItem* modi, TDish* target, TQuantity r);
  void AdjustToMinimum();
  void AdjustToMaximum();
  void RecalcVoidSums();

 protected:
  // The consumators share the amount, the dish's sum, the pay sum and the
  // quantity, the last taking the rest; ConsumSum is their total.
  void ShareConsumators(TMoney consum, TMoney paySum);

 protected:
  // The quantity without the voids' recalculation (a purchase's sign).
  void SetQuantityValue(TQuantity value) { FQuantity = value; }

 private:
  // The minimum price, the minimum sum and the adjustment to it from the
  // menu item's price record at the session's price type; nil looks it up.
  // One recalculation of the dish reads the record once.
  TMoney MinPriceFrom(const TObjectPriceRecord* record);
  TMoney MinSumFrom(TMoney extraMin, const TObjectPriceRecord* record);
  void AdjustToMinimum(const TObjectPriceRecord* record);

  int32_t FQuantitySign = 1;
  TMoney FMinPrice{0};
  TQuantity FQuantity{0}, FSrcQuantity{0};
  int64_t FVolume = 0;
  TMoney FPrice{0}, FUserPrice{0};
  int32_t FPrevTableID = 0;
  TModiItems FModifiers{this};
  TConsumators FConsumators{this};
  TDiscounts FDiscounts{this};
  TVoids FVoids{this};
  std::unique_ptr<IDishPayBindings> FPayBindings;
  TComboItemList FComboItems;
  TDish* FComboDish = nullptr;
  TModiItem* FComboModi = nullptr;
  TDiscountItem* FComboDiscount = nullptr;
  tChargeLine* FChargeLine = nullptr;
  TDish* FTareDish = nullptr;
};

// The rounding of a dish's order: its basic currency's round rule and
// method; a dish outside an order rounds to the cent, mathematically.
struct TDishRounding {
  TMoneyRoundRule Step = rr1Cent;
  TRoundRule Method = rrMath;
};
TDishRounding DishRounding(const TDish* dish);
// The session's price scale (0 without session).
int32_t DishPriceScale(const TDish* dish);

// Registers the classes by name (stored orders name them), the refined
// dishes (portions.cpp) with them.
void InitDishClasses();
void InitPortionClasses();
// Dishes and session discounts become stored lines of the order sessions.
void InitDishStorage();
void DoneDishStorage();

}  // namespace qv
