// Classifier trees: the classifier collection, its items with their child
// hooks and child events, leaf collections, the flat-tree helper, the tree
// functions and the server requests that add or delete a child.
#include "refs/model/classifier.h"

#include <algorithm>
#include <exception>
#include <set>
#include <typeinfo>

#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/object/scopeexit.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refevent.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"

namespace qv {

namespace {
constexpr const char* kClassifierModule = "STANDART/classif";

// Gives null both for a null item and for an item whose collection is no classifier, so the tree
// functions built on it treat a plain leaf item as having no children instead of failing.
TClassifier* ClassifierOf(TReferentItem* item) {
  return item ? dynamic_cast<TClassifier*>(item->Collection()) : nullptr;
}

TReferentItem* ItemOf(IReferentItem* item) { return item ? dynamic_cast<TReferentItem*>(item->iGetObject()) : nullptr; }

// An item that is no classifier item becomes null in the cast and so ends as an empty interface
// pointer; callers get "no parent" or "no item", not an error.
TIntfPtr<IClassifierItem> ClassifierItemIntf(TReferentItem* item) {
  auto* ci = dynamic_cast<TClassifierItem*>(item);
  return TIntfPtr<IClassifierItem>(static_cast<IClassifierItem*>(ci));
}

// The child key of a child event: the child's ident, bit 31 set for a child
// in the parent's own collection.
int32_t ChildKey(TReferentItem* parent, TReferentItem* child) {
  // Ident 5 gives 5 for a leaf child and 0x80000005 for a child from the parent's own collection.
  // A negative ident has bit 31 set already, so the two cases can be told apart only for idents
  // from 0 up.
  uint32_t key = static_cast<uint32_t>(child->GetIdent());
  if (child->Collection() == parent->Collection()) key |= 0x80000000u;
  return static_cast<int32_t>(key);
}

std::string CollectionDescription(TReferentCollection* c) { return c ? c->GetDescription() : std::string("nil"); }

// A child procedure for ForEachChild that gathers the children. The data argument has to point to
// a vector of TReferentItem pointers, since the cast checks nothing. It leaves the stop flag
// alone, so the walk runs to its end.
void AddToList(void* data, TReferentItem*, TReferentItem* child, bool&, TOpenArray) {
  static_cast<std::vector<TReferentItem*>*>(data)->push_back(child);
}

// Walks from the class itself up through its parents, so a derived class matches too. A null class
// matches nothing. Comparing by name spares this code the declaration of the class it looks for.
bool InheritsFromName(TClass cls, std::string_view name) {
  for (; cls; cls = cls->ClassParent())
    if (cls->ClassNameIs(name)) return true;
  return false;
}
}  // namespace

// ---- tChildCollection -------------------------------------------------------------

tChildCollection::tChildCollection() {
  SetItemClass(TChildInfo::ClassInfo());
  SetDuplicates(dupRaise);
  SetCapacity(10);
  SetDelta(20);
}

tChildCollection::~tChildCollection() { FreeAll(); }

// Reports a failed assertion instead of deleting, with the description of the owner item's
// collection, or "nil" when the list has no owner at the moment.
void tChildCollection::DeleteAt(int32_t) {
  TReferentCollection* c = OwnerItem ? OwnerItem->Collection() : nullptr;
  AssertionFailed(CollectionDescription(c), kClassifierModule, __LINE__);
}

// Builds the caption from the owner item's name, code and collection caption. When reading the
// name throws, the error is logged and the class name with the ident takes its place, for example
// "TSomeItem(12)", so that one bad item does not cost the whole caption. Without an owner the
// inherited caption is used.
std::string tChildCollection::GetCaption() const {
  if (!OwnerItem) return TSortCollection::GetCaption();
  std::string name;
  try {
    OwnerItem->GetName(name);
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LogRefError(4144, "GetUserName for %s(%d) catched %s(%s)",
                {OwnerItem->ClassName(), OwnerItem->GetIdent(), ExceptionClassOf(e), std::string(e.what())});
    name = Format("%s(%d)", {OwnerItem->ClassName(), OwnerItem->GetIdent()});
  }
  std::string caption;
  OwnerItem->GetCollectionCaption(caption);
  return Format("Childs of %s(%d) from %s", {name, OwnerItem->GetCode(), caption});
}

// ---- TFlatTreeClassifierHelper ----------------------------------------------------

TFlatTreeClassifierHelper::TFlatTreeClassifierHelper(TReferentCollection* source, TClassifier* owner)
    : FSource(source), FOwner(owner) {
  // Counts the items of the source that must not show up as children: the root, when the
  // classifier serves as its own source, and the hidden item -1. A classifier of 10 items over
  // itself skips 1 and shows 9 children. The number is worked out once here, so GetChild,
  // ForEachChild and IsChild must go on hiding the same items for the count to agree with them.
  FSkipCount = (static_cast<TReferentCollection*>(owner) == source ? 1 : 0) + (HidesCashItem() ? 1 : 0);
  // Registering at the front makes FindChildHelper ask this helper before the ones already there,
  // and puts its children first in the numbering of GetLeafItem.
  if (FOwner) FOwner->RegisterChildHelper(this, true);
}

TFlatTreeClassifierHelper::~TFlatTreeClassifierHelper() {
  if (FOwner) FOwner->UnregisterChildHelper(this);
}

bool TFlatTreeClassifierHelper::HidesCashItem() const {
  // The cash-station list keeps an item with ident -1 that is never a child.
  return FSource && InheritsFromName(FSource->ClassType(), "TCashesList");
}

int32_t TFlatTreeClassifierHelper::GetChildCount(TReferentItem* parent) {
  // In a flat tree only the item with ident 0 has children, whatever other item is asked about.
  if (!parent || parent->GetIdent() != 0 || !FSource) return 0;
  // The clamp matters while the source is still empty: 0 items less 1 skipped would otherwise be a
  // count of -1, which GetLeafItemCount would add to its sum.
  return std::max(FSource->Count() - FSkipCount, 0);
}

TReferentItem* TFlatTreeClassifierHelper::GetChild(TReferentItem* parent, int32_t index) {
  if (!parent || parent->GetIdent() != 0 || !FSource || index < 0) return nullptr;
  int32_t position = 0;
  // Turns a child index into a position in the source by stepping over each hidden item in turn,
  // the lower position first. With items stored as -1, 0, 5, 8 and both hidden, index 0 moves past
  // position 0 to 1, then past position 1 to 2, which is item 5. Taken in the other order, the
  // first step would compare an index that does not yet count the item -1.
  if (HidesCashItem()) {
    // The search inside the assertion also fills in position, which the next step reads, so it is
    // part of the work and not only a check.
    QV_ASSERT(FSource->SearchIdent(-1, position), kClassifierModule,
              "TFlatTreeClassifierHelper.GetChild: no item -1 in " + FSource->GetDescription());
    if (index >= position) ++index;
  }
  if (static_cast<TReferentCollection*>(FOwner) == FSource) {
    QV_ASSERT(FSource->SearchIdent(0, position), kClassifierModule,
              "TFlatTreeClassifierHelper.GetChild: no item 0 in " + FSource->GetDescription());
    if (index >= position) ++index;
  }
  return GetSortCollectionItem(FSource, index);
}

void TFlatTreeClassifierHelper::ForEachChild(TReferentItem* parent, TOpenArray args, bool& stop, TChildProc proc,
                                             void* data) {
  if (!parent || parent->GetIdent() != 0 || !FSource || !proc) return;
  bool self = static_cast<TReferentCollection*>(FOwner) == FSource;
  bool cash = HidesCashItem();
  // A snapshot first: the procedure may change the collection.
  std::vector<TIntfPtr<IReferentItem>> children;
  children.reserve(static_cast<size_t>(FSource->Count()));
  for (int32_t i = 0; i < FSource->Count(); ++i) {
    TReferentItem* item = FSource->ItemAt(i);
    // Leaves out the same items that FSkipCount counts.
    if ((self && item->GetIdent() == 0) || (cash && item->GetIdent() == -1)) continue;
    children.emplace_back(item);
  }
  for (auto& child : children) {
    // The flag is tested before each call, so a walk that an earlier helper has already stopped
    // does nothing here.
    if (stop) break;
    proc(data, parent, static_cast<TReferentItem*>(child->iGetObject()), stop, args);
  }
}

bool TFlatTreeClassifierHelper::IsChild(TReferentItem* parent, TReferentItem* item) {
  // Membership is decided by the collection alone, without a search: each item of the source that
  // is not hidden is a child of the root.
  if (!parent || !item || parent->GetIdent() != 0 || item->Collection() != FSource) return false;
  // The hidden items are no children (the root is not its own child).
  if (static_cast<TReferentCollection*>(FOwner) == FSource && item->GetIdent() == 0) return false;
  return !(item->GetIdent() == -1 && HidesCashItem());
}

bool TFlatTreeClassifierHelper::ServesCollection(TReferentCollection* collection) {
  // A null collection is served by no helper, even when the source itself is null.
  return collection && collection == FSource;
}

void TFlatTreeClassifierHelper::AssertParentIsRoot(TReferentItem* parent, TReferentItem* child) {
  // A missing parent fails like a wrong one; in the message IllegalID takes the place of an ident
  // that cannot be read.
  if (parent && parent->GetIdent() == 0) return;
  AssertionFailed(Format("%s - %d - %d", {CollectionDescription(FOwner), parent ? parent->GetIdent() : IllegalID,
                                          child ? child->GetIdent() : IllegalID}),
                  kClassifierModule, __LINE__);
}

void TFlatTreeClassifierHelper::RemoveChild(TReferentItem* parent, TReferentItem* child, bool) {
  // Children of a flat tree are children by being there: none can leave.
  AssertionFailed(Format("%s - %d - %d", {CollectionDescription(FOwner), parent ? parent->GetIdent() : IllegalID,
                                          child ? child->GetIdent() : IllegalID}),
                  kClassifierModule, __LINE__);
}

// There is no link to store, as membership follows from the collection, so adding comes down to
// the notifications before and after. If the first one throws, the second is not sent;
// AddChildLink relies on this when a hook cancels with EAbortSafe.
void TFlatTreeClassifierHelper::AddChild(TReferentItem* parent, TReferentItem* child) {
  AssertParentIsRoot(parent, child);
  auto* p = dynamic_cast<TClassifierItem*>(parent);
  if (!p || !child) return;
  p->BeforeAddChild(child, nLeafChildAdded, true, 0);
  p->AfterAddChild(child, nLeafChildAdded, true, 0);
}

TReferentItem* TFlatTreeClassifierHelper::GetParentOf(TReferentItem*, int32_t& parentIdent) {
  // The parent is reported by its ident 0 alone; no item pointer comes back, so a caller must read
  // the ident and not take the null for "no parent".
  parentIdent = 0;
  return nullptr;
}

// ---- TLeafCollections -------------------------------------------------------------

int32_t TLeafCollections::AddLeafCollection(TObject* collection) {
  // Adding a collection twice is harmless: the second call returns the index it already has and
  // does not call LeafAttached again. The collection enters the list before the owner hears of it,
  // so the owner can already find it there. While Guard is set the owner is not told.
  auto* c = dynamic_cast<TReferentCollection*>(collection);
  QV_ASSERT(c, kClassifierModule, "TLeafCollections.AddLeafCollection: not a reference collection");
  int32_t at = IndexOf(c);
  if (at >= 0) return at;
  FItems.push_back(c);
  if (!Guard) FOwner->LeafAttached(c);
  return Count() - 1;
}

TReferentCollection* TLeafCollections::GetLeafCollection(int32_t index) const {
  return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)] : nullptr;
}

