#include "refs/blobs/blobcache.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "base/io/qvfileut.h"
#include "base/object/oserror.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "refs/values/referrors.h"

namespace qv {

TBlobCacheFillProc BlobCacheFill = nullptr;

namespace {

platform::TMutex CacheLock;
// Least recently used first; a slot may be empty.
std::vector<TBlobCacheEntry> Entries GUARDED_BY(CacheLock);
int32_t Sequence GUARDED_BY(CacheLock) = 0;

// A new private file that goes when its handle is closed: made with mode
// 0600 in this account's folder "qv7blobs" (mode 0700), opened, unlinked.
// The name was just made empty and exclusive, so it is opened without
// truncation: on ext4 a truncation to nothing marks the file for a flush to
// disk at its close, and the closing entry would then write out and wait for
// every cached byte of a file that is about to go.
int CreateBlobCacheFile() {
  std::string name = MakeTempFileName("", "qv7blobs", "blb");
  int fd = platform::OpenFile(name, platform::ofReadWrite | platform::ofNoFollow);
  int err = errno;
  platform::RemoveFile(name);
  if (fd < 0) RaiseLastOSError(err);
  return fd;
}

bool SameBlob(const tBlobCacheFile& e, const std::string& collection, int32_t ident, const std::string& blob) {
  return e.Ident == ident && SameText(e.BlobName, blob) && SameText(e.CollectionName, collection);
}

void Touch(const TBlobCacheEntry& e) { e->LastUse = platform::GetTickCount(); }

// Moves the entry at index to the end (the later ones move one place to the
// front) and touches it.
TBlobCacheEntry MoveToEnd(size_t index) REQUIRES(CacheLock) {
  TBlobCacheEntry e = std::move(Entries[index]);
  Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(index));
  Entries.push_back(e);
  Touch(e);
  return e;
}

// Leaves the last slot empty for a new entry: the first entry goes when its
// slot is empty or it was not used for BlobCacheExpiry (a read entry stays
// while a later entry of the same blob is older); otherwise the array grows.
void MakeRoomInBlobCache() REQUIRES(CacheLock) {
  bool evict = Entries.empty() || !Entries.front();
  if (!evict) {
    const tBlobCacheFile& first = *Entries.front();
    evict = static_cast<uint32_t>(platform::GetTickCount() - first.LastUse) > BlobCacheExpiry;
    if (evict && first.Kind == bckRead) {
      for (size_t i = 1; i < Entries.size(); ++i) {
        const TBlobCacheEntry& e = Entries[i];
        if (e && e->Kind == first.Kind && SameBlob(*e, first.CollectionName, first.Ident, first.BlobName) &&
            e->Sequence < first.Sequence) {
          evict = false;
          break;
        }
      }
    }
  }
  if (evict && !Entries.empty()) {
    Entries.erase(Entries.begin());
    Entries.emplace_back();
  } else {
    Entries.emplace_back();
  }
}

// The newest entry of the blob and kind (for a write entry also of exactly
// this station when exactStation), moved to the end and touched; nil when
// none. With takeOver, a write entry of another station (case ignored) is
// removed at once and the scan stops there.
TBlobCacheEntry FindEntry(const std::string& collection, int32_t ident, const std::string& blob,
                          const std::string& station, uint8_t kind, bool takeOver, bool exactStation)
    REQUIRES(CacheLock) {
  ptrdiff_t found = -1;
  for (size_t i = 0; i < Entries.size(); ++i) {
    const TBlobCacheEntry& e = Entries[i];
    if (!e || e->Kind != kind || !SameBlob(*e, collection, ident, blob)) continue;
    if (kind == bckWrite) {
      if (takeOver && !SameText(e->Station, station)) {
        Entries.erase(Entries.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      if (exactStation && e->Station != station) continue;
    }
    if (found < 0 || e->Sequence > Entries[static_cast<size_t>(found)]->Sequence) found = static_cast<ptrdiff_t>(i);
  }
  if (found < 0) return nullptr;
  return MoveToEnd(static_cast<size_t>(found));
}

TBlobCacheEntry OpenBlobCacheFile(const std::string& collection, int32_t ident, const std::string& blob,
                                  const std::string& station, uint8_t kind, bool fill = true) {
  {
    platform::TLockGuard g(CacheLock);
    if (TBlobCacheEntry e = FindEntry(collection, ident, blob, station, kind, true, false)) return e;
  }
  // Reading the item's blob may let other tasks run: never under the lock.
  auto entry = std::make_shared<tBlobCacheFile>(collection, station, kind, blob, ident);
  if (fill && BlobCacheFill) {
    THandleStream s(entry->Handle);
    BlobCacheFill(collection, ident, blob, s);
  }
  platform::SeekFile(entry->Handle, 0, platform::TFileOrigin::Begin);
  platform::TLockGuard g(CacheLock);
  if (static_cast<int32_t>(Entries.size()) < MaxBlobCacheEntries)
    Entries.resize(static_cast<size_t>(MaxBlobCacheEntries));
  else
    MakeRoomInBlobCache();
  entry->Sequence = ++Sequence;
  Touch(entry);
  Entries.back() = entry;
  return entry;
}

}  // namespace

tBlobCacheFile::tBlobCacheFile(const std::string& collectionName, const std::string& station, uint8_t kind,
                               const std::string& blobName, int32_t ident)
    : CollectionName(collectionName), Ident(ident), BlobName(blobName), Kind(kind), Station(station) {
  Handle = CreateBlobCacheFile();
}

tBlobCacheFile::~tBlobCacheFile() {
  if (Handle >= 0) platform::CloseFile(Handle);
  Handle = -1;
}

tBlobCacheStream::tBlobCacheStream(TBlobCacheEntry entry) : THandleStream(entry->Handle), FEntry(std::move(entry)) {}

std::unique_ptr<tBlobCacheStream> tBlobCacheStream::CreateForRead(const std::string& collectionName,
                                                                  const std::string& blobName, int32_t ident) {
  return std::unique_ptr<tBlobCacheStream>(
      new tBlobCacheStream(OpenBlobCacheFile(collectionName, ident, blobName, "", bckRead)));
}

std::unique_ptr<tBlobCacheStream> tBlobCacheStream::CreateForWrite(const std::string& collectionName,
                                                                   const std::string& station,
                                                                   const std::string& blobName, int32_t ident,
                                                                   bool fill) {
  return std::unique_ptr<tBlobCacheStream>(
      new tBlobCacheStream(OpenBlobCacheFile(collectionName, ident, blobName, station, bckWrite, fill)));
}

std::unique_ptr<tBlobCacheStream> tBlobCacheStream::CreateByHandle(int handle, const std::string& blobName,
                                                                   int32_t ident,
                                                                   const std::string& collectionName) {
  TBlobCacheEntry found;
  {
    platform::TLockGuard g(CacheLock);
    for (size_t i = 0; i < Entries.size(); ++i) {
      const TBlobCacheEntry& e = Entries[i];
      // The handle comes from a client: it only names an entry of the very
      // blob it asks for, never another blob's file.
      if (e && e->Handle == handle && SameBlob(*e, collectionName, ident, blobName)) {
        found = MoveToEnd(i);
        break;
      }
    }
  }
  if (!found) RaiseRefError(361, "Blob cache %s expired for %d in %s", {blobName, ident, collectionName});
  return std::unique_ptr<tBlobCacheStream>(new tBlobCacheStream(std::move(found)));
}

std::unique_ptr<tBlobCacheStream> tBlobCacheStream::CreateForContinue(const std::string& collectionName,
                                                                      const std::string& station,
                                                                      const std::string& blobName, int32_t ident) {
  TBlobCacheEntry found;
  {
    platform::TLockGuard g(CacheLock);
    found = FindEntry(collectionName, ident, blobName, station, bckWrite, false, true);
  }
  if (!found)
    RaiseRefError(361, "Blob cache was expired or new blob %s is writing for %d in %s",
                  {blobName, ident, collectionName});
  return std::unique_ptr<tBlobCacheStream>(new tBlobCacheStream(std::move(found)));
}

void tBlobCacheStream::MarkComplete() {
  platform::TLockGuard g(CacheLock);
  FEntry->Kind = bckRead;
  FEntry->Sequence = ++Sequence;
  FEntry->Station.clear();
}

int32_t BlobCacheLength() {
  platform::TLockGuard g(CacheLock);
  return static_cast<int32_t>(Entries.size());
}

int32_t BlobCacheEntryCount() {
  platform::TLockGuard g(CacheLock);
  int32_t n = 0;
  for (const TBlobCacheEntry& e : Entries)
    if (e) ++n;
  return n;
}

void ClearBlobCache() {
  std::vector<TBlobCacheEntry> gone;
  {
    platform::TLockGuard g(CacheLock);
    gone.swap(Entries);
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tBlobCacheStream)
}  // namespace qv
