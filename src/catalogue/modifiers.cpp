/*
 * Implements the rules of modifiers, their groups, schemes and scheme details. An item's kind is
 * worked out on request and not stored as a class: groups and schemes look it up from their type
 * field, while modifiers take it from their parent group and details from their scheme. That kind
 * then decides the price species, some flags, the activation check and the preset bits. Setters
 * apply their side rules only to live items, so values being loaded are kept as stored. The item
 * class lists of groups and schemes double as lookup tables indexed by type.
 */
#include "catalogue/modifiers.h"

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "catalogue/allergens.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/pricequery.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {
using catlookup::ItemIn;

namespace {

tErrorDescriptor erComboWithoutDish{.Code = 4108, .SkipOSError = true,
                                    .Text = "Can not activate modifier '%s': menu item is not assigned"};
tErrorDescriptor erLimits{.Code = 548, .SkipOSError = true,
                          .Text = "Upper limit must be greater or equal lower limit."};

// The members a whole-set write walks.
constexpr int32_t kLastWalkedOption = moOpenPrice;

// A missing item and an item without an info class both give false, so callers can pass a failed
// lookup straight in. Descendants of cls count as well.
bool InfoClassIs(TReferentItem* item, TClass cls) {
  TClass info = item ? item->GetInfoClass() : nullptr;
  return info && info->InheritsFrom(cls);
}

// The class of a group's or scheme's type (the creatable classes are in
// type order); the family's base for the root and for an unknown type.
TClass KindOf(int32_t ident, int32_t type, const std::vector<TClass>& kinds, TClass base) {
  // Type 2 picks the third entry, the usual container; type 4 is past the end of a four-entry list
  // and gives the base.
  return ident != 0 && type >= 0 && type < int32_t(kinds.size()) ? kinds[type] : base;
}

// An item of a loaded collection that is not being read.
bool Live(TReferentItem* item) { return IsItemOfLoadedCollection(item); }

}  // namespace

// ---- modifiers --------------------------------------------------------------------

void TModifier::SetShortName(std::string v) { FShortName = NormCut(v, 10); }
void TModifier::SetAltShortName(std::string v) { FAltShortName = NormCut(v, 10); }
void TModifier::SetComment(std::string v) { FComment = NormCut(v, 100); }

// Goes by the info class of the parent group. A combo container descends from TModiGroup and not
// from TModiGroupCombo, so a modifier directly under one counts as usual.
bool TModifier::IsCombo() const {
  return InfoClassIs(ItemIn(kModiGroupsRefNo, GetLink_Parent()), TModiGroupCombo::ClassInfo());
}

TReferentItem* TModifier::GetDishItem() const { return ItemIn(kRefMenuItems, FDish); }

namespace {
// Species of usual and combo modifier prices.
constexpr int32_t kModifierSpecies = 4, kComboSpecies = 5;
// The class argument is ignored: the price types offered depend on the linked item alone, tested
// for species 4.
bool OffersModifierPriceType(TClass, TReferentItem* linked) { return OffersPriceType(linked, kModifierSpecies); }
}  // namespace

// The species is chosen on each call from the current parent group, so after a move between a
// usual and a combo group the price is read under the other species. SetPriceOf must choose it the
// same way, or a price written would not be the one read back.
TPriceValueMain TModifier::GetPriceOf(int32_t type) {
  return TPriceValueMain(ItemPriceProperty(this, type, IsCombo() ? kComboSpecies : kModifierSpecies));
}

void TModifier::SetPriceOf(int32_t type, TPriceValueMain v) {
  SetItemPriceProperty(this, type, IsCombo() ? kComboSpecies : kModifierSpecies, v.value);
}

