#include "catalogue/layouts.h"

#include "refs/model/refmanager.h"

namespace qv {

TClass TMaket::GetInfoClass() const {
  return GetIsGraphMaket() ? TMaketGraph::ClassInfo() : TMaketText::ClassInfo();
}

void TMaketSchemeDetail::SetMaket(TLinkToMaket v) {
  if (v == FMaket) return;
  FMaket = v;
  if (IsItemOfLoadedCollection(this)) SetStatus(v != 0 ? rsActive : rsInactive);
}

void TMaketSchemeDetail::SetDeviceTypes(TDeviceTypes v) {
  CheckPrintingDeviceTypes(this, v);
  FDeviceTypes = v;
}

void TMaketSchemeDetail::GetLangName(int32_t language, std::string& name) {
  TCatNamedClassifierItem::GetLangName(language, name);
  if (!name.empty()) return;
  TReferentCollection* makets = FindReferenceByNumber(45);
  TReferentItem* maket = makets && FMaket ? makets->FindItem(FMaket) : nullptr;
  if (maket) maket->GetLangName(language, name);
  else name = "Undefined";
}

void TDocumentMaketSchemeLink::GetLangName(int32_t language, std::string& name) {
  auto nameIn = [&](int32_t refNo, int32_t ident) {
    std::string n;
    TReferentCollection* c = FindReferenceByNumber(refNo);
    if (TReferentItem* item = c ? c->FindItem(ident) : nullptr) item->GetLangName(language, n);
    return n;
  };
  name = nameIn(46, FMaketScheme) + ", " + nameIn(72, FDocumentItem);
}

}  // namespace qv
