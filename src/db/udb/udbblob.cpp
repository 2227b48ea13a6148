/*
 * Moves large field values along one of three routes, chosen from the field's type and name: a
 * numbered blob in a side file, an in-table blob with a length companion, or a plain in-table
 * blob. Reads and writes take one process-wide lock, pick the route, and go through the shared map
 * of open files or the in-table helpers. A keyed write gathers its parts in a pending blob until a
 * commit swaps that blob's number into the field. A separate registry, with its own lock, maps
 * classes to handlers built on the whole-value functions.
 */
#include "db/udb/udbblob.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/errors/coded.h"
#include "base/io/qvfileut.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "platform/mutex.h"

namespace qv {

namespace {

constexpr const char* kListPrefix = "BLST_";
constexpr const char* kLengthPrefix = "BLEN_";
constexpr int32_t kNewBlockSize = 4096;
constexpr int32_t kNewBlocks = 256;
constexpr int32_t kCompanionChunk = 61440;
constexpr int32_t kCopyChunk = 0x8000;
constexpr int32_t kWriteChunk = 0xFFFF;

tErrorDescriptor erBlobRead{.Code = 4128, .Text = "Exception reaing blob from .bls"};

// The file is borrowed from the Files map, which owns it. Before a commit the blob is the pending
// one; after it, the one that was replaced.
struct TTransfer {
  TBlobFile* file = nullptr;
  int32_t blob = 0;
};

// One lock for the open files, the pending transfers and every operation on
// a shared blob file: a TBlobFile is not safe for two threads at once.
struct TBlobFiles {
  // Recursive because functions call one another with it held, as SetBlobAsString does with
  // BlobFileOf, and the header callback takes it again.
  platform::TRecursiveMutex Lock;
  // Keyed by the .bls name, so the fields of one database share a single TBlobFile.
  std::map<std::string, std::unique_ptr<TBlobFile>> Files GUARDED_BY(Lock);
  std::map<std::string, TTransfer> Transfers GUARDED_BY(Lock);
  std::function<void(TBlobFile&)> HeaderHook GUARDED_BY(Lock);
};
TBlobFiles& Blobs() {
  static TBlobFiles b;
  return b;
}

void LogBlobReadError() { ReportCodedError(erBlobRead, {}); }

// An integer field of the record being read, or being edited or inserted.
int32_t CurrentInt(TUdbField& field) {
  TOTable& t = field.Table().Engine();
  // With a bit other than udbKeyMode set, the value is taken from the edit buffer, so a number
  // assigned but not yet posted is seen.
  if (t.EditState() & ~udbKeyMode) {
    int32_t v = 0;
    field.Table().Check(t.GetEditField(field.Index(), &v), field.FieldName());
    return v;
  }
  return field.AsInteger();
}

// Matters where a blob is rewritten under its old number: the field's value stays the same, and
// the counter is what shows the change.
void BumpChangeCounter(TUdbField& field) {
  TUdbTable& t = field.Table();
  t.SetChangeCounter(t.GetChangeCounter() + 1);
}

// Reads a whole ".bls" blob; the caller holds the lock.
std::string ReadListBlob(TBlobFile& file, int32_t number, int32_t offset, int32_t count, bool& more) {
  const int32_t size = file.OpenBlob(number);
  std::string out;
  try {
    // Requests past the end shrink instead of failing: with size 1000, offset 900 and count 300,
    // want is 100; an offset of 1200 becomes 1000 and gives an empty string.
    offset = std::clamp(offset, 0, size);
    const int32_t want = count < 0 ? size - offset : std::min(count, size - offset);
    file.Seek(number, offset);
    out.resize(size_t(want));
    const int32_t got = file.Read(number, out.data(), want);
    out.resize(size_t(got));
    more = offset + got < size;
  } catch (const EBlobException&) {
    file.CloseBlob(number);
    throw;
  }
  file.CloseBlob(number);
  return out;
}

// Takes the value's length from the caller, since the blob's capacity may be larger. A 100000-byte
// value with a chunk of 61440 is read as 61440 and then 38560 bytes.
std::string ReadTablePart(TUdbField& field, int32_t size, int32_t offset, int32_t count, int32_t chunk,
                          bool& more) {
  offset = std::clamp(offset, 0, size);
  const int32_t want = count < 0 ? size - offset : std::min(count, size - offset);
  TOTable& t = field.Table().Engine();
  const bool editing = (t.EditState() & ~udbKeyMode) != 0;
  std::string out;
  out.reserve(size_t(want));
  // The extra byte keeps the buffer non-empty when want is 0.
  std::vector<char> buf(size_t(std::min(want, chunk)) + 1);
  while (int32_t(out.size()) < want) {
    const int32_t n = std::min<int32_t>(chunk, want - int32_t(out.size()));
    int32_t got = 0;
    if (editing) {
      field.Table().Check(t.ReadEditPart(field.Index(), offset + int32_t(out.size()), buf.data(), n, &got),
                          field.FieldName());
    } else {
      got = field.ReadPart(offset + int32_t(out.size()), buf.data(), n);
    }
    // A read that yields nothing would otherwise loop forever; more then stays true, as it
    // compares the bytes really read with size.
    if (got <= 0) break;
    out.append(buf.data(), size_t(got));
  }
  more = offset + int32_t(out.size()) < size;
  return out;
}

// The value length an in-table blob holds: the companion's length, kept
// inside the blob's size, or the data size.
int32_t TableValueSize(TUdbField& field, TUdbField* companion) {
  const int32_t size = field.DataSize();
  if (!companion) return size;
  // In a 1024-byte blob a companion of 700 gives 700, one of 3000 gives 1024 and a negative one 0,
  // so reads stay inside the blob.
  return std::clamp(CurrentInt(*companion), 0, size);
}

void WriteChunks(TUdbField& field, int32_t offset, const uint8_t* data, int32_t count) {
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kWriteChunk, count - done);
    field.WritePart(offset + done, data + done, n);
    done += n;
  }
}

