#pragma once
// Taxes (TAXES, 33) with their rates (TAXRATES, 36), fiscal groups
// (TAXDISHTYPES, 35) with their fiscal policies (TAXDISHRULES, 37), and tax
// exemptions (TAXPAYTYPES, 34) with their exemption rules (TAXPAYRULES, 38).
// A policy names, for every tax, the rate to charge; an exemption rule says,
// for every tax, whether it is included or excluded. Both rule tables keep
// their per-tax entries in the one child table TAXRATEFIELDS.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "refs/items/nameditems.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TTaxDishFlag, tdAllowScript, tdIsDefaultTaxDishType, tdForAdvance)
QV_SET_NAME(TTaxDishFlags, TTaxDishFlag)

// The name of a tax flag inside messages ("Add to price", ...).
const char* TaxFlagDisplayName(TTaxFlag flag);

class TTaxRateItem;
class TTaxDishRule;
class TTaxPayRule;

// ---- taxes -------------------------------------------------------------------------

class TQV7Tax : public TCatNamedClassifierItem {
  QV_CLASS(TQV7Tax, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;

  TTaxFlags GetFlags() const { return FFlags; }
  void SetFlags(TTaxFlags v) { FFlags = v; }
  int32_t FPriority = 0;

  // Rounding of the tax amount, kept in the rounding members of Flags.
  TRoundRule GetRoundMethod() const;
  void SetRoundMethod(TRoundRule v);

  bool GetAddToPrice() const { return FFlags.Contains(tfAddToPrice); }
  bool GetPercentFromTotal() const { return FFlags.Contains(tfPercentFromTotal); }
  bool GetNumericSign() const { return FFlags.Contains(tfNumericSign); }
  bool GetIgnoreOtherTaxes() const { return FFlags.Contains(tfIgnoreOtherTaxes); }
  bool GetForEachDish() const { return FFlags.Contains(tfForEachDish); }
  bool GetIgnoreDiscounts() const { return FFlags.Contains(tfIgnoreDiscounts); }
  // On a loaded item each setter checks the operating order (570..573) and
  // the couplings (579, 580) before anything changes.
  void SetAddToPrice(bool v);
  void SetPercentFromTotal(bool v);
  void SetNumericSign(bool v) { SetFlag(tfNumericSign, v); }
  void SetIgnoreOtherTaxes(bool v);
  void SetForEachDish(bool v);
  void SetIgnoreDiscounts(bool v) { SetFlag(tfIgnoreDiscounts, v); }

  // The operating-order rules of flags between this tax and the given
  // neighbours (nullptr: none), 570..573.
  void CheckOperatingOrder(TTaxFlags flags, TReferentItem* previous, TReferentItem* next);
  // The number of active rates of this tax, leaving out one rate.
  int32_t ActiveRateCount(TReferentItem* except = nullptr);

  void Validate() override;
  void ValidateActivation() override;

 private:
  TTaxFlags FFlags{tfForEachDish};
  void SetFlag(TTaxFlag flag, bool on);
  QV_PROPERTIES {
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_FIELD(Priority);
    QV_PROP(RoundMethod, GetRoundMethod, SetRoundMethod).Stored(false);
    QV_PROP(AddToPrice, GetAddToPrice, SetAddToPrice).Stored(false);
    QV_PROP(PercentFromTotal, GetPercentFromTotal, SetPercentFromTotal).Stored(false);
    QV_PROP(NumericSign, GetNumericSign, SetNumericSign).Stored(false);
    QV_PROP(IgnoreOtherTaxes, GetIgnoreOtherTaxes, SetIgnoreOtherTaxes).Stored(false);
    QV_PROP(ForEachDish, GetForEachDish, SetForEachDish).Stored(false);
    QV_PROP(IgnoreDiscounts, GetIgnoreDiscounts, SetIgnoreDiscounts).Stored(false);
  }
};

// Kept in ascending Priority; idents 1..32767. A move re-checks the
// operating order with the tax's new neighbours.
class TQV7Taxes : public TPriorityCollection {
  QV_CLASS(TQV7Taxes, TPriorityCollection)
 public:
  TQV7Taxes() { SetMaxIdent(32767); }
  void BeforePriorityMove(TReferentItem* item, TReferentItem* predecessor, TReferentItem* successor) override;
};

// A rate has a name and a status but no code.
class TTaxRateItem : public TCustomNamedClassifierItem, public IPresetItem {
  QV_CLASS(TTaxRateItem, TCustomNamedClassifierItem)
 public:
  using TCustomNamedClassifierItem::TCustomNamedClassifierItem;
  int32_t _AddRef() override { return TClassifierItem::_AddRef(); }
  int32_t _Release() override { return TClassifierItem::_Release(); }
  class Meta : public TCustomNamedClassifierItem::Meta {
   public:
    // One value per fiscal device parameters item (142): the rate's fiscal
    // type code on that device.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  int32_t GetParentRefNo() const override { return 33; }
  QV_CAT_LINK_ACCESSORS((Tax, TLinkToTax))

