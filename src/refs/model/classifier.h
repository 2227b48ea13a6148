#pragma once
// Classifier trees: a TClassifier is a reference collection whose items (the
// groups) form a tree. Children live in the classifier itself (tree children)
// or in leaf collections attached to it; every child names its parent in a
// parent-link property ("PARENT" by default), and child helpers (indexes over
// that property, refs/childcoll.h) answer who the children of a parent are.
// An own item with ident 0 may stand above the top level as the root.
// Contract: docs/reference-data.md "Classifier trees".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/object/referint.h"
#include "base/text/varrecut.h"
#include "refs/model/referent.h"

namespace qv {

class TClassifier;
class TClassifierItem;
class TChildReferentCollectionHelper;

// Raised by a child hook to cancel the linking of a child without an error:
// AddChildLink swallows it and the child is simply not linked.
QV_EXCEPTION_CLASS(EAbortSafe, Exception)

// Called for every child of an enumeration; setting stop ends it.
using TChildProc = void (*)(void* data, TReferentItem* parent, TReferentItem* child, bool& stop, TOpenArray args);

// A child helper: answers, for one collection (the served collection), which
// of its items are children of a parent item of the owning classifier, and
// attaches or detaches children by writing their parent links. The owning
// classifier (or the served collection's index list) owns the object; the
// reference count does nothing.
// GUID {7255794D-E886-456E-8CB8-2E621FDA38EF}
class IChildCollectionHelper : public virtual IInterface {
 public:
  virtual int32_t GetChildCount(TReferentItem* parent) = 0;
  // The index-th child of parent; nil out of range.
  virtual TReferentItem* GetChild(TReferentItem* parent, int32_t index) = 0;
  virtual void ForEachChild(TReferentItem* parent, TOpenArray args, bool& stop, TChildProc proc, void* data) = 0;
  virtual bool IsChild(TReferentItem* parent, TReferentItem* item) = 0;
  virtual bool ServesCollection(TReferentCollection* collection) = 0;
  // Clears the child's parent link (posting the child unless inEdit lets
  // the caller post it).
  virtual void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) = 0;
  // Sets the child's parent link.
  virtual void AddChild(TReferentItem* parent, TReferentItem* child) = 0;
  // Forgets the owning classifier.
  virtual void Detach() = 0;
  virtual TClassifier* GetOwner() = 0;
  // The parent named by the child's link (ident and item; nil when none).
  virtual TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) = 0;
};

// What code that does not know the classifier's class asks of it; the
// collection operations come through its IReferentCollection.
// GUID {D0E28A8F-C2F1-46F4-8ED0-30740709A9CE}
class IClassifier : public virtual IInterface {
 public:
  // False when item is a classifier item found among this classifier's items.
  virtual bool IsForeignItem(IReferentItem* item) = 0;
  virtual TIntfPtr<IClassifierItem> GetParentItem(IReferentItem* item) = 0;
  // The own item at index in ident order (the root counts); nil out of range.
  virtual TIntfPtr<IClassifierItem> GetClassifierItem(int32_t index) = 0;
  // The number of own items, less one when a root item exists.
  virtual int32_t GetClassifierItemCount() = 0;
};

// One child of an item in a "Childs" list: the key is the child's ident, with
// bit 31 set for a tree child (a child in the parent's own collection).
class TChildInfo : public TIdentItem {
  QV_CLASS(TChildInfo, TIdentItem)
 public:
  TChildInfo(bool isLeaf, int32_t ident) : IsLeaf(isLeaf), Ident(ident) {}
  // From a key (the stream's ident).
  explicit TChildInfo(int32_t key)
      : IsLeaf((static_cast<uint32_t>(key) & 0x80000000u) == 0),
        Ident(static_cast<int32_t>(static_cast<uint32_t>(key) & 0x7FFFFFFFu)) {}
  int32_t GetIdent() const override {
    return IsLeaf ? Ident : static_cast<int32_t>(static_cast<uint32_t>(Ident) | 0x80000000u);
  }
  bool IsLeaf = true;
  int32_t Ident = 0;
};

// The children of one item as a "Childs" list of the item stream. A single
// entry is never removed by position.
class tChildCollection : public TSortCollection {
  QV_CLASS(tChildCollection, TSortCollection)
 public:
  tChildCollection();
  ~tChildCollection() override;
  void DeleteAt(int32_t index) override;
  // "Childs of <name>(<code>) from <collection caption>".
  std::string GetCaption() const override;
  TReferentItem* OwnerItem = nullptr;
};

