#pragma once
// The technical-data registry: which log files each module writes (log
// providers), snapshot makers, and the ways out: the "Logs" document (the
// "/techData.xml" page and the cash server), snapshots (copies of a
// module's logs fetched in chunks by "LogMakeSnapshot") and their deletion.
//
// Only files inside the configured log roots are registered or copied: a
// mask is the way a caller names files to hand out, and without the check
// any file the program can read would be one request away.
#include <functional>
#include <string>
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

struct TTechDataEnv {
  // Folders whose files may be handed out (canonical or not; resolved here).
  std::vector<std::string> LogRoots;
  // Where "log_snapshots/<server>" is made.
  std::string SnapshotBase;
  // The cash server, for "send to server" without a name.
  std::function<std::string()> CashServer;
  // Whether Init registers the remote functions (the program: yes).
  bool RegisterFunctions = true;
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
  void RegisterSnapshot(ISnapshotMakerPtr maker, const std::string& module, const std::string& caption,
                        const std::string& mask);
  // The "Logs" document; raises ETechDataException before Init.
  std::string GetRegisteredData();
  void IntMakeSnapshot(const std::string& module, std::vector<std::string>& sources, std::vector<std::string>& copies);
  // The "Snapshots" document of a new snapshot of module.
  std::string MakeSnapshot(const std::string& module);
  // "LogRegister" with the "Logs" document to server (empty: the cash
  // server); failures are logged and go no further.
  void SendToServer(const std::string& server);
  std::string ServerName() override;
  std::string SnapshotFolder();
  // Whether path (a file or a mask's folder) lies inside a log root.
  bool InsideRoots(const std::string& path) const;

  // The caption a snapshot's log entry gets.
  static std::string SnapshotCaption(const std::string& caption);

 private:
  bool AddLocked(const std::string& module, const std::string& mask, const std::string& labels) REQUIRES(FLock);
  TTechDataEnv FEnv;
  std::vector<std::string> FRoots;
  platform::TMutex FLock;
  pugi::xml_document FDoc GUARDED_BY(FLock);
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

// Most bytes one "LogMakeSnapshot" call returns.
constexpr int64_t kSnapshotChunkBytes = 104857600;

// "LogMakeSnapshot" (id, module, file index, offset) -> (id, file name,
// data, file size, file count); "LogDeleteSnapshot" (id).
void VarRecLogMakeSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);
void VarRecLogDeleteSnapshot(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results);

}  // namespace qv
