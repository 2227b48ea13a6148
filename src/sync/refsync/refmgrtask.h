#pragma once
// The reference manager's network face: one task per process that follows
// the kernel's station events (a station gone, a station connected, the node
// stopping) and the change events of listened collections, and the functions
// every station answers about its reference data (its clock, the address of
// its uplink, the data versions of its collections).
// Contract: docs/reference-data.md "The reference manager".
#include <cstdint>
#include <functional>
#include <string>

#include "refs/model/refserver.h"
#include "refs/model/refsyncintf.h"

namespace qv {

// The task's name is this followed by the manager's name.
inline constexpr const char* kRefManagerTaskPrefix = "Reference manager task ";
// The signal that arms resynchronisation after a station connects (value 1).
inline constexpr int32_t kRefManagerArmSignal = 0x8000;

// What the manager takes from the program: the name of this station's
// uplink server (the cash server).
struct TRefManagerSettings {
  std::function<std::string()> UplinkServer;
};
void SetRefManagerSettings(TRefManagerSettings settings);

// Starts the manager under name (empty: the station's own net name):
// refuses a name of 256 characters or more (449) and a second manager of
// the same name (435); registers the clock, uplink and version-list
// functions; starts the task (armed when armReconnect) and listens, for
// this station, to kernel events 7, 4 and 2. True when all of that worked.
bool StartReferenceManager(bool serverMode, const std::string& name, bool armReconnect);
// Marks the registry stopping, waits for a running commit of a station,
// resets the call counter of the reference server's functions (counting the
// stop) and ends the task (when one runs).
void StopReferenceManager();
// How often a stop found the reference server's functions registered.
int32_t ReferenceManagerStopCount();
// Every collection has loaded: the network synchroniser tells every
// station (user event 199) and this one serves its collections from now on
// ("RefGetCollection" waits until then).
void ReferencesLoaded();

// What the program's stop sequence reaches of the manager.
class TRefSyncService : public IRefSync {
 public:
  void SetReferenceManagerStopping() override;
  int OpenServerTransactions() override;
  void StopReferenceManager() override;
  std::string FormatVersionText(const std::string& version) override;
};
// The task's id, or -1 when none runs.
int32_t ReferenceManagerTask();

// The uplink address at a level: below 0 and 0 answer fixed texts, 1 the
// peer address of this station's connection to its uplink server, a higher
// level asks the uplink server for level - 1.
std::string GetUplinkPeerAddress(int32_t level);

// The answer of "refGetCollectionsVersionList": each entry of the comma
// list (a collection's name, or its number) with its data version, 70504
// for a collection that is not here, in the given order. A number is looked
// up for a client of that program version (empty: current).
std::string CollectionsVersionList(const std::string& list, const std::string& clientVersion = {});

}  // namespace qv
