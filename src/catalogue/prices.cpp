/*
 * Finds, creates and writes the prices of menu items and modifiers per price type and species, and
 * guards the price types and formulas behind them. A read goes from GetObjectPrice or
 * FillObjectPriceRecord to LookUp, which tries the central value, then a local one, then the
 * parent types, and packs the result into a flagged record. A write goes through SetObjectPrice,
 * which creates a value only when the inherited one does not already say the same. PriceKey must
 * match the keys of the price index, since central lookups depend on it. Price types and script
 * formulas check each other when activated, deactivated or reconfigured.
 */
#include "catalogue/prices.h"
#include "base/object/cachedcast.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <set>
#include <unordered_map>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "base/object/timeoutscale.h"
#include "base/text/qvutils.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/params.h"
#include "platform/mutex.h"
#include "refs/functions/colldeps.h"
#include "refs/functions/sysparams.h"
#include "refs/items/classinfo.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/enumnames.h"

namespace qv {

namespace {

tErrorDescriptor erPriceCalcException{.Code = 4101, .SkipOSError = true,
                                      .Text = "Price Type '%s' calculation exception: %s"};
tErrorDescriptor erPriceNoObject{.Code = 4178, .SkipOSError = true,
                                 .Text = "ObjectID, PriceType properties must be non-zero."};
tErrorDescriptor erPriceTypeSuccessor{.Code = 4140, .SkipOSError = true,
                                      .Text = "Price type '%s' (code = %d) is successor of '%s' (code = %d) and can not be its " "parent"};
tErrorDescriptor erPriceTypeNotFound{.Code = 406, .SkipOSError = true,
                                     .Text = "Item %d id not found in collection '%s'."};
// WalkParents logs this one and does not raise it, so a lookup over a looping chain still ends
// with whatever was found before.
tErrorDescriptor erPriceTypeLoop{.Code = 4141, .SkipOSError = true,
                                 .Text = "Parent price type (%d %s) leads to a loop"};

tErrorDescriptor erPriceTypeSameName{.Code = 644, .SkipOSError = true,
                                     .Text = "Can not activate item '%s' (id=%d) from collection '%s': active item with same " "name already exists"};
tErrorDescriptor erPriceTypeInactiveInFormula{.Code = 5100, .SkipOSError = true,
                                              .Text = "Can not activate Price Type '%s': inactive Price Type '%s' used in " "Price Formula '%s'"};
tErrorDescriptor erPriceTypeInFormula{.Code = 589, .SkipOSError = true,
                                      .Text = "Can not deactivate '%s' while Price Formula '%s' of Price Type '%s' references " "it."};
tErrorDescriptor erPrimeCostParent{.Code = 4142, .SkipOSError = true,
                                   .Text = "Price Type '%s' was set as a Prime Cost and can't have a Parent Price Type"};
tErrorDescriptor erDepotraNotPrice{.Code = 615, .SkipOSError = true,
                                   .Text = "Price Type that is not a Price can not be assigned as a Price for Depotra 4 data."};
tErrorDescriptor erDepotraTwice{.Code = 616, .SkipOSError = true,
                                .Text = "Price Type '%s' is already assigned as a Price for Depotra 4 data."};
tErrorDescriptor erLocalValuesWithScript{.Code = 7078, .SkipOSError = true,
                                         .Text = "Can not set the Rule Type to \"Formula\" if the Price Type uses \"Local " "Prices\""};
tErrorDescriptor erScriptWithLocalValues{.Code = 7077, .SkipOSError = true,
                                         .Text = "Can not use \"Local Prices\" with price formulas using \"Formula\" Rule " "Type"};

constexpr int32_t kTimeoutFactorWhilePosting = 10;

// While this is off, SetObjectPrice creates no value for an object that is not stored yet, and
// CreatePriceValue does not look for values waiting outside the indices.
std::atomic<bool> gPriceCalcs{true};
// Indexed by species. An element added without its own initialiser here would not start as on
// until StartPrices runs.
std::array<std::atomic<bool>, psLoLimit + 1> gSpeciesOn{true, true, true, true, true, true, true};
std::atomic<TRPCFromServerProc> gFromServer{nullptr};

// The usage conditions' check that their default objects stay usable (set
// at the catalogue's start).
void DefaultObjectCheck(TReferentItem* item) {
  if (DeactivationCheckHook) DeactivationCheckHook(item);
}

// Tests the class an item reports through GetInfoClass, which can differ from its C++ class. A
// null item, or one without an info class, answers false.
bool InfoClassIs(TReferentItem* item, TClass cls) {
  TClass info = item ? item->GetInfoClass() : nullptr;
  return info && info->InheritsFrom(cls);
}

// Ident 0 means no price type and never reaches the table.
TPriceType* PriceTypeOf(int32_t ident) {
  TReferentCollection* c = ident != 0 ? FindReferenceByNumber(kRefPriceTypes) : nullptr;
  return c ? CachedCast<TPriceType*>(c->FindItem(ident)) : nullptr;
}

// The parents of a price type, nearest first; a chain longer than the
// levels allowed or one that meets a type again stops there (4141 logged).
template <class F>
bool WalkParents(TPriceType* type, F&& visit) {
  // The starting type counts as seen, so a chain that comes back to it is a loop: with A under B
  // and B under A, the walk from A visits B and stops at A. The visitor ends the walk by returning
  // true. A false result means the chain ran out or was cut short.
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

bool SpeciesAppliesToClass(TClass info, int32_t species) {
  if (!info) return false;
  switch (species) {
    case psDish:
    case psConsumation:
    case psBonus: return info->InheritsFrom(TQV7MenuItem::ClassInfo());
    case psModifier: return info->InheritsFrom(TModifierUsual::ClassInfo());
    case psModifierCombo: return info->InheritsFrom(TModifierCombo::ClassInfo());
    // A lower limit applies to usual menu items only, a narrower class than the three species
    // above accept.
    case psLoLimit: return info->InheritsFrom(TQV7MenuItemUsual::ClassInfo());
    default: return false;
  }
}

// The value found up the parent chain that counts (not the no-price value).
TCommonPriceValue* InheritedValue(TPriceType* type, int32_t objectID, int32_t species) {
  TCommonPriceValue* found = nullptr;
  WalkParents(type, [&](TPriceType* p) {
    // Parents are asked for their central values only; local prices set for a parent type are not
    // considered. A parent that holds the no-price value is passed over and the search goes on
    // upwards.
    TPrice* v = FindPriceValue(objectID, p->GetIdent(), species);
    if (v && v->GetValue().value != kNoPrice) found = v;
    return found != nullptr;
  });
  return found;
}

// The lookup of one species: the central value, a local one when the type
// allows overriding, then the parent chain.
struct TFound {
  // Null means that nothing was found. LookUp also returns it when the value it ended with is the
  // no-price value, so callers test this field alone.
  TCommonPriceValue* Value = nullptr;
  TMoney Money{0};
  TPriceType* Type = nullptr;  // the found value's price type
};

// The lookup of one species: the central value, a local one when the type
// allows overriding, then the parent chain. Each value is read once.
TFound LookUp(TReferentCollection* prices, int32_t objectID, int32_t priceType, TPriceType* type, int32_t species) {
  TFound f;
  if (prices)
    if (auto* central =
            CachedCast<TPrice*>(prices->FindBySecondaryKey(PriceKey(priceType, objectID, species), 0)))
      f = {central, central->ValueFor(type), type};
  // A central value that says no price does not block the search: it falls through to the local
  // price, and a local no-price falls through to the parents in the same way.
  if (type && type->FAllowOverridings && (!f.Value || f.Money.value == kNoPrice))
    if (TLocalPricesItem* local = FindLocalPrice(objectID, priceType, species))
      f = {local, local->GetValue(), type};
  // The type stored here is the parent's own, so PutValue takes the percent setting from the type
  // that holds the value, not from the one asked for.
  if ((!f.Value || f.Money.value == kNoPrice) && type && type->ParentPriceTypeItem())
    if (TCommonPriceValue* inherited = InheritedValue(type, objectID, species))
      f = {inherited, inherited->GetValue(), inherited->PriceTypeItem()};
  if (!f.Value || f.Money.value == kNoPrice) return {};
  return f;
}

// Bit 8 says that a price is there, bit 10 the same for a lower limit. With single set, bit 8 is
// also raised for consumation, bonus and limit, since the record then holds just that species. In
// a full record it speaks only for the dish or modifier price.
void PutValue(TObjectPriceRecord& r, int32_t species, const TFound& f, bool single) {
  const TPriceModifiers m = f.Value->ModifiersFor(f.Type);
  const bool percent = m.Contains(pmPercent), clear = m.Contains(pmClearPrice),
             dm = m.Contains(pmDiscountMarkup);
  auto bit = [&](int n, bool on) {
    if (on) r.Flags |= uint16_t(1u << n);
  };
  switch (species) {
    case psConsumation:
      r.ConsumPrice = f.Money;
      bit(1, percent), bit(3, clear), bit(6, dm);
      if (single) bit(8, true);
      break;
    case psBonus:
      r.BonusPrice = f.Money;
      bit(2, percent), bit(4, clear), bit(7, dm);
      if (single) bit(8, true);
      break;
    case psLoLimit:
      r.LoLimit = f.Money;
      bit(9, percent), bit(10, true);
      if (single) bit(8, true);
      break;
    // Dish, modifier and combo modifier prices share the Price field. Only the discount or markup
    // and percent bits are kept for them, not the clear-price one.
    default:
      r.Price = f.Money;
      bit(0, percent), bit(5, dm), bit(8, true);
  }
}

TObjectPriceRecord FillOne(TReferentItem* item, int32_t priceType, int32_t species) {
  TObjectPriceRecord r;
  // An empty record, with bit 8 clear, is the answer for no price type and for a species the
  // item's class cannot have.
  if (priceType == 0 || !PriceSpeciesApplies(item, species)) return r;
  if (const TFound f = LookUp(FindReferenceByNumber(kRefPrices), item->GetIdent(), priceType,
                              PriceTypeOf(priceType), species);
      f.Value)
    PutValue(r, species, f, true);
  return r;
}

// The value a new price value starts with.
TMoney DefaultPriceValue(TPriceType* type, TReferentItem* item, int32_t species) {
  // Prices of a costs type start without a value and never take one over from a parent.
  if (!type || type->FPriceTypeType == pttCosts) return TMoney(kNoPrice);
  // An inherited value comes before the species defaults, so a new own value starts out equal to
  // what the item showed until then.
  if (type->ParentPriceTypeItem())
    if (TCommonPriceValue* v = InheritedValue(type, item->GetIdent(), species)) return v->GetValue();
  switch (species) {
    case psDish:
      // Usual and combo menu items start without a price; any other item starts at 0.
      return TMoney(InfoClassIs(item, TQV7MenuItemUsual::ClassInfo()) ||
                            InfoClassIs(item, TQV7MenuItemCombo::ClassInfo())
                        ? kNoPrice
                        : 0);
    case psConsumation:
      // The default percentage is used only if the type treats consumation as a percentage and
      // also has its default switched on. The bonus case works alike, whereas a combo modifier
      // falls back to no price instead of 0.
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
  TReferentCollection* prices = FindReferenceByNumber(kRefPrices);
  if (!prices) return nullptr;
  // A value taken out of the indices cannot be found by key, so the caller's lookup has missed it.
  // Handing back the waiting one avoids a second value for the same object, type and species.
  if (gPriceCalcs)
    if (auto* own = CachedCast<TPrices*>(prices))
      if (TPrice* waiting = own->FindOutOfIndices(item->GetIdent(), type->GetIdent(), species)) return waiting;
  TPrice* p = nullptr;
  try {
    p = CachedCast<TPrice*>(prices->CreateNewItem(0, type->GetInfoClass() == TPriceTypeCosts::ClassInfo()
                                                           ? TPriceCosts::ClassInfo()
                                                           : TPriceUsual::ClassInfo()));
    if (!p) return nullptr;
    // Object, species and price type must be set before the value, because SetValue reads them to
    // decide on the sign and the rounding.
    p->FObjectID = TLinkToSomeItem(item->GetIdent());
    p->SetSpecies(TPriceSpecies(species));
    p->FPriceType = TLinkToPriceType(type->GetIdent());
    p->SetValue(DefaultPriceValue(type, item, species));
    p->Post();
    return p;
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    ReportCodedError(erPriceCalcException, {type->GetItemName(), std::string(e.what())});
    // The half-made value is cancelled, and the caller learns of the failure only through the null
    // result.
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
  // Consumation and bonus are percentages by default with their default values in use, so
  // DefaultPriceValue starts such a price at 10000 unless a parent type supplies one.
  SetFlags(TPriceTypeFlags::FromBits((1u << ptConsumPercent) | (1u << ptBonusPercent) | (1u << ptUseDefBonusPercent) |
                                     (1u << ptUseDefConsumPercent)));
  FDefBonusPercent = TPercent(10000);
  FDefConsumPercent = TPercent(10000);
}

bool TPriceType::GetFlag(int32_t member) const {
  // A costs type answers for five flags only; the others read as off even when their bits are set.
  // The stored bits are left alone, so they count again if the type stops being a costs type.
  if (FPriceTypeType == pttCosts && member != ptUseFormulas && member != ptDepotraPrice &&
      member != ptSpecialCalcMode && member != ptAdd2ReportsData && member != ptLocalDataValues)
    return false;
  return GetIndexedFlag(FFlags, member);
}

void TPriceType::SetParentPriceType(TLinkToPriceTypeUsual v) {
  FParentPriceType = v.Value;
  // The cached parent belongs to the old ident and must be dropped with it, otherwise inheritance
  // would go on following the former parent.
  FParentCached = false;
  FParentCache = nullptr;
}

TPriceType* TPriceType::ParentPriceTypeItem() {
  if (!FParentCached) {
    FParentCache = PriceTypeOf(FParentPriceType);
    // Only a parent that was found is cached. One that is not in the table yet, for example during
    // loading, is looked up again on the next call.
    FParentCached = FParentCache != nullptr;
  }
  QV_ASSERT(FParentCache != this, "qv7price",
            "TPriceType: ParentPriceTypeItem = Self, \"" + GetItemName() + "\" (" + std::to_string(GetIdent()) + ")");
  return FParentCache;
}

void TPriceType::SetFlag(int32_t member, bool on) {
  const bool live = IsItemOfLoadedCollection(this);
  // Runs before the flag changes, so if the check raises, the flag keeps its old value. It runs
  // whether the flag is being switched on or off.
  if (live && member == ptNotPrice) DefaultObjectCheck(this);
  const TPriceTypeFlags before = FFlags;
  SetIndexedFlag(FFlags, member, on, 15);
  // Local data values and script formulas exclude each other. This guards one side and
  // TPriceFormula::SetCalcType the other, so a change to the rule belongs in both.
  if (live && member == ptLocalDataValues && on)
    for (TPriceFormula* f : FormulasOfPriceType(GetIdent()))
      if (f->GetCalcType() == pfctScript) {
        // The flag is already set at this point, so the old set has to be put back before raising.
        FFlags = before;
        RaiseCodedError(erLocalValuesWithScript, {});
      }
}

namespace {

// Whether price types must carry names no other active type has.
bool PriceTypeNamesUnique(TClass cls) {
  TClassInfo* info = FindClassInfoOfClass(cls);
  // A class without its own description follows the setting of the common price type class. If
  // that is missing too, names need not be unique.
  if (!info) info = FindClassInfoOfClass(TPriceType::ClassInfo());
  return info && info->ciNamesUnique;
}

void CheckNameFree(TPriceType* type, const std::string& name) {
  TReferentCollection* c = type->Collection();
  if (!c || !PriceTypeNamesUnique(type->ClassType())) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = CachedCast<TPriceType*>(c->ItemAt(i));
    // Only active types compete for a name, and the type itself is skipped so that keeping its own
    // name is allowed.
    if (other && other != type && other->GetStatus() == rsActive && SameText(other->GetItemName(), name))
      RaiseCodedError(erPriceTypeSameName, {name, type->GetIdent(), c->Name()});
  }
}

}  // namespace

void TPriceType::SetItemName(const std::string& v) {
  // Checked before the base class stores the name, so a refused name changes nothing. An inactive
  // type may take a name already in use; ValidateActivation then catches it.
  if (GetStatus() == rsActive && IsItemOfLoadedCollection(this)) CheckNameFree(this, v);
  TCatNamedClassifierItem::SetItemName(v);
}

void TPriceType::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  if (!IsItemOfLoadedCollection(this)) return;
  CheckNameFree(this, GetItemName());
  for (TPriceFormula* f : FormulasOfPriceType(GetIdent())) {
    if (f->IsDeleted() || f->GetCalcType() != pfctScript) continue;
    for (int32_t ident : f->ReferencedPriceTypes()) {
      // A formula may refer to its own price type, which is not active yet while this check runs
      // and would otherwise block its own activation.
      if (ident == GetIdent()) continue;
      TPriceType* used = PriceTypeOf(ident);
      // An ident that names no existing price type is let through here; only a type that exists
      // and is inactive stops the activation.
      if (used && used->GetStatus() != rsActive)
        RaiseCodedError(erPriceTypeInactiveInFormula, {GetItemName(), used->GetItemName(), f->Name()});
    }
  }
}

void TPriceType::ValidateDeactivation() {
  if (IsItemOfLoadedCollection(this))
    if (TReferentCollection* formulas = FindReferenceByNumber(kRefPriceFormulas))
      for (int32_t i = 0; i < formulas->Count(); ++i) {
        auto* f = CachedCast<TPriceFormula*>(formulas->ItemAt(i));
        // Own formulas do not count, because they fall out of use together with the type. Formulas
        // of inactive owners are skipped below for the same kind of reason.
        if (!f || f->IsDeleted() || f->GetCalcType() != pfctScript || f->FPriceType.Value == GetIdent()) continue;
        TPriceType* owner = f->PriceTypeItem();
        if (!owner || owner->GetStatus() != rsActive) continue;
        const std::vector<int32_t> used = f->ReferencedPriceTypes();
        if (std::find(used.begin(), used.end(), GetIdent()) != used.end())
          RaiseCodedError(erPriceTypeInFormula, {GetItemName(), f->Name(), owner->GetItemName()});
      }
  TCatNamedClassifierItem::ValidateDeactivation();
}

void TPriceType::DoPost(int32_t origin) {
  // The factor holds for as long as this object lives, so it needs a name and must be declared
  // before the base call.
  TScopedTimeoutFactor longer(kTimeoutFactorWhilePosting);
  TCatNamedClassifierItem::DoPost(origin);
}

bool TPriceType::IsPercentSpecies(int32_t species) const {
  // Dish prices have no percent flag and fall to the default, so they are always amounts.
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
  if (!IsLiveItem(this)) return;
  if (FParentPriceType != 0) {
    if (GetIdent() == ParameterShortValue(kParamCostScale, 0)) RaiseCodedError(erPrimeCostParent, {GetItemName()});
    // The visitor never stops the walk, so every ancestor is checked. If A is put under B while B
    // is under A, the walk from A visits B, sees that B's parent is A and raises 4140 before the
    // loop itself would be met and logged.
    WalkParents(this, [&](TPriceType* p) {
      if (p->FParentPriceType == GetIdent())
        RaiseCodedError(erPriceTypeSuccessor, {p->GetItemName(), p->GetCode(), GetItemName(), GetCode()});
      return false;
    });
  }
  const bool notPrice = GetFlag(ptNotPrice);
  if (notPrice) DefaultObjectCheck(this);
  // Everything below concerns only the type marked as the Depotra price: it must be a real price,
  // and no other undeleted type may carry the mark.
  if (!GetFlag(ptDepotraPrice)) return;
  if (notPrice) RaiseCodedError(erDepotraNotPrice, {});
  if (TReferentCollection* c = Collection())
    for (int32_t i = 0; i < c->Count(); ++i) {
      auto* other = CachedCast<TPriceType*>(c->ItemAt(i));
      // The ident is compared as well as the address, so another object standing for this same
      // price type is not taken for a rival.
      if (other && other != this && other->GetIdent() != GetIdent() && !other->IsDeleted() &&
          other->GetFlag(ptDepotraPrice))
        RaiseCodedError(erDepotraTwice, {other->GetItemName()});
    }
}

// ---- price values --------------------------------------------------------------------

TPriceType* TCommonPriceValue::PriceTypeItem() const { return PriceTypeOf(FPriceType.Value); }

void TCommonPriceValue::SetValue(TMoney v) {
  // Negative amounts are kept only for dish prices of combo menu items and for prices of usual
  // modifiers. Elsewhere the sign is dropped, so -500 on a usual dish is stored as 500. The
  // no-price value is exempt from this.
  if (v.value < 0 && v.value != kNoPrice && IsItemOfLoadedCollection(this)) {
    // Idents are per table: a dish price names a menu item, a modifier
    // price a modifier.
    bool keepSign = false;
    const TPriceSpecies species = GetSpecies();
    if (species == psDish || species == psModifier) {
      // If the object cannot be found its class is unknown, and the sign is dropped as for an
      // ordinary dish.
      TReferentCollection* c = FindReferenceByNumber(species == psDish ? 10 : kRefModifiers);
      TReferentItem* obj = c ? c->FindItem(FObjectID.Value) : nullptr;
      keepSign = InfoClassIs(obj, TModifierUsual::ClassInfo()) || InfoClassIs(obj, TQV7MenuItemCombo::ClassInfo());
    }
    if (!keepSign) v = TMoney(-v.value);
  }
  if (v.value != kNoPrice && IsItemOfLoadedCollection(this)) {
    // The atomic is read once into a local, so the pointer tested is the pointer called. While the
    // procedure answers true, the value is stored without rounding it again.
    TRPCFromServerProc fromServer = gFromServer;
    if (!fromServer || !fromServer())
      if (TPriceType* type = PriceTypeItem()) v = RoundMoney(type->FRoundRule, rrMath, v);
  }
  FValue = v;
}

namespace {
// The species of price values outside the packed byte's range: never one of
// the system's, only what a foreign station or a script wrote, kept so that
// it reads back as written.
platform::TMutex gSpeciesAsideLock;
// Keyed by the object's address, so an entry has to leave together with its object.
std::unordered_map<const TCommonPriceValue*, TPriceSpecies> gSpeciesAside GUARDED_BY(gSpeciesAsideLock);
}  // namespace

static_assert(sizeof(TPriceUsual) <= 72 && sizeof(TPriceCosts) <= 72, "a price value outgrows its heap block");

TCommonPriceValue::~TCommonPriceValue() {
  // The packed byte tells whether an entry exists, so an ordinary value is destroyed without
  // taking the lock.
  if ((FSpeciesAndModifiers & kSpeciesMask) != kSpeciesAside) return;
  platform::TLockGuard g(gSpeciesAsideLock);
  gSpeciesAside.erase(this);
}

TPriceSpecies TCommonPriceValue::SpeciesAside() const {
  platform::TLockGuard g(gSpeciesAsideLock);
  auto it = gSpeciesAside.find(this);
  return it == gSpeciesAside.end() ? psNone : it->second;
}

void TCommonPriceValue::SetSpecies(TPriceSpecies v) {
  const int64_t n = int64_t(v);
  // Species from 0 up to just below the marker fit into the packed byte. Anything else goes into
  // the map, and the byte holds only the marker.
  const bool aside = n < 0 || n >= kSpeciesAside;
  const bool wasAside = (FSpeciesAndModifiers & kSpeciesMask) == kSpeciesAside;
  if (aside || wasAside) {
    platform::TLockGuard g(gSpeciesAsideLock);
    if (aside)
      gSpeciesAside[this] = v;
    else
      gSpeciesAside.erase(this);
  }
  // Only the species part is replaced; the two modifier bits sharing the byte survive.
  FSpeciesAndModifiers =
      uint8_t((FSpeciesAndModifiers & ~kSpeciesMask) | (aside ? kSpeciesAside : uint8_t(n)));
}

uint32_t TCommonPriceValue::StoredModifierBits() const {
  // Percent is not among the stored bits. ModifiersFor derives it from the price type, so
  // switching a type to percent changes its existing values at once.
  return ((FSpeciesAndModifiers & kClearPriceBit) ? 1u << pmClearPrice : 0u) |
         ((FSpeciesAndModifiers & kDiscountMarkupBit) ? 1u << pmDiscountMarkup : 0u);
}

TPriceModifiers TCommonPriceValue::GetModifiers() const { return ModifiersFor(PriceTypeItem()); }

TPriceModifiers TCommonPriceValue::ModifiersFor(TPriceType* type) const {
  const uint32_t stored = StoredModifierBits();
  const TPriceSpecies species = GetSpecies();
  // Percent values show both stored bits. An amount shows at most discount or markup, and only for
  // consumation. The hidden bits stay stored and reappear when the type becomes a percentage.
  if (type && type->IsPercentSpecies(species))
    return TPriceModifiers::FromBits((1u << pmPercent) | (stored & ((1u << pmClearPrice) | (1u << pmDiscountMarkup))));
  if (species == psConsumation) return TPriceModifiers::FromBits(stored & (1u << pmDiscountMarkup));
  return TPriceModifiers();
}

void TCommonPriceValue::SetModifiers(TPriceModifiers v) {
  // A percent modifier passed in is dropped without notice, since it cannot be set on the value
  // itself.
  const uint32_t bits = v.Bits();
  FSpeciesAndModifiers = uint8_t((FSpeciesAndModifiers & kSpeciesMask) |
                                 ((bits >> pmClearPrice) & 1u ? kClearPriceBit : 0u) |
                                 ((bits >> pmDiscountMarkup) & 1u ? kDiscountMarkupBit : 0u));
}

void TCommonPriceValue::Validate() {
  TCatRecordItem::Validate();
  if (FObjectID.Value == 0 || FPriceType.Value == 0) RaiseCodedError(erPriceNoObject, {});
}

std::string PriceKey(int32_t priceType, int32_t objectID, int32_t species) {
  // IntKey(priceType) + IntKey(objectID) + the species byte, made in place:
  // a calculation asks for thousands of prices.
  std::string key(9, '\0');
  // Flipping the sign bit makes byte order follow number order: -1 becomes 7FFFFFFF and sorts
  // before 0, which becomes 80000000. The high byte goes first for the same reason.
  const uint32_t type = static_cast<uint32_t>(priceType) ^ 0x80000000u;
  const uint32_t object = static_cast<uint32_t>(objectID) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) {
    key[size_t(i)] = char(type >> (24 - 8 * i));
    key[size_t(4 + i)] = char(object >> (24 - 8 * i));
  }
  // Just one byte of the species enters the key, so species that differ by a multiple of 256 share
  // a key.
  key[8] = char(uint8_t(species));
  return key;
}

std::string TPrice::GetSecondaryOrderKeyOf(int32_t orderType) {
  // This must stay the same key that FindPriceValue and LookUp build, or stored prices would no
  // longer be found.
  if (orderType == 0) return PriceKey(FPriceType.Value, FObjectID.Value, GetSpecies());
  return TCommonPriceValue::GetSecondaryOrderKeyOf(orderType);
}

TMoney TPrice::GetValue() const { return ValueFor(PriceTypeItem()); }

TMoney TPrice::ValueFor(TPriceType* type) const {
  // With local data values on, the amount comes from a separate table whose rows share the price's
  // ident. Without that table the price's own value is used, but a missing row means no price.
  if (!type || !type->GetFlag(ptLocalDataValues)) return FValue;
  TReferentCollection* values = FindReferenceByNumber(kRefPriceValues);
  if (!values) return FValue;
  TReferentCollection* prices = Collection() ? Collection() : FindReferenceByNumber(kRefPrices);
  // Until the prices are synchronised they answer no price rather than a row that may not belong
  // to them.
  if (!prices || !prices->Synchronised) return TMoney(kNoPrice);
  auto* local = CachedCast<TPriceValueItem*>(values->FindItem(GetIdent()));
  return local ? local->FPriceValue : TMoney(kNoPrice);
}

TClass TPrice::GetInfoClass() const {
  TPriceType* type = PriceTypeItem();
  // While the price type cannot be found, the value reports the general price class instead of
  // guessing between usual and costs.
  if (!type) return TPrice::ClassInfo();
  return type->FPriceTypeType == pttCosts ? TPriceCosts::ClassInfo() : TPriceUsual::ClassInfo();
}

TPrices::~TPrices() { FOutOfIndices.clear(); }

TPrice* TPrices::FindOutOfIndices(int32_t objectID, int32_t priceType, int32_t species) const {
  // Compares fields because these values are, by definition, not reachable by key. The list holds
  // what RemoveFromIndices took out and AddToIndices has not put back.
  for (TPrice* p : FOutOfIndices)
    if (p->FObjectID.Value == objectID && p->FPriceType.Value == priceType && p->GetSpecies() == species) return p;
  return nullptr;
}

void TPrices::AddToIndices(TReferentItem* item) {
  TReferentCollection::AddToIndices(item);
  FOutOfIndices.erase(std::remove(FOutOfIndices.begin(), FOutOfIndices.end(), item), FOutOfIndices.end());
}

void TPrices::RemoveFromIndices(TReferentItem* item, bool allKinds) {
  TReferentCollection::RemoveFromIndices(item, allKinds);
  auto* p = CachedCast<TPrice*>(item);
  // Removal can be asked for more than once before the item returns, so the list is checked to
  // keep one entry per value.
  if (p && std::find(FOutOfIndices.begin(), FOutOfIndices.end(), p) == FOutOfIndices.end())
    FOutOfIndices.push_back(p);
}

void TPrices::ResetIndices() {
  FOutOfIndices.clear();
  TReferentCollection::ResetIndices();
}

void TPrices::FreeItem(void* entry) {
  // The entry pointer stands for a TIdentItem, so it is cast to that first; going straight to
  // TReferentItem could give a wrong address.
  auto* item = static_cast<TReferentItem*>(static_cast<TIdentItem*>(entry));
  // Must come before the base class frees the item, otherwise FindOutOfIndices would later read a
  // dead pointer.
  FOutOfIndices.erase(std::remove(FOutOfIndices.begin(), FOutOfIndices.end(), item), FOutOfIndices.end());
  TReferentCollection::FreeItem(entry);
}

// ---- look-ups ------------------------------------------------------------------------

TPrice* FindPriceValue(int32_t objectID, int32_t priceType, int32_t species) {
  TReferentCollection* prices = FindReferenceByNumber(kRefPrices);
  if (!prices) return nullptr;
  // Searches the index alone, so a value waiting outside it is missed. The value returned may
  // itself say no price.
  return CachedCast<TPrice*>(prices->FindBySecondaryKey(PriceKey(priceType, objectID, species), 0));
}

TLocalPricesItem* FindLocalPrice(int32_t objectID, int32_t priceType, int32_t species) {
  TReferentCollection* c = FindReferenceByNumber(kLocalPricesRefNo);
  if (!c) return nullptr;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* p = CachedCast<TLocalPricesItem*>(c->ItemAt(i));
    if (p && p->FObjectID.Value == objectID && p->FPriceType.Value == priceType && p->GetSpecies() == species) return p;
  }
  return nullptr;
}

bool PriceSpeciesApplies(TReferentItem* item, int32_t species) {
  return item && SpeciesAppliesToClass(item->GetInfoClass(), species);
}

bool HasPriceValue(int32_t species, const TObjectPriceRecord& record) {
  // For consumation and bonus this is meaningful on a record filled for that single species. In a
  // full record bit 8 speaks for the dish or modifier price.
  return (record.Flags >> (species == psLoLimit ? 10 : 8)) & 1u;
}

TMoney GetObjectPrice(TReferentItem* item, int32_t priceType, int32_t species, TMoney def) {
  QV_ASSERT(item, "qv7price", "qv7price.GetObjectPrice: item parameter is null");
  if (auto* m = CachedCast<TModifier*>(item); m && m->FDish.Value != 0) {
    TReferentItem* dish = m->GetDishItem();
    if (!dish) return def;
    // A modifier linked to a dish uses that dish's price as its fallback in place of the caller's
    // default. Its own price still wins, and if neither exists the answer is the no-price value,
    // not the default passed in. A linked dish that cannot be found ends the call before the
    // modifier's own price is looked at.
    def = GetObjectPrice(dish, priceType, psDish, TMoney(kNoPrice));
  }
  const TObjectPriceRecord r = FillOne(item, priceType, species);
  if (species == psLoLimit && (r.Flags & (1u << 10))) return r.LoLimit;
  // Serves a missing lower limit too, as bits 8 and 10 are raised together in a record for one
  // species.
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
    // Setting what is already inherited creates nothing, so the item goes on following its parent.
    // With 500 inherited, writing 500 leaves no own value while writing 450 creates one. The
    // modifiers must agree too, because 500 as an amount is not 500 as a percentage. An own value
    // that exists already is overwritten without this comparison.
    if (TCommonPriceValue* inherited = type->ParentPriceTypeItem()
                                           ? InheritedValue(type, item->GetIdent(), species)
                                           : nullptr;
        inherited && inherited->GetValue() == value && inherited->GetModifiers().Bits() == mods.Bits())
      return;
    // Without price calculations only an object already stored gets a value.
    if (!gPriceCalcs && !item->IsStored()) return;
    p = CreatePriceValue(item, type, species);
    // CreatePriceValue has already logged the reason, so the write ends here without raising.
    if (!p) return;
    p->SetModifiers(mods);
  }
  // A new value has been posted once with its default by now, so the requested amount is a second
  // edit and post.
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
    // The inner handler has finished by this point, so this raises the original failure again and
    // not one from the cancel.
    throw;
  }
}

