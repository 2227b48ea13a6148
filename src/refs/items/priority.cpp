// Priority collections: the priority order, placing items in it, and moves
// (procedure 1 of the collection and its server-transaction action).
#include "refs/items/priority.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/object/typinfo.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"
#include "refs/model/childcoll.h"
#include "refs/model/provider.h"
#include "refs/model/refactions.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

const char* const kPriorityModule = "refs/priority";

// Only the equality of these bytes matters, since they keep one parent's items together. Groups
// need not follow numeric parent order: on a little-endian machine 256 gives 00 01 00 00 and 1
// gives 01 00 00 00.
std::string ParentBytes(int32_t parent) {
  char b[4];
  std::memcpy(b, &parent, 4);  // as stored in memory
  return std::string(b, 4);
}

// The ident a move procedure's parameter names; IllegalID: to the end.
int32_t ParamTarget(const std::string& params) {
  // Parameters shorter than an ident mean a move to the end, and bytes after the fourth are
  // ignored.
  if (params.size() < 4) return IllegalID;
  int32_t v;
  std::memcpy(&v, params.data(), 4);
  return v;
}

// Writes the bytes in the memory order that ParamTarget reads back, so the two must change
// together.
std::string TargetParam(int32_t ident) { return std::string(reinterpret_cast<const char*>(&ident), 4); }

// A decimal ident of an action's text; false when it is not one.
bool ParseIdent(const std::string& text, int32_t& value) {
  // The whole text must be consumed: "12" parses, while "", "12x", " 12" and a number beyond 32
  // bits do not.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string PriorityNameOf(TReferentItem* item) {
  if (!item) return "<nil>";
  std::string n;
  item->GetName(n);
  return n;
}

// Priority sums are made in 64 bits and narrowed here, so 2147483647 + 10 stays at 2147483647 and
// does not wrap to a negative priority that would sort first.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void IdentToKeyBytes(int32_t value, uint8_t bytes[4]) {
  // Flipping the sign bit puts negative values below positive ones in an unsigned byte compare,
  // and writing the high byte first lets the leading bytes decide. 10 becomes 80 00 00 0A.
  uint32_t u = static_cast<uint32_t>(value) ^ 0x80000000u;
  bytes[0] = uint8_t(u >> 24);
  bytes[1] = uint8_t(u >> 16);
  bytes[2] = uint8_t(u >> 8);
  bytes[3] = uint8_t(u);
}

std::string IntToPriorityKey(int32_t value) {
  uint8_t b[4];
  IdentToKeyBytes(value, b);
  return std::string(reinterpret_cast<const char*>(b), 4);
}

// ---- TPriorityOrder ---------------------------------------------------------------

TPriorityOrder::TPriorityOrder(TCustomPriorityCollection* collection)
    : TSecondaryOrder(collection, -1), FOwner(collection) {
  DisplayName = "Priority";
}

// The key is worked out from the item's current properties on every call, so changing a priority
// or parent changes the key while the item keeps its old place in the list. Parent 7 with priority
// 10 gives 07 00 00 00 80 00 00 0A on a little-endian machine. The result is empty when the item
// has no key of its own and the collection has no priority property.
std::string TPriorityOrder::GetKey(TReferentItem* item) {
  std::string key = item->GetSecondaryOrderKeyOf(-1);
  if (!key.empty()) return key;
  const TPropInfo* prop = FOwner->PriorityPropInfo();
  if (!prop) return key;
  key = IntToPriorityKey(FOwner->GetPriority(item));
  if (FOwner->HasIntegerParent())
    key = ParentBytes(static_cast<int32_t>(GetOrdProp(item, FOwner->ParentPropInfo()))) + key;
  return key;
}

int32_t TPriorityOrder::Compare(void* a, void* b) {
  auto* ia = static_cast<TReferentItem*>(a);
  std::string ka = GetKey(ia);
  if (ka.empty())
    throw EPriorityColError(
        Format("Order type %d for collection '%s' not implemented.", {-1, FOwner->Name()}));
  return CompareKeys(ka, GetKey(static_cast<TReferentItem*>(b)));
}

