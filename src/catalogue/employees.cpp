/*
 * Implements the rules that tie employees to roles and roles to restaurants, and answers what an
 * employee may do through the role that currently applies. Assignments live as link rows in
 * collection 203; look-ups walk those rows in role order, while additions and removals go through
 * the index, which keeps one role per restaurant. Each employee caches the ident of its current
 * role, so the code that changes rows also clears that cache. The current restaurant and the
 * remote employee search come from two replaceable functions, shared under one lock.
 * InitEmployeeFamily adds the per-restaurant role properties, which read and write the same rows.
 */
#include "catalogue/employees.h"

#include <algorithm>
#include <vector>

#include "base/errors/coded.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "catalogue/catlookup.h"
#include "catalogue/operations.h"
#include "catalogue/refsserver.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {
using catlookup::NameOf;
constexpr int32_t kEmployeeRoles = 203;
// Used twice: GetRole falls back to the role of this restaurant, and OfferedRestaurants offers it
// whatever the current restaurant is.
constexpr int32_t kFallbackRestaurant = 2;
// One hour, the wait used when the caller of FindEmployeeByCardCode gives none.
constexpr int32_t kFindEmployeeTimeoutMs = 3600000;
// Shared by SetCardCode and the remote search, so a stored code and a searched code are cut at the
// same length.
constexpr size_t kCardCodeLength = 50;

tErrorDescriptor erPrivileged{.Code = 476, .SkipOSError = true, .Text = "Privileged operation."};
tErrorDescriptor erUnknownOperation{.Code = 466, .SkipOSError = true, .Text = "Unknown operation ID %d"};
tErrorDescriptor erEmployeeNotInRole{.Code = 4151, .SkipOSError = true,
                                     .Text = "Child Employee %d(%s) not found in %d(%s) to remove."};
tErrorDescriptor erRoleMissing{.Code = 4146, .SkipOSError = true,
                               .Text = "Parent role %d not found for EmployeeRoleItem %d with employee %d."};
tErrorDescriptor erLastRole{.Code = 4152, .SkipOSError = true,
                            .Text = "Unable to clear role assignment: there must be at least one role assigned to an employee"};


// The edit checks below refuse only items that belong to a loaded collection; other items go
// straight on to the base check.
bool IsLive(TReferentItem* item) { return IsItemOfLoadedCollection(item); }

// Null or an item that is not a role gives 0, the same value as a role without a restaurant.
// BeforeAddRow compares these results, so two roles that both give 0 count as being in the same
// restaurant.
int32_t RestaurantOfRole(TReferentItem* role) {
  auto* r = dynamic_cast<TRole*>(role);
  return r ? int32_t(r->GetLink_Restaurant()) : 0;
}

// Held only while a function is copied or replaced, never while it runs, so a slow remote call
// blocks nobody and a function may itself call the setters.
platform::TMutex gSeamsLock;
TCurrentRestaurantSource gRestaurantSource GUARDED_BY(gSeamsLock);
TRefServerIdentCall gRefServerCall GUARDED_BY(gSeamsLock);

// The rows of an employee in "Child, Parent" order.
std::vector<TCatLinkRowItem*> SortedRowsOf(int32_t employee) {
  std::vector<TCatLinkRowItem*> rows;
  if (TEmployeeRoleParentIndex* index = EmployeeRoleIndex()) rows = index->RowsOfMember(employee);
  // All rows here have the same Child, so comparing Parent alone gives the full order: roles 30,
  // 12 and 61 come out as 12, 30, 61. Without the index the list is empty and callers see an
  // employee with no roles.
  std::sort(rows.begin(), rows.end(),
            [](TCatLinkRowItem* a, TCatLinkRowItem* b) { return a->GetParent() < b->GetParent(); });
  return rows;
}

// Does nothing when the employee is not found, so rows may be handled before their employee
// exists.
void ClearRoleCacheOf(int32_t employee) {
  if (TEmployee* e = FindEmployee(employee)) e->ClearRoleCache();
}
}  // namespace

// ---- look-ups ------------------------------------------------------------------

