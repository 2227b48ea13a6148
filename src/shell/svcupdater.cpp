/*
 * Updates the program's own files and hands over to the next instance. RunSelfUpdateCheck reads
 * the settings, waits for the previous instance, lets the updater fill the staging folder, swaps
 * the files in and leaves a mark there. On its result 0 the caller goes on to RestartSelf, which
 * takes the station's lock and arranges the restart, but does not itself end the process. The next
 * instance waits for that lock, finds the mark, removes it and skips the check, so one update does
 * not lead straight to another. A desktop restart lies in a process-wide record until
 * ExecPendingRestart runs it.
 */
#include "shell/svcupdater.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "base/object/textutils.h"
#include "base/text/datefmt.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "shell/launcher.h"
#include "shell/modfiles.h"
#include "shell/modupdater.h"
#include "shell/shellsvc.h"
#include "shell/svcunit.h"

namespace qv {

namespace {

// The normal steps of a check (started, switched off, nothing staged,
// finished, the hand-over between instances) are information: an error line
// in the log means something went wrong.
tErrorDescriptor erReadIni{.Code = 4010, .Text = "[%.8x] Can not read ini file %s: %s"};
tErrorDescriptor erDisabled{.Code = 4011, .Text = "[%.8x] Self update disabled (by ini or command line parameter)",
                            .Severity = 5};
tErrorDescriptor erLoadedFromUpdate{.Code = 4012,
                                    .Text = "[%.8x] Loaded from self updating: no update checks will be performed",
                                    .Severity = 5};
// The last text is the system's error after a failed run, or "not found" when RestartSelf misses
// the executable beforehand.
tErrorDescriptor erCanNotExecute{.Code = 4013, .Text = "[%.8x] Can not execute %s (ExePath: %s, CMDLine: %s): %s"};
tErrorDescriptor erFilesFound{.Code = 4014, .Text = "[%.8x] Path %s: %d files found", .Severity = 5};
tErrorDescriptor erCanNotReplace{.Code = 4016, .Text = "[%.8x] Can not replace files with updated version (%s): %s"};
tErrorDescriptor erRestartPending{.Code = 4019,
                                  .Text = "[%.8x] Updates downloaded, application restart pending. Shutting down...",
                                  .Severity = 5};
tErrorDescriptor erLoadingModule{.Code = 4020, .Text = "[%.8x] Loading module %s (ExePath: '%s', CMDLine: '%s')...",
                                 .Severity = 5};
tErrorDescriptor erCanNotCreateMark{.Code = 4021, .Text = "[%.8x] Can not create update mark file %s"};
tErrorDescriptor erCanNotDeleteMark{.Code = 4022, .Text = "[%.8x] Can not delete update mark file %s"};
tErrorDescriptor erChecking{.Code = 4023, .Text = "[%.8x] Attempting to check updates on server...", .Severity = 5};
tErrorDescriptor erCheckFinished{.Code = 4024, .Text = "[%.8x] Updates check finished, result=%d", .Severity = 5};
tErrorDescriptor erCanNotCreateLock{.Code = 4025, .Text = "[%.8x] Can not create update mark mutex '%s'"};
tErrorDescriptor erLockWait{.Code = 4026, .Text = "[%.8x] Waiting for update mark mutex '%s' failed"};
// The code is the positive result of WaitForLock, kUpdateLockTimeoutCode (258).
tErrorDescriptor erLockWaitCode{.Code = 4027, .Text = "[%.8x] Waiting for update mark mutex '%s' failed with code: %d"};
tErrorDescriptor erWaitingPrevious{.Code = 4028, .Text = "[%.8x] Waiting for previous instance to shutdown...",
                                   .Severity = 5};

// The pause between two attempts of a check of kind 1; other kinds try once.
constexpr int kUpdateRetryMs = 5000;

// Fills the leading %.8x of the messages: process 1234 prints as 000004d2.
uint32_t Pid() { return platform::ProcessId(); }

// Rethrows the exception being handled to get at its text, so it may be called only inside a catch
// block; elsewhere the bare throw would end the program.
std::string CurrentText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {  // catch-all: inspects
    return "unknown exception";
  }
}

// For log lines only: blanks inside an argument are not quoted, so the text can not be split back
// into arguments.
std::string JoinArgs(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Every regular file below folder (relative names with '/'); links are
// neither followed nor taken, nor are temporary files of an interrupted write.
void WalkFiles(const std::string& folder, const std::string& rel, std::vector<std::string>& files) {
  for (const std::string& name : platform::FolderEntries(folder + rel)) {
    std::string r = rel + name;
    platform::TFileInfo info;
    if (!platform::PathInfo(folder + r, info, false) || info.IsLink) continue;
    if (info.IsFolder)
      WalkFiles(folder, r + "/", files);
    else if (info.IsRegular && name.rfind(".~", 0) != 0)
      files.push_back(r);
  }
}

// The mark is compared by its relative name, so only the one at the top of the staging folder is
// left out; "sub/updating" counts as a staged file. Sorting makes the order of the swap
// independent of the folder listing.
std::vector<std::string> StagedFiles(const std::string& staging) {
  std::vector<std::string> files;
  WalkFiles(staging, "", files);
  files.erase(std::remove(files.begin(), files.end(), std::string(kUpdateMarkName)), files.end());
  std::sort(files.begin(), files.end());
  return files;
}

// Letters, digits and "._-" of a station name; anything else becomes '_'.
std::string PlainName(const std::string& s) {
  // The cast keeps bytes above 127 from reaching isalnum as negative values, which it does not
  // allow. "K 1/A" becomes "K_1_A", an empty name "_" and ".x" becomes "_.x", so the result is
  // neither empty nor starts with a dot.
  std::string r;
  for (char c : s) r += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') ? c : '_';
  return r.empty() || r[0] == '.' ? "_" + r : r;
}

// The one desktop restart waiting for the program's end; the three fields belong together and are
// read and written under Lock.
struct TPendingExec {
  platform::TMutex Lock;
  bool Pending GUARDED_BY(Lock) = false;
  std::string File GUARDED_BY(Lock);
  std::vector<std::string> Args GUARDED_BY(Lock);
};

TPendingExec& PendingExec() {
  static TPendingExec p;
  return p;
}

// On success the call does not come back, because the process goes on as the new program; whatever
// follows ReplaceProcessImage is the failure path. The file is put in front of the arguments
// because argv[0] is the program's name by convention.
bool RunInPlace(const std::string& file, const std::vector<std::string>& args) {
  std::string folder = ExtractFilePath(file);
  ReportCodedError(erLoadingModule, {Pid(), file, folder, JoinArgs(args)});
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), file);
  platform::ReplaceProcessImage(file, argv);
  ReportCodedError(erCanNotExecute, {Pid(), file, folder, JoinArgs(args), std::string(std::strerror(errno))});
  return false;
}

}  // namespace

