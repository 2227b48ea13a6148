/*
 * Gives the order types, service schemes, guest types and consumators their checks and the setters
 * that do more than store a value. An unchangeable order type keeps its allowed changeable types
 * as rows in FCOTUsages, and the per-type Booleans that its Meta publishes read and write those
 * same rows. The guest limits and the consumator's employee link react only on an item of a loaded
 * collection; elsewhere the value is just stored, so rows can be read in any order. Other tables
 * are looked up by number at each use, and a missing one is handled as null.
 */
#include "catalogue/ordertypes.h"

#include <memory>

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "refs/items/codeuniv.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
tErrorDescriptor erMaxBelowMin{.Code = 4134, .SkipOSError = true,
                               .Text = "%s (%d): Maximum value cannot be lower than minimum value"};

// A label line holds at most this many comma-separated values.
constexpr int kMaxLabelValues = 10;

// The null test has to come first, because the ident is read next. This only decides which items
// are offered as a Boolean; it does not touch rows already held in FCOTUsages.
bool OffersUsableCOT(TClass, TReferentItem* cot) {
  return cot && cot->GetIdent() != kNoChangeableOrderType && IsItemActiveInHierarchy(cot);
}
}  // namespace

// ---- both order types --------------------------------------------------------------

uint8_t TCatOrderType::GetPresetRestrictions(TqvPresetMode mode) {
  return PresetRestrictionsOf(PresetRuleOf(ClassType()), this, mode, FYNXPreset);
}

void TCatOrderType::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // Returning here keeps the inherited copy from running for this property. A null prop goes on to
  // the inherited method.
  if (prop && SameText(prop->Name, "YNXPreset")) {
    FYNXPreset = pmNone;
    return;
  }
  TCustomCurrenciesBannedItem::AssignProperty(source, prop);
}

void TCatOrderType::ValidateDeactivation() {
  TCustomCurrenciesBannedItem::ValidateDeactivation();
  // The hook is optional and runs last, so it is not reached when the inherited check raises.
  if (DeactivationCheckHook) DeactivationCheckHook(this);
}

// ---- unchangeable order types ----------------------------------------------------------

bool TUnchangeableOrderType::UsesCOT(int32_t cot) const {
  return const_cast<TCOTUsageCollection&>(FCOTUsages).FindByIdent(cot) != nullptr;
}

void TUnchangeableOrderType::SetUsesCOT(int32_t cot, bool used) {
  if (used) {
    // Without this test, switching on a type that is already used would add a second row for it.
    if (!UsesCOT(cot)) FCOTUsages.AddNew(cot);
    return;
  }
  if (TIdentItem* usage = FCOTUsages.FindByIdent(cot)) {
    // The row is taken out before it is deleted, so the collection never holds a dangling pointer.
    FCOTUsages.Remove(usage);
    delete usage;
  }
  // This runs even when no row was found. With a default of 7, SetUsesCOT(7, false) leaves 0,
  // while switching a type on never sets a default.
  if (FDefaultCOT == cot) FDefaultCOT = 0;
}

void TUnchangeableOrderType::SetCOTUsagesProp(TCOTUsageCollection* v) {
  // GetCOTUsagesProp hands out FCOTUsages itself, so writing the property back would free the rows
  // before they were copied. A null argument leaves the rows as they are.
  if (!v || v == &FCOTUsages) return;
  FCOTUsages.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) FCOTUsages.AddNew(v->GetItem(i)->GetIdent());
}

void TUnchangeableOrderType::SetDepotraCode(std::string v) {
  // Longer codes are cut, not refused: "12345" is kept as "1234". The limit counts chars, so a
  // multi-byte character counts more than once.
  if (v.size() > 4) v.resize(4);
  FDepotraCode = std::move(v);
}

void TUnchangeableOrderType::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatOrderType::Meta::GetRefPropTypes(kinds);
  TRefPropType usage;
  usage.LinkedCollection = kRefCOT;
  usage.PropType = TypeInfo<bool>();
  // Getter and setter take the ident of an item in the linked table, so writing false through this
  // property can also clear FDefaultCOT.
  usage.Getter = GetterOf<TUnchangeableOrderType, &TUnchangeableOrderType::UsesCOT>();
  usage.Setter = SetterOf<TUnchangeableOrderType, &TUnchangeableOrderType::SetUsesCOT>();
  usage.ItemFilter = &OffersUsableCOT;
  kinds.push_back(usage);
}

void TUnchangeableOrderType::Meta::ListAutoValueProps(TStringList* list) const {
  TCatOrderType::Meta::ListAutoValueProps(list);
  ListDepotraCode(list);
}

