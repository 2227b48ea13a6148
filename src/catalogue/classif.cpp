/*
 * Sorts menu items into the categories of classifications and guards the rules of that grouping.
 * The hierarchy is carried by the ident: a classification is a multiple of 256, and its categories
 * take the 255 numbers after it. Membership lives in link rows, which TCatMembershipIndex finds by
 * member through a map rebuilt on demand. Adding or removing a child runs the parent's Before
 * hook, which can raise, then changes the row, then runs the After hook. The group classes test
 * status and grouping changes against the same rows, and CheckIntegrity removes duplicate and
 * orphaned ones.
 */
#include "catalogue/classif.h"

#include <algorithm>
#include <map>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/sysutils.h"
#include "catalogue/catlookup.h"
#include "catalogue/params.h"
#include "catalogue/salerefs.h"
#include "platform/taskterminate.h"
#include "refs/model/refmanager.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
constexpr const char* kClassifModule = "catalogue/classif";
constexpr int32_t kDishGroups = 202;
constexpr int32_t kReportsClassificationParam = 116;

// The arguments of these texts are passed by position, so a change to the placeholders here needs
// the same change in the argument list at each place that raises or reports the error.
tErrorDescriptor erAllCategoriesUsed{.Code = 637, .SkipOSError = true,
                                     .Text = "All 255 categories in classification '%s' are used"};
tErrorDescriptor erForeignCategory{.Code = 4131, .SkipOSError = true,
                                   .Text = "Category %d(%s) can be only in classification %d(%s), and cannot be added into classification %d(%s)."};
tErrorDescriptor erGroupingRemove{.Code = 647, .SkipOSError = true,
                                  .Text = "Can not remove item '%s' from classification '%s' (grouping required): only move " "actions within classification are allowed."};
tErrorDescriptor erGroupingImpossible{.Code = 620, .SkipOSError = true,
                                      .Text = "Classification '%s' can not support required grouping while there are active Menu Items (e.g. '%s') which are " "not assigned to any active Category of the Classification."};
tErrorDescriptor erCategoryNotEmpty{.Code = 623, .SkipOSError = true,
                                    .Text = "Category '%s' can not be deactivated while it contains any Menu Items, since grouping is required in " "Classification '%s'."};
tErrorDescriptor erCategoryReferenced{.Code = 5093, .SkipOSError = true,
                                      .Text = "Can not deactivate %s '%s' while following item reference it: %s '%s'"};
tErrorDescriptor erDepartCode{.Code = 5069, .SkipOSError = true,
                              .Text = "Property value must be between %d and %d"};
tErrorDescriptor erChildNotFound{.Code = 4150, .SkipOSError = true,
                                 .Text = "Child MenuItem %d(%s) not found in %d(%s) to remove."};
tErrorDescriptor erParentMissing{.Code = 4148, .SkipOSError = true,
                                 .Text = "Parent ClassificatorGroup %d not found for DishGroupItem %d with MenuItem %d."};
tErrorDescriptor erChildMissing{.Code = 4149, .SkipOSError = true,
                                .Text = "Child MenuItem %d not found for DishGroupItem %d with ClassificatorGroup %d(%s)."};
tErrorDescriptor erInactiveCategory{.Code = 622, .SkipOSError = true,
                                    .Text = "Active Menu Item '%s' should be assigned to active Category in Classification '%s'."};
tErrorDescriptor erDuplicateRow{.Code = 381, .SkipOSError = true,
                                .Text = "Item %d (%d,%d) in collection %s is duplicate."};


// Gives null both when the collection is not there and when the item found is of another class, so
// callers test the result once.
TClassificatorGroup* ClassificatorGroupOf(int32_t ident) {
  TReferentCollection* c = FindReferenceByNumber(kRefClassificatorGroups);
  return c ? dynamic_cast<TClassificatorGroup*>(c->FindItem(ident)) : nullptr;
}

