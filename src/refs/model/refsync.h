#pragma once
// The reload of every collection synchronised with one reference server, the
// notifier of reference-property dependencies between collections and the
// subscriber clean-up of an owner. The synchronizer itself (TRefSynchronizer)
// and the notification lists are in refs/referent.h.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "refs/model/referent.h"

namespace qv {

// Called after each collection of the walk; clearing ok stops it.
using TSyncProgress = void (*)(void* userData, int32_t position, int32_t total, bool& ok);
// Reloads from serverName every loaded collection in sync mode 1 or 2 that
// needs it (onlyRemote: every remote one). Runs once at a time: a second
// call answers the last result at once, or with waitUntilDone after the
// running call ended. False when the server is not connected or a reload
// failed.
bool SynchronizeWith(const std::string& serverName, bool waitUntilDone, bool onlyRemote,
                     TSyncProgress progress = nullptr, void* userData = nullptr);

// Removes every subscriber entry of object from every registered collection.
void RemoveNotifyProcsOfOwner(TObject* object);
// The name of a TSynchroEventType for log lines.
std::string SynchroEventTypeName(uint8_t type);

// Tells collections whose items have reference properties that a collection
// those properties name has changed: nRefPropsChanged for the first linked
// collection of a kind, nRefPropsValuesChanged for the second. One per
// process (Instance), freed by Free at program end.
class TGeneratedPropsNotifier : public TObject {
  QV_CLASS(TGeneratedPropsNotifier, TObject)
 public:
  static TGeneratedPropsNotifier& Instance();
  static void Free();
  void Register(int32_t dependent, int32_t source1, int32_t source2);
  // Drops the dependent's pairs; subscriptions to the sources stay.
  void Unregister(int32_t dependent);
  void CollectionChanged(TReferentCollection* collection, int32_t ident, intptr_t argument, TReferentItem* other,
                         uint8_t origin, TNotifyChangeType change, TReferentItem* item);
  const std::vector<std::pair<int32_t, int32_t>>& RefPairs() const { return FRefPairs; }
  const std::vector<std::pair<int32_t, int32_t>>& ValuePairs() const { return FValuePairs; }

 private:
  TGeneratedPropsNotifier();
  void Subscribe(TReferentCollection* source);
  static TGeneratedPropsNotifier* FInstance;
  std::vector<int32_t> FSources;
  std::vector<std::pair<int32_t, int32_t>> FRefPairs;    // (source, dependent)
  std::vector<std::pair<int32_t, int32_t>> FValuePairs;  // (source, dependent)
};

}  // namespace qv
