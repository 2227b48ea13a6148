#pragma once
// The component layer over the database file engine: TUdbFile (one open
// database, found by its alias), TUdbTable (one table with a current record
// and navigation) and TUdbField (one field of an active table). Every
// non-zero engine result becomes an EUdbError carrying the code and the
// file, table and field concerned; alias problems raise EUdbError2.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "db/udb/udblow.h"

namespace qv {

QV_ENUM(TOpenMode, Share, ReadOnly, DenyWrite, Exclusive)

// The engine's open mode for a component mode (66, 64, 34, 18).
int UdbOpenModeValue(TOpenMode mode);

class EUdbError : public Exception {
  QV_CLASS(EUdbError, Exception)
 public:
  EUdbError(int code, std::string fileName, std::string tableName, std::string fieldName);
  int ErrorCode() const { return FErrorCode; }
  const std::string& FileName() const { return FFileName; }
  const std::string& TableName() const { return FTableName; }
  const std::string& FieldName() const { return FFieldName; }

 private:
  int FErrorCode;
  std::string FFileName, FTableName, FFieldName;
};

QV_EXCEPTION_CLASS(EUdbError2, Exception)

// The message of an EUdbError: the code's text and the context its code
// calls for.
std::string UdbErrorMessage(int code, const std::string& file, const std::string& table, const std::string& field);

class TUdbTable;
class TUdbField;

class TUdbFile : public TComponent {
  QV_CLASS(TUdbFile, TComponent)
 public:
  explicit TUdbFile(TComponent* owner = nullptr);
  ~TUdbFile() override;

  bool GetActive() const { return FDb.IsOpen(); }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  const std::string& GetAlias() const { return FAlias; }
  void SetAlias(const std::string& alias);
  std::string GetFileName() const { return FDb.FileName(); }
  void SetFileName(const std::string& name);
  std::string GetTapePath() const { return FDb.TapePath(); }
  void SetTapePath(const std::string& path);
  TOpenMode GetMode() const { return FMode; }
  void SetMode(TOpenMode mode);
  // "**PLAINRUN**" installs the identity codec; any other text becomes the
  // password of the codec.
  void SetPassword(const platform::TSecret& password);

  TNotifyEvent BeforeOpen;
  TNotifyEvent BeforeClose;

  // Raises 13 when absent.
  int FindTableIndex(const std::string& name);
  int TableCount();
  std::string GetTableName(int index);

  // Streaming: while loading, Active is only remembered; Loaded applies it.
  void BeginLoading() { FLoading = true; }
  void Loaded();

  TODatabase& Database() { return FDb; }
  // Raises EUdbError for a non-zero code, with this file as context.
  void Check(int code, const std::string& table = "", const std::string& field = "") const;

 private:
  friend class TUdbTable;
  QV_PROPERTIES {
    QV_PROP(Active, GetActive, SetActive);
    QV_PROP(Alias, GetAlias, SetAlias);
    QV_PROP(FileName, GetFileName, SetFileName);
    QV_PROP(TapePath, GetTapePath, SetTapePath);
    QV_PROP(Mode, GetMode, SetMode);
  }
  std::string QualifiedName() const;
  void DoOpen();
  void DoClose();

  TODatabase FDb;
  std::string FAlias;
  TOpenMode FMode = TOpenMode::Share;
  bool FPlainRun = false;
  bool FLoading = false;
  bool FStreamedActive = false;
  std::vector<TUdbTable*> FTables;
};

// Process-wide lookups. Aliases compare without regard to case.
TUdbFile* FindUdbFileByAlias(std::string_view alias);
// A new table on the file with that alias, activated and at First when asked.
std::unique_ptr<TUdbTable> OpenUdbTable(const std::string& alias, const std::string& tableName, bool activate);

// Asked when a file does not open for a wrong password; answering true
// opens it again (after the hook changed the password, say). The default
// answers false.
using TUdbPasswordRetry = std::function<bool(TUdbFile& file)>;
void SetUdbPasswordRetry(TUdbPasswordRetry hook);

class TUdbTable : public TComponent {
  QV_CLASS(TUdbTable, TComponent)
 public:
  explicit TUdbTable(TComponent* owner = nullptr);
  ~TUdbTable() override;

