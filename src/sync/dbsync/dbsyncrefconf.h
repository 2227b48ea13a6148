#pragma once
// Where the reference database is and which external library checks it, and
// where the reference change logs go: read from the configuration file, with
// values built into the program's resources taking precedence.
#include <string>

#include "base/io/inifile.h"
#include "db/dbintf.h"
#include "db/sqlite/dbcheck.h"

namespace qv {

// GUID {908A47FD-D334-4420-958A-EF17AD994433}
class IQVRefDatabaseConfig : public virtual IInterface {
 public:
  virtual std::string GetExternalCheckLib() const = 0;
};
using IQVRefDatabaseConfigPtr = TIntfPtr<IQVRefDatabaseConfig>;

// The reference database's configuration: the general one plus the name of
// the library that checks the database. The SQLite engine's checker loads
// that library from the configuration of the database it checks: by then
// the name must be the library's full path.
class TqvRefDatabaseConfig : public TQVDatabaseConfig, public IQVRefDatabaseConfig, public ICheckLibraryConfig {
  QV_CLASS(TqvRefDatabaseConfig, TQVDatabaseConfig)
 public:
  TqvRefDatabaseConfig(std::string fileName, std::string externalCheckLib, platform::TSecret password,
                       int32_t options, std::string versionName)
      : TQVDatabaseConfig(std::move(fileName), std::move(password), std::move(versionName), options),
        FExternalCheckLib(std::move(externalCheckLib)) {}
  std::string GetExternalCheckLib() const override { return FExternalCheckLib; }
  std::string GetCheckLibraryPath() const override { return FExternalCheckLib; }

 private:
  std::string FExternalCheckLib;
};

// The resources that override the configuration file.
inline constexpr const char* kFixedCheckDatabaseDllResource = "QV7FIXEDCHECKDATABASEDLL";
inline constexpr const char* kRefChangeLogPathResource = "QV7REFCHANGELOGPATH";

// The reference database's configuration from section (UDBFILE,
// ExternalCheckLib), falling back to altSection (when not empty) and then to
// defaults; password, options and version name come from defaults. A
// relative UDBFILE is taken in relativeTo (the current folder when empty).
// Without defaults raises "TqvRefDatabaseConfig.ReadRefConfigFromIni: No
// default config".
IQVDatabaseConfigPtr ReadRefConfigFromIni(const TIniFile& ini, const std::string& section,
                                          const std::string& altSection, const IQVDatabaseConfigPtr& defaults,
                                          const std::string& relativeTo = "");

// The folder of the reference change logs: the resource, else the key
// RefChangeLogsPath of section (empty when none). Logged either way.
std::string ReadRefChangeLogsPath(const TIniFile& ini, const std::string& section);

}  // namespace qv
