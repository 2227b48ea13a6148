#pragma once
// Price lists (PRICETYPES, 19) and price values (PRICES, 21; local prices
// LOCALPRICES, 82). A price value is one money value per (price type,
// object, species); a price type may inherit the values it lacks from its
// parent price type and may let local prices stand in for missing ones.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"
#include "refs/values/linktypes.h"
#include "refs/model/classifier.h"
#include "refs/items/priority.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TPriceTypeType, pttUsual, pttCosts)
QV_ENUM(TPriceTypeFlag, ptUseFormulas, ptModiPercent, ptConsumPercent, ptBonusPercent, ptNotPrice, ptDepotraPrice,
        ptUseDefBonusPercent, ptUseDefConsumPercent, ptComboPercent, ptUseDefComboPercent, ptDishLimitPercent,
        ptDenyManualInput, ptSpecialCalcMode, ptAdd2ReportsData, ptLocalDataValues)
QV_SET_NAME(TPriceTypeFlags, TPriceTypeFlag)
QV_ENUM(TPriceModifier, pmPercent, pmClearPrice, pmDiscountMarkup, pmEmptyPriceModif)
QV_SET_NAME(TPriceModifiers, TPriceModifier)

constexpr int32_t kLocalPricesRefNo = 82;
// The value that stands for "no price".
constexpr int64_t kNoPrice = INT64_MAX;
// How far a parent chain is followed before it counts as a loop.
constexpr int32_t kMaxPriceTypeLevels = 255;

class TPriceType : public TCatNamedClassifierItem {
  QV_CLASS(TPriceType, TCatNamedClassifierItem)
 public:
  explicit TPriceType(int32_t ident = 0);

  TLinkToAccessObjectRight FEditRight;
  TMoneyRoundRule FRoundRule = rr1Cent;
  TPercent FDefConsumPercent{0}, FDefBonusPercent{0}, FDefComboPercent{0};
  TPriceTypeType FPriceTypeType = pttUsual;
  bool FAllowOverridings = false;
  TLinkToDepotraConfig FDepotraSettingsLink;
  std::string FDepotraCommodityGroup, FDepotraDepotra;

  TPriceTypeFlags GetFlags() const { return FFlags; }
  void SetFlags(TPriceTypeFlags v) { FFlags = v; }
  // Member n of the flags; a cost price type reads only members 0, 5, 12,
  // 13 and 14.
  bool GetFlag(int32_t member) const;
  // Stores member n; setting LocalDataValues on a live type whose formulas
  // include a script formula fails with 7078 and keeps the flags as they
  // were. Writing NotPrice on a live type runs the default-object check of
  // the usage conditions first.
  void SetFlag(int32_t member, bool on);
  TLinkToPriceTypeUsual GetParentPriceType() const { return TLinkToPriceTypeUsual(FParentPriceType); }
  void SetParentPriceType(TLinkToPriceTypeUsual v);
  // The parent price type item (nil without one); a price type that names
  // itself is an assertion failure.
  TPriceType* ParentPriceTypeItem();
  // Whether the type declares values of the species as percentages.
  bool IsPercentSpecies(int32_t species) const;
  TClass GetInfoClass() const override;
  // On a live type: the prime-cost type (parameter 330) has no parent
  // (4142); a parent chain that leads back to this type fails with 4140,
  // one that loops elsewhere with 4141; a type that is not a price passes
  // the default-object check; Depotra's price is a price (615) and one
  // type only (616).
  void Validate() override;
  // 644 for a name another active price type has (when names are unique);
  // 5100 for a script formula naming an inactive price type.
  void ValidateActivation() override;
  // 589 while a script formula of another active price type names it.
  void ValidateDeactivation() override;
  // 644 when the name of an active live type is taken by another active one.
  void SetItemName(const std::string& v) override;
  // The calls made while the type is posted get ten times the short
  // remote-call time-out (this thread only).
  void DoPost(int32_t origin) override;

