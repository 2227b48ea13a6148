#pragma once
// Brings what an applied journal wrote into the reference database into the
// program's in-memory collections. While the applier runs a journal, the
// database engine reports every written row (by row id) to the reload
// object, which only collects the reports; once the journal is committed,
// LoadItems resolves them to the items, blobs and table versions they touch
// and reloads exactly those in the task thread, which owns the collections.
// A rollback drops what was collected.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/variants.h"
#include "db/dbintf.h"
#include "platform/mutex.h"
#include "refs/model/refchangelog.h"
#include "sync/dbsync/dbsyncapplier.h"

namespace qv {

class TReferentCollection;

// One table of one collection.
struct TTableColRec {
  TReferentCollection* Collection = nullptr;
  std::string TableName;     // upper case
  std::string KeyColumn;     // the owner's ident; empty: the table's rows are the items (ident in SIFR)
  std::string FilterColumn;  // selects the collection's rows in a shared table; empty when none
  Variant FilterValue;
};

// Which tables of a database alias hold which collections: the collections
// stored in the alias's database and synchronised by databases, with the
// side tables their persistence keeps their items' data in.
class TItemLoadOnDBChange : public TInterfacedObject, public IItemLoadInfo {
  QV_CLASS(TItemLoadOnDBChange, TInterfacedObject)
 public:
  explicit TItemLoadOnDBChange(const std::string& alias);

  // The table's own rows are the items (no key column); collection is given
  // when that holds or the table is not shared.
  bool FindTable(const std::string& table, bool& byRowId, TReferentCollection*& collection) const;
  int32_t CountTableEntries(const std::string& table) const;
  // The ident of the row given by its column names and values, looked up
  // through the entries of the table; false (ident the smallest int32) when
  // no entry applies.
  bool GetItemIdent(const std::string& table, const std::vector<std::string>& names, int32_t& ident,
                    const std::vector<Variant>& values, TReferentCollection** collection = nullptr) const;
  const TTableColRec& GetTableEntry(const std::string& table, int32_t index) const;
  // Every entry of the table (none when unknown).
  std::vector<const TTableColRec*> Entries(const std::string& table) const;
  // The fixed numbers of the collections of the index, ascending.
  std::vector<int32_t> CollectionNumbers() const;

  void AddLinkedTable(TReferentCollection* collection, const std::string& table, const Variant& filterValue,
                      const std::string& filterColumn, const std::string& keyColumn) override;

 private:
  std::multimap<std::string, TTableColRec> FTables;  // upper-case table name -> entry
};
using TItemLoadOnDBChangePtr = TIntfPtr<TItemLoadOnDBChange>;

// The index of the alias, built on first use and kept for the program's life.
TItemLoadOnDBChangePtr GetItemLoadInfo(const std::string& alias);
// Forgets every alias's index (the collections were replaced).
void ResetItemLoadInfos();
// The collections to read again after the alias's database was replaced by a
// backup: those the database keeps (the numbers of its index).
std::vector<int32_t> FillReloadList(const std::string& alias);

// Flags of a pending reload.
enum : uint8_t {
  kPendingByIdent = 1,
  kPendingByRowId = 2,
  kPendingBlob = 4,
  kPendingDelete = 8,
  kPendingWholeCollection = 16,  // a row gone outright: read the collection again
};

class TReloadForTransaction : public TInterfacedObject, public IQVDBNotify, public IReloadForTransaction {
  QV_CLASS(TReloadForTransaction, TInterfacedObject)
 public:
  TReloadForTransaction(TQVDBIntfClass engine, const std::string& alias, TVersionTableInfo versionTable);

  // ---- IQVDBNotify: a written row, reported on the applier's thread
  void SetPrevious(const IQVDBNotifyPtr& previous) override;
  void RowChanged(const std::string& table, int kind, TOpenArray keyValues, TOpenArray keyFields) override;

  // A row reported by its column names and values.
  void RowChangedByValues(const std::string& table, const std::vector<std::string>& names,
                          const std::vector<Variant>& values);
  void RowIdChanged(const std::string& table, int kind, int64_t rowId);

  // ---- IReloadForTransaction
  void LoadItems(int64_t version) override;
  void ClearPending() override;
  void BeforeBackupReload(int64_t) override {}
  void AfterBackupReload(const std::vector<int32_t>& collections, int64_t version) override;

  // Reports collected and not yet loaded.
  size_t PendingCount();
  // Puts this object in front of the database's notification chain.
  void Attach();

 private:
  struct TPendingItem {
    int32_t Number = 0;  // the collection's fixed number
    int64_t Id = 0;      // ident, or row id with kPendingByRowId
    int64_t Version = 0;
    uint8_t Flags = 0;
    std::string BlobName;
  };
  struct TLoadCounts {
    int Records = 0, RowIds = 0, Blobs = 0, Versions = 0;
  };
  // Row ids reported for one table, with the deletes among them.
  struct TTableReports {
    std::set<int64_t> Written;
    std::set<int64_t> Deleted;
  };

  // Turns the collected row ids into items to reload (reads the database).
  std::vector<TPendingItem> ResolveReports(std::map<std::string, TTableReports>& reports,
                                           std::vector<std::pair<std::string, int64_t>>& versions,
                                           TLoadCounts& counts);
  void ReloadInTask(const std::vector<TPendingItem>& items, const std::vector<std::pair<std::string, int64_t>>& versions,
                    TLoadCounts& counts);
  IDBRowStoragePtr RowOf(const std::string& sql, int64_t rowId);
  // Records a row reported by its row id when its table matters.
  void RecordRowId(const std::string& table, int kind, int64_t rowId) REQUIRES(FLock);
  // The upper-case name under which a reported table's rows are recorded;
  // null when they are not.
  const std::string* ReportedTable(const std::string& table) REQUIRES(FLock);

  TQVDBIntfClass FEngine;
  std::string FAlias;
  TVersionTableInfo FVersionTable;
  TItemLoadOnDBChangePtr FInfo;
  platform::TMutex FLock;
  std::map<std::string, TTableReports> FReports GUARDED_BY(FLock);
  std::vector<TPendingItem> FReported GUARDED_BY(FLock);  // rows reported by their values
  int FCallbacks GUARDED_BY(FLock) = 0;
  bool FLoading GUARDED_BY(FLock) = false;
  IQVDBNotifyPtr FPrevious GUARDED_BY(FLock);
  // Each table name as reported: its upper-case name when its rows are
  // recorded, empty when they are not.
  std::map<std::string, std::string> FTableKept GUARDED_BY(FLock);
};
using TReloadForTransactionPtr = TIntfPtr<TReloadForTransaction>;

// The reload object of the alias; with attach it becomes the database's
// notification object (the previous one still hears every report).
TReloadForTransactionPtr CreateReloadForTransaction(TQVDBIntfClass engine, const std::string& alias, bool attach,
                                                    const TVersionTableInfo& versionTable);

}  // namespace qv
