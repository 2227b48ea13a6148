#include "sync/refsync/qv7datacache.h"

#include "base/netstream/comprw.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "platform/clock.h"
#include "refs/model/refblobs.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"
#include "sync/refsync/netsync.h"

namespace qv {

namespace {

// Writes obj with mask for a client version and logs a write that took long.
void WriteTimed(std::string& out, const std::string& mask, TPersistent* obj, const std::string& clientVersion,
                const TCustomDataRule& rule) {
  const uint32_t start = platform::GetTickCount();
  WriteForClientVersion(out, mask, obj, clientVersion, rule);
  if (static_cast<uint32_t>(TickDiff(platform::GetTickCount(), start)) >= kSlowCollectionWriteMs)
    LogRefArea(0, "TQV7CollectionDatasCache.writePersistentWithClassAndFilter WritePersistent %s", {obj->ClassName()});
}

}  // namespace

bool TQV7CollectionDatasCache::CustomRuleOf(TPersistent* obj, int& rule) const {
  if (CustomDataClasses.empty() || !obj) return false;
  TReferentCollection* c = dynamic_cast<TReferentCollection*>(obj);
  if (!c)
    if (auto* item = dynamic_cast<TReferentItem*>(obj)) c = item->Collection();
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

void TQV7CollectionDatasCache::WriteCollection(const std::string&, const std::string&, std::string& out,
                                               const std::string& mask, TPersistent* obj,
                                               const std::string& clientVersion) {
  TCustomDataRule custom;
  if (VersionBelow(clientVersion, kFlatClassifierVersion) && CustomRuleOf(obj, custom.Rule)) {
    custom.Custom = true;
    LogRefArea(21, "CollectionCache -> classname: %s, writing custom data (clientVersion: %s)",
               {obj->ClassName(), clientVersion});
  }
  // The collection is held in exclusive mode by the caller: nothing changes
  // it while another thread writes it, and the other tasks go on meanwhile.
  RunInIndependentThread({}, [&](tDynIntegerArray&) { WriteTimed(out, mask, obj, clientVersion, custom); });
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
  WriteTimed(out, "*", item, oldest, custom);
}

int32_t TQV7CollectionDatasCache::GetBlobSize(TReferentItem* item, const std::string& blobName) {
  return GetBLOBLength(item, blobName);
}

void TQV7CollectionDatasCache::WriteBlobs(TReferentCollection* c, const std::string&, const std::string& blobName,
                                          int32_t startIdent, int32_t blockSize, int32_t startOffset, std::string& out,
                                          int32_t& nextOffset, int32_t& nextIdent, bool& more, const std::string&,
                                          const std::string&) {
  c->EnterExclusive(true, "TQV7CollectionDatasCache.getCollectionBlobData");
  try {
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
  SetCollectionDataDrop([](TReferentCollection* c) {
    if (TCollectionDatasCache* cache = CollectionDatasCache()) cache->InvalidateCollection(c);
  });
}

void DoneQV7CollectionDatasCache() {
  SetCollectionDataDrop(nullptr);
  DoneCollectionDatasCache();
}

}  // namespace qv
