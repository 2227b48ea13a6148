/*
 * Decides how an item stands to a trade group: added, removed, or either of these through a parent
 * or an ancestor group. GetObjectInclusion is the entry: it returns a kept answer if the installed
 * store has one, otherwise runs Compute and stores the result. Compute and ComputeParentOf call
 * each other to climb from an item to its parents, and Compute alone climbs from a group to its
 * ancestor. Explicit additions and removals come from the details table, found through a binary
 * key.
 */
#include "catalogue/tradegroups.h"

#include <algorithm>

#include "catalogue/classif.h"
#include "catalogue/menuitems.h"
#include "catalogue/ordertypes.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


ITradeGroupAnswers* gAnswers = nullptr;

bool IsAdded(TAffiliationType a) { return a == gatAdded || a == gatAddedJointly; }

}  // namespace

void SetTradeGroupAnswers(ITradeGroupAnswers* answers) { gAnswers = answers; }

// ---- trade groups ---------------------------------------------------------------------------

void TTradeGroup::SetTradeObjectFlag(int32_t n, bool on) {
  // A chain of links never comes back to a kind (each points to a kind
  // without a link of its own), but the walk is bounded all the same.
  for (int32_t step = 0; n > 0 && n <= 31 && step < 32; ++step) {
    // Writes the flag of n, then of the kind linked to n, until the number falls outside 1 to 31.
    SetIndexedFlag(FTradeObjects, n, on, 31);
    n = int32_t(LinkedTradeObject(TTradeObj(n)));
  }
}

TTradeGroup* TTradeGroup::AncestorGroup() {
  const int32_t ancestor = GetLink_Ancestor().Value;
  // A group that names itself as ancestor counts as having none.
  if (ancestor == 0 || ancestor == GetIdent()) return nullptr;
  TReferentCollection* groups = Collection();
  return groups ? dynamic_cast<TTradeGroup*>(groups->FindItem(ancestor)) : nullptr;
}

TAffiliationType TTradeGroup::GetObjectInclusion(TReferentItem* item) {
  if (gAnswers)
    if (uint8_t kept = gAnswers->Get(this, item)) return TAffiliationType(kept);
  // An item of a kind that is not eligible skips the computation and keeps this answer.
  TAffiliationType result = gatAddedInh;
  // A classification is no category: it belongs to no group, as the
  // computation answers it (its own kind would take it in everywhere).
  const bool classification = dynamic_cast<TClassificatorGroup*>(item) != nullptr;
  if (classification || IsEligibleTradeObject(GetTradeObjectKind(item))) {
    std::vector<int32_t> visited;
    result = Compute(item, true, visited);
  }
  if (item && gAnswers) gAnswers->Store(this, item, uint8_t(result));
  return result;
}

// The first rule that applies wins: the flag for the whole kind, then a detail for this object,
// then the object's parents, then the ancestor group. A kind flag therefore outweighs a detail
// that removes the object. Nested calls, with top false, stop before the ancestor, so only the
// item first asked about climbs the groups.
TAffiliationType TTradeGroup::Compute(TReferentItem* item, bool top, std::vector<int32_t>& visited) {
  const TTradeObj kind = GetTradeObjectKind(item);
  if (kind == toCOT && item->GetIdent() == kNoChangeableOrderType) return gatAdded;
  if (kind == toNone) return gatNone;
  if (auto* group = dynamic_cast<TClassificatorGroup*>(item); group && group->GetNumInGroup() == 0) return gatNone;
  if (GetIndexedFlag(FTradeObjects, int32_t(kind))) return gatAddedJointly;
  if (auto* details = dynamic_cast<TTradeGroupDetails*>(FindReferenceByNumber(kRefTradeGroupDetails))) {
    const TTradeGroupDetailFlag flag = details->GetDetailFlag(kind, item->GetIdent(), GetIdent());
    if (flag == gdfAdd) return gatAdded;
    if (flag == gdfRemove) return gatRemoved;
  }
  bool decided = false;
  TAffiliationType result = ComputeParentOf(item, gatRemovedInh, decided);
  if (decided || !top) return result;
  // If group 1 has ancestor 2 and 2 has ancestor 1, visited is {1, 2} when 2 looks up its
  // ancestor; 1 is found there and the result of 2 stands.
  visited.push_back(GetIdent());
  TTradeGroup* ancestor = AncestorGroup();
  // A group met before closes a cycle of ancestors: it decides nothing more.
  if (!ancestor || std::find(visited.begin(), visited.end(), ancestor->GetIdent()) != visited.end()) return result;
  const TAffiliationType inherited = ancestor->Compute(item, true, visited);
  // A direct answer of the ancestor becomes its inherited form here. One that is already inherited
  // passes unchanged, so an addition two levels up still arrives as gatAddedInh.
  switch (inherited) {
    case gatAdded:
    case gatAddedJointly: return gatAddedInh;
    case gatRemoved: return gatRemovedInh;
    case gatParentAdded: return gatParentAddedInh;
    case gatParentRemoved: return gatParentRemovedInh;
    default: return inherited;
  }
}

