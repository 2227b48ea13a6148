#include "orders/itemerrors.h"

namespace qv {

//                              code  raise  flag4  flag16 skipOS occ  text  area sev
tErrorDescriptor erItemNotActive{2303, true, false, false, true, 0, "%s \"%s\" is not active", 0, 0};
tErrorDescriptor erItemNotInTradeGroup{3147, true, false, false, true, 0,
                                       "Item \"%s\" is not included in trade group \"%s\".", 0, 0};
tErrorDescriptor erItemSalePeriod{3148, true, false, false, true, 0, "Period of sale for item \"%s\" are violated.", 0,
                                  0};
tErrorDescriptor erItemNoRights{3149, true, false, false, true, 0, "There are no rights for item \"%s\" (%s)", 0, 0};

}  // namespace qv
