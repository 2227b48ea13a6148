/*
 * Keeps the answers to whether an item belongs to a trade group in one process-wide cache, and
 * unpacks LZW texts through a memory stream that can yield. Trade groups reach the cache through
 * an adapter installed while the switch is on: a question first reads a kept code, and a miss is
 * computed by the group and stored. Table notifications drop kept codes, while a background task
 * asks about menu items and modifiers of the current group to fill them ahead of use. Starting
 * sets the group callback, the switch and then the task; stopping turns the switch off before
 * freeing the cache.
 */
#include "catalogue/tradecache.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "base/unpack/unpack.h"
#include "catalogue/loaderlog.h"
#include "catalogue/prices.h"
#include "catalogue/tradegroups.h"
#include "platform/taskterminate.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/qv7types.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// The constructor and the destructor both walk this list, so a table added here is subscribed to
// and unsubscribed from alike.
constexpr int32_t kWatchedTables[] = {kRefTradeGroups, kRefTradeGroupDetails, kRefCategories,
                                      kRefMenuItems,        kRefClassificatorGroups,        kRefPriceValues};
constexpr int32_t kTaskStackSize = 65536;
constexpr int32_t kPollMs = 1000;

std::unique_ptr<TTradeGroupCache>& CacheSlot() {
  static std::unique_ptr<TTradeGroupCache> cache;
  return cache;
}
bool gCacheEnabled = false;

// The collection number takes the upper 32 bits and the ident the lower: 2 and 5 give
// 0x0000000200000005. The cast to uint32_t keeps a negative ident from spreading its sign bits
// over the collection number.
uint64_t ItemKey(int32_t collectionNo, int32_t ident) { return (uint64_t(uint32_t(collectionNo)) << 32) | uint32_t(ident); }

// Items of no collection have no key: their answers are not kept.
bool KeyOf(TReferentItem* item, uint64_t& key) {
  TReferentCollection* c = item ? item->Collection() : nullptr;
  if (!c) return false;
  key = ItemKey(c->Number(), item->GetIdent());
  return true;
}

std::function<int32_t()> gCurrentGroup;

// Gives 0 while no callback is set, which the task treats as no group to fill.
int32_t CurrentTradeGroupIdent() { return gCurrentGroup ? gCurrentGroup() : 0; }

// What the trade groups ask while the switch is on.
class TCacheAnswers : public ITradeGroupAnswers {
 public:
  uint8_t Get(TReferentItem* group, TReferentItem* item) override { return GetTradeGroupCache()->Get(group, item); }
  void Store(TReferentItem* group, TReferentItem* item, uint8_t code) override {
    GetTradeGroupCache()->Store(group, item, code);
  }
};
TCacheAnswers gCacheAnswers;

TTradeGroup* FindTradeGroup(int32_t ident) {
  if (ident == 0) return nullptr;
  TReferentCollection* groups = FindReferenceByNumber(kRefTradeGroups);
  return groups ? dynamic_cast<TTradeGroup*>(groups->FindItem(ident)) : nullptr;
}

}  // namespace

// ---- the cache ----------------------------------------------------------------------------------

TTradeGroupCache::TTradeGroupCache() {
  for (int32_t number : kWatchedTables)
    if (TReferentCollection* c = FindReferenceByNumber(number))
      c->AddNotifyProc(1, NotifyMethod<&TTradeGroupCache::Changed>(this));
  if (TReferentCollection* groups = FindReferenceByNumber(kRefTradeGroups)) {
    FGroups.reserve(size_t(groups->Count()) * 2 + 100);
    FKeys.reserve(size_t(groups->Count()) * 2 + 100);
  }
}

TTradeGroupCache::~TTradeGroupCache() {
  StopTask();
  // Without the manager's tables there is nothing left to unsubscribe from.
  if (RefManager().All)
    for (int32_t number : kWatchedTables)
      if (TReferentCollection* c = FindReferenceByNumber(number)) c->RemoveNotifyProcsOf(this);
}