// A later call replaces the file and arguments of an earlier one; there is no queue.
void ScheduleRestartExec(const std::string& file, const std::vector<std::string>& args) {
  TPendingExec& p = PendingExec();
  platform::TLockGuard g(p.Lock);
  p.Pending = true;
  p.File = file;
  p.Args = args;
}

bool RestartExecPending() {
  TPendingExec& p = PendingExec();
  platform::TLockGuard g(p.Lock);
  return p.Pending;
}

// Takes the record out and clears it under the lock, then runs the program without the lock. As
// Pending is cleared first, a run that failed is not tried again by a second call.
void ExecPendingRestart() {
  std::string file;
  std::vector<std::string> args;
  {
    TPendingExec& p = PendingExec();
    platform::TLockGuard g(p.Lock);
    if (!p.Pending) return;
    p.Pending = false;
    file = p.File;
    args = p.Args;
  }
  RunInPlace(file, args);
}

TSVCUpdater::TSVCUpdater() {
  std::string exe = platform::ExecutablePath();
  ProgramFolder = ExtractFilePath(exe);
  // Without a folder in the executable's path, the names built from ProgramFolder stay relative to
  // the working folder.
  if (ProgramFolder.empty()) ProgramFolder = "./";
  Arguments = platform::ProcessArguments();
}

