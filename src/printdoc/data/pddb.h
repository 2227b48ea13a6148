#pragma once
// The data of a layout: a data source (TPDDataSource) holds named data sets
// (TPDDataSet: tables of typed values with field definitions) and the
// master-detail links between them. Cash stations send a data source as the
// job data of a graphic layout, a byte stream this module reads and writes:
// a resource header, the component stream ("TPF0") of the source, and each
// data set's records in the binary property "Data". Each data set keeps a
// view (the order of its visible records and their count) with a cursor;
// filter, sort and group work on the view (pddbview.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "printdoc/data/pdcells.h"
#include "printdoc/data/pdintf.h"
#include "printdoc/data/pdvalue.h"

namespace qv {
class TComponentStreamReader;
}

namespace qv::printdoc {

QV_EXCEPTION_CLASS(EPDDataError, Exception)

class TPDDataSet;
class TPDDataSource;

// ---------------------------------------------------------------------------
// Reference hooks: installed by the order data sources (absent until then).

struct TPDReferenceHooks {
  // Display text of the reference ident in the collection (at most 255 bytes).
  std::function<std::string(int32_t ident, int32_t colNum)> Resolver;
  // Whether the property path can be followed from the collection's items.
  std::function<bool(int32_t colNum, const std::string& path)> PathTest;
  // The text at the end of the path, from the item with that ident.
  std::function<std::string(int32_t colNum, int32_t ident, const std::string& path)> PathText;
  // The type of the path's last property (nullptr: none).
  std::function<const TTypeInfo*(int32_t colNum, const std::string& path)> PathKind;
  // The paths of a collection (not used by the data sets).
  std::function<void(int32_t colNum, TStrings& list, const std::string& prefix)> PathList;
};
// Installed at start, before any data set is used.
void SetPDReferenceHooks(TPDReferenceHooks hooks);
const TPDReferenceHooks& PDReferenceHooks();

// Whether captions equal to their names are written (never switched on here).
extern bool PDStoreCaptions;

// ---------------------------------------------------------------------------
// Field definitions

class TPDFieldDef : public TCollectionItem {
  QV_CLASS(TPDFieldDef, TCollectionItem)
 public:
  TPDFieldDef() = default;

  const std::string& GetFieldName() const { return FFieldName; }
  // Also sets Caption while Caption is empty.
  void SetFieldName(const std::string& v);
  TVarType GetVarType() const { return FVarType; }
  void SetVarType(TVarType v) { FVarType = v; }
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  int32_t GetRefColNum() const { return FRefColNum; }
  void SetRefColNum(int32_t v) { FRefColNum = v; }
  // FieldName while no user name is set.
  std::string GetUserName() const { return FUserName.empty() ? FFieldName : FUserName; }
  void SetUserName(const std::string& v) { FUserName = v; }
  const std::string& RawUserName() const { return FUserName; }
  bool IsReference() const { return FRefColNum != 0; }
  // Position among the reference fields (set when the records are sized).
  int32_t RefSlot() const { return FRefSlot; }

  bool FVisible = true;
  int32_t FLinkTable = 0;
  std::string FExpression;
  std::string FDesc;
  std::string FAliasInfo;

  IPDFieldDef* Intf() { return &FIntf; }

 private:
  friend class TPDDataSet;
  bool IsCaptionStored() const { return PDStoreCaptions && FCaption != FFieldName; }
  bool IsAliasInfoStored() const { return !SameText(FAliasInfo, FFieldName); }

  QV_PROPERTIES {
    QV_PROP(FieldName, GetFieldName, SetFieldName);
    QV_PROP(VarType, GetVarType, SetVarType);
    QV_PROP(Caption, GetCaption, SetCaption).QV_STORED(IsCaptionStored);
    QV_PROP(RefColNum, GetRefColNum, SetRefColNum).Default(0);
    QV_FIELD(LinkTable).Default(0);
    QV_FIELD(Visible).Default(1);
    QV_FIELD(AliasInfo).QV_STORED(IsAliasInfoStored);
    QV_FIELD(Desc);
    QV_PROP(UserName, GetUserName, SetUserName);
    QV_FIELD(Expression);
  }

