/*
 * Decides which cash server the station works with, the main one or its reserve, and moves to the
 * reserve when the current one stays away. The constructor reads the settings, pings both servers
 * to choose one and registers for kernel events. When an event says that the current server is
 * gone, a single thread runs Reconnect, which pings it until it answers or, after the set time,
 * calls SwitchToReserve. FOnReserve goes with a flag in the configuration file, so the choice can
 * last over a restart. FLock guards the server names and the thread's state, FWaitLock the sleeps
 * that a stop must cut short.
 */
#include "sync/uplink/reserveswitch.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/errors/logareas.h"
#include "base/io/inifile.h"
#include "base/errors/coded.h"
#include "base/object/intf.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "kernel/cashevents.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr size_t kMaxServer = 31;
constexpr int32_t kDefaultReserveTimeout = 5000;
// The station's status log: where the start says which server it works with.

std::string ServerName(std::string name) {
  // Names are held trimmed, in upper case and cut to 31 bytes, so that those from the file and
  // from the reserve group have one form.
  name = UpperCase(Trim(name));
  if (name.size() > kMaxServer) name.resize(kMaxServer);
  return name;
}

}  // namespace

// The listener of the replication's "configuration updated" notification.
class TReserveCashServerSwitcher::TListener : public TCountedIntf<ISysNotificationListener> {
 public:
  // The mark is held by reference, so the listener must be removed before the switcher is gone.
  explicit TListener(std::atomic<bool>& mark) : FMark(mark) {}
  void OnNotify(uint8_t kind, const std::string& routingKey, const std::string& text, IInterface*) override {
    // Sets the mark and wakes nobody; SwitchToReserve looks at it between short sleeps.
    if (kind == nkReplication && routingKey == kConfigUpdatedNotification && text == "qv7") FMark = true;
  }
  std::string GetName() override { return "TReserveCashServerSwitcher"; }

 private:
  std::atomic<bool>& FMark;
};

TReserveCashServerSwitcher::TReserveCashServerSwitcher(std::string configFile, TReserveSwitchEnv env)
    : FConfigFile(std::move(configFile)), FEnv(std::move(env)) {
  TIniFile ini(FConfigFile);
  std::string main = ini.ReadString("Reserve", "MainServer", "");
  // [Reserve] MainServer is read first because WriteConfig puts the reserve's name into [Config]
  // Server while the station is on the reserve.
  if (main.empty()) main = ini.ReadString("Config", "Server", "CARVANE");
  FMainServer = ServerName(main.empty() ? "CARVANE" : main);
  std::string reserve = ini.ReadString("Reserve", "ReserveServer", "");
  if (reserve.empty()) reserve = ini.ReadString("Config", "ReserveServer", "");
  int64_t timeout = ini.ReadInteger("Reserve", "ReserveServerTimeout", 0);
  // 0 stands for not set and leads on to [Config]. A negative value or one above INT32_MAX becomes
  // 5000 ms: -1 in [Reserve] gives 5000 without [Config] being read.
  if (timeout == 0) timeout = ini.ReadInteger("Config", "ReserveServerTimeout", kDefaultReserveTimeout);
  FReserveTimeout = timeout > 0 && timeout <= INT32_MAX ? static_cast<int32_t>(timeout) : kDefaultReserveTimeout;
  FOnReserve = ini.ReadBool("Reserve", "ReserveServerFlag", false);
  {
    platform::TLockGuard l(FLock);
    FReserveServer = ServerName(reserve);
  }
  FListenerSlot = TSysNotification::AddListener(ISysNotificationListenerPtr(new TListener(FUpdateMark)));
  // The choice comes before Listen, which registers the shift event for the chosen server and only
  // when FOnReserve is set.
  ChooseAtStart();
  Listen(FOnReserve);
}

