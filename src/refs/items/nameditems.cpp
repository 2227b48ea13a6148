// Named items: names, status model, main parent, codes on the item side,
// visual and sales items, currency bans, trade-object items, the module's
// rights and preset checks, and the catalogue's priority collection.
#include "refs/items/nameditems.h"
#include "base/object/cachedcast.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "base/errors/modstart.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/model/childcoll.h"
#include "refs/model/classifier.h"
#include "refs/values/enumnames.h"
#include "refs/model/refindex.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/model/refservertx.h"

namespace qv {

const char* const NamePropNames[2] = {"Name", "AltName"};
std::string ReferenceSourceServer = "II";
std::string LocalDatabaseFolder;
// Stays null until a checker is installed; IsSaleAllowed then decides by the sale window alone.
IAvailabilityChecker* AvailabilityChecker = nullptr;
// Null until InitNamedItems runs, and RunPresetHook skips the preset check for as long as it is.
TPresetEditHook PresetEditHook = nullptr;

namespace {

// The limit counts chars of the std::string, so a longer name is cut at that byte position without
// an error.
std::string Cut(const std::string& v) { return v.size() > kMaxNameLength ? v.substr(0, kMaxNameLength) : v; }

std::string NameOf(TReferentItem* item) {
  std::string n;
  if (item) item->GetName(n);
  return n;
}

// Edit check shared by named items: unless the item is new, the preset hook.
void RunPresetHook(int32_t kind, TReferentItem* item) {
  // New items pass unchecked, since a restriction on a preset item has no meaning before the item
  // is first stored.
  if (!item->HasFlag(rifNew) && PresetEditHook) PresetEditHook(kind, item);
}

// Raises 533 when the name in language 0 is empty. An item outside a collection is reported with
// an empty collection name.
void ValidateName(TReferentItem* item) {
  std::string name;
  item->GetLangName(0, name);
  if (name.empty())
    RaiseRefError(533, "Can not save named item (ident=%d) with empty name in collection %s.",
                  {item->GetIdent(), item->Collection() ? item->Collection()->Name() : std::string()});
}

}  // namespace

// ---- module start, rights, presets ----------------------------------------------

void InitNamedItems() {
  // The flag makes a repeated call do nothing, so hooks that were replaced after the first start
  // are not overwritten.
  static bool done = false;
  if (done) return;
  done = true;
  PresetEditHook = CheckPresetEdit;
  // The collection is ignored here because the caller already passes the number of the right to
  // check.
  CollectionRightHook = [](TReferentCollection*, int32_t right) { CheckRight(right); };
  // This hook gets an edit kind instead of a right, so the collection's matching right is looked
  // up first. An item without a collection has none to look up and passes.
  CollectionKindHook = [](int32_t kind, TReferentItem* item) {
    if (item && item->Collection()) CheckRight(GetRightForEditKind(kind, item->Collection()));
  };
  EditRightsHook = [](TReferentItem* item, int32_t right) { CheckObjectRight(item, right); };
  NoteModuleStart("named items", "preset hook and rights hooks installed");
}

// Rights 0 to 253 are held. Within the 1 to 255 that CheckRight looks at, this leaves 254 and 255
// as the values it refuses.
bool HasRight(int32_t right) { return right >= 0 && right <= 253; }

// A number outside 1 to 255 means that no right is needed and passes at once, which is how the 0
// of an unset right or of GetRightForEditKind without a collection is accepted.
void CheckRight(int32_t right) {
  if (right <= 0 || right >= 256 || HasRight(right)) return;
  std::string name;
  // The right's display name is the name of the item in collection 93 whose ident is the right
  // number. When there is none, the number itself goes into the message, so the text is not left
  // blank.
  if (TReferentItem* priv = FindReferentItem(93, right, false)) priv->GetName(name);
  if (name.empty()) name = std::to_string(right);
  RaiseRefError(610, "You should have the right '%s' to perform this operation.", {name});
}

bool HasObjectRight(int32_t right, TReferentItem*, bool) { return right >= 0 && right <= 15998; }

void CheckObjectRight(TReferentItem*, int32_t) {
  // Every object right 1..15998 is held: nothing can fail.
}

// Kind 2 deletes, kinds 3 to 5 concern children and kind 8 views; other kinds count as an update.
// CheckRight lets the 0 returned without a collection pass.
int32_t GetRightForEditKind(int32_t kind, TReferentCollection* c) {
  if (!c) return 0;
  switch (kind) {
    case 2:
      return c->DeleteRight;
    case 3:
    case 4:
    case 5:
      return c->ChildRight;
    case 8:
      return c->ViewRight;
    default:
      return c->UpdateRight;
  }
}

// Right 1 lies inside the range that HasRight accepts, so the mode is pmDealer for as long as that
// range stands.
TqvPresetMode GetPresetMode() { return HasRight(1) ? pmDealer : pmNone; }

// The result is a bit mask of pr... flags. An item that does not implement IPresetItem gets 0,
// meaning no restriction.
uint8_t GetPresetRestrictions(TReferentItem* item) {
  auto* p = CachedCast<IPresetItem*>(item);
  return p ? p->GetPresetRestrictions(GetPresetMode()) : 0;
}

// Installed as PresetEditHook. Deleting (2), adding a leaf child (3) and adding a tree child (4)
// are each tested against their own flag; other edit kinds pass whatever the mask holds.
void CheckPresetEdit(int32_t kind, TReferentItem* item) {
  if (!item) return;
  uint8_t r = GetPresetRestrictions(item);
  if (kind == 2 && (r & prNoDelete)) RaiseRefError(513, "Can not delete preset item '%s'.", {NameOf(item)});
  if ((kind == 3 && (r & prNoLeafChildren)) || (kind == 4 && (r & prNoTreeChildren)))
    RaiseRefError(516, "Can not add new child items to the preset item '%s'.", {NameOf(item)});
}

void EmptyItemHook(TReferentItem*) {}

uint8_t IfThenByte(bool flag, uint8_t a, uint8_t b) { return flag ? a : b; }

// The first of the letters D, E, Y or M decides, in either case, and other characters are skipped:
// "dd.mm.yyyy" gives 1, "yyyy-mm-dd" gives 2, "mm/dd/yyyy" gives 0. A format with none of them
// also gives 0.
int32_t GetDateFormatOrder(const std::string& format) {
  for (char ch : format) switch (std::toupper(static_cast<unsigned char>(ch))) {
      case 'D':
        return 1;
      case 'E':
      case 'Y':
        return 2;
      case 'M':
        return 0;
      default:
        break;
    }
  return 0;
}

// ---- predicates ------------------------------------------------------------------

bool IsNamedStatusItem(TReferentItem* item) {
  // Visual named items count without being asked; other named items must confirm that they have a
  // status. GetItemStatus relies on this test before its static_cast.
  if (CachedCast<TVisualNamedClassifierItem*>(item)) return true;
  auto* n = CachedCast<TCustomNamedClassifierItem*>(item);
  return n && n->HasStatusProperty();
}

// An item without a status is reported as active, so callers need no special case for plain items.
TRecordStatus GetItemStatus(TReferentItem* item) {
  return IsNamedStatusItem(item) ? static_cast<TCustomNamedClassifierItem*>(item)->GetStatus() : rsActive;
}

// The null test must come first: GetItemStatus answers rsActive for whatever has no status, while
// a missing item must not count as active.
bool IsItemStatusActive(TReferentItem* item) { return item && GetItemStatus(item) == rsActive; }

// Unlike IsItemStatusActive, this also takes the item's place under its parents into account. Null
// is inactive, and an item without a status is active.
bool IsItemActiveInHierarchy(TReferentItem* item) {
  if (!item) return false;
  if (!IsNamedStatusItem(item)) return true;
  return static_cast<TCustomNamedClassifierItem*>(item)->GetActiveHierarchy();
}

namespace {
// Wraps IsItemActiveInHierarchy as a filter object. It holds no state, so one instance can serve
// several lists.
class TActiveItemFilter : public TCountedIntf<IItemFilter> {
 public:
  bool Accepts(TReferentItem* item) override { return IsItemActiveInHierarchy(item); }
};
}  // namespace

// The counted pointer owns the new filter and frees it with the last reference.
TIntfPtr<IItemFilter> IsActiveItemFilter() { return TIntfPtr<IItemFilter>(new TActiveItemFilter()); }

bool IsItemStatusDeleted(TReferentItem* item) { return IsNamedStatusItem(item) && GetItemStatus(item) == rsDeleted; }

// Both parts are needed: a class may descend from the named item class, and so have the code
// accessors, without publishing a "Code" property.
bool HasCodeProperty(TReferentItem* item) {
  return CachedCast<TCustomNamedClassifierItem*>(item) && item->ClassType()->FindProp("Code");
}

bool HasExtCodeProperty(TReferentItem* item) {
  return CachedCast<TCustomNamedClassifierItem*>(item) && item->ClassType()->FindProp("ExtCode");
}

// Works on the class alone, for callers that have no item at hand, such as AcceptsLinksFrom.
bool ClassHasStatusProperty(TClass cls) {
  return cls && cls->InheritsFrom(TCustomNamedClassifierItem::ClassInfo()) && cls->FindProp("Status");
}

bool IsInRemoteLoadedCollection(TReferentItem* item) {
  return item && item->IsInLoadedCollection() && item->Collection() && item->Collection()->IsRemote();
}

// Returns 0, meaning no main parent collection, for a class that is not a named classifier item or
// cannot be created from an ident.
int32_t GetClassParentRefNo(TClass cls) {
  if (!cls || !cls->InheritsFrom(TCustomNamedClassifierItem::ClassInfo()) || !cls->CanCreateWithIdent()) return 0;
  // The class operation answers from a blank instance of the class.
  std::unique_ptr<TObject> probe(cls->Create(0));
  // The blank instance has ident 0 and belongs to no collection, so an override of GetParentRefNo
  // must answer without either.
  auto* n = CachedCast<TCustomNamedClassifierItem*>(probe.get());
  return n ? n->GetParentRefNo() : 0;
}

int32_t GetClassifierParentRefNo(TClassifier* classifier) {
  return classifier ? GetClassParentRefNo(classifier->ItemClass()) : 0;
}

// A leaf collection of the item's classifier always qualifies. The classifier itself qualifies
// when tree is false, or when its TreeLinkMode is not 0, so that its items really can be each
// other's children.
bool IsChildCollectionOf(TReferentItem* item, TReferentCollection* collection, bool tree) {
  if (!item || !collection) return false;
  auto* cl = CachedCast<TClassifier*>(item->Collection());
  if (!cl) return false;
  if (cl->LeafCollections().IndexOf(collection) >= 0) return true;
  return collection == cl && (!tree || cl->TreeLinkMode() != 0);
}

// ---- TNamedItem ------------------------------------------------------------------

void TNamedItem::SetItemName(const std::string& v) { FName = Cut(v); }
void TNamedItem::SetAltName(const std::string& v) { FAltName = Cut(v); }

// The general check runs first, so a preset refusal is reported for an edit that is otherwise
// permitted.
void TNamedItem::CheckCanEdit(int32_t editKind) {
  TReferentItem::CheckCanEdit(editKind);
  RunPresetHook(editKind, this);
}

void TNamedItem::Validate() {
  TReferentItem::Validate();
  ValidateName(this);
}

// ---- classifier items ------------------------------------------------------------

std::string TClassifierItemBase::GetSecondaryOrderKeyOf(int32_t orderType) {
  std::string key = TClassifierItem::GetSecondaryOrderKeyOf(orderType);
  // A key from the base class wins. The priority key is added for order type -1 alone, and only in
  // a collection that has a priority property.
  if (!key.empty() || orderType != -1) return key;
  auto* pc = CachedCast<TPriorityCollection*>(Collection());
  if (!pc || !pc->PriorityPropInfo()) return key;
  // The same bytes as the priority order's own key of the item.
  key = IntToPriorityKey(static_cast<int32_t>(GetOrdProp(this, pc->PriorityPropInfo())));
  // With an integer parent, its four raw bytes go in front of the priority key. Children of one
  // parent therefore stand together and are ordered by priority among themselves, while the
  // parents follow the machine's byte order: on a little-endian machine parent 5 contributes 05 00
  // 00 00.
  if (pc->HasIntegerParent()) {
    int32_t parent = static_cast<int32_t>(GetOrdProp(this, pc->ParentPropInfo()));
    key = std::string(reinterpret_cast<const char*>(&parent), 4) + key;
  }
  return key;
}

// Copies children so that those of a priority collection arrive in priority order. Example: for
// the list A, X, B, where A and B share a priority collection at positions 3 and 1 and X belongs
// elsewhere, the base method receives B, X, A.
void TClassifierItemBase::ServerAssignChildren(TReferentItem* source, int32_t origin, const std::string& serverName,
                                               const std::vector<TReferentItem*>& list) {
  TClassifier* cl = GetClassifier();
  bool ordered = false;
  for (int32_t i = 0; cl && !ordered && i < cl->LeafCollections().Count(); ++i)
    ordered = CachedCast<TPriorityCollection*>(cl->LeafCollections().GetLeafCollection(i)) != nullptr;
  // Without a priority collection among the leaf collections there is nothing to reorder, and the
  // caller's list is passed on as it is.
  if (!ordered) return TClassifierItem::ServerAssignChildren(source, origin, serverName, list);
  // The children of one priority collection are copied in its priority
  // order (then by ident), in the places the list gives that collection's
  // children; every other child keeps its place.
  std::vector<TReferentItem*> sorted = list;
  // Collections already sorted. Without this list, a collection would be sorted again for each of
  // its children.
  std::vector<TPriorityCollection*> done;
  // The loop walks the untouched input while sorted changes, so swapping places cannot make it
  // miss a child.
  for (TReferentItem* child : list) {
    auto* pc = child ? CachedCast<TPriorityCollection*>(child->Collection()) : nullptr;
    if (!pc || std::find(done.begin(), done.end(), pc) != done.end()) continue;
    done.push_back(pc);
    // slots and members grow together, one entry per child of this collection, so they have equal
    // length and the k-th smallest member fits the k-th place.
    std::vector<size_t> slots;
    std::vector<std::pair<std::pair<int32_t, int32_t>, TReferentItem*>> members;
    for (size_t i = 0; i < sorted.size(); ++i)
      if (sorted[i] && sorted[i]->Collection() == pc) {
        slots.push_back(i);
        members.push_back({{pc->PositionOf(sorted[i]), sorted[i]->GetIdent()}, sorted[i]});
      }
    // The pair compares position first and ident second, so children with equal positions still
    // come out in a repeatable order.
    std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < slots.size(); ++k) sorted[slots[k]] = members[k].second;
  }
  TClassifierItem::ServerAssignChildren(source, origin, serverName, sorted);
}

