#include "shell/refdb.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "db/abs/absdb.h"
#include "db/abs/absintf.h"
#include "db/dbtools.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/refsbase.h"
#include "catalogue/dbkind.h"
#include "catalogue/qv7load.h"
#include "db/udbengine/udbengine.h"
#include "kernel/modvane.h"
#include "platform/privfile.h"
#include "shell/replstart.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "base/tasks/tasks.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncinitbase.h"
#include "sync/dbsync/dbsynclogchanges.h"
#include "sync/dbsync/dbsyncrowfilter.h"
#include "sync/dbsync/dbsyncrefconf.h"
#include "sync/uplink/dbsyncauth.h"

namespace qv {

namespace {

// Moves a file no engine reads out of the way; false when it must stay.
bool SetAsideUnreadable(const std::string& fileName, IStationReferences& refs, const platform::TSecret& password,
                        const std::string& kind) {
  std::error_code ec;
  if (!std::filesystem::exists(fileName, ec)) return true;
  // An encrypted file shows no signature (it begins with a random salt): it
  // is opened by its configured kind, and a wrong key is reported as such,
  // never taken for a file of no known format.
  if (KnownDatabaseKind(kind) == &TqvdbSQLiteYNX::Engine()) return true;
  if (!refs.DetectDatabaseFormat(fileName, password).empty()) return true;
  std::string aside = MoveUnknownDatabaseAside(fileName);
  if (aside.empty()) {
    ShellLogError(0, "Database file " + fileName +
                         " has a format no engine reads and cannot be moved aside; it is left as it is");
    return false;
  }
  ShellLogError(0, "Database file " + fileName + " has a format no engine reads; moved aside to " + aside);
  return true;
}

}  // namespace

std::string MoveUnknownDatabaseAside(const std::string& fileName) {
  const platform::TLocalTime t = platform::DecodeLocalTime(platform::Clock().Now());
  std::string base = fileName + FormatText(".%04d%02d%02d_%02d%02d%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                                           t.Second);
  std::string target = base + ".unknown";
  std::error_code ec;
  for (int n = 1; std::filesystem::exists(target, ec) && n < 1000; ++n)
    target = base + "_" + std::to_string(n) + ".unknown";
  std::filesystem::rename(fileName, target, ec);
  return ec ? std::string() : target;
}

TLoaderSwitches LoaderSwitchesOf(const TCommandLine& cmd) {
  return {cmd.FindCmdLineSwitch("SkipLoaderErrors"), cmd.FindCmdLineSwitch("noPriceCalcs")};
}

TQVDBIntfClass KnownDatabaseKind(const std::string& kind) {
  try {
    return DatabaseKindClass(kind);
  } catch (const EBaseKindError&) {
    return nullptr;
  }
}

std::string UnknownDataBaseKindText(const std::string& kind) {
  return "Unknown database kind \"" + kind +
         "\" (Config/DataBaseKind); the kinds are SQLiteCMN (the default), SQLiteYNX, ABSviaSQL and ABSviaUDB";
}

TStationDatabaseFiles ResolveStationDatabaseFiles(const TIniFile& ini, const std::string& exeFolder) {
  std::string base = ini.ReadString("Config", "BasePath", "");
  std::filesystem::path folder = exeFolder.empty() ? std::filesystem::path(".") : std::filesystem::path(exeFolder);
  if (!base.empty()) folder /= base;  // an absolute BasePath replaces the executable's folder
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(folder, ec);
  std::string text = (ec ? folder : full).lexically_normal().string();
  if (text.empty() || text.back() != '/') text += '/';
  TStationDatabaseFiles f;
  f.BaseFolder = text;
  f.Kind = ini.ReadString("Config", "DataBaseKind", "SQLiteCMN");
  // UDBFILE names the reference file; a relative name is taken in the data folder.
  IQVDatabaseConfigPtr refs = ReadRefConfigFromIni(
      ini, "CONFIG", "",
      CreateDatabaseConfig(TRefsBaseIntf::getFileName(), platform::TSecret(), TRefsBaseIntf::getFileName(), 0), text);
  f.RefsFile = refs->GetFileName();
  if (auto* checked = dynamic_cast<IQVRefDatabaseConfig*>(refs.Get())) f.RefsCheckLibrary = checked->GetExternalCheckLib();
  f.LocalFile = text + "local_db.abs.SQLite";
  f.PrintoutFolder = text + "printouts";
  return f;
}

std::string StationNotFoundText(const TIniFile& ini, const std::string& exeFolder, const std::string& netName) {
  const TStationDatabaseFiles files = ResolveStationDatabaseFiles(ini, exeFolder);
  std::error_code ec;
  const bool exists = std::filesystem::exists(files.RefsFile, ec);
  // Short enough for the coded error's record (255 characters with usual
  // paths): the start-up's first lines name the configuration file.
  auto setting = [&ini](const std::string& section, const std::string& key) {
    const std::string value = ini.ReadString(section, key, "");
    return key + (value.empty() ? " not set" : "=" + value);
  };
  return FormatText("Cash station with network name '%s' is not found or inactive", netName.c_str()) +
         (exists ? " in the reference database " : ": no reference database ") + files.RefsFile + " ([Config] " +
         setting("Config", "BasePath") + ", " + setting("CONFIG", "UDBFILE") + ", " + setting("Config", "Station") +
         ")";
}

bool ReferenceDatabaseExists(const TIniFile& ini, const std::string& exeFolder) {
  std::error_code ec;
  return std::filesystem::exists(ResolveStationDatabaseFiles(ini, exeFolder).RefsFile, ec);
}

bool ReadDatabasePassword(const TIniFile& ini, platform::TSecret& password, std::string& error) {
  password.Clear();
  // From the first key on, the process writes no core file that would hold it.
  auto held = [&] {
    if (!password.Empty()) platform::KeepSecretsFromDumps();
    return true;
  };
  const std::string file = ini.ReadString("CONFIG", "DBPasswordFile", "");
  if (!file.empty()) {
    if (!platform::ReadPrivateFile(file, password, error)) {
      error = "database password file " + file + ": " + error;
      return false;
    }
    password.TrimLineEnd();
    return held();
  }
  const std::string credential = ini.ReadString("CONFIG", "DBPasswordCredential", "");
  if (!credential.empty()) {
    const std::string dir = platform::CredentialsDirectory();
    if (dir.empty() || credential.find('/') != std::string::npos) {
      error = "database password credential " + credential + ": the service has no such credential";
      return false;
    }
    if (!platform::ReadPrivateFile(dir + "/" + credential, password, error)) {
      error = "database password credential " + credential + ": " + error;
      return false;
    }
    password.TrimLineEnd();
    return held();
  }
  password = ini.ReadString("CONFIG", "DBPassword", "");
  return held();
}

bool TSqlStationReferences::InitReplication(const TIniFile& ini, const std::string& baseFolder,
                                            const std::string& server, const std::string& station) {
  FRest.InitReplication(ini, baseFolder, server, station);
  FDBSyncConf = ReadDBSyncConf(baseFolder, ini, dbsInput, true, platform::TSecret(), server, station);
  // Replicated data changes only through replication; a reference server
  // writes what its stations send.
  FReadOnlyRefs = FDBSyncConf && !ini.ReadBool("Config", "ReferenceServer", false);
  FLoadFromServer = !FDBSyncConf;
  if (!FDBSyncConf) {
    ShellLog(kLogAreaStationStatus, "Replication is off ([DBSync] UseDBSync): collections load from the cash server");
    return false;
  }
  TIntfPtr<IDBSyncDownloadConf> download = FDBSyncConf->GetDownloadConf();
  std::string source = download ? download->GetSourceURL() : std::string();
  // A URL's user part may carry a password: the log shows only where it goes.
  if (size_t scheme = source.find("://"); scheme != std::string::npos) {
    const size_t at = source.find('@', scheme);
    if (at != std::string::npos && at < source.find('/', scheme + 3)) source.erase(scheme + 3, at + 1 - scheme - 3);
  }
  ShellLog(kLogAreaStationStatus, "Replication: incoming journals in " + FDBSyncConf->GetInputConf()->GetInputPath() +
                                      ", source " + (source.empty() ? "none" : source));
  if (std::string note = DBSyncDefaultLoginNote(FDBSyncConf); !note.empty()) ShellLog(kLogAreaStationStatus, note);
  // The tokens of the replication service, asked with the source's login.
  if (!HasDBSyncClientAuth()) {
    TDBSyncAuthConf auth;
    if (download) {
      auth.Server = download->GetServerName();
      auth.Login = download->GetLoginInfo();
    }
    InitDBSyncClientAuth(ini.FileName(), auth, station, platform::TSecret(kDBSyncDefaultPassword));
    // Its warnings (a token that cannot be kept) reach the operator, not only the log.
    SetDBSyncAuthWarningSink(
        [](const std::string& text) { ShellShowLogged(kLogAreaStationStatus, TLineLevel::Warning, text); });
  }
  // The journals are downloaded only where the configuration names the
  // service (its URL or "<AUTOUPLINK>"): a station whose file says nothing
  // keeps opening its databases as it finds them, and its stop never waits
  // for requests to a service nobody set up.
  if (ini.ValueExists("DBSync", "ReqSourceURL")) InitReplicationStart(FDBSyncConf, server);
  // The rows this station loads: the file the configuration names (which
  // must exist), else the one the service sends with the journals, if any.
  FStationName = station;
  FRowFilterFile = ini.ReadString("CONFIG", "SyncSchdFile", "");
  if (FRowFilterFile.empty()) {
    const std::string sent = DefaultRowFilterFile(FDBSyncConf->GetInputConf()->GetInputPath(), TRefsBaseIntf::getDBName());
    std::error_code ec;
    if (std::filesystem::exists(sent, ec)) FRowFilterFile = sent;
  }
  return true;
}

bool OpenStationDatabases(const TStationDatabaseFiles& files, const platform::TSecret& password,
                          const std::string& server, IStationReferences& refs,
                          const std::function<void(const std::string&)>& status) {
  TRefDatabaseConfig ref;
  ref.FileName = files.RefsFile;
  ref.Server = server;
  ref.Password = password;
  ref.DefaultName = TRefsBaseIntf::getFileName();
  ref.MinVersion = kRefsDBStructureVersion;
  ref.Kind = files.Kind;
  if (!files.RefsCheckLibrary.empty()) {
    // Only a library of the program's own drivers folder runs inside it. A
    // name that stands for none there keeps its place in that folder, so
    // that the check fails to load it and stops the start naming it.
    const std::string folder = modvane::GetDriversFolder();
    ref.CheckLibrary = modvane::ResolveLibraryName(folder, files.RefsCheckLibrary);
    if (ref.CheckLibrary.empty()) ref.CheckLibrary = folder + files.RefsCheckLibrary;
  }
  if (status) status("Updating database from folder");
  if (!SetAsideUnreadable(ref.FileName, refs, password, ref.Kind)) return false;
  if (!refs.OpenDatabase(ref)) return false;

  TRefDatabaseConfig local;
  local.FileName = files.LocalFile;
  local.Password = password;
  local.DefaultName = "local_db.abs";
  local.DatabaseName = "local_db";
  local.MinVersion = kLocalDBStructureVersion;
  local.Kind = files.Kind;
  if (status) status("Updating local database from folder");
  if (SetAsideUnreadable(local.FileName, refs, password, local.Kind) && refs.OpenDatabase(local)) return true;
  ShellLogError(0, "The local database " + local.FileName +
                       " is not opened (the lines above say why); the server goes on without it");
  return true;
}

// ---- TSqlStationReferences ------------------------------------------------------

TSqlStationReferences::TSqlStationReferences(IStationReferences& rest, TLoad load, std::function<void()> unload)
    : FRest(rest), FLoad(std::move(load)), FUnload(std::move(unload)) {}

TSqlStationReferences::~TSqlStationReferences() { CloseDatabases(); }

void TSqlStationReferences::CloseDatabases() {
  // No journal is applied to a database while it closes.
  StopReplication();
  if (FChangeLogger) {
    if (TRefsBaseIntf::hasItemSaveLoadIntf()) TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(nullptr);
    FChangeLogger = nullptr;
  }
  if (FUnload) FUnload();
  if (!FRefs && !FLocal) return;
  DoneRefsBase();
  if (FLocal) closeNamedDataBase(FLocal, "local_db");
  if (FRefs) closeNamedDataBase(FRefs, TRefsBaseIntf::getDBName());
  FRefs = FLocal = nullptr;
}

std::string TSqlStationReferences::DetectDatabaseFormat(const std::string& fileName, const platform::TSecret&) {
  try {
    if (TqvdbSQLiteCMN::Engine().isDataBaseFile(fileName) || TqvdbSQLiteYNX::Engine().isDataBaseFile(fileName))
      return "SQLite";
    if (TqvdbABS::Engine().isDataBaseFile(fileName)) return "ABS";
    if (TqvdbUDB::Engine().isDataBaseFile(fileName)) return "UDB";
  } catch (const std::exception&) {
    // An unreadable file is one no engine reads.
  }
  return "";
}

bool TSqlStationReferences::OpenDatabase(const TRefDatabaseConfig& config) {
  TQVDBIntfClass engine = KnownDatabaseKind(config.Kind);
  if (!engine) {
    ShellLogError(0, UnknownDataBaseKindText(config.Kind));
    return false;
  }
  // The password travels in the open request down to the connection; the
  // encrypted kind takes it as its key and has no built-in one (an empty key
  // refuses to open).
  const platform::TSecret& password = config.Password;
  const bool isRefs = config.DatabaseName.empty();
  std::error_code ec;
  try {
    // What the engines would only report as "not a database" or as a wrong
    // key, said as it is, whichever kind was asked to open the file.
    if (std::filesystem::exists(config.FileName, ec)) {
      if (IsABSEngineFile(config.FileName)) {
        ShellLogError(0, ABSEngineFileRefusal(config.FileName));
        return false;
      }
      if (engine == &TqvdbSQLiteYNX::Engine() && TqvdbSQLiteCMN::Engine().isDataBaseFile(config.FileName)) {
        ShellLogError(0, "Database file \"" + config.FileName +
                             "\" is not encrypted (a plain SQLite file): the kind SQLiteYNX opens encrypted files "
                             "only; plain files take DataBaseKind=SQLiteCMN");
        return false;
      }
    }
    // A replicated database is brought up to the source's state before it
    // opens (a backup may replace the file). Without a source nothing is
    // downloaded, and the file is opened as it is.
    if (FDBSyncConf && FDBSyncConf->GetDownloadConf()) {
      IQVDBIntfHolderPtr holder = isRefs ? CreateDBIntfHolder(engine) : getLocalDBIntfHolder();
      if (!isRefs) holder->SetEngineClass(engine);
      StartReplicatedAlias({isRefs ? TRefsBaseIntf::getDBName() : config.DatabaseName, config.FileName,
                            config.DefaultName, holder, password, config.MinVersion},
                           nullptr);
    }
    if (isRefs) {
      if (!std::filesystem::exists(config.FileName, ec)) {
        // Nothing to load yet: the station runs without reference data.
        ShellLog(kLogAreaGeneral, "No reference database \"" + config.FileName + "\": reference data not loaded");
        return true;
      }
      TRefsBaseIntf::setDBIntfClass(engine);
      // Opened and checked: a file of an older or another structure stops the
      // start.
      try {
        InitBase(config.FileName, FReadOnlyRefs, password, config.Server, config.CheckLibrary);
      } catch (...) {
        RethrowIfTaskTerminate();
        closeNamedDataBase(engine, TRefsBaseIntf::getDBName());
        throw;
      }
      FRefs = engine;
      TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
      ShellLog(kLogAreaGeneral, "Reference database \"" + config.FileName + "\" opened (" + config.Kind + ")");
      return true;
    }
    if (!std::filesystem::exists(config.FileName, ec)) {
      ShellLog(kLogAreaGeneral, "No local database \"" + config.FileName +
                                    "\" (the file does not exist): the server goes on without it");
      return true;
    }
    getLocalDBIntfHolder()->SetEngineClass(engine);
    if (!openLocalDataBase(config.FileName, password, false)) return false;
    FLocal = engine;
    ShellLog(kLogAreaGeneral, "Local database \"" + config.FileName + "\" opened");
    return true;
  } catch (const ProcessErrorException&) {
    throw;  // already in the log with its code; the start stops with it
  } catch (const std::exception& e) {
    ShellLogError(0, "Database " + config.FileName + ": " + e.what());
    return false;
  }
}

std::string TSqlStationReferences::ReadRefChangeLogPath(const TIniFile& ini) {
  return ReadRefChangeLogsPath(ini, "Config");
}

void TSqlStationReferences::InitRefChangeLogs(const std::string& folder) {
  FRest.InitRefChangeLogs(folder);
  if (folder.empty() || !FRefs || !TRefsBaseIntf::hasItemSaveLoadIntf()) return;
  FChangeLogger = tDBSyncLogChanges::CreateLogger(ChangeLogFileNameFormat(folder), kChangeLogDateTimeFormat);
  TRefsBaseIntf::getItemSaveLoadIntf()->SetChangeLogger(FChangeLogger);
  ShellLog(kLogAreaGeneral, "Reference changes are logged in " + folder);
}

void TSqlStationReferences::CreateReferences(const std::string& server) {
  SetRefsServerName(server);
  // Without replication nothing brings the server's changes into the
  // reference database: the network synchroniser reads every collection.
  if (FLoadFromServer) SetRefsSyncMode(1);
  FRest.CreateReferences(server);
}

void TSqlStationReferences::StationFound(const std::string& server) {
  FRest.StationFound(server);
  LoadMidReferences(false);
}

void TSqlStationReferences::LoadReferences() {
  // Replicated rows outside the station's filter never load (a station
  // keeps only its restaurant's data where the service says so).
  if (FRefs && !FRowFilterFile.empty() && TRefsBaseIntf::hasItemSaveLoadIntf())
    if (IDBSyncRowFilterPtr filter = CreateItemFilter(TRefsBaseIntf::getDBIntfHolder(), TRefsBaseIntf::getDBName(),
                                                      FStationName, FRowFilterFile, "CASHES",
                                                      CreateReferenceRowFilterCatalogue()))
      TRefsBaseIntf::getItemSaveLoadIntf()->SetLoadFilterProvider(CreateRowFilterLoadProvider(filter));
  FRest.LoadReferences();
  std::string error;
  if (FLoad && !FLoad(error)) {
    ShellLogError(kLaunchFailureCode, "Reference data: " + error);
    throw std::runtime_error("Reference data: " + error);
  }
  AttachReplicationReloads();
}

// ---- TLocalStationStartup -------------------------------------------------------

TLocalStationStartup::TLocalStationStartup(IStationStartup& rest, IStationReferences& refs, std::string exeFolder)
    : FRest(rest), FRefs(refs), FExeFolder(std::move(exeFolder)) {}

bool TLocalStationStartup::StationStartup(const TIniFile& ini, const std::string& versionText,
                                          const std::string& tlsMinimum, int handshakeValue) {
  if (FStarted) return true;
  FStarted = true;
  // What needs no cash server comes first, as in the start with one.
  if (!FRest.StationStartup(ini, versionText, tlsMinimum, handshakeValue)) return false;
  {
    const TStationDatabaseFiles files = ResolveStationDatabaseFiles(ini, FExeFolder);
    if (!KnownDatabaseKind(files.Kind)) {
      ShellLogError(kLaunchFailureCode, UnknownDataBaseKindText(files.Kind));
      return false;
    }
    platform::TSecret password;
    std::string error;
    if (!ReadDatabasePassword(ini, password, error)) {
      ShellLogError(kLaunchFailureCode, error);
      return false;
    }
    const std::string server = ini.ReadString("Config", "Server", "CARVANE").substr(0, 31);
    if (!OpenStationDatabases(files, password, server, FRefs, nullptr)) return false;
    FRefs.CreateReferences(server);
    FRefs.LoadReferences();
    // The own station by the configured name, its cash group and devices.
    const std::string station = ini.ReadString("Config", "Station", "ST01");
    if (!FRefs.FindStation(station)) {
      ShellLogError(4114, StationNotFoundText(ini, FExeFolder, station));
      return false;
    }
    FRefs.StationFound(server);
  }
  return true;
}

}  // namespace qv
