// Child indexes of classifier trees (by parent ident, then child ident), the
// parent-link check after a load and the counted item list of the export
// writers.
#include "refs/model/childcoll.h"

#include <algorithm>
#include <cstring>

#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {
constexpr const char* kChildCollModule = "STANDART/ChildReferent";
constexpr const char* kClassifModule = "STANDART/classif";
}  // namespace

// ---- TCustomChildReferentCollectionHelper -----------------------------------------

TCustomChildReferentCollectionHelper::TCustomChildReferentCollectionHelper(TClassifier* owner,
                                                                           TReferentCollection* served)
    : TRefCollectionIndex(served), FOwner(owner) {}

std::string TCustomChildReferentCollectionHelper::MakeStrKey(const std::vector<int32_t>& idents) {
  QV_ASSERT(idents.size() == 2, kChildCollModule, "TCustomChildReferentCollectionHelper.MakeStrKey, Length(AIdents) <> 2");
  return IntKey(idents[0]) + IntKey(idents[1]);
}

// Compares only the leading bytes, so the longer keys of derived indexes match too. The size test
// comes first because memcmp would otherwise read past a shorter key.
bool TCustomChildReferentCollectionHelper::KeyStartsWithParent(const std::string& key, int32_t parentIdent) const {
  std::string p = IntKey(parentIdent);
  return key.size() >= p.size() && std::memcmp(key.data(), p.data(), p.size()) == 0;
}

bool TCustomChildReferentCollectionHelper::FindFirstChild(int32_t parentIdent, int32_t& position) {
  // Accepts takes only idents above 0, so the key (parent, 0) sorts just before the parent's first
  // child. With entries (5,3), (7,2), (7,9), parent 7 gives position 1 and true; parent 6 also
  // gives position 1, but false, because the entry there belongs to 7.
  SearchKey(MakeStrKey({parentIdent, 0}), position);
  return position < Count() && KeyStartsWithParent(GetKey(ItemAt(position)), parentIdent);
}

// Subtracts two positions instead of visiting the children. With entries (5,3), (7,2), (7,9),
// parent 7 begins at 1 and parent 8 would begin at 3, so the count is 2.
int32_t TCustomChildReferentCollectionHelper::GetChildCount(TReferentItem* parent) {
  if (!parent) return 0;
  int32_t ident = parent->GetIdent();
  int32_t first = 0;
  if (!FindFirstChild(ident, first)) return 0;
  // ident + 1 would overflow here. No greater parent ident exists, so the children run to the end
  // of the index.
  if (ident == INT32_MAX) return Count() - first;
  int32_t next = 0;
  // The result is ignored on purpose: even when ident + 1 has no children, the position is where
  // they would begin, which is the end of this parent's range.
  FindFirstChild(ident + 1, next);
  return next - first;
}

TReferentItem* TCustomChildReferentCollectionHelper::GetChild(TReferentItem* parent, int32_t index) {
  if (!parent || index < 0) return nullptr;
  int32_t position = 0;
  if (!FindFirstChild(parent->GetIdent(), position)) return nullptr;
  // Added in 64 bits, since a large index plus the position could exceed int32_t.
  int64_t at = int64_t(position) + index;
  if (at >= Count()) return nullptr;
  TReferentItem* entry = ItemAt(static_cast<int32_t>(at));
  // An index past the last child lands on an entry of the next parent; the key test turns that
  // into nil.
  if (!KeyStartsWithParent(GetKey(entry), parent->GetIdent())) return nullptr;
  return GetEntryItem(entry);
}