 private:
  TPriceTypeFlags FFlags;
  int32_t FParentPriceType = 0;
  TPriceType* FParentCache = nullptr;
  bool FParentCached = false;
  bool GetModiPercent() const { return GetFlag(ptModiPercent); }
  void SetModiPercent(bool v) { SetFlag(ptModiPercent, v); }
  bool GetConsumPercent() const { return GetFlag(ptConsumPercent); }
  void SetConsumPercent(bool v) { SetFlag(ptConsumPercent, v); }
  bool GetBonusPercent() const { return GetFlag(ptBonusPercent); }
  void SetBonusPercent(bool v) { SetFlag(ptBonusPercent, v); }
  bool GetNotPrice() const { return GetFlag(ptNotPrice); }
  void SetNotPrice(bool v) { SetFlag(ptNotPrice, v); }
  bool GetLocalDataValues() const { return GetFlag(ptLocalDataValues); }
  void SetLocalDataValues(bool v) { SetFlag(ptLocalDataValues, v); }
  QV_PROPERTIES {
    QV_FIELD(EditRight);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_FIELD(RoundRule);
    QV_FIELD(DefConsumPercent);
    QV_FIELD(DefBonusPercent);
    QV_FIELD(DefComboPercent);
    QV_FIELD(PriceTypeType);
    QV_PROP(ParentPriceType, GetParentPriceType, SetParentPriceType);
    QV_FIELD(AllowOverridings);
    QV_FIELD(DepotraSettingsLink);
    QV_FIELD(DepotraCommodityGroup);
    QV_FIELD(DepotraDepotra);
    QV_PROP(ModiPercent, GetModiPercent, SetModiPercent).Stored(false);
    QV_PROP(ConsumPercent, GetConsumPercent, SetConsumPercent).Stored(false);
    QV_PROP(BonusPercent, GetBonusPercent, SetBonusPercent).Stored(false);
    QV_PROP(NotPrice, GetNotPrice, SetNotPrice).Stored(false);
    QV_PROP(LocalDataValues, GetLocalDataValues, SetLocalDataValues).Stored(false);
  }
};
class TPriceTypeUsual : public TPriceType {
  QV_CLASS(TPriceTypeUsual, TPriceType)
 public:
  explicit TPriceTypeUsual(int32_t ident = 0);
};
class TPriceTypeCosts : public TPriceType {
  QV_CLASS(TPriceTypeCosts, TPriceType)
 public:
  explicit TPriceTypeCosts(int32_t ident = 0) : TPriceType(ident) { FPriceTypeType = pttCosts; }
};
class TPriceTypes : public TClassifier {
  QV_CLASS(TPriceTypes, TClassifier)
 public:
  TPriceTypes() = default;
};

