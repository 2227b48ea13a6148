#pragma once
// The start-up step that brings up the local databases: the reference
// database ("qv7") and the local database ("local_db"), opened with the
// engine of the configured kind, each with its item save/load interface.
#include <functional>
#include <string>

#include "base/io/inifile.h"
#include "db/dbintf.h"
#include "shell/shellintf.h"

namespace qv {

// The engine of a database kind (Config/DataBaseKind): "SQLiteCMN" (the
// default), "SQLiteYNX", "ABSviaSQL", "ABSviaUDB"; nil for any other text.
TQVDBIntfClass DataBaseKindEngine(const std::string& kind);

// Where the databases are: Config/BasePath (default: the program's folder),
// the reference file Config/UDBFILE (default "refsdata.udb") and the local
// file "local_db.abs.SQLite", both relative to the base folder unless absolute.
struct TReferenceDatabaseFiles {
  std::string BaseFolder;  // with a trailing '/'
  std::string Kind;
  std::string RefsFile;
  std::string LocalFile;
};
TReferenceDatabaseFiles ReadReferenceDatabaseFiles(const TIniFile& ini, const std::string& programFolder);

// Opens both databases and creates their interfaces; false with the reason
// in error (an unknown kind). Without a reference database file the station
// runs without reference data (logged); a missing local database leaves its
// collections without SQL storage. The encrypted kind "SQLiteYNX" reads its
// key from the file Config/DataBaseKeyFile (only the service account may
// read it) or the systemd credential Config/DataBaseKeyCredential. Failures
// of opening a file raise.
bool StartReferenceDatabase(const TIniFile& ini, const std::string& programFolder, std::string& error);
// Releases the interfaces and closes what StartReferenceDatabase opened.
void StopReferenceDatabase();

// The station start-up with the local databases in front of the rest: opens
// them, lets the catalogue load its collections, then runs the rest. The
// databases are closed again when the object goes.
class TReferenceDatabaseStartup : public IStationStartup {
 public:
  using TLoadReferences = std::function<bool(std::string& error)>;
  TReferenceDatabaseStartup(IStationStartup& rest, std::string programFolder, TLoadReferences load);
  ~TReferenceDatabaseStartup() override;
  TReferenceDatabaseStartup(const TReferenceDatabaseStartup&) = delete;
  TReferenceDatabaseStartup& operator=(const TReferenceDatabaseStartup&) = delete;

  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override { return FRest.InitDevices(deviceSignalsTask); }
  void DoneDevices() override { FRest.DoneDevices(); }
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override {
    return FRest.FindCookCallConfig(key, kind, ident, text);
  }

 private:
  IStationStartup& FRest;
  std::string FProgramFolder;
  TLoadReferences FLoad;
  bool FStarted = false;
};

}  // namespace qv
