#pragma once
// The data sets the database engines return: typed fields reached by name or
// index, navigation, the browse/edit/insert states, edit/append/insert/post/
// cancel/delete, bookmarks and blob streams; and TMemTable, a table held in
// memory. They implement the foundation's TDataSet/TField, so IDataSetLnk and
// dbUT work on them unchanged.
//
// A field holds no value of its own: it reads and writes the data set's
// active record, which is the current row while browsing and a private copy
// while editing or inserting (Post stores the copy, Cancel drops it).
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/collections/dataset.h"
#include "base/object/streams.h"
#include "base/object/sysutils.h"

namespace qv {

// The data-set field types (numbered as the platform numbers them).
enum TFieldType : int {
  ftUnknownField = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftWideString = 24,
  ftLargeint = 25,
};

QV_EXCEPTION_CLASS(EDatabaseError, Exception)

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknownField;
  int Size = 0;
};

class TFieldDefs {
 public:
  void Add(const std::string& name, TFieldType type, int size = 0) { FItems.push_back({name, type, size}); }
  void Clear() { FItems.clear(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  const TFieldDef& operator[](int i) const { return FItems[static_cast<size_t>(i)]; }
  // -1 when absent (names compared without regard to case).
  int IndexOf(const std::string& name) const;

 private:
  std::vector<TFieldDef> FItems;
};

// One stored value: null, integer, real or bytes (texts and blobs alike),
// or a wide text.
using TFieldValue = std::variant<std::monostate, int64_t, double, std::string, std::u16string>;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

class TDBDataSet;

class TDBField : public TField {
 public:
  TDBField(TDBDataSet* owner, int index, const TFieldDef& def) : FOwner(owner), FIndex(index), FDef(def) {}

  std::string FieldName() const override { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  int Size() const { return FDef.Size; }
  int Index() const { return FIndex; }
  TDBDataSet* DataSet() const { return FOwner; }

  bool IsNull() const override;
  // Reads convert between the kinds; a text that is no number raises
  // EConvertError. Null reads as 0, 0.0 or the empty text.
  int32_t AsInteger() const override;
  std::string AsString() const override;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  double AsDateTime() const { return AsFloat(); }
  bool AsBoolean() const { return AsLargeInt() != 0; }
  std::u16string AsWideString() const;
  const TFieldValue& Value() const;

  // Writes need the edit or insert state.
  void SetAsInteger(int32_t v) { SetValue(int64_t(v)); }
  void SetAsLargeInt(int64_t v) { SetValue(v); }
  void SetAsFloat(double v) { SetValue(v); }
  void SetAsDateTime(double v) { SetValue(v); }
  void SetAsBoolean(bool v) { SetValue(int64_t(v ? 1 : 0)); }
  void SetAsString(std::string v) { SetValue(std::move(v)); }
  void SetAsWideString(std::u16string v) { SetValue(std::move(v)); }
  void Clear() { SetValue(TFieldValue{}); }
  void SetValue(TFieldValue v);

 private:
  TDBDataSet* FOwner;
  int FIndex;
  TFieldDef FDef;
};

// A record's identity for bookmarks: stays valid while the record exists,
// whatever is inserted or deleted around it.
using TBookmark = uint64_t;

// The data-set behaviour over an abstract store of records. Descendants
// supply the records; TMemTable keeps them in memory.
class TDBDataSet : public TDataSet {
 public:
  TDBDataSet();
  ~TDBDataSet() override;
  TDBDataSet(const TDBDataSet&) = delete;
  TDBDataSet& operator=(const TDBDataSet&) = delete;

  // TDataSet
  std::string Name() const override { return FName; }
  int RecordCount() override;
  int RecNo() override;  // 1-based; 0 when empty
  TField* FieldByName(const std::string& name) override { return FieldByNameDB(name); }
  TField* FindField(const std::string& name) override { return FindFieldDB(name); }
  int FieldCount() override { return static_cast<int>(FFields.size()); }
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
  bool Locate(const std::string& keyFields, const std::vector<TLocateValue>& keyValues,
              TLocateOptions options) override;

  void SetName(std::string name) { FName = std::move(name); }
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  void Close();
  bool Active() const { return FState != dsInactive; }
  TDataSetState State() const { return FState; }
  bool Bof() const { return FBof; }
  bool IsEmpty() { return RecordCount() == 0; }
  void Prior();
  int MoveBy(int distance);
  void SetRecNo(int recNo);
  // Inserts a new record before the current one.
  void Insert();
  void Delete();

  TDBField* FieldByNameDB(const std::string& name);  // EDatabaseError "Field '%s' not found"
  TDBField* FindFieldDB(const std::string& name);
  TDBField* Field(int index) { return FFields.at(static_cast<size_t>(index)).get(); }

  TBookmark GetBookmark();  // EDatabaseError on an empty data set
  bool BookmarkValid(TBookmark bookmark);
  void GotoBookmark(TBookmark bookmark);  // EDatabaseError "Record not found"

  // A stream over a blob or text field's bytes; a writing stream stores its
  // bytes into the field when it is destroyed (edit or insert state needed).
  std::unique_ptr<TStream> CreateBlobStream(TDBField* field, TBlobStreamMode mode);

 protected:
  struct TRecord {
    TBookmark Id = 0;
    std::vector<TFieldValue> Values;
  };
  std::vector<std::unique_ptr<TRecord>> FRecords;

  // A data set over a store writes a posted record there before it changes in
  // memory (inserting: a new record, whose Id is already set), and erases a
  // deleted one; when either raises, the data set stays as it was.
  virtual void WriteRecord(TRecord& /*record*/, bool /*inserting*/) {}
  virtual void EraseRecord(const TRecord& /*record*/) {}
  // Where a posted record goes among FRecords (which no longer holds it): by
  // default where it was edited or inserted. Ordered data sets keep their order.
  virtual size_t PlaceOfRecord(const TRecord& /*record*/, size_t proposed) { return proposed; }

 private:
  friend class TDBField;
  const TFieldValue& ReadValue(int index) const;
  void WriteValue(int index, TFieldValue v);
  void CheckActive() const;
  void CheckBrowse();
  [[noreturn]] void Error(const std::string& text) const;

  std::string FName;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TDBField>> FFields;
  TDataSetState FState = dsInactive;
  int FCurrent = -1;  // index into FRecords; -1 when empty
  bool FEof = true;
  bool FBof = true;
  TRecord FBuffer;  // the record being edited or inserted
  int FInsertAt = -1;
  TBookmark FNextId = 1;
};

// A table in memory: define FieldDefs, Open (or CreateTable), fill it.
class TMemTable : public TDBDataSet {
 public:
  explicit TMemTable(std::string name = "") { SetName(std::move(name)); }
  void CreateTable() { Open(); }
};

}  // namespace qv