std::string TTradeGroupCache::GroupKey(TReferentItem* group) {
  auto* g = dynamic_cast<TTradeGroup*>(group);
  if (!g) return {};
  // Ident 42 with status 3 and object bits 16 gives "42;3;16". A change of status or bits gives
  // another key, which is how Invalidate notices it.
  return FormatText("%d;%d;%d", g->GetIdent(), int32_t(g->GetStatus()), int32_t(g->GetTradeObjects().Bits()));
}

uint8_t TTradeGroupCache::Get(TReferentItem* group, TReferentItem* item) {
  uint64_t key = 0;
  if (!group || !KeyOf(item, key)) return 0;
  auto g = FGroups.find(group->GetIdent());
  if (g == FGroups.end()) return 0;
  auto code = g->second.Codes.find(key);
  // 0 means that nothing is kept, so a stored code of 0 reads as a miss and is computed again.
  return code == g->second.Codes.end() ? 0 : code->second;
}

void TTradeGroupCache::Store(TReferentItem* group, TReferentItem* item, uint8_t code) {
  uint64_t key = 0;
  if (!group || !KeyOf(item, key)) return;
  auto [g, made] = FGroups.try_emplace(group->GetIdent());
  if (made) {
    // Key and ancestor are recorded with the group's first answer; Invalidate later compares them
    // with the group's present state.
    g->second.Key = GroupKey(group);
    if (auto* tg = dynamic_cast<TTradeGroup*>(group)) g->second.Ancestor = tg->GetLink_Ancestor().Value;
    FKeys[g->second.Key] = group->GetIdent();
    g->second.Codes.reserve(size_t(GetLeafItemCount(group)) * 2 + 100);
  }
  g->second.Codes[key] = code;
}

// Walks down the tree of groups with an explicit stack: with 11 below 10 and 12 below 11, dropping
// 10 drops all three. The whole table is scanned for each group dropped, as the cache keeps no
// list of children.
void TTradeGroupCache::DropGroup(int32_t groupIdent) {
  std::vector<int32_t> pending{groupIdent};
  std::vector<int32_t> dropped;
  while (!pending.empty()) {
    const int32_t ident = pending.back();
    pending.pop_back();
    // Ancestor links may form a cycle, which would keep the walk going for ever without this test.
    if (ident == 0 || std::find(dropped.begin(), dropped.end(), ident) != dropped.end()) continue;
    dropped.push_back(ident);
    if (auto g = FGroups.find(ident); g != FGroups.end()) {
      // The recorded key is used because the group's fields may have changed since, so a freshly
      // built key might not find the entry.
      if (auto k = FKeys.find(g->second.Key); k != FKeys.end() && k->second == ident) FKeys.erase(k);
      FGroups.erase(g);
    }
    // The groups below answer through this one.
    if (TReferentCollection* groups = FindReferenceByNumber(kRefTradeGroups))
      for (int32_t i = 0; i < groups->Count(); ++i)
        if (auto* below = dynamic_cast<TTradeGroup*>(groups->ItemAt(i)); below && below->GetLink_Ancestor().Value == ident)
          pending.push_back(below->GetIdent());
  }
}

void TTradeGroupCache::ForgetItem(int32_t collectionNo, int32_t ident) {
  const uint64_t key = ItemKey(collectionNo, ident);
  for (auto& [group, answers] : FGroups) answers.Codes.erase(key);
}

// An item can get its answer from its parents, so a change to a classifier item reaches the items
// below it. The seen list stops an item reached twice from being expanded again.
void TTradeGroupCache::ForgetWithDescendants(TReferentItem* item) {
  std::vector<TReferentItem*> pending{item};
  std::vector<TReferentItem*> seen;
  while (!pending.empty()) {
    TReferentItem* it = pending.back();
    pending.pop_back();
    if (!it || std::find(seen.begin(), seen.end(), it) != seen.end()) continue;
    seen.push_back(it);
    if (TReferentCollection* c = it->Collection()) ForgetItem(c->Number(), it->GetIdent());
    if (dynamic_cast<TClassifierItem*>(it) && it->Collection() && dynamic_cast<TClassifier*>(it->Collection())) {
      std::vector<TReferentItem*> children;
      ListClassifierChildren(it, children);
      pending.insert(pending.end(), children.begin(), children.end());
    }
  }
}

