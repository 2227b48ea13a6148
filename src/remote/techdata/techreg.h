#pragma once
// The technical-data registry: which log files each module writes (log
// providers), snapshot makers, and the ways out: the "Logs" document (the
// "/techData.xml" page and the cash server), snapshots (copies of a
// module's logs fetched in chunks by "LogMakeSnapshot") and their deletion.
//
// A snapshot copies logs and nothing else: a file one of the program's own
// entries names (its error log, a driver's logs, the XML request logs), or
// a text file with a log's name (IsLogFileName, IsTextContent). A mask is
// the way a caller names files to hand out; what is handed out is named by
// what a snapshot is for, not by the spellings of what must stay out.
// Besides, only files inside the configured log roots are registered or
// copied, and never a secret (IsSecretFileName, the configured secret
// files, a database by its content: IsDatabaseContent). Copies are kept no
// wider than their sources, the snapshot folder is bounded by the space
// its copies take and by their number, and copies go once fetched or grown
// old. What callers register is bounded, entry by entry and for all
// callers together; a mask is kept in one normal form (NormalLogMask).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "base/log/techdata.h"
#include "base/object/stdtypes.h"
#include "kernel/modvane.h"
#include "kernel/wire.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"

namespace qv {

QV_EXCEPTION_CLASS(ETechDataException, Exception)

// Fills copies (in the snapshot folder) and their sources for a module.
class ISnapshotMaker : public virtual IInterface {
 public:
  virtual std::string Name() = 0;
  virtual void MakeSnapshot(const std::string& folder, const std::string& module, std::vector<std::string>& copies,
                            std::vector<std::string>& sources) = 0;
};
using ISnapshotMakerPtr = TIntfPtr<ISnapshotMaker>;

// The snapshot folder's default bounds (the space all copies together take
// on disk, and their number) and how long a copy is kept at most when
// nobody fetches it to its end.
constexpr int64_t kDefaultSnapshotMaxBytes = 256LL * 1024 * 1024;
constexpr int64_t kDefaultSnapshotMaxFiles = 10000;
constexpr int64_t kDefaultSnapshotKeepMs = 60LL * 60 * 1000;
// The most log entries one caller of "RegisterLogs" may have registered.
constexpr int64_t kDefaultCallerLogEntries = 1000;
// The longest texts of one log entry, in bytes: a module name and its
// labels are short names, a mask is a path.
constexpr size_t kMaxLogModuleBytes = 255;
constexpr size_t kMaxLogLabelsBytes = 255;
constexpr size_t kMaxLogMaskBytes = 4095;
// What one entry of a caller costs the registry besides its texts (its
// element, its key, its line in the monitoring agent's list), and the most
// all callers' entries may cost together: many callers (a kernel caller may
// call under any station name) cannot grow the registry without end.
constexpr int64_t kLogEntryCostBytes = 256;
constexpr int64_t kDefaultCallerLogBytes = 16LL * 1024 * 1024;

// The one rule of files that are never registered, listed or copied,
// whatever mask names them: by name, without regard to case, the
// installation key ("kestrix.key", any "*.key"), users and password files
// ("users", "passwd", "shadow", ".htpasswd", "*.passwd"), databases, their
// companion files and copies ("*.db", "*.udb", "*.sqlite", "*.sqlite3",
// "*-wal", "*-shm", "*-journal", "*.bak") and TLS keys ("*.pem", "*.p12",
// "*.pfx"). Trailing dots, blanks and "~" are not looked at: "kestrix.key."
// and "kestrix.key~" are the key as much as "kestrix.key" (editors and
// copies leave such names, and some file systems drop the dots). A mask is
// judged by its file-name part ("*.db" is refused, "*" is not: its secret
// matches are left out when copying).
bool IsSecretFileName(const std::string& name);
// name without its trailing dots, blanks and "~".
std::string SecretNameStem(const std::string& name);

// The bytes IsDatabaseContent looks at: the start of a file.
constexpr size_t kDatabaseHeadBytes = 4096;
// Whether a file of size bytes that begins with head (its first
// kDatabaseHeadBytes bytes, or all of a smaller file) is a database or a
// piece of one, whatever its name: a SQLite database (its header), its
// write-ahead log or rollback journal (their magic numbers), a file of the
// UDB engine or its blob file, of the embedded engine ("ABS0LUTEDATABASE")
// or of the encrypted kind that begins with "7DB3", and an encrypted SQLite
// database (SQLCipher): a file of whole pages (a multiple of 512 bytes)
// whose bytes are spread as evenly as ciphertext's are; no log is.
bool IsDatabaseContent(std::string_view head, int64_t size);

// Whether a file's name is a text log's, without regard to case: "*.log"
// (the drivers' logs and their dated copies), "*.stk" (the error log's own
// extension) and "*.tx1" to "*.tx999" (its numbered copies). "*.txt" is
// not among them: it names any text, notes and passwords as much as logs.
bool IsLogFileName(const std::string& name);
// Whether bytes are a text's: no NUL byte. A log is written as lines of
// text; a binary file (a swap file, a packed or dumped database) has NULs.
bool IsTextContent(std::string_view bytes);

// The normal form of a mask, so that one mask is one entry whatever its
// spelling: no "." components, no doubled or trailing slashes, no run of
// "*" in its file-name part ("**" matches what "*" matches). ".." is kept
// (such a mask is refused), as is a mask without a folder.
std::string NormalLogMask(const std::string& mask);

struct TTechDataEnv {
  // Folders whose files may be handed out (canonical or not; resolved here).
  std::vector<std::string> LogRoots;
  // Where "log_snapshots/<server>" is made.
  std::string SnapshotBase;
  // The cash server, for "send to server" without a name.
  std::function<std::string()> CashServer;
  // The common application-data folder: the monitoring agent's
  // "YNX/Korvexagent/Config/LogList.json" lies under it.
  std::string CommonAppDataFolder;
  // Whether Init registers the remote functions (the program: yes).
  bool RegisterFunctions = true;
  // Files the configuration names that hold secrets (the installation key,
  // the users file, the databases, a password file): refused whatever their
  // name, like the names of IsSecretFileName.
  std::vector<std::string> SecretFiles;
  // Folders whose files, at any depth, are never handed out (database
  // copies and backups the replication keeps).
  std::vector<std::string> SecretFolders;
  // Masks of logs the program writes that no module registers (the XML
  // request logs): a file they name is a log, whatever its content.
  std::vector<std::string> ProgramLogs;
  // The most space all copies in the snapshot folder take on disk together
  // (whole blocks), and the most copies it holds: a snapshot that would go
  // beyond either is refused.
  int64_t SnapshotMaxBytes = kDefaultSnapshotMaxBytes;
  int64_t SnapshotMaxFiles = kDefaultSnapshotMaxFiles;
  // Copies older than this (milliseconds of the process clock) are removed.
  int64_t SnapshotKeepMs = kDefaultSnapshotKeepMs;
  // The most entries one caller (a station, a user) may have registered
  // through AddCallerLogProviders.
  int64_t MaxCallerEntries = kDefaultCallerLogEntries;
  // The most bytes the entries of all callers cost together (each its
  // texts and kLogEntryCostBytes).
  int64_t MaxCallerBytes = kDefaultCallerLogBytes;
  // Tests: runs once a snapshot has judged its files, before it copies the
  // first (what an outsider may change in between).
  std::function<void()> SnapshotJudged;
  // Whether the program is to stop (the program: the shell's
  // ProgramStopRequested). A snapshot copies for seconds and the stop waits
  // for nobody: it looks before it begins, at every file it judges, between
  // the files it copies and once per kSnapshotStopLookBytes of a file, and at
  // a stop removes every copy it made (the one half-written too) and raises
  // "The program is stopping: ...".
  std::function<bool()> Stopping;
};

// How much of a file a snapshot copies between two looks for a stop.
constexpr int64_t kSnapshotStopLookBytes = 1 << 20;

// One log entry a caller registers.
struct TLogProviderEntry {
  std::string Module, Mask, Labels;
};

class TTechDataRegistry : public TCountedIntf<ITechDataRegistry> {
 public:
  explicit TTechDataRegistry(TTechDataEnv env);

