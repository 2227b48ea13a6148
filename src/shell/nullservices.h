#pragma once
// What the program has where a start-up shape has nothing to do: without a
// configured network kernel there is no server to ping, no event to follow
// and no update to fetch; before (or without) reference data there is no
// station. Each answers "nothing" and keeps nothing.
#include <functional>
#include <optional>
#include <string>

#include "base/errors/logareas.h"
#include "catalogue/catalogue.h"
#include "catalogue/stationrefs.h"
#include "devices/stationdevs.h"
#include "kernel/kernelintf.h"
#include "base/object/textutils.h"
#include "base/text/version.h"
#include "orders/plugindata.h"
#include "shell/selfupdate.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

// No network kernel: this program is on no network and no server is
// connected; events never come and remote calls go nowhere.
class TNoKernel : public IKernel {
 public:
  std::string ThisServer() override { return {}; }
  bool RPCPing(const std::string&) override { return false; }
  bool IsConnected(const std::string&) override { return false; }
  bool ListenKernelEvent(int, const std::string&, uint32_t&, const void*, TEventHandler) override { return false; }
  void StopListenObjectEvents(const void*) override {}
  void IgnoreKernelTestMessages() override {}
  // Said in the log: a call some device asked for (a cook's call) that has no
  // way to its server.
  void RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs&, int) override {
    ShellLog(kLogAreaGeneral, FormatText("%s to %s not sent: no network kernel is configured", function.c_str(),
                                         server.c_str()));
  }
  void RPCFinalize() override {}
};

// No update server: the start goes on with the files it has. A restart of
// the program (after a new backup of the replicated databases) is still the
// restarter's.
class TNoSelfUpdate : public ISelfUpdate {
 public:
  explicit TNoSelfUpdate(std::function<bool(const std::string& station)> restart) : FRestart(std::move(restart)) {}
  int RunSelfUpdateCheck(const std::string&, int, const std::string&, const std::string&) override { return 1; }
  bool RestartSelf(const std::string& station) override { return FRestart && FRestart(station); }

 private:
  std::function<bool(const std::string&)> FRestart;
};

// The station before (or without) reference data: no station, no devices,
// no employees, no databases; the cash server's version kept by the order
// model, version texts formatted for display.
class TNoStationData : public ICatalogue, public IStationReferences, public TNoStationDevices {
 public:
  // ICatalogue
  std::optional<TStationInfo> GetCurrentStation() override { return std::nullopt; }
  std::optional<std::string> GetCurrentCashGroupNetName() override { return std::nullopt; }
  void SetStationStarted(bool) override {}
  bool FindReferentItem(int, int) override { return false; }

  // IStationReferences
  void SetUpNetworkClients(const TIniFile&, const std::string&) override {}
  void ReleaseReserveSwitcher() override {}
  void SetCashServerVersion(const std::string& version) override { qv::SetCashServerVersion(version); }
  std::string FormatVersionText(const std::string& version) override { return FormatVersion(version); }
  std::string ReadRefChangeLogPath(const TIniFile&) override { return {}; }
  bool InitReplication(const TIniFile&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  std::string DetectDatabaseFormat(const std::string&, const platform::TSecret&) override { return {}; }
  bool OpenDatabase(const TRefDatabaseConfig&) override { return false; }
  void CreateReferences(const std::string&) override {}
  void LoadReferences() override {}
  void InitRefChangeLogs(const std::string&) override {}
  void NotifyChangeLog(const std::string&) override {}
  std::optional<TStationInfo> FindStation(const std::string&) override { return std::nullopt; }
  void StationFound(const std::string&) override {}

  // IStationDeviceData: none, but a drawer event is said in the log.
  // A drawer that opened or closed with no cash server to tell: said in the log.
  void FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) override {
    ShellLog(kLogAreaStationStatus, FormatText("Drawer of device %d %s (employee %d, opened by %d)", deviceIdent,
                                               open ? "opened" : "closed", employee, opener));
  }
};

}  // namespace qv
