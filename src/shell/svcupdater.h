#pragma once
// The self-update: runs the work-module updater, swaps the files it staged
// in the buffer folder into the program folder with a dated backup (all of
// them or none), and hands the restart over to the next instance through a
// mark file and a lock file. The restart is the service manager's (exit
// status 75 in service mode) or, on the desktop, the program run again in
// place of this process once it has shut down.
#include <functional>
#include <string>
#include <vector>

#include "shell/selfupdate.h"

namespace qv {

constexpr const char* kUpdateMarkName = "updating";
constexpr int kUpdateLockTimeoutCode = 258;  // the wait for the update lock ran out
constexpr int kUpdateLockStopped = -2;        // the program is being stopped

class TSVCUpdater : public ISelfUpdate {
 public:
  // Runs one update (TModulesUpdater::Run); EUPDSyncSwitchedOff passes through.
  using TRunUpdater = std::function<bool(const std::string& iniFile, const std::string& server,
                                         const std::string& station, int kind)>;
  using TSleepProc = std::function<void(int ms)>;

  TSVCUpdater();
  ~TSVCUpdater() override;

  // 1: carry on without restart; 0: files were swapped and a restart is due.
  // A stop (Cancelled) ends the retries and every wait: 1, without a further
  // server call.
  int RunSelfUpdateCheck(const std::string& iniFile, int kind, const std::string& station,
                         const std::string& server) override;
  // Takes the update lock and arranges the restart; true when arranged (the
  // caller then shuts the program down). A stop during the wait for the lock
  // arranges nothing.
  bool RestartSelf(const std::string& station) override;

  // The steps.
  bool ReadUpdateSettings(const std::string& iniFile);
  bool LoadedFromSelfUpdate(const std::string& station);
  bool UpdateDisabled();
  int HasStagedFiles();
  bool BackupAndReplaceFiles();
  bool CreateUpdateMark();
  bool AcquireUpdateMutex(const std::string& station);
  void WaitForPreviousInstance(const std::string& station);
  // Logs the start, then replaces the process's image by the program file
  // with the arguments; answers false (coded error 4013) when that fails.
  bool ExecuteModule(const std::string& file, const std::vector<std::string>& args);

  // Settings: UPDATE/NoUpdate, UPDATE/PreloadTimeout (ms), Preload/BufDir.
  bool NoUpdate = false;
  int PreloadTimeoutMs = 600000;
  std::string BufDir = "PRELOAD";
  // The program folder with a trailing '/' (default: the executable's).
  std::string ProgramFolder;
  // The program's arguments (default: the process's), for "noupdate" and the restart.
  std::vector<std::string> Arguments;
  // Whether the program runs as a service (empty: asked of the process, IsServiceProcess).
  std::function<bool()> ServiceMode;
  TRunUpdater RunUpdater;  // empty: TModulesUpdater
  TSleepProc Sleep;        // empty: the process clock
  // Whether the program is being stopped (empty: never); handed to the
  // work-module updater too.
  std::function<bool()> Cancelled;

  std::string StagingFolder() const;  // with a trailing '/'
  std::string LockFileName(const std::string& station) const;

 private:
  bool Stopped() const;
  // False when the program is being stopped (UpdaterWait).
  bool Wait(int ms);
  // Waits up to PreloadTimeout for the lock of handle: 0 taken, kUpdateLockTimeoutCode
  // when the time ran out, kUpdateLockStopped on a stop, -1 when the system refused (errno).
  int WaitForLock(int handle);
  void ReportLockWait(int result, const std::string& name);
  int FLockHandle = -1;
};

// The desktop restart waits for the program's end: the executable and the
// arguments to run in place of the process, and the run itself (returns
// only when nothing was pending or the run failed).
void ScheduleRestartExec(const std::string& file, const std::vector<std::string>& args);
bool RestartExecPending();
void ExecPendingRestart();

}  // namespace qv
