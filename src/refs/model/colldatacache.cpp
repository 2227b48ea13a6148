/*
 * Answers a request for a collection's bytes from a table of slots, one table per version key with
 * the collection number as index, or has them written under the collection's exclusive mode and
 * then stored. A subclass supplies the writing and may change the key and the mask, the two things
 * that decide which callers share bytes. FLock guards only the table: it is not held while a
 * collection is being written. The rest keeps two process-wide objects, the cache made by a
 * registered factory and the list of client stations with their versions.
 */
#include "refs/model/colldatacache.h"

#include <algorithm>

#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"

namespace qv {

namespace {

// The exclusive mode of a write waits as long as it takes.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

struct TCacheRegistry {
  platform::TMutex Lock;
  TCollectionDatasCacheFactory Factory GUARDED_BY(Lock);
  std::unique_ptr<TCollectionDatasCache> Cache GUARDED_BY(Lock);
};
// A function-local static is built at the first call, so a factory may be registered while other
// globals are still being initialized.
TCacheRegistry& CacheRegistry() {
  static TCacheRegistry r;
  return r;
}

const char* YesNo(bool b) { return b ? "True" : "False"; }

}  // namespace

// One key whatever the client version, so all clients share one slot per collection. An override
// that writes different bytes for different versions must return different keys.
std::string TCollectionDatasCache::GetVersionKey(const std::string&, TReferentCollection*) {
  return kLatestVersionKey;
}

TReferentCollection* TCollectionDatasCache::GetCollectionByNumber(int32_t number, const std::string&) {
  return GetReferenceByNumber(number, true, false);
}

std::string TCollectionDatasCache::PropertyMaskFor(TReferentCollection*, const std::string&) { return "*"; }

bool TCollectionDatasCache::InList(const std::vector<std::string>& list, TReferentCollection* c) const {
  // Numbers must match as exact text and names match in any case: for collection 7, "7" matches
  // and "07" does not.
  const std::string number = std::to_string(c->Number()), name = UpperCase(c->Name());
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return e == number || UpperCase(e) == name; });
}

// Creates what is missing, so nullptr means only that the cache is disabled or the number is out
// of range (0 and 256 fail, 255 passes). A slot never written comes back with version 0 and no
// data.
TCachedCollectionData* TCollectionDatasCache::Slot(const std::string& key, int32_t number) {
  if (!Enabled || number < 1 || number >= static_cast<int32_t>(kSlots)) return nullptr;
  std::unique_ptr<TSlots>& slots = FKeys[key];
  if (!slots) slots = std::make_unique<TSlots>();
  std::unique_ptr<TCachedCollectionData>& slot = (*slots)[static_cast<size_t>(number)];
  if (!slot) slot = std::make_unique<TCachedCollectionData>();
  return slot.get();
}

// Copies under the lock, so the caller can go on using the data while another task refills or
// empties the slot. True does not mean there is data: the slot may just have been created.
bool TCollectionDatasCache::GetCachedData(const std::string& key, TReferentCollection* c, TCachedCollectionData& out) {
  platform::TLockGuard l(FLock);
  TCachedCollectionData* slot = Slot(key, c->Number());
  if (slot) out = *slot;
  return slot != nullptr;
}

// Goes through the table directly instead of through Slot, so it creates no slots and still
// empties the existing ones when Enabled is off.
void TCollectionDatasCache::InvalidateCollection(TReferentCollection* c) {
  const int32_t number = c->Number();
  if (number < 1 || number >= static_cast<int32_t>(kSlots)) return;
  platform::TLockGuard l(FLock);
  for (auto& [key, slots] : FKeys)
    if (auto& slot = (*slots)[static_cast<size_t>(number)]) {
      // Version 0 together with empty data is the state getCollectionData treats as a miss, so
      // both must be reset.
      slot->DataVersion = 0;
      slot->Data.clear();
    }
}