TObjectPriceRecord FillObjectPriceRecord(TReferentItem* item, int32_t priceType) {
  TObjectPriceRecord r;
  if (!item || priceType == 0) return r;
  // The type and the table are fetched once and passed to each species' lookup, instead of being
  // found again for every one.
  TPriceType* type = PriceTypeOf(priceType);
  TReferentCollection* prices = FindReferenceByNumber(kRefPrices);
  const TClass info = item->GetInfoClass();
  // Relies on the species being numbered without gaps from psDish to psLoLimit.
  for (int32_t s = psDish; s <= psLoLimit; ++s)
    if (SpeciesAppliesToClass(info, s))
      if (const TFound f = LookUp(prices, item->GetIdent(), priceType, type, s); f.Value) PutValue(r, s, f, false);
  return r;
}

// ---- price formulas ------------------------------------------------------------------

int32_t SpeciesOfScope(int32_t scope) {
  // A scope over a single modifier and one over its group give the same species, so their formulas
  // compete in one priority order.
  switch (scope) {
    case fsClassifier: return psDish;
    case fsConsumClassifier: return psConsumation;
    case fsBonusClassifier: return psBonus;
    case fsModifier:
    case fsModiGroup: return psModifier;
    case fsModifierCombo:
    case fsModiGroupCombo: return psModifierCombo;
    case fsLoLimitClassifier: return psLoLimit;
    default: return psNone;
  }
}

