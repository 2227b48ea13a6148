#pragma once
// What the station start-up reaches of the reference data, its databases and
// its synchronisation: the network clients, the reference and local
// databases with their replication, creating and loading the reference
// collections, the change logs and the own station's record.
#include <optional>
#include <string>

#include "base/io/inifile.h"
#include "catalogue/catalogue.h"
#include "platform/secret.h"

namespace qv {

// A local database as the start-up opens it.
struct TRefDatabaseConfig {
  std::string FileName;     // full path
  platform::TSecret Password;  // from the deployment's configuration; empty: none
  std::string DefaultName;  // "refsdata.udb", "local_db.abs"
  std::string DatabaseName; // "" for the reference database, "local_db"
  int MinVersion = 0;
  std::string Kind;  // "SQLiteCMN", "SQLiteYNX", "ABSviaSQL", "ABSviaUDB"
  std::string Server;  // the cash server the program works with (named when the file is refused)
  std::string CheckLibrary;  // the library that checks the reference database: a full path; empty: none
};

class IStationReferences {
 public:
  virtual ~IStationReferences() = default;
  // Once the kernel runs: the kernel's HTTP client ("/RPCSRV/"), the
  // notification of the station's network name, the reserve-server switcher.
  virtual void SetUpNetworkClients(const TIniFile& ini, const std::string& station) = 0;
  // Frees the reserve-server switcher (at the end of the devices).
  virtual void ReleaseReserveSwitcher() = 0;
  // The cash server's version (kept by the order model).
  virtual void SetCashServerVersion(const std::string& version) = 0;
  virtual std::string FormatVersionText(const std::string& version) = 0;
  // The folder of the reference change logs (empty: none).
  virtual std::string ReadRefChangeLogPath(const TIniFile& ini) = 0;
  // The replication configuration for the databases; true when the
  // databases are replicated (mode 3).
  virtual bool InitReplication(const TIniFile& ini, const std::string& baseFolder, const std::string& server,
                               const std::string& station) = 0;
  // The format of an existing database file: "SQLite", "ABS", "UDB"; empty
  // when it is none of the formats the engines read.
  virtual std::string DetectDatabaseFormat(const std::string& fileName, const platform::TSecret& password) = 0;
  // Opens, verifies and brings up to date a database; false with the reason
  // as the last coded error.
  virtual bool OpenDatabase(const TRefDatabaseConfig& config) = 0;
  // Creates the reference collections and loads them (with the cash
  // server's name for the loader), and starts their synchronisation.
  virtual void CreateReferences(const std::string& server) = 0;
  virtual void LoadReferences() = 0;
  // The change log over both databases and the readers that reload items.
  virtual void InitRefChangeLogs(const std::string& folder) = 0;
  // Writes a value to the change log when there is one.
  virtual void NotifyChangeLog(const std::string& value) = 0;
  // Looks the station up by network name and makes it the current one.
  virtual std::optional<TStationInfo> FindStation(const std::string& netName) = 0;
  // With the station found: log masks, cash group, metrics, foreign filters
  // dropped, the visits loaded from the cash server.
  virtual void StationFound(const std::string& server) = 0;
};

}  // namespace qv
