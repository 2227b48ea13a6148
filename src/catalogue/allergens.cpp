/*
 * Links allergens to the menu items and modifiers that contain them, one row for each pair, with
 * the allergen as the row's parent and the item named by collection number and ident. A sorted
 * index over the rows answers whether a pair is linked, and adds and removes links. The index also
 * listens to the rows: each change is passed on to the allergen as a child gained or lost, partly
 * before the change and partly after it. On the item's side the links appear as yes/no properties,
 * which read and write through the same index.
 */
#include "catalogue/allergens.h"

#include <algorithm>
#include <climits>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/catlookup.h"
#include "platform/taskterminate.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
constexpr const char* kAllergensModule = "catalogue/allergens";
// Numbers within a thousand: a copy of the collections keeps the last three digits and differs in
// the thousand, so 2213 and 2214 belong together.
constexpr int32_t kAllergens = 213, kDishAllergens = 214;

// The values are filled in by position, so the argument lists where these errors are raised must
// keep the order of the placeholders.
tErrorDescriptor erAllergenParentMissing{.Code = 4187, .SkipOSError = true,
                                         .Text = "Parent Allergen %d not found for DishAllergen %d with %d."};
tErrorDescriptor erAllergenChildMissing{.Code = 4188, .SkipOSError = true,
                                        .Text = "Child %d not found for DishAllergen %d with Allergen %d(%s)."};
tErrorDescriptor erAllergenChildNotFound{.Code = 4189, .SkipOSError = true,
                                         .Text = "Child %d(%s) not found in %d(%s) to remove."};

// The collection of a row's item: its number in the thousand of the
// allergens the rows belong to (an export copy links to the copies).
TReferentCollection* ItemCollectionOf(int32_t thousand, int32_t refNo) {
  // Only the last three digits of refNo count: thousand 2000 with refNo 1005 gives collection
  // 2005. A refNo of 0 means that no collection is set.
  return refNo != 0 ? FindReferenceByNumber(thousand + refNo % 1000) : nullptr;
}
}  // namespace

const std::vector<TClass>& TAllergens::GetItemClasses() {
  static const std::vector<TClass> classes = {TAllergen::ClassInfo()};
  return classes;
}

void TDishAllergens::ValidateItem(TReferentItem* item) {
  TCatLinkRowItems::ValidateItem(item);
  auto* row = dynamic_cast<TDishAllergen*>(item);
  // Rows outside a loaded collection skip the check of their two ends.
  if (!row || !IsItemOfLoadedCollection(row)) return;
  // Integer division drops the last three digits, so 2214 gives 2000.
  const int32_t thousand = Number() / 1000 * 1000;
  TReferentCollection* items = ItemCollectionOf(thousand, row->ChildRef);
  TReferentCollection* allergens = FindReferenceByNumber(thousand + kAllergens);
  // Both ends must exist in the row's own thousand. Ends relies on this later and raises when one
  // of them cannot be found.
  if (!items || !items->FindItem(row->Child)) throw EBaseReferentException("ChildItem not assigned");
  if (!allergens || !allergens->FindItem(row->GetParent())) throw EBaseReferentException("ParentItem not assigned");
}

// ---- the index ------------------------------------------------------------------------------

TDishAllergenParentIndex::TDishAllergenParentIndex(TClassifier* master, TReferentCollection* rows)
    : TCatParentIndex(master, rows) {
  // The first argument picks the moment: 0 calls before the change to the rows, 1 after it.
  rows->AddNotifyProc(0, NotifyMethod<&TDishAllergenParentIndex::RowsChanging>(this));
  rows->AddNotifyProc(1, NotifyMethod<&TDishAllergenParentIndex::RowsChanged>(this));
}

TDishAllergenParentIndex::~TDishAllergenParentIndex() {
  // Without this the rows would go on calling an index that no longer exists. Rows can be nil
  // here, and then there is nothing to leave.
  if (TReferentCollection* rows = Rows()) rows->RemoveNotifyProcsOf(this);
}

// The order of the parts matters: with the allergen first, all rows of one allergen lie next to
// each other, and FindFirstChild depends on that.
std::string TDishAllergenParentIndex::MakeStrKey(const std::vector<int32_t>& idents) {
  QV_ASSERT(idents.size() == 3, kAllergensModule, "TDishAllergenParentIndex.MakeStrKey, Length(AIdents) <> 3");
  return IntKey(idents[0]) + IntKey(idents[1]) + IntKey(idents[2]);
}

std::string TDishAllergenParentIndex::GetKey(TReferentItem* item) {
  auto* row = dynamic_cast<TDishAllergen*>(item);
  // An entry that is no allergen link still needs a key; it gets zeros for allergen and
  // collection.
  if (!row) return MakeStrKey({0, 0, item ? item->GetIdent() : 0});
  return MakeStrKey({row->GetParent(), row->ChildRef, row->Child});
}