TEmployee* FindEmployee(int32_t ident) {
  // Null covers three cases: the collection is absent, the ident is unknown, or the item found is
  // of another type.
  TReferentCollection* c = FindReferenceByNumber(kRefEmployees);
  return c ? dynamic_cast<TEmployee*>(c->FindItem(ident)) : nullptr;
}

TRole* FindRole(int32_t ident) {
  TReferentCollection* c = FindReferenceByNumber(kRefRoles);
  return c ? dynamic_cast<TRole*>(c->FindItem(ident)) : nullptr;
}

void SetCurrentRestaurantSource(TCurrentRestaurantSource source) {
  platform::TLockGuard lock(gSeamsLock);
  gRestaurantSource = std::move(source);
}

int32_t CurrentRestaurantIdent() {
  TCurrentRestaurantSource source;
  {
    platform::TLockGuard lock(gSeamsLock);
    source = gRestaurantSource;
  }
  // An installed source has the last word, even when it answers 0; the cash group is asked only
  // when no source is set. Installing an empty function therefore restores the default.
  if (source) return source();
  TCashGroup* group = GetCurrentCashGroup();
  return group ? int32_t(group->GetLink_Restaurant()) : 0;
}

void SetRefServerIdentCall(TRefServerIdentCall call) {
  platform::TLockGuard lock(gSeamsLock);
  gRefServerCall = std::move(call);
}

TEmployee* FindEmployeeByCardCode(const std::string& code) {
  return FindEmployeeByCardCode(code, kFindEmployeeTimeoutMs);
}

TEmployee* FindEmployeeByCardCode(const std::string& code, int32_t timeoutMs) {
  TRefServerIdentCall call;
  {
    platform::TLockGuard lock(gSeamsLock);
    call = gRefServerCall;
  }
  if (!call) return nullptr;
  try {
    // The card code is a secret of its holder: it is sent, never logged.
    LogRefArea(21, "FindEmployeeByCardCode: RefFindEmployee", {});
    // The server only supplies an ident; the employee itself is then looked up in the local
    // collection. A holder known to the server but not present locally still gives null.
    const int32_t ident =
        call(RefsServerName(), "RefFindEmployee", code.substr(0, kCardCodeLength), timeoutMs);
    return FindEmployee(ident);
  } catch (...) {
    // Must come first in the handler: otherwise a request to end the task would be reported as an
    // employee not found.
    RethrowIfTaskTerminate();
    return nullptr;
  }
}

// ---- rights --------------------------------------------------------------------

uint8_t TRightGroup::GetPresetRestrictions(TqvPresetMode mode) {
  // The comparison is strict, so a mode equal to the preset is already unrestricted. Below it, the
  // full set applies with bit 0x08 taken out.
  return mode < GetYNXPreset() ? uint8_t(kFullPresetSet & ~0x08) : 0;
}

void TRight::SetComment(std::string v) { FComment = NormCut(v, 100); }

// ---- roles ---------------------------------------------------------------------

void TRole::SetReportServs(TRoleReportingServers* v) {
  // The self check matters because FreeAll would empty the source before it is copied. Null leaves
  // the present list as it is.
  if (!v || v == &FReportServs) return;
  FReportServs.FreeAll();
  for (int32_t i = 0; i < v->Count(); ++i) FReportServs.AddNew(v->GetItem(i)->GetIdent());
}

TLongSet16000* TRole::GetRights() {
  // Waits for AllLoaded so that the restaurants are complete when their levels are collected. The
  // levels go into FRights itself, so GetRightsSet shows them too after the first call; including
  // a level again changes nothing.
  if (FIdent == kDealerRole && RefManager().AllLoaded)
    if (TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants))
      for (int32_t i = 0; i < restaurants->Count(); ++i)
        if (auto* r = dynamic_cast<TQV7Restaurant*>(restaurants->ItemAt(i)); r && r->FRightLvl != 0)
          FRights.Include(r->FRightLvl);
  return &FRights;
}

uint8_t TRole::GetPresetRestrictions(TqvPresetMode) { return GetYNXPreset() == pmYNX ? kFullPresetSet : 0; }

void TRole::CheckCanEdit(int32_t editKind) {
  // Only kinds 3 and 4 on a live role are stopped here; every other case is left to the base
  // check.
  if ((editKind == 3 || editKind == 4) && IsLive(this)) RaiseCodedError(erPrivileged, {});
  TCatNamedClassifierItem::CheckCanEdit(editKind);
}