// A parent and child pair, kept between the before and after notifications
// of a leaf item's deletion (neither is owned).
struct TRefItemLink {
  TReferentItem* Parent = nullptr;
  TReferentItem* Child = nullptr;
};

// The helper of a flat tree: every item of Source (but the hidden ones) is a
// child of the owner's root item (ident 0). It stores nothing; positions map
// over Source, skipping the root when Source is the classifier itself and the
// item with ident -1 of the cash-station list ("TCashesList").
class TFlatTreeClassifierHelper : public TObject, public IChildCollectionHelper {
  QV_CLASS(TFlatTreeClassifierHelper, TObject)
 public:
  TFlatTreeClassifierHelper(TReferentCollection* source, TClassifier* owner);
  ~TFlatTreeClassifierHelper() override;
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  int32_t GetChildCount(TReferentItem* parent) override;
  TReferentItem* GetChild(TReferentItem* parent, int32_t index) override;
  void ForEachChild(TReferentItem* parent, TOpenArray args, bool& stop, TChildProc proc, void* data) override;
  bool IsChild(TReferentItem* parent, TReferentItem* item) override;
  bool ServesCollection(TReferentCollection* collection) override;
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;
  void Detach() override { FOwner = nullptr; }
  TClassifier* GetOwner() override { return FOwner; }
  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;
  int32_t SkipCount() const { return FSkipCount; }

 private:
  bool HidesCashItem() const;
  void AssertParentIsRoot(TReferentItem* parent, TReferentItem* child);
  TReferentCollection* FSource;
  TClassifier* FOwner;
  int32_t FSkipCount = 0;
};

// The leaf collections of a classifier, in attachment order. Attaching makes
// the leaf report its inserts and deletions to the classifier (nLeafAdded,
// nLeafRemoved) and, with leaf link mode 2, gives it a child helper over its
// parent property; detaching undoes both. A collection stands at most once.
class TLeafCollections {
 public:
  explicit TLeafCollections(TClassifier* owner) : FOwner(owner) {}
  // Attaches collection (an object that is not a reference collection is an
  // assertion failure); answers its position, the existing one when it is
  // already attached.
  int32_t AddLeafCollection(TObject* collection);
  // The collection at index; nil outside 0 .. count - 1.
  TReferentCollection* GetLeafCollection(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  int32_t IndexOf(const TReferentCollection* collection) const;
  // Detaches the collection at index.
  void Delete(int32_t index);
  bool Guard = false;

 private:
  TClassifier* FOwner;
  std::vector<TReferentCollection*> FItems;
};

// ---------------------------------------------------------------------------

// An item of a classifier (a group). Its children are found through the
// classifier's child helpers; AddChild and RemoveChild attach and detach
// them after the rights and loop checks, and the child hooks notify the
// collections and send the child events of the master copy.
//
// IClassifierItem is a virtual base so that a subclass may add an interface
// derived from it (INamedClassifierItem) and still hold one IClassifierItem.
class TClassifierItem : public TRestrictedReferentItem, public virtual IClassifierItem {
  QV_CLASS(TClassifierItem, TRestrictedReferentItem)
 public:
  using TRestrictedReferentItem::TRestrictedReferentItem;

  class Meta : public TRestrictedReferentItem::Meta {
   public:
    // The own item of classifier that has item as a child (nil for nil or
    // the root, or when item's class fits neither the classifier's item
    // class nor one of its leaf collections').
    virtual TReferentItem* FindParentInClassifier(TClassifier* classifier, TReferentItem* item) const;
    // The parent-link property of the class.
    virtual std::string GetParentFieldName() const { return "PARENT"; }
  };

