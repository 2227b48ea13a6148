/*
 * Implements the setters, checks and lookups behind several sale reference tables, from courses
 * and service checks to card-reader algorithms, colour schemes, scripts and warehouse connections.
 * Setters keep dependent fields consistent, and many do so only for an item of a loaded
 * collection, so that values set outside one are taken as they come. The validation methods call
 * the base class first, then look up linked items through the catalogue helpers and raise one of
 * the coded errors declared at the top. Card-reader algorithms are also found through a secondary
 * order keyed by their object, which must follow each change of that object.
 */
#include "catalogue/salerefs.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
using catlookup::ForEachOf;
using catlookup::ItemIn;
tErrorDescriptor erNoLayout{.Code = 518, .SkipOSError = true,
                            .Text = "You have to assign existent Layout to save Service Check '%s'."};
// The first argument is the linked object, the second the algorithm.
tErrorDescriptor erAlgorithmObject{.Code = 593, .SkipOSError = true,
                                   .Text = "Change MCR Algorithm of '%s' prior to type modification of Algorithm '%s'."};
tErrorDescriptor erOneCardScript{.Code = 4107, .SkipOSError = true,
                                 .Text = "Only one active script allowed for script type 'Other systems card processing'"};
// Arguments: the flag being set, the course, and the joined list of menu items.
tErrorDescriptor erCourseInUse{.Code = 5067, .SkipOSError = true,
                               .Text = "Can not set flag '%s' while following menu items references course '%s': %s"};
tErrorDescriptor erFiscalWithoutMarkup{.Code = 5112, .SkipOSError = true,
                                       .Text = "If Card Deposit Reason is Fiskal, then Makrup must be specified."};
tErrorDescriptor erUnfiscalMarkup{.Code = 5114, .SkipOSError = true,
                                  .Text = "Fiscal Card Deposit Reason (%d: %s) can not use unfiscal Markup (%d: %s)"};
tErrorDescriptor erPrepayWithoutCurrency{.Code = 5115, .SkipOSError = true,
                                         .Text = "If Reason for prepay, then currency for use of advance must be specified"};
// Arguments: kind and name of the category, then kind and name of the service check that prints
// it.
tErrorDescriptor erCategoryPrinted{.Code = 5093, .SkipOSError = true,
                                   .Text = "Can not deactivate %s '%s' while following item reference it: %s '%s'"};

constexpr int32_t kColorMappings = 134;
// The script type of the card processing of other systems.
constexpr int32_t kCardProcessingScriptType = 8;
// Text lengths in bytes of the code page.
constexpr size_t kFormatLength = 255, kMcrTextLength = 35, kSignalConstLength = 39, kDepotraTextLength = 127;



// A null source empties the target; the target given as its own source is left as it is.
void AssignLines(TStringList& target, TStringList* source) {
  if (!source)
    target.Clear();
  else if (source != &target)
    target.Assign(source);
}

void AssignSet(TLongSet256& target, TLongSet256* source) {
  if (!source)
    target.Clear();
  else if (source != &target)
    target.Assign(source);
}
}  // namespace

// ---- courses -------------------------------------------------------------------------------

void TKurs::SetFormat(std::string v) { FFormat = NormCut(v, kFormatLength); }

// Reads the course through the property "Kurs" by name, so menu items whose class has no such
// property are skipped. The scan gathers each active user of the course before raising, so one
// error lists them all, as in: kind 'A', kind 'B'. Inactive items do not block the flag.
void TKurs::CheckNoActiveMenuItems(const char* flag) {
  if (!IsItemOfLoadedCollection(this)) return;
  std::string list;
  ForEachOf<TReferentItem>(kRefMenuItems, [&](TReferentItem* item) {
    const TPropInfo* course = GetPropInfo(item, "Kurs");
    if (!course || int32_t(GetOrdProp(item, course)) != GetIdent() || !IsItemStatusActive(item)) return;
    std::string kind;
    item->GetClassUserName(kind);
    if (!list.empty()) list += ", ";
    list += kind + " '" + NameOf(item) + "'";
  });
  if (!list.empty()) RaiseCodedError(erCourseInUse, {std::string(flag), NameOf(this), list});
}

// The check runs only when the flag goes from off to on, and before anything changes, so a refusal
// leaves the course untouched. Switching off also drops the delayed cooking flag and zeroes the
// time shift.
void TKurs::SetManually(bool v) {
  if (v) {
    if (!GetManually()) CheckNoActiveMenuItems("Manually");
    SetIndexedFlag(FFlags, kfManually, true);
    return;
  }
  SetIndexedFlag(FFlags, kfManually, false);
  SetIndexedFlag(FFlags, kfDelayCooking, false);
  FTimeShift = tIntTime(0);
}

