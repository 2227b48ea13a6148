#pragma once
// Allergens (ALLERGENS, 213) and their link rows (DISHALLERGENS, 214): one
// row per allergen of a menu item or modifier. The index over the rows shows
// the linked items as leaf children of the allergens; menu items and
// modifiers show each active allergen as a Boolean reference property.
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"
#include "refs/model/refprops.h"

namespace qv {

class TAllergen : public TCatNamedClassifierItem {
  QV_CLASS(TAllergen, TCatNamedClassifierItem)
 public:
  using TCatNamedClassifierItem::TCatNamedClassifierItem;
};

class TAllergens : public TClassifier {
  QV_CLASS(TAllergens, TClassifier)
 public:
  TAllergens() = default;
  static const std::vector<TClass>& GetItemClasses();
};

// One allergen of one item: Parent the allergen, ChildRef the item's
// collection (10 menu items, 14 modifiers), Child the item.
class TDishAllergen : public TCatLinkRowItem {
  QV_CLASS(TDishAllergen, TCatLinkRowItem)
 public:
  using TCatLinkRowItem::TCatLinkRowItem;
  int32_t GetParentRefNo() const override { return 213; }
  int32_t ChildRef = 0;

 private:
  QV_PROPERTIES { QV_PROP(ChildRef, ChildRef, ChildRef); }
};

class TDishAllergens : public TCatLinkRowItems {
  QV_CLASS(TDishAllergens, TCatLinkRowItems)
 public:
  TDishAllergens() = default;
  // A row of a loaded table names an existing item ("ChildItem not
  // assigned") and an existing allergen ("ParentItem not assigned").
  void ValidateItem(TReferentItem* item) override;
};

// The index of the link rows over the allergens, keyed by (allergen, item
// collection, item). It serves the menu items and the modifiers of the same
// thousand of collection numbers as leaf collections of the allergens:
// adding an item under an allergen makes its row (once), removing it deletes
// the row. It follows every change of the rows and tells the allergen of the
// children it gains and loses.
class TDishAllergenParentIndex : public TCatParentIndex {
  QV_CLASS(TDishAllergenParentIndex, TCatParentIndex)
 public:
  TDishAllergenParentIndex(TClassifier* master, TReferentCollection* rows);
  ~TDishAllergenParentIndex() override;

  TReferentCollection* Rows() const { return GetCollection(); }
  TDishAllergen* FindRow(int32_t allergen, int32_t refNo, int32_t item);
  // The allergens of an item, in their ident order.
  std::vector<int32_t> AllergensOf(int32_t refNo, int32_t item);

  std::string GetKey(TReferentItem* item) override;
  // Three idents: allergen, collection, item; any other count is an
  // assertion failure.
  std::string MakeStrKey(const std::vector<int32_t>& idents) override;
  bool FindFirstChild(int32_t parentIdent, int32_t& position) override;
  TReferentItem* GetEntryItem(TReferentItem* entry) override;
  bool IsChild(TReferentItem* parent, TReferentItem* item) override;
  bool ServesCollection(TReferentCollection* collection) override;
  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;
  // A missing row is reported (4189), not raised.
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;

 private:
  void RowsChanging(TReferentCollection* c, int32_t ident, intptr_t arg, TReferentItem* other, uint8_t origin,
                    TNotifyChangeType change, TReferentItem* item);
  void RowsChanged(TReferentCollection* c, int32_t ident, intptr_t arg, TReferentItem* other, uint8_t origin,
                   TNotifyChangeType change, TReferentItem* item);
  // The allergen and item of a row (nullptr for a row without both idents);
  // 4187 or 4188 when one of them is missing.
  bool Ends(TReferentItem* entry, TClassifierItem*& allergen, TReferentItem*& item);
};
TDishAllergenParentIndex* DishAllergenIndex();
// The loader's maker of the DISHALLERGENS index.
void MakeDishAllergenIndex(TClassifier* master, TReferentCollection* rows);

// The reference property of menu items and modifiers: one Boolean per
// active allergen, true while the item is linked to it; writing links or
// unlinks it.
void AddAllergenRefPropType(TRefPropTypes& kinds);

}  // namespace qv
