#pragma once
// The program as a systemd service: the unit file that "/install" writes and
// "/Uninstall" removes, and the questions about an installed service.
#include <string>

namespace qv {

class TCommandLine;

// The folder of unit files: $QV_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system.
std::string ServiceUnitDir();
// Whether units are written to the service manager's own folder (then it is
// told to reload and to enable or disable the service).
bool ServiceUnitDirIsSystem();
std::string ServiceUnitPath(const std::string& serviceName, const std::string& unitDir);

// The service name: base, or Format("%s_%s", base, srvname) with the switch srvname.
std::string ServiceNameFor(const std::string& base, const TCommandLine& cmd);
std::string DisplayNameFor(const std::string& base, const TCommandLine& cmd);
// Whether name may serve as a unit name (letters, digits and ":_.-", at most 200).
bool IsValidServiceName(const std::string& name);

// " /srvname:V" and then " /ininame:F" for the switches that have a value.
std::string BuildServiceSwitches(const TCommandLine& cmd);
// The absolute path a configuration file name given to "/install" stands
// for (relative names are taken from the working folder, the executable's).
std::string ServiceIniPath(const std::string& value);
// The service's command line: the executable path, a blank, then the switches.
std::string BuildServiceCommandLine(const TCommandLine& cmd);
// The text of the unit file.
std::string BuildServiceUnit(const std::string& displayName, const TCommandLine& cmd);

// Exit status with which the program asks the service manager to start it
// again (after its files were updated); the unit restarts on it.
constexpr int kRestartExitStatus = 75;
// How long the service manager waits for the start (READY=1) unless the
// start extends it.
constexpr int kServiceStartTimeoutSec = 120;

// Writes or removes the unit; false with a message in error.
bool InstallService(const std::string& serviceName, const std::string& displayName, const TCommandLine& cmd,
                    const std::string& unitDir, std::string& error);
bool UninstallService(const std::string& serviceName, const std::string& unitDir, std::string& error);
bool IsServiceInstalled(const std::string& serviceName, const std::string& unitDir);
// Asks the service manager to stop a service ("systemctl stop"); false when it refused.
bool StopService(const std::string& serviceName);

// Whether this process runs under the service manager rather than from a logon.
bool IsServiceProcess();

}  // namespace qv
