#include "catalogue/prices.h"

#include <cstdlib>
#include <set>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

tErrorDescriptor erPriceCalcException{4101, false, false, false, true, 0,
                                      "Price Type '%s' calculation exception: %s", 0, 0};
tErrorDescriptor erPriceNoObject{4178, true, false, false, true, 0,
                                 "ObjectID, PriceType properties must be non-zero.", 0, 0};
tErrorDescriptor erPriceTypeSuccessor{4140, true, false, false, true, 0,
                                      "Price type '%s' (code = %d) is successor of '%s' (code = %d) and can not be its "
                                      "parent",
                                      0, 0};
tErrorDescriptor erPriceTypeNotFound{406, true, false, false, true, 0, "Item %d id not found in collection '%s'.", 0,
                                     0};
tErrorDescriptor erPriceTypeLoop{4141, false, false, false, true, 0, "Parent price type (%d %s) leads to a loop", 0,
                                 0};

bool InfoClassIs(TReferentItem* item, TClass cls) {
  TClass info = item ? item->GetInfoClass() : nullptr;
  return info && info->InheritsFrom(cls);
}

TPriceType* PriceTypeOf(int32_t ident) {
  TReferentCollection* c = ident != 0 ? FindReferenceByNumber(kPriceTypesRefNo) : nullptr;
  return c ? dynamic_cast<TPriceType*>(c->FindItem(ident)) : nullptr;
}

// The parents of a price type, nearest first; a chain longer than the
// levels allowed or one that meets a type again stops there (4141 logged).
template <class F>
bool WalkParents(TPriceType* type, F&& visit) {
  std::set<TPriceType*> seen{type};
  TPriceType* p = type->ParentPriceTypeItem();
  for (int32_t level = 0; p; ++level) {
    if (level >= kMaxPriceTypeLevels || !seen.insert(p).second) {
      ReportCodedError(erPriceTypeLoop, {p->GetIdent(), p->GetItemName()});
      return false;
    }
    if (visit(p)) return true;
    p = p->ParentPriceTypeItem();
  }
  return false;
}

// The value found up the parent chain that counts (not the no-price value).
TCommonPriceValue* InheritedValue(TPriceType* type, int32_t objectID, int32_t species) {
  TCommonPriceValue* found = nullptr;
  WalkParents(type, [&](TPriceType* p) {
    TPrice* v = FindPriceValue(objectID, p->GetIdent(), species);
    if (v && v->GetValue().value != kNoPrice) found = v;
    return found != nullptr;
  });
  return found;
}

// The lookup of one species: the central value, a local one when the type
// allows overriding, then the parent chain.
TCommonPriceValue* LookUp(TReferentItem* item, int32_t priceType, int32_t species) {
  TCommonPriceValue* v = FindPriceValue(item->GetIdent(), priceType, species);
  TPriceType* type = PriceTypeOf(priceType);
  if (type && type->FAllowOverridings && (!v || v->GetValue().value == kNoPrice)) {
    TCommonPriceValue* local = FindLocalPrice(item->GetIdent(), priceType, species);
    if (local) v = local;
  }
  if ((!v || v->GetValue().value == kNoPrice) && type && type->ParentPriceTypeItem())
    if (TCommonPriceValue* inherited = InheritedValue(type, item->GetIdent(), species)) v = inherited;
  return v && v->GetValue().value != kNoPrice ? v : nullptr;
}

void PutValue(TObjectPriceRecord& r, int32_t species, TCommonPriceValue* v, bool single) {
  const TPriceModifiers m = v->GetModifiers();
  const bool percent = m.Contains(pmPercent), clear = m.Contains(pmClearPrice),
             dm = m.Contains(pmDiscountMarkup);
  auto bit = [&](int n, bool on) {
    if (on) r.Flags |= uint16_t(1u << n);
  };
  switch (species) {
    case psConsumation:
      r.ConsumPrice = v->GetValue();
      bit(1, percent), bit(3, clear), bit(6, dm);
      if (single) bit(8, true);
      break;
    case psBonus:
      r.BonusPrice = v->GetValue();
      bit(2, percent), bit(4, clear), bit(7, dm);
      if (single) bit(8, true);
      break;
    case psLoLimit:
      r.LoLimit = v->GetValue();
      bit(9, percent), bit(10, true);
      if (single) bit(8, true);
      break;
    default:
      r.Price = v->GetValue();
      bit(0, percent), bit(5, dm), bit(8, true);
  }
}