void TCustomNameOnlyClassifierItem::SetItemName(const std::string& v) { FName = Cut(v); }
void TCustomNameOnlyClassifierItem::SetAltName(const std::string& v) { FAltName = Cut(v); }

void TCustomNameOnlyClassifierItem::CheckCanEdit(int32_t editKind) {
  TClassifierItemBase::CheckCanEdit(editKind);
  RunPresetHook(editKind, this);
}

void TCustomNameOnlyClassifierItem::Validate() {
  TClassifierItemBase::Validate();
  ValidateName(this);
}

std::string TCustomNameOnlyClassifierItem::GetDescription() const {
  return TClassifierItemBase::GetDescription() + " (" + GetItemName() + ")";
}

// ---- TCustomNamedClassifierItem --------------------------------------------------

TCustomNamedClassifierItem::~TCustomNamedClassifierItem() {
  // Set before the parent reference is released, so that code running during the rest of the
  // destruction can tell that the item is going away.
  FDestroying = true;
  FMainParent = nullptr;
}

// Activation first proves that the item's codes are valid, then StatusChanging may veto or adjust
// the change, and the field is written last. An exception in either step leaves the old status in
// place.
void TCustomNamedClassifierItem::SetStatus(TRecordStatus value) {
  if (value == FStatus) return;
  // An item outside a collection has no code universe to be checked in, and rifAssignIdent marks
  // items, such as the scratch object of GetItemForServerWrite, that must not register anything.
  if (value == rsActive && Collection() && !HasFlag(rifAssignIdent)) {
    if (FStreamRead) {
      // The codes may come later in the stream than the status, so checking now could test old
      // values. StreamReadDone does it once the item is complete.
      FCodeCheckPending = true;
    } else {
      // The status is active just while the codes are registered, so that they are judged as an
      // active item's codes. It is put back because StatusChanging has to see the item before the
      // change.
      TRecordStatus old = FStatus;
      FStatus = rsActive;
      CheckCodesAsActive(old);
      FStatus = old;
    }
  }
  // The value is passed by reference, so an override can replace the status that is stored on the
  // next line.
  StatusChanging(value);
  FStatus = value;
}

