#pragma once
// The database file engine: one file of up to 255 tables, each a sorted run
// of fixed-size records plus a private blob space, shared by several
// processes through byte locks in the header area.
//
// TODatabase owns the file, its codec and its tables; TOTable holds one
// table's state block, page chains, page cache and the record engine. Every
// operation answers a result code (db/udb/udberrors.h); nothing throws.
//
// Writes go through a per-table back page: the page is written there first,
// the state block records the pending write, and only then is the page
// written in place. Inserts and deletes record their range in the state
// block as well, so that Open completes or undoes whatever a crash cut off.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/udb/udbcodec.h"
#include "db/udb/udbconst.h"
#include "db/udb/udberrors.h"
#include "platform/secret.h"
#include "platform/sharedfile.h"

namespace qv {

// Open modes: the platform's access and sharing flags.
enum : int {
  udbModeShare = 66,      // read/write, deny none
  udbModeReadOnly = 64,   // read only, deny none
  udbModeDenyWrite = 34,  // read/write, deny write
  udbModeExclusive = 18,  // read/write, exclusive
};

// Field types.
enum : uint8_t {
  FTBYTE = 0,
  FTSMALLINT = 1,
  FTLONGINT = 2,
  FTDOUBLE = 3,
  FTDATE = 4,
  FTSTRING = 5,
  FTBINARY = 6,
  FTBLOB = 7,
  FTCOMP = 8,
};

// Edit states of a table.
enum : uint8_t {
  udbBrowse = 0,
  udbEdit = 1,
  udbInsert = 2,
  udbKeyMode = 4,
  udbPacketEdit = 129,
  udbPacketInsert = 130,
};

// Journal events of the state block.
enum : uint16_t {
  udbEvStateRebuilt = 18,
  udbEvResumed = 19,
  udbEvChainRepaired = 20,
  udbEvBackPageCorrupt = 21,
};

// Last valid date (2999-12-31) as a day number from 1899-12-30.
inline constexpr int32_t kUdbMaxDate = 401768;

struct TUdbFieldInfo {
  std::string name;
  uint8_t type = 0;
  uint16_t size = 0;
  int32_t offset = 0;
};

class TODatabase;

class TOTable {
 public:
  TOTable(TODatabase& db, int index);
  ~TOTable();
  TOTable(const TOTable&) = delete;
  TOTable& operator=(const TOTable&) = delete;

  int Index() const { return FIndex; }
  const std::string& Name() const { return FName; }
  int KeyCount() const { return FKeyCount; }
  int PageSize() const { return FPageSize; }
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  const TUdbFieldInfo& Field(int i) const { return FFields[i]; }
  int RecordSize() const { return FRecSize; }
  int RecordsPerPage() const { return FRpp; }
  // Field index by name, case-insensitive; -1 when absent.
  int FindField(std::string_view name) const;

  // ---- table state ----
  TUdbResult RecordCount(int32_t* count);
  TUdbResult GetChangeCounter(int32_t* counter);
  // 51 for a negative value.
  TUdbResult SetChangeCounter(int32_t counter);
  // Grows the record pages so that n more records fit.
  TUdbResult Reserve(int32_t n);
  // Drops every record and resets the blob space; pages stay.
  TUdbResult EmptyTable();

  // ---- fields of stored records ----
  TUdbResult ReadField(int32_t rec, int field, void* dest);
  TUdbResult FieldAsInteger(int32_t rec, int field, int32_t* value);
  TUdbResult FieldAsText(int32_t rec, int field, int maxLen, std::string* text);
  // Blob fields: the stored (length, start); other types: 9.
  TUdbResult BlobInfo(int32_t rec, int field, int32_t* length, int32_t* start);

