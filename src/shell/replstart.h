#pragma once
// The replication of the station's databases from the start to the end of
// the program: per replicated alias the storages, the client of the
// replication service with its tokens, the downloader (with the uplink
// resolving "<AUTOUPLINK>"), the applier and their initial update before the
// database opens; the reload of the collections once they are loaded; the
// stop of every thread before the databases close.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/dbintf.h"
#include "platform/secret.h"
#include "sync/dbsync/dbsyncintf.h"
#include "sync/uplink/confupdater.h"

namespace qv {

struct TReplicatedAlias {
  std::string Alias;       // "qv7", "local_db"
  std::string FileName;    // the database file
  std::string VersionRow;  // its row in the VERSION table
  IQVDBIntfHolderPtr Database;
  platform::TSecret Password;
  int32_t MinStructureVersion = 0;
};

// The uplink's resolver of the source over the network kernel: pings, the
// kernel connection's peer address, the server's "VarRecHTTPPort", the work
// in the task thread.
TConfUpdaterEnv KernelReplicationSourceEnv();
// Makes the program-wide start/stop manager (once) for conf.
void InitReplicationStart(const TIntfPtr<IDBSyncConf>& conf, const std::string& uplinkServer);
// Brings the alias's database file up to the replication source's state
// before it opens: repair from a local backup, the downloader's decision
// and threads, the pending journals. A start that cannot go on raises its
// coded error. Nothing happens while no manager was made.
void StartReplicatedAlias(const TReplicatedAlias& alias, const std::function<bool()>& stopped);
// The collections are loaded: every applier follows its journals into them
// from now on, on its own thread.
void AttachReplicationReloads();
// Stops the downloaders and appliers and lets go of the configuration's
// update processors; safe to call when replication never started.
void StopReplication();
// Whether journal replication was set up for this run, and how its journals
// are kept: 1 as rows of the storage file ("JournalInDB"), 0 in folders.
std::optional<uint8_t> ReplicationJournalStorageKind();
// The restart the stop action asks for (once per run).
void SetReplicationRestartRequest(std::function<void()> request);

}  // namespace qv
