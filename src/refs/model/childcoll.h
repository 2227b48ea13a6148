#pragma once
// Child indexes of classifier trees and the counted item list of the export
// writers. A child index serves one collection (the classifier itself or one
// of its leaf collections) and keeps its items ordered by (parent ident,
// child ident), 8-byte keys whose byte order is numeric order, so the
// children of one parent are adjacent in ident order. Contract:
// docs/reference-data.md "Classifier trees".
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/intfobj.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"

namespace qv {

// The base of child indexes (the catalogue derives its own parent indexes
// from it, with longer keys that start with the parent's ident). Entries are
// the served collection's items; only items with an ident above 0 are
// indexed.
class TCustomChildReferentCollectionHelper : public TRefCollectionIndex, public IChildCollectionHelper {
  QV_CLASS(TCustomChildReferentCollectionHelper, TRefCollectionIndex)
 public:
  TCustomChildReferentCollectionHelper(TClassifier* owner, TReferentCollection* served);
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }

  // Position of the first entry of parentIdent (the insertion point of
  // (parentIdent, 0)); true when an entry of that parent stands there.
  virtual bool FindFirstChild(int32_t parentIdent, int32_t& position);
  virtual TReferentItem* GetEntryItem(TReferentItem* entry) { return entry; }
  // The key of two idents; any other count is an assertion failure.
  virtual std::string MakeStrKey(const std::vector<int32_t>& idents);
  bool KeyStartsWithParent(const std::string& key, int32_t parentIdent) const;

  // IChildCollectionHelper.
  int32_t GetChildCount(TReferentItem* parent) override;
  TReferentItem* GetChild(TReferentItem* parent, int32_t index) override;
  void ForEachChild(TReferentItem* parent, TOpenArray args, bool& stop, TChildProc proc, void* data) override;
  bool IsChild(TReferentItem* parent, TReferentItem* item) override;
  void Detach() override { FOwner = nullptr; }
  TClassifier* GetOwner() override { return FOwner; }
  // No parent in this class.
  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;

  // TRefCollectionIndex.
  std::string GetName() const override;
  bool Accepts(TReferentItem* item) override { return item && item->GetIdent() > 0; }

 protected:
  TClassifier* FOwner;
};

// The child index over a published ordinal parent property: the owning
// classifier's own items (tree children, TreeLinkMode 2) or a leaf
// collection's items (leaf link mode 2). It joins the served collection's
// indexes (which own it) and the owner's child helpers. The item class routes
// the property's setter through it (SetChildParentProp), which runs the
// parent items' child hooks around every change of the link.
class TChildReferentCollectionHelper : public TCustomChildReferentCollectionHelper {
  QV_CLASS(TChildReferentCollectionHelper, TCustomChildReferentCollectionHelper)
 public:
  // Assertion failures: a leaf index while the owner's LeafLinkMode is not
  // 2; no published property parentPropName in the served item class.
  TChildReferentCollectionHelper(TClassifier* owner, const std::string& parentPropName,
                                 TReferentCollection* served);
  ~TChildReferentCollectionHelper() override;

  std::string GetKey(TReferentItem* item) override;
  bool HandlesProperty(const std::string& name) override;
  Variant GetPropValue(TReferentItem* item, const std::string& name) override;
  // The setter path of the parent property: value is the item's field,
  // newValue what is being set. 410 for a parent loop in a loaded
  // collection (the change stops); 464 (logged, the link ignored) while it
  // is loading.
  void ModifyParent(TReferentItem* item, int32_t& value, int32_t newValue);

  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;
  bool IsChild(TReferentItem* parent, TReferentItem* item) override;
  bool ServesCollection(TReferentCollection* collection) override;
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;

  bool IsLeafIndex() const { return FIsLeafIndex; }
  const TPropInfo* ParentProp() const { return FParentProp; }
  int32_t ParentIdentOf(TReferentItem* item) const;

 private:
  void SetParentLink(TReferentItem* child, int32_t value, bool inEdit);
  bool FIsLeafIndex = false;
  const TPropInfo* FParentProp = nullptr;
  bool FSetterSeen = false;
};

// For item classes: the setter of a parent-link property. Goes through the
// child index of the item's collection that serves propName, else sets the
// field.
void SetChildParentProp(TReferentItem* item, const std::string& propName, int32_t& field, int32_t value);

// The parent-link check over collection's child indexes owned by classifier:
// each item whose parent ident is not 0 but names no item logs 441.
void CheckChildParents(TReferentCollection* collection, TClassifier* classifier);

// ---------------------------------------------------------------------------

// A counted list of items (not owned).
// GUID {D08F8A31-0686-46C4-956B-7A9381C23BB2}
class IRefsItemsList : public virtual IInterface {
 public:
  virtual TReferentItem* GetItem(int32_t index) = 0;
  virtual void SetItem(int32_t index, TReferentItem* item) = 0;
  virtual int32_t GetCount() = 0;
  virtual int32_t Add(TReferentItem* item) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual std::vector<TReferentItem*>& GetList() = 0;
};

class TRefsItemsListIntf : public TInterfacedObject, public IRefsItemsList {
  QV_CLASS(TRefsItemsListIntf, TInterfacedObject)
 public:
  int32_t _AddRef() override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TInterfacedObject::_Release(); }
  // Out of range: EListError.
  TReferentItem* GetItem(int32_t index) override;
  void SetItem(int32_t index, TReferentItem* item) override;
  int32_t GetCount() override { return static_cast<int32_t>(FList.size()); }
  int32_t Add(TReferentItem* item) override;
  void Delete(int32_t index) override;
  std::vector<TReferentItem*>& GetList() override { return FList; }

 private:
  std::vector<TReferentItem*> FList;
};

void CreateRefsItemsList(TIntfPtr<IRefsItemsList>& list);

using TRefsItemPredicate = bool (*)(void* data, TReferentItem* item);
class TRefsItemsListTool {
 public:
  // Deletes, from the last position to the first, every item the predicate
  // refuses.
  static void FilterList(IRefsItemsList* list, TRefsItemPredicate predicate, void* data);
};

}  // namespace qv