std::string TPriorityOrder::KeyWithPriority(const std::string& key, int32_t value) {
  // The tail is replaced whatever the key's length, so any parent prefix survives and the result
  // can serve as a search bound within the same group.
  std::string k = key;
  if (k.size() < 4) k.resize(4, '\0');
  k.replace(k.size() - 4, 4, IntToPriorityKey(value));
  return k;
}

// Both keys get the same priority, so only their prefixes can differ. Plain 4-byte keys have no
// prefix and all count as one group.
bool TPriorityOrder::SameGroup(const std::string& a, const std::string& b) {
  return KeyWithPriority(a, 0) == KeyWithPriority(b, 0);
}

bool TPriorityOrder::SameGroupItems(TReferentItem* a, TReferentItem* b) {
  return a && b && SameGroup(GetKey(a), GetKey(b));
}

// ---- TCustomPriorityCollection ----------------------------------------------------

TCustomPriorityCollection::TCustomPriorityCollection() : FOrder(std::make_unique<TPriorityOrder>(this)) {}

TCustomPriorityCollection::~TCustomPriorityCollection() { FOrder->Clear(); }

// The order lets go of its item pointers before the base class frees the items.
void TCustomPriorityCollection::FreeAll() {
  FOrder->Clear();
  TClassifier::FreeAll();
}

// The cached bounds belong to the previous class's priority property, so they are dropped and read
// again at the next check. A null class or an empty name leaves the property pointer null, which
// the other methods take as "no priority" or "no parent".
void TCustomPriorityCollection::SetItemClass(TClass cls) {
  TClassifier::SetItemClass(cls);
  FLimitsKnown = false;
  std::string name = PriorityProperty();
  FPriorityProp = cls && !name.empty() ? GetPropInfo(cls, name) : nullptr;
  name = ItemParentFieldName();
  FParentProp = cls && !name.empty() ? GetPropInfo(cls, name) : nullptr;
}

// This decides the key layout: a parent property of any other kind adds no prefix, and the keys
// then hold the priority alone.
bool TCustomPriorityCollection::HasIntegerParent() const {
  return FParentProp && FParentProp->PropType && FParentProp->PropType->Kind == tkInteger;
}

int32_t TCustomPriorityCollection::GetPriority(TReferentItem* item) const {
  if (!FPriorityProp || !item) return 0;
  return Clamp32(GetOrdProp(item, FPriorityProp));
}

// Walks the collection and not the order, so an item taken out of the order during a move still
// counts, and so do the items of every group.
int32_t TCustomPriorityCollection::MaxPriority() {
  int32_t m = 0;
  if (!FPriorityProp) return m;
  for (int32_t i = 0; i < Count(); ++i) m = std::max(m, GetPriority(ItemAt(i)));
  return m;
}

// The values outside the order act as imaginary neighbours, so midpoints can be taken at either
// end. With a highest priority of 30, the position after the last item reads as 40.
int32_t TCustomPriorityCollection::PriorityAt(int32_t position) {
  if (position < 0 || FOrder->Count() == 0) return 0;
  if (position >= FOrder->Count()) return Clamp32(int64_t(MaxPriority()) + 10);
  return GetPriority(FOrder->ItemAt(position));
}

namespace {
// The item's actual index in the order: by key first, by identity else.
int32_t OrderIndex(TPriorityOrder& order, TReferentItem* item) {
  // The key search is the quick way. Items can share a key, so the run of equal keys is scanned
  // for this very item. The search by identity covers an item whose key has changed since it was
  // placed.
  int32_t pos;
  std::string key = order.GetKey(item);
  if (order.SearchKey(key, pos))
    for (int32_t i = pos; i < order.Count() && order.GetKey(order.ItemAt(i)) == key; ++i)
      if (order.ItemAt(i) == item) return i;
  return order.IndexOf(item);
}
}  // namespace

int32_t TCustomPriorityCollection::PositionOf(TReferentItem* item) {
  if (!item) return -1;
  int32_t i = OrderIndex(*FOrder, item);
  // A new item that is not listed yet is treated as standing at the last position; any other
  // unlisted item gives -1.
  if (i < 0 && item->HasFlag(rifNew)) return FOrder->Count() - 1;
  return i;
}