  virtual bool IsAssignChildsOnServerStored() const { return false; }
  virtual bool GetAssignChildsOnServer() const { return false; }
  virtual void SetAssignChildsOnServer(bool) {}
  // Server side: adds a copy of every item of list as a child; a failing
  // copy is logged (360) and the next one follows.
  virtual void ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                                    const std::vector<TReferentItem*>& list);
  // The child hooks, called around every change of a parent link.
  virtual void BeforeAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin);
  virtual void AfterAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin);
  virtual void BeforeRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin);
  virtual void AfterRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin);
  // Attaches child: 364 for a negative ident; rights (edit kinds 3/6 for a
  // leaf, 4 for a tree child); the parent-loop check; 450 (logged) for a new
  // leaf item from a collection that is not a leaf collection; then the
  // link. Every check runs before anything changes.
  virtual void AddChild(TReferentItem* child, bool isLeaf);
  // Detaches child when it is a child (edit kind 5 unless inEdit).
  virtual void RemoveChild(TReferentItem* child, bool isLeaf, bool inEdit);

  void ForEachChild(TOpenArray args, TChildProc proc, void* data);
  // Only the helpers that serve collections, in the order given (none: all).
  void ForEachChildIn(TOpenArray args, const std::vector<TReferentCollection*>& collections, TChildProc proc,
                      void* data);
  void ForEachChildInRefNos(TOpenArray args, const std::vector<int32_t>& numbers, TChildProc proc, void* data);
  bool HasChildren(std::string& collectionName) override;
  TClassifier* GetClassifier() const;
  // The child events of the master copy (seItemChildAdded, seItemChildDeleted).
  void PostChildAdded(TReferentItem* child);
  void PostChildDeleted(TReferentItem* child);
  void RemoveFromCollection() override;
  void AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps, const std::string& station) override;

  // IClassifierItem (and IReferentItem again: the same implementation).
  TIntfPtr<IReferentItem> iGetLeafItem(int Index) override;
  int GetLeafItemCount() override;
  bool iIsOuterItem(IReferentItem* Item) override;
  bool iIsOuterLeafItem(int Index) override;
  bool iIsChild(IReferentItem* Item) override;
  bool iIsDescendant(IReferentItem* Item) override;
  int32_t _AddRef() override { return TReferentItem::_AddRef(); }
  int32_t _Release() override { return TReferentItem::_Release(); }
  int GetIdent() override { return FIdent; }
  int32_t GetIdent() const override { return FIdent; }
  int iGetBLOBPart(const char* Name, bool& More, int Offset, int Count, void* Buffer) override {
    return TReferentItem::iGetBLOBPart(Name, More, Offset, Count, Buffer);
  }
  int iGetName(char* Buffer, int Size) override { return TReferentItem::iGetName(Buffer, Size); }
  TIntfPtr<IReferentCollection> iGetCollection() override { return TReferentItem::iGetCollection(); }
  int iGetMainName(char* Buffer, int Size) override { return TReferentItem::iGetMainName(Buffer, Size); }
  int iGetAltName(char* Buffer, int Size) override { return TReferentItem::iGetAltName(Buffer, Size); }
  int32_t GetCode() override { return TReferentItem::GetCode(); }
  int iGetBLOBLength(const char* Name) override { return TReferentItem::iGetBLOBLength(Name); }
  TObject* iGetObject() override { return this; }
  void GetSecondaryOrderKey(int OrderType, std::string& Key) override {
    TReferentItem::GetSecondaryOrderKey(OrderType, Key);
  }
  bool iClassNameIs(const char* Name) override { return TReferentItem::iClassNameIs(Name); }
  bool iGetOrdProperty(const char* Name, intptr_t& Value) override {
    return TReferentItem::iGetOrdProperty(Name, Value);
  }
  bool iGetInt64Property(const char* Name, int64_t& Value) override {
    return TReferentItem::iGetInt64Property(Name, Value);
  }
  bool iGetStrProperty(const char* Name, char* Buffer, int& Size) override {
    return TReferentItem::iGetStrProperty(Name, Buffer, Size);
  }
  bool iGetDoubleProperty(const char* Name, double& Value) override {
    return TReferentItem::iGetDoubleProperty(Name, Value);
  }

 protected:
  // "Childs": always read (accepted only empty); written only while the
  // item's collection is being written by a writer with a collection
  // provider, which fills the list.
  void DefineProperties(TFiler& filer) override;

 private:
  friend class TClassifier;
  void CheckCanAddChild(TReferentItem* child, bool isLeaf);
  void CheckParentLoop(TReferentItem* child);
  void ServerAssignChild(TReferentItem* sourceChild);
  void ReleaseRootLink();
  bool GetAssignChildsOnServerProp() const { return GetAssignChildsOnServer(); }
  void SetAssignChildsOnServerProp(bool v) { SetAssignChildsOnServer(v); }
  bool IsAssignChildsOnServerStoredProp() const { return IsAssignChildsOnServerStored(); }
  QV_PROPERTIES {
    QV_PROP(AssignChildsOnServer, GetAssignChildsOnServerProp, SetAssignChildsOnServerProp)
        .QV_STORED(IsAssignChildsOnServerStoredProp);
  }
};

