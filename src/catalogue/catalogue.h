#pragma once
// What the start-up reads of the reference catalogue: the own station, its
// cash group and the referent items it checks.
#include <functional>
#include <optional>
#include <string>

namespace qv {

// The fields of the own station record that the shell reads.
struct TStationInfo {
  std::string Name;
  std::string NetName;
  int AfterShiftClosure = 0;  // see TAfterShiftClosure
  std::string HTTPBindAddr;
  int HTTPServPort = 0;
  bool HTTPGetAvail = false;
};

// What the station does when the cash server closes its shift.
enum TAfterShiftClosure : int { ascContinue = 0, ascReboot = 1, ascShutdown = 2, ascQuitToOS = 5 };

class ICatalogue {
 public:
  virtual ~ICatalogue() = default;
  virtual std::optional<TStationInfo> GetCurrentStation() = 0;
  // The network name of the current cash group; nullopt without one.
  virtual std::optional<std::string> GetCurrentCashGroupNetName() = 0;
  virtual void SetStationStarted(bool started) = 0;
  // Whether reference collection refNo holds an item with that ident.
  virtual bool FindReferentItem(int refNo, int ident) = 0;
  // Watches the own station for changes that end the program (the
  // station's name, serverName, and its cash server, cashServer, must stay;
  // an empty cash server is not compared): stop gets the message to show
  // and whether the change was of the station's configuration.
  virtual void WatchOwnStation(const std::string& serverName, const std::string& cashServer,
                               std::function<void(const std::string& message, bool configuration)> stop) {}
  virtual void StopWatchingOwnStation() {}
};

}  // namespace qv