// Items that IncludeInPriorityOrder refuses are passed over, but the first item of another group
// ends the search, so a neighbour never comes from a different parent.
TReferentItem* TCustomPriorityCollection::NextItem(TReferentItem* item) {
  int32_t pos = PositionOf(item);
  if (pos < 0) return nullptr;
  for (int32_t i = pos + 1; i < FOrder->Count(); ++i) {
    TReferentItem* it = FOrder->ItemAt(i);
    if (!FOrder->SameGroupItems(item, it)) return nullptr;
    if (IncludeInPriorityOrder(it)) return it;
  }
  return nullptr;
}

TReferentItem* TCustomPriorityCollection::PrevItem(TReferentItem* item) {
  int32_t pos = PositionOf(item);
  if (pos < 0) return nullptr;
  for (int32_t i = std::min(pos, FOrder->Count()) - 1; i >= 0; --i) {
    TReferentItem* it = FOrder->ItemAt(i);
    if (!FOrder->SameGroupItems(item, it)) return nullptr;
    if (IncludeInPriorityOrder(it)) return it;
  }
  return nullptr;
}

int32_t TCustomPriorityCollection::NextItemIdent(TReferentItem* item) {
  TReferentItem* n = NextItem(item);
  return n ? n->GetIdent() : 0;
}

int32_t TCustomPriorityCollection::PrevItemIdent(TReferentItem* item) {
  TReferentItem* p = PrevItem(item);
  return p ? p->GetIdent() : 0;
}

void TCustomPriorityCollection::GetGroupRange(int32_t parentIdent, int32_t& first, int32_t& last) {
  QV_ASSERT(HasIntegerParent(), kPriorityModule, "GetGroupRange: the priority collection has no integer parent property");
  // The two searches use the lowest and highest possible priority bytes behind the parent's
  // prefix. A missed search yields the insertion position, so the upper one is stepped back by
  // one: a group at positions 3 to 5 gives 3 and 6, hence last = 5. An empty group gives last =
  // first - 1, and loops over the range do nothing.
  FOrder->SearchKey(ParentBytes(parentIdent) + std::string(4, '\0'), first);
  if (!FOrder->SearchKey(ParentBytes(parentIdent) + std::string(4, '\xFF'), last)) --last;
}

void TCustomPriorityCollection::GetGroupItems(int32_t parentIdent, std::vector<TReferentItem*>& list) {
  list.clear();
  int32_t first, last;
  GetGroupRange(parentIdent, first, last);
  for (int32_t i = first; i <= last && i < FOrder->Count(); ++i) list.push_back(FOrder->ItemAt(i));
}

void TCustomPriorityCollection::GetGroupItems(int32_t parentIdent, IRefsItemsList* list) {
  QV_ASSERT(list, kPriorityModule, "GetGroupItems: no list");
  std::vector<TReferentItem*> items;
  GetGroupItems(parentIdent, items);
  list->GetList() = std::move(items);
}

void TCustomPriorityCollection::RebuildOrder() {
  if (FPriorityProp) return FOrder->Rebuild();
  // Without a priority property only items with a key of their own are
  // ordered.
  FOrder->Clear();
  for (int32_t i = 0; i < Count(); ++i)
    if (!ItemAt(i)->GetSecondaryOrderKeyOf(-1).empty()) FOrder->AddItem(ItemAt(i));
}

// Lists the item at the place its current key calls for, whether it is unlisted, already right or
// listed under an outdated key. An item without a key is left as it is.
void TCustomPriorityCollection::PlaceInOrder(TReferentItem* item) {
  std::string key = FOrder->GetKey(item);
  if (key.empty()) return;  // no priority to order by
  int32_t pos;
  bool found = FOrder->SearchKey(key, pos);
  if (found) {
    for (int32_t i = pos; i < FOrder->Count() && FOrder->GetKey(FOrder->ItemAt(i)) == key; ++i)
      if (FOrder->ItemAt(i) == item) return;  // already in its place
    // Another item already has this key. The clash is logged and the item goes directly behind the
    // one found, so equal keys stay adjacent and OrderIndex can scan them.
    TReferentItem* other = FOrder->ItemAt(pos);
    LogRefError(400, "%s order duplication for item %s(%s) and %s(%s) in collection %s",
                {"Priority", PriorityNameOf(item), std::to_string(item->GetIdent()), PriorityNameOf(other),
                 std::to_string(other->GetIdent()), Name()});
    int32_t cur = FOrder->IndexOf(item);
    if (cur >= 0) {
      FOrder->DeleteAt(cur);
      // Deleting an earlier entry shifts the found item down. With cur = 2 and pos = 5 it is now
      // at 4, and the insertion must go to 5.
      if (cur < pos) --pos;
    }
    FOrder->InsertAt(pos + 1, item);
    return;
  }
  // The old entry has to go before AddItem, or the item would be listed twice.
  int32_t cur = FOrder->IndexOf(item);
  if (cur >= 0) FOrder->DeleteAt(cur);
  FOrder->AddItem(item);
}

