#pragma once
// Storage of reference items: the two contracts through which a collection
// reaches its persistent copy.
//
// - TDataProvider: a cursor over one table (locate by integer keys, fields by
//   name, post, blob parts). The base answers neutral values or fails for what
//   a descendant must supply; no concrete provider lives here. A per-item-class
//   TFieldMapping (made by the provider) moves published properties between an
//   item and the current record.
// - IItemSaveLoadIntf / IBlobSaveLoadIntf: whole items, blobs, versions, ident
//   generators and transactions of a local database (the database layer
//   implements them).
//
// Contracts in detail: docs/reference-data.md, "Storage".
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/collections/sortcoll.h"
#include "base/object/classes.h"
#include "base/object/intf.h"
#include "base/object/sysutils.h"
#include "refs/model/referent.h"

namespace qv {

// Record keys: for reference items one value, the ident; documents pass
// several. Empty: no key.
using TRecordKeys = std::span<const int32_t>;

// A record with the given keys is missing ("Record not found for 5, 7").
QV_EXCEPTION_CLASS(EProviderNotFoundError, Exception)

class TDataProvider;

// Maps a property name to a storage field name.
using TFieldNameCallback = std::function<std::string(const std::string& propName)>;

// Moves the published properties of one item class to and from a provider's
// current record. A provider's CreateFieldMapping makes them.
class TFieldMapping {
 public:
  explicit TFieldMapping(TDataProvider* provider) : FProvider(provider) {}
  virtual ~TFieldMapping() = default;
  virtual void WriteItem(TObject* item, TDataProvider* provider) = 0;
  virtual void ReadItem(TObject* item, TDataProvider* provider) = 0;
  // Builds the field list: one entry per published property of itemClass,
  // the field named through the callback (the property name without one).
  virtual void Init(TClass itemClass, TDataProvider* provider, const TFieldNameCallback& fieldName);
  // Drops the built list; the next use builds it again.
  virtual void Reset() { Fields.clear(); }

  struct TMappedField {
    const TPropInfo* Prop;
    std::string FieldName;
  };
  TClass ItemClass = nullptr;
  std::vector<TMappedField> Fields;

 protected:
  TDataProvider* FProvider;
};

enum : uint8_t { dpfReading = 2 };

class TDataProvider {
 public:
  TDataProvider() = default;
  TDataProvider(const TDataProvider&) = delete;
  TDataProvider& operator=(const TDataProvider&) = delete;
  // Frees the field mappings and leaves the registry.
  virtual ~TDataProvider();

