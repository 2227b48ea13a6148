#pragma once
// Pay bindings: the part of a dish that one currency line of a receipt pays
// for (its price-list sum, what is paid for it after the distributed
// discounts and added taxes, for which quantity and seat), with the shares
// of the order's taxes (tax parts) and discounts (discount parts) that fall
// on that part. The order calculator makes, splits, merges and fills them;
// receipts, layouts and scripts read them. A dish owns its bindings.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/object/domtypes.h"
#include "orders/check.h"
#include "orders/dishes.h"
#include "orders/paylines.h"

namespace qv {

class TCheckCurrLine;
class TCurrency;
class TDiscountItem;
class TDiscountComposition;
class TDish;
class TQV7Tax;
class tChargeLine;
class tPayBinding;
class tPrintCheckItem;
// TTaxFlag and TTaxFlags: refs/values/qv7types.h.

// Whether a dish may be paid in a currency (basic: the currency is the
// basic one). The order utilities install the test; until they do every
// dish takes every currency.
using TDishCurrencyTest = bool (*)(TDish* dish, TCurrency* currency, bool basic);
void SetDishCurrencyTest(TDishCurrencyTest test);
bool DishTakesCurrency(TDish* dish, TCurrency* currency, bool basic);
// Whether the calculator moves dish parts between bindings by whole
// quantities, the price following the quantity (off: the quantity follows
// the price). Process-wide, off until switched on.
void SetExactBindingQuantities(bool on);
bool ExactBindingQuantities();
// A Boolean published property of a reference item (false without it).
bool RefItemFlag(TObject* item, const char* name);

// What a binding reads of its receipt beyond what the currency line knows.
class IBindingReceipt {
 public:
  virtual ~IBindingReceipt() = default;
  virtual bool IsReceiptDeleted() = 0;
  virtual bool IsPrepayOrTareReceipt() = 0;
};

// ---- the items under a binding

class tBindingSubItem : public TCheckItem {
  QV_CLASS(tBindingSubItem, TCheckItem)
 public:
  using TCheckItem::TCheckItem;
  tPayBinding* GetBinding() const { return FBinding; }
  void SetBinding(tPayBinding* binding) { FBinding = binding; }
  TMoney Sum{0};

 private:
  QV_PROPERTIES { QV_PROP(Sum, Sum, Sum); }
  tPayBinding* FBinding = nullptr;
};

// A binding's share of one tax; Sifr is the tax.
class TTaxItem : public tBindingSubItem {
  QV_CLASS(TTaxItem, tBindingSubItem)
 public:
  using tBindingSubItem::tBindingSubItem;
  class Meta : public tBindingSubItem::Meta {
   public:
    std::string TableName() const override { return "TaxParts"; }
  };
  int32_t GetRefColNum() const override { return 33; }
  std::string GetTableName() const override { return "TaxParts"; }
  TMoney BaseForTax{0};
  // The rate of the tax rate item, read on first use and kept until the item changes.
  TPercent GetTaxRate();
  void SetTaxRate(TPercent value) { FTaxRate = value; FTaxRateRead = true; }
  int32_t GetTaxRateId() const { return FTaxRateId; }
  void SetTaxRateId(int32_t value);
  TTaxFlags TaxFlags;
  TMoney NationalSum{0};
  // The tax and its flags.
  void AssignTax(TQV7Tax* tax);
  // The tax that orders the parts: the rate item's tax, else Sifr.
  int32_t TaxIdent();