// Gate for the checks below: items outside a loaded collection take values without validation,
// since the items they would be checked against may not be there yet.
bool IsLive(TReferentItem* item) { return IsItemOfLoadedCollection(item); }
}  // namespace

// ---- the membership index ---------------------------------------------------------------

TCatMembershipIndex::TCatMembershipIndex(TClassifier* master, TReferentCollection* rows, int32_t memberNo)
    : TCatParentIndex(master, rows), FMemberNo(memberNo) {}

// Looked up on each call and not kept, so the result can be null and callers have to test it.
TReferentCollection* TCatMembershipIndex::Members() const { return FindReferenceByNumber(FMemberNo); }

void TCatMembershipIndex::ItemAdded(void* entry) {
  TCatParentIndex::ItemAdded(entry);
  FMapValid = false;
}

// The map holds plain row pointers, so it is marked stale before the base class handles the
// removal; a lookup made in between then rebuilds instead of using the old entries.
void TCatMembershipIndex::ItemRemoved(void* entry) {
  FMapValid = false;
  TCatParentIndex::ItemRemoved(entry);
}

// Keys are the Child values at the time of building. Several rows may share a member, one for each
// parent, so a lookup has to take the whole equal range.
void TCatMembershipIndex::BuildMemberMap() {
  FByMember.clear();
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* row = dynamic_cast<TCatLinkRowItem*>(ItemAt(i))) FByMember.emplace(row->Child, row);
  FMapValid = true;
}

// Returns a copy, so callers may delete rows while looping over it although each deletion makes
// the map stale. Entries whose Child no longer equals the key are filtered out.
std::vector<TCatLinkRowItem*> TCatMembershipIndex::RowsOfMember(int32_t member) {
  if (!FMapValid) BuildMemberMap();
  std::vector<TCatLinkRowItem*> rows;
  auto [from, to] = FByMember.equal_range(member);
  for (auto it = from; it != to; ++it)
    if (it->second->Child == member) rows.push_back(it->second);
  // A row's Child written in place after it was listed.
  if (rows.empty() && from != to) {
    // Recurses at most once: after the rebuild each key equals its row's Child. If a row listed
    // under 10 now has Child 12, asking for 10 finds only the stale entry, rebuilds, then meets an
    // empty range and returns no rows.
    BuildMemberMap();
    return RowsOfMember(member);
  }
  return rows;
}

TCatLinkRowItem* TCatMembershipIndex::FindRow(int32_t parent, int32_t member) {
  for (TCatLinkRowItem* row : RowsOfMember(member))
    if (row->GetParent() == parent) return row;
  return nullptr;
}

// Makes no check for an existing row with the same pair; AddChild does that with FindRow first.
TCatLinkRowItem* TCatMembershipIndex::AddRow(int32_t parent, int32_t member) {
  TReferentItem* item = Rows()->CreateNewItem(0);
  auto* row = dynamic_cast<TCatLinkRowItem*>(item);
  try {
    // The cast is tested inside the try block, so an item of the wrong class is cancelled like any
    // other failed insert. That is also why the handler works on item and not on row, which would
    // be null then.
    QV_ASSERT(row, kClassifModule, "TCatMembershipIndex.AddRow: the rows are no link rows");
    row->Child = member;
    row->SetParent(parent);
    row->Post();
  } catch (...) {
    // Task termination must pass through untouched, so it is rethrown before the cancelling of the
    // half-made row.
    RethrowIfTaskTerminate();
    item->CancelAfterException(true);
    throw;
  }
  FMapValid = false;
  return row;
}

void TCatMembershipIndex::DeleteRow(TCatLinkRowItem* row) {
  if (!row) return;
  FMapValid = false;
  row->Delete(true, true);
}

// Entries of this index are link rows; this steps from a row to the member it names. Null means
// the entry is no link row, or its member or the member collection is not found.
TReferentItem* TCatMembershipIndex::GetEntryItem(TReferentItem* entry) {
  auto* row = dynamic_cast<TCatLinkRowItem*>(entry);
  TReferentCollection* members = Members();
  return row && members ? members->FindItem(row->Child) : nullptr;
}