namespace {

// The table of the object a formula's filter names.
int32_t FilterTableOfScope(int32_t scope) {
  switch (scope) {
    case fsClassifier:
    case fsConsumClassifier:
    case fsBonusClassifier:
    case fsLoLimitClassifier: return 8;
    case fsModifier:
    case fsModifierCombo: return kRefModifiers;
    case fsModiGroup:
    case fsModiGroupCombo: return 15;
    default: return 0;
  }
}

// The cast matters: isalnum is undefined for negative values, which a plain char can hold for
// non-ASCII text.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

void TPriceFormula::SetPriceTypeLink(TLinkToPriceType v) {
  int32_t field = FPriceType.Value;
  // The helper works on a plain ident, so the link is unwrapped into a local and wrapped again
  // with the result.
  SetChildParentProp(this, "PriceType", field, v.Value);
  FPriceType = TLinkToPriceType(field);
}

TPriceType* TPriceFormula::PriceTypeItem() const { return PriceTypeOf(FPriceType.Value); }

void TPriceFormula::SetScope(TFormulaScope v) {
  if (v == FScope) return;
  auto* order = CachedCast<TCustomPriorityCollection*>(Collection());
  const bool replace = order && order->IsLoaded() && !order->LoadingFromProvider && order->FindByIdent(GetIdent());
  // PriorityKey contains the species of the scope, so the formula must leave the indices under its
  // old key before FScope changes and return under the new one.
  if (replace) order->RemoveFromIndices(this);
  FScope = v;
  // The filter is an ident in a table chosen by the scope. Kept across a change from a classifier
  // to a modifier scope, it would name an unrelated object.
  FFilter = 0;
  if (replace) order->AddToIndices(this);
}

TPriceFormulaCalcType TPriceFormula::GetCalcType() const {
  // Manual input wins if both flags are set, and a formula with neither flag is a script.
  if (FFlags.Contains(ffManualInput)) return pfctManual;
  if (FFlags.Contains(ffFixed)) return pfctConsts;
  return pfctScript;
}

void TPriceFormula::SetCalcType(TPriceFormulaCalcType v) {
  // Refused before either flag is touched, so a failed change leaves the calculation type as it
  // was. The opposite order of events is guarded in TPriceType::SetFlag.
  if (v == pfctScript)
    if (TPriceType* type = PriceTypeItem(); type && type->GetFlag(ptLocalDataValues))
      RaiseCodedError(erScriptWithLocalValues, {});
  SetIndexedFlag(FFlags, ffFixed, v == pfctConsts);
  SetIndexedFlag(FFlags, ffManualInput, v == pfctManual);
}

void TPriceFormula::SetFormula(TStringList* v) {
  // Assigning the list to itself must be skipped, because clearing it first would empty the
  // source. A null list just clears the formula.
  if (v != &FFormula) {
    FFormula.Clear();
    if (v) FFormula.Assign(v);
  }
}

void TPriceFormula::SetFixed(TMoney v) {
  // A negative amount is allowed only in the two plain modifier scopes. The test reads the current
  // scope, and SetScope does not look at the amount again.
  if (v.value < 0 && FScope != fsModifier && FScope != fsModiGroup && IsItemOfLoadedCollection(this))
    v = TMoney(-v.value);
  FFixed = v;
}

void TPriceFormula::SetDefault(bool v) {
  // In a loaded collection the request is ignored silently, so the mark can only be given before
  // the item belongs to one.
  if (!IsItemOfLoadedCollection(this)) FDefault = v;
}

std::string TPriceFormula::PriorityKey() const {
  // Orders formulas by price type, then species, then priority, so the formulas competing for one
  // kind of price stand together.
  return IntKey(FPriceType.Value) + std::string(1, char(uint8_t(SpeciesOfScope(FScope)))) +
         IntToPriorityKey(FPriority);
}

std::string TPriceFormula::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == -1) return PriorityKey();
  return TClassifierItem::GetSecondaryOrderKeyOf(orderType);
}

