#pragma once
// The technical-data registry: which log files each module writes (log
// providers), snapshot makers, and the ways out: the "Logs" document (the
// "/techData.xml" page and the cash server), snapshots (copies of a
// module's logs fetched in chunks by "LogMakeSnapshot") and their deletion.
//
// Only files inside the configured log roots are registered or copied, and
// never a secret (IsSecretFile): a mask is the way a caller names files to
// hand out, and without the checks any file the program can read would be
// one request away. Copies are kept no wider than their sources, the
// snapshot folder is bounded, and copies go once fetched or grown old.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "base/log/techdata.h"
#include "base/object/stdtypes.h"
#include "kernel/modvane.h"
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

// The snapshot folder's default bound (all copies together) and how long a
// copy is kept at most when nobody fetches it to its end.
constexpr int64_t kDefaultSnapshotMaxBytes = 256LL * 1024 * 1024;
constexpr int64_t kDefaultSnapshotKeepMs = 60LL * 60 * 1000;
// The most log entries one caller of "RegisterLogs" may have registered.
constexpr int64_t kDefaultCallerLogEntries = 1000;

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
  // The most bytes all copies in the snapshot folder take together: a
  // snapshot that would go beyond is refused.
  int64_t SnapshotMaxBytes = kDefaultSnapshotMaxBytes;
  // Copies older than this (milliseconds of the process clock) are removed.
  int64_t SnapshotKeepMs = kDefaultSnapshotKeepMs;
  // The most entries one caller (a station, a user) may have registered
  // through AddCallerLogProviders.
  int64_t MaxCallerEntries = kDefaultCallerLogEntries;
};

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
  // naming the first entry whose mask is refused (MaskAllowed), or when
  // the caller would have more than MaxCallerEntries entries registered
  // (an entry registered already counts once). Each entry costs about the
  // same however many are registered: a mask's folder is resolved once
  // per call, a registered entry is found by its key.
  void AddCallerLogProviders(const std::string& caller, const std::vector<TLogProviderEntry>& entries);
  // The entries caller has registered.
  int64_t CallerEntryCount(const std::string& caller);
  void RegisterSnapshot(ISnapshotMakerPtr maker, const std::string& module, const std::string& caption,
                        const std::string& mask);
  // The "Logs" document; raises ETechDataException before Init.
  std::string GetRegisteredData();
  // Copies the module's files into the snapshot folder and keeps the
  // snapshot in the process-wide list; answers its id.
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
  // a caller's request does not wait for the disk.
  void SaveRegisteredDataToJSONLater();
  std::string DefaultJSONFile() const;
  std::string SnapshotFolder();
  // Whether path (a file or a mask's folder) lies inside a log root.
  bool InsideRoots(const std::string& path) const;
  // Whether a mask may be registered: its folder inside a log root and out
  // of the snapshot folder, its file-name part no secret.
  bool MaskAllowed(const std::string& mask) const;
  // Whether a file may be copied: inside a log root, out of the snapshot
  // folder and the secret folders, no secret by its name or its target's
  // name, not one of the configured secret files (nor a name that differs
  // from one only by trailing dots, blanks or "~"), and a file of one name
  // only: a hard link may be a secret under another name.
  bool FileAllowed(const std::string& path) const;

  // The caption a snapshot's log entry gets.
  static std::string SnapshotCaption(const std::string& caption);

 private:
  bool AddLocked(const std::string& module, const std::string& mask, const std::string& labels) REQUIRES(FLock);
  // AddLocked of a mask already judged allowed; true when it was new.
  bool AppendLocked(const std::string& module, const std::string& mask, const std::string& labels) REQUIRES(FLock);
  // The keys of the registered entries again (after the modules were renamed).
  void RekeyLocked() REQUIRES(FLock);
  // How many of the keys are not registered yet (each once); fresh[i]:
  // key i is one of them.
  int64_t CountNewLocked(const std::vector<std::string>& keys, std::vector<bool>& fresh) REQUIRES(FLock);
  bool Secret(const std::string& resolved) const;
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
  // Resolved "log_snapshots" under the snapshot base.
  std::string FSnapshotRoot;
  platform::TMutex FCopyLock;  // lock-only: one snapshot measured and copied at a time keeps the bound
  platform::TMutex FLock;
  pugi::xml_document FDoc GUARDED_BY(FLock);
  // "<server>/<module>" NUL mask of every entry of FDoc.
  std::unordered_set<std::string> FKeys GUARDED_BY(FLock);
  // Per caller the entries it registered.
  std::unordered_map<std::string, int64_t> FCallerCounts GUARDED_BY(FLock);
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

// Most bytes one "LogMakeSnapshot" call returns.
constexpr int64_t kSnapshotChunkBytes = 104857600;

// "LogMakeSnapshot" (id, module, file index, offset) -> (id, file name,
// data, file size, file count); "LogDeleteSnapshot" (id). Only snapshots in
// the process-wide list are served; a copy is removed once every byte of it
// has been handed out (asking again at or past its end answers its size,
// asking again for its bytes fails).
void VarRecLogMakeSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);
void VarRecLogDeleteSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);

}  // namespace qv