void TCustomChildReferentCollectionHelper::ForEachChild(TReferentItem* parent, TOpenArray args, bool& stop,
                                                        TChildProc proc, void* data) {
  if (!parent || !proc) return;
  // A snapshot first, held by references: the procedure may change the
  // collection.
  std::vector<TIntfPtr<IReferentItem>> children;
  int32_t ident = parent->GetIdent();
  int32_t first = 0;
  if (FindFirstChild(ident, first)) {
    // Count() stands as the end for the greatest ident; for the others the next line replaces it
    // with the start of the following parent.
    int32_t last = Count();
    if (ident != INT32_MAX) FindFirstChild(ident + 1, last);
    // An entry whose item is gone (a link row naming a missing member) is skipped.
    for (int32_t i = first; i < last; ++i)
      if (TReferentItem* item = GetEntryItem(ItemAt(i))) children.emplace_back(item);
  }
  // stop is tested before each call, so nothing is called when the caller passes it already set. A
  // child unlinked by an earlier call is still visited, because the snapshot was taken before the
  // first one.
  for (auto& child : children) {
    if (stop) break;
    proc(data, parent, static_cast<TReferentItem*>(child->iGetObject()), stop, args);
  }
}

// Answers from the index by exact key, so an item that is not listed is no child here, whatever
// its own fields say.
bool TCustomChildReferentCollectionHelper::IsChild(TReferentItem* parent, TReferentItem* item) {
  if (!parent || !item) return false;
  int32_t position = 0;
  std::string key = MakeStrKey({parent->GetIdent(), item->GetIdent()});
  return SearchKey(key, position);
}

TReferentItem* TCustomChildReferentCollectionHelper::GetParentOf(TReferentItem*, int32_t& parentIdent) {
  parentIdent = 0;
  return nullptr;
}

std::string TCustomChildReferentCollectionHelper::GetName() const {
  return ClassName() + ", childs of " + (FOwner ? FOwner->Name() : std::string());
}

// ---- TChildReferentCollectionHelper -----------------------------------------------

TChildReferentCollectionHelper::TChildReferentCollectionHelper(TClassifier* owner, const std::string& parentPropName,
                                                               TReferentCollection* served)
    : TCustomChildReferentCollectionHelper(owner, served) {
  if (served != owner) QV_ASSERT(owner && owner->LeafLinkMode == 2, kChildCollModule, "LeafLinkMode <> 2");
  TClass cls = served ? served->ItemClass() : nullptr;
  const TPropInfo* prop = cls ? cls->FindProp(parentPropName) : nullptr;
  // A property of another kind counts as missing, because the link is read with GetOrdProp and
  // written with SetOrdProp.
  if (prop && !(prop->Kind() == tkInteger || prop->Kind() == tkEnumeration || prop->Kind() == tkInt64))
    prop = nullptr;
  if (!prop)
    AssertionFailed(Format("Prop info for parent prop %s.%s is not assigned",
                           {cls ? cls->ClassName() : std::string("nil"), parentPropName}),
                    kChildCollModule, __LINE__);
  // Must be set before AddIndex and Rebuild: GetKey reads the parent ident through it.
  FParentProp = prop;
  served->AddIndex(this);
  // A collection that is already loaded has items the index has not seen, so it is filled at once.
  if (served->IsLoaded()) Rebuild();
  owner->RegisterChildHelper(this, false);
  FIsLeafIndex = !ServesCollection(owner);
}

TChildReferentCollectionHelper::~TChildReferentCollectionHelper() {
  // FOwner is null after Detach, so an index that LeafDetached has already unregistered does not
  // call the owner again.
  if (FOwner) FOwner->UnregisterChildHelper(this);
}

int32_t TChildReferentCollectionHelper::ParentIdentOf(TReferentItem* item) const {
  return item ? static_cast<int32_t>(GetOrdProp(item, FParentProp)) : 0;
}

std::string TChildReferentCollectionHelper::GetKey(TReferentItem* item) {
  return IntKey(ParentIdentOf(item)) + IntKey(item->GetIdent());
}

bool TChildReferentCollectionHelper::HandlesProperty(const std::string& name) { return name == FParentProp->Name; }

Variant TChildReferentCollectionHelper::GetPropValue(TReferentItem* item, const std::string&) {
  return Variant(static_cast<int>(ParentIdentOf(item)));
}