void TRole::Assign(TPersistent* source) {
  // Read before the base copy, so the decision rests on the state the role had before anything was
  // assigned to it.
  const bool newLive = HasFlag(rifNew) && IsLive(this);
  TCatNamedClassifierItem::Assign(source);
  // Set after the base copy so that a CreateBasis copied from the source cannot replace it. If
  // role 500 was itself based on 400, a new live copy of 500 records 500, not 400.
  if (auto* from = dynamic_cast<TRole*>(source); from && from != this && newLive)
    FCreateBasis = TLinkToRoleItem(from->GetIdent());
}

void TRole::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // Skipping the pair here keeps the target's own login. IsHiddenProp names only the password, so
  // the user name is left out of copies without being hidden by this class.
  if (prop && (SameText(prop->Name, "SQLUserName") || SameText(prop->Name, "SQLPassword"))) return;
  TCatNamedClassifierItem::AssignProperty(source, prop);
}

bool TRole::IsHiddenProp(const std::string& name) {
  return SameText(name, "SQLPassword") || TCatNamedClassifierItem::IsHiddenProp(name);
}

// ---- employees -----------------------------------------------------------------

namespace {
// One list serves both AssignProperty and IsHiddenProp: a name added here is hidden and also stops
// being copied between employees.
const char* const kHiddenEmployeeProps[] = {"CardCode",        "Password",           "CryptedPassword",
                                            "HTTPSessionPassword", "CashPassword",   "CryptedCashPassword",
                                            "CryptedSessionPassword", "Pincode",     "PincodeDecrypted"};
bool IsHiddenEmployeeProp(const std::string& name) {
  return std::any_of(std::begin(kHiddenEmployeeProps), std::end(kHiddenEmployeeProps),
                     [&](const char* n) { return SameText(name, n); });
}

bool OffersActiveGroup(TClass, TReferentItem* group) { return group && IsItemActiveInHierarchy(group); }
}  // namespace

TEmployee::TEmployee(int32_t ident) : TCatVisualNamedItem(ident) {}

void TEmployee::Meta::GetRefPropTypes(TRefPropTypes& kinds) const {
  TCatVisualNamedItem::Meta::GetRefPropTypes(kinds);
  // A single entry describes membership for all groups: the getter and setter receive the group's
  // ident, and the employee object has no field for it. The filter limits the groups offered to
  // those active in their hierarchy.
  TRefPropType membership;
  membership.LinkedCollection = kRefEmployeeGroups;
  membership.PropType = TypeInfo<bool>();
  membership.Getter = GetterOf<TEmployee, &TEmployee::IsInGroup>();
  membership.Setter = SetterOf<TEmployee, &TEmployee::SetInGroup>();
  membership.ItemFilter = &OffersActiveGroup;
  kinds.push_back(membership);
}

bool TEmployee::IsInGroup(int32_t group) { return IsEmployeeInGroup(this, group); }
void TEmployee::SetInGroup(int32_t group, bool member) { SetEmployeeGroupMembership(this, group, member); }

void TEmployee::SetCardCode(std::string v) { FCardCode = NormCut(v, kCardCodeLength); }
void TEmployee::SetEmployeeEMail(std::string v) { FEmployeeEMail = NormCut(v, 255); }
void TEmployee::SetAuthUserName(std::string v) { FAuthUserName = NormCut(v, 40); }
void TEmployee::SetOfficialName(std::string v) { FOfficialName = NormCut(v, 64); }
// Kept by no field: what the server holds is never read back here.
void TEmployee::SetCashPassData(std::string) {}

TRole* TEmployee::RoleForRestaurant(int32_t restaurant) {
  // Rows whose role cannot be found are skipped. When several roles share the restaurant, the
  // lowest role ident wins because of the row order.
  for (TCatLinkRowItem* row : SortedRowsOf(FIdent))
    if (TRole* role = FindRole(row->GetParent()); role && int32_t(role->GetLink_Restaurant()) == restaurant)
      return role;
  return nullptr;
}

