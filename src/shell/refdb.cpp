#include "shell/refdb.h"

#include "base/io/qvfileut.h"
#include "base/object/textutils.h"
#include "db/abs/absintf.h"
#include "db/dbtools.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/refsbase.h"
#include "db/udbengine/udbengine.h"
#include "shell/shelllog.h"

namespace qv {

namespace {

// Set while the two databases are open.
struct TOpenDatabases {
  TQVDBIntfClass Refs = nullptr;
  TQVDBIntfClass Local = nullptr;
};
TOpenDatabases gOpen;

std::string InFolder(const std::string& folder, const std::string& file) {
  if (file.empty() || file[0] == '/') return file;
  return folder + file;
}

}  // namespace

TQVDBIntfClass DataBaseKindEngine(const std::string& kind) {
  if (SameText(kind, "SQLiteCMN")) return &TqvdbSQLiteCMN::Engine();
  if (SameText(kind, "SQLiteYNX")) return &TqvdbSQLiteYNX::Engine();
  if (SameText(kind, "ABSviaSQL")) return &TqvdbABS::Engine();
  if (SameText(kind, "ABSviaUDB")) return &TqvdbUDB::Engine();
  return nullptr;
}

TReferenceDatabaseFiles ReadReferenceDatabaseFiles(const TIniFile& ini, const std::string& programFolder) {
  std::string base = ini.ReadString("Config", "BasePath", "");
  base = base.empty() ? programFolder : InFolder(programFolder, base);
  if (!base.empty() && base.back() != '/') base += '/';
  TReferenceDatabaseFiles f;
  f.BaseFolder = base;
  f.Kind = ini.ReadString("Config", "DataBaseKind", "SQLiteCMN");
  f.RefsFile = InFolder(base, ini.ReadString("Config", "UDBFILE", TRefsBaseIntf::getFileName()));
  f.LocalFile = base + "local_db.abs.SQLite";
  return f;
}

bool StartReferenceDatabase(const TIniFile& ini, const std::string& programFolder, std::string& error) {
  TReferenceDatabaseFiles files = ReadReferenceDatabaseFiles(ini, programFolder);
  TQVDBIntfClass engine = DataBaseKindEngine(files.Kind);
  if (!engine) {
    error = "Unknown database kind \"" + files.Kind + "\" (Config/DataBaseKind)";
    return false;
  }
  if (!FileExists(files.RefsFile)) {
    // Nothing to load yet: the station runs without reference data.
    ShellLog(kLogAreaStartup, "No reference database \"" + files.RefsFile + "\": reference data not loaded");
    return true;
  }
  // The password comes from the database layer. The encrypted kind takes its
  // key from a file only the service account reads or from a systemd
  // credential, never from this configuration file.
  const std::string password = DefaultDatabasePassword();
  if (engine == &TqvdbSQLiteYNX::Engine()) {
    TCipherKeySource source;
    std::string keyFile = ini.ReadString("Config", "DataBaseKeyFile", "");
    source.KeyFile = keyFile.empty() ? keyFile : InFolder(files.BaseFolder, keyFile);
    source.Credential = ini.ReadString("Config", "DataBaseKeyCredential", "");
    SetCipherKeySource(source);
  }
  TRefsBaseIntf::setDBIntfClass(engine);
  openNamedDataBase(engine, files.RefsFile, password, TRefsBaseIntf::getDBName());
  gOpen.Refs = engine;
  TRefsBaseIntf::createItemSaveLoadIntf(nullptr);
  ShellLog(kLogAreaStartup, "Reference database \"" + files.RefsFile + "\" opened (" + files.Kind + ")");
  getLocalDBIntfHolder()->SetEngineClass(engine);
  if (openLocalDataBase(files.LocalFile, password, false)) {
    gOpen.Local = engine;
    ShellLog(kLogAreaStartup, "Local database \"" + files.LocalFile + "\" opened");
  } else {
    ShellLog(kLogAreaStartup, "Local database \"" + files.LocalFile + "\" not opened");
  }
  return true;
}

void StopReferenceDatabase() {
  DoneRefsBase();
  if (gOpen.Local) closeNamedDataBase(gOpen.Local, "local_db");
  if (gOpen.Refs) closeNamedDataBase(gOpen.Refs, TRefsBaseIntf::getDBName());
  gOpen = {};
}

TReferenceDatabaseStartup::TReferenceDatabaseStartup(IStationStartup& rest, std::string programFolder,
                                                     TLoadReferences load)
    : FRest(rest), FProgramFolder(std::move(programFolder)), FLoad(std::move(load)) {}

TReferenceDatabaseStartup::~TReferenceDatabaseStartup() {
  if (FStarted) StopReferenceDatabase();
}

bool TReferenceDatabaseStartup::StationStartup(const TIniFile& ini, const std::string& versionText,
                                               const std::string& tlsMinimum, int handshakeValue) {
  if (!FStarted) {
    std::string error;
    bool ok = false;
    try {
      ok = StartReferenceDatabase(ini, FProgramFolder, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    FStarted = true;
    if (ok && FLoad) ok = FLoad(error);
    if (!ok) {
      ShellLogError(kLaunchFailureCode, "Reference data: " + error);
      return false;
    }
  }
  return FRest.StationStartup(ini, versionText, tlsMinimum, handshakeValue);
}

}  // namespace qv