// Searches for the smallest key the allergen could have, which no real row is expected to hold, so
// position lands on its first row. If the allergen has none, position is at another allergen's row
// or at the end, and the test below tells this apart.
bool TDishAllergenParentIndex::FindFirstChild(int32_t parentIdent, int32_t& position) {
  SearchKey(MakeStrKey({parentIdent, INT32_MIN, INT32_MIN}), position);
  return position < Count() && KeyStartsWithParent(GetKey(ItemAt(position)), parentIdent);
}

TDishAllergen* TDishAllergenParentIndex::FindRow(int32_t allergen, int32_t refNo, int32_t item) {
  int32_t position = 0;
  if (!SearchKey(MakeStrKey({allergen, refNo, item}), position)) return nullptr;
  return dynamic_cast<TDishAllergen*>(ItemAt(position));
}

// The key begins with the allergen, so an item's rows are scattered through the index and every
// row has to be looked at. The allergens come out in the index's order.
std::vector<int32_t> TDishAllergenParentIndex::AllergensOf(int32_t refNo, int32_t item) {
  std::vector<int32_t> list;
  for (int32_t i = 0; i < Count(); ++i)
    if (auto* row = dynamic_cast<TDishAllergen*>(ItemAt(i)); row && row->ChildRef == refNo && row->Child == item)
      list.push_back(row->GetParent());
  return list;
}

// Goes from a link row to the menu item or modifier it names, looked up in the master's own
// thousand. Nil when the item is gone.
TReferentItem* TDishAllergenParentIndex::GetEntryItem(TReferentItem* entry) {
  auto* row = dynamic_cast<TDishAllergen*>(entry);
  if (!row || !FOwner) return nullptr;
  TReferentCollection* items = ItemCollectionOf(FOwner->Number() / 1000 * 1000, row->ChildRef);
  return items ? items->FindItem(row->Child) : nullptr;
}

bool TDishAllergenParentIndex::ServesCollection(TReferentCollection* collection) {
  if (!collection || !FOwner) return false;
  const int32_t n = collection->Number();
  // The thousand must match too: allergens in collection 2213 serve the menu items and modifiers
  // of the 2000s only, not those of another copy.
  return (n % 1000 == kRefMenuItems || n % 1000 == kRefModifiers) && n / 1000 == FOwner->Number() / 1000;
}

bool TDishAllergenParentIndex::IsChild(TReferentItem* parent, TReferentItem* item) {
  if (!parent || !item || !ServesCollection(item->Collection())) return false;
  return FindRow(parent->GetIdent(), item->Collection()->Number(), item->GetIdent()) != nullptr;
}

TReferentItem* TDishAllergenParentIndex::GetParentOf(TReferentItem* child, int32_t& parentIdent) {
  auto* row = dynamic_cast<TDishAllergen*>(child);
  // The ident is given even when no allergen with it can be found, so a caller can tell a broken
  // link from a row without a parent.
  parentIdent = row ? row->GetParent() : 0;
  return FOwner && parentIdent != 0 ? FOwner->FindItem(parentIdent) : nullptr;
}

void TDishAllergenParentIndex::AddChild(TReferentItem* parent, TReferentItem* child) {
  if (!parent || !child || !child->Collection()) return;
  const int32_t refNo = child->Collection()->Number();
  // A pair is linked at most once, so adding it again changes nothing.
  if (FindRow(parent->GetIdent(), refNo, child->GetIdent())) return;
  TReferentItem* item = Rows()->CreateNewItem(0);
  auto* row = dynamic_cast<TDishAllergen*>(item);
  try {
    QV_ASSERT(row, kAllergensModule, "TDishAllergenParentIndex.AddChild: the rows are no allergen links");
    // All three parts of the key are set before Post, so the row is not stored half filled.
    row->ChildRef = refNo;
    row->Child = child->GetIdent();
    row->SetParent(parent->GetIdent());
    row->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The new row must not stay behind unfinished. The class check stands inside the try so that a
    // row of a wrong class is cancelled as well.
    item->CancelAfterException(true);
    throw;
  }
}

void TDishAllergenParentIndex::RemoveChild(TReferentItem* parent, TReferentItem* child, bool) {
  if (!parent || !child || !child->Collection()) return;
  TDishAllergen* row = FindRow(parent->GetIdent(), child->Collection()->Number(), child->GetIdent());
  if (!row) {
    // A missing link is reported but not raised, so the caller carries on.
    ReportCodedError(erAllergenChildNotFound, {child->GetIdent(), NameOf(child), parent->GetIdent(), NameOf(parent)});
    return;
  }
  row->Delete(true, true);
}

// Finds the allergen and the item a row connects. A row with either ident still 0 answers false
// and causes no notification, while a row that names an end which cannot be found raises.
bool TDishAllergenParentIndex::Ends(TReferentItem* entry, TClassifierItem*& allergen, TReferentItem*& item) {
  auto* row = dynamic_cast<TDishAllergen*>(entry);
  allergen = nullptr;
  item = nullptr;
  if (!row || row->GetParent() == 0 || row->Child == 0 || !FOwner) return false;
  allergen = dynamic_cast<TClassifierItem*>(FOwner->FindItem(row->GetParent()));
  if (!allergen) RaiseCodedError(erAllergenParentMissing, {row->GetParent(), row->GetIdent(), row->Child});
  item = GetEntryItem(row);
  if (!item) RaiseCodedError(erAllergenChildMissing, {row->Child, row->GetIdent(), row->GetParent(), NameOf(allergen)});
  return true;
}

