#pragma once
// Watching the own station while the program runs: a change that makes a
// restart necessary (the station deactivated, its network or cash-server
// name changed, an item filed under it changed) is logged and handed to the
// program, which shows its message and ends.
#include <functional>
#include <string>

namespace qv {

struct TStationStop {
  std::string Message;  // the text to show
  // false: the station record itself (end with status 1); true: its
  // configuration (end normally, or so that the service manager restarts it).
  bool Configuration = false;
};
using TStationStopHandler = std::function<void(const TStationStop&)>;

// Starts watching the current station (the handlers run in the task
// library's synchronised context); serverName and cashServer are what the
// station must keep (an empty cash server is not compared). The items filed
// under the station are listed now. Nothing without a current station.
void WatchOwnStation(const std::string& serverName, const std::string& cashServer, TStationStopHandler stop);
void StopWatchingOwnStation();

}  // namespace qv