TClass TPriceFormula::GetInfoClass() const {
  switch (GetCalcType()) {
    case pfctConsts: return TPriceFormulaConsts::ClassInfo();
    case pfctManual: return TPriceFormulaManual::ClassInfo();
    default: return TPriceFormulaDoCalc::ClassInfo();
  }
}

void TPriceFormula::GetLangName(int32_t, std::string& name) {
  name.clear();
  if (FDefault) {
    std::string species;
    GetEnumValueDisplayName(TypeInfo<TPriceSpecies>(), SpeciesOfScope(FScope), species);
    name = TranslateText("Default Formula") + " " + species;
    return;
  }
  if (FFilter != 0)
    if (TReferentCollection* c = FindReferenceByNumber(FilterTableOfScope(FScope)))
      if (TReferentItem* filter = c->FindItem(FFilter)) {
        std::string scope;
        GetEnumValueDisplayName(TypeInfo<TFormulaScope>(), FScope, scope);
        name = filter->Name() + " [" + scope + "]";
      }
  // Reached when there is no filter or the filtered object no longer exists.
  if (name.empty()) name = TranslateText("Odd Formula");
}

void TPriceFormula::CheckRights() {
  TClassifierItem::CheckRights();
  // Changing a formula changes the prices of its type, so the rights for that type are demanded as
  // well.
  if (TPriceType* type = PriceTypeItem()) type->CheckRights();
}

