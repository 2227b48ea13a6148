/*
 * Holds back change events that some registered client is too old to read. GetEventRecipients asks
 * IsVoidEvent first and, for a void event, names no targets at all, so newer clients miss it too;
 * everything else goes to the base class.
 */
#include "sync/refsync/qv7sync.h"

#include <vector>

#include "base/text/version.h"
#include "refs/model/colldatacache.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"

namespace qv {

bool IsVoidEvent(uint8_t eventType, int32_t collectionNumber, int32_t ident) {
  switch (eventType) {
    case seItemModifiedWithProps:
    case seItemModified:
    case seItemDeleted:
    case seItemBlobModified:
    case seItemOtherModified:
      break;
    default:
      return false;
  }
  if (collectionNumber != 5 && collectionNumber != 130 && collectionNumber != 152) return false;
  // Idents up to 254 are always sent: 254 passes, 255 may be void.
  if (ident <= 254) return false;
  // Only the clients of the kinds that take change events count.
  std::vector<std::string> versions{kEventReaderVersion};
  TRegisteredConnects& connects = RegisteredConnects();
  for (size_t i = 0, n = connects.Count(); i < n; ++i) {
    const TRegisteredConnect c = connects.Item(i);
    if (c.Kind == 1 || c.Kind == 2 || c.Kind == 5) versions.push_back(c.Version);
  }
  return minimalVersion(versions) != kEventReaderVersion;
}

void TQV7Synchronizer::GetEventRecipients(uint8_t eventType, int32_t ident, std::string& recipients, bool flag) {
  if (Collection() && IsVoidEvent(eventType, Collection()->Number(), ident)) {
    LogRefArea(21, "Void event: %d, ident: %d", {static_cast<int32_t>(eventType), ident});
    recipients = kNoEventTargets;
    return;
  }
  TNetSynchronizer::GetEventRecipients(eventType, ident, recipients, flag);
}

std::unique_ptr<TRefSynchronizer> MakeCollectionSynchronizer(TReferentCollection* collection) {
  return std::make_unique<TQV7Synchronizer>(collection);
}

}  // namespace qv