// Clearing the flag, or setting it again, needs no check of the menu items.
void TKurs::SetDraft(bool v) {
  if (v && !GetDraft()) CheckNoActiveMenuItems("Draft");
  SetIndexedFlag(FFlags, kfDraft, v);
}

// ---- service checks --------------------------------------------------------------------------

void TServiceCheck::SetGroupSifr(int32_t v) {
  // The print groups are numbers within one classification, so they mean nothing under another and
  // are dropped. Outside a loaded collection they stay, whichever of the two values is set first.
  if (v != FGroupSifr && IsItemOfLoadedCollection(this)) FPrintGroups.Clear();
  FGroupSifr = v;
}

void TServiceCheck::SetPrintGroups(TLongSet256* v) { AssignSet(FPrintGroups, v); }

// A check prints either to an ordinary printer or to an XML printer: choosing one clears the
// other. Setting 0 clears nothing else.
void TServiceCheck::SetPrinter(TLinkToPrinterDevice4ServChck v) {
  FPrinter = v;
  if (v != 0) FXMLPrinter = TLinkToPrinterDevice4ServChck(0);
}

// Choosing an XML printer also drops the reserve printer, which SetPrinter leaves alone.
void TServiceCheck::SetXMLPrinter(TLinkToPrinterDevice4ServChck v) {
  FXMLPrinter = v;
  if (v == 0) return;
  FPrinter = TLinkToPrinterDevice4ServChck(0);
  FReservPrinter = TLinkToPrinterDevice4ServChck(0);
}

// Besides its own status, the check needs at least one active device among the main, XML and
// reserve printers; the links alone are not enough.
bool TServiceCheck::IsActive() {
  if (!TCatCustomNamedItem::IsActive()) return false;
  for (int32_t device : {int32_t(FPrinter), int32_t(FXMLPrinter), int32_t(FReservPrinter)})
    if (TReferentItem* d = ItemIn(kRefDevices, device); d && d->IsActive()) return true;
  return false;
}

// The layout must exist and not be deleted; its being active is not required.
void TServiceCheck::ValidateActivation() {
  TCatCustomNamedItem::ValidateActivation();
  TReferentItem* layout = ItemIn(kRefMakets, FMaket);
  if (!layout || layout->IsDeleted()) RaiseCodedError(erNoLayout, {NameOf(this)});
}

// A category ident holds its number in the low byte and its classification in the rest: 1283
// (0x503) is number 3 of classification 1280. Number 0 is not checked. The first undeleted service
// check of that classification whose print groups contain the number raises the error.
void CheckNoServiceCheckPrints(TReferentItem* category, const std::string& kind) {
  const int32_t number = category->GetIdent() & 0xFF;
  if (number == 0) return;
  const int32_t classification = category->GetIdent() & ~0xFF;
  ForEachOf<TServiceCheck>(kRefServiceChecks, [&](TServiceCheck* check) {
    if (check->IsDeleted() || check->GetGroupSifr() != classification || !check->GetPrintGroups()->Contains(number))
      return;
    std::string checkKind;
    check->GetClassUserName(checkKind);
    RaiseCodedError(erCategoryPrinted, {kind, NameOf(category), checkKind, NameOf(check)});
  });
}

// ---- order voids ------------------------------------------------------------------------------

void TOrderVoid::SetFormat(std::string v) { FFormat = NormCut(v, kFormatLength); }

// ---- deposit and collection reasons -------------------------------------------------------------

void TDepositCollectReason::SetPrepay(bool v) {
  // The advance currency has a meaning only for a prepay reason, so it goes with the flag.
  SetFlag(dcrPrepay, v);
  if (!v) FUseOfAdvanceCurrency = TLinkToCurrency(0);
}

void TDepositCollectReason::SetFormat(std::string v) { FFormat = NormCut(v, kFormatLength); }

void TDepositCollectReason::SetUndistrMarkup(TLinkToUndistributedMarkup v) {
  // The transaction code belongs to the previous markup, so a changed markup resets it; writing
  // the same markup keeps it.
  if (v != FUndistrMarkup && IsItemOfLoadedCollection(this)) FTransactionCode = 0;
  FUndistrMarkup = v;
}

bool TDepositCollectReason::IsFiscal() const {
  return FCashIn == nyfFiscal || FCashOut == nyfFiscal || FCardDeposit == nyfFiscal || FCardWithdrawal == nyfFiscal;
}