 private:
  TPercent GetTaxRateProp() { return GetTaxRate(); }
  QV_PROPERTIES {
    QV_PROP(BaseForTax, BaseForTax, BaseForTax);
    QV_PROP(TaxRate, GetTaxRateProp, SetTaxRate);
    QV_PROP(TaxRateId, GetTaxRateId, SetTaxRateId);
    QV_PROP(TaxFlags, TaxFlags, TaxFlags);
    QV_PROP(NationalSum, NationalSum, NationalSum);
  }
  int32_t FTaxRateId = 0;
  TPercent FTaxRate{0};
  bool FTaxRateRead = false;
};

// A binding's share of one discount line; Sifr follows the line's.
class TDiscPartItem : public tBindingSubItem {
  QV_CLASS(TDiscPartItem, tBindingSubItem)
 public:
  using tBindingSubItem::tBindingSubItem;
  ~TDiscPartItem() override;
  class Meta : public tBindingSubItem::Meta {
   public:
    std::string TableName() const override { return "DiscParts"; }
  };
  int32_t GetRefColNum() const override { return 65; }
  std::string GetTableName() const override { return "DiscParts"; }
  int32_t DiscLineUNI = 0;
  TQuantity DiscountQnt{0};
  TMoney BonusSum{0};
  bool GetNonZeroDisc() const { return Sum.value != 0; }
  bool GetNonZeroBonus() const { return BonusSum.value != 0; }
  TMoney CalcSum{0};
  TDiscountItem* GetDiscountLine() const { return FDiscountLine; }
  // Sets the line, DiscLineUNI and Sifr (both 0 without a line).
  void SetDiscountLine(TDiscountItem* line);
  // Resolves the discount line from DiscLineUNI.
  void AttachToOwner(TObject* owner) override;
  // Distributed: it has a discount line whose discount has no charge menu item.
  bool IsDistributed();
  // Told with the part just before it is destroyed.
  std::function<void(TDiscPartItem*)> OnDestroy;

 private:
  QV_PROPERTIES {
    QV_PROP(DiscLineUNI, DiscLineUNI, DiscLineUNI);
    QV_PROP(DiscountQnt, DiscountQnt, DiscountQnt);
    QV_PROP(BonusSum, BonusSum, BonusSum);
    QV_PROP_RO(NonZeroDisc, GetNonZeroDisc);
    QV_PROP_RO(NonZeroBonus, GetNonZeroBonus);
    QV_PROP(CalcSum, CalcSum, CalcSum);
  }
  TDiscountItem* FDiscountLine = nullptr;
};

class tBindingSubItems : public TCheckItemList {
  QV_CLASS(tBindingSubItems, TCheckItemList)
 public:
  TClass ItemClass() const override;
  tBindingSubItems() = default;
  explicit tBindingSubItems(tPayBinding* binding) : FBinding(binding) {}
  tPayBinding* GetBinding() const { return FBinding; }
  // Added items must be binding sub-items; they get the binding and its session.
  void Notify(int32_t action, TDrawItem* item) override;
  // Every item is linked to the binding again, then attached.
  void SetOwner(TObject* owner) override;
  tBindingSubItem* GetSubItem(int32_t index) const { return static_cast<tBindingSubItem*>(GetItem(index)); }
  TMoney SumOf(const std::function<bool(tBindingSubItem*)>& which) const;

 private:
  tPayBinding* FBinding = nullptr;
};

// Tax parts kept in the order of their taxes.
class TTaxes : public tBindingSubItems {
  QV_CLASS(TTaxes, tBindingSubItems)
 public:
  TClass ItemClass() const override;
  using tBindingSubItems::tBindingSubItems;
  // Before the first part of the same or a later tax.
  TDrawItem* Add(TDrawItem* item) override;
  // After the parts of the same tax (the loader's order stays).
  TDrawItem* AddWithoutNotify(TDrawItem* item) override;
  TTaxItem* GetTax(int32_t index) const { return static_cast<TTaxItem*>(GetItem(index)); }
  TTaxItem* FindTax(int32_t sifr);
  TMoney GetTotalSum() const;
  TMoney GetAddedSum() const;
  TMoney GetIncludedSum() const;