// ---------------------------------------------------------------------------

class TClassifier : public TReferentCollection, public IClassifier {
  QV_CLASS(TClassifier, TReferentCollection)
 public:
  TClassifier();
  ~TClassifier() override;

  int32_t _AddRef() override { return TReferentCollection::_AddRef(); }
  int32_t _Release() override { return TReferentCollection::_Release(); }

  // Configuration (by the catalogue's loader, before the leaf collections
  // are attached and the classifier is loaded).
  // bit 0: an own item has at most one parent; bit 1: a leaf item has at most
  // one parent, and leaf items without one go under the root of a flat tree.
  uint8_t SingleParentFlags = 0;
  // Every own item but the root is a child of the root, and so is every
  // parentless leaf item when bit 1 of SingleParentFlags is set.
  bool FlatTree = false;
  // 2 (the default): each leaf collection gets a child helper over the
  // property named ParentFieldName.
  uint8_t LeafLinkMode = 2;
  std::string ParentFieldName = "PARENT";
  uint8_t TreeLinkMode() const { return FTreeLinkMode; }
  // 0: own items carry no parent link; 2: they name their parent (an own
  // item) in the parent property of their class, indexed by a child helper
  // over the classifier itself (an item class that is no classifier item
  // class is an assertion failure).
  void SetTreeLinkMode(uint8_t mode);
  bool GetSingleParentFlag(int32_t which) const;
  virtual bool IsSpecialTree() { return false; }

  TLeafCollections& LeafCollections() { return *FLeafCollections; }
  // The published LeafCollectionCount reads the live count; the cache is
  // written at the end of every load.
  int32_t GetLeafCollectionCount() const { return FLeafCollections->Count(); }
  int32_t LeafCollectionCountCache() const { return FLeafCollectionCount; }

  // Root item (ident 0).
  TClassifierItem* GetRootItem() const { return FRootItem; }
  void SetRootItem(TClassifierItem* item);
  // The item with ident 0 becomes the root; when there is none and
  // NeedsRootItem holds, one is created.
  void InitRootItem();
  bool NeedsRootItem() const { return FTreeLinkMode != 0 || FlatTree; }
  TFlatTreeClassifierHelper* FlatTreeHelper() const { return FFlatTreeHelper.get(); }

  // Child helpers: the flat-tree helper first, the others in registration
  // order; each stands once.
  void RegisterChildHelper(IChildCollectionHelper* helper, bool atFront);
  void UnregisterChildHelper(IChildCollectionHelper* helper);
  const std::vector<IChildCollectionHelper*>& ChildHelpers() const { return FChildHelpers; }
  // The first helper that serves collection; nil when none.
  IChildCollectionHelper* FindChildHelper(TReferentCollection* collection);
  // The parent-link property of the item class (cached).
  const TPropInfo* GetParentPropInfo();

  TReferentItem* FindParentItem(TReferentItem* item);
  TReferentItem* GetItemOrNil(int32_t index) const { return GetSortCollectionItem(const_cast<TClassifier*>(this), index); }
  // Links child under parent through the helper of child's collection (an
  // assertion failure when none); EAbortSafe from a hook is swallowed.
  void AddChildLink(TReferentItem* parent, TReferentItem* child);
  void RemoveChildLink(TReferentItem* parent, TReferentItem* child, bool inEdit);
  // After an insertion (nInserted of an own item, nLeafAdded of a leaf
  // item): posts the child events of its parents and links a parentless
  // item of a flat tree under the root.
  void ProcessInsertedParentInfo(TReferentItem* item, TNotifyChangeType type, int32_t origin);
  // The server side of "RefAddChild" and "RefDeleteChild" (the callers check
  // the station first: ServerRefAddChild / ServerRefDeleteChild).
  void InternalRefAddChild(int32_t parentIdent, const std::string& serverName, int32_t childIdent);
  void InternalRefDelChild(int32_t parentIdent, const std::string& serverName, int32_t childIdent);
  // The child-added event for a modified child of item, whatever the
  // synchronizer, remoteness and load state.
  void SendChildModifiedEvent(TReferentItem* item, TReferentItem* child);
  // The list that a "Childs" pseudo-property is read into (created on first
  // use).
  tChildCollection* LoadedChilds();

