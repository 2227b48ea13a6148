/*
 * Reads and writes the database file at block level. TODatabase owns the file handle, the codec
 * and the table definitions; it builds the header in Create, checks and parses it in Open, and
 * offers checksummed block access, byte locks and the append position. A TOTable works through its
 * database: Lock loads the 512-byte state block, PagePosition walks the linked page chains,
 * GetPage caches decoded pages, WritePage stores a page by way of a back page, and Recover
 * finishes or undoes what an interrupted run left pending. The state block is kept twice, so that
 * one damaged copy can be replaced by the other.
 */
#include "db/udb/udblow.h"

#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/object/assertion.h"
#include "db/udb/udbbytes.h"

namespace qv {

using namespace udbconst;
using namespace udbbytes;

namespace {


// Compares byte by byte, ignoring case. The casts are needed because std::tolower is undefined for
// negative values, which a plain char above 127 can be.
bool UdbSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Log area of persistence faults.
constexpr int64_t kLockWaitLogMs = 5000;

}  // namespace

// =========================== TODatabase ===================================

TODatabase::TODatabase() : FCodec(NewUdbCodec()) {}

TODatabase::~TODatabase() { Close(); }

// A name longer than 255 bytes is cut without an error.
TUdbResult TODatabase::SetFileName(std::string_view name) {
  if (FOpen) return udbDbOpen;
  FFileName.assign(name.substr(0, 255));
  return udbOk;
}

// The password is kept besides being given to the codec, because ReplaceCodec has to key the next
// codec with it.
TUdbResult TODatabase::SetPassword(std::string_view password) {
  if (FOpen) return udbDbOpen;
  FPassword = platform::TSecret(password.substr(0, 128));
  FCodec->SetKey(FPassword.Reveal());
  return udbOk;
}

// Takes ownership of the codec and keys it with the stored password, so SetPassword and
// ReplaceCodec may come in either order. A null codec is refused and the current one stays.
TUdbResult TODatabase::ReplaceCodec(std::unique_ptr<TUdbCodec> codec) {
  if (FOpen) return udbDbOpen;
  if (!codec) return udbInvalidValue;
  FCodec = std::move(codec);
  FCodec->SetKey(FPassword.Reveal());
  return udbOk;
}

TUdbResult TODatabase::SetOpenMode(int mode) {
  if (FOpen) return udbDbOpen;
  if (mode != udbModeShare && mode != udbModeReadOnly && mode != udbModeDenyWrite && mode != udbModeExclusive)
    return udbWrongMode;
  FMode = mode;
  return udbOk;
}

TUdbResult TODatabase::SetTapePath(std::string_view path) {
  if (FOpen) return udbDbOpen;
  FTapePath.assign(path.substr(0, 255));
  return udbOk;
}

// The new table's index is its place in FTables; it later fixes the position of its state block
// and its lock byte. The limit of 255 comes from the header, which stores the table count in one
// byte.
TUdbResult TODatabase::AddTable(std::string_view name, int keyCount, int pageSize) {
  if (FOpen) return udbDbOpen;
  if (FTables.size() >= 255) return udbTooMany;
  std::string n(name.substr(0, 24));
  QV_ASSERT(FindTable(n) < 0, "UDB/UDBLOW", "TODatabase.AddTable: table " + n + " already exists");
  auto t = std::make_unique<TOTable>(*this, static_cast<int>(FTables.size()));
  t->FName = n;
  t->FKeyCount = std::clamp(keyCount, 0, 255);
  // Rounded down to a multiple of 512: 1000 becomes 512, while 300 becomes 0 and so takes the
  // default of 4096. The upper bound, 0xFE00, is itself such a multiple and still fits the
  // header's 16-bit field.
  int p = pageSize & ~511;
  if (p <= 0) p = kDefaultPageSize;
  t->FPageSize = std::min(p, kMaxPageSize);
  FTables.push_back(std::move(t));
  return udbOk;
}

// Bytes a field takes in a record. A string takes one byte more than declared, so 10 gives 11 and
// 255 or more gives 256. The declared size counts for strings and binaries alone; an unknown type
// gives 0.
int UdbStoredSize(int type, int declared) {
  switch (type) {
    case FTBYTE: return 1;
    case FTSMALLINT: return 2;
    case FTLONGINT: return 4;
    case FTDOUBLE: return 8;
    case FTDATE: return 4;
    case FTSTRING: return std::clamp(declared + 1, 1, 256);
    case FTBINARY: return std::clamp(declared, 0, 0xFFFF);
    case FTBLOB: return 8;
    case FTCOMP: return 8;
    default: return 0;
  }
}

// Appends a field at the current end of the record. Tables read from a file are refused, since
// their layout is already fixed by the stored records.
TUdbResult TODatabase::AddField(int table, std::string_view name, int type, int size) {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  TOTable& t = *FTables[table];
  if (FOpen || t.FFromFile) return udbDbOpen;
  if (type < 0 || type > FTCOMP) return udbBadFieldType;
  if (t.FFields.size() >= 255) return udbTooMany;
  TUdbFieldInfo f;
  f.name.assign(name.substr(0, 32));
  f.type = static_cast<uint8_t>(type);
  f.size = static_cast<uint16_t>(UdbStoredSize(type, size));
  f.offset = t.FRecSize;
  int rec = t.FRecSize + f.size;
  // A record must fit in one page together with the 6-byte page header, so the page grows to the
  // next multiple of 512. A record of 5000 bytes needs 5006, which makes a page of 5120. Past
  // 0xFE00 the field is refused.
  if (rec + kPageHeader > t.FPageSize) {
    int grown = std::min((rec + kPageHeader + 511) & ~511, kMaxPageSize);
    t.FPageSize = std::max(t.FPageSize, grown);
    if (rec + kPageHeader > t.FPageSize) return udbRecordTooLarge;
  }
  t.FFields.push_back(f);
  t.FRecSize = rec;
  t.FRpp = (t.FPageSize - kPageHeader) / rec;
  return udbOk;
}

platform::TFileSharing TODatabase::Sharing() const {
  platform::TFileSharing s;
  switch (FMode) {
    case udbModeReadOnly: s.access = platform::TFileAccess::Read; break;
    case udbModeDenyWrite: s.denyWrite = true; break;
    case udbModeExclusive: s.denyRead = s.denyWrite = true; break;
    default: break;
  }
  return s;
}

// File order: the header, one state block per table, then for each table its back page followed by
// the mirror of its state block. With one table of 4096-byte pages the state block is at 32768,
// the region at 33280, the mirror at 37376, and data pages start from 37888. Create and Open must
// both get this layout from the same table order and page sizes.
void TODatabase::LayoutRegions() {
  int64_t r = kHeaderSize + int64_t(kStateSize) * TableCount();
  for (auto& t : FTables) {
    t->FRegion = r;
    r += t->FPageSize + kStateSize;
  }
  FRegionsEnd = r;
}

// Writes a new file from the definitions made by AddTable and AddField, then closes it; Open has
// to follow before the tables can be used.
TUdbResult TODatabase::Create() {
  if (FOpen) return udbDbOpen;
  // Header size in both descriptor forms.
  size_t v2 = kHeaderTablesAt + kTableEntrySize * FTables.size(), v3 = v2;
  for (auto& t : FTables) {
    v2 += kFieldDescSize * t->FFields.size();
    for (auto& f : t->FFields) v3 += f.name.size() + kFieldDescV3Extra;
  }
  int version = 2;
  // Version 2 is kept as long as it fits. Four tables of 255 fields need 11 + 116 + 36720 = 36847
  // bytes, more than the 31744 available, so version 3 is taken; with 10-character names that
  // needs 14407.
  if (v2 > size_t(kHeaderRead)) {
    QV_ASSERT(v3 <= size_t(kHeaderRead), "UDB/UDBLOW", "TODatabase.Create: can`t fit head (too many tables/fields)");
    version = 3;
  }
  if (!FFile.Create(FFileName, Sharing())) return udbCantOpen;

  std::vector<uint8_t> head(kHeaderSize, 0);
  // Bytes that get no value below keep the codec's encoding of zeros. The area from 0x7C00 up,
  // where the lock bytes lie, is not encoded a second time.
  FCodec->Encode(head.data(), kHeaderSize, 0);
  Put32(&head[kHeaderMagicAt], static_cast<int32_t>(kMagic));
  Put16(&head[kHeaderCodecAt], FCodec->Identifier());
  Put16(&head[kHeaderVersionAt], static_cast<uint16_t>(version));
  head[kHeaderTableCountAt] = static_cast<uint8_t>(FTables.size());
  size_t pos = kHeaderTablesAt;
  for (auto& t : FTables) {
    // Open refuses a header whose key has more fields than the table, so the count is brought into
    // range before it is stored.
    t->FKeyCount = std::min<int>(t->FKeyCount, t->FieldCount());
    uint8_t* e = &head[pos];
    e[0] = static_cast<uint8_t>(t->FName.size());
    std::memcpy(e + 1, t->FName.data(), t->FName.size());
    e[kTableKeyCountAt] = static_cast<uint8_t>(t->FKeyCount);
    Put16(e + kTablePageSizeAt, static_cast<uint16_t>(t->FPageSize));
    e[kTableFieldCountAt] = static_cast<uint8_t>(t->FieldCount());
    pos += kTableEntrySize;
  }
  for (auto& t : FTables) {
    for (auto& f : t->FFields) {
      // A new descriptor starts as the codec's encoding of zeros.
      uint8_t d[kFieldDescSize] = {};
      FCodec->Encode(d, kFieldDescSize, 0);
      d[0] = static_cast<uint8_t>(f.name.size());
      std::memcpy(d + 1, f.name.data(), f.name.size());
      if (version == 2) {
        d[kFieldTypeAt] = f.type;
        Put16(d + kFieldSizeAt, f.size);
        std::memcpy(&head[pos], d, kFieldDescSize);
        pos += kFieldDescSize;
      } else {
        size_t nl = 1 + f.name.size();
        std::memcpy(&head[pos], d, nl);
        head[pos + nl] = f.type;
        Put16(&head[pos + nl + 1], f.size);
        // Advances by the name's length plus 4: the length byte, the name, one byte of type and
        // two of size. A 10-character name takes 14 bytes.
        pos += nl + kFieldDescV3Extra - 1;
      }
    }
  }
  // The checksum covers the plain bytes from 8 on, so it must be taken before encoding. Encoding
  // then starts at 6 and hides the checksum too, while the magic word and the codec identifier in
  // bytes 0 to 5 stay readable for Open.
  Put16(&head[kHeaderChecksumAt], FCodec->Checksum(head.data(), kHeaderRead, kHeaderChecksumFrom));
  FCodec->Encode(head.data(), kHeaderRead, 6);
  FVersion = version;
  TUdbResult rc = RawWrite(0, head.data(), head.size()) ? udbOk : udbWriteError;

  LayoutRegions();
  for (auto& t : FTables) {
    if (rc) break;
    t->Prepare();
    t->FState.fill(0);
    FCodec->Encode(t->FState.data(), kStateSize, 0);
    // The first 502 bytes are the fields and the journal and must start as zeros; the last 10 keep
    // the encoded filling.
    std::memset(t->FState.data(), 0, 502);
    // WriteBlock encodes its buffer in place. A scratch copy is written so that FState stays
    // decoded for the mirror in the next loop.
    std::memcpy(t->FScratch.data(), t->FState.data(), kStateSize);
    rc = WriteBlock(t->FScratch.data(), kStateSize, kHeaderSize + int64_t(kStateSize) * t->FIndex);
  }
  for (auto& t : FTables) {
    if (rc) break;
    // The first cache slot lends its buffer as a page of the right size; it is emptied again
    // below.
    std::vector<uint8_t>& back = t->FSlots[0].buf;
    std::fill(back.begin(), back.end(), 0xFF);
    FCodec->Encode(back.data(), static_cast<uint16_t>(back.size()), 0);
    rc = WriteBlock(back.data(), t->FPageSize, t->FRegion);
    if (!rc) {
      std::memcpy(t->FScratch.data(), t->FState.data(), kStateSize);
      rc = WriteBlock(t->FScratch.data(), kStateSize, t->FRegion + t->FPageSize);
    }
  }
  FFile.Close();
  // The definitions stay for another Create; their buffers go.
  for (auto& t : FTables) {
    // With the flag cleared, Prepare sizes the buffers anew, which matters if AddField has
    // enlarged the page in between.
    t->FPrepared = false;
    t->FStateLoaded = false;
    for (auto& s : t->FSlots) {
      s.page = -1;
      s.buf.clear();
    }
    t->FLists[0].clear();
    t->FLists[1].clear();
  }
  return rc;
}

// Checks run from the plain bytes inward: magic word, codec identifier, then the checksum of the
// decoded header. A wrong password and a damaged header look the same here, so both answer
// udbWrongPassword. Opening an open database answers udbOk and changes nothing.
TUdbResult TODatabase::Open() {
  if (FOpen) return udbOk;
  if (!FFile.Open(FFileName, Sharing())) return udbCantOpen;
  auto fail = [&](TUdbResult rc) {
    FFile.Close();
    return rc;
  };
  // The read ends at 0x7C00, just before the first lock byte, so that a lock held by another
  // process does not overlap it.
  std::vector<uint8_t> head(kHeaderRead, 0);
  if (!FFile.ReadAt(0, head.data(), head.size())) return fail(udbNotUdb);
  if (static_cast<uint32_t>(Get32(&head[kHeaderMagicAt])) != kMagic) return fail(udbNotUdb);
  if (Get16(&head[kHeaderCodecAt]) != FCodec->Identifier()) return fail(udbUnknownDecoder);
  FCodec->Decode(head.data(), kHeaderRead, 6);
  if (FCodec->Checksum(head.data(), kHeaderRead, kHeaderChecksumFrom) != Get16(&head[kHeaderChecksumAt])) return fail(udbWrongPassword);
  const int n = head[kHeaderTableCountAt];
  // The field descriptors start after the last table entry and run on without a break from one
  // table to the next, so pos is carried through the whole loop below.
  size_t pos = kHeaderTablesAt + kTableEntrySize * size_t(n);
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = &head[kHeaderTablesAt + kTableEntrySize * i];
    if (e[0] > kMaxTableName || Get16(e + kTablePageSizeAt) % 512 != 0 || e[kTableKeyCountAt] > e[kTableFieldCountAt]) return fail(udbWrongPassword);
  }
  const int version = Get16(&head[kHeaderVersionAt]);
  if (version > 3) return fail(udbOlderVersion);