TObjectPriceRecord FillOne(TReferentItem* item, int32_t priceType, int32_t species) {
  TObjectPriceRecord r;
  if (priceType == 0 || !PriceSpeciesApplies(item, species)) return r;
  if (TCommonPriceValue* v = LookUp(item, priceType, species)) PutValue(r, species, v, true);
  return r;
}

// The value a new price value starts with.
TMoney DefaultPriceValue(TPriceType* type, TReferentItem* item, int32_t species) {
  if (!type || type->FPriceTypeType == pttCosts) return TMoney(kNoPrice);
  if (type->ParentPriceTypeItem())
    if (TCommonPriceValue* v = InheritedValue(type, item->GetIdent(), species)) return v->GetValue();
  switch (species) {
    case psDish:
      return TMoney(InfoClassIs(item, TQV7MenuItemUsual::ClassInfo()) ||
                            InfoClassIs(item, TQV7MenuItemCombo::ClassInfo())
                        ? kNoPrice
                        : 0);
    case psConsumation:
      return TMoney(type->GetFlag(ptConsumPercent) && type->GetFlag(ptUseDefConsumPercent)
                        ? type->FDefConsumPercent.value
                        : 0);
    case psBonus:
      return TMoney(type->GetFlag(ptBonusPercent) && type->GetFlag(ptUseDefBonusPercent) ? type->FDefBonusPercent.value
                                                                                          : 0);
    case psModifierCombo:
      return TMoney(type->GetFlag(ptComboPercent) && type->GetFlag(ptUseDefComboPercent)
                        ? type->FDefComboPercent.value
                        : kNoPrice);
    default: return TMoney(0);
  }
}

// A new price value posted with its default value; a failure is logged
// (4101) and answers nil.
TPrice* CreatePriceValue(TReferentItem* item, TPriceType* type, int32_t species) {
  TReferentCollection* prices = FindReferenceByNumber(kPricesRefNo);
  if (!prices) return nullptr;
  TPrice* p = nullptr;
  try {
    p = dynamic_cast<TPrice*>(prices->CreateNewItem(0, type->GetInfoClass() == TPriceTypeCosts::ClassInfo()
                                                           ? TPriceCosts::ClassInfo()
                                                           : TPriceUsual::ClassInfo()));
    if (!p) return nullptr;
    p->FObjectID = TLinkToSomeItem(item->GetIdent());
    p->FSpecies = TPriceSpecies(species);
    p->FPriceType = TLinkToPriceType(type->GetIdent());
    p->SetValue(DefaultPriceValue(type, item, species));
    p->Post();
    return p;
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    ReportCodedError(erPriceCalcException, {type->GetItemName(), std::string(e.what())});
    if (p) try {
        p->Cancel();
      } catch (...) {
        RethrowIfTaskTerminate();  // the cancel's own failure is ignored
      }
    return nullptr;
  }
}

}  // namespace

// ---- price types ---------------------------------------------------------------------

TPriceType::TPriceType(int32_t ident) : TCatNamedClassifierItem(ident) {}

TPriceTypeUsual::TPriceTypeUsual(int32_t ident) : TPriceType(ident) {
  SetFlags(TPriceTypeFlags::FromBits((1u << ptConsumPercent) | (1u << ptBonusPercent) | (1u << ptUseDefBonusPercent) |
                                     (1u << ptUseDefConsumPercent)));
  FDefBonusPercent = TPercent(10000);
  FDefConsumPercent = TPercent(10000);
}

bool TPriceType::GetFlag(int32_t member) const {
  if (FPriceTypeType == pttCosts && member != ptUseFormulas && member != ptDepotraPrice &&
      member != ptSpecialCalcMode && member != ptAdd2ReportsData && member != ptLocalDataValues)
    return false;
  return GetIndexedFlag(FFlags, member);
}

void TPriceType::SetParentPriceType(TLinkToPriceTypeUsual v) {
  FParentPriceType = v.Value;
  FParentCached = false;
  FParentCache = nullptr;
}