void TCustomPriorityCollection::RemoveFromOrder(TReferentItem* item) {
  int32_t i = OrderIndex(*FOrder, item);
  if (i >= 0) FOrder->DeleteAt(i);
}

// Moves the item only when its place no longer fits its key, which spares the order a deletion and
// insertion when nothing relevant changed.
void TCustomPriorityCollection::ReplaceInOrder(TReferentItem* item) {
  bool out = false;
  try {
    int32_t pos;
    std::string key = FOrder->GetKey(item);
    if (!FOrder->SearchKey(key, pos) || FOrder->ItemAt(pos) != item) {
      out = true;
    } else {
      // A key hit alone is not enough, as the search may land on the item while its neighbours are
      // out of sequence with it; both sides are compared.
      if (pos > 0 && FOrder->Compare(item, FOrder->ItemAt(pos - 1)) < 0) out = true;
      if (pos + 1 < FOrder->Count() && FOrder->Compare(item, FOrder->ItemAt(pos + 1)) > 0) out = true;
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    // An item that cannot be compared counts as misplaced. If its key is empty, PlaceInOrder then
    // leaves it out of the order.
    out = true;
  }
  if (!out) return;
  RemoveFromOrder(item);
  PlaceInOrder(item);
}

// The limits are read from the property's type once and kept until SetItemClass resets them.
void TCustomPriorityCollection::CheckPriorityBounds(const TPropInfo* prop, int64_t value) {
  if (!FLimitsKnown) {
    QV_ASSERT(prop && prop->PropType, kPriorityModule, "No TypeData for PriorityProperty");
    TTypeKind kind = prop->PropType->Kind;
    QV_ASSERT(kind == tkInteger || kind == tkInt64 || kind == tkChar || kind == tkWChar, kPriorityModule,
              "Unsupported PriorityProperty type kind in TPriorityCollection.PriorityLimits");
    FLowest = prop->PropType->MinValue;
    FHighest = prop->PropType->MaxValue;
    FLimitsKnown = true;
  }
  // Both limits are themselves refused. With an upper limit of 2147483647, a priority clamped to
  // that value therefore raises 737 and is not stored.
  if (value <= FLowest || value >= FHighest)
    RaiseRefError(737, "Priority property \"%s\", value: %d violates property bounds (%d, %d)",
                  {prop->Name, static_cast<long long>(value), static_cast<long long>(FLowest),
                   static_cast<long long>(FHighest)});
}

// Calls without a priority property, for a null item, for ident 0 or for an item of another
// collection are ignored without an error, and so is an unchanged value. The bounds are checked
// before the property is written, so a refused value leaves the item as it was. The item is not
// re-placed here; callers do that with PlaceInOrder.
void TCustomPriorityCollection::SetPriority(TReferentItem* item, int32_t value, bool store) {
  if (!FPriorityProp || !item || item->GetIdent() == 0 || item->Collection() != this) return;
  if (GetPriority(item) == value) return;
  CheckPriorityBounds(FPriorityProp, value);
  SetOrdProp(item, FPriorityProp, value);
  // The item's key in the priority order moved while it stays listed.
  FOrder->KeysChanged();
  if (!store) return;
  if (TDataProvider* p = Provider()) {
    CheckProviderOpened();
    EnterTCS(ProviderSection());
    try {
      // The field is posted only for a record-based provider whose record for this item can be
      // found; otherwise the provider keeps its value.
      if (p->IsRecordBased() && item->LocateRecord(false, false))
        p->PostItemRecord(item, false, [&] { p->SetFieldAsInt64(FPriorityProp->Name, value); });
    } catch (...) {
      RethrowIfTaskTerminate();
      LeaveTCS(ProviderSection());
      throw;
    }
    LeaveTCS(ProviderSection());
  }
  if (ItemSaveLoad() && SyncMode != 3) ItemSaveLoad()->WriteItemRecord(item);
}

// Lifts the item halfway towards its successor to make room below it, and returns its new
// priority. If the gap is 1 or less, the successor is raised first, so changes run from the top
// down and the sequence holds. For 5, 6, 7 with 7 the highest, the last goes to 7 + 10 / 2 = 12,
// the middle to 6 + 6 / 2 = 9 and the first to 5 + 4 / 2 = 7.
int32_t TCustomPriorityCollection::RaiseItem(TReferentItem* item) {
  int32_t pos = OrderIndex(*FOrder, item);
  if (pos < 0) return GetPriority(item);
  int64_t p = GetPriority(item);
  int64_t q = PriorityAt(pos + 1);
  if (q - p <= 1) q = RaiseItem(FOrder->ItemAt(pos + 1));
  int32_t v = Clamp32(p + (q - p) / 2);
  SetPriority(item, v, true);
  return v;
}

// The side of the target depends on direction: an item with a higher priority than the target
// lands before it, any other lands after it. MoveBefore picks its target with this in mind.
// MovePriority has already taken the item out of the order, so the positions here are those of the
// remaining items.
void TCustomPriorityCollection::ComputeMovePriority(TReferentItem* item, TReferentItem* target) {
  int64_t pi = GetPriority(item), pt = GetPriority(target);
  int32_t a = PositionOf(target);
  if (pt < pi) {
    int64_t below = PriorityAt(a - 1);
    // With 10 below and the target at 20, the item gets 20 - 10 / 2 = 15. A target at the very
    // start has an imaginary neighbour of 0.
    if (a >= 0 && pt - below > 1) {
      SetPriority(item, Clamp32(pt - (pt - below) / 2), true);
    } else {
      // Between 10 and 11 nothing fits, so the target is pushed up and the item takes the target's
      // former 11, which was read beforehand.
      RaiseItem(target);
      SetPriority(item, static_cast<int32_t>(pt), true);
    }
    return;
  }
  int32_t end;
  // Searching the item's own group for the highest priority gives the position just past that
  // group's last item, so last is where the group ends and not the end of the whole order.
  FOrder->SearchKey(TPriorityOrder::KeyWithPriority(FOrder->GetKey(item), INT32_MAX), end);
  int32_t last = end - 1;
  if (a < last) {
    int64_t n = PriorityAt(a + 1);
    // The neighbour above is raised if the gap is under 2, and the item takes its former priority:
    // between 10 and 11 it gets 11. Between 10 and 20 the midpoint 15 is free and nobody else
    // changes.
    if (n - pt < 2) {
      RaiseItem(FOrder->ItemAt(a + 1));
      SetPriority(item, static_cast<int32_t>(n), true);
    } else {
      SetPriority(item, Clamp32(pt + (n - pt) / 2), true);
    }
  } else {
    // The highest priority of the whole collection is used, so the item lands behind everything in
    // its group without looking for the group's own maximum.
    SetPriority(item, Clamp32(int64_t(MaxPriority()) + 10), true);
  }
}

void TCustomPriorityCollection::MovePriority(TReferentItem* item, TReferentItem* target, bool callHooks) {
  if (target && target->Collection() != this) return;
  if (!item || item->Collection() != this || !FPriorityProp) return;
  // The hook runs while the item is still listed, because its neighbours are found from its
  // present position.
  if (callHooks) {
    if (target && PositionOf(target) < PositionOf(item))
      BeforePriorityMove(item, PrevItem(item), target);
    else
      BeforePriorityMove(item, target, NextItem(item));
  }
  UpdateItemPriority(item, target);
  // With the item out of the way, RaiseItem does not push it along with the others and the gaps
  // are measured between the items that stay.
  RemoveFromOrder(item);
  try {
    if (target)
      ComputeMovePriority(item, target);
    else
      SetPriority(item, Clamp32(int64_t(MaxPriority()) + 10), true);
  } catch (...) {
    RethrowIfTaskTerminate();
    // The item goes back by whatever priority it now has, so a failed move does not leave it
    // missing from the order.
    PlaceInOrder(item);
    throw;
  }
  PlaceInOrder(item);
}

void TCustomPriorityCollection::RunMoveProc(int32_t itemIdent, int32_t targetIdent) {
  RunProc(1, itemIdent, TargetParam(targetIdent));
}

// Procedure 1 is the move; the base class sees every procedure number first. The moved item being
// absent ends the move quietly, while an absent target turns it into a move to the end.
void TCustomPriorityCollection::ServerRunProc(const std::string& originator, int32_t procNumber, bool fromEvent,
                                              const std::string& params, int32_t ident) {
  TClassifier::ServerRunProc(originator, procNumber, fromEvent, params, ident);
  if (procNumber != 1) return;
  uint8_t origin = SameText(originator, RefManager().ServerName) ? 0 : 1;
  TReferentItem* item = FindItemWait(ident, true);
  if (!item) return;
  int32_t targetIdent = ParamTarget(params);
  TReferentItem* target = nullptr;
  // Ident 0 (a rollback of a move whose item was last) means the end too.
  if (targetIdent != IllegalID && targetIdent != 0) {
    target = FindItemWait(targetIdent, true);
    // The groups are compared before NotifyBefore, so a refused move is never announced.
    if (target && !FOrder->SameGroupItems(item, target))
      RaiseRefError(515, "Can not move item '%s' on item '%s' since they belong to different groups.",
                    {item->GetDescription(), target->GetDescription()});
  }
  // Taken from the item actually found, so both notifications carry IllegalID when the move falls
  // back to the end.
  int32_t tIdent = target ? target->GetIdent() : IllegalID;
  NotifyBefore(ident, item, tIdent, target, origin, nPriorityOrderChanged);
  try {
    MovePriority(item, target, !MoveWithoutHooks);
  } catch (...) {
    RethrowIfTaskTerminate();
    // A failed move still gets its closing notification, with 3 in place of the origin.
    NotifyAfter(ident, item, tIdent, target, 3, nPriorityOrderChanged);
    throw;
  }
  NotifyAfter(ident, item, tIdent, target, origin, nPriorityOrderChanged);
}

// Gives the item a priority behind all others, in memory only as store is false, and lists it. In
// an empty collection the first item gets 10 and the next 20. On failure the item is unlisted and
// freed before the exception goes on, so callers must not use it afterwards.
void TCustomPriorityCollection::TakeNewItem(TReferentItem* item) {
  try {
    SetPriority(item, Clamp32(int64_t(MaxPriority()) + 10), false);
    PlaceInOrder(item);
  } catch (...) {
    RethrowIfTaskTerminate();
    RemoveFromOrder(item);
    FreeItem(item);
    throw;
  }
}

TIdentItem* TCustomPriorityCollection::AddNew(int32_t ident) {
  TIdentItem* obj = TClassifier::AddNew(ident);
  auto* item = dynamic_cast<TReferentItem*>(obj);
  // Objects that are not TReferentItem, and items made before the collection is loaded, get no
  // priority here.
  if (item && FPriorityProp && IsLoaded()) TakeNewItem(item);
  return obj;
}

void TCustomPriorityCollection::NewItemCreated(TReferentItem* item) {
  TClassifier::NewItemCreated(item);
  if (item && FPriorityProp && IsLoaded()) TakeNewItem(item);
}

void TCustomPriorityCollection::DeleteAt(int32_t index) {
  // The item is fetched first because its index means nothing once the base class has deleted it.
  // If that deletion fails, the item is put back in the order.
  TReferentItem* item = IsLoaded() ? ItemAt(index) : nullptr;
  if (item) RemoveFromOrder(item);
  try {
    TClassifier::DeleteAt(index);
  } catch (...) {
    RethrowIfTaskTerminate();
    if (item) PlaceInOrder(item);
    throw;
  }
}

void TCustomPriorityCollection::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument,
                                            TReferentItem* other, int32_t origin, TNotifyChangeType change) {
  TClassifier::NotifyAfter(ident, item, argument, other, origin, change);
  // The base notification runs first, so the item's membership is tested afterwards. Joining a
  // parent can change the key's prefix, hence the renewed check of its place for nAddedAsChild.
  if (!item || item->Collection() != this) return;
  if (change == nInserted && !FOrder->Holds(item)) PlaceInOrder(item);
  else if (change == nAddedAsChild) ReplaceInOrder(item);
}

