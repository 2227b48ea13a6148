#pragma once
// Item save/load over SQL: the storage of reference collections in a local
// database reached through a database link. Collections load, re-read, write
// and delete their items here, take new idents from the GENERATORS table,
// keep their table's data version in the database's version table and read
// and write blob parts of items (columns of type blob that no property
// names). Writes run inside the database's transaction, which one thread at a
// time holds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "db/sqlrefs/dblink.h"
#include "db/sqlrefs/sqlcollrw.h"
#include "platform/mutex.h"
#include "refs/model/provider.h"

namespace qv {

class TItemSaveLoadIntf : public TInterfacedObject, public IItemSaveLoadIntf {
  QV_CLASS(TItemSaveLoadIntf, TInterfacedObject)
 public:
  // How long item writes wait for the database's transaction.
  static constexpr int32_t kWriteTimeoutMs = 20000;

  TItemSaveLoadIntf(IQVDBIntfHolderPtr holder, bool withVersionTable, ILoadFilterProviderPtr filterProvider,
                    const std::string& db);
  ~TItemSaveLoadIntf() override;

  // The version table of the database (answered by the descendants).
  virtual TVersionTableInfo GetVersionTableInfo() const = 0;

  // ---- blob parts (names beginning "BLST_" are not kept in SQL)
  bool ReadBlob(TReferentItem* item, const std::string& name, std::string& data);
  bool WriteBlob(TReferentItem* item, const std::string& name, const std::string& data);
  // -1 without a row, 0 for NULL.
  int32_t BlobSize(TReferentItem* item, const std::string& name);

  // ---- generators
  int32_t GenerateID(TReferentCollection* collection);
  int64_t GenerateValue(int64_t generator);
  // Puts value back when it was the last one handed out; the value stored now.
  int64_t RollbackGeneratorValue(int64_t generator, int64_t value);
  void SetGeneratorValue(int64_t generator, int64_t value);
  int64_t GeneratorOf(TReferentCollection* collection);

  // ---- data versions (only with a version table)
  TRefDataVersion ReadVersion(TReferentCollection* collection, TRefDataVersion current);
  void WriteVersion(TReferentCollection* collection, TRefDataVersion version);

  // ---- bulk loading: outcome 0 commits; any other outcome rolls back
  virtual void EndLoading(int32_t outcome);

  // ---- items
  void ReadItem(TReferentItem* item);
  // Reloads the rows matching condition (lines made by the program itself):
  // deleted rows delete their items, the others are read into theirs.
  void UpdateItemFromDB(TReferentCollection* collection, const std::string& condition, TRefDataVersion version,
                        TOpenArray params);
  // The item of the data set's current row, read from it.
  void ReadItemFromDB(TReferentCollection* collection, TDataSet* data, TRefDataVersion version);
  void saveItem(TReferentItem* item);
  // Rows marked deleted, -1 when the class has no DELETE text.
  int32_t DeleteItem(TReferentItem* item);
  bool LoadCollectionWith(TReferentCollection* collection, ILoadCondition* condition);

  // ---- transactions
  bool TryStartTransaction(int32_t timeoutMs, bool failOnTimeout, bool allowNested);

  TIntfPtr<IRefsChangeLogger> GetChangeLogger() const { return FChangeLogger; }
  void SetChangeLogger(TIntfPtr<IRefsChangeLogger> logger);
  ILoadFilterProviderPtr GetLoadFilterProvider() const { return FFilterProvider; }
  // Hands over the load filter (the row filter of replicated data), made once
  // the database is open; only before the collections load.
  void SetLoadFilterProvider(ILoadFilterProviderPtr provider) { FFilterProvider = std::move(provider); }
  bool IsAlias(const std::string& name) const;
  bool StampingMode() const { return FStamping; }
  // Only right after construction (the local database writes no RECSTAMP).
  void SetStampingMode(bool on) { FStamping = on; }
  TdbLink& Link() { return *FLink; }

  // ---- IBlobSaveLoadIntf / IItemSaveLoadIntf (the reference layer's names)
  TObject* GetSaveLoadObject() override { return this; }
  bool LoadBlob(TReferentItem* item, const std::string& name, std::string& data) override {
    return ReadBlob(item, name, data);
  }
  bool SaveBlob(TReferentItem* item, const std::string& name, const std::string& data) override {
    return WriteBlob(item, name, data);
  }
  int32_t GetBlobSize(TReferentItem* item, const std::string& name) override { return BlobSize(item, name); }
  void GenerateIdent(TReferentCollection* collection, int32_t& ident) override { ident = GenerateID(collection); }
  // Generator keys are generator numbers as text.
  void generateID(const std::string& generatorKey, int64_t& value) override;
  void RollbackGeneratorValue(const std::string& generatorKey, int64_t value) override;
  void SetGeneratorValue(const std::string& generatorKey, int64_t value) override;
  void GetVersion(TReferentCollection* collection, TRefDataVersion& version) override {
    version = ReadVersion(collection, version);
  }
  void SetVersion(TReferentCollection* collection, TRefDataVersion version) override {
    WriteVersion(collection, version);
  }
  void BegLoading(TReferentCollection* collection) override;
  void EndLoading(TReferentCollection*, bool failed) override { EndLoading(failed ? 1 : 0); }
  void ReadItemRecord(TReferentItem* item) override { ReadItem(item); }
  void WriteItemRecord(TReferentItem* item) override { saveItem(item); }
  void DeleteItemRecord(TReferentItem* item) override { DeleteItem(item); }
  bool LoadCollection(TReferentCollection* collection, IInterface* loadFilter) override;
  bool IsDatabase(const std::string& name) override { return IsAlias(name); }
  bool TryStartTransaction(int32_t timeoutMs, bool raiseOnFailure, int32_t) override {
    return TryStartTransaction(timeoutMs, raiseOnFailure, true);
  }
  void CommitTransaction() override;
  void RollbackTransaction() override;

 private:
  int64_t GenerateValueLocked(int64_t generator) REQUIRES(FGeneratorLock);
  void PrepareQueries(TReferentItem* item);
  // Rolls back after a failed write; a failure of the rollback itself (an
  // outer level of a nested transaction) does not replace the first one.
  void RollbackAfterFailure();
  void AddWritedBlobInfo(int32_t refNo, int32_t ident, TRefDataVersion version, const std::string& name);
  void ReadItemFromDBLocked(TReferentCollection* collection, TDataSet* data, TRefDataVersion version, int record,
                            int records);

  std::unique_ptr<TdbLink> FLink;
  bool FWithVersionTable;
  bool FStamping = true;
  platform::TMutex FGeneratorLock;
  std::map<int32_t, int64_t> FGeneratorCache GUARDED_BY(FGeneratorLock);
  ILoadFilterProviderPtr FFilterProvider;
  TIntfPtr<IRefsChangeLogger> FChangeLogger;
};
using TItemSaveLoadIntfPtr = TIntfPtr<TItemSaveLoadIntf>;

}  // namespace qv