// Runs inside the property's setter with value bound to the item's own field, so assigning value
// is the actual change of the link. The order is loop test, before-hooks, field, index,
// after-hooks. Without an owner there are no parent items to ask, and only the field and the index
// change.
void TChildReferentCollectionHelper::ModifyParent(TReferentItem* item, int32_t& value, int32_t newValue) {
  // Set ahead of the early returns, so that SetParentLink also recognises the setter when the
  // value turns out to be unchanged.
  FSetterSeen = true;
  int32_t old = value;
  // Setting 5 over 5 ends here. A new item set to 0 goes on even when the field is 0 already, so
  // it still passes through the index update below.
  if (newValue == old && !(item->HasFlag(rifNew) && newValue == 0)) return;
  TReferentCollection* served = GetCollection();
  if (!FOwner) {
    value = newValue;
    // The item's key moved; a listed item not moved below (collection
    // still loading) must not be found under the old one.
    KeysChanged();
    if (served->IsLoaded() && Holds(item)) {
      RemoveItem(item);
      AddItem(item);
    }
    return;
  }
  // An ident that finds no classifier item gives null. Its hooks are then skipped, but the link is
  // stored all the same; CheckChildParents is what logs such links.
  auto* oldParent = dynamic_cast<TClassifierItem*>(FOwner->FindItem(old));
  auto* newParent = dynamic_cast<TClassifierItem*>(FOwner->FindItem(newValue));
  // Compares objects and not idents: leaf item 7 under classifier item 7 is a valid link, because
  // the two belong to different collections.
  if (newParent && static_cast<TReferentItem*>(newParent) == item) {
    const char* text = "Can't add item %d as child of item %d, parent loop in collection %s";
    if (served->IsLoaded()) RaiseRefError(410, text, {item->GetIdent(), newValue, served->Name()});
    LogRefError(464, text, {item->GetIdent(), newValue, served->Name()});
    return;
  }
  int32_t origin = !served->IsLoaded() && served->LoadedFromServer ? 1 : 0;
  TNotifyChangeType added = FIsLeafIndex ? nLeafChildAdded : nTreeChildAdded;
  TNotifyChangeType removed = FIsLeafIndex ? nLeafChildRemoved : nTreeChildRemoved;
  // Every before-hook runs before the link changes: a hook that raises
  // leaves the item as it was.
  if (newParent) newParent->BeforeAddChild(item, added, FIsLeafIndex, origin);
  if (oldParent) oldParent->BeforeRemoveChild(item, removed, origin);
  value = newValue;
  KeysChanged();
  // The field has changed, so GetKey already gives the new key and the entry has to move to its
  // new place. While the collection is loading, nothing is moved here.
  if (served->IsLoaded()) {
    RemoveItem(item);
    AddItem(item);
  }
  // This depends on the owner being loaded, not the served collection, which may be a leaf. The
  // removal is reported before the addition, the reverse of the before-hooks.
  if (FOwner->IsLoaded()) {
    if (oldParent) oldParent->AfterRemoveChild(item, removed, origin);
    if (newParent) newParent->AfterAddChild(item, added, FIsLeafIndex, origin);
  }
}

TReferentItem* TChildReferentCollectionHelper::GetParentOf(TReferentItem* child, int32_t& parentIdent) {
  parentIdent = ParentIdentOf(child);
  return FOwner && child ? FOwner->FindItem(parentIdent) : nullptr;
}

// Reads the link from the item instead of searching the index, so the answer is also right for an
// item that is not listed, for example during a load.
bool TChildReferentCollectionHelper::IsChild(TReferentItem* parent, TReferentItem* item) {
  return parent && item && item->Collection() == GetCollection() && ParentIdentOf(item) == parent->GetIdent();
}

bool TChildReferentCollectionHelper::ServesCollection(TReferentCollection* collection) {
  return collection && collection == GetCollection();
}

