/*
 * Keeps the ordered actions of one commit and turns them into a "net" stream and back. AddAction
 * appends entries numbered through NextIdent, FindAction finds the entry for an item, and
 * CopyActions rebuilds the list from another one. A list read from a stream passes
 * SetItemClassNameProp, which holds the item class to actions; AddAction relies on that class.
 * ReadRefCommitStream either fills the list or empties it and raises.
 */
#include "refs/model/refactions.h"

#include "base/object/assertion.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"

namespace qv {

std::string OperationTypeName(TOperationType op) {
  std::string n = GetEnumName(TypeInfo<TOperationType>(), int64_t(op));
  // A value without a name is shown as its number, so 9 would give "9".
  return n.empty() ? std::to_string(int(op)) : n;
}

// ---- TActionItem -----------------------------------------------------------------------

void TActionItem::AssignAction(const TActionItem& s) {
  ColName = s.ColName;
  ColVersion = s.ColVersion;
  DomainDataClass = s.DomainDataClass;
  NewItem = s.NewItem;
  Parameter = s.Parameter;
  FSpareText = s.FSpareText;
  Operation = s.Operation;
  ItemIdent = s.ItemIdent;
  AutoUnlock = s.AutoUnlock;
  NeedUnlock = s.NeedUnlock;
  NeedBeLocked = s.NeedBeLocked;
  SavedState = s.SavedState;
  Moved = s.Moved;
  RollbackInfo = s.RollbackInfo;
  LockTakenHere = s.LockTakenHere;
  // AddStrings adds to pairs already present, so the target should start without pairs, as the new
  // items made by CopyActions do.
  if (s.FPropValues)
    GetPropValues()->AddStrings(*s.FPropValues);
  else
    FPropValues.reset();
}

TReferentItem* TActionItem::GetItem(TReferentCollection* collection) {
  if (!collection) {
    collection = GetReferenceByName(ColName, true, true);
  } else {
    QV_ASSERT(SameText(collection->Name(), ColName), "STANDART/referent",
              "TActionItem.GetItem: collection " + collection->Name() + " is not " + ColName);
  }
  return collection ? collection->FindItem(ItemIdent) : nullptr;
}

TStringList* TActionItem::GetPropValues() {
  if (!FPropValues) FPropValues = std::make_unique<TStringList>();
  return FPropValues.get();
}

// ---- TActionCollection -----------------------------------------------------------------

TActionCollection::TActionCollection() {
  RegisterActionClasses();
  SetItemClass(TActionItem::ClassInfo());
}

TActionCollection::~TActionCollection() { FreeAll(); }

int32_t TActionCollection::NextIdent() {
  // FNextIdent holds the last number given: an empty list sets it to 0 and the increment returns
  // 1. Numbers of removed actions are not given again while others remain.
  if (Count() == 0) FNextIdent = 0;
  return ++FNextIdent;
}

TActionItem* TActionCollection::GetAction(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return dynamic_cast<TActionItem*>(GetItem(index));
}

TActionItem* TActionCollection::FindAction(TReferentItem* item, const std::string& colName) {
  if (!item) return nullptr;
  std::string name = colName;
  // The item's own collection decides the name whenever it has one; colName counts only for an
  // item outside a collection.
  if (TReferentCollection* c = item->Collection()) name = c->Name();
  for (int32_t i = 0; i < Count(); ++i) {
    TActionItem* a = GetAction(i);
    if (a && a->ItemIdent == item->GetIdent() && SameText(a->ColName, name)) return a;
  }
  return nullptr;
}

TActionItem* TActionCollection::AddAction(TOperationType op, const std::string& colName, int32_t itemIdent) {
  // The cast needs TActionItem or a descendant as item class, which the constructor sets and
  // SetItemClassNameProp keeps.
  auto* a = static_cast<TActionItem*>(AddNew(NextIdent()));
  a->Operation = op;
  a->ColName = colName;
  a->ItemIdent = itemIdent;
  return a;
}

void TActionCollection::CopyActions(const TActionCollection& source) {
  // The old content goes first, so source must be a different collection.
  FreeAll();
  for (int32_t i = 0; i < source.Count(); ++i) {
    TActionItem* s = source.GetAction(i);
    if (!s) continue;
    auto copy = std::make_unique<TActionItem>(s->GetIdent());
    copy->AssignAction(*s);
    Add(copy.release());
  }
  FNextIdent = source.FNextIdent;
}

void TActionCollection::SetItemClassNameProp(std::string name) {
  // The class comes from the stream: anything but an action class would make
  // the reader create items that the commit then takes for actions.
  TClass before = ItemClass();
  try {
    // A name that fails to resolve must not leave a half-changed class behind, so the earlier
    // class is put back before the exception goes on.
    SetItemClassName(name);
  } catch (...) {
    SetItemClass(before);
    throw;
  }
  if (!ItemClass() || !ItemClass()->InheritsFrom(TActionItem::ClassInfo())) {
    SetItemClass(before);
    throw EBaseReferentException("Not an action class in an action list: \"" + name + "\"");
  }
}

// ---- rollback writer and streams --------------------------------------------------------

void TActionRollbackInfoWriter::WriteProperty(TObject* obj, const TPropInfo* prop) {
  TNetWriter::WriteProperty(obj, prop);
  bool flag = false;
  if (FAction) FAction->PropertyWritten(obj, prop->Name, flag);
}

std::string WriteRefCommitStream(TActionCollection& actions) { return ObjectToNetString(&actions); }

void ReadRefCommitStream(std::string_view bytes, TActionCollection& actions) {
  actions.FreeAll();
  try {
    if (!NetStringToObject(&actions, bytes)) throw EBaseReferentException("Empty action list stream");
  } catch (...) {
    // The reader may have added some actions before it failed; a partial commit must not be left
    // for the caller.
    actions.FreeAll();
    throw;
  }
}

void RegisterActionClasses() {
  // The static initialiser runs once, even with several threads calling, so repeated calls cost
  // nothing.
  static const bool registered = [] {
    RegisterClasses({TActionItem::ClassInfo(), TActionCollection::ClassInfo()});
    return true;
  }();
  (void)registered;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TActionItem)
QV_CLASS_IMPL(TActionCollection)
}  // namespace qv
