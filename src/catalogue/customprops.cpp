/*
 * Stores an item's named text values as a sorted list of entries and finds them again by name.
 * Reads, writes and removals all go through IndexOf, which asks each entry's Matches in list
 * order, so the first match wins. FindOrAdd consults the table of generated property types only
 * when no entry matches, and the type found there fixes the new entry's name and kind. SetValue
 * then fills both text encodings.
 */
#include "catalogue/customprops.h"

#include "base/lang/langconv.h"
#include "base/netstream/comprw.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "catalogue/schedules.h"
#include "refs/items/classinfo.h"
#include "refs/model/custpropreg.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

// Two passes, so a GUID match anywhere beats a type name match earlier in the table: if the first
// type is named X and the second has X as its GUID text, X gives the second. Null when the table
// is missing or nothing matches.
TGeneratedPropType* TypeOfName(const std::string& name) {
  TReferentCollection* types = FindReferenceByNumber(kGeneratedPropTypesNumber);
  if (!types || name.empty()) return nullptr;
  for (int32_t i = 0; i < types->Count(); ++i)
    if (auto* t = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i)); t && SameText(t->GetGUIDString(), name))
      return t;
  for (int32_t i = 0; i < types->Count(); ++i)
    if (auto* t = dynamic_cast<TGeneratedPropType*>(types->ItemAt(i)); t && SameText(t->GetTypeName(), name))
      return t;
  return nullptr;
}

bool IsOrderPropType(TGeneratedPropType* type) {
  TReferentCollection* groups = FindReferenceByNumber(kGeneratedPropGroupsNumber);
  auto* g = groups ? dynamic_cast<TGeneratedPropGroup*>(groups->FindItem(type->Parent)) : nullptr;
  return g && g->GroupKind == gpkOrderProps;
}

}  // namespace

// ---- one entry ------------------------------------------------------------------------

bool TCustomProp::Matches(const std::string& name) {
  if (SameText(name, ExtSource)) return true;
  // Marked as resolved before the lookup, so an entry whose Sifr is 0 or names no type is not
  // looked up again at each comparison.
  if (!FTypeResolved) {
    FTypeResolved = true;
    if (TGeneratedPropType* t = Sifr ? FindGeneratedPropTypeByIdent(Sifr) : nullptr) {
      FOrderProp = IsOrderPropType(t);
      FTypeGUID = t->GetGUIDString();
      FTypeName = t->GetTypeName();
    }
  }
  return FOrderProp && (SameText(name, FTypeGUID) || SameText(name, FTypeName));
}

void TCustomProp::SetUNI(int32_t v) {
  if (v == FIdent || !FList) {
    FIdent = v;
    return;
  }
  // The entry leaves the list under its old ident and returns under the new one; changing FIdent
  // in place would break the sort order. The base Remove is named because the one here takes a
  // property name.
  TCustomProps* list = FList;
  list->TSortCollection::Remove(this);
  FIdent = v;
  list->InsertSorted(this);
}

// ---- the list ---------------------------------------------------------------------------

TCustomProps::TCustomProps() { SetItemClass(TCustomProp::ClassInfo()); }

TCustomProps::TCustomProps(const std::string& text) : TCustomProps() {
  if (!text.empty()) SetText(text);
}

TCustomProps::~TCustomProps() { FreeAll(); }

void TCustomProps::EntryInserted(void* entry) { static_cast<TCustomProp*>(static_cast<TIdentItem*>(entry))->FList = this; }

std::string TCustomProps::GetText() { return ObjectToNetString(this); }

void TCustomProps::SetText(const std::string& text) {
  // The old entries are gone even when reading the new text fails.
  FreeAll();
  if (!text.empty()) NetStringToObject(this, text);
}

int32_t TCustomProps::IndexOf(const std::string& name) {
  for (int32_t i = 0; i < Count(); ++i)
    if (GetProp(i)->Matches(name)) return i;
  return -1;
}

std::string TCustomProps::GetValue(const std::string& name) {
  const int32_t i = IndexOf(name);
  return i >= 0 ? GetProp(i)->ExtID : std::string();
}

TCustomProp* TCustomProps::FindOrAdd(const std::string& name) {
  if (const int32_t i = IndexOf(name); i >= 0) return GetProp(i);
  TGeneratedPropType* type = TypeOfName(name);
  auto* p = static_cast<TCustomProp*>(AddNew(Count() + 1));
  // Set before anything calls Matches on the new entry, since Matches keeps the result of its
  // first type lookup.
  p->Sifr = type ? type->GetIdent() : 0;
  p->ExtSource = name;
  if (type) {
    p->QVPropKind = type->GetKind();
    // A typed entry is stored under the type's GUID text, not the name it was asked for by.
    p->ExtSource = type->GetGUIDString();
  }
  return p;
}

void TCustomProps::SetValue(const std::string& name, const std::string& value, bool utf8) {
  if (name.empty() || name == "0") return;
  TCustomProp* p = FindOrAdd(name);
  if (utf8) {
    p->ExtID = Utf8ToCharset(value, false);
    p->Value_UTF8 = value;
    // Only untyped entries take their kind from the encoding; a typed one keeps the kind of its
    // type.
    if (p->Sifr == 0) p->QVPropKind = GEN_PROP_KIND_UTF8STRING;
  } else {
    p->ExtID = value;
    p->Value_UTF8 = CharsetToUtf8(value, false);
    if (p->Sifr == 0) p->QVPropKind = GEN_PROP_KIND_ANSISTRING;
  }
}

void TCustomProps::Remove(const std::string& name) {
  if (const int32_t i = IndexOf(name); i >= 0) Delete(i);
}

void TCustomProps::Delete(int32_t index) {
  TCustomProp* p = GetProp(index);
  // Remove only unlinks the entry, so it is freed separately afterwards.
  TSortCollection::Remove(p);
  delete p;
}

// Tries every pair, so with compareValues a later entry of the same name can still match after an
// earlier one differed in value.
bool TCustomProps::Intersects(TCustomProps* other, bool compareValues) {
  if (!other) return false;
  for (int32_t i = 0; i < Count(); ++i)
    for (int32_t j = 0; j < other->Count(); ++j)
      if (other->GetProp(j)->Matches(GetProp(i)->ExtSource) &&
          (!compareValues || other->GetProp(j)->ExtID == GetProp(i)->ExtID))
        return true;
  return false;
}

bool TCustomProps::ContainsAll(TCustomProps* other) {
  if (!other) return true;
  for (int32_t j = 0; j < other->Count(); ++j) {
    // Only the first entry matching the name is compared; further entries here that other lacks do
    // not matter.
    const int32_t i = IndexOf(other->GetProp(j)->ExtSource);
    if (i < 0 || GetProp(i)->ExtID != other->GetProp(j)->ExtID) return false;
  }
  return true;
}

// ---- the enumerator ---------------------------------------------------------------------

void TPropEnumGenProps::EnumProps(TClass itemClass, int32_t, bool, TStrings* lines, TPropList& list) {
  // The heading is optional, while the properties go into list either way.
  if (lines) lines->Add("[Extended=Extended]//");
  AddGeneratedPropInfos(itemClass, list, true, true);
}

void InitCustomProps() {
  RegisterClasses({TCustomProp::ClassInfo(), TCustomProps::ClassInfo()});
  RegisterCustPropEnumerator<TPropEnumGenProps>(TReferentItem::ClassInfo());
  RegisterCustPropEnumerator<TPropEnumAvailabilitySchedule>(TVisualSalesClassifierItem::ClassInfo());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCustomProp)
QV_CLASS_IMPL(TCustomProps)
}  // namespace qv
