#pragma once
// The collection data cache of this program: what a station is sent depends
// on the program version it runs (empty: current).
// Contract: docs/reference-data.md "The collection data cache".
#include <map>
#include <string>
#include <utility>

#include "refs/model/colldatacache.h"
#include "sync/refsync/oldclients.h"

namespace qv {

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

  // Collection classes (by class name) written for older clients through a
  // rule of their own: 0 the plain writer, 1 the charge writer for the
  // oldest. Set by whoever knows such classes; empty here.
  std::map<std::string, int> CustomDataClasses;

  // The restaurant a client station belongs to: that of the active report
  // server (collection 152) or cash group (94) of its name; 0 when neither
  // knows the station.
  int32_t ClientObjectIdent(const std::string& station);
  // The item the name map holds for a station (nullptr when none).
  TReferentItem* FindObjectItem(const std::string& station);

 private:
  // Names (upper case) -> (collection number, ident) of the active report
  // servers and cash groups, and the data versions of 152 and 94 it was
  // built from: rebuilt when either moved on.
  void RefreshObjectMap() REQUIRES(FMapLock);
  platform::TMutex FMapLock;  // server functions run on several tasks
  std::map<std::string, std::pair<int32_t, int32_t>> FObjectMap GUARDED_BY(FMapLock);
  int64_t FMapVersions[2] GUARDED_BY(FMapLock) = {-1, -1};

  // The custom rule of obj's collection class for clients below the
  // flat-classifier version.
  bool CustomRuleOf(TPersistent* obj, int& rule) const;
};

// Registers the class as the process's cache, and the cache as the receiver
// of the network synchroniser's marked versions. Undone by
// DoneQV7CollectionDatasCache.
void InitQV7CollectionDatasCache();
void DoneQV7CollectionDatasCache();

}  // namespace qv