  // ---- editing ----
  // Into the key buffer in key mode, else into the record being edited.
  TUdbResult SetField(int field, const void* src);
  // A field of the record being edited or built (edit, insert, packet states).
  TUdbResult GetEditField(int field, void* dest);
  TUdbResult ReadPart(int32_t rec, int field, int32_t offset, void* dest, int32_t count, int32_t* done);
  // The same from the record being edited or inserted.
  TUdbResult ReadEditPart(int field, int32_t offset, void* dest, int32_t count, int32_t* done);
  TUdbResult WritePart(int field, int32_t offset, const void* src, int32_t count, int32_t* done);
  TUdbResult SetBlobSize(int field, int32_t size);
  TUdbResult Insert();
  TUdbResult Append();  // packet insert
  TUdbResult Edit(int32_t rec);
  TUdbResult PacketEdit(int32_t rec);
  // *pos receives the last record index touched (unchanged in packet states).
  TUdbResult Post(int32_t* pos);
  TUdbResult EndPacket(int32_t* pos);
  TUdbResult Cancel();
  TUdbResult Delete(int32_t first, int32_t count);
  uint8_t EditState() const { return FEditState; }
  int32_t CurrentRecord() const { return FCurrent; }

  // ---- search ----
  TUdbResult StartKey();
  TUdbResult FindKey(int32_t* pos, bool* found);
  TUdbResult FindInsertPos(int32_t* pos);

  // ---- locking (nested) ----
  TUdbResult Lock();
  TUdbResult Unlock();

  // Inspection: the state block in memory and the outcome of recovery at
  // open (0, or the code of the damage found and repaired).
  const uint8_t* StateBlock() const { return FState.data(); }
  TUdbResult RecoveryResult() const { return FRecoveryResult; }
  int64_t Region() const { return FRegion; }
  // Position of page n of list k, walking the chain if needed.
  TUdbResult PagePosition(int list, int32_t n, int32_t* pos);

 private:
  // Insert (udbInsert) or packet insert (udbPacketInsert): a cleared record at the end.
  TUdbResult BeginInsert(uint8_t mode);
  // A copy of record rec as the page cache holds it; empty when not cached.
  std::vector<uint8_t> CachedRecord(int32_t rec);
  friend class TODatabase;

  struct TSlot {
    int list = 0;
    int32_t page = -1;
    std::vector<uint8_t> buf;
  };

  int32_t S32(int off) const;
  void SetS32(int off, int32_t v);
  int32_t PageCount(int list) const { return S32(list == 0 ? 2 : 6); }
  int32_t FirstPos(int list) const { return S32(list == 0 ? 10 : 14); }
  int32_t Count() const { return S32(18); }

  void Prepare();
  bool CheckOpen() const;
  bool PlausibleState(const uint8_t* s) const;
  bool PlausiblePagePos(int64_t pos) const;

  TUdbResult LoadState();
  TUdbResult ReadStateCopy(uint8_t* buf, int64_t pos);
  TUdbResult WriteState();
  // A state block as the file holds it (checksum, encoded).
  void EncodeState(const uint8_t* state, uint8_t* dest) const;
  TUdbResult WritePrimaryState(const uint8_t* encoded);
  // The state block held back after a page, written now if there is one.
  TUdbResult FlushHeldPrimary();
  // A table alone in its file: its state block ends where its back page starts.
  bool PrimaryBeforeRegion() const {
    return udbconst::kHeaderSize + int64_t(udbconst::kStateSize) * (FIndex + 1) == FRegion;
  }
  // Both state copies and the back page between them in one read; false
  // (nothing decided) when that layout does not hold or either copy is not
  // sound, and the copies are then read one by one.
  bool ReadBothStates(uint8_t* primary, uint8_t* mirror);
  // The page-list snapshot a state block is about to name, when due.
  void SnapshotBeforeState();
  void AddJournal(uint16_t event);
  TUdbResult Refresh();

