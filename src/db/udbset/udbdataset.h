#pragma once
// The database file's tables as data sets: TUdbDataTable reads and writes one
// TUdbTable through typed fields (every access goes to the table at the
// record's index; nothing is copied), TUdbBlobStream streams one blob field
// of a record, and TUdbDatabase presents a whole file as a list of such data
// sets. IqvDatabase and IqvTable give the table copier access without the
// concrete classes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/collections/dataset.h"
#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "db/dataset.h"
#include "db/udb/udb.h"

namespace qv {

QV_EXCEPTION_CLASS(UDBDataException, Exception)

class TUdbDataTable;
class TUdbBlobStream;
class TUdbDataField;

// The table copier's access to one table, in the copier's order.
class IqvTable {
 public:
  virtual ~IqvTable() = default;
  virtual TUdbDataTable& DataSet() = 0;
  virtual int32_t GetChangeCounter() = 0;
  virtual int KeyFieldCount() = 0;
  virtual TUdbDataField* KeyField(int index) = 0;
  virtual void SetChangeCounter(int32_t value) = 0;
  virtual bool FindKey(const std::vector<int32_t>& values) = 0;
  virtual void Reserve(int32_t n) = 0;
  virtual void DeleteRecords(int32_t n) = 0;
  virtual void PacketAppend() = 0;
  virtual void PacketEdit() = 0;
  virtual void PacketPost() = 0;
  virtual void EmptyTable() = 0;
  virtual void Allocate(TUdbBlobStream& stream, int32_t size) = 0;
};

// One field of a TUdbDataTable, numbered from 1 like the table's fields.
class TUdbDataField : public TField {
 public:
  TUdbDataField(TUdbDataTable& owner, int udbIndex, const TFieldDef& def, bool blobList);
  std::string FieldName() const override { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  int Size() const { return FDef.Size; }
  int FieldNo() const { return FUdbIndex + 1; }
  bool IsBlobList() const { return FBlobList; }
  TUdbField& UdbField() const;
  TUdbDataTable& DataTable() const { return FOwner; }

  bool IsNull() const override { return false; }
  int32_t AsInteger() const override;
  std::string AsString() const override;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  // Dates are day numbers; an FTCOMP value is milliseconds.
  double AsDateTime() const;
  virtual std::string DisplayText() const { return AsString(); }

  void SetAsInteger(int32_t v);
  void SetAsLargeInt(int64_t v);
  void SetAsFloat(double v);
  void SetAsDateTime(double days);
  virtual void SetAsString(const std::string& v);

 protected:
  // The field's stored bytes at the data set's record (the edit buffer while
  // an edit is open); empty at the end of the table.
  std::vector<uint8_t> Raw() const;
  void WriteRaw(const void* data) const;
  TUdbDataTable& FOwner;
  int FUdbIndex;
  TFieldDef FDef;
  bool FBlobList;
};

// The value of a bytes field as a variant: a byte array, or Null.
using TBytesVariant = std::optional<std::vector<uint8_t>>;

// FTBINARY: fixed-length bytes, shown as "<Binary>".
class TFixedBytes : public TUdbDataField {
 public:
  using TUdbDataField::TUdbDataField;
  // The Size raw bytes, or empty past the end of the table.
  std::string AsString() const override;
  // The Size raw bytes, or Null past the end of the table.
  TBytesVariant AsVariant() const;
  std::string DisplayText() const override { return "<Binary>"; }
  // Stored padded with zero bytes to Size.
  void SetAsString(const std::string& v) override;
};

class TUdbDataTable : public TDataSet, public IqvTable {
 public:
  TUdbDataTable(TUdbTable* table, bool ownsTable, bool blobList = false);
  ~TUdbDataTable() override;
  TUdbDataTable(const TUdbDataTable&) = delete;
  TUdbDataTable& operator=(const TUdbDataTable&) = delete;

  // TDataSet
  std::string Name() const override { return FTable ? FTable->GetTableName() : std::string(); }
  int RecordCount() override;
  int RecNo() override;  // index + 1
  TField* FieldByName(const std::string& name) override;
  TField* FindField(const std::string& name) override;
  int FieldCount() override { return int(FFields.size()); }
  std::vector<TField*> Fields() override;
  bool Eof() override { return FEof; }
  void Open() override;
  void Next() override;
  void First() override;
  void Last() override;
  void Edit() override;
  void Append() override;
  void Post() override;
  void Cancel() override;
  // Searching by value is the table copier's FindKey. A generic locate is
  // refused ("Not implemented!") rather than answered "not found".
  bool Locate(const std::string&, const std::vector<TLocateValue>&, TLocateOptions) override;

  void Close();
  bool Active() const { return FActive; }
  TDataSetState State() const { return FState; }
  bool Bof() const { return FBof; }
  void Prior();
  void Insert() { Append(); }
  void Delete();
  void SetRecNo(int recNo);
  int32_t RecordIndex() const { return FIndex; }
  // Adding a whole record in one call is refused.
  void AppendRecord(const std::vector<TLocateValue>& values);
  // Bookmarks are the 4-byte record index.
  int32_t GetBookmark() const { return FIndex; }
  void GotoBookmark(int32_t bookmark);