  bool GetActive() const { return FTable != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  const std::string& GetAlias() const { return FAlias; }
  void SetAlias(const std::string& alias);
  const std::string& GetTableName() const { return FTableName; }
  void SetTableName(const std::string& name);
  void BeginLoading() { FLoading = true; }
  void Loaded();

  int KeyFieldCount() const { return FKeyCount; }
  int PageSize() const { return FPageSize; }
  int RecordSize() const { return FRecordSize; }
  int RecordsPerPage() const { return FRecordsPerPage; }

  void First();
  void Last();
  void Next();
  void GotoRecord(int32_t index);
  int32_t RecNo() const { return FPos; }
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  int32_t RecordCount();
  // Values for the leading fields in order; false when nothing equal was
  // found or the position is outside the table.
  bool FindKey(std::span<const int32_t> values);
  bool FindKey(std::initializer_list<int32_t> values) { return FindKey(std::span<const int32_t>(values)); }
  void Append();
  void PacketAppend();
  void PacketEdit();
  void Edit();
  void Post();
  void PacketPost();
  void Cancel();
  void Delete() { DeleteRecords(1); }
  void DeleteRecords(int32_t n);
  void EmptyTable();
  void Reserve(int32_t n);
  int32_t GetChangeCounter();
  void SetChangeCounter(int32_t value);
  bool InPacket() const { return FPacket; }

  TUdbField* FieldByName(std::string_view name);
  TUdbField* FindField(std::string_view name);
  TUdbField* Fields(int index) const { return FFields[index].get(); }
  int FieldCount() const { return static_cast<int>(FFields.size()); }

  TOTable& Engine();
  TUdbFile* File() const { return FFile; }
  void Check(int code, const std::string& field = "") const;

 private:
  friend class TUdbFile;
  friend class TUdbField;
  QV_PROPERTIES {
    QV_PROP(Active, GetActive, SetActive);
    QV_PROP(Alias, GetAlias, SetAlias);
    QV_PROP(TableName, GetTableName, SetTableName);
  }
  void RequireActive() const;
  void Activate();
  void Deactivate();

  TUdbFile* FFile = nullptr;
  TOTable* FTable = nullptr;
  int FIndex = -1;
  std::string FAlias;
  std::string FTableName;
  int FKeyCount = 0, FPageSize = 0, FRecordSize = 0, FRecordsPerPage = 0;
  std::vector<std::unique_ptr<TUdbField>> FFields;
  int32_t FPos = 0;
  bool FEof = true, FBof = true;
  bool FPacket = false;
  int32_t FCachedCount = -1;
  int32_t FCachedCounter = -1;
  bool FLoading = false;
  bool FStreamedActive = false;
};

class TUdbField : public TObject {
  QV_CLASS(TUdbField, TObject)
 public:
  TUdbField(TUdbTable& table, int index);

  int Index() const { return FIndex; }
  const std::string& FieldName() const { return FInfo.name; }
  int FieldType() const { return FInfo.type; }
  int Size() const { return FInfo.size; }
  TUdbTable& Table() const { return FTable; }

  // Stored bytes; a string as zero-terminated text of at most Size - 1
  // characters (the buffer must hold Size bytes).
  void GetData(void* buffer);
  int32_t AsInteger();
  std::string AsString();
  // Strings: zero-terminated text, cut to Size - 1; nullptr is empty.
  void SetData(const void* buffer);
  void SetAsInteger(int32_t value);
  void SetAsString(const std::string& text);
  void SetAsInt64(int64_t value);
  void SetBlobSize(int32_t size);
  int32_t DataSize();
  int32_t ReadPart(int32_t offset, void* buffer, int32_t count);
  int32_t WritePart(int32_t offset, const void* data, int32_t count);
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream);

 private:
  void Check(int code) const { FTable.Check(code, FInfo.name); }
  bool HasRecord();

  TUdbTable& FTable;
  int FIndex;
  TUdbFieldInfo FInfo;
};

}  // namespace qv