void TDepositCollectReason::ValidateActivation() {
  TCatVisualNamedItem::ValidateActivation();
  // Only the incoming operations, card deposit and cash in, demand a markup when fiscal; a fiscal
  // cash out or card withdrawal passes without one.
  if ((FCardDeposit == nyfFiscal || FCashIn == nyfFiscal) && FUndistrMarkup == 0)
    RaiseCodedErrorNoArgs(erFiscalWithoutMarkup);
  if (GetPrepay() && FUseOfAdvanceCurrency == 0) RaiseCodedErrorNoArgs(erPrepayWithoutCurrency);
}

// Applies only to active fiscal reasons in a loaded collection. Both markups are checked, and a
// link that finds no item, or an item without the property "UnfiscalOperation", passes here; a
// required but empty markup is caught by ValidateActivation.
void TDepositCollectReason::Validate() {
  TCatVisualNamedItem::Validate();
  if (!IsItemOfLoadedCollection(this) || GetStatus() != rsActive || !IsFiscal()) return;
  for (int32_t ident : {int32_t(FUndistrMarkup), int32_t(FLateDeleteMarkup)}) {
    TReferentItem* markup = ItemIn(kRefDiscounts, ident);
    const TPropInfo* unfiscal = markup ? GetPropInfo(markup, "UnfiscalOperation") : nullptr;
    if (unfiscal && GetOrdProp(markup, unfiscal) != 0)
      RaiseCodedError(erUnfiscalMarkup, {GetCode(), NameOf(this), markup->GetCode(), NameOf(markup)});
  }
}

// In a remote loaded collection a deactivation runs only its validation and bypasses the base
// class handling; other status changes take the usual way.
void TDepositCollectReason::StatusChanging(TRecordStatus& status) {
  if (status == rsInactive && IsInRemoteLoadedCollection(this)) {
    ValidateDeactivation();
    return;
  }
  TCatVisualNamedItem::StatusChanging(status);
}

// ---- card-reader algorithms ----------------------------------------------------------------------

int32_t TMcrAlgorithm::ObjectTableOf(TMcrObjectType kind) {
  switch (kind) {
    case mtCurrency: return 52;
    case mtEmployee: return 63;
    case mtDiscount: return 65;
    case mtEntrance: return 150;
    case mtFunctionKey: return 25;
    case mtInterface: return 70;
    // These three kinds share the menu item table, so the table number alone does not tell the
    // kind.
    case mtMenuItem:
    case mtMenuItemBarCode:
    case mtMenuItemCode: return 10;
    case mtDishControl: return 74;
    case mtCOT: return 32;
    case mtModifier: return 14;
    default: return 0;  // script headers and payments lead to no object
  }
}

// Both fields are part of the key of secondary order 0. The algorithm therefore leaves the order
// while its old key still holds and is filed again under the new one; changing the fields in place
// would leave it at the wrong position and break FindMcrAlgorithm. An algorithm that was not filed
// is not added.
void TMcrAlgorithm::SetObject(TMcrObjectType kind, int32_t objId) {
  if (kind == FObjType && objId == FObjID) return;
  TSecondaryOrder* order = Collection() ? Collection()->FindSecondaryOrder(0) : nullptr;
  const bool filed = order && order->Holds(this);
  if (filed) order->RemoveItem(this);
  FObjType = kind;
  FObjID = objId;
  if (filed) order->AddItem(this);
}

void TMcrAlgorithm::SetObjID(int32_t v) { SetObject(FObjType, v); }

// Outside a loaded collection the type is set and the object id kept. In a loaded one the change
// is refused while the current object still exists; otherwise the id becomes 0, since an ident of
// the old table means nothing in the new one. A script header also loses its script lines.
void TMcrAlgorithm::SetObjType(TMcrObjectType v) {
  if (v == FObjType) return;
  if (!IsItemOfLoadedCollection(this)) {
    SetObject(v, FObjID);
    return;
  }
  if (TReferentItem* object = ItemIn(ObjectTableOf(FObjType), FObjID); object && object->IsExisting())
    RaiseCodedError(erAlgorithmObject, {NameOf(object), NameOf(this)});
  SetObject(v, 0);
  if (v == mtScriptHeader) FMcrScrpt.Clear();
}

// A script header is possible only for mcrScript70, so another type turns it into mtCurrency. This
// goes through SetObject, which refiles the algorithm without the existing-object check of
// SetObjType.
void TMcrAlgorithm::SetAlgType(TMcrType v) {
  FAlgType = v;
  if (v != mcrScript70 && FObjType == mtScriptHeader) SetObject(mtCurrency, FObjID);
}

