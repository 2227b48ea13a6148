/*
 * Keeps usage conditions in groups, one per parent object and filter type, and picks the condition
 * that applies to a given case. A group is a run of neighbours in the priority order, since the
 * order key is made of parent, type and priority; its first member is the default where the type
 * has one. Setters that change the parent or type therefore move the condition in that order, and
 * reordering or deleting checks who becomes the next default before the base class acts. The
 * lookup walks a group from its last member back to the default, with a per-type table telling
 * which collections hold the objects and whether a default exists and is mandatory.
 */
#include "catalogue/conditions.h"

#include <algorithm>
#include <array>

#include "base/errors/coded.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

tErrorDescriptor erIllegalUsageObject{.Code = 494, .SkipOSError = true,
                                      .Text = "Illegal item id (%d) for collection '%s'. Usage of %s."};
tErrorDescriptor erDefaultWithConditions{.Code = 535, .SkipOSError = true,
                                         .Text = "Can not set usage conditions for default item."};
// The last argument is an optional reason that brings its own leading space, because the text puts
// it straight after the full stop.
tErrorDescriptor erCannotReplaceDefault{.Code = 536, .SkipOSError = true,
                                        .Text = "Can not replace default item '%s' with item '%s'.%s"};
tErrorDescriptor erCannotDeleteDefault{.Code = 639, .SkipOSError = true,
                                       .Text = "Can not delete default usage"};

// Sizes the table and bounds each index taken from a stored type number, so a filter type numbered
// 30 or above needs this raised first.
constexpr int32_t kFilterTypeCount = 30;

// Built once, on the first call, and shared afterwards. The last two values of a row are
// HasDefault and DefaultMandatory; types not assigned below keep the row set by the loop.
const std::array<TFilterTypeInfo, kFilterTypeCount>& TypeTable() {
  static const std::array<TFilterTypeInfo, kFilterTypeCount> table = [] {
    std::array<TFilterTypeInfo, kFilterTypeCount> t{};
    // Reserved types and ftNone: a default, not mandatory, no tables.
    for (auto& row : t) row = {0, 0, true, false};
    t[ftUOT] = {44, 0, true, true};
    t[ftTradeGroup] = {6, 0, true, true};
    t[ftStickyNotes] = {23, 22, false, false};
    t[ftServiceScheme] = {48, 0, true, true};
    t[ftKbdLayouts] = {30, 76, true, true};
    t[ftSelectorGroup] = {27, 83, true, false};
    t[ftCashDrawer] = {70, 71, false, false};
    t[ftMaketScheme] = {46, 0, true, true};
    t[ftBusinessPeriod] = {168, 0, true, false};
    t[ftDiscount] = {143, 65, false, false};
    t[ftParameter] = {89, 78, false, false};
    t[ftAwardPenaltyType] = {143, 178, false, false};
    t[ftFormScheme] = {31, 0, true, true};
    t[ftColorScheme] = {133, 0, true, true};
    t[ftPriceType] = {19, 0, true, true};
    t[ftKurs] = {9, 0, false, false};
    t[ftCheckList] = {143, 195, false, false};
    t[ftLinkedSystemsType] = {197, 196, false, false};
    t[ftTap] = {215, 0, true, false};
    return t;
  }();
  return table;
}

}  // namespace

std::string NameOfItem(TReferentItem* item, int32_t language) {
  std::string n;
  item->GetLangName(language, n);
  return n;
}