void TCustomPriorityCollection::AddToIndices(TReferentItem* item) {
  PlaceInOrder(item);
  TClassifier::AddToIndices(item);
}

void TCustomPriorityCollection::RemoveFromIndices(TReferentItem* item, bool allKinds) {
  // Always, loaded or not: the order must never keep an item that leaves.
  if (allKinds) RemoveFromOrder(item);
  TClassifier::RemoveFromIndices(item, allKinds);
}

void TCustomPriorityCollection::RebuildSecondaryOrders() {
  TClassifier::RebuildSecondaryOrders();
  FOrder->CheckOrder();
}

// The order is rebuilt from the items once the base class has reset its own indices.
void TCustomPriorityCollection::ResetIndices() {
  TClassifier::ResetIndices();
  RebuildOrder();
}

// The priority stands for a place in the order, so general property assignment leaves it alone.
bool TCustomPriorityCollection::IsPropAssignable(const TPropInfo* prop) {
  return TClassifier::IsPropAssignable(prop) && !SameText(prop->Name, PriorityProperty());
}

// Must be asked before the move, while the follower is still the old one. "0" means the item was
// last in its group.
void TCustomPriorityCollection::GetRollbackInfo(TActionItem& action, TReferentItem* item, std::string& info) {
  if (action.Operation != otMoveBeforePriorityItem) return TClassifier::GetRollbackInfo(action, item, info);
  info = std::to_string(item ? NextItemIdent(item) : 0);
}

