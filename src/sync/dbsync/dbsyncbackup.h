#pragma once
// The backup manager of a station that produces replication output: it keeps
// numbered backups of one replicated database in the output backups, so that
// clients can start from a recent backup instead of a long chain of journals.
// It decides when a backup is due (journal bytes or versions since the last
// one), makes it on its own thread from a copy of the live database, checks
// the copy before it is stored, records the backup's CRC in the database and
// keeps the lineage file "guid.txt" of the output side in step.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "db/dbintf.h"
#include "platform/secret.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// A backup could not be made or stored.
QV_EXCEPTION_CLASS(EDBSyncBackupError, EDBSyncStorageError)

using ISQLiteBackupManagerPtr = TIntfPtr<ISQLiteBackupManager>;

// The version row that records the CRC-32C of the newest backup.
inline constexpr const char* kLastBackupCRCRow = "LastBackupCRC";
// The version row whose transaction GUID is a database's lineage in GUID mode.
inline constexpr const char* kLineageGuidRow = "CurrrentGUID";

struct TSQLiteBackupManagerParams {
  IQVDBIntfHolderPtr Database;  // the engine of the alias (open while the manager works)
  std::string Alias;
  std::string OutputPath;  // backups go to OutputPath/<alias>/Backups/
  std::string VersionRow;  // the row of the data version
  platform::TSecret Password;  // opens the copy for its version
  TIntfPtr<IDBSyncBackupConf> Conf;
  TIntfPtr<IDBSyncStorages> Storages;  // the output storages of the alias
  // The database carries a lineage GUID (row "CurrrentGUID") instead of the
  // backup's CRC.
  bool GuidMode = false;
};

// Makes the backup folder and the manager. A running backup is waited for
// when the last reference goes.
ISQLiteBackupManagerPtr CreateSQLiteBackupManager(const TSQLiteBackupManagerParams& params);

}  // namespace qv