// Registers the codes under the current status. When that fails, the given status returns before
// the exception goes on, so a refused item does not stay active.
void TCustomNamedClassifierItem::CheckCodesAsActive(TRecordStatus restore) {
  try {
    UpdateCodeRegistration(false);
  } catch (...) {
    FStatus = restore;
    throw;
  }
}

void TCustomNamedClassifierItem::StreamReadStarting() {
  FStreamRead = true;
  FCodeCheckPending = false;
  // Kept for StreamReadDone, which falls back to this status when the codes that were read turn
  // out to be invalid.
  FStatusBeforeRead = FStatus;
}

void TCustomNamedClassifierItem::StreamReadDone(bool completed) {
  // A call without a matching StreamReadStarting does nothing.
  if (!FStreamRead) return;
  FStreamRead = false;
  // A read that broke off drops the pending check, because the item may hold half of its values.
  const bool check = completed && FCodeCheckPending;
  FCodeCheckPending = false;
  // The item is whole now: an item the stream left active must hold valid
  // codes, as when it is activated by hand.
  if (check && FStatus == rsActive && Collection() && !HasFlag(rifAssignIdent)) CheckCodesAsActive(FStatusBeforeRead);
}

void TCustomNamedClassifierItem::StatusChanging(TRecordStatus& status) {
  // The link and preset checks need the linked data at hand, so they apply to items of a loaded
  // remote collection; elsewhere the change goes through.
  if (!IsInRemoteLoadedCollection(this)) return;
  // Leaving the active state by either status needs the same two permissions: no active item
  // refers to this one, and its preset flags do not forbid deletion.
  if (status == rsDeleted || status == rsInactive) {
    ValidateDeactivation();
    if (GetPresetRestrictions(this) & prNoDelete)
      RaiseRefError(513, "Can not delete preset item '%s'.", {GetItemName()});
  } else if (status == rsActive && !HasFlag(rifNew)) {
    ValidateActivation();
  }
}

