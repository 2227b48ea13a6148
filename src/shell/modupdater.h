#pragma once
// The work-module updater: asks the cash server which modules the station
// needs, compares them with the local list "PRELOAD.LST", downloads what is
// missing or outdated in parts, unpacks and checks each file, installs it
// beside the executable (or leaves a self-update module in the staging
// folder) and writes the local list again.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/object/sysutils.h"
#include "shell/wmodules.h"

namespace qv {

// The server has switched module synchronisation off for this station
// (remote error 7222): the start goes on without update.
QV_EXCEPTION_CLASS(EUPDSyncSwitchedOff, Exception)

// Remote error numbers the updater reacts to.
constexpr int kRemoteErrorRetryStationInfo = 216;
constexpr int kRemoteErrorRetryDescriptions = 2086;
constexpr int kErrorCodeRetryDescriptions = 237;
constexpr int kRemoteErrorSyncOff = 7222;

// OS types of a station (the values of its OSType; the reference model has
// the enumeration itself, which this layer does not include).
constexpr int kOSTypeDOS = 0;
constexpr int kOSTypeWindows = 1;

constexpr const char* kPreloadListName = "PRELOAD.LST";
constexpr const char* kPreloadRowName = ":PRELOAD:";
constexpr const char* kLastModRowName = ":LASTMOD:";

// Part sizes of a download, and the time-out of each part.
constexpr int kModulePartSize = 524288;
constexpr int kModulePartSizeSlow = 65536;
constexpr int kModulePartTimeoutMs = 100000;

class TDbfTable;

// The updaters' waits: through sleep, or the process clock when it is empty.
// False, at once or when the wait returns, once cancelled answers true (the
// program is being stopped): the caller then makes no further server call.
bool UpdaterWait(const std::function<void(int ms)>& sleep, const std::function<bool()>& cancelled, int ms);

// The columns of the local module list, in file order.
void DefinePreloadListFields(TDbfTable& table);

// The local module list. A row's file (SubDir + FileName below the program
// folder) must be valid (IsLocalFileValid) to be read; rows that leave the
// folder are skipped. A missing file reads as an empty list.
void ReadPreloadList(const std::string& fileName, const std::string& programFolder, TWModDescList& list);
// Writes the table under a temporary name and renames it over fileName;
// lastReceived (a TDateTime, 0: none) gives the ":LASTMOD:" row. False on any failure.
bool WritePreloadList(const std::string& fileName, TWModDescList& list, double lastReceived = 0);
// Whether the local file at path is the one the row describes.
bool IsLocalFileValid(const std::string& path, const TWMFile& row);
// Whether every file of the 7-Zip archive lies beside it with the archive's
// size and checksum; false (coded error 4034 when the archive cannot be read).
bool ValidatePackedModule(const std::string& archive);

class TModulesUpdater {
 public:
  using TStatusProc = std::function<void(const std::string& text)>;
  using TSleepProc = std::function<void(int ms)>;
  using TCancelProc = std::function<bool()>;

  // Reads Preload/IgnoreThisOSType, Preload/BufDir and
  // Preload/FindServerTimeout of the configuration file.
  TModulesUpdater(const std::string& iniFile, const std::string& serverName, const std::string& stationName,
                  int kind);
  ~TModulesUpdater();

  // The whole update; true when every step succeeded. Only
  // EUPDSyncSwitchedOff leaves it. A stop (Cancelled) ends it with false
  // before the next server call or wait; what was installed stays listed.
  bool Run();

  // Fills Needed from Descriptions by the application-type mask, the OS type
  // and the station's configuration lines.
  void SelectNeededModules(wmconf::TCashConfList* config);
  // Checks each needed module where it was put; false on a mismatch unless
  // the CRC mode is 0. A file that fails is deleted in every mode.
  bool VerifyModuleFiles();

  // Settings and state (public for the self-update and the tests).
  std::string IniFile;
  std::string BufDir = "PRELOAD";
  int Kind = 0;
  std::string SelfName;
  std::string ServName;
  int32_t AppTypeMask = 0;
  bool IgnoreOS = false;
  int ServerWaitMs = 5000;
  TStatusProc Status;  // empty: status lines go to the log
  // The folder the modules are installed into (the executable's, with a
  // trailing '/'); the buffer folder and "PRELOAD.LST" lie in it.
  std::string ProgramFolder;
  // How the updater waits between attempts (empty: the process clock).
  TSleepProc Sleep;
  // Whether the program is being stopped (empty: never).
  TCancelProc Cancelled;
  int OSType = kOSTypeWindows;
  int CRCMode = 0;

  TWModDescList Descriptions;
  TWModDescCloneList Needed;
  TWModDescList Local;
  // Modules whose download failed in this run: the verification leaves the
  // files of that name alone (an old copy that still works stays).
  std::vector<const TWModDescript*> NotReceived;

  std::string BufferFolder() const;  // with a trailing '/'
  std::string PreloadListFile() const;
  // Where a module's file is after the download: the buffer folder for
  // class 2600, else the program folder; "" when its path leaves the folder.
  std::string InstalledPath(const TWModDescript& module) const;

 private:
  void Out(const std::string& text);
  bool Stopped() const;
  // False when the program is being stopped (UpdaterWait).
  bool Wait(int ms);
  bool Connect();
  bool LoadStationInfo(std::unique_ptr<wmconf::TCashConfList>& config);
  bool LoadDescriptions();
  void CompareWithLocal();
  bool DownloadModules(double& lastReceived);
  bool FetchModule(TWModDescript& module, std::string& data);
  bool ReceiveModule(TWModDescript& module, bool pass2, double& lastReceived);
  void ChecksumError(const std::string& path, const std::string& name, uint32_t expected, uint32_t actual);
};


}  // namespace qv