  // Up to this point a refused file leaves the definitions from AddTable in place; from here on
  // they are replaced by those of the file.
  DestroyTables();
  // Every descriptor is checked against the header's end and the type's
  // size, so that a damaged header never leads to a read out of bounds.
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = &head[kHeaderTablesAt + kTableEntrySize * i];
    auto t = std::make_unique<TOTable>(*this, i);
    t->FFromFile = true;
    t->FName.assign(reinterpret_cast<const char*>(e + 1), e[0]);
    t->FKeyCount = e[kTableKeyCountAt];
    t->FPageSize = Get16(e + kTablePageSizeAt);
    const int fields = e[kTableFieldCountAt];
    bool bad = t->FPageSize < 512;
    for (int f = 0; f < fields && !bad; ++f) {
      TUdbFieldInfo fi;
      // In version 3 the length of a descriptor depends on its first byte. If pos is already at
      // the end, 0 is used in place of that byte, and the bounds check that follows rejects the
      // descriptor.
      size_t need = version < 3 ? kFieldDescSize
                                 : (pos < head.size() ? size_t(head[pos]) : 0) + kFieldDescV3Extra;
      if (pos + need > head.size()) {
        bad = true;
        break;
      }
      const uint8_t nameLen = head[pos];
      if (nameLen > kMaxFieldName) {
        bad = true;
        break;
      }
      fi.name.assign(reinterpret_cast<const char*>(&head[pos + 1]), nameLen);
      size_t tp = version < 3 ? pos + kFieldTypeAt : pos + 1 + nameLen;
      fi.type = head[tp];
      fi.size = Get16(&head[tp + 1]);
      pos += need;
      if (fi.type > FTCOMP) bad = true;
      else if (fi.type == FTSTRING) bad = fi.size < 1 || fi.size > 256;
      else if (fi.type != FTBINARY) bad = fi.size != UdbStoredSize(fi.type, 0);
      fi.offset = t->FRecSize;
      t->FRecSize += fi.size;
      t->FFields.push_back(fi);
    }
    // At least one record and the page header must fit in a page, otherwise the division below
    // would give no records per page.
    if (!bad && t->FRecSize + kPageHeader > t->FPageSize) bad = true;
    if (bad) {
      DestroyTables();
      return fail(udbWrongPassword);
    }
    // Pages of 4096 bytes with 100-byte records hold 4090 / 100 = 40 records; the 90 bytes left
    // over stay unused. A table without fields gets 0 instead of a division by zero.
    t->FRpp = t->FRecSize > 0 ? (t->FPageSize - kPageHeader) / t->FRecSize : 0;
    FTables.push_back(std::move(t));
  }
  FVersion = version;
  LayoutRegions();
  // Set before the recovery loop, because Recover calls Lock, which refuses to work on a closed
  // database. A failed recovery does not fail Open; the result is kept with its table.
  FOpen = true;
  FDirty = false;
  for (auto& t : FTables) t->FRecoveryResult = t->Recover();
  return udbOk;
}