TPriceType* TPriceType::ParentPriceTypeItem() {
  if (!FParentCached) {
    FParentCache = PriceTypeOf(FParentPriceType);
    FParentCached = FParentCache != nullptr;
  }
  QV_ASSERT(FParentCache != this, "qv7price",
            "TPriceType: ParentPriceTypeItem = Self, \"" + GetItemName() + "\" (" + std::to_string(GetIdent()) + ")");
  return FParentCache;
}

bool TPriceType::IsPercentSpecies(int32_t species) const {
  switch (species) {
    case psConsumation: return GetFlag(ptConsumPercent);
    case psBonus: return GetFlag(ptBonusPercent);
    case psModifier: return GetFlag(ptModiPercent);
    case psModifierCombo: return GetFlag(ptComboPercent);
    case psLoLimit: return GetFlag(ptDishLimitPercent);
    default: return false;
  }
}

TClass TPriceType::GetInfoClass() const {
  return FPriceTypeType == pttCosts ? TPriceTypeCosts::ClassInfo() : TPriceTypeUsual::ClassInfo();
}

void TPriceType::Validate() {
  TCatNamedClassifierItem::Validate();
  if (FParentPriceType == 0 || !IsLiveItem(this)) return;
  WalkParents(this, [&](TPriceType* p) {
    if (p->FParentPriceType == GetIdent())
      RaiseCodedError(erPriceTypeSuccessor, {p->GetItemName(), p->GetCode(), GetItemName(), GetCode()});
    return false;
  });
}

// ---- price values --------------------------------------------------------------------

TPriceType* TCommonPriceValue::PriceTypeItem() const { return PriceTypeOf(FPriceType.Value); }

void TCommonPriceValue::SetValue(TMoney v) {
  if (v.value < 0 && v.value != kNoPrice && IsItemOfLoadedCollection(this)) {
    // Idents are per table: a dish price names a menu item, a modifier
    // price a modifier.
    bool keepSign = false;
    if (FSpecies == psDish || FSpecies == psModifier) {
      TReferentCollection* c = FindReferenceByNumber(FSpecies == psDish ? 10 : kModifiersRefNo);
      TReferentItem* obj = c ? c->FindItem(FObjectID.Value) : nullptr;
      keepSign = InfoClassIs(obj, TModifierUsual::ClassInfo()) || InfoClassIs(obj, TQV7MenuItemCombo::ClassInfo());
    }
    if (!keepSign) v = TMoney(-v.value);
  }
  FValue = v;
}

TPriceModifiers TCommonPriceValue::GetModifiers() const {
  TPriceType* type = PriceTypeItem();
  const uint32_t stored = FModifiers.Bits();
  if (type && type->IsPercentSpecies(FSpecies))
    return TPriceModifiers::FromBits((1u << pmPercent) | (stored & ((1u << pmClearPrice) | (1u << pmDiscountMarkup))));
  if (FSpecies == psConsumation) return TPriceModifiers::FromBits(stored & (1u << pmDiscountMarkup));
  return TPriceModifiers();
}

void TCommonPriceValue::SetModifiers(TPriceModifiers v) {
  FModifiers = TPriceModifiers::FromBits(v.Bits() & ~(1u << pmPercent));
}

void TCommonPriceValue::Validate() {
  TCatRecordItem::Validate();
  if (FObjectID.Value == 0 || FPriceType.Value == 0) RaiseCodedError(erPriceNoObject, {});
}

std::string PriceKey(int32_t priceType, int32_t objectID, int32_t species) {
  return IntKey(priceType) + IntKey(objectID) + std::string(1, char(uint8_t(species)));
}

std::string TPrice::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return PriceKey(FPriceType.Value, FObjectID.Value, FSpecies);
  return TCommonPriceValue::GetSecondaryOrderKeyOf(orderType);
}

TClass TPrice::GetInfoClass() const {
  TPriceType* type = PriceTypeItem();
  if (!type) return TPrice::ClassInfo();
  return type->FPriceTypeType == pttCosts ? TPriceCosts::ClassInfo() : TPriceUsual::ClassInfo();
}

// ---- look-ups ------------------------------------------------------------------------

TPrice* FindPriceValue(int32_t objectID, int32_t priceType, int32_t species) {
  TReferentCollection* prices = FindReferenceByNumber(kPricesRefNo);
  if (!prices) return nullptr;
  return dynamic_cast<TPrice*>(prices->FindBySecondaryKey(PriceKey(priceType, objectID, species), 0));
}