 private:
  int32_t InsertIndex(TTaxItem* part, bool afterEqual) const;
};

class tDiscParts : public tBindingSubItems {
  QV_CLASS(tDiscParts, tBindingSubItems)
 public:
  TClass ItemClass() const override;
  using tBindingSubItems::tBindingSubItems;
  TDiscPartItem* GetPart(int32_t index) const { return static_cast<TDiscPartItem*>(GetItem(index)); }
  TDiscPartItem* FindByDiscount(TDiscountItem* line) const;
  // For a line localised to a seat, also the line's seat.
  TDiscPartItem* FindByDiscountAndSeat(TReferentItem* discount, uint8_t seat) const;
  // Shares of a line already here grow (the other's become 0); other
  // parts are copied in with new numbers.
  void MergeFrom(tDiscParts* other);
  TMoney GetDistrSum() const;
  TMoney GetDistrSumNoPayAsDiscount() const;
  TMoney GetDistrSumNoRound() const;
  // Distributed parts with a negative Sum: the discounts without the markups.
  TMoney GetDistrDiscountsOnly() const;
  TMoney GetMarkupSum() const;
  TMoney GetCalcSum() const;
  // Removes (and frees) the part of that line.
  void RemoveDiscountLine(TDiscountItem* line);
  // The calculator's filing: the composition of the discounts acting on the
  // binding (nil: none) and the UNIs of their lines in slot order (0: empty).
  TDiscountComposition* Composition = nullptr;
  std::array<int32_t, 7> SlotLines{};
};

// ---- the binding

// What the order calculator reads and writes of a binding.
class IPayBinding : public virtual ICheckItem {
 public:
  static constexpr const char* IID = "{7B0E2C64-3D1A-4B9E-8F52-96A1C4D2E0B7}";
  virtual ICheckItem* GetDishIntf() = 0;
  virtual ICheckItem* GetChargeLineIntf() = 0;
  virtual ICheckItem* GetCurrLineIntf() = 0;
  virtual int32_t GetTaxDishType() = 0;
  virtual bool IsClosedBinding() = 0;
  virtual uint8_t GetSeat() = 0;
  virtual TTaxes* GetTaxes() = 0;
  virtual tDiscParts* GetDiscParts() = 0;
  virtual TMoney GetPaySum() const = 0;
  virtual TMoney GetDistrDiscounts() = 0;
  virtual TMoney GetTaxesAdded() = 0;
  virtual TMoney GetTaxesNotAdded() = 0;
};

class tPayBinding : public TCheckItem, public IPayBinding, public IPayLineBinding {
  QV_CLASS(tPayBinding, TCheckItem)
 public:
  tPayBinding();
  explicit tPayBinding(int32_t ident) : tPayBinding() { FIdent = ident; }
  ~tPayBinding() override;
  class Meta : public TCheckItem::Meta {
   public:
    std::string TableName() const override { return "PayBindings"; }
  };
  std::string GetTableName() const override { return "PayBindings"; }

  int32_t ChargeUNI = 0, DishUNI = 0, CurrUNI = 0;
  TMoney GetPriceSum() const { return FPriceSum; }
  // A negative sum is refused for a dish that is not a purchase and has a positive quantity.
  void SetPriceSum(TMoney value);
  TMoney GetPaySum() const override { return FPaySum; }
  // Keeps the currency line's bound sum.
  void SetPaySum(TMoney value);
  TTaxes* GetTaxes() override { return &FTaxes; }
  tDiscParts* GetDiscParts() override { return &FDiscParts; }
  TQuantity Quantity{0};
  TMoney BonusBase{0}, BonusSum{0}, ConsumationSum{0}, CostSum{0};
  int32_t PaymentMethod = 0;
  TMoney GetClearSum() const { return FClearSum; }
  void SetClearSum(TMoney value);

  // ---- seat: its own, else the receipt's
  uint8_t GetSeat() override;
  void SetSeat(uint8_t value);

