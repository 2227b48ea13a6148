#include "shell/svcunit.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/filesys.h"
#include "platform/process.h"
#include "shell/cmdline.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

const char kSystemUnitDir[] = "/etc/systemd/system";

// A word of ExecStart: '%' and '$' are the service manager's specifiers and
// variables, so they are doubled; a word with blanks, quotes or backslashes is
// quoted with C-style escapes.
std::string UnitWord(const std::string& word) {
  std::string escaped;
  bool quote = word.empty();
  for (char c : word) {
    if (c == '%' || c == '$') escaped += c;
    if (c == '"' || c == '\\') {
      escaped += '\\';
      quote = true;
    }
    if (c == ' ' || c == '\t' || c == '\'' || c == ';') quote = true;
    escaped += c;
  }
  return quote ? "\"" + escaped + "\"" : escaped;
}

std::string UnitText(const std::string& text) {
  std::string r;
  for (char c : text) {
    if (c == '%') r += '%';
    if (c == '\n' || c == '\r') c = ' ';
    r += c;
  }
  return r;
}

// A line end in a value would start a directive of its own (ExecStartPre=...);
// no value of the unit may hold a control character.
bool HasControlCharacter(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

int RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::RunProgram(argv);
}

}  // namespace

std::string ServiceUnitDir() {
  const char* dir = std::getenv("QV_SYSTEMD_UNIT_DIR");
  return dir && *dir ? std::string(dir) : std::string(kSystemUnitDir);
}

bool ServiceUnitDirIsSystem() { return ServiceUnitDir() == kSystemUnitDir; }

std::string ServiceUnitPath(const std::string& serviceName, const std::string& unitDir) {
  std::string dir = unitDir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + serviceName + ".service";
}

std::string ServiceNameFor(const std::string& base, const TCommandLine& cmd) {
  std::string v = cmd.FindSwitchValue("srvname");
  return v.empty() ? base : FormatText("%s_%s", base.c_str(), v.c_str());
}

std::string DisplayNameFor(const std::string& base, const TCommandLine& cmd) {
  std::string v = cmd.FindSwitchValue("srvname");
  return v.empty() ? base : FormatText("%s (%s)", base.c_str(), v.c_str());
}

bool IsValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != ':' && c != '_' && c != '.' && c != '-') return false;
  return true;
}

std::string BuildServiceSwitches(const TCommandLine& cmd) {
  std::string r;
  for (const char* name : {"srvname", "ininame"}) {
    std::string v = cmd.FindSwitchValue(name);
    // The service's working folder is the executable's; the configuration
    // file goes in as the absolute path it has now.
    if (!v.empty() && std::string(name) == "ininame") v = ServiceIniPath(v);
    if (!v.empty()) r += " " + UnitWord(FormatText("/%s:%s", name, v.c_str()));
  }
  return r;
}

std::string ServiceIniPath(const std::string& value) {
  std::string path = ExpandFileName(value);
  if (auto found = FindFileNoCase(path)) return *found;
  return path;
}

std::string BuildServiceCommandLine(const TCommandLine& cmd) {
  return UnitWord(cmd.ExePath()) + " " + BuildServiceSwitches(cmd);
}