 public:
  TPercent GetTaxRate() const { return FTaxRate; }
  // 528 on a stored rate that is active or deleted.
  void SetTaxRate(TPercent v);
  uint8_t FFiscRegTaxType1 = 0;
  uint8_t FFiscRegTaxType2 = 0;
  uint8_t FFiscRegTaxType3 = 0;
  // An active rate goes only to deleted (528); a deleted one comes back active.
  void SetStatus(TRecordStatus value) override;
  void ValidateDeactivation() override;
  void Validate() override;
  void InitNewItem(TReferentItem* source) override;
  // No rate takes leaf items or subgroups, whoever asks.
  uint8_t GetPresetRestrictions(TqvPresetMode) override { return 0x6C; }
  TqvPresetMode GetYNXPreset() const { return FYNXPreset; }
  void SetYNXPreset(TqvPresetMode v) { SetPresetValue(this, FYNXPreset, v); }
  // A copy is user data: its preset mode stays pmNone.
  void AssignProperty(TPersistent* source, const TPropInfo* prop) override;
  TQV7Tax* GetOwnerTax();
  int32_t GetFiscalType(int32_t paramsIdent);
  void SetFiscalType(int32_t paramsIdent, int32_t value);

 private:
  TPercent FTaxRate{0};
  TqvPresetMode FYNXPreset = pmNone;
  QV_PROPERTIES {
    QV_PROP(Name, GetNameProp, SetNameProp);
    QV_PROP(AltName, GetAltNameProp, SetAltNameProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP(YNXPreset, GetYNXPreset, SetYNXPreset);
    QV_PROP(TaxRate, GetTaxRate, SetTaxRate);
    QV_CAT_LINK_PROP((Tax, TLinkToTax));
    QV_FIELD(FiscRegTaxType1);
    QV_FIELD(FiscRegTaxType2);
    QV_FIELD(FiscRegTaxType3);
  }
};
QV_CAT_COLLECTION(TTaxRateItems, TReferentCollection)

// ---- the rules' per-tax entries ---------------------------------------------------

// The entry of one tax (its ident): a rate ident in a policy, a TTaxUseRule
// in an exemption rule.
class TTaxRateField : public TIntegerID {
  QV_CLASS(TTaxRateField, TIntegerID)
 public:
  using TIntegerID::TIntegerID;
  int32_t FTaxRate = 0;

