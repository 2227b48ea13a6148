/*
 * Gives operation items their behaviour when they are created, edited and checked. Text setters
 * pass their input through NormCut before storing it, so the getters return the cut form. Validate
 * looks up the image in its own collection before handing over to the inherited checks, and the
 * two preset functions at the end work from their arguments alone.
 */
#include "catalogue/operations.h"

#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

tErrorDescriptor erInactiveImage{.Code = 608, .SkipOSError = true,
                                 .Text = "You should assign active item(s) to property(s) %s before activation of %s '%s'."};
}  // namespace

TClass TQV7Operation::GetInfoClass() const {
  auto* self = const_cast<TQV7Operation*>(this);
  if (self->GetMainParentIdent() == kDishControlOperationClass) return TQV7OperationDishControl::ClassInfo();
  return TQV7Operation::ClassInfo();
}

// The status is set after the inherited initialisation, so it is active whatever that step or the
// source left there.
void TQV7Operation::InitNewItem(TReferentItem* source) {
  TCatCustomNamedItem::InitNewItem(source);
  FStatus = rsActive;
}

void TQV7Operation::Validate() {
  // Zero or a negative index skips the check; a missing collection, a missing image and an
  // inactive one all raise the same error.
  if (FImageIndex > 0) {
    TReferentCollection* images = FindReferenceByNumber(kRefImageNodes);
    TReferentItem* image = images ? images->FindItem(FImageIndex) : nullptr;
    if (!image || !IsItemActiveInHierarchy(image)) {
      std::string kind, name;
      GetClassUserName(kind);
      GetLangName(0, name);
      RaiseCodedError(erInactiveImage, {std::string("ImageIndex"), kind, name});
    }
  }
  TCatCustomNamedItem::Validate();
}

// The name is held here as well as in the base, because GetItemName reads FLongName.
void TQV7Operation::SetItemName(const std::string& v) {
  FLongName = NormCut(v, kOperationNameLength);
  TCatCustomNamedItem::SetItemName(FLongName);
}

void TQV7Operation::SetAltName(const std::string& v) {
  FLongAltName = NormCut(v, kOperationNameLength);
  TCatCustomNamedItem::SetAltName(FLongAltName);
}

void TQV7Operation::SetDetails(TQV7OperationDetails* v) {
  // Null leaves the present rows alone; assigning the list to itself must stop here, since FreeAll
  // would empty the source before the copy.
  if (!v || v == &FDetails) return;
  FDetails.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) FDetails.AddNew(v->GetItem(i)->GetIdent());
}

std::string TQV7Operations::GetFieldName(const std::string& name) {
  return SameText(name, "Details") ? "OperationDetails" : TReferentCollection::GetFieldName(name);
}

void TQV7Operation::SetOperation(std::string v) { FOperation = NormCut(v, 40); }
void TQV7Operation::SetDescription(std::string v) { FDescription = NormCut(v, 255); }
void TQV7Operation::SetAltDescription(std::string v) { FAltDescription = NormCut(v, 255); }
void TQV7Operation::SetComment(std::string v) { FComment = NormCut(v, 100); }
void TQV7Operation::SetAltComment(std::string v) { FAltComment = NormCut(v, 100); }
void TQV7Operation::SetConfirmationText(std::string v) { FConfirmationText = NormCut(v, 100); }
void TQV7Operation::SetAltConfirmationText(std::string v) { FAltConfirmationText = NormCut(v, 100); }

uint8_t OperationClassPresetSet(TReferentItem*, TqvPresetMode, TqvPresetMode) { return kFullPresetSet; }

// Equal levels count as not below, so bit 0 is cleared for them too.
uint8_t OperationPresetSet(TReferentItem*, TqvPresetMode callerLevel, TqvPresetMode preset) {
  return callerLevel < preset ? kFullPresetSet : (kFullPresetSet & ~0x01);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TQV7OperationDetail)
QV_CLASS_IMPL(TQV7OperationDetails)
QV_CLASS_IMPL(TQV7Operation)
QV_CLASS_IMPL(TQV7OperationDishControl)
QV_CLASS_IMPL(TQV7Operations)
}  // namespace qv
