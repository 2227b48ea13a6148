#pragma once
// The reserve cash server. A station works with one cash server, its uplink;
// when a reserve is configured and the main server stops answering while the
// reserve answers, the station moves to the reserve: its reference data is
// reloaded from there and it listens to the reserve's events. The switcher
// chooses the uplink at start, starts the reconnect task when the uplink
// goes away, performs the switch and keeps the choice in the configuration
// file, so that the next start begins where this one ended.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/log/sysnotify.h"
#include "kernel/kernelintf.h"
#include "platform/mutex.h"

namespace qv {

// What the switcher reaches beyond the kernel; an empty function does nothing
// (answers false or empty).
struct TReserveSwitchEnv {
  IKernel* Kernel = nullptr;
  // The third value of "VarRecGetShiftInfo" of the server (raises on failure).
  std::function<int64_t(const std::string& server)> ShiftInfo;
  // The process-wide uplink server name changes.
  std::function<void(const std::string& server)> SetUplink;
  // Whether this station has a record in the reference data.
  std::function<bool()> HasStationRecord;
  // The net name of the station of the reserve cash group this station's
  // record names (empty: no reserve group).
  std::function<std::string()> ReserveGroupServer;
  // The steps of the switch that belong to the cash state and the reference
  // data: the current order cleared, the current cash group cleared, the
  // collections re-pointed to the server and reloaded (with what follows a
  // load), the station's own cash group made current again.
  std::function<void()> ClearCurrentOrder;
  std::function<void()> ClearCashGroup;
  std::function<bool()> JournalReplication;
  std::function<void(const std::string& server)> ReloadReferences;
  std::function<void()> SetStationCashGroup;
  // The login state "ReconnectTask" while the reconnect task runs.
  std::function<void(bool active)> SetReconnectState;
  // Whether the program is stopping (the reconnect task ends then too).
  std::function<bool()> Stopping;
  // How long the switch waits for the replication's new configuration.
  int ConfigUpdateWaitMs = 60000;
};

inline constexpr const char* kConfigUpdatedNotification = "qv7.app.config.updated";
inline constexpr const char* kSwitchToReserveNotification = "qv7.app.switch.to.reserver";

class TReserveCashServerSwitcher {
 public:
  // Reads the configuration, chooses the uplink server (pinging the main
  // and the reserve server when a reserve is configured) and starts
  // listening to the uplink's shift closure and to station disconnections.
  TReserveCashServerSwitcher(std::string configFile, TReserveSwitchEnv env);
  // Stops the subscriptions and ends a running reconnect task.
  ~TReserveCashServerSwitcher();
  TReserveCashServerSwitcher(const TReserveCashServerSwitcher&) = delete;
  TReserveCashServerSwitcher& operator=(const TReserveCashServerSwitcher&) = delete;

  bool IsOnReserve() const;
  // Stores a changed value and writes it to the configuration file.
  void SetOnReserve(bool value);
  void SwitchToReserve();
  int32_t GetReserveTimeout() const { return FReserveTimeout; }
  // The configured reserve, else the net name of the station of this
  // station's reserve cash group (then kept).
  std::string GetReserveServer();

  std::string MainServer() const { return FMainServer; }
  std::string UplinkServer() const;
  // Whether a reconnect task runs now.
  bool ReconnectRunning() const;
  // Waits until no reconnect task runs (tests, the end of the program).
  void WaitReconnectEnd();

  // The kernel's events, as its handlers get them.
  void OnShiftEvent(const TEventBlock& block);
  void OnStationGone(const TEventBlock& block);

 private:
  class TListener;
  void ChooseAtStart();
  void Listen(bool onReserve);
  void Reconnect();
  void WriteConfig();
  bool Ping(const std::string& server) const;
  void SetUplinkServer(const std::string& server);
  // Sleeps ms of the clock; true when the switcher was told to stop.
  bool SleepUnlessStopped(int64_t ms);

  std::string FConfigFile;
  TReserveSwitchEnv FEnv;
  std::string FMainServer;
  std::string FReserveServer GUARDED_BY(FLock);
  int32_t FReserveTimeout = 5000;
  std::atomic<bool> FOnReserve{false};
  std::atomic<bool> FUpdateMark{false};
  mutable platform::TMutex FLock;
  std::string FUplink GUARDED_BY(FLock);
  // The reconnect task: one at a time, told to stop by FStop.
  std::thread FReconnect GUARDED_BY(FLock);
  bool FReconnectRunning GUARDED_BY(FLock) = false;
  std::atomic<bool> FStop{false};
  platform::TMutex FWaitLock;  // lock-only: the reconnect task's sleep, woken by the stop
  std::condition_variable FWake;
  // Serialises writes of the configuration file.
  platform::TMutex FWriteLock;  // lock-only: one rewrite of the configuration file at a time
  int FListenerSlot = -1;
};

}  // namespace qv
