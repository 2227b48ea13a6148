#include "shell/netstartup.h"

#include "kernel/kestrix.h"
#include "shell/inifile.h"
#include "shell/shelllog.h"

namespace qv {

bool KernelConfigured(const TIniFile& ini) {
  std::string server = ini.ReadString("Config", "Server", "CARVANE");
  return !server.empty() && !ini.ReadString("KESTRIX", server, "").empty();
}

std::string KernelNotConfiguredText(const TIniFile& ini) {
  std::string server = ini.ReadString("Config", "Server", "CARVANE");
  return FormatText(
      "Warning: no address of the cash server: section [KESTRIX] of %s has no key \"%s\" (named like "
      "Config/Server). The network kernel does not start; a stand-in serves and no cash server is reached.",
      ini.FileName().c_str(), server.c_str());
}

TNetworkStationStartup::TNetworkStationStartup(IKernel& kernel, IStationStartup& rest, TJoinNetwork join)
    : FKernel(kernel), FRest(rest), FJoin(std::move(join)) {
  if (!FJoin) FJoin = [](const std::string& station, const std::string& iniPath) {
    return kestrix::RPCInitEx(station, iniPath);
  };
}

bool TNetworkStationStartup::StationStartup(const TIniFile& ini, const std::string& versionText,
                                            const std::string& tlsMinimum, int handshakeValue) {
  std::string station = ini.ReadString("Config", "Station", "ST01");
  std::string current = FKernel.ThisServer();
  if (!current.empty() && !SameText(current, station)) {
    ShellLogError(kKernelOtherNameCode, FormatText("RPC already initialized with different name (%s instead of %s)",
                                                   current.c_str(), station.c_str()));
    return false;
  }
  if (current.empty() && !FJoin(station, ini.FileName())) return false;
  return FRest.StationStartup(ini, versionText, tlsMinimum, handshakeValue);
}

}  // namespace qv