  void EmptyCache();
  TUdbResult GetPage(int list, int32_t n, int* slot);
  // Who writes the state block once a page is in place: WritePage into both
  // copies; WritePage into the first copy only, the caller writing the page
  // after it or the whole state next (held for the next page's write where
  // the first copy lies just before the back page); or the caller itself,
  // whose next write is the whole state (the last page of a shift, whose own
  // state follows).
  enum class TPageFinish { Both, Primary, ByCaller };
  TUdbResult WritePage(int list, int32_t n, int slot, TPageFinish finish);
  TUdbResult WritePageData(int list, int32_t n, const uint8_t* data, TPageFinish finish);
  TUdbResult Grow(int list, int32_t m);
  TUdbResult WriteSnapshot();
  TUdbResult ReadSnapshot();
  TUdbResult RepairChain(int list, int32_t n);
  TUdbResult Recover();

  // Record engine.
  TUdbResult RecordPtr(int32_t rec, const uint8_t** p);
  TUdbResult CheckRecordUnchanged(int32_t rec, bool hadCopy, const std::vector<uint8_t>& copy);
  int CompareKeys(const uint8_t* a, const uint8_t* b, int used) const;
  TUdbResult CompareWithRecord(const uint8_t* key, int32_t rec, int used, int* cmp);
  TUdbResult SearchRange(const uint8_t* key, int used, int32_t* pos, bool* equal);
  TUdbResult CoreInsert(int32_t at, const uint8_t* recs, int32_t n);
  TUdbResult CoreDelete(int32_t at, int32_t n, int32_t startPage);
  TUdbResult SortedInsert(const uint8_t* recs, int32_t n);
  TUdbResult MergeInsert(const uint8_t* recs, int32_t n);
  TUdbResult FlushPacketEdit();
  TUdbResult LoadEditPage(int32_t page);
  TUdbResult AllocBlob(int32_t m, int32_t* start);
  TUdbResult BlobTransfer(int32_t length, int32_t start, int32_t offset, uint8_t* data, int32_t count, bool write,
                          int32_t* done);
  uint8_t* EditRecord();
  void LeaveEdit();

  TODatabase& FDb;
  int FIndex;
  std::string FName;
  int FKeyCount = 0;
  int FPageSize = 0;
  std::vector<TUdbFieldInfo> FFields;
  int FRecSize = 0;
  int FRpp = 0;
  bool FFromFile = false;
  int64_t FRegion = 0;

  std::array<uint8_t, 512> FState{};
  std::array<uint8_t, 512> FScratch{};
  std::vector<int32_t> FLists[2];
  TSlot FSlots[udbconst::kCacheSlots];
  int FSlotCount = udbconst::kMinCacheSlots;  // slots in use, by the page size
  // A free slot (its buffer made on first use), else the one after the most
  // recently used.
  int VictimSlot();
  // The state block, a page being written, encoded, and the state block
  // after it: the back page and the mirror are one write, and where the
  // state block lies just before the back page (PrimaryBeforeRegion) the
  // state goes in the same write.
  std::vector<uint8_t> FStateWrite;
  // The first block of FStateWrite is a cleared state not yet written: the
  // next page's write carries it, and every other write or unlock writes it first.
  bool FHeldPrimary = false;
  // The back page of FStateWrite is what the file holds (this handle wrote
  // or read it under the table lock).
  bool FBackKnown = false;
  int FMru = 0;
  int FLockCount = 0;
  bool FStateLoaded = false;
  bool FPrepared = false;
  TUdbResult FRecoveryResult = 0;
  TUdbResult FLoadResult = 0;

  std::vector<uint8_t> FRecBuf;
  std::vector<uint8_t> FKeyBuf;
  uint8_t FEditState = udbBrowse;
  int32_t FCurrent = 0;
  int32_t FPending = 0;
  int FKeysUsed = 0;
  int32_t FBufPage = -1;     // packet edit: page held in the record buffer
  bool FBufDirty = false;    // packet edit: buffer differs from the file
};

class TODatabase {
 public:
  TODatabase();
  ~TODatabase();
  TODatabase(const TODatabase&) = delete;
  TODatabase& operator=(const TODatabase&) = delete;