// The item's type decides what is forgotten: a group is compared with its recorded state, a detail
// leads to the object it names, and other items lose their own codes and those of their
// descendants. Renaming a group therefore keeps its answers.
void TTradeGroupCache::Invalidate(TReferentItem* item) {
  if (!item) return;
  if (auto* group = dynamic_cast<TTradeGroup*>(item)) {
    auto g = FGroups.find(group->GetIdent());
    if (g == FGroups.end()) return;
    auto k = FKeys.find(GroupKey(group));
    // A group whose key changed (Status, TradeObjects) or whose ancestor
    // changed answers differently now.
    const bool stale = k == FKeys.end() || k->second != group->GetIdent() ||
                       g->second.Ancestor != group->GetLink_Ancestor().Value;
    if (stale) DropGroup(group->GetIdent());
    return;
  }
  if (auto* detail = dynamic_cast<TTradeGroupDetail*>(item)) {
    const int32_t number = TradeObjCollectionNumber(detail->TradeObject);
    if (number == 0) return;
    // The object's descendants go too, since they may answer through it. When the object is not
    // found, its ident is still enough to clear its own codes.
    if (TReferentItem* object = FindReferentItem(number, detail->ObjectSifr, false))
      ForgetWithDescendants(object);
    else
      ForgetItem(number, detail->ObjectSifr);
    return;
  }
  ForgetWithDescendants(item);
}

void TTradeGroupCache::Changed(TReferentCollection* collection, int32_t ident, intptr_t, TReferentItem*, uint8_t,
                               TNotifyChangeType change, TReferentItem* item) {
  if (change == nItemDestroied || !item || item->GetIdent() == 0 || !gCacheEnabled) return;
  // Changes in a table that is still loading are passed over; a deletion goes through whatever the
  // state of its collection.
  if (change != nDeleted && !(item->Collection() && item->Collection()->IsLoaded())) return;
  Invalidate(item);
  // A price value stands for the price item of the same ident: its object's
  // answers go too.
  if (collection && collection->Number() == kRefPriceValues)
    if (auto* price = dynamic_cast<TPrice*>(FindReferentItem(kRefPrices, ident, false))) {
      // The species tells which table FObjectID refers to: the two modifier species mean
      // modifiers, the others are taken as menu items.
      const TPriceSpecies species = price->GetSpecies();
      ForgetItem(species == psModifier || species == psModifierCombo ? kRefModifiers : kRefMenuItems,
                 price->FObjectID.Value);
    }
}

// ---- the task -----------------------------------------------------------------------------------

void TTradeGroupCache::StartTask() {
  if (FTask > 0) return;
  // The task outlives the cache: StopTask ends it at its next switch point but
  // does not wait, and a task that has not begun yet still runs its body once
  // (it ends at once). So the body holds nothing of the cache: it reaches the
  // answers through the process-wide slot, as every other caller does.
  FTask = NewTask([](void*) { TaskBody(); }, kTaskStackSize, true, "TradeGroup cache task", nullptr, 0);
}

void TTradeGroupCache::StopTask() {
  if (FTask <= 0) return;
  const int32_t task = FTask;
  // Cleared before the call, so a repeated StopTask returns at once and StartTask may begin a new
  // task.
  FTask = 0;
  TerminateTask(task);
}

// Polls the current group and, when its ident differs from the last one, asks that group about the
// menu items and modifiers; GetObjectInclusion keeps the answers as a side effect. Since last
// starts at 0, the task only sleeps until a group is set.
void TTradeGroupCache::TaskBody() {
  int32_t last = 0;
  while (!Terminated()) {
    const int32_t ident = CurrentTradeGroupIdent();
    if (ident == last) {
      TaskSleep(kPollMs);
      continue;
    }
    last = ident;
    try {
      for (int32_t table : {kRefMenuItems, kRefModifiers}) {
        for (int32_t i = 0;; ++i) {
          // Looked up again at every step: the other tasks ran since.
          TTradeGroup* group = FindTradeGroup(ident);
          TReferentCollection* items = FindReferenceByNumber(table);
          if (!group || !items || i >= items->Count()) break;
          group->GetObjectInclusion(items->ItemAt(i));
          // Yields at i = 1, 101, 201 and so on, so a long table does not hold up the other tasks.
          if (i % 100 == 1) SwitchTasks();
        }
      }
    } catch (...) {
      // A termination has to leave the body to end the task; other exceptions are logged and the
      // polling goes on.
      RethrowIfTaskTerminate();
      LogLoaderLine("TradeGroup cache task: %s", {GetExceptionMessage()});
    }
  }
}