// Settles the capacity, resizes if it differs, writes the part, then updates the companion. With a
// companion, a current size of 512, offset 500 and count 100, end is 600 and the capacity becomes
// 1024; the first 500 bytes are saved and put back before the new 100 go in.
void WriteTablePart(TUdbField& field, const uint8_t* data, int32_t count, int32_t offset, TBlobPartFlags flags) {
  TUdbField* companion = BlobLengthField(field);
  const int32_t current = field.DataSize();
  // Added in 64 bits, so a sum beyond INT32_MAX reaches the check below instead of wrapping.
  const int64_t end = int64_t(offset) + count;
  if (offset < 0 || count < 0 || end > INT32_MAX) field.Table().Check(udbBadFieldType, field.FieldName());
  int64_t capacity;
  if (companion) {
    // A new value starts again from 512, while a later part doubles the present size, so a long
    // run of parts needs few resizes.
    capacity = (!flags.isNew && current > 0) ? current : 512;
    while (capacity < end) capacity *= 2;
    // Doubling from 512 can reach 1073741824 at most within an int32_t; beyond that the exact end
    // is used.
    if (capacity > INT32_MAX) capacity = end;
  } else {
    // Here the size is the length, so a part inside the value leaves it alone unless isNew or
    // truncate cuts it at end.
    capacity = (flags.isNew || flags.truncate || end > current) ? end : current;
  }
  if (capacity != current) {
    // Resizing does not keep the bytes: save what lies before the write.
    std::string old;
    if (offset > 0 && current > 0) {
      bool more;
      old = ReadTablePart(field, current, 0, std::min(current, offset), kWriteChunk, more);
    }
    field.SetBlobSize(int32_t(capacity));
    if (!old.empty()) WriteChunks(field, 0, reinterpret_cast<const uint8_t*>(old.data()), int32_t(old.size()));
  }
  WriteChunks(field, offset, data, count);
  // Rewriting bytes 100 to 200 of a 700-byte value leaves the length at 700; with truncate it
  // becomes 200.
  if (companion && (flags.isNew || flags.truncate || CurrentInt(*companion) < end))
    companion->SetAsInteger(int32_t(end));
}

}  // namespace

bool IsBlobListField(TUdbField& field) {
  return field.FieldType() == FTLONGINT && field.FieldName().size() > 5 &&
         SameText(std::string_view(field.FieldName()).substr(0, 5), kListPrefix);
}

TUdbField* BlobLengthField(TUdbField& field) {
  if (field.FieldType() != FTBLOB) return nullptr;
  TUdbField* f = field.Table().FindField(kLengthPrefix + field.FieldName());
  return f && f->FieldType() == FTLONGINT ? f : nullptr;
}

TBlobFile& BlobFileOf(TUdbField& field) {
  platform::TLockGuard guard(Blobs().Lock);
  TUdbFile* db = field.Table().File();
  if (!db) throw EBlobException(5, "File was not opened");
  const std::string name = ChangeFileExt(db->GetFileName(), ".bls");
  auto& slot = Blobs().Files[name];
  if (!slot || !slot->IsOpen()) {
    auto file = std::make_unique<TBlobFile>();
    // The hook is looked up at each call, so one set later also serves files that are already
    // open.
    file->OnHeaderWritten = [](TBlobFile& f) {
      // Runs inside an operation on the file, so under the lock already.
      platform::TLockGuard again(Blobs().Lock);
      if (Blobs().HeaderHook) Blobs().HeaderHook(f);
    };
    std::error_code ec;
    if (std::filesystem::exists(name, ec)) file->Open(name);
    else file->Create(name, kNewBlockSize, kNewBlocks);
    // Stored after opening, so an exception from Open or Create leaves the slot as it was and the
    // next call tries again.
    slot = std::move(file);
  }
  return *slot;
}

