#pragma once
// The reference manager: the registry of every reference collection (by name,
// case-insensitive, and by fixed number 1..255), the lookups that wait for a
// collection still loading, the manager's start and stop and its wait
// time-outs.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
#include "platform/mutex.h"
#include "refs/model/refclasses.h"
#include "refs/model/referent.h"

namespace qv {

class TReferentCollection;

// Name -> collection (object of each entry), duplicates an error.
class TAllReferences : public tSortedCompareListInsensitive {
  QV_CLASS(TAllReferences, tSortedCompareListInsensitive)
 public:
  TAllReferences();
  TReferentCollection* GetCollection(int index) const;
  void DeleteCollection(int index);
};

// Fixed number -> collection, filled lazily by the lookups from the class
// rows' tables and emptied as collections are renamed or emptied.
class TRefNumberCache {
 public:
  // The collection cached for the number; nil when none is.
  TReferentCollection* Get(int32_t number) const;
  // Caches c (nil: forgets) for the number.
  void Put(int32_t number, TReferentCollection* c);
  // Forgets the number when c is what it holds.
  void Drop(int32_t number, const TReferentCollection* c);
  // Forgets every number that holds c.
  void DropAll(const TReferentCollection* c);
  void Clear();

 private:
  // The fixed numbers, asked tens of thousands of times by one calculation
  // of an order, are read without the lock: each is a copy of its slot,
  // written only under the lock with the slot.
  static constexpr int32_t kFixedNumbers = 256;
  mutable platform::TMutex FLock;
  std::map<int32_t, TReferentCollection*> FSlots GUARDED_BY(FLock);
  std::array<std::atomic<TReferentCollection*>, kFixedNumbers> FFixed{};
  void Mirror(int32_t number, TReferentCollection* c) REQUIRES(FLock);
};

// The manager's state, one object per process (RefManager()). The collection
// registry and its list are made by StartBaseReferenceManager and freed by
// StopBaseReferenceManager; the rest lives as long as the process. Like every
// collection, the fields are task data: the tasks run one at a time on the
// task thread, and another thread reads only Stopping.
class TReferenceManager {
 public:
  TReferenceManager() = default;
  TReferenceManager(const TReferenceManager&) = delete;
  TReferenceManager& operator=(const TReferenceManager&) = delete;

  // Name -> collection; nil while the manager is not started.
  TAllReferences* All = nullptr;
  // Every collection in creation order; made and freed with All.
  std::vector<TReferentCollection*>* Collections = nullptr;
  // This process serves reference data to other stations.
  bool IsServer = false;
  // The stop has begun: long waits elsewhere give up when they see it.
  std::atomic<bool> Stopping{false};
  // The synchronizer told that every collection is loaded.
  bool AllLoaded = false;
  // The name under which this process serves reference data.
  std::string ServerName;
  // The waits, in ms.
  uint32_t CollectionLoadTimeout = 120000;  // a collection still loading (440)
  uint32_t ItemInRPCTimeout = 30000;        // an item held by a running remote call (447)
  uint32_t VersionWaitTimeout = 20000;      // a data version after a server call (407)
  uint32_t ExclusiveWaitTimeout = 60000;    // the exclusive section's default (445)
  uint32_t CommitLockTimeout = 20000;       // a server commit taking its database transactions
  // Bytes moved in one step of a blob transfer.
  int32_t BlobPartSize = 524288;
  // The blobs concerned by the blob-changed notification being sent.
  std::vector<std::string> ChangedBlobNames;
  // StopBaseReferenceManager has run its first half (prepared every collection).
  bool StopSeen = false;

  // The catalogue's class rows: a collection named after a row's table takes
  // the row's number.
  TRefClassRegistry& Classes() { return FClasses; }
  // The collections found by number.
  TRefNumberCache& ByNumber() { return FByNumber; }

 private:
  TRefClassRegistry FClasses;
  TRefNumberCache FByNumber;
};

// The process's reference manager.
TReferenceManager& RefManager();

struct TWaitTimeouts {
  uint32_t Load, ItemInRPC, Version, Exclusive;
};

// Always answers false (callers ignore it).
bool StartBaseReferenceManager(bool serverMode, const std::string& name);
void StopBaseReferenceManager();
TReferentCollection* GetReferenceByName(const std::string& name, bool wait, bool mustExist);
TReferentCollection* GetSynchronizedReference(const std::string& name);
TReferentCollection* FindReferenceByNumber(int32_t number);
TReferentCollection* GetReferenceByNumber(int32_t number, bool wait, bool mustExist);
TReferentCollection* FindReferenceOfItemClass(TClass cls);
int32_t GetRefIDOfItemClass(TClass cls);
TClass FindRegisteredItemClass(const std::string& className);
std::string GetReferenceKeyPrefix(int32_t number);
bool HasReferenceKeyPrefix(const std::string& text, int32_t number);
std::string GetStationDisplayName(const std::string& station);
void SetChangedBlobNameList(const std::vector<std::string>& names);
void LowerWaitTimeouts(TWaitTimeouts& saved, uint32_t limit);
void RestoreWaitTimeouts(const TWaitTimeouts& saved);
bool IsWaitTimeoutError(int32_t code);
using TForEachItemProc = void (*)(void* userData, TReferentItem* item, void* list);
void ForEachReferenceItem(int32_t number, void* list, TForEachItemProc callback, void* userData);
// List-sort callback over items: three-way by ident; nil sorts first.
int CompareItemIdents(TObject* a, TObject* b);
void CheckIntegrityOfAllReferences();
// Removes, from the end, every item whose info class does not inherit from cls.
void FilterItemsByInfoClass(std::vector<TReferentItem*>& items, TClass cls);
inline TReferentItem* GetListReferentItem(const std::vector<TReferentItem*>& items, size_t index) {
  return index < items.size() ? items[index] : nullptr;
}
// Forgets every class row and every cached number.
void ClearReferenceTables();

// A wait step of the lookups: a task-friendly sleep of ms.
void ReferenceWaitStep(int32_t ms);

// Module start and end (InitRefs / DoneRefs).
void InitRefManager();
void DoneRefManager();

}  // namespace qv
