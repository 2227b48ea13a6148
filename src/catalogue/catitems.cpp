/*
 * Decides what a preset item lets a caller do and keeps link rows ordered under their master. A
 * protection query goes from the item through the rule map, searched up the class chain, to the
 * function that turns rule, caller level and preset into a bit set. The parent index reads each
 * row's Parent through reflection for both keys and parent lookups. Rules and the deactivation
 * hook are process-wide state, with the rule map under its lock.
 */
#include "catalogue/catitems.h"

#include <algorithm>
#include <climits>
#include <map>

#include "base/object/assertion.h"
#include "platform/mutex.h"
#include "refs/model/refindex.h"

namespace qv {

namespace {
// Item class -> its preset rule; filled at the catalogue's start, read on
// every protection query.
platform::TMutex gRuleLock;
std::map<TClass, TPresetRuleInfo> gRules GUARDED_BY(gRuleLock);
// The answer when no class in the chain has a rule; it is returned by reference, so it must
// outlive the call.
const TPresetRuleInfo kRuleA{};

bool IsPresetProp(const TPropInfo* prop) { return prop && SameText(prop->Name, "YNXPreset"); }
}  // namespace

// Under A or C a caller below the item's preset gets 0x7D or the rule's own value, and a caller at
// the same level gets 0. B ignores the caller's level. D without a Proc restricts nothing.
uint8_t PresetRestrictionsOf(const TPresetRuleInfo& rule, TReferentItem* item, TqvPresetMode callerLevel,
                             TqvPresetMode preset) {
  switch (rule.Rule) {
    case TPresetRule::A:
      return callerLevel < preset ? kFullPresetSet : 0;
    case TPresetRule::B:
      return preset == pmYNX ? kFullPresetSet : 0;
    case TPresetRule::C:
      return callerLevel < preset ? rule.Value : 0;
    case TPresetRule::D:
      return rule.Proc ? rule.Proc(item, callerLevel, preset) : 0;
  }
  return 0;
}

// The nearest class wins: a rule set on a base covers its descendants until one of them has its
// own entry.
const TPresetRuleInfo& PresetRuleOf(TClass cls) {
  platform::TLockGuard g(gRuleLock);
  for (TClass c = cls; c; c = c->ClassParent()) {
    auto it = gRules.find(c);
    if (it != gRules.end()) return it->second;
  }
  return kRuleA;
}

void SetPresetRule(TClass cls, const TPresetRuleInfo& rule) {
  platform::TLockGuard g(gRuleLock);
  gRules[cls] = rule;
}

bool IsItemOfLoadedCollection(TReferentItem* item) {
  TReferentCollection* c = item ? item->Collection() : nullptr;
  return c && c->IsLoaded() && !c->LoadingFromProvider && !item->HasFlag(rifAssignIdent);
}

void SetPresetValue(TReferentItem* item, TqvPresetMode& field, TqvPresetMode value) {
  if (IsItemOfLoadedCollection(item)) {
    if (value == pmYNX) return;  // only the system's own data carries it
    // The check stands before the store, so if it throws the field keeps its old value.
    CheckRight(1);
  }
  field = value;
}

template <class Base>
uint8_t TCatPresetItem<Base>::GetPresetRestrictions(TqvPresetMode mode) {
  // ClassType() gives the item's actual class, so this shared code still finds a rule set for a
  // derived class.
  return PresetRestrictionsOf(PresetRuleOf(this->ClassType()), this, mode, FYNXPreset);
}

template <class Base>
void TCatPresetItem<Base>::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  if (IsPresetProp(prop)) {
    // Written directly, since SetPresetValue could ask for a right; the return keeps the base from
    // copying the source's value.
    FYNXPreset = pmNone;  // a copy is user data
    return;
  }
  Base::AssignProperty(source, prop);
}

// These match the extern template lines in the header; a further base needs a line in both places,
// or its members are not found at link time.
template class TCatPresetItem<TNamedClassifierItem>;
template class TCatPresetItem<TVisualNamedClassifierItem>;
template class TCatPresetItem<TVisualSalesClassifierItem>;
template class TCatPresetItem<TNameOnlyClassifierItem>;
template class TCatPresetItem<TCustomNamedClassifierItem>;

