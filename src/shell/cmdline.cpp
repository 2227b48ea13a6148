/*
 * Interprets the program's arguments as switches and a configuration file name, and finds that
 * file on disk whatever the letter case of its name. Lookups pass through IsSwitchArg and
 * SwitchText, which bring "/name", "-name" and "--name=value" to one form. IniFile settles the
 * path and Config parses the file, each once and on first use. The free functions near the end
 * work on a single process-wide command line, which SetProcessCommandLine replaces.
 */
#include "shell/cmdline.h"
#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "platform/filesys.h"
#include "platform/process.h"


#include <climits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "shell/shelllog.h"
#include "platform/mutex.h"

namespace qv {

namespace {

std::string ReadExeLink() {
  return platform::ExecutablePath();
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

using platform::IsRegularFile;

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

// True only the first time a name is given in the life of the process; the set is shared between
// threads under the lock.
bool NoteOnce(const std::string& name) {
  static platform::TMutex lock;
  static std::set<std::string> noted GUARDED_BY(lock);
  platform::TLockGuard l(lock);
  return noted.insert(name).second;
}

TCommandLine& ProcessCmd() {
  static TCommandLine cmd;
  return cmd;
}

}  // namespace

// A trailing ':' marks a switch that takes a value. The matching code looks at the last character
// of each name, so an empty name must not be added.
const std::vector<std::string>& KnownSwitches() {
  static const std::vector<std::string> names = {
      "desktop", "install", "uninstall", "?",        "wine",      "silent",
      "noupdate", "testmode", "testport:", "ininame:", "srvname:", "version",
      // The catalogue loader's.
      "skiploadererrors", "nopricecalcs"};
  return names;
}

TCommandLine::TCommandLine(std::vector<std::string> args, std::string exePath)
    : FArgs(std::move(args)), FExePath(std::move(exePath)) {
  if (FExePath.empty()) FExePath = ReadExeLink();
  if (FExePath.empty() && !FArgs.empty()) FExePath = ExpandFileName(FArgs[0]);
  // Keeps entry 0 for the program itself even when no arguments were given; the searches below
  // start at 1 for that reason.
  if (FArgs.empty()) FArgs.push_back(FExePath);
}

std::string TCommandLine::ParamStr(int i) const {
  if (i == 0) return FExePath;
  if (i < 0 || i >= static_cast<int>(FArgs.size())) return {};
  return FArgs[i];
}

std::string TCommandLine::ExeFolder() const {
  size_t slash = FExePath.rfind('/');
  // The trailing slash is kept, since ResolveIniFile appends the file name directly:
  // "/opt/app/prog" gives "/opt/app/".
  return slash == std::string::npos ? std::string("./") : FExePath.substr(0, slash + 1);
}

std::string TCommandLine::ExeFileName() const { return FileNamePart(FExePath); }

std::string TCommandLine::SwitchText(const std::string& arg) {
  if (!IsSwitchArg(arg)) return {};
  if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') {
    // The GNU forms: "--desktop", "--ininame=FILE" (or ':'), "--help" for "?".
    std::string rest = arg.substr(2);
    if (SameText(rest, "help")) return "?";
    size_t eq = rest.find('=');
    // Only an '=' with no ':' before it is the separator: "ininame=a.ini" becomes "ininame:a.ini",
    // while "ininame:a=b" keeps its '='.
    if (eq != std::string::npos && rest.find(':') > eq) rest[eq] = ':';
    return rest;
  }
  return arg.substr(1);
}

// A leading '-' makes any argument a switch, known or not. A leading '/' may also begin an
// absolute path, so it counts only with a known name: "/desktop" is a switch, "/etc/app.ini" is
// not.
bool TCommandLine::IsSwitchArg(const std::string& arg) {
  if (arg.size() < 2) return false;
  if (arg[0] == '-') return true;
  if (arg[0] != '/') return false;
  std::string rest = arg.substr(1);
  size_t colon = rest.find(':');
  for (const auto& name : KnownSwitches()) {
    if (name.back() == ':') {
      if (colon != std::string::npos && SameText(rest.substr(0, colon + 1), name)) return true;
    } else if (SameText(rest, name)) {
      return true;
    }
  }
  return false;
}

bool TCommandLine::FindCmdLineSwitch(const std::string& name) const {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string& p = FArgs[i];
    if (!IsSwitchArg(p)) continue;
    if (SameText(SwitchText(p), name)) return true;
  }
  return false;
}