namespace {

// The item a condition names for its default: the chosen object, or the
// parent object when the type has no object table.
TReferentItem* DefaultObjectOf(TFilter* f) {
  const TFilterTypeInfo& info = FilterTypeInfoOf(f->GetFilterType());
  if (info.ObjectTable) {
    TReferentCollection* c = FindReferenceByNumber(info.ObjectTable);
    // An object ident of 0 means none is chosen and yields null without a search; CheckNewDefault
    // treats null like an inactive object.
    return c && f->FMObject ? c->FindItem(f->FMObject) : nullptr;
  }
  TReferentCollection* c = info.ParentTable ? FindReferenceByNumber(info.ParentTable) : nullptr;
  return c && f->GetParentObject() ? c->FindItem(f->GetParentObject()) : nullptr;
}

// Reads a property by name, so the caller needs no knowledge of the item's class. A missing
// property reads as 0, which cannot match a role in SetFilter_Employee because the role is known
// to be nonzero there.
int32_t IntPropOf(TReferentItem* item, const char* name) {
  const TPropInfo* p = item->ClassType()->FindProp(name);
  return p ? int32_t(GetOrdProp(item, p)) : 0;
}

bool IsFormSchemeAutoTranslated(TReferentItem* scheme) {
  const TPropInfo* p = scheme->ClassType()->FindProp("AutoTranslate");
  // Form schemes without the property yet: every scheme counts as one.
  return !p || GetOrdProp(scheme, p) != 0;
}

}  // namespace

// A number outside 0..29 gets row 0 instead of reading past the table, so callers may pass a
// stored type unchecked.
const TFilterTypeInfo& FilterTypeInfoOf(int32_t type) {
  const auto& t = TypeTable();
  return type >= 0 && type < kFilterTypeCount ? t[size_t(type)] : t[0];
}

// Drops the "ft" prefix of the enum name: ftDiscount gives "Discount". An out-of-range type gives
// an empty string.
std::string FilterTypeDisplayName(int32_t type) {
  std::string name = type >= 0 && type < kFilterTypeCount ? TypeInfo<TFilterType>()->EnumName(type) : std::string();
  return name.rfind("ft", 0) == 0 ? name.substr(2) : name;
}

// ---- TFilter ------------------------------------------------------------------------------

void TFilter::Replace() {
  // A condition that is in no TFilters collection has no place in an order, so nothing is done.
  if (auto* c = dynamic_cast<TFilters*>(Collection())) c->ReplaceInOrder(this);
}

// The type is part of the order key, so the condition must be placed again once the new value is
// stored; otherwise GroupOf would look for it in the wrong run.
void TFilter::SetFilterType(int32_t v) {
  if (v == FFilterType) return;
  FFilterType = v;
  Replace();
}

void TFilter::SetParentObject(int32_t v) {
  if (v == FParentObject) return;
  FParentObject = v;
  Replace();
}

// The default is not marked on the item: it is whichever condition stands first in its group, so a
// change of priority, parent or type can change the answer.
bool TFilter::IsDefaultCondition() {
  auto* c = dynamic_cast<TFilters*>(Collection());
  if (!c || !FilterTypeInfoOf(FFilterType).HasDefault) return false;
  std::vector<TFilter*> group = c->GroupOf(FParentObject, FFilterType);
  return !group.empty() && group.front() == this;
}

// A default has to apply when nothing else does, so it may carry no flags. The check runs before
// the store, leaving the old flags in place on error 535, and is skipped for items outside a
// loaded collection. Clearing all flags is accepted for a default too.
void TFilter::SetFilter_Flags(TFilterFlags v) {
  if (v.Bits() != 0 && IsItemOfLoadedCollection(this) && IsDefaultCondition())
    RaiseCodedErrorNoArgs(erDefaultWithConditions);
  FFlags = v;
}

void TFilter::SetUseFilter_Colors(bool v) {
  TFilterFlags f = FFlags;
  // The change is made on a copy and handed to SetFilter_Flags, so the rule for defaults holds
  // here as well.
  SetIndexedFlag(f, ffColors, v, 31);
  SetFilter_Flags(f);
}

void TFilter::SetUseFilter_Lang(bool v) {
  TFilterFlags f = FFlags;
  SetIndexedFlag(f, ffLang, v, 31);
  SetFilter_Flags(f);
}

