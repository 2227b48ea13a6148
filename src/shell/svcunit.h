#pragma once
// The program as a systemd service: the unit file that "/install" writes and
// "/Uninstall" removes, and the questions about an installed service.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TCommandLine;
class TIniFile;

// The folder of unit files: $QV_SYSTEMD_UNIT_DIR when set, else the service
// manager's own (ServiceManagerUnitDir).
std::string ServiceUnitDir();
// systemd's folder of the administrator's units, /etc/systemd/system.
std::string ServiceManagerUnitDir();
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
// The folders the service writes, which its unit leaves writable while the
// rest of the system is read-only to it: the executable's folder (the
// default log, the staged updates and their backups), the data folder
// (Config/BasePath: the databases, the printouts), the reference database's
// folder when Config/UDBFILE puts it elsewhere, and the error log's folder
// (Config/ERRORLOG), the configuration file's folder (the replication's
// token file, the switch to the reserve server rewriting the file) and the
// folders [XmlLog] LogDir, [DBSync] InputPath and OutputPath, [Scripts]
// FileFolder, [Config] CommonAppDataFolder and [Preload] BufDir name.
// Relative names are taken from the executable's folder; a folder inside
// another one of the list is left out.
std::vector<std::string> ServiceWritableFolders(const std::string& exeFolder, const TIniFile& ini);
// Why the unit's own sandbox would hide one of those folders from the
// service (PrivateTmp=yes: /tmp and /var/tmp are the service's own), naming
// it and what it is for; "" when none is hidden. /install refuses then.
std::string ServiceSandboxProblem(const std::string& exeFolder, const TIniFile& ini);
// The text of the unit file; writable: the folders the service may write.
std::string BuildServiceUnit(const std::string& displayName, const TCommandLine& cmd,
                             const std::vector<std::string>& writable = {});

// Exit status with which the program asks the service manager to start it
// again (after its files were updated); the unit restarts on it.
constexpr int kRestartExitStatus = 75;
// How long the service manager waits for the start (READY=1) unless the
// start extends it.
constexpr int kServiceStartTimeoutSec = 120;

// Runs "systemctl" with the arguments; answers its exit status (-1: it could not run).
using TSystemctl = std::function<int(const std::vector<std::string>& args)>;
int RunSystemctl(const std::vector<std::string>& args);

struct TServiceInstallOptions {
  std::vector<std::string> WritableFolders;  // see BuildServiceUnit
  // Whether the service manager is told (reloaded, the unit enabled or
  // disabled); empty: when the unit folder is its own (/etc/systemd/system).
  std::optional<bool> TellManager;
  TSystemctl Systemctl;  // empty: RunSystemctl
};
// What an install or uninstall did beside writing or removing the unit.
struct TServiceInstallSteps {
  std::string UnitPath;
  bool ToldManager = false;  // the service manager was asked to take the change
  bool Reloaded = false;     // "systemctl daemon-reload" succeeded
  bool Enabled = false;      // install: "systemctl enable" succeeded
  bool Disabled = false;     // uninstall: "systemctl disable" succeeded
};

// Writes or removes the unit; false with a message in error. steps (when
// given) receives what was done, also after a failure of a systemctl step,
// which is no failure of the install: the unit is written.
bool InstallService(const std::string& serviceName, const std::string& displayName, const TCommandLine& cmd,
                    const std::string& unitDir, std::string& error, const TServiceInstallOptions& options = {},
                    TServiceInstallSteps* steps = nullptr);
bool UninstallService(const std::string& serviceName, const std::string& unitDir, std::string& error,
                      const TServiceInstallOptions& options = {}, TServiceInstallSteps* steps = nullptr);
bool IsServiceInstalled(const std::string& serviceName, const std::string& unitDir);
// Asks the service manager to stop a service ("systemctl stop"); false when it refused.
bool StopService(const std::string& serviceName);

// Whether this process runs under the service manager rather than from a logon.
bool IsServiceProcess();

}  // namespace qv