int32_t BlobFieldSize(TUdbField& field) {
  platform::TLockGuard guard(Blobs().Lock);
  if (IsBlobListField(field)) {
    const int32_t number = CurrentInt(field);
    // A number below 1 means no blob is assigned, so the blob file is neither opened nor created
    // just to answer 0.
    if (number < 1) return 0;
    TBlobFile& file = BlobFileOf(field);
    const int32_t size = file.OpenBlob(number);
    file.CloseBlob(number);
    return size;
  }
  return TableValueSize(field, BlobLengthField(field));
}

std::string ReadBlobPart(TUdbField& field, int32_t offset, int32_t count, bool& more) {
  platform::TLockGuard guard(Blobs().Lock);
  more = false;
  if (IsBlobListField(field)) {
    const int32_t number = CurrentInt(field);
    if (number < 1) return {};
    try {
      return ReadListBlob(BlobFileOf(field), number, offset, count, more);
    } catch (const EBlobException&) {
      LogBlobReadError();
      throw;
    }
  }
  TUdbField* companion = BlobLengthField(field);
  const int32_t size = TableValueSize(field, companion);
  // Without a companion the chunk exceeds the size, so the whole part is asked for in one read.
  return ReadTablePart(field, size, offset, count, companion ? kCompanionChunk : size + 1, more);
}

std::string GetBlobAsString(TUdbField& field) {
  bool more;
  return ReadBlobPart(field, 0, -1, more);
}

void SetBlobAsString(TUdbField& field, const std::string& text) {
  platform::TLockGuard guard(Blobs().Lock);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = int32_t(std::min<size_t>(text.size(), INT32_MAX));
  if (IsBlobListField(field)) {
    TBlobFile& file = BlobFileOf(field);
    int32_t number = CurrentInt(field);
    bool opened = false;
    if (number >= 1) {
      try {
        file.OpenBlob(number);
        opened = true;
      } catch (const EBlobException&) {
        LogBlobReadError();
      }
    }
    // A field without a blob, or whose blob fails to open, gets a new blob and number; the
    // unreadable one is left in the file.
    if (!opened) number = file.CreateBlob(false);
    try {
      file.Write(number, data, len);
      // Without this, 200 bytes written over a 1000-byte value would keep the old tail.
      file.Truncate(number);
    } catch (const EBlobException&) {
      file.CloseBlob(number);
      throw;
    }
    file.CloseBlob(number);
    BumpChangeCounter(field);
    field.SetAsInteger(number);
    file.Flush();
    return;
  }
  if (field.FieldType() != FTBLOB) field.Table().Check(udbBadFieldType, field.FieldName());
  if (TUdbField* companion = BlobLengthField(field)) {
    int64_t capacity = 512;
    while (capacity < len) capacity *= 2;
    // A 700-byte text gets 1024 bytes here, and the companion records the 700.
    field.SetBlobSize(int32_t(std::min<int64_t>(capacity, INT32_MAX)));
    WriteChunks(field, 0, data, len);
    companion->SetAsInteger(len);
    return;
  }
  field.SetBlobSize(len);
  WriteChunks(field, 0, data, len);
}