TCollectionData TCollectionDatasCache::getCollectionData(TReferentCollection* c, int32_t ident, bool getLatest,
                                                         const std::string& clientVersion, const std::string& user,
                                                         const std::string& station) {
  const bool whole = ident == kWholeCollection;
  std::string mask = PropertyMaskFor(c, user);
  // A restricted mask is wrapped for a whole collection: "Name" becomes "*,{Name}". A single item
  // is written with the mask as it is.
  if (whole && mask != "*") mask = "*,{" + mask + "}";
  const std::string key = GetVersionKey(clientVersion, c);
  // Single items are neither looked up nor stored, because a slot has room for one whole
  // collection only.
  const bool keep = whole && !key.empty();
  if (keep) {
    LogRefArea(21, "GetCachedData(%s, %s)", {key, c->Name()});
    TCachedCollectionData slot;
    if (!GetCachedData(key, c, slot)) {
      LogRefArea(21, "getCollectionDataFromCache(%s) have none", {c->Name()});
    } else {
      // With a slot at version 5 and the collection at 7, a caller without getLatest gets the
      // version 5 bytes, while one with getLatest has them written again.
      const auto latest = static_cast<int32_t>(c->DataVersion);
      // A slot emptied by InvalidateCollection holds no answer for anybody,
      // whether or not the caller takes cached data.
      const bool hit = slot.Mask == mask && !(slot.DataVersion == 0 && slot.Data.empty()) &&
                       (!getLatest || slot.DataVersion == latest);
      LogRefArea(21, "getCollectionDataFromCache(AGetLatestVersion=%s, have %s version %d while latest=%d), returns %s",
                 {YesNo(getLatest), c->Name(), slot.DataVersion, latest, YesNo(hit)});
      if (hit) return TCollectionData{slot.Data, slot.DataVersion};
    }
  }

  TCollectionData answer;
  c->EnterExclusive(true, Format("TCollectionDatasCache.getCollectionData %s -> %s %s", {station, user, key}),
                    kNoTimeLimit);
  try {
    TPersistent* obj = c;
    if (!whole) {
      obj = c->FindItemWait(ident, true);
      if (!obj) RaiseRefError(406, "Item %d not found in collection %s", {ident, c->GetCaption()});
    }
    // Errors raised in here, the 458 as well as the 406 above, pass through the outer handler,
    // which leaves the exclusive mode.
    try {
      WriteCollection(station, user, answer.Data, mask, obj, clientVersion);
    } catch (const std::exception&) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      // Nothing half-written is answered or kept.
      RaiseRefError(458, "Error writing collection %s: %s(%s)", {c->Name(), cls, msg});
    }
    // Read while the exclusive mode is still held, so the version belongs to the bytes just
    // written.
    answer.DataVersion = static_cast<int32_t>(c->DataVersion);
  } catch (...) {
    RethrowIfTaskTerminate();
    c->LeaveExclusive();
    throw;
  }
  c->LeaveExclusive();

  if (keep) {
    // Taken after the exclusive mode is left, so this task never holds both at once.
    platform::TLockGuard l(FLock);
    if (TCachedCollectionData* slot = Slot(key, c->Number())) {
      *slot = TCachedCollectionData{answer.DataVersion, mask, answer.Data};
      LogRefArea(21, "UpdateCachedItem(%s, %s, %d)", {key, c->Name(), answer.DataVersion});
    }
  }
  return answer;
}

void TRegisteredConnects::Add(TRegisteredConnect connect) {
  {
    platform::TLockGuard l(FLock);
    FItems.push_back(std::move(connect));
  }
  // Called after the lock is released, so an OnChange handler may call Count, Item or Find.
  Changed();
}

void TRegisteredConnects::Remove(size_t index) {
  {
    platform::TLockGuard l(FLock);
    // An index past the end changes nothing and raises no OnChange.
    if (index >= FItems.size()) return;
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
  }
  Changed();
}

void TRegisteredConnects::Clear() {
  {
    platform::TLockGuard l(FLock);
    FItems.clear();
  }
  Changed();
}

size_t TRegisteredConnects::Count() {
  platform::TLockGuard l(FLock);
  return FItems.size();
}

TRegisteredConnect TRegisteredConnects::Item(size_t index) {
  platform::TLockGuard l(FLock);
  return index < FItems.size() ? FItems[index] : TRegisteredConnect{};
}

// When nothing matches, out is left as it was.
bool TRegisteredConnects::Find(const std::string& name, TRegisteredConnect& out) {
  platform::TLockGuard l(FLock);
  for (const TRegisteredConnect& c : FItems)
    if (SameText(c.Name, name)) {
      out = c;
      return true;
    }
  return false;
}

void TRegisteredConnects::Changed() {
  if (OnChange) OnChange();
}

TRegisteredConnects& RegisteredConnects() {
  static TRegisteredConnects connects;
  return connects;
}

std::string ClientProgramVersion(const std::string& station) {
  TRegisteredConnect c;
  return RegisteredConnects().Find(station, c) ? c.Version : std::string();
}

void RegisterCollectionDatasCacheClass(TCollectionDatasCacheFactory factory) {
  TCacheRegistry& r = CacheRegistry();
  platform::TLockGuard l(r.Lock);
  // Affects only a cache not yet made: one that exists stays in use until
  // DoneCollectionDatasCache.
  r.Factory = std::move(factory);
}

TCollectionDatasCache* CollectionDatasCache() {
  TCacheRegistry& r = CacheRegistry();
  platform::TLockGuard l(r.Lock);
  // The factory runs under the lock, so two tasks asking first cannot make two caches. If it
  // returns nothing, the next call tries again.
  if (!r.Cache && r.Factory) r.Cache = r.Factory();
  return r.Cache.get();
}

void DoneCollectionDatasCache() {
  // Declared outside the locked block so that the cache is destroyed after the lock is released.
  std::unique_ptr<TCollectionDatasCache> cache;
  {
    TCacheRegistry& r = CacheRegistry();
    platform::TLockGuard l(r.Lock);
    cache = std::move(r.Cache);
    r.Factory = nullptr;
  }
}

}  // namespace qv
