#pragma once
// The coded errors of an item that may not be used now: the order model, the
// order rules, the calculator and the XML commands raise and report the same
// four, so each code has one text.
#include "base/errors/coded.h"

namespace qv {

extern tErrorDescriptor erItemNotActive;        // 2303: "%s \"%s\" is not active"
extern tErrorDescriptor erItemNotInTradeGroup;  // 3147: not in the station's trade group
extern tErrorDescriptor erItemSalePeriod;       // 3148: outside its period of sale
extern tErrorDescriptor erItemNoRights;         // 3149: the user has no right to it

}  // namespace qv