// ---- TCatParentIndex ----------------------------------------------------------------

TCatParentIndex::TCatParentIndex(TClassifier* owner, TReferentCollection* rows)
    : TCustomChildReferentCollectionHelper(owner, rows) {
  TClass cls = rows ? rows->ItemClass() : nullptr;
  FParentProp = cls ? cls->FindProp("Parent") : nullptr;
  QV_ASSERT(FParentProp != nullptr, "catalogue/catitems", "TCatParentIndex: the rows have no Parent");
  // FParentProp must be set before this point, because building the index calls GetKey, which
  // reads it.
  rows->AddIndex(this);
  if (rows->IsLoaded()) Rebuild();
  owner->RegisterChildHelper(this, false);
}

TCatParentIndex::~TCatParentIndex() {
  if (FOwner) FOwner->UnregisterChildHelper(this);
}

std::string TCatParentIndex::GetKey(TReferentItem* item) {
  // Parent comes first, so the rows of one master item lie together; the ident orders them and
  // keeps keys distinct.
  return IntKey(static_cast<int32_t>(GetOrdProp(item, FParentProp))) + IntKey(item->GetIdent());
}

bool TCatParentIndex::HandlesProperty(const std::string& name) { return SameText(name, FParentProp->Name); }

Variant TCatParentIndex::GetPropValue(TReferentItem* item, const std::string&) {
  return Variant(static_cast<int>(GetOrdProp(item, FParentProp)));
}

TReferentItem* TCatParentIndex::GetParentOf(TReferentItem* child, int32_t& parentIdent) {
  parentIdent = child ? static_cast<int32_t>(GetOrdProp(child, FParentProp)) : 0;
  // parentIdent is filled even when no master item is found, so a caller can tell a row without a
  // parent (0) from one whose parent is not held.
  return FOwner && parentIdent != 0 ? FOwner->FindItem(parentIdent) : nullptr;
}

bool TCatParentIndex::ServesCollection(TReferentCollection* collection) { return collection == GetCollection(); }

// The rows are linked by writing their Parent, never through the master.
void TCatParentIndex::RemoveChild(TReferentItem*, TReferentItem*, bool) {}
void TCatParentIndex::AddChild(TReferentItem*, TReferentItem*) {}

bool TCatLinkRowItems::GenerateStorageIdent(int32_t& ident) {
  const int32_t last = Count() > 0 ? ItemAt(Count() - 1)->GetIdent() : 0;
  if (last == INT32_MAX) return false;
  // With the last row at 40 and LastGeneratedIdent at 42 the new ident is 43, so an ident handed
  // out earlier is not repeated although no row holds it.
  ident = std::max(last, LastGeneratedIdent) + 1;
  LastGeneratedIdent = ident;
  return true;
}

TDeactivationCheck DeactivationCheckHook = nullptr;

void TCatNamedClassifierItem::ValidateDeactivation() {
  TNamedClassifierItem::ValidateDeactivation();
  // Runs after the framework's own check; while the hook is null that check stands alone.
  if (DeactivationCheckHook) DeactivationCheckHook(this);
}

void TCatCustomNamedItem::ValidateDeactivation() {
  TCustomNamedClassifierItem::ValidateDeactivation();
  if (DeactivationCheckHook) DeactivationCheckHook(this);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCatNamedClassifierItem)
QV_CLASS_IMPL(TCatVisualNamedItem)
QV_CLASS_IMPL(TCatVisualSalesItem)
QV_CLASS_IMPL(TCatNameOnlyItem)
QV_CLASS_IMPL(TCatCustomNamedItem)
QV_CLASS_IMPL(TCatRecordItem)
QV_CLASS_IMPL(TCatParentIndex)
QV_CLASS_IMPL(TCatLinkRowItem)
QV_CLASS_IMPL(TCatLinkRowItems)
}  // namespace qv