// Keeps employee and role consistent: after a new employee is stored, a role that does not hold
// that employee is cleared together with its flag. If the employee cannot be found, for instance
// when the filter is reset to 0, the role stays.
void TFilter::SetFilter_Employee(int32_t v) {
  if (v == FFilter_Employee) return;
  FFilter_Employee = v;
  if (!IsItemOfLoadedCollection(this) || FFilter_Role == 0) return;
  TReferentCollection* employees = FindReferenceByNumber(63);
  TReferentItem* employee = employees ? employees->FindItem(v) : nullptr;
  if (!employee) return;
  TReferentCollection* roles = FindReferenceByNumber(61);
  // The role holds the employee as its main parent or by a membership row.
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(employee);
  bool holds = named && named->GetMainParentIdent() == FFilter_Role;
  // The membership rows are scanned only if the role itself exists; for a missing role the
  // employee counts as not held unless it is the main parent.
  if (!holds && roles && roles->FindItem(FFilter_Role))
    if (TReferentCollection* rows = FindReferenceByNumber(203))
      for (int32_t i = 0; i < rows->Count() && !holds; ++i)
        holds = IntPropOf(rows->ItemAt(i), "Parent") == FFilter_Role && IntPropOf(rows->ItemAt(i), "Child") == v;
  if (holds) return;
  FFilter_Role = 0;
  FFlags.Exclude(ffRole);
}

void TFilter::SetFilter_Table(int32_t v) {
  if (v == FFilter_Table) return;
  FFilter_Table = v;
  if (!IsItemOfLoadedCollection(this)) return;
  TReferentCollection* tables = FindReferenceByNumber(55);
  TReferentItem* table = tables ? tables->FindItem(v) : nullptr;
  if (!table) return;
  auto prop = [&](const char* name) -> int32_t {
    const TPropInfo* p = table->ClassType()->FindProp(name);
    return p ? int32_t(GetOrdProp(table, p)) : 0;
  };
  // Only a table group or hall already set is brought in line with the new table; 0 means no such
  // filter and stays 0.
  if (FFilter_TableGroup) FFilter_TableGroup = prop("TableGroup");
  if (FFilter_HallPlan) FFilter_HallPlan = prop("Hall");
}

// The chosen object names the condition, with the parent object as the fallback. Failures return a
// fixed text instead of raising, which lets the error messages of CheckNewDefault use this for
// broken conditions.
std::string TFilter::DisplayName(int32_t language) {
  const TFilterTypeInfo& info = FilterTypeInfoOf(FFilterType);
  int32_t table = 0, ident = 0;
  if (FMObject && info.ObjectTable) {
    table = info.ObjectTable;
    ident = FMObject;
  } else if (FParentObject && info.ParentTable) {
    table = info.ParentTable;
    ident = FParentObject;
  } else {
    return "Unknown Usage Type";
  }
  TReferentCollection* c = FindReferenceByNumber(table);
  if (!c || !c->IsLoaded()) return "Unknown Usage Collection";
  TReferentItem* item = c->FindItem(ident);
  if (!item) return "Unknown Usage Object";
  return NameOfItem(item, language);
}

void TFilter::GetLangName(int32_t language, std::string& name) { name = DisplayName(language); }

TRecordStatus TFilter::GetParentObjectStatus() {
  const TFilterTypeInfo& info = FilterTypeInfoOf(FFilterType);
  TReferentCollection* c = info.ParentTable ? FindReferenceByNumber(info.ParentTable) : nullptr;
  TReferentItem* item = c && FParentObject ? c->FindItem(FParentObject) : nullptr;
  // A parent that is missing, or a type without a parent table, counts as active.
  return item ? GetItemStatus(item) : rsActive;
}

std::string TFilter::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType != -1) return TClassifierItemBase::GetSecondaryOrderKeyOf(orderType);
  // Three four-byte parts, most significant first. GroupOf builds the same layout by hand for its
  // search, so the two must change together.
  return IntToPriorityKey(FParentObject) + IntToPriorityKey(FFilterType) + IntToPriorityKey(FPriority);
}

// ---- TFilters -----------------------------------------------------------------------------