void TModifier::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatVisualSalesItem::Meta::GetRefPropTypes(kinds);
  AddAllergenRefPropType(kinds);
  AddTradeGroupRefPropType(kinds);
  TRefPropType price;
  price.LinkedCollection = 19;
  price.SecondCollection = 21;
  price.PropType = TypeInfo<TPriceValueMain>();
  price.Getter = GetterOf<TModifier, &TModifier::GetPriceOf>();
  price.Setter = SetterOf<TModifier, &TModifier::SetPriceOf>();
  price.ItemFilter = &OffersModifierPriceType;
  kinds.push_back(price);
}

TClass TModifier::GetInfoClass() const {
  return IsCombo() ? TModifierCombo::ClassInfo() : TModifierUsual::ClassInfo();
}

// For a combo modifier moAddMenuItemPrice reads as off even when its bit is set. The bit itself
// stays in FFlags, so GetModiFlags still returns it and it shows again under a usual group.
bool TModifier::GetModiFlag(int32_t member) const {
  if (member == moAddMenuItemPrice && IsCombo()) return false;
  return GetIndexedFlag(FFlags, member);
}

// The side rules write FFlags directly and do not call back into this method, so one change never
// sets off a chain of further rules. Members 11 to 15 have no name in the enum but are accepted;
// numbers outside 0 to 15 are ignored.
void TModifier::SetModiFlag(int32_t member, bool on) {
  if (member < 0 || member > 15) return;
  if (Live(this)) {
    // Neither name option stays on once the modifier is no longer saved in the check.
    if (member == moSaveInCheck && !on) {
      SetIndexedFlag(FFlags, moAddToName, false, 15);
      SetIndexedFlag(FFlags, moReplaceName, false, 15);
    }
    // Adding to the name and replacing it exclude each other; the one set last wins.
    if (member == moAddToName && on) SetIndexedFlag(FFlags, moReplaceName, false, 15);
    if (member == moReplaceName && on) SetIndexedFlag(FFlags, moAddToName, false, 15);
    // Formatted input needs input: dropping the input drops the format, and asking for the format
    // turns the input on.
    if (member == moInputName && !on) SetIndexedFlag(FFlags, moFormatInputName, false, 15);
    if (member == moFormatInputName && on) SetIndexedFlag(FFlags, moInputName, true, 15);
    // Leaves before the write, so the limit stays off while FMaxOneDish is 0. Set FMaxOneDish
    // first; turning the limit off is not restricted.
    if (member == moLimitedQnt && on && FMaxOneDish == 0) return;
  }
  SetIndexedFlag(FFlags, member, on, 15);
}

void TModifier::SetModiFlags(TModiOptions v) {
  if (!Live(this)) {
    FFlags = v;
    return;
  }
  const uint32_t old = FFlags.Bits(), bits = v.Bits();
  if (old == bits) return;
  // Compares with the flags as they were before the loop, and later members win. From 0x01 to
  // 0x0D, member 2 gives 0x05, then member 3 clears member 2 and leaves 0x09, so the result can
  // differ from the set asked for. Differences above member 10 are not applied on a live modifier.
  for (int32_t m = 0; m <= kLastWalkedOption; ++m) {
    const uint32_t bit = 1u << m;
    if ((bits & bit) && !(old & bit)) SetModiFlag(m, true);
    if (!(bits & bit) && (old & bit)) SetModiFlag(m, false);
  }
}

void TModifier::ValidateActivation() {
  TCatVisualSalesItem::ValidateActivation();
  // Checks only that a dish link is given, not that the menu item can be found.
  if (FDish == 0 && IsCombo()) {
    std::string name;
    GetName(name);
    RaiseCodedError(erComboWithoutDish, {name});
  }
}

const std::vector<TClass>& tModifiers::GetItemClasses() {
  static const std::vector<TClass> classes = {TModifierUsual::ClassInfo(), TModifierCombo::ClassInfo()};
  return classes;
}

TModifier* tModifiers::ModifierAt(int32_t position) {
  // An item that is not a TModifier also gives nil, so callers must check the result even for a
  // valid position.
  return position >= 0 && position < Count() ? dynamic_cast<TModifier*>(ItemAt(position)) : nullptr;
}