TRole* TEmployee::GetRole() {
  // The cache holds an ident, not a pointer, so a role that has since gone is noticed here and the
  // search starts again. A hit does not look at the current restaurant; the cached role stands
  // until ClearRoleCache is called.
  if (FRoleCache != 0)
    if (TRole* cached = FindRole(FRoleCache)) return cached;
  const int32_t restaurant = CurrentRestaurantIdent();
  TRole* role = restaurant ? RoleForRestaurant(restaurant) : nullptr;
  if (!role) role = RoleForRestaurant(kFallbackRestaurant);
  // With current restaurant 5 and roles only for 2 and 7, the role of 2 is returned and cached.
  // With no current restaurant the result is not cached, so the right role is picked up once a
  // restaurant becomes known.
  FRoleCache = restaurant && role ? role->GetIdent() : 0;
  return role;
}

int32_t TEmployee::GetRoleIdent() {
  TRole* role = GetRole();
  return role ? role->GetIdent() : 0;
}

// Counts rows, not roles found: a row whose role is missing is included, and RoleAt gives null for
// its index.
int32_t TEmployee::RoleCount() { return int32_t(SortedRowsOf(FIdent).size()); }

TRole* TEmployee::RoleAt(int32_t index) {
  std::vector<TCatLinkRowItem*> rows = SortedRowsOf(FIdent);
  return index >= 0 && index < int32_t(rows.size()) ? FindRole(rows[size_t(index)]->GetParent()) : nullptr;
}

TReferentItem* TEmployee::GetMainParent() {
  TRole* first = nullptr;
  for (TCatLinkRowItem* row : SortedRowsOf(FIdent)) {
    TRole* role = FindRole(row->GetParent());
    if (!role) continue;
    // An active role wins over an earlier inactive one; the first role found is kept only as the
    // fallback. This choice ignores restaurants, so it can differ from GetRole.
    if (IsItemActiveInHierarchy(role)) return role;
    if (!first) first = role;
  }
  return first;
}

bool TEmployee::CanDoOperation(int32_t operation) {
  if (operation == 0) return true;
  TRole* role = GetRole();
  if (!role) return false;
  TReferentCollection* operations = FindReferenceByNumber(kRefOperations);
  auto* op = operations ? dynamic_cast<TQV7Operation*>(operations->FindItem(operation)) : nullptr;
  // A wrong ident raises instead of answering false, so a caller's mistake is not taken for a
  // refusal. The role check comes earlier, so an employee without a role gets false even for an
  // unknown operation.
  if (!op) RaiseCodedError(erUnknownOperation, {operation});
  if (!IsItemActiveInHierarchy(op)) return false;
  // An operation without a right, or with access control off, is open to whoever has a role.
  // Otherwise the right must be in the role's set: an operation with right 12 needs 12 in
  // OpRights.
  if (op->FFRight == 0 || !op->GetAccessControl()) return true;
  return role->GetOpRights()->Contains(op->FFRight);
}

uint8_t TEmployee::GetPresetRestrictions(TqvPresetMode) {
  return GetRoleIdent() == kDealerRole ? kFullPresetSet : 0;
}

void TEmployee::CheckCanEdit(int32_t editKind) {
  // Kinds 0, 2 and 6 are refused for a live employee; the remaining kinds are decided by the base
  // class.
  if ((editKind == 0 || editKind == 2 || editKind == 6) && IsLive(this)) RaiseCodedError(erPrivileged, {});
  TCatVisualNamedItem::CheckCanEdit(editKind);
}