  class TIntf : public IPDFieldDef {
   public:
    explicit TIntf(TPDFieldDef* o) : O(o) {}
    const char* GetFieldName() override { return O->FFieldName.c_str(); }
    uint8_t GetVarType() override { return uint8_t(O->FVarType); }
    int32_t GetRefColNum() override { return O->FRefColNum; }
    TPDFieldDef* O;
  };

  std::string FFieldName;
  TVarType FVarType = vtNone;
  std::string FCaption;
  int32_t FRefColNum = 0;
  std::string FUserName;
  int32_t FRefSlot = -1;
  TIntf FIntf{this};
};

class TPDFieldDefs : public TCollection {
  QV_CLASS(TPDFieldDefs, TCollection)
 public:
  explicit TPDFieldDefs(TPDDataSet* dataSet = nullptr);
  TPDDataSet* DataSet() const { return FDataSet; }
  TPDFieldDef* Items(int index) const { return static_cast<TPDFieldDef*>(TCollection::Items(index)); }
  TPDFieldDef* Add(TVarType kind, const std::string& fieldName, const std::string& caption, int32_t refColNum);
  TPDFieldDef* Add(TVarType kind, const std::string& fieldName, const std::string& caption = std::string()) {
    return Add(kind, fieldName, caption, 0);
  }
  // A copy: name, kind, caption (the name when empty), user name := that
  // caption, RefColNum, Expression.
  TPDFieldDef* AddCopy(const TPDFieldDef& def);
  // Adds a copy of each definition not yet present by name; the records widen.
  void Merge(const TPDFieldDefs& other);
  // The field named so (ignoring case), -1 when none.
  int IndexOfName(std::string_view name) const;

  IPDFieldDefs* Intf() { return &FIntf; }

 private:
  class TIntf : public IPDFieldDefs {
   public:
    explicit TIntf(TPDFieldDefs* o) : O(o) {}
    int32_t GetCount() override { return O->Count(); }
    IPDFieldDef* GetItem(int32_t index) override;
    int32_t IndexOf(const char* name) override;
    TPDFieldDefs* O;
  };
  TPDDataSet* FDataSet;
  TIntf FIntf{this};
};

// ---------------------------------------------------------------------------
// Data sets

class TPDDataSet : public tAutoCreatePersistent {
  QV_CLASS(TPDDataSet, tAutoCreatePersistent)
 public:
  TPDDataSet();
  ~TPDDataSet() override;

  // Published
  const std::string& GetName() const { return FName; }
  void SetName(const std::string& v);  // also Caption while it is empty
  const std::string& GetCaption() const { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  int32_t GetRefColNum() const { return FRefColNum; }
  void SetRefColNum(int32_t v) { FRefColNum = v; }
  TPDFieldDefs* FieldDefs() const { return FFieldDefs.get(); }
  int32_t RawRecCount() const { return FRawRecCount; }
  // Sizes the record store (values kept, new values empty of their field's
  // kind), gives the reference fields their slots and resets the view.
  void SetRawRecCount(int32_t value);
  int32_t GetAliasInfo() const { return FAliasInfo; }
  void SetAliasInfo(int32_t v) { FAliasInfo = v; }
  int32_t GetStreamVersion() const { return FStreamVersion; }
  void SetStreamVersion(int32_t v) { FStreamVersion = v; }
  bool GetOneRowDataset() const { return FOneRowDataset; }
  void SetOneRowDataset(bool v) { FOneRowDataset = v; }

  // The name expressions and scripts address the data set by.
  const std::string& InternalName() const { return FInternalName; }
  void SetInternalName(const std::string& v) { FInternalName = v; }
  bool IsVirtual() const { return FVirtual; }
  bool IsGrouped() const { return FGrouped; }
  // The view no longer counts as grouped (a band that groups nothing).
  void MarkUngrouped() { FGrouped = false; }
  bool RefTextsResolved() const { return FRefResolved; }

  // Fields
  int FieldCount() const { return FFieldDefs->Count(); }
  // By FieldName (the name cut at " DESC"), else by Caption, else by user
  // name, ignoring case; -1 when none.
  int FieldIndexByName(std::string_view name) const;
  bool MatchesName(std::string_view name) const;

  // The view
  int32_t RecCount() const { return FRecCount; }
  int32_t Cursor() const { return FCursor; }
  int32_t OrderAt(int32_t pos) const { return RecAt(pos); }
  int32_t GroupCount(int32_t rec) const {
    return size_t(rec) < FGroupCounts.size() ? FGroupCounts[size_t(rec)] : 0;
  }
  void ResetView();

  // Values at a view position. Field -2 is the stored record number;
  // outside the bounds "Error!" (records stored) or an empty text (none).
  VarType GetValue(int32_t pos, int field) const;
  void SetValue(int32_t pos, int field, const VarType& value);
  VarType GetCurrentValue(int field) const;
  void SetCurrentValue(int field, const VarType& value);
  VarType GetValueByName(std::string_view name) const;
  void SetValueByName(std::string_view name, const VarType& value);
  // The stored value of a record (no reference text).
  VarType RawValue(int32_t rec, int field) const { return FValues.Get(size_t(rec) * FWidth + size_t(field)); }
  std::string RefText(int32_t rec, int field) const;

  void First() { FCursor = 0; }
  void Next() {
    if (FCursor < FRecCount - 1) ++FCursor;
  }
  bool IsLast() const { return FCursor >= FRecCount - 1; }
  // A cursor outside the view reads and writes nothing.
  void SetCursor(int32_t pos) { FCursor = pos; }
  void Append();
  // Batches of changes (the order data sources count them).
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }
  int32_t UpdateCount() const { return FUpdateCount; }