int32_t TLeafCollections::IndexOf(const TReferentCollection* collection) const {
  auto it = std::find(FItems.begin(), FItems.end(), collection);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

void TLeafCollections::Delete(int32_t index) {
  // An index out of range does nothing and leaves Guard as it was. Otherwise the entry leaves the
  // list first, then the owner is told together with the current Guard, and Guard is cleared. A
  // caller that deletes several entries under Guard must therefore set it again before each call.
  TReferentCollection* c = GetLeafCollection(index);
  if (!c) return;
  FItems.erase(FItems.begin() + index);
  FOwner->LeafDetached(c, Guard);
  Guard = false;
}

// ---- TClassifierItem --------------------------------------------------------------

TReferentItem* TClassifierItem::Meta::FindParentInClassifier(TClassifier* classifier, TReferentItem* item) const {
  // The parent is found by asking each item of the classifier whether it has this child, so the
  // cost grows with the collection. The root is answered at once, as it has no parent.
  if (!classifier || !item || item == classifier->GetRootItem()) return nullptr;
  TClass cls = item->ClassType();
  // Before the scan, the item's class must descend from the item class of the classifier or of one
  // of its leaf collections. An item of a foreign class gets null without a pass over all items.
  bool fits = classifier->ItemClass() && cls->InheritsFrom(classifier->ItemClass());
  for (int32_t i = 0; !fits && i < classifier->LeafCollections().Count(); ++i) {
    TReferentCollection* leaf = classifier->LeafCollections().GetLeafCollection(i);
    fits = leaf->ItemClass() && cls->InheritsFrom(leaf->ItemClass());
  }
  if (!fits) return nullptr;
  // The scan runs in collection order and ends at the first match, so an item with several parents
  // gets the one that stands first.
  for (int32_t i = 0; i < classifier->Count(); ++i) {
    TReferentItem* p = classifier->ItemAt(i);
    if (IsClassifierChild(p, item)) return p;
  }
  return nullptr;
}

TClassifier* TClassifierItem::GetClassifier() const { return dynamic_cast<TClassifier*>(FCollection); }

void TClassifierItem::CheckParentLoop(TReferentItem* child) {
  // Walks down from the child through its own subtree and throws on meeting this item. If 5
  // already has child 7 and 5 is to go under 7, the walk takes 5, then 7, and stops there. Adding
  // an item to itself fails on the first step. An explicit stack is used, so a deep tree costs no
  // call depth.
  TClassifier* c = GetClassifier();
  std::vector<TReferentItem*> stack{child};
  std::set<TReferentItem*> seen;
  while (!stack.empty()) {
    TReferentItem* x = stack.back();
    stack.pop_back();
    // Items of another collection, and items that are no classifier items, are not followed: the
    // walk looks for loops within this collection.
    if (!x || x->Collection() != FCollection || !dynamic_cast<TClassifierItem*>(x)) continue;
    if (x == this)
      throw Exception(Format("Can not add item %d as child of item %d, parent loop in collection %s!",
                             {child->GetIdent(), FIdent, c ? c->Name() : std::string()}));
    // Each item is opened once, so the walk also ends when the stored links already contain a
    // loop.
    if (!seen.insert(x).second) continue;
    int32_t n = qv::GetLeafItemCount(x);
    // Pushed in reverse so that the children come off the stack in their own order.
    for (int32_t i = n - 1; i >= 0; --i) stack.push_back(qv::GetLeafItem(x, i));
  }
}

void TClassifierItem::CheckCanAddChild(TReferentItem* child, bool isLeaf) {
  TClassifier* c = GetClassifier();
  if (child->GetIdent() < 0)
    RaiseRefError(364, "Bad child item identifier %d for parent %d in %s",
                  {child->GetIdent(), FIdent, c ? c->Name() : std::string()});
  // A leaf child needs edit kind 3 on this item, and kind 6 on the child itself unless the child
  // is still new. A child from the own collection needs kind 4, and the loop check comes first
  // because only such a child could be an ancestor of this item. The child must not be null here;
  // AddChild has asserted that.
  if (isLeaf) {
    CheckCanEdit(3);
    if (!child->HasFlag(rifNew)) child->CheckCanEdit(6);
  } else {
    CheckParentLoop(child);
    CheckCanEdit(4);
  }
}

void TClassifierItem::AddChild(TReferentItem* child, bool isLeaf) {
  QV_ASSERT(child, kClassifierModule, "TClassifierItem.AddChild: no child");
  TClassifier* c = GetClassifier();
  QV_ASSERT(c, kClassifierModule, "TClassifierItem.AddChild: the item is in no classifier");
  CheckCanAddChild(child, isLeaf);
  // This case is logged but does not stop the call. Whether the child can be linked is settled in
  // AddChildLink, by whether a helper serves its collection.
  if (isLeaf && child->HasFlag(rifNew) && c->LeafCollections().IndexOf(child->Collection()) < 0)
    LogRefError(450, "Can not add new child (state=isNew) from %s to item %s(%d), parent is not LeafCollection",
                {child->Collection() ? child->Collection()->Name() : std::string(), Name(), FIdent});
  c->AddChildLink(this, child);
}

void TClassifierItem::RemoveChild(TReferentItem* child, bool, bool inEdit) {
  // An item that is no child is passed over without an error. A positive answer also proves that
  // this item is in a classifier, which is why the pointer from GetClassifier is used below
  // without a test.
  if (!IsClassifierChild(this, child)) return;
  if (!inEdit) CheckCanEdit(5);
  GetClassifier()->RemoveChildLink(this, child, inEdit);
}

void TClassifierItem::BeforeAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf,
                                     int32_t origin) {
  QV_ASSERT(child, kClassifierModule, "TClassifierItem.BeforeAddChild: no child");
  // Nothing is sent until the collection is loaded, so links made during loading raise no hooks.
  // For a leaf child its own collection is told first, then the parent's, and a throw from either
  // one keeps AfterAddChild from being reached.
  bool loaded = FCollection && FCollection->IsLoaded();
  if (loaded && isLeaf && child->Collection())
    child->Collection()->NotifyBefore(child->GetIdent(), child, 0, this, origin, nAddedAsChild);
  if (loaded) FCollection->NotifyBefore(child->GetIdent(), child, 0, this, origin, notifyType);
}