void TMcrAlgorithm::SetMcrScrpt(TStringList* v) { AssignLines(FMcrScrpt, v); }
void TMcrAlgorithm::SetMcrDevTypes(TLongSet256* v) { AssignSet(FMcrDevTypes, v); }
void TMcrAlgorithm::SetPrefix(std::string v) { FPrefix = NormCut(v, kMcrTextLength); }
void TMcrAlgorithm::SetDLLName(std::string v) { FDLLName = NormCut(v, kMcrTextLength); }
void TMcrAlgorithm::SetMCRMask(std::string v) { FMCRMask = NormCut(v, kMcrTextLength); }

// FindMcrAlgorithm searches by the first two parts, so both places must build them alike. The
// ident at the end keeps algorithms of the same object apart.
std::string TMcrAlgorithm::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return IntKey(int32_t(FObjType)) + IntKey(FObjID) + IntKey(GetIdent());
  return TCatCustomNamedItem::GetSecondaryOrderKeyOf(orderType);
}

// A copy starts as a draft whatever the status of its source, so copying never puts a second
// active algorithm into use.
void TMcrAlgorithm::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (prop && SameText(prop->Name, "Status")) {
    FStatus = rsDraft;
    return;
  }
  TCatCustomNamedItem::AssignProperty(source, prop);
}

// The search key has no ident part, so the walk starts at the first algorithm of the object and
// ends at the first entry of another kind or id. With activeOnly, inactive ones in between are
// skipped. The result is null when the collection is not loaded or nothing matches.
TMcrAlgorithm* FindMcrAlgorithm(TMcrObjectType kind, int32_t objId, bool activeOnly) {
  TReferentCollection* c = FindReferenceByNumber(kRefMcrAlgorithms);
  TSecondaryOrder* order = c && c->IsLoaded() ? c->FindSecondaryOrder(0) : nullptr;
  if (!order) return nullptr;
  const std::string prefix = IntKey(int32_t(kind)) + IntKey(objId);
  int32_t at = 0;
  order->SearchKey(prefix, at);
  for (; at < order->Count(); ++at) {
    auto* a = dynamic_cast<TMcrAlgorithm*>(order->ItemAt(at));
    if (!a || a->GetObjType() != kind || a->GetObjID() != objId) return nullptr;
    if (!activeOnly || a->IsActive()) return a;
  }
  return nullptr;
}

void TInpDevType::SetDeviceSignalConst(std::string v) { FDeviceSignalConst = NormCut(v, kSignalConstLength); }

// ---- employee groups ------------------------------------------------------------------------------

bool TEmployeeGroup::HasEmployee(int32_t employee) {
  bool found = false;
  ForEachOf<TEmployeeGroupDetail>(kRefEmployeeGroupDetails, [&](TEmployeeGroupDetail* d) {
    if (!found && !d->IsDeleted() && d->GetLink_EmployeeGroup() == GetIdent() && d->FEmployee == employee) found = true;
  });
  return found;
}

// A membership has no rights of its own here: editing it also needs the rights of its group. When
// the group is not found, only the base check applies.
void TEmployeeGroupDetail::CheckCanEdit(int32_t editKind) {
  TCatCustomNamedItem::CheckCanEdit(editKind);
  if (TReferentItem* group = ItemIn(131, GetLink_EmployeeGroup())) group->CheckRights();
}

// ---- colour schemes -------------------------------------------------------------------------------

namespace {
// A mapping is offered when some mapping hangs under it.
bool HasLeafMappings(TClass, TReferentItem* mapping) {
  // Only direct children count, and deleted ones are ignored; a null mapping is not offered.
  bool found = false;
  if (mapping)
    ForEachOf<TQV7ColorMapping>(kColorMappings, [&](TQV7ColorMapping* m) {
      if (!found && !m->IsDeleted() && m->GetLink_Parent() == mapping->GetIdent()) found = true;
    });
  return found;
}
}  // namespace

// Adds, after the inherited kinds, one kind of property driven by the colour mapping table: values
// are read and written through GetMappedColor and SetMappedColor, and the filter limits which
// mappings are offered.
void TQV7ColorScheme::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType colour;
  colour.LinkedCollection = kColorMappings;
  colour.PropType = TypeInfo<TColorMapping>();
  colour.Getter = GetterOf<TQV7ColorScheme, &TQV7ColorScheme::GetMappedColor>();
  colour.Setter = SetterOf<TQV7ColorScheme, &TQV7ColorScheme::SetMappedColor>();
  colour.ItemFilter = &HasLeafMappings;
  kinds.push_back(colour);
}