  // ---- links
  TDish* GetDish() const { return FDish; }
  // DishUNI and ChargeUNI follow the dish.
  void SetDish(TDish* dish);
  TCheckCurrLine* GetCurrLine() const { return FCurrLine; }
  // The receipt of the currency line (nil without one).
  tPrintCheckItem* GetReceipt() const;
  void SetCurrLine(TCheckCurrLine* line);
  // Bound first on the line, then merged by the dish's list.
  void SetCurrLineFirst(TCheckCurrLine* line);

  // ---- tests
  bool IsClosedBinding() override;
  bool IsClosedOrDeleted();
  bool IsEditable() override;
  bool IsUnfiscal();
  bool IsPrepayOrTare();
  // Held by its currency line for good: the calculation leaves it as it is.
  bool IsFixedByCurrency() { return IsInState(disFixed); }
  bool CanApplyDiscount(TDiscountItem* line);

  // ---- sums
  void RecalcPaySum();
  TMoney GetDiscountBase(TDiscountItem* line);
  TMoney GetPayAsDiscountSum(TCurrency* currency);
  TMoney GetDistrDiscounts() override { return FDiscParts.GetDistrSum(); }
  TMoney GetDistrDiscountsNoRound() { return FDiscParts.GetDistrSumNoRound(); }
  TMoney GetDistrDiscountsOnly() { return FDiscParts.GetDistrDiscountsOnly(); }
  TMoney GetDistrDiscountsNoPayAsDiscount() { return FDiscParts.GetDistrSumNoPayAsDiscount(); }
  TMoney GetCalcDiscSum() { return FDiscParts.GetCalcSum(); }
  TMoney GetTaxesAdded() override { return FTaxes.GetAddedSum(); }
  TMoney GetTaxesNotAdded() override { return FTaxes.GetIncludedSum(); }

  // ---- the calculator's view
  ICheckItem* GetDishIntf() override;
  ICheckItem* GetChargeLineIntf() override;
  ICheckItem* GetCurrLineIntf() override;
  int32_t GetTaxDishType() override;

  // ---- storage and attachment
  void AttachToOwner(TObject* owner) override;
  void DropSessionLinks() override;
  void LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) override;
  void SaveChildren(const std::string& prefix, int64_t key, bool flag) override;

  // How the currency line holds the binding.
  IPayLineBinding* GetLink() { return this; }
  TCheckItem* GetBindingItem() override { return this; }
  TMoney GetBindingPaySum() override { return FPaySum; }
  TDish* GetBindingDish() override { return FDish; }
  bool IsBindingClosed() override { return IsClosedBinding(); }
  void DetachBindingCurrLine() override { SetCurrLine(nullptr); }
  void ForgetBindingCurrLine() override { FCurrLine = nullptr; }

