/*
 * Implements navigation, editing and typed field access over a list of records in memory, with one
 * cursor and one edit buffer. Field reads and writes go back to the owning data set, which picks
 * the buffer or the current row according to its state. Moving the cursor first posts a pending
 * edit, so navigation can raise whatever Post raises. Post and Delete call the virtual store hooks
 * before they touch the list, and Post then asks a third hook for the record's place. Open has to
 * come before these operations, and Close discards records, fields and any unposted edit.
 */
#include "db/dataset.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/object/variants.h"
#include "base/object/floattext.h"

namespace qv {

int TFieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i].Name, name)) return static_cast<int>(i);
  return -1;
}

// ---- fields -----------------------------------------------------------------

namespace {

[[noreturn]] void NotANumber(const std::string& field, const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid number (field " + field + ")");
}

double TextToFloat(const std::string& field, const std::string& text) {
  if (text.empty()) return 0;
  double v = 0;
  // The whole text has to be consumed, so "1.5x" is refused although it begins with a number.
  if (ParseCFloat(text, v) != text.size()) NotANumber(field, text);
  return v;
}

int64_t TextToInt(const std::string& field, const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Refuses a text without digits, one with anything after the number such as "12a", and one
  // beyond 64 bits. Leading blanks pass, as strtoll skips them.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) NotANumber(field, text);
  return v;
}

std::string FloatToText(double v) {
  // Whole numbers print without a fraction or exponent, so 3.0 gives "3". The limit of 1e15 also
  // keeps infinity, which equals its own floor, away from the integer cast.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return IntToStr(static_cast<int64_t>(v));
  return FloatToCText(v, 'g', 15);
}

}  // namespace

// The reference points into the edit buffer or the stored row, not to a copy, so it must not be
// kept across a write, a Post or a Close.
const TFieldValue& TDBField::Value() const { return FOwner->ReadValue(FIndex); }
bool TDBField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

int64_t TDBField::AsLargeInt() const {
  const TFieldValue& v = Value();
  // The cases are positions in TFieldValue: 1 integer, 2 real, 3 bytes, 4 wide text; null falls to
  // the default. Reordering the variant would break these switches without a compile error. A real
  // is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
  switch (v.index()) {
    case 1: return std::get<int64_t>(v);
    case 2: return static_cast<int64_t>(std::get<double>(v));
    case 3: return TextToInt(FDef.Name, std::get<std::string>(v));
    case 4: return TextToInt(FDef.Name, WideToAnsi(std::get<std::u16string>(v)));
    default: return 0;
  }
}

int32_t TDBField::AsInteger() const {
  // A text beyond 32 bits is not an integer (as any text that is not a
  // number); a 64-bit number field narrows as it always did.
  const TFieldValue& v = Value();
  const int64_t value = AsLargeInt();
  // The text "3000000000" raises here, while the same number stored as an integer narrows to
  // -1294967296.
  if ((v.index() == 3 || v.index() == 4) &&
      (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()))
    NotANumber(FDef.Name, AsString());
  return static_cast<int32_t>(value);
}

double TDBField::AsFloat() const {
  const TFieldValue& v = Value();
  switch (v.index()) {
    case 1: return static_cast<double>(std::get<int64_t>(v));
    case 2: return std::get<double>(v);
    case 3: return TextToFloat(FDef.Name, std::get<std::string>(v));
    case 4: return TextToFloat(FDef.Name, WideToAnsi(std::get<std::u16string>(v)));
    default: return 0;
  }
}

std::string TDBField::AsString() const {
  const TFieldValue& v = Value();
  switch (v.index()) {
    case 1: return IntToStr(std::get<int64_t>(v));
    case 2: return FloatToText(std::get<double>(v));
    case 3: return std::get<std::string>(v);
    case 4: return WideToAnsi(std::get<std::u16string>(v));
    default: return std::string();
  }
}

std::u16string TDBField::AsWideString() const {
  const TFieldValue& v = Value();
  // Wide text is returned directly, since a detour through AsString could lose characters that the
  // narrow encoding lacks.
  if (v.index() == 4) return std::get<std::u16string>(v);
  return AnsiToWide(AsString());
}

void TDBField::SetValue(TFieldValue v) { FOwner->WriteValue(FIndex, std::move(v)); }

// ---- data set -------------------------------------------------------------------

TDBDataSet::TDBDataSet() = default;
TDBDataSet::~TDBDataSet() = default;