void TClassifierItem::AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf,
                                    int32_t origin) {
  if (!child) return;
  bool loaded = FCollection && FCollection->IsLoaded();
  // The conditions are wider than in BeforeAddChild: with an origin other than 0 the child's
  // collection and the child itself are told even while this collection is not loaded.
  if (isLeaf && (loaded || origin != 0) && child->Collection())
    child->Collection()->NotifyAfter(child->GetIdent(), child, 0, this, origin, nAddedAsChild);
  if (loaded) FCollection->NotifyAfter(child->GetIdent(), child, 0, this, origin, notifyType);
  if (loaded || origin != 0) child->LinkedItemChanged(origin, this);
  // The event goes out for a change of origin 0, or of another origin where the collection is not
  // remote, and then only once all is loaded and the child is no longer new. PostChildAdded makes
  // its own checks on top, so origin 0 in a remote classifier still sends nothing.
  if ((origin == 0 || (FCollection && !FCollection->IsRemote())) && RefManager().AllLoaded && !child->HasFlag(rifNew)) {
    LogRefArea(21, "TClassifierItem.AfterAddChild", {});
    PostChildAdded(child);
  }
}

void TClassifierItem::BeforeRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin) {
  if (child && FCollection && FCollection->IsLoaded())
    FCollection->NotifyBefore(child->GetIdent(), child, 0, this, origin, notifyType);
}

void TClassifierItem::AfterRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin) {
  if (!child) return;
  if (FCollection && FCollection->IsLoaded())
    FCollection->NotifyAfter(child->GetIdent(), child, 0, this, origin, notifyType);
  if ((origin == 0 || (FCollection && !FCollection->IsRemote())) && RefManager().AllLoaded && !child->HasFlag(rifNew))
    PostChildDeleted(child);
}

void TClassifierItem::PostChildAdded(TReferentItem* child) {
  TClassifier* c = GetClassifier();
  // Only a loaded classifier that is not remote and has a synchronizer sends events. Receivers do
  // not send one of their own from here; they pass the event on in InternalProcessEvent.
  if (!child || !c || !c->Synchronizer() || c->IsRemote() || !c->IsLoaded()) return;
  LogRefArea(27, "TClassifierItem.PostChildAdded", {});
  // The version moves on before the event is sent, because receivers take over the version number
  // that the event carries.
  c->BumpDataVersion();
  c->SendItemModifiedEvent(FIdent, seItemChildAdded, std::string(), std::string(), ChildKey(this, child), this);
}

void TClassifierItem::PostChildDeleted(TReferentItem* child) {
  TClassifier* c = GetClassifier();
  if (!child || !c || !c->Synchronizer() || c->IsRemote() || !c->IsLoaded()) return;
  LogRefArea(21, "TClassifierItem.PostChildDeleted", {});
  c->BumpDataVersion();
  c->SendItemModifiedEvent(FIdent, seItemChildDeleted, std::string(), std::string(), ChildKey(this, child), this);
}

void TClassifierItem::ForEachChild(TOpenArray args, TChildProc proc, void* data) {
  TClassifier* c = GetClassifier();
  if (!c) return;
  bool stop = false;
  // The loop runs over a copy of the helper list, so a procedure that registers or removes a
  // helper does not upset the iteration. The stop flag is shared by all helpers: once set, the
  // remaining ones are not asked.
  std::vector<IChildCollectionHelper*> helpers = c->ChildHelpers();
  for (IChildCollectionHelper* h : helpers) {
    h->ForEachChild(this, args, stop, proc, data);
    if (stop) break;
  }
}

