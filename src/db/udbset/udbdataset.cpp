/*
 * Presents a UDB table as a data set with fields, scrolling, editing and blob streams, and a UDB
 * file as a set of such tables. The data set keeps its own record index, FIndex, apart from the
 * cursor of the table beneath: plain reads name the record by that index, and Position moves the
 * table there for calls that use its current record. While FEditOpen is set, fields read the edit
 * buffer and Position does nothing. Scrolling first settles an open edit, posting it when
 * FModified is set and cancelling it otherwise, so writes have to set that flag.
 */
#include "db/udbset/udbdataset.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "base/object/assertion.h"
#include "base/object/floattext.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "db/udb/udbblob.h"

namespace qv {

namespace {

std::atomic<uint32_t> gStreamCounter{0};

// Surrounding blanks are ignored but the rest must be consumed entirely: " 12 " gives 12, while
// "12a", an empty text and a number beyond 64 bits throw EConvertError.
int64_t TextToInt(const std::string& text) {
  const std::string t = Trim(text);
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw EConvertError("'" + text + "' is not a valid integer value");
  return v;
}

double TextToFloat(const std::string& text) {
  const std::string t = Trim(text);
  double v = 0;
  if (t.empty() || ParseCFloat(t, v) != t.size()) throw EConvertError("'" + text + "' is not a valid floating point value");
  return v;
}

template <typename T>
T Load(const std::vector<uint8_t>& raw) {
  T v{};
  if (raw.size() >= sizeof(T)) std::memcpy(&v, raw.data(), sizeof(T));
  return v;
}

}  // namespace

// ---- fields -------------------------------------------------------------------

TUdbDataField::TUdbDataField(TUdbDataTable& owner, int udbIndex, const TFieldDef& def, bool blobList)
    : FOwner(owner), FUdbIndex(udbIndex), FDef(def), FBlobList(blobList) {}

TUdbField& TUdbDataField::UdbField() const { return *FOwner.FTable->Fields(FUdbIndex); }

// Reads the edit buffer while an edit is open, else the stored record at FIndex. The buffer has at
// least 8 bytes even for a 1-byte field, so a caller needing the exact width must cut it. No
// current record gives an empty result, which the readers turn into 0, an empty text or no value.
std::vector<uint8_t> TUdbDataField::Raw() const {
  FOwner.CheckActive();
  TUdbField& f = UdbField();
  std::vector<uint8_t> raw(size_t(std::max(f.Size(), 8)), 0);
  TOTable& t = FOwner.FTable->Engine();
  if (FOwner.FEditOpen) {
    FOwner.FTable->Check(t.GetEditField(FUdbIndex, raw.data()), f.FieldName());
    return raw;
  }
  if (FOwner.FIndex < 0 || FOwner.FIndex >= FOwner.FTable->RecordCount()) return {};
  FOwner.FTable->Check(t.ReadField(FOwner.FIndex, FUdbIndex, raw.data()), f.FieldName());
  return raw;
}

// The gate for changes to bytes stored in the record: outside edit and insert it throws, and after
// a successful write it marks the data set modified and fires the change event.
void TUdbDataField::WriteRaw(const void* data) const {
  FOwner.CheckActive();
  if (FOwner.FState != dsEdit && FOwner.FState != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  FOwner.FTable->Check(FOwner.FTable->Engine().SetField(FUdbIndex, data), UdbField().FieldName());
  FOwner.FieldChanged(const_cast<TUdbDataField&>(*this));
}

// No record gives 0, even for a type that is not a number, as the type is looked at afterwards. A
// double is rounded half away from zero, 2.5 to 3 and -2.5 to -3; a text must be a whole number or
// TextToInt throws.
int64_t TUdbDataField::AsLargeInt() const {
  const auto raw = Raw();
  if (raw.empty()) return 0;
  switch (UdbField().FieldType()) {
    case FTBYTE: return raw[0];
    case FTSMALLINT: return Load<int16_t>(raw);
    case FTLONGINT:
    case FTDATE: return Load<int32_t>(raw);
    case FTCOMP: return Load<int64_t>(raw);
    case FTDOUBLE: return std::llround(Load<double>(raw));
    case FTSTRING: return TextToInt(AsString());
    default: throw UDBDataException("Field '" + FDef.Name + "' is not a number");
  }
}

int32_t TUdbDataField::AsInteger() const { return int32_t(AsLargeInt()); }

double TUdbDataField::AsFloat() const {
  if (UdbField().FieldType() == FTDOUBLE) return Load<double>(Raw());
  return double(AsLargeInt());
}

// FTCOMP counts kMsPerDay units to the day, so a stored half of kMsPerDay gives 0.5; other types
// are read as days directly.
double TUdbDataField::AsDateTime() const {
  if (UdbField().FieldType() == FTCOMP) return double(AsLargeInt()) / kMsPerDay;
  return AsFloat();
}

std::string TUdbDataField::AsString() const {
  switch (UdbField().FieldType()) {
    case FTSTRING: {
      const auto raw = Raw();
      if (raw.empty()) return {};
      // The first byte is the length and the text follows, so a field of Size 41 holds 40
      // characters. The limit stops a length byte larger than the field from reading past it.
      return std::string(reinterpret_cast<const char*>(raw.data()) + 1,
                         std::min<size_t>(raw[0], size_t(UdbField().Size() - 1)));
    }
    case FTBLOB: FOwner.Position(); return GetBlobAsString(UdbField());
    case FTLONGINT:
      if (FBlobList) {
        FOwner.Position();
        return GetBlobAsString(UdbField());
      }
      return IntToStr(AsLargeInt());
    case FTDOUBLE: return FloatToStr(AsFloat());
    default: return IntToStr(AsLargeInt());
  }
}

// The value is stored in the width of the field and higher bits are dropped: 300 in an FTBYTE
// field becomes 44. A string field gets the digits as text.
void TUdbDataField::SetAsLargeInt(int64_t v) {
  uint8_t raw[8] = {};
  switch (UdbField().FieldType()) {
    case FTBYTE: raw[0] = uint8_t(v); break;
    case FTSMALLINT: { const int16_t x = int16_t(v); std::memcpy(raw, &x, 2); break; }
    case FTLONGINT:
    case FTDATE: { const int32_t x = int32_t(v); std::memcpy(raw, &x, 4); break; }
    case FTCOMP: std::memcpy(raw, &v, 8); break;
    case FTDOUBLE: { const double d = double(v); std::memcpy(raw, &d, 8); break; }
    case FTSTRING: SetAsString(IntToStr(v)); return;
    default: throw UDBDataException("Field '" + FDef.Name + "' is not a number");
  }
  WriteRaw(raw);
}

void TUdbDataField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }

void TUdbDataField::SetAsFloat(double v) {
  if (UdbField().FieldType() == FTDOUBLE) {
    WriteRaw(&v);
    return;
  }
  SetAsLargeInt(std::llround(v));
}

void TUdbDataField::SetAsDateTime(double days) {
  if (UdbField().FieldType() == FTCOMP) {
    SetAsLargeInt(std::llround(days * kMsPerDay));
    return;
  }
  SetAsFloat(days);
}

void TUdbDataField::SetAsString(const std::string& v) {
  TUdbField& f = UdbField();
  if (f.FieldType() == FTSTRING) {
    std::vector<uint8_t> raw(size_t(f.Size()), 0);
    // Longer text is cut without error: with Size 5, ABCDEF is stored as length 4 and ABCD. Unused
    // bytes stay zero.
    const size_t len = std::min<size_t>(v.size(), size_t(f.Size() - 1));
    raw[0] = uint8_t(len);
    std::memcpy(raw.data() + 1, v.data(), len);
    WriteRaw(raw.data());
    return;
  }
  if (f.FieldType() == FTBLOB || FBlobList) {
    // Blob text does not pass through WriteRaw, so its state check and its change notice are
    // repeated here.
    if (FOwner.FState != dsEdit && FOwner.FState != dsInsert)
      throw EDatabaseError("Dataset not in edit or insert mode");
    SetBlobAsString(f, v);
    FOwner.FieldChanged(*this);
    return;
  }
  if (f.FieldType() == FTDOUBLE) {
    SetAsFloat(TextToFloat(v));
    return;
  }
  SetAsLargeInt(TextToInt(v));
}

std::string TFixedBytes::AsString() const {
  const auto raw = Raw();
  if (raw.empty()) return {};
  return std::string(reinterpret_cast<const char*>(raw.data()), size_t(FDef.Size));
}

TBytesVariant TFixedBytes::AsVariant() const {
  auto raw = Raw();
  if (raw.empty()) return std::nullopt;
  raw.resize(size_t(FDef.Size));
  return raw;
}

void TFixedBytes::SetAsString(const std::string& v) {
  std::vector<uint8_t> raw(size_t(FDef.Size), 0);
  std::memcpy(raw.data(), v.data(), std::min(v.size(), raw.size()));
  WriteRaw(raw.data());
}

// ---- data table -----------------------------------------------------------------

TUdbDataTable::TUdbDataTable(TUdbTable* table, bool ownsTable, bool blobList)
    : FTable(table), FOwnsTable(ownsTable), FBlobList(blobList) {}

TUdbDataTable::~TUdbDataTable() {
  if (FOwnsTable) delete FTable;
}

// Closing comes first because it needs the old table. The fields hold indexes into the old layout
// and are destroyed, so field pointers taken earlier are no longer valid. The new table must not
// be an owned old one, which is deleted here.
void TUdbDataTable::SetTable(TUdbTable* table, bool ownsTable) {
  const bool wasOpen = FActive;
  Close();
  FFields.clear();
  FFieldDefs.Clear();
  if (FOwnsTable) delete FTable;
  FTable = table;
  FOwnsTable = ownsTable;
  if (wasOpen && FTable) Open();
}

void TUdbDataTable::CheckActive() const {
  if (!FActive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TUdbDataTable::CheckFetch() {
  if (OnFilterRecord) AssertionFailed("TUdbDataTable.FilterRecord not implemented", "db/udbset", __LINE__);
}

void TUdbDataTable::Position() {
  if (!FEditOpen && FIndex >= 0 && FIndex < FTable->RecordCount()) FTable->GotoRecord(FIndex);
}

void TUdbDataTable::FieldChanged(TUdbDataField& field) {
  FModified = true;
  if (OnFieldChange) OnFieldChange(field);
}

void TUdbDataTable::CheckBrowseMode() {
  CheckActive();
  if (FState != dsEdit && FState != dsInsert) return;
  if (FModified) Post();
  else Cancel();
}

void TUdbDataTable::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TUdbDataTable::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TUdbDataTable::Open() {
  if (FActive) return;
  if (!FTable) throw UDBDataException("No table");
  FTable->Open();
  // The field list is built on the first Open and survives Close, so field pointers stay valid
  // over a reopen. One entry is added for each table field, unknown types too, to keep list
  // positions equal to table field numbers.
  if (FFields.empty()) {
    for (int i = 0; i < FTable->FieldCount(); ++i) {
      TUdbField& f = *FTable->Fields(i);
      TFieldDef def{f.FieldName(), ftUnknownField, 0};
      bool list = false;
      switch (f.FieldType()) {
        case FTBYTE:
        case FTSMALLINT: def.DataType = ftSmallint; break;
        case FTLONGINT:
          list = FBlobList && IsBlobListField(f);
          def.DataType = list ? ftBlob : ftInteger;
          // A blob list field is shown under its name without the first five characters, and
          // lookups must use that shorter name.
          if (list) def.Name = f.FieldName().substr(5);
          break;
        case FTDOUBLE: def.DataType = ftFloat; break;
        case FTDATE: def.DataType = ftDate; break;
        case FTSTRING: def.DataType = ftString; def.Size = f.Size() - 1; break;
        case FTBINARY: def.DataType = ftBytes; def.Size = f.Size(); break;
        case FTBLOB: def.DataType = ftBlob; break;
        case FTCOMP: def.DataType = ftLargeint; break;
        default: break;
      }
      FFieldDefs.Add(def.Name, def.DataType, def.Size);
      if (f.FieldType() == FTBINARY) FFields.push_back(std::make_unique<TFixedBytes>(*this, i, def, false));
      else FFields.push_back(std::make_unique<TUdbDataField>(*this, i, def, list));
    }
  }
  FActive = true;
  FState = dsBrowse;
  FIndex = -1;
  FModified = false;
  CheckFetch();
  InternalFirst();
  if (FTable->RecordCount() > 0) DoAfterScroll();
}

void TUdbDataTable::Close() {
  if (!FActive) return;
  // An open edit is dropped without scroll events: the cursor goes away.
  if (FEditOpen) InternalCancel();
  FTable->Close();
  FActive = false;
  FState = dsInactive;
  FIndex = -1;
  FEof = FBof = true;
}

int TUdbDataTable::RecordCount() { return FActive ? FTable->RecordCount() : 0; }
int TUdbDataTable::RecNo() { return FActive && RecordCount() > 0 ? FIndex + 1 : 0; }

TField* TUdbDataTable::FindField(const std::string& name) {
  for (auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TUdbDataTable::FieldByName(const std::string& name) {
  TField* f = FindField(name);
  if (!f) throw EDatabaseError("Field '" + name + "' not found");
  return f;
}

std::vector<TField*> TUdbDataTable::Fields() {
  std::vector<TField*> out;
  for (auto& f : FFields) out.push_back(f.get());
  return out;
}

void TUdbDataTable::InternalFirst() {
  const int32_t count = FTable->RecordCount();
  FIndex = count > 0 ? 0 : -1;
  FEof = count == 0;
  FBof = true;
}

void TUdbDataTable::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  CheckFetch();
  InternalFirst();
  DoAfterScroll();
}

void TUdbDataTable::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  CheckFetch();
  const int32_t count = FTable->RecordCount();
  FIndex = count - 1;
  FEof = true;
  FBof = count == 0;
  DoAfterScroll();
}

// Stepping past the last record keeps the index there and sets FEof. With three records a loop
// from First sees 0, 1 and 2, and the third Next ends it.
void TUdbDataTable::Next() {
  CheckBrowseMode();
  DoBeforeScroll();
  CheckFetch();
  if (FIndex >= FTable->RecordCount() - 1) {
    FEof = true;
  } else {
    ++FIndex;
    FBof = false;
    FEof = false;
  }
  DoAfterScroll();
}

void TUdbDataTable::Prior() {
  CheckBrowseMode();
  DoBeforeScroll();
  CheckFetch();
  if (FIndex < 1) {
    FBof = true;
  } else {
    --FIndex;
    FEof = false;
  }
  DoAfterScroll();
}

void TUdbDataTable::SetRecNo(int recNo) {
  CheckBrowseMode();
  if (recNo >= 1 && recNo <= FTable->RecordCount()) {
    DoBeforeScroll();
    FIndex = recNo - 1;
    FEof = FBof = false;
    DoAfterScroll();
  }
}

// A bookmark is the 0-based record position, so 4 is the record with RecNo 5. It does not follow a
// record: inserting or deleting before it makes it mean another one.
void TUdbDataTable::GotoBookmark(int32_t bookmark) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (bookmark < 0 || bookmark >= FTable->RecordCount())
    throw UDBDataException(Format("Bookmark %d not found!", {bookmark}));
  FIndex = bookmark;
  FEof = FBof = false;
  DoAfterScroll();
}

void TUdbDataTable::Edit() {
  CheckActive();
  if (FState != dsBrowse) return;
  Position();
  FTable->Edit();
  FIndex = FTable->RecNo();
  FEditOpen = true;
  FModified = false;
  FState = dsEdit;
}

void TUdbDataTable::Append() {
  CheckBrowseMode();
  DoBeforeScroll();
  FTable->Append();
  FIndex = FTable->RecordCount();
  FEditOpen = true;
  FModified = false;
  FState = dsInsert;
  DoAfterScroll();
}

void TUdbDataTable::Post() {
  CheckActive();
  if (FState == dsBrowse) return;
  Position();
  // If the table refuses the record and throws, the state below is untouched and the edit stays
  // open to be corrected or cancelled.
  FTable->Post();
  FEditOpen = false;
  FModified = false;
  FState = dsBrowse;
  // The key may have moved the record.
  FIndex = FTable->RecNo();
  FEof = FBof = false;
}

void TUdbDataTable::InternalCancel() {
  FTable->Cancel();
  FEditOpen = false;
  FModified = false;
  FState = dsBrowse;
  // With 5 records a new one has index 5, and dropping it lands on 4, the last stored one, not on
  // the record that was current before Append. An empty table gives -1.
  FIndex = std::min(FIndex, FTable->RecordCount() - 1);
}

void TUdbDataTable::Cancel() {
  CheckActive();
  if (FState == dsBrowse) return;
  // Dropping a new record moves the cursor back to a stored one.
  const bool scrolls = FState == dsInsert;
  if (scrolls) DoBeforeScroll();
  InternalCancel();
  if (scrolls) DoAfterScroll();
}

void TUdbDataTable::Delete() {
  CheckActive();
  // Deleting a record not yet posted drops it.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  if (FTable->RecordCount() == 0) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DoBeforeScroll();
  // An open edit of the record goes with it.
  if (FState == dsEdit) InternalCancel();
  // Takes effect only because the edit was dropped above; with FEditOpen set the table would not
  // be moved.
  Position();
  FTable->Delete();
  const int32_t count = FTable->RecordCount();
  if (FIndex >= count) FIndex = count - 1;
  FEof = count == 0;
  DoAfterScroll();
}

void TUdbDataTable::AppendRecord(const std::vector<TLocateValue>&) { throw UDBDataException("Not implemented!"); }

bool TUdbDataTable::Locate(const std::string&, const std::vector<TLocateValue>&, TLocateOptions) {
  throw UDBDataException("Not implemented!");
}

std::unique_ptr<TUdbBlobStream> TUdbDataTable::CreateBlobStream(TUdbDataField* field, TBlobStreamMode mode) {
  return std::make_unique<TUdbBlobStream>(*field, mode);
}

int32_t TUdbDataTable::GetChangeCounter() { return FActive ? FTable->GetChangeCounter() : -1; }
void TUdbDataTable::SetChangeCounter(int32_t value) { FTable->SetChangeCounter(value); }

// Key fields are the first ones of the list. The list is filled by the first Open, so that must
// have happened before.
TUdbDataField* TUdbDataTable::KeyField(int index) {
  if (index < 0 || index >= KeyFieldCount()) return nullptr;
  return FFields[size_t(index)].get();
}

// A miss returns false with the index unchanged, so fields go on reading the former record;
// BeforeScroll has fired by then, AfterScroll has not.
bool TUdbDataTable::FindKey(const std::vector<int32_t>& values) {
  CheckBrowseMode();
  DoBeforeScroll();
  if (!FTable->FindKey(std::span<const int32_t>(values))) return false;
  FIndex = FTable->RecNo();
  FEof = FBof = false;
  DoAfterScroll();
  return true;
}

void TUdbDataTable::Reserve(int32_t n) { FTable->Reserve(n); }

void TUdbDataTable::DeleteRecords(int32_t n) {
  Position();
  FTable->DeleteRecords(n);
  FIndex = std::min(FIndex, FTable->RecordCount() - 1);
}

// Unlike Append, the packet calls fire no scroll events and do not settle an edit that is already
// open; that is left to the caller.
void TUdbDataTable::PacketAppend() {
  FTable->PacketAppend();
  FIndex = FTable->RecordCount();
  FEditOpen = true;
  FModified = false;
  FState = dsInsert;
}

void TUdbDataTable::PacketEdit() {
  Position();
  FTable->PacketEdit();
  FEditOpen = true;
  FModified = false;
  FState = dsEdit;
}

void TUdbDataTable::PacketPost() {
  FTable->PacketPost();
  FEditOpen = false;
  FModified = false;
  FState = dsBrowse;
  FIndex = std::min(FIndex, FTable->RecordCount() - 1);
}

void TUdbDataTable::EmptyTable() {
  FTable->EmptyTable();
  FIndex = -1;
  FEof = FBof = true;
}

// Write uses the size to recognise the last part. For a blob list field that is all; a plain blob
// also gets its size set in the table, which must happen before the first write.
void TUdbDataTable::Allocate(TUdbBlobStream& stream, int32_t size) {
  stream.FAllocated = size;
  if (stream.FField.IsBlobList() || IsBlobListField(stream.FField.UdbField())) return;
  QV_ASSERT(stream.FPosition == 0, "db/udbset", "Allocate must come before the first write");
  stream.PositionTable();
  stream.FField.UdbField().SetBlobSize(size);
}

// ---- blob stream ----------------------------------------------------------------

TUdbBlobStream::TUdbBlobStream(TUdbDataField& field, TBlobStreamMode mode)
    : FField(field), FData(field.DataTable()), FRecord(field.DataTable().FIndex), FMode(mode) {
  if (FData.FFiltering) throw UDBDataException(Format("Cannot access field '%s' in a filter", {field.FieldName()}));
  // The counter makes the key differ from stream to stream, so the destructor discards what was
  // left by this transfer and not by another.
  FKey = "UDBI" + std::to_string(++gStreamCounter);
}

TUdbBlobStream::~TUdbBlobStream() {
  // A destructor reports nothing: a failed notification or discard leaves
  // at worst an unused blob in the blob file.
  if (FModified) {
    try {
      FData.FieldChanged(FField);
    } catch (...) {  // catch-all: no throw
    }
  }
  if (IsBlobListField(FField.UdbField())) {
    try {
      DiscardBlobTransfer(FField.UdbField(), FKey);
    } catch (...) {  // catch-all: no throw
    }
  }
}

// Goes by the record that was current when the stream was made, so with no edit open, scrolling
// the data set does not shift a stream under way.
void TUdbBlobStream::PositionTable() {
  if (!FData.FEditOpen && FRecord >= 0 && FRecord < FData.FTable->RecordCount())
    FData.FTable->GotoRecord(FRecord);
}

int64_t TUdbBlobStream::Size() {
  PositionTable();
  if (!FData.FEditOpen && (FRecord < 0 || FRecord >= FData.FTable->RecordCount())) return 0;
  return BlobFieldSize(FField.UdbField());
}

int32_t TUdbBlobStream::Read(void* buffer, int32_t count) {
  const int64_t size = Size();
  // At position 8 of 10 bytes a request for 5 is cut to 2; a position at or past the end gives 0.
  const int32_t n = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, size - FPosition)));
  if (n == 0) return 0;
  bool more;
  const std::string part = ReadBlobPart(FField.UdbField(), FPosition, n, more);
  std::memcpy(buffer, part.data(), part.size());
  FPosition += int32_t(part.size());
  return int32_t(part.size());
}

