#pragma once
// The collection data cache of a reference server: a collection (or one of
// its items) written in the "net" form for a mask and a client version, kept
// per version key and collection number, so that stations asking again for an
// unchanged collection are answered from memory. It is also where the form
// written for a client's program version is chosen.
// Contract: docs/reference-data.md "The collection data cache".
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"

namespace qv {

class TReferentCollection;
class TReferentItem;
class TPersistent;

// One slot: the data version the bytes were written at, the mask they were
// written with, and the bytes.
struct TCachedCollectionData {
  int32_t DataVersion = 0;
  std::string Mask;
  std::string Data;
};

// What getCollectionData answers.
struct TCollectionData {
  std::string Data;
  int32_t DataVersion = 0;
};

inline constexpr const char* kLatestVersionKey = "LatestVersion";
// The ident that asks for the whole collection.
inline constexpr int32_t kWholeCollection = INT32_MIN;

class TCollectionDatasCache {
 public:
  static constexpr size_t kSlots = 256;
  TCollectionDatasCache() = default;
  virtual ~TCollectionDatasCache() = default;
  TCollectionDatasCache(const TCollectionDatasCache&) = delete;
  TCollectionDatasCache& operator=(const TCollectionDatasCache&) = delete;

  // The key the data of collection c is kept under for a client version;
  // empty: not kept.
  virtual std::string GetVersionKey(const std::string& clientVersion, TReferentCollection* c);
  // Writes obj (the collection or one of its items) into out with mask.
  virtual void WriteCollection(const std::string& station, const std::string& user, std::string& out,
                               const std::string& mask, TPersistent* obj, const std::string& clientVersion) = 0;
  // The collection of that number for a client version (waiting for its
  // load, never failing); nullptr when there is none for that client.
  virtual TReferentCollection* GetCollectionByNumber(int32_t number, const std::string& clientVersion);
  // An item as the payload of a change event, for the clients of those versions.
  virtual void WriteEventItem(TReferentItem* item, std::string& out, const std::vector<std::string>& versions) = 0;
  virtual int32_t GetBlobSize(TReferentItem* item, const std::string& blobName) = 0;
  // The blob parts of c from startIdent/startOffset, at most blockSize bytes.
  virtual void WriteBlobs(TReferentCollection* c, const std::string& station, const std::string& blobName,
                          int32_t startIdent, int32_t blockSize, int32_t startOffset, std::string& out,
                          int32_t& nextOffset, int32_t& nextIdent, bool& more, const std::string& clientVersion,
                          const std::string& user) = 0;

  // The data of collection c (ident kWholeCollection) or of one item for
  // user and a client version: from the slot when it still holds what would
  // be written now (same mask and, with getLatest, the collection's current
  // data version), else written afresh under the collection's exclusive mode
  // and kept. 458 when the write fails.
  TCollectionData getCollectionData(TReferentCollection* c, int32_t ident, bool getLatest,
                                    const std::string& clientVersion, const std::string& user,
                                    const std::string& station);
  // Every key's slot of the collection loses its data (the mask stays).
  void InvalidateCollection(TReferentCollection* c);
  // A copy of the slot of (key, collection), when there is one.
  bool GetCachedData(const std::string& key, TReferentCollection* c, TCachedCollectionData& out);

  bool Enabled = true;
  // Collections (numbers as decimal text, or upper-case names) written for
  // the object a client belongs to; set by whoever knows those objects.
  std::vector<std::string> FirstCollections, SecondCollections;

 protected:
  // The property mask collection c is written with for user: no rule of
  // this system hides a property from a station, so all are written.
  virtual std::string PropertyMaskFor(TReferentCollection* c, const std::string& user);
  bool InList(const std::vector<std::string>& list, TReferentCollection* c) const;

 private:
  using TSlots = std::array<std::unique_ptr<TCachedCollectionData>, kSlots>;
  platform::TMutex FLock;  // the key table: server functions run on several tasks
  std::map<std::string, std::unique_ptr<TSlots>> FKeys GUARDED_BY(FLock);
  // The slot to fill for (key, number), made on first use; nullptr outside 1..255.
  TCachedCollectionData* Slot(const std::string& key, int32_t number) REQUIRES(FLock);
};

// The client stations known with their program versions. Nothing in this
// program registers a client: every client counts as current until an entry
// names it.
struct TRegisteredConnect {
  std::string Name;     // the client station's net name
  std::string Version;  // its program version
  int32_t Kind = 0;     // the kind of its connection
};
class TRegisteredConnects {
 public:
  void Add(TRegisteredConnect connect);
  void Remove(size_t index);
  void Clear();
  size_t Count();
  TRegisteredConnect Item(size_t index);
  // The first entry of that name (case ignored).
  bool Find(const std::string& name, TRegisteredConnect& out);
  // Raised after every insertion, removal or clearing.
  std::function<void()> OnChange;

 private:
  void Changed();
  platform::TMutex FLock;
  std::vector<TRegisteredConnect> FItems GUARDED_BY(FLock);
};
TRegisteredConnects& RegisteredConnects();
// The program version of a calling station: its entry's, else empty.
std::string ClientProgramVersion(const std::string& station);

// The cache of this process: made on first use from the registered class;
// nullptr when none is registered (callers then write and look up directly).
using TCollectionDatasCacheFactory = std::function<std::unique_ptr<TCollectionDatasCache>()>;
void RegisterCollectionDatasCacheClass(TCollectionDatasCacheFactory factory);
TCollectionDatasCache* CollectionDatasCache();
// Frees the cache and forgets the class.
void DoneCollectionDatasCache();

}  // namespace qv
