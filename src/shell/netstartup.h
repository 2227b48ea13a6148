#pragma once
// Joining the suite's network at the start of the station start-up, in front
// of the rest of it: the kernel runs under the station's name before the
// station greets the cash server.
#include <functional>
#include <string>

#include "shell/shellintf.h"

namespace qv {

class TIniFile;

// Message of a kernel that already runs under another name.
constexpr int kKernelOtherNameCode = 333;

// Whether the configuration gives the kernel the cash server's address: a
// key of section KESTRIX named like Config/Server.
bool KernelConfigured(const TIniFile& ini);
// The warning when it does not: names the missing key and what runs instead.
std::string KernelNotConfiguredText(const TIniFile& ini);

class TNetworkStationStartup : public IStationStartup {
 public:
  // Starts the kernel: station name, configuration file path; true when it runs.
  using TJoinNetwork = std::function<bool(const std::string& station, const std::string& iniPath)>;
  // join: nullptr starts the process's kernel (kestrix::RPCInitEx).
  TNetworkStationStartup(IKernel& kernel, IStationStartup& rest, TJoinNetwork join = nullptr);

  // A kernel already running under another name than Config/Station (case
  // ignored) fails with message 333; a kernel not yet running is started.
  // Then the rest of the station start-up runs.
  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override { return FRest.InitDevices(deviceSignalsTask); }
  void DoneDevices() override { FRest.DoneDevices(); }
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override {
    return FRest.FindCookCallConfig(key, kind, ident, text);
  }

 private:
  IKernel& FKernel;
  IStationStartup& FRest;
  TJoinNetwork FJoin;
};

}  // namespace qv
