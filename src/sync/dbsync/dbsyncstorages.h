#pragma once
// The storage set of one replicated database, made from the configuration:
// which storages exist on the incoming and the outgoing side, and whether
// journals are files in folders or rows of the database's storage file.
#include <string>

#include "base/object/intfobj.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

class tDBSyncStorages : public TInterfacedObject, public IDBSyncStorages {
 public:
  tDBSyncStorages(const std::string& alias, IDBSyncConf& conf);

  TIntfPtr<IDBSyncSimpleStorage> GetIncomingJournals() override { return FIncomingJournals; }
  TIntfPtr<IDBSyncSimpleStorage> GetOutgoingJournals() override { return FOutgoingJournals; }
  TIntfPtr<IDBSyncSimpleStorage> GetIncomingBackups() override { return FIncomingBackups; }
  TIntfPtr<IDBSyncSimpleStorage> GetOutgoingBackups() override { return FOutgoingBackups; }
  TIntfPtr<IDBSyncSimpleStorage> GetBadJournals() override { return FBadJournals; }
  TIntfPtr<IDBSyncSimpleStorage> GetBadJournalArchive() override { return FBadJournalArchive; }
  TIntfPtr<IDBSyncSimpleStorage> GetFixedFiles() override { return FFixedFiles; }
  void DeleteAll() override;
  void ResetDirectoryCaches() override;

 private:
  TIntfPtr<IDBSyncSimpleStorage> FIncomingJournals;
  TIntfPtr<IDBSyncSimpleStorage> FIncomingBackups;
  TIntfPtr<IDBSyncSimpleStorage> FOutgoingJournals;
  TIntfPtr<IDBSyncSimpleStorage> FOutgoingBackups;
  TIntfPtr<IDBSyncSimpleStorage> FBadJournals;
  TIntfPtr<IDBSyncSimpleStorage> FBadJournalArchive;
  TIntfPtr<IDBSyncSimpleStorage> FFixedFiles;
};

TIntfPtr<IDBSyncStorages> CreateDBSyncStorages(const std::string& alias, IDBSyncConf& conf);

// Where the storage file of alias lives: beside the output folder (or, when
// applied journals are removed, beside the input folder); empty for none.
std::string DBSyncStorageFileName(const std::string& alias, IDBSyncConf& conf);

}  // namespace qv
