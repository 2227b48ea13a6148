#pragma once
// The collection data cache of this program: what a station is sent depends
// on the program version it runs (empty: current).
// Contract: docs/reference-data.md "The collection data cache".
#include <string>

#include "refs/model/colldatacache.h"

namespace qv {

// Clients below this version take classifiers with nested children.
inline constexpr const char* kFlatClassifierVersion = "7.06.03.000";
// Clients below this version do not know collection 177.
inline constexpr const char* kCollection177Version = "7.6.4.0";
inline constexpr const char* kWithChildCollectionKey = "WithChildCollection";
// A write that took at least this long is logged.
inline constexpr uint32_t kSlowCollectionWriteMs = 1000;

class TQV7CollectionDatasCache : public TCollectionDatasCache {
 public:
  std::string GetVersionKey(const std::string& clientVersion, TReferentCollection* c) override;
  void WriteCollection(const std::string& station, const std::string& user, std::string& out,
                       const std::string& mask, TPersistent* obj, const std::string& clientVersion) override;
  TReferentCollection* GetCollectionByNumber(int32_t number, const std::string& clientVersion) override;
  void WriteEventItem(TReferentItem* item, std::string& out, const std::vector<std::string>& versions) override;
  int32_t GetBlobSize(TReferentItem* item, const std::string& blobName) override;
  void WriteBlobs(TReferentCollection* c, const std::string& station, const std::string& blobName,
                  int32_t startIdent, int32_t blockSize, int32_t startOffset, std::string& out, int32_t& nextOffset,
                  int32_t& nextIdent, bool& more, const std::string& clientVersion, const std::string& user) override;
};

// Registers the class as the process's cache, and the cache as the receiver
// of the network synchroniser's marked versions. Undone by
// DoneQV7CollectionDatasCache.
void InitQV7CollectionDatasCache();
void DoneQV7CollectionDatasCache();

}  // namespace qv
