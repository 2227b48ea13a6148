/*
 * Keeps measuring units and the enumeration types with their values. Types form a tree through
 * their parent links: the preset rule climbs to the topmost type to choose its answer, and a value
 * looks up its type when validated.
 */
#include "catalogue/enuminfos.h"

#include <set>

#include "catalogue/catdecl.h"
#include "refs/model/refmanager.h"

namespace qv {

void TMeasuringUnit::SetUnitShortName(std::string v) { FUnitShortName = NormCut(v, 10); }
void TMeasuringUnit::SetUnitAltShortName(std::string v) { FUnitAltShortName = NormCut(v, 10); }

int32_t TEnumTypeInfo::TopmostType() {
  TReferentCollection* types = FindReferenceByNumber(40);
  std::set<int32_t> passed;
  TEnumTypeInfo* t = this;
  while (t) {
    // Loaded data is not checked: a chain that comes back ends here.
    if (!passed.insert(t->GetIdent()).second) return -1;
    if (t->GetLink_Parent() == 0) return t->GetIdent();
    // A missing collection, a parent not found or an item of another class gives null, which ends
    // the loop and returns -1.
    t = types ? dynamic_cast<TEnumTypeInfo*>(types->FindItem(t->GetLink_Parent())) : nullptr;
  }
  return -1;
}

uint8_t EnumTypePresetRule(TReferentItem* item, TqvPresetMode, TqvPresetMode preset) {
  auto* t = dynamic_cast<TEnumTypeInfo*>(item);
  if (!t) return kFullPresetSet;
  const int32_t top = t->TopmostType();
  constexpr uint8_t b0 = 1, b2 = 4, b3 = 8, b4 = 16;
  // Type 3 itself loses only b2, while a type below it, say 7 with parent 3, also loses b0, b3 and
  // b4.
  if (top == 3) return t->GetIdent() == 3 ? kFullPresetSet & ~b2 : kFullPresetSet & ~(b0 | b2 | b3 | b4);
  if (t->GetLink_Parent() != 0) return preset != pmNone ? kFullPresetSet & ~b3 : kFullPresetSet & ~(b0 | b3 | b4);
  return kFullPresetSet;
}

void TEnumDataInfo::SetEnumValue(std::string v) { FEnumValue = NormCut(v, 40); }

void TEnumDataInfo::Validate() {
  TReferentCollection* types = FindReferenceByNumber(40);
  auto* type = types ? dynamic_cast<TEnumTypeInfo*>(types->FindItem(GetLink_Parent())) : nullptr;
  // Overwrites a typed value before the inherited checks run: ident 12 gives "12".
  if (type && type->FRefByIdent) FEnumValue = std::to_string(GetIdent());
  TCatNamedClassifierItem::Validate();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TMeasuringUnit)
QV_CLASS_IMPL(TEnumTypeInfo)
QV_CLASS_IMPL(TEnumDataInfo)
QV_CLASS_IMPL(TMeasuringUnits)
QV_CLASS_IMPL(TEnumTypeInfos)
QV_CLASS_IMPL(TEnumDataInfos)
}  // namespace qv