// Turns "before this item" into the target that procedure 1 expects. In A B C D, moving A before D
// is a downward move that would land behind its target, so C is sent and the result is B C A D.
// Moving D before B goes up and keeps B. A target not found here is sent on unchanged for the
// procedure to look up.
void TCustomPriorityCollection::MoveBefore(int32_t itemIdent, const std::string& before, const std::string& station) {
  TReferentItem* item = FindItem(itemIdent);
  if (!item) return;
  int32_t targetIdent = IllegalID;
  int32_t named = 0;
  if (!before.empty() && ParseIdent(before, named) && named != 0) {
    targetIdent = named;
    TReferentItem* target = FindItem(named);
    if (target && PositionOf(item) < PositionOf(target)) {
      // Moving down: the item takes the place after the target's predecessor.
      TReferentItem* prev = PrevItem(target);
      if (prev == item) return;  // already right before the target
      if (prev) targetIdent = prev->GetIdent();
    }
  } else if (!before.empty() && !ParseIdent(before, named)) {
    // Only text that is no ident gets here; "0" parses and goes on with IllegalID, as empty text
    // does.
    throw EBaseReferentException("Bad move target " + before);
  }
  // Without a station the server's own name is used, which ServerRunProc recognises as a local
  // origin.
  RunProcLocal(station.empty() ? RefManager().ServerName : station, 1, itemIdent, TargetParam(targetIdent));
}

