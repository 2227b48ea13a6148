#pragma once
// The main window: receives the start message, runs the server's start-up in
// its fixed order, keeps the status of the devices and of the connection to
// the cash server, listens to the cash server's shift and self-update events
// and carries the shutdown request. On Linux it has no window of its own: the
// console status view (shell/statusview.h) shows it.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "kernel/cashevents.h"
#include "platform/eventloop.h"
#include "shell/shellintf.h"

namespace qv {

class TCommandLine;
class TIniFile;

// The window message that starts the server.
constexpr int WM_START_SERVER = 0x1400;
// Task signals of the device-signal task.
constexpr uint32_t kCookCallSignal = 33031;

// Configuration values read at start.
struct TStartupSettings {
  std::string Station = "ST01";
  std::string Server = "CARVANE";
  bool DebugKbd = true;
  int HttpAuthMode = 0;
  bool UseOldSSL23 = false;
  std::string TLSVersionMinimum;
  int KestrixTestMessages = 0;
};

// What change of the own station ended the program.
enum class TStationChange { None, Station, Configuration };

class TfmMorlexers {
 public:
  TfmMorlexers(const TShellServices& services, platform::TEventLoop& loop, const TCommandLine& cmd);
  ~TfmMorlexers();  // FormDestroy: the first half of the shutdown
  TfmMorlexers(const TfmMorlexers&) = delete;
  TfmMorlexers& operator=(const TfmMorlexers&) = delete;

  // What ends the program once the HTTP server is stopped: the launcher sets
  // it (end the message loop, or stop the service).
  std::function<void()> TerminateApplication;
  // Called on the main thread whenever the shown state changed.
  std::function<void()> OnChanged;

  // The start message.
  void WMStartServer();
  // The one way to end the program from inside.
  void RequestShutdown();
  // Ends the program when the own station changes under it.
  void WatchOwnStation();
  void Timer1Timer();
  void btnShutDownClick() { RequestShutdown(); }
  void miShutDownClick() { RequestShutdown(); }
  void btnRestoreClick();
  // Closing only minimises; answers whether the window may close (never).
  bool FormClose();

  // Event handlers (on the kernel's threads).
  void OnCashServerShiftEvent(const TEventBlock& block);
  void OnSelfUpdateEvent(const TEventBlock& block);
  // One signal of the device-signal task.
  void DispatchDeviceSignal(const TTaskSignal& signal);

  // Shown state (main thread).
  const std::string& Caption() const { return FCaption; }
  const std::string& Label1() const { return FLabel1; }
  bool Visible() const { return FVisible; }
  bool Enabled() const { return FEnabled; }
  bool Timer1Enabled() const { return FTimer != 0; }
  bool StartupFailed() const { return FStartupFailed; }
  // A stop ended the start before it completed (no failure).
  bool StartupStopped() const { return FStartupStopped; }
  // The failure that ended the start-up (plain text); empty without one.
  const std::string& FailureText() const { return FFailureText; }
  bool ShutdownRequested() const { return FShutdownRequested; }
  TStationChange StationChange() const { return FStationChange; }
  int GridRowCount() const { return FGridRows; }
  // The devices' grid: each device's configured name first, then its
  // driver and number, its lock, its state as last known with its time, and
  // (the last column) what went wrong when something did.
  static constexpr int GridColumnCount = 8;
  static constexpr int GridTimeColumn = 6;
  static const char* const GridHeader[GridColumnCount];
  static const int GridColumnWidths[GridColumnCount];  // in pixels
  // The printers' column (IPrinters::GetPrintersGridText) each column shows.
  static const int GridSourceColumn[GridColumnCount];
  // Row 0 is the header; other rows the devices' text.
  std::string GridText(int row, int column) const;
  const TStartupSettings& Settings() const { return FSettings; }
  int HttpPortInUse() const { return FHttpPort; }

 private:
  // Returns false when a restart after an update makes the start end here.
  bool CheckSelfUpdateAtStart();
  // A stop ended the start: logged and shown as a stop.
  void ReportStartupStopped();
  void InitServer();
  void StartPrintersAndAnnounce();
  void StartHTTPServer();
  void RaiseLastError();
  void Changed();

  TShellServices FServices;
  platform::TEventLoop& FLoop;
  const TCommandLine& FCmd;
  TStartupSettings FSettings;
  std::string FExeFolder;
  std::string FLogFile;
  std::string FCaption = "Quorvel 7 printers";
  // Says "connected" only once the timer has seen a connection.
  std::string FLabel1 = "Server not connected yet";
  bool FVisible = false;
  bool FEnabled = true;
  bool FStartupFailed = false;
  bool FStartupStopped = false;
  std::string FFailureText;
  bool FShownConnected = false;
  std::atomic<bool> FShutdownRequested{false};
  std::atomic<TStationChange> FStationChange{TStationChange::None};
  bool FStarted = false;
  uint32_t FTimer = 0;
  int FGridRows = 2;
  int FHttpPort = 0;
  TTaskHandle FDeviceTask = 0;
  TTaskHandle FPingTask = 0;
  uint32_t FShiftHandle = 0, FUpdateHandle = 0;
  bool FListening = false;
};

// One signal of the device-signal task: card-reader input goes to the
// card-reader processing, a cook's call to the waiters of the cash group.
void DispatchDeviceSignal(const TShellServices& services, const TTaskSignal& signal);
// The task bodies: wait for a signal and dispatch it; ping the cash server every 3000 ms.
void DeviceSignalsDispatcherTask(const TShellServices& services, ITaskContext& ctx);
void PingServerTask(IKernel& kernel, const std::string& server, ITaskContext& ctx);

// The error logs (ERRORLOG and the log keys of section Config) from the
// configuration file; answers the log file's full path (empty: none).
std::string ApplyErrorLogSettings(const TIniFile& ini);
// The task watchdog (WatchdogTimeout, armed when above 0).
void ApplyWatchdogSetting(const TIniFile& ini);
// The settings of the start-up read from a configuration file.
TStartupSettings ReadStartupSettings(const TIniFile& ini);
// Milliseconds of a date-time value (days since 1899-12-30).
int64_t DateTimeToMs(double dateTime);
// The present local date-time (days since 1899-12-30).
double NowDateTime();

}  // namespace qv
