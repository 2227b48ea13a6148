#include "sync/refsync/refmgrtask.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/errors/errors.h"
#include "base/errors/modstart.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refmanager.h"
#include "refs/values/referrors.h"
#include "sync/refsync/netsync.h"
#include "sync/refsync/peeraddr.h"
#include "sync/refsync/refevents.h"
#include "sync/refsync/refsyncerr.h"

namespace qv {

namespace {

using kestrix::TCallContext;

constexpr int32_t kStationConnectedEvent = 7;
constexpr int32_t kNodeStopEvent = 2;
// Where the station's name stands in the blocks of events 7 and 4.
constexpr size_t kConnectedNameOffset = kestrix::kEventHeaderSize + 8;
constexpr size_t kMaxManagerName = 255;
// The first wait before a failed resynchronisation is tried again.
constexpr int32_t kFirstReconnectDelay = 1000;

struct TRefManagerState {
  platform::TMutex Lock;
  TRefManagerSettings Settings GUARDED_BY(Lock);
  int32_t Task GUARDED_BY(Lock) = -1;
  bool ServerMode GUARDED_BY(Lock) = false;
  bool Armed GUARDED_BY(Lock) = false;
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

// Whether one event block was handled to the end (false: the loop ends).
bool HandleEventBlock(const uint8_t* block, size_t size, int32_t& delay, bool& repost) {
  const int32_t event = EventBlockNumber(block, size);
  if (event == kNodeStopEvent) return false;
  if (event == kestrix::kStationGoneEvent) {
    UnhookCollectionsOf(ShortStringAt(block, size, kestrix::kStationGoneNameOffset));
  } else if (event == kStationConnectedEvent) {
    bool armed;
    {
      TRefManagerState& s = ManagerState();
      platform::TLockGuard l(s.Lock);
      armed = s.Armed;
    }
    const std::string station = ShortStringAt(block, size, kConnectedNameOffset);
    if (armed && !station.empty()) {
      bool ok = true;
      std::vector<TReferentCollection*>* all = RefManager().Collections;
      for (size_t i = 0; all && i < all->size(); ++i) {
        TReferentCollection* c = (*all)[i];
        std::string server;
        if (c && c->Synchronizer()) c->Synchronizer()->GetServerName(server);
        if (server.empty() || UpperCase(server) != UpperCase(station) || c->IsRemote()) continue;
        ok = c->switchSync(true) && ok;
        all = RefManager().Collections;
      }
      if (!ok) {
        // The station is not ready yet: the same event again, each wait a
        // third longer than the last.
        TaskSleep(delay);
        delay = delay * 4 / 3;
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
void RefGetCollectionsVersionList(const TCallContext&, const TArrayOfConst& args, TArrayOfConst& results) {
  results = TArrayOfConst{CollectionsVersionList(VarRecArrayStr(args, 0, ""))};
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
      StopReferenceManager();
      return false;
    }
  }
  return true;
}

void StopReferenceManager() {
  int32_t task;
  {
    TRefManagerState& s = ManagerState();
    platform::TLockGuard l(s.Lock);
    task = s.Task;
    s.Task = -1;
  }
  if (task > 0) {
    TerminateTask(task);
    SwitchTasks();
  }
}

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

std::string CollectionsVersionList(const std::string& list) {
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
    TReferentCollection* c = number ? GetReferenceByNumber(std::atoi(entry.c_str()), true, false)
                                    : GetReferenceByName(entry, true, false);
    const int32_t version = c ? static_cast<int32_t>(c->DataVersion) : kMissingCollectionVersion;
    out += (out.empty() ? "" : ",") + entry + "=" + std::to_string(version);
  }
  return out;
}

}  // namespace qv