void WriteBlobPart(TUdbField& field, const void* data, int32_t count, int32_t offset, TBlobPartFlags flags,
                   const std::string& transferKey) {
  platform::TLockGuard guard(Blobs().Lock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!IsBlobListField(field)) {
    if (field.FieldType() != FTBLOB) field.Table().Check(udbBadFieldType, field.FieldName());
    WriteTablePart(field, bytes, count, offset, flags);
    return;
  }
  TBlobFile& file = BlobFileOf(field);
  const int32_t old = CurrentInt(field);
  // The combination of isNew, copyOld and commit bypasses the pending blob and writes straight to
  // the field's own, as an empty key does.
  if (!transferKey.empty() && !(flags.isNew && flags.copyOld && flags.commit)) {
    auto& transfers = Blobs().Transfers;
    auto it = transfers.find(transferKey);
    int32_t blob;
    // Blob numbers have meaning within one file, so an entry made for another file is not reused.
    if (it == transfers.end() || it->second.file != &file) {
      blob = file.CreateBlob(true);
      transfers[transferKey] = {&file, blob};
    } else {
      blob = it->second.blob;
    }
    // The old value is copied first so that a part can change its middle; a truncating part at
    // offset 0 replaces everything and needs no copy. Set copyOld on the first part alone: a later
    // copy would overwrite parts already written.
    if (flags.copyOld && old >= 1 && old != blob && !(flags.truncate && offset == 0)) {
      bool more;
      const std::string previous = ReadListBlob(file, old, 0, -1, more);
      file.Seek(blob, 0);
      for (size_t at = 0; at < previous.size(); at += kCopyChunk) {
        const size_t n = std::min<size_t>(kCopyChunk, previous.size() - at);
        file.Write(blob, previous.data() + at, int32_t(n));
      }
    }
    file.Seek(blob, offset);
    file.Write(blob, bytes, count);
    if (flags.truncate) file.Truncate(blob);
    if (flags.commit) {
      file.CloseBlob(blob);
      // If 15 replaced 12, the key keeps 12; should the field hold 12 again, this commit wrote to
      // the live blob. Dropping the entry keeps a later discard from deleting it.
      if (blob == old) {
        transfers.erase(transferKey);
        BumpChangeCounter(field);
      } else {
        field.SetAsInteger(blob);
        if (old >= 1) transfers[transferKey] = {&file, old};
        else transfers.erase(transferKey);
      }
    }
    file.Flush();
    return;
  }
  int32_t blob = -1;
  if (old >= 1) {
    try {
      file.OpenBlob(old);
      blob = old;
    } catch (const EBlobException&) {
      LogBlobReadError();
    }
  }
  if (blob < 0) blob = file.CreateBlob(false);
  try {
    file.Seek(blob, offset);
    file.Write(blob, bytes, count);
    if (flags.truncate) file.Truncate(blob);
  } catch (const EBlobException&) {
    file.CloseBlob(blob);
    throw;
  }
  file.CloseBlob(blob);
  if (blob != old) {
    field.SetAsInteger(blob);
    // Reached with an old number when that blob could not be opened. The field already names the
    // new blob, so a failed delete is ignored.
    if (flags.commit && old >= 1) {
      try {
        file.Delete(old);
      } catch (const EBlobException&) {
      }
    }
  } else {
    BumpChangeCounter(field);
  }
  file.Flush();
}

// Before a commit this abandons the pending blob; after one it deletes the replaced blob. An
// unknown key does nothing.
void DiscardBlobTransfer(TUdbField& field, const std::string& transferKey) {
  platform::TLockGuard guard(Blobs().Lock);
  auto& transfers = Blobs().Transfers;
  auto it = transfers.find(transferKey);
  if (it == transfers.end()) return;
  const TTransfer t = it->second;
  // Erased before the file work, so a failing delete cannot leave an entry behind.
  transfers.erase(it);
  try {
    if (t.file->IsBlobOpen(t.blob)) t.file->CloseBlob(t.blob);
    t.file->Delete(t.blob);
  } catch (const EBlobException&) {
  }
  try {
    t.file->Flush();
  } catch (const EBlobException&) {
  }
  (void)field;
}

void tRegRecords::Register(TClass cls, TBlobPropReader reader, TBlobPropWriter writer) {
  platform::TLockGuard guard(FLock);
  for (auto& r : FItems)
    if (r.Class == cls) {
      r.Reader = reader;
      r.Writer = writer;
      return;
    }
  FItems.push_back({cls, reader, writer});
}

// A match that descends from the best so far is nearer to cls and takes its place, whatever the
// order of registration. The record is returned by value, so it stays valid when a later Register
// moves the vector.
tRegRecord tRegRecords::Find(TClass cls) const {
  platform::TLockGuard guard(FLock);
  const tRegRecord* best = nullptr;
  for (const auto& r : FItems)
    if (cls && cls->InheritsFrom(r.Class) && (!best || r.Class->InheritsFrom(best->Class))) best = &r;
  return best ? *best : tRegRecord{};
}

namespace {

// Registers in its constructor, so the registry is not handed out before the string list handlers
// are in it.
struct TDefaultBlobPropHandlers {
  tRegRecords records;
  TDefaultBlobPropHandlers() {
    records.Register(
        TStrings::ClassInfo(),
        [](TUdbField& field, TObject& target) { dynamic_cast<TStrings&>(target).SetText(GetBlobAsString(field)); },
        [](TUdbField& field, TObject& source) { SetBlobAsString(field, dynamic_cast<TStrings&>(source).Text()); });
  }
};

}  // namespace

tRegRecords& BlobPropHandlers() {
  static TDefaultBlobPropHandlers handlers;
  return handlers.records;
}

void SetBlobHeaderHook(std::function<void(TBlobFile&)> hook) {
  platform::TLockGuard guard(Blobs().Lock);
  Blobs().HeaderHook = std::move(hook);
}

// Transfers go first because they point into the files destroyed next. References obtained from
// BlobFileOf are invalid afterwards.
void CloseBlobFiles() {
  platform::TLockGuard guard(Blobs().Lock);
  Blobs().Transfers.clear();
  Blobs().Files.clear();
}

}  // namespace qv
