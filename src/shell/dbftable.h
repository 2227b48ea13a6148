#pragma once
// A small reader and writer of dBase III tables (no memo, no index): define
// fields, create a file, open one, walk its records from first to last, append
// records and read or write fields as text or numbers. A table is created
// beside its name and put in place whole, so that a reader finds the old
// table or the new one, never one half written. The work-module list
// "PRELOAD.LST" is kept in this format.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <stdexcept>

namespace qv {

// Failure of a table operation. Code is the table error code (1 to 13); the
// message is built from code, file name and field name.
class EDbfError : public std::runtime_error {
 public:
  EDbfError(int errorCode, const std::string& fileName, const std::string& fieldName, int osError = 0);
  int ErrorCode;
  std::string FileName;
  std::string FieldName;

  static std::string BuildMessage(int errorCode, const std::string& fileName, const std::string& fieldName,
                                  int osError);
};

// Table error codes.
enum : int {
  dbfCanNotOpen = 1,
  dbfCanNotCreate = 2,
  dbfNotDbf = 3,
  dbfTableOpen = 4,
  dbfTableClosed = 5,
  dbfFieldNotFound = 6,
  dbfRecordNotFound = 7,
  dbfNotInEditMode = 8,
  dbfWriteError = 9,
  dbfIncorrectDataType = 10,
  dbfTooBigValue = 11,
  dbfReadError = 13,
};

class TDbfTable;

class TDbfField {
 public:
  int Index() const { return FIndex; }
  const std::string& FieldName() const { return FFieldName; }
  char FieldType() const { return FFieldType; }
  int Length() const { return FLength; }
  int Decimals() const { return FDecimals; }
  int Offset() const { return FOffset; }
  TDbfTable& Table() const { return *FTable; }

  // The field's text in the current record (at most 255 bytes), trailing spaces removed.
  std::string AsString() const;
  // Puts text (cut to Length) at the start of the field in the record being appended.
  void SetAsString(std::string_view text);
  // Only for "N" fields: the trimmed text as a 64-bit integer, 0 when blank.
  // Text that is not an integer throws std::invalid_argument.
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);

 private:
  friend class TDbfTable;
  TDbfField(TDbfTable& table, std::string_view name, char type, int length, int decimals);
  void SetSize(int length, int decimals);
  void WriteNumberText(const std::string& text);
  [[noreturn]] void Raise(int code) const;

  int FIndex = 0;
  std::string FFieldName;
  char FFieldType = 'C';
  int FLength = 0;
  int FDecimals = 0;
  int FOffset = 1;
  TDbfTable* FTable;
};

class TDbfTable {
 public:
  TDbfTable();
  ~TDbfTable();
  TDbfTable(const TDbfTable&) = delete;
  TDbfTable& operator=(const TDbfTable&) = delete;

  const std::string& FileName() const { return FFileName; }
  // A different name is accepted only while the table is closed.
  void SetFileName(std::string_view name);
  bool Active() const { return FActive; }
  uint8_t LanguageDriver() const { return FLanguageDriver; }
  void SetLanguageDriver(uint8_t value) { FLanguageDriver = value; }

  // Defines a field for CreateTable; only while closed.
  TDbfField& AddField(std::string_view name, char type, int length, int decimals);
  // Starts a new, empty table for FileName and leaves it open at First. The
  // new table and the records appended to it are written beside FileName
  // and put in its place whole, in one rename, by Close (or by the
  // destructor, unless an exception leaves the table's scope: then it is
  // dropped): until then, and whenever the creating process dies, FileName
  // keeps the table it had.
  void CreateTable();
  // Opens the existing file under FileName, takes its fields and goes to First.
  void Open();
  // Closes the file; the fields go with it. A created table is put in place
  // first, synced; a failure to do so raises code 2 (the table is closed and
  // FileName keeps what it had).
  void Close();

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TDbfField& Fields(int index) const;
  TDbfField& FieldByName(std::string_view name) const;
  TDbfField* FindField(std::string_view name) const;

  // Record count as stored in the file now.
  int64_t RecordCount();
  int RecordSize() const;
  int64_t CurrentRecord() const { return FCurrentRecord; }
  // Goes to record n (0 <= n <= RecordCount; n == RecordCount: the end, nothing read).
  void SetRecNo(int64_t n);
  void First();
  void Next();
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }

  // Starts a new record of spaces (posting a pending one first).
  void Append();
  // Writes the pending record at the end of the file.
  void Post();

 private:
  friend class TDbfField;
  void ClearState();
  void FreeFields();
  void Finish(bool putInPlace);
  void AllocateBuffers();
  [[noreturn]] void Raise(int code, int osError = 0) const;
  int HeaderSize() const;
  void SetRecordCountInHeader(uint32_t count);
  TDbfField& NewField(std::string_view name, char type, int length, int decimals);
  void ReadStructure();

  std::string FFileName;
  bool FActive = false;
  int FHandle = -1;
  std::vector<std::unique_ptr<TDbfField>> FFields;
  std::array<uint8_t, 32> FHeader{};
  int64_t FCurrentRecord = 0;
  bool FEof = false;
  bool FBof = false;
  std::vector<uint8_t> FRecordBuffer;
  std::vector<uint8_t> FEditBuffer;
  bool FAppending = false;
  uint8_t FLanguageDriver = 38;
  // The file a created table is written to until Close puts it in place.
  std::string FTempName;
  // Exceptions in flight when the table was created.
  int FUncaught = 0;
};

}  // namespace qv