void TEmployee::CheckRights() {
  std::vector<TRole*> roles;
  for (TCatLinkRowItem* row : SortedRowsOf(FIdent))
    if (TRole* role = FindRole(row->GetParent())) roles.push_back(role);
  // One passing role is enough. With roles 10, 20 and 30, a failure of 10 followed by a pass of 20
  // ends the check successfully.
  for (TRole* role : roles) {
    try {
      role->CheckRights();
      return;
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
  // Runs the first role's check again outside the try block, so that its own exception reaches the
  // caller. A role's CheckRights must therefore tolerate being called twice.
  if (!roles.empty()) roles.front()->CheckRights();
}

void TEmployee::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (prop && IsHiddenEmployeeProp(prop->Name)) return;
  TCatVisualNamedItem::AssignProperty(source, prop);
}

bool TEmployee::IsHiddenProp(const std::string& name) {
  return IsHiddenEmployeeProp(name) || TCatVisualNamedItem::IsHiddenProp(name);
}

void TEmployee::SetDealer(bool on) { SetIndexedFlag(FFlags, efDealerEmployee, on); }

void TEmployees::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                             int32_t origin, TNotifyChangeType change) {
  // A destroyed item is not touched. For other changes the cache is cleared before the base passes
  // the news on, so a listener asking for the role gets a fresh answer.
  if (change != nItemDestroied)
    if (auto* e = dynamic_cast<TEmployee*>(item)) e->ClearRoleCache();
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
}

// ---- employees in roles --------------------------------------------------------

void TEmployeeRoleItems::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                                     int32_t origin, TNotifyChangeType change) {
  TReferentCollection::NotifyAfter(ident, item, argument, other, origin, change);
  if (change == nCollectionLoaded) {
    // Rows are scanned in one pass after loading, and an employee not found at that moment is not
    // marked.
    for (int32_t i = 0; i < Count(); ++i)
      if (auto* row = dynamic_cast<TCatLinkRowItem*>(ItemAt(i)); row && row->GetParent() == kDealerRole)
        if (TEmployee* e = FindEmployee(row->Child)) e->SetDealer(true);
    return;
  }
  auto* row = dynamic_cast<TCatLinkRowItem*>(item);
  // A row on its way out needs none of the checks below; the index's ItemRemoved clears the
  // employee's cached role.
  if (!row || change == nDeleted || change == nItemDestroied) return;
  ClearRoleCacheOf(row->Child);
  TReferentCollection* roles = FindReferenceByNumber(kRefRoles);
  // A role counts as missing only once the roles are loaded. Without that condition, rows arriving
  // before their roles would be deleted.
  if (roles && roles->IsLoaded() && !roles->FindItem(row->GetParent())) {
    ReportCodedError(erRoleMissing, {row->GetParent(), row->GetIdent(), row->Child});
    LogRefArea(33, "TEmployeeRoleItems.NotifyAfter: delete bad item %d", {row->GetIdent()});
    // The report and the log come first because they read the row; after this call the row must
    // not be used, hence the return.
    row->Delete(true, true);
    return;
  }
  if (row->GetParent() == kDealerRole)
    if (TEmployee* e = FindEmployee(row->Child)) e->SetDealer(true);
}

void TEmployeeRoleItems::CheckIntegrity() {
  TCatLinkRowItems::CheckIntegrity();
  TReferentCollection* employees = FindReferenceByNumber(kRefEmployees);
  TReferentCollection* roles = FindReferenceByNumber(kRefRoles);
  // Runs backwards because deleting a row shifts only the rows after it, which have already been
  // checked.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    auto* row = dynamic_cast<TCatLinkRowItem*>(ItemAt(i));
    if (!row) continue;
    // A row stays only if both ends are found. Both collections must be in place before this runs,
    // since an absent one makes every row fail the test.
    if (employees && employees->FindItem(row->Child) && roles && roles->FindItem(row->GetParent())) continue;
    LogRefError(99, "Item %d in collection %s is not found.", {row->GetIdent(), Name()});
    // Done by hand because the deletion sends no notifications, and before it because Child is
    // read from the row.
    ClearRoleCacheOf(row->Child);
    DeleteItem(row, false, std::string());
  }
}

TEmployeeRoleParentIndex* EmployeeRoleIndex() {
  TReferentCollection* rows = FindReferenceByNumber(kEmployeeRoles);
  if (!rows) return nullptr;
  // The index is recognised by its type in the rows' index list, so the result is null until
  // MakeEmployeeRoleIndex has run.
  for (auto& ix : rows->Indexes())
    if (auto* index = dynamic_cast<TEmployeeRoleParentIndex*>(ix.get())) return index;
  return nullptr;
}

void MakeEmployeeRoleIndex(TClassifier* master, TReferentCollection* rows) {
  new TEmployeeRoleParentIndex(master, rows);  // owned by the rows' index list
}

