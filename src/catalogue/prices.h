#pragma once
// Price lists (PRICETYPES, 19) and price values (PRICES, 21; local prices
// LOCALPRICES, 82). A price value is one money value per (price type,
// object, species); a price type may inherit the values it lacks from its
// parent price type and may let local prices stand in for missing ones.
#include <cstdint>
#include <string>

#include "catalogue/catitems.h"
#include "refs/values/linktypes.h"
#include "refs/values/qv7types.h"

namespace qv {

QV_ENUM(TPriceTypeType, pttUsual, pttCosts)
QV_ENUM(TPriceTypeFlag, ptUseFormulas, ptModiPercent, ptConsumPercent, ptBonusPercent, ptNotPrice, ptDepotraPrice,
        ptUseDefBonusPercent, ptUseDefConsumPercent, ptComboPercent, ptUseDefComboPercent, ptDishLimitPercent,
        ptDenyManualInput, ptSpecialCalcMode, ptAdd2ReportsData, ptLocalDataValues)
QV_SET_NAME(TPriceTypeFlags, TPriceTypeFlag)
QV_ENUM(TPriceModifier, pmPercent, pmClearPrice, pmDiscountMarkup, pmEmptyPriceModif)
QV_SET_NAME(TPriceModifiers, TPriceModifier)

constexpr int32_t kPriceTypesRefNo = 19, kPricesRefNo = 21, kLocalPricesRefNo = 82;
// The value that stands for "no price".
constexpr int64_t kNoPrice = INT64_MAX;
// How far a parent chain is followed before it counts as a loop.
constexpr int32_t kMaxPriceTypeLevels = 255;

class TPriceType : public TCatNamedClassifierItem {
  QV_CLASS(TPriceType, TCatNamedClassifierItem)
 public:
  explicit TPriceType(int32_t ident = 0);
  int32_t GetParentRefNo() const override { return 0; }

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
  void SetFlag(int32_t member, bool on) { SetIndexedFlag(FFlags, member, on, 15); }
  TLinkToPriceTypeUsual GetParentPriceType() const { return TLinkToPriceTypeUsual(FParentPriceType); }
  void SetParentPriceType(TLinkToPriceTypeUsual v);
  // The parent price type item (nil without one); a price type that names
  // itself is an assertion failure.
  TPriceType* ParentPriceTypeItem();
  // Whether the type declares values of the species as percentages.
  bool IsPercentSpecies(int32_t species) const;
  TClass GetInfoClass() const override;
  // A parent chain that leads back to this type fails with 4140, one that
  // loops elsewhere with 4141.
  void Validate() override;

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
  TLinkToSomeItem FObjectID;
  TPriceSpecies FSpecies = psNone;
  TLinkToPriceType FPriceType;
  TMoney GetValue() const { return FValue; }
  // On a live value a negative value is stored as its absolute value,
  // except for the dish and modifier prices of usual modifiers and combo
  // menu items.
  void SetValue(TMoney v);
  // pmPercent when the price type declares the species as percent, with
  // the stored pmClearPrice and pmDiscountMarkup; otherwise nothing (a
  // consumation value keeps its pmDiscountMarkup).
  TPriceModifiers GetModifiers() const;
  void SetModifiers(TPriceModifiers v);
  TPriceType* PriceTypeItem() const;
  // 4178 without ObjectID or PriceType.
  void Validate() override;

 protected:
  TMoney FValue{0};
  TPriceModifiers FModifiers;

 private:
  QV_PROPERTIES {
    QV_FIELD(ObjectID);
    QV_FIELD(Species);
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
