/*
 * Holds the process-wide reference manager and finds collections by name, number or item class.
 * Names are resolved in the All list; numbers from 0 to 255 go through a cache first and otherwise
 * through the class table to a name. A look-up can wait for a collection to load, polling in 50 ms
 * steps and searching again after each, because the manager may stop meanwhile. All exists only
 * between StartBaseReferenceManager and StopBaseReferenceManager; the cache holds bare pointers,
 * so it is cleared with it.
 */
#include "refs/model/refmanager.h"

#include "base/errors/modstart.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "platform/clock.h"

namespace qv {

TReferenceManager& RefManager() {
  // Built on first use, so static initialisers of other units can call this without depending on
  // their order.
  static TReferenceManager manager;
  return manager;
}

namespace {
uint32_t ElapsedSince(uint32_t start) {
  // A start slightly ahead of the clock would give a negative difference, and -3 as unsigned would
  // look like 4294967293 ms and end a wait at once, so it counts as 0.
  int32_t d = TickDiff(platform::GetTickCount(), start);
  return d < 0 ? 0u : static_cast<uint32_t>(d);
}

// The collection is remote, its synchronizer says the server is away.
bool Disconnected(TReferentCollection* c) {
  return c->IsRemote() && c->Synchronizer() && !c->Synchronizer()->IsConnected();
}
}  // namespace

// ---- TRefNumberCache ---------------------------------------------------------------

TReferentCollection* TRefNumberCache::Get(int32_t number) const {
  // Fixed numbers are read without the lock. The acquire load pairs with the release store in
  // Mirror, so a reader that gets a pointer also sees what was written before it was stored.
  if (number >= 0 && number < kFixedNumbers) return FFixed[size_t(number)].load(std::memory_order_acquire);
  platform::TLockGuard g(FLock);
  auto it = FSlots.find(number);
  return it == FSlots.end() ? nullptr : it->second;
}

void TRefNumberCache::Mirror(int32_t number, TReferentCollection* c) {
  // Called with FLock held, so the map and its lock-free copy change together for other writers.
  if (number >= 0 && number < kFixedNumbers) FFixed[size_t(number)].store(c, std::memory_order_release);
}

void TRefNumberCache::Put(int32_t number, TReferentCollection* c) {
  platform::TLockGuard g(FLock);
  // A null collection removes the slot, so the map holds no null entries.
  if (c)
    FSlots[number] = c;
  else
    FSlots.erase(number);
  Mirror(number, c);
}

void TRefNumberCache::Drop(int32_t number, const TReferentCollection* c) {
  platform::TLockGuard g(FLock);
  auto it = FSlots.find(number);
  // The slot is cleared only if it still belongs to c; a collection put under the number since
  // then stays.
  if (it != FSlots.end() && it->second == c) {
    FSlots.erase(it);
    Mirror(number, nullptr);
  }
}

void TRefNumberCache::DropAll(const TReferentCollection* c) {
  platform::TLockGuard g(FLock);
  for (auto it = FSlots.begin(); it != FSlots.end();) {
    if (it->second != c) {
      ++it;
      continue;
    }
    // Needs the key, so it has to come before the erase that invalidates the iterator.
    Mirror(it->first, nullptr);
    it = FSlots.erase(it);
  }
}

void TRefNumberCache::Clear() {
  platform::TLockGuard g(FLock);
  // The map is walked before it is cleared, since its keys tell which fixed slots to reset.
  for (const auto& slot : FSlots) Mirror(slot.first, nullptr);
  FSlots.clear();
}

// ---- TAllReferences ---------------------------------------------------------------

TAllReferences::TAllReferences() { SetDuplicates(dupError); }

TReferentCollection* TAllReferences::GetCollection(int index) const {
  // Null both for an entry whose object was taken out and for an object of another class.
  return dynamic_cast<TReferentCollection*>(GetObject(index));
}

void TAllReferences::DeleteCollection(int index) {
  TReferentCollection* c = GetCollection(index);
  // The name is kept because the entry is searched again at the end; the object is detached first,
  // so look-ups no longer reach the collection while it is being torn down.
  std::string name = Get(index);
  PutObject(index, nullptr);
  if (c) {
    if (!c->FDestroying) {
      c->FDestroying = true;
      // Other holders keep the object alive after the release below, so its items are dropped now
      // and not at some later time.
      if (c->RefCount() > 1) c->Empty();
    }
    c->FreeOnLastRelease = true;
    // The entry no longer holds the collection: its name must not find it.
    c->FName.clear();
    c->_Release();
  }
  // Releasing may have changed the list, so the old index is not used again. The entry is removed
  // only if it is still empty.
  int i = IndexOf(name);
  if (i >= 0 && !GetObject(i)) Delete(i);
}

// ---- lookups ----------------------------------------------------------------------

void ReferenceWaitStep(int32_t ms) {
  try {
    TaskSleep(ms);
  } catch (...) {
    RethrowIfTaskTerminate();
    // A task rolling back a failed server commit goes on: its rollback must
    // finish.
    if (MayRaiseInWaitStep()) throw;
  }
}

TReferentCollection* GetReferenceByName(const std::string& name, bool wait, bool mustExist) {
  uint32_t start = platform::GetTickCount();
  TProtocolStackGuard level;
  bool firstPass = true;
  for (;;) {
    // Looked up again on each pass, because the manager or the collection may have gone during the
    // sleep.
    if (!RefManager().All) RaiseRefError(404, "Reference manager was not started", {});
    int i = RefManager().All->IndexOf(name);
    TReferentCollection* c = i >= 0 ? RefManager().All->GetCollection(i) : nullptr;
    if (!c) {
      if (!mustExist) return nullptr;
      RaiseRefError(405, "Reference collection %s is not found.", {name});
    }
    if (!wait || c->IsLoaded()) return c;
    // The loading task would be waiting for its own work to finish, so this fails at once instead
    // of running into the timeout.
    if (c->LoadingTask != -1 && c->LoadingTask == GetTaskHandle())
      AssertionFailed(Format("Loading task %d \"%s\" waiting for loaded",
                             {c->LoadingTask, GetTaskName(c->LoadingTask)}),
                      "STANDART/referent", __LINE__);
    // Without local storage and with the server away there is nothing to load from. This is tested
    // on the first pass only; a later disconnection is left to the timeout.
    if (firstPass && !c->HasStorageLink() && Disconnected(c)) {
      TProtocolStackGuard inner;
      RaiseRefError(426, "Collection %s was not loaded, server disconnected.", {name});
    }
    firstPass = false;
    ReferenceWaitStep(50);
    if (ElapsedSince(start) > RefManager().CollectionLoadTimeout)
      RaiseRefError(440, "Waiting for collection %s to load timed out.", {name});
  }
}

TReferentCollection* GetSynchronizedReference(const std::string& name) {
  TReferentCollection* c = GetReferenceByName(name, true, true);
  if (!c) RaiseRefError(405, "Reference collection %s is not found.", {name});
  if (!c->Synchronizer()) RaiseRefError(387, "No synchronizer for collection %s", {name});
  return c;
}

TReferentCollection* FindReferenceByNumber(int32_t number) {
  // The manager asked once: every rule and price look-up comes through here.
  TReferenceManager& manager = RefManager();
  if (!manager.All) return nullptr;
  // Only hits are cached, so a collection registered later under the name is still found. Other
  // numbers are searched through the whole list by RefID and not cached.
  if (number >= 0 && number <= 255) {
    if (TReferentCollection* c = manager.ByNumber().Get(number)) return c;
    std::string name = manager.Classes().TableOf(number);
    if (name.empty()) return nullptr;
    int i = manager.All->IndexOf(name);
    TReferentCollection* c = i >= 0 ? manager.All->GetCollection(i) : nullptr;
    if (c) manager.ByNumber().Put(number, c);
    return c;
  }
  for (int i = 0; i < manager.All->Count(); ++i)
    if (TReferentCollection* c = manager.All->GetCollection(i); c && c->RefID() == number) return c;
  return nullptr;
}

TReferentCollection* GetReferenceByNumber(int32_t number, bool wait, bool mustExist) {
  if (number < 1 || number > 255) RaiseRefError(383, "Illegal fixed reference number %d", {number});
  // A cached collection is waited for here instead of by name. After each sleep the pointer is
  // fetched again, from the cache or by name, since the old one may have been freed.
  if (TReferentCollection* c = RefManager().ByNumber().Get(number)) {
    if (!wait || c->IsLoaded()) return c;
    uint32_t start = platform::GetTickCount();
    TProtocolStackGuard level;
    bool firstPass = true;
    for (;;) {
      std::string fixed = RefManager().Classes().TableOf(number);
      if (ElapsedSince(start) > RefManager().CollectionLoadTimeout)
        RaiseRefError(440, "Waiting for collection %s to load timed out.", {fixed});
      if (firstPass && Disconnected(c))
        RaiseRefError(426, "Collection %s was not loaded, server disconnected.", {fixed});
      firstPass = false;
      ReferenceWaitStep(50);
      if (!RefManager().All) RaiseRefError(404, "Reference manager was not started", {});
      c = RefManager().ByNumber().Get(number);
      if (!c) {
        int i = RefManager().All->IndexOf(fixed);
        c = i >= 0 ? RefManager().All->GetCollection(i) : nullptr;
        if (!c) RaiseRefError(405, "Reference collection %s is not found.", {fixed});
      }
      if (c->IsLoaded()) return c;
    }
  }
  TReferentCollection* c = GetReferenceByName(RefManager().Classes().TableOf(number), wait, mustExist);
  // A mismatch is only logged and the collection is still returned; a RefID of 0 is not compared.
  if (c && c->RefID() != 0 && c->RefID() != number)
    LogRefError(382, "Different numbers, RefID=%d and index=%d for reference %s", {int(c->RefID()), number, c->Name()});
  // With mustExist false c may be null, and Put then removes the slot.
  RefManager().ByNumber().Put(number, c);
  return c;
}

TReferentCollection* FindReferenceOfItemClass(TClass cls) {
  if (!cls) return nullptr;
  // Goes up from the lowest number, so if cls inherits from the item classes of several
  // collections, the lowest number wins.
  for (int n = 0; n <= 255; ++n) {
    TReferentCollection* c = FindReferenceByNumber(n);
    if (c && c->ItemClass() && cls->InheritsFrom(c->ItemClass())) return c;
  }
  return nullptr;
}

int32_t GetRefIDOfItemClass(TClass cls) {
  TReferentCollection* c = FindReferenceOfItemClass(cls);
  return c ? c->RefID() : 0;
}

TClass FindRegisteredItemClass(const std::string& className) {
  if (!RefManager().All) return nullptr;
  for (int i = 0; i < RefManager().All->Count(); ++i) {
    TReferentCollection* c = RefManager().All->GetCollection(i);
    if (c && c->ItemClass() && SameText(c->ItemClass()->ClassName(), className)) return c->ItemClass();
  }
  return nullptr;
}

std::string GetReferenceKeyPrefix(int32_t number) {
  TReferentCollection* c = FindReferenceByNumber(number);
  return c ? c->Name() + "^" : std::string();
}

bool HasReferenceKeyPrefix(const std::string& text, int32_t number) {
  std::string p = GetReferenceKeyPrefix(number);
  // An empty prefix would match any text, so it is refused. For a collection named Goods the
  // prefix is "Goods^".
  return !p.empty() && text.compare(0, p.size(), p) == 0;
}

std::string GetStationDisplayName(const std::string&) { return "unknown"; }

void SetChangedBlobNameList(const std::vector<std::string>& names) { RefManager().ChangedBlobNames = names; }

void LowerWaitTimeouts(TWaitTimeouts& saved, uint32_t limit) {
  // The values must follow the field order of TWaitTimeouts, which RestoreWaitTimeouts reads by
  // name. With a limit of 5000, a timeout of 60000 becomes 5000 and one of 3000 stays. The change
  // affects all tasks until it is restored.
  saved = {RefManager().CollectionLoadTimeout, RefManager().ItemInRPCTimeout, RefManager().VersionWaitTimeout, RefManager().ExclusiveWaitTimeout};
  for (uint32_t* t : {&RefManager().CollectionLoadTimeout, &RefManager().ItemInRPCTimeout, &RefManager().VersionWaitTimeout, &RefManager().ExclusiveWaitTimeout})
    if (*t > limit) *t = limit;
}

void RestoreWaitTimeouts(const TWaitTimeouts& saved) {
  RefManager().CollectionLoadTimeout = saved.Load;
  RefManager().ItemInRPCTimeout = saved.ItemInRPC;
  RefManager().VersionWaitTimeout = saved.Version;
  RefManager().ExclusiveWaitTimeout = saved.Exclusive;
}

// 440 is raised by the load waits above; 407 is what WaitDataVersion logs when a version does not
// arrive.
bool IsWaitTimeoutError(int32_t code) { return code == 407 || code == 440 || code == 445 || code == 447; }

void ForEachReferenceItem(int32_t number, void* list, TForEachItemProc callback, void* userData) {
  TReferentCollection* c = GetReferenceByNumber(number, true, true);
  // Count is read on each pass, so a callback that removes the current item makes the loop skip
  // the one after it.
  for (int32_t i = 0; i < c->Count(); ++i) callback(userData, c->ItemAt(i), list);
}

int CompareItemIdents(TObject* a, TObject* b) {
  auto* x = dynamic_cast<TReferentItem*>(a);
  auto* y = dynamic_cast<TReferentItem*>(b);
  // Objects that are not items sort before the items and count as equal to each other, which keeps
  // the order consistent.
  if (!x || !y) return x ? 1 : (y ? -1 : 0);
  return CompareIdents(x->GetIdent(), y->GetIdent());
}

void CheckIntegrityOfAllReferences() {
  if (!RefManager().All) return;
  for (int i = 0; i < RefManager().All->Count(); ++i)
    if (TReferentCollection* c = RefManager().All->GetCollection(i)) c->CheckIntegrity();
}

void FilterItemsByInfoClass(std::vector<TReferentItem*>& items, TClass cls) {
  for (size_t i = items.size(); i-- > 0;) {
    TClass info = GetItemInfoClass(items[i]);
    // Items without an info class are removed, and a null cls removes everything.
    if (!info || !cls || !info->InheritsFrom(cls)) items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void ClearReferenceTables() {
  RefManager().ByNumber().Clear();
  RefManager().Classes().Clear();
}

// ---- start and stop -----------------------------------------------------------------

bool StartBaseReferenceManager(bool serverMode, const std::string&) {
  TProtocolStackGuard level;
  if (RefManager().All) {
    LogRefError(434, "Reference manager already started.", {});
    return false;
  }
  RefManager().IsServer = serverMode;
  RefManager().Stopping = false;
  RefManager().StopSeen = false;
  try {
    RefManager().All = new TAllReferences();
    RefManager().Collections = new std::vector<TReferentCollection*>();
    ExceptErrors(std::span<const int32_t>(kRefExceptCodes, 45));
  } catch (const std::exception& e) {
    LogRefArea(33, "StartBaseReferenceManager %s(%s)", {std::string("Exception"), e.what()});
    // Both are taken back, so that a later start is not mistaken for a second one.
    delete RefManager().All;
    RefManager().All = nullptr;
    delete RefManager().Collections;
    RefManager().Collections = nullptr;
    throw;
  }
  return false;
}

void StopBaseReferenceManager() {
  LogRefArea(4, "StopBaseReferenceManager", {});
  // The preparation runs once per start; a further call goes straight on to the deletion.
  if (!RefManager().StopSeen) {
    RefManager().StopSeen = true;
    RefManager().Stopping = true;
    if (!RefManager().All) {
      LogRefArea(4, "AllReferences = nil: Exit StopBaseReferenceManager", {});
      return;
    }
    // Preparation covers the whole list before the first deletion, so no collection is freed while
    // others are still unprepared. An error in one does not keep the rest from being prepared.
    for (int i = 0; i < RefManager().All->Count(); ++i) {
      if (TReferentCollection* c = RefManager().All->GetCollection(i)) {
        try {
          c->PrepareDestroy();
        } catch (...) {
          RethrowIfTaskTerminate();
        }
      }
    }
  }
  if (!RefManager().All) return;
  while (RefManager().All->Count() > 0) RefManager().All->DeleteCollection(RefManager().All->Count() - 1);
  delete RefManager().All;
  RefManager().All = nullptr;
  delete RefManager().Collections;
  RefManager().Collections = nullptr;
  // The cached pointers refer to the collections just released, so they must not outlive the list.
  RefManager().ByNumber().Clear();
  LogRefArea(4, "Exit StopBaseReferenceManager", {});
}

void InitRefManager() {
  ExceptErrors({404, 424});
  IgnoreErrors({4, 21, 22, 24, 25});
  ClearReferenceTables();
  // Collections made from now on get the base synchroniser unless the
  // network side gives them its own.
  DefaultSynchronizerClass = [](TReferentCollection* c) { return std::make_unique<TRefSynchronizer>(c); };
  NoteModuleStart("reference manager", "synchroniser class TRefSynchronizer");
}

void DoneRefManager() {
  // Resets what StopBaseReferenceManager leaves in place: the factory set by InitRefManager, the
  // changed blob names and the server name.
  DefaultSynchronizerClass = nullptr;
  RefManager().ChangedBlobNames.clear();
  RefManager().ServerName.clear();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TAllReferences)
}  // namespace qv
