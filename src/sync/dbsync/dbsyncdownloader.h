#pragma once
// The downloader of one replicated database alias: decides once, before the
// references load, whether the missing journals or a whole backup is the
// cheaper way to the server's state, then keeps two threads fetching
// journals and backups from the replication service into the alias's
// incoming storages, where the applier takes them.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "sync/dbsync/dbsyncintf.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {

// The state byte the listeners are told.
enum : uint8_t {
  dlsError = 1u << 0,           // this pass failed
  dlsJournalsCaughtUp = 1u << 1,  // nothing is missing before the next journal
  dlsRemoteEndKnown = 1u << 2,  // the number after the server's last journal is known
  dlsRemoteEndReached = 1u << 3,  // every journal the server has is here
  dlsBaseSwitched = 1u << 4,    // the server's database lineage changed
};
// Whether a downloader in state needs a whole backup.
inline bool DownloaderNeedsBackup(uint8_t state) {
  return (state & (dlsRemoteEndKnown | dlsBaseSwitched)) != 0 && (state & dlsRemoteEndReached) == 0;
}

// Flags of DownloadBeforeUpdating.
enum : uint32_t {
  dbuBackupReplaceAllowed = 1u << 0,
  dbuRaiseErrors = 1u << 1,
  dbuForceReload = 1u << 2,
};

class IDBSyncOnDownloadStop : public virtual IInterface {
 public:
  virtual void DownloadStateChanged(const std::string& alias, uint8_t state) = 0;
};

class IDBSyncDownloader : public virtual IInterface {
 public:
  virtual void AddOnDownloadStop(const TIntfPtr<IDBSyncOnDownloadStop>& listener) = 0;
  // The one-time decision at start; dbVersion is the database file's data
  // version (-1: there is none). reload is set when a backup was taken.
  virtual void DownloadBeforeUpdating(int64_t dbVersion, uint32_t flags, bool& reload) = 0;
  virtual void SetRequestedBackup(int64_t n) = 0;
  virtual void SetRemoteEnd(int64_t n) = 0;
  // A new backup was taken: the remote end is found again from n on.
  virtual void ResetRemoteEnd(int64_t n) = 0;
  virtual void StartThreads() = 0;
  // Stops both threads (each within one request's time-out) and drops the
  // listeners.
  virtual void StopAll() = 0;
  virtual std::string GetAlias() = 0;
  // Asks the journal thread for a pass now.
  virtual void WakeUp() = 0;
  // Waits until the journal thread finished a pass; false on time-out.
  virtual bool WaitSingleIteration(int32_t timeoutMs) = 0;
};

// The cost decision: why a backup is cheaper, or "" for the journals.
struct TDBSyncDownloadChoice {
  bool BrokenSequence = false;
  int64_t RemoteBackup = -1;  // newest backup on the server, -1 none
  int64_t RemoteBackupSize = 0;
  int64_t LocalVersion = -1;
  int64_t JournalBytes = 0;  // the journals from the local version to the backup
  int32_t JournalCountCorrection = 20480;
  int32_t BackupMultiplier = 100;
  bool BackupNeededButNoneStored = false;
};
std::string DBSyncBackupReason(const TDBSyncDownloadChoice& c);

// The downloader of alias; updater (may be null) hears the state too when
// the source is found from the uplink.
TIntfPtr<IDBSyncDownloader> CreateDBSyncDownloader(const TIntfPtr<IDBSyncDownloadConf>& conf, const std::string& alias,
                                                   const TIntfPtr<IDBSyncStorages>& storages,
                                                   const TIntfPtr<IDBSyncRemoteFilesClient>& client,
                                                   const std::string& baseGuid,
                                                   const TIntfPtr<IDBSyncOnDownloadStop>& updater = nullptr);

}  // namespace qv