// What price values and local prices share.
class TCommonPriceValue : public TCatRecordItem {
  QV_CLASS(TCommonPriceValue, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  ~TCommonPriceValue() override;
  // A species kept aside belongs to this object's address: a copy would
  // lose it, so values are copied through their properties only.
  TCommonPriceValue(const TCommonPriceValue&) = delete;
  TCommonPriceValue& operator=(const TCommonPriceValue&) = delete;

 private:
  // A menu holds a few price values per dish, so a value is kept in 72
  // bytes (an 80-byte heap block): the species and the two stored modifier
  // flags share the byte the item's own fields leave free before the next
  // word. Bits 0-5: the species (kSpeciesAside: held in a side table, for a
  // value outside 0..62, which no species of the system is); bit 6:
  // pmClearPrice; bit 7: pmDiscountMarkup.
  uint8_t FSpeciesAndModifiers = 0;

 public:
  TLinkToSomeItem FObjectID;
  TLinkToPriceType FPriceType;
  TPriceSpecies GetSpecies() const {
    const uint32_t s = FSpeciesAndModifiers & kSpeciesMask;
    return s == kSpeciesAside ? SpeciesAside() : TPriceSpecies(s);
  }
  void SetSpecies(TPriceSpecies v);
  virtual TMoney GetValue() const { return FValue; }
  // On a live value a negative value is stored as its absolute value,
  // except for the dish and modifier prices of usual modifiers and combo
  // menu items; then, unless the remote call being served comes from a
  // server, it is rounded by its price type's RoundRule. The no-price value
  // is stored as it is.
  void SetValue(TMoney v);
  // pmPercent when the price type declares the species as percent, with
  // the stored pmClearPrice and pmDiscountMarkup; otherwise nothing (a
  // consumation value keeps its pmDiscountMarkup).
  TPriceModifiers GetModifiers() const;
  // The same for a price type already at hand (the value's own).
  TPriceModifiers ModifiersFor(TPriceType* type) const;
  void SetModifiers(TPriceModifiers v);
  TPriceType* PriceTypeItem() const;
  // 4178 without ObjectID or PriceType.
  void Validate() override;

 protected:
  TMoney FValue{0};

 private:
  static constexpr uint8_t kSpeciesMask = 0x3F, kSpeciesAside = 0x3F;
  static constexpr uint8_t kClearPriceBit = 0x40, kDiscountMarkupBit = 0x80;
  TPriceSpecies SpeciesAside() const;
  // The stored modifiers: pmClearPrice and pmDiscountMarkup only (the
  // others are never read back).
  uint32_t StoredModifierBits() const;
  QV_PROPERTIES {
    QV_FIELD(ObjectID);
    QV_PROP(Species, GetSpecies, SetSpecies);
    QV_FIELD(PriceType);
    QV_PROP(Modifiers, GetModifiers, SetModifiers);
    QV_PROP(Value, GetValue, SetValue);
  }
};

// Order 0 of the prices: price type, object, species (9 bytes).
std::string PriceKey(int32_t priceType, int32_t objectID, int32_t species);

class TPrice : public TCommonPriceValue {
  QV_CLASS(TPrice, TCommonPriceValue)
 public:
  using TCommonPriceValue::TCommonPriceValue;
  // A price type with local data values reads the value kept in PRICEVALUES
  // (174) under the price's ident, and only while the prices are
  // synchronised with a server (else the no-price value).
  TMoney GetValue() const override;
  // The same for the price's own type already at hand.
  TMoney ValueFor(TPriceType* type) const;
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  TClass GetInfoClass() const override;
};
class TPriceUsual : public TPrice {
  QV_CLASS(TPriceUsual, TPrice)
 public:
  using TPrice::TPrice;
};
class TPriceCosts : public TPrice {
  QV_CLASS(TPriceCosts, TPrice)
 public:
  using TPrice::TPrice;
};
class TPrices : public TReferentCollection {
  QV_CLASS(TPrices, TReferentCollection)
 public:
  // New values take the next free ident of the full positive range.
  TPrices() { SetMaxIdent(INT32_MAX); }
  ~TPrices() override;
  // The values taken out of the indices while they change: found here by
  // (object, price type, species) until they are indexed again.
  TPrice* FindOutOfIndices(int32_t objectID, int32_t priceType, int32_t species) const;
  void AddToIndices(TReferentItem* item) override;
  void RemoveFromIndices(TReferentItem* item, bool allKinds = false) override;
  void ResetIndices() override;
  void FreeItem(void* entry) override;

 private:
  std::vector<TPrice*> FOutOfIndices;
};

class TLocalPricesItem : public TCommonPriceValue {
  QV_CLASS(TLocalPricesItem, TCommonPriceValue)
 public:
  using TCommonPriceValue::TCommonPriceValue;
};
class TLocalPricesColl : public TReferentCollection {
  QV_CLASS(TLocalPricesColl, TReferentCollection)
 public:
  TLocalPricesColl() { SetMaxIdent(INT32_MAX); }
};

// The prices of one object for one price type. Flags: 0 Price, 1
// ConsumPrice, 2 BonusPrice is a percent; 3 ConsumPrice, 4 BonusPrice is
// clear price; 5 Price, 6 ConsumPrice, 7 BonusPrice is discount or markup;
// 8 a value is present; 9 LoLimit is a percent; 10 LoLimit is present.
struct TObjectPriceRecord {
  int64_t Reserved = 0;
  uint16_t Flags = 0;
  TMoney Price{0}, ConsumPrice{0}, BonusPrice{0}, LoLimit{0};
};

// The local values of price types with LocalDataValues (174); the ident is
// the ident of the price value.
class TPriceValueItem : public TCatRecordItem {
  QV_CLASS(TPriceValueItem, TCatRecordItem)
 public:
  using TCatRecordItem::TCatRecordItem;
  TMoney FPriceValue{0};