// Null is ignored here rather than clearing the details. The self check is vital, as FreeAll would
// destroy the source before it is copied. Only the ident and mapped value of each detail are
// carried over.
void TQV7ColorScheme::SetDetails(TQV7ColorSchemeDetails* v) {
  if (!v || v == &FDetails) return;
  FDetails.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i)
    if (auto* source = dynamic_cast<TQV7ColorSchemeDetail*>(v->GetItem(i)))
      static_cast<TQV7ColorSchemeDetail*>(FDetails.AddNew(source->GetIdent()))->FMappedValue = source->FMappedValue;
}

std::string TQV7ColorSchemes::GetFieldName(const std::string& name) {
  return SameText(name, "Details") ? "ColorSchemeDetails" : TReferentCollection::GetFieldName(name);
}

// ---- scripts --------------------------------------------------------------------------------------

void TQV7PasScript::SetSomeScript(TStringList* v) { AssignLines(FSomeScript, v); }

// The parent link is the script type. For card processing any other active script of that type
// blocks the activation; the script itself is excluded, and other types may have several active
// scripts.
void TQV7PasScript::ValidateActivation() {
  TCatNamedClassifierItem::ValidateActivation();
  if (GetLink_Parent() != kCardProcessingScriptType) return;
  ForEachOf<TQV7PasScript>(kRefScripts, [&](TQV7PasScript* other) {
    if (other != this && other->GetLink_Parent() == kCardProcessingScriptType && other->GetStatus() == rsActive)
      RaiseCodedErrorNoArgs(erOneCardScript);
  });
}

// ---- warehouse connections ------------------------------------------------------------------------

void TDepotraConfig::SetDepotraServ(std::string v) { FDepotraServ = NormCut(v, kDepotraTextLength); }
void TDepotraConfig::SetDepotraUser(std::string v) { FDepotraUser = NormCut(v, kDepotraTextLength); }
void TDepotraConfig::SetDepotraPass(std::string v) { FDepotraPass = NormCut(v, kDepotraTextLength); }

void TDepotraConfig::SetDepotraHost(std::string v) {
  FDepotraHost = NormCut(v, kDepotraTextLength);
  ComposeServ();
}

void TDepotraConfig::SetDepotraTcpPort(uint16_t v) {
  FDepotraTcpPort = v;
  ComposeServ();
}

// Host "srv" and port 80 give "srv:80", cut to the length limit. A server text written directly
// lasts until the host or port is next set in a loaded collection; outside one it is not
// overwritten.
void TDepotraConfig::ComposeServ() {
  if (IsItemOfLoadedCollection(this))
    FDepotraServ = NormCut(FDepotraHost + ":" + std::to_string(FDepotraTcpPort), kDepotraTextLength);
}

bool TDepotraConfig::IsHiddenProp(const std::string& name) {
  return SameText(name, "DepotraPass") || TCatNamedClassifierItem::IsHiddenProp(name);
}

// Registers the password property as secret by its property info, in addition to the name check in
// IsHiddenProp.
void InitSaleRefs() { AddSecretProp(GetPropInfo(TDepotraConfig::ClassInfo(), "DepotraPass")); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TKurs)
QV_CLASS_IMPL(TKurses)
QV_CLASS_IMPL(TServiceCheck)
QV_CLASS_IMPL(TServiceChecks)
QV_CLASS_IMPL(TOrderVoid)
QV_CLASS_IMPL(TDepositCollectReason)
QV_CLASS_IMPL(TMcrAlgorithm)
QV_CLASS_IMPL(TInpDevType)
QV_CLASS_IMPL(TEmployeeGroup)
QV_CLASS_IMPL(TEmployeeGroupDetail)
QV_CLASS_IMPL(TQV7ColorMapping)
QV_CLASS_IMPL(TQV7ColorSchemeDetail)
QV_CLASS_IMPL(TQV7ColorSchemeDetails)
QV_CLASS_IMPL(TQV7ColorScheme)
QV_CLASS_IMPL(TQV7ColorSchemes)
QV_CLASS_IMPL(TQV7PasScriptType)
QV_CLASS_IMPL(TQV7PasScript)
QV_CLASS_IMPL(TDepotraConfig)
QV_CLASS_IMPL(TTableAttribute)
QV_CLASS_IMPL(TOrderVoids)
QV_CLASS_IMPL(TMcrAlgorithms)
QV_CLASS_IMPL(TInpDevTypes)
QV_CLASS_IMPL(TDepotraConfigs)
QV_CLASS_IMPL(TTableAttributes)
}  // namespace qv
