#pragma once
// The reference manager: the registry of every reference collection (by name,
// case-insensitive, and by fixed number 1..255), the lookups that wait for a
// collection still loading, the manager's start and stop and its wait
// time-outs.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/object/stdtypes.h"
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

extern TAllReferences* AllReferences;
extern std::vector<TReferentCollection*>* ReferenceCollectionList;
extern std::array<TReferentCollection*, 256> ReferenceNumberTable;
extern std::array<std::string, 256> FixedReferenceNames;
extern bool IsReferenceServer;
extern std::atomic<bool> ReferenceManagerStopping;
extern bool AllReferencesLoaded;
extern std::string ReferenceServerName;
extern uint32_t CollectionLoadTimeout;  // 120000
extern uint32_t ItemInRPCTimeout;       // 30000
extern uint32_t VersionWaitTimeout;     // 20000
extern uint32_t ExclusiveWaitTimeout;   // 60000
extern uint32_t CommitLockTimeout;      // 20000
extern int32_t BlobPartSize;            // 524288
extern std::vector<std::string> ChangedBlobNames;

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
void ClearReferenceTables();

// A wait step of the lookups: a task-friendly sleep of ms.
void ReferenceWaitStep(int32_t ms);

// Module start and end (InitRefs / DoneRefs).
void InitRefManager();
void DoneRefManager();

}  // namespace qv
