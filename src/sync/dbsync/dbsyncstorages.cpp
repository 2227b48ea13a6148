/*
 * Builds the set of storages one replicated database uses, as the configuration asks. The
 * constructor first works out the database's storage file name, because that name and the
 * journals-in-database switch decide whether journals become SQLite tables or files in folders.
 * Incoming and outgoing sides are set up independently, and a side without a path leaves its
 * members null, so users of the getters must test them. DeleteAll and ResetDirectoryCaches skip
 * such null members.
 */
#include "sync/dbsync/dbsyncstorages.h"

#include <limits>

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "sync/dbsync/dbsyncfiles.h"
#include "sync/dbsync/dbsyncsqlite.h"

namespace qv {

namespace {

constexpr const char* kStorageFileSuffix = "_sync.SQLite";

// The match is exact, letter case included: "/data/outgoing/" without "outgoing/" gives "/data/",
// while "/data/out/" comes back unchanged.
std::string WithoutTail(const std::string& path, const std::string& tail) {
  if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
    return path.substr(0, path.size() - tail.size());
  return path;
}

// Nothing is put between base and alias, so base must bring its own trailing "/".
std::string AliasFolder(const std::string& base, const std::string& alias, const char* word) {
  return FormatText("%s%s/%s", base.c_str(), alias.c_str(), word);
}

TIntfPtr<IDBSyncSimpleStorage> SQLiteStorage(const std::string& alias, const std::string& file, const char* name,
                                             bool subFolders) {
  return TIntfPtr<IDBSyncSimpleStorage>(new tDBSyncSQLiteStorage(GetStorageDB(alias, file, name), name, subFolders));
}

}  // namespace

std::string DBSyncStorageFileName(const std::string& alias, IDBSyncConf& conf) {
  TIntfPtr<IDBSyncOutputConf> out = conf.GetOutputConf();
  // The output side wins when both are set. For alias "shop", "/data/outgoing/" gives
  // "/data/shop_sync.SQLite", but "/data/out/" has no tail to strip and gives
  // "/data/out/shop_sync.SQLite".
  if (out && !out->GetOutputPath().empty())
    return WithoutTail(out->GetOutputPath(), "outgoing/") + alias + kStorageFileSuffix;
  TIntfPtr<IDBSyncInputConf> in = conf.GetInputConf();
  if (in && !in->GetInputPath().empty() && in->GetRemoveProcessed())
    return WithoutTail(in->GetInputPath(), "incoming/") + alias + kStorageFileSuffix;
  return std::string();
}

tDBSyncStorages::tDBSyncStorages(const std::string& alias, IDBSyncConf& conf) {
  const std::string file = DBSyncStorageFileName(alias, conf);
  const bool inDB = conf.GetJournalInDB();
  TIntfPtr<IDBSyncInputConf> in = conf.GetInputConf();
  if (in && !in->GetInputPath().empty()) {
    const std::string base = in->GetInputPath();
    // An input side without a storage file falls back to folders even when journals were asked to
    // be in the database. That happens when there is no output path and processed journals are not
    // removed.
    if (inDB && !file.empty()) {
      FIncomingJournals = SQLiteStorage(alias, file, "incoming", true);
      FBadJournals = SQLiteStorage(alias, file, "bad", false);
    } else {
      FIncomingJournals =
          CreateFilesStorage(AliasFolder(base, alias, "Journal"), dsfSubFolders | dsfWriteThroughTemp, ".dat");
      FBadJournals = CreateFilesStorage(AliasFolder(base, alias, "BadJournal"), 0, ".dat");
    }
    // Backups and the bad journal archive are files in folders in both journal modes.
    FIncomingBackups =
        CreateFilesStorage(AliasFolder(base, alias, "Backups"), dsfWriteThroughTemp | dsfCRCFiles, ".dat");
    FBadJournalArchive = CreateFilesStorage(AliasFolder(base, alias, "BadJournalArchive"), 0, ".dat");
  }
  TIntfPtr<IDBSyncOutputConf> out = conf.GetOutputConf();
  if (out && !out->GetOutputPath().empty()) {
    const std::string base = out->GetOutputPath();
    FFixedFiles = CreateFixedFilesStorage(base + alias, dsfWriteThroughTemp, {"filter.dat", "guid.txt"});
    if (inDB) {
      // An output path always yields a file name above, so this holds as long as conf gives the
      // same answers on both calls.
      QV_ASSERT(!file.empty(), "DBSync/dbsyncstorages", "no storage file for the outgoing journals");
      FOutgoingJournals = SQLiteStorage(alias, file, "outgoing", true);
    } else {
      FOutgoingJournals =
          CreateFilesStorage(AliasFolder(base, alias, "Journal"), dsfSubFolders | dsfWriteThroughTemp, ".dat");
    }
    FOutgoingBackups =
        CreateFilesStorage(AliasFolder(base, alias, "Backups"), dsfWriteThroughTemp | dsfCRCFiles, ".dat");
  }
}

// FFixedFiles is left out of the list, so filter.dat and guid.txt are not deleted here.
void tDBSyncStorages::DeleteAll() {
  for (const TIntfPtr<IDBSyncSimpleStorage>& s : {FIncomingJournals, FIncomingBackups, FOutgoingJournals,
                                                  FOutgoingBackups, FBadJournals, FBadJournalArchive})
    if (s) s->DeleteRange(0, std::numeric_limits<int64_t>::max());
}

void tDBSyncStorages::ResetDirectoryCaches() {
  for (const TIntfPtr<IDBSyncSimpleStorage>& s : {FIncomingJournals, FIncomingBackups, FOutgoingJournals,
                                                  FOutgoingBackups, FBadJournals, FBadJournalArchive, FFixedFiles})
    if (s) s->ResetDirectoryCache();
}

TIntfPtr<IDBSyncStorages> CreateDBSyncStorages(const std::string& alias, IDBSyncConf& conf) {
  return TIntfPtr<IDBSyncStorages>(new tDBSyncStorages(alias, conf));
}

}  // namespace qv