bool TCatMembershipIndex::IsChild(TReferentItem* parent, TReferentItem* item) {
  if (!parent || !item || item->Collection() != Members()) return false;
  return FindRow(parent->GetIdent(), item->GetIdent()) != nullptr;
}

bool TCatMembershipIndex::ServesCollection(TReferentCollection* collection) {
  return collection && collection == Members();
}

// The child passed in is the link row, not the member. parentIdent is filled even when the parent
// item cannot be found, so a null result with a nonzero ident marks a dangling row.
TReferentItem* TCatMembershipIndex::GetParentOf(TReferentItem* child, int32_t& parentIdent) {
  auto* row = dynamic_cast<TCatLinkRowItem*>(child);
  parentIdent = row ? row->GetParent() : 0;
  return FOwner && parentIdent != 0 ? FOwner->FindItem(parentIdent) : nullptr;
}

// The order matters: the parent's hook can refuse before anything changes, BeforeAddRow then
// clears conflicting rows, and only after that is the new row written. A pair that already has a
// row gets no second one, yet the After hook still runs.
void TCatMembershipIndex::AddChild(TReferentItem* parent, TReferentItem* child) {
  if (!parent || !child) return;
  auto* p = dynamic_cast<TClassifierItem*>(parent);
  if (p) p->BeforeAddChild(child, nLeafChildAdded, true, 0);
  BeforeAddRow(parent, child);
  if (NeedsRow(parent) && !FindRow(parent->GetIdent(), child->GetIdent())) AddRow(parent->GetIdent(), child->GetIdent());
  if (p) p->AfterAddChild(child, nLeafChildAdded, true, 0);
}

// The hook comes before the row lookup, so a refusal by the parent leaves the membership as it
// was. A missing row is an error here, unlike in DeleteRow, which accepts null.
void TCatMembershipIndex::RemoveChild(TReferentItem* parent, TReferentItem* child, bool) {
  if (!parent || !child) return;
  auto* p = dynamic_cast<TClassifierItem*>(parent);
  if (p) p->BeforeRemoveChild(child, nLeafChildRemoved, 0);
  TCatLinkRowItem* row = FindRow(parent->GetIdent(), child->GetIdent());
  if (!row)
    RaiseCodedError(erChildNotFound, {child->GetIdent(), NameOf(child), parent->GetIdent(), NameOf(parent)});
  DeleteRow(row);
  if (p) p->AfterRemoveChild(child, nLeafChildRemoved, 0);
}

// Removes rows whose parent or member no longer exists. When the owner or the member collection
// itself is absent, each link row counts as orphaned and is deleted, so both must be present
// before a sweep.
void TCatMembershipIndex::SweepRows() {
  TReferentCollection* members = Members();
  // Runs from the end so that a deletion does not shift the rows still to be visited.
  for (int32_t i = Rows()->Count() - 1; i >= 0; --i) {
    auto* row = dynamic_cast<TCatLinkRowItem*>(Rows()->ItemAt(i));
    if (!row) continue;
    const bool noParent = !FOwner || !FOwner->FindItem(row->GetParent());
    const bool noChild = !members || !members->FindItem(row->Child);
    if (!noParent && !noChild) continue;
    // A row lacking both sides is reported once, as a missing parent.
    if (noParent)
      ReportMissingParent(row);
    else
      ReportMissingChild(row);
    Rows()->DeleteItem(row, false, std::string());
  }
  FMapValid = false;
}

// ---- classifications and categories -------------------------------------------------------

TClass TClassificatorGroup::GetInfoClass() const {
  return IsCategory() ? TCategory::ClassInfo() : TClassification::ClassInfo();
}

// A category leads to its classification and a classification to the root item. Ident 0 gets null,
// which ends the climb.
TReferentItem* TClassificatorGroup::GetMainParent() {
  if (IsCategory()) return ClassificatorGroupOf(ClassificationIdent());
  auto* c = dynamic_cast<TClassifier*>(Collection());
  return c && FIdent != 0 ? c->GetRootItem() : nullptr;
}