// ---- groups -----------------------------------------------------------------------

void TModiGroup::SetPrompt(std::string v) { FPrompt = NormCut(v, 14); }
void TModiGroup::SetAltPrompt(std::string v) { FAltPrompt = NormCut(v, 14); }

TClass TModiGroup::GetInfoClass() const {
  return KindOf(GetIdent(), FModiGroupType, TModiGroups::GetItemClasses(), TModiGroup::ClassInfo());
}

// A group offered by a scheme counts as having children although the detail is not below it in the
// tree. The scan walks the whole detail collection, skips deleted details and stops at the first
// match, reporting that collection's name.
bool TModiGroup::HasChildren(std::string& collectionName) {
  if (TCatVisualNamedItem::HasChildren(collectionName)) return true;
  try {
    TReferentCollection* details = FindReferenceByNumber(kModiSchemeDetailsRefNo);
    if (!details) return false;
    for (int32_t i = 0; i < details->Count(); ++i) {
      auto* detail = dynamic_cast<TModiSchemeDetail*>(details->ItemAt(i));
      if (detail && detail->FModiGroup == GetIdent() && !detail->IsDeleted()) {
        collectionName = details->Name();
        return true;
      }
    }
  } catch (const std::exception&) {
    // A scan that fails counts as no children.
  }
  return false;
}

const std::vector<TClass>& TModiGroups::GetItemClasses() {
  // The order must follow TModiGroupType, because KindOf uses the stored type as an index here.
  static const std::vector<TClass> classes = {TModiGroupUsual::ClassInfo(), TModiGroupCombo::ClassInfo(),
                                              TModiGroupUsualContainer::ClassInfo(),
                                              TModiGroupComboContainer::ClassInfo()};
  return classes;
}

// ---- schemes ----------------------------------------------------------------------

TClass TModiScheme::GetInfoClass() const {
  return KindOf(GetIdent(), FModiSchemeType, TModiSchemes::GetItemClasses(), TModiScheme::ClassInfo());
}

const std::vector<TClass>& TModiSchemes::GetItemClasses() {
  // Same rule as for groups: the order must follow TModiSchemeType.
  static const std::vector<TClass> classes = {TModiSchemeUsual::ClassInfo(), TModiSchemeCombo::ClassInfo(),
                                              TModiSchemeUsualContainer::ClassInfo(),
                                              TModiSchemeComboContainer::ClassInfo()};
  return classes;
}

// ---- scheme details ---------------------------------------------------------------

TReferentItem* TModiSchemeDetail::GetModiGroupItem() const { return ItemIn(kModiGroupsRefNo, FModiGroup); }

TReferentItem* TModiSchemeDetail::GetModiSchemeItem() const {
  return ItemIn(kRefModiSchemes, GetLink_ModiScheme());
}

bool TModiSchemeDetail::IsOfComboScheme() const {
  return InfoClassIs(GetModiSchemeItem(), TModiSchemeCombo::ClassInfo());
}

TClass TModiSchemeDetail::GetInfoClass() const {
  return IsOfComboScheme() ? TModiSchemeDetailCombo::ClassInfo() : TModiSchemeDetailUsual::ClassInfo();
}

// Serves GetName, GetLangName and the read-only name alike. A link to a missing group and a lookup
// that throws both end at the detail's own name.
std::string TModiSchemeDetail::GroupName(int32_t language) {
  if (FModiGroup == 0) return TranslateText("Undefined");
  std::string name;
  try {
    if (TReferentItem* group = GetModiGroupItem()) {
      group->GetLangName(language, name);
      return name;
    }
  } catch (const std::exception&) {
    // fall back to the detail's own name
  }
  // The base class must be named here: the detail's own GetLangName calls GroupName and would
  // recurse without end.
  TCatNamedClassifierItem::GetLangName(language, name);
  return name;
}