void TClassifierItem::ForEachChildIn(TOpenArray args, const std::vector<TReferentCollection*>& collections,
                                     TChildProc proc, void* data) {
  // An empty list means all children, not none. Collections that no helper serves are passed over,
  // and one that is listed twice is visited twice.
  if (collections.empty()) return ForEachChild(args, proc, data);
  TClassifier* c = GetClassifier();
  if (!c) return;
  bool stop = false;
  for (TReferentCollection* coll : collections) {
    IChildCollectionHelper* h = c->FindChildHelper(coll);
    if (!h) continue;
    h->ForEachChild(this, args, stop, proc, data);
    if (stop) break;
  }
}

void TClassifierItem::ForEachChildInRefNos(TOpenArray args, const std::vector<int32_t>& numbers, TChildProc proc,
                                           void* data) {
  std::vector<TReferentCollection*> collections;
  for (int32_t n : numbers)
    if (TReferentCollection* c = FindReferenceByNumber(n)) collections.push_back(c);
  // When numbers were given but none could be found, the walk ends here. Passing the empty list on
  // would make ForEachChildIn visit all children instead.
  if (collections.empty() && !numbers.empty()) return;
  ForEachChildIn(args, collections, proc, data);
}

bool TClassifierItem::HasChildren(std::string& collectionName) {
  collectionName.clear();
  TClassifier* c = GetClassifier();
  if (!c) return false;
  // The first helper with a child decides, and the name returned is that of its first child's
  // collection. The name can stay empty with a true result, so callers should test the result and
  // not the name.
  for (IChildCollectionHelper* h : c->ChildHelpers()) {
    if (h->GetChildCount(this) <= 0) continue;
    TReferentItem* child = h->GetChild(this, 0);
    if (child && child->Collection()) collectionName = child->Collection()->Name();
    return true;
  }
  return false;
}

void TClassifierItem::ReleaseRootLink() {
  // The classifier holds its root through an interface pointer, so the root has to be let go
  // explicitly when it leaves.
  if (TClassifier* c = GetClassifier(); c && c->GetRootItem() == this) c->SetRootItem(nullptr);
}

void TClassifierItem::RemoveFromCollection() {
  // Must come before the inherited call: the classifier is reached through FCollection, which is
  // the link that call is there to undo.
  ReleaseRootLink();
  TRestrictedReferentItem::RemoveFromCollection();
}

void TClassifierItem::AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps,
                                       const std::string& station) {
  TRestrictedReferentItem::AssignFromServer(source, origin, withRefProps, station);
  TClassifier* c = GetClassifier();
  // Children are copied only when this was asked for with SetAssignChildsOnServer and the
  // classifier is a special tree; in other cases the copy ends with the item's own data.
  if (!GetAssignChildsOnServer() || !dynamic_cast<TClassifierItem*>(source) || !c || !c->IsSpecialTree()) return;
  // The live children are gathered first, so that creating and linking the copies cannot shift the
  // indexes that GetLeafItem counts by.
  std::vector<TReferentItem*> list;
  int32_t n = qv::GetLeafItemCount(source);
  for (int32_t i = 0; i < n; ++i)
    if (TReferentItem* child = qv::GetLeafItem(source, i); IsLiveItem(child)) list.push_back(child);
  ServerAssignChildren(source, origin, station, list);
}

void TClassifierItem::ServerAssignChildren(TReferentItem*, int32_t, const std::string&,
                                           const std::vector<TReferentItem*>& list) {
  // A child that fails is logged and the next one goes on, so the parent may end up with part of
  // the children. A task termination is let through instead of being logged as a failed child.
  for (TReferentItem* child : list) {
    try {
      ServerAssignChild(child);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      LogRefError(360, "ServerAssignChild raised error %s(%s).", {ExceptionClassOf(e), std::string(e.what())});
    } catch (...) {
      RethrowIfTaskTerminate();
      LogRefError(360, "ServerAssignChild raised unknown error.", {});
    }
  }
}