void TODatabase::DestroyTables() { FTables.clear(); }

// Ends the session and drops the table definitions, so pointers obtained from Table are invalid
// afterwards. The close hook runs first, while the tables and the file can still be used.
TUdbResult TODatabase::Close() {
  if (!FOpen) return udbOk;
  if (FCloseHook) FCloseHook();
  for (auto& t : FTables) {
    t->FlushHeldPrimary();
    if (t->FLockCount > 0) {
      // Setting the count to 1 lets a single Unlock release the byte, however deeply the locks
      // were nested.
      t->FLockCount = 1;
      t->Unlock();
    }
  }
  DestroyTables();
  if (FDbLockCount > 0) {
    FDbLockCount = 1;
    UnlockDb();
  }
  FFile.Close();
  FOpen = false;
  return udbOk;
}

TOTable* TODatabase::Table(int index) {
  if (index < 0 || index >= TableCount()) return nullptr;
  return FTables[index].get();
}

// Each of the three out pointers may be null when the caller does not need the value.
TUdbResult TODatabase::TableInfo(int table, std::string* name, int* keyCount, int* pageSize) const {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  const TOTable& t = *FTables[table];
  if (name) *name = t.FName;
  if (keyCount) *keyCount = t.FKeyCount;
  if (pageSize) *pageSize = t.FPageSize;
  return udbOk;
}

// The result pointer must not be null here, unlike those of TableInfo.
TUdbResult TODatabase::FieldCount(int table, int* count) const {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  *count = FTables[table]->FieldCount();
  return udbOk;
}

TUdbResult TODatabase::FieldInfo(int table, int field, std::string* name, int* type, int* size) const {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  const TOTable& t = *FTables[table];
  if (field < 0 || field >= t.FieldCount()) return udbFieldNotFound;
  if (name) *name = t.FFields[field].name;
  if (type) *type = t.FFields[field].type;
  if (size) *size = t.FFields[field].size;
  return udbOk;
}

TUdbResult TODatabase::RecordSize(int table, int* size) const {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  *size = FTables[table]->FRecSize;
  return udbOk;
}

TUdbResult TODatabase::RecordsPerPage(int table, int* rpp) const {
  if (table < 0 || table >= TableCount()) return udbTableNotFound;
  *rpp = FTables[table]->FRpp;
  return udbOk;
}

int TODatabase::FindTable(std::string_view name) const {
  for (int i = 0; i < TableCount(); ++i)
    if (UdbSameText(FTables[i]->FName, name)) return i;
  return -1;
}

// FDirty is cleared after a successful flush; after a failure it still marks unflushed writes.
TUdbResult TODatabase::Flush() {
  if (!FOpen) return udbDbClosed;
  if (!FFile.Flush()) return udbWriteError;
  FDirty = false;
  return udbOk;
}

// The block writes of this engine pass here. A write hook that answers false stops the write
// before the file is touched, and the caller sees a failed write.
bool TODatabase::RawWrite(int64_t pos, const void* data, size_t len) {
  if (FWriteHook && !FWriteHook(pos, len)) return false;
  return FFile.WriteAt(pos, data, len);
}

