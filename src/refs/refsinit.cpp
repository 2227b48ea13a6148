#include "refs/refsinit.h"

#include "refs/enumnames.h"
#include "refs/propconv.h"
#include "refs/qv7init.h"
#include "refs/refmanager.h"

namespace qv {

void InitRefs() {
  InitQv7Enums();
  InitRefManager();
}

void DoneRefs() {
  DoneRefManager();
  DonePropConv();
  DoneEnumValueNames();
}

}  // namespace qv