// Raises 525 while an active named item still refers to this one. Inactive, draft and deleted
// referrers do not block, nor do items without a status.
void TCustomNamedClassifierItem::ValidateDeactivation() {
  CheckNotLinked(525, "Can not deactivate %s '%s' while following item(s) reference it: %s.",
                 [](void*, TReferentItem* linking, bool& accept) {
                   accept = IsNamedStatusItem(linking) && GetItemStatus(linking) == rsActive;
                 });
  // An item that holds a place in the priority order must also be able to give it up; the
  // collection raises 536 when whoever would take over may not.
  if (auto* pc = CachedCast<TPriorityCollection*>(Collection()))
    if (pc->IsItemInPriorityOrder(this)) pc->CheckPriorityPlaceRelease(this, true);
}

// RegisterUniqueCode, GetFreeCode and FillAutoValueProps ask the code
// controller (refs/codeuniv.cpp).

void TCustomNamedClassifierItem::UpdateCodeRegistration(bool deleted) {
  // The deleted flag goes along so that the controller can treat the code of a deleted item
  // differently from that of a live one.
  if (HasCodeProperty(this)) RegisterUniqueCode(GetItemCode(), "Code", deleted);
  if (HasExtCodeProperty(this)) RegisterUniqueCode(FExtCode, "ExtCode", deleted);
  GetCodeHolder();
}

// "Code" is sought from the code that the item already carries, "ExtCode" from the item's ident.
void TCustomNamedClassifierItem::AssignCodes() {
  if (HasCodeProperty(this)) SetItemCode(GetFreeCode("Code", GetItemCode()));
  if (HasExtCodeProperty(this)) SetExtCode(GetFreeCode("ExtCode", GetIdent()));
}

void TCustomNamedClassifierItem::SetEditing(bool value) {
  TCustomNameOnlyClassifierItem::SetEditing(value);
  // A new item gets its codes when it is opened for editing, so the user sees them before it is
  // posted.
  if (value && HasFlag(rifNew)) AssignCodes();
}

void TCustomNamedClassifierItem::SetCollection(TReferentCollection* collection) {
  TCustomNameOnlyClassifierItem::SetCollection(collection);
  // Codes are given here to local collections after loading has finished. While data is still
  // loading, stored items must keep the codes they come with and the set of used codes is
  // incomplete.
  if (collection && !collection->IsRemote() && RefManager().AllLoaded) AssignCodes();
}

void TCustomNamedClassifierItem::RemoveFromCollection() {
  TCustomNameOnlyClassifierItem::RemoveFromCollection();
  // The cached parent was found through the collection just left, and the reference would keep it
  // alive without need.
  FMainParent = nullptr;
}

void TCustomNamedClassifierItem::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  TReferentCollection* c = Collection();
  // Outside a copy run by the collection, properties are taken over unchanged; the special cases
  // below concern copies alone.
  if (!c || !c->IsCopyingItems() || !prop) return TCustomNameOnlyClassifierItem::AssignProperty(source, prop);
  if (SameText(prop->Name, "Status")) {
    // A copy starts as a draft whatever the source was. The field is written directly, so the
    // checks of SetStatus do not run on a half-copied item.
    FStatus = rsDraft;
    return;
  }
  if (SameText(prop->Name, "Code") || SameText(prop->Name, "ExtCode")) {
    // A remote copy's generated codes come from the server with the ident.
    if (c->IsRemote() && HasAutoValueProp(ClassType(), prop->Name)) return;
    // The source still holds its own code, so the copy asks for a free one, starting from its own
    // ident.
    int32_t code = GetFreeCode(prop->Name, GetIdent());
    if (SameText(prop->Name, "Code"))
      SetItemCode(code);
    else
      SetExtCode(code);
    return;
  }
  TCustomNameOnlyClassifierItem::AssignProperty(source, prop);
}

void TCustomNamedClassifierItem::AddChild(TReferentItem* child, bool isLeaf) {
  // Read before the base call, which may change the child's flags while it links it.
  bool fresh = child && child->HasFlag(rifNew) && !child->HasFlag(rifAssignIdent);
  TCustomNameOnlyClassifierItem::AddChild(child, isLeaf);
  auto* n = fresh ? CachedCast<TCustomNamedClassifierItem*>(child) : nullptr;
  if (!n) return;
  bool code = HasCodeProperty(n), ext = HasExtCodeProperty(n);
  if (!code && !ext) return;
  bool opened = false;
  // Opens an edit for the code change if none is running. A child already in edit or being copied
  // is left to whoever started that, which is why Post and Cancel below depend on opened.
  if (!n->IsEditing() && !n->HasFlag(rifCopying)) {
    n->Edit();
    opened = true;
  }
  try {
    if (code) n->SetItemCode(n->GetFreeCode("Code", n->GetItemCode()));
    if (ext) n->SetExtCode(n->GetFreeCode("ExtCode", n->GetExtCode()));
    if (opened) n->Post();
  } catch (...) {
    // A task termination leaves at once; other errors first cancel the edit that was opened here.
    RethrowIfTaskTerminate();
    if (opened) n->Cancel();
    throw;
  }
  // Registration follows the post, so the controller sees the codes the child really ended up
  // with.
  bool deleted = IsItemStatusDeleted(n);
  if (code) n->RegisterUniqueCode(n->GetItemCode(), "Code", deleted);
  if (ext) n->RegisterUniqueCode(n->GetExtCode(), "ExtCode", deleted);
}

