/*
 * Works out where the reference database lies, which external library checks it and where the
 * change logs go. Both readers ask the program's resources before the ini file, except for the
 * database file name, which comes from the ini file or the defaults alone. ReadRefConfigFromIni
 * then packs file and library with the password, options and version name of the defaults into a
 * new configuration, leaving the defaults unchanged.
 */
#include "sync/dbsync/dbsyncrefconf.h"

#include <filesystem>
#include <system_error>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/resaccess.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"

namespace qv {

QV_CLASS_IMPL(TqvRefDatabaseConfig)

namespace {


// A resource built into the program; empty counts as absent.
std::string ProgramResourceText(const std::string& name) {
  std::string text;
  LoadResourceText(0, RT_RCDATA, name, text, false);
  return text;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && SameText(text.substr(text.size() - tail.size()), tail);
}

// Purely textual: the file need not exist and links are not followed. "../ref/a.udb" in "/srv/app"
// gives "/srv/ref/a.udb". An empty name stays empty instead of turning into the folder itself.
std::string AbsoluteIn(const std::string& file, const std::string& folder) {
  if (file.empty()) return file;
  std::filesystem::path p(file);
  if (p.is_absolute()) return p.lexically_normal().string();
  std::error_code ec;
  const std::filesystem::path base = folder.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(folder);
  return (base / p).lexically_normal().string();
}

}  // namespace

IQVDatabaseConfigPtr ReadRefConfigFromIni(const TIniFile& ini, const std::string& section,
                                          const std::string& altSection, const IQVDatabaseConfigPtr& defaults,
                                          const std::string& relativeTo) {
  if (!defaults) throw Exception("TqvRefDatabaseConfig.ReadRefConfigFromIni: No default config");
  const std::string defaultFile = defaults->GetFileName();
  // Resolved from the inside out: the value of altSection, or else the default file, becomes the
  // default for reading section, so a key in section wins over both.
  const std::string fallback =
      altSection.empty() ? defaultFile : ini.ReadString(altSection, "UDBFILE", defaultFile);
  std::string file = AbsoluteIn(ini.ReadString(section, "UDBFILE", fallback), relativeTo);
  // A program whose engine keeps the reference data in SQLite files reads
  // an old-style ".udb" name as the SQLite file beside it.
  if (EndsWithIgnoringCase(defaultFile, ".udb.SQLite") && EndsWithIgnoringCase(file, ".udb")) file += ".SQLite";

  std::string checkLib = ProgramResourceText(kFixedCheckDatabaseDllResource);
  if (!checkLib.empty()) {
    LogFormatted(kLogAreaGeneral, "External Check Library Name: %s. Loaded from resources.", {checkLib});
  } else {
    // Unlike the database file, the library has no value in defaults to fall back on, so it can
    // end up empty, and its name is passed on as written, without AbsoluteIn.
    const std::string fallbackLib = altSection.empty() ? std::string() : ini.ReadString(altSection, "ExternalCheckLib", "");
    checkLib = ini.ReadString(section, "ExternalCheckLib", fallbackLib);
    if (!checkLib.empty())
      LogFormatted(kLogAreaGeneral, "External Check Library Name: %s. Loaded from ini.", {checkLib});
  }
  return IQVDatabaseConfigPtr(new TqvRefDatabaseConfig(file, checkLib, defaults->GetPassword(), defaults->GetOptions(),
                                                       defaults->GetVersionName()));
}

std::string ReadRefChangeLogsPath(const TIniFile& ini, const std::string& section) {
  std::string path = ProgramResourceText(kRefChangeLogPathResource);
  if (!path.empty()) {
    LogFormatted(kLogAreaGeneral, "References change log path: %s. Loaded from resources.", {path});
    return path;
  }
  path = ini.ReadString(section, "RefChangeLogsPath", "");
  LogFormatted(kLogAreaGeneral, "References change log path: %s. Loaded from ini.", {path});
  return path;
}

}  // namespace qv
