/*
 * Answers questions about keyboard types (collection 76) and layouts (30) in plain ints, optionals
 * and structs, so callers need none of the catalogue's classes. Each call searches the loaded
 * collections again and keeps nothing between calls. CatalogueDefaultLayout is the exception in
 * its effect: it works on the current station's state and changes its employee for the length of
 * one question.
 */
#include "catalogue/keyboardquery.h"

#include <charconv>

#include "base/object/textutils.h"
#include "catalogue/catclasses.h"
#include "catalogue/catlookup.h"
#include "catalogue/conditions.h"
#include "catalogue/qv7load.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::ForEachOf;
constexpr int32_t kKbdLayoutsRefNo = 30, kKbdTypesRefNo = 76;

TKbdLayout* LayoutOf(int32_t ident) {
  TReferentCollection* c = FindReferenceByNumber(kKbdLayoutsRefNo);
  return c ? dynamic_cast<TKbdLayout*>(c->FindItem(ident)) : nullptr;
}

// The employee of a code (the text of a whole number); 0 without one.
int32_t EmployeeOfCode(const std::string& code) {
  const std::string text = Trim(code);
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be the number: " 12 " gives 12, while "12a" stops before its end,
  // and a value too big for 32 bits sets an error code, so both give 0.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  int32_t found = 0;
  ForEachOf<TCustomNamedClassifierItem>(kRefEmployees, [&](TCustomNamedClassifierItem* e) {
    // The walk goes on after a match, so the test on found keeps the first employee when several
    // share a code.
    if (found == 0 && !e->IsDeleted() && e->GetItemCode() == value) found = e->GetIdent();
  });
  return found;
}
}  // namespace

// ---- plain values for the station's keyboard code ---------------------------------------

std::optional<int> CatalogueKeyboardType(const std::string& module, int modIdent) {
  std::optional<int> found;
  ForEachOf<TKBDType>(kKbdTypesRefNo, [&](TKBDType* t) {
    // Ident 0 is passed over, so a result that holds a value is never 0.
    if (!found && t->GetIdent() != 0 && SameText(t->GetModuleName(), module) && t->FModuleIdent == modIdent)
      found = t->GetIdent();
  });
  return found;
}

int CatalogueActiveLayoutCount(int keyboardType) {
  int count = 0;
  ForEachOf<TKbdLayout>(kKbdLayoutsRefNo, [&](TKbdLayout* l) {
    if (l->GetLink_KBDType() == keyboardType && l->IsActive()) ++count;
  });
  return count;
}

std::optional<int> CatalogueDefaultLayout(int keyboardType, const std::string& employeeCode) {
  TReferentCollection* types = FindReferenceByNumber(kKbdTypesRefNo);
  TReferentItem* type = types ? types->FindItem(keyboardType) : nullptr;
  TCashStation* station = GetCurrentStation();
  TCashStateBase* state = station ? GetCashStateOf(station) : nullptr;
  if (!type || !state) return std::nullopt;
  // The line's employee stands in for the question only.
  const int32_t kept = state->Employee;
  if (const int32_t employee = EmployeeOfCode(employeeCode)) state->Employee = employee;
  int32_t layout = 0;
  try {
    layout = state->GetFilterValue(ftKbdLayouts, type);
  } catch (...) {
    // The state outlives this call, so the employee is put back on the failing path too; otherwise
    // later questions would be asked for the wrong person.
    state->Employee = kept;
    throw;
  }
  state->Employee = kept;
  // A chosen ident that no longer leads to a layout in collection 30 counts as no choice.
  if (layout == 0 || !LayoutOf(layout)) return std::nullopt;
  return layout;
}

std::optional<int> CatalogueFirstLayout(int keyboardType) {
  std::optional<int> found;
  ForEachOf<TKbdLayout>(kKbdLayoutsRefNo, [&](TKbdLayout* l) {
    if (!found && l->GetLink_KBDType() == keyboardType && l->IsActive()) found = l->GetIdent();
  });
  return found;
}

std::vector<TCatKbdKey> CatalogueLayoutKeys(int layout) {
  std::vector<TCatKbdKey> keys;
  TKbdLayout* l = LayoutOf(layout);
  if (!l) return keys;
  TKbdKeysCollection* list = l->GetKeys();
  for (int32_t i = 0; i < list->Count(); ++i) {
    TKbdLayoutKey* k = list->KeyAt(i);
    // An entry that is not a layout key is left out, so the result can be shorter than Count().
    if (!k) continue;
    TCatKbdKey r;
    r.Ident = k->GetIdent();
    r.TradeObject = k->GetTradeObject();
    r.ObjectSifr = k->FObjectSifr;
    r.AltTradeObject = k->GetAltTradeObject();
    r.AltObjectSifr = k->FAltObjectSifr;
    r.MainChar = k->GetMainChar();
    r.AltChar = k->GetAltChar();
    r.Flags = static_cast<int>(k->FFlags.Bits());
    keys.push_back(r);
  }
  return keys;
}

}  // namespace qv