TReserveCashServerSwitcher::~TReserveCashServerSwitcher() {
  if (FEnv.Kernel) FEnv.Kernel->StopListenObjectEvents(this);
  {
    // FStop is set under the lock that SleepUnlessStopped tests it under. Otherwise the notify
    // could fall between that test and the wait, and the sleep would last its full time.
    std::unique_lock<std::mutex> lk(FWaitLock.native());
    FStop = true;
  }
  FWake.notify_all();
  WaitReconnectEnd();
  // Removed after the thread has ended, as a switch under way still waits for the mark this
  // listener sets.
  if (FListenerSlot >= 0) TSysNotification::RemoveListener(FListenerSlot);
}

bool TReserveCashServerSwitcher::Ping(const std::string& server) const {
  // Without a name or a kernel the answer is no, so callers need no check of their own.
  return !server.empty() && FEnv.Kernel && FEnv.Kernel->RPCPing(server);
}

void TReserveCashServerSwitcher::SetUplinkServer(const std::string& server) {
  {
    platform::TLockGuard l(FLock);
    FUplink = server;
  }
  // Called without FLock, so the callback may itself ask for UplinkServer().
  if (FEnv.SetUplink) FEnv.SetUplink(server);
}

std::string TReserveCashServerSwitcher::UplinkServer() const {
  platform::TLockGuard l(FLock);
  return FUplink;
}

void TReserveCashServerSwitcher::ChooseAtStart() {
  // Set first, so that there is an uplink also when no reserve is known or a ping raises.
  SetUplinkServer(FMainServer);
  std::string reserve;
  {
    platform::TLockGuard l(FLock);
    reserve = FReserveServer;
  }
  if (reserve.empty()) return;
  try {
    const bool mainAnswers = Ping(FMainServer);
    const bool reserveAnswers = Ping(reserve);
    // With both servers silent the main one stays, and a flag left by the last run is cleared.
    // With both answering the main one is used, unless the flag is set and the reserve still has
    // an open shift.
    if (!mainAnswers && reserveAnswers) {
      LogMessage(kLogAreaStationStatus, "The main cash server " + FMainServer + " does not answer: working with the reserve " +
                                   reserve);
      SetUplinkServer(reserve);
      SetOnReserve(true);
    } else if (FOnReserve) {
      // The last run ended on the reserve: it stays the uplink while its
      // shift is open, else the station is back on the main server.
      if (reserveAnswers && FEnv.ShiftInfo && FEnv.ShiftInfo(reserve) > 0) {
        LogMessage(kLogAreaStationStatus, "The reserve cash server " + reserve + " keeps its open shift: working with it");
        SetUplinkServer(reserve);
      } else {
        SetOnReserve(false);
      }
    }
  } catch (const std::exception& e) {
    // The main server stays the uplink.
    LogMessage(kLogAreaStationStatus, std::string("The choice of the cash server failed: ") + e.what());
  } catch (...) {
    RethrowIfTaskTerminate();
    LogMessage(kLogAreaStationStatus, "The choice of the cash server failed");
  }
}

void TReserveCashServerSwitcher::Listen(bool onReserve) {
  if (!FEnv.Kernel) return;
  uint32_t handle = 0;
  // The shift closure only matters on the reserve (it ends the reserve's
  // turn), and the station gets on the reserve only at the start or by the
  // switch, which both listen again: on the main server nobody needs it.
  if (onReserve)
    FEnv.Kernel->ListenKernelEvent(kShiftClosureEvent, UplinkServer(), handle, this,
                                   [this](const TEventBlock& b) { OnShiftEvent(b); });
  // Reset so that the second registration does not start with a handle the first may have written.
  handle = 0;
  FEnv.Kernel->ListenKernelEvent(kestrix::kStationGoneEvent, FEnv.Kernel->ThisServer(), handle, this,
                                 [this](const TEventBlock& b) { OnStationGone(b); });
}

void TReserveCashServerSwitcher::OnShiftEvent(const TEventBlock& block) {
  // A closed shift ends the reserve's turn: the next start is on the main
  // server again.
  if (EventBlockInt(block, kEventHeaderSize + 4) == 1) SetOnReserve(false);
}

