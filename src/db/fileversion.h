#pragma once
// The version manager of an engine whose database file keeps only the
// structure version (the embedded-engine kind and UDB files): the data
// version, the transaction GUID and the base owner fail with the assertion
// "Not implemented; use SQLite databases". Each engine reads and writes the
// structure version its own way.
#include <string>
#include <utility>

#include "db/dbintf.h"

namespace qv {

class TqvdbFileVersionManager : public TInterfacedObject, public IDBVersionManager {
  QV_CLASS(TqvdbFileVersionManager, TInterfacedObject)
 public:
  // module: the source named by the assertion.
  TqvdbFileVersionManager(std::string db, const char* module) : FDb(std::move(db)), FModule(module) {}
  int64_t ReadDataVersion(const std::string& name) override;
  std::string ReadTransactionGUID(const std::string& name) override;
  void WriteDataVersion(const std::string& name, int64_t version) override;
  void SetBaseOwner(TQVDBIntfClass engine, const std::string& db) override;
  TQVDBIntfClass GetBaseOwner() const override;

 protected:
  std::string FDb;

 private:
  [[noreturn]] void NotImplemented() const;
  const char* FModule;
};

}  // namespace qv
