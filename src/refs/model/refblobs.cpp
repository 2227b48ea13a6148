/*
 * Reads and writes the blobs of reference items in parts, choosing between a remote server, a
 * save/load interface, a data provider and, for reads, a published property of the item.
 * GetBLOBPart sends a read to the synchronizer or to local storage. PutBlobPart locks the record
 * and gathers a blob of several parts in a cache entry; the last part makes StreamToBlob pass the
 * whole through ServerPutBLOBPart to WriteBLOBPartToTable. Parts start with pfFirst, end with
 * pfLast and must leave no gap. Provider work runs inside the collection's provider section, and
 * the buffers for the save/load interface are shared under BuffersLock.
 */
#include "refs/model/refblobs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "base/object/typinfo.h"
#include "base/tasks/tasks.h"
#include "platform/mutex.h"
#include "refs/blobs/blobcache.h"
#include "refs/model/exceptclass.h"
#include "refs/model/provider.h"
#include "refs/model/refevent.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"

namespace qv {

namespace {

bool IsBlobField(TReferentCollection* c, const std::string& name) {
  // A provider names its blob fields when it opens: open it before asking.
  c->CheckProviderOpened();
  const std::vector<std::string>& names = c->GetBlobFieldNames();
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
}

// Holds the collection's provider section for a scope and gives it back on exceptions too. A
// provider has one current record, so finding the key and working on the record must not mix with
// another task's work. ReceiveBlobFromServer holds the section while WriteBLOBPartToTable enters
// it again, so the same task must be able to enter it twice.
class TSectionGuard {
 public:
  explicit TSectionGuard(TReferentCollection* c) : FSection(c->ProviderSection()) { EnterTCS(FSection); }
  ~TSectionGuard() { LeaveTCS(FSection); }
  TSectionGuard(const TSectionGuard&) = delete;
  TSectionGuard& operator=(const TSectionGuard&) = delete;

