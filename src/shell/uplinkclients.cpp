/*
 * Builds and tears down one process-wide set of uplink objects: the kernel's HTTP client, the
 * kernel services and the switcher. StartUplinkClients wires the switcher to the program through
 * callbacks, which read the reserve's shift, set the cash server and reload references. Callbacks
 * that change the order, the cash group or the references run through RunInTrustedTask.
 * StopUplinkClients takes the objects out under the lock and ends them outside it, users before
 * what they use.
 */
#include "shell/uplinkclients.h"

#include <memory>

#include "base/errors/logareas.h"
#include "base/object/sysutils.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "catalogue/qv7load.h"
#include "catalogue/stationquery.h"
#include "orders/cashstate.h"
#include "platform/mutex.h"
#include "refs/model/refmanager.h"
#include "refs/model/referent.h"
#include "shell/kernelbind.h"
#include "shell/shellsvc.h"
#include "sync/refsync/refmgrtask.h"
#include "sync/uplink/kestrixhttp.h"
#include "sync/uplink/reserveswitch.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

// Kernel stands before Switcher because members are destroyed in reverse order: the switcher holds
// a raw pointer to the kernel services and must go first.
struct TUplinkState {
  platform::TMutex Lock;
  std::unique_ptr<TKernelServices> Kernel GUARDED_BY(Lock);
  std::unique_ptr<TReserveCashServerSwitcher> Switcher GUARDED_BY(Lock);
  TIntfPtr<Tqv7HTTPClient> HttpClient GUARDED_BY(Lock);
};
TUplinkState& Uplink() {
  static TUplinkState s;
  return s;
}

int64_t ReserveShiftInfo(const std::string& server) {
  TArrayOfConst results;
  RPCExecVarRec(server, "VarRecGetShiftInfo", TOpenArray(), nullptr, ShortTimeout(), results);
  // The shift is the third result, index 2, so an answer of two or fewer is freed and raised as an
  // error.
  if (results.size() < 3) {
    FreeRPCResults(results);
    throw Exception("VarRecGetShiftInfo of " + server + " answered no shift");
  }
  const int64_t value = VarRecToInt64(results.At(2));
  FreeRPCResults(results);
  return value;
}

// The collections follow the new uplink: those that a server serves are
// pointed at it, all are loaded again, then the cash server's own ones.
void ReloadReferencesFrom(const std::string& server) {
  RunInTrustedTask("Reload references from the reserve", {}, [server](tDynIntegerArray&) {
    if (std::vector<TReferentCollection*>* all = RefManager().Collections) {
      for (TReferentCollection* c : *all) {
        if (!c) continue;
        // Cleared for each non-null collection, also one without a synchronizer.
        c->SetLoaded(false);
        std::string current;
        if (c->Synchronizer()) c->Synchronizer()->GetServerName(current);
        // A collection whose server name is empty keeps it; a non-empty name also shows that the
        // synchronizer exists.
        if (!current.empty()) c->Synchronizer()->SetServerName(server);
      }
    }
    LoadReferences();
    LoadMidReferences(true);
    ReferencesLoaded();
  });
}

}  // namespace

void StartUplinkClients(const TIniFile& ini, const std::string& station) {
  TUplinkState& s = Uplink();
  // The kernel's calls over HTTP, when it makes any.
  try {
    // A failure in this block is only logged, and the switcher below is set up without the HTTP
    // client.
    TIntfPtr<Tqv7HTTPClient> http(new Tqv7HTTPClient(TKestrixHttpIniParams::Read(ini, "/RPCSRV/", platform::TSecret()),
                                                     HasDBSyncClientAuth() ? GetDBSyncClientAuth() : nullptr,
                                                     station));
    SetKernelHTTPCallInterface(http.Get());
    platform::TLockGuard l(s.Lock);
    s.HttpClient = http;
  } catch (const std::exception& e) {
    ShellLog(kLogAreaGeneral, std::string("The kernel's HTTP client is not set up ([KestrixHttp]): ") + e.what());
  }
  auto kernel = std::make_unique<TKernelServices>();
  TReserveSwitchEnv env;
  // The raw pointer stays valid when the unique_ptr is moved into the state below: the object
  // itself does not move.
  env.Kernel = kernel.get();
  env.ShiftInfo = ReserveShiftInfo;
  env.SetUplink = [](const std::string& server) { SetCashServerName(server); };
  env.HasStationRecord = [] { return CurrentStationRecord().has_value(); };
  env.ReserveGroupServer = [] { return CurrentStationReserveGroupServer(); };
  env.ClearCurrentOrder = [] {
    RunInTrustedTask("Clear the current order", {}, [](tDynIntegerArray&) {
      if (TCashState* state = GetCurrentCashState()) state->SetCurrentOrder(0, 0);
    });
  };
  env.ClearCashGroup = [] { RunInTrustedTask("Clear the cash group", {}, [](tDynIntegerArray&) { ClearCurrentCashGroup(); }); };
  env.ReloadReferences = ReloadReferencesFrom;
  env.SetStationCashGroup = [] {
    RunInTrustedTask("The station's cash group", {}, [](tDynIntegerArray&) { SetStationCashGroupCurrent(); });
  };
  env.SetReconnectState = [](bool active) { TLoginState::SetReconnectTask(active); };
  env.Stopping = [] { return ProgramStopping(); };
  // Constructed before the lock is taken, so the constructor's work does not run under it.
  auto switcher = std::make_unique<TReserveCashServerSwitcher>(ini.FileName(), std::move(env));
  platform::TLockGuard l(s.Lock);
  // Assigned before Kernel: on a repeated start the old switcher goes while the kernel services it
  // points to still exist.
  s.Switcher = std::move(switcher);
  s.Kernel = std::move(kernel);
}

void StopUplinkClients() {
  TUplinkState& s = Uplink();
  std::unique_ptr<TReserveCashServerSwitcher> switcher;
  std::unique_ptr<TKernelServices> kernel;
  TIntfPtr<Tqv7HTTPClient> http;
  {
    // The lock covers only the moves; the destructors and Shutdown below run without it. A second
    // call finds empty pointers and does nothing.
    platform::TLockGuard l(s.Lock);
    http = std::move(s.HttpClient);
    switcher = std::move(s.Switcher);
    kernel = std::move(s.Kernel);
  }
  // The switcher ends before the kernel services it uses.
  switcher.reset();
  kernel.reset();
  if (http) {
    // The kernel lets go of the client before it is shut down, so it is not left with a pointer to
    // a stopped one.
    SetKernelHTTPCallInterface(nullptr);
    http->Shutdown();
  }
}

}  // namespace qv