// Before an update the allergen hears of the child it is about to hold;
// before a deletion, of the child it loses.
void TDishAllergenParentIndex::RowsChanging(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t origin,
                                            TNotifyChangeType change, TReferentItem* entry) {
  // Insertions are left to RowsChanged, which sends both of their calls.
  if (change != nUpdated && change != nDeleted) return;
  TClassifierItem* allergen = nullptr;
  TReferentItem* item = nullptr;
  if (!Ends(entry, allergen, item)) return;
  if (change == nUpdated) {
    allergen->BeforeAddChild(item, nLeafChildAdded, true, origin);
    return;
  }
  // Both calls go out before the row is deleted, while it can still name its allergen and item;
  // RowsChanged ignores deletions.
  allergen->BeforeRemoveChild(item, nLeafChildRemoved, origin);
  allergen->AfterRemoveChild(item, nLeafChildRemoved, origin);
}

void TDishAllergenParentIndex::RowsChanged(TReferentCollection*, int32_t, intptr_t, TReferentItem*, uint8_t origin,
                                           TNotifyChangeType change, TReferentItem* entry) {
  if (change != nInserted && change != nUpdated) return;
  TClassifierItem* allergen = nullptr;
  TReferentItem* item = nullptr;
  if (!Ends(entry, allergen, item)) return;
  // An insertion has sent nothing so far, so the first call is made here. An update made it in
  // RowsChanging, and repeating it would announce the child twice.
  if (change == nInserted) allergen->BeforeAddChild(item, nLeafChildAdded, true, origin);
  allergen->AfterAddChild(item, nLeafChildAdded, true, origin);
}

// Looks only at collection 214 itself, not at its copies. Nil until the collection exists and its
// index has been made.
TDishAllergenParentIndex* DishAllergenIndex() {
  TReferentCollection* rows = FindReferenceByNumber(kDishAllergens);
  if (!rows) return nullptr;
  for (auto& ix : rows->Indexes())
    if (auto* index = dynamic_cast<TDishAllergenParentIndex*>(ix.get())) return index;
  return nullptr;
}

// To be called once for a rows collection: each index registers its own notify procedures, so a
// second one would tell the allergens of every change twice.
void MakeDishAllergenIndex(TClassifier* master, TReferentCollection* rows) {
  new TDishAllergenParentIndex(master, rows);  // owned by the rows' index list
}

// ---- the reference property of menu items and modifiers -------------------------------------

namespace {
// The property's Index holds the allergen's ident, so each allergen is a property of its own. The
// answer is 0 while there is no index or the item is in no collection.
void GetLinked(const TPropInfo& prop, TObject* obj, TPropValue& out) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  TDishAllergenParentIndex* index = DishAllergenIndex();
  const bool linked = item && item->Collection() && index &&
                      index->FindRow(prop.Index, item->Collection()->Number(), item->GetIdent()) != nullptr;
  out = int64_t(linked ? 1 : 0);
}

void SetLinked(const TPropInfo& prop, TObject* obj, TPropValue&& value) {
  auto* item = dynamic_cast<TReferentItem*>(obj);
  const int64_t* on = std::get_if<int64_t>(&value);
  TDishAllergenParentIndex* index = DishAllergenIndex();
  TReferentCollection* allergens = FindReferenceByNumber(kAllergens);
  TReferentItem* allergen = allergens ? allergens->FindItem(prop.Index) : nullptr;
  // A value that is not held as int64_t, or an allergen that no longer exists, leaves the links as
  // they are.
  if (!item || !on || !index || !allergen) return;
  // AddChild checks for an existing link itself. RemoveChild would report error 4189 for a missing
  // one, so switching off what is already off is stopped here.
  if (*on)
    index->AddChild(allergen, item);
  else if (index->FindRow(prop.Index, item->Collection()->Number(), item->GetIdent()))
    index->RemoveChild(allergen, item, false);
}

bool OffersActiveAllergen(TClass, TReferentItem* allergen) { return allergen && IsItemActiveInHierarchy(allergen); }
}  // namespace

// Describes the property kind to the reference layer: one yes/no value backed by the link rows,
// offered only for allergens that are active in their hierarchy.
void AddAllergenRefPropType(TRefPropTypes& kinds) {
  TRefPropType k;
  k.LinkedCollection = kAllergens;
  k.SecondCollection = kDishAllergens;
  k.PropType = TypeInfo<bool>();
  k.Getter = &GetLinked;
  k.Setter = &SetLinked;
  k.ItemFilter = &OffersActiveAllergen;
  kinds.push_back(k);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TAllergen)
QV_CLASS_IMPL(TAllergens)
QV_CLASS_IMPL(TDishAllergen)
QV_CLASS_IMPL(TDishAllergens)
QV_CLASS_IMPL(TDishAllergenParentIndex)
}  // namespace qv