std::vector<TFilter*> TFilters::GroupOf(int32_t parent, int32_t type) {
  std::vector<TFilter*> r;
  // The group's keys start with the parent's and the type's four bytes; the
  // search starts at the lowest priority's (four zero bytes).
  uint8_t start[12] = {};
  IdentToKeyBytes(parent, start);
  IdentToKeyBytes(type, start + 4);
  const std::string_view prefix(reinterpret_cast<const char*>(start), 8);
  TPriorityOrder& order = PriorityOrder();
  int32_t pos = 0;
  // The result of the search is not used: a key with priority 0 need not exist, and only the
  // position where the run would begin matters.
  order.SearchKey(std::string_view(reinterpret_cast<const char*>(start), sizeof start), pos);
  for (int32_t i = pos; i < order.Count(); ++i) {
    TReferentItem* item = order.ItemAt(i);
    // A condition's key is its parent, type and priority bytes: its own
    // numbers decide without the key being built (the rules ask this for
    // every session of every calculation).
    auto* f = dynamic_cast<TFilter*>(item);
    // The keys are sorted, so the first item of another parent or type ends the group.
    if (f ? f->GetParentObject() != parent || f->GetFilterType() != type
          : order.GetKey(item).compare(0, prefix.size(), prefix) != 0)
      break;
    // An item left out of the priority order is skipped without ending the run, so it can never be
    // taken for the default.
    if (!IncludeInPriorityOrder(item)) continue;
    if (f) r.push_back(f);
  }
  return r;
}

// Raises 536 when the successor may not become default; types whose default is not mandatory
// accept any successor. The successor's object must be found and active in its hierarchy, and a
// form scheme must also be autotranslated.
void TFilters::CheckNewDefault(TFilter* old, TFilter* successor) {
  const TFilterTypeInfo& info = FilterTypeInfoOf(old->GetFilterType());
  if (!info.HasDefault || !info.DefaultMandatory) return;
  TReferentItem* object = DefaultObjectOf(successor);
  std::string reason;
  if (!object || !IsItemActiveInHierarchy(object))
    reason = "Active object required for Default";
  else if (old->GetFilterType() == ftFormScheme && !IsFormSchemeAutoTranslated(object))
    reason = "Only autotranslated Form Scheme can be set as default";
  if (reason.empty()) return;
  RaiseCodedError(erCannotReplaceDefault, {old->DisplayName(0), successor->DisplayName(0), " " + reason});
}

void TFilters::UpdateItemPriority(TReferentItem* item, TReferentItem* target) {
  auto* f = dynamic_cast<TFilter*>(item);
  if (f && FilterTypeInfoOf(f->GetFilterType()).HasDefault) {
    std::vector<TFilter*> group = GroupOf(f->GetParentObject(), f->GetFilterType());
    if (!group.empty()) {
      TFilter* oldDefault = group.front();
      // The move is tried on a copy first, so a refused default leaves the real order untouched.
      // The item is taken out and put before the target, or at the end if the target is not in the
      // group: with A, B, C, moving A before C gives B, A, C, and B becomes the default.
      std::vector<TFilter*> moved = group;
      moved.erase(std::remove(moved.begin(), moved.end(), f), moved.end());
      auto at = std::find(moved.begin(), moved.end(), dynamic_cast<TFilter*>(target));
      moved.insert(at, f);
      TFilter* newDefault = moved.front();
      if (newDefault != oldDefault) {
        CheckNewDefault(oldDefault, newDefault);
        // The new default loses its flags, as a default may carry no conditions.
        newDefault->ClearFlagsForDefault();
      }
    }
  }
  TPriorityCollection::UpdateItemPriority(item, target);
}

void TFilters::CheckCanDelete(TReferentItem* item) {
  TPriorityCollection::CheckCanDelete(item);
  CheckDefaultRemoval(item);
}

void TFilters::CheckDefaultRemoval(TReferentItem* item) {
  auto* f = dynamic_cast<TFilter*>(item);
  if (!f || !IsLoaded()) return;
  const TFilterTypeInfo& info = FilterTypeInfoOf(f->GetFilterType());
  if (!info.HasDefault || !info.DefaultMandatory || !f->IsDefaultCondition()) return;
  std::vector<TFilter*> group = GroupOf(f->GetParentObject(), f->GetFilterType());
  // The only member of a mandatory group cannot go. This raise also guards the next line, which
  // needs a second member to exist.
  if (group.size() < 2) RaiseCodedErrorNoArgs(erCannotDeleteDefault);
  CheckNewDefault(f, group[1]);
}

