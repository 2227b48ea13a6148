#include "shell/svcunit.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "platform/filesys.h"
#include "platform/process.h"
#include "shell/cmdline.h"
#include "shell/refdb.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

const char kSystemUnitDir[] = "/etc/systemd/system";

// A word of ExecStart: '%' and '$' are the service manager's specifiers and
// variables, so they are doubled; a word with blanks, quotes or backslashes is
// quoted with C-style escapes. In a setting that takes paths
// (ReadWritePaths=, execWord false) only '%' is special.
std::string UnitWord(const std::string& word, bool execWord = true) {
  std::string escaped;
  bool quote = word.empty();
  for (char c : word) {
    if (c == '%' || (c == '$' && execWord)) escaped += c;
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

// A folder as an absolute path without "." or ".." and without a trailing '/'.
std::string FolderPath(const std::string& folder, const std::string& exeFolder) {
  std::string path = folder.empty() || folder[0] != '/' ? exeFolder + folder : folder;
  path = ExpandFileName(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string FolderOf(const std::string& file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace

int RunSystemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::RunProgram(argv);
}

std::string ServiceUnitDir() {
  const char* dir = std::getenv("QV_SYSTEMD_UNIT_DIR");
  return dir && *dir ? std::string(dir) : std::string(kSystemUnitDir);
}

bool ServiceUnitDirIsSystem() { return ServiceUnitDir() == kSystemUnitDir; }

std::string ServiceManagerUnitDir() { return kSystemUnitDir; }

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

namespace {

// The folders the service writes, each with what it is for.
std::vector<std::pair<std::string, std::string>> WrittenFolders(const std::string& exeFolder, const TIniFile& ini) {
  const TStationDatabaseFiles files = ResolveStationDatabaseFiles(ini, exeFolder);
  std::vector<std::pair<std::string, std::string>> wanted = {
      {FolderPath("", exeFolder), "the program's folder"},
      {FolderPath(files.BaseFolder, exeFolder), "the data folder (Config/BasePath)"},
      {FolderPath(FolderOf(files.RefsFile), exeFolder), "the reference database's folder (Config/UDBFILE)"}};
  const std::string errorLog = ini.ReadString("Config", "ERRORLOG", "morlex.stk");
  if (!errorLog.empty()) wanted.emplace_back(FolderPath(FolderOf(errorLog), exeFolder), "the error log's folder (Config/ERRORLOG)");
  // The replication token file stands beside the configuration file, and
  // the switch to the reserve cash server writes the file itself.
  if (!ini.FileName().empty())
    wanted.emplace_back(FolderPath(FolderOf(ExpandFileName(ini.FileName())), exeFolder), "the configuration file's folder");
  const std::pair<const char*, const char*> more[] = {
      {"XmlLog", "LogDir"}, {"DBSync", "InputPath"}, {"DBSync", "OutputPath"},
      {"Scripts", "FileFolder"}, {"Config", "CommonAppDataFolder"}, {"Preload", "BufDir"}};
  for (const auto& [section, key] : more) {
    const std::string value = ini.ReadString(section, key, "");
    if (!value.empty())
      wanted.emplace_back(FolderPath(value.back() == '/' ? value : value + "/", exeFolder),
                          FormatText("the folder of %s/%s", section, key));
  }
  return wanted;
}

bool Inside(const std::string& path, const std::string& folder) {
  return path == folder || folder == "/" ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

}  // namespace

std::string ServiceSandboxProblem(const std::string& exeFolder, const TIniFile& ini) {
  for (const auto& [folder, what] : WrittenFolders(exeFolder, ini))
    for (const char* hidden : {"/tmp", "/var/tmp"})
      if (Inside(folder, hidden))
        return FormatText("%s %s is under %s, which the service does not see: its unit has PrivateTmp=yes, which "
                          "gives it a %s of its own. Put the program, its configuration and its data outside /tmp "
                          "and /var/tmp (for example under /opt or /var/lib)",
                          what.c_str(), folder.c_str(), hidden, hidden);
  return {};
}

std::vector<std::string> ServiceWritableFolders(const std::string& exeFolder, const TIniFile& ini) {
  std::vector<std::string> wanted;
  for (const auto& [folder, what] : WrittenFolders(exeFolder, ini)) wanted.push_back(folder);
  auto inside = [](const std::string& path, const std::string& folder) { return Inside(path, folder); };
  std::vector<std::string> folders;
  for (const std::string& w : wanted) {
    bool covered = false;
    for (const std::string& other : wanted)
      if (&other != &w && inside(w, other) && (w != other || &other < &w)) covered = true;
    if (!covered) folders.push_back(w);
  }
  return folders;
}

std::string BuildServiceUnit(const std::string& displayName, const TCommandLine& cmd,
                             const std::vector<std::string>& writable) {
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
  // What the server's work allows it and no more. It runs as root: it drives
  // serial and USB devices, loads driver libraries, may set the clock from
  // the cash server (no ProtectClock) and reboots through systemctl; those
  // keep their capabilities and system calls. The rest of the system is
  // read-only to it but the folders it writes, which the unit names (a
  // missing one is skipped rather than failing the start).
  t += "NoNewPrivileges=yes\n";
  // Temporary files stay in a /tmp of the service's own.
  t += "PrivateTmp=yes\n";
  t += "PrivateMounts=yes\n";
  t += "ProtectSystem=strict\n";
  for (const std::string& w : writable) t += "ReadWritePaths=-" + UnitWord(w, false) + "\n";
  t += "ProtectHome=read-only\n";
  t += "ProtectKernelTunables=yes\n";
  t += "ProtectKernelModules=yes\n";
  t += "ProtectKernelLogs=yes\n";
  t += "ProtectControlGroups=yes\n";
  t += "ProtectHostname=yes\n";
  t += "ProtectProc=invisible\n";
  t += "RestrictSUIDSGID=yes\n";
  t += "RestrictRealtime=yes\n";
  t += "RestrictNamespaces=yes\n";
  t += "LockPersonality=yes\n";
  t += "SystemCallArchitectures=native\n";
  // Network printers, the kernel and the HTTP server (IPv4 and IPv6), the
  // service manager's socket, the interface list.
  t += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  t += "CapabilityBoundingSet=~CAP_SYS_MODULE CAP_SYS_PTRACE CAP_SYS_CHROOT CAP_MKNOD CAP_AUDIT_CONTROL "
       "CAP_AUDIT_READ CAP_AUDIT_WRITE CAP_MAC_ADMIN CAP_MAC_OVERRIDE CAP_SETUID CAP_SETGID CAP_SETPCAP CAP_LEASE "
       "CAP_BLOCK_SUSPEND CAP_NET_ADMIN CAP_WAKE_ALARM CAP_SYSLOG CAP_LINUX_IMMUTABLE\n";
  // Calls no part of the server makes fail (a driver library that tries one
  // gets an error, the process goes on).
  t += "SystemCallFilter=~@cpu-emulation @debug @module @mount @obsolete @reboot @swap\n";
  t += "SystemCallErrorNumber=EPERM\n";
  t += "UMask=0027\n";
  // The process holds the database key: no core file may carry it away.
  t += "LimitCORE=0\n";
  // Descriptors: the HTTP server's connection cap is kept below the limit
  // (four a connection, a quarter left to the rest of the program). The
  // service manager's default of 1024 would lower its default of 256
  // connections to 192; 4096 holds them with room (up to 768).
  t += "LimitNOFILE=4096\n";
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
                    const std::string& unitDir, std::string& error, const TServiceInstallOptions& options,
                    TServiceInstallSteps* steps) {
  TServiceInstallSteps done;
  if (!steps) steps = &done;
  *steps = {};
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
  for (const std::string& folder : options.WritableFolders)
    if (HasControlCharacter(folder)) {
      error = "Illegal folder name (Config/BasePath, UDBFILE or ERRORLOG): control characters can not go into the "
              "unit file";
      return false;
    }
  std::string path = ServiceUnitPath(serviceName, unitDir);
  steps->UnitPath = path;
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
  if (int e = platform::WriteFileSynced(tmp, BuildServiceUnit(displayName, cmd, options.WritableFolders), 0644))
    return failed(rootHint, e);
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    failed(rootHint, errno);
    std::remove(tmp.c_str());
    return false;
  }
  // The manager learns of the unit, then it starts with the system; an
  // enable after a failed reload would not find it.
  steps->ToldManager = options.TellManager.value_or(unitDir == kSystemUnitDir);
  if (steps->ToldManager) {
    const TSystemctl& run = options.Systemctl ? options.Systemctl : TSystemctl(RunSystemctl);
    steps->Reloaded = run({"daemon-reload"}) == 0;
    steps->Enabled = steps->Reloaded && run({"enable", serviceName + ".service"}) == 0;
  }
  return true;
}

bool UninstallService(const std::string& serviceName, const std::string& unitDir, std::string& error,
                      const TServiceInstallOptions& options, TServiceInstallSteps* steps) {
  TServiceInstallSteps done;
  if (!steps) steps = &done;
  *steps = {};
  if (!IsValidServiceName(serviceName)) {
    error = FormatText("Illegal service name \"%s\"", serviceName.c_str());
    return false;
  }
  std::string path = ServiceUnitPath(serviceName, unitDir);
  steps->UnitPath = path;
  if (!platform::PathExists(path)) {
    error = FormatText("Service %s is not installed (%s)", serviceName.c_str(), path.c_str());
    return false;
  }
  steps->ToldManager = options.TellManager.value_or(unitDir == kSystemUnitDir);
  const TSystemctl& run = options.Systemctl ? options.Systemctl : TSystemctl(RunSystemctl);
  if (steps->ToldManager) steps->Disabled = run({"disable", serviceName + ".service"}) == 0;
  if (std::remove(path.c_str()) != 0) {
    int e = errno;
    error = FormatText("Can not remove %s: %s%s", path.c_str(), std::strerror(e),
                       e == EACCES || e == EPERM ? " (removing a service needs root: run it with sudo)" : "");
    return false;
  }
  if (steps->ToldManager) steps->Reloaded = run({"daemon-reload"}) == 0;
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