// Writes through the published property, so that the item class's setter runs and leads back to
// ModifyParent. With inEdit, an item being edited or new is changed in place and left for its
// editor to post; otherwise the change gets its own Edit and Post.
void TChildReferentCollectionHelper::SetParentLink(TReferentItem* child, int32_t value, bool inEdit) {
  FSetterSeen = false;
  if ((child->IsEditing() || child->HasFlag(rifNew)) && inEdit) {
    SetOrdProp(child, FParentProp, value);
  } else {
    child->Edit();
    try {
      SetOrdProp(child, FParentProp, value);
      child->Post();
    } catch (...) {
      RethrowIfTaskTerminate();
      // An ordinary failure of Cancel is dropped, so the caller receives the error that stopped
      // the change and not the one from the cleanup.
      try {
        child->Cancel();
      } catch (...) {
        RethrowIfTaskTerminate();
      }
      throw;
    }
  }
  // A setter that writes its field directly would leave the index order and the parents' hooks out
  // of step with the link. The flag stays false in that case and the call fails.
  if (!FSetterSeen)
    AssertionFailed("No setter for " + FParentProp->Name + " in class " + child->ClassName(), kChildCollModule, __LINE__);
}

// The parent argument is not consulted: the child loses whichever parent it has, 0 meaning none.
void TChildReferentCollectionHelper::RemoveChild(TReferentItem*, TReferentItem* child, bool inEdit) {
  if (child) SetParentLink(child, 0, inEdit);
}

void TChildReferentCollectionHelper::AddChild(TReferentItem* parent, TReferentItem* child) {
  // An existing link returns early and so causes no edit. A child of another parent is moved,
  // since the one property holds a single parent.
  if (!parent || !child || ParentIdentOf(child) == parent->GetIdent()) return;
  SetParentLink(child, parent->GetIdent(), true);
}

void SetChildParentProp(TReferentItem* item, const std::string& propName, int32_t& field, int32_t value) {
  TReferentCollection* c = item ? item->Collection() : nullptr;
  // The first index that handles the property takes the change and stores the field itself, so the
  // search ends there. The plain assignment at the end runs no hooks.
  if (c)
    for (auto& ix : c->Indexes())
      if (auto* h = dynamic_cast<TChildReferentCollectionHelper*>(ix.get()); h && h->HandlesProperty(propName)) {
        h->ModifyParent(item, field, value);
        return;
      }
  field = value;
}

// ---- the parent-link check --------------------------------------------------------

void CheckChildParents(TReferentCollection* collection, TClassifier* classifier) {
  if (!collection || !classifier) return;
  for (auto& ix : collection->Indexes()) {
    auto* helper = dynamic_cast<IChildCollectionHelper*>(ix.get());
    // A collection can carry indexes of several classifiers; parent idents of another one would be
    // looked up in the wrong tree.
    if (!helper || helper->GetOwner() != classifier) continue;
    for (int32_t i = 0; i < collection->Count(); ++i) {
      TReferentItem* item = collection->ItemAt(i);
      int32_t parentIdent = 0;
      TReferentItem* parent = helper->GetParentOf(item, parentIdent);
      // Ident 0 is a valid state without a parent. The base GetParentOf also answers 0, so an
      // index that knows no parents logs nothing.
      if (parentIdent != 0 && !parent)
        LogRefError(441, "Illegal parent ID %d (%s) for child ID %d (%s). Parent not found.",
                    {parentIdent, classifier->Name(), item->GetIdent(), collection->Name()});
    }
  }
}

// ---- the classifier's child indexes ---------------------------------------------
// The classifier's operations that make, drop or check its child indexes
// live here, beside the index class.

void TClassifier::SetTreeLinkMode(uint8_t mode) {
  FTreeLinkMode = mode;
  if (mode != 2) return;
  QV_ASSERT(ItemClass() && ItemClass()->InheritsFrom(TClassifierItem::ClassInfo()), kClassifModule,
            "TClassifier.SetTreeLinkMode: the item class of " + GetDescription() + " is not a classifier item class");
  // Setting mode 2 again keeps the index already made; a second one would handle the same
  // property.
  for (auto& ix : Indexes())
    if (auto* h = dynamic_cast<TChildReferentCollectionHelper*>(ix.get()); h && h->GetOwner() == this) return;
  // The pointer is not kept, because the constructor adds the index to this collection's index
  // list, which owns it.
  new TChildReferentCollectionHelper(this, MetaOf<TClassifierItem>(ItemClass()).GetParentFieldName(), this);
}