void TCustomNamedClassifierItem::Validate() {
  TCustomNameOnlyClassifierItem::Validate();
  // Stored items that are edited locally had their codes checked when these were set; new items
  // and items written by a running server commit have not, so they register here.
  if (HasFlag(rifNew) || IsWrittenByServerTransaction()) UpdateCodeRegistration(IsItemStatusDeleted(this));
  if (FStatus == rsActive)
    ValidateActivation();
  else
    ValidateDeactivation();
}

bool TCustomNamedClassifierItem::IsWrittenByServerTransaction() {
  // A running commit that holds an action for this item, outside its failed
  // states (2: check failed, 4: apply failed).
  TRefServerTransactions* tx = ServerTransactions();
  return tx && tx->InProgress() && tx->State() != tsCheckFailed && tx->State() != tsApplyFailed &&
         tx->HasItemAction(this);
}

TIntfPtr<IClassifierItem> TCustomNamedClassifierItem::iGetMainParent() {
  return TIntfPtr<IClassifierItem>(CachedCast<IClassifierItem*>(GetMainParent()));
}

// The parent comes from the item's own tree when the main parent collection is the item's
// collection, otherwise from the child index that links it to that collection. Null is returned
// for ident 0, for an item outside a collection, and when no link is found.
TReferentItem* TCustomNamedClassifierItem::GetMainParent() {
  TReferentCollection* own = Collection();
  if (GetIdent() == 0 || !own) return nullptr;
  int32_t refNo = GetParentRefNo();
  if (refNo == 0) return nullptr;
  int32_t parentIdent = 0;
  TReferentCollection* parents = nullptr;
  if (refNo == own->Number()) {
    auto* cl = CachedCast<TClassifier*>(own);
    const TPropInfo* p = cl ? cl->GetParentPropInfo() : nullptr;
    if (!p) return nullptr;
    parentIdent = static_cast<int32_t>(GetOrdProp(this, p));
    parents = own;
  } else {
    // Takes the first child index whose owner has the wanted number; its parent property holds the
    // ident to look for.
    for (auto& ix : own->Indexes()) {
      auto* h = CachedCast<TChildReferentCollectionHelper*>(ix.get());
      if (!h || !h->GetOwner() || h->GetOwner()->Number() != refNo || !h->ParentProp()) continue;
      parentIdent = static_cast<int32_t>(GetOrdProp(this, h->ParentProp()));
      parents = h->GetOwner();
      break;
    }
    if (!parents) return nullptr;
  }
  TReferentItem* cached = FMainParent ? static_cast<TReferentItem*>(FMainParent->iGetObject()) : nullptr;
  // The cache is checked by ident, so a changed parent property is noticed without being
  // announced: with 7 cached and the property now 9, item 9 is looked up. A failed lookup clears
  // the cache.
  if (!cached || cached->GetIdent() != parentIdent) {
    cached = parents->FindItem(parentIdent);
    // An item that is its own parent is not cached: the count it would hold
    // on itself would keep it alive after its collection frees it.
    FMainParent = cached && cached != this ? TIntfPtr<IReferentItem>(cached) : nullptr;
  }
  // The self-reference is logged but still returned, so callers that climb the parents must guard
  // against meeting the same item again.
  if (cached == this)
    LogRefError(4103, "Item '%s' (id = %d) in collection '%s' %d circular references itself",
                {GetItemName(), GetIdent(), own->Name(), int32_t(own->Number())});
  return cached;
}

// ---- class operations, links and server writes -------------------------------------

namespace {
// A class whose items are named status items.
bool IsNamedStatusClass(TClass cls) {
  // Visual named items count even when their class publishes no "Status", matching
  // IsNamedStatusItem.
  return cls && (cls->InheritsFrom(TVisualNamedClassifierItem::ClassInfo()) || ClassHasStatusProperty(cls));
}
}  // namespace

TReferentItem* TCustomNamedClassifierItem::Meta::FindParentInClassifier(TClassifier* classifier,
                                                                       TReferentItem* item) const {
  auto* n = CachedCast<TCustomNamedClassifierItem*>(item);
  // Number 0 is excluded because GetParentRefNo uses 0 for "no main parent", and the two zeros
  // would otherwise match.
  if (n && classifier && classifier->Number() != 0 && n->GetParentRefNo() == classifier->Number())
    return n->GetMainParent();
  return TCustomNameOnlyClassifierItem::Meta::FindParentInClassifier(classifier, item);
}

void TCustomNamedClassifierItem::Meta::ListAutoValueProps(TStringList* list) const {
  TCustomNameOnlyClassifierItem::Meta::ListAutoValueProps(list);
  if (!list) return;
  // The question mark stands for a value still to be filled in; AssignProperty uses the list of
  // automatic values to leave a remote copy's codes to the server.
  if (FindProp("Code")) list->Add("Code=?");
  if (FindProp("ExtCode")) list->Add("ExtCode=?");
}

void TCustomNamedClassifierItem::Meta::ValidateLinkedItem(TReferentItem* parent) const {
  TCustomNameOnlyClassifierItem::Meta::ValidateLinkedItem(parent);
  TReferentCollection* c = parent ? parent->Collection() : nullptr;
  // A null parent or one outside a collection passes; otherwise the parent must come from the main
  // parent collection of this class, or 483 is raised.
  if (!c || c->Number() == GetClassParentRefNo(this)) return;
  RaiseRefError(483,
                "Can not assign child to parent '%s(%d)'. Collection with RefNo %d is not the main parent "
                "collection.",
                {NameOf(parent), parent->GetCode(), int32_t(c->Number())});
}

bool TCustomNamedClassifierItem::AcceptsLinksFrom(TReferentCollection* collection) {
  if (!TCustomNameOnlyClassifierItem::AcceptsLinksFrom(collection)) return false;
  TClass cls = collection->ItemClass();
  // A named status class is refused when this item's collection is its main parent: those items
  // are children here, not links.
  if (IsNamedStatusClass(cls)) return GetClassParentRefNo(cls) != GetCollectionNumber();
  // Other classes are judged by structure, so a leaf collection, or the own collection when it
  // forms a tree, is refused as well.
  return !IsChildCollectionOf(this, collection, true);
}

