#include "shell/dbftable.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "base/io/qvfileut.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/process.h"

namespace qv {

namespace {

constexpr uint8_t kVersion = 3;         // dBase III without memo
constexpr int kMinHeaderSize = 65;      // header, one descriptor, terminator
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndMark = 0x1A;
constexpr int kMaxTextLength = 16384;
constexpr size_t kMaxFileNameLength = 255;
constexpr size_t kMaxFieldNameLength = 10;

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// --- File access ----------------------------------------------------------
// The table's file is opened for reading and writing and held with an
// exclusive lock, so that two tables (in this or another process of ours)
// never work on the same file at once.

bool ValidPath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

int OpenExclusive(const std::string& path, int& error) {
  if (!ValidPath(path)) {
    error = ENOENT;
    return -1;
  }
  int fd = platform::OpenFile(path, platform::ofReadWrite);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  platform::TFileInfo st;
  if (!platform::FileInfo(fd, st)) {
    error = errno;
    platform::CloseFile(fd);
    return -1;
  }
  if (!st.IsRegular) {
    error = st.IsFolder ? EISDIR : EINVAL;
    platform::CloseFile(fd);
    return -1;
  }
  if (!platform::LockFileExclusive(fd)) {
    error = errno;
    platform::CloseFile(fd);
    return -1;
  }
  return fd;
}

// Reads count bytes at offset; false on error or a short read.
bool ReadAt(int fd, int64_t offset, uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    int64_t n = platform::ReadFileAt(fd, offset + static_cast<int64_t>(done), buffer + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes count bytes at offset; false on error or a short write.
bool WriteAt(int fd, int64_t offset, const uint8_t* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    int64_t n = platform::WriteFileAt(fd, offset + static_cast<int64_t>(done), buffer + done, count - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder part of path (with its slash), "./" when it has none.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Temporary files of a table being created are named after it: "<name>.~<pid>-<n>".
std::string TempPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) + ".~";
}

// Starts a new table for path: its contents go to a fresh file beside it,
// open for reading and writing and locked, and path keeps the old table
// until PutInPlace. A file that another table holds is not replaced: neither
// an open one nor one another table is creating. Temporary files whose
// creator is gone (their lock is free) are removed. Returns the new file and
// its name.
int CreateBeside(const std::string& path, const std::vector<uint8_t>& contents, std::string& temp, int& error) {
  if (!ValidPath(path)) {
    error = ENOENT;
    return -1;
  }
  const std::string folder = FolderOf(path);
  const std::string prefix = TempPrefix(path);
  for (const std::string& name : platform::FolderEntries(folder)) {
    if (name.rfind(prefix, 0) != 0) continue;
    const int left = platform::OpenFile(folder + name, platform::ofRead | platform::ofNoFollow);
    if (left < 0) continue;
    const bool gone = platform::LockFileExclusive(left);
    const int lockError = errno;
    if (gone) platform::RemoveFile(folder + name);
    platform::CloseFile(left);
    if (!gone) {
      error = lockError;
      return -1;
    }
  }
  const int old = platform::OpenFile(path, platform::ofRead);
  if (old >= 0) {
    const bool free = platform::LockFileExclusive(old);
    error = errno;
    platform::CloseFile(old);
    if (!free) return -1;
  }

  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + prefix + std::to_string(platform::ProcessId()) + "-" + std::to_string(attempt);
    fd = platform::OpenFile(temp, platform::ofReadWrite | platform::ofCreate | platform::ofExclusive, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (!platform::LockFileExclusive(fd) || !WriteAt(fd, 0, contents.data(), contents.size())) {
    error = errno != 0 ? errno : EIO;
    platform::RemoveFile(temp);
    platform::CloseFile(fd);
    return -1;
  }
  return fd;
}

// Puts the finished table of fd (named temp) in place of path: its data
// reaches the disk, one rename replaces the old table, and the folder is
// synced so that the new name survives a power loss too. 0 or the system
// error; on failure temp is removed and path keeps what it had.
int PutInPlace(int fd, const std::string& temp, const std::string& path) {
  if (!platform::SyncFileData(fd) || !platform::RenamePath(temp, path)) {
    const int error = errno != 0 ? errno : EIO;
    platform::RemoveFile(temp);
    return error;
  }
  return SyncFolderOf(path);
}

}  // namespace

// --- EDbfError --------------------------------------------------------------

std::string EDbfError::BuildMessage(int errorCode, const std::string& fileName, const std::string& fieldName,
                                    int osError) {
  std::string text;
  switch (errorCode) {
    case 1: text = "Can not open file"; break;
    case 2: text = "Can not create file"; break;
    case 3: text = "This file is not DBF"; break;
    case 4: text = "Can not perform this operation on an open file"; break;
    case 5: text = "Can not perform this operation on an closed file"; break;
    case 6: text = "Field not found"; break;
    case 7: text = "Record not found"; break;
    case 8: text = "Not in edit mode"; break;
    case 9: text = "File write error"; break;
    case 10: text = "Incorrect data type"; break;
    case 11: text = "Too big value"; break;
    case 13: text = "File read error"; break;
    default: text = "Error: " + std::to_string(errorCode); break;
  }
  switch (errorCode) {
    case 1:
    case 2:
      text += ": " + fileName + " (Error " + std::to_string(osError) + ")";
      break;
    case 6:
    case 10:
    case 11:
      text += ", file: " + fileName + ", field: " + fieldName;
      break;
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 9:
    case 13:
      text += ": " + fileName;
      break;
    default:
      break;
  }
  return text;
}

EDbfError::EDbfError(int errorCode, const std::string& fileName, const std::string& fieldName, int osError)
    : std::runtime_error(BuildMessage(errorCode, fileName, fieldName.substr(0, kMaxFieldNameLength), osError)),
      ErrorCode(errorCode),
      FileName(fileName),
      FieldName(fieldName.substr(0, kMaxFieldNameLength)) {}

// --- TDbfField ----------------------------------------------------------------

TDbfField::TDbfField(TDbfTable& table, std::string_view name, char type, int length, int decimals)
    : FTable(&table) {
  FIndex = table.FieldCount();
  FFieldName.assign(name.substr(0, kMaxFieldNameLength));
  for (char& c : FFieldName) c = UpperAscii(c);
  FFieldType = type;
  SetSize(length, decimals);
  FOffset = table.RecordSize();
}

void TDbfField::SetSize(int length, int decimals) {
  if (length < 0) length = 0;
  switch (FFieldType) {
    case 'D':
      length = 8;
      decimals = 0;
      break;
    case 'L':
      length = 1;
      decimals = 0;
      break;
    case 'N':
      length %= 256;
      decimals %= 256;
      if (length == 0) length = 1;
      if (decimals > length - 2) decimals = length - 2;
      if (decimals < 0) decimals = 0;
      break;
    default:
      if (length > kMaxTextLength) length = kMaxTextLength;
      decimals = 0;
      break;
  }
  FLength = length;
  FDecimals = decimals;
}

void TDbfField::Raise(int code) const { throw EDbfError(code, FTable->FFileName, FFieldName); }

std::string TDbfField::AsString() const {
  const auto& record = FTable->FRecordBuffer;
  if (!FTable->FActive || record.empty()) FTable->Raise(dbfTableClosed);
  size_t length = std::min<size_t>(static_cast<size_t>(FLength), 255);
  std::string text(reinterpret_cast<const char*>(record.data()) + FOffset, length);
  size_t end = text.find_last_not_of(' ');
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

void TDbfField::SetAsString(std::string_view text) {
  if (!FTable->FAppending) Raise(dbfNotInEditMode);
  size_t length = std::min(text.size(), static_cast<size_t>(FLength));
  std::memcpy(FTable->FEditBuffer.data() + FOffset, text.data(), length);
}

int64_t TDbfField::AsInteger() const {
  if (FFieldType != 'N') Raise(dbfIncorrectDataType);
  std::string text = AsString();
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  if (begin == end) return 0;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  if (*first == '+' && last - first > 1 && first[1] != '-') ++first;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last)
    throw std::invalid_argument("'" + text.substr(begin, end - begin) + "' is not a valid integer value");
  return value;
}

void TDbfField::WriteNumberText(const std::string& text) {
  if (text.size() > static_cast<size_t>(FLength)) Raise(dbfTooBigValue);
  SetAsString(std::string(static_cast<size_t>(FLength) - text.size(), ' ') + text);
}

void TDbfField::SetAsInteger(int64_t value) {
  if (FFieldType != 'N') Raise(dbfIncorrectDataType);
  if (FDecimals != 0) {
    SetAsFloat(static_cast<double>(value));
    return;
  }
  WriteNumberText(std::to_string(value));
}

void TDbfField::SetAsFloat(double value) {
  if (FFieldType != 'N') Raise(dbfIncorrectDataType);
  // Infinity and NaN have no place in a number field.
  if (!std::isfinite(value)) Raise(dbfTooBigValue);
  char buffer[400];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, FDecimals);
  if (ec != std::errc()) Raise(dbfTooBigValue);
  WriteNumberText(std::string(buffer, ptr));
}

// --- TDbfTable ----------------------------------------------------------------

TDbfTable::TDbfTable() = default;

TDbfTable::~TDbfTable() {
  // A table being created is put in place only when its scope is left
  // normally; one left by an exception is dropped, and the old table stays.
  try {
    Finish(std::uncaught_exceptions() <= FUncaught);
  } catch (const EDbfError&) {
  }
}

void TDbfTable::Raise(int code, int osError) const { throw EDbfError(code, FFileName, std::string(), osError); }

void TDbfTable::SetFileName(std::string_view name) {
  std::string value(name.substr(0, kMaxFileNameLength));
  if (value == FFileName) return;
  if (FActive) Raise(dbfTableOpen);
  FFileName = std::move(value);
}

TDbfField& TDbfTable::NewField(std::string_view name, char type, int length, int decimals) {
  FFields.push_back(std::unique_ptr<TDbfField>(new TDbfField(*this, name, type, length, decimals)));
  return *FFields.back();
}

TDbfField& TDbfTable::AddField(std::string_view name, char type, int length, int decimals) {
  if (FActive) Raise(dbfTableOpen);
  return NewField(name, type, length, decimals);
}

TDbfField& TDbfTable::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  return *FFields[static_cast<size_t>(index)];
}

TDbfField* TDbfTable::FindField(std::string_view name) const {
  for (const auto& field : FFields)
    if (SameTextAscii(field->FieldName(), name)) return field.get();
  return nullptr;
}

TDbfField& TDbfTable::FieldByName(std::string_view name) const {
  TDbfField* field = FindField(name);
  if (!field) throw EDbfError(dbfFieldNotFound, FFileName, std::string(name));
  return *field;
}

int TDbfTable::RecordSize() const {
  if (FFields.empty()) return 1;
  const TDbfField& last = *FFields.back();
  return last.Offset() + last.Length();
}

int TDbfTable::HeaderSize() const { return GetU16(&FHeader[8]); }

void TDbfTable::SetRecordCountInHeader(uint32_t count) { PutU32(&FHeader[4], count); }

void TDbfTable::ClearState() {
  FHeader.fill(0);
  FCurrentRecord = 0;
  FEof = false;
  FBof = false;
  FAppending = false;
  FActive = false;
  FRecordBuffer.clear();
  FEditBuffer.clear();
}

void TDbfTable::FreeFields() { FFields.clear(); }

void TDbfTable::AllocateBuffers() {
  size_t size = static_cast<size_t>(RecordSize());
  FRecordBuffer.assign(size, ' ');
  FEditBuffer.assign(size, 0);
}

void TDbfTable::Close() { Finish(true); }

void TDbfTable::Finish(bool putInPlace) {
  if (!FActive && FHandle < 0) return;
  FreeFields();
  ClearState();
  const int fd = FHandle;
  FHandle = -1;
  const std::string temp = std::move(FTempName);
  FTempName.clear();
  int error = 0;
  if (!temp.empty()) {
    if (putInPlace) error = PutInPlace(fd, temp, FFileName);
    else platform::RemoveFile(temp);
  }
  // Closed after the rename: until the table is in place its file stays
  // locked, so that no other creator takes it for a left-over.
  if (fd >= 0) platform::CloseFile(fd);
  if (error != 0) Raise(dbfCanNotCreate, error);
}

void TDbfTable::CreateTable() {
  if (FActive) Raise(dbfTableOpen);
  ClearState();
  bool addedDefault = false;
  if (FFields.empty()) {
    NewField("DEFAULT", 'C', 10, 0);
    addedDefault = true;
  }
  auto dropDefault = [&] {
    if (addedDefault) FFields.pop_back();
  };

  const size_t fieldCount = FFields.size();
  const size_t headerSize = 32 * fieldCount + 34;
  const int recordSize = RecordSize();
  // Both sizes are stored as 16-bit values; a table that does not fit would
  // be a file that no reader (this one included) can open.
  if (headerSize > 0xFFFF || recordSize > 0xFFFF) {
    dropDefault();
    Raise(dbfCanNotCreate, EINVAL);
  }

  std::array<uint8_t, 32> header{};
  header[0] = kVersion;
  header[1] = 97;
  header[2] = 1;
  header[3] = 1;
  PutU32(&header[4], 0);
  PutU16(&header[8], static_cast<uint32_t>(headerSize));
  PutU16(&header[10], static_cast<uint32_t>(recordSize));
  header[29] = FLanguageDriver;

  std::vector<uint8_t> contents(header.begin(), header.end());
  for (const auto& field : FFields) {
    uint8_t descriptor[32] = {};
    std::memcpy(descriptor, field->FieldName().data(), field->FieldName().size());
    descriptor[11] = static_cast<uint8_t>(field->FieldType());
    PutU16(&descriptor[16], static_cast<uint32_t>(field->Length()));
    if (field->FieldType() == 'N') descriptor[17] = static_cast<uint8_t>(field->Decimals());
    contents.insert(contents.end(), descriptor, descriptor + 32);
  }
  contents.push_back(kTerminator);
  contents.push_back(0x00);
  contents.push_back(kEndMark);

  int error = 0;
  std::string temp;
  int fd = CreateBeside(FFileName, contents, temp, error);
  if (fd < 0) {
    dropDefault();
    Raise(dbfCanNotCreate, error);
  }
  FTempName = temp;
  FUncaught = std::uncaught_exceptions();
  FHandle = fd;
  FHeader = header;
  AllocateBuffers();
  FActive = true;
  try {
    First();
  } catch (...) {
    Close();
    throw;
  }
}

void TDbfTable::ReadStructure() {
  if (!ReadAt(FHandle, 0, FHeader.data(), FHeader.size())) Raise(dbfNotDbf);
  if (FHeader[0] != kVersion) Raise(dbfNotDbf);
  const int headerSize = HeaderSize();
  if (headerSize < kMinHeaderSize) Raise(dbfNotDbf);

  // Descriptors fill the header up to the terminator; header sizes of
  // 32 * n + 33 and 32 * n + 34 both hold n of them.
  int64_t position = 32;
  while (position + 32 < headerSize) {
    uint8_t descriptor[32];
    if (!ReadAt(FHandle, position, descriptor, sizeof descriptor)) Raise(dbfNotDbf);
    position += 32;
    size_t nameLength = 0;
    while (nameLength < kMaxFieldNameLength && descriptor[nameLength] > 31) ++nameLength;
    std::string_view name(reinterpret_cast<const char*>(descriptor), nameLength);
    NewField(name, static_cast<char>(descriptor[11]), GetU16(&descriptor[16]), descriptor[17]);
  }
  uint8_t terminator = 0;
  if (!ReadAt(FHandle, position, &terminator, 1) || terminator != kTerminator) Raise(dbfNotDbf);
  if (RecordSize() != GetU16(&FHeader[10])) Raise(dbfNotDbf);
}

void TDbfTable::Open() {
  if (FActive) Raise(dbfTableOpen);
  ClearState();
  // The file alone defines the structure of an opened table.
  FreeFields();
  int error = 0;
  int fd = OpenExclusive(FFileName, error);
  if (fd < 0) Raise(dbfCanNotOpen, error);
  FHandle = fd;
  try {
    ReadStructure();
    AllocateBuffers();
    FActive = true;
    First();
  } catch (...) {
    // A table that failed to open is left closed.
    FreeFields();
    ClearState();
    platform::CloseFile(FHandle);
    FHandle = -1;
    throw;
  }
}

int64_t TDbfTable::RecordCount() {
  if (!FActive) Raise(dbfTableClosed);
  if (!ReadAt(FHandle, 4, &FHeader[4], 4)) Raise(dbfReadError);
  return GetU32(&FHeader[4]);
}

void TDbfTable::SetRecNo(int64_t n) {
  if (!FActive) Raise(dbfTableClosed);
  const int64_t count = RecordCount();
  if (n < 0 || n > count) Raise(dbfRecordNotFound);
  FCurrentRecord = n;
  // At the end there is nothing to read: that is where the next record goes.
  if (n == count) return;
  const int64_t offset = HeaderSize() + n * RecordSize();
  std::vector<uint8_t> record(FRecordBuffer.size());
  if (!ReadAt(FHandle, offset, record.data(), record.size())) Raise(dbfRecordNotFound);
  FRecordBuffer = std::move(record);
}

void TDbfTable::First() {
  SetRecNo(0);
  FEof = FBof = GetU32(&FHeader[4]) == 0;
}

void TDbfTable::Next() {
  if (FCurrentRecord < RecordCount() - 1)
    SetRecNo(FCurrentRecord + 1);
  else
    FEof = true;
}

void TDbfTable::Append() {
  if (!FActive) Raise(dbfTableClosed);
  if (FAppending) Post();
  std::fill(FEditBuffer.begin(), FEditBuffer.end(), ' ');
  FAppending = true;
}

void TDbfTable::Post() {
  if (!FAppending) Raise(dbfNotInEditMode);
  const int64_t count = RecordCount();
  if (count >= 0xFFFFFFFF) Raise(dbfWriteError);
  SetRecNo(count);
  const int64_t offset = HeaderSize() + count * RecordSize();
  // Record first, then the end mark, then the count: until the header says
  // so, a half-written record is not part of the table.
  if (!WriteAt(FHandle, offset, FEditBuffer.data(), FEditBuffer.size())) Raise(dbfWriteError);
  if (!WriteAt(FHandle, offset + RecordSize(), &kEndMark, 1)) Raise(dbfWriteError);
  SetRecordCountInHeader(static_cast<uint32_t>(count + 1));
  if (!WriteAt(FHandle, 0, FHeader.data(), FHeader.size())) Raise(dbfWriteError);
  FEof = false;
  FBof = false;
  FAppending = false;
  FCurrentRecord = count;
  FRecordBuffer = FEditBuffer;
}

}  // namespace qv
