#pragma once
// The process command line: switches written with "-" or "/" in any case
// (or in the GNU form "--name", "--name=value"),
// value switches "/name:value", plain parameters and the resolution of the
// configuration file name.
//
// On Linux "/" also starts absolute paths, so an argument that begins with
// "/" counts as a switch only when its name (the text before a ':') is one of
// the program's switches; any other such argument is a plain parameter.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/io/inifile.h"

namespace qv {

class TCommandLine {
 public:
  TCommandLine() = default;
  // args[0] is the program as started; exePath is the executable's full path
  // (empty: taken from /proc/self/exe).
  explicit TCommandLine(std::vector<std::string> args, std::string exePath = "");

  int ParamCount() const { return FArgs.empty() ? 0 : static_cast<int>(FArgs.size()) - 1; }
  // Parameter i (0 = the executable's full path); empty when out of range.
  std::string ParamStr(int i) const;
  const std::string& ExePath() const { return FExePath; }
  std::string ExeFolder() const;  // with a trailing '/'
  std::string ExeFileName() const;  // without folder

  // True when arg is written as a switch ("-x", or "/x" with x a known switch name).
  static bool IsSwitchArg(const std::string& arg);
  // The switch an argument names, without its switch character: "desktop"
  // for "/desktop", "-desktop" and "--desktop"; "ininame:F" for "/ininame:F"
  // and "--ininame=F"; "?" for "--help". Empty for a plain parameter.
  static std::string SwitchText(const std::string& arg);
  // A plain switch ("/desktop", "-INSTALL"): the whole text after the switch character.
  bool FindCmdLineSwitch(const std::string& name) const;
  // The value of "/name:value" or "-name:value"; the first match wins; empty when absent.
  std::string FindSwitchValue(const std::string& name) const;
  // Full path of the configuration file: switch "ininame", else the first plain
  // parameter, else defaultName (a bare file name) beside the executable. File
  // names are matched without regard to case.
  std::string ResolveIniFile(const std::string& defaultName) const;
  // The first argument written with "-" (or "--") whose name is none of the
  // program's switches, or written "/name" (no further '/') that is neither
  // a switch nor an existing path; empty when every switch is known.
  std::string UnknownSwitch() const;
  // The full path of a configuration file named on the command line (by
  // /ininame: or as the first plain parameter) that does not exist; empty
  // when none was named or the named one exists.
  std::string MissingIniFile() const;
  // The configuration file of this run (ResolveIniFile of kIniFileName),
  // resolved on the first call and kept: every reader of the configuration
  // takes its name from here. Copies of the command line share it.
  const std::string& IniFile() const;
  // The configuration of this run: the file IniFile() names, parsed on the
  // first call and kept, so that a start-up reads it once and every reader
  // sees the same values. Copies of the command line share it.
  const TIniFile& Config() const;

 private:
  // The configuration file named on the command line, made absolute; empty when none.
  std::string NamedIniFile() const;
  struct TResolvedName {
    std::once_flag Once;
    std::string Path;
    std::once_flag ParseOnce;
    std::optional<TIniFile> Config;
  };
  std::vector<std::string> FArgs;
  std::string FExePath;
  std::shared_ptr<TResolvedName> FIniFile = std::make_shared<TResolvedName>();
};

// The configuration file's name when none is given: beside the executable.
inline constexpr const char* kIniFileName = "morlex.ini";

// The switch names the program knows (lower case); value switches end in ':'.
const std::vector<std::string>& KnownSwitches();

// The command line of this process, set once by main().
void SetProcessCommandLine(TCommandLine cmd);
const TCommandLine& ProcessCommandLine();
std::string FindSwitchValue(const std::string& name);
std::string ResolveIniFile(const std::string& defaultName);

// The existing regular file at path, or one in the same folder whose name
// differs only in case.
std::optional<std::string> FindFileNoCase(const std::string& path);

}  // namespace qv