void TDBDataSet::Error(const std::string& text) const {
  throw EDatabaseError(FName.empty() ? text : FName + ": " + text);
}

void TDBDataSet::CheckActive() const {
  if (FState == dsInactive) Error("Cannot perform this operation on a closed dataset");
}

// Leaving a record being edited: the platform posts it implicitly.
void TDBDataSet::CheckBrowse() {
  CheckActive();
  if (FState == dsEdit || FState == dsInsert) Post();
}

void TDBDataSet::Open() {
  // Changes to the field definitions of an open data set have no effect until it is closed and
  // opened again, as the fields are built only here.
  if (Active()) return;
  FFields.clear();
  for (int i = 0; i < FFieldDefs.Count(); ++i)
    FFields.push_back(std::make_unique<TDBField>(this, i, FFieldDefs[i]));
  // Set before First, whose CheckBrowse refuses a closed data set.
  FState = dsBrowse;
  First();
}

// Pending edits are dropped, not posted. Pointers to fields obtained earlier become invalid,
// because the field objects are destroyed.
void TDBDataSet::Close() {
  FState = dsInactive;
  FRecords.clear();
  FFields.clear();
  FCurrent = -1;
  FEof = FBof = true;
}

std::vector<TField*> TDBDataSet::Fields() {
  std::vector<TField*> r;
  r.reserve(FFields.size());
  for (auto& f : FFields) r.push_back(f.get());
  return r;
}

TDBField* TDBDataSet::FindFieldDB(const std::string& name) {
  for (auto& f : FFields)
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TDBField* TDBDataSet::FieldByNameDB(const std::string& name) {
  if (TDBField* f = FindFieldDB(name)) return f;
  // Error never returns, so no path leaves this function without a field.
  Error("Field '" + name + "' not found");
}

int TDBDataSet::RecordCount() { return static_cast<int>(FRecords.size()); }

int TDBDataSet::RecNo() {
  // The new record has no place in the list until Post, so it has no number.
  if (FState == dsInsert) return 0;
  return FCurrent < 0 ? 0 : FCurrent + 1;
}

void TDBDataSet::First() {
  CheckBrowse();
  FCurrent = FRecords.empty() ? -1 : 0;
  FBof = true;
  FEof = FRecords.empty();
}

void TDBDataSet::Last() {
  CheckBrowse();
  FCurrent = static_cast<int>(FRecords.size()) - 1;
  FEof = true;
  FBof = FRecords.empty();
}

// Returns the distance really moved, signed. From index 3 of 5 records, MoveBy(4) aims at 7, stops
// at 4, sets FEof and returns 1.
int TDBDataSet::MoveBy(int distance) {
  CheckBrowse();
  if (FRecords.empty()) {
    FBof = FEof = true;
    return 0;
  }
  int last = static_cast<int>(FRecords.size()) - 1;
  int target = FCurrent + distance;
  // Landing exactly on the last row leaves FEof false; only a step beyond it sets the flag. This
  // is why a loop over Next until Eof also visits the last row.
  FBof = FEof = false;
  if (target > last) {
    target = last;
    FEof = true;
  } else if (target < 0) {
    target = 0;
    FBof = true;
  }
  int moved = target - FCurrent;
  FCurrent = target;
  return moved;
}

void TDBDataSet::Next() { MoveBy(1); }
void TDBDataSet::Prior() { MoveBy(-1); }

void TDBDataSet::SetRecNo(int recNo) {
  CheckBrowse();
  if (recNo < 1 || recNo > RecordCount()) Error("Record not found");
  FCurrent = recNo - 1;
  FBof = FEof = false;
}

void TDBDataSet::Edit() {
  CheckActive();
  // A second Edit keeps the buffer; copying the row again would lose the changes already made.
  if (FState == dsEdit || FState == dsInsert) return;
  if (FCurrent < 0) {  // editing an empty data set appends, as the platform does
    Append();
    return;
  }
  // A copy, so the stored row stays unchanged until Post and Cancel has nothing to restore.
  FBuffer = *FRecords[static_cast<size_t>(FCurrent)];
  FState = dsEdit;
}

void TDBDataSet::Append() {
  CheckBrowse();
  // Every field starts as null, and the Id stays 0 until Post assigns one. FCurrent is not moved,
  // so after Cancel the earlier row is current again.
  FBuffer = TRecord{0, std::vector<TFieldValue>(FFields.size())};
  FInsertAt = static_cast<int>(FRecords.size());
  FState = dsInsert;
  FEof = true;
}

void TDBDataSet::Insert() {
  CheckBrowse();
  FBuffer = TRecord{0, std::vector<TFieldValue>(FFields.size())};
  // The new record takes the index of the current row, which moves down by one; in an empty data
  // set it goes to 0.
  FInsertAt = FCurrent < 0 ? 0 : FCurrent;
  FState = dsInsert;
}

void TDBDataSet::Post() {
  CheckActive();
  if (FState == dsEdit) {
    // The store is written first. If it raises, the list, the buffer and the edit state are
    // untouched, and the caller can correct the values or cancel.
    WriteRecord(FBuffer, false);
    auto rec = std::move(FRecords[static_cast<size_t>(FCurrent)]);
    *rec = std::move(FBuffer);
    // The record leaves the list before PlaceOfRecord is asked, as that hook expects a list
    // without it. The row object itself is reused, so only its position can change.
    FRecords.erase(FRecords.begin() + FCurrent);
    // With the default hook a row keeps its index: editing index 4 of 5 leaves 4 rows, and min(4,
    // 4) puts it back at the end. The clamp keeps a larger proposal inside the list.
    size_t place = std::min(PlaceOfRecord(*rec, static_cast<size_t>(FCurrent)), FRecords.size());
    FRecords.insert(FRecords.begin() + static_cast<std::ptrdiff_t>(place), std::move(rec));
    FCurrent = static_cast<int>(place);
  } else if (FState == dsInsert) {
    // The store gets the Id together with the record, but the counter advances only after a
    // successful write, so a failed insert uses up no number.
    FBuffer.Id = FNextId;
    WriteRecord(FBuffer, true);
    ++FNextId;
    auto rec = std::make_unique<TRecord>(std::move(FBuffer));
    size_t place = std::min(PlaceOfRecord(*rec, static_cast<size_t>(FInsertAt)), FRecords.size());
    FRecords.insert(FRecords.begin() + static_cast<std::ptrdiff_t>(place), std::move(rec));
    FCurrent = static_cast<int>(place);
  } else {
    // Post while browsing does nothing and is not an error.
    return;
  }
  FBuffer = TRecord{};
  FState = dsBrowse;
  FBof = FEof = false;
}

void TDBDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  FBuffer = TRecord{};
  FState = dsBrowse;
  // Append had set FEof, so it is worked out again from the list.
  FEof = FRecords.empty();
}