  virtual bool GetActive();  // abstract
  virtual void SetActive(bool active);  // abstract
  virtual void SetDataVersion(int32_t) {}
  virtual int32_t GetDataVersion() { return 0; }
  // Blob parts: count -1 reads the rest from offset; more tells whether a part
  // follows; found false when the record does not exist.
  virtual void ReadBlobPart(TRecordKeys keys, std::string& data, bool& found, int32_t count, int32_t offset,
                            bool& more, const std::string& field);  // abstract
  virtual int32_t GetBlobSize(TRecordKeys keys, bool& found, const std::string& field);  // abstract
  virtual bool WriteBlobPart(TRecordKeys keys, int32_t partFlags, int32_t offset, const std::string& data,
                             const std::string& field);  // abstract
  // Moves to the record of the keys; item may be none.
  virtual bool Locate(TObject* item, TRecordKeys keys) { return false; }
  virtual void internalAppendRecordWithInstance(TObject* item, TRecordKeys keys);  // assertion
  // Raises EProviderNotFoundError "Record not found for <keys>".
  [[noreturn]] virtual void RecordNotFound(TRecordKeys keys);
  virtual void GetRecordInfo(std::string& text) { text.clear(); }
  virtual bool RecordMatches(TRecordKeys keys) { return false; }
  virtual void BeginBatch() {}
  virtual void EndBatch() {}
  // The work of the open batch failed (EndBatch still follows): a provider
  // that makes its outermost batch one transaction undoes it.
  virtual void BatchFailed() {}
  // The columns the key values of the next record operations stand for, for
  // records keyed by several columns; the base keys by values alone.
  virtual void SetKeyFields(const std::vector<std::string>& names) {}
  // Put in front of the table names of dependent lists ("" in the base).
  virtual std::string GetTablePrefix() { return {}; }
  virtual bool First();  // abstract
  virtual bool Next();   // abstract
  // True when no record follows.
  virtual bool DeleteCurrentRecord();  // assertion
  // Posts the current record; writer fills it (the item's WriteToProvider).
  virtual void PostItemRecord(TObject* item, bool append, const std::function<void()>& writer);  // assertion
  virtual void GetCurrentKey(std::vector<int32_t>& keys);  // abstract
  virtual int64_t GetFieldAsInt64(const std::string&) { return 0; }
  virtual long double GetFieldAsFloat(const std::string&) { return 0; }
  virtual void GetFieldAsString(const std::string&, std::string& text) { text.clear(); }
  virtual void GetFieldAsWideString(const std::string& field, std::u16string& text);
  virtual void SetFieldAsInt64(const std::string& field, int64_t value);        // assertion
  virtual void SetFieldAsString(const std::string& field, const std::string& text);  // assertion
  virtual bool HasField(const std::string&) { return false; }
  virtual bool GetStreamData(std::string& text) {
    text.clear();
    return false;
  }
  virtual void ItemChanged() {}
  virtual void ForceCollectionWrite(int32_t mode);  // assertion
  virtual void Zap();                               // assertion
  // The mapping for an item class; none in the base (nothing is then mapped).
  virtual std::unique_ptr<TFieldMapping> CreateFieldMapping(TClass itemClass) { return nullptr; }
  virtual void ListBlobFields(TStrings& list) {}
  virtual void BeginBlobReceive(const std::string&) {}
  virtual void EndBlobReceive(const std::string&) {}
  virtual int32_t GenerateIdent(TReferentCollection*) { return 0; }
  virtual void GetTableName(std::string& name) { name.clear(); }
  virtual void AfterOpen() {}
  virtual void Edit();   // assertion
  virtual void Post();   // assertion
  virtual void Cancel() {}
  // Record by record (true) or the whole collection as one block through
  // GetStreamData (false).
  virtual bool IsRecordBased() { return true; }
  virtual void ClearBlob(const std::string&, TReferentCollection*) {}

  void BeginUpdate() { ++FUpdateLevel; }
  void EndUpdate() {
    if (FUpdateLevel > 0) --FUpdateLevel;
  }
  int32_t UpdateLevel() const { return FUpdateLevel; }
  bool IsReading() const { return (Flags & dpfReading) != 0; }
  void SetReading(bool on) { Flags = on ? (Flags | dpfReading) : (Flags & ~dpfReading); }

  uint8_t Flags = 0;
  TFieldNameCallback FieldNameCallback;
  // Most recently used first.
  std::vector<std::unique_ptr<TFieldMapping>> Mappings;