  // Overrides.
  std::string GetDescription() const override;
  void FreeAll() override;
  void EndLoading(TObject* reader, int32_t deletedCount) override;
  void AfterLoad(uint8_t kind) override;
  void PrepareDestroy() override;
  void DetachCollection(TReferentCollection* collection) override;
  void InternalLoadFromProvider(bool wasLoaded) override;
  void InternalLoadFromServer(bool& received, bool fromEvent) override;
  void InternalProcessEvent(const std::string& sender, TRefEventUserInfo& event) override;
  void NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                    TNotifyChangeType change) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;

  // IClassifier.
  bool IsForeignItem(IReferentItem* item) override;
  TIntfPtr<IClassifierItem> GetParentItem(IReferentItem* item) override;
  TIntfPtr<IClassifierItem> GetClassifierItem(int32_t index) override;
  int32_t GetClassifierItemCount() override;

 private:
  friend class TLeafCollections;
  friend class TClassifierItem;
  void LeafAttached(TReferentCollection* leaf);
  void LeafDetached(TReferentCollection* leaf, bool guard);
  void DetachHelpers();
  void SetLeafCollectionCountProp(int32_t v) { FLeafCollectionCount = v; }
  int32_t GetLeafCollectionCountProp() const { return GetLeafCollectionCount(); }
  QV_PROPERTIES { QV_PROP(LeafCollectionCount, GetLeafCollectionCountProp, SetLeafCollectionCountProp); }

  TClassifierItem* FRootItem = nullptr;
  TIntfPtr<IReferentItem> FRootHold;
  std::unique_ptr<TFlatTreeClassifierHelper> FFlatTreeHelper;
  std::unique_ptr<TLeafCollections> FLeafCollections;
  uint8_t FTreeLinkMode = 0;
  int32_t FLeafCollectionCount = 0;
  std::vector<IChildCollectionHelper*> FChildHelpers;
  // The helpers this classifier made for its leaf collections (each is
  // owned by the leaf's index list).
  std::vector<std::pair<TReferentCollection*, TChildReferentCollectionHelper*>> FLeafHelpers;
  const TPropInfo* FParentPropInfo = nullptr;
  std::unique_ptr<tChildCollection> FLoadedChilds;
  std::vector<TRefItemLink> FPendingChildLinks;
};

// ---------------------------------------------------------------------------
// Functions over classifier items (a nil item gives false, 0 or nil).

bool IsClassifierChild(TReferentItem* parent, TReferentItem* item);
bool IsClassifierDescendant(TReferentItem* parent, TReferentItem* item);
// Children summed over the helpers of parent's classifier, in helper order.
int32_t GetLeafItemCount(TReferentItem* parent);
TReferentItem* GetLeafItem(TReferentItem* parent, int32_t index);
// child lies in another collection than parent.
bool IsLeafChild(TReferentItem* parent, TReferentItem* child);
// The first item with ident, in the leaf collections in their order, that is
// a child of parent.
TReferentItem* FindLeafChild(TReferentItem* parent, int32_t ident);
bool IsLiveItem(TReferentItem* item);
// The parent of item in the classifier with that fixed number (waiting for
// its load); a collection that is no classifier is an assertion failure.
TReferentItem* findParent4(int32_t number, TReferentItem* item);
// The chain of parents, top first. Flags bit 1 (2): start with item itself;
// bit 0 (1): keep a root (ident 0) at the top.
void ListItemParents(int32_t number, TReferentItem* item, std::vector<TReferentItem*>& list, int32_t flags);
// Every child of item (only those of collection when given), in helper order.
void ListClassifierChildren(TReferentItem* item, std::vector<TReferentItem*>& list,
                            TReferentCollection* collection = nullptr);

// The server functions "RefAddChild" and "RefDeleteChild". callerStation is
// the kernel's identity of the calling station (never a name taken from the
// request); serverName, the name the request carries, only reaches the log.
// Before anything changes: the reference-server caller check, the
// collection's ChildRight through its synchronizer's CheckRight for the
// caller, and the parent's CheckCanEdit. A refusal is logged and raised.
void ServerRefAddChild(const std::string& callerStation, const std::string& collectionName, int32_t parentIdent,
                       const std::string& serverName, int32_t childIdent);
void ServerRefDeleteChild(const std::string& callerStation, const std::string& collectionName, int32_t parentIdent,
                          const std::string& serverName, int32_t childIdent);

}  // namespace qv
