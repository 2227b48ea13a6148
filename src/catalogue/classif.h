#pragma once
// Classifications and their categories (CLASSIFICATORGROUPS, 8): groupings
// of the menu independent of its folders, used by reports, printing,
// currencies and discounts; the membership rows of menu items in categories
// (DISHGROUPS, 202); and the membership index every link-row table uses to
// show its rows' members as children of its master items.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catitems.h"
#include "catalogue/tradeobjs.h"
#include "refs/items/nameditems.h"

namespace qv {

// ---- the membership index ---------------------------------------------------------------

// The index of a link-row table (rows of Parent, Child) over its master
// classifier: it keeps the rows in (Parent, ident) order and serves the
// member collection as the master's leaf, so the members of a row show as
// children of the row's parent. Adding a member to a master item creates its
// row (unless one exists), removing it deletes the row; rows written or
// deleted by anyone else change the children alike. A row whose master or
// member is missing is logged, never raised.
class TCatMembershipIndex : public TCatParentIndex {
  QV_CLASS(TCatMembershipIndex, TCatParentIndex)
 public:
  TCatMembershipIndex(TClassifier* master, TReferentCollection* rows, int32_t memberNo);
  TReferentCollection* Members() const;
  TReferentCollection* Rows() const { return GetCollection(); }
  int32_t MemberNo() const { return FMemberNo; }

  // The rows of a member, in no particular order.
  std::vector<TCatLinkRowItem*> RowsOfMember(int32_t member);
  TCatLinkRowItem* FindRow(int32_t parent, int32_t member);
  // Creates and posts the row (a failure cancels it and propagates).
  TCatLinkRowItem* AddRow(int32_t parent, int32_t member);
  void DeleteRow(TCatLinkRowItem* row);

  // The missing-parent and missing-child reports of a row (logged).
  virtual void ReportMissingParent(TCatLinkRowItem* row) {}
  virtual void ReportMissingChild(TCatLinkRowItem* row) {}
  // Removes, from the end of the rows, those of a missing master or member
  // (logged through the reports above).
  void SweepRows();

  // IChildCollectionHelper over the member collection: an entry (a row)
  // stands for its member.
  TReferentItem* GetEntryItem(TReferentItem* entry) override;
  bool IsChild(TReferentItem* parent, TReferentItem* item) override;
  bool ServesCollection(TReferentCollection* collection) override;
  TReferentItem* GetParentOf(TReferentItem* child, int32_t& parentIdent) override;
  void AddChild(TReferentItem* parent, TReferentItem* child) override;
  void RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) override;

  void ItemAdded(void* entry) override;
  void ItemRemoved(void* entry) override;

 protected:
  // Before the row of a new membership is made (a classification drops the
  // member's other categories here).
  virtual void BeforeAddRow(TReferentItem* parent, TReferentItem* member) {}
  // Whether the member's membership of parent needs a row (false: it is
  // a child of parent without one).
  virtual bool NeedsRow(TReferentItem* parent) { return true; }
  // The master's and member's notifications of a changed row.
  void RowChanged(TReferentItem* row, TNotifyChangeType change);

 private:
  void BuildMemberMap();
  int32_t FMemberNo;
  std::unordered_multimap<int32_t, TCatLinkRowItem*> FByMember;
  bool FMapValid = false;
};

// ---- classifications and categories -------------------------------------------------------

QV_ENUM(TClassificatorGroupFlag, cgfGroupingRequired, cgfUseInReports)
QV_SET_NAME(TClassificatorGroupFlags, TClassificatorGroupFlag)