void TReserveCashServerSwitcher::OnStationGone(const TEventBlock& block) {
  const size_t offset = kestrix::kStationGoneNameOffset;
  if (offset >= block.size()) return;
  // The name is a length byte followed by its characters. The length is held to what the block has
  // left: with 5 bytes after the length byte, a length of 12 gives 5. The test above keeps the
  // subtraction from going below zero.
  const size_t n = std::min<size_t>(block[offset], block.size() - offset - 1);
  const std::string station(reinterpret_cast<const char*>(block.data()) + offset + 1, n);
  if (!SameText(station, UplinkServer())) return;
  platform::TLockGuard l(FLock);
  // One reconnect at a time: events during a run are dropped, as its loop goes on pinging anyway.
  if (FReconnectRunning || FStop) return;
  // The old thread clears FReconnectRunning in its last locked step, so seeing false under FLock
  // means it needs the lock no more and the join cannot deadlock. Assigning to a thread that is
  // still joinable would end the program.
  if (FReconnect.joinable()) FReconnect.join();  // the last one has ended
  FReconnectRunning = true;
  // Reset before the thread starts; done later, it could wipe out the signal of a short run.
  platform::ResetEvent(FReconnectDone);
  LogMessage(kLogAreaStationStatus, "The cash server " + station + " went away: Reconnect task started");
  FReconnect = std::thread([this] { Reconnect(); });
}

bool TReserveCashServerSwitcher::SleepUnlessStopped(int64_t ms) {
  platform::TClock& clock = platform::Clock();
  // The deadline is fixed at entry, so a wake-up without cause does not lengthen the sleep. The
  // result is true when a stop was asked for.
  const int64_t deadline = clock.NowMs() + ms;
  std::unique_lock<std::mutex> lk(FWaitLock.native());
  while (!FStop && clock.NowMs() < deadline) clock.WaitUntil(lk, FWake, deadline);
  return FStop;
}

bool TReserveCashServerSwitcher::ReconnectRunning() const {
  platform::TLockGuard l(FLock);
  return FReconnectRunning;
}

void TReserveCashServerSwitcher::WaitReconnectEnd() {
  // The switch runs its steps in the task thread and waits for each there:
  // a waiter on that thread keeps the tasks running until the reconnect task
  // is through, else the join below would wait for a step queued behind it.
  if (IsInTrustedThread() && ReconnectRunning()) WinWaitForMultipleObjects(1, &FReconnectDone, -1, true);
  std::thread t;
  {
    // Reconnect needs FLock up to its end, so the thread is moved out under the lock and joined
    // without it. A second caller finds an empty thread and returns.
    platform::TLockGuard l(FLock);
    t = std::move(FReconnect);
  }
  if (t.joinable()) t.join();
}

void TReserveCashServerSwitcher::Reconnect() {
  if (FEnv.SetReconnectState) FEnv.SetReconnectState(true);
  platform::TClock& clock = platform::Clock();
  const int64_t start = clock.NowMs();
  try {
    const std::string reserve = GetReserveServer();
    auto stopped = [this] { return FStop || (FEnv.Stopping && FEnv.Stopping()); };
    // With a time of 5000 and quick pings, the rounds fall at about 0, 1, 2, 3, 4 and 5 s, and the
    // reserve is first pinged in the last of these. If it is silent too, both are tried in each
    // further round. Without a reserve the loop runs until the server answers or a stop comes.
    while (!stopped() && !Ping(UplinkServer())) {
      if (!reserve.empty() && clock.NowMs() - start >= FReserveTimeout && Ping(reserve)) {
        SwitchToReserve();
        break;
      }
      if (SleepUnlessStopped(1000)) break;
    }
  } catch (const std::exception& e) {
    LogMessage(kLogAreaStationStatus, std::string("Reconnect task: ") + e.what());
  }
  if (FEnv.SetReconnectState) FEnv.SetReconnectState(false);
  // Flag and event change under one lock, so OnStationGone cannot reset the event between them.
  platform::TLockGuard l(FLock);
  FReconnectRunning = false;
  platform::SetEvent(FReconnectDone);
}

