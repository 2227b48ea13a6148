#pragma once
// The trade-group cache: whether an item belongs to a trade group is asked
// very often while orders are calculated, so each answer is kept per group
// and item until the reference data it depends on change. A background task
// ("TradeGroup cache task") fills the answers of the trade group the current
// cash state uses. Beside it: a memory stream that lets the other tasks run
// while large texts are unpacked, and the unpacking of packed texts.
//
// Everything here runs on the task thread, under the task library's baton:
// the cache takes no lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "base/object/streams.h"
#include "refs/model/referent.h"

namespace qv {

class TTradeGroupCache : public TObject {
  QV_CLASS(TTradeGroupCache, TObject)
 public:
  // Subscribes to the tables whose changes change the answers (6, 7, 13, 10,
  // 8, 174) among those that exist.
  TTradeGroupCache();
  // Unsubscribes and ends the task.
  ~TTradeGroupCache() override;
  TTradeGroupCache(const TTradeGroupCache&) = delete;
  TTradeGroupCache& operator=(const TTradeGroupCache&) = delete;

  // The stored code; 0 for a nil group or item and when none is stored.
  uint8_t Get(TReferentItem* group, TReferentItem* item);
  // Creates the group's answers (and its key) when missing; then stores.
  void Store(TReferentItem* group, TReferentItem* item, uint8_t code);
  // Drops what depends on the item (see the notification rules).
  void Invalidate(TReferentItem* item);
  // Drops the group's answers and those of every group below it.
  void DropGroup(int32_t groupIdent);
  // The group's key "%d;%d;%d": ident, Status, TradeObjects.
  static std::string GroupKey(TReferentItem* group);

  void StartTask();
  void StopTask();
  int32_t Task() const { return FTask; }
  size_t GroupCount() const { return FGroups.size(); }

 private:
  struct TGroupAnswers {
    std::string Key;
    int32_t Ancestor = 0;
    std::unordered_map<uint64_t, uint8_t> Codes;
  };
  void Changed(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
               uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  void ForgetItem(int32_t collectionNo, int32_t ident);
  void ForgetWithDescendants(TReferentItem* item);
  // Static: the task may run after the cache is gone.
  static void TaskBody();
  std::unordered_map<int32_t, TGroupAnswers> FGroups;  // by group ident
  std::unordered_map<std::string, int32_t> FKeys;      // group key -> group ident
  int32_t FTask = 0;
};

// The process-wide cache, created on the first call; nil after
// StopTradeGroupCache until the next call.
TTradeGroupCache* GetTradeGroupCache();
// The process-wide switch: answers are read from and stored in the cache
// only while it is on.
bool TradeGroupCacheEnabled();
void SetTradeGroupCacheEnabled(bool on);
// The catalogue's start once its tables have loaded: the switch on, the
// cache made and its task started; the task reads the trade group of the
// current cash state through currentTradeGroup. The stop (before the tables
// go) ends the task, unsubscribes and frees the cache, and turns the switch
// off.
void StartTradeGroupCache(std::function<int32_t()> currentTradeGroup);
void StopTradeGroupCache();

// A memory stream that lets the other tasks run: every read and write adds
// its byte count to one process-wide counter; above the threshold (when it
// is above 0) the stream yields and the counter keeps its remainder.
class TIdleMemStream : public TMemoryStream {
  QV_CLASS(TIdleMemStream, TMemoryStream)
 public:
  explicit TIdleMemStream(int64_t idleThreshold = 0) : FIdleThreshold(idleThreshold) {}
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  static int64_t Counter();

 private:
  void CountBytes(int32_t count);
  int64_t FIdleThreshold;
};

// Unpacks a text stored with the program's LZW packing; an empty text stays
// empty. With a threshold above 0 the other tasks run while it unpacks.
// Damaged or oversized data raise EConvertError "Packed text is damaged".
std::string UnpackString(const std::string& packed, int64_t idleThreshold = 0);

}  // namespace qv