  // Cursor 0, all records visible, reference texts resolved once.
  void Open();
  void Assign(TPersistent* source) override;
  // Only the other's visible records, in view order.
  void CopyView(TPDDataSet* other);
  // The other's stored records after this one's, field by field of the same name.
  void AppendDataSet(TPDDataSet* other);

  // View operations.
  // Takes the first item off rest; field -1 when it names no field.
  void ParseCondition(std::string_view& rest, int& op, VarType& value, int& field) const;
  using TFilterEvaluator = std::function<void(void* data, const std::string& procName, VarType& result)>;
  virtual void Filter(const std::vector<std::string>& procNames, std::string_view condition,
                      const TFilterEvaluator& evaluator, void* evaluatorData);
  void Sort(std::string_view keys, bool moveRecords);
  void Group(std::string_view fields);
  bool IsReferencePath(std::string_view path) const;
  std::string GetReferencePathText(std::string_view path) const;
  const TTypeInfo* GetReferencePathKind(std::string_view path) const;

  // While a stream loads it: the source whose reader bounds the sizes.
  void SetLoadSource(TPDDataSource* source) { FLoadSource = source; }
  // After a stream: records sized by the field definitions as they stand,
  // which may not hold more values than the stream had bytes.
  void FinishLoading(int64_t streamSize);

  IPDDataSet* Intf() { return &FIntf; }

 protected:
  void DefineProperties(TFiler& filer) override;
  bool FVirtual = false;
  std::string FInternalName;

 private:
  struct TSortKey {
    int Field;  // -2: the stored record number
    bool Desc;
  };
  void Resize(int32_t count, bool force);
  void ReadData(TStream& stream);
  void WriteData(TStream& stream);
  std::string ResolvedText(const VarType& value, const TPDFieldDef* def) const;
  VarType ViewValue(int32_t pos, int field) const;
  void CopyRecord(int32_t from, int32_t to);
  void CopyFrom(TPDDataSet* other, bool viewOnly);
  void SortLevel(const std::vector<TSortKey>& keys, size_t key, int32_t low, int32_t high, bool move);
  void QuickSortRange(const TSortKey& key, int32_t low, int32_t high, bool move);
  void Exchange(int32_t i, int32_t j, bool move);
  // The stored record at a view position: while the view is every record in
  // stored order, no list of positions is kept (a job's records cost their
  // values alone).
  int32_t RecAt(int32_t pos) const { return FOrder.empty() ? pos : FOrder[size_t(pos)]; }
  void MaterializeOrder();
  void MaterializeGroupCounts();
  // A reference text; the texts are kept only once one is not empty.
  void SetRefText(size_t rec, size_t slot, std::string text);
  bool SplitReferencePath(std::string_view path, int& field, std::string& rest) const;

