#include "refs/refsinit.h"

#include "refs/enumnames.h"
#include "refs/propconv.h"
#include "refs/qv7init.h"

namespace qv {

void InitRefs() { InitQv7Enums(); }

void DoneRefs() {
  DonePropConv();
  DoneEnumValueNames();
}

}  // namespace qv