// The first matching switch wins. An empty result means either that the switch is absent or that
// nothing follows its ':'.
std::string TCommandLine::FindSwitchValue(const std::string& name) const {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string& p = FArgs[i];
    if (!IsSwitchArg(p)) continue;
    std::string rest = SwitchText(p);
    if (StartsWithNoCase(rest, name + ":")) return rest.substr(name.size() + 1);
  }
  return {};
}

std::string TCommandLine::UnknownSwitch() const {
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string& p = FArgs[i];
    // "/name" (no further '/') that names neither a switch nor anything on
    // disk was meant as a switch: taken as a path it would only end in a
    // missing configuration file.
    if (p.size() > 1 && p[0] == '/' && !IsSwitchArg(p) && p.find('/', 1) == std::string::npos &&
        !platform::PathExists(p))
      return p;
    if (!IsSwitchArg(p)) continue;
    std::string text = SwitchText(p);
    size_t colon = text.find(':');
    bool known = false;
    for (const auto& name : KnownSwitches()) {
      if (name.back() == ':')
        known = colon != std::string::npos && SameText(text.substr(0, colon + 1), name);
      else
        known = SameText(text, name);
      // Needed for the result, not just for speed: known is overwritten on each pass, so the next
      // name would undo a match.
      if (known) break;
    }
    if (!known) return p;
  }
  return {};
}

std::string TCommandLine::NamedIniFile() const {
  std::string name = FindSwitchValue("ininame");
  if (name.empty()) {
    for (int i = 1; i <= ParamCount(); ++i) {
      const std::string& p = FArgs[i];
      // The ininame switch has been tried already; now the first plain argument is taken. One that
      // repeats the program's own file name is passed over, in whatever folder it lies.
      if (p.empty() || FileNamePart(p) == ExeFileName() || p[0] == '-' || IsSwitchArg(p)) continue;
      name = p;
      break;
    }
  }
  return name.empty() ? std::string() : ExpandFileName(name);
}

std::string TCommandLine::MissingIniFile() const {
  std::string named = NamedIniFile();
  if (named.empty() || FindFileNoCase(named)) return {};
  return named;
}

std::string TCommandLine::ResolveIniFile(const std::string& defaultName) const {
  // The name is appended to the program's folder, so one with a path in it is a programming error.
  if (defaultName.empty() || defaultName.find('/') != std::string::npos)
    throw std::logic_error("ResolveIniFile: the default configuration file must be a bare file name");
  std::string expanded = NamedIniFile();
  if (!expanded.empty())
    if (auto found = FindFileNoCase(expanded)) return *found;
  // The last resort, returned even if no such file exists; callers cannot take the result as proof
  // of a file.
  std::string beside = ExeFolder() + defaultName;
  if (auto found = FindFileNoCase(beside)) beside = *found;
  // Only a file that was named and is missing is worth a word, and only once.
  if (!expanded.empty() && NoteOnce(expanded))
    ShellLog(kLogAreaGeneral,
             FormatText("ini file \"%s\" not found. Use default file \"%s\"", expanded.c_str(), beside.c_str()));
  return beside;
}

const std::string& TCommandLine::IniFile() const {
  // The path is fixed by the first successful call. If resolving throws, std::call_once leaves the
  // flag unset and the next call tries again.
  std::call_once(FIniFile->Once, [this] { FIniFile->Path = ResolveIniFile(kIniFileName); });
  return FIniFile->Path;
}

const TIniFile& TCommandLine::Config() const {
  const std::string& name = IniFile();
  std::call_once(FIniFile->ParseOnce, [this, &name] { FIniFile->Config.emplace(name); });
  return *FIniFile->Config;
}

void SetProcessCommandLine(TCommandLine cmd) { ProcessCmd() = std::move(cmd); }
const TCommandLine& ProcessCommandLine() { return ProcessCmd(); }
std::string FindSwitchValue(const std::string& name) { return ProcessCmd().FindSwitchValue(name); }
std::string ResolveIniFile(const std::string& defaultName) { return ProcessCmd().ResolveIniFile(defaultName); }

// An exact match is tried first. Otherwise only the last part of the path is compared without
// regard to case; the folder has to be spelled as on disk.
std::optional<std::string> FindFileNoCase(const std::string& path) {
  if (IsRegularFile(path)) return path;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (folder.empty()) folder = "/";
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string& name : platform::FolderEntries(folder)) {
    if (!SameText(name, file)) continue;
    // The root folder is left out of the join, so that the result is "/name" and not "//name".
    std::string candidate = (folder == "/" ? std::string() : folder) + "/" + name;
    if (IsRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace qv
