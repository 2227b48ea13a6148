#pragma once
// The local databases of the station: the reference database ("qv7") and
// the local database ("local_db"), opened with the engine of the configured
// kind, each with its item save/load interface. The station start-up reaches
// them through IStationReferences; this is the SQL side of that contract.
#include <functional>
#include <string>

#include "base/io/inifile.h"
#include "catalogue/qv7load.h"
#include "catalogue/stationrefs.h"
#include "db/dbintf.h"
#include "refs/model/refchangelog.h"
#include "shell/cmdline.h"
#include "shell/shellintf.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// Moves a database file whose format no engine reads out of the way: it
// becomes "<file>.<yyyymmdd_hhnnss>.unknown" beside it (never deleted).
// Answers the new name (empty when the move failed).
std::string MoveUnknownDatabaseAside(const std::string& fileName);

// The catalogue loader's switches as the command line gives them
// ("SkipLoaderErrors", "noPriceCalcs", in every form of a switch).
TLoaderSwitches LoaderSwitchesOf(const TCommandLine& cmd);

// The engine of a database kind (Config/DataBaseKind, the catalogue's
// DatabaseKindClass); nil for a kind it does not know.
TQVDBIntfClass KnownDatabaseKind(const std::string& kind);
// "Unknown database kind "<kind>" (Config/DataBaseKind); the kinds are ...".
std::string UnknownDataBaseKindText(const std::string& kind);

// Where the databases are, resolved in one place: Config/BasePath (default:
// the executable's folder; a relative path is taken from it), as a full path
// with a trailing '/'; the reference file Config/UDBFILE (default
// "refsdata.udb") and the local file "local_db.abs.SQLite" in it; the
// drivers' printouts in its folder "printouts" (a file printer's output never
// lands among the databases).
struct TStationDatabaseFiles {
  std::string BaseFolder;
  std::string Kind;  // Config/DataBaseKind, default "SQLiteCMN"
  std::string RefsFile;
  std::string RefsCheckLibrary;  // ExternalCheckLib (or its resource): a library name of the drivers folder
  std::string LocalFile;
  std::string PrintoutFolder;  // without a trailing '/'
};
TStationDatabaseFiles ResolveStationDatabaseFiles(const TIniFile& ini, const std::string& exeFolder);

// The text of coded error 4114 for a station that the reference data does
// not know: the station's network name, the reference database file (which
// may not exist) and the settings that chose it ([Config] BasePath, UDBFILE,
// Station), so that a typo in a name or in a section's name shows.
std::string StationNotFoundText(const TIniFile& ini, const std::string& exeFolder, const std::string& netName);
// Whether the reference database file of the configuration exists.
bool ReferenceDatabaseExists(const TIniFile& ini, const std::string& exeFolder);

// The database password (also the key of the encrypted kind), from the first
// of [CONFIG] DBPasswordFile (a secret file only the service account may
// read), DBPasswordCredential (a systemd credential of the service) and
// DBPassword; empty when none is configured. False with the reason when the
// secret is refused or unreadable.
bool ReadDatabasePassword(const TIniFile& ini, platform::TSecret& password, std::string& error);

// Opens the reference database (required) and the local database (the
// server goes on without it) of files through refs. A file whose format no
// engine reads is moved aside first. status receives the start-up's lines
// (may be nullptr). False when the reference database could not be opened;
// a reference database of an older or another structure raises 2042 naming
// server, the cash server the program works with.
bool OpenStationDatabases(const TStationDatabaseFiles& files, const platform::TSecret& password,
                          const std::string& server, IStationReferences& refs,
                          const std::function<void(const std::string&)>& status);

// The references of the station over the SQL databases: detects, opens and
// closes the database files and loads the collections through load; the rest
// of the contract (network clients, replication, change logs, the station's
// record) goes to rest.
class TSqlStationReferences : public IStationReferences {
 public:
  using TLoad = std::function<bool(std::string& error)>;
  // load: creates and loads the collections from the open databases; unload
  // frees them before the databases close.
  TSqlStationReferences(IStationReferences& rest, TLoad load, std::function<void()> unload);
  ~TSqlStationReferences() override;
  TSqlStationReferences(const TSqlStationReferences&) = delete;
  TSqlStationReferences& operator=(const TSqlStationReferences&) = delete;

