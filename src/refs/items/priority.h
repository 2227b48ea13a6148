#pragma once
// Collections ordered by hand: every item carries an integer priority, and
// the collection keeps a secondary order over it (optionally one order per
// parent). Moves change only the moved item's priority (the midpoint between
// its new neighbours) unless there is no room, when the neighbours above are
// pushed up first. Contract: docs/reference-data.md "Priority collections".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"

namespace qv {

class TCustomPriorityCollection;
class IRefsItemsList;

QV_EXCEPTION_CLASS(EPriorityColError, TInterfacedException)

// The four key bytes of a priority: big-endian with the sign bit inverted, so
// that byte order is signed numeric order (-1 -> 7F FF FF FF, 0 -> 80 00 00 00).
void IdentToKeyBytes(int32_t value, uint8_t bytes[4]);
std::string IntToPriorityKey(int32_t value);

// The priority order (secondary order -1). Keys: the 4 priority bytes, or,
// with an integer parent property, the parent's 4 bytes as stored in memory
// (little-endian) followed by the 4 priority bytes: the items of one parent
// are adjacent and in priority order. An item's own non-empty key for order
// -1 takes precedence.
class TPriorityOrder : public TSecondaryOrder {
  QV_CLASS(TPriorityOrder, TSecondaryOrder)
 public:
  explicit TPriorityOrder(TCustomPriorityCollection* collection);
  int32_t Compare(void* a, void* b) override;
  bool SortsByKey() const override { return false; }
  bool Accepts(TReferentItem*) override { return true; }
  std::string GetKey(TReferentItem* item) override;
  // key (lengthened to 4 bytes) with its last 4 bytes replaced by value's.
  static std::string KeyWithPriority(const std::string& key, int32_t value);
  static bool SameGroup(const std::string& a, const std::string& b);
  bool SameGroupItems(TReferentItem* a, TReferentItem* b);

 private:
  TCustomPriorityCollection* FOwner;
};

class TCustomPriorityCollection : public TClassifier {
  QV_CLASS(TCustomPriorityCollection, TClassifier)
 public:
  TCustomPriorityCollection();
  ~TCustomPriorityCollection() override;

  // Hooks of descendants.
  virtual void BeforePriorityMove(TReferentItem* item, TReferentItem* predecessor, TReferentItem* successor) {}
  virtual void UpdateItemPriority(TReferentItem* item, TReferentItem* target) {}
  virtual bool IncludeInPriorityOrder(TReferentItem* item) { return true; }
  // Class-level names: the parent-link property that splits the order into
  // groups (none: one order) and the priority property.
  virtual std::string ItemParentFieldName() const { return {}; }
  virtual std::string PriorityProperty() const { return "Priority"; }

  void SetItemClass(TClass cls) override;
  const TPropInfo* PriorityPropInfo() const { return FPriorityProp; }
  const TPropInfo* ParentPropInfo() const { return FParentProp; }
  bool HasIntegerParent() const;
  TPriorityOrder& PriorityOrder() { return *FOrder; }

  int32_t GetPriority(TReferentItem* item) const;
  // Highest priority of all items, never below 0.
  int32_t MaxPriority();
  // Priority at an order position: 0 before the start (or in an empty
  // order), MaxPriority + 10 past the end.
  int32_t PriorityAt(int32_t position);
  int32_t PositionOf(TReferentItem* item);
  TReferentItem* NextItem(TReferentItem* item);
  TReferentItem* PrevItem(TReferentItem* item);
  int32_t NextItemIdent(TReferentItem* item);
  int32_t PrevItemIdent(TReferentItem* item);
  void GetGroupRange(int32_t parentIdent, int32_t& first, int32_t& last);
  void GetGroupItems(int32_t parentIdent, std::vector<TReferentItem*>& list);
  // The same into an item list (cleared first; none is an assertion failure).
  void GetGroupItems(int32_t parentIdent, IRefsItemsList* list);
  void RebuildOrder();

  // Sets an item's priority (737 outside the open bounds of the property's
  // type); store writes the field to the provider / save-load interface.
  void SetPriority(TReferentItem* item, int32_t value, bool store);
  void CheckPriorityBounds(const TPropInfo* prop, int64_t value);
  // Moves item just before target (none: to the end of its group).
  void MovePriority(TReferentItem* item, TReferentItem* target, bool callHooks);
  int32_t RaiseItem(TReferentItem* item);
  void ComputeMovePriority(TReferentItem* item, TReferentItem* target);
  void PlaceInOrder(TReferentItem* item);
  void RemoveFromOrder(TReferentItem* item);
  void ReplaceInOrder(TReferentItem* item);
  // Runs the move as server procedure 1 (target IllegalID: to the end).
  void RunMoveProc(int32_t itemIdent, int32_t targetIdent);

  TIdentItem* AddNew(int32_t ident) override;
  void DeleteAt(int32_t index) override;
  void RebuildSecondaryOrders() override;
  void ServerRunProc(const std::string& originator, int32_t procNumber, bool fromEvent, const std::string& params,
                     int32_t ident) override;
  void ResetIndices() override;
  void AddToIndices(TReferentItem* item) override;
  void RemoveFromIndices(TReferentItem* item, bool allKinds = false) override;
  bool IsPropAssignable(const TPropInfo* prop) override;
  void NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other, int32_t origin,
                   TNotifyChangeType change) override;
  void GetRollbackInfo(TActionItem& action, TReferentItem* item, std::string& info) override;
  void ApplyActionItem(TActionItem& action, const std::string& station) override;
  void NewItemCreated(TReferentItem* item) override;
  void FreeAll() override;
  // Undoes an applied move: back before the item that followed it.
  void InternalRollbackActionItem(TActionItem& action, const std::string& station, bool applied) override;
  // Moves the item right before the item named by decimal ident before
  // (empty or "0": to the end of its group), as procedure 1 for station.
  void MoveBefore(int32_t itemIdent, const std::string& before, const std::string& station);

  // When set, procedure 1 moves without the BeforePriorityMove hook.
  bool MoveWithoutHooks = false;

 protected:
  void ApplyMoveAction(TActionItem& action, const std::string& station);

 private:
  void TakeNewItem(TReferentItem* item);
  void SetStoredPriority(TReferentItem* item, int32_t value) { SetPriority(item, value, true); }
  std::unique_ptr<TPriorityOrder> FOrder;
  bool FLimitsKnown = false;
  int64_t FLowest = 0;
  int64_t FHighest = 0;
  const TPropInfo* FPriorityProp = nullptr;
  const TPropInfo* FParentProp = nullptr;
};

}  // namespace qv