  QV_PROPERTIES {
    QV_PROP(Name, GetName, SetName);
    QV_PROP(Caption, GetCaption, SetCaption).QV_STORED(IsCaptionStored);
    QV_PROP(RefColNum, GetRefColNum, SetRefColNum).Default(0);
    QV_PROP_RO(FieldDefs, FieldDefs);
    QV_PROP(RawRecCount, RawRecCount, SetRawRecCount).Default(0);
    QV_PROP(AliasInfo, GetAliasInfo, SetAliasInfo).Default(0);
    QV_PROP(StreamVersion, GetStreamVersion, SetStreamVersion).Default(0);
    QV_PROP(OneRowDataset, GetOneRowDataset, SetOneRowDataset).Default(0);
  }
  bool IsCaptionStored() const { return PDStoreCaptions && FCaption != FName; }

  class TIntf : public IPDDataSet {
   public:
    explicit TIntf(TPDDataSet* o) : O(o) {}
    const char* GetName() override;
    IPDFieldDefs* GetFieldDefs() override { return O->FFieldDefs->Intf(); }
    int32_t GetRecCount() override { return O->FRecCount; }
    int64_t GetInt64ByName(int32_t pos, const char* field) override;
    void SetInt64ByName(int32_t pos, const char* field, int64_t value) override;
    int64_t GetInt64(int32_t pos, int32_t field) override;
    void SetInt64(int32_t pos, int32_t field, int64_t value) override;
    const char* GetTextByName(int32_t pos, const char* field) override;
    void SetTextByName(int32_t pos, const char* field, const char* text) override;
    const char* GetText(int32_t pos, int32_t field) override;
    void SetText(int32_t pos, int32_t field, const char* text) override;
    TPDDataSet* O;
    std::string Buffer;  // the last text handed out
  };

  bool FGrouped = false;
  int32_t FRawRecCount = 0;
  int32_t FRecCount = 0;
  int32_t FAliasInfo = 0;
  int32_t FRefColNum = 0;
  int32_t FCursor = 0;
  std::string FName;
  std::string FCaption;
  int32_t FStreamVersion = 0;
  bool FOneRowDataset = false;
  int32_t FUpdateCount = 0;
  std::unique_ptr<TPDFieldDefs> FFieldDefs;
  size_t FWidth = 0;     // values per stored record
  size_t FRefWidth = 0;  // reference texts per stored record
  TPDCells FValues;    // FWidth values per stored record
  TPDCells FRefTexts;  // FRefWidth texts per stored record, or none yet
  bool FRefResolved = false;
  std::vector<int32_t> FOrder;        // empty: every record, in stored order
  std::vector<int32_t> FGroupCounts;  // empty: none counted
  TPDDataSource* FLoadSource = nullptr;
  TIntf FIntf{this};
};

// A virtual table: its record count comes from its name ("Lines[3]"), and
// filtering only resets its view.
class TPDVDataSet : public TPDDataSet {
  QV_CLASS(TPDVDataSet, TPDDataSet)
 public:
  // A name's "[n]" above this is refused with the reading error.
  static constexpr int32_t kMaxVirtualRecords = 1000000;
  TPDVDataSet();
  explicit TPDVDataSet(const std::string& name);
  void Filter(const std::vector<std::string>& procNames, std::string_view condition,
              const TFilterEvaluator& evaluator, void* evaluatorData) override;
};

// ---------------------------------------------------------------------------
// Holders, links, the source

class TPDCont : public TCollectionItem {
  QV_CLASS(TPDCont, TCollectionItem)
 public:
  TPDCont() = default;
  ~TPDCont() override;
  // "TPDVDataSet" for a virtual data set, else "TPDDataSet".
  std::string GetObjClass() const;
  // Frees the data set and creates one of the registered class of that name
  // (a plain TPDDataSet when none is registered).
  void SetObjClass(const std::string& name);
  TPDDataSet* DataSet() const { return FDataSet.get(); }
  void SetDataSet(std::unique_ptr<TPDDataSet> ds) { FDataSet = std::move(ds); }

 private:
  QV_PROPERTIES {
    QV_PROP(ObjClass, GetObjClass, SetObjClass);
    QV_PROP_RO(DataSet, DataSet);
  }
  std::unique_ptr<TPDDataSet> FDataSet;
};

class TPDDataSets : public TCollection {
  QV_CLASS(TPDDataSets, TCollection)
 public:
  explicit TPDDataSets(TPDDataSource* owner = nullptr) : TCollection(TPDCont::ClassInfo()), FOwner(owner) {}
  TPDCont* Items(int index) const { return static_cast<TPDCont*>(TCollection::Items(index)); }
  TPDDataSource* Owner() const { return FOwner; }