// Reads and decodes a block, leaving its checksum in bytes 0 and 1. The two failures differ in
// their consequences: udbPageCorrupted makes callers repair the chain and give up data,
// udbReadError leaves everything as it is.
TUdbResult TODatabase::ReadBlock(uint8_t* buf, int32_t len, int64_t pos) {
  auto readOnce = [&]() -> TUdbResult {
    if (pos < 0 || !FFile.ReadAt(pos, buf, size_t(len))) {
      int64_t size = FFile.Size();
      // A file that ends before the block does has lost it for good, which counts as corruption;
      // any other failed read may be temporary.
      return (size >= 0 && size < pos + len) || pos < 0 ? udbPageCorrupted : udbReadError;
    }
    FCodec->Decode(buf, static_cast<uint16_t>(len), 0);
    return udbOk;
  };
  if (TUdbResult rc = readOnce()) return rc;
  uint16_t stored = Get16(buf), computed = FCodec->Checksum(buf, static_cast<uint16_t>(len), 2);
  if (stored == computed) return udbOk;
  // A bad checksum is read a second time. The same wrong result twice means the file itself is
  // damaged; a different result means the reads are unstable, so no repair is set off by it.
  if (TUdbResult rc = readOnce()) return rc;
  uint16_t stored2 = Get16(buf), computed2 = FCodec->Checksum(buf, static_cast<uint16_t>(len), 2);
  if (stored2 != stored || computed2 != computed) return udbReadError;
  return udbPageCorrupted;
}

// Encodes buf in place, so the caller's plain bytes are gone afterwards. The first two bytes are
// overwritten with the checksum of the rest. Positions are stored as signed 32-bit numbers, hence
// the 2 GB limit.
TUdbResult TODatabase::WriteBlock(uint8_t* buf, int32_t len, int64_t pos) {
  if (pos < 0 || pos >= int64_t(0x7FFFFFFF) - len) return udbWriteError;
  Put16(buf, FCodec->Checksum(buf, static_cast<uint16_t>(len), 2));
  FCodec->Encode(buf, static_cast<uint16_t>(len), 0);
  if (!RawWrite(pos, buf, size_t(len))) return udbWriteError;
  FDirty = true;
  return udbOk;
}

