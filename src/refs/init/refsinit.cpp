/*
 * Starts the modules of the reference framework in a fixed order and shuts them down again, with
 * the manager set up before the properties and functions and freed after the blob buffers,
 * properties and data providers.
 */
#include "refs/init/refsinit.h"

#include "refs/blobs/blobcache.h"
#include "refs/items/classinfo.h"
#include "refs/items/nameditems.h"
#include "refs/functions/colldeps.h"
#include "refs/values/enumnames.h"
#include "refs/values/propconv.h"
#include "refs/functions/qv7func.h"
#include "refs/values/qv7init.h"
#include "refs/model/refmanager.h"
#include "refs/model/refblobs.h"
#include "refs/model/refprops.h"
#include "refs/model/refactions.h"
#include "refs/model/refservertx.h"
#include "refs/model/refsync.h"
#include "refs/model/provider.h"

namespace qv {

void InitRefs() {
  InitQv7Enums();
  InitRefManager();
  InitRefProps();
  InitQv7Func();
  RegisterActionClasses();
  InitClassInfos();
  // Before any item is used: a preset item must never be deleted.
  InitNamedItems();
}

// Notifiers, server transactions and blob buffers go first, while the manager still exists.
void DoneRefs() {
  FreeQV7CollChangesNotificator();
  TGeneratedPropsNotifier::Free();
  FreeServerTransactions();
  ClearBlobCache();
  ClearBlobDataBuffers();
  DoneRefProps();
  FreeDataProviders();
  DoneRefManager();
  DonePropConv();
  DoneEnumValueNames();
}

}  // namespace qv
