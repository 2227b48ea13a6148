#pragma once
// Joining the suite's network at the start of the station start-up: the
// kernel runs under the station's name before the station greets the cash
// server.
#include <functional>
#include <string>

#include "shell/shellintf.h"

namespace qv {

class TIniFile;
namespace kestrix {
struct TKestrixOptions;
}

// Message of a kernel that already runs under another name.
constexpr int kKernelOtherNameCode = 333;

// Whether the configuration gives the kernel the cash server's address: a
// key of section KESTRIX named like Config/Server.
bool KernelConfigured(const TIniFile& ini);
// What does not serve when it does not (the station's NOT SERVING text):
// names the missing key, what the station cannot do without it and the fix.
std::string KernelNotConfiguredText(const TIniFile& ini);

// What does not serve when the kernel is to listen on no port: section
// KESTRIX has no key named like the station (its own address) and no Listen.
// Names the section, the key and the fix; "" when the kernel listens.
std::string StationAddressMissingText(const TIniFile& ini, const std::string& station);

// The kernel's options for the station from section KESTRIX of the
// configuration (keys: docs/kernel-protocol.md) and the key file it names;
// false with the reason in `error` (no configuration file, no KeyFile, a key
// file readable by others).
bool ReadKestrixOptions(const TIniFile& ini, const std::string& station, kestrix::TKestrixOptions& opts,
                        std::string& error);
// Starts the process's kernel under the station name with those options.
bool JoinNetwork(const std::string& station, const TIniFile& ini);

// The station start-up's network step: a kernel already running under
// another name than the station (case ignored) fails with message 333; a
// kernel not yet running is started with join (nullptr: JoinNetwork).
bool JoinStationNetwork(IKernel& kernel, const std::string& station, const TIniFile& ini,
                        const std::function<bool(const std::string&, const TIniFile&)>& join = nullptr);
// A kernel that runs but listens on no port does not serve
// (StationAddressMissingText): told once the station is known to exist, so
// that a start that fails earlier says only why it failed.
void TellStationAddressMissing(const TIniFile& ini, const std::string& station);

}  // namespace qv