TReferentItem* TCustomNamedClassifierItem::GetItemForServerWrite(int32_t mode, TActionItem* action,
                                                                 const std::string& station) {
  TReferentItem* item = TCustomNameOnlyClassifierItem::GetItemForServerWrite(mode, action, station);
  // The extra check matters for an active item that still has leaf children; a write in another
  // mode, or to an item without them, goes straight on.
  if (mode != 0 || !action || FStatus != rsActive || qv::GetLeafItemCount(this) <= 0) return item;
  // Whether the written data deletes the item: the action's data is loaded
  // into a scratch object of the item's class (identifier flag set, so that
  // nothing of it is checked or registered).
  std::unique_ptr<TObject> scratch(ClassType()->Create(GetIdent()));
  auto* written = CachedCast<TCustomNamedClassifierItem*>(scratch.get());
  if (!written) return item;
  written->SetFlag(rifAssignIdent, true);
  ProcessorLoadItem(*action, station, written);
  if (written->GetStatus() != rsDeleted) return item;
  // The deactivation with all its checks; a refusal refuses the write. The
  // status itself is left to the write: a commit that fails later must not
  // leave the item inactive.
  TRecordStatus old = FStatus;
  // Called for its exceptions: StatusChanging runs the link, priority and preset checks and throws
  // if one of them refuses.
  SetStatus(rsInactive);
  // Written to the field directly, since SetStatus would run the activation checks for a status
  // the item never really left.
  FStatus = old;
  return item;
}

// A missing parent counts as inactive. For a named parent, the flag makes it answer by its own
// status without asking its parents in turn.
bool TCustomNamedClassifierItem::IsParentInactive(TReferentItem* item) {
  auto* n = CachedCast<TCustomNamedClassifierItem*>(item);
  if (!item) return true;
  if (!n) return !IsItemActiveInHierarchy(item);
  // The former value is kept instead of assuming false, because the check can be nested inside
  // another one on the same item.
  bool saved = n->InParentCheck;
  n->InParentCheck = true;
  bool active;
  try {
    active = IsItemActiveInHierarchy(item);
  } catch (...) {
    RethrowIfTaskTerminate();
    n->InParentCheck = saved;
    throw;
  }
  n->InParentCheck = saved;
  return !active;
}

bool TCustomNamedClassifierItem::IsParentActive() {
  TReferentItem* parent = GetMainParent();
  // While the parents are asked, this item answers by its own status only:
  // a parent chain that comes back here (an item that is its own parent)
  // ends instead of climbing for ever.
  bool saved = InParentCheck;
  InParentCheck = true;
  // Restores the flag on each way out, exceptions included; a flag left set would make IsActive
  // ignore the parents from then on.
  TScopeExit restore([&] { InParentCheck = saved; });
  bool a = IsItemActiveInHierarchy(parent);
  auto* cl = CachedCast<TClassifier*>(Collection());
  if (!cl) return a;
  // In a tree within one collection, an item directly under the root is active whatever the root's
  // own status is. With a main parent in another collection, the root of the own classifier is not
  // a valid parent, so the result is false.
  bool isRoot = parent && parent == cl->GetRootItem();
  if (cl->Number() == GetParentRefNo()) return a || isRoot;
  return a && !isRoot;
}

bool TCustomNamedClassifierItem::IsActive() {
  // The cheap tests come first: own status, then whether there is a main parent collection at all.
  // The parents are asked last, and not at all while InParentCheck is set.
  if (FStatus != rsActive) return false;
  if (GetParentRefNo() == 0) return true;
  return InParentCheck || IsParentActive();
}

void TCustomNamedClassifierItem::CheckMainParentRights() {
  // CheckRights of a named parent calls this method again, so the check climbs the chain; without
  // the test against this, an item that is its own parent would recurse endlessly.
  if (TReferentItem* p = GetMainParent(); p && p != this) p->CheckRights();
}

void TCustomNamedClassifierItem::CheckRights() {
  TCustomNameOnlyClassifierItem::CheckRights();
  CheckMainParentRights();
}

// ---- visual and sales items ------------------------------------------------------

bool TVisualSalesClassifierItem::GetUseSale(int32_t index) const {
  // The index is the ordinal of a TSalesOption and 0 and 1 are accepted; others read as false here
  // and are ignored by SetUseSale.
  if (index < 0 || index > 1) return false;
  return SalesTerms_Flag.Contains(static_cast<TSalesOption>(index));
}

void TVisualSalesClassifierItem::SetUseSale(int32_t index, bool value) {
  if (index < 0 || index > 1) return;
  auto o = static_cast<TSalesOption>(index);
  if (value)
    SalesTerms_Flag.Include(o);
  else
    SalesTerms_Flag.Exclude(o);
}

void TVisualSalesClassifierItem::InitNewItem(TReferentItem* source) {
  TVisualNamedClassifierItem::InitNewItem(source);
  // An item created without a source gets the current time for both ends; for a copy the terms are
  // left alone here.
  if (GetSourceIdent() == 0) SalesTerms_StartSale = SalesTerms_StopSale = platform::Clock().Now();
}

// The start is inclusive and the stop exclusive: with both flags set and a window from 10 to 20, a
// time of 10 passes and 20 does not. A bound whose flag is off is ignored.
bool TVisualSalesClassifierItem::IsSaleAllowed(int32_t salePoint, double t) {
  if (SalesTerms_Flag.Contains(soCheckStart) && SalesTerms_StartSale > t) return false;
  if (SalesTerms_Flag.Contains(soCheckEnd) && !(t < SalesTerms_StopSale)) return false;
  int32_t number = Collection() ? Collection()->Number() : 0;
  return AvailabilityChecker ? AvailabilityChecker->IsAvailable(salePoint, number, t, GetIdent()) : true;
}

// ---- currency bans ---------------------------------------------------------------

