/*
 * Keeps the owning lists of order items and the life-cycle state of those items. A list stores its
 * items in holders, and freeing a holder frees its object, so an item that is to survive must
 * first be released from its holder. Adding, inserting and removing go through the list's Notify,
 * which descendants can override. Streams and copies fill holders through SetObjClass instead,
 * which checks the class against the owning list and counts the object made.
 */
#include "orders/drawitem.h"

#include <algorithm>
#include <atomic>

#include "base/netstream/comprw.h"
#include "base/object/objhandles.h"
#include "base/object/scopeexit.h"
#include "base/object/sysutils.h"
#include "refs/values/referrors.h"

namespace qv {

// ---- TDrawItem

TDrawItem::TDrawItem() = default;

TDrawItem::TDrawItem(int32_t ident) : TDrawItem() { FIdent = ident; }

TDrawItem::~TDrawItem() { DropObjectHandle(this); }

// An item that refuses the state ends the walk here, so its sub-items keep theirs too. Setting the
// state it already has passes the rule and still reaches the sub-items, each applying the rule for
// itself.
void TDrawItem::SetState(TDrawItemState state, bool recursive) {
  if (!CanSetState(state)) return;
  FState = state;
  if (!recursive) return;
  for (TDrawItemList* list : FSubLists)
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (TDrawItem* item = list->GetItem(i)) item->SetState(state, true);
}

void TDrawItem::ForceState(TDrawItemState state, bool recursive) {
  FState = state;
  if (!recursive) return;
  for (TDrawItemList* list : FSubLists)
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (TDrawItem* item = list->GetItem(i)) item->ForceState(state, true);
}

namespace {
std::atomic<uint64_t> gDrawItemsMade{0};
}  // namespace

uint64_t DrawItemsMade() { return gDrawItemsMade.load(std::memory_order_relaxed); }

// ---- TCont

TCont::~TCont() { delete FObj; }

void TCont::SetObj(TDrawItem* obj) {
  // Setting the object already held must do nothing: freeing it first would leave the holder with
  // a dangling pointer.
  if (obj == FObj) return;
  delete FObj;
  FObj = obj;
}

TDrawItem* TCont::ReleaseObj() {
  TDrawItem* obj = FObj;
  FObj = nullptr;
  return obj;
}

std::string TCont::GetObjClass() const { return FObj ? FObj->ClassName() : std::string(); }

namespace {
// The holders of a list know the list, so that an item a stream names is
// checked against the class the list's items must be of.
class TDrawItemHolders : public TCollection {
 public:
  // Only the pointer is kept here, as the list is still being constructed; its virtual ItemClass
  // is asked later, when a class name is set, and then gives the descendant's answer.
  explicit TDrawItemHolders(const TDrawItemList* list) : TCollection(TCont::ClassInfo()), List(list) {}
  const TDrawItemList* List;
};
}  // namespace

void TCont::SetObjClass(const std::string& name) {
  TClass cls = nullptr;
  if (!name.empty()) {
    const auto* holders = dynamic_cast<const TDrawItemHolders*>(Collection());
    TClass allowed = holders ? holders->List->ItemClass() : TDrawItem::ClassInfo();
    cls = GetClass(name);
    if (!cls || !cls->InheritsFrom(TDrawItem::ClassInfo()) || !cls->CanCreate())
      throw EReadError("Class " + name + " is not an order item class");
    if (!cls->InheritsFrom(allowed))
      throw EReadError("Class " + name + " is not a class of the items of " +
                       (holders ? holders->List->ClassName() : std::string("a list")));
  }
  // A name refused by the checks above leaves the held object in place. An empty name gets here
  // without a class and just empties the holder.
  SetObj(nullptr);
  if (!cls) return;
  std::unique_ptr<TObject> made(cls->Create());
  auto* item = dynamic_cast<TDrawItem*>(made.get());
  if (!item) throw EReadError("Class " + name + " is not an order item class");
  made.release();
  FObj = item;
  gDrawItemsMade.fetch_add(1, std::memory_order_relaxed);
}

void TCont::Assign(TPersistent* source) {
  if (auto* src = dynamic_cast<TCont*>(source)) {
    // Takes the same way as a stream read, so the copy is checked against this list's class and
    // counted; a source without an object empties this holder.
    SetObjClass(src->GetObjClass());
    if (FObj && src->FObj) FObj->Assign(src->FObj);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TDrawItemList

TDrawItemList::TDrawItemList() : FColl(std::make_unique<TDrawItemHolders>(this)) {}

TDrawItemList::~TDrawItemList() {
  // Descendants that extend Clear call it in their own destructors; the
  // base's announcement goes nowhere, so nothing here can fail.
  TDrawItemList::Clear();
}

TDrawItem* TDrawItemList::AddWithoutNotify(TDrawItem* item) {
  AssertTaskThread("TDrawItemList.Add");
  static_cast<TCont*>(FColl->Add())->SetObj(item);
  return item;
}

TDrawItem* TDrawItemList::Add(TDrawItem* item) {
  AddWithoutNotify(item);
  Notify(naAdded, item);
  return item;
}

TDrawItem* TDrawItemList::Insert(TDrawItem* item, int32_t index) {
  AssertTaskThread("TDrawItemList.Insert");
  index = std::clamp<int32_t>(index, 0, FColl->Count());
  static_cast<TCont*>(FColl->Insert(index))->SetObj(item);
  Notify(naAdded, item);
  return item;
}

int32_t TDrawItemList::IndexOf(const TDrawItem* item) const {
  if (!item) return -1;
  for (int32_t i = 0; i < FColl->Count(); ++i)
    if (static_cast<TCont*>(FColl->Items(i))->GetObj() == item) return i;
  return -1;
}

TDrawItem* TDrawItemList::FindByIdent(int32_t ident) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDrawItem* item = GetItem(i);
    if (item && item->GetIdent() == ident) return item;
  }
  return nullptr;
}

TDrawItem* TDrawItemList::GetItem(int32_t index) const {
  if (FClearDepth > 0) return nullptr;
  return static_cast<TCont*>(FColl->Items(index))->GetObj();
}

int32_t TDrawItemList::GetCount() const { return FClearDepth > 0 ? 0 : FColl->Count(); }

TDrawItem* TDrawItemList::Last() const {
  int32_t n = GetCount();
  return n > 0 ? GetItem(n - 1) : nullptr;
}

void TDrawItemList::Delete(int32_t index) {
  AssertTaskThread("TDrawItemList.Delete");
  if (index < 0 || index >= FColl->Count()) return;
  TDrawItem* item = static_cast<TCont*>(FColl->Items(index))->GetObj();
  if (!item) {
    FColl->Delete(index);
    return;
  }
  // Notify may throw to keep the item, as TDiscounts does for closed lines; nothing has been
  // removed by then.
  Notify(naRemoving, item);
  // The holder may have moved while the owner was told.
  index = IndexOf(item);
  if (index >= 0) FColl->Delete(index);
}

TDrawItem* TDrawItemList::Extract(TDrawItem* item) {
  int32_t index = IndexOf(item);
  if (index < 0) return nullptr;
  Notify(naRemoving, item);
  index = IndexOf(item);
  if (index < 0) return item;
  // The holder must let go first, or deleting it would free the item handed back.
  static_cast<TCont*>(FColl->Items(index))->ReleaseObj();
  FColl->Delete(index);
  return item;
}

void TDrawItemList::Remove(TDrawItem* item) {
  int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
}

// Unlike with Clear the items stay alive without an owner, so the caller needs its own pointers to
// them beforehand.
void TDrawItemList::ExtractAll() {
  Notify(naClearing, nullptr);
  for (int32_t i = 0; i < FColl->Count(); ++i) static_cast<TCont*>(FColl->Items(i))->ReleaseObj();
  FColl->Clear();
}

void TDrawItemList::Clear() {
  Notify(naClearing, nullptr);
  // Raised after the notification, so Notify still sees the items, while destructors run by the
  // clear find an empty list. A depth instead of a flag keeps the list hidden until the outermost
  // Clear ends, even on an exception.
  ++FClearDepth;
  TScopeExit lower([this] { --FClearDepth; });
  FColl->Clear();
}

void TDrawItemList::Sort(const std::function<int(TDrawItem*, TDrawItem*)>& compare) {
  std::vector<TDrawItem*> items;
  items.reserve(FColl->Count());
  for (int32_t i = 0; i < FColl->Count(); ++i) items.push_back(static_cast<TCont*>(FColl->Items(i))->GetObj());
  std::stable_sort(items.begin(), items.end(), [&](TDrawItem* a, TDrawItem* b) { return compare(a, b) < 0; });
  for (int32_t i = 0; i < FColl->Count(); ++i) {
    auto* holder = static_cast<TCont*>(FColl->Items(i));
    // Without the release SetObj would free an object another holder still needs: sorting B, A
    // puts A into the first holder and would delete B before the second one gets it.
    holder->ReleaseObj();
    holder->SetObj(items[i]);
  }
}

void InitDrawItems() {
  RegisterClasses({TCont::ClassInfo(), TDrawItem::ClassInfo(), TDrawItemList::ClassInfo()});
  RegisterSelfDescribingClass(TDrawItem::ClassInfo());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TDrawItem)
QV_CLASS_IMPL(TCont)
QV_CLASS_IMPL(TDrawItemList)
}  // namespace qv