std::vector<int32_t> TPriceFormula::ReferencedPriceTypes() const {
  std::vector<int32_t> found;
  for (int32_t line = 0; line < FFormula.Count(); ++line) {
    const std::string text = FFormula.Get(line);
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = char(std::toupper(static_cast<unsigned char>(text[i])));
      // Looks for P, U or B in either case, followed by an ident and standing as a word of its
      // own. "P12 + u7 * B3x" yields 12 and 7: B3x goes on after its digits, and MP5 would fail
      // because a letter precedes the P. The text is scanned as it stands, so a match inside a
      // quoted string counts too.
      if ((c != 'P' && c != 'U' && c != 'B') || (i > 0 && IsIdentChar(text[i - 1]))) continue;
      size_t end = i + 1;
      int64_t ident = 0;
      // Digits stop being taken once the number passes INT32_MAX, so the 64-bit sum cannot
      // overflow; the next test then rejects the number.
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) && ident <= INT32_MAX)
        ident = ident * 10 + (text[end++] - '0');
      if (end == i + 1 || ident > INT32_MAX || (end < text.size() && IsIdentChar(text[end]))) continue;
      if (std::find(found.begin(), found.end(), int32_t(ident)) == found.end()) found.push_back(int32_t(ident));
      // Continues after the digits; the loop's own increment supplies the last step.
      i = end - 1;
    }
  }
  return found;
}

