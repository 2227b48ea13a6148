#pragma once
// Where the large value of a table field lives, and how it is read and
// written in whole or in parts:
// - a "BLST_" field (FTLONGINT) holds the number of a blob in the blob file
//   beside the database file (same name, extension ".bls");
// - an FTBLOB field with an FTLONGINT companion "BLEN_" + its name keeps a
//   capacity that doubles from 512 bytes, the companion the value's length;
// - a plain FTBLOB field is exactly as long as its value.
//
// A blob that cannot be read is never given out as an empty value: the
// readers log the failure (coded error 4128) and raise it, so a caller that
// saves what it read cannot write an empty value over the stored blob.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/object/typinfo.h"
#include "db/udb/blobfile.h"
#include "db/udb/udb.h"
#include "platform/mutex.h"

namespace qv {

bool IsBlobListField(TUdbField& field);
// The FTLONGINT "BLEN_" companion of an FTBLOB field, or nullptr.
TUdbField* BlobLengthField(TUdbField& field);
// The blob file of the field's database, opened (or created with 4096-byte
// blocks and 256 blocks) on first use; it stays open for the process.
TBlobFile& BlobFileOf(TUdbField& field);
// The blob size of a field: of its ".bls" blob, its companion's length, or
// its data size.
int32_t BlobFieldSize(TUdbField& field);

std::string GetBlobAsString(TUdbField& field);
// count -1 reads to the end; more tells whether bytes remain after the part.
std::string ReadBlobPart(TUdbField& field, int32_t offset, int32_t count, bool& more);
void SetBlobAsString(TUdbField& field, const std::string& text);

struct TBlobPartFlags {
  bool isNew = false;
  bool copyOld = false;
  bool truncate = false;
  bool commit = false;
};
// One part of a transfer. With a key, a "BLST_" field writes into a pending
// blob of that key; commit puts it in the field and keeps the replaced blob
// under the key until DiscardBlobTransfer deletes it.
void WriteBlobPart(TUdbField& field, const void* data, int32_t count, int32_t offset, TBlobPartFlags flags,
                   const std::string& transferKey);
void DiscardBlobTransfer(TUdbField& field, const std::string& transferKey);

// Handlers of object-valued properties kept in a blob field, by class: the
// reader fills the object from the field's value, the writer stores the
// object as the field's value. String lists are registered from the start
// (their text, lines ending in CR LF).
using TBlobPropReader = void (*)(TUdbField& field, TObject& target);
using TBlobPropWriter = void (*)(TUdbField& field, TObject& source);
struct tRegRecord {
  TClass Class = nullptr;
  TBlobPropReader Reader = nullptr;
  TBlobPropWriter Writer = nullptr;
};
class tRegRecords {
 public:
  // Registering a class again replaces its handlers.
  void Register(TClass cls, TBlobPropReader reader, TBlobPropWriter writer);
  // The handlers of the nearest registered ancestor of cls (cls itself
  // included); a record without a class when none is registered.
  tRegRecord Find(TClass cls) const;

 private:
  mutable platform::TMutex FLock;
  std::vector<tRegRecord> FItems GUARDED_BY(FLock);
};
tRegRecords& BlobPropHandlers();

// The process-wide hook run after every header write of any blob file.
void SetBlobHeaderHook(std::function<void(TBlobFile&)> hook);
// Closes every blob file opened through fields (tests and shutdown).
void CloseBlobFiles();

}  // namespace qv