void TClassifierItem::ServerAssignChild(TReferentItem* sourceChild) {
  TReferentCollection* c = sourceChild->Collection();
  QV_ASSERT(c, kClassifierModule, "ServerAssignChild: the source child is in no collection");
  c->BeginItemCopy();
  // The end call is tied to the scope, so the copy state is closed on the error path as well.
  TScopeExit endCopy([&] { c->EndItemCopy(); });
  if (c->ItemClass() && c->ItemClass()->InheritsFrom(TReferentItem::ClassInfo()))
    MetaOf<TReferentItem>(c->ItemClass()).ValidateLinkedItem(this);
  TReferentItem* created = c->CreateNewItem(0);
  // Keeps the new item alive through the whole method, including the clean-up below, which still
  // reads its flags.
  TIntfPtr<IReferentItem> hold(created);
  try {
    // Has to be set before the data is assigned, since AssignFromServer tests it to decide whether
    // the next level of children is copied too.
    if (auto* ci = dynamic_cast<TClassifierItem*>(created)) ci->SetAssignChildsOnServer(true);
    created->AssignItem(sourceChild, true);
    // The child counts as a leaf when its collection is another one than this item's.
    AddChild(created, c != FCollection);
  } catch (...) {
    RethrowIfTaskTerminate();
    try {
      // An item that is still new is cancelled, one already past that state is deleted from its
      // collection. An error in this clean-up is swallowed so that the throw below passes on the
      // first error, the one that tells why the assignment failed.
      if (created->HasFlag(rifNew)) created->Cancel();
      else c->DeleteItem(created, true, std::string());
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    throw;
  }
}

namespace {

// The filer as a net writer (nullptr: another filer), by its dynamic type:
// the cast is made when the type differs from the last one this thread
// asked about, and the pointer adjustment it took serves every further
// filer of that type (a write asks once per item, always of one writer).
TNetWriter* AsNetWriter(TFiler& filer) {
  struct TLast {
    const std::type_info* Type = nullptr;
    bool Writer = false;
    std::ptrdiff_t Delta = 0;
  };
  thread_local TLast last;
  const std::type_info* type = &typeid(filer);
  // The cache also remembers that a type is no net writer, so such filers skip the cast too. Types
  // are compared by the address of their type_info: a second type_info object for the same type
  // would merely miss the cache and repeat the cast. The offset can be reused because it is fixed
  // by the dynamic type of the object.
  if (type == last.Type)
    return last.Writer ? reinterpret_cast<TNetWriter*>(reinterpret_cast<char*>(&filer) + last.Delta) : nullptr;
  auto* writer = dynamic_cast<TNetWriter*>(&filer);
  last = {type, writer != nullptr, writer ? reinterpret_cast<char*>(writer) - reinterpret_cast<char*>(&filer) : 0};
  return writer;
}

}  // namespace

void TClassifierItem::DefineProperties(TFiler& filer) {
  TRestrictedReferentItem::DefineProperties(filer);
  // Asked once an item written: the class chain's walk, not a cast across
  // the writers' several bases.
  if (filer.InheritsFrom(TReader::ClassInfo())) {
    filer.DefineProperty(
        "Childs",
        [this](TReader& reader) {
          auto* netReader = dynamic_cast<TNetReader*>(&reader);
          QV_ASSERT(netReader, kClassifierModule, "TClassifierItem.ReadChilds: not a net reader");
          TClassifier* c = GetClassifier();
          std::unique_ptr<tChildCollection> local;
          // All items of a classifier read into one shared list, which saves creating one per
          // item. An item outside a classifier gets a list of its own that lives as long as this
          // call.
          tChildCollection* list = c ? c->LoadedChilds() : (local = std::make_unique<tChildCollection>()).get();
          list->OwnerItem = this;
          // The shared list must be empty and without an owner when the next item uses it, also
          // after a failed read, hence the scope guard.
          TScopeExit clear([&] {
            list->OwnerItem = nullptr;
            list->FreeAll();
          });
          netReader->ReadSortCollectionValue(list);
          // Children are never taken from an item stream: they come with
          // their own items' parent links.
          if (list->Count() > 0)
            AssertionFailed(Format("%s - %d - %d", {c ? c->GetDescription() : std::string(), FIdent, list->Count()}),
                            kClassifierModule, __LINE__);
        },
        nullptr, false);
    return;
  }
  TNetWriter* writer = AsNetWriter(filer);
  // The property is written only by a net writer with a SortColProvider while the collection
  // itself is being written. In other streams it is missing altogether.
  if (!writer || !writer->SortColProvider || !FCollection || !FCollection->IsWriting()) return;
  filer.DefineProperty(
      "Childs", nullptr,
      [this](TWriter& w) {
        // The list written is empty on purpose of form: the property keeps its place in the
        // stream, and the reader above accepts nothing but an empty list.
        tChildCollection list;
        list.OwnerItem = this;
        static_cast<TNetWriter&>(w).WriteSortCollectionValue(&list);
      },
      true);
}

TIntfPtr<IReferentItem> TClassifierItem::iGetLeafItem(int Index) {
  return TIntfPtr<IReferentItem>(qv::GetLeafItem(this, Index));
}

int TClassifierItem::GetLeafItemCount() { return qv::GetLeafItemCount(this); }

// Compares collections only; a true answer does not say that the item is a child of this one.
bool TClassifierItem::iIsOuterItem(IReferentItem* Item) { return IsLeafChild(this, ItemOf(Item)); }

bool TClassifierItem::iIsOuterLeafItem(int Index) { return IsLeafChild(this, qv::GetLeafItem(this, Index)); }

bool TClassifierItem::iIsChild(IReferentItem* Item) { return IsClassifierChild(this, ItemOf(Item)); }

bool TClassifierItem::iIsDescendant(IReferentItem* Item) { return IsClassifierDescendant(this, ItemOf(Item)); }

// ---- TClassifier ------------------------------------------------------------------

TClassifier::TClassifier() : FLeafCollections(std::make_unique<TLeafCollections>(this)) {}

TClassifier::~TClassifier() {
  try {
    // Helpers are detached before the root and the flat-tree helper go, so none of them is left
    // registered while the members are taken down.
    DetachHelpers();
    SetRootItem(nullptr);
    FFlatTreeHelper.reset();
    FLoadedChilds.reset();
    // Every leaf collection forgets the classifier, the last first.
    FLeafCollections->Guard = true;
    for (int32_t i = FLeafCollections->Count() - 1; i >= 0; --i) {
      // Delete clears Guard each time, so it is set again for each collection. Running from the
      // last index down keeps the remaining indexes valid.
      FLeafCollections->Guard = true;
      FLeafCollections->Delete(i);
    }
    FPendingChildLinks.clear();
  } catch (...) {  // catch-all: no throw
  }
}

void TClassifier::DetachHelpers() {
  std::vector<IChildCollectionHelper*> helpers;
  // The list is emptied before the helpers are told, so a helper that unregisters itself in
  // response finds nothing to erase and cannot disturb the loop.
  helpers.swap(FChildHelpers);
  for (IChildCollectionHelper* h : helpers) h->Detach();
}

bool TClassifier::GetSingleParentFlag(int32_t which) const {
  // Bit 0 answers for the classifier's own items, bit 1 for leaf items. A value of 2 thus gives
  // false for 0 and true for 1; other arguments give false.
  if (which == 0) return (SingleParentFlags & 1) != 0;
  if (which == 1) return (SingleParentFlags & 2) != 0;
  return false;
}

void TClassifier::SetRootItem(TClassifierItem* item) {
  // Setting the same root again does nothing, so FlatTree and FTreeLinkMode have to be settled
  // before the root is set; a later change is not picked up here.
  if (item == FRootItem) return;
  FRootItem = item;
  // FRootItem is the typed pointer for quick use and FRootHold the reference that goes with it;
  // both change together here.
  FRootHold = item ? TIntfPtr<IReferentItem>(static_cast<TReferentItem*>(item)) : TIntfPtr<IReferentItem>();
  // In a flat tree with link mode 0 the helper follows the root: it is made with the first root,
  // kept when one root replaces another, and dropped when there is none.
  if (!FlatTree || FTreeLinkMode != 0) return;
  if (!item) FFlatTreeHelper.reset();
  else if (!FFlatTreeHelper) FFlatTreeHelper = std::make_unique<TFlatTreeClassifierHelper>(this, this);
}

void TClassifier::InitRootItem() {
  // The root is the item with ident 0. It is created only if none was found and NeedsRootItem asks
  // for one.
  SetRootItem(dynamic_cast<TClassifierItem*>(FindItem(0)));
  if (FRootItem || !NeedsRootItem()) return;
  SetRootItem(dynamic_cast<TClassifierItem*>(AddNew(0)));
}

void TClassifier::RegisterChildHelper(IChildCollectionHelper* helper, bool atFront) {
  // A helper is registered at most once. The order of the list matters: FindChildHelper takes the
  // first match, and GetLeafItem numbers the children along it.
  if (!helper || std::find(FChildHelpers.begin(), FChildHelpers.end(), helper) != FChildHelpers.end()) return;
  if (atFront) FChildHelpers.insert(FChildHelpers.begin(), helper);
  else FChildHelpers.push_back(helper);
}

void TClassifier::UnregisterChildHelper(IChildCollectionHelper* helper) {
  FChildHelpers.erase(std::remove(FChildHelpers.begin(), FChildHelpers.end(), helper), FChildHelpers.end());
}

IChildCollectionHelper* TClassifier::FindChildHelper(TReferentCollection* collection) {
  for (IChildCollectionHelper* h : FChildHelpers)
    if (h->ServesCollection(collection)) return h;
  return nullptr;
}

const TPropInfo* TClassifier::GetParentPropInfo() {
  if (FParentPropInfo) return FParentPropInfo;
  // The class of a real item is preferred, as it can be more derived than the declared item class.
  // A failed lookup is not remembered, so the next call tries again, while a property once found
  // is kept.
  TClass cls = Count() > 0 ? ItemAt(0)->ClassType() : ItemClass();
  if (!cls || !cls->InheritsFrom(TClassifierItem::ClassInfo())) return nullptr;
  FParentPropInfo = cls->FindProp(MetaOf<TClassifierItem>(cls).GetParentFieldName());
  return FParentPropInfo;
}

TReferentItem* TClassifier::FindParentItem(TReferentItem* item) {
  // The item class may bring its own way to find a parent through its meta class. An item class
  // that is no classifier item falls back to the scan of TClassifierItem.
  TClass cls = ItemClass() && ItemClass()->InheritsFrom(TClassifierItem::ClassInfo()) ? ItemClass()
                                                                                       : TClassifierItem::ClassInfo();
  return MetaOf<TClassifierItem>(cls).FindParentInClassifier(this, item);
}

void TClassifier::AddChildLink(TReferentItem* parent, TReferentItem* child) {
  IChildCollectionHelper* helper = FindChildHelper(child->Collection());
  if (!helper) AssertionFailed(GetDescription() + " - " + CollectionDescription(child->Collection()), kClassifierModule, __LINE__);
  try {
    helper->AddChild(parent, child);
  } catch (const EAbortSafe&) {
    // A hook cancelled the link without an error.
  }
}

void TClassifier::RemoveChildLink(TReferentItem* parent, TReferentItem* child, bool inEdit) {
  IChildCollectionHelper* helper = FindChildHelper(child->Collection());
  if (!helper) AssertionFailed(GetDescription() + " - " + CollectionDescription(child->Collection()), kClassifierModule, __LINE__);
  // An EAbortSafe from a hook is not caught here, as it is in AddChildLink, so it reaches the
  // caller.
  helper->RemoveChild(parent, child, inEdit);
}

void TClassifier::ProcessInsertedParentInfo(TReferentItem* item, TNotifyChangeType type, int32_t origin) {
  if (!item) return;
  bool own = item->Collection() == this;
  // An item may be put under the root by itself only in a flat tree that has a root, and either
  // here in a classifier that is not remote or for an insertion of origin 0. Leaf items qualify
  // only when leaf children have a single parent.
  bool autoRoot = FlatTree && FRootItem && (!IsRemote() || (type == nInserted && origin == 0)) &&
                  (own || GetSingleParentFlag(1));
  bool single = GetSingleParentFlag(type == nLeafAdded ? 1 : 0);
  bool found = false;
  // For these origins each parent is found and, unless the classifier is remote, reported with its
  // own event; with the single-parent flag the first one ends the search. For other origins the
  // scan below only finds out whether a parent exists, and sends nothing.
  if (origin == 0 || (origin == 1 && !IsRemote())) {
    for (int32_t i = 0; i < Count(); ++i) {
      auto* p = dynamic_cast<TClassifierItem*>(ItemAt(i));
      if (!p || !IsClassifierChild(p, item)) continue;
      found = true;
      if (!IsRemote()) {
        LogRefArea(27, "ProcessInsertedParentInfo", {});
        p->PostChildAdded(item);
      }
      if (single) break;
    }
  } else if (autoRoot) {
    for (int32_t i = 0; i < Count() && !found; ++i) found = IsClassifierChild(ItemAt(i), item);
  }
  // Only an item without a parent is linked to the root. In a flat tree over itself the helper
  // already calls a new item a child of the root, so found is true and no second link is made. The
  // root itself is left out.
  if (autoRoot && !found && item != static_cast<TReferentItem*>(FRootItem)) AddChildLink(FRootItem, item);
}

void TClassifier::InternalRefAddChild(int32_t parentIdent, const std::string& serverName, int32_t childIdent) {
  TReferentItem* parent = FindItem(parentIdent);
  QV_ASSERT(parent, kClassifierModule, Format("TClassifier.InternalRefAddChild: no parent %d in %s", {parentIdent, Name()}));
  LogRefArea(27, "TClassifier.InternalRefAddChild - %d adding to %s(%d)", {childIdent, Name(), parentIdent});
  // A repeated request for a child that is already there ends quietly, without a new version or a
  // notification.
  if (FindLeafChild(parent, childIdent)) {
    LogRefArea(21,
               "TClassifier.InternalRefAddChild called from %s for already existing child %d at parent %d in %s. "
               "Skip adding and notifications.",
               {serverName, childIdent, parentIdent, GetDescription()});
    return;
  }
  // A child is attached through its own item's parent link, never by this
  // request.
  AssertionFailed(Format("TClassifier.InternalRefAddChild called from %s for child %d at parent %d in %s",
                         {serverName, childIdent, parentIdent, Name()}),
                  kClassifierModule, __LINE__);
}

void TClassifier::InternalRefDelChild(int32_t parentIdent, const std::string& serverName, int32_t childIdent) {
  TReferentItem* parent = FindItem(parentIdent);
  QV_ASSERT(parent, kClassifierModule, Format("TClassifier.InternalRefDelChild: no parent %d in %s", {parentIdent, Name()}));
  // Only leaf collections are searched, so a child from the classifier's own collection counts as
  // absent here. An absent child is logged and not treated as an error, which makes a repeated
  // delete harmless.
  if (TReferentItem* child = FindLeafChild(parent, childIdent)) {
    RemoveChildLink(parent, child, false);
    return;
  }
  LogRefArea(33, "TClassifier.InternalRefDelChild called from server \"%s\" for already absent child %d at parent %d in %s.",
             {serverName, childIdent, parentIdent, GetDescription()});
}

void TClassifier::SendChildModifiedEvent(TReferentItem* item, TReferentItem* child) {
  // Nothing is sent unless the child really hangs under the item. A changed child travels as
  // seItemChildAdded, the same event as a new one.
  if (!dynamic_cast<TClassifierItem*>(item) || !child || !IsClassifierChild(item, child)) return;
  BumpDataVersion();
  LogRefArea(21, "TClassifier.SendChildModifiedEvent", {});
  SendItemModifiedEvent(item->GetIdent(), seItemChildAdded, std::string(), std::string(), ChildKey(item, child), item);
}

tChildCollection* TClassifier::LoadedChilds() {
  if (!FLoadedChilds) FLoadedChilds = std::make_unique<tChildCollection>();
  return FLoadedChilds.get();
}

std::string TClassifier::GetDescription() const {
  std::string inner;
  // The descriptions nest: a leaf collection that is itself a classifier adds its own braces.
  // Without leaf collections the text ends in "{no childs}".
  if (FLeafCollections->Count() == 0) {
    inner = "no childs";
  } else {
    inner = "Childs:";
    for (int32_t i = 0; i < FLeafCollections->Count(); ++i)
      inner += (i ? ", " : "") + FLeafCollections->GetLeafCollection(i)->GetDescription();
  }
  return Format("%s {%s}", {TReferentCollection::GetDescription(), inner});
}

void TClassifier::FreeAll() {
  // The root is let go first, so that FRootItem does not outlive the items it belongs to.
  SetRootItem(nullptr);
  TReferentCollection::FreeAll();
}

void TClassifier::EndLoading(TObject* reader, int32_t deletedCount) {
  TReferentCollection::EndLoading(reader, deletedCount);
  FLeafCollectionCount = FLeafCollections->Count();
}

void TClassifier::PrepareDestroy() {
  // Items release the root link while they can still reach the classifier. The direct call below
  // covers a root that is not among the items.
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* item = dynamic_cast<TClassifierItem*>(ItemAt(i))) item->ReleaseRootLink();
  SetRootItem(nullptr);
  DetachHelpers();
  TReferentCollection::PrepareDestroy();
}