void TReserveCashServerSwitcher::SwitchToReserve() {
  const std::string reserve = GetReserveServer();
  if (reserve.empty()) return;
  LogMessage(kLogAreaStationStatus, "Switching to the reserve cash server " + reserve);
  if (FEnv.ClearCurrentOrder) FEnv.ClearCurrentOrder();
  SetUplinkServer(reserve);
  if (FEnv.ClearCashGroup) FEnv.ClearCashGroup();
  // The mark is cleared before the notification, so that an earlier update does not end the wait
  // and one that comes at once is not lost.
  if (FEnv.JournalReplication && FEnv.JournalReplication()) {
    // The replication finds its source on the new server first.
    FUpdateMark = false;
    TSysNotification::Notify(nkReplication, kSwitchToReserveNotification, reserve);
    platform::TClock& clock = platform::Clock();
    const int64_t deadline = clock.NowMs() + FEnv.ConfigUpdateWaitMs;
    // After ConfigUpdateWaitMs the switch goes on without the mark.
    while (!FUpdateMark && clock.NowMs() < deadline)
      if (SleepUnlessStopped(500)) break;
  }
  if (FEnv.ReloadReferences) FEnv.ReloadReferences(reserve);
  if (FEnv.SetStationCashGroup) FEnv.SetStationCashGroup();
  // The registrations are made anew because the shift event is bound to a server by name and must
  // now come from the reserve.
  if (FEnv.Kernel) FEnv.Kernel->StopListenObjectEvents(this);
  Listen(true);
  SetOnReserve(true);
}

bool TReserveCashServerSwitcher::IsOnReserve() const { return FOnReserve; }

void TReserveCashServerSwitcher::SetOnReserve(bool value) {
  // exchange returns the old value, so the file is written only on a change.
  if (FOnReserve.exchange(value) == value) return;
  WriteConfig();
}

std::string TReserveCashServerSwitcher::GetReserveServer() {
  {
    platform::TLockGuard l(FLock);
    if (!FReserveServer.empty()) return FReserveServer;
  }
  // The group is asked for without FLock, so another thread may have set the name meanwhile; the
  // test below lets the first one stand. An empty answer is not final: the next call asks again.
  std::string group = FEnv.ReserveGroupServer ? ServerName(FEnv.ReserveGroupServer()) : std::string();
  platform::TLockGuard l(FLock);
  if (FReserveServer.empty()) FReserveServer = group;
  return FReserveServer;
}

void TReserveCashServerSwitcher::WriteConfig() {
  // A station whose record names no reserve group keeps a configured
  // reserve in the file only when it has no record at all.
  const bool hasRecord = FEnv.HasStationRecord && FEnv.HasStationRecord();
  const std::string groupServer = hasRecord && FEnv.ReserveGroupServer ? FEnv.ReserveGroupServer() : std::string();
  if (hasRecord && groupServer.empty()) return;
  platform::TLockGuard w(FWriteLock);
  const std::string reserve = GetReserveServer();
  // Read under FWriteLock, so that of two changes close together the later write stores the newest
  // value.
  const bool onReserve = FOnReserve;
  TIniFile ini(FConfigFile);
  std::vector<TIniChange> changes;
  // A reserve already named in [Reserve] is left as it stands; one found in [Config] or through
  // the group is added.
  if (ini.ReadString("Reserve", "ReserveServer", "").empty()) changes.push_back({"Reserve", "ReserveServer", reserve});
  changes.push_back({"Reserve", "MainServer", FMainServer});
  changes.push_back({"Reserve", "ReserveServerFlag", onReserve ? "1" : "0"});
  changes.push_back({"Config", "Server", onReserve ? reserve : FMainServer});
  std::string error;
  if (!UpdateIniFile(FConfigFile, changes, error))
    LogMessage(kLogAreaStationStatus, "The reserve cash server's state was not saved: " + error);
}

}  // namespace qv