// ---- the process-wide cache --------------------------------------------------------------------

TTradeGroupCache* GetTradeGroupCache() {
  std::unique_ptr<TTradeGroupCache>& slot = CacheSlot();
  if (!slot) slot = std::make_unique<TTradeGroupCache>();
  return slot.get();
}

bool TradeGroupCacheEnabled() { return gCacheEnabled; }

// Both change together: the flag lets notifications through, the adapter lets the trade groups
// read and store.
void SetTradeGroupCacheEnabled(bool on) {
  gCacheEnabled = on;
  SetTradeGroupAnswers(on ? &gCacheAnswers : nullptr);
}

void StartTradeGroupCache(std::function<int32_t()> currentTradeGroup) {
  // Set before the task starts, because the body asks for the current group on its first pass.
  gCurrentGroup = std::move(currentTradeGroup);
  SetTradeGroupCacheEnabled(true);
  GetTradeGroupCache()->StartTask();
}

void StopTradeGroupCache() {
  // The switch goes off first, so a task that is still running finds no adapter and cannot bring a
  // new cache into being by asking a group.
  SetTradeGroupCacheEnabled(false);
  CacheSlot().reset();
  gCurrentGroup = nullptr;
}

// ---- idle memory streams -----------------------------------------------------------------------

namespace {
std::atomic<int64_t> gIdleCounter{0};
}  // namespace

int64_t TIdleMemStream::Counter() { return gIdleCounter.load(); }

void TIdleMemStream::CountBytes(int32_t count) {
  if (count <= 0) return;
  // With a threshold of 1000 and the counter at 900, 250 more bytes make 1150: the stream passes
  // the threshold and the counter is set to 150. A total of exactly 1000 does not yet yield.
  const int64_t total = gIdleCounter.fetch_add(count) + count;
  if (FIdleThreshold <= 0 || total <= FIdleThreshold) return;
  if (IsInTrustedThread()) SwitchTasks();
  gIdleCounter.store(total % FIdleThreshold);
}

int32_t TIdleMemStream::Read(void* buffer, int32_t count) {
  const int32_t n = TMemoryStream::Read(buffer, count);
  CountBytes(n);
  return n;
}

int32_t TIdleMemStream::Write(const void* buffer, int32_t count) {
  const int32_t n = TMemoryStream::Write(buffer, count);
  CountBytes(n);
  return n;
}

// ---- packed texts -------------------------------------------------------------------------------

namespace {
class TStreamSink : public TUnpackSink {
 public:
  explicit TStreamSink(TStream& stream) : FStream(stream) {}
  size_t Write(const uint8_t* buffer, size_t count) override {
    size_t done = 0;
    while (done < count) {
      // The stream takes an int32_t count, so a size_t length is fed in parts of at most 1048576
      // bytes: 2500000 bytes go as two full parts and one of 402848. A part that writes nothing
      // ends the loop, and the smaller return value shows it.
      const int32_t part = int32_t(std::min<size_t>(count - done, 1 << 20));
      const int32_t n = FStream.Write(buffer + done, part);
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  }

 private:
  TStream& FStream;
};
}  // namespace

std::string UnpackString(const std::string& packed, int64_t idleThreshold) {
  if (packed.empty()) return {};
  std::unique_ptr<TMemoryStream> stream =
      idleThreshold > 0 ? std::make_unique<TIdleMemStream>(idleThreshold) : std::make_unique<TMemoryStream>();
  TMemUnpackSource source(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  TStreamSink sink(*stream);
  if (LZWDecodeStream(source, sink) != LZWOk) throw EConvertError("Packed text is damaged");
  // The length is passed explicitly, so zero bytes inside the text are kept.
  return std::string(static_cast<const char*>(stream->Memory()), size_t(stream->Size()));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTradeGroupCache)
QV_CLASS_IMPL(TIdleMemStream)
}  // namespace qv