 private:
  QV_PROPERTIES { QV_FIELD(PriceValue); }
};
class TPriceValues : public TReferentCollection {
  QV_CLASS(TPriceValues, TReferentCollection)
 public:
  TPriceValues() = default;
};

// ---- price formulas (20) -----------------------------------------------------------

QV_ENUM(TFormulaFlag, ffFixed, ffClearPrice, ffDiscountMarkup, ffManualInput)
QV_SET_NAME(TFormulaFlags, TFormulaFlag)

constexpr int32_t kPriceConstantsRefNo = 18;

// The species a formula scope prices.
int32_t SpeciesOfScope(int32_t scope);

// A rule of a price type for one species, over a category, a modifier or a
// modifier group (the scope's filter) or as the species' default.
class TPriceFormula : public TClassifierItem {
  QV_CLASS(TPriceFormula, TClassifierItem)
 public:
  explicit TPriceFormula(int32_t ident = 0) : TClassifierItem(ident) {}
  TLinkToPriceType FPriceType;
  int32_t FFilter = 0;
  int32_t FPriority = 0;

  TLinkToPriceType GetPriceTypeLink() const { return FPriceType; }
  // Through the collection's child index.
  void SetPriceTypeLink(TLinkToPriceType v);

  TFormulaScope GetScope() const { return FScope; }
  // On change: the filter is cleared and the formula takes its new place in
  // the priority order.
  void SetScope(TFormulaScope v);
  TFormulaFlags GetFlags() const { return FFlags; }
  void SetFlags(TFormulaFlags v) { FFlags = v; }
  bool GetClearPrice() const { return FFlags.Contains(ffClearPrice); }
  void SetClearPrice(bool v) { SetIndexedFlag(FFlags, ffClearPrice, v); }
  bool GetDiscMarkup() const { return FFlags.Contains(ffDiscountMarkup); }
  void SetDiscMarkup(bool v) { SetIndexedFlag(FFlags, ffDiscountMarkup, v); }
  TPriceFormulaCalcType GetCalcType() const;
  // 7077 for a script formula of a price type with local data values.
  void SetCalcType(TPriceFormulaCalcType v);
  TStringList* GetFormula() const { return const_cast<TStringList*>(&FFormula); }
  void SetFormula(TStringList* v);
  TMoney GetFixed() const { return FFixed; }
  // A live formula outside the modifier scopes keeps a fixed value positive.
  void SetFixed(TMoney v);
  bool GetDefault() const { return FDefault; }
  // Written only while the formula is not live.
  void SetDefault(bool v);
  TPriceType* PriceTypeItem() const;
  // Price type (32 bits), the scope's species (8 bits), the priority as four
  // bytes in signed order.
  std::string PriorityKey() const;
  std::string GetSecondaryOrderKeyOf(int32_t orderType) override;
  TClass GetInfoClass() const override;
  void GetLangName(int32_t language, std::string& name) override;
  // The rights of the formula's price type go with it.
  void CheckRights() override;
  // The price types a script formula names (P, U or B and the ident).
  std::vector<int32_t> ReferencedPriceTypes() const;