void TCustomPriorityCollection::ApplyMoveAction(TActionItem& action, const std::string& station) {
  MoveBefore(action.ItemIdent, action.Parameter, station);
}

void TCustomPriorityCollection::ApplyActionItem(TActionItem& action, const std::string& station) {
  if (action.Operation != otMoveBeforePriorityItem) return TClassifier::ApplyActionItem(action, station);
  ApplyMoveAction(action, station);
}

void TCustomPriorityCollection::InternalRollbackActionItem(TActionItem& action, const std::string& station,
                                                           bool applied) {
  // A move that was not applied has changed no order, so it is left to the base class.
  if (action.Operation != otMoveBeforePriorityItem || !applied)
    return TClassifier::InternalRollbackActionItem(action, station, applied);
  // The rollback information names the item that followed the moved one:
  // move it back before that item (or to the end), whichever way it went.
  try {
    // If A was moved to the end of A B C, the saved ident is B's, and moving A before B restores A
    // B C.
    MoveBefore(action.ItemIdent, action.RollbackInfo, station);
  } catch (...) {
    RethrowIfTaskTerminate();
    // The failure is logged and goes no further, including the exception for an unreadable ident.
    LogRefArea(33, "InternalRollbackActionItem: the move of item %d could not be undone", {action.ItemIdent});
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EPriorityColError)
QV_CLASS_IMPL(TPriorityOrder)
QV_CLASS_IMPL(TCustomPriorityCollection)
}  // namespace qv
