/*
 * Gives the order's small records the behaviour their published properties alone don't: copying
 * return data, tying an award to its receipt's session, and reading a limit from the award type.
 */
#include "orders/checkrecs.h"

#include "base/netstream/comprw.h"
#include "refs/model/referent.h"

namespace qv {

// ---- TReturnOrderData

void TReturnOrderData::Assign(TPersistent* source) {
  if (source == this) return;
  if (auto* src = dynamic_cast<TReturnOrderData*>(source)) {
    // Through the stream, so that every published value (added ones too) is copied.
    NetStringToObject(this, ObjectToNetString(src));
    return;
  }
  // Reached for nil too, since the cast then yields nil.
  TPersistent::Assign(source);
}

// ---- TCheckMarkingData

void TCheckMarkingData::SetMessageFromDriver(const std::string& value) { FMessageFromDriver = value.substr(0, 255); }

// ---- TAwardsPenaltiesItem

void TAwardsPenaltiesItem::AttachToOwner(TObject* owner) {
  // Runs first, so the receipt's session, when found, is the one that stays.
  TCheckItem::AttachToOwner(owner);
  if (CheckUNI == 0) return;
  auto* list = dynamic_cast<TCheckItemList*>(owner);
  if (!list) return;
  // The receipt must already be in the list: with CheckUNI 5 and no item 5 yet, the session stays
  // as the base left it. Setting the field alone draws no new UNI.
  if (TCheckItem* receipt = list->FindByUNI(CheckUNI))
    if (TOrderSessionBase* session = receipt->GetSessionObj()) SetSessionField(session);
}

TMoney TAwardsPenaltiesItem::GetAPMinLimit() {
  if (Sifr == 0) return TMoney(0);
  TReferentItem* type = GetRefItem();
  if (!type) return TMoney(0);
  // Looked up by published name, so a reference class without this property yields 0.
  const TPropInfo* prop = GetPropInfo(type, "APMinLimit");
  return prop ? TMoney(GetInt64Prop(type, prop)) : TMoney(0);
}

// ---- module

void InitCheckRecordClasses() {
  RegisterClasses({TAwardsPenaltiesItem::ClassInfo(), tPrintedDocFullInfo::ClassInfo(),
                   TReturnOrderData::ClassInfo(), TCheckMarkingData::ClassInfo(),
                   TCheckMarkingResults::ClassInfo(), TPayExtraInfoObj::ClassInfo()});
}

TClass TCheckMarkingResults::ItemClass() const { return TCheckMarkingData::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TReturnOrderData)
QV_CLASS_IMPL(TCheckMarkingData)
QV_CLASS_IMPL(TCheckMarkingResults)
QV_CLASS_IMPL(TAwardsPenaltiesItem)
QV_CLASS_IMPL(tPrintedDocFullInfo)
QV_CLASS_IMPL(TPayExtraInfoObj)
}  // namespace qv
