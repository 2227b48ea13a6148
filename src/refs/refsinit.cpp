/*
 * Starts and stops the reference subsystem as one unit, each direction in its own fixed order of
 * calls.
 */
#include "refs/refsinit.h"

#include "refs/blobcache.h"
#include "refs/classinfo.h"
#include "refs/colldeps.h"
#include "refs/enumnames.h"
#include "refs/propconv.h"
#include "refs/qv7func.h"
#include "refs/qv7init.h"
#include "refs/refmanager.h"
#include "refs/refblobs.h"
#include "refs/refprops.h"
#include "refs/refactions.h"
#include "refs/refservertx.h"
#include "refs/provider.h"

namespace qv {

void InitRefs() {
  InitQv7Enums();
  InitRefManager();
  InitRefProps();
  InitQv7Func();
  RegisterActionClasses();
  InitClassInfos();
}

void DoneRefs() {
  FreeQV7CollChangesNotificator();
  FreeServerTransactions();
  ClearBlobCache();
  ClearBlobDataBuffers();
  DoneRefProps();
  FreeDataProviders();
  DoneRefManager();
  // These two singletons go last; a GetPropConv call after this point would build a fresh
  // converter.
  DonePropConv();
  DoneEnumValueNames();
}

}  // namespace qv
