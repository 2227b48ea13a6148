#include "sync/dbsync/dbsyncintf.h"

namespace qv {
QV_CLASS_IMPL(EDBSyncStorageError)
QV_CLASS_IMPL(EDBSyncApplierError)
QV_CLASS_IMPL(EDBSyncDowloaderError)
QV_CLASS_IMPL(ENoConnection)
}  // namespace qv