void TFilters::DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent,
                          TRefDataVersion newVersion, bool noWait) {
  // Synchronised collections delete without the local check: the default
  // rules hold either way.
  if (!fromEvent) CheckDefaultRemoval(item);
  // The successor has to be found before the deletion, while the item still heads its group. Its
  // flags are cleared only afterwards, so a deletion that raises leaves them as they were. This
  // also runs for deletions coming from events, which skip the check above.
  TFilter* successor = nullptr;
  if (auto* f = dynamic_cast<TFilter*>(item); f && f->IsDefaultCondition()) {
    std::vector<TFilter*> group = GroupOf(f->GetParentObject(), f->GetFilterType());
    if (group.size() > 1) successor = group[1];
  }
  TPriorityCollection::DeleteItem(item, notify, station, fromEvent, newVersion, noWait);
  if (successor) successor->ClearFlagsForDefault();
}

// ---- the lookup ---------------------------------------------------------------------------

bool DiscountUsedAutomatically(TReferentItem* discount) {
  auto* filters = dynamic_cast<TFilters*>(FindReferenceByNumber(79));
  if (!filters || !discount) return false;
  // The discount's ident serves as the parent of the group. One condition with object 3 is enough;
  // its flags and filters are not looked at.
  const std::vector<TFilter*> group = filters->GroupOf(discount->GetIdent(), ftDiscount);
  return std::any_of(group.rbegin(), group.rend(), [](TFilter* f) { return f->FMObject == 3; });
}

// Without a test the first member is returned as it stands, with no look at its object. With one,
// the last member that passes and has an active object wins. For a group D, X, Y of a type with a
// default: if Y fails the test and X passes, X is returned; if X's object is inactive, D is tried;
// if D's object is inactive too, the result is null.
TFilter* FindUsageCondition(int32_t parent, int32_t type, const TFilterTest* test) {
  auto* filters = dynamic_cast<TFilters*>(FindReferenceByNumber(79));
  if (!filters) return nullptr;
  std::vector<TFilter*> group = filters->GroupOf(parent, type);
  if (group.empty()) return nullptr;
  if (!test || !*test) return group.front();
  const TFilterTypeInfo& info = FilterTypeInfoOf(type);
  for (size_t i = group.size(); i-- > 0;) {
    TFilter* f = group[i];
    // The first member is taken untested only if the type has a default; otherwise it must pass
    // like the others.
    const bool take = (i == 0 && info.HasDefault) || (*test)(f);
    if (!take) continue;
    if (info.ObjectTable) {
      TReferentCollection* objects = FindReferenceByNumber(info.ObjectTable);
      TReferentItem* object = objects ? objects->FindItem(f->FMObject) : nullptr;
      // A condition naming a missing object is reported and passed over, so one bad row does not
      // stop the search for the remaining ones.
      if (!object) {
        ReportCodedError(erIllegalUsageObject,
                         {f->FMObject, objects ? objects->Name() : std::to_string(info.ObjectTable),
                          FilterTypeDisplayName(type)});
        continue;
      }
      if (!IsItemActiveInHierarchy(object)) continue;
    }
    return f;
  }
  return nullptr;
}

// ---- item links ---------------------------------------------------------------------------

TReferentItem* TAnyItemLink::LinkedItem() {
  // Null when the collection number is unknown as well as when the item is not in it, so callers
  // cannot tell the two apart.
  TReferentCollection* c = FindReferenceByNumber(FRefNo);
  return c ? c->FindItem(FObjID) : nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TFilter)
QV_CLASS_IMPL(TFilters)
QV_CLASS_IMPL(TSelectorDetail)
QV_CLASS_IMPL(TSelectorDetails)
QV_CLASS_IMPL(TAnyItemLink)
}  // namespace qv