class TClassificatorGroup : public TCatVisualNamedItem {
  QV_CLASS(TClassificatorGroup, TCatVisualNamedItem)
 public:
  QV_TRADE_GROUP_MEMBER_META(TCatVisualNamedItem)
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 8; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToClassificatorGroup))

 public:
  bool IsCategory() const { return (FIdent & 0xFF) != 0; }
  int32_t ClassificationIdent() const { return FIdent & ~0xFF; }
  TClassificatorGroupFlags GetFlags() const { return FFlags; }
  void SetFlags(TClassificatorGroupFlags v) { FFlags = v; }
  bool GetGroupingRequired() const { return FFlags.Contains(cgfGroupingRequired); }
  // Ignored on a live category; 620 on a live classification while an
  // active menu item sits in none of its active categories.
  void SetGroupingRequired(bool v);
  // Also true for the classification named by system parameter 116.
  bool GetUseInReports();
  void SetUseInReports(bool v) { SetIndexedFlag(FFlags, cgfUseInReports, v); }
  // Both follow from the ident, and so never change.
  int32_t GetSifr() const { return (FIdent / 256) % 65536; }
  uint8_t GetNumInGroup() const { return uint8_t(FIdent % 256); }
  int16_t FSortOrder = 0;
  int32_t GetDepartCode() const { return FDepartCode; }
  // 5069 outside 0..99 on a live item, and then not stored.
  void SetDepartCode(int32_t v);
  TLinkToAccessObjectRight FEditRight;
  TLinkToModiSchemeUsual FModiScheme;
  TLinkToEntityDetailsRefItem FEntityDetails;

  TClass GetInfoClass() const override;
  TReferentItem* GetMainParent() override;
  uint8_t GetPresetRestrictions(TqvPresetMode mode) override;
  // The menu items in this category (or directly in this classification).
  std::vector<TReferentItem*> MenuItems();
  void BeforeAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf, int32_t origin) override;
  void BeforeRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin) override;
  void ValidateActivation() override;
  void ValidateDeactivation() override;

 private:
  TClassificatorGroupFlags FFlags;
  int32_t FDepartCode = 0;
  bool GetUseInReportsProp() { return GetUseInReports(); }
  int32_t GetNumInGroupProp() const { return GetNumInGroup(); }
  void CheckGroupingPossible();
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Parent, TLinkToClassificatorGroup));
    QV_PROP(Flags, GetFlags, SetFlags);
    QV_PROP(GroupingRequired, GetGroupingRequired, SetGroupingRequired).Stored(false);
    QV_PROP(UseInReports, GetUseInReportsProp, SetUseInReports).Stored(false);
    QV_PROP_RO(Sifr, GetSifr);
    QV_PROP_RO(NumInGroup, GetNumInGroupProp);
    QV_FIELD(SortOrder);
    QV_PROP(DepartCode, GetDepartCode, SetDepartCode);
    QV_FIELD(EditRight);
    QV_FIELD(ModiScheme);
    QV_FIELD(EntityDetails);
  }
};
class TClassification : public TClassificatorGroup {
  QV_CLASS(TClassification, TClassificatorGroup)
 public:
  using TClassificatorGroup::TClassificatorGroup;
};
class TCategory : public TClassificatorGroup {
  QV_CLASS(TCategory, TClassificatorGroup)
 public:
  using TClassificatorGroup::TClassificatorGroup;
};

class TClassificatorGroups : public TClassifier {
  QV_CLASS(TClassificatorGroups, TClassifier)
 public:
  TClassificatorGroups() = default;
  // A new classification: the next free ident N * 256.
  int32_t GenerateIdent(TStringList* autoValues, TReferentItem* item) override;
  // A free category ident of the classification: after the last number
  // handed out, wrapping, skipping those in use; 637 when all 255 are.
  int32_t NewCategoryIdent(int32_t classification);
  // Creates a category (new, editing) under the classification.
  TClassificatorGroup* NewCategory(int32_t classification);

 private:
  std::unordered_map<int32_t, int32_t> FLastNumInGroup;
};

// ---- membership rows -----------------------------------------------------------------------

// A menu item's membership of a category.
QV_CAT_ITEM(TDishGroupItem, TCatLinkRowItem, 8)
class TDishGroupItems : public TCatLinkRowItems {
  QV_CLASS(TDishGroupItems, TCatLinkRowItems)
 public:
  TDishGroupItems() = default;
  // Rows of a missing member or category raise "ChildItem not assigned" or
  // "ParentItem not assigned"; an active menu item in an inactive category
  // (or in the classification itself) of a grouping classification, 622.
  void ValidateItem(TReferentItem* item) override;
  // Walking (Child, Parent) from the end: a second row of a menu item in
  // one classification is logged (381) and removed; then rows of a missing
  // menu item or category.
  void CheckIntegrity() override;
};

// The index of DISHGROUPS over the classifications: a menu item is in at
// most one category of a classification, and none sits in the
// classification itself through a row.
class TDishGroupParentIndex : public TCatMembershipIndex {
  QV_CLASS(TDishGroupParentIndex, TCatMembershipIndex)
 public:
  TDishGroupParentIndex(TClassifier* master, TReferentCollection* rows) : TCatMembershipIndex(master, rows, 10) {}
  void ReportMissingParent(TCatLinkRowItem* row) override;
  void ReportMissingChild(TCatLinkRowItem* row) override;

 protected:
  void BeforeAddRow(TReferentItem* parent, TReferentItem* member) override;
  bool NeedsRow(TReferentItem* parent) override { return parent && (parent->GetIdent() & 0xFF) != 0; }
};
TDishGroupParentIndex* DishGroupIndex();
// The category of classification (an ident N * 256) that holds the menu
// item; 0 when none of its categories does.
int32_t MenuItemCategory(int32_t menuItem, int32_t classification);
// The loader's maker of the DISHGROUPS index.
void MakeDishGroupIndex(TClassifier* master, TReferentCollection* rows);

// The classification (ident) of a group ident.
inline int32_t ClassificationOf(int32_t group) { return group & ~0xFF; }

void RegisterClassifClasses();

}  // namespace qv
