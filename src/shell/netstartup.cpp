/*
 * Turns section [KESTRIX] of the configuration into the network kernel's options and starts the
 * kernel under the station's name. JoinStationNetwork looks at the name the kernel already runs
 * under and, when there is none, calls the given join or JoinNetwork, which has RPCInitEx fill its
 * options through ReadKestrixOptions. The text functions word what an operator has to add to the
 * same section; TellStationAddressMissing passes one of these texts on as a not-serving notice.
 */
#include "shell/netstartup.h"

#include <algorithm>
#include <sstream>

#include "base/io/inifile.h"
#include "base/object/textutils.h"
#include "kernel/kestrix.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

// Works in two steps: [Config] Server gives a name, and that name is then the key looked up in
// [KESTRIX]. With Server=MAIN a non-empty MAIN= line is needed; without a Server key the name is
// CARVANE.
bool KernelConfigured(const TIniFile& ini) {
  std::string server = ini.ReadString("Config", "Server", "CARVANE");
  return !server.empty() && !ini.ReadString("KESTRIX", server, "").empty();
}

std::string KernelNotConfiguredText(const TIniFile& ini) {
  std::string server = ini.ReadString("Config", "Server", "CARVANE");
  return FormatText(
      "the network kernel is not started: section [KESTRIX] of %s has no key \"%s\" (the cash server's name, "
      "[Config] Server), so no cash server is reached and no station can reach this one; add the cash server's "
      "address there (%s=host:port), with the installation's KeyFile and this station's own address",
      ini.FileName().c_str(), server.c_str(), server.c_str());
}

std::string StationAddressMissingText(const TIniFile& ini, const std::string& station) {
  // The first Listen or station key with a non-blank value ends the search with an empty text; a
  // key left blank counts as missing.
  for (const std::string& key : ini.ReadSection("KESTRIX"))
    if ((SameText(key, "Listen") || SameText(key, station)) && !Trim(ini.ReadString("KESTRIX", key, "")).empty())
      return {};
  return FormatText(
      "no station can send this one a job: section [KESTRIX] of %s has no key \"%s\" (this station's name, [Config] "
      "Station), so its network kernel listens on no port; add this station's own address there (%s=host:port, "
      "where the cash stations reach it) and start it again",
      ini.FileName().c_str(), station.c_str(), station.c_str());
}

bool ReadKestrixOptions(const TIniFile& ini, const std::string& station, kestrix::TKestrixOptions& opts,
                        std::string& error) {
  if (!ini.Loaded()) {
    error = "configuration file " + ini.FileName() + " cannot be read";
    return false;
  }
  opts.Name = station;
  std::string keyFile;
  std::string ownAddress, ownKey, listenKey;
  const std::string us = UpperCase(station);
  for (const std::string& key : ini.ReadSection("KESTRIX")) {
    const std::string k = UpperCase(key);
    const std::string v = ini.ReadString("KESTRIX", key, "");
    // A number as far as it goes; anything else keeps the default.
    auto toInt = [&](int def) {
      // stoi stops at the first character that is no digit, so "250ms" gives 250, while "abc" or a
      // number too large for int throws and gives def.
      try {
        return std::stoi(v);
      } catch (const std::exception&) {
        return def;
      }
    };
    if (k == "LISTEN") opts.Listen = v, listenKey = key;
    else if (k == "KEYFILE") keyFile = v;
    else if (k == "CONNECTTIMEOUT") opts.ConnectTimeoutMs = std::max(100, toInt(opts.ConnectTimeoutMs));
    else if (k == "CALLTIMEOUT") opts.DefaultCallTimeoutMs = std::max(100, toInt(opts.DefaultCallTimeoutMs));
    else if (k == "WORKERS") opts.Workers = toInt(opts.Workers);
    else if (k.rfind("RIGHTS.", 0) == 0) {
      std::set<std::string> rights;
      std::stringstream ss(v);
      std::string item;
      while (std::getline(ss, item, ',')) {
        item = Trim(item);
        if (!item.empty()) rights.insert(item);
      }
      // The seven characters cut off are "RIGHTS."; the rest is already upper-cased, so
      // rights.cash1 is stored under CASH1.
      opts.Rights[k.substr(7)] = rights;
    } else if (k.rfind("USER.", 0) == 0) {
      opts.Users[k.substr(5)] = toInt(0);
    } else if (k.rfind("LOWSPEED.", 0) == 0) {
      if (toInt(0) != 0) opts.LowSpeedPeers.insert(k.substr(9));
    } else {
      // A key not recognised above is taken as a peer's name. The station's own line is kept as a
      // peer too, and remembered as the address to listen on when Listen is absent or empty.
      if (k == us) ownAddress = v, ownKey = key;
      opts.Peers[k] = v;
    }
  }
  const bool listenGiven = !opts.Listen.empty();
  if (!listenGiven) opts.Listen = ownAddress;
  // Named as the file spells it, so that the operator finds the line.
  const std::string& from = listenGiven ? listenKey : ownKey;
  if (!from.empty()) opts.ListenSetting = "[KESTRIX] " + from + "= in " + ini.FileName();
  // Checked after the loop, so opts is already filled in when this fails.
  if (keyFile.empty()) {
    error = "no KeyFile in section KESTRIX";
    return false;
  }
  return kestrix::ReadKeyFile(keyFile, opts.Key, error);
}

bool JoinNetwork(const std::string& station, const TIniFile& ini) {
  return kestrix::RPCInitEx(station, [&](kestrix::TKestrixOptions& opts, std::string& error) {
    return ReadKestrixOptions(ini, station, opts, error);
  });
}

bool JoinStationNetwork(IKernel& kernel, const std::string& station, const TIniFile& ini,
                        const std::function<bool(const std::string&, const TIniFile&)>& join) {
  std::string current = kernel.ThisServer();
  // An empty name means that no kernel runs yet; the same name in another case passes and succeeds
  // below without a second join.
  if (!current.empty() && !SameText(current, station)) {
    ShellLogError(kKernelOtherNameCode, FormatText("RPC already initialized with different name (%s instead of %s)",
                                                   current.c_str(), station.c_str()));
    return false;
  }
  if (!current.empty()) return true;
  return join ? join(station, ini) : JoinNetwork(station, ini);
}

void TellStationAddressMissing(const TIniFile& ini, const std::string& station) {
  // The station runs, reaching its cash server, but nobody reaches it.
  if (const std::string missing = StationAddressMissingText(ini, station); !missing.empty())
    SetNotServing("network address", missing);
}

}  // namespace qv
