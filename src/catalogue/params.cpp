/*
 * Works out the value of a numbered setting and guards changes to it. EffectiveParameterValue
 * starts from the parameter's own value and, when a situation is given and exceptions are allowed,
 * replaces it with that of the exception chosen by the usage conditions; the two short functions
 * after it add a default for a missing parameter. An exception stores only values: its type,
 * limits, access level and password flag are read from its parameter through GetParameterItem.
 * Numeric edits pass CheckLimits in the setters, and Validate keeps active exceptions of one
 * parameter from sharing a value.
 */
#include "catalogue/params.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "refs/functions/sysparams.h"
#include "refs/items/codeuniv.h"
#include "refs/model/refmanager.h"

namespace qv {

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const char* const kNotAvailableText = "[N/A]";

namespace {

tErrorDescriptor erBelowMinimum{.Code = 640, .SkipOSError = true,
                                .Text = "The value of parameter cannot be less than %d."};
tErrorDescriptor erAboveMaximum{.Code = 641, .SkipOSError = true,
                                .Text = "The value of parameter cannot be more than %d."};
tErrorDescriptor erDuplicateException{.Code = 526, .SkipOSError = true,
                                      .Text = "Parameter Exception '%s' already exists."};

// Two zero limits mean no limits, but one zero beside a non-zero limit counts: with 0 and 10, both
// -1 and 11 are refused. The limits themselves are accepted.
void CheckLimits(const TParameter& p, int32_t v) {
  if (p.FMinValue == 0 && p.FMaxValue == 0) return;
  if (v < p.FMinValue) RaiseCodedError(erBelowMinimum, {p.FMinValue});
  if (v > p.FMaxValue) RaiseCodedError(erAboveMaximum, {p.FMaxValue});
}

// Parameters and exceptions share this list of texts to hide, so a further property that can carry
// a password has to be added here.
bool IsPasswordText(const std::string& name) {
  return SameText(name, "StringValue") || SameText(name, "AltStringValue");
}

// The text of value v of the enumeration named typeName: the enumeration
// value under that type whose value text is v; v in decimal without one.
std::string EnumValueText(const std::string& typeName, int32_t v, int32_t language) {
  TReferentCollection* types = FindReferenceByNumber(40);
  TReferentCollection* values = FindReferenceByNumber(41);
  int32_t type = 0;
  // The first type that matches ends the loop, and 0 stands for none found. Type names are
  // compared in language 0, whatever language the result is wanted in.
  for (int32_t i = 0; types && i < types->Count() && !type; ++i) {
    std::string n;
    types->ItemAt(i)->GetLangName(0, n);
    if (!n.empty() && SameText(n, typeName)) type = types->ItemAt(i)->GetIdent();
  }
  for (int32_t i = 0; values && type && i < values->Count(); ++i) {
    TReferentItem* item = values->ItemAt(i);
    // The two properties are found by name at run time, so this code needs no value class; an item
    // lacking either one is skipped.
    const TPropInfo* parent = item->ClassType()->FindProp("Parent");
    const TPropInfo* value = item->ClassType()->FindProp("enumValue");
    if (!parent || !value || GetOrdProp(item, parent) != type) continue;
    // The comparison is between texts, so a stored "07" does not match 7.
    if (GetStrProp(item, value) != std::to_string(v)) continue;
    std::string n;
    item->GetLangName(language, n);
    return n;
  }
  return std::to_string(v);
}

// The display name of item ident of table refNo; the ident in decimal when
// the table or the item is missing.
std::string RefItemText(int32_t refNo, int32_t ident, int32_t language) {
  TReferentCollection* c = refNo ? FindReferenceByNumber(refNo) : nullptr;
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item ? NameOfItem(item, language) : std::to_string(ident);
}

}  // namespace

// ---- parameters ---------------------------------------------------------------------------

void TParameter::SetShortValue(int32_t v) {
  const bool loaded = IsItemOfLoadedCollection(this);
  if (loaded) CheckLimits(*this, v);
  // This has to be worked out before the assignment. The code universes are set up again only
  // after the new value is stored, and only for a real change in a loaded collection, not for each
  // row while loading.
  const bool changed = v != FShortValue;
  FShortValue = v;
  if (loaded && changed && GetIdent() == kParamCodeUniverses) InitCodeUniverses(v);
}

// Callers that need the real text whatever the rights must use StoredString, as
// EffectiveParameterValue does; this getter can hand them the placeholder instead.
std::string TParameter::GetStringValue() const {
  if (GetHideNoRight() && !HasRight(FAccessLevel)) return kNotAvailableText;
  // A value kept for the server never leaves it.
  if (FFlags.Contains(pfServerSideOnly) && IsWrittenForClient()) return kNotAvailableText;
  return FStringValue;
}

std::string TParameter::GetAltStringValue() const {
  if (GetHideNoRight() && !HasRight(FAccessLevel)) return kNotAvailableText;
  return FAltStringValue;
}

void TParameter::GetLangName(int32_t language, std::string& name) {
  TCatNameOnlyItem::GetLangName(language, name);
  if (name.empty()) name = FParameter;
}

void TParameter::CheckCanEdit(int32_t editKind) {
  TCatNameOnlyItem::CheckCanEdit(editKind);
  CheckRight(FAccessLevel);
}

bool TParameter::IsHiddenProp(const std::string& name) {
  // The password flag only adds to what the inherited method hides.
  return (FFlags.Contains(pfPassword) && IsPasswordText(name)) || TCatNameOnlyItem::IsHiddenProp(name);
}

uint8_t ParameterPresetRule(TReferentItem* item, TqvPresetMode, TqvPresetMode) {
  auto* p = dynamic_cast<TParameter*>(item);
  // An item that is null or not a TParameter gets 0x1C as well. The two answers differ in one bit,
  // 0x08.
  return p && p->FExceptionAllowed ? 0x14 : 0x1C;
}

uint8_t ParameterHierarhyPresetRule(TReferentItem*, TqvPresetMode, TqvPresetMode) { return kFullPresetSet; }

// ---- exceptions ---------------------------------------------------------------------------

TParameter* TParameterException::GetParameterItem() const {
  TReferentCollection* params = FindReferenceByNumber(78);
  // The lookup is made at each call and no pointer is kept. A link of 0 is never searched for.
  return params && GetLink_Parameter() ? dynamic_cast<TParameter*>(params->FindItem(GetLink_Parameter())) : nullptr;
}

int32_t TParameterException::GetParType() const {
  TParameter* p = GetParameterItem();
  return p ? p->FParType : 0;
}

void TParameterException::SetShortValue(int32_t v) {
  // An unchanged value skips the check, unlike in TParameter::SetShortValue: with limits 1..5, an
  // exception already holding 9 can be given 9 again, but not 8. Without a parameter there are no
  // limits to apply.
  if (v == FShortValue) return;
  if (TParameter* p = GetParameterItem()) CheckLimits(*p, v);
  FShortValue = v;
}

void TParameterException::GetLangName(int32_t language, std::string& name) {
  TParameter* p = GetParameterItem();
  if (!p) {
    name = "Unknown type";
    return;
  }
  // The parameter's type decides which stored field is shown, so changing that type changes the
  // names of its exceptions.
  switch (p->FParType) {
    case ptBoolean:
      name = (FShortValue & 1) ? "True" : "False";
      break;
    case ptInteger:
      name = std::to_string(FShortValue);
      break;
    case ptString:
      name = FStringValue;
      break;
    // In this pattern "nn" stands for minutes, as "mm" is the month. For example, 45000000 ms is
    // 12.5 hours, or about 0.5208 of a day, and shows as 12:30.
    case ptTime: {
      // Milliseconds since midnight as a fraction of a day.
      name = FormatDateTime("hh:nn", double(FShortValue) / kMsPerDay);
      break;
    }
    // Here the integer is the ident of an item in the table numbered FRefType.
    case ptRef:
      name = RefItemText(p->FRefType, FShortValue, language);
      break;
    case ptEnum:
      name = EnumValueText(p->GetEnumType(), FShortValue, language);
      break;
    case ptDate:
      // Slashes whatever the configured date separator.
      name = FormatDateTime("dd", FDateValue) + "/" + FormatDateTime("mm", FDateValue) + "/" +
             FormatDateTime("yyyy", FDateValue);
      break;
    default:
      name = "Automatic type";
      break;
  }
}

void TParameterException::Validate() {
  TCatNamedClassifierItem::Validate();
  // Only active exceptions compete, so an inactive one may repeat a value.
  if (GetStatus() != rsActive) return;
  TParameter* p = GetParameterItem();
  TReferentCollection* c = Collection();
  if (!p || !c) return;
  for (int32_t i = 0; i < c->Count(); ++i) {
    auto* other = dynamic_cast<TParameterException*>(c->ItemAt(i));
    // The ident is compared as well as the pointer, so a separate copy of this exception does not
    // clash with its own row in the collection.
    if (!other || other == this || other->GetIdent() == GetIdent()) continue;
    if (other->GetLink_Parameter() != GetLink_Parameter() || other->GetStatus() != rsActive) continue;
    // Only the field that the parameter's type uses is compared. Dates lose their fraction first,
    // so 45000.25 and 45000.75 count as the same day; texts must match exactly.
    bool same;
    if (p->FParType == ptString) same = other->FStringValue == FStringValue;
    else if (p->FParType == ptDate) same = int64_t(other->FDateValue) == int64_t(FDateValue);
    else same = other->FShortValue == FShortValue;
    if (!same) continue;
    std::string name;
    // The message names the clashing value as its type displays it, in language 0.
    GetLangName(0, name);
    RaiseCodedError(erDuplicateException, {name});
  }
}

void TParameterException::CheckCanEdit(int32_t editKind) {
  TCatNamedClassifierItem::CheckCanEdit(editKind);
  // An exception is guarded by its parameter's access level; without a parameter only the
  // inherited check applies.
  if (TParameter* p = GetParameterItem()) CheckRight(p->FAccessLevel);
}

bool TParameterException::IsHiddenProp(const std::string& name) {
  TParameter* p = GetParameterItem();
  return (p && p->FFlags.Contains(pfPassword) && IsPasswordText(name)) || TCatNamedClassifierItem::IsHiddenProp(name);
}

// ---- the effective value ------------------------------------------------------------------

TParameterValue EffectiveParameterValue(int32_t ident, bool alternative, const TFilterTest* test) {
  TParameterValue r;
  TReferentCollection* params = FindReferenceByNumber(78);
  auto* p = params ? dynamic_cast<TParameter*>(params->FindItem(ident)) : nullptr;
  if (!p) return r;
  r.Found = true;
  auto text = [&](const std::string& main, const std::string& alt) {
    // An empty alternative falls back to the main text of the same item. If the parameter has "A"
    // and "B" and the chosen exception has "C" and no alternative, asking for the alternative
    // gives "C", not "B".
    return alternative && !alt.empty() ? alt : main;
  };
  r.ShortValue = p->GetShortValue();
  r.StringValue = text(p->StoredString(false), p->StoredString(true));
  r.DateValue = p->FDateValue;
  // Exceptions on file are ignored while the parameter does not allow them.
  if (!p->FExceptionAllowed || !test) return r;
  TFilter* f = FindUsageCondition(ident, ftParameter, test);
  TReferentCollection* exceptions = FindReferenceByNumber(89);
  // The usage condition gives the exception's ident in FMObject. If no condition applies or the
  // exception is gone, the parameter's own value already in r stands.
  auto* e = f && exceptions ? dynamic_cast<TParameterException*>(exceptions->FindItem(f->FMObject)) : nullptr;
  if (!e) return r;
  // All three values are replaced together, whatever the parameter's type.
  r.ShortValue = e->GetShortValue();
  r.StringValue = text(e->GetStringValue(), e->GetAltStringValue());
  r.DateValue = e->FDateValue;
  return r;
}

int32_t ParameterShortValue(int32_t ident, int32_t def, const TFilterTest* test) {
  TParameterValue v = EffectiveParameterValue(ident, false, test);
  // The default covers only a missing parameter: a stored 0 is returned as 0 even if def is 5.
  return v.Found ? v.ShortValue : def;
}

bool ParameterBoolValue(int32_t ident, bool def, const TFilterTest* test) {
  TParameterValue v = EffectiveParameterValue(ident, false, test);
  // Any non-zero value counts as true, so 2 does too.
  return v.Found ? v.ShortValue != 0 : def;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TParameterHierarhy)
QV_CLASS_IMPL(TParameter)
QV_CLASS_IMPL(TParameterException)
QV_CLASS_IMPL(TParameterHierarhies)
QV_CLASS_IMPL(TParameters)
QV_CLASS_IMPL(TParameterExceptions)
}  // namespace qv
