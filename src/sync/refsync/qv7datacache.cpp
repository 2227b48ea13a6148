/*
 * Decides in which form a station receives collection data, and under which key that form may be
 * shared. WriteCollection picks the custom rule and the object filter and passes them through
 * WriteTimed to WriteForClientVersion; GetVersionKey tests the same custom rule, so the two must
 * change together. Change events come in through a hook that gathers the versions of the
 * registered connections, and WriteEventItem makes one payload for the oldest. The map from
 * station names to items is shared between tasks and guarded by FMapLock.
 */
#include "sync/refsync/qv7datacache.h"

#include <vector>

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "platform/clock.h"
#include "base/object/textutils.h"
#include "refs/functions/colldeps.h"
#include "refs/model/refblobs.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"
#include "refs/values/refnos.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/skipitems.h"

namespace qv {

namespace {

// Writes obj with mask for a client version and logs a write that took long.
void WriteTimed(std::string& out, const std::string& mask, TPersistent* obj, const std::string& clientVersion,
                const TCustomDataRule& rule, const TIntfPtr<INetWriterFilter>& objectFilter = {}) {
  // The time covers the write alone, and a write that throws leaves no line in the log because the
  // check comes after it.
  const uint32_t start = platform::GetTickCount();
  WriteForClientVersion(out, mask, obj, clientVersion, rule, objectFilter);
  if (static_cast<uint32_t>(TickDiff(platform::GetTickCount(), start)) >= kSlowCollectionWriteMs)
    LogRefArea(0, "TQV7CollectionDatasCache.writePersistentWithClassAndFilter WritePersistent %s", {obj->ClassName()});
}

constexpr int32_t kReportServers = 152;

}  // namespace

// Looks the rule up by the exact class name of the object's collection, so a derived class needs
// an entry of its own. The result tells whether there is a rule, since 0 is a valid one; on false
// the caller's rule stays untouched.
bool TQV7CollectionDatasCache::CustomRuleOf(TPersistent* obj, int& rule) const {
  if (CustomDataClasses.empty() || !obj) return false;
  TReferentCollection* c = CollectionOfObject(obj);
  if (!c) return false;
  const auto found = CustomDataClasses.find(c->ClassName());
  if (found == CustomDataClasses.end()) return false;
  rule = found->second;
  return true;
}

std::string TQV7CollectionDatasCache::GetVersionKey(const std::string& clientVersion, TReferentCollection* c) {
  // The object-bound collections are written per client: never shared.
  if (InList(SecondCollections, c)) return {};
  int rule = 0;
  // A custom write for an old client is made for that client alone.
  if (VersionBelow(clientVersion, kFlatClassifierVersion) && CustomRuleOf(c, rule)) return {};
  if (!clientVersion.empty() && !InList(FirstCollections, c) && VersionBelow(clientVersion, kFlatClassifierVersion))
    return kWithChildCollectionKey;
  return kLatestVersionKey;
}

void TQV7CollectionDatasCache::RefreshObjectMap() {
  TReferentCollection* servers = FindReferenceByNumber(kReportServers);
  TReferentCollection* groups = FindReferenceByNumber(kRefCashGroups);
  // A missing collection counts as version 0, which differs from the initial -1, so the first call
  // builds the map even when neither collection exists.
  const int64_t versions[2] = {servers ? int64_t(servers->DataVersion) : 0, groups ? int64_t(groups->DataVersion) : 0};
  if (versions[0] == FMapVersions[0] && versions[1] == FMapVersions[1]) return;
  FObjectMap.clear();
  // A report server and a cash group of the same name: the report server
  // is the station's.
  for (TReferentCollection* c : {groups, servers}) {
    // Groups come first and servers second because a later assignment replaces an earlier one:
    // with "BAR1" in both, the entry ends up pointing into collection 152.
    if (!c) continue;
    for (int i = 0, n = c->Count(); i < n; ++i) {
      auto* item = dynamic_cast<TReferentItem*>(c->GetItem(i));
      if (!item || !item->IsActive()) continue;
      std::string name;
      item->GetName(name);
      if (!name.empty()) FObjectMap[UpperCase(name)] = {c->Number(), item->GetIdent()};
    }
  }
  // The versions stored are those read before the walk, and they are stored last. A change during
  // the walk, or an exception that leaves the map half filled, therefore makes the next call
  // rebuild it.
  FMapVersions[0] = versions[0];
  FMapVersions[1] = versions[1];
}

// The lock covers the map alone: the number and ident are copied out, and the item is looked up
// after the lock is released. An item that has left its collection since then gives nullptr, just
// like an unknown station.
TReferentItem* TQV7CollectionDatasCache::FindObjectItem(const std::string& station) {
  std::pair<int32_t, int32_t> found;
  {
    platform::TLockGuard lock(FMapLock);
    RefreshObjectMap();
    const auto it = FObjectMap.find(UpperCase(station));
    if (it == FObjectMap.end()) return nullptr;
    found = it->second;
  }
  TReferentCollection* c = FindReferenceByNumber(found.first);
  return c ? c->FindItem(found.second) : nullptr;
}

int32_t TQV7CollectionDatasCache::ClientObjectIdent(const std::string& station) {
  return PublishedInt(FindObjectItem(station), "Restaurant");
}

// The write runs in another thread with references to this call's locals and to out, so it relies
// on RunInIndependentThread returning only when the write is over.
void TQV7CollectionDatasCache::WriteCollection(const std::string& station, const std::string&, std::string& out,
                                               const std::string& mask, TPersistent* obj,
                                               const std::string& clientVersion) {
  TCustomDataRule custom;
  if (VersionBelow(clientVersion, kFlatClassifierVersion) && CustomRuleOf(obj, custom.Rule)) {
    custom.Custom = true;
    LogRefArea(21, "CollectionCache -> classname: %s, writing custom data (clientVersion: %s)",
               {obj->ClassName(), clientVersion});
  }
  // A collection bound to restaurants is written with what the client's
  // restaurant may see, when the collection's data follow a known master.
  TIntfPtr<INetWriterFilter> objectFilter;
  TReferentCollection* c = CollectionOfObject(obj);
  // Both conditions must hold: the collection is in one of the two lists, leaves included, and its
  // number has an entry in the dependencies. Otherwise objectFilter stays empty and no filter
  // joins the chain.
  if (c && (TQV7SkipSomeItemsCollNetWriter::ListedWithLeaves(FirstCollections, c) ||
            TQV7SkipSomeItemsCollNetWriter::ListedWithLeaves(SecondCollections, c)) &&
      TCollDataDependencies().Dependencies().count(c->Number()))
    objectFilter = TIntfPtr<INetWriterFilter>(new TQV7SkipSomeItemsCollNetWriter(
        station, FirstCollections, SecondCollections, c, ClientObjectIdent(station)));
  // The collection is held in exclusive mode by the caller: nothing changes
  // it while another thread writes it, and the other tasks go on meanwhile.
  RunInIndependentThread({}, [&](tDynIntegerArray&) { WriteTimed(out, mask, obj, clientVersion, custom, objectFilter); });
}

TReferentCollection* TQV7CollectionDatasCache::GetCollectionByNumber(int32_t number, const std::string& clientVersion) {
  if (number == 177 && VersionBelow(clientVersion, kCollection177Version)) return nullptr;
  return TCollectionDatasCache::GetCollectionByNumber(number, clientVersion);
}

void TQV7CollectionDatasCache::WriteEventItem(TReferentItem* item, std::string& out,
                                              const std::vector<std::string>& versions) {
  // One payload serves every client: the oldest registered one decides.
  std::vector<std::string> all{kFlatClassifierVersion};
  all.insert(all.end(), versions.begin(), versions.end());
  std::string oldest = minimalVersion(all);
  if (oldest == kFlatClassifierVersion) oldest.clear();  // everyone reads the current form
  TCustomDataRule custom;
  if (VersionBelow(oldest, kFlatClassifierVersion) && CustomRuleOf(item, custom.Rule)) {
    custom.Custom = true;
    LogRefArea(21, "Collection %s, making custom data for %s",
               {item->Collection() ? item->Collection()->ClassName() : item->ClassName(), oldest});
  }
  // No object filter is passed, because what one station's restaurant may see cannot decide a
  // payload that goes to all of them.
  WriteTimed(out, "*", item, oldest, custom);
}

int32_t TQV7CollectionDatasCache::GetBlobSize(TReferentItem* item, const std::string& blobName) {
  return GetBLOBLength(item, blobName);
}

void TQV7CollectionDatasCache::WriteBlobs(TReferentCollection* c, const std::string&, const std::string& blobName,
                                          int32_t startIdent, int32_t blockSize, int32_t startOffset, std::string& out,
                                          int32_t& nextOffset, int32_t& nextIdent, bool& more, const std::string&,
                                          const std::string&) {
  // Entered before the try block, so that a failed entry does not lead to leaving a section that
  // was never entered.
  c->EnterExclusive(true, "TQV7CollectionDatasCache.getCollectionBlobData");
  try {
    // Both positions begin at the requested start; GetBlobParts receives them together with the
    // start values and the block size.
    nextOffset = startOffset;
    nextIdent = startIdent;
    c->GetBlobParts(out, blobName, nextOffset, nextIdent, more, blockSize, startOffset, startIdent);
  } catch (...) {
    RethrowIfTaskTerminate();
    c->LeaveExclusive();
    throw;
  }
  c->LeaveExclusive();
}

void InitQV7CollectionDatasCache() {
  RegisterCollectionDatasCacheClass([] { return std::make_unique<TQV7CollectionDatasCache>(); });
  // A change event goes to every listening client at once: its item is
  // written in the form the oldest registered client reads.
  SetEventItemWriter([](TReferentItem* item, TStream& stream) {
    // The cache is looked up at each event instead of being captured, so the hook keeps no pointer
    // that could outlive it. Without a cache the item goes straight to the stream, regardless of
    // client versions.
    TCollectionDatasCache* cache = CollectionDatasCache();
    if (!cache) return WriteObjectToStreams(item, nullptr, stream, "*");
    std::vector<std::string> versions;
    TRegisteredConnects& connects = RegisteredConnects();
    for (size_t i = 0, n = connects.Count(); i < n; ++i) versions.push_back(connects.Item(i).Version);
    std::string out;
    cache->WriteEventItem(item, out, versions);
    stream.WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
  });
  SetCollectionDataDrop([](TReferentCollection* c) {
    if (TCollectionDatasCache* cache = CollectionDatasCache()) cache->InvalidateCollection(c);
  });
}

void DoneQV7CollectionDatasCache() {
  // Both hooks are taken back before the cache goes, so no new event or drop request is led to it
  // while it is being removed.
  SetEventItemWriter(nullptr);
  SetCollectionDataDrop(nullptr);
  DoneCollectionDatasCache();
}

}  // namespace qv