 private:
  tTaskCriticalSection& FSection;
};

[[noreturn]] void RaiseRecordNotFound(TReferentItem* item) {
  RaiseRefError(402, "Can not load Blob from collection %s, record for item %s(%s) is not found",
                {item->Collection()->GetCaption(), item->Name(), item->CodeText()});
}

// Cuts a whole text to the part at offset (count -1: the rest).
void CutToPart(std::string& data, bool& more, int32_t offset, int32_t count) {
  // With 10 bytes, offset 4 and count 3, the erase leaves 6 bytes, more becomes true as 3 < 6, and
  // 3 bytes remain. An offset past the end, such as 12, leaves an empty part with more false.
  if (offset > 0) data.erase(0, std::min(data.size(), static_cast<size_t>(offset)));
  more = false;
  if (count == -1) return;
  more = static_cast<size_t>(std::max(count, 0)) < data.size();
  if (more) data.resize(static_cast<size_t>(count));
}

void NotifyBlob(TReferentItem* item, const std::string& name, int32_t origin, bool before) {
  TReferentCollection* c = item->Collection();
  // The notify calls do not carry the blob name; it travels in this separate list, which therefore
  // has to be set anew right before each notification.
  SetChangedBlobNameList({name});
  if (before)
    c->NotifyBefore(item->GetIdent(), item, 0, nullptr, origin, nBlobChanged);
  else
    c->NotifyAfter(item->GetIdent(), item, 0, nullptr, origin, nBlobChanged);
}

void CheckBlobWritable(TReferentItem* item) {
  item->CheckCanEdit(7);
  // Blobs are stored under an item's existing record, so a new item has to be posted before its
  // blobs can be written.
  if (item->HasFlag(rifNew)) RaiseRefError(418, "Can not store Blob of the new item before post.", {});
}

// ---- blob data buffers ----

platform::TMutex BuffersLock;
// Parts collected for storage that takes only whole blobs. An entry stays in the map after its
// blob is complete, emptied, until the next first part replaces it or ClearBlobDataBuffers drops
// it.
std::map<std::string, std::shared_ptr<TMemoryStream>> BlobDataBuffers GUARDED_BY(BuffersLock);

std::string BufferKey(TReferentItem* item, const std::string& field) {
  // Collection 12, item 345 and field "Picture" give "12-345-PICTURE". The upper case makes
  // differently written names of one field meet in the same buffer.
  return std::to_string(item->GetCollectionNumber()) + "-" + std::to_string(item->GetIdent()) + "-" +
         UpperCase(field);
}

std::shared_ptr<TMemoryStream> FindBufferLocked(const std::string& key, const std::string& field, bool create)
    REQUIRES(BuffersLock) {
  auto it = BlobDataBuffers.find(key);
  if (create) {
    // A first part gets a new stream even when one exists, so the remains of an upload that was
    // never finished cannot mix with the new blob. Whoever still holds the old stream keeps it
    // through the shared pointer.
    auto fresh = std::make_shared<TMemoryStream>();
    BlobDataBuffers[key] = fresh;
    return fresh;
  }
  if (it == BlobDataBuffers.end())
    throw EReferentError(
        Format("TReferentItem.findBlobCachedStream: unable to find cached blob data (%s)", {field}));
  return it->second;
}

// Whether the storage holds no such blob of the item yet (a save/load
// interface or a provider answering size -1).
bool StoredBlobMissing(TReferentItem* item, const std::string& name) {
  TReferentCollection* c = item->Collection();
  if (!IsBlobField(c, name)) return false;
  std::string field = c->GetFieldName(name);
  // The interface is asked directly because GetBLOBSize turns its -1 into 0, which would look like
  // an empty blob that exists.
  if (HasBlobSaveLoadIntf(c)) return c->ItemSaveLoad()->GetBlobSize(item, field) == -1;
  if (!c->Provider()) return false;
  TSectionGuard section(c);
  c->CheckProviderOpened();
  std::vector<int32_t> keys;
  c->GetRecordKey(item, keys);
  bool found = false;
  // Both conditions count: the record is there but its blob is not. A missing record answers
  // false, so that the read which follows reports it instead of passing for a first upload.
  return GetProviderBlobSize(c->Provider(), keys, found, field) == -1 && found;
}

// Fills a new cache entry with the item's current blob; a blob that storage
// does not hold yet leaves the entry empty (the first upload of a blob).
void FillBlobCacheFile(const std::string& collectionName, int32_t ident, const std::string& blobName,
                       TStream& stream) {
  TReferentCollection* c = GetReferenceByName(collectionName, true, true);
  TReferentItem* item = c ? c->FindItemWait(ident, true) : nullptr;
  // Without the check the first upload to a save/load interface would fail: LoadBlob would answer
  // false and ReadBLOBPartFromTable would raise 402. An item that is not found leaves the entry
  // empty as well.
  if (item && !StoredBlobMissing(item, blobName)) ReadBlobToStream(item, blobName, stream);
}

// The constructor of this static object hands FillBlobCacheFile to the blob cache during program
// start, so no explicit call is needed.
struct TInstallFill {
  TInstallFill() { BlobCacheFill = &FillBlobCacheFile; }
} InstallFill;

}  // namespace

// ---- the save/load interface ----

bool HasBlobSaveLoadIntf(TReferentCollection* c) { return c && c->ItemSaveLoad() && !c->Provider(); }

// ---- reading ----

void GetBLOBPart(TReferentItem* item, const std::string& server, const std::string& name, bool& more,
                 int32_t offset, int32_t count, int32_t& handle, std::string& data) {
  data.clear();
  more = false;
  TReferentCollection* c = item->Collection();
  // An item without a collection, or not yet posted, has no stored blob: the caller gets empty
  // data and no error.
  if (!c || item->HasFlag(rifNew)) return;
  // A remote collection asks its server when it has no storage link. With a link, a read-only
  // collection reads its local storage at once, while a writable one does so only if the blob is
  // available there and otherwise asks the server too.
  if (c->IsRemote() && (!c->HasStorageLink() || (!c->IsReadOnly() && !IsBlobAvailable(item, name)))) {
    c->Synchronizer()->ReadBlob(server, item, handle, more, data, count, offset, name);
    return;
  }
  if (item->GetIdent() != 0) GetLocalBLOBPart(item, name, more, offset, count, data);
}

void GetLocalBLOBPart(TReferentItem* item, const std::string& name, bool& more, int32_t offset, int32_t count,
                      std::string& data) {
  TReferentCollection* c = item->Collection();
  // A storage field wins over a published property of the same name. A property has no partial
  // read, so its whole text is fetched and then cut to the part asked for.
  if (IsBlobField(c, name)) return ReadBLOBPartFromTable(item, c->GetFieldName(name), more, offset, count, data);
  if (loadBlobPropData(item, name, data)) return CutToPart(data, more, offset, count);
  RaiseRefError(394, "There is no Blob field with name %s in collection %s", {name, c->GetCaption()});
}

void ReadBLOBPartFromTable(TReferentItem* item, const std::string& field, bool& more, int32_t offset,
                           int32_t count, std::string& data) {
  TReferentCollection* c = item->Collection();
  data.clear();
  more = false;
  // LoadBlob brings the whole blob, which is cut here. When it answers false, the provider branch
  // below cannot run, since HasBlobSaveLoadIntf requires that there is no provider; found stays
  // false and the record is reported as missing.
  if (HasBlobSaveLoadIntf(c) && c->ItemSaveLoad()->LoadBlob(item, field, data))
    return CutToPart(data, more, offset, count);
  bool found = false;
  if (c->Provider()) {
    TSectionGuard section(c);
    c->CheckProviderOpened();
    std::vector<int32_t> keys;
    c->GetRecordKey(item, keys);
    ReadProviderBlobPart(c->Provider(), keys, data, found, count, offset, more, field);
  }
  if (!found) RaiseRecordNotFound(item);
}

int32_t GetBLOBSize(TReferentItem* item, const std::string& field) {
  TReferentCollection* c = item->Collection();
  if (HasBlobSaveLoadIntf(c)) {
    int32_t size = c->ItemSaveLoad()->GetBlobSize(item, field);
    // A blob missing behind the interface comes out as 0 bytes, whatever the ident, because there
    // is no provider to ask afterwards. A result of -1 can therefore come only from a provider
    // that found the record but no blob in it.
    if (size != -1) return size;
    if (item->GetIdent() == 0) return 0;
  }
  if (!c->Provider()) return 0;
  TSectionGuard section(c);
  c->CheckProviderOpened();
  std::vector<int32_t> keys;
  c->GetRecordKey(item, keys);
  bool found = false;
  int32_t size = GetProviderBlobSize(c->Provider(), keys, found, field);
  if (found) return size;
  // Ident 0 has no record of its own, so its absence is a size of 0 and not an error.
  if (item->GetIdent() != 0) RaiseRecordNotFound(item);
  return 0;
}

bool loadBlobPropData(TReferentItem* item, const std::string& name, std::string& data) {
  const TPropInfo* prop = GetPropInfo(item, name);
  if (!prop || !prop->PropType) return false;
  if (prop->PropType->Kind == tkClass) {
    // A list property gives its lines as one text. A property that holds no object, or one that is
    // not a TStrings, counts as no blob, and callers then raise 394.
    auto* list = dynamic_cast<TStrings*>(GetObjectProp(item, prop));
    if (!list) return false;
    data = list->Text();
    return true;
  }
  if (prop->PropType->Kind == tkLString) {
    data = GetStrProp(item, prop);
    return true;
  }
  return false;
}

bool IsBlobAvailable(TReferentItem* item, const std::string& name) {
  TReferentCollection* c = item->Collection();
  // Only a size of -1 means unavailable, so an empty blob of 0 bytes is available. GetBLOBSize may
  // also raise here when the provider has no record for the item.
  if (IsBlobField(c, name)) return GetBLOBSize(item, c->GetFieldName(name)) != -1;
  const TPropInfo* prop = GetPropInfo(item, name);
  if (!prop || !prop->PropType) return false;
  if (prop->PropType->Kind == tkLString) return true;
  return prop->PropType->Kind == tkClass && dynamic_cast<TStrings*>(GetObjectProp(item, prop)) != nullptr;
}

int32_t GetLocalBlobLength(TReferentItem* item, const std::string& name) {
  TReferentCollection* c = item->Collection();
  if (IsBlobField(c, name)) return GetBLOBSize(item, c->GetFieldName(name));
  std::string data;
  if (loadBlobPropData(item, name, data)) return static_cast<int32_t>(data.size());
  RaiseRefError(394, "There is no Blob field with name %s in collection %s", {name, c->GetCaption()});
}

int32_t GetBLOBLength(TReferentItem* item, const std::string& name) {
  TReferentCollection* c = item->Collection();
  if (!c->IsRemote() || c->HasStorageLink()) return GetLocalBlobLength(item, name);
  return c->Synchronizer()->GetBlobSize(item, name);
}

void GetServBLOB(TReferentItem* item, const std::string& server, const std::string& name, std::string& data) {
  data.clear();
  // The handle lives across the loop: the server may return one with the first part, and passing
  // it back lets the next part come from the same cache entry.
  int32_t handle = -1;
  try {
    bool more = false;
    do {
      std::string part;
      GetBLOBPart(item, server, name, more, static_cast<int32_t>(data.size()), -1, handle, part);
      // A part that says more but brings nothing would never end.
      if (more && part.empty()) throw EReferentError("GetServBLOB: empty part before the end of the blob");
      if (data.empty())
        data = std::move(part);
      else
        data += part;
    } while (more);
  } catch (const Exception& e) {
    // Any other failure is logged and ends as empty data, so callers cannot tell it from an empty
    // blob. Code that must know the difference, as AssignBlobs does, reads the parts itself. A
    // task being terminated is not swallowed.
    RethrowIfTaskTerminate();
    LogRefArea(33, "GetServBLOB \"%s\" \"%s\" %s(%s)", {server, name, ExceptionClassOf(e), std::string(e.what())});
    data.clear();
  }
}

void GetBlobAsString(TReferentItem* item, const std::string& name, std::string& data) {
  GetServBLOB(item, "", name, data);
}

std::string GetBlobAsString(TReferentItem* item, const std::string& name) {
  std::string data;
  GetServBLOB(item, "", name, data);
  return data;
}

// Unlike GetServBLOB, this lets every failure through to the caller, with the parts read so far
// already in the stream.
void ReadBlobToStream(TReferentItem* item, const std::string& name, TStream& stream) {
  int32_t handle = -1;
  int32_t offset = 0;
  bool more = false;
  do {
    std::string part;
    GetBLOBPart(item, "", name, more, offset, RefManager().BlobPartSize, handle, part);
    if (more && part.empty()) throw EReferentError("ReadBlobToStream: empty part before the end of the blob");
    stream.WriteBuffer(part.data(), static_cast<int32_t>(part.size()));
    offset += static_cast<int32_t>(part.size());
  } while (more);
  // Cuts off what a longer earlier content left behind the new end. Writing starts at the stream's
  // current position, so the caller positions the stream first.
  stream.SetSize(stream.Position());
}

void WriteBlobToStream(TReferentItem* item, const std::string& name, TStream& stream) {
  if (item) item->WriteBlobToStream(name, stream);
}

void TReferentItem::WriteBlobToStream(const std::string& name, TStream& stream) {
  std::string data = GetBlobAsString(this, name);
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
}

void ReadBlobPart(TReferentItem* item, const std::string& name, bool& more, std::string& data, int32_t count,
                  int32_t offset) {
  int32_t handle = -1;
  GetBLOBPart(item, "", name, more, offset, count, handle, data);
}

int TReferentItem::iGetBLOBPart(const char* Name, bool& More, int Offset, int Count, void* Buffer) {
  std::string data;
  ReadBlobPart(this, Name ? Name : "", More, data, Count, Offset);
  // Buffer needs room for Count bytes, or for the whole rest of the blob when Count is -1. Without
  // a Buffer the part is still read and only its length is returned.
  if (Buffer && !data.empty()) std::memcpy(Buffer, data.data(), data.size());
  return static_cast<int>(data.size());
}

int TReferentItem::iGetBLOBLength(const char* Name) { return GetBLOBLength(this, Name ? Name : ""); }

// ---- writing ----

namespace {

// A part as the layers below want it: a text, made from a view only where
// one is needed (the local cache path writes the view's bytes as they are).
const std::string& AsString(const std::string& s) { return s; }
// The string made here lives until the end of the call it is passed to.
std::string AsString(std::string_view v) { return std::string(v); }

// Declared ahead of its body because PutBlobPart calls it first. Data is a std::string there and a
// std::string_view in SetBlobFromString.
template <class Data>
void PutBlobPartOf(TReferentItem* item, const std::string& name, const Data& data,
                   const std::string& stationName, bool& newlyLocked, uint8_t partFlags, int32_t offset);

}  // namespace

void PutBlobPart(TReferentItem* item, const std::string& name, const std::string& data,
                 const std::string& stationName, bool& newlyLocked, uint8_t partFlags, int32_t offset) {
  PutBlobPartOf(item, name, data, stationName, newlyLocked, partFlags, offset);
}

namespace {

template <class Data>
void PutBlobPartOf(TReferentItem* item, const std::string& name, const Data& data,
                   const std::string& stationName, bool& newlyLocked, uint8_t partFlags, int32_t offset) {
  LogRefArea(22, "PutBlobPart: begin", {});
  item->CheckCanEdit(7);
  if (item->HasFlag(rifNew)) RaiseRefError(418, "Can not store Blob of the new item before post.", {});
  TReferentCollection* c = item->Collection();
  std::string station = stationName.empty() ? RefManager().ServerName : stationName;
  // Listeners get origin 0 for a change made by this server itself and 1 for one made by another
  // station. An empty station name stands for this server.
  int32_t origin = SameText(station, RefManager().ServerName) ? 0 : 1;
  bool first = (partFlags & pfFirst) != 0, last = (partFlags & pfLast) != 0;
  if (c->IsRemote()) {
    if (first) NotifyBlob(item, name, origin, true);
    c->Synchronizer()->WriteBlob(item, name, station, newlyLocked, partFlags, offset, AsString(data));
  } else if (item->GetIdent() != 0) {
    LogRefArea(22, "PutBlobPart %s.%s (%d:%d, eof=%d)",
               {c->Name(), name, offset, static_cast<int32_t>(data.size()), int32_t(last ? 1 : 0)});
    // The lock is taken for each part. newlyLocked tells whether this call took it, and only then
    // is it given back below, so a lock the station already held outlives the upload.
    if (!item->LockRecordByWait(station, newlyLocked, 0, 0))
      RaiseRefError(390, "Can not store Blob to collection %s, record %s(%s) was locked by another server",
                    {c->GetCaption(), item->Name(), item->CodeText()});
    try {
      std::unique_ptr<tBlobCacheStream> cache;
      // A blob in one part, first and last at once, needs no entry and goes straight to storage. A
      // first part at offset 100 asks for the old contents, since bytes 0 to 99 must survive; one
      // at 0 with pfCut does not. Later parts continue the station's entry.
      if (first && !last)
        // A first part at 0 that cuts the blob replaces all of it: the old
        // contents need not be read into the entry.
        cache = tBlobCacheStream::CreateForWrite(c->Name(), station, name, item->GetIdent(),
                                                 offset != 0 || !(partFlags & pfCut));
      else if (!first)
        cache = tBlobCacheStream::CreateForContinue(c->Name(), station, name, item->GetIdent());
      // Announced only once the lock and the cache entry are there, so an upload refused by either
      // tells listeners nothing.
      if (first) NotifyBlob(item, name, origin, true);
      LogRefArea(22, "PutBlobPart: after notification", {});
      if (cache) {
        // A part that does not continue what the entry holds would leave a
        // hole in the blob: refused, the entry stays for a retry.
        QV_ASSERT(offset >= 0 && offset <= cache->Size(), "STANDART/referent",
                  "PutBlobPart: part does not continue the cached blob");
        QV_ASSERT(cache->Seek(offset, soBeginning) == offset, "STANDART/referent",
                  "PutBlobPart: unable to position the cached blob");
        cache->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        // The blob ends where this part ends: 200 bytes written at 300 into an entry of 1000 leave
        // 500.
        if (partFlags & pfCut) cache->SetSize(cache->Position());
        if (last) {
          LogRefArea(22, "PutBlobPart: before StreamToBlob", {});
          // The argument true sends the parts directly to ServerPutBLOBPart. Through PutBlobPart
          // they would come back here and be cached again. The entry is marked complete only after
          // storage has accepted the whole blob.
          StreamToBlob(item, name, *cache, true);
          LogRefArea(22, "PutBlobPart: after StreamToBlob", {});
          cache->MarkComplete();
        }
      } else {
        ServerPutBLOBPart(item, name, AsString(data), true, partFlags, offset, station, false);
      }
      LogRefArea(22, "PutBlobPart: f.free", {});
    } catch (...) {
      RethrowIfTaskTerminate();
      // A failed part must not leave the record locked for a station that did not hold it before.
      // newlyLocked is cleared too, so the caller does not unlock a second time.
      if (newlyLocked) item->UnlockRecordBy(station, 0);
      newlyLocked = false;
      throw;
    }
    if (newlyLocked) item->UnlockRecordBy(station, 0);
    newlyLocked = false;
    LogRefArea(22, "PutBlobPart: exit", {});
  }
  // Sent once per blob, after the lock is released. A failed local part has left by exception and
  // never gets here.
  if (last) NotifyBlob(item, name, origin, false);
}

}  // namespace

void ServerPutBLOBPart(TReferentItem* item, const std::string& name, const std::string& data, bool sendEvent,
                       uint8_t partFlags, int32_t offset, const std::string& station, bool clearFirst) {
  TReferentCollection* c = item->Collection();
  if (!c) return;
  // Writing takes storage fields only; the text and list properties that GetLocalBLOBPart can read
  // as blobs raise 394 here.
  if (!IsBlobField(c, name))
    RaiseRefError(394, "There is no Blob field with name %s in collection %s", {name, c->GetCaption()});
  WriteBLOBPartToTable(item, c->GetFieldName(name), data, partFlags, offset, clearFirst);
  LogRefArea(22, "ServerPutBLOBPart: after WriteBLOBPartToTable", {});
  // Other stations hear of the blob with its last part, since before that they could fetch an
  // incomplete one.
  if (sendEvent && (partFlags & pfLast)) SendBlobModifiedEvent(item, name, station, "");
}

void WriteBLOBPartToTable(TReferentItem* item, const std::string& field, const std::string& data,
                          uint8_t partFlags, int32_t offset, bool clearFirst) {
  TReferentCollection* c = item->Collection();
  LogRefArea(22, "WriteBLOBPartToTable for %s.%s, id=%d, offset=%d, length=%d",
             {c->Name(), field, item->GetIdent(), offset, static_cast<int32_t>(data.size())});
  if (HasBlobSaveLoadIntf(c)) {
    std::string whole;
    // The interface stores whole blobs only, so earlier parts are collected and nothing is saved
    // yet. For a blob of three parts the first two calls return here without storing, and the
    // third hands all the bytes to SaveBlob.
    if (isBlobDataBufferFull(item, field, data, whole, partFlags, offset)) {
      LogRefArea(22, "IsBlobDataBufferFull", {});
      if (!c->ItemSaveLoad()->SaveBlob(item, field, whole))
        RaiseRefError(403, "Can not store Blob %s in collection %s for item %s(%s) through FSaveLoadIntf",
                      {field, c->GetCaption(), item->Name(), item->CodeText()});
    }
    return;
  }
  if (c->Provider()) {
    TSectionGuard section(c);
    c->CheckProviderOpened();
    // This has to come before the write, or it would clear the part just stored.
    if (clearFirst) c->Provider()->ClearBlob(field, c);
    std::vector<int32_t> keys;
    c->GetRecordKey(item, keys);
    LogRefArea(22, "%s", {"before DataProvider.WriteItemBlobPart for " + c->Name() + "." + field});
    if (!WriteProviderBlobPart(c->Provider(), keys, partFlags, offset, data, field))
      RaiseRefError(403, "Can not store Blob %s in collection %s for item %s(%s) through provider",
                    {field, c->GetCaption(), item->Name(), item->CodeText()});
    return;
  }
  // Without an interface or provider no bytes are written; the data version advances once per
  // blob, with its last part.
  if (partFlags & pfLast) c->DataVersionStep();
}

void StreamToBlob(TReferentItem* item, const std::string& name, TStream& stream, bool asServer) {
  CheckBlobWritable(item);
  if (!item->Collection()) return;
  int32_t offset = 0;
  // The whole stream is stored, wherever the caller left its position.
  stream.SetPosition(0);
  int64_t partSize = RefManager().BlobPartSize;
  uint8_t flags = pfFirst | pfCut;
  // One buffer for every part: each part is read straight into it, and only
  // its first growth is zero-filled.
  std::string part;
  for (;;) {
    int64_t remaining = stream.Size() - stream.Position();
    // With parts of 100, a stream of 250 goes out as 100, 100 and 50. A stream of 200 has its
    // second part marked last, as 100 >= 100, so no empty part follows.
    if (partSize >= remaining) {
      partSize = remaining;
      flags |= pfLast;
    }
    // An empty stream still sends one part of 0 bytes with pfFirst, pfCut and pfLast, which
    // empties the stored blob. On the next round pfFirst is gone and the loop ends.
    if (partSize == 0 && !(flags & pfFirst)) break;
    part.resize(static_cast<size_t>(partSize));
    if (partSize > 0) stream.ReadBuffer(part.data(), static_cast<int32_t>(partSize));
    if (asServer) {
      ServerPutBLOBPart(item, name, part, true, flags, offset, "", false);
    } else {
      // A fresh flag for each part, as PutBlobPart takes and releases the record lock within the
      // call.
      bool newly = false;
      PutBlobPart(item, name, part, "", newly, flags, offset);
    }
    offset += static_cast<int32_t>(partSize);
    flags &= static_cast<uint8_t>(~pfFirst);
  }
}

void SetBlobFromString(TReferentItem* item, const std::string& name, const std::string& data) {
  // Ident 0 has no stored record, so the text is dropped without an error.
  if (item->GetIdent() == 0) return;
  // A short text goes in one part that is first and last, past the cache. A text of exactly
  // BlobPartSize bytes takes the loop below, which also makes one such part of it.
  if (data.size() < static_cast<size_t>(RefManager().BlobPartSize)) {
    bool newly = false;
    PutBlobPart(item, name, data, "", newly, pfFirst | pfLast | pfCut, 0);
    return;
  }
  // The parts are views of the text: the cache writes them as they are.
  CheckBlobWritable(item);
  if (!item->Collection()) return;
  const size_t partSize = static_cast<size_t>(RefManager().BlobPartSize);
  uint8_t flags = pfFirst | pfCut;
  for (size_t offset = 0;; offset += partSize) {
    // With parts of 100, a text of 250 gives lengths 100, 100 and 50 at offsets 0, 100 and 200; at
    // the third, 200 + 50 equals the size and sets pfLast.
    const size_t len = std::min(partSize, data.size() - offset);
    if (offset + len == data.size()) flags |= pfLast;
    bool newly = false;
    PutBlobPartOf(item, name, std::string_view(data).substr(offset, len), "", newly, flags,
                  static_cast<int32_t>(offset));
    if (flags & pfLast) break;
    flags &= static_cast<uint8_t>(~pfFirst);
  }
}

void AssignBlobs(TReferentItem* item, TReferentItem* source, const std::string& station) {
  TReferentCollection* c = item->Collection();
  if (!c || item->HasFlag(rifNew) || item->GetIdent() == 0) return;
  if (c->IsRemote()) {
    // The server copies between the two idents itself, so no blob data passes through here. A
    // refusal is logged and not raised.
    if (!c->Synchronizer()->AssignBlobs(item, source->GetIdent()))
      LogRefError(457, "Error assigning Blob to item %s(%s) from item %s(%s) in collection %s",
                  {item->Name(), item->CodeText(), source->Name(), source->CodeText(), c->GetCaption()});
    return;
  }
  // A copy of the names, so the loop does not depend on the collection's own list while providers
  // are opened and blobs written.
  std::vector<std::string> names = c->GetBlobFieldNames();
  for (const std::string& name : names) {
    try {
      // Only a blob that the source really holds is copied: a source
      // without it (an item in transit, a collection without that blob) or
      // a failed read never clears this item's blob.
      if (!source->Collection() || !IsBlobField(source->Collection(), name)) continue;
      std::string data;
      int32_t handle = -1;
      bool more = false;
      // The parts are read here and not through GetServBLOB, which turns a failure into empty
      // data; storing that would wipe this item's blob.
      do {
        std::string part;
        GetBLOBPart(source, "", name, more, static_cast<int32_t>(data.size()), -1, handle, part);
        if (more && part.empty()) throw EReferentError("AssignBlobs: empty part before the end of the blob");
        data += part;
      } while (more);
      bool newly = false;
      PutBlobPart(item, name, data, station, newly, pfFirst | pfLast | pfCut, 0);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      // Each blob has its own try, so one that fails is logged, keeps its old contents if reading
      // failed, and the remaining ones are still copied.
      LogRefError(360, "Server %s daemon raised error %s(%s)",
                  {std::string("AssignBlobs"), ExceptionClassOf(e), std::string(e.what())});
    }
  }
}

void AssignBlobsFrom(TReferentItem* item, TReferentItem* source, int32_t origin, const std::string& station) {
  TReferentCollection* c = item->Collection();
  if (!c || c->IsRemote()) return;
  SetChangedBlobNameList(c->GetBlobFieldNames());
  c->NotifyBefore(item->GetIdent(), item, 0, nullptr, origin, nBlobChanged);
  AssignBlobs(item, source, RefManager().ServerName);
  // The list is set again because AssignBlobs notifies for each copied blob through PutBlobPart,
  // which leaves just that one name in it.
  SetChangedBlobNameList(c->GetBlobFieldNames());
  c->NotifyAfter(item->GetIdent(), item, 0, nullptr, origin, nBlobChanged);
}

// ---- changes announced and received ----

void SendBlobModifiedEvent(TReferentItem* item, const std::string& name, const std::string& sourceStation,
                           const std::string& target) {
  TReferentCollection* c = item->Collection();
  // Only a server announces blob changes; on other stations this does nothing.
  if (!RefManager().IsServer || !c || !c->Synchronizer()) return;
  TRefEventUserInfo info(c, name, item->GetIdent(), sourceStation);
  std::string recipients = target;
  // An empty target lets the synchronizer choose the recipients by event type and item.
  if (recipients.empty()) c->Synchronizer()->GetEventRecipients(info.EventType, item->GetIdent(), recipients);
  c->Synchronizer()->SendEvent(info, recipients, true);
}

void ReceiveBlobFromServer(TReferentItem* item, const std::string& name, TRefDataVersion version) {
  TReferentCollection* c = item->Collection();
  if (item->GetIdent() == 0 || !c || !c->Synchronizer()) return;
  TSectionGuard section(c);
  // A record-based provider needs the item's record before a blob can be put into it, so this is
  // checked before listeners are told and data is fetched.
  if (c->Provider() && c->Provider()->IsRecordBased() && !item->LocateRecord(false, true))
    RaiseRefError(403, "Can not store Blob in collection %s, entry is not found", {c->GetCaption()});
  NotifyBlob(item, name, 1, true);
  // The whole blob first: a part that says more but brings nothing, or a
  // blob beyond what an offset can address, fails the receive before
  // anything is stored.
  std::string blob;
  int32_t handle = -1;
  bool more = false;
  do {
    std::string part;
    // Asks the synchronizer directly, as GetBLOBPart could answer from the local storage that is
    // about to be replaced.
    c->Synchronizer()->ReadBlob("", item, handle, more, part, -1, static_cast<int32_t>(blob.size()), name);
    if ((more && part.empty()) ||
        blob.size() + part.size() > static_cast<size_t>(INT32_MAX))
      throw EReferentError(Format("ReceiveBlobFromServer: malformed part of blob %s for %d in %s",
                                  {name, item->GetIdent(), c->Name()}));
    blob += part;
  } while (more);
  size_t offset = 0;
  uint8_t flags = pfFirst | pfCut;
  // The body runs at least once, so an empty blob is stored as one empty part that is first and
  // last and clears the old contents. Storage is cleared with the first part only, and no event is
  // sent, since the change came from the server.
  do {
    size_t len = std::min(blob.size() - offset, static_cast<size_t>(RefManager().BlobPartSize));
    if (offset + len == blob.size()) flags |= pfLast;
    ServerPutBLOBPart(item, name, blob.substr(offset, len), false, flags, static_cast<int32_t>(offset), "",
                      (flags & pfFirst) != 0);
    offset += len;
    flags &= static_cast<uint8_t>(~pfFirst);
  } while (offset < blob.size());
  // Set only after the last part is stored, so a receive that fails keeps the old version.
  c->SetDataVersion(version);
  NotifyBlob(item, name, 1, false);
}

void BlobChangedByTransaction(TReferentItem* item, const std::string& name, const std::string& sourceStation,
                              TRefDataVersion version) {
  TReferentCollection* c = item->Collection();
  NotifyBlob(item, name, 1, true);
  // Version 0 leaves the collection's version as it is.
  if (version != 0) c->SetDataVersion(version);
  SendBlobModifiedEvent(item, name, sourceStation, "");
  NotifyBlob(item, name, 1, false);
}

void TReferentCollection::FetchItemBlob(TReferentItem* item, const std::string& blobName) {
  // Passing the present version means that fetching a blob does not announce newer data for the
  // collection.
  ReceiveBlobFromServer(item, blobName, DataVersion);
}

// ---- blob data buffers ----

std::shared_ptr<TMemoryStream> findBlobCachedStream(TReferentItem* item, const std::string& field, bool create) {
  std::string key = BufferKey(item, field);
  // The lock covers the lookup only; the shared pointer keeps the stream alive if the map drops it
  // meanwhile.
  platform::TLockGuard g(BuffersLock);
  return FindBufferLocked(key, field, create);
}

bool isBlobDataBufferFull(TReferentItem* item, const std::string& field, const std::string& data,
                          std::string& whole, uint8_t partFlags, int32_t offset) {
  whole.clear();
  // A blob in one part needs no buffer and is complete at once.
  if ((partFlags & (pfFirst | pfLast)) == (pfFirst | pfLast)) {
    whole = data;
    return true;
  }
  std::string key = BufferKey(item, field);
  platform::TLockGuard g(BuffersLock);
  // A first part starts with an empty stream, so its offset must be 0 to pass the check below. A
  // later part without a buffer raises, because its beginning is not there.
  std::shared_ptr<TMemoryStream> buffer = FindBufferLocked(key, field, (partFlags & pfFirst) != 0);
  // A part past the end of what came would leave a hole: a part was lost.
  if (offset < 0 || offset > buffer->Size() || buffer->Seek(offset, soBeginning) != offset)
    throw EReferentError(
        Format("TReferentItem.isBlobDataBufferFull (%s): unable to lookup data position", {field}));
  buffer->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  if (partFlags & pfCut) buffer->SetSize(buffer->Position());
  if (!(partFlags & pfLast)) return false;
  // The bytes are copied out before the stream is emptied. The entry stays with size 0, so a stray
  // later part at offset 50 fails the position check above.
  whole.assign(static_cast<const char*>(buffer->Memory()), static_cast<size_t>(buffer->Size()));
  buffer->SetSize(0);
  return true;
}

void ClearBlobDataBuffers() {
  // Declared before the lock guard and therefore destroyed after it: the streams are freed when
  // BuffersLock is already released.
  std::map<std::string, std::shared_ptr<TMemoryStream>> gone;
  platform::TLockGuard g(BuffersLock);
  gone.swap(BlobDataBuffers);
}

// ---- server side ----

void ServerReadBlob(const std::string& collectionName, int32_t ident, const std::string& name, int32_t offset,
                    int32_t count, int32_t& handle, bool& more, std::string& data) {
  RunInTrustedTask("ServerReadBlob", {}, [&](tDynIntegerArray&) {
    data.clear();
    more = false;
    if (offset < 0 || count < -1) throw EReferentError("ServerReadBlob: negative offset or count");
    TReferentCollection* c = GetReferenceByName(collectionName, true, true);
    TReferentItem* item = c->FindItemWait(ident, true);
    if (!item) RaiseRefError(406, "Item %d not found in collection %s", {ident, c->GetCaption()});
    int32_t part = count == -1 ? RefManager().BlobPartSize : count;
    // Only a read that starts a blob takes the short ways. With BlobPartSize 1000 and a blob of
    // 5000, count -1 returns everything, count 200 reads 200 bytes directly, and count 2000 goes
    // on to the cache. The direct ways leave the handle negative, so a following read at offset
    // 200 opens an entry.
    if (handle < 0 && offset == 0) {
      // A read that covers the blob is answered at once, and so is a short
      // one; only a long read goes through the cache.
      if (count == -1 || count >= GetBLOBLength(item, name)) {
        data = GetBlobAsString(item, name);
        return;
      }
      if (count < RefManager().BlobPartSize) {
        ReadBlobPart(item, name, more, data, count, 0);
        return;
      }
    }
    std::unique_ptr<tBlobCacheStream> cache =
        handle < 0 ? tBlobCacheStream::CreateForRead(c->Name(), name, ident)
                   : tBlobCacheStream::CreateByHandle(handle, name, ident, c->Name());
    // Returned to the caller, who passes it back to read the next part from the same entry.
    handle = cache->Handle();
    int64_t size = cache->Size();
    // An offset past the end is pulled back to it, which gives an empty part with more false. For
    // a size of 5000, offset 4000 and count 2000, len is 1000 and more is false as well, since
    // 4000 + 1000 reaches the end.
    if (offset > size) offset = static_cast<int32_t>(size);
    int64_t len = std::min<int64_t>(part, size - offset);
    cache->Seek(offset, soBeginning);
    data.resize(static_cast<size_t>(len));
    if (len > 0) cache->ReadBuffer(data.data(), static_cast<int32_t>(len));
    more = offset + len < size;
  });
}

void ServerWriteBlobPart(const std::string& collectionName, int32_t ident, const std::string& name,
                         const std::string& station, uint8_t partFlags, int32_t offset, const std::string& data,
                         bool& newlyLocked) {
  // Checked before the task starts, so a caller that is refused causes no lookup and no write.
  CheckReferenceServerCaller("PutBlobPart", station);
  RunInTrustedTask("ServerWriteBlobPart", {}, [&](tDynIntegerArray&) {
    if (offset < 0) throw EReferentError("ServerWriteBlobPart: negative offset");
    TReferentCollection* c = GetReferenceByName(collectionName, true, true);
    TReferentItem* item = c->FindItemWait(ident, true);
    if (!item) RaiseRefError(406, "Item %d not found in collection %s", {ident, c->GetCaption()});
    PutBlobPart(item, name, data, station, newlyLocked, partFlags, offset);
  });
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EReferentError)
}  // namespace qv