// One role per restaurant: the other roles of the restaurant let the
// employee go first, unless the roles come from a remote source or are
// deferred, where the server keeps the assignments.
void TEmployeeRoleParentIndex::BeforeAddRow(TReferentItem* parent, TReferentItem* member) {
  TReferentCollection* roles = FOwner;
  if (!roles || !roles->IsLoaded() || roles->IsRemote() || roles->IsDeferred()) return;
  const int32_t restaurant = RestaurantOfRole(parent);
  for (TCatLinkRowItem* row : RowsOfMember(member->GetIdent())) {
    // The row of the role being added is kept, so adding the same role again does not remove the
    // existing assignment.
    if (row->GetParent() == parent->GetIdent()) continue;
    // An employee holding role 100 of restaurant 2 and role 101 of restaurant 5 who is given role
    // 102 of restaurant 5 loses 101 and keeps 100.
    if (RestaurantOfRole(roles->FindItem(row->GetParent())) == restaurant) DeleteRow(row);
  }
}

void TEmployeeRoleParentIndex::AddChild(TReferentItem* parent, TReferentItem* child) {
  // The base adds the row first; the cache is cleared afterwards so that a role computed during
  // the addition does not linger.
  TCatMembershipIndex::AddChild(parent, child);
  if (auto* e = dynamic_cast<TEmployee*>(child)) {
    e->ClearRoleCache();
    if (parent && parent->GetIdent() == kDealerRole) e->SetDealer(true);
  }
}

void TEmployeeRoleParentIndex::RemoveChild(TReferentItem* parent, TReferentItem* child, bool inEdit) {
  // Checked before the base call, so a failed removal changes nothing. A null parent or child
  // skips the check and is left to the base.
  if (parent && child && !FindRow(parent->GetIdent(), child->GetIdent()))
    RaiseCodedError(erEmployeeNotInRole, {child->GetIdent(), NameOf(child), parent->GetIdent(), NameOf(parent)});
  TCatMembershipIndex::RemoveChild(parent, child, inEdit);
  if (auto* e = dynamic_cast<TEmployee*>(child)) e->ClearRoleCache();
}

void TEmployeeRoleParentIndex::ItemAdded(void* entry) {
  TCatMembershipIndex::ItemAdded(entry);
  // The untyped entry must have been passed as a TReferentItem pointer, because the cast from void
  // makes no adjustment. Clearing here also covers rows that reach the index without AddChild.
  if (auto* row = dynamic_cast<TCatLinkRowItem*>(static_cast<TReferentItem*>(entry))) ClearRoleCacheOf(row->Child);
}

void TEmployeeRoleParentIndex::ItemRemoved(void* entry) {
  // The opposite order to ItemAdded: Child is read while the row is still certain to be intact,
  // before the base processes the removal.
  if (auto* row = dynamic_cast<TCatLinkRowItem*>(static_cast<TReferentItem*>(entry))) ClearRoleCacheOf(row->Child);
  TCatMembershipIndex::ItemRemoved(entry);
}

// ---- the employees' roles as properties -------------------------------------------

namespace {

// The restaurants offered: not deleted, non-zero, the current restaurant
// (the current cash group's) or 2; every one when the current restaurant is 2.
std::vector<int32_t> OfferedRestaurants() {
  std::vector<int32_t> list;
  TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants);
  if (!restaurants) return list;
  const int32_t current = CurrentRestaurantIdent();
  for (int32_t i = 0; i < restaurants->Count(); ++i) {
    TReferentItem* r = restaurants->ItemAt(i);
    const int32_t ident = r->GetIdent();
    if (ident == 0 || r->IsDeleted()) continue;
    // With current restaurant 5 the list holds 5 and 2, with 2 it holds all that passed the test
    // above, and with 0 only restaurant 2.
    if (current == kFallbackRestaurant || ident == current || ident == kFallbackRestaurant) list.push_back(ident);
  }
  return list;
}