std::string TCurrencyBans::Meta::GetFieldName(const std::string& propName) const {
  if (SameText(propName, "Ident") || propName == "$Imposible$") return "CURRENCY";
  if (SameText(propName, "ItemIdent") || propName == "$PRNTFIELD$") return "ITEMIDENT";
  if (propName == "$PRNTREFNO$") return "BANTYPE";
  return propName;
}

// The parent collection decides the ban type through a blank item of its class; one whose items
// carry no bans gives cbtUnknown.
int32_t TCurrencyBans::Meta::GetParentRefNoValue(TReferentCollection* parent) const {
  TClass cls = parent ? parent->ItemClass() : nullptr;
  if (!cls || !cls->CanCreateWithIdent()) return cbtUnknown;
  std::unique_ptr<TObject> probe(cls->Create(0));
  auto* item = CachedCast<TCustomCurrenciesBannedItem*>(probe.get());
  return item ? int32_t(item->GetBanType()) : int32_t(cbtUnknown);
}

bool TCustomCurrenciesBannedItem::AcceptsBanCurrency(TReferentItem* currency) {
  return IsItemActiveInHierarchy(currency) && IsBanCurrency(currency);
}

bool TCustomCurrenciesBannedItem::IsBanned(int32_t currency) const {
  // FindByIdent is not const, though nothing is changed here. A ban's ident is the currency's
  // ident, so finding one means banned.
  return const_cast<TCurrencyBans&>(FBans).FindByIdent(currency) != nullptr;
}

namespace {
bool OffersBanCurrency(TClass cls, TReferentItem* currency) {
  // The class operation answers from a blank instance of the class.
  if (!cls || !cls->CanCreateWithIdent()) return IsItemActiveInHierarchy(currency);
  // An item class may narrow the offered currencies by overriding AcceptsBanCurrency; other
  // classes fall back to the plain active test.
  std::unique_ptr<TObject> probe(cls->Create(0));
  auto* item = CachedCast<TCustomCurrenciesBannedItem*>(probe.get());
  return item ? item->AcceptsBanCurrency(currency) : IsItemActiveInHierarchy(currency);
}
}  // namespace

// Describes one yes/no value per currency, read and written through IsCurrencyAllowed and
// SetCurrencyAllowed, with OffersBanCurrency choosing which currencies are offered.
void TCustomCurrenciesBannedItem::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCustomVisualNamedClassifierItem::Meta::GetRefPropTypes(kinds);
  TRefPropType k;
  k.LinkedCollection = kRefCurrencies;
  k.PropType = TypeInfo<bool>();
  k.Getter = GetterOf<TCustomCurrenciesBannedItem, &TCustomCurrenciesBannedItem::IsCurrencyAllowed>();
  k.Setter = SetterOf<TCustomCurrenciesBannedItem, &TCustomCurrenciesBannedItem::SetCurrencyAllowed>();
  k.ItemFilter = &OffersBanCurrency;
  kinds.push_back(k);
}

std::string TCurrenciesBannedItems::GetFieldName(const std::string& name) {
  return SameText(name, "Bans") ? "CurrenciesBans" : TReferentCollection::GetFieldName(name);
}

void TCustomCurrenciesBannedItem::SetCurrencyAllowed(int32_t currency, bool allowed) {
  // Stopping when nothing changes also ensures that a currency already banned does not get a
  // second entry.
  if (allowed == IsCurrencyAllowed(currency)) return;
  if (allowed) {
    if (TIdentItem* ban = FBans.FindByIdent(currency)) {
      // Removed from the collection before it is deleted, so the collection does not keep a
      // pointer to a freed object.
      FBans.Remove(ban);
      delete ban;
    }
    return;
  }
  auto* ban = static_cast<TCurrencyBan*>(FBans.AddNew(currency));
  ban->BanType = GetBanType();
  ban->ItemIdent = GetIdent();
}

// Replaces the bans with new objects, so the two items share none. Ban type and item ident are
// taken from the source entries.
void TCustomCurrenciesBannedItem::SetBans(const TCurrencyBans& source) {
  FBans.FreeAll();
  for (int32_t i = 0; i < source.Count(); ++i) {
    auto* s = static_cast<TCurrencyBan*>(source.GetItem(i));
    auto* b = static_cast<TCurrencyBan*>(FBans.AddNew(s->GetIdent()));
    b->BanType = s->BanType;
    b->ItemIdent = s->ItemIdent;
  }
}

void TCustomCurrenciesBannedItem::SetDepartCode(int32_t value) {
  // The check precedes the assignment, so a refused value leaves the old code in place.
  if (value < 0 || value > 99) RaiseRefError(5069, "Property value must be between %d and %d", {0, 99});
  FDepartCode = value;
}

// ---- trade-object items ----------------------------------------------------------

int32_t TradeObjCollectionNumber(TTradeObj v) {
  // Several kinds share a collection, for example a modifier and its combo form both give 14. The
  // 0 of the default tells callers that there is no object to look up.
  switch (v) {
    case toClassifGroup: return 8;
    case toModiGroup: case toModiGroupCombo: return 15;
    case toModifier: case toModifierCombo: return 14;
    case toDish: case toMenuItemCombo: case toMeuItemTariff: return 10;
    case toConsumation: return 69;
    case toSelector: return 28;
    case toTable: return 55;
    case toHallPlan: return 56;
    case toFuncKey: return 25;
    case toUOT: return 44;
    case toCOT: return 32;
    case toCurrencyType: return 50;
    case toCurrency: return 52;
    case toMaket: return 47;
    case toGuestsType: return 57;
    case toDiscountType: return 64;
    case toDiscount: return 65;
    case toOrderVoid: return 90;
    case toCategList: return 13;
    case toEmployee: return 63;
    case toKurs: return 9;
    case toModiScheme: return 16;
    default: return 0;  // toNone, toBonus
  }
}

namespace {
// The registered display name of a trade-object value, else its value name.
std::string TradeObjDisplayName(TTradeObj v) {
  // A registered name list may be shorter than the enumeration, so the index is tested before use.
  const TTypeInfo* type = TypeInfo<TTradeObj>();
  if (const TEnumValueNames* names = EnumValueNames())
    if (const TEnumValueNamesItem* item = names->Find(type))
      if (size_t(v) < item->Names.size()) return item->Names[size_t(v)];
  return GetEnumName(type, v);
}
}  // namespace