uint8_t TClassificatorGroup::GetPresetRestrictions(TqvPresetMode mode) {
  return mode < GetYNXPreset() ? 0x65 : 0x60;
}

// Both ends, 0 and 99, are allowed. The range is enforced only for live items; others keep
// whatever value they are given.
void TClassificatorGroup::SetDepartCode(int32_t v) {
  if ((v < 0 || v > 99) && IsLive(this)) RaiseCodedError(erDepartCode, {0, 99});
  FDepartCode = v;
}

// A classification counts as used in reports through its own flag or by being the one the
// parameter names; a category only through its flag. Ident 0 is excluded because a parameter value
// of 0 would otherwise match it.
bool TClassificatorGroup::GetUseInReports() {
  if (FFlags.Contains(cgfUseInReports)) return true;
  return !IsCategory() && FIdent != 0 && IsLive(this) && ParameterShortValue(kReportsClassificationParam, 0) == FIdent;
}

std::vector<TReferentItem*> TClassificatorGroup::MenuItems() {
  std::vector<TReferentItem*> list;
  TReferentCollection* menu = FindReferenceByNumber(kRefMenuItems);
  if (menu) ListClassifierChildren(this, list, menu);
  return list;
}

// Walks the menu and raises at the first active item whose looked-up group is null or not active.
// Inactive items and ident 0 are passed over, so they do not block grouping.
void TClassificatorGroup::CheckGroupingPossible() {
  TReferentCollection* menu = FindReferenceByNumber(kRefMenuItems);
  if (!menu) return;
  for (int32_t i = 0; i < menu->Count(); ++i) {
    TReferentItem* item = menu->ItemAt(i);
    if (item->GetIdent() == 0 || GetItemStatus(item) != rsActive) continue;
    TClassificatorGroup* category = ClassificatorGroupOf(MenuItemCategory(item->GetIdent(), FIdent));
    if (!category || category->GetStatus() != rsActive) RaiseCodedError(erGroupingImpossible, {NameOf(this), NameOf(item)});
  }
}

// For live items, a category ignores the call and a classification is checked only when the flag
// goes from off to on; setting it again or clearing it costs no walk over the menu. Items that are
// not live take the flag unchecked.
void TClassificatorGroup::SetGroupingRequired(bool v) {
  if (IsLive(this)) {
    if (IsCategory()) return;
    if (v && !GetGroupingRequired()) CheckGroupingPossible();
  }
  SetIndexedFlag(FFlags, cgfGroupingRequired, v);
}

void TClassificatorGroup::BeforeAddChild(TReferentItem* child, TNotifyChangeType notifyType, bool isLeaf,
                                         int32_t origin) {
  // A category cannot change classification, because its ident fixes it: 515 belongs to 512, so
  // adding it to 768 raises. Other children go straight to the base class.
  if (auto* group = dynamic_cast<TClassificatorGroup*>(child); group && group->IsCategory() && IsLive(this)) {
    if (group->ClassificationIdent() != FIdent) {
      TClassificatorGroup* own = ClassificatorGroupOf(group->ClassificationIdent());
      RaiseCodedError(erForeignCategory, {group->GetIdent(), NameOf(group), group->ClassificationIdent(), NameOf(own),
                                          FIdent, NameOf(this)});
    }
  }
  TCatVisualNamedItem::BeforeAddChild(child, notifyType, isLeaf, origin);
}

// With grouping required, taking a menu item out of a category would leave it without one, so the
// removal is refused. A classification that does not require grouping lets it go.
void TClassificatorGroup::BeforeRemoveChild(TReferentItem* child, TNotifyChangeType notifyType, int32_t origin) {
  if (IsCategory() && IsLive(this) && child && child->Collection() == FindReferenceByNumber(kRefMenuItems)) {
    TClassificatorGroup* owner = ClassificatorGroupOf(ClassificationIdent());
    if (owner && owner->GetGroupingRequired()) RaiseCodedError(erGroupingRemove, {NameOf(child), NameOf(owner)});
  }
  TCatVisualNamedItem::BeforeRemoveChild(child, notifyType, origin);
}

