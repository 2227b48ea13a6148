/*
 * Holds the setters that keep keyboard types, keys and layouts consistent: names are cut, an
 * object is dropped when its kind changes, and a layout takes keys by copying.
 */
#include "catalogue/keyboards.h"

#include "base/object/textutils.h"
#include "catalogue/catdecl.h"

namespace qv {

namespace {
constexpr size_t kModuleNameLength = 80;
}  // namespace

uint8_t KbdTypePresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return 0x75; }

void TKBDType::SetModuleName(std::string v) { FModuleName = NormCut(std::move(v), kModuleNameLength); }

// A key without a kind yet (a new or loading one, whose columns may come in
// any order) keeps the object it was given.
void TKbdLayoutKey::SetTradeObject(int16_t v) {
  // With kind 3 and object 50, setting 3 again keeps 50, setting 4 clears it to 0, and going from
  // kind 0 to 3 keeps it.
  if (v != FTradeObject && FTradeObject != 0) FObjectSifr = 0;
  FTradeObject = v;
}

void TKbdLayoutKey::SetAltTradeObject(int16_t v) {
  if (v != FAltTradeObject && FAltTradeObject != 0) FAltObjectSifr = 0;
  FAltTradeObject = v;
}

void TKbdLayout::SetKeys(TKbdKeysCollection* v) {
  // Assigning the layout's own collection must stop here, since FreeAll would destroy the keys
  // before they are copied. A null source leaves the present keys alone.
  if (!v || v == &FKeys) return;
  FKeys.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) {
    auto* source = dynamic_cast<TKbdLayoutKey*>(v->GetItem(i));
    if (!source) continue;
    auto* key = dynamic_cast<TKbdLayoutKey*>(FKeys.AddNew(source->GetIdent()));
    if (!key) continue;
    // The kind goes in before its object, so the setter's clearing cannot hit the copied object.
    key->SetTradeObject(source->GetTradeObject());
    key->FObjectSifr = source->FObjectSifr;
    key->SetAltTradeObject(source->GetAltTradeObject());
    key->FAltObjectSifr = source->FAltObjectSifr;
    key->SetMainChar(source->GetMainChar());
    key->SetAltChar(source->GetAltChar());
    key->FFlags = source->FFlags;
  }
}

std::string TKbdLayouts::GetFieldName(const std::string& name) {
  return SameText(name, "Keys") ? "KBDLayoutKeys" : TReferentCollection::GetFieldName(name);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TKBDType)
QV_CLASS_IMPL(TKbdLayoutKey)
QV_CLASS_IMPL(TKbdKeysCollection)
QV_CLASS_IMPL(TKbdLayout)
QV_CLASS_IMPL(TKbdLayouts)
}  // namespace qv