  TUdbResult SetFileName(std::string_view name);
  const std::string& FileName() const { return FFileName; }
  TUdbResult SetPassword(std::string_view password);
  TUdbResult ReplaceCodec(std::unique_ptr<TUdbCodec> codec);
  const TUdbCodec& Codec() const { return *FCodec; }
  TUdbResult SetOpenMode(int mode);
  int OpenMode() const { return FMode; }
  TUdbResult SetTapePath(std::string_view path);
  const std::string& TapePath() const { return FTapePath; }

  // Structure of a file about to be created.
  TUdbResult AddTable(std::string_view name, int keyCount, int pageSize);
  TUdbResult AddField(int table, std::string_view name, int type, int size);

  TUdbResult Create();
  TUdbResult Open();
  TUdbResult Close();
  bool IsOpen() const { return FOpen; }
  int Version() const { return FVersion; }

  int TableCount() const { return static_cast<int>(FTables.size()); }
  // nullptr for a bad index.
  TOTable* Table(int index);
  TUdbResult TableInfo(int table, std::string* name, int* keyCount, int* pageSize) const;
  TUdbResult FieldCount(int table, int* count) const;
  TUdbResult FieldInfo(int table, int field, std::string* name, int* type, int* size) const;
  TUdbResult RecordSize(int table, int* size) const;
  TUdbResult RecordsPerPage(int table, int* rpp) const;
  int FindTable(std::string_view name) const;

  // Called before the file is closed.
  void SetCloseHook(std::function<void()> hook) { FCloseHook = std::move(hook); }
  TUdbResult Flush();
  bool Dirty() const { return FDirty; }

  // Fault injection for tests: called before every write with its position
  // and length; answering false fails that write as an I/O error would.
  using TWriteHook = std::function<bool(int64_t pos, size_t len)>;
  void SetWriteHook(TWriteHook hook) { FWriteHook = std::move(hook); }
  // Blocks that follow each other in the file and in time go out in one
  // write (on by default). Off, each block is written on its own; the file's
  // bytes after every operation are the same either way, which tests check.
  void SetMergedWrites(bool on) { FMergeWrites = on; }

 private:
  friend class TOTable;

  TUdbResult ReadBlock(uint8_t* buf, int32_t len, int64_t pos);
  TUdbResult WriteBlock(uint8_t* buf, int32_t len, int64_t pos);
  bool RawWrite(int64_t pos, const void* data, size_t len);
  TUdbResult LockByte(int64_t pos);
  TUdbResult UnlockByte(int64_t pos);
  TUdbResult LockDb();
  TUdbResult UnlockDb();
  int64_t AppendPos() const;
  int64_t RegionsEnd() const { return FRegionsEnd; }
  platform::TFileSharing Sharing() const;
  void LayoutRegions();
  void DestroyTables();

  std::unique_ptr<TUdbCodec> FCodec;
  platform::TSharedFile FFile;
  bool FOpen = false;
  bool FDirty = false;
  int FVersion = 3;
  std::string FFileName;
  platform::TSecret FPassword;
  std::string FTapePath;
  int FMode = udbModeShare;
  std::vector<std::unique_ptr<TOTable>> FTables;
  int FDbLockCount = 0;
  int64_t FRegionsEnd = 0;
  std::function<void()> FCloseHook;
  TWriteHook FWriteHook;
  bool FMergeWrites = true;
};

// Key value of a field's stored bytes (signed 32-bit; see the field types).
int32_t UdbKeyValue(const TUdbFieldInfo& f, const uint8_t* data);
// Text form of a field's stored bytes, cut to maxLen characters.
std::string UdbFieldText(const TUdbFieldInfo& f, const uint8_t* data, int maxLen);
// Stored size of a field of the given type and declared size; 0 for a bad type.
int UdbStoredSize(int type, int declared);

}  // namespace qv