TLocalPricesItem* FindLocalPrice(int32_t objectID, int32_t priceType, int32_t species) {
  TReferentCollection* c = FindReferenceByNumber(kLocalPricesRefNo);
  if (!c) return nullptr;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* p = dynamic_cast<TLocalPricesItem*>(c->ItemAt(i));
    if (p && p->FObjectID.Value == objectID && p->FPriceType.Value == priceType && p->FSpecies == species) return p;
  }
  return nullptr;
}

bool PriceSpeciesApplies(TReferentItem* item, int32_t species) {
  switch (species) {
    case psDish:
    case psConsumation:
    case psBonus: return InfoClassIs(item, TQV7MenuItem::ClassInfo());
    case psModifier: return InfoClassIs(item, TModifierUsual::ClassInfo());
    case psModifierCombo: return InfoClassIs(item, TModifierCombo::ClassInfo());
    case psLoLimit: return InfoClassIs(item, TQV7MenuItemUsual::ClassInfo());
    default: return false;
  }
}

bool HasPriceValue(int32_t species, const TObjectPriceRecord& record) {
  return (record.Flags >> (species == psLoLimit ? 10 : 8)) & 1u;
}

TMoney GetObjectPrice(TReferentItem* item, int32_t priceType, int32_t species, TMoney def) {
  QV_ASSERT(item, "qv7price", "qv7price.GetObjectPrice: item parameter is null");
  if (auto* m = dynamic_cast<TModifier*>(item); m && m->FDish.Value != 0) {
    TReferentItem* dish = m->GetDishItem();
    if (!dish) return def;
    def = GetObjectPrice(dish, priceType, psDish, TMoney(kNoPrice));
  }
  const TObjectPriceRecord r = FillOne(item, priceType, species);
  if (species == psLoLimit && (r.Flags & (1u << 10))) return r.LoLimit;
  if (!(r.Flags & (1u << 8))) return def;
  if (species == psConsumation) return r.ConsumPrice;
  if (species == psBonus) return r.BonusPrice;
  return r.Price;
}

void SetObjectPrice(TReferentItem* item, int32_t priceType, int32_t species, TMoney value) {
  QV_ASSERT(item, "qv7price", "qv7price.SetObjectPrice: can not set price value to nil item");
  TPrice* p = FindPriceValue(item->GetIdent(), priceType, species);
  if (!p) {
    TPriceType* type = PriceTypeOf(priceType);
    if (!type) RaiseCodedError(erPriceTypeNotFound, {priceType, std::string("PRICETYPES")});
    const TPriceModifiers mods =
        type->IsPercentSpecies(species) ? TPriceModifiers::FromBits(1u << pmPercent) : TPriceModifiers();
    if (TCommonPriceValue* inherited = type->ParentPriceTypeItem()
                                           ? InheritedValue(type, item->GetIdent(), species)
                                           : nullptr;
        inherited && inherited->GetValue() == value && inherited->GetModifiers().Bits() == mods.Bits())
      return;
    p = CreatePriceValue(item, type, species);
    if (!p) return;
    p->SetModifiers(mods);
  }
  p->Edit();
  try {
    p->SetValue(value);
    p->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    try {
      p->Cancel();
    } catch (...) {
      RethrowIfTaskTerminate();  // the failure of the post is the one raised
    }
    throw;
  }
}

TObjectPriceRecord FillObjectPriceRecord(TReferentItem* item, int32_t priceType) {
  TObjectPriceRecord r;
  if (!item || priceType == 0) return r;
  for (int32_t s = psDish; s <= psLoLimit; ++s)
    if (PriceSpeciesApplies(item, s))
      if (TCommonPriceValue* v = LookUp(item, priceType, s)) PutValue(r, s, v, false);
  return r;
}

}  // namespace qv

#include "catalogue/pricequery.h"

namespace qv {

int64_t CatalogueObjectPrice(int32_t refNo, int32_t ident, int32_t priceType, int32_t species, int64_t def) {
  TReferentCollection* c = FindReferenceByNumber(refNo);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item ? GetObjectPrice(item, priceType, species, TMoney(def)).value : def;
}

}  // namespace qv
