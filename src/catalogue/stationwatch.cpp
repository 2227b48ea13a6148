/*
 * Listens for changes in the stations reference and the collections under it, picks out those that
 * matter to the current station, logs them and hands a message to the program's stop handler.
 * Start stores the expected names and the items under the station, then subscribes; StationChanged
 * and ConfigurationChanged filter what arrives, and both end in Fire. The names, items and handler
 * are shared under FLock. Stop undoes the subscriptions, and Start calls it first.
 */
#include "catalogue/stationwatch.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/errors/errors.h"
#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "catalogue/stations.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


// The change's value is the index into the table, so the names must stand in the order of
// TNotifyChangeType. With 21 names, value 2 gives "nDeleted" and value 21, past the end, gives
// "21".
std::string ChangeKindName(TNotifyChangeType change) {
  static const char* const kNames[] = {
      "nInserted",        "nUpdated",           "nDeleted",          "nItemDestroied",         "nBlobChanged",
      "nOtherInfoChanged", "nUnlockedOnLogin",  "nParentChanged",    "nTreeChildAdded",        "nLeafChildAdded",
      "nTreeChildRemoved", "nLeafChildRemoved", "nCollectionLoaded", "nCollectionDestroied",   "nPriorityOrderChanged",
      "nAddedAsChild",     "nRefPropsChanged",  "nRefPropsValuesChanged", "nDeletedAsChild", "nLeafAdded",
      "nLeafRemoved"};
  size_t i = static_cast<size_t>(change);
  return i < std::size(kNames) ? kNames[i] : std::to_string(i);
}

// A failing GetName must not stop the report: the caller still reaches Fire, with "Error" in place
// of the name.
std::string WatchedNameOf(TReferentItem* item) {
  if (!item) return "null";
  try {
    std::string name;
    item->GetName(name);
    return name;
  } catch (...) {  // catch-all: inspects
    // The catch-all also takes the exception that ends a task; it has to go on from here, or the
    // task would run on.
    RethrowIfTaskTerminate();
    return "Error";
  }
}

class TOwnStationWatcher : public TObject {
  QV_CLASS_INLINE(TOwnStationWatcher, TObject)
 public:
  void Start(const std::string& serverName, const std::string& cashServer, TStationStopHandler stop) {
    // Ending the old watch first keeps a second Start from subscribing twice. Without a current
    // station it also leaves no watch at all.
    Stop();
    TCashStation* station = GetCurrentStation();
    if (!station) return;
    auto* stations = dynamic_cast<TClassifier*>(FindReferenceByNumber(kRefStations));
    {
      platform::TLockGuard l(FLock);
      FServer = serverName;
      FCashServer = cashServer;
      FStop = std::move(stop);
      FItems.clear();
      // Idents are stored with their collection's number, so ident 7 of collection 12 is not taken
      // for ident 7 of collection 20.
      for (int32_t i = 0; i < GetLeafItemCount(station); ++i)
        if (TReferentItem* item = GetLeafItem(station, i); item && item->Collection())
          FItems.insert({item->Collection()->Number(), item->GetIdent()});
    }
    if (stations) {
      // Subscribing comes after the block above, so a notification finds the names, handler and
      // items already set.
      stations->AddNotifyProc(2, NotifyMethod<&TOwnStationWatcher::StationChanged>(this));
      FWatched.push_back(stations);
      // The stations themselves are the station handler's; each other
      // collection once.
      for (int32_t i = 0; i < stations->LeafCollections().Count(); ++i)
        if (TReferentCollection* c = stations->LeafCollections().GetLeafCollection(i);
            c && c != stations && std::find(FWatched.begin(), FWatched.end(), c) == FWatched.end()) {
          c->AddNotifyProc(2, NotifyMethod<&TOwnStationWatcher::ConfigurationChanged>(this));
          FWatched.push_back(c);
        }
    }
  }
  void Stop() {
    for (TReferentCollection* c : FWatched)
      if (FindReferenceByNumber(c->Number()) == c) c->RemoveNotifyProcsOf(this);
    FWatched.clear();
    platform::TLockGuard l(FLock);
    FStop = nullptr;
  }

  void StationChanged(TReferentCollection*, int32_t ident, intptr_t, TReferentItem*, uint8_t,
                      TNotifyChangeType change, TReferentItem* item) {
    TCashStation* current = GetCurrentStation();
    if (!current || ident != current->GetIdent()) return;
    auto* station = dynamic_cast<TCashStation*>(item);
    std::string server, cashServer;
    {
      platform::TLockGuard l(FLock);
      server = FServer;
      cashServer = FCashServer;
    }
    // A null item or one of another class counts as deactivated, and so does a deletion even if
    // the item still has its active hierarchy.
    if (!station || change == nDeleted || change == nItemDestroied || !station->GetActiveHierarchy()) {
      Fire(Format("Station was deactivated: %s,%s", {WatchedNameOf(item), ChangeKindName(change)}),
           "Station was deactivated. Reboot system.", false);
      return;
    }
    // An edit that leaves the compared names alone is no reason to stop.
    if (SameText(station->GetNetName(), server) &&
        (cashServer.empty() || SameText(station->GetCashGroupNetName(), cashServer)))
      return;
    Fire(Format("Network station configuration was changed: %s,%s", {WatchedNameOf(item), ChangeKindName(change)}),
         "Network station configuration was changed. Reboot system.", false);
  }

  void ConfigurationChanged(TReferentCollection* collection, int32_t ident, intptr_t, TReferentItem*, uint8_t,
                            TNotifyChangeType change, TReferentItem* item) {
    TCashStation* current = GetCurrentStation();
    if (!current) return;
    // An item now filed under the station concerns it; any other only when
    // it was filed under it when the watch began.
    bool ours = false;
    // This reads the parent the item has now, which catches an item moved in; FItems catches one
    // moved out. Item 7 of collection 12, listed at the start and now under another station, fails
    // this test but is found as {12, 7}.
    if (auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item)) ours = named->GetMainParent() == current;
    // A change of the station reaches the items under it as a change of
    // their parent: that is the station handler's.
    if (ours && change == nParentChanged) return;
    if (!ours) {
      platform::TLockGuard l(FLock);
      ours = FItems.count({collection->Number(), ident}) != 0;
    }
    if (!ours) return;
    Fire(Format("Station configuration was changed: %s,%s", {WatchedNameOf(item), ChangeKindName(change)}),
         "Station configuration was changed. Reboot system.", true);
  }

 private:
  void Fire(const std::string& logLine, const std::string& message, bool configuration) {
    LogMessage(kLogAreaStationStatus, logLine);
    TStationStopHandler stop;
    {
      // The handler is copied under the lock and called after its release, so it can itself stop
      // the watch, which takes FLock again.
      platform::TLockGuard l(FLock);
      stop = FStop;
    }
    if (stop) stop({message, configuration});
  }

  platform::TMutex FLock;
  std::string FServer GUARDED_BY(FLock);
  std::string FCashServer GUARDED_BY(FLock);
  TStationStopHandler FStop GUARDED_BY(FLock);
  std::set<std::pair<int32_t, int32_t>> FItems GUARDED_BY(FLock);
  std::vector<TReferentCollection*> FWatched;  // changed on the task thread only
};

TOwnStationWatcher gWatcher;

}  // namespace

void WatchOwnStation(const std::string& serverName, const std::string& cashServer, TStationStopHandler stop) {
  gWatcher.Start(serverName, cashServer, std::move(stop));
}

void StopWatchingOwnStation() { gWatcher.Stop(); }

}  // namespace qv