TUdbResult TODatabase::LockByte(int64_t pos) {
  // Read-only handles take a shared lock, so that they do not shut one another out.
  const bool exclusive = FMode != udbModeReadOnly;
  const int64_t started = platform::Clock().NowMs();
  bool logged = false;
  for (;;) {
    switch (FFile.TryLockByte(pos, exclusive)) {
      case platform::TLockResult::Locked: return udbOk;
      case platform::TLockResult::Failed: return udbLockError;
      case platform::TLockResult::Busy: break;
    }
    // Another process holds the byte: wait without limit, but say so.
    if (!logged && platform::Clock().NowMs() - started > kLockWaitLogMs) {
      logged = true;
      LogMessage(kLogAreaGeneral, "UDB: waiting for lock byte " + std::to_string(pos) + " of " + FFileName);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TUdbResult TODatabase::UnlockByte(int64_t pos) { return FFile.UnlockByte(pos) ? udbOk : udbReadError; }

// Locks nest by count, and the byte is taken on the first call alone. The count rises before the
// attempt and is taken back if that fails. In exclusive mode the calls are counted but the file is
// not touched.
TUdbResult TODatabase::LockDb() {
  if (FDbLockCount++ > 0 || FMode == udbModeExclusive) return udbOk;
  TUdbResult rc = LockByte(kDbLockByte);
  if (rc) FDbLockCount--;
  return rc;
}

TUdbResult TODatabase::UnlockDb() {
  if (FDbLockCount <= 0) return udbOk;
  if (--FDbLockCount > 0 || FMode == udbModeExclusive) return udbOk;
  return UnlockByte(kDbLockByte);
}

int64_t TODatabase::AppendPos() const {
  int64_t size = FFile.Size();
  // Rounds down to a multiple of 512, so a partial block left at the end by an interrupted append
  // is overwritten: a size of 40000 gives 39936. A size of -1 gives 0x7FFFFE00, which the 2 GB
  // checks in Grow and WriteBlock refuse.
  int64_t x = size & 0x7FFFFE00;
  // A file cut short must not make new pages overwrite the table regions.
  return std::max(x, FRegionsEnd);
}

// ============================= TOTable ====================================

TOTable::TOTable(TODatabase& db, int index) : FDb(db), FIndex(index) {}

TOTable::~TOTable() = default;

int TOTable::FindField(std::string_view name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (UdbSameText(FFields[i].name, name)) return i;
  return -1;
}

// Offsets in the state block: 2 and 6 are the page counts of lists 0 and 1, 10 and 14 their first
// positions, 18 the record count, 22 the bytes used in list 1, 26 the change counter, 30 the
// snapshot position. Byte 46 holds the pending flags, 47 the list, 48 the page, 52 and 56 a record
// range, 60 the target position of a pending page. The journal starts at 80.
int32_t TOTable::S32(int off) const { return Get32(&FState[off]); }
void TOTable::SetS32(int off, int32_t v) { Put32(&FState[off], v); }

void TOTable::Prepare() {
  if (FPrepared) return;
  // Pages of 4096 bytes get 64 slots and pages of 16384 get 16; pages of 65024 would get 4 and are
  // raised to 8. Slots past the first 8 receive their buffer in VictimSlot, when they are first
  // used.
  FSlotCount = std::clamp(kCacheBytes / std::max(FPageSize, 1), kMinCacheSlots, kCacheSlots);
  for (int i = 0; i < kCacheSlots; ++i) {
    if (i < kMinCacheSlots) FSlots[i].buf.assign(size_t(FPageSize), 0);
    else FSlots[i].buf.clear();
    FSlots[i].page = -1;
  }
  // Room for the state block, the back page and the mirror in file order, so that one write can
  // cover two or all three of them.
  FStateWrite.assign(size_t(kStateSize + FPageSize + kStateSize), 0);
  FHeldPrimary = false;
  FBackKnown = false;
  FRecBuf.assign(size_t(FPageSize), 0);
  FKeyBuf.assign(size_t(std::max(FRecSize, 1)), 0);
  FPrepared = true;
}

bool TOTable::CheckOpen() const { return FDb.FOpen; }

// A page must start on a multiple of 512 behind the table regions and end below 2 GB. Positions
// come from the file, so they are tested here before use.
bool TOTable::PlausiblePagePos(int64_t pos) const {
  return pos >= FDb.FRegionsEnd && pos % 512 == 0 && pos <= int64_t(0x7FFFFFFF) - FPageSize;
}

bool TOTable::PlausibleState(const uint8_t* s) const {
  // Values no write of the engine can produce; a copy holding them is
  // treated like one whose checksum failed.
  const int32_t pages0 = Get32(s + 2), pages1 = Get32(s + 6), recs = Get32(s + 18), used = Get32(s + 22);
  const int64_t maxPages = int64_t(0x7FFFFFFF) / FPageSize;
  if (pages0 < 0 || pages1 < 0 || pages0 > maxPages || pages1 > maxPages) return false;
  // Three pages of 40 records can hold no more than 120 records.
  if (recs < 0 || int64_t(recs) > int64_t(pages0) * FRpp) return false;
  if (used < 0 || int64_t(used) > int64_t(pages1) * FPageSize) return false;
  if ((pages0 > 0 && !PlausiblePagePos(Get32(s + 10))) || (pages1 > 0 && !PlausiblePagePos(Get32(s + 14))))
    return false;
  if (s[47] > 1 || s[80] > kJournalEntries || s[81] >= kJournalEntries) return false;
  return true;
}

TUdbResult TOTable::ReadStateCopy(uint8_t* buf, int64_t pos) {
  TUdbResult rc = FDb.ReadBlock(buf, kStateSize, pos);
  if (rc == udbOk && !PlausibleState(buf)) rc = udbPageCorrupted;
  return rc;
}

// Appends to a ring of 21 entries of 20 bytes, which fills bytes 82 to 501. An entry is the event
// and a copy of bytes 46 to 63, so those fields must be set before the call. It changes memory
// alone; the caller has to write the state.
void TOTable::AddJournal(uint16_t event) {
  uint8_t idx = static_cast<uint8_t>((FState[81] + 1) % kJournalEntries);
  FState[81] = idx;
  if (FState[80] < kJournalEntries) FState[80]++;
  uint8_t* e = &FState[82 + 20 * idx];
  Put16(e, event);
  std::memcpy(e + 2, &FState[46], 18);
}

// Reads both state copies and the back page in one go where they are adjacent. A false answer
// means no more than that LoadState must read the copies one by one. It must not run while a state
// block is held back, because that block waits in the same buffer and would be overwritten.
bool TOTable::ReadBothStates(uint8_t* primary, uint8_t* mirror) {
  FBackKnown = false;
  // A back page up to 16 KiB costs less read along than a second read.
  if (FHeldPrimary || !PrimaryBeforeRegion() || !FDb.FMergeWrites || FPageSize > 16384) return false;
  uint8_t* const span = FStateWrite.data();
  if (!FDb.FFile.ReadAt(FRegion - kStateSize, span, FStateWrite.size())) return false;
  std::memcpy(primary, span, size_t(kStateSize));
  std::memcpy(mirror, span + kStateSize + FPageSize, size_t(kStateSize));
  for (uint8_t* copy : {primary, mirror}) {
    FDb.FCodec->Decode(copy, kStateSize, 0);
    if (Get16(copy) != FDb.FCodec->Checksum(copy, kStateSize, 2) || !PlausibleState(copy)) return false;
  }
  // Both copies sound: the back page read with them is the file's.
  FBackKnown = true;
  return true;
}

TUdbResult TOTable::LoadState() {
  Prepare();
  const int64_t primary = kHeaderSize + int64_t(kStateSize) * FIndex;
  const int64_t mirror = FRegion + FPageSize;
  std::array<uint8_t, 512> a, b;
  TUdbResult ra = udbOk, rb = udbOk;
  if (!ReadBothStates(a.data(), b.data())) {
    ra = ReadStateCopy(a.data(), primary);
    rb = ReadStateCopy(b.data(), mirror);
  }
  // If both copies are sound the first one wins, even where they differ. WritePage writes the
  // mirror first, so after a cut between the two writes the first copy still describes the file
  // before the page was touched.
  if (ra == udbOk && rb == udbOk) {
    FState = a;
    return udbOk;
  }
  // A copy that could not be read may still be sound, so nothing is written over it.
  if (ra == udbReadError || rb == udbReadError) return udbReadError;
  if (ra != udbOk && rb != udbOk) {
    // Both copies lost: the table starts again empty.
    FState.fill(0);
    SetS32(56, 3);
    AddJournal(udbEvStateRebuilt);
    FLists[0].clear();
    FLists[1].clear();
    EmptyCache();
    WriteState();
    return udbHeadCorrupted;
  }
  FState = ra == udbOk ? a : b;
  // Offset 56 tells the journal what was lost: 1 the state block, 2 its mirror, 3 (above) both.
  SetS32(56, ra == udbOk ? 2 : 1);
  AddJournal(udbEvStateRebuilt);
  return WriteState();
}

// Once more than 8 page positions are known and no snapshot exists, one is written. It is flushed
// before the caller writes a state block that names it, so that the state does not reach the disk
// ahead of the snapshot.
void TOTable::SnapshotBeforeState() {
  if (S32(30) == 0 && FLists[0].size() > 8) {
    FlushHeldPrimary();
    WriteSnapshot();
    FDb.FFile.Flush();
  }
}

void TOTable::EncodeState(const uint8_t* state, uint8_t* dest) const {
  std::memcpy(dest, state, kStateSize);
  Put16(dest, FDb.FCodec->Checksum(dest, kStateSize, 2));
  FDb.FCodec->Encode(dest, kStateSize, 0);
}

TUdbResult TOTable::WritePrimaryState(const uint8_t* encoded) {
  if (!FDb.RawWrite(kHeaderSize + int64_t(kStateSize) * FIndex, encoded, size_t(kStateSize))) return udbWriteError;
  FDb.FDirty = true;
  return udbOk;
}

TUdbResult TOTable::WriteState() {
  SnapshotBeforeState();
  // A state block held back from the last page is superseded by this one.
  FHeldPrimary = false;
  if (FBackKnown && PrimaryBeforeRegion() && FDb.FMergeWrites) {
    // The state, the back page as the file holds it and the mirror: one
    // write, the state first, as two writes would leave them.
    uint8_t* const primary = FStateWrite.data();
    EncodeState(FState.data(), primary);
    std::memcpy(primary + kStateSize + FPageSize, primary, size_t(kStateSize));
    // Cleared before the write and set again after it succeeds: once a write has failed, the
    // buffer can no longer be taken for what the file holds.
    FBackKnown = false;
    if (!FDb.RawWrite(FRegion - kStateSize, primary, FStateWrite.size())) return udbWriteError;
    FDb.FDirty = true;
    FBackKnown = true;
    return udbOk;
  }
  // Without the merged write the two copies go out one after the other, so a cut during either
  // leaves the other one whole.
  EncodeState(FState.data(), FScratch.data());
  if (TUdbResult rc = WritePrimaryState(FScratch.data())) return rc;
  // The mirror holds the same bytes: the block encoded once is written twice.
  if (!FDb.RawWrite(FRegion + FPageSize, FScratch.data(), size_t(kStateSize))) return udbWriteError;
  return udbOk;
}

// The held block waits, already encoded, at the front of FStateWrite. Code that reuses that part
// of the buffer must flush the block or replace it with a newer state.
TUdbResult TOTable::FlushHeldPrimary() {
  if (!FHeldPrimary) return udbOk;
  FHeldPrimary = false;
  return WritePrimaryState(FStateWrite.data());
}

void TOTable::EmptyCache() {
  for (auto& s : FSlots) s.page = -1;
}

TUdbResult TOTable::Refresh() {
  // In these modes no other process can write, so after the first load the state in memory is the
  // current one and needs no reading.
  if ((FDb.FMode == udbModeDenyWrite || FDb.FMode == udbModeExclusive) && FStateLoaded) return udbOk;
  const bool first = !FStateLoaded;
  // Taken before LoadState overwrites FState. An equal change counter afterwards means that nobody
  // wrote in between, and the cached pages stay valid.
  const int32_t oldCounter = S32(26), oldSnap = S32(30);
  TUdbResult rc = LoadState();
  FLoadResult = rc;
  if (rc != udbOk && rc != udbHeadCorrupted) return rc;
  FStateLoaded = true;
  const bool changed = first || S32(26) != oldCounter;
  if (changed) {
    EmptyCache();
    // Another process may have cut a chain: keep only what still matches.
    for (int k = 0; k < 2; ++k) {
      auto& l = FLists[k];
      if (!l.empty() && l[0] != FirstPos(k)) l.clear();
      if (l.size() > size_t(PageCount(k))) l.resize(size_t(PageCount(k)));
    }
  }
  if (S32(30) != 0 && (changed || S32(30) != oldSnap)) ReadSnapshot();
  return rc;
}

// Loads known page positions, so that PagePosition need not walk the chain from its start. A
// snapshot that fails a check is no error: its position is set to 0 in memory and the chain is
// walked instead.
TUdbResult TOTable::ReadSnapshot() {
  const int64_t pos = S32(30);
  std::vector<uint8_t> snap(kSnapshotSize);
  bool valid = pos >= FDb.FRegionsEnd && FDb.ReadBlock(snap.data(), kSnapshotSize, pos) == udbOk;
  int32_t n = valid ? Get32(&snap[4]) : 0;
  valid = valid && Get16(&snap[2]) == FIndex && n >= 1 && n <= kSnapshotMax && Get32(&snap[8]) == FirstPos(0) &&
          n <= PageCount(0);
  for (int32_t i = 0; valid && i < n; ++i) valid = PlausiblePagePos(Get32(&snap[8 + 4 * i]));
  if (!valid) {
    SetS32(30, 0);
    return udbOk;
  }
  // A snapshot is taken over if it knows more pages than the list does; a longer list is kept.
  if (size_t(n) > FLists[0].size()) {
    FLists[0].resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) FLists[0][i] = Get32(&snap[8 + 4 * i]);
  }
  return udbOk;
}

TUdbResult TOTable::WriteSnapshot() {
  if (TUdbResult rc = FlushHeldPrimary()) return rc;
  std::vector<uint8_t> snap(kSnapshotSize, 0);
  // A block of 49152 bytes less 8 for its head holds 12286 positions of 4 bytes. Pages past that
  // are found by walking on from the last one stored.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(FLists[0].size(), kSnapshotMax));
  Put16(&snap[2], static_cast<uint16_t>(FIndex));
  Put32(&snap[4], n);
  for (int32_t i = 0; i < n; ++i) Put32(&snap[8 + 4 * i], FLists[0][i]);
  if (S32(30) != 0) {
    TUdbResult rc = FDb.WriteBlock(snap.data(), kSnapshotSize, S32(30));
    if (rc) SetS32(30, 0);
    return rc;
  }
  // A first snapshot is appended to the file. The database lock keeps other tables and processes
  // from choosing the same position. The new position is set in memory alone, and the caller must
  // write the state.
  if (TUdbResult rc = FDb.LockDb()) return rc;
  const int64_t x = FDb.AppendPos();
  TUdbResult rc = FDb.WriteBlock(snap.data(), kSnapshotSize, x);
  if (!rc) SetS32(30, static_cast<int32_t>(x));
  FDb.UnlockDb();
  return rc;
}

TUdbResult TOTable::Lock() {
  if (!CheckOpen()) return udbDbClosed;
  if (FLockCount > 0) {
    FLockCount++;
    return udbOk;
  }
  if (FDb.FMode != udbModeExclusive) {
    if (TUdbResult rc = FDb.LockByte(kTableLockBase + FIndex)) return rc;
  }
  // Set before Refresh, so that the Unlock on failure finds a lock to release. A nested Lock
  // returns earlier and does not read the state again.
  FLockCount = 1;
  TUdbResult rc = Refresh();
  if (rc != udbOk && rc != udbHeadCorrupted) {
    Unlock();
    return rc;
  }
  return udbOk;
}

TUdbResult TOTable::Unlock() {
  // Whatever the table wrote is in the file before another handle may look.
  FlushHeldPrimary();
  if (FLockCount <= 0) return udbOk;
  if (--FLockCount > 0) return udbOk;
  if (FDb.FMode == udbModeExclusive || !FDb.FFile.IsOpen()) return udbOk;
  return FDb.UnlockByte(kTableLockBase + FIndex);
}

// Finds the position of page n, extending the list of known positions as far as needed. On
// corruption the chain has already been repaired on return, so page counts the caller took earlier
// may no longer hold.
TUdbResult TOTable::PagePosition(int list, int32_t n, int32_t* pos) {
  if (n < 0 || n >= PageCount(list)) return udbRecordNotFound;
  auto& l = FLists[list];
  if (l.empty()) l.push_back(FirstPos(list));
  std::vector<uint8_t> page;
  // Bytes 2 to 5 of a page give the position of the next one. With pages 0 to 4 known, asking for
  // page 9 reads pages 4 to 8.
  while (l.size() <= size_t(n)) {
    const int32_t at = static_cast<int32_t>(l.size()) - 1;
    TUdbResult rc = PlausiblePagePos(l.back()) ? udbOk : udbPageCorrupted;
    if (!rc) {
      page.resize(static_cast<size_t>(FPageSize));
      rc = FDb.ReadBlock(page.data(), FPageSize, l.back());
    }
    // The repair discards data, so it follows proven corruption and not a mere read error.
    if (rc == udbPageCorrupted) {
      RepairChain(list, at);
      return udbPageCorrupted;
    }
    if (rc) return rc;
    l.push_back(Get32(&page[2]));
  }
  if (!PlausiblePagePos(l[n])) {
    RepairChain(list, n);
    return udbPageCorrupted;
  }
  *pos = l[n];
  return udbOk;
}

int TOTable::VictimSlot() {
  int s = -1;
  for (int i = 0; i < FSlotCount && s < 0; ++i)
    if (FSlots[i].page < 0) s = i;
  // With no slot free, the one after the last used is taken, wrapping from the last slot to the
  // first.
  if (s < 0) s = (FMru + 1) % FSlotCount;
  // Marked empty before it is filled, so that a failed read leaves no slot claiming a page it does
  // not hold.
  FSlots[s].page = -1;
  if (FSlots[s].buf.size() != size_t(FPageSize)) FSlots[s].buf.assign(size_t(FPageSize), 0);
  return s;
}

// The slot index is good until the next call that may load a page or empty the cache; after that
// the slot can hold something else.
TUdbResult TOTable::GetPage(int list, int32_t n, int* slot) {
  Prepare();
  // Records are mostly read a page at a time: the last page used first.
  if (FSlots[FMru].page == n && FSlots[FMru].list == list) {
    *slot = FMru;
    return udbOk;
  }
  for (int i = 0; i < FSlotCount; ++i) {
    if (FSlots[i].page == n && FSlots[i].list == list) {
      FMru = i;
      *slot = i;
      return udbOk;
    }
  }
  int32_t pos;
  if (TUdbResult rc = PagePosition(list, n, &pos)) return rc;
  const int s = VictimSlot();
  TUdbResult rc = FDb.ReadBlock(FSlots[s].buf.data(), FPageSize, pos);
  if (rc) {
    if (rc == udbPageCorrupted) RepairChain(list, n);
    return rc;
  }
  FSlots[s].list = list;
  FSlots[s].page = n;
  FMru = s;
  *slot = s;
  return udbOk;
}

// A page goes to the back page first, with the state block naming it as
// pending in the mirror that follows the back page in the file (one write),
// then the state block itself, then the page in place. The mirror is read
// only when the state block itself is damaged, and what it names then is
// still true: the back page it was written with, the page in place either
// still old or the same bytes. The pending mark is cleared before the back
// page is written again (TPageFinish says by whom and in which copies).
//
// Where the state block lies just before the back page (a table alone in its
// file), the cleared state after a page is held back and goes out at the
// front of the next page's back-page write: the file's order is then the
// order of the two writes, so a write cut short leaves the state cleared
// before any byte of the back page changes, as two writes would.
TUdbResult TOTable::WritePage(int list, int32_t n, int slot, TPageFinish finish) {
  Prepare();
  int32_t x, next = kNoNextPage;
  if (TUdbResult rc = PagePosition(list, n, &x)) return rc;
  // The link is set from the page list and not taken from the buffer, so callers need not fill it
  // in. The last page gets kNoNextPage.
  if (n + 1 < PageCount(list)) {
    if (TUdbResult rc = PagePosition(list, n + 1, &next)) return rc;
  }
  TSlot& s = FSlots[slot];
  // The slot counts as empty until the page is in place; after a failed write the next GetPage
  // reads the file again.
  s.page = -1;
  Put32(&s.buf[2], next);
  // The page is encoded in a copy, so that the slot keeps it decoded (with
  // its checksum, as a read would leave it) without decoding it again.
  Put16(&s.buf[0], FDb.FCodec->Checksum(s.buf.data(), static_cast<uint16_t>(FPageSize), 2));
  uint8_t* const primary = FStateWrite.data();
  uint8_t* const page = primary + kStateSize;
  uint8_t* const state = page + FPageSize;
  FBackKnown = false;
  std::memcpy(page, s.buf.data(), size_t(FPageSize));
  FDb.FCodec->Encode(page, static_cast<uint16_t>(FPageSize), 0);
  // This must come before the copy of the state, because it may set the snapshot position that the
  // copy has to carry. It may also flush the held block, so FHeldPrimary is read after it.
  SnapshotBeforeState();
  // The state block names the page only once the back page holds it.
  std::array<uint8_t, kStateSize> pending = FState;
  // Bit 1 says that a page is pending; with the list, the page number and the target position,
  // Recover can copy the back page to its place.
  pending[46] |= 1;
  pending[47] = static_cast<uint8_t>(list);
  Put32(&pending[48], n);
  Put32(&pending[60], x);
  EncodeState(pending.data(), state);
  const bool withHeld = FHeldPrimary;
  FHeldPrimary = false;
  // With a held block the write starts 512 bytes earlier. For a single table of 4096-byte pages
  // that is 5120 bytes from 32768 instead of 4608 from 33280.
  const int64_t from = withHeld ? FRegion - kStateSize : FRegion;
  if (!FDb.RawWrite(from, withHeld ? primary : page, size_t(FRegion + FPageSize + kStateSize - from)))
    return udbWriteError;
  FDb.FDirty = true;
  FBackKnown = true;
  FState = pending;
  if (TUdbResult rc = WritePrimaryState(state)) return rc;
  // The page itself comes last. If this write is cut short, the state block is already marked and
  // the back page is complete, so Recover can repeat it.
  if (!FDb.RawWrite(x, page, size_t(FPageSize))) return udbWriteError;
  s.list = list;
  s.page = n;
  FState[46] &= ~1;
  // The new counter value tells other processes that their cached pages are out of date.
  SetS32(26, S32(26) + 1);
  switch (finish) {
    case TPageFinish::Both: return WriteState();
    case TPageFinish::Primary:
      EncodeState(FState.data(), primary);
      // The cleared state waits for the next page write; Unlock, Grow and other callers of
      // FlushHeldPrimary write it if no page follows.
      if (PrimaryBeforeRegion() && FDb.FMergeWrites) {
        FHeldPrimary = true;
        return udbOk;
      }
      return WritePrimaryState(primary);
    case TPageFinish::ByCaller: return udbOk;
  }
  return udbOk;
}

// Writes a whole page from data, which must hold FPageSize bytes and must not lie in the chosen
// cache slot. Its checksum and link are replaced by WritePage.
TUdbResult TOTable::WritePageData(int list, int32_t n, const uint8_t* data, TPageFinish finish) {
  // The slot that held the page, or any slot; its old content goes.
  int s = -1;
  for (int i = 0; i < FSlotCount && s < 0; ++i)
    if (FSlots[i].page == n && FSlots[i].list == list) s = i;
  if (s < 0) s = VictimSlot();
  std::memcpy(FSlots[s].buf.data(), data, size_t(FPageSize));
  FMru = s;
  return WritePage(list, n, s, finish);
}

// Appends m pages to a list in one run at the end of the file. The page count and the list change
// after all new pages are written, so a failure before that leaves bytes nobody refers to.
TUdbResult TOTable::Grow(int list, int32_t m) {
  if (m <= 0) return udbOk;
  if (TUdbResult rc = FlushHeldPrimary()) return rc;
  if (TUdbResult rc = FDb.LockDb()) return rc;
  TUdbResult rc = udbOk;
  const int32_t old = PageCount(list);
  int lastSlot = -1;
  // The old last page must be linked to the first new one, so it is loaded first. If it turns out
  // damaged, its chain is repaired and Grow returns the error without adding pages.
  if (old > 0) rc = GetPage(list, old - 1, &lastSlot);
  auto& l = FLists[list];
  if (!rc && l.size() > size_t(PageCount(list))) l.resize(size_t(PageCount(list)));
  if (!rc && old > 0 && l.size() < size_t(old)) {
    int32_t dummy;
    rc = PagePosition(list, old - 1, &dummy);
  }
  const int64_t x = FDb.AppendPos();
  if (!rc && x + int64_t(m) * FPageSize >= 0x7FFFFFFF) rc = udbWriteError;
  std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
  for (int32_t i = 0; i < m && !rc; ++i) {
    const int64_t at = x + int64_t(i) * FPageSize;
    std::fill(page.begin(), page.end(), 0xFF);
    // From 37888 with 4096-byte pages, two pages lie at 37888 and 41984 and point to 41984 and
    // 46080. The last link points past the run; the page count, not the link, says where the chain
    // ends.
    Put32(&page[2], static_cast<int32_t>(at + FPageSize));
    rc = FDb.WriteBlock(page.data(), FPageSize, at);
  }
  if (!rc) {
    for (int32_t i = 0; i < m; ++i) l.push_back(static_cast<int32_t>(x + int64_t(i) * FPageSize));
    if (old == 0) {
      SetS32(list == 0 ? 2 : 6, m);
      SetS32(list == 0 ? 10 : 14, static_cast<int32_t>(x));
    } else {
      // Raised before WritePage, which would otherwise take the old last page for the end of the
      // chain and leave it unlinked.
      SetS32(list == 0 ? 2 : 6, old + m);
      // The slot may have been reused while walking; reload if so.
      if (FSlots[lastSlot].page != old - 1 || FSlots[lastSlot].list != list) rc = GetPage(list, old - 1, &lastSlot);
      if (!rc) rc = WritePage(list, old - 1, lastSlot, TPageFinish::Both);
    }
  }
  if (!rc && list == 0 && l.size() > 8) WriteSnapshot();
  if (!rc) rc = WriteState();
  FDb.UnlockDb();
  return rc;
}

// Takes damaged page n out of its chain and always answers udbPageCorrupted, the result for the
// caller's own request. List 1 keeps its length if the next page is known, list 0 closes the gap,
// and if nothing known follows, the chain ends before n.
TUdbResult TOTable::RepairChain(int list, int32_t n) {
  FlushHeldPrimary();
  auto& l = FLists[list];
  const int32_t count = PageCount(list);
  if (n < 0 || n >= count) return udbPageCorrupted;
  FState[47] = static_cast<uint8_t>(list);
  SetS32(48, n);
  SetS32(52, 0);
  SetS32(56, 0);
  EmptyCache();
  // The link inside the damaged page is lost, so the chain can be joined again if the next
  // position is already in the list.
  const bool nextKnown = l.size() > size_t(n) + 1;
  const bool hasAfter = n + 1 < count && nextKnown;
  if (list == 1) {
    if (hasAfter && l.size() > size_t(n)) {
      // The page's bytes are gone; the blobs after it stay where they are.
      std::vector<uint8_t> page(size_t(FPageSize), 0xFF);
      Put32(&page[2], l[n + 1]);
      if (PlausiblePagePos(l[n])) FDb.WriteBlock(page.data(), FPageSize, l[n]);
    } else {
      SetS32(6, n);
      if (S32(22) > n * FPageSize) SetS32(22, n * FPageSize);
      if (l.size() > size_t(n)) l.resize(size_t(n));
    }
  } else if (hasAfter) {
    int32_t good = -1;
    std::vector<uint8_t> page(static_cast<size_t>(FPageSize));
    // Unreadable pages just before n are dropped with it, since the link must be written into a
    // readable page. On success page holds that page's decoded bytes for the re-linking below.
    for (int32_t j = n - 1; j >= 0 && good < 0; --j) {
      if (size_t(j) < l.size() && PlausiblePagePos(l[j]) && FDb.ReadBlock(page.data(), FPageSize, l[j]) == udbOk)
        good = j;
    }
    const int32_t nextPos = l[n + 1];
    if (good < 0) SetS32(10, nextPos);
    const int32_t dropped = n - good;  // pages good+1 .. n
    // With page 5 damaged, page 4 unreadable and 40 records per page, good is 3 and dropped is 2.
    // The loss starts at record 160; of 250 records 80 go and 170 remain.
    const int64_t firstLost = int64_t(good + 1) * FRpp;
    const int64_t lost = std::max<int64_t>(0, std::min<int64_t>(int64_t(dropped) * FRpp, Count() - firstLost));
    l.erase(l.begin() + (good + 1), l.begin() + (n + 1));
    SetS32(2, count - dropped);
    if (lost > 0) SetS32(18, static_cast<int32_t>(Count() - lost));
    // The old snapshot still lists the dropped pages, so the states written meanwhile must not
    // name it. Its position is restored at the end and the snapshot is rewritten there.
    const int32_t snap = S32(30);
    SetS32(30, 0);
    if (good >= 0) {
      // Re-link the last good page past the dropped ones.
      WritePageData(0, good, page.data(), TPageFinish::Both);
      // WritePageData has put the re-linked page's number here; the damaged page is set again for
      // the journal.
      FState[47] = static_cast<uint8_t>(list);
      SetS32(48, n);
    }
    if (lost > 0) {
      SetS32(52, static_cast<int32_t>(firstLost));
      SetS32(56, static_cast<int32_t>(lost));
    }
    WriteState();
    SetS32(30, snap);
    if (snap != 0 && WriteSnapshot() != udbOk) SetS32(30, 0);
  } else {
    SetS32(2, n);
    if (Count() > int64_t(n) * FRpp) SetS32(18, n * FRpp);
    if (l.size() > size_t(n)) l.resize(size_t(n));
  }
  SetS32(26, S32(26) + 1);
  AddJournal(udbEvChainRepaired);
  WriteState();
  return udbPageCorrupted;
}

// Finishes what the state block marks as pending, first a single page and then a change to a range
// of records. Open runs it once for each table.
TUdbResult TOTable::Recover() {
  if (TUdbResult rc = Lock()) return rc;
  TUdbResult result = FLoadResult;
  if (FState[46] & 1) {
    AddJournal(udbEvResumed);
    std::vector<uint8_t> back(static_cast<size_t>(FPageSize));
    const int32_t x = S32(60);
    TUdbResult rc = PlausiblePagePos(x) ? FDb.ReadBlock(back.data(), FPageSize, FRegion) : udbBackPageCorrupted;
    if (rc == udbOk) {
      // Copying the back page again does no harm if the page had already reached its place, as the
      // bytes are the same.
      rc = FDb.WriteBlock(back.data(), FPageSize, x);
      if (!rc) {
        FState[46] &= ~1;
        SetS32(26, S32(26) + 1);
        EmptyCache();
        rc = WriteState();
      }
      // The pending mark stays set, so the next Open can try again; the range change below is then
      // skipped as well.
      if (rc) result = rc;
    } else if (rc == udbReadError) {
      result = rc;
    } else {
      AddJournal(udbEvBackPageCorrupt);
      FState[46] &= ~1;
      WriteState();
      int slot;
      const int list = FState[47] & 1;
      const int32_t n = S32(48);
      // Without a usable back page the target may be half written. Loading it is the test: if it
      // is damaged, GetPage repairs the chain.
      if (n >= 0 && n < PageCount(list)) GetPage(list, n, &slot);
      result = udbBackPageCorrupted;
    }
  }
  if (!(FState[46] & 1) && (FState[46] & 6)) {
    AddJournal(udbEvResumed);
    TUdbResult rc = WriteState();
    if (!rc && (FState[46] & 4)) {
      // An insert cut short is undone: its range is deleted again.
      SetS32(48, S32(48) - 1);
      FState[46] = static_cast<uint8_t>((FState[46] & ~4) | 2);
    }
    // Offsets 52 and 56 give the range. With 48 holding 7, a deletion goes on with 8; for an
    // undone insert 48 was lowered first, so 7 is passed.
    if (!rc) rc = CoreDelete(S32(52), S32(56), S32(48) + 1);
    if (rc) result = rc;
  }
  Unlock();
  return result;
}

}  // namespace qv