 private:
  QV_PROPERTIES { QV_FIELD(TaxRate); }
};
class TTaxRateFields : public TFieldedSortCollection {
  QV_CLASS(TTaxRateFields, TFieldedSortCollection)
 public:
  TTaxRateFields() : TFieldedSortCollection(TTaxRateField::ClassInfo(), 0, 4) {}
  class Meta : public TFieldedSortCollection::Meta {
   public:
    std::string GetFieldName(const std::string& p) const override {
      return p == "$PRNTFIELD$" ? "TAXRULE" : p == "$Imposible$" ? "TAX" : p;
    }
  };
  // The entry's value for a tax, 0 without one.
  int32_t ValueOf(int32_t tax);
  // Finds or adds the tax's entry and stores value (0 included).
  void SetValue(int32_t tax, int32_t value);
};

// ---- fiscal policies and exemption rules ------------------------------------------

// A rule has no name of its own: it is shown by its order category and type.
class TTaxAnyRule : public TCustomNamedClassifierItem {
  QV_CLASS(TTaxAnyRule, TCustomNamedClassifierItem)
 public:
  using TCustomNamedClassifierItem::TCustomNamedClassifierItem;
  int32_t FPriority = 0;
  int32_t FCOT = 0;  // order type (32), 0: any
  int32_t FUOT = 0;  // order category (44), 0: any
  int32_t FPaymentMethod = 0;
  TTaxRateFields* GetRates() { return &FRates; }
  // "[category, type]", with "ANY CATEGORY" and "ANY TYPE" for 0.
  std::string DisplayName() const;
  std::string GetItemName() const override { return DisplayName(); }
  // The owning group's or exemption's name, "<Unknown>" without one.
  virtual std::string OwnerName() = 0;
  bool AppliesTo(int32_t uot, int32_t cot) { return (FUOT == 0 || FUOT == uot) && (FCOT == 0 || FCOT == cot); }

 protected:
  TTaxRateFields FRates;

 private:
  QV_PROPERTIES {
    QV_PROP(Code, GetCodeProp, SetCodeProp);
    QV_PROP_RO(MainParentIdent, GetMainParentIdentProp);
    QV_PROP(Status, GetStatusProp, SetStatusProp);
    QV_PROP_RO(Rates, GetRates);
    QV_FIELD(Priority);
    QV_FIELD(COT);
    QV_FIELD(UOT);
  }
};

class TTaxDishRule : public TTaxAnyRule {
  QV_CLASS(TTaxDishRule, TTaxAnyRule)
 public:
  explicit TTaxDishRule(int32_t ident = 0) : TTaxAnyRule(ident) { FPaymentMethod = 4; }
  class Meta : public TTaxAnyRule::Meta {
   public:
    // One value per active tax: the ident of the rate to charge.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  int32_t GetParentRefNo() const override { return 35; }
  QV_CAT_LINK_ACCESSORS((TaxDishType, TLinkToTaxDishType))

 public:
  int32_t FReceiptTaxType = 0;
  int32_t GetRateOf(int32_t tax) { return FRates.ValueOf(tax); }
  void SetRateOf(int32_t tax, int32_t rate) { FRates.SetValue(tax, rate); }
  std::string OwnerName() override;
  void ValidateActivation() override;
  void Validate() override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((TaxDishType, TLinkToTaxDishType));
    QV_FIELD(ReceiptTaxType);
    QV_FIELD(PaymentMethod);
  }
};

class TTaxPayRule : public TTaxAnyRule {
  QV_CLASS(TTaxPayRule, TTaxAnyRule)
 public:
  using TTaxAnyRule::TTaxAnyRule;
  class Meta : public TTaxAnyRule::Meta {
   public:
    // One value per active tax: included or excluded.
    void GetRefPropTypes(TRefPropTypes& kinds) const override;
  };
  int32_t GetParentRefNo() const override { return 34; }
  QV_CAT_LINK_ACCESSORS((TaxPayType, TLinkToTaxPayType))

 public:
  TTaxUseRule GetUseOf(int32_t tax) { return TTaxUseRule(FRates.ValueOf(tax)); }
  void SetUseOf(int32_t tax, TTaxUseRule use) { FRates.SetValue(tax, int32_t(use)); }
  std::string OwnerName() override;
  void ValidateActivation() override;