void TClassifier::DetachCollection(TReferentCollection* collection) {
  // Guard is set while the list is already being taken down, so a call that comes back in from
  // there must not delete a second time.
  if (FLeafCollections->Guard) return;
  for (int32_t i; (i = FLeafCollections->IndexOf(collection)) >= 0;) {
    // Set again in each round because Delete clears it, and cleared after the loop for the case
    // that the collection was not in the list.
    FLeafCollections->Guard = true;
    FLeafCollections->Delete(i);
  }
  FLeafCollections->Guard = false;
}

void TClassifier::InternalLoadFromProvider(bool wasLoaded) {
  // Leaf collections load before the classifier's own items, so the children are there when the
  // items arrive. One that is loaded but still at data version 0 is loaded again.
  for (int32_t i = 0; i < FLeafCollections->Count(); ++i) {
    TReferentCollection* leaf = FLeafCollections->GetLeafCollection(i);
    if (!(leaf->IsLoaded() && leaf->GetDataVersion() != 0)) leaf->LoadFromProvider(true);
  }
  if (Provider() || ItemSaveLoad()) {
    TReferentCollection::InternalLoadFromProvider(wasLoaded);
    InitRootItem();
  }
}

void TClassifier::InternalLoadFromServer(bool& received, bool fromEvent) {
  for (int32_t i = 0; i < FLeafCollections->Count(); ++i) {
    TReferentCollection* leaf = FLeafCollections->GetLeafCollection(i);
    if (leaf->IsRemote() && !leaf->Synchronised) leaf->LoadFromServer(false, "InternalLoadFromServer: load leaf collection");
  }
  TReferentCollection::InternalLoadFromServer(received, fromEvent);
  // Here the root is only looked up, not created as in InitRootItem: a classifier filled from a
  // server takes the root the server has.
  if (!FRootItem) SetRootItem(dynamic_cast<TClassifierItem*>(FindItem(0)));
}