  void Init(const std::string& providerType, const std::string& serverName) override;
  // In the program's charset, which is UTF-8: the same as AddLogProviderUtf8.
  void RegisterLogFile(const std::string& module, const std::string& mask, const std::string& labels) override;
  bool AddLogProvider(const std::string& module, const std::string& mask, const std::string& labels);
  bool AddLogProviderUtf8(const std::string& module, const std::string& mask, const std::string& labels);
  void RegisterLogs(const std::string& lines) override;
  // The entries of one caller, all or none: raises ETechDataException
  // naming the first entry whose text is too long (LogEntryTextError) or
  // whose mask is refused (MaskAllowed), when the caller would have more
  // than MaxCallerEntries entries registered (an entry registered already
  // counts once), or when all callers' entries would cost more than
  // MaxCallerBytes. Each entry costs about the same however many are
  // registered: a mask's folder is resolved once per call, a registered
  // entry is found by its key.
  void AddCallerLogProviders(const std::string& caller, const std::vector<TLogProviderEntry>& entries);
  // The entries caller has registered.
  int64_t CallerEntryCount(const std::string& caller);
  // What the entries of all callers cost together (MaxCallerBytes).
  int64_t CallerEntryBytes();
  // Why an entry's texts are refused (one longer than kMaxLogModuleBytes,
  // kMaxLogMaskBytes or kMaxLogLabelsBytes, or one that is no UTF-8 text XML
  // holds as it is: a byte of no well-formed sequence, U+FFFE, U+FFFF, a
  // control character), or empty.
  static std::string LogEntryTextError(const std::string& module, const std::string& mask, const std::string& labels);
  void RegisterSnapshot(ISnapshotMakerPtr maker, const std::string& module, const std::string& caption,
                        const std::string& mask);
  // The "Logs" document; raises ETechDataException before Init.
  std::string GetRegisteredData();
  // Copies the module's files into the snapshot folder and keeps the
  // snapshot in the process-wide list; answers its id. Each file is copied
  // once, however many of the module's masks name it, and only when it is
  // a log (FileAllowed); what is no log is left out.
  std::string IntMakeSnapshot(const std::string& module, std::vector<std::string>& sources,
                              std::vector<std::string>& copies);
  // The "Snapshots" document of a new snapshot of module.
  std::string MakeSnapshot(const std::string& module);
  // "LogRegister" with the "Logs" document to server (empty: the cash
  // server); failures are logged and go no further.
  void SendToServer(const std::string& server);
  std::string ServerName() override;
  // Merges this station's providers into the monitoring agent's file
  // (empty: DefaultJSONFile()); failures are logged and go no further.
  void SaveRegisteredDataToJSON(const std::string& fileName) override;
  // The same into the default file, written by the module's thread soon
  // (one write for several calls; the module's end writes one still due):
  // a caller's request does not wait for the disk. Only the module's
  // registry (InitTechDataModule) is written so; every change of its entries
  // asks for it.
  void SaveRegisteredDataToJSONLater();
  std::string DefaultJSONFile() const;
  std::string SnapshotFolder();
  // Whether path (a file or a mask's folder) lies inside a log root.
  bool InsideRoots(const std::string& path) const;
  // Whether a mask may be registered: its folder inside a log root and out
  // of the snapshot folder, its file-name part no secret.
  bool MaskAllowed(const std::string& mask) const;
  // What makes a file a log: a file the program's own entries name (or
  // ProgramLogs), or a text file with a log's name.
  enum class TLogKind { None, Program, Text };
  // Whether a file may be copied: a log (the file it resolves to: by the
  // program's entries, or by IsLogFileName and, for such a file, text
  // content), inside a log root, out of the snapshot folder and the secret
  // folders, no secret by its name or its target's name, not one of the
  // configured secret files (by its path however the configuration wrote
  // it, nor a name that differs from one only by trailing dots, blanks or
  // "~", nor the same file reached another way), no database by its
  // content (IsDatabaseContent), and a file of one name only: a hard link
  // may be a secret under another name.
  bool FileAllowed(const std::string& path) const;
  // The checks on the file itself on a file already opened (handle fd,
  // described by info, a log of kind), as it is about to be copied: the
  // file read is the file judged. A text log's start must be text; the
  // rest is judged as it is copied.
  bool OpenedFileAllowed(int fd, const platform::TFileInfo& info, TLogKind kind) const;

