#pragma once
// What the start-up reads of the reference catalogue: the own station, its
// cash group and the referent items it checks.
#include <functional>
#include <optional>
#include <string>

#include "refs/values/qv7types.h"

namespace qv {

// The fields of the own station record that the shell reads.
struct TStationInfo {
  std::string Name;
  std::string NetName;
  int AfterShiftClosure = 0;  // a tAfterShiftClosure
  std::string HTTPBindAddr;
  int HTTPServPort = 0;
  bool HTTPGetAvail = false;
  int Ident = 0;
};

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