 private:
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((TaxPayType, TLinkToTaxPayType));
    QV_FIELD(PaymentMethod);
  }
};

// The priority collection of rules of one owner table. The two rule tables
// share TAXRATEFIELDS, keyed by rule ident alone: new rules of both take
// idents from one sequence above every ident either holds, so a rule never
// reads the entries of a rule of the other table.
class TTaxRatedItems : public TPriorityCollection {
  QV_CLASS(TTaxRatedItems, TPriorityCollection)
 public:
  TTaxRatedItems() = default;
  std::string GetFieldName(const std::string& name) override;
  bool GenerateStorageIdent(int32_t& ident) override;
};
class TTaxDishRules : public TTaxRatedItems {
  QV_CLASS(TTaxDishRules, TTaxRatedItems)
 public:
  TTaxDishRules() = default;
  std::string ItemParentFieldName() const override { return "TaxDishType"; }
};
class TTaxPayRules : public TTaxRatedItems {
  QV_CLASS(TTaxPayRules, TTaxRatedItems)
 public:
  TTaxPayRules() = default;
  std::string ItemParentFieldName() const override { return "TaxPayType"; }
  // Loaded after the policies: an ident held by rules of both tables is
  // logged (area 33) with both rules, as their entries cannot be told apart.
  void CheckIntegrity() override;
};

// ---- fiscal groups and tax exemptions ---------------------------------------------

class TTaxDishType : public TCatNamedClassifierItem {
  QV_CLASS(TTaxDishType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TTaxDishFlags FFlags;
  int16_t FTaxChar = 'A';
  int32_t FPriority = 0;
  bool GetUseScript() const { return FFlags.Contains(tdAllowScript); }
  void SetUseScript(bool v) { SetIndexedFlag(FFlags, tdAllowScript, v); }
  bool GetIsDefaultTaxDishType() const { return FFlags.Contains(tdIsDefaultTaxDishType); }
  void SetIsDefaultTaxDishType(bool v) { SetIndexedFlag(FFlags, tdIsDefaultTaxDishType, v); }
  bool GetForAdvance() const { return FFlags.Contains(tdForAdvance); }
  void SetForAdvance(bool v) { SetIndexedFlag(FFlags, tdForAdvance, v); }
  // Kept in memory only.
  TStringList* GetScript() { return &FScript; }
  // The first active policy of the group with COT 0 and UOT 0.
  TTaxDishRule* DefaultPolicy();
  void ValidateActivation() override;
  void ValidateDeactivation() override;
  void Validate() override;

 private:
  TStringList FScript;
  QV_PROPERTIES {
    QV_FIELD(Flags);
    QV_FIELD(TaxChar).Default('A');
    QV_FIELD(Priority);
    QV_PROP(UseScript, GetUseScript, SetUseScript).Stored(false);
    QV_PROP(IsDefaultTaxDishType, GetIsDefaultTaxDishType, SetIsDefaultTaxDishType).Stored(false);
    QV_PROP(ForAdvance, GetForAdvance, SetForAdvance).Stored(false);
  }
};
QV_CAT_COLLECTION(TTaxDishTypes, TPriorityCollection)

class TTaxPayType : public TCatNamedClassifierItem {
  QV_CLASS(TTaxPayType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  void ValidateDeactivation() override;
};
QV_CAT_COLLECTION(TTaxPayTypes, TClassifier)

// The fiscal group of a menu item for the current restaurant. Until menu
// items resolve their groups per restaurant, their published TaxDishType
// (0 without one); the menu items' module installs its own (nullptr: back
// to the published property).
using TMenuItemFiscalGroupProc = int32_t (*)(TReferentItem* menuItem);
void SetMenuItemFiscalGroupProc(TMenuItemFiscalGroupProc proc);
int32_t MenuItemFiscalGroup(TReferentItem* menuItem);

// ---- the choice of rules for an order line ----------------------------------------

// The exemption rule of the exemption for an order of category uot (0: none)
// and type cot: the rules in priority order tried from the highest
// Priority down, the first active one whose UOT and COT are 0 or match;
// nullptr when none applies.
TTaxPayRule* FindExemptionRule(int32_t uot, int32_t cot, int32_t taxPayTypeIdent);

}  // namespace qv