  // Frees the collections and closes what OpenDatabase opened.
  void CloseDatabases();
  // Whether the reference database is open (the catalogue loads from it).
  bool HasReferenceDatabase() const { return FRefs != nullptr; }

  void SetUpNetworkClients(const TIniFile& ini, const std::string& station) override {
    FRest.SetUpNetworkClients(ini, station);
  }
  void ReleaseReserveSwitcher() override { FRest.ReleaseReserveSwitcher(); }
  void SetCashServerVersion(const std::string& version) override { FRest.SetCashServerVersion(version); }
  std::string FormatVersionText(const std::string& version) override { return FRest.FormatVersionText(version); }
  // [Config] RefChangeLogsPath, or the program's resource.
  std::string ReadRefChangeLogPath(const TIniFile& ini) override;
  // Reads the replication's configuration ([DBSync], the input side) and
  // keeps it for the program's life: true when replication is on. A folder
  // that another station owns raises its coded error (the start stops).
  bool InitReplication(const TIniFile& ini, const std::string& baseFolder, const std::string& server,
                       const std::string& station) override;
  // The replication's configuration; none while replication is off.
  TIntfPtr<IDBSyncConf> DBSyncConf() const { return FDBSyncConf; }
  // "SQLite", "ABS" or "UDB" by the file's signature; empty for none.
  std::string DetectDatabaseFormat(const std::string& fileName, const platform::TSecret& password) override;
  // The reference database (no DatabaseName): a missing file leaves the
  // station without reference data (logged); otherwise opened under "qv7"
  // and checked (InitBase; read-only while replication is on, unless the
  // station is a reference server) with its item
  // save/load interface. The local database: openLocalDataBase.
  // An empty password is the database layer's; the encrypted kind takes the
  // configured password as its key and has no built-in one.
  bool OpenDatabase(const TRefDatabaseConfig& config) override;
  // The cash server's name is the one the collections synchronise with.
  void CreateReferences(const std::string& server) override;
  // Loads the collections; a failure raises (the start-up fails with it).
  void LoadReferences() override;
  // With a folder: what is loaded from the reference database from now on
  // (replicated changes) is written to a change log in it; its first file
  // opens at once.
  void InitRefChangeLogs(const std::string& folder) override;
  void NotifyChangeLog(const std::string& value) override { FRest.NotifyChangeLog(value); }
  std::optional<TStationInfo> FindStation(const std::string& netName) override { return FRest.FindStation(netName); }
  // Then the visits come from the cash server (nothing while the reference
  // database is the source).
  void StationFound(const std::string& server) override;

 private:
  IStationReferences& FRest;
  TLoad FLoad;
  std::function<void()> FUnload;
  TQVDBIntfClass FRefs = nullptr;
  TQVDBIntfClass FLocal = nullptr;
  TIntfPtr<IDBSyncConf> FDBSyncConf;
  TIntfPtr<IRefsChangeLogger> FChangeLogger;
  bool FReadOnlyRefs = false;
  // The rows of replicated data this station loads: its filter file (empty:
  // all rows) and its network name.
  std::string FRowFilterFile, FStationName;
  bool FLoadFromServer = false;  // replication off on the network: collections come from the cash server
};

// The station start-up without the cash server (no network kernel
// configured): runs rest's start-up (what needs no cash server), then opens
// the local databases and loads the references through refs and finds the
// own station; a station they do not know ends the start (4114).
class TLocalStationStartup : public IStationStartup {
 public:
  TLocalStationStartup(IStationStartup& rest, IStationReferences& refs, std::string exeFolder);

  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override { return FRest.InitDevices(deviceSignalsTask); }
  void DoneDevices() override { FRest.DoneDevices(); }
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override {
    return FRest.FindCookCallConfig(key, kind, ident, text);
  }

 private:
  IStationStartup& FRest;
  IStationReferences& FRefs;
  std::string FExeFolder;
  bool FStarted = false;
};

}  // namespace qv
