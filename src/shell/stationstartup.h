#pragma once
// The station start-up: joins the suite's network under the station's name,
// greets the cash server, opens the local reference databases, creates and
// loads the reference data and binds the station; then the station's own
// devices (shell/stationdevices.h).
#include <functional>
#include <memory>
#include <string>

#include "catalogue/stationrefs.h"
#include "devices/stationdevs.h"
#include "platform/eventloop.h"
#include "shell/handshake.h"
#include "shell/refdb.h"
#include "shell/shellintf.h"
#include "shell/stationdevices.h"

namespace qv {

// A station the cash-station list does not hold, even on the second look.
constexpr int kStationNotFoundCode = 4114;
// The part that does not serve while the start waits for the cash server.
constexpr const char* kCashServerPart = "cash server";
// Pause before the second look for the own station.
constexpr int kStationLookupRetryMs = 10000;

struct TStationStartupDeps {
  IKernel* Kernel = nullptr;
  IErrorManager* Errors = nullptr;
  ITaskHost* Tasks = nullptr;
  IStationReferences* Refs = nullptr;
  IStationDeviceData* DeviceData = nullptr;
  IHandshakePeer* Peer = nullptr;
  // Step of joining the network (station, configuration): checks the name
  // of a kernel already running and starts one; nullptr: nothing to join.
  std::function<bool(const std::string& station, const TIniFile& ini)> JoinNetwork;
  // Called once the references have loaded (nullptr: nothing to tell).
  std::function<void()> ReferencesLoaded;
  // The executable's folder (the default of Config/BasePath).
  std::string ExeFolder;
  platform::TSystemClockSetter* ClockSetter = nullptr;  // nullptr: the system's
  std::function<void(int ms)> Sleep;                    // nullptr: TaskSleep
  // The wait before the station is looked up a second time.
  int StationLookupRetryMs = kStationLookupRetryMs;
  // Whether the program is being stopped: the handshake starts no attempt
  // and the start-up no step after it.
  std::function<bool()> Cancelled;
  std::function<platform::TMemoryStatus()> Memory;      // nullptr: the machine's
  // Receives the status line as it grows; nullptr: the service manager's status.
  std::function<void(const std::string& line)> StatusSink;
  // The cash server once the network clients are set up (they may choose
  // the reserve); nullptr: the configured one.
  std::function<std::string()> UplinkServer;
};


// Waits ms while the loop goes on handling its messages (the status view,
// the stop signals); returns early once the loop is terminated.
void SleepPumpingLoop(platform::TEventLoop& loop, int ms);

class TStationStartup : public IStationStartup {
 public:
  explicit TStationStartup(TStationStartupDeps deps);
  ~TStationStartup() override;

  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override;
  void DoneDevices() override;
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override;
  void OpenDrawer(int deviceIdent, int employeeIdent) { FDevices->OpenDrawer(deviceIdent, employeeIdent); }

  bool ServerHandshake(const std::string& versionText, int value);
  // The reference and the local database under Config/BasePath (default:
  // the executable's folder) of kind Config/DataBaseKind, with the password
  // of ReadDatabasePassword (shell/refdb.h).
  bool InitReferenceDatabases(const TIniFile& ini, const std::string& station, const std::string& server,
                              const std::string& changeLogFolder);
  void InitRefChangeLogs(const std::string& folder);
  // Forwards a value to the reference change log (the device subsystem's notes).
  void NotifyChangeLog(const std::string& value) { FDeps.Refs->NotifyChangeLog(value); }
  // The start-up status: text appended to the current line (a new line
  // begins after a text written with newLine); to log area 43 when toLog.
  void StationStatus(const std::string& text, bool newLine, bool toLog);
  const std::string& StatusLine() const { return FStatusLine; }
  TStationDevices& Devices() { return *FDevices; }
  bool Replicated() const { return FReplicated; }

 private:
  THandshake Handshake() const;
  void Sleep(int ms);
  // Whether the program is being stopped (FDeps.Cancelled).
  bool Stopped() const;

  TStationStartupDeps FDeps;
  std::unique_ptr<TStationDevices> FDevices;
  std::string FServer;
  // Where the configuration gives the cash server's address: the key of
  // [KESTRIX] named like it, its value and the file.
  std::string FServerAddress, FConfigFile;
  bool FNoSetSysTime = false;
  bool FReplicated = false;
  std::string FStatusLine;
  bool FLineEnded = true;
  std::string FBaseFolder;
};

// The station without the network kernel: of the network start-up only what
// needs no cash server (the configured error numbers, the start line in the
// log), then the station's own devices as with the kernel.
class TLocalStation : public IStationStartup {
 public:
  // refs: the version text's form and, at the end of the devices, what the
  // start-up kept until then.
  TLocalStation(IErrorManager& errors, ITaskHost& tasks, IStationDeviceData& data, IStationReferences& refs);
  ~TLocalStation() override;

  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override { return FDevices->InitDevices(deviceSignalsTask); }
  void DoneDevices() override { FDevices->DoneDevices(); }
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override {
    return FDevices->FindCookCallConfig(key, kind, ident, text);
  }
  TStationDevices& Devices() { return *FDevices; }

 private:
  IErrorManager& FErrors;
  IStationReferences& FRefs;
  std::unique_ptr<TStationDevices> FDevices;
};

}  // namespace qv