// The first role of the employee whose main parent is the restaurant.
TRole* RoleOfRestaurant(TEmployee* employee, int32_t restaurant) {
  for (TCatLinkRowItem* row : SortedRowsOf(employee->GetIdent()))
    if (TRole* role = FindRole(row->GetParent())) {
      // The role's main parent decides, and its Restaurant link counts only when there is no main
      // parent. RoleForRestaurant looks at the link alone, so the two searches can give different
      // roles.
      TReferentItem* main = role->GetMainParent();
      if ((main ? main->GetIdent() : int32_t(role->GetLink_Restaurant())) == restaurant) return role;
    }
  return nullptr;
}

void RestaurantRoleGet(const TPropInfo& prop, TObject* obj, TPropValue& out) {
  auto* employee = dynamic_cast<TEmployee*>(obj);
  // Index carries the restaurant's ident, set when the property was added by EnumProps. The value
  // read is 0 when the employee has no role there.
  TRole* role = employee ? RoleOfRestaurant(employee, prop.Index) : nullptr;
  out = int64_t(role ? role->GetIdent() : 0);
}

void RestaurantRoleSet(const TPropInfo& prop, TObject* obj, TPropValue&& value) {
  auto* employee = dynamic_cast<TEmployee*>(obj);
  const int64_t* ident = std::get_if<int64_t>(&value);
  TEmployeeRoleParentIndex* index = EmployeeRoleIndex();
  if (!employee || !ident || !index) return;
  if (*ident != 0) {
    // One role per restaurant: the index lets the other role of the restaurant go.
    if (TRole* role = FindRole(int32_t(*ident))) index->AddChild(role, employee);
    return;
  }
  TRole* current = RoleOfRestaurant(employee, prop.Index);
  if (!current) return;
  // Reached only when a restaurant's role is being cleared. With a single row left the error is
  // raised before anything is removed; with two or more the row goes.
  if (employee->RoleCount() <= 1) RaiseCodedError(erLastRole, {});
  index->RemoveChild(current, employee, false);
}

// The values are derived from the role rows, so they are not saved a second time with the
// employee.
bool RestaurantRoleStored(const TPropInfo&, TObject*) { return false; }

// Gives each employee one role property per offered restaurant. The list is built at enumeration
// time, so it follows the current restaurant instead of being fixed by the class.
class TEmployeePropEnumerator : public TCustPropEnumerator {
 public:
  void EnumProps(TClass, int32_t, bool, TStrings* lines, TPropList& list) override {
    TReferentCollection* restaurants = FindReferenceByNumber(kRefRestaurants);
    if (!restaurants) return;
    if (lines) lines->Add("[Employee roles=Employee roles]");
    int16_t nameIndex = 0;
    // Each name joins the collection's name and the restaurant ident with a caret, ending in ^5
    // for restaurant 5, which keeps the names distinct. The ident also becomes the property's
    // Index, on which the getter and setter rely.
    for (int32_t ident : OfferedRestaurants())
      AddProp(list, TypeInfo<TLinkToSomeRestRoleItem>(), RestaurantRoleStored, RestaurantRoleSet, RestaurantRoleGet,
              ident, nameIndex++, restaurants->Name() + "^" + std::to_string(ident));
  }
};

}  // namespace

// Has to run before employee properties are enumerated, otherwise the role properties do not
// appear.
void InitEmployeeFamily() {
  RegisterCustPropEnumerator<TEmployeePropEnumerator>(TEmployee::ClassInfo());
  AddSecretProp(GetPropInfo(TEmployee::ClassInfo(), "CardCode"));
  RegisterClasses({TRoleReportingServer::ClassInfo(), TRoleReportingServers::ClassInfo()});
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TRightGroup)
QV_CLASS_IMPL(TRight)
QV_CLASS_IMPL(TRights)
QV_CLASS_IMPL(TRoleReportingServer)
QV_CLASS_IMPL(TRoleReportingServers)
QV_CLASS_IMPL(TRole)
QV_CLASS_IMPL(TRoles)
QV_CLASS_IMPL(TBrigade)
QV_CLASS_IMPL(TEmployee)
QV_CLASS_IMPL(TEmployees)
QV_CLASS_IMPL(TEmployeeRoleItem)
QV_CLASS_IMPL(TEmployeeRoleItems)
QV_CLASS_IMPL(TEmployeeRoleParentIndex)
QV_CLASS_IMPL(TBrigades)
}  // namespace qv
