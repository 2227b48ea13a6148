/*
 * Ties documents (72), layouts (45), layout schemes (46) and the scheme details and links that
 * join them. The items hold idents rather than pointers and look the other item up on each use, so
 * a missing collection or item has to be handled at every step. Most lookups here then fall back
 * to a neutral answer, while the name of a document layout link fails instead. The preset
 * functions turn access levels and document flags into bit masks.
 */
#include "catalogue/layouts.h"

#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/refnos.h"

namespace qv {

// ---- documents ------------------------------------------------------------------------

void TQV7Document::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The preset value goes through StorePresetValue instead of the general property copy. From a
  // source that is not a document nothing is taken.
  if (prop && SameText(prop->Name, "YNXPreset")) {
    if (auto* from = dynamic_cast<TQV7Document*>(source)) StorePresetValue(from->GetYNXPreset());
    return;
  }
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

void TQV7Document::LinkedItemChanged(int32_t message, TObject* sender) {
  TCatNamedClassifierItem::LinkedItemChanged(message, sender);
  auto* changed = dynamic_cast<TQV7Document*>(sender);
  // Reacts only during an edit and only when the sender is the document kCRMDocument; the two
  // fields below are then overwritten whatever they held.
  if (!IsEditing() || !changed || changed->GetIdent() != kCRMDocument) return;
  FIsReport = false;
  FDataSourceName = "TCRMDocumentsDataSource";
}

uint8_t DocumentPresetSet(TReferentItem* item, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // The level and the flags add up separately: a caller below the preset with dfDenyDetails gets
  // 0x71 | 0x08 = 0x79, and one at or above it with both flags gets 0x0C.
  uint8_t set = callerLevel < preset ? 0x71 : 0;
  if (auto* d = dynamic_cast<TQV7Document*>(item)) {
    if (d->HasFlag(dfDenyDetails)) set |= 0x08;
    if (d->HasFlag(dfDenyDocuments)) set |= 0x04;
  }
  return set;
}

// ---- layouts --------------------------------------------------------------------------

TClass TMaket::GetInfoClass() const {
  return GetIsGraphMaket() ? TMaketGraph::ClassInfo() : TMaketText::ClassInfo();
}

TQV7Document* TMaket::GetDocumentItem() {
  TReferentCollection* documents = FindReferenceByNumber(72);
  // A link of 0 means no document, so it is not looked up.
  return documents && GetLink_Document() ? dynamic_cast<TQV7Document*>(documents->FindItem(GetLink_Document()))
                                         : nullptr;
}

void TMaket::FixupLayout(TObject* layout) {
  TQV7Document* document = GetDocumentItem();
  // Only a document that is fiscal and not a report needs the flag; without a layout or a document
  // there is nothing to set.
  if (!layout || !document || !document->FIsFiscal || document->FIsReport) return;
  const TPropInfo* flags = GetPropInfo(layout->ClassType(), "FiscRegFlags");
  // The property is found by name at run time, so a layout class without it, or with one that is
  // not a set, is left as it is.
  if (!flags || flags->Kind() != tkSet) return;
  // The bit is added with OR, so flags already chosen in the layout stay.
  SetOrdProp(layout, flags, GetOrdProp(layout, flags) | (int64_t(1) << int(frpUseTaxDishType)));
}

uint8_t MaketPresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  // Both answers share 0x60; a caller below the preset level gets 0x0D on top.
  return callerLevel < preset ? 0x6D : 0x60;
}

// ---- layout schemes -----------------------------------------------------------------------

namespace {
bool OffersSchemeDocument(TClass, TReferentItem* linked) {
  auto* d = dynamic_cast<TQV7Document*>(linked);
  // Leaves out the empty ident 0, documents that deny details, system documents and fiscal
  // reports; a fiscal document that is no report is still offered.
  return d && d->GetIdent() != 0 && !d->HasFlag(dfDenyDetails) && !d->HasFlag(dfSystem) &&
         !(d->FIsFiscal && d->FIsReport);
}
}  // namespace

void TMaketScheme::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType k;
  k.LinkedCollection = kRefDocuments;
  k.PropType = TypeInfo<TMaketSelectorAssign>();
  k.Getter = GetterOf<TMaketScheme, &TMaketScheme::GetDocumentAssign>();
  k.Setter = SetterOf<TMaketScheme, &TMaketScheme::SetDocumentAssign>();
  // The filter limits which documents get a selector property on a scheme.
  k.ItemFilter = &OffersSchemeDocument;
  kinds.push_back(k);
}

// ---- layout scheme details --------------------------------------------------------------

void TMaketSchemeDetail::SetMaket(TLinkToMaket v) {
  if (v == FMaket) return;
  FMaket = v;
  // The status follows the layout only in a loaded collection: choosing one activates the detail
  // and clearing it deactivates it. While rows are loading, setting the layout leaves the status
  // alone.
  if (IsItemOfLoadedCollection(this)) SetStatus(v != 0 ? rsActive : rsInactive);
}

bool TMaketSchemeDetail::IsActive() {
  if (!TCatNamedClassifierItem::IsActive()) return false;
  TReferentCollection* makets = FindReferenceByNumber(45);
  auto* maket = makets && FMaket ? dynamic_cast<TCustomNamedClassifierItem*>(makets->FindItem(FMaket)) : nullptr;
  // A detail whose layout is unset or not found stays active by its own status; a layout that is
  // found must be active with its hierarchy.
  return !maket || maket->GetActiveHierarchy();
}

void TMaketSchemeDetail::SetDeviceTypes(TDeviceTypes v) {
  // Checked before the assignment, so if the check throws, the old device types remain.
  CheckPrintingDeviceTypes(this, v);
  FDeviceTypes = v;
}

void TMaketSchemeDetail::GetLangName(int32_t language, std::string& name) {
  TCatNamedClassifierItem::GetLangName(language, name);
  // The detail's own name wins, then the layout's name in the same language, and "Undefined" when
  // no layout is found.
  if (!name.empty()) return;
  TReferentCollection* makets = FindReferenceByNumber(45);
  TReferentItem* maket = makets && FMaket ? makets->FindItem(FMaket) : nullptr;
  if (maket) maket->GetLangName(language, name);
  else name = "Undefined";
}

// ---- document layout links ----------------------------------------------------------------

void TDocumentMaketSchemeLink::GetLangName(int32_t language, std::string& name) {
  // A link names two items that must exist: a missing one is the not-found
  // error. They are looked up on each call: a kept item could outlive its
  // collection's copy of it.
  auto nameIn = [&](int32_t refNo, int32_t ident) {
    std::string n;
    FindReferentItem(refNo, ident, true)->GetLangName(language, n);
    return n;
  };
  // The scheme is looked up first, so its error comes first when both are missing. Name is
  // assigned only after both lookups succeed, so a failure leaves it unchanged.
  const std::string scheme = nameIn(46, FMaketScheme);
  name = scheme + ", " + nameIn(72, FDocumentItem);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQV7Document)
QV_CLASS_IMPL(TMaket)
QV_CLASS_IMPL(TMaketText)
QV_CLASS_IMPL(TMaketGraph)
QV_CLASS_IMPL(TMaketScheme)
QV_CLASS_IMPL(TMaketSchemeDetail)
QV_CLASS_IMPL(TDocumentMaketSchemeLink)
QV_CLASS_IMPL(TMakets)
QV_CLASS_IMPL(TDocumentMaketSchemeLinks)
}  // namespace qv