void TDBDataSet::Delete() {
  CheckActive();
  // A record not yet posted exists only in the buffer, so deleting it means cancelling the insert.
  if (FState == dsInsert) {
    Cancel();
    return;
  }
  // Leaves the edit state first, so the buffer is dropped and the stored row is the one erased.
  Cancel();
  if (FCurrent < 0) Error("Cannot perform this operation on an empty dataset");
  EraseRecord(*FRecords[static_cast<size_t>(FCurrent)]);
  FRecords.erase(FRecords.begin() + FCurrent);
  // The row after the deleted one becomes current. Deleting index 2 of 3 moves to index 1, and
  // deleting the only row gives -1, the mark for no current row.
  if (FCurrent >= static_cast<int>(FRecords.size())) FCurrent = static_cast<int>(FRecords.size()) - 1;
  FEof = FCurrent < 0;
  FBof = FCurrent <= 0;
}

const TFieldValue& TDBDataSet::ReadValue(int index) const {
  // Static because a reference is returned; it stands for each field when there is no current row.
  static const TFieldValue kNull;
  if (FState == dsEdit || FState == dsInsert) return FBuffer.Values[static_cast<size_t>(index)];
  if (FCurrent < 0) return kNull;
  return FRecords[static_cast<size_t>(FCurrent)]->Values[static_cast<size_t>(index)];
}

void TDBDataSet::WriteValue(int index, TFieldValue v) {
  if (FState != dsEdit && FState != dsInsert) Error("Dataset not in edit or insert mode");
  FBuffer.Values[static_cast<size_t>(index)] = std::move(v);
}

// While inserting, this is still the bookmark of the row that was current before, since the new
// record has no Id yet.
TBookmark TDBDataSet::GetBookmark() {
  CheckActive();
  if (FCurrent < 0) Error("Cannot perform this operation on an empty dataset");
  return FRecords[static_cast<size_t>(FCurrent)]->Id;
}

