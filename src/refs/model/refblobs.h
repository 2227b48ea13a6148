#pragma once
// Item blobs: large values of reference items, addressed by name, that move
// in parts of at most BlobPartSize (524288) bytes. A blob is either a blob
// field of the item's collection (GetBlobFieldNames; kept in the storage: the
// item save/load interface or the storage provider) or a published property
// of the item holding a long text or a string list (read only here).
//
// Part flags: pfFirst (1) first part, pfLast (2) last part, pfCut (4) the
// blob ends after this part. A whole blob in one part carries 7.
//
// On the reference server a multi-part write of a station collects in the
// station's write entry of the blob cache (refs/blobcache.h) and reaches
// storage once, when the last part came. Collections that store through an
// item save/load interface (whole blobs only) collect the parts of a blob in
// the process's blob data buffers. Contract: docs/reference-data.md, "Item
// blobs".
#include <cstdint>
#include <memory>
#include <string>

#include "base/object/streams.h"
#include "refs/model/referent.h"

namespace qv {

// Failures of the blob buffers that carry no code.
QV_EXCEPTION_CLASS(EReferentError, Exception)

enum : uint8_t { pfFirst = 1, pfLast = 2, pfCut = 4 };

// ---- reading ----
// One part of a blob: from the server for a remote copy without local
// storage (or a writable synchronised one whose blob is not here), else
// locally. count -1: the rest (locally) or one standard part (server).
// Nothing for a new item.
void GetBLOBPart(TReferentItem* item, const std::string& server, const std::string& name, bool& more,
                 int32_t offset, int32_t count, int32_t& handle, std::string& data);
// A blob field from storage, else a blob property; 394 for neither.
void GetLocalBLOBPart(TReferentItem* item, const std::string& name, bool& more, int32_t offset, int32_t count,
                      std::string& data);
// A blob field by its storage name: the save/load interface, else the
// provider (402 when the item's record is missing).
void ReadBLOBPartFromTable(TReferentItem* item, const std::string& field, bool& more, int32_t offset,
                           int32_t count, std::string& data);
// Size in storage; -1 when the storage has no such blob.
int32_t GetBLOBSize(TReferentItem* item, const std::string& field);
// The whole blob (an error is logged and answers empty).
void GetServBLOB(TReferentItem* item, const std::string& server, const std::string& name, std::string& data);
void GetBlobAsString(TReferentItem* item, const std::string& name, std::string& data);
std::string GetBlobAsString(TReferentItem* item, const std::string& name);
// Appends the whole blob to stream in standard parts; the stream ends there.
void ReadBlobToStream(TReferentItem* item, const std::string& name, TStream& stream);
void WriteBlobToStream(TReferentItem* item, const std::string& name, TStream& stream);
void ReadBlobPart(TReferentItem* item, const std::string& name, bool& more, std::string& data, int32_t count,
                  int32_t offset);
int32_t GetBLOBLength(TReferentItem* item, const std::string& name);
int32_t GetLocalBlobLength(TReferentItem* item, const std::string& name);
bool IsBlobAvailable(TReferentItem* item, const std::string& name);
// A long-string property's value or a string-list property's text.
bool loadBlobPropData(TReferentItem* item, const std::string& name, std::string& data);

// ---- writing ----
// One part of a blob written for station (this server when empty): to the
// server for a remote copy, else through the station's cache entry (parts
// of a longer blob) or straight into storage (a whole blob). 418 for a new
// item, 390 when another station holds the record lock, 361 when the
// station's transfer was evicted or taken over.
void PutBlobPart(TReferentItem* item, const std::string& name, const std::string& data,
                 const std::string& station, bool& newlyLocked, uint8_t partFlags, int32_t offset);
// Stores a part of a blob field (394 for another name); with sendEvent,
// the last part announces the change to the stations.
void ServerPutBLOBPart(TReferentItem* item, const std::string& name, const std::string& data, bool sendEvent,
                       uint8_t partFlags, int32_t offset, const std::string& station, bool clearFirst);
void WriteBLOBPartToTable(TReferentItem* item, const std::string& field, const std::string& data,
                          uint8_t partFlags, int32_t offset, bool clearFirst);
// The whole stream as the blob, in standard parts (an empty stream: one
// empty part with flags 7).
void StreamToBlob(TReferentItem* item, const std::string& name, TStream& stream, bool asServer);
void SetBlobFromString(TReferentItem* item, const std::string& name, const std::string& data);
void AssignBlobs(TReferentItem* item, TReferentItem* source, const std::string& station);
void AssignBlobsFrom(TReferentItem* item, TReferentItem* source, int32_t origin, const std::string& station);

// ---- changes announced and received ----
// A station's copy fetches the blob changed on the server into its storage.
// The whole blob is received before any of it is stored; a malformed or
// truncated answer fails the receive and stores nothing.
void ReceiveBlobFromServer(TReferentItem* item, const std::string& name, TRefDataVersion version);
void SendBlobModifiedEvent(TReferentItem* item, const std::string& name, const std::string& sourceStation,
                           const std::string& target);
// Run by the replication applier when an applied journal changed a blob.
void BlobChangedByTransaction(TReferentItem* item, const std::string& name, const std::string& sourceStation,
                              TRefDataVersion version);

// ---- blob data buffers (collections storing through a save/load interface) ----
// The buffer of the item's blob field; create starts it anew. Without
// create, a buffer never started raises EReferentError.
std::shared_ptr<TMemoryStream> findBlobCachedStream(TReferentItem* item, const std::string& field, bool create);
// Adds the part to the buffer; true (whole = the blob, buffer emptied) when
// it was the last part. A part that does not continue the buffer raises
// EReferentError.
bool isBlobDataBufferFull(TReferentItem* item, const std::string& field, const std::string& data,
                          std::string& whole, uint8_t partFlags, int32_t offset);
void ClearBlobDataBuffers();

// ---- the storage's save/load interface ----
bool HasBlobSaveLoadIntf(TReferentCollection* collection);

// ---- server side ----
// What the server's blob-read function answers a station: a read from 0
// that covers the blob (or a short one, or count -1) directly; a larger one
// through the blob's read entry in the cache, whose handle the station
// passes back with its next offset. Runs on the task thread (handed over
// from a kernel thread).
void ServerReadBlob(const std::string& collectionName, int32_t ident, const std::string& name, int32_t offset,
                    int32_t count, int32_t& handle, bool& more, std::string& data);
// What the server's blob-write function does for a station: PutBlobPart on
// the task thread. newlyLocked tells whether the part took the record lock.
void ServerWriteBlobPart(const std::string& collectionName, int32_t ident, const std::string& name,
                         const std::string& station, uint8_t partFlags, int32_t offset, const std::string& data,
                         bool& newlyLocked);

// The deferred collection of the store entry source rebuilt from its "Data"
// blob when stale; reset clears the entry afterwards.
void ActualizeDeferredCollection(TReferentItem* source, bool reset);

}  // namespace qv