TSVCUpdater::~TSVCUpdater() {
  // The lock stays held until the process ends (or runs the program anew).
}

bool TSVCUpdater::Stopped() const { return Cancelled && Cancelled(); }

bool TSVCUpdater::Wait(int ms) { return UpdaterWait(Sleep, Cancelled, ms); }

// Depends on BufDir, so ReadUpdateSettings has to come first or the default folder PRELOAD is
// used.
std::string TSVCUpdater::StagingFolder() const {
  std::string s = IncludeTrailingPathDelimiter(ProgramFolder) + BufDir;
  return IncludeTrailingPathDelimiter(s);
}

// One lock file per station, so instances of different stations in one program folder do not wait
// for each other. Station "K 1" gives UpdateMutex4K_1.lock.
std::string TSVCUpdater::LockFileName(const std::string& station) const {
  return IncludeTrailingPathDelimiter(ProgramFolder) + FormatText("UpdateMutex4%s.lock", PlainName(station).c_str());
}

// The present field values serve as defaults, so a key missing from the file leaves its setting as
// it was.
bool TSVCUpdater::ReadUpdateSettings(const std::string& iniFile) {
  try {
    TIniFile ini(iniFile);
    NoUpdate = ini.ReadBool("UPDATE", "NoUpdate", NoUpdate);
    PreloadTimeoutMs = static_cast<int>(ini.ReadInteger("UPDATE", "PreloadTimeout", PreloadTimeoutMs));
    BufDir = ini.ReadString("Preload", "BufDir", BufDir);
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    ReportCodedError(erReadIni, {Pid(), iniFile, CurrentText()});
    return false;
  }
}

// Polls the lock about every 100 ms. The deadline is looked at only after a failed attempt, so
// even a timeout of 0 tries once.
int TSVCUpdater::WaitForLock(int handle) {
  int64_t deadline = platform::Clock().NowMs() + PreloadTimeoutMs;
  while (!platform::LockFileExclusive(handle)) {
    // EWOULDBLOCK means another holder and EINTR an interrupted call; both are worth another try,
    // any other error is not.
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    if (platform::Clock().NowMs() >= deadline) return kUpdateLockTimeoutCode;
    if (!Wait(100)) return kUpdateLockStopped;
  }
  return 0;
}

void TSVCUpdater::ReportLockWait(int result, const std::string& name) {
  // The stop has to be tested first: its value -2 is negative too and would otherwise be logged as
  // a system error. A lock that was taken (0) logs nothing.
  if (result == kUpdateLockStopped)
    LogMessage(kLogAreaGeneral, "The wait for the update lock " + name + " was stopped");
  else if (result < 0)
    ReportCodedError(erLockWait, {Pid(), name});
  else if (result > 0)
    ReportCodedError(erLockWaitCode, {Pid(), name, result});
}

// Only waits for the lock and does not keep it. A timeout, a stop or a file that can not be opened
// is logged and the start goes on.
void TSVCUpdater::WaitForPreviousInstance(const std::string& station) {
  std::string name = LockFileName(station);
  int h = platform::OpenFile(name, platform::ofReadWrite | platform::ofCreate | platform::ofNoFollow, 0600);
  if (h == platform::kNoFile) {
    ReportCodedError(erCanNotCreateLock, {Pid(), name});
    return;
  }
  if (!platform::LockFileExclusive(h)) {
    ReportCodedError(erWaitingPrevious, {Pid()});
    ReportLockWait(WaitForLock(h), name);
  }
  // Closing the handle gives the lock up, so that AcquireUpdateMutex can take it later through its
  // own handle.
  platform::CloseFile(h);
}

bool TSVCUpdater::AcquireUpdateMutex(const std::string& station) {
  std::string name = LockFileName(station);
  // The handle stays open in the field, since closing it would release the lock; a second call
  // uses it again.
  if (FLockHandle == platform::kNoFile) {
    FLockHandle = platform::OpenFile(name, platform::ofReadWrite | platform::ofCreate | platform::ofNoFollow, 0600);
    if (FLockHandle == platform::kNoFile) {
      ReportCodedError(erCanNotCreateLock, {Pid(), name});
      return false;
    }
  }
  int result = WaitForLock(FLockHandle);
  ReportLockWait(result, name);
  // A timeout or a refusal by the system is logged and still answers true, so a hanging instance
  // does not block the restart for good.
  return result != kUpdateLockStopped;
}