// Null means either that the kind has no collection or that no item with this ident exists;
// GetLangName treats both as undefined.
TReferentItem* TTradeObjReferentItem::GetReferencedObject() {
  int32_t number = TradeObjCollectionNumber(TradeObject);
  return number ? FindReferentItem(number, ObjectSifr, false) : nullptr;
}

std::string TTradeObjReferentItem::GetRefCollName() const {
  int32_t number = TradeObjCollectionNumber(TradeObject);
  return number ? RefManager().Classes().TableOf(number) : std::string();
}

void TTradeObjReferentItem::GetLangName(int32_t language, std::string& name) {
  TReferentItem* obj = GetReferencedObject();
  if (!obj) {
    name = "Undefined Detail";
    return;
  }
  std::string own;
  obj->GetLangName(language, own);
  name.clear();
  if (ShowsTradeObjectKind()) name = TradeObjDisplayName(TradeObject) + ": ";
  name += own;
  // Reached when the kind is not shown and the object's own name is empty; a prefix such as "Dish:
  // " would already have made the text non-empty.
  if (name.empty()) name = "Odd Detail";
}

// ---- TPriorityCollection ---------------------------------------------------------

bool TPriorityCollection::IncludeInPriorityOrder(TReferentItem* item) {
  // Deleted items give up their place, so another item can take their priority; drafts and
  // inactive items keep it.
  return !IsNamedStatusItem(item) || GetItemStatus(item) != rsDeleted;
}

TReferentItem* TPriorityCollection::FindAtPriorityPlace(const std::string& key) {
  TReferentItem* item = nullptr;
  return PriorityOrder().FindItem(key, item) ? item : nullptr;
}

// Returns whoever stands at the place that the item's key points to, which may be the item itself,
// another item or nobody.
TReferentItem* TPriorityCollection::FindInPriorityOrder(TReferentItem* item) {
  return item ? FindAtPriorityPlace(PriorityOrder().GetKey(item)) : nullptr;
}

bool TPriorityCollection::IsItemInPriorityOrder(TReferentItem* item) {
  // The comparison by pointer matters: finding another item at the same key means that this one is
  // not in the order.
  return !IsPriorityOrderOff() && item && item->Collection() == this && FindInPriorityOrder(item) == item;
}

// The default ignores both items and refuses sharing wherever priorities must be unique. An
// override can fill reason, which is appended to message 536.
bool TPriorityCollection::CanSharePriority(TReferentItem*, TReferentItem*, std::string& reason) {
  reason.clear();
  return !RequiresUniquePriority();
}

// The other item can be null, when a released place stays empty, so an override of
// CanSharePriority must cope with a null first argument.
void TPriorityCollection::CheckPriorityConflict(TReferentItem* item, TReferentItem* other) {
  std::string reason;
  if (CanSharePriority(other, item, reason)) return;
  RaiseRefError(536, "Can not replace default item '%s' with item '%s'.%s",
                {NameOf(item), other ? NameOf(other) : std::string("<Unknown>"), " " + reason});
}

// Tests what would happen if the item left its place: it is taken out, the place is looked up
// again, and it is put back whether the test passes or fails. The real removal is left to the
// caller.
void TPriorityCollection::CheckPriorityPlaceRelease(TReferentItem* item, bool notify) {
  // The key is taken while the item still stands in the order, because it is the place to look at
  // afterwards.
  std::string key = PriorityOrder().GetKey(item);
  RemoveFromOrder(item);
  TReferentItem* found = nullptr;
  try {
    found = FindAtPriorityPlace(key);
    // With notify set, an empty place is tested too, so a collection can refuse to lose its last
    // default item.
    if (notify || found) CheckPriorityConflict(item, found);
  } catch (...) {
    RethrowIfTaskTerminate();
    PlaceInOrder(item);
    throw;
  }
  PlaceInOrder(item);
  // The successor is announced after the order is whole again, so that listeners do not see it
  // without the item.
  if (notify && found) PriorityChanged(found);
}

// If the other item holds the place, the two must be able to share it and the item is reported as
// changed. If the item itself holds it, it must be free to leave and its next neighbour is
// reported. In any other case nothing happens.
void TPriorityCollection::UpdateItemPriority(TReferentItem* item, TReferentItem* other) {
  TReferentItem* found = FindInPriorityOrder(item);
  TReferentItem* changed = nullptr;
  if (found && found == other) {
    CheckPriorityConflict(found, item);
    changed = item;
  } else if (found == item) {
    CheckPriorityPlaceRelease(item, false);
    changed = NextItem(item);
  }
  if (changed) PriorityChanged(changed);
}

void TPriorityCollection::DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent,
                                     TRefDataVersion newVersion, bool noWait) {
  // Checked before the base deletes the item, so a refusal leaves it untouched.
  if (item && IsItemInPriorityOrder(item)) CheckPriorityPlaceRelease(item, true);
  TCustomPriorityCollection::DeleteItem(item, notify, station, fromEvent, newVersion, noWait);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(Eqv7BasicError)
QV_CLASS_IMPL(TNamedItem)
QV_CLASS_IMPL(TClassifierItemBase)
QV_CLASS_IMPL(TCustomNameOnlyClassifierItem)
QV_CLASS_IMPL(TNameOnlyClassifierItem)
QV_CLASS_IMPL(TCustomNamedClassifierItem)
QV_CLASS_IMPL(TNamedClassifierItem)
QV_CLASS_IMPL(TCustomVisualNamedClassifierItem)
QV_CLASS_IMPL(TVisualNamedClassifierItem)
QV_CLASS_IMPL(TVisualSalesClassifierItem)
QV_CLASS_IMPL(TCurrencyBan)
QV_CLASS_IMPL(TCurrencyBans)
QV_CLASS_IMPL(TCustomCurrenciesBannedItem)
QV_CLASS_IMPL(TCurrenciesBannedItems)
QV_CLASS_IMPL(TTradeObjReferentItem)
QV_CLASS_IMPL(TPriorityCollection)
}  // namespace qv