// Repeats the grouping check on activation, since the flag can have been set without one while the
// item was not live.
void TClassificatorGroup::ValidateActivation() {
  TCatVisualNamedItem::ValidateActivation();
  if (!IsCategory() && GetGroupingRequired() && IsLive(this)) CheckGroupingPossible();
}

// Refuses at the first obstacle found. A classification gets only the base class checks; what
// follows concerns live categories.
void TClassificatorGroup::ValidateDeactivation() {
  TCatVisualNamedItem::ValidateDeactivation();
  if (!IsCategory() || !IsLive(this)) return;
  TClassificatorGroup* owner = ClassificatorGroupOf(ClassificationIdent());
  if (owner && owner->GetGroupingRequired() && !MenuItems().empty())
    RaiseCodedError(erCategoryNotEmpty, {NameOf(this), NameOf(owner)});
  // The references of the families that carry a category: price formulas
  // over a category scope, discount details.
  std::string kind;
  GetClassUserName(kind);
  CheckNoServiceCheckPrints(this, kind);
  if (TReferentCollection* formulas = FindReferenceByNumber(kRefPriceFormulas))
    for (int32_t i = 0; i < formulas->Count(); ++i) {
      TReferentItem* f = formulas->ItemAt(i);
      // Properties are found by name at run time, so formulas of a class without Scope or Filter
      // are skipped.
      const TPropInfo* scope = GetPropInfo(f, "Scope");
      const TPropInfo* filter = GetPropInfo(f, "Filter");
      if (!scope || !filter || f->IsDeleted() || int32_t(GetOrdProp(f, filter)) != FIdent) continue;
      // Scopes over a category: dish, consumation and bonus (1, 2, 3).
      const int64_t s = GetOrdProp(f, scope);
      // Filter is a bare number, so a match with this ident blocks only when the scope says that
      // the number means a category.
      if (s < 1 || s > 3) continue;
      std::string otherKind;
      f->GetClassUserName(otherKind);
      RaiseCodedError(erCategoryReferenced, {kind, NameOf(this), otherKind, NameOf(f)});
    }
  if (TReferentCollection* details = FindReferenceByNumber(66))
    for (int32_t i = 0; i < details->Count(); ++i) {
      TReferentItem* d = details->ItemAt(i);
      const TPropInfo* category = GetPropInfo(d, "Category");
      if (!category || d->IsDeleted() || int32_t(GetOrdProp(d, category)) != FIdent) continue;
      std::string otherKind;
      d->GetClassUserName(otherKind);
      RaiseCodedError(erCategoryReferenced, {kind, NameOf(this), otherKind, NameOf(d)});
    }
}

// Tries each of the 65535 possible classification numbers once, starting after the last one given
// out, and raises when none is free. Automatic values are filled only after an ident is found.
int32_t TClassificatorGroups::GenerateIdent(TStringList* autoValues, TReferentItem* item) {
  for (int32_t n = 1; n < 65536; ++n) {
    // The low byte stays 0, leaving room for the categories. With 256 as the last ident, the first
    // try is (1 + 1 - 1) % 65535 + 1 = 2, giving 512. After number 65535 the remainder is 0 and
    // the search wraps to 1.
    const int32_t ident = ((LastGeneratedIdent / 256 + n - 1) % 65535 + 1) * 256;
    if (IsIdentFree(ident)) {
      LastGeneratedIdent = ident;
      if (autoValues && ItemClass()) MetaOf<TReferentItem>(ItemClass()).FillAutoValueProps(Number(), autoValues);
      return ident;
    }
  }
  RaiseRefError(453, "Can not generate ident for new item in %s. All values are in use.", {GetCaption()});
}