  // The caption a snapshot's log entry gets.
  static std::string SnapshotCaption(const std::string& caption);

 private:
  // own: an entry of the program itself (a module or a driver), whose files
  // are logs by that alone.
  bool AddLocked(const std::string& module, const std::string& mask, const std::string& labels, bool own)
      REQUIRES(FLock);
  // AddLocked of a mask already judged allowed; true when it was new.
  bool AppendLocked(const std::string& module, const std::string& mask, const std::string& labels) REQUIRES(FLock);
  // The registered entries or their names changed: the generation grows and
  // the monitoring agent's list is written again soon.
  void ChangedLocked() REQUIRES(FLock);
  // The keys of the registered entries again (after the modules were renamed).
  void RekeyLocked() REQUIRES(FLock);
  // How many of the keys are not registered yet (each once); fresh[i]:
  // key i is one of them.
  int64_t CountNewLocked(const std::vector<std::string>& keys, std::vector<bool>& fresh) REQUIRES(FLock);
  bool Secret(const std::string& resolved) const;
  // The program's own logs as a snapshot judges them: per mask its resolved
  // folder and its file-name pattern.
  using TLogPatterns = std::vector<std::pair<std::string, std::string>>;
  TLogPatterns ProgramLogPatterns() const;
  // The log kind of a file (None: no log); resolved is its canonical path.
  TLogKind LogKindOf(const std::string& resolved, const TLogPatterns& own) const;
  // FileAllowed with the program's logs given; the kind and the description
  // of the file that would be copied are filled when it is allowed.
  // resolved receives the canonical path of the file judged, info what was
  // opened there (its device and inode: the file a copy must be of).
  bool JudgeFile(const std::string& path, const TLogPatterns& own, TLogKind& kind, platform::TFileInfo& info,
                 std::string& resolved) const;
  // Opens the file at resolved (a canonical path inside a log root) from the
  // root's folder down, following no link and waiting for nothing
  // (platform::OpenFileBeneath): kNoFile when that is not a regular file
  // inside the root.
  int OpenInsideRoot(const std::string& resolved) const;
  // MaskAllowed with the folders already judged in folders (resolved
  // folder, or "" when refused), filled as it goes.
  bool MaskAllowedCached(const std::string& mask, std::unordered_map<std::string, std::string>& folders) const;
  TTechDataEnv FEnv;
  std::vector<std::string> FRoots;
  std::vector<std::string> FSecretFiles;
  // The same files without trailing dots, blanks and "~": "login~" beside
  // "login" is a copy of it.
  std::vector<std::string> FSecretStems;
  std::vector<std::string> FSecretFolders;
  // The device and inode of every configured secret file there was at the
  // start: the same file under any other path.
  std::vector<std::pair<uint64_t, uint64_t>> FSecretIds;
  // Resolved "log_snapshots" under the snapshot base.
  std::string FSnapshotRoot;
  // ProgramLogs, absolute and in normal form.
  std::vector<std::string> FProgramLogs;
  platform::TMutex FCopyLock;  // lock-only: one snapshot measured and copied at a time keeps the bound
  mutable platform::TMutex FLock;
  pugi::xml_document FDoc GUARDED_BY(FLock);
  // "<server>/<module>" NUL mask of every entry of FDoc (the mask's
  // file-name part without regard to case, as files are matched).
  std::unordered_set<std::string> FKeys GUARDED_BY(FLock);
  // The masks of the program's own entries (AddLocked with own).
  std::unordered_set<std::string> FOwnMasks GUARDED_BY(FLock);
  // Per caller the entries it registered (callers with none are not kept).
  std::unordered_map<std::string, int64_t> FCallerCounts GUARDED_BY(FLock);
  // What the entries of all callers cost together.
  int64_t FCallerBytes GUARDED_BY(FLock) = 0;
  // Grows with every change of the registered entries or their names.
  uint64_t FGeneration GUARDED_BY(FLock) = 0;
  std::string FServerName GUARDED_BY(FLock);
  std::string FProviderType GUARDED_BY(FLock);
  std::vector<std::pair<std::string, ISnapshotMakerPtr>> FMakers GUARDED_BY(FLock);
  bool FFunctionsRegistered GUARDED_BY(FLock) = false;
};
using TTechDataRegistryPtr = TIntfPtr<TTechDataRegistry>;

// The module start: the registry in place of the foundation's recording
// one, area 37 quiet unless switched on. Answers the start line.
std::string InitTechDataModule(TTechDataEnv env);
void DoneTechDataModule();
// The registry of the module start (null before it).
TTechDataRegistryPtr TechDataRegistryObject();
// Removes the copies of snapshots older than their keeping time; the
// module's own thread calls it as they come due.
void SweepSnapshots();
// Waits until the monitoring agent's list due by SaveRegisteredDataToJSONLater
// is written (tests).
void WaitTechDataSaved();

// The room a "LogMakeSnapshot" answer keeps in its frame besides the data:
// its status, the id, the file's name (a name is at most 255 bytes on the
// file systems), size and count, and their tags and lengths.
constexpr int64_t kSnapshotAnswerRoom = 4096;
// Most bytes of a copy one "LogMakeSnapshot" answer carries: what one
// kernel frame carries less that room (16 MiB less 4 KiB, 16,773,120
// bytes). A name longer than the room allows cuts the chunk by as much:
// the answer always fits its frame.
constexpr int64_t kSnapshotChunkBytes = int64_t{kestrix::kMaxFrameBody} - kSnapshotAnswerRoom;

// "LogMakeSnapshot" (id, module, file index, offset) -> (id, file name,
// data, file size, file count); "LogDeleteSnapshot" (id). Only snapshots in
// the process-wide list are served. A copy is removed once every byte of it
// has been handed out, that is once the answers that hold its bytes from
// the first to the last have been written whole into the callers'
// connections (ctx.OnAnswerSent): an answer the kernel could not write, or
// whose connection it had seen end, hands out nothing. Written is not read:
// a caller that closed its connection just before may not have it, and
// nothing it sends says so; such a caller makes a new snapshot. Asking again at or past its end answers its size, asking again
// for its bytes fails. A call reads no more of the copy than its chunk.
void VarRecLogMakeSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);
void VarRecLogDeleteSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);

}  // namespace qv