bool TDBDataSet::BookmarkValid(TBookmark bookmark) {
  for (auto& r : FRecords)
    if (r->Id == bookmark) return true;
  return false;
}

void TDBDataSet::GotoBookmark(TBookmark bookmark) {
  // Runs before the search, so a pending edit is posted even when the bookmark is then not found.
  CheckBrowse();
  for (size_t i = 0; i < FRecords.size(); ++i)
    if (FRecords[i]->Id == bookmark) {
      FCurrent = static_cast<int>(i);
      FBof = FEof = false;
      return;
    }
  Error("Record not found");
}

namespace {

bool LocateMatch(TDBField* f, const TLocateValue& key, TLocateOptions options) {
  // A null key matches only null fields, and a null field matches no other key, so 0 or an empty
  // text does not find null.
  if (std::holds_alternative<std::monostate>(key)) return f->IsNull();
  if (f->IsNull()) return false;
  // The field is converted to the kind of the key, so an integer key on a text field raises
  // EConvertError at the first text that is no number.
  if (auto* i = std::get_if<int64_t>(&key)) return f->AsLargeInt() == *i;
  if (auto* d = std::get_if<double>(&key)) return f->AsFloat() == *d;
  const std::string& want = std::get<std::string>(key);
  std::string have = f->AsString();
  // Only the beginning counts: for the key "Smi", "Smith" is cut to "Smi" and matches. An empty
  // key matches any field that is not null.
  if (options & loPartialKey) have = have.substr(0, want.size());
  return (options & loCaseInsensitive) ? AnsiSameText(have, want) : have == want;
}

}  // namespace

// Goes through the rows in order and stops at the first where every key field matches. Field names
// are separated by semicolons, and blanks around them are ignored.
bool TDBDataSet::Locate(const std::string& keyFields, const std::vector<TLocateValue>& keyValues,
                        TLocateOptions options) {
  CheckBrowse();
  std::vector<TDBField*> fields;
  size_t start = 0;
  while (start <= keyFields.size()) {
    size_t end = keyFields.find(';', start);
    if (end == std::string::npos) end = keyFields.size();
    std::string name = Trim(std::string_view(keyFields).substr(start, end - start));
    if (!name.empty()) fields.push_back(FieldByNameDB(name));
    start = end + 1;
  }
  if (fields.size() != keyValues.size()) Error("Locate: key fields and values differ in number");
  int saved = FCurrent;
  for (size_t r = 0; r < FRecords.size(); ++r) {
    // The fields read through the cursor, so it has to move along with the comparison; after a
    // search without a match it is put back.
    FCurrent = static_cast<int>(r);
    bool all = true;
    for (size_t k = 0; k < fields.size() && all; ++k) all = LocateMatch(fields[k], keyValues[k], options);
    if (all) {
      FBof = FEof = false;
      return true;
    }
  }
  FCurrent = saved;
  return false;
}

// ---- blob streams ------------------------------------------------------------------

namespace {

// Works on its own copy of the bytes and hands them to the field only on destruction. It keeps a
// plain pointer to the field, so a writing stream has to be destroyed before Post, while the data
// set is still in the edit or insert state.
class TFieldBlobStream : public TStringStream {
 public:
  TFieldBlobStream(TDBField* field, bool write, std::string initial)
      : TStringStream(std::move(initial)), FField(field), FWrite(write) {}
  ~TFieldBlobStream() override {
    if (!FWrite) return;
    try {
      FField->SetAsString(FDataString);
    } catch (...) {  // catch-all: no throw
      // A destructor cannot report; CreateBlobStream checked the state.
    }
  }

 private:
  TDBField* FField;
  bool FWrite;
};

}  // namespace

std::unique_ptr<TStream> TDBDataSet::CreateBlobStream(TDBField* field, TBlobStreamMode mode) {
  CheckActive();
  bool write = mode != bmRead;
  if (write && FState != dsEdit && FState != dsInsert) Error("Dataset not in edit or insert mode");
  // bmWrite starts empty, so the old content is replaced even if nothing is written; the other
  // modes start with the present bytes.
  std::string initial = mode == bmWrite ? std::string() : field->AsString();
  return std::make_unique<TFieldBlobStream>(field, write, std::move(initial));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EDatabaseError)
}  // namespace qv
