#include "sync/refsync/refmgrtask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/errors/modstart.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "base/text/version.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/functions/qv7func.h"
#include "refs/functions/sysparams.h"
#include "refs/items/codeuniv.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refmanager.h"
#include "refs/model/refservertx.h"
#include "refs/values/referrors.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/peeraddr.h"
#include "sync/refsync/qv7datacache.h"
#include "sync/refsync/refevents.h"
#include "sync/refsync/refsyncerr.h"

namespace qv {

namespace {

using kestrix::TCallContext;

using kestrix::kNodeStopEvent;
using kestrix::kStationConnectedEvent;
constexpr size_t kMaxManagerName = 255;
// The first wait before a failed resynchronisation is tried again.
constexpr int32_t kFirstReconnectDelay = 1000;

struct TRefManagerState {
  platform::TMutex Lock;
  TRefManagerSettings Settings GUARDED_BY(Lock);
  int32_t Task GUARDED_BY(Lock) = -1;
  bool ServerMode GUARDED_BY(Lock) = false;
  bool Armed GUARDED_BY(Lock) = false;
  int32_t StopCount GUARDED_BY(Lock) = 0;
};
TRefManagerState& ManagerState() {
  static TRefManagerState s;
  return s;
}

std::string ShortStringAt(const uint8_t* block, size_t size, size_t offset) {
  if (offset >= size) return {};
  const size_t n = std::min<size_t>(block[offset], size - offset - 1);
  return std::string(reinterpret_cast<const char*>(block) + offset + 1, n);
}

std::string UplinkServer() {
  std::function<std::string()> f;
  {
    TRefManagerState& s = ManagerState();
    platform::TLockGuard l(s.Lock);
    f = s.Settings.UplinkServer;
  }
  return f ? f() : std::string();
}

// A station that went away no longer serves the collections it held here:
// they leave synchronisation until it comes back.
void UnhookCollectionsOf(const std::string& station) {
  std::vector<TReferentCollection*>* all = RefManager().Collections;
  if (!all) return;
  for (size_t i = 0; i < all->size(); ++i) {
    TReferentCollection* c = (*all)[i];
    if (!c || !c->IsRemote()) continue;
    std::string server;
    c->Synchronizer()->GetServerName(server);
    if (!server.empty() && UpperCase(server) == UpperCase(station)) c->switchSync(false);
    if (!RefManager().Collections) return;
  }
}

// A station that went away holds no table or record lock here any more:
// every collection lets its locks go (the walk reads the registry afresh
// after each collection, which may leave it meanwhile).
void ReleaseLocksOf(const std::string& station) {
  for (size_t i = 0;; ++i) {
    std::vector<TReferentCollection*>* all = RefManager().Collections;
    if (!all || i >= all->size()) return;
    if (TReferentCollection* c = (*all)[i]) c->ReleaseStationLocks(UpperCase(station));
  }
}

// Whether one event block was handled to the end (false: the loop ends).
bool HandleEventBlock(const uint8_t* block, size_t size, int32_t& delay, bool& repost) {
  const int32_t event = EventBlockNumber(block, size);
  if (event == kNodeStopEvent) return false;
  if (event == kestrix::kStationGoneEvent) {
    const std::string station = ShortStringAt(block, size, kestrix::kStationGoneNameOffset);
    bool serverMode;
    {
      TRefManagerState& s = ManagerState();
      platform::TLockGuard l(s.Lock);
      serverMode = s.ServerMode;
    }
    if (serverMode && !station.empty()) ReleaseLocksOf(station);
    UnhookCollectionsOf(station);
  } else if (event == kStationConnectedEvent) {
    bool armed;
    {
      TRefManagerState& s = ManagerState();
      platform::TLockGuard l(s.Lock);
      armed = s.Armed;
    }
    const std::string station = ShortStringAt(block, size, kestrix::kStationConnectedNameOffset);
    if (armed && !station.empty()) {
      bool ok = true;
      std::vector<TReferentCollection*>* all = RefManager().Collections;
      for (size_t i = 0; all && i < all->size(); ++i) {
        TReferentCollection* c = (*all)[i];
        std::string server;
        if (c && c->Synchronizer()) c->Synchronizer()->GetServerName(server);
        if (server.empty() || UpperCase(server) != UpperCase(station) || !c->IsRemote()) continue;
        // Only what the station's going took out comes back: a collection
        // not loaded yet is its loader's (the start-up's, while the station
        // starts), and a replicated one (3) keeps in step by the replication,
        // not through the station.
        if (c->SyncMode == 3 || !c->IsLoaded()) continue;
        // A load the station refuses has reported why; the collections after
        // it are still tried.
        try {
          ok = c->switchSync(true) && ok;
        } catch (const std::exception&) {
          ok = false;
        }
        all = RefManager().Collections;
      }
      if (ok) {
        // The next station that is not ready is waited for from the start.
        delay = kFirstReconnectDelay;
      } else {
        // The station is not ready yet: the same event again, each wait a
        // third longer than the last, up to the longest wait a task takes.
        TaskSleep(delay);
        delay = static_cast<int32_t>(std::min<int64_t>(int64_t{delay} * 4 / 3, INT32_MAX));
        repost = true;
      }
    }
  } else if (event >= 200 && event <= 999999) {
    DispatchEvent(block, size);
  }
  return true;
}

void RefManagerTaskProc(void*) {
  int32_t delay = kFirstReconnectDelay;
  // The manager starts with the network, before the catalogue makes the
  // registry: only a registry that existed and is gone ends the task.
  bool registrySeen = false;
  for (bool running = true; running;) {
    if (RefManager().All)
      registrySeen = true;
    else if (registrySeen)
      break;
    TSignalRec rec;
    if (!GetSignal(rec)) continue;
    try {
      if (rec.Code == kRefManagerArmSignal && rec.Param1 == 1) {
        TRefManagerState& s = ManagerState();
        platform::TLockGuard l(s.Lock);
        s.Armed = true;
      } else if (rec.Code == kestrix::kEventSignalCode && rec.Param1) {
        const auto* block = reinterpret_cast<const uint8_t*>(rec.Param1);
        uint32_t size = 0;
        std::memcpy(&size, block, 4);
        bool repost = false;
        struct TBlock {
          intptr_t Param;
          bool& Repost;
          ~TBlock() {
            if (!Repost) kestrix::FreeEventSignalBlock(Param);
          }
        } owned{rec.Param1, repost};
        running = HandleEventBlock(block, size, delay, repost);
        if (repost && !SendSignal(GetTaskHandle(), kestrix::kEventSignalCode, rec.Param1, 0, rec.Param2))
          repost = false;
      }
    } catch (const std::exception& e) {
      LogRefError(408, "Error processing signal in reference manager task: %s(%s)",
                  {ExceptionClassOf(e), std::string(e.what())});
    } catch (...) {
      RethrowIfTaskTerminate();
      LogRefError(408, "Error processing signal in reference manager task: %s", {std::string("unknown exception")});
    }
  }
  kestrix::StopListenTaskEvents();
  TRefManagerState& s = ManagerState();
  platform::TLockGuard l(s.Lock);
  s.Task = -1;
}

// ---- the functions every mode answers ------------------------------------------------

// (none) -> 0 Int64 ms since 1899-12-30 local; 1 the time zone's bias in
// minutes (UTC = local + bias), left out when the zone cannot be read.
void RPCGetDateTime(const TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  const auto ms = static_cast<long long>(std::llround(platform::Clock().Now() * 86400000.0));
  int32_t bias = 0;
  if (platform::LocalTimeZoneBias(bias))
    results = TArrayOfConst{ms, bias};
  else
    results = TArrayOfConst{ms};
}

// 0 int level (default 1) -> 0 the address text.
void RPCUpLinkIPAddr(const TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{GetUplinkPeerAddress(static_cast<int32_t>(VarRecArrayInt64(args, 0, 1)))};
}

// 0 comma list of collections -> 0 comma list of entry=version.
void RefGetCollectionsVersionList(const TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{CollectionsVersionList(VarRecArrayStr(args, 0, ""), ClientProgramVersion(ctx.Station))};
}

struct TManagerFunction {
  const char* Name;
  modvane::TVarRecServerProc Handler;
};
const TManagerFunction kEveryModeFunctions[] = {
    {"RPCGetDateTime", &RPCGetDateTime},
    {"RPCUpLinkIPAddr", &RPCUpLinkIPAddr},
    {"refGetCollectionsVersionList", &RefGetCollectionsVersionList},
};

void EndManagerTask();

}  // namespace

void SetRefManagerSettings(TRefManagerSettings settings) {
  TRefManagerState& s = ManagerState();
  platform::TLockGuard l(s.Lock);
  s.Settings = std::move(settings);
}

int32_t ReferenceManagerTask() {
  TRefManagerState& s = ManagerState();
  platform::TLockGuard l(s.Lock);
  return s.Task;
}

bool StartReferenceManager(bool serverMode, const std::string& name, bool armReconnect) {
  if (serverMode && modvane::FindServerFunction("RefLockTable", modvane::fkVarRec)) {
    LogRefError(431, "Can not run more than one reference server with one network name", {});
    return false;
  }
  if (name.size() > kMaxManagerName) {
    LogRefError(449, "Illegal name for server:\"%s\", max length=%d", {name, static_cast<int32_t>(kMaxManagerName)});
    return false;
  }
  const std::string managerName = name.empty() ? kestrix::ThisServer() : name;
  const std::string taskName = kRefManagerTaskPrefix + managerName;
  if (FindTaskByComment(taskName) > 0) {
    LogRefError(435, "Reference manager with name %s already started.", {managerName});
    return false;
  }
  {
    TRefManagerState& s = ManagerState();
    platform::TLockGuard l(s.Lock);
    s.Task = -1;
    s.ServerMode = serverMode;
    s.Armed = false;
  }
  if (!name.empty()) RefManager().ServerName = name;
  // What a station's request may be refused with is its answer, not a
  // failure of this station; these are not even worth a line.
  ExceptErrors({361, 386, 388, 389, 395, 396, 397, 401, 410, 419, 420, 432, 443, 449, 450, 455, 458, 459, 483, 484});
  IgnoreErrors({399, 414, 420, 428, 439});
  InitQV7CollectionDatasCache();
  for (const TManagerFunction& f : kEveryModeFunctions)
    modvane::RegisterVarRecServerFunction(f.Name, f.Handler, 100, 0x4000, 0);

  const int32_t task = NewTask(&RefManagerTaskProc, 100000, false, taskName, nullptr);
  if (task <= 0) return false;
  {
    TRefManagerState& s = ManagerState();
    platform::TLockGuard l(s.Lock);
    s.Task = task;
  }
  if (armReconnect) SendSignal(task, kRefManagerArmSignal, 1, 0, 0);
  NoteModuleStart("reference manager", "task " + taskName + ", functions registered: RPCGetDateTime, "
                                       "RPCUpLinkIPAddr, refGetCollectionsVersionList");
  const std::string self = kestrix::ThisServer();
  for (int32_t event : {kStationConnectedEvent, kestrix::kStationGoneEvent, kNodeStopEvent}) {
    uint32_t handle = 0;
    if (!kestrix::ListenEventSignal(event, self, task, handle)) {
      // The registry goes on serving: only this start failed.
      EndManagerTask();
      return false;
    }
  }
  return true;
}

namespace {
// Ends the task and counts a stop of the reference server.
void EndManagerTask() {
  int32_t task;
  bool serverMode;
  {
    TRefManagerState& s = ManagerState();
    platform::TLockGuard l(s.Lock);
    task = s.Task;
    s.Task = -1;
    serverMode = s.ServerMode;
  }
  if (serverMode)
    if (modvane::TServerFunctionRec* r = modvane::FindServerFunction("RefLockTable", modvane::fkVarRec)) {
      __atomic_store_n(&r->CallCount, 0, __ATOMIC_RELAXED);
      TRefManagerState& s = ManagerState();
      platform::TLockGuard l(s.Lock);
      ++s.StopCount;
    }
  if (task > 0) {
    TerminateTask(task);
    SwitchTasks();
  }
}

}  // namespace

void StopReferenceManager() {
  // No commit of a station is cut off half-way.
  RefManager().Stopping = true;
  WaitServerTransactions();
  EndManagerTask();
}

int32_t ReferenceManagerStopCount() {
  TRefManagerState& s = ManagerState();
  platform::TLockGuard l(s.Lock);
  return s.StopCount;
}

void ReferencesLoaded() {
  // Codes are checked and chosen within their universes from now on; which
  // collections share the external code follows parameter 318.
  InitCodeUniverses(GetParameterIntValue(kParamCodeUniverses, uucMenuGroupUniqueCodes));
  // The network synchroniser's class tells every station; a collection's
  // synchroniser serves as the class's instance.
  std::vector<TReferentCollection*>* all = RefManager().Collections;
  if (all)
    for (TReferentCollection* c : *all)
      if (c && dynamic_cast<TNetSynchronizer*>(c->Synchronizer())) {
        c->Synchronizer()->AllReferencesLoaded();
        return;
      }
  TRefSynchronizer(nullptr).AllReferencesLoaded();
}

void TRefSyncService::SetReferenceManagerStopping() { RefManager().Stopping = true; }

int TRefSyncService::OpenServerTransactions() { return IsServerTransactionActive() ? 1 : 0; }

void TRefSyncService::StopReferenceManager() { qv::StopReferenceManager(); }

std::string TRefSyncService::FormatVersionText(const std::string& version) { return FormatVersion(version); }

std::string GetUplinkPeerAddress(int32_t level) {
  if (level < 0) return "Negative values: unable to load info";
  if (level == 0) return "MYSELF: NOT IMPLEMENTED YET :(";
  const std::string uplink = UplinkServer();
  if (level == 1) return GetConnectionPeerText(uplink);
  TArrayOfConst results;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, uplink, "RPCUpLinkIPAddr", TArrayOfConst{level - 1}, results,
                                   static_cast<int>(NetSyncShortTimeout()), nullptr))
    RaiseRemoteCallFailure(uplink, "RPCUpLinkIPAddr");
  return VarRecArrayStr(results, 0, "");
}

std::string CollectionsVersionList(const std::string& list, const std::string& clientVersion) {
  std::string out;
  for (size_t start = 0; start < list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    start = comma + 1;
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (entry.empty()) continue;
    const bool number = entry.find_first_not_of("-0123456789") == std::string::npos;
    TReferentCollection* c = nullptr;
    if (!number)
      c = GetReferenceByName(entry, true, false);
    else if (TCollectionDatasCache* cache = CollectionDatasCache())
      // Some collections do not exist for clients of older versions.
      c = cache->GetCollectionByNumber(std::atoi(entry.c_str()), clientVersion);
    else
      c = GetReferenceByNumber(std::atoi(entry.c_str()), true, false);
    const int32_t version = c ? static_cast<int32_t>(c->DataVersion) : kMissingCollectionVersion;
    out += (out.empty() ? "" : ",") + entry + "=" + std::to_string(version);
  }
  return out;
}

}  // namespace qv