// Takes the next number in rotation that has no item at all. Only when all 255 are occupied does
// it fall back to the first deleted one met, and with none deleted it raises.
int32_t TClassificatorGroups::NewCategoryIdent(int32_t classification) {
  if ((classification & 0xFF) != 0)
    AssertionFailed("Item with id " + std::to_string(classification) + " can not be classificator", kClassifModule, __LINE__);
  // Held by reference, so writing to last below moves the starting point for the next call on this
  // classification.
  int32_t& last = FLastNumInGroup[classification];
  int32_t reusable = 0;
  for (int32_t step = 1; step <= 255; ++step) {
    // Gives 1 to 255 and never 0, which would be the classification itself. With last at 255, step
    // 1 gives 255 % 255 + 1 = 1.
    const int32_t n = (last + step - 1) % 255 + 1;
    TReferentItem* holder = FindItem(classification + n);
    if (!holder) {
      last = n;
      return classification + n;
    }
    if (reusable == 0 && holder->IsDeleted()) reusable = n;
  }
  if (reusable) {
    last = reusable;
    return classification + reusable;
  }
  RaiseCodedError(erAllCategoriesUsed, {NameOf(FindItem(classification))});
  return 0;
}

// NewCategoryIdent returns an occupied ident only for a deleted category, so an item found here
// can be reopened. Neither path calls Post, so the caller gets the item before it is posted.
TClassificatorGroup* TClassificatorGroups::NewCategory(int32_t classification) {
  const int32_t ident = NewCategoryIdent(classification);
  if (TReferentItem* deleted = FindItem(ident)) {
    // The number of a deleted category is taken again.
    deleted->Edit();
    return dynamic_cast<TClassificatorGroup*>(deleted);
  }
  auto* group = dynamic_cast<TClassificatorGroup*>(CreateNewItem(ident, TCategory::ClassInfo()));
  group->SetLink_Parent(TLinkToClassificatorGroup(classification));
  return group;
}

// ---- membership rows -----------------------------------------------------------------------

int32_t MenuItemCategory(int32_t menuItem, int32_t classification) {
  // Returns 0 when there is no index, when the ident given is not a multiple of 256, or when the
  // item has no category there. For classification 512, a row with parent 515 gives 515, while a
  // row placed directly on 512 is passed over.
  TDishGroupParentIndex* index = DishGroupIndex();
  if (!index || (classification & 0xFF) != 0) return 0;
  for (TCatLinkRowItem* row : index->RowsOfMember(menuItem))
    if (ClassificationOf(row->GetParent()) == classification && (row->GetParent() & 0xFF) != 0) return row->GetParent();
  return 0;
}

// The index is searched for among those of the rows collection on each call; null means the
// collection or the index has not been set up.
TDishGroupParentIndex* DishGroupIndex() {
  TReferentCollection* rows = FindReferenceByNumber(kDishGroups);
  if (!rows) return nullptr;
  for (auto& ix : rows->Indexes())
    if (auto* index = dynamic_cast<TDishGroupParentIndex*>(ix.get())) return index;
  return nullptr;
}

void MakeDishGroupIndex(TClassifier* master, TReferentCollection* rows) {
  new TDishGroupParentIndex(master, rows);  // owned by the rows' index list
}

void TDishGroupParentIndex::ReportMissingParent(TCatLinkRowItem* row) {
  // Reports without raising, so that the sweep can go on to delete the row and visit the rest.
  ReportCodedError(erParentMissing, {row->GetParent(), row->GetIdent(), row->Child});
}

void TDishGroupParentIndex::ReportMissingChild(TCatLinkRowItem* row) {
  TClassificatorGroup* group = ClassificatorGroupOf(row->GetParent());
  ReportCodedError(erChildMissing, {row->Child, row->GetIdent(), row->GetParent(), NameOf(group)});
}