int32_t TUdbBlobStream::Write(const void* buffer, int32_t count) {
  const bool list = IsBlobListField(FField.UdbField());
  const bool inserting = FData.FState == dsInsert;
  // While inserting, the first part of a list field may come without Allocate, but a later part
  // has to fit into the allocated size.
  if (list && inserting && FPosition > 0 && int64_t(FPosition) + count > FAllocated)
    throw UDBDataException("No call Allocate before large blob writing on insert");
  PositionTable();
  // With 100 allocated, a write of 60 is not the end and the next of 40 is, so commit comes with
  // the second. With 0 allocated every write reaches the end. The 64-bit sum cannot overflow near
  // the 32-bit limit.
  const bool reachesEnd = int64_t(FPosition) + count >= FAllocated;
  TBlobPartFlags flags;
  flags.isNew = inserting;
  flags.copyOld = FPosition == 0;
  flags.truncate = FMode == bmWrite && reachesEnd;
  flags.commit = reachesEnd;
  WriteBlobPart(FField.UdbField(), buffer, count, FPosition, flags, FKey);
  FPosition += count;
  FModified = true;
  // Set at once, not left to the destructor, so that scrolling while the stream still exists posts
  // the edit instead of cancelling it.
  FData.FModified = true;
  return count;
}

// The result is held between 0 and the largest 32-bit value and may lie past the end. With soEnd
// the offset is added, so -10 in a blob of 100 bytes gives 90.
int64_t TUdbBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t to = offset;
  if (origin == soCurrent) to = FPosition + offset;
  else if (origin == soEnd) to = Size() + offset;
  FPosition = int32_t(std::clamp<int64_t>(to, 0, INT32_MAX));
  return FPosition;
}