// Sets decided only when a parent settles the matter; otherwise the result passed in comes back
// and Compute goes on to the ancestor group.
TAffiliationType TTradeGroup::ComputeParentOf(TReferentItem* item, TAffiliationType result, bool& decided) {
  std::vector<int32_t> nested;
  if (dynamic_cast<TQV7MenuItem*>(item)) {
    TDishGroupParentIndex* index = DishGroupIndex();
    if (!index) return result;
    std::vector<TCatLinkRowItem*> rows = index->RowsOfMember(item->GetIdent());
    std::sort(rows.begin(), rows.end(),
              [](TCatLinkRowItem* a, TCatLinkRowItem* b) { return a->GetIdent() < b->GetIdent(); });
    for (TCatLinkRowItem* row : rows) {
      TReferentItem* category = FindReferentItem(kRefClassificatorGroups, row->GetParent(), false);
      if (!category) continue;
      const TAffiliationType a = Compute(category, false, nested);
      if (IsAdded(a)) {
        decided = true;
        return gatParentAdded;
      }
      // Only remembered, because a later category may still add the dish: one added category
      // outweighs any number of removed ones.
      if (a == gatRemoved) result = gatParentRemoved;
    }
    decided = result == gatParentRemoved;
    return result;
  }
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
  TReferentItem* parent = named ? named->GetMainParent() : nullptr;
  if (!parent || parent == item) return result;
  const TAffiliationType a = Compute(parent, false, nested);
  decided = true;
  if (IsAdded(a)) return gatParentAdded;
  if (a == gatRemoved) return gatParentRemoved;
  // Hands on what the parent got from its own parent: with an item in P and P in Q, a detail
  // adding Q gives gatParentAdded for P and so for the item.
  if (a == gatParentAdded || a == gatParentRemoved) return a;
  decided = false;
  return result;
}

// ---- details -----------------------------------------------------------------------------------

std::string TradeGroupDetailKey(TTradeObj kind, int32_t objectIdent, int32_t groupIdent) {
  // The key has a fixed layout, and both the index order and the lookup build it here, so the two
  // cannot drift apart.
  return IntKey(objectIdent) + IntKey(groupIdent) + std::string(1, char(uint8_t(kind)));
}

std::string TTradeGroupDetail::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType == 0) return TradeGroupDetailKey(TradeObject, ObjectSifr, GetLink_Parent().Value);
  return TTradeObjReferentItem::GetSecondaryOrderKeyOf(orderType);
}

TTradeGroupDetail* TTradeGroupDetails::GetTradeGroupDetail(TTradeObj kind, int32_t objectIdent, int32_t groupIdent) {
  return dynamic_cast<TTradeGroupDetail*>(FindBySecondaryKey(TradeGroupDetailKey(kind, objectIdent, groupIdent), 0));
}

TTradeGroupDetailFlag TTradeGroupDetails::GetDetailFlag(TTradeObj kind, int32_t objectIdent, int32_t groupIdent) {
  TTradeGroupDetail* d = GetTradeGroupDetail(kind, objectIdent, groupIdent);
  // Without a detail, gdfUndefined matches neither test in Compute, which then turns to the
  // parents.
  return d ? d->FFlag : gdfUndefined;
}

TTradeGroupDetail* TTradeGroupDetails::DetailAt(int32_t index) {
  return index >= 0 && index < Count() ? dynamic_cast<TTradeGroupDetail*>(ItemAt(index)) : nullptr;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTradeGroup)
QV_CLASS_IMPL(TTradeGroupDetail)
QV_CLASS_IMPL(TTradeGroupDetails)
QV_CLASS_IMPL(TTradeGroups)
}  // namespace qv
