#include "base/errors/raise_pending.h"

namespace qv {
QV_CLASS_IMPL(ECodedFailure)
}  // namespace qv