void TModiSchemeDetail::GetLangName(int32_t language, std::string& name) { name = GroupName(language); }

void TModiSchemeDetail::SetDefaultModifier(TLinkToModifier v) {
  FDefaultModifier = v;
  // Values read from the database or a stream come as they were stored.
  if (Live(this)) SetIndexedFlag(FFlags, msoReplaceDefModifier, v != 0);
}

void TModiSchemeDetail::Validate() {
  TCatNamedClassifierItem::Validate();
  if (!Live(this)) return;
  // Equal limits pass: 3 and 3 are valid, an upper 2 with a lower 3 raises 548. With either flag
  // off the numbers are not compared.
  if (FFlags.Contains(msoUpLimited) && FFlags.Contains(msoDownLimited) && FUpLimit < FDownLimit)
    RaiseCodedError(erLimits, {});
}

const std::vector<TClass>& TModiSchemeDetails::GetItemClasses() {
  static const std::vector<TClass> classes = {TModiSchemeDetailUsual::ClassInfo(),
                                              TModiSchemeDetailCombo::ClassInfo()};
  return classes;
}

// ---- preset protection ------------------------------------------------------------

uint8_t ModifierPresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // The item plays no part. A caller at the preset's level or above gets an empty set.
  return callerLevel < preset ? (kFullPresetSet & ~0x10) : 0;
}

uint8_t ModiGroupPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // Bits 0x04 and 0x08 are taken out of the level part because they depend on the kind alone and
  // are added below whatever the caller's level. A container whose preset equals the caller's
  // level gives just 0x08.
  uint8_t set = callerLevel < preset ? (kFullPresetSet & ~(0x04 | 0x08)) : 0;
  // Usual and combo groups hold modifiers, containers hold groups; the
  // root of the tree (no kind) holds both.
  TClass info = item ? item->GetInfoClass() : nullptr;
  if (info == TModiGroupUsual::ClassInfo() || info == TModiGroupCombo::ClassInfo()) set |= 0x04;
  if (info == TModiGroupUsualContainer::ClassInfo() || info == TModiGroupComboContainer::ClassInfo()) set |= 0x08;
  return set;
}

// Unlike the other two, this ignores both levels; only the scheme's kind counts.
uint8_t ModiSchemePresetSet(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  TClass info = item ? item->GetInfoClass() : nullptr;
  if (info == TModiSchemeUsual::ClassInfo() || info == TModiSchemeCombo::ClassInfo()) return 0x04;
  if (info == TModiSchemeUsualContainer::ClassInfo() || info == TModiSchemeComboContainer::ClassInfo()) return 0x08;
  // The root of the tree (no kind) takes both.
  return 0;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TModifier)
QV_CLASS_IMPL(TModifierUsual)
QV_CLASS_IMPL(TModifierCombo)
QV_CLASS_IMPL(tModifiers)
QV_CLASS_IMPL(TModiGroup)
QV_CLASS_IMPL(TModiGroupUsual)
QV_CLASS_IMPL(TModiGroupCombo)
QV_CLASS_IMPL(TModiGroupUsualContainer)
QV_CLASS_IMPL(TModiGroupComboContainer)
QV_CLASS_IMPL(TModiGroups)
QV_CLASS_IMPL(TModiScheme)
QV_CLASS_IMPL(TModiSchemeUsual)
QV_CLASS_IMPL(TModiSchemeCombo)
QV_CLASS_IMPL(TModiSchemeUsualContainer)
QV_CLASS_IMPL(TModiSchemeComboContainer)
QV_CLASS_IMPL(TModiSchemes)
QV_CLASS_IMPL(TModiSchemeDetail)
QV_CLASS_IMPL(TModiSchemeDetailUsual)
QV_CLASS_IMPL(TModiSchemeDetailCombo)
QV_CLASS_IMPL(TModiSchemeDetails)
}  // namespace qv