// A menu item sits in one category of a classification: the others go
// first, without the grouping check (this is a move within it).
void TDishGroupParentIndex::BeforeAddRow(TReferentItem* parent, TReferentItem* member) {
  const int32_t classification = ClassificationOf(parent->GetIdent());
  // Adding an item to 515 deletes its row under 513 but keeps one under 770, which belongs to
  // classification 768. A row already under 515 also stays, and AddChild then finds it and adds no
  // duplicate.
  for (TCatLinkRowItem* row : RowsOfMember(member->GetIdent()))
    if (ClassificationOf(row->GetParent()) == classification && row->GetParent() != parent->GetIdent()) DeleteRow(row);
}

// Both ends of a live row must exist, whatever their status. The grouping rule comes last and
// applies only to active menu items.
void TDishGroupItems::ValidateItem(TReferentItem* item) {
  TCatLinkRowItems::ValidateItem(item);
  auto* row = dynamic_cast<TCatLinkRowItem*>(item);
  if (!row || !IsLive(row)) return;
  TReferentCollection* menu = FindReferenceByNumber(kRefMenuItems);
  TReferentItem* child = menu ? menu->FindItem(row->Child) : nullptr;
  TClassificatorGroup* parent = ClassificatorGroupOf(row->GetParent());
  if (!child) throw EBaseReferentException("ChildItem not assigned");
  if (!parent) throw EBaseReferentException("ParentItem not assigned");
  if (GetItemStatus(child) != rsActive) return;
  TClassificatorGroup* owner = ClassificatorGroupOf(parent->ClassificationIdent());
  // When grouping is required, a row placed directly on the classification fails just like one in
  // a category that is not active.
  if (owner && owner->GetGroupingRequired() && (!parent->IsCategory() || parent->GetStatus() != rsActive))
    RaiseCodedError(erInactiveCategory, {NameOf(child), NameOf(owner)});
}

void TDishGroupItems::CheckIntegrity() {
  TCatLinkRowItems::CheckIntegrity();
  std::map<std::pair<int32_t, int32_t>, TCatLinkRowItem*> seen;  // (child, classification)
  std::vector<TCatLinkRowItem*> rows;
  // Rows are gathered first, because deleting while walking the collection by position would shift
  // the items.
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* row = dynamic_cast<TCatLinkRowItem*>(ItemAt(i))) rows.push_back(row);
  // Sorting makes the choice of survivor independent of storage order: among rows with the same
  // member and classification, the highest parent ident comes last.
  std::sort(rows.begin(), rows.end(), [](TCatLinkRowItem* a, TCatLinkRowItem* b) {
    return a->Child != b->Child ? a->Child < b->Child : a->GetParent() < b->GetParent();
  });
  // Walking backwards keeps the highest parent. For member 40 with parents 512, 513 and 515, the
  // row under 515 stays and the others are reported and deleted, so a category wins over the bare
  // classification. A row under 770 has another key and is kept.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    TCatLinkRowItem* row = *it;
    if (seen.emplace(std::make_pair(row->Child, ClassificationOf(row->GetParent())), row).second) continue;
    ReportCodedError(erDuplicateRow, {row->GetIdent(), row->Child, row->GetParent(), Name()});
    DeleteItem(row, false, std::string());
  }
  // The sweep runs after the duplicates are gone, so a removed duplicate is not reported a second
  // time as an orphan.
  if (TDishGroupParentIndex* index = DishGroupIndex()) index->SweepRows();
}

void RegisterClassifClasses() {
  // Registers the two classes GetInfoClass chooses between.
  RegisterClass(TClassification::ClassInfo());
  RegisterClass(TCategory::ClassInfo());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCatMembershipIndex)
QV_CLASS_IMPL(TClassificatorGroup)
QV_CLASS_IMPL(TClassification)
QV_CLASS_IMPL(TCategory)
QV_CLASS_IMPL(TClassificatorGroups)
QV_CLASS_IMPL(TDishGroupItems)
QV_CLASS_IMPL(TDishGroupParentIndex)
QV_CLASS_IMPL(TDishGroupItem)
}  // namespace qv