void TUdbBlobStream::SetSize(int64_t newSize) { FData.Allocate(*this, int32_t(std::clamp<int64_t>(newSize, 0, INT32_MAX))); }

// ---- database ---------------------------------------------------------------------

struct TUdbDatabase::TEntry {
  // Declared before data, and so destroyed after it, because data keeps a plain pointer to the
  // table.
  std::unique_ptr<TUdbTable> table;
  std::unique_ptr<TUdbDataTable> data;
};

TUdbDatabase::TUdbDatabase(bool blobList) : FBlobList(blobList) {
  static std::atomic<uint32_t> counter{0};
  FFile.SetAlias("udbset" + std::to_string(++counter));
  FFile.BeforeOpen = [this](TObject*) { FreeTables(); };
}

TUdbDatabase::~TUdbDatabase() { FreeTables(); }

void TUdbDatabase::FreeTables() {
  for (auto& e : FTables)
    if (e) {
      e->data.reset();
      e->table.reset();
    }
  FTables.clear();
}

int TUdbDatabase::TableCount() { return FFile.GetActive() ? FFile.TableCount() : 0; }

// Tables are opened on first request and cached. The database owns the result, which is valid
// until SetActive, one of the setters or a new open of the file frees the tables. A closed file or
// a bad index gives null.
IqvTable* TUdbDatabase::Table(int index) {
  if (index < 0 || index >= TableCount()) return nullptr;
  if (FTables.size() != size_t(TableCount())) FTables.resize(size_t(TableCount()));
  auto& e = FTables[size_t(index)];
  if (!e) {
    e = std::make_unique<TEntry>();
    e->table = std::make_unique<TUdbTable>();
    e->table->SetAlias(FFile.GetAlias());
    e->table->SetTableName(FFile.GetTableName(index));
    e->data = std::make_unique<TUdbDataTable>(e->table.get(), false, FBlobList);
    e->data->Open();
  }
  return e->data.get();
}

IqvTable* TUdbDatabase::FindTable(const std::string& name) {
  for (int i = 0; i < TableCount(); ++i)
    if (SameText(FFile.GetTableName(i), name)) return Table(i);
  return nullptr;
}

// Closes first in either case, so true on an open file reopens it, and table pointers taken before
// are lost.
void TUdbDatabase::SetActive(bool value) {
  FreeTables();
  FFile.Close();
  if (value) FFile.Open();
}

// Like the two setters below, this leaves the file closed; the caller opens it again.
void TUdbDatabase::SetFileName(const std::string& name) {
  FreeTables();
  FFile.Close();
  FFile.SetFileName(name);
}

void TUdbDatabase::SetAlias(const std::string& alias) {
  FreeTables();
  FFile.Close();
  FFile.SetAlias(alias);
}

void TUdbDatabase::SetPassword(const platform::TSecret& password) {
  FreeTables();
  FFile.Close();
  FFile.SetPassword(password);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(UDBDataException)
}  // namespace qv
