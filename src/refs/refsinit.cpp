#include "refs/refsinit.h"

#include "refs/enumnames.h"
#include "refs/propconv.h"
#include "refs/qv7init.h"
#include "refs/refmanager.h"
#include "refs/refprops.h"
#include "refs/provider.h"

namespace qv {

void InitRefs() {
  InitQv7Enums();
  InitRefManager();
  InitRefProps();
}

void DoneRefs() {
  DoneRefProps();
  FreeDataProviders();
  DoneRefManager();
  DonePropConv();
  DoneEnumValueNames();
}

}  // namespace qv