// Waits before looking for the mark, and removes the mark so that it counts for one start only. If
// it can not be removed, this start still skips the check.
bool TSVCUpdater::LoadedFromSelfUpdate(const std::string& station) {
  WaitForPreviousInstance(station);
  std::string mark = StagingFolder() + kUpdateMarkName;
  platform::TFileInfo info;
  if (!platform::PathInfo(mark, info, false)) return false;
  if (!platform::RemoveFile(mark)) ReportCodedError(erCanNotDeleteMark, {Pid(), mark});
  ReportCodedError(erLoadedFromUpdate, {Pid()});
  return true;
}

bool TSVCUpdater::UpdateDisabled() {
  bool byArg = false;
  for (const std::string& a : Arguments) {
    std::string s = a;
    // "--" is tested before the single sign, or "--noupdate" would be cut to "-noupdate" and not
    // match. "-noupdate" and "/noupdate" count as well; a bare "noupdate" is passed over.
    if (s.rfind("--", 0) == 0)
      s = s.substr(2);
    else if (!s.empty() && (s[0] == '-' || s[0] == '/'))
      s = s.substr(1);
    else
      continue;
    if (SameText(s, "noupdate")) byArg = true;
  }
  if (!byArg && !NoUpdate) return false;
  ReportCodedError(erDisabled, {Pid()});
  return true;
}

int TSVCUpdater::HasStagedFiles() {
  std::string staging = StagingFolder();
  int n = static_cast<int>(StagedFiles(staging).size());
  ReportCodedError(erFilesFound, {Pid(), staging, n});
  return n;
}

// Swaps the staged files in one by one, each old file going to a backup folder named by the time
// to the second, and records every finished swap for the way back.
bool TSVCUpdater::BackupAndReplaceFiles() {
  std::string staging = StagingFolder();
  std::string backup = IncludeTrailingPathDelimiter(ProgramFolder) + "BACKUPS/" +
                       FormatDateTime("YYYY.MM.DD-HH.NN.SS", platform::Clock().Now()) + "/";
  struct TDone {
    std::string Target, Staged, Backup;
    bool HadOld;
  };
  std::vector<TDone> done;
  std::string current;
  try {
    if (!ForceDirectories(backup)) RaiseLastOSErrorFmt("Can not create the backup folder: %s");
    for (const std::string& rel : StagedFiles(staging)) {
      // Kept outside the try block for the error message; it is still empty when the backup folder
      // itself could not be made.
      current = rel;
      std::string target, saved, error;
      if (!ConfinedPath(ProgramFolder, rel, true, target, error) || !ConfinedPath(backup, rel, true, saved, error))
        throw Exception(error);
      platform::TFileInfo old;
      // Decides both ways: a file without a predecessor gets no backup name below, and the
      // rollback moves it back instead of restoring an old one.
      bool hadOld = platform::PathInfo(target, old, false) && old.IsRegular;
      // The new file keeps the permissions of the one it replaces (the program stays executable).
      if (hadOld) platform::SetPathMode(staging + rel, old.Mode & 0777);
      ReplaceFile(target, staging + rel, hadOld ? saved : std::string(), false);
      // Recorded only after ReplaceFile has returned, so the rollback touches finished swaps only.
      done.push_back({target, staging + rel, saved, hadOld});
    }
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string why = CurrentText();
    // All or nothing: the files already swapped go back to the staging
    // folder and the old ones back into place.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      // The new file first gets its staged name back as a link while the target name stays; the
      // rename then puts the old file over it, so the target is not missing in between.
      if (it->HadOld) {
        platform::LinkPath(it->Target, it->Staged);
        platform::RenamePath(it->Backup, it->Target);
      } else {
        platform::RenamePath(it->Target, it->Staged);
      }
    }
    ReportCodedError(erCanNotReplace, {Pid(), current, why});
    return false;
  }
}