 private:
  TFormulaScope FScope = fsNone;
  TFormulaFlags FFlags;
  TStringList FFormula;
  TMoney FFixed{0};
  bool FDefault = false;
  QV_PROPERTIES {
    QV_PROP(PriceType, GetPriceTypeLink, SetPriceTypeLink);
    QV_PROP(Scope, GetScope, SetScope);
    QV_FIELD(Filter);
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(ClearPrice, GetClearPrice, SetClearPrice).Stored(false);
    QV_PROP(DiscMarkup, GetDiscMarkup, SetDiscMarkup).Stored(false);
    QV_PROP(pfCalcType, GetCalcType, SetCalcType).Stored(false);
    QV_PROP(Formula, GetFormula, SetFormula);
    QV_PROP(Fixed, GetFixed, SetFixed);
    QV_PROP(Default, GetDefault, SetDefault);
    QV_FIELD(Priority);
  }
};
class TPriceFormulaDoCalc : public TPriceFormula {
  QV_CLASS(TPriceFormulaDoCalc, TPriceFormula)
 public:
  explicit TPriceFormulaDoCalc(int32_t ident = 0) : TPriceFormula(ident) { SetCalcType(pfctScript); }
};
class TPriceFormulaConsts : public TPriceFormula {
  QV_CLASS(TPriceFormulaConsts, TPriceFormula)
 public:
  explicit TPriceFormulaConsts(int32_t ident = 0) : TPriceFormula(ident) { SetCalcType(pfctConsts); }
};
class TPriceFormulaManual : public TPriceFormula {
  QV_CLASS(TPriceFormulaManual, TPriceFormula)
 public:
  explicit TPriceFormulaManual(int32_t ident = 0) : TPriceFormula(ident) { SetCalcType(pfctManual); }
};
// Formulas in the order of their priority keys, when the table is made.
class TPriceFormulas : public TPriorityCollection {
  QV_CLASS(TPriceFormulas, TPriorityCollection)
 public:
  TPriceFormulas() = default;
};

// The formulas of a price type (none while the table is not made).
std::vector<TPriceFormula*> FormulasOfPriceType(int32_t priceType);

// ---- price constants (167, 18) ---------------------------------------------------

class TPriceConstantType : public TCatNamedClassifierItem {
  QV_CLASS(TPriceConstantType, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  TLinkToAccessObjectRight FEditRight;

 private:
  QV_PROPERTIES { QV_FIELD(EditRight); }
};
class TPriceConstantTypes : public TClassifier {
  QV_CLASS(TPriceConstantTypes, TClassifier)
 public:
  TPriceConstantTypes() = default;
};

// A named money value that formulas use under its script name.
class TPriceConstant : public TCatNamedClassifierItem {
  QV_CLASS(TPriceConstant, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
  int32_t GetParentRefNo() const override { return 167; }
  TLinkToPriceConstantType GetParent() const { return TLinkToPriceConstantType(FParent); }
  void SetParent(TLinkToPriceConstantType v) { SetChildParentProp(this, "Parent", FParent, v); }
  TLinkToAccessObjectRight FEditRight;
  TMoney FValue{0};
  // "C" followed by the ident.
  std::string GetScriptConstName() const { return "C" + std::to_string(GetIdent()); }
  // The name, a blank and the value with two decimals.
  void GetLangName(int32_t language, std::string& name) override;
  void GetName(std::string& name) override { GetLangName(0, name); }

 private:
  int32_t FParent = 0;
  void SetScriptConstName(std::string) {}
  QV_PROPERTIES {
    QV_PROP(Parent, GetParent, SetParent);
    QV_FIELD(EditRight);
    QV_PROP(ScriptConstName, GetScriptConstName, SetScriptConstName).Stored(false);
    QV_FIELD(Value);
  }
};
class TPriceConstants : public TReferentCollection {
  QV_CLASS(TPriceConstants, TReferentCollection)
 public:
  TPriceConstants() = default;
};

// ---- switches ------------------------------------------------------------------------

// At the catalogue's start: every species switched on, price calculations
// as given, parameters 248..250 watched through the change notificator.
void StartPrices(bool priceCalcs);
void StopPrices();
// Price calculations (on unless the program starts with "noPriceCalcs"):
// while on, a new price value takes up a matching one out of the indices.
void SetPriceCalculations(bool on);
bool PriceCalculationsOn();
// Re-reads parameters 248 (bonus), 249 (consumation) and 250 (lower limit):
// a species whose parameter is false is switched off. Every species starts
// switched on. The switches are kept; look-ups do not consult them.
void ApplyPriceKindParameters();
bool PriceSpeciesSwitchedOn(int32_t species);
// Whether the remote call being served comes from a server (its prices are
// not rounded); without an answer every writer's prices are rounded.
using TRPCFromServerProc = bool (*)();
void SetRPCFromServerProc(TRPCFromServerProc proc);

// The price value of (object, price type, species); nil without one.
TPrice* FindPriceValue(int32_t objectID, int32_t priceType, int32_t species);
// The first local price of (object, price type, species); nil without one.
TLocalPricesItem* FindLocalPrice(int32_t objectID, int32_t priceType, int32_t species);
// Whether the species applies to the item's class.
bool PriceSpeciesApplies(TReferentItem* item, int32_t species);

TMoney GetObjectPrice(TReferentItem* item, int32_t priceType, int32_t species, TMoney def);
void SetObjectPrice(TReferentItem* item, int32_t priceType, int32_t species, TMoney value);
TObjectPriceRecord FillObjectPriceRecord(TReferentItem* item, int32_t priceType);
// psLoLimit: bit 10; every other species: bit 8.
bool HasPriceValue(int32_t species, const TObjectPriceRecord& record);

}  // namespace qv