void TClassifier::InternalProcessEvent(const std::string& sender, TRefEventUserInfo& event) {
  // A deferred classifier follows its store entry only.
  if (IsDeferred()) return TReferentCollection::InternalProcessEvent(sender, event);
  switch (event.EventType) {
    case seItemChildAdded:
    case seItemChildDeleted:
      // The children's own items carry the link; the event only moves the
      // version on and travels on to this server's clients.
      SetDataVersion(event.DataVersion);
      ForwardEvent(event);
      return;
    case seItemChildsChanged:
      AssertionFailed("Not implemented", kClassifierModule, __LINE__);
    default:
      TReferentCollection::InternalProcessEvent(sender, event);
  }
}

void TClassifier::NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                               int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyBefore(ident, item, argument, other, origin, change);
  auto* ci = dynamic_cast<TClassifierItem*>(item);
  // Before a change to an item, each child's collection hears that the parent changes. The root is
  // left out, so a change to it does not run through the whole tree.
  if ((change == nUpdated || change == nDeleted || change == nBlobChanged) && ci && ci != FRootItem && ci->Collection() == this) {
    std::vector<TReferentItem*> children;
    // Gathered into a list first, since the hooks called below could change the collections being
    // walked.
    ci->ForEachChild({}, AddToList, &children);
    for (TReferentItem* child : children)
      if (child->Collection()) child->Collection()->NotifyBefore(child->GetIdent(), child, 0, item, origin, nParentChanged);
  } else if (change == nLeafRemoved && item) {
    for (int32_t i = 0; i < Count(); ++i) {
      TReferentItem* p = ItemAt(i);
      if (!IsClassifierChild(p, item)) continue;
      // Once the leaf item is gone, nobody can tell who its parents were. The links are therefore
      // noted now, one for each parent, and NotifyAfter uses them up.
      FPendingChildLinks.push_back({p, item});
      TReferentCollection::NotifyBefore(item->GetIdent(), item, 0, p, origin, nLeafChildRemoved);
    }
  }
}

void TClassifier::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                              int32_t origin, TNotifyChangeType change) {
  auto* ci = dynamic_cast<TClassifierItem*>(item);
  if (change == nLeafRemoved && item) {
    // The links noted before the deletion, newest first. Other origins drop
    // them silently: the items may not outlive the notification.
    for (size_t i = FPendingChildLinks.size(); i-- > 0;) {
      // Copied by value, because the entry is erased before it is used. Counting down keeps the
      // indexes still to come valid: with links for X, Y, X and item X, entry 2 goes, entry 1
      // stays, then entry 0 goes.
      TRefItemLink link = FPendingChildLinks[i];
      if (link.Child != item) continue;
      FPendingChildLinks.erase(FPendingChildLinks.begin() + static_cast<std::ptrdiff_t>(i));
      if (origin != 0 && origin != 1) continue;
      TReferentCollection::NotifyAfter(item->GetIdent(), item, 0, link.Parent, origin, nLeafChildRemoved);
      if (auto* p = dynamic_cast<TClassifierItem*>(link.Parent)) p->PostChildDeleted(item);
    }
  } else if (origin == 0 || origin == 1) {
    if ((change == nUpdated || change == nBlobChanged) && ci && ci != FRootItem && ci->Collection() == this) {
      std::vector<TReferentItem*> children;
      ci->ForEachChild({}, AddToList, &children);
      for (TReferentItem* child : children)
        if (child->Collection()) child->Collection()->NotifyAfter(child->GetIdent(), child, 0, item, origin, nParentChanged);
    } else if (change == nLeafAdded) {
      // Leaf items look for their parents before the inherited notification below; the
      // classifier's own inserted items do so after it, and only for origin 0.
      ProcessInsertedParentInfo(item, nLeafAdded, origin);
    }
  }
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  if (origin == 0 && change == nInserted) ProcessInsertedParentInfo(item, nInserted, 0);
}

bool TClassifier::IsForeignItem(IReferentItem* item) {
  auto* ci = dynamic_cast<TClassifierItem*>(ItemOf(item));
  // Belonging to this collection is not enough: the item must also be the very object stored under
  // its ident. A separate copy with the same ident is foreign, and so is null.
  return !(ci && ci->Collection() == this && FindItem(ci->GetIdent()) == ci);
}

TIntfPtr<IClassifierItem> TClassifier::GetParentItem(IReferentItem* item) {
  return ClassifierItemIntf(FindParentItem(ItemOf(item)));
}

TIntfPtr<IClassifierItem> TClassifier::GetClassifierItem(int32_t index) { return ClassifierItemIntf(GetItemOrNil(index)); }

// The root is not counted: 10 items including the root give 9.
int32_t TClassifier::GetClassifierItemCount() { return Count() - (FRootItem ? 1 : 0); }

// ---- functions over classifier items ----------------------------------------------

bool IsClassifierChild(TReferentItem* parent, TReferentItem* item) {
  TClassifier* c = ClassifierOf(parent);
  if (!c || !item || !item->Collection()) return false;
  // The helper is chosen by the collection of the child, so an item from a collection that no
  // helper serves is no child of anything here.
  IChildCollectionHelper* h = c->FindChildHelper(item->Collection());
  return h && h->IsChild(parent, item);
}