// The mark is an empty file whose existence is all that counts; LoadedFromSelfUpdate of the next
// instance looks for it.
bool TSVCUpdater::CreateUpdateMark() {
  std::string mark = StagingFolder() + kUpdateMarkName;
  ForceDirectories(StagingFolder());
  int h = platform::OpenFile(mark, platform::ofReadWrite | platform::ofCreate | platform::ofTruncate |
                                       platform::ofNoFollow, 0644);
  if (h == platform::kNoFile) {
    ReportCodedError(erCanNotCreateMark, {Pid(), mark});
    return false;
  }
  platform::CloseFile(h);
  return true;
}

// The order of the first steps matters: the settings give the staging folder and the timeout that
// LoadedFromSelfUpdate uses, and the mark is consumed even when updates are disabled.
int TSVCUpdater::RunSelfUpdateCheck(const std::string& iniFile, int kind, const std::string& station,
                                    const std::string& server) {
  ReportCodedError(erChecking, {Pid()});
  int result = 1;
  auto finish = [&](int r) {
    ReportCodedError(erCheckFinished, {Pid(), r});
    return r;
  };
  if (!ReadUpdateSettings(iniFile)) return finish(1);
  if (LoadedFromSelfUpdate(station)) return finish(1);
  if (UpdateDisabled()) return finish(1);
  auto stopped = [&] {
    LogMessage(kLogAreaGeneral, "The update check was stopped: the program is stopping");
    return finish(1);
  };
  for (;;) {
    if (Stopped()) return stopped();
    bool ok = false;
    try {
      if (RunUpdater) {
        ok = RunUpdater(iniFile, server, station, kind);
      } else {
        TModulesUpdater updater(iniFile, server, station, kind);
        updater.Sleep = Sleep;
        updater.Cancelled = Cancelled;
        ok = updater.Run();
      }
    } catch (const EUPDSyncSwitchedOff&) {
      // An update switched off is a final answer, so even kind 1 does not try again.
      return finish(1);
    } catch (...) {
      // Lets a task's termination through; other failures count as a failed attempt.
      RethrowIfTaskTerminate();
      ok = false;
    }
    if (ok) {
      // A successful run that staged nothing means there is nothing to swap and no restart.
      if (HasStagedFiles() == 0) return finish(1);
      ok = BackupAndReplaceFiles();
      if (ok) break;
    }
    if (kind != 1) return finish(1);
    // The start waits for the cash server: the service manager must not give up on it meanwhile.
    if (Stopped()) return stopped();
    // 5000 + 60000 gives 65 seconds: the pause and a minute for the next attempt.
    ExtendStartupTimeout(kUpdateRetryMs + 60000);
    if (!Wait(kUpdateRetryMs)) return stopped();
  }
  // Without a mark the answer is 1, so no restart is asked for although the files are swapped.
  result = CreateUpdateMark() ? 0 : 1;
  return finish(result);
}

// There is no true result: a successful run replaces the process, and an exception becomes false.
bool TSVCUpdater::ExecuteModule(const std::string& file, const std::vector<std::string>& args) {
  try {
    return RunInPlace(file, args);
  } catch (...) {
    RethrowIfTaskTerminate();
    return false;
  }
}

bool TSVCUpdater::RestartSelf(const std::string& station) {
  // The lock comes first, so that the next instance waits until this process has gone.
  if (!AcquireUpdateMutex(station)) return false;
  LogMessage(kLogAreaGeneral, "*** Starting self reboot...");
  bool service = ServiceMode ? ServiceMode() : IsServiceProcess();
  if (service) {
    // The unit restarts the program on this status (RestartForceExitStatus).
    RequestRestartExit();
  } else {
    std::string exe = platform::ExecutablePath();
    // Checked while false can still keep the program running; after the shutdown a failure could
    // only be logged.
    if (!platform::IsRegularFile(exe)) {
      ReportCodedError(erCanNotExecute, {Pid(), exe, ExtractFilePath(exe), JoinArgs(Arguments), std::string("not found")});
      return false;
    }
    ScheduleRestartExec(exe, Arguments);
  }
  ReportCodedError(erRestartPending, {Pid()});
  return true;
}

}  // namespace qv