std::vector<TPriceFormula*> FormulasOfPriceType(int32_t priceType) {
  std::vector<TPriceFormula*> list;
  // Deleted formulas are included, so a caller that minds, such as ValidateActivation, has to test
  // for them.
  if (TReferentCollection* c = FindReferenceByNumber(kRefPriceFormulas))
    for (int32_t i = 0; i < c->Count(); ++i)
      if (auto* f = CachedCast<TPriceFormula*>(c->ItemAt(i)); f && f->FPriceType.Value == priceType) list.push_back(f);
  return list;
}

// ---- price constants -----------------------------------------------------------------

void TPriceConstant::GetLangName(int32_t language, std::string& name) {
  name = language == 1 && !GetAltName().empty() ? GetAltName() : GetItemName();
  name += " " + FixedToStr(2, false, rr1Cent, FValue.value);
}

// ---- switches ------------------------------------------------------------------------

void StartPrices(bool priceCalcs) {
  for (auto& on : gSpeciesOn) on = true;
  gPriceCalcs = priceCalcs;
  TCollChangesHooks hooks;
  // Only registers the function. The species switches stay on until the hook is called and the
  // parameters are read.
  hooks.ApplyPriceKindParameters = &ApplyPriceKindParameters;
  SetCollChangesHooks(std::move(hooks));
}

