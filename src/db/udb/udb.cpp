/*
 * Finds database files by alias, binds tables to them and carries record and field access to the
 * engine. Each TUdbFile enters a locked process-wide registry when constructed; a table's Activate
 * looks its alias up there, opens the file if needed and joins that file's FTables list. Closing a
 * file deactivates the listed tables before the engine closes. Fields hold no data: they go
 * through their table to the engine, using the table's current position for reads. Alias and table
 * name must therefore be set before a table is opened, and record and field calls need it active.
 */
#include "db/udb/udb.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include "platform/mutex.h"

namespace qv {

namespace {

// Folds only a to z, so the result does not depend on the locale; for instance 'a' (97) becomes
// 'A' (65). Bytes outside that range must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Holds plain pointers and owns none of the files: the TUdbFile constructor adds itself and the
// destructor takes itself out. Both members are touched only under mx.
struct TRegistry {
  platform::TMutex mx;
  std::vector<TUdbFile*> files GUARDED_BY(mx);
  TUdbPasswordRetry retry GUARDED_BY(mx);
};

// A function-local static is built on first use, so a component constructed during static
// initialization still finds a ready registry.
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

}  // namespace

int UdbOpenModeValue(TOpenMode mode) {
  switch (mode) {
    case TOpenMode::ReadOnly: return udbModeReadOnly;
    case TOpenMode::DenyWrite: return udbModeDenyWrite;
    case TOpenMode::Exclusive: return udbModeExclusive;
    // Share lands here, and so does a value outside the enumeration.
    default: return udbModeShare;
  }
}

// ---- errors ---------------------------------------------------------------

std::string UdbErrorMessage(int code, const std::string& file, const std::string& table, const std::string& field) {
  const std::string text = UdbResultText(code);
  switch (code) {
    case 1: case 2: case 6: case 7: case 16: case 17: case 50:
      return text + ": " + file;
    case 3: case 4: case 5: case 8:
      return text + ", file: " + file;
    case 9: case 14:
      return text + ", file: " + file + ", table: " + table + ", field: " + field;
    case 11: case 12: case 22: case 25:
      return text + ", table: " + table;
    case 13: case 15: case 18: case 20: case 24: case 28:
      return text + ", file: " + file + ", table: " + table;
    case 23:
      return text + ", table: " + table + ", field: " + field;
    case 26:
      return text + ": " + table + ", file: " + file;
    case 27: case 51:
      // For these codes the file argument is printed as an alias, so the caller has to pass an
      // alias in its place.
      return text + ": " + table + ", alias: " + file;
    default:
      return text;
  }
}

// The base class is initialized first, so the message is built from the strings before they are
// moved into the members.
EUdbError::EUdbError(int code, std::string fileName, std::string tableName, std::string fieldName)
    : Exception(UdbErrorMessage(code, fileName, tableName, fieldName)),
      FErrorCode(code),
      FFileName(std::move(fileName)),
      FTableName(std::move(tableName)),
      FFieldName(std::move(fieldName)) {}

void SetUdbPasswordRetry(TUdbPasswordRetry hook) {
  platform::TLockGuard g(Registry().mx);
  Registry().retry = std::move(hook);
}

// ---- TUdbFile ---------------------------------------------------------------

TUdbFile::TUdbFile(TComponent* owner) : TComponent(owner) {
  {
    platform::TLockGuard g(Registry().mx);
    Registry().files.push_back(this);
  }
  FDb.SetCloseHook([this] {
    // BeforeClose is read when the hook runs, so a handler assigned after construction is still
    // called and an empty one is skipped.
    if (BeforeClose) BeforeClose(this);
  });
}

TUdbFile::~TUdbFile() {
  try {
    DoClose();
  } catch (...) {  // catch-all: no throw
  }
  // Detaches tables that are still listed, for instance after DoClose threw, so that none keeps a
  // pointer to this file. The loop runs over a copy because Deactivate erases the table from
  // FTables.
  for (TUdbTable* t : std::vector<TUdbTable*>(FTables)) t->Deactivate();
  platform::TLockGuard g(Registry().mx);
  auto& v = Registry().files;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TUdbFile::Check(int code, const std::string& table, const std::string& field) const {
  if (code != 0) throw EUdbError(code, FDb.FileName(), table, field);
}

std::string TUdbFile::QualifiedName() const {
  if (Owner() && !Owner()->GetName().empty()) return Owner()->GetName() + "." + GetName();
  return GetName();
}

void TUdbFile::SetActive(bool value) {
  if (FLoading) {
    FStreamedActive = value;
    return;
  }
  if (value == GetActive()) return;
  if (value) DoOpen();
  else DoClose();
}

void TUdbFile::Loaded() {
  // Has to be cleared first: with FLoading still set, SetActive would only remember the value
  // again and the file would stay closed.
  FLoading = false;
  if (FStreamedActive) SetActive(true);
}

void TUdbFile::DoOpen() {
  // Runs once per DoOpen; a retry after a wrong password does not call it again.
  if (BeforeOpen) BeforeOpen(this);
  for (;;) {
    int rc = FDb.Open();
    if (rc == udbWrongPassword) {
      TUdbPasswordRetry retry;
      {
        platform::TLockGuard g(Registry().mx);
        // The hook is copied under the lock and called after its release, so it can use functions
        // that take the registry lock themselves, such as FindUdbFileByAlias.
        retry = Registry().retry;
      }
      // Tries go on for as long as the password is wrong and the hook answers true, so a hook must
      // answer false to give up. The wrong-password code then reaches Check and is raised.
      if (retry && retry(*this)) continue;
    }
    Check(rc);
    return;
  }
}

void TUdbFile::DoClose() {
  if (!FDb.IsOpen()) return;
  for (auto it = FTables.rbegin(); it != FTables.rend();) {
    TUdbTable* t = *it;
    ++it;
    t->Deactivate();
  }
  FTables.clear();
  // Comes after the tables are deactivated, because Deactivate may still call Cancel and EndPacket
  // on engine tables that belong to this database.
  FDb.Close();
}

void TUdbFile::SetAlias(const std::string& alias) {
  if (alias == FAlias) return;
  platform::TLockGuard g(Registry().mx);
  for (TUdbFile* f : Registry().files) {
    // This file itself is left out of the comparison, so an alias can be changed in letter case
    // alone, say from "Main" to "MAIN".
    if (f != this && SameTextAscii(f->FAlias, alias))
      throw EUdbError2("Alias <" + alias + "> already exist: " + f->QualifiedName());
  }
  FAlias = alias.substr(0, 255);
}

void TUdbFile::SetFileName(const std::string& name) { Check(FDb.SetFileName(name)); }
void TUdbFile::SetTapePath(const std::string& path) { Check(FDb.SetTapePath(path)); }

void TUdbFile::SetMode(TOpenMode mode) {
  Check(FDb.SetOpenMode(UdbOpenModeValue(mode)));
  // Stored only once the engine has accepted the mode, so after a refusal GetMode still gives the
  // earlier one.
  FMode = mode;
}

void TUdbFile::SetPassword(const platform::TSecret& password) {
  if (FDb.IsOpen()) Check(udbDbOpen);
  // This text selects a codec and is not a password, so the method returns before SetPassword.
  // FPlainRun remembers the switch for the next call.
  if (password.Reveal() == udbconst::kPlainRunPassword) {
    Check(FDb.ReplaceCodec(std::make_unique<TUdbPlainCodec>()));
    FPlainRun = true;
    return;
  }
  // A file switched to the identity codec gets its usual codec back.
  if (FPlainRun) {
    // Done before SetPassword below, so that the password goes to the restored codec and not to
    // the identity one.
    Check(FDb.ReplaceCodec(NewUdbCodec()));
    FPlainRun = false;
  }
  Check(FDb.SetPassword(password.Reveal()));
}

int TUdbFile::FindTableIndex(const std::string& name) {
  int i = FDb.FindTable(name);
  if (i < 0) Check(udbTableNotFound, name);
  return i;
}

int TUdbFile::TableCount() {
  if (!FDb.IsOpen()) Check(udbDbClosed);
  return FDb.TableCount();
}

std::string TUdbFile::GetTableName(int index) {
  std::string name;
  if (!FDb.IsOpen()) Check(udbDbClosed, "N " + std::to_string(index));
  // The index stands in for the unknown table name in the error: index 3 is reported as "N 3".
  Check(FDb.TableInfo(index, &name, nullptr, nullptr), "N " + std::to_string(index));
  return name;
}

// The lock covers the search only. The caller gets a pointer it does not own, and must see that
// the file outlives its use.
TUdbFile* FindUdbFileByAlias(std::string_view alias) {
  platform::TLockGuard g(Registry().mx);
  for (TUdbFile* f : Registry().files)
    if (SameTextAscii(f->GetAlias(), alias)) return f;
  return nullptr;
}

std::unique_ptr<TUdbTable> OpenUdbTable(const std::string& alias, const std::string& tableName, bool activate) {
  auto t = std::make_unique<TUdbTable>();
  t->SetAlias(alias);
  t->SetTableName(tableName);
  if (activate) {
    t->Open();
    t->First();
  }
  return t;
}

// ---- TUdbTable ----------------------------------------------------------------

TUdbTable::TUdbTable(TComponent* owner) : TComponent(owner) {}

TUdbTable::~TUdbTable() { Deactivate(); }

void TUdbTable::Check(int code, const std::string& field) const {
  if (code == 0) return;
  // These two codes carry the alias, which is known even when the table is bound to no file. Other
  // codes carry the file name, or empty text while FFile is null.
  const std::string file = (code == udbTableClosed || code == udbNegativeCounter) ? FAlias
                           : FFile                                                 ? FFile->GetFileName()
                                                                                   : std::string();
  throw EUdbError(code, file, FTableName, field);
}

void TUdbTable::RequireActive() const {
  if (!FTable) Check(udbTableClosed);
}

TOTable& TUdbTable::Engine() {
  RequireActive();
  return *FTable;
}

void TUdbTable::SetActive(bool value) {
  if (FLoading) {
    FStreamedActive = value;
    return;
  }
  if (value == GetActive()) return;
  if (value) Activate();
  else Deactivate();
}

void TUdbTable::Loaded() {
  FLoading = false;
  if (FStreamedActive) SetActive(true);
}

void TUdbTable::SetAlias(const std::string& alias) {
  if (FTable) Check(udbTableOpen);
  FAlias = alias.substr(0, 255);
}

void TUdbTable::SetTableName(const std::string& name) {
  if (FTable) Check(udbTableOpen);
  FTableName = name.substr(0, 24);
}

void TUdbTable::Activate() {
  TUdbFile* file = FindUdbFileByAlias(FAlias);
  if (!file) throw EUdbError2("Alias <" + FAlias + "> not found. Table: " + GetName());
  // Set before the lookups so that a table-not-found error raised by Check below can name the
  // file.
  FFile = file;
  if (!file->GetActive()) file->Open();
  const int index = file->FindTableIndex(FTableName);
  TOTable* t = file->FDb.Table(index);
  if (!t) Check(udbTableNotFound);
  FIndex = index;
  FKeyCount = t->KeyCount();
  FPageSize = t->PageSize();
  FRecordSize = t->RecordSize();
  FRecordsPerPage = t->RecordsPerPage();
  // Assigned only after the lookups have passed, since a non-null FTable is what makes the table
  // active. The field constructors below read it, and First requires it.
  FTable = t;
  file->FTables.push_back(this);
  FFields.clear();
  for (int i = 0; i < t->FieldCount(); ++i) FFields.push_back(std::make_unique<TUdbField>(*this, i));
  // A negative count makes the next RecordCount ask the engine, so a count from an earlier
  // activation is not reused.
  FCachedCount = -1;
  FCachedCounter = -1;
  First();
}

void TUdbTable::Deactivate() {
  if (!FTable) return;
  if (FTable->EditState() != udbBrowse) FTable->Cancel();
  // Cancel may leave the engine outside browse state, as with an open packet, so the packet is
  // ended too. Result codes are ignored here because the destructor also takes this path.
  if (FTable->EditState() != udbBrowse) {
    int32_t pos;
    FTable->EndPacket(&pos);
  }
  FTable = nullptr;
  // Destroys the field objects, so pointers obtained from FieldByName, FindField or Fields must
  // not be used after this.
  FFields.clear();
  FPacket = false;
  if (FFile) {
    auto& v = FFile->FTables;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  FFile = nullptr;
}

int32_t TUdbTable::RecordCount() {
  RequireActive();
  int32_t counter;
  Check(FTable->GetChangeCounter(&counter));
  // The count is kept for as long as the change counter stands still. With 10 records cached at
  // counter 5, a call at counter 5 returns 10 at once, while counter 6 makes the engine count
  // again.
  if (FCachedCount < 0 || counter != FCachedCounter) {
    Check(FTable->RecordCount(&FCachedCount));
    FCachedCounter = counter;
  }
  return FCachedCount;
}

void TUdbTable::First() {
  RequireActive();
  FPos = 0;
  // Both flags are set together for an empty table. With records present both are false, even at
  // record 0.
  FEof = FBof = RecordCount() == 0;
}

void TUdbTable::Last() {
  RequireActive();
  const int32_t n = RecordCount();
  FPos = std::max(n - 1, 0);
  FEof = FBof = n == 0;
}

void TUdbTable::Next() {
  RequireActive();
  if (FPos + 1 < RecordCount()) {
    ++FPos;
    FBof = false;
  } else {
    // The position stays on the last record and only Eof changes. With 3 records, Next goes from 1
    // to 2; the following call finds 3 < 3 false and leaves FPos at 2.
    FEof = true;
  }
}

// Out-of-range targets are pulled to the nearest end: with 5 records, 9 goes to record 4 and -2 to
// record 0.
void TUdbTable::GotoRecord(int32_t index) {
  RequireActive();
  if (index >= RecordCount()) {
    Last();
    return;
  }
  FPos = std::max(index, 0);
  FEof = FBof = false;
}

bool TUdbTable::FindKey(std::span<const int32_t> values) {
  RequireActive();
  // Must precede the field assignments, which then supply the key searched for. Values beyond the
  // number of fields are ignored.
  Check(FTable->StartKey());
  for (size_t i = 0; i < values.size() && i < FFields.size(); ++i) FFields[i]->SetAsInteger(values[i]);
  int32_t pos = 0;
  bool found = false;
  int rc = FTable->FindKey(&pos, &found);
  // Returns with the current position unchanged, unlike the other ways of not finding an equal
  // key.
  if (rc == udbRecordNotFound) return false;
  Check(rc);
  const int32_t n = RecordCount();
  // The engine's position can lie behind the last record. With 10 records and pos 10, the table
  // stands on record 9 with Eof set.
  if (pos >= n) {
    Last();
    if (n > 0) FEof = true;
    return false;
  }
  // Taken even when found is false, so a caller can go on from the place the engine gave.
  FPos = pos;
  FEof = FBof = false;
  return found;
}

void TUdbTable::Append() {
  RequireActive();
  // The engine's Insert serves a single new record; its own Append is the one PacketAppend uses.
  Check(FTable->Insert());
}

void TUdbTable::PacketAppend() {
  RequireActive();
  Check(FTable->Append());
  FPacket = true;
}

void TUdbTable::PacketEdit() {
  RequireActive();
  Check(FTable->PacketEdit(FPos));
  FPacket = true;
}

void TUdbTable::Edit() {
  RequireActive();
  // Also refuses an empty table, where FPos 0 is not below the count 0.
  if (FPos >= RecordCount()) Check(udbRecordNotFound);
  Check(FTable->Edit(FPos));
}

void TUdbTable::Post() {
  RequireActive();
  int32_t pos = 0;
  Check(FTable->Post(&pos));
  // Inside a packet the current position is left alone; PacketPost sets it when the packet ends.
  if (!FPacket) {
    FPos = std::max(pos, 0);
    FEof = FBof = false;
  }
}

void TUdbTable::PacketPost() {
  RequireActive();
  int32_t pos = 0;
  // Cleared before the engine call, so InPacket is false even when EndPacket fails and Check
  // throws.
  FPacket = false;
  Check(FTable->EndPacket(&pos));
  FPos = std::max(pos, 0);
  FEof = FBof = RecordCount() == 0;
}

void TUdbTable::Cancel() {
  RequireActive();
  Check(FTable->Cancel());
}

void TUdbTable::DeleteRecords(int32_t n) {
  RequireActive();
  const int32_t count = RecordCount();
  // The number is cut to what follows the position: with 10 records at position 8, a request for 5
  // deletes 2. The position 8 is then past the end, so the table moves to record 7 with Eof set.
  Check(FTable->Delete(FPos, std::min(n, count - FPos)));
  if (FPos >= RecordCount()) {
    Last();
    FEof = true;
  }
}

void TUdbTable::EmptyTable() {
  RequireActive();
  Check(FTable->EmptyTable());
  First();
}

void TUdbTable::Reserve(int32_t n) {
  RequireActive();
  Check(FTable->Reserve(n));
}

int32_t TUdbTable::GetChangeCounter() {
  RequireActive();
  int32_t c;
  Check(FTable->GetChangeCounter(&c));
  return c;
}

void TUdbTable::SetChangeCounter(int32_t value) {
  RequireActive();
  if (value == GetChangeCounter()) return;
  Check(FTable->SetChangeCounter(value));
}

TUdbField* TUdbTable::FindField(std::string_view name) {
  RequireActive();
  for (auto& f : FFields)
    if (SameTextAscii(f->FieldName(), name)) return f.get();
  return nullptr;
}

TUdbField* TUdbTable::FieldByName(std::string_view name) {
  TUdbField* f = FindField(name);
  if (!f) Check(udbFieldNotFound, std::string(name));
  return f;
}

// ---- TUdbField ------------------------------------------------------------------

TUdbField::TUdbField(TUdbTable& table, int index)
    : FTable(table), FIndex(index), FInfo(table.FTable->Field(index)) {}

bool TUdbField::HasRecord() { return FTable.RecordCount() > 0; }

void TUdbField::GetData(void* buffer) {
  std::vector<uint8_t> raw(FInfo.size);
  Check(FTable.Engine().ReadField(FTable.RecNo(), FIndex, raw.data()));
  auto* out = static_cast<uint8_t*>(buffer);
  if (FInfo.type == FTSTRING) {
    // The first stored byte is the length, limited here so that a larger value cannot read past
    // the field. For size 11, a length byte of 200 copies 10 characters and puts the terminator in
    // out[10].
    const int len = std::min<int>(raw[0], FInfo.size - 1);
    std::memcpy(out, raw.data() + 1, size_t(len));
    out[len] = 0;
  } else {
    std::memcpy(out, raw.data(), raw.size());
  }
}

int32_t TUdbField::AsInteger() {
  if (!HasRecord()) return 0;
  int32_t v = 0;
  Check(FTable.Engine().FieldAsInteger(FTable.RecNo(), FIndex, &v));
  return v;
}

std::string TUdbField::AsString() {
  if (!HasRecord()) return {};
  std::string s;
  Check(FTable.Engine().FieldAsText(FTable.RecNo(), FIndex, 255, &s));
  return s;
}

void TUdbField::SetData(const void* buffer) {
  if (FInfo.type == FTSTRING) {
    std::vector<uint8_t> s(FInfo.size, 0);
    const char* text = static_cast<const char*>(buffer);
    size_t len = text ? std::strlen(text) : 0;
    len = std::min<size_t>(len, size_t(FInfo.size - 1));
    // Mirrors GetData: length byte first, then the text, then zeros. For size 11, a 13-character
    // text is stored as length 10 and its first 10 characters.
    s[0] = static_cast<uint8_t>(len);
    if (len) std::memcpy(s.data() + 1, text, len);
    Check(FTable.Engine().SetField(FIndex, s.data()));
    return;
  }
  Check(FTable.Engine().SetField(FIndex, buffer));
}

void TUdbField::SetAsInteger(int32_t value) {
  // Zero is handed over as eight zero bytes before the width check below; a non-zero value for
  // such a field goes on to that check.
  if (FInfo.type == FTCOMP && value == 0) {
    int64_t zero = 0;
    SetData(&zero);
    return;
  }
  // A string would take the value's bytes as text: refused like a wide field.
  if (FInfo.size > 4 || FInfo.type == FTSTRING) Check(udbBadFieldType);
  uint8_t raw[8] = {};
  std::memcpy(raw, &value, 4);
  SetData(raw);
}

void TUdbField::SetAsString(const std::string& text) {
  if (FInfo.type != FTSTRING) Check(udbBadFieldType);
  SetData(text.c_str());
}

void TUdbField::SetAsInt64(int64_t value) {
  if (FInfo.type != FTCOMP) Check(udbBadFieldType);
  SetData(&value);
}

void TUdbField::SetBlobSize(int32_t size) {
  if (FInfo.type != FTBLOB) return;
  Check(FTable.Engine().SetBlobSize(FIndex, size));
}

int32_t TUdbField::DataSize() {
  if (FInfo.type != FTBLOB) return FInfo.size;
  TOTable& t = FTable.Engine();
  uint8_t raw[8];
  // With an edit under way, key mode aside, the length comes from the first four bytes of the
  // edited field and not from the stored record.
  if (t.EditState() & ~udbKeyMode) {
    Check(t.GetEditField(FIndex, raw));
    int32_t len;
    std::memcpy(&len, raw, 4);
    return len;
  }
  if (!HasRecord()) return 0;
  int32_t len, start;
  Check(t.BlobInfo(FTable.RecNo(), FIndex, &len, &start));
  return len;
}

int32_t TUdbField::ReadPart(int32_t offset, void* buffer, int32_t count) {
  int32_t done = 0;
  Check(FTable.Engine().ReadPart(FTable.RecNo(), FIndex, offset, buffer, count, &done));
  return done;
}

// No record number is passed, unlike in ReadPart, so the table's current position does not direct
// the write.
int32_t TUdbField::WritePart(int32_t offset, const void* data, int32_t count) {
  int32_t done = 0;
  Check(FTable.Engine().WritePart(FIndex, offset, data, count, &done));
  return done;
}

void TUdbField::LoadFromStream(TStream& stream) {
  const int64_t size = stream.Size();
  // The size is set before any data is written, and capped at the largest 32-bit signed value.
  SetBlobSize(static_cast<int32_t>(std::min<int64_t>(size, 0x7FFFFFFF)));
  stream.SetPosition(0);
  std::vector<uint8_t> chunk(0x8000);
  int32_t offset = 0;
  for (;;) {
    // Copies in pieces of 32768 bytes: a stream of 70000 gives 32768, 32768 and 4464, and the next
    // read returns 0 and ends the loop.
    const int32_t n = stream.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (n <= 0) break;
    WritePart(offset, chunk.data(), n);
    offset += n;
  }
}

void TUdbField::SaveToStream(TStream& stream) {
  const int32_t size = DataSize();
  std::vector<uint8_t> chunk(0x8000);
  for (int32_t offset = 0; offset < size;) {
    const int32_t want = std::min<int32_t>(size - offset, 0x8000);
    const int32_t n = ReadPart(offset, chunk.data(), want);
    // Without this stop, a read that delivers nothing would leave offset unchanged and the loop
    // would not end. The stream then holds fewer bytes than DataSize reported.
    if (n <= 0) break;
    stream.WriteBuffer(chunk.data(), n);
    offset += n;
  }
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EUdbError)
QV_CLASS_IMPL(EUdbError2)
QV_CLASS_IMPL(TUdbFile)
QV_CLASS_IMPL(TUdbTable)
QV_CLASS_IMPL(TUdbField)
}  // namespace qv