 private:
  friend class tPayBindings;
  void DetachFromCurrLine();
  TTaxes* GetTaxesProp() { return &FTaxes; }
  tDiscParts* GetDiscPartsProp() { return &FDiscParts; }
  TMoney GetDistrDiscountsProp() { return GetDistrDiscounts(); }
  TMoney GetDistrDiscountsNoRoundProp() { return GetDistrDiscountsNoRound(); }
  TMoney GetDistrDiscountsOnlyProp() { return GetDistrDiscountsOnly(); }
  TMoney GetTaxesAddedProp() { return GetTaxesAdded(); }
  // Stored as set: 0 stays "the receipt's".
  uint8_t GetSeatProp() const { return Seat; }
  QV_PROPERTIES {
    QV_PROP(ChargeUNI, ChargeUNI, ChargeUNI);
    QV_PROP(DishUNI, DishUNI, DishUNI);
    QV_PROP(CurrUNI, CurrUNI, CurrUNI);
    QV_PROP(PriceSum, GetPriceSum, SetPriceSum);
    QV_PROP(PaySum, GetPaySum, SetPaySum);
    QV_PROP_RO(Taxes, GetTaxesProp);
    QV_PROP_RO(DiscParts, GetDiscPartsProp);
    QV_PROP(Quantity, Quantity, Quantity);
    QV_PROP_RO(DistrDiscounts, GetDistrDiscountsProp);
    QV_PROP_RO(DistrDiscountsNoRound, GetDistrDiscountsNoRoundProp);
    QV_PROP_RO(DistrDiscountsOnly, GetDistrDiscountsOnlyProp);
    QV_PROP_RO(TaxesAdded, GetTaxesAddedProp);
    QV_PROP(BonusBase, BonusBase, BonusBase);
    QV_PROP(BonusSum, BonusSum, BonusSum);
    QV_PROP(ConsumationSum, ConsumationSum, ConsumationSum);
    QV_PROP(CostSum, CostSum, CostSum);
    QV_PROP(Seat, GetSeatProp, SetSeat);
    QV_PROP(PaymentMethod, PaymentMethod, PaymentMethod);
    QV_PROP(ClearSum, GetClearSum, SetClearSum);
  }
  TMoney FPriceSum{0}, FPaySum{0}, FClearSum{0};
  TTaxes FTaxes{this};
  tDiscParts FDiscParts{this};
  TDish* FDish = nullptr;
  TCheckCurrLine* FCurrLine = nullptr;
};

// The bindings of a dish.
class tPayBindings : public TCheckItemList, public IDishPayBindings {
  QV_CLASS(tPayBindings, TCheckItemList)
 public:
  TClass ItemClass() const override;
  tPayBindings() = default;
  explicit tPayBindings(TDish* dish) : FDish(dish) {}
  TDish* GetDish() const { return FDish; }
  tPayBinding* GetBinding(int32_t index) const { return static_cast<tPayBinding*>(GetItem(index)); }
  void Notify(int32_t action, TDrawItem* item) override;
  void SetOwner(TObject* owner) override;
  // Cleared instead while check items are being copied, or from another kind of list.
  void Assign(TPersistent* source) override;

  TCheckItemList* GetBindingList() override { return this; }

  // ---- sums over the bindings that are not deleted
  TMoney GetPaySum() const override;
  TMoney GetPriceSum() const;
  TQuantity GetQuantity() const;
  TMoney GetDistrDiscounts() const;
  TMoney GetDistrDiscountsNoPayAsDiscount() const;
  TMoney GetDistrDiscountsNoRound() const override;
  TMoney GetCalcDiscSum() const override;
  int32_t GetActiveCount() const;
  // ---- over the closed bindings
  TQuantity GetClosedQuantity() const override;
  TMoney GetClosedPriceSum() const override;
  TMoney GetClosedPaySum() const override;
  // ---- over the bound bindings that are not deleted
  TMoney GetBindedPriceSum() const override;
  int32_t CountOnReceipt(tPrintCheckItem* receipt) const;
  TMoney GetDiscPartsSum() const override;
  bool IsFullyBound(TQuantity quantity, TMoney priceSum) override;
  TMoney PriceSumOfCurrency(TReferentItem* currency) const;
  // PriceSum + distributed discounts + added taxes of the open bindings of
  // that currency line (or none) and, when given, seat.
  TMoney GetPayableSum(TCheckCurrLine* line, uint8_t seat) const override;

  bool IsSeatAllowed(uint8_t seat) const;
  // Merges the first matching open binding into b (at most one).
  void MergeBinding(tPayBinding* b);
  // Every binding drops its part of that discount line.
  void RemoveDiscountPart(TDiscountItem* line) override;

 private:
  bool ContainerClearing() const;
  TDish* FDish = nullptr;
};

// Every tax of the binding lies inside its price: its dish is marked so, or
// it lies on a prepayment or tare receipt.
bool IsTaxIncludedBinding(tPayBinding* binding);

// Registers the classes by name (stored orders name them).
void InitBindingClasses();

}  // namespace qv