void TClassifier::LeafAttached(TReferentCollection* leaf) {
  auto& linked = leaf->LinkedCollections;
  if (std::find(linked.begin(), linked.end(), this) == linked.end()) linked.push_back(this);
  if (LeafLinkMode == 2) {
    auto* helper = new TChildReferentCollectionHelper(this, ParentFieldName, leaf);
    FLeafHelpers.emplace_back(leaf, helper);
  }
  // In a flat tree that is already loaded, the items the leaf brings with it are linked to the
  // root item here.
  if (IsLoaded() && FlatTree && FRootItem && GetSingleParentFlag(1))
    for (int32_t i = 0; i < leaf->Count(); ++i) AddChildLink(FRootItem, leaf->ItemAt(i));
}

void TClassifier::LeafDetached(TReferentCollection* leaf, bool) {
  auto& linked = leaf->LinkedCollections;
  linked.erase(std::remove(linked.begin(), linked.end(), this), linked.end());
  for (auto it = FLeafHelpers.begin(); it != FLeafHelpers.end(); ++it) {
    if (it->first != leaf) continue;
    // Read before the erase, which invalidates the iterator; that is also why the loop ends with a
    // break.
    TChildReferentCollectionHelper* helper = it->second;
    FLeafHelpers.erase(it);
    UnregisterChildHelper(helper);
    // Has to come before RemoveIndex, which frees the helper: its destructor would otherwise
    // unregister it a second time.
    helper->Detach();
    leaf->RemoveIndex(helper);  // the leaf's index list owns and frees it
    break;
  }
}

void TClassifier::AfterLoad(uint8_t kind) {
  TReferentCollection::AfterLoad(kind);
  // The check visits every item of every leaf collection, so it runs only when code 441 is in the
  // debug list.
  if (!IsCodeInDebugList(441)) return;
  for (int32_t i = 0; i < FLeafCollections->Count(); ++i) {
    TReferentCollection* leaf = FLeafCollections->GetLeafCollection(i);
    QV_ASSERT(leaf->IsLoaded(), kClassifModule, "TClassifier.AfterLoad: leaf collection " + leaf->Name() + " is not loaded");
    CheckChildParents(leaf, this);
  }
}

// ---- the counted item list --------------------------------------------------------

TReferentItem* TRefsItemsListIntf::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return FList[static_cast<size_t>(index)];
}

void TRefsItemsListIntf::SetItem(int32_t index, TReferentItem* item) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  FList[static_cast<size_t>(index)] = item;
}

// Null and repeated items are taken as they come; the result is the position of the new entry.
int32_t TRefsItemsListIntf::Add(TReferentItem* item) {
  FList.push_back(item);
  return GetCount() - 1;
}

// Later entries move down by one, so positions a caller holds beyond index are no longer right.
// The item itself is not freed.
void TRefsItemsListIntf::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  FList.erase(FList.begin() + index);
}

void CreateRefsItemsList(TIntfPtr<IRefsItemsList>& list) { list = TIntfPtr<IRefsItemsList>(new TRefsItemsListIntf()); }

void TRefsItemsListTool::FilterList(IRefsItemsList* list, TRefsItemPredicate predicate, void* data) {
  if (!list || !predicate) return;
  // Going down keeps the positions still to be visited valid: deleting 3 shifts only 4 and above,
  // which have been tested already.
  for (int32_t i = list->GetCount() - 1; i >= 0; --i)
    if (!predicate(data, list->GetItem(i))) list->Delete(i);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCustomChildReferentCollectionHelper)
QV_CLASS_IMPL(TChildReferentCollectionHelper)
QV_CLASS_IMPL(TRefsItemsListIntf)
}  // namespace qv
