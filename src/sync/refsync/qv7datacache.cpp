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

bool Below(const std::string& version, const char* threshold) {
  return !version.empty() && CompareVersions(version, threshold) < 0;
}

// Writes obj with mask and logs a write that took long.
void WriteTimed(std::string& out, const std::string& mask, TPersistent* obj) {
  const uint32_t start = platform::GetTickCount();
  TNetWriter writer(out, mask);
  writer.WriteObject(obj);
  if (static_cast<uint32_t>(TickDiff(platform::GetTickCount(), start)) >= kSlowCollectionWriteMs)
    LogRefArea(0, "TQV7CollectionDatasCache.writePersistentWithClassAndFilter WritePersistent %s", {obj->ClassName()});
}

}  // namespace

std::string TQV7CollectionDatasCache::GetVersionKey(const std::string& clientVersion, TReferentCollection* c) {
  // The object-bound collections are written per client: never shared.
  if (InList(SecondCollections, c)) return {};
  if (!clientVersion.empty() && !InList(FirstCollections, c) && Below(clientVersion, kFlatClassifierVersion))
    return kWithChildCollectionKey;
  return kLatestVersionKey;
}

void TQV7CollectionDatasCache::WriteCollection(const std::string&, const std::string&, std::string& out,
                                               const std::string& mask, TPersistent* obj, const std::string&) {
  // The collection is held in exclusive mode by the caller: nothing changes
  // it while another thread writes it, and the other tasks go on meanwhile.
  RunInIndependentThread({}, [&](tDynIntegerArray&) { WriteTimed(out, mask, obj); });
}

TReferentCollection* TQV7CollectionDatasCache::GetCollectionByNumber(int32_t number, const std::string& clientVersion) {
  if (number == 177 && Below(clientVersion, kCollection177Version)) return nullptr;
  return TCollectionDatasCache::GetCollectionByNumber(number, clientVersion);
}

void TQV7CollectionDatasCache::WriteEventItem(TReferentItem* item, std::string& out, const std::vector<std::string>&) {
  WriteTimed(out, "*", item);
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