  const TFieldDefs& FieldDefs() const { return FFieldDefs; }
  TUdbDataField* Field(int index) const { return FFields.at(size_t(index)).get(); }
  TUdbTable* Table() const { return FTable; }
  void SetTable(TUdbTable* table, bool ownsTable);
  bool BlobList() const { return FBlobList; }
  // A record filter cannot be served: fetching fails while one is set.
  std::function<bool(TUdbDataTable&)> OnFilterRecord;
  // Fired when a field value is written outside the internal states.
  std::function<void(TUdbDataField&)> OnFieldChange;
  // Fired around every move of the cursor: First, Last, Next, Prior, SetRecNo,
  // GotoBookmark, FindKey (after-scroll only when a record was found),
  // Append/Insert, the cancel of an insert and Delete; after-scroll also
  // when opening finds records.
  std::function<void(TUdbDataTable&)> BeforeScroll;
  std::function<void(TUdbDataTable&)> AfterScroll;
  // Whether a field was written since the edit or insert began.
  bool Modified() const { return FModified; }
  bool Filtering() const { return FFiltering; }
  void SetFiltering(bool on) { FFiltering = on; }

  std::unique_ptr<TUdbBlobStream> CreateBlobStream(TUdbDataField* field, TBlobStreamMode mode);

  // IqvTable
  TUdbDataTable& DataSet() override { return *this; }
  int32_t GetChangeCounter() override;  // -1 when inactive
  int KeyFieldCount() override { return FActive ? FTable->KeyFieldCount() : 0; }
  TUdbDataField* KeyField(int index) override;
  void SetChangeCounter(int32_t value) override;
  bool FindKey(const std::vector<int32_t>& values) override;
  void Reserve(int32_t n) override;
  void DeleteRecords(int32_t n) override;
  void PacketAppend() override;
  void PacketEdit() override;
  void PacketPost() override;
  void EmptyTable() override;
  // At position 0 only; "BLST_" fields keep their size in the blob file.
  void Allocate(TUdbBlobStream& stream, int32_t size) override;

 private:
  friend class TUdbDataField;
  friend class TUdbBlobStream;
  void CheckActive() const;
  // Ends an open edit or insert before the cursor moves: posted when a field
  // was written, cancelled otherwise.
  void CheckBrowseMode();
  void DoBeforeScroll();
  void DoAfterScroll();
  void CheckFetch();
  void InternalFirst();
  void InternalCancel();
  void Position();
  void FieldChanged(TUdbDataField& field);

  TUdbTable* FTable = nullptr;
  bool FOwnsTable = false;
  bool FBlobList = false;
  bool FActive = false;
  bool FEditOpen = false;
  bool FFiltering = false;
  bool FModified = false;
  TDataSetState FState = dsInactive;
  int32_t FIndex = -1;
  bool FEof = true, FBof = true;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TUdbDataField>> FFields;
};

// A stream over one blob field of the record that was current at creation.
// Writes go through WriteBlobPart under a transfer key "UDBI" + counter and
// commit when they reach the allocated size.
class TUdbBlobStream : public TStream {
 public:
  TUdbBlobStream(TUdbDataField& field, TBlobStreamMode mode);
  ~TUdbBlobStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override;
  const std::string& TransferKey() const { return FKey; }
  int32_t Allocated() const { return FAllocated; }

 private:
  friend class TUdbDataTable;
  void PositionTable();
  TUdbDataField& FField;
  TUdbDataTable& FData;
  int32_t FRecord;
  TBlobStreamMode FMode;
  int32_t FPosition = 0;
  int32_t FAllocated = 0;
  bool FModified = false;
  std::string FKey;
};

class IqvDatabase {
 public:
  virtual ~IqvDatabase() = default;
  virtual bool IsActive() = 0;
  virtual int TableCount() = 0;
  virtual IqvTable* Table(int index) = 0;
  virtual std::string FileName() = 0;
  virtual void SetActive(bool value) = 0;
  virtual void SetFileName(const std::string& name) = 0;
  virtual IqvTable* FindTable(const std::string& name) = 0;
};

class TUdbDatabase : public IqvDatabase {
 public:
  explicit TUdbDatabase(bool blobList = false);
  ~TUdbDatabase() override;
  bool IsActive() override { return FFile.GetActive(); }
  int TableCount() override;
  IqvTable* Table(int index) override;
  std::string FileName() override { return FFile.GetFileName(); }
  void SetActive(bool value) override;
  void SetFileName(const std::string& name) override;
  IqvTable* FindTable(const std::string& name) override;
  void SetAlias(const std::string& alias);
  // "**PLAINRUN**" selects the identity codec.
  void SetPassword(const platform::TSecret& password);
  void Open() { SetActive(true); }
  TUdbFile& File() { return FFile; }

 private:
  struct TEntry;
  void FreeTables();
  TUdbFile FFile;
  bool FBlobList;
  std::vector<std::unique_ptr<TEntry>> FTables;
};

}  // namespace qv
