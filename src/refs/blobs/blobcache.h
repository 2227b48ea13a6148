#pragma once
// The blob cache of a reference server: between the parts of one blob
// transfer the server keeps the blob in a temporary file, so that a long read
// does not re-read storage for every part and a multi-part write reaches
// storage once, when complete.
//
// Entries are kept least recently used first. A read entry (kind 0) holds
// the complete blob; a write entry (kind 1) holds one station's transfer in
// progress. At most MaxBlobCacheEntries entries stay unless every entry is
// younger than BlobCacheExpiry; a transfer whose entry was evicted, or taken
// over by another station, fails with 361 and must start again.
//
// The files are private: created in the folder "qv7blobs" of this account's
// temporary folder (mode 0700), mode 0600, and unlinked at once, so that they
// vanish with their entry and no other account can read them. The cache is
// locked; filling a new entry (reading the item's blob) runs outside the
// lock.
#include <cstdint>
#include <memory>
#include <string>

#include "base/object/streams.h"

namespace qv {

constexpr int32_t MaxBlobCacheEntries = 50;
constexpr uint32_t BlobCacheExpiry = 10 * 60 * 1000;  // ms

enum : uint8_t { bckRead = 0, bckWrite = 1 };

// One cached blob: its file lives as long as the entry.
class tBlobCacheFile {
 public:
  // Creates the entry's private file; failure raises EOSError.
  tBlobCacheFile(const std::string& collectionName, const std::string& station, uint8_t kind,
                 const std::string& blobName, int32_t ident);
  ~tBlobCacheFile();
  tBlobCacheFile(const tBlobCacheFile&) = delete;
  tBlobCacheFile& operator=(const tBlobCacheFile&) = delete;

  std::string CollectionName;
  int32_t Ident = 0;
  std::string BlobName;
  int Handle = -1;  // -1 once closed
  uint32_t LastUse = 0;
  uint8_t Kind = bckRead;
  int32_t Sequence = 0;  // larger is newer
  std::string Station;   // the writing station; empty for read entries
};
using TBlobCacheEntry = std::shared_ptr<tBlobCacheFile>;

// Copies the current blob of an item (found by collection name and ident)
// into stream; installed by the item blob layer (refs/refblobs.h).
using TBlobCacheFillProc = void (*)(const std::string& collectionName, int32_t ident, const std::string& blobName,
                                    TStream& stream);
extern TBlobCacheFillProc BlobCacheFill;

// A stream over an entry's file. It keeps the entry (and so its file) alive
// while it exists, even when the cache evicts the entry meanwhile; freeing
// the stream does not close the file.
class tBlobCacheStream : public THandleStream {
  QV_CLASS(tBlobCacheStream, THandleStream)
 public:
  // The read entry of the blob, filled with the current blob when new.
  static std::unique_ptr<tBlobCacheStream> CreateForRead(const std::string& collectionName,
                                                         const std::string& blobName, int32_t ident);
  // The station's write entry; a new one starts with the current blob
  // (unless fill is false: the first part replaces all of it anyway).
  // Removes a write entry of the same blob held by another station.
  static std::unique_ptr<tBlobCacheStream> CreateForWrite(const std::string& collectionName,
                                                          const std::string& station, const std::string& blobName,
                                                          int32_t ident, bool fill = true);
  // The entry a client names by the handle it got with an earlier part; 361
  // when the entry is gone or is not this blob's.
  static std::unique_ptr<tBlobCacheStream> CreateByHandle(int handle, const std::string& blobName, int32_t ident,
                                                          const std::string& collectionName);
  // The station's write entry of the blob; 361 when it expired or another
  // station started the blob since.
  static std::unique_ptr<tBlobCacheStream> CreateForContinue(const std::string& collectionName,
                                                             const std::string& station,
                                                             const std::string& blobName, int32_t ident);
  // The write entry becomes the blob's newest read entry.
  void MarkComplete();
  const TBlobCacheEntry& Entry() const { return FEntry; }

 private:
  explicit tBlobCacheStream(TBlobCacheEntry entry);
  TBlobCacheEntry FEntry;
};

// The cache's slots, least recently used first (empty slots included), and
// the number of live entries; for tests and diagnostics.
int32_t BlobCacheLength();
int32_t BlobCacheEntryCount();
// Frees every entry (program end).
void ClearBlobCache();

}  // namespace qv