bool IsClassifierDescendant(TReferentItem* parent, TReferentItem* item) {
  if (!parent || !item) return false;
  std::vector<TReferentItem*> stack{parent};
  std::set<TReferentItem*> seen;
  while (!stack.empty()) {
    TReferentItem* p = stack.back();
    stack.pop_back();
    // The set ends the search in trees whose links form a loop or share a branch.
    if (!seen.insert(p).second) continue;
    if (IsClassifierChild(p, item)) return true;
    int32_t n = GetLeafItemCount(p);
    for (int32_t i = 0; i < n; ++i)
      if (TReferentItem* child = GetLeafItem(p, i); dynamic_cast<TClassifierItem*>(child)) stack.push_back(child);
  }
  return false;
}

int32_t GetLeafItemCount(TReferentItem* parent) {
  TClassifier* c = ClassifierOf(parent);
  if (!c) return 0;
  int32_t n = 0;
  for (IChildCollectionHelper* h : c->ChildHelpers()) n += h->GetChildCount(parent);
  return n;
}

TReferentItem* GetLeafItem(TReferentItem* parent, int32_t index) {
  TClassifier* c = ClassifierOf(parent);
  if (!c || index < 0) return nullptr;
  for (IChildCollectionHelper* h : c->ChildHelpers()) {
    int32_t n = h->GetChildCount(parent);
    if (index < n) return h->GetChild(parent, index);
    // The children of all helpers form one run of numbers. With helpers of 3 and 4 children, index
    // 5 is not below 3, becomes 2, and names the third child of the second helper; index 7 runs
    // past both and gives null.
    index -= n;
  }
  return nullptr;
}

bool IsLeafChild(TReferentItem* parent, TReferentItem* child) {
  return parent && child && child->Collection() != parent->Collection();
}

TReferentItem* FindLeafChild(TReferentItem* parent, int32_t ident) {
  TClassifier* c = ClassifierOf(parent);
  if (!c) return nullptr;
  for (int32_t i = 0; i < c->LeafCollections().Count(); ++i) {
    // The same ident can occur in several leaf collections, so finding the item is not enough: the
    // search goes on until one is also a child of this parent.
    TReferentItem* item = c->LeafCollections().GetLeafCollection(i)->FindItem(ident);
    if (item && IsClassifierChild(parent, item)) return item;
  }
  return nullptr;
}

bool IsLiveItem(TReferentItem* item) { return item && item->Collection() && !item->IsDeleted(); }

TReferentItem* findParent4(int32_t number, TReferentItem* item) {
  auto* c = dynamic_cast<TClassifier*>(GetReferenceByNumber(number, true, true));
  QV_ASSERT(c, kClassifierModule, "classif.findParent4: illegal 'Collection' parameter");
  return c->FindParentItem(item);
}

void ListItemParents(int32_t number, TReferentItem* item, std::vector<TReferentItem*>& list, int32_t flags) {
  // Builds the path from the top down by putting each further parent in front. Bit 2 of flags
  // includes the item itself, bit 1 keeps the root. For the path 0, 3, 7 and item 7, flags 0 give
  // 3; flags 1 give 0, 3; flags 2 give 3, 7; flags 3 give all three. The list is not cleared, and
  // entries already in it end the walk like a loop, so it should come in empty.
  TReferentItem* at = (flags & 2) ? item : findParent4(number, item);
  // A chain that comes back to an item already listed is a loop in stored
  // data: it ends there.
  while (at && std::find(list.begin(), list.end(), at) == list.end()) {
    list.insert(list.begin(), at);
    at = findParent4(number, at);
  }
  if (!list.empty() && list.front()->GetIdent() == 0 && !(flags & 1)) list.erase(list.begin());
}

void ListClassifierChildren(TReferentItem* item, std::vector<TReferentItem*>& list, TReferentCollection* collection) {
  // Cleared before the type test, so an item that is no classifier item leaves an empty list and
  // not old entries.
  list.clear();
  auto* ci = dynamic_cast<TClassifierItem*>(item);
  if (!ci) return;
  if (collection) ci->ForEachChildIn({}, {collection}, AddToList, &list);
  else ci->ForEachChild({}, AddToList, &list);
}

// ---- the server requests ----------------------------------------------------------

namespace {
// Finds the classifier and the parent of a child request and checks the
// calling station before anything changes.
TClassifier* CheckChildRequest(const char* function, const std::string& callerStation,
                               const std::string& collectionName, int32_t parentIdent, int32_t editKind) {
  CheckReferenceServerCaller(function, callerStation);
  auto* c = dynamic_cast<TClassifier*>(GetReferenceByName(collectionName, true, true));
  if (!c) {
    LogRefArea(0, "%s refused: %s is not a classifier", {std::string(function), collectionName});
    throw EBaseReferentException(Format("%s: collection %s is not a classifier", {std::string(function), collectionName}));
  }
  TReferentItem* parent = c->FindItem(parentIdent);
  QV_ASSERT(parent, kClassifierModule, Format("%s: no parent %d in %s", {std::string(function), parentIdent, c->Name()}));
  TRefSynchronizer* sync = c->Synchronizer();
  // A classifier without a synchronizer has nothing to check the right against, so the request is
  // refused as well.
  if (!sync || !sync->CheckRight(c->ChildRight, callerStation)) {
    LogRefArea(0, "%s refused for station \"%s\": no right %d on %s",
               {std::string(function), callerStation, c->ChildRight, c->Name()});
    RaiseRefError(610, "You should have the right '%s' to perform this operation.", {std::to_string(c->ChildRight)});
  }
  // InternalRefDelChild goes straight to RemoveChildLink and so passes by the CheckCanEdit call in
  // TClassifierItem::RemoveChild; this line makes that check for it.
  parent->CheckCanEdit(editKind);
  return c;
}
}  // namespace

void ServerRefAddChild(const std::string& callerStation, const std::string& collectionName, int32_t parentIdent,
                       const std::string& serverName, int32_t childIdent) {
  TClassifier* c = CheckChildRequest("RefAddChild", callerStation, collectionName, parentIdent, 3);
  c->InternalRefAddChild(parentIdent, serverName, childIdent);
}

void ServerRefDeleteChild(const std::string& callerStation, const std::string& collectionName, int32_t parentIdent,
                          const std::string& serverName, int32_t childIdent) {
  // Kind 5 is the one RemoveChild asks for, as kind 3 in ServerRefAddChild is the one for adding a
  // leaf child; the pairs have to stay in step.
  TClassifier* c = CheckChildRequest("RefDeleteChild", callerStation, collectionName, parentIdent, 5);
  c->InternalRefDelChild(parentIdent, serverName, childIdent);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EAbortSafe)
QV_CLASS_IMPL(TChildInfo)
QV_CLASS_IMPL(tChildCollection)
QV_CLASS_IMPL(TFlatTreeClassifierHelper)
QV_CLASS_IMPL(TClassifierItem)
QV_CLASS_IMPL(TClassifier)
}  // namespace qv