 private:
  int32_t FUpdateLevel = 0;
};

// ---- registry of named providers (not owned while the program runs) --------
TDataProvider* FindDataProvider(const std::string& name);  // first match, case ignored
void RegisterDataProvider(const std::string& name, TDataProvider* provider);
// Program end: frees every registered provider, last first; a provider whose
// destruction fails does not stop the others.
void FreeDataProviders();

// ---- field mappings --------------------------------------------------------
TFieldMapping* FindFieldMapping(TDataProvider* provider, TClass itemClass);
void BuildFieldMapping(TDataProvider* provider, TClass itemClass);
void ClearFieldMappings(TDataProvider* provider);
void ReadItemFromProvider(TDataProvider* provider, TObject* item);
void WriteItemToProvider(TDataProvider* provider, TObject* item);

// ---- record operations ---------------------------------------------------------
// No keys: the first record; otherwise Locate.
bool LocateProviderRecord(TDataProvider* provider, TRecordKeys keys);
// Among the records matching keys, the one whose field equals value exactly.
bool LocateProviderRecordByField(TDataProvider* provider, TRecordKeys keys, const std::string& field,
                                 const std::string& value);
void AppendProviderRecord(TDataProvider* provider, TRecordKeys keys);
// Modes: 0 edit the record or append it; 1 append; 2 edit, a missing record
// raises EProviderNotFoundError; 3 edit, a missing record is left alone;
// other values write into the current record. A failed write or post cancels
// the record and passes the exception on.
void WriteProviderRecord(TDataProvider* provider, TObject* item, TRecordKeys keys, int32_t mode);
void ReadProviderBlobPart(TDataProvider* provider, TRecordKeys keys, std::string& data, bool& found, int32_t count,
                          int32_t offset, bool& more, const std::string& field);
int32_t GetProviderBlobSize(TDataProvider* provider, TRecordKeys keys, bool& found, const std::string& field);
bool WriteProviderBlobPart(TDataProvider* provider, TRecordKeys keys, int32_t partFlags, int32_t offset,
                           const std::string& data, const std::string& field);

// ---- record keys of items --------------------------------------------------------
// GUID {2337F649-E64A-46C9-987D-B8D9D2E46D9D}: an item that fills its own keys.
class IItemRecordKey : public virtual IInterface {
 public:
  virtual void GetRecordKey(const std::string& name, std::vector<int32_t>& keys) = 0;
};
using TItemRecordKeyFunc = void (*)(const std::string& name, TObject* item, std::vector<int32_t>& keys);
// Replaceable (catalogue items install their own for the duration of their
// provider work); DefaultItemRecordKey at start.
extern TItemRecordKeyFunc GetItemRecordKey;
void DefaultItemRecordKey(const std::string& name, TObject* item, std::vector<int32_t>& keys);

// ---- a collection that names the storage field of each property -----------------
class TFieldedSortCollection : public TSortCollection {
  QV_CLASS(TFieldedSortCollection, TSortCollection)
 public:
  TFieldedSortCollection();
  TFieldedSortCollection(TClass itemClass, int32_t capacity, int32_t delta);
  class Meta : public TSortCollection::Meta {
   public:
    // The storage field of a property: the name itself in the base.
    virtual std::string GetFieldName(const std::string& propName) const { return propName; }
    // The value the "$PRNTREFNO$" column holds for the rows of the items of
    // collection parent: its number in the base.
    virtual int32_t GetParentRefNoValue(TReferentCollection* parent) const;
  };
  // While loading: logs 381 (first 100 times) and throws EDuplicateIgnored,
  // which the loader catches to skip the duplicate. Otherwise raises.
  [[noreturn]] void DuplicateError(int32_t ident) override;
};
// A duplicate skipped while loading; the first item is kept.
QV_EXCEPTION_CLASS(EDuplicateIgnored, Exception)

// ---- item save/load interfaces of a local database --------------------------------
// GUID {FB4B8922-25C8-435B-83E1-F3AD7A99B72A}
class IBlobSaveLoadIntf : public virtual IInterface {
 public:
  virtual TObject* GetSaveLoadObject() = 0;
  // The whole named blob; true when data now holds it.
  virtual bool LoadBlob(TReferentItem* item, const std::string& name, std::string& data) = 0;
  // Stores the whole named blob; true when stored.
  virtual bool SaveBlob(TReferentItem* item, const std::string& name, const std::string& data) = 0;
  // Size in bytes; -1 when there is no such blob.
  virtual int32_t GetBlobSize(TReferentItem* item, const std::string& name) = 0;
};

// GUID {5CA863C7-AFCF-4C30-935B-50CED6890DFA}
class IItemSaveLoadIntf : public IBlobSaveLoadIntf {
 public:
  // Next ident of the collection (the collection repeats until it is free).
  virtual void GenerateIdent(TReferentCollection* collection, int32_t& ident) = 0;
  virtual void generateID(const std::string& generatorKey, int64_t& value) = 0;
  virtual void RollbackGeneratorValue(const std::string& generatorKey, int64_t value) = 0;
  virtual void SetGeneratorValue(const std::string& generatorKey, int64_t value) = 0;
  virtual void GetVersion(TReferentCollection* collection, TRefDataVersion& version) = 0;
  virtual void SetVersion(TReferentCollection* collection, TRefDataVersion version) = 0;
  // Brackets a bulk write of a whole collection; failed after an exception.
  virtual void BegLoading(TReferentCollection* collection) = 0;
  virtual void EndLoading(TReferentCollection* collection, bool failed) = 0;
  // Fills the item from its stored row; a missing row raises.
  virtual void ReadItemRecord(TReferentItem* item) = 0;
  // Writes the item's row, updating or inserting.
  virtual void WriteItemRecord(TReferentItem* item) = 0;
  virtual void DeleteItemRecord(TReferentItem* item) = 0;
  // Loads the collection's items; true when it did.
  virtual bool LoadCollection(TReferentCollection* collection, IInterface* loadFilter) = 0;
  // Whether name is the database's name, case ignored.
  virtual bool IsDatabase(const std::string& name) = 0;
  // Starts a transaction; timeout -1 waits without limit. kind 1: item store.
  virtual bool TryStartTransaction(int32_t timeoutMs, bool raiseOnFailure, int32_t kind) = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
};

}  // namespace qv