void StopPrices() {
  // The hooks go first, so that a parameter change cannot switch a species off again after the
  // reset below.
  SetCollChangesHooks({});
  for (auto& on : gSpeciesOn) on = true;
  gPriceCalcs = true;
}

void SetPriceCalculations(bool on) { gPriceCalcs = on; }
bool PriceCalculationsOn() { return gPriceCalcs; }

void ApplyPriceKindParameters() {
  // Only these three kinds can be switched off, and a missing parameter leaves its kind on.
  gSpeciesOn[psBonus] = ParameterBoolValue(248, true);
  gSpeciesOn[psConsumation] = ParameterBoolValue(249, true);
  gSpeciesOn[psLoLimit] = ParameterBoolValue(250, true);
}

bool PriceSpeciesSwitchedOn(int32_t species) {
  // The range is tested before indexing, so an unknown species answers false.
  return species >= 0 && species <= psLoLimit && gSpeciesOn[size_t(species)];
}

void SetRPCFromServerProc(TRPCFromServerProc proc) { gFromServer = proc; }

}  // namespace qv

#include "catalogue/pricequery.h"
#include "refs/values/refnos.h"

namespace qv {

int64_t CatalogueObjectPrice(int32_t refNo, int32_t ident, int32_t priceType, int32_t species, int64_t def) {
  TReferentCollection* c = FindReferenceByNumber(refNo);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item ? GetObjectPrice(item, priceType, species, TMoney(def)).value : def;
}

}  // namespace qv