void TUnchangeableOrderType::Meta::FillAutoValueProps(int32_t number, TStringList* list) const {
  TCatOrderType::Meta::FillAutoValueProps(number, list);
  // Follows the same order as ListAutoValueProps, inherited properties first.
  FillDepotraCode(number, list);
}

// ---- service schemes ---------------------------------------------------------------

bool TServiceScheme::IsParentActive() {
  auto* restaurants = dynamic_cast<TClassifier*>(FindReferenceByNumber(137));
  TReferentItem* parent = GetMainParent();
  // The root counts as active without asking the inherited check, which decides for any other
  // parent and when table 137 is missing or is not a classifier.
  if (parent && restaurants && parent == restaurants->GetRootItem()) return true;
  return TCatNamedClassifierItem::IsParentActive();
}

// ---- guest types --------------------------------------------------------------------

namespace {
void RaiseMaxBelowMin(TReferentItem* item) {
  std::string name;
  item->GetName(name);
  RaiseCodedError(erMaxBelowMin, {name, item->GetIdent()});
}
}  // namespace

void TGuestsType::SetMinGuests(int16_t v) {
  // A maximum of 0 means no limit, so it is left out of the comparison. On a live item the order
  // of calls matters: to go from 2..4 to 6..8 the maximum must be set first, since a minimum of 6
  // against a maximum of 4 raises.
  if (IsItemOfLoadedCollection(this) && FMaxGuests != 0 && FMaxGuests < v) RaiseMaxBelowMin(this);
  FMinGuests = v;
}

void TGuestsType::SetMaxGuests(int16_t v) {
  if (IsItemOfLoadedCollection(this) && v != 0 && v < FMinGuests) RaiseMaxBelowMin(this);
  FMaxGuests = v;
}

void TGuestsType::SetLabels(TStringList* v) {
  if (!v) {
    FLabels.Clear();
    return;
  }
  // GetLabels returns FLabels itself, so a list edited in place comes back here as its own source
  // and only needs the clean-up below.
  if (v != &FLabels) FLabels.Assign(v);
  // Going backwards keeps Delete from shifting lines that are still to be visited.
  for (int32_t i = FLabels.Count() - 1; i >= 0; --i) {
    std::string line = FLabels.Get(i);
    if (Trim(line).empty()) {
      FLabels.Delete(i);
      continue;
    }
    int commas = 0;
    // The tenth comma ends the tenth value, and the line is cut just before it:
    // "a,b,c,d,e,f,g,h,i,j,k" becomes "a,b,c,d,e,f,g,h,i,j". A line with nine commas stays whole.
    for (size_t at = 0; at < line.size(); ++at)
      if (line[at] == ',' && ++commas == kMaxLabelValues) {
        FLabels.Put(i, line.substr(0, at));
        break;
      }
  }
}

// ---- consumators --------------------------------------------------------------------

void TConsumator::SetEmployee(int32_t v) {
  // Setting the same employee again does not overwrite names changed since.
  if (v == FEmployee) return;
  const bool live = IsItemOfLoadedCollection(this);
  TReferentItem* employee = nullptr;
  if (live && v != 0)
    if (TReferentCollection* employees = FindReferenceByNumber(kRefEmployees)) employee = employees->FindItem(v);
  // The link is stored even when no such employee is found; the names then stay as they were.
  FEmployee = v;
  if (!employee) return;
  std::string name, altName;
  employee->GetLangName(0, name);
  employee->GetLangName(1, altName);
  SetItemName(name);
  SetAltName(altName);
}

bool TConsumator::IsActive() {
  if (!TCatVisualNamedItem::IsActive()) return false;
  if (FEmployee == 0) return true;
  TReferentCollection* employees = FindReferenceByNumber(kRefEmployees);
  TReferentItem* employee = employees ? employees->FindItem(FEmployee) : nullptr;
  // A link to an employee that no longer exists makes the consumator inactive, unlike a link of 0.
  return employee && IsItemActiveInHierarchy(employee);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TChangeableOrderTypeBan)
QV_CLASS_IMPL(TUnchangeableOrderTypeBan)
QV_CLASS_IMPL(TCatOrderType)
QV_CLASS_IMPL(TChangeableOrderType)
QV_CLASS_IMPL(TChangeableOrderTypes)
QV_CLASS_IMPL(TCOTUsage)
QV_CLASS_IMPL(TCOTUsageCollection)
QV_CLASS_IMPL(TUnchangeableOrderType)
QV_CLASS_IMPL(TUnchangeableOrderTypes)
QV_CLASS_IMPL(TServiceScheme)
QV_CLASS_IMPL(TGuestsType)
QV_CLASS_IMPL(TConsumType)
QV_CLASS_IMPL(TConsumator)
QV_CLASS_IMPL(TGuestsTypes)
}  // namespace qv