 private:
  TPDDataSource* FOwner;
};

class TDataSetLink : public TCollectionItem {
  QV_CLASS(TDataSetLink, TCollectionItem)
 public:
  TDataSetLink() = default;
  std::string FMasterTable, FChildTable, FMasterField, FChildField;

 private:
  QV_PROPERTIES {
    QV_FIELD(MasterTable);
    QV_FIELD(ChildTable);
    QV_FIELD(MasterField);
    QV_FIELD(ChildField);
  }
};

class TDataSetLinks : public TCollection {
  QV_CLASS(TDataSetLinks, TCollection)
 public:
  TDataSetLinks() : TCollection(TDataSetLink::ClassInfo()) {}
  TDataSetLink* Items(int index) const { return static_cast<TDataSetLink*>(TCollection::Items(index)); }
  // The link between a and b in either direction (ignoring case), nullptr when none.
  TDataSetLink* FindLink(std::string_view a, std::string_view b) const;
};

class TPDDataSource : public TComponent {
  QV_CLASS(TPDDataSource, TComponent)
 public:
  explicit TPDDataSource(TComponent* owner = nullptr);
  ~TPDDataSource() override;

  TDataSetLinks* Links() const { return FLinks.get(); }
  TPDDataSets* DataSets() const { return FDataSets.get(); }
  int32_t GetStreamVersion() const { return FStreamVersion; }
  void SetStreamVersion(int32_t v) { FStreamVersion = v; }
  bool Opened() const { return FOpened; }
  const std::string& FileName() const { return FFileName; }

  // Job data: resource header, component stream, records. Failures:
  // EReadError "Invalid stream format" (no header or signature), EReadError
  // "Stream read error" (truncated, or sizes beyond what the stream holds),
  // EPDDataError "Error loading datasets: no dataset %d".
  void LoadFromStream(TStream& stream, int32_t version);
  void LoadFromString(const std::string& text, int32_t version = 1);
  void LoadFromFile(const std::string& fileName);
  // The same form as LoadFromStream reads.
  void SaveToStream(TStream& stream);
  std::string SaveToString();
  void Open();
  void Close();

  int DataSetCount() const { return FDataSets->Count(); }
  TPDDataSet* DataSet(int index) const { return FDataSets->Items(index)->DataSet(); }
  // Appends a holder of ds (owned from now on); answers ds.
  TPDDataSet* AddDataSet(std::unique_ptr<TPDDataSet> ds);
  int IndexOfDataSet(const TPDDataSet* ds) const;
  int IndexOfName(std::string_view name) const;
  // nullptr when none, or with mustExist EPDDataError "Unknown dataset "%s"".
  TPDDataSet* FindDataSet(std::string_view name, bool mustExist) const;
  virtual TPDDataSource* GetDataSource() { return this; }

  // While loading: the bytes the stream still holds (-1 when not loading).
  int64_t LoadBytesLeft() const;

  IPDDataSource* Intf() { return &FIntf; }
  IPDDataSourceObject* ObjectIntf() { return &FObjIntf; }

 private:
  QV_PROPERTIES {
    QV_PROP_RO(Links, Links);
    QV_PROP_RO(DataSets, DataSets);
    QV_PROP(StreamVersion, GetStreamVersion, SetStreamVersion).Default(1);
  }

  class TIntf : public IPDDataSource {
   public:
    explicit TIntf(TPDDataSource* o) : O(o) {}
    int32_t GetCount() override { return O->DataSetCount(); }
    IPDDataSet* GetDataSet(int32_t index) override;
    IPDDataSet* GetDataSetByName(const char* name) override;
    TPDDataSource* O;
  };
  class TObjIntf : public IPDDataSourceObject {
   public:
    explicit TObjIntf(TPDDataSource* o) : O(o) {}
    TObject* GetObject() override { return O; }
    TPDDataSource* O;
  };

  std::unique_ptr<TDataSetLinks> FLinks;
  std::unique_ptr<TPDDataSets> FDataSets;
  int32_t FStreamVersion = 1;
  bool FOpened = false;
  std::string FFileName;
  TComponentStreamReader* FReader = nullptr;
  TIntf FIntf{this};
  TObjIntf FObjIntf{this};
};

// Registers the data set classes by name, so that ObjClass finds them.
void RegisterPDDataSetClasses();

}  // namespace qv::printdoc