namespace qv {

int64_t ItemPriceProperty(TReferentItem* item, int32_t priceType, int32_t species) {
  return GetObjectPrice(item, priceType, species, TMoney(kNoPrice)).value;
}

void SetItemPriceProperty(TReferentItem* item, int32_t priceType, int32_t species, int64_t value) {
  SetObjectPrice(item, priceType, species, TMoney(value));
}

bool OffersPriceType(TReferentItem* priceType, int32_t species) {
  auto* type = CachedCast<TPriceType*>(priceType);
  if (!type || !IsItemActiveInHierarchy(type)) return false;
  // GetFlag reports ptNotPrice as off for a costs type, so such a type is not held back here.
  return (species != psBonus && species != psConsumation) || !type->GetFlag(ptNotPrice);
}

bool PriceKindShown(int32_t species) { return PriceSpeciesSwitchedOn(species); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TPriceType)
QV_CLASS_IMPL(TPriceTypeUsual)
QV_CLASS_IMPL(TPriceTypeCosts)
QV_CLASS_IMPL(TPriceTypes)
QV_CLASS_IMPL(TCommonPriceValue)
QV_CLASS_IMPL(TPrice)
QV_CLASS_IMPL(TPriceUsual)
QV_CLASS_IMPL(TPriceCosts)
QV_CLASS_IMPL(TPrices)
QV_CLASS_IMPL(TLocalPricesItem)
QV_CLASS_IMPL(TLocalPricesColl)
QV_CLASS_IMPL(TPriceValueItem)
QV_CLASS_IMPL(TPriceValues)
QV_CLASS_IMPL(TPriceFormula)
QV_CLASS_IMPL(TPriceFormulaDoCalc)
QV_CLASS_IMPL(TPriceFormulaConsts)
QV_CLASS_IMPL(TPriceFormulaManual)
QV_CLASS_IMPL(TPriceFormulas)
QV_CLASS_IMPL(TPriceConstantType)
QV_CLASS_IMPL(TPriceConstantTypes)
QV_CLASS_IMPL(TPriceConstant)
QV_CLASS_IMPL(TPriceConstants)
}  // namespace qv