std::string BuildServiceUnit(const std::string& displayName, const TCommandLine& cmd) {
  std::string folder = cmd.ExeFolder();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string t;
  t += "[Unit]\n";
  t += "Description=" + UnitText(displayName) + "\n";
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n\n";
  t += "[Service]\n";
  t += "Type=notify\n";
  t += "NotifyAccess=main\n";
  // Temporary files stay in a /tmp of the service's own.
  t += "PrivateTmp=yes\n";
  // The process holds the database key: no core file may carry it away.
  t += "LimitCORE=0\n";
  t += "ExecStart=" + BuildServiceCommandLine(cmd) + "\n";
  t += "WorkingDirectory=" + UnitWord(folder) + "\n";
  // The start reports its steps (STATUS=) and extends its time-out while the
  // handshake with the cash server retries; a start that hangs beyond that
  // fails and is retried. The stop extends its own time-out while server
  // transactions are open.
  t += FormatText("TimeoutStartSec=%d\n", kServiceStartTimeoutSec);
  t += "TimeoutStopSec=30\n";
  t += "KillMode=mixed\n";
  t += "Restart=on-failure\n";
  t += FormatText("RestartForceExitStatus=%d\n", kRestartExitStatus);
  t += "RestartSec=2\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

bool InstallService(const std::string& serviceName, const std::string& displayName, const TCommandLine& cmd,
                    const std::string& unitDir, std::string& error) {
  if (!IsValidServiceName(serviceName)) {
    error = FormatText("Illegal service name \"%s\": only letters, digits and \":_.-\" are allowed",
                       serviceName.c_str());
    return false;
  }
  const std::pair<const char*, std::string> values[] = {{"/srvname", cmd.FindSwitchValue("srvname")},
                                                        {"/ininame", cmd.FindSwitchValue("ininame")},
                                                        {"the program's path", cmd.ExePath()},
                                                        {"the service's description", displayName}};
  for (const auto& [what, value] : values)
    if (HasControlCharacter(value)) {
      error = FormatText("Illegal value of %s: control characters can not go into the unit file", what);
      return false;
    }
  std::string path = ServiceUnitPath(serviceName, unitDir);
  if (platform::PathExists(path)) {
    error = FormatText("Service %s is already installed (%s)", serviceName.c_str(), path.c_str());
    return false;
  }
  // Each failure is reported with the error of the call that failed.
  auto failed = [&](const char* hint, int e) {
    error = FormatText("Can not write %s: %s%s", path.c_str(), std::strerror(e), e == EACCES || e == EPERM ? hint : "");
    return false;
  };
  const char* rootHint = " (installing a service needs root: run it with sudo)";
  std::string tmp = path + ".tmp";
  if (int e = platform::WriteFileSynced(tmp, BuildServiceUnit(displayName, cmd), 0644))
    return failed(rootHint, e);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    failed(rootHint, errno);
    std::remove(tmp.c_str());
    return false;
  }
  if (unitDir == kSystemUnitDir) {
    RunSystemctl({"daemon-reload"});
    if (RunSystemctl({"enable", serviceName + ".service"}) != 0)
      ShellLogError(0, FormatText("systemctl enable %s failed", serviceName.c_str()));
  }
  return true;
}

bool UninstallService(const std::string& serviceName, const std::string& unitDir, std::string& error) {
  if (!IsValidServiceName(serviceName)) {
    error = FormatText("Illegal service name \"%s\"", serviceName.c_str());
    return false;
  }
  std::string path = ServiceUnitPath(serviceName, unitDir);
  if (!platform::PathExists(path)) {
    error = FormatText("Service %s is not installed (%s)", serviceName.c_str(), path.c_str());
    return false;
  }
  if (unitDir == kSystemUnitDir) RunSystemctl({"disable", serviceName + ".service"});
  if (std::remove(path.c_str()) != 0) {
    int e = errno;
    error = FormatText("Can not remove %s: %s%s", path.c_str(), std::strerror(e),
                       e == EACCES || e == EPERM ? " (removing a service needs root: run it with sudo)" : "");
    return false;
  }
  if (unitDir == kSystemUnitDir) RunSystemctl({"daemon-reload"});
  return true;
}

bool IsServiceInstalled(const std::string& serviceName, const std::string& unitDir) {
  return IsValidServiceName(serviceName) && platform::PathExists(ServiceUnitPath(serviceName, unitDir));
}

bool StopService(const std::string& serviceName) {
  return IsValidServiceName(serviceName) && RunSystemctl({"stop", serviceName + ".service"}) == 0;
}

bool IsServiceProcess() {
  // 0 = not yet known, 1 = interactive, 2 = service; asked once.
  static int cache = 0;
  if (cache == 0) {
    bool service = std::getenv("NOTIFY_SOCKET") != nullptr;
    if (!service && std::getenv("INVOCATION_ID") != nullptr) {
      // Started by the service manager; a login shell inside such a unit still has a terminal.
      service = !platform::HasControllingTerminal();
    }
    cache = service ? 2 : 1;
  }
  return cache == 2;
}

}  // namespace qv
