#pragma once
// The station's clients of its uplink cash server, set up once the kernel
// runs: the reserve cash-server switcher chooses the cash server (the main
// one or the reserve) and follows it while the program runs.
#include <string>

#include "base/io/inifile.h"

namespace qv {

// Creates the switcher from the configuration file (its choice becomes the
// cash server of CashServerName) and keeps it process-wide.
void StartUplinkClients(const TIniFile& ini, const std::string& station);
// Frees the switcher: its subscriptions end, a running reconnect task ends.
void StopUplinkClients();

}  // namespace qv
