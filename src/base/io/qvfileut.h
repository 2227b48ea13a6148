#pragma once
// File operations beyond the platform's own: walking folders with
// Windows-style wildcards, temporary files, deleting, replacing and copying
// files with error texts that name the file and the system error, and
// starting another process, optionally waiting for it.
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/object/oserror.h"
#include "base/text/varrecut.h"

namespace qv {

class EqvFileUtError : public Exception {
  QV_CLASS(EqvFileUtError, Exception)
 public:
  explicit EqvFileUtError(const std::string& msg, int code = 0) : Exception(msg), Code(code) {}
  int Code;  // the wait result for process waits, 0 otherwise
};

// Default folder for temporary files; empty: PrivateTempDir().
extern std::string TempFolder;

// Results of waits, as the idle-wait hook answers them.
constexpr int WAIT_OBJECT_0 = 0;
constexpr int WAIT_TIMEOUT = 258;
constexpr int WAIT_FAILED = -1;
constexpr int64_t INFINITE_WAIT = -1;

// Waits for one of the given descriptors to become readable (a process's
// pidfd, a thread's completion eventfd) while the program's other tasks keep
// running; answers the index of the first signalled one, WAIT_TIMEOUT or
// WAIT_FAILED. The task library installs it at start.
using TIdleWaitHook = std::function<int(std::span<const int> fds, int64_t timeoutMs)>;
void SetIdleWaitHook(TIdleWaitHook hook);  // empty: none installed
bool HasIdleWaitHook();

// Options of qvExecuteProcess.
enum : uint32_t { epfWait = 1u << 0, epfCallIdle = 1u << 1, epfHidden = 1u << 2 };
// Options of CopyFileSafe.
enum : uint32_t { cfCallIdle = 1u << 0, cfFailIfExists = 1u << 1, cfViaTemp = 1u << 2 };
// Options of ForEachFile.
enum : uint32_t { fefRecursive = 1u << 0, fefFolders = 1u << 1 };

// Attribute bits of a search record.
enum : int32_t { faReadOnly = 0x01, faHidden = 0x02, faDirectory = 0x10, faArchive = 0x20, faSymLink = 0x400 };

struct TSearchRec {
  std::string Name;   // without path
  int64_t Size = 0;
  int32_t Attr = 0;
  time_t Time = 0;    // modification time
  uint32_t Reserved0 = 0;  // the walk's option bits (ForEachFile)
};

using TForEachFileCallback =
    std::function<void(const std::string& folder, const TSearchRec& rec, void* data)>;

// Windows-style wildcard match of a file name ('*', '?'; "*.*" matches every
// name), ignoring ASCII case.
bool MatchesMask(const std::string& name, const std::string& pattern);

void ForEachFile(const std::string& mask, uint32_t options, const TForEachFileCallback& callback,
                 void* data);
// The system's temporary folder with a trailing separator.
std::string GetTempDir();
// The folder of this account's temporary files, with a trailing separator:
// $RUNTIME_DIRECTORY (the service's own), else $XDG_RUNTIME_DIR, when it is a
// folder of this account that no other may write to; else "qv7-<uid>" in
// GetTempDir, created with mode 0700 and checked (this account's, a folder
// and not a symbolic link); when another account holds that name, a new
// folder of a unique name (kept for the process). Failure raises EOSError.
std::string PrivateTempDir();
// Creates a new empty file (mode 0600) with a unique name (the first three
// characters of prefix, a unique part, ".tmp") in folder (else TempFolder,
// else PrivateTempDir), below subFolder when given; answers its full name.
// The subfolder's levels are created with mode 0700 where missing and must be
// folders of this account (closed to others if they were not), never symbolic
// links: else EOSError "Folder ... is not a private folder of this user".
// Other failures raise EOSError.
std::string MakeTempFileName(const std::string& folder, const std::string& subFolder,
                             const std::string& prefix);
// As MakeTempFileName in the temporary folder (TempFolder, else
// PrivateTempDir) below subFolder; when another account holds subFolder there
// (or a link stands in its place), in a folder of this account's own beside
// it with a unique name ("<subFolder>-XXXXXX", mode 0700), made once and kept
// for the process. Other failures raise EOSError.
std::string MakePrivateTempFileName(const std::string& subFolder, const std::string& prefix);
// Deletes quietly the temporary files ("<first three characters of
// prefix>*.tmp") of the folder resolved as by MakeTempFileName; a subfolder
// that is a symbolic link or not this account's is left alone, and links in
// the folder are removed themselves. An empty prefix raises EqvFileUtError.
void DeleteTempFiles(const std::string& folder, const std::string& subFolder,
                     const std::string& prefix);
bool DeleteFileIfExists(const std::string& fileName, bool quiet);
// Deletes an existing file; a failure raises EqvFileUtError unless flag bit 0 is set.
inline bool DeleteFileChecked(const std::string& fileName, uint32_t flags) {
  return DeleteFileIfExists(fileName, (flags & 1) != 0);
}
// The folder for temporary files: TempFolder when configured, else the system's.
inline std::string TempFileFolder() { return TempFolder.empty() ? GetTempDir() : TempFolder; }
bool DeleteFiles(std::vector<std::string>& files);
// Puts source in the place of fileName, moved or (useCopy) copied, and
// answers true; the new file's data is synced before it takes the name and
// the folder after. An old backup is deleted first; with a backup name the old
// file is kept under it (hard link, else copy) and stays in place until the
// new one replaces it in one rename, so that a failure never loses fileName
// (the backup made of it is then removed again). Failures raise
// EqvFileUtError.
bool ReplaceFile(const std::string& fileName, const std::string& source, const std::string& backup,
                 bool useCopy);
// The steps that make a replacement survive a power loss, in the order they
// run: the new file's data is synced, it is renamed into place, and the
// folder that holds the name is synced.
enum class TDurableStep { SyncFile, Rename, SyncFolder };
// Watches (tests: records or fails) each step before it runs: called with the
// step and the path it works on (for Rename the new name); a non-zero answer
// fails the step with that system error. Empty: none.
using TDurableStepHook = std::function<int(TDurableStep step, const std::string& path)>;
void SetDurableStepHook(TDurableStepHook hook);
// Syncs the folder that holds path's name, after a rename into it (a durable
// step); 0 or the system error.
int SyncFolderOf(const std::string& path);
bool FileExistsByMask(const std::string& mask);
bool FindFirstName(const std::string& mask, std::string& name);
// Empties list and adds the full names of all matches; answers the count.
int FindFilesToList(const std::string& mask, std::vector<std::string>& list);
// The entries of mask's folder whose names match its pattern, handed to take
// by their full names one at a time as the system reads them (in its order),
// without a list of the whole folder and without looking at an entry beyond
// its name: a walk over a folder of any size costs what its caller lets it.
// more is asked before each entry (a match or not) and take after each match
// whether to go on. False when the folder cannot be read.
bool ForEachNameByMask(const std::string& mask, const std::function<bool(const std::string& path)>& take,
                       const std::function<bool()>& more);
// Copies one file; on failure answers false with the system error of the
// failing step left as the last system error (errno). With cfViaTemp the copy
// is synced before it is renamed onto dest, and dest's folder after.
bool CopyFileSafe(const std::string& source, const std::string& dest, uint32_t options);
// Starts the program applicationName (empty: commandLine[0], looked up in
// PATH) with the argument vector commandLine (no shell), in currentFolder
// when given. With epfWait, waitArgs[0] is the time-out in milliseconds.
// Answers the process id.
int qvExecuteProcess(const std::string& applicationName, const std::string& currentFolder,
                     const std::vector<std::string>& commandLine, TOpenArray waitArgs,
                     uint32_t options);
// Raises the last system error with its message put into format's "%s": as
// E when given, else as EOSError keeping the error code.
[[noreturn]] void RaiseLastOSErrorFmt(const std::string& format);
template <class E>
[[noreturn]] void RaiseLastOSErrorFmt(const std::string& format);

// Creates folder and its missing parents (mode 0700 for new ones); true when it
// exists afterwards.
bool ForceDirectories(const std::string& folder);
bool FileExists(const std::string& fileName);  // a file (not a folder)
std::string ExtractFilePath(const std::string& fileName);  // with trailing '/'
// The extension of the name part with its dot; "" when it has none.
std::string ExtractFileExt(const std::string& fileName);
// fileName with its extension (if any) replaced by ext, given with its dot.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& folder);
// Path made absolute against the working folder, with "." and ".." removed
// (a trailing "/" stays).
std::string ExpandFileName(const std::string& path);
// Replaces the first "%s" of format by text ("%%" gives "%").
std::string FormatOneText(const std::string& format, const std::string& text);

template <class E>
void RaiseLastOSErrorFmt(const std::string& format) {
  int code = GetLastOSError();
  throw E(FormatOneText(format, SysErrorMessage(code)));
}

}  // namespace qv
